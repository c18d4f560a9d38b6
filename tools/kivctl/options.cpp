/*
 * options.cpp - the command line, and the help made from its table.
 */
#include "options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "messages.h"
#include "system.h"
#include "texts.h"

namespace {

enum OptionId {
    OPT_KEY,
    OPT_ENV_KEY,
    OPT_PROVIDER,
    OPT_LIBRARY,
    OPT_JSON,
    OPT_FILE,
    OPT_LEVEL,
    OPT_CAT,
    OPT_PER_THREAD,
    OPT_SHARED,
    OPT_TIMESTAMPS,
    OPT_NO_TIMESTAMPS,
    OPT_LIMIT,
    OPT_COUNT,
    OPT_HELP,
    OPT_VERSION
};

/* Which commands take an option. */
enum { FOR_STATUS = 1, FOR_ON = 2, FOR_OFF = 4, FOR_ALL = 7 };

// commands is a sum of FOR_ bits. FOR_ALL also decides where the help shows the option: in the
// last section instead of under a command. A short_name of 0 means there is only the long name.
struct OptionSpec {
    const char *name;
    char short_name;
    const char *value; /* the value's placeholder, or NULL for a flag */
    int commands;
    OptionId id;
    const char *help;
};

const OptionSpec kOptions[] = {
    {"key", 0, "PATH", FOR_ALL, OPT_KEY,
     "the settings key below HKEY_LOCAL_MACHINE (e.g. SOFTWARE\\MyApp\\oledb), in place of "
     "the one that KIV_KEY, the key file or the default chooses"},
    {"env-key", 0, "VALUE", FOR_STATUS, OPT_ENV_KEY,
     "the host's KIV_KEY, when it is not this environment's"},
    {"provider", 0, "PATH", FOR_STATUS, OPT_PROVIDER,
     "where the host loads " KIV_PROVIDER_MODULE " from (the file or its folder): the key "
     "file " KIV_KEY_FILE " beside it is read"},
    {"library", 0, "PATH", FOR_STATUS, OPT_LIBRARY,
     "the kivutil library to load and compare with (default: the one beside kivctl)"},
    {"json", 0, nullptr, FOR_ALL, OPT_JSON, "the report as one JSON object, for scripts"},
    {"file", 0, "NAME", FOR_ON, OPT_FILE,
     "the trace file, a full name (not given: the key's own, else the one it had before off, "
     "else " KIVCTL_DEFAULT_TRACE_FILE "); its folder is made"},
    {"level", 0, "MASK", FOR_ON, OPT_LEVEL,
     "the level mask, decimal, 0x hex or -1 (not given: the key's own, else -1)"},
    {"cat", 0, "TAGS", FOR_ON, OPT_CAT,
     "the categories: names such as ENTRY,SQL,ERROR, a mask, or -1 (not given: the key's own, "
     "else -1)"},
    {"per-thread", 0, nullptr, FOR_ON, OPT_PER_THREAD,
     "a trace file per thread (no lock; no two processes share a file)"},
    {"shared", 0, nullptr, FOR_ON, OPT_SHARED, "one trace file for all threads"},
    {"timestamps", 0, nullptr, FOR_ON, OPT_TIMESTAMPS, "the local time in each line's prefix"},
    {"no-timestamps", 0, nullptr, FOR_ON, OPT_NO_TIMESTAMPS, "no time in the lines' prefixes"},
    {"limit", 0, "MB", FOR_ON, OPT_LIMIT,
     "a cap: each trace file is renamed once it has reached MB megabytes, at most 100000 "
     "(0: no cap; not given: the key's own)"},
    {"count", 0, "N", FOR_ON, OPT_COUNT,
     "with a cap, the renamed files kept beside each live one, 1 to 999 (not given: the key's "
     "own, else 1)"},
    {"help", 'h', nullptr, FOR_ALL, OPT_HELP, "this help"},
    {"version", 'V', nullptr, FOR_ALL, OPT_VERSION, "kivctl's version"},
};

const struct {
    const char *name;
    Command command;
    int mask;
    const char *help;
} kCommands[] = {
    {"status", COMMAND_STATUS, FOR_STATUS,
     "why tracing is on or off for a host: the key read and why, the values as stored and "
     "as read, the outcome, every trap that applies with its fix.  Exit status 0 on, 1 off, "
     "2 trouble"},
    {"on", COMMAND_ON, FOR_ON,
     "switch tracing on, making the key: it writes what it is given, as decimal text (REG_SZ), "
     "and changes nothing else but what keeps tracing off or is stored so that the library "
     "misreads it (a number as REG_DWORD or in hexadecimal is written again as the decimal text "
     "of that number; a missing value, a level of 0 or no known category gets its default)"},
    {"off", COMMAND_OFF, FOR_OFF,
     "switch tracing off: an empty TraceFileName (deleting it does not), its name kept beside it "
     "in " KIVCTL_VALUE_NAME_BEFORE_OFF " for the next on; the other values stay"},
};

// arg must have a character after its first dash, or arg[2] would lie past the terminator;
// parse_options sees to that by taking a lone "-" as a command word. Long names must match in
// full, with any "=value" already cut off.
const OptionSpec *find_option(const char *arg)
{
    for (const OptionSpec &spec : kOptions) {
        if (arg[1] == '-' && strcmp(arg + 2, spec.name) == 0)
            return &spec;
        if (arg[1] == spec.short_name && arg[2] == '\0' && spec.short_name != 0)
            return &spec;
    }
    return nullptr;
}

/* A number in decimal digits alone, up to most. */
bool parse_count(const char *text, uint32_t most, uint32_t &number)
{
    if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text) || strlen(text) > 9)
        return false;
    number = (uint32_t)strtoul(text, nullptr, 10);
    return number <= most;
}

