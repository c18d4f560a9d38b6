/*
 * environment.cpp (POSIX) - the environment, as the C library holds it, and
 * the debug output, which goes to standard error on request.
 */
#include <string.h>
#include <unistd.h>

#include "posix_os.h"

namespace kiv_posix {

char *getenv(const char *name)
{
    return name != nullptr ? ::getenv(name) : nullptr;
}

/* Standard error only when KIV_DEBUG is "1": a host's standard error is its
   own, and the library writes nothing there unasked.  One write, so that
   lines of several threads do not mix. */
void OutputDebugStringA(LPCSTR text)
{
    const char *debug = ::getenv("KIV_DEBUG");
    if (text == nullptr || debug == nullptr || strcmp(debug, "1") != 0)
        return;
    size_t length = strlen(text);
    while (length > 0) {
        const ssize_t done = write(STDERR_FILENO, text, length);
        if (done <= 0)
            return;
        text += done;
        length -= (size_t)done;
    }
}

} // namespace kiv_posix
