/*
 * verify_report.cpp - the lines of the --verify report.
 */
#include "output/verify_report.h"

#include <inttypes.h>

#include "output/encode.h"
#include "record/text.h"
#include "record/timestamp.h"

namespace {

// Unquoted decimal digits, so the same text serves in a sentence and as a JSON number.
std::string number(uint64_t value)
{
    return std::to_string(value);
}

std::string iso_time(uint64_t key)
{
    // format_time_iso returns how many characters it wrote, and that count, not a terminating
    // zero, sets the string's length.
    char text[TIME_TEXT_SIZE];
    return std::string(text, format_time_iso(key, text));
}

// Sends r.line as it stands and does not clear it: each writer begins by assigning to r.line, not
// appending. When r.text is set, r.out is not touched.
void emit(VerifyReport &r)
{
    if (r.text)
        *r.text += r.line;
    else
        fputs(r.line.c_str(), r.out);
}

const std::string &name_of(const VerifyReport &r, uint32_t source)
{
    // Static, so that the reference returned for an index past the names outlives the call.
    // Otherwise the reference points into r.names and holds only while that vector is unchanged.
    static const std::string kNone;
    return source < r.names.size() ? r.names[source] : kNone;
}

/* What a defect says beyond its kind, in words. */
std::string detail_text(const Defect &d)
{
    // d.count depends on the kind: bytes for DEFECT_NOT_TRACE, lines for DEFECT_FOREIGN_THREAD.
    // Kinds without a case add nothing after their defect_text.
    switch (d.kind) {
    case DEFECT_NOT_TRACE:
        return d.zeros ? " (" + number(d.count) + " zero bytes, which no trace line holds)"
                       : " (" + number(d.count) + " bytes before the first prefix)";
    case DEFECT_TIME_BACK:
        return ": from " + time_text(d.earlier) + " (line " + number(d.earlier_line) + ") to " +
               time_text(d.time);
    case DEFECT_FOREIGN_THREAD:
        return ": " + number(d.count) + (d.count == 1 ? " line" : " lines") + " of thread " +
               tid_text(d.tid) + " in the file of thread " + tid_text(d.file_tid) +
               ", the first here";
    default:
        return "";
    }
}

void text_defect(VerifyReport &r, const Defect &d)
{
    // A missing file has no line or offset to name, so its own name leads, and d.source names the
    // file it is a generation of.
    if (d.kind == DEFECT_MISSING_FILE) {
        r.line = d.missing + ": " + defect_text(d.kind) + ": generation " + number(d.generation) +
                 " of " + name_of(r, d.source) + "\n";
        emit(r);
        return;
    }
    r.line = name_of(r, d.source) + ":" + number(d.line) + ": byte " + number(d.offset) + ": ";
    // detail_text already names the thread of a DEFECT_FOREIGN_THREAD, so it is not said twice.
    if (d.has_tid && d.kind != DEFECT_FOREIGN_THREAD)
        r.line += "thread " + tid_text(d.tid) + ": ";
    r.line += defect_text(d.kind) + detail_text(d) + "\n";
    emit(r);
}

// Writes its comma first, so the object must already hold a field. The name goes in unescaped and
// must be plain text.
void json_field(std::string &out, const char *name, uint64_t value)
{
    out += std::string(",\"") + name + "\":" + number(value);
}

/* A thread id as the trace writes it, so that --tid selects it. */
void json_tid_field(std::string &out, const char *name, uint32_t tid)
{
    // Quoted, as an id with hexadecimal letters, such as 1a2c, is no JSON number.
    const std::string text = tid_text(tid);
    out += std::string(",\"") + name + "\":";
    append_json_string(out, text.data(), text.size());
}

// Builds one object on one line. The fields up to "tid" depend on where the defect is, those from
// the switch on its kind, and "text" closes every object.
void ndjson_defect(VerifyReport &r, const Defect &d)
{
    r.line = "{\"defect\":\"" + std::string(defect_name(d.kind)) + "\",\"file\":";
    const std::string &name = d.kind == DEFECT_MISSING_FILE ? d.missing : name_of(r, d.source);
    append_json_string(r.line, name.data(), name.size());
    if (d.kind == DEFECT_MISSING_FILE) {
        json_field(r.line, "generation", d.generation);
        r.line += ",\"live\":";
        const std::string &live = name_of(r, d.source);
        append_json_string(r.line, live.data(), live.size());
    } else {
        json_field(r.line, "line", d.line);
        json_field(r.line, "offset", d.offset);
    }
    if (d.has_tid)
        json_tid_field(r.line, "tid", d.tid);
    switch (d.kind) {
    case DEFECT_NOT_TRACE:
        json_field(r.line, "bytes", d.count);
        r.line += d.zeros ? ",\"zeros\":true" : ",\"zeros\":false";
        break;
    case DEFECT_TIME_BACK:
        r.line +=
            ",\"time\":\"" + iso_time(d.time) + "\",\"earlier\":\"" + iso_time(d.earlier) + "\"";
        json_field(r.line, "earlier_line", d.earlier_line);
        break;
    case DEFECT_FOREIGN_THREAD:
        json_tid_field(r.line, "file_tid", d.file_tid);
        json_field(r.line, "lines", d.count);
        break;
    default:
        break;
    }
    r.line += ",\"text\":";
    const std::string text = defect_text(d.kind);
    append_json_string(r.line, text.data(), text.size());
    r.line += "}\n";
    emit(r);
}

// context must be the VerifyReport that verify_report_handler paired with this function, as the
// cast cannot check it.
void take_defect(void *context, const Defect &defect)
{
    VerifyReport &r = *static_cast<VerifyReport *>(context);
    if (r.ndjson)
        ndjson_defect(r, defect);
    else
        text_defect(r, defect);
}

// Only 1 takes the singular: 0 gives "0 files", 1 gives "1 file".
std::string counted(uint64_t count, const char *one, const char *many)
{
    return number(count) + " " + (count == 1 ? one : many);
}

} // namespace

