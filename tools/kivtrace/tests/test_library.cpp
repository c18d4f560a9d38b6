/*
 * test_library.cpp - kivtrace reading what the library itself writes, in
 * both modes, while the library still holds its trace files open (with
 * read sharing only, which the Windows build's file service enforces),
 * its input stage reading files that a cycle renames between two of its
 * reads; and --verify finding what a full disk and a crash leave in them.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "input/merge.h"
#include "input/operands.h"
#include "input/tail.h"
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

namespace {

/* The notices the library gave. */
std::vector<std::string> gNotices;

void WINAPI collect_notice(LPCSTR text)
{
    gNotices.push_back(text);
}

/* A line of about a kilobyte, numbered. */
std::string big_message(int n)
{
    return "line " + std::to_string(n) + " " + std::string(1000, 'x') + "\n";
}

/* 5 March 2024, from 14:00:00.000 on, a millisecond a step. */
SYSTEMTIME at_step(int step)
{
    return SYSTEMTIME{
        2024, 3, 2, 5, 14, WORD(step / 60000), WORD(step / 1000 % 60), WORD(step % 1000)};
}

/* Calls of two threads, each an ENTRY, a statement of a kilobyte and an
   EXIT, a millisecond apart: some 3 MB. */
void trace_calls(void)
{
    const std::string note(900, 'n');
    for (int call = 0; call < 3000; call++) {
        trace_fake_thread_id(call % 2 ? 0x3c : 0x1a2c);
        for (int part = 0; part < 3; part++) {
            const SYSTEMTIME time = at_step(call * 3 + part);
            trace_fake_local_time(&time);
            if (part == 0)
                KivTrace(KIV_CAT_ENTRY, 1, "Execute %d\n", call);
            else if (part == 1)
                KivTrace(KIV_CAT_SQL, 1, "SELECT name FROM orders WHERE note = '%s' AND id = %d\n",
                         note.c_str(), call);
            else
                KivTrace(KIV_CAT_EXIT, 1, "Execute %d\n", call);
        }
    }
}

/* The output with the names of the files the lines came from (at the end
   of the slowest calls' lines) taken out. */
std::string without_file_names(const std::string &text)
{
    std::string out;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t file = line.rfind(" (");
        if (file != std::string::npos && !line.empty() && line.back() == ')')
            line.erase(file);
        out += line + "\n";
    }
    return out;
}

} // namespace

TEST_F(ReaderOnLibrary, ACappedFilesHistoryReadsAsTheSameLinesWrittenWhole)
{
    const std::string whole = dir.file("whole.log"), capped = dir.file("capped.log");
    ASSERT_TRUE(trace_attach({whole.c_str(), "1", "255", "2"}));
    trace_calls();
    trace_detach();
    ASSERT_TRUE(trace_attach({capped.c_str(), "1", "255", "2", "1", "5"}));
    trace_calls();
    trace_detach();
    ASSERT_TRUE(file_exists(dir.file("capped.2.log"))) << "it cycled";

    for (const char *report : {"--stats", "--calls", "--sql"}) {
        SCOPED_TRACE(report);
        const ToolResult expected = run_tool({report, host_path(whole)});
        const ToolResult result = run_tool({report, host_path(capped)});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(without_file_names(result.out), without_file_names(expected.out));
    }
    const ToolResult lines = run_tool({host_path(capped)});
    EXPECT_EQ(lines.out, read_file(whole));
}

