/*
 * test_exhaustion.cpp - every exported operation and the module's lifecycle
 * run with their 1st, 2nd, 3rd, ... fallible platform call refused, once and
 * from then on, until a run meets no refusal (seam_exhaust).  One table
 * drives it on both builds: after each run its row checks the outcome that
 * the failure rules give for the calls that were refused, and that nothing
 * is left live once the module is detached, apart from the records of
 * threads other than the detaching one.  The real loader is driven the same
 * way through the probe build, one named entry at a time.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dynlib.h"
#include "registry_fixture.h"
#include "seam_harness.h"
#include "testutil.h"
#include "trace_fixture.h"
#include "../probe/probe.h"

namespace {

const DWORD kMainThread = 0x1a2c;
const DWORD kOtherThread = 0x2b3c;
const std::string kKeyFileLine = "SOFTWARE\\FromFile";

/* ---- Which calls of a run were refused ---------------------------------- */

struct Call {
    int entry;
    bool refused;
};

/* The calls the operation made, in order, noted by an overlay over the
   fault layer's wrappers while the operation runs. */
std::mutex gCallsLock;
std::vector<Call> gCalls;
std::atomic<bool> gNoting;
kiv_syscalls gLayer;  /* the fault layer's wrappers */
kiv_syscalls gServed; /* below them: what the fixture serves */

struct Noted {
    int entry;
    long faults = seam_faults();
    ~Noted()
    {
        if (!gNoting)
            return;
        /* Noting must not change the error code the module reads next. */
        const DWORD error = gServed.GetLastError();
        {
            std::lock_guard<std::mutex> hold(gCallsLock);
            gCalls.push_back({entry, seam_faults() != faults});
        }
        gServed.SetLastError(error);
    }
};

