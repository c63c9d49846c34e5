// Keyed-file index against SQLite: 1,000,000 random 8-byte keys inserted into an index that
// ZMRI_Init sized for them, then 1,000,000 random keys looked up; the same work on SQLite (a file
// database, one transaction, an indexed table, prepared statements). Prints each ratio (target:
// the index at most 1.5 times SQLite's time for each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "engine/bbfiles/bbi.h"
#include "engine/bbfiles/zmri.h"

namespace {

// Times inserts and lookups on two stores, both fed from one shared set of keys and probes. Each
// insert benchmark leaves its file in the shared temporary directory, and the lookup benchmark for
// that store opens it, so inserts must run first; the registration order provides this. main pairs
// the times by benchmark name and prints one ratio for inserts and one for lookups.
constexpr int kKeys = 1000000;

struct Work {
    std::string dir;
    std::vector<uint64_t> keys, probes;
    Work() {
        char tmpl[] = "/tmp/keyed_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        // The fixed seed gives the same keys and probes on every run, so results can be compared
        // between runs.
        std::mt19937_64 rng(42);
        for (int i = 0; i < kKeys; ++i) keys.push_back(rng());
        // Odd positions repeat an inserted key and even ones draw a fresh 64-bit number, which is
        // almost surely absent. About 500,000 of the probes should therefore be found, in both
        // stores.
        for (int i = 0; i < kKeys; ++i) probes.push_back(i % 2 ? keys[rng() % kKeys] : rng());
    }
    // rmdir needs an empty directory, so both store files are unlinked before it.
    ~Work() {
        unlink((dir + "/ix").c_str());
        unlink((dir + "/db").c_str());
        rmdir(dir.c_str());
    }
};
Work& work() {
    // Built on the first call and destroyed at normal program exit, so the files outlive the
    // single benchmarks that share them.
    static Work w;
    return w;
}

// Writes the number with its most significant byte first, so comparing the bytes gives the same
// order as comparing the numbers. For v = 0x0102, b[6] is 1, b[7] is 2 and the rest are 0.
void KeyBytes(uint64_t v, uint8_t* b) {
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
}

void BM_IndexInsert(benchmark::State& state) {
    Work& w = work();
    for (auto _ : state) {
        std::string path = w.dir + "/ix";
        // Starts without an old file; removal and creation are inside the timed loop, as they are
        // for SQLite.
        unlink(path.c_str());
        int fd = ZMRI_Init(path.c_str(), O_RDWR | O_CREAT, 0644, 0, 'I', 8, kKeys, 0, 0, nullptr, 0);
        BBI_FILE* f = BBI_Open(fd, 0, 0, nullptr, 0, 0, 0, 0, 3, 0, 0);
        // KeyBytes fills the first 8 bytes, and the last two stay zero for every key.
        uint8_t k[10] = {};
        long done = 0;
        for (int i = 0; i < kKeys; ++i) {
            KeyBytes(w.keys[size_t(i)], k);
            // The record number is i + 1, so it starts at 1; the SQLite rows store the same
            // number. A nonzero result counts as an insertion.
            if (BBI_Insert(f, k, i + 1) != 0) ++done;
        }
        state.counters["inserted"] = double(done);
        BBI_Close(f);
        close(fd);
    }
}
// One iteration makes the reported time that of a single pass over all the keys.
BENCHMARK(BM_IndexInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IndexLookup(benchmark::State& state) {
    Work& w = work();
    // Opens the index that BM_IndexInsert left behind. Opening and closing stay outside the timed
    // loop, so only the searches count.
    int fd = open((w.dir + "/ix").c_str(), O_RDWR);
    BBI_FILE* f = BBI_Open(fd, 0, 0, nullptr, 0, 0, 0, 0, 3, 0, 0);
    for (auto _ : state) {
        long found = 0;
        uint8_t k[10] = {};
        for (int i = 0; i < kKeys; ++i) {
            KeyBytes(w.probes[size_t(i)], k);
            if (BBI_Start(f, k) > 0) ++found;
        }
        state.counters["found"] = double(found);
    }
    BBI_Close(f);
    close(fd);
}
BENCHMARK(BM_IndexLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteInsert(benchmark::State& state) {
    Work& w = work();
    for (auto _ : state) {
        std::string path = w.dir + "/db";
        unlink(path.c_str());
        sqlite3* db;
        sqlite3_open(path.c_str(), &db);
        // The transaction opened by BEGIN spans all inserts, which avoids a commit for each row.
        // The unique index is what makes INSERT OR IGNORE skip a repeated key.
        sqlite3_exec(db, "CREATE TABLE t (k BLOB, r INTEGER); CREATE UNIQUE INDEX tk ON t (k); BEGIN", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* st;
        sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO t VALUES (?, ?)", -1, &st, nullptr);
        uint8_t k[8];
        for (int i = 0; i < kKeys; ++i) {
            KeyBytes(w.keys[size_t(i)], k);
            // SQLITE_STATIC makes SQLite use k without copying it, so k must stay unchanged until
            // the step is done.
            sqlite3_bind_blob(st, 1, k, 8, SQLITE_STATIC);
            sqlite3_bind_int(st, 2, i + 1);
            sqlite3_step(st);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // The commit is inside the timed loop, so the cost of writing the transaction out is
        // counted.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_SqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteLookup(benchmark::State& state) {
    Work& w = work();
    sqlite3* db;
    sqlite3_open((w.dir + "/db").c_str(), &db);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ?", -1, &st, nullptr);
    for (auto _ : state) {
        long found = 0;
        uint8_t k[8];
        for (int i = 0; i < kKeys; ++i) {
            KeyBytes(w.probes[size_t(i)], k);
            sqlite3_bind_blob(st, 1, k, 8, SQLITE_STATIC);
            // The key is unique, so one step settles the probe: a row means found, and no second
            // step is needed.
            if (sqlite3_step(st) == SQLITE_ROW) ++found;
            sqlite3_reset(st);
        }
        state.counters["found"] = double(found);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    work();
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const char* pairs[][3] = {{"BM_IndexInsert", "BM_SqliteInsert", "insert"}, {"BM_IndexLookup", "BM_SqliteLookup", "lookup"}};
    for (const auto& p : pairs) {
        // Without both times there is no ratio, so a pair that a benchmark filter has cut is
        // passed over.
        if (!reporter.has(p[0]) || !reporter.has(p[1])) continue;
        // Nanoseconds become milliseconds; 600 ms against 500 ms gives 1.20, which meets the
        // target.
        const double ours = reporter.real_ns(p[0]) / 1e6, theirs = reporter.real_ns(p[1]) / 1e6;
        std::printf("%s of %d keys: index %.0f ms, SQLite %.0f ms, ratio %.2f (target at most 1.50): %s\n", p[2],
                    kKeys, ours, theirs, ours / theirs, ours / theirs <= 1.5 ? "met" : "NOT met");
    }
    return 0;
}
