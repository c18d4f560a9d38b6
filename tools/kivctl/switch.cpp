/*
 * switch.cpp - kivctl on and off (switch.h).
 *
 * Windows: the values go into the registry's 64-bit view.  POSIX: into the
 * registry export file behind the registry stand-in, edited in place and
 * replaced at once, and read back through the stand-in before it replaces
 * the file.
 */
#include "switch.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "checks.h"
#include "explain.h"
#include "messages.h"
#include "regedit.h"
#include "report.h"
#include "system.h"
#include "texts.h"
#include "trace.h"
/* Natively the values are written into the registry file, which the
   stand-in names. */
#if !defined(_WIN32)
#include "posix_os.h"
#endif

namespace {

const uint32_t kKnownCategories = KIV_CAT_ENTRY | KIV_CAT_EXIT | KIV_CAT_DTXN | KIV_CAT_SQL |
                                  KIV_CAT_ERROR | KIV_CAT_GET | KIV_CAT_SET;

/* What on or off did, or why it did not. */
struct Outcome {
    std::string key;
    std::string where; /* the key, and natively the file it is in */
    std::vector<SwitchedValue> values;
    std::vector<std::string> notes;
    std::string error;
};

int refuse(Outcome &o, const char *format, ...) __attribute__((format(printf, 2, 3)));
int refuse(Outcome &o, const char *format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    o.error = text;
    return EXIT_TROUBLE;
}

/* The key the library chooses in this environment, by its own rules. */
std::string chosen_key(KeyPathSource &source)
{
    SettingsTrail trail;
    ClearSettingsTrail(&trail);
    LoadTraceSettings(0, &trail);
    if (ghSettingsKey != nullptr)
        kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    source = trail.source;
    return trail.first.szPath;
}

// Signed, so that 0xFFFFFFFF is written as "-1" and not as "4294967295"; 5 stays "5".
std::string decimal(uint32_t value)
{
    return std::to_string((int32_t)value);
}

/* A value of the key as the library's query gives it (lResult -1: no key). */
StoredValue stored_value(HKEY key, const char *name)
{
    StoredValue value = {};
    value.lResult = -1;
    if (key == nullptr)
        return value;
    DWORD size = sizeof value.abData;
    value.lResult = kiv_os.RegQueryValueExA(key, name, nullptr, &value.dwType, value.abData, &size);
    value.dwSize = value.lResult == ERROR_SUCCESS ? size : 0;
    return value;
}

/* The text of a name stored as the library reads one as meant: text,
   fitting, with no variable in it; "" when it is not such a name. */
std::string usable_name(const StoredValue &value)
{
    if (value.lResult != ERROR_SUCCESS || !is_text_type(value.dwType))
        return "";
    const std::string text = stored_text(value);
    return has_variable_reference(text) ? "" : text;
}

/* Why the library would misread a trace file name given to on; "" when it
   would not. */
std::string fault_of_name(const std::string &name)
{
    if (name.size() >= KIV_TRACE_FILE_NAME_SIZE)
        return "is longer than 259 characters, which the library reads as no name";
    if (has_variable_reference(name)) {
        /* Expanded here, as a host started from this prompt would have it;
           a variable not set here leaves nothing to offer. */
        const std::string expanded = expand_variables(name);
        return has_variable_reference(expanded)
                   ? "holds a variable, which the library does not expand and which is not set "
                     "here: give the name it stands for, written out"
                   : "holds a variable, which the library does not expand: give the name it "
                     "stands for, such as " +
                         expanded;
    }
    if (!is_absolute_path(name))
        return "is relative: the host would open it from its own working folder; give its full "
               "name, such as " +
               absolute_path(name);
    if (is_folder(name))
        return "is a folder: name a file in it, such as " + join_folder(name, "kivutil.log");
    return "";
}

/* The trace file's folder made, for the shared file and a thread's own. */
int make_trace_folder(Outcome &o, const std::string &file, bool perThread)
{
    lstrcpynA(gszTraceFileName, file.c_str(), sizeof gszTraceFileName);
    char name[KIV_THREAD_NAME_SIZE];
    BuildThreadTraceFileName(EXAMPLE_THREAD_ID, name);
    const std::string folder = folder_of(perThread ? std::string(name) : file);
    DWORD error = 0;
    if (make_folders(folder, error))
        return 0;
    return refuse(o, "cannot make the trace file's folder %s (error %lu: %s)%s", folder.c_str(),
                  (unsigned long)error, error_text(error).c_str(),
                  is_refusal(error) ? ": run as an administrator, or choose another --file" : "");
}

/* The registry is a file natively, edited here; Windows writes it itself. */
#if !defined(_WIN32)
struct ReadBack {
    const std::string *key;
    const StringValues *values;
};

/* Whether the stand-in reads the values back from the new file. */
bool reads_back(const std::string &file, void *context)
{
    const ReadBack *check = (const ReadBack *)context;
    const char *saved = ::getenv("KIV_POSIX_REGISTRY");
    // Copied before the variable is changed, since that may overwrite the text getenv() returned.
    // saved is used later just as a null test, to tell an unset variable from an empty one.
    const std::string restore = saved ? saved : "";
    set_variable("KIV_POSIX_REGISTRY", file.c_str());
    HKEY key = nullptr;
    bool same = kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, check->key->c_str(), 0, KEY_READ, &key) ==
                ERROR_SUCCESS;
    for (const auto &value : *check->values) {
        if (!same)
            break;
        char data[KIV_VALUE_SIZE];
        DWORD size = sizeof data, type = 0;
        // The stored size counts the terminator: "-1" must come back as 3 bytes. The size is
        // compared before memcmp, which then stays within both buffers.
        same = kiv_os.RegQueryValueExA(key, value.first.c_str(), nullptr, &type, (LPBYTE)data,
                                       &size) == ERROR_SUCCESS &&
               type == REG_SZ && size == value.second.size() + 1 &&
               memcmp(data, value.second.c_str(), size) == 0;
    }
    if (key != nullptr)
        kiv_os.RegCloseKey(key);
    // Put back after success and failure alike, or later registry calls in this process would go
    // to the temporary file.
    set_variable("KIV_POSIX_REGISTRY", saved ? restore.c_str() : nullptr);
    return same;
}

