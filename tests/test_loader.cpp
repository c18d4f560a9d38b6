/*
 * test_loader.cpp - the library as a host loads it: the real loader (Wine's,
 * or the dynamic linker natively) delivers the notifications.  The shipped
 * library is checked by what it does to trace files; the probe build by what
 * its handler received and what the module still held.
 *
 * Each test case runs in a process of its own, so each load is a first one.
 */
#include <gtest/gtest.h>

#include <kivutil.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "dynlib.h"
#include "registry_fixture.h"
#include "testutil.h"
#include "../probe/probe.h"

namespace {

typedef void(KIVCDECL *KivTraceFn)(uint32_t, uint32_t, const char *, ...);

class Loader : public ::testing::Test {
protected:
    TempDir dir;
    std::string log = dir.file("trace.log");
    void *library = nullptr;

    void SetUp() override { registry_begin(); }
    void TearDown() override
    {
        if (library)
            dynlib_close(library);
        env_unset(KIV_PROBE_REPORT);
        env_unset(KIV_ENV_KEY);
        registry_end();
    }

    /* The settings key: the case's root, named by KIV_KEY. */
    void settings(const char *option, const std::string &file)
    {
        const std::string key = registry_root() + KIV_KEY_SUFFIX;
        const std::string name = host_path(file);
        set_text(key, KIV_VALUE_TRACE_FILE_NAME, name.c_str());
        set_text(key, KIV_VALUE_TRACE_LEVEL, "1");
        set_text(key, KIV_VALUE_TRACE_CATEGORY, "-1");
        set_text(key, KIV_VALUE_TRACE_OPTION, option);
        env_set(KIV_ENV_KEY, registry_root().c_str());
    }
    static void set_text(const std::string &key, const char *name, const char *text)
    {
        registry_set_raw(key, name, REG_SZ, text, (DWORD)strlen(text) + 1);
    }

    void load(const char *path)
    {
        library = dynlib_open(host_path(path));
        ASSERT_NE(library, nullptr) << path << ": " << dynlib_error();
    }
    void unload(void)
    {
        dynlib_close(library);
        library = nullptr;
    }
    KivTraceFn trace(void) { return dynlib_function<KivTraceFn>(library, "KivTrace"); }
    template <typename T> T &variable(const char *name)
    {
        T *address = dynlib_variable<T>(library, name);
        EXPECT_NE(address, nullptr) << name;
        return *address;
    }

    /* The files in the case's folder other than the shared trace file. */
    std::vector<std::string> per_thread_files(void)
    {
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path))
            if (entry.path().filename() != "trace.log")
                files.push_back(entry.path().string());
        return files;
    }
};

/* Whether this process holds the file open: a Windows file open with the
   library's read-only sharing cannot be deleted; natively the process's
   descriptors tell. */
bool open_here(const std::string &path)
{
#if defined(_WIN32)
    if (!DeleteFileA(host_path(path).c_str()))
        return GetLastError() == ERROR_SHARING_VIOLATION;
    write_file(path, ""); /* put it back for the caller's later checks */
    return false;
#else
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError) == target)
            return true;
    }
    return false;
#endif
}

} // namespace

TEST_F(Loader, LoadsFromAFolderWithNothingElseInIt)
{
    /* The library needs no runtime of its own beside it. */
    const std::string alone = dir.file(std::filesystem::path(KIV_LIBRARY_PATH).filename().string());
    std::filesystem::copy_file(KIV_LIBRARY_PATH, alone);
    load(alone.c_str());
    EXPECT_NE(dynlib_symbol(library, "KivTrace"), nullptr);
    unload();
}

