/*
 * system.cpp - the operating system's side of kivctl (system.h).
 */
#include "system.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#include <restartmanager.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include "posix_os.h"
#endif

namespace {

bool is_separator(char c)
{
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

} // namespace

// Works on the text alone, so the path need not exist. "/var/log/a.log" stops at 9 and gives
// "/var/log"; a bare "a.log" gives "", which stands for the current folder. A separator at the end
// counts too: "/var/" gives "/var".
std::string folder_of(const std::string &path)
{
    size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1]))
        at--;
    if (at == 0)
        return "";
    /* The root keeps its separator; a folder drops it. */
    if (at == 1 || (at == 3 && path[1] == ':'))
        return path.substr(0, at);
    return path.substr(0, at - 1);
}

// Adds a separator where one is missing. An empty folder gives the name alone; a separator there
// would turn a relative name into one below the root.
std::string join_folder(const std::string &folder, const std::string &name)
{
    if (folder.empty() || is_separator(folder.back()))
        return folder + name;
    return folder + (char)KIV_PATH_SEPARATOR + name;
}

#if defined(_WIN32)

bool is_folder(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string absolute_path(const std::string &path)
{
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so the upper bound is
    // tested too. The path goes back unchanged if it cannot be resolved.
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

std::string program_folder(void)
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return folder_of(std::string(path, length < sizeof path ? length : 0));
}

/* One folder below an existing one; false with the error when it cannot
   be made (one that is there already is made). */
static bool make_folder(const std::string &folder, DWORD &error)
{
    // A folder that is there already counts as made, which also covers another process making it
    // after make_folders() looked.
    if (CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    error = GetLastError();
    return false;
}

/* The restart manager tells which processes use a file, where it can. */
std::vector<std::string> writers_of(const std::string &path)
{
    std::vector<std::string> found;
    // Loaded at run time, so that where it or one of its functions is absent the list is merely
    // empty. A caller cannot tell that from a file in no use.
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
        const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2);
        LPCWSTR files[] = {wide};
        RM_PROCESS_INFO info[16];
        UINT needed = 0, count = 16;
        DWORD reasons = 0;
        if (n > 0 && add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
            list(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
            for (UINT i = 0; i < count; i++) {
                char name[CCH_RM_MAX_APP_NAME + 1];
                WideCharToMultiByte(CP_ACP, 0, info[i].strAppName, -1, name, sizeof name, nullptr,
                                    nullptr);
                found.push_back(std::to_string(info[i].Process.dwProcessId) + " (" + name + ")");
            }
        }
        // Ended whether or not the listing worked, and before FreeLibrary(), since end points into
        // that library.
        end(session);
    }
    FreeLibrary(rm);
    return found;
}

std::string error_text(DWORD code)
{
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break, which would split the sentence they are
    // put into. If nothing is left, the number is given.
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
    SetEnvironmentVariableA(name, value);
}

std::string expand_variables(const std::string &text)
{
    char expanded[32768];
    const DWORD length = ExpandEnvironmentStringsA(text.c_str(), expanded, sizeof expanded);
    // The length counts the terminator, so it may equal the buffer's size. A larger one means the
    // result did not fit, and the text goes back unexpanded.
    return length > 0 && length <= sizeof expanded ? std::string(expanded) : text;
}

bool is_refusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD;
}

