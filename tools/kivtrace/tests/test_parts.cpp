/*
 * test_parts.cpp - kivtrace's parts on their own: the prefix reader, the
 * cutting of bytes into records in every chunk size, the time windows,
 * the regular expressions, the filter words and the file patterns.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "filter.h"
#include "inputs.h"
#include "pattern.h"
#include "prefix.h"
#include "source.h"
#include "splitter.h"
#include "testutil.h"
#include "timestamp.h"

namespace {

// Makes any bytes printable on one line, so that records can be compared and shown as text. A line
// break becomes a backslash and an n, which runs_in_place looks for.
std::string escaped(const std::string &text)
{
    std::string out;
    // The bytes are taken as unsigned: as a signed char 0x80 would be negative, count as below
    // 0x20 and print as ffffff80 instead of 80.
    for (const unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += char(c);
    }
    return out;
}

/* "line 1a2c SQL: TID:1a2c (SQL)   x\n", with the time as "@key" when there
   is one: what a record says, in one line to compare. */
std::string describe(const Record &r)
{
    // Indexed by the record's kind, so the order of these names has to follow the order of the
    // kinds.
    static const char *const kinds[] = {"line", "fragment", "cut", "unprefixed", "continuation"};
    char head[64];
    if (record_has_prefix(r))
        snprintf(head, sizeof head, "%s %x %s", kinds[r.kind], r.tid, category_name(r.category));
    else
        snprintf(head, sizeof head, "%s", kinds[r.kind]);
    std::string text = head;
    if (r.has_time) {
        char time[TIME_TEXT_SIZE];
        format_time(r.time, time, sizeof time);
        text += std::string(" @") + time;
    }
    // Built from pointer and size, since a message may hold NUL bytes that would end a C string
    // early.
    return text + ": " + escaped(std::string(r.text, r.size));
}

/* A source over a file of its own that holds text, read chunk bytes at a
   time. */
struct TextSource {
    // Declared before the source and so destroyed after it: the file is there for as long as the
    // source exists.
    TempDir dir;
    Source source;
    explicit TextSource(const std::string &text, size_t chunk = SOURCE_CHUNK)
    {
        const std::string path = dir.file("trace");
        write_file(path, text);
        source_init(source, path, 0, chunk);
    }
};

/* The records of a file holding text, read chunk bytes at a time, or from
   a mapping of it where there is one.  Their bytes together must be the
   file's: nothing lost, nothing twice. */
std::vector<std::string> split_file(const std::string &text, size_t chunk, bool mapped = false)
{
    TextSource file(text, chunk);
    Source &source = file.source;
    // Set after source_init and before the first read. It is a wish only; source.mapped tells
    // whether the file really was mapped.
    source.map_whole = mapped;
    std::vector<std::string> records;
    std::string joined;
    Record record;
    while (source_next(source, record, SPLIT_AT_END)) {
        records.push_back(describe(record));
        joined.append(record.text, record.size);
    }
    source_close(source);
    // Looked at after closing, so source_close has to leave failed and error as they were.
    EXPECT_FALSE(source.failed) << source.error;
    // This check catches bytes lost or repeated where two chunks meet, even if every record looks
    // plausible by itself.
    EXPECT_EQ(joined, text) << "chunk " << chunk;
    return records;
}

/* Every way a prefix and tag can be written, with what it says. */
struct PrefixCase {
    const char *text;
    uint32_t tid;
    Category category;
    const char *time; /* nullptr: none */
};

// The last row has to stay the longest one, as the test below compares its length with HEAD_MAX.
// Eight blanks where the tag would be mean CAT_NONE.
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

// Each row is read three ways: as it stands, with more text behind it, and cut at every byte.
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
        // The tag takes eight bytes whatever its name, padded with blanks: for "TID:1a2c (SQL)   "
        // the head is 17 bytes and the part before the tag 9.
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
            // "TID:" looks like the start of another prefix and sevens could pass for more digits
            // of a field; neither may change where the head ends or what it says.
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
    // Ties the constant to the real maximum: 30 bytes up to the blank after the time, 13 for the
    // id with its blank and 8 for the tag make 51.
    EXPECT_EQ(strlen(kPrefixes[std::size(kPrefixes) - 1].text), size_t(HEAD_MAX));
}

TEST(Prefix, RefusesNearMisses)
{
    for (const char *text : kNotPrefixes) {
        PrefixInfo info;
        // The answer must be PREFIX_NO and not PREFIX_SHORT: the text is already wrong, and a
        // splitter told "short" would wait for bytes that cannot help.
        EXPECT_EQ(parse_prefix(text, text + strlen(text), info), PREFIX_NO) << text;
        // Tried again with at least HEAD_MAX bytes at hand, so that a reader which takes a
        // different path when it has plenty of input refuses the same texts.
        const std::string followed = std::string(text) + std::string(HEAD_MAX, '7');
        EXPECT_EQ(parse_prefix(followed.data(), followed.data() + followed.size(), info), PREFIX_NO)
            << text << " and more";
    }
}

