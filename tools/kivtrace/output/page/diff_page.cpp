/*
 * diff_page.cpp - both sides' pages, and the rows of the diff for them.
 */
#include "output/page/diff_page.h"

#include "output/encode.h"
#include "record/prefix.h"

namespace {

// Feeds each record of one side to both its page and its summary, notes the page line where each
// statement, error message and tag first shows, and later writes those lines into the diff's rows
// as JSON. Init sets up the takers, the taker from diff_page_taker then gets the records, and
// finish comes before the JSON is made or the page written. The page goes first with each record,
// and its line count before and after tells whether it kept the record as a line.
void take(void *context, const Record &record, bool matched)
{
    DiffPageSide &s = *static_cast<DiffPageSide *>(context);
    const uint64_t lines = s.page.lines;
    s.page_taker.take(s.page_taker.context, record, matched);
    s.side_taker.take(s.side_taker.context, record, matched);
    /* A group begun by a line the page holds: that line is its place. */
    const bool on_page = s.page.lines > lines;
    // Acts only when the digest has grown, so a group keeps the line of the record that began it.
    // If the page's count goes from 41 to 42 as a fourth statement appears, entry 3 becomes 41. A
    // group begun by a record that is no page line stays at -1.
    const auto place = [&](std::vector<int64_t> &lines_of, const SqlDigest &digest) {
        if (lines_of.size() < digest.statements.size()) {
            lines_of.resize(digest.statements.size(), -1);
            if (on_page)
                lines_of.back() = int64_t(lines);
        }
    };
    place(s.statement_lines, s.side.statements);
    place(s.error_lines, s.side.errors);
    // Unlike a group, a tag first met off the page still gets the first later line that the page
    // keeps.
    if (on_page && s.tag_lines[record.category] < 0)
        s.tag_lines[record.category] = int64_t(lines);
}

/* The line where a row's group first shows on a side, or -1.  A call's is
   the page's to find, among the calls of its group. */
int64_t place_of(const DiffPageSide &s, const DiffRow &row)
{
    // A key the digest lacks and an index past the end of the list both give -1, so the lookup
    // stays inside the vector.
    const auto first_of = [&](const SqlDigest &digest, const std::vector<int64_t> &lines) {
        const auto found = digest.index.find(row.key);
        return found == digest.index.end() || found->second >= lines.size() ? int64_t(-1)
                                                                            : lines[found->second];
    };
    switch (row.kind) {
    case DIFF_STATEMENT:
        return first_of(s.side.statements, s.statement_lines);
    case DIFF_ERROR:
        return first_of(s.side.errors, s.error_lines);
    case DIFF_CATEGORY:
        for (unsigned i = 0; i < CAT_COUNT; i++)
            if (row.key == category_name(Category(i)))
                return s.tag_lines[i];
        return -1;
    case DIFF_CALL:
    case DIFF_KINDS:
        break;
    }
    return -1;
}

void append_string(std::string &out, const char *name, const std::string &text)
{
    out += name;
    append_json_string(out, text.data(), text.size());
}

} // namespace

// The takers and the page's call tracker keep pointers into s, so s must stay at the same address
// from here on. Places start at -1 because 0 is a real line.
void diff_page_side_init(DiffPageSide &s, const std::vector<std::string> &files,
                         const std::string &operand, const std::vector<std::string> &filters)
{
    diff_side_init(s.side);
    page_init(s.page, files, {operand}, operand, filters, 0);
    s.side_taker = diff_side_taker(s.side);
    s.page_taker = page_taker(s.page);
    s.statement_lines.clear();
    s.error_lines.clear();
    for (int64_t &line : s.tag_lines)
        line = -1;
}

RecordTaker diff_page_taker(DiffPageSide &s)
{
    return RecordTaker{&s, take, false, nullptr, 0};
}

void diff_page_side_finish(DiffPageSide &s)
{
    diff_side_finish(s.side);
    page_finish(s.page);
}

std::string diff_page_json(const DiffPageSide &before, const DiffPageSide &after,
                           const DiffPrint &print)
{
    const DiffReport &report = *print.report;
    std::string out;
    append_string(out, "{\"before\":", print.before_name);
    append_string(out, ",\"after\":", print.after_name);
    append_string(out, ",\"sides\":[", diff_side_text(before.side, print.before_name));
    append_string(out, ",", diff_side_text(after.side, print.after_name));
    append_string(out, "],\"verdict\":", diff_verdict_text(report));
    out += ",\"rows\":[";
    // Ranks count from 1 in the order of the report's rows.
    for (size_t i = 0; i < report.rows.size(); i++) {
        const DiffRow &row = report.rows[i];
        out += i ? ",{" : "{";
        out += "\"rank\":" + std::to_string(i + 1);
        out += row.flagged ? ",\"flagged\":true" : ",\"flagged\":false";
        out += ",\"broken\":[";
        for (size_t j = 0; j < row.broken.size(); j++)
            append_string(out, j ? "," : "", row.broken[j]);
        out += ']';
        append_string(out, ",\"what\":", diff_row_what(row));
        append_string(out, ",\"kind\":", diff_kind_name(row.kind));
        append_string(out, ",\"group\":", row.key);
        append_string(out, ",\"before\":", diff_figure_text(row, false));
        append_string(out, ",\"after\":", diff_figure_text(row, true));
        append_string(out, ",\"change\":", diff_change_text(row));
        append_string(out, ",\"p\":", diff_p_text(row));
        append_string(out, ",\"grounds\":", diff_grounds_text(row));
        append_string(out, ",\"figures\":", diff_figures_text(row));
        out += ",\"places\":[" + std::to_string(place_of(before, row)) + "," +
               std::to_string(place_of(after, row)) + "]}";
    }
    out += "]}";
    return page_script_safe(out);
}

bool diff_page_write(DiffPageSide &before, DiffPageSide &after, const DiffPrint &print,
                     const std::string &path, std::string &error)
{
    // Checked before any JSON is built, because a page that overflowed has already dropped its
    // columns. When both sides overflow, the error names the before side alone.
    for (const DiffPageSide *s : {&before, &after}) {
        const std::string overflow = page_overflow_note(s->page);
        if (!overflow.empty()) {
            error = (s == &before ? print.before_name : print.after_name) + ": " + overflow;
            return false;
        }
    }
    std::string json = diff_page_json(before, after, print);
    return page_write_diff(before.page, after.page, json, path, error);
}
