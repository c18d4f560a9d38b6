/*
 * call_table.h - the table of --calls: ended calls grouped by the
 * fingerprint of their names (or by the names themselves), with their
 * durations in milliseconds summed up, their percentiles, and the slowest
 * calls.
 */
#ifndef KIVTRACE_CALL_TABLE_H
#define KIVTRACE_CALL_TABLE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "report/calls.h"
#include "report/histogram.h"

struct CallGroup {
    std::string key; /* fingerprint, or the name itself */
    uint64_t count;  /* calls begun */
    uint64_t open;   /* calls that never saw their own EXIT (unclosed or open) */
    uint64_t cut;
    uint64_t timed;  /* calls with a duration */
    uint64_t errors; /* the calls' errors, summed */
    uint64_t total_ms;
    ValueCounts durations_ms; /* the durations, exactly, or with bounded, */
    Histogram histogram;      /* in buckets */
    uint64_t first_end;       /* the place of the end of the call that made it */
};

/* A call among the slowest. */
struct SlowCall {
    uint64_t duration_ms;
    uint64_t entry_line;
    uint32_t tid;
    uint32_t source;
    uint64_t start;
    std::string name;
};

struct CallTable {
    bool exact;   /* group by whole names, not by fingerprints */
    bool bounded; /* durations in a histogram: a group's memory bounded, its figures within
                     their bucket (histogram.h) */
    size_t slowest_wanted;
    std::vector<CallGroup> groups;
    std::unordered_map<std::string, size_t> group_index;
    std::vector<SlowCall> slowest; /* a heap: the fastest of them first */
    uint64_t calls, timed;
    uint64_t stamped; /* calls whose ENTRY line carried a time stamp */
    std::string scratch;
    /* The groups numbered for the tracker as calls begin: each key, and
       the place of its group once a call of it ended, plus one (0: none
       yet). */
    std::vector<std::string> keys;
    std::unordered_map<std::string, uint32_t> key_numbers;
    std::vector<size_t> key_groups;
};

/* Summary figures of a group's durations. */
struct CallFigures {
    double mean_ms;
    uint64_t median_ms, p95_ms, p99_ms, max_ms;
};

/* The group a call's name falls in: the name itself when exact, else its
   fingerprint (letters as they are), into key. */
void call_group_key(const char *name, size_t size, bool exact, std::string &key);

void call_table_init(CallTable &table, bool exact, size_t slowest_wanted, bool bounded = false);
/* Counts an ended call in its group; the group's index. */
size_t call_table_add(CallTable &table, const Call &call);
/* Takes in the table of the calls that ended next, after base records
   (another part of the stream), with those of the calls open before it
   that ended in it, in the order they ended: as if they had all been
   counted after these, each group made where its first call ended. */
void call_table_join(CallTable &table, const CallTable &next, uint64_t base,
                     const std::vector<EndedCall> &ended);
/* The number of the group of a call's name (the handler's group). */
uint32_t call_table_number(CallTable &table, const char *name, size_t size);
/* The numbers here of each group another table numbered. */
std::vector<uint32_t> call_table_numbers_of(CallTable &table, const CallTable &other);
/* A tracker's handler that counts ended calls in the table. */
CallHandler call_table_handler(CallTable &table);
/* The nearest-rank percentile: the smallest duration that at least
   percent of the durations do not exceed.  Sorts the durations. */
uint64_t percentile_ms(std::vector<uint64_t> &durations_ms, unsigned percent);
/* Sorts the group's durations; zero figures for a group without any. */
CallFigures call_group_figures(CallGroup &group);
/* The groups by total time, then count, then key. */
std::vector<CallGroup *> call_groups_ranked(CallTable &table);
/* The slowest calls kept, slowest first, then earliest. */
std::vector<SlowCall> call_table_slowest(const CallTable &table);
/* The first top groups and the slowest calls in those orders; sources
   names the files. */
void call_table_print(CallTable &table, const std::vector<std::string> &sources, size_t top,
                      FILE *out);
/* What to say of a table of the tracker's calls, or nullptr: that there
   were none, or that none has a duration for want of time stamps. */
const char *call_table_note(const CallTracker &tracker, const CallTable &table);

#endif /* KIVTRACE_CALL_TABLE_H */
