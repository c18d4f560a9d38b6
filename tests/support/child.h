/*
 * child.h - the one way the tests start another program: its arguments
 * reach it whole (on Windows quoted as the C runtime splits a command line),
 * each standard stream inherited, discarded, on a file or on a pipe to the
 * test; waited for, or looked at while it runs.
 */
#ifndef KIV_CHILD_H
#define KIV_CHILD_H

#include <stdint.h>

#include <string>
#include <vector>

/* Where one of the child's standard streams goes.  TERMINAL (standard
   output, natively) is a pseudo-terminal in raw mode, read as a PIPE is. */
struct ChildStream {
    enum Kind { INHERIT, DISCARD, FILE, PIPE, TERMINAL } kind = INHERIT;
    std::string path; /* FILE: read as input; made empty as output */

    static ChildStream inherit(void) { return {INHERIT, ""}; }
    static ChildStream discard(void) { return {DISCARD, ""}; }
    static ChildStream file(const std::string &path) { return {FILE, path}; }
    static ChildStream pipe(void) { return {PIPE, ""}; }
    static ChildStream terminal(void) { return {TERMINAL, ""}; }
};

struct ChildProcess {
    intptr_t process = 0; /* the process handle (Windows) or id; 0 when none */
    intptr_t input = -1;  /* the test's end of a PIPE input, or -1 */
    intptr_t output = -1; /* the test's end of a PIPE or TERMINAL output, or -1 */
};

/* Starts program with args.  False when it could not be started.  A start
   that failed for a reason that may pass (not a missing program) is tried
   again, twice, a moment apart: Wine's process creation fails now and then
   on a busy machine.  Nothing the program did is ever a reason to start it
   again: a failed start ran none of it. */
bool child_start(ChildProcess &child, const std::string &program,
                 const std::vector<std::string> &args, const ChildStream &in,
                 const ChildStream &out, const ChildStream &err = ChildStream::inherit());
/* (The error stream is never a PIPE: one is taken as INHERIT.) */
#if defined(_WIN32)
/* child_start with every stream inherited, under a debugger: the calling
   thread, the only one that receives its debug events. */
bool child_start_debugged(ChildProcess &child, const std::string &program,
                          const std::vector<std::string> &args);
#endif
bool child_running(const ChildProcess &child);
/* Reads one byte of its PIPE or TERMINAL output; false at its end. */
bool child_read_byte(ChildProcess &child, char *c);
/* Closes its PIPE input, so that it sees the end of its input. */
void child_close_input(ChildProcess &child);
/* Waits for it to end and lets go of it and its pipes: its exit status,
   128 + the signal for a signal, -1 when there was nothing to wait for. */
int child_wait(ChildProcess &child);

/* Starts program and waits for it: its exit status, or -1. */
int child_run(const std::string &program, const std::vector<std::string> &args,
              const ChildStream &in, const ChildStream &out, const ChildStream &err);

/* The Windows command line of program and args: each quoted, with the
   backslashes before a quote, and those that end it, doubled. */
std::string child_command_line(const std::string &program, const std::vector<std::string> &args);

#endif /* KIV_CHILD_H */
