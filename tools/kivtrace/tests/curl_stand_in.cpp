/*
 * curl_stand_in.cpp - the curl.exe that load.cmd calls, for its test under
 * Wine (which has none): "--data-binary @FILE http://HOST:PORT/PATH" posts
 * the file's bytes, as curl does, and "--fail" gives 22 for an answer that
 * is not 2xx, its body on standard error.  --silent and --show-error are
 * taken and change nothing.  Windows sockets, so Wine's own are used.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

/* curl's status for a transfer refused by the server (with --fail), and for
   a use it does not know. */
const int kFailed = 22, kUsage = 2;

// Appends the file's bytes to the string, opened as binary so that they are posted unchanged.
// False when it cannot be opened or a read fails part way.
bool read_whole(const char *path, std::string &bytes)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    // fread gives 0 both at the end and on an error; only ferror tells the two apart.
    const bool ok = !ferror(file);
    fclose(file);
    return ok;
}

/* "http://host:port/rest" into its parts. */
bool split_url(const std::string &url, std::string &host, std::string &port, std::string &rest)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const size_t slash = url.find('/', scheme.size());
    // Without a slash, find gives npos, and npos less 7 is still longer than any string, so substr
    // takes all that is left.
    const std::string authority = url.substr(scheme.size(), slash - scheme.size());
    rest = slash == std::string::npos ? "/" : url.substr(slash);
    // With "host:8123/in" after the scheme, the slash is at 16 and the authority is the 9
    // characters from 7, split into "host" and "8123"; without a colon the port is 80.
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    return !host.empty();
}

// send may take only part of what it is given, so the loop goes on from the count it returns.
// Pieces of at most 1 MiB keep the length within an int.
bool send_all(SOCKET s, const std::string &bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const int chunk = bytes.size() - sent > 1 << 20 ? 1 << 20 : int(bytes.size() - sent);
        const int done = send(s, bytes.data() + sent, chunk, 0);
        if (done <= 0)
            return false;
        sent += size_t(done);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string file, url;
    bool fail = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // A value without the @ fails this test and falls through to the usage error, as does a
        // second URL. The + 1 steps over the @.
        if (arg == "--data-binary" && i + 1 < argc && argv[i + 1][0] == '@')
            file = argv[++i] + 1;
        else if (arg == "--fail")
            fail = true;
        else if (arg == "--silent" || arg == "--show-error")
            continue;
        else if (arg.compare(0, 2, "--") != 0 && url.empty())
            url = arg;
        else {
            fprintf(stderr, "curl stand-in: cannot take %s\n", arg.c_str());
            return kUsage;
        }
    }
    std::string body, host, port, rest;
    if (file.empty() || !split_url(url, host, port, rest)) {
        fprintf(stderr, "curl stand-in: give --data-binary @FILE http://HOST:PORT/...\n");
        return kUsage;
    }
    if (!read_whole(file.c_str(), body)) {
        fprintf(stderr, "curl stand-in: cannot read %s\n", file.c_str());
        return 26; /* curl's read error */
    }
    WSADATA wsa;
    addrinfo hints = {}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0 ||
        getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        fprintf(stderr, "curl stand-in: cannot resolve %s\n", host.c_str());
        // The status curl gives for a host that cannot be resolved; 7 below is its status for a
        // failed connection.
        return 6;
    }
    const SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s == INVALID_SOCKET || connect(s, found->ai_addr, int(found->ai_addrlen)) != 0) {
        fprintf(stderr, "curl stand-in: cannot connect to %s:%s\n", host.c_str(), port.c_str());
        return 7;
    }
    freeaddrinfo(found);
    // With HTTP/1.0 and no keep-alive asked for, the server closes the connection after its
    // answer, so reading until recv returns 0 gets it whole. Content-Length tells the server where
    // the body ends.
    const std::string request = "POST " + rest + " HTTP/1.0\r\nHost: " + host +
                                "\r\nContent-Type: application/x-www-form-urlencoded"
                                "\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n";
    std::string answer;
    char chunk[4096];
    int got;
    if (send_all(s, request) && send_all(s, body)) {
        // Ends only the sending side: the server sees that nothing more comes, while its answer
        // can still be read.
        shutdown(s, SD_SEND);
        while ((got = recv(s, chunk, sizeof chunk, 0)) > 0)
            answer.append(chunk, size_t(got));
    }
    closesocket(s);
    WSACleanup();
    /* "HTTP/1.x NNN ..." */
    const size_t space = answer.find(' ');
    // In "HTTP/1.1 204 No Content" the first space is at 8 and the status begins at 9, where a 2
    // means success. An empty answer has no space and counts as a failure.
    const bool success = space != std::string::npos && answer.compare(space + 1, 1, "2") == 0;
    // Without --fail the exit status is 0 whatever the server answered.
    if (!success && fail) {
        const size_t head_end = answer.find("\r\n\r\n");
        // The body starts 4 characters on, past the blank line that ends the headers; an answer
        // without one is printed whole.
        fprintf(stderr, "curl stand-in: %s\n",
                head_end == std::string::npos ? answer.c_str() : answer.c_str() + head_end + 4);
        return kFailed;
    }
    return 0;
}
