/*
 * localtime.cpp - the time stamp of a trace line: the fields GetLocalTime
 * gives, from one reading of the system clock, with GetLocalTime itself
 * asked once per second.
 *
 * GetLocalTime is the clock, the offset from UTC and the split into date
 * and time of day; of these only the clock moves within a second.  The
 * first line of a new second (on any thread) asks GetLocalTime, between
 * two readings of the clock in that same second, and writes the stamp's
 * text up to its milliseconds; the text is kept for that second, and the
 * lines after it read the clock, copy the text and add the milliseconds.
 *
 * The clock is read through the precise entry where that gives the same
 * clock, as it does where the clock is fine-grained, and is cheaper there.
 */
#include <string.h>

#include <atomic>

#include "textfmt.h"
#include "trace.h"

namespace {

constexpr uint64_t kIntervalsPerSecond = 10000000; /* the clock counts 100 ns */
constexpr uint64_t kIntervalsPerMillisecond = 10000;

/* The text of a stamp up to its milliseconds, "TIME:12/31/30827-23:59:59:"
   at the longest, kept in whole words. */
constexpr size_t kSecondTextWords = 4;
constexpr size_t kSecondTextSize = kSecondTextWords * sizeof(uint64_t);
static_assert(sizeof "TIME:12/31/30827-23:59:59:" - 1 <= kSecondTextSize, "the longest text fits");

/* Which clock a line reads, chosen at the first stamp after load. */
enum ClockChoice : int { CLOCK_UNCHOSEN, CLOCK_PLAIN, CLOCK_PRECISE };

/* What every stamped line reads, in one cache line: the clock chosen, and
   the kept text (of length 0 for none) with the clock's second it is of,
   published whole under a sequence count, odd while a thread writes them,
   so that any thread may copy them without a lock and see that they did
   not change meanwhile.  Every field is an atomic word: a copy that races
   with a write is thrown away, never undefined. */
struct alignas(64) StampState {
    std::atomic<int> clock_choice;
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> length;
    std::atomic<uint64_t> second;
    std::atomic<uint64_t> words[kSecondTextWords];
};
StampState shared_stamp;
/* Readings of the precise clock that must each fall between two of the
   plain one for the two to be taken as one clock. */
constexpr int kClockProbes = 8;

uint64_t clock_value(const FILETIME &clock)
{
    return (uint64_t)clock.dwHighDateTime << 32 | clock.dwLowDateTime;
}

uint64_t plain_clock_now(void)
{
    FILETIME now;
    kiv_os.GetSystemTimeAsFileTime(&now);
    return clock_value(now);
}

uint64_t precise_clock_now(void)
{
    FILETIME now;
    kiv_os.GetSystemTimePreciseAsFileTime(&now);
    return clock_value(now);
}

/* Whether the precise clock reads the time of the clock GetLocalTime
   reads: where that clock moves by ticks, a reading of the precise clock,
   ahead of it within a tick, seldom falls between two of its readings, and
   never kClockProbes times in a row.  Where the two are one clock, the
   precise entry is the cheaper read (Wine's plain one is a system call). */
KIV_RARE_PATH bool precise_clock_agrees(void)
{
    for (int probe = 0; probe < kClockProbes; probe++) {
        const uint64_t before = plain_clock_now();
        const uint64_t precise = precise_clock_now();
        const uint64_t after = plain_clock_now();
        if (precise < before || precise > after)
            return false;
    }
    return true;
}

/* The clock GetLocalTime reads, through the cheaper entry that gives it. */
KIV_LINE_PATH uint64_t clock_now(void)
{
    int choice = shared_stamp.clock_choice.load(std::memory_order_relaxed);
    if (choice == CLOCK_UNCHOSEN) {
        choice = precise_clock_agrees() ? CLOCK_PRECISE : CLOCK_PLAIN;
        shared_stamp.clock_choice.store(choice, std::memory_order_relaxed);
    }
    return choice == CLOCK_PRECISE ? precise_clock_now() : plain_clock_now();
}

/* Copies the kept text into out (kSecondTextSize bytes of room) when it
   is of the clock's second; its length, or 0.  The fields are read with
   acquire, so that the count is read again after them: a field that a
   write in progress stored brings that write's odd count with it. */
size_t copy_second_text(uint64_t second, char *out)
{
    const uint32_t before = shared_stamp.sequence.load(std::memory_order_acquire);
    if (before & 1)
        return 0;
    const uint64_t kept = shared_stamp.second.load(std::memory_order_acquire);
    const uint32_t length = shared_stamp.length.load(std::memory_order_acquire);
    uint64_t words[kSecondTextWords];
    for (size_t i = 0; i < kSecondTextWords; i++)
        words[i] = shared_stamp.words[i].load(std::memory_order_acquire);
    if (shared_stamp.sequence.load(std::memory_order_relaxed) != before || kept != second)
        return 0;
    memcpy(out, words, sizeof words);
    return length;
}

/* Keeps the text of a second, unless another thread is keeping one.  The
   fields are stored with release, so that none is seen before the odd
   count. */
void keep_second_text(uint64_t second, const char *text, size_t length)
{
    uint32_t sequence = shared_stamp.sequence.load(std::memory_order_relaxed);
    if ((sequence & 1) || !shared_stamp.sequence.compare_exchange_strong(sequence, sequence + 1,
                                                                         std::memory_order_relaxed))
        return;
    uint64_t words[kSecondTextWords] = {};
    memcpy(words, text, length);
    for (size_t i = 0; i < kSecondTextWords; i++)
        shared_stamp.words[i].store(words[i], std::memory_order_release);
    shared_stamp.length.store((uint32_t)length, std::memory_order_release);
    shared_stamp.second.store(second, std::memory_order_release);
    shared_stamp.sequence.store(sequence + 2, std::memory_order_release);
}

/* "TIME:" and the fields of a stamp up to its milliseconds, each followed
   by its separator; the end. */
char *put_second_text(char *out, const SYSTEMTIME &t)
{
    const WORD fields[] = {t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond};
    const char separators[] = "//-:::";
    memcpy(out, "TIME:", 5);
    out += 5;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
        out = kiv_put_decimal(out, fields[i]);
        *out++ = separators[i];
    }
    return out;
}

