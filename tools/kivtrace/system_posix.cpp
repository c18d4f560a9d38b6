/*
 * system_posix.cpp - the platform's pieces of the reader on POSIX.
 */
#include "system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Supplies the reader's file access, memory mappings, file identities, durable writes and child
// processes through POSIX and Linux calls. Mapped files share a table of slots with a SIGBUS
// handler: map_file enters a mapping there, the handler mends and notes reads past the end of a
// shortened file, mapped_file_cut reports the note, and unmap_file frees the slot. A lock guards
// taking and freeing slots, but the handler reads them without it, so the order of writes to a
// slot matters. The two functions that run programs spawn a child, pass bytes through a pipe, and
// then collect its status.
extern char **environ;

FILE *open_for_reading(const std::string &path, std::string &error)
{
    /* Not inherited by the commands that --ship starts. */
    FILE *file = fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        error = last_error_text();
        return nullptr;
    }
    struct stat info;
    // On Linux, fopen in read mode succeeds on a folder and only the later reads fail, so a folder
    // is turned away here with a clear reason.
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(file);
        error = strerror(EISDIR);
        return nullptr;
    }
    return file;
}

bool seek_file(FILE *file, uint64_t offset)
{
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

namespace {

/* The mappings that a bus error may hit: one that falls past the end of a
   file cut short under it is mended with zeros, and noted. */
struct MapSlot {
    // A nonzero begin is what marks the slot as taken, both for map_file's search and for the
    // handler. The fields are volatile because the handler reads and writes them outside the
    // normal flow.
    volatile uintptr_t begin, end; /* 0, 0: free */
    volatile uint64_t cut;
};
// At most 64 files can be mapped at once; with no slot free, map_file returns false and the caller
// reads the file instead.
MapSlot map_slots[64];
uintptr_t map_page_size;
/* Taken to make or free a slot: files are mapped on several threads. */
pthread_mutex_t map_slots_lock = PTHREAD_MUTEX_INITIALIZER;

// Looks for the mapping that holds the faulting address and lays zero pages over its tail.
// Returning then runs the faulting read again, which now succeeds.
void on_bus_error(int, siginfo_t *info, void *)
{
    const uintptr_t at = uintptr_t(info->si_addr);
    for (MapSlot &slot : map_slots) {
        const uintptr_t begin = slot.begin, end = slot.end;
        if (begin == 0 || at < begin || at >= end)
            continue;
        // Rounds down to the start of the page, which relies on the page size being a power of
        // two: with 4096, 0x7005123 becomes 0x7005000.
        const uintptr_t page = at & ~(map_page_size - 1);
        // MAP_FIXED replaces the file's pages in place, and it covers everything up to the
        // mapping's end, so later pages do not fault one by one.
        if (mmap((void *)page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) == MAP_FAILED)
            break;
        // Keeps the lowest offset, as a later fault may hit an earlier page. A mapping at 0x10000
        // that faults at 0x13010 notes 0x3000.
        if (page - begin < slot.cut)
            slot.cut = page - begin;
        return;
    }
    /* Not past the end of a mapped file: the fault it is. */
    signal(SIGBUS, SIG_DFL);
}

// Installs the handler once for the process. The static flag has no guard of its own: map_file
// calls this while holding map_slots_lock.
bool handle_bus_errors(void)
{
    static bool installed = false;
    if (installed)
        return true;
    // Set before sigaction, since the handler needs it from its first run; release_mapped_before
    // and load_mapped also rely on it.
    map_page_size = uintptr_t(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    // Without SA_SIGINFO the handler would not be given the faulting address.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, nullptr) == 0;
    return installed;
}

} // namespace

bool map_file(FILE *file, MappedFile &mapped)
{
    struct stat info;
    const int fd = fileno(file);
    // mmap refuses a length of zero, so an empty file is left to be read; the last test matters
    // where size_t is narrower than 64 bits.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        uint64_t(info.st_size) > SIZE_MAX)
        return false;
    const size_t size = size_t(info.st_size);
    void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return false;
    pthread_mutex_lock(&map_slots_lock);
    int slot = 0;
    while (slot < int(sizeof map_slots / sizeof map_slots[0]) && map_slots[slot].begin != 0)
        slot++;
    const bool ready = slot < int(sizeof map_slots / sizeof map_slots[0]) && handle_bus_errors();
    if (ready) {
        map_slots[slot].cut = MAPPED_NOT_CUT;
        map_slots[slot].end = uintptr_t(data) + size;
        // begin is written last: until then the handler skips the slot, so it does not match a
        // half-filled one.
        map_slots[slot].begin = uintptr_t(data);
    }
    pthread_mutex_unlock(&map_slots_lock);
    if (!ready) {
        // Without a slot or the handler, a file cut short would end the program with SIGBUS, so
        // the mapping is given up.
        munmap(data, size);
        return false;
    }
    mapped = MappedFile{(const char *)data, uint64_t(size), slot, 0};
    return true;
}

void release_mapped_before(MappedFile &mapped, uint64_t offset)
{
    const uint64_t page = map_page_size;
    // Rounds down so that the page holding offset stays: with pages of 4096, offset 10000 releases
    // the bytes before 8192.
    const uint64_t end = offset / page * page;
    // An offset in the same page as last time, or further back, has nothing new to release.
    if (end <= mapped.released)
        return;
    madvise((void *)(mapped.data + mapped.released), size_t(end - mapped.released), MADV_DONTNEED);
    mapped.released = end;
}

void load_mapped(MappedFile &mapped, uint64_t from, uint64_t to)
{
#ifdef MADV_POPULATE_READ
    /* Refused by a kernel before 5.14, or past the end of a file cut short,
       which the reads then find as they would. */
    const uint64_t page = map_page_size, start = from / page * page;
    // The start was rounded down because madvise wants a page-aligned address. This test also
    // keeps an empty or reversed range from wrapping to a huge size.
    if (to > start)
        madvise((void *)(mapped.data + start), size_t(to - start), MADV_POPULATE_READ);
#else
    (void)mapped, (void)from, (void)to;
#endif
}

void unmap_file(MappedFile &mapped)
{
    // The slot is freed before munmap: the other way round, another thread's new mapping could get
    // these addresses while this slot still claimed them.
    pthread_mutex_lock(&map_slots_lock);
    map_slots[mapped.slot].begin = 0;
    map_slots[mapped.slot].end = 0;
    pthread_mutex_unlock(&map_slots_lock);
    munmap((void *)mapped.data, size_t(mapped.size));
    mapped = MappedFile{nullptr, 0, 0, 0};
}

// Ask before unmap_file, which resets the slot number to 0, and 0 is a real slot that another
// mapping may hold.
uint64_t mapped_file_cut(const MappedFile &mapped)
{
    return map_slots[mapped.slot].cut;
}

bool is_folder(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

/* The identity statx gives, of a path or (path "", AT_EMPTY_PATH) of an
   open file. */
bool identity_of(int folder, const char *path, int flags, FileIdentity &identity)
{
    struct statx info;
    if (statx(folder, path, flags, STATX_INO | STATX_BTIME, &info) != 0)
        return false;
    // Packs the device into one number, major in the upper half: major 8, minor 1 gives
    // 0x800000001.
    identity.volume = uint64_t(info.stx_dev_major) << 32 | info.stx_dev_minor;
    identity.index = info.stx_ino;
    // The mask says whether the file system supplied a birth time. Two seconds and 5 nanoseconds
    // become 2000000005.
    identity.birth = (info.stx_mask & STATX_BTIME)
                         ? uint64_t(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec
                         : 0;
    return true;
}

} // namespace

bool file_identity(const std::string &path, FileIdentity &identity)
{
    return identity_of(AT_FDCWD, path.c_str(), 0, identity);
}

bool open_file_identity(FILE *file, FileIdentity &identity)
{
    return identity_of(fileno(file), "", AT_EMPTY_PATH, identity);
}

bool open_file_is(FILE *file, const FileIdentity &identity)
{
    FileIdentity now;
    // One statx call gives all three parts, so the whole identity is compared here; a failed call
    // counts as the same file.
    return !open_file_identity(file, now) || same_file(now, identity);
}

bool regular_file_size(const std::string &path, uint64_t &size)
{
    struct stat info;
    // stat follows symbolic links, so a link to a regular file passes, with the size of its
    // target.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = uint64_t(info.st_size);
    return true;
}

bool open_file_size(FILE *file, uint64_t &size)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = uint64_t(info.st_size);
    return true;
}

bool list_folder(const std::string &path, std::vector<std::string> &names)
{
    DIR *folder = opendir(path.c_str());
    if (folder == nullptr)
        return false;
    while (const dirent *entry = readdir(folder)) {
        uint64_t size;
        // The size is not used: the call serves as the test for a regular file, which drops "."
        // and "..", subfolders, and entries gone since they were listed.
        if (regular_file_size(join_folder(path, entry->d_name), size))
            names.push_back(entry->d_name);
    }
    closedir(folder);
    return true;
}

std::string join_folder(const std::string &folder, const std::string &name)
{
    // An empty folder yields the bare name, relative to the current folder; adding a slash would
    // point at the root instead.
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool names_fold_case(void)
{
    return false;
}

void use_binary_stdio(void)
{
}

bool stdout_takes_colour(void)
{
    const char *term = getenv("TERM");
    // An unset TERM does not rule colour out; only the value "dumb" does.
    return isatty(STDOUT_FILENO) && !(term && strcmp(term, "dumb") == 0);
}

bool stdout_is_terminal(void)
{
    return isatty(STDOUT_FILENO);
}

bool stdin_is_terminal(void)
{
    return isatty(STDIN_FILENO);
}

bool make_folders(const std::string &path, std::string &error)
{
    // Makes each prefix that ends before a slash, then the whole path: "a/b/c" tries "a", "a/b"
    // and "a/b/c". Starting at 1 skips the empty prefix of an absolute path.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            error = last_error_text();
            return false;
        }
    }
    // EEXIST also comes back when a plain file has the name, so the end result is checked; an
    // empty path fails here too.
    if (!is_folder(path)) {
        error = strerror(ENOTDIR);
        return false;
    }
    return true;
}

bool flush_to_disk(FILE *file, std::string &error)
{
    // fflush hands the stdio buffer to the kernel and fsync sends it on to the disk; in the other
    // order the buffered bytes would be missed.
    if (fflush(file) == 0 && fsync(fileno(file)) == 0)
        return true;
    error = last_error_text();
    return false;
}

bool replace_file(const std::string &from, const std::string &to, std::string &error)
{
    if (rename(from.c_str(), to.c_str()) != 0) {
        error = last_error_text();
        return false;
    }
    /* The folder's new entry on the disk. */
    const size_t slash = to.rfind('/');
    // The slash is kept so that "/x" gives "/" and not an empty name; a bare name means the
    // current folder.
    const std::string folder = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

void remove_file(const std::string &path)
{
    unlink(path.c_str());
}

void local_time_now(LocalTime &time)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields;
    localtime_r(&now.tv_sec, &fields);
    // tm counts years from 1900 and months from 0. Nanoseconds are cut down to milliseconds:
    // 123456789 gives 123.
    time = LocalTime{uint32_t(fields.tm_year + 1900), uint32_t(fields.tm_mon + 1),
                     uint32_t(fields.tm_mday),        uint32_t(fields.tm_hour),
                     uint32_t(fields.tm_min),         uint32_t(fields.tm_sec),
                     uint32_t(now.tv_nsec / 1000000)};
}

std::string program_path(void)
{
    char path[4096];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
    // treated as unknown.
    return size > 0 && size_t(size) < sizeof path ? std::string(path, size_t(size)) : "";
}

std::string program_file_name(const std::string &name)
{
    return name;
}

bool run_for_output(const std::string &program, const std::vector<std::string> &args,
                    double seconds, std::string &out, int &status, std::string &error)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        error = last_error_text();
        return false;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The actions run in this order in the child: once standard output is the pipe's copy, both
    // original ends can be closed.
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this program held a write end, read would not report the end of the output even after
    // the child had finished.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        error = strerror(spawned);
        return false;
    }
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool in_time = true;
    for (char chunk[4096];;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double left =
            seconds - double(now.tv_sec - start.tv_sec) - double(now.tv_nsec - start.tv_nsec) / 1e9;
        struct pollfd readable = {pipe_ends[0], POLLIN, 0};
        // Adding 1 rounds up, so a remainder under a millisecond waits rather than polls with 0:
        // 0.0004 seconds left gives a timeout of 1.
        if (left <= 0 || poll(&readable, 1, int(left * 1000) + 1) == 0) {
            in_time = false;
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(chunk, size_t(got));
    }
    close(pipe_ends[0]);
    int wait_status = 0;
    // A killed child is waited for as well, so that it does not stay behind as a zombie.
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (!in_time) {
        error = "it did not end within " + std::to_string(int(seconds)) + " seconds";
        return false;
    }
    // A program ended by a signal has no exit status; it reports -1, and the call still returns
    // true.
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return true;
}

