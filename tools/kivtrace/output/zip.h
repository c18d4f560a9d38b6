/*
 * zip.h - a zip archive, written as the format's specification (PKWARE's
 * APPNOTE) has it: each member a local header, its bytes deflated by zlib,
 * then the central directory and its end record.  The zip64 records are
 * written only where a member or the archive passes what a 32-bit field
 * holds, so that every reader of plain zip files, Windows' own among them,
 * opens the rest.
 */
#ifndef KIVTRACE_ZIP_H
#define KIVTRACE_ZIP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "record/timestamp.h"

/* The largest value a 32-bit field holds as itself: all ones says that
   the zip64 field holds it. */
#define ZIP_MAX_32 0xFFFFFFFEull
/* The most members the 16-bit counts hold. */
#define ZIP_MAX_16 0xFFFEu

/* A member written, as the central directory names it. */
struct ZipMember {
    std::string name; /* UTF-8, folders parted by '/' */
    uint64_t header_offset;
    uint64_t size, packed; /* its bytes, and deflated */
    uint32_t crc;
    uint16_t dos_time, dos_date;
    bool zip64; /* its sizes are in a zip64 field (it may pass 4 GiB) */
};

struct ZipStream; /* the deflater of the member being written */

struct ZipWriter {
    FILE *file;
    uint64_t offset; /* where the next byte goes in the file */
    std::vector<ZipMember> members;
    ZipStream *stream; /* the deflater: made for the first member, kept for the rest */
    bool failed;
    std::string error;
};

/* Starts an archive at the file's current position, offset: 0 for a new
   file (a test hands more, with the bytes before it a hole). */
void zip_start(ZipWriter &zip, FILE *file, uint64_t offset = 0);
/* Begins a member, named in UTF-8, of at most size_bound bytes: what
   decides whether it needs zip64 fields, which must be known before its
   bytes are.  time is the local time it is stamped with. */
bool zip_begin(ZipWriter &zip, const std::string &name, uint64_t size_bound, const LocalTime &time);
/* The member's next bytes. */
bool zip_write(ZipWriter &zip, const void *data, size_t size);
/* Ends the member: its CRC and sizes written into its local header. */
bool zip_end(ZipWriter &zip);
/* A whole member at once. */
bool zip_add(ZipWriter &zip, const std::string &name, const std::string &bytes,
             const LocalTime &time);
/* Writes the central directory and the end records; the file is flushed,
   not closed.  False, with the reason in error, when any step failed. */
bool zip_finish(ZipWriter &zip);
/* Frees what an archive left off halfway holds. */
void zip_abandon(ZipWriter &zip);

#endif /* KIVTRACE_ZIP_H */
