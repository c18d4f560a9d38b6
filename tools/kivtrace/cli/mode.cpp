/*
 * mode.cpp - setting up and ending the reports.
 */
#include "cli/mode.h"

#include <unordered_map>

#include "cli/run.h"
#include "input/operands.h"

namespace {

void take_for_calls(void *context, const Record &record, bool)
{
    calls_add(static_cast<Report *>(context)->tracker, record);
}

void take_for_sql(void *context, const Record &record, bool)
{
    sql_add(static_cast<Report *>(context)->digest, record);
}

/* Each source's trace set: the operand that named it. */
std::vector<uint32_t> sets_of(const std::vector<Source> &sources,
                              const std::vector<std::string> &operands)
{
    std::unordered_map<std::string, uint32_t> set_of_path;
    for (uint32_t i = 0; i < operands.size(); i++) {
        std::vector<std::string> paths, problems;
        resolve_operands({operands[i]}, true, paths, problems);
        for (const std::string &path : paths)
            set_of_path.emplace(path, i);
    }
    std::vector<uint32_t> sets;
    for (const Source &source : sources) {
        const auto found = set_of_path.find(source.path);
        sets.push_back(found == set_of_path.end() ? 0 : found->second);
    }
    return sets;
}

/* The operands as a user reads them. */
std::vector<std::string> operand_names(const std::vector<std::string> &operands)
{
    std::vector<std::string> names;
    for (const std::string &operand : operands)
        names.push_back(operand == STDIN_PATH ? "(standard input)" : operand);
    return names;
}

} // namespace

bool report_wanted(const Options &o)
{
    return o.calls || o.sql || o.format != FORMAT_TEXT || o.has_context || !o.html.empty();
}

void report_start(Report &r, const Options &o, const std::vector<Source> &sources, Output output,
                  Sink &sink)
{
    r.options = &o;
    r.out = output.out;
    r.names.clear();
    for (const Source &source : sources)
        r.names.push_back(display_name(source));
    if (!o.html.empty()) {
        std::string title;
        for (const std::string &name : operand_names(o.operands))
            title += (title.empty() ? "" : " ") + name;
        page_init(r.page, r.names, title, o.has_last ? o.last : 0);
        sink.taker = page_taker(r.page);
    } else if (o.calls && o.format != FORMAT_TEXT) {
        export_init(r.exporter, o.format, true, o.calls_exact, output.out, r.names, {}, {}, o.host);
        calls_init(r.tracker, export_call_handler(r.exporter));
        sink.taker = RecordTaker{&r, take_for_calls, false};
    } else if (o.calls) {
        call_table_init(r.table, o.calls_exact, o.has_last ? o.last : size_t(REPORT_SLOWEST_CALLS));
        calls_init(r.tracker, call_table_handler(r.table));
        sink.taker = RecordTaker{&r, take_for_calls, false};
    } else if (o.sql) {
        sql_init(r.digest);
        sink.taker = RecordTaker{&r, take_for_sql, false};
    } else if (o.format != FORMAT_TEXT) {
        export_init(r.exporter, o.format, false, false, output.out, r.names,
                    sets_of(sources, o.operands), operand_names(o.operands), o.host);
        sink.taker = export_taker(r.exporter);
    } else if (o.has_context) {
        context_init(r.context, output, o.before, o.after);
        sink.taker = context_taker(r.context);
    }
}

bool report_finish(Report &r)
{
    const Options &o = *r.options;
    if (!o.html.empty()) {
        page_finish(r.page);
        std::string error;
        if (!page_write(r.page, o.html, error)) {
            print_note(error);
            return false;
        }
    } else if (o.calls && o.format != FORMAT_TEXT) {
        calls_finish(r.tracker);
        export_finish(r.exporter);
    } else if (o.calls) {
        calls_finish(r.tracker);
        if (r.tracker.calls == 0)
            print_note("no ENTRY lines: no calls");
        else if (r.table.stamped == 0)
            print_note("the calls have no durations: those need time stamps in the trace "
                       "(the time-stamp option, 2, of TraceOption)");
        call_table_print(r.table, r.names, r.out);
    } else if (o.sql) {
        sql_print(r.digest, o.has_last ? o.last : 0, r.out);
    } else if (o.format != FORMAT_TEXT) {
        export_finish(r.exporter);
    }
    return true;
}
