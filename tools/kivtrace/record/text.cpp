/*
 * text.cpp - writing the parts of a record for the tables.
 */
#include "record/text.h"

#include <stdio.h>
#include <string.h>

size_t format_tid(uint32_t tid, char *out)
{
    const size_t digits = tid == 0 ? 1 : size_t(32 - __builtin_clz(tid) + 3) / 4;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* Each hex digit in a byte of its own, made at once and stored whole:
       the id of every exported line is written. */
    uint64_t v = tid;
    v = (v | v << 16) & 0x0000ffff0000ffffull;
    v = (v | v << 8) & 0x00ff00ff00ff00ffull;
    v = (v | v << 4) & 0x0f0f0f0f0f0f0f0full;
    v = __builtin_bswap64(v); /* the highest digit first */
    const uint64_t letters = ((v + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    v += 0x3030303030303030ull + letters * ('a' - '0' - 10);
    v >>= 8 * (TID_TEXT_MAX - digits);
    memcpy(out, &v, TID_TEXT_MAX);
#else
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < digits; i++)
        out[i] = kHex[(tid >> (4 * (digits - 1 - i))) & 15];
#endif
    return digits;
}

std::string tid_text(uint32_t tid)
{
    char text[TID_TEXT_MAX];
    return std::string(text, format_tid(tid, text));
}

std::string time_text(uint64_t key)
{
    char text[TIME_TEXT_SIZE];
    format_time(key, text, sizeof text);
    return text;
}

std::string span_text(const TimeSpan &span, bool last)
{
    return span.seen ? time_text(last ? span.last : span.first) : "-";
}

std::string message_or_none(const std::string &message)
{
    return message.empty() ? NO_MESSAGE : message;
}

std::string folded_text(const std::string &text, size_t most)
{
    std::string line;
    bool space = false;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= ' ') {
            space = !line.empty();
            continue;
        }
        if (space)
            line += ' ';
        space = false;
        line += c;
        if (line.size() >= most) {
            line += "...";
            break;
        }
    }
    return line;
}
