// Catalog look-up of one table of 10 columns and 3 indexes with statistics and 2 alternative key
// orders, 10,000 times: with CacheTables on (a hit copies the cached entry) and off (every look-up
// reads the dictionary rows), and the same dictionary queries through SQLite prepared statements
// (bind, step reading every column, reset) on the same rows in an in-memory database.
// The engine side runs on a real dictionary (made by a "C" connect, the table, its indexes, its
// alternative orders and statistics entered through SQL), so an uncached look-up runs the
// catalog's prepared statements through the real result sets and call interface.
// Targets: a hit at most 1/20 of an uncached look-up; uncached at most 4 times SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/map.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/ds.h"
#include "bench/bench_dict.h"

namespace {

// Look-ups in one benchmark iteration, on the engine side and the SQLite side alike. main divides
// the time of an iteration by this number, so the printed figures stay per look-up if it changes.
constexpr int kLookups = 10000;
constexpr int kColumns = 10;
constexpr int kIndexes = 3;

using RsetValue = std::optional<std::string>;   // a value as text; nullopt is NULL

// One dictionary table. Each row holds its values in the order of columns and has as many of them,
// because the insert statement is built with one parameter per column name and filled from the row
// by position.
struct Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<RsetValue>> rows;
};

// The dictionary rows of table BIG (tabid 1), as texts.
std::vector<std::pair<std::string, Rows>> dictionary() {
    std::vector<std::pair<std::string, Rows>> t;
    // The qualifier is NULL here and in kprstats, which is what the "qualifier is null" conditions
    // of the SQLite queries test for.
    t.push_back({"kprtables", {{"qualifier", "owner", "tabname", "tabid", "tabtype", "ncols", "nindices", "nrows"},
                               {{RsetValue{}, "BOB", "BIG", "1", "T", std::to_string(kColumns), std::to_string(kIndexes), "50000"}}}});
    Rows cols{{"colname", "tabid", "colno", "coltype", "collength", "colscale", "notnull"}, {}};
    // Odd columns are character columns of length 20 and even ones integers, the same alternation
    // as in the create table text of Engine. COLUMN3 gets "1" and "20", COLUMN4 gets "4" and "0".
    for (int c = 1; c <= kColumns; ++c)
        cols.rows.push_back({"COLUMN" + std::to_string(c), "1", std::to_string(c), c % 2 ? "1" : "4", c % 2 ? "20" : "0", "0", "0"});
    t.push_back({"kprcolumns", cols});
    Rows ind{{"qualifier", "idxname", "owner", "tabid", "idxtype", "ndistinct", "npart"}, {}};
    for (int k = 1; k <= 64; ++k) ind.columns.push_back("part" + std::to_string(k));
    for (int i = 0; i < kIndexes; ++i) {
        std::vector<RsetValue> r = {RsetValue{}, "IDX" + std::to_string(i), "BOB", "1", i == 0 ? "U" : "D", "0", "2"};
        // Index i covers columns i+1 and i+2, so IDX0 has parts 1 and 2 and IDX2 has parts 3 and
        // 4. The other 62 parts are "0", and npart is 2. The DDL in Engine names the same columns.
        for (int k = 1; k <= 64; ++k) r.push_back(k <= 2 ? std::to_string(i + k) : "0");
        ind.rows.push_back(r);
    }
    t.push_back({"kprindices", ind});
    // These tables have columns but no rows. kprsources is queried below all the same, so it must
    // exist or its statement would not prepare.
    t.push_back({"kprsources", {{"tabname", "source", "path"}, {}}});
    t.push_back({"kpruser", {{"user", "password"}, {}}});
    t.push_back({"kprauth", {{"tabid", "user", "colno", "access"}, {}}});
    t.push_back({"kprviews", {{"tabid", "seqno", "viewtext"}, {}}});
    Rows alt{{"tabname", "thisno", "realidx", "unique", "npart"}, {}};
    for (int k = 1; k <= 64; ++k) alt.columns.push_back("part" + std::to_string(k));
    for (int a = 0; a < 2; ++a) {
        std::vector<RsetValue> r = {"BIG", std::to_string(a + 1), std::to_string(a), "D", "2"};
        // The two key columns of index a in reverse order: a = 0 gives parts 2, 1 and a = 1 gives
        // parts 3, 2. The insert into KPRALTIND in Engine computes the same pairs.
        for (int k = 1; k <= 64; ++k) r.push_back(k == 1 ? std::to_string(a + 2) : k == 2 ? std::to_string(a + 1) : "0");
        alt.rows.push_back(r);
    }
    t.push_back({"kpraltind", alt});
    Rows stats{{"qualifier", "owner", "tabname", "indno", "npart"}, {}};
    for (int k = 1; k <= 64; ++k) stats.columns.push_back("part" + std::to_string(k));
    // One row more than there are indexes, for indno 0 to 3. The first two parts hold 100 and 200
    // and the rest "0".
    for (int i = 0; i <= kIndexes; ++i) {
        std::vector<RsetValue> r = {RsetValue{}, RsetValue{}, "BIG", std::to_string(i), "2"};
        for (int k = 1; k <= 64; ++k) r.push_back(k <= 2 ? std::to_string(100 * k) : "0");
        stats.rows.push_back(r);
    }
    t.push_back({"kprstats", stats});
    for (const char* name : {"kprextsrc", "kprexttype", "kprextfunc"}) t.push_back({name, {{"qualifier", "owner", "type"}, {}}});
    return t;
}

