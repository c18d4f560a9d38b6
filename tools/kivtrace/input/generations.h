/*
 * generations.h - a capped trace file's history: the live file, written
 * under its own name, and the generations its cycles renamed it to, each
 * with its number before the extension of the file's own name:
 * trace.log, then trace.1.log the newest, trace.2.log, ... (TraceLog.1
 * for a name without one).  The library names them so; this is the
 * reader's side of the rule.
 *
 * What it guarantees, to the readers and the checks built on it:
 * - A name is generation k (1 to 999, written without a leading zero) of
 *   one live name at most, and generation_name gives that name back.
 * - order_histories lists every path it is given once: each history its
 *   generations oldest first, then its live file, so that its lines come
 *   in the order they were written; the histories in the order of their
 *   live names.  Paths that are no generation are live files of their own
 *   (a folder without cycled files reads as it always did), and
 *   generations whose live file is missing still make a history.  A
 *   history's numbers need not follow on: a missing generation is a gap.
 * - catch_up_after_cycle tells a follower, once the live name leads to a
 *   new file, where the file it was reading went and which files a cycle
 *   made after it: read the rest of that one from where it stopped, those
 *   whole, then the new live file from its start, and no line is lost or
 *   read twice.  It tells any reader where the file it reads went when a
 *   cycle gave its name to another.
 */
#ifndef KIVTRACE_GENERATIONS_H
#define KIVTRACE_GENERATIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "system.h"

/* The highest generation a cycle makes. */
enum { GENERATION_MAX = 999 };

/* The generation a path names, with its live file's path in live; 0 when
   it names none (live is then left as it was). */
uint32_t generation_of(const std::string &path, std::string &live);

/* The path of a live file's generation (1 to GENERATION_MAX). */
std::string generation_name(const std::string &live, uint32_t generation);

struct HistoryFile {
    std::string path;
    uint32_t generation; /* 0: the live file, or a file never cycled */
};

/* One trace file's history, in the order to read it. */
struct History {
    std::string live;               /* the live file's path, there or not */
    std::vector<HistoryFile> files; /* the oldest generation first, the live file last */
};

/* The paths grouped into histories, in the order of their live paths. */
std::vector<History> order_histories(const std::vector<std::string> &paths);

/* A live file's history: the generations in its folder, and itself when
   it is there (or when nothing is). */
History history_of(const std::string &live);

/* Where a followed live file went. */
struct CatchUp {
    /* The file read so far, under its generation's name now, then the
       generations made after it, oldest first; empty when the file read is
       in none of them: it is gone, and what it gained since it was last
       read with it. */
    std::vector<std::string> files;
    std::vector<FileIdentity> identities; /* of each, as it was found */
};

/* For a reader whose path leads to another file than the one it read
   (identity), or to none: looks for that file among the live file's
   generations, the newest first, and looks again when a cycle moves them
   meanwhile. */
CatchUp catch_up_after_cycle(const std::string &live, const FileIdentity &read);

#endif /* KIVTRACE_GENERATIONS_H */
