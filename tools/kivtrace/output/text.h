/*
 * text.h - showing records: their bytes as in the file, each ending in a
 * line break, with a mark on a line that was cut, and colour on request.
 */
#ifndef KIVTRACE_OUTPUT_TEXT_H
#define KIVTRACE_OUTPUT_TEXT_H

#include <stdio.h>

#include <deque>
#include <string>

#include "record/record.h"
#include "regex/pattern.h"

/* What the records shown come to, gathered to go out in large writes. */
enum { OUTPUT_BUFFER_SIZE = 256 << 10 };
struct OutputBuffer {
    size_t used;
    char bytes[OUTPUT_BUFFER_SIZE];
};

struct Output {
    FILE *out;
    bool colour;
    Pattern *highlight;   /* with colour: what it matches in a message is marked */
    OutputBuffer *buffer; /* set: records go out through it (output_flush), else straight */
    bool escape;          /* control characters of the trace's text shown as \xHH (a terminal) */
};

/* Whether records are shown as their bytes stand: neither coloured nor
   escaped. */
inline bool output_as_read(const Output &output)
{
    return !output.colour && !output.escape;
}

void print_record(Output &output, const Record &record);
/* Bytes of whole lines, shown as they stand. */
void print_as_read(Output &output, const char *text, size_t size);
/* Text between records, in their order. */
void print_text(Output &output, const char *text);
/* Hands what the buffer holds to out and flushes out: before anything
   writes to out past the buffer, and at the end. */
void output_flush(Output &output);

/* A record copied out of its source's buffer, to be shown later. */
struct KeptRecord {
    Record record;
    std::string text;
};
void keep_record(const Record &record, KeptRecord &kept);
void print_kept(Output &output, const KeptRecord &kept);

/* The taker that shows each record as it comes, and whole lines a run at
   a time as they stand when nothing is to be added (output_as_read). */
RecordTaker lines_taker(Output &output);

/* The last so many records, kept to be shown at the end (-n). */
struct LastLines {
    Output output;
    size_t last;
    std::deque<KeptRecord> kept;
};
void last_lines_init(LastLines &lines, Output output, size_t last);
RecordTaker last_lines_taker(LastLines &lines);
/* Shows the records kept, and forgets them. */
void last_lines_show(LastLines &lines);

/* What stands after a line that lost its message, and after a prefix that
   the end of the file cut short. */
#define MARK_NO_MESSAGE "[cut after the prefix: no message]"
#define MARK_CUT_PREFIX "[cut: the file ends inside a prefix]"

#endif /* KIVTRACE_OUTPUT_TEXT_H */
