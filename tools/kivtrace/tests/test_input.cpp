/*
 * test_input.cpp - from files to records: the cutting of bytes into records
 * in every chunk size, from a mapping or read, the file patterns of the
 * operands, and a capped file's history.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "input/generations.h"
#include "input/operands.h"
#include "input/source.h"
#include "input/splitter.h"
#include "record/prefix.h"
#include "record/timestamp.h"
#include "testutil.h"

namespace {

/* "line 1a2c SQL: TID:1a2c (SQL)   x\n", with the time as "@key" when there
   is one: what a record says, in one line to compare. */
std::string describe(const Record &r)
{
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
    return text + ": " + escaped(std::string(r.text, r.size));
}

/* A source over a file of its own that holds text, read chunk bytes at a
   time. */
struct TextSource {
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
    source.map_whole = mapped;
    std::vector<std::string> records;
    std::string joined;
    Record record;
    while (source_next(source, record, SPLIT_AT_END)) {
        records.push_back(describe(record));
        joined.append(record.text, record.size);
    }
    source_close(source);
    EXPECT_FALSE(source.failed) << source.error;
    EXPECT_EQ(joined, text) << "chunk " << chunk;
    return records;
}
} // namespace

/* A text and the records it must give, whatever the chunk size. */
struct SplitCase {
    const char *name;
    std::string text;
    std::vector<std::string> records;
};

const char kBinary[] = "TID:1a2c (SQL)   \x00\x01\xff:\x80TID\x00:TIME:\n";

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

