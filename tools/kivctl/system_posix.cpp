/*
 * system_posix.cpp - kivctl's operating-system side natively (system.h).
 */
#include "system.h"

#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_os.h"

// Serves kivctl's system calls through POSIX functions and /proc. The functions keep no state
// between calls; set_variable changes the process's environment, which expand_variables reads.
// Where a caller gets an error code, errno has been translated into a Windows code by
// kiv_posix::error_from_errno, so error_text and is_refusal work on one set of codes. writers_of
// leans on read_whole_file to look into /proc, and replace_file writes beside its target, lets the
// caller check the result, then renames.
bool is_path_separator(char c)
{
    return c == '/';
}

bool is_absolute_path(const std::string &path)
{
    return !path.empty() && path[0] == '/';
}

// Within single quotes sh takes every character as it stands but the quote itself, so each one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The line goes to printf as an argument of %s, so its backslashes and percent signs reach the
// file untouched, where some shells' echo would interpret the backslashes.
std::string command_writing_line(const std::string &file, const std::string &line)
{
    return "printf '%s\\n' " + shell_quoted(line) + " > " + shell_quoted(file);
}

std::string command_setting_variable(const char *name, const std::string &value)
{
    return std::string("export ") + name + "=" + shell_quoted(value);
}

std::string command_removing_variable(const char *name)
{
    return std::string("unset ") + name + "   (in the host's environment)";
}

bool path_exists(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool has_variable_reference(const std::string &text)
{
    // A name between percent signs needs at least one character: in %A% the close at 2 is beyond 0
    // + 1, while in %% it is at 1 and does not count. After $ a brace, an underscore or a letter
    // must follow, so $5 is no reference.
    for (size_t i = 0; i < text.size(); i++) {
        const size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
        if (close != std::string::npos && close > i + 1)
            return true;
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '$' && (next == '{' || next == '_' || isalpha((unsigned char)next)))
            return true;
    }
    return false;
}

bool is_folder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent *entry = readdir(dir)) {
        struct stat status;
        // stat follows symbolic links, so a link to a regular file is listed; "." and ".." drop
        // out here as folders.
        if (stat(join_folder(folder, entry->d_name).c_str(), &status) == 0 &&
            S_ISREG(status.st_mode))
            names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

std::string absolute_path(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    // The working folder is only put in front, "." and ".." parts stay. When getcwd fails the path
    // comes back as given.
    return getcwd(cwd, sizeof cwd) ? join_folder(cwd, path) : path;
}

std::string program_folder(void)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink writes no terminating NUL, so its length bounds the string.
    return length > 0 ? folder_of(std::string(path, (size_t)length)) : "";
}

/* One folder below an existing one; false with the error when it cannot
   be made (one that is there already is made). */
