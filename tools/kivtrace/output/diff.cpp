/*
 * diff.cpp - writing the report of --diff.
 */
#include "output/diff.h"

#include <inttypes.h>
#include <math.h>

#include "record/text.h"

namespace {

/* Bytes of an example shown in the table: enough to tell a statement,
   little enough to keep its row to a line or two. */
const size_t kExampleShown = 120;

// The spec must take exactly one double. Text beyond 63 characters is cut, not overflowed.
std::string format(const char *spec, double value)
{
    char text[64];
    snprintf(text, sizeof text, spec, value);
    return text;
}

std::string number_text(uint64_t value)
{
    return std::to_string(value);
}

/* "1 call", "2 calls" */
std::string counted(uint64_t count, const char *what)
{
    return number_text(count) + " " + what + (count == 1 ? "" : "s");
}

/* A p-value; one too small for a double is below the smallest it holds. */
std::string p_text(double p)
{
    return p > 0 ? format("%.2g", p) : "<1e-300";
}

// Only the text report shortens the group; the exports write row.key whole.
std::string group_text(const DiffRow &row)
{
    return folded_text(message_or_none(row.key), kExampleShown);
}

bool in_ms(const DiffRow &row)
{
    return row.measure == MEASURE_TIME;
}

/* "median 5 -> 10 ms, p95 6 -> 12 ms, p99 6 -> 12 ms, mean 5.0 -> 10.0 ms,
   total 200 -> 400 ms" */
std::string figures_text(const DiffRow &row)
{
    const DiffFigures &b = row.before_figures, &f = row.after_figures;
    // Callers pass only rows that measure time or size, so whatever is not in milliseconds is in
    // bytes.
    const char *unit = in_ms(row) ? " ms" : " B";
    std::string text;
    for (const RuleFigure figure : {FIGURE_MEDIAN, FIGURE_P95, FIGURE_P99})
        text += std::string(diff_figure_name(figure)) + " " +
                number_text(uint64_t(diff_figure(row, figure, false))) + " -> " +
                number_text(uint64_t(diff_figure(row, figure, true))) + unit + ", ";
    text += "mean " + format("%.1f", b.mean) + " -> " + format("%.1f", f.mean) + unit;
    // A total is shown for times only, though the exports carry it for sizes too.
    if (in_ms(row))
        text += ", total " + number_text(b.total) + " -> " + number_text(f.total) + unit;
    return text;
}

// The limit quoted is the row's own level, as rows need not share one. A row can be significant
// and still go unflagged when it moved too little, and the text then says so.
std::string verdict_text(const DiffRow &row)
{
    if (row.flagged)
        return "; flagged: p is below " + p_text(row.level);
    if (row.significant)
        return "; significant, p below " + p_text(row.level) + ", but not flagged: it moved by " +
               "less than " + std::to_string(DIFF_LISTED_PERCENT) + " %";
    return "; not flagged: p would have to be below " + p_text(row.level);
}

void print_text(const DiffPrint &print, FILE *out)
{
    const DiffReport &report = *print.report;
    fprintf(out, "%-7s %s\n%-7s %s\n%s\n", "before",
            diff_side_text(*print.before, print.before_name).c_str(), "after",
            diff_side_text(*print.after, print.after_name).c_str(),
            diff_verdict_text(report).c_str());
    // The two sides and the verdict are already out by now, and with no rows there is no broken
    // rule to tell of either.
    if (report.rows.empty()) {
        fputs("no change\n", out);
        return;
    }
    fprintf(out, "\n%5s %4s  %-18s %11s %11s %9s %9s  %s\n", "rank", "flag", "change", "before",
            "after", "change", "p", "group");
    // A top of 0 shows every row, and one beyond the end is cut to the number of rows. With 50
    // rows and a top of 20, 20 are shown and the closing line speaks of 30 more.
    const size_t shown =
        print.top && print.top < report.rows.size() ? print.top : report.rows.size();
    for (size_t i = 0; i < shown; i++) {
        const DiffRow &row = report.rows[i];
        fprintf(out, "%5zu %4s  %-18s %11s %11s %9s %9s  %s\n", i + 1, diff_flag_text(row),
                diff_row_what(row).c_str(), diff_figure_text(row, false).c_str(),
                diff_figure_text(row, true).c_str(), diff_change_text(row).c_str(),
                diff_p_text(row).c_str(), group_text(row).c_str());
        // Either text may be empty, as both are for a new or vanished group without an example,
        // and then no line is written for it.
        for (const std::string &more : {diff_grounds_text(row), diff_figures_text(row)})
            if (!more.empty())
                fprintf(out, "%11s %s\n", "", more.c_str());
    }
    if (shown < report.rows.size())
        fprintf(out, "(%zu more: -n gives the number shown)\n", report.rows.size() - shown);
    if (!print.rules)
        return;
    bool first = true;
    // This goes through all the rows, not just those shown, so a rule broken at rank 40 is
    // reported even when the table stopped at 20.
    for (size_t i = 0; i < report.rows.size(); i++)
        for (const std::string &rule : report.rows[i].broken) {
            fprintf(out, "%s--fail-on %s: broken by rank %zu, %s %s\n", first ? "\n" : "",
                    rule.c_str(), i + 1, diff_row_what(report.rows[i]).c_str(),
                    group_text(report.rows[i]).c_str());
            // Only the first broken rule is preceded by a blank line.
            first = false;
        }
}

/* The fields of the exports, in the order of the CSV columns. */
const char *const kFields[] = {
    "rank",
    "flagged",
    "what",
    "kind",
    "measure",
    "group",
    "example",
    "before",
    "after",
    "change_percent",
    "test",
    "p",
    "z",
    "level",
    "before_n",
    "after_n",
    "u",
    "superiority",
    "before_median",
    "after_median",
    "before_p95",
    "after_p95",
    "before_p99",
    "after_p99",
    "before_mean",
    "after_mean",
    "before_total",
    "after_total",
    "before_bytes",
    "after_bytes",
    "broken",
    "before_trace",
    "after_trace",
    "host",
};

/* A field's value: a string, a number, null, or a list of strings (in
   CSV, one field of them with blanks between). */
struct Value {
    // The type decides the quoting: in JSON, TEXT is written as a string and LIST as an array,
    // while NUMBER and BOOLEAN go out as their text stands. NUL has empty text, which makes an
    // empty CSV field.
    enum { NUL, TEXT, NUMBER, BOOLEAN, LIST } type;
    std::string text;
    std::vector<std::string> list;
};

Value null_value()
{
    return Value{Value::NUL, "", {}};
}

Value text_value(const std::string &text)
{
    return Value{Value::TEXT, text, {}};
}

Value number_value(double value)
{
    // JSON has no way to write infinity or NaN, and a change from 0 is infinite, so such values
    // become null.
    if (!isfinite(value))
        return null_value();
    char text[40];
    // Six significant digits are kept, so 1234567 would come out as 1.23457e+06; whole counts go
    // through count_value instead, which keeps every digit.
    snprintf(text, sizeof text, "%.6g", value);
    return Value{Value::NUMBER, text, {}};
}

Value count_value(uint64_t value)
{
    return Value{Value::NUMBER, number_text(value), {}};
}

// The values must stand in the order of kFields, because print_exports pairs the two by index. A
// value that does not apply to the row is null rather than left out, which would shift those after
// it.
std::vector<Value> row_values(const DiffPrint &print, size_t rank, const DiffRow &row)
{
    // Only times and sizes are samples with percentiles, a mean and a U statistic; for other
    // measures those fields are null.
    const bool distribution = row.measure == MEASURE_TIME || row.measure == MEASURE_SIZE;
    const DiffFigures &b = row.before_figures, &f = row.after_figures;
    const auto figure = [&](uint64_t value) {
        return distribution ? count_value(value) : null_value();
    };
    // Category rows carry their byte totals beside the count, except where the size itself is what
    // was measured.
    const bool bytes = row.kind == DIFF_CATEGORY && row.measure != MEASURE_SIZE;
    // The change is a fraction here and a percentage in the export: 0.5 is written as 50.
    return {
        count_value(rank),
        Value{Value::BOOLEAN, row.flagged ? "true" : "false", {}},
        text_value(diff_row_what(row)),
        text_value(diff_kind_name(row.kind)),
        text_value(diff_measure_name(row.measure)),
        text_value(row.key),
        row.example.empty() ? null_value() : text_value(row.example),
        number_value(diff_headline(row, false)),
        number_value(diff_headline(row, true)),
        row.measure == MEASURE_PRESENCE ? null_value() : number_value(row.change * 100),
        !row.tested ? null_value() : text_value(distribution ? "mann-whitney" : "poisson"),
        row.tested ? number_value(row.p) : null_value(),
        row.tested ? number_value(row.z) : null_value(),
        row.tested ? number_value(row.level) : null_value(),
        distribution ? count_value(row.before) : null_value(),
        distribution ? count_value(row.after) : null_value(),
        distribution ? number_value(row.u) : null_value(),
        distribution ? number_value(row.superiority) : null_value(),
        figure(b.median),
        figure(f.median),
        figure(b.p95),
        figure(f.p95),
        figure(b.p99),
        figure(f.p99),
        distribution ? number_value(b.mean) : null_value(),
        distribution ? number_value(f.mean) : null_value(),
        figure(b.total),
        figure(f.total),
        bytes ? count_value(row.before_bytes) : null_value(),
        bytes ? count_value(row.after_bytes) : null_value(),
        Value{Value::LIST, "", row.broken},
        text_value(print.before_name),
        text_value(print.after_name),
        print.host.empty() ? null_value() : text_value(print.host),
    };
}

// This checks the names alone. A field added to row_values needs its name at the same place in
// kFields and this number raised.
static_assert(sizeof kFields / sizeof kFields[0] == 34, "a field for each value");

void print_exports(const DiffPrint &print, ExportFormat format, FILE *out)
{
    std::string line;
    // The heading is written even when there are no rows, so an empty CSV report still names its
    // columns.
    if (format == FORMAT_CSV) {
        for (const char *field : kFields)
            line += (line.empty() ? "" : ",") + std::string(field);
        line += "\r\n";
        fwrite(line.data(), 1, line.size(), out);
    }
    const DiffReport &report = *print.report;
    const size_t shown =
        print.top && print.top < report.rows.size() ? print.top : report.rows.size();
    for (size_t i = 0; i < shown; i++) {
        const std::vector<Value> values = row_values(print, i + 1, report.rows[i]);
        line = format == FORMAT_CSV ? "" : "{";
        for (size_t j = 0; j < values.size(); j++) {
            const Value &v = values[j];
            if (format == FORMAT_CSV) {
                // The comma depends on the index and not on the text so far, so an empty field
                // still holds its column.
                line += j ? "," : "";
                std::string text = v.text;
                for (const std::string &item : v.list)
                    text += (text.empty() ? "" : " ") + item;
                // Only text and lists can hold commas, quotes or line breaks; numbers, booleans
                // and nulls are written bare.
                if (v.type == Value::TEXT || v.type == Value::LIST)
                    append_csv_field(line, text.data(), text.size());
                else
                    line += text;
                continue;
            }
            // The first field is never skipped, since each later one begins with a comma that
            // needs something before it. The rank stands there and is never null.
            if (v.type == Value::NUL && j > 0)
                continue; /* absent, as the line exports leave out what a line lacks */
            line += j ? ",\"" : "\"";
            line += kFields[j];
            line += "\":";
            if (v.type == Value::TEXT) {
                append_json_string(line, v.text.data(), v.text.size());
            } else if (v.type == Value::LIST) {
                line += '[';
                for (size_t k = 0; k < v.list.size(); k++) {
                    line += k ? "," : "";
                    append_json_string(line, v.list[k].data(), v.list[k].size());
                }
                line += ']';
            } else {
                line += v.text;
            }
        }
        // Each JSON row is an object on a line of its own, with no array around them, so the
        // output can be read line by line.
        line += format == FORMAT_CSV ? "\r\n" : "}\n";
        fwrite(line.data(), 1, line.size(), out);
    }
}

} // namespace

