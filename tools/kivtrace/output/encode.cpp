/*
 * encode.cpp - trace text, 8-bit in Windows-1252, as UTF-8 in JSON strings
 * and CSV fields.
 */
#include "output/encode.h"

#include <stdint.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

/* The characters of Windows-1252's bytes 0x80 to 0x9f; the five it leaves
   unassigned stand for the control characters of their value. */
const uint16_t kCp1252High[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

/* Bytes that a JSON string holds as they are: 1; those escaped: 0. */
struct JsonPlain {
    bool plain[256];
    JsonPlain() : plain()
    {
        for (unsigned c = 0x20; c < 0x80; c++)
            plain[c] = c != '"' && c != '\\';
    }
};
const JsonPlain kJsonPlain;

/* The character a byte stands for, as UTF-8, at o; the end of it. */
char *put_utf8_of_byte(char *o, unsigned char c)
{
    const unsigned code = c >= 0x80 && c < 0xa0 ? kCp1252High[c - 0x80] : c;
    if (code < 0x80) {
        *o++ = char(code);
    } else if (code < 0x800) {
        *o++ = char(0xc0 | (code >> 6));
        *o++ = char(0x80 | (code & 0x3f));
    } else {
        *o++ = char(0xe0 | (code >> 12));
        *o++ = char(0x80 | ((code >> 6) & 0x3f));
        *o++ = char(0x80 | (code & 0x3f));
    }
    return o;
}

char *put_json_escape(char *o, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    if (c >= 0x80)
        return put_utf8_of_byte(o, c);
    *o++ = '\\';
    switch (c) {
    case '"':
        *o++ = '"';
        return o;
    case '\\':
        *o++ = '\\';
        return o;
    case '\n':
        *o++ = 'n';
        return o;
    case '\r':
        *o++ = 'r';
        return o;
    case '\t':
        *o++ = 't';
        return o;
    default:
        break;
    }
    *o++ = 'u';
    *o++ = '0';
    *o++ = '0';
    *o++ = hex[c >> 4];
    *o++ = hex[c & 15];
    return o;
}

#ifdef __SSE2__
/* The place of the first byte of [p, end) that bad marks (a mask of a
   block of sixteen), or the length when none is: sixteen at a time, the
   last block ending at end over bytes already looked at. */
template <typename Bad>
size_t first_marked(const unsigned char *p, const unsigned char *end, Bad bad)
{
    const size_t size = size_t(end - p);
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        const unsigned mask = bad(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)));
        if (mask != 0)
            return at + unsigned(__builtin_ctz(mask));
    }
    if (at == size || size < 16)
        return at;
    const unsigned mask =
        bad(_mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 16))) >> (16 - (size - at));
    return mask != 0 ? at + unsigned(__builtin_ctz(mask)) : size;
}
#endif

#ifdef __SSE2__
/* The bytes of a block that a JSON string escapes, as a mask: those below
   0x20 and from 0x80 up (negative in a signed compare with 0x20 both),
   the quote and the backslash. */
unsigned json_marks(__m128i bytes)
{
    return unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))))));
}
#endif

/* The length of the UTF-8 sequence at p, or 0 when none stands there. */
size_t utf8_sequence(const unsigned char *p, const unsigned char *end)
{
    const size_t size = p[0] >= 0xf0 && p[0] < 0xf5 ? 4 : p[0] >= 0xe0 ? 3 : p[0] >= 0xc2 ? 2 : 0;
    if (size == 0 || size_t(end - p) < size)
        return 0;
    for (size_t i = 1; i < size; i++)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return size;
}

} // namespace

size_t json_string_room(size_t size)
{
    return 6 * size + 2;
}

/* A text as a JSON string at o; the end of what was written.  A block of
   the text is stored whole before it is looked at, the bytes from its
   first to escape on written over after: the room that a text takes at
   most holds each such store. */
char *put_json_string(char *o, const char *text, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + size;
    *o++ = '"';
    while (p < end) {
        const size_t left = size_t(end - p);
        unsigned marks = 0;
        size_t step = left;
#ifdef __SSE2__
        if (left >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), bytes);
            marks = json_marks(bytes);
            step = 16;
        } else if (left >= 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), bytes);
            marks = json_marks(bytes) & 0xff;
            step = 8;
        } else if (size >= 8 && left >= 2) {
            /* The last eight bytes of the text, moved down over those
               already taken; a store of eight fits in the room of two. */
            const unsigned shift = unsigned(8 - left);
            uint64_t word;
            memcpy(&word, end - 8, 8);
            marks =
                (json_marks(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(&word))) & 0xff) >>
                shift;
            word >>= 8 * shift;
            memcpy(o, &word, 8);
        } else
