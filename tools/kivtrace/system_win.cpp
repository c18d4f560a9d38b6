/*
 * system_win.cpp - the platform's pieces of the reader on Windows (Win32).
 */
#include "system.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

namespace {

// Carries out file, folder, console, time and child process work through Win32 and the C runtime.
// Files are opened as Win32 handles and then wrapped as C streams, and later calls reach back
// through the stream to its handle for size, identity and flushing. Functions with an error
// parameter fill it with text when they fail, mostly a system message worded here. Child processes
// get inheritable pipe ends, and the order in which this process closes its own copies decides
// when either side sees the pipe end. File mapping is declined, so the mapping calls have no work.
std::string win32_error_text(DWORD code)
{
    char text[256];
    // IGNORE_INSERTS is needed because some system messages hold %1 style inserts and no arguments
    // are passed to fill them.
    DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break; trimming them lets the text stand
    // inside a longer message.
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r' || text[size - 1] == ' ' ||
                        text[size - 1] == '.'))
        size--;
    // An unknown code, or a message too long for the buffer, leaves size at 0, so code 12345
    // without a message reads "error 12345".
    if (size == 0)
        return "error " + std::to_string(code);
    return std::string(text, size);
}

} // namespace

FILE *open_for_reading(const std::string &path, std::string &error)
{
    // Sharing all three ways lets another process go on writing, renaming or deleting the file
    // while it is read here.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = win32_error_text(GetLastError());
        return nullptr;
    }
    // On success the descriptor owns the handle, so from here on closing the descriptor closes
    // both; only the failure branch below closes the handle itself.
    const int fd = _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        error = last_error_text();
        return nullptr;
    }
    FILE *file = _fdopen(fd, "rb");
    if (file == nullptr) {
        error = last_error_text();
        // The stream never took the descriptor over, so it is closed here, and the handle with it.
        _close(fd);
    }
    return file;
}

bool seek_file(FILE *file, uint64_t offset)
{
    // fseek takes a long, which is 32 bits on Windows and stops short of 2 GiB; this call takes
    // the full 64-bit offset.
    return _fseeki64(file, (__int64)offset, SEEK_SET) == 0;
}

/* A mapped view would keep the trace's writer from cutting its file. */
bool map_file(FILE *, MappedFile &)
{
    return false;
}

// Nothing to undo, since map_file above never makes a view; the two calls that follow are empty
// for the same reason.
void unmap_file(MappedFile &)
{
}

void release_mapped_before(MappedFile &, uint64_t)
{
}

void load_mapped(MappedFile &, uint64_t, uint64_t)
{
}

// Without a view no cut can be noticed through one, so the answer is constant.
uint64_t mapped_file_cut(const MappedFile &)
{
    return MAPPED_NOT_CUT;
}

