/*
 * test_settings.cpp - the trace settings from the registry, on both builds:
 * the same export files in tests/fixtures drive the POSIX stand-in natively
 * and Wine's real registry on Windows.
 *
 * Suites whose names contain "SharedKey" use the default settings key or
 * the key file beside the provider module, which all test processes of the
 * Windows build share; CTest runs them under one lock.  The others use keys
 * of their own and run in parallel.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "trace_fixture.h"
#include "trace.h"

namespace {

void close_settings_key(void)
{
    if (ghSettingsKey != nullptr)
        EXPECT_EQ(kiv_os.RegCloseKey(ghSettingsKey), ERROR_SUCCESS);
    ghSettingsKey = nullptr;
}

/* The module's state as it is before process attach. */
void reset_module(void)
{
    close_settings_key();
    set_settings({0, 0, 0, 0, ""});
    lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

const SettingsState kBefore = {7, 7, 7, 0, "old.log"};
const std::string kDefaultFile = KIV_DEFAULT_TRACE_FILE;

/* ---- A spy on the registry entries of the platform table -------------- */

struct RegistrySpy {
    int fail_opens;                   /* first opens failed before the registry */
    std::vector<std::string> failing; /* values whose query fails */
    std::vector<std::string> opens;   /* paths given to RegOpenKeyExA */
    std::vector<std::string> queries; /* names given to RegQueryValueExA */
    std::vector<DWORD> sizes_in;      /* *size going into each query */
    std::vector<int> first_bytes_in;  /* the buffer's first byte then */
    int getenv_calls;
};

RegistrySpy gSpy;
kiv_syscalls gReal;

LONG WINAPI spy_open(HKEY root, LPCSTR path, DWORD options, REGSAM sam, PHKEY key)
{
    gSpy.opens.push_back(path);
    if ((int)gSpy.opens.size() <= gSpy.fail_opens) {
        *key = nullptr;
        return ERROR_FILE_NOT_FOUND;
    }
    return gReal.RegOpenKeyExA(root, path, options, sam, key);
}

LONG WINAPI spy_query(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size)
{
    gSpy.queries.push_back(name);
    gSpy.sizes_in.push_back(*size);
    gSpy.first_bytes_in.push_back(data[0]);
    for (const std::string &failing : gSpy.failing)
        if (failing == name)
            return ERROR_ACCESS_DENIED;
    return gReal.RegQueryValueExA(key, name, reserved, type, data, size);
}

char *WINAPI spy_getenv(const char *name)
{
    gSpy.getenv_calls++;
    return gReal.getenv(name);
}

char *WINAPI empty_key_getenv(const char *name)
{
    static char empty[] = "";
    return strcmp(name, KIV_ENV_KEY) == 0 ? empty : getenv(name);
}

/* Puts the spy in the platform table; the fixtures' TearDown resets it. */
void spy_begin(int fail_opens, std::vector<std::string> failing = {})
{
    gReal = kiv_os;
    gSpy = RegistrySpy{};
    gSpy.fail_opens = fail_opens;
    gSpy.failing = std::move(failing);
    kiv_os.RegOpenKeyExA = spy_open;
    kiv_os.RegQueryValueExA = spy_query;
    kiv_os.getenv = spy_getenv;
}

std::string with_suffix(const std::string &path)
{
    return path + KIV_KEY_SUFFIX;
}

/* ---- Fixtures --------------------------------------------------------- */

/* A case with keys of its own: an empty registry, no "KIV_KEY", the module
   as before process attach. */
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_module();
        registry_begin();
        env_unset(KIV_ENV_KEY);
    }
    void TearDown() override
    {
        kiv_os_reset();
        close_settings_key();
        env_unset(KIV_ENV_KEY);
        registry_end();
    }
    /* "KIV_KEY" naming the case's key root\subkey. */
    void use_case_key(const std::string &subkey)
    {
        env_set(KIV_ENV_KEY, (registry_root() + "\\" + subkey).c_str());
    }
};

/* A case that uses the default key or the key file: it starts with neither. */
class SharedKey : public Settings {
protected:
    void SetUp() override
    {
        Settings::SetUp();
        registry_clear_default_key();
        provider_remove_key_file();
    }
    void TearDown() override
    {
        Settings::TearDown();
        provider_unload();
        provider_remove_key_file();
        registry_clear_default_key();
    }
};

