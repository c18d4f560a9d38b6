/*
 * dfa.cpp - the lazily made DFA over a pattern's steps.
 *
 * A state is the list of steps the machine will go on from at the next
 * position (its kernel), and whether the byte before was a line break; the
 * start of a match at every position (step 0) is in every state without
 * being written.  The moves out of a state are made on the first byte of
 * each class that meets it.  ^ and $ are settled while a move is made: the
 * state knows the byte before, the move the byte after.
 */
#include "regex/dfa.h"

#include <string.h>

#include <algorithm>

namespace {

/* A clear that comes before the text gave this many bytes per state made
   counts as thrashing; this many such clears in a row and the DFA gives up. */
const uint64_t kBytesPerState = 32;
const unsigned kThrashingClears = 3;

/* Byte classes: refined set by set, with the line break a class of its own
   since ^ and $ look for it. */
void make_classes(Dfa &d, const Program &program)
{
    uint8_t classes[256];
    for (unsigned byte = 0; byte < 256; byte++)
        classes[byte] = byte == '\n';
    unsigned count = 2;
    for (const ByteSet &set : program.sets) {
        int renamed[512];
        for (int &r : renamed)
            r = -1;
        unsigned next_count = 0;
        for (unsigned byte = 0; byte < 256; byte++) {
            const unsigned k = classes[byte] * 2u + byte_set_has(set, byte);
            if (renamed[k] < 0)
                renamed[k] = int(next_count++);
            classes[byte] = uint8_t(renamed[k]);
        }
        count = next_count;
    }
    d.class_count = count;
    memcpy(d.classes, classes, sizeof classes);
    for (unsigned byte = 256; byte-- > 0;)
        d.class_byte[classes[byte]] = uint8_t(byte);
    d.built = true;
}

/* The byte-taking steps reached from the kernel and step 0 without taking
   a byte, into d.closure.  True when the match is reached. */
bool close_over(Dfa &d, const Program &program, const uint32_t *kernel, uint32_t count,
                bool after_break, bool before_break)
{
    next_generation(d.mark, d.generation, program.steps.size());
    d.closure.clear();
    d.stack.assign(kernel, kernel + count);
    std::reverse(d.stack.begin(), d.stack.end());
    d.stack.push_back(0);
    return pattern_close(program.steps, d.stack, d.mark, d.generation, after_break, before_break,
                         [&](uint32_t at) { d.closure.push_back(at); });
}

void clear_table(Dfa &d)
{
    d.moves.clear();
    d.states.clear();
    d.steps.clear();
    d.rows.clear();
    d.start[0] = d.start[1] = DFA_UNKNOWN;
}

size_t table_bytes(const Dfa &d)
{
    return d.moves.size() * sizeof(int32_t) + d.steps.size() * sizeof(uint32_t) +
           d.states.size() * (sizeof(DfaState) + 64 /* its key in rows */);
}

void make_key(Dfa &d, const std::vector<uint32_t> &kernel, bool after_break)
{
    d.key.assign(1, after_break ? '\1' : '\0');
    d.key.append((const char *)kernel.data(), kernel.size() * sizeof(uint32_t));
}

/* The row of a new state, for the kernel whose key d.key holds. */
int32_t add_state(Dfa &d, const std::vector<uint32_t> &kernel, bool after_break)
{
    const int32_t row = int32_t(d.states.size() * d.class_count);
    d.states.push_back({after_break, 0, uint32_t(d.steps.size()), uint32_t(kernel.size())});
    d.steps.insert(d.steps.end(), kernel.begin(), kernel.end());
    d.moves.resize(d.moves.size() + d.class_count, DFA_UNKNOWN);
    d.rows.emplace(d.key, row);
    return row;
}

/* The row of the state of a kernel (sorted), made when new. */
int32_t state_row(Dfa &d, const std::vector<uint32_t> &kernel, bool after_break)
{
    make_key(d, kernel, after_break);
    const auto found = d.rows.find(d.key);
    return found != d.rows.end() ? found->second : add_state(d, kernel, after_break);
}

/* Room for one more state: a full table is cleared, keeping only the
   state a move is being made from (row is its new one).  False when the
   table keeps filling before it pays: the DFA then gives up. */
bool make_room(Dfa &d, int32_t &row, size_t kernel_size)
{
    if (table_bytes(d) + d.class_count * sizeof(int32_t) + kernel_size * 4 < d.cache_bytes)
        return true;
    if (d.bytes_since_clear < kBytesPerState * d.states.size()) {
        if (++d.thrashing_clears >= kThrashingClears) {
            d.given_up = true;
            clear_table(d);
            return false;
        }
    } else {
        d.thrashing_clears = 0;
    }
    const DfaState from = d.states[size_t(row) / d.class_count];
    std::vector<uint32_t> kernel(d.steps.begin() + from.first,
                                 d.steps.begin() + from.first + from.count);
    clear_table(d);
    d.bytes_since_clear = 0;
    row = state_row(d, kernel, from.after_break);
    return true;
}

/* Makes the move out of the state at row on a byte of class c: the row of
   the next state, DFA_MATCH, or DFA_GAVE_UP.  row may change when the
   table is cleared. */
int32_t make_move(Dfa &d, const Program &program, int32_t &row, unsigned c)
{
    const unsigned byte = d.class_byte[c];
    const bool is_break = byte == '\n';
    const DfaState from = d.states[size_t(row) / d.class_count];
    if (close_over(d, program, d.steps.data() + from.first, from.count, from.after_break,
                   is_break)) {
        d.moves[size_t(row) + c] = DFA_MATCH;
        return DFA_MATCH;
    }
    d.next.clear();
    for (const uint32_t at : d.closure)
        if (byte_set_has(program.sets[program.steps[at].a], byte))
            d.next.push_back(at + 1);
    std::sort(d.next.begin(), d.next.end());
    make_key(d, d.next, is_break);
    const auto found = d.rows.find(d.key);
    int32_t to;
    if (found != d.rows.end()) {
        to = found->second;
    } else {
        const std::vector<uint32_t> next = d.next;
        if (!make_room(d, row, next.size()))
            return DFA_GAVE_UP;
        to = state_row(d, next, is_break);
    }
    d.moves[size_t(row) + c] = to;
    return to;
}

/* Whether a match ends where the text ends, in the state at row. */
bool matches_at_end(Dfa &d, const Program &program, int32_t row)
{
    DfaState &state = d.states[size_t(row) / d.class_count];
    if (state.end_match == 0)
        state.end_match = close_over(d, program, d.steps.data() + state.first, state.count,
                                     state.after_break, true)
                              ? 2
                              : 1;
    return state.end_match == 2;
}

} // namespace

