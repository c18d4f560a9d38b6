/*
 * testutil.h - small helpers for the tests of both builds: a fresh folder
 * per test, whole-file reads and writes, path joining, a meeting of threads.
 */
#ifndef KIV_TESTUTIL_H
#define KIV_TESTUTIL_H

#include <condition_variable>
#include <mutex>
#include <string>

/* A new empty folder for the calling test, under the system's temporary
   folder; removed with its content by remove_tree. */
std::string make_temp_dir(void);
void remove_tree(const std::string &path);

/* A Linux path as the Windows build's programs take it: under Wine the Linux
   root is drive Z:.  Natively, and for other paths, the path itself. */
std::string host_path(const std::string &path);

/* Joins a folder and a name with the platform's separator. */
std::string join_path(const std::string &dir, const std::string &name);

/* The whole content of a file ("" when missing), and whether it exists. */
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
void write_file(const std::string &path, const std::string &content);
/* Adds to the end of a file in one write, never emptying it first. */
void append_file(const std::string &path, const std::string &content);
bool make_dir(const std::string &path);

/* A text on one line, for a failure message: a line break as \n, other
   control bytes and bytes from 0x7f up as \xHH. */
std::string escaped(const std::string &text);

/* A fresh temporary folder for as long as the holder lives: made when it
   is made, removed with its content when it goes. */
struct TempDir {
    std::string path;
    TempDir() : path(make_temp_dir()) {}
    ~TempDir() { remove_tree(path); }
    std::string file(const std::string &name) const { return join_path(path, name); }
};

/* Threads wait here until count have arrived.  (std::latch can miss a
   wake-up with the mingw runtime's atomic wait.) */
struct Meeting {
    std::mutex mutex;
    std::condition_variable all_in;
    int left;
    explicit Meeting(int count) : left(count) {}
    void arrive()
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (--left <= 0)
            all_in.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(mutex);
        all_in.wait(hold, [this] { return left <= 0; });
    }
    void arrive_and_wait()
    {
        arrive();
        wait();
    }
};

#endif /* KIV_TESTUTIL_H */
