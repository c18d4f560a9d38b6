/*
 * value_checks.cpp - the checks of the four values as stored and as read,
 * and of the trace file they name (checks.h).
 */
#include "checks.h"

#include <string.h>

#include "fixes.h"
#include "system.h"
#include "texts.h"

namespace {

/* The fix of a number: kivctl on with the option that writes it. */
Fix number_fix(SettingsValue which, const std::string &number)
{
    if (which == VALUE_OPTION)
        return words_fix("kivctl on [--per-thread] [--timestamps]   (writes TraceOption " + number +
                         " as decimal text)");
    if (number == "N")
        return words_fix(std::string("kivctl on ") + (which == VALUE_LEVEL ? "--level" : "--cat") +
                         " N   (writes it as decimal text, REG_SZ)");
    return on_fix({which == VALUE_LEVEL ? "--level" : "--cat", number},
                  "writes it as decimal text, REG_SZ");
}

void look_at_number(Explanation &out, SettingsValue which)
{
    const StoredValue &value = out.values[which].stored;
    const char *name = value_name(which);
    if (value.lResult != ERROR_SUCCESS)
        return;
    const int32_t number = stored_number(value);
    if (!is_text_type(value.dwType)) {
        std::string meant;
        if (value.dwType == REG_DWORD && value.dwSize == 4) {
            uint32_t dword;
            memcpy(&dword, value.abData, 4);
            meant = std::to_string((int32_t)dword);
        }
        out.problems.push_back({"value-not-text",
                                std::string(name) + " is stored as " + type_name(value.dwType) +
                                    ": the library reads its bytes as decimal text, which gives " +
                                    std::to_string(number),
                                number_fix(which, meant.empty() ? "N" : meant)});
        return;
    }
    std::string text = stored_text(value);
    const size_t digits = text.find_first_not_of(" \t\r\n\v\f+-");
    if (digits != std::string::npos &&
        (text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0)) {
        uint32_t mask = 0;
        const bool known = parse_mask(text.substr(digits), mask);
        out.problems.push_back(
            {"value-hex",
             std::string(name) + " " + quoted(text) +
                 " is hexadecimal, which the library does not read: it gives 0",
             number_fix(which, known ? std::to_string((int32_t)mask) : std::string("N"))});
    }
}

} // namespace