#define EXHAUST_NOTING_WRAPPER(ret, name, params, args, fails)                                     \
    ret WINAPI noting_##name params                                                                \
    {                                                                                              \
        Noted noted{ENTRY_##name};                                                                 \
        return gLayer.name args;                                                                   \
    }
KIV_SYSCALLS(EXHAUST_NOTING_WRAPPER)
#undef EXHAUST_NOTING_WRAPPER

void note_calls(void)
{
    gLayer = kiv_os;
#define EXHAUST_INSTALL(ret, name, params, args, fails) kiv_os.name = noting_##name;
    KIV_SYSCALLS(EXHAUST_INSTALL)
#undef EXHAUST_INSTALL
}

/* Parts the calls of an operation's trace calls, for line_calls. */
constexpr int kLineMark = -1;

void mark_line(void)
{
    std::lock_guard<std::mutex> hold(gCallsLock);
    gCalls.push_back({kLineMark, false});
}

/* The calls after the line'th mark (1-based), up to the next one. */
std::vector<Call> line_calls(int line)
{
    std::vector<Call> calls;
    int marks = 0;
    for (const Call &call : gCalls) {
        if (call.entry == kLineMark)
            ++marks;
        else if (marks == line)
            calls.push_back(call);
    }
    return calls;
}

/* Whether the nth call (1-based; 0: any) of entry among calls was refused. */
bool refused_among(const std::vector<Call> &calls, SeamEntry entry, int nth = 0)
{
    int seen = 0;
    for (const Call &call : calls) {
        if (call.entry != entry)
            continue;
        ++seen;
        if ((nth == 0 || seen == nth) && call.refused)
            return true;
    }
    return false;
}

/* Whether the nth call (1-based; 0: any) of entry was refused. */
bool refused(SeamEntry entry, int nth = 0)
{
    return refused_among(gCalls, entry, nth);
}

bool any_refused(void)
{
    for (const Call &call : gCalls)
        if (call.refused)
            return true;
    return false;
}

int calls_among(const std::vector<Call> &calls, SeamEntry entry, bool refusedOnly = false)
{
    int count = 0;
    for (const Call &call : calls)
        count += call.entry == entry && (call.refused || !refusedOnly);
    return count;
}

int calls_of(SeamEntry entry)
{
    return calls_among(gCalls, entry);
}

std::string refusals(void)
{
    std::string text;
    int seen[KIV_OS_COUNT] = {};
    for (const Call &call : gCalls) {
        if (call.entry == kLineMark)
            continue;
        ++seen[call.entry];
        if (call.refused)
            text += std::string(" ") + kiv_os_names[call.entry] + "#" +
                    std::to_string(seen[call.entry]);
    }
    return text.empty() ? " none" : text;
}

/* ---- The provider module beside the key file ------------------------------ */

std::string gProviderPath;
char gProvider;

HMODULE WINAPI provider_handle(LPCSTR name)
{
    return strcmp(name, KIV_PROVIDER_MODULE) == 0 ? (HMODULE)&gProvider : nullptr;
}

DWORD WINAPI provider_file_name(HMODULE module, LPSTR path, DWORD size)
{
    if (module != (HMODULE)&gProvider || gProviderPath.size() >= size)
        return 0;
    memcpy(path, gProviderPath.c_str(), gProviderPath.size() + 1);
    return (DWORD)gProviderPath.size();
}

/* The fixture serves {trace file, "3", "-1", option, limit, count}. */
std::string gTraceFile;
int32_t gServedOption;
const char *gServedLimit;
const char *gServedCount;

bool key_opened(void)
{
    return !(refused(ENTRY_RegOpenKeyExA, 1) && refused(ENTRY_RegOpenKeyExA, 2));
}

/* What a settings load over before gives, by the failure rules, after the
   refusals of the run. */
SettingsState expected_load(const SettingsState &before)
{
    if (!key_opened())
        return before;
    SettingsState s = before;
    s.dynamic = 1;
    if (refused(ENTRY_RegQueryValueExA, 1)) {
        s.category = s.level = s.option = 0;
        s.file = KIV_DEFAULT_TRACE_FILE;
    } else {
        s.file = gTraceFile;
    }
    if (!refused(ENTRY_RegQueryValueExA, 2))
        s.level = 3;
    if (!refused(ENTRY_RegQueryValueExA, 3))
        s.category = -1;
    if (!refused(ENTRY_RegQueryValueExA, 4))
        s.option = gServedOption;
    return s;
}

/* The cap an attach reads after the settings, by the failure rules: none
   without the key or the limit, one generation when the count is lost. */
struct Cap {
    uint64_t limit;
    uint32_t count;
    bool operator==(const Cap &) const = default;
};

void PrintTo(const Cap &cap, std::ostream *out)
{
    *out << "{limit " << cap.limit << ", count " << cap.count << "}";
}

Cap expected_cap(void)
{
    if (!key_opened() || gServedLimit == nullptr || refused(ENTRY_RegQueryValueExA, 5))
        return {0, 0};
    const uint32_t count = refused(ENTRY_RegQueryValueExA, 6) ? 1 : (uint32_t)atoi(gServedCount);
    return {(uint64_t)atoi(gServedLimit) * KIV_TRACE_FILE_LIMIT_UNIT, count};
}

/* The key path a load leaves: the key file's line when the key file step
   went through and the first open did. */
std::string expected_key_path(void)
{
    const bool fromFile = !refused(ENTRY_GetModuleHandleA) && !refused(ENTRY_GetModuleFileNameA) &&
                          !refused(ENTRY_CreateFileA) && !refused(ENTRY_ReadFile);
    if (refused(ENTRY_RegOpenKeyExA, 1) || !fromFile)
        return KIV_DEFAULT_KEY_PATH;
    return kKeyFileLine + KIV_KEY_SUFFIX;
}

/* ---- The world of one row -------------------------------------------------- */

/* A thread that does first, then waits until it is released to do then. */
struct Worker {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    int stage = 0;

    void start(std::function<void()> first, std::function<void()> then)
    {
        stage = 0;
        thread = std::thread([this, first, then] {
            first();
            advance(1);
            wait_for(2);
            then();
        });
        wait_for(1);
    }
    void finish(void)
    {
        advance(2);
        thread.join();
    }
    void advance(int to)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stage = to;
        }
        changed.notify_all();
    }
    void wait_for(int at)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return stage >= at; });
    }
};

/* What process attach left, seen before its detach. */
struct AttachState {
    BOOL result;
    SeamLive live;
    TraceLog *shared;
    DWORD slot;
    SettingsState settings;
    Cap cap;
};

struct World {
    TempDir dir;
    std::string log = dir.file("TraceLog");
    std::string mainLog = log + "1a2c.trc";
    std::string otherLog = log + "2b3c.trc";
    SSLOGFILE file = SSLOGF_INVALID;
    void *block = nullptr;
    void *old = nullptr;
    int64_t result = 0;
    char buffer[16] = {};
    RowErrorRecord row = {};
    HKEY key = nullptr;
    int32_t dynamicBefore = 0;
    AttachState attach = {};
    TraceLog *record = nullptr;
    char *nameCopy = nullptr;
    Worker worker;
};

/* A row: prepare runs with nothing refused, operation under the schedule,
   verify with nothing refused again; verify also undoes what the operation
   left, so that nothing is live afterwards. */
