/*
 * page_data.cpp - gathering lines into the page's columns, and the page's
 * data: a JSON of what is small, and the columns as sections of bytes.
 *
 * Each line is one entry in every line column.  An entry is a number of
 * variable length: seven bits a byte, the lowest first, a byte of 0x80 and
 * above followed by more.  The sections, in three streams (what the first
 * drawing needs, the text, the sizes):
 *   t  the time in milliseconds less the line before's, zigzag-signed
 *      (timed pages only)
 *   k  lane * 8 + tag
 *   f  the file it came from (only when there are several)
 *   cut  the lines cut after their prefix, each less the one before
 *   q  each SQL line's statement, an index into the statements of the JSON
 *   cs, ce, cg, ch  the calls by their first line: that line less the one
 *      before's, their last line less their first (0 when open), their
 *      group (an index into the groups of the JSON) and how they ended
 *      (CallEnd, plus 4 when cut)
 *   templates  each template: its count of pieces, then each piece's
 *              length and bytes, as the trace has them (Windows-1252)
 *   m  the message's template: its text with the plain decimal numbers
 *      taken out, as its pieces around the gaps
 *   p  those numbers, as many as the template has gaps
 *   x  the lines whose message does not end in one line break, each less
 *      the one before, and what it ends in: 0 nothing, 2 a carriage return
 *      and a line break
 *   b  the bytes of the line in the trace, prefix and line break included
 * A message is its template's pieces with the numbers put back between
 * them, byte for byte as it was read.  Groups and statements are listed in
 * the order of their keys' bytes, so that the page ranks ties as --calls
 * and --sql do.
 */
#include "output/page/page.h"

#include <stdio.h>

#include <algorithm>

#include "output/encode.h"
#include "record/prefix.h"
#include "record/text.h"

