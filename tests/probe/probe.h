/*
 * probe.h - what the probe build of the library reports to its test host.
 *
 * The probe is the shipped module and loader entry with the tracking and
 * fault layer over its platform table from its first call.  The host puts a
 * ProbeReport in its own memory and names its address (hex) in the
 * environment variable KIV_PROBE_REPORT before it loads the probe: the
 * probe reads its fault from it and, after every notification its handler
 * receives, writes back what it saw.  The report outlives the library, so
 * a failed load can be inspected too.
 */
#ifndef KIV_PROBE_H
#define KIV_PROBE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "seam_harness.h"

#define KIV_PROBE_REPORT "KIV_PROBE_REPORT"

struct ProbeReport {
    /* In: the entry to fail ("" for none) and on which of its calls. */
    char fail_entry[32];
    long fail_at;
    bool persistent;
    /* Out: notifications the handler received, by reason, the result of
       process attach, and what the module held after the last one. */
    long notifications[4];
    BOOL attach_result;
    SeamLive live;
    long faults; /* failures injected so far */
};

/* Exported by the probe: brings report->live up to date. */
extern "C" void kiv_probe_refresh(void);

/* The text that names report in KIV_PROBE_REPORT. */
inline std::string probe_report_address(const ProbeReport *report)
{
    char address[32];
    snprintf(address, sizeof address, "%llx", (unsigned long long)(uintptr_t)report);
    return address;
}

#endif /* KIV_PROBE_H */
