/*
 * encode.h - trace text in the forms that other programs read.  Trace text
 * is 8-bit in the Windows-1252 code page: it is written as UTF-8, each
 * byte as the character it stands for there (the five bytes that code page
 * leaves unassigned as the control characters of their value), so nothing
 * is dropped.
 */
#ifndef KIVTRACE_ENCODE_H
#define KIVTRACE_ENCODE_H

#include <stddef.h>

#include <string>

/* The most bytes a text of size bytes takes as a JSON string: six for a
   control byte (\u00XX), three for a high byte as UTF-8. */
size_t json_string_room(size_t size);
/* A text as a JSON string, quotes included, at o, which has room for it;
   the end of what was written. */
char *put_json_string(char *o, const char *text, size_t size);
/* The same appended to out. */
void append_json_string(std::string &out, const char *text, size_t size);

/* A file's name as UTF-8: itself when it is UTF-8 already (as POSIX names
   mostly are), else its bytes read as Windows-1252. */
std::string name_as_utf8(const std::string &name);
/* Text in UTF-8 as a JSON string, quotes included, appended to out. */
void append_json_utf8(std::string &out, const std::string &text);

/* Bytes in base64 (RFC 4648), with its padding. */
std::string base64(const void *data, size_t size);

/* The most bytes a text of size bytes takes as a CSV field: its guard and
   quotes, and three for a high byte as UTF-8. */
size_t csv_field_room(size_t size);
/* A text as one CSV field (RFC 4180) at o, which has room for it; the end
   of what was written.  Quoted when it holds a comma, a quote or a line
   break, and a leading = + - @ tab or carriage return, which a
   spreadsheet would take for a formula, guarded by a '. */
char *put_csv_field(char *o, const char *text, size_t size);
/* The same appended to out. */
void append_csv_field(std::string &out, const char *text, size_t size);

#endif /* KIVTRACE_ENCODE_H */
