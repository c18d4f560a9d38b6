/*
 * explain.cpp - the settings load of the library, run as the host runs it,
 * and what follows from each of its steps (explain.h).
 *
 * The host's situation is set up through the library's platform table: its
 * "KIV_KEY" and the place of its provider module reach the library's own
 * code as the host's process would give them.  Everything else (the
 * registry, the files) is the real thing.
 */
#include "explain.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "system.h"
#if !defined(_WIN32)
#include "posix_os.h"
#include "regfile.h"
#endif

namespace {

/* ---- the host's situation, through the platform table ---------------- */

const HostView *gHost;
// While set, host_getenv answers null for KIV_KEY, so that the load goes on as if the variable
// were not there.
bool gHideEnvironment;
// The platform table as it was before enter_host changed it. The host_ functions pass on to it
// what they do not answer themselves, and each load puts kiv_os back from it.
kiv_syscalls gReal;
/* Stands for the provider module in this process; it goes only to the
   GetModuleFileNameA below. */
HMODULE const kProviderHandle = (HMODULE)(uintptr_t)0x4B1D0000u;

bool same_text_ignoring_case(const char *a, const char *b)
{
    // The casts keep tolower defined for bytes above 0x7f, which are negative where char is
    // signed.
    for (; *a && *b; a++, b++)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
            return false;
    // True only when both texts ended together: "abc" against "ab" leaves 'c' against the
    // terminator and gives false.
    return *a == *b;
}

char *WINAPI host_getenv(const char *name)
{
    // KIV_KEY has three answers: hidden, the host's own text, or what this process has. A host key
    // given as empty text is returned as "", not as unset. The pointer is into the HostView, which
    // must therefore live as long as the load may use it.
    if (strcmp(name, KIV_ENV_KEY) == 0) {
        if (gHideEnvironment)
            return nullptr;
        if (gHost->env_key_given)
            return (char *)gHost->env_key.c_str();
    }
    return gReal.getenv(name);
}

HMODULE WINAPI host_GetModuleHandleA(LPCSTR name)
{
    // With --key the provider is not reported as loaded, so the key file beside it plays no part.
    // The handle given out is no real module; host_GetModuleFileNameA is what gives it a path.
    if (!gHost->provider.empty() && gHost->key.empty() && name != nullptr &&
        same_text_ignoring_case(name, KIV_PROVIDER_MODULE))
        return kProviderHandle;
    return gReal.GetModuleHandleA(name);
}

DWORD WINAPI host_GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size)
{
    if (module != kProviderHandle)
        return gReal.GetModuleFileNameA(module, path, size);
    /* As Windows does: cut to size - 1 characters, and then size. */
    const std::string &name = gHost->provider;
    if (size == 0)
        return 0;
    // With size 260, a name of 259 characters fits and returns 259; one of 300 is cut to 259
    // characters plus the terminator and returns 260, by which the caller sees the cut.
    const DWORD length = name.size() < size ? (DWORD)name.size() : size - 1;
    memcpy(path, name.data(), length);
    path[length] = '\0';
    return name.size() < size ? length : size;
}

