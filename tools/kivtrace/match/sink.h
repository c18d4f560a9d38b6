/*
 * sink.h - where matching records go: the summary, the output, or the
 * last few kept to be shown at the end.
 */
#ifndef KIVTRACE_SINK_H
#define KIVTRACE_SINK_H

#include <stdint.h>

#include <deque>
#include <vector>

#include "match/filter.h"
#include "output/text.h"
#include "report/stats.h"

struct Sink {
    Output output;
    Filter *filter;
    Stats *stats;      /* non-null: summing up, nothing shown */
    RecordTaker taker; /* set: the records go to it, nothing shown */
    bool keep_last;    /* keep only the last `last` records, to show at the end */
    size_t last;
    bool count_only; /* count the matching lines, show nothing */
    std::deque<KeptRecord> kept;
    uint64_t matched; /* matching trace lines: text before a file's first prefix is none */
    bool saw_time;    /* whether any record read carried a time stamp */
    /* Per source, whether a time window left out trace lines of it for
       want of a time stamp. */
    std::vector<bool> untimed_left_out;
    std::vector<Record> run_lines; /* the lines of a run, for the summary */
};

void sink_init(Sink &sink, Output output, Filter *filter, Stats *stats);
void sink_take(Sink &sink, const Record &record);
/* Whether every record is taken, and shown as its bytes stand or only
   counted or summed up: then whole lines may be taken a run at a time.  If
   so, run is made ready to be asked for (with room to describe its lines
   when the summary needs them). */
bool sink_takes_lines(Sink &sink, LineRun &run);
/* Takes each line of the run, as sink_take would. */
void sink_take_lines(Sink &sink, const LineRun &run);
/* Shows the records kept, and keeps no more from then on. */
void sink_show_kept(Sink &sink);

#endif /* KIVTRACE_SINK_H */