struct Row {
    const char *name;
    const char *option; /* "TraceOption" served for the load */
    long fallible;      /* fallible calls of the operation when none is refused */
    void (*prepare)(World &);
    void (*operation)(World &);
    void (*verify)(World &);
    const char *limit = nullptr; /* "TraceFileLimit" and "TraceFileCount"; NULL: not there */
    const char *count = nullptr;
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

const std::string kOld = "old";
const uint32_t kReadWrite = SSLOGF_READ | SSLOGF_WRITE;
const uint32_t kRegion = 3 * 4096;

/* ---- Log files ---------------------------------------------------------- */

void prepare_old_file(World &w)
{
    write_file(w.log, kOld);
}

void prepare_open_file(World &w)
{
    prepare_old_file(w);
    w.file = sslogfopen(w.log.c_str(), SSLOGF_APPEND, kReadWrite);
    ASSERT_NE(w.file, SSLOGF_INVALID);
}

void prepare_nothing(World &)
{
}

void close_file(World &w)
{
    EXPECT_EQ(sslogfclose(w.file), 0);
    w.file = SSLOGF_INVALID;
}

void open_append(World &w)
{
    w.file = sslogfopen(w.log.c_str(), SSLOGF_APPEND, kReadWrite);
}

void verify_open_append(World &w)
{
    EXPECT_EQ(w.file == SSLOGF_INVALID, any_refused());
    EXPECT_EQ(calls_of(ENTRY_CloseHandle), refused(ENTRY_SetFilePointer) ? 1 : 0)
        << "a failed move to the end closes the file again";
    if (w.file != SSLOGF_INVALID) {
        EXPECT_EQ(sslogfseek(w.file, 0, SSLOGF_SEEK_CURRENT), (int64_t)kOld.size());
        close_file(w);
    }
    EXPECT_EQ(read_file(w.log), kOld);
}

void open_scratch(World &w)
{
    w.file = sslogfopen(w.log.c_str(), 0, kReadWrite);
}

void verify_open_scratch(World &w)
{
    EXPECT_EQ(w.file == SSLOGF_INVALID, any_refused());
    EXPECT_EQ(file_exists(w.log), w.file != SSLOGF_INVALID);
    if (w.file != SSLOGF_INVALID)
        close_file(w);
    EXPECT_FALSE(file_exists(w.log)) << "a scratch file goes with its last handle";
}

void close_op(World &w)
{
    w.result = sslogfclose(w.file);
}

void verify_close(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? -1 : 0);
    w.file = SSLOGF_INVALID;
}

void write_op(World &w)
{
    w.result = sslogfwrite(w.file, "ab", 2);
}

void verify_write(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? -1 : 2);
    EXPECT_EQ(read_file(w.log), any_refused() ? kOld : kOld + "ab");
    close_file(w);
}

void prepare_read(World &w)
{
    prepare_open_file(w);
    ASSERT_EQ(sslogfseek(w.file, 0, SSLOGF_SEEK_BEGIN), 0);
    memset(w.buffer, 0, sizeof w.buffer);
}

void read_op(World &w)
{
    w.result = sslogfread(w.file, w.buffer, sizeof w.buffer);
}

void verify_read(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? -1 : (int64_t)kOld.size());
    EXPECT_EQ(std::string(w.buffer), any_refused() ? "" : kOld);
    close_file(w);
}

void seek_op(World &w)
{
    w.result = sslogfseek(w.file, 1, SSLOGF_SEEK_BEGIN);
}

void verify_seek(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? -1 : 1);
    EXPECT_EQ(sslogfseek(w.file, 0, SSLOGF_SEEK_CURRENT), any_refused() ? 3 : 1)
        << "a failed move keeps the position";
    close_file(w);
}

void sync_op(World &w)
{
    w.result = sslogfsync(w.file);
}

void verify_sync(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? -1 : 0);
    close_file(w);
}

void delete_op(World &w)
{
    w.result = sslogfdel(w.log.c_str());
}

void verify_delete(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? -1 : 0);
    EXPECT_EQ(file_exists(w.log), any_refused());
    remove_tree(w.log);
}

/* ---- Memory ------------------------------------------------------------- */

void prepare_variable(World &w)
{
    w.block = &w; /* a failed allocation must overwrite it */
}

void alloc_op(World &w)
{
    w.result = ssmem_alloc(&w.block, 16);
}

void verify_alloc(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? 0 : 1);
    EXPECT_EQ(w.block == nullptr, any_refused());
    ssmem_free(w.block);
}

void prepare_block(World &w)
{
    ASSERT_EQ(ssmem_alloc(&w.block, 4), 1);
    memcpy(w.block, "abc", 4);
    w.old = w.block;
}

void realloc_op(World &w)
{
    w.result = ssmem_realloc(&w.block, 1 << 16);
}

void verify_realloc(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? 0 : 1);
    if (any_refused())
        EXPECT_EQ(w.block, w.old) << "the variable keeps the old block";
    EXPECT_STREQ((const char *)w.block, "abc") << "the content stays";
    ssmem_free(w.block);
}

void free_op(World &w)
{
    w.result = ssmem_free(w.block);
}

