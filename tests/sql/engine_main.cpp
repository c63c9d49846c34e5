// engine_main.cpp - runs SQL scripts in-process: for each script a scratch data directory, a
// fresh dictionary made by the dictionary-creating connect, then the script on connections of
// the engine's call interface. Exit status 0 when every script gave what it expects.
//   sqlrun_engine SCRIPT...
//   sqlrun_engine --make-dictionary DIR [DSN]   (only makes the dictionary of DIR's data source
//                                               "test" or DSN, for programs that run a server)
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "tests/sql/conn_engine.h"
#include "tests/sql/runtime.h"
#include "tests/sql/scratch.h"

// What the driver manager, its INI reader and the SQLite driver keep until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsqlite3odbc\nleak:libodbcinst\nleak:libodbc.so\n"; }

namespace {

// The manager unloads a driver with its last connection; kept loaded, what it keeps shows under
// its name in a leak report, where the suppressions above find it.
void KeepDriversLoaded() {
    dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE);
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
}

// Makes the data source's dictionary through the special password that creates one; false
// with the reason on standard error.
bool MakeDictionary(const std::string& what, const SqlScratch* scratch, const std::string& dsn = "test") {
    std::unique_ptr<SqlConn> maker = SqlEngineConn();
    // Mode N as well: the dictionary holds the engine's own tables only, whatever drivers the
    // runner links; a script that wants the BB tables names BB directories ('-- ini:').
    const int rc = maker->Connect("DSN=" + dsn + ";UID=tester;PWD=$$ZADUZOZOR CN");
    if (rc != 0 && rc != 1) {
        std::string why;
        for (const SqlDiag& d : maker->Errors(-1)) why += " [" + d.state + " " + d.text + "]";
        std::fprintf(stderr, "%s: the dictionary could not be made:%s\n%s\n", what.c_str(), why.c_str(),
                     scratch != nullptr ? scratch->LogTail(2000).c_str() : "");
        return false;
    }
    maker->Disconnect();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--make-dictionary") {
        if (chdir(argv[2]) != 0) return 2;
        return MakeDictionary(argv[2], nullptr, argc == 4 ? argv[3] : "test") ? 0 : 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: sqlrun_engine SCRIPT...\n");
        return 2;
    }
    KeepDriversLoaded();
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        std::string path = argv[i];
        if (!path.empty() && path[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
        }
        SqlScratch scratch;
        if (scratch.dir.empty() || chdir(scratch.dir.c_str()) != 0) {
            std::fprintf(stderr, "%s: no scratch directory\n", path.c_str());
            return 2;
        }
        scratch.settings = SqlScriptSettings(path);
        scratch.global_settings = SqlScriptSettings(path, "-- global ini:");
        scratch.ForScript(path);
        scratch.WriteIni(true);
        SqlTarget target;
        target.make = SqlEngineConn;
        target.data_dir = scratch.dir;
        target.runtime = [dir = scratch.dir](const std::string& line) { return SqlRuntimeLine(dir, line); };
        if (!MakeDictionary(path, &scratch)) {
            ++failed;
            continue;
        }
        if (!SqlRunAndReport(path, target, scratch, "")) ++failed;
        if (chdir("/") != 0) return 2;
    }
    return failed == 0 ? 0 : 1;
}