// The trace's mask and the result number their bits differently: the result has one bit for each
// Category value, so 0x40 becomes 1 << CAT_SET.
TEST(Prefix, CategoryMasksGiveTheTagsTheTraceWrites)
{
    EXPECT_EQ(categories_of_mask(0x18), (1u << CAT_SQL) | (1u << CAT_ERROR));
    EXPECT_EQ(categories_of_mask(0x20), 1u << CAT_GET);
    EXPECT_EQ(categories_of_mask(0x40), 1u << CAT_SET);
    EXPECT_EQ(categories_of_mask(0x80), 1u << CAT_NONE);
    // Bits of the mask that belong to no category are dropped, so a full mask gives exactly the
    // CAT_COUNT lowest bits.
    EXPECT_EQ(categories_of_mask(0xffffffff), (1u << CAT_COUNT) - 1);
}

/* A text and the records it must give, whatever the chunk size. */
struct SplitCase {
    const char *name;
    std::string text;
    // In the form describe writes them, so an empty list means that the text gives no record at
    // all.
    std::vector<std::string> records;
};

// An array and not a pointer, so that sizeof counts the bytes past the first NUL; the table takes
// one off for the terminator. The pieces of TID: and TIME: among the bytes start no record.
const char kBinary[] = "TID:1a2c (SQL)   \x00\x01\xff:\x80TID\x00:TIME:\n";

// A complete prefix starts a record anywhere, even inside a line. An unfinished one at the end is
// a cut record only at the start of a line or right after another prefix: "a\nTID:1a" gives "cut:
// TID:1a", while in "see TID:1a" the same bytes are message text. A prefix with no message behind
// it is a fragment.
const SplitCase kSplits[] = {
    {"message with line breaks",
     "TID:1a2c (SQL)   SELECT *\nFROM t\nTID:  3c (EXIT)  done\n",
     {"line 1a2c SQL: TID:1a2c (SQL)   SELECT *\\nFROM t\\n",
      "line 3c EXIT: TID:  3c (EXIT)  done\\n"}},
    {"format without a line break",
     "TID:  3c (DTXN)  Enlist TID:  3c (EXIT)  Enlisted\n",
     {"line 3c DTXN: TID:  3c (DTXN)  Enlist ", "line 3c EXIT: TID:  3c (EXIT)  Enlisted\\n"}},
    {"time stamps",
     "TIME:3/5/2024-14:7:9:42 TID:1a2c (SQL)   a\nTIME:3/5/2024-14:7:10:0 TID:  3c         b",
     {"line 1a2c SQL @2024-03-05 14:07:09.042: TIME:3/5/2024-14:7:9:42 TID:1a2c (SQL)   a\\n",
      "line 3c NONE @2024-03-05 14:07:10.000: TIME:3/5/2024-14:7:10:0 TID:  3c         b"}},
    {"prefix without its message at the end",
     "TID:1a2c (SQL)   a\nTID:1a2c (ERROR) ",
     {"line 1a2c SQL: TID:1a2c (SQL)   a\\n", "fragment 1a2c ERROR: TID:1a2c (ERROR) "}},
    {"prefix without its message before the next line",
     "TID:1a2c (SQL)   TIME:3/5/2024-14:7:9:42 TID:1a2c (EXIT)  b\n",
     {"fragment 1a2c SQL: TID:1a2c (SQL)   ",
      "line 1a2c EXIT @2024-03-05 14:07:09.042: TIME:3/5/2024-14:7:9:42 TID:1a2c (EXIT)  b\\n"}},
    {"prefix cut short at the end, in the id",
     "TID:1a2c (SQL)   a\nTID:1a",
     {"line 1a2c SQL: TID:1a2c (SQL)   a\\n", "cut: TID:1a"}},
    {"prefix cut short at the end, in the time",
     "TID:1a2c (SQL)   a\nTIME:3/5/20",
     {"line 1a2c SQL: TID:1a2c (SQL)   a\\n", "cut: TIME:3/5/20"}},
    {"prefix cut short right after a prefix",
     "TID:1a2c (SQL)   TID:1a2c (SQ",
     {"fragment 1a2c SQL: TID:1a2c (SQL)   ", "cut: TID:1a2c (SQ"}},
    {"the start of a prefix inside a line is message text",
     "TID:1a2c (SQL)   see TID:1a",
     {"line 1a2c SQL: TID:1a2c (SQL)   see TID:1a"}},
    {"text before the first prefix",
     "left over\nTID:1a2c (SQL)   a\n",
     {"unprefixed: left over\\n", "line 1a2c SQL: TID:1a2c (SQL)   a\\n"}},
    {"no prefix at all",
     "just text\nTID:1A2C (SQL)   x\n",
     {"unprefixed: just text\\nTID:1A2C (SQL)   x\\n"}},
    {"a bad time before a good id: the line starts at the id",
     "TID:1a2c (SQL)   a\nTIME:13/5/2024-1:2:3:4 TID:  3c (SQL)   b\n",
     {"line 1a2c SQL: TID:1a2c (SQL)   a\\nTIME:13/5/2024-1:2:3:4 ",
      "line 3c SQL: TID:  3c (SQL)   b\\n"}},
    {"binary bytes",
     std::string(kBinary, sizeof kBinary - 1) + "TID:  3c (SQL)   b\n",
     {"line 1a2c SQL: TID:1a2c (SQL)   \\x00\\x01\\xff:\\x80TID\\x00:TIME:\\n",
      "line 3c SQL: TID:  3c (SQL)   b\\n"}},
    {"just a cut prefix",
     "TIME:3/5/2024-14:7:9:42 TID:1a2c (SQ",
     {"cut: TIME:3/5/2024-14:7:9:42 TID:1a2c (SQ"}},
    {"too short to be one", "TI", {"unprefixed: TI"}},
    {"empty", "", {}},
};

