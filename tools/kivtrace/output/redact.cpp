/*
 * redact.cpp - finding the values to mask in a message, and the copy with
 * them masked.
 */
#include "output/redact.h"

#include <string.h>

#include <algorithm>

#include "report/fingerprint.h"

namespace {

/* The words that make a key secret, in lower case. */
const char *const kSecretWords[] = {"password", "passwd", "pwd", "secret", "token", "key"};

/* With all, numbers of this many digits or more go: the shorter are
   counts, levels and flags that the reading of a trace needs and that
   name nobody. */
const size_t kLongNumber = 3;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* The bytes of a key's last word: a name with '-' and '.' in it too. */
bool is_key_byte(char c)
{
    return is_word_byte((unsigned char)c) || c == '-' || c == '.';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
}

bool holds_word(const char *text, size_t size, const char *word)
{
    const size_t length = strlen(word);
    for (size_t at = 0; at + length <= size; at++) {
        size_t i = 0;
        while (i < length && lower(text[at + i]) == word[i])
            i++;
        if (i == length)
            return true;
    }
    return false;
}

bool is_secret_key(const char *text, size_t size)
{
    for (const char *word : kSecretWords)
        if (holds_word(text, size, word))
            return true;
    return false;
}

/* The end of a value in braces that starts at p (on its '{'): its '}',
   a doubled one standing for itself; one left open runs to the end. */
size_t braced_end(const char *text, size_t size, size_t p)
{
    for (p++; p < size; p++)
        if (text[p] == '}') {
            if (p + 1 < size && text[p + 1] == '}')
                p++;
            else
                return p + 1;
        }
    return size;
}

/* The end of a bare value that starts at p: a ';' (";;" is one of the
   value's), the line's end, or in SQL white space; blanks at its end are
   not its own. */
size_t bare_end(const char *text, size_t size, size_t p, bool sql)
{
    size_t end = p;
    for (; end < size; end++) {
        const char c = text[end];
        if (c == ';' && end + 1 < size && text[end + 1] == ';') {
            end++;
            continue;
        }
        if (c == ';' || c == '\n' || c == '\r' || (sql && is_blank(c)))
            break;
    }
    while (end > p && is_blank(text[end - 1]))
        end--;
    return end;
}

/* Whether a bare value at p is a mask already: a copy is not masked again. */
bool is_mask_at(const char *text, size_t size, size_t p)
{
    const size_t end = p + sizeof REDACT_MASK - 1;
    return end <= size && memcmp(text + p, REDACT_MASK, end - p) == 0 &&
           (end == size || strchr(" \t;\r\n", text[end]) != nullptr);
}

/* The values of the secret keys in text. */
void find_key_values(const char *text, size_t size, bool sql, std::vector<RedactSpan> &spans)
{
    for (size_t from = 0; from < size;) {
        const char *found = static_cast<const char *>(memchr(text + from, '=', size - from));
        if (found == nullptr)
            return;
        const size_t equals = size_t(found - text);
        from = equals + 1;
        /* "==" compares: it assigns nothing. */
        if (from < size && text[from] == '=') {
            from++;
            continue;
        }
        size_t key_end = equals;
        while (key_end > 0 && is_blank(text[key_end - 1]))
            key_end--;
        /* A key in quotes ("Password"="x", as a .reg file writes it) is its
           word between them. */
        if (key_end > 0 && (text[key_end - 1] == '"' || text[key_end - 1] == '\''))
            key_end--;
        size_t key_start = key_end;
        while (key_start > 0 && is_key_byte(text[key_start - 1]))
            key_start--;
        if (!is_secret_key(text + key_start, key_end - key_start))
            continue;
        size_t value = equals + 1;
        while (value < size && is_blank(text[value]))
            value++;
        if (value == size || is_mask_at(text, size, value))
            continue;
        size_t end;
        if (text[value] == '\'' || text[value] == '"') {
            TextPiece kind;
            end = size_t(next_piece(text + value, text + size, kind) - text);
        } else if (text[value] == '{') {
            end = braced_end(text, size, value);
        } else {
            end = bare_end(text, size, value, sql);
        }
        if (end > value) {
            spans.push_back(RedactSpan{value, end});
            from = end;
        }
    }
}

size_t digits_of(const char *text, size_t size)
{
    if (size > 2 && text[0] == '0' && (text[1] | 0x20) == 'x')
        return size - 2;
    size_t digits = 0;
    for (size_t i = 0; i < size; i++)
        digits += text[i] >= '0' && text[i] <= '9';
    return digits;
}

/* The literals of text: every one (an SQL statement's), or the strings
   and the long numbers (all). */
void find_literals(const char *text, size_t size, bool every, std::vector<RedactSpan> &spans)
{
    const char *const end = text + size;
    for (const char *p = text; p < end;) {
        TextPiece kind;
        const char *const next = next_piece(p, end, kind);
        if (kind == PIECE_STRING ||
            (kind == PIECE_NUMBER && (every || digits_of(p, size_t(next - p)) >= kLongNumber)))
            spans.push_back(RedactSpan{size_t(p - text), size_t(next - text)});
        p = next;
    }
}

void find_matches(Pattern &pattern, const char *text, size_t size, std::vector<RedactSpan> &spans)
{
    size_t from = 0, start, end;
    while (from <= size && pattern_find(pattern, text, size, from, start, end)) {
        if (end == start) {
            from = start + 1;
            continue;
        }
        spans.push_back(RedactSpan{start, end});
        from = end;
    }
}

/* The mask of [start, end) of text: REDACT_MASK, or the line breaks it
   held in quotes. */
void put_mask(const char *text, size_t start, size_t end, std::string &out)
{
    const size_t mark = out.size();
    for (size_t p = start; p < end; p++)
        if (text[p] == '\n') {
            if (p > start && text[p - 1] == '\r')
                out += '\r';
            out += '\n';
        }
    if (out.size() == mark) {
        out += REDACT_MASK;
        return;
    }
    out.insert(out.begin() + ptrdiff_t(mark), '\'');
    out += '\'';
}

/* Appends text with the spans, sorted and overlapping ones merged, each
   masked; the line end that closes the text is never a value's. */
void put_masked(std::vector<RedactSpan> &spans, const char *text, size_t size, std::string &out)
{
    size_t limit = size;
    if (limit > 0 && text[limit - 1] == '\n')
        limit -= limit > 1 && text[limit - 2] == '\r' ? 2 : 1;
    std::sort(spans.begin(), spans.end(),
              [](const RedactSpan &a, const RedactSpan &b) { return a.start < b.start; });
    size_t copied = 0;
    for (size_t i = 0; i < spans.size();) {
        const size_t start = spans[i].start;
        size_t end = spans[i].end;
        /* Spans that only touch stay two: two literals in a row are two. */
        for (i++; i < spans.size() && spans[i].start < end; i++)
            end = std::max(end, spans[i].end);
        end = std::min(end, limit);
        if (start >= end)
            continue;
        out.append(text + copied, start - copied);
        put_mask(text, start, end, out);
        copied = end;
    }
    out.append(text + copied, size - copied);
}

/* The spans of the values of a message (or of text with no prefix). */
void find_spans(Redactor &r, const char *text, size_t size, bool sql)
{
    r.spans.clear();
    if (sql || r.rules.all)
        find_literals(text, size, sql, r.spans);
    find_key_values(text, size, sql, r.spans);
    if (r.rules.pattern)
        find_matches(*r.rules.pattern, text, size, r.spans);
}

} // namespace

