/*
 * stats.cpp - counting and printing the summary.
 */
#include "stats.h"

#include <inttypes.h>

#include <algorithm>

#include "prefix.h"
#include "timestamp.h"

namespace {

// Lines and bytes go up together here, so the tallies that stats_add feeds stay in step: a record
// of 0 bytes still adds one line.
void count(Tally &tally, uint64_t bytes)
{
    tally.lines++;
    tally.bytes += bytes;
}

void widen(TimeSpan &span, uint64_t time)
{
    // The first time must set both ends: in a zeroed span, min would otherwise keep first at 0 for
    // good.
    if (!span.seen) {
        span.seen = true;
        span.first = span.last = time;
        return;
    }
    span.first = std::min(span.first, time);
    span.last = std::max(span.last, time);
}

// Finds the thread's tally through the small cache, then the map, and adds an empty one for a new
// id. The reference points into the threads vector, so it holds only until the next new thread
// makes that vector grow.
ThreadTally &thread_of(Stats &stats, uint32_t tid)
{
    // Folds bits 6 to 17 of the id onto its low six, so ids that differ only there still spread
    // over the 64 entries: 100 gives 100 ^ 1 ^ 0 = 101, entry 37.
    const unsigned recent = (tid ^ (tid >> 6) ^ (tid >> 12)) % STATS_RECENT;
    // The slot is tested first because a zeroed entry has recent_tid 0, which would otherwise pass
    // for a cached thread 0.
    if (stats.recent_slot[recent] != 0 && stats.recent_tid[recent] == tid)
        return stats.threads[stats.recent_slot[recent] - 1];
    auto found = stats.thread_index.find(tid);
    if (found == stats.thread_index.end()) {
        // The size is taken before the push_back below, so it is the index that the new tally will
        // have.
        found = stats.thread_index.emplace(tid, stats.threads.size()).first;
        stats.threads.push_back(ThreadTally{tid, {}, {}});
    }
    stats.recent_tid[recent] = tid;
    stats.recent_slot[recent] = uint32_t(found->second + 1);
    return stats.threads[found->second];
}

void print_tally(FILE *out, const char *label, const Tally &tally)
{
    fprintf(out, "%-17s %12" PRIu64 " %14" PRIu64 "\n", label, tally.lines, tally.bytes);
}

/* A time of a span, or "-" without one. */
const char *span_time(const TimeSpan &span, bool last, char *text, size_t size)
{
    if (!span.seen)
        return "-";
    format_time(last ? span.last : span.first, text, size);
    return text;
}

} // namespace

void widen_span(TimeSpan &span, uint64_t time)
{
    widen(span, time);
}

void stats_init(Stats &stats)
{
    // Zeroes the tallies, marks the spans unseen and empties the cache; it has to come before the
    // first stats_add.
    stats = Stats{};
}

void stats_add(Stats &stats, const Record &r)
{
    // The total takes each record, whatever its kind. Unprefixed and cut records then return
    // early, so they reach no category, thread or span.
    count(stats.total, r.size);
    if (r.kind == RECORD_UNPREFIXED) {
        count(stats.unprefixed, r.size);
        return;
    }
    if (r.kind == RECORD_CUT_PREFIX) {
        count(stats.cut, r.size);
        return;
    }
    if (r.kind == RECORD_FRAGMENT)
        stats.fragments++;
    count(stats.categories[r.category], r.size);
    ThreadTally &thread = thread_of(stats, r.tid);
    count(thread.tally, r.size);
    if (r.has_time) {
        widen(stats.span, r.time);
        widen(thread.span, r.time);
    }
}

void stats_print(const Stats &stats, FILE *out)
{
    // Two buffers, because the thread rows format both times before a single fprintf reads them.
    char first[TIME_TEXT_SIZE], last[TIME_TEXT_SIZE];
    fprintf(out, "%-17s %" PRIu64 "\n", "lines", stats.total.lines);
    fprintf(out, "%-17s %" PRIu64 "\n", "bytes", stats.total.bytes);
    if (stats.span.seen) {
        fprintf(out, "%-17s %s\n", "first", span_time(stats.span, false, first, sizeof first));
        fprintf(out, "%-17s %s\n", "last", span_time(stats.span, true, last, sizeof last));
    } else {
        fprintf(out, "%-17s %s\n", "first, last", "- (no time stamps)");
    }
    if (stats.fragments > 0)
        fprintf(out, "%-17s %" PRIu64 " (counted under their tags)\n", "cut after prefix",
                stats.fragments);

    fprintf(out, "\n%-17s %12s %14s\n", "category", "lines", "bytes");
    for (unsigned i = 0; i < CAT_COUNT; i++)
        if (stats.categories[i].lines > 0)
            print_tally(out, category_name(Category(i)), stats.categories[i]);
    if (stats.unprefixed.lines > 0)
        print_tally(out, "(no prefix)", stats.unprefixed);
    if (stats.cut.lines > 0)
        print_tally(out, "(cut prefix)", stats.cut);

    // Sorts a copy: stats is const, and thread_index and the cache hold positions in the original
    // order.
    std::vector<ThreadTally> threads = stats.threads;
    std::sort(threads.begin(), threads.end(),
              [](const ThreadTally &a, const ThreadTally &b) { return a.tid < b.tid; });
    fprintf(out, "\n%-17s %12s %14s  %-23s  %s\n", "thread", "lines", "bytes", "first", "last");
    for (const ThreadTally &thread : threads) {
        char tid[16];
        // Ids are shown in hexadecimal, so thread 4096 appears as 1000; eight digits at most fit
        // the buffer.
        snprintf(tid, sizeof tid, "%x", thread.tid);
        fprintf(out, "%-17s %12" PRIu64 " %14" PRIu64 "  %-23s  %s\n", tid, thread.tally.lines,
                thread.tally.bytes, span_time(thread.span, false, first, sizeof first),
                span_time(thread.span, true, last, sizeof last));
    }
}