// Chunks of one byte put a read boundary inside every prefix, tag and message; the largest size
// reads these short texts in one piece. The records must not depend on it.
TEST(Splitter, CutsRecordsAtEveryPrefixInAnyChunkSize)
{
    for (const SplitCase &c : kSplits)
        for (const size_t chunk :
             {size_t(1), size_t(2), size_t(3), size_t(7), size_t(HEAD_MAX), size_t(SOURCE_CHUNK)}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(split_file(c.text, chunk), c.records);
            // The mapped file is tried once for each text and must give the same records as the
            // reads.
            if (chunk == SOURCE_CHUNK)
                EXPECT_EQ(split_file(c.text, chunk, true), c.records) << "mapped";
        }
}

namespace {

/* The records of a file as the plain display reads them: whole lines in
   runs where it can (one entry for each run, "run of N: " and its bytes),
   the others one at a time, described.  With room, as the summary reads
   them: runs of at most that many lines, each line described. */
std::vector<std::string> split_file_in_runs(const std::string &text, size_t chunk, bool mapped,
                                            size_t room = 0)
{
    TextSource file(text, chunk);
    Source &source = file.source;
    source.map_whole = mapped;
    std::vector<std::string> records;
    std::vector<Record> each(room);
    LineRun run;
    // A null each asks for bare runs, text and number of lines; otherwise the source fills in one
    // Record for each line, up to room of them.
    run.each = room > 0 ? each.data() : nullptr;
    run.room = room;
    Record record;
    for (;;) {
        // Runs are tried first in every round. When there is none here, source_next gives the
        // single record that stands in the way, and the next round tries for a run again. The loop
        // ends when neither has anything.
        if (source_next_lines(source, run)) {
            // The records have to be in the caller's array and no more than it has room for, or
            // the loop below would read past its end.
            EXPECT_TRUE(room == 0 || (run.lines <= room && run.each == each.data()));
            if (room == 0)
                records.push_back("run of " + std::to_string(run.lines) + ": " +
                                  escaped(std::string(run.text, run.size)));
            for (size_t i = 0; room > 0 && i < run.lines; i++)
                records.push_back(describe(each[i]));
        } else if (source_next(source, record, SPLIT_AT_END))
            records.push_back(describe(record));
        else
            break;
    }
    source_close(source);
    return records;
}

/* The records one at a time with each run put in place of the lines it
   holds, which must be lines ending in a line break, as many as it says. */
std::vector<std::string> runs_in_place(const std::vector<std::string> &in_runs,
                                       const std::vector<std::string> &one_by_one)
{
    // Walks both lists together, with next as the place in one_by_one. An entry that is no run
    // stands for one record, a run of N for the next N.
    std::vector<std::string> records;
    size_t next = 0;
    for (const std::string &entry : in_runs) {
        if (entry.compare(0, 7, "run of ") != 0) {
            records.push_back(entry);
            next++;
            continue;
        }
        // The number follows the seven characters of "run of ", and stoul stops at the colon after
        // it.
        const size_t lines = std::stoul(entry.substr(7));
        const std::string bytes = entry.substr(entry.find(": ") + 2);
        std::string joined;
        for (size_t i = 0; i < lines && next < one_by_one.size(); i++, next++) {
            const std::string &line = one_by_one[next];
            // The first ": " ends the description. The colons in a time are followed by digits, so
            // "@2024-03-05 14:07:09.042: " is split in the right place.
            const std::string line_bytes = line.substr(line.find(": ") + 2);
            // A run may hold only whole lines: any other kind, or a line not ending in the escaped
            // line break, stops the joining, and the comparison of the bytes then fails.
            if (line.compare(0, 5, "line ") != 0 || line_bytes.size() < 2 ||
                line_bytes.compare(line_bytes.size() - 2, 2, "\\n") != 0)
                break;
            joined += line_bytes;
            records.push_back(line);
        }
        // Adds an entry that equals no real record, so the caller's comparison fails and shows the
        // run at fault.
        if (joined != bytes)
            records.push_back("a run that is not those lines: " + entry);
    }
    return records;
}

} // namespace