bool apply(const OptionSpec &spec, const char *value, Options &o)
{
    switch (spec.id) {
    case OPT_KEY:
        if (value[0] == '\0') {
            usage_error("--key needs a key path");
            return false;
        }
        o.host.key = o.request.key = value;
        return true;
    case OPT_ENV_KEY:
        o.host.env_key_given = true;
        o.host.env_key = value;
        return true;
    case OPT_PROVIDER:
        o.host.provider = value;
        return true;
    case OPT_LIBRARY:
        o.library = value;
        return true;
    case OPT_JSON:
        o.json = o.request.json = true;
        return true;
    case OPT_FILE:
        if (value[0] == '\0') {
            usage_error("--file needs a name (kivctl off switches tracing off)");
            return false;
        }
        o.request.file = value;
        return true;
    case OPT_LEVEL: {
        uint32_t level;
        if (!parse_mask(value, level)) {
            usage_error("--level %s: give a mask in decimal or 0x hex, or -1", value);
            return false;
        }
        o.request.level = level;
        if (level == 0) {
            usage_error("--level 0 lets no level through (the library keeps its level for a 0): "
                        "use kivctl off");
            return false;
        }
        return true;
    }
    case OPT_CAT: {
        uint32_t category;
        if (!parse_categories(value, category) || category == 0) {
            usage_error("--cat %s: give ENTRY, EXIT, DTXN, SQL, ERROR, GET, SET (joined by "
                        "commas), a mask, or -1",
                        value);
            return false;
        }
        o.request.category = category;
        return true;
    }
    case OPT_PER_THREAD:
    case OPT_SHARED:
        if (o.request.per_thread && *o.request.per_thread != (spec.id == OPT_PER_THREAD)) {
            usage_error("--per-thread and --shared: one or the other");
            return false;
        }
        o.request.per_thread = spec.id == OPT_PER_THREAD;
        return true;
    case OPT_TIMESTAMPS:
    case OPT_NO_TIMESTAMPS:
        if (o.request.timestamps && *o.request.timestamps != (spec.id == OPT_TIMESTAMPS)) {
            usage_error("--timestamps and --no-timestamps: one or the other");
            return false;
        }
        o.request.timestamps = spec.id == OPT_TIMESTAMPS;
        return true;
    case OPT_LIMIT: {
        uint32_t limit;
        if (!parse_count(value, KIVCTL_LIMIT_MOST, limit)) {
            usage_error("--limit %s: give megabytes in decimal, 0 to %u (the limit is in "
                        "megabytes, not bytes: --limit 100 caps each file at 100 MB)",
                        value, (unsigned)KIVCTL_LIMIT_MOST);
            return false;
        }
        o.request.limit = limit;
        return true;
    }
    case OPT_COUNT: {
        uint32_t count;
        if (!parse_count(value, KIV_TRACE_FILE_COUNT_MAX, count) || count == 0) {
            usage_error("--count %s: give the renamed files to keep, 1 to %d", value,
                        KIV_TRACE_FILE_COUNT_MAX);
            return false;
        }
        o.request.count = count;
        return true;
    }
    case OPT_HELP:
        o.help = true;
        return true;
    case OPT_VERSION:
        o.version = true;
        return true;
    }
    return false;
}

} // namespace

