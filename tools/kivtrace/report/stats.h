/*
 * stats.h - the summary of --stats: lines and bytes per tag and per thread,
 * and the first and last time.
 */
#ifndef KIVTRACE_STATS_H
#define KIVTRACE_STATS_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "record/record.h"
#include "record/timestamp.h"

struct Tally {
    uint64_t lines, bytes;
};

struct ThreadTally {
    uint32_t tid;
    uint32_t operand; /* a thread is its id within its operand (process) */
    Tally tally;
    TimeSpan span;
};

struct Stats {
    Tally total;
    Tally categories[CAT_COUNT];
    Tally unprefixed;   /* text before a file's first prefix */
    Tally cut;          /* prefixes cut short at the end of a file */
    uint64_t fragments; /* lines cut after their prefix (in their tag's tally too) */
    std::vector<ThreadTally> threads;
    /* Where each thread's tally is: open addressing by a hash of the id
       and operand, each slot the id and, below it, its place in threads
       plus one (0: empty); never more than half full.  Not a
       std::unordered_map, whose node per thread it spares: measured on 2.5
       million lines of 8 and of 4096 threads, --stats takes the same time
       with either, within 4 % (either way). */
    std::vector<uint64_t> thread_slots;
};

void stats_init(Stats &stats);
void stats_add(Stats &stats, const Record &record);
/* The summary; operand_names names the operands, and with more than one
   each thread's operand is shown beside it. */
void stats_print(const Stats &stats, const std::vector<std::string> &operand_names, FILE *out);
/* The same text, for a file of its own. */
std::string stats_text(const Stats &stats, const std::vector<std::string> &operand_names);
/* The first and last time of all threads. */
TimeSpan stats_span(const Stats &stats);
/* The threads by id, then operand. */
std::vector<ThreadTally> stats_threads_sorted(const Stats &stats);
/* Takes in what another part of the stream (or another file) came to. */
void stats_join(Stats &stats, const Stats &part);
/* The taker that sums up the records, whole lines a run at a time. */
RecordTaker stats_taker(Stats &stats);

#endif /* KIVTRACE_STATS_H */
