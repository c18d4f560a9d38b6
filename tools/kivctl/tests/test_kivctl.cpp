/*
 * test_kivctl.cpp - kivctl as a user runs it.  Each case sets up what a
 * support engineer meets at a site, asks kivctl status why tracing is on or
 * off, and then runs a real host: ON must mean lines in the file kivctl
 * named, OFF none.  Then on and off followed by a host, the registry file
 * edited in place byte for byte, and the library's notice of a trace file
 * it cannot open.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <map>

#include <kivutil.h>

#include "registry_fixture.h"
#include "testutil.h"
#include "tool_runner.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const std::string kKivctl = host_path(KIVCTL_PROGRAM);
const std::string kHost = host_path(KIVCTL_TRACE_HOST);
const std::string kLibrary = host_path(KIVCTL_LIBRARY);

/* ---- helpers ---------------------------------------------------------- */

/* A .reg file's quoted text. */
std::string reg_text(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

/* The value of a string field of kivctl's JSON ("" when absent). */
std::string json_field(const std::string &json, const std::string &name)
{
    const std::string start = "\"" + name + "\": \"";
    size_t at = json.find(start);
    if (at == std::string::npos)
        return "";
    std::string value;
    for (at += start.size(); at < json.size() && json[at] != '"'; at++) {
        if (json[at] == '\\' && at + 1 < json.size())
            at++;
        value += json[at];
    }
    return value;
}

std::string folder_of(const std::string &path)
{
#if defined(_WIN32)
    const size_t at = path.find_last_of("\\/");
#else
    const size_t at = path.find_last_of('/');
#endif
    return at == std::string::npos ? "." : path.substr(0, at);
}

/* The sizes of the files in a folder. */
std::map<std::string, uint64_t> sizes_in(const std::string &folder)
{
    std::map<std::string, uint64_t> sizes;
#if defined(_WIN32)
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(join_path(folder, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return sizes;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            sizes[found.cFileName] = (uint64_t)found.nFileSizeHigh << 32 | found.nFileSizeLow;
    } while (FindNextFileA(search, &found));
    FindClose(search);
#else
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return sizes;
    while (struct dirent *entry = readdir(dir)) {
        struct stat status;
        if (stat(join_path(folder, entry->d_name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            sizes[entry->d_name] = (uint64_t)status.st_size;
    }
    closedir(dir);
#endif
    return sizes;
}

/* The files that grew between two looks, and by how much. */
std::map<std::string, uint64_t> grown(const std::map<std::string, uint64_t> &before,
                                      const std::map<std::string, uint64_t> &after)
{
    std::map<std::string, uint64_t> files;
    for (const auto &file : after) {
        const auto was = before.find(file.first);
        const uint64_t old = was == before.end() ? 0 : was->second;
        if (file.second > old)
            files[file.first] = file.second - old;
    }
    return files;
}

unsigned long this_process(void)
{
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

/* What one case sets up, and what kivctl and the host are given. */
struct Site {
    std::string dir;                 /* the case's own folder */
    std::string logs;                /* a folder for trace files, made */
    std::string key;                 /* the case's settings key: its root's "oledb" */
    std::vector<std::string> status; /* options of kivctl status */
    bool provider = false;           /* the host loads the provider first */
    HANDLE held = INVALID_HANDLE_VALUE;

    /* The settings key's values, as lines of a REGEDIT4 file. */
    void values(const std::string &path, const std::vector<std::string> &lines)
    {
        std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + path + "]\r\n";
        for (const std::string &line : lines)
            text += line + "\r\n";
        registry_load_text(text);
    }
    void values(const std::vector<std::string> &lines) { values(key, lines); }
    void on_values(const std::string &file, const std::string &option = "0")
    {
        values({"\"TraceFileName\"=" + reg_text(file), "\"TraceLevel\"=\"-1\"",
                "\"TraceCategory\"=\"-1\"", "\"TraceOption\"=\"" + option + "\""});
    }
    std::string trace_file(void) const { return join_path(logs, "trace.log"); }
    void env_key(void) { env_set("KIV_KEY", registry_root().c_str()); }
    void key_file(const std::string &content)
    {
        provider_write_key_file(content);
        provider = true;
        status.push_back("--provider");
        status.push_back(provider_path());
    }
};

/* How kivctl says to write a key file anew. */
#if defined(_WIN32)
const char kRewriteKeyFile[] = " echo SOFTWARE\\KivTest\\";
#else
const char kRewriteKeyFile[] = "printf '%s\\n' 'SOFTWARE\\KivTest\\";
#endif

struct Case {
    friend void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }
    const char *name;
    std::function<void(Site &)> setup;
    int on;                             /* 1 on, 0 off, -1 either: the host decides */
    std::vector<const char *> problems; /* ids kivctl must name */
    const char *says;                   /* text of the report, or NULL */
};

std::string widen(const std::string &text)
{
    std::string wide = "\xFF\xFE";
    for (char c : text)
        wide += std::string(1, c) + '\0';
    return wide;
}

const Case kCases[] = {
    {"SharedFile",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
     },
     1,
     {},
     "one shared file"},
    {"PerThreadFiles",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file(), "1");
     },
     1,
     {},
     "a file per thread, such as"},
    {"TimeStamps",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file(), "2");
     },
     1,
     {},
     ", time stamps"},
    {"FolderMissing",
     [](Site &s) {
         s.env_key();
         s.on_values(join_path(join_path(s.logs, "none"), "t.log"));
     },
     0,
     {"folder-missing"},
     "does not exist"},
    {"FileHeldByAnotherProcess",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         s.held = kiv_os.CreateFileA(s.trace_file().c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
         ASSERT_NE(s.held, INVALID_HANDLE_VALUE);
     },
     0,
     {"file-held"},
     "--per-thread"},
    {"EnvKeyWithLeadingBackslash",
     [](Site &s) {
         env_set("KIV_KEY", ("\\" + registry_root()).c_str());
         s.on_values(s.trace_file());
     },
     0,
     {"key-leading-backslash", "no-key"},
     nullptr},
    {"EnvKeyNamingTheRoot",
     [](Site &s) {
         env_set("KIV_KEY", ("HKLM\\" + registry_root()).c_str());
         s.on_values(s.trace_file());
     },
     0,
     {"key-root"},
     nullptr},
    {"EnvKeyEndingInOledb",
     [](Site &s) {
         env_set("KIV_KEY", (registry_root() + "\\oledb").c_str());
         s.on_values(s.trace_file());
     },
     0,
     {"key-oledb-suffix"},
     "oledb\\oledb"},
    {"EnvKeyWithForwardSlashes",
     [](Site &s) {
         std::string key = registry_root();
         for (char &c : key)
             if (c == '\\')
                 c = '/';
         env_set("KIV_KEY", key.c_str());
         s.on_values(s.trace_file());
     },
     0,
     {"key-forward-slash"},
     nullptr},
    {"EnvKeyWithLeadingBlank",
     [](Site &s) {
         env_set("KIV_KEY", (" " + registry_root()).c_str());
         s.on_values(s.trace_file());
     },
     0,
     {"key-blanks"},
     nullptr},
    {"EnvKeyMissingFallsBackToTheDefault",
     [](Site &s) {
         env_set("KIV_KEY", (registry_root() + "-elsewhere").c_str());
         s.values(KIV_DEFAULT_KEY_PATH, {"\"TraceFileName\"=" + reg_text(s.trace_file()),
                                         "\"TraceLevel\"=\"1\"", "\"TraceCategory\"=\"8\""});
     },
     1,
     {"key-fell-back"},
     "was read instead"},
    {"KeyFile",
     [](Site &s) {
         s.key_file(registry_root() + "\r\n");
         s.on_values(s.trace_file());
     },
     1,
     {},
     "already loaded when kivutil loads"},
    {"KeyFileNotLookedAtWithoutTheProvider",
     [](Site &s) {
         provider_write_key_file(registry_root() + "\r\n");
         s.on_values(s.trace_file());
     },
     0,
     {"no-key"},
     "--provider"},
    {"KeyFileWithTrailingBlank",
     [](Site &s) {
         s.key_file(registry_root() + " \r\n");
         s.on_values(s.trace_file());
     },
     0,
     {"key-blanks"},
     kRewriteKeyFile},
    {"KeyFileWithByteOrderMark",
     [](Site &s) {
         s.key_file("\xEF\xBB\xBF" + registry_root() + "\r\n");
         s.on_values(s.trace_file());
     },
     0,
     {"keyfile-bom"},
     nullptr},
    {"KeyFileInUtf16",
     [](Site &s) {
         s.key_file(widen(registry_root() + "\r\n"));
         s.on_values(s.trace_file());
     },
     0,
     {"keyfile-utf16"},
     nullptr},
    {"KeyFileEndingInOledb",
     [](Site &s) {
         s.key_file(registry_root() + "\\oledb");
         s.on_values(s.trace_file());
     },
     0,
     {"key-oledb-suffix"},
     nullptr},
    {"StaleEnvKeyBeatsAGoodKeyFile",
     [](Site &s) {
         env_set("KIV_KEY", (registry_root() + "-stale").c_str());
         s.key_file(registry_root() + "\r\n");
         s.on_values(s.trace_file());
     },
     0,
     {"env-beats-key-file"},
     "KIV_KEY comes first"},
    {"LevelStoredAsDword",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceCategory\"=\"-1\""});
         const uint32_t eight = 8;
         registry_set_raw(s.key, "TraceLevel", REG_DWORD, &eight, 4);
     },
     0,
     {"value-not-text"},
     "--level 8"},
    {"FileNameToBeExpanded",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
         const std::string name = join_path("%TEMP%", "kivutil.log");
         registry_set_raw(s.key, "TraceFileName", REG_EXPAND_SZ, name.c_str(),
                          (DWORD)name.size() + 1);
     },
     0,
     {"value-not-expanded"},
     nullptr},
    {"LevelInHexadecimal",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceLevel\"=\"0x10\"",
                   "\"TraceCategory\"=\"-1\""});
     },
     0,
     {"value-hex"},
     "--level 16"},
    {"LevelZero",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceLevel\"=\"0\"",
                   "\"TraceCategory\"=\"-1\""});
     },
     0,
     {"level-zero"},
     nullptr},
    {"FileNameDeletedMeansTheDefaultFile",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
     },
     -1,
     {"file-name-missing"},
     "kivctl off"},
    {"DocumentedOff",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceFileName\"=\"\"", "\"TraceLevel\"=\"0\"", "\"TraceCategory\"=\"0\""});
     },
     0,
     {},
     "TraceFileName is empty"},
