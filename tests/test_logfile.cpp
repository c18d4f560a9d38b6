/*
 * test_logfile.cpp - the sslogf* primitives on real files, and their failure
 * paths through the fault layer, with nothing left open afterwards.
 */
#include <gtest/gtest.h>

#include <kivutil.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform.h"
#include "seam_harness.h"
#include "testutil.h"

namespace {

// Both rights are asked for, so that a test can read back through the same handle it wrote with.
constexpr uint32_t READ_WRITE = SSLOGF_READ | SSLOGF_WRITE;
// Ten bytes, hence the 10 expected as the end position throughout. Each digit equals its own
// offset, so a misplaced write shows where it landed: "01ab456789" means a write at 2.
const std::string kOld = "0123456789";

// The result is handed back unchecked, because some callers expect the open to fail. Compare it
// with SSLOGF_INVALID before using it.
SSLOGFILE open_rw(const std::string &path, uint32_t mode)
{
    return sslogfopen(path.c_str(), mode, READ_WRITE);
}

// A move by zero from the current place reports the position without changing it.
int64_t position(SSLOGFILE file)
{
    return sslogfseek(file, 0, SSLOGF_SEEK_CURRENT);
}

// The count comes from size(), so no terminator reaches the file and an empty text asks for a
// write of zero bytes.
int32_t write_text(SSLOGFILE file, const std::string &text)
{
    return sslogfwrite(file, text.data(), (uint32_t)text.size());
}

/* Everything from the start, read through the handle. */
std::string read_through(SSLOGFILE file)
{
    // Reading leaves the position at the end of the file, so a test that cares about the position
    // must ask for it first.
    std::string content;
    char chunk[64];
    if (sslogfseek(file, 0, SSLOGF_SEEK_BEGIN) != 0)
        return "<seek failed>";
    // Both the end (0) and a failed read (-1) stop the loop. A failure therefore shows up as
    // content that is too short in the caller's comparison.
    for (int32_t got; (got = sslogfread(file, chunk, sizeof chunk)) > 0;)
        content.append(chunk, (size_t)got);
    return content;
}

/* A file of size bytes made by writing its last byte: the rest is a hole,
   which costs no disk.  (The mingw runtime's resize refuses to grow a file
   by more than the volume has free, hole or not.) */
void make_file_of_size(const std::string &path, uint64_t size)
{
    // The append bit makes the file outlive the close, and the truncate bit drops whatever an
    // earlier round left. The size must be at least 1, since the last byte is written at size - 1:
    // for 0xFFFFFFFF the seek goes to 0xFFFFFFFE and the one byte ends the file at 0xFFFFFFFF.
    SSLOGFILE file = open_rw(path, SSLOGF_APPEND | SSLOGF_TRUNCATE);
    ASSERT_NE(file, SSLOGF_INVALID);
    ASSERT_EQ(sslogfseek(file, (int64_t)size - 1, SSLOGF_SEEK_BEGIN), (int64_t)size - 1);
    ASSERT_EQ(write_text(file, "z"), 1);
    ASSERT_EQ(sslogfclose(file), 0);
}

uint64_t file_size(const std::string &path)
{
    return std::filesystem::file_size(path);
}

struct LogFile : ::testing::Test {
    // Must stay declared before path, whose initializer uses it.
    TempDir dir;
    std::string path = dir.file("log");
    void SetUp() override { seam_begin(); }
    void TearDown() override
    {
        // Checked while the seam begun in SetUp is still in effect, so every test has to close its
        // own handles before it returns.
        EXPECT_EQ(seam_live(), SeamLive{}) << "something was left open";
        seam_end();
    }
};

/* ---------------------------------------------------------------------- */

struct OpenCase {
    // Becomes part of the test's name through the generator below, so it must be unique and hold
    // only letters, digits and underscores.
    const char *name;
    uint32_t mode;
    bool existing;        /* the file holds kOld before the open */
    int64_t position;     /* right after the open */
    const char *after_ab; /* the content after writing "ab" there */
    bool kept;            /* the file is still there after the close */
};

// GoogleTest prints a parameter with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream &operator<<(std::ostream &out, const OpenCase &c)
{
    return out << c.name;
}

struct OpenMode : LogFile, ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenMode, PositionContentAndFateAfterClose)
{
    const OpenCase &c = GetParam();
    if (c.existing)
        write_file(path, kOld);

