/*
 * run.cpp - the command line to a result: which files, read how, and what
 * to say about them.
 */
#include "cli/run.h"

#include <stdlib.h>

#include "cli/follow.h"
#include "cli/messages.h"
#include "cli/mode.h"
#include "cli/parallel.h"
#include "cli/ticket.h"
#include "cli/ship.h"
#include "input/merge.h"
#include "input/operands.h"
#include "match/sink.h"
#include "output/diff.h"
#include "report/diff.h"
#include "system.h"

namespace {

bool colour_wanted(ColourMode mode)
{
    if (mode != COLOUR_AUTO)
        return mode == COLOUR_ALWAYS;
    const char *no_colour = getenv("NO_COLOR");
    return !(no_colour && *no_colour) && stdout_takes_colour();
}

/* The files of some operands, read as one stream. */
struct Stream {
    std::vector<Source> sources;
    std::vector<bool> reported;
    Merger merger;
    bool trouble;
};

/* Finds the files of the operands (but those skip says) and reads the
   first record of each; says what is wrong. */
void stream_open(Stream &s, const Options &o, const std::vector<bool> *skip = nullptr)
{
    std::vector<OperandFile> files;
    std::vector<std::string> problems;
    resolve_operands(o.operands, false, files, problems, skip);
    for (const std::string &problem : problems)
        print_note(problem);
    s.trouble = !problems.empty();

    add_sources(s.sources, files);
    for (Source &source : s.sources)
        source.map_whole = true; /* each is read once, to its end */
    if (s.sources.size() == 1)
        source_pass_over_unused(o, s.sources[0]);
    s.reported.assign(s.sources.size(), false);
    std::vector<uint32_t> untimed;
    merge_start(s.merger, s.sources, SPLIT_AT_END, untimed);
    s.trouble |= report_failures(s.sources, s.reported);
    note_untimed(s.sources, untimed);
}

/* Reads the stream to its end into the sink and the consumer (on several
   threads where that gives the same answer), closes the files, and says
   what there is to say about them. */
void stream_read(Stream &s, const Options &o, Sink &sink, Consumer &consumer, Output output)
{
    Record record;
    LineRun run;
    const bool by_lines = sink_takes_lines(sink, run);
    if (!read_in_parts(o, s.sources, !s.merger.by_time, consumer, sink, output))
        for (;;) {
            if (by_lines && merge_next_lines(s.merger, run))
                sink_take_lines(sink, run);
            else if (merge_next(s.merger, record))
                sink_take(sink, record);
            else
                break;
        }
    s.trouble |= report_failures(s.sources, s.reported);
    for (Source &source : s.sources)
        source_close(source);
    note_what_was_read(s.sources, o.filter, sink);
}

int read_files(Options &o, Output output)
{
    Stream stream;
    stream_open(stream, o);
    Consumer consumer;
    Sink sink;
    sink_init(sink, &o.filter, consumer_start(consumer, o, stream.sources, output));
    stream_read(stream, o, sink, consumer, output);
    output_flush(output); /* before the summaries, which go straight to the stream */
    const bool trouble = stream.trouble | !consumer_finish(consumer, sink.matched);
    output_flush(output);
    return finish(trouble, sink.matched);
}

/* --diff: each operand read once, as a side of its own. */
int diff_files(Options &o, Output output)
{
    Consumer consumers[2];
    bool trouble = false;
    for (size_t i = 0; i < 2; i++) {
        const std::vector<bool> skip = {i != 0, i != 1};
        Stream stream;
        stream_open(stream, o, &skip);
        Sink sink;
        sink_init(sink, &o.filter, consumer_start(consumers[i], o, stream.sources, output));
        stream_read(stream, o, sink, consumers[i], output);
        trouble |= stream.trouble | !consumer_finish(consumers[i], sink.matched);
    }
    if (trouble) {
        /* What was read of a side in part would show as changes. */
        print_note("the traces are not compared, as not all of them could be read");
        return finish_check(true, false);
    }
    DiffPageSide *pages[2] = {std::get_if<DiffPageSide>(&consumers[0].state),
                              std::get_if<DiffPageSide>(&consumers[1].state)};
    DiffSide *sides[2];
    for (size_t i = 0; i < 2; i++)
        sides[i] = pages[i] ? &pages[i]->side : &std::get<DiffSide>(consumers[i].state);
    for (size_t i = 0; i < 2; i++) {
        const CallTable &calls = sides[i]->calls, &other = sides[1 - i]->calls;
        if (calls.calls > 0 && calls.stamped == 0 && other.timed > 0)
            print_note(operand_name(o.operands[i]) + " has no time stamps: the durations of the "
                                                     "calls are not compared");
    }
    DiffReport report;
    diff_compare(*sides[0], *sides[1], o.fail_on ? &*o.fail_on : nullptr, report);
    const DiffPrint print = {sides[0],
                             sides[1],
                             operand_name(o.operands[0]),
                             operand_name(o.operands[1]),
                             &report,
                             o.last.value_or(0),
                             o.fail_on ? &*o.fail_on : nullptr,
                             o.host.value_or("")};
    std::string error;
    if (pages[0] && !diff_page_write(*pages[0], *pages[1], print, o.html, error)) {
        print_note(error);
        trouble = true;
    } else if (!pages[0]) {
        diff_print(print, o.format, output.out);
    }
    return finish_check(trouble, report.broken);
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
    const bool follow = o.mode == MODE_FOLLOW || o.mode == MODE_SHIP;
    const char *const mode_option = o.mode == MODE_SHIP ? "--ship" : "--follow";
    if (o.operands.empty()) {
        if (follow)
            return usage_error(std::string(mode_option) + " needs a file, folder or pattern");
        if (stdin_is_terminal())
            return usage_error("no trace file given");
        o.operands.push_back(STDIN_PATH);
    }
    if (follow)
        for (const std::string &operand : o.operands)
            if (operand == STDIN_PATH)
                return usage_error(o.mode == MODE_SHIP ? "standard input cannot be shipped"
                                                       : "standard input cannot be followed");

    /* Small: the records and the exports come in large pieces of their
       own, which the C library copies into its buffer as far as it has
       room before it writes them. */
    static char buffer[4096];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    const bool colour = colour_wanted(o.colour);
    static OutputBuffer shown;
    const Output output = {stdout, colour,
                           colour && o.filter.has_pattern ? &o.filter.pattern : nullptr, &shown,
                           stdout_is_terminal()};
    switch (o.mode) {
    case MODE_FOLLOW:
        return follow_files(o, output);
    case MODE_SHIP:
        if (!o.host && machine_name().empty())
            return usage_error("--ship needs --host: the system gives no name for this machine");
        return ship_files(o);
    case MODE_DIFF:
        return diff_files(o, output);
    case MODE_VERIFY:
        return verify_files(o);
    case MODE_REDACT:
        return redact_files(o);
    case MODE_BUNDLE:
        return bundle_files(o);
    default:
        return read_files(o, output);
    }
}
