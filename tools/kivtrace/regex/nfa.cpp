/*
 * nfa.cpp - the machine run state by state over a text: the reference, the
 * fall-back of the DFA, and the search for where a match stands; and the
 * search that tries the needles, then the DFA, then this.
 */
#include "regex/literal.h"
#include "regex/pattern.h"

namespace {

void list_reset(StateList &list, size_t steps)
{
    list.steps.clear();
    next_generation(list.mark, list.generation, steps);
}

/* What the anchors see at one position: whether it is at the start of the
   text or just after a line break, and at the end or just before one. */
struct Breaks {
    bool after, before;
};

Breaks breaks_at(const char *text, size_t size, size_t pos)
{
    return {pos == 0 || text[pos - 1] == '\n', pos == size || text[pos] == '\n'};
}

/* Adds the states reached from step `from` without taking a byte, at a
   position whose anchors see breaks.  True when one of them is the match. */
bool add_states(Pattern &pattern, StateList &list, uint32_t from, Breaks breaks)
{
    pattern.stack.assign(1, from);
    return pattern_close(pattern.program.steps, pattern.stack, list.mark, list.generation,
                         breaks.after, breaks.before,
                         [&](uint32_t at) { list.steps.push_back(at); });
}

/* add_states for pattern_find: each state keeps where its match began,
   the first to reach a state (the earliest start) keeping it. */
bool add_started_states(Pattern &pattern, StateList &list, std::vector<size_t> &starts,
                        uint32_t from, size_t start, Breaks breaks)
{
    pattern.stack.assign(1, from);
    return pattern_close(pattern.program.steps, pattern.stack, list.mark, list.generation,
                         breaks.after, breaks.before, [&](uint32_t at) {
                             list.steps.push_back(at);
                             starts.push_back(start);
                         });
}

/* The first position at or after pos where a match can start. */
size_t next_start(const Pattern &pattern, const char *text, size_t size, size_t pos)
{
    while (pos < size && !byte_set_has(pattern.first, (unsigned char)text[pos]))
        pos++;
    return pos;
}

} // namespace

bool pattern_search(Pattern &pattern, const char *text, size_t size)
{
    const char *hit = find_needles(text, size, pattern.needles);
    if (hit == nullptr)
        return false;
    if (pattern.needles_match)
        return true;
    /* No match begins before the first needle when each begins with one. */
    const size_t from = pattern.needles_begin ? size_t(hit - text) : 0;
    const int found = dfa_search(pattern.dfa, pattern.program, text, size, from);
    return found == DFA_GAVE_UP ? pattern_search_nfa(pattern, text, size) : found == 1;
}

bool pattern_search_nfa(Pattern &pattern, const char *text, size_t size)
{
    const size_t steps = pattern.program.steps.size();
    StateList *now = &pattern.lists[0], *next = &pattern.lists[1];
    list_reset(*now, steps);
    for (size_t pos = 0;; pos++) {
        if (now->steps.empty() && pattern.first_known) {
            pos = next_start(pattern, text, size, pos);
            if (pos == size)
                return false;
        }
        /* A match may start at every position. */
        if (add_states(pattern, *now, 0, breaks_at(text, size, pos)))
            return true;
        if (pos == size)
            return false;
        const unsigned byte = (unsigned char)text[pos];
        const Breaks after_byte = breaks_at(text, size, pos + 1);
        list_reset(*next, steps);
        for (const uint32_t at : now->steps)
            if (byte_set_has(pattern.program.sets[pattern.program.steps[at].a], byte) &&
                add_states(pattern, *next, at + 1, after_byte))
                return true;
        StateList *done = now;
        now = next;
        next = done;
    }
}

bool pattern_find(Pattern &pattern, const char *text, size_t size, size_t from, size_t &start,
                  size_t &end)
{
    /* The lists stay in the order of their states' starts: states that go
       on come first, the match starting here last.  So the first to reach
       a state began earliest, and once a match is found, only states that
       began no later can still give a better one. */
    const size_t steps = pattern.program.steps.size();
    StateList *now = &pattern.lists[0], *next = &pattern.lists[1];
    std::vector<size_t> *now_starts = &pattern.starts[0], *next_starts = &pattern.starts[1];
    list_reset(*now, steps);
    now_starts->clear();
    bool found = false;
    for (size_t pos = from;; pos++) {
        if (!found &&
            add_started_states(pattern, *now, *now_starts, 0, pos, breaks_at(text, size, pos))) {
            found = true;
            start = end = pos;
        }
        if (pos == size || (found && now->steps.empty()))
            return found;
        const unsigned byte = (unsigned char)text[pos];
        const Breaks after_byte = breaks_at(text, size, pos + 1);
        list_reset(*next, steps);
        next_starts->clear();
        for (size_t i = 0; i < now->steps.size(); i++) {
            const uint32_t at = now->steps[i];
            const size_t began = (*now_starts)[i];
            if (found && began > start)
                break;
            if (byte_set_has(pattern.program.sets[pattern.program.steps[at].a], byte) &&
                add_started_states(pattern, *next, *next_starts, at + 1, began, after_byte) &&
                (!found || began < start || pos + 1 > end)) {
                found = true;
                start = began;
                end = pos + 1;
            }
        }
        std::swap(now, next);
        std::swap(now_starts, next_starts);
    }
}
