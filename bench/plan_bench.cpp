// Join planning: GeneratePlan on resolved trees of 6- and 8-table chain and star joins (unique
// indexes on ID, non-unique on FK, statistics on both), and of a 1,000- and a 10,000-item IN on
// an indexed column, next to sqlite3_prepare_v2 of the same statements on the same schema after
// ANALYZE, in the same run. Parse and resolution are outside the timed part. The search steps of
// the last planning are shown, and whether the search reached the MAXPLANS bound.
// Target: planning at most 2 times SQLite's prepare for each statement.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/stmt.h"
#include "common/mm.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/plan.h"
#include "engine/datasource/ds.h"
#include "tests/doubles/rset_double.h"

namespace {

// Compares the time the engine takes to plan a resolved statement with the time SQLite takes to
// prepare the same text. main registers the benchmarks from statements(), runs them and then pairs
// the two sides by name to print a ratio. The engine side plans against a dictionary held in
// memory and reached through a global pointer, while the SQLite side really fills and analyzes
// tables of the same sizes. The two schemas are built separately, so a change to one has to be
// repeated in the other for the ratio to mean anything.
constexpr int kTables = 8;

// One catalog table as text. The values of a row stand in the order of columns, and RsetValue{}
// fills a place that has no value here, such as qualifier.
struct Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<RsetValue>> rows;
};

// T1..T8: ID INTEGER, FK INTEGER, GRP INTEGER; TnID unique (ID), TnFK (FK); rows 10 to 100,000.
std::vector<std::pair<std::string, Rows>> dictionary() {
    // Entry i - 1 is the size of Ti: 100,000 rows for T1, 10 for T2. BM_Sqlite has the same list,
    // and the two must stay equal or the planners would work from different sizes.
    static const int rows[kTables] = {100000, 10, 5000, 1000, 50000, 100, 20000, 500};
    std::vector<std::pair<std::string, Rows>> t;
    Rows tabs{{"qualifier", "owner", "tabname", "tabid", "tabtype", "ncols", "nindices", "nrows"}, {}};
    Rows cols{{"colname", "tabid", "colno", "coltype", "collength", "colscale", "notnull"}, {}};
    Rows ind{{"qualifier", "idxname", "owner", "tabid", "idxtype", "ndistinct", "npart", "part1"}, {}};
    Rows stats{{"qualifier", "owner", "tabname", "indno", "npart", "part1"}, {}};
    for (int i = 1; i <= kTables; ++i) {
        const std::string n = std::to_string(i), id = std::to_string(100 + i);
        const int r = rows[i - 1];
        tabs.rows.push_back({RsetValue{}, "BOB", "T" + n, id, "T", "3", "2", std::to_string(r)});
        const char* names[] = {"ID", "FK", "GRP"};
        for (int c = 0; c < 3; ++c) cols.rows.push_back({names[c], id, std::to_string(c + 1), "4", "0", "0", "0"});
        // part1 is a column number counted from 1, so FK is 2 and ID is 1. The statistics below
        // use indno 0 for the FK index and 1 for the ID index, the order of these two rows.
        ind.rows.push_back({RsetValue{}, "T" + n + "FK", "BOB", id, "D", "0", "1", "2"});
        ind.rows.push_back({RsetValue{}, "T" + n + "ID", "BOB", id, "U", "0", "1", "1"});
        // For T1 this gives 100000 / 10 + 1 = 10001 for FK and 100000 for ID. It follows the data
        // BM_Sqlite inserts, where FK is r / 10 and so ten rows share a value; the + 1 keeps the
        // figure above zero for a small table.
        stats.rows.push_back({RsetValue{}, RsetValue{}, "T" + n, "0", "1", std::to_string(r / 10 + 1)});
        stats.rows.push_back({RsetValue{}, RsetValue{}, "T" + n, "1", "1", std::to_string(r)});
    }
    t.push_back({"kprtables", tabs});
    t.push_back({"kprcolumns", cols});
    t.push_back({"kprindices", ind});
    t.push_back({"kprstats", stats});
    // From here on the catalog tables have columns but no rows.
    t.push_back({"kprsources", {{"tabname", "source", "path"}, {}}});
    t.push_back({"kpruser", {{"user", "password"}, {}}});
    t.push_back({"kprauth", {{"tabid", "user", "colno", "access"}, {}}});
    t.push_back({"kprviews", {{"tabid", "seqno", "viewtext"}, {}}});
    t.push_back({"kpraltind", {{"tabname", "thisno", "realidx", "unique", "npart", "part1"}, {}}});
    for (const char* name : {"kprextsrc", "kprexttype", "kprextfunc"}) t.push_back({name, {{"qualifier", "owner", "type"}, {}}});
    return t;
}

