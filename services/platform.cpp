/*
 * platform.cpp - the names of the platform table's entries and its checks.
 * The table itself and its defaults live with each platform (syscalls.cpp).
 */
#include "platform.h"

#define KIV_SYSCALL_NAME(ret, name, params, args, fails) #name,
const char *const kiv_os_names[KIV_OS_COUNT] = {KIV_SYSCALLS(KIV_SYSCALL_NAME)};
#undef KIV_SYSCALL_NAME

int kiv_os_whole(const kiv_syscalls *table)
{
#define KIV_SYSCALL_SET(ret, name, params, args, fails)                                            \
    if (table->name == nullptr)                                                                    \
        return 0;
    KIV_SYSCALLS(KIV_SYSCALL_SET)
#undef KIV_SYSCALL_SET
    return 1;
}
