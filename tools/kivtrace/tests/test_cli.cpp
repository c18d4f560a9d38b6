/*
 * test_cli.cpp - kivtrace run as a user runs it, on the fixture files and
 * on malformed input made here: what it shows, what it says on standard
 * error, and its exit status.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "testutil.h"
#include "tool_runner.h"

namespace {

// Defined ahead of the three paths below because fixture() reads it while they are initialized,
// and variables of one source file are initialized in the order they are written. Moved under
// them, it would still be empty at that point.
const std::string kFixtures = host_path(KIVTRACE_FIXTURES);

std::string fixture(const char *name)
{
    return join_path(kFixtures, name);
}

const std::string kShared = fixture("shared.trc");
const std::string kTimed = fixture("timed.trc");
const std::string kPerThread = fixture("perthread");

/* shared.trc as shown: a line break after the line written without one,
   and its last line marked as cut after the prefix. */
const char kSharedShown[] = "TID:1a2c (ENTRY) Open connection\n"
                            "TID:1a2c (SQL)   SELECT *\nFROM orders\nWHERE id = 42\n"
                            "TID:  3c (DTXN)  Enlist \n"
                            "TID:  3c (EXIT)  Enlist done\n"
                            "TID:12345678 (ERROR) Deadlock victim\n"
                            "TID:1a2c (SET)   Property 7\n"
                            "TID:   5 (GET)   Property 8\n"
                            "TID:  3c         Plain message\n"
                            "TID:1a2c (SQL)   [cut after the prefix: no message]\n";

/* The three per-thread files merged: by time, each file in its own order
   (a4 after a3 though its clock went back), ties to the file named first. */
const char kMerged[] = "TIME:3/5/2024-14:7:9:0 TID:12345678 (ERROR) c1\n"
                       "TIME:3/5/2024-14:7:9:1 TID:1a2c (ENTRY) a1\n"
                       "TIME:3/5/2024-14:7:9:2 TID:  3c (ENTRY) b1\n"
                       "TIME:3/5/2024-14:7:9:3 TID:12345678 (SQL)   c2\n"
                       "TIME:3/5/2024-14:7:9:3 TID:1a2c (SQL)   a2\n"
                       "TIME:3/5/2024-14:7:9:3 TID:1a2c (EXIT)  a3\n"
                       "TIME:3/5/2024-14:7:9:2 TID:1a2c (GET)   a4 (clock set back)\n"
                       "TIME:3/5/2024-14:7:9:3 TID:  3c (SQL)   b2\n"
                       "TIME:3/5/2024-14:7:10:0 TID:  3c (EXIT)  b3\n";

// Counts line breaks rather than lines, so a last line without a break is not counted: "a\nb"
// gives 1 and "" gives 0. The tests use it on standard error, where 1 means a single finished
// note.
size_t lines_of(const std::string &text)
{
    size_t lines = 0;
    for (const char c : text)
        lines += c == '\n';
    return lines;
}

// One run of the tool: its arguments, the whole of the standard output it must give, byte for
// byte, and the exit status. In the tables here status 1 goes with a run in which no trace line
// matched.
struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Runs the cases in turn. The checks are EXPECT, so a case that fails does not keep the later ones
// from running. Standard error is not compared, only printed when the status is wrong; a test that
// cares about notes has to call run_tool() itself.
void expect_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        std::string command;
        for (const std::string &arg : c.args)
            command += " " + arg;
        // Lives until the end of the loop body, so both checks below name the command line they
        // belong to; without it a failure in a long table could not be told from its neighbours.
        SCOPED_TRACE("kivtrace" + command);
        const ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

} // namespace

TEST(Cli, ShowsEachLineOfASharedFile)
{
    const ToolResult result = run_tool({kShared});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kSharedShown);
    EXPECT_EQ(result.err, "");
}

// The folder, a pattern for its trace files and a pattern for whatever it holds must name the same
// input, so all three are held to the same merged text and to an empty standard error.
TEST(Cli, MergesPerThreadFilesByTimeFromAFolderOrAPattern)
{
    for (const std::string &operand :
         {kPerThread, join_path(kPerThread, "TraceLog*.trc"), join_path(kPerThread, "*")}) {
        SCOPED_TRACE(operand);
        const ToolResult result = run_tool({operand});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kMerged);
        EXPECT_EQ(result.err, "");
    }
}

TEST(Cli, MergesManyLargeFiles)
{
    /* More files than are kept open at once, each larger than a read: every
       file is opened again, at its offset, for each read. */
    const int kFiles = 12, kLines = 2000;
    TempDir dir;
    std::vector<std::string> files(kFiles);
    std::string merged;
    for (int k = 0; k < kLines; k++)
        for (int f = 0; f < kFiles; f++) {
            const int ms = k * kFiles + f;
            char line[96];
            snprintf(line, sizeof line, "TIME:3/5/2024-14:%d:%d:%d TID:%4x (SQL)   line %d of %x\n",
                     ms / 60000, ms / 1000 % 60, ms % 1000, 0x100 + f, k, 0x100 + f);
            files[size_t(f)] += line;
            merged += line;
        }
    // The names count in decimal from 100 to 111, all of one width, so sorting them as text keeps
    // the files in the order of f. The thread ids inside count in hexadecimal from 0x100, so a
    // name does not repeat its file's thread id.
    for (int f = 0; f < kFiles; f++)
        write_file(dir.file("TraceLog" + std::to_string(100 + f) + ".trc"), files[size_t(f)]);
    const ToolResult result = run_tool({dir.path});
    EXPECT_EQ(result.status, 0) << result.err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a failure, more than
    // a megabyte each; the two sizes are enough to see whether lines were lost.
    EXPECT_TRUE(result.out == merged) << result.out.size() << " bytes of " << merged.size();
}

