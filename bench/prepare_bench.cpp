// Preparing a typical short SELECT end to end on one statement (parse, resolve, plan, generate:
// a two-table join with a parameter), again and again, next to sqlite3_prepare_v2 and
// sqlite3_finalize of the same text on the same schema in the same run; with CacheTables on
// (target: at most 1.5 times SQLite's time) and off (no target). Also the compile of a 1,000-
// and a 10,000-item IN list, whose time should grow linearly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"

namespace {

// Measures repeated preparation of one statement text by the engine and by SQLite, and prints the
// ratios. The engine's benchmarks share one Session, a connection on a dictionary newly made in a
// temporary directory, and differ in the text and the CacheTables setting they hand to
// prepare_again. The SQLite benchmarks share one in-memory database with the same tables and
// indexes. Both are built on first use, outside the timed loops, and main reads the times back by
// benchmark name.
constexpr char kJoin[] = "select T1.V, T2.W from T1, T2 where T1.FK = T2.ID and T1.ID = ?";

// The list holds n items, 0 to n - 1: in_list(3) ends in "(0, 1, 2)".
std::string in_list(int n) {
    std::string s = "select ID from T1 where ID in (";
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i);
    return s + ")";
}

// A connection on a new dictionary with T1(ID unique, FK indexed, V) and T2(ID unique, W).
struct Session {
    std::string dir;
    ENV* env;
    CON* con;
    int32_t hdbc;
    int32_t h = 0;
    Session() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/prepare_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        env = ENV_New();
        con = CON_New(env);
        hdbc = MAP_HAlloc(con);
        con->CachePgSz = 8192;
        con->CacheNumPgs = 256;
        // The temporary, startup and new-dictionary directories are the same fresh one, so the
        // dictionary is made there. They are set before KPR_Connect, which needs them.
        CON_SetTempDir(con, dir.c_str());
        CON_SetStartupDir(con, dir.c_str());
        CON_SetNewDictDir(con, dir.c_str());
        CON_SetDSN(con, "benchdsn");
        TFSB_Init(con);
        TFS_Init(con);
        KER_Link(con);
        // Creation is allowed just for this one connect and switched off again right after it.
        CON_SetKPRCreate(con, 1);
        con->CreateMXJKPR = 1;
        if (KPR_Connect(con) != 0) std::fprintf(stderr, "no dictionary\n");
        CON_SetKPRCreate(con, 0);
        CON_SetConnected(con, 1);
        CAT_Initialise(con, 1);
        // Uses the handle from MAP_HAlloc, since the call interface takes numbers and not the CON
        // itself. The statement h then serves both the catalog inserts and the timed prepares.
        SQLAllocStmt(hdbc, &h);
        // The doubles this program links define the call-interface entries weakly: naming an
        // entry of the description module links it whole, so the catalog's own SQL runs on it.
        volatile auto keep_desc = &SQLGetData;
        (void)keep_desc;
        // The pairs are index type and column number counted from 1: T1 gets a unique index on ID
        // and a non-unique one on FK, T2 a unique one on ID.
        table("T1", 100, {"ID", "FK", "V"}, {{"U", 1}, {"D", 2}});
        table("T2", 101, {"ID", "W"}, {{"U", 1}});
    }
    // Goes from the inside out: the statement, the catalog, the dictionary and its files are
    // closed while con still exists, and the environment goes last.
    ~Session() {
        SQLFreeStmt(h, SQL_FREE_DROP);
        CAT_Free(con);
        KPR_Disconnect(con);
        TFS_CloseAll(con);
        con->Connected = 0;
        MAP_HFree(hdbc);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    void exec(const std::string& sql) {
        // The statement is used again and again, so a cursor left by the previous text is closed
        // first.
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        // Only negative return codes count as failure. It is reported and the set-up goes on, so a
        // bad insert shows up here first and perhaps again as a failed prepare.
        if (SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED) < 0) std::fprintf(stderr, "failed: %s\n", sql.c_str());
    }
    // Makes a table and describes it in the catalog. The counts in its kprtables row come from the
    // vectors, so they agree with the rows added below. The 1000 rows are only stated: nothing is
    // inserted into the table itself.
    void table(const char* name, int tabid, std::vector<const char*> cols, std::vector<std::pair<const char*, int>> inds) {
        KPR_CreateTable(con, name);
        exec("insert into kprtables values (NULL, 'BOB', '" + std::string(name) + "', " + std::to_string(tabid) +
             ", 'T', " + std::to_string(cols.size()) + ", " + std::to_string(inds.size()) + ", 1000)");
        for (size_t i = 0; i < cols.size(); ++i)
            exec("insert into kprcolumns values ('" + std::string(cols[i]) + "', " + std::to_string(tabid) + ", " +
                 std::to_string(i + 1) + ", 4, 10, 0, 0)");
        for (size_t i = 0; i < inds.size(); ++i) {
            // KPR_CreateIndex takes columns counted from 0, while part1 in kprindices counts from
            // 1: FK is passed as 1 and recorded as 2.
            uint8_t part = uint8_t(inds[i].second - 1);
            KPR_CreateIndex(con, name, 1, &part);
            // The index name is the table name plus a letter by position, so T1 gets T1A and T1B,
            // the names sqlite_db uses too.
            exec("insert into kprindices (qualifier, idxname, owner, tabid, idxtype, ndistinct, npart, part1) values "
                 "(NULL, '" + std::string(name) + char('A' + i) + "', 'BOB', " + std::to_string(tabid) + ", '" +
                 inds[i].first + "', 0, 1, " + std::to_string(inds[i].second) + ")");
        }
    }
};
Session& session() {
    static Session s;
    return s;
}

