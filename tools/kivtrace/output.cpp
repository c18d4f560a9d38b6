/*
 * output.cpp - writing records out.
 */
#include "output.h"

#include <string.h>

// Writes records to a stdio stream, either as they stand or with the prefix, tag and pattern
// matches wrapped in terminal colour codes. print_record cuts a record at prefix_size and
// head_size and sends the pieces through put_coloured, after a short way out for plain lines.
// keep_record and print_kept let a record be shown after the buffer it was read into is gone, by
// holding a copy of its text.
#define COLOUR_PREFIX "\033[2m"
#define COLOUR_MARK "\033[7m"
#define COLOUR_MATCH "\033[1;30;43m"
#define COLOUR_END "\033[0m"

namespace {

const char *tag_colour(Category category)
{
    switch (category) {
    case CAT_ENTRY: return "\033[32m";
    case CAT_EXIT: return "\033[34m";
    case CAT_DTXN: return "\033[35m";
    case CAT_SQL: return "\033[36m";
    case CAT_ERROR: return "\033[1;31m";
    case CAT_SET:
    case CAT_GET: return "\033[33m";
    default: return nullptr;
    }
}

void put(Output &o, const char *text, size_t size)
{
    fwrite(text, 1, size, o.out);
}

void put_coloured(Output &o, const char *colour, const char *text, size_t size)
{
    if (o.colour && colour)
        fputs(colour, o.out);
    put(o, text, size);
    if (o.colour && colour)
        fputs(COLOUR_END, o.out);
}

void put_mark(Output &o, const char *mark)
{
    put_coloured(o, COLOUR_MARK, mark, strlen(mark));
}

/* The message with what the pattern matches in it marked (empty matches
   mark nothing). */
void put_message(Output &o, const char *text, size_t size)
{
    size_t shown = 0, from = 0, start, end;
    // Without colour or a pattern the loop never runs and the last put writes the whole message.
    while (o.colour && o.highlight && from <= size &&
           pattern_find(*o.highlight, text, size, from, start, end)) {
        if (end == start) {
            // Searching again from the same place would find the same empty match for ever, so the
            // search moves on by one byte.
            from = start + 1;
            continue;
        }
        put(o, text + shown, start - shown);
        put_coloured(o, COLOUR_MATCH, text + start, end - start);
        // For "abc" and a match of "b", "a" goes out plain, "b" marked, and shown becomes 2,
        // leaving "c" to the last put.
        shown = from = end;
    }
    put(o, text + shown, size - shown);
}

} // namespace

void print_record(Output &o, const Record &r)
{
    /* The common case in one write: a whole line shown as it stands. */
    if (!o.colour && (r.kind == RECORD_LINE || r.kind == RECORD_UNPREFIXED ||
                      r.kind == RECORD_CONTINUATION)) {
        put(o, r.text, r.size);
        // The size is compared first, so that an empty record never has the byte before its text
        // read.
        if (r.size == r.head_size || r.text[r.size - 1] != '\n')
            fputc('\n', o.out);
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
        fputc(' ', o.out);
        put_mark(o, MARK_CUT_PREFIX);
        break;
    default:
        put_message(o, message, message_size);
        // The message brought its own newline; a second one would leave a blank line.
        if (message_size > 0 && message[message_size - 1] == '\n')
            return;
        break;
    }
    fputc('\n', o.out);
}

void keep_record(const Record &record, KeptRecord &kept)
{
    // The copied record still points at the caller's text, so it must not be read through that
    // pointer; print_kept sets it to the kept copy first.
    kept.record = record;
    kept.text.assign(record.text, record.size);
}

void print_kept(Output &output, const KeptRecord &kept)
{
    Record record = kept.record;
    record.text = kept.text.data();
    print_record(output, record);
}

void print_note(const std::string &text)
{
    fprintf(stderr, "kivtrace: %s\n", text.c_str());
}
