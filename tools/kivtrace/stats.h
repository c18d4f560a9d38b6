/*
 * stats.h - the summary of --stats: lines and bytes per tag and per thread,
 * and the first and last time.
 */
#ifndef KIVTRACE_STATS_H
#define KIVTRACE_STATS_H

#include <stdint.h>
#include <stdio.h>

#include <unordered_map>
#include <vector>

#include "record.h"

struct Tally {
    uint64_t lines, bytes;
};

/* Times seen: the earliest and the latest. */
struct TimeSpan {
    bool seen;
    uint64_t first, last;
};

/* Takes a time into a span. */
void widen_span(TimeSpan &span, uint64_t time);

struct ThreadTally {
    uint32_t tid;
    Tally tally;
    TimeSpan span;
};

enum { STATS_RECENT = 64 };

struct Stats {
    Tally total;
    Tally categories[CAT_COUNT];
    Tally unprefixed; /* text before a file's first prefix */
    Tally cut;        /* prefixes cut short at the end of a file */
    uint64_t fragments; /* lines cut after their prefix (in their tag's tally too) */
    TimeSpan span;
    std::vector<ThreadTally> threads;
    std::unordered_map<uint32_t, size_t> thread_index;
    /* A cache in front of thread_index, by the low bits of the id: slot
       plus one of a recent thread, 0 when empty. */
    uint32_t recent_tid[STATS_RECENT];
    uint32_t recent_slot[STATS_RECENT];
};

void stats_init(Stats &stats);
void stats_add(Stats &stats, const Record &record);
void stats_print(const Stats &stats, FILE *out);

#endif /* KIVTRACE_STATS_H */
