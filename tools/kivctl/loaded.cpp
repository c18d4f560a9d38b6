/*
 * loaded.cpp - what the loaded library itself read (loaded.h).
 *
 * The library reads its settings when it is loaded, from this process's
 * "KIV_KEY" or the default key; kivctl's process has no provider module.
 * So it is pointed through "KIV_KEY" at the key the explanation chose
 * (a key file's key reads the same through "KIV_KEY"), and then the four
 * numbers it exports must be the explanation's.
 */
#include "loaded.h"

#include "fixes.h"
#include "host.h"
#include "system.h"

namespace {

/* The "KIV_KEY" that makes a load of this process read the key the host
   reads; false when none can. */
bool pointing_variable(const HostView &host, const Explanation &out, std::string &value,
                       bool &unset)
{
    unset = false;
    if (!host.key.empty()) {
        const std::string suffix = KIV_KEY_SUFFIX;
        if (host.key.size() >= suffix.size() &&
            host.key.compare(host.key.size() - suffix.size(), suffix.size(), suffix) == 0) {
            value = host.key.substr(0, host.key.size() - suffix.size());
            return true;
        }
        unset = host.key == KIV_DEFAULT_KEY_PATH;
        return unset;
    }
    if (out.source == "KIV_KEY") {
        value = host_env_key(host);
        return true;
    }
    if (out.source == "key file") {
        const SettingsTrail &t = out.trail;
        value.assign((const char *)t.abKeyFile,
                     KeyFileKeyLength((const char *)t.abKeyFile, t.dwKeyFileSize));
        return true;
    }
    unset = true;
    return true;
}

} // namespace

void load_library(const std::string &path, const HostView &host, Explanation &out)
{
    LoadedReport &r = out.library;
    std::string value;
    bool unset;
    if (!pointing_variable(host, out, value, unset)) {
        r.error = "--key names a key that KIV_KEY cannot name: not compared";
        return;
    }
    set_variable(KIV_ENV_KEY, unset ? nullptr : value.c_str());
    r.how = unset ? "KIV_KEY unset" : "KIV_KEY=" + value;

    void *library = nullptr;
    if (!path.empty()) {
        r.path = path;
        library = open_library(path, r.error);
    } else {
        const std::vector<std::string> names = library_names();
        for (const std::string &name : names) {
            r.path = join_folder(program_folder(), name);
            library = open_library(r.path, r.error);
            if (library != nullptr)
                break;
        }
        if (library == nullptr) {
            r.path = names[0];
            library = open_library(r.path, r.error);
        }
    }
    if (library == nullptr)
        return;
    r.loaded = true;
    r.error.clear();
    const int32_t *level = library_variable(library, "TraceLevel");
    const int32_t *category = library_variable(library, "TraceCategory");
    const int32_t *option = library_variable(library, "TraceOption");
    const int32_t *dynamic = library_variable(library, "TraceDynamic");
    if (!level || !category || !option || !dynamic) {
        r.error = "it does not export the four settings";
        return;
    }
    r.compared = true;
    r.level = *level;
    r.category = *category;
    r.option = *option;
    r.dynamic = *dynamic;
    r.agrees = r.level == out.level && r.category == out.category && r.option == out.option &&
               r.dynamic == out.dynamic;
    if (!r.agrees)
        out.problems.push_back(
            {"library-disagrees",
             "the loaded library read other settings than this explanation (TraceLevel " +
                 std::to_string(r.level) + ", TraceCategory " + std::to_string(r.category) +
                 ", TraceOption " + std::to_string(r.option) + ", TraceDynamic " +
                 std::to_string(r.dynamic) + "): kivctl and " + r.path +
                 " are not of the same build",
             words_fix("use the kivctl that came with this library")});
    /* Left loaded: its process detach runs at exit, as in any host. */
}
