/*
 * minibench.cpp - the Windows build's benchmark runner: iteration counts
 * found as Google Benchmark finds them, threads between two barriers, the
 * console table and the JSON file.
 */
#include "benchmark/benchmark.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "bench_host.h"

namespace benchmark {

namespace internal {

/* A meeting point of all the threads of a run.  (libstdc++ 12's
   std::barrier can miss a wake-up with mingw-w64's threads.) */
class Barrier {
public:
    // The count must equal the number of callers in each round; with fewer, every arrival would
    // wait forever.
    explicit Barrier(int threads) : threads_(threads) {}
    // The last thread to arrive resets the count, starts a new generation and wakes the others, so
    // the same barrier could serve another round.
    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // Read under the lock before counting. A waiter leaves only when the generation has moved
        // on, so a spurious wake-up sends it back to sleep. Waiting on arrived_ instead would
        // fail, since the last arrival sets it back to 0.
        const unsigned long generation = generation_;
        if (++arrived_ == threads_) {
            arrived_ = 0;
            generation_++;
            all_arrived_.notify_all();
            return;
        }
        all_arrived_.wait(hold, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    const int threads_;
    int arrived_ = 0;
    unsigned long generation_ = 0;
};

/* The threads of one run meet before their timers start and after they
   stop. */
struct ThreadGroup {
    explicit ThreadGroup(int threads) : start(threads), stop(threads) {}
    Barrier start;
    Barrier stop;
};

} // namespace internal

namespace {

// Ends the search for an iteration count as well as capping each prediction, so a function too
// quick to fill the minimum time still finishes.
const IterationCount kMaxIterations = 1000000000;

struct Flags {
    std::string filter = ".";
    double min_time = 0.5;
    int repetitions = 1;
    std::string out;
    std::string out_format = "json";
};
Flags gFlags;
std::string gExecutable;

// The list is a local static, built on first use, so registering from another file's static
// initialiser doesn't depend on initialisation order. The unique_ptrs keep each Benchmark at a
// fixed address while the vector grows, which the pointers handed out by RegisterBenchmark rely
// on.
std::vector<std::unique_ptr<internal::Benchmark>> &families(void)
{
    static std::vector<std::unique_ptr<internal::Benchmark>> registered;
    return registered;
}

// The steady clock never runs backwards but has no calendar meaning; only differences between two
// readings are useful.
double now_seconds(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* One benchmark at one thread count. */
struct Instance {
    const internal::Benchmark *family;
    std::string name;
    int threads;
    size_t family_index;
    size_t instance_index;
};

/* What one run of an instance measured, over all its threads. */
struct Measured {
    // Summed over the threads, each of which runs the full requested count: 4 threads asked for
    // 1000 give 4000. If each takes 1 ms of wall and CPU time, the row shows 250 ns real (1 ms /
    // 4000) and 1000 ns CPU (4 ms / 4000).
    IterationCount iterations = 0;
    double real_seconds = 0; /* the threads' mean */
    double cpu_seconds = 0;  /* the threads' sum */
    int64_t items = 0;
    bool has_items = false;
    bool error = false;
    std::string error_message;
};

/* A row of the report: one run, or an aggregate of the repetitions. */
struct Row {
    // Not owned: it points into the instance vector of RunSpecifiedBenchmarks, which must neither
    // grow nor go away while rows are in use.
    const Instance *instance;
    std::string aggregate; /* "" for a run */
    int repetition_index;
    IterationCount iterations;
    double real_ns, cpu_ns; /* per iteration; fractions for "cv" */
    bool has_items;
    double items_per_second;
    bool error;
    std::string error_message;
};

void run_in_thread(void (*function)(State &), State *state)
{
    function(*state);
}

// Thread 0 is the calling thread, so a single-threaded run starts no other. All states exist
// before the first thread starts, and the joins come before the results are read, so the sums need
// no lock. The group lives on this stack and outlasts every thread using it.
Measured run_iterations(const Instance &instance, IterationCount iterations)
{
    internal::ThreadGroup group(instance.threads);
    std::vector<std::unique_ptr<State>> states;
    for (int i = 0; i < instance.threads; i++)
        states.push_back(std::make_unique<State>(iterations, i, instance.threads, &group));
    std::vector<std::thread> pool;
    for (int i = 1; i < instance.threads; i++)
        pool.emplace_back(run_in_thread, instance.family->function_, states[(size_t)i].get());
    run_in_thread(instance.family->function_, states[0].get());
    for (std::thread &thread : pool)
        thread.join();

    Measured measured;
    for (const auto &state : states) {
        measured.iterations += state->iterations();
        measured.real_seconds += state->real_seconds() / instance.threads;
        measured.cpu_seconds += state->cpu_seconds();
        measured.items += state->items_processed();
        measured.has_items |= state->items_processed() != 0;
        // The error of the lowest thread index is the one reported, whichever thread failed first
        // in time.
        if (state->error_occurred() && !measured.error) {
            measured.error = true;
            measured.error_message = state->error_message();
        }
    }
    return measured;
}

// The clock chosen here decides both when a run is long enough and what the items rate is divided
// by.
double measured_seconds(const Instance &instance, const Measured &measured)
{
    return instance.family->real_time_ ? measured.real_seconds : measured.cpu_seconds;
}

/* The next iteration count, as Google Benchmark predicts it. */
IterationCount predict_iterations(double seconds, IterationCount iterations)
{
    // Aims 40% past the minimum so that the next run likely suffices. With a minimum of 0.5 s,
    // 1000 iterations in 0.2 s give 0.7 / 0.2 = 3.5, so 3500 next. The 1e-9 floor avoids dividing
    // by a zero time.
    double multiplier = gFlags.min_time * 1.4 / std::max(seconds, 1e-9);
    // A run under a tenth of the minimum is too short to extrapolate from, so the count just grows
    // tenfold.
    if (seconds / gFlags.min_time <= 0.1)
        multiplier = 10.0;
    // At least one more than before, or rounding could repeat the same count and the search would
    // never end.
    const double next = std::max(multiplier * (double)iterations, (double)iterations + 1.0);
    return std::min((IterationCount)llround(next), kMaxIterations);
}

Row row_of(const Instance &instance, int repetition, const Measured &measured)
{
    Row row = {&instance,          "", repetition,     measured.iterations,   0, 0,
               measured.has_items, 0,  measured.error, measured.error_message};
    // A run that counted no iterations keeps its times at 0 instead of dividing by zero.
    if (measured.iterations > 0) {
        row.real_ns = measured.real_seconds * 1e9 / (double)measured.iterations;
        row.cpu_ns = measured.cpu_seconds * 1e9 / (double)measured.iterations;
    }
    const double seconds = measured_seconds(instance, measured);
    if (seconds > 0)
        row.items_per_second = (double)measured.items / seconds;
    return row;
}

/* ---- statistics over repetitions ---- */

double mean_of(const std::vector<double> &values)
{
    double sum = 0;
    for (double value : values)
        sum += value;
    return sum / (double)values.size();
}

// Takes a copy because sorting reorders it. An even count averages the middle two: 1, 2, 3, 10
// gives 2.5. The list must not be empty.
double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The sample deviation, dividing by n - 1: for 2, 4, 6 the squares sum to 8, 8 / 2 is 4, and the
// result is 2. One value has no spread and gives 0.
double stddev_of(const std::vector<double> &values)
{
    if (values.size() < 2)
        return 0;
    const double mean = mean_of(values);
    double squares = 0;
    for (double value : values)
        squares += (value - mean) * (value - mean);
    return sqrt(squares / (double)(values.size() - 1));
}

// A fraction, not a percentage: 2, 4, 6 gives 2 / 4 = 0.5, which the console shows as 50.00%.
double cv_of(const std::vector<double> &values)
{
    const double mean = mean_of(values);
    return mean == 0 ? 0 : stddev_of(values) / mean;
}

// Needs at least one run, and none with an error, since the rows are marked error-free; the caller
// sees to both. Each column is reduced on its own, so the median real and CPU times may come from
// different runs. The iterations field carries the number of repetitions here.
std::vector<Row> aggregates_of(const std::vector<Row> &runs)
{
    std::vector<double> real, cpu, items;
    for (const Row &run : runs) {
        real.push_back(run.real_ns);
        cpu.push_back(run.cpu_ns);
        items.push_back(run.items_per_second);
    }
    // The median needs a lambda because median_of takes its vector by value and doesn't fit the
    // function pointer type.
    const struct {
        const char *name;
        double (*of)(const std::vector<double> &);
    } statistics[] = {{"mean", mean_of},
                      {"median", [](const std::vector<double> &v) { return median_of(v); }},
                      {"stddev", stddev_of},
                      {"cv", cv_of}};
    std::vector<Row> rows;
    for (const auto &statistic : statistics)
        rows.push_back({runs[0].instance, statistic.name, 0, (IterationCount)runs.size(),
                        statistic.of(real), statistic.of(cpu), runs[0].has_items,
                        statistic.of(items), false, ""});
    return rows;
}

/* ---- console ---- */

std::string format(const char *pattern, double value)
{
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

// Keeps about three significant digits in a ten-character column: 0.5 prints as 0.500, 12.34 as
// 12.3. Times too long for the column switch to exponent form.
std::string format_time(double time)
{
    if (time < 1.0)
        return format("%10.3f", time);
    if (time < 10.0)
        return format("%10.2f", time);
    if (time < 100.0)
        return format("%10.1f", time);
    if (time > 9999999999.0)
        return format("%1.4e", time);
    return format("%10.0f", time);
}

/* 1000-based, six significant digits: 2.48368M. */
std::string human_number(double value)
{
    static const char kPrefixes[] = "kMGTPEZY";
    int prefix = -1;
    // The array holds eight letters and a terminating zero, so size - 2 is the last letter's index
    // and larger values stay at Y. 2483680 is divided twice, leaving 2.48368 and index 1, M.
    while (fabs(value) >= 1000.0 && prefix < (int)sizeof kPrefixes - 2) {
        value /= 1000.0;
        prefix++;
    }
    std::string text = format("%.6g", value);
    if (prefix >= 0)
        text += kPrefixes[prefix];
    return text;
}

std::string row_name(const Row &row)
{
    return row.aggregate.empty() ? row.instance->name : row.instance->name + "_" + row.aggregate;
}

void print_header(size_t width)
{
    char header[256];
    snprintf(header, sizeof header, "%-*s %13s %15s %12s UserCounters...", (int)width, "Benchmark",
             "Time", "CPU", "Iterations");
    // Measured from the finished header, so the rule matches its length at any name width.
    const std::string rule(strlen(header), '-');
    printf("%s\n%s\n%s\n", rule.c_str(), header, rule.c_str());
}

void print_row(const Row &row, size_t width)
{
    printf("%-*s ", (int)width, row_name(row).c_str());
    if (row.error) {
        printf("ERROR OCCURRED: '%s'\n", row.error_message.c_str());
        return;
    }
    // The cv row holds fractions, so it is scaled by 100 and shown with a percent sign instead of
    // ns.
    if (row.aggregate == "cv") {
        printf("%s %-3s %s %-3s ", format("%10.2f", row.real_ns * 100).c_str(), "%",
               format("%10.2f", row.cpu_ns * 100).c_str(), "%");
    } else {
        printf("%s %-3s %s %-3s ", format_time(row.real_ns).c_str(), "ns",
               format_time(row.cpu_ns).c_str(), "ns");
    }
    printf("%10lld", (long long)row.iterations);
    if (row.has_items) {
        if (row.aggregate == "cv")
            printf(" items_per_second=%.2f%%", row.items_per_second * 100);
        else
            printf(" items_per_second=%s/s", human_number(row.items_per_second).c_str());
    }
    printf("\n");
    // Shows each result as soon as it is known, even when stdout is a pipe or a file.
    fflush(stdout);
}

/* ---- JSON ---- */

std::string json_string(const std::string &text)
{
    // Backslashes are doubled, which Windows paths need: C:\b.exe becomes "C:\\b.exe".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Seventeen significant digits, enough for a reader to get the same double back.
std::string json_number(double value)
{
    return format("%.16e", value);
}

void write_json(FILE *out, const std::vector<Row> &rows)
{
    char date[64];
    const time_t now = time(nullptr);
    // The fixed +00:00 is right because gmtime gives UTC; local time would need another offset.
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S+00:00", gmtime(&now));
    fprintf(out,
            "{\n  \"context\": {\n    \"date\": %s,\n    \"executable\": %s,\n"
            "    \"num_cpus\": %u,\n    \"library_build_type\": \"release\"\n  },\n"
            "  \"benchmarks\": [",
            json_string(date).c_str(), json_string(gExecutable).c_str(),
            std::thread::hardware_concurrency());
    // Written before each object, so no comma follows the last one, and an empty list still closes
    // properly.
    const char *separator = "\n";
    for (const Row &row : rows) {
        const Instance &instance = *row.instance;
        fprintf(out,
                "%s    {\n      \"name\": %s,\n      \"family_index\": %zu,\n"
                "      \"per_family_instance_index\": %zu,\n      \"run_name\": %s,\n",
                separator, json_string(row_name(row)).c_str(), instance.family_index,
                instance.instance_index, json_string(instance.name).c_str());
        separator = ",\n";
        fprintf(out, "      \"run_type\": \"%s\",\n      \"repetitions\": %d,\n",
                row.aggregate.empty() ? "iteration" : "aggregate", gFlags.repetitions);
        if (row.aggregate.empty())
            fprintf(out, "      \"repetition_index\": %d,\n", row.repetition_index);
        fprintf(out, "      \"threads\": %d,\n", instance.threads);
        if (!row.aggregate.empty())
            fprintf(out, "      \"aggregate_name\": \"%s\",\n      \"aggregate_unit\": \"%s\",\n",
                    row.aggregate.c_str(), row.aggregate == "cv" ? "percentage" : "time");
        // A failed run has no usable times, so its object is closed here, after the message.
        if (row.error) {
            fprintf(out, "      \"error_occurred\": true,\n      \"error_message\": %s\n    }",
                    json_string(row.error_message).c_str());
            continue;
        }
        fprintf(out,
                "      \"iterations\": %lld,\n      \"real_time\": %s,\n"
                "      \"cpu_time\": %s,\n      \"time_unit\": \"ns\"",
                (long long)row.iterations, json_number(row.real_ns).c_str(),
                json_number(row.cpu_ns).c_str());
        if (row.has_items)
            fprintf(out, ",\n      \"items_per_second\": %s",
                    json_number(row.items_per_second).c_str());
        fprintf(out, "\n    }");
    }
    fprintf(out, "\n  ]\n}\n");
}

/* ---- selection and flags ---- */

std::vector<Instance> selected_instances(void)
{
    std::string pattern = gFlags.filter;
    // A leading minus inverts the filter: -Slow selects the names in which Slow is not found.
    const bool negated = !pattern.empty() && pattern[0] == '-';
    if (negated)
        pattern.erase(0, 1);
    const std::regex filter(pattern);
    std::vector<Instance> instances;
    const auto &registered = families();
    for (size_t f = 0; f < registered.size(); f++) {
        const internal::Benchmark &family = *registered[f];
        // A family without thread counts runs once on one thread and gets no /threads suffix,
        // unlike one that asked for 1.
        const std::vector<int> counts =
            family.threads_.empty() ? std::vector<int>{1} : family.threads_;
        for (size_t i = 0; i < counts.size(); i++) {
            std::string name = family.name_;
            if (family.real_time_)
                name += "/real_time";
            if (!family.threads_.empty())
                name += "/threads:" + std::to_string(counts[i]);
            // The search covers the full name, suffixes included, and may match anywhere in it.
            // The indices stored are positions in registration order, so filtering doesn't
            // renumber the JSON.
            if (std::regex_search(name, filter) != negated)
                instances.push_back({&family, name, counts[i], f, i});
        }
    }
    return instances;
}

/* The value of --name=value, or nullptr when argument is not that flag. */
const char *flag_value(const char *argument, const char *name)
{
    // Requiring = right after the name keeps benchmark_out from matching
    // --benchmark_out_format=json. The value starts past the two dashes, the name and the =: for
    // --benchmark_out=a.json that is 3 + 13 = 16 characters in.
    const size_t length = strlen(name);
    if (strncmp(argument, "--", 2) != 0 || strncmp(argument + 2, name, length) != 0 ||
        argument[2 + length] != '=')
        return nullptr;
    return argument + 3 + length;
}

[[noreturn]] void bad_flag(const char *argument)
{
    fprintf(stderr, "%s: unsupported flag %s\n", gExecutable.c_str(), argument);
    exit(1);
}

} // namespace

State::State(IterationCount max_iterations, int thread_index, int threads,
             internal::ThreadGroup *group)
    : max_iterations_(max_iterations), thread_index_(thread_index), threads_(threads), group_(group)
{
}

// The first message wins; later calls leave it alone. The flag also makes finish() count no
// iterations.
void State::SkipWithError(const char *message)
{
    if (!error_)
        error_message_ = message;
    error_ = true;
}

// Repeated calls do nothing. The clocks are read after the barrier, so neither thread creation nor
// waiting for the others is timed.
void State::start()
{
    if (started_)
        return;
    started_ = true;
    group_->start.arrive_and_wait();
    real_start_ = now_seconds();
    cpu_start_ = raw_thread_cpu_seconds();
}

// The clocks are read before the stop barrier, so a fast thread isn't charged for waiting on
// slower ones. That barrier then holds it back from whatever follows while others are still being
// timed.
void State::finish()
{
    if (finished_)
        return;
    // Without this the other threads would wait at the start barrier forever, as it counts every
    // thread.
    start(); /* a function that never entered its loop */
    finished_ = true;
    real_seconds_ = now_seconds() - real_start_;
    cpu_seconds_ = raw_thread_cpu_seconds() - cpu_start_;
    done_ = error_ ? 0 : max_iterations_;
    group_->stop.arrive_and_wait();
}

internal::Benchmark *RegisterBenchmark(const char *name, void (*function)(State &))
{
    families().push_back(std::make_unique<internal::Benchmark>(name, function));
    return families().back().get();
}

// Consumes the benchmark flags and closes the gaps in argv, so prog --benchmark_filter=X foo
// becomes prog foo with a count of 2. Unknown --benchmark_ flags end the program; everything else
// is kept for ReportUnrecognizedArguments.
void Initialize(int *argc, char **argv)
{
    gExecutable = *argc > 0 ? argv[0] : "";
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        const char *argument = argv[i];
        const char *value;
        if ((value = flag_value(argument, "benchmark_filter")))
            gFlags.filter = value;
        else if ((value = flag_value(argument, "benchmark_min_time")))
            gFlags.min_time = atof(value);
        else if ((value = flag_value(argument, "benchmark_repetitions")))
            gFlags.repetitions = std::max(1, atoi(value));
        else if ((value = flag_value(argument, "benchmark_out")))
            gFlags.out = value;
        else if ((value = flag_value(argument, "benchmark_out_format")))
            gFlags.out_format = value;
        else if (strncmp(argument, "--benchmark_", 12) == 0)
            bad_flag(argument);
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    // Checked after the loop, so the last format given is the one that counts.
    if (gFlags.out_format != "json")
        bad_flag("--benchmark_out_format (json only)");
}

bool ReportUnrecognizedArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        fprintf(stderr, "%s: error: unrecognized command-line flag: %s\n", argv[0], argv[i]);
    return argc > 1;
}

// Each instance first searches for its count, then repeats at it. Rows are printed as they come
// and kept for the JSON file. The result is the number of instances selected, whether or not the
// file could be written.
size_t RunSpecifiedBenchmarks()
{
    const std::vector<Instance> instances = selected_instances();
    size_t width = 10;
    // The 7 makes room for the longest aggregate suffixes, _median and _stddev.
    for (const Instance &instance : instances)
        width = std::max(width, instance.name.size() + (gFlags.repetitions > 1 ? 7 : 0));
    printf("Running %s\nRun on (%u X CPU s)\n", gExecutable.c_str(),
           std::thread::hardware_concurrency());
    print_header(width);

    std::vector<Row> rows;
    for (const Instance &instance : instances) {
        std::vector<Row> runs;
        IterationCount iterations = 1;
        for (int repetition = 0; repetition < gFlags.repetitions; repetition++) {
            // At 1 us per iteration on one thread and a 0.5 s minimum, the counts go 1, 10, 100
            // and so on to 100000, which takes 0.1 s; then 0.7 / 0.1 = 7 gives 700000, which is
            // long enough. Only that last run is reported.
            Measured measured = run_iterations(instance, iterations);
            /* The first repetition finds the count; the others reuse it. */
            while (repetition == 0 && !measured.error && iterations < kMaxIterations &&
                   measured_seconds(instance, measured) < gFlags.min_time) {
                iterations = predict_iterations(measured_seconds(instance, measured), iterations);
                measured = run_iterations(instance, iterations);
            }
            runs.push_back(row_of(instance, repetition, measured));
            print_row(runs.back(), width);
        }
        rows.insert(rows.end(), runs.begin(), runs.end());
        // One failed repetition drops the aggregates, since its zero times would distort them.
        const bool failed =
            std::any_of(runs.begin(), runs.end(), [](const Row &run) { return run.error; });
        if (runs.size() > 1 && !failed) {
            for (const Row &aggregate : aggregates_of(runs)) {
                print_row(aggregate, width);
                rows.push_back(aggregate);
            }
        }
    }

    if (!gFlags.out.empty()) {
        FILE *out = fopen(gFlags.out.c_str(), "w");
        if (out == nullptr) {
            fprintf(stderr, "cannot write %s\n", gFlags.out.c_str());
        } else {
            write_json(out, rows);
            fclose(out);
        }
    }
    return instances.size();
}

void Shutdown()
{
}

} // namespace benchmark
