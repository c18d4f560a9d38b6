/*
 * test_cycle.cpp - trace files with a cap: the two values that set it,
 * the generations' names, cycling in both modes under many threads, and
 * the cycles that cannot be done: a reader in another process that does not
 * share delete, a full disk, a second writer, and a kill at every step;
 * what kivtrace --verify finds in what they leave.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "peer.h"
#include "registry_fixture.h"
#include "testutil.h"
#include "tool_runner.h"
#include "trace_fixture.h"

namespace {

constexpr uint64_t kMegabyte = KIV_TRACE_FILE_LIMIT_UNIT;
const std::string kPrefix = "TID:1a2c (SQL)   ";

/* ---- The settings ---------------------------------------------------------- */

/* A registry value as stored: text with its terminator, or a DWORD. */
struct Stored {
    const char *text; /* nullptr: a DWORD, or no value when dword is 0 too */
    DWORD dword;
};
const Stored kAbsent = {nullptr, 0};
Stored text(const char *t)
{
    return {t, 0};
}
Stored dword(DWORD d)
{
    return {nullptr, d};
}

struct CapCase {
    const char *name;
    Stored limit, count;
    uint64_t bytes; /* the limit taken in */
    uint32_t kept;
};

void PrintTo(const CapCase &c, std::ostream *out)
{
    *out << c.name;
}

const CapCase kCapCases[] = {
    {"Absent", kAbsent, kAbsent, 0, 0},
    {"Zero", text("0"), text("3"), 0, 0},
    {"Empty", text(""), text("3"), 0, 0},
    {"Ten", text("10"), kAbsent, 10 * kMegabyte, 1},
    {"Blanks", text(" 10 "), text(" 3 "), 10 * kMegabyte, 3},
    {"Negative", text("-1"), text("3"), 0, 0},
    {"Hexadecimal", text("0x10"), text("3"), 0, 0},
    /* a DWORD's bytes are read as text, as every setting's: 10 is "\n" */
    {"Dword", dword(10), text("3"), 0, 0},
    {"CountDword", text("10"), dword(3), 10 * kMegabyte, 1},
    {"CountZero", text("10"), text("0"), 10 * kMegabyte, 1},
    {"CountNegative", text("10"), text("-4"), 10 * kMegabyte, 1},
    {"CountOver999", text("10"), text("1000"), 10 * kMegabyte, KIV_TRACE_FILE_COUNT_MAX},
    {"CountWithoutLimit", kAbsent, text("3"), 0, 0},
    {"Largest", text("2147483647"), text("999"), 2147483647 * kMegabyte, 999},
    {"Overflow", text("99999999999"), text("2"), 2147483647 * kMegabyte, 2},
};

class CapSettings : public ::testing::TestWithParam<CapCase> {
protected:
    void SetUp() override
    {
        registry_begin();
        env_set(KIV_ENV_KEY, registry_root().c_str());
    }
    void TearDown() override
    {
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
        env_unset(KIV_ENV_KEY);
        registry_end();
    }
    static void store(const char *name, const Stored &value)
    {
        const std::string key = registry_root() + KIV_KEY_SUFFIX;
        if (value.text != nullptr)
            registry_set_raw(key, name, REG_SZ, value.text, (DWORD)strlen(value.text) + 1);
        else if (value.dword != 0)
            registry_set_raw(key, name, REG_DWORD, &value.dword, sizeof value.dword);
    }
};

