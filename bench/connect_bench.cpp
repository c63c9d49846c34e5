// A connect and disconnect of a data source whose dictionary exists, in microseconds, whole and
// by kernel step: the settings load, the page cache and scratch file, the dictionary store, the
// catalog's look-ups, the look-up tables; the engine's own SQL runs on the real call interface.
// Beside it SQLite on a file of 20 tables (as many as a new dictionary holds): sqlite3_open_v2,
// one prepared statement (which reads the schema) and close. Target: at most 20 times SQLite.
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqlexec.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ker.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"

namespace {

struct Source {
    std::string dir;
    int32_t henv = 0, hdbc = 0;
    CON* con = nullptr;
    Source() {
        char tmpl[] = "/tmp/orvex-connect-XXXXXX";
        dir = mkdtemp(tmpl);
        if (chdir(dir.c_str()) != 0) std::abort();
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=0\n[Data Sources]\ndemo=Active\n[demo]\nTempDir="
                                            << dir << "\nNewDictionaryDir=" << dir << "\nDictionary=" << dir << "/demo.kpr\n";
        SQLAllocEnv(&henv);
        SQLAllocConnect(henv, &hdbc);
        con = CON_Deref(hdbc);
        if (SQLConnect(hdbc, "demo", -3, "bench", -3, "$$ZADUZOZOR C", -3) != 0 || SQLDisconnect(hdbc) != 0) std::abort();
    }
};
Source& source() {
    static Source s;
    return s;
}

void BM_ConnectDisconnect(benchmark::State& state) {
    Source& s = source();
    for (auto _ : state) {
        if (SQLConnect(s.hdbc, "demo", -3, "bench", -3, "x", -3) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        SQLDisconnect(s.hdbc);
    }
}
BENCHMARK(BM_ConnectDisconnect)->Unit(benchmark::kMicrosecond);

// The steps on a connection set up as the connect leaves it before each one.
struct Prepared {
    CON* con;
    Prepared() : con(source().con) {
        KER_Link(con);
        CON_SetDSN(con, "demo");
        CON_SetUID(con, "bench");
        CON_SetPWD(con, "x");
    }
    ~Prepared() {
        con->Connected = 0;
        CON_Purge(con);
    }
};

void BM_StepSettings(benchmark::State& state) {
    Prepared p;
    for (auto _ : state) benchmark::DoNotOptimize(CON_PreConfig(p.con));
}
BENCHMARK(BM_StepSettings)->Unit(benchmark::kMicrosecond);

void BM_StepCacheAndScratchFile(benchmark::State& state) {
    Prepared p;
    CON_PreConfig(p.con);
    for (auto _ : state) {
        TFSB_Init(p.con);
        TFS_Init(p.con);
        TFS_CloseAll(p.con);
    }
}
BENCHMARK(BM_StepCacheAndScratchFile)->Unit(benchmark::kMicrosecond);

void BM_StepDictionaryStore(benchmark::State& state) {
    Prepared p;
    CON_PreConfig(p.con);
    TFSB_Init(p.con);
    TFS_Init(p.con);
    for (auto _ : state) {
        KPR_Connect(p.con);
        KPR_Disconnect(p.con);
    }
    TFS_CloseAll(p.con);
}
BENCHMARK(BM_StepDictionaryStore)->Unit(benchmark::kMicrosecond);

void BM_StepCatalog(benchmark::State& state) {
    Prepared p;
    CON_PreConfig(p.con);
    for (auto _ : state) {
        CAT_Initialise(p.con, 1);
        CAT_Free(p.con);
    }
}
BENCHMARK(BM_StepCatalog)->Unit(benchmark::kMicrosecond);

// On a connected connection: the four tables made and filled, then dropped again for the next
// round (the drops are part of the figure).
void BM_StepLookupTables(benchmark::State& state) {
    Source& s = source();
    if (SQLConnect(s.hdbc, "demo", -3, "bench", -3, "x", -3) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    int32_t h = 0;
    SQLAllocStmt(s.hdbc, &h);
    auto drop = [&] {
        for (const char* t : {"TMP_TAB_TYPE", "TMP_ACCESS_TYPE", "TMP_ODBCS", "TMP_PID"}) {
            SQLExecDirect(h, (std::string("drop table ") + t).c_str(), -3);
            SQLFreeStmt(h, 0);
        }
    };
    drop();
    for (auto _ : state) {
        KER_TempTables(s.con);
        drop();
    }
    SQLFreeStmt(h, 1);
    KER_TempTables(s.con);
    SQLDisconnect(s.hdbc);
}
BENCHMARK(BM_StepLookupTables)->Unit(benchmark::kMicrosecond);

// SQLite's connect: open the file, prepare one statement (which reads the schema), close.
void BM_SqliteOpenPrepareClose(benchmark::State& state) {
    const std::string path = source().dir + "/twenty.db";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) std::abort();
    for (int t = 0; t < 20; ++t)
        sqlite3_exec(db, ("create table t" + std::to_string(t) + " (a integer primary key, b text, c real)").c_str(), nullptr,
                     nullptr, nullptr);
    sqlite3_close(db);
    for (auto _ : state) {
        sqlite3* c = nullptr;
        sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c, "select a, b, c from t7 where a = ?", -1, &st, nullptr) != SQLITE_OK) {
            state.SkipWithError("prepare failed");
            sqlite3_close(c);
            break;
        }
        sqlite3_finalize(st);
        sqlite3_close(c);
    }
}
BENCHMARK(BM_SqliteOpenPrepareClose)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.real_ns("BM_ConnectDisconnect"), sqlite = reporter.real_ns("BM_SqliteOpenPrepareClose");
    std::printf("\nconnect + disconnect: %.1f us; SQLite open + one prepare + close on 20 tables: %.1f us; ratio %.1f "
                "(target at most 20)%s\n", ours / 1e3, sqlite / 1e3, sqlite > 0 ? ours / sqlite : -1.0,
                sqlite > 0 && ours / sqlite <= 20 ? "" : "  ** above target **");
    const char* steps[][2] = {{"settings", "BM_StepSettings"}, {"page cache and scratch file", "BM_StepCacheAndScratchFile"},
                              {"dictionary store", "BM_StepDictionaryStore"}, {"catalog look-ups", "BM_StepCatalog"},
                              {"look-up tables (and drops)", "BM_StepLookupTables"}};
    for (const auto& s : steps) std::printf("  %-28s %8.1f us\n", s[0], reporter.real_ns(s[1]) / 1e3);
    benchmark::Shutdown();
    return 0;
}
