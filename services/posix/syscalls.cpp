/*
 * syscalls.cpp (POSIX) - the platform table, filled with the module's POSIX
 * stand-ins.  It is constant-initialised, so it is set before any load hook
 * of the library runs.
 */
#include "platform.h"
#include "posix_os.h"

#define KIV_SYSCALL_DEFAULT(ret, name, params, args, fails) kiv_posix::name,
#define KIV_SYSCALL_DEFAULTS                                                                       \
    {                                                                                              \
        KIV_SYSCALLS(KIV_SYSCALL_DEFAULT)                                                          \
    }

static constexpr kiv_syscalls defaults(void)
{
    return KIV_SYSCALL_DEFAULTS;
}

constinit kiv_syscalls kiv_os = defaults();

void kiv_os_reset(void)
{
    kiv_os = defaults();
}
