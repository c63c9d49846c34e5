// scratch.h - a script's own data directory: a server INI naming data source "test" with a
// dictionary of its own; removed with everything in it when the run ends.
#pragma once
#include <string>

struct SqlScratch {
    std::string dir;
    SqlScratch();    // makes the directory and its orvexsd.ini (the run's working directory)
    ~SqlScratch();   // removes it
    std::string LogTail(size_t bytes) const;   // the end of the server log, for a failure report
};
