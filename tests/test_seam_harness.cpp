/*
 * test_seam_harness.cpp - the fault and tracking layer itself, on a table of
 * stubs that count their calls (and, where a real call would, succeed), and
 * on the real table under many threads.
 */
#include <gtest/gtest.h>

#include <kivutil.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "seam_harness.h"

namespace {

// Runs the fault and tracking layer on a table of stubs, so that what the layer passes on, fakes
// or holds back can be read from counters. The KIV_SYSCALLS list makes the counters, the stubs and
// the table entries alike, so a new line in it reaches all three. stub_table() clears the shared
// counters and fills a table, seam_begin() wraps that table in place, the tests call through it,
// and seam_end() restores it. A fault schedule is set after seam_begin(). The last test runs real
// allocations from many threads.
struct StubCalls {
#define STUB_COUNT(ret, name, params, args, fails) long name;
    KIV_SYSCALLS(STUB_COUNT)
#undef STUB_COUNT
};

// Shared by the stub tests and cleared by stub_table(); these are plain numbers, so the stubs are
// to be called from one thread at a time.
StubCalls stub_calls;
// The last code handed to SetLastError, which shows that a faked failure sets its error through
// the given table.
DWORD stub_error;
alignas(16) char stub_block[64];

// Takes a whole parenthesised argument list, so the macro can write "ignore args" and every
// parameter counts as used.
template <class... T> void ignore(T...)
{
}

/* Every stub counts its call and returns zero. */
#define STUB(ret, name, params, args, fails)                                                       \
    ret WINAPI stub_##name params                                                                  \
    {                                                                                              \
        ignore args;                                                                               \
        stub_calls.name++;                                                                         \
        return (ret)0;                                                                             \
    }
// Zero already means success for several calls, which need no second stub: CreateFileA fails with
// INVALID_HANDLE_VALUE, not null, RegOpenKeyExA succeeds with 0, and slot 0 is a valid answer of
// TlsAlloc.
KIV_SYSCALLS(STUB)
#undef STUB

/* The calls whose zero would mean failure, made to succeed. */
BOOL WINAPI stub_CloseHandle_ok(HANDLE)
{
    stub_calls.CloseHandle++;
    return TRUE;
}
BOOL WINAPI stub_TlsFree_ok(DWORD)
{
    stub_calls.TlsFree++;
    return TRUE;
}
BOOL WINAPI stub_VirtualFree_ok(LPVOID, SIZE_T, DWORD)
{
    stub_calls.VirtualFree++;
    return TRUE;
}
LPVOID WINAPI stub_VirtualAlloc_ok(LPVOID, SIZE_T, DWORD, DWORD)
{
    stub_calls.VirtualAlloc++;
    return stub_block;
}
LPVOID WINAPI stub_CoTaskMemAlloc_ok(SIZE_T)
{
    stub_calls.CoTaskMemAlloc++;
    return stub_block;
}
LPVOID WINAPI stub_CoTaskMemRealloc_ok(LPVOID, SIZE_T size)
{
    stub_calls.CoTaskMemRealloc++;
    // Size 0 frees the block and returns null, so here null is not a failure.
    return size == 0 ? nullptr : stub_block;
}
void WINAPI stub_SetLastError_kept(DWORD code)
{
    stub_calls.SetLastError++;
    stub_error = code;
}

// Leaves no entry unset: the list fills each one with its zero stub, and the assignments after it
// replace those that must succeed or keep their argument. Calling it clears the counters, also for
// tables made before.
kiv_syscalls stub_table(void)
{
    stub_calls = {};
    stub_error = 0;
    kiv_syscalls table;
#define STUB_ENTRY(ret, name, params, args, fails) table.name = stub_##name;
    KIV_SYSCALLS(STUB_ENTRY)
#undef STUB_ENTRY
    table.CloseHandle = stub_CloseHandle_ok;
    table.TlsFree = stub_TlsFree_ok;
    table.VirtualFree = stub_VirtualFree_ok;
    table.VirtualAlloc = stub_VirtualAlloc_ok;
    table.CoTaskMemAlloc = stub_CoTaskMemAlloc_ok;
    table.CoTaskMemRealloc = stub_CoTaskMemRealloc_ok;
    table.SetLastError = stub_SetLastError_kept;
    return table;
}

/* Calls an entry with every argument zero (the stubs read none). */
template <class R, class... A> R call_with_zeros(R(WINAPI *entry)(A...))
{
    return entry(A()...);
}

struct StubSeam : ::testing::Test {
    // Built with the fixture object, which GoogleTest makes anew for each test, so each starts
    // from cleared counters. The layer works on this table in place until TearDown.
    kiv_syscalls table = stub_table();
    void SetUp() override { seam_begin(&table); }
    void TearDown() override { seam_end(); }
};

} // namespace

