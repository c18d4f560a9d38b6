/*
 * localtime.cpp - the local time of a time stamp: the fields GetLocalTime
 * gives, worked out from the system clock, with the clock's offset from
 * the local time learnt from GetLocalTime once per second.
 *
 * GetLocalTime is the clock, the offset from UTC and the split into date
 * and time of day; of these only the clock moves within a second.  A line
 * reads the clock, and when the second is the one last learnt, adds the
 * offset and splits the time itself.  The first line of a new second (on
 * any thread) asks GetLocalTime, between two readings of the clock in that
 * same second, and keeps the offset for the lines after it.
 */
#include <atomic>

#include "trace.h"

namespace {

constexpr uint64_t kIntervalsPerSecond = 10000000; /* the clock counts 100 ns */
constexpr uint64_t kIntervalsPerMillisecond = 10000;
constexpr int64_t kSecondsPerDay = 86400;
/* Days from 1 March of the year 0, where the calendar's 400-year cycles
   start, to 1 January 1601, the clock's day 0 (a Monday). */
constexpr int64_t kDaysFrom0000To1601 = 584694;

/* The second last learnt and its offset, in one word that threads read and
   write whole: the second above kOffsetBits bits, the offset plus kOffsetBias
   below them; 0 before the first.  An offset is at most a day and a few
   hours. */
constexpr int kOffsetBits = 20;
constexpr int64_t kOffsetBias = (int64_t)1 << (kOffsetBits - 1);
std::atomic<uint64_t> gLearnt;

uint64_t clock_now(void)
{
    FILETIME now;
    kiv_os.GetSystemTimeAsFileTime(&now);
    return (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime;
}

/* Days since 1 January 1601 of a date of the Gregorian calendar. */
int64_t day_number(int64_t year, int64_t month, int64_t day)
{
    /* Years counted from March, so that the leap day ends a year. */
    if (month <= 2)
        year--;
    const int64_t era = year / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - kDaysFrom0000To1601;
}

/* The fields of a local time, counted in seconds since 1 January 1601. */
void split_seconds(uint64_t local, SYSTEMTIME *fields)
{
    const uint64_t days = local / kSecondsPerDay;
    const uint32_t secondOfDay = (uint32_t)(local % kSecondsPerDay);
    fields->wHour = (WORD)(secondOfDay / 3600);
    fields->wMinute = (WORD)(secondOfDay / 60 % 60);
    fields->wSecond = (WORD)(secondOfDay % 60);
    fields->wDayOfWeek = (WORD)((days + 1) % 7);

    const uint64_t fromCycles = days + kDaysFrom0000To1601;
    const uint64_t era = fromCycles / 146097;
    const uint64_t dayOfEra = fromCycles - era * 146097;
    const uint64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const uint64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    fields->wYear = (WORD)(era * 400 + yearOfEra + (month <= 2));
    fields->wMonth = (WORD)month;
    fields->wDay = (WORD)(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
}

/* The second and its offset as one word. */
uint64_t learnt_word(uint64_t second, int64_t offset)
{
    return second << kOffsetBits | (uint64_t)(offset + kOffsetBias);
}

/* GetLocalTime's fields into *now, read within the second of *clock, and
   the word of that second and its offset, which is kept.  *clock moves on
   when the second turns between the readings.  0 with GetLocalTime's own
   reading in *now when no two readings meet in one second, or the offset
   cannot be kept. */
uint64_t learn_offset(uint64_t *clock, SYSTEMTIME *now)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        kiv_os.GetLocalTime(now);
        const uint64_t after = clock_now();
        const uint64_t second = *clock / kIntervalsPerSecond;
        if (after / kIntervalsPerSecond != second) {
            *clock = after;
            continue;
        }
        const int64_t local = day_number(now->wYear, now->wMonth, now->wDay) * kSecondsPerDay +
                              now->wHour * 3600 + now->wMinute * 60 + now->wSecond;
        const int64_t offset = local - (int64_t)second;
        if (local < 0 || offset <= -kOffsetBias || offset >= kOffsetBias)
            return 0;
        const uint64_t word = learnt_word(second, offset);
        gLearnt.store(word, std::memory_order_relaxed);
        return word;
    }
    return 0;
}

} // namespace

void GetTraceLocalTime(SYSTEMTIME *pNow)
{
    uint64_t clock = clock_now();
    uint64_t learnt = gLearnt.load(std::memory_order_relaxed);
    if (learnt == 0 || learnt >> kOffsetBits != clock / kIntervalsPerSecond) {
        learnt = learn_offset(&clock, pNow);
        if (learnt == 0)
            return;
    }
    const int64_t offset = (int64_t)(learnt & ((1u << kOffsetBits) - 1)) - kOffsetBias;
    split_seconds(clock / kIntervalsPerSecond + offset, pNow);
    pNow->wMilliseconds = (WORD)(clock / kIntervalsPerMillisecond % 1000);
}

void ForgetTraceLocalTime(void)
{
    gLearnt.store(0, std::memory_order_relaxed);
}
