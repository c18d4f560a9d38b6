/*
 * stats.cpp - counting and printing the summary.
 */
#include "report/stats.h"

#include <inttypes.h>
#include <stdarg.h>

#include <algorithm>

#include "record/prefix.h"
#include "record/text.h"

namespace {

// Adds one record as a single line, however many line breaks its text holds; its bytes are counted
// in full.
void count(Tally &tally, uint64_t bytes)
{
    tally.lines++;
    tally.bytes += bytes;
}

/* The slot of the thread, or the empty one where it goes.  (The operands
   are looked at only for the ids they share.) */
size_t slot_of(const Stats &stats, uint32_t tid, uint32_t operand)
{
    const std::vector<uint64_t> &slots = stats.thread_slots;
    // The mask stands in for a modulo, so the table's size must be a power of two and not zero:
    // callers see to it that grow_slots has run first.
    const size_t mask = slots.size() - 1;
    size_t at = size_t(((tid ^ operand * 0x85EBCA6Bu) * 0x9E3779B1u) >> 7) & mask;
    // The id in the slot's upper half is compared first, so threads is read only when the ids
    // agree. The search ends because at least half of the slots are empty.
    while (slots[at] != 0 && (uint32_t(slots[at] >> 32) != tid ||
                              stats.threads[uint32_t(slots[at]) - 1].operand != operand))
        at = (at + 1) & mask;
    return at;
}

/* Doubles the room and puts every thread in its new slot. */
void grow_slots(Stats &stats)
{
    // Starts at 64 and doubles, which keeps the size a power of two. The old slots are dropped,
    // not copied, since a thread's slot depends on the mask.
    stats.thread_slots.assign(stats.thread_slots.empty() ? 64 : 2 * stats.thread_slots.size(), 0);
    for (size_t i = 0; i < stats.threads.size(); i++) {
        const ThreadTally &thread = stats.threads[i];
        stats.thread_slots[slot_of(stats, thread.tid, thread.operand)] =
            uint64_t(thread.tid) << 32 | (i + 1);
    }
}

/* A thread not seen before: its tally, and its slot. */
__attribute__((noinline)) ThreadTally &add_thread(Stats &stats, uint32_t tid, uint32_t operand)
{
    // slot_of cannot search an empty table, and the load check below needs one to measure against.
    if (stats.thread_slots.empty())
        grow_slots(stats);
    stats.threads.push_back(ThreadTally{tid, operand, {}, {}});
    // With 64 slots the 33rd thread gives 66 > 64, so the table grows to 128. The thread is
    // already in threads then, so grow_slots places it too, and the line after finds that same
    // slot and writes the same value again.
    if (2 * stats.threads.size() > stats.thread_slots.size())
        grow_slots(stats);
    stats.thread_slots[slot_of(stats, tid, operand)] = uint64_t(tid) << 32 | stats.threads.size();
    return stats.threads.back();
}

// Finds the thread's tally or makes an empty one. The reference points into the threads vector, so
// it holds only until the next thread is added.
ThreadTally &thread_of(Stats &stats, uint32_t tid, uint32_t operand)
{
    if (stats.thread_slots.empty())
        return add_thread(stats, tid, operand);
    const uint64_t slot = stats.thread_slots[slot_of(stats, tid, operand)];
    if (slot == 0)
        return add_thread(stats, tid, operand);
    // The cast drops the id in the upper half, leaving the place plus one: a slot of 5 << 32 | 3
    // is thread 5, at threads[2].
    return stats.threads[uint32_t(slot) - 1];
}

/* printf's text appended to out. */
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    // The measuring call uses up args, so the writing call needs a copy of its own.
    va_copy(again, args);
    const int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        const size_t start = out.size();
        // One byte more than the text makes room for the terminating zero vsnprintf writes; the
        // last resize cuts it off again. If measuring fails (a negative size), out stays as it
        // was.
        out.resize(start + size_t(size) + 1);
        vsnprintf(&out[start], size_t(size) + 1, format, again);
        out.resize(start + size_t(size));
    }
    va_end(again);
}

void print_tally(std::string &out, const char *label, const Tally &tally)
{
    appendf(out, "%-17s %12" PRIu64 " %14" PRIu64 "\n", label, tally.lines, tally.bytes);
}

void take(void *context, const Record &record, bool)
{
    stats_add(*static_cast<Stats *>(context), record);
}

void take_lines(void *context, const LineRun &run)
{
    Stats &stats = *static_cast<Stats *>(context);
    for (uint64_t i = 0; i < run.lines; i++)
        stats_add(stats, run.each[i]);
}

} // namespace

void stats_init(Stats &stats)
{
    stats = Stats{};
}

// Each record goes into the total and then into exactly one of unprefixed, cut or its category, so
// those add up to the total. The first two kinds return early and reach no thread.
void stats_add(Stats &stats, const Record &r)
{
    count(stats.total, r.size);
    if (r.kind == RECORD_UNPREFIXED) {
        count(stats.unprefixed, r.size);
        return;
    }
    if (r.kind == RECORD_CUT_PREFIX) {
        count(stats.cut, r.size);
        return;
    }
    // No return here: a fragment is counted as well under its category and thread.
    if (r.kind == RECORD_FRAGMENT)
        stats.fragments++;
    count(stats.categories[r.category], r.size);
    ThreadTally &thread = thread_of(stats, r.tid, r.operand);
    count(thread.tally, r.size);
    /* Only a line with a prefix has a time: the threads' spans make the
       whole span. */
    if (r.has_time)
        widen_span(thread.span, r.time);
}