/* The module's settings as a process attach leaves them before its load. */
void reset_settings(void)
{
    // One call of explain loads the settings several times in this process, so the key that the
    // load before left open is closed here.
    if (ghSettingsKey != nullptr)
        kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    TraceLevel = TraceCategory = TraceOption = TraceDynamic = 0;
    gszTraceFileName[0] = '\0';
    // An earlier enter_host may have put the path of --key here, so the default has to be written
    // back.
    lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

/* Puts the module in the host's situation: its environment and provider
   seen through the platform table, the settings as before a load.  The
   caller puts kiv_os back from gReal. */
void enter_host(const HostView &host, bool hideEnvironment)
{
    // Only the address is kept: the HostView must stay alive while the host_ functions are in the
    // table.
    gHost = &host;
    // --key hides KIV_KEY as well, so that the variable cannot take the place of the path copied
    // in below.
    gHideEnvironment = hideEnvironment || !host.key.empty();
    // The table is saved before its entries change. Entering twice without putting kiv_os back
    // would save the host_ functions themselves, and they would then call themselves without end.
    gReal = kiv_os;
    kiv_os.getenv = host_getenv;
    kiv_os.GetModuleHandleA = host_GetModuleHandleA;
    kiv_os.GetModuleFileNameA = host_GetModuleFileNameA;
    // The reset writes the default key path, so it has to come before the path of --key is copied
    // over it. lstrcpynA cuts a longer path to the buffer and terminates it.
    reset_settings();
    if (!host.key.empty())
        lstrcpynA(gszSettingsKeyPath, host.key.c_str(), sizeof gszSettingsKeyPath);
}

/* One load of the settings, in the host's situation. */
void load_as_host(const HostView &host, bool hideEnvironment, SettingsTrail &trail)
{
    enter_host(host, hideEnvironment);
    // The trail is emptied first, so that no result of an earlier load can be taken for one of
    // this load.
    ClearSettingsTrail(&trail);
    LoadTraceSettings(0, &trail);
    // Only the table goes back. The settings that the load left in the module (TraceLevel,
    // gszTraceFileName, the open key) stay, and explain reads them from there.
    kiv_os = gReal;
}

/* ---- the host's trace calls, by the library's own entry point -------- */

std::vector<std::string> gOpened;

HANDLE WINAPI refuse_open(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    // Notes the name and then fails as a refused open does, last error included, so that the
    // library takes its usual path for a file it may not open.
    gOpened.push_back(name);
    gReal.SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// Swallows the debug output of the simulated trace calls, which would otherwise reach a debugger
// as if a host had written it.
void WINAPI keep_quiet(LPCSTR)
{
}

/* The files that the host's trace calls, one per category at every level,
   would open.  The load, the mode and the gates are the library's own
   (process attach, then KivTrace); the opens are refused, so that nothing
   is made. */
std::vector<std::string> files_a_host_opens(const HostView &host)
{
    // --key, the environment and the provider are set up just as for load_as_host, so both runs
    // start from the same situation and decide can hold their results against each other.
    enter_host(host, false);
    gOpened.clear();
    if (HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr)) {
        // The open is replaced only once the attach is done: the load inside the attach still has
        // to work with real files.
        kiv_os.CreateFileA = refuse_open;
        kiv_os.OutputDebugStringA = keep_quiet;
        // Walks the single bits from KIV_CAT_ENTRY up to KIV_CAT_SET by doubling. A category added
        // below the first or above the last would not be tried.
        for (uint32_t category = KIV_CAT_ENTRY; category <= KIV_CAT_SET; category <<= 1)
            KivTrace(category, 0xFFFFFFFFu, "%s", "");
        // The detach follows only an attach that succeeded, and runs before the table goes back,
        // so that whatever it opens or prints is still held back.
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
    kiv_os = gReal;
    return gOpened;
}

/* ---- texts ----------------------------------------------------------- */

std::string hex32(uint32_t value)
{
    // The longest text, "0xffffffff" with its terminator, takes 11 bytes.
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Makes text readable on one line: a quote or backslash gets a backslash before it, a control byte
// such as 0x01 becomes \x01. Bytes from 0x80 up pass unchanged, so UTF-8 stays legible; the loop
// variable is unsigned so that they are not taken for values below 0x20.
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// Quotes an argument for the commands shown to the user. In a POSIX shell nothing is special
// within single quotes except the quote itself, so it closes the text, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string &text)
{
#if defined(_WIN32)
    return "\"" + text + "\"";
#else
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

std::string key_shown(const std::string &path)
{
    return "HKEY_LOCAL_MACHINE\\" + path;
}

std::string result_text(LONG result)
{
    return "error " + std::to_string(result) + ": " + error_text((DWORD)result);
}

// Indexed by SettingsValue, so the order here must be that of the enumeration. The loops from
// VALUE_LEVEL to VALUE_COUNT also rely on the file name coming first and the three numbers after
// it.
const char *const kValueNames[VALUE_COUNT] = {KIV_VALUE_TRACE_FILE_NAME, KIV_VALUE_TRACE_LEVEL,
                                              KIV_VALUE_TRACE_CATEGORY, KIV_VALUE_TRACE_OPTION};

bool is_text_type(DWORD type)
{
    // REG_MULTI_SZ counts as text too, though stored_text then gives only its first string.
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string stored_text(const StoredValue &value)
{
    size_t length = 0;
    // Registry data need not end in a zero, so dwSize bounds the search as well as the first zero
    // byte.
    while (length < value.dwSize && value.abData[length] != 0)
        length++;
    return std::string((const char *)value.abData, length);
}

int32_t stored_number(const StoredValue &value)
{
    // Uses the library's own parser on the raw bytes, whatever their type, so that the number
    // reported is the one the library gets.
    return ParseSettingNumber((const char *)value.abData, value.dwSize);
}

bool is_absolute(const std::string &path)
{
#if defined(_WIN32)
    // "C:\x" and "C:/x" are absolute and so is a "\\server" name; "C:x" is not, as it depends on
    // the current folder of the drive.
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.compare(0, 2, "\\\\") == 0;
#else
    return !path.empty() && path[0] == '/';
#endif
}

/* ---- the key's name: the traps of its text --------------------------- */

bool ends_with_ignoring_case(const std::string &text, const std::string &end)
{
    // The sizes are compared first, since the subtraction would otherwise go below zero and point
    // outside the text.
    return text.size() >= end.size() &&
           same_text_ignoring_case(text.c_str() + text.size() - end.size(), end.c_str());
}

bool starts_with_ignoring_case(const std::string &text, const std::string &start)
{
    return text.size() >= start.size() &&
           same_text_ignoring_case(text.substr(0, start.size()).c_str(), start.c_str());
}

/* What a key's text should have been, and each fault found on the way. */
std::string mend_key_text(std::string text,
                          std::vector<std::pair<std::string, std::string>> &faults)
{
    // The order matters: encoding first, so that the later steps see plain 8-bit text, then the
    // first line, blanks, separators, root, leading backslash and suffix. For "
    // HKLM/SOFTWARE/X/oledb" this leaves "SOFTWARE\X" and four faults: blanks, forward slash, root
    // and suffix. The suffix stays off in the result, and callers add it where they need the full
    // path.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        faults.push_back({"keyfile-bom", "begins with a byte order mark, which becomes part of "
                                         "the key's name"});
        text.erase(0, 3);
    }
    // Without a mark, UTF-16 is told by a zero second byte after a nonzero first one, as plain
    // English letters have in little-endian order.
    if (text.compare(0, 2, "\xFF\xFE") == 0 ||
        (text.size() >= 2 && text[0] != '\0' && text[1] == '\0')) {
        faults.push_back({"keyfile-utf16", "is UTF-16 text: the library reads 8-bit text, and "
                                           "the first zero byte ends the key's name"});
        std::string narrow;
        // Starts behind the mark, if there is one, and keeps the low byte of each pair whose high
        // byte is zero. Other characters drop out, and an odd last byte is ignored.
        for (size_t i = text.compare(0, 2, "\xFF\xFE") == 0 ? 2 : 0; i + 1 < text.size(); i += 2)
            if (text[i + 1] == '\0')
                narrow += text[i];
        text = narrow;
    }
    /* What follows is of the first line, which is what names the key. */
    text = text.substr(0, KeyFileKeyLength(text.data(), text.size()));
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    // Text of blanks alone has no first or last character to keep; first is then npos, which
    // counts as a fault and leaves the text empty.
    if (first != 0 || (last != std::string::npos && last + 1 != text.size())) {
        faults.push_back({"key-blanks", "has blanks at its start or end, which are part of the "
                                        "key's name"});
        text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    }
    // Comes before the search for a root key, whose names are matched with a backslash:
    // "HKLM/SOFTWARE" is recognised only after this step.
    if (text.find('/') != std::string::npos) {
        faults.push_back({"key-forward-slash", "uses '/', which is no separator in a key path "
                                               "(the separator is '\\')"});
        for (char &c : text)
            if (c == '/')
                c = '\\';
    }
    for (const char *root : {"HKEY_LOCAL_MACHINE\\", "HKLM\\", "HKLM:\\"})
        if (starts_with_ignoring_case(text, root)) {
            faults.push_back({"key-root", "names the root key: the path is taken below "
                                          "HKEY_LOCAL_MACHINE already"});
            text.erase(0, strlen(root));
            // One root name is taken off at most.
            break;
        }
    if (!text.empty() && text[0] == '\\') {
        faults.push_back({"key-leading-backslash", "begins with a backslash: a key path "
                                                   "below HKEY_LOCAL_MACHINE does not"});
        // Takes off the whole run of backslashes; when there is nothing else, find_first_not_of
        // gives npos and the text becomes empty.
        text.erase(0, text.find_first_not_of('\\'));
    }
    if (ends_with_ignoring_case(text, KIV_KEY_SUFFIX)) {
        faults.push_back({"key-oledb-suffix", "ends in \\oledb, which the library adds itself "
                                              "(it looks for ...\\oledb\\oledb)"});
        text.erase(text.size() - strlen(KIV_KEY_SUFFIX));
    }
    // Not reported as a fault, only dropped, so that adding the suffix does not make a double
    // separator.
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    return text;
}

/* ---- the registry file behind the POSIX build ------------------------ */

#if !defined(_WIN32)
struct DroppedLines {
    std::vector<std::string> lines;
};

// The three ignore_ callbacks keep nothing of what the file holds: this pass reads it only for the
// result and for the lines that reach note_dropped.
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

void check_registry_file(Explanation &out)
{
    out.registry_file = kiv_posix::RegistryFileName();
    std::string bytes;
    DWORD error = 0;
    if (!read_whole_file(out.registry_file, bytes, error)) {
        // A file that is not there counts as an empty registry, which is a state the host can run
        // in; only other errors mark the explanation as unreadable.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            out.problems.push_back(
                {"registry-file-missing",
                 "the registry file " + out.registry_file +
                     " does not exist: the registry is empty and no settings key opens",
                 "kivctl on   (makes the file), or name another with KIV_POSIX_REGISTRY"});
        } else {
            out.unreadable = true;
            out.problems.push_back({"registry-file-unreadable",
                                    "the registry file " + out.registry_file + " cannot be read (" +
                                        result_text((LONG)error) + ")",
                                    "make it readable to the host's user, e.g. chmod a+r " +
                                        shell_quoted(out.registry_file)});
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
             "mend the line(s) named, or rewrite the values: kivctl on"});
    }
}
#endif

