/*
 * seam_harness.h - a fault and tracking layer over the platform table.
 *
 * seam_begin wraps every entry of a table (by default kiv_os) with a
 * wrapper that counts the call, keeps count of what the module holds
 * (files, task blocks, page regions, registry keys, slots, locks) and, when
 * told to, makes a fallible call fail: the wrapper then sets a nonzero error
 * code through the saved SetLastError and returns the failure value of the
 * entry's line in KIV_SYSCALLS (the registry calls return an error code).
 *
 * A faked failure still gives back what the real call would have given
 * back: a failed CloseHandle, RegCloseKey or VirtualFree(MEM_RELEASE) really
 * closes or releases, then reports failure.  A failed VirtualFree
 * (MEM_DECOMMIT) changes nothing, and a failed acquisition acquires nothing.
 * So a test that checks nothing is left open after a failure path also runs
 * clean under the leak checker.
 *
 * Counters and the fault schedule are atomics: the module may be called
 * from many threads while the layer is in place.  One table is wrapped at a
 * time.
 */
#ifndef KIV_SEAM_HARNESS_H
#define KIV_SEAM_HARNESS_H

#include <functional>
#include <ostream>

#include "platform.h"

/* Expands to code when the failure column of a KIV_SYSCALLS line (passed
   after it) is not KIV_NEVER_FAILS, to nothing otherwise. */
#define SEAM_WHEN_FALLIBLE(code, ...) __VA_OPT__(code)

/* The entries by number: ENTRY_<name>, in KIV_SYSCALLS order. */
enum SeamEntry {
#define SEAM_ENTRY_ID(ret, name, params, args, fails) ENTRY_##name,
    KIV_SYSCALLS(SEAM_ENTRY_ID)
#undef SEAM_ENTRY_ID
        ENTRY_COUNT
};
static_assert((int)ENTRY_COUNT == (int)KIV_OS_COUNT);

/* Which entries can fail: those whose failure column is not
   KIV_NEVER_FAILS. */
inline constexpr bool kSeamFallible[ENTRY_COUNT] = {
#define SEAM_FALLIBLE(ret, name, params, args, fails) (0 SEAM_WHEN_FALLIBLE(+1, fails)) != 0,
    KIV_SYSCALLS(SEAM_FALLIBLE)
#undef SEAM_FALLIBLE
};

/* What the module holds right now, counted since seam_begin. */
struct SeamLive {
    long files;       /* CreateFileA handles not yet closed */
    long task_blocks; /* CoTaskMemAlloc/CoTaskMemRealloc blocks not yet freed */
    long regions;     /* VirtualAlloc regions not yet released */
    long reg_keys;    /* RegOpenKeyExA keys not yet closed */
    long slots;       /* TlsAlloc slots not yet freed */
    long locks;       /* critical sections initialised and not yet deleted */
    bool operator==(const SeamLive &) const = default;
};

/* Nothing held: what every counter comes back to once the module lets go. */
inline constexpr SeamLive kNothingLive = {0, 0, 0, 0, 0, 0};

/* For test failure messages; inline, so that programs that do not link the
   layer (the loader tests) print the probe's counters too. */
inline void PrintTo(const SeamLive &l, std::ostream *out)
{
    *out << "{files " << l.files << ", task_blocks " << l.task_blocks << ", regions " << l.regions
         << ", reg_keys " << l.reg_keys << ", slots " << l.slots << ", locks " << l.locks << "}";
}

/* The error code an injected failure leaves for GetLastError. */
enum { SEAM_FAULT_ERROR = ERROR_ACCESS_DENIED };

/* Wraps every entry of table, zeroes the counters and clears the schedule.
   Calling it again first puts the previous table back. */
void seam_begin(kiv_syscalls *table = &kiv_os);

/* Puts the saved entries back and clears the schedule. */
void seam_end(void);

SeamLive seam_live(void);

/* Makes the n-th fallible call from now on fail (1-based), only that one or,
   when persistent, it and every later one.  n = 0 injects nothing. */
void seam_fail_at(long n, bool persistent);

/* The same, counting only the calls of the entry named name. */
void seam_fail_entry(const char *name, long n, bool persistent);

/* Fallible calls made, and failures injected, since seam_begin. */
long seam_fallible_calls(void);
long seam_faults(void);

/* Calls of the entry named name since seam_begin (failed ones included);
   -1 for a name that is not an entry of the table. */
long seam_calls(const char *name);

/* One run of seam_exhaust, as handed to its check. */
struct SeamRun {
    long fail_at;    /* the fallible call made to fail, 1-based */
    bool persistent; /* every later fallible call failed as well */
    long faults;     /* failures injected during the run; 0 on the last run */
    SeamLive before; /* what was live when the run started */
};

/* Runs operation with its 1st fallible call failing once, then failing
   persistently, then its 2nd ..., calling check after each run, and stops
   after the first run that meets no injected failure (the operation then
   ran unharmed, and check sees faults == 0).  Needs seam_begin.  Returns
   the number of runs. */
long seam_exhaust(const std::function<void()> &operation,
                  const std::function<void(const SeamRun &)> &check);

/* True in a Windows program run by Wine, where a few calls depart from
   what Windows documents; tests then prove the documented behaviour
   through this layer (and on the native build) instead. */
bool seam_under_wine(void);

#endif /* KIV_SEAM_HARNESS_H */