void redactor_init(Redactor &r, const RedactRules &rules)
{
    r.rules = rules;
    r.spans.clear();
}

bool redact_record(Redactor &r, const Record &record, std::string &out)
{
    if (record.kind == RECORD_FRAGMENT || record.kind == RECORD_CUT_PREFIX)
        return false;
    const char *const message = record.text + record.head_size;
    const size_t size = record.size - record.head_size;
    const bool sql = record_has_prefix(record) && record.category == CAT_SQL;
    find_spans(r, message, size, sql);
    if (r.spans.empty())
        return false;
    out.assign(record.text, record.head_size);
    put_masked(r.spans, message, size, out);
    return true;
}

bool redact_json(Redactor &r, const char *text, size_t size, std::string &out)
{
    out.clear();
    bool masked = false;
    size_t copied = 0;
    for (size_t at = 0; at < size; at++) {
        if (text[at] != '"')
            continue;
        size_t end = at + 1;
        while (end < size && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        if (end >= size)
            break;
        /* Within the string alone: a value ends with it at the latest. */
        const char *const content = text + at + 1;
        const size_t content_size = end - at - 1;
        r.spans.clear();
        find_key_values(content, content_size, false, r.spans);
        if (r.rules.pattern)
            find_matches(*r.rules.pattern, content, content_size, r.spans);
        if (!r.spans.empty()) {
            masked = true;
            out.append(text + copied, size_t(content - text) - copied);
            put_masked(r.spans, content, content_size, out);
            copied = end;
        }
        at = end;
    }
    out.append(text + copied, size - copied);
    return masked;
}
