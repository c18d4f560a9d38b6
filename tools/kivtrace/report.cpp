/*
 * report.cpp - gathering lines into the page's columns.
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
 * A message is its template with the numbers put back into its gaps, so
 * it comes out byte for byte as it was read.
 */
#include "report.h"

#include <inttypes.h>
#include <string.h>

#include "prefix.h"
#include "timestamp.h"

namespace {

const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* Numbers longer than this stay in the text: the page's numbers are exact
   up to 2^53. */
const size_t kMaxNumberDigits = 15;

/* In a template key: a gap, and a literal byte 0xff. */
const char kEscape = '\xff';
const char kGap = '\0';

/* The Windows-1252 characters of the bytes 0x80 to 0x9f; the five bytes it
   leaves undefined stand for the control characters of the same number. */
const uint16_t kHighControls[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};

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

void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | c >> 6);
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xe0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

void append_escape(std::string &out, uint32_t c)
{
    char text[8];
    snprintf(text, sizeof text, "\\u%04x", unsigned(c));
    out += text;
}



uint32_t lane_of(Report &report, uint32_t tid)
{
    const auto found = report.lane_index.find(tid);
    if (found != report.lane_index.end())
        return found->second;
    const uint32_t lane = uint32_t(report.lanes.size());
    report.lane_index.emplace(tid, lane);
    report.lanes.push_back(ReportLane{tid, report.lines});
    return lane;
}

/* The message without the line break that ends it. */
size_t message_size(const Record &r)
{
    size_t size = r.kind == RECORD_FRAGMENT ? 0 : r.size - r.head_size;
    const char *message = r.text + r.head_size;
    if (size > 0 && message[size - 1] == '\n')
        size--;
    if (size > 0 && message[size - 1] == '\r')
        size--;
    return size;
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

/* A template key as a JSON string: a gap is U+FFFF, which no byte of the
   text decodes to. */
void append_template(std::string &out, const std::string &key)
{
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < key.size(); i++) {
        if (key[i] != kEscape)
            continue;
        append_json_text(out, key.data() + run, i - run);
        if (key[i + 1] == kGap)
            out += "\\uffff";
        else
            append_json_text(out, key.data() + i + 1, 1);
        run = ++i + 1;
    }
    append_json_text(out, key.data() + run, key.size() - run);
    out += '"';
}

void append_string(std::string &out, const std::string &text)
{
    out += '"';
    append_json_text(out, text.data(), text.size());
    out += '"';
}

void append_uint(std::string &out, uint64_t value)
{
    out += std::to_string(value);
}

void append_int(std::string &out, int64_t value)
{
    out += std::to_string(value);
}

void append_tally(std::string &out, const Tally &tally)
{
    append_uint(out, tally.lines);
    out += ',';
    append_uint(out, tally.bytes);
}

/* Times of a span as milliseconds from the report's base, or null. */
void append_span(std::string &out, const Report &report, const TimeSpan &span)
{
    if (!span.seen || !report.any_time) {
        out += "null,null";
        return;
    }
    append_int(out, time_milliseconds(span.first) - report.base_ms);
    out += ',';
    append_int(out, time_milliseconds(span.last) - report.base_ms);
}

void append_stats(std::string &out, const Report &report)
{
    const Stats &stats = report.stats;
    out += "{\"total\":[";
    append_tally(out, stats.total);
    out += "],\"span\":[";
    append_span(out, report, stats.span);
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
        append_tally(out, stats.categories[i]);
        out += ',';
        append_int(out, report.category_first[i]);
        out += ']';
    }
    out += "],\"threads\":[";
    first = true;
    for (const ThreadTally &thread : stats.threads) {
        const auto lane = report.lane_index.find(thread.tid);
        if (lane == report.lane_index.end())
            continue;
        out += first ? "[" : ",[";
        first = false;
        append_uint(out, lane->second);
        out += ',';
        append_tally(out, thread.tally);
        out += ',';
        append_span(out, report, thread.span);
        out += ']';
    }
    out += "]}";
}

} // namespace

