/*
 * notice.cpp - what the library says of its own accord: that a trace file
 * could not be opened, so that its lines are being dropped, or could not
 * be cycled, so that it grows past its limit.  Said once per file name and
 * error, through the platform's debug output.
 */
#include <string.h>

#include <atomic>

#include "textfmt.h"
#include "trace.h"

namespace {

/* The causes already told, as hashes of name and error; 0 is a free slot.
   A fixed table: telling never allocates, and once it is full nothing more
   is told. */
enum { TOLD_CAUSES = 64 };
std::atomic<uint64_t> gTold[TOLD_CAUSES];

/* The two notices, each with its causes of its own. */
enum Notice { NOTICE_NOT_OPENED, NOTICE_NOT_CYCLED };

uint64_t cause_hash(Notice notice, const char *name, DWORD error)
{
    uint64_t hash = (0xcbf29ce484222325ull ^ (uint64_t)notice) * 0x100000001b3ull;
    for (const char *at = name; *at != '\0'; at++)
        hash = (hash ^ (unsigned char)*at) * 0x100000001b3ull;
    hash = (hash ^ error) * 0x100000001b3ull;
    return hash != 0 ? hash : 1;
}

/* Takes the cause's slot; false when it was told before or no slot is left. */
bool first_time(uint64_t hash)
{
    for (std::atomic<uint64_t> &slot : gTold) {
        uint64_t seen = slot.load(std::memory_order_acquire);
        if (seen == hash)
            return false;
        if (seen == 0 && slot.compare_exchange_strong(seen, hash, std::memory_order_acq_rel))
            return true;
        if (seen == hash) /* another thread took it for the same cause */
            return false;
    }
    return false;
}

/* What the errors an open of a trace file meets mean. */
const char *error_meaning(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return "the file is not found";
    case ERROR_PATH_NOT_FOUND:
        return "the folder does not exist";
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_SHARING_VIOLATION:
        return "another process has the file open";
    case ERROR_INVALID_NAME:
        return "the name is not valid";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the name is too long";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "not enough memory";
    case ERROR_NEGATIVE_SEEK:
    case ERROR_FILE_TOO_LARGE:
        return "the file is too large to append to";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return "a file of the new name is in the way";
    default:
        return "see the system's error codes";
    }
}

char *append(char *out, const char *end, const char *text)
{
    size_t length = strlen(text);
    if (length > (size_t)(end - out))
        length = (size_t)(end - out);
    memcpy(out, text, length);
    return out + length;
}

/* "kivutil: cannot WHAT the trace file "NAME": error N (MEANING); THEN" */
void tell(Notice notice, const char *what, const char *name, DWORD error, const char *then)
{
    if (!first_time(cause_hash(notice, name, error)))
        return;
    /* The longest name is a generation's of a per-thread file. */
    char text[KIV_GENERATION_NAME_SIZE + 256];
    char *const end = text + sizeof text - 2;
    char *at = append(text, end, "kivutil: cannot ");
    at = append(at, end, what);
    at = append(at, end, " the trace file \"");
    at = append(at, end, name);
    at = append(at, end, "\": error ");
    char number[12];
    *kiv_put_decimal(number, error) = '\0';
    at = append(at, end, number);
    at = append(at, end, " (");
    at = append(at, end, error_meaning(error));
    at = append(at, end, "); ");
    at = append(at, end, then);
    *at++ = '\n';
    *at = '\0';
    kiv_os.OutputDebugStringA(text);
}

} // namespace

void NoteTraceFileNotOpened(const char *pszFileName, DWORD dwError)
{
    tell(NOTICE_NOT_OPENED, "open", pszFileName, dwError,
         "the line was dropped, as will be every line for this file until it can be opened.");
}

void NoteTraceFileNotCycled(const char *pszFileName, DWORD dwError)
{
    tell(NOTICE_NOT_CYCLED, "cycle", pszFileName, dwError,
         "no line is lost: they go on into the live file past its TraceFileLimit, and the "
         "cycle is tried again once it has grown by the limit once more.");
}
