/*
 * literal.cpp - looking for a few runs of bytes in a text at once, many
 * places at a time.
 */
#include "regex/literal.h"

#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

/* How rare a byte is in trace text, as a guess: blanks are everywhere;
   digits, the common small letters, the punctuation and capitals of every
   prefix and tag less so; the other letters and punctuation rarer; other
   capitals, control and high bytes the rarest.  A folded letter is as rare
   as its small one. */
int rarity(unsigned char c)
{
    if (c == ' ')
        return 0;
    if (c != '\0' && ((c >= '0' && c <= '9') || strchr("etaoinsrlhdcu:()/-.,=TIDME", c)))
        return 1;
    if ((c >= 'a' && c <= 'z') || (c > 0x20 && c < 0x7f && !(c >= 'A' && c <= 'Z')))
        return 2;
    return 3;
}

/* The two places of a needle to look at first: its rarest byte, and the
   rarest of those at least half its length away, the farthest of them
   (bytes near each other are often of one common word).  The same place
   for a needle of one byte. */
void pick_places(const Needle &needle, uint8_t &one, uint8_t &two)
{
    const std::string &b = needle.bytes;
    const size_t length = b.size();
    size_t first = 0;
    for (size_t i = 1; i < length; i++)
        if (rarity((unsigned char)b[i]) > rarity((unsigned char)b[first]))
            first = i;
    const auto distance = [&](size_t i) { return i > first ? i - first : first - i; };
    size_t second = first;
    for (size_t i = 0; i < length; i++) {
        if (2 * distance(i) < length || i == first)
            continue;
        const int r = rarity((unsigned char)b[i]), best = rarity((unsigned char)b[second]);
        if (second == first || r > best || (r == best && distance(i) > distance(second)))
            second = i;
    }
    one = uint8_t(first);
    two = uint8_t(second);
}

/* Whether the needle stands at p, which has room for it. */
inline bool needle_at(const Needle &needle, const char *p)
{
    const char *bytes = needle.bytes.data(), *folds = needle.folds.data();
    for (size_t i = 0; i < needle.bytes.size(); i++)
        if (char(p[i] | folds[i]) != bytes[i])
            return false;
    return true;
}

/* The first needle standing at place at of the text, or false. */
inline bool any_needle_at(const Needles &n, const char *text, size_t size, size_t at)
{
    for (const Needle &needle : n.set)
        if (needle.bytes.size() <= size - at && needle_at(needle, text + at))
            return true;
    return false;
}

} // namespace

Needle exact_needle(const std::string &bytes)
{
    return Needle{bytes, std::string(bytes.size(), '\0')};
}

Needles needles_of(const std::vector<Needle> &set)
{
    Needles n = {set, {}, set.empty() ? 0 : SIZE_MAX, 0};
    for (const Needle &needle : n.set) {
        uint8_t one, two;
        pick_places(needle, one, two);
        NeedleProbe probe;
        memset(probe.one, needle.bytes[one], sizeof probe.one);
        memset(probe.two, needle.bytes[two], sizeof probe.two);
        memset(probe.fold_one, needle.folds[one], sizeof probe.fold_one);
        memset(probe.fold_two, needle.folds[two], sizeof probe.fold_two);
        probe.first = one;
        probe.second = two;
        n.probes.push_back(probe);
        n.shortest = needle.bytes.size() < n.shortest ? needle.bytes.size() : n.shortest;
        n.longest = needle.bytes.size() > n.longest ? needle.bytes.size() : n.longest;
    }
    return n;
}

