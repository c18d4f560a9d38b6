/*
 * test_cli_reports.cpp - kivtrace's reports run as a user runs them: the
 * calls table, a thread's context around its matches, the statement
 * digest, and the usage errors of their options.  The exports are parsed
 * by real parsers in check_exports.py.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "tool_runner.h"

namespace {

/* A trace file in a folder of its own, removed with it. */
struct TraceFile {
    // Declared before path because members are initialised in declaration order and path's
    // initialiser calls dir.file(); swapped, it would use a folder that does not exist yet.
    TempDir dir;
    std::string path;
    explicit TraceFile(const std::string &text, const char *name = "TraceLog")
        : path(dir.file(name))
    {
        // Written under the name dir gave, before path takes the form host_path returns. The tests
        // pass that second form to the tool and also expect it in the output, so both uses must
        // come from the same string.
        write_file(path, text);
        path = host_path(path);
    }
};

/* Two threads with nested and interleaved calls, an EXIT with nothing
   open, calls left open, and an ENTRY cut after its prefix. */
const char kCalls[] = "TIME:3/5/2024-14:7:9:0 TID:1a2c (ENTRY) Execute 1\n"
                      "TIME:3/5/2024-14:7:9:2 TID:  3c (ENTRY) Execute 2\n"
                      "TIME:3/5/2024-14:7:9:5 TID:1a2c (ENTRY) Fetch 'a'\n"
                      "TIME:3/5/2024-14:7:9:9 TID:1a2c (SQL)   SELECT 1\n"
                      "TIME:3/5/2024-14:7:9:9 TID:1a2c (EXIT)  Fetch done\n"
                      "TIME:3/5/2024-14:7:9:10 TID:1a2c (EXIT)  Execute returned 0\n"
                      "TIME:3/5/2024-14:7:9:32 TID:  3c (EXIT)  Execute returned 0\n"
                      "TIME:3/5/2024-14:7:9:40 TID:  3c (EXIT)  stray\n"
                      "TIME:3/5/2024-14:7:9:41 TID:   5 (ENTRY) "
                      "TIME:3/5/2024-14:7:9:50 TID:  3c (ENTRY) Fetch 'b'\n"
                      "TIME:3/5/2024-14:7:10:0 TID:  3c (ENTRY) Commit\n";

// The header when at least one call has a duration. With none, the tool prints a shorter one
// without the time columns, which the tests of that case spell out themselves.
const char kCallsHeader[] = "     calls     open    cut     total ms    mean ms    median"
                            "       p95       p99       max  call\n";

/* Lines of two threads, interleaved as a shared file has them. */
const char kInterleaved[] = "TID:   a (SQL)   a1\n"
                            "TID:   b (SQL)   b1\n"
                            "TID:   a (SQL)   a2\n"
                            "TID:   b (ERROR) b2 fails\n"
                            "TID:   a (SQL)   a3\n"
                            "TID:   b (SQL)   b3\n"
                            "TID:   b (SQL)   b4\n"
                            "TID:   a (ERROR) a4 fails\n"
                            "TID:   b (SQL)   b5\n"
                            "TID:   a (SQL)   a5\n";

} // namespace

