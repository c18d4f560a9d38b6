/*
 * messages.cpp - the notes and the exit status.
 */
#include "cli/messages.h"

#include <stdio.h>

#include "system.h"

namespace {

/* "a, b and 3 more" */
std::string name_list(const std::vector<Source> &sources, const std::vector<uint32_t> &which)
{
    // Up to three names are all given. From four on, only the first two are, so the count at the
    // end is at least 2: five sources give "a, b and 3 more".
    const size_t shown = which.size() > 3 ? 2 : which.size();
    std::string list;
    // The " and " goes before the last name only when all are listed. In a shortened list the test
    // against which.size() fails for the second name, which gets a comma.
    for (size_t i = 0; i < shown; i++)
        list += (i == 0                  ? ""
                 : i + 1 == which.size() ? " and "
                                         : ", ") +
                display_name(sources[which[i]]);
    if (shown < which.size())
        list += " and " + std::to_string(which.size() - shown) + " more";
    return list;
}

void note_without_prefix(const std::vector<Source> &sources)
{
    // Failed sources are left to report_failures, and a source whose offset is still 0 gets no
    // note.
    for (const Source &source : sources)
        if (!source.failed && source.offset > 0 && !source.splitter.prefix_seen)
            print_note(display_name(source) + ": no trace prefix found");
}

/* Lines left out by the time window for want of a time stamp, when others
   had one (with none at all, the note before says more). */
void note_untimed_left_out(const std::vector<Source> &sources, const Sink &sink)
{
    // Indices are gathered, not names, because name_list looks them up in sources; the sink's
    // flags are therefore numbered as the sources are.
    std::vector<uint32_t> which;
    for (uint32_t i = 0; i < sink.untimed_left_out.size(); i++)
        if (sink.untimed_left_out[i])
            which.push_back(i);
    // The test of saw_time is the opposite of the one in note_what_was_read, so a run gets one of
    // the two notes at most.
    if (!which.empty() && sink.saw_time)
        print_note(name_list(sources, which) + (which.size() == 1 ? " has" : " have") +
                   " trace lines without time stamps: --since/--until leaves them out");
}

/* Whether the output could not be written, said if so. */
bool output_failed()
{
    // The flush brings out errors that buffered output had not met yet; ferror tells of a write
    // that failed earlier in the run.
    if (fflush(stdout) == 0 && !ferror(stdout))
        return false;
    print_note("cannot write the output: " + last_error_text());
    return true;
}

} // namespace

void print_note(const std::string &text)
{
    fprintf(stderr, "kivtrace: %s\n", text.c_str());
}

int usage_error(const std::string &reason)
{
    print_note(reason + " (see kivtrace --help)");
    return EXIT_TROUBLE;
}

std::string operand_name(const std::string &operand)
{
    return operand == STDIN_PATH ? "(standard input)" : operand;
}

std::vector<std::string> operand_names(const std::vector<std::string> &operands)
{
    std::vector<std::string> names;
    for (const std::string &operand : operands)
        names.push_back(operand_name(operand));
    return names;
}

std::string display_name(const Source &source)
{
    return operand_name(source.path);
}

void note_untimed(const std::vector<Source> &sources, const std::vector<uint32_t> &untimed)
{
    if (untimed.empty())
        return;
    print_note(name_list(sources, untimed) + (untimed.size() == 1 ? " has" : " have") +
               " no time stamps: the files are shown one after another, not merged by time");
}

bool report_failures(std::vector<Source> &sources, std::vector<bool> &reported)
{
    bool any = false;
    // The flags are kept by the caller between calls; sources added since the last call start as
    // not reported.
    reported.resize(sources.size());
    for (size_t i = 0; i < sources.size(); i++) {
        if (!sources[i].failed) {
            // A source that reads well again has its flag cleared, so its next failure is said
            // anew.
            reported[i] = false;
        } else if (!reported[i]) {
            print_note("cannot read " + display_name(sources[i]) + ": " + sources[i].error);
            reported[i] = true;
            any = true;
        }
    }
    return any;
}

void note_what_was_read(const std::vector<Source> &sources, const Filter &filter, const Sink &sink)
{
    note_without_prefix(sources);
    if (filter_has_window(filter) && !sink.saw_time && !sources.empty())
        print_note("no line carries a time stamp, so none is within --since/--until");
    note_untimed_left_out(sources, sink);
}

int finish(bool trouble, uint64_t matched)
{
    // output_failed stands first so that the output is flushed, and a failure to write it said,
    // even when there was trouble already.
    if (output_failed() || trouble)
        return EXIT_TROUBLE;
    return matched > 0 ? EXIT_MATCHED : EXIT_NO_MATCH;
}

int finish_check(bool trouble, bool broken)
{
    if (output_failed() || trouble)
        return EXIT_TROUBLE;
    // A fault found shares the value 1 with "nothing matched", so a script can tell it from
    // trouble, which is 2.
    return broken ? EXIT_NO_MATCH : EXIT_MATCHED;
}

int finish_written(bool trouble)
{
    return output_failed() || trouble ? EXIT_TROUBLE : EXIT_MATCHED;
}
