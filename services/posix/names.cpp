/*
 * names.cpp (POSIX) - the one comparison of names that Windows makes without
 * regard to case: ASCII letters only, as the registry and the module list
 * compare them.
 */
#include "posix_os.h"

namespace kiv_posix {

int same_name(const char *a, size_t alength, const char *b, size_t blength)
{
    if (alength != blength)
        return 0;
    for (size_t i = 0; i < alength; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = (char)(y - 'a' + 'A');
        if (x != y)
            return 0;
    }
    return 1;
}

} // namespace kiv_posix
