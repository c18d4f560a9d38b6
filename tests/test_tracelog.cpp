/*
 * test_tracelog.cpp - trace log records: what a new one holds, opening and
 * releasing, and each failure path through the platform table with nothing
 * left behind.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "seam_harness.h"
#include "testutil.h"
#include "trace_fixture.h"

namespace {

/* A slot of its own for the records of a test, as process attach makes. */
class TraceLogTest : public ::testing::Test {
protected:
    TempDir dir;
    // Depends on dir, which therefore has to stay declared before it.
    std::string log = dir.file("TraceLog");

    // The table is reset first, so the slot comes from the real entries. Counting starts last, so
    // it covers what the test does and not the setup.
    void SetUp() override
    {
        kiv_os_reset();
        gdwLOGTlsIndex = kiv_os.TlsAlloc();
        ASSERT_NE(gdwLOGTlsIndex, TLS_OUT_OF_INDEXES);
        // A value other than zero, so that tests can tell a level taken from the setting (5) from
        // one passed to an open (0x30 or 9).
        kiv_store(TraceLevel, 5);
        seam_begin();
    }
    // Counting stops before the slot is given back, and the settings return to zero because they
    // are globals that later tests share.
    void TearDown() override
    {
        seam_end();
        kiv_os.TlsFree(gdwLOGTlsIndex);
        gdwLOGTlsIndex = TLS_OUT_OF_INDEXES;
        kiv_store(TraceLevel, 0);
        kiv_store(TraceCategory, 0);
        kiv_store(TraceOption, 0);
        gszTraceFileName[0] = '\0';
    }
    // Also called from several threads at once, each of which gets a record in its own slot. It
    // returns a value, so it can use EXPECT but not ASSERT, and callers may still receive null.
    TraceLog *create(void)
    {
        TraceLogFailure failure;
        TraceLog *record = CreateTraceLog(&failure);
        EXPECT_NE(record, nullptr);
        return record;
    }
};

TraceLog *slot_record(void)
{
    return (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
}

} // namespace

TEST_F(TraceLogTest, NewRecordIsNotOpenAndHeldInTheSlot)
{
    TraceLog *record = create();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hLogFile, SSLOGF_INVALID);
    EXPECT_EQ(record->pszLogName, nullptr);
    EXPECT_EQ(record->dwLevel, 5u);
    EXPECT_EQ(record->dwThreadId, 0u);
    EXPECT_EQ(record->qwReserved1, 0u);
    EXPECT_EQ(record->qwReserved2, 0u);
    EXPECT_EQ(record->dwSignature, TRACELOG_SIGNATURE);
    EXPECT_EQ(slot_record(), record);
    // The third number is the record's own block; the first two, open files and name copies, stay
    // 0 until an open succeeds.
    EXPECT_EQ(seam_live(), (SeamLive{0, 0, 1, 0, 0, 0}));
    DestroyTraceLog(record);
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(TraceLogTest, CreateFailuresLeaveNothingAndTheSlotUnchanged)
{
    const struct {
        const char *entry;
        TraceLogFailure failure;
    } cases[] = {
        {"VirtualAlloc", TRACELOG_NO_BLOCK},
        {"TlsSetValue", TRACELOG_NO_SLOT},
    };
    for (const auto &c : cases) {
        // Fails the next call of the entry once; later calls work again, so the cases do not
        // disturb each other.
        seam_fail_entry(c.entry, 1, false);
        // Starts as the other failure code, so the check below passes only if the function really
        // stored its reason.
        TraceLogFailure failure =
            c.failure == TRACELOG_NO_BLOCK ? TRACELOG_NO_SLOT : TRACELOG_NO_BLOCK;
        EXPECT_EQ(CreateTraceLog(&failure), nullptr) << c.entry;
        EXPECT_EQ(failure, c.failure) << c.entry;
        EXPECT_EQ(slot_record(), nullptr);
        EXPECT_EQ(seam_live(), kNothingLive) << c.entry;
    }
    /* The failed slot store gave its block back with both requests. */
    EXPECT_EQ(seam_calls("VirtualFree"), 2);
}

