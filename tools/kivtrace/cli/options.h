/*
 * options.h - the command line.
 */
#ifndef KIVTRACE_OPTIONS_H
#define KIVTRACE_OPTIONS_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "match/filter.h"
#include "output/export.h"

enum ColourMode { COLOUR_AUTO, COLOUR_ALWAYS, COLOUR_NEVER };

struct Options {
    std::vector<std::string> operands;
    Filter filter;
    bool stats;
    bool count; /* only the number of matching lines */
    bool follow;
    bool has_last;
    size_t last; /* show only the last so many matching lines */
    bool has_duration;
    double duration; /* seconds to follow for */
    ColourMode colour;
    bool help, version;
    /* The reports and exports. */
    bool calls, calls_exact; /* --calls[=exact] */
    bool sql;
    ExportFormat format;
    bool has_host;
    std::string host;
    bool has_context; /* -A, -B or -C: lines of the same thread around each match */
    size_t before, after;
    std::string html; /* --html: the page to write */
};

/* Reads the arguments after the program name.  False on a usage error,
   with a one-line reason in error. */
bool parse_options(int argc, char **argv, Options &options, std::string &error);

/* The help text, made from the option table. */
void print_help(FILE *out);
void print_version(FILE *out);

/* Every option's names, in the table's order (short_name 0 for none). */
struct OptionName {
    const char *long_name;
    char short_name;
};
std::vector<OptionName> option_names(void);

#endif /* KIVTRACE_OPTIONS_H */
