/*
 * test_platform.cpp - the entries of the platform table against what the
 * module relies on from them (platform.h).  On the Windows build they are
 * the real Win32 calls, run under Wine; on the native build the POSIX
 * stand-ins.  The same tests run on both; where Wine departs from Windows a
 * test says so and holds the documented behaviour on the native build.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdarg.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "peer.h"
#include "platform.h"
#include "testutil.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix_os.h"

extern char **environ;
#endif

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRead = FILE_SHARE_READ;
constexpr DWORD kShareRw = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = kShareRw | FILE_SHARE_DELETE;
constexpr DWORD kNormal = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD kScratch = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE;
constexpr DWORD kUntouched = 0xDEADBEEF; /* an error code no call sets */

/* 0 when the rename succeeded, else its error code. */
DWORD rename_result(const std::string &from, const std::string &to)
{
    kiv_os.SetLastError(kUntouched);
    return kiv_os.MoveFileExA(from.c_str(), to.c_str(), 0) ? 0 : kiv_os.GetLastError();
}

/* A handle from CreateFileA, closed at the end of its scope, with the error
   code the open left. */
struct Opened {
    HANDLE handle;
    DWORD error;
    Opened(const std::string &path, DWORD access, DWORD share, DWORD disposition,
           DWORD flags = kNormal)
    {
        kiv_os.SetLastError(kUntouched);
        handle =
            kiv_os.CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
        error = kiv_os.GetLastError();
    }
    Opened(const Opened &) = delete;
    ~Opened() { close(); }
    bool ok() const { return handle != INVALID_HANDLE_VALUE; }
    /* 0 when the open succeeded, else its error code. */
    DWORD result() const { return ok() ? 0 : error; }
    void close()
    {
        if (ok())
            EXPECT_TRUE(kiv_os.CloseHandle(handle));
        handle = INVALID_HANDLE_VALUE;
    }
};

/* 0 when the delete succeeded, else its error code. */
DWORD delete_result(const std::string &path)
{
    return kiv_os.DeleteFileA(path.c_str()) ? 0 : kiv_os.GetLastError();
}

std::string write_all(HANDLE file, const std::string &text)
{
    DWORD done = 0;
    EXPECT_TRUE(kiv_os.WriteFile(file, text.data(), (DWORD)text.size(), &done, nullptr));
    EXPECT_EQ(done, text.size());
    return text;
}

std::string read_some(HANDLE file, DWORD size)
{
    std::string text(size, '\0');
    DWORD done = kUntouched;
    EXPECT_TRUE(kiv_os.ReadFile(file, text.data(), size, &done, nullptr));
    text.resize(done <= size ? done : 0);
    return text;
}

/* The 64-bit move; the position, or -1 with the error in *error. */
int64_t move64(HANDLE file, int64_t distance, DWORD method, DWORD *error = nullptr)
{
    LONG high = (LONG)(uint32_t)((uint64_t)distance >> 32);
    kiv_os.SetLastError(kUntouched);
    const DWORD low = kiv_os.SetFilePointer(file, (LONG)(uint32_t)distance, &high, method);
    const DWORD code = kiv_os.GetLastError();
    if (error != nullptr)
        *error = code;
    if (low == INVALID_SET_FILE_POINTER && code != NO_ERROR)
        return -1;
    return (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
}

int64_t position_of(HANDLE file)
{
    return move64(file, 0, FILE_CURRENT);
}

int64_t length_of(HANDLE file)
{
    const int64_t position = position_of(file);
    const int64_t length = move64(file, 0, FILE_END);
    move64(file, position, FILE_BEGIN);
    return length;
}

/* Makes the file exactly length bytes long by writing its last byte: the
   rest is a hole, which costs no disk. */
void extend_to(HANDLE file, int64_t length)
{
    ASSERT_EQ(move64(file, length - 1, FILE_BEGIN), length - 1);
    write_all(file, "z");
}

struct Files : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("data.bin");
};

/* ---- dispositions and open errors ---- */

TEST_F(Files, DispositionsCreateKeepOrEmptyTheFile)
{
    struct Case {
        DWORD disposition;
        bool exists;
        DWORD result;     /* 0: opens */
        const char *left; /* content after the open; nullptr: no file */
        DWORD error;      /* error code after a successful open; kUntouched: not checked */
    };
    const Case cases[] = {
        {CREATE_NEW, false, 0, "", kUntouched},
        {CREATE_NEW, true, ERROR_FILE_EXISTS, "old", kUntouched},
        {CREATE_ALWAYS, false, 0, "", NO_ERROR},
        {CREATE_ALWAYS, true, 0, "", ERROR_ALREADY_EXISTS},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr, kUntouched},
        {OPEN_EXISTING, true, 0, "old", kUntouched},
        {OPEN_ALWAYS, false, 0, "", NO_ERROR},
        {OPEN_ALWAYS, true, 0, "old", ERROR_ALREADY_EXISTS},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr, kUntouched},
        {TRUNCATE_EXISTING, true, 0, "", kUntouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition
                                        << (c.exists ? ", existing file" : ", no file"));
        if (c.exists)
            write_file(path, "old");
        {
            Opened file(path, kReadWrite, kShareRead, c.disposition);
            EXPECT_EQ(file.result(), c.result);
            if (file.ok() && c.error != kUntouched)
                EXPECT_EQ(file.error, c.error);
            if (file.ok())
                EXPECT_EQ(position_of(file.handle), 0);
        }
        EXPECT_EQ(file_exists(path), c.left != nullptr);
        if (c.left != nullptr)
            EXPECT_EQ(read_file(path), c.left);
        remove_tree(path);
    }
}