// Each table is linked only to the next one: chain(3) ends in "T1.FK = T2.ID AND T2.FK = T3.ID". n
// tables give n - 1 conditions, each from a non-unique column to a unique one.
std::string chain(int n) {
    std::string s = "SELECT COUNT(*) FROM T1";
    for (int i = 2; i <= n; ++i) s += ", T" + std::to_string(i);
    s += " WHERE ";
    for (int i = 1; i < n; ++i) s += (i > 1 ? " AND " : "") + ("T" + std::to_string(i) + ".FK = T" + std::to_string(i + 1) + ".ID");
    return s;
}

// T1 is in every condition: star(3) ends in "T1.ID = T2.FK AND T1.ID = T3.FK". The other tables
// are related only through T1.ID.
std::string star(int n) {
    std::string s = "SELECT COUNT(*) FROM T1";
    for (int i = 2; i <= n; ++i) s += ", T" + std::to_string(i);
    s += " WHERE ";
    for (int i = 2; i <= n; ++i) s += (i > 2 ? " AND " : "") + ("T1.ID = T" + std::to_string(i) + ".FK");
    return s;
}

// The first item is already in the opening text, so the loop starts at 1 and the list has n items,
// 0 to n - 1; in_list(3) ends in "(0, 1, 2)".
std::string in_list(int n) {
    std::string s = "SELECT GRP FROM T1 WHERE ID IN (0";
    for (int i = 1; i < n; ++i) s += ", " + std::to_string(i);
    return s + ")";
}

// The names become part of the benchmark names, and main looks the results up by them again. A
// name that begins with "in" also tells main to leave out the run at MAXPLANS 1000.
const std::vector<std::pair<std::string, std::string>>& statements() {
    static const std::vector<std::pair<std::string, std::string>> s = {
        {"chain6", chain(6)}, {"star6", star(6)}, {"chain8", chain(8)}, {"star8", star(8)},
        {"in1000", in_list(1000)}, {"in10000", in_list(10000)}};
    return s;
}

// A connection and statement set up by hand on the in-memory dictionary. The global pointer leads
// to this object's own db, so one Engine at a time can be in use and it has to outlive the
// planning done with it.
struct Engine {
    RsetDoubleDb db;
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    int32_t handle = MAP_HAlloc(con);
    STMT* stmt = nullptr;
    Engine() {
        for (auto& [name, rows] : dictionary()) db.tables.push_back({name, rows.columns, rows.rows, {}});
        // The tables are in place before the pointer is set, and the pointer is set before
        // CAT_Initialise starts the catalog on this connection.
        rset_double_db() = &db;
        KER_Link(con);
        con->JoinEngine = 1;
        con->IndexStats = 1;
        for (double& v : con->Percent) v = -1;
        con->RangeFactor = con->TwoRangeFactor = -1;
        con->DefaultRows = -1;
        // Only a starting value: BM_Plan puts its own bound here before it plans.
        con->MaxPlans = -1;
        CAT_Initialise(con, 1);
        stmt = STMT_New(con);
        STMT_SetDetail(stmt, 270, nullptr);
    }
    // The catalog is released while the connection handle and db still exist; the global pointer
    // is cleared last, because db goes away with this object.
    ~Engine() {
        CAT_Free(con);
        STMT_Destroy(stmt);
        MAP_HFree(handle);
        rset_double_db() = nullptr;
    }
};

