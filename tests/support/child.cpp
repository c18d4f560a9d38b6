/*
 * child.cpp - starting programs for the tests: CreateProcessA on Windows,
 * posix_spawn natively.
 */
#include "child.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
// Handed to posix_spawn below, so the child gets the environment of the test as it stands at the
// start, with variables set by the case. POSIX leaves this declaration to the program.
extern char **environ;
#endif

namespace {

/* Wine's creation of a process can fail before the program runs (where
   address randomisation is on, the new loader's heap may take the address
   of the shared user data): a start that fails so is tried again. */
constexpr int kStartAttempts = 3;
// Slept between two tries, not after the last: three attempts add at most 200 ms to a start that
// fails.
constexpr std::chrono::milliseconds kStartPause(100);

/* One argument as the C runtime splits a command line. */
std::string quoted(const std::string &arg)
{
    // Every argument gets quotes, needed or not, so an empty one or one with spaces still arrives
    // as a single argument.
    std::string text = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        // Backslashes are held back, because how many to write depends on the character that
        // follows the run.
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote: a\"b has a
        // run of 1, so 2 * 1 + 1 = 3 are written. Before any other character the run is literal
        // and keeps its length, as in C:\dir.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

#if defined(_WIN32)

/* The child's end of one stream, inheritable; our end of a pipe into
 *ours.  INVALID_HANDLE_VALUE when it cannot be had. */
HANDLE child_end(const ChildStream &stream, bool input, DWORD standard, intptr_t *ours)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    switch (stream.kind) {
    case ChildStream::INHERIT: {
        HANDLE own = GetStdHandle(standard), copy = INVALID_HANDLE_VALUE;
        // An inheritable duplicate is returned rather than the handle itself, because start_once
        // closes whatever it gets here and must not close the test's own stream.
        if (own == nullptr || own == INVALID_HANDLE_VALUE ||
            !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            return INVALID_HANDLE_VALUE;
        return copy;
    }
    case ChildStream::DISCARD:
    case ChildStream::FILE: {
        const char *path = stream.kind == ChildStream::FILE ? stream.path.c_str() : "NUL";
        // An input file has to exist already, while an output file is created or emptied. NUL is a
        // device, so it is opened as existing in both directions.
        return CreateFileA(path, input ? GENERIC_READ : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           input || stream.kind == ChildStream::DISCARD ? OPEN_EXISTING
                                                                        : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    case ChildStream::PIPE: {
        HANDLE read_end, write_end;
        if (!CreatePipe(&read_end, &write_end, &inherit, 0))
            return INVALID_HANDLE_VALUE;
        HANDLE mine = input ? write_end : read_end;
        // CreatePipe made both ends inheritable. Ours must not be: a child holding the writing end
        // of its own input would never see that input end.
        SetHandleInformation(mine, HANDLE_FLAG_INHERIT, 0);
        *ours = (intptr_t)mine;
        return input ? read_end : write_end;
    }
    case ChildStream::TERMINAL:
        break; /* natively only */
    }
    return INVALID_HANDLE_VALUE;
}

// Closes an end at most once: -1 marks it as gone, so child_close_input followed by child_wait
// does not close a handle twice.
void close_end(intptr_t *end)
{
    if (*end != -1)
        CloseHandle((HANDLE)*end);
    *end = -1;
}

#else

/* Adds what connects one stream to the file actions; a pipe's ends into
   ends[0] (read) and ends[1] (write). */
bool connect(posix_spawn_file_actions_t *actions, const ChildStream &stream, int fd, int ends[2])
{
    // Used by DISCARD and FILE only; the 0644 permissions matter just when the open creates the
    // file.
    const int mode = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    switch (stream.kind) {
    case ChildStream::INHERIT:
        return true;
    case ChildStream::DISCARD:
        return posix_spawn_file_actions_addopen(actions, fd, "/dev/null", mode, 0644) == 0;
    case ChildStream::FILE:
        return posix_spawn_file_actions_addopen(actions, fd, stream.path.c_str(), mode, 0644) == 0;
    case ChildStream::PIPE:
        // Close-on-exec keeps both original descriptors out of the started program. The copy that
        // dup2 makes on fd does not carry the flag, so that one stays open in the child.
        return pipe2(ends, O_CLOEXEC) == 0 &&
               posix_spawn_file_actions_adddup2(actions, ends[fd == 0 ? 0 : 1], fd) == 0;
    case ChildStream::TERMINAL: {
        /* The terminal's side is the writing end, ours the reading one;
           raw, so that the bytes come through as they were written. */
        struct termios raw;
        if (fd == 0 || openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0)
            return false;
        // openpty takes no close-on-exec flag, so it is set on both sides afterwards, for the same
        // reason as with the pipe.
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        // Failing to switch to raw mode does not fail the start; the terminal then keeps its
        // default output processing.
        if (tcgetattr(ends[1], &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(ends[1], TCSANOW, &raw);
        }
        return posix_spawn_file_actions_adddup2(actions, ends[1], fd) == 0;
    }
    }
    return false;
}

void close_end(intptr_t *end)
{
    if (*end != -1)
        close((int)*end);
    *end = -1;
}

#endif

} // namespace

std::string child_command_line(const std::string &program, const std::vector<std::string> &args)
{
    std::string command = quoted(program);
    for (const std::string &arg : args)
        command += " " + quoted(arg);
    return command;
}

#if defined(_WIN32)

namespace {

/* One try at starting it, under this thread's debugger when debugged;
 *again is set when a later try may succeed. */
bool start_once(ChildProcess &child, const std::string &program,
                const std::vector<std::string> &args, const ChildStream &in, const ChildStream &out,
                const ChildStream &err, bool debugged, bool *again)
{
    // Each try begins from an empty record. What child held before is overwritten, not closed, so
    // a caller passes one that has been waited for or never used.
    child = ChildProcess();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    intptr_t unused = -1;
    startup.hStdInput = child_end(in, true, STD_INPUT_HANDLE, &child.input);
    startup.hStdOutput = child_end(out, false, STD_OUTPUT_HANDLE, &child.output);
    startup.hStdError = child_end(err, false, STD_ERROR_HANDLE, &unused);
    close_end(&unused);
    std::string command = child_command_line(program, args);
    PROCESS_INFORMATION started = {};
    const DWORD flags = debugged ? DEBUG_ONLY_THIS_PROCESS : 0;
    // With no application name given, Windows takes the program from the first quoted part of the
    // command line. Handle inheritance has to be TRUE for the three standard handles to reach the
    // child.
    const BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &startup, &started);
    // Read before the handles are closed below, since those calls may change the last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    *again = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
             error != ERROR_BAD_EXE_FORMAT;
    // The child has its own copies by now. If the writing end of its output stayed open here,
    // child_read_byte would wait for ever instead of seeing the end.
    for (HANDLE end : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (end != INVALID_HANDLE_VALUE)
            CloseHandle(end);
    if (!ok) {
        close_end(&child.input);
        close_end(&child.output);
        return false;
    }
    CloseHandle(started.hThread);
    child.process = (intptr_t)started.hProcess;
    return true;
}

} // namespace

bool child_running(const ChildProcess &child)
{
    // A wait of zero milliseconds only looks: a timeout means the process has not ended yet.
    return child.process != 0 && WaitForSingleObject((HANDLE)child.process, 0) == WAIT_TIMEOUT;
}

bool child_read_byte(ChildProcess &child, char *c)
{
    DWORD done = 0;
    // Blocks until a byte comes; once the writers are gone and the pipe is empty, ReadFile fails
    // and the result is false.
    return child.output != -1 && ReadFile((HANDLE)child.output, c, 1, &done, nullptr) && done == 1;
}

int child_wait(ChildProcess &child)
{
    // The input goes first, so that a child reading to the end of its input can finish; waiting
    // before that could hang both sides. The output is not read here, so a caller expecting more
    // than the pipe holds reads it before this call.
    close_end(&child.input);
    int status = -1;
    if (child.process != 0) {
        DWORD code = 0;
        if (WaitForSingleObject((HANDLE)child.process, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess((HANDLE)child.process, &code))
            status = (int)code;
        CloseHandle((HANDLE)child.process);
        child.process = 0;
    }
    close_end(&child.output);
    return status;
}

#else

namespace {

/* (No debugger natively: debugged is false.) */
bool start_once(ChildProcess &child, const std::string &program,
                const std::vector<std::string> &args, const ChildStream &in, const ChildStream &out,
                const ChildStream &err, bool /*debugged*/, bool *again)
{
    child = ChildProcess();
    *again = false;
    /* posix_spawn may report a program it cannot run as a child that exits
       with 127 (it does under memcheck): that is found out first. */
    if (access(program.c_str(), X_OK) != 0)
        return false;
    // -1 marks an end that was never opened, which the cleanup below relies on when connecting
    // stops halfway.
    int in_ends[2] = {-1, -1}, out_ends[2] = {-1, -1}, err_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The chain stops at the first stream that fails. A default ChildStream is INHERIT, which is
    // how a PIPE for the error stream is replaced.
    const bool connected =
        connect(&actions, in, 0, in_ends) && connect(&actions, out, 1, out_ends) &&
        connect(&actions, err.kind == ChildStream::PIPE ? ChildStream() : err, 2, err_ends);
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno. The -1 for a failed
    // connection matches neither value tested below, so it is not tried again.
    const int error =
        connected ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                  : -1;
    const bool started = error == 0;
    *again = error == EAGAIN || error == ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    /* The child's ends are its own now. */
    for (const int end : {in_ends[0], out_ends[1]})
        if (end != -1)
            close(end);
    // Either stays -1 when its stream has no pipe or terminal, which is what the reading and
    // closing functions test for.
    child.input = in_ends[1];
    child.output = out_ends[0];
    if (!started) {
        close_end(&child.input);
        close_end(&child.output);
        return false;
    }
    child.process = pid;
    return true;
}

} // namespace

bool child_running(const ChildProcess &child)
{
    // Zeroed first because waitid succeeds under WNOHANG even when no child has ended; si_pid
    // still being 0 then means it is running.
    siginfo_t info = {};
    /* Looks without reaping: child_wait still gets the status. */
    return child.process != 0 &&
           waitid(P_PID, (id_t)child.process, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool child_read_byte(ChildProcess &child, char *c)
{
    if (child.output == -1)
        return false;
    ssize_t done;
    /* A terminal whose other side is closed gives EIO once it is read empty. */
    while ((done = read((int)child.output, c, 1)) < 0 && errno == EINTR) {
    }
    // A result of 0 is the end of a pipe and a negative one an error; both count as the end of the
    // output.
    return done == 1;
}

int child_wait(ChildProcess &child)
{
    close_end(&child.input);
    int status = -1;
    if (child.process != 0) {
        int raw = 0;
        // An exit with status 3 gives 3, and death by signal 9 gives 128 + 9 = 137.
        if (waitpid((pid_t)child.process, &raw, 0) == (pid_t)child.process)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        // The id is free for reuse once reaped, so it is forgotten; another child_wait then
        // returns -1.
        child.process = 0;
    }
    close_end(&child.output);
    return status;
}

#endif

namespace {

bool start_retrying(ChildProcess &child, const std::string &program,
                    const std::vector<std::string> &args, const ChildStream &in,
                    const ChildStream &out, const ChildStream &err, bool debugged)
{
    for (int attempt = 1;; attempt++) {
        bool again = false;
        if (start_once(child, program, args, in, out, err, debugged, &again))
            return true;
        // Gives up at once on a lasting error, else after the third try. start_once has closed its
        // pipe ends by then, so nothing is left for the caller to release.
        if (!again || attempt == kStartAttempts)
            return false;
        std::this_thread::sleep_for(kStartPause);
    }
}

} // namespace

bool child_start(ChildProcess &child, const std::string &program,
                 const std::vector<std::string> &args, const ChildStream &in,
                 const ChildStream &out, const ChildStream &err)
{
    return start_retrying(child, program, args, in, out, err, false);
}

#if defined(_WIN32)
bool child_start_debugged(ChildProcess &child, const std::string &program,
                          const std::vector<std::string> &args)
{
    const ChildStream inherit = ChildStream::inherit();
    // Every try runs on the calling thread, so whichever succeeds leaves that thread as the
    // debugger.
    return start_retrying(child, program, args, inherit, inherit, inherit, true);
}
#endif

void child_close_input(ChildProcess &child)
{
    close_end(&child.input);
}

int child_run(const std::string &program, const std::vector<std::string> &args,
              const ChildStream &in, const ChildStream &out, const ChildStream &err)
{
    ChildProcess child;
    // The ChildProcess is local, so the caller cannot reach a pipe: a PIPE input ends at once, and
    // a PIPE output is dropped unread.
    if (!child_start(child, program, args, in, out, err))
        return -1;
    return child_wait(child);
}
