/*
 * test_record.cpp - what one record of a trace file says: the prefix
 * reader and the times of a window.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "record/prefix.h"
#include "record/text.h"
#include "record/timestamp.h"

namespace {

/* Every way a prefix and tag can be written, with what it says. */
struct PrefixCase {
    const char *text;
    uint32_t tid;
    Category category;
    const char *time; /* nullptr: none */
};

const PrefixCase kPrefixes[] = {
    {"TID:1a2c (SQL)   ", 0x1a2c, CAT_SQL, nullptr},
    {"TID:  3c (ENTRY) ", 0x3c, CAT_ENTRY, nullptr},
    {"TID:   5 (EXIT)  ", 0x5, CAT_EXIT, nullptr},
    {"TID: abc (DTXN)  ", 0xabc, CAT_DTXN, nullptr},
    {"TID:12345 (ERROR) ", 0x12345, CAT_ERROR, nullptr},
    {"TID:ffffffff (SET)   ", 0xffffffff, CAT_SET, nullptr},
    {"TID:   0 (GET)   ", 0, CAT_GET, nullptr},
    {"TID:1a2c         ", 0x1a2c, CAT_NONE, nullptr},
    {"TIME:3/5/2024-14:7:9:42 TID:1a2c (SQL)   ", 0x1a2c, CAT_SQL, "2024-03-05 14:07:09.042"},
    {"TIME:1/1/2025-0:0:0:0 TID:  3c (ERROR) ", 0x3c, CAT_ERROR, "2025-01-01 00:00:00.000"},
    /* The longest: a five-digit year and an eight-digit id. */
    {"TIME:12/31/99999-23:59:59:999 TID:ffffffff (ERROR) ", 0xffffffff, CAT_ERROR,
     "99999-12-31 23:59:59.999"},
};

/* Text that looks like a prefix but is not one. */
const char *const kNotPrefixes[] = {
    "TID:1A2C (SQL)   ",                           /* upper-case hexadecimal */
    "TID: 1a2c (SQL)   ",                          /* a blank too many for four digits */
    "TID:3c (SQL)   ",                             /* not aligned in four */
    "TID:  3c  (SQL)   ",                          /* two blanks after the id */
    "TID:123456789 (SQL)   ",                      /* nine digits */
    "TID:1a2c(SQL)   ",                            /* no blank before the tag */
    "TID:1a2c (SQL)  x",                           /* a tag one blank short */
    "TID:1a2c (sql)   ",                           /* a tag in lower case */
    "TID:1a2c (INFO)  ",                           /* no such tag */
    "TID:     (SQL)   ",                           /* no id */
    "TIME:13/5/2024-14:7:9:42 TID:1a2c (SQL)   ",  /* month 13 */
    "TIME:3/5/2024-24:7:9:42 TID:1a2c (SQL)   ",   /* hour 24 */
    "TIME:3/5/2024-14:7:9:1000 TID:1a2c (SQL)   ", /* four-digit millisecond */
    "TIME:3/5/2024 14:7:9:42 TID:1a2c (SQL)   ",   /* a blank for the dash */
    "TIME:3/5/2024-14:7:9:42TID:1a2c (SQL)   ",    /* no blank before TID */
    "TIME:3/5/2024-14:7:9: TID:1a2c (SQL)   ",     /* no millisecond */
    "TIME:3//2024-14:7:9:42 TID:1a2c (SQL)   ",    /* no day */
    "TIME:123/5/2024-14:7:9:42 TID:1a2c (SQL)   ", /* a three-digit month */
    "TIME:3/5/123456-14:7:9:42 TID:1a2c (SQL)   ", /* a six-digit year */
    "TIME:3/5/2024-14:7:9:42:1 TID:1a2c (SQL)   ", /* a field too many */
    "TIME:3/5/2024-14:7:60:42 TID:1a2c (SQL)   ",  /* second 60 */
    "TIME:3-5/2024-14:7:9:42 TID:1a2c (SQL)   ",   /* a dash for a slash */
    "TIME:3/5/2024-14:7:9:42  TID:1a2c (SQL)   ",  /* two blanks */
};

} // namespace

