/*
 * entry.cpp - the trace entry point: three gates, the record of the
 * call's mode, and one line of prefix, tag and message in two writes.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "sslogf.h"
#include "textfmt.h"
#include "trace.h"

namespace {

/* The tags, in the order their bits are tested: SET comes before GET. */
const struct {
    uint32_t bit;
    char tag[KIV_TAG_LENGTH + 1];
} kTags[] = {
    {KIV_CAT_ENTRY, KIV_TAG_ENTRY}, {KIV_CAT_EXIT, KIV_TAG_EXIT},   {KIV_CAT_DTXN, KIV_TAG_DTXN},
    {KIV_CAT_SQL, KIV_TAG_SQL},     {KIV_CAT_ERROR, KIV_TAG_ERROR}, {KIV_CAT_SET, KIV_TAG_SET},
    {KIV_CAT_GET, KIV_TAG_GET},
};

char *append(char *out, const char *text)
{
    const size_t length = strlen(text);
    memcpy(out, text, length);
    return out + length;
}

const char *tag_of(uint32_t category)
{
    for (const auto &entry : kTags)
        if (category & entry.bit)
            return entry.tag;
    return KIV_TAG_NONE;
}

/* Prefix and tag: the longest is 43 + 8 characters. */
constexpr size_t kPrefixSize = 80;
/* The message: KIV_TRACE_MESSAGE_MAX characters and a terminator. */
constexpr size_t kMessageSize = KIV_TRACE_MESSAGE_MAX + 1;
static_assert(sizeof(TraceLineSpace::szMessage) == kMessageSize, "a record holds a message");

/* The second test: the call's category and the dynamic switch, read anew. */
int line_is_on(uint32_t category)
{
    return (category & (uint32_t)kiv_load(TraceCategory)) != 0 && kiv_load(TraceDynamic) != 0;
}

/* Formats the message: at most KIV_TRACE_MESSAGE_MAX characters, always
   terminated.  Returns the characters to write, those before the first
   zero one; -1 for a missing format, whose line is dropped.  A plain
   format is filled directly; any other goes to the runtime. */
long long format_message(char *message, const char *format, va_list args)
{
    if (format == nullptr)
        return -1;
    size_t kept = 0;
    long long length = kiv_format_plain(message, kMessageSize, format, args, &kept);
    const bool counted = length >= 0;
    if (!counted) {
        /* The runtime leaves a message that fills the buffer unterminated,
           and gives -1 for one that does not fit. */
        length = _vsnprintf(message, kMessageSize, format, args);
        message[kMessageSize - 1] = '\0';
        if (length < 0)
            length = kMessageSize;
    }
    /* A cut message still ends its line, so that the next line starts on
       its own. */
    if (length > KIV_TRACE_MESSAGE_MAX) {
        message[KIV_TRACE_MESSAGE_MAX - 1] = '\n';
        if (kept >= KIV_TRACE_MESSAGE_MAX - 1)
            kept = KIV_TRACE_MESSAGE_MAX;
    }
    return counted ? (long long)kept : (long long)strlen(message);
}

/* Writes the line's prefix and tag to the record's file, the first of a
   line's two writes; its length into *pcbPrefix.  Whether it was written
   whole: a message without its whole prefix would be read as part of the
   line before it, and is dropped instead.  Inline, like the write, so
   that few returns follow it. */
[[gnu::always_inline]] inline bool write_prefix(TraceLog *pLog, uint32_t dwCategory,
                                                uint32_t *pcbPrefix)
{
    /* The prefix: "TIME:%d/%d/%d-%d:%d:%d:%d TID:%4x " or "TID:%4x ",
       composed directly, then the tag. */
    char prefix[kPrefixSize];
    char *end = prefix;
    if ((uint32_t)kiv_load(TraceOption) & KIV_OPTION_TIMESTAMP)
        end = PutTraceTimeStamp(end);
    end = append(end, "TID:");
    end = kiv_put_hex_padded(end, kiv_os.GetCurrentThreadId(), 4);
    *end++ = ' ';
    memcpy(end, tag_of(dwCategory), KIV_TAG_LENGTH);
    end += KIV_TAG_LENGTH;
    *pcbPrefix = (uint32_t)(end - prefix);
    return kiv_log_write(pLog->hLogFile, prefix, *pcbPrefix) == (int32_t)*pcbPrefix;
}

/* Writes the line's prefix and tag, then the message's first cchMessage
   characters (the formatting counted them), to the record's file: two
   writes, no flush; no message after a prefix not written whole.  Returns
   the bytes of the line, for a cap to count. */
[[gnu::always_inline]] inline uint32_t WriteTraceLine(TraceLog *pLog, const char *pszMessage,
                                                      size_t cchMessage, uint32_t dwCategory)
{
    uint32_t prefixLength;
    if (!write_prefix(pLog, dwCategory, &prefixLength))
        return prefixLength;
    kiv_log_write(pLog->hLogFile, pszMessage, (uint32_t)cchMessage);
    return prefixLength + (uint32_t)cchMessage;
}

