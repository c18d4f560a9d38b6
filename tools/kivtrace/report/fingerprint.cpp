/*
 * fingerprint.cpp - replacing the literals of a message.
 */
#include "report/fingerprint.h"

static_assert(sizeof FINGERPRINT_LITERAL == 2, "the placeholder is one byte");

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

enum : unsigned char { CLASS_SPACE = 1, CLASS_QUOTE = 2, CLASS_DIGIT = 4, CLASS_LETTER = 8 };

/* What each byte is to a fingerprint, and its lower case. */
struct ByteClasses {
    unsigned char of[256];
    unsigned char lower[256], same[256];
    ByteClasses() : of()
    {
        for (unsigned c = 0; c < 256; c++) {
            same[c] = lower[c] = static_cast<unsigned char>(c);
            if (c >= 'A' && c <= 'Z')
                lower[c] = static_cast<unsigned char>(c | 0x20);
            if (is_space(static_cast<unsigned char>(c)))
                of[c] = CLASS_SPACE;
            else if (c == '\'' || c == '"')
                of[c] = CLASS_QUOTE;
            else if (is_digit(static_cast<unsigned char>(c)))
                of[c] = CLASS_DIGIT;
            else if (is_word_byte(static_cast<unsigned char>(c)))
                of[c] = CLASS_LETTER;
        }
    }
};
const ByteClasses kClasses;

} // namespace

void fingerprint(const char *text, size_t size, bool fold_case, std::string &out)
{
    /* Nothing grows: a literal becomes one byte, a run of blanks one. */
    out.resize(size);
    char *const first = &out[0];
    char *o = first;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + size;
    const unsigned char *const fold = fold_case ? kClasses.lower : kClasses.same;
    /* The commonest first: the letters of words, then the blanks between. */
    while (p < end) {
        const unsigned char c = *p;
        const unsigned char cls = kClasses.of[c];
        if (cls & CLASS_LETTER) {
            do
                *o++ = char(fold[*p++]);
            while (p < end && (kClasses.of[*p] & (CLASS_LETTER | CLASS_DIGIT)));
        } else if (cls & CLASS_SPACE) {
            do
                p++;
            while (p < end && (kClasses.of[*p] & CLASS_SPACE));
            if (o != first) /* none at the start; one at the end is taken back below */
                *o++ = ' ';
        } else if (cls & CLASS_DIGIT) {
            /* Digits that continue a word were taken with it above. */
            p = reinterpret_cast<const unsigned char *>(
                skip_number(reinterpret_cast<const char *>(p),
                            reinterpret_cast<const char *>(end)));
            *o++ = FINGERPRINT_LITERAL[0];
        } else if (cls & CLASS_QUOTE) {
            p = reinterpret_cast<const unsigned char *>(
                skip_quoted(reinterpret_cast<const char *>(p),
                            reinterpret_cast<const char *>(end)));
            *o++ = FINGERPRINT_LITERAL[0];
        } else {
            *o++ = char(c);
            p++;
        }
    }
    /* Every blank written stands for a run of white space: one at the end
       is the trailing white space of the text. */
    if (o != first && o[-1] == ' ')
        o--;
    out.resize(size_t(o - first));
}
