/*
 * peer.cpp - starting platform_peer, talking to it and waiting for it, on
 * both builds.
 */
#include "peer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "testutil.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace {

std::string peer_program(void)
{
    return host_path(KIV_PLATFORM_PEER);
}

std::string hex(DWORD value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%lx", (unsigned long)value);
    return text;
}

} // namespace

std::vector<std::string> Peer::open(const std::string &path, DWORD access, DWORD share,
                                    DWORD disposition, DWORD flags)
{
    return {"open", path, hex(access), hex(share), hex(disposition), hex(flags)};
}

std::vector<std::string> Peer::remove(const std::string &path)
{
    return {"delete", path};
}

DWORD Peer::reply()
{
    std::string line;
    char c;
    while (read_byte(&c) && c != '\n')
        line += c;
    EXPECT_FALSE(line.empty()) << "the peer gave no answer";
    return line.empty() ? PEER_NO_ANSWER : (DWORD)strtoul(line.c_str(), nullptr, 10);
}

#ifdef _WIN32
void Peer::start(const std::vector<std::string> &args)
{
    std::string command = "\"" + peer_program() + "\"";
    for (const std::string &arg : args)
        command += " \"" + arg + "\"";
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE child_input, child_output;
    ASSERT_TRUE(CreatePipe(&child_input, &input, &inherited, 0));
    ASSERT_TRUE(CreatePipe(&output, &child_output, &inherited, 0));
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started = {};
    const BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &started);
    CloseHandle(child_input);
    CloseHandle(child_output);
    ASSERT_TRUE(ok) << "cannot start " << command << ": " << GetLastError();
    CloseHandle(started.hThread);
    process = started.hProcess;
}

bool Peer::read_byte(char *c)
{
    DWORD done = 0;
    return ReadFile(output, c, 1, &done, nullptr) && done == 1;
}

void Peer::finish()
{
    if (input != nullptr)
        CloseHandle(input);
    input = nullptr;
    if (process != nullptr) {
        EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(process);
    }
    process = nullptr;
    if (output != nullptr)
        CloseHandle(output);
    output = nullptr;
}
#else
void Peer::start(const std::vector<std::string> &args)
{
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string program = peer_program();
    std::vector<char *> argv{(char *)program.c_str()};
    for (const std::string &arg : args)
        argv.push_back((char *)arg.c_str());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input = to_child[1];
    output = from_child[0];
    if (error != 0)
        pid = -1;
    ASSERT_EQ(error, 0) << "cannot start " << program;
}

bool Peer::read_byte(char *c)
{
    ssize_t done;
    while ((done = read(output, c, 1)) < 0 && errno == EINTR) {
    }
    return done == 1;
}

void Peer::finish()
{
    if (input >= 0)
        close(input);
    input = -1;
    if (pid > 0) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    pid = -1;
    if (output >= 0)
        close(output);
    output = -1;
}
#endif
