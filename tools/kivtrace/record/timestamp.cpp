/*
 * timestamp.cpp - packing local times into keys, reading window ends.
 */
#include "record/timestamp.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

/* Bits of each field in a key, from the millisecond up; the year takes the
   bits above. */
const unsigned kMsBits = 10, kSecondBits = 6, kMinuteBits = 6, kHourBits = 5, kDayBits = 6,
               kMonthBits = 4;
// Sums to 27, so the low 27 bits of a key are the time of day and the bits above them the date.
const unsigned kDayShift = kMsBits + kSecondBits + kMinuteBits + kHourBits;

/* The unit of a time's last written digit: an --until takes in all of it. */
enum Unit { UNIT_DAY, UNIT_MINUTE, UNIT_SECOND, UNIT_TENTH, UNIT_HUNDREDTH, UNIT_MS };

// The size is in key steps, not milliseconds: a minute is 1 << 16 = 65536, which adds one to the
// minute field. Below a second the two agree, because milliseconds are the lowest field.
uint64_t unit_size(Unit unit)
{
    switch (unit) {
    case UNIT_DAY:
        return uint64_t(1) << kDayShift;
    case UNIT_MINUTE:
        return uint64_t(1) << (kMsBits + kSecondBits);
    case UNIT_SECOND:
        return uint64_t(1) << kMsBits;
    case UNIT_TENTH:
        return 100;
    case UNIT_HUNDREDTH:
        return 10;
    case UNIT_MS:
        return 1;
    }
    return 1;
}

/* A cursor over the user's text. */
struct Reader {
    const char *p;
};

// Takes one to max_digits decimal digits and leaves the cursor on the first character after them.
// After a failure the cursor may have moved, so a caller that wants to try another form has to set
// it back. With the limits used here, five digits at most, value cannot overflow.
bool read_number(Reader &r, unsigned max_digits, uint32_t &value)
{
    unsigned digits = 0;
    value = 0;
    while (*r.p >= '0' && *r.p <= '9' && digits < max_digits) {
        value = value * 10 + uint32_t(*r.p++ - '0');
        digits++;
    }
    // A digit still waiting means the number is too long: "123" with a limit of 2 is refused, not
    // read as 12.
    return digits > 0 && !(*r.p >= '0' && *r.p <= '9');
}

/* A fraction of a second after '.', as milliseconds: ".5" is 500, a
   tenth of a second. */
bool read_fraction(Reader &r, uint32_t &ms, Unit &unit)
{
    unsigned digits = 0;
    ms = 0;
    while (*r.p >= '0' && *r.p <= '9' && digits < 3) {
        ms = ms * 10 + uint32_t(*r.p++ - '0');
        digits++;
    }
    // Scales by the digits that were left out: ".04" reads as 4 with two digits, then becomes 40.
    for (unsigned d = digits; d < 3; d++)
        ms *= 10;
    unit = digits == 1 ? UNIT_TENTH : digits == 2 ? UNIT_HUNDREDTH : UNIT_MS;
    return digits > 0 && !(*r.p >= '0' && *r.p <= '9');
}

// Moves the cursor only on a match, so callers can try one separator after another. The closing
// zero matches no separator, which keeps the cursor inside the text.
bool accept(Reader &r, char c)
{
    if (*r.p != c)
        return false;
    r.p++;
    return true;
}

/* "H:M[:S[<ms_separator>ms]]"; the ms after '.' is a fraction, after ':'
   a count (the trace's own form). */
bool read_clock(Reader &r, char ms_separator, LocalTime &t, Unit &unit)
{
    if (!read_number(r, 2, t.hour) || !accept(r, ':') || !read_number(r, 2, t.minute))
        return false;
    // The unit follows the last field read. When the text stops early, the finer fields keep the
    // zeros the caller put in t.
    unit = UNIT_MINUTE;
    if (!accept(r, ':'))
        return true;
    if (!read_number(r, 2, t.second))
        return false;
    unit = UNIT_SECOND;
    if (!accept(r, ms_separator))
        return true;
    unit = UNIT_MS;
    return ms_separator == '.' ? read_fraction(r, t.millisecond, unit)
                               : read_number(r, 3, t.millisecond);
}

// The month must be 1 to 12, as it indexes the table.
uint32_t days_in_month(uint32_t year, uint32_t month)
{
    static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool valid(const LocalTime &t)
{
    // The month is checked before the day, since days_in_month may only be called once the month
    // is known to be in range.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) &&
           t.hour <= 23 && t.minute <= 59 && t.second <= 59 && t.millisecond <= 999;
}

// The inverse of time_key: fields come off from the lowest up, and the year is whatever remains.
LocalTime time_fields(uint64_t key)
{
    LocalTime t;
    t.millisecond = uint32_t(key & ((1u << kMsBits) - 1));
    key >>= kMsBits;
    t.second = uint32_t(key & ((1u << kSecondBits) - 1));
    key >>= kSecondBits;
    t.minute = uint32_t(key & ((1u << kMinuteBits) - 1));
    key >>= kMinuteBits;
    t.hour = uint32_t(key & ((1u << kHourBits) - 1));
    key >>= kHourBits;
    t.day = uint32_t(key & ((1u << kDayBits) - 1));
    key >>= kDayBits;
    t.month = uint32_t(key & ((1u << kMonthBits) - 1));
    key >>= kMonthBits;
    t.year = uint32_t(key);
    return t;
}

/* Days from 1970-01-01 to a date of the proleptic Gregorian calendar. */
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // Days before the month, counted from March: April gives (153 * 1 + 2) / 5 = 31.
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 years have 146097 days, and 719468 is the day number of 1970-01-01 in this count, so
    // that date yields 0.
    return era * 146097 + day_of_era - 719468;
}

} // namespace

