/*
 * diff.cpp - summing up each side, aligning the groups, testing and ranking
 * the differences, and the rules of --fail-on.
 */
#include "report/diff.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "record/prefix.h"
#include "report/significance.h"

namespace {

// Takes one record into each summary of a side. A record without a prefix still counts in records
// and still goes to the tracker and both digests; only the sizes and bytes by category leave it
// out.
void add_record(DiffSide &side, const Record &r)
{
    side.records++;
    // Unconditional, because the tracker numbers the places of the stream by the records it is
    // given, and diff_side_join uses that number as the base for the next part.
    calls_add(side.tracker, r);
    sql_add(side.statements, r);
    sql_add(side.errors, r);
    if (record_has_prefix(r)) { /* as stats_add counts a tag's lines and bytes */
        /* A message's size, not its line's: the prefix's grows with the hour
           and the thread id, and by a time stamp. */
        histogram_add(side.sizes[r.category], record_message(r).size);
        side.bytes[r.category] += r.size;
    }
}

void take(void *context, const Record &r, bool)
{
    add_record(*static_cast<DiffSide *>(context), r);
}

// Feeds the run one record at a time and in order, since the nesting of calls depends on the order
// of the lines.
void take_lines(void *context, const LineRun &run)
{
    DiffSide &side = *static_cast<DiffSide *>(context);
    for (uint64_t i = 0; i < run.lines; i++)
        add_record(side, run.each[i]);
}

DiffFigures figures_of(const Histogram &h)
{
    return DiffFigures{h.count,
                       histogram_mean(h),
                       histogram_percentile(h, 50),
                       histogram_percentile(h, 95),
                       histogram_percentile(h, 99),
                       h.sum};
}

double relative_change(double before, double after)
{
    // Comes first so that 0 to 0 gives 0, not the NaN of 0 / 0, which more_significant could not
    // order. 100 to 150 gives 0.5, 100 to 0 gives -1, and 0 to 5 gives HUGE_VAL, which passes any
    // finite threshold.
    if (before == after)
        return 0;
    return before == 0 ? HUGE_VAL : after / before - 1;
}

/* Whether a figure moved by at least the listed share. */
bool moved(double before, double after)
{
    return fabs(relative_change(before, after)) * 100 >= DIFF_LISTED_PERCENT;
}

/* A group as each side has it; -1 where a side has none. */
struct Aligned {
    std::string key;
    long before, after;
};

// Pairs the groups of the two sides by key: first those of before in their order, then those only
// after has, in theirs. Before {A, B} and after {B, C} give A (0, -1), B (1, 0), C (-1, 1).
template <typename KeyBefore, typename KeyAfter>
std::vector<Aligned> align(size_t before_count, size_t after_count, KeyBefore key_before,
                           KeyAfter key_after)
{
    std::vector<Aligned> aligned;
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < before_count; i++) {
        // The size before the push is the place the new entry is about to get, so this line has to
        // stay ahead of the push_back.
        index.emplace(key_before(i), aligned.size());
        aligned.push_back(Aligned{key_before(i), long(i), -1});
    }
    for (size_t i = 0; i < after_count; i++) {
        const auto found = index.find(key_after(i));
        if (found != index.end())
            aligned[found->second].after = long(i);
        else
            aligned.push_back(Aligned{key_after(i), -1, long(i)});
    }
    return aligned;
}

// Gathers the rows of every comparison, listed or not, because the correction in diff_compare
// needs the p values of all tests together.
struct Comparer {
    std::vector<DiffRow> rows;
};

DiffRow row_of(DiffKind kind, DiffMeasure measure, const std::string &key)
{
    DiffRow row = {};
    row.kind = kind;
    row.measure = measure;
    row.key = key;
    // The value of a row that is not tested, such as a count of 0 on both sides: it claims no
    // evidence and sorts behind smaller p values of its class.
    row.p = 1;
    row.headline = measure == MEASURE_SIZE ? FIGURE_SIZE : FIGURE_COUNT;
    return row;
}

/* Whether two whole figures are apart by at least a unit and the listed
   share. */
bool apart(double before, double after)
{
    // The unit keeps tiny figures out: a mean going from 0.4 to 0.9 more than doubles but moves by
    // only 0.5, so it is not apart.
    return fabs(after - before) >= 1 && moved(before, after);
}

