/*
 * host_win.cpp - the floors' raw writes and lock on Windows: WriteFile and a
 * CRITICAL_SECTION.
 */
#include "bench_host.h"

#include <windows.h>

// Implements the same raw file, lock, thread id and clock calls with Win32. Each file or lock is a
// heap object wrapping its system resource, and the matching close or free call ends both. Writes
// are synchronous and move the handle's own position, which opening sets to the file's end.
struct RawFile {
    HANDLE handle;
};

struct RawLock {
    CRITICAL_SECTION section;
};

RawFile *raw_open(const std::string &path)
{
    // OPEN_ALWAYS keeps an existing file's content; sharing only reads makes another open for
    // writing fail while this handle lives.
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (SetFilePointer(handle, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
        CloseHandle(handle);
        return nullptr;
    }
    return new RawFile{handle};
}

bool raw_write(RawFile *file, const void *data, size_t size)
{
    DWORD done = 0;
    // Comparing with the uncut size means a size too large for a DWORD also yields false.
    return WriteFile(file->handle, data, (DWORD)size, &done, nullptr) && done == size;
}

void raw_close(RawFile *file)
{
    CloseHandle(file->handle);
    delete file;
}

RawLock *raw_lock_new(void)
{
    RawLock *lock = new RawLock;
    InitializeCriticalSection(&lock->section);
    return lock;
}

void raw_lock_enter(RawLock *lock)
{
    EnterCriticalSection(&lock->section);
}

void raw_lock_leave(RawLock *lock)
{
    LeaveCriticalSection(&lock->section);
}

void raw_lock_free(RawLock *lock)
{
    DeleteCriticalSection(&lock->section);
    delete lock;
}

uint32_t raw_thread_id(void)
{
    return GetCurrentThreadId();
}

RawLocalTime raw_local_time(void)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    // SYSTEMTIME already holds the full year and months from 1, so nothing is adjusted.
    return {now.wYear,   now.wMonth,  now.wDay,         now.wHour,
            now.wMinute, now.wSecond, now.wMilliseconds};
}

uint64_t raw_clock_read(void)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    // Joins the halves into one count of 100 ns ticks: high 1 and low 5 give 4294967301.
    return (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime;
}

double raw_thread_cpu_seconds(void)
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
        return 0;
    auto seconds = [](const FILETIME &time) {
        // Ticks of 100 ns become seconds: 25000000 gives 2.5.
        return (double)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}
