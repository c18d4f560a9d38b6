/*
 * test_stress.cpp - many threads at once, for a bounded time: in shared mode
 * 32 threads trace while the host flips TraceDynamic and TraceCategory; in
 * per-thread mode threads start, trace and end in waves, so that records are
 * made and released thousands of times, in the module alone and under the
 * real loader.  No line that was written is lost or torn, and nothing is
 * left live.  Each test runs for KIV_STRESS_SECONDS (default 3); these are
 * ordinary tests of every preset.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dynlib.h"
#include "module_fixture.h"
#include "registry_fixture.h"
#include "seam_harness.h"
#include "testutil.h"
#include "trace_fixture.h"
#include "../probe/probe.h"

namespace {

const int kThreads = 32;

typedef void(KIVCDECL *KivTraceFn)(uint32_t, uint32_t, const char *, ...);

/* How long each test keeps its threads busy. */
std::chrono::steady_clock::time_point deadline(void)
{
    const char *text = getenv("KIV_STRESS_SECONDS");
    const double seconds = text != nullptr ? atof(text) : 3.0;
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds((long long)(seconds * 1000));
}

bool before(std::chrono::steady_clock::time_point end)
{
    return std::chrono::steady_clock::now() < end;
}

/* The lines of a file; a last piece without its line break is torn. */
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "torn last line: " << text.substr(at, 80);
            break;
        }
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    return lines;
}

std::string thread_prefix(DWORD id)
{
    char text[32];
    snprintf(text, sizeof text, "TID:%4x ", (unsigned)id);
    return text;
}

/* The module attached in a test, under the tracking layer. */
class Stress : public AttachedModuleTest {
protected:
    std::string log = dir.file("TraceLog");

    void SetUp() override { ASSERT_EQ(dir.path.find('.'), std::string::npos) << dir.path; }
    void attach(const char *option)
    {
        ASSERT_TRUE(attach_tracked({log.c_str(), "1", "-1", option}));
    }
};

/* ---- Shared mode while the host flips the switches ------------------------ */

const struct {
    uint32_t category;
    const char *tag;
} kCategories[] = {
    {KIV_CAT_ENTRY, KIV_TAG_ENTRY}, {KIV_CAT_EXIT, KIV_TAG_EXIT},   {KIV_CAT_DTXN, KIV_TAG_DTXN},
    {KIV_CAT_SQL, KIV_TAG_SQL},     {KIV_CAT_ERROR, KIV_TAG_ERROR}, {KIV_CAT_SET, KIV_TAG_SET},
    {KIV_CAT_GET, KIV_TAG_GET},
};
const int kCategoryCount = sizeof kCategories / sizeof kCategories[0];

/* Masks the host switches between: all, and two halves of the categories. */
const int32_t kMasks[] = {-1, 0x55, 0x2A};

struct Line {
    unsigned month, day, year, hour, minute, second, milli;
    unsigned thread;
    int tracer, number;
};

/* Parses a line of tracer t's form and tells whether it is exactly the
   line that the module writes for what it names. */
bool parse_line(const std::string &text, Line *line)
{
    char prefix[80];
    int used = 0;
    if (sscanf(text.c_str(), "TIME:%u/%u/%u-%u:%u:%u:%u TID:%x %n", &line->month, &line->day,
               &line->year, &line->hour, &line->minute, &line->second, &line->milli, &line->thread,
               &used) != 8 ||
        sscanf(text.c_str() + used + KIV_TAG_LENGTH, "T%d L%d\n", &line->tracer, &line->number) !=
            2)
        return false;
    if (line->tracer < 0 || line->tracer >= kThreads)
        return false;
    snprintf(prefix, sizeof prefix, KIV_PREFIX_TIME, line->month, line->day, line->year, line->hour,
             line->minute, line->second, line->milli, line->thread);
    const std::string expected =
        prefix + std::string(kCategories[line->tracer % kCategoryCount].tag) + "T" +
        std::to_string(line->tracer) + " L" + std::to_string(line->number) + "\n";
    return text == expected;
}

/* The moment of a time stamp as one comparable number. */
unsigned long long moment(const Line &l)
{
    return ((((((unsigned long long)l.year * 13 + l.month) * 32 + l.day) * 24 + l.hour) * 60 +
             l.minute) *
                60 +
            l.second) *
               1000 +
           l.milli;
}

