/*
 * test_trace_call.cpp - the trace entry point: the gates, both modes, and the
 * exact bytes of every line, compared file by file.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "seam_harness.h"
#include "testutil.h"
#include "trace_fixture.h"

namespace {

// Four hex digits fill the smallest width the prefix gives an id, so most expected lines read
// "TID:1a2c " without padding, and the thread's own file gets "1a2c" in its name.
const DWORD kThread = 0x1a2c;

/* 5 March 2024, 14:07:09.042. */
const SYSTEMTIME kMarch5 = {2024, 3, 2, 5, 14, 7, 9, 42};

// SetUp fixes the thread id and the local time, so a whole line can be compared byte by byte. It
// attaches nothing: each test does that with the settings it needs. TearDown detaches before it
// lifts the fakes, and it does so even after tests that have already detached themselves.
class KivTrace_ : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because its initializer calls dir.file(), and members are initialized in
    // the order of their declaration.
    std::string log = dir.file("TraceLog");

    void SetUp() override
    {
        trace_fake_thread_id(kThread);
        trace_fake_local_time(&kMarch5);
    }
    void TearDown() override
    {
        trace_detach();
        trace_fake_thread_id(0);
        trace_fake_local_time(nullptr);
    }
    // The option picks the mode: "0" is one shared file, "1" a file for each thread, "2" and "3"
    // the same two with a time stamp before the id. A null name stands for log, while a pointer to
    // an empty string really attaches without a file name. The order here differs from that of
    // trace_attach, which takes name, level, category, option.
    void attach(const char *option, const char *category = "255", const char *level = "1",
                const std::string *name = nullptr)
    {
        const std::string &file = name ? *name : log;
        ASSERT_TRUE(trace_attach({file.c_str(), level, category, option}));
    }
};

/* Fails the test on any call of the platform table while it is in place. */
struct NoPlatformCalls {
    // The member initializer copies the table before the constructor's body clears it. While the
    // object lives each entry is null, so a call through the table crashes instead of passing
    // unseen.
    kiv_syscalls saved = kiv_os;
    NoPlatformCalls() { memset(&kiv_os, 0, sizeof kiv_os); }
    ~NoPlatformCalls() { kiv_os = saved; }
};

// Reads the slot of the calling thread, so it has to run on the thread whose record is wanted, and
// with the platform table in place.
TraceLog *slot_record(void)
{
    return (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
}

} // namespace

TEST_F(KivTrace_, WorkedExampleInEachMode)
{
    attach("2");
    KivTrace(KIV_CAT_SQL, 1, "Execute %d\n", 42);
    EXPECT_EQ(read_file(log), "TIME:3/5/2024-14:7:9:42 TID:1a2c (SQL)   Execute 42\n");
    trace_detach();

    // Trace files are opened for appending, so the line of the mode before has to go or it would
    // stand in front of this one.
    remove_tree(log);
    attach("0");
    KivTrace(KIV_CAT_SQL, 1, "Execute %d\n", 42);
    EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   Execute 42\n");
    trace_detach();

    // The shared file is left in place here on purpose: its old text must still be all it holds
    // after a call in per-thread mode.
    attach("3");
    KivTrace(KIV_CAT_SQL, 1, "Execute %d\n", 42);
    EXPECT_EQ(read_file(log + "1a2c.trc"), "TIME:3/5/2024-14:7:9:42 TID:1a2c (SQL)   Execute 42\n");
    EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   Execute 42\n") << "shared file untouched";
}