/* ---- the values ------------------------------------------------------ */

/* The fix of a number: kivctl on with the option that writes it. */
std::string number_fix(SettingsValue which, const std::string &number)
{
    // TraceOption has no option that takes a number, so the advice names the two switches that
    // make it up. Level and category take the number itself, as in "kivctl on --level 7".
    if (which == VALUE_OPTION)
        return "kivctl on [--per-thread] [--timestamps]   (writes TraceOption " + number +
               " as decimal text)";
    return std::string("kivctl on ") + (which == VALUE_LEVEL ? "--level " : "--cat ") + number +
           "   (writes it as decimal text, REG_SZ)";
}

void look_at_number(Explanation &out, SettingsValue which)
{
    const StoredValue &value = out.values[which].stored;
    const char *name = kValueNames[which];
    // A value that was not read has no bytes to judge; describe_values says what its absence
    // means.
    if (value.lResult != ERROR_SUCCESS)
        return;
    const int32_t number = stored_number(value);
    if (!is_text_type(value.dwType)) {
        std::string meant;
        // Only a REG_DWORD of full size shows which number was meant. It is offered as signed
        // decimal, so 0xffffffff becomes -1; for other types the advice says "N".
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
    // Blanks and signs are passed over before the prefix is looked for: in " +0x1F" the digits
    // start at index 2.
    const size_t digits = text.find_first_not_of(" \t\r\n\v\f+-");
    if (digits != std::string::npos &&
        (text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0)) {
        uint32_t mask = 0;
        // The rest of the text must be a clean mask to be offered in decimal: "0x1F" gives 31 and
        // "0xFFFFFFFF" gives -1, while "0x1F;" is refused and the advice says "N".
        const bool known = parse_mask(text.substr(digits), mask);
        out.problems.push_back(
            {"value-hex",
             std::string(name) + " " + quoted(text) +
                 " is hexadecimal, which the library does not read: it gives 0",
             number_fix(which, known ? std::to_string((int32_t)mask) : std::string("N"))});
    }
}

void describe_values(Explanation &out)
{
    ValueReport &file = out.values[VALUE_FILE_NAME];
    const StoredValue &stored = file.stored;
    // The tests go from special to general: -1 marks a value that the load did not ask for, and
    // ERROR_MORE_DATA has its own meaning, so both come before the test for errors as a whole.
    // After that out.file, taken from the module after the load, tells an empty name from a used
    // one.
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

    // The empty first entry keeps the index in step with SettingsValue; the loop below starts at
    // VALUE_LEVEL and does not use it.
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
        // The number is parsed from the stored bytes instead of taken from the module, because a
        // value of 0 for the level leaves no trace there.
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

    // Without a '%' there is nothing to expand, and REG_EXPAND_SZ then serves as well as REG_SZ,
    // so no problem is raised.
    if (stored.lResult == ERROR_SUCCESS && stored.dwType == REG_EXPAND_SZ &&
        out.file.find('%') != std::string::npos)
        out.problems.push_back(
            {"value-not-expanded",
             "TraceFileName is REG_EXPAND_SZ " + quoted(out.file) +
                 ": the library does not expand it, and opens that name literally",
             "kivctl on --file " + shell_quoted(expand_variables(out.file))});
    else if (stored.lResult == ERROR_SUCCESS && !is_text_type(stored.dwType))
        out.problems.push_back({"value-not-text",
                                "TraceFileName is stored as " + type_name(stored.dwType) +
                                    ": its bytes are taken as the file's name",
                                "kivctl on --file NAME"});
    // Only "not found" is reported as a missing value; other errors do not show that the value is
    // absent.
    if (stored.lResult == ERROR_FILE_NOT_FOUND)
        out.problems.push_back(
            {"file-name-missing",
             "TraceFileName is missing, which does not switch tracing off: it means the "
             "default file " +
                 quoted(KIV_DEFAULT_TRACE_FILE) + " (the masks then come from their own values)",
             "kivctl off   (the documented off: an empty TraceFileName, masks 0); or "
             "kivctl on --file NAME"});
}

/* ---- the trace file -------------------------------------------------- */

/* Whether the library's open of name would succeed now; the reason when
   not.  Opens it as the library does, without leaving a file behind. */
bool trace_file_opens(Explanation &out, const std::string &name, bool shared)
{
    // Each way out with false leaves both an off_reason and a problem behind; decide relies on the
    // first for its outcome.
    const std::string folder = folder_of(name);
    // A note and not a failure: the name may well open in the host. The checks below resolve it
    // against the working folder of this process, which can be another one.
    if (!is_absolute(name))
        out.notes.push_back("the trace file name " + quoted(name) +
                            " is relative: the host opens it from its own working folder");
    // Tested ahead of the open, so that a missing folder gets its own advice and not a bare open
    // error. An empty folder stands for a name without one.
    if (!folder.empty() && !is_folder(folder)) {
        out.off_reason = "the trace file's folder " + folder +
                         " does not exist (the library makes the file, not its folder)";
        // The advice uses out.file and not name, which may be the name made for one thread.
        out.problems.push_back(
            {"folder-missing", out.off_reason,
             "kivctl on --file " + shell_quoted(out.file) + "   (makes the folder)"});
        return false;
    }
    // OPEN_EXISTING neither creates nor empties the file. Sharing only reads makes the open fail
    // with ERROR_SHARING_VIOLATION when another process has the file open for writing.
    HANDLE file = kiv_os.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read at once, before another call can replace it; 0 stands for a successful open.
    const DWORD existing = file == INVALID_HANDLE_VALUE ? kiv_os.GetLastError() : 0;
    // Tries the creation only when the file is not there. Delete-on-close removes the trial file
    // again at CloseHandle, and CREATE_NEW fails if someone made the file in the meantime, so an
    // existing trace is never marked for deletion.
    if (file == INVALID_HANDLE_VALUE && existing == ERROR_FILE_NOT_FOUND)
        file = kiv_os.CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        kiv_os.CloseHandle(file);
        return true;
    }
    // The second open's error counts when there was one; otherwise the first one's, saved above,
    // since later calls may have changed the last error.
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
        // A file per thread helps only where the processes share one file; when the option is
        // already set, stopping the other process is what remains.
        out.problems.push_back(
            {"file-held", out.off_reason,
             std::string(shared ? "kivctl on --per-thread   (a file per thread: no two "
                                  "processes share one), or stop the other process"
                                : "stop the other process")});
        return false;
    }
    out.off_reason =
        "the trace file " + name + " cannot be opened (" + result_text((LONG)error) + ")";
    // A refusal points at the rights on the folder, any other error at the name, and the
    // identifier and the advice differ accordingly.
    out.problems.push_back({is_refusal(error) ? "folder-not-writable" : "file-not-opened",
                            out.off_reason,
                            is_refusal(error) ? "let the host's user write to " +
                                                    (folder.empty() ? std::string(".") : folder) +
                                                    ", or kivctl on --file NAME elsewhere"
                                              : "kivctl on --file NAME"});
    return false;
}

