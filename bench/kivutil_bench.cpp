/*
 * kivutil_bench.cpp - what a trace call costs, beside its floor.
 *
 * The library is loaded as a host loads it and called through its export:
 * six copies of the one built file, each attached with its own settings
 * (shared, shared with time stamps, per-thread, per-thread with time
 * stamps, and both modes capped at 1 MB), since the mode and the cap are
 * fixed at load.  Each case runs beside its
 * floor: a switched-off call beside an empty exported variadic function of
 * a library built the same way, a line beside the same two raw writes
 * (under the same kind of lock in shared mode).  Each run reads back the
 * last line it wrote and fails the program unless it is the library's exact
 * line.
 *
 * --kiv_disabled_calls=N makes N switched-off calls of KivTrace and then N
 * calls of the floor, and nothing else: the run counted under callgrind.
 * --kiv_alternate=N runs the alternating measurement instead (alternate.h):
 * N batches of each line at one thread beside its floor.
 */
#include <kivutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>

#include "alternate.h"
#include "bench.h"
#include "bench_host.h"
#include "dynlib.h"
#include "registry_fixture.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace {

typedef void(KIVCDECL *TraceFn)(uint32_t, uint32_t, const char *, ...);

/* TraceLevel is 1: a call at this level ends at its first test. */
const uint32_t kLevelOff = 0x100;

/* One attached copy of the library. */
struct Instance {
    const char *name;
    const char *option; /* TraceOption, as the registry holds it */
    const char *path;
    bool capped; /* with a cap of 1 MB, so that it cycles often */
    void *library;
    TraceFn trace;
    std::string log; /* its TraceFileName */
};

Instance gShared = {"shared", "0", KIV_BENCH_SHARED, false, nullptr, nullptr, ""};
Instance gSharedTime = {"timestamp", "2", KIV_BENCH_TIMESTAMP, false, nullptr, nullptr, ""};
Instance gPerThread = {"perthread", "1", KIV_BENCH_PERTHREAD, false, nullptr, nullptr, ""};
Instance gPerThreadTime = {
    "perthread_timestamp", "3", KIV_BENCH_PERTHREAD_TIMESTAMP, false, nullptr, nullptr, ""};
Instance gSharedCapped = {"capped", "0", KIV_BENCH_CAPPED, true, nullptr, nullptr, ""};
Instance gPerThreadCapped = {
    "perthread_capped", "1", KIV_BENCH_PERTHREAD_CAPPED, true, nullptr, nullptr, ""};
Instance *const kInstances[] = {&gShared,        &gSharedTime,   &gPerThread,
                                &gPerThreadTime, &gSharedCapped, &gPerThreadCapped};
/* The cap of the capped copies: a limit of 1 MB alone, so that one file
   is kept, as when only the limit is given. */
const char *const kCapLimit = "1";

void *gFloorLibrary;
TraceFn gFloor;

/* The shared floor's file and lock; the per-thread floor's file name. */
RawFile *gFloorFile;
RawLock *gFloorLock;
std::string gFloorLog;
std::string gPerThreadFloorLog;
/* The shared floor with time stamps: its own file, under the same lock. */
RawFile *gFloorTimeFile;
std::string gFloorTimeLog;

std::unique_ptr<TempDir> gDir;
std::atomic<bool> gFailed;

/* ---- the lines ---- */

/* "TID:%4x " and the tag of the message's category. */
std::string tid_prefix(uint32_t id)
{
    char prefix[32];
    snprintf(prefix, sizeof prefix, KIV_PREFIX_TID KIV_TAG_SQL, id);
    return prefix;
}

/* The time-stamp prefix of a line now, and the tag: what a careful host
   would take once and write before each of its lines. */
std::string stamp_prefix(uint32_t id)
{
    const RawLocalTime now = raw_local_time();
    char prefix[96];
    snprintf(prefix, sizeof prefix, KIV_PREFIX_TIME KIV_TAG_SQL, now.month, now.day, now.year,
             now.hour, now.minute, now.second, now.millisecond, id);
    return prefix;
}

std::string line_prefix(uint32_t id, bool timestamp)
{
    return timestamp ? stamp_prefix(id) : tid_prefix(id);
}

/* A per-thread trace file's name: the id before the name's last dot. */
std::string per_thread_log(const std::string &log, uint32_t id)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%x", id);
    const size_t dot = log.rfind('.');
    return log.substr(0, dot) + hex + log.substr(dot);
}

