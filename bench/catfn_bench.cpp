// Catalog listings over a dictionary of 1,000 tables of 10 columns with one index each (made
// through SQL on a new dictionary), fetched to the end: SQLTables of every table, SQLColumns of
// "%" and of one table, next to SQLite's sqlite_master and pragma_table_info listings of the
// same schema. Prints the ratios to SQLite (targets: at most 5 for the full lists, at most 10
// for one table).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench/bench_util.h"
#include "engine/api/catfn.h"
#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ker.h"
#include "head/trap.h"

namespace {

// Tables are named T0 to T999, so the T500 asked for by the one-table benchmarks exists on both
// sides.
constexpr int kTables = 1000;
constexpr int16_t NTS = SQL_NUL_TERMINATED;

// The text is used for the engine and for SQLite alike, which keeps the two schemas the same. For
// n = 7 it gives "create table T7 (C0 integer, C1 integer, ..., C9 integer)".
std::string create_table(int n) {
    std::string s = "create table T" + std::to_string(n) + " (";
    for (int c = 0; c < 10; ++c) s += (c ? ", " : "") + std::string("C") + std::to_string(c) + " integer";
    return s + ")";
}
std::string create_index(int n) { return "create index I" + std::to_string(n) + " on T" + std::to_string(n) + " (C0)"; }

// One engine session on a dictionary holding the 1,000 tables, made once for all benchmarks.
struct Orvex {
    std::string dir;
    CON* con = nullptr;
    int32_t h = 0;
    // Set as the last step of the constructor. Every early return leaves it false, and run_orvex
    // then skips its benchmark with an error.
    bool ok = false;
    Orvex() {
        char tmpl[] = "/tmp/catfn_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        // The working directory changes for the whole process, so later code should use absolute
        // paths, as Lite does.
        if (chdir(dir.c_str()) != 0) return;
        // The stream is a temporary, destroyed at the end of this statement, so the settings are
        // flushed and closed before the connect below.
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=1\n[Data Sources]\nbench=Active\n[bench]\n"
                                            << "TempDir=" << dir << "\nNewDictionaryDir=" << dir << "\nDictionary=" << dir
                                            << "/bench.kpr\nSecurity=None\n";
        ENV* env = ENV_New();
        con = CON_New(env);
        // The call interface takes integer handles, not pointers. SQLAllocStmt below needs this
        // one to reach con.
        const int32_t hdbc = MAP_HAlloc(con);
        KER_Link(con);
        CON_SetDSN(con, "bench");
        CON_SetUID(con, "bob");
        CON_SetPWD(con, "$$ZADUZOZOR C");
        CON_SetQuennelConnect(con);
        try {
            // The setting is tied to the try block, so internal is gone before the SQL below runs.
            ScopedSet<int32_t> internal(con->InternalMode, 1);
            // A connect can fail in two ways, by a nonzero result or by a thrown ErrorTrap. Both
            // end the constructor with ok still false.
            if (KER_Connect(con) != 0) return;
        } catch (const ErrorTrap&) {
            return;
        }
        // Naming an entry of the description module links it whole over the weak doubles.
        volatile auto keep_desc = &SQLGetData;
        (void)keep_desc;
        SQLAllocStmt(hdbc, &h);
        for (int n = 0; n < kTables; ++n)
            for (const std::string& sql : {create_table(n), create_index(n)}) {
                // ODBC error codes are negative, so a success that carries a message does not stop
                // the set-up. The table comes before its index in the list because the index names
                // it.
                if (SQLExecDirect(h, sql.c_str(), NTS) < 0) return;
                SQLFreeStmt(h, SQL_FREE_CLOSE);
            }
        ok = true;
    }
    ~Orvex() {
        if (con != nullptr) {
            // The statement is dropped while its connection is still there, and the directory is
            // removed last because the dictionary lies in it.
            SQLFreeStmt(h, SQL_FREE_DROP);
            KER_Disconnect(con);
        }
        std::filesystem::remove_all(dir);
    }
    // Rows of the open result, every column read.
    int64_t drain() {
        int16_t ncols = 0;
        SQLNumResultCols(h, &ncols);
        int64_t rows = 0;
        char buf[256];
        int32_t len = 0;
        // Any result other than SQL_OK ends the loop. The count returned becomes the "rows"
        // counter, which shows whether both sides listed the same amount.
        while (SQLFetch(h) == SQL_OK) {
            for (int16_t c = 1; c <= ncols; ++c) SQLGetData(h, static_cast<uint16_t>(c), 1, buf, sizeof buf, &len);
            ++rows;
        }
        // Closing ends the result but keeps the handle, so the next iteration can make its catalog
        // call on the same h.
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return rows;
    }
};

Orvex& orvex() {
    static Orvex o;
    return o;
}

struct Lite {
    std::string dir;
    sqlite3* db = nullptr;
    Lite() {
        char tmpl[] = "/tmp/catfn_bench_lite.XXXXXX";
        dir = mkdtemp(tmpl);
        sqlite3_open((dir + "/bench.db").c_str(), &db);
        // Each create statement below commits on its own. Without waiting for the disk at every
        // commit, the 2,000 of them finish much sooner; this affects the set-up and not the timed
        // reads.
        sqlite3_exec(db, "pragma synchronous = off", nullptr, nullptr, nullptr);
        for (int n = 0; n < kTables; ++n) {
            sqlite3_exec(db, create_table(n).c_str(), nullptr, nullptr, nullptr);
            sqlite3_exec(db, create_index(n).c_str(), nullptr, nullptr, nullptr);
        }
    }
    ~Lite() {
        // The database is closed before its file is removed with the directory.
        sqlite3_close(db);
        std::filesystem::remove_all(dir);
    }
    int64_t rows(const char* sql) {
        sqlite3_stmt* st = nullptr;
        // Prepared anew at every call, so the time includes parsing and planning, just as the
        // engine side makes its whole catalog call in each iteration.
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        int64_t n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Each value is fetched as text, to match drain(), which reads every column into a
            // character buffer.
            for (int c = 0; c < sqlite3_column_count(st); ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            ++n;
        }
        sqlite3_finalize(st);
        return n;
    }
};

Lite& lite() {
    static Lite l;
    return l;
}

// call must leave an open result on the handle it is given; drain() then reads it to the end and
// closes it. Both steps are timed.
template <typename Call>
void run_orvex(benchmark::State& state, Call call) {
    Orvex& o = orvex();
    if (!o.ok) {
        state.SkipWithError("setting up the dictionary failed");
        return;
    }
    int64_t rows = 0;
    for (auto _ : state) {
        if (call(o.h) != SQL_OK) {
            state.SkipWithError("the catalog call failed");
            return;
        }
        rows = o.drain();
    }
    // The count of the last iteration; the schema does not change between iterations.
    state.counters["rows"] = static_cast<double>(rows);
}

void run_lite(benchmark::State& state, const char* sql) {
    int64_t rows = 0;
    // main has already built the database, so lite() costs just a check of its static here.
    for (auto _ : state) rows = lite().rows(sql);
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_Tables_Orvex(benchmark::State& s) {
    // Null names set no restriction, so every table is listed.
    run_orvex(s, [](int32_t h) { return SQLTables(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); });
}
void BM_Tables_SQLite(benchmark::State& s) { run_lite(s, "select type, name, tbl_name from sqlite_master where type = 'table'"); }
void BM_AllColumns_Orvex(benchmark::State& s) {
    run_orvex(s, [](int32_t h) { return SQLColumns(h, nullptr, 0, nullptr, 0, "%", NTS, nullptr, 0); });
}
void BM_AllColumns_SQLite(benchmark::State& s) {
    run_lite(s, "select m.name, p.* from sqlite_master m, pragma_table_info(m.name) p where m.type = 'table' "
                "order by m.name, p.cid");
}
void BM_OneTable_Orvex(benchmark::State& s) {
    run_orvex(s, [](int32_t h) { return SQLColumns(h, nullptr, 0, nullptr, 0, "T500", NTS, nullptr, 0); });
}
void BM_OneTable_SQLite(benchmark::State& s) { run_lite(s, "select * from pragma_table_info('T500')"); }

BENCHMARK(BM_Tables_Orvex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tables_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllColumns_Orvex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllColumns_SQLite)->Unit(benchmark::kMillisecond);
// The one-table listings are reported in microseconds, being far shorter than the full lists.
BENCHMARK(BM_OneTable_Orvex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneTable_SQLite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both schemas are made before anything is timed.
    orvex();
    lite();
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Pair {
        const char* what;
        const char* ours;
        const char* theirs;
        double target;
    };
    // Joins the two benchmark names of a comparison with its largest allowed ratio. The names must
    // match the registered functions, or the pair has no times to print.
    for (const Pair& p : {Pair{"SQLTables of every table", "BM_Tables_Orvex", "BM_Tables_SQLite", 5},
                          Pair{"SQLColumns of %", "BM_AllColumns_Orvex", "BM_AllColumns_SQLite", 5},
                          Pair{"SQLColumns of one table", "BM_OneTable_Orvex", "BM_OneTable_SQLite", 10}}) {
        const double a = reporter.real_ns(p.ours) / 1000, b = reporter.real_ns(p.theirs) / 1000;
        // A pair with a side that did not run is left out, which also avoids dividing by zero.
        // With 3,000 us against 1,000 us the ratio printed is 3.00.
        if (a > 0 && b > 0)
            std::printf("%s: %.1f us, SQLite %.1f us: ratio %.2f (target at most %.0f)\n", p.what, a, b, a / b, p.target);
    }
    return 0;
}