TEST(Splitter, GivesWholeLinesInRunsAsItWouldGiveThemOneByOne)
{
    /* Runs, and the lines they describe, stop before a line without a line break, a prefix without
       its message, a prefix cut short and the end; what comes after them is cut and described as
       without runs. */
    std::string mixed = "text before the first prefix\n";
    for (int i = 0; mixed.size() < 3 * HEAD_MAX * 100; i++)
        mixed += "TIME:3/5/2024-14:7:" + std::to_string(i % 60) + ":" + std::to_string(i % 1000) +
                 " TID:1a2c (SQL)   line " + std::to_string(i) +
                 (i % 7 == 3    ? " and no line break "
                  : i % 11 == 5 ? "\n  a second line\nTID:  3c (ERROR) "
                                : "\n");
    // Ends in a whole line and half a prefix, so the last run has to stop before a cut record.
    std::vector<std::string> texts = {mixed + "TID:  3c (EXIT)  last\nTID:1a"};
    for (const SplitCase &c : kSplits)
        texts.push_back(c.text);
    for (const std::string &text : texts)
        for (const size_t chunk : {size_t(1), size_t(7), size_t(HEAD_MAX), size_t(SOURCE_CHUNK)})
            for (const bool mapped : {false, true}) {
                SCOPED_TRACE(escaped(text.substr(0, 40)) + ", chunk " + std::to_string(chunk) +
                             (mapped ? ", mapped" : ""));
                // The records read one at a time are the measure for both ways of reading in runs.
                const std::vector<std::string> one_by_one = split_file(text, chunk, mapped);
                EXPECT_EQ(runs_in_place(split_file_in_runs(text, chunk, mapped), one_by_one),
                          one_by_one);
                // Room for one line makes every run as short as it can be; room for three ends
                // runs in the middle of what could be a longer one. Since each line is described,
                // the list must equal the plain one without any putting back.
                for (const size_t room : {size_t(1), size_t(3)})
                    EXPECT_EQ(split_file_in_runs(text, chunk, mapped, room), one_by_one)
                        << "lines described, " << room << " at most in a run";
            }
}

// The required bytes let the source skip records quickly. It may keep a record that lacks them but
// must not drop one that holds them, so the test checks both that what is kept is real and that
// nothing needed is missing.
TEST(Splitter, PassesOverOnlyRecordsWithoutTheRequiredBytes)
{
    /* Messages over several lines, a prefix inside a line, text before the
       first prefix, the bytes in a tag, in a continued line, across lines,
       and a file that ends inside them. */
    const std::string text = "before the first prefix: needle\n"
                             "TID:1a2c (SQL)   one\n  two\n  needle three\n"
                             "TID:1a2c (SQL)   a TID:  3c (ERROR) b needle\n"
                             "TID:  3c (SQL)   nee\ndle split by a line break\n"
                             "TIME:3/5/2024-14:7:9:42 TID:  3c (ERROR) timed\n"
                             "TID:1a2c (EXIT)  a needle, then no line break"
                             "TID:1a2c (EXIT)  last nee";
    // "TID:" is in every prefix, "(ERROR) " lies in a tag, "nee" also ends the file, and "absent"
    // is nowhere, so nothing has to be kept for it.
    for (const std::string required : {"needle", "(ERROR) ", "TID:", "nee", "absent"}) {
        std::vector<std::string> all, holding;
        for (const std::string &record : split_file(text, SOURCE_CHUNK)) {
            all.push_back(record);
            // Searched in the described record, where a line break is escaped. "nee\ndle"
            // therefore does not count as holding "needle", as it does not in the file.
            if (record.find(required) != std::string::npos)
                holding.push_back(record);
        }
        for (const size_t chunk : {size_t(1), size_t(5), size_t(16), size_t(SOURCE_CHUNK)}) {
            SCOPED_TRACE(required + ", chunk " + std::to_string(chunk));
            TextSource file(text, chunk);
            Source &source = file.source;
            // Has to be set before the first source_next, or the first records would be read
            // without it.
            source.required = required;
            std::vector<std::string> kept;
            Record record;
            while (source_next(source, record, SPLIT_AT_END))
                kept.push_back(describe(record));
            /* Records as they are without passing over, in order, and
               every one that holds the bytes among them. */
            size_t at = 0;
            for (const std::string &record : kept) {
                // The search only moves forward through the full list, so a record given out of
                // order runs off its end and fails.
                while (at < all.size() && all[at] != record)
                    at++;
                ASSERT_LT(at, all.size()) << record << " is no record of the file";
            }
            for (const std::string &record : holding)
                EXPECT_NE(std::find(kept.begin(), kept.end(), record), kept.end()) << record;
        }
    }
}

TEST(Splitter, HugeLinesAndTextWithoutPrefix)
{
    // Five megabytes in one message, so a record has to be able to grow far beyond an ordinary
    // line.
    const std::string message(5 << 20, 'x');
    const std::string colons(1 << 20, ':');
    std::string many_starts;
    // Each "TID:" could start a prefix and is refused at the next T. The last one is unfinished at
    // the end of the file, but inside a line, so it stays message text.
    for (int i = 0; i < 200000; i++)
        many_starts += "TID:";
    const struct {
        const char *name;
        std::string text;
        // The prefix with its tag is 17 bytes, so the short second line is 17 + 2 = 19. Comparing
        // sizes keeps megabytes of text out of a failure's output.
        std::vector<size_t> sizes;
    } cases[] = {
        {"a long message",
         "TID:1a2c (SQL)   " + message + "\nTID:  3c (SQL)   b\n",
         {17 + message.size() + 1, 19}},
        {"no prefix, no line break", message, {message.size()}},
        {"a colon in every byte", "TID:1a2c (SQL)   " + colons, {17 + colons.size()}},
        {"a prefix's start in every four bytes",
         "TID:1a2c (SQL)   " + many_starts,
         {17 + many_starts.size()}},
    };
    for (const auto &c : cases)
        for (const bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mapped ? ", mapped" : ""));
            TextSource file(c.text);
            Source &source = file.source;
            source.map_whole = mapped;
            std::vector<size_t> sizes;
            Record record;
            while (source_next(source, record, SPLIT_AT_END))
                sizes.push_back(record.size);
            source_close(source);
            EXPECT_EQ(sizes, c.sizes);
        }
}