TEST(SeamHarness, WrapsEveryEntryOfTheGivenTableAndPutsThemBack)
{
    kiv_syscalls table = stub_table();
    // Taken before the wrapping, as seam_begin() changes the table it is given in place.
    const kiv_syscalls original = table;
    const kiv_syscalls module_table = kiv_os;

    seam_begin(&table);
#define EXPECT_WRAPPED(ret, name, params, args, fails)                                             \
    EXPECT_NE(table.name, original.name) << #name " is not wrapped";                               \
    EXPECT_NE(table.name, nullptr) << #name;
    KIV_SYSCALLS(EXPECT_WRAPPED)
#undef EXPECT_WRAPPED
    EXPECT_EQ(std::memcmp(&kiv_os, &module_table, sizeof kiv_os), 0)
        << "a table other than the one given was touched";
    for (const char *name : kiv_os_names)
        EXPECT_EQ(seam_calls(name), 0) << name << " is not known to the layer";
    // An unknown name gives -1, so the 0 above means known but not yet called.
    EXPECT_EQ(seam_calls("NoSuchEntry"), -1);
    seam_end();

    EXPECT_EQ(std::memcmp(&table, &original, sizeof table), 0);
}

/* Each entry passes its call on; each fallible one, told to fail, returns
   the failure value of its line with the error code set, and reaches the
   real call only when it has something to give back. */
