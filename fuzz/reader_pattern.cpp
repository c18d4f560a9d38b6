/*
 * reader_pattern.cpp - kivtrace's regular expressions: the DFA against the
 * machine run state by state, the reference.
 *
 * An input is a flags byte (bit 0: ignore case; bits 1-2: the DFA's table
 * bound, from 256 bytes up, so that small inputs fill it, clear it and make
 * it give up), the pattern's length (1 byte), the pattern, and the text.
 * For the whole text and for each of its lines, searched one after another
 * with one table, the search with its needles and its DFA must say what
 * the reference says; a match holds one of the needles, and pattern_find
 * finds a match exactly when there is one, within the text.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "regex/literal.h"
#include "regex/pattern.h"

namespace {

void check_text(Pattern &pattern, const char *text, size_t size)
{
    const bool want = pattern_search_nfa(pattern, text, size);
    const bool got = pattern_search(pattern, text, size);
    FUZZ_CHECK(got == want, "search says %d, the reference %d, on %zu bytes", got, want, size);
    if (!pattern.dfa.given_up) {
        const int dfa = dfa_search(pattern.dfa, pattern.program, text, size);
        FUZZ_CHECK(dfa == DFA_GAVE_UP || dfa == int(want), "the DFA alone says %d", dfa);
    }
    if (want)
        FUZZ_CHECK(find_needles(text, size, pattern.needles) != nullptr,
                   "a match without any of its %zu needles", pattern.needles.set.size());
    size_t start = 0, end = 0;
    const bool found = pattern_find(pattern, text, size, 0, start, end);
    FUZZ_CHECK(found == want, "find says %d, the reference %d", found, want);
    FUZZ_CHECK(!found || (start <= end && end <= size), "match %zu..%zu of %zu", start, end, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool ignore_case = data[0] & 1;
    const size_t bound = size_t(256) << (((data[0] >> 1) & 3) * 4);
    const size_t length = data[1] < size - 2 ? data[1] : size - 2;
    const std::string text((const char *)data + 2, length);
    Pattern pattern;
    std::string error;
    if (!pattern_compile(text, ignore_case, pattern, error))
        return 0;
    pattern.dfa.cache_bytes = bound;
    const char *subject = (const char *)data + 2 + length;
    const size_t subject_size = size - 2 - length;
    check_text(pattern, subject, subject_size);
    for (size_t at = 0; at <= subject_size;) {
        const char *brk = (const char *)memchr(subject + at, '\n', subject_size - at);
        const size_t end = brk ? size_t(brk - subject) : subject_size;
        check_text(pattern, subject + at, end - at);
        at = end + 1;
    }
    return 0;
}