const SettingsState kDefaultKeySettings = {1, 8, 2, 1, "default.log"};

/* ---- Values: one settings key per case -------------------------------- */

struct ValuesCase {
    const char *name;
    const char *subkey; /* of settings.reg, below the case's root */
    int32_t skip_option;
    SettingsState after; /* from kBefore */
};

/* Cases show by their names in test output. */
template <typename Case> void print_case_name(const Case &c, std::ostream *out)
{
    *out << c.name;
}
void PrintTo(const ValuesCase &c, std::ostream *out)
{
    print_case_name(c, out);
}

const std::string kName259(259, 'n');

const ValuesCase kValuesCases[] = {
    /* all four as text; leading blanks and trailing words around a number */
    {"AllText", "text", 0, {12, -1, 2, 1, "C:\\kivtrace\\provider.log"}},
    {"AllTextSkippingOption", "text", 1, {12, -1, 7, 1, "C:\\kivtrace\\provider.log"}},
    /* 0 leaves the level; the category and option take it */
    {"Zeros", "zero", 0, {7, 0, 0, 1, "zero.log"}},
    {"EmptyNumbers", "empty", 0, {7, 0, 0, 1, "empty.log"}},
    {"NoLeadingDigits", "words", 0, {7, 0, 0, 1, "words.log"}},
    /* 32-bit numbers parsed as their bytes: 8 is "\b" (0), 0x31 is "1" */
    {"StoredNumbers", "numbers", 0, {7, 1, 0, 1, "numbers.log"}},
    /* a missing file name zeroes the three, then their own values count */
    {"NoFileName", "noname", 0, {0, 5, 3, 1, kDefaultFile}},
    {"NoFileNameSkippingOption", "noname", 1, {0, 5, 0, 1, kDefaultFile}},
    /* keys with a file name alone: the numbers keep their values */
    {"EmptyFileName", "emptyname", 0, {7, 7, 7, 1, ""}},
    {"FileNameWithoutData", "nodata", 0, {7, 7, 7, 1, "old.log"}},
    {"ExpandableFileName", "expand", 0, {7, 7, 7, 1, "%TEMP%\\trace.log"}},
    {"FileNameWithoutZeroByte", "binary", 0, {7, 7, 7, 1, "AB"}},
    {"FileName259", "long259", 0, {7, 7, 7, 1, kName259}},
    {"FileName260IsMissing", "long260", 0, {3, 0, 0, 1, kDefaultFile}},
};

class SettingsValues : public Settings, public ::testing::WithParamInterface<ValuesCase> {};

