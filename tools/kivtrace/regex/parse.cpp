/*
 * parse.cpp - reading a pattern into a tree, and the tree into the steps
 * of its machine, with the bytes a match starts with and the needles one
 * of which every match holds.
 */
#include <ctype.h>

#include <algorithm>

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

/* The needle byte a set stands for: one byte, or a letter in either case
   (folded in lower case); false for any other set. */
bool needle_byte(const ByteSet &set, char &byte, char &fold)
{
    int count = 0, found = -1;
    for (unsigned i = 0; i < 4; i++)
        count += __builtin_popcountll(set.bits[i]);
    for (unsigned b = 0; b < 256 && found < 0; b++)
        if (byte_set_has(set, b))
            found = int(b);
    byte = char(found);
    fold = 0;
    if (count == 1)
        return true;
    if (count != 2 || found < 'A' || found > 'Z' || !byte_set_has(set, unsigned(found) + 32))
        return false;
    byte = char(found + 32);
    fold = 0x20;
    return true;
}

using NeedleSet = std::vector<Needle>;

/* What a node says of the runs of bytes its matches hold: exactly the
   needles it matches (when exact), needles every match begins and ends
   with ({""}: none known), and needles one of which every match holds
   (empty: none known).  Each set holds at most NEEDLES_MAX needles. */
struct Runs {
    bool exact;
    NeedleSet whole, prefix, suffix, inner;
};

const NeedleSet kNothingKnown = {Needle{"", ""}};

bool trivial(const NeedleSet &set)
{
    if (set.empty())
        return true;
    for (const Needle &needle : set)
        if (needle.bytes.empty())
            return true;
    return false;
}

bool same_needle(const Needle &a, const Needle &b)
{
    return a.bytes == b.bytes && a.folds == b.folds;
}

void add_needle(NeedleSet &set, const Needle &needle)
{
    for (const Needle &each : set)
        if (same_needle(each, needle))
            return;
    set.push_back(needle);
}

/* How a needle longer than NEEDLE_MAX is cut: its front kept (a prefix, or
   a run held), its back (a suffix), or not at all (an exact set). */
enum Cut { KEEP_FRONT, KEEP_BACK, KEEP_WHOLE };

/* Every needle of a followed by one of b, into out; false when they are
   too many, or with KEEP_WHOLE too long. */
bool cross(const NeedleSet &a, const NeedleSet &b, Cut cut, NeedleSet &out)
{
    if (a.size() * b.size() > NEEDLES_MAX)
        return false;
    out.clear();
    for (const Needle &x : a)
        for (const Needle &y : b) {
            Needle joined = {x.bytes + y.bytes, x.folds + y.folds};
            const size_t length = joined.bytes.size();
            if (length > NEEDLE_MAX) {
                if (cut == KEEP_WHOLE)
                    return false;
                const size_t from = cut == KEEP_BACK ? length - NEEDLE_MAX : 0;
                joined = {joined.bytes.substr(from, NEEDLE_MAX),
                          joined.folds.substr(from, NEEDLE_MAX)};
            }
            add_needle(out, joined);
        }
    return true;
}

/* The needles of both sets; false when they are too many. */
bool unite(const NeedleSet &a, const NeedleSet &b, NeedleSet &out)
{
    out = a;
    for (const Needle &needle : b)
        add_needle(out, needle);
    return out.size() <= NEEDLES_MAX;
}

/* Whether a is the better set to look for: its shortest needle longer, or
   as long with fewer needles.  A trivial set is the worst. */
bool better(const NeedleSet &a, const NeedleSet &b)
{
    if (trivial(a))
        return false;
    if (trivial(b))
        return true;
    const auto shortest = [](const NeedleSet &set) {
        size_t length = NEEDLE_MAX;
        for (const Needle &needle : set)
            length = needle.bytes.size() < length ? needle.bytes.size() : length;
        return length;
    };
    const size_t la = shortest(a), lb = shortest(b);
    return la != lb ? la > lb : a.size() < b.size();
}

void keep_better(NeedleSet &best, const NeedleSet &candidate)
{
    if (better(candidate, best))
        best = candidate;
}

/* The best set one of which every match holds. */
NeedleSet best_held(const Runs &runs)
{
    NeedleSet best = runs.inner;
    keep_better(best, runs.prefix);
    keep_better(best, runs.suffix);
    if (runs.exact)
        keep_better(best, runs.whole);
    return trivial(best) ? NeedleSet() : best;
}