// The same table in a real dictionary: BIG with its columns and indexes made by DDL, its
// alternative orders and statistics as rows of KPRALTIND and KPRSTATS.
struct Engine {
    bench::DictSource source{true};
    CON* con = nullptr;
    STMT* stmt = nullptr;
    Engine() {
        if (!source.Connect()) std::abort();
        con = source.con;
        std::string create = "create table BIG (";
        for (int c = 1; c <= kColumns; ++c)
            create += (c > 1 ? ", COLUMN" : "COLUMN") + std::to_string(c) + (c % 2 ? " char(20)" : " integer");
        // The order of the statements matters: the table comes first, then the indexes on it, then
        // the rows that describe them.
        std::vector<std::string> sql = {create + ")"};
        for (int i = 0; i < kIndexes; ++i)
            sql.push_back(std::string(i == 0 ? "create unique index" : "create index") + " IDX" + std::to_string(i) +
                          " on BIG (COLUMN" + std::to_string(i + 1) + ", COLUMN" + std::to_string(i + 2) + ")");
        for (int a = 0; a < 2; ++a)
            sql.push_back("insert into KPRALTIND (tabname, thisno, realidx, unique, npart, part1, part2) values ('BIG', " +
                          std::to_string(a + 1) + ", " + std::to_string(a) + ", 'D', 2, " + std::to_string(a + 2) + ", " +
                          std::to_string(a + 1) + ")");
        for (int i = 0; i <= kIndexes; ++i)
            sql.push_back("insert into KPRSTATS (tabname, indno, npart, part1, part2) values ('BIG', " + std::to_string(i) +
                          ", 2, 100, 200)");
        for (const std::string& text : sql)
            if (!source.Run(text)) {
                // There is no benchmark state to report to while the engine is being built, so a
                // failed statement is named on stderr and the process aborts instead of timing a
                // partly filled dictionary.
                std::fprintf(stderr, "failed: %s\n", text.c_str());
                std::abort();
            }
        // Both options are set once the set-up statements have run and before the first look-up.
        // lookups() relies on the alternative orders being found.
        con->AlternativeIndex = 1;
        con->IndexStats = 1;
        stmt = STMT_New(con);
        STMT_SetDetail(stmt, 270, nullptr);
    }
};
// Built at the first call and then shared by the cached and uncached benchmarks. lookups() calls
// it ahead of its timing loop, so the set-up is not measured.
Engine& engine() {
    static Engine e;
    return e;
}

void lookups(benchmark::State& state, int cache) {
    Engine& e = engine();
    e.con->CacheTables = cache;
    // Each run starts without a cached entry for BIG, whichever benchmark ran before it. With the
    // cache on, this leaves the first look-up to fill it, one out of at least 10,000, which hardly
    // moves the average.
    CAT_DropCached(e.con, "BIG");
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) {
            CAT_TABLE* t = CAT_Table(e.stmt, nullptr, "BIG");
            // The count must match the two KPRALTIND rows. An entry without them would mean that
            // less work was timed than the SQLite side is compared with.
            if (!CAT_IsEntry(t) || CAT_NumAlts(t) != 2) {
                state.SkipWithError("look-up failed");
                return;
            }
            benchmark::DoNotOptimize(t);
            // Purging after each look-up keeps temporary storage from piling up on the statement
            // over 10,000 rounds. t must not be used after this point. The purge is part of the
            // measured time in both cache modes.
            STMT_TmpPurge(e.stmt);
        }
    }
}
void BM_CatalogUncached(benchmark::State& state) { lookups(state, 0); }
void BM_CatalogCacheHit(benchmark::State& state) { lookups(state, 1); }

