/*
 * textfmt.h - the few number formats of trace text, written straight into a
 * caller's buffer: the same bytes as printf's "%x", "%4x" and "%d" give for
 * unsigned 32-bit values, without a printf call on the line's path.
 */
#ifndef KIV_TEXTFMT_H
#define KIV_TEXTFMT_H

#include <stdint.h>

/* Lower-case hexadecimal, no leading zeros ("%x").  Returns the end. */
char *kiv_put_hex(char *out, uint32_t value);

/* The same, right-aligned in width characters with blanks ("%4x"). */
char *kiv_put_hex_padded(char *out, uint32_t value, int width);

/* Decimal, no leading zeros ("%u"; "%d" of a non-negative value). */
char *kiv_put_decimal(char *out, uint32_t value);

#endif /* KIV_TEXTFMT_H */
