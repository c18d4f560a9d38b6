/*
 * histogram.h - whole numbers (durations in milliseconds, sizes in bytes)
 * counted in buckets whose width grows with their value, so that what a
 * group keeps is bounded by the range of its values, never by how many
 * there are.
 *
 * The buckets: one per value below 128, then 64 per doubling, each holding
 * the values within 1/64 of its lowest; every value of 64 bits falls into
 * one of HISTOGRAM_BUCKETS buckets.  A figure read back from a bucket
 * (a percentile) is its middle value, within 1/128 (0.8 %) of the value
 * it stands for, and exact below 128.
 */
#ifndef KIVTRACE_HISTOGRAM_H
#define KIVTRACE_HISTOGRAM_H

#include <stddef.h>
#include <stdint.h>

#include <unordered_map>
#include <vector>

/* Values counted each by its own value: the exact figures, in memory of
   the values' range (the small ones in a row, the others by value), not
   of their number. */
enum { VALUE_COUNTS_LOW = 512 };
struct ValueCounts {
    uint64_t count;
    std::vector<uint64_t> low;                   /* of 0, 1, ... below VALUE_COUNTS_LOW */
    std::unordered_map<uint64_t, uint64_t> high; /* of the values from VALUE_COUNTS_LOW up */
};

void value_counts_add(ValueCounts &counts, uint64_t value);
void value_counts_merge(ValueCounts &counts, const ValueCounts &other);
/* The nearest-rank percentile, exactly: the smallest value that at least
   percent of the values do not exceed (100: the largest); 0 for none. */
uint64_t value_counts_percentile(const ValueCounts &counts, unsigned percent);

/* The values of 64 bits fall into this many buckets. */
enum { HISTOGRAM_BUCKETS = 3776 };

struct Histogram {
    uint64_t count; /* values added */
    uint64_t sum;   /* their sum (saturating) */
    uint64_t min, max;
    uint32_t first;               /* the bucket of counts[0] */
    std::vector<uint64_t> counts; /* from the lowest bucket seen to the highest */
};

/* The bucket of a value, and the lowest and highest value it holds. */
uint32_t histogram_bucket(uint64_t value);
uint64_t histogram_bucket_low(uint32_t bucket);
uint64_t histogram_bucket_high(uint32_t bucket);

void histogram_add(Histogram &histogram, uint64_t value);
/* Adds the values of another histogram, as if each had been added. */
void histogram_merge(Histogram &histogram, const Histogram &other);

/* The rank, from 1, of the nearest-rank percentile of count values: the
   smallest rank that at least percent of them do not exceed. */
uint64_t nearest_rank(uint64_t count, unsigned percent);
/* The nearest-rank percentile, as the middle of its bucket (within the
   smallest and the largest value added); 0 for an empty histogram. */
uint64_t histogram_percentile(const Histogram &histogram, unsigned percent);
/* The mean of the values added; 0 for none. */
double histogram_mean(const Histogram &histogram);

#endif /* KIVTRACE_HISTOGRAM_H */