void describe_values(Explanation &out)
{
    ValueReport &file = out.values[VALUE_FILE_NAME];
    const StoredValue &stored = file.stored;
    if (stored.lResult == -1)
        file.read = "not read";
    else if (stored.lResult == ERROR_MORE_DATA)
        file.read = "longer than 259 characters: read as missing, so the default file " +
                    quoted(KIV_DEFAULT_TRACE_FILE) + " with the masks reset";
    else if (stored.lResult != ERROR_SUCCESS)
        file.read = "missing (" + result_text(stored.lResult) + "): the default file " +
                    quoted(KIV_DEFAULT_TRACE_FILE) +
                    ", and the three masks reset to 0 before their own values";
    else if (stored.dwSize == 0)
        file.read = "no data: the trace file name stays as it was (empty)";
    else if (out.file.empty())
        file.read = "empty: tracing is off";
    else
        file.read = "the trace file " + quoted(out.file);

    const char *levelName[] = {"", "TraceLevel", "TraceCategory", "TraceOption"};
    for (int i = VALUE_LEVEL; i < VALUE_COUNT; i++) {
        ValueReport &value = out.values[i];
        if (value.stored.lResult == -1) {
            value.read = "not read";
            continue;
        }
        if (value.stored.lResult != ERROR_SUCCESS) {
            value.read = "missing (" + result_text(value.stored.lResult) + "): " + levelName[i] +
                         " stays as it was";
            continue;
        }
        const int32_t number = stored_number(value.stored);
        value.read = std::to_string(number);
        if (i == VALUE_LEVEL && number == 0)
            value.read += ": leaves TraceLevel as it was";
        else if (i == VALUE_CATEGORY)
            value.read += " (" + category_names((uint32_t)number) + ")";
        else if (i == VALUE_OPTION)
            value.read += std::string(" (") +
                          ((uint32_t)number & KIV_OPTION_PER_THREAD ? "per-thread" : "shared") +
                          ((uint32_t)number & KIV_OPTION_TIMESTAMP ? ", time stamps" : "") + ")";
    }

    for (SettingsValue which : {VALUE_LEVEL, VALUE_CATEGORY, VALUE_OPTION})
        look_at_number(out, which);

    if (stored.lResult == ERROR_SUCCESS && stored.dwType == REG_EXPAND_SZ &&
        out.file.find('%') != std::string::npos)
        out.problems.push_back(
            {"value-not-expanded",
             "TraceFileName is REG_EXPAND_SZ " + quoted(out.file) +
                 ": the library does not expand it, and opens that name literally",
             on_fix({"--file", expand_variables(out.file)}, "")});
    else if (stored.lResult == ERROR_SUCCESS && !is_text_type(stored.dwType))
        out.problems.push_back({"value-not-text",
                                "TraceFileName is stored as " + type_name(stored.dwType) +
                                    ": its bytes are taken as the file's name",
                                words_fix("kivctl on --file NAME")});
    if (stored.lResult == ERROR_FILE_NOT_FOUND)
        out.problems.push_back(
            {"file-name-missing",
             "TraceFileName is missing, which does not switch tracing off: it means the "
             "default file " +
                 quoted(KIV_DEFAULT_TRACE_FILE) + " (the masks then come from their own values)",
             words_fix("kivctl off   (the documented off: an empty TraceFileName, masks 0); or "
                       "kivctl on --file NAME")});
}

/* Opens the file as the library does, without leaving a file behind. */
bool trace_file_opens(Explanation &out, const std::string &name, bool shared)
{
    const std::string folder = folder_of(name);
    if (!is_absolute_path(name))
        out.notes.push_back("the trace file name " + quoted(name) +
                            " is relative: the host opens it from its own working folder");
    if (!folder.empty() && !is_folder(folder)) {
        out.off_reason = "the trace file's folder " + folder +
                         " does not exist (the library makes the file, not its folder)";
        out.problems.push_back(
            {"folder-missing", out.off_reason, on_fix({"--file", out.file}, "makes the folder")});
        return false;
    }
    HANDLE file = kiv_os.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD existing = file == INVALID_HANDLE_VALUE ? kiv_os.GetLastError() : 0;
    if (file == INVALID_HANDLE_VALUE && existing == ERROR_FILE_NOT_FOUND)
        file = kiv_os.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        kiv_os.CloseHandle(file);
        return true;
    }
    const DWORD error = existing == ERROR_FILE_NOT_FOUND ? kiv_os.GetLastError() : existing;
    if (error == ERROR_SHARING_VIOLATION) {
        const std::vector<std::string> writers = writers_of(name);
        std::string which;
        for (const std::string &writer : writers)
            which += (which.empty() ? "" : ", ") + writer;
        out.off_reason =
            "the trace file " + name + " is held open for writing by another " + "process" +
            (which.empty() ? std::string(" (the system does not say which)") : " (" + which + ")") +
            ": this host's open fails and its lines are dropped";
        out.problems.push_back(
            {"file-held", out.off_reason,
             shared ? on_fix({"--per-thread"}, "a file per thread: no two processes share one; or "
                                               "stop the other process")
                    : words_fix("stop the other process")});
        return false;
    }
    out.off_reason =
        "the trace file " + name + " cannot be opened (" + result_text((LONG)error) + ")";
    out.problems.push_back(
        {is_refusal(error) ? "folder-not-writable" : "file-not-opened", out.off_reason,
         words_fix(is_refusal(error) ? "let the host's user write to " +
                                           (folder.empty() ? std::string(".") : folder) +
                                           ", or kivctl on --file NAME elsewhere"
                                     : "kivctl on --file NAME")});
    return false;
}