// A call's time runs from its ENTRY to its EXIT and includes what is nested in it: Execute 1 lasts
// from 0 to 10 ms and counts as 10, although the Fetch inside it took 4 of those.
TEST(Reports, CallsTableWithDurationsAndTheSlowestCalls)
{
    const TraceFile trace(kCalls);
    const ToolResult result = run_tool({"--calls", trace.path});
    EXPECT_EQ(result.status, 0) << result.err;
    // Neither the stray EXIT nor the cut ENTRY is worth a message: the first appears nowhere in
    // the report, the second is the row without a message.
    EXPECT_EQ(result.err, "");
    // The two Execute calls took 10 - 0 = 10 ms and 32 - 2 = 30 ms: total 40, mean 20, and as
    // median the lower one, 10, not a value between them. Fetch counts 2 calls with 1 open, and
    // its mean is 4 / 1, because open calls add to the count but not to the times. A group with no
    // closed call shows dashes rather than zeros.
    EXPECT_EQ(result.out,
              std::string(kCallsHeader) +
                  "         2        0      0           40     20.000        10        30"
                  "        30        30  Execute ?\n"
                  "         2        1      0            4      4.000         4         4"
                  "         4         4  Fetch ?\n"
                  "         1        1      1            -          -         -         -"
                  "         -         -  (no message)\n"
                  "         1        1      0            -          -         -         -"
                  "         -         -  Commit\n"
                  "\n"
                  "slowest calls\n"
                  "        ms   thread  start                    call (file)\n"
                  "        30       3c  2024-03-05 14:07:09.002  Execute 2 (" +
                  trace.path +
                  ")\n"
                  "        10     1a2c  2024-03-05 14:07:09.000  Execute 1 (" +
                  trace.path +
                  ")\n"
                  "         4     1a2c  2024-03-05 14:07:09.005  Fetch 'a' (" +
                  trace.path + ")\n");

    /* -n: how many groups and how many of the slowest; =exact: a group per
       name; with a filter, only the calls of what it lets through. */
    const ToolResult exact = run_tool({"--calls=exact", "-n", "1", "--tid", "1a2c", trace.path});
    // Thread 1a2c leaves Execute 1 with 10 ms and Fetch 'a' with 4, and -n 1 keeps the longer in
    // both tables. With a single duration the median, percentiles and maximum are all that value.
    EXPECT_EQ(exact.out, std::string(kCallsHeader) +
                             "         1        0      0           10     10.000        10"
                             "        10        10        10  Execute 1\n"
                             "\n"
                             "slowest calls\n"
                             "        ms   thread  start                    call (file)\n"
                             "        10     1a2c  2024-03-05 14:07:09.000  Execute 1 (" +
                             trace.path + ")\n");
    // The 2 groups are those left after --tid, not those of the whole trace. The note goes to
    // standard error, so the table on standard output can be compared whole.
    EXPECT_NE(exact.err.find("the 1 group of 2 with the most time (-n 1)"), std::string::npos)
        << exact.err;
}

TEST(Reports, CallsWithoutTimeStampsAreCountedAndTheNoteSaysWhy)
{
    // The one EXIT closes the first Execute and leaves the second open, so the group has 2 calls
    // and 1 open.
    const TraceFile trace("TID:  3c (ENTRY) Execute 1\nTID:  3c (EXIT)  Execute\n"
                          "TID:  3c (ENTRY) Execute 2\n");
    const ToolResult result = run_tool({"--calls", trace.path});
    EXPECT_EQ(result.status, 0);
    // The time columns and the list of slowest calls are left out altogether, not filled with
    // dashes.
    EXPECT_EQ(result.out, "     calls     open    cut  call\n"
                          "         2        1      0  Execute ?\n");
    EXPECT_NE(result.err.find("durations: those need time stamps"), std::string::npos)
        << result.err;
}

