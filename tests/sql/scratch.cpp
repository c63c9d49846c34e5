// scratch.cpp - a script's own data directory (scratch.h).
#include "tests/sql/scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>

SqlScratch::SqlScratch() {
    char tmpl[] = "/tmp/orvex_sql_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    WriteIni(true);
    // The numbered messages a script may meet are read from the working directory.
    std::ifstream msg(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg");
    std::ofstream(dir + "/vuzedor.msg") << msg.rdbuf();
    // The driver manager's files: data source qsslite is an SQLite database of the directory,
    // which scripts reach as a source of tables of another database. A session server started
    // later inherits the variables; a runner that adds its own data sources appends to the files.
    std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
    std::ofstream(dir + "/odbc.ini") << "[qsslite]\nDriver=SQLite3\nDatabase=" << dir << "/remote.db\nTimeout=2000\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    // The stand-in change-capture plug-in writes what it is sent here (a server inherits it).
    setenv("SWL_PLUGIN_LOG", (dir + "/plugin.log").c_str(), 1);
}

namespace {

// A setting's value with "@SWL_PLUGIN@" standing for the stand-in plug-in's path.
std::string with_paths(std::string text) {
    const std::string token = "@SWL_PLUGIN@";
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), SWL_PLUGIN);
    return text;
}

}  // namespace

void SqlScratch::WriteIni(bool creating) const {
    // SQLRUN_LOGLEVEL raises the log level when a failing script is looked into.
    const char* level = getenv("SQLRUN_LOGLEVEL");
    std::ofstream ini(dir + "/orvexsd.ini", std::ios::trunc);
    ini << "[Configuration Settings]\nLogLevel=" << (level != nullptr ? level : "2") << "\n" << with_paths(global_settings)
        << "[Data Sources]\ntest=Active\n[test]\n"
        << "TempDir=" << dir << "\nDictionary=" << dir << "/test.kpr\nSecurity=None\n"
        << "ODBCManager=libodbc.so.2\nExternalDSN=qsslite\n" << with_paths(settings);
    if (creating) ini << "NewDictionaryDir=" << dir << "\n";
    if (external) ini << "CreateMXJKPR=Y\n";
}

void SqlScratch::ForScript(const std::string& path) {
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    external = first.find("external sources") != std::string::npos;
    if (external) WriteIni(true);
}

SqlScratch::~SqlScratch() {
    if (dir.empty() || keep) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string SqlScratch::LogTail(size_t bytes) const {
    std::ifstream in(dir + "/vuzedor.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

bool SqlRunAndReport(const std::string& path, const SqlTarget& target, SqlScratch& scratch, const char* how) {
    std::ostringstream report;
    const int n = SqlRunScript(path, target, report);
    if (n == 0) {
        std::cout << path << ": passed" << how << "\n";
        return true;
    }
    scratch.keep = getenv("SQLRUN_KEEP") != nullptr;
    if (scratch.keep) std::cerr << "kept " << scratch.dir << "\n";
    std::cerr << report.str() << n << " difference(s) in " << path << how << "\n--- end of the log:\n"
              << scratch.LogTail(3000) << "\n";
    return false;
}
