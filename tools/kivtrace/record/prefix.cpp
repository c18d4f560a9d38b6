/*
 * prefix.cpp - reading the prefix and tag of a trace line.
 */
#include "record/prefix.h"

#include <stdio.h>
#include <string.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <kivutil.h>

#include "record/timestamp.h"

namespace {

constexpr bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}
/* The reader below follows these formats field by field. */
static_assert(same_text(KIV_PREFIX_TID, "TID:%4x "));
static_assert(same_text(KIV_PREFIX_TIME, "TIME:%d/%d/%d-%d:%d:%d:%d TID:%4x "));
static_assert(KIV_TAG_LENGTH == 8);

struct CategoryInfo {
    const char *name;
    const char *tag;
    uint32_t bit;
};
/* In the Category order: the order in which the trace tests the bits. */
const CategoryInfo kCategories[CAT_COUNT] = {
    {"ENTRY", KIV_TAG_ENTRY, KIV_CAT_ENTRY}, {"EXIT", KIV_TAG_EXIT, KIV_CAT_EXIT},
    {"DTXN", KIV_TAG_DTXN, KIV_CAT_DTXN},    {"SQL", KIV_TAG_SQL, KIV_CAT_SQL},
    {"ERROR", KIV_TAG_ERROR, KIV_CAT_ERROR}, {"SET", KIV_TAG_SET, KIV_CAT_SET},
    {"GET", KIV_TAG_GET, KIV_CAT_GET},       {"NONE", KIV_TAG_NONE, 0},
};

/* A cursor over the bytes of a prefix.  Unbounded when the longest prefix
   and tag fit before the end: a mismatch then comes before the end, and no
   step needs to look for it. */
template <bool Bounded> struct Cursor {
    const char *p;
    const char *end;
    bool at_end() const { return Bounded && p == end; }
};

/* The literal text at the cursor: unbounded, in one comparison (a loop
   whose end the processor fails to foresee costs more than the bytes). */