void verify_report_init(VerifyReport &r, FILE *out, std::string *text, bool ndjson,
                        const std::vector<std::string> &names)
{
    // Both pointers are kept, not what they point to, so the stream or string must outlive the
    // report; the names are copied.
    r.out = out;
    r.text = text;
    r.ndjson = ndjson;
    r.names = names;
}

DefectHandler verify_report_handler(VerifyReport &r)
{
    // The handler holds the address of r, so r must neither move nor end while defects are still
    // being handed over.
    return DefectHandler{&r, take_defect};
}

void verify_report_summary(VerifyReport &r, const Verifier &v)
{
    // Reads the verifier's counts as they stand now, so it belongs after the last defect.
    const uint64_t defects = verify_defects(v);
    if (r.ndjson) {
        r.line = "{\"summary\":{";
        // Written by hand because json_field would put a comma before the object's first field.
        r.line += "\"files\":" + number(v.files);
        json_field(r.line, "lines", v.lines);
        json_field(r.line, "defects", defects);
        // Kinds with a count of 0 are written too, so the summary has the same keys on every run;
        // the text form below leaves them out.
        for (unsigned kind = 0; kind < DEFECT_COUNT; kind++)
            json_field(r.line, defect_name(DefectKind(kind)), v.counts[kind]);
        json_field(r.line, "summer_time_ends", v.forgiven);
        json_field(r.line, "exits_before_oldest", v.exits_before_head);
        r.line += "}}\n";
        emit(r);
        return;
    }
    r.line = counted(v.files, "file", "files") + ", " +
             counted(v.lines, "trace line", "trace lines") + ": ";
    if (defects == 0) {
        r.line += "no defect";
    } else {
        r.line += counted(defects, "defect", "defects") + " (";
        const char *separator = "";
        // The separator is empty until a kind has been written: counts of 2, 0 and 1 give two
        // entries with one comma between them.
        for (unsigned kind = 0; kind < DEFECT_COUNT; kind++)
            if (v.counts[kind] > 0) {
                r.line += separator + number(v.counts[kind]) + " " + defect_name(DefectKind(kind));
                separator = ", ";
            }
        r.line += ")";
    }
    // This note and the next appear only when their counts are above 0, and stand apart from the
    // defects listed before them.
    if (v.forgiven > 0)
        r.line += "; " + counted(v.forgiven, "step back of the clock", "steps back of the clock") +
                  " by an hour taken as the end of summer time";
    if (v.exits_before_head > 0)
        r.line += "; " +
                  counted(v.exits_before_head, "EXIT line of a call", "EXIT lines of calls") +
                  " that may have begun before the oldest generation";
    r.line += "\n";
    emit(r);
}