TEST_P(CapSettings, AttachReadsThemAfterTheSettings)
{
    const CapCase &c = GetParam();
    store(KIV_VALUE_TRACE_FILE_NAME, text("trace.log"));
    store(KIV_VALUE_TRACE_LEVEL, text("1"));
    store(KIV_VALUE_TRACE_FILE_LIMIT, c.limit);
    store(KIV_VALUE_TRACE_FILE_COUNT, c.count);
    kiv_os_reset();
    ASSERT_TRUE(HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(gqwTraceFileLimit, c.bytes);
    EXPECT_EQ(gdwTraceFileCount, c.kept);

    /* The host's own load reads the Parts' values only. */
    HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
    gqwTraceFileLimit = 0;
    ASSERT_NE(ReadRegTraceInfo(0), nullptr);
    EXPECT_EQ(gqwTraceFileLimit, 0u);
    EXPECT_STREQ(gszTraceFileName, "trace.log");
    kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    ASSERT_TRUE(HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Table, CapSettings, ::testing::ValuesIn(kCapCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- The generations' names ------------------------------------------------ */

TEST(GenerationNames, GoBeforeTheExtensionOfTheFilesOwnName)
{
    const struct {
        const char *live;
        uint32_t generation;
        const char *name;
    } cases[] = {
        {"trace.log", 1, "trace.1.log"},
        {"trace.log", 999, "trace.999.log"},
        {"c:\\logs\\trace1a4.log", 2, "c:\\logs\\trace1a4.2.log"},
        {"c:\\temp\\TraceLog", 1, "c:\\temp\\TraceLog.1"},
        {"c:\\temp\\TraceLog1a2c.trc", 3, "c:\\temp\\TraceLog1a2c.3.trc"},
        {"c:\\logs.old\\trace", 1, "c:\\logs.old\\trace.1"},
        {"/var/logs.old/trace", 1, "/var/logs.old/trace.1"},
        {"trace.", 4, "trace.4."},
        {"a.b.c", 10, "a.b.10.c"},
    };
    for (const auto &c : cases) {
        char name[KIV_GENERATION_NAME_SIZE];
        BuildGenerationFileName(c.live, c.generation, name);
        EXPECT_STREQ(name, c.name) << c.live;
    }
    /* The longest: a per-thread name of 271 characters, generation 999. */
    const std::string longest(KIV_THREAD_NAME_SIZE - 1, 'n');
    char name[KIV_GENERATION_NAME_SIZE];
    BuildGenerationFileName(longest.c_str(), KIV_TRACE_FILE_COUNT_MAX, name);
    EXPECT_EQ(std::string(name), longest + ".999");
}

/* ---- Reading a set back ---------------------------------------------------- */

/* The name of generation k of live (0: live itself), as the README says. */
std::string generation(const std::string &live, uint32_t k)
{
    if (k == 0)
        return live;
    const size_t slash = live.find_last_of("/\\");
    const size_t dot = live.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const size_t at = extension ? dot : live.size();
    return live.substr(0, at) + "." + std::to_string(k) + live.substr(at);
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

/* The messages of many writers, each "w<writer> <n> " and a pad whose
   length follows from both, up to nearly the longest message. */
size_t pad_length(int writer, int n)
{
    return (size_t)((n * 997 + writer * 131) % 3900 + 20);
}

const std::string kPad(4000, 'p');

std::string message(int writer, int n)
{
    char head[32];
    snprintf(head, sizeof head, "w%d %06d ", writer, n);
    return head + kPad.substr(0, pad_length(writer, n)) + "\n";
}

/* What a set of files holds, oldest first: every file within its limit
   but for its last line (a generation: reached it with that line), whole
   lines only, each writer's numbers in order. */
struct SetContent {
    int generations = 0;
    std::map<int, std::vector<int>> numbers; /* by writer */
};

/* grown: a generation whose cycle was put off once, a limit later. */
SetContent read_set(const std::string &live, uint32_t count, uint64_t limit, uint32_t grown = 0)
{
    SetContent set;
    EXPECT_FALSE(file_exists(generation(live, count + 1))) << "more generations than kept";
    for (uint32_t k = count + 1; k-- > 0;) {
        const std::string path = generation(live, k);
        if (k > 0 && !file_exists(path))
            continue;
        set.generations += k > 0;
        const std::string text = read_file(path);
        const std::vector<std::string> lines = split_lines(text);
        if (lines.empty())
            continue;
        const uint64_t reach = k == grown ? limit * 2 + KIV_TRACE_MESSAGE_MAX + 64 : limit;
        const uint64_t beforeLast = text.size() - lines.back().size();
        EXPECT_LT(beforeLast, reach) << path << " grew past its limit before its last line";
        if (k > 0)
            EXPECT_GE(text.size(), k == grown ? limit * 2 : limit)
                << path << " was cycled short of its limit";
        else
            EXPECT_LT(text.size(), limit) << path << " should have been cycled";
        for (const std::string &line : lines) {
            int writer = -1, n = -1;
            const size_t body = line.find(") ") + 4; /* after the tag */
            const bool parsed = sscanf(line.c_str() + body, "w%d %d ", &writer, &n) == 2;
            EXPECT_TRUE(parsed) << line;
            if (!parsed || line.substr(body) != message(writer, n)) {
                ADD_FAILURE() << "a torn line in " << path << ": " << line.substr(0, 64);
                return set;
            }
            set.numbers[writer].push_back(n);
        }
    }
    return set;
}

/* Each writer's lines are its last ones, all of them from first on, once. */
void expect_runs(const std::vector<int> &numbers, int lines, int first)
{
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), first);
    EXPECT_EQ(numbers.back(), lines - 1);
    for (size_t i = 1; i < numbers.size(); i++)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "a line lost, repeated or out of order";
}

/* ---- Cycling -------------------------------------------------------------- */

/* The notices the module gave, through its debug output. */
std::mutex gNoticesLock;
std::vector<std::string> gNotices;

void WINAPI collect_notice(LPCSTR text)
{
    std::lock_guard<std::mutex> hold(gNoticesLock);
    gNotices.push_back(text);
}

/* The one notice given, or "" with a failure. */
std::string only_notice(void)
{
    std::lock_guard<std::mutex> hold(gNoticesLock);
    EXPECT_EQ(gNotices.size(), 1u);
    return gNotices.empty() ? "" : gNotices.back();
}

uint64_t size_of(const std::string &path)
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : (uint64_t)size;
}

/* The kinds of the defects kivtrace --verify finds in a trace (a live
   file with its history, or a pattern of its files), in the order it says
   them. */
std::vector<std::string> defects_of_history(const std::string &trace)
{
    const ToolResult result = run_tool({"--verify", "--format", "ndjson", host_path(trace)});
    EXPECT_NE(result.status, 2) << result.err;
    std::vector<std::string> kinds;
    const std::string mark = "{\"defect\":\"";
    for (size_t at = result.out.find(mark); at != std::string::npos;
         at = result.out.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        kinds.push_back(result.out.substr(start, result.out.find('"', start) - start));
    }
    return kinds;
}

class Cycling : public ::testing::Test {
protected:
    TempDir dir;
    std::string log = dir.file("trace.log");
    int next = 0; /* writer 0's next line */

    void attach(const char *option, const char *count)
    {
        ASSERT_TRUE(trace_attach({log.c_str(), "1", "-1", option, "1", count}));
        kiv_os.OutputDebugStringA = collect_notice;
        gNotices.clear();
    }
    void TearDown() override
    {
        trace_detach();
        trace_fake_thread_id(0);
    }

public:
    static void trace(int writer, int n)
    {
        const std::string m = message(writer, n);
        KivTrace(KIV_CAT_SQL, 1, "%s", m.c_str());
    }

protected:
    /* Writer 0's lines until done says so. */
    void trace_until(const std::function<bool()> &done)
    {
        for (int lines = 0; !done(); lines++) {
            ASSERT_LT(lines, 10000) << "never came";
            trace(0, next++);
        }
    }
    bool cycled(void) const { return size_of(log) < kMegabyte / 2; }
};

constexpr int kWriters = 8;
constexpr int kLinesEach = 1300; /* some 2.6 MB a writer */

/* Some 20 MB from eight threads at once, in 1 MB files: with room for
   every generation, every line is there once; with 3, the oldest went,
   each as a whole, and each writer still there kept its last lines. */
TEST_F(Cycling, SharedFileUnderManyThreadsKeepsItsCountAndLosesNoLine)
{
    for (const uint32_t count : {30u, 3u}) {
        SCOPED_TRACE(count);
        log = dir.file("shared" + std::to_string(count) + ".log");
        attach("0", std::to_string(count).c_str());
        Meeting start(kWriters);
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; w++)
            threads.emplace_back([w, &start] {
                start.arrive_and_wait();
                for (int n = 0; n < kLinesEach; n++)
                    trace(w, n);
            });
        for (std::thread &thread : threads)
            thread.join();
        trace_detach();

        const SetContent set = read_set(log, count, kMegabyte);
        EXPECT_GE(set.generations, count == 3 ? 3 : 15);
        if (count == 30)
            ASSERT_EQ(set.numbers.size(), (size_t)kWriters);
        for (const auto &[writer, numbers] : set.numbers) {
            SCOPED_TRACE(writer);
            expect_runs(numbers, kLinesEach, count == 30 ? 0 : numbers.front());
        }
        EXPECT_TRUE(gNotices.empty());
    }
}

TEST_F(Cycling, PerThreadFilesEachCycleThemselves)
{
    attach("1", "3");
    std::vector<std::thread> threads;
    std::vector<DWORD> ids(kWriters);
    for (int w = 0; w < kWriters; w++)
        threads.emplace_back([w, &ids] {
            ids[w] = kiv_os.GetCurrentThreadId();
            for (int n = 0; n < kLinesEach; n++)
                trace(w, n);
            trace_thread_detach();
        });
    for (std::thread &thread : threads)
        thread.join();

    for (int w = 0; w < kWriters; w++) {
        SCOPED_TRACE(w);
        char id[16];
        snprintf(id, sizeof id, "%x", (unsigned)ids[w]);
        const SetContent set = read_set(dir.file(std::string("trace") + id + ".log"), 3, kMegabyte);
        EXPECT_EQ(set.generations, 2);
        ASSERT_EQ(set.numbers.size(), 1u);
        expect_runs(set.numbers.begin()->second, kLinesEach, 0);
    }
}

/* A reader in another process holds the live file, or generation 1, without
   sharing delete: the cycle is put off, nothing is lost, and a limit after
   the reader let go it goes through. */
TEST_F(Cycling, AFileHeldWithoutDeleteSharingIsCycledALimitAfterItIsLetGo)
{
    for (const uint32_t held : {0u, 1u}) {
        SCOPED_TRACE(held == 0 ? "the live file held" : "generation 1 held");
        log = dir.file(held == 0 ? "live.log" : "first.log");
        next = 0;
        trace_fake_thread_id(0x1a2c);
        attach("0", "2");
        trace_until([&] { return file_exists(generation(log, 1)); });

        const std::string path = generation(log, held);
        {
            Peer reader(Peer::open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
            ASSERT_EQ(reader.reply(), 0u);
            trace_until([&] { return size_of(log) > kMegabyte * 3 / 2; });
            const std::string notice = only_notice();
            EXPECT_NE(notice.find("cannot cycle the trace file \"" + host_path(path) +
                                  "\": error 32"),
                      std::string::npos)
                << notice;
            /* The shift went as far as the held file. */
            EXPECT_EQ(file_exists(generation(log, 1)), held == 1);
            EXPECT_EQ(file_exists(generation(log, 2)), held == 0);
        }
        trace_until([&] { return cycled(); });
        EXPECT_GT(size_of(generation(log, 1)), kMegabyte * 2);
        trace_until([&] { return size_of(log) > kMegabyte / 4; });
        trace_detach();

        const SetContent set = read_set(log, 2, kMegabyte, 1);
        ASSERT_EQ(set.numbers.size(), 1u);
        expect_runs(set.numbers.at(0), next, 0);
        EXPECT_EQ(gNotices.size(), 1u) << "told once";
    }
}

/* ---- Refusals through the platform table ----------------------------------- */

kiv_syscalls gBelow;
std::string gLive;      /* the live file whose renames are watched */
int gLiveRenames;       /* calls of its rename */
int gRefuseLiveRenames; /* those to refuse for want of room */
std::unique_ptr<Peer> gSecond;
bool gSecondCame;

BOOL WINAPI watched_rename(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (gLive != from)
        return gBelow.MoveFileExA(from, to, flags);
    gLiveRenames++;
    if (gRefuseLiveRenames > 0) {
        gRefuseLiveRenames--;
        gBelow.SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return gBelow.MoveFileExA(from, to, flags);
}

/* A second process takes the shared file at the moment the first has
   closed it for its rename, opening it as the library opens it. */
BOOL WINAPI rename_after_a_second_writer(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (gLive == from && !gSecondCame) {
        gSecondCame = true;
        gSecond =
            std::make_unique<Peer>(Peer::open(from, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
        EXPECT_EQ(gSecond->reply(), 0u) << "the second writer took the free file";
    }
    return gBelow.MoveFileExA(from, to, flags);
}

class CycleRefused : public Cycling {
protected:
    void watch(BOOL(WINAPI *rename)(LPCSTR, LPCSTR, DWORD))
    {
        trace_fake_thread_id(0x1a2c);
        attach("0", "1");
        gBelow = kiv_os;
        gLive = host_path(log);
        gLiveRenames = gRefuseLiveRenames = 0;
        gSecondCame = false;
        kiv_os.MoveFileExA = rename;
    }
    void TearDown() override
    {
        gSecond.reset();
        Cycling::TearDown();
    }
};

TEST_F(CycleRefused, ADiskFullDuringTheRenameLosesNoLineAndIsTriedALimitLater)
{
    watch(watched_rename);
    gRefuseLiveRenames = 1;
    trace_until([] { return gLiveRenames == 1; });
    const std::string notice = only_notice();
    EXPECT_NE(notice.find("\"" + gLive + "\": error 112 (the disk is full)"), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("no line is lost"), std::string::npos) << notice;
    EXPECT_FALSE(file_exists(generation(log, 1)));

    /* Half a limit more: no second try yet. */
    trace_until([&] { return size_of(log) > kMegabyte * 3 / 2; });
    EXPECT_EQ(gLiveRenames, 1);
    trace_until([&] { return cycled(); });
    EXPECT_EQ(gLiveRenames, 2);
    trace_detach();

    const SetContent set = read_set(log, 1, kMegabyte, 1);
    expect_runs(set.numbers.at(0), next, 0);
    EXPECT_EQ(defects_of_history(log), std::vector<std::string>{}) << "no line is lost";
}

TEST_F(CycleRefused, ASecondWriterThatTakesTheFileKeepsTheLiveNameAndNoGenerationGrows)
{
    watch(rename_after_a_second_writer);
    trace_until([] { return gSecondCame; });
    const int taken = next;
    /* The rename was refused, so the second holds the live file, not a
       generation; the first cannot open it again, as a second writer
       cannot today. */
    EXPECT_FALSE(file_exists(generation(log, 1)));
    const std::string before = read_file(log);
    trace(0, next++);
    EXPECT_EQ(read_file(log), before) << "the line of the one that cannot open it is dropped";
    {
        std::lock_guard<std::mutex> hold(gNoticesLock);
        ASSERT_EQ(gNotices.size(), 2u);
        EXPECT_NE(gNotices[0].find("cannot cycle"), std::string::npos) << gNotices[0];
        EXPECT_NE(gNotices[1].find("cannot open the trace file \"" + gLive + "\": error 32"),
                  std::string::npos)
            << gNotices[1];
    }

    /* Once it lets go the first opens the file again, and holds it. */
    gSecond.reset();
    const int reopened = next;
    trace(0, next++);
    Peer third(Peer::open(log, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
    EXPECT_EQ(third.reply(), (DWORD)ERROR_SHARING_VIOLATION);
    trace_until([&] { return cycled(); });
    trace_detach();

    const SetContent set = read_set(log, 1, kMegabyte, 1);
    std::vector<int> expected;
    for (int n = 0; n < next; n++)
        if (n < taken || n >= reopened)
            expected.push_back(n);
    EXPECT_EQ(set.numbers.at(0), expected);
}

/* ---- A kill at every step -------------------------------------------------- */

class CycleKill : public ::testing::TestWithParam<const char *> {};

/* The host writes four lines into a file 40 bytes short of its limit, with
   one generation of two there: the second line cycles the file.  It is
   killed before each platform call from there on in turn, until a run
   makes them all.  kivtrace --verify finds the line in flight cut after
   its prefix, and a generation missing where the host stopped between
   the shift of one and the rename of the live file; nothing else. */
TEST_P(CycleKill, LosesNoLineThatWasWrittenAndCutsAtMostTheOneInFlight)
{
    const bool perThread = strcmp(GetParam(), "1") == 0;
    const std::string oldLive = kPrefix + std::string(kMegabyte - 41 - kPrefix.size(), 'o') + "\n";
    const std::string oldGeneration = kPrefix + "generation 1\n";
    int kills = 0, gaps = 0, cuts = 0;
    for (int killAt = 1;; killAt++) {
        SCOPED_TRACE(testing::Message() << "killed before call " << killAt);
        TempDir dir;
        const std::string log = dir.file("trace.log");
        const std::string live = perThread ? dir.file("trace1a2c.log") : log;
        write_file(live, oldLive);
        write_file(generation(live, 1), oldGeneration);
        /* The set as it stands, its live file there or not. */
        const std::string files = dir.file("trace*.log");
        const std::string out = dir.file("out.txt");
        const int status =
            child_run(host_path(KIV_CYCLE_HOST),
                      {host_path(log), GetParam(), "1", "2", "4", std::to_string(killAt)},
                      ChildStream::discard(), ChildStream::file(out), ChildStream::inherit());
        std::string output = read_file(out);
        output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
        const std::vector<std::string> said = split_lines(output);
        ASSERT_FALSE(said.empty());
        if (said.back() == "done\n") {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(defects_of_history(files), std::vector<std::string>{});
            break;
        }
        EXPECT_EQ(status, 137) << "killed";
        kills++;
        int inFlight = -1;
        ASSERT_EQ(sscanf(said.back().c_str(), "line %d", &inFlight), 1) << said.back();

        std::string written = oldGeneration + oldLive;
        for (int n = 0; n < inFlight; n++)
            written += kPrefix + "line " + std::to_string(n) + "\n";
        const std::string set =
            read_file(generation(live, 2)) + read_file(generation(live, 1)) + read_file(live);
        ASSERT_EQ(set.substr(0, written.size()), written) << "a line returned from is lost";
        const std::string rest = set.substr(written.size());
        const std::string line = kPrefix + "line " + std::to_string(inFlight) + "\n";
        EXPECT_TRUE(rest.empty() || rest == kPrefix || rest == line) << "[" << rest << "]";
        EXPECT_FALSE(file_exists(generation(live, 3)));
        std::vector<std::string> planted;
        if (file_exists(generation(live, 2)) && !file_exists(generation(live, 1)) &&
            file_exists(live))
            planted.push_back("missing-file"), gaps++;
        if (rest == kPrefix)
            planted.push_back("no-message"), cuts++;
        EXPECT_EQ(defects_of_history(files), planted);
    }
    /* two writes, the shift's two calls, the close and the rename, the new
       file's four, and then the last two lines' writes */
    EXPECT_EQ(kills, 14);
    EXPECT_GT(gaps, 0) << "a kill between the shift and the rename";
    EXPECT_GT(cuts, 0) << "a kill between a line's two writes";
}

INSTANTIATE_TEST_SUITE_P(Modes, CycleKill, ::testing::Values("0", "1"), [](const auto &info) {
    return std::string(strcmp(info.param, "0") == 0 ? "Shared" : "PerThread");
});

} // namespace