/* Of the durations' median, p95 and p99, the one that moved the most; the
   p95 when none moved, or of those that moved as much. */
RuleFigure moved_most(const DiffRow &row)
{
    // P95 is the starting value and is also tried first, and only a strictly larger change
    // replaces it, which is how ties go to it. With median 10 to 20 (1.0), p95 100 to 150 (0.5)
    // and p99 200 to 300 (0.5), the median is chosen.
    RuleFigure most = FIGURE_P95;
    double largest = 0;
    for (const RuleFigure figure : {FIGURE_P95, FIGURE_MEDIAN, FIGURE_P99}) {
        const double before = diff_figure(row, figure, false),
                     after = diff_figure(row, figure, true);
        const double change = fabs(relative_change(before, after));
        if (fabs(after - before) >= 1 && change > largest) {
            largest = change;
            most = figure;
        }
    }
    return most;
}

/* A group on one side only. */
void presence(Comparer &c, DiffKind kind, const Aligned &a, uint64_t count,
              const std::string &example)
{
    // The side without the group keeps the 0 from row_of. diff_row_what and breaks tell new from
    // vanished by after being above 0, so the count goes to the side that has the group.
    DiffRow row = row_of(kind, MEASURE_PRESENCE, a.key);
    (a.after >= 0 ? row.after : row.before) = count;
    row.example = example;
    /* Without the line break that ends it, as record_message has it: a
       carriage return alone is the message's own. */
    if (!row.example.empty() && row.example.back() == '\n') {
        row.example.pop_back();
        if (!row.example.empty() && row.example.back() == '\r')
            row.example.pop_back();
    }
    // The same values relative_change gives for a figure that rises from 0 or falls to 0. No test
    // is run here; diff_compare makes presence rows significant by itself.
    row.change = a.after >= 0 ? HUGE_VAL : -1;
    c.rows.push_back(std::move(row));
}

// Adds a row even when nothing changed, which compare_categories relies on when it fills in the
// last row. The counts are handed to the test as they are, not scaled to the number of records on
// each side.
void count_change(Comparer &c, DiffKind kind, DiffMeasure measure, const std::string &key,
                  uint64_t before, uint64_t after)
{
    DiffRow row = row_of(kind, measure, key);
    row.before = before;
    row.after = after;
    row.change = relative_change(double(before), double(after));
    // With 0 on both sides there is nothing to test. The row stays untested with a change of 0,
    // takes no share of the correction, and is dropped later as not moved.
    if (before + after > 0) {
        const CountTest test = count_test(before, after);
        row.tested = true;
        row.p = test.p;
        row.z = test.z;
    }
    c.rows.push_back(std::move(row));
}

void distribution_change(Comparer &c, DiffKind kind, DiffMeasure measure, const std::string &key,
                         const Histogram &before, const Histogram &after)
{
    // Adds no row unless both sides have samples. A group found on both sides can thus have count
    // rows but no time row.
    if (before.count == 0 || after.count == 0)
        return;
    DiffRow row = row_of(kind, measure, key);
    row.before_figures = figures_of(before);
    row.after_figures = figures_of(after);
    row.before = before.count;
    row.after = after.count;
    // Has to follow the filling of both sets of figures, which moved_most reads, and precede the
    // change, which is taken from the headline. A size row keeps the mean as its headline.
    if (measure == MEASURE_TIME)
        row.headline = moved_most(row);
    row.change = relative_change(diff_headline(row, false), diff_headline(row, true));
    // The test compares the whole histograms, so p does not depend on which figure became the
    // headline.
    const RankTest test = rank_test(before, after);
    row.tested = true;
    row.p = test.p;
    row.z = test.z;
    row.u = test.u;
    row.superiority = test.superiority;
    c.rows.push_back(std::move(row));
}

