/*
 * regfile.h (POSIX) - the reader of registry export files, the text form in
 * which the registry stand-in keeps HKEY_LOCAL_MACHINE.
 *
 * Read as the registry's own importer reads it.  The first line is
 * "REGEDIT4" or "Windows Registry Editor Version 5.00", exactly (blanks
 * before it only), in 8-bit text or in UTF-16LE after a byte order mark;
 * without it the file is refused.  Lines end in CR LF, LF or a lone CR; the
 * text ends at its first zero character.  Then: keys in brackets, "[-key]"
 * deleting one; values "name" or @ (the default value) followed by = and
 * "text" (escapes \\ \" \n \r; a backslash before any other character
 * keeps that character, but \0 drops the line), dword: (1 to 8 hex
 * digits), hex: (binary), hex(N): (type N, any 32-bit number, all ones
 * too), or - (deleting the value); hex lists continued over
 * lines by a backslash after a comma, blank and comment lines inside them
 * passed over; blank lines, and comments from a ';' on, also after data.
 * Keywords are in lower case, root key names in any case.
 *
 * A line that cannot be read is dropped and the rest of the file kept: a
 * bad value line (with the lines its hex list took in), a value after
 * "[-key]" or before any key, a key line without its closing bracket (the
 * key before it stays), and a key line that names no key, with the values
 * below it.  Each is told to the sink's dropped callback.
 *
 * Text reaches the caller in the stand-in's ANSI code page, UTF-8: quoted
 * text of a UTF-16 file is converted (a lone surrogate becomes U+FFFD), and
 * in a version 5.00 file the data of hex(1), hex(2) and hex(7) (UTF-16LE by
 * that format) too.  Data of those types ends in a zero character: one is
 * added where it has none.  Other hex data is given byte for byte.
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
    int (*value)(void *context, const char *name, size_t length, DWORD type, const BYTE *data,
                 DWORD size);
    int (*value_deleted)(void *context, const char *name, size_t length);
    /* May be NULL.  Called once for each line, value or key block the reader
       drops, with the 1-based number of the line where it starts and a short
       static English reason ("unterminated string"), stable for people. */
    void (*dropped)(void *context, size_t line, const char *reason);
};

/* Reads the whole file's bytes.  ERROR_SUCCESS; ERROR_BADDB when the file is
   refused (nothing was handed on; its first line is told as dropped);
   ERROR_NOT_ENOUGH_MEMORY. */
LONG regfile_read(const BYTE *file, size_t size, const RegFileSink *sink);

#endif /* KIV_REGFILE_H */
