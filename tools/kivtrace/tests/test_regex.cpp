/*
 * test_regex.cpp - the regular expressions of --grep on their own: the
 * syntax, the leftmost longest match, the needles every match holds and
 * how they are found, the fall-back of the DFA and linear time.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "regex/literal.h"
#include "regex/pattern.h"
#include "testutil.h"

// Both engines get the same table: pattern_search and pattern_search_nfa must each give the
// expected answer, so a case that fails in one alone points to that engine rather than to the
// parser.
TEST(Pattern, MatchesTheExtendedSyntax)
{
    // The anchors hold at line breaks inside the text, and a dot does not cross one. "^x{2,3}y"
    // fails on "xxxxy" because the anchor forbids starting at the second x, where three x and a y
    // would fit. "a{,2}" has no lower count and so stands for its own characters, and a "]" placed
    // first in brackets is a member of the set.
    const struct {
        const char *pattern;
        const char *text;
        bool match;
    } cases[] = {
        {"Execute [0-9]+", "Execute 42\n", true},
        {"Execute [0-9]+", "Execute x\n", false},
        {"^FROM", "SELECT *\nFROM t\n", true},
        {"t$", "SELECT *\nFROM t\n", true},
        {"^SELECT \\*$", "SELECT *\nFROM t\n", true},
        {"^t", "SELECT *\nFROM t\n", false},
        {"a.c", "a\nc", false},
        {"a.c", "abc", true},
        {"colou?r", "color", true},
        {"(ab)+c", "xababc", true},
        {"(?:ab){2}c", "abc", false},
        {"x{2,3}y", "xxxy", true},
        {"^x{2,3}y", "xxxxy", false},
        {"x{2,}y", "xxxxxy", true},
        {"a{,2}", "a{,2}", true},
        {"dead|lock", "a lock", true},
        {"[^a-z]", "abc", false},
        {"[^a-z]", "abC", true},
        {"[]x]", "]", true},
        {"[a-]", "-", true},
        {"\\d\\s\\w", "1 a", true},
        {"\\D", "123", false},
        {"[\\d.]+%", "12.5%", true},
        {"\\x41\\.", "A.", true},
        {"\\(SQL\\)", "(SQL)", true},
        {"", "", true},
        {"a|", "b", true},
        {"\\t", "a\tb", true},
        {"\xff", "\x01\xff", true},
    };
    for (const auto &c : cases) {
        Pattern pattern;
        std::string error;
        // A pattern that does not compile ends the test here, because a search with it would say
        // nothing about matching.
        ASSERT_TRUE(pattern_compile(c.pattern, false, pattern, error))
            << c.pattern << ": " << error;
        EXPECT_EQ(pattern_search(pattern, c.text, strlen(c.text)), c.match)
            << c.pattern << " in " << escaped(c.text);
        EXPECT_EQ(pattern_search_nfa(pattern, c.text, strlen(c.text)), c.match)
            << c.pattern << " in " << escaped(c.text) << ", state by state";
    }
    Pattern folded;
    std::string error;
    // Ignoring case has to reach the letter inside the brackets as well as the plain ones. The
    // text is 15 bytes long, and the match is its first eight.
    ASSERT_TRUE(pattern_compile("dead[l]OCK", true, folded, error));
    EXPECT_TRUE(pattern_search(folded, "DeadLock victim", 15));
}

// The earliest start wins before length counts: "b|a.*c" in "xabcb" takes the a at 1 and runs to
// 4, although the first branch would match the b at 2. Among matches from one start the longest
// wins, whatever the order of the branches.
TEST(Pattern, FindsTheLeftmostLongestMatch)
{
    const struct {
        const char *pattern, *text;
        // The search begins at this offset but still sees what stands before it. "^b" from 1 in
        // "ab\nb" passes over the b at 1, which does not begin a line, and finds the one at 3.
        size_t from;
        // The end is one past the last byte: "b+" in "abbbc" gives 1 and 4. Both are signed so
        // that -1 can stand for no match.
        int start, end; /* -1: none */
    } cases[] = {
        {"b+", "abbbc", 0, 1, 4},           {"a.*c|b", "abc", 0, 0, 3},
        {"b|a.*c", "xabcb", 0, 1, 4},       {"x*", "abc", 0, 0, 0},
        {"[0-9]+", "id 12, 345", 5, 7, 10}, {"^b", "ab\nb", 1, 3, 4},
        {"a$", "aa\nb", 0, 1, 2},           {"cd", "abc", 0, -1, -1},
        {"(ab|a)(bc|c)?", "abcd", 0, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + escaped(c.text));
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, false, pattern, error)) << error;
        // 99 lies beyond each of the texts, so a search that reports a match without setting the
        // bounds fails the comparisons below.
        size_t start = 99, end = 99;
        const bool found = pattern_find(pattern, c.text, strlen(c.text), c.from, start, end);
        EXPECT_EQ(found, c.start >= 0);
        if (found && c.start >= 0) {
            EXPECT_EQ(start, size_t(c.start));
            EXPECT_EQ(end, size_t(c.end));
        }
    }
}