#if !defined(_WIN32)
TEST(Splitter, AMappedFileCutShortEndsWhereItWasCut)
{
    /* Cut inside a page and pages before the end: the bytes past the cut
       are gone, what was there before is read as it was. */
    std::string text;
    for (int i = 0; text.size() < 64 * 1024; i++)
        text += "TID:1a2c (SQL)   line " + std::to_string(i) + "\n";
    // With pages of 4096 bytes the cut falls inside the second one. The rest of that page then
    // reads as zeros, and touching a later page of the mapping raises SIGBUS, so the source has to
    // notice the new size itself.
    const size_t kept = 5000;
    TempDir dir;
    const std::string path = dir.file("trace");
    write_file(path, text);
    Source source;
    source_init(source, path, 0);
    source.map_whole = true;
    Record record;
    // The first record is read before the cut so that the mapping exists by then.
    ASSERT_TRUE(source_next(source, record, SPLIT_AT_END));
    // Without a mapping the rest would test only ordinary reads, so the test stops here.
    ASSERT_TRUE(source.mapped);
    std::string joined(record.text, record.size);
    ASSERT_EQ(truncate(path.c_str(), off_t(kept)), 0);
    while (source_next(source, record, SPLIT_AT_END))
        joined.append(record.text, record.size);
    source_close(source);
    // Exactly the bytes before the cut: no zeros from the rest of the page, and nothing missing
    // because of the failure.
    EXPECT_EQ(joined, text.substr(0, kept));
    EXPECT_TRUE(source.failed);
    EXPECT_EQ(source.error, "the file was cut short while it was read");
}
#endif

namespace {

/* A file that grows under the splitter, as in follow mode. */
struct Growing {
    // Lives across the calls of read, since the splitter has to remember the thread and category
    // of the line it gave out last.
    Splitter splitter;
    std::string data;
    Growing() { splitter_init(splitter); }
    // Adds bytes to what is still unread and returns the records that are complete by now. The
    // default end says that more may come.
    std::vector<std::string> read(const std::string &added, SplitEnd end = SPLIT_FOR_NOW)
    {
        data += added;
        std::vector<std::string> records;
        Record record;
        while (split_next(splitter, data.data(), data.size(), end, record) == SPLIT_RECORD) {
            records.push_back(describe(record));
            // The record is described before its bytes go. What stays in data is the held-back
            // rest, and the next call starts at its first byte.
            data.erase(0, record.size);
        }
        return records;
    }
};

} // namespace

// Shows the difference between the two ends: SPLIT_FOR_NOW keeps back whatever later bytes could
// still change, SPLIT_AT_END gives it out as it is.
TEST(Splitter, HoldsBackALineTheWriterMayNotBeDoneWith)
{
    Growing file;
    /* The message of the second line is not written yet. */
    EXPECT_EQ(file.read("TID:1a2c (SQL)   a\nTID:1a2c (SQL)   "),
              std::vector<std::string>{"line 1a2c SQL: TID:1a2c (SQL)   a\\n"});
    // The prefix held back before now comes out with its message as one line, not as a fragment
    // and a piece of text.
    EXPECT_EQ(file.read("b\n"), std::vector<std::string>{"line 1a2c SQL: TID:1a2c (SQL)   b\\n"});
    /* Half a prefix is no cut prefix while the file may grow. */
    EXPECT_TRUE(file.read("TID:  3").empty());
    EXPECT_EQ(file.read("c (ERROR) c\n"),
              std::vector<std::string>{"line 3c ERROR: TID:  3c (ERROR) c\\n"});
    /* A line without its end waits, and is given out when waiting ends;
       what comes after it then continues it. */
    EXPECT_TRUE(file.read("TID:  3c (SQL)   no end").empty());
    // Nothing is added; only the end has changed, and that releases the waiting line.
    EXPECT_EQ(file.read("", SPLIT_AT_END),
              std::vector<std::string>{"line 3c SQL: TID:  3c (SQL)   no end"});
    // The rest of the line has no prefix of its own, so it carries on the id and category of the
    // line before it, 3c and SQL.
    EXPECT_EQ(file.read(" after all\nTID:1a2c (EXIT)  d\n"),
              (std::vector<std::string>{"continuation 3c SQL:  after all\\n",
                                        "line 1a2c EXIT: TID:1a2c (EXIT)  d\\n"}));
}

