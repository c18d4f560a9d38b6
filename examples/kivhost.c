/*
 * kivhost.c - a sample host of kivutil.dll: several threads trace what a
 * provider would (entry, SQL, errors, exit), with nothing set up by the host.
 * The trace settings come from the registry when the DLL is loaded.
 */
#include <kivutil.h>

#include <stdio.h>
#include <windows.h>

enum { WORKERS = 4, STATEMENTS = 3 };

static DWORD WINAPI worker(LPVOID argument)
{
    const int n = (int)(INT_PTR)argument;
    KivTrace(KIV_CAT_ENTRY, 1, "worker %d: ICommand::Execute\n", n);
    for (int i = 0; i < STATEMENTS; i++) {
        Sleep(2); /* let the workers' lines interleave */
        KivTrace(KIV_CAT_SQL, 1, "worker %d: SELECT name FROM accounts WHERE id = %d\n", n,
                 100 * n + i);
    }
    if (n == 2)
        KivTrace(KIV_CAT_ERROR, 1, "worker %d: deadlock victim (error %d), retrying\n", n, 1205);
    KivTrace(KIV_CAT_EXIT, 1, "worker %d: ICommand::Execute returns S_OK\n", n);
    return 0;
}

int main(void)
{
    HANDLE threads[WORKERS];
    printf("kivhost: TraceLevel %d, TraceCategory %#x, TraceOption %d (%s%s), TraceDynamic %d\n",
           (int)TraceLevel, (unsigned)TraceCategory, (int)TraceOption,
           (TraceOption & KIV_OPTION_PER_THREAD) ? "per-thread" : "shared",
           (TraceOption & KIV_OPTION_TIMESTAMP) ? ", time stamps" : "", (int)TraceDynamic);
    for (int n = 0; n < WORKERS; n++)
        threads[n] = CreateThread(NULL, 0, worker, (LPVOID)(INT_PTR)n, 0, NULL);
    WaitForMultipleObjects(WORKERS, threads, TRUE, INFINITE);
    for (int n = 0; n < WORKERS; n++)
        CloseHandle(threads[n]);
    return 0;
}
