/*
 * splitter.cpp - finding where one trace record ends and the next begins.
 *
 * Every prefix holds "TID:", and "TIME:" comes first when there is a time,
 * so the search looks for colons and tests the four bytes before them; a
 * candidate is a prefix only when the whole prefix and a tag follow.
 */
#include "input/splitter.h"

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const size_t kNone = size_t(-1);

/* Whether the colon at data[i] ends the "TIME" or "TID" of a prefix that
   starts at or after from; where that prefix would start. */
bool prefix_word_before(const char *data, size_t i, size_t from, size_t &start)
{
    if (i >= from + 4 && memcmp(data + i - 4, "TIME", 4) == 0)
        start = i - 4;
    else if (i >= from + 3 && memcmp(data + i - 3, "TID", 3) == 0)
        start = i - 3;
    else
        return false;
    return true;
}

/* The first colon in [from, size) of data that ends a prefix's leading
   word ("TIME:" or "TID:") standing at or after message, with where that
   word starts; size when there is none. */
inline __attribute__((always_inline)) size_t
next_prefix_colon(const char *data, size_t from, size_t size, size_t message, size_t &start)
{
    /* A colon sooner is too close to the message's start to end one. */
    if (from < message + 3)
        from = message + 3;
#if defined(__SSE2__)
    /* Sixteen places at a time: a colon after a D or an E, which differ
       only in their lowest bit. */
    static_assert(('D' | 1) == 'E', "one comparison for both letters");
    const __m128i colon = _mm_set1_epi8(':'), e = _mm_set1_epi8('E'), one = _mm_set1_epi8(1);
    for (; from + 16 <= size; from += 16) {
        const __m128i here = _mm_loadu_si128((const __m128i *)(data + from));
        const __m128i before = _mm_loadu_si128((const __m128i *)(data + from - 1));
        unsigned hits = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, colon),
                                            _mm_cmpeq_epi8(_mm_or_si128(before, one), e))));
        for (; hits != 0; hits &= hits - 1) {
            const size_t i = from + unsigned(__builtin_ctz(hits));
            if (prefix_word_before(data, i, message, start))
                return i;
        }
    }
#endif
    while (from < size) {
        const char *found = (const char *)memchr(data + from, ':', size - from);
        if (found == nullptr)
            break;
        const size_t i = size_t(found - data);
        if (prefix_word_before(data, i, message, start))
            return i;
        from = i + 1;
    }
    return size;
}

void note_prefix(Splitter &s, const PrefixInfo &info)
{
    if (!s.prefix_seen) {
        s.prefix_seen = true;
        s.first_timed = info.has_time;
    }
}

/* The record of the first size bytes of data, of the given kind, with the
   attributes of the prefix p. */
inline __attribute__((always_inline)) Record prefixed_record(const char *data, size_t size,
                                                             RecordKind kind, const PrefixInfo &p,
                                                             uint64_t order_time)
{
    return Record{data, size,       p.prefix_size,           p.head_size, p.tid, p.has_time,
                  kind, p.category, p.has_time ? p.time : 0, order_time,  0,     0};
}

/* The record of the first size bytes of data, of the given kind, with the
   attributes that kind takes: a line its own prefix's, a continuation those
   of the line it continues. */
inline __attribute__((always_inline)) void make_record(Splitter &s, const char *data, size_t size,
                                                       RecordKind kind, Record &r)
{
    if (kind == RECORD_LINE || kind == RECORD_FRAGMENT) {
        s.last = s.next;
        s.has_last = true;
        if (s.next.has_time)
            s.order_time = s.next.time;
        r = prefixed_record(data, size, kind, s.next, s.order_time);
    } else if (kind == RECORD_CONTINUATION) {
        /* No prefix of its own, and the thread, tag and time of its line. */
        r = prefixed_record(data, size, kind, s.last, s.order_time);
        r.prefix_size = r.head_size = 0;
    } else {
        r = Record{data, size, 0, 0, 0, false, kind, CAT_NONE, 0, s.order_time, 0, 0};
    }
}

/* The kind of a record without a prefix of its own. */
RecordKind headless_kind(const Splitter &s)
{
    return s.continuing && s.has_last ? RECORD_CONTINUATION : RECORD_UNPREFIXED;
}

/* Where the next prefix in [from, size) of data starts, in a record whose
   message starts at message, with what it says in info; kNone when there
   is none, with where one that the end of data cuts short starts in cut
   (kNone again when none does).  from is left where a search with more
   bytes is to resume. */
inline __attribute__((always_inline)) size_t find_prefix(Splitter &s, const char *data, size_t size,
                                                         size_t message, size_t &from, size_t &cut,
                                                         PrefixInfo &info)
{
    cut = kNone;
    while (from < size) {
        size_t start;
        const size_t i = next_prefix_colon(data, from, size, message, start);
        if (i == size) {
            from = size;
            break;
        }
        const PrefixResult found = parse_prefix(data + start, data + size, info, &s.memo);
        if (found == PREFIX_YES)
            return start;
        if (found == PREFIX_SHORT) {
            cut = start;
            break; /* from stays before this colon, to test it again with more bytes */
        }
        from = i + 1;
    }
    return kNone;
}