TEST_F(ReaderOnLibrary, VerifyReadsACappedFilesHistoryAsOneAndMissesEachGenerationLost)
{
    /* Calls cross the cycles, so each history is whole only as one
       stream; with a generation gone, that one is said, and the calls it
       held ends or begins of. */
    const std::string capped = dir.file("capped.log");
    ASSERT_TRUE(trace_attach({capped.c_str(), "1", "255", "2", "1", "5"}));
    trace_calls();
    trace_detach();
    ASSERT_TRUE(file_exists(dir.file("capped.2.log"))) << "it cycled";
    const ToolResult whole = run_tool({"--verify", host_path(capped)});
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    EXPECT_EQ(whole.out, "4 files, 9000 trace lines: no defect\n");

    remove_tree(dir.file("capped.1.log"));
    const ToolResult lost = run_tool({"--verify", host_path(dir.path)});
    EXPECT_EQ(lost.status, 1) << lost.err;
    EXPECT_EQ(lost.out.substr(0, lost.out.find('\n') + 1),
              host_path(dir.file("capped.1.log")) +
                  ": a generation is missing: its lines are lost, or its host stopped in the "
                  "middle of a cycle: generation 1 of " +
                  host_path(capped) + "\n");
    EXPECT_NE(lost.out.find("1 missing-file)"), std::string::npos) << lost.out;
}

TEST_F(ReaderOnLibrary, VerifyTakesTheExitsOfCallsBegunInAGenerationTheCapDeletedAsNoDefect)
{
    /* One generation kept: the oldest kept begins inside a call whose
       ENTRY went with the generation the cap deleted before it. */
    const std::string capped = dir.file("capped.log");
    ASSERT_TRUE(trace_attach({capped.c_str(), "1", "255", "2", "1", "1"}));
    trace_calls();
    trace_detach();
    ASSERT_FALSE(file_exists(dir.file("capped.2.log")));
    const ToolResult verified = run_tool({"--verify", host_path(capped)});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out, "2 files, 3298 trace lines: no defect; 1 EXIT line of a call that may "
                            "have begun before the oldest generation\n");
    const ToolResult ndjson = run_tool({"--verify", "--format", "ndjson", host_path(capped)});
    EXPECT_NE(ndjson.out.find(",\"exits_before_oldest\":1}}"), std::string::npos) << ndjson.out;

    /* A generation named alone is a file of its own, whose EXITs need
       their calls. */
    EXPECT_EQ(run_tool({"--verify", host_path(dir.file("capped.1.log"))}).status, 1);
}

/* kivtrace follows the live file while the library cycles it: it shares
   reading, writing and deleting, so it never stands in the way of a
   cycle, and it reads each renamed file to its end before the new one. */
