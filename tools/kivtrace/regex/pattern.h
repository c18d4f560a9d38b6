/*
 * pattern.h - regular expressions for --grep, in linear time whatever the
 * text: a Thompson machine run over the bytes, never recursive in the text,
 * so a line of many megabytes costs time but no stack.  A search first looks
 * for a run of bytes that every match holds (find_literal), then runs
 * the machine as a DFA made as the text needs it (dfa.h), with the machine
 * run state by state as the reference and the fall-back.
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

struct ByteSet {
    uint64_t bits[4];
};

enum PatternOp : uint8_t {
    OP_BYTE,       /* one byte of sets[a] */
    OP_SPLIT,      /* go on at a and at b */
    OP_JUMP,       /* go on at a */
    OP_LINE_START, /* at the start of the text or after a line break */
    OP_LINE_END,   /* at the end of the text or before a line break */
    OP_MATCH,
};

struct PatternStep {
    PatternOp op;
    uint32_t a, b;
};

/* The steps reached from those on the stack without taking a byte, each
   at most once: a step is followed when its mark is not generation, and is
   then marked.  A line start is passed when after_break, a line end when
   before_break.  reach(step) is called for each byte-taking step reached,
   in the order the machine prefers them.  Empties the stack; true when the
   match is among the steps reached. */
template <typename Reach>
bool pattern_close(const std::vector<PatternStep> &steps, std::vector<uint32_t> &stack,
                   std::vector<uint32_t> &mark, uint32_t generation, bool after_break,
                   bool before_break, Reach reach)
{
    bool match = false;
    while (!stack.empty()) {
        const uint32_t at = stack.back();
        stack.pop_back();
        if (mark[at] == generation)
            continue;
        mark[at] = generation;
        const PatternStep &step = steps[at];
        switch (step.op) {
        case OP_BYTE:
            reach(at);
            break;
        case OP_SPLIT:
            stack.push_back(step.b);
            stack.push_back(step.a);
            break;
        case OP_JUMP:
            stack.push_back(step.a);
            break;
        case OP_LINE_START:
            if (after_break)
                stack.push_back(at + 1);
            break;
        case OP_LINE_END:
            if (before_break)
                stack.push_back(at + 1);
            break;
        case OP_MATCH:
            match = true;
            break;
        }
    }
    return match;
}

/* The states of the machine at one position of the text. */
struct StateList {
    std::vector<uint32_t> steps;
    std::vector<uint32_t> mark; /* mark[step] == generation: the step is in the list */
    uint32_t generation;
};

struct Pattern {
    std::vector<PatternStep> steps;
    std::vector<ByteSet> sets;
    ByteSet first;       /* the bytes a match can start with, */
    bool first_known;    /* when every match starts with one */
    std::string literal; /* bytes that every match holds, in a row ("" when none) */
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

/* Where the literal first stands in the text, or nullptr: its first and
   last bytes looked for together, many places at a time. */
const char *find_literal(const char *text, size_t size, const std::string &literal);

#endif /* KIVTRACE_PATTERN_H */
