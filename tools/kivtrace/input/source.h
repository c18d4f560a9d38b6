/*
 * source.h - one trace file (or standard input) read in chunks and cut
 * into records.  A record given out stays valid until the next call for
 * the same source.
 */
#ifndef KIVTRACE_SOURCE_H
#define KIVTRACE_SOURCE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "input/operands.h"
#include "input/splitter.h"
#include "regex/literal.h"
#include "system.h"

struct Source {
    std::string path;         /* as given, or STDIN_PATH */
    uint32_t index;           /* its place among the sources */
    uint32_t operand;         /* the operand that named it: its trace set */
    uint32_t generation;      /* in its file's history (0: the live file) */
    uint32_t next_in_history; /* the source that continues it, or SOURCE_NONE */
    FILE *file;               /* open while reading; closed at the end of what is there */
    uint64_t start;           /* where its bytes begin in the file: 0, or a part's first line, */
    uint64_t stop;            /* and end (SOURCE_WHOLE: the file's end) */
    uint64_t offset;          /* the place in the file reached so far */
    std::vector<char> buffer;
    size_t begin, end;     /* the bytes of the buffer not given out yet */
    size_t chunk;          /* bytes asked for per read */
    bool close_after_read; /* reopen for each read: many sources at once, past SOURCE_KEPT_OPEN */
    bool at_end;           /* the file has given all it has, for now */
    bool failed;           /* a read failed; error says why */
    std::string error;
    Splitter splitter;
    /* Needles one of which every record wanted holds (none for every
       record): records without them are passed over unsplit (source_next). */
    Needles required;
    uint64_t clean_until; /* no occurrence of them starts before this offset, */
    uint64_t hit_at;      /* one starts here (SOURCE_NO_HIT: none known) */
    /* The records are only counted, the required bytes a tag: a record
       whose own tag they are is given out by its head alone (the one at
       counted, which is not given again), not cut out. */
    bool tag_counts;
    uint64_t counted;
    std::string head; /* the file's first bytes (SOURCE_HEAD_KEPT): a file that
                         takes its name and grows past them starts otherwise */
    bool map_whole;   /* a regular file may be mapped, as it is read once to its end */
    bool mapped;      /* it is: its bytes are map's, given out a window at a time */
    MappedFile map;
    /* The file it reads, as it was when listed or first opened: every open
       after that finds this file again, under the name a cycle gave it
       (found_as, "" while it is path) when another took its own. */
    FileIdentity identity;
    bool identified;
    std::string found_as;
};

/* Bytes of a file's start kept to tell it from a file that took its name. */
enum { SOURCE_HEAD_KEPT = 64 };
/* No occurrence of the required bytes is known. */
#define SOURCE_NO_HIT UINT64_MAX
/* A source that reads its file to the end. */
#define SOURCE_WHOLE UINT64_MAX
#define SOURCE_NONE UINT32_MAX

/* Whether the file at the source's path still starts with the bytes read
   from its start (true when it cannot be told, or it is another file). */
bool source_starts_as_read(const Source &s);

/* A read asks for a chunk; a mapping is given out a window at a time, so
   that the pages read before it can be released (release_mapped_before). */
enum { SOURCE_CHUNK = 1 << 20, SOURCE_MAP_WINDOW = 4 << 20 };

/* Appends a source for each file, each history's files linked in turn,
   each knowing the file it reads.  Sources read side by side hold a chunk
   each when there are many of them, and those past the first
   SOURCE_KEPT_OPEN no file open between reads. */
enum { SOURCE_KEPT_OPEN = 64 };
void add_sources(std::vector<Source> &sources, const std::vector<OperandFile> &files);

void source_init(Source &s, const std::string &path, uint32_t index, size_t chunk = SOURCE_CHUNK);
/* Reads only the bytes from start to stop of the file (a part of it, each
   end at the start of a line that starts with a prefix), as if they were
   all there is. */
void source_set_part(Source &s, uint64_t start, uint64_t stop);
void source_close(Source &s);
/* Forgets what was read, and the file it was read from, to read the file
   at its path from its start. */
void source_restart(Source &s);

/* The offset in the file of the first byte not given out yet: where the
   next record starts. */
inline uint64_t source_position(const Source &s)
{
    return s.offset - (s.end - s.begin);
}
/* The offset in the file of a byte of a record the source gave out, while
   the record is valid. */
uint64_t source_offset_of(const Source &s, const char *text);
/* Opens the file the source reads: at its path, or where a cycle renamed
   it, when another file took its path (or none has it, in the middle of a
   cycle).  The first file opened is the one read when the source knew of
   none.  NULL, with error set, when the file cannot be opened or is gone. */
FILE *source_open(Source &s, std::string &error);
/* Goes on from offset, the start of a record that another run read up to:
   what was read is forgotten, the file's first bytes read again; the file
   read stays the same. */
void source_resume_at(Source &s, uint64_t offset);

/* The next record.  With SPLIT_AT_END the end of the file is its end for
   good; with SPLIT_FOR_NOW it may grow, and a last record that may not be
   complete is held back.  False when there is no record (now).  With
   required bytes, records before the last line that starts with a prefix
   ahead of their next occurrence are left out. */
bool source_next(Source &s, Record &record, SplitEnd at_end);
/* The next run of whole lines out of what was read (split_lines), when
   no bytes are required; false leaves the source as it was, for
   source_next.  The run stays valid until the next call. */
bool source_next_lines(Source &s, LineRun &run);

#endif /* KIVTRACE_SOURCE_H */