int dfa_search(Dfa &d, const Program &program, const char *text, size_t size, size_t from)
{
    if (d.given_up)
        return DFA_GAVE_UP;
    if (!d.built) {
        make_classes(d, program);
        clear_table(d);
    }
    const bool after_break = from == 0 || text[from - 1] == '\n';
    if (d.start[after_break] == DFA_UNKNOWN)
        d.start[after_break] = state_row(d, std::vector<uint32_t>(), after_break);
    int32_t row = d.start[after_break];
    const uint8_t *bytes = (const uint8_t *)text;
    const int32_t *moves = d.moves.data();
    size_t counted = from; /* bytes added to d.bytes_since_clear */
    for (size_t i = from; i < size; i++) {
        const unsigned c = d.classes[bytes[i]];
        int32_t next = moves[size_t(row) + c];
        if (next < 0) {
            if (next == DFA_UNKNOWN) {
                d.bytes_since_clear += i - counted;
                counted = i;
                next = make_move(d, program, row, c);
                if (next == DFA_GAVE_UP)
                    return DFA_GAVE_UP;
                moves = d.moves.data();
            }
            if (next == DFA_MATCH)
                return 1;
        }
        row = next;
    }
    d.bytes_since_clear += size - counted;
    return matches_at_end(d, program, row) ? 1 : 0;
}
