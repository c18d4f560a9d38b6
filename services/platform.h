/*
 * platform.h - the seam between kivutil and its platform.
 *
 * Every operating-system operation the module makes goes through one table,
 * kiv_os, whose entries are named after the Win32 operations.  The Windows
 * build fills it with the real calls (services/win/syscalls.cpp); the native
 * build with the module's POSIX stand-ins (services/posix/).  Tests may
 * replace any entry, for example to make one call fail, and put the table
 * back with kiv_os_reset().  The table is not exported from the library.
 *
 * The types and constants (DWORD, HANDLE, CRITICAL_SECTION, GENERIC_READ,
 * ...) come from platform_types.h, which the build picks from services/win
 * or services/posix.
 *
 * What the module relies on from each entry (both implementations give
 * exactly this, and the tests hold both to it):
 *
 * Files
 *   CreateFileA        a handle, or INVALID_HANDLE_VALUE with the error set.
 *                      Honors the share mode: while a handle is open, opens
 *                      asking for access it does not share fail with
 *                      ERROR_SHARING_VIOLATION, also from other processes;
 *                      DeleteFileA of it fails the same way.  OPEN_ALWAYS
 *                      creates a missing file, CREATE_ALWAYS empties an
 *                      existing one, OPEN_EXISTING fails on a missing one.
 *                      FILE_FLAG_DELETE_ON_CLOSE: the file is gone once its
 *                      last handle is closed.
 *   SetFilePointer     with no high half: the 32-bit move, which fails
 *                      (INVALID_SET_FILE_POINTER) when the new position does
 *                      not fit in 32 bits; with a high half: the 64-bit move,
 *                      which returns the low half, stores the high half, and
 *                      on success leaves the error code 0.  A move before the
 *                      start fails (ERROR_NEGATIVE_SEEK) and keeps the
 *                      position; a move past the end keeps the length.
 *   GetLastError       the calling thread's last error code.
 *   ReadFile/WriteFile synchronous, at the current position, which they
 *                      advance; TRUE with the count done (0 at the end of the
 *                      file for a read), FALSE on failure.
 *   FlushFileBuffers, CloseHandle, DeleteFileA
 *                      TRUE on success, FALSE on failure.
 *   MoveFileExA        with flags 0: gives a file a new name in its folder
 *                      or another of the volume; FALSE with
 *                      ERROR_FILE_NOT_FOUND when it is missing,
 *                      ERROR_ALREADY_EXISTS when the new name is taken, and
 *                      ERROR_SHARING_VIOLATION while a handle of it, also
 *                      another process's, does not share delete.  Handles
 *                      that share delete follow the file to its new name.
 *   GetFileSizeEx      TRUE with the file's length in bytes, FALSE on
 *                      failure.
 * Registry (below HKEY_LOCAL_MACHINE)
 *   RegOpenKeyExA      0 with the key stored, or an error code.  Paths are
 *                      backslash-separated and case-insensitive; a path that
 *                      begins with a backslash fails; an empty path opens the
 *                      root itself.
 *   RegQueryValueExA   0 with the raw bytes whatever the type and their count
 *                      in *size; ERROR_MORE_DATA when they need more than
 *                      *size; ERROR_FILE_NOT_FOUND when the value is missing.
 *   RegCloseKey        0, or an error code.
 * Modules
 *   GetModuleHandleA   an already loaded module by file name, any case;
 *                      never loads one; NULL when none.
 *   GetModuleFileNameA its full path, directory separator included; 0 on
 *                      failure.
 * Thread-local slots
 *   TlsAlloc           a new index, or TLS_OUT_OF_INDEXES; a new slot reads
 *                      NULL on every thread.
 *   TlsFree, TlsGetValue, TlsSetValue (nonzero on success).
 * Critical sections
 *   InitializeCriticalSection, DeleteCriticalSection, EnterCriticalSection,
 *   LeaveCriticalSection: mutual exclusion; never re-entered by the module.
 * Virtual memory
 *   VirtualAlloc       a zero-filled read-write region (MEM_RESERVE |
 *                      MEM_COMMIT, PAGE_READWRITE), or NULL.
 *   VirtualFree        MEM_DECOMMIT of a size, then MEM_RELEASE of size 0
 *                      giving back the whole reservation; nonzero on success.
 * Task allocator
 *   CoTaskMemAlloc     a block, or NULL; size 0 gives a valid block.
 *   CoTaskMemRealloc   NULL allocates; otherwise the block at its new size,
 *                      content kept, or NULL with the old block intact; size
 *                      0 frees the block and gives NULL.
 *   CoTaskMemFree      takes any task block (and NULL).
 * Threads, time, environment
 *   GetCurrentThreadId never 0, unique among living threads.
 *   GetLocalTime       local date and time, milliseconds included.
 *   GetSystemTimeAsFileTime
 *                      the system clock GetLocalTime reads, in 100 ns
 *                      intervals since 1 January 1601 UTC: the local time
 *                      at a moment is the clock's time then plus the
 *                      offset from UTC, in whole seconds.
 *   GetSystemTimePreciseAsFileTime
 *                      the system clock in the same units, to a microsecond
 *                      or better: where the clock GetLocalTime reads moves
 *                      by ticks it runs ahead of it within each tick, and
 *                      where that clock is itself that precise it is the
 *                      same clock.
 *   SetLastError       sets the calling thread's error code (the stand-ins
 *                      and the test fault layer use it).
 *   getenv             the variable's text, or NULL when unset.
 * Diagnostics
 *   OutputDebugStringA hands a line of text to whoever listens for the
 *                      process's debug output (a debugger, DebugView), or to
 *                      nobody; never fails, never blocks on a listener.  The
 *                      POSIX stand-in writes it to standard error when the
 *                      environment variable KIV_DEBUG is "1", else nowhere.
 */
