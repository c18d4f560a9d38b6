/*
 * export.cpp - writing records as JSON lines, CSV rows or trace events.
 *
 * Contents, in file order:
 *   the buffer    the output gathered and written out in large pieces
 *   ndjson        a line as one JSON object (its fields: ndjson_record)
 *   csv           a line as one row (the headers of every kind of rows:
 *                 kCsvHeaders; csv_record)
 *   chrome        trace events: each call a span on its thread, every other
 *                 line an instant, each trace set a process
 *   calls         the calls as ndjson objects or csv rows, each as it ends
 *   tables        the rows of --stats and --sql (stats_rows, statement_rows),
 *                 each made of named fields by table_row
 *   the exporter  export_init, export_record, export_finish, export_taker
 *   shipping      export_ship and what a shipper asks of its exports: each
 *                 line's place, the bytes kept, the calls open
 */
#include "output/export.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "input/file_id.h"
#include "output/encode.h"
#include "record/hash.h"
#include "record/prefix.h"
#include "record/text.h"
#include "report/call_table.h"
#include "report/fingerprint.h"

namespace {

/* The output is written out in pieces of about this size. */
const size_t kFlushSize = 1 << 20;

char *put(char *o, const char *text, size_t size)
{
    memcpy(o, text, size);
    return o + size;
}

char *put(char *o, const std::string &text)
{
    return put(o, text.data(), text.size());
}

template <size_t N> char *put_literal(char *o, const char (&text)[N])
{
    return put(o, text, N - 1);
}

char *put_number(char *o, uint64_t value)
{
    return std::to_chars(o, o + 20, value).ptr;
}

void append_number(std::string &out, uint64_t value)
{
    char digits[24];
    out.append(digits, size_t(put_number(digits, value) - digits));
}

/* Room for size more bytes at the end of the buffer: where they go. */
char *room(Exporter &e, size_t size)
{
    if (e.buffer.size() - e.used < size)
        e.buffer.resize(e.used + size + kFlushSize);
    return e.buffer.data() + e.used;
}

void written_to(Exporter &e, char *end)
{
    e.used = size_t(end - e.buffer.data());
}

void append(Exporter &e, const std::string &text)
{
    written_to(e, put(room(e, text.size()), text));
}

/* The message of a record, and whether the record was cut. */
struct Message {
    const char *text;
    size_t size;
    bool cut;
};

Message message_of(const Record &r)
{
    const MessageText m = record_message(r);
    return {m.text, m.size, r.kind == RECORD_FRAGMENT || r.kind == RECORD_CUT_PREFIX};
}

void write_out(Exporter &e)
{
    if (e.out == nullptr)
        return; /* kept for the one who ships it */
    fwrite(e.buffer.data(), 1, e.used, e.out);
    e.used = 0;
}

/* Where a line stands */

/* The id of the file of a source, as ,"file_id":"...": read from the file
   at its first line, or the run's own for a stream of no file. */
const std::string &file_id_field(Exporter &e, uint32_t source)
{
    if (e.ids[source].empty()) {
        std::string id;
        const std::string &path = (*e.sources)[source].path;
        if (path == STDIN_PATH || !read_file_id(path, true, id))
            id = e.run_id;
        e.ids[source] = id;
        e.file_ids[source] = ",\"file_id\":\"" + id + "\"";
    }
    return e.file_ids[source];
}

uint64_t offset_of(const Exporter &e, const Record &r)
{
    return source_offset_of((*e.sources)[r.source], r.text);
}

/* ndjson */

/* An SQL line's fingerprint, as ,"statement":"..." */
char *put_statement(Exporter &e, char *o, const Message &m)
{
    fingerprint(m.text, m.size, true, e.scratch);
    o = put_literal(o, ",\"statement\":");
    return put_json_string(o, e.scratch.data(), e.scratch.size());
}

void ndjson_record(Exporter &e, const Record &r)
{
    const Message m = message_of(r);
    const bool sql = record_has_prefix(r) && r.category == CAT_SQL;
    char *o = room(e, 160 + json_string_room(m.size) * (sql ? 2 : 1) + e.files[r.source].size() +
                          e.host.size());
    *o++ = '{';
    if (r.has_time) {
        o = put_literal(o, "\"time\":\"");
        o += format_time_iso(r.time, o, &e.time_cache);
        *o++ = '"';
        if (record_has_prefix(r))
            *o++ = ',';
    }
    if (record_has_prefix(r)) {
        o = put_literal(o, "\"tid\":\"");
        o += format_tid(r.tid, o);
        o = put(o, e.category_fields[r.category]);
    } else if (r.has_time) {
        *o++ = ',';
    }
    o = put_literal(o, "\"message\":");
    o = put_json_string(o, m.text, m.size);
    if (sql)
        o = put_statement(e, o, m);
    o = put_literal(o, ",\"file\":");
    o = put(o, e.files[r.source]);
    o = m.cut ? put_literal(o, ",\"cut\":true") : put_literal(o, ",\"cut\":false");
    if (!e.host.empty()) {
        o = put_literal(o, ",\"host\":");
        o = put(o, e.host);
    }
    if (e.sources) {
        o = put(o, file_id_field(e, r.source));
        o = put_literal(o, ",\"offset\":");
        o = put_number(o, offset_of(e, r));
    }
    o = put_literal(o, "}\n");
    written_to(e, o);
}

/* csv */

/* The header of each kind of rows. */
const char *const kCsvHeaders[] = {
    "time,tid,category,message,file,cut,host\r\n",
    "start,end,duration_ms,tid,depth,name,call,how,cut,file,host\r\n",
    "what,category,tid,operand,lines,bytes,first,last,cut_after_prefix,host\r\n",
    "statement,count,threads,tids,first,last,example,host\r\n",
};

void csv_record(Exporter &e, const Record &r)
{
    std::string &out = e.text;
    out.clear();
    const Message m = message_of(r);
    if (r.has_time) {
        char time[TIME_TEXT_SIZE];
        out.append(time, format_time_iso(r.time, time));
    }
    out += ',';
    if (record_has_prefix(r)) {
        out += tid_text(r.tid);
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
    append(e, out);
}

/* chrome */

/* An event is made in text, then added to the output. */
void event_start(Exporter &e)
{
    e.text.clear();
    if (!e.first_event)
        e.text += ",\n";
    e.first_event = false;
}

/* "pid":P,"tid":T */
void append_place(Exporter &e, uint32_t tid)
{
    e.text += "\"pid\":";
    append_number(e.text, e.current + 1);
    e.text += ",\"tid\":";
    append_number(e.text, tid);
}

void append_ts(Exporter &e)
{
    e.text += ",\"ts\":";
    append_number(e.text, e.ts);
    e.text += ',';
}

void metadata_event(Exporter &e, const char *what, uint32_t tid, const std::string &name)
{
    event_start(e);
    e.text += "{\"name\":\"";
    e.text += what;
    e.text += "\",\"ph\":\"M\",";
    append_place(e, tid);
    e.text += ",\"args\":{\"name\":";
    append_json_string(e.text, name.data(), name.size());
    e.text += "}}";
    append(e, e.text);
}

void name_thread(Exporter &e, ChromeProcess &process, uint32_t tid)
{
    std::vector<uint32_t> &named = process.named_threads;
    if (!named.empty() && named.back() == tid)
        return;
    const auto at = std::lower_bound(named.begin(), named.end(), tid);
    if (at != named.end() && *at == tid)
        return;
    named.insert(at, tid);
    metadata_event(e, "thread_name", tid, "thread " + tid_text(tid));
}

void begin_event(void *context, const Call &call)
{
    Exporter &e = *static_cast<Exporter *>(context);
    event_start(e);
    e.text += "{\"name\":";
    append_json_string(e.text, call.name, call.name_size);
    e.text += ",\"cat\":\"ENTRY\",\"ph\":\"B\",";
    append_place(e, call.tid);
    append_ts(e);
    e.text += "\"args\":{\"file\":";
    e.text += e.files[call.source];
    e.text += "}}";
    append(e, e.text);
}

void end_event(void *context, const Call &call)
{
    Exporter &e = *static_cast<Exporter *>(context);
    event_start(e);
    e.text += "{\"ph\":\"E\",";
    append_place(e, call.tid);
    append_ts(e);
    e.text += "\"args\":{\"end\":\"";
    e.text += call_end_name(call.how);
    e.text += '"';
    if (call.how == CALL_CLOSED) {
        e.text += ",\"exit\":";
        append_json_string(e.text, call.exit_message, call.exit_size);
    }
    e.text += call.cut ? ",\"cut\":true}}" : "}}";
    append(e, e.text);
}

void instant_event(Exporter &e, const Record &r)
{
    const Message m = message_of(r);
    const bool has_prefix = record_has_prefix(r);
    event_start(e);
    e.text += "{\"name\":";
    append_json_string(e.text, m.text, m.size);
    e.text += ",\"cat\":\"";
    e.text += has_prefix ? category_name(r.category) : "(no prefix)";
    e.text += "\",\"ph\":\"i\",\"s\":\"t\",";
    append_place(e, has_prefix ? r.tid : 0);
    append_ts(e);
    e.text += "\"args\":{\"file\":";
    e.text += e.files[r.source];
    e.text += m.cut ? ",\"cut\":true}}" : "}}";
    append(e, e.text);
}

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
    const uint32_t set = r.operand < e.processes.size() ? r.operand : 0;
    e.current = set;
    ChromeProcess &process = e.processes[set];
    if (process.tracker.line == 0 && process.named_threads.empty())
        metadata_event(e, "process_name", 0, e.process_names[set]);
    name_thread(e, process, record_has_prefix(r) ? r.tid : 0);
    const uint64_t stray = process.tracker.stray_exits;
    const bool call_line = record_is_line(r) && (r.category == CAT_ENTRY || r.category == CAT_EXIT);
    calls_add(process.tracker, r);
    if (!call_line || process.tracker.stray_exits != stray)
        instant_event(e, r);
}

/* calls */

void call_group(Exporter &e, const Call &call)
{
    call_group_key(call.name, call.name_size, e.calls_exact, e.scratch);
}

void ndjson_call(Exporter &e, const Call &call)
{
    std::string &out = e.text;
    char time[TIME_TEXT_SIZE];
    out.assign(1, '{'); /* not = "{", which GCC 12 takes for an overlapping copy */
    if (call.has_start) {
        out += "\"start\":\"";
        out.append(time, format_time_iso(call.start, time));
        out += "\",";
    }
    if (call.has_end) {
        out += "\"end\":\"";
        out.append(time, format_time_iso(call.end, time));
        out += "\",";
    }
    if (call_has_duration(call)) {
        out += "\"duration_ms\":";
        append_number(out, call_duration_ms(call));
        out += ',';
    }
    out += "\"tid\":\"" + tid_text(call.tid) + "\",\"depth\":";
    append_number(out, call.depth);
    out += ",\"name\":";
    append_json_string(out, call.name, call.name_size);
    call_group(e, call);
    out += ",\"call\":";
    append_json_string(out, e.scratch.data(), e.scratch.size());
    out += ",\"how\":\"";
    out += call_end_name(call.how);
    out += call.cut ? "\",\"cut\":true" : "\",\"cut\":false";
    out += ",\"file\":";
    const auto entry = e.entries.find(call.entry_line);
    if (entry != e.entries.end())
        append_json_string(out, entry->second.file.data(), entry->second.file.size());
    else
        out += e.files[call.source];
    if (!e.host.empty()) {
        out += ",\"host\":";
        out += e.host;
    }
    if (entry != e.entries.end()) {
        out += ",\"file_id\":\"" + entry->second.file_id + "\",\"offset\":";
        append_number(out, entry->second.offset);
    }
    out += "}\n";
    append(e, out);
}

void csv_call(Exporter &e, const Call &call)
{
    std::string &out = e.text;
    char time[TIME_TEXT_SIZE];
    out.clear();
    if (call.has_start)
        out.append(time, format_time_iso(call.start, time));
    out += ',';
    if (call.has_end)
        out.append(time, format_time_iso(call.end, time));
    out += ',';
    if (call_has_duration(call))
        append_number(out, call_duration_ms(call));
    out += ',';
    out += tid_text(call.tid);
    out += ',';
    append_number(out, call.depth);
    out += ',';
    append_csv_field(out, call.name, call.name_size);
    out += ',';
    call_group(e, call);
    append_csv_field(out, e.scratch.data(), e.scratch.size());
    out += ',';
    out += call_end_name(call.how);
    out += call.cut ? ",true," : ",false,";
    out += e.csv_files[call.source];
    out += ',';
    out += e.host;
    out += "\r\n";
    append(e, out);
}

void call_ended(void *context, const Call &call)
{
    Exporter &e = *static_cast<Exporter *>(context);
    if (e.format == FORMAT_CSV)
        csv_call(e, call);
    else
        ndjson_call(e, call);
    e.entries.erase(call.entry_line);
    if (e.used >= kFlushSize)
        write_out(e);
}

/* The rows of --stats and --sql: each field given by name, in ndjson only
   those given, in csv each column of the header, empty where not given. */

enum FieldKind { FIELD_NUMBER, FIELD_TEXT, FIELD_LIST };

struct Field {
    const char *name;
    FieldKind kind;
    std::string text;              /* a number's digits, or the text (Windows-1252) */
    std::vector<std::string> list; /* FIELD_LIST: texts */
};

Field number_field(const char *name, uint64_t value)
{
    Field field = {name, FIELD_NUMBER, {}, {}};
    append_number(field.text, value);
    return field;
}

Field text_field(const char *name, const std::string &text)
{
    return Field{name, FIELD_TEXT, text, {}};
}

/* A span's first and last times, when it has them. */
void add_span(std::vector<Field> &fields, const TimeSpan &span)
{
    if (!span.seen)
        return;
    char time[TIME_TEXT_SIZE];
    fields.push_back(text_field("first", std::string(time, format_time_iso(span.first, time))));
    fields.push_back(text_field("last", std::string(time, format_time_iso(span.last, time))));
}

void csv_table_row(Exporter &e, const std::vector<Field> &fields)
{
    std::string &out = e.text;
    /* The header's columns, but for the host, which ends every row. */
    const std::string header = kCsvHeaders[e.rows];
    for (size_t at = 0; header.compare(at, 4, "host") != 0;) {
        const size_t comma = header.find(',', at);
        const std::string column = header.substr(at, comma - at);
        for (const Field &field : fields) {
            if (column != field.name)
                continue;
            std::string text = field.text;
            for (size_t i = 0; i < field.list.size(); i++)
                text += (i ? " " : "") + field.list[i];
            append_csv_field(out, text.data(), text.size());
        }
        out += ',';
        at = comma + 1;
    }
    out += e.host;
    out += "\r\n";
}

void ndjson_table_row(Exporter &e, const std::vector<Field> &fields)
{
    std::string &out = e.text;
    out += '{';
    for (const Field &field : fields) {
        out += out.size() > 1 ? ",\"" : "\"";
        out += field.name;
        out += "\":";
        if (field.kind == FIELD_NUMBER) {
            out += field.text;
        } else if (field.kind == FIELD_TEXT) {
            append_json_string(out, field.text.data(), field.text.size());
        } else {
            out += '[';
            for (size_t i = 0; i < field.list.size(); i++) {
                out += i ? "," : "";
                append_json_string(out, field.list[i].data(), field.list[i].size());
            }
            out += ']';
        }
    }
    if (!e.host.empty())
        out += ",\"host\":" + e.host;
    out += "}\n";
}

void table_row(Exporter &e, const std::vector<Field> &fields)
{
    e.text.clear();
    if (e.format == FORMAT_CSV)
        csv_table_row(e, fields);
    else
        ndjson_table_row(e, fields);
    append(e, e.text);
}

void tally_row(Exporter &e, const char *what, const Tally &tally)
{
    table_row(e, {text_field("what", what), number_field("lines", tally.lines),
                  number_field("bytes", tally.bytes)});
}

/* --stats: the whole trace, each tag, the text without a prefix and the
   prefixes cut short, each thread, as its table has them. */
void stats_rows(Exporter &e)
{
    const Stats &stats = e.stats;
    std::vector<Field> whole = {text_field("what", "all"), number_field("lines", stats.total.lines),
                                number_field("bytes", stats.total.bytes)};
    add_span(whole, stats_span(stats));
    whole.push_back(number_field("cut_after_prefix", stats.fragments));
    table_row(e, whole);
    for (unsigned i = 0; i < CAT_COUNT; i++)
        if (stats.categories[i].lines > 0)
            table_row(e, {text_field("what", "category"),
                          text_field("category", category_name(Category(i))),
                          number_field("lines", stats.categories[i].lines),
                          number_field("bytes", stats.categories[i].bytes)});
    if (stats.unprefixed.lines > 0)
        tally_row(e, "no prefix", stats.unprefixed);
    if (stats.cut.lines > 0)
        tally_row(e, "cut prefix", stats.cut);
    for (const ThreadTally &thread : stats_threads_sorted(stats)) {
        std::vector<Field> fields = {text_field("what", "thread"),
                                     text_field("tid", tid_text(thread.tid)),
                                     text_field("operand", thread.operand < e.operands.size()
                                                               ? e.operands[thread.operand]
                                                               : ""),
                                     number_field("lines", thread.tally.lines),
                                     number_field("bytes", thread.tally.bytes)};
        add_span(fields, thread.span);
        table_row(e, fields);
    }
}

/* --sql: the first top statements, the most frequent first. */
void statement_rows(Exporter &e)
{
    for (const Statement *s : sql_ranked(e.digest, e.top)) {
        std::vector<Field> fields = {text_field("statement", s->key),
                                     number_field("count", s->count),
                                     number_field("threads", s->threads.size())};
        Field tids = {"tids", FIELD_LIST, {}, {}};
        for (const uint32_t tid : statement_tids(*s))
            tids.list.push_back(tid_text(tid));
        fields.push_back(tids);
        add_span(fields, s->span);
        fields.push_back(text_field("example", s->example));
        table_row(e, fields);
    }
}

/* A call keeps where its ENTRY line stands until it ends. */
void call_begun(void *context, const Call &call)
{
    Exporter &e = *static_cast<Exporter *>(context);
    e.entries[call.entry_line] = e.entry;
}

void take(void *context, const Record &record, bool)
{
    export_record(*static_cast<Exporter *>(context), record);
}

} // namespace

