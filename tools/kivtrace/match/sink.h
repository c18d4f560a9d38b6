/*
 * sink.h - where the records of a run go: through the filter, counted,
 * and on to the run's one taker.
 */
#ifndef KIVTRACE_SINK_H
#define KIVTRACE_SINK_H

#include <stdint.h>

#include <vector>

#include "match/filter.h"
#include "record/record.h"

struct Sink {
    Filter *filter;
    RecordTaker taker;
    uint64_t matched; /* matching trace lines: text before a file's first prefix is none */
    bool saw_time;    /* whether any record read carried a time stamp */
    /* Per source, whether a time window left out trace lines of it for
       want of a time stamp. */
    std::vector<bool> untimed_left_out;
    std::vector<Record> run_lines; /* the lines of a run, described for the taker */
};

void sink_init(Sink &sink, Filter *filter, RecordTaker taker);
void sink_take(Sink &sink, const Record &record);
/* Whether every record is taken and the taker takes whole lines a run at
   a time.  If so, run is made ready to be asked for (with room to
   describe its lines when the taker wants them). */
bool sink_takes_lines(Sink &sink, LineRun &run);
/* Takes the lines of the run, as sink_take would take each. */
void sink_take_lines(Sink &sink, const LineRun &run);

#endif /* KIVTRACE_SINK_H */