std::string diff_side_text(const DiffSide &side, const std::string &name)
{
    return name + ": " + counted(side.records, "line") + ", " +
           counted(side.tracker.calls, "call") + ", " +
           counted(side.statements.statements.size(), "statement") + ", " +
           counted(side.errors.lines, "ERROR line");
}

// DIFF_ALPHA is a fraction shown as a percentage, so 0.05 would read "5 %". The number of tests is
// given because Holm's procedure makes the limits stricter as it grows.
std::string diff_verdict_text(const DiffReport &report)
{
    return counted(report.rows.size(), "change") + " listed, " + std::to_string(report.flagged) +
           " flagged (Mann-Whitney U and Poisson rate tests, Holm's procedure at " +
           format("%g", DIFF_ALPHA * 100) + " % over " + counted(report.tests, "test") + ")";
}

// A broken rule outranks a flag, and marks a row even when the tests did not flag it.
const char *diff_flag_text(const DiffRow &row)
{
    return !row.broken.empty() ? "!!" : row.flagged ? "!" : "";
}

std::string diff_p_text(const DiffRow &row)
{
    return row.tested ? p_text(row.p) : "-";
}

// A group missing on one side shows "-" there rather than 0. Times lose any fraction of a
// millisecond, sizes keep one decimal, and the remaining measures show their plain count.
std::string diff_figure_text(const DiffRow &row, bool after)
{
    if (row.measure == MEASURE_PRESENCE)
        return (after ? row.after : row.before) > 0 ? number_text(after ? row.after : row.before)
                                                    : "-";
    if (row.measure == MEASURE_TIME)
        return number_text(uint64_t(diff_headline(row, after))) + " ms";
    if (row.measure == MEASURE_SIZE)
        return format("%.1f B", diff_headline(row, after));
    return number_text(after ? row.after : row.before);
}

