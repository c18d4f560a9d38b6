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

/* The options of kivctl on that write a number as it is meant. */
std::vector<std::string> number_options(SettingsValue which, uint32_t meant)
{
    // Both options are spelled out whatever the bits are, so a cleared bit is written as cleared
    // and not left to a default.
    if (which == VALUE_OPTION)
        return {meant & KIV_OPTION_PER_THREAD ? "--per-thread" : "--shared",
                meant & KIV_OPTION_TIMESTAMP ? "--timestamps" : "--no-timestamps"};
    // The mask is printed signed: 0xFFFFFFFF becomes "-1", one of the forms parse_mask accepts.
    return {which == VALUE_LEVEL ? "--level" : "--cat", std::to_string((int32_t)meant)};
}

/* The fix of a number stored so that the library misreads it. */
Fix number_fix(SettingsValue which, NumberReading reading, uint32_t meant)
{
    // A ready command needs a known number. A level or category of 0 gets the worded advice
    // instead, but an option of 0 is a real choice: "--shared --no-timestamps". A REG_DWORD level
    // of 31 gives "--level 31".
    if (reading == NUMBER_MISREAD && (meant != 0 || which == VALUE_OPTION))
        return on_fix(number_options(which, meant), "as decimal text, REG_SZ");
    const char *option = which == VALUE_LEVEL ? "--level MASK"
                         : which == VALUE_CATEGORY
                             ? "--cat TAGS"
                             : "--per-thread|--shared --timestamps|--no-timestamps";
    return words_fix(std::string("kivctl on ") + option + "   (writes it as decimal text, REG_SZ)");
}

void look_at_number(Explanation &out, SettingsValue which)
{
    const StoredValue &value = out.values[which].stored;
    const std::string name = value_name(which);
    const Stage stage = which == VALUE_LEVEL      ? STAGE_LEVEL
                        : which == VALUE_CATEGORY ? STAGE_CATEGORY
                                                  : STAGE_OPTION;
    uint32_t meant = 0;
    const NumberReading reading = read_number(value, meant);
    if (reading == NUMBER_MISSING || reading == NUMBER_AS_MEANT)
        return;
    // Text gets this far just when it has a 0x prefix, since read_number returns NUMBER_AS_MEANT
    // for other text. The else branch can therefore call it hexadecimal without testing again.
    if (!is_text_type(value.dwType))
        out.problems.push_back({"value-not-text",
                                name + " is stored as " + type_name(value.dwType) +
                                    ": the library reads its bytes as decimal text, which gives " +
                                    std::to_string(stored_number(value)),
                                number_fix(which, reading, meant), stage});
    else
        out.problems.push_back({"value-hex",
                                name + " " + quoted(stored_text(value)) +
                                    " is hexadecimal, which the library does not read: it gives 0",
                                number_fix(which, reading, meant), stage});
}

} // namespace

// Works on an Explanation whose stored values and resulting file name are already filled in. It
// first words how each value was read, then appends problems with their fixes: the three numbers,
// then the file name.
void describe_values(Explanation &out)
{
    ValueReport &file = out.values[VALUE_FILE_NAME];
    const StoredValue &stored = file.stored;
    // The first read did not fit its buffer. Asking again without a buffer yields just the type
    // and the full size, which the file-name-too-long problem reports.
    if (stored.lResult == ERROR_MORE_DATA && ghSettingsKey != nullptr)
        kiv_os.RegQueryValueExA(ghSettingsKey, KIV_VALUE_TRACE_FILE_NAME, nullptr, &file.full_type,
                                nullptr, &file.full_size);
    // The order of these tests matters. The -1 marker and ERROR_MORE_DATA are also different from
    // ERROR_SUCCESS, so they must come before the general failure. A size of 0 is tested before
    // the empty name because no data leaves the name alone, whereas a stored empty string switches
    // tracing off.
    if (stored.lResult == -1)
        file.read = "not read";
    else if (stored.lResult == ERROR_MORE_DATA)
        file.read = "260 characters or more: read as missing, so the default file " +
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

    // Indexed by SettingsValue; the first slot is blank because the loop starts after the file
    // name.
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
        // The number is shown signed but tested as an unsigned mask, so a category of -1 reads
        // "-1" followed by the category names.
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

    if (stored.lResult == ERROR_SUCCESS && is_text_type(stored.dwType) &&
        has_variable_reference(out.file)) {
        /* Expanded here, in kivctl's environment: the only name that mends it. */
        const std::string expanded = expand_variables(out.file);
        // If a reference is still there after expansion, no full name can be offered, so the fix
        // becomes words for the reader to complete. Otherwise the expanded name goes straight into
        // a command.
        out.problems.push_back(
            {"value-not-expanded",
             "TraceFileName " + quoted(out.file) + " (" + type_name(stored.dwType) +
                 ") holds a variable, which the library does not expand: it opens that name "
                 "literally",
             has_variable_reference(expanded)
                 ? words_fix("kivctl on --file FULL-NAME   (the name with its variables written "
                             "out)")
                 : on_fix({"--file", expanded}, "the name expanded"),
             STAGE_FILE_NAME});
    } else if (stored.lResult == ERROR_SUCCESS && !is_text_type(stored.dwType)) {
        out.problems.push_back({"value-not-text",
                                "TraceFileName is stored as " + type_name(stored.dwType) +
                                    ": its bytes are taken as the file's name",
                                words_fix("kivctl on --file NAME"), STAGE_FILE_NAME});
    }
    if (stored.lResult == ERROR_MORE_DATA)
        out.problems.push_back(
            {"file-name-too-long",
             "TraceFileName is " + std::to_string(file.full_size) +
                 " bytes long: the library ignores a name of 260 characters or more, and "
                 "traces to the default file " +
                 quoted(KIV_DEFAULT_TRACE_FILE) + " instead, with the masks reset",
             words_fix("kivctl on --file NAME   (a name of at most 259 characters)"),
             STAGE_FILE_NAME});
    // Limited to a value that does not exist. Other read failures, such as a refused access, are
    // worded as missing above but raise no problem here.
    if (stored.lResult == ERROR_FILE_NOT_FOUND)
        out.problems.push_back(
            {"file-name-missing",
             "TraceFileName is missing, which does not switch tracing off: it means the "
             "default file " +
                 quoted(KIV_DEFAULT_TRACE_FILE) + " (the masks then come from their own values)",
             words_fix("kivctl off   (an empty TraceFileName: the documented off); or "
                       "kivctl on --file NAME"),
             STAGE_FILE_NAME});
}

