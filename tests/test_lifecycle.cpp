/*
 * test_lifecycle.cpp - the loader notification handler: what process attach
 * builds in each mode, what each failure of it undoes with the detach that
 * follows, thread attach and detach, and what process detach releases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "module_fixture.h"
#include "seam_harness.h"
#include "testutil.h"
#include "trace_fixture.h"

namespace {

// Each test calls HandleLoaderNotification itself with a chosen reason, so the real loader plays
// no part. The live counts of the tracking layer then show what the handler took and what it gave
// back.
class Lifecycle : public AttachedModuleTest {
protected:
    std::string log = dir.file("TraceLog");

    /* Process attach with the settings key served from memory, under the
       tracking layer. */
    BOOL attach(const char *option, const std::string *name = nullptr)
    {
        // A null name falls back to the fixture's own log path. The option string picks the mode:
        // "0" and "2" build a shared record, "1" keeps a record per thread.
        const std::string &file = name ? *name : log;
        return attach_tracked({file.c_str(), "1", "255", option});
    }
    // A fixed thread id makes the trace text predictable: 0x1a2c is printed as "TID:1a2c" and, in
    // per-thread mode, becomes part of the file name.
    void SetUp() override { trace_fake_thread_id(0x1a2c); }
};

// The answer depends on the calling thread, since a TLS slot holds a separate value for each one.
// Tests that want another thread's record must call this on that thread and carry the pointer out.
TraceLog *slot_record(void)
{
    return (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
}

/* Runs f on a thread of its own and waits for it. */
template <typename F> void on_other_thread(F f)
{
    // The join orders everything f wrote before the caller's next statement, so plain locals
    // captured by reference can be read afterwards without atomics.
    std::thread thread(f);
    thread.join();
}

} // namespace

