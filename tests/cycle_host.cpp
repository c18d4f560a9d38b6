/*
 * cycle_host.cpp - a host of the module for the tests of capped trace files
 * that need a process of their own: the module attached with the settings
 * served from memory, lines traced as thread 1a2c, and the process ended
 * outright, as a kill ends it, just before a chosen platform call.
 *
 *   cycle_host FILE OPTION LIMIT COUNT LINES KILL_AT
 *
 * traces LINES lines "line N\n" (N from 0) into FILE with TraceOption
 * OPTION, TraceFileLimit LIMIT and TraceFileCount COUNT.  Before each line
 * it prints "line N" and after the last "done", each on a line of its own
 * and flushed.  KILL_AT 0 never kills; n > 0 kills just before the nth
 * fallible platform call made from the second line on.
 */
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "seam_harness.h"
#include "trace_fixture.h"

namespace {

kiv_syscalls gBelow;
std::atomic<bool> gArmed;
std::atomic<long> gLeft;

/* Ends the process as a kill does: nothing of the module runs after it. */
[[noreturn]] void die(void)
{
    fflush(stdout);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 137);
#else
    raise(SIGKILL);
#endif
    abort();
}

/* Counts a fallible call once armed, and dies at the chosen one. */
void step(int entry)
{
    if (kSeamFallible[entry] && gArmed && --gLeft == 0)
        die();
}

#define HOST_STEP_WRAPPER(ret, name, params, args, fails)                                          \
    ret WINAPI step_##name params                                                                  \
    {                                                                                              \
        step(ENTRY_##name);                                                                        \
        return gBelow.name args;                                                                   \
    }
KIV_SYSCALLS(HOST_STEP_WRAPPER)
#undef HOST_STEP_WRAPPER

void wrap_table(void)
{
    gBelow = kiv_os;
#define HOST_INSTALL(ret, name, params, args, fails) kiv_os.name = step_##name;
    KIV_SYSCALLS(HOST_INSTALL)
#undef HOST_INSTALL
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: cycle_host FILE OPTION LIMIT COUNT LINES KILL_AT\n");
        return 2;
    }
    const int lines = atoi(argv[5]);
    gLeft = atol(argv[6]);
    trace_fake_thread_id(0x1a2c);
    if (!trace_attach({argv[1], "1", "-1", argv[2], argv[3], argv[4]}))
        return 1;
    if (gLeft > 0)
        wrap_table();
    for (int n = 0; n < lines; n++) {
        printf("line %d\n", n);
        fflush(stdout);
        gArmed = n >= 1;
        KivTrace(KIV_CAT_SQL, 1, "line %d\n", n);
    }
    gArmed = false;
    trace_detach();
    printf("done\n");
    return 0;
}