#if !defined(_WIN32)
    {"RegistryFileMissing", [](Site &s) { s.env_key(); }, 0, {"registry-file-missing"}, nullptr},
    {"RegistryFileMalformed",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"Note\"=\"unterminated",
                   "\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
     },
     1,
     {"registry-file-malformed"},
     "line 5: unterminated string"},
    {"ZeroEscapeDropsItsLine",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceOption\"=\"2\\0\"",
                   "\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
     },
     1,
     {"registry-file-malformed"},
     "line 5: \\0 in a string"},
#else
    {"ValuesInThe32BitView",
     [](Site &s) {
         s.env_key();
         HKEY key;
         ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, s.key.c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                   ERROR_SUCCESS);
         const std::string file = s.trace_file();
         RegSetValueExA(key, "TraceFileName", 0, REG_SZ, (const BYTE *)file.c_str(),
                        (DWORD)file.size() + 1);
         RegSetValueExA(key, "TraceLevel", 0, REG_SZ, (const BYTE *)"-1", 3);
         RegSetValueExA(key, "TraceCategory", 0, REG_SZ, (const BYTE *)"-1", 3);
         RegCloseKey(key);
     },
     0,
     {"value-32bit-view"},
     nullptr},
#endif
};

class StatusCase : public ::testing::TestWithParam<Case> {
protected:
    Site site;
    void SetUp() override
    {
        registry_begin();
        registry_clear_default_key();
        env_unset("KIV_KEY");
        provider_remove_key_file();
        site.dir = make_temp_dir();
        site.logs = join_path(site.dir, "logs");
        ASSERT_TRUE(make_dir(site.logs));
        site.key = registry_root() + "\\oledb";
        site.status = {"status", "--library", kLibrary};
    }
    void TearDown() override
    {
        if (site.held != INVALID_HANDLE_VALUE)
            kiv_os.CloseHandle(site.held);
        env_unset("KIV_KEY");
        provider_remove_key_file();
        registry_clear_default_key();
        registry_end();
        remove_tree(site.dir);
    }
};

