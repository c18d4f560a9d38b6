/*
 * textfmt.h - the few formats of trace text, written straight into a
 * caller's buffer: the same bytes as printf's "%x", "%4x" and "%d" give for
 * unsigned 32-bit values, and a message of the plainest printf formats,
 * without a printf call on the line's path.
 */
#ifndef KIV_TEXTFMT_H
#define KIV_TEXTFMT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* Lower-case hexadecimal, no leading zeros ("%x").  Returns the end. */
char *kiv_put_hex(char *out, uint32_t value);

/* The same, right-aligned in width characters with blanks ("%4x").  Up to
   a width of 8 it stores 8 bytes at out whatever the text's length: out
   must have room for them. */
char *kiv_put_hex_padded(char *out, uint32_t value, int width);

/* Decimal, no leading zeros ("%u"; "%d" of a non-negative value). */
char *kiv_put_decimal(char *out, uint32_t value);

/* A message of a plain format: text and the conversions %d, %i, %u, %x, %X,
   %c, %s and %%, with no flag, width, precision or size, and no null
   string.  Writes what printf writes, cut to size - 1 characters, and a
   terminator; returns the length printf gives (the characters of the whole
   message, cut or not), with the characters written before the first zero
   one in *kept.  Returns -1 for any other format.  args is left as it was,
   for the caller to format any other format itself. */
long long kiv_format_plain(char *out, size_t size, const char *format, va_list args, size_t *kept);

#endif /* KIV_TEXTFMT_H */