// Fields are joined without masking, so each must fit its bits or it spills into the one above.
uint64_t time_key(const LocalTime &t)
{
    uint64_t key = t.year;
    key = (key << kMonthBits) | t.month;
    key = (key << kDayBits) | t.day;
    key = (key << kHourBits) | t.hour;
    key = (key << kMinuteBits) | t.minute;
    key = (key << kSecondBits) | t.second;
    key = (key << kMsBits) | t.millisecond;
    return key;
}

uint64_t time_of_day(uint64_t key)
{
    return key & ((uint64_t(1) << kDayShift) - 1);
}

bool parse_time_bound(const char *text, bool upper, TimeBound &bound)
{
    // Month and day start at 1 so that a bare time of day passes valid().
    LocalTime t = {0, 1, 1, 0, 0, 0, 0};
    Unit unit = UNIT_DAY;
    Reader r = {text};
    uint32_t first;
    if (!read_number(r, 5, first))
        return false;
    bound.time_of_day = false;
    if (accept(r, '-')) {
        /* 2024-03-05[( |T)14:07[:09[.042]]] */
        t.year = first;
        if (!read_number(r, 2, t.month) || !accept(r, '-') || !read_number(r, 2, t.day))
            return false;
        if ((accept(r, ' ') || accept(r, 'T')) && !read_clock(r, '.', t, unit))
            return false;
    } else if (accept(r, '/')) {
        /* 3/5/2024[-14:7[:9[:42]]], as the trace writes it */
        t.month = first;
        if (!read_number(r, 2, t.day) || !accept(r, '/') || !read_number(r, 5, t.year))
            return false;
        if (accept(r, '-') && !read_clock(r, ':', t, unit))
            return false;
    } else {
        /* 14:07[:09[.042]] on any day */
        r.p = text;
        // The number already read was the hour, so the clock is read again from the start.
        if (!read_clock(r, '.', t, unit))
            return false;
        bound.time_of_day = true;
    }
    if (*r.p != '\0' || !valid(t))
        return false;
    uint64_t key = time_key(t);
    if (bound.time_of_day)
        key = time_of_day(key);
    // The sum may leave a field one past its range: "23:59" as an upper end gives minute 60, which
    // fits in six bits and sorts after every time in 23:59.
    bound.key = upper ? key + unit_size(unit) : key;
    return true;
}

bool time_after(uint64_t key, const TimeBound &bound)
{
    return (bound.time_of_day ? time_of_day(key) : key) >= bound.key;
}

bool time_before(uint64_t key, const TimeBound &bound)
{
    return (bound.time_of_day ? time_of_day(key) : key) < bound.key;
}

void format_time(uint64_t key, char *text, size_t size)
{
    const LocalTime t = time_fields(key);
    snprintf(text, size, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.millisecond);
}

int64_t time_milliseconds(uint64_t key, MillisecondsCache *cache)
{
    // Everything but the milliseconds, date included, so equal values mean the same second of the
    // same day.
    const uint64_t second = key >> kMsBits;
    const int64_t millisecond = int64_t(key & ((1u << kMsBits) - 1));
    if (cache && cache->valid && cache->second == second)
        return cache->at_second + millisecond;
    const LocalTime t = time_fields(key);
    const int64_t days = days_from_civil(t.year, t.month, t.day);
    const int64_t at_second = ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000;
    if (cache)
        *cache = MillisecondsCache{true, second, at_second};
    return at_second + millisecond;
}

namespace {

// Fills from the right, padding with zeros; digits of a value too wide for the field are dropped.
char *put_digits(char *p, uint32_t value, unsigned digits)
{
    for (unsigned i = digits; i-- > 0;) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    return p + digits;
}

} // namespace

size_t format_time_iso(uint64_t key, char *text, IsoTimeCache *cache)
{
    const uint64_t second = key >> kMsBits;
    const uint32_t millisecond = uint32_t(key & ((1u << kMsBits) - 1));
    char *p;
    if (cache && cache->valid && cache->second == second) {
        // This writes all TIME_TEXT_SIZE bytes, more than the finished text needs, hence the
        // required buffer size.
        memcpy(text, cache->text, sizeof cache->text); /* whole: a copy of known size is quick */
        p = text + cache->size;
    } else {
        const LocalTime t = time_fields(key);
        p = put_digits(text, t.year, t.year > 9999 ? 5 : 4);
        *p++ = '-';
        p = put_digits(p, t.month, 2);
        *p++ = '-';
        p = put_digits(p, t.day, 2);
        *p++ = 'T';
        p = put_digits(p, t.hour, 2);
        *p++ = ':';
        p = put_digits(p, t.minute, 2);
        *p++ = ':';
        p = put_digits(p, t.second, 2);
        *p++ = '.';
        if (cache) {
            cache->valid = true;
            cache->second = second;
            // The saved text includes the dot: 20 bytes for a four-digit year, after which only
            // three digits remain to be written.
            cache->size = size_t(p - text);
            memcpy(cache->text, text, cache->size);
        }
    }
    p = put_digits(p, millisecond, 3);
    return size_t(p - text);
}

void widen_span(TimeSpan &span, uint64_t time)
{
    // Until seen is set, first and last hold no time and must not be compared.
    if (!span.seen) {
        span.seen = true;
        span.first = span.last = time;
        return;
    }
    span.first = std::min(span.first, time);
    span.last = std::max(span.last, time);
}
