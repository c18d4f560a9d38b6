/*
 * text.cpp - writing records out.
 */
#include "output/text.h"

#include <string.h>

// Writes trace records to a stream, either as they stand or with colours, marks, escapes and
// highlighted matches. print_record copies an unchanged whole line straight into the output's
// buffer when it fits; other records go through print_any, whose pieces all end in put. Buffered
// bytes reach the stream when room runs out or on output_flush, so a flush must come before the
// stream is closed or written to by other means. The takers at the end pass records to
// print_record as they arrive, or keep copies of the last ones until last_lines_show prints them.
#define COLOUR_PREFIX "\033[2m"
#define COLOUR_MARK "\033[7m"
#define COLOUR_MATCH "\033[1;30;43m"
#define COLOUR_END "\033[0m"

namespace {

// nullptr means no colour: put_coloured then writes the tag plain, without an end sequence either.
const char *tag_colour(Category category)
{
    switch (category) {
    case CAT_ENTRY:
        return "\033[32m";
    case CAT_EXIT:
        return "\033[34m";
    case CAT_DTXN:
        return "\033[35m";
    case CAT_SQL:
        return "\033[36m";
    case CAT_ERROR:
        return "\033[1;31m";
    case CAT_SET:
    case CAT_GET:
        return "\033[33m";
    default:
        return nullptr;
    }
}

// Needs a buffer: callers check for nullptr first.
void write_buffered(Output &o)
{
    if (o.buffer->used > 0)
        fwrite(o.buffer->bytes, 1, o.buffer->used, o.out);
    o.buffer->used = 0;
}

void put(Output &o, const char *text, size_t size)
{
    OutputBuffer *const b = o.buffer;
    if (b == nullptr) {
        fwrite(text, 1, size, o.out);
        return;
    }
    // Compared with the room left, not as used + size, so that a huge size cannot wrap round.
    if (size > sizeof b->bytes - b->used) {
        // What is held goes first, or a large piece written directly would overtake it. A piece
        // smaller than the whole buffer then fits in the emptied one.
        write_buffered(o);
        if (size >= sizeof b->bytes) {
            fwrite(text, 1, size, o.out);
            return;
        }
    }
    memcpy(b->bytes + b->used, text, size);
    b->used += size;
}

void put_text(Output &o, const char *text)
{
    put(o, text, strlen(text));
}

void put_byte(Output &o, char byte)
{
    put(o, &byte, 1);
}

void put_coloured(Output &o, const char *colour, const char *text, size_t size)
{
    if (o.colour && colour)
        put_text(o, colour);
    put(o, text, size);
    if (o.colour && colour)
        put_text(o, COLOUR_END);
}

void put_mark(Output &o, const char *mark)
{
    put_coloured(o, COLOUR_MARK, mark, strlen(mark));
}

/* The length of the control character at text[i] that a terminal would
   act on: C0 but for a tab, a line break and the carriage return of a CRLF,
   DEL, and a C1 control as UTF-8 encodes it (0xc2 0x80 to 0x9f); 0 for
   anything else. */
size_t control_at(const char *text, size_t size, size_t i)
{
    // Unsigned, because where char is signed 0xc2 would be negative and pass for a C0 control.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x7f)
        return 1;
    if (c < 0x20)
        return c == '\t' || c == '\n' || (c == '\r' && i + 1 < size && text[i + 1] == '\n') ? 0 : 1;
    // The mask keeps the top three bits, so 0x80 to 0x9f match; 0xc2 0xa9, a printable character,
    // gives 0xa0 and stays.
    if (c == 0xc2 && i + 1 < size)
        return (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80 ? 2 : 0;
    return 0;
}

/* Trace text: with escape, each control character as \xHH. */
void put_trace_text(Output &o, const char *text, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    size_t shown = 0;
    // Without escape the loop never runs, and the last put writes the text whole.
    for (size_t i = 0; o.escape && i < size; i++) {
        const size_t length = control_at(text, size, i);
        if (length == 0)
            continue;
        put(o, text + shown, i - shown);
        for (size_t j = i; j < i + length; j++) {
            const unsigned char c = static_cast<unsigned char>(text[j]);
            const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            put(o, escape, sizeof escape);
        }
        // The loop's own i++ supplies the last step. Both bytes of a C1 control are escaped: 0xc2
        // 0x85 becomes \xc2\x85.
        i += length - 1;
        shown = i + 1;
    }
    put(o, text + shown, size - shown);
}

/* The message with what the pattern matches in it marked (empty matches
   mark nothing). */
void put_message(Output &o, const char *text, size_t size)
{
    size_t shown = 0, from = 0, start, end;
    while (o.colour && o.highlight && from <= size &&
           pattern_find(*o.highlight, text, size, from, start, end)) {
        // Stepping one past an empty match keeps the search from finding it for ever. shown stays
        // put, so the byte stepped over is still written with the next piece.
        if (end == start) {
            from = start + 1;
            continue;
        }
        put_trace_text(o, text + shown, start - shown);
        put_text(o, COLOUR_MATCH);
        put_trace_text(o, text + start, end - start);
        put_text(o, COLOUR_END);
        shown = from = end;
    }
    put_trace_text(o, text + shown, size - shown);
}

/* print_record past its common case. */
__attribute__((noinline)) void print_any(Output &o, const Record &r)
{
    /* A whole line as it stands, past the buffer's room or without one. */
    if (output_as_read(o) &&
        (r.kind == RECORD_LINE || r.kind == RECORD_UNPREFIXED || r.kind == RECORD_CONTINUATION)) {
        // The size test comes first: it catches a record with an empty message, and keeps an empty
        // record from being read at index -1.
        const bool add_break = r.size == r.head_size || r.text[r.size - 1] != '\n';
        put(o, r.text, r.size);
        if (add_break)
            put_byte(o, '\n');
        return;
    }
    if (r.head_size > 0) {
        put_coloured(o, COLOUR_PREFIX, r.text, r.prefix_size);
        put_coloured(o, tag_colour(r.category), r.text + r.prefix_size,
                     r.head_size - r.prefix_size);
    }
    const char *message = r.text + r.head_size;
    const size_t message_size = r.size - r.head_size;
    switch (r.kind) {
    case RECORD_FRAGMENT:
        put_mark(o, MARK_NO_MESSAGE);
        break;
    case RECORD_CUT_PREFIX:
        put(o, r.text, r.size);
        put_byte(o, ' ');
        put_mark(o, MARK_CUT_PREFIX);
        break;
    default:
        put_message(o, message, message_size);
        // The message brought its own line break; a second would add an empty line.
        if (message_size > 0 && message[message_size - 1] == '\n')
            return;
        break;
    }
    put_byte(o, '\n');
}

} // namespace

void print_record(Output &o, const Record &r)
{
    /* The common case in one copy: a whole line shown as it stands, into
       the buffer's room. */
    OutputBuffer *const b = o.buffer;
    // Strictly less, to leave a byte for an added line break: with 100 bytes free, a record of 99
    // and its break just fit.
    if (output_as_read(o) && b != nullptr && r.size < sizeof b->bytes - b->used &&
        (r.kind == RECORD_LINE || r.kind == RECORD_UNPREFIXED || r.kind == RECORD_CONTINUATION)) {
        const bool add_break = r.size == r.head_size || r.text[r.size - 1] != '\n';
        memcpy(b->bytes + b->used, r.text, r.size);
        b->used += r.size;
        if (add_break)
            b->bytes[b->used++] = '\n';
        return;
    }
    print_any(o, r);
}

// No escapes, colours or added line break, whatever the output's settings.
void print_as_read(Output &o, const char *text, size_t size)
{
    put(o, text, size);
}

void print_text(Output &o, const char *text)
{
    put_text(o, text);
}

void output_flush(Output &o)
{
    if (o.buffer)
        write_buffered(o);
    fflush(o.out);
}

void keep_record(const Record &record, KeptRecord &kept)
{
    // This copies the record's text pointer too, which still points at the caller's bytes;
    // print_kept replaces it with the kept copy's.
    kept.record = record;
    kept.text.assign(record.text, record.size);
}

void print_kept(Output &output, const KeptRecord &kept)
{
    // A local copy, so that the text pointer can be set while the kept record stays const.
    Record record = kept.record;
    record.text = kept.text.data();
    print_record(output, record);
}

namespace {

void take_line(void *context, const Record &record, bool)
{
    print_record(*static_cast<Output *>(context), record);
}

void take_lines_as_read(void *context, const LineRun &run)
{
    print_as_read(*static_cast<Output *>(context), run.text, run.size);
}

void keep_last(void *context, const Record &record, bool)
{
    LastLines &lines = *static_cast<LastLines *>(context);
    // With last at 0 the size test below would hold on an empty list and pop from it.
    if (lines.last == 0)
        return;
    // The oldest makes room first: with last at 3, the fourth record drops the first.
    if (lines.kept.size() == lines.last)
        lines.kept.pop_front();
    lines.kept.emplace_back();
    keep_record(record, lines.kept.back());
}

} // namespace

// The taker holds a pointer to output, which must outlive it. Whether runs of lines may pass
// unparted is settled here, so set the output's options before this call.
RecordTaker lines_taker(Output &output)
{
    return RecordTaker{&output, take_line, false,
                       output_as_read(output) ? take_lines_as_read : nullptr, 0};
}

void last_lines_init(LastLines &lines, Output output, size_t last)
{
    lines.output = output;
    lines.last = last;
    lines.kept.clear();
}

RecordTaker last_lines_taker(LastLines &lines)
{
    return RecordTaker{&lines, keep_last, false, nullptr, 0};
}

// Prints oldest first, then empties the list, so a second call shows nothing twice. It does not
// flush.
void last_lines_show(LastLines &lines)
{
    for (const KeptRecord &kept : lines.kept)
        print_kept(lines.output, kept);
    lines.kept.clear();
}