TEST_F(Stress, SharedFileLosesAndTearsNothingWhileTheHostFlipsTheSwitches)
{
    attach("2"); /* shared mode, time stamps */
    const auto end = deadline();
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0}, flips{0};
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; t++)
        tracers.emplace_back([&, t] {
            trace_fake_thread_id(0x100 + t);
            const uint32_t category = kCategories[t % kCategoryCount].category;
            int n = 0;
            for (; !stop && n < INT_MAX; n++)
                KivTrace(category, 1, "T%d L%d\n", t, n);
            calls += n;
        });
    std::thread host([&] {
        for (long i = 0; !stop; i++) {
            set_setting(TraceDynamic, (int32_t)(i % 5 != 0)); /* off one time in five */
            set_setting(TraceCategory, kMasks[i % 3]);
            flips++;
            std::this_thread::yield();
        }
    });
    while (before(end))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto &tracer : tracers)
        tracer.join();
    host.join();

    const std::vector<std::string> lines = lines_of(read_file(log));
    int next[kThreads] = {};
    unsigned long long last = 0;
    for (const std::string &text : lines) {
        Line line;
        ASSERT_TRUE(parse_line(text, &line)) << "torn or garbled: " << text;
        ASSERT_EQ(line.thread, 0x100u + line.tracer) << text;
        ASSERT_GE(line.number, next[line.tracer]) << "twice or out of order: " << text;
        next[line.tracer] = line.number + 1;
        ASSERT_GE(moment(line), last) << "lines reach the file in time-stamp order: " << text;
        last = moment(line);
    }
    /* Each line that passed the second test is two writes: every one of
       them reached the file. */
    EXPECT_EQ(seam_calls("WriteFile") % 2, 0);
    EXPECT_EQ((long)lines.size(), seam_calls("WriteFile") / 2) << "lines lost";
    EXPECT_GT(lines.size(), 0u);
    RecordProperty("calls", std::to_string(calls));
    RecordProperty("lines", std::to_string(lines.size()));
    RecordProperty("flips", std::to_string(flips));

    detach();
    EXPECT_EQ(seam_live(), kNothingLive);
}

/* ---- Per-thread mode: threads in waves ------------------------------------ */

const int kLinesPerThread = 4;

std::string wave_line(int wave, int thread, int line)
{
    return "(SQL)   W" + std::to_string(wave) + " T" + std::to_string(thread) + " L" +
           std::to_string(line) + "\n";
}

TEST_F(Stress, PerThreadRecordsAreMadeAndReleasedInWaves)
{
    attach("1");
    const auto end = deadline();
    int waves = 0;
    for (; waves == 0 || before(end); waves++) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([wave = waves, t] {
                trace_fake_thread_id(0x200 + t);
                for (int n = 0; n < kLinesPerThread; n++)
                    KivTrace(KIV_CAT_SQL, 1, "W%d T%d L%d\n", wave, t, n);
                trace_thread_detach(); /* as the loader does at the thread's end */
            });
        for (auto &thread : threads)
            thread.join();
        ASSERT_EQ(seam_live(), (SeamLive{0, 0, 0, 1, 1, 0}))
            << "wave " << waves << ": only the settings key and the slot stay";
    }
    EXPECT_EQ(seam_calls("VirtualAlloc"), (long)waves * kThreads) << "one record per thread";
    RecordProperty("records", waves * kThreads);

    /* A later thread with an ended thread's id appends to its file. */
    for (int t = 0; t < kThreads; t++) {
        char name[16];
        snprintf(name, sizeof name, "%x.trc", 0x200 + t);
        std::string expected;
        for (int w = 0; w < waves; w++)
            for (int n = 0; n < kLinesPerThread; n++)
                expected += thread_prefix(0x200 + t) + wave_line(w, t, n);
        EXPECT_TRUE(read_file(log + name) == expected) << "thread " << t;
    }
    detach();
    EXPECT_EQ(seam_live(), kNothingLive);
}

/* ---- The same waves under the real loader ---------------------------------- */

ProbeReport gReport;

class LoaderStress : public ::testing::Test {
protected:
    TempDir dir;
    void *library = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(dir.path.find('.'), std::string::npos) << dir.path;
        registry_begin();
        env_set(KIV_ENV_KEY, registry_root().c_str());
        gReport = ProbeReport{};
        env_set(KIV_PROBE_REPORT, probe_report_address(&gReport).c_str());
    }
    /* Per-thread mode, every line on, into traceFile. */
    void settings(const std::string &traceFile)
    {
        const std::string key = registry_root() + KIV_KEY_SUFFIX;
        set_text(key, KIV_VALUE_TRACE_FILE_NAME, host_path(traceFile));
        set_text(key, KIV_VALUE_TRACE_LEVEL, "1");
        set_text(key, KIV_VALUE_TRACE_CATEGORY, "-1");
        set_text(key, KIV_VALUE_TRACE_OPTION, "1");
    }
    void TearDown() override
    {
        if (library != nullptr)
            dynlib_close(library);
        env_unset(KIV_PROBE_REPORT);
        env_unset(KIV_ENV_KEY);
        registry_end();
    }
    static void set_text(const std::string &key, const char *name, const std::string &text)
    {
        registry_set_raw(key, name, REG_SZ, text.c_str(), (DWORD)text.size() + 1);
    }
};

