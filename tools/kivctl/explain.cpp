/*
 * explain.cpp - why tracing is on or off: the library's own load run as the
 * host runs it, each check in turn, and the verdict (explain.h).
 */
#include "explain.h"

#include "checks.h"
#include "fixes.h"
#include "host.h"
#include "system.h"
#include "texts.h"

namespace {

/* The first fault on the way to the step that stopped tracing (at stage):
   a key other than the one meant is read, or the values of that step
   themselves.  The verdict names it rather than what followed from it. */
const Problem *first_fault(const Explanation &out, Stage stage)
{
    // Registry and key problems win over those of the step itself, whatever their place in the
    // list. With the wrong key read and TraceFileName empty as a result, the answer is the key
    // problem, not the empty name.
    for (const Problem &problem : out.problems)
        if (problem.stage == STAGE_REGISTRY || problem.stage == STAGE_KEY)
            return &problem;
    // Within a stage the earliest problem pushed is taken, so the order of the checks in explain()
    // matters here. A stop at the file's open also accepts a problem of the name, since a name
    // that is not empty passes the earlier step and shows its fault only when opened.
    for (const Problem &problem : out.problems)
        if (problem.stage == stage || (stage == STAGE_FILE && problem.stage == STAGE_FILE_NAME))
            return &problem;
    return nullptr;
}

std::string fault_text(const Explanation &out, const Problem &problem)
{
    // The tail is added only where a faulty text led away from a known key. The two ids excepted
    // here already say in their own text which key was passed over.
    if (problem.stage != STAGE_KEY || !out.name_faulty || out.meant_key.empty() ||
        problem.id == "key-fell-back" || problem.id == "env-beats-key-file")
        return problem.text;
    return problem.text + ", so " + key_shown(out.meant_key) + " is never read; " +
           (out.opened ? "the default key was read instead" : "no key opens");
}

// Walks the gates in order and stops at the first that shuts. Needs the rest of out filled in
// first, the problems included, because a more basic fault found earlier replaces the plain reason
// set here.
void decide(Explanation &out)
{
    const uint32_t known = KIV_CAT_ENTRY | KIV_CAT_EXIT | KIV_CAT_DTXN | KIV_CAT_SQL |
                           KIV_CAT_ERROR | KIV_CAT_GET | KIV_CAT_SET;
    const SettingsTrail &t = out.trail;
    bool gatesPass = false;
    Stage stopped = STAGE_OTHER; /* the step that stops tracing */
    if (!out.opened) {
        stopped = STAGE_KEY;
        out.off_reason = "no settings key opens: " + key_shown(t.first.szPath) + " (" +
                         result_text(t.first.lResult) + ")" +
                         (t.second.lResult != -1 ? std::string(", then the default (") +
                                                       result_text(t.second.lResult) + ")"
                                                 : std::string());
        /* A registry that reads as empty is mended as the registry. */
        const Problem *registry = first_fault(out, STAGE_REGISTRY);
        // first_fault may hand back a key problem as well, so the stage is tested again before its
        // fix is used. Filing no-key under STAGE_OTHER keeps it from being picked as its own cause
        // further down, where stopped is STAGE_KEY.
        out.problems.push_back({"no-key", out.off_reason,
                                registry != nullptr && registry->stage == STAGE_REGISTRY
                                    ? registry->fix
                                    : missing_key_fix(out),
                                STAGE_OTHER});
    } else if (out.file.empty()) {
        stopped = STAGE_FILE_NAME;
        out.off_reason = "TraceFileName is empty (the documented off)";
    } else if (out.level == 0) {
        stopped = STAGE_LEVEL;
        out.off_reason = "TraceLevel is 0: no level is let through";
        // Only a text value that reads as 0 and holds no x gets this problem. A value of a number
        // type, or a text such as "0x0", still turns tracing off but is given no problem of its
        // own.
        const StoredValue &v = t.values[VALUE_LEVEL];
        if (v.lResult == ERROR_SUCCESS && is_text_type(v.dwType) && stored_number(v) == 0 &&
            stored_text(v).find_first_of("xX") == std::string::npos)
            out.problems.push_back({"level-zero",
                                    "TraceLevel " + quoted(stored_text(v)) +
                                        " leaves the level as it was (0 after the load): it "
                                        "does not switch levels, it lets none through",
                                    on_fix({"--level", "-1"}, "or kivctl off for off"),
                                    STAGE_LEVEL});
    } else if (((uint32_t)out.category & known) == 0) {
        stopped = STAGE_CATEGORY;
        out.off_reason =
            "TraceCategory " + hex32((uint32_t)out.category) + " lets no category through";
    } else if (out.dynamic == 0) {
        // stopped stays STAGE_OTHER, as no stage stands for TraceDynamic.
        out.off_reason = "TraceDynamic is 0";
    } else {
        gatesPass = true;
        // With a file per thread the name depends on the thread, so the example name is tried. A
        // shared file is tried under the name the library's own calls asked for.
        const bool perThread = (uint32_t)out.option & KIV_OPTION_PER_THREAD;
        if (out.opened_by_calls.empty())
            out.off_reason = "the library's trace calls open no file";
        else
            out.on = trace_file_opens(out, perThread ? out.example_file : out.opened_by_calls[0],
                                      !perThread);
        stopped = STAGE_FILE;
    }
    /* The reading above against what the library's own calls did. */
    if (gatesPass == out.opened_by_calls.empty())
        out.problems.push_back(
            {"explanation-disagrees",
             std::string("kivctl's reading of the settings and the library's trace calls "
                         "disagree: the calls ") +
                 (out.opened_by_calls.empty() ? "open no file" : "open " + out.opened_by_calls[0]),
             words_fix("report this, with kivctl status --json")});
    if (!out.on) {
        // Looked up only after the last push_back: the pointer goes into out.problems, and the
        // problems added above must be candidates too.
        const Problem *fault = first_fault(out, stopped);
        if (fault != nullptr)
            out.off_reason = fault_text(out, *fault);
        out.outcome = "OFF: " + out.off_reason;
        return;
    }
    // Unsigned, so that a stored -1 compares equal to 0xFFFFFFFF and is shown as "(all)".
    const uint32_t level = (uint32_t)out.level, category = (uint32_t)out.category;
    out.outcome = "ON: levels " + hex32(level) + (level == 0xFFFFFFFFu ? " (all)" : "") +
                  ", categories " + category_names(category) + ", ";
    if ((uint32_t)out.option & KIV_OPTION_PER_THREAD)
        out.outcome += "a file per thread, such as " + out.example_file + " for thread " +
                       hex32(EXAMPLE_THREAD_ID);
    else
        out.outcome += "one shared file " + out.file;
    out.outcome +=
        (uint32_t)out.option & KIV_OPTION_TIMESTAMP ? ", time stamps" : ", no time stamps";
}

} // namespace

