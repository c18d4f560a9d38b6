/*
 * format.cpp (POSIX) - the C runtime's _vsnprintf, which the module formats
 * its trace messages with: Windows' own terminating rule over vsnprintf.
 */
#include "posix_os.h"

int _vsnprintf(char *buffer, size_t count, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(buffer, count, format, args);
    if (length < 0 || (size_t)length < count) {
        va_end(again);
        return length;
    }
    /* vsnprintf kept the last byte for its terminator; the Windows one
       fills it with text, so it is taken from a whole copy. */
    if (count > 0) {
        char *whole = (char *)malloc((size_t)length + 1);
        if (whole != nullptr) {
            vsnprintf(whole, (size_t)length + 1, format, again);
            buffer[count - 1] = whole[count - 1];
            free(whole);
        }
    }
    va_end(again);
    return (size_t)length == count ? (int)count : -1;
}
