// scratch.h - a script's own data directory: a server INI naming data source "test" with a
// dictionary of its own; removed with everything in it when the run ends.
#pragma once
#include <string>

#include "tests/sql/sqlrun.h"

struct SqlScratch {
    std::string dir;
    bool keep = false;   // left in place (a failure looked into under SQLRUN_KEEP)
    std::string settings;   // more lines of the data source's section (the script's "-- ini:")
    std::string global_settings;   // more lines of [Configuration Settings] ("-- global ini:")
    bool external = false;   // the dictionary gets the tables of external sources (KPREXT...)
    SqlScratch();    // makes the directory and its orvexsd.ini (the run's working directory)
    // Rewrites orvexsd.ini: with creating set it names the directory for a new dictionary too
    // (the server's own validation refuses that key, so a server gets the INI without it).
    void WriteIni(bool creating) const;
    ~SqlScratch();   // removes it
    // For a script whose first line mentions "external sources": the dictionary is made in the
    // format that holds external-source records (rewrites orvexsd.ini for making it).
    void ForScript(const std::string& path);
    std::string LogTail(size_t bytes) const;   // the end of the server log, for a failure report
};

// Runs the script against target and reports the outcome: "passed" on standard output, or the
// differences with the end of the log on standard error (the directory kept under SQLRUN_KEEP).
// how ("" or " over the wire") is said after the script's name. True when it passed.
bool SqlRunAndReport(const std::string& path, const SqlTarget& target, SqlScratch& scratch, const char* how);
