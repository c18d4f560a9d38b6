/*
 * locks.cpp (POSIX) - critical sections over pthread mutexes; the checked
 * build (KIV_CHECKED_LOCKS) aborts at once on a misuse.
 */
#include <atomic>

#include "posix_os.h"

namespace {

#ifdef KIV_CHECKED_LOCKS

/* Marks a lock between Initialize and Delete; a stray value in memory that
   was never initialised is unlikely to match it. */
constexpr int kLockReady = 0x4b49564c;

// A wider pthread_t would lose bits in the cast in self_id, and two threads could then compare as
// the same owner.
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "owner holds a pthread_t");

[[noreturn]] void lock_misuse(const char *what)
{
    fprintf(stderr, "kivutil: critical section misuse: %s\n", what);
    abort();
}

unsigned long self_id(void)
{
    return (unsigned long)pthread_self();
}

// Relaxed order is enough for the ownership tests: a thread looks for its own id, which only that
// thread stores, so another thread's concurrent change cannot produce a false match.
unsigned long owner_of(LPCRITICAL_SECTION cs)
{
    return std::atomic_ref<unsigned long>(cs->owner).load(std::memory_order_relaxed);
}

// Atomic because EnterCriticalSection reads the owner before it has the mutex, while the holder
// may be writing it.
void set_owner(LPCRITICAL_SECTION cs, unsigned long owner)
{
    std::atomic_ref<unsigned long>(cs->owner).store(owner, std::memory_order_relaxed);
}

void require_ready(LPCRITICAL_SECTION cs, const char *operation)
{
    if (std::atomic_ref<int>(cs->initialized).load(std::memory_order_relaxed) != kLockReady)
        lock_misuse(operation);
}

#endif

} // namespace

namespace kiv_posix {

#ifdef KIV_CHECKED_LOCKS

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_init(&cs->mutex, nullptr);
    set_owner(cs, 0);
    std::atomic_ref<int>(cs->initialized).store(kLockReady, std::memory_order_relaxed);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    require_ready(cs, "DeleteCriticalSection of a lock not initialised");
    if (owner_of(cs) != 0)
        lock_misuse("DeleteCriticalSection of a lock that is held");
    // With the mark gone, a later Enter, Leave or second Delete stops in require_ready before it
    // touches the destroyed mutex.
    std::atomic_ref<int>(cs->initialized).store(0, std::memory_order_relaxed);
    pthread_mutex_destroy(&cs->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    require_ready(cs, "EnterCriticalSection of a lock not initialised");
    // Tested before locking, since a default mutex is not recursive and the thread could wait for
    // itself forever.
    if (owner_of(cs) == self_id())
        lock_misuse("EnterCriticalSection of a lock this thread already holds");
    pthread_mutex_lock(&cs->mutex);
    set_owner(cs, self_id());
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    require_ready(cs, "LeaveCriticalSection of a lock not initialised");
    if (owner_of(cs) != self_id())
        lock_misuse("LeaveCriticalSection of a lock this thread does not hold");
    // Cleared while the mutex is still held; after the unlock, this store could wipe out the id of
    // the next thread to enter.
    set_owner(cs, 0);
    pthread_mutex_unlock(&cs->mutex);
}

#else

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_init(&cs->mutex, nullptr);
    cs->owner = 0;
    cs->initialized = 1;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    cs->initialized = 0;
    pthread_mutex_destroy(&cs->mutex);
}

KIV_LINE_PATH void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    // Neither owner nor initialized is looked at here, so re-entry by the holder goes undetected.
    pthread_mutex_lock(&cs->mutex);
}

KIV_LINE_PATH void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutex_unlock(&cs->mutex);
}

#endif

} // namespace kiv_posix