std::string machine_name(void)
{
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        return "";
    // A name too long for the buffer may come back without a terminator.
    name[sizeof name - 1] = '\0';
    return name;
}

namespace {

/* Writes all of data to fd; false when the reader went away (or the write
   failed otherwise), which the command's status then speaks for. */
bool write_all(int fd, const char *data, size_t size)
{
    // write may take only part of the data, so the loop moves on by what was taken: 100 bytes with
    // 60 written leaves 40.
    while (size > 0) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= size_t(wrote);
    }
    return true;
}

} // namespace

CommandResult run_command(const std::string &command, const char *data, size_t size)
{
    CommandResult result = {false, 0, 0, ""};
    /* A command that ends before it has read all is answered by its
       status, not by a signal that would end this program. */
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    // Close-on-exec keeps the write end out of the command, which would otherwise hold its own
    // input open; the copy made by dup2 does not carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        result.error = last_error_text();
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    /* The command gets the signals as the shell would give them. */
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The signal set above has no effect without this flag, and an ignored SIGPIPE would be
    // inherited through exec.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                    const_cast<char *>(command.c_str()), nullptr};
    pid_t pid;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // With the read end held only by the command's side, a write after that side has closed it
    // fails with EPIPE instead of blocking on a full pipe.
    close(ends[0]);
    if (failed != 0) {
        close(ends[1]);
        result.error = strerror(failed);
        return result;
    }
    write_all(ends[1], data, size);
    // Closing shows the command the end of its input; it must come before the wait, or a command
    // that reads to the end would never finish.
    close(ends[1]);
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            result.error = last_error_text();
            return result;
        }
    // This means only that the shell ran: for a command it cannot find, ran is true and status is
    // the shell's 127.
    result.ran = true;
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    else
        result.status = WEXITSTATUS(status);
    return result;
}
