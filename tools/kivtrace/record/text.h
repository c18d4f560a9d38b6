/*
 * text.h - the parts of a record as the tables and notes write them.
 */
#ifndef KIVTRACE_RECORD_TEXT_H
#define KIVTRACE_RECORD_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "record/timestamp.h"

/* What a table shows for an empty message. */
#define NO_MESSAGE "(no message)"

/* A thread id as the prefix has it, in lower-case hexadecimal without its
   blanks ("1a2c"): the one form in which the tables, the page and the
   exports write an id, so that one copied from them selects with --tid.
   format_tid writes TID_TEXT_MAX bytes at out, the id in the first of
   them: how many. */
enum { TID_TEXT_MAX = 8 };
size_t format_tid(uint32_t tid, char *out);
std::string tid_text(uint32_t tid);
/* A time key as "2024-03-05 14:07:09.042". */
std::string time_text(uint64_t key);
/* The first or the last time of a span, or "-" without one. */
std::string span_text(const TimeSpan &span, bool last);
/* A message as a table shows it: itself, or NO_MESSAGE when empty. */
std::string message_or_none(const std::string &message);
/* A text on one line: runs of blanks and control bytes as one blank (none
   at either end), cut after most bytes with "...". */
std::string folded_text(const std::string &text, size_t most);

#endif /* KIVTRACE_RECORD_TEXT_H */
