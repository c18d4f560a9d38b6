/*
 * explain.h - why tracing is on or off: the library's own settings load,
 * run in this process as the host would run it, with each step it takes,
 * the values as stored and as read, the verdict, and the traps that apply.
 */
#ifndef KIVCTL_EXPLAIN_H
#define KIVCTL_EXPLAIN_H

#include <string>
#include <vector>

#include "trace.h"

/* The host's situation, as far as kivctl can be told it. */
struct HostView {
    bool env_key_given = false; /* --env-key: the host's "KIV_KEY" */
    std::string env_key;
    std::string provider; /* --provider: where the host loads the provider from */
    std::string key;      /* --key: this settings key, whatever chooses one */
};

/* How a problem is mended: a command typed at the shell's prompt, a
   variable of the host's environment, or, where no one command does it,
   what to do in words. */
struct Fix {
    std::string text;     /* for people: the command and what it does, or what to do */
    std::string command;  /* the shell's command as it stands; "" when none */
    std::string variable; /* the host's variable it sets or removes; "" when none */
    bool remove = false;
    std::string value;
    /* A kivctl on fix: its key ("" for the key read) and options, which the
       gathering joins with those of the other such fixes of that key. */
    bool on = false;
    std::string on_key;
    std::vector<std::string> on_options;
    std::string note;
};

/* Where in the load a problem lies: the verdict names the first one on
   the way to the step that turned tracing off. */
enum Stage {
    STAGE_REGISTRY,  /* natively: the registry file itself */
    STAGE_KEY,       /* which key is read */
    STAGE_FILE_NAME, /* TraceFileName */
    STAGE_LEVEL,
    STAGE_CATEGORY,
    STAGE_OPTION,
    STAGE_FILE, /* the trace file's open */
    STAGE_OTHER
};

/* One thing that keeps tracing from doing what was meant, and its remedy. */
struct Problem {
    std::string id;   /* stable, for scripts */
    std::string text; /* what is wrong */
    Fix fix;
    Stage stage = STAGE_OTHER;
    size_t fix_index = 0; /* its fix in Explanation::fixes */
};

/* A value as stored and as the library read it. */
struct ValueReport {
    const char *name = nullptr;
    StoredValue stored = {};
    std::string read;                   /* what the load made of it */
    DWORD full_type = 0, full_size = 0; /* a value too long for the library to read */
};

/* The cap on the trace files (TraceFileLimit, TraceFileCount), as stored
   and as the library's process attach reads it after the settings. */
struct CapReport {
    ValueReport limit, count;
    uint64_t bytes = 0; /* the limit; 0: no cap */
    uint32_t kept = 0;  /* generations kept beside each live file */
    /* The disk a trace file and its generations may take: the limit for
       each, and a line past it. */
    uint64_t most = 0;
};

/* What the loaded library itself read, beside the explanation. */
struct LoadedReport {
    bool loaded = false;
    std::string path, error, how; /* how: the key it was pointed at */
    bool compared = false;
    int32_t level = 0, category = 0, option = 0, dynamic = 0;
    bool agrees = true;
};

struct Explanation {
    std::string source;  /* "--key", "KIV_KEY", "key file", "default" */
    std::string key_why; /* why that source */
    std::vector<std::string> notes;
    SettingsTrail trail;
    bool opened = false;
    std::string key_path; /* the settings key read, when one opened */
    std::string own_key;  /* the key kivctl on chooses itself, in this environment */
    /* The registry could not be read at all (access refused, the file
       unreadable): exit status 2. */
    bool unreadable = false;
    std::string registry_file; /* natively: the export file behind the registry */
    /* When the text that chose the key is faulty: the key it meant, whether
       that exists, and the fix of the text. */
    bool name_faulty = false;
    std::string meant_key;
    bool meant_key_exists = false;
    Fix name_fix;
    std::vector<std::string> registry_notes;
    ValueReport values[VALUE_COUNT];
    CapReport cap;
    int32_t level = 0, category = 0, option = 0, dynamic = 0;
    std::string file;         /* the trace file name as read */
    std::string example_file; /* per-thread: the name for an example thread */
    /* The files the host's trace calls try to open, by the library's own
       process attach and KivTrace: none when the gates stop every call. */
    std::vector<std::string> opened_by_calls;
    bool on = false;
    std::string outcome; /* the one line */
    std::string off_reason;
    std::vector<Problem> problems;
    /* The problems' fixes, each once, in the order of the first problem
       each mends: done in this order, they mend them all. */
    std::vector<Fix> fixes;
    LoadedReport library;
};

enum { EXAMPLE_THREAD_ID = 0x1a2c };

/* Runs the settings load for the host and gathers everything above. */
void explain(const HostView &host, Explanation &out);

#endif /* KIVCTL_EXPLAIN_H */
