/*
 * parse.cpp - reading a pattern into a tree, and the tree into the steps
 * of its machine, with the bytes a match starts with and those every match
 * holds.
 */
#include <ctype.h>

#include "regex/pattern.h"

namespace {

const unsigned kMaxRepeat = 1000;
const size_t kMaxSteps = 100000;
const unsigned kMaxDepth = 200;
/* Bounds the depth of the tree, which the compiler walks recursively. */
const size_t kMaxLength = 4096;

void set_add(ByteSet &set, unsigned byte)
{
    set.bits[byte >> 6] |= uint64_t(1) << (byte & 63);
}

void set_add_range(ByteSet &set, unsigned low, unsigned high)
{
    for (unsigned byte = low; byte <= high; byte++)
        set_add(set, byte);
}

void set_add_all(ByteSet &set, const ByteSet &other)
{
    for (int i = 0; i < 4; i++)
        set.bits[i] |= other.bits[i];
}

void set_invert(ByteSet &set)
{
    for (int i = 0; i < 4; i++)
        set.bits[i] = ~set.bits[i];
}

/* Adds the other case of every letter in the set. */
void set_fold_case(ByteSet &set)
{
    for (unsigned byte = 'A'; byte <= 'Z'; byte++)
        if (byte_set_has(set, byte) || byte_set_has(set, byte + 32)) {
            set_add(set, byte);
            set_add(set, byte + 32);
        }
}

enum NodeType {
    NODE_EMPTY,
    NODE_SET,
    NODE_LINE_START,
    NODE_LINE_END,
    NODE_CONCAT,
    NODE_ALTERNATE,
    NODE_REPEAT
};

const unsigned kUnbounded = ~0u;

struct Node {
    NodeType type;
    uint32_t set;         /* NODE_SET */
    uint32_t left, right; /* NODE_CONCAT, NODE_ALTERNATE; left for NODE_REPEAT */
    unsigned min, max;    /* NODE_REPEAT */
};

struct Parser {
    const char *p;
    const char *end;
    bool ignore_case;
    unsigned depth;
    std::vector<Node> nodes;
    std::vector<ByteSet> sets;
    std::string error;
};

const uint32_t kFailed = ~0u;

uint32_t add_node(Parser &ps, NodeType type, uint32_t left = 0, uint32_t right = 0)
{
    Node node = {type, 0, left, right, 0, 0};
    ps.nodes.push_back(node);
    return uint32_t(ps.nodes.size() - 1);
}

uint32_t add_set_node(Parser &ps, ByteSet set)
{
    if (ps.ignore_case)
        set_fold_case(set);
    ps.sets.push_back(set);
    const uint32_t node = add_node(ps, NODE_SET);
    ps.nodes[node].set = uint32_t(ps.sets.size() - 1);
    return node;
}

uint32_t fail(Parser &ps, const std::string &reason)
{
    if (ps.error.empty())
        ps.error = reason;
    return kFailed;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(tolower((unsigned char)c));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* The set of a class escape (\d \w \s and their negations); false for
   another escape. */
bool class_escape(char c, ByteSet &set)
{
    set = ByteSet{};
    switch (tolower((unsigned char)c)) {
    case 'd':
        set_add_range(set, '0', '9');
        break;
    case 'w':
        set_add_range(set, '0', '9');
        set_add_range(set, 'a', 'z');
        set_add_range(set, 'A', 'Z');
        set_add(set, '_');
        break;
    case 's':
        for (const char *s = " \t\n\r\f\v"; *s; s++)
            set_add(set, (unsigned char)*s);
        break;
    default:
        return false;
    }
    if (isupper((unsigned char)c))
        set_invert(set);
    return true;
}

/* The byte of a one-byte escape after the backslash, which ps.p is past;
   -1 (and an error) when it is none. */
int byte_escape(Parser &ps, char c)
{
    switch (c) {
    case 't':
        return '\t';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 'f':
        return '\f';
    case 'v':
        return '\v';
    case 'x': {
        const int high = ps.p < ps.end ? hex_digit(ps.p[0]) : -1;
        const int low = ps.p + 1 < ps.end ? hex_digit(ps.p[1]) : -1;
        if (high < 0 || low < 0) {
            fail(ps, "\\x needs two hexadecimal digits");
            return -1;
        }
        ps.p += 2;
        return high * 16 + low;
    }
    }
    if (isalnum((unsigned char)c)) {
        fail(ps, std::string("unknown escape \\") + c);
        return -1;
    }
    return (unsigned char)c;
}

/* After '[': the class up to its ']'. */
uint32_t parse_class(Parser &ps)
{
    ByteSet set = {};
    const bool negated = ps.p < ps.end && *ps.p == '^';
    if (negated)
        ps.p++;
    bool first = true;
    for (;;) {
        if (ps.p == ps.end)
            return fail(ps, "missing ]");
        char c = *ps.p++;
        if (c == ']' && !first)
            break;
        first = false;
        int low = (unsigned char)c;
        if (c == '\\') {
            if (ps.p == ps.end)
                return fail(ps, "missing ]");
            c = *ps.p++;
            ByteSet escaped;
            if (class_escape(c, escaped)) {
                set_add_all(set, escaped);
                continue;
            }
            low = byte_escape(ps, c);
            if (low < 0)
                return kFailed;
        }
        int high = low;
        if (ps.p + 1 < ps.end && ps.p[0] == '-' && ps.p[1] != ']') {
            ps.p++;
            c = *ps.p++;
            high = (unsigned char)c;
            if (c == '\\') {
                if (ps.p == ps.end)
                    return fail(ps, "missing ]");
                high = byte_escape(ps, *ps.p++);
                if (high < 0)
                    return kFailed;
            }
            if (high < low)
                return fail(ps, "range out of order in []");
        }
        set_add_range(set, unsigned(low), unsigned(high));
    }
    if (negated)
        set_invert(set);
    return add_set_node(ps, set);
}

uint32_t parse_alternation(Parser &ps);

uint32_t parse_atom(Parser &ps)
{
    const char c = *ps.p++;
    ByteSet set = {};
    switch (c) {
    case '(': {
        if (++ps.depth > kMaxDepth)
            return fail(ps, "groups nested too deeply");
        if (ps.end - ps.p >= 2 && ps.p[0] == '?' && ps.p[1] == ':')
            ps.p += 2;
        const uint32_t inner = parse_alternation(ps);
        if (inner == kFailed)
            return kFailed;
        if (ps.p == ps.end || *ps.p != ')')
            return fail(ps, "missing )");
        ps.p++;
        ps.depth--;
        return inner;
    }
    case '[':
        return parse_class(ps);
    case '.':
        set_invert(set);
        set.bits[0] &= ~(uint64_t(1) << '\n');
        return add_set_node(ps, set);
    case '^':
        return add_node(ps, NODE_LINE_START);
    case '$':
        return add_node(ps, NODE_LINE_END);
    case '*':
    case '+':
    case '?':
        return fail(ps, std::string("nothing to repeat before ") + c);
    case '\\': {
        if (ps.p == ps.end)
            return fail(ps, "trailing \\");
        const char e = *ps.p++;
        if (!class_escape(e, set)) {
            const int byte = byte_escape(ps, e);
            if (byte < 0)
                return kFailed;
            set_add(set, unsigned(byte));
        }
        return add_set_node(ps, set);
    }
    }
    set_add(set, (unsigned char)c);
    return add_set_node(ps, set);
}

bool read_count(Parser &ps, unsigned &value)
{
    const char *start = ps.p;
    value = 0;
    while (ps.p < ps.end && isdigit((unsigned char)*ps.p) && value <= kMaxRepeat)
        value = value * 10 + unsigned(*ps.p++ - '0');
    return ps.p > start;
}

/* After an atom: "{m}", "{m,}" or "{m,n}"; false, with nothing taken, when
   the brace starts no count (it is then a plain brace). */
bool parse_count(Parser &ps, unsigned &min, unsigned &max)
{
    const char *start = ps.p;
    ps.p++;
    if (read_count(ps, min)) {
        max = min;
        if (ps.p < ps.end && *ps.p == ',') {
            ps.p++;
            if (!read_count(ps, max))
                max = kUnbounded;
        }
        if (ps.p < ps.end && *ps.p == '}') {
            ps.p++;
            return true;
        }
    }
    ps.p = start;
    return false;
}

uint32_t parse_repeat(Parser &ps)
{
    uint32_t atom = parse_atom(ps);
    while (atom != kFailed && ps.p < ps.end) {
        unsigned min, max;
        const char c = *ps.p;
        if (c == '*' || c == '+' || c == '?') {
            ps.p++;
            min = c == '+' ? 1 : 0;
            max = c == '?' ? 1 : kUnbounded;
        } else if (c == '{' && parse_count(ps, min, max)) {
            if (min > kMaxRepeat || (max != kUnbounded && max > kMaxRepeat))
                return fail(ps, "repeat count over 1000");
            if (max < min)
                return fail(ps, "repeat count out of order");
        } else {
            break;
        }
        if (ps.p < ps.end && *ps.p == '?')
            ps.p++; /* lazy or greedy: the same for whether it matches */
        const uint32_t repeat = add_node(ps, NODE_REPEAT, atom);
        ps.nodes[repeat].min = min;
        ps.nodes[repeat].max = max;
        atom = repeat;
    }
    return atom;
}

uint32_t parse_concat(Parser &ps)
{
    uint32_t node = add_node(ps, NODE_EMPTY);
    while (ps.p < ps.end && *ps.p != '|' && *ps.p != ')') {
        const uint32_t next = parse_repeat(ps);
        if (next == kFailed)
            return kFailed;
        node = add_node(ps, NODE_CONCAT, node, next);
    }
    return node;
}

uint32_t parse_alternation(Parser &ps)
{
    uint32_t node = parse_concat(ps);
    while (node != kFailed && ps.p < ps.end && *ps.p == '|') {
        ps.p++;
        const uint32_t right = parse_concat(ps);
        if (right == kFailed)
            return kFailed;
        node = add_node(ps, NODE_ALTERNATE, node, right);
    }
    return node;
}

uint32_t emit(std::vector<PatternStep> &steps, PatternOp op, uint32_t a = 0, uint32_t b = 0)
{
    steps.push_back({op, a, b});
    return uint32_t(steps.size() - 1);
}

uint32_t here(const std::vector<PatternStep> &steps)
{
    return uint32_t(steps.size());
}

/* Emits the steps of a node.  Recursion follows the tree, whose depth the
   length of the pattern bounds. */
bool compile_node(const std::vector<Node> &nodes, uint32_t index, std::vector<PatternStep> &steps)
{
    if (steps.size() > kMaxSteps)
        return false;
    const Node &node = nodes[index];
    switch (node.type) {
    case NODE_EMPTY:
        return true;
    case NODE_SET:
        emit(steps, OP_BYTE, node.set);
        return true;
    case NODE_LINE_START:
        emit(steps, OP_LINE_START);
        return true;
    case NODE_LINE_END:
        emit(steps, OP_LINE_END);
        return true;
    case NODE_CONCAT:
        return compile_node(nodes, node.left, steps) && compile_node(nodes, node.right, steps);
    case NODE_ALTERNATE: {
        const uint32_t split = emit(steps, OP_SPLIT, here(steps) + 1);
        if (!compile_node(nodes, node.left, steps))
            return false;
        const uint32_t jump = emit(steps, OP_JUMP);
        steps[split].b = here(steps);
        if (!compile_node(nodes, node.right, steps))
            return false;
        steps[jump].a = here(steps);
        return true;
    }
    case NODE_REPEAT: {
        for (unsigned i = 0; i < node.min; i++)
            if (!compile_node(nodes, node.left, steps))
                return false;
        if (node.max == kUnbounded) {
            const uint32_t loop = emit(steps, OP_SPLIT, here(steps) + 1);
            if (!compile_node(nodes, node.left, steps))
                return false;
            emit(steps, OP_JUMP, loop);
            steps[loop].b = here(steps);
            return true;
        }
        std::vector<uint32_t> splits;
        for (unsigned i = node.min; i < node.max; i++) {
            splits.push_back(emit(steps, OP_SPLIT, here(steps) + 1));
            if (!compile_node(nodes, node.left, steps))
                return false;
        }
        for (uint32_t split : splits)
            steps[split].b = here(steps);
        return true;
    }
    }
    return false;
}

/* The bytes the first step of a match can take, when every match takes
   one first. */
void find_first_bytes(Pattern &pattern)
{
    pattern.first = ByteSet{};
    pattern.first_known = true;
    std::vector<bool> seen(pattern.program.steps.size());
    std::vector<uint32_t> stack = {0};
    while (!stack.empty()) {
        const uint32_t at = stack.back();
        stack.pop_back();
        if (seen[at])
            continue;
        seen[at] = true;
        const PatternStep &step = pattern.program.steps[at];
        switch (step.op) {
        case OP_BYTE:
            set_add_all(pattern.first, pattern.program.sets[step.a]);
            break;
        case OP_SPLIT:
            stack.push_back(step.b);
            stack.push_back(step.a);
            break;
        case OP_JUMP:
            stack.push_back(step.a);
            break;
        default:
            pattern.first_known = false;
            break;
        }
    }
}

/* The one byte of a set that holds exactly one, or -1. */
int only_byte(const ByteSet &set)
{
    int byte = -1;
    for (unsigned i = 0; i < 4; i++) {
        const uint64_t word = set.bits[i];
        if (word == 0)
            continue;
        if (byte >= 0 || (word & (word - 1)) != 0)
            return -1;
        byte = int(i * 64 + unsigned(__builtin_ctzll(word)));
    }
    return byte;
}

/* The runs of one-byte sets that every match takes one after another: run
   grows along a concatenation and ends at anything else; a repeat taken at
   least once holds its inner runs; an alternation promises none.  The
   longest one goes to best.  Recursion follows the tree, as compile_node. */
void find_literal_runs(const std::vector<Node> &nodes, const std::vector<ByteSet> &sets,
                       uint32_t index, std::string &run, std::string &best)
{
    const Node &node = nodes[index];
    const auto end_run = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    switch (node.type) {
    case NODE_EMPTY:
        return;
    case NODE_SET: {
        const int byte = only_byte(sets[node.set]);
        if (byte < 0)
            end_run();
        else
            run += char(byte);
        return;
    }
    case NODE_CONCAT:
        find_literal_runs(nodes, sets, node.left, run, best);
        find_literal_runs(nodes, sets, node.right, run, best);
        return;
    case NODE_REPEAT:
        end_run();
        if (node.min >= 1) {
            std::string inner;
            find_literal_runs(nodes, sets, node.left, inner, best);
            if (inner.size() > best.size())
                best = inner;
        }
        return;
    case NODE_LINE_START:
    case NODE_LINE_END:
    case NODE_ALTERNATE:
        end_run();
        return;
    }
}

} // namespace

bool pattern_compile(const std::string &text, bool ignore_case, Pattern &pattern,
                     std::string &error)
{
    if (text.size() > kMaxLength) {
        error = "pattern longer than " + std::to_string(kMaxLength) + " bytes";
        return false;
    }
    Parser ps = {text.data(), text.data() + text.size(), ignore_case, 0, {}, {}, {}};
    const uint32_t root = parse_alternation(ps);
    if (root != kFailed && ps.p < ps.end)
        fail(ps, "unmatched )");
    if (!ps.error.empty()) {
        error = ps.error;
        return false;
    }
    pattern.program.steps.clear();
    pattern.program.sets = ps.sets;
    if (!compile_node(ps.nodes, root, pattern.program.steps) ||
        pattern.program.steps.size() > kMaxSteps) {
        error = "pattern too large";
        return false;
    }
    emit(pattern.program.steps, OP_MATCH);
    find_first_bytes(pattern);
    std::string run;
    pattern.literal.clear();
    find_literal_runs(ps.nodes, ps.sets, root, run, pattern.literal);
    if (run.size() > pattern.literal.size())
        pattern.literal = run;
    pattern.dfa = Dfa{};
    return true;
}
