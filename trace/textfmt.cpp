/*
 * textfmt.cpp - number formats of trace text.
 */
#include "textfmt.h"

#include <string.h>

#include "platform.h"

namespace {

/* The word tricks below read a word's first byte at its lowest address. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian words");

const char kDigits[] = "0123456789abcdef";

constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

/* A word with c in each of its bytes. */
constexpr uint64_t each_byte(char c)
{
    return kEachByte * (unsigned char)c;
}

/* "00" to "99": the two digits of a value below 100 at twice its index. */
struct DigitPairs {
    char text[200];
};
constexpr DigitPairs digit_pairs(void)
{
    DigitPairs pairs = {};
    for (int i = 0; i < 100; i++) {
        pairs.text[2 * i] = (char)('0' + i / 10);
        pairs.text[2 * i + 1] = (char)('0' + i % 10);
    }
    return pairs;
}
constexpr DigitPairs kPairs = digit_pairs();

/* The number of hexadecimal digits of value. */
int hex_digit_count(uint32_t value)
{
    return (32 - __builtin_clz(value | 1) + 3) / 4;
}

/* The digits of value in Base, right-aligned in width characters with
   blanks, written from the last one back.  Base is a constant, so that each
   division is a multiplication or a shift; one loop puts digits and blanks,
   so that no call is made for a few bytes. */
template <uint32_t Base> char *put_digits(char *out, uint32_t value, int count, int width)
{
    const int total = count > width ? count : width;
    char *const end = out + total;
    char *at = end;
    for (int i = 0; i < total; i++, value /= Base)
        *--at = i < count ? kDigits[value % Base] : ' ';
    return end;
}

/* Two digits, leading zero included. */
char *put_pair(char *out, uint32_t value)
{
    out[0] = kPairs.text[2 * value];
    out[1] = kPairs.text[2 * value + 1];
    return out + 2;
}

/* A value below 100, without a leading zero. */
char *put_below_100(char *out, uint32_t value)
{
    if (value < 10) {
        *out = (char)('0' + value);
        return out + 1;
    }
    return put_pair(out, value);
}

} // namespace

char *kiv_put_hex(char *out, uint32_t value)
{
    return put_digits<16>(out, value, hex_digit_count(value), 0);
}

namespace {

/* The eight hexadecimal digits of value, leading zeros included, as the
   bytes of a word in the order they are read. */
uint64_t hex_word(uint32_t value)
{
    /* Nibble i into byte i, then the bytes turned to put the first digit
       first. */
    uint64_t x = value;
    x = (x | x << 16) & 0x0000ffff0000ffffull;
    x = (x | x << 8) & 0x00ff00ff00ff00ffull;
    x = (x | x << 4) & 0x0f0f0f0f0f0f0f0full;
    x = __builtin_bswap64(x);
    /* 1 in each byte of a digit above 9, which goes on from '9' to 'a'. */
    const uint64_t letters = ((x + each_byte(6)) >> 4) & kEachByte;
    return x + each_byte('0') + letters * ('a' - '9' - 1);
}

} // namespace

KIV_LINE_PATH char *kiv_put_hex_padded(char *out, uint32_t value, int width)
{
    const int count = hex_digit_count(value);
    if (width > 8)
        return put_digits<16>(out, value, count, width);
    const int total = count > width ? count : width;
    /* The leading zeros made blanks, the text's first byte moved to the
       word's first, and all eight bytes stored at once. */
    const uint64_t zeros = ((uint64_t)1 << (64 - 8 * count)) - 1;
    const uint64_t text = (hex_word(value) & ~zeros) | (each_byte(' ') & zeros);
    const uint64_t shifted = text >> (8 * (8 - total));
    memcpy(out, &shifted, sizeof shifted);
    return out + total;
}

KIV_LINE_PATH char *kiv_put_decimal(char *out, uint32_t value)
{
    /* The fields of a time stamp are below 10000. */
    if (value < 100)
        return put_below_100(out, value);
    if (value < 10000)
        return put_pair(put_below_100(out, value / 100), value % 100);
    int count = 5;
    for (uint32_t rest = value / 100000; rest != 0; rest /= 10)
        count++;
    return put_digits<10>(out, value, count, 0);
}