/* ---- where the key came from ----------------------------------------- */

void describe_source(const HostView &host, Explanation &out)
{
    const SettingsTrail &t = out.trail;
    // What became of the key file, as a phrase for key_why. It stays empty when that step was not
    // tried, or when a provider was named but not found loaded; the default branch then leaves out
    // the "; " as well.
    std::string keyFileStep;
    switch (t.keyFile) {
    case KEYFILE_NOT_TRIED:
        break;
    case KEYFILE_NO_PROVIDER:
        keyFileStep = host.provider.empty()
                          ? "the key file beside " KIV_PROVIDER_MODULE " is not looked at: "
                            "only the host knows where it loads it (name it with --provider)"
                          : "";
        break;
    case KEYFILE_NO_MODULE_PATH:
        keyFileStep = "the provider's path " + quoted(host.provider) + " has no folder";
        break;
    case KEYFILE_NOT_OPENED:
        keyFileStep = std::string("no key file ") + t.szKeyFile + " (" +
                      result_text((LONG)t.dwKeyFileError) + ")";
        break;
    case KEYFILE_NOT_READ:
        keyFileStep = std::string("the key file ") + t.szKeyFile + " cannot be read (" +
                      result_text((LONG)t.dwKeyFileError) + ")";
        break;
    case KEYFILE_READ:
        keyFileStep = std::string("the key file ") + t.szKeyFile;
        break;
    }
    // Tested first, because the load gets the path of --key as a preset and its trail cannot tell
    // it from the default.
    if (!host.key.empty()) {
        out.source = "--key";
        out.key_why = "named on the command line";
    } else if (t.source == KEY_FROM_ENVIRONMENT) {
        out.source = "KIV_KEY";
        // The real getenv is not null here: without --env-key, this source means that the load
        // itself got KIV_KEY from it.
        out.key_why = std::string(host.env_key_given ? "--env-key" : "this environment's") +
                      " KIV_KEY " +
                      quoted(host.env_key_given ? host.env_key : gReal.getenv(KIV_ENV_KEY)) +
                      ", with \\oledb added; the key file is not looked at";
    } else if (t.source == KEY_FROM_KEY_FILE) {
        out.source = "key file";
        // The whole file content is in the trail; KeyFileKeyLength cuts it to the part that names
        // the key.
        out.key_why =
            keyFileStep + ": its first line " +
            quoted(std::string((const char *)t.abKeyFile,
                               KeyFileKeyLength((const char *)t.abKeyFile, t.dwKeyFileSize))) +
            ", with \\oledb added (KIV_KEY is not set)";
    } else {
        out.source = "default";
        // A typical text is "KIV_KEY is not set; no key file NAME (error 2: ...)".
        out.key_why = "KIV_KEY is not set" + (keyFileStep.empty() ? "" : "; " + keyFileStep);
    }
    if (!host.provider.empty() && host.key.empty())
        out.notes.push_back(
            "the key file is read only when " KIV_PROVIDER_MODULE " is already loaded when "
            "kivutil loads: a host that loads kivutil first, or the provider later, never "
            "reads it");
}

