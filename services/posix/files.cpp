/*
 * files.cpp (POSIX) - files as the Windows file service gives them:
 * dispositions, share modes, delete on close, renames refused while a
 * handle does not share delete, the 32- and 64-bit moves.
 *
 * POSIX has no share modes.  They are kept with open file description locks
 * on bytes far past any data: every handle holds shared locks on the bytes
 * that say which rights it holds and which rights it denies to others, and
 * an open tests the bytes of the others with an exclusive probe.  A guard
 * byte, locked around the take-and-test, makes each open atomic against the
 * other openers, in this process and in others.  Only openers that use this
 * layer are refused: a plain open() knows nothing of these locks.
 *
 * Contents, in file order:
 *   handles       FileRecord, the handle behind a HANDLE, and its checks
 *   lock bytes    the share-mode marks: set_lock, the guard, take_marks,
 *                 marks_conflict
 *   names         whether a name still leads to an open file; the error of
 *                 a failed open
 *   opening       the disposition, the sharing claim, make_handle; delete
 *                 on close, and the open that tests the right to delete
 *                 before a delete or a rename
 *   the stand-ins CreateFileA, DeleteFileA, MoveFileExA, CloseHandle,
 *                 SetFilePointer, ReadFile, WriteFile, GetFileSizeEx,
 *                 FlushFileBuffers
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_os.h"

namespace {

using kiv_posix::fail;

/* The lock bytes, each a right: read, write, delete (bit i of a rights or
   share mask is byte i of its group). */
constexpr off_t kLockArea = (off_t)0x7fffffff00000000;
constexpr off_t kGuardByte = kLockArea;
constexpr off_t kHoldsByte = kLockArea + 1;
constexpr off_t kDeniesByte = kLockArea + 4;
constexpr int kRightCount = 3;

/* A rights mask has the bits of a share mask. */
constexpr DWORD kRightRead = FILE_SHARE_READ;
constexpr DWORD kRightWrite = FILE_SHARE_WRITE;
constexpr DWORD kRightDelete = FILE_SHARE_DELETE;
constexpr DWORD kAllRights = kRightRead | kRightWrite | kRightDelete;

/* Opens that race with a rename or a delete of their name start again, a
   few times at most. */
constexpr int kOpenAttempts = 8;

/* ---- handles ---- */

constexpr uint32_t kFileMagic = 0x4b495646;

struct FileRecord {
    uint32_t magic;
    int fd;
    DWORD rights;
    bool writable_fd;
    bool regular;
    int dir_fd; /* delete on close: the folder that holds the name; else -1 */
    char *name; /* delete on close: the name in that folder */
};

/* A descriptor as opened, before it becomes a handle. */
struct Descriptor {
    int fd;
    bool readable;
    bool writable;
    bool existed;
};

HANDLE fail_open(DWORD code)
{
    kiv_posix::SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

FileRecord *record_of(HANDLE handle)
{
    FileRecord *file = (FileRecord *)handle;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        (uintptr_t)handle % alignof(FileRecord) != 0 || file->magic != kFileMagic) {
        kiv_posix::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return file;
}

/* What a read and a write check first: the handle, no overlapped request,
   and the right on this handle.  The record, or NULL with the error set. */
FileRecord *transfer_file(HANDLE handle, LPDWORD done, LPOVERLAPPED overlapped, DWORD right)
{
    if (done != nullptr)
        *done = 0;
    FileRecord *file = record_of(handle);
    if (file == nullptr)
        return nullptr;
    if (overlapped != nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(file->rights & right)) {
        fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

DWORD rights_of(DWORD access, DWORD flags)
{
    DWORD rights = 0;
    if (access & (GENERIC_READ | GENERIC_ALL))
        rights |= kRightRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL))
        rights |= kRightWrite;
    /* Asking for deletion on close asks for the right to delete. */
    if ((access & (DELETE | GENERIC_ALL)) || (flags & FILE_FLAG_DELETE_ON_CLOSE))
        rights |= kRightDelete;
    return rights;
}

/* ---- lock bytes ---- */

bool set_lock(int fd, short type, off_t byte, bool wait)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    /* A wait retries after a yield instead of blocking in F_OFD_SETLKW: the
       guard is held for a few calls only, and under Valgrind a thread
       blocked there keeps every other thread, the holder too, from running. */
    while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        if (!wait || (errno != EAGAIN && errno != EACCES))
            return false;
        sched_yield();
    }
    return true;
}

