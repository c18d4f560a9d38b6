/*
 * test_timestamp.cpp - the time stamps of trace lines against GetLocalTime,
 * through a system clock that the test steps over every boundary of the
 * calendar and of summer time.
 *
 * GetLocalTime is served as the platform gives it for the stepped clock:
 * the clock's UTC time in Central European Time, an hour ahead of UTC and
 * two in summer (from the last Sunday of March, 01:00 UTC, to the last
 * Sunday of October, 01:00 UTC), converted by the platform's own zone
 * rules (SystemTimeToTzSpecificLocalTime on Windows, localtime_r natively).
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"
#include "trace_fixture.h"

namespace {

constexpr uint64_t kPerMillisecond = 10000; /* the clock counts 100 ns */
constexpr uint64_t kPerSecond = 1000 * kPerMillisecond;

uint64_t ticks_of(const FILETIME &clock)
{
    return (uint64_t)clock.dwHighDateTime << 32 | clock.dwLowDateTime;
}

FILETIME clock_of(uint64_t ticks)
{
    FILETIME clock;
    clock.dwLowDateTime = (DWORD)ticks;
    clock.dwHighDateTime = (DWORD)(ticks >> 32);
    return clock;
}

uint64_t ticks_at(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    return ticks_of(clock_at(SYSTEMTIME{year, month, 0, day, hour, minute, second, 0}));
}

/* The platform's split of a clock reading into UTC fields. */
SYSTEMTIME utc_fields(uint64_t ticks)
{
    SYSTEMTIME utc = {};
#ifdef _WIN32
    const FILETIME clock = clock_of(ticks);
    FileTimeToSystemTime(&clock, &utc);
#else
    const time_t seconds = (time_t)(ticks / kPerSecond) - 11644473600;
    struct tm fields = {};
    gmtime_r(&seconds, &fields);
    utc = SYSTEMTIME{(WORD)(fields.tm_year + 1900), (WORD)(fields.tm_mon + 1),
                     (WORD)fields.tm_wday,          (WORD)fields.tm_mday,
                     (WORD)fields.tm_hour,          (WORD)fields.tm_min,
                     (WORD)fields.tm_sec,           0};
#endif
    utc.wMilliseconds = (WORD)(ticks / kPerMillisecond % 1000);
    return utc;
}

/* What GetLocalTime gives when the clock reads ticks, in the test's zone. */
SYSTEMTIME local_fields(uint64_t ticks)
{
#ifdef _WIN32
    TIME_ZONE_INFORMATION zone = {};
    zone.Bias = -60;
    zone.StandardDate = SYSTEMTIME{0, 10, 0, 5, 3, 0, 0, 0}; /* last Sunday of October, 03:00 */
    zone.DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};  /* last Sunday of March, 02:00 */
    zone.DaylightBias = -60;
    const SYSTEMTIME utc = utc_fields(ticks);
    SYSTEMTIME local = {};
    SystemTimeToTzSpecificLocalTime(&zone, &utc, &local);
    return local;
#else
    const time_t seconds = (time_t)(ticks / kPerSecond) - 11644473600;
    struct tm fields = {};
    localtime_r(&seconds, &fields);
    return SYSTEMTIME{(WORD)(fields.tm_year + 1900), (WORD)(fields.tm_mon + 1),
                      (WORD)fields.tm_wday,          (WORD)fields.tm_mday,
                      (WORD)fields.tm_hour,          (WORD)fields.tm_min,
                      (WORD)fields.tm_sec,           (WORD)(ticks / kPerMillisecond % 1000)};
#endif
}

/* The stepped clock, the calls of GetLocalTime made, and those of each
   clock entry. */
uint64_t gClock;
int gLocalTimeCalls;
int gPlainClockCalls;
int gPreciseClockCalls;

void WINAPI stepped_clock(LPFILETIME time)
{
    gPlainClockCalls++;
    *time = clock_of(gClock);
}

/* The precise clock where the plain one is precise: the same clock. */
void WINAPI stepped_precise_clock(LPFILETIME time)
{
    gPreciseClockCalls++;
    *time = clock_of(gClock);
}

/* The precise clock where the plain one moves by ticks: ahead of it. */
void WINAPI precise_clock_ahead_of_ticks(LPFILETIME time)
{
    gPreciseClockCalls++;
    *time = clock_of(gClock + 7 * kPerMillisecond);
}

