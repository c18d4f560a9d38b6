/*
 * host.c - a host that uses every kind of export: linked the usual way by
 * GNU linkers (natively through kivutil.pc, for Windows against
 * libkivutil.dll.a), and for the MSVC target by an MSVC-style linker
 * against kivutil.lib alone, with no C runtime and kiv_host as its entry
 * point.  Returns 0 when every function and variable it uses reached the
 * library's own, else the bits of those that did not.  Run with the
 * settings of examples/trace-shared.reg: its one line is "host: shown 42".
 */
#include <kivutil.h>

enum { ROW_ERROR = 1, TASK_MEMORY = 2, SETTINGS = 4, SHARED_RECORD = 8, TRACE_SLOT = 16 };

int kiv_host(void)
{
    int failed = 0;
    RowErrorRecord record;
    void *block = 0;

    record.pvOwner = &record;
    RowErrorMsgSet(&record, 1, -1, 3);
    if (record.pvOwner != &record || record.dwValue1 != 1 || record.dwValue2 != -1 ||
        record.dwValue3 != 3)
        failed |= ROW_ERROR;

    if (ssmem_alloc(&block, 16) != 1 || block == 0 || ssmem_free(block) != 1)
        failed |= TASK_MEMORY;

    /* The host sees what the library read, and the library what the host
       writes: one variable of each, wherever the linker put it. */
    if (TraceLevel != -1 || TraceCategory != -1 || TraceOption != 0 || TraceDynamic != 1)
        failed |= SETTINGS;
    TraceDynamic = 0;
    KivTrace(KIV_CAT_SQL, 1, "host: hidden\n");
    TraceDynamic = 1;
    KivTrace(KIV_CAT_SQL, 1, "host: %s %d\n", "shown", 42);

    if (pOneTraceLog == 0 || pOneTraceLog->dwSignature != TRACELOG_SIGNATURE)
        failed |= SHARED_RECORD;
    if (gdwLOGTlsIndex == 0xFFFFFFFFu)
        failed |= TRACE_SLOT;
    return failed;
}

/* The entry point of the GNU links; the MSVC link names kiv_host. */
int main(void)
{
    return kiv_host();
}