namespace {

#if defined(__SSE2__)
/* Where a needle's two bytes both stand (a folded one with its case bit
   set), the needles are compared whole: the first that stands from at on
   in blocks of sixteen places, or nullptr with at past the blocks. */
const char *find_in_blocks(const char *text, size_t size, const Needles &n, size_t &at)
{
    const NeedleProbe *const probes = n.probes.data();
    const size_t count = n.probes.size();
    for (; at + n.longest + 16 <= size + 1; at += 16) {
        __m128i hits = _mm_setzero_si128();
        for (size_t i = 0; i < count; i++) {
            const NeedleProbe &p = probes[i];
            const __m128i a = _mm_loadu_si128((const __m128i *)(text + at + p.first));
            const __m128i b = _mm_loadu_si128((const __m128i *)(text + at + p.second));
            const __m128i one = _mm_or_si128(a, _mm_load_si128((const __m128i *)p.fold_one));
            const __m128i two = _mm_or_si128(b, _mm_load_si128((const __m128i *)p.fold_two));
            hits = _mm_or_si128(
                hits, _mm_and_si128(_mm_cmpeq_epi8(one, _mm_load_si128((const __m128i *)p.one)),
                                    _mm_cmpeq_epi8(two, _mm_load_si128((const __m128i *)p.two))));
        }
        for (unsigned both = unsigned(_mm_movemask_epi8(hits)); both != 0; both &= both - 1) {
            const size_t place = at + unsigned(__builtin_ctz(both));
            if (any_needle_at(n, text, size, place))
                return text + place;
        }
    }
    return nullptr;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define KIVTRACE_WIDE_BLOCKS 1
/* The places of the thirty-two from at where a needle's two bytes both
   stand, a bit each. */
__attribute__((target("avx2"))) inline uint32_t wide_block_hits(const char *text, const Needles &n,
                                                                size_t at)
{
    __m256i hits = _mm256_setzero_si256();
    for (const NeedleProbe &p : n.probes) {
        const __m256i a = _mm256_loadu_si256((const __m256i *)(text + at + p.first));
        const __m256i b = _mm256_loadu_si256((const __m256i *)(text + at + p.second));
        const __m256i one = _mm256_or_si256(a, _mm256_load_si256((const __m256i *)p.fold_one));
        const __m256i two = _mm256_or_si256(b, _mm256_load_si256((const __m256i *)p.fold_two));
        hits = _mm256_or_si256(
            hits,
            _mm256_and_si256(_mm256_cmpeq_epi8(one, _mm256_load_si256((const __m256i *)p.one)),
                             _mm256_cmpeq_epi8(two, _mm256_load_si256((const __m256i *)p.two))));
    }
    return uint32_t(_mm256_movemask_epi8(hits));
}

/* The same, thirty-two places at a time, where the processor has AVX2:
   two blocks a step, whose hits are seldom, then the last block alone. */
__attribute__((target("avx2"))) const char *find_in_wide_blocks(const char *text, size_t size,
                                                                const Needles &n, size_t &at)
{
    for (; at + n.longest + 64 <= size + 1; at += 64) {
        const uint64_t low = wide_block_hits(text, n, at), high = wide_block_hits(text, n, at + 32);
        for (uint64_t both = low | high << 32; both != 0; both &= both - 1) {
            const size_t place = at + unsigned(__builtin_ctzll(both));
            if (any_needle_at(n, text, size, place))
                return text + place;
        }
    }
    for (; at + n.longest + 32 <= size + 1; at += 32) {
        for (uint32_t both = wide_block_hits(text, n, at); both != 0; both &= both - 1) {
            const size_t place = at + unsigned(__builtin_ctz(both));
            if (any_needle_at(n, text, size, place))
                return text + place;
        }
    }
    return nullptr;
}

const bool kWideBlocks = __builtin_cpu_supports("avx2");
#endif

} // namespace

const char *find_needles(const char *text, size_t size, const Needles &n)
{
    if (n.set.empty())
        return text;
    if (n.shortest > size)
        return nullptr;
    const Needle &only = n.set[0];
    if (n.set.size() == 1 && only.bytes.size() == 1 && only.folds[0] == 0)
        return (const char *)memchr(text, only.bytes[0], size);
    size_t at = 0;
    const char *found = nullptr;
#if defined(KIVTRACE_WIDE_BLOCKS)
    if (kWideBlocks)
        found = find_in_wide_blocks(text, size, n, at);
#endif
#if defined(__SSE2__)
    if (found == nullptr)
        found = find_in_blocks(text, size, n, at);
#endif
    if (found != nullptr)
        return found;
    for (; at + n.shortest <= size; at++)
        if (any_needle_at(n, text, size, at))
            return text + at;
    return nullptr;
}
