/*
 * threads.cpp (POSIX) - thread-local slots, the thread exit hook and thread
 * ids.
 *
 * A slot index is ours, not a pthread key: the slots, their keys and their
 * destructors are in libkivutil_slots (slots.cpp), which stays mapped after
 * this library is unloaded; here they get Windows' errors.
 */
#include <errno.h>
#include <unistd.h>

#include "posix_os.h"
#include "slots.h"

namespace {

/* The calling thread's id once it has been asked for; 0 before. */
thread_local DWORD current_thread_id;

void forget_thread_id(void)
{
    current_thread_id = 0;
}

[[maybe_unused]] const int forget_thread_id_on_fork =
    pthread_atfork(nullptr, nullptr, forget_thread_id);

/* The key behind index, or false with the error set. */
bool allocated_key(DWORD index, pthread_key_t *key)
{
    if (!kiv_slots::key_of(index, key)) {
        kiv_posix::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

namespace kiv_posix {

void set_thread_exit_hook(DWORD index, ThreadExitHook hook)
{
    kiv_slots::set_exit_hook(index, hook);
}

void wait_for_ending_threads(void)
{
    kiv_slots::wait_for_ending_threads();
}

DWORD TlsAlloc(void)
{
    const DWORD index = kiv_slots::allocate();
    if (index == kiv_slots::kNoSlot)
        SetLastError(ERROR_NO_MORE_ITEMS);
    return index;
}

BOOL TlsFree(DWORD index)
{
    if (!kiv_slots::release(index))
        return fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

KIV_LINE_PATH LPVOID TlsGetValue(DWORD index)
{
    pthread_key_t key;
    if (!allocated_key(index, &key))
        return nullptr;
    /* As on Windows, success clears the error so that a NULL value can be
       told from a failure. */
    SetLastError(NO_ERROR);
    return pthread_getspecific(key);
}

BOOL TlsSetValue(DWORD index, LPVOID value)
{
    const int error = kiv_slots::store(index, value);
    if (error == EINVAL)
        return fail(ERROR_INVALID_PARAMETER);
    if (error != 0) {
        set_error_from_errno(error);
        return FALSE;
    }
    return TRUE;
}

KIV_LINE_PATH DWORD GetCurrentThreadId(void)
{
    /* gettid is a system call; Windows reads the id from the thread's own
       block.  The id is kept per thread, and forgotten in a forked child. */
    DWORD id = current_thread_id;
    if (id == 0)
        current_thread_id = id = (DWORD)gettid();
    return id;
}

} // namespace kiv_posix
