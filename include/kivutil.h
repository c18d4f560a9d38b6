/*
 * kivutil.h - public interface of kivutil.dll.
 *
 * kivutil gives its host a diagnostic trace facility (KivTrace, tuned by
 * registry values), thin log-file primitives (sslogf*), memory primitives
 * (ssmem_*) and RowErrorMsgSet.  Every name declared with KIVUTIL_EXPORT is
 * exported from the library under its plain name; kivutil.def lists exactly
 * these names and a build test keeps the two in step.
 *
 * Usable from C (C99 or later) and C++.  On Windows the functions use the
 * platform's standard calling convention (__stdcall; KivTrace, being
 * variadic, __cdecl) and the variables are imported with dllimport unless
 * KIVUTIL_STATIC is defined.
 */
#ifndef KIVUTIL_H
#define KIVUTIL_H

#include <stdint.h>

#if defined(_WIN32)
#  include <windows.h> /* HKEY */
#  define KIVAPI __stdcall
#  define KIVCDECL __cdecl
#  if defined(KIVUTIL_BUILD) || defined(KIVUTIL_STATIC)
#    define KIVUTIL_EXPORT /* the export list is kivutil.def */
#  else
#    define KIVUTIL_EXPORT __declspec(dllimport)
#  endif
#  if defined(__GNUC__)
#    define KIV_PRINTF_LIKE(f, a) __attribute__((format(ms_printf, f, a)))
#  endif
#else
typedef struct HKEY__ *HKEY;
#  define KIVAPI
#  define KIVCDECL
#  if defined(KIVUTIL_BUILD)
#    define KIVUTIL_EXPORT __attribute__((visibility("default")))
#  else
#    define KIVUTIL_EXPORT
#  endif
#  if defined(__GNUC__)
#    define KIV_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#  endif
#endif
#ifndef KIV_PRINTF_LIKE
#  define KIV_PRINTF_LIKE(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Constants                                                           */
/* ------------------------------------------------------------------ */

/* TraceOption bits. */
#define KIV_OPTION_PER_THREAD 0x1u /* one trace file per thread, no lock */
#define KIV_OPTION_TIMESTAMP  0x2u /* each line's prefix carries the local time */

/* KivTrace categories.  A line's tag is that of the first bit set, tested
   in the order ENTRY, EXIT, DTXN, SQL, ERROR, SET, GET. */
#define KIV_CAT_ENTRY 0x01u
#define KIV_CAT_EXIT  0x02u
#define KIV_CAT_DTXN  0x04u
#define KIV_CAT_SQL   0x08u
#define KIV_CAT_ERROR 0x10u
#define KIV_CAT_GET   0x20u
#define KIV_CAT_SET   0x40u

/* The eight-character tags, trailing blanks included. */
#define KIV_TAG_ENTRY "(ENTRY) "
#define KIV_TAG_EXIT  "(EXIT)  "
#define KIV_TAG_DTXN  "(DTXN)  "
#define KIV_TAG_SQL   "(SQL)   "
#define KIV_TAG_ERROR "(ERROR) "
#define KIV_TAG_SET   "(SET)   "
#define KIV_TAG_GET   "(GET)   "
#define KIV_TAG_NONE  "        "
#define KIV_TAG_LENGTH 8

/* Line prefixes written before the tag (printf formats). */
#define KIV_PREFIX_TID "TID:%4x "
#define KIV_PREFIX_TIME "TIME:%d/%d/%d-%d:%d:%d:%d TID:%4x "

/* Longest message text of one trace line; longer messages are cut. */
#define KIV_TRACE_MESSAGE_MAX 4095

/* Where the settings come from. */
#define KIV_ENV_KEY          "KIV_KEY"
#define KIV_KEY_FILE         "VELNOR.KEY"
#define KIV_PROVIDER_MODULE  "VIVAZUZI11.dll"
#define KIV_DEFAULT_KEY_PATH "SOFTWARE\\VELNOR\\OLEDB"
#define KIV_KEY_SUFFIX       "\\oledb"
#define KIV_DEFAULT_TRACE_FILE "c:\\temp\\TraceLog"
#define KIV_VALUE_TRACE_FILE_NAME "TraceFileName"
#define KIV_VALUE_TRACE_LEVEL     "TraceLevel"
#define KIV_VALUE_TRACE_CATEGORY  "TraceCategory"
#define KIV_VALUE_TRACE_OPTION    "TraceOption"
#define KIV_TRACE_FILE_NAME_SIZE 260 /* 259 characters and a terminator */