template <bool B, size_t N> PrefixResult literal(Cursor<B> &c, const char (&text)[N])
{
    if (!B) {
        if (memcmp(c.p, text, N - 1) != 0)
            return PREFIX_NO;
        c.p += N - 1;
        return PREFIX_YES;
    }
    for (const char *t = text; *t; t++, c.p++) {
        if (c.at_end())
            return PREFIX_SHORT;
        if (*c.p != *t)
            return PREFIX_NO;
    }
    return PREFIX_YES;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* A decimal number of up to max_digits, as %d writes it, then separator. */
template <bool B>
PrefixResult number(Cursor<B> &c, unsigned max_digits, char separator, uint32_t &value)
{
    unsigned digits = 0;
    value = 0;
    for (;; c.p++) {
        if (c.at_end())
            return PREFIX_SHORT;
        if (!is_digit(*c.p))
            break;
        /* Also what keeps an unbounded cursor within the longest prefix. */
        if (++digits > max_digits)
            return PREFIX_NO;
        value = value * 10 + uint32_t(*c.p - '0');
    }
    if (digits == 0 || *c.p != separator)
        return PREFIX_NO;
    c.p++;
    return PREFIX_YES;
}

/* The value of each lower-case hexadecimal digit, kNoDigit for the other
   bytes: looked up, as digits and letters mix in an id. */
const uint8_t kNoDigit = 0xFF;
struct HexDigits {
    uint8_t value[256];
    HexDigits()
    {
        memset(value, kNoDigit, sizeof value);
        for (unsigned c = '0'; c <= '9'; c++)
            value[c] = uint8_t(c - '0');
        for (unsigned c = 'a'; c <= 'f'; c++)
            value[c] = uint8_t(c - 'a' + 10);
    }
};
const HexDigits kHexDigits;

int hex_value(char c)
{
    const uint8_t value = kHexDigits.value[(unsigned char)c];
    return value == kNoDigit ? -1 : value;
}

/* "%4x ": lower-case hexadecimal right-aligned in four characters with
   blanks, or in full when longer (at most eight digits), then a blank. */
template <bool B> PrefixResult thread_id(Cursor<B> &c, uint32_t &tid)
{
    if (!B) {
        /* Most ids fill the four characters: taken in one step. */
        const uint8_t *const v = kHexDigits.value;
        const uint8_t *const p = (const uint8_t *)c.p;
        const unsigned d0 = v[p[0]], d1 = v[p[1]], d2 = v[p[2]], d3 = v[p[3]];
        if ((d0 | d1 | d2 | d3) != kNoDigit && p[4] == ' ') {
            tid = d0 << 12 | d1 << 8 | d2 << 4 | d3;
            c.p += 5;
            return PREFIX_YES;
        }
    }
    unsigned blanks = 0, digits = 0;
    tid = 0;
    for (;; c.p++) {
        if (c.at_end())
            return PREFIX_SHORT;
        if (*c.p == ' ' && digits == 0 && blanks < 3) {
            blanks++;
            continue;
        }
        const int value = hex_value(*c.p);
        if (value < 0)
            break;
        if (++digits > 8)
            return PREFIX_NO;
        tid = (tid << 4) | uint32_t(value);
    }
    const bool aligned = blanks > 0 ? blanks + digits == 4 : digits >= 4;
    if (digits == 0 || !aligned || *c.p != ' ')
        return PREFIX_NO;
    c.p++;
    return PREFIX_YES;
}

/* The tags as eight-byte words, to compare a tag in one step, and a
   multiplier whose product's top four bits tell the eight apart: the one
   tag a word can be is found without a search.  A few tries find one. */
struct TagWords {
    uint64_t words[CAT_COUNT];
    uint64_t multiplier;
    uint8_t category_of[16]; /* an empty slot names a tag no word there is */
    unsigned slot(uint64_t word) const { return unsigned((word * multiplier) >> 60); }
    TagWords()
    {
        for (unsigned i = 0; i < CAT_COUNT; i++)
            memcpy(&words[i], kCategories[i].tag, KIV_TAG_LENGTH);
        for (uint64_t seed = 0x9E3779B97F4A7C15ull;;) {
            seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
            multiplier = seed | 1;
            unsigned taken = 0, count = 0;
            memset(category_of, 0, sizeof category_of);
            for (unsigned i = 0; i < CAT_COUNT; i++) {
                count += !(taken >> slot(words[i]) & 1);
                taken |= 1u << slot(words[i]);
                category_of[slot(words[i])] = uint8_t(i);
            }
            if (count == CAT_COUNT)
                return;
        }
    }
};
const TagWords kTagWords;

template <bool B> PrefixResult tag(Cursor<B> &c, Category &category)
{
    const size_t available = size_t(c.end - c.p);
    if (available >= KIV_TAG_LENGTH) {
        uint64_t word;
        memcpy(&word, c.p, KIV_TAG_LENGTH);
        const unsigned i = kTagWords.category_of[kTagWords.slot(word)];
        if (word != kTagWords.words[i])
            return PREFIX_NO;
        category = Category(i);
        c.p += KIV_TAG_LENGTH;
        return PREFIX_YES;
    }
    for (unsigned i = 0; i < CAT_COUNT; i++)
        if (memcmp(c.p, kCategories[i].tag, available) == 0)
            return PREFIX_SHORT;
    return PREFIX_NO;
}

#define TRY(step)                                                                                  \
    do {                                                                                           \
        const PrefixResult result_ = (step);                                                       \
        if (result_ != PREFIX_YES)                                                                 \
            return result_;                                                                        \
    } while (0)

/* Whether the memo's text stands at p, which has room for all of its
   words (an unbounded cursor). */
uint64_t word_difference(const PrefixMemo &memo, const char *p, unsigned i)
{
    uint64_t here, memoed;
    memcpy(&here, p + 8 * i, 8);
    memcpy(&memoed, memo.text + 8 * i, 8);
    return (here ^ memoed) & memo.mask[i];
}

bool memo_matches(const PrefixMemo &memo, const char *p)
{
    static_assert(sizeof memo.mask / sizeof memo.mask[0] == 3, "three words compared");
    return memo.size > 0 && (word_difference(memo, p, 0) | word_difference(memo, p, 1) |
                             word_difference(memo, p, 2)) == 0;
}

void remember(PrefixMemo &memo, const char *text, size_t size, const LocalTime &t)
{
    static_assert(sizeof memo.text == sizeof memo.mask, "a mask word for each text word");
    unsigned char mask[sizeof memo.mask] = {};
    memset(mask, 0xFF, size);
    memcpy(memo.mask, mask, sizeof mask);
    memset(memo.text, 0, sizeof memo.text);
    memcpy(memo.text, text, size);
    memo.size = uint8_t(size);
    memo.second_key = time_key(t);
}

/* The milliseconds and their blank, unbounded: at most three digits. */
PrefixResult milliseconds(Cursor<false> &c, uint32_t &value)
{
    const char *p = c.p;
    if (!is_digit(p[0]))
        return PREFIX_NO;
    value = uint32_t(p[0] - '0');
    size_t digits = 1;
    for (; digits < 3 && is_digit(p[digits]); digits++)
        value = value * 10 + uint32_t(p[digits] - '0');
    if (p[digits] != ' ')
        return PREFIX_NO;
    c.p += digits + 1;
    return PREFIX_YES;
}
PrefixResult milliseconds(Cursor<true> &c, uint32_t &value)
{
    return number(c, 3, ' ', value);
}

/* "%d/%d/%d-%d:%d:%d:%d " after "TIME:": month, day, year, hour, minute,
   second, millisecond, none with leading zeros. */
template <bool B> PrefixResult local_time(Cursor<B> &c, uint64_t &key, PrefixMemo *memo)
{
    uint64_t second_key;
    if (!B && memo && memo_matches(*memo, c.p)) {
        second_key = memo->second_key;
        c.p += memo->size;
    } else {
        LocalTime t;
        const char *const start = c.p;
        TRY(number(c, 2, '/', t.month));
        TRY(number(c, 2, '/', t.day));
        TRY(number(c, 5, '-', t.year));
        TRY(number(c, 2, ':', t.hour));
        TRY(number(c, 2, ':', t.minute));
        TRY(number(c, 2, ':', t.second));
        if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
            t.minute > 59 || t.second > 59)
            return PREFIX_NO;
        t.millisecond = 0;
        if (!B && memo)
            remember(*memo, start, size_t(c.p - start), t);
        second_key = time_key(t);
    }
    uint32_t millisecond;
    TRY(milliseconds(c, millisecond));
    /* The milliseconds are the key's lowest field. */
    key = second_key + millisecond;
    return PREFIX_YES;
}

