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

/* The platform block and the constants keep their own layout. */
/* clang-format off */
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

/* Longest message text of one trace line; longer messages are cut, and
   end in a line break. */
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
/* The cap on trace files, read at load beside the settings; absent, or not
   a positive number, no cap.  Past the limit (in megabytes) a trace file is
   renamed with its generation before the extension (trace.log becomes
   trace.1.log, trace.1.log trace.2.log, ...) and a new one started under
   its name; the count of generations kept is 1 unless given, at most 999. */
#define KIV_VALUE_TRACE_FILE_LIMIT "TraceFileLimit"
#define KIV_VALUE_TRACE_FILE_COUNT "TraceFileCount"
#define KIV_TRACE_FILE_LIMIT_UNIT  1048576u /* bytes of one TraceFileLimit */
#define KIV_TRACE_FILE_COUNT_MAX   999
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
/* clang-format on */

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
    void *pvOwner; /* never read or written by the library */
    int32_t dwValue1;
    int32_t dwValue2;
    int32_t dwValue3;
} RowErrorRecord;

#if defined(__cplusplus)
#define KIV_LAYOUT_ASSERT(e) static_assert(e, #e)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KIV_LAYOUT_ASSERT(e) _Static_assert(e, #e)
#endif
#ifdef KIV_LAYOUT_ASSERT
#include <stddef.h>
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
#undef KIV_LAYOUT_ASSERT
#endif

/* ------------------------------------------------------------------ */
/* Exported variables                                                  */
/* ------------------------------------------------------------------ */

/* The trace settings.  Loaded from the settings key when the library is
   loaded (ReadRegTraceInfo); all 0, and tracing off, when no key opens.
   The host may read and write them at any time, and each trace call uses
   the values it reads then, with one exception: the mode is fixed at load
   by KIV_OPTION_PER_THREAD, which must not change afterwards. */
KIVUTIL_EXPORT extern int32_t TraceLevel;    /* level mask: a call is written when its
                                                level shares a bit with it; -1 is all */
KIVUTIL_EXPORT extern int32_t TraceCategory; /* category mask of KIV_CAT_* bits; -1 is all */
KIVUTIL_EXPORT extern int32_t TraceOption;   /* KIV_OPTION_* bits */
KIVUTIL_EXPORT extern int32_t TraceDynamic;  /* 1 once the key has opened; 0 suppresses
                                                every line (files are still opened) */

/* Index of the thread-local slot (TlsGetValue) that holds the calling
   thread's trace record: in per-thread mode its own once it has traced, in
   shared mode the shared record on the thread that loaded the library, else
   NULL.  All ones when there is no slot (before the load, after a failed
   load, after the unload). */
KIVUTIL_EXPORT extern uint32_t gdwLOGTlsIndex;

/* The shared record in shared mode, owned by the library (its file opens
   on the first line written); NULL in per-thread mode and after a failed
   load. */
KIVUTIL_EXPORT extern TraceLog *pOneTraceLog;

/* ------------------------------------------------------------------ */
/* Tracing                                                             */
/* ------------------------------------------------------------------ */

/* Append one trace line: the prefix (KIV_PREFIX_TID, or KIV_PREFIX_TIME
   with KIV_OPTION_TIMESTAMP), the tag of the first KIV_CAT_* bit set in
   dwCategory (KIV_TAG_*), and pszFormat filled printf-style.  A message
   longer than KIV_TRACE_MESSAGE_MAX characters is cut to its first
   KIV_TRACE_MESSAGE_MAX - 1 and a line break.  Nothing else is added: end
   the format with a line break.  Written when dwLevel shares a bit with TraceLevel,
   dwCategory one with TraceCategory, a trace file name is set and
   TraceDynamic is not 0; a call stopped by one of the first three does
   nothing else.  Shared mode writes to the one trace file under a lock,
   per-thread mode to the calling thread's own file, opened on its first
   call.  Any thread may call it.  The format is the C runtime's (msvcrt's on Windows:
   %I64d for 64-bit numbers).  Returns nothing: a line that cannot be
   written (no memory, a file that cannot be opened, a failed write) is
   dropped without a sign. */
KIVUTIL_EXPORT void KIVCDECL KivTrace(uint32_t dwCategory, uint32_t dwLevel, const char *pszFormat,
                                      ...) KIV_PRINTF_LIKE(3, 4);

/* Load the trace settings from the registry.  The settings key, below
   HKEY_LOCAL_MACHINE, is "%KIV_KEY%\oledb" when the environment variable
   KIV_KEY is set; else the first line of the key file VELNOR.KEY beside the
   loaded VIVAZUZI11.dll, followed by "\oledb"; else KIV_DEFAULT_KEY_PATH,
   which is also tried when the chosen key does not open.  The key is opened
   and kept open, TraceDynamic becomes 1, and the values TraceFileName,
   TraceLevel, TraceCategory and TraceOption (not read with a nonzero
   bSkipOption) are read as decimal text into the settings.  The library
   calls it once at load; while the key is open a call only returns it, so
   later registry changes need a new process.  Returns the settings key,
   which stays the library's (do not close it), or NULL when no key opens,
   the settings then unchanged. */
