/*
 * settings.cpp - the trace settings and where they come from: the settings
 * key named by "KIV_KEY", by the key file beside the provider module, or by
 * the default path, opened once and kept open.
 */
#include <limits.h>
#include <string.h>

#include "trace.h"

int32_t TraceLevel;
int32_t TraceCategory;
int32_t TraceOption;
int32_t TraceDynamic;

uint64_t gqwTraceFileLimit;
uint32_t gdwTraceFileCount;

char gszTraceFileName[KIV_TRACE_FILE_NAME_SIZE];
char gszSettingsKeyPath[KIV_KEY_PATH_MAX + sizeof KIV_KEY_SUFFIX] = KIV_DEFAULT_KEY_PATH;
HKEY ghSettingsKey;

static_assert(sizeof KIV_DEFAULT_TRACE_FILE <= KIV_TRACE_FILE_NAME_SIZE);
static_assert(sizeof KIV_DEFAULT_KEY_PATH <= sizeof gszSettingsKeyPath);

namespace {

void append_key_suffix(size_t length)
{
    memcpy(gszSettingsKeyPath + length, KIV_KEY_SUFFIX, sizeof KIV_KEY_SUFFIX);
}

/* "KIV_KEY" names the key whose "oledb" subkey holds the settings.  A value
   too long for the path names no key that can be opened: the default key
   path stays, and the open falls back to it as for any key that fails. */
void take_key_path_from_environment(const char *value)
{
    const size_t length = strlen(value);
    if (length > KIV_KEY_PATH_MAX) {
        lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
        return;
    }
    memcpy(gszSettingsKeyPath, value, length);
    append_key_suffix(length);
}

/* The key file's path from the provider module's path: its directory and
   "VELNOR.KEY".  0 when the module path has no directory part or no room. */
int make_key_file_path(char *path, DWORD length)
{
    static const char keyFile[] = KIV_KEY_FILE;
    if (length >= KIV_MODULE_PATH_SIZE) /* cut short by the buffer */
        return 0;
    path[length] = '\0';
    char *separator = strrchr(path, KIV_PATH_SEPARATOR);
    if (separator == nullptr)
        return 0;
    const size_t directory = (size_t)(separator - path) + 1;
    if (directory + sizeof keyFile > KIV_MODULE_PATH_SIZE)
        return 0;
    memcpy(path + directory, keyFile, sizeof keyFile);
    return 1;
}

/* Takes the first line of the key file as the key path.  The file is read
   into the module path buffer, so that a failed read leaves the settings key
   path as it was, never half-written or without its terminator. */
KeyFileStep take_key_path_from_key_file(SettingsTrail *trail)
{
    HMODULE provider = kiv_os.GetModuleHandleA(KIV_PROVIDER_MODULE);
    if (provider == nullptr)
        return KEYFILE_NO_PROVIDER;
    char path[KIV_MODULE_PATH_SIZE];
    const DWORD length = kiv_os.GetModuleFileNameA(provider, path, sizeof path);
    if (length == 0 || !make_key_file_path(path, length))
        return KEYFILE_NO_MODULE_PATH;
    if (trail != nullptr)
        memcpy(trail->szKeyFile, path, sizeof path);

    HANDLE file = kiv_os.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (trail != nullptr)
            trail->dwKeyFileError = kiv_os.GetLastError();
        return KEYFILE_NOT_OPENED;
    }
    DWORD done = 0;
    const BOOL read = kiv_os.ReadFile(file, path, KIV_KEY_PATH_MAX, &done, nullptr);
    if (!read && trail != nullptr)
        trail->dwKeyFileError = kiv_os.GetLastError();
    kiv_os.CloseHandle(file);
    if (!read)
        return KEYFILE_NOT_READ;

