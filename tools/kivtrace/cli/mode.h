/*
 * mode.h - the run's one consumer of records, as its mode asks: the lines
 * shown, kept or counted, the summary, the calls, the statement digest, an
 * export, the lines with their thread's context, the page of --html, or
 * one side of a diff.
 */
#ifndef KIVTRACE_MODE_H
#define KIVTRACE_MODE_H

#include <stdio.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/options.h"
#include "input/source.h"
#include "output/context.h"
#include "output/export.h"
#include "output/page/diff_page.h"
#include "output/page/page.h"
#include "output/text.h"
#include "report/call_table.h"
#include "report/calls.h"
#include "report/diff.h"
#include "report/sql.h"
#include "report/stats.h"

/* The slowest calls listed when -n does not say. */
enum { MODE_SLOWEST_CALLS = 10 };

/* --calls: the tracker, counting the calls it ends in the table. */
struct CallReport {
    CallTracker tracker;
    CallTable table;
};

struct Consumer {
    const Options *options;
    FILE *out;
    std::vector<std::string> names;    /* each source's file, as shown */
    std::vector<std::string> operands; /* each operand: a process of its own */
    /* What the mode keeps, one of these (none for a count). */
    std::variant<std::monostate, Output, LastLines, Stats, CallReport, SqlDigest, Exporter,
                 ThreadContext, PageData, DiffSide, DiffPageSide>
        state;
};

/* Builds the consumer of the options' mode for the sources; the taker to
   give the sink. */
RecordTaker consumer_start(Consumer &consumer, const Options &options,
                           const std::vector<Source> &sources, Output output);
/* Writes out what it made once the records are all in, matched of them;
   false when that could not be done (said on standard error). */
bool consumer_finish(Consumer &consumer, uint64_t matched);

/* Whether a mode's answer can be made of parts of the stream read apart,
   each into a consumer of its own, and joined. */
bool mode_joins_parts(Mode mode);
/* The consumer of a part that does not begin the stream. */
void consumer_after_seam(Consumer &consumer);
/* The consumer that begins a stream read in so many parts, which will be
   joined into it. */
void consumer_read_in_parts(Consumer &consumer, size_t parts);
/* Takes in the consumer of the part that came next: false when its calls
   could not be joined (calls_join), which are then left out, to be taken
   again through consumer_calls_taker. */
bool consumer_join(Consumer &consumer, const Consumer &next);
/* The taker that gives the consumer's calls the records of a part again. */
RecordTaker consumer_calls_taker(Consumer &consumer);

#endif /* KIVTRACE_MODE_H */