TEST_P(SettingsValues, LoadsFromTheKeyOfKivKey)
{
    const ValuesCase &c = GetParam();
    registry_load("settings.reg");
    use_case_key(c.subkey);
    set_settings(kBefore);

    const HKEY key = ReadRegTraceInfo(c.skip_option);

    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key, ghSettingsKey);
    EXPECT_EQ(current_settings(), c.after);
    EXPECT_STREQ(gszSettingsKeyPath, with_suffix(registry_root() + "\\" + c.subkey).c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsValues, ::testing::ValuesIn(kValuesCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* The parse stops at the returned size: the file name's text is still in
   the value buffer behind an unterminated "7".  Wine's RegQueryValueExA
   adds a terminator to text stored without one (Windows gives the bytes as
   stored), so on Windows only the binary rows hold unterminated data; the
   native build proves both. */
TEST_F(Settings, NumberWithoutTerminatorEndsAtItsSize)
{
    for (DWORD type : {REG_SZ, REG_BINARY}) {
        SCOPED_TRACE(type);
        reset_module();
        const std::string subkey = "raw" + std::to_string(type);
        const std::string key = registry_root() + "\\" + subkey + "\\oledb";
        registry_set_raw(key, KIV_VALUE_TRACE_FILE_NAME, REG_SZ, "123456", 7);
        registry_set_raw(key, KIV_VALUE_TRACE_LEVEL, type, "7", 1);
        registry_set_raw(key, KIV_VALUE_TRACE_CATEGORY, type, "42", 2);
        use_case_key(subkey);

        ASSERT_NE(ReadRegTraceInfo(1), nullptr);

        EXPECT_EQ(TraceLevel, 7);
        EXPECT_EQ(TraceCategory, 42);
        EXPECT_STREQ(gszTraceFileName, "123456");
    }
}

TEST_F(Settings, QueriesInOrderWithAFreshBufferOfItsSize)
{
    registry_load("settings.reg");
    use_case_key("text");
    for (int32_t skip : {0, 1}) {
        SCOPED_TRACE(skip);
        reset_module();
        spy_begin(0);

        ASSERT_NE(ReadRegTraceInfo(skip), nullptr);

        std::vector<std::string> names = {KIV_VALUE_TRACE_FILE_NAME, KIV_VALUE_TRACE_LEVEL,
                                          KIV_VALUE_TRACE_CATEGORY};
        if (!skip)
            names.push_back(KIV_VALUE_TRACE_OPTION);
        EXPECT_EQ(gSpy.queries, names);
        EXPECT_EQ(gSpy.sizes_in, std::vector<DWORD>(names.size(), KIV_VALUE_SIZE));
        EXPECT_EQ(gSpy.first_bytes_in, std::vector<int>(names.size(), 0));
        EXPECT_EQ(gSpy.opens, std::vector<std::string>{gszSettingsKeyPath});
        kiv_os_reset();
    }
}

TEST_F(Settings, WhileTheKeyIsOpenOnlyReturnsIt)
{
    registry_load("settings.reg");
    use_case_key("text");
    const HKEY key = ReadRegTraceInfo(0);
    ASSERT_NE(key, nullptr);
    const std::string path = gszSettingsKeyPath;
    const SettingsState changed = {99, 98, 97, 0, "host.log"};
    set_settings(changed);
    use_case_key("zero");
    spy_begin(0);

    for (int32_t skip : {0, 1})
        EXPECT_EQ(ReadRegTraceInfo(skip), key);

    EXPECT_EQ(current_settings(), changed);
    EXPECT_EQ(gszSettingsKeyPath, path);
    EXPECT_TRUE(gSpy.opens.empty());
    EXPECT_TRUE(gSpy.queries.empty());
    EXPECT_EQ(gSpy.getenv_calls, 0);
}

/* ---- Failing queries, through the seam --------------------------------- */

struct QueryFailureCase {
    const char *name;
    std::vector<std::string> failing;
    SettingsState after; /* from kBefore, with the key "text" */
};

const QueryFailureCase kQueryFailureCases[] = {
    {"FileName", {KIV_VALUE_TRACE_FILE_NAME}, {12, -1, 2, 1, kDefaultFile}},
    {"All",
     {KIV_VALUE_TRACE_FILE_NAME, KIV_VALUE_TRACE_LEVEL, KIV_VALUE_TRACE_CATEGORY,
      KIV_VALUE_TRACE_OPTION},
     {0, 0, 0, 1, kDefaultFile}},
    {"Numbers",
     {KIV_VALUE_TRACE_LEVEL, KIV_VALUE_TRACE_CATEGORY, KIV_VALUE_TRACE_OPTION},
     {7, 7, 7, 1, "C:\\kivtrace\\provider.log"}},
};

void PrintTo(const QueryFailureCase &c, std::ostream *out)
{
    print_case_name(c, out);
}

class SettingsQueryFailure : public Settings,
                             public ::testing::WithParamInterface<QueryFailureCase> {};

TEST_P(SettingsQueryFailure, KeepsOrResetsAsTheValueRequires)
{
    registry_load("settings.reg");
    use_case_key("text");
    set_settings(kBefore);
    spy_begin(0, GetParam().failing);

    ASSERT_NE(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(current_settings(), GetParam().after);
    EXPECT_EQ(gSpy.queries.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsQueryFailure, ::testing::ValuesIn(kQueryFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- The key path from "KIV_KEY", when no key opens -------------------- */

struct EnvironmentCase {
    const char *name;
    std::string value; /* "KIV_KEY"; empty: set but empty */
    std::string first_open;
};

const std::string kLongest(KIV_KEY_PATH_MAX, 'k');

const EnvironmentCase kEnvironmentCases[] = {
    {"Named", "SOFTWARE\\Elsewhere", "SOFTWARE\\Elsewhere\\oledb"},
    {"Empty", "", "\\oledb"},
    {"Longest", kLongest, kLongest + "\\oledb"},
    /* too long to hold: names no key, so the default is tried at once */
    {"TooLong", kLongest + "k", KIV_DEFAULT_KEY_PATH},
};

void PrintTo(const EnvironmentCase &c, std::ostream *out)
{
    print_case_name(c, out);
}

class SettingsEnvironment : public Settings,
                            public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(SettingsEnvironment, TriesItsKeyThenTheDefault)
{
    const EnvironmentCase &c = GetParam();
    if (c.value.empty())
        kiv_os.getenv = empty_key_getenv; /* _putenv cannot set an empty variable */
    else
        env_set(KIV_ENV_KEY, c.value.c_str());
    set_settings(kBefore);
    spy_begin(2);

    EXPECT_EQ(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gSpy.opens, (std::vector<std::string>{c.first_open, KIV_DEFAULT_KEY_PATH}));
    EXPECT_STREQ(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
    EXPECT_EQ(current_settings(), kBefore);
    EXPECT_EQ(ghSettingsKey, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsEnvironment, ::testing::ValuesIn(kEnvironmentCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Settings, WithoutKivKeyOrProviderModuleTriesTheDefaultTwice)
{
    spy_begin(2);

    EXPECT_EQ(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gSpy.opens, (std::vector<std::string>{KIV_DEFAULT_KEY_PATH, KIV_DEFAULT_KEY_PATH}));
}

HMODULE WINAPI provider_found(LPCSTR)
{
    static char module;
    return (HMODULE)&module;
}

/* As Wine and Windows XP do for a path too long: the buffer filled, no
   terminator, its size returned. */
DWORD WINAPI module_path_filling_the_buffer(HMODULE, LPSTR path, DWORD size)
{
    memset(path, 'p', size);
    path[2] = KIV_PATH_SEPARATOR;
    return size;
}

int gKeyFileOpens;

HANDLE WINAPI refused_key_file_open(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                    HANDLE)
{
    gKeyFileOpens++;
    kiv_os.SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

TEST_F(Settings, ModulePathThatFillsTheBufferIsRefusedBeforeTheKeyFile)
{
    spy_begin(2);
    kiv_os.GetModuleHandleA = provider_found;
    kiv_os.GetModuleFileNameA = module_path_filling_the_buffer;
    kiv_os.CreateFileA = refused_key_file_open;
    gKeyFileOpens = 0;

    EXPECT_EQ(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gKeyFileOpens, 0);
    EXPECT_EQ(gSpy.opens, (std::vector<std::string>{KIV_DEFAULT_KEY_PATH, KIV_DEFAULT_KEY_PATH}));
}

/* ---- The number parse ---------------------------------------------------- */

struct ParseCase {
    std::string text;
    size_t size; /* bytes the parse may read */
    int32_t number;
    bool like_atoi; /* in range: the C runtime's atoi gives the same */
};

const ParseCase kParseCases[] = {
    {"8", 2, 8, true},
    {" \t\n\v\f\r42 levels", 17, 42, true},
    {"+7", 3, 7, true},
    {"-1", 3, -1, true},
    {"0x10", 5, 0, true},
    {"", 1, 0, true},
    {"- 5", 4, 0, true},
    {"--5", 4, 0, true},
    {"2147483647", 11, INT32_MAX, true},
    {"-2147483648", 12, INT32_MIN, true},
    {std::string("\b\0\0\0", 4), 4, 0, true},
    /* no terminator: the returned size ends the text */
    {"123", 2, 12, false},
    {"   ", 3, 0, false},
    /* out of range: saturated as the Windows C runtime's atoi documents
       (Wine's msvcrt atoi wraps instead, so it is no oracle here) */
    {"2147483648", 11, INT32_MAX, false},
    {"99999999999999999999", 21, INT32_MAX, false},
    {"-2147483649", 12, INT32_MIN, false},
};

TEST(SettingNumber, ParsesAsAtoiWithinTheSize)
{
    for (const ParseCase &c : kParseCases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(ParseSettingNumber(c.text.data(), c.size), c.number);
        if (c.like_atoi)
            EXPECT_EQ(atoi(c.text.c_str()), c.number);
    }
}

/* ---- The registry calls the settings rely on ---------------------------- */

class Registry : public Settings, public ::testing::WithParamInterface<const char *> {
protected:
    HKEY open(const std::string &path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key),
                  ERROR_SUCCESS)
            << path;
        return key;
    }
    struct Query {
        LONG result;
        DWORD type;
        DWORD size;
        std::string bytes;
    };
    static Query query(HKEY key, const char *name, DWORD size = KIV_VALUE_SIZE)
    {
        BYTE buffer[KIV_VALUE_SIZE + 1];
        memset(buffer, 0xCC, sizeof buffer);
        Query q = {0, 0, size, ""};
        q.result = kiv_os.RegQueryValueExA(key, name, nullptr, &q.type, buffer, &q.size);
        if (q.result == ERROR_SUCCESS)
            q.bytes.assign((const char *)buffer, q.size);
        return q;
    }
    std::string contract(void) const { return registry_root() + "\\Contract"; }
};

TEST_P(Registry, GivesRawBytesWhateverTheType)
{
    registry_load(GetParam());
    const HKEY key = open(contract());
    struct Row {
        const char *name;
        DWORD type;
        std::string bytes;
    };
    const Row rows[] = {
        {"Text", REG_SZ, std::string("a\\b\"c\0", 6)},
        {"Number", REG_DWORD, "\x78\x56\x34\x12"},
        {"Bytes", REG_BINARY, std::string("\x00\xff\x7f", 3)},
        {"Empty", REG_SZ, std::string(1, '\0')},
        {"NoData", REG_BINARY, ""},
        {"Expand", REG_EXPAND_SZ, std::string("%T%\0", 4)},
        {"Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"Big", 11 /* REG_QWORD */, "\x01\x02\x03\x04\x05\x06\x07\x08"},
        {"", REG_SZ, std::string("default\0", 8)},
        {"tEXT", REG_SZ, std::string("a\\b\"c\0", 6)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Query q = query(key, row.name);
        EXPECT_EQ(q.result, ERROR_SUCCESS);
        EXPECT_EQ(q.type, row.type);
        EXPECT_EQ(q.bytes, row.bytes);
    }
    EXPECT_EQ(query(key, "Missing").result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
}

TEST_P(Registry, DataOverTheBufferIsMoreData)
{
    registry_load(GetParam());
    const HKEY key = open(contract());

    const Query tight = query(key, "Text", 5);
    EXPECT_EQ(tight.result, ERROR_MORE_DATA);
    EXPECT_EQ(tight.size, 6u);
    const Query exact = query(key, "Text", 6);
    EXPECT_EQ(exact.result, ERROR_SUCCESS);
    EXPECT_EQ(exact.size, 6u);

    EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
}

TEST_P(Registry, ResolvesKeyPathsAsWindowsDoes)
{
    registry_load(GetParam());
    std::string upper = contract();
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    const std::string opens[] = {
        upper, contract() + "\\above",    /* there only as the parent of a key */
        contract() + "\\Above\\Below\\",  /* a trailing separator */
        registry_root() + "\\\\Contract", /* an empty component */
    };
    for (const std::string &path : opens) {
        SCOPED_TRACE(path);
        const HKEY key = open(path);
        ASSERT_NE(key, nullptr);
        EXPECT_NE((HANDLE)key, INVALID_HANDLE_VALUE);
        EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
    }
    struct Refused {
        std::string path;
        LONG result;
    };
    const Refused refused[] = {
        {"\\" + contract(), ERROR_BAD_PATHNAME},
        {"\\oledb", ERROR_BAD_PATHNAME},
        {contract() + "\\Above\\..", ERROR_FILE_NOT_FOUND}, /* ".." is a name */
        {contract() + "\\Missing", ERROR_FILE_NOT_FOUND},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.path);
        HKEY key = (HKEY)&gSpy;
        EXPECT_EQ(kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, r.path.c_str(), 0, KEY_READ, &key),
                  r.result);
        EXPECT_EQ(key, nullptr);
    }
    HKEY root = nullptr;
    EXPECT_EQ(kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
}

INSTANTIATE_TEST_SUITE_P(Formats, Registry,
                         ::testing::Values("contract.reg", "contract_unicode.reg"),
                         [](const auto &info) {
                             return std::string(info.index == 0 ? "Regedit4" : "Version5");
                         });

/* ---- The loaded-module list --------------------------------------------- */

TEST(ProviderModule, IsFoundOnlyWhileLoadedByAnyCaseOfItsName)
{
    ASSERT_EQ(kiv_os.GetModuleHandleA(KIV_PROVIDER_MODULE), nullptr);
    ASSERT_EQ(kiv_os.GetModuleHandleA(KIV_PROVIDER_MODULE), nullptr) << "the lookup loaded it";

    ASSERT_TRUE(provider_load()) << provider_path();
    const HMODULE module = kiv_os.GetModuleHandleA(KIV_PROVIDER_MODULE);
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(kiv_os.GetModuleHandleA("vivazuzi11.DLL"), module);
    EXPECT_EQ(kiv_os.GetModuleHandleA("VIVAZUZI1.dll"), nullptr);

    provider_unload();
    EXPECT_EQ(kiv_os.GetModuleHandleA(KIV_PROVIDER_MODULE), nullptr);
}

TEST(ProviderModule, FileNameIsTheFullPath)
{
    ASSERT_TRUE(provider_load()) << provider_path();
    const HMODULE module = kiv_os.GetModuleHandleA(KIV_PROVIDER_MODULE);
    char path[KIV_MODULE_PATH_SIZE];

    const DWORD length = kiv_os.GetModuleFileNameA(module, path, sizeof path);

    EXPECT_EQ(length, provider_path().size());
    EXPECT_EQ(std::string(path), provider_path());
    EXPECT_EQ(strrchr(path, KIV_PATH_SEPARATOR), path + length - strlen(KIV_PROVIDER_MODULE) - 1);

    /* a buffer too small: cut to its size less one and terminated, its
       size returned.  Wine fills the whole buffer and leaves out the
       terminator, as Windows XP did; the native build proves the rest. */
    const DWORD small = 8;
    char cut[small + 1] = {};
    EXPECT_EQ(kiv_os.GetModuleFileNameA(module, cut, small), small);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(cut, small - 1), provider_path().substr(0, small - 1));
#if !defined(_WIN32)
    EXPECT_EQ(cut[small - 1], '\0');
#endif
    provider_unload();
}

/* ---- The default key (under the lock) ----------------------------------- */

TEST_F(SharedKey, NoKeyAtAllLeavesEverything)
{
    use_case_key("missing");
    set_settings(kBefore);
    spy_begin(0);

    EXPECT_EQ(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gSpy.opens, (std::vector<std::string>{with_suffix(registry_root() + "\\missing"),
                                                    KIV_DEFAULT_KEY_PATH}));
    EXPECT_EQ(current_settings(), kBefore);
    EXPECT_STREQ(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

TEST_F(SharedKey, MissingKeyOfKivKeyFallsBackToTheDefault)
{
    registry_load("default_key.reg");
    use_case_key("missing");

    ASSERT_NE(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(current_settings(), kDefaultKeySettings);
    EXPECT_STREQ(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

TEST_F(SharedKey, FailedFirstOpenOfAPresentKeyFallsBackToTheDefault)
{
    registry_load("settings.reg");
    registry_load("default_key.reg");
    use_case_key("text");
    spy_begin(1);

    ASSERT_NE(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gSpy.opens, (std::vector<std::string>{with_suffix(registry_root() + "\\text"),
                                                    KIV_DEFAULT_KEY_PATH}));
    EXPECT_EQ(current_settings(), kDefaultKeySettings);
}

TEST_F(SharedKey, DefaultKeyWithoutKivKeyOrKeyFile)
{
    registry_load("default_key.reg");
    ASSERT_TRUE(provider_load());

    ASSERT_NE(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(current_settings(), kDefaultKeySettings);
}
/* ---- The key file beside the provider module (under the lock) ---------- */

struct KeyFileCase {
    const char *name;
    std::string content;
    std::string first_open;
};

const std::string kOverReadSize(KIV_KEY_PATH_MAX + 100, 'x');

const KeyFileCase kKeyFileCases[] = {
    {"CrLf", "SOFTWARE\\FromFile\r\nsecond line\r\n", "SOFTWARE\\FromFile\\oledb"},
    {"LineFeed", "SOFTWARE\\FromFile\nsecond line", "SOFTWARE\\FromFile\\oledb"},
    {"NoLineBreak", "SOFTWARE\\FromFile", "SOFTWARE\\FromFile\\oledb"},
    {"Empty", "", "\\oledb"},
    {"StartsWithLineBreak", "\r\nSOFTWARE\\FromFile", "\\oledb"},
    {"StartsWithZeroByte", std::string("\0SOFTWARE", 9), "\\oledb"},
    {"ZeroByteEndsTheLine", std::string("SOFTWARE\\A\0B", 12), "SOFTWARE\\A\\oledb"},
    {"BlanksBelongToThePath", " SOFTWARE\\FromFile \n", " SOFTWARE\\FromFile \\oledb"},
    {"OverTheReadSize", kOverReadSize, kOverReadSize.substr(0, KIV_KEY_PATH_MAX) + "\\oledb"},
};

void PrintTo(const KeyFileCase &c, std::ostream *out)
{
    print_case_name(c, out);
}

class SharedKeyFile : public SharedKey, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(SharedKeyFile, NamesTheKeyTriedFirst)
{
    ASSERT_TRUE(provider_load());
    provider_write_key_file(GetParam().content);
    spy_begin(2);

    EXPECT_EQ(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gSpy.opens, (std::vector<std::string>{GetParam().first_open, KIV_DEFAULT_KEY_PATH}));
    EXPECT_STREQ(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedKeyFile, ::testing::ValuesIn(kKeyFileCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SharedKey, KeyFileNamesTheKeyToLoad)
{
    registry_load("settings.reg");
    ASSERT_TRUE(provider_load());
    provider_write_key_file(registry_root() + "\\text\r\n");

    ASSERT_NE(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(current_settings(), (SettingsState{12, -1, 2, 1, "C:\\kivtrace\\provider.log"}));
    EXPECT_STREQ(gszSettingsKeyPath, with_suffix(registry_root() + "\\text").c_str());
}

TEST_F(SharedKey, KivKeyGoesBeforeTheKeyFile)
{
    registry_load("settings.reg");
    ASSERT_TRUE(provider_load());
    provider_write_key_file(registry_root() + "\\zero");
    use_case_key("text");

    ASSERT_NE(ReadRegTraceInfo(0), nullptr);

    EXPECT_STREQ(gszSettingsKeyPath, with_suffix(registry_root() + "\\text").c_str());
}

TEST_F(SharedKey, NoKeyFileBesideTheModuleLeavesThePath)
{
    ASSERT_TRUE(provider_load());
    spy_begin(2);

    EXPECT_EQ(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gSpy.opens, (std::vector<std::string>{KIV_DEFAULT_KEY_PATH, KIV_DEFAULT_KEY_PATH}));
}

int gCloses;

BOOL WINAPI scribbling_failed_read(HANDLE, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED)
{
    memset(buffer, 'X', size);
    *done = size;
    return FALSE;
}

BOOL WINAPI counting_close(HANDLE object)
{
    gCloses++;
    return gReal.CloseHandle(object);
}

/* A read that fails after filling the buffer leaves the path as it was,
   terminated, and the file closed. */
TEST_F(SharedKey, FailedReadOfTheKeyFileLeavesThePath)
{
    registry_load("settings.reg");
    ASSERT_TRUE(provider_load());
    provider_write_key_file("SOFTWARE\\FromFile\r\n");
    const std::string path = with_suffix(registry_root() + "\\text");
    lstrcpyA(gszSettingsKeyPath, path.c_str());
    spy_begin(0);
    kiv_os.ReadFile = scribbling_failed_read;
    kiv_os.CloseHandle = counting_close;
    gCloses = 0;

    ASSERT_NE(ReadRegTraceInfo(0), nullptr);

    EXPECT_EQ(gSpy.opens, std::vector<std::string>{path});
    EXPECT_EQ(gCloses, 1);
    EXPECT_EQ(current_settings(), (SettingsState{12, -1, 2, 1, "C:\\kivtrace\\provider.log"}));
}

} // namespace
