/*
 * sample_trace.cpp - the sample workload, traced through KivTrace.
 */
#include "sample_trace.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

#include "trace_fixture.h"

namespace {

const unsigned kThreads = 4, kIterations = 40;
/* The large workload: its threads, and about how long its day runs. */
const unsigned kLargeThreads = 8;
const uint64_t kLargeDayMs = 8ull * 3600 * 1000;
/* The mean of a line's pause in an iteration below, in ms: what the pauses
   are divided by so that a large trace still fits in its day. */
const uint64_t kMeanPauseMs = 2000;

/* A small generator of its own, so every platform gives the same lines. */
struct Random {
    uint32_t state;
    uint32_t next(uint32_t bound)
    {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so they are shifted out
        // first. The bound must not be zero.
        return (state >> 8) % bound;
    }
};

/* One thread's clock: milliseconds after 14:00 on 5 March 2024. */
struct Clock {
    uint64_t ms;
    void tick(Random &random, uint32_t most) { ms += 1 + random.next(most); }
    SYSTEMTIME time() const
    {
        const uint64_t at = ms + 14 * 3600000ull;
        const WORD day = WORD(5 + at / 86400000), hour = WORD(at / 3600000 % 24),
                   minute = WORD(at / 60000 % 60), second = WORD(at / 1000 % 60),
                   millisecond = WORD(at % 1000);
        return SYSTEMTIME{2024, 3, 2, day, hour, minute, second, millisecond};
    }
};

/* A line made but not traced yet: the large workload puts its threads'
   lines in time order before tracing them. */
struct PendingLine {
    uint32_t category;
    uint64_t ms;
    SYSTEMTIME time;
    std::string text;
};

struct Tracer {
    Random random;
    Clock clock;
    uint32_t divisor;                 /* of every pause */
    std::deque<PendingLine> *pending; /* null: each line is traced at once */
    void line(uint32_t category, uint32_t most_ms, const char *format, unsigned a = 0,
              unsigned b = 0)
    {
        clock.tick(random, std::max<uint32_t>(most_ms / divisor, 1));
        same_time(category, format, a, b);
    }
    /* A line at the time of the one before: the clock and the draws of
       the lines after it stay as they were. */
    void same_time(uint32_t category, const char *format, unsigned a = 0, unsigned b = 0)
    {
        const SYSTEMTIME time = clock.time();
        if (pending) {
            char text[256];
            snprintf(text, sizeof text, format, a, b);
            pending->push_back(PendingLine{category, clock.ms, time, text});
            return;
        }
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

void run_iteration(Tracer &t, unsigned j, SampleChange change)
{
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

DWORD thread_id(unsigned seed, unsigned index)
{
    return DWORD(0x1a00 + seed * 0x100 + index * 0x11);
}

void run_thread(unsigned seed, unsigned index, SampleChange change)
{
    trace_fake_thread_id(thread_id(seed, index));
    Tracer t = {{seed * 7919u + index}, {index * 7u}, 1, nullptr};
    for (unsigned j = 0; j < kIterations; j++)
        run_iteration(t, j, change);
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
        std::thread thread(run_thread, seed, i, change);
        thread.join();
    }
    trace_detach();
    trace_fake_local_time(nullptr);
    return true;
}

bool write_large_sample_trace(const std::string &log, uint64_t lines, unsigned seed)
{
    if (!trace_attach({log.c_str(), "1", "255", "2"}))
        return false;
    const uint64_t per_thread = lines / kLargeThreads + 1;
    const uint32_t divisor =
        uint32_t(std::max<uint64_t>(per_thread * kMeanPauseMs / kLargeDayMs, 1));
    std::vector<std::deque<PendingLine>> pending(kLargeThreads);
    std::vector<Tracer> threads;
    std::vector<unsigned> iteration(kLargeThreads);
    for (unsigned i = 0; i < kLargeThreads; i++)
        threads.push_back(Tracer{{seed * 7919u + i}, {i * 7u}, divisor, &pending[i]});
    /* The threads' lines as one shared file has them: the earliest next. */
    for (uint64_t n = 0; n < lines; n++) {
        unsigned next = 0;
        for (unsigned i = 0; i < kLargeThreads; i++) {
            if (pending[i].empty())
                run_iteration(threads[i], iteration[i]++, SAMPLE_AS_IS);
            if (pending[i].front().ms < pending[next].front().ms)
                next = i;
        }
        const PendingLine line = pending[next].front();
        pending[next].pop_front();
        trace_fake_thread_id(thread_id(seed, next));
        trace_fake_local_time(&line.time);
        KivTrace(line.category, 1, "%s", line.text.c_str());
    }
    trace_detach();
    trace_fake_local_time(nullptr);
    trace_fake_thread_id(0);
    return true;
}
