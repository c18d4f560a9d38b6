/*
 * tool_runner.cpp - starting a tool with its standard streams on files,
 * through the tests' one process starter (child.h).
 */
#include "tool_runner.h"

#include <chrono>
#include <thread>

#include "child.h"
#include "testutil.h"

namespace {

// Runs a program with its three standard streams on files, so that output can be read while it
// runs and after it ends. program_start makes a folder for the streams and starts the child,
// tool_shows polls the output file, and tool_wait collects the results and removes the folder.
// Each successful start therefore needs one tool_wait.
const std::string kProgram = host_path(KIV_TOOL_PROGRAM);

} // namespace

bool program_start(ToolProcess &p, const std::string &program, const std::vector<std::string> &args,
                   const std::string &stdin_file)
{
    p.dir = make_temp_dir();
    p.out_file = join_path(p.dir, "out");
    p.err_file = join_path(p.dir, "err");
    std::string in = stdin_file;
    if (in.empty()) {
        in = join_path(p.dir, "in");
        // Writing no text still creates the file, so the child has an input to open that ends at
        // once.
        write_file(in, "");
    }
    if (!child_start(p.child, program, args, ChildStream::file(in), ChildStream::file(p.out_file),
                     ChildStream::file(p.err_file))) {
        // A failed start leaves no folder behind, so the caller must not go on to tool_wait.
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
    return child_running(p.child);
}

bool tool_shows(ToolProcess &p, const std::string &text)
{
    for (;;) {
        // Asked before the file is read: text written just before the program ended is then still
        // found, and false is returned only after a last look.
        const bool running = tool_running(p);
        if (read_file(p.out_file).find(text) != std::string::npos)
            return running;
        if (!running)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ToolResult tool_wait(ToolProcess &p)
{
    const int status = child_wait(p.child);
    // Both files are read after the child has ended and before their folder is removed.
    ToolResult result = {status, read_file(p.out_file), read_file(p.err_file)};
    remove_tree(p.dir);
    return result;
}

ToolResult run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &stdin_text)
{
    TempDir dir;
    const std::string in = dir.file("stdin");
    write_file(in, stdin_text);
    ToolProcess process;
    if (!program_start(process, program, args, in))
        return {-1, "", "cannot start " + program};
    return tool_wait(process);
}

ToolResult run_tool(const std::vector<std::string> &args, const std::string &stdin_text)
{
    return run_program(kProgram, args, stdin_text);
}