namespace {

void add_tally(Tally &tally, const Tally &other)
{
    tally.lines += other.lines;
    tally.bytes += other.bytes;
}

// A span that saw no time is skipped, as its first and last mean nothing and would distort the
// result.
void widen_by(TimeSpan &span, const TimeSpan &other)
{
    if (other.seen) {
        widen_span(span, other.first);
        widen_span(span, other.last);
    }
}

} // namespace

void stats_join(Stats &stats, const Stats &part)
{
    add_tally(stats.total, part.total);
    for (unsigned i = 0; i < CAT_COUNT; i++)
        add_tally(stats.categories[i], part.categories[i]);
    add_tally(stats.unprefixed, part.unprefixed);
    add_tally(stats.cut, part.cut);
    stats.fragments += part.fragments;
    // Threads are matched by id and operand, not by their place, which differs between parts:
    // thread 7 of operand 0 and thread 7 of operand 1 stay apart.
    for (const ThreadTally &other : part.threads) {
        ThreadTally &thread = thread_of(stats, other.tid, other.operand);
        add_tally(thread.tally, other.tally);
        widen_by(thread.span, other.span);
    }
}

TimeSpan stats_span(const Stats &stats)
{
    TimeSpan span = {};
    for (const ThreadTally &thread : stats.threads)
        widen_by(span, thread.span);
    return span;
}

std::vector<ThreadTally> stats_threads_sorted(const Stats &stats)
{
    // Sorts a copy, because thread_slots refers to threads by place and a reordering would break
    // the lookup.
    std::vector<ThreadTally> threads = stats.threads;
    std::sort(threads.begin(), threads.end(), [](const ThreadTally &a, const ThreadTally &b) {
        return a.tid != b.tid ? a.tid < b.tid : a.operand < b.operand;
    });
    return threads;
}

void stats_print(const Stats &stats, const std::vector<std::string> &operand_names, FILE *out)
{
    fputs(stats_text(stats, operand_names).c_str(), out);
}

std::string stats_text(const Stats &stats, const std::vector<std::string> &operand_names)
{
    std::string out;
    appendf(out, "%-17s %" PRIu64 "\n", "lines", stats.total.lines);
    appendf(out, "%-17s %" PRIu64 "\n", "bytes", stats.total.bytes);
    // The span stays unseen when no thread had a time, even if lines were counted.
    const TimeSpan span = stats_span(stats);
    if (span.seen) {
        appendf(out, "%-17s %s\n", "first", span_text(span, false).c_str());
        appendf(out, "%-17s %s\n", "last", span_text(span, true).c_str());
    } else {
        appendf(out, "%-17s %s\n", "first, last", "- (no time stamps)");
    }
    if (stats.fragments > 0)
        appendf(out, "%-17s %" PRIu64 " (counted under their tags)\n", "cut after prefix",
                stats.fragments);

    appendf(out, "\n%-17s %12s %14s\n", "category", "lines", "bytes");
    for (unsigned i = 0; i < CAT_COUNT; i++)
        if (stats.categories[i].lines > 0)
            print_tally(out, category_name(Category(i)), stats.categories[i]);
    if (stats.unprefixed.lines > 0)
        print_tally(out, "(no prefix)", stats.unprefixed);
    if (stats.cut.lines > 0)
        print_tally(out, "(cut prefix)", stats.cut);

    /* A thread is named by its operand too when there are several. */
    const bool several = operand_names.size() > 1;
    if (several)
        appendf(out, "\n%-17s %12s %14s  %-23s  %-23s  %s\n", "thread", "lines", "bytes", "first",
                "last", "operand");
    else
        appendf(out, "\n%-17s %12s %14s  %-23s  %s\n", "thread", "lines", "bytes", "first", "last");
    // Sorted, so the rows do not depend on the order in which threads were first seen or parts
    // were joined.
    for (const ThreadTally &thread : stats_threads_sorted(stats)) {
        appendf(out, "%-17s %12" PRIu64 " %14" PRIu64 "  %-23s  ", tid_text(thread.tid).c_str(),
                thread.tally.lines, thread.tally.bytes, span_text(thread.span, false).c_str());
        // The last column is left without padding. An operand beyond the names given prints as an
        // empty one.
        if (several)
            appendf(out, "%-23s  %s\n", span_text(thread.span, true).c_str(),
                    thread.operand < operand_names.size() ? operand_names[thread.operand].c_str()
                                                          : "");
        else
            appendf(out, "%s\n", span_text(thread.span, true).c_str());
    }
    return out;
}

// The taker keeps the address of stats, which must therefore stay in place for as long as the
// taker is used.
RecordTaker stats_taker(Stats &stats)
{
    return RecordTaker{&stats, take, false, take_lines, LINE_RUN_ROOM};
}
