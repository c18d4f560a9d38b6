/*
 * trace.h - the tracing subsystem's internal interface: the settings, the
 * trace log records, the line writer and the loader notification handler.
 */
#ifndef KIV_TRACE_H
#define KIV_TRACE_H

#include <kivutil.h>

#include <atomic>

#include "platform.h"

/* ---- Settings (settings.cpp) ------------------------------------------ */

/* Characters the settings key path takes from "KIV_KEY" or the key file. */
enum { KIV_KEY_PATH_MAX = 4096 };
/* The module path and the key file read: 4096 bytes, terminator included. */
enum { KIV_MODULE_PATH_SIZE = 4096 };
/* Bytes of one registry value, terminator included. */
enum { KIV_VALUE_SIZE = 260 };

/* The trace file name: empty means tracing is off. */
extern char gszTraceFileName[KIV_TRACE_FILE_NAME_SIZE];
/* The settings key path, relative to HKEY_LOCAL_MACHINE. */
extern char gszSettingsKeyPath[KIV_KEY_PATH_MAX + sizeof KIV_KEY_SUFFIX];
/* The settings key, kept open from the load to process detach; or NULL. */
extern HKEY ghSettingsKey;

/* Reads a number as atoi does, from at most size bytes of text; values out
   of the 32-bit range saturate. */
int32_t ParseSettingNumber(const char *text, size_t size);

/* What one load of the settings did, step by step, for a caller that
   explains it (kivctl); the module's own load keeps no trail. */
typedef enum KeyPathSource {
    KEY_FROM_DEFAULT,     /* no source applied: the path as it was */
    KEY_FROM_ENVIRONMENT, /* "KIV_KEY" */
    KEY_FROM_KEY_FILE     /* the key file beside the provider module */
} KeyPathSource;

typedef enum KeyFileStep {
    KEYFILE_NOT_TRIED,      /* "KIV_KEY" decided first */
    KEYFILE_NO_PROVIDER,    /* the provider module is not loaded */
    KEYFILE_NO_MODULE_PATH, /* its path could not be had or has no folder */
    KEYFILE_NOT_OPENED,     /* no key file there, or it cannot be opened */
    KEYFILE_NOT_READ,       /* the read failed */
    KEYFILE_READ
} KeyFileStep;

typedef enum SettingsValue {
    VALUE_FILE_NAME,
    VALUE_LEVEL,
    VALUE_CATEGORY,
    VALUE_OPTION,
    VALUE_COUNT
} SettingsValue;

struct OpenAttempt {
    char szPath[KIV_KEY_PATH_MAX + sizeof KIV_KEY_SUFFIX];
    LONG lResult; /* -1: not tried */
};

struct StoredValue {
    LONG lResult; /* of the query; -1: not queried */
    DWORD dwType;
    DWORD dwSize; /* bytes in abData */
    BYTE abData[KIV_VALUE_SIZE];
};

struct SettingsTrail {
    KeyPathSource source;
    KeyFileStep keyFile;
    char szKeyFile[KIV_MODULE_PATH_SIZE]; /* the key file's path, when made */
    DWORD dwKeyFileError;                 /* why it could not be opened or read */
    BYTE abKeyFile[KIV_KEY_PATH_MAX];     /* the bytes read from it */
    DWORD dwKeyFileSize;
    OpenAttempt first, second; /* the chosen path; the default after a failure */
    StoredValue values[VALUE_COUNT];
};

/* Puts an empty trail: nothing tried, nothing queried. */
void ClearSettingsTrail(SettingsTrail *pTrail);

/* ReadRegTraceInfo with the steps it takes written into *pTrail (NULL: none). */
HKEY LoadTraceSettings(int32_t bSkipOption, SettingsTrail *pTrail);

/* The characters of the key file's bytes that name the key: up to the
   first zero byte or line break, at most KIV_KEY_PATH_MAX. */
size_t KeyFileKeyLength(const char *bytes, size_t size);

/* ---- The cap on trace files (settings.cpp, cycle.cpp) ------------------ */

/* The cap, read at process attach once the settings are loaded: the size in
   bytes at which a trace file is cycled (0: no cap), and the generations
   kept beside the live file. */
extern uint64_t gqwTraceFileLimit;
extern uint32_t gdwTraceFileCount;

/* The cap's values as stored, for a caller that explains them. */
struct CapTrail {
    StoredValue limit, count;
};

/* Reads "TraceFileLimit" and, when it gives a limit, "TraceFileCount" from
   the settings key; with no key open there is no cap.  pTrail may be NULL. */
void LoadTraceFileCap(CapTrail *pTrail);

/* The cap from the values' numbers: a limit that is not positive is none,
   a count that is not positive 1, and one past the most the most. */
uint64_t TraceFileLimitBytes(int32_t lMegabytes);
uint32_t TraceFileCountKept(int32_t lCount);

/* ---- Trace log records (tracelog.cpp) --------------------------------- */

/* Size of the buffer that receives a per-thread trace file name. */
enum { KIV_THREAD_NAME_SIZE = 272 };
static_assert(KIV_TRACE_FILE_NAME_SIZE - 1 + 8 + sizeof ".trc" <= KIV_THREAD_NAME_SIZE);

/* The trace lock, and whether it exists (shared mode only). */
extern CRITICAL_SECTION gTraceLock;
extern int gbTraceLockReady;

/* Which step of CreateTraceLog failed. */
typedef enum TraceLogFailure {
    TRACELOG_NO_BLOCK, /* no page region for the record */
    TRACELOG_NO_SLOT   /* the calling thread's slot could not be set */
} TraceLogFailure;

/* A new record, not open, held in the calling thread's slot; NULL on
   failure, with the failed step in *pFailure. */
