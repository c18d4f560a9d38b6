/*
 * trace_line.cpp - KivTrace with arbitrary message bytes through "%s".
 *
 * The module is attached in shared mode with every level and category on,
 * and its trace file, thread id and local time are served through the
 * platform table.  An input is the call's category (1 byte), a flags byte
 * (bit 0: the time-stamp option; bit 1: the message through "%.*s", which
 * the runtime formats), the thread id (4 bytes), the local time (9 bytes,
 * each field brought into its range) and the message.  A call with a
 * category writes exactly two pieces: the prefix with the tag its category
 * picks, as printf makes it, then the message up to its first zero byte,
 * or, when that is longer than 4095 characters, its first 4094 and a line
 * break; a call without one writes nothing.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "trace_fixture.h"

namespace {

const DWORD kThreadId = 0x1a2c;
const SYSTEMTIME kNow = {2024, 3, 2, 5, 14, 7, 9, 42};
constexpr size_t kHeaderSize = 15;

char gFile; /* its address is the trace file's handle */
std::vector<std::string> gWrites;
/* The shared record's name copy, held where the leak checker looks: the
   record itself lies in a page region, which it does not scan. */
const char *volatile gSharedName;

HANDLE WINAPI fake_create_file(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    return (HANDLE)&gFile;
}

DWORD WINAPI fake_set_file_pointer(HANDLE, LONG, PLONG, DWORD)
{
    return 0;
}

BOOL WINAPI fake_write_file(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    FUZZ_CHECK(file == (HANDLE)&gFile, "write to another handle");
    gWrites.emplace_back((const char *)buffer, size);
    *done = size;
    return TRUE;
}

BOOL WINAPI fake_close_handle(HANDLE object)
{
    return object == (HANDLE)&gFile;
}

const char *tag_of(uint32_t category)
{
    static const struct {
        uint32_t bit;
        const char *tag;
    } tags[] = {{0x01, "(ENTRY) "}, {0x02, "(EXIT)  "}, {0x04, "(DTXN)  "}, {0x08, "(SQL)   "},
                {0x10, "(ERROR) "}, {0x40, "(SET)   "}, {0x20, "(GET)   "}};
    for (const auto &entry : tags)
        if (category & entry.bit)
            return entry.tag;
    return "        ";
}

std::string expected_prefix(uint32_t category, bool timeStamp, DWORD threadId,
                            const SYSTEMTIME &now)
{
    char prefix[128];
    if (timeStamp)
        snprintf(prefix, sizeof prefix, KIV_PREFIX_TIME, now.wMonth, now.wDay, now.wYear, now.wHour,
                 now.wMinute, now.wSecond, now.wMilliseconds, (unsigned)threadId);
    else
        snprintf(prefix, sizeof prefix, KIV_PREFIX_TID, (unsigned)threadId);
    return std::string(prefix) + tag_of(category);
}

/* A local time the platform can give: every field in its range, the day
   in its month. */
SYSTEMTIME time_of(const uint8_t *bytes)
{
    SYSTEMTIME now = {};
    now.wYear = (WORD)(1601 + (bytes[0] | bytes[1] << 8) % (30827 - 1600));
    now.wMonth = (WORD)(1 + bytes[2] % 12);
    static const WORD kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = now.wYear % 4 == 0 && (now.wYear % 100 != 0 || now.wYear % 400 == 0);
    now.wDay = (WORD)(1 + bytes[3] % (kDays[now.wMonth - 1] + (now.wMonth == 2 && leap)));
    now.wHour = (WORD)(bytes[4] % 24);
    now.wMinute = (WORD)(bytes[5] % 60);
    now.wSecond = (WORD)(bytes[6] % 60);
    now.wMilliseconds = (WORD)((bytes[7] | bytes[8] << 8) % 1000);
    return now;
}

void detach(void)
{
    trace_detach();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FUZZ_CHECK(trace_attach({"fuzz.log", "-1", "-1", "0"}), "attach failed");
    kiv_os.CreateFileA = fake_create_file;
    kiv_os.SetFilePointer = fake_set_file_pointer;
    kiv_os.WriteFile = fake_write_file;
    kiv_os.CloseHandle = fake_close_handle;
    trace_fake_thread_id(kThreadId);
    trace_fake_local_time(&kNow);
    /* The shared file is opened by the first call, once for the run. */
    KivTrace(KIV_CAT_SQL, 1, "open\n");
    FUZZ_CHECK(pOneTraceLog != nullptr && pOneTraceLog->hLogFile != SSLOGF_INVALID,
               "the shared file did not open");
    gSharedName = pOneTraceLog->pszLogName;
    atexit(detach);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeaderSize)
        return 0;
    const uint32_t category = data[0];
    const bool timeStamp = (data[1] & 1) != 0;
    const bool runtime = (data[1] & 2) != 0;
    DWORD threadId =
        (DWORD)data[2] | (DWORD)data[3] << 8 | (DWORD)data[4] << 16 | (DWORD)data[5] << 24;
    if (threadId == 0) /* never a thread's id */
        threadId = kThreadId;
    const SYSTEMTIME now = time_of(data + 6);
    std::string message((const char *)data + kHeaderSize, size - kHeaderSize);

    set_setting(TraceOption, timeStamp ? (int32_t)KIV_OPTION_TIMESTAMP : 0);
    trace_fake_thread_id(threadId);
    trace_fake_local_time(&now);
    gWrites.clear();
    if (runtime)
        KivTrace(category, 1, "%.*s", (int)message.size(), message.c_str());
    else
        KivTrace(category, 1, "%s", message.c_str());

    if (category == 0) {
        FUZZ_CHECK(gWrites.empty(), "a call without a category wrote");
        return 0;
    }
    FUZZ_CHECK(gWrites.size() == 2, "%zu writes", gWrites.size());
    const std::string prefix = expected_prefix(category, timeStamp, threadId, now);
    FUZZ_CHECK(gWrites[0] == prefix, "prefix \"%s\", want \"%s\"", gWrites[0].c_str(),
               prefix.c_str());
    const size_t length = strlen(message.c_str());
    const std::string want = length > KIV_TRACE_MESSAGE_MAX
                                 ? message.substr(0, KIV_TRACE_MESSAGE_MAX - 1) + "\n"
                                 : message.substr(0, length);
    FUZZ_CHECK(gWrites[1] == want, "message of %zu bytes, want %zu", gWrites[1].size(),
               want.size());
    return 0;
}