/* Whether line is the library's line for the message: the time stamp when
   asked for, then "TID:%4x (SQL)   " with thread id (any id for 0). */
bool is_trace_line(const std::string &line, bool timestamp, uint32_t id)
{
    size_t at = 0;
    if (timestamp) {
        unsigned field[7];
        int end = 0;
        if (sscanf(line.c_str(), "TIME:%u/%u/%u-%u:%u:%u:%u %n", &field[0], &field[1], &field[2],
                   &field[3], &field[4], &field[5], &field[6], &end) != 7 ||
            end == 0)
            return false;
        at = (size_t)end;
    }
    unsigned seen = 0;
    if (sscanf(line.c_str() + at, "TID:%x", &seen) != 1 || (id != 0 && seen != id))
        return false;
    return line.compare(at, std::string::npos, tid_prefix(seen) + KIV_BENCH_MESSAGE) == 0;
}

/* The last line written under a trace file's name: when a cycle has just
   left the live file empty, generation 1's. */
std::string last_written_line(const std::string &path)
{
    const std::string line = bench_last_line(path);
    if (!line.empty())
        return line;
    const size_t dot = path.rfind('.');
    return bench_last_line(path.substr(0, dot) + ".1" + path.substr(dot));
}

void require_line(benchmark::State &state, const std::string &path, bool timestamp, uint32_t id)
{
    const std::string line = last_written_line(path);
    bench_require(state, is_trace_line(line, timestamp, id),
                  path + " ends in \"" + line + "\", not the trace line");
}

/* ---- the benchmarks ---- */

/* One loop for the call and its floor, at the start of a cache line: the
   same instructions placed elsewhere by an unrelated change ran a third
   slower under Wine, which the ratio took for the call's cost. */
__attribute__((noinline, aligned(64))) void call_switched_off(TraceFn trace,
                                                              benchmark::State &state)
{
    for (auto _ : state)
        trace(KIV_CAT_SQL, kLevelOff, KIV_BENCH_FORMAT, KIV_BENCH_VALUE);
}

void BM_Disabled(benchmark::State &state)
{
    call_switched_off(gShared.trace, state);
}

void BM_DisabledFloor(benchmark::State &state)
{
    call_switched_off(gFloor, state);
}

/* One thread's share of a run of lines through an instance. */
void trace_lines(benchmark::State &state, const Instance &instance, bool per_thread, bool timestamp)
{
    const TraceFn trace = instance.trace;
    /* The thread's first line opens its file, before the timed loop. */
    trace(KIV_CAT_SQL, 1, KIV_BENCH_FORMAT, KIV_BENCH_VALUE);
    for (auto _ : state)
        trace(KIV_CAT_SQL, 1, KIV_BENCH_FORMAT, KIV_BENCH_VALUE);
    state.SetItemsProcessed(state.iterations());
    if (per_thread)
        require_line(state, per_thread_log(instance.log, raw_thread_id()), timestamp,
                     raw_thread_id());
    else if (state.thread_index() == 0)
        require_line(state, instance.log, timestamp, 0);
}

void BM_SharedLine(benchmark::State &state)
{
    trace_lines(state, gShared, false, false);
}

void BM_SharedLineTimestamp(benchmark::State &state)
{
    trace_lines(state, gSharedTime, false, true);
}

void BM_PerThreadLine(benchmark::State &state)
{
    trace_lines(state, gPerThread, true, false);
}

void BM_PerThreadLineTimestamp(benchmark::State &state)
{
    trace_lines(state, gPerThreadTime, true, true);
}

void BM_SharedLineCapped(benchmark::State &state)
{
    trace_lines(state, gSharedCapped, false, false);
}

void BM_PerThreadLineCapped(benchmark::State &state)
{
    trace_lines(state, gPerThreadCapped, true, false);
}

/* The floor's line: the two raw writes, under the lock when there is one;
   a time-stamp floor's also one reading of the clock, which no stamped
   line can leave out. */
inline void floor_line(RawFile *file, RawLock *lock, const std::string &prefix, bool clock)
{
    if (lock != nullptr)
        raw_lock_enter(lock);
    if (clock)
        raw_clock_read();
    raw_write(file, prefix.data(), prefix.size());
    raw_write(file, KIV_BENCH_MESSAGE, sizeof KIV_BENCH_MESSAGE - 1);
    if (lock != nullptr)
        raw_lock_leave(lock);
}