int read_registry_file(Outcome &o, const std::string &file, std::string &bytes)
{
    DWORD error = 0;
    if (!read_whole_file(file, bytes, error) && error != ERROR_FILE_NOT_FOUND &&
        error != ERROR_PATH_NOT_FOUND)
        return refuse(o, "cannot read the registry file %s (%s)%s", file.c_str(),
                      error_text(error).c_str(),
                      is_refusal(error) ? ": run as an administrator (root)" : "");
    return 0;
}

/* A file without its header line is read by nobody: it gets the line when
   that is all it lacks, before its values are looked at. */
int prepare_registry(Outcome &o)
{
    const std::string file = kiv_posix::registry_file_name();
    o.where = o.key + " in " + file;
    std::string bytes, mended;
    if (read_registry_file(o, file, bytes) != 0)
        return EXIT_TROUBLE;
    const HeaderRepair repair =
        bytes.empty() ? HEADER_PRESENT : registry_file_header(bytes, mended);
    if (repair == HEADER_UNSAFE)
        return refuse(o,
                      "the registry file %s does not begin with the line REGEDIT4, and not every "
                      "other line of it would read with one: left as it is (kivctl status names "
                      "the lines)",
                      file.c_str());
    DWORD error = 0;
    if (repair == HEADER_ADDED && !replace_file(file, mended, error))
        return refuse(o, "cannot replace the registry file %s (%s)%s", file.c_str(),
                      error_text(error).c_str(),
                      is_refusal(error) ? ": run as an administrator (root)" : "");
    if (repair == HEADER_ADDED)
        o.notes.push_back("added the line REGEDIT4 at the head of " + file);
    return 0;
}