/* Whether another open file description holds a lock on the byte. */
bool held_by_others(int fd, off_t byte)
{
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

/* The marks are shared locks, which need a descriptor that can read.  The
   guard is exclusive on a descriptor that can write; on one that cannot it
   is shared, and then two conflicting openers may both be refused, but
   never both let in, since each takes its marks before it tests the
   others'.  False when the file system has no such locks: such files get
   no sharing rule. */
bool lock_guard(const Descriptor &d)
{
    if (!d.readable)
        return false;
    return set_lock(d.fd, d.writable ? F_WRLCK : F_RDLCK, kGuardByte, true);
}

void unlock_guard(int fd)
{
    set_lock(fd, F_UNLCK, kGuardByte, false);
}

bool take_marks(int fd, DWORD rights, DWORD share)
{
    for (int r = 0; r < kRightCount; r++) {
        const DWORD right = 1u << r;
        if ((rights & right) && !set_lock(fd, F_RDLCK, kHoldsByte + r, false))
            return false;
        if (!(share & right) && !set_lock(fd, F_RDLCK, kDeniesByte + r, false))
            return false;
    }
    return true;
}

/* Another handle denies a right asked for, or holds a right not shared. */
bool marks_conflict(int fd, DWORD rights, DWORD share)
{
    for (int r = 0; r < kRightCount; r++) {
        const DWORD right = 1u << r;
        if ((rights & right) && held_by_others(fd, kDeniesByte + r))
            return true;
        if (!(share & right) && held_by_others(fd, kHoldsByte + r))
            return true;
    }
    return false;
}

/* ---- names ---- */

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* Whether the name still leads to the file open on fd: it may have been
   deleted or replaced between the open and the guard. */
bool name_leads_to(const char *path, int fd)
{
    struct stat named, opened;
    return stat(path, &named) == 0 && fstat(fd, &opened) == 0 && same_file(named, opened);
}

/* The folder part of a path ("." or "/" when it has none), malloc'd. */
char *folder_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return strdup(".");
    return strndup(path, slash == path ? 1 : (size_t)(slash - path));
}

/* A missing file is ERROR_FILE_NOT_FOUND, a missing folder
   ERROR_PATH_NOT_FOUND. */
DWORD open_error(const char *path, int error)
{
    if (error == ENOENT) {
        char *folder = folder_of(path);
        struct stat status;
        const bool found =
            folder != nullptr && stat(folder, &status) == 0 && S_ISDIR(status.st_mode);
        free(folder);
        if (!found)
            return ERROR_PATH_NOT_FOUND;
    }
    return kiv_posix::error_from_errno(error);
}

bool permission_refused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

