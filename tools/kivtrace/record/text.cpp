/*
 * text.cpp - writing the parts of a record for the tables.
 */
#include "record/text.h"

#include <stdio.h>

std::string tid_text(uint32_t tid)
{
    char text[16];
    snprintf(text, sizeof text, "%x", tid);
    return text;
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
