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
#include <stdlib.h>
#include <string.h>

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

// Runs the built kivctl and a real host as child processes and holds what the one says against
// what the other writes. SiteTest gives each test a registry, a key and a folder of its own in a
// Site, which a setup from kCases or kBrokenSetups then fills. StatusCase checks the cause kivctl
// names, MendCase carries out the fixes it prints and asks again, Switch covers on and off, Notice
// the library's own message. The children inherit this process's environment, so a setup has to be
// complete before run_program, and TearDown clears what it set.
const std::string kKivctl = host_path(KIVCTL_PROGRAM);
const std::string kHost = host_path(KIVCTL_TRACE_HOST);
const std::string kLibrary = host_path(KIVCTL_LIBRARY);

/* ---- helpers ---------------------------------------------------------- */

/* A .reg file's quoted text. */
std::string reg_text(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        // A .reg string escapes the backslash and the quotation mark with a backslash: C:\a is
        // written "C:\\a".
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

/* kivctl's JSON, read back: enough of JSON for what kivctl writes. */
struct Json {
    // MISSING is the state of a value nothing was read into, so a member that is absent differs
    // from one written as null.
    enum Kind { MISSING, NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = MISSING;
    std::string text; /* STRING: the string; BOOL, NUMBER: as written */
    // items is filled for an ARRAY and members for an OBJECT, both in the order of the text.
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json &operator[](const std::string &name) const
    {
        // An absent name gives a shared empty value, not an error, so a chain such as
        // report["cap"]["bytes"].text ends in "" when a part is missing and the comparison fails
        // with a readable message.
        static const Json missing;
        for (const auto &member : members)
            if (member.first == name)
                return member.second;
        return missing;
    }
};

// A reader that walks the text once with the cursor at, value calling itself for nested arrays and
// objects. It holds a reference, so the text must outlive it. A false return leaves the cursor
// where the text stopped making sense, and the callers give up at once.
struct JsonReader {
    const std::string &in;
    size_t at = 0;

    void blanks(void)
    {
        while (at < in.size() && strchr(" \t\r\n", in[at]) != nullptr)
            at++;
    }
    bool string(std::string &out)
    {
        // At the end of the text in[at] is the string's terminating NUL, so this test also refuses
        // a text that ends here.
        if (in[at] != '"')
            return false;
        // The loop starts behind the opening quotation mark and stops at the closing one; an
        // escaped quotation mark does not end it, since the escape branch steps over it.
        for (at++; at < in.size() && in[at] != '"'; at++) {
            if (in[at] != '\\') {
                out += in[at];
                continue;
            }
            const char c = in[++at];
            if (c == 'u') {
                // Four hexadecimal digits follow the u. The cursor stands on the u, so adding 4
                // leaves it on the last digit and the loop's own step moves past it.
                const unsigned long code = strtoul(in.substr(at + 1, 4).c_str(), nullptr, 16);
                at += 4;
                if (code < 0x80) {
                    out += (char)code;
                } else if (code < 0x800) {
                    out += (char)(0xC0 | code >> 6);
                    out += (char)(0x80 | (code & 0x3F));
                } else {
                    out += (char)(0xE0 | code >> 12);
                    out += (char)(0x80 | (code >> 6 & 0x3F));
                    out += (char)(0x80 | (code & 0x3F));
                }
            } else {
                // A quotation mark or a backslash behind the backslash stands for itself.
                out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            }
        }
        // True only when the closing quotation mark was found; the cursor steps past it either
        // way.
        return at++ < in.size();
    }
    // Reads one value of whatever kind its first character announces: a string, an object or
    // array, or else a bare word.
    bool value(Json &out)
    {
        blanks();
        if (at >= in.size())
            return false;
        const char c = in[at];
        if (c == '"') {
            out.kind = Json::STRING;
            return string(out.text);
        }
        if (c == '{' || c == '[') {
            out.kind = c == '{' ? Json::OBJECT : Json::ARRAY;
            at++;
            // Blanks are skipped before every look for the closing bracket, so an empty {} and a
            // bracket on a line of its own both end the loop. Objects and arrays share the loop
            // and differ in the name read first and in where the item goes.
            for (blanks(); at < in.size() && in[at] != (c == '{' ? '}' : ']'); blanks()) {
                std::string name;
                if (c == '{') {
                    if (!string(name))
                        return false;
                    blanks();
                    if (in[at++] != ':')
                        return false;
                }
                Json item;
                if (!value(item))
                    return false;
                if (c == '{')
                    out.members.push_back({name, item});
                else
                    out.items.push_back(item);
                blanks();
                // A comma is stepped over where there is one; the reader does not insist on it.
                if (at < in.size() && in[at] == ',')
                    at++;
            }
            return at++ < in.size();
        }
        // A bare word runs to the next comma, bracket or blank, or to the end of the text when
        // none follows. Whatever is not null, true or false is filed as NUMBER without a check of
        // its digits, and the tests compare its text: 5 is "5".
        const size_t end = in.find_first_of(",}] \r\n", at);
        out.text = in.substr(at, end - at);
        out.kind = out.text == "null"                          ? Json::NUL
                   : out.text == "true" || out.text == "false" ? Json::BOOL
                                                               : Json::NUMBER;
        at = end;
        return !out.text.empty();
    }
};

/* The JSON object kivctl wrote; a failure when it is none. */
Json json_of(const std::string &text)
{
    JsonReader reader = {text};
    Json json;
    // The function returns a value, so it cannot use ASSERT. After a failure the caller goes on
    // with what was read, and lookups in it give empty values.
    EXPECT_TRUE(reader.value(json) && json.kind == Json::OBJECT) << "not JSON: " << text;
    return json;
}

/* The value of a string field of kivctl's JSON ("" when absent). */
std::string json_field(const std::string &json, const std::string &name)
{
    // This is a plain search for the name, a colon, one blank and a quotation mark, so the first
    // match at any depth wins, and a field that is null or a number counts as absent.
    const std::string start = "\"" + name + "\": \"";
    size_t at = json.find(start);
    if (at == std::string::npos)
        return "";
    std::string value;
    for (at += start.size(); at < json.size() && json[at] != '"'; at++) {
        // The backslash is dropped and the character behind it kept, which is enough for paths:
        // C:\\logs in JSON comes back as C:\logs.
        if (json[at] == '\\' && at + 1 < json.size())
            at++;
        value += json[at];
    }
    return value;
}

// A bare file name gives ".", the working folder, and not "" as system.h describes for its
// function of this name. expect_host_agrees tests for "." to recognise such a file.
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
    // A folder that cannot be searched gives an empty map, so files that turn up in it later count
    // from zero.
    if (search == INVALID_HANDLE_VALUE)
        return sizes;
    do {
        // The size comes in two halves of 32 bits; the cast must come before the shift, which
        // would otherwise be done on a 32-bit value.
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
        // Only regular files count; stat is given the joined path because readdir returns bare
        // names.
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
        // A file that was not there before counts from 0, so a new file of 50 bytes has grown by
        // 50 and trace.log going from 100 to 340 by 240. Files that kept their size, shrank or
        // were made empty are left out, as no line was added to them.
        const auto was = before.find(file.first);
        const uint64_t old = was == before.end() ? 0 : was->second;
        if (file.second > old)
            files[file.first] = file.second - old;
    }
    return files;
}

// The tests hold files open themselves through Site::held, so this is the id kivctl should name as
// the holder.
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
    // Made new by SetUp for every test and removed by TearDown with all that is in it.
    std::string dir;                 /* the case's own folder */
    std::string logs;                /* a folder for trace files, made */
    // kivctl and the library are given the root; the key that is read lies one level below it.
    std::string key;                 /* the case's settings key: its root's "oledb" */
    // SetUp puts in the status command and the library's path; key_file adds the provider. The
    // tests run the same options with and without --json.
    std::vector<std::string> status; /* options of kivctl status */
    // Must agree with the --provider option in status, or the host and kivctl would look at
    // different setups; key_file sets both.
    bool provider = false;           /* the host loads the provider first */
    // A handle a setup leaves open so that a file stays held while kivctl and the host run;
    // TearDown closes it.
    HANDLE held = INVALID_HANDLE_VALUE;

    /* The settings key's values, as lines of a REGEDIT4 file. */
    void values(const std::string &path, const std::vector<std::string> &lines)
    {
        // The lines become the body of one key section. Several setups call this twice for one key
        // and count on the first call's values still being there.
        std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + path + "]\r\n";
        for (const std::string &line : lines)
            text += line + "\r\n";
        registry_load_text(text);
    }
    void values(const std::vector<std::string> &lines) { values(key, lines); }
    void on_values(const std::string &file, const std::string &option = "0")
    {
        // A level and category of -1 turn on everything. The option is a set of bits, as the cases
        // show: 1 for a file per thread, 2 for time stamps, 3 for both, 0 for one shared file
        // without stamps.
        values({"\"TraceFileName\"=" + reg_text(file), "\"TraceLevel\"=\"-1\"",
                "\"TraceCategory\"=\"-1\"", "\"TraceOption\"=\"" + option + "\""});
    }
    std::string trace_file(void) const { return join_path(logs, "trace.log"); }
    std::vector<std::string> status_json(void) const
    {
        // Works on a copy, so status itself stays without --json for the run that prints text.
        std::vector<std::string> args = status;
        args.push_back("--json");
        return args;
    }
#if defined(_WIN32)
    /* Values of the key in the registry's 32-bit view (WOW6432Node) alone. */
    void values_32bit(const std::vector<std::pair<const char *, std::string>> &texts)
    {
        HKEY handle;
        // Asking for the 32-bit view by its flag puts the values where a 64-bit process does not
        // look by itself. A failed ASSERT leaves only this function; the tests stop on
        // HasFatalFailure after the setup.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        for (const auto &text : texts)
            RegSetValueExA(handle, text.first, 0, REG_SZ, (const BYTE *)text.second.c_str(),
                           (DWORD)text.second.size() + 1);
        RegCloseKey(handle);
    }
#endif
    void env_key(void)
    {
        // The variable holds the root alone, since the library adds \oledb to it; with key's full
        // path here it would look for oledb\oledb.
        env_set("KIV_KEY", registry_root().c_str());
    }
    void key_file(const std::string &content)
    {
        // Three things have to go together: the file is written, the host loads the provider
        // first, and kivctl is told of it. Without the provider the key file is not looked at,
        // which a case of its own shows.
        provider_write_key_file(content);
        provider = true;
        status.push_back("--provider");
        status.push_back(provider_path());
    }
    /* Tracing on in the key, named by a key file of this content. */
    void on_with_key_file(const std::string &content)
    {
        key_file(content);
        on_values(trace_file());
    }
};

