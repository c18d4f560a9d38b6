/*
 * mode.cpp - building the consumer of each mode, and ending it.
 */
#include "cli/mode.h"

#include "cli/messages.h"
#include "input/operands.h"

namespace {

// The count needs no state: the sink's number of matches reaches consumer_finish as its matched
// argument, and is printed there.
void take_nothing(void *, const Record &, bool)
{
}

void take_no_lines(void *, const LineRun &)
{
}

/* A count takes nothing: the sink counts. */
const RecordTaker kCountTaker = {nullptr, take_nothing, false, take_no_lines, 0};

/* An export of rows; the lines and the calls say where their lines stand
   in the sources. */
RecordTaker start_export(Consumer &c, ExportRows rows, const std::vector<Source> *sources = nullptr)
{
    const Options &o = *c.options;
    Exporter &exporter = c.state.emplace<Exporter>();
    // Without -n the limit is SIZE_MAX, which is no limit in practice. Of the modes that start an
    // export, the rules in options.cpp let -n through for --sql alone.
    export_init(exporter, o.format, rows, o.calls_exact, o.last.value_or(SIZE_MAX), c.out, c.names,
                c.operands, o.host.value_or(""));
    // Set for the exports of lines and of calls; the tables of --stats and --sql pass nullptr, as
    // their rows stand for many lines.
    export_sources(exporter, sources);
    return export_taker(exporter);
}

RecordTaker start_page(Consumer &c)
{
    // The title is the operands as shown, parted by blanks: "a.trc" and "logs" give "a.trc logs".
    const Options &o = *c.options;
    std::string title;
    for (const std::string &name : c.operands)
        title += (title.empty() ? "" : " ") + name;
    PageData &page = c.state.emplace<PageData>();
    // Here a missing -n is passed as 0, not as SIZE_MAX as the exports and tables have it.
    page_init(page, c.names, c.operands, title, o.filter_words, o.last.value_or(0));
    return page_taker(page);
}

bool finish_page(Consumer &c)
{
    // The page is finished first, then asked whether it overflowed, and only then written: on
    // overflow the note is printed and no file is made. Each false returned here has had its note.
    PageData &page = std::get<PageData>(c.state);
    page_finish(page);
    const std::string overflow = page_overflow_note(page);
    if (!overflow.empty()) {
        print_note(overflow);
        return false;
    }
    std::string error;
    if (!page_write(page, c.options->html, error)) {
        print_note(error);
        return false;
    }
    return true;
}

void finish_calls(Consumer &c)
{
    // The tracker is finished before the table is read, since ending it can still hand calls to
    // the table through the handler set in consumer_start.
    CallReport &report = std::get<CallReport>(c.state);
    calls_finish(report.tracker);
    if (const char *note = call_table_note(report.tracker, report.table))
        print_note(note);
    // The note is printed only when -n really leaves groups out: with -n 20 and 57 groups it says
    // "the 20 groups of 57 with the most time (-n 20)". Without -n all groups are printed.
    const std::optional<size_t> &top = c.options->last;
    const size_t groups = report.table.groups.size();
    if (top && groups > *top)
        print_note("the " + std::to_string(*top) + (*top == 1 ? " group" : " groups") + " of " +
                   std::to_string(groups) + " with the most time (-n " + std::to_string(*top) +
                   ")");
    call_table_print(report.table, c.names, top.value_or(SIZE_MAX), c.out);
}

} // namespace

RecordTaker consumer_start(Consumer &c, const Options &o, const std::vector<Source> &sources,
                           Output output)
{
    // Only the address is kept, and consumer_finish reads the mode through it, so the options must
    // outlive the consumer.
    c.options = &o;
    c.out = output.out;
    // The names are cleared first, so that starting a consumer again does not append to the list
    // of the run before. They stand in the order of the sources.
    c.names.clear();
    for (const Source &source : sources)
        c.names.push_back(display_name(source));
    c.operands = operand_names(o.operands);
    // Each case that keeps something builds it in place in the variant, which ends whatever was
    // there, and makes the taker from that same object. consumer_finish later gets it back by its
    // type, so the two switches must agree on the type of each mode.
    switch (o.mode) {
    case MODE_LINES:
        return lines_taker(c.state.emplace<Output>(output));
    case MODE_LAST: {
        LastLines &lines = c.state.emplace<LastLines>();
        last_lines_init(lines, output, o.last.value_or(0));
        return last_lines_taker(lines);
    }
    case MODE_COUNT:
        return kCountTaker;
    case MODE_STATS: {
        Stats &stats = c.state.emplace<Stats>();
        stats_init(stats);
        return stats_taker(stats);
    }
    case MODE_CALLS: {
        CallReport &report = c.state.emplace<CallReport>();
        // The default of 10 is for the slowest calls alone; the groups have no limit without -n
        // (finish_calls). The table is set up before the tracker, which is given the table's
        // handler.
        call_table_init(report.table, o.calls_exact, o.last.value_or(MODE_SLOWEST_CALLS));
        calls_init(report.tracker, call_table_handler(report.table));
        return calls_taker(report.tracker);
    }
    case MODE_STATS_EXPORT:
        return start_export(c, EXPORT_STATS);
    case MODE_CALL_EXPORT:
        return start_export(c, EXPORT_CALLS, &sources);
    case MODE_SQL: {
        SqlDigest &digest = c.state.emplace<SqlDigest>();
        sql_init(digest);
        return sql_taker(digest);
    }
    case MODE_SQL_EXPORT:
        return start_export(c, EXPORT_STATEMENTS);
    case MODE_EXPORT:
        return start_export(c, EXPORT_LINES, &sources);
    case MODE_CONTEXT: {
        ThreadContext &context = c.state.emplace<ThreadContext>();
        context_init(context, output, o.before, o.after);
        return context_taker(context);
    }
    case MODE_PAGE:
        return start_page(c);
    case MODE_DIFF:
        if (!o.html.empty()) {
            /* One side, its operand the one its sources came from. */
            DiffPageSide &side = c.state.emplace<DiffPageSide>();
            // The operand's index finds its name in c.operands. With no source at all index 0 is
            // used, which needs at least one operand; parse_options asks for two with --diff.
            const uint32_t operand = sources.empty() ? 0 : sources[0].operand;
            diff_page_side_init(side, c.names, c.operands[operand], o.filter_words);
            return diff_page_taker(side);
        } else {
            DiffSide &side = c.state.emplace<DiffSide>();
            diff_side_init(side);
            return diff_side_taker(side);
        }
    case MODE_FOLLOW:
    case MODE_VERIFY:
    case MODE_REDACT:
    case MODE_BUNDLE:
    case MODE_SHIP:
        break; /* these read in passes of their own (follow.h, ticket.h, ship.h) */
    }
    return kCountTaker;
}