bool is_folder(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test
    // a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* The file, opened for its attributes only: that never meets a sharing
   violation, and a folder does not open without backup semantics. */
static HANDLE open_for_attributes(const std::string &path)
{
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/* The volume and file index (which NTFS makes with a sequence number, so
   that a file made later never takes the index of one deleted).  No
   birth: Windows gives a file that takes a name within seconds of another
   leaving it that one's creation time, and Wine takes it from the Unix
   times. */
static bool handle_identity(HANDLE handle, FileIdentity &identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity.volume = info.dwVolumeSerialNumber;
    // The index comes in two 32-bit halves: high 1 and low 2 give 0x100000002. open_file_is
    // compares against this same 64-bit form.
    identity.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.birth = 0;
    return true;
}

bool file_identity(const std::string &path, FileIdentity &identity)
{
    /* Backup semantics, so that a folder opens too. */
    HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = handle_identity(handle, identity);
    CloseHandle(handle);
    return known;
}

// Asks the open handle and not a path, so the answer stays with the file being read even if its
// name has since gone to another. The handle still belongs to the stream and must not be closed
// here.
bool open_file_identity(FILE *file, FileIdentity &identity)
{
    return handle_identity((HANDLE)_get_osfhandle(_fileno(file)), identity);
}

bool open_file_is(FILE *file, const FileIdentity &identity)
{
    /* The file index alone, which the read that follows needs no second
       call for; Windows keeps no birth here. */
    IO_STATUS_BLOCK status;
    LARGE_INTEGER index;
    // Any status but 0 counts as a match: only an index that was read and differs makes this
    // false. The volume is not compared.
    return NtQueryInformationFile((HANDLE)_get_osfhandle(_fileno(file)), &status, &index,
                                  sizeof index, FileInternalInformation) != 0 ||
           uint64_t(index.QuadPart) == identity.index;
}

// False for a folder as well as for a missing file, because open_for_attributes cannot open a
// folder.
bool regular_file_size(const std::string &path, uint64_t &size)
{
    /* From an open handle: the folder entry's size can lag behind a file
       that another process is writing. */
    HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER length;
    const BOOL known = GetFileSizeEx(handle, &length);
    CloseHandle(handle);
    size = uint64_t(length.QuadPart);
    return known;
}

// Leaves size untouched when it fails, and does not move the stream's position.
bool open_file_size(FILE *file, uint64_t &size)
{
    LARGE_INTEGER length;
    if (!GetFileSizeEx((HANDLE)_get_osfhandle(_fileno(file)), &length))
        return false;
    size = uint64_t(length.QuadPart);
    return true;
}

// Appends to names without clearing it, in the order the system lists the entries. Subfolders are
// left out, and with them the "." and ".." entries.
bool list_folder(const std::string &path, std::vector<std::string> &names)
{
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(join_folder(path, "*").c_str(), &entry);
    // The root of an empty drive has no "." entry to match, so finding nothing there is an empty
    // list and a success; other errors are failures.
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return true;
}

std::string join_folder(const std::string &folder, const std::string &name)
{
    // No separator goes after an empty folder, where it would turn a relative name into one at the
    // drive's root, nor after a bare drive: "C:" and "x" give "C:x", which is relative to that
    // drive's current folder, while "C:\x" is not.
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/' ||
        (folder.size() == 2 && folder[1] == ':'))
        return folder + name;
    return folder + "\\" + name;
}

// Tells callers that two names differing only in case are to be taken as the same file.
bool names_fold_case(void)
{
    return true;
}

// In text mode the C runtime writes each \n as \r\n and takes Ctrl-Z as the end of input, which
// would alter bytes passed through. Call it before the first read or write on either stream.
void use_binary_stdio(void)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool stdout_takes_colour(void)
{
    // _isatty is true for any character device, NUL included, so GetConsoleMode below has to
    // confirm a real console.
    if (!_isatty(_fileno(stdout)))
        return false;
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(console, &mode))
        return false;
    // If escape sequences are not yet on, this turns them on, so asking has a side effect; a
    // console that refuses the mode gives false.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// The same two tests as stdout_takes_colour, but the console's mode is left alone.
bool stdout_is_terminal(void)
{
    DWORD mode;
    return _isatty(_fileno(stdout)) && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool stdin_is_terminal(void)
{
    return _isatty(_fileno(stdin));
}

namespace {

bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

/* An argument as the C runtime's parser of a command line reads it back:
   in quotes, the backslashes before a quote doubled. */
std::string quoted_argument(const std::string &arg)
{
    // The quotes are added even when not needed, so that an empty argument still arrives as one.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes are special only ahead of a quote, so they are counted until the next
        // character is known. One backslash and then a quote become three backslashes and the
        // quote; one backslash and then a letter stay as they are.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// The handle is inheritable, so that a child can have it as a standard handle; the caller closes
// its own copy after the start.
HANDLE open_null(DWORD access)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

/* What the pipe holds now, appended to out; false once it is closed. */
bool read_available(HANDLE pipe, std::string &out)
{
    DWORD available = 0;
    // Peeking returns at once, where ReadFile on an empty pipe would block and keep run_for_output
    // from checking its deadline. It fails once every write end is closed and the data is drained.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return false;
    // Reads no more than was counted, so it never waits: 10000 bytes come as 4096, 4096 and 1808
    // if each read is filled.
    while (available > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, available < sizeof chunk ? available : sizeof chunk, &got,
                      nullptr) ||
            got == 0)
            return false;
        out.append(chunk, got);
        available -= got;
    }
    return true;
}

} // namespace

bool make_folders(const std::string &path, std::string &error)
{
    // Tries each prefix that ends before a separator, and at last the whole path: "C:\a\b" gives
    // "C:", "C:\a" and "C:\a\b". Starting at 1 keeps the prefix from being empty.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && !is_path_separator(path[at]))
            continue;
        const std::string folder = path.substr(0, at);
        /* A drive ("C:") and the root of a share are there or not. */
        if (folder.back() == ':' || is_folder(folder))
            continue;
        // Another process may make the folder between the check and this call, so its being there
        // already is no failure.
        if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
            !is_folder(folder)) {
            error = win32_error_text(GetLastError());
            return false;
        }
    }
    // A plain file of that name also reports that it already exists, so only this check tells it
    // from a folder. An empty path ends here too, as the loop never ran for it.
    if (!is_folder(path)) {
        error = win32_error_text(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

// The order matters: fflush hands the stream's buffer to the system, and only then can
// FlushFileBuffers put those bytes on the disk.
bool flush_to_disk(FILE *file, std::string &error)
{
    if (fflush(file) == 0 && FlushFileBuffers((HANDLE)_get_osfhandle(_fileno(file))))
        return true;
    error = win32_error_text(GetLastError());
    return false;
}

// Write-through makes the call return only once the move is on the disk. Copying is not allowed
// for, so both paths must be on one volume.
bool replace_file(const std::string &from, const std::string &to, std::string &error)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = win32_error_text(GetLastError());
    return false;
}

void remove_file(const std::string &path)
{
    DeleteFileA(path.c_str());
}

void local_time_now(LocalTime &time)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    time = LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
}

std::string program_path(void)
{
    char path[MAX_PATH + 1];
    // A path that does not fit is cut and the buffer's full size returned, so a size equal to the
    // buffer's counts as failure and gives an empty string.
    const DWORD size = GetModuleFileNameA(nullptr, path, sizeof path);
    return size > 0 && size < sizeof path ? std::string(path, size) : "";
}