void export_init(Exporter &e, ExportFormat format, ExportRows rows, bool calls_exact, size_t top,
                 FILE *out, const std::vector<std::string> &sources,
                 const std::vector<std::string> &operand_names, const std::string &host)
{
    e.format = format;
    e.rows = rows;
    e.calls_exact = calls_exact;
    e.top = top;
    e.operands = operand_names;
    stats_init(e.stats);
    sql_init(e.digest);
    e.out = out;
    e.buffer.assign(2 * kFlushSize, 0);
    e.used = 0;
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
    for (unsigned i = 0; i < CAT_COUNT; i++)
        e.category_fields[i] =
            std::string("\",\"category\":\"") + category_name(Category(i)) + "\",";
    e.line = 0;
    e.time_cache.valid = false;
    e.processes.clear();
    e.process_names.clear();
    for (const std::string &name : operand_names)
        e.process_names.push_back(host.empty() ? name : host + ": " + name);
    if (e.process_names.empty())
        e.process_names.push_back(host.empty() ? "trace" : host);
    e.processes.resize(e.process_names.size());
    for (ChromeProcess &process : e.processes)
        calls_init(process.tracker, CallHandler{&e, begin_event, end_event});
    e.timed_known = e.timed = false;
    e.ts = 0;
    e.current = 0;
    e.first_event = true;
    e.sources = nullptr;
    /* A stream of no file has no id that a later run could find again:
       the run's own keeps its lines apart from another run's. */
    const int64_t now = std::chrono::system_clock::now().time_since_epoch().count();
    char run_id[17];
    snprintf(run_id, sizeof run_id, "%016llx", (unsigned long long)hash_bytes(&now, sizeof now));
    e.run_id = run_id;
    e.names = sources;
    e.ids.assign(sources.size(), "");
    e.file_ids.assign(sources.size(), "");
    e.entries.clear();
    if (rows == EXPORT_CALLS)
        calls_init(e.call_tracker, CallHandler{&e, nullptr, call_ended});
    if (format == FORMAT_CSV)
        append(e, kCsvHeaders[rows]);
    else if (format == FORMAT_CHROME)
        append(e, "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n");
}

