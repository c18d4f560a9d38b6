/*
 * syscalls.cpp (Windows) - the platform table, filled with the real Win32
 * calls.  Their addresses come from the import table, so the table is set
 * by the runtime's initialisation, before the loader entry runs; the same
 * function gives the defaults back to kiv_os_reset.
 */
#include "platform.h"

#define KIV_SYSCALL_DEFAULT(ret, name, params, args, fails) name,
#define KIV_SYSCALL_DEFAULTS                                                                       \
    {                                                                                              \
        KIV_SYSCALLS(KIV_SYSCALL_DEFAULT)                                                          \
    }

static kiv_syscalls defaults(void)
{
    return KIV_SYSCALL_DEFAULTS;
}

/* First of the library's initialisers, so that anything initialised later
   may already use or wrap the table. */
kiv_syscalls kiv_os __attribute__((init_priority(101))) = defaults();

void kiv_os_reset(void)
{
    kiv_os = defaults();
}
