/*
 * follow.h - follow mode: the last lines of the files, then every line
 * added to them, as tail -f shows them, across files and new files.
 */
#ifndef KIVTRACE_FOLLOW_H
#define KIVTRACE_FOLLOW_H

#include "cli/options.h"
#include "output/text.h"

/* Runs until --for is over, or forever.  Returns the exit status. */
int follow_files(Options &options, Output output);

#endif /* KIVTRACE_FOLLOW_H */
