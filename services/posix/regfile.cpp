/*
 * regfile.cpp (POSIX) - the reader of registry export files (regfile.h).
 * The file is first brought to 8-bit text (a UTF-16LE file to UTF-8), then
 * read line by line; a value's name and data are built in growing buffers
 * and handed to the sink.
 */
#include "regfile.h"
#include "posix_os.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kHeader4[] = "REGEDIT4";
const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kMachineRoot[] = "HKEY_LOCAL_MACHINE";
const char *const kOtherRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_USERS",
                                   "HKEY_CURRENT_CONFIG"};

enum KeyState {
    NO_KEY,      /* before the first key: values are dropped */
    MACHINE_KEY, /* a key of HKEY_LOCAL_MACHINE: values are handed on */
    OTHER_KEY,   /* a key of another root: values are checked and skipped */
    DELETED_KEY, /* after "[-key]": values are dropped */
    DROPPED_KEY  /* after a key line that names no key: dropped with it */
};

/* The longest value name the registry takes, in UTF-16 units. */
const size_t kValueNameMax = 16383;

/* What reading a line gives: nullptr when it was taken, kOutOfMemory when
   memory ran out or the sink stopped the read, otherwise the reason it is
   dropped. */
typedef const char *Outcome;
const char kOutOfMemory[] = "out of memory";
const char kZeroEscapeInAString[] = "\\0 in a string";
const char kZeroEscapeInAName[] = "\\0 in a name";

/* A byte buffer that grows as it is written; failed is set by a failed
   growth, so that one check at the end finds it. */
struct Buffer {
    BYTE *bytes;
    size_t size;
    size_t capacity;
    int failed;
};

struct Reader {
    const char *at; /* start of the next line */
    const char *end;
    size_t line;       /* the number of the line last taken, 1-based */
    int utf16_strings; /* version 5.00: string types' hex data is UTF-16LE */
    KeyState key;
    Buffer name;
    Buffer data;
    Buffer converted;
    const RegFileSink *sink;
};

/* A line or part of one: [at, end). */
struct Span {
    const char *at;
    const char *end;
};

void put_byte(Buffer *buffer, BYTE byte)
{
    if (buffer->size == buffer->capacity) {
        const size_t capacity = buffer->capacity ? buffer->capacity * 2 : 64;
        BYTE *bytes = (BYTE *)realloc(buffer->bytes, capacity);
        if (bytes == nullptr) {
            buffer->failed = 1;
            return;
        }
        buffer->bytes = bytes;
        buffer->capacity = capacity;
    }
    buffer->bytes[buffer->size++] = byte;
}

