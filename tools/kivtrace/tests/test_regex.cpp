/*
 * test_regex.cpp - the regular expressions of --grep on their own: the
 * syntax, the leftmost longest match, the bytes every match holds, the
 * fall-back of the DFA and linear time.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "regex/literal.h"
#include "regex/pattern.h"
#include "testutil.h"

TEST(Pattern, MatchesTheExtendedSyntax)
{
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
        ASSERT_TRUE(pattern_compile(c.pattern, false, pattern, error))
            << c.pattern << ": " << error;
        EXPECT_EQ(pattern_search(pattern, c.text, strlen(c.text)), c.match)
            << c.pattern << " in " << escaped(c.text);
        EXPECT_EQ(pattern_search_nfa(pattern, c.text, strlen(c.text)), c.match)
            << c.pattern << " in " << escaped(c.text) << ", state by state";
    }
    Pattern folded;
    std::string error;
    ASSERT_TRUE(pattern_compile("dead[l]OCK", true, folded, error));
    EXPECT_TRUE(pattern_search(folded, "DeadLock victim", 15));
}

TEST(Pattern, FindsTheLeftmostLongestMatch)
{
    const struct {
        const char *pattern, *text;
        size_t from;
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
        size_t start = 99, end = 99;
        const bool found = pattern_find(pattern, c.text, strlen(c.text), c.from, start, end);
        EXPECT_EQ(found, c.start >= 0);
        if (found && c.start >= 0) {
            EXPECT_EQ(start, size_t(c.start));
            EXPECT_EQ(end, size_t(c.end));
        }
    }
}

TEST(Pattern, KnowsTheBytesEveryMatchHoldsAndFindsThem)
{
    const struct {
        const char *pattern;
        bool ignore_case;
        const char *literal;
    } cases[] = {
        {"worker 3 end", false, "worker 3 end"},
        {"SELECT.*line 99", false, "line 99"},
        {"line 1[0-9]{4}$", false, "line 1"},
        {".*=.*=.*end$", false, "end"},
        {"x?yz(abcd)+q", false, "abcd"},
        {"ab(c|d)", false, "ab"},
        {"(?:abc)de", false, "abcde"},
        {"(abc)*de", false, "de"},
        {"a|bcd", false, ""},
        {"Dead lock", true, " "},
        {"[x]", false, "x"},
    };
    for (const auto &c : cases) {
        Pattern pattern;
        std::string error;
        ASSERT_TRUE(pattern_compile(c.pattern, c.ignore_case, pattern, error)) << error;
        EXPECT_EQ(pattern.literal, c.literal) << c.pattern;
    }

    /* At every place of a text, the edges of each block of sixteen among
       them, beside near misses that share its first and last bytes. */
    const std::string literal = "(ERROR) ";
    for (size_t size = 0; size < 64; size++)
        for (size_t at = 0; at + literal.size() <= size; at++) {
            std::string text(size, '(');
            for (size_t i = 0; i + literal.size() <= size; i += literal.size())
                text.replace(i, literal.size(), "(ENTRY) ");
            text.replace(at, literal.size(), literal);
            EXPECT_EQ(find_literal(text.data(), text.size(), literal), text.data() + at)
                << size << " " << at;
            text[at + 1] = 'x';
            const char *found = find_literal(text.data(), text.size(), literal);
            EXPECT_TRUE(found == nullptr || found > text.data() + at) << size << " " << at;
        }
    const char abc[] = "abc";
    EXPECT_EQ(find_literal(abc, 3, ""), abc);
    EXPECT_EQ(find_literal(abc, 2, "abc"), nullptr);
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
        seed = seed * 1103515245u + 12345u;
        text += (seed >> 16) & 1 ? 'a' : 'b';
    }
    EXPECT_FALSE(pattern_search(pattern, text.data(), text.size()));
    EXPECT_TRUE(pattern.dfa.given_up);
    const std::string tail = text + "c";
    EXPECT_EQ(pattern_search(pattern, tail.data(), tail.size()),
              pattern_search_nfa(pattern, tail.data(), tail.size()));

    /* A table that holds the states the text needs is kept. */
    Pattern small;
    ASSERT_TRUE(pattern_compile("a[ab]{6}c", false, small, error)) << error;
    EXPECT_FALSE(pattern_search(small, text.data(), text.size()));
    EXPECT_FALSE(small.dfa.given_up);
}

TEST(Pattern, RefusesWhatIsNoPattern)
{
    for (const char *bad :
         {"(", "a)", "[a", "[z-a]", "*a", "a|+", "\\", "\\q", "\\1", "\\xg0", "x{5,2}", "x{1001}",
          "(((((((((((((((((((((((((((((((((((((((((((("
          "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
          "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
          "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("}) {
        Pattern pattern;
        std::string error;
        EXPECT_FALSE(pattern_compile(bad, false, pattern, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    Pattern pattern;
    std::string error;
    EXPECT_FALSE(pattern_compile("(x{1000}){1000}", false, pattern, error));
    EXPECT_FALSE(pattern_compile(std::string(5000, 'a'), false, pattern, error));
}

TEST(Pattern, TakesLinearTimeOnTextsThatDefeatBacktracking)
{
    const std::string as(200000, 'a');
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