/* Runs the real host and holds it to kivctl's verdict (the report's JSON,
   its exit status, and its text): lines in the file kivctl named, or in a
   file per thread, when it said ON; none when it said OFF.  What the host
   wrote. */
std::string expect_host_agrees(const Site &site, const ToolResult &report, const std::string &text)
{
    const std::string file = json_field(report.out, "file");
    // With a file per thread there is no single name to compare, so kivctl gives an example, and
    // its folder is where the host's files are expected.
    const std::string example = json_field(report.out, "example_thread_file");
    const bool perThread = text.find("a file per thread") != std::string::npos;
    // When kivctl names no file, the case's own logs folder is watched, so that an OFF verdict is
    // still tested against something.
    const std::string folder = file.empty() ? site.logs : folder_of(perThread ? example : file);
    // Sizes are taken before and after the host's run, so what a setup already wrote into a trace
    // file does not count as the host's.
    const auto before = sizes_in(folder);
    std::vector<std::string> host = {kLibrary};
    if (site.provider)
        host.push_back(provider_path());
    const ToolResult run = run_program(kHost, host);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto wrote = grown(before, sizes_in(folder));
    std::string written;
    for (const auto &grew : wrote) {
        const std::string all = read_file(join_path(folder, grew.first));
        // Only the end that this run added: a file of 340 bytes that grew by 240 gives its last
        // 240.
        written += all.substr(all.size() - (size_t)grew.second);
    }
    // Exit status 0 is ON. The case is tested for an empty result first, because the checks below
    // use the first entry.
    if (report.status == 0) {
        if (wrote.empty()) {
            ADD_FAILURE() << "kivctl said ON, the host wrote nothing in " << folder << "\n" << text;
            return written;
        }
        if (perThread)
            EXPECT_EQ(wrote.size(), 2u) << "a file for each of the host's two threads";
        else
            EXPECT_EQ(wrote.size(), 1u);
        // A file named without a folder cannot be compared with a joined path, so it is left out
        // here.
        if (!perThread && folder != ".")
            EXPECT_EQ(join_path(folder, wrote.begin()->first), file);
    } else {
        // The message is built only when the check fails, that is when wrote has an entry, so
        // begin() is valid there.
        EXPECT_TRUE(wrote.empty())
            << "kivctl said OFF, the host wrote " << wrote.begin()->first << "\n"
            << text;
    }
    /* The default file of a deleted TraceFileName, where the host made it. */
    if (!file.empty() && folder_of(file) == ".")
        remove(file.c_str());
    return written;
}

/* How kivctl says to write a key file anew. */
#if defined(_WIN32)
const char kRewriteKeyFile[] = " echo SOFTWARE\\KivTest\\";
#else
// Just the beginning of the command: the rest of the key's name and the closing quote follow it in
// kivctl's output, so the opening quote stays unmatched here.
const char kRewriteKeyFile[] = "printf '%s\\n' 'SOFTWARE\\KivTest\\";
#endif

// One row of kCases: setup prepares the Site, and the other fields say what kivctl must report and
// what the host's lines must look like.
struct Case {
    // GoogleTest prints a parameter through this function; without it a failure would show the
    // struct's raw bytes.
    friend void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }
    const char *name;
    std::function<void(Site &)> setup;
    int on;                             /* 1 on, 0 off, -1 either: the host decides */
    // Each id listed must be in the report; ids beyond these are not held against it.
    std::vector<const char *> problems; /* ids kivctl must name */
    // @ROOT@ and @LOGS@ in it stand for the test's registry root and logs folder, known only at
    // run time; the test puts them in.
    const char *says;                   /* text of the report, or NULL */
    const char *tag = nullptr;          /* the tag of every line the host writes, or NULL */
    int stamps = -1;                    /* its lines with a time stamp: 1 each, 0 none, -1 either */
};

std::string widen(const std::string &text)
{
    // UTF-16 with the little-endian byte order mark: A becomes FF FE 41 00. Putting a zero byte
    // behind each character is right for ASCII text, which is what the callers pass.
    std::string wide = "\xFF\xFE";
    for (char c : text)
        wide += std::string(1, c) + '\0';
    return wide;
}

