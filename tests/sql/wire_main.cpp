// wire_main.cpp - runs SQL scripts over the wire: for each script a scratch data directory and
// dictionary (made by the in-process runner), an orvexsd in the foreground on a free loopback
// port, and a driver manager configuration naming libqnodbc and data source "test" on that port;
// the script then runs on manager connections with the same expectations as in-process.
//   sqlrun_wire ENGINE_RUNNER ORVEXSD LIBQNODBC SCRIPT...
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/sql/conn_odbc.h"
#include "tests/sql/runtime.h"
#include "tests/sql/scratch.h"

namespace {

// A loopback port nothing listens on now (the kernel's choice for port 0).
int FreePort() {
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

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

int Run(const std::string& program, const std::string& arg1, const std::string& arg2) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), arg1.c_str(), arg2.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server in the foreground in its data directory, until Stop.
struct Server {
    pid_t pid = -1;
    bool Start(const std::string& program, const std::string& dir, int port) {
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const std::string p = "port=" + std::to_string(port);
            execl(program.c_str(), "orvexsd", "-f", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && pid > 0; ++i) {
            if (Accepts(port)) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            usleep(50 * 1000);
        }
        return false;
    }
    ~Server() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: sqlrun_wire ENGINE_RUNNER ORVEXSD LIBQNODBC SCRIPT...\n");
        return 2;
    }
    const std::string engine = argv[1], orvexsd = argv[2], driver = argv[3];
    int failed = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string path = argv[i];
        SqlScratch scratch;
        scratch.settings = SqlScriptSettings(path);
        scratch.ForScript(path);
        scratch.WriteIni(true);
        if (scratch.dir.empty() || Run(engine, "--make-dictionary", scratch.dir) != 0) {
            std::fprintf(stderr, "%s: no scratch data directory and dictionary\n", path.c_str());
            ++failed;
            continue;
        }
        scratch.WriteIni(false);
        const int port = FreePort();
        Server server;
        if (port <= 0 || !server.Start(orvexsd, scratch.dir, port)) {
            std::fprintf(stderr, "%s: orvexsd did not start\n%s\n", path.c_str(), scratch.LogTail(2000).c_str());
            ++failed;
            continue;
        }
        // Beside the scratch directory's own data sources (the remote one the server reaches).
        std::ofstream(scratch.dir + "/odbcinst.ini", std::ios::app) << "[QNODBC]\nDescription=Orvex\nDriver=" << driver << "\n";
        std::ofstream(scratch.dir + "/odbc.ini", std::ios::app) << "[test]\nDriver=QNODBC\nServer=127.0.0.1\nPort=" << port << "\n";
        SqlTarget target;
        target.make = SqlOdbcConn;
        target.data_dir = scratch.dir;
        target.runtime = SqlRuntimeLine;
        if (!SqlRunAndReport(path, target, scratch, " over the wire")) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