// An --until takes in the whole of the last unit written, while an --since starts at that unit's
// first moment.
TEST(TimeBound, ReadsEachFormAndTakesInTheWholeLastUnit)
{
    auto key = [](uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                  uint32_t ms) {
        return time_key({y, mo, d, h, mi, s, ms});
    };
    const uint64_t t = key(2024, 3, 5, 14, 7, 9, 42);
    // The digits of a fraction set the unit: ".5" covers 500 to 599 milliseconds, ".50" 500 to 509
    // and ".9" 900 to 999, after which the next second begins. The last row has only a time of
    // day, so its years may differ and only the hour and minute count.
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
        // The same text is read as both kinds of bound: the flag makes the difference between the
        // end of the unit and its start.
        ASSERT_TRUE(parse_time_bound(c.text, true, until));
        ASSERT_TRUE(parse_time_bound(c.text, false, since));
        EXPECT_TRUE(time_before(c.inside, until));
        EXPECT_TRUE(time_after(c.inside, since));
        // The first moment after the unit is already out, which pins the edge to one millisecond.
        EXPECT_FALSE(time_before(c.outside, until));
    }
    TimeBound since;
    ASSERT_TRUE(parse_time_bound("14:07:09.042", false, since));
    EXPECT_TRUE(since.time_of_day);
    // The bound itself is inside an --since, and one millisecond earlier is not.
    EXPECT_TRUE(time_after(t, since));
    EXPECT_FALSE(time_after(t - 1, since));
    EXPECT_TRUE(time_after(key(2000, 1, 1, 15, 0, 0, 0), since)) << "any day";

    // The refusals include days the month does not have, with 1900 no leap year though 2000 is
    // one, an hour without minutes, four digits of fraction, and anything left over after a good
    // time, even a blank.
    for (const char *bad :
         {"", "abc", "2024-13-01", "2024-02-32", "2026-02-30", "2023-02-29", "1900-02-29",
          "2024-04-31", "11/31/2024", "2024-03-05 14", "25:00", "14:60", "3/5/2024-",
          "14:07:09.0420", "2024-03-05 14:07 ", "14:07z", "123456-01-01"}) {
        TimeBound bound;
        EXPECT_FALSE(parse_time_bound(bad, false, bound)) << bad;
    }
}

TEST(Pattern, MatchesTheExtendedSyntax)
{
    // The anchors work at every line break and the dot does not match one. "{,2}" has no lower
    // bound and is plain text; "]" first in a set and "-" last in it stand for themselves; an
    // empty alternative matches anywhere.
    const struct {
        const char *pattern;
        const char *text;
        bool match;
    } cases[] = {
        {"Execute [0-9]+", "Execute 42\n", true},
        {"Execute [0-9]+", "Execute x\n", false},
        {"^FROM", "SELECT *\nFROM t\n", true},
        {"t$", "SELECT *\nFROM t\n", true},
        {"^SELECT \\*$", "SELECT *\nFROM t\n", true},
        {"^t", "SELECT *\nFROM t\n", false},
        {"a.c", "a\nc", false},
        {"a.c", "abc", true},
        {"colou?r", "color", true},
        {"(ab)+c", "xababc", true},
        {"(?:ab){2}c", "abc", false},
        {"x{2,3}y", "xxxy", true},
        {"^x{2,3}y", "xxxxy", false},
        {"x{2,}y", "xxxxxy", true},
        {"a{,2}", "a{,2}", true},
        {"dead|lock", "a lock", true},
        {"[^a-z]", "abc", false},
        {"[^a-z]", "abC", true},
        {"[]x]", "]", true},
        {"[a-]", "-", true},
        {"\\d\\s\\w", "1 a", true},
        {"\\D", "123", false},
        {"[\\d.]+%", "12.5%", true},
        {"\\x41\\.", "A.", true},
        {"\\(SQL\\)", "(SQL)", true},
        {"", "", true},
        {"a|", "b", true},
        {"\\t", "a\tb", true},
        {"\xff", "\x01\xff", true},
    };
    for (const auto &c : cases) {
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, false, pattern, error))
            << c.pattern << ": " << error;
        EXPECT_EQ(pattern_search(pattern, c.text, strlen(c.text)), c.match)
            << c.pattern << " in " << escaped(c.text);
        // The same search without the table of the DFA. Both have to agree on every row, since
        // pattern_search can fall back from the table.
        EXPECT_EQ(pattern_search_nfa(pattern, c.text, strlen(c.text)), c.match)
            << c.pattern << " in " << escaped(c.text) << ", state by state";
    }
    Pattern folded;
    std::string error;
    // Ignoring case has to reach into sets as well: [l] must match the L of "DeadLock".
    ASSERT_TRUE(pattern_compile("dead[l]OCK", true, folded, error));
    EXPECT_TRUE(pattern_search(folded, "DeadLock victim", 15));
}

