/*
 * test_library_reports.cpp - the reports on traces the library wrote: the
 * same workload in one shared file and in a file per thread gives the same
 * calls, statements and summary, since a thread is its id in either.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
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

    const std::vector<std::vector<std::string>> reports = {{"--calls", "-n", "0"},
                                                           {"--sql"},
                                                           {"--stats"},
                                                           {"--calls=exact", "-n", "0", "--cat",
                                                            "ENTRY,EXIT"}};
    for (const std::vector<std::string> &report : reports) {
        std::vector<std::string> a = report, b = report;
        a.push_back(host_path(per_thread));
        b.push_back(host_path(join_path(shared, "TraceLog")));
        const ToolResult from_files = run_tool(a), from_shared = run_tool(b);
        EXPECT_EQ(from_files.status, 0) << from_files.err;
        EXPECT_EQ(from_files.err, "");
        EXPECT_EQ(from_files.out, from_shared.out) << report[0];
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