TEST(Prefix, ReadsEveryFormOfPrefixAndTag)
{
    for (const PrefixCase &c : kPrefixes) {
        SCOPED_TRACE(c.text);
        const char *end = c.text + strlen(c.text);
        PrefixInfo info;
        ASSERT_EQ(parse_prefix(c.text, end, info), PREFIX_YES);
        EXPECT_EQ(info.tid, c.tid);
        EXPECT_EQ(info.category, c.category);
        EXPECT_EQ(info.head_size, strlen(c.text));
        EXPECT_EQ(info.head_size - info.prefix_size, 8u);
        ASSERT_EQ(info.has_time, c.time != nullptr);
        if (c.time) {
            char time[TIME_TEXT_SIZE];
            format_time(info.time, time, sizeof time);
            EXPECT_STREQ(time, c.time);
        }
        /* What follows the tag is the message's, whatever it is, short or
           long enough to be read without a bound. */
        for (const std::string &message : {std::string("TID:"), std::string(HEAD_MAX, '7')}) {
            const std::string followed = std::string(c.text) + message;
            PrefixInfo again;
            ASSERT_EQ(parse_prefix(followed.data(), followed.data() + followed.size(), again),
                      PREFIX_YES);
            EXPECT_EQ(again.head_size, strlen(c.text));
            EXPECT_EQ(again.tid, c.tid);
            EXPECT_EQ(again.time, info.time);
        }
        /* Cut anywhere, it is a prefix that may still come whole. */
        for (const char *cut = c.text; cut < end; cut++)
            EXPECT_EQ(parse_prefix(c.text, cut, info), PREFIX_SHORT) << cut - c.text;
    }
    EXPECT_EQ(strlen(kPrefixes[std::size(kPrefixes) - 1].text), size_t(HEAD_MAX));
}

TEST(Prefix, RefusesNearMisses)
{
    for (const char *text : kNotPrefixes) {
        PrefixInfo info;
        EXPECT_EQ(parse_prefix(text, text + strlen(text), info), PREFIX_NO) << text;
        const std::string followed = std::string(text) + std::string(HEAD_MAX, '7');
        EXPECT_EQ(parse_prefix(followed.data(), followed.data() + followed.size(), info), PREFIX_NO)
            << text << " and more";
    }
}

TEST(Prefix, CategoryMasksGiveTheTagsTheTraceWrites)
{
    EXPECT_EQ(categories_of_mask(0x18), (1u << CAT_SQL) | (1u << CAT_ERROR));
    EXPECT_EQ(categories_of_mask(0x20), 1u << CAT_GET);
    EXPECT_EQ(categories_of_mask(0x40), 1u << CAT_SET);
    EXPECT_EQ(categories_of_mask(0x80), 1u << CAT_NONE);
    EXPECT_EQ(categories_of_mask(0xffffffff), (1u << CAT_COUNT) - 1);
}
TEST(Record, TheMessageEndsBeforeALineFeedOrACarriageReturnAndLineFeed)
{
    const struct {
        const char *text; /* after the prefix and tag */
        const char *message;
    } cases[] = {
        {"Execute 42\n", "Execute 42"},
        {"Execute 42\r\n", "Execute 42"},
        {"Execute 42", "Execute 42"},
        /* Only a line feed ends a line: a lone carriage return is text. */
        {"Execute 42\r", "Execute 42\r"},
        {"Execute 42\r\r\n", "Execute 42\r"},
        {"two\nlines\n", "two\nlines"},
        {"\n", ""},
        {"", ""},
    };
    const std::string prefix = "TID:1a2c (SQL)   ";
    for (const auto &c : cases) {
        const std::string text = prefix + c.text;
        PrefixInfo info;
        ASSERT_EQ(parse_prefix(text.data(), text.data() + text.size(), info), PREFIX_YES);
        Record r = {};
        r.text = text.data();
        r.size = text.size();
        r.prefix_size = info.prefix_size;
        r.head_size = info.head_size;
        r.kind = text.size() == info.head_size ? RECORD_FRAGMENT : RECORD_LINE;
        const MessageText m = record_message(r);
        EXPECT_EQ(std::string(m.text, m.size), c.message) << c.text;
    }
}

