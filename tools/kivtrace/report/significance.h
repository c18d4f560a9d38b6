/*
 * significance.h - whether a difference between two traces is more than
 * chance: the two-sample tests a diff rests on, and the correction for
 * making many of them at once.
 *
 * - Durations (and other sizes): the Mann-Whitney U test, by its normal
 *   approximation with the correction for ties and for continuity.  It
 *   asks whether a value of one sample tends to be larger than one of the
 *   other, and needs no assumption about their distribution: durations
 *   are skewed, with long tails, where a test of means would mislead.
 *   Values in one histogram bucket count as tied.
 * - Counts (calls, statements, errors, lines): the conditional test of two
 *   Poisson rates over the same exposure: given n = before + after, after
 *   is binomial(n, 1/2) when the rate did not change.  Exact up to
 *   COUNT_TEST_EXACT, by the normal approximation with continuity
 *   correction above.
 * - Many tests: Holm's step-down form of the Bonferroni correction, which
 *   keeps the chance of flagging anything at all between two traces of
 *   one workload within the level it is given.
 */
#ifndef KIVTRACE_SIGNIFICANCE_H
#define KIVTRACE_SIGNIFICANCE_H

#include <stdint.h>

#include <vector>

#include "report/histogram.h"

/* The largest n for which the count test sums the binomial exactly. */
enum { COUNT_TEST_EXACT = 1000 };

struct RankTest {
    uint64_t before, after; /* the sizes of the samples */
    double u;               /* U of the after sample: pairs where its value is larger, ties half */
    double z;               /* U standardised (corrected); above 0: after tends larger */
    double p;               /* two-sided */
    /* U / (before * after): the chance that a value of after exceeds one
       of before, ties counting half; 0.5 when neither tends larger. */
    double superiority;
};

/* Both samples must hold a value. */
RankTest rank_test(const Histogram &before, const Histogram &after);

struct CountTest {
    uint64_t before, after;
    double z; /* (after - before) / sqrt(before + after) */
    double p; /* two-sided */
};

/* At least one count must be above 0. */
CountTest count_test(uint64_t before, uint64_t after);

/* Which of the p-values Holm's procedure rejects at the family-wise level
   alpha; threshold receives, for each, the level it was held to
   (alpha / (m - i) for the i-th smallest, from 0). */
std::vector<bool> holm_rejected(const std::vector<double> &p, double alpha,
                                std::vector<double> &threshold);

#endif /* KIVTRACE_SIGNIFICANCE_H */
