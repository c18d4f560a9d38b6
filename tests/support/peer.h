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

#include "platform.h"

#if !defined(_WIN32)
#include <sys/types.h>
#endif

/* What reply() gives when the peer answered nothing. */
enum : DWORD { PEER_NO_ANSWER = 0xDEADBEEF };

struct Peer {
#ifdef _WIN32
    HANDLE process = nullptr, input = nullptr, output = nullptr;
#else
    pid_t pid = -1;
    int input = -1, output = -1;
#endif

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
    bool read_byte(char *c);
};

#endif /* KIV_PEER_H */