bool is_directory(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

/* ---- opening ---- */

int open_path(const char *path, int mode)
{
    for (;;) {
        const int fd = open(path, mode, 0666);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

/* Opens by disposition; existed tells whether the file was there before. */
int open_by_disposition(const char *path, int mode, DWORD disposition, bool *existed)
{
    mode |= O_CLOEXEC | O_NOCTTY;
    *existed = false;
    if (disposition == CREATE_NEW)
        return open_path(path, mode | O_CREAT | O_EXCL);
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        *existed = true;
        return open_path(path, mode);
    }
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        int fd = open_path(path, mode | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        fd = open_path(path, mode);
        if (fd >= 0 || errno != ENOENT) {
            *existed = fd >= 0;
            return fd;
        }
    }
    /* Only a dangling symbolic link keeps answering "exists" and then
       "missing": create through it. */
    return open_path(path, mode | O_CREAT);
}

/* Read-write whenever the file allows it, so that the guard can be held
   exclusively; otherwise only what the rights need.  ReadFile and WriteFile
   check the rights themselves. */
bool open_descriptor(const char *path, DWORD rights, DWORD disposition, Descriptor *d)
{
    d->readable = d->writable = true;
    d->fd = open_by_disposition(path, O_RDWR, disposition, &d->existed);
    if (d->fd < 0 && permission_refused(errno) &&
        (rights & (kRightRead | kRightWrite)) != (kRightRead | kRightWrite)) {
        d->writable = (rights & kRightWrite) != 0;
        d->readable = !d->writable;
        d->fd =
            open_by_disposition(path, d->writable ? O_WRONLY : O_RDONLY, disposition, &d->existed);
    }
    if (d->fd < 0) {
        kiv_posix::SetLastError(open_error(path, errno));
        return false;
    }
    return true;
}

enum class Claim { granted, refused, name_moved };

/* Opens for no data access, as on Windows, are not checked. */
Claim claim_sharing(const Descriptor &d, const char *path, DWORD rights, DWORD share)
{
    if (rights == 0 || !lock_guard(d))
        return Claim::granted;
    Claim claim = Claim::granted;
    if (!name_leads_to(path, d.fd))
        claim = Claim::name_moved;
    else if (!take_marks(d.fd, rights, share) || marks_conflict(d.fd, rights, share))
        claim = Claim::refused;
    unlock_guard(d.fd);
    return claim;
}

bool remember_name(FileRecord *file, const char *path)
{
    char *folder = folder_of(path);
    if (folder == nullptr)
        return false;
    file->dir_fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    free(folder);
    const char *slash = strrchr(path, '/');
    file->name = strdup(slash ? slash + 1 : path);
    return file->dir_fd >= 0 && file->name != nullptr;
}

void forget_name(FileRecord *file)
{
    if (file->dir_fd >= 0)
        close(file->dir_fd);
    free(file->name);
}

/* The open's last steps, once the sharing rule let it in. */
HANDLE make_handle(const Descriptor &d, const char *path, DWORD rights, DWORD disposition,
                   DWORD flags)
{
    const bool truncate =
        disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && d.existed);
    if (truncate && ftruncate(d.fd, 0) != 0) {
        const int error = errno;
        close(d.fd);
        return fail_open(kiv_posix::error_from_errno(error));
    }
    FileRecord *file = (FileRecord *)calloc(1, sizeof(FileRecord));
    if (file != nullptr) {
        file->dir_fd = -1;
        if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && !remember_name(file, path)) {
            forget_name(file);
            free(file);
            file = nullptr;
        }
    }
    if (file == nullptr) {
        close(d.fd);
        return fail_open(ERROR_NOT_ENOUGH_MEMORY);
    }
    struct stat status;
    file->magic = kFileMagic;
    file->fd = d.fd;
    file->rights = rights;
    file->writable_fd = d.writable;
    file->regular = fstat(d.fd, &status) == 0 && S_ISREG(status.st_mode);
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN)
        posix_fadvise(d.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    else if (flags & FILE_FLAG_RANDOM_ACCESS)
        posix_fadvise(d.fd, 0, 0, POSIX_FADV_RANDOM);
    const bool told_apart = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    kiv_posix::SetLastError(told_apart && d.existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return (HANDLE)file;
}

/* The handle that asked for deletion on close takes the name with it, under
   the guard, so that no opener is between its open and its check of the
   name; the data goes with the last descriptor of the file, wherever it
   is. */
void remove_name(const FileRecord *file)
{
    const Descriptor d = {file->fd, true, file->writable_fd, true};
    const bool guarded = lock_guard(d);
    struct stat named, opened;
    if (fstatat(file->dir_fd, file->name, &named, 0) == 0 && fstat(file->fd, &opened) == 0 &&
        same_file(named, opened))
        unlinkat(file->dir_fd, file->name, 0);
    if (guarded)
        unlock_guard(file->fd);
}

/* A descriptor only for the check of a delete: no data is read. */
bool open_for_delete(const char *path, Descriptor *d)
{
    const int mode = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    d->readable = d->writable = true;
    d->existed = true;
    d->fd = open_path(path, mode | O_RDWR);
    if (d->fd < 0 && permission_refused(errno)) {
        d->writable = false;
        d->fd = open_path(path, mode | O_RDONLY);
    }
    return d->fd >= 0;
}

BOOL unlink_path(const char *path, const char *)
{
    if (unlink(path) != 0)
        return fail(open_error(path, errno));
    return TRUE;
}

DWORD rename_error(const char *target, int error)
{
    if (error == EEXIST)
        return ERROR_ALREADY_EXISTS;
    if (error == EXDEV)
        return ERROR_NOT_SAME_DEVICE;
    return open_error(target, error);
}

/* Renames without replacing: a taken name is refused, never overwritten. */
BOOL rename_path(const char *path, const char *target)
{
    if (renameat2(AT_FDCWD, path, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return TRUE;
    if (errno != EINVAL && errno != ENOSYS)
        return fail(rename_error(target, errno));
    /* A file system without the flag: a second name, then the first one
       taken away, refuses a taken name the same way. */
    if (link(path, target) != 0)
        return fail(rename_error(target, errno));
    unlink(path);
    return TRUE;
}

/* Acts on the name (unlink_path, rename_path) once no handle of the file,
   in any process, denies the right to delete it: the test and the act
   under the guard, so that no opener comes between them.  A name replaced
   meanwhile is looked at again. */
BOOL with_delete_right(const char *path, BOOL (*act)(const char *, const char *),
                       const char *target)
{
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        Descriptor d;
        if (!open_for_delete(path, &d)) {
            /* A symbolic link, or a file this process may not open: there
               are no marks to test. */
            if (errno == ELOOP || permission_refused(errno))
                return act(path, target);
            return fail(open_error(path, errno));
        }
        if (is_directory(d.fd)) {
            close(d.fd);
            return fail(ERROR_ACCESS_DENIED);
        }
        if (!lock_guard(d)) {
            close(d.fd);
            return act(path, target);
        }
        BOOL done = FALSE;
        bool again = false;
        if (!name_leads_to(path, d.fd))
            again = true;
        else if (marks_conflict(d.fd, kRightDelete, kAllRights))
            kiv_posix::SetLastError(ERROR_SHARING_VIOLATION);
        else
            done = act(path, target);
        close(d.fd); /* lets go of the guard */
        if (!again)
            return done;
    }
    return fail(ERROR_ACCESS_DENIED);
}

} // namespace

/* ---- the stand-ins ---- */

namespace kiv_posix {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE)
{
    if (name == nullptr || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return fail_open(ERROR_INVALID_PARAMETER);
    const DWORD rights = rights_of(access, flags);
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        Descriptor d;
        if (!open_descriptor(name, rights, disposition, &d))
            return INVALID_HANDLE_VALUE;
        if (is_directory(d.fd)) {
            close(d.fd);
            return fail_open(ERROR_ACCESS_DENIED);
        }
        const Claim claim = claim_sharing(d, name, rights, share & kAllRights);
        if (claim == Claim::granted)
            return make_handle(d, name, rights, disposition, flags);
        close(d.fd);
        if (claim == Claim::refused)
            return fail_open(ERROR_SHARING_VIOLATION);
    }
    /* The name kept being deleted or replaced under the open. */
    return fail_open(ERROR_ACCESS_DENIED);
}

BOOL DeleteFileA(LPCSTR name)
{
    if (name == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    return with_delete_right(name, unlink_path, nullptr);
}

/* Only the plain rename: no replacing, copying or delaying flag. */
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags)
{
    if (existing == nullptr || target == nullptr || flags != 0)
        return fail(ERROR_INVALID_PARAMETER);
    return with_delete_right(existing, rename_path, target);
}

BOOL CloseHandle(HANDLE object)
{
    FileRecord *file = record_of(object);
    if (file == nullptr)
        return FALSE;
    file->magic = 0;
    if (file->dir_fd >= 0)
        remove_name(file);
    forget_name(file);
    /* Linux frees the descriptor even when close is interrupted. */
    const int closed = close(file->fd);
    const int error = errno;
    free(file);
    if (closed != 0 && error != EINTR)
        return fail(error_from_errno(error));
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distance_high, DWORD method)
{
    FileRecord *file = record_of(handle);
    if (file == nullptr)
        return INVALID_SET_FILE_POINTER;
    const int64_t move =
        distance_high != nullptr
            ? (int64_t)(((uint64_t)(uint32_t)*distance_high << 32) | (uint32_t)distance)
            : (int64_t)distance;
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = lseek(file->fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat status;
        base = fstat(file->fd, &status) == 0 ? status.st_size : -1;
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        set_error_from_errno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target;
    DWORD refusal = NO_ERROR;
    if (__builtin_add_overflow(base, move, &target))
        refusal = ERROR_INVALID_PARAMETER;
    else if (target < 0)
        refusal = ERROR_NEGATIVE_SEEK;
    else if (distance_high == nullptr && target > (int64_t)UINT32_MAX)
        refusal = ERROR_INVALID_PARAMETER; /* the 32-bit move cannot tell it */
    if (refusal != NO_ERROR) {
        SetLastError(refusal);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(file->fd, (off_t)target, SEEK_SET) < 0) {
        set_error_from_errno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high != nullptr) {
        *distance_high = (LONG)(uint32_t)((uint64_t)target >> 32);
        SetLastError(NO_ERROR); /* a low half of all ones is then a position */
    }
    return (DWORD)(uint64_t)target;
}

/* Regular files are read and written in full, as the Windows service does;
   other files (pipes, terminals) give what one call gives. */
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    FileRecord *file = transfer_file(handle, done, overlapped, kRightRead);
    if (file == nullptr)
        return FALSE;
    size_t total = 0;
    while (total < size) {
        const ssize_t count = read(file->fd, (char *)buffer + total, size - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            set_error_from_errno(errno);
            return FALSE;
        }
        total += (size_t)count;
        if (count == 0 || !file->regular)
            break;
    }
    if (done != nullptr)
        *done = (DWORD)total;
    return TRUE;
}

/* The rest of a write that one call did not finish, from that call's
   count (or failure): calls for the rest until all is written, as the
   Windows service writes a regular file. */
KIV_RARE_PATH [[gnu::noinline]] static BOOL finish_write(const FileRecord *file, const char *buffer,
                                                         DWORD size, LPDWORD done, ssize_t count)
{
    size_t total = 0;
    for (;;) {
        if (count > 0) {
            total += (size_t)count;
            if (total >= size || !file->regular)
                break;
        } else if (count == 0 || errno != EINTR) {
            set_error_from_errno(count < 0 ? errno : ENOSPC);
            if (done != nullptr)
                *done = (DWORD)total;
            return FALSE;
        }
        count = write(file->fd, buffer + total, size - total);
    }
    if (done != nullptr)
        *done = (DWORD)total;
    return TRUE;
}

KIV_LINE_PATH BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD done,
                             LPOVERLAPPED overlapped)
{
    FileRecord *file = transfer_file(handle, done, overlapped, kRightWrite);
    if (file == nullptr)
        return FALSE;
    if (size == 0)
        return TRUE;
    /* Nearly always one call writes it all, and the line's write returns
       at once; anything else is finished out of its way. */
    const ssize_t count = write(file->fd, buffer, size);
    if (count != (ssize_t)size)
        return finish_write(file, (const char *)buffer, size, done, count);
    if (done != nullptr)
        *done = size;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size)
{
    FileRecord *file = record_of(handle);
    if (file == nullptr)
        return FALSE;
    struct stat status;
    if (size == nullptr || fstat(file->fd, &status) != 0)
        return fail(size == nullptr ? ERROR_INVALID_PARAMETER : error_from_errno(errno));
    size->QuadPart = status.st_size;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    FileRecord *file = record_of(handle);
    if (file == nullptr)
        return FALSE;
    if (!(file->rights & kRightWrite))
        return fail(ERROR_ACCESS_DENIED);
    if (fsync(file->fd) != 0)
        return fail(error_from_errno(errno));
    return TRUE;
}

} // namespace kiv_posix
