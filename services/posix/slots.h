/*
 * slots.h (POSIX) - the thread-local slots behind TlsAlloc and its kin, in
 * libkivutil_slots, a library of their own that is never unloaded.
 *
 * The C library calls a key's destructor from a thread that ends without
 * any lock that dlclose takes, after testing that the key still exists: a
 * destructor in the library's own code could be entered after dlclose had
 * unmapped it.  Here the destructors live in code that stays mapped, and a
 * key in which other threads still hold values when its slot is freed is
 * kept until the last of them has ended, so that no destructor of a freed
 * slot can reach a slot allocated after it.
 */
#ifndef KIV_POSIX_SLOTS_H
#define KIV_POSIX_SLOTS_H

#include <pthread.h>
#include <stdint.h>

#define KIV_SLOTS_EXPORT __attribute__((visibility("default")))

namespace kiv_slots {

/* As many slots as a process has pthread keys. */
constexpr uint32_t kSlotCount = 1024;
constexpr uint32_t kNoSlot = ~(uint32_t)0;

/* Called on a thread that ends holding a non-null value in slot index,
   with that value still readable through get; the slot reads NULL
   afterwards. */
typedef void (*ExitHook)(uint32_t index);

/* A free slot, or kNoSlot when none is left. */
KIV_SLOTS_EXPORT uint32_t allocate(void);
/* Frees the slot and clears the caller's value; false if it is not
   allocated. */
KIV_SLOTS_EXPORT bool release(uint32_t index);
/* The key behind an allocated slot, false if it is not allocated. */
KIV_SLOTS_EXPORT bool key_of(uint32_t index, pthread_key_t *key);
/* Stores the caller's value in an allocated slot: 0, or a pthread error
   (EINVAL for a slot not allocated). */
KIV_SLOTS_EXPORT int store(uint32_t index, void *value);

/* The hook of an allocated slot (nullptr for none).  The table is the
   process's, shared by every library loaded with it: each names its own
   hook for the slots it allocated. */
KIV_SLOTS_EXPORT void set_exit_hook(uint32_t index, ExitHook hook);
/* Returns once no thread that may have seen the hook runs it. */
KIV_SLOTS_EXPORT void wait_for_ending_threads(void);

} // namespace kiv_slots

#endif /* KIV_POSIX_SLOTS_H */