TEST_F(TraceLogTest, OpenTakesTheLevelPassedAndANameCopy)
{
    TraceLog *record = create();
    // Wiped so that the check below can tell a signature set by the open from the one left by the
    // creation.
    record->dwSignature = 0;
    ASSERT_EQ(OpenTraceLog(record, 0x30, log.c_str()), 1);
    EXPECT_NE(record->hLogFile, SSLOGF_INVALID);
    ASSERT_NE(record->pszLogName, nullptr);
    EXPECT_STREQ(record->pszLogName, log.c_str());
    // A different address with equal text: the record has its own copy, which has to be freed with
    // it.
    EXPECT_NE(record->pszLogName, log.c_str());
    EXPECT_EQ(record->dwLevel, 0x30u) << "the level of the open, not of the creation";
    EXPECT_EQ(record->dwSignature, TRACELOG_SIGNATURE) << "set again by the open";
    EXPECT_EQ(seam_live(), (SeamLive{1, 1, 1, 0, 0, 0}));
    // The release closes the file and frees the name copy but keeps the block. The block has to go
    // second, because the release still reads the record.
    EXPECT_EQ(ReleaseTraceLog(record), 1);
    FreeTraceLogBlock(record);
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(TraceLogTest, FailedOpenLeavesTheRecordNotOpenAndTheNextOpenStartsAfresh)
{
    const std::string missing = join_path(dir.file("missing"), "trace");
    // The entries fail at successive stages, so each has more to undo. When the move to the end is
    // refused, the file is already open and the name already copied, and both must be given back.
    const struct {
        const char *what;
        const char *entry; /* fails once; NULL: the name cannot be opened */
        const std::string *name;
    } cases[] = {
        {"no name copy", "CoTaskMemAlloc", &log},
        {"open refused", "CreateFileA", &log},
        {"move to the end refused", "SetFilePointer", &log},
        {"missing folder", nullptr, &missing},
    };
    for (const auto &c : cases) {
        TraceLog *record = create();
        if (c.entry)
            seam_fail_entry(c.entry, 1, false);
        EXPECT_EQ(OpenTraceLog(record, 9, c.name->c_str()), 0) << c.what;
        EXPECT_EQ(record->hLogFile, SSLOGF_INVALID) << c.what;
        EXPECT_EQ(record->pszLogName, nullptr) << c.what;
        // The level passed was 9 but the record still has the 5 of its creation, so the level is
        // stored only when the open succeeds.
        EXPECT_EQ(record->dwLevel, 5u) << c.what << ": untouched";
        EXPECT_EQ(seam_live(), (SeamLive{0, 0, 1, 0, 0, 0})) << c.what;

        // The injected failure is used up by now, so the same record opens normally. Nothing from
        // the failed attempt may stand in its way.
        EXPECT_EQ(OpenTraceLog(record, 9, log.c_str()), 1) << c.what;
        EXPECT_EQ(record->dwLevel, 9u);
        EXPECT_EQ(seam_live(), (SeamLive{1, 1, 1, 0, 0, 0})) << c.what;
        DestroyTraceLog(record);
        EXPECT_EQ(seam_live(), kNothingLive) << c.what;
    }
}

/* What the library hands to the debug output. */
std::mutex gNoticeLock;
// Holds copies of the texts, so a notice stays readable after the library's own buffer is gone.
// Threads add to it at the same time, hence the lock.
std::vector<std::string> gNotices;

void WINAPI collect_notice(LPCSTR text)
{
    std::lock_guard<std::mutex> hold(gNoticeLock);
    gNotices.push_back(text);
}

TEST_F(TraceLogTest, FailedOpenIsToldOncePerNameAndErrorFromAnyThread)
{
    gNotices.clear();
    kiv_os.OutputDebugStringA = collect_notice;
    const std::string missing = join_path(dir.file("missing"), "trace.log");
    const std::string other = join_path(dir.file("gone"), "trace.log");
    // Makes 8 * 20 = 160 failing opens of one name. One notice in total shows that the memory of
    // what was told is shared by all threads and not kept per record.
    auto open_from_threads = [&](const std::string &name) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                TraceLog *record = create();
                for (int i = 0; i < 20; i++)
                    EXPECT_EQ(OpenTraceLog(record, 1, name.c_str()), 0);
                DestroyTraceLog(record);
            });
        for (std::thread &thread : threads)
            thread.join();
    };
    open_from_threads(missing);
    // Stops the test if there is no notice, since the lines below index into the list.
    ASSERT_EQ(gNotices.size(), 1u);
    EXPECT_NE(gNotices[0].find("\"" + missing + "\": error 3 (the folder does not exist)"),
              std::string::npos)
        << gNotices[0];
    EXPECT_NE(gNotices[0].find("dropped"), std::string::npos);
    EXPECT_EQ(gNotices[0].back(), '\n');

    open_from_threads(other);
    EXPECT_EQ(gNotices.size(), 2u) << "another name is another cause";

    TraceLog *record = create();
    // The name has been told before with error 3; the injected refusal gives error 5, and the new
    // pair of name and error earns a notice of its own.
    seam_fail_entry("CreateFileA", 1, false);
    EXPECT_EQ(OpenTraceLog(record, 1, missing.c_str()), 0);
    ASSERT_EQ(gNotices.size(), 3u) << "the same name with another error";
    EXPECT_NE(gNotices[2].find("error 5 (access is denied)"), std::string::npos) << gNotices[2];

    EXPECT_EQ(OpenTraceLog(record, 1, log.c_str()), 1);
    EXPECT_EQ(gNotices.size(), 3u) << "nothing told for a file that opens";
    DestroyTraceLog(record);
}

