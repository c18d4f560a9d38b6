/*
 * test_report.cpp - the calls of each thread from its ENTRY and EXIT lines,
 * their table, the fingerprints that group them, and the defects that say
 * a trace is not whole.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "input/source.h"
#include "report/call_table.h"
#include "report/calls.h"
#include "report/fingerprint.h"
#include "report/verify.h"
#include "testutil.h"

namespace {

/* A timed line at 14:07 and ms milliseconds of 5 March 2024. */
std::string line(unsigned ms, uint32_t tid, const char *tag, const std::string &message)
{
    // Seconds come from ms / 1000 with no carry into the minutes, so ms has to stay below 60000;
    // 2500 gives "14:7:2:500". The thread id is hexadecimal and padded with blanks to four places,
    // so thread 1 reads "TID:   1".
    char prefix[96];
    snprintf(prefix, sizeof prefix, "TIME:3/5/2024-14:7:%u:%u TID:%4x %s", ms / 1000, ms % 1000,
             tid, tag);
    return prefix + message;
}

// Each tag is padded to eight characters, so messages start in the same column. The byte offsets
// expected in the Verify tests count on this width.
const char *const E = "(ENTRY) ";
const char *const X = "(EXIT)  ";
const char *const S = "(SQL)   ";

/* "name@depth closed 12ms", "name@depth unclosed", "name@depth open", with
   " cut" for a cut call. */
std::string describe(const Call &call)
{
    // call.how is the index here, so the order of these words must follow the values of that
    // enumeration.
    static const char *const hows[] = {"closed", "unclosed", "open"};
    std::string text = std::string(call.name, call.name_size) + "@" + std::to_string(call.depth) +
                       " " + hows[call.how];
    // An unclosed or open call prints no time, and neither does a call of an untimed trace.
    if (call_has_duration(call))
        text += " " + std::to_string(call_duration_ms(call)) + "ms";
    if (call.cut)
        text += " cut";
    return text;
}

// What the callbacks gathered, each list in the order of the reports. The names in calls point
// into names, so a copy of a Seen would still point into the first one's strings.
struct Seen {
    std::vector<std::string> begun, ended;
    std::vector<Call> calls; /* their names in names */
    // Appending to a deque leaves its elements where they are, so the pointers kept in calls stay
    // good. In a vector, growth would move the strings and leave those pointers dangling.
    std::deque<std::string> names;
};

/* The calls of a trace text, as the tracker reports their ends. */
Seen calls_of(const std::string &text, CallTracker *keep = nullptr)
{
    // The text goes through a real file and the Source, so the records are split the way the
    // reader splits them and not by the test.
    TempDir dir;
    const std::string path = dir.file("trace");
    write_file(path, text);
    Source source;
    source_init(source, path, 0);
    Seen seen;
    // The callbacks are plain functions without captures, so they reach seen through the context
    // pointer. The first is called when a call begins, the second when it ends.
    CallHandler handler = {&seen,
                           [](void *context, const Call &call) {
                               static_cast<Seen *>(context)->begun.push_back(describe(call));
                           },
                           [](void *context, const Call &call) {
                               Seen &seen = *static_cast<Seen *>(context);
                               seen.ended.push_back(describe(call));
                               // The name is copied and the kept call is turned to the copy, so it
                               // no longer depends on the memory the tracker used for it.
                               seen.names.emplace_back(call.name, call.name_size);
                               seen.calls.push_back(call);
                               seen.calls.back().name = seen.names.back().data();
                           }};
    CallTracker tracker;
    calls_init(tracker, handler);
    Record record;
    while (source_next(source, record, SPLIT_AT_END))
        calls_add(tracker, record);
    // The end of the trace is what makes a call open for good, so the calls still on a stack are
    // reported through the handler here. Without it the "open" entries would be missing.
    calls_finish(tracker);
    source_close(source);
    // The copy is for reading its counts after the return. The handler points at the local seen,
    // so no further records should be given to the copy.
    if (keep)
        *keep = tracker;
    return seen;
}

