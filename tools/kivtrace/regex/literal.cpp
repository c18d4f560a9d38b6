/*
 * literal.cpp - looking for a run of bytes in a text, many places at a
 * time.
 */
#include "regex/literal.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/* How rare a byte is in trace text, as a guess: blanks are everywhere,
   small letters, digits and punctuation common, capitals and the rest
   rarer. */
int rarity(unsigned char c)
{
    if (c == ' ')
        return 0;
    if ((c >= 'A' && c <= 'Z') || c < 0x20 || c >= 0x7f)
        return 2;
    return 1;
}

/* Two places of a literal of two bytes or more to look for first: the
   rarest bytes, as far apart as they can be. */
void pick_two_bytes(const std::string &literal, size_t &one, size_t &two)
{
    const size_t length = literal.size();
    one = 0;
    for (size_t i = 1; i < length; i++)
        if (rarity((unsigned char)literal[i]) > rarity((unsigned char)literal[one]))
            one = i;
    two = one == length - 1 ? 0 : length - 1;
    for (size_t i = length; i-- > 0;)
        if (i != one && rarity((unsigned char)literal[i]) > rarity((unsigned char)literal[two]))
            two = i;
}

} // namespace

const char *find_literal(const char *text, size_t size, const std::string &literal)
{
    const size_t length = literal.size();
    if (length == 0)
        return text;
    if (length > size)
        return nullptr;
    if (length == 1)
        return (const char *)memchr(text, literal[0], size);
    size_t at = 0;
#if defined(__SSE2__)
    /* Sixteen places at a time: where two of the literal's bytes both
       stand, the whole is compared. */
    size_t one, two;
    pick_two_bytes(literal, one, two);
    const __m128i first = _mm_set1_epi8(literal[one]);
    const __m128i second = _mm_set1_epi8(literal[two]);
    for (; at + length + 16 <= size + 1; at += 16) {
        const __m128i a = _mm_loadu_si128((const __m128i *)(text + at + one));
        const __m128i b = _mm_loadu_si128((const __m128i *)(text + at + two));
        unsigned both = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        while (both != 0) {
            const size_t place = at + unsigned(__builtin_ctz(both));
            if (memcmp(text + place, literal.data(), length) == 0)
                return text + place;
            both &= both - 1;
        }
    }
#endif
    for (; at + length <= size; at++)
        if (text[at] == literal[0] && memcmp(text + at + 1, literal.data() + 1, length - 1) == 0)
            return text + at;
    return nullptr;
}
