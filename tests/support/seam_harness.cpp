/*
 * seam_harness.cpp - the fault and tracking layer over the platform table.
 *
 * Every entry gets a plain wrapper generated from KIV_SYSCALLS: count the
 * call, fail it when the schedule says so, else pass it on.  The entries
 * that acquire or give back something the module holds get a wrapper of
 * their own, installed over the plain one, that also keeps the live counts.
 */
#include "seam_harness.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>

namespace {

// Lies outside the entry numbers, which start at 0, so it can serve both as the schedule's target
// for every fallible entry and as the not-found result of entry_named. Test for it before indexing
// calls or kSeamFallible.
constexpr int kAnyEntry = -1;

// Keeps the order of SeamLive's fields, because seam_live fills that struct by position.
struct Counters {
    std::atomic<long> files, task_blocks, regions, reg_keys, slots, locks;
};

// Four separate atomics rather than one snapshot, so the order in which arm writes them matters to
// threads calling at the same time.
struct Schedule {
    std::atomic<long> n; /* 0: nothing is to fail */
    std::atomic<int> entry;
    std::atomic<long> base; /* the call count the ordinal n is counted from */
    std::atomic<bool> persistent;
};

// NULL while no table is wrapped. The wrappers forward to saved, which is a plain struct:
// seam_begin, which overwrites it, must not overlap calls through the table from other threads.
kiv_syscalls *wrapped;
kiv_syscalls saved;
std::atomic<long> calls[ENTRY_COUNT];
std::atomic<long> fallible_calls;
std::atomic<long> faults;
Counters live;
Schedule schedule;

// The index found is used as an ENTRY_ number, so kiv_os_names must stay in KIV_SYSCALLS order.
int entry_named(const char *name)
{
    for (int i = 0; i < KIV_OS_COUNT; i++)
        if (std::strcmp(kiv_os_names[i], name) == 0)
            return i;
    return kAnyEntry;
}

// Ordinals are relative to the moment of arming: with 7 fallible calls already made, n = 2 gives
// base 7 and picks the ninth. For a single entry the base is that entry's own count instead.
void arm(int entry, long n, bool persistent)
{
    schedule.n = 0; /* nothing fails while the rest changes */
    schedule.entry = entry;
    schedule.persistent = persistent;
    schedule.base = entry == kAnyEntry ? fallible_calls.load() : calls[entry].load();
    // Stored last, so a thread that reads the new n also sees the target, the mode and the base
    // that belong to it.
    schedule.n = n;
}

/* Counts a call of entry and tells whether it is to fail. */
bool fails_now(int entry)
{
    // The incremented value is this call's own number, so two threads never get the same ordinal.
    // Entries that never fail are counted here but not in fallible_calls, and so do not shift a
    // schedule made by seam_fail_at.
    const long own = ++calls[entry];
    if (!kSeamFallible[entry])
        return false;
    const long any = ++fallible_calls;
    const long n = schedule.n;
    const int target = schedule.entry;
    if (n == 0 || (target != kAnyEntry && target != entry))
        return false;
    // With base 7 and n = 2, call 8 has ordinal 1 and passes, and call 9 has ordinal 2 and fails.
    // Call 10 has ordinal 3 and fails only when persistent; a one-time schedule stays armed but no
    // longer matches.
    const long ordinal = (target == kAnyEntry ? any : own) - schedule.base;
    if (schedule.persistent ? ordinal < n : ordinal != n)
        return false;
    ++faults;
    return true;
}

/* The result of an injected failure, with its error code set. */
template <class T> T refused(T value)
{
    // Goes through saved, not the wrapped table, so setting the code neither counts as a call nor
    // shifts the ordinals.
    saved.SetLastError(SEAM_FAULT_ERROR);
    return value;
}

// The generated function's return type converts the failure column to the entry's own type, and
// refused then deduces that type. Entries that never fail get no function.
#define SEAM_FAILURE_VALUE(ret, name, params, args, fails)                                         \
    SEAM_WHEN_FALLIBLE(                                                                            \
        ret failure_##name(void) { return fails; }, fails)
KIV_SYSCALLS(SEAM_FAILURE_VALUE)
#undef SEAM_FAILURE_VALUE

#define SEAM_PLAIN_WRAPPER(ret, name, params, args, fails)                                         \
    ret WINAPI plain_##name params                                                                 \
    {                                                                                              \
        if (fails_now(ENTRY_##name)) {                                                             \
            SEAM_WHEN_FALLIBLE(return refused(failure_##name());, fails)                           \
        }                                                                                          \
        return saved.name args;                                                                    \
    }
KIV_SYSCALLS(SEAM_PLAIN_WRAPPER)
#undef SEAM_PLAIN_WRAPPER

HANDLE WINAPI tracked_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                  DWORD disposition, DWORD flags, HANDLE tmpl)
{
    if (fails_now(ENTRY_CreateFileA))
        return refused(failure_CreateFileA());
    HANDLE file = saved.CreateFileA(name, access, share, sa, disposition, flags, tmpl);
    // A failed CreateFileA gives INVALID_HANDLE_VALUE, not NULL, so a test against NULL would
    // count failed opens.
    if (file != INVALID_HANDLE_VALUE)
        ++live.files;
    return file;
}

BOOL WINAPI tracked_CloseHandle(HANDLE object)
{
    const bool fail = fails_now(ENTRY_CloseHandle);
    const BOOL closed = saved.CloseHandle(object); /* a faked failure closes too */
    // The real result decides the count, not the faked one: for an open file made to fail, closed
    // is TRUE, files drops from 1 to 0 and the caller still gets the failure value.
    if (closed)
        --live.files;
    // refused runs after the real close, so the injected error code is the last one set.
    return fail ? refused(failure_CloseHandle()) : closed;
}

LONG WINAPI tracked_RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, PHKEY result)
{
    if (fails_now(ENTRY_RegOpenKeyExA)) {
        if (result != nullptr)
            *result = nullptr; /* as a real failed open leaves it */
        return refused(failure_RegOpenKeyExA());
    }
    const LONG status = saved.RegOpenKeyExA(key, subkey, options, sam, result);
    if (status == ERROR_SUCCESS)
        ++live.reg_keys;
    return status;
}

LONG WINAPI tracked_RegCloseKey(HKEY key)
{
    const bool fail = fails_now(ENTRY_RegCloseKey);
    const LONG status = saved.RegCloseKey(key); /* a faked failure closes too */
    // Registry calls return a status where 0 means success, the reverse of the BOOL that
    // CloseHandle returns.
    if (status == ERROR_SUCCESS)
        --live.reg_keys;
    return fail ? refused(failure_RegCloseKey()) : status;
}

DWORD WINAPI tracked_TlsAlloc(void)
{
    if (fails_now(ENTRY_TlsAlloc))
        return refused(failure_TlsAlloc());
    const DWORD index = saved.TlsAlloc();
    // Index 0 is a valid slot, so only TLS_OUT_OF_INDEXES means that none was allocated.
    if (index != TLS_OUT_OF_INDEXES)
        ++live.slots;
    return index;
}

BOOL WINAPI tracked_TlsFree(DWORD index)
{
    // Called to count the call; its answer is not used, and the real free runs either way.
    fails_now(ENTRY_TlsFree);
    const BOOL freed = saved.TlsFree(index);
    if (freed)
        --live.slots;
    return freed;
}

void WINAPI tracked_InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    fails_now(ENTRY_InitializeCriticalSection);
    saved.InitializeCriticalSection(cs);
    // The call returns nothing to test, so each initialisation counts as one lock held until its
    // delete.
    ++live.locks;
}

void WINAPI tracked_DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    fails_now(ENTRY_DeleteCriticalSection);
    saved.DeleteCriticalSection(cs);
    --live.locks;
}

LPVOID WINAPI tracked_VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    if (fails_now(ENTRY_VirtualAlloc))
        return refused(failure_VirtualAlloc());
    LPVOID region = saved.VirtualAlloc(address, size, type, protect);
    if (region != nullptr)
        ++live.regions;
    return region;
}