// A trace and the calls it must end, in the order their ends are reported: inner calls come before
// the outer call whose EXIT ends them.
struct MatchCase {
    const char *what;
    std::string trace;
    std::vector<std::string> ended;
};

} // namespace

TEST(Calls, ExitClosesTheInnermostCallItsMessageBeginsWithElseTheInnermost)
{
    // In the word boundary case, "ExecuteDirect ok" begins with Execute but a letter follows, so
    // no name matches and the innermost call, Fetch, closes after 5 - 1 = 4 ms. "Execute: ok" then
    // closes Execute at 7 ms. In the case of the cut lines, A has its name but is marked cut
    // because its EXIT lacks a message, while the unnamed call is cut from its ENTRY on.
    const MatchCase cases[] = {
        {"a pair",
         line(0, 1, E, "Execute\n") + line(12, 1, X, "Execute returned 0\n"),
         {"Execute@0 closed 12ms"}},
        {"nested by name",
         line(0, 1, E, "A\n") + line(1, 1, E, "B\n") + line(3, 1, X, "B done\n") +
             line(10, 1, X, "A\n"),
         {"B@1 closed 2ms", "A@0 closed 10ms"}},
        {"at a word boundary only: ExecuteDirect is not Execute",
         line(0, 1, E, "Execute\n") + line(1, 1, E, "Fetch\n") +
             line(5, 1, X, "ExecuteDirect ok\n") + line(7, 1, X, "Execute: ok\n"),
         {"Fetch@1 closed 4ms", "Execute@0 closed 7ms"}},
        {"a name ending in punctuation matches what follows it",
         line(0, 1, E, "Rows(\n") + line(2, 1, X, "Rows(42)\n"),
         {"Rows(@0 closed 2ms"}},
        {"a recursive call: each EXIT closes the innermost call of its name",
         line(0, 1, E, "Fetch\n") + line(2, 1, E, "Fetch\n") + line(5, 1, X, "Fetch\n") +
             line(20, 1, X, "Fetch\n"),
         {"Fetch@1 closed 3ms", "Fetch@0 closed 20ms"}},
        {"no name matches: the innermost",
         line(0, 1, E, "A\n") + line(1, 1, E, "B\n") + line(4, 1, X, "leaving\n") +
             line(6, 1, X, "leaving\n"),
         {"B@1 closed 3ms", "A@0 closed 6ms"}},
        {"an outer call's EXIT ends the calls inside it",
         line(0, 1, E, "A\n") + line(1, 1, E, "B\n") + line(2, 1, E, "C\n") +
             line(9, 1, X, "A done\n"),
         {"C@2 unclosed", "B@1 unclosed", "A@0 closed 9ms"}},
        {"trailing blanks and line breaks are not part of the name",
         line(0, 1, E, "Execute  \r\n") + line(5, 1, X, "Execute\n"),
         {"Execute@0 closed 5ms"}},
        {"a call left open at the end, a stray EXIT",
         line(0, 1, X, "nothing open\n") + line(1, 1, E, "A\n") + line(2, 1, E, "B\n") +
             line(3, 1, X, "B\n"),
         {"B@1 closed 1ms", "A@0 open"}},
        {"threads interleaved in one file are matched apart",
         line(0, 1, E, "Execute\n") + line(1, 2, E, "Execute\n") + line(5, 1, E, "Fetch\n") +
             line(7, 2, X, "Execute\n") + line(8, 1, X, "Execute\n"),
         {"Execute@0 closed 6ms", "Fetch@1 unclosed", "Execute@0 closed 8ms"}},
        {"lines cut after their prefix: an ENTRY without a name, an EXIT without a message",
         line(0, 1, E, "") + line(1, 1, E, "A\n") + line(4, 1, X, "") + line(6, 1, X, "x\n"),
         {"A@1 closed 3ms cut", "@0 closed 6ms cut"}},
        {"an unnamed call is never chosen by name",
         line(0, 1, E, "A\n") + line(1, 1, E, "") + line(2, 1, E, "B\n") + line(5, 1, X, "Q\n") +
             line(6, 1, X, "Q\n") + line(9, 1, X, "A\n"),
         {"B@2 closed 3ms", "@1 closed 5ms cut", "A@0 closed 9ms"}},
        {"other lines, and times over a second",
         line(0, 1, E, "Execute\n") + line(40, 1, S, "SELECT 1\n") + line(2500, 1, X, "Execute\n"),
         {"Execute@0 closed 2500ms"}},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(calls_of(c.trace).ended, c.ended) << c.what;
}

TEST(Calls, ReportsEachCallWhenItBeginsAndWhereItsLinesStand)
{
    CallTracker tracker;
    // The file has six lines, numbered from 0 across both threads: the stray EXIT is 0, A is 1,
    // the line of thread 7 is 2, B is 3, the EXIT of A is 4 and C is 5.
    const Seen seen =
        calls_of(line(0, 1, X, "stray\n") + line(1, 1, E, "A\n") + line(2, 7, S, "x\n") +
                     line(3, 1, E, "B\n") + line(5, 1, X, "A\n") + line(6, 1, E, "C\n"),
                 &tracker);
    // How a call ends is not known when it begins, so each is described as open at that point.
    EXPECT_EQ(seen.begun, (std::vector<std::string>{"A@0 open", "B@1 open", "C@0 open"}));
    EXPECT_EQ(tracker.calls, 3u);
    EXPECT_EQ(tracker.stray_exits, 1u);
    ASSERT_EQ(seen.calls.size(), 3u);
    // The calls come in the order of their ends: B is ended by the EXIT of A just before A itself,
    // and C is left for the end of the trace.
    const Call &b = seen.calls[0], &a = seen.calls[1], &c = seen.calls[2];
    EXPECT_EQ(b.entry_line, 3u);
    EXPECT_EQ(b.exit_line, 4u); /* the EXIT of A ended it */
    EXPECT_TRUE(b.has_end);
    // B has an end time, 5 - 3 = 2 ms after its start, although it was not closed by an EXIT of
    // its own. Such a span is kept but not printed by describe as a duration.
    EXPECT_EQ(b.end_ms - b.start_ms, 2);
    EXPECT_EQ(a.entry_line, 1u);
    EXPECT_EQ(a.exit_line, 4u);
    EXPECT_EQ(a.tid, 1u);
    EXPECT_EQ(c.how, CALL_OPEN);
    EXPECT_EQ(c.exit_line, 5u);
    EXPECT_FALSE(c.has_end);
}

/* Deep stacks take the index of name hashes; the answers must be those of
   the plain rule. */
TEST(Calls, DeepNestingFollowsTheSameRule)
{
    // Call f<i> starts at i ms and depth i, so the expected durations are the time of the EXIT
    // less the number in the name: f198 closes at 301, which gives 103 ms.
    std::string trace;
    for (unsigned i = 0; i < 200; i++)
        trace += line(i, 1, E, "f" + std::to_string(i) + "\n");
    // This message also begins with f1 and f19, but a digit follows them there, so neither is a
    // match.
    trace += line(300, 1, X, "f199 done\n");   /* the innermost, by name */
    trace += line(301, 1, X, "g\n");           /* none by name: f198 */
    trace += line(302, 1, X, "f3 returned\n"); /* f3, ending f4..f197 */
    trace += line(303, 1, X, "f1\n");          /* f1, ending f2 */
    trace += line(304, 1, X, "f\n");           /* a prefix of a name is no match: f0 */
    const std::vector<std::string> ended = calls_of(trace).ended;
    ASSERT_EQ(ended.size(), 200u);
    EXPECT_EQ(ended[0], "f199@199 closed 101ms");
    EXPECT_EQ(ended[1], "f198@198 closed 103ms");
    // f197 down to f4 are 194 calls, so they fill places 2 to 195, the innermost first.
    EXPECT_EQ(ended[2], "f197@197 unclosed");
    EXPECT_EQ(ended[195], "f4@4 unclosed");
    EXPECT_EQ(ended[196], "f3@3 closed 299ms");
    EXPECT_EQ(ended[197], "f2@2 unclosed");
    EXPECT_EQ(ended[198], "f1@1 closed 302ms");
    EXPECT_EQ(ended[199], "f0@0 closed 304ms");
}

TEST(Calls, UntimedTracesHaveCallsWithoutDurations)
{
    // These lines have no TIME field. A missing time must leave the duration out, not turn it into
    // 0 ms.
    const Seen seen = calls_of("TID:  3c (ENTRY) A\nTID:  3c (EXIT)  A\n");
    EXPECT_EQ(seen.ended, (std::vector<std::string>{"A@0 closed"}));
}

TEST(CallTable, GroupsByFingerprintWithNearestRankFigures)
{
    CallTable table;
    // With false the calls are grouped by fingerprint; the 2 limits how many of the slowest calls
    // are kept.
    call_table_init(table, false, 2);
    std::string trace;
    /* Execute of statements 1..20 taking 1..20 ms; one Fetch left open. */
    for (unsigned i = 1; i <= 20; i++)
        trace += line(i * 100, 1, E,
                      "Execute " + std::to_string(i) + " 'x" + std::to_string(i) + "'\n") +
                 line(i * 100 + i, 1, X, "Execute\n");
    trace += line(5000, 2, E, "Fetch 7\n");
    // The EXIT says just Execute, which does not begin with a name such as "Execute 1 'x1'", so
    // each one closes the innermost call. That pairs them rightly because the calls start 100 ms
    // apart and last at most 20 ms, so they do not overlap.
    const Seen seen = calls_of(trace);
    for (const Call &call : seen.calls)
        call_table_add(table, call);
    ASSERT_EQ(table.groups.size(), 2u);
    CallGroup &execute = table.groups[0];
    EXPECT_EQ(execute.key, "Execute ? ?");
    EXPECT_EQ(execute.count, 20u);
    // 1 + 2 + ... + 20 is 210, and divided by 20 calls it gives the mean of 10.5 below.
    EXPECT_EQ(execute.total_ms, 210u);
    const CallFigures f = call_group_figures(execute);
    EXPECT_DOUBLE_EQ(f.mean_ms, 10.5);
    // Nearest rank over 20 sorted values: 50% is the 10th value and 95% the 19th, while 99% is
    // 19.8, rounded up to the 20th.
    EXPECT_EQ(f.median_ms, 10u);
    EXPECT_EQ(f.p95_ms, 19u);
    EXPECT_EQ(f.p99_ms, 20u);
    EXPECT_EQ(f.max_ms, 20u);
    EXPECT_EQ(table.groups[1].key, "Fetch ?");
    // The Fetch without an EXIT is counted as open but has no duration, so it must not enter the
    // timed figures.
    EXPECT_EQ(table.groups[1].open, 1u);
    EXPECT_EQ(table.groups[1].timed, 0u);
    ASSERT_EQ(table.slowest.size(), 2u);

    // Initializing again must empty the used table. With true the names are keys as they stand, so
    // the 20 Execute calls fall apart into 20 groups, and Fetch makes 21.
    call_table_init(table, true, 0);
    for (const Call &call : seen.calls)
        call_table_add(table, call);
    EXPECT_EQ(table.groups.size(), 21u);
    EXPECT_EQ(table.groups[0].key, "Execute 1 'x1'");
}

TEST(CallTable, PercentilesByNearestRank)
{
    struct Case {
        std::vector<uint64_t> durations;
        unsigned percent;
        uint64_t expected;
    };
    // The rank is percent * count / 100, rounded up, in the sorted values. The six values sort to
    // 3, 3, 511, 512, 70000, 900000: 50% is the 3rd, 511; 66% is 3.96, so the 4th, 512; 67% is
    // 4.02, so the 5th, 70000. No values give 0.
    const Case cases[] = {
        {{7}, 50, 7},
        {{7}, 99, 7},
        {{1, 2}, 50, 1},
        {{2, 1}, 51, 2},
        {{3, 1, 2, 4}, 50, 2},
        {{5, 1, 4, 2, 3}, 95, 5},
        {{}, 50, 0},
        {{900000, 3, 511, 512, 3, 70000}, 50, 511},
        {{900000, 3, 511, 512, 3, 70000}, 66, 512},
        {{900000, 3, 511, 512, 3, 70000}, 67, 70000},
        {{900000, 3, 511, 512, 3, 70000}, 100, 900000},
    };
    for (const Case &c : cases) {
        // percentile_ms works on a copy, so the loop below splits the values in the order the case
        // lists them, whatever happens to the copy.
        std::vector<uint64_t> durations = c.durations;
        EXPECT_EQ(percentile_ms(durations, c.percent), c.expected)
            << c.durations.size() << " values, p" << c.percent;
        /* Counted by value, as a group keeps them, two counts merged. */
        ValueCounts counts = {}, more = {};
        // Values at even places go to more and those at odd places to counts. A single value
        // therefore leaves counts empty, which also tests merging into an empty one.
        for (size_t i = 0; i < c.durations.size(); i++)
            value_counts_add(i % 2 ? counts : more, c.durations[i]);
        value_counts_merge(counts, more);
        EXPECT_EQ(value_counts_percentile(counts, c.percent), c.expected)
            << c.durations.size() << " values counted, p" << c.percent;
    }
}

TEST(Fingerprint, ReplacesLiteralsAndFoldsSpaceAndOptionallyCase)
{
    struct Case {
        const char *text;
        bool fold_case;
        const char *expected;
    };
    // A digit that continues a word is no literal, so t1, utf8 and col2 stay. A doubled quote does
    // not end its string, a quote left open takes the rest of the text, and a minus sign stays
    // before its "?". Bytes such as \xe9 count as part of a word, which keeps the 9 after it; that
    // 9 is a literal of its own in the source, or it would be read as part of the hex escape.
    const Case cases[] = {
        {"SELECT * FROM t WHERE id = 42", false, "SELECT * FROM t WHERE id = ?"},
        {"select *\n  from t1\twhere  x=3.25e-2 ", false, "select * from t1 where x=?"},
        {"WHERE name = 'O''Brien' AND code = \"a\"\"b\"", false, "WHERE name = ? AND code = ?"},
        {"hr=0x80040e14 at row 7 of utf8 col2", false, "hr=? at row ? of utf8 col2"},
        {"IN (1, -2, 3.5)", false, "IN (?, -?, ?)"},
        {"it's open to the end", false, "it?"},
        {"SeLeCt Name FROM T WHERE a='MiXed'", true, "select name from t where a=?"},
        {"\xe9t\xe9 9 caf\xe9"
         "9",
         true,
         "\xe9t\xe9 ? caf\xe9"
         "9"},
        {"  ", false, ""},
    };
    // One string serves all the cases, so fingerprint has to replace what it holds. The last case
    // shows it: blanks alone must leave it empty.
    std::string out;
    for (const Case &c : cases) {
        fingerprint(c.text, strlen(c.text), c.fold_case, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

namespace {

/* A line at the given local time of 5 March 2024. */
std::string at(unsigned hour, unsigned minute, unsigned second, unsigned ms, uint32_t tid,
               const char *tag, const std::string &message)
{
    // Unlike line, this takes the full time of day, which the cases about the change of the clock
    // need.
    char prefix[96];
    snprintf(prefix, sizeof prefix, "TIME:3/5/2024-%u:%u:%u:%u TID:%4x %s", hour, minute, second,
             ms, tid, tag);
    return prefix + message;
}

/* "kind line:offset", with " tid" for a line's defect. */
void note_defect(void *context, const Defect &d)
{
    // The casts make the arguments fit %llu on platforms where a 64-bit count is a different type.
    char text[96];
    snprintf(text, sizeof text, "%s %llu:%llu", defect_name(d.kind), (unsigned long long)d.line,
             (unsigned long long)d.offset);
    std::string seen = text;
    // The thread id is printed in decimal although the trace has it in hexadecimal: 0x1a2c reads
    // 6700 and 0x3c reads 60.
    if (d.has_tid)
        seen += " " + std::to_string(d.tid);
    if (d.count)
        seen += " x" + std::to_string(d.count);
    static_cast<std::vector<std::string> *>(context)->push_back(seen);
}

/* The defects of a trace file, its records taken one at a time, or in
   runs of whole lines where they come so (as the program reads them). */
std::vector<std::string> defects_of(const std::string &text, bool by_runs, bool of_thread,
                                    uint32_t tid, uint64_t *forgiven = nullptr)
{
    TempDir dir;
    const std::string path = dir.file("trace");
    write_file(path, text);
    Source source;
    source_init(source, path, 0);
    std::vector<std::string> seen;
    Verifier v;
    verify_init(v, DefectHandler{&seen, note_defect});
    verify_start_stream(v, false);
    verify_start_file(v, 0, of_thread, tid);
    // A run has room for three records, so a longer stretch of lines is handed over in several
    // runs and the state of the verifier must carry over between them.
    std::vector<Record> each(3);
    for (;;) {
        LineRun run = {};
        run.each = each.data();
        run.room = each.size();
        Record record;
        // When no run of whole lines can be had, one record is taken singly and runs are tried
        // again. Both ways therefore mix within a trace, and the loop ends when neither gives
        // anything.
        if (by_runs && source_next_lines(source, run))
            verify_lines(v, run);
        else if (source_next(source, record, SPLIT_AT_END))
            verify_record(v, record);
        else
            break;
    }
    // Some defects, such as a call still open, are known just at the end, so the file and then the
    // stream must be ended before seen is returned.
    verify_end_file(v);
    verify_end_stream(v);
    source_close(source);
    if (forgiven)
        *forgiven = v.forgiven;
    return seen;
}

struct VerifyCase {
    const char *what;
    std::string trace;
    std::vector<std::string> defects;
    uint64_t forgiven;
};

const char *const G = "(GET)   ";
const char *const R = "(ERROR) ";

} // namespace

TEST(Verify, EachDefectAtItsLineAndByte)
{
    const uint32_t A = 0x1a2c, B = 0x3c;
    // a2 is 49 bytes long: a prefix of 40, "SELECT 1" and its line break. That is why what follows
    // it is expected at offset 49.
    const std::string a1 = line(1, A, E, "Execute\n"), a2 = line(2, A, S, "SELECT 1\n");
    const VerifyCase cases[] = {
        {"whole, a message of three lines among them",
         a1 + line(2, B, S, "SELECT *\nFROM t\nWHERE 1\n") + line(3, A, X, "Execute\n"),
         {},
         0},
        {"the end inside a prefix", a2 + "TIME:3/5/20", {"cut-prefix 2:49"}, 0},
        {"a prefix cut short, the next line after it",
         a2 + "TIME:3/5/2024-14:7:0:3 TID:1a" + a2,
         {"cut-prefix 2:49"},
         0},
        {"a prefix without its message, between lines and at the end",
         a2 + line(3, A, S, "") + line(4, A, S, "SELECT 1\n") + line(5, B, G, ""),
         {"no-message 2:49 6700", "no-message 3:138 60"},
         0},
        {"a message without its line break before the next prefix",
         line(1, A, S, "SELECT 1") + a2,
         {"no-line-break 1:0 6700"},
         0},
        {"the end inside a message", a2 + line(3, B, S, "SELECT 2"), {"file-end 2:49 60"}, 0},
        {"text before the first prefix", "MZ\x90\nabc\n" + a2, {"not-trace 1:0 x8"}, 0},
        {"zeros where lines were lost, and before the next line",
         a2 + std::string(5, '\0') + line(3, A, S, "x\n") + "ab\n" + std::string(3, '\0'),
         {"not-trace 2:49 6700 x5", "not-trace 4:99 6700 x3"},
         0},
        {"a line with a tag that is none of the trace's, inside a message and first",
         line(1, A, "(FOO)   ", "x\n") + a2 + line(3, A, "(FOO)   ", "y\n"),
         {"unknown-tag 1:0", "unknown-tag 3:91 6700"},
         0},
        {"a thread's time going back, another's moving on",
         line(5, A, S, "a\n") + line(4, B, S, "b\n") + line(4, A, S, "c\n"),
         {"time-back 3:84 6700"},
         0},
        {"EXIT with no call open; a call open at the end inside one closed",
         line(1, A, X, "Stray\n") + line(2, A, E, "Outer\n") + line(3, A, E, "Inner\n") +
             line(4, A, X, "Outer\n") + line(5, B, E, "Open\n"),
         {"stray-exit 1:0 6700", "open-call 5:184 60"},
         0},
        /* The end of summer time: the clock goes back an hour. */
        {"a busy shared file at the end of summer time",
         at(2, 59, 59, 900, A, S, "a\n") + at(2, 59, 59, 950, B, S, "b\n") +
             at(2, 0, 0, 10, A, S, "c\n") + at(2, 0, 0, 20, B, S, "d\n"),
         {},
         1},
        {"a thread idle across it",
         at(2, 30, 0, 0, A, S, "a\n") + at(2, 59, 59, 990, B, S, "b\n") +
             at(2, 0, 0, 5, B, S, "c\n") + at(2, 10, 0, 0, A, S, "d\n"),
         {},
         1},
        {"two hours back is no summer time",
         at(3, 59, 59, 900, A, S, "a\n") + at(2, 0, 0, 10, A, S, "b\n"),
         {"time-back 2:45 6700"},
         0},
        {"a millisecond back across no change",
         at(2, 59, 0, 900, A, S, "a\n") + at(2, 59, 0, 899, A, S, "b\n"),
         {"time-back 2:44 6700"},
         0},
    };
    // Reading by runs and line by line must report the same defects in the same order, and forgive
    // the same number of clock changes.
    for (const VerifyCase &c : cases)
        for (const bool by_runs : {false, true}) {
            uint64_t forgiven;
            EXPECT_EQ(defects_of(c.trace, by_runs, false, 0, &forgiven), c.defects)
                << c.what << (by_runs ? ", by runs" : ", line by line");
            EXPECT_EQ(forgiven, c.forgiven) << c.what;
        }
}

TEST(Verify, AnotherThreadsLinesInAThreadsOwnFile)
{
    const std::string trace = line(1, 0x3c, S, "a\n") + line(2, 0x1a2c, S, "b\n") +
                              line(3, 0x3c, S, "c\n") + line(4, 0x1a2c, R, "d\n") +
                              line(5, 0x77, S, "e\n");
    const std::vector<std::string> foreign = {"foreign-thread 2:42 6700 x2",
                                              "foreign-thread 5:168 119 x1"};
    EXPECT_EQ(defects_of(trace, true, true, 0x3c), foreign);
    EXPECT_EQ(defects_of(trace, false, true, 0x3c), foreign);
    /* A shared file holds every thread's lines. */
    EXPECT_EQ(defects_of(trace, true, false, 0), std::vector<std::string>{});
}