TEST_F(KivTrace_, PrefixWidthsAndTimeFields)
{
    const SYSTEMTIME jan1 = {2025, 1, 3, 1, 9, 5, 3, 7};
    // Every field has its greatest number of digits, 65535 being the largest WORD. With an
    // eight-digit id and the tag, the prefix grows to 51 characters: 30 for the time, 13 for the
    // id and 8 for the tag. The third value is the day of the week, which is not printed.
    const SYSTEMTIME longest = {65535, 12, 0, 31, 23, 59, 59, 999};
    const struct {
        const char *option;
        DWORD thread;
        const SYSTEMTIME *time;
        const char *prefix;
    } cases[] = {
        {"0", 0x3c, &kMarch5, "TID:  3c "},
        {"0", 0xabc, &kMarch5, "TID: abc "},
        {"0", 0x1a2c, &kMarch5, "TID:1a2c "},
        {"0", 0x12345, &kMarch5, "TID:12345 "},
        {"0", 0xffffffff, &kMarch5, "TID:ffffffff "},
        {"2", 0x3c, &jan1, "TIME:1/1/2025-9:5:3:7 TID:  3c "},
        {"2", 0xfedcba98, &longest, "TIME:12/31/65535-23:59:59:999 TID:fedcba98 "},
    };
    for (const auto &c : cases) {
        remove_tree(log);
        attach(c.option);
        // Set after attach, so the id and the time in the prefix must be those of the call and not
        // something kept from attaching.
        trace_fake_thread_id(c.thread);
        trace_fake_local_time(c.time);
        KivTrace(KIV_CAT_ERROR, 1, "x");
        EXPECT_EQ(read_file(log), std::string(c.prefix) + "(ERROR) x") << c.prefix;
        trace_detach();
    }
}

// The tag comes from the call's own category bits, not from those that passed the mask: 0x18
// passes mask 16 through 0x10 alone, yet is tagged (SQL) for its bit 0x08. Nor does the lowest bit
// always win: 0x60 gives (SET), 0x40, before (GET), 0x20. Bits without a tag give eight spaces, so
// the message starts at the same column.
TEST_F(KivTrace_, TagFollowsTheFirstBitInTableOrder)
{
    const struct {
        uint32_t category;
        const char *mask;
        const char *tag;
    } cases[] = {
        {0x01, "255", "(ENTRY) "}, {0x02, "255", "(EXIT)  "}, {0x04, "255", "(DTXN)  "},
        {0x08, "255", "(SQL)   "}, {0x10, "255", "(ERROR) "}, {0x20, "255", "(GET)   "},
        {0x40, "255", "(SET)   "}, {0x18, "16", "(SQL)   "},  {0x60, "255", "(SET)   "},
        {0x03, "255", "(ENTRY) "}, {0x80, "128", "        "}, {0xFFFFFF00, "-1", "        "},
    };
    for (const auto &c : cases) {
        remove_tree(log);
        attach("0", c.mask);
        KivTrace(c.category, 1, "m");
        EXPECT_EQ(read_file(log), std::string("TID:1a2c ") + c.tag + "m") << c.category;
        trace_detach();
    }
}

// Level and category are bit masks: level 6 holds the bits 2 and 4, so a call at level 1 shares
// none with it, although 1 is the smaller number. A call stopped at a gate must return before it
// touches the platform, the file or the thread's slot.
TEST_F(KivTrace_, GateFailureDoesNothingAtAll)
{
    const std::string empty;
    const struct {
        const char *level;
        const char *category;
        const std::string *name;
        uint32_t callCategory;
        uint32_t callLevel;
    } cases[] = {
        {"1", "255", nullptr, KIV_CAT_SQL, 2}, /* level off */
        {"6", "255", nullptr, KIV_CAT_SQL, 1}, /* level off */
        {"1", "8", nullptr, KIV_CAT_ERROR, 1}, /* category off */
        {"1", "0", nullptr, KIV_CAT_SQL, 1},   /* no category on */
        {"1", "255", &empty, KIV_CAT_SQL, 1},  /* no trace file name */
    };
    for (const char *option : {"0", "1"}) {
        for (const auto &c : cases) {
            attach(option, c.category, c.level, c.name);
            {
                // Scoped to the call alone: slot_record below goes through the platform table and
                // needs it restored.
                NoPlatformCalls none;
                KivTrace(c.callCategory, c.callLevel, "never %s\n", "written");
            }
            EXPECT_FALSE(file_exists(log)) << option << " " << c.level << " " << c.category;
            EXPECT_FALSE(file_exists(log + "1a2c.trc"));
            // In shared mode the attaching thread's slot is already filled before any line is
            // written; in per-thread mode it stays null until a call gets past the gates.
            EXPECT_EQ(slot_record() == nullptr, option[0] == '1');
            trace_detach();
        }
    }
}