void put_utf8(Buffer *buffer, unsigned long code)
{
    if (code < 0x80) {
        put_byte(buffer, (BYTE)code);
    } else if (code < 0x800) {
        put_byte(buffer, (BYTE)(0xC0 | (code >> 6)));
        put_byte(buffer, (BYTE)(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        put_byte(buffer, (BYTE)(0xE0 | (code >> 12)));
        put_byte(buffer, (BYTE)(0x80 | ((code >> 6) & 0x3F)));
        put_byte(buffer, (BYTE)(0x80 | (code & 0x3F)));
    } else {
        put_byte(buffer, (BYTE)(0xF0 | (code >> 18)));
        put_byte(buffer, (BYTE)(0x80 | ((code >> 12) & 0x3F)));
        put_byte(buffer, (BYTE)(0x80 | ((code >> 6) & 0x3F)));
        put_byte(buffer, (BYTE)(0x80 | (code & 0x3F)));
    }
}

unsigned unit_at(const BYTE *bytes, size_t i)
{
    return (unsigned)bytes[2 * i] | ((unsigned)bytes[2 * i + 1] << 8);
}

int is_high_surrogate(unsigned unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}
int is_low_surrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit < 0xE000;
}

/* UTF-16LE to UTF-8, zeros kept, a lone surrogate made U+FFFD (as the
   conversion to a UTF-8 code page does); an odd last byte is dropped. */
void utf16_to_utf8(const BYTE *bytes, size_t size, Buffer *out)
{
    const size_t units = size / 2;
    for (size_t i = 0; i < units; i++) {
        const unsigned unit = unit_at(bytes, i);
        unsigned long code = unit;
        if (is_high_surrogate(unit) && i + 1 < units && is_low_surrogate(unit_at(bytes, i + 1)))
            code =
                0x10000 + (((unsigned long)unit - 0xD800) << 10) + (unit_at(bytes, ++i) - 0xDC00);
        else if (is_high_surrogate(unit) || is_low_surrogate(unit))
            code = 0xFFFD;
        put_utf8(out, code);
    }
}

int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* The blanks C's number conversion skips; line breaks end a line first. */
int is_space(char c)
{
    return is_blank(c) || c == '\v' || c == '\f';
}

const char *skip_blanks(const char *at, const char *end)
{
    while (at < end && is_blank(*at))
        at++;
    return at;
}

/* Whether the rest of the line is empty or a comment. */
int at_line_end(const char *at, const char *end)
{
    at = skip_blanks(at, end);
    return at == end || *at == ';';
}

/* The next line without its line break (CR LF, LF or a lone CR) and
   without its leading blanks; at is NULL when the text has no more lines. */
Span next_line(Reader *reader)
{
    Span line = {nullptr, nullptr};
    if (reader->at >= reader->end)
        return line;
    const char *start = reader->at;
    const char *stop = start;
    while (stop < reader->end && *stop != '\n' && *stop != '\r')
        stop++;
    reader->at = stop;
    if (reader->at < reader->end && *reader->at++ == '\r' && reader->at < reader->end &&
        *reader->at == '\n')
        reader->at++;
    reader->line++;
    line.at = skip_blanks(start, stop);
    line.end = stop;
    return line;
}

void report_drop(Reader *reader, size_t line, const char *reason)
{
    if (reader->sink->dropped != nullptr)
        reader->sink->dropped(reader->sink->context, line, reason);
}

/* Whether the span starts with word, in this case; at is moved past it. */
int take_word(const char **at, const char *end, const char *word)
{
    const size_t length = strlen(word);
    if ((size_t)(end - *at) < length || memcmp(*at, word, length) != 0)
        return 0;
    *at += length;
    return 1;
}

int same_text(const char *at, const char *end, const char *text)
{
    const size_t length = strlen(text);
    return (size_t)(end - at) == length && kiv_posix::same_name(at, length, text, length);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* What take_c_number found. */
enum NumberForm { NO_NUMBER, NUMBER, OVERFLOW };

/* A number as C's strtoul reads it in base 16 with a 32-bit unsigned long:
   blanks, a sign, "0x" (when prefixed is set), digits, a negative number
   taken modulo 2^32.  An overflow is told apart from all ones, which
   "ffffffff" and "-1" give.  With NO_NUMBER *at is left where it was. */
const unsigned long kAllOnes = 0xFFFFFFFFul;
NumberForm take_c_number(const char **at, const char *end, int prefixed, unsigned long *number)
{
    const char *p = *at;
    while (p < end && is_space(*p))
        p++;
    const int negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        p++;
    if (prefixed && end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        hex_digit(p[2]) >= 0)
        p += 2;
    if (p == end || hex_digit(*p) < 0)
        return NO_NUMBER;
    unsigned long value = 0;
    int overflow = 0;
    for (; p < end && hex_digit(*p) >= 0; p++) {
        if (value > (kAllOnes >> 4))
            overflow = 1;
        value = ((value << 4) | (unsigned long)hex_digit(*p)) & kAllOnes;
    }
    *number = overflow ? kAllOnes : negative ? (0 - value) & kAllOnes : value;
    *at = p;
    return overflow ? OVERFLOW : NUMBER;
}

/* What take_quoted found. */
enum QuotedForm { QUOTED, UNTERMINATED, ZERO_ESCAPE };

/* A quoted text with its escapes, *at on the opening quote, into out; *at
   ends past the closing quote.  Escapes other than \\ \" \n \r keep the
   character after the backslash, but for \0, which the importer refuses
   (it would end the text): the line is dropped. */
QuotedForm take_quoted(const char **at, const char *end, Buffer *out)
{
    const char *p = *at + 1;
    for (;;) {
        if (p >= end)
            return UNTERMINATED;
        char c = *p++;
        if (c == '"')
            break;
        if (c == '\\') {
            if (p >= end)
                return UNTERMINATED;
            c = *p++;
            if (c == '0')
                return ZERO_ESCAPE;
            if (c == 'n')
                c = '\n';
            else if (c == 'r')
                c = '\r';
        }
        put_byte(out, (BYTE)c);
    }
    *at = p;
    return QUOTED;
}

/* The next line that is neither blank nor a comment; at is NULL at the end. */
Span next_data_line(Reader *reader)
{
    Span line = next_line(reader);
    while (line.at != nullptr && at_line_end(line.at, line.end))
        line = next_line(reader);
    return line;
}

/* A comma-separated list of bytes from *line on, over as many lines as its
   continuation marks (a backslash after "hex:" or a comma) take in.  A
   trailing comma is allowed; blank and comment lines inside the list are
   passed over. */
Outcome take_hex_list(Reader *reader, Span *line, Buffer *out)
{
    const char *p = line->at;
    int continued = 0;
    for (;;) {
        /* here after "hex:", a comma or a continuation */
        p = skip_blanks(p, line->end);
        if (at_line_end(p, line->end))
            return nullptr;
        if (*p == '\\' && continued)
            return "continuation mark without a byte before it";
        if (*p == '\\') {
            if (!at_line_end(p + 1, line->end))
                return "text after a continuation mark";
            *line = next_data_line(reader);
            if (line->at == nullptr)
                return nullptr;
            p = line->at;
            continued = 1;
            continue;
        }
        continued = 0;
        unsigned long byte;
        const NumberForm form = take_c_number(&p, line->end, 1, &byte);
        if (form == NO_NUMBER)
            return "not a hex byte";
        if (form == OVERFLOW || byte > 0xFF)
            return "hex byte out of range";
        put_byte(out, (BYTE)byte);
        if (p < line->end && *p == ',') {
            p++;
            continue;
        }
        if (!at_line_end(p, line->end))
            return "bad hex list";
        return nullptr;
    }
}

int is_string_type(unsigned long type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

Outcome hand_on_value(Reader *reader, DWORD type, const Buffer *data)
{
    if (data->failed || reader->name.failed)
        return kOutOfMemory;
    if (reader->key != MACHINE_KEY)
        return nullptr;
    if (!reader->sink->value(reader->sink->context, (const char *)reader->name.bytes,
                             reader->name.size, type, data->bytes, (DWORD)data->size))
        return kOutOfMemory;
    return nullptr;
}

/* Text data given as hex ends in a zero character: one is added when the
   data has characters and its last is not zero.  In a version 5.00 file the
   data is UTF-16LE (an odd last byte is dropped), given as UTF-8. */
Outcome hand_on_text_data(Reader *reader, DWORD type)
{
    Buffer *data = &reader->data;
    const size_t size = data->size;
    if (reader->utf16_strings) {
        utf16_to_utf8(data->bytes, size, &reader->converted);
        data = &reader->converted;
        const size_t units = size / 2;
        if (size > 0 && (units == 0 || unit_at(reader->data.bytes, units - 1) != 0))
            put_byte(data, 0);
    } else if (size > 0 && data->bytes[size - 1] != 0) {
        put_byte(data, 0);
    }
    return hand_on_value(reader, type, data);
}

/* hex: or hex(N): with its list; p is past "hex". */
Outcome take_hex_value(Reader *reader, const char *p, Span *line)
{
    unsigned long type = REG_BINARY;
    if (p < line->end && *p == '(') {
        p++;
        const NumberForm form = take_c_number(&p, line->end, 0, &type);
        if (form == NO_NUMBER)
            type = 0; /* "hex():" is type 0, as C's conversion of nothing */
        if (form == OVERFLOW || !take_word(&p, line->end, ")"))
            return "bad value type";
    }
    if (!take_word(&p, line->end, ":"))
        return "bad value type";
    line->at = p;
    const Outcome outcome = take_hex_list(reader, line, &reader->data);
    if (outcome != nullptr)
        return outcome;
    if (is_string_type(type))
        return hand_on_text_data(reader, (DWORD)type);
    return hand_on_value(reader, (DWORD)type, &reader->data);
}

/* dword: with 1 to 8 hex digits, blanks around them; none at all before a
   comment is 0, as the importer reads it. */
Outcome take_dword_value(Reader *reader, const char *p, const char *end)
{
    p = skip_blanks(p, end);
    unsigned long number = 0;
    int digits = 0;
    for (; p < end && hex_digit(*p) >= 0; p++) {
        if (++digits > 8)
            return "dword of more than 8 digits";
        number = number * 16 + (unsigned long)hex_digit(*p);
    }
    if (!at_line_end(p, end) || (digits == 0 && p == end))
        return "bad dword";
    for (int i = 0; i < 4; i++)
        put_byte(&reader->data, (BYTE)(number >> (8 * i)));
    return hand_on_value(reader, REG_DWORD, &reader->data);
}

Outcome take_text_value(Reader *reader, const char *p, const char *end)
{
    const QuotedForm form = take_quoted(&p, end, &reader->data);
    if (form == ZERO_ESCAPE)
        return kZeroEscapeInAString;
    if (form == UNTERMINATED)
        return "unterminated string";
    if (!at_line_end(p, end))
        return "text after a string";
    put_byte(&reader->data, 0);
    return hand_on_value(reader, REG_SZ, &reader->data);
}

Outcome take_value_deletion(Reader *reader, const char *p, const char *end)
{
    if (!at_line_end(p + 1, end))
        return "text after a deletion";
    if (reader->name.failed)
        return kOutOfMemory;
    if (reader->key == MACHINE_KEY &&
        !reader->sink->value_deleted(reader->sink->context, (const char *)reader->name.bytes,
                                     reader->name.size))
        return kOutOfMemory;
    return nullptr;
}

/* Characters of a name, counted as UTF-16 units (8-bit text: bytes). */
size_t name_units(const Buffer *name)
{
    size_t units = 0;
    for (size_t i = 0; i < name->size; i++) {
        const BYTE byte = name->bytes[i];
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0 && byte < 0xF8; /* a pair of surrogates */
    }
    return units;
}

/* The data after "name"=, p on it. */
Outcome take_value_data(Reader *reader, const char *p, Span *line)
{
    if (p < line->end && *p == '-')
        return take_value_deletion(reader, p, line->end);
    if (p < line->end && *p == '"')
        return take_text_value(reader, p, line->end);
    if (take_word(&p, line->end, "dword:"))
        return take_dword_value(reader, p, line->end);
    if (take_word(&p, line->end, "hex"))
        return take_hex_value(reader, p, line);
    return "unknown value data";
}

/* "name"=... or @=..., the line starting with the quote or the @.  Values
   of no key are read (a hex list takes its lines in) and then dropped. */
Outcome take_value(Reader *reader, Span *line)
{
    reader->name.size = 0;
    reader->data.size = 0;
    reader->converted.size = 0;
    const char *p = line->at;
    Outcome outcome = nullptr;
    if (*p == '@') {
        p++;
    } else {
        const QuotedForm form = take_quoted(&p, line->end, &reader->name);
        if (form != QUOTED)
            outcome = form == ZERO_ESCAPE ? kZeroEscapeInAName : "unterminated name";
    }
    if (outcome == nullptr && name_units(&reader->name) > kValueNameMax)
        outcome = "value name too long";
    p = skip_blanks(p, line->end);
    if (outcome == nullptr && !take_word(&p, line->end, "="))
        outcome = "no = after the name";
    if (outcome == nullptr)
        outcome = take_value_data(reader, skip_blanks(p, line->end), line);
    if (reader->key == DROPPED_KEY && outcome != kOutOfMemory)
        return nullptr; /* dropped with its key */
    if (outcome == nullptr && reader->key == NO_KEY)
        return "value outside a key";
    if (outcome == nullptr && reader->key == DELETED_KEY)
        return "value of a deleted key";
    return outcome;
}

/* [root\path] or [-root\path]: the name runs to the line's last ']'.  A
   line without one is dropped and the key before it stays; a name that is
   no key drops the key's block. */
Outcome take_key(Reader *reader, const Span *line)
{
    const char *end = line->end;
    while (end > line->at && end[-1] != ']')
        end--;
    if (end == line->at)
        return "unclosed key name";
    if (line->at + 1 < line->end && is_blank(line->at[1]))
        return "blank before the key name";
    end--;
    const char *p = line->at + 1;
    const int deleted = p < end && *p == '-';
    if (deleted)
        p++;
    const char *root = p;
    while (p < end && *p != '\\')
        p++;
    const int machine = same_text(root, p, kMachineRoot);
    int known = machine;
    for (const char *other : kOtherRoots)
        known |= same_text(root, p, other);
    reader->key = DROPPED_KEY;
    if (!known)
        return "unknown root key";
    if (p < end)
        p++;
    if (p < end && *p == '\\')
        return "backslash after the root key";
    if (deleted && p == end)
        return "root key deleted";
    reader->key = deleted ? DELETED_KEY : machine ? MACHINE_KEY : OTHER_KEY;
    if (machine && !reader->sink->key(reader->sink->context, p, (size_t)(end - p), deleted))
        return kOutOfMemory;
    return nullptr;
}

/* The first line: one of the two headers, exactly, after any blanks. */
int take_header(Reader *reader)
{
    Span line = next_line(reader);
    if (line.at == nullptr)
        return 0;
    if (line.end - line.at == (ptrdiff_t)strlen(kHeader4) &&
        take_word(&line.at, line.end, kHeader4))
        return 1;
    if (line.end - line.at == (ptrdiff_t)strlen(kHeader5) &&
        take_word(&line.at, line.end, kHeader5)) {
        reader->utf16_strings = 1;
        return 1;
    }
    return 0;
}

/* Every line after the header; a line that cannot be read is dropped. */
LONG take_lines(Reader *reader)
{
    for (;;) {
        Span line = next_line(reader);
        if (line.at == nullptr)
            return ERROR_SUCCESS;
        const size_t number = reader->line;
        if (at_line_end(line.at, line.end))
            continue;
        Outcome outcome;
        if (*line.at == '[')
            outcome = take_key(reader, &line);
        else if (*line.at == '"' || *line.at == '@')
            outcome = take_value(reader, &line);
        else
            outcome = "not a key, a value or a comment";
        if (outcome == kOutOfMemory)
            return ERROR_NOT_ENOUGH_MEMORY;
        if (outcome != nullptr)
            report_drop(reader, number, outcome);
    }
}

/* Reads the text, which ends at its first zero byte. */
LONG read_text(const char *text, size_t size, const RegFileSink *sink)
{
    const char *zero = size > 0 ? (const char *)memchr(text, '\0', size) : nullptr;
    Reader reader = {};
    reader.at = text;
    reader.end = zero != nullptr ? zero : text + size;
    reader.sink = sink;
    LONG result = ERROR_BADDB;
    if (take_header(&reader))
        result = take_lines(&reader);
    else
        report_drop(&reader, 1, "not a registry file: no header");
    free(reader.name.bytes);
    free(reader.data.bytes);
    free(reader.converted.bytes);
    return result;
}

} // namespace

/* Reads a UTF-16LE file as the UTF-8 text of its characters up to the
   first zero character. */
static LONG read_utf16(const BYTE *units, size_t size, const RegFileSink *sink)
{
    size_t length = 0;
    while (length + 1 < size && (units[length] != 0 || units[length + 1] != 0))
        length += 2;
    Buffer text = {};
    utf16_to_utf8(units, length, &text);
    LONG result = ERROR_NOT_ENOUGH_MEMORY;
    if (!text.failed)
        result = read_text((const char *)text.bytes, text.size, sink);
    free(text.bytes);
    return result;
}

LONG regfile_read(const BYTE *file, size_t size, const RegFileSink *sink)
{
    static const BYTE utf16Mark[] = {0xFF, 0xFE};
    if (size >= sizeof utf16Mark && memcmp(file, utf16Mark, sizeof utf16Mark) == 0)
        return read_utf16(file + sizeof utf16Mark, size - sizeof utf16Mark, sink);
    return read_text((const char *)file, size, sink);
}
