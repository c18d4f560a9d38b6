/*
 * kivtrace.cpp - the trace entry point: three gates, the record of the
 * call's mode, and one line of prefix, tag and message in two writes.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "trace.h"

namespace {

/* The tags, in the order their bits are tested: SET comes before GET. */
const struct {
    uint32_t bit;
    // The extra byte holds the terminator, which WriteTraceLine copies along with the tag.
    char tag[KIV_TAG_LENGTH + 1];
} kTags[] = {
    {KIV_CAT_ENTRY, KIV_TAG_ENTRY}, {KIV_CAT_EXIT, KIV_TAG_EXIT},
    {KIV_CAT_DTXN, KIV_TAG_DTXN},   {KIV_CAT_SQL, KIV_TAG_SQL},
    {KIV_CAT_ERROR, KIV_TAG_ERROR}, {KIV_CAT_SET, KIV_TAG_SET},
    {KIV_CAT_GET, KIV_TAG_GET},
};

// The first matching entry wins, so a category with both the SET and GET bits is tagged SET; one
// that matches no entry gets KIV_TAG_NONE.
const char *tag_of(uint32_t category)
{
    for (const auto &entry : kTags)
        if (category & entry.bit)
            return entry.tag;
    return KIV_TAG_NONE;
}

/* Prefix and tag: the longest is 43 + 8 characters. */
enum { PREFIX_SIZE = 80 };
/* The message: KIV_TRACE_MESSAGE_MAX characters and a terminator. */
enum { MESSAGE_SIZE = KIV_TRACE_MESSAGE_MAX + 1 };

/* Formats the message and writes the line, if the category and the dynamic
   switch are still on. */
void write_if_on(TraceLog *log, uint32_t category, const char *format, va_list args)
{
    // The category is tested again because it may have changed while the file was opened or the
    // lock awaited. KivTrace does not test TraceDynamic, so a call made with that switch off can
    // still open the file, but writes no line.
    if (!(category & (uint32_t)kiv_load(TraceCategory)) || kiv_load(TraceDynamic) == 0)
        return;
    if (format == nullptr)
        return;
    char message[MESSAGE_SIZE];
    /* The runtime leaves a message that fills the buffer unterminated. */
    _vsnprintf(message, sizeof message, format, args);
    // WriteTraceLine finds the message's length with strlen, so a cut message must end inside the
    // buffer.
    message[sizeof message - 1] = '\0';
    WriteTraceLine(log, message, category);
}

// Takes no lock: the record comes from the calling thread's own TLS slot. The file is opened by
// the first call that finds it closed, under a name built from the thread's id.
void trace_per_thread(uint32_t category, const char *format, va_list args)
{
    TraceLog *log = (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
    if (log == nullptr) {
        TraceLogFailure failure;
        log = CreateTraceLog(&failure);
        if (log == nullptr)
            return;
    }
    if (log->hLogFile == SSLOGF_INVALID) {
        const DWORD threadId = kiv_os.GetCurrentThreadId();
        char name[KIV_THREAD_NAME_SIZE];
        BuildThreadTraceFileName(threadId, name);
        if (!OpenTraceLog(log, (uint32_t)kiv_load(TraceLevel), name))
            return;
        if (kiv_load(log->dwThreadId) == 0)
            kiv_store(log->dwThreadId, (uint32_t)threadId);
    }
    write_if_on(log, category, format, args);
}

void trace_shared(uint32_t category, const char *format, va_list args)
{
    // A look without the lock, so that calls with no record leave cheaply; the pointer is read
    // again once the lock is held.
    if (kiv_load_shared_log() == nullptr)
        return;

    // Testing the handle and opening the file under one lock keeps two first lines from both
    // opening it.
    kiv_os.EnterCriticalSection(&gTraceLock);
    TraceLog *log = kiv_load_shared_log();
    if (log == nullptr ||
        (log->hLogFile == SSLOGF_INVALID &&
         !OpenTraceLog(log, (uint32_t)kiv_load(TraceLevel), gszTraceFileName))) {
        kiv_os.LeaveCriticalSection(&gTraceLock);
        return;
    }
    kiv_os.LeaveCriticalSection(&gTraceLock);

    if (kiv_load(log->dwThreadId) == 0)
        kiv_store(log->dwThreadId, (uint32_t)kiv_os.GetCurrentThreadId());

    // Held across both writes, so that another thread's line cannot land between a prefix and its
    // message.
    kiv_os.EnterCriticalSection(&gTraceLock);
    write_if_on(log, category, format, args);
    kiv_os.LeaveCriticalSection(&gTraceLock);
}

} // namespace

void WriteTraceLine(TraceLog *pLog, const char *pszMessage, uint32_t dwCategory)
{
    char prefix[PREFIX_SIZE];
    int length;
    if ((uint32_t)kiv_load(TraceOption) & KIV_OPTION_TIMESTAMP) {
        SYSTEMTIME now;
        kiv_os.GetLocalTime(&now);
        const DWORD threadId = kiv_os.GetCurrentThreadId();
        // Month comes first and nothing is zero-padded: 5 March 2024, 14:07:09.042 starts the line
        // with "TIME:3/5/2024-14:7:9:42".
        length = snprintf(prefix, sizeof prefix, KIV_PREFIX_TIME, now.wMonth, now.wDay,
                          now.wYear, now.wHour, now.wMinute, now.wSecond,
                          now.wMilliseconds, (unsigned)threadId);
    } else {
        length = snprintf(prefix, sizeof prefix, KIV_PREFIX_TID,
                          (unsigned)kiv_os.GetCurrentThreadId());
    }
    // The tag overwrites the prefix's terminator at prefix[length]; at the longest, 43 + 8
    // characters and a new terminator take 52 of the 80 bytes.
    memcpy(prefix + length, tag_of(dwCategory), KIV_TAG_LENGTH + 1);
    sslogfwrite(pLog->hLogFile, prefix, (uint32_t)length + KIV_TAG_LENGTH);
    sslogfwrite(pLog->hLogFile, pszMessage, (uint32_t)strlen(pszMessage));
}

extern "C" void KIVCDECL KivTrace(uint32_t dwCategory, uint32_t dwLevel,
                                  const char *pszFormat, ...)
{
    // One shared bit is enough to pass, so a level of 0 on either side stops the call.
    if (!(dwLevel & (uint32_t)kiv_load(TraceLevel)))
        return;
    if (!(dwCategory & (uint32_t)kiv_load(TraceCategory)))
        return;
    if (kiv_load(gszTraceFileName[0]) == '\0')
        return;

    va_list args;
    va_start(args, pszFormat);
    if ((uint32_t)kiv_load(TraceOption) & KIV_OPTION_PER_THREAD)
        trace_per_thread(dwCategory, pszFormat, args);
    else
        trace_shared(dwCategory, pszFormat, args);
    va_end(args);
}
