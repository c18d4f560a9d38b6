/*
 * textfmt.cpp - number formats of trace text.
 */
#include "textfmt.h"

#include <string.h>

namespace {

/* Digits into the end of a scratch buffer; returns the first. */
char *digits(char *end, uint32_t value, uint32_t base)
{
    static const char kDigits[] = "0123456789abcdef";
    do {
        *--end = kDigits[value % base];
        value /= base;
    } while (value != 0);
    return end;
}

char *put_digits(char *out, uint32_t value, uint32_t base, int width)
{
    char scratch[10];
    char *first = digits(scratch + sizeof scratch, value, base);
    const int count = (int)(scratch + sizeof scratch - first);
    for (int pad = width - count; pad > 0; pad--)
        *out++ = ' ';
    memcpy(out, first, (size_t)count);
    return out + count;
}

} // namespace

char *kiv_put_hex(char *out, uint32_t value)
{
    return put_digits(out, value, 16, 0);
}

char *kiv_put_hex_padded(char *out, uint32_t value, int width)
{
    return put_digits(out, value, 16, width);
}

char *kiv_put_decimal(char *out, uint32_t value)
{
    return put_digits(out, value, 10, 0);
}