// Creates the key or opens the one there, in the 64-bit view even from a 32-bit build. The loop
// ends at the first failure and returns its code; values set before it stay set.
LONG registry_write_strings(const std::string &path,
                            const std::vector<std::pair<std::string, std::string>> &values)
{
    HKEY key;
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    for (const auto &value : values) {
        // The terminator is part of REG_SZ data, hence the 1 added: an empty text is stored as one
        // byte.
        result = RegSetValueExA(key, value.first.c_str(), 0, REG_SZ,
                                (const BYTE *)value.second.c_str(), (DWORD)value.second.size() + 1);
        if (result != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return result;
}

// Looks in the 32-bit view, where registry_write_strings() does not write. No buffer is passed, so
// just a value's presence counts, not its type or content; a key that does not open has none.
bool registry_32bit_has_values(const std::string &path, const char *const *names, int count)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    bool any = false;
    for (int i = 0; i < count && !any; i++)
        any = RegQueryValueExA(key, names[i], nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return any;
}

bool read_whole_file(const std::string &path, std::string &bytes, DWORD &error)
{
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
    // A read that succeeds with 0 bytes is the end of the file, and ok tells it from a failed one.
    // After a failure bytes keeps what was read so far.
    while ((ok = ReadFile(file, chunk, sizeof chunk, &done, nullptr)) && done > 0)
        bytes.append(chunk, done);
    error = ok ? 0 : GetLastError();
    CloseHandle(file);
    return ok;
}

// The content goes to a temporary file beside the target, which is moved into place once it is
// written, flushed and accepted by check. When check refuses it, the return is false with error 0.
bool replace_file(const std::string &path, const std::string &bytes, DWORD &error,
                  bool (*check)(const std::string &, void *), void *context)
{
    const std::string temporary = path + ".kivctl-new";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    DWORD done = 0;
    const BOOL written = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &done, nullptr) &&
                         done == bytes.size() && FlushFileBuffers(file);
    // Read before CloseHandle() can change it. The file was opened without sharing, so it must be
    // closed before check can open it.
    error = written ? 0 : GetLastError();
    CloseHandle(file);
    const bool checked = written && (check == nullptr || check(temporary, context));
    if (checked && MoveFileExA(temporary.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (checked)
        error = GetLastError();
    DeleteFileA(temporary.c_str());
    return false;
}

#else /* POSIX */

bool is_folder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string absolute_path(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    // Just joined: "b" in /a gives /a/b, and "." or ".." are not resolved. Without a current
    // folder the path stays relative.
    return getcwd(cwd, sizeof cwd) ? join_folder(cwd, path) : path;
}

std::string program_folder(void)
{
    char path[PATH_MAX];
    // readlink() writes no terminator, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? folder_of(std::string(path, (size_t)length)) : "";
}

/* One folder below an existing one; false with the error when it cannot
   be made (one that is there already is made). */
static bool make_folder(const std::string &folder, DWORD &error)
{
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
    error = kiv_posix::error_from_errno(errno);
    return false;
}

/* /proc tells which processes hold a descriptor of the file open for
   writing. */
std::vector<std::string> writers_of(const std::string &path)
{
    std::vector<std::string> found;
    struct stat target;
    // The file is known by its device and inode, so a descriptor opened under another name of it
    // still matches.
    if (stat(path.c_str(), &target) != 0)
        return found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    const pid_t self = getpid();
    while (struct dirent *entry = readdir(proc)) {
        // Names in /proc that are not process ids convert to 0 and are skipped.
        const long pid = strtol(entry->d_name, nullptr, 10);
        if (pid <= 0 || pid == self)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        DIR *fds = opendir((base + "/fd").c_str());
        // A process that has ended, or whose descriptors this user may not list, is passed over,
        // so the result can be short without an error.
        if (fds == nullptr)
            continue;
        bool writes = false;
        while (struct dirent *fd = readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            struct stat status;
            if (stat((base + "/fd/" + fd->d_name).c_str(), &status) != 0 ||
                status.st_dev != target.st_dev || status.st_ino != target.st_ino)
                continue;
            std::string info;
            DWORD error;
            if (read_whole_file(base + "/fdinfo/" + fd->d_name, info, error)) {
                const size_t at = info.find("flags:");
                // The flags are in octal, hence base 8, and 6 skips "flags:". 0100001 has access
                // mode 1, write only, and counts; 0100000 is read only and does not.
                const unsigned long flags =
                    at == std::string::npos ? 0 : strtoul(info.c_str() + at + 6, nullptr, 8);
                writes = writes || (flags & O_ACCMODE) != O_RDONLY;
            }
        }
        closedir(fds);
        if (!writes)
            continue;
        std::string name;
        DWORD error;
        read_whole_file(base + "/comm", name, error);
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        found.push_back(std::to_string(pid) + " (" + name + ")");
    }
    closedir(proc);
    return found;
}

std::string error_text(DWORD code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return "done";
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_PATH_NOT_FOUND:
        return "the folder does not exist";
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_SHARING_VIOLATION:
        return "another process has the file open";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough memory";
    case ERROR_INVALID_NAME:
        return "the name is not valid";
    case ERROR_BAD_PATHNAME:
        return "the path is not valid";
    case ERROR_MORE_DATA:
        return "the data is too long";
    case ERROR_BADDB:
        return "the registry file is malformed";
    case ERROR_CANTOPEN:
        return "the registry file cannot be opened";
    case ERROR_CANTREAD:
        return "the registry file cannot be read";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the name is too long";
    default:
        return "error " + std::to_string(code);
    }
}

void set_variable(const char *name, const char *value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::string expand_variables(const std::string &text)
{
    /* %NAME%, as a Windows path would carry it, and $NAME / ${NAME}. */
    std::string out;
    // Each pass replaces one reference and jumps past it, or copies one character. Inserted text
    // is not scanned again, so a % or $ in a value does not expand further.
    for (size_t i = 0; i < text.size();) {
        size_t end;
        std::string name;
        // A name needs a character between the signs, so "%%" and a lone % stay as they are.
        if (text[i] == '%' && (end = text.find('%', i + 1)) != std::string::npos && end > i + 1) {
            name = text.substr(i + 1, end - i - 1);
            end++;
        } else if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{' &&
                   (end = text.find('}', i)) != std::string::npos) {
            name = text.substr(i + 2, end - i - 2);
            end++;
        } else if (text[i] == '$') {
            end = i + 1;
            while (end < text.size() && (isalnum((unsigned char)text[end]) || text[end] == '_'))
                end++;
            name = text.substr(i + 1, end - i - 1);
        }
        const char *value = name.empty() ? nullptr : ::getenv(name.c_str());
        // For an unset name just the first character is copied and the scan goes on behind it: in
        // "%A%B%" with A unset, "%A" is copied and %B% can still expand. A variable that is set
        // but empty leaves nothing in its place.
        if (value == nullptr) {
            out += text[i++];
            continue;
        }
        out += value;
        i = end;
    }
    return out;
}

bool is_refusal(DWORD error)
{
    return error == ERROR_ACCESS_DENIED;
}

bool read_whole_file(const std::string &path, std::string &bytes, DWORD &error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = kiv_posix::error_from_errno(errno);
        return false;
    }
    bytes.clear();
    char chunk[65536];
    ssize_t done;
    // A read broken off by a signal is tried again; 0 is the end of the file.
    while ((done = read(fd, chunk, sizeof chunk)) > 0 || (done < 0 && errno == EINTR))
        if (done > 0)
            bytes.append(chunk, (size_t)done);
    error = done < 0 ? kiv_posix::error_from_errno(errno) : 0;
    close(fd);
    return done == 0;
}

bool replace_file(const std::string &path, const std::string &bytes, DWORD &error,
                  bool (*check)(const std::string &, void *), void *context)
{
    // mkstemp() writes the name it made over the XXXXXX, so this string names the real file
    // afterwards. It lies beside the target because rename() does not work across file systems.
    std::string temporary = path + ".kivctl-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = kiv_posix::error_from_errno(errno);
        return false;
    }
    struct stat status;
    // mkstemp() makes a file for its owner alone. Without the old file's permission bits, or 0644
    // for a new one, other users could no longer read it.
    fchmod(fd, stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0644);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = write(fd, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        written += (size_t)done;
    }
    // Synced before the rename, so that a crash does not leave the name on a file whose data had
    // not reached the disk. errno is read before close() can change it.
    const bool ok = written == bytes.size() && fsync(fd) == 0;
    error = ok ? 0 : kiv_posix::error_from_errno(errno);
    close(fd);
    const bool checked = ok && (check == nullptr || check(temporary, context));
    // rename() swaps the files in one step, so a reader finds the old content or the new, not a
    // part of it.
    if (checked && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (checked)
        error = kiv_posix::error_from_errno(errno);
    unlink(temporary.c_str());
    return false;
}

#endif

// Goes up to the first folder that exists and makes the missing ones on the way back: with /a
// there, "/a/b/c" makes /a/b, then /a/b/c. An empty name is the current folder and needs nothing.
// Folders made before a failure stay.
bool make_folders(const std::string &folder, DWORD &error)
{
    if (folder.empty() || is_folder(folder))
        return true;
    const std::string parent = folder_of(folder);
    // folder_of() gives a root back as itself, and comparing the two ends the recursion there.
    if (!parent.empty() && parent != folder && !make_folders(parent, error))
        return false;
    return make_folder(folder, error);
}