    SSLOGFILE file = open_rw(path, c.mode);
    ASSERT_NE(file, SSLOGF_INVALID);
    // Asked before anything else, because the write and the read-back both move the position.
    EXPECT_EQ(position(file), c.position);
    EXPECT_EQ(write_text(file, "ab"), 2);
    EXPECT_EQ(read_through(file), c.after_ab);
    EXPECT_EQ(sslogfclose(file), 0);

    // The file's fate can be judged only after the close, which is when a scratch file disappears.
    EXPECT_EQ(file_exists(path), c.kept);
    if (c.kept)
        EXPECT_EQ(read_file(path), c.after_ab);
}

// Bit 0x08 keeps the file after the close and starts at its end; 0x100 or 0x200 empties it first.
// With none of them the old bytes stay and writing starts at 0, so "ab" over "0123456789" gives
// "ab23456789". 0xFFFFFCF7 is every bit except these three and must act like mode 0, just as the
// extra bits in 0x0B must change nothing.
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenMode,
    ::testing::Values(OpenCase{"AppendOnMissing", 0x08, false, 0, "ab", true},
                      OpenCase{"AppendOnExisting", 0x08, true, 10, "0123456789ab", true},
                      OpenCase{"OtherBitsWithAppend", 0x0B, true, 10, "0123456789ab", true},
                      OpenCase{"AppendTruncate", 0x108, true, 0, "ab", true},
                      OpenCase{"AppendTruncate2", 0x208, true, 0, "ab", true},
                      OpenCase{"AppendBothTruncates", 0x308, true, 0, "ab", true},
                      OpenCase{"AppendTruncateOnMissing", 0x108, false, 0, "ab", true},
                      OpenCase{"TruncateScratch", 0x100, true, 0, "ab", false},
                      OpenCase{"Truncate2Scratch", 0x200, true, 0, "ab", false},
                      OpenCase{"ScratchOnExisting", 0, true, 0, "ab23456789", false},
                      OpenCase{"ScratchOnMissing", 0, false, 0, "ab", false},
                      OpenCase{"OtherBitsOnly", 0xFFFFFCF7, true, 0, "ab23456789", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogFile, AppendFindsTheEndOnceAndWritesLandAtThePosition)
{
    write_file(path, kOld);
    SSLOGFILE file = open_rw(path, SSLOGF_APPEND);
    ASSERT_NE(file, SSLOGF_INVALID);
    // The append bit positions the handle at the open only and does not force later writes to the
    // end. After the move to 2, "ab" replaces bytes 2 and 3 and leaves the position at 4.
    EXPECT_EQ(sslogfseek(file, 2, SSLOGF_SEEK_BEGIN), 2);
    EXPECT_EQ(write_text(file, "ab"), 2);
    EXPECT_EQ(position(file), 4);
    EXPECT_EQ(sslogfclose(file), 0);
    EXPECT_EQ(read_file(path), "01ab456789");
}

/* ---------------------------------------------------------------------- */

TEST_F(LogFile, SecondOpenIsRefusedWhenEitherHandleWantsWriting)
{
    struct Case {
        // These are access rights, the third argument of sslogfopen; the mode is the same for each
        // open.
        uint32_t first, second;
        bool second_opens;
    } const cases[] = {
        {READ_WRITE, READ_WRITE, false},
        {READ_WRITE, SSLOGF_READ, false}, /* the second does not share writing */
        {SSLOGF_READ, READ_WRITE, false},
        {SSLOGF_READ, SSLOGF_READ, true},
    };
    write_file(path, kOld);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.first << " then " << c.second);
        // The append bit keeps the file across each close, so the next case finds it again.
        SSLOGFILE first = sslogfopen(path.c_str(), SSLOGF_APPEND, c.first);
        ASSERT_NE(first, SSLOGF_INVALID);
        SSLOGFILE second = sslogfopen(path.c_str(), SSLOGF_APPEND, c.second);
        EXPECT_EQ(second != SSLOGF_INVALID, c.second_opens);
        // The error code is read before the first handle is closed, since a later call may replace
        // it.
        if (second != SSLOGF_INVALID)
            EXPECT_EQ(sslogfclose(second), 0);
        else
            EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_SHARING_VIOLATION)
                << "the error code is handed on untranslated";
        EXPECT_EQ(sslogfclose(first), 0);
    }
    EXPECT_EQ(read_file(path), kOld);
}