void export_record(Exporter &e, const Record &record)
{
    switch (e.rows) {
    case EXPORT_LINES:
        break;
    case EXPORT_CALLS:
        if (e.sources && record_is_line(record) && record.category == CAT_ENTRY) {
            file_id_field(e, record.source);
            e.entry = LinePlace{e.names[record.source], e.ids[record.source], offset_of(e, record)};
        }
        calls_add(e.call_tracker, record);
        return;
    case EXPORT_STATS:
        stats_add(e.stats, record);
        return;
    case EXPORT_STATEMENTS:
        sql_add(e.digest, record);
        return;
    }
    switch (e.format) {
    case FORMAT_NDJSON:
        ndjson_record(e, record);
        break;
    case FORMAT_CSV:
        csv_record(e, record);
        break;
    case FORMAT_CHROME:
        chrome_record(e, record);
        break;
    case FORMAT_TEXT:
        break;
    }
    e.line++;
    if (e.used >= kFlushSize)
        write_out(e);
}

void export_sources(Exporter &e, const std::vector<Source> *sources)
{
    e.sources = sources;
    if (e.rows == EXPORT_CALLS && e.format == FORMAT_NDJSON)
        e.call_tracker.handler.begin = call_begun;
}

void export_ship(Exporter &e)
{
    e.out = nullptr;
}

