/*
 * bench_host.h - what the benchmarks need from the platform besides the
 * library: the raw file writes and the lock of the floors, and the calling
 * thread's id.  host_posix.cpp gives write(2) and a pthread mutex, the lock
 * the native CRITICAL_SECTION stand-in is; host_win.cpp gives WriteFile and
 * a real CRITICAL_SECTION.
 */
#ifndef KIV_BENCH_HOST_H
#define KIV_BENCH_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* A file opened as the library opens a trace file: read and write access,
   read sharing, created when missing, positioned at its end. */
struct RawFile;
RawFile *raw_open(const std::string &path);
/* One write at the file's position; whether all of it was written. */
bool raw_write(RawFile *file, const void *data, size_t size);
void raw_close(RawFile *file);

/* The kind of lock the library takes for a shared line. */
struct RawLock;
RawLock *raw_lock_new(void);
void raw_lock_enter(RawLock *lock);
void raw_lock_leave(RawLock *lock);
void raw_lock_free(RawLock *lock);

/* The calling thread's id, as the library's prefix shows it. */
uint32_t raw_thread_id(void);

/* The local time now, as a time stamp shows it. */
struct RawLocalTime {
    unsigned year, month, day, hour, minute, second, millisecond;
};
RawLocalTime raw_local_time(void);

/* One reading of the clock a stamped line reads for its milliseconds: the
   system clock to its finest grain. */
uint64_t raw_clock_read(void);

/* The CPU time the calling thread has used, in seconds. */
double raw_thread_cpu_seconds(void);

#endif /* KIV_BENCH_HOST_H */