TEST_F(LogFile, WhileOpenReadersGetInButWritersAndDeletionDoNot)
{
    SSLOGFILE file = open_rw(path, SSLOGF_APPEND);
    ASSERT_NE(file, SSLOGF_INVALID);

    // The reader has to share writing itself, because the log handle holds write access; otherwise
    // its own sharing mode would get it refused.
    HANDLE reader =
        kiv_os.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    // This handle shares reading and writing too, so the refusal can only come from what the log
    // handle does not share.
    HANDLE writer =
        kiv_os.CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    // Closed before the delete is tried: this handle does not share deletion either and would
    // cause the same sharing violation.
    if (reader != INVALID_HANDLE_VALUE)
        kiv_os.CloseHandle(reader);

    EXPECT_EQ(sslogfdel(path.c_str()), -1);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(file_exists(path));

    EXPECT_EQ(sslogfclose(file), 0);
    EXPECT_EQ(sslogfdel(path.c_str()), 0);
    EXPECT_FALSE(file_exists(path));
}

TEST_F(LogFile, DeleteOfAMissingFileFails)
{
    EXPECT_EQ(sslogfdel(path.c_str()), -1);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

/* ---------------------------------------------------------------------- */

/* The open at the end uses the 32-bit move, so a file of 0xFFFFFFFF bytes
   or more cannot be opened with the append bit alone; a truncate bit
   empties and opens it. */
TEST_F(LogFile, AppendRefusesFilesOf4GiBAndMoreUnlessTruncating)
{
    // The low half of 0xFFFFFFFF equals the failure value of the 32-bit move. The low halves of
    // the other two are 0 and 7, which look like ordinary positions if the high half is lost.
    for (const uint64_t size : {0xFFFFFFFFull, 0x100000000ull, 0x100000007ull}) {
        SCOPED_TRACE(::testing::Message() << "size " << size);
        // A failed ASSERT inside the helper returns only from the helper, so the wrapper is needed
        // to stop this test as well.
        ASSERT_NO_FATAL_FAILURE(make_file_of_size(path, size));

        /* Windows fails the 32-bit move to an end at 2^32 or beyond; Wine
           returns the low half and moves instead.  Under Wine the move is
           refused through the fault layer, as Windows refuses it, and the
           native build proves it for real. */
        if (size > 0xFFFFFFFFull && seam_under_wine())
            seam_fail_entry("SetFilePointer", 1, false);

        EXPECT_EQ(open_rw(path, SSLOGF_APPEND), SSLOGF_INVALID);
        EXPECT_EQ(seam_live().files, 0) << "the handle was not closed again";
        EXPECT_EQ(file_size(path), size);

        SSLOGFILE file = open_rw(path, SSLOGF_APPEND | SSLOGF_TRUNCATE);
        ASSERT_NE(file, SSLOGF_INVALID);
        EXPECT_EQ(position(file), 0);
        EXPECT_EQ(sslogfclose(file), 0);
        EXPECT_EQ(file_size(path), 0u);
    }
}

TEST_F(LogFile, SeekGivesSixtyFourBitPositionsAndRefusesMovesBeforeTheStart)
{
    // 2^32, the first position that does not fit in 32 bits.
    constexpr int64_t G4 = 0x100000000ll;
    struct Step {
        // The steps share one handle, so a relative move starts where the previous row ended: -4
        // from 9 gives 5, and then -6 from 5 would be -1 and is refused. Changing the order of the
        // rows changes the expected results.
        int64_t distance;
        uint32_t method;
        int64_t result;   /* -1: refused */
        int64_t position; /* afterwards */
    } const steps[] = {
        {0, SSLOGF_SEEK_END, 10, 10},
        {0, SSLOGF_SEEK_CURRENT, 10, 10},
        {3, SSLOGF_SEEK_BEGIN, 3, 3},
        {2, SSLOGF_SEEK_CURRENT, 5, 5},
        {-1, SSLOGF_SEEK_END, 9, 9},
        {-4, SSLOGF_SEEK_CURRENT, 5, 5},
        {-1, SSLOGF_SEEK_BEGIN, -1, 5},
        {-6, SSLOGF_SEEK_CURRENT, -1, 5},
        {-11, SSLOGF_SEEK_END, -1, 5},
        {0x80000000ll, SSLOGF_SEEK_BEGIN, 2147483648ll, 2147483648ll},
        {0xFFFFFFFFll, SSLOGF_SEEK_BEGIN, 4294967295ll, 4294967295ll},
        {1, SSLOGF_SEEK_CURRENT, G4, G4},
        {G4 + 5, SSLOGF_SEEK_BEGIN, G4 + 5, G4 + 5},
        {-G4, SSLOGF_SEEK_CURRENT, 5, 5},
        {G4, SSLOGF_SEEK_END, G4 + 10, G4 + 10},
        {0, SSLOGF_SEEK_END, 10, 10}, /* moves past the end kept the length */
    };
    // Mode 0 makes a scratch file, which is why the path is gone after the close at the end.
    SSLOGFILE file = open_rw(path, 0);
    ASSERT_NE(file, SSLOGF_INVALID);
    ASSERT_EQ(write_text(file, kOld), 10);
    for (const Step &s : steps) {
        SCOPED_TRACE(::testing::Message() << s.distance << " from " << s.method);
        // This matters most for position 0xFFFFFFFF: the low half of that valid result equals the
        // 32-bit failure value, so a leftover code could turn success into failure.
        kiv_os.SetLastError(ERROR_INVALID_DATA); /* a stale code must not matter */
        EXPECT_EQ(sslogfseek(file, s.distance, s.method), s.result);
        // Read before position() is called, because that seek may change the error code.
        if (s.result == -1)
            EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
        EXPECT_EQ(position(file), s.position);
    }

    /* Data beyond 2^32 goes where the position says. */
    ASSERT_EQ(sslogfseek(file, G4, SSLOGF_SEEK_BEGIN), G4);
    EXPECT_EQ(write_text(file, "z"), 1);
    EXPECT_EQ(sslogfseek(file, 0, SSLOGF_SEEK_END), G4 + 1);
    char byte = 0;
    ASSERT_EQ(sslogfseek(file, G4, SSLOGF_SEEK_BEGIN), G4);
    EXPECT_EQ(sslogfread(file, &byte, 1), 1);
    EXPECT_EQ(byte, 'z');
    EXPECT_EQ(sslogfclose(file), 0);
    EXPECT_FALSE(file_exists(path));
}

TEST_F(LogFile, ReadAndWriteReturnTheCountDoneAndZeroAtTheEnd)
{
    SSLOGFILE file = open_rw(path, 0);
    ASSERT_NE(file, SSLOGF_INVALID);
    EXPECT_EQ(write_text(file, "hello"), 5);
    EXPECT_EQ(write_text(file, ""), 0);
    EXPECT_EQ(sslogfsync(file), 0);
    ASSERT_EQ(sslogfseek(file, 0, SSLOGF_SEEK_BEGIN), 0);
    char buffer[16] = {};
    EXPECT_EQ(sslogfread(file, buffer, 3), 3);
    // 13 bytes are asked for and only 2 remain. The buffer was zeroed, so the text is terminated
    // for the comparison that follows.
    EXPECT_EQ(sslogfread(file, buffer + 3, sizeof buffer - 3), 2) << "a short read is a count";
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(sslogfread(file, buffer, sizeof buffer), 0) << "the end is not a failure";
    EXPECT_EQ(sslogfclose(file), 0);
}

TEST_F(LogFile, ReadAndWriteFailWithoutTheAccess)
{
    write_file(path, kOld);
    char buffer[4];
    SSLOGFILE reading = sslogfopen(path.c_str(), SSLOGF_APPEND, SSLOGF_READ);
    ASSERT_NE(reading, SSLOGF_INVALID);
    EXPECT_EQ(write_text(reading, "ab"), -1);
    EXPECT_EQ(sslogfclose(reading), 0);

    SSLOGFILE writing = sslogfopen(path.c_str(), SSLOGF_APPEND, SSLOGF_WRITE);
    ASSERT_NE(writing, SSLOGF_INVALID);
    ASSERT_EQ(sslogfseek(writing, 0, SSLOGF_SEEK_BEGIN), 0);
    EXPECT_EQ(sslogfread(writing, buffer, sizeof buffer), -1);
    EXPECT_EQ(sslogfclose(writing), 0);
    EXPECT_EQ(read_file(path), kOld);
}

/* ---------------------------------------------------------------------- */

/* Each call of the file service refused in turn: the primitive reports it
   with its failure result, hands the error code on, leaves no handle open, and
   changes neither the position nor any file. */
TEST_F(LogFile, EachRefusedCallGivesItsFailureResultAndChangesNothing)
{
    struct Case {
        const char *what, *entry;
        // Every result is widened to int64_t, so that handles, counts and status codes can share
        // one expected column. Calls that work on a path ignore the handle.
        std::function<int64_t(SSLOGFILE)> call;
        int64_t expected;
    };
    const std::string missing = dir.file("missing"), other = dir.file("other");
    // Cast in the same way as the handles returned by the lambdas, so that both sides compare
    // equal.
    const int64_t invalid = (int64_t)(intptr_t)SSLOGF_INVALID;
    // In "open at the end" the file is opened and only the move is refused, so sslogfopen must
    // close the handle it has just got. In "read at the end" an unrefused read would return 0, so
    // -1 tells a failure from the end of the file.
    const Case cases[] = {
        {"open", "CreateFileA",
         [&](SSLOGFILE) { return (int64_t)(intptr_t)open_rw(missing, SSLOGF_APPEND); }, invalid},
        {"open at the end", "SetFilePointer",
         [&](SSLOGFILE) { return (int64_t)(intptr_t)open_rw(other, SSLOGF_APPEND); }, invalid},
        {"close", "CloseHandle", [](SSLOGFILE f) { return (int64_t)sslogfclose(f); }, -1},
        {"delete", "DeleteFileA", [&](SSLOGFILE) { return (int64_t)sslogfdel(other.c_str()); }, -1},
        {"seek", "SetFilePointer", [](SSLOGFILE f) { return sslogfseek(f, 2, SSLOGF_SEEK_BEGIN); },
         -1},
        {"sync", "FlushFileBuffers", [](SSLOGFILE f) { return (int64_t)sslogfsync(f); }, -1},
        {"write", "WriteFile", [](SSLOGFILE f) { return (int64_t)write_text(f, "ab"); }, -1},
        {"read at the end", "ReadFile",
         [](SSLOGFILE f) {
             char buffer[4];
             return (int64_t)sslogfread(f, buffer, sizeof buffer);
         },
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A refused close still counts as closing: the live count drops to 0, and the handle must
        // not be used or closed again.
        const bool closes = std::string(c.entry) == "CloseHandle";
        write_file(path, kOld);
        write_file(other, kOld);
        SSLOGFILE file = open_rw(path, SSLOGF_APPEND);
        ASSERT_NE(file, SSLOGF_INVALID);
        const long faults_before = seam_faults();

        // Armed only after the setup has opened its file, since that open makes the same calls and
        // would use up the fault.
        seam_fail_entry(c.entry, 1, false);
        EXPECT_EQ(c.call(file), c.expected);
        EXPECT_EQ(seam_faults() - faults_before, 1);
        EXPECT_EQ(kiv_os.GetLastError(), (DWORD)SEAM_FAULT_ERROR) << "the code was not handed on";
        EXPECT_EQ(seam_live().files, closes ? 0 : 1);

        if (!closes) {
            // The fault was for one call only, so this seek works. It still finds 10, the end set
            // by the append open, even after the refused move to 2.
            EXPECT_EQ(position(file), 10);
            EXPECT_EQ(sslogfclose(file), 0);
        }
        EXPECT_EQ(read_file(path), kOld);
        EXPECT_EQ(read_file(other), kOld);
        EXPECT_FALSE(file_exists(missing));
        // A delete is refused while a handle is open, so its success shows independently of the
        // live count that none is left.
        EXPECT_EQ(sslogfdel(path.c_str()), 0) << "the file is still held";
    }
}

/* Every fallible call of an append open, a write and a close refused in
   turn, once and from then on: whatever fails, no handle stays open and
   the file holds either its old content or the old content and the write. */
TEST_F(LogFile, AppendWriteCloseLeavesNothingOpenWhateverFails)
{
    struct Outcome {
        bool opened, wrote, closed;
    } outcome{};
    const long runs = seam_exhaust(
        [&] {
            write_file(path, kOld);
            // Reset for each run; otherwise a run that stops early would be judged by the results
            // of the one before.
            outcome = {};
            SSLOGFILE file = open_rw(path, SSLOGF_APPEND);
            if (file == SSLOGF_INVALID)
                return;
            outcome.opened = true;
            outcome.wrote = write_text(file, "ab") == 2;
            // The close is tried even when the write failed, as the handle is open either way.
            outcome.closed = sslogfclose(file) == 0;
        },
        [&](const SeamRun &run) {
            SCOPED_TRACE(::testing::Message()
                         << "call " << run.fail_at << (run.persistent ? " on" : " once"));
            EXPECT_EQ(seam_live(), run.before);
            // A failed close does not undo the write, so the content depends on the write alone.
            EXPECT_EQ(read_file(path), outcome.wrote ? kOld + "ab" : kOld);
            if (run.faults == 0)
                EXPECT_TRUE(outcome.opened && outcome.wrote && outcome.closed);
        });
    // Four calls, each refused once and then persistently, make eight runs, and the run without a
    // fault is the ninth. A new fallible call in this path changes the number.
    EXPECT_EQ(runs, 9) << "open, move, write and close: four fallible calls";
}

} // namespace
