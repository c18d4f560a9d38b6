/*
 * environment.cpp (POSIX) - the environment, as the C library holds it.
 */
#include "posix_os.h"

namespace kiv_posix {

char *getenv(const char *name)
{
    return name != nullptr ? ::getenv(name) : nullptr;
}

} // namespace kiv_posix
