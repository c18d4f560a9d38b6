/*
 * errors.cpp (POSIX) - the calling thread's last error code, and the one
 * translation of errno values into Windows error codes that every stand-in
 * uses.
 */
#include <errno.h>

#include "posix_os.h"

namespace kiv_posix {

/* Trivially destructible, so it costs nothing at thread exit. */
static thread_local DWORD last_error;

DWORD GetLastError(void)
{
    return last_error;
}

KIV_LINE_PATH void SetLastError(DWORD code)
{
    last_error = code;
}

DWORD error_from_errno(int error)
{
    switch (error) {
    case 0:
        return NO_ERROR;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ETXTBSY:
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
    case EFAULT:
    case EOVERFLOW:
        return ERROR_INVALID_PARAMETER;
    case ESPIPE:
        return ERROR_SEEK_ON_DEVICE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

void set_error_from_errno(int error)
{
    last_error = error_from_errno(error);
}

BOOL fail(DWORD code)
{
    last_error = code;
    return FALSE;
}

} // namespace kiv_posix