void check_key_text(const HostView &host, Explanation &out)
{
    const SettingsTrail &t = out.trail;
    // The text is judged only when the key it names was tried and did not open, -1 meaning not
    // tried. A name that opens is left alone, however odd it looks.
    const bool fellBack = t.first.lResult != ERROR_SUCCESS && t.first.lResult != -1;
    if (!fellBack || out.source == "--key")
        return;
    const bool fromFile = out.source == "key file";
    std::string text;
    // Takes all bytes of the file and not only the first line: mend_key_text needs the marks and
    // zero bytes to recognise UTF-16, and cuts the line itself.
    if (fromFile)
        text.assign((const char *)t.abKeyFile, t.dwKeyFileSize);
    else if (out.source == "KIV_KEY")
        text = host.env_key_given ? host.env_key : gReal.getenv(KIV_ENV_KEY);
    else
        return;
    std::vector<std::pair<std::string, std::string>> faults;
    const std::string mended = mend_key_text(text, faults);
    std::string fix;
    if (fromFile)
#if defined(_WIN32)
        fix = ">\"" + std::string(t.szKeyFile) + "\" echo " + mended;
#else
        fix = "printf '%s\\n' " + shell_quoted(mended) + " > " + shell_quoted(t.szKeyFile);
#endif
    else
#if defined(_WIN32)
        fix = "set KIV_KEY=" + mended + "   (in the host's environment)";
#else
        fix = "export KIV_KEY=" + shell_quoted(mended) + "   (in the host's environment)";
#endif
    // The mended name is tried with the suffix, as the library would form it. The open only asks
    // whether the key exists and creates nothing; decide uses the answer to choose between mending
    // the name and making the key.
    if (!faults.empty()) {
        out.mended_key = mended;
        HKEY key = nullptr;
        out.mended_key_exists =
            kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, (mended + KIV_KEY_SUFFIX).c_str(), 0, KEY_READ,
                                 &key) == ERROR_SUCCESS;
        if (out.mended_key_exists)
            kiv_os.RegCloseKey(key);
    }
    const std::string what = fromFile ? "the key file's first line" : "KIV_KEY";
    // All faults carry the same advice, since the mended text cures them together.
    for (const auto &fault : faults)
        out.problems.push_back({fault.first, what + " " + fault.second, fix});
}