// The order matters. Each load resets the module's globals, so results are copied into out before
// another load runs. The checks then add problems, and decide() comes last because it reads them.
// out is expected to be fresh: unreadable, for one, is only ever set to true here.
void explain(const HostView &host, Explanation &out)
{
#if !defined(_WIN32)
    check_registry_file(out); /* natively the registry is a file of its own */
#endif
    // Comes before the load below, because this run also goes through the module's globals and
    // ends with a process detach. The other way round, the values copied next would not be those
    // of the load.
    out.opened_by_calls = files_a_host_opens(host);
    load_as_host(host, false, out.trail);
    out.opened = ghSettingsKey != nullptr;
    out.key_path = gszSettingsKeyPath;
    out.level = TraceLevel;
    out.category = TraceCategory;
    out.option = TraceOption;
    out.dynamic = TraceDynamic;
    out.file = gszTraceFileName;
    if (!out.file.empty()) {
        char name[KIV_THREAD_NAME_SIZE];
        BuildThreadTraceFileName(EXAMPLE_THREAD_ID, name);
        out.example_file = name;
    }
    for (int i = 0; i < VALUE_COUNT; i++) {
        out.values[i].name = value_name((SettingsValue)i);
        out.values[i].stored = out.trail.values[i];
    }
    const SettingsTrail &t = out.trail;
    // An lResult of -1 marks an open that was not tried, so it is no refusal. The second attempt
    // is looked at too, as the default key may be the one refused.
    for (const OpenAttempt *attempt : {&t.first, &t.second})
        if (attempt->lResult != ERROR_SUCCESS && attempt->lResult != -1 &&
            is_refusal((DWORD)attempt->lResult))
            out.unreadable = true;
    describe_source(host, out);
    /* The key kivctl on would write, by the library's rules in this environment. */
    SettingsTrail own;
    // An empty HostView means no --key, no provider and this process's own KIV_KEY. From here on
    // the globals no longer describe the host; out does.
    load_as_host(HostView(), false, own);
    out.own_key = own.first.szPath;
    check_stale_environment(host, out); /* a load of its own: after the results are taken */
    // Runs after the stale KIV_KEY check, which may already have settled the key meant, and before
    // the fallback check, whose fix depends on that key.
    check_key_text(host, out);
    check_fallback(out);
    if (out.opened) {
        describe_values(out);
        describe_cap(out);
        check_cap_applied(out);
    }
    check_other_view(out);
    decide(out);
}
