// wire_main.cpp - runs SQL scripts over the wire: for each script a scratch data directory and
// dictionary (made by the in-process runner), an orvexsd in the foreground on a free loopback
// port, and a driver manager configuration naming libqnodbc and data source "test" on that port;
// the script then runs on manager connections with the same expectations as in-process.
//   sqlrun_wire ENGINE_RUNNER ORVEXSD LIBQNODBC SCRIPT...
#include <stdlib.h>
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
#include "tests/support/livesvr.h"

namespace {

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
        scratch.global_settings = SqlScriptSettings(path, "-- global ini:");
        scratch.ForScript(path);
        scratch.WriteIni(true);
        if (scratch.dir.empty() || Run(engine, "--make-dictionary", scratch.dir) != 0) {
            std::fprintf(stderr, "%s: no scratch data directory and dictionary\n", path.c_str());
            ++failed;
            continue;
        }
        scratch.WriteIni(false);
        const int port = LiveFreePort();
        LiveServer server;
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
        target.runtime = [dir = scratch.dir](const std::string& line) { return SqlRuntimeLine(dir, line); };
        if (!SqlRunAndReport(path, target, scratch, " over the wire")) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
