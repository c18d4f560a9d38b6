/*
 * switch.cpp - kivctl on and off (switch.h).
 *
 * Windows: the values go into the registry's 64-bit view.  POSIX: into the
 * registry export file behind the registry stand-in, edited in place and
 * replaced at once, and read back through the stand-in before it replaces
 * the file.
 */
#include "switch.h"

#include <stdio.h>
#include <string.h>

#include "explain.h"
#include "messages.h"
#include "regedit.h"
#include "system.h"
#include "trace.h"
/* Natively the values are written into the registry file, which the
   stand-in names. */
#if !defined(_WIN32)
#include "posix_os.h"
#endif

namespace {

/* The key the library chooses in this environment, by its own rules. */
std::string chosen_key(void)
{
    SettingsTrail trail;
    ClearSettingsTrail(&trail);
    LoadTraceSettings(0, &trail);
    if (ghSettingsKey != nullptr)
        kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    return trail.first.szPath;
}

std::string decimal(uint32_t value)
{
    return std::to_string((int32_t)value);
}

/* The trace file's folder made, for the shared file and a thread's own. */
bool make_trace_folder(const std::string &file, bool perThread)
{
    lstrcpynA(gszTraceFileName, file.c_str(), sizeof gszTraceFileName);
    char name[KIV_THREAD_NAME_SIZE];
    BuildThreadTraceFileName(EXAMPLE_THREAD_ID, name);
    const std::string target = perThread ? std::string(name) : file;
    const std::string folder = folder_of(target);
    DWORD error = 0;
    if (make_folders(folder, error))
        return true;
    fail("cannot make the trace file's folder %s (error %lu: %s)%s", folder.c_str(),
         (unsigned long)error, error_text(error).c_str(),
         is_refusal(error) ? ": run as an administrator, or choose another --file" : "");
    return false;
}

/* The registry is a file natively, edited here; Windows writes it itself. */
#if !defined(_WIN32)
struct ReadBack {
    const std::string *key;
    const StringValues *values;
};

/* Whether the stand-in reads the values back from the new file. */
bool reads_back(const std::string &file, void *context)
{
    const ReadBack *check = (const ReadBack *)context;
    const char *saved = ::getenv("KIV_POSIX_REGISTRY");
    const std::string restore = saved ? saved : "";
    set_variable("KIV_POSIX_REGISTRY", file.c_str());
    HKEY key = nullptr;
    bool same = kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, check->key->c_str(), 0, KEY_READ, &key) ==
                ERROR_SUCCESS;
    for (const auto &value : *check->values) {
        if (!same)
            break;
        char data[KIV_VALUE_SIZE];
        DWORD size = sizeof data, type = 0;
        same = kiv_os.RegQueryValueExA(key, value.first.c_str(), nullptr, &type, (LPBYTE)data,
                                       &size) == ERROR_SUCCESS &&
               type == REG_SZ && size == value.second.size() + 1 &&
               memcmp(data, value.second.c_str(), size) == 0;
    }
    if (key != nullptr)
        kiv_os.RegCloseKey(key);
    set_variable("KIV_POSIX_REGISTRY", saved ? restore.c_str() : nullptr);
    return same;
}

int write_values(const std::string &key, const StringValues &values)
{
    const std::string file = kiv_posix::RegistryFileName();
    std::string bytes;
    DWORD error = 0;
    if (!read_whole_file(file, bytes, error) && error != ERROR_FILE_NOT_FOUND) {
        fail("cannot read the registry file %s (%s)%s", file.c_str(), error_text(error).c_str(),
             is_refusal(error) ? ": run as an administrator (root)" : "");
        return 2;
    }
    if (bytes.empty() && !make_folders(folder_of(file), error)) {
        fail("cannot make the folder of %s (%s)%s", file.c_str(), error_text(error).c_str(),
             is_refusal(error) ? ": run as an administrator (root)" : "");
        return 2;
    }
    ReadBack check = {&key, &values};
    if (replace_file(file, reg_set_values(bytes, key, values), error, reads_back, &check) ||
        (error == 0 &&
         replace_file(file, reg_append_key(bytes, key, values), error, reads_back, &check))) {
        printf("kivctl: wrote %s in %s\n", key.c_str(), file.c_str());
        return 0;
    }
    if (error == 0)
        fail("the registry file %s does not read back as written (is it malformed? kivctl "
             "status names the line): left as it was",
             file.c_str());
    else
        fail("cannot replace the registry file %s (%s)%s", file.c_str(), error_text(error).c_str(),
             is_refusal(error) ? ": run as an administrator (root)" : "");
    return 2;
}
#else
int write_values(const std::string &key, const StringValues &values)
{
    const LONG result = registry_write_strings(key, values);
    if (result == ERROR_SUCCESS) {
        printf("kivctl: wrote HKEY_LOCAL_MACHINE\\%s (64-bit view)\n", key.c_str());
        return 0;
    }
    fail("cannot write HKEY_LOCAL_MACHINE\\%s (error %ld: %s)%s", key.c_str(), (long)result,
         error_text((DWORD)result).c_str(),
         is_refusal((DWORD)result) ? ": run as an administrator" : "");
    return 2;
}
#endif

/* The file already named in the key, when it names one. */
std::string current_file(const std::string &keyPath)
{
    HKEY key = nullptr;
    if (kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "";
    char data[KIV_VALUE_SIZE];
    DWORD size = sizeof data, type = 0;
    std::string file;
    if (kiv_os.RegQueryValueExA(key, KIV_VALUE_TRACE_FILE_NAME, nullptr, &type, (LPBYTE)data,
                                &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 1)
        file.assign(data, strnlen(data, size));
    kiv_os.RegCloseKey(key);
    return file;
}

} // namespace

int switch_tracing(const SwitchRequest &request)
{
    const std::string key = request.key.empty() ? chosen_key() : request.key;
    StringValues values;
    if (request.on) {
        std::string file = request.file.empty() ? current_file(key) : request.file;
        if (file.empty())
            file = KIVCTL_DEFAULT_TRACE_FILE;
        if (file.size() >= KIV_TRACE_FILE_NAME_SIZE) {
            fail("the trace file name is longer than %d characters, which the library reads "
                 "as no name",
                 KIV_TRACE_FILE_NAME_SIZE - 1);
            return 2;
        }
        const uint32_t option = (request.per_thread ? KIV_OPTION_PER_THREAD : 0u) |
                                (request.timestamps ? KIV_OPTION_TIMESTAMP : 0u);
        values = {{KIV_VALUE_TRACE_FILE_NAME, file},
                  {KIV_VALUE_TRACE_LEVEL, decimal(request.level)},
                  {KIV_VALUE_TRACE_CATEGORY, decimal(request.category)},
                  {KIV_VALUE_TRACE_OPTION, decimal(option)}};
        if (!make_trace_folder(file, request.per_thread))
            return 2;
    } else {
        values = {{KIV_VALUE_TRACE_FILE_NAME, ""},
                  {KIV_VALUE_TRACE_LEVEL, "0"},
                  {KIV_VALUE_TRACE_CATEGORY, "0"},
                  {KIV_VALUE_TRACE_OPTION, "0"}};
    }
    const int status = write_values(key, values);
    if (status != 0)
        return status;
    for (const auto &value : values)
        printf("  %-14s \"%s\"\n", value.first.c_str(), value.second.c_str());
    printf("kivctl: tracing is %s for hosts started from now on: a running host keeps what it "
           "read when it loaded kivutil, and must start again\n",
           request.on ? "on" : "off");
    return 0;
}
