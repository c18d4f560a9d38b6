/*
 * verify.cpp - the checks of --verify, record by record.
 */
#include "report/verify.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "record/prefix.h"
#include "record/timestamp.h"

namespace {

const struct {
    const char *name;
    const char *text;
} kDefects[DEFECT_COUNT] = {
    {"cut-prefix", "a prefix cut short: the rest of its line never came"},
    {"no-message", "a prefix without its message: the line was cut after its prefix"},
    {"no-line-break", "the message has no line break: the next prefix follows on its line"},
    {"file-end", "the file ends inside this line's message, before its line break"},
    {"not-trace", "bytes that are no trace line"},
    {"unknown-tag", "a line starts with a prefix and a tag the trace has none of"},
    {"time-back", "the thread's time goes back"},
    {"stray-exit", "an EXIT line with no call open on its thread"},
    {"open-call", "a call still open at the end: its ENTRY line has no EXIT"},
    {"foreign-thread", "lines of another thread in a thread's own file"},
    {"missing-file",
     "a generation is missing: its lines are lost, or its host stopped in the middle of a cycle"},
};

/* The end of summer time: the clock goes back an hour, which shows in a
   stream as a step back of the hour less the seconds around the change
   (the offset shows from the next second on at the latest). */
const int64_t kSummerHourMs = 3600 * 1000, kChangeSpanMs = 2000;

uint64_t count_byte(const char *text, size_t size, char byte)
{
    uint64_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(byte);
    for (; i + 16 <= size; i += 16) {
        const __m128i here = _mm_loadu_si128((const __m128i *)(text + i));
        count +=
            unsigned(__builtin_popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, wanted)))));
    }
#endif
    for (; i < size; i++)
        count += text[i] == byte;
    return count;
}

void report(Verifier &v, const Defect &d)
{
    v.counts[d.kind]++;
    if (v.handler.defect)
        v.handler.defect(v.handler.context, d);
}

Defect defect_at(const Verifier &v, DefectKind kind, uint64_t line, uint64_t offset)
{
    Defect d = {};
    d.kind = kind;
    d.source = v.source;
    d.line = line;
    d.offset = offset;
    return d;
}

Defect defect_of_line(const Verifier &v, DefectKind kind, const Record &r, uint64_t line,
                      uint64_t offset)
{
    Defect d = defect_at(v, kind, line, offset);
    d.has_tid = record_has_prefix(r);
    d.tid = r.tid;
    return d;
}

/* Whether a line that starts at p, before end, begins with a prefix whose
   tag is none of the trace's. */
bool starts_with_unknown_tag(const char *p, const char *end)
{
    PrefixInfo info;
    if (end - p < 4 || (memcmp(p, "TID:", 4) != 0 && memcmp(p, "TIME", 4) != 0))
        return false;
    return parse_prefix(p, end, info) == PREFIX_NO &&
           parse_prefix_before_tag(p, end, info) == PREFIX_YES &&
           end - p >= ptrdiff_t(info.prefix_size) + 8;
}

/* The lines inside a record's text, after its first: each that begins with
   a prefix of an unknown tag. */
void check_inner_lines(Verifier &v, const Record &r, uint64_t line, uint64_t offset)
{
    const char *const end = r.text + r.size;
    for (const char *p = r.text + r.head_size;; p++) {
        p = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (p == nullptr || p + 1 >= end)
            return;
        line++;
        if (starts_with_unknown_tag(p + 1, end))
            report(v, defect_of_line(v, DEFECT_UNKNOWN_TAG, r, line,
                                     offset + uint64_t(p + 1 - r.text)));
    }
}

/* Each run of zero bytes in a record: the trace writes none (a message
   ends at its first), so they are what a file extended without its data
   holds, as after a crash. */
void check_zeros(Verifier &v, const Record &r, uint64_t line, uint64_t offset)
{
    const char *const end = r.text + r.size;
    const char *counted = r.text; /* the line breaks before it are in line */
    for (const char *p = r.text; p < end;) {
        p = static_cast<const char *>(memchr(p, 0, size_t(end - p)));
        if (p == nullptr)
            return;
        const char *q = p;
        while (q < end && *q == '\0')
            q++;
        line += count_byte(counted, size_t(p - counted), '\n');
        counted = p;
        Defect d = defect_of_line(v, DEFECT_NOT_TRACE, r, line, offset + uint64_t(p - r.text));
        d.count = uint64_t(q - p);
        d.zeros = true;
        report(v, d);
        p = q;
    }
}

