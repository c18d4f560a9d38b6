/*
 * key_checks.cpp - the checks of where the settings key came from: the
 * source that chose it, the traps of its name, the fallback to the default,
 * a "KIV_KEY" that hides a key file, values in the registry's other view
 * (checks.h).
 */
#include "checks.h"

#include <string.h>

#include "fixes.h"
#include "host.h"
#include "system.h"
#include "texts.h"

namespace {

/* ---- the key's name: the traps of its text --------------------------- */

bool ends_with_ignoring_case(const std::string &text, const std::string &end)
{
    // The size test comes first, since a text shorter than the ending would put the pointer before
    // its start.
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
    // Each step works on what the one before left, so one text can collect several faults, and
    // their order is the order in which they are reported.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        faults.push_back({"keyfile-bom", "begins with a byte order mark, which becomes part of "
                                         "the key's name"});
        text.erase(0, 3);
    }
    // UTF-16 is known by its mark or, without one, by a zero second byte after a first byte that
    // is not zero, as in 41 00 42 00.
    if (text.compare(0, 2, "\xFF\xFE") == 0 ||
        (text.size() >= 2 && text[0] != '\0' && text[1] == '\0')) {
        faults.push_back({"keyfile-utf16", "is UTF-16 text: the library reads 8-bit text, and "
                                           "the first zero byte ends the key's name"});
        std::string narrow;
        // Keeps the low byte of each pair whose high byte is zero, starting past the mark if there
        // is one: FF FE 41 00 42 00 gives "AB". Other characters are dropped, and an odd last byte
        // is left out.
        for (size_t i = text.compare(0, 2, "\xFF\xFE") == 0 ? 2 : 0; i + 1 < text.size(); i += 2)
            if (text[i + 1] == '\0')
                narrow += text[i];
        text = narrow;
    }
    /* What follows is of the first line, which is what names the key. */
    text = text.substr(0, KeyFileKeyLength(text.data(), text.size()));
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    if (first != 0 || (last != std::string::npos && last + 1 != text.size())) {
        faults.push_back({"key-blanks", "has blanks at its start or end, which are part of the "
                                        "key's name"});
        // For " ab " first is 1 and last is 2, so two characters are kept. A line of nothing but
        // blanks has no first character to cut from and becomes empty.
        text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    }
    // Done before the root names are looked for, so that "HKLM/SOFTWARE/X" is recognised as
    // beginning with "HKLM\".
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
            // At most one root name is taken off. A backslash left over after it is dealt with by
            // the next step.
            break;
        }
    if (!text.empty() && text[0] == '\\') {
        faults.push_back({"key-leading-backslash", "begins with a backslash: a key path "
                                                   "below HKEY_LOCAL_MACHINE does not"});
        text.erase(0, text.find_first_not_of('\\'));
    }
    // One suffix is removed here because callers that need the full path add it back:
    // "SOFTWARE\X\oledb" becomes "SOFTWARE\X", and the key meant is again "SOFTWARE\X\oledb".
    if (ends_with_ignoring_case(text, KIV_KEY_SUFFIX)) {
        faults.push_back({"key-oledb-suffix", "ends in \\oledb, which the library adds itself "
                                              "(it looks for ...\\oledb\\oledb)"});
        text.erase(text.size() - strlen(KIV_KEY_SUFFIX));
    }
    // Trimmed without recording a fault, as the suffix brings its own backslash. A text whose only
    // oddity is a trailing backslash therefore counts as faultless.
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    return text;
}

/* Whether a key path opens. */
bool key_exists(const std::string &path)
{
    HKEY key = nullptr;
    // Any failure counts as not existing, a refused access included, so true means that the key
    // can be opened for reading by this process.
    if (kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    kiv_os.RegCloseKey(key);
    return true;
}

} // namespace

/* ---- where the key came from ----------------------------------------- */