TEST_F(Loader, SharedModeFileIsClosedWhenTheLoadingThreadUnloads)
{
    settings("0", log);
    load(KIV_LIBRARY_PATH);
    EXPECT_EQ(variable<int32_t>("TraceOption"), 0);
    EXPECT_EQ(variable<int32_t>("TraceDynamic"), 1);
    ASSERT_NE(variable<TraceLog *>("pOneTraceLog"), nullptr);
    KivTraceFn kivTrace = trace();
    kivTrace(KIV_CAT_ENTRY, 1, "main\n");
    std::vector<std::thread> threads;
    for (int n = 0; n < 3; n++)
        threads.emplace_back([kivTrace, n] { kivTrace(KIV_CAT_SQL, 1, "worker %d\n", n); });
    for (auto &thread : threads)
        thread.join();
    const std::string text = read_file(log);
    EXPECT_NE(text.find("(ENTRY) main\n"), std::string::npos) << text;
    for (int n = 0; n < 3; n++)
        EXPECT_NE(text.find("(SQL)   worker " + std::to_string(n) + "\n"), std::string::npos);
    EXPECT_TRUE(open_here(log)) << "open while the library is loaded";
    unload();
    EXPECT_FALSE(open_here(log)) << "closed by the loading thread's process detach";
}

/* Whether the leak checker runs (GCC says so one way, clang another). */
#if defined(__SANITIZE_ADDRESS__)
#define KIV_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_LEAK_CHECKER 1
#endif
#endif
#if defined(KIV_LEAK_CHECKER)
extern "C" void __lsan_disable(void);
extern "C" void __lsan_enable(void);
#define KIV_LEAKS_EXPECTED_BEGIN() __lsan_disable()
#define KIV_LEAKS_EXPECTED_END() __lsan_enable()
#else
#define KIV_LEAKS_EXPECTED_BEGIN()
#define KIV_LEAKS_EXPECTED_END()
#endif

TEST_F(Loader, SharedFileStaysOpenWhenAnotherThreadUnloads)
{
    settings("0", log);
    /* The shared record stays with the loading thread until the process
       ends: the leak checker is told so. */
    KIV_LEAKS_EXPECTED_BEGIN();
    load(KIV_LIBRARY_PATH);
    trace()(KIV_CAT_SQL, 1, "line\n");
    KIV_LEAKS_EXPECTED_END();
    std::thread([this] { unload(); }).join();
    EXPECT_NE(read_file(log).find("(SQL)   line\n"), std::string::npos);
    EXPECT_TRUE(open_here(log)) << "the shared record belongs to the loading thread";
}

TEST_F(Loader, PerThreadFileIsClosedAtItsThreadsEnd)
{
    settings("1", log);
    load(KIV_LIBRARY_PATH);
    EXPECT_EQ(variable<int32_t>("TraceOption"), 1);
    EXPECT_EQ(variable<TraceLog *>("pOneTraceLog"), nullptr);
    KivTraceFn kivTrace = trace();
    for (int n = 0; n < 3; n++) {
        std::thread([kivTrace, n] { kivTrace(KIV_CAT_SQL, 1, "thread %d\n", n); }).join();
        const auto files = per_thread_files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(read_file(files[0]).find("(SQL)   thread " + std::to_string(n) + "\n"),
                  std::string::npos);
        EXPECT_FALSE(open_here(files[0])) << "closed at the thread's end, the library loaded";
        remove_tree(files[0]);
    }
    EXPECT_FALSE(file_exists(log));
}

#if defined(_WIN32)
/* POSIX has no thread-start notification: the handler's thread attach is
   proven directly in test_lifecycle. */
TEST_F(Loader, ThreadAttachMakesANewSharedRecordAfterTheHostClearedIt)
{
    settings("0", log);
    load(KIV_LIBRARY_PATH);
    TraceLog *&shared = variable<TraceLog *>("pOneTraceLog");
    TraceLog *old = shared;
    shared = nullptr;
    KivTraceFn kivTrace = trace();
    std::thread([kivTrace] { kivTrace(KIV_CAT_SQL, 1, "from the new record\n"); }).join();
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, old);
    EXPECT_NE(shared->hLogFile, SSLOGF_INVALID);
    EXPECT_NE(read_file(log).find("(SQL)   from the new record\n"), std::string::npos);
}
#endif

namespace {

/* The report lives in the test's memory; the probe finds it by address. */
ProbeReport gReport;

void name_report(void)
{
    env_set(KIV_PROBE_REPORT, probe_report_address(&gReport).c_str());
}

} // namespace

