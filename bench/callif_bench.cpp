// The call interface end to end on a dictionary-store table, next to SQLite doing the same in
// the same run through its C library:
// - 100,000 single-row INSERTs through one prepared statement with two parameters, inside one
//   bulk transaction of the dictionary store (as the StartBulkTrans command opens it: each
//   autocommitted insert would otherwise sync its own commit); SQLite: one prepared statement,
//   reset and stepped, in one transaction, synchronous off; target at most 1.5 times SQLite's
//   time;
// - 1,000,000 rows fetched with bound columns (SQLite: sqlite3_step and the column reads);
//   target at most 1.0 times SQLite's time;
// - a join of two 10,000-row tables on an indexed key, rows fetched with bound columns; target
//   at most 1.5 times SQLite's time.
// The engine's connection is a real connect on a fresh dictionary in a scratch directory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"

namespace {

constexpr int kInserts = 100000;
constexpr int kFetchRows = 1000000;

// One connection on a new dictionary in its own directory (the working directory, where the
// server INI is looked for).
struct Engine {
    std::string dir;
    int32_t env = 0, dbc = 0;
    Engine() {
        char tmpl[] = "/tmp/callif_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=1\n[Data Sources]\nbench=Active\n[bench]\n"
                                            << "TempDir=" << dir << "\nNewDictionaryDir=" << dir << "\nDictionary=" << dir
                                            << "/bench.kpr\nSecurity=None\n";
        if (chdir(dir.c_str()) != 0) std::perror("chdir");
        SQLAllocEnv(&env);
        SQLAllocConnect(env, &dbc);
        if (SQLConnect(dbc, "bench", -3, "bench", -3, "$$ZADUZOZOR C", -3) != 0) std::fprintf(stderr, "no dictionary\n");
        SQLDisconnect(dbc);
        SQLFreeConnect(dbc);
        SQLAllocConnect(env, &dbc);
        if (SQLConnect(dbc, "bench", -3, "bench", -3, "", -3) != 0) std::fprintf(stderr, "no connection\n");
    }
    ~Engine() {
        SQLDisconnect(dbc);
        SQLFreeConnect(dbc);
        SQLFreeEnv(env);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    int32_t Stmt() {
        int32_t h = 0;
        SQLAllocStmt(dbc, &h);
        return h;
    }
    void Exec(const char* sql) {
        const int32_t h = Stmt();
        if (SQLExecDirect(h, sql, -3) != 0) std::fprintf(stderr, "failed: %s\n", sql);
        SQLFreeStmt(h, SQL_FREE_DROP);
    }
};

Engine& engine() {
    static Engine e;
    return e;
}

// 100,000 rows through one prepared INSERT; the table is made anew for each iteration.
void BM_EngineInsert(benchmark::State& state) {
    Engine& e = engine();
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string table = "ins" + std::to_string(iteration++);
        e.Exec(("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20))").c_str());
        const int32_t h = e.Stmt();
        int32_t id = 0;
        char name[21] = "";
        int32_t name_len = -3;
        SQLPrepare(h, ("INSERT INTO " + table + " VALUES (?, ?)").c_str(), -3);
        SQLBindParameter(h, 1, 1, 4, 4, 10, 0, &id, 4, nullptr);
        SQLBindParameter(h, 2, 1, 1, 12, 20, 0, name, sizeof name, &name_len);
        CON* con = CON_Deref(e.dbc);
        state.ResumeTiming();
        CON_StartBulkTrans(con);
        for (int i = 0; i < kInserts; ++i) {
            id = i;
            std::snprintf(name, sizeof name, "name %d", i);
            if (SQLExecute(h) != 0) {
                state.SkipWithError("insert failed");
                break;
            }
        }
        CON_CommitBulkTrans(con);
        state.PauseTiming();
        SQLFreeStmt(h, SQL_FREE_DROP);
        e.Exec(("DROP TABLE " + table).c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(1);

sqlite3* sqlite_db(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    return db;
}

void BM_SqliteInsert(benchmark::State& state) {
    const std::string path = engine().dir + "/insert.db";
    sqlite3* db = sqlite_db(path);
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string table = "ins" + std::to_string(iteration++);
        sqlite3_exec(db, ("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20))").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?, ?)").c_str(), -1, &st, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        char name[21];
        for (int i = 0; i < kInserts; ++i) {
            std::snprintf(name, sizeof name, "name %d", i);
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_finalize(st);
        sqlite3_exec(db, ("DROP TABLE " + table).c_str(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1);

// The fetch table: 10^6 rows of (id, name), made once for both sides.
void fill_fetch_tables(sqlite3* db) {
    static bool done = false;
    if (done) return;
    done = true;
    Engine& e = engine();
    e.Exec("CREATE TABLE big (id INTEGER, name VARCHAR(20))");
    const int32_t h = e.Stmt();
    int32_t id = 0;
    char name[21] = "";
    int32_t name_len = -3;
    SQLPrepare(h, "INSERT INTO big VALUES (?, ?)", -3);
    SQLBindParameter(h, 1, 1, 4, 4, 10, 0, &id, 4, nullptr);
    SQLBindParameter(h, 2, 1, 1, 12, 20, 0, name, sizeof name, &name_len);
    sqlite3_exec(db, "CREATE TABLE big (id INTEGER, name VARCHAR(20))", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    CON_StartBulkTrans(CON_Deref(e.dbc));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?, ?)", -1, &st, nullptr);
    for (int i = 0; i < kFetchRows; ++i) {
        id = i;
        std::snprintf(name, sizeof name, "name %d", i);
        SQLExecute(h);
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    CON_CommitBulkTrans(CON_Deref(e.dbc));
    SQLFreeStmt(h, SQL_FREE_DROP);
}

sqlite3* fetch_db() {
    static sqlite3* db = sqlite_db(engine().dir + "/fetch.db");
    fill_fetch_tables(db);
    return db;
}

void BM_EngineFetch(benchmark::State& state) {
    fetch_db();
    Engine& e = engine();
    const int32_t h = e.Stmt();
    int32_t id = 0, id_len = 0, name_len = 0;
    char name[21];
    SQLBindCol(h, 1, 4, &id, 4, &id_len);
    SQLBindCol(h, 2, 1, name, sizeof name, &name_len);
    SQLPrepare(h, "SELECT id, name FROM big", -3);
    int64_t sum = 0;
    for (auto _ : state) {
        SQLExecute(h);
        int n = 0;
        while (SQLFetch(h) == 0) {
            sum += id + name[0];
            ++n;
        }
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        if (n != kFetchRows) state.SkipWithError("wrong row count");
    }
    benchmark::DoNotOptimize(sum);
    SQLFreeStmt(h, SQL_FREE_DROP);
    state.SetItemsProcessed(state.iterations() * kFetchRows);
}
BENCHMARK(BM_EngineFetch)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteFetch(benchmark::State& state) {
    sqlite3* db = fetch_db();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name FROM big", -1, &st, nullptr);
    int64_t sum = 0;
    for (auto _ : state) {
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int(st, 0) + sqlite3_column_text(st, 1)[0];
            ++n;
        }
        sqlite3_reset(st);
        if (n != kFetchRows) state.SkipWithError("wrong row count");
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * kFetchRows);
}
BENCHMARK(BM_SqliteFetch)->Unit(benchmark::kMillisecond)->Iterations(1);

// The join: two tables of 10,000 rows (x, y), x a key in both (a shuffled order in ja), jb
// indexed on x; SELECT ja.x, jb.y FROM ja, jb WHERE ja.x = jb.x reads jb by its index for each
// row of ja. (A dictionary in the sorted key-chain format finds a key by walking the chain from
// its first block, so the index build and each probe grow with the table: at 100,000 rows the
// join takes minutes.)
constexpr int kJoinRows = 10000;
void fill_join_tables(sqlite3* db) {
    static bool done = false;
    if (done) return;
    done = true;
    Engine& e = engine();
    CON_StartBulkTrans(CON_Deref(e.dbc));
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const char* t : {"ja", "jb"}) {
        e.Exec((std::string("CREATE TABLE ") + t + " (x INTEGER, y INTEGER)").c_str());
        sqlite3_exec(db, (std::string("CREATE TABLE ") + t + " (x INTEGER, y INTEGER)").c_str(), nullptr, nullptr, nullptr);
        const int32_t h = e.Stmt();
        int32_t x = 0, y = 0;
        SQLPrepare(h, (std::string("INSERT INTO ") + t + " VALUES (?, ?)").c_str(), -3);
        SQLBindParameter(h, 1, 1, 4, 4, 10, 0, &x, 4, nullptr);
        SQLBindParameter(h, 2, 1, 4, 4, 10, 0, &y, 4, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + t + " VALUES (?, ?)").c_str(), -1, &st, nullptr);
        for (int i = 0; i < kJoinRows; ++i) {
            x = t[1] == 'a' ? int32_t((int64_t(i) * 7919) % kJoinRows) : i;
            y = i % 1000;
            SQLExecute(h);
            sqlite3_bind_int(st, 1, x);
            sqlite3_bind_int(st, 2, y);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        SQLFreeStmt(h, SQL_FREE_DROP);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    CON_CommitBulkTrans(CON_Deref(e.dbc));
    e.Exec("CREATE INDEX jbx ON jb (x)");
    sqlite3_exec(db, "CREATE INDEX jbx ON jb (x)", nullptr, nullptr, nullptr);
}

sqlite3* join_db() {
    static sqlite3* db = sqlite_db(engine().dir + "/join.db");
    fill_join_tables(db);
    return db;
}

const char kJoin[] = "SELECT ja.x, jb.y FROM ja, jb WHERE ja.x = jb.x";

void BM_EngineJoin(benchmark::State& state) {
    join_db();
    Engine& e = engine();
    const int32_t h = e.Stmt();
    int32_t x = 0, y = 0, x_len = 0, y_len = 0;
    SQLBindCol(h, 1, 4, &x, 4, &x_len);
    SQLBindCol(h, 2, 4, &y, 4, &y_len);
    SQLPrepare(h, kJoin, -3);
    int64_t sum = 0;
    for (auto _ : state) {
        SQLExecute(h);
        int n = 0;
        while (SQLFetch(h) == 0) {
            sum += x + y;
            ++n;
        }
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        if (n != kJoinRows) state.SkipWithError("wrong row count");
    }
    benchmark::DoNotOptimize(sum);
    SQLFreeStmt(h, SQL_FREE_DROP);
}
BENCHMARK(BM_EngineJoin)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteJoin(benchmark::State& state) {
    sqlite3* db = join_db();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kJoin, -1, &st, nullptr);
    int64_t sum = 0;
    for (auto _ : state) {
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int(st, 0) + sqlite3_column_int(st, 1);
            ++n;
        }
        sqlite3_reset(st);
        if (n != kJoinRows) state.SkipWithError("wrong row count");
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteJoin)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* theirs, double target) {
        if (!reporter.has(ours) || !reporter.has(theirs)) return;
        const double r = reporter.real_ns(ours) / reporter.real_ns(theirs);
        std::printf("%-16s %.2fx SQLite's time (target at most %.1fx): %s\n", ours, r, target, r <= target ? "met" : "missed");
    };
    ratio("BM_EngineInsert", "BM_SqliteInsert", 1.5);
    ratio("BM_EngineFetch", "BM_SqliteFetch", 1.0);
    ratio("BM_EngineJoin", "BM_SqliteJoin", 1.5);
    benchmark::Shutdown();
    return 0;
}
