/*
 * parallel.cpp - the parts of a stream, the threads that read them, and
 * the joins of what they made.
 *
 * A unit is what one thread reads at a time: a part of the one file, or
 * one file of a set.  Each has its own source, filter (a pattern keeps
 * scratch of its own), sink and consumer; the first is the caller's.  The
 * units are joined into the first in the stream's order, each as soon as
 * it and those before it are done, so that no more of them are kept than
 * the threads are ahead.  A unit whose calls cannot be joined (an EXIT
 * line that, seen after the calls open before it, would have closed one
 * of those) has its calls taken again, after those before it, on the
 * joining thread.
 */
#include "cli/parallel.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "input/parts.h"
#include "system.h"

namespace {

/* One unit of the stream and what reading it made. */
struct Unit {
    Source source;
    Filter filter;
    Sink sink;
    Consumer consumer;
    Sink *into_sink; /* the sink and consumer it takes the records into: its own, */
    Consumer *into;  /* or the caller's for the first unit */
    bool done;
};

/* The units, the threads' next one, and the joining thread's wait. */
struct Reading {
    std::vector<std::unique_ptr<Unit>> units;
    std::atomic<size_t> next;
    std::mutex lock;
    std::condition_variable finished;
};

/* Reads a unit's source to its end, as a one-source stream is read. */
void read_source(Source &source, Sink &sink)
{
    Record record;
    LineRun run;
    const bool by_lines = sink_takes_lines(sink, run);
    for (;;) {
        if (by_lines && source_next_lines(source, run))
            sink_take_lines(sink, run);
        else if (source_next(source, record, SPLIT_AT_END))
            sink_take(sink, record);
        else
            break;
    }
    source_close(source);
}

void read_units(Reading &reading)
{
    for (;;) {
        const size_t i = reading.next.fetch_add(1);
        if (i >= reading.units.size())
            return;
        Unit &unit = *reading.units[i];
        read_source(unit.source, *unit.into_sink);
        std::lock_guard<std::mutex> hold(reading.lock);
        unit.done = true;
        reading.finished.notify_all();
    }
}

/* A source of the same file as source, ready to read its bytes from start
   to stop. */
void copy_source(Source &copy, const Source &source, uint64_t start, uint64_t stop)
{
    source_init(copy, source.path, source.index, source.chunk);
    copy.operand = source.operand;
    copy.close_after_read = source.close_after_read;
    copy.map_whole = source.map_whole;
    copy.required = source.required;
    copy.tag_counts = source.tag_counts;
    source_set_part(copy, start, stop);
    /* Every part reads the file the source was listed as. */
    copy.identity = source.identity;
    copy.identified = source.identified;
    copy.found_as = source.found_as;
}

/* The sink takes in what another unit's took: its records were taken
   after its own. */
void sink_join(Sink &sink, const Sink &next)
{
    sink.matched += next.matched;
    sink.saw_time |= next.saw_time;
    if (sink.untimed_left_out.size() < next.untimed_left_out.size())
        sink.untimed_left_out.resize(next.untimed_left_out.size());
    for (size_t i = 0; i < next.untimed_left_out.size(); i++)
        if (next.untimed_left_out[i])
            sink.untimed_left_out[i] = true;
}

/* What the source read tells of the file: what was read of a part of it
   is what was read of it, and a failure of a part its failure. */
void absorb(Source &file, const Source &read, bool first)
{
    if (read.failed && !file.failed) {
        file.failed = true;
        file.error = read.error;
    }
    file.offset = read.offset > file.offset ? read.offset : file.offset;
    if (first)
        file.splitter = read.splitter;
    else
        file.splitter.prefix_seen |= read.splitter.prefix_seen;
}

/* The calls of a unit taken again, after those joined before it. */
void take_calls_again(const Options &o, Unit &unit, Consumer &into)
{
    Source source;
    copy_source(source, unit.source, unit.source.start, unit.source.stop);
    Filter filter = o.filter;
    Sink sink;
    sink_init(sink, &filter, consumer_calls_taker(into));
    read_source(source, sink);
}

} // namespace