void shared_floor(benchmark::State &state, RawFile *file, const std::string &path, bool timestamp)
{
    const std::string prefix = line_prefix(raw_thread_id(), timestamp);
    for (auto _ : state)
        floor_line(file, gFloorLock, prefix, timestamp);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        require_line(state, path, timestamp, 0);
}

void BM_SharedFloor(benchmark::State &state)
{
    shared_floor(state, gFloorFile, gFloorLog, false);
}

void BM_SharedFloorTimestamp(benchmark::State &state)
{
    shared_floor(state, gFloorTimeFile, gFloorTimeLog, true);
}

void per_thread_floor(benchmark::State &state, const std::string &log, bool timestamp)
{
    const uint32_t id = raw_thread_id();
    const std::string path = per_thread_log(log, id);
    RawFile *file = raw_open(path);
    bench_require(state, file != nullptr, "cannot open " + path);
    const std::string prefix = line_prefix(id, timestamp);
    for (auto _ : state)
        floor_line(file, nullptr, prefix, timestamp);
    state.SetItemsProcessed(state.iterations());
    if (file != nullptr) {
        raw_close(file);
        require_line(state, path, timestamp, id);
    }
}

void BM_PerThreadFloor(benchmark::State &state)
{
    per_thread_floor(state, gPerThreadFloorLog, false);
}

void BM_PerThreadFloorTimestamp(benchmark::State &state)
{
    per_thread_floor(state, gPerThreadFloorLog + ".stamped", true);
}

/* A case of lines at a thread count, in real time. */
void register_lines(const char *name, void (*function)(benchmark::State &), int threads)
{
    benchmark::RegisterBenchmark(name, function)->Threads(threads)->UseRealTime();
}

/* Each line case beside its floor, thread count by thread count. */
void register_benchmarks(void)
{
    benchmark::RegisterBenchmark("BM_Disabled", BM_Disabled)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DisabledFloor", BM_DisabledFloor)->UseRealTime();
    for (int threads : {1, 2, 4, 8}) {
        register_lines("BM_SharedLine", BM_SharedLine, threads);
        register_lines("BM_SharedFloor", BM_SharedFloor, threads);
        if (threads == 1) {
            /* Capped, it has the same floor: the cycles are its own cost. */
            register_lines("BM_SharedLineCapped", BM_SharedLineCapped, 1);
            register_lines("BM_SharedLineTimestamp", BM_SharedLineTimestamp, 1);
            register_lines("BM_SharedFloorTimestamp", BM_SharedFloorTimestamp, 1);
        }
    }
    for (int threads : {1, 2, 4, 8}) {
        register_lines("BM_PerThreadLine", BM_PerThreadLine, threads);
        register_lines("BM_PerThreadFloor", BM_PerThreadFloor, threads);
        if (threads == 1) {
            register_lines("BM_PerThreadLineCapped", BM_PerThreadLineCapped, 1);
            register_lines("BM_PerThreadLineTimestamp", BM_PerThreadLineTimestamp, 1);
            register_lines("BM_PerThreadFloorTimestamp", BM_PerThreadFloorTimestamp, 1);
        }
    }
}

/* ---- the alternating measurement, at one thread ---- */

/* The floors' own files and prefixes, opened by the set-up below. */
struct AlternateFloor {
    RawFile *file;
    RawLock *lock;
    bool clock; /* reads the clock once a line */
    std::string prefix;
    std::string path;
};
AlternateFloor gAltShared, gAltSharedTime, gAltPerThread, gAltPerThreadTime, gAltControl, gAltClock,
    gAltStamp;

/* Lines per batch: short batches, a millisecond or two each, so that the
   machine's slower changes fall alike on a batch and its neighbour. */
constexpr long kAlternateLines = 500;

template <Instance *I> void library_line(void)
{
    I->trace(KIV_CAT_SQL, 1, KIV_BENCH_FORMAT, KIV_BENCH_VALUE);
}

template <AlternateFloor *F> void floor_of(void)
{
    floor_line(F->file, F->lock, F->prefix, F->clock);
}

