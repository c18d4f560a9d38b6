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
const char *const kOtherRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                   "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

enum KeyState {
    NO_KEY,      /* before the first key: values are not allowed */
    MACHINE_KEY, /* a key of HKEY_LOCAL_MACHINE: values are handed on */
    OTHER_KEY,   /* a key of another root: values are checked and dropped */
    DELETED_KEY  /* after "[-key]": values are not allowed */
};

/* A byte buffer that grows as it is written; written == 0 after a failed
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

int is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit < 0xDC00; }
int is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit < 0xE000; }

/* UTF-16LE to UTF-8.  strict: a zero unit or a lone surrogate fails (file
   text); otherwise zeros are kept and a lone surrogate becomes '?' (value
   data).  An odd last byte is dropped. */
LONG utf16_to_utf8(const BYTE *bytes, size_t size, int strict, Buffer *out)
{
    const size_t units = size / 2;
    for (size_t i = 0; i < units; i++) {
        const unsigned unit = unit_at(bytes, i);
        unsigned long code = unit;
        if (is_high_surrogate(unit) && i + 1 < units && is_low_surrogate(unit_at(bytes, i + 1))) {
            code = 0x10000 + (((unsigned long)unit - 0xD800) << 10) + (unit_at(bytes, ++i) - 0xDC00);
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (strict)
                return ERROR_BADDB;
            code = '?';
        } else if (unit == 0 && strict) {
            return ERROR_BADDB;
        }
        put_utf8(out, code);
    }
    return out->failed ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

int is_blank(char c) { return c == ' ' || c == '\t'; }

const char *skip_blanks(const char *at, const char *end)
{
    while (at < end && is_blank(*at))
        at++;
    return at;
}

/* The next line without its line break and without blanks at either end;
   at is NULL when the text has no more lines. */
Span next_line(Reader *reader)
{
    Span line = {nullptr, nullptr};
    if (reader->at >= reader->end)
        return line;
    const char *start = reader->at;
    const char *stop = (const char *)memchr(start, '\n', (size_t)(reader->end - start));
    reader->at = stop ? stop + 1 : reader->end;
    if (stop == nullptr)
        stop = reader->end;
    if (stop > start && stop[-1] == '\r')
        stop--;
    line.at = skip_blanks(start, stop);
    line.end = stop;
    while (line.end > line.at && is_blank(line.end[-1]))
        line.end--;
    return line;
}

int same_text(const char *at, const char *end, const char *text)
{
    const size_t length = strlen(text);
    return (size_t)(end - at) == length && kiv_posix::same_name(at, length, text, length);
}

/* Whether the span starts with word, any case; at is moved past it. */
int take_word(const char **at, const char *end, const char *word)
{
    const size_t length = strlen(word);
    if ((size_t)(end - *at) < length || !kiv_posix::same_name(*at, length, word, length))
        return 0;
    *at += length;
    return 1;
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

/* 1 to max hex digits at *at into *number; 0 when there are none or more. */
int take_hex_number(const char **at, const char *end, int max, unsigned long *number)
{
    int digits = 0;
    *number = 0;
    while (*at < end && hex_digit(**at) >= 0) {
        if (++digits > max)
            return 0;
        *number = *number * 16 + (unsigned long)hex_digit(**at);
        (*at)++;
    }
    return digits > 0;
}

/* A quoted text with its escapes, *at on the opening quote, into out; *at
   ends past the closing quote. */
LONG take_quoted(const char **at, const char *end, Buffer *out)
{
    const char *p = *at + 1;
    for (;;) {
        if (p >= end)
            return ERROR_BADDB;
        char c = *p++;
        if (c == '"')
            break;
        if (c == '\\') {
            if (p >= end)
                return ERROR_BADDB;
            switch (*p++) {
            case '\\': c = '\\'; break;
            case '"': c = '"'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            default: return ERROR_BADDB;
            }
        }
        put_byte(out, (BYTE)c);
    }
    *at = p;
    return ERROR_SUCCESS;
}

/* Whether the rest of the line is a continuation mark: a lone backslash. */
int is_continuation(const char *at, const char *end)
{
    return end - at == 1 && *at == '\\';
}

/* A comma-separated list of bytes from *line on, over as many lines as its
   continuation marks take in.  A trailing comma is allowed. */
LONG take_hex_list(Reader *reader, Span *line, Buffer *out)
{
    const char *p = line->at;
    for (;;) {
        p = skip_blanks(p, line->end);
        if (is_continuation(p, line->end)) {
            *line = next_line(reader);
            if (line->at == nullptr)
                return ERROR_SUCCESS;
            p = line->at;
            continue;
        }
        if (p == line->end)
            return ERROR_SUCCESS;
        unsigned long byte;
        if (!take_hex_number(&p, line->end, 2, &byte))
            return ERROR_BADDB;
        put_byte(out, (BYTE)byte);
        p = skip_blanks(p, line->end);
        if (p < line->end && *p == ',')
            p++;
        else if (p < line->end && !is_continuation(p, line->end))
            return ERROR_BADDB;
    }
}

int is_string_type(unsigned long type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

LONG hand_on_value(Reader *reader, DWORD type, const Buffer *data)
{
    if (reader->key != MACHINE_KEY)
        return ERROR_SUCCESS;
    if (!reader->sink->value(reader->sink->context, (const char *)reader->name.bytes,
                             reader->name.size, type, data->bytes, (DWORD)data->size))
        return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_SUCCESS;
}

/* hex: or hex(N): with its list; p is past "hex". */
LONG take_hex_value(Reader *reader, const char *p, Span *line)
{
    unsigned long type = REG_BINARY;
    if (p < line->end && *p == '(') {
        p++;
        if (!take_hex_number(&p, line->end, 8, &type) || !take_word(&p, line->end, ")"))
            return ERROR_BADDB;
    }
    if (!take_word(&p, line->end, ":"))
        return ERROR_BADDB;
    line->at = p;
    LONG result = take_hex_list(reader, line, &reader->data);
    if (result != ERROR_SUCCESS)
        return result;
    if (reader->data.failed)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!reader->utf16_strings || !is_string_type(type))
        return hand_on_value(reader, (DWORD)type, &reader->data);
    result = utf16_to_utf8(reader->data.bytes, reader->data.size, 0, &reader->converted);
    if (result != ERROR_SUCCESS)
        return result;
    return hand_on_value(reader, (DWORD)type, &reader->converted);
}

LONG take_dword_value(Reader *reader, const char *p, const char *end)
{
    unsigned long number;
    if (!take_hex_number(&p, end, 8, &number) || p != end)
        return ERROR_BADDB;
    for (int i = 0; i < 4; i++)
        put_byte(&reader->data, (BYTE)(number >> (8 * i)));
    if (reader->data.failed)
        return ERROR_NOT_ENOUGH_MEMORY;
    return hand_on_value(reader, REG_DWORD, &reader->data);
}

LONG take_text_value(Reader *reader, const char *p, const char *end)
{
    LONG result = take_quoted(&p, end, &reader->data);
    if (result != ERROR_SUCCESS)
        return result;
    if (p != end)
        return ERROR_BADDB;
    put_byte(&reader->data, 0);
    if (reader->data.failed)
        return ERROR_NOT_ENOUGH_MEMORY;
    return hand_on_value(reader, REG_SZ, &reader->data);
}

LONG take_value_deletion(Reader *reader, const char *p, const char *end)
{
    if (end - p != 1)
        return ERROR_BADDB;
    if (reader->key == MACHINE_KEY &&
        !reader->sink->value_deleted(reader->sink->context, (const char *)reader->name.bytes,
                                     reader->name.size))
        return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_SUCCESS;
}

/* "name"=... or @=..., the line starting with the quote or the @. */
LONG take_value(Reader *reader, Span *line)
{
    if (reader->key == NO_KEY || reader->key == DELETED_KEY)
        return ERROR_BADDB;
    reader->name.size = 0;
    reader->data.size = 0;
    reader->converted.size = 0;
    const char *p = line->at;
    if (*p == '@') {
        p++;
    } else {
        const LONG result = take_quoted(&p, line->end, &reader->name);
        if (result != ERROR_SUCCESS)
            return result;
        if (reader->name.failed)
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    p = skip_blanks(p, line->end);
    if (!take_word(&p, line->end, "="))
        return ERROR_BADDB;
    p = skip_blanks(p, line->end);
    if (p < line->end && *p == '-')
        return take_value_deletion(reader, p, line->end);
    if (p < line->end && *p == '"')
        return take_text_value(reader, p, line->end);
    if (take_word(&p, line->end, "dword:"))
        return take_dword_value(reader, p, line->end);
    if (take_word(&p, line->end, "hex"))
        return take_hex_value(reader, p, line);
    return ERROR_BADDB;
}

/* [root\path] or [-root\path], the line being the whole bracket. */
LONG take_key(Reader *reader, const Span *line)
{
    if (line->end[-1] != ']' || line->end - line->at < 2)
        return ERROR_BADDB;
    const char *p = line->at + 1;
    const char *end = line->end - 1;
    const int deleted = p < end && *p == '-';
    if (deleted)
        p++;
    const char *root = p;
    while (p < end && *p != '\\')
        p++;
    int machine = same_text(root, p, kMachineRoot);
    int known = machine;
    for (const char *other : kOtherRoots)
        known |= same_text(root, p, other);
    if (!known)
        return ERROR_BADDB;
    while (p < end && *p == '\\')
        p++;
    if (deleted && p == end) /* a root cannot be deleted */
        return ERROR_BADDB;
    reader->key = deleted ? DELETED_KEY : machine ? MACHINE_KEY : OTHER_KEY;
    if (machine && !reader->sink->key(reader->sink->context, p, (size_t)(end - p), deleted))
        return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_SUCCESS;
}

LONG take_header(Reader *reader)
{
    const Span line = next_line(reader);
    if (line.at == nullptr)
        return ERROR_BADDB;
    if (same_text(line.at, line.end, kHeader4))
        return ERROR_SUCCESS;
    if (same_text(line.at, line.end, kHeader5)) {
        reader->utf16_strings = 1;
        return ERROR_SUCCESS;
    }
    return ERROR_BADDB;
}

LONG take_lines(Reader *reader)
{
    LONG result = take_header(reader);
    while (result == ERROR_SUCCESS) {
        Span line = next_line(reader);
        if (line.at == nullptr)
            break;
        if (line.at == line.end || *line.at == ';')
            continue;
        if (*line.at == '[')
            result = take_key(reader, &line);
        else if (*line.at == '"' || *line.at == '@')
            result = take_value(reader, &line);
        else
            result = ERROR_BADDB;
    }
    return result;
}

LONG read_text(const char *text, size_t size, const RegFileSink *sink)
{
    if (size == 0 || memchr(text, '\0', size) != nullptr)
        return ERROR_BADDB;
    Reader reader = {};
    reader.at = text;
    reader.end = text + size;
    reader.sink = sink;
    const LONG result = take_lines(&reader);
    free(reader.name.bytes);
    free(reader.data.bytes);
    free(reader.converted.bytes);
    return result;
}

} // namespace

LONG regfile_read(const BYTE *file, size_t size, const RegFileSink *sink)
{
    static const BYTE utf16Mark[] = {0xFF, 0xFE};
    static const BYTE utf8Mark[] = {0xEF, 0xBB, 0xBF};
    if (size >= sizeof utf16Mark && memcmp(file, utf16Mark, sizeof utf16Mark) == 0) {
        if (size % 2 != 0)
            return ERROR_BADDB;
        Buffer text = {};
        LONG result = utf16_to_utf8(file + 2, size - 2, 1, &text);
        if (result == ERROR_SUCCESS)
            result = read_text((const char *)text.bytes, text.size, sink);
        free(text.bytes);
        return result;
    }
    if (size >= sizeof utf8Mark && memcmp(file, utf8Mark, sizeof utf8Mark) == 0) {
        file += sizeof utf8Mark;
        size -= sizeof utf8Mark;
    }
    return read_text((const char *)file, size, sink);
}