void verify_free(World &w)
{
    EXPECT_EQ(w.result, 1);
}

void valloc_op(World &w)
{
    w.result = ssmem_valloc(&w.block, kRegion);
}

void verify_valloc(World &w)
{
    EXPECT_EQ(w.result, any_refused() ? 0 : 1);
    EXPECT_EQ(w.block == nullptr, any_refused());
    if (w.block != nullptr) {
        const std::string zeros(kRegion, '\0');
        EXPECT_EQ(memcmp(w.block, zeros.data(), kRegion), 0);
        EXPECT_EQ(ssmem_vfree(w.block, kRegion), 1);
    }
}

void prepare_region(World &w)
{
    ASSERT_EQ(ssmem_valloc(&w.block, kRegion), 1);
}

void vfree_op(World &w)
{
    w.result = ssmem_vfree(w.block, kRegion);
}

void verify_vfree(World &w)
{
    const bool decommitRefused = refused(ENTRY_VirtualFree, 1);
    EXPECT_EQ(w.result, any_refused() ? 0 : 1);
    EXPECT_EQ(calls_of(ENTRY_VirtualFree), decommitRefused ? 1 : 2)
        << "no release after a refused decommit";
    if (decommitRefused) {
        EXPECT_EQ(seam_live().regions, 1) << "the region stays as it was";
        EXPECT_EQ(ssmem_vfree(w.block, kRegion), 1);
    }
}

/* ---- Row error record ---------------------------------------------------- */

void prepare_row(World &w)
{
    w.row = {&w, 7, 7, 7};
}

void row_op(World &w)
{
    RowErrorMsgSet(&w.row, 1, -1, 0);
}

void verify_row(World &w)
{
    EXPECT_EQ(w.row.pvOwner, (void *)&w);
    EXPECT_EQ(w.row.dwValue1, 1);
    EXPECT_EQ(w.row.dwValue2, -1);
    EXPECT_EQ(w.row.dwValue3, 0);
}

/* ---- Settings ------------------------------------------------------------ */

const SettingsState kBefore = {7, 7, 7, 0, "old.log"};