TEST_F(Files, BadNamesGiveTheWindowsCodes)
{
    const std::string missing_folder = join_path(dir.file("none"), "data.bin");
    EXPECT_EQ(Opened(missing_folder, kReadWrite, kShareRead, OPEN_ALWAYS).result(),
              (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Opened(dir.path, GENERIC_READ, kShareRead, OPEN_EXISTING).result(),
              (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(Opened(dir.path, kReadWrite, kShareRead, OPEN_ALWAYS).result(),
              (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(Opened(path, kReadWrite, kShareRead, 0).result(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(file_exists(path));

    EXPECT_EQ(delete_result(path), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(delete_result(missing_folder), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(delete_result(dir.path), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_TRUE(file_exists(dir.path));
}

TEST_F(Files, RenameGivesANewNameAndNeverTakesAnother)
{
    const std::string moved = dir.file("moved.bin");
    const std::string taken = dir.file("taken.bin");
    write_file(path, "data");
    write_file(taken, "taken");
    EXPECT_EQ(rename_result(path, moved), 0u);
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(read_file(moved), "data");

    EXPECT_EQ(rename_result(moved, taken), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read_file(moved), "data");
    EXPECT_EQ(read_file(taken), "taken");
    EXPECT_EQ(rename_result(path, dir.file("other.bin")), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(rename_result(moved, join_path(dir.file("none"), "moved.bin")),
              (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(read_file(moved), "data");
}

/* ---- sharing ---- */

struct SharingCase {
    DWORD first_access, first_share, first_flags;
    DWORD second_access, second_share;
    DWORD result; /* of the second open */
};

const SharingCase sharing_cases[] = {
    /* a writer that shares reading only */
    {GENERIC_WRITE, kShareRead, kNormal, GENERIC_WRITE, kShareRw, ERROR_SHARING_VIOLATION},
    {GENERIC_WRITE, kShareRead, kNormal, GENERIC_READ, kShareRw, 0},
    {GENERIC_WRITE, kShareRead, kNormal, GENERIC_READ, kShareRead, ERROR_SHARING_VIOLATION},
    {kReadWrite, kShareRead, kNormal, kReadWrite, kShareRead, ERROR_SHARING_VIOLATION},
    /* readers */
    {GENERIC_READ, kShareRead, kNormal, GENERIC_READ, kShareRead, 0},
    {GENERIC_READ, kShareRead, kNormal, GENERIC_WRITE, kShareRw, ERROR_SHARING_VIOLATION},
    {GENERIC_READ, kShareRw, kNormal, GENERIC_WRITE, kShareRw, 0},
    {GENERIC_READ, 0, kNormal, GENERIC_READ, kShareAll, ERROR_SHARING_VIOLATION},
    /* a scratch file holds the right to delete it */
    {kReadWrite, kShareRead, kScratch, GENERIC_READ, kShareRw, ERROR_SHARING_VIOLATION},
    {kReadWrite, kShareRead, kScratch, GENERIC_READ, kShareAll, 0},
    {kReadWrite, kShareRead, kScratch, kReadWrite, kShareRead, ERROR_SHARING_VIOLATION},
};

TEST_F(Files, ShareModesDecideASecondOpen)
{
    for (const SharingCase &c : sharing_cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "first " << c.first_access << "/" << c.first_share << "/"
                     << c.first_flags << ", second " << c.second_access << "/" << c.second_share);
        Opened first(path, c.first_access, c.first_share, OPEN_ALWAYS, c.first_flags);
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(Opened(path, c.second_access, c.second_share, OPEN_ALWAYS).result(), c.result);
        first.close();
        /* Nothing of either open lingers. */
        EXPECT_TRUE(Opened(path, kReadWrite, 0, OPEN_ALWAYS).ok());
    }
}

TEST_F(Files, RacingWritersNeverGetInTogether)
{
    std::atomic<int> inside{0}, entries{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                HANDLE file = kiv_os.CreateFileA(path.c_str(), GENERIC_WRITE, kShareRead, nullptr,
                                                 OPEN_ALWAYS, kNormal, nullptr);
                if (file == INVALID_HANDLE_VALUE)
                    continue;
                if (inside++ != 0)
                    overlaps++;
                entries++;
                inside--;
                kiv_os.CloseHandle(file);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(entries.load(), 0);
}

TEST_F(Files, DeleteOfAnOpenFileNeedsSharedDelete)
{
    {
        Opened reader(path, GENERIC_READ, kShareRw, OPEN_ALWAYS);
        ASSERT_TRUE(reader.ok());
        EXPECT_EQ(delete_result(path), (DWORD)ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(file_exists(path));
    }
    {
        Opened sharer(path, kReadWrite, kShareAll, OPEN_ALWAYS);
        ASSERT_TRUE(sharer.ok());
        EXPECT_EQ(delete_result(path), 0u);
    }
    EXPECT_FALSE(file_exists(path));
}

TEST_F(Files, RenameOfAnOpenFileNeedsSharedDelete)
{
    const std::string moved = dir.file("moved.bin");
    for (const DWORD share : {kShareRead, kShareRw}) {
        SCOPED_TRACE(share);
        Opened holder(path, GENERIC_READ, share, OPEN_ALWAYS);
        ASSERT_TRUE(holder.ok());
        EXPECT_EQ(rename_result(path, moved), (DWORD)ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(file_exists(path));
        EXPECT_FALSE(file_exists(moved));
    }
    /* A handle that shares delete follows the file to its new name. */
    Opened sharer(path, kReadWrite, kShareAll, OPEN_ALWAYS);
    ASSERT_TRUE(sharer.ok());
    EXPECT_EQ(rename_result(path, moved), 0u);
    write_all(sharer.handle, "after");
    sharer.close();
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(read_file(moved), "after");
}

TEST_F(Files, SizeIsTheLengthWhereverThePositionIs)
{
    Opened file(path, kReadWrite, kShareRead, CREATE_ALWAYS);
    ASSERT_TRUE(file.ok());
    LARGE_INTEGER size;
    size.QuadPart = -1;
    EXPECT_TRUE(kiv_os.GetFileSizeEx(file.handle, &size));
    EXPECT_EQ(size.QuadPart, 0);
    write_all(file.handle, "twelve bytes");
    ASSERT_EQ(move64(file.handle, 2, FILE_BEGIN), 2);
    EXPECT_TRUE(kiv_os.GetFileSizeEx(file.handle, &size));
    EXPECT_EQ(size.QuadPart, 12);
    extend_to(file.handle, 0x123456789LL);
    EXPECT_TRUE(kiv_os.GetFileSizeEx(file.handle, &size));
    EXPECT_EQ(size.QuadPart, 0x123456789LL);
    file.close();
    EXPECT_FALSE(kiv_os.GetFileSizeEx(INVALID_HANDLE_VALUE, &size));
}

TEST_F(Files, ScratchFileIsGoneOnceItsLastHandleCloses)
{
    {
        Opened scratch(path, kReadWrite, kShareRead, CREATE_ALWAYS, kScratch);
        ASSERT_TRUE(scratch.ok());
        write_all(scratch.handle, "scratch");
    }
    EXPECT_FALSE(file_exists(path));

    Opened scratch(path, kReadWrite, kShareAll, CREATE_ALWAYS, kScratch);
    Opened other(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    ASSERT_TRUE(scratch.ok());
    ASSERT_TRUE(other.ok());
    write_all(scratch.handle, "kept while open");
    scratch.close();
    EXPECT_EQ(read_some(other.handle, 64), "kept while open");
    other.close();
    EXPECT_FALSE(file_exists(path));
}

/* ---- the peer process (peer.h) ---- */

TEST_F(Files, SharingHoldsBetweenProcesses)
{
    /* The peer holds a writer that shares reading only. */
    {
        Peer peer(Peer::open(path, GENERIC_WRITE, kShareRead));
        ASSERT_EQ(peer.reply(), 0u);
        EXPECT_EQ(Opened(path, GENERIC_WRITE, kShareRw, OPEN_ALWAYS).result(),
                  (DWORD)ERROR_SHARING_VIOLATION);
        EXPECT_EQ(Opened(path, GENERIC_READ, kShareRead, OPEN_ALWAYS).result(),
                  (DWORD)ERROR_SHARING_VIOLATION);
        EXPECT_EQ(Opened(path, GENERIC_READ, kShareRw, OPEN_ALWAYS).result(), 0u);
        EXPECT_EQ(delete_result(path), (DWORD)ERROR_SHARING_VIOLATION);
    }
    /* Gone with the peer's handle. */
    EXPECT_TRUE(Opened(path, kReadWrite, 0, OPEN_ALWAYS).ok());

    /* This process holds the writer; the peer asks. */
    struct Case {
        std::vector<std::string> args;
        DWORD result;
    };
    const Case cases[] = {
        {Peer::open(path, GENERIC_WRITE, kShareRw), ERROR_SHARING_VIOLATION},
        {Peer::open(path, GENERIC_READ, kShareRead), ERROR_SHARING_VIOLATION},
        {Peer::open(path, GENERIC_READ, kShareRw), 0},
        {Peer::open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, kScratch),
         ERROR_SHARING_VIOLATION},
        {Peer::remove(path), ERROR_SHARING_VIOLATION},
    };
    Opened writer(path, GENERIC_WRITE, kShareRead, OPEN_ALWAYS);
    ASSERT_TRUE(writer.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 3 ? c.args[3] + "/" + c.args[4] : ""));
        Peer peer(c.args);
        EXPECT_EQ(peer.reply(), c.result);
    }
    writer.close();
    EXPECT_TRUE(file_exists(path));
    Peer deleter(Peer::remove(path));
    EXPECT_EQ(deleter.reply(), 0u);

    /* A reader in the peer decides a rename here by its sharing. */
    const std::string moved = dir.file("moved.bin");
    write_file(path, "data");
    {
        Peer reader(Peer::open(path, GENERIC_READ, kShareRw));
        ASSERT_EQ(reader.reply(), 0u);
        EXPECT_EQ(rename_result(path, moved), (DWORD)ERROR_SHARING_VIOLATION);
    }
    Peer sharer(Peer::open(path, GENERIC_READ, kShareAll));
    ASSERT_EQ(sharer.reply(), 0u);
    EXPECT_EQ(rename_result(path, moved), 0u);
    EXPECT_EQ(read_file(moved), "data");
}

TEST_F(Files, HandlesAreNotInheritedByAChildProcess)
{
    Opened held(path, kReadWrite, 0, OPEN_ALWAYS);
    ASSERT_TRUE(held.ok());
    Peer peer(Peer::open(dir.file("other.bin"), GENERIC_READ, kShareRead));
    ASSERT_EQ(peer.reply(), 0u);
    held.close();
    /* An inherited copy would still hold the first handle's sharing. */
    EXPECT_TRUE(Opened(path, kReadWrite, 0, OPEN_EXISTING).ok());
}

/* ---- reading, writing, moving ---- */

TEST_F(Files, ReadAndWriteAdvanceThePosition)
{
    Opened file(path, kReadWrite, kShareRead, CREATE_ALWAYS);
    ASSERT_TRUE(file.ok());
    write_all(file.handle, "hello");
    EXPECT_EQ(position_of(file.handle), 5);
    ASSERT_EQ(move64(file.handle, 0, FILE_BEGIN), 0);
    EXPECT_EQ(read_some(file.handle, 3), "hel");
    EXPECT_EQ(read_some(file.handle, 10), "lo");
    EXPECT_EQ(read_some(file.handle, 10), ""); /* the end: TRUE with 0 */

    const std::string big(3 << 20, 'b');
    write_all(file.handle, big);
    EXPECT_EQ(length_of(file.handle), (int64_t)big.size() + 5);
    ASSERT_EQ(move64(file.handle, 5, FILE_BEGIN), 5);
    EXPECT_EQ(read_some(file.handle, (DWORD)big.size()), big);
    EXPECT_TRUE(kiv_os.FlushFileBuffers(file.handle));
    file.close();
    EXPECT_EQ(read_file(path), "hello" + big);
}

TEST_F(Files, CallsRefusedByTheHandle)
{
    write_file(path, "text");
    char buffer[4];
    DWORD done = kUntouched;
    {
        Opened reader(path, GENERIC_READ, kShareRw, OPEN_EXISTING);
        ASSERT_TRUE(reader.ok());
        EXPECT_FALSE(kiv_os.WriteFile(reader.handle, "x", 1, &done, nullptr));
        EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_EQ(done, 0u);
        EXPECT_FALSE(kiv_os.FlushFileBuffers(reader.handle));
        EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    {
        Opened writer(path, GENERIC_WRITE, kShareRw, OPEN_EXISTING);
        ASSERT_TRUE(writer.ok());
        EXPECT_FALSE(kiv_os.ReadFile(writer.handle, buffer, sizeof buffer, &done, nullptr));
        EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(read_file(path), "text");

    EXPECT_FALSE(kiv_os.ReadFile(nullptr, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(kiv_os.WriteFile(nullptr, "x", 1, &done, nullptr));
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(kiv_os.CloseHandle(nullptr));
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

#ifndef _WIN32
/* A write that one call does not finish: the file may not grow past 10
   bytes (RLIMIT_FSIZE), so the first call writes what fits and the next
   fails.  The count written and the failure come back, as from Windows. */
TEST_F(Files, AWriteCutShortGivesTheCountWrittenAndTheFailure)
{
    write_file(path, "head");
    Opened file(path, kReadWrite, kShareRead, OPEN_EXISTING);
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(move64(file.handle, 0, FILE_END), 4);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit cut = old;
    cut.rlim_cur = 10;
    void (*const oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    DWORD done = kUntouched;
    const BOOL written = kiv_os.WriteFile(file.handle, "0123456789", 10, &done, nullptr);
    const DWORD error = kiv_os.GetLastError();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, (DWORD)ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(done, 6u);
    file.close();
    EXPECT_EQ(read_file(path), "head012345");
}
#endif

TEST_F(Files, MovesFailBeforeTheStartAndKeepTheLengthPastTheEnd)
{
    struct Case {
        LONG distance;
        DWORD method;
        int64_t position; /* -1: the move fails with error */
        DWORD error;
    };
    /* From position 2 of a 6-byte file. */
    const Case cases[] = {
        {0, FILE_CURRENT, 2, 0},
        {3, FILE_CURRENT, 5, 0},
        {-2, FILE_CURRENT, 0, 0},
        {0, FILE_END, 6, 0},
        {-1, FILE_END, 5, 0},
        {100, FILE_BEGIN, 100, 0},
        {1000, FILE_END, 1006, 0},
        {-3, FILE_CURRENT, -1, ERROR_NEGATIVE_SEEK},
        {-7, FILE_END, -1, ERROR_NEGATIVE_SEEK},
        {-1, FILE_BEGIN, -1, ERROR_NEGATIVE_SEEK},
        {0, 3, -1, ERROR_INVALID_PARAMETER},
    };
    write_file(path, "abcdef");
    Opened file(path, kReadWrite, kShareRead, OPEN_EXISTING);
    ASSERT_TRUE(file.ok());
    for (const bool wide : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << (wide ? "64-bit" : "32-bit") << " move of "
                                            << c.distance << " from " << c.method);
            ASSERT_EQ(move64(file.handle, 2, FILE_BEGIN), 2);
            LONG high = c.distance < 0 ? -1 : 0;
            kiv_os.SetLastError(kUntouched);
            const DWORD low =
                kiv_os.SetFilePointer(file.handle, c.distance, wide ? &high : nullptr, c.method);
            if (c.position < 0) {
                EXPECT_EQ(low, INVALID_SET_FILE_POINTER);
                EXPECT_EQ(kiv_os.GetLastError(), c.error);
                EXPECT_EQ(position_of(file.handle), 2);
            } else {
                EXPECT_EQ(low, (DWORD)c.position);
                if (wide)
                    EXPECT_EQ(high, 0);
                EXPECT_EQ(position_of(file.handle), c.position);
            }
            EXPECT_EQ(length_of(file.handle), 6);
        }
    }
}

TEST_F(Files, PositionsPastTwoGigabytesInSparseFiles)
{
    Opened file(path, kReadWrite, kShareRead, CREATE_ALWAYS);
    ASSERT_TRUE(file.ok());
    const int64_t positions[] = {0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL, 0x123456789LL};
    for (const int64_t position : positions) {
        SCOPED_TRACE(position);
        DWORD error = kUntouched;
        EXPECT_EQ(move64(file.handle, position, FILE_BEGIN, &error), position);
        /* A low half of all ones is told from a failure by the error code. */
        if ((uint32_t)position == 0xFFFFFFFFu)
            EXPECT_EQ(error, (DWORD)NO_ERROR);
        EXPECT_EQ(position_of(file.handle), position);
    }
    EXPECT_EQ(length_of(file.handle), 0);

    /* A file of 0xFFFFFFFF bytes: the 32-bit move reaches its end, and the
       answer looks like a failure. */
    extend_to(file.handle, 0xFFFFFFFFLL);
    EXPECT_EQ(kiv_os.SetFilePointer(file.handle, 0, nullptr, FILE_END), 0xFFFFFFFFu);
    EXPECT_EQ(position_of(file.handle), 0xFFFFFFFFLL);

    extend_to(file.handle, 0x100000000LL);
    ASSERT_EQ(move64(file.handle, 0x0FFFFFFFFLL, FILE_BEGIN), 0xFFFFFFFFLL);
    EXPECT_EQ(read_some(file.handle, 4), "z");
    EXPECT_EQ(move64(file.handle, 0, FILE_END), 0x100000000LL);
    ASSERT_EQ(move64(file.handle, 10, FILE_BEGIN), 10);
    kiv_os.SetLastError(kUntouched);
    const DWORD low = kiv_os.SetFilePointer(file.handle, 0, nullptr, FILE_END);
#ifdef _WIN32
    /* Windows refuses a 32-bit move whose target does not fit in 32 bits;
       Wine does not: it returns the low half and moves.  Proven on the
       native build. */
    (void)low;
#else
    EXPECT_EQ(low, INVALID_SET_FILE_POINTER);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(position_of(file.handle), 10);
#endif
}

/* ---- page regions ---- */

size_t round_to_pages(size_t size)
{
    return (size + 4095) & ~(size_t)4095;
}

LPVOID reserve(SIZE_T size)
{
    return kiv_os.VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

TEST(PageRegions, ReadZeroAndAreGivenBackWhole)
{
    for (const SIZE_T size : {(SIZE_T)1, (SIZE_T)4096, (SIZE_T)3 * 4096 + 1, (SIZE_T)1 << 20}) {
        SCOPED_TRACE(size);
        unsigned char *region = (unsigned char *)reserve(size);
        ASSERT_NE(region, nullptr);
        for (size_t i = 0; i < size; i++)
            ASSERT_EQ(region[i], 0) << "at " << i;
        memset(region, 0xA5, round_to_pages(size)); /* whole pages */
        EXPECT_TRUE(kiv_os.VirtualFree(region, size, MEM_DECOMMIT));
        EXPECT_TRUE(kiv_os.VirtualFree(region, 0, MEM_RELEASE));
    }
}

TEST(PageRegions, ReleaseTakesOnlyAWholeReservation)
{
    char *region = (char *)reserve(3 * 4096);
    ASSERT_NE(region, nullptr);
    /* Windows gives ERROR_INVALID_ADDRESS for some of these; only the
       failure is relied on. */
    kiv_os.SetLastError(NO_ERROR);
    EXPECT_FALSE(kiv_os.VirtualFree(region + 4096, 0, MEM_RELEASE));
    EXPECT_NE(kiv_os.GetLastError(), (DWORD)NO_ERROR);
    EXPECT_FALSE(kiv_os.VirtualFree(region, 4096, MEM_RELEASE));
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    region[3 * 4096 - 1] = 1; /* still all there */
    EXPECT_TRUE(kiv_os.VirtualFree(region, 0, MEM_RELEASE));
    kiv_os.SetLastError(NO_ERROR);
    EXPECT_FALSE(kiv_os.VirtualFree(region, 0, MEM_RELEASE));
    EXPECT_NE(kiv_os.GetLastError(), (DWORD)NO_ERROR);
}

TEST(PageRegions, DecommittedPagesCannotBeTouched)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile char *region = (volatile char *)reserve(2 * 4096);
    ASSERT_NE(region, nullptr);
    ASSERT_TRUE(kiv_os.VirtualFree((LPVOID)region, 1, MEM_DECOMMIT));
    region[4096] = 1; /* the second page is still committed */
    EXPECT_DEATH((void)region[0], "");
    EXPECT_TRUE(kiv_os.VirtualFree((LPVOID)region, 0, MEM_RELEASE));
}

TEST(PageRegions, BadRequestsAreRefused)
{
    kiv_os.SetLastError(kUntouched);
    EXPECT_EQ(reserve(0), nullptr);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(kiv_os.VirtualAlloc(nullptr, 4096, 0, PAGE_READWRITE), nullptr);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
#ifndef _WIN32
    /* The stand-in serves only the module's request; Windows has more. */
    EXPECT_EQ(kiv_os.VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(kiv_os.VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS), nullptr);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(kiv_os.VirtualFree(nullptr, 4096, MEM_DECOMMIT));
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
#endif
}

/* ---- the task allocator ---- */

TEST(TaskAllocator, ZeroSizesAndNullBlocks)
{
    void *empty = kiv_os.CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    kiv_os.CoTaskMemFree(empty);
    kiv_os.CoTaskMemFree(nullptr);

    char *block = (char *)kiv_os.CoTaskMemRealloc(nullptr, 4);
    ASSERT_NE(block, nullptr);
    memcpy(block, "abc", 4);
    /* Size 0 gives the block back (the leak checker would tell otherwise). */
    EXPECT_EQ(kiv_os.CoTaskMemRealloc(block, 0), nullptr);
}

TEST(TaskAllocator, ReallocKeepsTheContentOrTheOldBlock)
{
    char *block = (char *)kiv_os.CoTaskMemAlloc(8);
    ASSERT_NE(block, nullptr);
    memcpy(block, "content", 8);
    char *grown = (char *)kiv_os.CoTaskMemRealloc(block, 1 << 20);
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "content");
    grown[(1 << 20) - 1] = 'x';

    EXPECT_EQ(kiv_os.CoTaskMemRealloc(grown, (SIZE_T)1 << 62), nullptr);
    EXPECT_STREQ(grown, "content");
    EXPECT_EQ(grown[(1 << 20) - 1], 'x');
    kiv_os.CoTaskMemFree(grown);

    EXPECT_EQ(kiv_os.CoTaskMemAlloc(SIZE_MAX), nullptr);
    EXPECT_EQ(kiv_os.CoTaskMemAlloc((SIZE_T)1 << 62), nullptr);
}

/* ---- thread-local slots ---- */

TEST(Slots, NewSlotReadsNullOnEveryThread)
{
    DWORD index = kiv_os.TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    Meeting stored(1), renewed(1);
    std::atomic<void *> seen_before{&mine}, seen_after{&mine};
    std::thread other([&] {
        seen_before = kiv_os.TlsGetValue(index);
        kiv_os.TlsSetValue(index, &theirs);
        stored.arrive();
        renewed.wait();
        seen_after = kiv_os.TlsGetValue(index);
    });
    ASSERT_TRUE(kiv_os.TlsSetValue(index, &mine));
    stored.wait();
    EXPECT_EQ(kiv_os.TlsGetValue(index), &mine);

    /* A slot allocated after one was freed starts empty on the threads
       that had stored a value in the freed one. */
    EXPECT_TRUE(kiv_os.TlsFree(index));
    index = kiv_os.TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    renewed.arrive();
    other.join();
    EXPECT_EQ(seen_before.load(), nullptr);
    EXPECT_EQ(seen_after.load(), nullptr);
    kiv_os.SetLastError(kUntouched);
    EXPECT_EQ(kiv_os.TlsGetValue(index), nullptr);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)NO_ERROR); /* a NULL value, not a failure */
    EXPECT_TRUE(kiv_os.TlsFree(index));
}

TEST(Slots, IndexesOutOfRangeAreRefused)
{
    const DWORD beyond = 0x7FFFFFFF;
    int value = 0;
    kiv_os.SetLastError(kUntouched);
    EXPECT_EQ(kiv_os.TlsGetValue(beyond), nullptr);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(kiv_os.TlsSetValue(beyond, &value));
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(kiv_os.TlsFree(beyond));
#ifndef _WIN32
    /* Stricter than Windows, which checks only the range: a freed index. */
    const DWORD index = kiv_os.TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    ASSERT_TRUE(kiv_os.TlsFree(index));
    kiv_os.SetLastError(kUntouched);
    EXPECT_EQ(kiv_os.TlsGetValue(index), nullptr);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(kiv_os.TlsSetValue(index, &value));
    EXPECT_FALSE(kiv_os.TlsFree(index));
#endif
}

TEST(Slots, RunningOutGivesAllOnes)
{
    std::vector<DWORD> taken;
    DWORD index;
    while ((index = kiv_os.TlsAlloc()) != TLS_OUT_OF_INDEXES && taken.size() < 100000)
        taken.push_back(index);
    EXPECT_EQ(index, TLS_OUT_OF_INDEXES);
    EXPECT_GE(taken.size(), 64u);
    EXPECT_EQ(std::set<DWORD>(taken.begin(), taken.end()).size(), taken.size());
    for (const DWORD i : taken)
        EXPECT_TRUE(kiv_os.TlsFree(i));
    index = kiv_os.TlsAlloc();
    EXPECT_NE(index, TLS_OUT_OF_INDEXES);
    kiv_os.TlsFree(index);
}

#ifndef _WIN32
/* The hook the loader stand-in uses for thread detach. */
struct ExitSeen {
    std::atomic<int> calls;
    std::atomic<DWORD> index;
    std::atomic<void *> value;
};
ExitSeen exit_seen;

void note_thread_exit(DWORD index)
{
    exit_seen.calls++;
    exit_seen.index = index;
    exit_seen.value = kiv_os.TlsGetValue(index);
}

TEST(Slots, ExitHookSeesTheValueOfAnEndingThread)
{
    const DWORD index = kiv_os.TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    kiv_posix::set_thread_exit_hook(index, note_thread_exit);
    int value = 0;
    std::thread([&] { kiv_os.TlsSetValue(index, &value); }).join();
    EXPECT_EQ(exit_seen.calls.load(), 1); /* once: the value is cleared after */
    EXPECT_EQ(exit_seen.index.load(), index);
    EXPECT_EQ(exit_seen.value.load(), &value);

    std::thread([&] {
        kiv_os.TlsSetValue(index, &value);
        kiv_os.TlsSetValue(index, nullptr);
    }).join();
    EXPECT_EQ(exit_seen.calls.load(), 1); /* nothing held, nothing called */
    kiv_os.TlsFree(index);
}

/* A slot freed while another thread holds a value in it is not given out
   again until that thread has ended (its key's destructor is still to
   come), and that end reaches no hook. */
TEST(Slots, AFreedSlotStaysTakenUntilTheThreadsHoldingItHaveEnded)
{
    exit_seen.calls = 0;
    const DWORD index = kiv_os.TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    kiv_posix::set_thread_exit_hook(index, note_thread_exit);
    int value = 0;
    Meeting stored(1), freed(1);
    std::thread holder([&] {
        kiv_os.TlsSetValue(index, &value);
        stored.arrive();
        freed.wait();
    });
    stored.wait();
    ASSERT_TRUE(kiv_os.TlsSetValue(index, &value)); /* the caller's own value goes with the slot */
    ASSERT_TRUE(kiv_os.TlsFree(index));
    const DWORD meanwhile = kiv_os.TlsAlloc();
    EXPECT_NE(meanwhile, index);
    freed.arrive();
    holder.join();
    EXPECT_EQ(exit_seen.calls.load(), 0);
    kiv_os.TlsFree(meanwhile);
    const DWORD after = kiv_os.TlsAlloc();
    EXPECT_EQ(after, index); /* the lowest free index again */
    kiv_os.TlsFree(after);
}
#endif

/* ---- locks, threads, time ---- */

TEST(Locks, CriticalSectionExcludes)
{
    CRITICAL_SECTION lock;
    kiv_os.InitializeCriticalSection(&lock);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                kiv_os.EnterCriticalSection(&lock);
                const long seen = counter;
                if (i % 1000 == 0)
                    std::this_thread::yield();
                counter = seen + 1;
                kiv_os.LeaveCriticalSection(&lock);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    kiv_os.DeleteCriticalSection(&lock);
    EXPECT_EQ(counter, 8 * 20000);
}

#if !defined(_WIN32) && defined(KIV_CHECKED_LOCKS)
TEST(Locks, CheckedLockAbortsOnMisuse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CRITICAL_SECTION lock;
    kiv_os.InitializeCriticalSection(&lock);
    EXPECT_DEATH(
        {
            kiv_os.EnterCriticalSection(&lock);
            kiv_os.EnterCriticalSection(&lock);
        },
        "already holds");
    EXPECT_DEATH(kiv_os.LeaveCriticalSection(&lock), "does not hold");
    EXPECT_DEATH(
        {
            kiv_os.EnterCriticalSection(&lock);
            kiv_os.DeleteCriticalSection(&lock);
        },
        "is held");
    CRITICAL_SECTION never;
    memset(&never, 0x5A, sizeof never);
    EXPECT_DEATH(kiv_os.EnterCriticalSection(&never), "not initialised");
    kiv_os.DeleteCriticalSection(&lock);
    EXPECT_DEATH(kiv_os.EnterCriticalSection(&lock), "not initialised");
}
#endif

TEST(Threads, IdsAreNonZeroAndDistinctAmongLivingThreads)
{
    constexpr int count = 16;
    Meeting all_alive(count + 1);
    std::vector<DWORD> ids(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; t++) {
        threads.emplace_back([&, t] {
            ids[t] = kiv_os.GetCurrentThreadId();
            all_alive.arrive_and_wait();
            EXPECT_EQ(kiv_os.GetCurrentThreadId(), ids[t]);
        });
    }
    all_alive.arrive_and_wait();
    for (std::thread &thread : threads)
        thread.join();
    ids.push_back(kiv_os.GetCurrentThreadId());
    for (const DWORD id : ids)
        EXPECT_NE(id, 0u);
    EXPECT_EQ(std::set<DWORD>(ids.begin(), ids.end()).size(), ids.size());
}

#ifndef _WIN32
TEST(Threads, ForkedChildSeesItsOwnThreadsId)
{
    const DWORD parent = kiv_os.GetCurrentThreadId(); /* kept by the thread from here on */
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const DWORD id = kiv_os.GetCurrentThreadId();
        _exit(id == (DWORD)gettid() && id != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int childExit = WEXITSTATUS(status);
    EXPECT_EQ(childExit, 0) << "the child saw its parent thread's id";
}
#endif

namespace {

/* The C runtime's second of the clock GetLocalTime reads.  Natively the C
   library's time() reads the kernel's coarse clock, which turns its second
   up to a tick later than the precise one. */
time_t clock_second(void)
{
#ifdef _WIN32
    return time(nullptr);
#else
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
#endif
}

/* The local time, read within one second of the C runtime's clock, and
   that second; false when a second boundary fell between the readings. */
bool local_time_in_one_second(SYSTEMTIME *local, time_t *second)
{
    *second = clock_second();
    kiv_os.GetLocalTime(local);
    return clock_second() == *second;
}

/* The fields of a local time up to the second, "Y-M-D (weekday) h:m:s", of
   GetLocalTime or of the C runtime's local time of a second. */
std::string fields_of(const SYSTEMTIME &t)
{
    char text[64];
    snprintf(text, sizeof text, "%d-%d-%d (%d) %d:%d:%d", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek,
             t.wHour, t.wMinute, t.wSecond);
    return text;
}
std::string fields_of(time_t second)
{
    const struct tm t = *localtime(&second);
    char text[64];
    snprintf(text, sizeof text, "%d-%d-%d (%d) %d:%d:%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

} // namespace

TEST(Time, LocalTimeIsTheCRuntimesWithMilliseconds)
{
    SYSTEMTIME now = {};
    time_t second = 0;
    for (int attempt = 0; attempt < 5 && !local_time_in_one_second(&now, &second); attempt++) {
    }
    EXPECT_EQ(fields_of(now), fields_of(second));
    EXPECT_LT(now.wMilliseconds, 1000);

    /* Milliseconds move within a second. */
    SYSTEMTIME later = now;
    for (int i = 0; i < 200 && later.wMilliseconds == now.wMilliseconds; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        kiv_os.GetLocalTime(&later);
    }
    EXPECT_NE(later.wMilliseconds, now.wMilliseconds);
}

TEST(Time, LocalTimeFollowsTheClockSecondAfterSecond)
{
    /* Read every few milliseconds over three real second boundaries, the
       fields are each time those of the clock's second: none is kept past
       the end of its second. */
    int boundaries = 0;
    time_t last = clock_second();
    for (int reads = 0; boundaries < 3 && reads < 2000; reads++) {
        SYSTEMTIME local;
        time_t second;
        if (!local_time_in_one_second(&local, &second))
            continue;
        ASSERT_EQ(fields_of(local), fields_of(second)) << "after " << boundaries << " boundaries";
        boundaries += second != last;
        last = second;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(boundaries, 3);
}

TEST(Time, PreciseClockIsTheSystemClockOrAheadWithinATick)
{
    /* Read between two readings of the plain clock, the precise one is at
       or after the first, and before the second plus one tick of a clock
       that moves by ticks (15.625 ms, here taken as 20). */
    const uint64_t tick = 200000;
    auto read = [](void(WINAPI * entry)(LPFILETIME)) {
        FILETIME clock;
        entry(&clock);
        return (uint64_t)clock.dwHighDateTime << 32 | clock.dwLowDateTime;
    };
    for (int i = 0; i < 1000; i++) {
        const uint64_t before = read(kiv_os.GetSystemTimeAsFileTime);
        const uint64_t precise = read(kiv_os.GetSystemTimePreciseAsFileTime);
        const uint64_t after = read(kiv_os.GetSystemTimeAsFileTime);
        ASSERT_GE(precise, before);
        ASSERT_LE(precise, after + tick);
    }
}

TEST(Time, SystemClockIsTheClockOfTheLocalTime)
{
    /* The local time is the clock's time plus a whole number of seconds:
       read between two readings of the clock in one second, it has their
       milliseconds, and the clock's seconds are the C runtime's. */
    const uint64_t perMillisecond = 10000, perSecond = 1000 * perMillisecond;
    auto read_clock = [] {
        FILETIME clock;
        kiv_os.GetSystemTimeAsFileTime(&clock);
        return (uint64_t)clock.dwHighDateTime << 32 | clock.dwLowDateTime;
    };
    for (int attempt = 0; attempt < 5; attempt++) {
        const time_t runtime = clock_second();
        const uint64_t before = read_clock();
        SYSTEMTIME local;
        kiv_os.GetLocalTime(&local);
        const uint64_t after = read_clock();
        if (before / perSecond != after / perSecond || clock_second() != runtime)
            continue; /* a second boundary between the readings */
        EXPECT_EQ((int64_t)(before / perSecond) - 11644473600, (int64_t)runtime);
        EXPECT_GE(local.wMilliseconds, before / perMillisecond % 1000);
        EXPECT_LE(local.wMilliseconds, after / perMillisecond % 1000);
        return;
    }
    FAIL() << "no two readings of the clock in one second";
}

/* ---- error codes, text, environment ---- */

TEST(LastError, IsPerThread)
{
    /* Between setting and reading, the threads meet through atomics only:
       a call of the thread library may itself set the error code. */
    std::atomic<int> set{0};
    DWORD seen[2] = {kUntouched, kUntouched};
    auto run = [&](int me) {
        kiv_os.SetLastError(1000u + (DWORD)me);
        set++;
        while (set.load() < 2) {
        }
        seen[me] = kiv_os.GetLastError();
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    EXPECT_EQ(seen[0], 1000u);
    EXPECT_EQ(seen[1], 1001u);
}

int format(char *buffer, size_t count, const char *text, ...)
{
    va_list args;
    va_start(args, text);
    const int length = _vsnprintf(buffer, count, text, args);
    va_end(args);
    return length;
}

TEST(Format, VsnprintfAsTheWindowsRuntime)
{
    struct Case {
        size_t count;
        int result;
        const char *buffer; /* what the buffer holds, terminator included when written */
        size_t written;
    };
    /* "ab-42" formatted into count bytes of a buffer of '#'. */
    const Case cases[] = {
        {8, 5, "ab-42", 6}, /* fits: terminated */
        {6, 5, "ab-42", 6}, /* one to spare: terminated */
        {5, 5, "ab-42", 5}, /* exactly full: no terminator */
        {3, -1, "ab-", 3},  /* longer: cut, no terminator */
        {0, -1, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(format(buffer, c.count, "%s-%d", "ab", 42), c.result);
        EXPECT_EQ(std::string(buffer, c.written), std::string(c.buffer, c.written));
        EXPECT_EQ(buffer[c.written], '#'); /* nothing past what it may write */
    }
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(format(buffer, 0, "%s", ""), 0);
    EXPECT_EQ(buffer[0], '#');
}

void set_variable(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

TEST(Environment, GetenvSeesTheProcessEnvironment)
{
    const char *name = "KIV_PLATFORM_TEST_VARIABLE";
    set_variable(name, "some value");
    ASSERT_NE(kiv_os.getenv(name), nullptr);
    EXPECT_STREQ(kiv_os.getenv(name), "some value");
#ifndef _WIN32
    /* The Windows runtime cannot set an empty variable (it removes it). */
    set_variable(name, "");
    ASSERT_NE(kiv_os.getenv(name), nullptr);
    EXPECT_STREQ(kiv_os.getenv(name), "");
    unsetenv(name);
#else
    set_variable(name, "");
#endif
    EXPECT_EQ(kiv_os.getenv(name), nullptr);
}

TEST(DebugOutput, GoesToStandardErrorOnlyWhenAskedFor)
{
    /* On Windows nobody listens here: the call returns. */
#ifndef _WIN32
    unsetenv("KIV_DEBUG");
    testing::internal::CaptureStderr();
    kiv_os.OutputDebugStringA("not asked for\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("KIV_DEBUG", "yes", 1);
    testing::internal::CaptureStderr();
    kiv_os.OutputDebugStringA("only 1 asks\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("KIV_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    kiv_os.OutputDebugStringA("kivutil: told\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kivutil: told\n");
    unsetenv("KIV_DEBUG");
#else
    kiv_os.OutputDebugStringA("kivutil: told\n");
#endif
}

} // namespace
