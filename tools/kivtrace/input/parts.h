/*
 * parts.h - one large file cut into parts, to be read side by side: each
 * part begins where a line begins with a prefix, so that the records of
 * the parts, one after another, are those of the whole file.
 */
#ifndef KIVTRACE_PARTS_H
#define KIVTRACE_PARTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* The smallest part worth a thread of its own. */
enum { PART_MIN_BYTES = 16 << 20 };

/* Where the parts of a file of size bytes begin: 0, then for each further
   share of the file the first line from its place on that starts with a
   prefix, as long as one does before the next place; at most parts of
   them, each of at least PART_MIN_BYTES.  Only the bytes near each place
   are read. */
std::vector<uint64_t> part_starts(const std::string &path, uint64_t size, size_t parts);

#endif /* KIVTRACE_PARTS_H */