// The earliest start wins, and among the matches from there the longest. In "xabcb" the pattern
// "b|a.*c" gives 1 to 4, as the a comes before any b, whichever alternative is written first.
TEST(Pattern, FindsTheLeftmostLongestMatch)
{
    const struct {
        const char *pattern, *text;
        // Where the search starts, not where the text starts: "^b" from 1 in "ab\nb" passes over
        // the b at 1, which is not at the start of a line, and finds the one at 3.
        size_t from;
        int start, end; /* -1: none */
    } cases[] = {
        {"b+", "abbbc", 0, 1, 4},           {"a.*c|b", "abc", 0, 0, 3},
        {"b|a.*c", "xabcb", 0, 1, 4},       {"x*", "abc", 0, 0, 0},
        {"[0-9]+", "id 12, 345", 5, 7, 10}, {"^b", "ab\nb", 1, 3, 4},
        {"a$", "aa\nb", 0, 1, 2},           {"cd", "abc", 0, -1, -1},
        {"(ab|a)(bc|c)?", "abcd", 0, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + escaped(c.text));
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, false, pattern, error)) << error;
        // Values no row expects, so a match that leaves one of them unset shows up.
        size_t start = 99, end = 99;
        const bool found = pattern_find(pattern, c.text, strlen(c.text), c.from, start, end);
        EXPECT_EQ(found, c.start >= 0);
        if (found && c.start >= 0) {
            EXPECT_EQ(start, size_t(c.start));
            EXPECT_EQ(end, size_t(c.end));
        }
    }
}

TEST(Pattern, KnowsTheBytesEveryMatchHoldsAndFindsThem)
{
    // The literal is the longest run of bytes that no match can do without. A plain group joins
    // its neighbours, so "(?:abc)de" gives "abcde"; a repeated one stands alone, and one that may
    // be absent gives nothing. Alternatives without common bytes leave it empty, and when case is
    // ignored letters do not count, so "Dead lock" leaves only the blank.
    const struct {
        const char *pattern;
        bool ignore_case;
        const char *literal;
    } cases[] = {
        {"worker 3 end", false, "worker 3 end"},
        {"SELECT.*line 99", false, "line 99"},
        {"line 1[0-9]{4}$", false, "line 1"},
        {".*=.*=.*end$", false, "end"},
        {"x?yz(abcd)+q", false, "abcd"},
        {"ab(c|d)", false, "ab"},
        {"(?:abc)de", false, "abcde"},
        {"(abc)*de", false, "de"},
        {"a|bcd", false, ""},
        {"Dead lock", true, " "},
        {"[x]", false, "x"},
    };
    for (const auto &c : cases) {
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, c.ignore_case, pattern, error)) << error;
        EXPECT_EQ(pattern.literal, c.literal) << c.pattern;
    }

    /* At every place of a text, the edges of each block of sixteen among
       them, beside near misses that share its first and last bytes. */
    const std::string literal = "(ERROR) ";
    // Sizes up to 63 cover texts shorter than a block of sixteen, several whole blocks and every
    // remainder between.
    for (size_t size = 0; size < 64; size++)
        for (size_t at = 0; at + literal.size() <= size; at++) {
            // Every byte not replaced below is the literal's first byte, so a search that looks
            // for that byte gets a false start at each of them.
            std::string text(size, '(');
            for (size_t i = 0; i + literal.size() <= size; i += literal.size())
                text.replace(i, literal.size(), "(ENTRY) ");
            // Written over the near misses last, so the text holds the literal in this one place.
            text.replace(at, literal.size(), literal);
            EXPECT_EQ(find_literal(text.data(), text.size(), literal), text.data() + at)
                << size << " " << at;
            // Spoils the second byte, leaving the first and last in place: the search must now
            // pass over this spot.
            text[at + 1] = 'x';
            const char *found = find_literal(text.data(), text.size(), literal);
            EXPECT_TRUE(found == nullptr || found > text.data() + at) << size << " " << at;
        }
    const char abc[] = "abc";
    EXPECT_EQ(find_literal(abc, 3, ""), abc);
    // Only two bytes belong to the text. The c behind them is in memory and would complete the
    // match, so the search must respect the size.
    EXPECT_EQ(find_literal(abc, 2, "abc"), nullptr);
}

TEST(Pattern, FallsBackWhenTheTableKeepsFilling)
{
    /* A match that ends twenty bytes after an 'a': the DFA needs a state
       for every mix of the last twenty bytes, far more than its table
       holds, nearly one new for each byte. */
    Pattern pattern;
    std::string error;
    ASSERT_TRUE(pattern_compile("a[ab]{20}c", false, pattern, error)) << error;
    std::string text;
    // A fixed seed gives the same text in every run. The arithmetic is unsigned, so it wraps
    // without harm, and bit 16 is used because the lowest bits of such a generator repeat quickly.
    uint32_t seed = 1;
    for (int i = 0; i < 400000; i++) {
        seed = seed * 1103515245u + 12345u;
        text += (seed >> 16) & 1 ? 'a' : 'b';
    }
    // The text has no c, so there is no match and the search has to go through all 400000 bytes.
    EXPECT_FALSE(pattern_search(pattern, text.data(), text.size()));
    // The table is kept in the pattern, so giving up is remembered there for the searches that
    // follow.
    EXPECT_TRUE(pattern.dfa.given_up);
    const std::string tail = text + "c";
    // Run on the pattern that has given up: its answer must still be that of the state-by-state
    // search.
    EXPECT_EQ(pattern_search(pattern, tail.data(), tail.size()),
              pattern_search_nfa(pattern, tail.data(), tail.size()));

    /* A table that holds the states the text needs is kept. */
    Pattern small;
    // With six bytes between, only the last seven matter, at most 2^7 = 128 mixes, so the same
    // text does not wear out the table.
    ASSERT_TRUE(pattern_compile("a[ab]{6}c", false, small, error)) << error;
    EXPECT_FALSE(pattern_search(small, text.data(), text.size()));
    EXPECT_FALSE(small.dfa.given_up);
}

