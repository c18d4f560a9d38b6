/*
 * textfmt.cpp - number formats of trace text.
 */
#include "textfmt.h"

#include <string.h>

namespace {

const char kDigits[] = "0123456789abcdef";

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

char *kiv_put_hex_padded(char *out, uint32_t value, int width)
{
    return put_digits<16>(out, value, hex_digit_count(value), width);
}

char *kiv_put_decimal(char *out, uint32_t value)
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

/* Copies count bytes of text, as many as fit before full. */
char *put_text(char *at, char *full, const char *text, size_t count)
{
    const size_t room = (size_t)(full - at);
    if (count > room)
        count = room;
    memcpy(at, text, count);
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
        const char *percent = strchr(f, '%');
        const size_t run = percent != nullptr ? (size_t)(percent - f) : strlen(f);
        at = put_text(at, full, f, run);
        length += (long long)run;
        if (percent == nullptr)
            break;
        const char conversion = percent[1];
        f = percent + 2;
        if (conversion == 's') {
            const char *text = va_arg(*args, const char *);
            if (text == nullptr)
                return -1;
            const size_t count = strlen(text);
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

long long kiv_format_plain(char *out, size_t size, const char *format, va_list args, size_t *kept)
{
    /* A copy, taken by address: a va_list is an array on some platforms and
       a pointer on others, and the caller's stays as it was. */
    va_list rest;
    va_copy(rest, args);
    const long long length = format_plain(out, size, format, &rest, kept);
    va_end(rest);
    return length;
}
