/*
 * calls.h - the calls of each thread, from the stream of its records, and
 * the table of how long they took.
 *
 * The rule, per thread (a thread is its id: the lines of one id in a
 * shared file and in that thread's own files are one thread):
 * - A line of tag ENTRY opens a call.  Its name is its message without the
 *   white space and line break at its end.
 * - A line of tag EXIT closes the innermost open call whose name its own
 *   message (without its trailing white space) begins with, at a word
 *   boundary: the message is the name, or the name's last byte or the
 *   message's next byte is not a word byte (see fingerprint.h).  "Execute"
 *   is closed by "Execute returned 0" and "Execute: ok", not by
 *   "ExecuteDirect".  A call with an empty name is never chosen by name.
 * - When no open call matches, the EXIT closes the innermost open call; an
 *   EXIT on a thread with no open call closes nothing (it is counted).
 * - Calls nest: the open calls inside the one an EXIT closes end with it,
 *   as unclosed: they never saw their own EXIT.
 * - Calls still open when the trace ends are open at the end.
 * A call whose ENTRY or closing EXIT line lost its message (cut after its
 * prefix) is marked cut.
 *
 * The tracker reports each call twice, in stream order: when it begins
 * (at its ENTRY line) and when it ends.  The table groups ended calls by
 * the fingerprint of their names (or by the names themselves) and sums
 * their durations in milliseconds.
 */
#ifndef KIVTRACE_CALLS_H
#define KIVTRACE_CALLS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "record/record.h"

enum CallEnd : uint8_t {
    CALL_CLOSED,   /* its EXIT line came */
    CALL_UNCLOSED, /* the EXIT of a call around it came first */
    CALL_OPEN,     /* the trace ended first */
};

/* A call as reported.  name points into the tracker and is valid only
   during the report.  When it begins, how is CALL_OPEN and the end fields
   are empty; they are set in the report of its end. */
struct Call {
    const char *name;
    size_t name_size;
    uint32_t tid;
    uint32_t depth;           /* calls open around it on its thread: 0 for an outermost one */
    uint32_t source;          /* the file of its ENTRY line */
    uint64_t entry_line;      /* the places of its ENTRY line and of the line that ended it */
    uint64_t exit_line;       /* in the stream given to calls_add, from 0 (open: the last) */
    bool has_start;           /* its ENTRY line carried a time stamp: start and start_ms hold it */
    bool has_end;             /* the line that ended it did (never for an open call) */
    uint64_t start, end;      /* time keys (timestamp.h) */
    int64_t start_ms, end_ms; /* milliseconds, as time_milliseconds gives them */
    CallEnd how;
    bool cut; /* its ENTRY or closing EXIT line lost its message */
};

/* Whether a call has a duration: closed, with time stamps at both ends. */
inline bool call_has_duration(const Call &call)
{
    return call.how == CALL_CLOSED && call.has_start && call.has_end;
}
/* Its duration in milliseconds; 0 when the clock went back. */
inline uint64_t call_duration_ms(const Call &call)
{
    return call.end_ms > call.start_ms ? uint64_t(call.end_ms - call.start_ms) : 0;
}

/* What the tracker reports to; either function may be null. */
struct CallHandler {
    void *context;
    void (*begin)(void *context, const Call &call);
    void (*end)(void *context, const Call &call);
};

/* A call open on a thread (internal to the tracker). */
struct OpenCall {
    size_t name_offset; /* in the thread's names */
    uint32_t name_size;
    uint32_t source;
    uint64_t entry_line;
    uint64_t start;
    int64_t start_ms;
    bool has_start, cut;
};

/* One thread's open calls (internal to the tracker). */
struct ThreadCalls {
    uint32_t tid;
    std::vector<OpenCall> stack; /* outermost first */
    std::string names;           /* the open calls' names back to back */
    /* Once the stack is deep: how many open calls have a name of each
       hash, so that an EXIT that matches none is known at once. */
    bool indexed;
    std::unordered_map<uint64_t, uint32_t> name_hashes;
};

struct CallTracker {
    CallHandler handler;
    uint64_t line;        /* the place of the next record */
    uint64_t calls;       /* calls begun */
    uint64_t stray_exits; /* EXIT lines on a thread with no open call */
    std::vector<ThreadCalls> threads;
    std::unordered_map<uint32_t, size_t> thread_index;
    size_t recent; /* thread_index of the last record's thread, plus one; 0: none */
};

void calls_init(CallTracker &tracker, CallHandler handler);
/* Takes the next record of the stream (every record: the places count
   them all); only ENTRY and EXIT lines begin or end calls. */
void calls_add(CallTracker &tracker, const Record &record);
/* Ends the calls still open, innermost first on each thread, threads in
   the order they were first seen. */
void calls_finish(CallTracker &tracker);
/* The taker that gives the tracker every record. */
RecordTaker calls_taker(CallTracker &tracker);

/* The table of --calls. */
struct CallGroup {
    std::string key; /* fingerprint, or the name itself */
    uint64_t count;  /* calls begun */
    uint64_t open;   /* calls that never saw their own EXIT (unclosed or open) */
    uint64_t cut;
    uint64_t timed; /* calls with a duration */
    uint64_t total_ms;
    std::vector<uint64_t> durations_ms;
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
    bool exact; /* group by whole names, not by fingerprints */
    size_t slowest_wanted;
    std::vector<CallGroup> groups;
    std::unordered_map<std::string, size_t> group_index;
    std::vector<SlowCall> slowest; /* a heap: the fastest of them first */
    uint64_t calls, timed;
    uint64_t stamped; /* calls whose ENTRY line carried a time stamp */
    std::string scratch;
};

/* Summary figures of a group's durations. */
struct CallFigures {
    double mean_ms;
    uint64_t median_ms, p95_ms, p99_ms, max_ms;
};

void call_table_init(CallTable &table, bool exact, size_t slowest_wanted);
/* Counts an ended call in its group; the group's index. */
size_t call_table_add(CallTable &table, const Call &call);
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
/* The groups and the slowest calls in those orders; sources names the
   files. */
void call_table_print(CallTable &table, const std::vector<std::string> &sources, FILE *out);
/* What to say of a table of the tracker's calls, or nullptr: that there
   were none, or that none has a duration for want of time stamps. */
const char *call_table_note(const CallTracker &tracker, const CallTable &table);

#endif /* KIVTRACE_CALLS_H */
