/*
 * page_data.cpp - gathering lines into the page's columns, and the page's
 * data as JSON.
 *
 * Each line is one entry in every column.  A column is a run of base64
 * digits holding variable-length numbers: a digit below 32 is the last of
 * its number, one of 32 and above has more to follow, five bits each, the
 * lowest first.  The columns:
 *   t  the time in milliseconds less the line before's, zigzag-signed
 *   k  lane * 8 + tag
 *   m  the message's template: its text with the plain decimal numbers
 *      taken out, an index into the table of templates
 *   p  those numbers, as many as the template has gaps
 *   f  the file it came from (only when there are several)
 * A template is the list of the pieces of text around its gaps, so a
 * message is its pieces with the numbers put back between them, byte for
 * byte as it was read.  The calls are columns too: the first line of each
 * (less the one before's), its last line less its first, its group and
 * how it ended.
 */
#include "output/page/page.h"

#include <stdio.h>

#include <algorithm>

#include "output/encode.h"
#include "record/prefix.h"
#include "record/text.h"

namespace {

const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* Numbers longer than this stay in the text: the page's numbers are exact
   up to 2^53. */
const size_t kMaxNumberDigits = 15;

/* In a template key: a gap, and a literal byte 0xff. */
const char kEscape = '\xff';
const char kGap = '\0';

void put_number(std::string &column, uint64_t value)
{
    while (value >= 32) {
        column += kDigits[32 | (value & 31)];
        value >>= 5;
    }
    column += kDigits[value];
}

void put_signed(std::string &column, int64_t value)
{
    put_number(column, value < 0 ? (uint64_t(-(value + 1)) << 1) | 1 : uint64_t(value) << 1);
}

uint32_t lane_of(PageData &page, uint64_t thread)
{
    const auto found = page.lane_index.find(thread);
    if (found != page.lane_index.end())
        return found->second;
    const uint32_t lane = uint32_t(page.lanes.size());
    page.lane_index.emplace(thread, lane);
    page.lanes.push_back(thread_key_tid(thread));
    page.lane_operands.push_back(thread_key_operand(thread));
    return lane;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* Splits a message into its template key and its numbers: runs of decimal
   digits without a leading zero, short enough to be exact in the page. */
void split_message(const char *text, size_t size, std::string &key, std::string &params)
{
    key.clear();
    for (size_t i = 0; i < size;) {
        if (is_digit(text[i])) {
            size_t end = i;
            while (end < size && is_digit(text[end]))
                end++;
            const size_t digits = end - i;
            if (digits <= kMaxNumberDigits && (text[i] != '0' || digits == 1)) {
                uint64_t value = 0;
                for (size_t j = i; j < end; j++)
                    value = value * 10 + uint64_t(text[j] - '0');
                put_number(params, value);
                key += kEscape;
                key += kGap;
            } else {
                key.append(text + i, digits);
            }
            i = end;
            continue;
        }
        if (text[i] == kEscape)
            key += kEscape;
        key += text[i++];
    }
}

/* A template key as the JSON list of its pieces. */
void append_template(std::string &out, const std::string &key)
{
    std::string piece;
    out += '[';
    for (size_t i = 0; i < key.size(); i++) {
        if (key[i] == kEscape && key[++i] == kGap) {
            append_json_string(out, piece.data(), piece.size());
            out += ',';
            piece.clear();
            continue;
        }
        piece += key[i];
    }
    append_json_string(out, piece.data(), piece.size());
    out += ']';
}

void append_string(std::string &out, const std::string &text)
{
    append_json_string(out, text.data(), text.size());
}

void append_uint(std::string &out, uint64_t value)
{
    out += std::to_string(value);
}

/* name, then the items as a JSON array, each written by append. */
template <typename Items, typename Append>
void append_array(std::string &out, const char *name, const Items &items, Append append)
{
    out += name;
    out += '[';
    for (size_t i = 0; i < items.size(); i++) {
        out += i ? "," : "";
        append(out, items[i]);
    }
    out += ']';
}

void append_int(std::string &out, int64_t value)
{
    out += std::to_string(value);
}

/* Milliseconds of a time key from the page's base. */
int64_t offset_ms(const PageData &page, uint64_t key)
{
    return time_milliseconds(key) - page.base_ms;
}

void append_span(std::string &out, const PageData &page, const TimeSpan &span)
{
    if (!span.seen || !page.any_time) {
        out += "null,null";
        return;
    }
    append_int(out, offset_ms(page, span.first));
    out += ',';
    append_int(out, offset_ms(page, span.last));
}

void append_stats(std::string &out, const PageData &page)
{
    const Stats &stats = page.stats;
    out += "{\"total\":[";
    append_uint(out, stats.total.lines);
    out += ',';
    append_uint(out, stats.total.bytes);
    out += "],\"fragments\":";
    append_uint(out, stats.fragments);
    out += ",\"categories\":[";
    bool first = true;
    for (unsigned i = 0; i < CAT_COUNT; i++) {
        if (stats.categories[i].lines == 0)
            continue;
        out += first ? "[" : ",[";
        first = false;
        append_uint(out, i);
        out += ',';
        append_uint(out, stats.categories[i].lines);
        out += ',';
        append_uint(out, stats.categories[i].bytes);
        out += ',';
        append_int(out, page.category_first[i]);
        out += ']';
    }
    out += "],\"threads\":[";
    first = true;
    for (const ThreadTally &thread : stats.threads) {
        const auto lane = page.lane_index.find(thread_key_of(thread.operand, thread.tid));
        if (lane == page.lane_index.end())
            continue;
        out += first ? "[" : ",[";
        first = false;
        append_uint(out, lane->second);
        out += ',';
        append_uint(out, thread.tally.lines);
        out += ',';
        append_uint(out, thread.tally.bytes);
        out += ',';
        append_span(out, page, thread.span);
        out += ']';
    }
    out += "]}";
}

void append_call_columns(std::string &out, const PageData &page)
{
    std::string starts, lengths, groups, ends;
    uint64_t last = 0;
    for (const PageCall &call : page.calls) {
        put_number(starts, call.entry_line - last);
        last = call.entry_line;
        put_number(lengths, call.how == CALL_OPEN ? 0 : call.exit_line - call.entry_line);
        put_number(groups, call.group);
        put_number(ends, call.how);
    }
    out += "{\"s\":\"" + starts + "\",\"e\":\"" + lengths + "\",\"g\":\"" + groups + "\",\"h\":\"" +
           ends + "\"}";
}

/* A table for the page: a title, a note, the heads (a number's ends in
   '#'), and rows of cells, each a text or [text, link]. */
struct TableWriter {
    std::string &out;
    bool first_row, first_cell;
};

TableWriter table_start(std::string &out, const char *title, const std::string &note,
                        std::initializer_list<const char *> heads)
{
    out += "{\"title\":";
    append_string(out, title);
    out += ",\"note\":";
    if (note.empty())
        out += "null";
    else
        append_string(out, note);
    out += ",\"heads\":[";
    bool first = true;
    for (const char *head : heads) {
        out += first ? "" : ",";
        first = false;
        append_string(out, head);
    }
    out += "],\"rows\":[";
    return TableWriter{out, true, true};
}

void table_row(TableWriter &t)
{
    t.out += t.first_row ? "[" : "],[";
    t.first_row = false;
    t.first_cell = true;
}

void table_cell(TableWriter &t, const std::string &text, const std::string &link = "")
{
    t.out += t.first_cell ? "" : ",";
    t.first_cell = false;
    if (link.empty()) {
        append_string(t.out, text);
        return;
    }
    t.out += '[';
    append_string(t.out, text);
    t.out += ',';
    append_string(t.out, link);
    t.out += ']';
}

void table_end(TableWriter &t)
{
    t.out += t.first_row ? "]}" : "]]}";
}

std::string number_text(uint64_t value)
{
    return std::to_string(value);
}

std::string ms_text(double ms)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

std::string call_link(uint64_t entry_line)
{
    return "#call=" + std::to_string(entry_line);
}

void append_calls_table(std::string &out, PageData &page)
{
    CallTable &table = page.table;
    const bool timed = table.timed > 0;
    const char *said = call_table_note(page.tracker, table);
    const std::string note = said ? said : "";
    TableWriter t = timed ? table_start(out, "Calls", note,
                                        {"calls#", "open#", "cut#", "total ms#", "mean ms#",
                                         "median#", "p95#", "p99#", "max#", "call"})
                          : table_start(out, "Calls", note, {"calls#", "open#", "cut#", "call"});
    for (CallGroup *ranked : call_groups_ranked(table)) {
        CallGroup &group = *ranked;
        const size_t i = size_t(ranked - table.groups.data());
        table_row(t);
        table_cell(t, number_text(group.count));
        table_cell(t, number_text(group.open));
        table_cell(t, number_text(group.cut));
        if (timed) {
            const CallFigures f = call_group_figures(group);
            const bool any = group.timed > 0;
            table_cell(t, any ? number_text(group.total_ms) : "-");
            table_cell(t, any ? ms_text(f.mean_ms) : "-");
            table_cell(t, any ? number_text(f.median_ms) : "-");
            table_cell(t, any ? number_text(f.p95_ms) : "-");
            table_cell(t, any ? number_text(f.p99_ms) : "-");
            table_cell(t, any ? number_text(f.max_ms) : "-");
        }
        table_cell(t, message_or_none(group.key), call_link(page.group_places[i].entry_line));
    }
    table_end(t);
    if (!timed || table.slowest.empty())
        return;

    out += ',';
    TableWriter s =
        table_start(out, "Slowest calls", "", {"ms#", "thread", "start", "call", "file"});
    for (const SlowCall &slow : call_table_slowest(table)) {
        table_row(s);
        table_cell(s, number_text(slow.duration_ms));
        table_cell(s, tid_text(slow.tid));
        table_cell(s, time_text(slow.start));
        table_cell(s, message_or_none(slow.name), call_link(slow.entry_line));
        table_cell(s, slow.source < page.files.size() ? page.files[slow.source] : "");
    }
    table_end(s);
}

void append_sql_table(std::string &out, const PageData &page)
{
    const std::vector<const Statement *> ranked = sql_ranked(page.digest, page.top);
    const std::string note = page.digest.statements.size() > ranked.size()
                                 ? "the " + std::to_string(ranked.size()) + " most frequent of " +
                                       std::to_string(page.digest.statements.size())
                                 : "";
    TableWriter t =
        table_start(out, "Statements", note, {"count#", "threads#", "first", "last", "statement"});
    for (const Statement *s : ranked) {
        table_row(t);
        table_cell(t, number_text(s->count));
        table_cell(t, number_text(s->threads.size()));
        table_cell(t, span_text(s->span, false));
        table_cell(t, span_text(s->span, true));
        table_cell(t, message_or_none(s->key), "#line=" + std::to_string(s->first_line));
    }
    table_end(t);
}

/* Markup characters as JSON escapes: outside strings JSON has none, so the
   text cannot end the script element that holds it. */
std::string script_safe(const std::string &json)
{
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

void on_call_end(void *context, const Call &call)
{
    PageData &page = *static_cast<PageData *>(context);
    const size_t group = call_table_add(page.table, call);
    page.calls.push_back(PageCall{call.entry_line, call.exit_line, uint32_t(group), call.how});
    if (group >= page.group_places.size())
        page.group_places.resize(group + 1, GroupPlace{call.entry_line, 0, false});
    GroupPlace &place = page.group_places[group];
    if (call_has_duration(call) && (!place.timed || call_duration_ms(call) > place.duration_ms))
        place = GroupPlace{call.entry_line, call_duration_ms(call), true};
}

void add_line(PageData &page, const Record &r)
{
    if (r.has_time) {
        const int64_t ms = time_milliseconds(r.time);
        if (!page.any_time) {
            page.any_time = true;
            page.base_ms = page.last_ms = ms;
            page.base_key = r.time;
        }
        put_signed(page.time_column, ms - page.last_ms);
        page.last_ms = ms;
    } else {
        page.all_timed = false;
        put_signed(page.time_column, 0);
    }
    put_number(page.kind_column, uint64_t(lane_of(page, thread_key(r))) * 8 + r.category);
    if (page.category_first[r.category] < 0)
        page.category_first[r.category] = int64_t(page.lines);
    if (page.files.size() > 1)
        put_number(page.file_column, r.source);
    if (r.kind == RECORD_FRAGMENT)
        page.cut_lines.push_back(page.lines);

    const MessageText message = record_message(r);
    split_message(message.text, message.size, page.key, page.param_column);
    auto found = page.template_index.find(page.key);
    if (found == page.template_index.end()) {
        found = page.template_index.emplace(page.key, uint32_t(page.templates.size())).first;
        page.templates.push_back(page.key);
    }
    put_number(page.template_column, found->second);
    page.lines++;
}

/* Every matching record counts in the summary; those with a thread are
   lines of the timeline, and the calls and statements are told of those
   alone, so that their places are the timeline's line numbers. */
void take(void *context, const Record &record, bool)
{
    PageData &page = *static_cast<PageData *>(context);
    stats_add(page.stats, record);
    if (!record_is_line(record))
        return;
    calls_add(page.tracker, record);
    sql_add(page.digest, record);
    add_line(page, record);
}

} // namespace

void page_init(PageData &page, const std::vector<std::string> &files,
               const std::vector<std::string> &operands, const std::string &title, size_t top)
{
    page = PageData{};
    page.files = files;
    page.operands = operands;
    page.title = title;
    page.all_timed = true;
    for (int64_t &first : page.category_first)
        first = -1;
    stats_init(page.stats);
    page.top = top ? top : size_t(PAGE_STATEMENTS);
    call_table_init(page.table, false, top ? top : size_t(PAGE_SLOWEST_CALLS));
    calls_init(page.tracker, CallHandler{&page, nullptr, on_call_end});
    sql_init(page.digest);
}

RecordTaker page_taker(PageData &page)
{
    return RecordTaker{&page, take, false, nullptr, 0};
}

void page_finish(PageData &page)
{
    calls_finish(page.tracker);
    /* Calls by their first line, as the timeline nests them. */
    std::sort(page.calls.begin(), page.calls.end(),
              [](const PageCall &a, const PageCall &b) { return a.entry_line < b.entry_line; });
}

std::string page_json(PageData &page)
{
    const bool timed = page.all_timed && page.any_time;
    std::string out = "{\"title\":";
    append_string(out, page.title);
    out += ",\"lines\":";
    append_uint(out, page.lines);
    out += ",\"timed\":";
    out += timed ? "true" : "false";
    out += ",\"base\":";
    if (page.any_time)
        append_string(out, time_text(page.base_key));
    else
        out += "null";
    std::vector<std::string> categories;
    for (unsigned i = 0; i < CAT_COUNT; i++)
        categories.push_back(category_name(Category(i)));
    append_array(out, ",\"files\":", page.files, append_string);
    append_array(out, ",\"operands\":", page.operands, append_string);
    append_array(out, ",\"lanes\":", page.lanes, append_uint);
    append_array(out, ",\"lane_operands\":", page.lane_operands, append_uint);
    append_array(out, ",\"categories\":", categories, append_string);
    append_array(out, ",\"templates\":", page.templates, append_template);
    append_array(out, ",\"cut\":", page.cut_lines, append_uint);
    out += ",\"columns\":{\"t\":\"";
    out += timed ? page.time_column : std::string();
    out += "\",\"k\":\"" + page.kind_column + "\",\"m\":\"" + page.template_column + "\",\"p\":\"" +
           page.param_column + "\",\"f\":\"" + page.file_column + "\"}";
    out += ",\"calls\":";
    append_call_columns(out, page);
    out += ",\"stats\":";
    append_stats(out, page);
    out += ",\"tables\":[";
    append_calls_table(out, page);
    out += ',';
    append_sql_table(out, page);
    out += "]}";
    return script_safe(out);
}
