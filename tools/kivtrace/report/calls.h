/*
 * calls.h - the calls of each thread, from the stream of its records.
 *
 * The rule, per thread (a thread is its id within its operand, thread_key:
 * the lines of one id in a shared file and in that thread's own files are
 * one thread, those of another operand another process's):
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
 * prefix) is marked cut.  The ERROR lines of its thread while it is open
 * (its own and those of the calls inside it) are its errors.
 *
 * The tracker reports each call twice, in stream order: when it begins
 * (at its ENTRY line) and when it ends (call_table.h sums them up).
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
#include "record/timestamp.h"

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
    uint32_t operand;         /* the operand (process) of its thread */
    uint32_t depth;           /* calls open around it on its thread: 0 for an outermost one */
    uint32_t source;          /* the file of its ENTRY line */
    uint64_t entry_line;      /* the places of its ENTRY line and of the line that ended it */
    uint64_t exit_line;       /* in the stream given to calls_add, from 0 (open: the last) */
    bool has_start;           /* its ENTRY line carried a time stamp: start and start_ms hold it */
    bool has_end;             /* the line that ended it did (never for an open call) */
    uint64_t start, end;      /* time keys (timestamp.h) */
    int64_t start_ms, end_ms; /* milliseconds, as time_milliseconds gives them */
    CallEnd how;
    bool cut;        /* its ENTRY or closing EXIT line lost its message */
    uint64_t errors; /* ERROR lines of its thread while it was open (at its end) */
    /* A closed call's EXIT message without the white space at its end, as
       its name is: what the call gave back.  Empty otherwise. */
    const char *exit_message;
    size_t exit_size;
    uint32_t group; /* the handler's number for the group of its name, or CALL_NO_GROUP */
};

/* A call whose handler numbers no groups. */
enum : uint32_t { CALL_NO_GROUP = UINT32_MAX };

/* How a call ended, as the exports name it: "closed", "unclosed", "open". */
const char *call_end_name(CallEnd how);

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

/* What the tracker reports to; any function may be null.  group gives
   the number of the group a call's name falls in, asked once as the call
   begins and given back with it. */
struct CallHandler {
    void *context;
    void (*begin)(void *context, const Call &call);
    void (*end)(void *context, const Call &call);
    uint32_t (*group)(void *context, const char *name, size_t size) = nullptr;
};

/* A call open on a thread (internal to the tracker). */
struct OpenCall {
    size_t name_offset; /* in the thread's names */
    uint32_t name_size;
    uint32_t source;
    uint64_t entry_line;
    uint64_t start;
    int64_t start_ms;
    uint64_t errors_before; /* the thread's ERROR lines when it began */
    uint32_t group;         /* the handler's number for its group */
    bool has_start, cut;
};

/* What an EXIT line of a part read apart did, or may have done, to the
   calls open on its thread before the part (internal to the tracker). */
struct SeamExit {
    bool check;    /* it closed one of the part's own calls, as no name matched: had one
                      of those open before matched, it would have closed that one */
    bool cut;      /* it lost its message */
    bool has_time; /* of the line */
    uint64_t time;
    int64_t ms;
    uint64_t line;   /* its place in the part */
    uint64_t errors; /* the thread's ERROR lines in the part before it */
    std::string message;
};

/* One thread's open calls (internal to the tracker). */
struct ThreadCalls {
    uint64_t key;                /* thread_key */
    uint64_t errors;             /* ERROR lines seen (what a call counts is the difference) */
    std::vector<OpenCall> stack; /* outermost first */
    std::string names;           /* the open calls' names back to back */
    /* Once the stack is deep: how many open calls have a name of each
       hash, so that an EXIT that matches none is known at once. */
    bool indexed;
    std::unordered_map<uint64_t, uint32_t> name_hashes;
    /* After a seam: the place of its first ENTRY or EXIT line (where the
       stream read whole would have seen the thread first), the first
       SEAM_EXITS_KEPT of its EXIT lines that met the calls open before the
       part, and how many more did. */
    uint64_t first_call_line;
    std::vector<SeamExit> seam;
    uint64_t seam_dropped;
};

/* EXIT lines of a thread kept to meet the calls open before its part. */
enum { SEAM_EXITS_KEPT = 256 };
enum { CALLS_MEMO_BITS = 6 }; /* a tracker's memo of threads: 64 of them */

struct CallTracker {
    CallHandler handler;
    /* The records do not start the stream: they are a part of it read
       apart, and calls may be open on their threads before them. */
    bool after_seam;
    uint64_t line;        /* the place of the next record */
    uint64_t calls;       /* calls begun */
    uint64_t stray_exits; /* EXIT lines on a thread with no open call */
    std::vector<ThreadCalls> threads;
    std::unordered_map<uint64_t, size_t> thread_index; /* by thread_key */
    size_t recent; /* thread_index of the last record's thread, plus one; 0: none */
    /* and of threads seen lately, by hash_slot of their key: the threads
       of a trace take turns line by line */
    size_t memo[1 << CALLS_MEMO_BITS];
    MillisecondsCache ms_cache;
    /* The parts of the stream its records are, of those it is read in
       (1 of 1 for one pass): a stack that grows at a join is given room
       at once for the parts to come, guessed as deep as those before. */
    uint32_t parts, parts_in_stream;
};

void calls_init(CallTracker &tracker, CallHandler handler);
/* Takes the next record of the stream (every record: the places count
   them all); only ENTRY and EXIT lines begin or end calls, and ERROR
   lines count in the calls open on their thread. */
void calls_add(CallTracker &tracker, const Record &record);
/* Ends the calls still open, innermost first on each thread, threads in
   the order they were first seen. */
void calls_finish(CallTracker &tracker);
/* The calls open now, as their beginnings were reported: outermost first
   on each thread, the threads in the order they were first seen.  Their
   names point into the tracker, valid until it takes the next record. */
std::vector<Call> calls_open(const CallTracker &tracker);
/* Opens a call again, as its ENTRY line opened it: of the call's name,
   tid, operand, source, start and cut, at the next place of the stream;
   for a tracker that goes on from the calls another run left open. */
void calls_reopen(CallTracker &tracker, const Call &call);
/* A call that ended, kept past its report with its name. */
struct EndedCall {
    Call call;
    std::string name;
};

/* Takes in a tracker of the records that came next, after those taken
   here (a part of the stream read apart, after_seam): its
   EXIT lines that met the calls open here close them, as they would have
   in one pass; those calls are given to ended, in the order they ended,
   and its own calls still open go on from these.  False, with nothing
   changed, when the next tracker's lines would have gone otherwise had
   they seen these calls (an EXIT line that closed one of its own calls
   names one open here): its records are to be taken again after these.
   groups gives the handler's number here for each of the next's. */
bool calls_join(CallTracker &tracker, const CallTracker &next, const std::vector<uint32_t> &groups,
                std::vector<EndedCall> &ended);
/* The taker that gives the tracker every record. */
RecordTaker calls_taker(CallTracker &tracker);

#endif /* KIVTRACE_CALLS_H */
