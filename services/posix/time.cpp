/*
 * time.cpp (POSIX) - the system clock, as Windows counts it, and the local
 * time, to the millisecond.
 */
#include <time.h>

#include "posix_os.h"

namespace {

/* Seconds from 1 January 1601 to 1 January 1970, and 100 ns intervals in
   a second. */
constexpr uint64_t kEpochDifference = 11644473600u;
constexpr uint64_t kIntervalsPerSecond = 10000000u;

/* The calling thread's last local time, to the second. */
struct LocalSecond {
    bool known;
    time_t second;
    SYSTEMTIME fields;
};
thread_local LocalSecond local_second;

} // namespace

namespace kiv_posix {

KIV_LINE_PATH void GetSystemTimeAsFileTime(LPFILETIME time)
{
    /* The clock GetLocalTime reads. */
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t intervals = ((uint64_t)now.tv_sec + kEpochDifference) * kIntervalsPerSecond +
                               (uint64_t)now.tv_nsec / 100;
    time->dwLowDateTime = (DWORD)intervals;
    time->dwHighDateTime = (DWORD)(intervals >> 32);
}

KIV_LINE_PATH void GetSystemTimePreciseAsFileTime(LPFILETIME time)
{
    /* The clock above is already precise: the same clock. */
    GetSystemTimeAsFileTime(time);
}

void GetLocalTime(LPSYSTEMTIME time)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    /* The local time of a second is worked out once per thread: within the
       second only the milliseconds move. */
    LocalSecond &cached = local_second;
    if (!cached.known || cached.second != now.tv_sec) {
        struct tm local = {};
        localtime_r(&now.tv_sec, &local);
        cached.fields.wYear = (WORD)(local.tm_year + 1900);
        cached.fields.wMonth = (WORD)(local.tm_mon + 1);
        cached.fields.wDayOfWeek = (WORD)local.tm_wday;
        cached.fields.wDay = (WORD)local.tm_mday;
        cached.fields.wHour = (WORD)local.tm_hour;
        cached.fields.wMinute = (WORD)local.tm_min;
        cached.fields.wSecond = (WORD)local.tm_sec;
        cached.second = now.tv_sec;
        cached.known = true;
    }
    *time = cached.fields;
    time->wMilliseconds = (WORD)(now.tv_nsec / 1000000);
}

} // namespace kiv_posix
