// netpair.h - loopback TCP sockets for the transport and wire tests.
// A NetPair is a connected client/server socket pair on 127.0.0.1 made with the raw system calls
// (independent of the transport under test), plus helpers to read raw bytes with a deadline, show
// bytes as hex and run a peer in a forked child.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>

// Listening socket on 127.0.0.1 and a free port chosen by the system; -1 on failure.
int ListenLoopback(int* port);
// A port on 127.0.0.1 where nothing listens (bound and closed again).
int UnusedLoopbackPort();

struct NetPair {
    int listener = -1;
    int client = -1;
    int server = -1;
    int port = 0;
    NetPair();                      // all three open, or -1 where it failed
    ~NetPair();                     // closes whatever is still >= 0
    NetPair(const NetPair&) = delete;
    NetPair& operator=(const NetPair&) = delete;
    void CloseClient();
    void CloseServer();
};

// Reads up to n bytes, stopping when timeout_ms pass without any byte arriving.
std::string ReadRaw(int fd, size_t n, int timeout_ms = 2000);
// Writes all of bytes; false on failure.
bool WriteRaw(int fd, const std::string& bytes);
// "16 bb 0f a0" for the bytes.
std::string Hex(const std::string& bytes);
// Bytes from a hex text ("16 bb 0f a0"; blanks ignored).
std::string Unhex(const std::string& hex);

// Runs fn in a forked child that then leaves with _exit(0); returns its pid.
pid_t ForkPeer(const std::function<void()>& fn);
// Waits for a peer; returns its exit code, or -1 when it did not exit normally.
int WaitPeer(pid_t pid);