/* sslogfopen open mode bits; all other bits are ignored. */
#define SSLOGF_APPEND     0x008u /* open at the end, keep the file at close */
#define SSLOGF_TRUNCATE   0x100u /* create always: empty an existing file */
#define SSLOGF_TRUNCATE_2 0x200u /* same as SSLOGF_TRUNCATE */

/* sslogfopen access bits (handed to the file service unchanged). */
#define SSLOGF_READ  0x80000000u
#define SSLOGF_WRITE 0x40000000u

/* sslogfseek move methods. */
#define SSLOGF_SEEK_BEGIN   0u
#define SSLOGF_SEEK_CURRENT 1u
#define SSLOGF_SEEK_END     2u

/* A log file handle: pointer-sized; all bits set means no file. */
typedef void *SSLOGFILE;
#define SSLOGF_INVALID ((SSLOGFILE)(intptr_t)-1)

/* dwSignature of every TraceLog the library has created. */
#define TRACELOG_SIGNATURE 0xFECAABAFu

/* ------------------------------------------------------------------ */
/* Records                                                             */
/* ------------------------------------------------------------------ */

/* One trace file.  The host may read any field; the library owns them. */
typedef struct TraceLog {
    SSLOGFILE hLogFile;   /* open file, or SSLOGF_INVALID */
    char *pszLogName;     /* copy of the name it was opened under, or NULL */
    uint32_t dwLevel;     /* TraceLevel at creation, then the level of the open */
    uint32_t dwThreadId;  /* first thread that traced into it; 0 until then */
    uint64_t qwReserved1; /* 0 */
    uint64_t qwReserved2; /* 0 */
    uint32_t dwSignature; /* TRACELOG_SIGNATURE */
} TraceLog;

/* The leading part of the provider's row error record; the owner's record
   may continue after dwValue3, and nothing there is touched. */
typedef struct RowErrorRecord {
    void *pvOwner;     /* never read or written by the library */
    int32_t dwValue1;
    int32_t dwValue2;
    int32_t dwValue3;
} RowErrorRecord;

#if defined(__cplusplus)
#  define KIV_LAYOUT_ASSERT(e) static_assert(e, #e)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define KIV_LAYOUT_ASSERT(e) _Static_assert(e, #e)
#endif
#ifdef KIV_LAYOUT_ASSERT
#  include <stddef.h>
KIV_LAYOUT_ASSERT(sizeof(void *) == 8);
KIV_LAYOUT_ASSERT(offsetof(TraceLog, hLogFile) == 0);
KIV_LAYOUT_ASSERT(offsetof(TraceLog, pszLogName) == 8);
KIV_LAYOUT_ASSERT(offsetof(TraceLog, dwLevel) == 16);
KIV_LAYOUT_ASSERT(offsetof(TraceLog, dwThreadId) == 20);
KIV_LAYOUT_ASSERT(offsetof(TraceLog, qwReserved1) == 24);
KIV_LAYOUT_ASSERT(offsetof(TraceLog, qwReserved2) == 32);
KIV_LAYOUT_ASSERT(offsetof(TraceLog, dwSignature) == 40);
KIV_LAYOUT_ASSERT(sizeof(TraceLog) == 48);
KIV_LAYOUT_ASSERT(offsetof(RowErrorRecord, pvOwner) == 0);
KIV_LAYOUT_ASSERT(offsetof(RowErrorRecord, dwValue1) == 8);
KIV_LAYOUT_ASSERT(offsetof(RowErrorRecord, dwValue2) == 12);
KIV_LAYOUT_ASSERT(offsetof(RowErrorRecord, dwValue3) == 16);
#  undef KIV_LAYOUT_ASSERT
#endif

/* ------------------------------------------------------------------ */
/* Exported variables                                                  */
/* ------------------------------------------------------------------ */

/* Trace settings, loaded from the registry at load; the host may change
   them at any time, except the per-thread bit of TraceOption. */
KIVUTIL_EXPORT extern int32_t TraceLevel;    /* level mask */
KIVUTIL_EXPORT extern int32_t TraceCategory; /* category mask */
KIVUTIL_EXPORT extern int32_t TraceOption;   /* KIV_OPTION_* bits */
KIVUTIL_EXPORT extern int32_t TraceDynamic;  /* 0 suppresses every line */