KIVUTIL_EXPORT HKEY KIVAPI ReadRegTraceInfo(int32_t bSkipOption);

/* ------------------------------------------------------------------ */
/* Log files                                                           */
/* ------------------------------------------------------------------ */

/* Open a file, creating it when missing, with read sharing only: while the
   handle is open, others may read the file but neither write nor delete
   it.  dwAccess: SSLOGF_READ and/or SSLOGF_WRITE.  dwMode: SSLOGF_APPEND
   keeps the file and puts the position at its end (a file of 4 GiB - 1
   bytes or more cannot be opened so); without it the file is a scratch
   file, deleted at its last close, position at the start.
   SSLOGF_TRUNCATE or SSLOGF_TRUNCATE_2 empties an existing file.  Returns
   the handle, or SSLOGF_INVALID when the file cannot be opened (no folder,
   no access, open for writing elsewhere). */
KIVUTIL_EXPORT SSLOGFILE KIVAPI sslogfopen(const char *pszFileName, uint32_t dwMode,
                                           uint32_t dwAccess);

/* Close a handle from sslogfopen; a scratch file goes with its last
   handle.  Returns 0, or -1 when the handle cannot be closed. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfclose(SSLOGFILE hFile);

/* Delete the named file.  Returns 0, or -1 when it cannot be deleted
   (missing, open through sslogfopen or by another opener, no access). */
KIVUTIL_EXPORT int32_t KIVAPI sslogfdel(const char *pszFileName);

/* Move the position by llDistance bytes from the start, the current
   position or the end (SSLOGF_SEEK_*); a move past the end does not grow
   the file.  Returns the new position from the start, 64-bit, or -1 when
   the move fails (before the start, a bad handle), the position then
   unchanged. */
KIVUTIL_EXPORT int64_t KIVAPI sslogfseek(SSLOGFILE hFile, int64_t llDistance,
                                         uint32_t dwMoveMethod);

/* Flush the file's buffered writes to the disk.  Returns 0, or -1 on
   failure. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfsync(SSLOGFILE hFile);

/* Write cbData bytes of pvData at the current position, in one synchronous
   call, and advance the position; nothing is buffered.  Returns the number
   of bytes written (fewer than cbData on a full disk), or -1 on failure.
   Keep cbData below 2^31. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfwrite(SSLOGFILE hFile, const void *pvData, uint32_t cbData);

/* Read up to cbData bytes into pvData from the current position, in one
   synchronous call, and advance the position.  Returns the number of bytes
   read (0 at the end of the file), or -1 on failure.  Keep cbData below
   2^31. */
KIVUTIL_EXPORT int32_t KIVAPI sslogfread(SSLOGFILE hFile, void *pvData, uint32_t cbData);

/* ------------------------------------------------------------------ */
/* Memory                                                              */
/* ------------------------------------------------------------------ */

/* Allocate cb bytes from the COM task allocator, the heap that all modules
   of the process share, and store the block in *ppv; its content is
   undefined, and cb 0 gives a valid block.  Give it back with ssmem_free
   (or CoTaskMemFree).  Returns 1, or 0 with NULL stored when there is no
   memory. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_alloc(void **ppv, uint32_t cb);

/* Give back a task-allocator block, from this library or any other module
   of the process; NULL is ignored.  Returns 1: it cannot fail. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_free(void *pv);

/* Resize the task-allocator block held in *ppv to cb bytes, keeping its
   content up to the smaller size; the block may move, and NULL in *ppv
   allocates.  Returns 1 with the block in *ppv, or 0 with *ppv and its
   block untouched when there is no memory.  cb 0 frees a held block,
   stores NULL and returns 1. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_realloc(void **ppv, uint32_t cb);

/* Reserve and commit a read-write region of cb bytes, in whole pages, from
   the virtual-memory service and store its base in *ppv; it reads as zero.
   Give it back with ssmem_vfree and the same size.  Returns 1, or 0 with
   NULL stored on failure. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_valloc(void **ppv, uint32_t cb);

/* Give back a region from ssmem_valloc: decommit cb bytes from pv, then
   release the whole region.  Returns 1, or 0 when a step was refused: after
   a refused decommit the region is as it was (the release is not tried),
   after a refused release it stays reserved, its pages decommitted. */
KIVUTIL_EXPORT int32_t KIVAPI ssmem_vfree(void *pv, uint32_t cb);

/* ------------------------------------------------------------------ */
/* Provider records                                                    */
/* ------------------------------------------------------------------ */

/* Store dwValue1, dwValue2 and dwValue3, bit for bit, into pRecord's three
   value fields; pvOwner and whatever follows dwValue3 are not touched.
   NULL is ignored.  Returns nothing: it cannot fail. */
KIVUTIL_EXPORT void KIVAPI RowErrorMsgSet(RowErrorRecord *pRecord, int32_t dwValue1,
                                          int32_t dwValue2, int32_t dwValue3);

#ifdef __cplusplus
}
#endif

#endif /* KIVUTIL_H */