// One common bit is enough: 6 & 0x13 is 2, so the call passes although its bits 0x10 and 1 are
// off. A test for equality, or for all bits of the call, would drop these lines.
TEST_F(KivTrace_, LevelThatSharesOneBitWithTraceLevelIsWritten)
{
    /* Each call's level has a bit that is on and a bit that is off. */
    const struct {
        const char *level;
        uint32_t callLevel;
    } cases[] = {{"1", 3}, {"6", 0x13}, {"1", 0xFFFFFFFF}};
    for (const auto &c : cases) {
        remove_tree(log);
        attach("0", "255", c.level);
        KivTrace(KIV_CAT_SQL, c.callLevel, "on\n");
        EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   on\n") << c.level << " " << c.callLevel;
        trace_detach();
    }
}

// The dynamic switch is looked at later than the level and category gates: with it off, a call
// still makes the record, opens the file and notes the thread id, and only the text is held back.
TEST_F(KivTrace_, DynamicSwitchOffOpensButWritesNothing)
{
    for (const char *option : {"0", "1"}) {
        attach(option);
        set_setting(TraceDynamic, 0);
        KivTrace(KIV_CAT_SQL, 1, "hidden\n");
        TraceLog *record = option[0] == '1' ? slot_record() : pOneTraceLog;
        ASSERT_NE(record, nullptr);
        EXPECT_NE(record->hLogFile, SSLOGF_INVALID);
        EXPECT_EQ(record->dwThreadId, kThread);
        const std::string file = option[0] == '1' ? log + "1a2c.trc" : log;
        EXPECT_TRUE(file_exists(file));
        EXPECT_EQ(read_file(file), "");

        // Switching on again needs no new attach, and the hidden line must not turn up later: the
        // file holds the second line alone.
        set_setting(TraceDynamic, 1);
        KivTrace(KIV_CAT_SQL, 1, "shown\n");
        EXPECT_EQ(read_file(file), "TID:1a2c (SQL)   shown\n");
        trace_detach();
    }
}

namespace {
kiv_syscalls gBeforeHook;
// Counts the entries into the lock down to the one that clears the categories. Later entries take
// it below zero, so the clearing happens once.
int gEntersUntilCleared;
// Clears the setting before it passes the call on, so the caller already holds the lock when it
// can next see the change.
void WINAPI clear_categories_on_enter(LPCRITICAL_SECTION lock)
{
    if (--gEntersUntilCleared == 0)
        set_setting(TraceCategory, 0);
    gBeforeHook.EnterCriticalSection(lock);
}
} // namespace

TEST_F(KivTrace_, CategoryClearedAfterTheGateOpensButWritesNothing)
{
    /* Cleared while the file is opened, or just before the line's own hold
       of the lock. */
    for (int enter : {1, 2}) {
        // The first entry into the lock belongs to opening the file, the second to writing the
        // line. In both cases the category was on at the gate, so an empty file shows that it is
        // read again before the write.
        remove_tree(log);
        attach("0");
        // Copied after attach, so the hook forwards to the entries in use. Only the one replaced
        // entry is put back afterwards.
        gBeforeHook = kiv_os;
        gEntersUntilCleared = enter;
        kiv_os.EnterCriticalSection = clear_categories_on_enter;
        KivTrace(KIV_CAT_SQL, 1, "late\n");
        kiv_os.EnterCriticalSection = gBeforeHook.EnterCriticalSection;
        EXPECT_NE(pOneTraceLog->hLogFile, SSLOGF_INVALID);
        EXPECT_TRUE(file_exists(log));
        EXPECT_EQ(read_file(log), "") << enter;
        trace_detach();
    }
}

TEST_F(KivTrace_, SharedModeWithoutSharedRecordDoesNothing)
{
    attach("0");
    TraceLog *shared = pOneTraceLog;
    pOneTraceLog = nullptr;
    KivTrace(KIV_CAT_SQL, 1, "nowhere\n");
    EXPECT_FALSE(file_exists(log));
    // Put back so that the detach in TearDown finds the record that attach made.
    pOneTraceLog = shared;
}