void check_fallback(Explanation &out)
{
    const SettingsTrail &t = out.trail;
    if (t.first.lResult == ERROR_SUCCESS || t.first.lResult == -1)
        return;
    // Reported only when the default key did open. When that failed too, no settings were read at
    // all, and decide reports "no-key" instead.
    if (t.second.lResult == ERROR_SUCCESS) {
        out.problems.push_back({"key-fell-back",
                                "the chosen key " + key_shown(t.first.szPath) + " does not open (" +
                                    result_text(t.first.lResult) + "): the default key " +
                                    key_shown(KIV_DEFAULT_KEY_PATH) + " was read instead",
                                "kivctl on --key " + shell_quoted(t.first.szPath) +
                                    "   (makes that key), or mend what names it"});
    }
}

void check_stale_environment(const HostView &host, Explanation &out)
{
    if (out.source != "KIV_KEY" || host.provider.empty())
        return;
    /* The same load without "KIV_KEY": what the key file would have named. */
    SettingsTrail without;
    // Hiding KIV_KEY lets the library go on to its key file step. The result goes to a trail of
    // its own, so out.trail still describes the host's actual load.
    load_as_host(host, true, without);
    // If no key file would have been read either, KIV_KEY stands in the way of nothing.
    if (without.keyFile != KEYFILE_READ)
        return;
    const std::string named((const char *)without.abKeyFile,
                            KeyFileKeyLength((const char *)without.abKeyFile,
                                             without.dwKeyFileSize));
    out.problems.push_back({
        "env-beats-key-file",
            "KIV_KEY is set, so the key file " + std::string(without.szKeyFile) + " (which names " +
                quoted(named) + ") is not read: KIV_KEY comes first",
#if defined(_WIN32)
            "set KIV_KEY=   (remove it from the host's environment)"
#else
            "unset KIV_KEY   (in the host's environment)"
#endif
    });
}

void check_other_view(Explanation &out)
{
#if defined(_WIN32)
    // When no first key was tried, the default path is the one to look up in the other view.
    const std::string path =
        out.trail.first.lResult == -1 ? std::string(KIV_DEFAULT_KEY_PATH) : out.trail.first.szPath;
    // The 32-bit view is searched only when the trace file name could not be read here; values
    // that this view has are the ones in use.
    const bool missing64 = out.trail.values[VALUE_FILE_NAME].lResult != ERROR_SUCCESS;
    if (missing64 && registry_32bit_has_values(path, kValueNames, VALUE_COUNT))
        out.problems.push_back(
            {"value-32bit-view",
             "the values of " + key_shown(path) +
                 " are in the 32-bit view of the registry "
                 "(WOW6432Node), which a 64-bit host does not read",
             "kivctl on   (writes them in the 64-bit view), or import with the 64-bit "
             "regedit / reg import /reg:64"});
#else
    (void)out;
#endif
}

/* ---- the verdict ----------------------------------------------------- */