int write_values(Outcome &o, const StringValues &values)
{
    const std::string file = kiv_posix::registry_file_name();
    std::string bytes;
    DWORD error = 0;
    if (read_registry_file(o, file, bytes) != 0)
        return EXIT_TROUBLE;
    if (bytes.empty() && !make_folders(folder_of(file), error))
        return refuse(o, "cannot make the folder of %s (%s)%s", file.c_str(),
                      error_text(error).c_str(),
                      is_refusal(error) ? ": run as an administrator (root)" : "");
    ReadBack check = {&o.key, &values};
    if (replace_file(file, reg_set_values(bytes, o.key, values), error, reads_back, &check) ||
        (error == 0 &&
         replace_file(file, reg_append_key(bytes, o.key, values), error, reads_back, &check)))
        return 0;
    if (error == 0)
        return refuse(o,
                      "the registry file %s does not read back as written (is it malformed? "
                      "kivctl status names the line): left as it was",
                      file.c_str());
    return refuse(o, "cannot replace the registry file %s (%s)%s", file.c_str(),
                  error_text(error).c_str(),
                  is_refusal(error) ? ": run as an administrator (root)" : "");
}
#else
int prepare_registry(Outcome &o)
{
    o.where = "HKEY_LOCAL_MACHINE\\" + o.key + " (64-bit view)";
    return 0;
}

int write_values(Outcome &o, const StringValues &values)
{
    const LONG result = registry_write_strings(o.key, values);
    if (result == ERROR_SUCCESS)
        return 0;
    return refuse(o, "cannot write HKEY_LOCAL_MACHINE\\%s (error %ld: %s)%s", o.key.c_str(),
                  (long)result, error_text((DWORD)result).c_str(),
                  is_refusal((DWORD)result) ? ": run as an administrator" : "");
}
#endif

/* The key's values as they are now. */
struct Current {
    StoredValue values[VALUE_COUNT];
    StoredValue before_off;
    StoredValue limit, count;
};

