/*
 * regfile.h (POSIX) - the reader of registry export files, the text form in
 * which the registry stand-in keeps HKEY_LOCAL_MACHINE.
 *
 * Accepted: a first line "REGEDIT4" (8-bit text) or "Windows Registry Editor
 * Version 5.00" (UTF-16LE after a byte order mark, or 8-bit text); keys in
 * brackets, "[-key]" deleting one; values "name" or @ (the default value)
 * followed by = and "text" (escapes \\ \" \n \r), dword:, hex: (binary),
 * hex(N): (type N), or - (deleting the value); hex lists continued over
 * lines by a trailing backslash; blank lines and lines starting with ';'.
 * Anything else makes the whole file malformed.
 *
 * Text reaches the caller in the stand-in's ANSI code page, UTF-8: quoted
 * text of a UTF-16 file is converted, and in a version 5.00 file the data of
 * hex(1), hex(2) and hex(7) (UTF-16LE by that format) too.  Hex data is
 * otherwise given byte for byte; no terminator is added.
 */
#ifndef KIV_REGFILE_H
#define KIV_REGFILE_H

#include "platform.h"

/* What the reader hands on, in file order.  Names and paths are not
   terminated.  Only keys of HKEY_LOCAL_MACHINE are reported, with their path
   below it ("" for the root); other roots' keys are checked and skipped.  A
   callback returns 0 to stop the read (ERROR_NOT_ENOUGH_MEMORY). */
struct RegFileSink {
    void *context;
    int (*key)(void *context, const char *path, size_t length, int deleted);
    int (*value)(void *context, const char *name, size_t length, DWORD type,
                 const BYTE *data, DWORD size);
    int (*value_deleted)(void *context, const char *name, size_t length);
    /* May be NULL.  Called once for each line, value or key block the reader
       drops, with the 1-based number of the line where it starts and a short
       static English reason ("unterminated string"), stable for people. */
    void (*dropped)(void *context, size_t line, const char *reason);
};

/* Reads the whole file's bytes.  ERROR_SUCCESS; ERROR_BADDB when malformed
   (what was handed on before then is to be dropped); ERROR_NOT_ENOUGH_MEMORY. */
LONG regfile_read(const BYTE *file, size_t size, const RegFileSink *sink);

/* Whether two key or value names are the same, ignoring ASCII case. */
int regfile_same_name(const char *a, size_t alength, const char *b, size_t blength);

#endif /* KIV_REGFILE_H */
