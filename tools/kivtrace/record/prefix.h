/*
 * prefix.h - the line prefix and tag that the trace writes before each
 * message: "TID:%4x " or "TIME:%d/%d/%d-%d:%d:%d:%d TID:%4x ", then one of
 * the eight-character tags.
 */
#ifndef KIVTRACE_PREFIX_H
#define KIVTRACE_PREFIX_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "record/record.h"

/* The longest prefix and tag: a time with a five-digit year and an
   eight-digit thread id. */
enum { PREFIX_MAX = 43, HEAD_MAX = PREFIX_MAX + 8 };

struct PrefixInfo {
    uint32_t tid;
    uint64_t time; /* time key, when has_time */
    bool has_time;
    Category category;
    uint8_t prefix_size; /* before the tag */
    uint8_t head_size;   /* prefix and tag */
};

enum PrefixResult {
    PREFIX_NO,    /* the bytes are not a prefix and tag */
    PREFIX_YES,   /* they are: info is filled */
    PREFIX_SHORT, /* they could be, but end too soon to tell */
};

/* The date and clock up to the second of the last time read with it
   ("3/5/2024-14:7:9:"), so that the next prefix's, when it is the same (as
   in the lines of one second), is taken in one comparison. */
struct PrefixMemo {
    uint8_t size; /* 0: none yet */
    char text[24];
    uint64_t mask[3];    /* its bytes in the words of text: compared word by word */
    uint64_t second_key; /* the time key of that second, at millisecond 0 */
};

/* parse_prefix where the longest prefix and tag fit before end, and where
   they may not. */
PrefixResult parse_prefix_with_room(const char *p, const char *end, PrefixInfo &info,
                                    PrefixMemo *memo);
PrefixResult parse_prefix_near_end(const char *p, const char *end, PrefixInfo &info,
                                   PrefixMemo *memo);

/* Reads a prefix and tag at the start of [p, end), with the help of a memo
   of the time before when one is given.  In line: it is read for every
   line. */
inline PrefixResult parse_prefix(const char *p, const char *end, PrefixInfo &info,
                                 PrefixMemo *memo = nullptr)
{
    return end - p >= HEAD_MAX ? parse_prefix_with_room(p, end, info, memo)
                               : parse_prefix_near_end(p, end, info, memo);
}

/* The prefix alone, up to where its tag would stand (prefix_size), the tag
   not read: for a line whose tag is none the trace writes. */
PrefixResult parse_prefix_before_tag(const char *p, const char *end, PrefixInfo &info);

/* The tag's name without its parentheses: "SQL"; "NONE" for the blank tag. */
const char *category_name(Category category);
/* The tag as the trace writes it: "(SQL)   ". */
const char *category_tag(Category category);
/* The part of a prefix that names a thread, as the trace writes it:
   "TID:  3c ". */
std::string thread_prefix(uint32_t tid);

/* The categories whose tags a trace category mask can give: a line's tag
   is that of its first known bit, and the blank tag is for the other bits. */
uint32_t categories_of_mask(uint32_t mask);

#endif /* KIVTRACE_PREFIX_H */