// The table of setups, one test each. A name becomes part of the test's name, so it must be unique
// and made of letters and digits. The lambdas run inside the test, after SetUp, when the site's
// paths exist.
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
         // Option 1 alone, so there is a file for each thread and no line may begin with a time
         // stamp.
         s.on_values(s.trace_file(), "1");
     },
     1,
     {},
     " for thread 0x1a2c, no time stamps",
     nullptr,
     0},
    {"TimeStamps",
     [](Site &s) {
         s.env_key();
         // Option 2 alone: still one file, and each of its lines must begin with a stamp.
         s.on_values(s.trace_file(), "2");
     },
     1,
     {},
     "one shared file @LOGS@trace.log, time stamps",
     nullptr,
     1},
    {"CategorySetAlone",
     [](Site &s) {
         s.env_key();
         // 64 is the one category bit set, so every line the host writes must carry KIV_TAG_SET,
         // and a line of another category fails the test.
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceLevel\"=\"-1\"",
                   "\"TraceCategory\"=\"64\""});
     },
     1,
     {},
     "ON: levels 0xffffffff (all), categories SET, one shared file",
     KIV_TAG_SET},
    {"FolderMissing",
     [](Site &s) {
         s.env_key();
         // SetUp makes logs only, so the folder none below it does not exist when the host tries
         // to open its file.
         s.on_values(join_path(join_path(s.logs, "none"), "t.log"));
     },
     0,
     {"folder-missing"},
     "does not exist"},
    {"FileHeldByAnotherProcess",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         // The open shares reading but not writing, so the host's own open for writing is refused
         // as long as the handle lives. OPEN_ALWAYS makes the file here, before its size is first
         // taken.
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
         // The backslash in front makes this another name than the one values were written under.
         // SetUp cleared the default key, so nothing is left to fall back on and no-key is named
         // as well.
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
         // The library adds its own \oledb behind this one, and the report must show the doubled
         // name.
         env_set("KIV_KEY", (registry_root() + "\\oledb").c_str());
         s.on_values(s.trace_file());
     },
     0,
     {"key-oledb-suffix"},
     "oledb\\oledb"},
    {"EnvKeyWithForwardSlashes",
     [](Site &s) {
         std::string key = registry_root();
         // The registry separates keys with backslashes only; with slashes the whole path is one
         // odd name.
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
         // The variable names a key that does not exist, and the default key does trace. The
         // verdict is therefore ON, and kivctl must still say that the key asked for was not the
         // one read.
         s.values(KIV_DEFAULT_KEY_PATH, {"\"TraceFileName\"=" + reg_text(s.trace_file()),
                                         "\"TraceLevel\"=\"1\"", "\"TraceCategory\"=\"8\""});
     },
     1,
     {"key-fell-back"},
     "was read instead"},
    {"KeyFile",
     [](Site &s) {
         // The file holds the root as the variable would, without \oledb, and a line end that is
         // not part of the name.
         s.key_file(registry_root() + "\r\n");
         s.on_values(s.trace_file());
     },
     1,
     {},
     "already loaded when kivutil loads"},
    {"KeyFileNotLookedAtWithoutTheProvider",
     [](Site &s) {
         // Writes the file without s.key_file, so neither the host loads the provider nor kivctl
         // is told of it. The settings are good but out of reach, and the report must point to
         // --provider.
         provider_write_key_file(registry_root() + "\r\n");
         s.on_values(s.trace_file());
     },
     0,
     {"no-key"},
     "--provider"},
    {"KeyFileWithTrailingBlank",
     [](Site &s) {
         // The line end is cut off but the blank in front of it is not, so it becomes part of the
         // key's name. The fix must write the file anew, as the text looked for shows.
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
    {"KeyFileWithByteOrderMarkBesideAnOffDefaultKey",
     [](Site &s) {
         s.key_file("\xEF\xBB\xBF" + registry_root() + "\r\n");
         s.on_values(s.trace_file());
         // The default key exists and its empty TraceFileName turns tracing off. The report must
         // not stop at that: the cause is the mark in the key file, which kept the good key from
         // being read, so both problems are expected.
         s.values(KIV_DEFAULT_KEY_PATH, {"\"TraceFileName\"=\"\""});
     },
     0,
     {"keyfile-bom", "key-fell-back"},
     "OFF: the key file's first line begins with a byte order mark, which becomes part of the "
     "key's name, so HKEY_LOCAL_MACHINE\\@ROOT@\\oledb is never read; the default key was read "
     "instead"},
    {"FileNameOfTooManyCharacters",
     [](Site &s) {
         s.env_key();
         // A name of 300 characters behind the folder is over the 260 bytes the library reads.
         // What becomes of the cut name is left to the host, hence -1 for the verdict.
         s.values({"\"TraceFileName\"=" + reg_text(join_path(s.logs, std::string(300, 'x'))),
                   "\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
     },
     -1,
     {"file-name-too-long"},
     "bytes, more than the 260 the library reads)"},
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
         // No line end here, so this also covers a key file whose only line stops at the end of
         // the file.
         s.key_file(registry_root() + "\\oledb");
         s.on_values(s.trace_file());
     },
     0,
     {"key-oledb-suffix"},
     nullptr},
    {"StaleEnvKeyBeatsAGoodKeyFile",
     [](Site &s) {
         // The variable names a key that does not exist, while the key file names the good one.
         // The variable is looked at first, and finding no key there does not lead on to the file.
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
         // The .reg lines above leave TraceLevel out, so the raw four-byte number is the only one
         // of that name. The library wants text and does not take the number.
         registry_set_raw(s.key, "TraceLevel", REG_DWORD, &eight, 4);
     },
     0,
     {"value-not-text"},
     "OFF: TraceLevel is stored as REG_DWORD"},
    {"FileNameToBeExpanded",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
         const std::string name = join_path("%TEMP%", "kivutil.log");
         // The size counts the terminating NUL. The registry keeps %TEMP% as written for this
         // type, and it is left to the reader to expand it.
         registry_set_raw(s.key, "TraceFileName", REG_EXPAND_SZ, name.c_str(),
                          (DWORD)name.size() + 1);
     },
     0,
     {"value-not-expanded"},
     nullptr},
    {"LevelInHexadecimal",
     [](Site &s) {
         s.env_key();
         // 0x10 is 16, which the fix must offer in decimal as --level 16.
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
         // A missing TraceFileName is not the same as an empty one: the default file is used.
         // Whether it can be opened depends on the machine, so the host decides, and
         // expect_host_agrees removes a file left in the working folder.
         s.values({"\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
     },
     -1,
     {"file-name-missing"},
     "kivctl off"},
    {"DocumentedOff",
     [](Site &s) {
         s.env_key();
         // An intended off: kivctl gives the empty name as the reason and needs to list no
         // problem.
         s.values({"\"TraceFileName\"=\"\"", "\"TraceLevel\"=\"0\"", "\"TraceCategory\"=\"0\""});
     },
     0,
     {},
     "TraceFileName is empty"},
    {"CapShown",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         // The live file and 5 renamed ones of 100 MB each make (5 + 1) * 100 = 600 MB, the figure
         // the report must give.
         s.values({"\"TraceFileLimit\"=\"100\"", "\"TraceFileCount\"=\"5\""});
     },
     1,
     {},
     "cap       100 MB a file, 5 renamed files kept: at most 600 MB and a line (4 KB) for the "
     "trace"},
    {"CapLimitInBytes",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         // The limit counts megabytes, and 10485760 is 10 * 1024 * 1024, so someone meant bytes.
         // Tracing itself is on, so this is a problem without an OFF.
         s.values({"\"TraceFileLimit\"=\"10485760\""});
     },
     1,
     {"limit-in-bytes"},
     "as bytes, it is 10 MB"},
    {"CapCountOver999",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         s.values({"\"TraceFileLimit\"=\"10\"", "\"TraceFileCount\"=\"5000\""});
     },
     1,
     {"count-over-999"},
     "5000: 999 renamed files kept, the most"},
    {"CapLimitAsDword",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         // dword:00000032 is hexadecimal for 50, stored as a number where text is wanted. Only the
         // cap is affected, tracing stays on.
         s.values({"\"TraceFileLimit\"=dword:00000032"});
     },
     1,
     {"value-not-text"},
     "TraceFileLimit is stored as REG_DWORD"},
    {"CapCountWithoutLimit",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         // A count says how many renamed files to keep, and without a limit none is ever renamed,
         // so the cap is reported as none.
         s.values({"\"TraceFileCount\"=\"3\""});
     },
     1,
     {"count-without-limit"},
     "cap       none: the trace files grow without end"},
    /* A reader that does not share delete holds generation 1: the live
       file grows past its limit. */
    {"CapNotAppliedWhileAGenerationIsHeld",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         s.values({"\"TraceFileLimit\"=\"1\"", "\"TraceFileCount\"=\"2\""});
         // The file starts 8193 bytes over the limit of one unit, so the cap is due at the host's
         // first line and need not be reached by writing.
         write_file(s.trace_file(), std::string(KIV_TRACE_FILE_LIMIT_UNIT + 8192, 'x') + "\n");
         const std::string first = join_path(s.logs, "trace.1.log");
         write_file(first, "old\n");
         s.held =
             kiv_os.CreateFileA(first.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(s.held, INVALID_HANDLE_VALUE);
     },
     1,
     {"cap-not-applied"},
     "trace.1.log is held open by a process that does not share its deletion"},