TEST(Splitter, CutsRecordsAtEveryPrefixInAnyChunkSize)
{
    for (const SplitCase &c : kSplits)
        for (const size_t chunk :
             {size_t(1), size_t(2), size_t(3), size_t(7), size_t(HEAD_MAX), size_t(SOURCE_CHUNK)}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(split_file(c.text, chunk), c.records);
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
    run.each = room > 0 ? each.data() : nullptr;
    run.room = room;
    Record record;
    for (;;) {
        if (source_next_lines(source, run)) {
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
    std::vector<std::string> records;
    size_t next = 0;
    for (const std::string &entry : in_runs) {
        if (entry.compare(0, 7, "run of ") != 0) {
            records.push_back(entry);
            next++;
            continue;
        }
        const size_t lines = std::stoul(entry.substr(7));
        const std::string bytes = entry.substr(entry.find(": ") + 2);
        std::string joined;
        for (size_t i = 0; i < lines && next < one_by_one.size(); i++, next++) {
            const std::string &line = one_by_one[next];
            const std::string line_bytes = line.substr(line.find(": ") + 2);
            if (line.compare(0, 5, "line ") != 0 || line_bytes.size() < 2 ||
                line_bytes.compare(line_bytes.size() - 2, 2, "\\n") != 0)
                break;
            joined += line_bytes;
            records.push_back(line);
        }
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
    std::vector<std::string> texts = {mixed + "TID:  3c (EXIT)  last\nTID:1a"};
    for (const SplitCase &c : kSplits)
        texts.push_back(c.text);
    for (const std::string &text : texts)
        for (const size_t chunk : {size_t(1), size_t(7), size_t(HEAD_MAX), size_t(SOURCE_CHUNK)})
            for (const bool mapped : {false, true}) {
                SCOPED_TRACE(escaped(text.substr(0, 40)) + ", chunk " + std::to_string(chunk) +
                             (mapped ? ", mapped" : ""));
                const std::vector<std::string> one_by_one = split_file(text, chunk, mapped);
                EXPECT_EQ(runs_in_place(split_file_in_runs(text, chunk, mapped), one_by_one),
                          one_by_one);
                for (const size_t room : {size_t(1), size_t(3)})
                    EXPECT_EQ(split_file_in_runs(text, chunk, mapped, room), one_by_one)
                        << "lines described, " << room << " at most in a run";
            }
}

namespace {

/* Whether a needle of the set stands in the text, byte by byte. */
bool holds_needle(const std::string &text, const std::vector<Needle> &set)
{
    for (const Needle &needle : set)
        for (size_t at = 0; at + needle.bytes.size() <= text.size(); at++) {
            size_t i = 0;
            while (i < needle.bytes.size() &&
                   char(text[at + i] | needle.folds[i]) == needle.bytes[i])
                i++;
            if (i == needle.bytes.size())
                return true;
        }
    return false;
}

} // namespace

TEST(Splitter, PassesOverOnlyRecordsWithoutTheRequiredBytes)
{
    /* Messages over several lines, a prefix inside a line, text before the
       first prefix, the bytes in a tag, in a continued line, across lines,
       and a file that ends inside them; one of several needles, and the
       letters of one in either case. */
    const std::string text = "before the first prefix: needle\n"
                             "TID:1a2c (SQL)   one\n  two\n  needle three\n"
                             "TID:1a2c (SQL)   a TID:  3c (ERROR) b needle\n"
                             "TID:  3c (SQL)   nee\ndle split by a line break\n"
                             "TIME:3/5/2024-14:7:9:42 TID:  3c (ERROR) timed NeeDLE\n"
                             "TID:1a2c (EXIT)  a needle, then no line break"
                             "TID:1a2c (EXIT)  last nee";
    const Needle folded = {"needle", std::string(6, 0x20)};
    const std::vector<std::vector<Needle>> sets = {
        {exact_needle("needle")},
        {exact_needle("(ERROR) ")},
        {exact_needle("TID:")},
        {exact_needle("nee")},
        {exact_needle("absent")},
        {exact_needle("absent"), exact_needle("three"), exact_needle("timed")},
        {folded},
    };
    for (const std::vector<Needle> &set : sets) {
        std::vector<std::string> all, holding;
        for (const std::string &record : split_file(text, SOURCE_CHUNK)) {
            all.push_back(record);
            if (holds_needle(record, set))
                holding.push_back(record);
        }
        for (const size_t chunk : {size_t(1), size_t(5), size_t(16), size_t(SOURCE_CHUNK)}) {
            SCOPED_TRACE(set[0].bytes + ", chunk " + std::to_string(chunk));
            TextSource file(text, chunk);
            Source &source = file.source;
            source.required = needles_of(set);
            std::vector<std::string> kept;
            Record record;
            while (source_next(source, record, SPLIT_AT_END))
                kept.push_back(describe(record));
            /* Records as they are without passing over, in order, and
               every one that holds the bytes among them. */
            size_t at = 0;
            for (const std::string &record : kept) {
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
    const std::string message(5 << 20, 'x');
    const std::string colons(1 << 20, ':');
    std::string many_starts;
    for (int i = 0; i < 200000; i++)
        many_starts += "TID:";
    const struct {
        const char *name;
        std::string text;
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

TEST(Splitter, AMappedFileCutShortEndsWhereItWasCut)
{
    /* Cut inside a page and pages before the end: the bytes past the cut
       are gone, what was there before is read as it was. */
    std::string text;
    for (int i = 0; text.size() < 64 * 1024; i++)
        text += "TID:1a2c (SQL)   line " + std::to_string(i) + "\n";
    const size_t kept = 5000;
    TempDir dir;
    const std::string path = dir.file("trace");
    write_file(path, text);
    Source source;
    source_init(source, path, 0);
    source.map_whole = true;
    Record record;
    ASSERT_TRUE(source_next(source, record, SPLIT_AT_END));
    if (!source.mapped)
        GTEST_SKIP() << "files are mapped on POSIX alone (system.h)";
    std::string joined(record.text, record.size);
    std::error_code error;
    std::filesystem::resize_file(path, kept, error);
    ASSERT_FALSE(error) << error.message();
    while (source_next(source, record, SPLIT_AT_END))
        joined.append(record.text, record.size);
    source_close(source);
    EXPECT_EQ(joined, text.substr(0, kept));
    EXPECT_TRUE(source.failed);
    EXPECT_EQ(source.error, "the file was cut short while it was read");
}

namespace {

/* A file that grows under the splitter, as in follow mode. */
struct Growing {
    Splitter splitter;
    std::string data;
    Growing() { splitter_init(splitter); }
    std::vector<std::string> read(const std::string &added, SplitEnd end = SPLIT_FOR_NOW)
    {
        data += added;
        std::vector<std::string> records;
        Record record;
        while (split_next(splitter, data.data(), data.size(), end, record) == SPLIT_RECORD) {
            records.push_back(describe(record));
            data.erase(0, record.size);
        }
        return records;
    }
};

} // namespace

TEST(Splitter, HoldsBackALineTheWriterMayNotBeDoneWith)
{
    Growing file;
    /* The message of the second line is not written yet. */
    EXPECT_EQ(file.read("TID:1a2c (SQL)   a\nTID:1a2c (SQL)   "),
              std::vector<std::string>{"line 1a2c SQL: TID:1a2c (SQL)   a\\n"});
    EXPECT_EQ(file.read("b\n"), std::vector<std::string>{"line 1a2c SQL: TID:1a2c (SQL)   b\\n"});
    /* Half a prefix is no cut prefix while the file may grow. */
    EXPECT_TRUE(file.read("TID:  3").empty());
    EXPECT_EQ(file.read("c (ERROR) c\n"),
              std::vector<std::string>{"line 3c ERROR: TID:  3c (ERROR) c\\n"});
    /* A line without its end waits, and is given out when waiting ends;
       what comes after it then continues it. */
    EXPECT_TRUE(file.read("TID:  3c (SQL)   no end").empty());
    EXPECT_EQ(file.read("", SPLIT_AT_END),
              std::vector<std::string>{"line 3c SQL: TID:  3c (SQL)   no end"});
    EXPECT_EQ(file.read(" after all\nTID:1a2c (EXIT)  d\n"),
              (std::vector<std::string>{"continuation 3c SQL:  after all\\n",
                                        "line 1a2c EXIT: TID:1a2c (EXIT)  d\\n"}));
}
TEST(FilePattern, StarAndQuestionMark)
{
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

/* ---- A capped file's history ---------------------------------------------- */

TEST(Generations, NamesTellTheirNumberAndTheirLiveFile)
{
    const struct {
        const char *path;
        uint32_t generation;
        const char *live;
    } cases[] = {
        {"trace.1.log", 1, "trace.log"},
        {"logs/trace1a2c.12.log", 12, "logs/trace1a2c.log"},
        {"c:\\temp\\TraceLog1a2c.999.trc", 999, "c:\\temp\\TraceLog1a2c.trc"},
        {"c:\\temp\\TraceLog.3", 3, "c:\\temp\\TraceLog"},
        {"trace.1.", 1, "trace."},
        {"a.b.10.c", 10, "a.b.c"},
        /* the number of no generation: too large, a leading zero, 0, after
           an extension, in a folder's name */
        {"trace.1000.log", 0, ""},
        {"trace.007.log", 0, ""},
        {"trace.0.log", 0, ""},
        {"trace.log.2", 0, ""},
        {"logs.2/trace", 0, ""},
        {"trace.log", 0, ""},
        {"TraceLog1a2c.trc", 0, ""},
        {".5", 0, ""},
    };
    for (const auto &c : cases) {
        std::string live;
        EXPECT_EQ(generation_of(c.path, live), c.generation) << c.path;
        EXPECT_EQ(live, c.live) << c.path;
        if (c.generation != 0)
            EXPECT_EQ(generation_name(live, c.generation), c.path);
    }
}

/* The operands' files with their generation, "+" after one that its next
   continues. */
std::vector<std::string> resolved(const std::vector<std::string> &operands)
{
    std::vector<OperandFile> files;
    std::vector<std::string> problems;
    resolve_operands(operands, false, files, problems);
    EXPECT_TRUE(problems.empty());
    std::vector<std::string> names;
    for (const OperandFile &file : files) {
        const size_t slash = file.path.find_last_of("/\\");
        names.push_back(file.path.substr(slash + 1) + " " + std::to_string(file.generation) +
                        (file.continues ? " +" : ""));
    }
    return names;
}

TEST(Generations, EachHistoryReadsOldestFirstAndBringsItsGenerations)
{
    TempDir dir;
    for (const char *name :
         {"trace.log", "trace.1.log", "trace.2.log", "trace.10.log", "trace1a2c.log",
          "trace1a2c.1.log", "TraceLog", "TraceLog.1", "other.1.txt", "trace.007.log"})
        write_file(dir.file(name), "x\n");
    const std::vector<std::string> folder = {
        /* other.txt is not there: its generation is its history */
        "TraceLog.1 1 +",      "TraceLog 0",      "other.1.txt 1",   "trace.007.log 0",
        "trace.10.log 10 +",   "trace.2.log 2 +", "trace.1.log 1 +", "trace.log 0",
        "trace1a2c.1.log 1 +", "trace1a2c.log 0"};
    EXPECT_EQ(resolved({dir.path}), folder);
    /* A pattern's live files bring their generations, matched or not. */
    EXPECT_EQ(resolved({dir.file("*1a2c.log")}),
              (std::vector<std::string>{"trace1a2c.1.log 1 +", "trace1a2c.log 0"}));
    EXPECT_EQ(resolved({dir.file("trace*.log")}),
              (std::vector<std::string>{"trace.007.log 0", "trace.10.log 10 +", "trace.2.log 2 +",
                                        "trace.1.log 1 +", "trace.log 0", "trace1a2c.1.log 1 +",
                                        "trace1a2c.log 0"}));
    /* A live file named, there or not; a generation named is a file. */
    EXPECT_EQ(resolved({dir.file("trace1a2c.log")}),
              (std::vector<std::string>{"trace1a2c.1.log 1 +", "trace1a2c.log 0"}));
    EXPECT_EQ(resolved({dir.file("TraceLog.1")}), (std::vector<std::string>{"TraceLog.1 0"}));
    EXPECT_EQ(resolved({dir.file("other.txt")}),
              (std::vector<std::string>{"other.1.txt 1 +", "other.txt 0"}));
}

TEST(Generations, AFollowerFindsWhereTheFileItReadWent)
{
    TempDir dir;
    const std::string live = dir.file("trace.log");
    const auto renamed = [&](const std::string &from, const std::string &to) {
        std::error_code error;
        std::filesystem::rename(from, to, error);
        ASSERT_FALSE(error) << from << ": " << error.message();
    };
    write_file(live, "read\n");
    FileIdentity read;
    ASSERT_TRUE(file_identity(live, read));
    renamed(live, generation_name(live, 1));
    write_file(live, "new\n");
    EXPECT_EQ(catch_up_after_cycle(live, read).files,
              std::vector<std::string>{generation_name(live, 1)});
    /* A second cycle before the follower looked. */
    renamed(generation_name(live, 1), generation_name(live, 2));
    renamed(live, generation_name(live, 1));
    write_file(live, "newer\n");
    EXPECT_EQ(catch_up_after_cycle(live, read).files,
              (std::vector<std::string>{generation_name(live, 2), generation_name(live, 1)}));
    /* Deleted as the oldest: gone. */
    remove_tree(generation_name(live, 2));
    EXPECT_TRUE(catch_up_after_cycle(live, read).files.empty());
}
