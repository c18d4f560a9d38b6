/*
 * slots.cpp (POSIX) - libkivutil_slots: slot i owns a pthread key whose
 * destructor, in this library that is never unloaded, knows i.  Each slot
 * counts the threads that hold a non-null value in it; a freed slot whose
 * key still has holders is kept, as an orphan, until the last of them has
 * ended, and only then deleted and given out again.
 */
#include "slots.h"

#include <errno.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <utility>

namespace kiv_slots {
namespace {

enum SlotState { kFree, kUsed, kOrphaned };

struct Slot {
    pthread_key_t key;
    std::atomic<int> state;
    std::atomic<long> holders;
    std::atomic<ExitHook> exit_hook;
};

Slot slots[kSlotCount];
pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;
/* Threads between their count here and the end of the hook they found:
   the hook's library stays until none is left. */
std::atomic<int> ending_threads;

/* A forked child has only the thread that forked.  The other threads stay
   counted as holders there: an orphan they held is not given out again in
   the child, which costs it a key. */
void forget_ending_threads(void)
{
    ending_threads.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int forget_ending_threads_on_fork =
    pthread_atfork(nullptr, nullptr, forget_ending_threads);

/* A thread no longer holds a value in the slot; the last holder of an
   orphan deletes its key.  Called under slots_lock. */
void let_go(Slot &slot)
{
    if (slot.holders.fetch_sub(1) == 1 && slot.state.load() == kOrphaned) {
        pthread_key_delete(slot.key);
        slot.state.store(kFree);
    }
}

void let_go_locked(Slot &slot)
{
    pthread_mutex_lock(&slots_lock);
    let_go(slot);
    pthread_mutex_unlock(&slots_lock);
}

/* The hook reads the value through the slot, which the C library has
   cleared: it is put back, and held again, until the hook is done. */
void run_exit_hook(ExitHook hook, uint32_t index, void *value)
{
    Slot &slot = slots[index];
    slot.holders.fetch_add(1);
    pthread_setspecific(slot.key, value);
    hook(index);
    if (pthread_getspecific(slot.key) != nullptr) {
        pthread_setspecific(slot.key, nullptr);
        let_go_locked(slot);
    }
}

/* The count comes before the look at the hook, as the hook's removal
   comes before the wait for the count (both sequentially consistent):
   either the unload waits for this thread, or this thread finds no hook. */
void end_thread_in_slot(uint32_t index, void *value)
{
    ending_threads.fetch_add(1);
    if (slots[index].state.load() == kUsed) {
        const ExitHook hook = slots[index].exit_hook.load();
        if (hook != nullptr)
            run_exit_hook(hook, index, value);
    }
    let_go_locked(slots[index]);
    ending_threads.fetch_sub(1);
}

template <uint32_t Index> void slot_destructor(void *value)
{
    end_thread_in_slot(Index, value);
}

typedef void (*Destructor)(void *);

template <size_t... Index>
constexpr std::array<Destructor, sizeof...(Index)> slot_destructors(std::index_sequence<Index...>)
{
    return {{slot_destructor<(uint32_t)Index>...}};
}

constexpr auto destructors = slot_destructors(std::make_index_sequence<kSlotCount>{});

Slot *used_slot(uint32_t index)
{
    if (index >= kSlotCount || slots[index].state.load(std::memory_order_acquire) != kUsed)
        return nullptr;
    return &slots[index];
}

} // namespace

uint32_t allocate(void)
{
    uint32_t index = kNoSlot;
    pthread_mutex_lock(&slots_lock);
    for (uint32_t i = 0; i < kSlotCount; i++) {
        if (slots[i].state.load() != kFree)
            continue;
        if (pthread_key_create(&slots[i].key, destructors[i]) == 0) {
            slots[i].holders.store(0);
            slots[i].exit_hook.store(nullptr);
            slots[i].state.store(kUsed, std::memory_order_release);
            index = i;
        }
        break;
    }
    pthread_mutex_unlock(&slots_lock);
    return index;
}

bool release(uint32_t index)
{
    pthread_mutex_lock(&slots_lock);
    Slot *slot = used_slot(index);
    if (slot != nullptr) {
        if (pthread_getspecific(slot->key) != nullptr) {
            pthread_setspecific(slot->key, nullptr);
            slot->holders.fetch_sub(1);
        }
        if (slot->holders.load() == 0) {
            pthread_key_delete(slot->key);
            slot->state.store(kFree);
        } else {
            slot->state.store(kOrphaned); /* its holders' ends delete it */
        }
    }
    pthread_mutex_unlock(&slots_lock);
    return slot != nullptr;
}

bool key_of(uint32_t index, pthread_key_t *key)
{
    const Slot *slot = used_slot(index);
    if (slot == nullptr)
        return false;
    *key = slot->key;
    return true;
}

int store(uint32_t index, void *value)
{
    Slot *slot = used_slot(index);
    if (slot == nullptr)
        return EINVAL;
    const bool held = pthread_getspecific(slot->key) != nullptr;
    const int error = pthread_setspecific(slot->key, value);
    if (error != 0)
        return error;
    if (!held && value != nullptr)
        slot->holders.fetch_add(1);
    else if (held && value == nullptr)
        let_go_locked(*slot);
    return 0;
}

void set_exit_hook(uint32_t index, ExitHook hook)
{
    Slot *slot = used_slot(index);
    if (slot != nullptr)
        slot->exit_hook.store(hook);
}

void wait_for_ending_threads(void)
{
    while (ending_threads.load() != 0)
        sched_yield();
}

} // namespace kiv_slots