TEST_F(ReaderOnLibrary, FollowsACappedFileAcrossItsCyclesAndNeverHoldsOneUp)
{
    ASSERT_TRUE(trace_attach({log.c_str(), "1", "255", "0", "1", "3"}));
    kiv_os.OutputDebugStringA = collect_notice;
    gNotices.clear();
    trace_fake_thread_id(0x1a2c);
    KivTrace(KIV_CAT_SQL, 1, "%s", big_message(0).c_str());

    ToolProcess process;
    ASSERT_TRUE(tool_start(process, {"-f", "--for", "10", host_path(log)}));
    ASSERT_TRUE(tool_shows(process, "line 0 "));
    std::string expected = "TID:1a2c (SQL)   " + big_message(0);
    /* Some 3.5 MB in bursts: cycles between the reader's looks, and now
       and then two. */
    const int lines = 3500;
    for (int n = 1; n < lines; n++) {
        const std::string message = big_message(n);
        KivTrace(KIV_CAT_SQL, 1, "%s", message.c_str());
        expected += "TID:1a2c (SQL)   " + message;
        if (n % 150 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    KivTrace(KIV_CAT_SQL, 1, "last\n");
    expected += "TID:1a2c (SQL)   last\n";
    EXPECT_TRUE(tool_shows(process, "   last\n"));
    trace_detach();
    const ToolResult result = tool_wait(process);

    EXPECT_TRUE(file_exists(log + ".3")) << "it cycled";
    EXPECT_TRUE(gNotices.empty()) << gNotices[0];
    /* A writer held up for a second between a line's two writes (a loaded
       machine, memcheck) has the line shown cut, its message after it, as
       follow mode shows any line: the bytes are still each there once. */
    std::string shown = result.out;
    const std::string cut = "[cut after the prefix: no message]\n";
    for (size_t at; (at = shown.find(cut)) != std::string::npos;)
        shown.erase(at, cut.size());
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected) << "lines lost, repeated or out of order";
    EXPECT_EQ(result.err, "");
}

namespace {

/* The line of a message written by thread 1a2c, without a time. */
std::string line_of(const std::string &message)
{
    return "TID:1a2c (SQL)   " + message;
}

/* Writes numbered lines of a kilobyte as thread 1a2c until done() says,
   counting on from *n. */
void trace_until(int *n, const std::function<bool()> &done)
{
    trace_fake_thread_id(0x1a2c);
    while (!done())
        KivTrace(KIV_CAT_SQL, 1, "%s", big_message((*n)++).c_str());
}

bool same_file_at(const std::string &path, const FileIdentity &file)
{
    FileIdentity identity;
    return file_identity(path, identity) && same_file(identity, file);
}

} // namespace

/* Files read side by side, past those that stay open between reads: each
   read opens its file again, and a cycle between two reads has given its
   name to another.  Each source reads on in its own file under its
   generation's name, or fails when that file is gone: never another
   file's bytes. */
TEST_F(ReaderOnLibrary, ManyFilesReadOnInTheirOwnFilesWhenACycleRenamesThem)
{
    const std::string live = dir.file("trace.log");
    const size_t others = SOURCE_KEPT_OPEN; /* named before the history, read before it */
    const std::string other = line_of("other\n");
    for (size_t k = 0; k < others; k++)
        write_file(dir.file("other" + std::to_string(10 + k) + ".log"), other);
    ASSERT_TRUE(trace_attach({live.c_str(), "1", "255", "0", "1", "3"}));
    int n = 0;
    uint64_t size = 0;
    trace_until(&n, [&] {
        return file_exists(dir.file("trace.2.log")) && regular_file_size(live, size) &&
               size > 4 * 65536;
    });
    const std::string oldest = read_file(dir.file("trace.2.log"));
    const std::string older = read_file(dir.file("trace.1.log"));
    FileIdentity older_file;
    ASSERT_TRUE(file_identity(dir.file("trace.1.log"), older_file));

    std::vector<OperandFile> files;
    std::vector<std::string> problems;
    resolve_operands({dir.path}, false, files, problems);
    ASSERT_EQ(files.size(), others + 3);
    std::vector<Source> sources;
    add_sources(sources, files);
    Merger merger;
    std::vector<uint32_t> untimed;
    merge_start(merger, sources, SPLIT_AT_END, untimed); /* a read of each */
    /* Two cycles: the oldest deleted, the others two generations up. */
    trace_until(&n, [&] { return same_file_at(dir.file("trace.3.log"), older_file); });
    const std::string was_live = read_file(dir.file("trace.2.log"));
    std::vector<std::string> texts(sources.size());
    Record record;
    while (merge_next(merger, record))
        texts[record.source].append(record.text, record.size);
    trace_detach();

    for (size_t k = 0; k < others; k++)
        EXPECT_EQ(texts[k], other) << sources[k].path;
    const Source &gone = sources[others];
    EXPECT_EQ(gone.path, dir.file("trace.2.log"));
    EXPECT_TRUE(gone.failed);
    EXPECT_EQ(gone.error, "the file read was replaced under its name, and is in none of its "
                          "generations: it is read up to byte " +
                              std::to_string(texts[others].size()));
    EXPECT_LT(texts[others].size(), oldest.size());
    EXPECT_TRUE(oldest.compare(0, texts[others].size(), texts[others]) == 0)
        << "another file's bytes";
    EXPECT_FALSE(sources[others + 1].failed) << sources[others + 1].error;
    EXPECT_EQ(texts[others + 1].size(), older.size());
    EXPECT_TRUE(texts[others + 1] == older) << "another file's bytes";
    EXPECT_FALSE(sources[others + 2].failed) << sources[others + 2].error;
    EXPECT_EQ(texts[others + 2].size(), was_live.size());
    EXPECT_TRUE(texts[others + 2] == was_live) << "another file's bytes";
}

namespace {

/* The platform under the library, and what to run once its cycle has
   renamed the live file and before it opens the next. */
kiv_syscalls gPlatform;
std::string gLive;
std::function<void()> gInCycle;

BOOL WINAPI rename_then_read(LPCSTR from, LPCSTR to, DWORD flags)
{
    const BOOL renamed = gPlatform.MoveFileExA(from, to, flags);
    if (renamed && gInCycle && gLive == from) {
        const std::function<void()> step = std::move(gInCycle);
        gInCycle = nullptr;
        step();
    }
    return renamed;
}

/* A follower as follow mode is: its tail, the text its sources gave, and
   each failure they reported. */
struct Following {
    Tail tail;
    std::string text;
    std::vector<std::string> failures;
};

/* What the follower's sources give now, without a look first. */
void read_on(Following &f, const std::vector<SplitEnd> &ends)
{
    Record record;
    for (size_t i = 0; i < f.tail.sources.size(); i++) {
        Source &source = f.tail.sources[i];
        while (tail_next(f.tail, i, ends[i], record))
            f.text.append(record.text, record.size);
        if (source.failed)
            f.failures.push_back(source.path + ": " + source.error);
    }
}

std::vector<SplitEnd> look(Following &f, bool last_round)
{
    std::vector<SplitEnd> ends;
    for (size_t i = 0; i < f.tail.sources.size(); i++)
        ends.push_back(tail_look(f.tail, i, last_round));
    return ends;
}

/* A round of follow mode: a look at each file, then what it gives. */
void follow_round(Following &f, bool last_round)
{
    read_on(f, look(f, last_round));
}

} // namespace

/* A follower's reads at the worst moments of the library's cycles: while
   the live name has no file (renamed, the next not open yet), and while it
   catches up with one cycle when the next comes.  Every line once, in its
   order, and no failure. */
TEST_F(ReaderOnLibrary, AFollowerReadsEveryLineOnceWhateverMomentOfACycleItReadsAt)
{
    const std::string live = dir.file("trace.log");
    ASSERT_TRUE(trace_attach({live.c_str(), "1", "255", "0", "1", "3"}));
    gPlatform = kiv_os;
    gLive = live;
    kiv_os.MoveFileExA = rename_then_read;
    int n = 0;
    Following f;
    tail_init(f.tail, {live});
    trace_until(&n, [&] { return n == 300; });
    tail_pick_up(f.tail, nullptr);
    follow_round(f, false);

    /* A round inside the first cycle. */
    gInCycle = [&] { follow_round(f, false); };
    trace_until(&n, [&] { return gInCycle == nullptr && n % 100 == 0; });
    /* A second cycle with no read; the follower sees it, and a third comes
       before it has read the files the second renamed. */
    FileIdentity read;
    ASSERT_TRUE(file_identity(dir.file("trace.1.log"), read));
    trace_until(&n, [&] { return same_file_at(dir.file("trace.2.log"), read); });
    const std::vector<SplitEnd> ends = look(f, false);
    gInCycle = [&] { read_on(f, ends); };
    trace_until(&n, [&] { return gInCycle == nullptr && n % 100 == 0; });
    follow_round(f, true);
    gInCycle = nullptr;
    trace_detach();

    std::string expected;
    for (int k = 0; k < n; k++)
        expected += line_of(big_message(k));
    EXPECT_TRUE(file_exists(dir.file("trace.3.log"))) << "it cycled";
    EXPECT_TRUE(f.failures.empty()) << f.failures[0];
    EXPECT_EQ(f.text.size(), expected.size());
    EXPECT_TRUE(f.text == expected) << "lines lost, repeated or out of order";
    EXPECT_TRUE(f.tail.notes.empty()) << f.tail.notes[0];
}

namespace {

/* The volume's room, in bytes: a write that does not fit writes what does
   and fails, as on a full disk. */
kiv_syscalls gVolumeWhole;
uint64_t gRoom;

BOOL WINAPI write_on_volume(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov)
{
    const DWORD fits = size < gRoom ? size : DWORD(gRoom);
    DWORD written = 0;
    const BOOL wrote = gVolumeWhole.WriteFile(file, buffer, fits, &written, ov);
    gRoom -= written;
    if (done)
        *done = written;
    if (wrote && written == size)
        return TRUE;
    kiv_os.SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

} // namespace

TEST_F(ReaderOnLibrary, VerifyFindsWhereTheDiskFilledUp)
{
    /* Six lines of 49 bytes; the disk fills up in the third, inside its
       prefix, just after it, or inside its message, and room comes back
       after the fourth or never. */
    const uint64_t kLine = 49, kFullAt = 2 * kLine;
    const std::string log3 = ":3: byte 98: ";
    const struct {
        uint64_t room;
        bool freed;
        const char *defect;
    } cases[] = {
        {kFullAt + 20, false, "a prefix cut short: the rest of its line never came"},
        {kFullAt + 20, true, "a prefix cut short: the rest of its line never came"},
        {kFullAt + 40, false,
         "thread 1a2c: a prefix without its message: the line was cut after its prefix"},
        {kFullAt + 40, true,
         "thread 1a2c: a prefix without its message: the line was cut after its prefix"},
        {kFullAt + 44, false,
         "thread 1a2c: the file ends inside this line's message, before its line break"},
        {kFullAt + 44, true,
         "thread 1a2c: the message has no line break: the next prefix follows on its line"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.room) + (c.freed ? ", freed" : ", full"));
        remove_tree(log);
        ASSERT_TRUE(trace_attach({log.c_str(), "1", "255", "2"}));
        gVolumeWhole = kiv_os;
        gRoom = c.room;
        kiv_os.WriteFile = write_on_volume;
        trace_fake_thread_id(0x1a2c);
        for (WORD ms = 1; ms <= 6; ms++) {
            const SYSTEMTIME time = at_millisecond(ms);
            trace_fake_local_time(&time);
            KivTrace(KIV_CAT_SQL, 1, "SELECT %u\n", unsigned(ms));
            if (ms == 4 && c.freed)
                gRoom = UINT64_MAX;
        }
        kiv_os.WriteFile = gVolumeWhole.WriteFile;
        trace_detach();
        const ToolResult result = run_tool({"--verify", host_path(log)});
        EXPECT_EQ(result.status, 1) << result.err;
        const unsigned lines = c.freed ? 5 : 3;
        EXPECT_EQ(result.out, host_path(log) + log3 + c.defect + "\n1 file, " +
                                  std::to_string(c.room == kFullAt + 20 ? lines - 1 : lines) +
                                  " trace lines: 1 defect (1 " +
                                  (strstr(c.defect, "cut short") ? "cut-prefix"
                                   : strstr(c.defect, "without") ? "no-message"
                                   : c.freed                     ? "no-line-break"
                                                                 : "file-end") +
                                  ")\n");
    }
}

TEST_F(ReaderOnLibrary, VerifyFindsWhatACrashLeft)
{
    /* The host dies once the prefix of thread 3c's third line is written:
       that line has no message, and 3c's call is open. */
    const struct {
        const char *mode;
        std::string read, defects;
    } cases[] = {
        {"shared", log,
         host_path(log) +
             ":6: byte 238: thread 3c: a prefix without its message: the line was "
             "cut after its prefix\n" +
             host_path(log) +
             ":4: byte 139: thread 3c: a call still open at the end: its ENTRY "
             "line has no EXIT\n"
             "1 file, 6 trace lines: 2 defects (1 no-message, 1 open-call)\n"},
        {"perthread", dir.path,
         host_path(dir.file("TraceLog3c.trc")) +
             ":3: byte 99: thread 3c: a prefix without its message: the line was cut after its "
             "prefix\n" +
             host_path(dir.file("TraceLog3c.trc")) +
             ":1: byte 0: thread 3c: a call still open at the end: its ENTRY line has no EXIT\n"
             "2 files, 6 trace lines: 2 defects (1 no-message, 1 open-call)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const ToolResult host =
            run_program(host_path(KIVTRACE_CRASH_HOST), {host_path(log), c.mode});
        ASSERT_EQ(host.status, 3) << host.err;
        const ToolResult result = run_tool({"--verify", host_path(c.read)});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, c.defects);
        remove_tree(log);
    }
}
