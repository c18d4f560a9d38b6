/*
 * ticket.cpp - the one pass over a file that --verify, --redact and
 * --bundle share, and --verify itself.
 */
#include "cli/ticket.h"

#include <ctype.h>

#include <map>
#include <set>

#include "cli/messages.h"
#include "input/generations.h"
#include "input/operands.h"
#include "input/source.h"
#include "output/verify_report.h"
#include "system.h"

namespace {

/* How far into a file its first line is looked for, to tell its thread. */
const uint64_t kFirstLineWithin = 1 << 20;
/* The extension the library gives a thread's own file when the trace's
   name has none. */
const char kThreadFileExtension[] = ".trc";

/* The thread of a file's first trace line; false when none is near its
   start, with text set when bytes other than zeros come before (a file
   of another kind, not a trace cut short). */
bool first_thread(const std::string &path, uint32_t &tid, bool &text)
{
    Source s;
    source_init(s, path, 0);
    s.map_whole = true;
    Record record;
    bool found = false;
    text = false;
    while (!found && s.offset <= kFirstLineWithin && source_next(s, record, SPLIT_AT_END))
        if (record_is_line(record)) {
            tid = record.tid;
            found = true;
        } else if (record.kind == RECORD_UNPREFIXED) {
            for (size_t i = 0; !text && i < record.size; i++)
                text = record.text[i] != '\0';
        }
    source_restart(s);
    return found;
}

std::string extension_of(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

/* Writes a run's bytes to the copy, each line that has values to mask
   with them masked, the others as they stand. */
bool copy_run(FilePass &pass, const LineRun &run, std::string &masked)
{
    const char *copied = run.text;
    for (uint64_t i = 0; i < run.lines; i++) {
        const Record &r = run.each[i];
        if (!redact_record(*pass.redactor, r, masked))
            continue;
        pass.masked++;
        if (!pass.copy->put(pass.copy->context, copied, size_t(r.text - copied)) ||
            !pass.copy->put(pass.copy->context, masked.data(), masked.size()))
            return false;
        copied = r.text + r.size;
    }
    return pass.copy->put(pass.copy->context, copied, size_t(run.text + run.size - copied));
}

bool copy_record(FilePass &pass, const Record &r, std::string &masked)
{
    if (pass.redactor && redact_record(*pass.redactor, r, masked)) {
        pass.masked++;
        return pass.copy->put(pass.copy->context, masked.data(), masked.size());
    }
    return pass.copy->put(pass.copy->context, r.text, r.size);
}

} // namespace

void trace_files(const Options &o, std::vector<TraceFile> &files, bool &trouble)
{
    std::vector<OperandFile> listed;
    std::vector<std::string> problems;
    resolve_operands(o.operands, false, listed, problems);
    for (const std::string &problem : problems)
        print_note(problem);
    trouble |= !problems.empty();

    /* The sets that names with a thread id in them make: folder and name
       without the id. */
    std::vector<std::string> sets(listed.size());
    std::map<std::string, size_t> files_of_set;
    for (size_t i = 0; i < listed.size(); i++) {
        TraceFile file = {listed[i].path,
                          listed[i].operand,
                          listed[i].generation,
                          listed[i].continues,
                          "",
                          0,
                          false,
                          0,
                          false};
        std::string folder, base, live = file.path, live_name;
        split_path(file.path, folder, file.name);
        if (file.path != STDIN_PATH) {
            regular_file_size(file.path, file.size);
            /* A generation is of the thread its live file's name says. */
            generation_of(file.path, live);
            split_path(live, folder, live_name);
            uint32_t tid;
            bool text;
            const bool found = first_thread(file.path, tid, text);
            file.no_trace = !found && text;
            if (found && thread_file_base(live_name, tid, base)) {
                file.tid = tid;
                sets[i] = folder + base;
                files_of_set[sets[i]]++;
            }
        }
        files.push_back(file);
    }
    for (size_t i = 0; i < files.size(); i++)
        files[i].of_thread = !sets[i].empty() && (files_of_set[sets[i]] > 1 ||
                                                  extension_of(sets[i]) == kThreadFileExtension);
}

bool pass_over_file(const TraceFile &file, uint32_t index, FilePass &pass, bool &copy_failed,
                    std::string &error)
{
    Source s;
    source_init(s, file.path, index);
    s.operand = file.operand;
    s.map_whole = true;
    if (pass.verifier)
        verify_start_file(*pass.verifier, index, file.of_thread, file.tid);
    std::vector<Record> each(LINE_RUN_ROOM);
    LineRun run = {};
    std::string masked;
    Record record;
    copy_failed = false;
    for (;;) {
        run.each = each.data();
        run.room = each.size();
        if (source_next_lines(s, run)) {
            if (pass.verifier)
                verify_lines(*pass.verifier, run);
            for (uint64_t i = 0; pass.stats && i < run.lines; i++)
                stats_add(*pass.stats, run.each[i]);
            if (pass.copy &&
                !(pass.redactor ? copy_run(pass, run, masked)
                                : pass.copy->put(pass.copy->context, run.text, run.size))) {
                copy_failed = true;
                break;
            }
        } else if (source_next(s, record, SPLIT_AT_END)) {
            if (pass.verifier)
                verify_record(*pass.verifier, record);
            if (pass.stats)
                stats_add(*pass.stats, record);
            if (pass.copy && !copy_record(pass, record, masked)) {
                copy_failed = true;
                break;
            }
        } else {
            break;
        }
    }
    if (pass.verifier)
        verify_end_file(*pass.verifier);
    const bool failed = s.failed;
    error = s.error;
    source_restart(s);
    return !failed && !copy_failed;
}

bool files_to_copy(const Options &o, std::vector<TraceFile> &files, int &status)
{
    bool trouble = false;
    trace_files(o, files, trouble);
    std::set<std::string> names;
    for (const TraceFile &file : files) {
        if (file.path == STDIN_PATH) {
            status = usage_error("standard input has no name for its copy: give the files");
            return false;
        }
        std::string name = file.name;
        if (names_fold_case())
            for (char &c : name)
                c = char(tolower((unsigned char)c));
        if (!names.insert(name).second) {
            status = usage_error("two files are named " + file.name +
                                 ": their copies would have one name");
            return false;
        }
    }
    /* What is no trace (an archive, a crash dump beside the logs) is not
       read as its kind is, so its values would go out unmasked. */
    for (const TraceFile &file : files)
        if (o.redact && file.no_trace) {
            status = usage_error(file.path +
                                 " holds no trace line, so what it holds cannot be masked: name "
                                 "the trace files alone");
            return false;
        }
    /* A copy of what could not be found would be a copy of less. */
    for (const TraceFile &file : files) {
        uint64_t size;
        if (!regular_file_size(file.path, size)) {
            print_note("cannot read " + file.path + ": no such file");
            trouble = true;
        }
    }
    status = finish_written(true);
    return !trouble;
}

RedactRules redact_rules_of(Options &o)
{
    return RedactRules{o.redact_all, o.has_redact_pattern ? &o.redact_pattern : nullptr};
}

namespace {

/* The generations missing from the history that starts at files[first]:
   the numbers below its oldest that are not there, when it was read with
   its live file (a generation named alone is no whole history). */
void report_missing_generations(Verifier &v, const std::vector<TraceFile> &files, size_t first)
{
    size_t last = first;
    while (last + 1 < files.size() && files[last].continues)
        last++;
    if (files[last].generation != 0 || files[first].generation == 0)
        return;
    std::vector<bool> present(files[first].generation + 1);
    for (size_t i = first; i <= last; i++)
        present[files[i].generation] = true;
    for (uint32_t generation = files[first].generation - 1; generation > 0; generation--)
        if (!present[generation]) {
            Defect d = {};
            d.kind = DEFECT_MISSING_FILE;
            d.source = uint32_t(last);
            d.generation = generation;
            d.missing = generation_name(files[last].path, generation);
            verify_report(v, d);
        }
}

} // namespace

void verify_before_file(Verifier &v, const std::vector<TraceFile> &files, size_t i)
{
    /* A history is one stream: its lines were written one after another,
       from the oldest generation kept. */
    if (i == 0 || !files[i - 1].continues) {
        verify_start_stream(v, files[i].generation != 0);
        report_missing_generations(v, files, i);
    }
}

void verify_after_file(Verifier &v, const std::vector<TraceFile> &files, size_t i)
{
    if (!files[i].continues)
        verify_end_stream(v);
}

int verify_files(Options &o)
{
    bool trouble = false;
    std::vector<TraceFile> files;
    trace_files(o, files, trouble);
    std::vector<std::string> names;
    for (const TraceFile &file : files)
        names.push_back(operand_name(file.path));
    VerifyReport report;
    verify_report_init(report, stdout, nullptr, o.format == FORMAT_NDJSON, names);
    Verifier verifier;
    verify_init(verifier, verify_report_handler(report));
    for (uint32_t i = 0; i < files.size(); i++) {
        verify_before_file(verifier, files, i);
        FilePass pass = {&verifier, nullptr, nullptr, nullptr, 0};
        bool copy_failed;
        std::string error;
        if (!pass_over_file(files[i], i, pass, copy_failed, error)) {
            print_note("cannot read " + names[i] + ": " + error);
            trouble = true;
        }
        verify_after_file(verifier, files, i);
    }
    verify_report_summary(report, verifier);
    return finish_check(trouble, verify_defects(verifier) > 0);
}
