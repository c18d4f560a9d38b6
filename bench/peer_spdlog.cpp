/*
 * peer_spdlog.cpp - the peer: spdlog with a basic file sink writing the same
 * line ("TID:" and the thread id, the tag, the message), buffered as it is
 * by default or flushed after each line, and switched off by its level.
 */
#include "bench.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace {

/* spdlog ends each line itself. */
#define PEER_FORMAT "SELECT name FROM orders WHERE id = {}"

// Null until register_peer_benchmarks fills them, and again after release_peer; the benchmark
// functions dereference them unchecked.
std::shared_ptr<spdlog::logger> gBuffered, gFlushEach, gOff;
std::string gBufferedLog, gFlushEachLog;

// The _mt sink takes a lock, which the eight-thread runs need to share one file. spdlog also
// registers the logger by name, and a name already in use throws.
std::shared_ptr<spdlog::logger> file_logger(const char *name, const std::string &path)
{
    auto logger = spdlog::basic_logger_mt(name, path);
    logger->set_pattern("TID:%t (SQL)   %v");
    // The default level, info, would drop the trace calls being measured.
    logger->set_level(spdlog::level::trace);
    return logger;
}

void log_lines(benchmark::State &state, spdlog::logger &logger, const std::string &path)
{
    for (auto _ : state)
        logger.trace(PEER_FORMAT, KIV_BENCH_VALUE);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // Lines may still sit in the file buffer, so they are flushed before the file is read
        // back.
        logger.flush();
        const std::string line = bench_last_line(path);
        const std::string tail = " (SQL)   " KIV_BENCH_MESSAGE;
        // Only the two ends are compared, as the thread id between them varies. The size test
        // comes first so that the subtraction can't wrap.
        bench_require(state,
                      line.compare(0, 4, "TID:") == 0 && line.size() > tail.size() &&
                          line.compare(line.size() - tail.size(), tail.size(), tail) == 0,
                      path + " ends in \"" + line + "\", not the peer's line");
    }
}

void BM_SpdlogBuffered(benchmark::State &state)
{
    log_lines(state, *gBuffered, gBufferedLog);
}

void BM_SpdlogFlushEach(benchmark::State &state)
{
    log_lines(state, *gFlushEach, gFlushEachLog);
}

// Measures only the cost of a call that the level rejects, so there is no line to check.
void BM_SpdlogDisabled(benchmark::State &state)
{
    spdlog::logger &logger = *gOff;
    for (auto _ : state)
        logger.trace(PEER_FORMAT, KIV_BENCH_VALUE);
}

} // namespace

void register_peer_benchmarks(const std::string &dir)
{
    gBufferedLog = dir + "/spdlog-buffered.log";
    gFlushEachLog = dir + "/spdlog-flush-each.log";
    gBuffered = file_logger("buffered", gBufferedLog);
    gFlushEach = file_logger("flush-each", gFlushEachLog);
    gFlushEach->flush_on(spdlog::level::trace);
    gOff = file_logger("off", dir + "/spdlog-off.log");
    // Replaces the trace level that file_logger set.
    gOff->set_level(spdlog::level::off);

    benchmark::RegisterBenchmark("BM_SpdlogDisabled", BM_SpdlogDisabled)->UseRealTime();
    for (int threads : {1, 8}) {
        benchmark::RegisterBenchmark("BM_SpdlogBuffered", BM_SpdlogBuffered)
            ->Threads(threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_SpdlogFlushEach", BM_SpdlogFlushEach)
            ->Threads(threads)
            ->UseRealTime();
    }
}

// spdlog's registry shares ownership, so both the resets and drop_all are needed to destroy the
// loggers and close their files.
void release_peer(void)
{
    gBuffered.reset();
    gFlushEach.reset();
    gOff.reset();
    spdlog::drop_all();
}
