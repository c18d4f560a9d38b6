/*
 * threads.cpp (POSIX) - thread-local slots, the thread exit hook and thread
 * ids.
 *
 * A slot index is ours, not a pthread key: slot i owns a key whose
 * destructor knows i, so that a thread ending with a value in the slot can
 * be reported to the exit hook by index.
 */
#include <array>
#include <atomic>
#include <sched.h>
#include <unistd.h>
#include <utility>

#include "posix_os.h"

namespace {

/* As many slots as a process has pthread keys. */
constexpr DWORD kSlotCount = 1024;

struct Slot {
    pthread_key_t key;
    std::atomic<bool> used;
};

Slot slots[kSlotCount];
pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<kiv_posix::ThreadExitHook> exit_hook;

/* The calling thread's id once it has been asked for; 0 before. */
thread_local DWORD current_thread_id;

void forget_thread_id(void)
{
    current_thread_id = 0;
}

[[maybe_unused]] const int forget_thread_id_on_fork = pthread_atfork(nullptr, nullptr, forget_thread_id);

/* The key's destructor has already cleared the value; it is put back so
   that the hook can read it, and cleared again once the hook is done. */
void end_slot_on_thread_exit(DWORD index, void *value)
{
    const pthread_key_t key = slots[index].key;
    pthread_setspecific(key, value);
    const kiv_posix::ThreadExitHook hook = exit_hook.load(std::memory_order_acquire);
    if (hook != nullptr)
        hook(index);
    pthread_setspecific(key, nullptr);
}

/* Threads in a slot's destructor: the library must not be unmapped while
   one runs its code.  Only the few instructions from the C runtime's test
   of the key to the count are not covered; the count is the destructor's
   first instruction, kept so under ThreadSanitizer too. */
int ending_threads;

/* A forked child has only the thread that forked. */
void forget_ending_threads(void)
{
    __atomic_store_n(&ending_threads, 0, __ATOMIC_RELAXED);
}

[[maybe_unused]] const int forget_ending_threads_on_fork =
    pthread_atfork(nullptr, nullptr, forget_ending_threads);

template <DWORD Index>
__attribute__((no_sanitize("thread"))) void slot_destructor(void *value)
{
    __atomic_fetch_add(&ending_threads, 1, __ATOMIC_ACQ_REL);
    end_slot_on_thread_exit(Index, value);
    __atomic_fetch_sub(&ending_threads, 1, __ATOMIC_ACQ_REL);
}

typedef void (*Destructor)(void *);

template <size_t... Index>
constexpr std::array<Destructor, sizeof...(Index)> slot_destructors(std::index_sequence<Index...>)
{
    return {{slot_destructor<(DWORD)Index>...}};
}

constexpr auto destructors = slot_destructors(std::make_index_sequence<kSlotCount>{});

/* The slot behind index, or nullptr with the error set. */
Slot *allocated_slot(DWORD index)
{
    if (index >= kSlotCount || !slots[index].used.load(std::memory_order_acquire)) {
        kiv_posix::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &slots[index];
}

} // namespace

namespace kiv_posix {

void set_thread_exit_hook(ThreadExitHook hook)
{
    exit_hook.store(hook, std::memory_order_release);
}

void wait_for_ending_threads(void)
{
    while (__atomic_load_n(&ending_threads, __ATOMIC_ACQUIRE) != 0)
        sched_yield();
}

DWORD TlsAlloc(void)
{
    DWORD index = TLS_OUT_OF_INDEXES;
    pthread_mutex_lock(&slots_lock);
    for (DWORD i = 0; i < kSlotCount; i++) {
        if (slots[i].used.load(std::memory_order_relaxed))
            continue;
        if (pthread_key_create(&slots[i].key, destructors[i]) == 0) {
            slots[i].used.store(true, std::memory_order_release);
            index = i;
        }
        break;
    }
    pthread_mutex_unlock(&slots_lock);
    if (index == TLS_OUT_OF_INDEXES)
        SetLastError(ERROR_NO_MORE_ITEMS);
    return index;
}

BOOL TlsFree(DWORD index)
{
    pthread_mutex_lock(&slots_lock);
    Slot *slot = allocated_slot(index);
    if (slot != nullptr) {
        pthread_key_delete(slot->key);
        slot->used.store(false, std::memory_order_release);
    }
    pthread_mutex_unlock(&slots_lock);
    return slot != nullptr;
}

LPVOID TlsGetValue(DWORD index)
{
    Slot *slot = allocated_slot(index);
    if (slot == nullptr)
        return nullptr;
    /* As on Windows, success clears the error so that a NULL value can be
       told from a failure. */
    SetLastError(NO_ERROR);
    return pthread_getspecific(slot->key);
}

BOOL TlsSetValue(DWORD index, LPVOID value)
{
    Slot *slot = allocated_slot(index);
    if (slot == nullptr)
        return FALSE;
    const int error = pthread_setspecific(slot->key, value);
    if (error != 0) {
        set_error_from_errno(error);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentThreadId(void)
{
    /* gettid is a system call; Windows reads the id from the thread's own
       block.  The id is kept per thread, and forgotten in a forked child. */
    DWORD id = current_thread_id;
    if (id == 0)
        current_thread_id = id = (DWORD)gettid();
    return id;
}

} // namespace kiv_posix
