/*
 * clock.cpp (POSIX) - the system clock, as Windows counts it.
 */
#include <time.h>

#include "posix_os.h"

namespace {

/* Seconds from 1 January 1601 to 1 January 1970, and 100 ns intervals in
   a second. */
constexpr uint64_t kEpochDifference = 11644473600u;
constexpr uint64_t kIntervalsPerSecond = 10000000u;

} // namespace

namespace kiv_posix {

void GetSystemTimeAsFileTime(LPFILETIME time)
{
    /* The clock GetLocalTime reads. */
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t intervals = ((uint64_t)now.tv_sec + kEpochDifference) * kIntervalsPerSecond +
                               (uint64_t)now.tv_nsec / 100;
    time->dwLowDateTime = (DWORD)intervals;
    time->dwHighDateTime = (DWORD)(intervals >> 32);
}

} // namespace kiv_posix
