/*
 * test_child.cpp - the tests' process starter (child.h): every argument
 * reaches the child as it was given, whatever its blanks, quotes and
 * backslashes (on Windows that is the C runtime splitting the command line
 * back), and the child's exit status comes back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "peer.h"
#include "testutil.h"

namespace {

/* The text without its carriage returns (a Windows program's line ends). */
std::string without_returns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

} // namespace

TEST(Child, ArgumentsReachTheChildWhole)
{
    const std::vector<std::string> args = {
        "plain",      "two words",       "",
        "C:\\temp\\", "ends in two\\\\", "a \"quoted\" word",
        "\\\"",       "back\\\\\"quote", "\\\\server\\share\\file",
        "tab\there",  "%PATH%",          "semi;colon & pipe | caret ^",
    };
    std::vector<std::string> echo = {"echo"};
    echo.insert(echo.end(), args.begin(), args.end());
    TempDir dir;
    const std::string out = dir.file("out");
    ASSERT_EQ(child_run(peer_program(), echo, ChildStream::discard(), ChildStream::file(out),
                        ChildStream::inherit()),
              0);
    std::string expected;
    for (const std::string &arg : args)
        expected += "[" + arg + "]\n";
    EXPECT_EQ(without_returns(read_file(out)), expected);
}

TEST(Child, CommandLineDoublesOnlyTheBackslashesBeforeAQuote)
{
    const struct {
        std::string arg, quoted;
    } cases[] = {
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\temp\\x", "\"C:\\temp\\x\""},
        {"C:\\temp\\", "\"C:\\temp\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(child_command_line("p", {c.arg}), "\"p\" " + c.quoted) << c.arg;
}

TEST(Child, ExitStatusComesBackAndAMissingProgramDoesNotStart)
{
    const ChildStream nothing = ChildStream::discard();
    EXPECT_EQ(child_run(peer_program(), {"no such verb"}, nothing, nothing, nothing), 2);
    TempDir dir;
    ChildProcess child;
    EXPECT_FALSE(child_start(child, dir.file("missing"), {}, nothing, nothing, nothing));
    EXPECT_EQ(child_wait(child), -1);
}
