/*
 * sample_trace.cpp - the sample workload, traced through KivTrace.
 */
#include "sample_trace.h"

#include <stdint.h>
#include <stdio.h>

#include <thread>

#include "trace_fixture.h"

namespace {

const unsigned kThreads = 4, kIterations = 40;

/* A small generator of its own, so every platform gives the same lines. */
struct Random {
    uint32_t state;
    uint32_t next(uint32_t bound)
    {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    }
};

/* One thread's clock: milliseconds after 14:00 on 5 March 2024. */
struct Clock {
    uint32_t ms;
    void tick(Random &random, uint32_t most) { ms += 1 + random.next(most); }
    SYSTEMTIME time() const
    {
        const WORD hour = WORD(14 + ms / 3600000), minute = WORD(ms / 60000 % 60),
                   second = WORD(ms / 1000 % 60), millisecond = WORD(ms % 1000);
        return SYSTEMTIME{2024, 3, 2, 5, hour, minute, second, millisecond};
    }
};

struct Tracer {
    Random random;
    Clock clock;
    void line(uint32_t category, uint32_t most_ms, const char *format, unsigned a = 0,
              unsigned b = 0)
    {
        clock.tick(random, most_ms);
        same_time(category, format, a, b);
    }
    /* A line at the time of the one before: the clock and the draws of
       the lines after it stay as they were. */
    void same_time(uint32_t category, const char *format, unsigned a = 0, unsigned b = 0)
    {
        const SYSTEMTIME time = clock.time();
        trace_fake_local_time(&time);
        KivTrace(category, 1, format, a, b);
    }
};

const char *const kStatements[] = {
    "SELECT id, total FROM orders WHERE customer = %u AND state = 'open'\n",
    "select id, total from ORDERS where customer = %u and state = 'closed'\n",
    "UPDATE stock SET count = count - %u WHERE item = %u\n",
    "INSERT INTO audit VALUES (%u, 'login', %u)\n",
};

void run_thread(DWORD id, unsigned seed, unsigned index, SampleChange change)
{
    trace_fake_thread_id(id);
    Tracer t = {{seed * 7919u + index}, {index * 7u}};
    for (unsigned j = 0; j < kIterations; j++) {
        t.line(KIV_CAT_ENTRY, 50, "Execute %u\n", j);
        if (j % 11 == 5)
            t.line(KIV_CAT_ENTRY, 5, "Prepare %u\n", j); /* Execute's EXIT ends it, unclosed */
        const char *statement = kStatements[t.random.next(4)];
        const unsigned first = t.random.next(1000), second = t.random.next(100);
        t.line(KIV_CAT_SQL, 20, statement, first, second);
        if (change == SAMPLE_NEW_STATEMENT && j % 10 == 4)
            t.same_time(KIV_CAT_SQL, "DELETE FROM audit WHERE id = %u\n", first);
        t.line(KIV_CAT_ENTRY, 10, "Fetch %u rows\n", 10 + j);
        t.line(KIV_CAT_GET, 300, "Property %u = %u\n", j % 5, j);
        /* Twice the range: the same draw, so the lines after are as they were. */
        t.line(KIV_CAT_EXIT, change == SAMPLE_FETCH_SLOWER ? 1800 : 900, "Fetch %u rows: done\n",
               10 + j);
        if (j % 7 == 3) {
            t.line(KIV_CAT_ERROR, 100, "Deadlock victim in statement %u\n", j);
            t.line(KIV_CAT_EXIT, 20, "Execute %u failed: 0x80040e%02x\n", j, j);
        } else {
            t.line(KIV_CAT_EXIT, 2000, "Execute %u returned 0\n", j);
        }
        t.line(0x80, 30000, "idle %u ms\n", j);
    }
    if (index == 0)
        t.line(KIV_CAT_ENTRY, 10, "Disconnect\n");
    trace_thread_detach();
}

} // namespace

bool write_sample_trace(const std::string &log, bool per_thread, unsigned seed, SampleChange change)
{
    if (!trace_attach({log.c_str(), "1", "255", per_thread ? "3" : "2"}))
        return false;
    /* One thread after another: the same lines in either mode. */
    for (unsigned n = 0; n < kThreads; n++) {
        const unsigned i = change == SAMPLE_THREADS_REVERSED ? kThreads - 1 - n : n;
        std::thread thread(run_thread, DWORD(0x1a00 + seed * 0x100 + i * 0x11), seed, i, change);
        thread.join();
    }
    trace_detach();
    trace_fake_local_time(nullptr);
    return true;
}
