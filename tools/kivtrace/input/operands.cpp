/*
 * operands.cpp - from operands to files.
 */
#include "input/operands.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <set>

#include "input/generations.h"
#include "system.h"

namespace {

// A backslash, like the drive colon in split_path, counts only where names fold case; elsewhere it
// is an ordinary character of a name.
bool is_separator(char c)
{
    return c == '/' || (names_fold_case() && c == '\\');
}

bool same_char(char a, char b, bool fold_case)
{
    // tolower is undefined for a negative char other than EOF, hence the casts for bytes above
    // 127.
    return fold_case ? tolower((unsigned char)a) == tolower((unsigned char)b) : a == b;
}

enum OperandKind { OPERAND_FILE, OPERAND_FOLDER, OPERAND_PATTERN, OPERAND_STDIN };

// The order of the tests decides: "-" is standard input even when a folder has that name, which
// "./-" still reaches.
OperandKind operand_kind(const std::string &operand)
{
    if (operand == STDIN_PATH)
        return OPERAND_STDIN;
    if (is_folder(operand))
        return OPERAND_FOLDER;
    uint64_t size;
    std::string folder, name;
    split_path(operand, folder, name);
    // A regular file whose own name holds a star or question mark is read as that file, not
    // expanded.
    if (name.find_first_of("*?") != std::string::npos && !regular_file_size(operand, size))
        return OPERAND_PATTERN;
    return OPERAND_FILE;
}

/* Appends the histories of one operand's files, in the order of their
   live files' names: "-" as it is, a file (there or not) with the
   generations beside it, a pattern's matches with theirs.  False when a
   folder cannot be listed. */
bool list_operand(const std::string &operand, OperandKind kind, std::vector<History> &histories)
{
    if (kind == OPERAND_STDIN) {
        histories.push_back(History{operand, {HistoryFile{operand, 0}}});
        return true;
    }
    if (kind == OPERAND_FILE) {
        // history_of ends with the operand itself even when it does not exist, so a file operand
        // never comes out empty in resolve_operands.
        histories.push_back(history_of(operand));
        return true;
    }
    std::string folder = operand, pattern;
    if (kind == OPERAND_PATTERN)
        split_path(operand, folder, pattern);
    std::vector<std::string> names;
    if (!list_folder(folder.empty() ? "." : folder, names))
        return false;
    std::sort(names.begin(), names.end());
    // A folder split off a pattern keeps its separator, or is empty, so the name is simply
    // appended; a folder operand may come without one.
    const auto path_of = [&](const std::string &name) {
        return kind == OPERAND_FOLDER ? join_folder(folder, name) : folder + name;
    };
    std::vector<std::string> paths;
    std::set<std::string> taken, lives;
    for (const std::string &name : names)
        if (kind == OPERAND_FOLDER ||
            name_matches(pattern.c_str(), name.c_str(), names_fold_case())) {
            const std::string path = path_of(name);
            std::string live;
            if (generation_of(path, live) == 0)
                lives.insert(path);
            taken.insert(path);
            paths.push_back(path);
        }
    /* A matched live file's generations come with it, matched or not. */
    if (kind == OPERAND_PATTERN)
        for (const std::string &name : names) {
            const std::string path = path_of(name);
            std::string live;
            // With "trace.log*", trace.log matches and brings trace.1.log, which does not. With
            // "trace.?.log" no live file matches, so nothing is added. The insert comes last, so
            // that it records only paths that are listed, and it keeps out those matched above.
            if (generation_of(path, live) != 0 && lives.count(live) && taken.insert(path).second)
                paths.push_back(path);
        }
    for (History &history : order_histories(paths))
        histories.push_back(std::move(history));
    return true;
}

} // namespace

void split_path(const std::string &path, std::string &folder, std::string &name)
{
    size_t cut = path.size();
    // Where drives exist, "C:trace.log" splits into "C:" and "trace.log". Without a separator cut
    // reaches 0 and the folder is empty, which callers list as ".".
    while (cut > 0 && !is_separator(path[cut - 1]) && !(names_fold_case() && path[cut - 1] == ':'))
        cut--;
    folder = path.substr(0, cut);
    name = path.substr(cut);
}

bool operand_exists(const std::string &operand)
{
    uint64_t size;
    std::string folder, name;
    switch (operand_kind(operand)) {
    case OPERAND_PATTERN:
        split_path(operand, folder, name);
        // The folder is enough: the pattern may match nothing yet.
        return is_folder(folder.empty() ? "." : folder);
    case OPERAND_FILE:
        return regular_file_size(operand, size);
    default:
        return true;
    }
}

bool name_matches(const char *pattern, const char *name, bool fold_case)
{
    /* Iterative, with one point to go back to: the last star. */
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        // Tested before equality, so that a star in the name does not use up the pattern's star as
        // a plain character.
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && same_char(*pattern, *name, fold_case))) {
            pattern++;
            name++;
        } else if (star) {
            // The star takes one more character and the rest is tried again: for "*.log" on
            // "a.b.log", the first dot fails at "b", and the star grows until it holds "a.b".
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which may stand for nothing, can remain.
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

void resolve_operands(const std::vector<std::string> &operands, bool allow_empty,
                      std::vector<OperandFile> &files, std::vector<std::string> &problems,
                      const std::vector<bool> *skip)
{
    // Starts with the files already listed, so a path stays with the first operand that named it.
    std::set<std::string> seen;
    for (const OperandFile &file : files)
        seen.insert(file.path);
    for (uint32_t i = 0; i < operands.size(); i++) {
        if (skip && i < skip->size() && (*skip)[i])
            continue;
        const std::string &operand = operands[i];
        const OperandKind kind = operand_kind(operand);
        std::vector<History> found;
        if (!list_operand(operand, kind, found))
            problems.push_back("cannot read the folder " + operand);
        else if (found.empty() && kind == OPERAND_PATTERN && !allow_empty)
            problems.push_back("no file matches " + operand);
        else if (found.empty() && kind == OPERAND_FOLDER && !allow_empty)
            problems.push_back("no file in the folder " + operand);
        for (const History &history : found) {
            bool last_continues = false;
            for (const HistoryFile &file : history.files) {
                if (!seen.insert(file.path).second)
                    continue;
                // Set only once a next file is really added, and before push_back, while back() is
                // still the earlier one. add_sources links such a file to the index right after
                // it, so the two must stay adjacent. If trace.1.log was seen before, trace.2.log
                // continues straight to trace.log.
                if (last_continues)
                    files.back().continues = true;
                files.push_back(OperandFile{file.path, i, file.generation, false});
                last_continues = true;
            }
        }
    }
}

// Only the digits just before the dot are compared, in lower case: "TraceLog1a2c.trc" fits thread
// 0x1a2c with base "TraceLog.trc", and also 0x2c with base "TraceLog1a.trc". On false, base is
// left as it was.
bool thread_file_base(const std::string &name, uint32_t tid, std::string &base)
{
    char id[16];
    const size_t size = size_t(snprintf(id, sizeof id, "%x", (unsigned)tid));
    const size_t dot = name.rfind('.');
    // The dot < size test keeps dot - size from wrapping below zero on a short name.
    if (dot == std::string::npos || dot < size || name.compare(dot - size, size, id) != 0)
        return false;
    base = name.substr(0, dot - size) + name.substr(dot);
    return true;
}