Current current_values(const std::string &keyPath)
{
    HKEY key = nullptr;
    if (kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        key = nullptr;
    Current c;
    for (int i = 0; i < VALUE_COUNT; i++)
        c.values[i] = stored_value(key, value_name((SettingsValue)i));
    c.before_off = stored_value(key, KIVCTL_VALUE_NAME_BEFORE_OFF);
    c.limit = stored_value(key, KIV_VALUE_TRACE_FILE_LIMIT);
    c.count = stored_value(key, KIV_VALUE_TRACE_FILE_COUNT);
    if (key != nullptr)
        kiv_os.RegCloseKey(key);
    return c;
}

/* A number not given: kept when read as meant and not off, written again
   as meant when misread, else the default. */
void plan_number(Outcome &o, StringValues &writes, SettingsValue which, const StoredValue &stored,
                 std::optional<uint32_t> given, uint32_t fallback, bool (*usable)(uint32_t))
{
    const char *name = value_name(which);
    uint32_t meant = 0;
    const NumberReading reading = read_number(stored, meant);
    SwitchedValue v = {name, "", "", true};
    if (given) {
        v.text = decimal(*given);
        v.how = "given";
    } else if (reading == NUMBER_AS_MEANT && usable(meant)) {
        v = {name, stored_text(stored), "kept", false};
    } else if (reading == NUMBER_MISREAD && usable(meant)) {
        v.text = decimal(meant);
        v.how = "written again as decimal text (was " + type_name(stored.dwType) +
                (is_text_type(stored.dwType) ? " " + quoted(stored_text(stored)) : "") + ")";
    } else {
        v.text = decimal(fallback);
        v.how = stored.lResult == ERROR_SUCCESS ? "the default, for " + shown_bytes(stored)
                                                : "the default";
    }
    if (v.written)
        writes.push_back({name, v.text});
    o.values.push_back(v);
}

bool any_level(uint32_t level)
{
    return level != 0;
}
bool any_category(uint32_t category)
{
    return (category & kKnownCategories) != 0;
}
bool any_option(uint32_t)
{
    return true;
}

/* A value of the cap: written when given, written again as decimal text
   when misread, kept when read as meant, and left out of the list when
   missing: without it there is no cap, as there was before. */
void plan_cap_value(Outcome &o, StringValues &writes, const char *name, const StoredValue &stored,
                    std::optional<uint32_t> given)
{
    uint32_t meant = 0;
    const NumberReading reading = read_number(stored, meant);
    SwitchedValue v = {name, "", "", true};
    if (given)
        v = {name, std::to_string(*given), "given", true};
    else if (reading == NUMBER_MISREAD && meant > 0)
        v = {name, std::to_string(meant),
             "written again as decimal text (was " + type_name(stored.dwType) +
                 (is_text_type(stored.dwType) ? " " + quoted(stored_text(stored)) : "") + ")",
             true};
    else if (stored.lResult == ERROR_SUCCESS)
        v = {name, stored_text(stored), "kept", false};
    else
        return;
    if (v.written)
        writes.push_back({name, v.text});
    o.values.push_back(v);
}

int plan_cap(const SwitchRequest &r, Outcome &o, StringValues &writes, const Current &c)
{
    uint32_t limit = 0;
    const NumberReading reading = read_number(c.limit, limit);
    const bool capped =
        r.limit ? *r.limit > 0
                : (reading == NUMBER_AS_MEANT || reading == NUMBER_MISREAD) && (int32_t)limit > 0;
    if (r.count && !capped)
        return refuse(o, "--count keeps renamed files only with a cap: give --limit MB too");
    plan_cap_value(o, writes, KIV_VALUE_TRACE_FILE_LIMIT, c.limit, r.limit);
    plan_cap_value(o, writes, KIV_VALUE_TRACE_FILE_COUNT, c.count, r.count);
    return 0;
}

int plan_on(const SwitchRequest &r, Outcome &o, StringValues &writes)
{
    const Current c = current_values(o.key);
    const StoredValue &name = c.values[VALUE_FILE_NAME];
    SwitchedValue file = {KIV_VALUE_TRACE_FILE_NAME, r.file, "given", true};
    if (r.file.empty()) {
        const std::string kept = usable_name(name), before = usable_name(c.before_off);
        if (name.lResult == ERROR_MORE_DATA ||
            (name.lResult == ERROR_SUCCESS && kept.empty() && !stored_text(name).empty()))
            return refuse(o,
                          "TraceFileName of %s is stored so that the library misreads it (%s): "
                          "give the trace file with --file",
                          o.key.c_str(),
                          name.lResult == ERROR_MORE_DATA ? "260 characters or more"
                                                          : shown_bytes(name).c_str());
        if (!kept.empty())
            file = {KIV_VALUE_TRACE_FILE_NAME, kept, "kept", false};
        else if (!before.empty())
            file = {KIV_VALUE_TRACE_FILE_NAME, before,
                    "the name it had before kivctl off, from " KIVCTL_VALUE_NAME_BEFORE_OFF, true};
        else
            file = {KIV_VALUE_TRACE_FILE_NAME, KIVCTL_DEFAULT_TRACE_FILE, "the default", true};
    }
    const std::string fault = fault_of_name(file.text);
    if (!fault.empty() && (file.how == "given" || file.text.size() >= KIV_TRACE_FILE_NAME_SIZE))
        return refuse(o, "--file %s %s", file.text.c_str(), fault.c_str());
    if (file.written) {
        writes.push_back({file.name, file.text});
        /* A name kept for the next on stays in step with the name written. */
        if (c.before_off.lResult == ERROR_SUCCESS)
            writes.push_back({KIVCTL_VALUE_NAME_BEFORE_OFF, file.text});
    }
    o.values.push_back(file);

    plan_number(o, writes, VALUE_LEVEL, c.values[VALUE_LEVEL], r.level, 0xFFFFFFFFu, any_level);
    plan_number(o, writes, VALUE_CATEGORY, c.values[VALUE_CATEGORY], r.category, 0xFFFFFFFFu,
                any_category);
    /* The option's two bits: each given one set as asked, the other as meant. */
    uint32_t meant = 0;
    const NumberReading reading = read_number(c.values[VALUE_OPTION], meant);
    uint32_t option = reading == NUMBER_AS_MEANT || reading == NUMBER_MISREAD ? meant : 0;
    if (r.per_thread)
        option = *r.per_thread ? option | KIV_OPTION_PER_THREAD : option & ~KIV_OPTION_PER_THREAD;
    if (r.timestamps)
        option = *r.timestamps ? option | KIV_OPTION_TIMESTAMP : option & ~KIV_OPTION_TIMESTAMP;
    const bool optionGiven = r.per_thread || r.timestamps;
    std::optional<uint32_t> asked;
    if (optionGiven && (reading != NUMBER_AS_MEANT || option != meant))
        asked = option;
    plan_number(o, writes, VALUE_OPTION, c.values[VALUE_OPTION], asked, 0, any_option);
    if (plan_cap(r, o, writes, c) != 0)
        return EXIT_TROUBLE;
    return make_trace_folder(o, file.text, option & KIV_OPTION_PER_THREAD);
}

void plan_off(Outcome &o, StringValues &writes)
{
    const Current c = current_values(o.key);
    const std::string name = usable_name(c.values[VALUE_FILE_NAME]);
    writes.push_back({KIV_VALUE_TRACE_FILE_NAME, ""});
    o.values.push_back({KIV_VALUE_TRACE_FILE_NAME, "", "empty: tracing off", true});
    if (!name.empty()) {
        writes.push_back({KIVCTL_VALUE_NAME_BEFORE_OFF, name});
        o.values.push_back(
            {KIVCTL_VALUE_NAME_BEFORE_OFF, name, "kept for the next kivctl on", true});
    }
}

/* With no --key, the key this environment chooses; a KIV_KEY whose text is
   faulty names a key that a write would make up. */
int choose_key(const SwitchRequest &r, Outcome &o)
{
    if (!r.key.empty()) {
        o.key = r.key;
        return 0;
    }
    KeyPathSource source;
    o.key = chosen_key(source);
    if (source != KEY_FROM_ENVIRONMENT)
        return 0;
    const std::string text = kiv_os.getenv(KIV_ENV_KEY);
    std::string fault;
    const std::string mended = mended_key_text(text, fault);
    if (text.empty())
        return refuse(o, "KIV_KEY is set but empty, which names no key: remove it, or name the "
                         "key with --key");
    if (!fault.empty())
        return refuse(o, "KIV_KEY \"%s\" %s: mend it, or name the key with --key (such as %s)",
                      text.c_str(), fault.c_str(), (mended + KIV_KEY_SUFFIX).c_str());
    return 0;
}

} // namespace