/* Whether a prefix cut short begins at data: its leading word is there. */
bool starts_cut_prefix(const char *data, size_t size)
{
    return (size >= 4 && memcmp(data, "TID:", 4) == 0) ||
           (size >= 5 && memcmp(data, "TIME:", 5) == 0);
}

/* Whether the record at data starts with a prefix.  Returns false when more
   bytes are needed to tell (*result says what to return then). */
bool classify(Splitter &s, const char *data, size_t size, SplitEnd end, SplitResult &result)
{
    PrefixInfo info;
    switch (parse_prefix(data, data + size, info, &s.memo)) {
    case PREFIX_YES:
        s.at_prefix = true;
        s.next = info;
        note_prefix(s, info);
        break;
    case PREFIX_SHORT:
        if (end == SPLIT_NOT_AT_END) {
            result = SPLIT_MORE;
            return false;
        }
        if (end == SPLIT_FOR_NOW) {
            result = SPLIT_NONE;
            return false;
        }
        s.at_prefix = false;
        s.cut_here = starts_cut_prefix(data, size);
        break;
    case PREFIX_NO:
        s.at_prefix = false;
        break;
    }
    s.classified = true;
    s.scan = 0;
    return true;
}

} // namespace

void splitter_init(Splitter &s)
{
    s = Splitter{};
}

void splitter_start_at(Splitter &s, const PrefixInfo &prefix)
{
    s.classified = true;
    s.at_prefix = true;
    s.next = prefix;
    note_prefix(s, prefix);
    s.scan = 0;
}

SplitResult split_next(Splitter &s, const char *data, size_t size, SplitEnd end, Record &out)
{
    if (size == 0)
        return end == SPLIT_NOT_AT_END ? SPLIT_MORE : SPLIT_NONE;
    SplitResult result;
    if (!s.classified && !classify(s, data, size, end, result))
        return result;
    if (s.cut_here) {
        /* Only at the very end: the rest is the prefix cut short. */
        make_record(s, data, size, RECORD_CUT_PREFIX, out);
        s.cut_here = false;
        s.classified = false;
        return SPLIT_RECORD;
    }

    const size_t message = s.at_prefix ? s.next.head_size : 0;
    size_t from = s.scan > message ? s.scan : message;
    size_t cut;
    PrefixInfo info;
    const size_t boundary = find_prefix(s, data, size, message, from, cut, info);
    if (boundary != kNone) {
        if (s.at_prefix) {
            make_record(s, data, boundary, boundary == message ? RECORD_FRAGMENT : RECORD_LINE,
                        out);
        } else {
            make_record(s, data, boundary, headless_kind(s), out);
            note_prefix(s, info);
            s.at_prefix = true;
        }
        s.next = info;
        s.continuing = false;
        s.scan = 0;
        return SPLIT_RECORD;
    }
    s.scan = from;
    if (end == SPLIT_NOT_AT_END)
        return SPLIT_MORE;
    if (end == SPLIT_FOR_NOW && (cut != kNone || size == message || data[size - 1] != '\n'))
        return SPLIT_NONE;

    const RecordKind kind = !s.at_prefix      ? headless_kind(s)
                            : size == message ? RECORD_FRAGMENT
                                              : RECORD_LINE;
    /* At the very end, a prefix cut short at the start of a line is a record
       of its own, not text of the message before it. */
    if (end == SPLIT_AT_END && cut != kNone && (cut == message || data[cut - 1] == '\n')) {
        make_record(s, data, cut, cut == message && s.at_prefix ? RECORD_FRAGMENT : kind, out);
        s.cut_here = true;
        s.classified = true;
        return SPLIT_RECORD;
    }
    make_record(s, data, size, kind, out);
    s.classified = false;
    s.continuing = true;
    return SPLIT_RECORD;
}

bool split_lines(Splitter &s, const char *data, size_t size, LineRun &out)
{
    if (!s.classified || !s.at_prefix || s.cut_here)
        return false;
    Record *const each = out.each;
    const size_t room = each ? out.room : SIZE_MAX;
    size_t lines = 0, taken = 0;
    bool has_time = false;
    /* The prefixes of a line and of the next, in turn: each is read in
       place, as a copy of one just written would wait for the writes. */
    PrefixInfo prefixes[2];
    prefixes[0] = s.next;
    unsigned at = 0;
    size_t from = s.scan;
    for (; lines < room; lines++, at ^= 1) {
        const PrefixInfo &line = prefixes[at];
        const size_t message = taken + line.head_size;
        if (from < message)
            from = message;
        size_t cut;
        const size_t end = find_prefix(s, data, size, message, from, cut, prefixes[at ^ 1]);
        /* Not a line to show as it stands: split_next gives it out. */
        if (end == kNone || end == message || data[end - 1] != '\n')
            break;
        if (line.has_time) {
            has_time = true;
            s.order_time = line.time;
        }
        s.last = line;
        if (each)
            each[lines] =
                prefixed_record(data + taken, end - taken, RECORD_LINE, line, s.order_time);
        taken = end;
    }
    if (lines == 0)
        return false;
    s.has_last = true;
    s.next = prefixes[at];
    s.continuing = false;
    s.scan = 0;
    out.text = data;
    out.size = taken;
    out.lines = lines;
    out.has_time = has_time;
    return true;
}