void WINAPI local_time_of_stepped_clock(LPSYSTEMTIME time)
{
    gLocalTimeCalls++;
    *time = local_fields(gClock);
}

std::string stamp_of(const SYSTEMTIME &t)
{
    char text[64];
    snprintf(text, sizeof text, "TIME:%d/%d/%d-%d:%d:%d:%d", t.wMonth, t.wDay, t.wYear, t.wHour,
             t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

/* The local time a moment shows at the offset the zone had a second
   before: what a stamp may show in the second in which the offset changes,
   before the platform gives the new one. */
SYSTEMTIME at_offset_before(uint64_t ticks)
{
    const uint64_t before = ticks - kPerSecond;
    const SYSTEMTIME local = local_fields(before);
    const int64_t offset = (int64_t)ticks_at(local.wYear, local.wMonth, local.wDay, local.wHour,
                                             local.wMinute, local.wSecond) -
                           (int64_t)(before / kPerSecond * kPerSecond);
    return utc_fields(ticks + (uint64_t)offset);
}

/* A clock that moves 50 ms at each reading, for threads that race over
   many seconds. */
constexpr uint64_t kRacingStep = 50 * kPerMillisecond;
std::atomic<uint64_t> gRacingClock;

void WINAPI racing_clock(LPFILETIME time)
{
    *time = clock_of(gRacingClock.fetch_add(kRacingStep) + kRacingStep);
}

void WINAPI local_time_of_racing_clock(LPSYSTEMTIME time)
{
    *time = local_fields(gRacingClock.fetch_add(kRacingStep) + kRacingStep);
}

class TimeStamps : public ::testing::Test {
protected:
    TempDir dir;
    std::string log = dir.file("TraceLog");
    std::string savedZone;
    bool hadZone = false;

    void SetUp() override
    {
#ifndef _WIN32
        const char *zone = getenv("TZ");
        hadZone = zone != nullptr;
        savedZone = zone ? zone : "";
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
#endif
    }
    void TearDown() override
    {
        trace_detach();
#ifndef _WIN32
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }
};

} // namespace

/* Lines stamped around every boundary, with the precise clock entry served
   by precise_clock, and each line's stamp checked against GetLocalTime. */
static void check_every_boundary(const std::string &log, void(WINAPI *precise_clock)(LPFILETIME))
{
    const struct {
        const char *boundary;
        uint64_t at; /* the UTC moment the local time crosses it */
        bool offsetChanges;
    } boundaries[] = {
        {"a second", ticks_at(2024, 3, 5, 13, 7, 10), false},
        {"a minute", ticks_at(2024, 3, 5, 13, 8, 0), false},
        {"an hour", ticks_at(2024, 3, 5, 14, 0, 0), false},
        {"midnight", ticks_at(2024, 3, 5, 23, 0, 0), false},
        {"a leap day", ticks_at(2024, 2, 28, 23, 0, 0), false},
        {"the end of February in a leap year", ticks_at(2024, 2, 29, 23, 0, 0), false},
        {"the end of a 30-day month", ticks_at(2024, 4, 30, 22, 0, 0), false},
        {"the end of a year", ticks_at(2024, 12, 31, 23, 0, 0), false},
        {"the end of February in 2000", ticks_at(2000, 2, 29, 23, 0, 0), false},
        {"the end of February in 2100", ticks_at(2100, 2, 28, 23, 0, 0), false},
        {"summer time begins", ticks_at(2024, 3, 31, 1, 0, 0), true},
        {"summer time ends", ticks_at(2024, 10, 27, 1, 0, 0), true},
    };
    /* Around each boundary, then back: a clock set back is read as it is. */
    const int64_t steps[] = {-1500, -1001, -1000, -999, -250, -1,   0,
                             1,     250,   999,   1000, 1500, -1500};

    ASSERT_TRUE(trace_attach({log.c_str(), "1", "255", "2"}));
    trace_fake_thread_id(0x1a2c);
    kiv_os.GetSystemTimeAsFileTime = stepped_clock;
    kiv_os.GetSystemTimePreciseAsFileTime = precise_clock;
    kiv_os.GetLocalTime = local_time_of_stepped_clock;
    gLocalTimeCalls = gPlainClockCalls = gPreciseClockCalls = 0;

    struct Expected {
        std::string what;
        uint64_t clock;
        bool offsetMayLag;
    };
    std::vector<Expected> expected;
    int secondsEntered = 0;
    uint64_t lastSecond = 0;
    for (const auto &b : boundaries) {
        for (int64_t step : steps) {
            gClock = b.at + (uint64_t)(step * (int64_t)kPerMillisecond);
            secondsEntered += gClock / kPerSecond != lastSecond;
            lastSecond = gClock / kPerSecond;
            KivTrace(KIV_CAT_SQL, 1, "%u\n", (unsigned)expected.size());
            expected.push_back({std::string(b.boundary) + ", " + std::to_string(step) + " ms",
                                gClock,
                                b.offsetChanges && gClock / kPerSecond == b.at / kPerSecond});
        }
    }
    trace_fake_thread_id(0);

    /* GetLocalTime is asked once for each second the clock enters. */
    EXPECT_EQ(gLocalTimeCalls, secondsEntered);
    const std::string text = read_file(log);
    size_t at = 0;
    for (size_t line = 0; line < expected.size(); line++) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "missing line " << line;
        const std::string got = text.substr(at, end + 1 - at);
        at = end + 1;
        const Expected &e = expected[line];
        const std::string tail = " TID:1a2c (SQL)   " + std::to_string(line) + "\n";
        const std::string want = stamp_of(local_fields(e.clock)) + tail;
        /* The platform may publish a new offset a little late: in the
           second in which it changes, the stamp may still show the old. */
        if (e.offsetMayLag && got != want)
            EXPECT_EQ(got, stamp_of(at_offset_before(e.clock)) + tail) << e.what;
        else
            EXPECT_EQ(got, want) << e.what;
    }
}