void decide(Explanation &out)
{
    // Bits outside these seven categories let nothing through, so a mask made only of such bits
    // counts as off, just as 0 does.
    const uint32_t known = KIV_CAT_ENTRY | KIV_CAT_EXIT | KIV_CAT_DTXN | KIV_CAT_SQL |
                           KIV_CAT_ERROR | KIV_CAT_GET | KIV_CAT_SET;
    const SettingsTrail &t = out.trail;
    // Tells whether the reading of the settings found every gate open. It is compared at the end
    // with what the trace calls did: open gates without an opened file, or a closed gate with one,
    // is a disagreement.
    bool gatesPass = false;
    if (!out.opened) {
        // The branches follow the order key, file name, level, category, TraceDynamic, and the
        // first obstacle alone becomes the reason. A second result of -1 means that the default
        // key was not tried, and it is then left out.
        out.off_reason = "no settings key opens: " + key_shown(t.first.szPath) + " (" +
                         result_text(t.first.lResult) + ")" +
                         (t.second.lResult != -1 ? std::string(", then the default (") +
                                                       result_text(t.second.lResult) + ")"
                                                 : std::string());
        /* The key to make: the one meant, once its name is mended. */
        const std::string key =
            !out.mended_key.empty() ? out.mended_key + KIV_KEY_SUFFIX : std::string(t.first.szPath);
        out.problems.push_back(
            {"no-key", out.off_reason,
             out.mended_key_exists
                 ? "mend the key's name as said: the key it means, " + key_shown(key) + ", exists"
                 : std::string(out.mended_key.empty() ? "" : "mend the key's name as said, then ") +
                       "kivctl on --key " + shell_quoted(key) + "   (makes the key)"});
    } else if (out.file.empty()) {
        out.off_reason = "TraceFileName is empty (the documented off)";
    } else if (out.level == 0) {
        out.off_reason = "TraceLevel is 0: no level is let through";
        // The problem is raised only for text that is plainly zero. Text with an 'x' is left out,
        // because look_at_number has already reported hexadecimal and a second advice would
        // contradict the first.
        const StoredValue &v = t.values[VALUE_LEVEL];
        if (v.lResult == ERROR_SUCCESS && is_text_type(v.dwType) && stored_number(v) == 0 &&
            stored_text(v).find_first_of("xX") == std::string::npos)
            out.problems.push_back({"level-zero",
                                    "TraceLevel " + quoted(stored_text(v)) +
                                        " leaves the level as it was (0 after the load): it "
                                        "does not switch levels, it lets none through",
                                    "kivctl on --level -1   (or kivctl off for off)"});
    } else if (((uint32_t)out.category & known) == 0) {
        out.off_reason =
            "TraceCategory " + hex32((uint32_t)out.category) + " lets no category through";
    } else if (out.dynamic == 0) {
        out.off_reason = "TraceDynamic is 0";
    } else {
        gatesPass = true;
        // With a file per thread, the test open uses the example name, as the names that the calls
        // tried belong to a thread of this process. A shared file is tested under the very name
        // that the library asked for.
        const bool perThread = (uint32_t)out.option & KIV_OPTION_PER_THREAD;
        if (out.opened_by_calls.empty())
            out.off_reason = "the library's trace calls open no file";
        else
            out.on = trace_file_opens(out, perThread ? out.example_file : out.opened_by_calls[0],
                                      !perThread);
    }
    /* The reading above against what the library's own calls did. */
    if (gatesPass == out.opened_by_calls.empty())
        out.problems.push_back(
            {"explanation-disagrees",
             std::string("kivctl's reading of the settings and the library's trace calls "
                         "disagree: the calls ") +
                 (out.opened_by_calls.empty() ? "open no file" : "open " + out.opened_by_calls[0]),
             "report this, with kivctl status --json"});
    // Each path that leaves out.on false has set off_reason by now.
    if (!out.on) {
        out.outcome = "OFF: " + out.off_reason;
        return;
    }
    const uint32_t level = (uint32_t)out.level, category = (uint32_t)out.category;
    out.outcome = "ON: levels " + hex32(level) + (level == 0xFFFFFFFFu ? " (all)" : "") +
                  ", categories " + category_names(category) + ", ";
    // The example name belongs to EXAMPLE_THREAD_ID, so that number is shown next to it; real
    // files carry the numbers of the host's threads.
    if ((uint32_t)out.option & KIV_OPTION_PER_THREAD)
        out.outcome += "a file per thread, such as " + out.example_file + " for thread " +
                       hex32(EXAMPLE_THREAD_ID);
    else
        out.outcome += "one shared file " + out.file;
    out.outcome +=
        (uint32_t)out.option & KIV_OPTION_TIMESTAMP ? ", time stamps" : ", no time stamps";
}

// Pairs each category bit with its tag in the trace lines. The order here is the order of the
// names in category_names, and parse_categories accepts the same names.
const struct {
    uint32_t bit;
    const char *tag;
} kCategories[] = {
    {KIV_CAT_ENTRY, KIV_TAG_ENTRY}, {KIV_CAT_EXIT, KIV_TAG_EXIT},   {KIV_CAT_DTXN, KIV_TAG_DTXN},
    {KIV_CAT_SQL, KIV_TAG_SQL},     {KIV_CAT_ERROR, KIV_TAG_ERROR}, {KIV_CAT_GET, KIV_TAG_GET},
    {KIV_CAT_SET, KIV_TAG_SET},
};

/* "(SQL)   " -> "SQL" */
std::string tag_name(const char *tag)
{
    // Drops the opening bracket and then cuts at the closing one, so each tag must begin with a
    // bracket; the padding behind it goes too.
    std::string name(tag);
    name.erase(0, 1);
    return name.substr(0, name.find(')'));
}

} // namespace

