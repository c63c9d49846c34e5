// scratch.h - a script's own data directory: a server INI naming data source "test" with a
// dictionary of its own; removed with everything in it when the run ends.
#pragma once
#include <string>

struct SqlScratch {
    std::string dir;
    bool keep = false;   // left in place (a failure looked into under SQLRUN_KEEP)
    SqlScratch();    // makes the directory and its orvexsd.ini (the run's working directory)
    // Rewrites orvexsd.ini: with creating set it names the directory for a new dictionary too
    // (the server's own validation refuses that key, so a server gets the INI without it).
    void WriteIni(bool creating) const;
    ~SqlScratch();   // removes it
    std::string LogTail(size_t bytes) const;   // the end of the server log, for a failure report
};