bool consumer_finish(Consumer &c, uint64_t matched)
{
    // The first group has nothing left to write here: lines and context went out as they came, or
    // the mode does not read through this consumer.
    switch (c.options->mode) {
    case MODE_LINES:
    case MODE_CONTEXT:
    case MODE_FOLLOW:
    case MODE_VERIFY:
    case MODE_REDACT:
    case MODE_BUNDLE:
    case MODE_SHIP:
        break;
    case MODE_LAST:
        last_lines_show(std::get<LastLines>(c.state));
        break;
    case MODE_COUNT:
        fprintf(c.out, "%llu\n", (unsigned long long)matched);
        break;
    case MODE_STATS:
        stats_print(std::get<Stats>(c.state), c.operands, c.out);
        break;
    case MODE_CALLS:
        finish_calls(c);
        break;
    case MODE_STATS_EXPORT:
    case MODE_CALL_EXPORT:
    case MODE_SQL_EXPORT:
    case MODE_EXPORT:
        export_finish(std::get<Exporter>(c.state));
        break;
    case MODE_SQL:
        sql_print(std::get<SqlDigest>(c.state), c.options->last.value_or(SIZE_MAX), c.operands,
                  c.out);
        break;
    case MODE_PAGE:
        return finish_page(c);
    case MODE_DIFF:
        // Which of the two types is there was settled by --html in consumer_start, so the variant
        // is asked rather than the options.
        if (DiffPageSide *paged = std::get_if<DiffPageSide>(&c.state))
            diff_page_side_finish(*paged);
        else
            diff_side_finish(std::get<DiffSide>(c.state));
        break;
    }
    return true;
}

bool mode_joins_parts(Mode mode)
{
    // Lines, context and exports are not among these: what they write depends on the order of the
    // stream.
    return mode == MODE_COUNT || mode == MODE_STATS || mode == MODE_CALLS || mode == MODE_SQL ||
           mode == MODE_DIFF;
}

void consumer_after_seam(Consumer &c)
{
    // Only a consumer with a call tracker needs telling, because a call opened in one part can end
    // in a later one. For the others this does nothing.
    if (CallReport *report = std::get_if<CallReport>(&c.state))
        report->tracker.after_seam = true;
    else if (DiffSide *side = std::get_if<DiffSide>(&c.state))
        side->tracker.after_seam = true;
}

void consumer_read_in_parts(Consumer &c, size_t parts)
{
    if (CallReport *report = std::get_if<CallReport>(&c.state))
        report->tracker.parts_in_stream = uint32_t(parts);
    else if (DiffSide *side = std::get_if<DiffSide>(&c.state))
        side->tracker.parts_in_stream = uint32_t(parts);
}

bool consumer_join(Consumer &c, const Consumer &next)
{
    // Both consumers must come from the same mode: std::get throws when next holds another type.
    // Next must be the part directly after what c holds already, since calls are carried across
    // the seam.
    if (Stats *stats = std::get_if<Stats>(&c.state)) {
        stats_join(*stats, std::get<Stats>(next.state));
    } else if (SqlDigest *digest = std::get_if<SqlDigest>(&c.state)) {
        sql_join(*digest, std::get<SqlDigest>(next.state));
    } else if (CallReport *report = std::get_if<CallReport>(&c.state)) {
        const CallReport &other = std::get<CallReport>(next.state);
        // The line number is read before calls_join gets the tracker to change; call_table_join
        // needs where the first part ended to place the lines of the second.
        const uint64_t base = report->tracker.line;
        std::vector<EndedCall> ended;
        // The calls that the join itself brings to an end are collected in ended and handed to the
        // table. On failure the function returns before the tables are joined.
        if (!calls_join(report->tracker, other.tracker,
                        call_table_numbers_of(report->table, other.table), ended))
            return false;
        call_table_join(report->table, other.table, base, ended);
    } else if (DiffSide *side = std::get_if<DiffSide>(&c.state)) {
        return diff_side_join(*side, std::get<DiffSide>(next.state));
    }
    // A count gets here with nothing to join, since its number is kept by the sink.
    return true;
}

RecordTaker consumer_calls_taker(Consumer &c)
{
    // Only for a consumer of --calls or of a diff side: with another state the std::get below
    // throws.
    if (DiffSide *side = std::get_if<DiffSide>(&c.state))
        return calls_taker(side->tracker);
    return calls_taker(std::get<CallReport>(c.state).tracker);
}