// Without stamps to go by, the files come out one after the other in the order of the operands,
// the folder's two files first. That is worth a note but is no failure: the status stays 0, and a
// single line names both files.
TEST(Cli, SaysWhenFilesCannotBeMergedByTime)
{
    const ToolResult result = run_tool({fixture("untimed"), kTimed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "TID:1a2c (SQL)   a1\nTID:1a2c (SQL)   a2\nTID:  3c (SQL)   b1\n"
                          "TIME:3/5/2024-14:7:9:42 TID:1a2c (SQL)   Execute 42\n"
                          "TIME:3/5/2024-14:7:10:5 TID:  3c (ERROR) Timeout\n"
                          "TIME:3/5/2024-14:8:0:0 TID:1a2c (EXIT)  Done\n"
                          "TIME:12/31/2024-23:59:59:999 TID:1a2c (ENTRY) Last of the year\n");
    EXPECT_EQ(lines_of(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("TraceLog1a2c.trc and "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("TraceLog3c.trc have no time stamps"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("not merged by time"), std::string::npos) << result.err;
}

// The expected lines are named once here and joined in the order the files hold them. The fragment
// carries the SQL tag, so it belongs in the result of a filter on that category although it has no
// message.
TEST(Cli, FiltersInAnyCombination)
{
    const std::string sql_select = "TID:1a2c (SQL)   SELECT *\nFROM orders\nWHERE id = 42\n";
    const std::string fragment = "TID:1a2c (SQL)   [cut after the prefix: no message]\n";
    const std::string deadlock = "TID:12345678 (ERROR) Deadlock victim\n";
    const std::string execute = "TIME:3/5/2024-14:7:9:42 TID:1a2c (SQL)   Execute 42\n";
    const std::string timeout = "TIME:3/5/2024-14:7:10:5 TID:  3c (ERROR) Timeout\n";
    const std::string done = "TIME:3/5/2024-14:8:0:0 TID:1a2c (EXIT)  Done\n";
    const std::string year_end = "TIME:12/31/2024-23:59:59:999 TID:1a2c (ENTRY) Last of the year\n";
    // A filter takes or leaves a whole message: ^WHERE matches the third line of the SELECT and
    // brings all three. The mask 0x18 picks the same lines as SQL,ERROR. An --until of 14:07 still
    // lets in 14:07:10.005, as it covers the whole minute. On the per-thread files a4 is judged by
    // its own stamp, so it is in while a2 and a3, written before it, are out. --last counts after
    // the other filters: c2, a2 and b2 pass, and b2 is left.
    expect_cases({
        {{"--cat", "SQL,ERROR", kShared}, sql_select + deadlock + fragment, 0},
        {{"--cat=0x18", kShared}, sql_select + deadlock + fragment, 0},
        {{"--cat", "none", kShared}, "TID:  3c         Plain message\n", 0},
        {{"--tid", "3c", kShared},
         "TID:  3c (DTXN)  Enlist \nTID:  3c (EXIT)  Enlist done\nTID:  3c         Plain message\n",
         0},
        {{"--tid", "3c", "--cat", "EXIT", kShared}, "TID:  3c (EXIT)  Enlist done\n", 0},
        {{"--tid", "0x12345678,5", kShared}, deadlock + "TID:   5 (GET)   Property 8\n", 0},
        {{"-e", "^WHERE", kShared}, sql_select, 0},
        {{"-i", "--grep", "DEADLOCK", kShared}, deadlock, 0},
        {{"-e", "Property 7", "-e", "Property 8", kShared},
         "TID:1a2c (SET)   Property 7\nTID:   5 (GET)   Property 8\n",
         0},
        {{"--since", "14:07:10", kTimed}, timeout + done + year_end, 0},
        {{"--until", "2024-03-05 14:07", kTimed}, execute + timeout, 0},
        {{"--since", "3/5/2024-14:7:10:5", "--until", "2024-03-05 14:08", kTimed},
         timeout + done,
         0},
        {{"--since", "2024-12-31", kTimed}, year_end, 0},
        {{"--since", "14:07:09.001", "--until", "14:07:09.002", "--tid", "1a2c", kPerThread},
         "TIME:3/5/2024-14:7:9:1 TID:1a2c (ENTRY) a1\n"
         "TIME:3/5/2024-14:7:9:2 TID:1a2c (GET)   a4 (clock set back)\n",
         0},
        {{"--cat", "SQL", "-e", "2", "--last", "1", kPerThread},
         "TIME:3/5/2024-14:7:9:3 TID:  3c (SQL)   b2\n",
         0},
        {{"-n", "2", kShared}, "TID:  3c         Plain message\n" + fragment, 0},
        {{"--cat", "GET", kTimed}, "", 1},
        {{"-e", "nowhere", kShared, kTimed}, "", 1},
    });
}

// The four stamps sit on both sides of the edges of one tenth. An --until of 12.5 reaches to .599,
// 12.50 to .509 and 12.500 to .500 itself, while 12 reaches to .999 and so lets in the line at
// .600. The form the trace itself uses, 6:53:12:500, is exact to the millisecond.
TEST(Cli, UntilTakesInTheUnitOfItsLastWrittenDigit)
{
    TempDir dir;
    const std::string file = dir.file("tenths.trc");
    const std::string before = "TIME:3/5/2024-6:53:12:499 TID:1a2c (SQL)   before\n";
    const std::string first = "TIME:3/5/2024-6:53:12:500 TID:1a2c (SQL)   first\n";
    const std::string last = "TIME:3/5/2024-6:53:12:599 TID:1a2c (SQL)   last\n";
    const std::string after = "TIME:3/5/2024-6:53:12:600 TID:1a2c (SQL)   after\n";
    write_file(file, before + first + last + after);
    expect_cases({
        {{"--since", "6:53:12.5", "--until", "6:53:12.5", file}, first + last, 0},
        {{"--since", "6:53:12.50", "--until", "6:53:12.50", file}, first, 0},
        {{"--since", "6:53:12.500", "--until", "3/5/2024-6:53:12:500", file}, first, 0},
        {{"--since", "6:53:12.6", "--until", "6:53:12", file}, after, 0},
    });
}

// The two conditions are told apart on standard error: files that cannot be merged, and lines that
// a time window cannot judge. Execute 42, at 14:07:09.042, is missing from the output because it
// lies before the window, not for want of a stamp.
TEST(Cli, TimeWindowSaysOnceWhichFilesLackTimeStamps)
{
    /* Per-thread files of both prefix forms: the untimed ones' lines are
       left out, in one note beside the merge's. */
    const ToolResult result = run_tool({"--since", "14:07:10", fixture("untimed"), kTimed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "TIME:3/5/2024-14:7:10:5 TID:  3c (ERROR) Timeout\n"
                          "TIME:3/5/2024-14:8:0:0 TID:1a2c (EXIT)  Done\n"
                          "TIME:12/31/2024-23:59:59:999 TID:1a2c (ENTRY) Last of the year\n");
    EXPECT_EQ(lines_of(result.err), 2u) << result.err;
    EXPECT_NE(result.err.find("TraceLog3c.trc have trace lines without time stamps: "
                              "--since/--until leaves them out"),
              std::string::npos)
        << result.err;
    // The same kind of window on a file whose lines all carry stamps: the note must depend on
    // untimed lines being there, not on --since or --until being given.
    EXPECT_EQ(run_tool({"--until", "14:00", kTimed}).err, "") << "no note without untimed lines";
}

TEST(Cli, InputWithoutTraceLinesIsShownButMatchesNothing)
{
    TempDir dir;
    write_file(dir.file("readme.txt"), "About these logs\n");
    std::string noise;
    // A spread of byte values worked out from i, with unsigned arithmetic that wraps round and its
    // high bits kept. There is no seed, so each run of the test writes the same 64 KiB and a
    // failure can be repeated.
    for (unsigned i = 0; i < (64u << 10); i++)
        noise += char((i * 2654435761u) >> 24);
    const std::string random = dir.file("random.bin");
    write_file(random, noise);
    // The status tells whether a trace line matched, not whether something was printed: the text
    // of both files is shown here and the status is still 1.
    const ToolResult folder = run_tool({dir.path, "--color=never"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.out.find("About these logs\n"), std::string::npos);
    EXPECT_NE(folder.err.find("readme.txt: no trace prefix found"), std::string::npos)
        << folder.err;
    EXPECT_NE(folder.err.find("random.bin: no trace prefix found"), std::string::npos)
        << folder.err;
    // Text outside trace lines does not count even when the expression occurs in it: "About"
    // stands in readme.txt, and the count is still 0.
    expect_cases({
        {{"-c", random}, "0\n", 1},
        {{"-c", "-e", "About", dir.file("readme.txt")}, "0\n", 1},
    });
}

// A count is of trace lines, not of line breaks: the SELECT over three lines is one, and the line
// cut after its prefix is one too, which makes 9 for the shared file and 2 for its SQL. Several
// files give one sum. A count of 0 is still printed, with status 1.
TEST(Cli, CountsMatchingTraceLines)
{
    expect_cases({
        {{"-c", kShared}, "9\n", 0},
        {{"--count", "--cat", "SQL", kShared}, "2\n", 0},
        {{"-c", "-e", "Property", kShared, kTimed}, "2\n", 0},
        {{"-c", kPerThread}, "9\n", 0},
        {{"-c", "--cat", "GET", kTimed}, "0\n", 1},
    });
}

// An empty result could be taken for a quiet period, so the reason has to be on standard error as
// well as in status 1.
TEST(Cli, TimeWindowOnFilesWithoutTimeStampsMatchesNothingAndSaysWhy)
{
    const ToolResult result = run_tool({"--since", "14:00", kShared});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("no line carries a time stamp"), std::string::npos) << result.err;
}

// The bytes are those in the files, not those shown: "Enlist " was written without a line break
// and counts 24, although it is displayed with one, and the cut SQL line counts its 17 bytes of
// prefix without the marker. Threads are listed by the value of their id, so 5 comes before 3c. A
// thread's last time is its latest, not that of its last line: 1a2c ends with a4 at .002 but shows
// .003, from a3.
TEST(Cli, SumsUpLinesAndBytesPerTagAndThread)
{
    TempDir dir;
    const std::string odd = dir.file("odd.trc");
    /* Text before the first prefix, a line cut after its prefix, a prefix
       cut short at the end. */
    write_file(odd, "left over\nTID:  3c (ERROR) TID:1a2c (SQL)   b\nTID:1a");
    const struct {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        /* One file: its lines summed up a run at a time, but for a line
           written without a line break and the last, cut after its prefix. */
        {{"--stats", kShared},
         "lines             9\n"
         "bytes             279\n"
         "first, last       - (no time stamps)\n"
         "cut after prefix  1 (counted under their tags)\n"
         "\n"
         "category                 lines          bytes\n"
         "ENTRY                        1             33\n"
         "EXIT                         1             29\n"
         "DTXN                         1             24\n"
         "SQL                          2             69\n"
         "ERROR                        1             37\n"
         "SET                          1             28\n"
         "GET                          1             28\n"
         "NONE                         1             31\n"
         "\n"
         "thread                   lines          bytes  first                    last\n"
         "5                            1             28  -                        -\n"
         "3c                           3             84  -                        -\n"
         "1a2c                         4            130  -                        -\n"
         "12345678                     1             37  -                        -\n"},
        {{"--stats", kTimed},
         "lines             4\n"
         "bytes             209\n"
         "first             2024-03-05 14:07:09.042\n"
         "last              2024-12-31 23:59:59.999\n"
         "\n"
         "category                 lines          bytes\n"
         "ENTRY                        1             63\n"
         "EXIT                         1             45\n"
         "SQL                          1             52\n"
         "ERROR                        1             49\n"
         "\n"
         "thread                   lines          bytes  first                    last\n"
         "3c                           1             49  2024-03-05 14:07:10.005  "
         "2024-03-05 14:07:10.005\n"
         "1a2c                         3            160  2024-03-05 14:07:09.042  "
         "2024-12-31 23:59:59.999\n"},
        {{"--stats", kPerThread},
         "lines             9\n"
         "bytes             413\n"
         "first             2024-03-05 14:07:09.000\n"
         "last              2024-03-05 14:07:10.000\n"
         "\n"
         "category                 lines          bytes\n"
         "ENTRY                        2             86\n"
         "EXIT                         2             87\n"
         "SQL                          3            133\n"
         "ERROR                        1             47\n"
         "GET                          1             60\n"
         "\n"
         "thread                   lines          bytes  first                    last\n"
         "3c                           3            130  2024-03-05 14:07:09.002  "
         "2024-03-05 14:07:10.000\n"
         "1a2c                         4            189  2024-03-05 14:07:09.001  "
         "2024-03-05 14:07:09.003\n"
         "12345678                     2             94  2024-03-05 14:07:09.000  "
         "2024-03-05 14:07:09.003\n"},
        {{"-s", odd},
         "lines             4\n"
         "bytes             52\n"
         "first, last       - (no time stamps)\n"
         "cut after prefix  1 (counted under their tags)\n"
         "\n"
         "category                 lines          bytes\n"
         "SQL                          1             19\n"
         "ERROR                        1             17\n"
         "(no prefix)                  1             10\n"
         "(cut prefix)                 1              6\n"
         "\n"
         "thread                   lines          bytes  first                    last\n"
         "3c                           1             17  -                        -\n"
         "1a2c                         1             19  -                        -\n"},
    };
    // The whole report is compared, column widths included, so a change to the layout of --stats
    // has to be made in the table above too.
    for (const auto &c : cases) {
        const ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
    }
    /* Many threads, each line counted under its own. */
    std::string many;
    // The rounds are the outer loop, so a thread's three lines lie 100 lines apart and its sums
    // have to be found again among the others. The ids go up by 3 from 0x1000 to 0x1000 + 297 =
    // 0x1129, which makes 100 threads.
    for (int round = 0; round < 3; round++)
        for (unsigned tid = 0x1000; tid < 0x1000 + 300; tid += 3) {
            char line[64];
            snprintf(line, sizeof line, "TID:%4x (SQL)   x\n", tid);
            many += line;
        }
    write_file(odd, many);
    const ToolResult threads = run_tool({"--stats", odd});
    EXPECT_EQ(threads.status, 0);
    // Three lines of 19 bytes make 57. The lowest and the highest id are checked, and the leading
    // line break in the searched text makes sure the id starts its row.
    EXPECT_NE(threads.out.find("\n1000                         3             57  -"),
              std::string::npos)
        << threads.out;
    EXPECT_NE(threads.out.find("\n1129                         3             57  -"),
              std::string::npos)
        << threads.out;
    // Three lines of totals, five for the blank lines, the two headings and the single SQL row,
    // and then one row per thread.
    EXPECT_EQ(lines_of(threads.out), 3u + 5u + 100u) << threads.out;

    // A filter that lets nothing through still gives a report, with 0 lines, and the status says
    // that nothing matched. The 20 characters compared are the whole first line with its line
    // break.
    const ToolResult none = run_tool({"--stats", "--cat", "DTXN", kPerThread});
    EXPECT_EQ(none.status, 1) << "nothing matched";
    EXPECT_EQ(none.out.substr(0, 20), "lines             0\n");
}

// Wrong usage is told from an empty result by status 2 and by silence on standard output. A
// message names the long form of an option even when the short one was given: -e is reported as
// --grep and -n as --last.
TEST(Cli, UsageErrorsSayWhatIsWrongInOneLine)
{
    // The dates show that the calendar is checked and not just the range of the numbers: 30
    // February is refused, and so is 29 February in 2023, which is no leap year. A mask of zero is
    // refused even beside a good category, as in SQL,0x0.
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--nope", kShared}, "unknown option '--nope'"},
        {{"-x", kShared}, "unknown option '-x'"},
        {{"--cat", "BOGUS", kShared}, "unknown category 'BOGUS'"},
        {{"--tid", "xyz", kShared}, "thread id 'xyz' is not hexadecimal"},
        {{"--since", "yesterday", kShared}, "--since: cannot read the time 'yesterday'"},
        {{"-e", "(", kShared}, "--grep: missing )"},
        {{"--for", "1", kShared}, "--for is the time to follow"},
        {{"--stats", "-f", kShared}, "--stats reads to the end"},
        {{"-n", "x", kShared}, "--last: 'x' is not a count"},
        {{"--cat"}, "--cat needs a value"},
        {{"--color=sometimes", kShared}, "is not always, auto or never"},
        {{"--stats=1", kShared}, "--stats takes no value"},
        {{"--since", "14:08", "--until", "14:07", kTimed}, "--since is later than --until"},
        {{"--since", "2024-03-06", "--until", "2024-03-05 23:59", kTimed},
         "--since is later than --until"},
        {{"--since", "2026-02-30", kTimed}, "--since: cannot read the time '2026-02-30'"},
        {{"--until", "2023-02-29", kTimed}, "--until: cannot read the time '2023-02-29'"},
        {{"--cat", "0", kShared}, "the category mask '0' selects nothing"},
        {{"--cat", "SQL,0x0", kShared}, "the category mask '0x0' selects nothing"},
        {{"-c", "--stats", kShared}, "--count cannot be used with"},
        {{"-c", "-n", "2", kShared}, "--count cannot be used with"},
        /* A report beside a count would be made of nothing, the count never shown. */
        {{"-c", "--calls", kShared}, "--count cannot be used with --calls"},
        {{"-c", "-A", "1", kShared}, "--count cannot be used with"},
        {{"-c", "--html", "-", kShared}, "--count cannot be used with"},
        {{"-f", "-"}, "standard input cannot be followed"},
        {{"-f"}, "--follow needs a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        const ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err), 1u) << result.err;
        // Searching backwards from position 0 can match nowhere but at the start, so this asks
        // whether the message begins with the program's name.
        EXPECT_EQ(result.err.rfind("kivtrace: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("kivtrace --help"), std::string::npos) << result.err;
    }
}

// One bad operand does not stop the run: the good file is shown in full, and status 2 with a
// single line on standard error reports the other. Status 2 therefore does not mean that the
// output is empty.
TEST(Cli, InputThatCannotBeReadIsNamedAndTheRestIsShown)
{
    const std::string missing = fixture("missing.trc");
    const ToolResult result = run_tool({kShared, missing});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, kSharedShown);
    EXPECT_EQ(lines_of(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("cannot read " + missing + ": "), std::string::npos) << result.err;

    TempDir empty;
    const struct {
        std::string operand;
        const char *says;
    } nothing_there[] = {
        {join_path(kPerThread, "*.log"), "no file matches"},
        {empty.path, "no file in the folder"},
    };
    // A pattern without a match and a folder without files count as input that could not be read,
    // status 2, unlike a file that was read and held nothing that matched, status 1.
    for (const auto &c : nothing_there) {
        const ToolResult result = run_tool({host_path(c.operand)});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

TEST(Cli, HelpAndVersion)
{
    for (const char *help : {"--help", "-h"}) {
        const ToolResult result = run_tool({help});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("Usage: kivtrace", 0), 0u) << result.out;
        for (const char *topic : {"--cat", "--tid", "--since", "--until", "--grep", "--stats",
                                  "--follow", "--color", "Exit status", "Examples:"})
            EXPECT_NE(result.out.find(topic), std::string::npos) << topic;
    }
    for (const char *version : {"--version", "-V"}) {
        const ToolResult result = run_tool({version});
        EXPECT_EQ(result.status, 0);
        // The pieces are joined by the compiler, so KIVTRACE_VERSION has to be defined as a quoted
        // string.
        EXPECT_EQ(result.out, "kivtrace " KIVTRACE_VERSION "\n");
    }
}

// The options are taken from option_names(), so an option added there without a row in the help
// text fails here, with no list in this test to keep up to date.
TEST(Cli, HelpHasARowForEveryOption)
{
    const ToolResult result = run_tool({"--help"});
    ASSERT_EQ(result.status, 0);
    std::vector<std::string> rows; /* each line without its indent */
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // A blank line has no such position and is skipped. Lines that merely continue a
        // description are kept too; they do no harm unless they begin with a flag themselves.
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos)
            rows.push_back(line.substr(start));
    }
    for (const OptionName &name : option_names()) {
        std::string flag = std::string("--") + name.long_name;
        if (name.short_name)
            flag = std::string("-") + name.short_name + ", " + flag;
        // What follows the flag has to end it, or a longer name would pass for a shorter one that
        // it starts with, as --colors would for --color. The carriage return is for output whose
        // lines end in CR LF, since getline() takes off just the LF. The size is compared first,
        // so the index stays inside the row.
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const std::string &row) {
            return row.compare(0, flag.size(), flag) == 0 &&
                   (row.size() == flag.size() || strchr(" [\r", row[flag.size()]) != nullptr);
        });
        EXPECT_TRUE(listed) << flag << " has no row in --help";
    }
}

TEST(Cli, ColourOnlyWhenAskedOrOnATerminal)
{
    /* The output here is a file: no colour unless asked for. */
    for (const char *never : {"--color=never", "--color=auto", "--colour=never"}) {
        const ToolResult plain = run_tool({never, kShared});
        EXPECT_EQ(plain.out, kSharedShown) << never;
    }
    EXPECT_EQ(run_tool({kShared}).out.find('\033'), std::string::npos);
    EXPECT_EQ(run_tool({"--color", "never", kShared}).out, kSharedShown);
    // The value of --color may be left out, and the option that comes next must not be taken for
    // it: in the first form --cat follows directly and still has to work as a filter. As a word of
    // its own, "always" is taken as the value.
    for (const std::vector<std::string> &always :
         {std::vector<std::string>{"--color"}, std::vector<std::string>{"--color=always"},
          std::vector<std::string>{"--color", "always"}}) {
        std::vector<std::string> args = always;
        args.insert(args.end(), {"--cat", "SQL,ERROR", kShared});
        const ToolResult coloured = run_tool(args);
        EXPECT_EQ(coloured.status, 0) << coloured.err;
        // The prefix, the tag and the message are separate stretches, and the colour is reset
        // before the message, so its text keeps the terminal's own colour. The tag's padding lies
        // inside its stretch.
        EXPECT_NE(coloured.out.find("\033[2mTID:1a2c \033[0m\033[36m(SQL)   \033[0mSELECT"),
                  std::string::npos)
            << coloured.out;
        EXPECT_NE(coloured.out.find("\033[1;31m(ERROR) \033[0mDeadlock"), std::string::npos);
        EXPECT_NE(coloured.out.find("\033[7m[cut after the prefix: no message]\033[0m\n"),
                  std::string::npos);
    }
}

// The expression n+ finds three places in "Open connection": the n of Open, the double n as one
// stretch and the last n. Marks are put around these and the rest of the message stays as it was.
TEST(Cli, MarksWhatTheExpressionMatchedWhenColoured)
{
    const ToolResult marked = run_tool({"--color=always", "-e", "n+", "--cat", "ENTRY", kShared});
    EXPECT_EQ(marked.status, 0);
    EXPECT_NE(marked.out.find("\033[32m(ENTRY) \033[0mOpe\033[1;30;43mn\033[0m co"
                              "\033[1;30;43mnn\033[0mectio\033[1;30;43mn\033[0m\n"),
              std::string::npos)
        << marked.out;
    /* A match that may be empty marks only what it takes. */
    const ToolResult empty = run_tool({"--color=always", "-e", "x*", "--tid", "5", kShared});
    // x* matches the empty text at each position of "Property 8", which has no x. No marks may
    // appear, and the search has to move on after an empty match or it would not end.
    EXPECT_NE(empty.out.find("\033[33m(GET)   \033[0mProperty 8\n"), std::string::npos)
        << empty.out;
    // The same expression without colour gives the line as written, so the marks depend on colour
    // and not on -e.
    EXPECT_EQ(run_tool({"-e", "n+", "--cat", "ENTRY", kShared}).out,
              "TID:1a2c (ENTRY) Open connection\n");
}

// No operand at all and the operand "-" both mean standard input. The fixture is passed through
// unchanged and must look just as it does when it is read by name, the mark on its cut last line
// included.
TEST(Cli, ReadsStandardInput)
{
    const std::string text = read_file(KIVTRACE_FIXTURES "/shared.trc");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
        const ToolResult result = run_tool(args, text);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kSharedShown);
    }
    EXPECT_EQ(run_tool({"--tid", "5"}, text).out, "TID:   5 (GET)   Property 8\n");
}

TEST(Cli, MalformedInputHasAClearResult)
{
    TempDir dir;
    std::string every_byte;
    // The counter is an int because a char could not reach 256 and the loop would not end. The
    // bytes include NUL and a line break inside the message, so text handled as a C string would
    // be cut short.
    for (int byte = 0; byte < 256; byte++)
        every_byte += char(byte);
    const std::string binary = "TID:1a2c (SQL)   " + every_byte + "\nTID:  3c (SQL)   b\n";
    const std::string huge =
        "TID:1a2c (SQL)   " + std::string(8 << 20, 'x') + "\nTID:  3c (SQL)   b\n";
    const std::string no_break(3 << 20, 'y');
    // A case without a text in says must leave standard error empty. Input with no trace prefix is
    // shown but gets a note and status 1; an empty file gets status 1 without a note; a prefix cut
    // short at the end is marked in the output while the status stays 0.
    const struct {
        const char *name;
        std::string text;
        std::string out;
        int status;
        const char *says; /* on standard error; nullptr: nothing */
    } cases[] = {
        {"binary", binary, binary, 0, nullptr},
        {"no prefix at all", "just some text\nmore text", "just some text\nmore text\n", 1,
         "no trace prefix found"},
        {"huge line", huge, huge, 0, nullptr},
        {"huge text without prefix or line break", no_break, no_break + "\n", 1,
         "no trace prefix found"},
        {"prefix cut short", "TID:1a2c (SQL)   a\nTIME:3/5/2024-14:7",
         "TID:1a2c (SQL)   a\nTIME:3/5/2024-14:7 [cut: the file ends inside a prefix]\n", 0,
         nullptr},
        {"empty", "", "", 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so write_file() has to replace what the case before left
        // there; an append would mix them.
        const std::string file = dir.file("input.trc");
        write_file(file, c.text);
        const ToolResult result = run_tool({file});
        EXPECT_EQ(result.status, c.status);
        // Only the size is printed on a failure, as the outputs run to 8 MiB and one of them holds
        // raw control bytes.
        EXPECT_TRUE(result.out == c.out) << "output of " << result.out.size() << " bytes";
        if (c.says)
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        else
            EXPECT_EQ(result.err, "");
    }
    // The totals must come out right for a message far larger than a usual buffer: 17 bytes of
    // prefix, 8388608 of text and a line break, then a second line of 19, which makes 8388645
    // bytes in 2 lines.
    write_file(dir.file("input.trc"), huge);
    const ToolResult stats = run_tool({"--stats", dir.file("input.trc")});
    const std::string counts =
        "lines             2\nbytes             " + std::to_string(huge.size()) + "\n";
    EXPECT_EQ(stats.out.substr(0, counts.size()), counts);
}

namespace {

/* Waits for a note on the standard error of a running kivtrace. */
bool tool_says(ToolProcess &process, const std::string &text)
{
    for (;;) {
        // Asked before the file is read, not after: if the tool ends in between, the read still
        // sees all it wrote. In the other order a note written just before the end could be
        // missed. The answer is also the result, so a text found after the tool has ended counts
        // as false.
        const bool running = tool_running(process);
        if (read_file(process.err_file).find(text) != std::string::npos)
            return running;
        // The one way out when the text does not come. There is no time limit here, so the process
        // has to be started with --for or the loop could run on without end.
        if (!running)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

// Two ways for a name to pass to a new file are tried in one run: deleted and made again, and
// replaced by a rename. The waits between the steps matter, because a change made before the tool
// has read the former file would lose lines that the final comparison expects.
TEST(Cli, FollowReadsAFileThatTookTheNameFromItsStart)
{
    TempDir dir;
    const std::string file = dir.file("TraceLog");
    write_file(file, "TID:1a2c (SQL)   first run A\nTID:1a2c (SQL)   first run B\n");

    ToolProcess process;
    ASSERT_TRUE(tool_start(process, {"-f", "--for", "8", file}));
    EXPECT_TRUE(tool_shows(process, "first run B\n"));
    /* Deleted and made again, longer than the old one... */
    remove_tree(file);
    // The new file has three lines of 30 bytes, 90 in all, against 58 in the old one. It did not
    // get shorter, so its size alone cannot give away that it is another file, and reading on from
    // offset 58 would skip its start.
    write_file(file, "TID:1a2c (SQL)   second run A\nTID:1a2c (SQL)   second run B\n"
                     "TID:1a2c (SQL)   second run C\n");
    EXPECT_TRUE(tool_shows(process, "second run C\n"));
    /* ...and replaced by a rename, as a rotation does. */
    const std::string next = dir.file("TraceLog.new");
    // Written in full under another name first, so that the followed name passes straight to a
    // complete file. At 99 bytes it is again longer than the one it replaces.
    write_file(next, "TID:1a2c (SQL)   third run A, longer than the lines of the second run\n"
                     "TID:1a2c (SQL)   third run B\n");
    std::error_code error;
    std::filesystem::rename(next, file, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(tool_shows(process, "third run B\n"));
    // After the switch the tool has to go on from where it stopped in the new file; a wrong offset
    // would show here as a line lost or repeated.
    append_file(file, "TID:1a2c (SQL)   third run C\n");
    EXPECT_TRUE(tool_shows(process, "third run C\n"));

    const ToolResult result = tool_wait(process);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "TID:1a2c (SQL)   first run A\nTID:1a2c (SQL)   first run B\n"
                          "TID:1a2c (SQL)   second run A\nTID:1a2c (SQL)   second run B\n"
                          "TID:1a2c (SQL)   second run C\n"
                          "TID:1a2c (SQL)   third run A, longer than the lines of the second run\n"
                          "TID:1a2c (SQL)   third run B\nTID:1a2c (SQL)   third run C\n");
    EXPECT_EQ(lines_of(result.err), 2u) << "one note per new file: " << result.err;
    EXPECT_NE(result.err.find(file + " was replaced: reading it from its start"), std::string::npos)
        << result.err;
}

TEST(Cli, FollowWaitsForAFolderThatIsNotThereYet)
{
    TempDir dir;
    const std::string folder = dir.file("d4");
    ToolProcess process;
    ASSERT_TRUE(tool_start(process, {"-f", "--for", "5", folder}));
    // The folder is made only after the note has been seen. Made earlier, it might be there at the
    // tool's first look and the waiting would go untested.
    EXPECT_TRUE(tool_says(process, "d4 does not exist yet: waiting for it"));
    make_dir(folder);
    write_file(join_path(folder, "TraceLog3c.trc"), "TID:  3c (EXIT)  came later\n");
    EXPECT_TRUE(tool_shows(process, "came later\n"));
    const ToolResult result = tool_wait(process);
    EXPECT_EQ(result.status, 0) << "waiting is no trouble";
    EXPECT_EQ(result.out, "TID:  3c (EXIT)  came later\n");
    // One line for the whole wait: the note is not repeated at each look.
    EXPECT_EQ(lines_of(result.err), 1u) << result.err;

    /* Nothing ever came: nothing matched. */
    const ToolResult never = run_tool({"-f", "--for", "0.5", dir.file("d5")});
    EXPECT_EQ(never.status, 1);
    EXPECT_NE(never.err.find("d5 does not exist yet"), std::string::npos) << never.err;
}

TEST(Cli, FollowsFilesAsTheyGrowAndNewFilesAsTheyCome)
{
    TempDir dir;
    const std::string a = dir.file("TraceLog1a2c.trc"), b = dir.file("TraceLog3c.trc");
    std::string first_lines, last_ten;
    for (int i = 1; i <= 12; i++) {
        const std::string line = "TID:1a2c (SQL)   line " + std::to_string(i) + "\n";
        first_lines += line;
        if (i > 2)
            last_ten += line;
    }
    write_file(a, first_lines);

    ToolProcess process;
    ASSERT_TRUE(tool_start(process, {"-f", "--for", "6", dir.path}));
    /* Each step waits for its line to show before the next, so the order is
       known; each must show while kivtrace is still following. */
    EXPECT_TRUE(tool_shows(process, "line 12\n"));
    // Read while the tool is still running, before a line is added, so that it shows the starting
    // lines by themselves.
    EXPECT_EQ(read_file(process.out_file), last_ten) << "the last ten lines first";

    append_file(a, "TID:1a2c (SQL)   appended\n");
    EXPECT_TRUE(tool_shows(process, "appended\n"));

    write_file(b, "TID:  3c (EXIT)  new file\n");
    EXPECT_TRUE(tool_shows(process, "new file\n"));

    /* The prefix alone for two polls: held back, not shown as cut. */
    append_file(a, "TID:1a2c (ERROR) ");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    append_file(a, "its message\n");
    EXPECT_TRUE(tool_shows(process, "its message\n"));

    // This rewrites the file with 23 bytes where it had 26. The loss of length is what shows that
    // it was truncated, and it has to be read again from the start; a text of the same length or
    // longer would not test that.
    write_file(b, "TID:  3c (EXIT)  again\n");
    EXPECT_TRUE(tool_shows(process, "again\n"));

    const ToolResult result = tool_wait(process);
    EXPECT_EQ(result.status, 0);
    // The whole output is compared, so a line shown twice fails as surely as one that is missing.
    EXPECT_EQ(result.out, last_ten + "TID:1a2c (SQL)   appended\n"
                                     "TID:  3c (EXIT)  new file\n"
                                     "TID:1a2c (ERROR) its message\n"
                                     "TID:  3c (EXIT)  again\n");
    EXPECT_NE(result.err.find("TraceLog3c.trc was truncated"), std::string::npos) << result.err;
}

namespace {

/* The lines of two threads with calls and statements, cut into a capped
   file's history at whole lines (generation 3 the oldest), one call
   open across two of them, and the clock set back at one cut: written
   whole, and written cycled. */
struct Cycled {
    // Has to stay the first member: members are initialized in the order they are declared, and
    // the two paths after it are built from it.
    TempDir dir;
    std::string whole = dir.file("whole.trc");
    std::string live = join_path(dir.file("set"), "trace.trc");
    std::string text;

    explicit Cycled(bool timed)
    {
        make_dir(dir.file("set"));
        std::vector<std::string> lines;
        for (int n = 0; n < 40; n++) {
            const int second = n < 20 ? n : n - 5; /* set back at the second cut */
            std::string line = timed ? "TIME:3/5/2024-14:7:" + std::to_string(second) + ":0 " : "";
            line += n % 2 ? "TID:  3c " : "TID:1a2c ";
            if (n % 8 < 2)
                line += "(ENTRY) Execute " + std::to_string(n / 2) + "\n";
            else if (n % 8 < 6)
                line += "(SQL)   SELECT name FROM t WHERE id = " + std::to_string(n) + "\n";
            else
                line += "(EXIT)  Execute " + std::to_string(n / 2 - 3) + "\n";
            lines.push_back(line);
            text += line;
        }
        write_file(whole, text);
        const std::string parts[] = {"trace.3.trc", "trace.2.trc", "trace.1.trc", "trace.trc"};
        const size_t cuts[] = {0, 9, 20, 29, 40};
        for (int p = 0; p < 4; p++) {
            std::string part;
            for (size_t n = cuts[p]; n < cuts[p + 1]; n++)
                part += lines[n];
            write_file(join_path(dir.file("set"), parts[p]), part);
        }
    }
};

/* The output with the files the lines came from taken out. */
std::string without_files(std::string text, const std::vector<std::string> &paths)
{
    // A path is matched together with its parentheses, hence the 2 added to its length. The
    // replacement holds none of the paths, so the search comes to an end.
    for (const std::string &path : paths)
        for (size_t at; (at = text.find("(" + path + ")")) != std::string::npos;)
            text.replace(at, path.size() + 2, "(file)");
    return text;
}

} // namespace

// The uncut file is the reference: each report on it is compared with the same report on the live
// file alone and on its folder. Naming the live file must therefore bring in its older generations
// as well. Paths are evened out first, as they are the one difference allowed.
TEST(Cli, ReadsACycledFileAsItsWholeHistoryInItsOrder)
{
    for (const bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "time stamps" : "no time stamps");
        Cycled c(timed);
        const std::vector<std::string> set = {join_path(c.dir.file("set"), "trace.3.trc"),
                                              join_path(c.dir.file("set"), "trace.2.trc"),
                                              join_path(c.dir.file("set"), "trace.1.trc"), c.live,
                                              c.whole};
        for (const std::vector<std::string> &report :
             std::vector<std::vector<std::string>>{{}, {"--stats"}, {"--calls"}, {"--sql"}}) {
            std::vector<std::string> args = report;
            args.push_back(c.whole);
            const ToolResult whole = run_tool(args);
            for (const std::string &operand : {c.live, c.dir.file("set")}) {
                SCOPED_TRACE(operand + (report.empty() ? "" : " " + report[0]));
                // The last argument is the operand, put there for the reference run, and is
                // swapped here so that both runs have the same options.
                args.back() = operand;
                const ToolResult cycled = run_tool(args);
                EXPECT_EQ(cycled.status, 0) << cycled.err;
                // This matters most without time stamps, where separate files would get the note
                // that they are not merged by time.
                EXPECT_EQ(cycled.err, whole.err) << "one history is no files to merge";
                EXPECT_EQ(without_files(cycled.out, set), without_files(whole.out, set));
            }
            // Ties the plain output to the text that was written. Without it, both runs could be
            // wrong in the same way and still agree.
            if (report.empty())
                EXPECT_EQ(whole.out, c.text);
        }
    }
}

TEST(Cli, FollowsALiveFileAcrossItsCyclesWithoutLossOrRepeat)
{
    TempDir dir;
    const std::string live = dir.file("trace.trc");
    const auto line = [](int n) { return "TID:1a2c (SQL)   line " + std::to_string(n) + "\n"; };
    /* As the library cycles with two generations kept: the oldest
       deleted, each moved up, the live file renamed, a new one made. */
    const auto cycle = [&] {
        // Shared by all the steps and overwritten by each. Only the last rename is checked,
        // because in the first cycles there is no trace.2.trc or trace.1.trc yet and those steps
        // may fail. The order counts: a file moved before the one above it would overwrite it. No
        // live file is left at the end; the append in write() makes the next one.
        std::error_code error;
        std::filesystem::remove(join_path(dir.path, "trace.2.trc"), error);
        std::filesystem::rename(join_path(dir.path, "trace.1.trc"),
                                join_path(dir.path, "trace.2.trc"), error);
        std::filesystem::rename(live, join_path(dir.path, "trace.1.trc"), error);
        ASSERT_FALSE(error) << error.message();
    };
    std::string expected;
    const auto write = [&](int n) {
        append_file(live, line(n));
        expected += line(n);
    };
    write(1);
    cycle();
    write(2);

    ToolProcess process;
    ASSERT_TRUE(tool_start(process, {"-f", "--for", "6", dir.path}));
    EXPECT_TRUE(tool_shows(process, line(2)));
    /* Lines written just before a cycle are read from the renamed file. */
    write(3);
    cycle();
    write(4);
    EXPECT_TRUE(tool_shows(process, line(4)));
    /* Two cycles between two looks: the one read, then the one between. */
    write(5);
    cycle();
    write(6);
    cycle();
    write(7);
    EXPECT_TRUE(tool_shows(process, line(7)));
    /* A new thread's file that has cycled already comes whole. */
    const std::string other = dir.file("trace3c.trc");
    // The older generation is written before the live file, so once the newer line can be seen,
    // the older one is there to be read ahead of it.
    write_file(join_path(dir.path, "trace3c.1.trc"), "TID:  3c (SQL)   older\n");
    write_file(other, "TID:  3c (SQL)   newer\n");
    EXPECT_TRUE(tool_shows(process, "newer\n"));

    const ToolResult result = tool_wait(process);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected + "TID:  3c (SQL)   older\nTID:  3c (SQL)   newer\n");
    EXPECT_EQ(result.err, "") << "a cycle is no replaced file";
}