bool open_alternate_floor(AlternateFloor &floor, const char *name, bool locked, bool timestamp,
                          bool clock)
{
    floor.path = gDir->file(std::string("alternate-") + name + ".log");
    floor.file = raw_open(floor.path);
    floor.lock = locked ? gFloorLock : nullptr;
    floor.clock = clock;
    floor.prefix = line_prefix(raw_thread_id(), timestamp);
    return floor.file != nullptr;
}

/* Runs the pairs, then checks the last line of every file they wrote. */
bool alternate(int batches)
{
    if (!open_alternate_floor(gAltShared, "shared", true, false, false) ||
        !open_alternate_floor(gAltSharedTime, "timestamp", true, true, true) ||
        !open_alternate_floor(gAltPerThread, "perthread", false, false, false) ||
        !open_alternate_floor(gAltPerThreadTime, "perthread_timestamp", false, true, true) ||
        !open_alternate_floor(gAltControl, "control", true, false, false) ||
        !open_alternate_floor(gAltClock, "clock", false, true, true) ||
        !open_alternate_floor(gAltStamp, "stamp", false, true, false))
        return false;
    const AlternatePair pairs[] = {
        /* The measurement's own bias: the locked floor against itself. */
        {"control: floor, floor", floor_of<&gAltControl>, floor_of<&gAltShared>},
        /* What a time stamp cannot save, and each stamped floor holds: the
           clock's reading. */
        {"floor + clock read", floor_of<&gAltClock>, floor_of<&gAltStamp>},
        {"shared", library_line<&gShared>, floor_of<&gAltShared>},
        {"shared, time stamps", library_line<&gSharedTime>, floor_of<&gAltSharedTime>},
        {"per-thread", library_line<&gPerThread>, floor_of<&gAltPerThread>},
        {"per-thread, time stamps", library_line<&gPerThreadTime>, floor_of<&gAltPerThreadTime>},
        {"shared, capped", library_line<&gSharedCapped>, floor_of<&gAltShared>},
        {"per-thread, capped", library_line<&gPerThreadCapped>, floor_of<&gAltPerThread>},
    };
    run_alternating(pairs, sizeof pairs / sizeof pairs[0], batches, kAlternateLines);
    const uint32_t id = raw_thread_id();
    const struct {
        std::string path;
        bool timestamp;
    } written[] = {
        {gShared.log, false},
        {gSharedTime.log, true},
        {per_thread_log(gPerThread.log, id), false},
        {per_thread_log(gPerThreadTime.log, id), true},
        {gSharedCapped.log, false},
        {per_thread_log(gPerThreadCapped.log, id), false},
        {gAltShared.path, false},
        {gAltSharedTime.path, true},
        {gAltPerThread.path, false},
        {gAltPerThreadTime.path, true},
        {gAltControl.path, false},
        {gAltClock.path, true},
        {gAltStamp.path, true},
    };
    bool ok = true;
    for (const auto &w : written) {
        const std::string line = last_written_line(w.path);
        if (!is_trace_line(line, w.timestamp, id)) {
            fprintf(stderr, "%s ends in \"%s\", not the trace line\n", w.path.c_str(),
                    line.c_str());
            ok = false;
        }
    }
    for (AlternateFloor *floor : {&gAltShared, &gAltSharedTime, &gAltPerThread, &gAltPerThreadTime,
                                  &gAltControl, &gAltClock, &gAltStamp})
        raw_close(floor->file);
    return ok;
}

/* ---- set-up ---- */

void set_text(const std::string &key, const char *name, const std::string &text)
{
    registry_set_raw(key, name, REG_SZ, text.c_str(), (DWORD)text.size() + 1);
}

/* Attaches a copy of the library with its own settings key, named by
   KIV_KEY while it loads. */