    if (done > KIV_KEY_PATH_MAX)
        done = KIV_KEY_PATH_MAX;
    const size_t cut = KeyFileKeyLength(path, done);
    if (trail != nullptr) {
        memcpy(trail->abKeyFile, path, done);
        trail->dwKeyFileSize = done;
    }
    memcpy(gszSettingsKeyPath, path, cut);
    append_key_suffix(cut);
    return KEYFILE_READ;
}

void choose_key_path(SettingsTrail *trail)
{
    const char *value = kiv_os.getenv(KIV_ENV_KEY);
    if (value != nullptr) {
        take_key_path_from_environment(value);
        if (trail != nullptr)
            trail->source = KEY_FROM_ENVIRONMENT;
        return;
    }
    const KeyFileStep step = take_key_path_from_key_file(trail);
    if (trail != nullptr) {
        trail->keyFile = step;
        trail->source = step == KEYFILE_READ ? KEY_FROM_KEY_FILE : KEY_FROM_DEFAULT;
    }
}

/* One open of the settings key path; its result goes to the trail's entry. */
LONG open_key_path(HKEY *key, OpenAttempt *attempt)
{
    *key = nullptr;
    const LONG result =
        kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, gszSettingsKeyPath, 0, KEY_READ, key);
    if (attempt != nullptr) {
        lstrcpynA(attempt->szPath, gszSettingsKeyPath, sizeof attempt->szPath);
        attempt->lResult = result;
    }
    return result;
}

int open_settings_key(SettingsTrail *trail)
{
    HKEY key;
    if (open_key_path(&key, trail ? &trail->first : nullptr) != ERROR_SUCCESS) {
        lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
        if (open_key_path(&key, trail ? &trail->second : nullptr) != ERROR_SUCCESS)
            return 0;
    }
    ghSettingsKey = key;
    return 1;
}

/* One query into the value buffer; the returned size, or -1 on failure.
   Whatever type the value has, its bytes are taken as text. */
long query_value(const char *name, char *buffer, StoredValue *stored)
{
    DWORD type = 0;
    DWORD size = KIV_VALUE_SIZE;
    buffer[0] = '\0';
    const LONG result =
        kiv_os.RegQueryValueExA(ghSettingsKey, name, nullptr, &type, (LPBYTE)buffer, &size);
    if (stored != nullptr) {
        stored->lResult = result;
        stored->dwType = type;
        stored->dwSize =
            result == ERROR_SUCCESS && size > KIV_VALUE_SIZE ? (DWORD)KIV_VALUE_SIZE : size;
        if (result == ERROR_SUCCESS)
            memcpy(stored->abData, buffer, stored->dwSize);
    }
    if (result != ERROR_SUCCESS)
        return -1;
    return size > KIV_VALUE_SIZE ? (long)KIV_VALUE_SIZE : (long)size;
}

StoredValue *stored_value(SettingsTrail *trail, SettingsValue which)
{
    return trail != nullptr ? &trail->values[which] : nullptr;
}

void load_trace_file_name(char *buffer, SettingsTrail *trail)
{
    const long size =
        query_value(KIV_VALUE_TRACE_FILE_NAME, buffer, stored_value(trail, VALUE_FILE_NAME));
    if (size < 0) {
        kiv_store(TraceCategory, 0);
        kiv_store(TraceLevel, 0);
        kiv_store(TraceOption, 0);
        lstrcpyA(gszTraceFileName, KIV_DEFAULT_TRACE_FILE);
    } else if (size > 0) {
        lstrcpynA(gszTraceFileName, buffer, (int)size);
    }
}

