/*
 * test_bad_input.cpp - hostile input, tried on purpose, on both builds:
 * key paths of every length, key files of every size and content, trace
 * file names of every length and registry type, numbers that are barely
 * numbers, trace files that cannot be made or are held by another process,
 * and messages and formats far over the line's size.  Nothing crashes,
 * nothing is left open, and each ends as the rules for it say.
 *
 * Suites whose names contain "SharedKey" use the key file beside the
 * provider module, which all test processes share; CTest runs them under
 * one lock.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "module_fixture.h"
#include "peer.h"
#include "registry_fixture.h"
#include "seam_harness.h"
#include "testutil.h"
#include "trace_fixture.h"

#if !defined(_WIN32)
#include <sys/fsuid.h>
#include <unistd.h>
#endif

namespace {

const std::string kDefaultPath = KIV_DEFAULT_KEY_PATH;

/* Text of n characters that shows where it was cut. */
std::string pattern(size_t n)
{
    std::string text(n, '\0');
    for (size_t i = 0; i < n; i++)
        text[i] = (char)('A' + i % 26);
    return text;
}

/* The module as before process attach, with these settings. */
void reset_module(void)
{
    if (ghSettingsKey != nullptr)
        kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    TraceLevel = TraceCategory = TraceOption = 7;
    TraceDynamic = 0;
    lstrcpyA(gszTraceFileName, "old.log");
    lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

/* ---- Which key path is tried first ------------------------------------- */

std::vector<std::string> gOpens;
const char *gKivKey;

LONG WINAPI refusing_open(HKEY, LPCSTR path, DWORD, REGSAM, PHKEY key)
{
    gOpens.push_back(path);
    *key = nullptr;
    return ERROR_FILE_NOT_FOUND;
}

char *WINAPI served_kiv_key(const char *name)
{
    return strcmp(name, KIV_ENV_KEY) == 0 ? (char *)gKivKey : nullptr;
}

/* The paths the settings load tries; no key opens, so it tries two. */
std::vector<std::string> opens_of_a_load(void)
{
    reset_module();
    gOpens.clear();
    kiv_os.RegOpenKeyExA = refusing_open;
    EXPECT_EQ(ReadRegTraceInfo(0), nullptr);
    EXPECT_EQ(std::string(gszSettingsKeyPath), kDefaultPath) << "the default written back";
    kiv_os_reset();
    return gOpens;
}

struct KeyPathCase {
    const char *name;
    std::string source; /* the variable's value, or the key file's content */
    std::string first;  /* the key path tried first */
};

void PrintTo(const KeyPathCase &c, std::ostream *out)
{
    *out << c.name;
}

/* "KIV_KEY" of up to 4096 characters names the key; a longer one cannot
   be a key path with "\oledb" after it, and the default key is tried.
   Served through the table: a Windows environment variable holds at most
   32,767 characters. */
const KeyPathCase kKivKeyCases[] = {
    {"Empty", "", KIV_KEY_SUFFIX},
    {"OneCharacter", "K", std::string("K") + KIV_KEY_SUFFIX},
    {"Longest", pattern(4096), pattern(4096) + KIV_KEY_SUFFIX},
    {"OneTooLong", pattern(4097), kDefaultPath},
    {"HundredThousand", pattern(100000), kDefaultPath},
};

class KivKey : public ::testing::TestWithParam<KeyPathCase> {};

TEST_P(KivKey, LengthDecidesTheKeyTriedFirst)
{
    gKivKey = GetParam().source.c_str();
    kiv_os_reset();
    kiv_os.getenv = served_kiv_key;
    const std::vector<std::string> opens = opens_of_a_load();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_TRUE(opens[0] == GetParam().first) << opens[0].size() << " characters";
    EXPECT_EQ(opens[1], kDefaultPath);
}

INSTANTIATE_TEST_SUITE_P(Table, KivKey, ::testing::ValuesIn(kKivKeyCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Binary text: every byte but the three that end the line. */
std::string binary_text(void)
{
    std::string text;
    for (int i = 1; i < 256; i++)
        if (i != '\r' && i != '\n')
            text += (char)i;
    return text;
}

std::string repeated(const std::string &text, size_t size)
{
    std::string out;
    while (out.size() < size)
        out += text;
    out.resize(size);
    return out;
}

/* Only the first 4096 bytes of a key file are read; its first line, up to
   a zero byte, a carriage return or a line feed, names the key. */
const KeyPathCase kKeyFileCases[] = {
    {"Empty", "", KIV_KEY_SUFFIX},
    {"OneByte", "K", std::string("K") + KIV_KEY_SUFFIX},
    {"ReadSize", pattern(4096), pattern(4096) + KIV_KEY_SUFFIX},
    {"OverTheReadSize", pattern(4097), pattern(4096) + KIV_KEY_SUFFIX},
    {"OneMebibyte", pattern(1 << 20), pattern(4096) + KIV_KEY_SUFFIX},
    {"LineBreakAfterTheReadSize", pattern(4096) + "\r\n", pattern(4096) + KIV_KEY_SUFFIX},
    {"LineBreakLastInTheReadSize", pattern(4095) + "\nmore", pattern(4095) + KIV_KEY_SUFFIX},
    {"Binary", binary_text(), binary_text() + KIV_KEY_SUFFIX},
    {"BinaryOverTheReadSize", repeated(binary_text(), 5000),
     repeated(binary_text(), 4096) + KIV_KEY_SUFFIX},
    {"ZeroByteInBinary", std::string("\x80\xff\x01", 3) + std::string(1, '\0') + "rest",
     std::string("\x80\xff\x01", 3) + KIV_KEY_SUFFIX},
    {"NoLineBreak", "SOFTWARE\\FromFile", std::string("SOFTWARE\\FromFile") + KIV_KEY_SUFFIX},
};

class SharedKeyKeyFile : public ::testing::TestWithParam<KeyPathCase> {
protected:
    void SetUp() override
    {
        env_unset(KIV_ENV_KEY);
        ASSERT_TRUE(provider_load());
    }
    void TearDown() override
    {
        provider_unload();
        provider_remove_key_file();
    }
};

TEST_P(SharedKeyKeyFile, FirstLineOfTheFirst4096BytesNamesTheKey)
{
    provider_write_key_file(GetParam().source);
    const std::vector<std::string> opens = opens_of_a_load();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_TRUE(opens[0] == GetParam().first) << opens[0].size() << " bytes";
    EXPECT_EQ(opens[1], kDefaultPath);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedKeyKeyFile, ::testing::ValuesIn(kKeyFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Values from the registry ------------------------------------------ */

class Values : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_module();
        registry_begin();
    }
    void TearDown() override
    {
        reset_module();
        env_unset(KIV_ENV_KEY);
        registry_end();
    }
    /* Loads the settings from the case's key root\subkey\oledb. */
    void load(const std::string &subkey)
    {
        reset_module();
        env_set(KIV_ENV_KEY, (registry_root() + "\\" + subkey).c_str());
        ASSERT_NE(ReadRegTraceInfo(0), nullptr) << subkey;
    }
    std::string key(const std::string &subkey) const
    {
        return registry_root() + "\\" + subkey + KIV_KEY_SUFFIX;
    }
};

/* Every registry type, from REG_NONE to REG_QWORD: the type is never
   looked at. */
const DWORD kLastType = 11;

bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

struct FileNameCase {
    const char *name;
    size_t length;
    bool terminated;
};

void PrintTo(const FileNameCase &c, std::ostream *out)
{
    *out << c.name;
}

const FileNameCase kFileNameCases[] = {
    {"Longest", 259, true},       {"LongestUnterminated", 259, false},
    {"OneTooLong", 260, true},    {"FillsTheBufferUnterminated", 260, false},
    {"TenThousand", 10000, true}, {"TenThousandUnterminated", 10000, false},
};

class FileName : public Values, public ::testing::WithParamInterface<FileNameCase> {};

/* Data of s bytes that fit the 260-byte buffer give the text up to its
   first zero byte, at most s - 1 characters; larger data cannot be read,
   so the file name is missing: the default name, and the numbers 0. */
TEST_P(FileName, TakenUpToTheBufferWhateverItsType)
{
    const FileNameCase &c = GetParam();
    const std::string text = pattern(c.length);
    const DWORD size = (DWORD)(c.length + (c.terminated ? 1 : 0));
    for (DWORD type = REG_NONE; type <= kLastType; type++) {
        SCOPED_TRACE("type " + std::to_string(type));
        const std::string subkey = "type" + std::to_string(type);
        registry_set_raw(key(subkey), KIV_VALUE_TRACE_FILE_NAME, type, text.c_str(), size);
        DWORD stored = size;
        /* Text types stored without a terminator come back with one: Wine's
           RegQueryValueExA adds it (Windows gives the bytes as stored), and
           the native registry file cannot hold such text, as no export file
           can.  The other types hold the documented rule on both builds. */
        if (is_text_type(type) && !c.terminated)
            stored++;
        load(subkey);
        if (stored > KIV_VALUE_SIZE) {
            EXPECT_STREQ(gszTraceFileName, KIV_DEFAULT_TRACE_FILE);
            EXPECT_EQ(TraceLevel | TraceCategory | TraceOption, 0);
        } else {
            EXPECT_EQ(std::string(gszTraceFileName),
                      text.substr(0, std::min<size_t>(c.length, stored - 1)));
            EXPECT_EQ(TraceLevel & TraceCategory & TraceOption, 7) << "the numbers keep theirs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FileName, ::testing::ValuesIn(kFileNameCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Numbers are read as atoi reads them; out of range they saturate, as the
   Windows runtime documents for atoi. */
TEST_F(Values, NumbersWithSignsBlanksOverflowAndTrailingWords)
{
    const struct {
        std::string text;
        int32_t number;
    } cases[] = {
        {"+5", 5},
        {"-1", -1},
        {" \t\n\v\f\r42", 42},
        {"12 apples", 12},
        {"12apples", 12},
        {"007", 7},
        {"1e3", 1},
        {"0x1F", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"--5", 0},
        {"apples 12", 0},
        {"", 0},
        {"   ", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"4294967296", INT32_MAX},
        {"99999999999999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999999999999", INT32_MIN},
        {std::string(259, '9'), INT32_MAX},
        {"000000000000000000000000000000000042", 42},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const std::string subkey = "number" + std::to_string(n++);
        registry_set_raw(key(subkey), KIV_VALUE_TRACE_FILE_NAME, REG_SZ, "n.log", 6);
        for (const char *value :
             {KIV_VALUE_TRACE_LEVEL, KIV_VALUE_TRACE_CATEGORY, KIV_VALUE_TRACE_OPTION})
            registry_set_raw(key(subkey), value, REG_SZ, c.text.c_str(), (DWORD)c.text.size() + 1);
        load(subkey);
        EXPECT_EQ(TraceCategory, c.number);
        EXPECT_EQ(TraceOption, c.number);
        EXPECT_EQ(TraceLevel, c.number != 0 ? c.number : 7) << "0 leaves the level";
    }
}

/* ---- Trace files that cannot be had ------------------------------------ */

const DWORD kThread = 0x1a2c;
const std::string kPrefix = "TID:1a2c (SQL)   ";

/* The module attached with the trace file name given, under the tracking
   layer. */
class TraceFile : public AttachedModuleTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(dir.path.find('.'), std::string::npos) << dir.path;
        trace_fake_thread_id(kThread);
    }
    void attach(const std::string &name, const char *option)
    {
        ASSERT_TRUE(attach_tracked({name.c_str(), "1", "-1", option}));
    }
    void detach(void) override
    {
        AttachedModuleTest::detach();
        EXPECT_EQ(seam_live(), kNothingLive);
    }
    /* The calling thread's record: the shared one, or its own. */
    static TraceLog *record(const char *option)
    {
        return strcmp(option, "0") == 0 ? pOneTraceLog
                                        : (TraceLog *)kiv_os.TlsGetValue(gdwLOGTlsIndex);
    }
    /* A trace call that finds its file cannot be opened writes nothing and
       keeps nothing: the record stays not open, without a name copy. */
    static void expect_dropped(const char *option)
    {
        KivTrace(KIV_CAT_SQL, 1, "dropped\n");
        TraceLog *log = record(option);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->hLogFile, SSLOGF_INVALID);
        EXPECT_EQ(log->pszLogName, nullptr);
        EXPECT_EQ(seam_live().files, 0);
        EXPECT_EQ(seam_live().task_blocks, 0);
    }
};

const char *const kModes[] = {"0", "1"};

std::string per_thread_name(const std::string &name)
{
    return name + "1a2c.trc";
}

TEST_F(TraceFile, InAMissingFolderOrNamingAFolderIsNeverOpened)
{
    const std::string missing = join_path(dir.file("missing"), "TraceLog");
    const std::string folder = dir.file("folder");
    ASSERT_TRUE(make_dir(folder));
    ASSERT_TRUE(make_dir(per_thread_name(folder)));
    for (const char *option : kModes) {
        for (const std::string &name : {missing, folder}) {
            SCOPED_TRACE(name + " option " + option);
            attach(name, option);
            expect_dropped(option);
            expect_dropped(option); /* and again: each call tries afresh */
            detach();
        }
    }
    EXPECT_FALSE(file_exists(dir.file("missing")));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_directory(per_thread_name(folder)));
}

/* Runs f on a thread of its own, as a user whom a folder's mode binds:
   natively the thread's file system identity is an ordinary user's (root
   passes every permission check). */
void as_ordinary_user(const std::function<void()> &f)
{
    std::thread([&] {
#if !defined(_WIN32)
        if (geteuid() == 0)
            setfsuid(65534);
#endif
        f();
    }).join();
}

/* Whether a file can be made in the folder, asked of the platform. */
bool folder_admits_files(const std::string &folder)
{
    HANDLE file = kiv_os.CreateFileA(join_path(folder, "probe").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    kiv_os.CloseHandle(file);
    return true;
}

TEST_F(TraceFile, InAReadOnlyFolder)
{
    namespace fs = std::filesystem;
    const std::string folder = dir.file("readonly");
    ASSERT_TRUE(make_dir(folder));
    fs::permissions(folder,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string name = join_path(folder, "TraceLog");
    for (const char *option : kModes) {
        SCOPED_TRACE(option);
        attach(name, option);
        as_ordinary_user([&] {
            const bool admits = folder_admits_files(folder);
#if defined(_WIN32)
            /* Windows keeps a folder's read-only attribute for the folder
               itself: files can still be made in it, and lines written. */
            EXPECT_TRUE(admits);
#else
            EXPECT_FALSE(admits) << "the folder's mode holds for an ordinary user";
#endif
            if (admits) {
                KivTrace(KIV_CAT_SQL, 1, "written\n");
                EXPECT_NE(record(option)->hLogFile, SSLOGF_INVALID);
            } else {
                expect_dropped(option);
            }
            if (strcmp(option, "1") == 0)
                trace_thread_detach(); /* the thread ends */
        });
        detach();
    }
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

/* Another process holds the trace file: an open that it does not share
   (it holds writing, or denies it) fails, and the lines are dropped until
   it lets the file go; one that shares reading and writing lets them in. */
TEST_F(TraceFile, HeldByAnotherProcess)
{
    const struct {
        const char *what;
        DWORD access, share;
        bool admits;
    } holders[] = {
        {"exclusively", GENERIC_READ | GENERIC_WRITE, 0, false},
        {"writing, sharing reading", GENERIC_WRITE, FILE_SHARE_READ, false},
        {"reading, sharing reading", GENERIC_READ, FILE_SHARE_READ, false},
        {"reading, sharing reading and writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
         true},
    };
    const std::string name = dir.file("TraceLog");
    for (const char *option : kModes) {
        const std::string file = strcmp(option, "0") == 0 ? name : per_thread_name(name);
        for (const auto &h : holders) {
            SCOPED_TRACE(std::string(h.what) + ", option " + option);
            remove_tree(file);
            attach(name, option);
            {
                Peer peer(Peer::open(file, h.access, h.share));
                ASSERT_EQ(peer.reply(), 0u);
                if (h.admits)
                    KivTrace(KIV_CAT_SQL, 1, "while held\n");
                else
                    expect_dropped(option);
            }
            KivTrace(KIV_CAT_SQL, 1, "after\n");
            EXPECT_EQ(read_file(file),
                      (h.admits ? kPrefix + "while held\n" : "") + kPrefix + "after\n");
            detach();
        }
    }
}

/* ---- Messages and formats over the line's size ---------------------------- */

const size_t kMessageMax = KIV_TRACE_MESSAGE_MAX;

/* One call with a conversion per index: the numbers 0, 1, 2, ..., or the
   same text each time. */
template <size_t... I> void trace_numbers(const char *format, std::index_sequence<I...>)
{
    KivTrace(KIV_CAT_SQL, 1, format, (int)I...);
}

template <size_t... I>
void trace_texts(const char *format, const char *text, std::index_sequence<I...>)
{
    KivTrace(KIV_CAT_SQL, 1, format, ((void)I, text)...);
}

std::string numbers_text(int count, const char *separator)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += std::to_string(i) + separator;
    return text;
}

std::string repeat_text(const std::string &text, int count)
{
    std::string out;
    for (int i = 0; i < count; i++)
        out += text;
    return out;
}

/* What a line's message becomes: a longer one keeps its first characters
   and ends its line. */
std::string written_message(const std::string &whole)
{
    if (whole.size() <= kMessageMax)
        return whole;
    return whole.substr(0, kMessageMax - 1) + "\n";
}

TEST_F(TraceFile, MessagesAndFormatsOverTheLineAreCut)
{
    const std::string big = pattern(5 * 1000 * 1000);
    const std::string bigFormat = big + "%d";
    const std::string numbers = repeat_text("%d,", 2000);
    const std::string strings = repeat_text("%s", 100);
    const std::string hundred = pattern(100);
    const std::string percents = repeat_text("%%", 5000);
    const struct {
        const char *what;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"5 MB through %s", [&] { KivTrace(KIV_CAT_SQL, 1, "%s\n", big.c_str()); },
         written_message(big + "\n")},
        {"5 MB of format", [&] { KivTrace(KIV_CAT_SQL, 1, bigFormat.c_str(), 1); },
         written_message(big + "1")},
        {"2000 conversions",
         [&] { trace_numbers(numbers.c_str(), std::make_index_sequence<2000>{}); },
         written_message(numbers_text(2000, ","))},
        {"100 strings of 100",
         [&] { trace_texts(strings.c_str(), hundred.c_str(), std::make_index_sequence<100>{}); },
         written_message(repeat_text(hundred, 100))},
        {"width 5000", [&] { KivTrace(KIV_CAT_SQL, 1, "%5000d|\n", 42); },
         written_message(std::string(4998, ' ') + "42|\n")},
        {"left-justified widths", [&] { KivTrace(KIV_CAT_SQL, 1, "%-3000s%-3000s|\n", "a", "b"); },
         written_message("a" + std::string(2999, ' ') + "b" + std::string(2999, ' ') + "|\n")},
        {"precision 4000", [&] { KivTrace(KIV_CAT_SQL, 1, "%.4000d|\n", 7); },
         std::string(3999, '0') + "7|\n"},
        {"precision over the line", [&] { KivTrace(KIV_CAT_SQL, 1, "%.5000u\n", 7u); },
         written_message(std::string(4999, '0') + "7\n")},
        {"5000 percent signs", [&] { KivTrace(KIV_CAT_SQL, 1, percents.c_str()); },
         written_message(std::string(5000, '%'))},
        {"a zero character ends the text",
         [&] { KivTrace(KIV_CAT_SQL, 1, "%c%c%c\n", 'x', 0, 'y'); }, "x"},
        {"every flag",
         [&] {
             KivTrace(KIV_CAT_SQL, 1, "%+d|% d|%05d|%-5d|%#x|%#o|%X|%5.2s|\n", 1, 2, 3, 4, 255, 8,
                      0xabc, "xyz");
         },
         "+1| 2|00003|4    |0xff|010|ABC|   xy|\n"},
    };
    const std::string name = dir.file("TraceLog");
    for (const char *option : kModes) {
        const std::string file = strcmp(option, "0") == 0 ? name : per_thread_name(name);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", option " + option);
            remove_tree(file);
            attach(name, option);
            c.call();
            EXPECT_TRUE(read_file(file) == kPrefix + c.message)
                << read_file(file).substr(0, 200) << "... " << read_file(file).size() << " bytes";
            detach();
        }
    }
}

} // namespace
