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

/* Two digits of each number below a hundred. */
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* A number below 10000 in four digits, leading zeros written. */
char *put_four_digits(char *o, unsigned value)
{
    memcpy(o, kDigitPairs + 2 * (value / 100), 2);
    memcpy(o + 2, kDigitPairs + 2 * (value % 100), 2);
    return o + 4;
}

/* A number below a million in six digits, leading zeros written. */
char *put_six_digits(char *o, unsigned value)
{
    memcpy(o, kDigitPairs + 2 * (value / 10000), 2);
    return put_four_digits(o + 2, value % 10000);
}

/* A line's offset: its digits but the last four copied from the last
   offset's when they are the same, as they are for a run of lines. */
char *put_offset(Exporter &e, char *o, uint64_t value)
{
    if (value < 10000)
        return put_number(o, value);
    const uint64_t high = value / 10000;
    if (high != e.offset_high) {
        e.offset_high = high;
        e.offset_high_size = size_t(put_number(e.offset_high_text, high) - e.offset_high_text);
    }
    memcpy(o, e.offset_high_text, sizeof e.offset_high_text); /* whole: a copy of known size */
    return put_four_digits(o + e.offset_high_size, unsigned(value - high * 10000));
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

/* The end of a line's object from a source of that file, but for the
   offset's digits: its tail, file id and ,"offset": made once. */
const std::string &line_end(Exporter &e, uint32_t source, bool cut)
{
    std::string &end = e.ndjson_ends[2 * source + cut];
    if (end.empty())
        end = e.ndjson_tails[2 * source + cut] + file_id_field(e, source) + ",\"offset\":";
    return end;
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
    const std::string &end =
        e.sources ? line_end(e, r.source, m.cut) : e.ndjson_tails[2 * r.source + m.cut];
    char *o = room(e, 160 + json_string_room(m.size) * (sql ? 2 : 1) + end.size());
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
    o = put(o, end);
    if (e.sources)
        o = put_offset(e, o, offset_of(e, r));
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
    const Message m = message_of(r);
    const std::string &tail = e.csv_tails[2 * r.source + m.cut];
    char *o = room(e, 64 + csv_field_room(m.size) + tail.size());
    if (r.has_time)
        o += format_time_iso(r.time, o, &e.time_cache);
    *o++ = ',';
    if (record_has_prefix(r)) {
        o += format_tid(r.tid, o);
        o = put(o, e.csv_categories[r.category]);
    } else {
        o = put_literal(o, ",,");
    }
    o = put_csv_field(o, m.text, m.size);
    o = put(o, tail);
    written_to(e, o);
}

/* chrome */

/* Room for an event of so many bytes of text beside its fixed fields,
   with the separator from the event before: where it goes. */
char *event_start(Exporter &e, size_t text)
{
    char *o = room(e, 160 + text);
    if (!e.first_event)
        o = put_literal(o, ",\n");
    e.first_event = false;
    return o;
}

/* "pid":P,"tid":T */
char *put_place(Exporter &e, char *o, uint32_t tid)
{
    o = put_literal(o, "\"pid\":");
    o = put_number(o, e.current + 1);
    o = put_literal(o, ",\"tid\":");
    return put_number(o, tid);
}

/* The place of a thread among those a process has named, or where it
   would go: from the memo of its slot when that still holds it. */
size_t named_at(ChromeProcess &process, uint32_t tid)
{
    const std::vector<uint32_t> &named = process.named_threads;
    size_t &memo = process.memo[hash_slot(tid, THREAD_MEMO_BITS)];
    if (memo < named.size() && named[memo] == tid)
        return memo;
    const size_t at = size_t(std::lower_bound(named.begin(), named.end(), tid) - named.begin());
    if (at < named.size() && named[at] == tid)
        memo = at;
    return at;
}

/* The "pid":P,"tid":T of a thread of the current process, which
   name_thread made. */
char *put_thread_place(Exporter &e, char *o, uint32_t tid)
{
    ChromeProcess &process = e.processes[e.current];
    const size_t at = named_at(process, tid);
    if (at == process.named_threads.size() || process.named_threads[at] != tid)
        return put_place(e, o, tid);
    return put(o, process.places[at]);
}

/* ,"ts":N, of an event: the text of the last one when it is the same, as
   it is for most lines of a millisecond, or with its last six digits
   written anew when only they differ, as within a second. */
char *put_ts(Exporter &e, char *o)
{
    const uint64_t second = 1000000;
    const uint64_t low = e.ts - e.ts_second;
    if (e.ts != e.ts_of_text && e.ts_second != 0 && e.ts >= e.ts_second && low < second) {
        /* Written where it goes and where it is kept, neither read back at
           once: a load of bytes just stored narrower waits for them. */
        memcpy(o, e.ts_text, sizeof e.ts_text);
        put_six_digits(o + e.ts_size - 7, unsigned(low));
        put_six_digits(e.ts_text + e.ts_size - 7, unsigned(low));
        e.ts_of_text = e.ts;
        return o + e.ts_size;
    }
    if (e.ts != e.ts_of_text || e.ts_size == 0) {
        char *t = put_literal(e.ts_text, ",\"ts\":");
        t = put_number(t, e.ts);
        *t++ = ',';
        e.ts_size = size_t(t - e.ts_text);
        e.ts_second = e.ts - e.ts % second;
        e.ts_of_text = e.ts;
    }
    memcpy(o, e.ts_text, sizeof e.ts_text); /* whole: a copy of known size is quick */
    return o + e.ts_size;
}

void metadata_event(Exporter &e, const char *what, uint32_t tid, const std::string &name)
{
    char *o = event_start(e, strlen(what) + json_string_room(name.size()));
    o = put_literal(o, "{\"name\":\"");
    o = put(o, what, strlen(what));
    o = put_literal(o, "\",\"ph\":\"M\",");
    o = put_place(e, o, tid);
    o = put_literal(o, ",\"args\":{\"name\":");
    o = put_json_string(o, name.data(), name.size());
    o = put_literal(o, "}}");
    written_to(e, o);
}

void name_thread(Exporter &e, ChromeProcess &process, uint32_t tid)
{
    std::vector<uint32_t> &named = process.named_threads;
    const size_t at = named_at(process, tid);
    if (at < named.size() && named[at] == tid)
        return;
    named.insert(named.begin() + std::ptrdiff_t(at), tid);
    char place[64];
    process.places.insert(process.places.begin() + std::ptrdiff_t(at),
                          std::string(place, size_t(put_place(e, place, tid) - place)));
    metadata_event(e, "thread_name", tid, "thread " + tid_text(tid));
}

void begin_event(void *context, const Call &call)
{
    Exporter &e = *static_cast<Exporter *>(context);
    const std::string &file = e.files[call.source];
    char *o = event_start(e, json_string_room(call.name_size) + file.size());
    o = put_literal(o, "{\"name\":");
    o = put_json_string(o, call.name, call.name_size);
    o = put_literal(o, ",\"cat\":\"ENTRY\",\"ph\":\"B\",");
    o = put_thread_place(e, o, call.tid);
    o = put_ts(e, o);
    o = put_literal(o, "\"args\":{\"file\":");
    o = put(o, file);
    o = put_literal(o, "}}");
    written_to(e, o);
}

void end_event(void *context, const Call &call)
{
    Exporter &e = *static_cast<Exporter *>(context);
    char *o = event_start(e, call.how == CALL_CLOSED ? json_string_room(call.exit_size) : 0);
    o = put_literal(o, "{\"ph\":\"E\",");
    o = put_thread_place(e, o, call.tid);
    o = put_ts(e, o);
    o = put_literal(o, "\"args\":{\"end\":\"");
    const char *how = call_end_name(call.how);
    o = put(o, how, strlen(how));
    *o++ = '"';
    if (call.how == CALL_CLOSED) {
        o = put_literal(o, ",\"exit\":");
        o = put_json_string(o, call.exit_message, call.exit_size);
    }
    o = call.cut ? put_literal(o, ",\"cut\":true}}") : put_literal(o, "}}");
    written_to(e, o);
}

void instant_event(Exporter &e, const Record &r)
{
    const Message m = message_of(r);
    const bool has_prefix = record_has_prefix(r);
    const std::string &file = e.files[r.source];
    char *o = event_start(e, json_string_room(m.size) + file.size());
    o = put_literal(o, "{\"name\":");
    o = put_json_string(o, m.text, m.size);
    o = put_literal(o, ",\"cat\":\"");
    o = has_prefix ? put(o, e.chrome_categories[r.category]) : put_literal(o, "(no prefix)");
    o = put_literal(o, "\",\"ph\":\"i\",\"s\":\"t\",");
    o = put_thread_place(e, o, has_prefix ? r.tid : 0);
    o = put_ts(e, o);
    o = put_literal(o, "\"args\":{\"file\":");
    o = put(o, file);
    o = m.cut ? put_literal(o, ",\"cut\":true}}") : put_literal(o, "}}");
    written_to(e, o);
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
        e.ts = uint64_t(time_milliseconds(r.time, &e.ms_cache)) * 1000;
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

/* A source's file as a JSON string and a CSV field, and the tails of its
   lines' objects and rows. */
void add_file_fields(Exporter &e, const std::string &file)
{
    e.files.emplace_back();
    append_json_string(e.files.back(), file.data(), file.size());
    e.csv_files.emplace_back();
    append_csv_field(e.csv_files.back(), file.data(), file.size());
    for (const bool cut : {false, true}) {
        e.ndjson_tails.push_back(",\"file\":" + e.files.back() +
                                 (cut ? ",\"cut\":true" : ",\"cut\":false") +
                                 (e.host.empty() ? "" : ",\"host\":" + e.host));
        e.csv_tails.push_back("," + e.csv_files.back() + (cut ? ",true," : ",false,") + e.host +
                              "\r\n");
        e.ndjson_ends.emplace_back();
    }
}

void take_lines(void *context, const LineRun &run)
{
    Exporter &e = *static_cast<Exporter *>(context);
    for (uint64_t i = 0; i < run.lines; i++)
        export_record(e, run.each[i]);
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
    e.host.clear();
    if (!host.empty()) {
        if (format == FORMAT_CSV)
            append_csv_field(e.host, host.data(), host.size());
        else
            append_json_string(e.host, host.data(), host.size());
    }
    e.files.clear();
    e.csv_files.clear();
    e.ndjson_tails.clear();
    e.ndjson_ends.clear();
    e.csv_tails.clear();
    for (const std::string &source : sources)
        add_file_fields(e, source);
    for (unsigned i = 0; i < CAT_COUNT; i++) {
        const std::string name = category_name(Category(i));
        e.category_fields[i] = "\",\"category\":\"" + name + "\",";
        e.csv_categories[i] = "," + name + ",";
        e.chrome_categories[i] = name;
    }
    e.line = 0;
    e.time_cache.valid = false;
    e.ms_cache.valid = false;
    e.ts_size = 0;
    e.ts_second = 0;
    e.offset_high = 0;
    e.processes.clear();
    e.process_names.clear();
    for (const std::string &name : operand_names)
        e.process_names.push_back(host.empty() ? name : host + ": " + name);
    if (e.process_names.empty())
        e.process_names.push_back(host.empty() ? "trace" : host);
    e.processes.resize(e.process_names.size());
    for (ChromeProcess &process : e.processes) {
        calls_init(process.tracker, CallHandler{&e, begin_event, end_event});
        std::fill(std::begin(process.memo), std::end(process.memo), 0);
    }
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
    add_file_fields(e, file);
    e.names.push_back(file);
    e.ids.emplace_back();
    e.file_ids.emplace_back();
}

void export_set_file_id(Exporter &e, uint32_t source, const std::string &id)
{
    e.ids[source] = id;
    e.file_ids[source] = ",\"file_id\":\"" + id + "\"";
    e.ndjson_ends[2 * source].clear();
    e.ndjson_ends[2 * source + 1].clear();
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
    return RecordTaker{&e, take, false, take_lines, LINE_RUN_ROOM};
}
