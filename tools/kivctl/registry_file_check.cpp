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

} // namespace

void check_registry_file(Explanation &out)
{
    out.registry_file = kiv_posix::RegistryFileName();
    std::string bytes;
    DWORD error = 0;
    if (!read_whole_file(out.registry_file, bytes, error)) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            out.problems.push_back(
                {"registry-file-missing",
                 "the registry file " + out.registry_file +
                     " does not exist: the registry is empty and no settings key opens",
                 on_fix({}, "makes the file; or name another with KIV_POSIX_REGISTRY")});
        } else {
            out.unreadable = true;
            out.problems.push_back(
                {"registry-file-unreadable",
                 "the registry file " + out.registry_file + " cannot be read (" +
                     result_text((LONG)error) + ")",
                 words_fix("make it readable to the host's user, e.g. chmod a+r " +
                           shell_quoted(out.registry_file))});
        }
        return;
    }
    DroppedLines dropped;
    const RegFileSink sink = {&dropped, ignore_key, ignore_value, ignore_deletion, note_dropped};
    const LONG result = regfile_read((const BYTE *)bytes.data(), bytes.size(), &sink);
    for (const std::string &line : dropped.lines)
        out.registry_notes.push_back(line);
    if (result == ERROR_BADDB || !dropped.lines.empty()) {
        std::string where;
        for (const std::string &line : dropped.lines)
            where += "; " + line;
        out.problems.push_back(
            {"registry-file-malformed",
             "the registry file " + out.registry_file + " is malformed" +
                 (result == ERROR_BADDB ? " (and then nothing in it is read)" : "") +
                 (where.empty() ? std::string(": the reader does not say where") : where),
             words_fix("mend the line(s) named, or rewrite the values: kivctl on")});
    }
}