bool make_folder(const std::string &folder, DWORD &error)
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
    // Device and inode identify the file, so a descriptor opened through a link or another
    // spelling of the path is found too.
    if (stat(path.c_str(), &target) != 0)
        return found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    const pid_t self = getpid();
    while (struct dirent *entry = readdir(proc)) {
        // Names that are not numbers, such as self or meminfo, give 0 and are skipped, and so is
        // kivctl itself.
        const long pid = strtol(entry->d_name, nullptr, 10);
        if (pid <= 0 || pid == self)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        // Another user's process may refuse this, and a process may end meanwhile; either is
        // passed over.
        DIR *fds = opendir((base + "/fd").c_str());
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
                // fdinfo gives the open flags in octal, after "flags:" and a tab that strtoul
                // skips. 0100002 leaves 2 under O_ACCMODE, O_RDWR, a writer; 0100000 leaves
                // O_RDONLY. Without that line the flags count as 0, not a writer.
                const size_t at = info.find("flags:");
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
        // comm ends in a newline, which is cut off; if it cannot be read the process is still
        // listed, with an empty name.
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
    // The 1 overwrites a value already set. An empty string leaves the variable set but empty;
    // only null removes it.
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

std::string expand_variables(const std::string &text)
{
    /* %NAME%, as a Windows path would carry it, and $NAME / ${NAME}. */
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end;
        std::string name;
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
        // Without a set variable just one character is copied and the scan goes on behind it, so a
        // reference further inside is still found: in %A$HOME% with no variable A$HOME, the % and
        // A are copied and $HOME is expanded. A value put in is not scanned again, as i jumps to
        // end.
        const char *value = name.empty() ? nullptr : ::getenv(name.c_str());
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

/* Natively the code page is UTF-8 already; bytes that are not are taken as
   Latin-1. */
std::string utf8_from_ansi(const std::string &text)
{
    std::string utf8;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        // The lead byte tells how many continuation bytes must follow: 0xC3 wants one, 0xE2 two,
        // 0xF0 three.
        const size_t extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
        size_t k = 1;
        while (k <= extra && i + k < text.size() && ((unsigned char)text[i + k] & 0xC0) == 0x80)
            k++;
        // A byte without its full sequence is taken alone. In "caf" followed by 0xE9 at the end of
        // the text, two more bytes are wanted and none come, so 0xE9 becomes 0xC3 0xA9.
        if (c >= 0x80 && (extra == 0 || k != extra + 1)) {
            utf8 += (char)(0xC0 | (c >> 6)); /* Latin-1 */
            utf8 += (char)(0x80 | (c & 0x3F));
            i++;
            continue;
        }
        utf8.append(text, i, c >= 0x80 ? extra + 1 : 1);
        i += c >= 0x80 ? extra + 1 : 1;
    }
    return utf8;
}

std::vector<std::string> library_names(void)
{
    return {"libkivutil.so", "../lib/libkivutil.so"};
}

void *open_library(const std::string &path, std::string &error)
{
    // RTLD_NOW resolves the functions at once, so a missing one fails here with a reason and not
    // at a later call. A path without a slash is looked up in the loader's own folders.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        error = dlerror();
    return library;
}

const int32_t *library_variable(void *library, const char *name)
{
    return (const int32_t *)dlsym(library, name);
}

/* Natively the registry has one view. */
bool registry_32bit_values(const std::string &, const char *const *, int,
                           std::vector<std::pair<std::string, std::string>> &texts)
{
    texts.clear();
    return false;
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
    // A read broken off by a signal is repeated. The loop ends with done at 0 for the end of the
    // file or below 0 for an error.
    while ((done = read(fd, chunk, sizeof chunk)) > 0 || (done < 0 && errno == EINTR))
        if (done > 0)
            bytes.append(chunk, (size_t)done);
    // errno is taken before close, which may change it.
    error = done < 0 ? kiv_posix::error_from_errno(errno) : 0;
    close(fd);
    return done == 0;
}

bool replace_file(const std::string &path, const std::string &bytes, DWORD &error,
                  bool (*check)(const std::string &, void *), void *context)
{
    // The temporary file lies in the target's folder because rename replaces a file in one step
    // only within one file system. mkstemp writes the name it chose into this string.
    std::string temporary = path + ".kivctl-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = kiv_posix::error_from_errno(errno);
        return false;
    }
    struct stat status;
    // mkstemp creates the file with mode 0600, so the old file's mode, or 0644 for a new file, has
    // to be set.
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
    // The bytes are forced to disk before the rename, so a crash does not leave the final name on
    // a file whose data was never stored.
    const bool ok = written == bytes.size() && fsync(fd) == 0;
    error = ok ? 0 : kiv_posix::error_from_errno(errno);
    close(fd);
    const bool checked = ok && (check == nullptr || check(temporary, context));
    if (checked && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    // A refused check leaves error at 0, set above; only a failed rename overwrites it, before
    // unlink can change errno.
    if (checked)
        error = kiv_posix::error_from_errno(errno);
    unlink(temporary.c_str());
    return false;
}