/* Index of the thread-local slot that holds trace records; all ones when
   there is no slot. */
KIVUTIL_EXPORT extern uint32_t gdwLOGTlsIndex;

/* The shared record in shared mode; NULL in per-thread mode. */
KIVUTIL_EXPORT extern TraceLog *pOneTraceLog;

/* ------------------------------------------------------------------ */
/* Tracing                                                             */
/* ------------------------------------------------------------------ */

/* Format a message and append it, with its thread-id prefix and category
   tag, to the trace file, when dwLevel and dwCategory are switched on.
   Returns nothing; a line that cannot be written is dropped. */
KIVUTIL_EXPORT void KIVCDECL KivTrace(uint32_t dwCategory, uint32_t dwLevel,
                                      const char *pszFormat, ...)
    KIV_PRINTF_LIKE(3, 4);

/* Choose the settings key, open it, keep it open and load the settings.
   While the key is open, only returns it.  With a nonzero bSkipOption,
   "TraceOption" is not read.  Returns the settings key, or NULL when no
   key could be opened. */
KIVUTIL_EXPORT HKEY KIVAPI ReadRegTraceInfo(int32_t bSkipOption);

/* ------------------------------------------------------------------ */
/* Log files                                                           */
/* ------------------------------------------------------------------ */

/* Open a file with read sharing only.  SSLOGF_APPEND: position at the end,
   the file stays; without it the file is deleted at its last close.
   SSLOGF_TRUNCATE(_2): empty an existing file.  Returns the handle, or
   SSLOGF_INVALID. */
KIVUTIL_EXPORT SSLOGFILE KIVAPI sslogfopen(const char *pszFileName,
                                           uint32_t dwMode, uint32_t dwAccess);

/* Close the handle.  Returns 0, or -1 on failure. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfclose(SSLOGFILE hFile);

/* Delete the named file.  Returns 0, or -1 (missing, or open). */
KIVUTIL_EXPORT int32_t KIVAPI sslogfdel(const char *pszFileName);

/* Move the position by llDistance from SSLOGF_SEEK_*.  Returns the new
   position, or -1 on failure (the position is then unchanged). */
KIVUTIL_EXPORT int64_t KIVAPI sslogfseek(SSLOGFILE hFile, int64_t llDistance,
                                         uint32_t dwMoveMethod);

/* Flush the file's buffers to disk.  Returns 0, or -1 on failure. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfsync(SSLOGFILE hFile);

/* One synchronous write at the current position.  Returns the number of
   bytes written, or -1 on failure. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfwrite(SSLOGFILE hFile, const void *pvData,
                                          uint32_t cbData);

/* One synchronous read at the current position.  Returns the number of
   bytes read (0 at the end of the file), or -1 on failure. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfread(SSLOGFILE hFile, void *pvData,
                                         uint32_t cbData);

/* ------------------------------------------------------------------ */
/* Memory                                                              */
/* ------------------------------------------------------------------ */

/* Allocate a task-allocator block into *ppv (NULL on failure).  Size 0
   gives a valid block.  Returns 1, or 0 on failure. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_alloc(void **ppv, uint32_t cb);

/* Give a task-allocator block back; NULL is ignored.  Returns 1. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_free(void *pv);

/* Resize the block held in *ppv (NULL allocates).  Returns 1 with the new
   block in *ppv, or 0 with *ppv and its block untouched.  Size 0 frees the
   block, stores NULL and returns 1. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_realloc(void **ppv, uint32_t cb);

/* Reserve and commit a zero-filled read-write page region into *ppv (NULL
   on failure).  Returns 1, or 0 on failure. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_valloc(void **ppv, uint32_t cb);

/* Decommit cb bytes of a region from ssmem_valloc, then release it.
   Returns 1, or 0 when a step was refused (a refused decommit skips the
   release). */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_vfree(void *pv, uint32_t cb);

/* ------------------------------------------------------------------ */
/* Provider records                                                    */
/* ------------------------------------------------------------------ */

/* Store the three values into pRecord's value fields; NULL is ignored. */
KIVUTIL_EXPORT void KIVAPI RowErrorMsgSet(RowErrorRecord *pRecord,
                                          int32_t dwValue1, int32_t dwValue2,
                                          int32_t dwValue3);

#ifdef __cplusplus
}
#endif

#endif /* KIVUTIL_H */
