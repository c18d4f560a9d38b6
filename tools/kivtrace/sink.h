/*
 * sink.h - where matching records go: the summary, the output, or the
 * last few kept to be shown at the end.
 */
#ifndef KIVTRACE_SINK_H
#define KIVTRACE_SINK_H

#include <stdint.h>

#include <deque>

#include "filter.h"
#include "output.h"
#include "stats.h"

/* A report that takes the records in place of the output: the matching
   ones, or with all, every record, each with whether it matched. */
struct RecordTaker {
    void *context;
    void (*take)(void *context, const Record &record, bool matched);
    bool all;
};

struct Sink {
    Output output;
    Filter *filter;
    Stats *stats;    /* non-null: summing up, nothing shown */
    RecordTaker taker; /* set: the records go to it, nothing shown */
    bool keep_last;  /* keep only the last `last` records, to show at the end */
    size_t last;
    std::deque<KeptRecord> kept;
    uint64_t matched;
    bool saw_time;   /* whether any record read carried a time stamp */
};

void sink_init(Sink &sink, Output output, Filter *filter, Stats *stats);
void sink_take(Sink &sink, const Record &record);
/* Shows the records kept, and keeps no more from then on. */
void sink_show_kept(Sink &sink);

#endif /* KIVTRACE_SINK_H */