TEST_F(LoaderStress, PerThreadRecordsGoWithTheirThreadsInWaves)
{
    settings(dir.file("TraceLog"));
    library = dynlib_open(host_path(KIV_PROBE_PATH));
    ASSERT_NE(library, nullptr) << dynlib_error();
    KivTraceFn kivTrace = dynlib_function<KivTraceFn>(library, "KivTrace");
    auto refresh = dynlib_function<void (*)(void)>(library, "kiv_probe_refresh");
    ASSERT_TRUE(kivTrace != nullptr && refresh != nullptr);

    const auto end = deadline();
    int waves = 0;
    for (; waves == 0 || before(end); waves++) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([kivTrace, wave = waves, t] {
                for (int n = 0; n < kLinesPerThread; n++)
                    kivTrace(KIV_CAT_SQL, 1, "W%d T%d L%d\n", wave, t, n);
            });
        for (auto &thread : threads)
            thread.join();
        refresh();
        ASSERT_TRUE(gReport.live == (SeamLive{0, 0, 0, 1, 1, 0}))
            << "wave " << waves << ": " << ::testing::PrintToString(gReport.live);
    }
    dynlib_close(library);
    library = nullptr;
    EXPECT_TRUE(gReport.live == kNothingLive) << ::testing::PrintToString(gReport.live);
#if defined(_WIN32)
    EXPECT_GE(gReport.notifications[DLL_THREAD_DETACH], waves * kThreads);
#else
    /* Natively only threads that hold a record see their detach. */
    EXPECT_EQ(gReport.notifications[DLL_THREAD_DETACH], waves * kThreads);
#endif
    RecordProperty("records", waves * kThreads);

    /* Every line once, whole, in the file of the thread that wrote it; the
       ids of ended threads come back, and their files take more lines. */
    std::map<std::string, int> seen;
    long total = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        unsigned id = 0;
        ASSERT_EQ(sscanf(name.c_str(), "TraceLog%x.trc", &id), 1) << name;
        const std::string prefix = thread_prefix(id);
        for (const std::string &line : lines_of(read_file(entry.path().string()))) {
            int wave = -1, thread = -1, n = -1;
            ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << name << ": " << line;
            const std::string rest = line.substr(prefix.size());
            ASSERT_EQ(sscanf(rest.c_str(), "(SQL)   W%d T%d L%d\n", &wave, &thread, &n), 3) << line;
            ASSERT_EQ(rest, wave_line(wave, thread, n)) << "torn: " << line;
            const std::string key = std::to_string(wave) + "/" + std::to_string(thread);
            ASSERT_EQ(seen[key]++, n) << "lost or out of order: " << line;
            total++;
        }
    }
    EXPECT_EQ(total, (long)waves * kThreads * kLinesPerThread);
}

/* Threads that end just as the library is unloaded: the thread detach of
   each either runs before the process detach or not at all, and no thread
   is left running the library's code once it is gone.  Their records hold
   no file (its folder is missing), so that those left behind by the unload
   cost no handle. */
TEST_F(LoaderStress, ThreadsEndingWhileTheLibraryIsUnloaded)
{
    settings(join_path(dir.file("missing"), "TraceLog"));
    const auto end = deadline();
    int rounds = 0;
    for (; rounds == 0 || before(end); rounds++) {
        gReport = ProbeReport{};
        library = dynlib_open(host_path(KIV_PROBE_PATH));
        ASSERT_NE(library, nullptr) << dynlib_error();
        KivTraceFn kivTrace = dynlib_function<KivTraceFn>(library, "KivTrace");
        std::atomic<int> traced{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&] {
                kivTrace(KIV_CAT_SQL, 1, "dropped\n");
                traced++;
                while (!go)
                    std::this_thread::yield();
            });
        while (traced < kThreads)
            std::this_thread::yield();
        go = true; /* they end as the library goes */
        dynlib_close(library);
        library = nullptr;
        for (auto &thread : threads)
            thread.join();
        ASSERT_EQ(gReport.notifications[DLL_PROCESS_DETACH], 1) << "round " << rounds;
        /* Released by its thread's detach, or left with its thread. */
        ASSERT_TRUE(gReport.live ==
                    (SeamLive{0, 0, kThreads - gReport.notifications[DLL_THREAD_DETACH], 0, 0, 0}))
            << "round " << rounds << ": " << ::testing::PrintToString(gReport.live) << ", "
            << gReport.notifications[DLL_THREAD_DETACH] << " thread detaches";
    }
    RecordProperty("rounds", rounds);
}

} // namespace
