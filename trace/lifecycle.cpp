/*
 * lifecycle.cpp - the module's set-up and tear-down around the loader's
 * process and thread notifications.
 */
#include "trace.h"

namespace {

int per_thread_mode(void)
{
    return ((uint32_t)kiv_load(TraceOption) & KIV_OPTION_PER_THREAD) != 0;
}

void close_settings_key(void)
{
    if (ghSettingsKey != nullptr) {
        kiv_os.RegCloseKey(ghSettingsKey);
        ghSettingsKey = nullptr;
    }
}

void free_slot(void)
{
    kiv_os.TlsFree(gdwLOGTlsIndex);
    gdwLOGTlsIndex = TLS_OUT_OF_INDEXES;
}

/* Makes the shared record if the mode wants one and there is none.  At
   process attach a failure fails the load.  At thread attach it must not
   end the thread (the loader's lock would stay with a dead thread): the
   record is simply not made, its trace calls write nothing, and the next
   thread attach tries again. */
BOOL create_shared_record(int processAttach)
{
    if (per_thread_mode() || kiv_load_shared_log() != nullptr)
        return TRUE;
    TraceLogFailure failure;
    TraceLog *log = CreateTraceLog(&failure);
    if (log == nullptr) {
        if (!processAttach)
            return TRUE;
        if (failure == TRACELOG_NO_SLOT)
            free_slot();
        return FALSE;
    }
    kiv_publish_shared_log(log);
    return TRUE;
}

BOOL process_attach(void)
{
    kiv_store(TraceLevel, 0);
    kiv_store(TraceCategory, 0);
    kiv_store(TraceOption, 0);
    kiv_publish_shared_log(nullptr);
    kiv_store(gszTraceFileName[0], '\0');
    ForgetTraceLocalTime();

    ReadRegTraceInfo(0);
    /* The cap, beside the settings the host's own loads read. */
    LoadTraceFileCap(nullptr);

    gdwLOGTlsIndex = kiv_os.TlsAlloc();
    if (gdwLOGTlsIndex == TLS_OUT_OF_INDEXES) {
        close_settings_key();
        return FALSE;
    }
    if (per_thread_mode())
        return TRUE;
    kiv_os.InitializeCriticalSection(&gTraceLock);
    gbTraceLockReady = 1;
    return create_shared_record(1);
}

void thread_detach(void)
{
    if (!per_thread_mode())
        return;
    TraceLog *log = (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
    if (log != nullptr)
        DestroyTraceLog(log); /* the slot goes with the thread */
}

void process_detach(void)
{
    close_settings_key();
    if (gdwLOGTlsIndex != TLS_OUT_OF_INDEXES) {
        TraceLog *log = (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
        if (log != nullptr)
            DestroyTraceLog(log);
        free_slot();
    }
    if (gbTraceLockReady) {
        kiv_os.DeleteCriticalSection(&gTraceLock);
        gbTraceLockReady = 0;
    }
}

} // namespace

/* The failed-attach rule, which both loader entries (services/win/loader.cpp,
   services/posix/loader.cpp) follow: when process attach fails, the entry
   sends process detach at once, which undoes what the attach did, and
   passes nothing on after it, neither the process detach that the Windows
   loader sends after a failed load nor any later notification.  So the
   handler sees exactly one process detach for each process attach. */
BOOL HandleLoaderNotification(HMODULE, DWORD dwReason, LPVOID)
{
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        return process_attach();
    case DLL_THREAD_ATTACH:
        return create_shared_record(0);
    case DLL_THREAD_DETACH:
        thread_detach();
        return TRUE;
    case DLL_PROCESS_DETACH:
        process_detach();
        return TRUE;
    default:
        return TRUE;
    }
}