// Lines before a match come out with their match, not at their own place in the file. In the first
// case b3 is printed before a3, although a3 stands earlier, because a3 is only wanted once a4
// matches.
TEST(Reports, ContextLinesAreTheSameThreadsNotTheNeighbouringLines)
{
    const TraceFile trace(kInterleaved);
    // In the second case b3 is both the line after b2 and the line before b4, yet it is printed
    // once and no separator splits the group. In the third, a2 and b2 are there only as the line
    // after a1 and b1, and the output changes thread at every line, so a separator stands between
    // all of them. The fourth shows that a context of 0 still parts the groups.
    const struct {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {{"--cat", "ERROR", "-B", "1", "-A", "1"},
         "TID:   b (SQL)   b1\n"
         "TID:   b (ERROR) b2 fails\n"
         "TID:   b (SQL)   b3\n"
         "--\n"
         "TID:   a (SQL)   a3\n"
         "TID:   a (ERROR) a4 fails\n"
         "TID:   a (SQL)   a5\n"},
        /* Groups that touch are one; -C is both sides. */
        {{"-e", "fails|b4", "--tid", "b", "-C", "1"},
         "TID:   b (SQL)   b1\n"
         "TID:   b (ERROR) b2 fails\n"
         "TID:   b (SQL)   b3\n"
         "TID:   b (SQL)   b4\n"
         "TID:   b (SQL)   b5\n"},
        /* Another thread's line between parts the groups, adjacent or not. */
        {{"-e", "a1|b1", "-A", "1"},
         "TID:   a (SQL)   a1\n"
         "--\n"
         "TID:   b (SQL)   b1\n"
         "--\n"
         "TID:   a (SQL)   a2\n"
         "--\n"
         "TID:   b (ERROR) b2 fails\n"},
        /* A thread's groups apart are parted. */
        {{"-e", "a1|a5", "-B", "0"},
         "TID:   a (SQL)   a1\n"
         "--\n"
         "TID:   a (SQL)   a5\n"},
        {{"-e", "a4", "-B", "2"},
         "TID:   a (SQL)   a2\n"
         "TID:   a (SQL)   a3\n"
         "TID:   a (ERROR) a4 fails\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // The operand goes last, after the options, and is added here because the folder's name is
        // known only at run time.
        args.push_back(trace.path);
        const ToolResult result = run_tool(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out) << args[0] << " " << args[1];
    }
}

TEST(Reports, EveryOperandIsAProcessOfItsOwn)
{
    /* Two hosts whose traces both have a thread 110, merged by time: host
       B's EXIT, whose ENTRY came before its trace begins, must not close
       host A's open call, nor its lines stand among A's thread's. */
    TempDir dir;
    make_dir(dir.file("hostA"));
    make_dir(dir.file("hostB"));
    const std::string a = host_path(dir.file("hostA")), b = host_path(dir.file("hostB"));
    // Merged by time the lines run: A's ENTRY at 0 ms, B's SQL at 2, A's SQL at 4, B's EXIT at 5,
    // A's ERROR at 6. Both files have the same name, so only the operand tells the threads apart.
    write_file(dir.file("hostA/TraceLog"), "TIME:3/5/2024-14:7:9:0 TID: 110 (ENTRY) Execute 1\n"
                                           "TIME:3/5/2024-14:7:9:4 TID: 110 (SQL)   SELECT 1\n"
                                           "TIME:3/5/2024-14:7:9:6 TID: 110 (ERROR) a fails\n");
    write_file(dir.file("hostB/TraceLog"),
               "TIME:3/5/2024-14:7:9:2 TID: 110 (SQL)   SELECT 2\n"
               "TIME:3/5/2024-14:7:9:5 TID: 110 (EXIT)  Execute returned 0\n");

    const ToolResult calls = run_tool({"--calls", a, b});
    EXPECT_EQ(calls.status, 0) << calls.err;
    // Were the two threads taken for one, B's EXIT would close the call after 5 ms, with 0 open
    // and time columns shown. No call has a duration here, hence the short header in spite of the
    // time stamps.
    EXPECT_EQ(calls.out, "     calls     open    cut  call\n"
                         "         1        1      0  Execute ?\n");

    const ToolResult context = run_tool({"--cat", "ERROR", "-B", "1", a, b});
    // The line just before the ERROR in the merged order is B's EXIT at 5 ms; the context must
    // pass over it to A's own line at 4 ms.
    EXPECT_EQ(context.out, "TIME:3/5/2024-14:7:9:4 TID: 110 (SQL)   SELECT 1\n"
                           "TIME:3/5/2024-14:7:9:6 TID: 110 (ERROR) a fails\n");

    /* A thread of each, named by its operand. */
    const ToolResult stats = run_tool({"--stats", a, b});
    EXPECT_EQ(stats.status, 0) << stats.err;
    const std::string header =
        "thread                   lines          bytes  first                    last"
        "                     operand\n";
    // Bytes include the line feeds: A's lines are 50 + 49 + 48 = 147, B's 49 + 59 = 108.
    EXPECT_NE(stats.out.find(header +
                             "110                          3            147  "
                             "2024-03-05 14:07:09.000  2024-03-05 14:07:09.006  " +
                             a +
                             "\n"
                             "110                          2            108  "
                             "2024-03-05 14:07:09.002  2024-03-05 14:07:09.005  " +
                             b + "\n"),
              std::string::npos)
        << stats.out;

    const ToolResult sql = run_tool({"--sql", a, b});
    // SELECT 1 and SELECT 2 are one statement, run by two threads that share a number. The first
    // time is B's, although A is the first operand.
    EXPECT_NE(sql.out.find("\n         2        2  2024-03-05 14:07:09.002"), std::string::npos)
        << sql.out;
    EXPECT_NE(sql.out.find("threads 110 (" + a + "), 110 (" + b + ")\n"), std::string::npos)
        << sql.out;

    const ToolResult page = run_tool({"--html", "-", a, b});
    EXPECT_EQ(page.status, 0) << page.err;
    // Thread ids are hexadecimal, so 110 is 1 * 256 + 16 = 272, and it appears twice because each
    // operand's thread has a lane of its own.
    EXPECT_NE(page.out.find("\"lanes\":[272,272]"), std::string::npos);
}

TEST(Reports, StatementsThatDifferOnlyInLiteralsAreOne)
{
    // The texts vary in letter case, runs of spaces, line breaks inside a statement, a doubled
    // quote within a string, and single or double quotes. The ERROR line repeats the first
    // statement but is not counted, so that group stays at 3.
    const TraceFile trace(
        "TIME:3/5/2024-14:7:9:1 TID:   a (SQL)   SELECT * FROM t WHERE id = 1\n"
        "TIME:3/5/2024-14:7:9:2 TID:   b (SQL)   select *  from T where ID = 22\n"
        "TIME:3/5/2024-14:7:9:3 TID:   a (SQL)   SELECT name FROM u WHERE n = 'O''Hara'\n"
        "TIME:3/5/2024-14:7:9:4 TID:   a (ERROR) SELECT * FROM t WHERE id = 5\n"
        "TIME:3/5/2024-14:8:0:0 TID:   c (SQL)   SELECT *\n FROM t\n WHERE id = 333\n"
        "TIME:3/5/2024-14:8:0:1 TID:   c (SQL)   SELECT name FROM u WHERE n = \"x\"\n");
    // The example keeps the spelling of the first occurrence, while the statement above it is the
    // normalised form that the lines are grouped by.
    const std::string top =
        "     count  threads  first                    last                     statement\n"
        "         3        3  2024-03-05 14:07:09.001  2024-03-05 14:08:00.000  "
        "select * from t where id = ?\n"
        "                     e.g. SELECT * FROM t WHERE id = 1\n"
        "                     threads a b c\n";
    const ToolResult all = run_tool({"--sql", trace.path});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, top +
                           "         2        2  2024-03-05 14:07:09.003  2024-03-05 14:08:00.001  "
                           "select name from u where n = ?\n"
                           "                     e.g. SELECT name FROM u WHERE n = 'O''Hara'\n"
                           "                     threads a c\n");
    // The limit drops the second group and adds nothing to standard output, so what is left equals
    // the first group's text exactly.
    EXPECT_EQ(run_tool({"--sql", "-n", "1", trace.path}).out, top);
}

