// sales_fixture.h - the server tests' data source: a scratch directory whose orvexsd.ini
// describes "sales" (log at level 4 into the directory) and whose dictionary is made in-process
// with the new-dictionary password before any session runs.
#pragma once
#include <string>
#include <unistd.h>

#include "engine/api/odbcapi.h"
#include "tests/support/child.h"

// Writes the INI (with extra lines of [Configuration Settings]) and makes the dictionary;
// true when the dictionary was made.
inline bool MakeSalesSource(const ScratchDir& dir, const std::string& settings = "") {
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\nLogFileDir=" + dir.path() +
                                           "\nNewDictionaryDir=" + dir.path() + "\n" + settings +
                                           "[Data Sources]\nsales=Active\n[sales]\nTempDir=" + dir.path() +
                                           "\nDictionary=" + dir.path() + "/sales.kpr\n");
    ChildResult made = RunInChild([] {
        int32_t henv = 0, hdbc = 0;
        if (SQLAllocEnv(&henv) != SQL_OK || SQLAllocConnect(henv, &hdbc) != SQL_OK) _exit(3);
        if (SQLConnect(hdbc, "sales", -3, "ann", -3, "$$ZADUZOZOR C", -3) != SQL_OK) _exit(4);
        if (SQLDisconnect(hdbc) != SQL_OK) _exit(5);
    });
    return made.ExitedWith(0);
}
