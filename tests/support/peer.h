/*
 * peer.h - platform_peer, the second process of the file sharing tests,
 * started from a test: it opens or deletes a file through the platform
 * table as its arguments say, answers once with the error code (0 for
 * success), and holds what it opened until it is finished.
 */
#ifndef KIV_PEER_H
#define KIV_PEER_H

#include <string>
#include <vector>

#include "child.h"
#include "platform.h"

/* The peer program's path, as this build's programs name it. */
std::string peer_program(void);

/* What reply() gives when the peer answered nothing. */
enum : DWORD { PEER_NO_ANSWER = 0xDEADBEEF };

struct Peer {
    ChildProcess child;

    explicit Peer(const std::vector<std::string> &args) { start(args); }
    Peer(const Peer &) = delete;
    ~Peer() { finish(); }

    /* The arguments of an open, or of a delete. */
    static std::vector<std::string> open(const std::string &path, DWORD access, DWORD share,
                                         DWORD disposition = OPEN_ALWAYS,
                                         DWORD flags = FILE_ATTRIBUTE_NORMAL);
    static std::vector<std::string> remove(const std::string &path);

    /* The peer's answer: 0, or the error code of its open or delete. */
    DWORD reply();

    /* Closes the peer's input, so that it lets its file go and ends, and
       waits for it. */
    void finish();

private:
    void start(const std::vector<std::string> &args);
};

#endif /* KIV_PEER_H */
