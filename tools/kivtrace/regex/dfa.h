/*
 * dfa.h - a faster run of a pattern's machine.  Each set of states the
 * machine can be in at once becomes one state of a DFA, made the first
 * time the text leads to it, with its moves kept in a table of bounded
 * size.  A full table is cleared and made anew as the text needs it; when
 * that happens so often that the table does not pay, the search gives up
 * and the state-by-state machine (nfa.cpp) runs in its place.
 */
#ifndef KIVTRACE_DFA_H
#define KIVTRACE_DFA_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "regex/program.h"

struct DfaState {
    bool after_break;      /* the byte before it was a line break (or none was) */
    uint8_t end_match;     /* whether the text may end here: 0 not known, 1 no, 2 yes */
    uint32_t first, count; /* its steps in Dfa::steps */
};

/* The bound of a table: the moves and steps of all its states together. */
enum { DFA_CACHE_BYTES = 4 << 20 };

struct Dfa {
    size_t cache_bytes = DFA_CACHE_BYTES;
    bool built;    /* the byte classes are made */
    bool given_up; /* the table thrashed: the state-by-state machine runs */
    uint32_t class_count;
    uint8_t classes[256];    /* a byte's class: bytes that no set tells apart share one */
    uint8_t class_byte[256]; /* a byte of each class */
    int32_t start[2];        /* the rows of the states a search starts in: after a
                                byte other than a line break, and after one (or none) */
    /* Per state, per class: the row of the next state (its index times
       class_count), DFA_UNKNOWN or DFA_MATCH. */
    std::vector<int32_t> moves;
    std::vector<DfaState> states;
    std::vector<uint32_t> steps;                   /* the steps of every state, one after another */
    std::unordered_map<std::string, int32_t> rows; /* a state's key to its row */
    /* Scratch, kept to spare allocations. */
    std::vector<uint32_t> mark, stack, closure, next;
    uint32_t generation;
    std::string key;
    uint64_t bytes_since_clear; /* to tell a table that pays from one that thrashes */
    unsigned thrashing_clears;
};

enum { DFA_UNKNOWN = -1, DFA_MATCH = -2, DFA_GAVE_UP = -3 };

/* Whether the program matches anywhere in the text at or after from (^
   still sees the byte before): 1 or 0, as pattern_search_nfa says, or
   DFA_GAVE_UP when the table thrashed (it then stays given up for this
   program). */
int dfa_search(Dfa &dfa, const Program &program, const char *text, size_t size, size_t from = 0);

#endif /* KIVTRACE_DFA_H */
