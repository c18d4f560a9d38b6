/*
 * system_win.cpp - the platform's pieces of the reader on Windows (Win32).
 */
#include "system.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace {

std::string win32_error_text(DWORD code)
{
    char text[256];
    DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r' || text[size - 1] == ' ' ||
                        text[size - 1] == '.'))
        size--;
    if (size == 0)
        return "error " + std::to_string(code);
    return std::string(text, size);
}

} // namespace

FILE *open_for_reading(const std::string &path, std::string &error)
{
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = win32_error_text(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        error = last_error_text();
        return nullptr;
    }
    FILE *file = _fdopen(fd, "rb");
    if (file == nullptr) {
        error = last_error_text();
        _close(fd);
    }
    return file;
}

bool seek_file(FILE *file, uint64_t offset)
{
    return _fseeki64(file, (__int64)offset, SEEK_SET) == 0;
}

/* A mapped view would keep the trace's writer from cutting its file. */
bool map_file(FILE *, MappedFile &)
{
    return false;
}

void unmap_file(MappedFile &)
{
}

void release_mapped_before(MappedFile &, uint64_t)
{
}

uint64_t mapped_file_cut(const MappedFile &)
{
    return MAPPED_NOT_CUT;
}

bool is_folder(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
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

bool file_identity(const std::string &path, FileIdentity &identity)
{
    HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return known;
}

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

bool list_folder(const std::string &path, std::vector<std::string> &names)
{
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(join_folder(path, "*").c_str(), &entry);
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
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/' ||
        (folder.size() == 2 && folder[1] == ':'))
        return folder + name;
    return folder + "\\" + name;
}

bool names_fold_case(void)
{
    return true;
}

void use_binary_stdio(void)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool stdout_takes_colour(void)
{
    if (!_isatty(_fileno(stdout)))
        return false;
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool stdout_is_terminal(void)
{
    DWORD mode;
    return _isatty(_fileno(stdout)) && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool stdin_is_terminal(void)
{
    return _isatty(_fileno(stdin));
}