/* Whether the stream's time, going back from earlier to later, marks the
   end of summer time: by an hour, less at most two seconds. */
bool clock_goes_back_an_hour(uint64_t earlier, uint64_t later)
{
    const int64_t back = time_milliseconds(earlier) - time_milliseconds(later);
    return back <= kSummerHourMs && back >= kSummerHourMs - kChangeSpanMs;
}

void check_time(Verifier &v, const Record &r, uint64_t line, uint64_t offset)
{
    if (v.timed && r.time < v.last_time && clock_goes_back_an_hour(v.last_time, r.time)) {
        v.changed = true;
        v.change_seq = v.seq;
        v.forgiven++;
    }
    v.timed = true;
    v.last_time = r.time;
    auto found = v.clocks.find(r.tid);
    if (found == v.clocks.end()) {
        v.clocks.emplace(r.tid, ThreadClock{r.time, line, v.seq});
        return;
    }
    ThreadClock &clock = found->second;
    if (r.time < clock.time) {
        const bool across_change =
            v.changed && clock.seq < v.change_seq &&
            time_milliseconds(clock.time) - time_milliseconds(r.time) <= kSummerHourMs;
        if (!across_change) {
            Defect d = defect_of_line(v, DEFECT_TIME_BACK, r, line, offset);
            d.time = r.time;
            d.earlier = clock.time;
            d.earlier_line = clock.line;
            report(v, d);
        }
    }
    clock = ThreadClock{r.time, line, v.seq};
}

void check_thread(Verifier &v, const Record &r, uint64_t line, uint64_t offset)
{
    if (!v.own_tid_known || r.tid == v.own_tid)
        return;
    auto found = v.foreign.find(r.tid);
    if (found == v.foreign.end()) {
        Defect d = defect_of_line(v, DEFECT_FOREIGN_THREAD, r, line, offset);
        d.file_tid = v.own_tid;
        found = v.foreign.emplace(r.tid, ForeignLines{d}).first;
        v.foreign_order.push_back(r.tid);
    }
    found->second.first.count++;
}

void call_begins(void *context, const Call &call)
{
    Verifier &v = *static_cast<Verifier *>(context);
    v.entries[call.tid].push_back(EntryPlace{v.source, v.record_line, v.record_offset});
}

void call_ends(void *context, const Call &call)
{
    Verifier &v = *static_cast<Verifier *>(context);
    std::vector<EntryPlace> &places = v.entries[call.tid];
    const EntryPlace place = places.back();
    places.pop_back();
    if (call.how != CALL_OPEN)
        return;
    Defect d = {};
    d.kind = DEFECT_OPEN_CALL;
    d.source = place.source;
    d.line = place.line;
    d.offset = place.offset;
    d.has_tid = true;
    d.tid = call.tid;
    report(v, d);
}

void check_calls(Verifier &v, const Record &r, uint64_t line, uint64_t offset)
{
    v.record_line = line;
    v.record_offset = offset;
    const uint64_t stray = v.calls.stray_exits;
    calls_add(v.calls, r);
    if (v.calls.stray_exits == stray)
        return;
    if (v.head_lost)
        v.exits_before_head++;
    else
        report(v, defect_of_line(v, DEFECT_STRAY_EXIT, r, line, offset));
}

/* The checks of a line (or a line cut after its prefix) at its place. */
void check_prefixed(Verifier &v, const Record &r, uint64_t line, uint64_t offset)
{
    check_thread(v, r, line, offset);
    if (r.has_time)
        check_time(v, r, line, offset);
    check_calls(v, r, line, offset);
    v.seq++;
}

/* Whether a line's message ends with its line break, zero bytes after it
   (a defect of their own) left out. */
bool ends_line(const Record &r)
{
    size_t size = r.size;
    while (size > r.head_size && r.text[size - 1] == '\0')
        size--;
    return size > r.head_size && r.text[size - 1] == '\n';
}

/* What a line that does not end with its line break is: a message cut
   short, or, when what follows its last line break is the start of a
   prefix, that prefix cut short, the next line written after it. */