void prepare_settings(World &)
{
    set_settings(kBefore);
    lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

void read_settings_op(World &w)
{
    w.key = ReadRegTraceInfo(0);
}

void verify_read_settings(World &w)
{
    EXPECT_EQ(w.key, ghSettingsKey);
    EXPECT_EQ(w.key != nullptr, key_opened());
    EXPECT_EQ(current_settings(), expected_load(kBefore));
    EXPECT_EQ(std::string(gszSettingsKeyPath), expected_key_path());
    EXPECT_EQ(calls_of(ENTRY_CloseHandle), calls_of(ENTRY_CreateFileA) - refused(ENTRY_CreateFileA))
        << "the key file is closed after its read, whatever the read gave";
    if (ghSettingsKey != nullptr)
        kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
}

/* ---- Lifecycle and trace calls --------------------------------------------- */

BOOL attach(void)
{
    return HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

void detach(void)
{
    HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
}

TraceLog *slot_record(void)
{
    return (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
}

void expect_detached(void)
{
    EXPECT_EQ(ghSettingsKey, nullptr);
    EXPECT_EQ(gdwLOGTlsIndex, TLS_OUT_OF_INDEXES);
    EXPECT_FALSE(gbTraceLockReady);
}

void prepare_attach(World &w)
{
    w.dynamicBefore = TraceDynamic;
}

/* Process attach, and the detach that follows it: at once after a failure
   (the loader entry's rule), later after a success. */
void attach_detach_op(World &w)
{
    const BOOL result = attach();
    w.attach = {result,         seam_live(),        pOneTraceLog,
                gdwLOGTlsIndex, current_settings(), {gqwTraceFileLimit, gdwTraceFileCount}};
    detach();
}

void verify_attach_detach(World &w)
{
    const SettingsState loaded = expected_load({0, 0, 0, w.dynamicBefore, ""});
    const bool perThread = (loaded.option & KIV_OPTION_PER_THREAD) != 0;
    const long keys = key_opened() ? 1 : 0;
    BOOL result = TRUE;
    SeamLive held;
    if (refused(ENTRY_TlsAlloc)) {
        result = FALSE;
        held = {0, 0, 0, 0, 0, 0}; /* the settings key closed again */
    } else if (perThread) {
        held = {0, 0, 0, keys, 1, 0};
    } else if (refused(ENTRY_VirtualAlloc)) {
        result = FALSE;
        held = {0, 0, 0, keys, 1, 1};
    } else if (refused(ENTRY_TlsSetValue)) {
        result = FALSE;
        held = {0, 0, 0, keys, 0, 1}; /* the block given back, the slot freed */
    } else {
        held = {0, 0, 1, keys, 1, 1};
    }
    EXPECT_EQ(w.attach.result, result);
    EXPECT_EQ(w.attach.live, held);
    EXPECT_EQ(w.attach.settings, loaded);
    EXPECT_EQ(w.attach.cap, expected_cap());
    EXPECT_EQ(w.attach.shared != nullptr, result && !perThread);
    EXPECT_EQ(w.attach.slot == TLS_OUT_OF_INDEXES, held.slots == 0);
    expect_detached();
    EXPECT_FALSE(file_exists(w.log)) << "attach opens no trace file";
}

void prepare_attached(World &w)
{
    remove_tree(w.log);
    remove_tree(w.mainLog);
    ASSERT_TRUE(attach());
}

void trace_op(World &)
{
    KivTrace(KIV_CAT_SQL, 1, "call %d\n", 7);
}

const std::string kMainPrefix = "TID:1a2c (SQL)   ";

/* A record's first trace call: its file is missing when the open never
   reached the file service, empty when the move to its end failed, and
   otherwise holds what each of the two writes put there (the message only
   after its prefix). */
void expect_first_call(TraceLog *record, const std::string &path)
{
    const bool created = !refused(ENTRY_CoTaskMemAlloc) && !refused(ENTRY_CreateFileA);
    const bool opened = created && !refused(ENTRY_SetFilePointer);
    std::string text;
    if (opened && !refused(ENTRY_WriteFile, 1)) {
        text += kMainPrefix;
        if (!refused(ENTRY_WriteFile, 2))
            text += "call 7\n";
    }
    EXPECT_EQ(file_exists(path), created);
    EXPECT_EQ(read_file(path), text);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hLogFile != SSLOGF_INVALID, opened);
    EXPECT_EQ(record->pszLogName != nullptr, opened) << "no name copy without a file";
    EXPECT_EQ(record->dwThreadId, opened ? kMainThread : 0u);
    EXPECT_EQ(seam_live().files, opened ? 1 : 0);
    EXPECT_EQ(seam_live().task_blocks, opened ? 1 : 0);
}

/* The next call starts afresh, and writes its whole line. */
void expect_next_call_writes(const std::string &path)
{
    const std::string before = read_file(path);
    KivTrace(KIV_CAT_SQL, 1, "again\n");
    EXPECT_EQ(read_file(path), before + kMainPrefix + "again\n");
}

void verify_shared_trace(World &w)
{
    expect_first_call(pOneTraceLog, w.log);
    expect_next_call_writes(w.log);
    detach();
}

void verify_per_thread_trace(World &w)
{
    if (refused(ENTRY_VirtualAlloc) || refused(ENTRY_TlsSetValue)) {
        EXPECT_EQ(slot_record(), nullptr);
        EXPECT_EQ(seam_live().regions, 0) << "no record is kept";
        EXPECT_EQ(calls_of(ENTRY_CreateFileA), 0);
        EXPECT_FALSE(file_exists(w.mainLog));
    } else {
        expect_first_call(slot_record(), w.mainLog);
    }
    expect_next_call_writes(w.mainLog);
    detach();
}

/* Traces as the other thread and keeps its record's name copy. */
void trace_as_other_thread(World &w)
{
    trace_fake_thread_id(kOtherThread);
    KivTrace(KIV_CAT_SQL, 1, "other\n");
    w.record = slot_record();
    w.nameCopy = w.record ? w.record->pszLogName : nullptr;
}

void prepare_thread_detach(World &w)
{
    remove_tree(w.otherLog);
    ASSERT_TRUE(attach());
    w.worker.start([&w] { trace_as_other_thread(w); },
                   [] { HandleLoaderNotification(nullptr, DLL_THREAD_DETACH, nullptr); });
    ASSERT_NE(w.nameCopy, nullptr);
}

void thread_ends_op(World &w)
{
    w.worker.finish();
}

/* A released record: its file closed and its block given back whatever
   fails; a failed close keeps its name copy. */
void expect_released(World &w, SeamLive others)
{
    const bool closeRefused = refused(ENTRY_CloseHandle);
    EXPECT_EQ(calls_of(ENTRY_VirtualFree), 2) << "decommit and release, whatever the first gives";
    const long othersBlocks = others.task_blocks;
    others.task_blocks += closeRefused ? 1 : 0;
    EXPECT_EQ(seam_live(), others);
    if (seam_live().task_blocks > othersBlocks)
        ssmem_free(w.nameCopy);
}

void verify_thread_detach(World &w)
{
    expect_released(w, {0, 0, 0, 1, 1, 0});
    EXPECT_EQ(read_file(w.otherLog), "TID:2b3c (SQL)   other\n");
    detach();
}

void prepare_shared_detach(World &w)
{
    prepare_attached(w);
    KivTrace(KIV_CAT_SQL, 1, "line\n");
    ASSERT_NE(pOneTraceLog->hLogFile, SSLOGF_INVALID);
    w.nameCopy = pOneTraceLog->pszLogName;
}

void detach_op(World &)
{
    detach();
}

void verify_shared_detach(World &w)
{
    expect_released(w, kNothingLive);
    expect_detached();
}

void prepare_per_thread_detach(World &w)
{
    prepare_attached(w);
    remove_tree(w.otherLog);
    w.worker.start([&w] { trace_as_other_thread(w); }, [] {});
    KivTrace(KIV_CAT_SQL, 1, "main\n");
    ASSERT_NE(slot_record(), nullptr);
    w.nameCopy = slot_record()->pszLogName;
}

void verify_per_thread_detach(World &w)
{
    /* The other thread's record stays with it, its file open. */
    expect_released(w, {1, 1, 1, 0, 0, 0});
    expect_detached();
    EXPECT_NE(w.record->hLogFile, SSLOGF_INVALID);
    DestroyTraceLog(w.record); /* as the end of the process would */
    w.worker.finish();
}

/* ---- A capped file's cycle ---------------------------------------------- */

/* The cycle rows: a limit of 1 MB and two generations, the live file 40
   bytes short of its limit and one generation there before the load. */
const std::string kOldGeneration = "generation 1\n";
const std::string kOldLive = std::string(KIV_TRACE_FILE_LIMIT_UNIT - 41, 'o') + "\n";
const std::string kFirstLine = kMainPrefix + "call 7\n";

struct CycleFiles {
    std::string live, first, second, third; /* the live file and its generations */
};

CycleFiles cycle_files(World &w)
{
    if (gServedOption & KIV_OPTION_PER_THREAD)
        return {w.mainLog, w.log + "1a2c.1.trc", w.log + "1a2c.2.trc", w.log + "1a2c.3.trc"};
    return {w.log, w.log + ".1", w.log + ".2", w.log + ".3"};
}

void prepare_cycle(World &w)
{
    const CycleFiles f = cycle_files(w);
    for (const std::string &file : {f.live, f.first, f.second, f.third})
        remove_tree(file);
    write_file(f.live, kOldLive);
    write_file(f.first, kOldGeneration);
    ASSERT_TRUE(attach());
    /* The line that opens the file: 16 bytes short now. */
    KivTrace(KIV_CAT_SQL, 1, "call 7\n");
    ASSERT_EQ(read_file(f.live), kOldLive + kFirstLine);
}

/* A line that takes the file past its limit, and the next one. */
void cycle_op(World &)
{
    mark_line();
    KivTrace(KIV_CAT_SQL, 1, "cross\n");
    mark_line();
    KivTrace(KIV_CAT_SQL, 1, "after\n");
}

/* What of a line its own writes put into the file. */
std::string line_written(const std::vector<Call> &calls, const std::string &line)
{
    if (calls_among(calls, ENTRY_WriteFile) == 0 || refused_among(calls, ENTRY_WriteFile, 1))
        return "";
    return refused_among(calls, ENTRY_WriteFile, 2) ? kMainPrefix : line;
}

/* Each file holds what the cycle's steps, refused or not, leave there, and
   so every line written is in one file, in order; then tracing goes on. */
void verify_cycle(World &w)
{
    const CycleFiles f = cycle_files(w);
    const std::vector<Call> cross = line_calls(1), after = line_calls(2);
    const std::string crossText = line_written(cross, kMainPrefix + "cross\n");
    const std::string afterText = line_written(after, kMainPrefix + "after\n");
    const bool deleted = !refused_among(cross, ENTRY_DeleteFileA);
    const bool shifted = deleted && !refused_among(cross, ENTRY_MoveFileExA, 1);
    const bool renamed = shifted && !refused_among(cross, ENTRY_MoveFileExA, 2);
    const std::string before = kOldLive + kFirstLine;
    const bool created = calls_of(ENTRY_CreateFileA) > calls_among(gCalls, ENTRY_CreateFileA, true);

    EXPECT_EQ(file_exists(f.second), shifted);
    if (shifted)
        EXPECT_EQ(read_file(f.second), kOldGeneration);
    EXPECT_EQ(file_exists(f.first), renamed || !shifted);
    EXPECT_EQ(read_file(f.first), renamed ? before + crossText : shifted ? "" : kOldGeneration);
    EXPECT_EQ(file_exists(f.live), !renamed || created);
    EXPECT_EQ(read_file(f.live), renamed ? afterText : before + crossText + afterText);
    EXPECT_FALSE(file_exists(f.third)) << "two generations kept";
    expect_next_call_writes(f.live);
    detach();
}

const Row kRows[] = {
    {"sslogfopen_append", "0", 2, prepare_old_file, open_append, verify_open_append},
    {"sslogfopen_scratch", "0", 1, prepare_nothing, open_scratch, verify_open_scratch},
    {"sslogfclose", "0", 1, prepare_open_file, close_op, verify_close},
    {"sslogfwrite", "0", 1, prepare_open_file, write_op, verify_write},
    {"sslogfread", "0", 1, prepare_read, read_op, verify_read},
    {"sslogfseek", "0", 1, prepare_open_file, seek_op, verify_seek},
    {"sslogfsync", "0", 1, prepare_open_file, sync_op, verify_sync},
    {"sslogfdel", "0", 1, prepare_old_file, delete_op, verify_delete},
    {"ssmem_alloc", "0", 1, prepare_variable, alloc_op, verify_alloc},
    {"ssmem_realloc", "0", 1, prepare_block, realloc_op, verify_realloc},
    {"ssmem_free", "0", 0, prepare_block, free_op, verify_free},
    {"ssmem_valloc", "0", 1, prepare_variable, valloc_op, verify_valloc},
    {"ssmem_vfree", "0", 2, prepare_region, vfree_op, verify_vfree},
    {"RowErrorMsgSet", "0", 0, prepare_row, row_op, verify_row},
    /* getenv, the key file (5 calls), two opens at most, four queries */
    {"ReadRegTraceInfo", "0", 11, prepare_settings, read_settings_op, verify_read_settings},
    /* the settings load and the cap's limit, slot, block and slot store;
       the detach's key close and the record's decommit and release */
    {"ProcessAttachDetach_Shared", "0", 18, prepare_attach, attach_detach_op, verify_attach_detach},
    {"ProcessAttachDetach_PerThread", "1", 14, prepare_attach, attach_detach_op,
     verify_attach_detach},
    /* and the cap's count */
    {"ProcessAttachDetach_Capped", "0", 19, prepare_attach, attach_detach_op, verify_attach_detach,
     "1", "2"},
    /* name copy, open, move to the end, two writes */
    {"TraceCall_Shared", "0", 5, prepare_attached, trace_op, verify_shared_trace},
    /* and first the record's block and slot store */
    {"TraceCall_PerThread", "1", 7, prepare_attached, trace_op, verify_per_thread_trace},
    /* close, decommit, release */
    {"ThreadDetach_PerThread", "1", 3, prepare_thread_detach, thread_ends_op, verify_thread_detach},
    /* and first the settings key's close */
    {"ProcessDetach_SharedFileOpen", "0", 4, prepare_shared_detach, detach_op,
     verify_shared_detach},
    {"ProcessDetach_PerThreadWithAnotherThreadsRecord", "1", 4, prepare_per_thread_detach,
     detach_op, verify_per_thread_detach},
    /* two writes; the oldest's delete, a generation's move, the live file's
       close and move; its new file's name copy, open, move to the end and
       length; the next line's two writes */
    {"Cycle_Shared", "0", 12, prepare_cycle, cycle_op, verify_cycle, "1", "2"},
    {"Cycle_PerThread", "1", 12, prepare_cycle, cycle_op, verify_cycle, "1", "2"},
};

class Exhaustion : public ::testing::TestWithParam<Row> {
protected:
    World w;

    void SetUp() override
    {
        /* Per-thread names go before the last dot of the whole path. */
        ASSERT_EQ(w.dir.path.find('.'), std::string::npos) << w.dir.path;
        env_unset(KIV_ENV_KEY);
        gTraceFile = w.log;
        gServedOption = atoi(GetParam().option);
        gServedLimit = GetParam().limit;
        gServedCount = GetParam().count;
        gProviderPath = w.dir.file(KIV_PROVIDER_MODULE);
        write_file(w.dir.file(KIV_KEY_FILE), kKeyFileLine + "\r\nsecond line\r\n");
        gCalls.reserve(1024);

        kiv_os_reset();
        trace_serve_settings(
            {gTraceFile.c_str(), "3", "-1", GetParam().option, gServedLimit, gServedCount});
        kiv_os.GetModuleHandleA = provider_handle;
        kiv_os.GetModuleFileNameA = provider_file_name;
        gServed = kiv_os;
        trace_fake_thread_id(kMainThread);
        seam_begin();
        note_calls();
    }
    void TearDown() override
    {
        seam_end();
        kiv_os_reset();
        trace_fake_thread_id(0);
    }
};

TEST_P(Exhaustion, EveryRunEndsAsTheFailureRulesSayWithNothingLeft)
{
    const Row &row = GetParam();
    row.prepare(w);
    ASSERT_FALSE(HasFatalFailure());
    const long runs = seam_exhaust(
        [&] {
            gCalls.clear();
            gNoting = true;
            row.operation(w);
            gNoting = false;
        },
        [&](const SeamRun &run) {
            SCOPED_TRACE(::testing::Message()
                         << "call " << run.fail_at << (run.persistent ? " on" : " once")
                         << ", refused:" << refusals());
            row.verify(w);
            EXPECT_EQ(seam_live(), kNothingLive) << "left live";
            if (run.faults != 0)
                row.prepare(w);
        });
    EXPECT_EQ(runs, 2 * row.fallible + 1) << "each fallible call refused once and for good";
}

INSTANTIATE_TEST_SUITE_P(Table, Exhaustion, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- The real loader, through the probe build ------------------------------ */

/* The report lives here; the probe finds it by its address. */
ProbeReport gReport;

void name_report(void)
{
    env_set(KIV_PROBE_REPORT, probe_report_address(&gReport).c_str());
}

/* The calls whose failure fails the load, by the failure rules: the slot,
   and in shared mode the shared record's block and slot store. */
bool can_fail_the_load(const char *entry)
{
    return strcmp(entry, "TlsAlloc") == 0 || strcmp(entry, "VirtualAlloc") == 0 ||
           strcmp(entry, "TlsSetValue") == 0;
}

class LoaderExhaustion : public ::testing::TestWithParam<const char *> {
protected:
    TempDir dir;
    void SetUp() override
    {
        registry_begin();
        const std::string key = registry_root() + KIV_KEY_SUFFIX;
        set_text(key, KIV_VALUE_TRACE_FILE_NAME, host_path(dir.file("trace.log")));
        set_text(key, KIV_VALUE_TRACE_LEVEL, "1");
        set_text(key, KIV_VALUE_TRACE_CATEGORY, "-1");
        set_text(key, KIV_VALUE_TRACE_OPTION, GetParam());
        env_set(KIV_ENV_KEY, registry_root().c_str());
    }
    void TearDown() override
    {
        env_unset(KIV_PROBE_REPORT);
        env_unset(KIV_ENV_KEY);
        registry_end();
    }
    static void set_text(const std::string &key, const char *name, const std::string &text)
    {
        registry_set_raw(key, name, REG_SZ, text.c_str(), (DWORD)text.size() + 1);
    }
};

/* Loads and unloads the probe with the nth call of entry refused, once or
   for good; the failures injected. */
long load_and_unload(const char *entry, long nth, bool persistent)
{
    gReport = ProbeReport{};
    snprintf(gReport.fail_entry, sizeof gReport.fail_entry, "%s", entry);
    gReport.fail_at = nth;
    gReport.persistent = persistent;
    name_report();
    void *library = dynlib_open(host_path(KIV_PROBE_PATH));
    EXPECT_EQ(gReport.notifications[DLL_PROCESS_ATTACH], 1);
#if defined(_WIN32)
    EXPECT_EQ(library != nullptr, gReport.attach_result != FALSE)
        << "a failed attach fails the load";
#else
    /* A load cannot be refused here: the library stays, tracing off. */
    EXPECT_NE(library, nullptr) << dynlib_error();
#endif
    if (library != nullptr)
        dynlib_close(library);
    EXPECT_EQ(gReport.notifications[DLL_PROCESS_DETACH], 1) << "exactly one detach";
    EXPECT_EQ(gReport.live, kNothingLive);
    if (!gReport.attach_result)
        EXPECT_TRUE(can_fail_the_load(entry) && nth == 1);
    if (strcmp(entry, "TlsAlloc") == 0 && nth == 1)
        EXPECT_FALSE(gReport.attach_result) << "no slot, no load";
    return gReport.faults;
}

TEST_P(LoaderExhaustion, EveryRefusalAtLoadEndsInOneDetachWithNothingLeft)
{
    long loads = 0, refusedLoads = 0;
    for (int i = 0; i < KIV_OS_COUNT; i++) {
        if (!kSeamFallible[i])
            continue;
        const char *entry = kiv_os_names[i];
        bool reached = true;
        for (long nth = 1; reached; nth++) {
            for (const bool persistent : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << entry << " call " << nth << (persistent ? " on" : " once"));
                reached = load_and_unload(entry, nth, persistent) != 0;
                loads++;
                refusedLoads += !gReport.attach_result;
                if (!reached || HasFailure())
                    break;
            }
            if (HasFailure())
                return;
        }
    }
    /* The slot, once and for good; in shared mode the block and the slot
       store as well. */
    EXPECT_EQ(refusedLoads, strcmp(GetParam(), "0") == 0 ? 6 : 2) << loads << " loads";
    RecordProperty("loads", (int)loads);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoaderExhaustion, ::testing::Values("0", "1"),
                         [](const auto &info) {
                             return std::string(strcmp(info.param, "0") == 0 ? "Shared"
                                                                             : "PerThread");
                         });

} // namespace
