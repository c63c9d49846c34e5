// DDL through SQL: 1,000 tables of 10 columns with one index each (CREATE TABLE, CREATE INDEX),
// on a new dictionary made by the connect, next to the same DDL in SQLite on a file with
// autocommit and synchronous off. Prints microseconds per table and the ratio to SQLite (target
// at most 10), and the last 100 tables' time against the first 100's (target at most 2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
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

// Measures how long each engine takes to create a table and its index, and whether that cost grows
// as the dictionary fills. Both benchmarks start from an empty scratch directory and pass their
// own statement runner to the same timing loop, so they get identical texts. The per-table times
// become counters, which main reads back by name to print the two ratios.
constexpr int kTables = 1000;
constexpr int kSlice = 100;

// Table 3 gives "create table T3 (C0 integer, C1 integer, ..., C9 integer)"; the comma is put
// before each column but the first.
std::string create_table(int n) {
    std::string s = "create table T" + std::to_string(n) + " (";
    for (int c = 0; c < 10; ++c) s += (c ? ", " : "") + std::string("C") + std::to_string(c) + " integer";
    return s + ")";
}
std::string create_index(int n) { return "create index I" + std::to_string(n) + " on T" + std::to_string(n) + " (C0)"; }

// Microseconds of each table's two statements.
using Times = std::vector<double>;

// Runs the statements strictly in order, since an index needs its table. Building the two texts
// falls inside the timed span, equally for both engines.
template <typename Run>
Times time_tables(Run run) {
    Times t;
    for (int n = 0; n < kTables; ++n) {
        const auto start = std::chrono::steady_clock::now();
        run(create_table(n));
        run(create_index(n));
        t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return t;
}

// Stops at the end of the list, so a range reaching past it sums only what is there.
double sum(const Times& t, size_t from, size_t count) {
    double s = 0;
    for (size_t i = from; i < from + count && i < t.size(); ++i) s += t[i];
    return s;
}

// Needs at least kSlice times, because the start of the last slice is an unsigned subtraction.
// With 1,000 tables the slices are entries 0 to 99 and 900 to 999.
void report(benchmark::State& state, const Times& t) {
    state.counters["us_per_table"] = sum(t, 0, t.size()) / double(t.size());
    state.counters["first100_us"] = sum(t, 0, kSlice);
    state.counters["last100_us"] = sum(t, t.size() - kSlice, kSlice);
}

std::string scratch() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array; the result
    // is copied into the returned string before the array goes.
    char tmpl[] = "/tmp/ddl_bench.XXXXXX";
    return mkdtemp(tmpl);
}

void BM_CreateTables_Orvex(benchmark::State& state) {
    for (auto _ : state) {
        const std::string dir = scratch();
        if (chdir(dir.c_str()) != 0) state.SkipWithError("no scratch directory");
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=1\n[Data Sources]\nbench=Active\n[bench]\n"
                                            << "TempDir=" << dir << "\nNewDictionaryDir=" << dir << "\nDictionary=" << dir
                                            << "/bench.kpr\nSecurity=None\n";
        ENV* env = ENV_New();
        CON* con = CON_New(env);
        const int32_t hdbc = MAP_HAlloc(con);
        KER_Link(con);
        CON_SetDSN(con, "bench");
        CON_SetUID(con, "bob");
        CON_SetPWD(con, "$$ZADUZOZOR C");
        CON_SetQuennelConnect(con);
        try {
            // Internal mode is wanted for the connect only; the block ends before the timed DDL
            // starts.
            ScopedSet<int32_t> internal(con->InternalMode, 1);
            if (KER_Connect(con) != 0) state.SkipWithError("connect failed");
        } catch (const ErrorTrap&) {
            state.SkipWithError("connect failed");
            return;
        }
        con->CacheTables = 1;
        // The doubles this program links define the call-interface entries weakly: naming an
        // entry of the description module links it whole, so the catalog's own SQL runs on it.
        volatile auto keep_desc = &SQLGetData;
        (void)keep_desc;
        int32_t h = 0;
        SQLAllocStmt(hdbc, &h);
        // Remembers a failure from any of the 2,000 statements, so that it is reported once after
        // the loop. Only negative results count as failures.
        bool failed = false;
        const Times t = time_tables([&](const std::string& sql) {
            if (SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED) < 0) failed = true;
            // Frees the handle for the next statement; being inside the runner, its cost is part
            // of the measured time.
            SQLFreeStmt(h, SQL_FREE_CLOSE);
        });
        if (failed) state.SkipWithError("a statement failed");
        report(state, t);
        SQLFreeStmt(h, SQL_FREE_DROP);
        // Disconnects before the directory holding the dictionary is deleted.
        KER_Disconnect(con);
        std::filesystem::remove_all(dir);
    }
}

void BM_CreateTables_SQLite(benchmark::State& state) {
    for (auto _ : state) {
        const std::string dir = scratch(), path = dir + "/bench.db";
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // SQLite then does not wait for the disk to confirm its writes. No transaction is opened,
        // so each statement still commits by itself.
        sqlite3_exec(db, "pragma synchronous = off", nullptr, nullptr, nullptr);
        const Times t = time_tables([&](const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); });
        report(state, t);
        sqlite3_close(db);
        std::filesystem::remove_all(dir);
    }
}

// One iteration already makes all 1,000 tables, and a further one would overwrite the counters of
// the one before.
BENCHMARK(BM_CreateTables_Orvex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTables_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the benchmark functions and the counters set in report.
    const double ours = reporter.counter("BM_CreateTables_Orvex", "us_per_table"),
                 theirs = reporter.counter("BM_CreateTables_SQLite", "us_per_table");
    // Prints the ratio only when both engines produced a figure, which also rules out a division
    // by zero. For example, 600 us against 80 us gives 7.50.
    if (ours > 0 && theirs > 0)
        std::printf("1,000 tables of 10 columns and one index: %.0f us per table, SQLite %.0f: ratio %.2f (target at most 10)\n",
                    ours, theirs, ours / theirs);
    // Both slices come from the same run, so a ratio near 1 means that a table costs about the
    // same at the end as at the start.
    const double first = reporter.counter("BM_CreateTables_Orvex", "first100_us"),
                 last = reporter.counter("BM_CreateTables_Orvex", "last100_us");
    if (first > 0 && last > 0)
        std::printf("the last 100 tables against the first 100: x%.2f (target at most 2)\n", last / first);
    return 0;
}
