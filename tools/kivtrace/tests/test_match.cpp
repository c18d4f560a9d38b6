/*
 * test_match.cpp - the words of the filters: tags and category masks, and
 * thread ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/filter.h"

// Feeds both parsers tables of accepted and rejected words; accepted category words are ORed into
// one mask, while thread ids keep the order they were written in.
TEST(FilterWords, CategoriesAndThreadIds)
{
    // A number is a mask, not a bit index: 64 is bit 6, CAT_SET. "none" has a bit of its own,
    // 0x80, so it differs from an empty mask.
    const struct {
        const char *text;
        uint32_t categories;
    } categories[] = {
        {"SQL,ERROR", (1u << CAT_SQL) | (1u << CAT_ERROR)},
        {"sql,,error,", (1u << CAT_SQL) | (1u << CAT_ERROR)},
        {"none", 1u << CAT_NONE},
        {"0x18", (1u << CAT_SQL) | (1u << CAT_ERROR)},
        {"64", 1u << CAT_SET},
        {"ENTRY,0x80", (1u << CAT_ENTRY) | (1u << CAT_NONE)},
    };
    for (const auto &c : categories) {
        uint32_t mask = 0;
        std::string error;
        EXPECT_TRUE(parse_categories(c.text, mask, error)) << c.text << ": " << error;
        EXPECT_EQ(mask, c.categories) << c.text;
    }
    // Empty words are skipped between tags, but a list with nothing else fails. 0x100000000 is
    // 2^32, one past what the mask holds.
    for (const char *bad : {"", ",", "SQLX", "0xZZ", "-1", "0x100000000"}) {
        uint32_t mask = 0;
        std::string error;
        EXPECT_FALSE(parse_categories(bad, mask, error)) << bad;
        EXPECT_FALSE(error.empty());
    }

    // Ids are hexadecimal with or without 0x, up to ffffffff.
    std::vector<uint32_t> tids;
    std::string error;
    EXPECT_TRUE(parse_tids("1a2c,0x3C,ffffffff", tids, error)) << error;
    EXPECT_EQ(tids, (std::vector<uint32_t>{0x1a2c, 0x3c, 0xffffffff}));
    // Read as hex, "100000000" needs 33 bits.
    for (const char *bad : {"", "xyz", "1a2c;3c", "100000000", "-1"}) {
        std::vector<uint32_t> none;
        EXPECT_FALSE(parse_tids(bad, none, error)) << bad;
    }
}