#if !defined(_WIN32)
    {"RegistryFileMissing",
     [](Site &s) { s.env_key(); },
     0,
     {"registry-file-missing"},
     "OFF: the registry file "},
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
         // Complete settings, but only in the view a 64-bit process does not see. kivctl has to
         // look there itself to explain why the key seems empty.
         s.values_32bit(
             {{"TraceFileName", s.trace_file()}, {"TraceLevel", "-1"}, {"TraceCategory", "-1"}});
     },
     0,
     {"value-32bit-view"},
     nullptr},
#endif
};

/* A case with a registry, a key and a folder of its own. */
class SiteTest : public ::testing::Test {
protected:
    Site site;
    void SetUp() override
    {
        // The registry is set up first; then the default key, the variable and the key file are
        // cleared, so that nothing left on the machine or by an earlier test can decide which key
        // is read.
        registry_begin();
        registry_clear_default_key();
        env_unset("KIV_KEY");
        provider_remove_key_file();
        site.dir = make_temp_dir();
        site.logs = join_path(site.dir, "logs");
        // A failed ASSERT here keeps GoogleTest from running the test's body.
        ASSERT_TRUE(make_dir(site.logs));
        // The library appends oledb to the root it is given, so values have to lie in this key to
        // be found.
        site.key = registry_root() + "\\oledb";
        site.status = {"status", "--library", kLibrary};
    }
    void TearDown() override
    {
        // The handle must go before remove_tree: Windows does not delete a file that is held open
        // without sharing its deletion.
        if (site.held != INVALID_HANDLE_VALUE)
            kiv_os.CloseHandle(site.held);
        env_unset("KIV_KEY");
        provider_remove_key_file();
        registry_clear_default_key();
        registry_end();
        remove_tree(site.dir);
    }
};

class StatusCase : public SiteTest, public ::testing::WithParamInterface<Case> {};

// Runs kivctl twice on the same setup, as JSON for the ids and as text for the wording, and then
// the host. Status and text must agree with each other, with the case's row and with what the host
// really writes.
TEST_P(StatusCase, NamesTheCauseAndAHostAgrees)
{
    const Case &c = GetParam();
    c.setup(site);
    // An ASSERT that fails inside the setup only leaves the lambda, so the test has to stop here
    // itself.
    if (HasFatalFailure())
        return;
    const std::vector<std::string> json = site.status_json();
    const ToolResult report = run_program(kKivctl, json);
    const ToolResult text = run_program(kKivctl, site.status);
    // 0 is ON and 1 is OFF; 2, for wrong usage or an unreadable registry, would mean that there is
    // no verdict to check.
    ASSERT_TRUE(report.status == 0 || report.status == 1) << report.status << report.err;
    EXPECT_EQ(text.status, report.status);
    if (c.on >= 0)
        EXPECT_EQ(report.status, c.on ? 0 : 1) << text.out;
    // The id is looked for with its field name and quotation marks, so a word of the explanation
    // cannot pass for it.
    for (const char *id : c.problems)
        EXPECT_NE(report.out.find("\"id\": \"" + std::string(id) + "\""), std::string::npos)
            << id << " not named:\n"
            << text.out;
    if (c.says != nullptr) {
        std::string says = c.says;
        if (says.find("@ROOT@") != std::string::npos)
            says.replace(says.find("@ROOT@"), 6, registry_root());
        if (says.find("@LOGS@") != std::string::npos)
            says.replace(says.find("@LOGS@"), 6, join_path(site.logs, ""));
        EXPECT_NE(text.out.find(says), std::string::npos) << says << "\n" << text.out;
    }
    // Asked of every case, ON or OFF: the report must carry agrees as true and must not list
    // explanation-disagrees.
    EXPECT_NE(report.out.find("\"agrees\": true"), std::string::npos) << text.out;
    EXPECT_EQ(report.out.find("explanation-disagrees"), std::string::npos) << text.out;
    /* The holder by its id where the system tells, else a word that it does not. */
    if (std::string(c.name) == "FileHeldByAnotherProcess")
        EXPECT_TRUE(text.out.find(std::to_string(this_process()) + " (") != std::string::npos ||
                    text.out.find("the system does not say which") != std::string::npos)
            << text.out;
#if !defined(_WIN32)
    // Natively /proc shows the descriptors of this process, so the answer that the system does not
    // say is not accepted here.
    if (std::string(c.name) == "FileHeldByAnotherProcess")
        EXPECT_NE(text.out.find(std::to_string(this_process()) + " ("), std::string::npos)
            << "the holder by its id: " << text.out;
#endif

    /* The lines themselves as the verdict said: their category, their stamps. */
    const std::string written = expect_host_agrees(site, report, text.out);
    for (size_t at = 0, end; at < written.size(); at = end + 1) {
        // The last line may lack its newline; its end is then the end of the text, and end + 1
        // ends the loop.
        end = written.find('\n', at);
        end = end == std::string::npos ? written.size() : end;
        const std::string line = written.substr(at, end - at);
        if (c.tag != nullptr)
            EXPECT_NE(line.find(c.tag), std::string::npos)
                << "a line of another category: " << line;
        // Both directions are tested: with stamps at 1 each line must begin with TIME:, with 0
        // none may.
        if (c.stamps >= 0)
            EXPECT_EQ(line.compare(0, 5, "TIME:") == 0, c.stamps == 1) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Traps, StatusCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // The row's name replaces the running number in the test's name, so
                             // one case can be run by a filter.
                             return std::string(info.param.name);
                         });

/* ---- the fixes kivctl prints, done ------------------------------------ */

/* A setup that a fix of status mends, and what the verdict says then. */
struct BrokenSetup {
    friend void PrintTo(const BrokenSetup &b, std::ostream *out) { *out << b.name; }
    const char *name;
    std::function<void(Site &)> setup;
    // A function and not a text, because the expected words hold paths that exist only once the
    // site is set up.
    std::function<std::string(const Site &)> then;
};

/* A command as typed at the shell's prompt: cmd's, or sh's. */
ToolResult run_in_shell(const Site &site, const std::string &command)
{
#if defined(_WIN32)
    // The command goes to cmd in a script file, so it is not quoted a second time as an argument,
    // and echo off keeps the command itself out of the output.
    const std::string script = join_path(site.dir, "fix.cmd");
    write_file(script, "@echo off\r\n" + command + "\r\n");
    return run_program("C:\\windows\\system32\\cmd.exe", {"/c", script});
#else
    (void)site;
    // sh takes the whole command as one argument of -c and does the splitting and unquoting, which
    // puts kivctl's quoting to the test.
    return run_program("/bin/sh", {"-c", command});
#endif
}

/* The key a command's --key names, as the shell would take its word. */
std::string key_named(const std::string &command)
{
    const size_t at = command.find(" --key ");
    if (at == std::string::npos)
        return "";
    // 7 is the length of " --key ", so start is the first character of the key's word.
    const size_t start = at + 7;
    const char quote = command[start];
    // A quoted word ends at the next quote of the same kind: --key 'SOFTWARE\X Y' gives SOFTWARE\X
    // Y. Without a quote the word ends at the next blank or, when there is none, at the end of the
    // command.
    if (quote == '\'' || quote == '"')
        return command.substr(start + 1, command.find(quote, start + 1) - start - 1);
    return command.substr(start, command.find(' ', start) - start);
}

