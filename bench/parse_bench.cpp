// parse_bench.cpp - lexing and parsing speed against sqlite3_prepare_v2 of the same texts.
// One 60,000-character statement and a batch of typical short statements; the summary after the
// benchmark table prints microseconds per statement for both and their ratio (SQLite's prepare
// also resolves and plans, so parsing alone should come out well below 1).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/compiler/parse.h"
#include "head/trap.h"

// The parser runs on a real statement of a connection that is allocated but not connected: each
// ParseSQL purges the statement's pools as a prepare does.
namespace {

struct Session {
    ENV* env = nullptr;
    CON* con = nullptr;
    STMT* stmt = nullptr;
    Session() {
        env = ENV_New();
        con = CON_New(env);
        stmt = STMT_New(con);
    }
    ~Session() {
        STMT_Destroy(stmt);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
};

STMT* bench_stmt() {
    static Session session;
    return session.stmt;
}

}  // namespace

namespace {

constexpr int kColumns = 100;

std::string col(int i) {
    std::string s(1, 'c');
    s += std::to_string(i % kColumns);
    return s;
}

// About 60,000 characters: a long select list and a long condition over table t.
std::string long_statement() {
    std::string s = "SELECT ";
    for (int i = 0; i < 600; ++i) s += (i ? ", " : "") + col(i) + " + " + col(i + 1) + " * 2";
    s += " FROM t WHERE ";
    int i = 0;
    while (s.size() < 60000) {
        if (i) s += " AND ";
        s += '(';
        s += col(i) + " = " + std::to_string(i) + " OR " + col(i + 3) + " LIKE 'ab%' OR " + col(i + 7);
        s += " BETWEEN 1 AND 9)";
        ++i;
    }
    return s;
}

const std::vector<std::string>& short_statements() {
    static const std::vector<std::string> v = {
        "SELECT c0, c1, c2 FROM t WHERE c0 = 1",
        "SELECT c1, COUNT(*) FROM t GROUP BY c1 ORDER BY c1",
        "SELECT a.c0, b.c1 FROM t a, s b WHERE a.c0 = b.c0 AND b.c1 > 10",
        "SELECT * FROM t LEFT OUTER JOIN s ON t.c0 = s.c0 WHERE t.c2 IS NULL",
        "SELECT c0 FROM t WHERE c1 IN (SELECT c1 FROM s WHERE c2 < 5)",
        "SELECT c0 FROM t WHERE c3 LIKE 'abc%' AND c4 BETWEEN 1 AND 100 ORDER BY c0 DESC",
        "INSERT INTO t (c0, c1, c2) VALUES (1, 'two', 3.5)",
        "UPDATE t SET c1 = c1 + 1, c2 = 'x' WHERE c0 = 7",
        "DELETE FROM t WHERE c0 < 100 AND c1 <> 'gone'",
        "SELECT MAX(c0), MIN(c1), SUM(c2) FROM t WHERE c3 = 'k' OR c4 = 2",
    };
    return v;
}

sqlite3* open_sqlite() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    std::string cols;
    for (int i = 0; i < kColumns; ++i) cols += (i ? ", " : "") + col(i);
    sqlite3_exec(db, ("CREATE TABLE t (" + cols + ")").c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, ("CREATE TABLE s (" + cols + ")").c_str(), nullptr, nullptr, nullptr);
    return db;
}

void parse_one(const std::string& sql) {
    Ptree* t = ParseSQL(bench_stmt(), sql.data(), static_cast<int>(sql.size()));
    benchmark::DoNotOptimize(PT_RootNode(t));
}

void prepare_one(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
    sqlite3_finalize(st);
}

void BM_Orvex_Long(benchmark::State& state) {
    const std::string sql = long_statement();
    for (auto _ : state) parse_one(sql);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size()));
}

void BM_Sqlite_Long(benchmark::State& state) {
    sqlite3* db = open_sqlite();
    const std::string sql = long_statement();
    for (auto _ : state) prepare_one(db, sql);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size()));
    sqlite3_close(db);
}

// One iteration = one short statement (the batch is cycled).
void BM_Orvex_Short(benchmark::State& state) {
    const auto& v = short_statements();
    size_t i = 0;
    for (auto _ : state) parse_one(v[i++ % v.size()]);
}

void BM_Sqlite_Short(benchmark::State& state) {
    sqlite3* db = open_sqlite();
    const auto& v = short_statements();
    size_t i = 0;
    for (auto _ : state) prepare_one(db, v[i++ % v.size()]);
    sqlite3_close(db);
}

BENCHMARK(BM_Orvex_Long)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_Long)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Orvex_Short)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_Short)->Unit(benchmark::kMicrosecond);

// The summary after the table: CPU microseconds per statement of both sides and their ratio.
void summary(const bench::TimeReporter& r) {
    auto line = [&](const char* what, const char* ours, const char* theirs) {
        if (!r.has(ours) || !r.has(theirs)) return;
        const double a = r.cpu_ns(ours) / 1e3, b = r.cpu_ns(theirs) / 1e3;
        std::printf("%-34s %12.2f us %12.2f us %8.3f\n", what, a, b, a / b);
    };
    std::printf("\n%-34s %15s %15s %8s\n", "per statement", "orvex parse", "sqlite prepare", "ratio");
    line("60,000-character statement", "BM_Orvex_Long", "BM_Sqlite_Long");
    line("typical short statement", "BM_Orvex_Short", "BM_Sqlite_Short");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    summary(reporter);
    benchmark::Shutdown();
    return 0;
}
