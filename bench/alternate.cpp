/*
 * alternate.cpp - the alternating measurement.
 */
#include "alternate.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

/* ns per line of one batch. */
double time_batch(void (*write_line)(void), long lines)
{
    // The steady clock never steps back, so a change of the system time during a batch cannot
    // distort its length.
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < lines; i++)
        write_line();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / (double)lines;
}

// Takes its own copy, so sorting leaves the caller's rounds in order. Needs at least one value.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the two middle values: 1, 2, 4, 9 give (2 + 4) / 2 = 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

// Both batches and lines must be at least 1: the median and the extremes need a round, and each
// time is divided by lines.
void run_alternating(const AlternatePair *pairs, size_t count, int batches, long lines)
{
    printf("Alternating measurement: %d batches of %ld lines of each, line and floor one right "
           "after the other\n\n",
           batches, lines);
    printf("%-24s | %-36s | %12s %12s\n", "pair", "batch ratio: median (lowest-highest)",
           "best line", "best floor");
    for (size_t p = 0; p < count; p++) {
        const AlternatePair &pair = pairs[p];
        /* A first batch of each, untimed: files opened, caches warm. */
        time_batch(pair.line, lines);
        time_batch(pair.floor, lines);
        std::vector<double> line, floor, ratio;
        for (int b = 0; b < batches; b++) {
            double l, f;
            // Even rounds time the line first, odd rounds the floor, so going second favours
            // neither side.
            if (b % 2 == 0) {
                l = time_batch(pair.line, lines);
                f = time_batch(pair.floor, lines);
            } else {
                f = time_batch(pair.floor, lines);
                l = time_batch(pair.line, lines);
            }
            line.push_back(l);
            floor.push_back(f);
            // Dividing within the round cancels a slowdown that hits both: 300 / 200 and 600 / 400
            // are both 1.5.
            ratio.push_back(l / f);
        }
        char ratios[64];
        snprintf(ratios, sizeof ratios, "%.3f (%.3f-%.3f)", median(ratio),
                 *std::min_element(ratio.begin(), ratio.end()),
                 *std::max_element(ratio.begin(), ratio.end()));
        printf("%-24s | %-36s | %9.1f ns %9.1f ns\n", pair.name, ratios,
               *std::min_element(line.begin(), line.end()),
               *std::min_element(floor.begin(), floor.end()));
    }
    // Puts the table out before anything the caller then writes to stderr.
    fflush(stdout);
}