KIV_RARE_PATH TraceLog *CreateTraceLog(TraceLogFailure *pFailure);

/* Opens the record's file in append mode under pszFileName.  Returns 1 when
   it is open, 0 when not (the record is then left not open). */
KIV_RARE_PATH int32_t OpenTraceLog(TraceLog *pLog, uint32_t dwLevel, const char *pszFileName);

/* Closes the record's file and frees its name copy.  Returns 1 (also for a
   NULL record), or 0 for a record without the signature or a failed close. */
int32_t ReleaseTraceLog(TraceLog *pLog);

/* Gives the record's page region back (decommit, then release, both made
   whatever the first gives). */
void FreeTraceLogBlock(TraceLog *pLog);

/* Releases the record and gives its block back. */
void DestroyTraceLog(TraceLog *pLog);

/* The trace file name of thread dwThreadId, into a KIV_THREAD_NAME_SIZE
   buffer. */
KIV_RARE_PATH void BuildThreadTraceFileName(DWORD dwThreadId, char *pszName);

/* Size of the buffer that receives a generation's name: a per-thread name
   and ".999". */
enum { KIV_GENERATION_NAME_SIZE = KIV_THREAD_NAME_SIZE + 4 };

/* The name of generation dwGeneration (1 the newest) of the trace file
   pszLive: ".N" before the last dot of the file's own name, or appended
   when it has none. */
void BuildGenerationFileName(const char *pszLive, uint32_t dwGeneration, char *pszName);

/* What a record keeps beside its TraceLog, in the same block, while there
   is a cap: every record is then made by CreateTraceLog. */
struct TraceFileCycle {
    uint64_t qwSize;      /* the file's length at its open, and every line since */
    uint64_t qwCycleSize; /* the length at which it is cycled next */
    uint32_t dwShiftFrom; /* a generation whose name is known to be free, from
                             which the next cycle moves the others up; 0:
                             none known, the oldest is deleted first */
};
struct CappedTraceLog {
    TraceLog log;
    TraceFileCycle cycle;
};

inline TraceFileCycle *TraceLogCycle(TraceLog *pLog)
{
    return &reinterpret_cast<CappedTraceLog *>(pLog)->cycle;
}

/* What a per-thread record keeps after its TraceLog and its cycle, in the
   same block: the thread's line while it is written, and the count of the
   line's last write.  They are there rather than in the call's frame, so
   that the line's last write can be the call's last act. */
struct TraceLineSpace {
    DWORD dwWritten;
    char szMessage[KIV_TRACE_MESSAGE_MAX + 1];
};
struct ThreadTraceLog {
    CappedTraceLog capped;
    TraceLineSpace line;
};

inline TraceLineSpace *TraceLogLine(TraceLog *pLog)
{
    return &reinterpret_cast<ThreadTraceLog *>(pLog)->line;
}

/* Renames the record's file, open and past its limit, to generation 1
   (the others moving up, the oldest deleted) and opens a new one under its
   name.  When a rename cannot be done its lines go on into the file, and
   the cycle is tried again a limit later (cycle.cpp). */
KIV_RARE_PATH void CycleTraceFile(TraceLog *pLog);

/* A capped record's line of cbLine bytes, counted after it was written:
   the file is cycled once it has reached its limit. */
inline void CountTraceLine(TraceLog *pLog, uint32_t cbLine)
{
    TraceFileCycle *cycle = TraceLogCycle(pLog);
    cycle->qwSize += cbLine;
    if (cycle->qwSize >= cycle->qwCycleSize)
        CycleTraceFile(pLog);
}

/* Tells the debug output, once per file name and error, that the file could
   not be opened and its lines are dropped (notice.cpp).  Thread-safe; never
   allocates. */
void NoteTraceFileNotOpened(const char *pszFileName, DWORD dwError);

/* The same for a file that could not be cycled (renamed or deleted): its
   lines go on into the live file. */
void NoteTraceFileNotCycled(const char *pszFileName, DWORD dwError);

/* ---- Time stamps (localtime.cpp) --------------------------------------- */

/* Writes the time stamp of a line written now, "TIME:%d/%d/%d-%d:%d:%d:%d "
   with the fields GetLocalTime gives, from one reading of the system clock
   (GetLocalTime itself once per second), into pszOut, which has room for
   at least 48 bytes (every field at 65535); returns the end.  Thread-safe. */
char *PutTraceTimeStamp(char *pszOut);

/* Forgets the second learnt and the clock chosen, as at load. */
void ForgetTraceLocalTime(void);

/* ---- Module lifecycle (lifecycle.cpp) --------------------------------- */

/* The loader's notifications; the result is 0 only for a failed process
   attach.  A C name, so that a test build of the library can wrap it at
   link time. */
extern "C" BOOL HandleLoaderNotification(HMODULE hModule, DWORD dwReason, LPVOID pReserved);

/* ---- Whole-value access to state shared with other threads ------------ */

/* The settings and dwThreadId are read and written by several threads (the
   host's among them) as whole 32-bit values; these keep each access one
   load or one store, without a data race. */
template <typename T> inline T kiv_load(T &value)
{
    return std::atomic_ref<T>(value).load(std::memory_order_relaxed);
}

template <typename T> inline void kiv_store(T &value, T newValue)
{
    std::atomic_ref<T>(value).store(newValue, std::memory_order_relaxed);
}

/* pOneTraceLog is published only once the record is complete. */
inline TraceLog *kiv_load_shared_log(void)
{
    return std::atomic_ref<TraceLog *>(pOneTraceLog).load(std::memory_order_acquire);
}

inline void kiv_publish_shared_log(TraceLog *pLog)
{
    std::atomic_ref<TraceLog *>(pOneTraceLog).store(pLog, std::memory_order_release);
}

#endif /* KIV_TRACE_H */
