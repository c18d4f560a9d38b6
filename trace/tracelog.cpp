/*
 * tracelog.cpp - trace log records: one per trace file, each a page region
 * of its own, holding the file's handle and a copy of its name.
 */
#include <string.h>

#include "textfmt.h"
#include "trace.h"

TraceLog *pOneTraceLog;
uint32_t gdwLOGTlsIndex = TLS_OUT_OF_INDEXES;
CRITICAL_SECTION gTraceLock;
int gbTraceLockReady;

/* A record's block: with a cap it holds the cycle's count beside it, and
   a thread's (the mode is fixed at load) its line too. */
static SIZE_T record_block_size(void)
{
    if ((uint32_t)kiv_load(TraceOption) & KIV_OPTION_PER_THREAD)
        return sizeof(ThreadTraceLog);
    return gqwTraceFileLimit != 0 ? sizeof(CappedTraceLog) : sizeof(TraceLog);
}

TraceLog *CreateTraceLog(TraceLogFailure *pFailure)
{
    TraceLog *log = (TraceLog *)kiv_os.VirtualAlloc(nullptr, record_block_size(),
                                                    MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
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
    if (gqwTraceFileLimit != 0)
        TraceLogCycle(log)->qwCycleSize = gqwTraceFileLimit;
    return log;
}

/* A capped record counts its file's length from its open. */
static void start_counting(TraceLog *pLog, SSLOGFILE file)
{
    LARGE_INTEGER size;
    /* A length not to be had counts as 0: the file is cycled a limit
       later than its due at the most. */
    TraceLogCycle(pLog)->qwSize =
        kiv_os.GetFileSizeEx((HANDLE)file, &size) ? (uint64_t)size.QuadPart : 0;
}

int32_t OpenTraceLog(TraceLog *pLog, uint32_t dwLevel, const char *pszFileName)
{
    if (!ssmem_alloc((void **)&pLog->pszLogName, (uint32_t)lstrlenA(pszFileName) + 1))
        return 0;
    lstrcpyA(pLog->pszLogName, pszFileName);
    const SSLOGFILE file = sslogfopen(pLog->pszLogName, SSLOGF_APPEND, SSLOGF_READ | SSLOGF_WRITE);
    if (file == SSLOGF_INVALID) {
        NoteTraceFileNotOpened(pszFileName, kiv_os.GetLastError());
        ssmem_free(pLog->pszLogName);
        pLog->pszLogName = nullptr;
        return 0;
    }
    pLog->dwLevel = dwLevel;
    pLog->dwSignature = TRACELOG_SIGNATURE;
    if (gqwTraceFileLimit != 0)
        start_counting(pLog, file);
    /* The handle last, whole, with release: a thread that finds the shared
       file open without the lock (a line's first test, or a host reading
       the record) then finds the record as the open left it and the file
       service's own record of the file made.  A line's writes would be
       ordered after the open by the lock alone, which the opener holds;
       the release is for what reads the record without it. */
    std::atomic_ref<SSLOGFILE>(pLog->hLogFile).store(file, std::memory_order_release);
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
    kiv_os.VirtualFree(pLog, record_block_size(), MEM_DECOMMIT);
    kiv_os.VirtualFree(pLog, 0, MEM_RELEASE);
}

void DestroyTraceLog(TraceLog *pLog)
{
    ReleaseTraceLog(pLog);
    FreeTraceLogBlock(pLog);
}

/* The last dot of the file's own name, after the path's last separator;
   nullptr when it has none. */
static const char *extension_dot(const char *path)
{
    const char *name = path;
    for (const char *at = path; *at != '\0'; at++)
        if (*at == '\\' || *at == '/')
            name = at + 1;
    return strrchr(name, '.');
}

void BuildThreadTraceFileName(DWORD dwThreadId, char *pszName)
{
    /* The thread id goes before the last dot of the file's own name, or
       before ".trc" appended when it has none ("%s%x.%s" / "%s%x.trc"): a
       dot in a folder's name is no extension.  The trace file name holds
       at most 259 characters and the id at most 8 digits: the result fills
       at most the whole buffer. */
    char base[KIV_TRACE_FILE_NAME_SIZE];
    lstrcpynA(base, gszTraceFileName, sizeof base);
    const size_t length = strlen(base);
    const char *dot = extension_dot(base);
    const size_t head = dot != nullptr ? (size_t)(dot - base) : length;
    memcpy(pszName, base, head);
    char *end = kiv_put_hex(pszName + head, dwThreadId);
    if (dot != nullptr)
        memcpy(end, dot, length - head + 1);
    else
        memcpy(end, ".trc", sizeof ".trc");
}

void BuildGenerationFileName(const char *pszLive, uint32_t dwGeneration, char *pszName)
{
    /* ".N" before the extension, so that the file still opens with what
       opens its kind: trace.log, trace.1.log; trace1a4.log,
       trace1a4.1.log. */
    const size_t length = strlen(pszLive);
    const char *dot = extension_dot(pszLive);
    const size_t head = dot != nullptr ? (size_t)(dot - pszLive) : length;
    memcpy(pszName, pszLive, head);
    char *end = pszName + head;
    *end++ = '.';
    end = kiv_put_decimal(end, dwGeneration);
    memcpy(end, pszLive + head, length - head + 1);
}
