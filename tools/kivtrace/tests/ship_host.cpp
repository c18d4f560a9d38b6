/*
 * ship_host.cpp - a host of the real library for the shipping test: worker
 * threads that trace numbered lines through KivTrace, as the settings the
 * library reads say (the test's registry, its key by KIV_KEY).
 *
 *   ship_host NAME WORKERS LINES PAUSE_MS
 *
 * Each worker traces LINES lines, every one ending in " #N" with N from 1,
 * in calls: an Execute holding a statement and a nested Fetch, whose EXIT
 * is left out now and then (the Fetch ends unclosed with its Execute), an
 * error now and then, a line of no known category, and a Disconnect left
 * open at the end; PAUSE_MS milliseconds between lines, so that a thread's
 * time stamps never repeat.  Each message names its worker ("NAME.wK") and
 * is long, so that the files grow fast.  At the end it prints a line per
 * worker: "NAME.wK LINES SUM", SUM the sum of its line numbers.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kivutil.h>

namespace {

struct Worker {
    std::string name;
    unsigned lines, pause_ms;
    unsigned long long sum;
    unsigned written;
    std::thread thread;
};

/* What makes each message long enough for the files to cycle often. */
const std::string kPadding(200, '.');

/* Traces the worker's next line, numbered: text, the padding, " #N"; the
   message, or "" once all are written. */
std::string trace(Worker &w, uint32_t category, const std::string &text)
{
    if (w.written == w.lines)
        return "";
    const unsigned n = ++w.written;
    w.sum += n;
    const std::string message = text + " " + kPadding + " #" + std::to_string(n);
    KivTrace(category, 1, "%s\n", message.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(w.pause_ms));
    return message;
}

/* An EXIT line begins with its ENTRY's message, so that it closes that
   call by its name. */
void run(Worker &w)
{
    for (unsigned j = 0; w.written + 1 < w.lines; j++) {
        const std::string execute =
            trace(w, KIV_CAT_ENTRY, "Execute q" + std::to_string(j % 7) + " " + w.name);
        trace(w, KIV_CAT_SQL,
              "SELECT total, state FROM orders WHERE customer = " + std::to_string(j % 97) +
                  " AND note <> 'x' -- " + w.name);
        const std::string fetch = trace(w, KIV_CAT_ENTRY, "Fetch " + w.name);
        trace(w, KIV_CAT_GET, "Property " + std::to_string(j % 5) + " of " + w.name);
        if (j % 13 != 7)
            trace(w, KIV_CAT_EXIT, fetch + " done");
        if (j % 29 == 11)
            trace(w, KIV_CAT_ERROR, "Deadlock victim " + w.name);
        trace(w, 0x80, "idle " + w.name);
        trace(w, KIV_CAT_EXIT, execute + " returned 0");
    }
    trace(w, KIV_CAT_ENTRY, "Disconnect " + w.name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fputs("usage: ship_host NAME WORKERS LINES PAUSE_MS\n", stderr);
        return 2;
    }
    if (TraceLevel == 0 || TraceCategory == 0) {
        fputs("ship_host: the library traces nothing: its settings were not read\n", stderr);
        return 1;
    }
    std::vector<Worker> workers(strtoul(argv[2], nullptr, 10));
    for (size_t k = 0; k < workers.size(); k++) {
        Worker &w = workers[k];
        w.name = std::string(argv[1]) + ".w" + std::to_string(k);
        w.lines = unsigned(strtoul(argv[3], nullptr, 10));
        w.pause_ms = unsigned(strtoul(argv[4], nullptr, 10));
        w.sum = 0;
        w.written = 0;
    }
    for (Worker &w : workers)
        w.thread = std::thread(run, std::ref(w));
    for (Worker &w : workers) {
        w.thread.join();
        printf("%s %u %llu\n", w.name.c_str(), w.written, w.sum);
    }
    return 0;
}
