/*
 * test_library.cpp - kivtrace reading what the library itself writes, in
 * both modes, while the library still holds its trace files open (with
 * read sharing only, which the Windows build's file service enforces).
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testutil.h"
#include "tool_runner.h"
#include "trace_fixture.h"

namespace {

struct TracedLine {
    WORD millisecond;
    uint32_t category;
    const char *message;
};

struct TracingThread {
    DWORD id;
    std::vector<TracedLine> lines;
};

/* 5 March 2024, 14:07:09 and the given millisecond. */
SYSTEMTIME at_millisecond(WORD millisecond)
{
    // SYSTEMTIME puts the day of the week between month and day, so the 2 is Tuesday and the 5 is
    // the day of the month.
    return SYSTEMTIME{2024, 3, 2, 5, 14, 7, 9, millisecond};
}

// Sets the fake id once and the fake clock before each call, so every line gets a stamp known in
// advance.
void trace_as(const TracingThread &thread)
{
    trace_fake_thread_id(thread.id);
    for (const TracedLine &line : thread.lines) {
        const SYSTEMTIME time = at_millisecond(line.millisecond);
        trace_fake_local_time(&time);
        // The message goes in as an argument to "%s", so a percent sign in it would not be read as
        // a format.
        KivTrace(line.category, 1, "%s", line.message);
    }
}

class ReaderOnLibrary : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it.
    std::string log = dir.file("TraceLog");

    // Runs even when an ASSERT ends the test early, and before dir is destroyed, so tracing is
    // detached while the folder still exists.
    void TearDown() override
    {
        trace_detach();
        trace_fake_thread_id(0);
        trace_fake_local_time(nullptr);
    }
};

} // namespace

TEST_F(ReaderOnLibrary, MergesPerThreadFilesWhileTheirThreadsHoldThemOpen)
{
    /* A dot in a folder's name is no extension: the files are
       <name><id>.trc, which the pattern finds. */
    const std::string folder = dir.file("run.1");
    ASSERT_TRUE(make_dir(folder));
    const std::string name = join_path(folder, "TraceLog");
    ASSERT_TRUE(trace_attach({name.c_str(), "1", "255", "3"}));
    // The milliseconds interleave across threads (0 and 5, 1 and 4, 2 and 3), so joining the files
    // end to end in any order cannot give the expected output.
    const std::vector<TracingThread> threads = {
        {0x1a2c, {{1, KIV_CAT_SQL, "a1\n"}, {4, KIV_CAT_EXIT, "a2\n"}}},
        {0x3c, {{2, KIV_CAT_ENTRY, "b1 without a line break "}, {3, KIV_CAT_ERROR, "b2\n"}}},
        {0x12345, {{0, KIV_CAT_DTXN, "c1\nand more\n"}, {5, 0x80, "c2\n"}}},
    };
    Meeting traced(int(threads.size())), read(1);
    std::vector<std::thread> running;
    for (const TracingThread &thread : threads)
        running.emplace_back([&] {
            trace_as(thread);
            traced.arrive();
            // Holds the thread before its detach until both tool runs are over, which keeps its
            // file open while kivtrace reads.
            read.wait();
            trace_thread_detach();
        });
    traced.wait();
    const ToolResult byFolder = run_tool({host_path(folder)});
    const ToolResult result = run_tool({host_path(join_path(folder, "TraceLog*.trc"))});
    read.arrive();
    for (std::thread &thread : running)
        thread.join();

    // Checks come after the joins: leaving the test with a joinable std::thread would terminate
    // the program.
    EXPECT_EQ(byFolder.out, result.out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Ids are right-aligned to five places, and category 0x80 prints blanks where the others have
    // a label.
    EXPECT_EQ(result.out, "TIME:3/5/2024-14:7:9:0 TID:12345 (DTXN)  c1\nand more\n"
                          "TIME:3/5/2024-14:7:9:1 TID:1a2c (SQL)   a1\n"
                          "TIME:3/5/2024-14:7:9:2 TID:  3c (ENTRY) b1 without a line break \n"
                          "TIME:3/5/2024-14:7:9:3 TID:  3c (ERROR) b2\n"
                          "TIME:3/5/2024-14:7:9:4 TID:1a2c (EXIT)  a2\n"
                          "TIME:3/5/2024-14:7:9:5 TID:12345         c2\n");
}

TEST_F(ReaderOnLibrary, FollowsTheSharedFileAsTheLibraryWritesIt)
{
    ASSERT_TRUE(trace_attach({log.c_str(), "1", "255", "2"}));
    trace_as({0x1a2c, {{1, KIV_CAT_SQL, "first\n"}}});

    ToolProcess process;
    ASSERT_TRUE(tool_start(process, {"-f", "--for", "4", host_path(log)}));
    // Seeing the first line before tracing the second proves that the second is picked up by
    // following, not by the initial read.
    EXPECT_TRUE(tool_shows(process, "first\n"));
    /* The library goes on writing while kivtrace reads the file. */
    trace_as({0x3c, {{2, KIV_CAT_ERROR, "second\n"}}});
    EXPECT_TRUE(tool_shows(process, "second\n"));
    const ToolResult result = tool_wait(process);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "TIME:3/5/2024-14:7:9:1 TID:1a2c (SQL)   first\n"
                          "TIME:3/5/2024-14:7:9:2 TID:  3c (ERROR) second\n");
    const ToolResult stats = run_tool({"--stats", "--tid", "3c", host_path(log)});
    // The 20 characters are the whole first row with its line break; the filter counts one of the
    // two lines.
    EXPECT_EQ(stats.out.substr(0, 20), "lines             1\n");
}
