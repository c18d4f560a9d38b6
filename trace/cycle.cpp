/*
 * cycle.cpp - the cap on a trace file: once the file has reached its limit
 * it becomes generation 1, generation k becomes k + 1, the one past the
 * count is deleted, and a new file is opened under the live name.
 *
 * The live file is closed for its own rename, since its handle does not
 * share delete (no other program may delete or write it), and opened again
 * at once.  A rename refused, whoever holds the file, loses no line: the
 * lines go on into the live file, and the cycle is tried again a limit
 * later.  The caller holds the record alone: under the trace lock in
 * shared mode, its own thread in per-thread mode.
 */
#include "sslogf.h"
#include "trace.h"

namespace {

/* Where a cycle stopped: the file that could not be renamed or deleted. */
struct Refusal {
    char szFile[KIV_GENERATION_NAME_SIZE];
    DWORD dwError;
};

bool refuse(Refusal *refusal, const char *file, DWORD error)
{
    lstrcpynA(refusal->szFile, file, sizeof refusal->szFile);
    refusal->dwError = error;
    return false;
}

/* The next shift can start above the highest generation known to be
   there; when that is the last one kept, it deletes the oldest first. */
uint32_t free_above(uint32_t highest)
{
    return highest < gdwTraceFileCount ? highest + 1 : 0;
}

/* Frees generation 1's name: from the top (the oldest deleted, or a name
   known to be free), each generation moves up one.  A shift cut short
   notes the name it left free, so that the next one starts there and
   deletes no more than one generation.  *pHighest is the highest that
   moved up, 0 when none did. */
bool shift_generations(const char *live, TraceFileCycle *cycle, uint32_t *pHighest,
                       Refusal *refusal)
{
    char from[KIV_GENERATION_NAME_SIZE], to[KIV_GENERATION_NAME_SIZE];
    uint32_t top = cycle->dwShiftFrom;
    *pHighest = 0;
    if (top == 0) {
        top = gdwTraceFileCount;
        BuildGenerationFileName(live, top, to);
        if (!kiv_os.DeleteFileA(to) && kiv_os.GetLastError() != ERROR_FILE_NOT_FOUND)
            return refuse(refusal, to, kiv_os.GetLastError());
    }
    for (uint32_t k = top - 1; k >= 1; k--) {
        BuildGenerationFileName(live, k, from);
        BuildGenerationFileName(live, k + 1, to);
        if (kiv_os.MoveFileExA(from, to, 0)) {
            if (*pHighest == 0)
                *pHighest = k;
            continue;
        }
        const DWORD error = kiv_os.GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) /* no such generation: its name is free */
            continue;
        /* A name taken that was thought free: the next shift starts from
           the top again. */
        cycle->dwShiftFrom = error == ERROR_ALREADY_EXISTS ? 0 : k + 1;
        return refuse(refusal, from, error);
    }
    cycle->dwShiftFrom = 1;
    return true;
}

/* Closes the live file, as a release does, and renames it generation 1. */
bool rename_live_file(TraceLog *log, const char *live, TraceFileCycle *cycle, uint32_t highest,
                      Refusal *refusal)
{
    /* Stored whole, with release: a shared line reads the handle without
       the lock.  A close that reports failure has let go of the handle as
       well; the rename tells whether the file is free. */
    sslogfclose(log->hLogFile);
    std::atomic_ref<SSLOGFILE>(log->hLogFile).store(SSLOGF_INVALID, std::memory_order_release);
    ssmem_free(log->pszLogName);
    log->pszLogName = nullptr;

    char first[KIV_GENERATION_NAME_SIZE];
    BuildGenerationFileName(live, 1, first);
    if (!kiv_os.MoveFileExA(live, first, 0)) {
        const DWORD error = kiv_os.GetLastError();
        cycle->dwShiftFrom = error == ERROR_ALREADY_EXISTS ? 0 : 1;
        return refuse(refusal, live, error);
    }
    /* Generations 1 to highest + 1 are there now. */
    cycle->dwShiftFrom = free_above(highest + 1);
    return true;
}

} // namespace

void CycleTraceFile(TraceLog *pLog)
{
    TraceFileCycle *cycle = TraceLogCycle(pLog);
    char live[KIV_THREAD_NAME_SIZE];
    lstrcpynA(live, pLog->pszLogName, sizeof live);

    Refusal refusal;
    uint32_t highest = 0;
    const bool cycled = shift_generations(live, cycle, &highest, &refusal) &&
                        rename_live_file(pLog, live, cycle, highest, &refusal);
    /* A cycle cut short is tried again once the file has grown by a limit
       more; a new file starts counting afresh. */
    cycle->qwCycleSize = cycled ? gqwTraceFileLimit : cycle->qwSize + gqwTraceFileLimit;
    if (!cycled)
        NoteTraceFileNotCycled(refusal.szFile, refusal.dwError);
    if (pLog->hLogFile == SSLOGF_INVALID)
        OpenTraceLog(pLog, (uint32_t)kiv_load(TraceLevel), live);
}