void prepare_again(benchmark::State& state, const std::string& sql, int cache) {
    Session& s = session();
    // Set on every call, since the session is shared and keeps the value of the benchmark before.
    s.con->CacheTables = cache;
    SQLFreeStmt(s.h, SQL_FREE_CLOSE);
    // This first prepare is not timed. It shows that the text compiles, as the loop below ignores
    // return codes, and takes any first-time costs out of the measurement.
    if (SQLPrepare(s.h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) {
        char st[6] = "", msg[300] = "";
        int32_t native = 0;
        int16_t len = 0;
        // Environment and connection are 0, so the diagnostics asked for are those of the
        // statement.
        SQLError(0, 0, s.h, st, &native, msg, sizeof msg, &len);
        state.SkipWithError((std::string("prepare failed: ") + st + " " + msg).c_str());
        return;
    }
    for (auto _ : state) SQLPrepare(s.h, sql.c_str(), SQL_NUL_TERMINATED);
}

void BM_Prepare_Orvex(benchmark::State& state) { prepare_again(state, kJoin, 1); }
void BM_Prepare_OrvexNoCache(benchmark::State& state) { prepare_again(state, kJoin, 0); }
// The list is built before prepare_again enters its timed loop, so only its compilation is
// measured.
void BM_InList_Orvex(benchmark::State& state) { prepare_again(state, in_list(int(state.range(0))), 1); }

sqlite3* sqlite_db() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        // sqlite3_exec runs the statements of this text one after another. The tables stay empty,
        // like the engine's.
        sqlite3_exec(d, "create table T1 (ID integer, FK integer, V integer); create unique index T1A on T1 (ID);"
                        "create index T1B on T1 (FK); create table T2 (ID integer, W integer);"
                        "create unique index T2A on T2 (ID);", nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

void sqlite_prepare(benchmark::State& state, const std::string& sql) {
    sqlite3* db = sqlite_db();
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        // Finalizing is part of the timed work; on the other side each SQLPrepare on the same
        // handle likewise has to replace the statement before it.
        sqlite3_finalize(st);
    }
}
void BM_Prepare_SQLite(benchmark::State& state) { sqlite_prepare(state, kJoin); }
void BM_InList_SQLite(benchmark::State& state) { sqlite_prepare(state, in_list(int(state.range(0)))); }

BENCHMARK(BM_Prepare_Orvex);
BENCHMARK(BM_Prepare_OrvexNoCache);
BENCHMARK(BM_Prepare_SQLite);
BENCHMARK(BM_InList_Orvex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InList_SQLite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.real_ns("BM_Prepare_Orvex"), off = reporter.real_ns("BM_Prepare_OrvexNoCache"),
                 theirs = reporter.real_ns("BM_Prepare_SQLite");
    if (ours > 0 && theirs > 0) {
        std::printf("two-table join with a parameter, CacheTables on, vs SQLite   ratio %.2f (target at most 1.5)\n",
                    ours / theirs);
        std::printf("the same with CacheTables off, vs SQLite                     ratio %.2f (no target)\n", off / theirs);
    }
    // The library appends the argument to the name, hence "/1000" and "/10000".
    const double in3 = reporter.real_ns("BM_InList_Orvex/1000"), in4 = reporter.real_ns("BM_InList_Orvex/10000");
    // Ten times the items should take about ten times as long: 300 us and 3,000 us print x10.0,
    // while quadratic growth would come near x100.
    if (in3 > 0 && in4 > 0)
        std::printf("IN list of 1,000 -> 10,000 items: time x%.1f (linear is about 10)\n", in4 / in3);
    return 0;
}