#endif
        {
            size_t run = 0;
            for (; run < left && kJsonPlain.plain[p[run]]; run++)
                o[run] = char(p[run]);
            p += run;
            o += run;
            if (p < end)
                o = put_json_escape(o, *p++);
            continue;
        }
        if (marks == 0) {
            p += step;
            o += step;
            continue;
        }
        const unsigned at = unsigned(__builtin_ctz(marks));
        p += at;
        o += at;
        o = put_json_escape(o, *p++);
    }
    *o++ = '"';
    return o;
}

void append_json_string(std::string &out, const char *text, size_t size)
{
    const size_t start = out.size();
    out.resize(start + json_string_room(size));
    char *const first = &out[start];
    out.resize(start + size_t(put_json_string(first, text, size) - first));
}

namespace {

/* The length of the run at the start of [p, end) that a CSV field holds
   as it is, quoted or not: no quote, comma or line end, and no byte from
   0x80 up. */
size_t csv_plain_run(const unsigned char *p, const unsigned char *end)
{
    size_t at = 0;
#ifdef __SSE2__
    if (end - p >= 16) {
        /* A signed compare with 0 finds the bytes from 0x80 up. */
        const __m128i quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(','),
                      feed = _mm_set1_epi8('\n'), back = _mm_set1_epi8('\r'),
                      zero = _mm_setzero_si128();
        return first_marked(p, end, [&](__m128i bytes) {
            return unsigned(_mm_movemask_epi8(_mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, comma)),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, feed), _mm_cmpeq_epi8(bytes, back)),
                             _mm_cmplt_epi8(bytes, zero)))));
        });
    }
#endif
    while (p + at < end && p[at] != '"' && p[at] != ',' && p[at] != '\n' && p[at] != '\r' &&
           p[at] < 0x80)
        at++;
    return at;
}

/* Whether a field that begins with the byte would run as a formula in a
   spreadsheet: = + - @ tab or carriage return (and a zero byte, as the
   guard has always been written before one). */
bool starts_formula(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r' || c == '\0';
}

} // namespace

size_t csv_field_room(size_t size)
{
    return 3 * size + 3;
}

char *put_csv_field(char *o, const char *text, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + size;
    const bool guard = size > 0 && starts_formula(text[0]);
    const size_t plain = csv_plain_run(p, end);
    if (plain == size && !guard) { /* the common field: as it is */
        memcpy(o, text, size);
        return o + size;
    }
    bool quote = false;
    for (const unsigned char *q = p + plain; q < end && !quote; q++)
        quote = *q == '"' || *q == ',' || *q == '\n' || *q == '\r';
    if (quote)
        *o++ = '"';
    if (guard)
        *o++ = '\'';
    while (p < end) {
        const size_t run = csv_plain_run(p, end);
        memcpy(o, p, run);
        o += run;
        p += run;
        if (p == end)
            break;
        const unsigned char c = *p++;
        if (c == '"') {
            *o++ = '"';
            *o++ = '"';
        } else if (c < 0x80) {
            *o++ = char(c);
        } else {
            o = put_utf8_of_byte(o, c);
        }
    }
    if (quote)
        *o++ = '"';
    return o;
}

void append_csv_field(std::string &out, const char *text, size_t size)
{
    const size_t start = out.size();
    out.resize(start + csv_field_room(size));
    char *const first = &out[start];
    out.resize(start + size_t(put_csv_field(first, text, size) - first));
}

std::string name_as_utf8(const std::string &name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name.data());
    const unsigned char *const end = p + name.size();
    while (p < end) {
        const size_t size = *p < 0x80 ? 1 : utf8_sequence(p, end);
        if (size == 0)
            break;
        p += size;
    }
    if (p == end)
        return name;
    std::string out(3 * name.size(), '\0');
    char *o = &out[0];
    for (const char c : name)
        o = put_utf8_of_byte(o, static_cast<unsigned char>(c));
    out.resize(size_t(o - out.data()));
    return out;
}

void append_json_utf8(std::string &out, const std::string &text)
{
    out += '"';
    char escape[8];
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || kJsonPlain.plain[byte])
            out += c;
        else
            out.append(escape, size_t(put_json_escape(escape, byte) - escape));
    }
    out += '"';
}

std::string base64(const void *data, size_t size)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *b = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t n = uint32_t(b[i]) << 16 | (i + 1 < size ? uint32_t(b[i + 1]) << 8 : 0) |
                           (i + 2 < size ? b[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < size ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}
