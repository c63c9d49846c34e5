// Block store against SQLite: 100,000 rows {id NUMERIC, name CHAR} inserted with one index on id
// in one transaction into a new file, then 100,000 look-ups of the name by id, ids in random
// order. The store side does what the dictionary driver does for a table of the dictionary store:
// a packed row per insertion into the data partition, its key (the NUMERIC bytes of id and a zero
// byte) into the key partition, both in one write transaction; look-ups read the index, then the
// row. The file is a key-tree file (KPRVER 2) with locking on, as KPRLOCK y sets it. SQLite works on a file
// database with a table and an index, through prepared statements, in one transaction.
// A third phase commits often: 200 transactions of 50 rows each into the filled file, each
// commit made crash-safe by the store's rollback journal (synced journal, blocks written in
// place and synced, journal removed) and by SQLite's own rollback journal (journal_mode DELETE,
// synchronous FULL).
// Prints rows per second of each side and the ratios; target: the store takes at most twice
// SQLite's time for each phase.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/datasource/sds.h"
#include "engine/datasource/tfsb.h"
#include "engine/exec/num.h"

namespace {

constexpr int kRows = 100000;
constexpr int kCommits = 200, kPerCommit = 50;   // the committing phase
constexpr int kCachePages = 4000;   // 8 MB of 2048-byte blocks; SQLite gets the same 8 MB

struct Work {
    std::string dir;
    std::vector<int> ids;   // insertion order
    std::vector<int> probes;   // look-up order
    Work() {
        char tmpl[] = "/tmp/sds_benchXXXXXX";
        dir = mkdtemp(tmpl);
        std::mt19937 rng(11);
        for (int i = 0; i < kRows; ++i) ids.push_back(i * 3 + 1);
        probes = ids;
        std::shuffle(ids.begin(), ids.end(), rng);
        std::shuffle(probes.begin(), probes.end(), rng);
    }
    ~Work() {
        unlink((dir + "/bench.kpr").c_str());
        unlink((dir + "/bench.db").c_str());
        rmdir(dir.c_str());
    }
};
Work& work() {
    static Work w;
    return w;
}

std::string name_of(int id) {
    char b[40];
    std::snprintf(b, sizeof b, "customer-%08d", id);
    return b;
}

// ---- block store ----------------------------------------------------------------------------

struct StoreSide {
    ENV* env = nullptr;
    CON* con = nullptr;
    SDS* s = nullptr;
    int32_t data = 0, index = 0;
    StoreSide() {
        setenv("KPRVER", "2", 1);
        env = ENV_New();
        con = CON_New(env);
        con->CachePgSz = kSdsBlockSize;
        con->CacheNumPgs = kCachePages;
        TFSB_Init(con);
    }
    ~StoreSide() {
        if (s != nullptr) SDS_Close(s);
        con->Connected = 0;
        CON_Destroy(con);
        ENV_Destroy(env);
    }
};

// The key of an id: its NUMERIC bytes and a zero byte.
int32_t make_key(int id, uint8_t* key) {
    uint8_t num[NUM_MAX];
    NUM_FromLong(id, num);
    size_t n = NUM_Length(num);
    std::memcpy(key, num, n);
    key[n] = 0;
    return int32_t(n + 1);
}

// A packed row of two columns: {index, length, value} each.
int32_t pack_row(int id, uint8_t* row) {
    uint8_t num[NUM_MAX];
    NUM_FromLong(id, num);
    size_t n = NUM_Length(num);
    int32_t o = 0;
    row[o++] = 0;
    row[o++] = uint8_t(n);
    std::memcpy(row + o, num, n);
    o += int32_t(n);
    std::string name = name_of(id);
    row[o++] = 1;
    row[o++] = uint8_t(name.size());
    std::memcpy(row + o, name.data(), name.size());
    return o + int32_t(name.size());
}

void store_insert(StoreSide& st) {
    std::string path = work().dir + "/bench.kpr";
    st.s = SDS_Create(st.con, path.c_str(), kSdsInitialCounter);
    SDS_NewPartition(st.s, 0);
    SDS_NewPartition(st.s, 0);
    SDS_Close(st.s);
    st.s = SDS_Open(st.con, path.c_str());
    st.s->locking = 1;   // as KPRLOCK y would set it: the write transaction takes its locks
    uint16_t seen = SDS_BeginWriteTrans(st.s, 0);
    st.data = SDS_NewPartition(st.s, 5);
    st.index = SDS_NewPartition(st.s, 0);
    int ds = SDS_OpenPartition(st.s, st.data), ks = SDS_OpenPartition(st.s, st.index);
    uint8_t row[128], key[NUM_MAX];
    for (int id : work().ids) {
        int32_t rid = SDS_InsertRow(st.s, ds, row, pack_row(id, row));
        if (SDS_InsertKey(st.s, ks, key, make_key(id, key), rid, 1) != 0) std::abort();
    }
    SDS_ClosePartition(st.s, ds);
    SDS_ClosePartition(st.s, ks);
    SDS_EndWriteTrans(st.s);
    (void)seen;
}

void BM_StoreInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        StoreSide st;
        state.ResumeTiming();
        store_insert(st);
        state.PauseTiming();
        SDS_Close(st.s);
        st.s = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_StoreLookup(benchmark::State& state) {
    StoreSide st;
    store_insert(st);
    int ds = SDS_OpenPartition(st.s, st.data), ks = SDS_OpenPartition(st.s, st.index);
    uint8_t key[NUM_MAX], row[256];
    for (auto _ : state) {
        uint16_t seen = SDS_BeginReadTrans(st.s, 0);
        size_t total = 0;
        for (int id : work().probes) {
            int32_t rid = SDS_ReadIndex(st.s, ks, key, make_key(id, key));
            int32_t n = SDS_GetRow(st.s, ds, rid, row, sizeof row);
            if (rid == 0 || n <= 0) std::abort();
            // The name is the second item: skip the id's index, length and value.
            total += size_t(row[row[1] + 3]);
        }
        SDS_EndReadTrans(st.s);
        benchmark::DoNotOptimize(total);
        (void)seen;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

// Rows of the committing phase: ids above the filled ones.
int commit_id(int iteration, int c, int i) { return 3 * kRows + 1 + ((iteration * kCommits + c) * kPerCommit + i) * 3; }

void BM_StoreCommits(benchmark::State& state) {
    StoreSide st;
    store_insert(st);
    int ds = SDS_OpenPartition(st.s, st.data), ks = SDS_OpenPartition(st.s, st.index);
    uint8_t row[128], key[NUM_MAX];
    uint16_t seen = 0;
    int iteration = 0;
    for (auto _ : state) {
        for (int c = 0; c < kCommits; ++c) {
            seen = SDS_BeginWriteTrans(st.s, seen);
            for (int i = 0; i < kPerCommit; ++i) {
                int id = commit_id(iteration, c, i);
                int32_t rid = SDS_InsertRow(st.s, ds, row, pack_row(id, row));
                if (SDS_InsertKey(st.s, ks, key, make_key(id, key), rid, 1) != 0) std::abort();
            }
            SDS_EndWriteTrans(st.s);
        }
        ++iteration;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommits * kPerCommit);
}

// ---- SQLite ---------------------------------------------------------------------------------

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

sqlite3* sqlite_insert() {
    std::string path = work().dir + "/bench.db";
    unlink(path.c_str());
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA cache_size=-8000; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL",
                       nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "CREATE TABLE t(id NUMERIC, name CHAR(30)); CREATE UNIQUE INDEX t_id ON t(id);",
                       nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr), db);
    for (int id : work().ids) {
        std::string name = name_of(id);
        sqlite3_bind_int(ins, 1, id);
        sqlite3_bind_text(ins, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    return db;
}

void BM_SqliteInsert(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = sqlite_insert();
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_SqliteLookup(benchmark::State& state) {
    sqlite3* db = sqlite_insert();
    sqlite3_stmt* sel = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT name FROM t WHERE id = ?", -1, &sel, nullptr), db);
    for (auto _ : state) {
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        size_t total = 0;
        for (int id : work().probes) {
            sqlite3_bind_int(sel, 1, id);
            if (sqlite3_step(sel) != SQLITE_ROW) std::abort();
            total += size_t(sqlite3_column_text(sel, 0)[0]);
            sqlite3_reset(sel);
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        benchmark::DoNotOptimize(total);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_SqliteCommits(benchmark::State& state) {
    sqlite3* db = sqlite_insert();
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr), db);
    int iteration = 0;
    for (auto _ : state) {
        for (int c = 0; c < kCommits; ++c) {
            check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
            for (int i = 0; i < kPerCommit; ++i) {
                int id = commit_id(iteration, c, i);
                std::string name = name_of(id);
                sqlite3_bind_int(ins, 1, id);
                sqlite3_bind_text(ins, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
                check(sqlite3_step(ins), db);
                sqlite3_reset(ins);
            }
            check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        }
        ++iteration;
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommits * kPerCommit);
}

BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreLookup)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreCommits)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteCommits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto per_second = [&](const char* name, int rows) {
        double ns = reporter.real_ns(name);
        return ns > 0 ? rows / (ns / 1e9) : 0.0;
    };
    const struct { const char* phase; const char* store; const char* sqlite; int rows; } phases[] = {
        {"insert", "BM_StoreInsert", "BM_SqliteInsert", kRows},
        {"lookup", "BM_StoreLookup", "BM_SqliteLookup", kRows},
        {"insert, a commit every 50 rows", "BM_StoreCommits", "BM_SqliteCommits", kCommits * kPerCommit},
    };
    for (const auto& p : phases) {
        double a = per_second(p.store, p.rows), b = per_second(p.sqlite, p.rows);
        if (a <= 0 || b <= 0) continue;
        std::printf("%s: block store %.0f rows/s, SQLite %.0f rows/s; store time / SQLite time = %.2f (target <= 2)\n",
                    p.phase, a, b, b / a);
    }
    benchmark::Shutdown();
    return 0;
}