namespace {

/* The needles as a list: each folded letter as [xX]. */
std::string described(const Needles &needles)
{
    // A folded letter is kept in lower case, so taking 0x20 from it gives the capital: 'e' becomes
    // "[eE]". A set without needles gives an empty string.
    std::string text;
    for (const Needle &needle : needles.set) {
        text += text.empty() ? "" : "|";
        for (size_t i = 0; i < needle.bytes.size(); i++)
            text += needle.folds[i]
                        ? std::string("[") + needle.bytes[i] + char(needle.bytes[i] - 0x20) + "]"
                        : std::string(1, needle.bytes[i]);
    }
    return text;
}

/* Where a needle of the set first stands, place by place: the reference. */
const char *first_needle(const char *text, size_t size, const Needles &needles)
{
    // Places are the outer loop and needles the inner one, so the lowest place wins whichever
    // needle stands there. The place equal to size is tried too, where nothing but an empty needle
    // could fit.
    for (size_t at = 0; at <= size; at++)
        for (const Needle &needle : needles.set) {
            size_t i = 0;
            // The fold is or-ed into the text byte before comparing. With 0x20, 'E' (0x45) becomes
            // 'e' (0x65); with 0 the byte has to be equal as it stands.
            while (i < needle.bytes.size() && at + i < size &&
                   char(text[at + i] | needle.folds[i]) == needle.bytes[i])
                i++;
            if (i == needle.bytes.size())
                return text + at;
        }
    return nullptr;
}

} // namespace

// A needle must be part of any match, so optional parts break a run and an alternation needs a
// needle from each branch. "dead ?lock" yields "dead", since the blank may be absent, and "x*"
// yields nothing, since it also matches the empty string.
TEST(Pattern, KnowsTheNeedlesEveryMatchHolds)
{
    const struct {
        const char *pattern;
        bool ignore_case;
        const char *needles;
    } cases[] = {
        {"worker 3 end", false, "worker 3 end"},
        {"SELECT.*line 99", false, "line 99"},
        {"line 1[0-9]{4}$", false, "line 1"},
        {".*=.*=.*end$", false, "end"},
        {"x?yz(abcd)+q", false, "yzabcd"},
        {"ab(c|d)", false, "abc|abd"},
        {"(?:abc)de", false, "abcde"},
        {"(abc)*de", false, "de"},
        {"x{3}[0-9]", false, "xxx"},
        {"a|bcd", false, "a|bcd"},
        {"failed|dead ?lock|timeout", false, "failed|dead|timeout"},
        {"(error|fail)ed: [0-9]+", false, "errored: |failed: "},
        {"[Ee]rror", false, "[eE]rror"},
        {"Dead lock", true, "[dD][eE][aA][dD] [lL][oO][cC][kK]"},
        {"SQL|ERROR", true, "[sS][qQ][lL]|[eE][rR][rR][oO][rR]"},
        {"(a|b|c|d|e|f|g|h|i)z", false, "z"},
        {"[x]", false, "x"},
        {"x*", false, ""},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, c.ignore_case, pattern, error)) << error;
        // The needles are compared as one joined string, so their order in the set counts as well.
        EXPECT_EQ(described(pattern.needles), c.needles) << c.pattern;
    }
}

// Each needle is put at each place where it fits in texts of up to 159 bytes, and find_needles is
// held against first_needle twice: with the needle whole, then with its last byte spoiled.
TEST(Pattern, FindsTheFirstOfTheNeedles)
{
    /* At every place of a text, the edges of each block of sixteen, of
       thirty-two and of the pairs of them among them, beside near misses
       that share the bytes looked at first. */
    const std::vector<std::vector<Needle>> sets = {
        {exact_needle("(ERROR) ")},
        {exact_needle("ab")},
        {Needle{"error", std::string(5, 0x20)}},
        {exact_needle("(ERROR) "), Needle{"fail", std::string(4, 0x20)}, exact_needle("x")},
    };
    for (const std::vector<Needle> &set : sets) {
        const Needles needles = needles_of(set);
        for (size_t size = 0; size < 160; size++)
            for (size_t at = 0; at < size; at++)
                for (const Needle &needle : set) {
                    if (at + needle.bytes.size() > size)
                        continue;
                    SCOPED_TRACE(described(needles) + ": " + std::to_string(size) + " " +
                                 std::to_string(at));
                    // The filler is laid in tiles of eight bytes, "(eRRaR) " at 0, "(ENTRY) " at 8
                    // and so on in turn. Each tile replaces as many bytes as it has, so the size
                    // stays, and a remainder under eight bytes stays as open parentheses.
                    std::string text(size, '(');
                    for (size_t i = 0; i + 8 <= size; i += 8)
                        text.replace(i, 8, i % 16 ? "(ENTRY) " : "(eRRaR) ");
                    std::string shown = needle.bytes;
                    // Folded letters become capitals at odd places of the text, so one needle is
                    // met in mixed case: "error" placed at 3 is written "ErRoR".
                    for (size_t i = 0; i < shown.size(); i++)
                        if (needle.folds[i] && (at + i) % 2)
                            shown[i] = char(shown[i] - 0x20);
                    text.replace(at, shown.size(), shown);
                    // These are pointers, so the comparison is of the place found and not of the
                    // characters there; two null pointers agree as well.
                    EXPECT_EQ(find_needles(text.data(), size, needles),
                              first_needle(text.data(), size, needles));
                    // Flipping 0x40 makes a near miss that differs in the last byte alone, and a
                    // fold of 0x20 cannot undo it: 'r' (0x72) turns into '2' (0x32).
                    text[at + needle.bytes.size() - 1] ^= 0x40;
                    EXPECT_EQ(find_needles(text.data(), size, needles),
                              first_needle(text.data(), size, needles));
                }
    }
    const char abc[] = "abc";
    // With no needles to look for, the answer is the start of the text and not null, so an empty
    // set rules no text out.
    EXPECT_EQ(find_needles(abc, 3, Needles{}), abc);
    // The needle's last byte stands just past the given size, so it must not be counted.
    EXPECT_EQ(find_needles(abc, 2, needles_of({exact_needle("abc")})), nullptr);
}