/* Whether the prefix at the cursor has a time, which its leading word
   "TIME:" says (then read); unbounded, in one comparison. */
PrefixResult time_word(Cursor<false> &c, bool &has_time)
{
    uint64_t here, word, mask;
    memcpy(&here, c.p, sizeof here);
    memcpy(&word, "TIME:\0\0\0", sizeof word);
    memcpy(&mask, "\xff\xff\xff\xff\xff\0\0\0", sizeof mask);
    has_time = ((here ^ word) & mask) == 0;
    c.p += has_time ? 5 : 0;
    return PREFIX_YES;
}
PrefixResult time_word(Cursor<true> &c, bool &has_time)
{
    has_time = c.end - c.p > 2 && c.p[1] == 'I' && c.p[2] == 'M';
    return has_time ? literal(c, "TIME:") : PREFIX_YES;
}

template <bool B, bool WithTag = true>
inline __attribute__((always_inline)) PrefixResult read_prefix(const char *p, const char *end,
                                                               PrefixInfo &info, PrefixMemo *memo)
{
    Cursor<B> c = {p, end};
    TRY(time_word(c, info.has_time));
    if (info.has_time)
        TRY(local_time(c, info.time, memo));
    else
        info.time = 0;
    TRY(literal(c, "TID:"));
    TRY(thread_id(c, info.tid));
    info.prefix_size = uint8_t(c.p - p);
    if (!WithTag)
        return PREFIX_YES;
    TRY(tag(c, info.category));
    info.head_size = uint8_t(c.p - p);
    return PREFIX_YES;
}

} // namespace

/* Each form apart: the bounded one, rare, kept out of the common one's way. */
PrefixResult parse_prefix_with_room(const char *p, const char *end, PrefixInfo &info,
                                    PrefixMemo *memo)
{
    return read_prefix<false>(p, end, info, memo);
}

PrefixResult parse_prefix_near_end(const char *p, const char *end, PrefixInfo &info,
                                   PrefixMemo *memo)
{
    return read_prefix<true>(p, end, info, memo);
}

PrefixResult parse_prefix_before_tag(const char *p, const char *end, PrefixInfo &info)
{
    info.category = CAT_NONE;
    info.head_size = 0;
    return read_prefix<true, false>(p, end, info, nullptr);
}

const char *category_name(Category category)
{
    return kCategories[category].name;
}

const char *category_tag(Category category)
{
    return kCategories[category].tag;
}

std::string thread_prefix(uint32_t tid)
{
    char text[16];
    snprintf(text, sizeof text, KIV_PREFIX_TID, (unsigned)tid);
    return text;
}

uint32_t categories_of_mask(uint32_t mask)
{
    uint32_t known = 0, categories = 0;
    for (unsigned i = 0; i < CAT_NONE; i++) {
        known |= kCategories[i].bit;
        if (mask & kCategories[i].bit)
            categories |= 1u << i;
    }
    if (mask & ~known)
        categories |= 1u << CAT_NONE;
    return categories;
}
