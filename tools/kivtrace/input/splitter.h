/*
 * splitter.h - cutting the bytes of a trace file into records.  A record
 * runs from its prefix to the next prefix, wherever that stands: a message
 * may hold line breaks, or end without one so that the next prefix follows
 * on the same line.
 */
#ifndef KIVTRACE_SPLITTER_H
#define KIVTRACE_SPLITTER_H

#include <stddef.h>

#include "record/prefix.h"
#include "record/record.h"

struct Splitter {
    bool classified; /* whether the current position is known to start a prefix or not */
    bool at_prefix;  /* it starts the prefix described by next */
    bool continuing; /* text without a prefix here continues the last record */
    bool cut_here;   /* the current position holds a prefix cut short at the end */
    PrefixInfo next;
    size_t scan;         /* where the search for the next prefix resumes, from the record's start */
    PrefixInfo last;     /* the prefix of the last line, */
    bool has_last;       /* when there was one */
    uint64_t order_time; /* the last time seen: lines without one sort by it */
    bool prefix_seen;    /* whether any prefix was found yet */
    bool first_timed;    /* whether the first prefix found carried a time */
    PrefixMemo memo;     /* for reading the prefixes that follow */
};

enum SplitEnd {
    SPLIT_NOT_AT_END, /* more bytes follow the buffer */
    SPLIT_FOR_NOW,    /* the buffer ends where the file ends now; it may grow */
    SPLIT_AT_END,     /* the buffer ends where the file ends for good */
};

enum SplitResult {
    SPLIT_RECORD, /* a record is out */
    SPLIT_MORE,   /* more bytes are needed */
    SPLIT_NONE,   /* nothing (more) until the file grows */
};

void splitter_init(Splitter &s);

/* Starts the next record at a prefix already read (the splitter stands at
   a record's start). */
void splitter_start_at(Splitter &s, const PrefixInfo &prefix);

/* The next record from data, which holds the bytes from the current
   record's start.  On SPLIT_RECORD, out points into data and its size is
   what to drop from the front of data before the next call.  At
   SPLIT_FOR_NOW, the last record is given out only when it ends in a line
   break, since the writer may not be done with it. */
SplitResult split_next(Splitter &s, const char *data, size_t size, SplitEnd end, Record &out);

/* The lines of data from the current record's start up to the first
   record that is not such a line, or whose end is not in data yet: what
   split_next would give out one at a time, for a reader that shows them as
   they stand or sums them up.  With out.each set, each line is described
   there, up to out.room lines.  False, with the splitter as it was, when
   the first record is none. */
bool split_lines(Splitter &s, const char *data, size_t size, LineRun &out);

#endif /* KIVTRACE_SPLITTER_H */