void append_json_text(std::string &out, const char *text, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        const uint8_t byte = uint8_t(text[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += char(byte);
        } else if (byte < 0x20 || byte == 0x7f || byte == '<' || byte == '>' || byte == '&') {
            append_escape(out, byte);
        } else if (byte < 0x80) {
            out += char(byte);
        } else if (byte < 0xa0) {
            const uint16_t c = kHighControls[byte - 0x80];
            if (c < 0xa0)
                append_escape(out, c);
            else
                append_utf8(out, c);
        } else {
            append_utf8(out, byte);
        }
    }
}

void report_init(Report &report, const std::vector<std::string> &files)
{
    report = Report{};
    report.files = files;
    report.all_timed = true;
    for (int64_t &first : report.category_first)
        first = -1;
    stats_init(report.stats);
}

void report_add(Report &report, const Record &r)
{
    stats_add(report.stats, r);
    if (r.kind != RECORD_LINE && r.kind != RECORD_FRAGMENT)
        return; /* no thread to draw it on */
    if (r.has_time) {
        const int64_t ms = time_milliseconds(r.time);
        if (!report.any_time) {
            report.any_time = true;
            report.base_ms = report.last_ms = ms;
            report.base_key = r.time;
        }
        put_signed(report.time_column, ms - report.last_ms);
        report.last_ms = ms;
    } else {
        report.all_timed = false;
        put_signed(report.time_column, 0);
    }
    put_number(report.kind_column, uint64_t(lane_of(report, r.tid)) * 8 + r.category);
    if (report.category_first[r.category] < 0)
        report.category_first[r.category] = int64_t(report.lines);
    if (report.files.size() > 1)
        put_number(report.file_column, r.source);
    if (r.kind == RECORD_FRAGMENT)
        report.cut_lines.push_back(report.lines);

    std::string &key = report.key;
    split_message(r.text + r.head_size, message_size(r), key, report.param_column);
    auto found = report.template_index.find(key);
    if (found == report.template_index.end()) {
        found = report.template_index.emplace(key, uint32_t(report.templates.size())).first;
        report.templates.push_back(key);
    }
    put_number(report.template_column, found->second);
    report.lines++;
}

std::string report_data(const Report &report)
{
    const bool timed = report.all_timed && report.any_time;
    std::string out = "{\"lines\":";
    append_uint(out, report.lines);
    out += ",\"timed\":";
    out += timed ? "true" : "false";
    out += ",\"base\":";
    if (report.any_time) {
        char text[TIME_TEXT_SIZE];
        format_time(report.base_key, text, sizeof text);
        append_string(out, text);
    } else {
        out += "null";
    }
    out += ",\"files\":[";
    for (size_t i = 0; i < report.files.size(); i++) {
        out += i ? "," : "";
        append_string(out, report.files[i]);
    }
    out += "],\"lanes\":[";
    for (size_t i = 0; i < report.lanes.size(); i++) {
        out += i ? "," : "";
        append_uint(out, report.lanes[i].tid);
    }
    out += "],\"categories\":[";
    for (unsigned i = 0; i < CAT_COUNT; i++) {
        out += i ? "," : "";
        append_string(out, category_name(Category(i)));
    }
    out += "],\"templates\":[";
    for (size_t i = 0; i < report.templates.size(); i++) {
        out += i ? "," : "";
        append_template(out, report.templates[i]);
    }
    out += "],\"cut\":[";
    for (size_t i = 0; i < report.cut_lines.size(); i++) {
        out += i ? "," : "";
        append_uint(out, report.cut_lines[i]);
    }
    out += "],\"columns\":{\"t\":\"";
    out += timed ? report.time_column : std::string();
    out += "\",\"k\":\"" + report.kind_column + "\",\"m\":\"" + report.template_column +
           "\",\"p\":\"" + report.param_column + "\",\"f\":\"" + report.file_column + "\"}";
    out += ",\"stats\":";
    append_stats(out, report);
    out += "}";
    return out;
}