// Planning at a MAXPLANS setting; counters: search steps and the temporary pool's growth.
void BM_Plan(benchmark::State& state, const std::string& sql, int maxplans) {
    Engine e;
    e.con->MaxPlans = maxplans;
    long steps = 0;
    double growth = 0;
    for (auto _ : state) {
        // Each iteration plans a newly parsed and resolved tree, and the clock is stopped while
        // that tree is made.
        state.PauseTiming();
        Ptree* tree = ParseSQL(e.stmt, sql.c_str(), -3);
        CAT_Resolve(tree);
        // Taken after parsing and resolution, so the difference computed below is what
        // GeneratePlan alone added to the pool.
        const size_t before = MM_Allocated(e.stmt->temp_pool);
        state.ResumeTiming();
        benchmark::DoNotOptimize(GeneratePlan(tree));
        state.PauseTiming();
        // growth and steps are overwritten in each iteration, so the counters report the last
        // planning and not a sum or an average.
        growth = static_cast<double>(MM_Allocated(e.stmt->temp_pool) - before);
        auto* sel = static_cast<PtSelect*>(PT_RootNode(tree));
        steps = PLAN_OfQuery(static_cast<PtQuery*>(sel->query))->steps;
        state.ResumeTiming();
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["pool"] = growth;
}

// The database is built anew on each call, before the timed loop, so filling it does not count.
// The loop covers prepare and finalize.
void BM_Sqlite(benchmark::State& state, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // One transaction around the table creation and all 176,610 inserts avoids a commit for each
    // row.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    static const int rows[kTables] = {100000, 10, 5000, 1000, 50000, 100, 20000, 500};
    for (int i = 1; i <= kTables; ++i) {
        const std::string t = "T" + std::to_string(i);
        sqlite3_exec(db, ("create table " + t + " (ID integer, FK integer, GRP integer)").c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, ("create unique index " + t + "ID on " + t + " (ID)").c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, ("create index " + t + "FK on " + t + " (FK)").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, ("insert into " + t + " values (?, ?, ?)").c_str(), -1, &ins, nullptr);
        // ID gets distinct values, as its unique index demands, FK repeats each value ten times
        // and GRP runs from 0 to 6.
        for (int r = 0; r < rows[i - 1]; ++r) {
            sqlite3_bind_int(ins, 1, r);
            sqlite3_bind_int(ins, 2, r / 10);
            sqlite3_bind_int(ins, 3, r % 7);
            sqlite3_step(ins);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    // Has to follow the fill: it stores the index statistics that SQLite's planner then uses, the
    // counterpart of kprstats.
    sqlite3_exec(db, "analyze", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            // SkipWithError does not leave the loop by itself.
            break;
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, sql] : statements()) {
        // 40000 is the MAXPLANS bound of the main run; the constant maxplans below must be the
        // same number, since it decides whether the bound is reported as reached.
        benchmark::RegisterBenchmark(("BM_Plan_" + name).c_str(), BM_Plan, sql, 40000);
        if (name.rfind("in", 0) != 0) benchmark::RegisterBenchmark(("BM_Plan1000_" + name).c_str(), BM_Plan, sql, 1000);
        benchmark::RegisterBenchmark(("BM_Sqlite_" + name).c_str(), BM_Sqlite, sql);
    }
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nPlanning (GeneratePlan on resolved trees) against sqlite3_prepare_v2, target at most 2x:\n");
    const double maxplans = 40000;
    for (const auto& [name, sql] : statements()) {
        const double ours = reporter.real_ns("BM_Plan_" + name), theirs = reporter.real_ns("BM_Sqlite_" + name);
        // A benchmark left out by a command-line filter has no time, and its statement is then
        // passed over.
        if (ours < 0 || theirs < 0) continue;
        const double steps = reporter.counter("BM_Plan_" + name, "steps");
        // The verdict compares real time: 300 ns against 200 ns is ratio 1.50 and "ok", 500 ns is
        // 2.50 and "OVER". It is only printed; the exit code stays 0.
        std::printf("  %-8s %12.0f ns  sqlite %12.0f ns  ratio %5.2f %s  steps %.0f%s  pool +%.0f bytes\n", name.c_str(),
                    ours, theirs, ours / theirs, ours <= 2 * theirs ? "ok" : "OVER", steps,
                    steps > maxplans ? " (reached the MAXPLANS bound)" : "", reporter.counter("BM_Plan_" + name, "pool"));
        // Absent for the IN statements, which were not registered at this bound.
        if (reporter.has("BM_Plan1000_" + name))
            std::printf("  %-8s at MAXPLANS 1000: steps %.0f%s  pool +%.0f bytes\n", name.c_str(),
                        reporter.counter("BM_Plan1000_" + name, "steps"),
                        reporter.counter("BM_Plan1000_" + name, "steps") > 1000 ? " (reached the MAXPLANS bound)" : "",
                        reporter.counter("BM_Plan1000_" + name, "pool"));
    }
    benchmark::Shutdown();
    return 0;
}