/* An empty KIV_KEY, as a host's process inherits it. */
void set_empty_env_key(void)
{
#if defined(_WIN32)
    // Called directly because the C runtime's _putenv, given nothing behind the =, would remove
    // the variable instead of leaving it empty.
    SetEnvironmentVariableA("KIV_KEY", "");
#else
    setenv("KIV_KEY", "", 1);
#endif
}

// Stores a number in the type a person would pick in the registry editor, which the library does
// not read as it reads text.
void dword_value(const Site &s, const char *name, uint32_t number)
{
    registry_set_raw(s.key, name, REG_DWORD, &number, 4);
}

// Has the signature of BrokenSetup::then, so the rows that expect just the shared file name this
// function itself.
std::string shared_file_of(const Site &s)
{
    return "one shared file " + s.trace_file();
}

// Setups whose printed fixes are really carried out. Each row ends with the words of the verdict
// afterwards, which show that the fix kept what the broken values meant and did not just turn
// tracing on.
const BrokenSetup kBrokenSetups[] = {
    {"NumbersAsTheLibraryMisreadsThem",
     [](Site &s) {
         s.env_key();
         // 0x18 is 24, that is 8 for SQL and 16 for ERROR. Together with the numbers 1 and 2
         // below, the mended setup must read levels 0x1, SQL ERROR and time stamps.
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceCategory\"=\"0x18\""});
         dword_value(s, "TraceLevel", 1);
         dword_value(s, "TraceOption", 2);
     },
     [](const Site &s) {
         return "levels 0x1, categories SQL ERROR, " + shared_file_of(s) + ", time stamps";
     }},
    {"CategoryInHexadecimalBesideTimeStamps",
     [](Site &s) {
         s.env_key();
         // Only the category is wrong. The time stamps of option 2 stand beside it and must still
         // be there after the fix.
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceLevel\"=\"-1\"",
                   "\"TraceCategory\"=\"0x8\"", "\"TraceOption\"=\"2\""});
     },
     [](const Site &s) { return "categories SQL, " + shared_file_of(s) + ", time stamps"; }},
    {"LevelZero",
     [](Site &s) {
         s.env_key();
         // No level was meant that could be kept, so the fix turns on all of them, while category
         // 24 stays SQL ERROR.
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceLevel\"=\"0\"",
                   "\"TraceCategory\"=\"24\""});
     },
     [](const Site &) { return std::string("levels 0xffffffff (all), categories SQL ERROR"); }},
    {"FolderMissingOfPerThreadFilesWithTimeStamps",
     [](Site &s) {
         s.env_key();
         // Option 3 is 1 + 2, a file per thread with time stamps. The folder new is not there; a
         // fix has to make it and must leave the option alone.
         s.values({"\"TraceFileName\"=" + reg_text(join_path(join_path(s.logs, "new"), "t.log")),
                   "\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"8\"", "\"TraceOption\"=\"3\""});
     },
     [](const Site &) { return std::string("categories SQL, a file per thread"); }},
    {"SharedFileHeldWhileOnlySqlIsTraced",
     [](Site &s) {
         s.env_key();
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceLevel\"=\"-1\"",
                   "\"TraceCategory\"=\"8\""});
         // The handle stays open during the fixes and the host's run, so the shared file cannot be
         // had back. The way out is a file per thread, still with SQL only.
         s.held = kiv_os.CreateFileA(s.trace_file().c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
         ASSERT_NE(s.held, INVALID_HANDLE_VALUE);
     },
     [](const Site &) { return std::string("categories SQL, a file per thread"); }},
    {"KeyFileWithByteOrderMark",
     [](Site &s) { s.on_with_key_file("\xEF\xBB\xBF" + registry_root() + "\r\n"); },
     shared_file_of},
    {"KeyFileWithTrailingBlank", [](Site &s) { s.on_with_key_file(registry_root() + " \r\n"); },
     shared_file_of},
    {"KeyFileInUtf16", [](Site &s) { s.on_with_key_file(widen(registry_root() + "\r\n")); },
     shared_file_of},
    {"KeyFileEndingInOledb", [](Site &s) { s.on_with_key_file(registry_root() + "\\oledb\r\n"); },
     shared_file_of},
    {"KeyFileKeyWithALevelInHexadecimal",
     [](Site &s) {
         s.key_file(registry_root() + "\r\n");
         // The key file is right here and the level is wrong, so the fix has to write to the key
         // that the file names. The category of -1 comes out as the seven names listed below.
         s.values({"\"TraceFileName\"=" + reg_text(s.trace_file()), "\"TraceLevel\"=\"0x1\"",
                   "\"TraceCategory\"=\"-1\""});
     },
     [](const Site &s) {
         return "levels 0x1, categories ENTRY EXIT DTXN SQL ERROR GET SET, " + shared_file_of(s);
     }},
    {"EnvKeyWithForwardSlashes",
     [](Site &s) {
         std::string key = registry_root();
         for (char &c : key)
             if (c == '\\')
                 c = '/';
         env_set("KIV_KEY", key.c_str());
         s.on_values(s.trace_file());
     },
     shared_file_of},
    {"EnvKeySetButEmpty",
     [](Site &s) {
         set_empty_env_key();
         // The tracing meant is in the default key, and the empty variable stands in its way.
         // After the fix the file set here must be the one in use.
         s.values(KIV_DEFAULT_KEY_PATH, {"\"TraceFileName\"=" + reg_text(s.trace_file()),
                                         "\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
     },
     shared_file_of},
    {"StaleEnvKeyBeatsAGoodKeyFile",
     [](Site &s) {
         env_set("KIV_KEY", (registry_root() + "-stale").c_str());
         s.key_file(registry_root() + "\r\n");
         s.on_values(s.trace_file());
     },
     shared_file_of},
    {"FileNameWithAVariable",
     [](Site &s) {
         s.env_key();
         env_set("KIV_TEST_LOGS", s.logs.c_str());
         // The name holds a variable that kivctl can expand, because it inherits it from this
         // process. The fix must write the expanded name, and the test also checks that no folder
         // called %KIV_TEST_LOGS% appears.
         s.values({"\"TraceFileName\"=" + reg_text(join_path("%KIV_TEST_LOGS%", "trace.log")),
                   "\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
     },
     shared_file_of},
    {"ExpandableFileNameWithAVariable",
     [](Site &s) {
         s.env_key();
         env_set("KIV_TEST_LOGS", s.logs.c_str());
         s.values({"\"TraceLevel\"=\"-1\"", "\"TraceCategory\"=\"-1\""});
         const std::string name = join_path("%KIV_TEST_LOGS%", "trace.log");
         // The same name in the type meant for expansion; the fix must leave the real path as
         // text.
         registry_set_raw(s.key, "TraceFileName", REG_EXPAND_SZ, name.c_str(),
                          (DWORD)name.size() + 1);
     },
     shared_file_of},
    {"CapInBytesWithTooManyFiles",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         // Both numbers need a fix: 10485760 bytes become 10 MB and 5000 files become 999. The
         // live file and 999 others make 1000 * 10 MB, which is 10000 / 1024 = 9.8 GB.
         s.values({"\"TraceFileLimit\"=\"10485760\"", "\"TraceFileCount\"=\"5000\""});
     },
     [](const Site &) {
         return std::string("cap       10 MB a file, 999 renamed files kept: at most 9.8 GB");
     }},
    {"CapNumbersAsTheLibraryMisreadsThem",
     [](Site &s) {
         s.env_key();
         s.on_values(s.trace_file());
         // As text the numbers mean 50 MB and 3 renamed files, so at most (3 + 1) * 50 = 200 MB.
         dword_value(s, "TraceFileLimit", 50);
         dword_value(s, "TraceFileCount", 3);
     },
     [](const Site &) {
         return std::string("cap       50 MB a file, 3 renamed files kept: at most 200 MB");
     }},
#if !defined(_WIN32)
    {"RegistryFileWithoutItsHeader",
     [](Site &s) {
         s.env_key();
         // Loaded without going through values, which would write the REGEDIT4 line. The header is
         // all that is missing, so kivctl can offer to mend the file.
         registry_load_text("[HKEY_LOCAL_MACHINE\\" + s.key +
                            "]\r\n\"TraceFileName\"=" + reg_text(s.trace_file()) +
                            "\r\n\"TraceLevel\"=\"-1\"\r\n\"TraceCategory\"=\"8\"\r\n");
     },
     [](const Site &s) { return "categories SQL, " + shared_file_of(s); }},
#else
    {"ValuesInThe32BitView",
     [](Site &s) {
         s.env_key();
         // The fix must carry these very values over: level 1 and SQL, not everything.
         s.values_32bit(
             {{"TraceFileName", s.trace_file()}, {"TraceLevel", "1"}, {"TraceCategory", "8"}});
     },
     [](const Site &s) { return "levels 0x1, categories SQL, " + shared_file_of(s); }},
#endif
};

// Adds to SiteTest what a command typed at a prompt needs, so that the fixes can be run word for
// word as printed.
class Mend : public SiteTest {
protected:
    void SetUp() override
    {
        // The base comes first: it clears the environment and makes the site that the setups use.
        SiteTest::SetUp();
        /* The shell finds kivctl as a user's does, on the PATH. */
        const char *path = getenv("PATH");
#if defined(_WIN32)
        env_set("PATH", (folder_of(kKivctl) + ";" + (path ? path : "")).c_str());
#else
        env_set("PATH", (folder_of(kKivctl) + ":" + (path ? path : "")).c_str());
#endif
    }
    void TearDown() override
    {
        // Two of the setups set this variable; left behind, it would be inherited by the children
        // of later tests.
        env_unset("KIV_TEST_LOGS");
        SiteTest::TearDown();
    }
};

class MendCase : public Mend, public ::testing::WithParamInterface<BrokenSetup> {};

// Takes the fixes out of the JSON report, carries them out in their order, asks kivctl again with
// the same options, and lets the host confirm the new verdict.
TEST_P(MendCase, EveryFixStatusPrintsDoneInOrderLeavesTracingOnWithNoProblem)
{
    const BrokenSetup &b = GetParam();
    b.setup(site);
    if (HasFatalFailure())
        return;
    const std::vector<std::string> json = site.status_json();
    const Json report = json_of(run_program(kKivctl, json).out);
    ASSERT_FALSE(report["fixes"].items.empty()) << "nothing to fix:\n"
                                                << run_program(kKivctl, site.status).out;
    std::vector<std::string> madeKeys;
    // The order matters, since a later fix may need what an earlier one made. A fix is either a
    // command for the shell or a variable of the host's environment.
    for (const Json &fix : report["fixes"].items) {
        SCOPED_TRACE(fix["text"].text);
        const Json &variable = fix["variable"];
        if (fix["command"].kind == Json::STRING) {
            const ToolResult done = run_in_shell(site, fix["command"].text);
            EXPECT_EQ(done.status, 0) << done.out << done.err;
            // Commands without --key give "" and are not noted.
            if (!key_named(fix["command"].text).empty())
                madeKeys.push_back(key_named(fix["command"].text));
        } else if (variable.kind == Json::OBJECT) {
            // A text is the value to set, and anything else means removal. The change is made in
            // this process, so later fixes, kivctl and the host all inherit it.
            if (variable["value"].kind == Json::STRING)
                env_set(variable["name"].text.c_str(), variable["value"].text.c_str());
            else
                env_unset(variable["name"].text.c_str());
        } else {
            ADD_FAILURE() << "a fix that is neither a command nor a variable of the host's";
        }
    }
    const ToolResult after = run_program(kKivctl, json);
    const ToolResult text = run_program(kKivctl, site.status);
    const Json mended = json_of(after.out);
    // Being on is not enough: no problem may be left, and the text must still describe the tracing
    // that the broken setup meant.
    EXPECT_EQ(after.status, 0) << text.out;
    EXPECT_TRUE(mended["problems"].items.empty()) << text.out;
    EXPECT_NE(text.out.find(b.then(site)), std::string::npos) << b.then(site) << "\n" << text.out;
    /* A folder a fix made is one meant, never one named by a variable. */
    EXPECT_FALSE(file_exists("%KIV_TEST_LOGS%")) << "a fix made a folder of the variable's name";
    /* A key a fix made is the key then read, never one a faulty name made up. */
    for (const std::string &key : madeKeys)
        EXPECT_EQ(key, mended["key"]["opened"].text) << "a fix made a key that is not read";
    expect_host_agrees(site, after, text.out);
}

INSTANTIATE_TEST_SUITE_P(Broken, MendCase, ::testing::ValuesIn(kBrokenSetups),
                         [](const ::testing::TestParamInfo<BrokenSetup> &info) {
                             return std::string(info.param.name);
                         });

/* ---- on and off ------------------------------------------------------- */

class Switch : public SiteTest {};

// The whole round of a user: on, a look at status, a host that writes, off, and a host that must
// not.
TEST_F(Switch, OnThenAHostWritesWhereItSaidOffThenNone)
{
    site.env_key();
    // The folder made does not exist yet, so on has to create it for the host to find a place for
    // its file.
    const std::string file = join_path(join_path(site.logs, "made"), "on.log");
    const ToolResult on = run_program(kKivctl, {"on", "--file", file, "--cat", "SQL,ERROR"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.out.find("start again"), std::string::npos) << on.out;
    // SQL is 8 and ERROR 16, and the registry gets their sum as decimal text.
    EXPECT_NE(on.out.find("\"24\""), std::string::npos) << on.out;
    const ToolResult status = run_program(kKivctl, site.status);
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("categories SQL ERROR, one shared file " + file), std::string::npos)
        << status.out;
    ASSERT_EQ(run_program(kHost, {kLibrary}).status, 0);
    // Kept for the comparison at the end: after off the file must be the same byte for byte.
    const std::string lines = read_file(file);
    EXPECT_NE(lines.find("(SQL)   trace host: thread 0, category 8"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("(ENTRY)"), std::string::npos) << "only the categories asked for";

    const ToolResult off = run_program(kKivctl, {"off"});
    ASSERT_EQ(off.status, 0) << off.err;
    // Exit status 1 is a sound answer of OFF, not a failure.
    EXPECT_EQ(run_program(kKivctl, site.status).status, 1);
    ASSERT_EQ(run_program(kHost, {kLibrary}).status, 0);
    EXPECT_EQ(read_file(file), lines) << "no line after off";
}

TEST_F(Switch, UsageErrorsExitTwo)
{
    // Each row is one command line with one mistake: no command or an unknown one, a value out of
    // range or in hexadecimal, options that exclude each other, an option that belongs to another
    // command or lacks its value, a provider folder that is not there.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{},
                                               {"start"},
                                               {"on", "--level", "0"},
                                               {"on", "--cat", "NOSUCH"},
                                               {"off", "--file", "x"},
                                               {"on", "--per-thread", "--shared"},
                                               {"on", "--limit", "200000"},
                                               {"on", "--limit", "0x10"},
                                               {"on", "--count", "0"},
                                               {"on", "--count", "1000"},
                                               {"status", "--limit", "5"},
                                               {"status", "--key"},
                                               {"status", "--provider",
                                                join_path(site.dir, "no-such-folder")}}) {
        const ToolResult r = run_program(kKivctl, args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        // The reason goes to standard error with kivctl's name in front, for a usage error of any
        // kind.
        EXPECT_NE(r.err.find("kivctl: "), std::string::npos);
    }
    const ToolResult help = run_program(kKivctl, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--per-thread"), std::string::npos);
    EXPECT_NE(help.out.find("it writes what it is given"), std::string::npos) << help.out;
}

// off must forget nothing, and on must change nothing it was not told to. The test sets uncommon
// values for everything first, so that a default slipping in would show.
TEST_F(Switch, OffThenOnBringsBackWhatWasOnAndOnChangesOnlyWhatItIsGiven)
{
    site.env_key();
    const std::string file = join_path(site.logs, "app.log");
    ASSERT_EQ(run_program(kKivctl, {"on", "--file", file, "--cat", "SQL", "--level", "3",
                                    "--per-thread", "--timestamps"})
                  .status,
              0);
    const ToolResult off = run_program(kKivctl, {"off", "--json"});
    ASSERT_EQ(off.status, 0) << off.err;
    // off writes an empty TraceFileName; that alone is enough to turn tracing off.
    EXPECT_EQ(json_of(off.out)["values"]["TraceFileName"]["text"].text, "");
    EXPECT_EQ(run_program(kKivctl, site.status).status, 1);

    // on without any option: the file comes back as it was before off, and the category is
    // reported as kept, not as a default.
    const ToolResult on = run_program(kKivctl, {"on", "--json"});
    ASSERT_EQ(on.status, 0) << on.err;
    const Json written = json_of(on.out);
    EXPECT_EQ(written["values"]["TraceFileName"]["text"].text, file) << on.out;
    EXPECT_EQ(written["values"]["TraceCategory"]["how"].text, "kept") << on.out;
    const ToolResult back = run_program(kKivctl, site.status);
    EXPECT_EQ(back.status, 0) << back.out;
    EXPECT_NE(back.out.find("ON: levels 0x3, categories SQL, a file per thread"), std::string::npos)
        << back.out;
    EXPECT_NE(back.out.find(", time stamps"), std::string::npos) << back.out;

    // --shared takes away the file per thread and nothing else; the level, the category, the
    // file's name and the time stamps set at the start must still be shown.
    ASSERT_EQ(run_program(kKivctl, {"on", "--shared"}).status, 0);
    const ToolResult shared = run_program(kKivctl, site.status);
    EXPECT_NE(shared.out.find("ON: levels 0x3, categories SQL, one shared file " + file +
                              ", time stamps"),
              std::string::npos)
        << shared.out;
}

TEST_F(Switch, OnWritesTheCapItIsGivenAndACountOnlyWithALimit)
{
    site.env_key();
    // There is no limit in the key and none on the command line, so the count would have no effect
    // and is refused.
    const ToolResult count =
        run_program(kKivctl, {"on", "--file", site.trace_file(), "--count", "3"});
    EXPECT_EQ(count.status, 2) << count.out;
    EXPECT_NE(count.err.find("--count keeps renamed files only with a cap"), std::string::npos)
        << count.err;

    const ToolResult on = run_program(kKivctl, {"on", "--file", site.trace_file(), "--limit", "5",
                                                "--count", "3", "--json"});
    ASSERT_EQ(on.status, 0) << on.err;
    const Json written = json_of(on.out);
    EXPECT_EQ(written["values"]["TraceFileLimit"]["text"].text, "5") << on.out;
    EXPECT_EQ(written["values"]["TraceFileCount"]["text"].text, "3") << on.out;
    const Json status = json_of(run_program(kKivctl, site.status_json()).out);
    // The report gives the cap in bytes, the five units asked for, while limit below shows the
    // value as the registry holds it.
    EXPECT_EQ(status["cap"]["bytes"].text, std::to_string(5 * KIV_TRACE_FILE_LIMIT_UNIT));
    EXPECT_EQ(status["cap"]["kept"].text, "3");
    EXPECT_EQ(status["cap"]["limit"]["value"].text, "5");

    /* Given nothing of the cap, on keeps it; --limit 0 takes it away, and
       the count means nothing then. */
    const Json kept = json_of(run_program(kKivctl, {"on", "--level", "1", "--json"}).out);
    EXPECT_EQ(kept["values"]["TraceFileLimit"]["how"].text, "kept");
    // 0 is accepted as a limit and means no cap, unlike a count of 0, which is a usage error.
    ASSERT_EQ(run_program(kKivctl, {"on", "--limit", "0"}).status, 0);
    const ToolResult none = run_program(kKivctl, site.status);
    EXPECT_NE(none.out.find("cap       none"), std::string::npos) << none.out;
}

// Each row gives on something it must refuse with exit status 2 and a reason, and afterwards the
// key must still not exist.
TEST_F(Switch, OnRefusesWhatTheLibraryWouldMisreadAndWritesNothing)
{
    const std::string relative = "kivctl-relative.log";
    const struct {
        // The text is put behind the root, so the blank of one row makes a name that ends in a
        // blank.
        const char *env_key; /* "" none, "=" empty, else the text after the root */
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"", {"on", "--file", relative}, "is relative"},
        {"",
         {"on", "--file", join_path("%KIV_TEST_LOGS%", "t.log")},
         "holds a variable, which the library does not expand: give the name it stands for, "
         "such as " +
             join_path(site.logs, "t.log")},
        {"",
         {"on", "--file", join_path("%KIV_TEST_UNSET%", "t.log")},
         "which is not set here: give the name it stands for, written out"},
        {"", {"on", "--file", site.logs}, "is a folder"},
        {"", {"on", "--file", join_path(site.logs, std::string(260, 'x'))}, "longer than 259"},
        {" ", {"on"}, "has blanks at its start or end"},
        {"=", {"on"}, "KIV_KEY is set but empty"},
    };
    // One row's variable is set, so kivctl can suggest the expanded name; the other,
    // KIV_TEST_UNSET, is not, and kivctl can only ask for the name written out.
    env_set("KIV_TEST_LOGS", site.logs.c_str());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        if (std::string(c.env_key) == "=")
            set_empty_env_key();
        else
            env_set("KIV_KEY", (registry_root() + c.env_key).c_str());
        const ToolResult r = run_program(kKivctl, c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Names the good key again before status is asked: this is where a write would have
        // landed, and only looking there shows that none was made.
        env_set("KIV_KEY", registry_root().c_str());
        const ToolResult status = run_program(kKivctl, site.status);
        EXPECT_NE(status.out.find("key       (none)"), std::string::npos)
            << "nothing written: " << status.out;
    }
    env_unset("KIV_TEST_LOGS");
}

TEST_F(Switch, ValuesAreShownAsTheRegistryHoldsThemAndDecodedInJson)
{
    site.env_key();
    const std::string file = join_path(site.logs, "a\\b.log");
    // A byte order mark in front and a control byte behind, both invisible on a screen, around a
    // path that also holds a backslash.
    const std::string marked = "\xEF\xBB\xBF" + file + "\x01";
    site.values({"\"TraceCategory\"=\"-1\""});
    // Set raw with its exact bytes and the NUL, so no .reg escaping stands between the test and
    // the value.
    registry_set_raw(site.key, "TraceFileName", REG_SZ, marked.c_str(), (DWORD)marked.size() + 1);
    dword_value(site, "TraceLevel", 8);
    const ToolResult text = run_program(kKivctl, site.status);
    // The odd bytes must show as \xef, \xbb, \xbf and \x01, but the path's backslash must not be
    // doubled as a .reg file or JSON would have it.
    EXPECT_NE(text.out.find("REG_SZ        \"\\xef\\xbb\\xbf" + file + "\\x01\""),
              std::string::npos)
        << "one backslash for one, a mark and a control byte as escapes:\n"
        << text.out;
    const std::vector<std::string> json = site.status_json();
    const Json report = json_of(run_program(kKivctl, json).out);
    const Json &level = report["values"]["TraceLevel"]["value"];
    // The JSON keeps the type apart: a REG_DWORD is a number, while a REG_SZ of -1 is the string
    // "-1".
    EXPECT_EQ(level.kind, Json::NUMBER);
    EXPECT_EQ(level.text, "8");
    EXPECT_EQ(report["values"]["TraceCategory"]["value"].text, "-1");
    EXPECT_EQ(report["values"]["TraceCategory"]["value"].kind, Json::STRING);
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

// Replaces the first occurrence. A text that is not found is a failure of its own, so a mistake in
// the expected file cannot pass unseen.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Edits a file full of things that are not kivctl's business and builds the expected file by
// replacing text, so any other byte that changed fails the comparison.
TEST_F(Switch, RegistryFileKeepsEveryOtherByteInBothFormats)
{
    const std::string regFile = join_path(site.dir, "HKLM.reg");
    setenv("KIV_POSIX_REGISTRY", regFile.c_str(), 1);
    for (const char *header : {"REGEDIT4", "Windows Registry Editor Version 5.00"}) {
        // Version 5.00 files are stored in UTF-16 and REGEDIT4 files in 8-bit text; the same edit
        // must work in both, and W is the first letter of the former alone.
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
        // The number becomes text on its own line, so the order of the lines stays. The TraceLevel
        // of the other key holds 7 and must not change.
        std::string expected =
            replaced(original, "\"TraceLevel\"=dword:00000008", "\"TraceLevel\"=\"5\"");
        // Registry names do not depend on case: TRACEFILENAME is the value meant, and its line is
        // rewritten, not doubled.
        expected =
            replaced(expected, "\"TRACEFILENAME\"=\"old\"", "\"TraceFileName\"=" + reg_text(file));
        // Values the key lacks go behind its last value. That value is the hex one continued on a
        // second line, so the new lines must follow 03 and stand before the blank line that ends
        // the section.
        expected = replaced(expected, "  03\r\n",
                            "  03\r\n\"TraceCategory\"=\"8\"\r\n\"TraceOption\"=\"2\"\r\n");
        EXPECT_EQ(read_file(regFile), encoded(expected));
        EXPECT_EQ(run_program(kKivctl, {"status", "--key", site.key}).status, 0);

        /* off empties the name alone, and keeps it after the key's last line. */
        ASSERT_EQ(run_program(kKivctl, {"off", "--key", site.key}).status, 0);
        std::string off =
            replaced(expected, "\"TraceFileName\"=" + reg_text(file), "\"TraceFileName\"=\"\"");
        // The name that off empties is stored under TraceFileNameBeforeOff, which is how a later
        // on can bring it back.
        off = replaced(off, "\"TraceOption\"=\"2\"\r\n",
                       "\"TraceOption\"=\"2\"\r\n\"TraceFileNameBeforeOff\"=" + reg_text(file) +
                           "\r\n");
        EXPECT_EQ(read_file(regFile), encoded(off));
    }
}

// Three ways a registry file can be of no use. kivctl must answer with 2, which is neither ON nor
// OFF, and must not overwrite what it cannot read.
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

    /* A file without its header line is read by nobody; on mends it only
       when the header is all it lacks. */
    const std::string regFile = join_path(site.dir, "HKLM.reg");
    setenv("KIV_POSIX_REGISTRY", regFile.c_str(), 1);
    // The header is missing and oops is no value either, so adding the header would not make the
    // file good.
    const std::string junk = "[HKEY_LOCAL_MACHINE\\" + site.key + "]\r\n\"TraceLevel\"=oops\r\n";
    write_file(regFile, junk);
    const ToolResult headerless = run_program(kKivctl, {"status"});
    EXPECT_EQ(headerless.status, 2) << headerless.out;
    EXPECT_NE(headerless.out.find("does not begin with the line REGEDIT4"), std::string::npos)
        << headerless.out;
    // No fix may be offered that on would then refuse.
    EXPECT_EQ(headerless.out.find("fix     kivctl on"), std::string::npos) << headerless.out;
    const ToolResult refused = run_program(kKivctl, {"on", "--file", site.trace_file()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("left as it is"), std::string::npos) << refused.err;
    // After the refusal the file must still hold the same bytes.
    EXPECT_EQ(read_file(regFile), junk);
}

TEST_F(Switch, OnMakesAMissingRegistryFile)
{
    // Neither the file nor its folder etc exists, so on has to make both.
    const std::string regFile = join_path(join_path(site.dir, "etc"), "HKLM.reg");
    setenv("KIV_POSIX_REGISTRY", regFile.c_str(), 1);
    ASSERT_EQ(run_program(kKivctl, {"on", "--file", site.trace_file()}).status, 0);
    // The ten characters are REGEDIT4 and its line end: the file must begin with the header, or it
    // would not be read.
    EXPECT_EQ(read_file(regFile).compare(0, 10, "REGEDIT4\r\n"), 0);
    EXPECT_EQ(run_program(kKivctl, {"status"}).status, 0);
}
#endif

/* ---- the library's notice ---------------------------------------------- */

const char kNotice[] = "kivutil: cannot open the trace file \"";

// Sets up complete, good settings whose file lies in a folder that does not exist, so the library
// reads them and fails only at opening the file.
class Notice : public SiteTest {
protected:
    std::string missing;
    void SetUp() override
    {
        SiteTest::SetUp();
        site.env_key();
        missing = join_path(join_path(site.logs, "none"), "t.log");
        site.on_values(missing);
    }
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search goes on one character behind each match, and the empty end of the search stops
    // it.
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
    // Taken away at once, so the second run shows what a host prints when nobody asked: nothing.
    unsetenv("KIV_DEBUG");
    EXPECT_EQ(count_of(asked.err, kNotice), 1u) << asked.err;
    // Error 3 is ERROR_PATH_NOT_FOUND, which fits a missing folder; a missing file alone would be
    // 2.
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
    // The child must be started as debugged: its debug strings then arrive as events in this
    // process.
    if (!child_start_debugged(child, program, args)) {
        ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
        return strings;
    }
    const HANDLE process = (HANDLE)child.process;
    for (;;) {
        DEBUG_EVENT event;
        // Waits up to a minute for each event, so a host that hangs fails the test and does not
        // block it.
        if (!WaitForDebugEvent(&event, 60000)) {
            ADD_FAILURE() << "no debug event";
            /* A host stuck under this debugger would never end for the
               wait below: let go of it, and end it. */
            DebugActiveProcessStop(GetProcessId(process));
            TerminateProcess(process, 1);
            break;
        }
        // The host stands still from each event until ContinueDebugEvent is called, with this
        // answer for most of them.
        DWORD status = DBG_CONTINUE;
        if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            SIZE_T done = 0;
            // The string lies in the host's memory, and the event gives only its address and
            // length there. A failed or short read leaves done small, and the text is cut to it.
            ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &done);
            text.resize(done);
            // The length counts the terminating NUL, which would otherwise stay in the text and
            // split the joined strings.
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            strings.push_back(text);
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                   event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            // The breakpoint that Windows raises when a debugged process starts is taken as dealt
            // with. Other exceptions go back to the host, whose own handlers may expect them.
            status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            // The debugger gets its own handle to the program's file, and below to each DLL's, and
            // has to close it.
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(event.u.LoadDll.hFile);
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        // Leaves only after the exit event has been continued, since the process cannot finish
        // before that and child_wait would not return.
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
    // The strings are joined before the search, so a notice that arrives in more than one piece is
    // found as well.
    std::string all;
    for (const std::string &s : strings)
        all += s;
    EXPECT_EQ(count_of(all, kNotice), 1u) << all;
    EXPECT_NE(all.find(kNotice + missing + "\": error 3"), std::string::npos) << all;
}
#endif

} // namespace