TEST(Pattern, RefusesWhatIsNoPattern)
{
    // Among them are repeats with nothing to repeat, a range and a count that run backwards,
    // escapes without a meaning, a back reference, and groups nested deeply and left open.
    for (const char *bad :
         {"(", "a)", "[a", "[z-a]", "*a", "a|+", "\\", "\\q", "\\1", "\\xg0", "x{5,2}", "x{1001}",
          "(((((((((((((((((((((((((((((((((((((((((((("
          "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
          "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
          "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("}) {
        Pattern pattern;
        std::string error;
        EXPECT_FALSE(pattern_compile(bad, false, pattern, error)) << bad;
        // A refusal has to say why, as this text is all the caller can show.
        EXPECT_FALSE(error.empty()) << bad;
    }
    Pattern pattern;
    std::string error;
    // Correct in its syntax, but written out it would be 1000 * 1000 = 1000000 copies of x. Five
    // thousand plain bytes are too much as well, so the size of the compiled pattern is bounded,
    // not only the counts.
    EXPECT_FALSE(pattern_compile("(x{1000}){1000}", false, pattern, error));
    EXPECT_FALSE(pattern_compile(std::string(5000, 'a'), false, pattern, error));
}

// No clock is read here: a search that tried the ways to split the text one after another would
// simply not come to an end. In the last row all fifty optional a's must match nothing, one choice
// out of 2^50.
TEST(Pattern, TakesLinearTimeOnTextsThatDefeatBacktracking)
{
    const std::string as(200000, 'a');
    const struct {
        const char *pattern;
        std::string text;
        bool match;
    } cases[] = {
        {"(a*)*b", as, false},
        {"(a|aa)*c", as, false},
        {"(a+a+)+b", as, false},
        {"^(a?){50}a{50}$", as.substr(0, 50), true},
    };
    for (const auto &c : cases) {
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, false, pattern, error)) << error;
        EXPECT_EQ(pattern_search(pattern, c.text.data(), c.text.size()), c.match) << c.pattern;
    }
}

TEST(FilterWords, CategoriesAndThreadIds)
{
    // Names are read in either case, and numbers, decimal or hexadecimal, are masks as the trace
    // uses them, so 64 is 0x40 and gives SET. The words add up, and empty ones between commas are
    // passed over.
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
    // A list without a single word is refused, and so are numbers that do not fit: "0x100000000"
    // needs 33 bits, and "-1" must not wrap to a full mask.
    for (const char *bad : {"", ",", "SQLX", "0xZZ", "-1", "0x100000000"}) {
        uint32_t mask = 0;
        std::string error;
        EXPECT_FALSE(parse_categories(bad, mask, error)) << bad;
        EXPECT_FALSE(error.empty());
    }

    std::vector<uint32_t> tids;
    std::string error;
    EXPECT_TRUE(parse_tids("1a2c,0x3C,ffffffff", tids, error)) << error;
    // Ids are hexadecimal with or without the 0x, and stay in the order given.
    EXPECT_EQ(tids, (std::vector<uint32_t>{0x1a2c, 0x3c, 0xffffffff}));
    // "100000000" is refused because it is read as hexadecimal, one more than the largest 32-bit
    // id. Only a comma separates ids.
    for (const char *bad : {"", "xyz", "1a2c;3c", "100000000", "-1"}) {
        std::vector<uint32_t> none;
        EXPECT_FALSE(parse_tids(bad, none, error)) << bad;
    }
}

TEST(FilePattern, StarAndQuestionMark)
{
    // The pattern has to cover the whole name: "*a*b" refuses "xaxba" because of the a after the
    // b. A star may stand for nothing, a question mark for exactly one character, and case counts
    // unless fold_case is set.
    const struct {
        const char *pattern, *name;
        bool fold_case, match;
    } cases[] = {
        {"*.trc", "TraceLog1a2c.trc", false, true},
        {"TraceLog*.trc", "TraceLog.trc", false, true},
        {"TraceLog*.trc", "TraceLog1a2c.log", false, false},
        {"a?c", "abc", false, true},
        {"a?c", "ac", false, false},
        {"*a*b", "xaxab", false, true},
        {"*a*b", "xaxba", false, false},
        {"**x", "x", false, true},
        {"*", "", false, true},
        {"tracelog*", "TraceLog1a2c", false, false},
        {"tracelog*", "TraceLog1a2c", true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(name_matches(c.pattern, c.name, c.fold_case), c.match)
            << c.pattern << " " << c.name;
}
