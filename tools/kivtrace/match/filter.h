/*
 * filter.h - which records to show: by tag, thread id, time window and
 * text, all of the given ones at once.
 */
#ifndef KIVTRACE_FILTER_H
#define KIVTRACE_FILTER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "record/record.h"
#include "record/timestamp.h"
#include "regex/pattern.h"

struct Filter {
    uint32_t categories;        /* bit per Category; 0: any */
    std::vector<uint32_t> tids; /* empty: any */
    bool has_since, has_until;
    TimeBound since, until;
    bool has_pattern;
    Pattern pattern; /* searched in the message (the whole text without a prefix) */
};

void filter_init(Filter &filter);

/* Reads "SQL,ERROR" (names in any case, NONE for the blank tag) or a
   category mask ("0x18", "24") into categories.  False, with the word at
   fault in error, for anything else. */
bool parse_categories(const std::string &text, uint32_t &categories, std::string &error);
/* Reads "1a2c,3c" (hexadecimal, 0x allowed) into tids. */
bool parse_tids(const std::string &text, std::vector<uint32_t> &tids, std::string &error);

/* Needles one of which every record the filter passes holds, long enough
   to be worth looking for first: those of the pattern, the prefix's
   "TID:%4x " of the one thread asked for, or the tag of the one category;
   none when there are none. */
Needles filter_required(const Filter &filter);

/* Whether a record passes every condition of the filter. */
bool filter_match(Filter &filter, const Record &record);
/* Whether the filter passes every record: no condition given. */
inline bool filter_takes_all(const Filter &filter)
{
    return filter.categories == 0 && filter.tids.empty() && !filter.has_since &&
           !filter.has_until && !filter.has_pattern;
}
/* Whether the filter looks at the time at all. */
inline bool filter_has_window(const Filter &filter)
{
    return filter.has_since || filter.has_until;
}

#endif /* KIVTRACE_FILTER_H */