TEST_P(StatusCase, NamesTheCauseAndAHostAgrees)
{
    const Case &c = GetParam();
    c.setup(site);
    if (HasFatalFailure())
        return;
    std::vector<std::string> json = site.status;
    json.push_back("--json");
    const ToolResult report = run_program(kKivctl, json);
    const ToolResult text = run_program(kKivctl, site.status);
    ASSERT_TRUE(report.status == 0 || report.status == 1) << report.status << report.err;
    EXPECT_EQ(text.status, report.status);
    if (c.on >= 0)
        EXPECT_EQ(report.status, c.on ? 0 : 1) << text.out;
    for (const char *id : c.problems)
        EXPECT_NE(report.out.find("\"id\": \"" + std::string(id) + "\""), std::string::npos)
            << id << " not named:\n"
            << text.out;
    if (c.says != nullptr)
        EXPECT_NE(text.out.find(c.says), std::string::npos) << text.out;
    EXPECT_NE(report.out.find("\"agrees\": true"), std::string::npos) << text.out;
    EXPECT_EQ(report.out.find("explanation-disagrees"), std::string::npos) << text.out;
    /* The holder by its id where the system tells, else a word that it does not. */
    if (std::string(c.name) == "FileHeldByAnotherProcess")
        EXPECT_TRUE(text.out.find(std::to_string(this_process()) + " (") != std::string::npos ||
                    text.out.find("the system does not say which") != std::string::npos)
            << text.out;
#if !defined(_WIN32)
    if (std::string(c.name) == "FileHeldByAnotherProcess")
        EXPECT_NE(text.out.find(std::to_string(this_process()) + " ("), std::string::npos)
            << "the holder by its id: " << text.out;
#endif

    /* The host proves the verdict: lines where kivctl said, or none. */
    const std::string file = json_field(report.out, "file");
    const std::string example = json_field(report.out, "example_thread_file");
    const bool perThread = text.out.find("a file per thread") != std::string::npos;
    const std::string folder = file.empty() ? site.logs : folder_of(perThread ? example : file);
    const auto before = sizes_in(folder);
    std::vector<std::string> host = {kLibrary};
    if (site.provider)
        host.push_back(provider_path());
    const ToolResult run = run_program(kHost, host);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto wrote = grown(before, sizes_in(folder));
    if (report.status == 0) {
        ASSERT_FALSE(wrote.empty())
            << "kivctl said ON, the host wrote nothing in " << folder << "\n"
            << text.out;
        if (perThread)
            EXPECT_EQ(wrote.size(), 2u) << "a file for each of the host's two threads";
        else
            EXPECT_EQ(wrote.size(), 1u);
        if (!perThread && folder != ".")
            EXPECT_EQ(join_path(folder, wrote.begin()->first), file);
    } else {
        EXPECT_TRUE(wrote.empty())
            << "kivctl said OFF, the host wrote " << wrote.begin()->first << "\n"
            << text.out;
    }
    /* The default file of a deleted TraceFileName, where the host made it. */
    if (!file.empty() && folder_of(file) == ".")
        remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Traps, StatusCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

/* ---- on and off ------------------------------------------------------- */

class Switch : public StatusCase {};

TEST_F(Switch, OnThenAHostWritesWhereItSaidOffThenNone)
{
    site.env_key();
    const std::string file = join_path(join_path(site.logs, "made"), "on.log");
    const ToolResult on = run_program(kKivctl, {"on", "--file", file, "--cat", "SQL,ERROR"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.out.find("start again"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("\"24\""), std::string::npos) << on.out;
    const ToolResult status = run_program(kKivctl, site.status);
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("categories SQL ERROR, one shared file " + file), std::string::npos)
        << status.out;
    ASSERT_EQ(run_program(kHost, {kLibrary}).status, 0);
    const std::string lines = read_file(file);
    EXPECT_NE(lines.find("(SQL)   trace host: thread 0, category 8"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("(ENTRY)"), std::string::npos) << "only the categories asked for";

    const ToolResult off = run_program(kKivctl, {"off"});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(run_program(kKivctl, site.status).status, 1);
    ASSERT_EQ(run_program(kHost, {kLibrary}).status, 0);
    EXPECT_EQ(read_file(file), lines) << "no line after off";
}

TEST_F(Switch, UsageErrorsExitTwo)
{
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{},
                                               {"start"},
                                               {"on", "--level", "0"},
                                               {"on", "--cat", "NOSUCH"},
                                               {"off", "--file", "x"},
                                               {"status", "--key"}}) {
        const ToolResult r = run_program(kKivctl, args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("kivctl: "), std::string::npos);
    }
    const ToolResult help = run_program(kKivctl, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--per-thread"), std::string::npos);
}

#if !defined(_WIN32)
/* A registry file with comments, other keys, and the key's values among
   others; after on and off, only those values' lines differ. */
const char kRegFile[] = "HEADER\r\n"
                        "\r\n"
                        "; site settings, do not touch\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                        "\"TraceLevel\"=\"7\"\r\n"
                        "\r\n"
                        "[HKEY_LOCAL_MACHINE\\@KEY@]\r\n"
                        "\"TraceLevel\"=dword:00000008\r\n"
                        "; keep this comment\r\n"
                        "\"Other\"=\"x\"\r\n"
                        "\"TRACEFILENAME\"=\"old\"\r\n"
                        "\"Blob\"=hex:01,02,\\\r\n"
                        "  03\r\n"
                        "\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Last]\r\n"
                        "@=\"tail\"\r\n";

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(Switch, RegistryFileKeepsEveryOtherByteInBothFormats)
{
    const std::string regFile = join_path(site.dir, "HKLM.reg");
    setenv("KIV_POSIX_REGISTRY", regFile.c_str(), 1);
    for (const char *header : {"REGEDIT4", "Windows Registry Editor Version 5.00"}) {
        const bool utf16 = header[0] == 'W';
        SCOPED_TRACE(header);
        const std::string original =
            replaced(replaced(kRegFile, "HEADER", header), "@KEY@", site.key);
        auto encoded = [&](const std::string &text) { return utf16 ? widen(text) : text; };
        write_file(regFile, encoded(original));

        const std::string file = join_path(site.logs, "x.log");
        const ToolResult on = run_program(kKivctl, {"on", "--key", site.key, "--file", file,
                                                    "--level", "5", "--cat", "8", "--timestamps"});
        ASSERT_EQ(on.status, 0) << on.err;
        std::string expected =
            replaced(original, "\"TraceLevel\"=dword:00000008", "\"TraceLevel\"=\"5\"");
        expected =
            replaced(expected, "\"TRACEFILENAME\"=\"old\"", "\"TraceFileName\"=" + reg_text(file));
        expected = replaced(expected, "  03\r\n",
                            "  03\r\n\"TraceCategory\"=\"8\"\r\n\"TraceOption\"=\"2\"\r\n");
        EXPECT_EQ(read_file(regFile), encoded(expected));
        EXPECT_EQ(run_program(kKivctl, {"status", "--key", site.key}).status, 0);

        ASSERT_EQ(run_program(kKivctl, {"off", "--key", site.key}).status, 0);
        std::string off = replaced(expected, "\"TraceLevel\"=\"5\"", "\"TraceLevel\"=\"0\"");
        off = replaced(off, "\"TraceFileName\"=" + reg_text(file), "\"TraceFileName\"=\"\"");
        off = replaced(off, "\"TraceCategory\"=\"8\"", "\"TraceCategory\"=\"0\"");
        off = replaced(off, "\"TraceOption\"=\"2\"", "\"TraceOption\"=\"0\"");
        EXPECT_EQ(read_file(regFile), encoded(off));
    }
}

TEST_F(Switch, RegistryThatCannotBeReadExitsTwo)
{
    /* A folder where the registry file should be: it opens, and reads fail. */
    setenv("KIV_POSIX_REGISTRY", site.logs.c_str(), 1);
    site.env_key();
    const ToolResult status = run_program(kKivctl, {"status"});
    EXPECT_EQ(status.status, 2) << status.out;
    EXPECT_NE(status.out.find("cannot be read"), std::string::npos) << status.out;
    const ToolResult on = run_program(kKivctl, {"on"});
    EXPECT_EQ(on.status, 2);
    EXPECT_NE(on.err.find("cannot read the registry file"), std::string::npos) << on.err;
}

TEST_F(Switch, OnMakesAMissingRegistryFile)
{
    const std::string regFile = join_path(join_path(site.dir, "etc"), "HKLM.reg");
    setenv("KIV_POSIX_REGISTRY", regFile.c_str(), 1);
    ASSERT_EQ(run_program(kKivctl, {"on", "--file", site.trace_file()}).status, 0);
    EXPECT_EQ(read_file(regFile).compare(0, 10, "REGEDIT4\r\n"), 0);
    EXPECT_EQ(run_program(kKivctl, {"status"}).status, 0);
}
#endif

/* ---- the library's notice ---------------------------------------------- */

const char kNotice[] = "kivutil: cannot open the trace file \"";

class Notice : public StatusCase {
protected:
    std::string missing;
    void SetUp() override
    {
        StatusCase::SetUp();
        site.env_key();
        missing = join_path(join_path(site.logs, "none"), "t.log");
        site.on_values(missing);
    }
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

#if !defined(_WIN32)
TEST_F(Notice, OnceOnStandardErrorWhenAskedFor)
{
    /* The host traces fourteen lines from two threads; one notice. */
    setenv("KIV_DEBUG", "1", 1);
    const ToolResult asked = run_program(kHost, {kLibrary});
    unsetenv("KIV_DEBUG");
    EXPECT_EQ(count_of(asked.err, kNotice), 1u) << asked.err;
    EXPECT_NE(asked.err.find(kNotice + missing + "\": error 3"), std::string::npos) << asked.err;
    const ToolResult unasked = run_program(kHost, {kLibrary});
    EXPECT_EQ(unasked.err, "");
}
#else
/* The host run under a debugger of this test's own: its debug strings. */
std::vector<std::string> debug_strings_of(const std::string &program,
                                          const std::vector<std::string> &args)
{
    std::vector<std::string> strings;
    ChildProcess child;
    if (!child_start_debugged(child, program, args)) {
        ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
        return strings;
    }
    const HANDLE process = (HANDLE)child.process;
    for (;;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 60000)) {
            ADD_FAILURE() << "no debug event";
            /* A host stuck under this debugger would never end for the
               wait below: let go of it, and end it. */
            DebugActiveProcessStop(GetProcessId(process));
            TerminateProcess(process, 1);
            break;
        }
        DWORD status = DBG_CONTINUE;
        if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            SIZE_T done = 0;
            ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &done);
            text.resize(done);
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            strings.push_back(text);
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                   event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(event.u.LoadDll.hFile);
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
            break;
    }
    child_wait(child);
    return strings;
}

TEST_F(Notice, OnceToADebugger)
{
    /* The host traces fourteen lines from two threads; one notice. */
    const std::vector<std::string> strings = debug_strings_of(kHost, {kLibrary});
    std::string all;
    for (const std::string &s : strings)
        all += s;
    EXPECT_EQ(count_of(all, kNotice), 1u) << all;
    EXPECT_NE(all.find(kNotice + missing + "\": error 3"), std::string::npos) << all;
}
#endif

} // namespace
