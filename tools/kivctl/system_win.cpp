/*
 * system_win.cpp - kivctl's operating-system side on Windows (system.h).
 */
#include "system.h"

#include <stdint.h>
#include <string.h>

#include <windows.h>
#include <restartmanager.h>

// Serves kivctl through Win32 calls that take text in the ANSI code page. Failures are reported
// with the system's own codes, which error_text puts into words and is_refusal sorts. The registry
// functions name the view they mean: registry_write_strings writes the 64-bit view and
// registry_32bit_values reads the other one, whatever kivctl itself was built as. writers_of asks
// the restart manager, and replace_file writes beside its target, lets the caller check the
// result, then moves it over.
bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

// C:\x and \\server\x name their place by themselves. C:x and \x do not count, as they depend on
// the current folder or drive.
bool is_absolute_path(const std::string &path)
{
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.compare(0, 2, "\\\\") == 0;
}

std::string shell_quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// The redirection stands first: behind the text, a blank before > would be written into the file,
// and a digit just before it would be taken for a handle number.
std::string command_writing_line(const std::string &file, const std::string &line)
{
    return ">\"" + file + "\" echo " + line;
}

// cmd takes everything behind the = as the value, so quotes around it would become part of it.
std::string command_setting_variable(const char *name, const std::string &value)
{
    return std::string("set ") + name + "=" + value;
}

std::string command_removing_variable(const char *name)
{
    return std::string("set ") + name + "=   (remove it from the host's environment)";
}

bool path_exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool has_variable_reference(const std::string &text)
{
    const size_t open = text.find('%');
    const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    // There must be a name between the first two percent signs: in %TEMP%\a they stand at 0 and 5,
    // while %% has nothing between them.
    return close != std::string::npos && close > open + 1;
}