int switch_tracing(const SwitchRequest &request)
{
    Outcome o;
    StringValues writes;
    int status = choose_key(request, o);
    if (status == 0)
        status = prepare_registry(o);
    if (status == 0) {
        if (request.on)
            status = plan_on(request, o, writes);
        else
            plan_off(o, writes);
    }
    if (status == 0 && !writes.empty())
        status = write_values(o, writes);
    if (status != 0) {
        fail("%s", o.error.c_str());
        if (request.json)
            print_switch_json(request.on, o.key, o.where, o.values, o.notes, o.error);
        return status;
    }
    if (request.json) {
        print_switch_json(request.on, o.key, o.where, o.values, o.notes, "");
        return 0;
    }
    for (const std::string &note : o.notes)
        printf("kivctl: %s\n", note.c_str());
    if (writes.empty())
        printf("kivctl: %s holds these values already\n", o.where.c_str());
    else
        printf("kivctl: wrote %s\n", o.where.c_str());
    for (const SwitchedValue &value : o.values)
        printf("  %-14s \"%s\"   %s\n", value.name.c_str(), value.text.c_str(), value.how.c_str());
    printf("kivctl: tracing is %s for hosts started from now on: a running host keeps what it "
           "read when it loaded kivutil, and must start again\n",
           request.on ? "on" : "off");
    return 0;
}
