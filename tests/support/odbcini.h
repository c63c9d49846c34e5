// odbcini.h - a throwaway odbcinst.ini and odbc.ini for the unixODBC driver manager: they
// register a driver library under the name QNODBC and a data source "qnfake" on it pointing at a
// server on the loopback port; the manager is steered to them through its environment variables.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

struct OdbcIni {
    std::string dir;
    OdbcIni(const std::string& driver, int port) {
        char tmpl[] = "/tmp/qnodbc_dm_XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/odbcinst.ini") << "[QNODBC]\nDescription=Orvex\nDriver=" << driver << "\n";
        std::ofstream(dir + "/odbc.ini") << "[qnfake]\nDriver=QNODBC\nServer=127.0.0.1\nPort=" << port << "\n";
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