TEST(Reports, OptionsThatCannotGoTogetherAreUsageErrors)
{
    // A readable trace is given in each case, so the options alone can cause the refusal.
    const TraceFile trace(kInterleaved);
    const struct {
        std::vector<std::string> args;
        // A part of the message, which may name an option by its long form where the case used the
        // short one: -A is reported as --after-context, -n as --last.
        const char *says;
    } cases[] = {
        {{"--calls=fast"}, "--calls: 'fast' is not exact"},
        {{"--format", "xml"}, "--format: 'xml' is not ndjson, csv or chrome"},
        {{"--calls", "--sql"}, "each make a report of their own"},
        {{"--stats", "--format", "chrome"}, "each make a report of their own"},
        {{"--sql", "--format", "chrome"}, "each make a report of their own"},
        {{"--calls", "--format", "chrome"}, "each make a report of their own"},
        {{"--sql", "-f"}, "--sql reads to the end"},
        {{"-C", "2", "--calls"}, "cannot be used with --calls"},
        {{"-A", "x"}, "--after-context: 'x' is not a count"},
        {{"-B", "1", "-n", "3"}, "cannot be used with --last"},
        {{"--host", "db7"}, "--host names the host in an export"},
        {{"--format", "ndjson", "-n", "5"}, "--last cannot be used with --format"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(trace.path);
        const ToolResult result = run_tool(args);
        EXPECT_EQ(result.status, 2) << c.says;
        // The refusal has to come before any of the report is written, or a reader of standard
        // output could take a partial result for a whole one.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}