void describe_source(const HostView &host, Explanation &out)
{
    // The key file's part of the story is worded first, because two of the sources below use it:
    // the key file itself, and the default, where it tells why no key file was used.
    const SettingsTrail &t = out.trail;
    std::string keyFileStep;
    switch (t.keyFile) {
    case KEYFILE_NOT_TRIED:
        break;
    case KEYFILE_NO_PROVIDER:
        // The hint to use --provider is given only when that option is missing.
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
    // Tested ahead of the trail: with --key the load hides KIV_KEY and the named provider, so
    // t.source says nothing of the option.
    if (!host.key.empty()) {
        out.source = "--key";
        out.key_why = "named on the command line";
    } else if (t.source == KEY_FROM_ENVIRONMENT) {
        out.source = "KIV_KEY";
        out.key_why = std::string(host.env_key_given ? "--env-key" : "this environment's") +
                      " KIV_KEY " + quoted(host_env_key(host)) +
                      ", with \\oledb added; the key file is not looked at";
    } else if (t.source == KEY_FROM_KEY_FILE) {
        out.source = "key file";
        out.key_why =
            keyFileStep + ": its first line " +
            quoted(std::string((const char *)t.abKeyFile,
                               KeyFileKeyLength((const char *)t.abKeyFile, t.dwKeyFileSize))) +
            ", with \\oledb added (KIV_KEY is not set)";
    } else {
        out.source = "default";
        out.key_why = "KIV_KEY is not set" + (keyFileStep.empty() ? "" : "; " + keyFileStep);
    }
    if (!host.provider.empty() && host.key.empty())
        out.notes.push_back(
            "the key file is read only when " KIV_PROVIDER_MODULE " is already loaded when "
            "kivutil loads: a host that loads kivutil first, or the provider later, never "
            "reads it");
}

std::string mended_key_text(const std::string &text, std::string &fault)
{
    std::vector<std::pair<std::string, std::string>> faults;
    const std::string mended = mend_key_text(text, faults);
    // Only the first fault is handed back. An empty fault does not mean that the result equals the
    // text, since trailing backslashes are cut without one.
    fault = faults.empty() ? "" : faults[0].second;
    return mended;
}

void check_key_text(const HostView &host, Explanation &out)
{
    const SettingsTrail &t = out.trail;
    // The text is examined only when the key it chose was tried and did not open. An odd name that
    // does open is left alone, because the host then reads the key it names.
    const bool fellBack = t.first.lResult != ERROR_SUCCESS && t.first.lResult != -1;
    // name_faulty is already set when KIV_KEY hides a key file. That finding, with its meant key
    // and fix, is kept.
    if (!fellBack || out.source == "--key" || out.name_faulty)
        return;
    const bool fromFile = out.source == "key file";
    std::string text;
    // All the bytes read are taken, not just the first line, so that UTF-16 text with its zero
    // bytes can still be recognised.
    if (fromFile)
        text.assign((const char *)t.abKeyFile, t.dwKeyFileSize);
    else if (out.source == "KIV_KEY")
        text = host_env_key(host);
    else
        return;
    if (!fromFile && text.empty()) {
        /* Unset, the key file or the default decides, as for a host without it. */
        SettingsTrail without;
        // This load overwrites the module's globals, which is harmless only because explain() has
        // already copied the host's results.
        load_as_host(host, true, without);
        out.name_faulty = true;
        out.meant_key = without.first.szPath;
        out.meant_key_exists = without.first.lResult == ERROR_SUCCESS;
        out.name_fix = variable_fix(KIV_ENV_KEY, nullptr);
        /* Where the key it hides is the one read anyway, it is no cause. */
        const bool hides = !out.opened || out.key_path != out.meant_key;
        // If the default was read and is also what an unset KIV_KEY would lead to, the empty
        // variable changed nothing, so STAGE_OTHER keeps it from being named as the cause of a
        // stop at a later step.
        out.problems.push_back({"key-env-empty",
                                "KIV_KEY is set but empty: it still counts, and names the key "
                                "\\oledb, which does not open",
                                out.name_fix, hides ? STAGE_KEY : STAGE_OTHER});
        return;
    }
    std::vector<std::pair<std::string, std::string>> faults;
    const std::string mended = mend_key_text(text, faults);
    if (faults.empty())
        return;
    out.name_faulty = true;
    out.meant_key = mended + KIV_KEY_SUFFIX;
    out.meant_key_exists = key_exists(out.meant_key);
    out.name_fix = fromFile ? command_fix(command_writing_line(t.szKeyFile, mended), "")
                            : variable_fix(KIV_ENV_KEY, mended.c_str());
    const std::string what = fromFile ? "the key file's first line" : "KIV_KEY";
    // One problem for each fault, all carrying the same fix, because the mended text cures them
    // together. gather_fixes() then keeps that fix once.
    for (const auto &fault : faults)
        out.problems.push_back({fault.first, what + " " + fault.second, out.name_fix, STAGE_KEY});
}

void check_fallback(Explanation &out)
{
    const SettingsTrail &t = out.trail;
    if (t.first.lResult == ERROR_SUCCESS || t.first.lResult == -1)
        return;
    // When the default does not open either, nothing was read in place of the chosen key, and
    // decide() reports no-key instead.
    if (t.second.lResult != ERROR_SUCCESS)
        return;
    out.problems.push_back(
        {"key-fell-back",
         "the chosen key " + key_shown(t.first.szPath) + " does not open (" +
             result_text(t.first.lResult) + "): the default key " +
             key_shown(KIV_DEFAULT_KEY_PATH) + " was read instead",
         missing_key_fix(out),
         /* No cause where the key meant is the default, read anyway. */
         out.name_faulty && out.meant_key == KIV_DEFAULT_KEY_PATH ? STAGE_OTHER : STAGE_KEY});
}

Fix missing_key_fix(const Explanation &out)
{
    /* A key that a faulty name or a stale KIV_KEY made up is never made. */
    if (!out.name_faulty)
        return on_fix({}, "makes the key", out.trail.first.szPath);
    // The right key is already there, so correcting what chose it is enough and no key need be
    // made.
    if (out.meant_key_exists)
        return out.name_fix;
    // The key meant has to be made as well. Correcting the text remains the fix of the problem
    // that found the fault.
    return on_fix({}, "makes the key meant", out.meant_key);
}

void check_stale_environment(const HostView &host, Explanation &out)
{
    // Relies on describe_source() having set out.source. Without a provider path there is no key
    // file to compare with.
    if (out.source != "KIV_KEY" || host.provider.empty())
        return;
    /* The same load without "KIV_KEY": what the key file would have named. */
    SettingsTrail without;
    load_as_host(host, true, without);
    if (without.keyFile != KEYFILE_READ)
        return;
    const std::string named((const char *)without.abKeyFile,
                            KeyFileKeyLength((const char *)without.abKeyFile,
                                             without.dwKeyFileSize));
    // Here the flag does not say that KIV_KEY is badly written: it may even name a key that opens.
    // It marks the key file's choice as the one meant, which check_key_text() and
    // missing_key_fix() then respect.
    out.name_faulty = true;
    out.meant_key = without.first.szPath;
    out.meant_key_exists = without.first.lResult == ERROR_SUCCESS;
    out.name_fix = variable_fix(KIV_ENV_KEY, nullptr);
    out.problems.push_back({"env-beats-key-file",
                            "KIV_KEY is set, so the key file " + std::string(without.szKeyFile) +
                                " (which names " + quoted(named) +
                                ") is not read: KIV_KEY comes first",
                            out.name_fix, STAGE_KEY});
}

void check_other_view(Explanation &out)
{
    // The path first chosen is looked at, even if the load fell back to the default. The default
    // stands in only when no first open was tried.
    const std::string path =
        out.trail.first.lResult == -1 ? std::string(KIV_DEFAULT_KEY_PATH) : out.trail.first.szPath;
    const bool missing64 = out.trail.values[VALUE_FILE_NAME].lResult != ERROR_SUCCESS;
    const char *names[VALUE_COUNT];
    for (int i = 0; i < VALUE_COUNT; i++)
        names[i] = value_name((SettingsValue)i);
    std::vector<std::pair<std::string, std::string>> texts;
    // The 32-bit view is read only if TraceFileName was not found by the load, so values present
    // in both views raise no problem.
    if (!missing64 || !registry_32bit_values(path, names, VALUE_COUNT, texts))
        return;
    /* The fix writes what the 32-bit view holds, as the library would read it. */
    std::vector<std::string> options;
    for (const auto &text : texts) {
        // Each text is parsed as a number, whichever value it belongs to, but the file name branch
        // does not use the result.
        const int32_t number = ParseSettingNumber(text.second.c_str(), text.second.size());
        // An empty name and a zero level or category are left out, since writing them would keep
        // tracing off. The option value always yields two flags, so cleared bits are written too:
        // with only the per-thread bit set, they are --per-thread and --no-timestamps.
        if (text.first == KIV_VALUE_TRACE_FILE_NAME && !text.second.empty())
            options.insert(options.end(), {"--file", text.second});
        else if (text.first == KIV_VALUE_TRACE_LEVEL && number != 0)
            options.insert(options.end(), {"--level", std::to_string(number)});
        else if (text.first == KIV_VALUE_TRACE_CATEGORY && number != 0)
            options.insert(options.end(), {"--cat", std::to_string(number)});
        else if (text.first == KIV_VALUE_TRACE_OPTION)
            options.insert(options.end(),
                           {number & KIV_OPTION_PER_THREAD ? "--per-thread" : "--shared",
                            number & KIV_OPTION_TIMESTAMP ? "--timestamps" : "--no-timestamps"});
    }
    // STAGE_KEY makes the verdict name this rather than the empty TraceFileName that follows from
    // it. The path goes into the fix so that the values are written to the key looked at here, not
    // to one read in its place.
    out.problems.push_back(
        {"value-32bit-view",
         "the values of " + key_shown(path) +
             " are in the 32-bit view of the registry (WOW6432Node), which a 64-bit host does "
             "not read",
         on_fix(options,
                "writes them in the 64-bit view; or import with the 64-bit regedit / "
                "reg import /reg:64",
                path),
         STAGE_KEY});
}