// The limit counts the line break too: 4094 characters with a break make 4095 and are kept whole,
// while 4095 with a break make 4096 and are cut.
TEST_F(KivTrace_, CutMessageEndsItsLine)
{
    /* A message of more than 4095 characters keeps 4094 and a line break,
       so that the next line starts on its own; a shorter one is written as
       it is, with or without a line break.  "%1s" is left to the runtime. */
    const struct {
        size_t length;
        bool lineBreak;
        std::string written;
    } cases[] = {
        {4094, false, std::string(4094, 'q')},       {4095, false, std::string(4095, 'q')},
        {4094, true, std::string(4094, 'q') + "\n"}, {4096, false, std::string(4094, 'q') + "\n"},
        {4095, true, std::string(4094, 'q') + "\n"}, {5000, false, std::string(4094, 'q') + "\n"},
        {5000, true, std::string(4094, 'q') + "\n"}, {100000, false, std::string(4094, 'q') + "\n"},
    };
    // Both formats give the same text, but the width in "%1s" takes the message off the plain
    // path, so the cut has to come out alike on both.
    for (const char *format : {"%s%s", "%1s%s"}) {
        for (const auto &c : cases) {
            remove_tree(log);
            attach("0");
            const std::string message(c.length, 'q');
            KivTrace(KIV_CAT_SQL, 1, format, message.c_str(), c.lineBreak ? "\n" : "");
            // Shows where the next line begins: on its own after a cut message, but directly
            // behind an uncut one that had no line break.
            KivTrace(KIV_CAT_EXIT, 1, "next\n");
            EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   " + c.written + "TID:1a2c (EXIT)  next\n")
                << format << " " << c.length << (c.lineBreak ? " with a line break" : "");
            trace_detach();
        }
    }
}

namespace {

/* WriteFile that writes only the first `part` bytes of its n-th call from
   now on, and says so. */
kiv_syscalls gWhole;
int gWritesUntilShort;
DWORD gShortBy;
// Passes a smaller size to the real WriteFile, which then succeeds and reports the smaller count,
// so the caller can notice the loss only by comparing counts. A size not above gShortBy becomes 0
// instead of wrapping round, as DWORD is unsigned.
BOOL WINAPI write_short(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov)
{
    if (--gWritesUntilShort == 0)
        size = size > gShortBy ? size - gShortBy : 0;
    return gWhole.WriteFile(file, buffer, size, done, ov);
}

} // namespace

TEST_F(KivTrace_, LineWithoutItsWholePrefixIsDropped)
{
    /* Four lines; one of their eight writes refused or cut short.  A prefix
       not written whole takes its message with it; a message refused after
       a whole prefix leaves that prefix, a line cut after it. */
    const struct {
        // Each line takes two writes, prefix then message, so write 1 is the prefix of "one", 3
        // the prefix of "two" and 4 the message of "two".
        int write;
        bool refused;
        std::string file;
    } cases[] = {
        {3, true, "TID:1a2c (SQL)   one\nTID:1a2c (SQL)   three\nTID:1a2c (SQL)   four\n"},
        {3, false, "TID:1a2c (SQL)   one\nTID:1a2TID:1a2c (SQL)   three\nTID:1a2c (SQL)   four\n"},
        {1, true, "TID:1a2c (SQL)   two\nTID:1a2c (SQL)   three\nTID:1a2c (SQL)   four\n"},
        {4, true,
         "TID:1a2c (SQL)   one\nTID:1a2c (SQL)   TID:1a2c (SQL)   three\n"
         "TID:1a2c (SQL)   four\n"},
    };
    for (const char *option : {"0", "1"}) {
        const std::string file = option[0] == '1' ? log + "1a2c.trc" : log;
        for (const auto &c : cases) {
            remove_tree(file);
            ASSERT_TRUE(trace_attach_tracked({log.c_str(), "1", "255", option}));
            if (c.refused) {
                seam_fail_entry("WriteFile", c.write, false);
            } else {
                gWhole = kiv_os;
                gWritesUntilShort = c.write;
                // The prefix "TID:1a2c (SQL)   " has 17 characters; without the last 10 it leaves
                // "TID:1a2", the fragment expected in the file.
                gShortBy = 10;
                kiv_os.WriteFile = write_short;
            }
            for (const char *line : {"one\n", "two\n", "three\n", "four\n"})
                KivTrace(KIV_CAT_SQL, 1, "%s", line);
            if (!c.refused)
                kiv_os.WriteFile = gWhole.WriteFile;
            EXPECT_EQ(read_file(file), c.file)
                << "mode " << option << ", write " << c.write << (c.refused ? " refused" : " cut");
            trace_detach();
            seam_end();
        }
    }
}

