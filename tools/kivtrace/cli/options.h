/*
 * options.h - the command line.
 */
#ifndef KIVTRACE_OPTIONS_H
#define KIVTRACE_OPTIONS_H

#include <stddef.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "match/filter.h"
#include "output/export.h"
#include "report/diff.h"

enum ColourMode { COLOUR_AUTO, COLOUR_ALWAYS, COLOUR_NEVER };

/* The kind of run a command line asks for: each makes something of its
   own of the records, so one run is one of them. */
enum Mode {
    MODE_LINES,        /* the matching lines */
    MODE_LAST,         /* the last N of them (-n) */
    MODE_COUNT,        /* their number (-c) */
    MODE_STATS,        /* lines and bytes per tag and thread (--stats) */
    MODE_STATS_EXPORT, /* its rows as ndjson or csv (--stats --format) */
    MODE_CALLS,        /* the calls table (--calls) */
    MODE_CALL_EXPORT,  /* the calls as ndjson or csv (--calls --format) */
    MODE_SQL,          /* the statement digest (--sql) */
    MODE_SQL_EXPORT,   /* its rows as ndjson or csv (--sql --format) */
    MODE_EXPORT,       /* the lines as ndjson, csv or trace events (--format) */
    MODE_CONTEXT,      /* the lines with their thread's around them (-A, -B, -C) */
    MODE_PAGE,         /* the page of --html */
    MODE_FOLLOW,       /* the last lines, then those added (-f) */
    MODE_DIFF,         /* what changed between two traces (--diff) */
    MODE_VERIFY,       /* whether the trace is whole: its defects (--verify) */
    MODE_REDACT,       /* copies with their user's values masked (--redact) */
    MODE_BUNDLE,       /* one archive for a support ticket (--bundle) */
    MODE_SHIP,         /* every line, and those added, in batches to a command (--ship) */
};

struct Options {
    std::vector<std::string> operands;
    Filter filter;
    std::vector<std::string> filter_words; /* each filter option as given: "--cat SQL" */
    Mode mode;
    std::optional<size_t> last;     /* -n: lines kept, slowest calls or top statements */
    std::optional<size_t> threads;  /* -j: the threads to read with */
    std::optional<double> duration; /* --for: seconds to follow for */
    ColourMode colour;
    bool help, version;
    bool calls_exact; /* --calls=exact */
    ExportFormat format;
    std::optional<std::string> host;
    size_t before, after;                         /* lines of the same thread around each match */
    std::string html;                             /* --html: the page to write */
    std::optional<std::vector<DiffRule>> fail_on; /* --diff's rules for the exit status */
    /* The trace a customer can send. */
    std::string output_folder; /* -o: where --redact writes its copies */
    std::string bundle;        /* --bundle: the archive to write */
    bool redact;               /* the copies have their user's values masked */
    bool redact_all;           /* --redact=all: every quoted string and long number too */
    bool has_redact_pattern;
    Pattern redact_pattern; /* --redact-pattern: what else is masked */
    /* --ship */
    std::string ship, ship_calls; /* the commands of the lines and of the calls */
    size_t batch_lines;
    uint32_t batch_ms;
    std::string checkpoint;
};

/* A batch's end when --batch-lines and --batch-ms do not say. */
enum { OPTIONS_BATCH_LINES = 100000, OPTIONS_BATCH_MS = 1000 };

/* Reads the arguments after the program name.  False on a usage error,
   with a one-line reason in error. */
bool parse_options(int argc, char **argv, Options &options, std::string &error);

/* The help text, made from the option table. */
void print_help(FILE *out);
void print_version(FILE *out);
/* The version, as --version gives it after the name: "1.0.0". */
const char *kivtrace_version(void);

/* Every option's names, in the table's order (short_name 0 for none). */
struct OptionName {
    const char *long_name;
    char short_name;
};
std::vector<OptionName> option_names(void);

#endif /* KIVTRACE_OPTIONS_H */
