/*
 * tool_runner.h - a tool of the project run as a program of its own, as a
 * user runs it: arguments, standard input from a file, standard output and
 * error into files; waited for, or left running while the test works
 * beside it.  The tool under test is the one kiv_add_test's TOOL names
 * (KIV_TOOL_PROGRAM); any other program is run by its path.
 */
#ifndef KIV_TOOL_RUNNER_H
#define KIV_TOOL_RUNNER_H

#include <string>
#include <vector>

#include "child.h"

struct ToolResult {
    int status; /* exit status, or -1 when it could not be run */
    std::string out, err;
};

struct ToolProcess {
    std::string dir; /* holds its output files */
    std::string out_file, err_file;
    ChildProcess child;
};

/* Starts the tool with args; stdin_file "" gives it an empty input. */
bool tool_start(ToolProcess &process, const std::vector<std::string> &args,
                const std::string &stdin_file = "");
bool tool_running(ToolProcess &process);
/* Waits until the output of a running program holds text; false when it
   ended without showing it. */
bool tool_shows(ToolProcess &process, const std::string &text);
/* Waits for it to end; its status and output. */
ToolResult tool_wait(ToolProcess &process);

/* Runs the tool to its end, with stdin_text as its standard input. */
ToolResult run_tool(const std::vector<std::string> &args, const std::string &stdin_text = "");

/* The same for another program (a path as the host sees it). */
bool program_start(ToolProcess &process, const std::string &program,
                   const std::vector<std::string> &args, const std::string &stdin_file = "");
ToolResult run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &stdin_text = "");

#endif /* KIV_TOOL_RUNNER_H */
