/*
 * ship_sink.cpp - a command for kivtrace --ship in the tests: it appends
 * each batch to a file, and fails on demand.
 *
 *   ship_sink OUT [CONTROL]
 *
 * reads its standard input to the end and appends it to OUT, under a lock
 * so that two of them never mix their batches, and a line to OUT.batches
 * with the batch's count of lines.  A batch that does not end in a line
 * break (its shipper was ended while it wrote) is refused with status 4,
 * as a database refuses a row cut short.  CONTROL, when there, holds the
 * number of runs to fail (status 3) and, after it, "after" to fail only
 * once the batch was appended (delivered, but not said so); each failure
 * counts it down.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

std::string read_all(FILE *in)
{
    std::string data;
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;)
        data.append(chunk, got);
    return data;
}

/* Appends text to path in one write, holding the file alone meanwhile. */
bool append_alone(const std::string &path, const std::string &text)
{
#ifdef _WIN32
    HANDLE file;
    /* No sharing: another sink waits until this one has closed it. */
    while ((file = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE)
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return false;
        else
            Sleep(5);
    DWORD wrote = 0;
    const BOOL done = WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr);
    CloseHandle(file);
    return done && wrote == text.size();
#else
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
        return false;
    const bool done = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return done;
#endif
}

/* The runs left to fail, and whether after appending; counted down. */
bool take_failure(const char *control, bool &after)
{
    if (control == nullptr)
        return false;
    FILE *file = fopen(control, "rb");
    if (file == nullptr)
        return false;
    const std::string text = read_all(file);
    fclose(file);
    const long left = atol(text.c_str());
    after = text.find("after") != std::string::npos;
    if (left <= 0)
        return false;
    file = fopen(control, "wb");
    if (file != nullptr) {
        fprintf(file, "%ld%s\n", left - 1, after ? " after" : "");
        fclose(file);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fputs("usage: ship_sink OUT [CONTROL]\n", stderr);
        return 2;
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::string batch = read_all(stdin);
    if (!batch.empty() && batch.back() != '\n')
        return 4;
    bool after = false;
    const bool fail = take_failure(argc == 3 ? argv[2] : nullptr, after);
    if (fail && !after)
        return 3;
    size_t lines = 0;
    for (const char c : batch)
        lines += c == '\n';
    const std::string out = argv[1];
    if (!append_alone(out, batch) || !append_alone(out + ".batches", std::to_string(lines) + "\n"))
        return 5;
    return fail ? 3 : 0;
}