BOOL WINAPI tracked_VirtualFree(LPVOID address, SIZE_T size, DWORD type)
{
    const bool fail = fails_now(ENTRY_VirtualFree);
    /* A refused decommit leaves the pages as they were; a refused release
       still gives the reservation back. */
    if (fail && type != MEM_RELEASE)
        return refused(failure_VirtualFree());
    const BOOL done = saved.VirtualFree(address, size, type);
    // A decommit keeps the address range reserved, so only a release lowers the count.
    if (done && type == MEM_RELEASE)
        --live.regions;
    return fail ? refused(failure_VirtualFree()) : done;
}

LPVOID WINAPI tracked_CoTaskMemAlloc(SIZE_T size)
{
    if (fails_now(ENTRY_CoTaskMemAlloc))
        return refused(failure_CoTaskMemAlloc());
    LPVOID block = saved.CoTaskMemAlloc(size);
    if (block != nullptr)
        ++live.task_blocks;
    return block;
}

LPVOID WINAPI tracked_CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    if (fails_now(ENTRY_CoTaskMemRealloc))
        return refused(failure_CoTaskMemRealloc()); /* the old block stays */
    LPVOID result = saved.CoTaskMemRealloc(block, size);
    // A NULL block makes this an allocation, one more held. Size 0 with a block frees it, one
    // fewer. A block resized or moved is still one block, and a NULL result for a nonzero size
    // leaves the old block held, so neither changes the count.
    if (block == nullptr && result != nullptr)
        ++live.task_blocks;
    else if (block != nullptr && size == 0 && result == nullptr)
        --live.task_blocks;
    return result;
}