// The message is written up to its first zero character, so what follows it, the line break
// included, is lost.
TEST_F(KivTrace_, TextEndsAtAnEmbeddedZero)
{
    attach("0");
    KivTrace(KIV_CAT_SQL, 1, "ab%cde\n", 0);
    EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   ab");
    trace_detach();
    /* In a cut message, a zero where the line break goes gives way to it;
       one before it still ends the text. */
    const std::string q4094(4094, 'q'), q4000(4000, 'q');
    // With 4094 characters, a zero and "more" the message has 4099 and is cut; the break goes to
    // index 4094, just where the zero was. In the second call the zero at index 4000 comes before
    // the break, so the text stops there and no line break is written.
    for (const char *format : {"%s%c%s", "%1s%c%s"}) {
        remove_tree(log);
        attach("0");
        KivTrace(KIV_CAT_SQL, 1, format, q4094.c_str(), 0, "more");
        KivTrace(KIV_CAT_SQL, 1, format, q4000.c_str(), 0, std::string(200, 'r').c_str());
        EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   " + q4094 + "\nTID:1a2c (SQL)   " + q4000)
            << format;
        trace_detach();
    }
}

// Ending the line is left to the caller: two messages without a break run together in the file.
TEST_F(KivTrace_, NoLineBreakIsAdded)
{
    attach("0");
    KivTrace(KIV_CAT_ENTRY, 1, "one");
    KivTrace(KIV_CAT_EXIT, 1, "two");
    EXPECT_EQ(read_file(log), "TID:1a2c (ENTRY) oneTID:1a2c (EXIT)  two");
}

TEST_F(KivTrace_, LinesAreAppendedAcrossOpens)
{
    write_file(log, "earlier run\n");
    attach("0");
    KivTrace(KIV_CAT_SQL, 1, "first\n");
    trace_detach();
    attach("0");
    KivTrace(KIV_CAT_SQL, 1, "second\n");
    EXPECT_EQ(read_file(log), "earlier run\nTID:1a2c (SQL)   first\nTID:1a2c (SQL)   second\n");
}

// The id goes before the last dot of the file's own name, or at its end with ".trc" added when it
// has no dot. The dot in the folder logs.old must not count, and a dot that ends the name does,
// leaving an empty extension.
TEST_F(KivTrace_, PerThreadFileNames)
{
    ASSERT_TRUE(make_dir(dir.file("logs.old")));
    const std::string folder = dir.file("logs.old");
    const struct {
        std::string base;
        std::string perThread;
    } cases[] = {
        {dir.file("TraceLog"), dir.file("TraceLog1a2c.trc")},
        {dir.file("provider.log"), dir.file("provider1a2c.log")},
        {join_path(folder, "trace"), join_path(folder, "trace1a2c.trc")},
        {join_path(folder, "provider.log"), join_path(folder, "provider1a2c.log")},
        {dir.file("trace."), dir.file("trace1a2c.")},
    };
    for (const auto &c : cases) {
        attach("1", "255", "1", &c.base);
        KivTrace(KIV_CAT_SQL, 1, "mine\n");
        EXPECT_EQ(read_file(c.perThread), "TID:1a2c (SQL)   mine\n") << c.perThread;
        EXPECT_FALSE(file_exists(c.base)) << c.base;
        trace_detach();
    }
}

