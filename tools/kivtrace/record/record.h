/*
 * record.h - one trace line as read from a file: the bytes as they stand
 * there, and what its prefix and tag say.
 */
#ifndef KIVTRACE_RECORD_H
#define KIVTRACE_RECORD_H

#include <stddef.h>
#include <stdint.h>

/* The tags, in the order the trace tests a line's category bits, and the
   blank tag of a line with none of them. */
enum Category : uint8_t {
    CAT_ENTRY,
    CAT_EXIT,
    CAT_DTXN,
    CAT_SQL,
    CAT_ERROR,
    CAT_SET,
    CAT_GET,
    CAT_NONE,
    CAT_COUNT
};

enum RecordKind : uint8_t {
    RECORD_LINE,         /* prefix, tag and message */
    RECORD_FRAGMENT,     /* prefix and tag with no message: cut between the two writes */
    RECORD_CUT_PREFIX,   /* a prefix cut short at the end of the file */
    RECORD_UNPREFIXED,   /* text before the first prefix of a file */
    RECORD_CONTINUATION, /* text that came after its line was shown (follow mode) */
};

struct Record {
    const char *text; /* the record's bytes in the file */
    size_t size;
    uint32_t prefix_size; /* bytes before the tag: 0 without a prefix */
    uint32_t head_size;   /* prefix and tag: the message starts here */
    uint32_t tid;
    bool has_time;
    RecordKind kind;
    Category category;
    uint64_t time;       /* time key, when has_time */
    uint64_t order_time; /* the time it sorts by: its own, or the last one before it */
    uint32_t source;     /* index of the file it came from */
    uint32_t operand;    /* the operand that named the file: a process of its own */
};

/* Whole lines as they stand in the file, one after another: each a prefix,
   a tag and a message that ends in a line break. */
struct LineRun {
    const char *text;
    size_t size;
    uint64_t lines;
    bool has_time; /* whether any of them carries a time stamp */
    /* Set by the one who asks for the run: where to put each line's
       record, with room for so many (nullptr: not wanted; the run ends
       when full). */
    Record *each;
    size_t room;
};

/* The lines of a run a taker has described at most: enough that the loop
   over them costs little beside them. */
enum { LINE_RUN_ROOM = 4096 };

/* What a run makes of its records, once they are filtered: take has each
   matching one, or with all, every record with whether it matched.  A
   taker that can also take whole lines a run at a time sets take_lines,
   called in place of take when every record matches, and line_room to
   have up to so many lines of a run described (0: the bytes alone). */
struct RecordTaker {
    void *context;
    void (*take)(void *context, const Record &record, bool matched);
    bool all;
    void (*take_lines)(void *context, const LineRun &run);
    size_t line_room;
};

/* Whether the record carries a thread id and a tag. */
inline bool record_has_prefix(const Record &r)
{
    return r.kind == RECORD_LINE || r.kind == RECORD_FRAGMENT || r.kind == RECORD_CONTINUATION;
}

/* The thread a record belongs to, as the reports join lines: its id within
   its operand, since each operand is a process of its own and two
   processes may each have a thread of one id.  Text without a prefix is a
   thread of its own in each operand. */
inline uint64_t thread_key_of(uint32_t operand, uint64_t tid)
{
    return uint64_t(operand) << 33 | tid;
}
inline uint64_t thread_key(const Record &r)
{
    return thread_key_of(r.operand, record_has_prefix(r) ? r.tid : uint64_t(1) << 32);
}
inline uint32_t thread_key_operand(uint64_t key)
{
    return uint32_t(key >> 33);
}
inline uint32_t thread_key_tid(uint64_t key)
{
    return uint32_t(key);
}

/* Whether the record is a trace line: a prefix and tag of its own, with
   its message or cut after them. */
inline bool record_is_line(const Record &r)
{
    return r.kind == RECORD_LINE || r.kind == RECORD_FRAGMENT;
}

/* Bytes of a record's text. */
struct MessageText {
    const char *text;
    size_t size;
};

/* The message of a record: what follows its prefix and tag (all of the
   text of a record without a prefix), without the line end that closes
   it, "\n" or "\r\n".  A carriage return without a line feed after it is
   the message's own: only a line feed ends a line. */
inline MessageText record_message(const Record &r)
{
    MessageText m = {r.text + r.head_size, r.size - r.head_size};
    if (m.size > 0 && m.text[m.size - 1] == '\n') {
        m.size--;
        if (m.size > 0 && m.text[m.size - 1] == '\r')
            m.size--;
    }
    return m;
}

#endif /* KIVTRACE_RECORD_H */