void compare_calls(Comparer &c, const CallTable &before, const CallTable &after)
{
    const auto key_before = [&](size_t i) { return before.groups[i].key; };
    const auto key_after = [&](size_t i) { return after.groups[i].key; };
    for (const Aligned &a :
         align(before.groups.size(), after.groups.size(), key_before, key_after)) {
        // A group on one side gets a single presence row and no others; comparing its counts with
        // 0 would report the same fact several times.
        if (a.before < 0 || a.after < 0) {
            const CallGroup &group =
                (a.before < 0 ? after : before).groups[size_t(a.before < 0 ? a.after : a.before)];
            presence(c, DIFF_CALL, a, group.count, "");
            continue;
        }
        const CallGroup &b = before.groups[size_t(a.before)], &f = after.groups[size_t(a.after)];
        count_change(c, DIFF_CALL, MEASURE_COUNT, a.key, b.count, f.count);
        count_change(c, DIFF_CALL, MEASURE_OPEN, a.key, b.open, f.open);
        count_change(c, DIFF_CALL, MEASURE_ERRORS, a.key, b.errors, f.errors);
        distribution_change(c, DIFF_CALL, MEASURE_TIME, a.key, b.histogram, f.histogram);
    }
}

/* Statements, or ERROR lines by message. */
void compare_digests(Comparer &c, DiffKind kind, const SqlDigest &before, const SqlDigest &after)
{
    const auto key_before = [&](size_t i) { return before.statements[i].key; };
    const auto key_after = [&](size_t i) { return after.statements[i].key; };
    for (const Aligned &a :
         align(before.statements.size(), after.statements.size(), key_before, key_after)) {
        if (a.before < 0 || a.after < 0) {
            const Statement &s = (a.before < 0 ? after : before)
                                     .statements[size_t(a.before < 0 ? a.after : a.before)];
            presence(c, kind, a, s.count, s.example);
            continue;
        }
        const Statement &b = before.statements[size_t(a.before)],
                        &f = after.statements[size_t(a.after)];
        count_change(c, kind, MEASURE_COUNT, a.key, b.count, f.count);
        // Only statements are compared by threads; ERROR messages get the count row alone.
        if (kind == DIFF_STATEMENT)
            count_change(c, kind, MEASURE_THREADS, a.key, b.threads.size(), f.threads.size());
    }
}

void compare_categories(Comparer &c, const DiffSide &before, const DiffSide &after)
{
    for (unsigned i = 0; i < CAT_COUNT; i++) {
        const Histogram &b = before.sizes[i], &f = after.sizes[i];
        // The numbers are only marks here, 0 for present and -1 for absent, not indexes: presence
        // looks at nothing but the sign of after. A category is present when it has at least one
        // line with a prefix.
        const Aligned a = {category_name(Category(i)), b.count ? 0 : -1, f.count ? 0 : -1};
        if (b.count == 0 && f.count == 0)
            continue;
        if (b.count == 0 || f.count == 0)
            presence(c, DIFF_CATEGORY, a, b.count + f.count, "");
        else
            count_change(c, DIFF_CATEGORY, MEASURE_LINES, a.key, b.count, f.count);
        // Fills in the row just added by either branch, so it must come before
        // distribution_change, which may add a size row of its own.
        c.rows.back().before_bytes = before.bytes[i];
        c.rows.back().after_bytes = after.bytes[i];
        distribution_change(c, DIFF_CATEGORY, MEASURE_SIZE, a.key, b, f);
    }
}

/* Whether a row's figures moved enough to be listed unflagged. */
bool moved_enough(const DiffRow &row)
{
    if (row.measure == MEASURE_PRESENCE)
        return true;
    return apart(diff_headline(row, false), diff_headline(row, true));
}

/* The class a row is listed in: appeared or vanished, counts, the rest. */
int row_class(const DiffRow &row)
{
    if (row.measure == MEASURE_PRESENCE)
        return 0;
    return row.measure == MEASURE_TIME || row.measure == MEASURE_SIZE ? 2 : 1;
}

// The order for std::sort: by class, then by number of occurrences for presence rows, or by p and
// size of change for the others. Kind, measure and key settle ties, so the listing does not depend
// on the order in which the rows were made.
bool more_significant(const DiffRow &a, const DiffRow &b)
{
    if (row_class(a) != row_class(b))
        return row_class(a) < row_class(b);
    if (row_class(a) == 0) {
        // One of the two is 0 in a presence row, so the sum is the count on the side that has the
        // group.
        const uint64_t ca = a.before + a.after, cb = b.before + b.after;
        if (ca != cb)
            return ca > cb;
    } else {
        if (a.p != b.p)
            return a.p < b.p;
        if (fabs(a.change) != fabs(b.change))
            return fabs(a.change) > fabs(b.change);
    }
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.measure != b.measure)
        return a.measure < b.measure;
    if (a.key != b.key)
        return a.key < b.key;
    return a.after > b.after; /* new before vanished */
}

