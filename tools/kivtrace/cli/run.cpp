/*
 * run.cpp - the command line to a result: which files, read how, and what
 * to say about them.
 */
#include "cli/run.h"

#include <stdlib.h>

#include "cli/follow.h"
#include "cli/messages.h"
#include "cli/mode.h"
#include "input/merge.h"
#include "input/operands.h"
#include "match/sink.h"
#include "system.h"

namespace {

bool colour_wanted(ColourMode mode)
{
    if (mode != COLOUR_AUTO)
        return mode == COLOUR_ALWAYS;
    const char *no_colour = getenv("NO_COLOR");
    return !(no_colour && *no_colour) && stdout_takes_colour();
}

int read_files(Options &o, Output output)
{
    std::vector<OperandFile> files;
    std::vector<std::string> problems;
    resolve_operands(o.operands, false, files, problems);
    for (const std::string &problem : problems)
        print_note(problem);
    bool trouble = !problems.empty();

    std::vector<Source> sources;
    add_sources(sources, files);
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

    note_what_was_read(sources, o.filter, sink);
    output_flush(output); /* before the summaries, which go straight to the stream */
    trouble |= !consumer_finish(consumer, sink.matched);
    output_flush(output);
    return finish(trouble, sink.matched);
}

} // namespace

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
