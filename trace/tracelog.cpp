/*
 * tracelog.cpp - trace log records: one per trace file, each a page region
 * of its own, holding the file's handle and a copy of its name.
 */
#include <stdio.h>
#include <string.h>

#include "trace.h"

TraceLog *pOneTraceLog;
uint32_t gdwLOGTlsIndex = TLS_OUT_OF_INDEXES;
CRITICAL_SECTION gTraceLock;
int gbTraceLockReady;

TraceLog *CreateTraceLog(TraceLogFailure *pFailure)
{
    TraceLog *log = (TraceLog *)kiv_os.VirtualAlloc(
        nullptr, sizeof(TraceLog), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (log == nullptr) {
        *pFailure = TRACELOG_NO_BLOCK;
        return nullptr;
    }
    if (!kiv_os.TlsSetValue(gdwLOGTlsIndex, log)) {
        FreeTraceLogBlock(log);
        *pFailure = TRACELOG_NO_SLOT;
        return nullptr;
    }
    log->hLogFile = SSLOGF_INVALID;
    log->pszLogName = nullptr;
    log->dwLevel = (uint32_t)kiv_load(TraceLevel);
    log->dwThreadId = 0;
    log->qwReserved1 = 0;
    log->qwReserved2 = 0;
    log->dwSignature = TRACELOG_SIGNATURE;
    return log;
}

int32_t OpenTraceLog(TraceLog *pLog, uint32_t dwLevel, const char *pszFileName)
{
    if (!ssmem_alloc((void **)&pLog->pszLogName, (uint32_t)lstrlenA(pszFileName) + 1))
        return 0;
    lstrcpyA(pLog->pszLogName, pszFileName);
    pLog->hLogFile = sslogfopen(pLog->pszLogName, SSLOGF_APPEND, SSLOGF_READ | SSLOGF_WRITE);
    if (pLog->hLogFile == SSLOGF_INVALID) {
        ssmem_free(pLog->pszLogName);
        pLog->pszLogName = nullptr;
        return 0;
    }
    pLog->dwLevel = dwLevel;
    pLog->dwSignature = TRACELOG_SIGNATURE;
    return 1;
}

int32_t ReleaseTraceLog(TraceLog *pLog)
{
    if (pLog == nullptr)
        return 1;
    if (pLog->dwSignature != TRACELOG_SIGNATURE)
        return 0;
    if (pLog->hLogFile != SSLOGF_INVALID && sslogfclose(pLog->hLogFile) == -1)
        return 0;
    if (pLog->pszLogName != nullptr)
        ssmem_free(pLog->pszLogName);
    return 1;
}

void FreeTraceLogBlock(TraceLog *pLog)
{
    /* Unlike ssmem_vfree, the release is made whatever the decommit gives. */
    kiv_os.VirtualFree(pLog, sizeof(TraceLog), MEM_DECOMMIT);
    kiv_os.VirtualFree(pLog, 0, MEM_RELEASE);
}

void DestroyTraceLog(TraceLog *pLog)
{
    ReleaseTraceLog(pLog);
    FreeTraceLogBlock(pLog);
}

void BuildThreadTraceFileName(DWORD dwThreadId, char *pszName)
{
    /* The trace file name holds at most 259 characters and a thread id at
       most 8 digits: the name fills at most the whole buffer. */
    char base[KIV_THREAD_NAME_SIZE];
    lstrcpynA(base, gszTraceFileName, KIV_TRACE_FILE_NAME_SIZE);
    char *dot = strrchr(base, '.');
    if (dot != nullptr) {
        *dot = '\0';
        snprintf(pszName, KIV_THREAD_NAME_SIZE, "%s%x.%s", base, (unsigned)dwThreadId, dot + 1);
    } else {
        snprintf(pszName, KIV_THREAD_NAME_SIZE, "%s%x.trc", base, (unsigned)dwThreadId);
    }
}
