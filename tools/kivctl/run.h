/*
 * run.h - kivctl from its arguments to its exit status.
 */
#ifndef KIVCTL_RUN_H
#define KIVCTL_RUN_H

int kivctl_main(int argc, char **argv);

#endif /* KIVCTL_RUN_H */