/* Whether trace files are capped: fixed at process attach.  Tested before
   a line's writes, so that after them a line without a cap runs what it
   ran before there was one. */
inline bool files_capped(void)
{
    return __builtin_expect(gqwTraceFileLimit != 0, 0);
}

/* A line with a cap: written, then counted; inline as the writes are. */
[[gnu::always_inline]] inline void write_capped_line(TraceLog *log, const char *message,
                                                     size_t length, uint32_t category)
{
    CountTraceLine(log, WriteTraceLine(log, message, length, category));
}

[[gnu::always_inline]] inline void trace_per_thread(uint32_t category, const char *format,
                                                    va_list args)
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
    if (!line_is_on(category))
        return;
    TraceLineSpace *line = TraceLogLine(log);
    const long long length = format_message(line->szMessage, format, args);
    if (length < 0)
        return;
    if (files_capped()) {
        write_capped_line(log, line->szMessage, (size_t)length, category);
        return;
    }
    uint32_t prefixLength;
    if (!write_prefix(log, category, &prefixLength))
        return;
    /* The message, from the record, is the call's last act: the call's
       own frame is left before it, and one return less follows its system
       call. */
    kiv_log_write_last(log->hLogFile, line->szMessage, (uint32_t)length, &line->dwWritten);
}

/* Whether the shared record's file is open, seen without the lock: the
   open stores the handle whole, with release, and a line only reads it. */
int shared_file_is_open(TraceLog *log)
{
    return std::atomic_ref<SSLOGFILE>(log->hLogFile).load(std::memory_order_acquire) !=
           SSLOGF_INVALID;
}

/* The shared record with its file open, opened under the lock by the first
   line; nullptr when there is no record or the open fails. */
TraceLog *open_shared_log(void)
{
    TraceLog *log = kiv_load_shared_log();
    if (log == nullptr || shared_file_is_open(log))
        return log;

    kiv_os.EnterCriticalSection(&gTraceLock);
    log = kiv_load_shared_log();
    if (log != nullptr && log->hLogFile == SSLOGF_INVALID &&
        !OpenTraceLog(log, (uint32_t)kiv_load(TraceLevel), gszTraceFileName))
        log = nullptr;
    kiv_os.LeaveCriticalSection(&gTraceLock);
    return log;
}

/* A shared line with a cap, under the line's lock as any: a cycle may
   have closed the file since the line found it open, and not opened it
   again. */
[[gnu::always_inline]] inline void write_capped_shared_line(TraceLog *log, const char *message,
                                                            size_t length, uint32_t category)
{
    kiv_os.EnterCriticalSection(&gTraceLock);
    if (line_is_on(category) &&
        (log->hLogFile != SSLOGF_INVALID ||
         OpenTraceLog(log, (uint32_t)kiv_load(TraceLevel), gszTraceFileName)))
        write_capped_line(log, message, length, category);
    kiv_os.LeaveCriticalSection(&gTraceLock);
}

[[gnu::always_inline]] inline void trace_shared(uint32_t category, const char *format, va_list args)
{
    /* Once the file is open a line takes the lock only once: for the
       second test and its two writes. */
    TraceLog *log = open_shared_log();
    if (log == nullptr)
        return;

    if (kiv_load(log->dwThreadId) == 0)
        kiv_store(log->dwThreadId, (uint32_t)kiv_os.GetCurrentThreadId());

    /* The message is formatted before the line's lock, so that the lock
       covers only the test, the time stamp and the two writes. */
    char message[kMessageSize];
    if (!line_is_on(category))
        return;
    const long long length = format_message(message, format, args);
    if (length < 0)
        return;
    if (files_capped()) {
        write_capped_shared_line(log, message, (size_t)length, category);
        return;
    }
    kiv_os.EnterCriticalSection(&gTraceLock);
    if (line_is_on(category))
        WriteTraceLine(log, message, (size_t)length, category);
    kiv_os.LeaveCriticalSection(&gTraceLock);
}

} // namespace

/* The call past its gates.  Kept out of KivTrace so that a call that ends
   at a gate pays for no more than the tests. */
KIV_LINE_PATH [[gnu::noinline]] static void trace_call(uint32_t dwCategory, const char *pszFormat,
                                                       va_list args)
{
    if ((uint32_t)kiv_load(TraceOption) & KIV_OPTION_PER_THREAD)
        trace_per_thread(dwCategory, pszFormat, args);
    else
        trace_shared(dwCategory, pszFormat, args);
}

extern "C" KIV_LINE_PATH void KIVCDECL KivTrace(uint32_t dwCategory, uint32_t dwLevel,
                                                const char *pszFormat, ...)
{
    if (!(dwLevel & (uint32_t)kiv_load(TraceLevel)))
        return;
    if (!(dwCategory & (uint32_t)kiv_load(TraceCategory)))
        return;
    if (kiv_load(gszTraceFileName[0]) == '\0')
        return;

    va_list args;
    va_start(args, pszFormat);
    trace_call(dwCategory, pszFormat, args);
    va_end(args);
}
