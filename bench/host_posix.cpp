/*
 * host_posix.cpp - the floors' raw writes and lock natively: write(2) and a
 * default pthread mutex.
 */
#include "bench_host.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

// Implements the raw file, lock, thread id and clock calls of the benchmark floors on POSIX. Files
// and locks are heap objects handed out as opaque pointers, and the matching close or free call
// releases both the system resource and the object. A file keeps its position in the descriptor,
// so each write continues where the last one ended.
struct RawFile {
    int fd;
};

struct RawLock {
    pthread_mutex_t mutex;
};

RawFile *raw_open(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // The end is sought once here, not before each write; on failure the descriptor is closed
    // because no RawFile exists yet to own it.
    if (lseek(fd, 0, SEEK_END) < 0) {
        close(fd);
        return nullptr;
    }
    return new RawFile{fd};
}

bool raw_write(RawFile *file, const void *data, size_t size)
{
    ssize_t done;
    // Only an interrupted call that wrote nothing is repeated. A short write is not continued and
    // makes the result false.
    do
        done = write(file->fd, data, size);
    while (done < 0 && errno == EINTR);
    return done == (ssize_t)size;
}

void raw_close(RawFile *file)
{
    close(file->fd);
    delete file;
}

RawLock *raw_lock_new(void)
{
    RawLock *lock = new RawLock;
    pthread_mutex_init(&lock->mutex, nullptr);
    return lock;
}

void raw_lock_enter(RawLock *lock)
{
    pthread_mutex_lock(&lock->mutex);
}

void raw_lock_leave(RawLock *lock)
{
    pthread_mutex_unlock(&lock->mutex);
}

void raw_lock_free(RawLock *lock)
{
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

uint32_t raw_thread_id(void)
{
    return (uint32_t)gettid();
}

RawLocalTime raw_local_time(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local = {};
    localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    return {(unsigned)local.tm_year + 1900,   (unsigned)local.tm_mon + 1, (unsigned)local.tm_mday,
            (unsigned)local.tm_hour,          (unsigned)local.tm_min,     (unsigned)local.tm_sec,
            (unsigned)(now.tv_nsec / 1000000)};
}

uint64_t raw_clock_read(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Widening before multiplying keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

double raw_thread_cpu_seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}
