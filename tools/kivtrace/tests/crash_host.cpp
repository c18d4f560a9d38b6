/*
 * crash_host.cpp - kivtrace_crash_host LOG shared|perthread: a host that
 * traces and dies between the two writes of a line, as a process that
 * crashes does: thread 1a2c opens a call, runs a statement and closes the
 * call; then thread 3c opens one and runs a statement, and the process
 * ends at once once the prefix of its next line is written.  Exits 3 when
 * it died so; 1 when the library could not be set up, 2 on a usage error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <thread>

#include "trace_fixture.h"

namespace {

/* The write after which the process dies: the prefix of the sixth line. */
const int kDeathWrite = 11;
const int kDeathStatus = 3;

kiv_syscalls gWhole;
int gWrites;

BOOL WINAPI write_then_die(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov)
{
    const BOOL written = gWhole.WriteFile(file, buffer, size, done, ov);
    if (++gWrites == kDeathWrite)
        _Exit(kDeathStatus); /* no destructor, no detach: as a crash ends it */
    return written;
}

void trace_as(DWORD tid, WORD first_ms, const char *const lines[][2], size_t count)
{
    trace_fake_thread_id(tid);
    for (size_t i = 0; i < count; i++) {
        const SYSTEMTIME time = {2024, 3, 2, 5, 14, 7, 9, WORD(first_ms + i)};
        trace_fake_local_time(&time);
        const uint32_t category = strcmp(lines[i][0], "ENTRY") == 0  ? KIV_CAT_ENTRY
                                  : strcmp(lines[i][0], "EXIT") == 0 ? KIV_CAT_EXIT
                                                                     : KIV_CAT_SQL;
        KivTrace(category, 1, "%s\n", lines[i][1]);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[2], "perthread") != 0 && strcmp(argv[2], "shared") != 0)) {
        fputs("usage: kivtrace_crash_host LOG shared|perthread\n", stderr);
        return 2;
    }
    if (!trace_attach({argv[1], "1", "255", strcmp(argv[2], "perthread") == 0 ? "3" : "2"}))
        return 1;
    gWhole = kiv_os;
    kiv_os.WriteFile = write_then_die;
    static const char *const first[][2] = {{"ENTRY", "Open"},
                                           {"SQL", "SELECT 1"},
                                           {"EXIT", "Open"}};
    static const char *const second[][2] = {{"ENTRY", "Execute"},
                                            {"SQL", "SELECT 2"},
                                            {"SQL", "SELECT 3"}};
    std::thread(trace_as, DWORD(0x1a2c), WORD(0), first, 3).join();
    std::thread(trace_as, DWORD(0x3c), WORD(10), second, 3).join();
    return 0;
}
