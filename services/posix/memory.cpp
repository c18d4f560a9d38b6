/* memory.cpp (POSIX) - stand-in, written next. */
#include "posix_os.h"