TEST(Pattern, FallsBackWhenTheTableKeepsFilling)
{
    /* A match that ends twenty bytes after an 'a': the DFA needs a state
       for every mix of the last twenty bytes, far more than its table
       holds, nearly one new for each byte. */
    Pattern pattern;
    std::string error;
    ASSERT_TRUE(pattern_compile("a[ab]{20}c", false, pattern, error)) << error;
    std::string text;
    uint32_t seed = 1;
    for (int i = 0; i < 400000; i++) {
        // A fixed seed gives the same text on each run. The product wraps at 32 bits, and bit 16
        // is taken because the lowest bits of such a generator repeat after a few steps.
        seed = seed * 1103515245u + 12345u;
        text += (seed >> 16) & 1 ? 'a' : 'b';
    }
    // The text has no 'c', so nothing can match and the search has to go through all of it.
    EXPECT_FALSE(pattern_search(pattern, text.data(), text.size()));
    EXPECT_TRUE(pattern.dfa.given_up);
    // Whether this matches depends on the byte 21 places before the final 'c' being an 'a', so the
    // expected answer is taken from the state-by-state search. The pattern has already given up
    // its table by now, and its answers must still be right.
    const std::string tail = text + "c";
    EXPECT_EQ(pattern_search(pattern, tail.data(), tail.size()),
              pattern_search_nfa(pattern, tail.data(), tail.size()));

    /* A table that holds the states the text needs is kept. */
    Pattern small;
    ASSERT_TRUE(pattern_compile("a[ab]{6}c", false, small, error)) << error;
    // Here just the last seven bytes matter, at most 128 mixes of 'a' and 'b', so the same long
    // text must not exhaust the table.
    EXPECT_FALSE(pattern_search(small, text.data(), text.size()));
    EXPECT_FALSE(small.dfa.given_up);
}

TEST(Pattern, RefusesWhatIsNoPattern)
{
    // The entries cover unclosed and unopened groups, a repeat with nothing to repeat, unknown or
    // unfinished escapes, a reversed range, and counts that are reversed or too large. The last
    // four literals join into one long run of open parentheses.
    for (const char *bad :
         {"(", "a)", "[a", "[z-a]", "*a", "a|+", "\\", "\\q", "\\1", "\\xg0", "x{5,2}", "x{1001}",
          "(((((((((((((((((((((((((((((((((((((((((((("
          "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
          "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
          "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("}) {
        Pattern pattern;
        std::string error;
        EXPECT_FALSE(pattern_compile(bad, false, pattern, error)) << bad;
        // A refusal must also leave a message in error, not just return false.
        EXPECT_FALSE(error.empty()) << bad;
    }
    Pattern pattern;
    std::string error;
    // Both of these are refused for their size: two nested counts of 1000 ask for a million copies
    // of x, and the next pattern is a plain run of 5000 letters.
    EXPECT_FALSE(pattern_compile("(x{1000}){1000}", false, pattern, error));
    EXPECT_FALSE(pattern_compile(std::string(5000, 'a'), false, pattern, error));
}

TEST(Pattern, TakesLinearTimeOnTextsThatDefeatBacktracking)
{
    const std::string as(200000, 'a');
    // The long texts hold neither 'b' nor 'c', so a backtracking matcher would try all the ways to
    // split the run of 'a' before failing. In the last case the fifty optional letters must all
    // take nothing for the fifty required ones to fit. No time is measured: an engine that is not
    // linear shows as a test that does not finish.
    const struct {
        const char *pattern;
        std::string text;
        bool match;
    } cases[] = {
        {"(a*)*b", as, false},
        {"(a|aa)*c", as, false},
        {"(a+a+)+b", as, false},
        {"^(a?){50}a{50}$", as.substr(0, 50), true},
    };
    for (const auto &c : cases) {
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, false, pattern, error)) << error;
        EXPECT_EQ(pattern_search(pattern, c.text.data(), c.text.size()), c.match) << c.pattern;
    }
}
