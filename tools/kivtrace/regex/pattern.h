/*
 * pattern.h - regular expressions for --grep, in linear time whatever the
 * text: a Thompson machine run over the bytes, never recursive in the text,
 * so a line of many megabytes costs time but no stack.  A search first looks
 * for the needles one of which every match holds (find_needles, with the
 * letters of -i in either case), then runs the machine as a DFA made as the text needs it (dfa.h),
 * with the machine run state by state as the reference and the fall-back.
 *
 * The syntax is the extended one: . [] [^] ^ $ * + ? {m,n} | ( ) (?: ),
 * the escapes \d \w \s (and \D \W \S), \t \n \r \f \v \xHH, and any other
 * punctuation escaped stands for itself.  ^ and $ match at line breaks too.
 */
#ifndef KIVTRACE_PATTERN_H
#define KIVTRACE_PATTERN_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "regex/dfa.h"
#include "regex/literal.h"
#include "regex/program.h"

/* The states of the machine at one position of the text. */
struct StateList {
    std::vector<uint32_t> steps;
    std::vector<uint32_t> mark; /* mark[step] == generation: the step is in the list */
    uint32_t generation;
};

struct Pattern {
    Program program;
    ByteSet first;      /* the bytes a match can start with, */
    bool first_known;   /* when every match starts with one */
    Needles needles;    /* one of which every match holds (none: nothing known), */
    bool needles_begin; /* every match begins with, */
    bool needles_match; /* and are the matches: any of them is one */
    /* Scratch of a search, kept to spare an allocation per line. */
    StateList lists[2];
    std::vector<uint32_t> stack;
    std::vector<size_t> starts[2]; /* per step of lists[i]: where its match began */
    Dfa dfa;
};

/* False for text that is no pattern, with the reason in error. */
bool pattern_compile(const std::string &text, bool ignore_case, Pattern &pattern,
                     std::string &error);

/* Whether the pattern matches anywhere in the text. */
bool pattern_search(Pattern &pattern, const char *text, size_t size);
/* The same, by the machine run state by state alone: the reference. */
bool pattern_search_nfa(Pattern &pattern, const char *text, size_t size);

/* The leftmost of the longest matches that start at or after from (^ and
   $ still see the text before and after): false when there is none.  In
   time linear in what it reads. */
bool pattern_find(Pattern &pattern, const char *text, size_t size, size_t from, size_t &start,
                  size_t &end);

#endif /* KIVTRACE_PATTERN_H */
