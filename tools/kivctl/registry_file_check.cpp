/*
 * registry_file_check.cpp - natively the registry is a file, which can
 * itself be missing, unreadable or malformed: the check of that file, by
 * the stand-in's own reader (checks.h).
 */
#include "checks.h"

#include "fixes.h"
#include "posix_os.h"
#include "regfile.h"
#include "system.h"
#include "texts.h"

namespace {

struct DroppedLines {
    std::vector<std::string> lines;
};

int ignore_key(void *, const char *, size_t, int)
{
    return 1;
}
int ignore_value(void *, const char *, size_t, DWORD, const BYTE *, DWORD)
{
    return 1;
}
int ignore_deletion(void *, const char *, size_t)
{
    return 1;
}

void note_dropped(void *context, size_t line, const char *reason)
{
    ((DroppedLines *)context)->lines.push_back("line " + std::to_string(line) + ": " + reason);
}

/* Whether the file reads whole: no line dropped. */
bool reads_whole(const std::string &bytes, DroppedLines &dropped)
{
    const RegFileSink sink = {&dropped, ignore_key, ignore_value, ignore_deletion, note_dropped};
    return regfile_read((const BYTE *)bytes.data(), bytes.size(), &sink) == ERROR_SUCCESS &&
           dropped.lines.empty();
}

} // namespace

HeaderRepair registry_file_header(const std::string &bytes, std::string &mended)
{
    DroppedLines dropped;
    const RegFileSink sink = {&dropped, ignore_key, ignore_value, ignore_deletion, nullptr};
    if (regfile_read((const BYTE *)bytes.data(), bytes.size(), &sink) != ERROR_BADDB)
        return HEADER_PRESENT;
    if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        return HEADER_UNSAFE;
    const char *eol = bytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    mended = std::string("REGEDIT4") + eol + eol + bytes;
    DroppedLines after;
    return reads_whole(mended, after) ? HEADER_ADDED : HEADER_UNSAFE;
}

void check_registry_file(Explanation &out)
{
    out.registry_file = kiv_posix::registry_file_name();
    const std::string &file = out.registry_file;
    std::string bytes;
    DWORD error = 0;
    if (!read_whole_file(file, bytes, error)) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            out.problems.push_back(
                {"registry-file-missing",
                 "the registry file " + file +
                     " does not exist: the registry is empty and no settings key opens",
                 on_fix({}, "makes the file; or name another with KIV_POSIX_REGISTRY"),
                 STAGE_REGISTRY});
        } else {
            out.unreadable = true;
            out.problems.push_back(
                {"registry-file-unreadable",
                 "the registry file " + file + " cannot be read (" + result_text((LONG)error) + ")",
                 words_fix("make it readable to the host's user, e.g. chmod "
                           "a+r " +
                           shell_quoted(file)),
                 STAGE_REGISTRY});
        }
        return;
    }
    DroppedLines dropped;
    const RegFileSink sink = {&dropped, ignore_key, ignore_value, ignore_deletion, note_dropped};
    const LONG result = regfile_read((const BYTE *)bytes.data(), bytes.size(), &sink);
    for (const std::string &line : dropped.lines)
        out.registry_notes.push_back(line);
    if (result == ERROR_BADDB) {
        /* A registry that cannot be read, as a refused one: exit status 2. */
        out.unreadable = true;
        std::string mended;
        const bool safe = bytes.empty() || registry_file_header(bytes, mended) == HEADER_ADDED;
        out.problems.push_back(
            {"registry-file-no-header",
             "the registry file " + file +
                 (bytes.empty() ? " is empty" : " does not begin with the line REGEDIT4") +
                 ", which the reader needs: nothing in it is read, and no settings key opens",
             safe ? on_fix({}, bytes.empty() ? "writes the file anew"
                                             : "adds that line; every other line of the file "
                                               "reads as it is")
                  : words_fix("add the line REGEDIT4 at the head of " + file +
                              " by hand, and mend the lines that would not read then (kivctl "
                              "on does not rewrite a file it cannot read whole)"),
             STAGE_REGISTRY});
    } else if (!dropped.lines.empty()) {
        std::string where;
        for (const std::string &line : dropped.lines)
            where += "; " + line;
        out.problems.push_back({"registry-file-malformed",
                                "the registry file " + file + " is malformed" + where,
                                words_fix("mend the line(s) named (kivctl on rewrites those of "
                                          "the four values)")});
    }
}
