/*
 * text.cpp - writing the parts of a record for the tables.
 */
#include "record/text.h"

#include <stdio.h>

size_t format_tid(uint32_t tid, char *out)
{
    static const char kHex[] = "0123456789abcdef";
    size_t digits = 1;
    while (digits < TID_TEXT_MAX && (tid >> (4 * digits)) != 0)
        digits++;
    for (size_t i = 0; i < digits; i++)
        out[i] = kHex[(tid >> (4 * (digits - 1 - i))) & 15];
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