TEST_F(TimeStamps, AreGetLocalTimesFieldsAcrossEveryBoundary)
{
    /* A precise clock that is the plain one is read in its place. */
    check_every_boundary(log, stepped_precise_clock);
    EXPECT_GT(gPreciseClockCalls, gPlainClockCalls);
}

TEST_F(TimeStamps, ComeFromThePlainClockWhereThePreciseOneRunsAhead)
{
    check_every_boundary(log, precise_clock_ahead_of_ticks);
    EXPECT_GT(gPlainClockCalls, gPreciseClockCalls);
}

TEST_F(TimeStamps, AreWholeWhileThreadsCrossSecondsTogether)
{
    /* Each line's stamp is the local time of a reading of the clock taken
       during its call: never the text of one second with another's. */
    ASSERT_TRUE(trace_attach({log.c_str(), "1", "255", "3"}));
    gRacingClock = ticks_at(2024, 12, 31, 22, 59, 0);
    kiv_os.GetSystemTimeAsFileTime = racing_clock;
    kiv_os.GetSystemTimePreciseAsFileTime = racing_clock;
    kiv_os.GetLocalTime = local_time_of_racing_clock;

    constexpr int kThreads = 4, kLines = 400;
    struct Window {
        uint64_t from, to;
    };
    std::vector<std::vector<Window>> windows(kThreads, std::vector<Window>(kLines));
    std::vector<DWORD> ids(kThreads);
    Meeting start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ids[t] = kiv_os.GetCurrentThreadId();
            start.arrive_and_wait();
            for (int line = 0; line < kLines; line++) {
                windows[t][line].from = gRacingClock.load();
                KivTrace(KIV_CAT_SQL, 1, "%d\n", line);
                windows[t][line].to = gRacingClock.load();
            }
            trace_thread_detach();
        });
    for (auto &thread : threads)
        thread.join();
    trace_detach();

    for (int t = 0; t < kThreads; t++) {
        char id[16];
        snprintf(id, sizeof id, "%x", (unsigned)ids[t]);
        const std::string text = read_file(log + id + ".trc");
        size_t at = 0;
        for (int line = 0; line < kLines; line++) {
            const size_t end = text.find(" TID:", at);
            ASSERT_NE(end, std::string::npos) << "thread " << t << " line " << line;
            const std::string stamp = text.substr(at, end - at);
            at = text.find('\n', end) + 1;
            bool found = false;
            for (uint64_t clock = windows[t][line].from; clock <= windows[t][line].to && !found;
                 clock += kRacingStep)
                found = stamp == stamp_of(local_fields(clock));
            EXPECT_TRUE(found) << stamp << ", thread " << t << " line " << line;
        }
    }
}