#ifndef KIV_PLATFORM_H
#define KIV_PLATFORM_H

#include "platform_types.h"

/* A function that a written trace line runs, in the library and in the
   platform's file, slot, clock and lock entries.  They are placed together
   (GCC's hot section), apart from the rest of the library's code: a line
   starts right after a write's system call, which has pushed the line's
   code out of the processor's nearest caches and its translation buffer,
   and then costs less the fewer pages and cache lines its code spans. */
#define KIV_LINE_PATH [[gnu::hot]]
/* A function that such a line calls only now and then (a file's open or
   cycle, a second's first stamp): placed apart from them, and the branch
   that leads to it laid out of the line's way. */
#define KIV_RARE_PATH [[gnu::cold]]

/*
 * X(result, name, parameters, arguments, failure)
 *
 * failure is the result the module sees when the call fails, or
 * KIV_NEVER_FAILS for calls that have no failure the module looks at.
 * Entries come last when they are added: the entries a trace line calls
 * keep their places, and so the cache lines they share.
 */
#define KIV_NEVER_FAILS
#define KIV_SYSCALLS(X)                                                                            \
    X(HANDLE, CreateFileA,                                                                         \
      (LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,        \
       DWORD flags, HANDLE tmpl),                                                                  \
      (name, access, share, sa, disposition, flags, tmpl), INVALID_HANDLE_VALUE)                   \
    X(DWORD, SetFilePointer, (HANDLE file, LONG distance, PLONG distance_high, DWORD method),      \
      (file, distance, distance_high, method), INVALID_SET_FILE_POINTER)                           \
    X(DWORD, GetLastError, (void), (), KIV_NEVER_FAILS)                                            \
    X(BOOL, ReadFile, (HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov),     \
      (file, buffer, size, done, ov), FALSE)                                                       \
    X(BOOL, WriteFile, (HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov),   \
      (file, buffer, size, done, ov), FALSE)                                                       \
    X(BOOL, FlushFileBuffers, (HANDLE file), (file), FALSE)                                        \
    X(BOOL, CloseHandle, (HANDLE object), (object), FALSE)                                         \
    X(BOOL, DeleteFileA, (LPCSTR name), (name), FALSE)                                             \
    X(LONG, RegOpenKeyExA, (HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, PHKEY result),     \
      (key, subkey, options, sam, result), ERROR_ACCESS_DENIED)                                    \
    X(LONG, RegQueryValueExA,                                                                      \
      (HKEY key, LPCSTR value, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size),         \
      (key, value, reserved, type, data, size), ERROR_ACCESS_DENIED)                               \
    X(LONG, RegCloseKey, (HKEY key), (key), ERROR_INVALID_HANDLE)                                  \
    X(HMODULE, GetModuleHandleA, (LPCSTR name), (name), NULL)                                      \
    X(DWORD, GetModuleFileNameA, (HMODULE module, LPSTR path, DWORD size), (module, path, size),   \
      0)                                                                                           \
    X(DWORD, TlsAlloc, (void), (), TLS_OUT_OF_INDEXES)                                             \
    X(BOOL, TlsFree, (DWORD index), (index), KIV_NEVER_FAILS)                                      \
    X(LPVOID, TlsGetValue, (DWORD index), (index), KIV_NEVER_FAILS)                                \
    X(BOOL, TlsSetValue, (DWORD index, LPVOID value), (index, value), FALSE)                       \
    X(void, InitializeCriticalSection, (LPCRITICAL_SECTION cs), (cs), KIV_NEVER_FAILS)             \
    X(void, DeleteCriticalSection, (LPCRITICAL_SECTION cs), (cs), KIV_NEVER_FAILS)                 \
    X(void, EnterCriticalSection, (LPCRITICAL_SECTION cs), (cs), KIV_NEVER_FAILS)                  \
    X(void, LeaveCriticalSection, (LPCRITICAL_SECTION cs), (cs), KIV_NEVER_FAILS)                  \
    X(LPVOID, VirtualAlloc, (LPVOID address, SIZE_T size, DWORD type, DWORD protect),              \
      (address, size, type, protect), NULL)                                                        \
    X(BOOL, VirtualFree, (LPVOID address, SIZE_T size, DWORD type), (address, size, type), FALSE)  \
    X(LPVOID, CoTaskMemAlloc, (SIZE_T size), (size), NULL)                                         \
    X(LPVOID, CoTaskMemRealloc, (LPVOID block, SIZE_T size), (block, size), NULL)                  \
    X(void, CoTaskMemFree, (LPVOID block), (block), KIV_NEVER_FAILS)                               \
    X(DWORD, GetCurrentThreadId, (void), (), KIV_NEVER_FAILS)                                      \
    X(void, GetLocalTime, (LPSYSTEMTIME time), (time), KIV_NEVER_FAILS)                            \
    X(void, GetSystemTimeAsFileTime, (LPFILETIME time), (time), KIV_NEVER_FAILS)                   \
    X(void, GetSystemTimePreciseAsFileTime, (LPFILETIME time), (time), KIV_NEVER_FAILS)            \
    X(void, SetLastError, (DWORD code), (code), KIV_NEVER_FAILS)                                   \
    X(char *, getenv, (const char *name), (name), NULL)                                            \
    X(void, OutputDebugStringA, (LPCSTR text), (text), KIV_NEVER_FAILS)                            \
    X(BOOL, MoveFileExA, (LPCSTR existing, LPCSTR target, DWORD flags), (existing, target, flags), \
      FALSE)                                                                                       \
    X(BOOL, GetFileSizeEx, (HANDLE file, PLARGE_INTEGER size), (file, size), FALSE)

/* The table.  Entries have the calling convention of the platform's own. */
struct kiv_syscalls {
#define KIV_SYSCALL_FIELD(ret, name, params, args, fails) ret(WINAPI *name) params;
    KIV_SYSCALLS(KIV_SYSCALL_FIELD)
#undef KIV_SYSCALL_FIELD
};

/* The table the module calls through. */
extern kiv_syscalls kiv_os;

/* Puts every entry of kiv_os back to the platform's default. */
void kiv_os_reset(void);

/* Number of entries, and the name of entry i (in KIV_SYSCALLS order). */
enum { KIV_OS_COUNT = sizeof(kiv_syscalls) / sizeof(void (*)(void)) };
extern const char *const kiv_os_names[KIV_OS_COUNT];

/* Nonzero when every entry of the table is set. */
int kiv_os_whole(const kiv_syscalls *table);

#endif /* KIV_PLATFORM_H */
