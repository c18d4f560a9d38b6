/*
 * cap_checks.cpp - the cap on the trace files: its two values as stored
 * and as the library reads them, their traps, and live files whose cycles
 * are refused (checks.h).
 */
#include "checks.h"

#include <string.h>

#include "fixes.h"
#include "system.h"
#include "texts.h"

namespace {

/* Past this a limit is likely bytes typed where megabytes are meant. */
constexpr uint32_t kLikelyBytes = 100000;
/* A trace line at its longest: the prefix with a time stamp, the tag and
   the message. */
constexpr uint64_t kLongestLine = 52 + KIV_TRACE_MESSAGE_MAX;

/* Megabytes enough for a limit of bytes. */
uint32_t megabytes_for(uint64_t bytes)
{
    // Rounds up, so the suggested limit is never smaller than the bytes asked for: one byte past
    // two units gives 3, exactly two units gives 2.
    const uint64_t mb = (bytes + KIV_TRACE_FILE_LIMIT_UNIT - 1) / KIV_TRACE_FILE_LIMIT_UNIT;
    // At least 1, because a limit of 0 would mean no cap at all. At most kLikelyBytes, so that the
    // suggestion does not itself pass the threshold above which describe_cap() takes a limit for
    // bytes.
    return mb == 0 ? 1 : mb > kLikelyBytes ? kLikelyBytes : (uint32_t)mb;
}

/* A value the library did not query, as the key holds it. */
StoredValue queried(const char *name)
{
    StoredValue value = {};
    DWORD size = sizeof value.abData;
    // size goes in as the room in abData and comes back as the bytes the value has. The result is
    // stored too, since the readers below tell a missing value by it.
    value.lResult =
        kiv_os.RegQueryValueExA(ghSettingsKey, name, nullptr, &value.dwType, value.abData, &size);
    // A failed query can still set size, to more than the buffer holds when the data is too long,
    // so the size is kept only on success.
    value.dwSize = value.lResult == ERROR_SUCCESS ? size : 0;
    return value;
}

std::string limit_read(const StoredValue &stored)
{
    // Any failed query counts as missing here, not just a value that is absent.
    if (stored.lResult != ERROR_SUCCESS)
        return "missing: no cap, the trace files grow without end";
    const int32_t number = stored_number(stored);
    // Zero and negative numbers both turn the cap off. Text that does not read as decimal ends
    // here as well when it gives 0.
    if (number <= 0)
        return std::to_string(number) + ": no cap, the trace files grow without end";
    return std::to_string(number) + " MB: a trace file is renamed once it has reached it";
}

std::string count_read(const StoredValue &stored, bool capped)
{
    // This goes before the look at the stored value: without a limit even a good count has no
    // effect, and the report says so.
    if (!capped)
        return "not read: it means nothing without a limit";
    if (stored.lResult != ERROR_SUCCESS)
        return "missing: 1 renamed file kept";
    const int32_t number = stored_number(stored);
    const uint32_t kept = TraceFileCountKept(number);
    const std::string files =
        std::to_string(kept) + (kept == 1 ? " renamed file kept" : " renamed files kept");
    // Within the range the number is the count kept, so 5 needs no more than "5 renamed files
    // kept". Outside it the stored number is put first, to show that it differs from what is kept.
    if (number >= 1 && number <= KIV_TRACE_FILE_COUNT_MAX)
        return files;
    return std::to_string(number) + ": " + files + (kept > 1 ? ", the most" : "");
}

/* A number of the cap stored so that the library misreads it. */
void look_at_cap_number(Explanation &out, const ValueReport &value, const char *option)
{
    uint32_t meant = 0;
    // Only a misread number is of interest, and one that means 0 is left alone, as there is no
    // useful value to offer in the fix.
    if (read_number(value.stored, meant) != NUMBER_MISREAD || meant == 0)
        return;
    // option is compared as a std::string, since == on two char pointers would compare addresses.
    // A limit meant as 10485760 is past kLikelyBytes and is turned into megabytes; a limit of 50,
    // or any count, is offered as it stands.
    const std::string given = std::string(option) == "--limit" && meant > kLikelyBytes
                                  ? std::to_string(megabytes_for(meant))
                                  : std::to_string(meant);
    const Fix fix = on_fix({option, given}, "as decimal text, REG_SZ");
    // The type is looked at first: a value that is not text is misread whatever its bytes are, and
    // the message shows the number the library makes of them. What is left is text that is
    // misread, reported as hexadecimal.
    if (!is_text_type(value.stored.dwType))
        out.problems.push_back({"value-not-text",
                                std::string(value.name) + " is stored as " +
                                    type_name(value.stored.dwType) +
                                    ": the library reads its bytes as decimal text, which gives " +
                                    std::to_string(stored_number(value.stored)),
                                fix});
    else
        out.problems.push_back({"value-hex",
                                std::string(value.name) + " " + quoted(stored_text(value.stored)) +
                                    " is hexadecimal, which the library does not read: it gives 0",
                                fix});
}

/* Whether a file is held by a process that does not share its deletion:
   an open that asks to delete it is refused. */
bool held_without_delete_sharing(const std::string &path)
{
    // DELETE is only the access asked for; opening and closing the handle removes nothing. All
    // three sharing modes are given so that the probe does not clash with handles that do share
    // deletion.
    HANDLE file = kiv_os.CreateFileA(path.c_str(), DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        kiv_os.CloseHandle(file);
        return false;
    }
    // Other failures, such as a file that is gone or access denied, do not show a holder and give
    // false. The error has to be read before another call can replace it.
    return kiv_os.GetLastError() == ERROR_SHARING_VIOLATION;
}

/* The length of a file, which its writer may hold; false when it is none. */
bool length_of(const std::string &path, uint64_t &length)
{
    // Write sharing is needed because the host may have the file open for writing; without it this
    // open would fail on just the files that matter.
    HANDLE file = kiv_os.CreateFileA(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    const bool known = kiv_os.GetFileSizeEx(file, &size);
    kiv_os.CloseHandle(file);
    length = known ? (uint64_t)size.QuadPart : 0;
    return known;
}

/* The live trace files: the shared one, or each thread's in the folder of
   the example thread's (its name with another id). */
std::vector<std::string> live_files(const Explanation &out)
{
    if (!((uint32_t)out.option & KIV_OPTION_PER_THREAD))
        return {out.file};
    const std::string example = out.example_file;
    char id[16];
    snprintf(id, sizeof id, "%x", (unsigned)EXAMPLE_THREAD_ID);
    // The last occurrence is taken, as the same digits may also stand earlier in the path. If they
    // are found only in the folder part, at is below start and no file is listed.
    const size_t at = example.rfind(id);
    const std::string folder = folder_of(example);
    const size_t start = folder.empty() ? 0 : folder.size() + 1;
    if (at == std::string::npos || at < start)
        return {};
    // With an id of 1a2b, "trace-1a2b.log" splits into the head "trace-" and the tail ".log".
    const std::string head = example.substr(start, at - start),
                      tail = example.substr(at + strlen(id));
    std::vector<std::string> files;
    for (const std::string &name : files_in(folder)) {
        // The size test must stay first: it demands at least one character between head and tail,
        // and keeps the subtractions here and below from wrapping around.
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits =
            name.substr(head.size(), name.size() - head.size() - tail.size());
        // A thread id is 32 bits, so at most 8 digits, in lower case as %x writes them. With the
        // head and tail above, "trace-1f3c.log" is taken and "trace-backup.log" is not.
        if (digits.size() <= 8 && digits.find_first_not_of("0123456789abcdef") == std::string::npos)
            files.push_back(folder.empty() ? name : join_folder(folder, name));
    }
    return files;
}

} // namespace

void describe_cap(Explanation &out)
{
    CapTrail trail;
    // Has to run before the two globals are read below, which then hold the cap as the library
    // took it.
    LoadTraceFileCap(&trail);
    CapReport &cap = out.cap;
    cap.bytes = gqwTraceFileLimit;
    cap.kept = gdwTraceFileCount;
    // The renamed files and the live one, each at the limit, plus one longest line: with 2 kept,
    // three limits and a line. Here 0 stands for no bound.
    cap.most = cap.bytes == 0 ? 0 : (cap.kept + 1) * cap.bytes + kLongestLine;
    cap.limit.name = KIV_VALUE_TRACE_FILE_LIMIT;
    cap.limit.stored = trail.limit;
    cap.limit.read = limit_read(trail.limit);
    /* Without a limit the library asks for no count: asked here, for the
       report. */
    cap.count.name = KIV_VALUE_TRACE_FILE_COUNT;
    // A result of -1 marks a count the load did not ask for; any other result, a failure included,
    // is reported as the load saw it.
    cap.count.stored =
        trail.count.lResult == -1 ? queried(KIV_VALUE_TRACE_FILE_COUNT) : trail.count;
    cap.count.read = count_read(cap.count.stored, cap.bytes != 0);

    look_at_cap_number(out, cap.limit, "--limit");
    look_at_cap_number(out, cap.count, "--count");
    const int32_t limit = stored_number(cap.limit.stored), count = stored_number(cap.count.stored);
    // A limit of 100000 passes and 100001 is reported. The number is positive here, so the casts
    // to uint64_t below keep its value.
    if (cap.bytes != 0 && limit > (int32_t)kLikelyBytes)
        out.problems.push_back(
            {"limit-in-bytes",
             "TraceFileLimit " + std::to_string(limit) +
                 " is megabytes: each trace file may grow " + "to " + size_text(cap.bytes) +
                 " before it is renamed; as bytes, it is " + size_text((uint64_t)limit),
             on_fix({"--limit", std::to_string(megabytes_for((uint64_t)limit))},
                    "the limit in megabytes")});
    // Only with a cap in force, since otherwise the count is not used; the next check covers that
    // case, so the two never report together.
    if (cap.bytes != 0 && cap.count.stored.lResult == ERROR_SUCCESS &&
        count > KIV_TRACE_FILE_COUNT_MAX)
        out.problems.push_back({"count-over-999",
                                "TraceFileCount " + std::to_string(count) + " keeps at most " +
                                    std::to_string(KIV_TRACE_FILE_COUNT_MAX) + " renamed files",
                                on_fix({"--count", std::to_string(KIV_TRACE_FILE_COUNT_MAX)},
                                       "the most that are kept")});
    if (cap.bytes == 0 && cap.count.stored.lResult == ERROR_SUCCESS)
        out.problems.push_back(
            {"count-without-limit",
             "TraceFileCount is there without a TraceFileLimit: there is no cap, and the trace "
             "files grow without end",
             words_fix("kivctl on --limit MB   (a cap of MB megabytes on each trace file)")});
}

void check_cap_applied(Explanation &out)
{
    const CapReport &cap = out.cap;
    // Relies on describe_cap() having filled out.cap already.
    if (cap.bytes == 0 || out.file.empty())
        return;
    for (const std::string &live : live_files(out)) {
        uint64_t length = 0;
        // A file is renamed only once it has reached the limit, so its last line may carry it
        // past. Only a length beyond that allowance shows a refused cycle; a file whose length
        // cannot be read is passed over.
        if (!length_of(live, length) || length <= cap.bytes + kLongestLine)
            continue;
        std::string held;
        // Goes through the generations from 1 up to the number kept and stops at the first one
        // held, which is the one named in the problem.
        for (uint32_t k = 1; k <= cap.kept && held.empty(); k++) {
            char name[KIV_GENERATION_NAME_SIZE];
            BuildGenerationFileName(live.c_str(), k, name);
            if (path_exists(name) && held_without_delete_sharing(name))
                held = name;
        }
        // Without a held generation the cause cannot be told from here, so the text points to the
        // library's notice and lists likely causes.
        std::string why = held.empty()
                              ? "; the library's notice names the file and the error (on Windows "
                                "in the debug output, DebugView; natively on standard error with "
                                "KIV_DEBUG=1): a program that reads it without sharing delete, a "
                                "folder that refuses the rename, or a full disk"
                              : ": " + held +
                                    " is held open by a process that does not share "
                                    "its deletion";
        if (!held.empty())
            for (const std::string &writer : writers_of(held))
                why += " (" + writer + ")";
        out.problems.push_back(
            {"cap-not-applied",
             "the cap is not being applied: the trace file " + live + " is " + size_text(length) +
                 ", past its TraceFileLimit of " + size_text(cap.bytes) +
                 ", so the host's cycles of it are refused" + why,
             words_fix(held.empty() ? "close what holds the file the notice names: the library "
                                      "tries again after each limit's worth of lines"
                                    : "close the program that holds " + held +
                                          " (kivtrace shares deletion, and holds up no cycle)")});
    }
}