// Needs no fixture: the name is built from gszTraceFileName and the id alone. Both kinds of slash
// end the folder part, even mixed in one path. An empty file name gives just "110.trc", and a
// leading dot counts as the start of the extension.
TEST(BuildThreadTraceFileName, IdGoesBeforeTheLastDotOfTheFilesOwnName)
{
    const std::string n255(255, 'n');
    const struct {
        std::string base;
        std::string name;
    } cases[] = {
        {"C:\\my.logs\\trace", "C:\\my.logs\\trace110.trc"},
        {"/var/my.logs/trace", "/var/my.logs/trace110.trc"},
        {"C:\\my.logs/trace", "C:\\my.logs/trace110.trc"},
        {"C:/my.logs\\trace", "C:/my.logs\\trace110.trc"},
        {"d:\\logs\\provider.log", "d:\\logs\\provider110.log"},
        {"d:\\my.logs\\provider.x.log", "d:\\my.logs\\provider.x110.log"},
        {"/a.b/c.d/provider.log", "/a.b/c.d/provider110.log"},
        {"TraceLog", "TraceLog110.trc"},
        {"provider.log", "provider110.log"},
        {"trace.", "trace110."},
        {"C:\\my.logs\\trace.", "C:\\my.logs\\trace110."},
        {"C:\\my.logs\\", "C:\\my.logs\\110.trc"},
        {"C:\\logs\\.trace", "C:\\logs\\110.trace"},
        {"a.b/" + n255, "a.b/" + n255 + "110.trc"},
    };
    for (const auto &c : cases) {
        lstrcpynA(gszTraceFileName, c.base.c_str(), sizeof gszTraceFileName);
        char name[KIV_THREAD_NAME_SIZE];
        BuildThreadTraceFileName(0x110, name);
        EXPECT_EQ(std::string(name), c.name) << c.base;
    }
    // The name is a global that outlives the test, so it is emptied again for the tests that run
    // after this one.
    gszTraceFileName[0] = '\0';
}

// Both bases have 259 characters, the second as 4 + 255. Eight hex digits and ".trc" bring the
// result to 271, so the buffer needs 272 with the terminator. The second base has its only dot in
// the folder, so it must take the same longest path as the first.
TEST(BuildThreadTraceFileName, LongestNameFillsTheBuffer)
{
    for (const std::string &base : {std::string(259, 'n'), "a.b\\" + std::string(255, 'n')}) {
        lstrcpynA(gszTraceFileName, base.c_str(), sizeof gszTraceFileName);
        char name[KIV_THREAD_NAME_SIZE];
        // Filled with a nonzero byte so that the terminator has to come from the function and not
        // from a zero that happened to be there.
        memset(name, 0x7f, sizeof name);
        BuildThreadTraceFileName(0x89abcdef, name);
        EXPECT_EQ(std::string(name), base + "89abcdef.trc");
        EXPECT_EQ(strlen(name), 271u);
    }
    gszTraceFileName[0] = '\0';
}

TEST(BuildThreadTraceFileName, IdGoesBeforeTheLastDotOfTheFileName)
{
    lstrcpynA(gszTraceFileName, "trace.2024.log", sizeof gszTraceFileName);
    char name[KIV_THREAD_NAME_SIZE];
    BuildThreadTraceFileName(0x1a2c, name);
    EXPECT_STREQ(name, "trace.20241a2c.log");
    gszTraceFileName[0] = '\0';
}

TEST_F(KivTrace_, SecondCallOfAThreadOnlyWrites)
{
    attach("1");
    KivTrace(KIV_CAT_SQL, 1, "a");
    TraceLog *record = slot_record();
    ASSERT_NE(record, nullptr);
    char *name = record->pszLogName;
    // Cleared as a marker: a second call that set up the record again would write an id here. The
    // new fake id then shows that the prefix takes the id of the call, while the file stays the
    // one found through the thread's slot.
    record->dwThreadId = 0;
    trace_fake_thread_id(0x77);
    KivTrace(KIV_CAT_SQL, 1, "b");
    EXPECT_EQ(slot_record(), record);
    EXPECT_EQ(record->pszLogName, name);
    EXPECT_EQ(record->dwThreadId, 0u);
    EXPECT_EQ(read_file(log + "1a2c.trc"), "TID:1a2c (SQL)   aTID:  77 (SQL)   b");
}