namespace {

/* Numbers longer than this stay in the text: the page's numbers are exact
   up to 2^53. */
const size_t kMaxNumberDigits = 15;

/* In a template key: a gap, and a literal byte 0xff. */
const char kEscape = '\xff';
const char kGap = '\0';

void put_number(std::string &column, uint64_t value)
{
    while (value >= 0x80) {
        column += char(0x80 | (value & 0x7f));
        value >>= 7;
    }
    column += char(value);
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

/* A template key as the section has it: its pieces, each with its length. */
void append_template(std::string &out, const std::string &key)
{
    std::string pieces, piece;
    uint64_t count = 1;
    for (size_t i = 0; i < key.size(); i++) {
        if (key[i] == kEscape && key[++i] == kGap) {
            put_number(pieces, piece.size());
            pieces += piece;
            piece.clear();
            count++;
            continue;
        }
        piece += key[i];
    }
    put_number(pieces, piece.size());
    pieces += piece;
    put_number(out, count);
    out += pieces;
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

/* The order of keys by their bytes, and each one's place in it. */
template <typename Key>
std::vector<uint32_t> rank_by_key(size_t count, Key key, std::vector<uint32_t> &place)
{
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    place.assign(count, 0);
    for (uint32_t i = 0; i < count; i++)
        place[order[i]] = i;
    return order;
}

void group_places(const PageData &page, std::vector<uint32_t> &order, std::vector<uint32_t> &place)
{
    order = rank_by_key(
        page.table.groups.size(),
        [&](uint32_t i) -> const std::string & { return page.table.groups[i].key; }, place);
}

void statement_places(const PageData &page, std::vector<uint32_t> &order,
                      std::vector<uint32_t> &place)
{
    order = rank_by_key(
        page.digest.statements.size(),
        [&](uint32_t i) -> const std::string & { return page.digest.statements[i].key; }, place);
}

void on_call_end(void *context, const Call &call)
{
    PageData &page = *static_cast<PageData *>(context);
    if (page.calls_dropped)
        return;
    const size_t group = call_table_add(page.table, call);
    page.calls.push_back(
        PageCall{call.entry_line, call.exit_line, uint32_t(group), call.how, call.cut});
}

/* Counts a line the page has no room for. */
void overflow_line(PageData &page, const Record &r)
{
    PageOverflow &over = page.overflow;
    over.lines++;
    if (r.has_time)
        widen_span(over.span, r.time);
}

/* Once a line has no room, no page is written: what it would hold goes. */
void drop_columns(PageData &page)
{
    for (std::string *column :
         {&page.time_column, &page.kind_column, &page.template_column, &page.param_column,
          &page.size_column, &page.file_column, &page.cut_column, &page.ending_column,
          &page.statement_column, &page.templates})
        std::string().swap(*column);
    std::unordered_map<std::string, uint32_t>().swap(page.template_index);
    std::vector<PageCall>().swap(page.calls);
    page.calls_dropped = true;
}

void add_line(PageData &page, const Record &r)
{
    /* The message, and the line end that closes it: none, a line break, or
       a carriage return and one. */
    const MessageText message = record_message(r);
    const size_t ending = r.size - r.head_size - message.size;
    split_message(message.text, message.size, page.key, page.param_column);
    auto found = page.template_index.find(page.key);
    if (found == page.template_index.end()) {
        if (page.templates.size() + page.key.size() > page.max_text) {
            page.full = true;
            page.overflow.text_bytes = page.templates.size() + page.key.size();
            overflow_line(page, r);
            return;
        }
        found = page.template_index.emplace(page.key, page.template_count++).first;
        append_template(page.templates, page.key);
    }
    put_number(page.template_column, found->second);

    if (r.has_time) {
        const int64_t ms = time_milliseconds(r.time);
        if (!page.any_time) {
            page.any_time = true;
            page.base_ms = page.last_ms = page.min_ms = page.max_ms = ms;
            page.base_key = r.time;
        }
        put_signed(page.time_column, ms - page.last_ms);
        page.last_ms = ms;
        page.min_ms = std::min(page.min_ms, ms);
        page.max_ms = std::max(page.max_ms, ms);
        page.overflow.last_fit = r.time;
    } else {
        page.all_timed = false;
        put_signed(page.time_column, 0);
    }
    const uint32_t lane = lane_of(page, thread_key(r));
    put_number(page.kind_column, uint64_t(lane) * 8 + r.category);
    if (page.lane_bytes.size() <= size_t(lane) * 8)
        page.lane_bytes.resize(size_t(lane + 1) * 8);
    page.lane_bytes[size_t(lane) * 8 + r.category] += r.size;
    put_number(page.size_column, r.size);
    if (page.files.size() > 1)
        put_number(page.file_column, r.source);
    if (r.kind == RECORD_FRAGMENT) {
        put_number(page.cut_column, page.lines - page.last_cut);
        page.last_cut = page.lines;
    }
    if (ending != 1) {
        put_number(page.ending_column, page.lines - page.last_ending);
        put_number(page.ending_column, ending);
        page.last_ending = page.lines;
    }
    page.lines++;
    overflow_line(page, r);
    if (page.lines == page.max_lines)
        page.full = true;
}

/* Every matching record counts in the summary; those with a thread are
   lines of the timeline, and the calls and statements are told of those
   alone, so that their places are the timeline's line numbers. */
void take(void *context, const Record &record, bool)
{
    PageData &page = *static_cast<PageData *>(context);
    if (!record_is_line(record)) {
        stats_add(page.stats, record);
        return;
    }
    page.overflow.timed |= record.has_time;
    if (page.full) {
        if (page.overflow.lines == page.lines)
            drop_columns(page);
        overflow_line(page, record);
        return;
    }
    add_line(page, record);
    if (page.full && page.lines < page.overflow.lines) {
        drop_columns(page); /* the line that did not fit */
        return;
    }
    stats_add(page.stats, record);
    calls_add(page.tracker, record);
    const size_t statement = sql_add(page.digest, record);
    if (statement != SQL_NONE)
        put_number(page.statement_column, statement);
}

void put_section(PageStream &stream, const char *name, const std::string &bytes)
{
    stream.sizes.emplace_back(name, bytes.size());
    stream.bytes += bytes;
}

void append_filters_and_files(std::string &out, const PageData &page)
{
    append_array(out, ",\"filters\":", page.filters, append_string);
    append_array(out, ",\"files\":", page.files, append_string);
    append_array(out, ",\"lanes\":", page.lanes, append_uint);
    append_array(out, ",\"operands\":", page.operands, append_string);
    append_array(out, ",\"lane_operands\":", page.lane_operands, append_uint);
    std::vector<std::string> categories;
    for (unsigned i = 0; i < CAT_COUNT; i++)
        categories.push_back(category_name(Category(i)));
    append_array(out, ",\"categories\":", categories, append_string);
}

} // namespace

void page_init(PageData &page, const std::vector<std::string> &files,
               const std::vector<std::string> &operands, const std::string &title,
               const std::vector<std::string> &filters, size_t top)
{
    page = PageData{};
    page.files = files;
    page.operands = operands;
    page.title = title;
    page.filters = filters;
    page.max_lines = PAGE_MAX_LINES;
    page.max_text = PAGE_MAX_TEXT;
    page.all_timed = true;
    stats_init(page.stats);
    page.top_calls = top ? top : size_t(PAGE_SLOWEST_CALLS);
    page.top_statements = top ? top : size_t(PAGE_STATEMENTS);
    call_table_init(page.table, false, 0);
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

void page_sections(const PageData &page, PageSections &sections)
{
    sections = PageSections{};
    PageStream &first = sections.streams[0], &text = sections.streams[1];
    const bool timed = page.all_timed && page.any_time;
    put_section(first, "t", timed ? page.time_column : std::string());
    put_section(first, "k", page.kind_column);
    put_section(first, "f", page.file_column);
    put_section(first, "cut", page.cut_column);
    put_section(text, "templates", page.templates);
    put_section(text, "m", page.template_column);
    put_section(text, "p", page.param_column);
    put_section(text, "x", page.ending_column);
    put_section(sections.streams[2], "b", page.size_column);

    std::vector<uint32_t> order, place;
    statement_places(page, order, place);
    std::string statements;
    for (size_t i = 0; i < page.statement_column.size();) {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const unsigned char c = static_cast<unsigned char>(page.statement_column[i++]);
            value |= uint64_t(c & 0x7f) << shift;
            if (c < 0x80)
                break;
        }
        put_number(statements, place[value]);
    }
    put_section(first, "q", statements);

    group_places(page, order, place);
    std::string starts, lengths, groups, ends;
    uint64_t last = 0;
    for (const PageCall &call : page.calls) {
        put_number(starts, call.entry_line - last);
        last = call.entry_line;
        put_number(lengths, call.how == CALL_OPEN ? 0 : call.exit_line - call.entry_line);
        put_number(groups, place[call.group]);
        put_number(ends, call.how + (call.cut ? 4u : 0u));
    }
    put_section(first, "cs", starts);
    put_section(first, "ce", lengths);
    put_section(first, "cg", groups);
    put_section(first, "ch", ends);
}

std::string page_json(const PageData &page, const PageSections &sections)
{
    const bool timed = page.all_timed && page.any_time;
    std::string out = "{\"title\":";
    append_string(out, page.title);
    out += ",\"lines\":";
    append_uint(out, page.lines);
    out += ",\"templates\":";
    append_uint(out, page.template_count);
    out += ",\"calls\":";
    append_uint(out, page.calls.size());
    out += ",\"timed\":";
    out += timed ? "true" : "false";
    out += ",\"base\":";
    if (page.any_time)
        append_string(out, time_text(page.base_key));
    else
        out += "null";
    out += ",\"span\":";
    if (timed)
        out += "[" + std::to_string(page.min_ms - page.base_ms) + "," +
               std::to_string(page.max_ms - page.base_ms) + "]";
    else
        out += "null";
    append_filters_and_files(out, page);

    std::vector<uint32_t> order, place;
    group_places(page, order, place);
    out += ",\"groups\":[";
    for (size_t i = 0; i < order.size(); i++) {
        out += i ? "," : "";
        append_string(out, page.table.groups[order[i]].key);
    }
    statement_places(page, order, place);
    out += "],\"statements\":[";
    for (size_t i = 0; i < order.size(); i++) {
        out += i ? "," : "";
        append_string(out, page.digest.statements[order[i]].key);
    }
    out += "],\"top\":[";
    append_uint(out, page.top_calls);
    out += ',';
    append_uint(out, page.top_statements);
    out += "],\"stats\":{\"total\":[";
    append_uint(out, page.stats.total.lines);
    out += ',';
    append_uint(out, page.stats.total.bytes);
    out += "],\"unprefixed\":[";
    append_uint(out, page.stats.unprefixed.lines + page.stats.cut.lines);
    out += ',';
    append_uint(out, page.stats.unprefixed.bytes + page.stats.cut.bytes);
    out += "]},";
    append_array(out, "\"bytes\":", page.lane_bytes, append_uint);
    out += ",\"streams\":[";
    for (const PageStream &stream : sections.streams) {
        out += &stream == sections.streams ? "[" : ",[";
        for (size_t i = 0; i < stream.sizes.size(); i++) {
            out += i ? ",[\"" : "[\"";
            out += stream.sizes[i].first;
            out += "\",";
            append_uint(out, stream.sizes[i].second);
            out += ']';
        }
        out += ']';
    }
    out += "]}";
    return page_script_safe(out);
}

std::string page_overflow_note(const PageData &page)
{
    if (!page.full || page.overflow.lines <= page.lines)
        return "";
    const PageOverflow &over = page.overflow;
    std::string note = "the page would hold " + std::to_string(over.lines) + " lines";
    if (over.text_bytes > 0)
        note += " whose messages make more than " +
                (page.max_text >= 1u << 20 ? std::to_string(page.max_text >> 20) + " MB"
                                           : std::to_string(page.max_text) + " bytes") +
                " of text, more than a browser holds: no page written";
    else
        note += ", more than the " + std::to_string(page.max_lines) +
                " a browser holds: no page written";
    if (over.timed && over.span.seen && page.any_time)
        note += "\n  its lines run from " + time_text(over.span.first) + " to " +
                time_text(over.span.last) + ", the first " + std::to_string(page.lines) +
                " of them to " + time_text(over.last_fit) +
                ":\n  make a page of a part with --since and --until, such as --until \"" +
                time_text(over.last_fit) + "\",\n  or of fewer lines with --cat, --tid or --grep";
    else
        note += ":\n  make a page of fewer lines with --cat, --tid or --grep";
    return note;
}

/* Markup characters as JSON escapes: outside strings JSON has none, so the
   text cannot end the script element that holds it. */
std::string page_script_safe(const std::string &json)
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
