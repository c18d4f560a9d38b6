/*
 * run.cpp - the command line to a result: which files, read how, and what
 * to say about them.
 */
#include "cli/run.h"

#include <stdlib.h>

#include "cli/follow.h"
#include "cli/mode.h"
#include "input/merge.h"
#include "input/operands.h"
#include "match/sink.h"
#include "system.h"

namespace {

int usage_error(const std::string &reason)
{
    print_note(reason + " (see kivtrace --help)");
    return EXIT_TROUBLE;
}

bool colour_wanted(ColourMode mode)
{
    if (mode != COLOUR_AUTO)
        return mode == COLOUR_ALWAYS;
    const char *no_colour = getenv("NO_COLOR");
    return !(no_colour && *no_colour) && stdout_takes_colour();
}

/* "a, b and 3 more" */
std::string name_list(const std::vector<Source> &sources, const std::vector<uint32_t> &which)
{
    const size_t shown = which.size() > 3 ? 2 : which.size();
    std::string list;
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
    for (const Source &source : sources)
        if (!source.failed && source.offset > 0 && !source.splitter.prefix_seen)
            print_note(display_name(source) + ": no trace prefix found");
}

/* Lines left out by the time window for want of a time stamp, when others
   had one (with none at all, the note after the run says more). */
void note_untimed_left_out(const std::vector<Source> &sources, const Sink &sink)
{
    std::vector<uint32_t> which;
    for (uint32_t i = 0; i < sink.untimed_left_out.size(); i++)
        if (sink.untimed_left_out[i])
            which.push_back(i);
    if (!which.empty() && sink.saw_time)
        print_note(name_list(sources, which) + (which.size() == 1 ? " has" : " have") +
                   " trace lines without time stamps: --since/--until leaves them out");
}

int read_files(Options &o, Output output)
{
    std::vector<std::string> paths, problems;
    resolve_operands(o.operands, false, paths, problems);
    for (const std::string &problem : problems)
        print_note(problem);
    bool trouble = !problems.empty();

    std::vector<Source> sources;
    add_sources(sources, paths);
    for (Source &source : sources)
        source.map_whole = true; /* each is read once, to its end */
    /* One file, in its own order, none of it needed for a note about time
       or as the context of a match: its records that cannot match may be
       passed over. */
    if (sources.size() == 1 && !filter_has_window(o.filter) && o.mode != MODE_CONTEXT)
        sources[0].required = filter_required_text(o.filter);
    std::vector<bool> reported(sources.size());
    Merger merger;
    std::vector<uint32_t> untimed;
    merge_start(merger, sources, SPLIT_AT_END, untimed);
    trouble |= report_failures(sources, reported);
    note_untimed(sources, untimed);

    Consumer consumer;
    Sink sink;
    sink_init(sink, &o.filter, consumer_start(consumer, o, sources, output));
    Record record;
    LineRun run;
    const bool by_lines = sink_takes_lines(sink, run);
    for (;;) {
        if (by_lines && merge_next_lines(merger, run))
            sink_take_lines(sink, run);
        else if (merge_next(merger, record))
            sink_take(sink, record);
        else
            break;
    }
    trouble |= report_failures(sources, reported);
    for (Source &source : sources)
        source_close(source);

    note_without_prefix(sources);
    if (filter_has_window(o.filter) && !sink.saw_time && !sources.empty())
        print_note("no line carries a time stamp, so none is within --since/--until");
    note_untimed_left_out(sources, sink);
    output_flush(output); /* before the summaries, which go straight to the stream */
    trouble |= !consumer_finish(consumer, sink.matched);
    output_flush(output);
    return finish(trouble, sink.matched);
}

} // namespace

std::string display_name(const Source &source)
{
    return source.path == STDIN_PATH ? "(standard input)" : source.path;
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
    reported.resize(sources.size());
    for (size_t i = 0; i < sources.size(); i++)
        if (sources[i].failed && !reported[i]) {
            print_note("cannot read " + display_name(sources[i]) + ": " + sources[i].error);
            reported[i] = true;
            any = true;
        }
    return any;
}

int finish(bool trouble, uint64_t matched)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        print_note("cannot write the output: " + last_error_text());
        return EXIT_TROUBLE;
    }
    if (trouble)
        return EXIT_TROUBLE;
    return matched > 0 ? EXIT_MATCHED : EXIT_NO_MATCH;
}

int kivtrace_main(int argc, char **argv)
{
    use_binary_stdio();
    Options o;
    std::string error;
    if (!parse_options(argc - 1, argv + 1, o, error))
        return usage_error(error);
    if (o.help || o.version) {
        o.help ? print_help(stdout) : print_version(stdout);
        return finish(false, 1); /* what was asked for was shown */
    }
    const bool follow = o.mode == MODE_FOLLOW;
    if (o.operands.empty()) {
        if (follow)
            return usage_error("--follow needs a file, folder or pattern");
        if (stdin_is_terminal())
            return usage_error("no trace file given");
        o.operands.push_back(STDIN_PATH);
    }
    if (follow)
        for (const std::string &operand : o.operands)
            if (operand == STDIN_PATH)
                return usage_error("standard input cannot be followed");

    /* Small: the records and the exports come in large pieces of their
       own, which the C library copies into its buffer as far as it has
       room before it writes them. */
    static char buffer[4096];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    const bool colour = colour_wanted(o.colour);
    static OutputBuffer shown;
    const Output output = {stdout, colour,
                           colour && o.filter.has_pattern ? &o.filter.pattern : nullptr, &shown};
    return follow ? follow_files(o, output) : read_files(o, output);
}