/* GetLocalTime's fields into *now, read between two readings of the clock
   in the second of *clock, with *clock moved on when the second turns
   between them.  False, with GetLocalTime's own reading in *now, when no
   two readings meet in one second, or when its milliseconds are not the
   clock's between them: a clock that is not the one it reads. */
bool learn_second(uint64_t *clock, SYSTEMTIME *now)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        kiv_os.GetLocalTime(now);
        const uint64_t after = clock_now();
        if (after / kIntervalsPerSecond == *clock / kIntervalsPerSecond)
            return now->wMilliseconds >= *clock / kIntervalsPerMillisecond % 1000 &&
                   now->wMilliseconds <= after / kIntervalsPerMillisecond % 1000;
        *clock = after;
    }
    return false;
}

/* The first line of its second has the fields GetLocalTime gave: their
   text up to the milliseconds into out, kept for the lines after it.  Its
   length; the milliseconds into *milliseconds. */
KIV_RARE_PATH size_t put_new_second(uint64_t clock, char *out, WORD *milliseconds)
{
    SYSTEMTIME now;
    const bool learnt = learn_second(&clock, &now);
    const size_t length = (size_t)(put_second_text(out, now) - out);
    if (learnt && length <= kSecondTextSize)
        keep_second_text(clock / kIntervalsPerSecond, out, length);
    *milliseconds = now.wMilliseconds;
    return length;
}

} // namespace

KIV_LINE_PATH char *PutTraceTimeStamp(char *pszOut)
{
    const uint64_t clock = clock_now();
    size_t length = copy_second_text(clock / kIntervalsPerSecond, pszOut);
    WORD milliseconds = (WORD)(clock / kIntervalsPerMillisecond % 1000);
    if (length == 0)
        length = put_new_second(clock, pszOut, &milliseconds);
    char *end = kiv_put_decimal(pszOut + length, milliseconds);
    *end++ = ' ';
    return end;
}

void ForgetTraceLocalTime(void)
{
    /* At load and unload, with no line being written: no count to take. */
    const uint32_t sequence = shared_stamp.sequence.load(std::memory_order_relaxed);
    shared_stamp.length.store(0, std::memory_order_relaxed);
    shared_stamp.sequence.store((sequence + 2) & ~1u, std::memory_order_release);
    shared_stamp.clock_choice.store(CLOCK_UNCHOSEN, std::memory_order_relaxed);
}