// Declared ahead because diff_compare calls it, while its definition needs measure_of and the
// table of figures further down.
bool breaks(const DiffRule &rule, const DiffRow &row);

} // namespace

void diff_side_init(DiffSide &side)
{
    side.records = 0;
    call_table_init(side.calls, false, 0, true);
    calls_init(side.tracker, call_table_handler(side.calls));
    sql_init(side.statements);
    digest_init(side.errors, CAT_ERROR, false);
    for (Histogram &sizes : side.sizes)
        sizes = Histogram{};
    for (uint64_t &bytes : side.bytes)
        bytes = 0;
}

// The taker holds the address of the side, so the side must outlive it and stay where it is while
// records are taken.
RecordTaker diff_side_taker(DiffSide &side)
{
    return RecordTaker{&side, take, false, take_lines, LINE_RUN_ROOM};
}

// Reports the end of the calls still open. It belongs after the last record or join, since a join
// needs those calls still open, and before diff_compare reads the call table.
void diff_side_finish(DiffSide &side)
{
    calls_finish(side.tracker);
}

// Adds the part of the stream that follows this side. When it returns false, the calls of next
// were not taken in, but its statements, errors, sizes, bytes and record count were. Only the
// calls are then to be taken again: passing the same records through add_record would count the
// rest twice.
bool diff_side_join(DiffSide &side, const DiffSide &next)
{
    // The place in the whole stream of next's first record, read before the join moves the tracker
    // on.
    const uint64_t base = side.tracker.line;
    std::vector<EndedCall> ended;
    const bool calls = calls_join(side.tracker, next.tracker,
                                  call_table_numbers_of(side.calls, next.calls), ended);
    if (calls)
        call_table_join(side.calls, next.calls, base, ended);
    sql_join(side.statements, next.statements);
    sql_join(side.errors, next.errors);
    for (unsigned i = 0; i < CAT_COUNT; i++) {
        histogram_merge(side.sizes[i], next.sizes[i]);
        side.bytes[i] += next.bytes[i];
    }
    side.records += next.records;
    return calls;
}

// Builds the rows of all kinds, corrects their tests as one family, then decides row by row what
// is flagged, broken and listed. rules may be null, and then no row is broken.
void diff_compare(DiffSide &before, DiffSide &after, const std::vector<DiffRule> *rules,
                  DiffReport &report)
{
    Comparer c;
    compare_calls(c, before.calls, after.calls);
    compare_digests(c, DIFF_STATEMENT, before.statements, after.statements);
    compare_digests(c, DIFF_ERROR, before.errors, after.errors);
    compare_categories(c, before, after);

    std::vector<double> p;
    // Runs parallel to p: tested[i] is the row that p[i] came from. If rows 0 and 2 are tested and
    // row 1 is a presence row, tested is {0, 2} and levels[1] belongs to row 2.
    std::vector<size_t> tested;
    for (size_t i = 0; i < c.rows.size(); i++)
        if (c.rows[i].tested) {
            p.push_back(c.rows[i].p);
            tested.push_back(i);
        }
    std::vector<double> levels;
    const std::vector<bool> rejected = holm_rejected(p, DIFF_ALPHA, levels);
    for (size_t i = 0; i < tested.size(); i++) {
        c.rows[tested[i]].significant = rejected[i];
        c.rows[tested[i]].level = levels[i];
    }

    report = DiffReport{};
    report.tests = p.size();
    for (DiffRow &row : c.rows) {
        // The order of these steps matters: flagged needs significant, breaks reads both, and
        // listed needs the broken rules.
        row.significant = row.significant || row.measure == MEASURE_PRESENCE;
        row.flagged = row.significant && moved_enough(row);
        if (rules)
            for (const DiffRule &rule : *rules)
                if (breaks(rule, row))
                    row.broken.push_back(rule.text);
        // A row that moved enough is listed even if not significant, just not flagged. A
        // significant row that moved too little is listed only when it breaks a rule.
        row.listed = row.flagged || moved_enough(row) || !row.broken.empty();
        if (!row.listed)
            continue;
        report.flagged += row.flagged;
        report.broken = report.broken || !row.broken.empty();
        report.rows.push_back(std::move(row));
    }
    std::sort(report.rows.begin(), report.rows.end(), more_significant);
}