void load_values(int32_t bSkipOption, SettingsTrail *trail)
{
    char buffer[KIV_VALUE_SIZE];
    long size;

    kiv_store(TraceDynamic, 1);
    load_trace_file_name(buffer, trail);

    size = query_value(KIV_VALUE_TRACE_LEVEL, buffer, stored_value(trail, VALUE_LEVEL));
    if (size >= 0) {
        const int32_t level = ParseSettingNumber(buffer, (size_t)size);
        if (level != 0)
            kiv_store(TraceLevel, level);
    }
    size = query_value(KIV_VALUE_TRACE_CATEGORY, buffer, stored_value(trail, VALUE_CATEGORY));
    if (size >= 0)
        kiv_store(TraceCategory, ParseSettingNumber(buffer, (size_t)size));
    if (bSkipOption)
        return;
    size = query_value(KIV_VALUE_TRACE_OPTION, buffer, stored_value(trail, VALUE_OPTION));
    if (size >= 0)
        kiv_store(TraceOption, ParseSettingNumber(buffer, (size_t)size));
}

int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int32_t ParseSettingNumber(const char *text, size_t size)
{
    size_t i = 0;
    while (i < size && is_blank(text[i]))
        i++;
    int negative = 0;
    if (i < size && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    /* Accumulate towards the limit of the sign: saturates as the Windows C
       runtime's atoi does. */
    const int64_t limit = negative ? -(int64_t)INT32_MIN : INT32_MAX;
    int64_t number = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; i++) {
        number = number * 10 + (text[i] - '0');
        if (number > limit)
            number = limit;
    }
    return (int32_t)(negative ? -number : number);
}

uint64_t TraceFileLimitBytes(int32_t lMegabytes)
{
    return lMegabytes > 0 ? (uint64_t)lMegabytes * KIV_TRACE_FILE_LIMIT_UNIT : 0;
}

uint32_t TraceFileCountKept(int32_t lCount)
{
    if (lCount <= 0)
        return 1;
    return lCount > KIV_TRACE_FILE_COUNT_MAX ? KIV_TRACE_FILE_COUNT_MAX : (uint32_t)lCount;
}

void LoadTraceFileCap(CapTrail *pTrail)
{
    gqwTraceFileLimit = 0;
    gdwTraceFileCount = 0;
    if (pTrail != nullptr)
        pTrail->limit.lResult = pTrail->count.lResult = -1;
    if (ghSettingsKey == nullptr)
        return;
    /* The count is asked for only with a limit: without one, attach makes
       a single query more than the Parts' settings need. */
    char buffer[KIV_VALUE_SIZE];
    long size = query_value(KIV_VALUE_TRACE_FILE_LIMIT, buffer, pTrail ? &pTrail->limit : nullptr);
    const uint64_t limit =
        size < 0 ? 0 : TraceFileLimitBytes(ParseSettingNumber(buffer, (size_t)size));
    if (limit == 0)
        return;
    size = query_value(KIV_VALUE_TRACE_FILE_COUNT, buffer, pTrail ? &pTrail->count : nullptr);
    gdwTraceFileCount = TraceFileCountKept(size < 0 ? 0 : ParseSettingNumber(buffer, (size_t)size));
    gqwTraceFileLimit = limit;
}

void ClearSettingsTrail(SettingsTrail *pTrail)
{
    memset(pTrail, 0, sizeof *pTrail);
    pTrail->first.lResult = pTrail->second.lResult = -1;
    for (StoredValue &value : pTrail->values)
        value.lResult = -1;
}

HKEY LoadTraceSettings(int32_t bSkipOption, SettingsTrail *pTrail)
{
    if (ghSettingsKey != nullptr)
        return ghSettingsKey;
    choose_key_path(pTrail);
    if (!open_settings_key(pTrail))
        return nullptr;
    load_values(bSkipOption, pTrail);
    return ghSettingsKey;
}

size_t KeyFileKeyLength(const char *bytes, size_t size)
{
    if (size > KIV_KEY_PATH_MAX)
        size = KIV_KEY_PATH_MAX;
    size_t cut = 0;
    while (cut < size && bytes[cut] != '\0' && bytes[cut] != '\r' && bytes[cut] != '\n')
        cut++;
    return cut;
}

extern "C" HKEY KIVAPI ReadRegTraceInfo(int32_t bSkipOption)
{
    return LoadTraceSettings(bSkipOption, nullptr);
}
