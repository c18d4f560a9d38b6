/*
 * export.cpp - writing records as JSON lines, CSV rows or trace events.
 */
#include "export.h"

#include <string.h>

#include <algorithm>
#include <charconv>

#include "prefix.h"
#include "timestamp.h"

namespace {

/* The output is written out in pieces of about this size. */
const size_t kFlushSize = 1 << 20;

/* The characters of Windows-1252's bytes 0x80 to 0x9f; the five it leaves
   unassigned stand for the control characters of their value. */
const uint16_t kCp1252High[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

/* The character a byte stands for, as UTF-8, appended to out. */
void append_utf8_of_byte(std::string &out, unsigned char c)
{
    // Bytes outside 0x80 to 0x9f are their own code point, as in Latin-1. So 0xe9 goes out as c3
    // a9, while 0x80 is first looked up as 0x20ac and goes out as e2 82 ac.
    const unsigned code = c >= 0x80 && c < 0xa0 ? kCp1252High[c - 0x80] : c;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else {
        // Three bytes are the most ever needed, since the table's entries are 16 bits wide.
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

/* Whether a byte can be copied into a JSON string as it is. */
bool json_plain(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

void append_json_escape(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (c >= 0x80) {
        append_utf8_of_byte(out, c);
        return;
    }
    const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    out.append(escape, sizeof escape);
}

void append_number(std::string &out, uint64_t value)
{
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no test.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, size_t(result.ptr - digits));
}

/* The message of a record without the line break that ends it; whether
   the record was cut. */
struct Message {
    const char *text;
    size_t size;
    bool cut;
};

// The result points into the record's own text, so it must not outlive it. At most one line break
// goes: "ab\r\n" gives "ab", but a carriage return with no line feed after it stays. head_size
// must not exceed size, or the subtraction wraps.
Message message_of(const Record &r)
{
    Message m = {r.text + r.head_size, r.size - r.head_size,
                 r.kind == RECORD_FRAGMENT || r.kind == RECORD_CUT_PREFIX};
    if (m.size > 0 && m.text[m.size - 1] == '\n') {
        m.size--;
        if (m.size > 0 && m.text[m.size - 1] == '\r')
            m.size--;
    }
    return m;
}

// Called between records only, so the buffer can pass kFlushSize by the length of the last record.
void flush_if_full(Exporter &e)
{
    if (e.buffer.size() >= kFlushSize) {
        fwrite(e.buffer.data(), 1, e.buffer.size(), e.out);
        e.buffer.clear();
    }
}

/* ndjson */

void append_time_field(std::string &out, const char *name, const Record &r)
{
    char time[TIME_TEXT_SIZE];
    out += name;
    out += '"';
    out.append(time, format_time_iso(r.time, time));
    out += '"';
}

void ndjson_record(Exporter &e, const Record &r)
{
    std::string &out = e.buffer;
    const Message m = message_of(r);
    out += '{';
    if (r.has_time)
        append_time_field(out, "\"time\":", r);
    if (record_has_prefix(r)) {
        out += r.has_time ? ",\"tid\":" : "\"tid\":";
        append_number(out, r.tid);
        out += ",\"category\":\"";
        out += category_name(r.category);
        out += "\",";
    }
    out += "\"message\":";
    append_json_string(out, m.text, m.size);
    out += ",\"file\":";
    // The file names were quoted and escaped by export_init, so they are appended raw; r.source
    // must be an index into that list.
    out += e.files[r.source];
    out += m.cut ? ",\"cut\":true" : ",\"cut\":false";
    if (!e.host.empty()) {
        out += ",\"host\":";
        out += e.host;
    }
    out += "}\n";
}

/* csv */

const char kCsvHeader[] = "time,tid,category,message,file,cut,host\r\n";

/* A text as one CSV field: a leading = + - @ tab or carriage return,
   which a spreadsheet would take for a formula, guarded by a '; quoted
   when it holds a comma, a quote or a line break. */
void append_csv_field(std::string &out, const char *text, size_t size)
{
    // Whether the field needs quotes is known only after its last byte, so its start is kept and
    // the opening quote inserted there afterwards. For example =a,"b" becomes "'=a,""b""".
    const size_t start = out.size();
    bool quote = false;
    if (size > 0 && strchr("=+-@\t\r", text[0]) != nullptr)
        out += '\'';
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == ',' || c == '\n' || c == '\r')
            quote = true;
        if (c == '"')
            out += '"';
        if (c < 0x80)
            out += char(c);
        else
            append_utf8_of_byte(out, c);
    }
    if (quote) {
        out.insert(out.begin() + std::ptrdiff_t(start), '"');
        out += '"';
    }
}

// Every row has the header's seven columns, with empty fields for what is not known. A record "hi"
// of a.trc with neither time nor prefix, and no host, gives ,,,hi,a.trc,false, and the line break.
void csv_record(Exporter &e, const Record &r)
{
    std::string &out = e.buffer;
    const Message m = message_of(r);
    if (r.has_time) {
        char time[TIME_TEXT_SIZE];
        out.append(time, format_time_iso(r.time, time));
    }
    out += ',';
    if (record_has_prefix(r)) {
        append_number(out, r.tid);
        out += ',';
        out += category_name(r.category);
    } else {
        out += ',';
    }
    out += ',';
    append_csv_field(out, m.text, m.size);
    out += ',';
    out += e.csv_files[r.source];
    out += m.cut ? ",true," : ",false,";
    out += e.host;
    out += "\r\n";
}

/* chrome */

void event_start(Exporter &e)
{
    // The comma goes before each event but the first, so the array never ends in one, whichever
    // event turns out to be last. Every writer of an event has to start here.
    if (!e.first_event)
        e.buffer += ",\n";
    e.first_event = false;
}

/* "pid":P,"tid":T */
void append_place(Exporter &e, uint32_t tid)
{
    // The pid is the index of the file set plus one, not a real process id. It is read from
    // e.current, which must be set before anything that may write an event, the tracker's
    // callbacks included.
    e.buffer += "\"pid\":";
    append_number(e.buffer, e.current + 1);
    e.buffer += ",\"tid\":";
    append_number(e.buffer, tid);
}

// The time is that of the record being handled, not one taken from the call, so advance_time has
// to run before the tracker is fed.
void append_ts(Exporter &e)
{
    e.buffer += ",\"ts\":";
    append_number(e.buffer, e.ts);
    e.buffer += ',';
}

void metadata_event(Exporter &e, const char *what, uint32_t tid, const std::string &name)
{
    event_start(e);
    e.buffer += "{\"name\":\"";
    e.buffer += what;
    e.buffer += "\",\"ph\":\"M\",";
    append_place(e, tid);
    e.buffer += ",\"args\":{\"name\":";
    append_json_string(e.buffer, name.data(), name.size());
    e.buffer += "}}";
}

// Names a thread once per process, before its first event. named_threads is kept sorted for the
// binary search: ids 5, 3, 9 leave 3, 5, 9. The test of back() is a shortcut for the highest id,
// not for the latest one.
void name_thread(Exporter &e, ChromeProcess &process, uint32_t tid)
{
    std::vector<uint32_t> &named = process.named_threads;
    if (!named.empty() && named.back() == tid)
        return;
    const auto at = std::lower_bound(named.begin(), named.end(), tid);
    if (at != named.end() && *at == tid)
        return;
    named.insert(at, tid);
    char name[32];
    // The label is in hex while the tid field is decimal: "thread ff" goes with "tid":255.
    snprintf(name, sizeof name, "thread %x", tid);
    metadata_event(e, "thread_name", tid, name);
}

void begin_event(void *context, const Call &call)
{
    Exporter &e = *static_cast<Exporter *>(context);
    event_start(e);
    e.buffer += "{\"name\":";
    append_json_string(e.buffer, call.name, call.name_size);
    e.buffer += ",\"cat\":\"ENTRY\",\"ph\":\"B\",";
    append_place(e, call.tid);
    append_ts(e);
    e.buffer += "\"args\":{\"file\":";
    e.buffer += e.files[call.source];
    e.buffer += "}}";
}

// An end event carries no name: a viewer pairs it with the latest open begin event of the same pid
// and tid. The strings in hows are indexed by call.how, so their order must follow its values.
void end_event(void *context, const Call &call)
{
    static const char *const hows[] = {"closed", "unclosed", "open"};
    Exporter &e = *static_cast<Exporter *>(context);
    event_start(e);
    e.buffer += "{\"ph\":\"E\",";
    append_place(e, call.tid);
    append_ts(e);
    e.buffer += "\"args\":{\"end\":\"";
    e.buffer += hows[call.how];
    e.buffer += call.cut ? "\",\"cut\":true}}" : "\"}}";
}

void instant_event(Exporter &e, const Record &r)
{
    const Message m = message_of(r);
    const bool has_prefix = record_has_prefix(r);
    event_start(e);
    e.buffer += "{\"name\":";
    append_json_string(e.buffer, m.text, m.size);
    e.buffer += ",\"cat\":\"";
    e.buffer += has_prefix ? category_name(r.category) : "(no prefix)";
    e.buffer += "\",\"ph\":\"i\",\"s\":\"t\",";
    append_place(e, has_prefix ? r.tid : 0);
    append_ts(e);
    e.buffer += "\"args\":{\"file\":";
    e.buffer += e.files[r.source];
    e.buffer += m.cut ? ",\"cut\":true}}" : "}}";
}

// The first record with a prefix decides, once, whether the output runs on clock time. Without
// times, ts is the record's number, which keeps the order visible. With them, milliseconds become
// the format's microseconds (1500 gives 1500000), and a record with no time keeps the previous ts.
void advance_time(Exporter &e, const Record &r)
{
    if (!e.timed_known && record_has_prefix(r)) {
        e.timed_known = true;
        e.timed = r.has_time;
    }
    if (!e.timed)
        e.ts = e.line;
    else if (r.has_time)
        e.ts = uint64_t(time_milliseconds(r.time)) * 1000;
}

void chrome_record(Exporter &e, const Record &r)
{
    advance_time(e, r);
    const uint32_t set = r.source < e.process_of.size() ? e.process_of[r.source] : 0;
    e.current = set;
    ChromeProcess &process = e.processes[set];
    // True only for a process's first record, since name_thread below leaves at least one id in
    // named_threads.
    if (process.tracker.line == 0 && process.named_threads.empty())
        metadata_event(e, "process_name", 0, e.process_names[set]);
    name_thread(e, process, record_has_prefix(r) ? r.tid : 0);
    // The count is compared across calls_add to learn whether this line was an exit with no entry.
    // Such a line is shown as an instant event, as are continuations and other categories; other
    // entry and exit lines are left to the callbacks.
    const uint64_t stray = process.tracker.stray_exits;
    const bool call_line = record_has_prefix(r) && r.kind != RECORD_CONTINUATION &&
                           (r.category == CAT_ENTRY || r.category == CAT_EXIT);
    calls_add(process.tracker, r);
    if (!call_line || process.tracker.stray_exits != stray)
        instant_event(e, r);
}

void take(void *context, const Record &record, bool)
{
    export_record(*static_cast<Exporter *>(context), record);
}

} // namespace

void append_json_string(std::string &out, const char *text, size_t size)
{
    out += '"';
    size_t i = 0;
    while (i < size) {
        size_t run = i;
        while (run < size && json_plain(static_cast<unsigned char>(text[run])))
            run++;
        out.append(text + i, run - i);
        if (run == size)
            break;
        append_json_escape(out, static_cast<unsigned char>(text[run]));
        i = run + 1;
    }
    out += '"';
}

// Encodes the file and host names once, so that records can append them as they are. The trackers
// keep the address of e, so it must not be copied or moved afterwards. The header goes only to the
// buffer and is written out with the first flush or by export_finish.
void export_init(Exporter &e, ExportFormat format, FILE *out,
                 const std::vector<std::string> &sources, const std::vector<uint32_t> &set_of,
                 const std::vector<std::string> &set_names, const std::string &host)
{
    e.format = format;
    e.out = out;
    e.buffer.clear();
    e.buffer.reserve(kFlushSize + 65536);
    e.files.clear();
    e.csv_files.clear();
    for (const std::string &source : sources) {
        e.files.emplace_back();
        append_json_string(e.files.back(), source.data(), source.size());
        e.csv_files.emplace_back();
        append_csv_field(e.csv_files.back(), source.data(), source.size());
    }
    e.host.clear();
    if (!host.empty()) {
        if (format == FORMAT_CSV)
            append_csv_field(e.host, host.data(), host.size());
        else
            append_json_string(e.host, host.data(), host.size());
    }
    e.line = 0;
    e.process_of = set_of;
    e.processes.clear();
    e.process_names.clear();
    // The raw host is used here, not e.host, because metadata_event escapes the whole name itself.
    for (const std::string &name : set_names)
        e.process_names.push_back(host.empty() ? name : host + ": " + name);
    // One process must always exist, because chrome_record falls back to set 0 for a source with
    // no set.
    if (e.process_names.empty())
        e.process_names.push_back(host.empty() ? "trace" : host);
    e.processes.resize(e.process_names.size());
    for (ChromeProcess &process : e.processes)
        calls_init(process.tracker, CallHandler{&e, begin_event, end_event});
    e.timed_known = e.timed = false;
    e.ts = 0;
    e.current = 0;
    e.first_event = true;
    if (format == FORMAT_CSV)
        e.buffer += kCsvHeader;
    else if (format == FORMAT_CHROME)
        e.buffer += "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
}

void export_record(Exporter &e, const Record &record)
{
    switch (e.format) {
    case FORMAT_NDJSON: ndjson_record(e, record); break;
    case FORMAT_CSV: csv_record(e, record); break;
    case FORMAT_CHROME: chrome_record(e, record); break;
    case FORMAT_TEXT: break;
    }
    // Counted after the record is written, so the first has ts 0 in an untimed chrome trace.
    e.line++;
    flush_if_full(e);
}

// Must be called once after the last record, or the buffered rest is lost. Calls still open are
// ended before the array is closed, since their end events belong inside it, and they take the
// last ts reached. The stream is left open for the caller.
void export_finish(Exporter &e)
{
    if (e.format == FORMAT_CHROME) {
        for (uint32_t i = 0; i < e.processes.size(); i++) {
            e.current = i;
            calls_finish(e.processes[i].tracker);
        }
        e.buffer += "\n]}\n";
    }
    fwrite(e.buffer.data(), 1, e.buffer.size(), e.out);
    e.buffer.clear();
}

// The taker holds a pointer to e, which must outlive it.
RecordTaker export_taker(Exporter &e)
{
    return RecordTaker{&e, take, false};
}
