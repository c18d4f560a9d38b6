/*
 * peer.cpp - starting platform_peer, talking to it and waiting for it, on
 * both builds.
 */
#include "peer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "testutil.h"

// Drives platform_peer over two pipes: open or remove builds its arguments, start launches it,
// reply reads its one answer line, and finish closes its input and checks that it exited with 0.
std::string peer_program(void)
{
    return host_path(KIV_PLATFORM_PEER);
}

namespace {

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
    // Stops at the newline, not at the end of the output, which comes only when the peer exits.
    while (child_read_byte(child, &c) && c != '\n')
        line += c;
    EXPECT_FALSE(line.empty()) << "the peer gave no answer";
    // A carriage return left in the line does no harm: strtoul stops there.
    return line.empty() ? PEER_NO_ANSWER : (DWORD)strtoul(line.c_str(), nullptr, 10);
}

void Peer::start(const std::vector<std::string> &args)
{
    const std::string program = peer_program();
    ASSERT_TRUE(child_start(child, program, args, ChildStream::pipe(), ChildStream::pipe()))
        << "cannot start " << program;
}

void Peer::finish()
{
    // Nothing to do after a failed start or an earlier finish, so the destructor may follow an
    // explicit call.
    if (child.process == 0)
        return;
    EXPECT_EQ(child_wait(child), 0) << "the peer's exit status";
}