bool parse_options(int argc, char **argv, Options &o)
{
    int mask = FOR_ALL;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            if (o.command != COMMAND_NONE) {
                usage_error("one command only: %s", arg);
                return false;
            }
            for (const auto &command : kCommands)
                if (strcmp(arg, command.name) == 0) {
                    o.command = command.command;
                    mask = command.mask;
                }
            if (o.command == COMMAND_NONE) {
                usage_error("no command %s (status, on or off)", arg);
                return false;
            }
            continue;
        }
        std::string name = arg;
        const char *value = nullptr;
        const size_t equals = name.find('=');
        // Splits at the first equals sign: --level=0x10 gives the name --level and the value 0x10,
        // and --file=a=b keeps a=b as its value. A short option is not split, so -h=1 matches no
        // option.
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg + equals + 1;
            name.erase(equals);
        }
        const OptionSpec *spec = find_option(name.c_str());
        if (spec == nullptr) {
            usage_error("no option %s", name.c_str());
            return false;
        }
        // The next argument is taken even when it starts with a dash, which lets --level -1 work.
        // An empty value after the equals sign counts as given: --key= goes on to apply, which
        // refuses it, and --json= fails below.
        if (spec->value != nullptr && value == nullptr) {
            if (i + 1 >= argc) {
                usage_error("--%s needs a %s", spec->name, spec->value);
                return false;
            }
            value = argv[++i];
        } else if (spec->value == nullptr && value != nullptr) {
            usage_error("--%s takes no value", spec->name);
            return false;
        }
        // After status the mask is 1: --file, with 2, gives 0 and is refused, while --key, with 7,
        // passes.
        if (!(spec->commands & mask)) {
            usage_error("--%s is not an option of this command", spec->name);
            return false;
        }
        if (!apply(*spec, value ? value : "", o))
            return false;
    }
    if (o.command == COMMAND_NONE && !o.help && !o.version) {
        usage_error("no command: status, on or off");
        return false;
    }
    // False for status as well as for off, so command must be looked at first.
    o.request.on = o.command == COMMAND_ON;
    return true;
}

void print_help(void)
{
    printf("kivctl - why kivutil traces or not, and switching it on and off\n\n"
           "usage: kivctl status [options]\n"
           "       kivctl on [options]\n"
           "       kivctl off [--key PATH] [--json]\n\n");
    for (const auto &command : kCommands) {
        printf("%s: %s.\n", command.name, command.help);
        for (const OptionSpec &spec : kOptions) {
            if (!(spec.commands & command.mask) || spec.commands == FOR_ALL)
                continue;
            std::string flag = std::string("--") + spec.name;
            if (spec.value)
                flag += std::string(" ") + spec.value;
            printf("  %-18s %s\n", flag.c_str(), spec.help);
        }
        printf("\n");
    }
    printf("every command:\n");
    for (const OptionSpec &spec : kOptions) {
        if (spec.commands != FOR_ALL)
            continue;
        std::string flag = spec.short_name ? std::string("-") + spec.short_name + ", " : "    ";
        flag += std::string("--") + spec.name + (spec.value ? std::string(" ") + spec.value : "");
        printf("  %-18s %s\n", flag.c_str(), spec.help);
    }
    printf("\nThe library reads its settings once, when it is loaded: a host must start again "
           "after on or off.\n");
}