TEST_F(Loader, ProbeSeesEachNotificationOnceAndNothingIsLeftAfterUnload)
{
    settings("0", log);
    gReport = ProbeReport{};
    name_report();
    load(KIV_PROBE_PATH);
    EXPECT_EQ(gReport.notifications[DLL_PROCESS_ATTACH], 1);
    EXPECT_TRUE(gReport.attach_result);
    KivTraceFn kivTrace = trace();
    kivTrace(KIV_CAT_SQL, 1, "main\n");
    std::thread([kivTrace] { kivTrace(KIV_CAT_SQL, 1, "worker\n"); }).join();
#if defined(_WIN32)
    EXPECT_EQ(gReport.notifications[DLL_THREAD_ATTACH], 1);
    EXPECT_EQ(gReport.notifications[DLL_THREAD_DETACH], 1);
#else
    /* Natively only threads that hold a record see their detach. */
    EXPECT_EQ(gReport.notifications[DLL_THREAD_ATTACH], 0);
    EXPECT_EQ(gReport.notifications[DLL_THREAD_DETACH], 0);
#endif
    dynlib_function<void (*)(void)>(library, "kiv_probe_refresh")();
    EXPECT_EQ(gReport.live, (SeamLive{1, 1, 1, 1, 1, 1}));
    unload();
    EXPECT_EQ(gReport.notifications[DLL_PROCESS_DETACH], 1);
    EXPECT_EQ(gReport.live, kNothingLive);
}

TEST_F(Loader, ProbeFailedAttachIsUndoneByExactlyOneDetach)
{
    const struct {
        const char *entry;
        const char *option;
    } cases[] = {
        {"TlsAlloc", "0"},
        {"TlsAlloc", "1"},
        {"VirtualAlloc", "0"},
        {"TlsSetValue", "0"},
    };
    for (const auto &c : cases) {
        settings(c.option, log);
        gReport = ProbeReport{};
        strcpy(gReport.fail_entry, c.entry);
        gReport.fail_at = 1;
        name_report();
        library = dynlib_open(host_path(KIV_PROBE_PATH));
#if defined(_WIN32)
        EXPECT_EQ(library, nullptr) << c.entry << ": the load fails";
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DLL_INIT_FAILED);
#else
        /* A load cannot be refused here: the library stays, tracing off. */
        ASSERT_NE(library, nullptr) << dynlib_error();
        trace()(KIV_CAT_SQL, 1, "dropped\n");
        EXPECT_FALSE(file_exists(log));
        unload();
#endif
        EXPECT_EQ(gReport.notifications[DLL_PROCESS_ATTACH], 1) << c.entry;
        EXPECT_FALSE(gReport.attach_result);
        EXPECT_EQ(gReport.notifications[DLL_PROCESS_DETACH], 1) << c.entry;
        EXPECT_EQ(gReport.live, kNothingLive) << c.entry;
        library = nullptr;
    }
}

#if defined(_WIN32)
/* A thread attach that cannot make the shared record must not end its
   thread (the loader's lock would stay with a dead thread and wedge the
   process): the thread runs, later threads start, and the unload returns. */
TEST_F(Loader, ProbeFailedThreadAttachLetsThreadsRunAndTheModuleUnload)
{
    settings("0", log);
    gReport = ProbeReport{};
    strcpy(gReport.fail_entry, "VirtualAlloc");
    gReport.fail_at = 2; /* the first is the shared record of process attach */
    name_report();
    load(KIV_PROBE_PATH);
    TraceLog *&shared = variable<TraceLog *>("pOneTraceLog");
    shared = nullptr;
    KivTraceFn kivTrace = trace();
    bool ran = false;
    std::thread([&] {
        kivTrace(KIV_CAT_SQL, 1, "dropped\n");
        ran = true;
    }).join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(shared, nullptr);
    std::thread([&] { kivTrace(KIV_CAT_SQL, 1, "written\n"); }).join();
    ASSERT_NE(shared, nullptr) << "the next thread attach made the record";
    EXPECT_EQ(gReport.notifications[DLL_THREAD_ATTACH], 2);
    unload();
    EXPECT_EQ(gReport.notifications[DLL_PROCESS_DETACH], 1);
    /* The second thread's record stays with it, as another thread's does. */
    EXPECT_EQ(gReport.live, (SeamLive{1, 1, 1, 0, 0, 0}));
    const std::string text = read_file(log);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("(SQL)   written\n"), std::string::npos);
}
#endif
