/*
 * testutil.cpp - helpers for the tests, on the C++ standard library alone.
 */
#include "testutil.h"

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Gives tests their scratch files and folders, and turns paths and text into forms the host or a
// failure message can take. A folder name joins a clock stamp, read once per call, with a
// process-wide atomic serial, so threads with equal stamps still get different names.
// create_directory is true only for a folder it made, so a name already taken sends the loop on to
// the next serial.
std::string make_temp_dir(void)
{
    static std::atomic<unsigned> serial;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        fs::path dir = fs::temp_directory_path() /
                       ("kivutil-" + std::to_string(stamp) + "-" + std::to_string(serial++));
        std::error_code error;
        if (fs::create_directory(dir, error))
            return dir.string();
    }
}

void remove_tree(const std::string &path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

std::string join_path(const std::string &dir, const std::string &name)
{
    return (fs::path(dir) / name).string();
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool file_exists(const std::string &path)
{
    std::error_code error;
    return fs::exists(path, error);
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void append_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

bool make_dir(const std::string &path)
{
    std::error_code error;
    // False also when the folder already exists, since create_directories reports whether it made
    // one.
    return fs::create_directories(path, error);
}

std::string host_path(const std::string &path)
{
#if defined(_WIN32)
    // For example, "/tmp/a" becomes "Z:\tmp\a".
    if (!path.empty() && path[0] == '/') {
        std::string windows = "Z:" + path;
        for (char &c : windows)
            if (c == '/')
                c = '\\';
        return windows;
    }
#endif
    return path;
}

std::string escaped(const std::string &text)
{
    std::string out;
    // Unsigned, because a signed char of 0x80 would be negative, pass as below 0x20 and print as
    // ffffff80.
    for (const unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += char(c);
    }
    return out;
}