TEST_F(Lifecycle, AttachWithoutAnySettingsKeyLeavesTracingOff)
{
    kiv_os_reset();
    seam_begin();
    // The last argument makes the failure persist beyond the first call, so the default path fails
    // as well as the chosen one.
    seam_fail_entry("RegOpenKeyExA", 1, true);
    // Set by hand because this test does not go through attach().
    attached = true;
    ASSERT_TRUE(HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(seam_calls("RegOpenKeyExA"), 2) << "the chosen path, then the default";
    EXPECT_EQ(ghSettingsKey, nullptr);
    // The OR is zero only if all three settings are zero.
    EXPECT_EQ(TraceLevel | TraceCategory | TraceOption, 0);
    EXPECT_EQ(gszTraceFileName[0], '\0');
    /* Shared mode: slot, lock and a shared record whose file is not open. */
    ASSERT_NE(pOneTraceLog, nullptr);
    EXPECT_EQ(slot_record(), pOneTraceLog);
    EXPECT_EQ(pOneTraceLog->hLogFile, SSLOGF_INVALID);
    // The counts are, in order, open files, task memory blocks, memory regions, settings keys, TLS
    // slots and locks. Here the record's region, the slot and the lock are held, with no key.
    EXPECT_EQ(seam_live(), (SeamLive{0, 0, 1, 0, 1, 1}));
    // -1 sets every bit of the level and the category, so neither filter can be what stops the
    // trace below.
    set_setting(TraceLevel, -1);
    set_setting(TraceCategory, -1);
    KivTrace(KIV_CAT_SQL, 1, "nowhere\n");
    EXPECT_EQ(seam_calls("CreateFileA"), 0) << "an empty trace file name turns tracing off";
    detach();
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(Lifecycle, SharedModeBuildsLockSlotAndSharedRecord)
{
    // Option "2" leaves the lowest bit clear, so a nonzero option still gives shared mode.
    ASSERT_TRUE(attach("2"));
    ASSERT_NE(pOneTraceLog, nullptr);
    EXPECT_EQ(slot_record(), pOneTraceLog);
    EXPECT_EQ(pOneTraceLog->dwSignature, TRACELOG_SIGNATURE);
    EXPECT_EQ(pOneTraceLog->dwLevel, 1u);
    EXPECT_TRUE(gbTraceLockReady);
    EXPECT_EQ(seam_live(), (SeamLive{0, 0, 1, 1, 1, 1})) << "no file opened at attach";
    EXPECT_FALSE(file_exists(log));
}

TEST_F(Lifecycle, PerThreadModeBuildsOnlyTheSlot)
{
    ASSERT_TRUE(attach("1"));
    EXPECT_EQ(pOneTraceLog, nullptr);
    EXPECT_FALSE(gbTraceLockReady);
    // No record exists yet for this thread: in this mode the first trace call makes it, not the
    // attach.
    EXPECT_EQ(slot_record(), nullptr);
    EXPECT_EQ(seam_live(), (SeamLive{0, 0, 0, 1, 1, 0}));
    detach();
    EXPECT_EQ(seam_live(), kNothingLive);
    EXPECT_EQ(gdwLOGTlsIndex, TLS_OUT_OF_INDEXES);
}

// The rows differ in how much attach undoes itself. A failed TlsAlloc leaves nothing behind, a
// failed VirtualAlloc leaves key, slot and lock for the detach, and a failed TlsSetValue has
// already freed the slot and the region, leaving only key and lock.
TEST_F(Lifecycle, EachFailureOfProcessAttachIsUndoneByTheDetachThatFollows)
{
    const struct {
        const char *entry;
        const char *option;
        SeamLive afterAttach; /* what attach leaves for the detach */
        long lockDeletes;     /* DeleteCriticalSection calls of the detach */
    } cases[] = {
        {"TlsAlloc", "0", {0, 0, 0, 0, 0, 0}, 0},
        {"TlsAlloc", "1", {0, 0, 0, 0, 0, 0}, 0},
        {"VirtualAlloc", "0", {0, 0, 0, 1, 1, 1}, 1},
        {"TlsSetValue", "0", {0, 0, 0, 1, 0, 1}, 1},
    };
    for (const auto &c : cases) {
        kiv_os_reset();
        trace_serve_settings({log.c_str(), "1", "255", c.option});
        seam_begin();
        seam_fail_entry(c.entry, 1, false);
        EXPECT_FALSE(HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr)) << c.entry;
        EXPECT_EQ(seam_live(), c.afterAttach) << c.entry << " option " << c.option;
        EXPECT_EQ(pOneTraceLog, nullptr);
        // The index must match the slot count: a freed slot whose old index stayed behind would be
        // freed again by the detach.
        EXPECT_EQ(gdwLOGTlsIndex == TLS_OUT_OF_INDEXES, c.afterAttach.slots == 0);
        // Counted after the attach, so the difference below holds only the deletes made by the
        // detach. It must be 0 where no lock was left and exactly 1 otherwise.
        const long deletesBefore = seam_calls("DeleteCriticalSection");
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(seam_calls("DeleteCriticalSection") - deletesBefore, c.lockDeletes) << c.entry;
        EXPECT_EQ(seam_live(), kNothingLive) << c.entry;
        EXPECT_EQ(ghSettingsKey, nullptr);
        EXPECT_EQ(gdwLOGTlsIndex, TLS_OUT_OF_INDEXES);
        EXPECT_FALSE(gbTraceLockReady);
        seam_end();
    }
}

TEST_F(Lifecycle, ThreadAttachChangesNothingWhileTheSharedRecordExists)
{
    for (const char *option : {"0", "1"}) {
        ASSERT_TRUE(attach(option));
        // With option "1" this is null, and the check below then says that thread attach must not
        // create a shared record in per-thread mode.
        TraceLog *shared = pOneTraceLog;
        const long before = seam_fallible_calls();
        BOOL result = FALSE;
        on_other_thread(
            [&] { result = HandleLoaderNotification(nullptr, DLL_THREAD_ATTACH, nullptr); });
        EXPECT_TRUE(result);
        EXPECT_EQ(pOneTraceLog, shared);
        EXPECT_EQ(seam_fallible_calls(), before) << option;
        detach();
    }
}

TEST_F(Lifecycle, ThreadAttachMakesANewSharedRecordAfterTheHostClearedIt)
{
    ASSERT_TRUE(attach("0"));
    TraceLog *old = pOneTraceLog;
    // Only the global pointer is cleared. The loading thread's slot still holds the old record,
    // which is how the final detach can release it.
    pOneTraceLog = nullptr;
    TraceLog *made = nullptr;
    on_other_thread([&] {
        trace_fake_thread_id(0x4242);
        ASSERT_TRUE(HandleLoaderNotification(nullptr, DLL_THREAD_ATTACH, nullptr));
        made = slot_record();
        KivTrace(KIV_CAT_SQL, 1, "new record\n");
        trace_fake_thread_id(0);
    });
    // An ASSERT inside the lambda leaves only the lambda, so this check is what stops the test
    // when the attach there failed.
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, old);
    EXPECT_EQ(pOneTraceLog, made);
    EXPECT_EQ(read_file(log), "TID:4242 (SQL)   new record\n");
    detach();
    /* The old record was the loading thread's; the new one stays with its
       (ended) thread, as a record of another thread does. */
    EXPECT_EQ(seam_live(), (SeamLive{1, 1, 1, 0, 0, 0}));
    DestroyTraceLog(made);
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(Lifecycle, SharedRecordIsCompleteBeforeATracingThreadFindsIt)
{
    /* The tracing thread and the attaching one meet through the record
       alone: only its publication orders the two (ThreadSanitizer sees a
       record published before its fields are set). */
    ASSERT_TRUE(attach("0"));
    TraceLog *old = pOneTraceLog;
    pOneTraceLog = nullptr;
    // Both flags are used with relaxed order on purpose: acquire and release would order the two
    // threads themselves and hide a record published too early. The local attached also hides the
    // fixture's flag of that name.
    std::atomic<bool> tracing{false}, attached{false};
    std::thread tracer([&] {
        trace_fake_thread_id(0x5151);
        int callsAfterTheAttach = 0;
        do {
            // Counting starts once the attach is done, so the tracer makes at most 100 more calls
            // and the test ends even if the record is never found.
            if (attached.load(std::memory_order_relaxed))
                callsAfterTheAttach++;
            KivTrace(KIV_CAT_SQL, 1, "found\n");
            tracing.store(true, std::memory_order_relaxed);
        } while (read_file(log).empty() && callsAfterTheAttach < 100);
        trace_fake_thread_id(0);
    });
    TraceLog *made = nullptr;
    std::thread attacher([&] {
        // Waits until one trace call has run against the null pointer, so the tracer is already at
        // work when the new record appears.
        while (!tracing.load(std::memory_order_relaxed))
            std::this_thread::yield();
        EXPECT_TRUE(HandleLoaderNotification(nullptr, DLL_THREAD_ATTACH, nullptr));
        made = slot_record();
        attached.store(true, std::memory_order_relaxed);
    });
    attacher.join();
    tracer.join();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(pOneTraceLog, made);
    // Exactly one line, because the tracer stops as soon as the log is no longer empty.
    EXPECT_EQ(read_file(log), "TID:5151 (SQL)   found\n");
    // Puts the loading thread's record back before the detach. The new one belongs to the ended
    // attacher thread and is destroyed by hand below.
    pOneTraceLog = old;
    detach();
    DestroyTraceLog(made);
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(Lifecycle, FailedThreadAttachLetsTheThreadRunAndTheNextOneRetries)
{
    for (const char *entry : {"VirtualAlloc", "TlsSetValue"}) {
        ASSERT_TRUE(attach("0"));
        TraceLog *old = pOneTraceLog;
        pOneTraceLog = nullptr;
        const SeamLive before = seam_live();
        // The failure hits one call, counted from here and not from the attach above, so the
        // second thread attach below succeeds.
        seam_fail_entry(entry, 1, false);
        BOOL result = FALSE;
        bool ranItsWork = false;
        on_other_thread([&] {
            result = HandleLoaderNotification(nullptr, DLL_THREAD_ATTACH, nullptr);
            KivTrace(KIV_CAT_SQL, 1, "dropped\n");
            ranItsWork = true;
        });
        // The handler reports success even though no record could be made; the thread merely runs
        // without tracing.
        EXPECT_TRUE(result) << entry;
        EXPECT_TRUE(ranItsWork);
        EXPECT_EQ(pOneTraceLog, nullptr);
        EXPECT_EQ(seam_live(), before) << entry << ": what it took is given back";
        EXPECT_FALSE(file_exists(log));

        TraceLog *made = nullptr;
        on_other_thread([&] {
            EXPECT_TRUE(HandleLoaderNotification(nullptr, DLL_THREAD_ATTACH, nullptr));
            made = slot_record();
        });
        EXPECT_NE(made, nullptr);
        EXPECT_EQ(pOneTraceLog, made);
        pOneTraceLog = old;
        detach();
        DestroyTraceLog(made);
        EXPECT_EQ(seam_live(), kNothingLive);
    }
}

TEST_F(Lifecycle, ThreadDetachInSharedModeReleasesNothing)
{
    ASSERT_TRUE(attach("0"));
    KivTrace(KIV_CAT_SQL, 1, "before\n");
    const SeamLive before = seam_live();
    EXPECT_TRUE(HandleLoaderNotification(nullptr, DLL_THREAD_DETACH, nullptr));
    EXPECT_EQ(seam_live(), before);
    KivTrace(KIV_CAT_SQL, 1, "after\n");
    EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   before\nTID:1a2c (SQL)   after\n");
}

TEST_F(Lifecycle, ThreadDetachInPerThreadModeReleasesTheEndingThreadsRecord)
{
    // The parent directory does not exist, so the file cannot be opened although a record is made.
    const std::string missing = join_path(dir.file("missing"), "trace");
    const struct {
        const char *what;
        const std::string *name;
        bool traces;
        const char *failClose; /* entry to fail during the detach, or NULL */
        long taskBlocksLeft;
    } cases[] = {
        {"never traced", nullptr, false, nullptr, 0},
        {"file never opened", &missing, true, nullptr, 0},
        {"file open", nullptr, true, nullptr, 0},
        {"close fails: the name copy stays", nullptr, true, "CloseHandle", 1},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(attach("1", c.name));
        SeamLive during{};
        char *nameCopy = nullptr;
        on_other_thread([&] {
            if (c.traces)
                KivTrace(KIV_CAT_SQL, 1, "mine\n");
            during = seam_live();
            // The name pointer is taken before the detach because the record holding it is gone
            // afterwards. A thread that never traced has no record, so its slot is null.
            if (slot_record())
                nameCopy = slot_record()->pszLogName;
            if (c.failClose)
                seam_fail_entry(c.failClose, 1, false);
            EXPECT_TRUE(HandleLoaderNotification(nullptr, DLL_THREAD_DETACH, nullptr));
        });
        EXPECT_EQ(during.regions, c.traces ? 1 : 0) << c.what;
        // Key and slot belong to the process and outlive the thread. In the row with the failing
        // close, the name copy is the one block left, and the test frees it itself.
        EXPECT_EQ(seam_live(), (SeamLive{0, c.taskBlocksLeft, 0, 1, 1, 0})) << c.what;
        if (c.taskBlocksLeft)
            ssmem_free(nameCopy);
        detach();
        seam_end();
    }
}

TEST_F(Lifecycle, ProcessDetachOnTheLoadingThreadReleasesTheSharedRecord)
{
    ASSERT_TRUE(attach("0"));
    KivTrace(KIV_CAT_SQL, 1, "x\n");
    EXPECT_EQ(seam_live(), (SeamLive{1, 1, 1, 1, 1, 1}));
    detach();
    EXPECT_EQ(seam_live(), kNothingLive);
    // sslogfdel returns 0 here but -1 while the file is still open, so its result tells whether
    // the detach closed the file.
    EXPECT_EQ(sslogfdel(log.c_str()), 0) << "the file was closed";
}

TEST_F(Lifecycle, ProcessDetachOnAnotherThreadLeavesTheSharedFileOpen)
{
    ASSERT_TRUE(attach("0"));
    KivTrace(KIV_CAT_SQL, 1, "x\n");
    TraceLog *shared = pOneTraceLog;
    // The detaching thread's slot is empty, so the record is not released, while key, slot and
    // lock are.
    on_other_thread([&] { detach(); });
    EXPECT_EQ(seam_live(), (SeamLive{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(sslogfdel(log.c_str()), -1) << "still open";
    DestroyTraceLog(shared);
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(Lifecycle, ProcessDetachInPerThreadModeReleasesOnlyTheDetachingThreadsRecord)
{
    ASSERT_TRUE(attach("1"));
    // Stage 1 says the worker's record exists, stage 2 lets the worker end. In between, the detach
    // runs while the worker is still alive.
    std::atomic<int> stage{0};
    TraceLog *workers = nullptr;
    std::thread worker([&] {
        trace_fake_thread_id(0x777);
        KivTrace(KIV_CAT_SQL, 1, "worker\n");
        workers = slot_record();
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
    });
    while (stage != 1)
        std::this_thread::yield();
    KivTrace(KIV_CAT_SQL, 1, "main\n");
    // EXPECT rather than ASSERT while the worker runs: an early return would destroy a joinable
    // std::thread, which terminates the process.
    EXPECT_EQ(seam_live().files, 2);
    detach();
    EXPECT_EQ(seam_live(), (SeamLive{1, 1, 1, 0, 0, 0})) << "the worker's record remains";
    // The id is padded to four places in the text but not in the file name, so 0x777 gives "TID:
    // 777" and a name ending in "777.trc".
    EXPECT_EQ(read_file(log + "777.trc"), "TID: 777 (SQL)   worker\n");
    EXPECT_EQ(read_file(log + "1a2c.trc"), "TID:1a2c (SQL)   main\n");
    stage = 2;
    worker.join();
    DestroyTraceLog(workers);
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(Lifecycle, OtherReasonsDoNothing)
{
    ASSERT_TRUE(attach("0"));
    const long before = seam_fallible_calls();
    const SeamLive live = seam_live();
    // The four known reasons are 0 to 3. These values are the next two above them and two that
    // would be negative as signed numbers.
    for (DWORD reason : {4u, 5u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_TRUE(HandleLoaderNotification(nullptr, reason, nullptr)) << reason;
    EXPECT_EQ(seam_fallible_calls(), before);
    EXPECT_EQ(seam_live(), live);
}