// Figures of a distribution come from the side's DiffFigures, with size read as the mean. Count,
// open, errors, threads and lines all fall to the default, as their rows keep the number in before
// and after.
double diff_figure(const DiffRow &row, RuleFigure figure, bool after)
{
    const DiffFigures &f = after ? row.after_figures : row.before_figures;
    switch (figure) {
    case FIGURE_MEDIAN:
        return double(f.median);
    case FIGURE_P95:
        return double(f.p95);
    case FIGURE_P99:
        return double(f.p99);
    case FIGURE_MEAN:
    case FIGURE_SIZE:
        return f.mean;
    default:
        return double(after ? row.after : row.before);
    }
}

double diff_headline(const DiffRow &row, bool after)
{
    return diff_figure(row, row.headline, after);
}

const char *diff_kind_name(DiffKind kind)
{
    // Indexed by DiffKind, so the order must follow the enum. read_kind accepts these same words
    // in rules, so changing one changes the --fail-on grammar too.
    static const char *const names[] = {"call", "statement", "error", "category"};
    return names[kind];
}

const char *diff_measure_name(DiffMeasure measure)
{
    // Indexed by DiffMeasure: the order must follow the enum.
    static const char *const names[] = {"presence", "count", "open", "errors",
                                        "threads",  "lines", "time", "size"};
    return names[measure];
}

// Gives for example "new statement", "call count" or "category size"; a time row names its
// headline figure instead, as in "call p95".
std::string diff_row_what(const DiffRow &row)
{
    if (row.measure == MEASURE_PRESENCE)
        return std::string(row.after > 0 ? "new " : "vanished ") + diff_kind_name(row.kind);
    return std::string(diff_kind_name(row.kind)) + " " +
           (row.measure == MEASURE_TIME ? diff_figure_name(row.headline)
                                        : diff_measure_name(row.measure));
}

/* --fail-on */

namespace {

// Ties each word of a rule to the figure it reads and the measure of the rows it applies to. A
// figure without an entry here cannot be named in a rule, has an empty name, and is taken by
// measure_of for a count.
const struct {
    const char *name;
    RuleFigure figure;
    DiffMeasure measure;
} kFigures[] = {
    {"count", FIGURE_COUNT, MEASURE_COUNT},    {"open", FIGURE_OPEN, MEASURE_OPEN},
    {"errors", FIGURE_ERRORS, MEASURE_ERRORS}, {"threads", FIGURE_THREADS, MEASURE_THREADS},
    {"lines", FIGURE_LINES, MEASURE_LINES},    {"size", FIGURE_SIZE, MEASURE_SIZE},
    {"median", FIGURE_MEDIAN, MEASURE_TIME},   {"p95", FIGURE_P95, MEASURE_TIME},
    {"p99", FIGURE_P99, MEASURE_TIME},         {"mean", FIGURE_MEAN, MEASURE_TIME},
};

bool read_kind(const std::string &text, DiffKind &kind)
{
    for (unsigned i = 0; i < DIFF_KINDS; i++)
        if (text == diff_kind_name(DiffKind(i))) {
            kind = DiffKind(i);
            return true;
        }
    return false;
}

/* "20%", "2.5%": the number before the percent sign. */
bool read_percent(const std::string &text, double &percent)
{
    // The first byte that is neither digit nor dot must be the final percent sign, which rules out
    // signs, exponents and spaces before strtod sees them. "5%%", "-5%" and ".5%" are refused.
    if (text.size() < 2 || text.back() != '%' ||
        text.find_first_not_of("0123456789.") != text.size() - 1 || text[0] == '.')
        return false;
    char *end;
    const std::string number = text.substr(0, text.size() - 1);
    percent = strtod(number.c_str(), &end);
    // Catches a second dot, which the check above lets through: in "1.2.3%" strtod stops at ".3".
    return *end == '\0' && percent < 1e9;
}

// Reads one rule: "any"; "new" or "vanished", alone or with a kind as in "new-error"; or a figure,
// a sign and a percentage. "p95+20%" gives RULE_RISE, FIGURE_P95 and 20. On false, rule may be
// partly filled.
bool read_rule(const std::string &text, DiffRule &rule)
{
    rule = DiffRule{};
    rule.text = text;
    rule.any_kind = true;
    if (text == "any")
        return true;
    for (const char *event : {"new", "vanished"}) {
        const std::string word = event;
        if (text.compare(0, word.size(), word) != 0)
            continue;
        rule.kind = word == "new" ? RULE_NEW : RULE_VANISHED;
        if (text.size() == word.size())
            return true;
        rule.any_kind = false;
        // Returns either way, so a word that starts like an event is not tried as a figure:
        // "newer" fails here for want of the dash.
        return text[word.size()] == '-' && read_kind(text.substr(word.size() + 1), rule.of);
    }
    const size_t sign = text.find_first_of("+-");
    if (sign == std::string::npos)
        return false;
    for (const auto &figure : kFigures)
        if (text.compare(0, sign, figure.name) == 0 && strlen(figure.name) == sign) {
            rule.kind = text[sign] == '+' ? RULE_RISE : RULE_FALL;
            rule.figure = figure.figure;
            return read_percent(text.substr(sign + 1), rule.percent);
        }
    return false;
}

} // namespace

