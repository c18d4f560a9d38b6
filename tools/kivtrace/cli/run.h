/*
 * run.h - the program: reading, summing up or following trace files as
 * the command line asks.
 */
#ifndef KIVTRACE_RUN_H
#define KIVTRACE_RUN_H

int kivtrace_main(int argc, char **argv);

#endif /* KIVTRACE_RUN_H */