// The same queries on SQLite: table row, columns, indexes, source, alternative orders, and the
// statistics of each index (ROWID's included).
void BM_SqliteQueries(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    std::vector<sqlite3_stmt*> prepared;
    for (auto& [name, rows] : dictionary()) {
        std::string create = "create table " + name + " (";
        // The names are quoted because one of them, unique in kpraltind, is an SQL keyword and
        // would otherwise be a syntax error.
        for (size_t c = 0; c < rows.columns.size(); ++c) create += (c ? ", \"" : "\"") + rows.columns[c] + "\"";
        create += ")";
        sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
        std::string insert = "insert into " + name + " values (";
        for (size_t c = 0; c < rows.columns.size(); ++c) insert += c ? ",?" : "?";
        insert += ")";
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr);
        for (const auto& row : rows.rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                // SQLite numbers its parameters from 1, hence c + 1. SQLITE_TRANSIENT makes it
                // copy the text during the call.
                if (row[c]) sqlite3_bind_text(ins, int(c + 1), row[c]->c_str(), -1, SQLITE_TRANSIENT);
                else sqlite3_bind_null(ins, int(c + 1));
            }
            sqlite3_step(ins);
            // A reset keeps the bound values, so the loop above binds every column of every row,
            // NULLs included. Otherwise a value of the previous row would be inserted again.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
    }
    const char* texts[] = {
        "select * from kprtables where qualifier is null and tabname=?",
        "select * from kprcolumns where tabid=? order by colno",
        "select * from kprindices where tabid=? order by idxname",
        "select * from kprsources where tabname=?",
        "select * from kpraltind where tabname=?",
        "select * from kprstats where qualifier is null and tabname=? and indno=?",
    };
    // Prepared once, outside the timing. The position of a text in texts becomes its index in
    // prepared, and the timed loop uses these indexes directly, so reordering the texts means
    // changing the loop too.
    for (const char* t : texts) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, t, -1, &s, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            return;
        }
        prepared.push_back(s);
    }
    auto run = [](sqlite3_stmt* s) {
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(s); ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
        // The reset is needed before the next bind, since SQLite refuses to bind to a statement
        // that has been stepped and not reset.
        sqlite3_reset(s);
    };
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) {
            // SQLITE_STATIC avoids a copy, which is allowed because a string literal outlives the
            // statement.
            sqlite3_bind_text(prepared[0], 1, "BIG", -1, SQLITE_STATIC);
            run(prepared[0]);
            sqlite3_bind_int(prepared[1], 1, 1);
            run(prepared[1]);
            sqlite3_bind_int(prepared[2], 1, 1);
            run(prepared[2]);
            sqlite3_bind_text(prepared[3], 1, "BIG", -1, SQLITE_STATIC);
            run(prepared[3]);
            sqlite3_bind_text(prepared[4], 1, "BIG", -1, SQLITE_STATIC);
            run(prepared[4]);   // counted, then read
            sqlite3_bind_text(prepared[4], 1, "BIG", -1, SQLITE_STATIC);
            run(prepared[4]);
            // Four runs, for indno 0 to 3. With the six above, one look-up costs SQLite ten
            // statement runs.
            for (int ind = 0; ind <= kIndexes; ++ind) {
                sqlite3_bind_text(prepared[5], 1, "BIG", -1, SQLITE_STATIC);
                sqlite3_bind_int(prepared[5], 2, ind);
                run(prepared[5]);
            }
        }
    }
    // The statements go first: sqlite3_close fails with SQLITE_BUSY while any of them is still
    // open.
    for (sqlite3_stmt* s : prepared) sqlite3_finalize(s);
    sqlite3_close(db);
}

BENCHMARK(BM_CatalogUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogCacheHit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteQueries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Microseconds per look-up from the nanoseconds of one iteration: 50,000,000 ns are 50,000 us,
    // or 5 us for each of 10,000 look-ups. A time that is not positive becomes -1, which marks the
    // benchmark as having no figure.
    auto us = [&](const char* name) {
        const double ns = reporter.real_ns(name);
        return ns > 0 ? ns / 1e3 / kLookups : -1.0;
    };
    const double hit = us("BM_CatalogCacheHit"), uncached = us("BM_CatalogUncached"), sqlite = us("BM_SqliteQueries");
    // The ratios need all three figures, so a run filtered down to some of the benchmarks prints
    // no summary.
    if (hit > 0 && uncached > 0 && sqlite > 0) {
        std::printf("lookup of a table of %d columns and %d indexes: cache hit %.2f us, uncached %.2f us "
                    "SQLite queries %.2f us\n",
                    kColumns, kIndexes, hit, uncached, sqlite);
        // The targets are printed for the reader and do not affect the exit status. A hit of 0.5
        // us against 20 us uncached prints 0.025, which is within the first target.
        std::printf("hit / uncached = %.3f (target <= 0.05); uncached / SQLite = %.2f (target <= 4)\n", hit / uncached,
                    uncached / sqlite);
    }
    benchmark::Shutdown();
    return 0;
}
