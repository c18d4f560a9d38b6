/*
 * sink.cpp - taking matching records.
 */
#include "match/sink.h"

void sink_init(Sink &sink, Output output, Filter *filter, Stats *stats)
{
    sink.output = output;
    sink.filter = filter;
    sink.stats = stats;
    sink.taker = RecordTaker{nullptr, nullptr, false};
    sink.keep_last = false;
    sink.last = 0;
    sink.count_only = false;
    sink.kept.clear();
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
        if (sink.taker.all)
            sink.taker.take(sink.taker.context, record, false);
        return;
    }
    sink.matched += record.kind != RECORD_UNPREFIXED;
    if (sink.count_only) {
        return;
    } else if (sink.taker.take) {
        sink.taker.take(sink.taker.context, record, true);
    } else if (sink.stats) {
        stats_add(*sink.stats, record);
    } else if (sink.keep_last) {
        if (sink.last == 0)
            return;
        if (sink.kept.size() == sink.last)
            sink.kept.pop_front();
        sink.kept.emplace_back();
        keep_record(record, sink.kept.back());
    } else {
        print_record(sink.output, record);
    }
}

bool sink_takes_lines(Sink &sink, LineRun &run)
{
    if (!filter_takes_all(*sink.filter) || sink.taker.take || sink.keep_last || sink.output.colour)
        return false;
    /* Lines enough that their loop costs little beside them. */
    const size_t kRunRoom = 4096;
    const bool summing = sink.stats && !sink.count_only;
    sink.run_lines.resize(summing ? kRunRoom : 0);
    run.each = summing ? sink.run_lines.data() : nullptr;
    run.room = sink.run_lines.size();
    return true;
}

void sink_take_lines(Sink &sink, const LineRun &run)
{
    sink.saw_time |= run.has_time;
    sink.matched += run.lines;
    if (sink.count_only)
        return;
    if (!sink.stats) {
        print_as_read(sink.output, run.text, run.size);
        return;
    }
    for (uint64_t i = 0; i < run.lines; i++)
        stats_add(*sink.stats, run.each[i]);
}

void sink_show_kept(Sink &sink)
{
    for (const KeptRecord &kept : sink.kept)
        print_kept(sink.output, kept);
    sink.kept.clear();
    sink.keep_last = false;
}