bool attach(Instance &instance)
{
    const std::string key = registry_root() + "\\" + instance.name;
    instance.log = gDir->file(std::string(instance.name) + ".log");
    set_text(key + KIV_KEY_SUFFIX, KIV_VALUE_TRACE_FILE_NAME, host_path(instance.log));
    set_text(key + KIV_KEY_SUFFIX, KIV_VALUE_TRACE_LEVEL, "1");
    set_text(key + KIV_KEY_SUFFIX, KIV_VALUE_TRACE_CATEGORY, "-1");
    set_text(key + KIV_KEY_SUFFIX, KIV_VALUE_TRACE_OPTION, instance.option);
    if (instance.capped) {
        set_text(key + KIV_KEY_SUFFIX, KIV_VALUE_TRACE_FILE_LIMIT, kCapLimit);
    }
    env_set(KIV_ENV_KEY, key.c_str());
    instance.library = dynlib_open(host_path(instance.path));
    env_unset(KIV_ENV_KEY);
    if (instance.library == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", instance.path, dynlib_error().c_str());
        return false;
    }
    instance.trace = dynlib_function<TraceFn>(instance.library, "KivTrace");
    const int32_t *option = dynlib_variable<int32_t>(instance.library, "TraceOption");
    if (instance.trace == nullptr || option == nullptr || *option != atoi(instance.option)) {
        fprintf(stderr, "%s did not take its settings\n", instance.path);
        return false;
    }
    return true;
}

bool set_up(void)
{
    gDir = std::make_unique<TempDir>();
    registry_begin();
    for (Instance *instance : kInstances)
        if (!attach(*instance))
            return false;
    gFloorLibrary = dynlib_open(host_path(KIV_BENCH_FLOOR));
    gFloor = gFloorLibrary ? dynlib_function<TraceFn>(gFloorLibrary, "KivBenchFloor") : nullptr;
    if (gFloor == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", KIV_BENCH_FLOOR, dynlib_error().c_str());
        return false;
    }
    gFloorLog = gDir->file("floor.log");
    gPerThreadFloorLog = gDir->file("perthread-floor.log");
    gFloorTimeLog = gDir->file("floor-timestamp.log");
    gFloorFile = raw_open(gFloorLog);
    gFloorTimeFile = raw_open(gFloorTimeLog);
    gFloorLock = raw_lock_new();
    /* The registry helpers report through the test framework. */
    return gFloorFile != nullptr && gFloorTimeFile != nullptr &&
           !testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed();
}

void tear_down(void)
{
    release_peer();
    if (gFloorFile != nullptr)
        raw_close(gFloorFile);
    if (gFloorTimeFile != nullptr)
        raw_close(gFloorTimeFile);
    if (gFloorLock != nullptr)
        raw_lock_free(gFloorLock);
    if (gFloorLibrary != nullptr)
        dynlib_close(gFloorLibrary);
    for (Instance *instance : kInstances)
        if (instance->library != nullptr)
            dynlib_close(instance->library);
    registry_end();
    gDir.reset();
}

/* The count of a flag "--kiv_NAME=N" (taken out of the arguments), or 0. */
long count_flag(const char *flag, int *argc, char **argv)
{
    const size_t length = strlen(flag);
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], flag, length) == 0) {
            const long count = atol(argv[i] + length);
            std::copy(argv + i + 1, argv + *argc, argv + i);
            --*argc;
            return count;
        }
    }
    return 0;
}

} // namespace

std::string bench_last_line(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return "";
    const std::streamoff from = std::max<std::streamoff>(0, size - 512);
    std::string tail((size_t)(size - from), '\0');
    in.seekg(from);
    in.read(&tail[0], (std::streamsize)tail.size());
    if (!in || tail.back() != '\n')
        return "";
    const size_t start = tail.rfind('\n', tail.size() - 2);
    if (start == std::string::npos)
        return from == 0 ? tail : "";
    return tail.substr(start + 1);
}

void bench_require(benchmark::State &state, bool ok, const std::string &what)
{
    if (ok)
        return;
    gFailed = true;
    fprintf(stderr, "%s\n", what.c_str());
    state.SkipWithError(what.c_str());
}

int main(int argc, char **argv)
{
    const long calls = count_flag("--kiv_disabled_calls=", &argc, argv);
    const long batches = count_flag("--kiv_alternate=", &argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!set_up()) {
        tear_down();
        return 1;
    }
    if (calls > 0) {
        for (long i = 0; i < calls; i++)
            gShared.trace(KIV_CAT_SQL, kLevelOff, KIV_BENCH_FORMAT, KIV_BENCH_VALUE);
        for (long i = 0; i < calls; i++)
            gFloor(KIV_CAT_SQL, kLevelOff, KIV_BENCH_FORMAT, KIV_BENCH_VALUE);
    } else if (batches > 0) {
        if (!alternate((int)batches))
            gFailed = true;
    } else {
        register_benchmarks();
        register_peer_benchmarks(gDir->path);
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    tear_down();
    return gFailed ? 1 : 0;
}
