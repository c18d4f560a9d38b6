/*
 * sink.cpp - taking matching records.
 */
#include "match/sink.h"

// Puts records through the filter, counts the matches and hands them to the one taker. sink_init
// comes first and keeps only the pointer to the filter, which must outlive the sink. Records then
// come singly through sink_take, or as runs through sink_take_lines once sink_takes_lines has said
// yes, which it does only when no condition is set. Both ways add to the same matched and
// saw_time.
void sink_init(Sink &sink, Filter *filter, RecordTaker taker)
{
    sink.filter = filter;
    sink.taker = taker;
    sink.untimed_left_out.clear();
    sink.matched = 0;
    sink.saw_time = false;
}

namespace {

void note_untimed_line(Sink &sink, const Record &record)
{
    if (sink.untimed_left_out.size() <= record.source)
        sink.untimed_left_out.resize(record.source + 1);
    sink.untimed_left_out[record.source] = true;
}

} // namespace

void sink_take(Sink &sink, const Record &record)
{
    sink.saw_time |= record.has_time;
    if (!record.has_time && record_has_prefix(record) && filter_has_window(*sink.filter))
        note_untimed_line(sink, record);
    if (!filter_takes_all(*sink.filter) && !filter_match(*sink.filter, record)) {
        // A taker that asked for all records gets the failing ones too, marked false, but they are
        // not counted.
        if (sink.taker.all)
            sink.taker.take(sink.taker.context, record, false);
        return;
    }
    sink.matched += record.kind != RECORD_UNPREFIXED;
    sink.taker.take(sink.taker.context, record, true);
}

bool sink_takes_lines(Sink &sink, LineRun &run)
{
    if (!filter_takes_all(*sink.filter) || sink.taker.take_lines == nullptr)
        return false;
    sink.run_lines.resize(sink.taker.line_room);
    // The run points into run_lines, so it holds only until that vector is next resized.
    run.each = sink.run_lines.empty() ? nullptr : sink.run_lines.data();
    run.room = sink.run_lines.size();
    return true;
}

void sink_take_lines(Sink &sink, const LineRun &run)
{
    sink.saw_time |= run.has_time;
    sink.matched += run.lines;
    sink.taker.take_lines(sink.taker.context, run);
}