namespace {

/* The text of one conversion into scratch; its end, or nullptr when the
   conversion is not a plain one. */
char *convert(char *scratch, char conversion, va_list *args)
{
    switch (conversion) {
    case 'd':
    case 'i': {
        const int value = va_arg(*args, int);
        char *at = scratch;
        if (value < 0)
            *at++ = '-';
        return kiv_put_decimal(at, value < 0 ? 0u - (uint32_t)value : (uint32_t)value);
    }
    case 'u':
        return kiv_put_decimal(scratch, va_arg(*args, unsigned));
    case 'x':
        return kiv_put_hex(scratch, va_arg(*args, unsigned));
    case 'X': {
        char *end = kiv_put_hex(scratch, va_arg(*args, unsigned));
        for (char *at = scratch; at < end; at++)
            if (*at >= 'a')
                *at = (char)(*at - 'a' + 'A');
        return end;
    }
    case 'c':
        *scratch = (char)va_arg(*args, int);
        return scratch + 1;
    case '%':
        *scratch = '%';
        return scratch + 1;
    default:
        return nullptr;
    }
}

/* The high bit of each zero byte of word, and perhaps of bytes after the
   first zero one: exact up to the first. */
uint64_t zero_bytes(uint64_t word)
{
    return (word - kEachByte) & ~word & kHighBits;
}

/* The characters of text before the first terminator, or before the first
   Stop when Stop is not 0.  Whole words are read at word boundaries, which
   never cross a page, so the bytes after the terminator in its word may be
   read: that is why the sanitizers are not asked to check them (in the
   spelling both compilers of the module take). */
template <char Stop>
__attribute__((no_sanitize("address", "thread"))) size_t text_run(const char *text)
{
    const uintptr_t start = (uintptr_t)text;
    const char *word = (const char *)(start & ~(uintptr_t)7);
    /* The bytes of the first word before text are made 0xff, which stops
       nothing and borrows nothing from the bytes after them (nor brings
       them whatever those bytes held). */
    uint64_t before = ~(~(uint64_t)0 << (8 * (start & 7)));
    for (;; word += 8, before = 0) {
        uint64_t bytes;
        memcpy(&bytes, word, sizeof bytes);
        bytes |= before;
        uint64_t hits = zero_bytes(bytes);
        if (Stop != 0)
            hits |= zero_bytes(bytes ^ each_byte(Stop));
        if (hits != 0)
            return (size_t)(word + __builtin_ctzll(hits) / 8 - text);
    }
}

/* Copies count bytes, in a few moves of whole words for a short run; the
   runtime's copy is a call, and under some runtimes a slow one. */
KIV_LINE_PATH void copy_text(char *to, const char *from, size_t count)
{
    if (count > 64) {
        memcpy(to, from, count);
    } else if (count >= 16) {
        /* Two to four 16-byte moves, the last ones overlapping. */
        memcpy(to, from, 16);
        if (count > 32) {
            memcpy(to + 16, from + 16, 16);
            memcpy(to + count - 32, from + count - 32, 16);
        }
        memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        memcpy(to, from, 8);
        memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        memcpy(to, from, 4);
        memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

/* Copies count bytes of text, as many as fit before full. */
char *put_text(char *at, char *full, const char *text, size_t count)
{
    const size_t room = (size_t)(full - at);
    if (count > room)
        count = room;
    copy_text(at, text, count);
    return at + count;
}

/* The message into out, from the arguments in *args: the length printf
   gives for it, or -1 when the format is not a plain one; in *kept the
   characters written before the first zero one.  Past the cut the text is
   only counted. */
long long format_plain(char *out, size_t size, const char *format, va_list *args, size_t *kept)
{
    char *const full = out + size - 1;
    char *at = out;
    char *zero = nullptr;
    long long length = 0;
    const char *f = format;
    for (;;) {
        /* The text up to the next conversion, in one copy. */
        const size_t run = text_run<'%'>(f);
        at = put_text(at, full, f, run);
        length += (long long)run;
        f += run;
        if (*f == '\0')
            break;
        const char conversion = f[1];
        f += 2;
        if (conversion == 's') {
            const char *text = va_arg(*args, const char *);
            if (text == nullptr)
                return -1;
            const size_t count = text_run<0>(text);
            at = put_text(at, full, text, count);
            length += (long long)count;
            continue;
        }
        if (conversion == 'c' && zero == nullptr && at < full)
            zero = at; /* taken back below unless the character is not 0 */
        /* A conversion is at most 11 characters: with room for them it is
           written in place. */
        char scratch[16];
        const bool inPlace = full - at >= (ptrdiff_t)sizeof scratch;
        char *const start = inPlace ? at : scratch;
        char *const end = convert(start, conversion, args);
        if (end == nullptr)
            return -1;
        if (zero == at && *start != '\0')
            zero = nullptr;
        at = inPlace ? end : put_text(at, full, scratch, (size_t)(end - scratch));
        length += end - start;
    }
    *at = '\0';
    *kept = (size_t)((zero != nullptr ? zero : at) - out);
    return length;
}

} // namespace

KIV_LINE_PATH long long kiv_format_plain(char *out, size_t size, const char *format, va_list args,
                                         size_t *kept)
{
    /* A copy, taken by address: a va_list is an array on some platforms and
       a pointer on others, and the caller's stays as it was. */
    va_list rest;
    va_copy(rest, args);
    const long long length = format_plain(out, size, format, &rest, kept);
    va_end(rest);
    return length;
}
