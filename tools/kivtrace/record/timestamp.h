/*
 * timestamp.h - local times of trace lines as one comparable number, the
 * times a user gives for a window, and how they are shown.
 */
#ifndef KIVTRACE_TIMESTAMP_H
#define KIVTRACE_TIMESTAMP_H

#include <stddef.h>
#include <stdint.h>

/* The fields of a local time, as the trace prefix carries them. */
struct LocalTime {
    uint32_t year, month, day, hour, minute, second, millisecond;
};

/* A local time packed field by field, so that keys compare as times do.
   Each field has room above its largest value, so one more of a field
   (the end of a day, of a minute) is still a key that sorts right. */
uint64_t time_key(const LocalTime &time);
/* The time of day alone of a key. */
uint64_t time_of_day(uint64_t key);

/* One end of a time window: a full time, or a time of day on any day.
   An upper end is exclusive, and already one unit of its last written
   digit past what was written: "--until 14:07" takes in all of 14:07,
   "--until 14:07:09.5" the tenth of a second from 09.500 to 09.599. */
struct TimeBound {
    uint64_t key;
    bool time_of_day;
};

/* Reads "2024-03-05", "2024-03-05 14:07:09.042" (or with T), the trace's
   own "3/5/2024-14:7:9:42" (its last field a count of milliseconds), or a
   time of day "14:07[:09[.042]]".  Returns false for any other text, and
   for a day that its month does not have. */
bool parse_time_bound(const char *text, bool upper, TimeBound &bound);

/* Whether a key lies at or after a lower end, or before an upper end. */
bool time_after(uint64_t key, const TimeBound &bound);
bool time_before(uint64_t key, const TimeBound &bound);

/* The milliseconds of the last second that time_milliseconds reckoned
   with it. */
struct MillisecondsCache {
    bool valid;
    uint64_t second;
    int64_t at_second;
};
/* Milliseconds from 1970-01-01 00:00:00.000 to a key's local time (no
   zone): what a duration or a time stamp as one number is made from.
   With a cache, lines of one second share the work. */
int64_t time_milliseconds(uint64_t key, MillisecondsCache *cache = nullptr);

/* Times seen: the earliest and the latest. */
struct TimeSpan {
    bool seen;
    uint64_t first, last;
};

/* Takes a time into a span. */
void widen_span(TimeSpan &span, uint64_t time);

/* "2024-03-05 14:07:09.042" into a buffer of at least 32 bytes. */
enum { TIME_TEXT_SIZE = 32 };
void format_time(uint64_t key, char *text, size_t size);
/* The text of the last second that format_time_iso wrote with it. */
struct IsoTimeCache {
    bool valid;
    uint64_t second;
    size_t size; /* of text up to the milliseconds */
    char text[TIME_TEXT_SIZE];
};
/* "2024-03-05T14:07:09.042" (ISO 8601, no zone), not terminated, into a
   buffer of at least TIME_TEXT_SIZE bytes; its length.  Quick, for each
   line of an export: with a cache, lines of one second share the work. */
size_t format_time_iso(uint64_t key, char *text, IsoTimeCache *cache = nullptr);

#endif /* KIVTRACE_TIMESTAMP_H */
