/*
 * context.h - the lines around each matching line, as grep's -A, -B and
 * -C give them, but taken from the same thread (thread_key): in a shared
 * file the lines next to a line are mostly other threads'.  A group is a
 * run of one thread's lines shown one after the other in that thread;
 * groups are parted by a line "--" as grep parts them, also where the next
 * line shown is another thread's, each thread's lines keeping their places
 * in the stream.  Text without a prefix counts as a thread of its own.
 */
#ifndef KIVTRACE_CONTEXT_H
#define KIVTRACE_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <unordered_map>

#include "output/text.h"
#include "record/record.h"

/* What stands between two groups. */
#define CONTEXT_SEPARATOR "--"

struct ContextThread {
    uint64_t next;                 /* the place in the thread of its next line */
    bool shown;                    /* a line of it was shown, */
    uint64_t adjacent;             /* and the place that would continue its group */
    size_t after_left;             /* lines still to show after the last match */
    std::deque<KeptRecord> before; /* the last lines not shown, up to `before` */
};

struct ThreadContext {
    Output output;
    size_t before, after;
    bool shown_any;
    uint64_t last_shown;                                 /* the thread of the line shown last */
    std::unordered_map<uint64_t, ContextThread> threads; /* by thread_key */
};

void context_init(ThreadContext &context, Output output, size_t before, size_t after);
/* Takes every record of the stream, with whether it matched. */
void context_take(ThreadContext &context, const Record &record, bool matched);
RecordTaker context_taker(ThreadContext &context);

#endif /* KIVTRACE_CONTEXT_H */
