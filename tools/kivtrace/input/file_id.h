/*
 * file_id.h - the identity of a trace file as the records shipped from it
 * carry it: one id for the file under any of its names (a capped file's
 * generations are its renames), which no file made after it takes.
 *
 * The id is 16 hexadecimal digits of a hash of the file's index (inode,
 * or file index), its birth time where the system keeps one, and its first
 * line (up to and with its line feed, at most FILE_ID_HEAD bytes): an
 * index given again to a new file comes with another birth time, or
 * another first line (a time stamp's millisecond, another thread or
 * message).  The volume is left out, since a device's number may change
 * from one boot to the next.
 */
#ifndef KIVTRACE_FILE_ID_H
#define KIVTRACE_FILE_ID_H

#include <string>

#include "input/source.h"

enum { FILE_ID_HEAD = 64 };

/* The id of the file at path.  False when there is none, or when its
   first line is not whole yet (neither a line feed nor FILE_ID_HEAD bytes
   in it) and partial is false; with partial, what it holds stands for its
   first line. */
bool read_file_id(const std::string &path, bool partial, std::string &id);
/* The same of the file a source reads, found where a cycle renamed it:
   its path may name a newer file by then, as a cycle shifts every
   generation's name. */
bool read_source_file_id(Source &source, bool partial, std::string &id);

#endif /* KIVTRACE_FILE_ID_H */
