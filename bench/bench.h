/*
 * bench.h - what the benchmark files share: the message every case writes,
 * the check of the bytes a run wrote, and the peer's registration.
 */
#ifndef KIV_BENCH_H
#define KIV_BENCH_H

#include <benchmark/benchmark.h>

#include <string>

/* The message of every case: a 40-byte SQL text, its line break included,
   from a format with one %d. */
#define KIV_BENCH_FORMAT "SELECT name FROM orders WHERE id = %d\n"
#define KIV_BENCH_VALUE 4242
#define KIV_BENCH_MESSAGE "SELECT name FROM orders WHERE id = 4242\n"
static_assert(sizeof KIV_BENCH_MESSAGE - 1 == 40, "the message is 40 bytes");

/* The last whole line of a file, its line break included; "" when none. */
std::string bench_last_line(const std::string &path);

/* Fails the run (and the program's exit status) unless ok. */
void bench_require(benchmark::State &state, bool ok, const std::string &what);

/* The peer's benchmarks, writing into dir; nothing where there is no peer. */
void register_peer_benchmarks(const std::string &dir);
void release_peer(void);

#endif /* KIV_BENCH_H */
