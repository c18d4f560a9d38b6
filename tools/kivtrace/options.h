/*
 * options.h - the command line.
 */
#ifndef KIVTRACE_OPTIONS_H
#define KIVTRACE_OPTIONS_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "filter.h"

enum ColourMode { COLOUR_AUTO, COLOUR_ALWAYS, COLOUR_NEVER };

struct Options {
    std::vector<std::string> operands;
    Filter filter;
    bool stats;
    std::string html; /* the page to write, when not empty */
    bool follow;
    bool has_last;
    size_t last;         /* show only the last so many matching lines */
    bool has_duration;
    double duration;     /* seconds to follow for */
    ColourMode colour;
    bool help, version;
};

/* Reads the arguments after the program name.  False on a usage error,
   with a one-line reason in error. */
bool parse_options(int argc, char **argv, Options &options, std::string &error);

void print_help(FILE *out);
void print_version(FILE *out);

#endif /* KIVTRACE_OPTIONS_H */
