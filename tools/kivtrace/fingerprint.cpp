/*
 * fingerprint.cpp - replacing the literals of a message.
 */
#include "fingerprint.h"

namespace {

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(unsigned char c)
{
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/* The end of a quoted string that starts at p (on its quote). */
const char *skip_quoted(const char *p, const char *end)
{
    const char quote = *p++;
    while (p < end) {
        if (*p++ != quote)
            continue;
        if (p < end && *p == quote) {
            p++; /* a doubled quote */
            continue;
        }
        return p;
    }
    return end;
}

/* The end of a number that starts at p (on a digit). */
const char *skip_number(const char *p, const char *end)
{
    if (end - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x' && is_hex_digit(p[2])) {
        p += 2;
        while (p < end && is_hex_digit(*p))
            p++;
        return p;
    }
    while (p < end && is_digit(*p))
        p++;
    if (end - p > 1 && *p == '.' && is_digit(p[1])) {
        p++;
        while (p < end && is_digit(*p))
            p++;
    }
    if (p < end && (*p | 0x20) == 'e') {
        const char *q = p + 1;
        if (q < end && (*q == '+' || *q == '-'))
            q++;
        if (q < end && is_digit(*q)) {
            while (q < end && is_digit(*q))
                q++;
            p = q;
        }
    }
    return p;
}

} // namespace

void fingerprint(const char *text, size_t size, bool fold_case, std::string &out)
{
    out.clear();
    const char *p = text, *end = text + size;
    bool space = false;   /* white space was skipped since the last byte written */
    bool in_word = false; /* the byte before p continues a word */
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (is_space(c)) {
            space = true;
            in_word = false;
            p++;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        if (c == '\'' || c == '"') {
            p = skip_quoted(p, end);
            out += FINGERPRINT_LITERAL;
            in_word = false;
        } else if (is_digit(c) && !in_word) {
            p = skip_number(p, end);
            out += FINGERPRINT_LITERAL;
            in_word = false;
        } else {
            out += fold_case && c >= 'A' && c <= 'Z' ? char(c | 0x20) : char(c);
            in_word = is_word_byte(c);
            p++;
        }
    }
}