void export_add_source(Exporter &e, const std::string &file)
{
    e.files.emplace_back();
    append_json_string(e.files.back(), file.data(), file.size());
    e.csv_files.emplace_back();
    append_csv_field(e.csv_files.back(), file.data(), file.size());
    e.names.push_back(file);
    e.ids.emplace_back();
    e.file_ids.emplace_back();
}

void export_set_file_id(Exporter &e, uint32_t source, const std::string &id)
{
    e.ids[source] = id;
    e.file_ids[source] = ",\"file_id\":\"" + id + "\"";
}

const char *export_held(const Exporter &e, size_t &size)
{
    size = e.used;
    return e.buffer.data();
}

void export_clear_held(Exporter &e)
{
    e.used = 0;
}

std::vector<OpenCallState> export_open_calls(const Exporter &e)
{
    std::vector<OpenCallState> open;
    for (const Call &call : calls_open(e.call_tracker)) {
        const auto entry = e.entries.find(call.entry_line);
        open.push_back(OpenCallState{call.operand, call.tid, std::string(call.name, call.name_size),
                                     call.has_start, call.start, call.cut,
                                     entry != e.entries.end() ? entry->second : LinePlace{}});
    }
    return open;
}

void export_reopen_call(Exporter &e, const OpenCallState &state)
{
    Call call = {};
    call.name = state.name.data();
    call.name_size = state.name.size();
    call.tid = state.tid;
    call.operand = state.operand;
    call.has_start = state.has_start;
    call.start = state.start;
    call.cut = state.cut;
    e.entry = state.entry;
    calls_reopen(e.call_tracker, call);
}

void export_finish(Exporter &e)
{
    if (e.rows == EXPORT_CALLS)
        calls_finish(e.call_tracker);
    else if (e.rows == EXPORT_STATS)
        stats_rows(e);
    else if (e.rows == EXPORT_STATEMENTS)
        statement_rows(e);
    if (e.format == FORMAT_CHROME) {
        for (uint32_t i = 0; i < e.processes.size(); i++) {
            e.current = i;
            calls_finish(e.processes[i].tracker);
        }
        append(e, "\n]}\n");
    }
    write_out(e);
}

RecordTaker export_taker(Exporter &e)
{
    return RecordTaker{&e, take, false, nullptr, 0};
}
