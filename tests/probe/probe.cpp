/*
 * probe.cpp - the probe build's own part: the handler wrapped at link time
 * (--wrap=HandleLoaderNotification), and the tracking layer installed
 * before the loader entry first runs.
 */
#include "probe.h"

#include <stdlib.h>

#include "trace.h"

#if defined(_WIN32)
#define PROBE_EXPORT /* listed in kivutil_probe.def */
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" BOOL __real_HandleLoaderNotification(HMODULE, DWORD, LPVOID);

namespace {

ProbeReport *gReport;

/* Before the loader entry and any other initialiser, but after the platform
   table's own (priority 101). */
__attribute__((constructor(102))) void probe_start(void)
{
    const char *address = getenv(KIV_PROBE_REPORT);
    if (address == nullptr)
        return;
    gReport = (ProbeReport *)(uintptr_t)strtoull(address, nullptr, 16);
    seam_begin(&kiv_os);
    if (gReport->fail_entry[0] != '\0')
        seam_fail_entry(gReport->fail_entry, gReport->fail_at, gReport->persistent);
}

} // namespace

extern "C" BOOL __wrap_HandleLoaderNotification(HMODULE module, DWORD reason, LPVOID reserved)
{
    const BOOL result = __real_HandleLoaderNotification(module, reason, reserved);
    if (gReport != nullptr) {
        if (reason < 4)
            gReport->notifications[reason]++;
        if (reason == DLL_PROCESS_ATTACH)
            gReport->attach_result = result;
        gReport->live = seam_live();
        gReport->faults = seam_faults();
    }
    return result;
}

extern "C" PROBE_EXPORT void kiv_probe_refresh(void)
{
    if (gReport != nullptr)
        gReport->live = seam_live();
}