std::string category_names(uint32_t mask)
{
    std::string names;
    for (const auto &c : kCategories)
        if (mask & c.bit)
            names += (names.empty() ? "" : " ") + tag_name(c.tag);
    // Bits without a name are left out silently, so a mask of only such bits also reads "none".
    return names.empty() ? "none" : names;
}

bool parse_mask(const std::string &text, uint32_t &mask)
{
    // The only negative number accepted; it means all bits. When the function returns false, mask
    // keeps its value.
    if (text == "-1") {
        mask = 0xFFFFFFFFu;
        return true;
    }
    const bool hex = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0;
    const std::string digits = hex ? text.substr(2) : text;
    // At most 8 hexadecimal or 10 decimal digits, so strtoull cannot overflow its 64 bits. The
    // digit test also refuses signs and blanks, which strtoull would take.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos)
        return false;
    const unsigned long long value = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    // Ten decimal digits can exceed 32 bits: 4294967295 passes and 4294967296 is refused.
    if (value > 0xFFFFFFFFull)
        return false;
    mask = (uint32_t)value;
    return true;
}

bool parse_categories(const std::string &text, uint32_t &mask)
{
    if (parse_mask(text, mask))
        return true;
    // From here on mask is overwritten even when the text turns out to be wrong, so callers may
    // use it only after true.
    mask = 0;
    size_t at = 0;
    // For "sql, error" the words are "sql", an empty one between comma and blank, and "error";
    // empty words are skipped. The comparison includes text.size(), where a last empty word is
    // taken, and at then moves past the end and stops the loop.
    while (at <= text.size()) {
        size_t end = text.find_first_of(", ", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        bool found = false;
        for (const auto &c : kCategories)
            if (!word.empty() && same_text_ignoring_case(word.c_str(), tag_name(c.tag).c_str())) {
                mask |= c.bit;
                found = true;
            }
        if (!found && !word.empty())
            return false;
        at = end + 1;
    }
    // Text without a single name, such as "," or "", is refused; a mask of 0 can be given only as
    // a number.
    return mask != 0;
}

std::string type_name(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        // A type without a name here is shown by its number, so unusual data can still be
        // reported.
        return "type " + std::to_string(type);
    }
}

std::string shown_bytes(const StoredValue &value)
{
    if (value.lResult != ERROR_SUCCESS)
        return "";
    if (is_text_type(value.dwType)) {
        // Built by length, so zero bytes inside the data survive and quoted shows them as \x00.
        // Only one final zero is taken as the terminator; its absence is said outright.
        std::string text((const char *)value.abData, value.dwSize);
        const bool terminated = !text.empty() && text.back() == '\0';
        if (terminated)
            text.pop_back();
        return quoted(text) + (terminated ? "" : " (no terminator)");
    }
    std::string hex;
    for (DWORD i = 0; i < value.dwSize; i++) {
        char pair[4];
        snprintf(pair, sizeof pair, "%02x", value.abData[i]);
        // The bytes 01 00 become "01 00", with a blank before each byte but the first.
        hex += (i ? " " : "") + std::string(pair);
    }
    return hex.empty() ? "(no data)" : hex;
}

void explain(const HostView &host, Explanation &out)
{
#if !defined(_WIN32)
    check_registry_file(out);
#endif
    // Has to run before load_as_host: both use the same module settings, and those read below must
    // come from the load that filled out.trail.
    out.opened_by_calls = files_a_host_opens(host);
    load_as_host(host, false, out.trail);
    gReal = kiv_os;
    out.opened = ghSettingsKey != nullptr;
    out.key_path = gszSettingsKeyPath;
    out.level = TraceLevel;
    out.category = TraceCategory;
    out.option = TraceOption;
    out.dynamic = TraceDynamic;
    out.file = gszTraceFileName;
    if (!out.file.empty()) {
        char name[KIV_THREAD_NAME_SIZE];
        // Builds the name from the trace file name still in the module, so it belongs before
        // check_stale_environment, whose load replaces it.
        BuildThreadTraceFileName(EXAMPLE_THREAD_ID, name);
        out.example_file = name;
    }
    for (int i = 0; i < VALUE_COUNT; i++) {
        out.values[i].name = kValueNames[i];
        out.values[i].stored = out.trail.values[i];
    }
    const SettingsTrail &t = out.trail;
    // A refusal on either attempt marks the explanation as unreadable, even when the default key
    // then opened. Attempts not made, marked -1, are passed over.
    for (const OpenAttempt *attempt : {&t.first, &t.second})
        if (attempt->lResult != ERROR_SUCCESS && attempt->lResult != -1 &&
            is_refusal((DWORD)attempt->lResult))
            out.unreadable = true;
    // Sets out.source, which the next two checks test before they do anything.
    describe_source(host, out);
    check_stale_environment(host, out); /* a load of its own: after the results are taken */
    check_key_text(host, out);
    check_fallback(out);
    if (out.opened)
        describe_values(out);
    check_other_view(out);
    // Comes last, because it uses the mended key found by check_key_text and adds its problem
    // after the more specific ones.
    decide(out);
}