bool is_folder(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(join_folder(folder.empty() ? "." : folder, "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

std::string absolute_path(const std::string &path)
{
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // A result that fits is returned as its length without the NUL, one that does not as the size
    // needed, so the comparison tells a whole path from none.
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

std::string program_folder(void)
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path cut to the buffer returns the buffer's size; it is dropped, since its folder would be
    // wrong.
    return folder_of(std::string(path, length < sizeof path ? length : 0));
}

/* One folder below an existing one; false with the error when it cannot
   be made (one that is there already is made). */
bool make_folder(const std::string &folder, DWORD &error)
{
    if (CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    error = GetLastError();
    return false;
}

/* The restart manager tells which processes use a file, where it can. */
std::vector<std::string> writers_of(const std::string &path)
{
    std::vector<std::string> found;
    // The restart manager is loaded at run time, so kivctl starts without it too and then names no
    // process.
    HMODULE rm = LoadLibraryA("rstrtmgr.dll");
    if (rm == nullptr)
        return found;
    typedef DWORD(WINAPI * Start)(DWORD *, DWORD, WCHAR *);
    typedef DWORD(WINAPI * Register)(DWORD, UINT, LPCWSTR *, UINT, RM_UNIQUE_PROCESS *, UINT,
                                     LPCWSTR *);
    typedef DWORD(WINAPI * List)(DWORD, UINT *, UINT *, RM_PROCESS_INFO *, LPDWORD);
    typedef DWORD(WINAPI * End)(DWORD);
    Start start = (Start)(void *)GetProcAddress(rm, "RmStartSession");
    Register add = (Register)(void *)GetProcAddress(rm, "RmRegisterResources");
    List list = (List)(void *)GetProcAddress(rm, "RmGetList");
    End end = (End)(void *)GetProcAddress(rm, "RmEndSession");
    DWORD session;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start && add && list && end && start(&session, 0, key) == ERROR_SUCCESS) {
        WCHAR wide[MAX_PATH * 2];
        // The restart manager takes UTF-16 names only; -1 converts the terminating NUL along.
        const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2);
        LPCWSTR files[] = {wide};
        RM_PROCESS_INFO info[16];
        UINT needed = 0, count = 16;
        DWORD reasons = 0;
        // One file is registered, with no processes and no services. The list is used only when
        // the call succeeds, that is when the processes fit into the 16 entries.
        if (n > 0 && add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
            list(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
            for (UINT i = 0; i < count; i++) {
                char name[CCH_RM_MAX_APP_NAME + 1];
                WideCharToMultiByte(CP_ACP, 0, info[i].strAppName, -1, name, sizeof name, nullptr,
                                    nullptr);
                found.push_back(std::to_string(info[i].Process.dwProcessId) + " (" + name + ")");
            }
        }
        // A session once started is ended whatever the calls between returned.
        end(session);
    }
    FreeLibrary(rm);
    return found;
}

std::string error_text(DWORD code)
{
    char text[512];
    // Some system messages hold inserts such as %1; without IGNORE_INSERTS FormatMessageA would
    // look for arguments that are not given.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    // System messages end in a period and a line break; "Access is denied." and its line break
    // shrink to words that fit inside a sentence.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        length--;
    if (length == 0)
        return "error " + std::to_string(code);
    return std::string(text, length);
}

void set_variable(const char *name, const char *value)
{
    /* The runtime's copy is what a library's getenv reads. */
    _putenv((std::string(name) + "=" + (value ? value : "")).c_str());
    // This is the copy that Win32 readers see; null removes the variable here, as nothing behind
    // the = does for _putenv.
    SetEnvironmentVariableA(name, value);
}

std::string expand_variables(const std::string &text)
{
    char expanded[32768];
    const DWORD length = ExpandEnvironmentStringsA(text.c_str(), expanded, sizeof expanded);
    // The length counts the NUL, and is the size needed when the buffer is too small; the text
    // then stays unexpanded. Names that are not set keep their percent signs.
    return length > 0 && length <= sizeof expanded ? std::string(expanded) : text;
}

bool is_refusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD;
}

LONG registry_write_strings(const std::string &path,
                            const std::vector<std::pair<std::string, std::string>> &values)
{
    HKEY key;
    // An existing key is opened and a missing one made, with the keys above it. KEY_WOW64_64KEY
    // keeps a 32-bit kivctl from being led to WOW6432Node.
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    for (const auto &value : values) {
        // A REG_SZ value is stored with its NUL, hence the size + 1. The first failure ends the
        // loop; values written before it stay.
        result = RegSetValueExA(key, value.first.c_str(), 0, REG_SZ,
                                (const BYTE *)value.second.c_str(), (DWORD)value.second.size() + 1);
        if (result != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return result;
}

std::string utf8_from_ansi(const std::string &text)
{
    std::string utf8;
    if (!text.empty()) {
        std::wstring wide(text.size(), L'\0');
        const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), wide.data(),
                                          (int)wide.size());
        // One ANSI byte gives at most one UTF-16 unit and one unit at most three UTF-8 bytes, so
        // neither buffer can be too small. A failed conversion gives 0 and ends in an empty
        // string.
        utf8.resize((size_t)n * 3);
        const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, utf8.data(), (int)utf8.size(),
                                          nullptr, nullptr);
        utf8.resize(m > 0 ? (size_t)m : 0);
    }
    return utf8;
}

std::vector<std::string> library_names(void)
{
    return {"kivutil.dll"};
}

void *open_library(const std::string &path, std::string &error)
{
    void *library = (void *)LoadLibraryA(path.c_str());
    if (library == nullptr)
        error = error_text(GetLastError());
    return library;
}

const int32_t *library_variable(void *library, const char *name)
{
    return (const int32_t *)(void *)GetProcAddress((HMODULE)library, name);
}

bool registry_32bit_values(const std::string &path, const char *const *names, int count,
                           std::vector<std::pair<std::string, std::string>> &texts)
{
    HKEY key;
    texts.clear();
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    bool any = false;
    for (int i = 0; i < count; i++) {
        char data[1024];
        DWORD type = 0, size = sizeof data - 1;
        const LONG result = RegQueryValueExA(key, names[i], nullptr, &type, (LPBYTE)data, &size);
        // A value that is too long or of another type still counts as held, though only REG_SZ
        // texts are handed back.
        any = any || result == ERROR_SUCCESS || result == ERROR_MORE_DATA;
        // The stored data may or may not include a NUL; strnlen ends the text at the first one or
        // at the data's size.
        if (result == ERROR_SUCCESS && type == REG_SZ)
            texts.push_back({names[i], std::string(data, strnlen(data, size))});
    }
    RegCloseKey(key);
    return any;
}

bool read_whole_file(const std::string &path, std::string &bytes, DWORD &error)
{
    // Sharing writes lets the file be read while another process has it open for writing.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    bytes.clear();
    char chunk[65536];
    DWORD done;
    BOOL ok;
    // At the end of the file ReadFile succeeds with 0 bytes, so ok tells the end from an error.
    while ((ok = ReadFile(file, chunk, sizeof chunk, &done, nullptr)) && done > 0)
        bytes.append(chunk, done);
    error = ok ? 0 : GetLastError();
    CloseHandle(file);
    return ok;
}

bool replace_file(const std::string &path, const std::string &bytes, DWORD &error,
                  bool (*check)(const std::string &, void *), void *context)
{
    const std::string temporary = path + ".kivctl-new";
    // CREATE_ALWAYS overwrites a file that a run broken off may have left under this fixed name.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    DWORD done = 0;
    const BOOL written = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &done, nullptr) &&
                         done == bytes.size() && FlushFileBuffers(file);
    error = written ? 0 : GetLastError();
    // The handle shares nothing, so it must be closed before the check opens the file and before
    // the move.
    CloseHandle(file);
    const bool checked = written && (check == nullptr || check(temporary, context));
    // MOVEFILE_WRITE_THROUGH returns only when the move has reached the disk.
    if (checked && MoveFileExA(temporary.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (checked)
        error = GetLastError();
    DeleteFileA(temporary.c_str());
    return false;
}
