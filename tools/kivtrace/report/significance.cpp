/*
 * significance.cpp - the rank test, the count test and Holm's procedure.
 */
#include "report/significance.h"

#include <math.h>

#include <algorithm>
#include <numeric>

namespace {

/* The two-sided p of a standard normal statistic. */
double two_sided_p(double z)
{
    // erfc gives both tails at once and keeps its precision for a large z, where 1 less the
    // distribution function would round to 0. A z of 1.96 gives about 0.05.
    return erfc(fabs(z) / sqrt(2.0));
}

/* z with the continuity correction: half a unit towards the mean, never
   past it. */
double corrected_z(double difference, double sd)
{
    // No spread, as when every value is tied, means no evidence of a difference.
    if (sd <= 0)
        return 0;
    const double towards = difference > 0 ? -0.5 : difference < 0 ? 0.5 : 0;
    // A difference of 5 becomes 4.5 and -5 becomes -4.5, while 0.3 becomes 0 instead of changing
    // sign.
    const double corrected = fabs(difference) <= 0.5 ? 0 : difference + towards;
    return corrected / sd;
}

uint64_t count_at(const Histogram &h, uint32_t bucket)
{
    // A bucket outside the histogram's range counts 0, so two histograms of different ranges can
    // be walked together. Testing against first before subtracting keeps the unsigned difference
    // from wrapping.
    return bucket >= h.first && bucket - h.first < h.counts.size() ? h.counts[bucket - h.first] : 0;
}

/* The binomial(n, 1/2) probability of at most k, summed exactly. */
double binomial_half_at_most(uint64_t n, uint64_t k)
{
    // The terms are built from logarithms because the factorials overflow a double past 170. For n
    // = 10 and k = 2 the sum is (1 + 10 + 45) / 1024, about 0.055. k must not exceed n.
    const double log_half_n = -double(n) * log(2.0);
    const double log_n_factorial = lgamma(double(n) + 1);
    double sum = 0;
    for (uint64_t i = 0; i <= k; i++)
        sum +=
            exp(log_n_factorial - lgamma(double(i) + 1) - lgamma(double(n - i) + 1) + log_half_n);
    return sum;
}

} // namespace

RankTest rank_test(const Histogram &before, const Histogram &after)
{
    RankTest t = {};
    t.before = before.count;
    t.after = after.count;
    const double n1 = double(before.count), n2 = double(after.count), n = n1 + n2;
    const uint32_t low = std::min(before.first, after.first);
    const uint32_t high = std::max(before.first + uint32_t(before.counts.size()),
                                   after.first + uint32_t(after.counts.size()));
    double below = 0; /* values of before in the buckets passed */
    double ties = 0;  /* the sum of t^3 - t over the groups of tied values */
    for (uint32_t bucket = low; bucket < high; bucket++) {
        const double b = double(count_at(before, bucket)), a = double(count_at(after, bucket));
        // Each after value beats the before values in lower buckets and half of those in its own,
        // so below is raised only afterwards. With before 1, 2 and after 2, 3, U is 1.5 + 2 = 3.5
        // of 4 pairs.
        t.u += a * (below + b / 2);
        const double tied = a + b;
        ties += tied * tied * tied - tied;
        below += b;
    }
    const double mean = n1 * n2 / 2;
    // Ties shrink the variance, to 0 when all values share a bucket; rounding could then leave it
    // just negative, hence the max before the root. In the example above it is 4 / 12 * (5 - 6 /
    // 12) = 1.5.
    const double variance = n1 * n2 / 12 * ((n + 1) - ties / (n * (n - 1)));
    t.z = n > 1 ? corrected_z(t.u - mean, sqrt(std::max(variance, 0.0))) : 0;
    t.p = t.z == 0 ? 1 : std::min(1.0, two_sided_p(t.z));
    t.superiority = n1 * n2 > 0 ? t.u / (n1 * n2) : 0.5;
    return t;
}

CountTest count_test(uint64_t before, uint64_t after)
{
    CountTest t = {before, after, 0, 1};
    const uint64_t n = before + after;
    if (n == 0)
        return t;
    // This z has no continuity correction, so for large counts it differs slightly from the one
    // behind p.
    t.z = (double(after) - double(before)) / sqrt(double(n));
    if (before == after)
        return t;
    // The smaller tail is doubled: for 3 and 9 it is 2 * 299 / 4096, about 0.146.
    if (n <= COUNT_TEST_EXACT)
        t.p = std::min(1.0, 2 * binomial_half_at_most(n, std::min(before, after)));
    else /* after is binomial(n, 1/2): mean n / 2, deviation sqrt(n) / 2 */
        t.p =
            std::min(1.0,
                     two_sided_p(corrected_z(double(after) - double(n) / 2, sqrt(double(n)) / 2)));
    return t;
}

std::vector<bool> holm_rejected(const std::vector<double> &p, double alpha,
                                std::vector<double> &threshold)
{
    const size_t m = p.size();
    std::vector<size_t> order(m);
    std::iota(order.begin(), order.end(), size_t(0));
    // The sort is of indices, so that results go back to their callers' positions, and equal
    // p-values keep their given order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
    std::vector<bool> rejected(m, false);
    threshold.assign(m, 0);
    bool stopped = false;
    for (size_t i = 0; i < m; i++) {
        const double level = alpha / double(m - i);
        threshold[order[i]] = level;
        // Once one p-value fails, all larger ones fail too. At 0.01, the values 0.001, 0.006 and
        // 0.009 meet 0.0033, 0.005 and 0.01: the second stops the procedure, and the third is not
        // rejected though it is below its own level.
        stopped = stopped || p[order[i]] > level;
        rejected[order[i]] = !stopped;
    }
    return rejected;
}