const char *diff_figure_name(RuleFigure figure)
{
    for (const auto &each : kFigures)
        if (each.figure == figure)
            return each.name;
    return "";
}

namespace {

DiffMeasure measure_of(RuleFigure figure)
{
    for (const auto &each : kFigures)
        if (each.figure == figure)
            return each.measure;
    return MEASURE_COUNT;
}

// Needs significant and flagged already set on the row. A change that is not significant breaks no
// rule, however large it is.
bool breaks(const DiffRule &rule, const DiffRow &row)
{
    if (!row.significant)
        return false;
    switch (rule.kind) {
    case RULE_ANY:
        return row.flagged;
    case RULE_NEW:
    case RULE_VANISHED:
        return row.measure == MEASURE_PRESENCE && (row.after > 0) == (rule.kind == RULE_NEW) &&
               (rule.any_kind || rule.of == row.kind);
    case RULE_RISE:
    case RULE_FALL:
        break;
    }
    // Presence rows have a measure no figure maps to, so "count+20%" does not catch a group that
    // is new; that takes "new" or "any".
    if (row.measure != measure_of(rule.figure))
        return false;
    // Reads the figure the rule names, not the row's headline: "median+10%" is checked even where
    // p95 is the headline.
    const double before = diff_figure(row, rule.figure, false),
                 after = diff_figure(row, rule.figure, true);
    // Multiplied out so that a before of 0 needs no division: any rise from 0 breaks the rule. For
    // "+20%", 100 to 120 breaks it (12000 >= 12000) and 100 to 119 does not. The strict comparison
    // keeps equal figures from breaking a "+0%" rule.
    if (rule.kind == RULE_RISE)
        return after > before && after * 100 >= before * (100 + rule.percent);
    // For "-20%", 50 to 40 breaks the rule (4000 <= 4000). At 100 percent only a fall to 0 does,
    // and above that nothing can.
    return after < before && after * 100 <= before * (100 - rule.percent);
}

} // namespace

// Splits the text at commas and reads each word exactly, without trimming spaces. Empty text or a
// trailing comma yields an empty word, which is refused. On failure error is set and rules still
// holds those read before the bad word.
bool diff_rules_parse(const std::string &text, std::vector<DiffRule> &rules, std::string &error)
{
    rules.clear();
    size_t at = 0;
    for (;;) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        DiffRule rule;
        if (!read_rule(word, rule)) {
            error = "--fail-on: cannot read the rule '" + word + "' (" DIFF_RULES_GRAMMAR ")";
            return false;
        }
        rules.push_back(rule);
        if (comma == text.size())
            return true;
        at = comma + 1;
    }
}
