// bench_dict.h - a data source with a real dictionary for the benchmarks that run the engine's
// own SQL: a scratch directory (the working directory from then on) holding the server INI, a
// dictionary made by a "C" connect, and a connection to it.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/api/con.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqlexec.h"

namespace bench {

struct DictSource {
    std::string dir;
    int32_t henv = 0, hdbc = 0;
    CON* con = nullptr;
    // new_format: the qualifier-aware dictionary (the cross-source join engine's).
    explicit DictSource(bool new_format = false, const std::string& settings = "") {
        char tmpl[] = "/tmp/orvex-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir = tmpl;
        if (chdir(dir.c_str()) != 0) std::abort();
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=0\n" << settings
                                            << "[Data Sources]\ndemo=Active\n[demo]\nTempDir=" << dir << "\nNewDictionaryDir="
                                            << dir << "\nDictionary=" << dir << "/demo.kpr\nSecurity=None\n"
                                            << (new_format ? "CreateMXJKPR=1\n" : "");
        SQLAllocEnv(&henv);
        SQLAllocConnect(henv, &hdbc);
        con = CON_Deref(hdbc);
        if (SQLConnect(hdbc, "demo", -3, "bench", -3, "$$ZADUZOZOR C", -3) != 0 || SQLDisconnect(hdbc) != 0) std::abort();
    }
    // Connects (again); false on failure.
    bool Connect() { return SQLConnect(hdbc, "demo", -3, "bench", -3, "x", -3) == 0; }
    // Runs one statement on a fresh statement handle; false on failure.
    bool Run(const std::string& sql) {
        int32_t h = 0;
        if (SQLAllocStmt(hdbc, &h) != 0) return false;
        const int16_t rc = SQLExecDirect(h, sql.c_str(), -3);
        SQLFreeStmt(h, 1);
        return rc == 0 || rc == 1;
    }
    ~DictSource() {
        if (chdir("/") == 0) std::system(("rm -rf " + dir).c_str());
    }
};

}  // namespace bench
