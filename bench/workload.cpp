/*
 * workload.cpp - kivbench_workload FILE MEGABYTES: a provider's work traced
 * through the library by eight threads until FILE, the trace file its
 * settings name, holds MEGABYTES.  Each thread runs commands: a call with a
 * statement, a fetch inside it with its properties, an error now and then,
 * a transaction, in the tags and words a provider writes.  The reader's
 * benchmark (reader.sh) reads what it wrote.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include <kivutil.h>

namespace {

const unsigned kThreads = 8;
/* Commands between two looks at the file's size. */
const unsigned kCommandsPerLook = 256;

const char *const kStatements[] = {
    "SELECT o.id, o.total FROM orders o WHERE o.customer = %u AND o.state = 'open'\n",
    "UPDATE stock SET qty = qty - %u WHERE item = %u\n",
    "INSERT INTO audit (id, what, at) VALUES (%u, 'fetch', %u)\n",
    "select name, email from CUSTOMERS where id = %u\n",
};

std::atomic<bool> gDone;

unsigned long long file_size(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 ? (unsigned long long)info.st_size : 0;
}

void command(unsigned worker, unsigned n)
{
    const unsigned row = (n * 7919u + worker * 104729u) % 100000u;
    KivTrace(KIV_CAT_ENTRY, 1, "ICommand::Execute\n");
    KivTrace(KIV_CAT_SQL, 1, kStatements[(n + worker) % 4], row % 5000, n % 97);
    KivTrace(KIV_CAT_ENTRY, 1, "IRowset::GetNextRows\n");
    KivTrace(KIV_CAT_GET, 1, "Property %u of set %u = %u\n", n % 97, n % 13, row);
    if (n % 50 == 7) {
        KivTrace(KIV_CAT_ERROR, 1, "IRowset::GetNextRows failed: hr=0x80040e%02x at row %u\n",
                 n % 100, row);
        KivTrace(KIV_CAT_EXIT, 1, "IRowset::GetNextRows returns 0x80040e%02x\n", n % 100);
    } else {
        KivTrace(KIV_CAT_EXIT, 1, "IRowset::GetNextRows returns S_OK, %u rows\n", 1 + row % 50);
    }
    KivTrace(KIV_CAT_SET, 1, "Property DBPROP_COMMANDTIMEOUT = %u\n", n % 60);
    KivTrace(KIV_CAT_DTXN, 1, "Enlist transaction %u\n", n);
    KivTrace(KIV_CAT_EXIT, 1, "ICommand::Execute returns S_OK\n");
}

void worker(unsigned index, const char *path, unsigned long long bytes)
{
    for (unsigned n = 0; !gDone.load(std::memory_order_relaxed); n++) {
        command(index, n);
        if (n % kCommandsPerLook == kCommandsPerLook - 1 && file_size(path) >= bytes)
            gDone = true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || atoi(argv[2]) <= 0) {
        fputs("usage: kivbench_workload FILE MEGABYTES\n", stderr);
        return 2;
    }
    if (TraceLevel == 0 || !(TraceOption & KIV_OPTION_TIMESTAMP)) {
        fputs("kivbench_workload: the settings do not switch on stamped tracing\n", stderr);
        return 1;
    }
    const unsigned long long bytes = (unsigned long long)atoi(argv[2]) << 20;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kThreads; i++)
        threads.emplace_back(worker, i, argv[1], bytes);
    for (std::thread &thread : threads)
        thread.join();
    return 0;
}