// The exact time can't be known, so the stamp has to lie between two readings taken just before
// and just after the call. The fake time set in SetUp is lifted first.
TEST_F(KivTrace_, TimeStampIsTheLocalTimeOfTheCall)
{
    trace_fake_local_time(nullptr);
    attach("2");
    SYSTEMTIME before, after;
    kiv_os.GetLocalTime(&before);
    KivTrace(KIV_CAT_SQL, 1, "now\n");
    kiv_os.GetLocalTime(&after);
    unsigned month, day, year, hour, minute, second, millisecond;
    char rest[64];
    const std::string text = read_file(log);
    // Eight conversions must succeed, seven numbers and the rest of the line. The width 63 leaves
    // room for the terminator in rest.
    ASSERT_EQ(sscanf(text.c_str(), "TIME:%u/%u/%u-%u:%u:%u:%u %63[^\n]", &month, &day, &year, &hour,
                     &minute, &second, &millisecond, rest),
              8)
        << text;
    EXPECT_STREQ(rest, "TID:1a2c (SQL)   now");
    // Packs the fields into one number that sorts as the times do, because each factor is above
    // the largest value of the field it makes room for. Month and day give 1 * 32 + 31 = 63 for 31
    // January and 2 * 32 + 1 = 65 for 1 February. The differences are no durations.
    auto key = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                  unsigned ms) {
        return ((((((unsigned long long)y * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + s) *
                   1000 +
               ms;
    };
    const auto stamp = key(year, month, day, hour, minute, second, millisecond);
    EXPECT_LE(key(before.wYear, before.wMonth, before.wDay, before.wHour, before.wMinute,
                  before.wSecond, before.wMilliseconds),
              stamp);
    EXPECT_LE(stamp, key(after.wYear, after.wMonth, after.wDay, after.wHour, after.wMinute,
                         after.wSecond, after.wMilliseconds));
}

TEST_F(KivTrace_, ThreadIdOfTheCallerIsRecorded)
{
    // Lifts the fake id, so the line and the record must both carry the id that the platform table
    // gives for this thread.
    trace_fake_thread_id(0);
    attach("0");
    KivTrace(KIV_CAT_SQL, 1, "real\n");
    char expected[32];
    snprintf(expected, sizeof expected, "TID:%4x (SQL)   real\n",
             (unsigned)kiv_os.GetCurrentThreadId());
    EXPECT_EQ(read_file(log), expected);
    EXPECT_EQ(pOneTraceLog->dwThreadId, kiv_os.GetCurrentThreadId());
}

// The record's id is set with the opening of the file and not by later writers, while each prefix
// names the thread that made the call.
TEST_F(KivTrace_, SharedRecordKeepsTheIdOfTheFirstThreadThatWrote)
{
    attach("0");
    KivTrace(KIV_CAT_SQL, 1, "first\n");
    std::thread([] {
        trace_fake_thread_id(0x77);
        KivTrace(KIV_CAT_SQL, 1, "second\n");
    }).join();
    EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   first\nTID:  77 (SQL)   second\n");
    EXPECT_EQ(pOneTraceLog->dwThreadId, kThread);
}

TEST_F(KivTrace_, ThreadThatFindsTheSharedFileOpenFindsTheOpenComplete)
{
    /* A host's thread that finds the shared record's file open, without
       the lock, meets the opening thread through the handle alone: only
       its publication orders the open, and the record's fields, before
       what the thread reads (ThreadSanitizer sees a handle published
       before its file's record or the record's fields were made). */
    attach("0", "255", "3");
    TraceLog *shared = pOneTraceLog;
    // Says only that the host thread is running. It is relaxed so that it adds no ordering of its
    // own, which leaves the handle as the only link between the threads.
    std::atomic<bool> watching{false};
    std::string name;
    uint32_t level = 0, signature = 0;
    int32_t synced = -1;
    std::thread host([&] {
        watching.store(true, std::memory_order_relaxed);
        SSLOGFILE file;
        // The acquire load pairs with the store that publishes the handle; once it sees a valid
        // one, the plain reads of the record below are ordered after the writes that filled it.
        while (
            (file = std::atomic_ref<SSLOGFILE>(shared->hLogFile).load(std::memory_order_acquire)) ==
            SSLOGF_INVALID)
            std::this_thread::yield();
        name = shared->pszLogName;
        level = shared->dwLevel;
        signature = shared->dwSignature;
        synced = sslogfsync(file);
    });
    // Waits until the host thread has started, so that the file is likely to be opened while it is
    // polling and not before.
    while (!watching.load(std::memory_order_relaxed))
        std::this_thread::yield();
    KivTrace(KIV_CAT_SQL, 1, "opens\n");
    host.join();
    EXPECT_EQ(name, log);
    EXPECT_EQ(level, 3u);
    EXPECT_EQ(signature, TRACELOG_SIGNATURE);
    EXPECT_EQ(synced, 0);
    EXPECT_EQ(read_file(log), "TID:1a2c (SQL)   opens\n");
}

namespace {

enum { kThreads = 16, kLines = 10000 };

std::string expected_line(int thread, int line)
{
    char text[64];
    snprintf(text, sizeof text, "TID:%4x (SQL)   T%02d L%05d\n", 0x100 + thread, thread, line);
    return text;
}

// Runs on the traced thread itself: the fake id is set from inside it, and in per-thread mode the
// thread detaches itself before it ends.
void trace_lines(int thread, bool perThread)
{
    trace_fake_thread_id((DWORD)(0x100 + thread));
    for (int line = 0; line < kLines; line++)
        KivTrace(KIV_CAT_SQL, 1, "T%02d L%05d\n", thread, line);
    if (perThread)
        trace_thread_detach();
}

void run_threads(bool perThread)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back(trace_lines, t, perThread);
    for (auto &thread : threads)
        thread.join();
}

} // namespace

// Lines of different threads may mix in any order, but those of one thread must keep theirs. next
// holds the line number due from each thread, so a lost, doubled or torn line fails at the first
// place it shows.
TEST_F(KivTrace_, SharedFileKeepsEveryLineWholeUnderManyThreads)
{
    attach("0");
    run_threads(false);
    const std::string text = read_file(log);
    int next[kThreads] = {};
    size_t at = 0;
    long lines = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "torn last line";
        const std::string line = text.substr(at, end + 1 - at);
        int thread = -1, number = -1;
        // Skips the id and takes only the thread and line numbers; the comparison with
        // expected_line below checks the id and all other bytes.
        ASSERT_EQ(sscanf(line.c_str(), "TID:%*x (SQL)   T%d L%d", &thread, &number), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        ASSERT_EQ(line, expected_line(thread, next[thread])) << "lost, torn or out of order";
        next[thread]++;
        lines++;
        at = end + 1;
    }
    EXPECT_EQ(lines, (long)kThreads * kLines);
    const DWORD first = pOneTraceLog->dwThreadId;
    // Any of the threads may have been the first to write, so only the range of their ids, 0x100
    // to 0x10f, is certain.
    EXPECT_TRUE(first >= 0x100 && first < 0x100 + kThreads) << first;
}

TEST_F(KivTrace_, PerThreadFilesHoldOnlyTheirThreadsLines)
{
    attach("1");
    run_threads(true);
    for (int t = 0; t < kThreads; t++) {
        char suffix[16];
        // The id is not padded in file names: thread 0 writes to a name ending in "100.trc",
        // although its prefix reads "TID: 100".
        snprintf(suffix, sizeof suffix, "%x.trc", 0x100 + t);
        std::string expected;
        expected.reserve((size_t)kLines * 30);
        for (int line = 0; line < kLines; line++)
            expected += expected_line(t, line);
        // Compared as a plain truth value so that a failure names the thread and does not print
        // two texts of 280000 characters.
        EXPECT_TRUE(read_file(log + suffix) == expected) << "thread " << t;
    }
    EXPECT_FALSE(file_exists(log));
}