#define CHECK_ENTRY(ret, name, params, args, fails)                                                \
    {                                                                                              \
        SCOPED_TRACE(#name);                                                                       \
        const long fallible_before = seam_fallible_calls();                                        \
        const long stub_before = stub_calls.name;                                                  \
        call_with_zeros(table.name);                                                               \
        EXPECT_EQ(stub_calls.name - stub_before, 1);                                               \
        EXPECT_EQ(seam_calls(#name), 1);                                                           \
        EXPECT_EQ(seam_fallible_calls() - fallible_before, (0 SEAM_WHEN_FALLIBLE(+1, fails)));     \
        SEAM_WHEN_FALLIBLE(stub_error = 0; seam_fail_entry(#name, 1, false);                       \
                           const long faults_before = seam_faults();                               \
                           EXPECT_EQ(call_with_zeros(table.name), (ret)(fails));                   \
                           EXPECT_EQ(seam_faults() - faults_before, 1);                            \
                           EXPECT_EQ(stub_error, (DWORD)SEAM_FAULT_ERROR);                         \
                           const bool gives_back = std::string(#name) == "CloseHandle" ||          \
                                                   std::string(#name) == "RegCloseKey";            \
                           EXPECT_EQ(stub_calls.name - stub_before, gives_back ? 2 : 1);           \
                           call_with_zeros(table.name);                                            \
                           EXPECT_EQ(seam_faults() - faults_before, 1) << "failed twice";, fails)  \
    }

// The macro puts one block per entry between these braces. A fallible entry is called three times:
// passed on, made to fail, and passed on again, since the fault was set for one call. After the
// second call the stub's count stands at 1, or at 2 for CloseHandle and RegCloseKey, which still
// close. VirtualFree stays at 1 because its type argument is 0 here, not MEM_RELEASE.
TEST_F(StubSeam, EveryEntryPassesOnAndEveryFallibleOneFailsAsItsLineSays){KIV_SYSCALLS(CHECK_ENTRY)}
#undef CHECK_ENTRY

TEST_F(StubSeam, ScheduleCountsCallsFromWhenItIsSet)
{
    struct Case {
        const char *entry; /* nullptr: every fallible call counts */
        // Counts from 1; 0 sets no fault.
        long n;
        // When true, each counted call from the nth on fails, not just the nth.
        bool persistent;
        const char *expected; /* per fallible call of D t F D t F D F: x failed */
    } const cases[] = {
        {nullptr, 0, false, "......"},
        {nullptr, 1, false, "x....."},
        {nullptr, 3, false, "..x..."},
        {nullptr, 3, true, "..xxxx"},
        {"FlushFileBuffers", 2, false, "...x.."},
        {"FlushFileBuffers", 1, true, ".x.x.x"},
        {"DeleteFileA", 3, false, "....x."},
        {nullptr, 7, false, "......"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry ? c.entry : "any") + " n=" + std::to_string(c.n) +
                     (c.persistent ? " persistent" : " once"));
        // Begins the layer again on the same table, which starts its counts at zero: each row then
        // ends with 8 fallible calls, 2 from the warm-up and 6 from the sequence.
        seam_begin(&table);
        table.DeleteFileA("warm-up"); /* calls before the schedule do not count */
        table.FlushFileBuffers(nullptr);
        if (c.entry)
            seam_fail_entry(c.entry, c.n, c.persistent);
        else
            seam_fail_at(c.n, c.persistent);

        std::string seen;
        // Without t this is D F D F D F. For FlushFileBuffers with n 2 the second F fails, which
        // is the fourth fallible call, hence "...x.."; n 7 is past the end and fails none.
        for (const char call : std::string("DtFDtFDF")) {
            const long before = seam_faults();
            if (call == 'D')
                table.DeleteFileA("x");
            else if (call == 'F')
                table.FlushFileBuffers(nullptr);
            else
                table.GetCurrentThreadId(); /* never fails, never counts */
            if (call != 't')
                seen += seam_faults() > before ? 'x' : '.';
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(seam_fallible_calls(), 8);
        EXPECT_EQ(seam_calls("GetCurrentThreadId"), 2);
    }
}

TEST_F(StubSeam, LiveCountsFollowAcquisitionAndReleaseAlsoWhenTheyFail)
{
    CRITICAL_SECTION lock;
    HKEY key = nullptr;
    struct Case {
        const char *acquire;
        bool acquire_fallible, release_fallible;
        long SeamLive::*held;
        std::function<bool()> take; /* true when acquired */
        std::function<void()> give_back;
    } const cases[] = {
        {"CreateFileA", true, true, &SeamLive::files,
         [&] {
             return table.CreateFileA("f", 0, 0, nullptr, 0, 0, nullptr) != INVALID_HANDLE_VALUE;
         },
         [&] { table.CloseHandle(nullptr); }},
        {"RegOpenKeyExA", true, true, &SeamLive::reg_keys,
         [&] { return table.RegOpenKeyExA(nullptr, "k", 0, 0, &key) == ERROR_SUCCESS; },
         [&] { table.RegCloseKey(key); }},
        {"VirtualAlloc", true, true, &SeamLive::regions,
         [&] { return table.VirtualAlloc(nullptr, 1, MEM_RESERVE | MEM_COMMIT, 4) != nullptr; },
         [&] { table.VirtualFree(stub_block, 0, MEM_RELEASE); }},
        {"CoTaskMemAlloc", true, false, &SeamLive::task_blocks,
         [&] { return table.CoTaskMemAlloc(1) != nullptr; },
         [&] { table.CoTaskMemFree(stub_block); }},
        {"TlsAlloc", true, false, &SeamLive::slots,
         [&] { return table.TlsAlloc() != TLS_OUT_OF_INDEXES; }, [&] { table.TlsFree(0); }},
        {"InitializeCriticalSection", false, false, &SeamLive::locks,
         [&] { return table.InitializeCriticalSection(&lock), true; },
         [&] { table.DeleteCriticalSection(&lock); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.acquire);
        ASSERT_TRUE(c.take());
        EXPECT_EQ(seam_live().*c.held, 1);

        if (c.acquire_fallible) {
            seam_fail_entry(c.acquire, 1, false);
            EXPECT_FALSE(c.take());
            EXPECT_EQ(seam_live().*c.held, 1) << "a failed acquisition was counted";
        }

        // For a release that cannot fail, 0 sets no fault; otherwise the next fallible call fails,
        // which is the release itself.
        seam_fail_at(c.release_fallible ? 1 : 0, false);
        const long faults_before = seam_faults();
        c.give_back();
        EXPECT_EQ(seam_faults() - faults_before, c.release_fallible ? 1 : 0);
        EXPECT_EQ(seam_live().*c.held, 0) << "the release did not happen";
    }
    EXPECT_EQ(stub_calls.CloseHandle, 1) << "a faked failure must still close";
    EXPECT_EQ(stub_calls.RegCloseKey, 1);
    EXPECT_EQ(stub_calls.VirtualFree, 1);
    EXPECT_EQ(seam_live(), SeamLive{});
}

TEST_F(StubSeam, RefusedDecommitChangesNothingAndReallocCountsBlocks)
{
    ASSERT_NE(table.VirtualAlloc(nullptr, 1, MEM_RESERVE | MEM_COMMIT, 4), nullptr);
    seam_fail_entry("VirtualFree", 1, false);
    // A refused decommit is not passed on, unlike a refused release: the region stays held either
    // way, so there is nothing to give back.
    EXPECT_FALSE(table.VirtualFree(stub_block, 1, MEM_DECOMMIT));
    EXPECT_EQ(stub_calls.VirtualFree, 0);
    EXPECT_EQ(seam_live().regions, 1);
    EXPECT_TRUE(table.VirtualFree(stub_block, 1, MEM_DECOMMIT));
    EXPECT_EQ(seam_live().regions, 1) << "a decommit releases nothing";
    EXPECT_TRUE(table.VirtualFree(stub_block, 0, MEM_RELEASE));
    EXPECT_EQ(seam_live().regions, 0);

    void *block = table.CoTaskMemRealloc(nullptr, 8);
    EXPECT_EQ(seam_live().task_blocks, 1) << "realloc of NULL allocates";
    // The old block is replaced, so the count stays at 1.
    block = table.CoTaskMemRealloc(block, 16);
    EXPECT_EQ(seam_live().task_blocks, 1);
    seam_fail_entry("CoTaskMemRealloc", 1, false);
    EXPECT_EQ(table.CoTaskMemRealloc(block, 32), nullptr);
    EXPECT_EQ(seam_live().task_blocks, 1) << "a failed realloc keeps the block";
    // Null again, but with size 0 it means freed; the layer has to tell this from the failure
    // above.
    EXPECT_EQ(table.CoTaskMemRealloc(block, 0), nullptr);
    EXPECT_EQ(seam_live().task_blocks, 0) << "realloc to 0 frees";
}

TEST_F(StubSeam, FailedOpenOfAKeyLeavesItNull)
{
    // Starts non-null, and the stub never writes it, so null at the end can only come from the
    // layer.
    HKEY key = (HKEY)stub_block;
    seam_fail_entry("RegOpenKeyExA", 1, false);
    EXPECT_NE(table.RegOpenKeyExA(nullptr, "k", 0, 0, &key), ERROR_SUCCESS);
    EXPECT_EQ(key, nullptr);
}

TEST_F(StubSeam, ExhaustFailsEachCallOnceThenForGoodUntilARunMeetsNone)
{
    struct Seen {
        long fail_at;
        bool persistent;
        long faults;
        bool operator==(const Seen &) const = default;
    };
    std::vector<Seen> seen;
    // The body makes three fallible calls. Run 1 fails call 1 only, run 2 fails it and all after
    // it, which gives 3 faults; the same pair follows for calls 2 and 3, and at 4 nothing is left
    // to fail, which ends the loop after 3 * 2 + 1 = 7 runs.
    const long runs = seam_exhaust(
        [&] {
            for (int i = 0; i < 3; i++)
                table.DeleteFileA("x");
        },
        [&](const SeamRun &run) {
            seen.push_back({run.fail_at, run.persistent, run.faults});
        });

    const std::vector<Seen> expected = {{1, false, 1}, {1, true, 3}, {2, false, 1}, {2, true, 2},
                                        {3, false, 1}, {3, true, 1}, {4, false, 0}};
    EXPECT_EQ(runs, 7);
    EXPECT_TRUE(seen == expected);
}

/* The counters and the one-shot failure on the real table, hit from many
   threads at once. */
TEST(SeamHarness, CountsAndFailsExactlyOnceUnderManyThreads)
{
    constexpr int threads = 8, rounds = 2000;
    seam_begin();
    // 8 * 2000 / 2 is 8000, the middle of the 16000 allocations, so the fault falls well inside
    // the run and not at its start.
    seam_fail_at(threads * rounds / 2, false);
    std::atomic<long> refused{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; i++) {
                void *block = nullptr;
                if (!ssmem_alloc(&block, 16))
                    refused++;
                // Also called after the refused allocation, and that call must not reach
                // CoTaskMemFree: the counts below are 16000 allocations against 15999 frees.
                ssmem_free(block);
            }
        });
    // The counters are compared only after all threads have ended.
    for (auto &thread : pool)
        thread.join();

    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(seam_faults(), 1);
    EXPECT_EQ(seam_calls("CoTaskMemAlloc"), threads * rounds);
    EXPECT_EQ(seam_calls("CoTaskMemFree"), threads * rounds - 1);
    EXPECT_EQ(seam_live(), SeamLive{});
    seam_end();
}
