/*
 * fingerprint.h - the shape of a message with its literals taken out, so
 * that calls and statements that differ only in their values fall into one
 * group: numbers and quoted strings become "?", runs of white space one
 * blank (none at either end), and letters, on request, lower case.
 */
#ifndef KIVTRACE_FINGERPRINT_H
#define KIVTRACE_FINGERPRINT_H

#include <stddef.h>

#include <string>

/* The placeholder that stands for each literal. */
#define FINGERPRINT_LITERAL "?"

/* The pieces a text is read in, from its start, each ending where the
   next begins:
   - white space, a run of it;
   - a string in single or double quotes, a doubled quote standing for
     itself inside it; one left open runs to the end of the text;
   - a number that does not continue a word: 42, 3.25, 1e-9, 0x80040e14
     (the 1 of "t1" or "utf8" is part of a name and stays);
   - a word: letters, digits and '_' (see is_word_byte), from a letter on;
   - any other byte, alone. */
enum TextPiece : unsigned char { PIECE_SPACE, PIECE_STRING, PIECE_NUMBER, PIECE_WORD, PIECE_OTHER };

/* The piece that starts at p, before end: its kind, and where it ends. */
const char *next_piece(const char *p, const char *end, TextPiece &kind);

/* Whether a piece is a literal: a string or a number. */
inline bool piece_is_literal(TextPiece kind)
{
    return kind == PIECE_STRING || kind == PIECE_NUMBER;
}

/* Writes the fingerprint of [text, text + size) into out (replacing what
   it held): each literal as FINGERPRINT_LITERAL, white space as one blank
   between pieces.  With fold_case, ASCII letters outside literals are
   made lower case. */
void fingerprint(const char *text, size_t size, bool fold_case, std::string &out);

/* Whether a byte belongs to a word: a letter, a digit, '_', or any byte of
   0x80 and above (the letters of 8-bit code pages). */
inline bool is_word_byte(unsigned char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' ||
           c >= 0x80;
}

#endif /* KIVTRACE_FINGERPRINT_H */
