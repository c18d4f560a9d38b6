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

/* The piece that starts at p (before end): its kind, and where it ends.
   Each byte of a word is handed to word_byte as it is read.  In line, and
   the commonest first (the letters of words, then the blanks between), for
   the fingerprint's loop. */
template <typename WordByte>
inline __attribute__((always_inline)) const unsigned char *
read_piece(const unsigned char *p, const unsigned char *end, TextPiece &kind, WordByte word_byte)
{
    const unsigned char cls = kClasses.of[*p];
    if (cls & CLASS_LETTER) {
        kind = PIECE_WORD;
        do
            word_byte(*p++);
        while (p < end && (kClasses.of[*p] & (CLASS_LETTER | CLASS_DIGIT)));
        return p;
    }
    if (cls & CLASS_SPACE) {
        kind = PIECE_SPACE;
        do
            p++;
        while (p < end && (kClasses.of[*p] & CLASS_SPACE));
        return p;
    }
    const char *const text = reinterpret_cast<const char *>(p);
    const char *const stop = reinterpret_cast<const char *>(end);
    if (cls & CLASS_DIGIT) {
        /* Digits that continue a word were taken with it above. */
        kind = PIECE_NUMBER;
        return reinterpret_cast<const unsigned char *>(skip_number(text, stop));
    }
    if (cls & CLASS_QUOTE) {
        kind = PIECE_STRING;
        return reinterpret_cast<const unsigned char *>(skip_quoted(text, stop));
    }
    kind = PIECE_OTHER;
    return p + 1;
}

} // namespace

const char *next_piece(const char *p, const char *end, TextPiece &kind)
{
    return reinterpret_cast<const char *>(read_piece(reinterpret_cast<const unsigned char *>(p),
                                                     reinterpret_cast<const unsigned char *>(end),
                                                     kind, [](unsigned char) {}));
}

void fingerprint(const char *text, size_t size, bool fold_case, std::string &out)
{
    /* Nothing grows: a literal becomes one byte, a run of blanks one. */
    out.resize(size);
    char *const first = &out[0];
    char *o = first;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text), *end = p + size;
    const unsigned char *const fold = fold_case ? kClasses.lower : kClasses.same;
    while (p < end) {
        TextPiece kind;
        p = read_piece(p, end, kind, [&](unsigned char c) { *o++ = char(fold[c]); });
        if (kind == PIECE_SPACE) {
            if (o != first) /* none at the start; one at the end is taken back below */
                *o++ = ' ';
        } else if (piece_is_literal(kind)) {
            *o++ = FINGERPRINT_LITERAL[0];
        } else if (kind == PIECE_OTHER) {
            *o++ = char(p[-1]);
        }
    }
    /* Every blank written stands for a run of white space: one at the end
       is the trailing white space of the text. */
    if (o != first && o[-1] == ' ')
        o--;
    out.resize(size_t(o - first));
}
