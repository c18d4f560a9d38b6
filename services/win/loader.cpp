/*
 * loader.cpp (Windows) - the DLL's entry point: passes the loader's
 * notifications to the module's handler.
 *
 * After a failed process attach the handler gets its process detach at once,
 * from here, and nothing after it: the detach that the loader (or the
 * runtime's startup code) sends after the failed load is not passed on, so
 * that the handler sees exactly one.
 */
#include "trace.h"

namespace {
int gbAttachFailed;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    if (gbAttachFailed)
        return TRUE;
    const BOOL result = HandleLoaderNotification(hInstance, dwReason, pReserved);
    if (dwReason == DLL_PROCESS_ATTACH && !result) {
        HandleLoaderNotification(hInstance, DLL_PROCESS_DETACH, pReserved);
        gbAttachFailed = 1;
    }
    return result;
}
