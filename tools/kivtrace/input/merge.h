/*
 * merge.h - one stream of records from several sources: ordered by time
 * when every file carries time stamps (a file's own order kept, ties going
 * to the earlier file), else one file after another.  The files of one
 * history (generations.h) are one stream in their order: a file's records
 * are merged once the file before it has given all of its own.
 */
#ifndef KIVTRACE_MERGE_H
#define KIVTRACE_MERGE_H

#include <stdint.h>

#include <vector>

#include "input/source.h"

struct Merger {
    std::vector<Source> *sources;
    SplitEnd at_end;
    bool by_time;
    std::vector<Record> heads;  /* the next record of each source, */
    std::vector<bool> has_head; /* when it has one */
    std::vector<uint32_t> heap; /* sources with a head, earliest first (by_time) */
    size_t current;             /* the source being read (not by_time) */
    bool taken;                 /* a record was given out of source `given` (by_time),
                                   or of source `current` */
    uint32_t given;
};

/* Reads the first record of every source.  untimed receives the sources
   with prefixes but no time stamps; when the sources of two or more
   histories have records and any is untimed, the stream is not by
   time. */
void merge_start(Merger &merger, std::vector<Source> &sources, SplitEnd at_end,
                 std::vector<uint32_t> &untimed);
/* The next record; it stays valid until the next call. */
bool merge_next_record(Merger &merger, Record &record);
inline bool merge_next(Merger &merger, Record &record)
{
    /* The common case in line: the next record of the one file being read. */
    if (!merger.by_time && merger.taken && merger.current + 1 == merger.heads.size() &&
        source_next((*merger.sources)[merger.current], record, merger.at_end))
        return true;
    return merge_next_record(merger, record);
}
/* The next records as a run of whole lines, when they come from one file
   in its own order; false leaves the stream as it was, for merge_next. */
inline bool merge_next_lines(Merger &merger, LineRun &run)
{
    return !merger.by_time && merger.taken && merger.current < merger.heads.size() &&
           source_next_lines((*merger.sources)[merger.current], run);
}

#endif /* KIVTRACE_MERGE_H */
