/*
 * test_library_reports.cpp - the reports on traces the library wrote: the
 * same workload in one shared file and in a file per thread gives the same
 * calls, statements and summary, since a thread is its id in either.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sample_trace.h"
#include "testutil.h"
#include "tool_runner.h"

namespace {

/* The line of a report that ends with the given name. */
std::string line_ending_with(const std::string &report, const std::string &name)
{
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line))
        if (line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            return line;
    return "";
}

/* The first three columns of a line of the calls table. */
std::string counts_of(const std::string &line)
{
    std::istringstream in(line);
    std::string calls, open, cut;
    in >> calls >> open >> cut;
    return calls + " " + open + " " + cut;
}

} // namespace

TEST(ReportsOnLibrary, SharedAndPerThreadTracesGiveTheSameReports)
{
    TempDir dir;
    const std::string per_thread = dir.file("perthread"), shared = dir.file("shared");
    make_dir(per_thread);
    make_dir(shared);
    ASSERT_EQ(dir.path.find('.'), std::string::npos) << dir.path;
    ASSERT_TRUE(write_sample_trace(join_path(per_thread, "TraceLog"), true, 1));
    ASSERT_TRUE(write_sample_trace(join_path(shared, "TraceLog"), false, 1));

    const std::vector<std::vector<std::string>> reports = {
        {"--calls"}, {"--sql"}, {"--stats"}, {"--calls=exact", "--cat", "ENTRY,EXIT"}};
    /* The slowest calls name their files, which differ. */
    const auto without_files = [](const std::string &report) {
        return report.substr(0, report.find("\nslowest calls\n"));
    };
    for (const std::vector<std::string> &report : reports) {
        std::vector<std::string> a = report, b = report;
        a.push_back(host_path(per_thread));
        b.push_back(host_path(join_path(shared, "TraceLog")));
        const ToolResult from_files = run_tool(a), from_shared = run_tool(b);
        EXPECT_EQ(from_files.status, 0) << from_files.err;
        EXPECT_EQ(from_files.err, "");
        EXPECT_EQ(without_files(from_files.out), without_files(from_shared.out)) << report[0];
    }

    /* Four threads of 40 iterations; Prepare never sees its EXIT, and the
       first thread's Disconnect is open at the end. */
    const std::string calls = run_tool({"--calls", host_path(per_thread)}).out;
    EXPECT_EQ(counts_of(line_ending_with(calls, "  Execute ?")), "160 0 0") << calls;
    EXPECT_EQ(counts_of(line_ending_with(calls, "  Fetch ? rows")), "160 0 0") << calls;
    EXPECT_EQ(counts_of(line_ending_with(calls, "  Prepare ?")), "16 16 0") << calls;
    EXPECT_EQ(counts_of(line_ending_with(calls, "  Disconnect")), "1 1 0") << calls;
    EXPECT_NE(calls.find("slowest calls"), std::string::npos);
}

TEST(ReportsOnLibrary, DiffFindsTheChangeEachTracePlantedAndNothingElse)
{
    TempDir dir;
    ASSERT_EQ(dir.path.find('.'), std::string::npos) << dir.path;
    /* Each trace in a folder of its own; the operand is the folder of the
       per-thread files, or the shared file. */
    const auto trace = [&](const char *name, bool per_thread, SampleChange change) {
        const std::string folder = dir.file(std::string(name) + (per_thread ? "_perthread" : ""));
        make_dir(folder);
        const std::string log = join_path(folder, "TraceLog");
        EXPECT_TRUE(write_sample_trace(log, per_thread, 1, change));
        return host_path(per_thread ? folder : log);
    };
    const std::string shared = trace("plain", false, SAMPLE_AS_IS);
    for (const bool per_thread : {false, true}) {
        SCOPED_TRACE(per_thread ? "per thread" : "shared");
        const std::string plain = per_thread ? trace("plain", true, SAMPLE_AS_IS) : shared;
        /* The same workload: the threads in the other order, or the other
           mode. */
        for (const std::string &same :
             {trace("reversed", per_thread, SAMPLE_THREADS_REVERSED), shared}) {
            const ToolResult result = run_tool({"--diff", plain, same, "--fail-on", "any"});
            EXPECT_EQ(result.status, 0) << result.out << result.err;
            EXPECT_NE(result.out.find("0 changes listed"), std::string::npos) << result.out;
        }
        const struct {
            SampleChange change;
            const char *rule, *first;
        } changes[] = {
            {SAMPLE_FETCH_SLOWER, "median+50%",
             R"("flagged":true,"what":"call median","kind":"call","measure":"time",)"
             R"("group":"Fetch ? rows")"},
            {SAMPLE_NEW_STATEMENT, "new-statement",
             R"("flagged":true,"what":"new statement","kind":"statement","measure":"presence",)"
             R"("group":"delete from audit where id = ?","example":"DELETE FROM audit WHERE id)"},
        };
        for (const auto &c : changes) {
            const std::string changed = trace(c.rule, per_thread, c.change);
            const ToolResult rows =
                run_tool({"--diff", plain, changed, "--format", "ndjson", "--fail-on", c.rule});
            EXPECT_EQ(rows.status, 1) << rows.out << rows.err;
            EXPECT_EQ(rows.out.compare(0, 9, "{\"rank\":1"), 0) << rows.out;
            EXPECT_NE(rows.out.substr(0, rows.out.find('\n')).find(c.first), std::string::npos)
                << rows.out;
        }
    }
}

