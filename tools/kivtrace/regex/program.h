/*
 * program.h - the machine a pattern compiles to, as both its runs see it
 * (nfa.cpp state by state, dfa.cpp as a DFA): steps that take a byte of a
 * set, split, jump, test an anchor or match, and the closure over those
 * that take no byte.
 */
#ifndef KIVTRACE_PROGRAM_H
#define KIVTRACE_PROGRAM_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct ByteSet {
    uint64_t bits[4];
};

inline bool byte_set_has(const ByteSet &set, unsigned byte)
{
    return (set.bits[byte >> 6] >> (byte & 63)) & 1;
}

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

/* The steps, from step 0 to the match, and the sets their bytes are of. */
struct Program {
    std::vector<PatternStep> steps;
    std::vector<ByteSet> sets;
};

/* Starts a new generation of marks over steps steps, in which no step is
   marked: the marks are cleared only when the count wraps around or the
   steps are others. */
inline void next_generation(std::vector<uint32_t> &mark, uint32_t &generation, size_t steps)
{
    if (mark.size() != steps) {
        mark.assign(steps, 0);
        generation = 0;
    }
    if (++generation == 0) {
        mark.assign(steps, 0);
        generation = 1;
    }
}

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

#endif /* KIVTRACE_PROGRAM_H */