std::string program_file_name(const std::string &name)
{
    return name + ".exe";
}

// Runs program with its output piped into out, and its input and error stream on NUL. True means
// that it ended in time, whatever its status. out is appended to and keeps what had arrived when
// the time ran out.
bool run_for_output(const std::string &program, const std::vector<std::string> &args,
                    double seconds, std::string &out, int &status, std::string &error)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
        error = win32_error_text(GetLastError());
        return false;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::string command = quoted_argument(program);
    for (const std::string &arg : args)
        command += " " + quoted_argument(arg);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open_null(GENERIC_READ);
    startup.hStdOutput = write_end;
    startup.hStdError = open_null(GENERIC_WRITE);
    PROCESS_INFORMATION process;
    // CreateProcess wants a command line it may write to, hence &command[0]. Naming the program
    // apart from the line means that no search path is used.
    const BOOL started = CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // Saved at once, as the CloseHandle calls below may overwrite the last error.
    const DWORD start_error = GetLastError();
    // While this process held a write end the pipe would never count as closed, and the reading
    // loop could not end.
    CloseHandle(write_end);
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdError);
    if (!started) {
        CloseHandle(read_end);
        error = win32_error_text(start_error);
        return false;
    }
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(seconds * 1000);
    bool in_time = true;
    while (read_available(read_end, out)) {
        // The 10 ms wait also paces the loop, which would otherwise spin on an empty pipe.
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0)
            continue; /* what it wrote before it ended is read until the pipe closes */
        if (GetTickCount64() > deadline) {
            in_time = false;
            TerminateProcess(process.hProcess, 1);
            break;
        }
    }
    // TerminateProcess only begins the ending, and a child may close its output before it exits;
    // the exit code is final only after this wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read_end);
    if (!in_time) {
        error = "it did not end within " + std::to_string(int(seconds)) + " seconds";
        return false;
    }
    // Codes with the top bit set turn negative: 0xC0000005 becomes -1073741819.
    status = int(code);
    return true;
}

std::string machine_name(void)
{
    char name[256];
    DWORD size = sizeof name;
    if (GetComputerNameExA(ComputerNameDnsHostname, name, &size) && size > 0)
        return std::string(name, size);
    // The failed call may have changed size, so it is set again for the NetBIOS name, the
    // fallback.
    size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

namespace {

/* An inheritable copy of one of this program's standard handles, or
   nullptr when it has none. */
HANDLE inheritable_copy(DWORD standard)
{
    // The program's own handles may not be inheritable. A duplicate is, and closing it leaves the
    // original open.
    HANDLE own = GetStdHandle(standard), copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void close_if(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

/* Writes all of data; false when the reader went away, or the write failed. */
bool write_all(HANDLE handle, const char *data, size_t size)
{
    while (size > 0) {
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB.
        const DWORD chunk = size > (1u << 30) ? 1u << 30 : DWORD(size);
        DWORD wrote;
        if (!WriteFile(handle, data, chunk, &wrote, nullptr) || wrote == 0)
            return false;
        data += wrote;
        size -= wrote;
    }
    return true;
}

} // namespace

// Feeds data to a shell command's standard input and waits for it to end, with no time limit. Its
// output goes straight to this program's own output and error streams.
CommandResult run_command(const std::string &command, const char *data, size_t size)
{
    CommandResult result = {false, 0, 0, ""};
    /* cmd.exe of the system folder, never one of the working folder;
       /d leaves out the AutoRun commands of the registry, and /s takes the
       command line between the first and the last quote as it is, quotes
       inside it included. */
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder) {
        result.error = win32_error_text(GetLastError());
        return result;
    }
    const std::string program = std::string(folder, length) + "\\cmd.exe";
    std::string line = "cmd.exe /d /s /c \"" + command + "\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        result.error = win32_error_text(GetLastError());
        return result;
    }
    // If the command inherited the write end, it would hold its own input open and never read to
    // an end.
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = inheritable_copy(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_copy(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    const BOOL started = CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    // With this copy gone, a command that exits early breaks the pipe, and write_all fails instead
    // of blocking on a full one.
    close_if(read_end);
    close_if(startup.hStdOutput);
    close_if(startup.hStdError);
    if (!started) {
        CloseHandle(write_end);
        result.error = win32_error_text(start_error);
        return result;
    }
    CloseHandle(process.hThread);
    // The result is ignored: a command may rightly stop reading early, and its exit status is what
    // counts.
    write_all(write_end, data, size);
    // This is the command's end of input, so it must come before the wait, or a command reading to
    // the end and this process would wait for each other.
    CloseHandle(write_end);
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        result.error = win32_error_text(GetLastError());
        CloseHandle(process.hProcess);
        return result;
    }
    CloseHandle(process.hProcess);
    // ran says only that an exit status was obtained; a command that failed has ran true and a
    // status other than 0.
    result.ran = true;
    result.status = int(status);
    return result;
}
