/*
 * host.c - a host compiled for the MSVC target and linked by an MSVC-style
 * linker against kivutil.lib alone: no C runtime, no other library.  Its
 * entry point returns 0 when every function and variable it uses reached the
 * DLL, else the bits of those that did not.  Run with the settings of
 * examples/trace-shared.reg.
 */
#include <kivutil.h>

enum { ROW_ERROR = 1, TASK_MEMORY = 2, SETTINGS = 4, SHARED_RECORD = 8 };

int kiv_msvc_host(void)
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

    /* Reads and writes of the variables reach the DLL's own. */
    if (TraceCategory != -1 || TraceDynamic != 1)
        failed |= SETTINGS;
    TraceDynamic = 0;
    KivTrace(KIV_CAT_SQL, 1, "msvc host: hidden\n");
    TraceDynamic = 1;
    KivTrace(KIV_CAT_SQL, 1, "msvc host: %s %d\n", "shown", 42);

    if (pOneTraceLog == 0 || pOneTraceLog->dwSignature != TRACELOG_SIGNATURE)
        failed |= SHARED_RECORD;
    return failed;
}
