/*
 * messages.cpp - kivctl's messages on standard error (messages.h).
 */
#include "messages.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Writes the prefix, the formatted text and a newline to standard error; both public functions
// pass their arguments here and then return, so the exit status stays with the caller.
void say(const char *format, va_list args)
{
    fputs("kivctl: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

} // namespace

void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
}

void usage_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
    fputs("kivctl: see kivctl --help\n", stderr);
}