TEST_F(TraceLogTest, ReleaseCases)
{
    EXPECT_EQ(ReleaseTraceLog(nullptr), 1);

    /* Never opened: nothing to close or free. */
    TraceLog *record = create();
    // Taken before the release because the count runs on from earlier calls; only the difference
    // says whether a handle was closed.
    const long closes = seam_calls("CloseHandle");
    EXPECT_EQ(ReleaseTraceLog(record), 1);
    EXPECT_EQ(seam_calls("CloseHandle"), closes);
    FreeTraceLogBlock(record);

    /* Without the signature: refused, file and name copy untouched. */
    record = create();
    ASSERT_EQ(OpenTraceLog(record, 1, log.c_str()), 1);
    // The signature is what the release checks before it trusts the pointers in a record. With a
    // wrong one it must touch nothing, so all three items stay live.
    record->dwSignature = 0xDEADBEEF;
    EXPECT_EQ(ReleaseTraceLog(record), 0);
    EXPECT_EQ(seam_live(), (SeamLive{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(sslogfdel(log.c_str()), -1) << "still open";

    /* A failed close: 0, and the name copy stays allocated. */
    record->dwSignature = TRACELOG_SIGNATURE;
    // Kept because the failed release does not free the copy, and the test has to do so itself to
    // end with nothing live.
    char *name = record->pszLogName;
    seam_fail_entry("CloseHandle", 1, false);
    EXPECT_EQ(ReleaseTraceLog(record), 0);
    EXPECT_EQ(seam_live(), (SeamLive{0, 1, 1, 0, 0, 0}));
    ssmem_free(name);
    FreeTraceLogBlock(record);
    EXPECT_EQ(seam_live(), kNothingLive);
}

TEST_F(TraceLogTest, BlockIsReleasedEvenWhenTheDecommitIsRefused)
{
    TraceLog *record = create();
    // Refuses the first of the two requests, the decommit. The count of 2 shows that the release
    // is still asked for, and that refused calls are counted too.
    seam_fail_entry("VirtualFree", 1, false);
    FreeTraceLogBlock(record);
    EXPECT_EQ(seam_calls("VirtualFree"), 2);
    EXPECT_EQ(seam_live(), kNothingLive);
}

/* The failure paths as a trace call meets them, in per-thread mode, where
   the call makes and opens the record itself. */
TEST(TraceCallFailures, EachDropsTheLineAndTheNextCallStartsAfresh)
{
    TempDir dir;
    const std::string log = dir.file("TraceLog");
    // In the order a first call meets them: the block, the slot, the name copy, the file. The
    // first two leave no record; after the others a record may stay, but not open.
    const char *entries[] = {"VirtualAlloc", "TlsSetValue", "CoTaskMemAlloc", "CreateFileA"};
    for (const char *entry : entries) {
        trace_fake_thread_id(0x1a2c);
        ASSERT_TRUE(trace_attach_tracked({log.c_str(), "1", "255", "1"}));
        seam_fail_entry(entry, 1, false);
        KivTrace(KIV_CAT_SQL, 1, "dropped\n");
        const TraceLog *record = slot_record();
        if (record != nullptr)
            EXPECT_EQ(record->hLogFile, SSLOGF_INVALID) << entry;
        // Blocks are left out of this sum because a record that could not open its file may stay
        // in the slot for the next call.
        EXPECT_EQ(seam_live().files + seam_live().task_blocks, 0) << entry;
        KivTrace(KIV_CAT_SQL, 1, "written\n");
        EXPECT_EQ(read_file(log + "1a2c.trc"), "TID:1a2c (SQL)   written\n") << entry;
        // Sent by hand in place of a real unload, so the record is released while the harness
        // still counts.
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(seam_live(), kNothingLive) << entry;
        seam_end();
        // Files are opened for appending, so the line of this round would otherwise show up in the
        // next.
        remove_tree(log + "1a2c.trc");
        trace_fake_thread_id(0);
    }
}

TEST(TraceCallFailures, SharedFileThatCannotOpenIsRetriedUnderTheLockEachCall)
{
    TempDir dir;
    const std::string log = dir.file("TraceLog");
    trace_fake_thread_id(0x1a2c);
    ASSERT_TRUE(trace_attach_tracked({log.c_str(), "1", "255", "0"}));
    // With true the failure lasts from the first call on, so every attempt to open is refused
    // until it is lifted.
    seam_fail_entry("CreateFileA", 1, true);
    for (int call = 0; call < 3; call++)
        KivTrace(KIV_CAT_SQL, 1, "dropped\n");
    EXPECT_EQ(seam_calls("CreateFileA"), 3);
    // Equal counts show that the path of a failed open also leaves the lock; otherwise another
    // thread would wait for it forever.
    EXPECT_EQ(seam_calls("EnterCriticalSection"), seam_calls("LeaveCriticalSection"));
    EXPECT_EQ(pOneTraceLog->dwThreadId, 0u) << "set only once the file is open";
    // Lifts the lasting failure. The next call opens the file, and only its own line is there: the
    // three dropped ones were not kept.
    seam_fail_entry("CreateFileA", 0, false);
    KivTrace(KIV_CAT_SQL, 1, "written\n");
    EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   written\n");
    HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(seam_live(), kNothingLive);
    seam_end();
    trace_fake_thread_id(0);
}
