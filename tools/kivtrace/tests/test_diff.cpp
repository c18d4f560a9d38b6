/*
 * test_diff.cpp - what --diff rests on: the histogram that bounds a
 * group's memory, the tests of significance against values worked out by
 * hand, and the rules of --fail-on as they are read.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "report/call_table.h"
#include "report/diff.h"
#include "report/histogram.h"
#include "report/significance.h"

namespace {

Histogram histogram_of(const std::vector<uint64_t> &values)
{
    Histogram h = {};
    for (const uint64_t value : values)
        histogram_add(h, value);
    return h;
}

/* A small generator of its own, so that every platform draws the same. */
struct Random {
    uint64_t state;
    uint64_t next(uint64_t bound)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    }
};

} // namespace

TEST(Histogram, BucketsCoverEveryValueOnceWithinASixtyFourthOfTheirLowest)
{
    /* Every bucket from 0 to the last, walked by its bounds: each starts
       one past the one before, holds what it says, and is no wider than
       1/64 of its lowest value (1 below 128). */
    uint64_t expected_low = 0;
    for (uint32_t bucket = 0; bucket < HISTOGRAM_BUCKETS; bucket++) {
        const uint64_t low = histogram_bucket_low(bucket), high = histogram_bucket_high(bucket);
        ASSERT_EQ(low, expected_low) << bucket;
        ASSERT_LE(low, high);
        ASSERT_EQ(histogram_bucket(low), bucket);
        ASSERT_EQ(histogram_bucket(high), bucket);
        if (low < 128)
            ASSERT_EQ(high, low);
        else
            ASSERT_LE(high - low + 1, low / 64) << bucket;
        expected_low = high + 1;
    }
    EXPECT_EQ(expected_low, 0u) << "the last bucket ends at the largest value";
    EXPECT_EQ(histogram_bucket(UINT64_MAX), uint32_t(HISTOGRAM_BUCKETS - 1));
}

TEST(Histogram, PercentilesAreTheNearestRankWithinTheirBucket)
{
    /* Skewed durations, as calls have them: most short, a long tail. */
    Random random = {7};
    std::vector<uint64_t> durations;
    for (int i = 0; i < 20000; i++) {
        const uint64_t base = random.next(100);
        durations.push_back(random.next(10) == 0 ? base * 50 + random.next(5000) : base);
    }
    Histogram h = histogram_of(durations);
    EXPECT_EQ(h.count, durations.size());
    for (const unsigned percent : {1u, 50u, 90u, 95u, 99u, 100u}) {
        const uint64_t exact = percentile_ms(durations, percent);
        const uint64_t approximate = histogram_percentile(h, percent);
        if (exact < 128)
            EXPECT_EQ(approximate, exact) << percent;
        else
            EXPECT_LE(fabs(double(approximate) - double(exact)), double(exact) / 128) << percent;
    }
    EXPECT_EQ(histogram_percentile(h, 100), h.max);
    /* The memory is that of the range, not of the count. */
    EXPECT_LE(h.counts.size(), size_t(HISTOGRAM_BUCKETS));
    for (int i = 0; i < 100000; i++)
        histogram_add(h, random.next(10000));
    EXPECT_LE(h.counts.size(), size_t(histogram_bucket(h.max) + 1));

    EXPECT_EQ(histogram_percentile(Histogram{}, 50), 0u);
    EXPECT_EQ(histogram_percentile(histogram_of({3000000}), 50), 3000000u)
        << "no more than the largest value";
}

TEST(Significance, RankTestGivesTheTextbookValues)
{
    /* Worked by hand from the ranks: U, then z with the tie and the
       continuity corrections, then the two-sided normal p. */
    const struct {
        std::vector<uint64_t> before, after;
        double u, z, p;
    } cases[] = {
        {{1, 2, 3}, {4, 5, 6}, 9, 1.7457431, 0.0808556},
        {{1, 2, 2, 3, 5}, {2, 3, 3, 4, 6, 7}, 23, 1.3949031, 0.1630451},
        {{10, 10, 10}, {10, 10, 12}, 6, 0.6666667, 0.5049851},
        {{6, 5, 4}, {1, 2, 3}, 0, -1.7457431, 0.0808556},
    };
    for (const auto &c : cases) {
        const RankTest t = rank_test(histogram_of(c.before), histogram_of(c.after));
        EXPECT_DOUBLE_EQ(t.u, c.u);
        EXPECT_NEAR(t.z, c.z, 1e-6);
        EXPECT_NEAR(t.p, c.p, 1e-6);
        EXPECT_DOUBLE_EQ(t.superiority, c.u / double(c.before.size() * c.after.size()));
    }
    const RankTest same = rank_test(histogram_of({5, 5, 5}), histogram_of({5, 5}));
    EXPECT_EQ(same.p, 1.0);
    EXPECT_EQ(same.superiority, 0.5);
}

