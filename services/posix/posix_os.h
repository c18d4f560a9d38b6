/*
 * posix_os.h - the POSIX stand-ins for the Win32 operations of the platform
 * table.  Each gives what services/platform.h says the module relies on.
 * They live in their own namespace so that code above the seam cannot call
 * them past the table.
 */
#ifndef KIV_POSIX_OS_H
#define KIV_POSIX_OS_H

#include "platform.h"

namespace kiv_posix {

#define KIV_POSIX_DECLARE(ret, name, params, args, fails) ret name params;
KIV_SYSCALLS(KIV_POSIX_DECLARE)
#undef KIV_POSIX_DECLARE

/* Called on a thread that ends holding a non-null value in slot index, with
   that value still readable through TlsGetValue; the slot reads NULL
   afterwards.  Each slot has its own (the slots are the process's, shared by
   every copy of the library loaded), set by the library that allocated it. */
typedef void (*ThreadExitHook)(DWORD index);
void set_thread_exit_hook(DWORD index, ThreadExitHook hook);
/* Returns once no thread that found the hook as it ended still runs it. */
void wait_for_ending_threads(void);

/* The registry export file that holds HKEY_LOCAL_MACHINE (registry.cpp). */
const char *registry_file_name(void);

/* The Windows error code closest to an errno value, and the calling
   thread's last error set to it. */
DWORD error_from_errno(int error);
void set_error_from_errno(int error);
/* Sets the calling thread's last error to code and gives FALSE, for a
   stand-in that fails with it. */
BOOL fail(DWORD code);

/* Whether two names are the same, ignoring case as Windows does, beyond
   ASCII too (UTF-8; bytes that are no UTF-8 must match exactly): registry
   keys and values, the words of a registry file, module file names. */
int same_name(const char *a, size_t alength, const char *b, size_t blength);

} // namespace kiv_posix

#endif /* KIV_POSIX_OS_H */
