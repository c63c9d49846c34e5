// netpair.cpp - loopback TCP sockets for the transport and wire tests.
#include "tests/support/netpair.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives tests real TCP connections over loopback, with raw byte transfer, hex conversion and
// forked peers. ListenLoopback binds port 0 and asks getsockname which port the kernel chose;
// NetPair connects to such a listener and accepts the other end. Failures come back as -1, false
// or short data, except a failed fork, which aborts.
int ListenLoopback(int* port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    if (port) *port = ntohs(a.sin_port);
    return s;
}

// The port is free only at the moment of return, as nothing reserves it. The result is 0 when
// listening failed.
int UnusedLoopbackPort() {
    int port = 0;
    const int s = ListenLoopback(&port);
    if (s >= 0) close(s);
    return port;
}

NetPair::NetPair() {
    listener = ListenLoopback(&port);
    if (listener < 0) return;
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // One thread can connect before it accepts, because the kernel completes the handshake in the
    // listen backlog.
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

NetPair::~NetPair() {
    CloseClient();
    CloseServer();
    if (listener >= 0) close(listener);
}

void NetPair::CloseClient() {
    if (client >= 0) close(client);
    // Resetting to -1 lets a test close an end early without the destructor closing a reused
    // descriptor number.
    client = -1;
}

void NetPair::CloseServer() {
    if (server >= 0) close(server);
    server = -1;
}

// Returns fewer than n bytes on timeout, end of stream or error. The timeout applies to each wait,
// not to the whole read.
std::string ReadRaw(int fd, size_t n, int timeout_ms) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        pollfd p {fd, POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // Never takes bytes beyond n, which stay for the next read: n = 5000 asks for at most
        // 4096, then 904 after a full first read.
        const size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
        const ssize_t k = recv(fd, buf, want, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        out.append(buf, static_cast<size_t>(k));
    }
    return out;
}

bool WriteRaw(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test.
        const ssize_t k = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char b[4];
    // Unsigned, or a byte such as 0xff would be sign-extended before formatting.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
        out += b;
    }
    return out;
}

// Digits pair up across any skipped characters, and an odd last one is dropped: "4b 5" gives the
// single byte 0x4b.
std::string Unhex(const std::string& hex) {
    std::string out;
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (nibble < 0) nibble = v;
        else { out += static_cast<char>(nibble * 16 + v); nibble = -1; }
    }
    return out;
}

pid_t ForkPeer(const std::function<void()>& fn) {
    // Empties stdio buffers so the child does not inherit pending output and print it again.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        // Skips exit handlers and static destructors that belong to the parent.
        _exit(0);
    }
    // Callers signal and wait for the pid they get: -1 would be every process the tests may
    // signal (as root, the whole machine), so a failed fork ends the test program here.
    if (pid < 0) {
        std::perror("ForkPeer: fork");
        std::abort();
    }
    return pid;
}

// A peer whose function returned gives 0; death by a signal and a failed wait both give -1.
int WaitPeer(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