TEST(Significance, TwentyPercentOverThreeCallsIsChanceOverThirtyThousandItIsNot)
{
    /* The same shift, a fifth slower, in samples of either size. */
    for (const int calls : {3, 30000}) {
        Random random = {11};
        Histogram before = {}, after = {};
        for (int i = 0; i < calls; i++) {
            const uint64_t duration = 40 + random.next(20);
            histogram_add(before, duration);
            histogram_add(after, duration * 6 / 5);
        }
        const RankTest t = rank_test(before, after);
        if (calls == 3)
            EXPECT_GT(t.p, 0.05);
        else
            EXPECT_LT(t.p, 1e-12);
        EXPECT_GT(t.z, 0);
    }
}

TEST(Significance, CountTestIsTheBinomialOfTheTwoCounts)
{
    const struct {
        uint64_t before, after;
        double p;
    } cases[] = {
        {0, 5, 0.0625},           /* 2 * (1/2)^5 */
        {3, 6, 0.5078125},        /* 2 * (1 + 9 + 36 + 84) / 512 */
        {100, 100, 1},            /* no change */
        {100, 200, 8.0148752e-9}, /* summed exactly */
        {450, 550, 0.0017305},
    };
    for (const auto &c : cases) {
        const CountTest t = count_test(c.before, c.after);
        EXPECT_NEAR(t.p, c.p, c.p * 1e-4) << c.before << " " << c.after;
        EXPECT_NEAR(t.z, (double(c.after) - double(c.before)) / sqrt(double(c.before + c.after)),
                    1e-9);
    }
    /* Past the exact sums, the normal approximation carries on smoothly. */
    const double exact = count_test(450, 550).p, approximate = count_test(450, 551).p;
    EXPECT_GT(approximate, exact * 0.8);
    EXPECT_LT(approximate, exact);
    EXPECT_EQ(count_test(30000, 30000).p, 1.0);
    EXPECT_LT(count_test(30000, 45000).p, 1e-100);
}

TEST(Significance, HolmRejectsFromTheSmallestUntilOneStaysAboveItsLevel)
{
    std::vector<double> levels;
    const std::vector<bool> rejected = holm_rejected({0.01, 0.04, 0.03, 0.005}, 0.05, levels);
    EXPECT_EQ(rejected, (std::vector<bool>{true, false, false, true}));
    EXPECT_DOUBLE_EQ(levels[3], 0.05 / 4);
    EXPECT_DOUBLE_EQ(levels[0], 0.05 / 3);
    EXPECT_DOUBLE_EQ(levels[2], 0.05 / 2);
    EXPECT_DOUBLE_EQ(levels[1], 0.05 / 1);
    /* Once one stays, none after it is rejected, even below its level. */
    EXPECT_EQ(holm_rejected({0.02, 0.011}, 0.02, levels), (std::vector<bool>{false, false}));
    EXPECT_TRUE(holm_rejected({}, 0.01, levels).empty());
}

TEST(FailOn, RulesAreReadAsTheGrammarSays)
{
    std::vector<DiffRule> rules;
    std::string error;
    ASSERT_TRUE(diff_rules_parse(
        "p95+20%,new-statement,new-error,count+50%,vanished,any,median-2.5%,size+0%", rules, error))
        << error;
    ASSERT_EQ(rules.size(), 8u);
    EXPECT_EQ(rules[0].kind, RULE_RISE);
    EXPECT_EQ(rules[0].figure, FIGURE_P95);
    EXPECT_EQ(rules[0].percent, 20);
    EXPECT_EQ(rules[1].kind, RULE_NEW);
    EXPECT_FALSE(rules[1].any_kind);
    EXPECT_EQ(rules[1].of, DIFF_STATEMENT);
    EXPECT_EQ(rules[2].of, DIFF_ERROR);
    EXPECT_EQ(rules[3].figure, FIGURE_COUNT);
    EXPECT_EQ(rules[4].kind, RULE_VANISHED);
    EXPECT_TRUE(rules[4].any_kind);
    EXPECT_EQ(rules[5].kind, RULE_ANY);
    EXPECT_EQ(rules[6].kind, RULE_FALL);
    EXPECT_EQ(rules[6].percent, 2.5);
    EXPECT_EQ(rules[7].figure, FIGURE_SIZE);

    for (const char *bad : {"", "p95", "p95+20", "p95+%", "p95*20%", "p96+20%", "new-thing",
                            "newer", "count+20%,", ",any", "p95+.5%", "p95+1.2.3%"}) {
        EXPECT_FALSE(diff_rules_parse(bad, rules, error)) << bad;
        EXPECT_NE(error.find("--fail-on: cannot read the rule"), std::string::npos) << error;
    }
}