/* Opens the file as the library does, without leaving a file behind.  A
   name with a variable is mended by its own fix alone: no fix here may
   make its folder literally. */
bool trace_file_opens(Explanation &out, const std::string &name, bool shared)
{
    const bool mendedByName = has_variable_reference(out.file);
    // Takes its text from out.off_reason, so that must be set before each call. With a variable in
    // the name the problem is withheld, yet the reason stays set and the function still returns
    // false.
    auto problem = [&](const char *id, const Fix &fix) {
        if (!mendedByName)
            out.problems.push_back({id, out.off_reason, fix, STAGE_FILE});
    };
    const std::string folder = folder_of(name);
    if (!is_absolute_path(name))
        out.notes.push_back("the trace file name " + quoted(name) +
                            " is relative: the host opens it from its own working folder");
    // A bare file name has no folder and skips this test. Checking before the open gives a missing
    // folder its own problem and a fix that makes it, instead of a general open error.
    if (!folder.empty() && !is_folder(folder)) {
        out.off_reason = "the trace file's folder " + folder +
                         " does not exist (the library makes the file, not its folder)";
        problem("folder-missing", on_fix({"--file", out.file}, "makes the folder"));
        return false;
    }
    // OPEN_EXISTING neither creates nor truncates, so an existing trace keeps its contents.
    // Sharing for reading alone makes the open fail with ERROR_SHARING_VIOLATION while another
    // process has the file open for writing.
    HANDLE file = kiv_os.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD existing = file == INVALID_HANDLE_VALUE ? kiv_os.GetLastError() : 0;
    // A missing file is tried by creating it, and closing the handle deletes it again. CREATE_NEW
    // matters: if another process makes the file in between, this call fails instead of marking
    // that process's file for deletion.
    if (file == INVALID_HANDLE_VALUE && existing == ERROR_FILE_NOT_FOUND)
        file = kiv_os.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        kiv_os.CloseHandle(file);
        return true;
    }
    // Picks the error of the attempt that decided. For a missing file in a folder that refuses
    // writing, the first open gives ERROR_FILE_NOT_FOUND and the second ERROR_ACCESS_DENIED, which
    // is the one reported. No system call may come between that second open and this line, or its
    // error could be lost.
    const DWORD error = existing == ERROR_FILE_NOT_FOUND ? kiv_os.GetLastError() : existing;
    if (error == ERROR_SHARING_VIOLATION) {
        // The list may be empty, in which case the message says that the system does not name the
        // holder.
        const std::vector<std::string> writers = writers_of(name);
        std::string which;
        for (const std::string &writer : writers)
            which += (which.empty() ? "" : ", ") + writer;
        out.off_reason =
            "the trace file " + name + " is held open for writing by another " + "process" +
            (which.empty() ? std::string(" (the system does not say which)") : " (" + which + ")") +
            ": this host's open fails and its lines are dropped";
        // A file per thread helps just when the file is shared now; if the option is already set,
        // stopping the other process is what remains.
        problem("file-held", shared ? on_fix({"--per-thread"}, "a file per thread: no two "
                                                               "processes share one; or stop the "
                                                               "other process")
                                    : words_fix("stop the other process"));
        return false;
    }
    out.off_reason =
        "the trace file " + name + " cannot be opened (" + result_text((LONG)error) + ")";
    // is_refusal chooses both the problem's id and its advice: a refusal points at the folder's
    // permissions, with "." standing for the folder of a bare name, and other errors suggest a
    // different file name.
    problem(is_refusal(error) ? "folder-not-writable" : "file-not-opened",
            words_fix(is_refusal(error) ? "let the host's user write to " +
                                              (folder.empty() ? std::string(".") : folder) +
                                              ", or kivctl on --file NAME elsewhere"
                                        : "kivctl on --file NAME"));
    return false;
}
