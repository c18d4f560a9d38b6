/*
 * loader.cpp (POSIX) - the shared library's load and unload hooks, standing
 * in for the Windows loader's notifications.
 *
 * Process attach runs when the library is loaded (before dlopen returns, or
 * before main for a library the program links), process detach when it is
 * unloaded (dlclose, or exit).  Thread detach runs on every thread that ends
 * while the library is loaded and holds a record in the trace slot, from the
 * slot's destructor.  POSIX has no notification for a thread's start: thread
 * attach is never delivered here (it only matters after the host has cleared
 * pOneTraceLog).  A load cannot be refused on POSIX: after a failed process
 * attach the library stays loaded with tracing off, and follows the failed-
 * attach rule of lifecycle.cpp.  As under the Windows loader's lock, no two
 * notifications run at once.
 */
#include "posix_os.h"
#include "trace.h"

namespace {

pthread_mutex_t loader_lock = PTHREAD_MUTEX_INITIALIZER;
/* Notifications are passed on from a successful process attach to the
   process detach. */
int attached;

void on_thread_exit(DWORD index)
{
    pthread_mutex_lock(&loader_lock);
    if (attached && index == gdwLOGTlsIndex)
        HandleLoaderNotification(nullptr, DLL_THREAD_DETACH, nullptr);
    pthread_mutex_unlock(&loader_lock);
}

void switch_tracing_off(void)
{
    kiv_store(TraceLevel, 0);
    kiv_store(gszTraceFileName[0], '\0');
}

__attribute__((constructor)) void on_load(void)
{
    pthread_mutex_lock(&loader_lock);
    if (HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr)) {
        attached = 1;
        kiv_posix::set_thread_exit_hook(gdwLOGTlsIndex, on_thread_exit);
    } else {
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
        switch_tracing_off();
    }
    pthread_mutex_unlock(&loader_lock);
}

__attribute__((destructor)) void on_unload(void)
{
    pthread_mutex_lock(&loader_lock);
    if (attached) {
        kiv_posix::set_thread_exit_hook(gdwLOGTlsIndex, nullptr);
        attached = 0;
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
    pthread_mutex_unlock(&loader_lock);
    /* A thread that was ending as the library went may still run its code
       (waiting for the lock above, then finding it detached): it leaves the
       library before the library is unmapped. */
    kiv_posix::wait_for_ending_threads();
}

} // namespace
