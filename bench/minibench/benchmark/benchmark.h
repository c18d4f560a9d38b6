/*
 * benchmark.h - the benchmark runner of the Windows build.
 *
 * There is no Google Benchmark for mingw-w64 among the system's packages, so
 * the Windows build of the benchmarks runs on this small runner instead.  It
 * gives the part of Google Benchmark's interface the benchmarks use, with
 * the same meaning: a State looped over with range-for, thread counts whose
 * threads run the same number of iterations between two barriers, real or
 * CPU time per iteration, items per second; and the same output: the
 * console table, the --benchmark_out JSON, repetitions with their mean,
 * median, standard deviation and coefficient of variation.  Flags:
 * --benchmark_filter, --benchmark_min_time (seconds), --benchmark_repetitions,
 * --benchmark_out, --benchmark_out_format=json.
 */
#ifndef KIV_MINIBENCH_BENCHMARK_H
#define KIV_MINIBENCH_BENCHMARK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace benchmark {

typedef int64_t IterationCount;

template <class T> inline void DoNotOptimize(T const &value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

inline void ClobberMemory()
{
    asm volatile("" : : : "memory");
}

namespace internal {
struct ThreadGroup;
}

class State {
public:
    struct StateIterator {
        struct __attribute__((unused)) Value {}; /* "for (auto _ : state)" */
        StateIterator() : remaining(0), parent(nullptr) {}
        explicit StateIterator(State *state)
            : remaining(state->error_ ? 0 : state->max_iterations_), parent(state)
        {
        }
        Value operator*() const { return Value(); }
        StateIterator &operator++()
        {
            --remaining;
            return *this;
        }
        bool operator!=(const StateIterator &) const
        {
            if (__builtin_expect(remaining != 0, 1))
                return true;
            parent->finish();
            return false;
        }
        IterationCount remaining;
        State *parent;
    };

    StateIterator begin()
    {
        start();
        return StateIterator(this);
    }
    StateIterator end() { return StateIterator(); }

    int thread_index() const { return thread_index_; }
    int threads() const { return threads_; }
    /* The iterations run so far: all of them once the loop has ended. */
    IterationCount iterations() const { return done_; }
    void SetItemsProcessed(int64_t items) { items_ = items; }
    int64_t items_processed() const { return items_; }
    void SkipWithError(const char *message);
    bool error_occurred() const { return error_; }
    const std::string &error_message() const { return error_message_; }
    /* The loop's real and CPU time, once it has ended. */
    double real_seconds() const { return real_seconds_; }
    double cpu_seconds() const { return cpu_seconds_; }

    State(IterationCount max_iterations, int thread_index, int threads,
          internal::ThreadGroup *group);

private:
    friend struct internal::ThreadGroup;
    void start();
    void finish();

    IterationCount max_iterations_;
    IterationCount done_ = 0;
    int thread_index_;
    int threads_;
    internal::ThreadGroup *group_;
    int64_t items_ = 0;
    bool error_ = false;
    bool started_ = false;
    bool finished_ = false;
    std::string error_message_;
    double real_start_ = 0, cpu_start_ = 0;
    double real_seconds_ = 0, cpu_seconds_ = 0;
};

namespace internal {

class Benchmark {
public:
    Benchmark(const char *name, void (*function)(State &)) : name_(name), function_(function) {}
    Benchmark *Threads(int count)
    {
        threads_.push_back(count);
        return this;
    }
    Benchmark *UseRealTime()
    {
        real_time_ = true;
        return this;
    }

    std::string name_;
    void (*function_)(State &);
    std::vector<int> threads_;
    bool real_time_ = false;
};

} // namespace internal

internal::Benchmark *RegisterBenchmark(const char *name, void (*function)(State &));

void Initialize(int *argc, char **argv);
bool ReportUnrecognizedArguments(int argc, char **argv);
size_t RunSpecifiedBenchmarks();
void Shutdown();

} // namespace benchmark

#endif /* KIV_MINIBENCH_BENCHMARK_H */