TEST(ReportsOnLibrary, VerifyFindsTheOneCallTheSampleLeavesOpenAndNothingElse)
{
    /* Its Prepare calls end unclosed with their Execute: no defect of the
       trace; its Disconnect is open at the end.  A trace the library wrote
       whole holds nothing else to report, in either mode. */
    for (const bool per_thread : {false, true}) {
        TempDir dir;
        const std::string log = dir.file("TraceLog");
        ASSERT_TRUE(write_sample_trace(log, per_thread, 2));
        const ToolResult result = run_tool({"--verify", host_path(per_thread ? dir.path : log)});
        EXPECT_EQ(result.status, 1) << result.err;
        const std::string last =
            result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
        EXPECT_EQ(last.substr(last.find(':')), ": 1 defect (1 open-call)\n") << result.out;
        EXPECT_NE(result.out.find("a call still open at the end"), std::string::npos);
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
    }
}

namespace {

/* The rows of a diff as ndjson, but for what redaction changes: the sizes
   of lines, the examples as written, the traces' names, and the ranks and
   levels, which the tests of the sizes move. */
std::vector<std::string> diff_rows(const std::string &before, const std::string &after)
{
    const ToolResult result = run_tool({"--diff", before, after, "--format", "ndjson"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> rows;
    std::istringstream in(result.out);
    static const std::regex kChanged("\"rank\":[0-9]+,|,\"level\":[^,]*|,\"(example|before_trace|"
                                     "after_trace)\":\"(\\\\.|[^\"\\\\])*\""
                                     "|,\"(before|after)_bytes\":[0-9]+");
    for (std::string row; std::getline(in, row);)
        if (row.find("\"measure\":\"size\"") == std::string::npos)
            rows.push_back(std::regex_replace(row, kChanged, ""));
    return rows;
}

} // namespace

TEST(ReportsOnLibrary, RedactedTracesDiffAsTheOriginalsDo)
{
    TempDir dir;
    const auto trace = [&](const std::string &name, SampleChange change) {
        const std::string folder = dir.file(name), redacted = dir.file(name + "_redacted");
        make_dir(folder);
        EXPECT_TRUE(write_sample_trace(join_path(folder, "TraceLog"), false, 1, change));
        EXPECT_EQ(run_tool({"--redact", "-o", host_path(redacted), host_path(folder)}).status, 0);
        return std::make_pair(host_path(join_path(folder, "TraceLog")),
                              host_path(join_path(redacted, "TraceLog")));
    };
    const auto before = trace("before", SAMPLE_AS_IS);
    for (const auto &change : {std::make_pair("slower", SAMPLE_FETCH_SLOWER),
                               std::make_pair("statement", SAMPLE_NEW_STATEMENT)}) {
        const auto after = trace(change.first, change.second);
        const std::vector<std::string> original = diff_rows(before.first, after.first);
        ASSERT_FALSE(original.empty()) << change.first;
        EXPECT_NE(original[0].find("\"flagged\":true"), std::string::npos) << original[0];
        EXPECT_EQ(diff_rows(before.second, after.second), original) << change.first;
    }
}
