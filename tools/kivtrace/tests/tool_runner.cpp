/*
 * tool_runner.cpp - starting kivtrace with its standard streams on files:
 * CreateProcessA on Windows, posix_spawn natively.
 */
#include "tool_runner.h"

#include <chrono>
#include <thread>

#include "testutil.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
// POSIX leaves it to the program to declare this. It is passed to posix_spawn so that the child
// gets the environment of the tests.
extern char **environ;
#endif

namespace {

const std::string kProgram = host_path(KIVTRACE_PROGRAM);

#if defined(_WIN32)

/* One argument as the C runtime splits a command line: quoted, with the
   backslashes before a quote doubled. */
std::string quote(const std::string &arg)
{
    // Backslashes are counted and held back until the next character shows what they mean. Before
    // a quote n of them become 2n + 1, the last one escaping the quote; before anything else they
    // stay n.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows, so backslashes at the end are doubled too. Otherwise the last one
    // would escape that quote and the argument would run on into the next.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

HANDLE inheritable_file(const std::string &path, bool write)
{
    // A handle has to be marked inheritable, or the child could not use it as a standard stream.
    // The share modes let the tests read an output file while the child still has it open.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool spawn(ToolProcess &p, const std::string &program, const std::vector<std::string> &args,
           const std::string &in)
{
    std::string command = quote(program);
    for (const std::string &arg : args)
        command += " " + quote(arg);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_file(in, false);
    startup.hStdOutput = inheritable_file(p.out_file, true);
    startup.hStdError = inheritable_file(p.err_file, true);
    PROCESS_INFORMATION process = {};
    // Without a separate program name, the program is taken from the first word of the command
    // line, so that word has to be quoted as well. Inheriting handles must be on for the three
    // streams to reach the child.
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // The child has its own copies, so these are closed whether or not it started.
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (!started)
        return false;
    // The process handle is kept in p for wait_for, which closes it; the thread handle has no
    // further use.
    CloseHandle(process.hThread);
    p.handle = (intptr_t)process.hProcess;
    return true;
}

bool still_running(ToolProcess &p)
{
    return WaitForSingleObject((HANDLE)p.handle, 0) == WAIT_TIMEOUT;
}

int wait_for(ToolProcess &p)
{
    // The handle is closed here, so a process can be waited for once and not polled afterwards.
    DWORD code = 0;
    WaitForSingleObject((HANDLE)p.handle, INFINITE);
    GetExitCodeProcess((HANDLE)p.handle, &code);
    CloseHandle((HANDLE)p.handle);
    return int(code);
}

#else

bool spawn(ToolProcess &p, const std::string &program, const std::vector<std::string> &args,
           const std::string &in)
{
    // The pointers lead into program and args, which stay unchanged until posix_spawn returns. The
    // casts are there because argv is declared with plain char pointers; the list must end with a
    // null.
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The three files are opened in the child on descriptors 0, 1 and 2, so the streams of the
    // test program itself are not touched.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, p.out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, p.err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // The path is used as given, without a search through PATH. The result is the error number
    // itself, 0 for success, and not -1 with errno.
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    p.handle = pid;
    return error == 0;
}

bool still_running(ToolProcess &p)
{
    // With WNOHANG, si_pid is 0 while the child runs and holds its id once it has ended, so the
    // structure starts out cleared.
    siginfo_t info = {};
    /* Looks without reaping: tool_wait still gets the status. */
    return waitid(P_PID, id_t(p.handle), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

int wait_for(ToolProcess &p)
{
    int status = 0;
    if (waitpid(pid_t(p.handle), &status, 0) < 0)
        return -1;
    // A child killed by a signal gives 128 plus its number, as shells do: signal 9 reads 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

} // namespace

bool program_start(ToolProcess &p, const std::string &program,
                   const std::vector<std::string> &args, const std::string &stdin_file)
{
    p.dir = make_temp_dir();
    p.out_file = join_path(p.dir, "out");
    p.err_file = join_path(p.dir, "err");
    std::string in = stdin_file;
    // Without an input file the child gets an empty one, so it reads the end of its input at once
    // instead of waiting on the input of the test program.
    if (in.empty()) {
        in = join_path(p.dir, "in");
        write_file(in, "");
    }
    // On failure the directory is removed and forgotten, and tool_wait must not be called. On
    // success it stays until tool_wait removes it.
    if (!spawn(p, program, args, in)) {
        remove_tree(p.dir);
        p.dir.clear();
        return false;
    }
    return true;
}

bool tool_start(ToolProcess &p, const std::vector<std::string> &args, const std::string &stdin_file)
{
    return program_start(p, kProgram, args, stdin_file);
}

bool tool_running(ToolProcess &p)
{
    return still_running(p);
}

bool tool_shows(ToolProcess &p, const std::string &text)
{
    for (;;) {
        // The state is asked before the file is read. If the program had already ended, its output
        // is complete and this read is final; in the other order, text written between the read
        // and the check would be missed. Finding the text gives true just when the program was
        // still running at the check.
        const bool running = still_running(p);
        if (read_file(p.out_file).find(text) != std::string::npos)
            return running;
        if (!running)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ToolResult tool_wait(ToolProcess &p)
{
    // Values in braces are evaluated from left to right, so the wait comes first and both files
    // are read once the program has ended.
    ToolResult result = {wait_for(p), read_file(p.out_file), read_file(p.err_file)};
    remove_tree(p.dir);
    return result;
}

ToolResult run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &stdin_text)
{
    // The directory with the input lives until this function returns, which is after the program
    // has ended.
    TempDir dir;
    const std::string in = dir.file("stdin");
    write_file(in, stdin_text);
    ToolProcess process;
    // A program that did not start is told by the code -1 and a message in place of its error
    // output, so the caller gets a result either way.
    if (!program_start(process, program, args, in))
        return {-1, "", "cannot start " + program};
    return tool_wait(process);
}

ToolResult run_tool(const std::vector<std::string> &args, const std::string &stdin_text)
{
    return run_program(kProgram, args, stdin_text);
}