Runs exact_runs(const NeedleSet &whole)
{
    return Runs{true, whole, whole, whole, whole};
}

Runs unknown_runs(void)
{
    return Runs{false, {}, kNothingKnown, kNothingKnown, {}};
}

Runs concat_runs(const Runs &left, const Runs &right)
{
    Runs runs = unknown_runs();
    NeedleSet joined;
    if (left.exact && right.exact && cross(left.whole, right.whole, KEEP_WHOLE, joined))
        return exact_runs(joined);
    /* A prefix grows while the part before it is exact, a suffix while the
       part after it is; where they meet, every match holds both. */
    if (!left.exact)
        runs.prefix = left.prefix;
    else if (!cross(left.whole, right.prefix, KEEP_FRONT, runs.prefix))
        runs.prefix = left.whole;
    if (!right.exact)
        runs.suffix = right.suffix;
    else if (!cross(left.suffix, right.whole, KEEP_BACK, runs.suffix))
        runs.suffix = right.whole;
    runs.inner = best_held(left);
    keep_better(runs.inner, best_held(right));
    if (cross(left.suffix, right.prefix, KEEP_FRONT, joined))
        keep_better(runs.inner, joined);
    keep_better(runs.inner, runs.prefix);
    keep_better(runs.inner, runs.suffix);
    return runs;
}

Runs alternate_runs(const Runs &left, const Runs &right)
{
    Runs runs = unknown_runs();
    NeedleSet both;
    if (left.exact && right.exact && unite(left.whole, right.whole, both))
        return exact_runs(both);
    if (unite(left.prefix, right.prefix, both) && !trivial(both))
        runs.prefix = both;
    if (unite(left.suffix, right.suffix, both) && !trivial(both))
        runs.suffix = both;
    const NeedleSet a = best_held(left), b = best_held(right);
    if (!a.empty() && !b.empty() && unite(a, b, both))
        runs.inner = both;
    return runs;
}

Runs repeat_runs(const Runs &inner, unsigned min, unsigned max)
{
    if (max == 0)
        return exact_runs(kNothingKnown);
    if (min == 0)
        return unknown_runs();
    Runs runs = inner;
    if (!inner.exact)
        return Runs{false, {}, inner.prefix, inner.suffix, best_held(inner)};
    /* The inner runs min times over, as far as they stay few and short:
       every match begins and ends with as many, and exactly so when min is
       all there may be. */
    NeedleSet times = kNothingKnown, next;
    unsigned made = 0;
    while (made < min && cross(times, inner.whole, KEEP_WHOLE, next)) {
        times = next;
        made++;
    }
    if (made == min && max == min)
        return exact_runs(times);
    runs = Runs{false, {}, times, times, times};
    return runs;
}

/* What the node at index says of its matches' runs.  Recursion follows
   the tree, as compile_node. */
Runs find_runs(const std::vector<Node> &nodes, const std::vector<ByteSet> &sets, uint32_t index)
{
    const Node &node = nodes[index];
    switch (node.type) {
    case NODE_EMPTY:
    case NODE_LINE_START:
    case NODE_LINE_END:
        return exact_runs(kNothingKnown);
    case NODE_SET: {
        char byte, fold;
        if (!needle_byte(sets[node.set], byte, fold))
            return unknown_runs();
        return exact_runs({Needle{std::string(1, byte), std::string(1, fold)}});
    }
    case NODE_CONCAT:
        return concat_runs(find_runs(nodes, sets, node.left), find_runs(nodes, sets, node.right));
    case NODE_ALTERNATE:
        return alternate_runs(find_runs(nodes, sets, node.left),
                              find_runs(nodes, sets, node.right));
    case NODE_REPEAT:
        return repeat_runs(find_runs(nodes, sets, node.left), node.min, node.max);
    }
    return unknown_runs();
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
    const Runs runs = find_runs(ps.nodes, ps.sets, root);
    const NeedleSet held = best_held(runs);
    pattern.needles = needles_of(held);
    pattern.needles_begin = !held.empty() && held.size() == runs.prefix.size() &&
                            std::equal(held.begin(), held.end(), runs.prefix.begin(), same_needle);
    /* Exactly a few runs, and no anchor that holds them to a place. */
    pattern.needles_match = runs.exact && !needles_none(pattern.needles);
    for (const PatternStep &step : pattern.program.steps)
        if (step.op == OP_LINE_START || step.op == OP_LINE_END)
            pattern.needles_match = false;
    pattern.dfa = Dfa{};
    return true;
}