std::string diff_change_text(const DiffRow &row)
{
    if (row.measure == MEASURE_PRESENCE)
        return row.after > 0 ? "new" : "vanished";
    // This has to come before the formatting, which would print an infinite change as "+inf%".
    if (row.change == HUGE_VAL)
        return "from 0";
    // The sign is always written: 0.5 gives "+50%" and -0.25 gives "-25%". Rounding to whole
    // percents turns 0.004 into "+0%".
    return format("%+.0f%%", row.change * 100);
}

std::string diff_grounds_text(const DiffRow &row)
{
    // Presence rows carry no test result to explain, so an example stands in its place, or
    // nothing.
    if (row.measure == MEASURE_PRESENCE) {
        if (!row.example.empty())
            return "e.g. " + folded_text(row.example, kExampleShown);
        return "";
    }
    std::string text;
    if (row.measure == MEASURE_TIME || row.measure == MEASURE_SIZE) {
        const char *what = row.measure == MEASURE_TIME ? "calls" : "lines";
        // The superiority is a share of all pairs of one value from each side: 0.73 reads "73 % of
        // pairs", and near 0.5 neither side tends to be larger.
        text = "Mann-Whitney over " + number_text(row.before_figures.count) + " and " +
               number_text(row.after_figures.count) + " " + what + ": after larger in " +
               format("%.0f", row.superiority * 100) + " % of pairs (U " + format("%.0f", row.u) +
               "), z " + format("%+.2f", row.z) + verdict_text(row);
        return text;
    }
    // The number after "over" is both sides together: 30 before and 50 after give 80.
    text = "Poisson rates: z " + format("%+.2f", row.z) + " over " +
           number_text(row.before + row.after) + verdict_text(row);
    return text;
}

// The same split as in diff_grounds_text, except that category counts get their bytes; for other
// rows the empty text makes print_text leave the line out.
std::string diff_figures_text(const DiffRow &row)
{
    if (row.measure == MEASURE_TIME || row.measure == MEASURE_SIZE)
        return figures_text(row);
    if (row.kind == DIFF_CATEGORY)
        return "bytes " + number_text(row.before_bytes) + " -> " + number_text(row.after_bytes);
    return "";
}

// Only FORMAT_TEXT gets the table with its broken rules. In print_exports any format but CSV is
// written as JSON lines, so a new format needs a branch of its own.
void diff_print(const DiffPrint &print, ExportFormat format, FILE *out)
{
    if (format == FORMAT_TEXT)
        print_text(print, out);
    else
        print_exports(print, format, out);
}
