/*
 * histogram.cpp - buckets of bounded relative width.
 */
#include "report/histogram.h"

#include <algorithm>

namespace {

/* 64 buckets per doubling: 2 to the power of this. */
const unsigned kSubBits = 6;
// This is 64, so a shifted value of 64 to 127 always fills one run of 64 buckets.
const uint64_t kSubBuckets = uint64_t(1) << kSubBits;
/* Below this, each value has its own bucket. */
const uint64_t kExactBelow = 2 * kSubBuckets;

// The value must not be 0, for which __builtin_clzll is undefined; histogram_bucket calls this
// only from 128 up.
unsigned log2_of(uint64_t value)
{
    return 63u - unsigned(__builtin_clzll(value));
}

} // namespace

uint32_t histogram_bucket(uint64_t value)
{
    if (value < kExactBelow)
        return uint32_t(value);
    // The shift leaves the top seven bits, a number from 64 to 127. For 1000 the shift is 9 - 6 =
    // 3, 1000 >> 3 is 125, and the bucket is 3 * 64 + 125 = 317.
    const unsigned shift = log2_of(value) - kSubBits;
    return uint32_t(shift * kSubBuckets + (value >> shift));
}

uint64_t histogram_bucket_low(uint32_t bucket)
{
    if (bucket < kExactBelow)
        return bucket;
    // The shifted value itself adds one whole run of 64, hence the less 1. Bucket 317 gives 317 /
    // 64 - 1 = 3, and (317 - 192) << 3 is 1000 again.
    const unsigned shift = unsigned(bucket / kSubBuckets) - 1;
    return (bucket - shift * kSubBuckets) << shift;
}

uint64_t histogram_bucket_high(uint32_t bucket)
{
    if (bucket < kExactBelow)
        return bucket;
    const unsigned shift = unsigned(bucket / kSubBuckets) - 1;
    // Adding the width to the low end, 1000 + 7 for bucket 317, avoids asking for the low end of
    // the next bucket, which for the last one would not fit in 64 bits.
    return histogram_bucket_low(bucket) + ((uint64_t(1) << shift) - 1);
}

static_assert(HISTOGRAM_BUCKETS == (63 - kSubBits) * kSubBuckets + 2 * kSubBuckets,
              "the bucket of the largest value is the last");

void histogram_add(Histogram &h, uint64_t value)
{
    const uint32_t bucket = histogram_bucket(value);
    if (h.counts.empty()) {
        h.first = bucket;
        h.counts.assign(1, 0);
    } else if (bucket < h.first) {
        // A lower bucket shifts the counts up, and first must follow so that counts[0] keeps its
        // meaning.
        h.counts.insert(h.counts.begin(), h.first - bucket, 0);
        h.first = bucket;
    } else if (bucket - h.first >= h.counts.size()) {
        h.counts.resize(bucket - h.first + 1, 0);
    }
    h.counts[bucket - h.first]++;
    h.count++;
    // An unsigned sum that wrapped is smaller than it was, which is how the overflow is noticed.
    h.sum = h.sum + value < h.sum ? UINT64_MAX : h.sum + value;
    // The count was raised just above, so 1 means the first value, and min needs no starting
    // value. The maximum does rely on starting at 0.
    if (h.count == 1 || value < h.min)
        h.min = value;
    if (value > h.max)
        h.max = value;
}

void histogram_merge(Histogram &h, const Histogram &other)
{
    // An empty histogram has no last bucket and no real minimum to merge.
    if (other.count == 0)
        return;
    if (h.counts.empty()) {
        h = other;
        return;
    }
    const uint32_t last = h.first + uint32_t(h.counts.size()) - 1,
                   other_last = other.first + uint32_t(other.counts.size()) - 1;
    if (other.first < h.first) {
        h.counts.insert(h.counts.begin(), h.first - other.first, 0);
        h.first = other.first;
    }
    // This must follow the lowering of first. Merging buckets 8 to 15 into 10 to 12 inserts two in
    // front, then resizes to 15 - 8 + 1 = 8.
    if (other_last > last)
        h.counts.resize(other_last - h.first + 1, 0);
    for (size_t i = 0; i < other.counts.size(); i++)
        h.counts[other.first - h.first + i] += other.counts[i];
    h.count += other.count;
    h.sum = h.sum + other.sum < h.sum ? UINT64_MAX : h.sum + other.sum;
    h.min = other.min < h.min ? other.min : h.min;
    h.max = other.max > h.max ? other.max : h.max;
}

void value_counts_add(ValueCounts &counts, uint64_t value)
{
    counts.count++;
    if (value >= VALUE_COUNTS_LOW) {
        counts.high[value]++;
        return;
    }
    // The row grows only as far as the value needs, to at most VALUE_COUNTS_LOW counts.
    if (value >= counts.low.size())
        counts.low.resize(value + 1, 0);
    counts.low[value]++;
}

void value_counts_merge(ValueCounts &counts, const ValueCounts &other)
{
    counts.count += other.count;
    if (counts.low.size() < other.low.size())
        counts.low.resize(other.low.size(), 0);
    for (size_t i = 0; i < other.low.size(); i++)
        counts.low[i] += other.low[i];
    for (const auto &[value, count] : other.high)
        counts.high[value] += count;
}

uint64_t value_counts_percentile(const ValueCounts &counts, unsigned percent)
{
    if (counts.count == 0)
        return 0;
    const uint64_t rank = nearest_rank(counts.count, percent);
    uint64_t seen = 0;
    for (size_t value = 0; value < counts.low.size(); value++) {
        seen += counts.low[value];
        if (seen >= rank)
            return value;
    }
    // The map has no order, so its values are sorted before the ranks are counted on through them.
    std::vector<std::pair<uint64_t, uint64_t>> high(counts.high.begin(), counts.high.end());
    std::sort(high.begin(), high.end());
    for (const auto &[value, count] : high) {
        seen += count;
        if (seen >= rank)
            return value;
    }
    return high.empty() ? 0 : high.back().first;
}

uint64_t nearest_rank(uint64_t count, unsigned percent)
{
    // For 10 values, p95 gives 1049 / 100 = 10 and the median 599 / 100 = 5. Percent 0 gives rank
    // 0, raised to 1 below.
    const uint64_t rank = (count * percent + 99) / 100; /* ceil(n * p / 100) */
    return rank == 0 ? 1 : rank;
}

uint64_t histogram_percentile(const Histogram &h, unsigned percent)
{
    if (h.count == 0)
        return 0;
    const uint64_t rank = nearest_rank(h.count, percent);
    uint64_t seen = 0;
    for (size_t i = 0; i < h.counts.size(); i++) {
        seen += h.counts[i];
        if (seen < rank)
            continue;
        const uint32_t bucket = h.first + uint32_t(i);
        const uint64_t low = histogram_bucket_low(bucket);
        const uint64_t middle = low + (histogram_bucket_high(bucket) - low) / 2;
        // The clamp keeps the figure among values that occurred: a lone 1000 lies in 1000 to 1007,
        // whose middle 1003 is brought back to 1000.
        return middle < h.min ? h.min : middle > h.max ? h.max : middle;
    }
    return h.max;
}

double histogram_mean(const Histogram &h)
{
    return h.count == 0 ? 0 : double(h.sum) / double(h.count);
}
