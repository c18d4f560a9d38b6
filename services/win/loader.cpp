/*
 * loader.cpp (Windows) - the DLL's entry point: passes the loader's
 * notifications to the module's handler, following the failed-attach rule
 * of lifecycle.cpp.  mingw's start-up code sends the handler's process
 * detach itself after a failed attach and swallows the loader's own: either
 * way it arrives here with nothing attached, and is not passed on.
 */
#include "trace.h"

namespace {
/* Notifications are passed on from a successful process attach to the
   process detach. */
int attached;
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        attached = HandleLoaderNotification(hInstance, dwReason, pReserved);
        if (!attached)
            HandleLoaderNotification(hInstance, DLL_PROCESS_DETACH, pReserved);
        return attached;
    }
    if (!attached)
        return TRUE;
    if (dwReason == DLL_PROCESS_DETACH)
        attached = 0;
    return HandleLoaderNotification(hInstance, dwReason, pReserved);
}
