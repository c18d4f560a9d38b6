/*
 * tail.h - the files of the operands followed as they grow, as tail -F
 * follows them: files that appear in a followed folder or pattern are
 * picked up, an operand that names nothing yet is waited for, and a file
 * replaced under its name (another file took it, by a rename or a delete
 * and create), truncated or written anew is read again from its start.
 * A line without its end yet is held back until its end, the next prefix,
 * or a second without growth.  A capped file is followed across its
 * cycles (generations.h): once its live name leads to a new file, the
 * file read so far is read to its end under its generation's name, then
 * the generations made after it, then the new file, so that no line is
 * lost or read twice; its generations are read once, and those that
 * cycles make later are no new files.
 */
#ifndef KIVTRACE_TAIL_H
#define KIVTRACE_TAIL_H

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include "input/source.h"
#include "system.h"

using TailClock = std::chrono::steady_clock;

struct Tail {
    std::vector<std::string> operands;
    std::vector<Source> sources;
    std::vector<TailClock::time_point> grown; /* when each file last grew */
    std::vector<FileIdentity> identity;       /* of the file each source reads, */
    std::vector<bool> identified;             /* once it was there */
    /* Times each source went on in another file (read again from its
       start, or the next of a cycle) or under another name (the file read
       so far, caught up with under its generation's). */
    std::vector<uint32_t> moves;
    std::vector<bool> waiting; /* per operand: it named nothing yet */
    std::vector<bool> settled; /* a generation read to its end */
    /* Per source, while a cycle is caught up with: the live file's path,
       to read again once the files renamed before it are read. */
    std::vector<std::string> live;
    /* What the caller is to say on standard error, in order. */
    std::vector<std::string> notes;
};

/* The rounds of a run: one every TAIL_POLL_MS, the last when the time to
   follow for (seconds, 0 for ever) is over. */
enum { TAIL_POLL_MS = 200 };
struct TailRounds {
    bool timed;
    TailClock::time_point deadline;
};
void tail_rounds_start(TailRounds &rounds, double seconds);
/* Waits for the next round, at most wait_ms (TAIL_POLL_MS) milliseconds;
   true when it is the last. */
bool tail_next_round(TailRounds &rounds, uint32_t wait_ms = TAIL_POLL_MS);

void tail_init(Tail &tail, const std::vector<std::string> &operands);
/* Adds the files the operands name now that are not followed yet.  On the
   first call, problems receives what resolve_operands finds wrong. */
void tail_pick_up(Tail &tail, std::vector<std::string> *problems);
/* Looks at source i before it is read: whether it grew, or another file
   took its place.  The way to read what it holds now: SPLIT_AT_END on the
   last round and once it has not grown for a while, else SPLIT_FOR_NOW. */
SplitEnd tail_look(Tail &tail, size_t i, bool last_round);
/* The next record of source i that the look found, read at_end: after a
   cycle, those of the files it was renamed through first.  False when
   there is none for now. */
bool tail_next(Tail &tail, size_t i, SplitEnd at_end, Record &record);

#endif /* KIVTRACE_TAIL_H */