unsigned reading_threads(const Options &o)
{
    if (o.threads)
        return unsigned(*o.threads);
    const unsigned cores = std::thread::hardware_concurrency(), most = PARALLEL_DEFAULT_MOST;
    return cores == 0 ? 1 : cores < most ? cores : most;
}

void source_pass_over_unused(const Options &o, Source &only)
{
    if (!filter_has_window(o.filter) && o.mode != MODE_CONTEXT)
        only.required = filter_required(o.filter);
    only.tag_counts = o.mode == MODE_COUNT && !o.filter.has_pattern;
}

bool read_in_parts(const Options &o, std::vector<Source> &sources, bool in_turn, Consumer &consumer,
                   Sink &sink, Output output)
{
    const unsigned threads = reading_threads(o);
    if (threads <= 1 || sources.empty() || !mode_joins_parts(o.mode))
        return false;
    for (const Source &source : sources)
        if (source.path == STDIN_PATH)
            return false; /* what was read of it is gone */
    /* A set's files may each be read apart where the answer does not
       depend on their order, or where they are read one after another;
       one file is read in parts. */
    std::vector<uint64_t> starts;
    if (sources.size() == 1) {
        uint64_t size;
        if (!regular_file_size(sources[0].path, size))
            return false;
        /* Calls are joined part after part, at some cost: in twice as many
           parts as threads the first are joined while the rest are read. */
        starts = part_starts(sources[0].path, size, o.mode == MODE_CALLS ? 2 * threads : threads);
        if (starts.size() < 2)
            return false;
    } else if (!in_turn && o.mode != MODE_STATS && o.mode != MODE_COUNT) {
        return false;
    }

    read_parts_at(o, sources, starts, threads, consumer, sink, output);
    return true;
}

void read_parts_at(const Options &o, std::vector<Source> &sources,
                   const std::vector<uint64_t> &starts, unsigned threads, Consumer &consumer,
                   Sink &sink, Output output)
{
    Reading reading;
    const bool in_parts = !starts.empty();
    const size_t count = in_parts ? starts.size() : sources.size();
    for (size_t i = 0; i < count; i++) {
        reading.units.push_back(std::make_unique<Unit>());
        Unit &unit = *reading.units.back();
        if (in_parts)
            copy_source(unit.source, sources[0], starts[i],
                        i + 1 < starts.size() ? starts[i + 1] : SOURCE_WHOLE);
        else
            copy_source(unit.source, sources[i], 0, SOURCE_WHOLE);
        unit.done = false;
        if (i == 0) {
            unit.into_sink = &sink;
            unit.into = &consumer;
            consumer_read_in_parts(consumer, count);
            continue;
        }
        unit.filter = o.filter;
        sink_init(unit.sink, &unit.filter, consumer_start(unit.consumer, o, sources, output));
        consumer_after_seam(unit.consumer);
        unit.into_sink = &unit.sink;
        unit.into = &unit.consumer;
    }
    for (Source &source : sources)
        source_restart(source); /* its first record was read to start the stream */

    reading.next = 0;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads && i < count; i++)
        workers.emplace_back(read_units, std::ref(reading));
    for (size_t i = 0; i < count; i++) {
        Unit &unit = *reading.units[i];
        {
            std::unique_lock<std::mutex> hold(reading.lock);
            reading.finished.wait(hold, [&] { return unit.done; });
        }
        absorb(sources[in_parts ? 0 : i], unit.source, !in_parts || i == 0);
        if (i > 0) {
            sink_join(sink, unit.sink);
            if (!consumer_join(consumer, unit.consumer))
                take_calls_again(o, unit, consumer);
            reading.units[i].reset(); /* what it made is joined */
        }
    }
    for (std::thread &worker : workers)
        worker.join();
}