void WINAPI tracked_CoTaskMemFree(LPVOID block)
{
    fails_now(ENTRY_CoTaskMemFree);
    // Freeing NULL does nothing, so counting it would push the total below what is held.
    if (block != nullptr)
        --live.task_blocks;
    saved.CoTaskMemFree(block);
}

void install(kiv_syscalls *table)
{
// Must come before the tracked assignments below; in the other order the plain wrappers would
// replace them and the live counts would stay at zero.
#define SEAM_INSTALL_PLAIN(ret, name, params, args, fails) table->name = plain_##name;
    KIV_SYSCALLS(SEAM_INSTALL_PLAIN)
#undef SEAM_INSTALL_PLAIN
    table->CreateFileA = tracked_CreateFileA;
    table->CloseHandle = tracked_CloseHandle;
    table->RegOpenKeyExA = tracked_RegOpenKeyExA;
    table->RegCloseKey = tracked_RegCloseKey;
    table->TlsAlloc = tracked_TlsAlloc;
    table->TlsFree = tracked_TlsFree;
    table->InitializeCriticalSection = tracked_InitializeCriticalSection;
    table->DeleteCriticalSection = tracked_DeleteCriticalSection;
    table->VirtualAlloc = tracked_VirtualAlloc;
    table->VirtualFree = tracked_VirtualFree;
    table->CoTaskMemAlloc = tracked_CoTaskMemAlloc;
    table->CoTaskMemRealloc = tracked_CoTaskMemRealloc;
    table->CoTaskMemFree = tracked_CoTaskMemFree;
}

void zero_counts(void)
{
    for (auto &count : calls)
        count = 0;
    fallible_calls = 0;
    faults = 0;
    live.files = live.task_blocks = live.regions = 0;
    live.reg_keys = live.slots = live.locks = 0;
}

} // namespace

void seam_begin(kiv_syscalls *table)
{
    // Without this, a second seam_begin on the same table would save the wrappers as the real
    // entries, and each wrapper would then call itself without end.
    seam_end();
    zero_counts();
    saved = *table;
    wrapped = table;
    // Comes after saved is filled, since a wrapper forwards to it from its first call.
    install(table);
}

void seam_end(void)
{
    arm(kAnyEntry, 0, false);
    // NULL before the first seam_begin and after an earlier seam_end, so a repeated call restores
    // nothing. The counters are left alone and can still be read afterwards.
    if (wrapped != nullptr)
        *wrapped = saved;
    wrapped = nullptr;
}

SeamLive seam_live(void)
{
    // Each counter is loaded on its own, so the values belong to one moment only while no other
    // thread is calling the module.
    return {live.files, live.task_blocks, live.regions, live.reg_keys, live.slots, live.locks};
}

void seam_fail_at(long n, bool persistent)
{
    arm(kAnyEntry, n, persistent);
}

void seam_fail_entry(const char *name, long n, bool persistent)
{
    const int entry = entry_named(name);
    // The first test also keeps -1 from being used as an index by the second.
    if (entry == kAnyEntry || !kSeamFallible[entry]) {
        /* A misspelt schedule would let a test pass without its fault. */
        fprintf(stderr, "seam_fail_entry: %s is not a fallible entry of the platform table\n",
                name);
        abort();
    }
    arm(entry, n, persistent);
}

long seam_fallible_calls(void)
{
    return fallible_calls;
}

long seam_faults(void)
{
    return faults;
}

long seam_calls(const char *name)
{
    const int entry = entry_named(name);
    return entry == kAnyEntry ? -1 : calls[entry].load();
}

bool seam_under_wine(void)
{
#ifdef _WIN32
    // ntdll.dll is loaded in every Windows process, so looking up its handle is enough, with no
    // reference to release. Wine's copy exports wine_get_version; the one in Windows does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
