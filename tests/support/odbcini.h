// odbcini.h - a throwaway odbcinst.ini and odbc.ini for the unixODBC driver manager: they
// register a driver library under the name QNODBC and a data source ("qnfake" unless named) on it
// pointing at a server on the loopback port; the manager is steered to them through its
// environment variables. Also the preload a program built without the sanitizers needs to load
// a sanitized driver.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

struct OdbcIni {
    std::string dir;
    OdbcIni(const std::string& driver, int port, const std::string& dsn = "qnfake") {
        char tmpl[] = "/tmp/qnodbc_dm_XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/odbcinst.ini") << "[QNODBC]\nDescription=Orvex\nDriver=" << driver << "\n";
        std::ofstream(dir + "/odbc.ini") << "[" << dsn << "]\nDriver=QNODBC\nServer=127.0.0.1\nPort=" << port << "\n";
        ::setenv("ODBCSYSINI", dir.c_str(), 1);
        ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
        ::setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    }
    ~OdbcIni() {
        std::remove((dir + "/odbcinst.ini").c_str());
        std::remove((dir + "/odbc.ini").c_str());
        rmdir(dir.c_str());
    }
};

// The library is built with the sanitizers in the checked build; a program built without them
// (isql, python) must load their run-time first.
inline std::string SanitizerPreload() {
#ifdef QNODBC_SANITIZED
    return "LD_PRELOAD=\"$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)\" "
           "ASAN_OPTIONS=detect_leaks=0 ";
#else
    return "";
#endif
}