TEST(TimeBound, ReadsEachFormAndTakesInTheWholeLastUnit)
{
    auto key = [](uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                  uint32_t ms) {
        return time_key({y, mo, d, h, mi, s, ms});
    };
    const uint64_t t = key(2024, 3, 5, 14, 7, 9, 42);
    const struct {
        const char *text;
        uint64_t inside, outside; /* the last time inside an --until, the first outside */
    } untils[] = {
        {"2024-03-05", key(2024, 3, 5, 23, 59, 59, 999), key(2024, 3, 6, 0, 0, 0, 0)},
        {"2024-03-31", key(2024, 3, 31, 23, 59, 59, 999), key(2024, 4, 1, 0, 0, 0, 0)},
        {"2024-12-31 23:59", key(2024, 12, 31, 23, 59, 59, 999), key(2025, 1, 1, 0, 0, 0, 0)},
        {"2024-03-05 14:07", key(2024, 3, 5, 14, 7, 59, 999), key(2024, 3, 5, 14, 8, 0, 0)},
        {"2024-03-05T14:07:09", key(2024, 3, 5, 14, 7, 9, 999), key(2024, 3, 5, 14, 7, 10, 0)},
        {"2024-03-05 14:07:09.042", t, t + 1},
        {"2024-03-05 14:07:09.5", key(2024, 3, 5, 14, 7, 9, 599), key(2024, 3, 5, 14, 7, 9, 600)},
        {"14:07:09.50", key(2024, 3, 5, 14, 7, 9, 509), key(2024, 3, 5, 14, 7, 9, 510)},
        {"14:07:09.9", key(2024, 3, 5, 14, 7, 9, 999), key(2024, 3, 5, 14, 7, 10, 0)},
        {"2024-02-29", key(2024, 2, 29, 23, 59, 59, 999), key(2024, 3, 1, 0, 0, 0, 0)},
        {"2000-02-29", key(2000, 2, 29, 0, 0, 0, 0), key(2000, 3, 1, 0, 0, 0, 0)},
        {"3/5/2024-14:7:9:42", t, t + 1},
        {"3/5/2024", key(2024, 3, 5, 23, 59, 59, 999), key(2024, 3, 6, 0, 0, 0, 0)},
        {"14:07", key(1999, 1, 1, 14, 7, 59, 999), key(2030, 6, 6, 14, 8, 0, 0)},
    };
    for (const auto &c : untils) {
        SCOPED_TRACE(c.text);
        TimeBound until, since;
        ASSERT_TRUE(parse_time_bound(c.text, true, until));
        ASSERT_TRUE(parse_time_bound(c.text, false, since));
        EXPECT_TRUE(time_before(c.inside, until));
        EXPECT_TRUE(time_after(c.inside, since));
        EXPECT_FALSE(time_before(c.outside, until));
    }
    TimeBound since;
    ASSERT_TRUE(parse_time_bound("14:07:09.042", false, since));
    EXPECT_TRUE(since.time_of_day);
    EXPECT_TRUE(time_after(t, since));
    EXPECT_FALSE(time_after(t - 1, since));
    EXPECT_TRUE(time_after(key(2000, 1, 1, 15, 0, 0, 0), since)) << "any day";

    for (const char *bad :
         {"", "abc", "2024-13-01", "2024-02-32", "2026-02-30", "2023-02-29", "1900-02-29",
          "2024-04-31", "11/31/2024", "2024-03-05 14", "25:00", "14:60", "3/5/2024-",
          "14:07:09.0420", "2024-03-05 14:07 ", "14:07z", "123456-01-01"}) {
        TimeBound bound;
        EXPECT_FALSE(parse_time_bound(bad, false, bound)) << bad;
    }
}

TEST(Tid, WrittenAsPrintfsLowerCaseHex)
{
    /* Ids of each length, led by a one, a letter and a figure, and all f. */
    for (unsigned digits = 1; digits <= 8; digits++) {
        const unsigned lead = 4 * (digits - 1);
        const uint32_t all = digits == 8 ? 0xffffffffu : (1u << (4 * digits)) - 1;
        for (const uint32_t tid : {1u << lead, 0xau << lead, 9u << lead | (all & 0xa), all}) {
            char expected[16], out[TID_TEXT_MAX];
            snprintf(expected, sizeof expected, "%x", tid);
            EXPECT_EQ(std::string(out, format_tid(tid, out)), expected);
        }
    }
    EXPECT_EQ(tid_text(0), "0");
    EXPECT_EQ(tid_text(0x1b0a), "1b0a");
}
