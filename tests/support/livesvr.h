// livesvr.h - a real orvexsd program in the foreground on a free loopback port, run in a data
// directory that holds its orvexsd.ini, until the object goes (SIGTERM, then SIGKILL when it
// has not ended within five seconds). Header-only: the SQL script runner, which links none of
// the test support, starts its servers with it too.
//
//   LiveServer srv;
//   ASSERT_TRUE(srv.Start(ORVEXSD_PROGRAM, dir.path(), LiveFreePort()));
#pragma once
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// A loopback port nothing listens on now (the kernel's choice for port 0).
inline int LiveFreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// True when something accepts a connection on the loopback port.
inline bool LiveAccepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

struct LiveServer {
    pid_t pid = -1;
    int port = -1;
    // Starts the program in dir with "-f port=N" and waits (up to ten seconds) until it accepts;
    // false when it ended or never listened.
    bool Start(const std::string& program, const std::string& dir, int on_port) {
        port = on_port;
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const std::string p = "port=" + std::to_string(on_port);
            execl(program.c_str(), "orvexsd", "-f", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && pid > 0; ++i) {
            if (LiveAccepts(on_port)) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            usleep(50 * 1000);
        }
        return false;
    }
    // Ends the server; its exit status (-1 when a signal ended it or none ran).
    int Stop() {
        if (pid <= 0) return -1;
        kill(pid, SIGTERM);
        int status = 0;
        int i = 0;
        for (; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
        if (i == 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~LiveServer() { Stop(); }
};
