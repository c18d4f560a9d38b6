/*
 * settings.cpp - the settings load with arbitrary value bytes.
 *
 * The registry is served through the platform table.  An input is a flags
 * byte (bit 0: the bSkipOption argument) and then, for "TraceFileName",
 * "TraceLevel", "TraceCategory" and "TraceOption" in turn: a status byte
 * (1: the value is missing, 2: the query fails otherwise, else it is
 * there), the type the query reports, a 16-bit little-endian size and that
 * many data bytes.  A value the input does not reach is missing.
 *
 * ReadRegTraceInfo runs on settings holding known values; afterwards every
 * setting and the trace file name are what the load rules make of the
 * values, and the query saw a zeroed first byte and a 260-byte buffer.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "seam_harness.h"
#include "trace.h"

namespace {

constexpr int kValueCount = 4;
const char *const kNames[kValueCount] = {KIV_VALUE_TRACE_FILE_NAME, KIV_VALUE_TRACE_LEVEL,
                                         KIV_VALUE_TRACE_CATEGORY, KIV_VALUE_TRACE_OPTION};
enum { FILE_NAME, LEVEL, CATEGORY, OPTION };

enum Status { PRESENT, MISSING, FAILING };

struct Value {
    Status status;
    DWORD type;
    const uint8_t *data;
    size_t size;
};

Value gValues[kValueCount];
char gKey; /* its address is the settings key */

const char kKeptName[] = "d:\\kept\\name.log";
const int32_t kKeptLevel = 0x1111, kKeptCategory = 0x2222, kKeptOption = 0x3333;

LONG WINAPI fake_open(HKEY, LPCSTR, DWORD, REGSAM, PHKEY result)
{
    *result = (HKEY)&gKey;
    return ERROR_SUCCESS;
}

LONG WINAPI fake_close(HKEY key)
{
    FUZZ_CHECK(key == (HKEY)&gKey, "closed a key never opened");
    return ERROR_SUCCESS;
}

int value_index(LPCSTR name)
{
    for (int i = 0; i < kValueCount; i++)
        if (strcmp(name, kNames[i]) == 0)
            return i;
    return -1;
}

/* As the registry answers: the bytes whatever the type, ERROR_MORE_DATA
   with the buffer's content undefined (here: filled) when they do not fit. */
LONG WINAPI fake_query(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                       LPDWORD size)
{
    FUZZ_CHECK(key == (HKEY)&gKey && reserved == nullptr, "query of %s", name);
    const int index = value_index(name);
    FUZZ_CHECK(index >= 0, "query of an unknown value %s", name);
    FUZZ_CHECK(*size == KIV_VALUE_SIZE && data[0] == 0, "%s queried with size %u, byte %d", name,
               (unsigned)*size, data[0]);
    const Value &value = gValues[index];
    if (value.status == MISSING)
        return ERROR_FILE_NOT_FOUND;
    if (value.status == FAILING)
        return ERROR_ACCESS_DENIED;
    if (type != nullptr)
        *type = value.type;
    if (value.size > *size) {
        memcpy(data, value.data, *size);
        *size = (DWORD)value.size;
        return ERROR_MORE_DATA;
    }
    memcpy(data, value.data, value.size);
    *size = (DWORD)value.size;
    return ERROR_SUCCESS;
}

/* Splits the input into the four values. */
int take_values(const uint8_t *data, size_t size)
{
    const int flags = size > 0 ? data[0] : 0;
    size_t at = 1;
    for (Value &value : gValues) {
        value = Value{MISSING, 0, nullptr, 0};
        if (at + 4 > size)
            continue;
        value.status = data[at] == 1 ? MISSING : data[at] == 2 ? FAILING : PRESENT;
        value.type = data[at + 1];
        size_t length = (size_t)data[at + 2] | (size_t)data[at + 3] << 8;
        at += 4;
        if (length > size - at)
            length = size - at;
        value.data = data + at;
        value.size = length;
        at += length;
    }
    return flags;
}

/* The value's bytes when the query succeeds; false when it fails. */
bool read_ok(const Value &value)
{
    return value.status == PRESENT && value.size <= KIV_VALUE_SIZE;
}

/* atoi on the value's text: it ends at the end of the data or at a zero
   byte; a number out of the 32-bit range saturates. */
int32_t number_of(const Value &value)
{
    char text[KIV_VALUE_SIZE + 1] = {};
    memcpy(text, value.data, value.size);
    const long long number = strtoll(text, nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return (int32_t)number;
}

struct Settings {
    int32_t level, category, option, dynamic;
    std::string file_name;
};

/* What the load rules make of the values, from the kept settings. */
Settings expected_settings(int skipOption)
{
    Settings s = {kKeptLevel, kKeptCategory, kKeptOption, 1, kKeptName};
    const Value &name = gValues[FILE_NAME];
    if (!read_ok(name)) {
        s.category = s.level = s.option = 0;
        s.file_name = KIV_DEFAULT_TRACE_FILE;
    } else if (name.size > 0) {
        const size_t most = name.size - 1; /* lstrcpynA's count less one */
        const char *text = (const char *)name.data;
        s.file_name.assign(text, strnlen(text, most));
    }
    if (read_ok(gValues[LEVEL]) && number_of(gValues[LEVEL]) != 0)
        s.level = number_of(gValues[LEVEL]);
    if (read_ok(gValues[CATEGORY]))
        s.category = number_of(gValues[CATEGORY]);
    if (!skipOption && read_ok(gValues[OPTION]))
        s.option = number_of(gValues[OPTION]);
    return s;
}

void keep_settings(void)
{
    TraceLevel = kKeptLevel;
    TraceCategory = kKeptCategory;
    TraceOption = kKeptOption;
    TraceDynamic = 0;
    lstrcpyA(gszTraceFileName, kKeptName);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    kiv_os.RegOpenKeyExA = fake_open;
    kiv_os.RegQueryValueExA = fake_query;
    kiv_os.RegCloseKey = fake_close;
    seam_begin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int skipOption = take_values(data, size) & 1;
    keep_settings();
    FUZZ_CHECK(ReadRegTraceInfo(skipOption) == (HKEY)&gKey, "the key was not returned");

    const Settings want = expected_settings(skipOption);
    FUZZ_CHECK(memchr(gszTraceFileName, 0, sizeof gszTraceFileName) != nullptr,
               "trace file name without a terminator");
    FUZZ_CHECK(want.file_name == gszTraceFileName, "trace file name \"%s\", want \"%s\"",
               gszTraceFileName, want.file_name.c_str());
    FUZZ_CHECK(TraceLevel == want.level && TraceCategory == want.category &&
                   TraceOption == want.option && TraceDynamic == want.dynamic,
               "settings %d %d %d %d, want %d %d %d %d", TraceLevel, TraceCategory, TraceOption,
               TraceDynamic, want.level, want.category, want.option, want.dynamic);

    kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    FUZZ_CHECK(seam_live() == SeamLive{}, "something is left open");
    return 0;
}