Defect unended_line(const Verifier &v, const Record &r, uint64_t line, uint64_t offset)
{
    const char *const end = r.text + r.size;
    const char *tail = r.text + r.head_size;
    uint64_t tail_line = line;
    for (const char *p = tail; (p = static_cast<const char *>(memchr(p, '\n', size_t(end - p))));) {
        tail = ++p;
        tail_line++;
    }
    PrefixInfo info;
    if (tail < end && parse_prefix(tail, end, info) == PREFIX_SHORT)
        return defect_at(v, DEFECT_CUT_PREFIX, tail_line, offset + uint64_t(tail - r.text));
    return defect_of_line(v, DEFECT_NO_LINE_BREAK, r, line, offset);
}

void say_pending(Verifier &v)
{
    if (v.pending_break) {
        report(v, v.pending);
        v.pending_break = false;
    }
}

} // namespace

const char *defect_name(DefectKind kind)
{
    return kDefects[kind].name;
}

const char *defect_text(DefectKind kind)
{
    return kDefects[kind].text;
}

void verify_init(Verifier &v, DefectHandler handler)
{
    v = Verifier{};
    v.handler = handler;
}

void verify_start_stream(Verifier &v, bool head_lost)
{
    v.head_lost = head_lost;
    calls_init(v.calls, CallHandler{&v, call_begins, call_ends});
    v.clocks.clear();
    v.entries.clear();
    v.seq = 0;
    v.timed = false;
    v.changed = false;
}

void verify_start_file(Verifier &v, uint32_t source, bool has_own_tid, uint32_t own_tid)
{
    v.source = source;
    v.offset = 0;
    v.line = 1;
    v.own_tid_known = has_own_tid;
    v.own_tid = own_tid;
    v.pending_break = false;
    v.foreign.clear();
    v.foreign_order.clear();
    v.files++;
}

void verify_record(Verifier &v, const Record &r)
{
    say_pending(v);
    const uint64_t line = v.line, offset = v.offset;
    switch (r.kind) {
    case RECORD_UNPREFIXED: {
        const bool tagged = starts_with_unknown_tag(r.text, r.text + r.size);
        Defect d = defect_at(v, tagged ? DEFECT_UNKNOWN_TAG : DEFECT_NOT_TRACE, line, offset);
        d.count = tagged ? 0 : r.size;
        report(v, d);
        break;
    }
    case RECORD_CUT_PREFIX:
        report(v, defect_at(v, DEFECT_CUT_PREFIX, line, offset));
        break;
    case RECORD_FRAGMENT:
        v.lines++;
        report(v, defect_of_line(v, DEFECT_NO_MESSAGE, r, line, offset));
        check_prefixed(v, r, line, offset);
        break;
    case RECORD_LINE:
    case RECORD_CONTINUATION:
        v.lines++;
        check_zeros(v, r, line, offset);
        check_inner_lines(v, r, line, offset);
        check_prefixed(v, r, line, offset);
        if (!ends_line(r)) {
            v.pending_break = true;
            v.pending = unended_line(v, r, line, offset);
        }
        break;
    }
    v.line += count_byte(r.text, r.size, '\n');
    v.offset += r.size;
}

void verify_lines(Verifier &v, const LineRun &run)
{
    say_pending(v);
    const uint64_t breaks = count_byte(run.text, run.size, '\n');
    /* Lines of one line each, unless some message holds a line break. */
    const bool one_each = breaks == run.lines;
    const bool zeros = memchr(run.text, 0, run.size) != nullptr;
    uint64_t line = v.line;
    for (uint64_t i = 0; i < run.lines; i++) {
        const Record &r = run.each[i];
        const uint64_t offset = v.offset + uint64_t(r.text - run.text);
        if (zeros)
            check_zeros(v, r, line, offset);
        if (!one_each)
            check_inner_lines(v, r, line, offset);
        check_prefixed(v, r, line, offset);
        line += one_each ? 1 : count_byte(r.text, r.size, '\n');
    }
    v.lines += run.lines;
    v.line += breaks;
    v.offset += run.size;
}

void verify_end_file(Verifier &v)
{
    if (v.pending_break) {
        if (v.pending.kind == DEFECT_NO_LINE_BREAK)
            v.pending.kind = DEFECT_FILE_END;
        say_pending(v);
    }
    for (const uint32_t tid : v.foreign_order)
        report(v, v.foreign[tid].first);
    v.foreign.clear();
    v.foreign_order.clear();
}

void verify_end_stream(Verifier &v)
{
    calls_finish(v.calls);
}

void verify_report(Verifier &v, const Defect &defect)
{
    report(v, defect);
}

uint64_t verify_defects(const Verifier &v)
{
    uint64_t all = 0;
    for (const uint64_t count : v.counts)
        all += count;
    return all;
}
