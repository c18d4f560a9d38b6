/*
 * test_cli_terminal.cpp - kivtrace with its standard output on a terminal:
 * a pseudo-terminal, which the tests' process starter gives natively.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "testutil.h"
#include "tool_runner.h"

namespace {

/* What kivtrace shows with its standard output on a terminal. */
std::string shown_on_terminal(const std::vector<std::string> &args)
{
    ChildProcess child;
    if (!child_start(child, KIV_TOOL_PROGRAM, args, ChildStream::discard(), ChildStream::terminal(),
                     ChildStream::discard()))
        return "(not started)";
    std::string out;
    char c;
    while (child_read_byte(child, &c))
        out += c;
    EXPECT_EQ(child_wait(child), 0);
    return out;
}

} // namespace

TEST(Cli, OnATerminalControlCharactersOfTheTraceAreEscapes)
{
    /* A message that would recolour the terminal, ring it and move its
       cursor; a tab, line breaks and the line's own CRLF stay. */
    TempDir dir;
    const std::string trace = dir.file("TraceLog");
    const std::string text = "junk \x1b]0;title\x07\n"
                             "TID:  3c (ERROR) red \x1b[31mtext\x1b[0m, back\rspace\x7f, "
                             "tab\tkept\r\n"
                             "TID:  3c (SQL)   two\nlines\x08\n";
    write_file(trace, text);
    const std::string escaped_text = "junk \\x1b]0;title\\x07\n"
                                     "TID:  3c (ERROR) red \\x1b[31mtext\\x1b[0m, "
                                     "back\\x0dspace\\x7f, tab\tkept\r\n"
                                     "TID:  3c (SQL)   two\nlines\\x08\n";
    EXPECT_EQ(shown_on_terminal({"--color=never", trace}), escaped_text);
    EXPECT_EQ(shown_on_terminal({"--color=never", "-e", "red", "-B", "1", trace}),
              "TID:  3c (ERROR) red \\x1b[31mtext\\x1b[0m, back\\x0dspace\\x7f, "
              "tab\tkept\r\n");
    /* Coloured, the trace's own escapes are still text. */
    const std::string coloured = shown_on_terminal({"--color=always", "--cat", "ERROR", trace});
    EXPECT_NE(coloured.find("red \\x1b[31mtext"), std::string::npos) << escaped(coloured);
    /* To a file, every byte as it was. */
    EXPECT_EQ(run_tool({trace}).out, text);
}
