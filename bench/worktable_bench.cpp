// Work tables against memory: sorting and de-duplicating n rows of a $$TEMP work table (the
// merge sort through the page cache and the scratch file, then the duplicate pass) against
// std::sort plus std::unique of the same row images in memory with the same row order, at
// 10^4, 10^5 and 10^6 rows; and DISTINCT over 100,000 rows through a $$HASH table (each row
// offered to HT_Insert, which refuses copies). Prints the ratios (target: the work table at most
// 3 times the in-memory time at 10^6 rows) and how each time grows per tenfold n (n log n gives
// a little over 10; n squared would give 100).
#include <benchmark/benchmark.h>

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
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ht.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "engine/datasource/tio.h"
#include "engine/datasource/tt.h"
#include "engine/datasource/ttsort.h"

namespace {

// A connection with the default cache (64 buffers of 4 KB) and its scratch file in a private
// directory under /tmp.
struct Session {
    std::string dir;
    ENV* env;
    CON* con;
    STMT* stmt;
    Session() {
        char tmpl[] = "/tmp/worktable_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        env = ENV_New();
        con = CON_New(env);
        con->CachePgSz = 4096;
        con->CacheNumPgs = 64;
        CON_SetTempDir(con, dir.c_str());
        TFSB_Init(con);
        TFS_Init(con);
        KER_Link(con);
        stmt = STMT_New(con);
    }
    ~Session() {
        STMT_Destroy(stmt);
        TFS_CloseAll(con);
        con->Connected = 0;
        CON_Destroy(con);
        ENV_Destroy(env);
        rmdir(dir.c_str());
    }
    // Work table (A INTEGER, B CHAR(8)) keyed by A, B: 24-byte rows.
    TAB* Table(const char* driver) {
        TAB* tab = TAB_New(stmt, "W", 2, 1);
        TAB_AddCol(tab, 1, 4, 4, 0, "A", 1, 1);
        TAB_AddCol(tab, 2, 1, 8, 0, "B", 1, 1);
        TAB_SetType(tab, DS_Lookup(con, driver));
        TAB_AddIndex(tab, 0, 0, 2, 0);
        TAB_SetIndPart(tab, 0, 0, 1, 0);
        TAB_SetIndPart(tab, 0, 1, 2, 0);
        TAB_AllocBuffers(tab);
        TIO_Initialise(tab);
        return tab;
    }
};

Session& session() {
    static Session s;
    return s;
}

// n rows with about n / 2 distinct keys, as row values.
struct Value {
    int32_t a;
    char b[9];
};
std::vector<Value> Values(int64_t n) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::vector<Value> v(static_cast<size_t>(n));
    for (Value& x : v) {
        x.a = int32_t(rng() % uint32_t(n / 4 + 1));
        std::snprintf(x.b, sizeof x.b, "k%06u", unsigned(rng() % 2));
    }
    return v;
}

// Puts a value into the row buffer of a table's columns A and B.
void SetRow(COL* a, COL* b, const Value& x) {
    std::memcpy(COL_Buffer(a), &x.a, 4);
    std::memset(COL_Buffer(b), 0, size_t(COL_DataLen(b)));
    std::memcpy(COL_Buffer(b), x.b, 8);
}

void Fill(TAB* tab, const std::vector<Value>& values) {
    COL* a = TAB_Column(tab, 0);
    COL* b = TAB_Column(tab, 1);
    for (const Value& x : values) {
        SetRow(a, b, x);
        TIO_Insert(tab);
    }
}

void BM_WorkTableSortDedup(benchmark::State& state) {
    Session& s = session();
    std::vector<Value> values = Values(state.range(0));
    TAB* tab = s.Table("$$TEMP");
    int32_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TIO_Open(tab);
        Fill(tab, values);
        state.ResumeTiming();
        TIO_ElimDups(tab);
        state.PauseTiming();
        left = TT_NRows(tab);
        TIO_Close(tab);
        state.ResumeTiming();
    }
    state.counters["rows_left"] = left;
}
BENCHMARK(BM_WorkTableSortDedup)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same row images in a vector, ordered by the table's own row order.
struct Image {
    uint8_t bytes[24];
};

void BM_InMemorySortUnique(benchmark::State& state) {
    Session& s = session();
    std::vector<Value> values = Values(state.range(0));
    TAB* tab = s.Table("$$TEMP");
    TIO_Open(tab);
    std::vector<Image> images;
    images.reserve(values.size());
    for (const Value& x : values) {
        Fill(tab, {x});
        Image im;
        TT_SetNulls(tab);
        std::memcpy(im.bytes, TAB_RowBuffer(tab), sizeof im.bytes);
        images.push_back(im);
    }
    TIO_Close(tab);
    TFS_ROWORDER order = TFS_TableOrder(tab);
    size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Image> work = images;
        state.ResumeTiming();
        std::sort(work.begin(), work.end(), [&](const Image& x, const Image& y) {
            return order.compare(order.context, x.bytes, y.bytes) < 0;
        });
        auto end = std::unique(work.begin(), work.end(), [&](const Image& x, const Image& y) {
            return order.compare(order.context, x.bytes, y.bytes) == 0;
        });
        left = size_t(end - work.begin());
        benchmark::DoNotOptimize(left);
    }
    state.counters["rows_left"] = double(left);
}
BENCHMARK(BM_InMemorySortUnique)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// DISTINCT through $$HASH: every row offered once; copies are refused.
void BM_HashDistinct(benchmark::State& state) {
    Session& s = session();
    std::vector<Value> values = Values(state.range(0));
    TAB* tab = s.Table("$$HASH");
    int64_t kept = 0;
    for (auto _ : state) {
        TIO_Open(tab);
        kept = 0;
        COL* a = TAB_Column(tab, 0);
        COL* b = TAB_Column(tab, 1);
        for (const Value& x : values) {
            SetRow(a, b, x);
            if (HT_Insert(tab) == 0) ++kept;
        }
        TIO_Close(tab);
    }
    state.counters["rows_kept"] = double(kept);
}
BENCHMARK(BM_HashDistinct)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The real time of a run in milliseconds; -1 when it did not run.
double ms_of(const bench::TimeReporter& r, const std::string& name) {
    double ns = r.real_ns(name);
    return ns < 0 ? -1 : ns / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    benchmark::Shutdown();
    std::printf("\n%10s %16s %16s %8s\n", "rows", "work table ms", "in memory ms", "ratio");
    double prev_w = -1, prev_m = -1;
    for (const char* n : {"10000", "100000", "1000000"}) {
        double w = ms_of(r, std::string("BM_WorkTableSortDedup/") + n);
        double m = ms_of(r, std::string("BM_InMemorySortUnique/") + n);
        if (w < 0 || m < 0) continue;
        std::printf("%10s %16.2f %16.2f %8.2f", n, w, m, w / m);
        if (prev_w > 0) std::printf("   growth x%.1f (work table), x%.1f (memory)", w / prev_w, m / prev_m);
        std::printf("\n");
        prev_w = w;
        prev_m = m;
    }
    double w6 = ms_of(r, "BM_WorkTableSortDedup/1000000"), m6 = ms_of(r, "BM_InMemorySortUnique/1000000");
    if (w6 > 0 && m6 > 0)
        std::printf("sort and de-duplicate 10^6 rows: %.2f times the in-memory time (target at most 3): %s\n",
                    w6 / m6, w6 / m6 <= 3.0 ? "met" : "NOT met");
    double h4 = ms_of(r, "BM_HashDistinct/10000"), h5 = ms_of(r, "BM_HashDistinct/100000"),
           h6 = ms_of(r, "BM_HashDistinct/1000000");
    if (h4 > 0 && h5 > 0 && h6 > 0)
        std::printf("DISTINCT through $$HASH: 10^4 rows %.2f ms (in the cache), 10^5 rows %.2f ms, 10^6 rows "
                    "%.2f ms (growth x%.1f once the table outgrows the cache)\n", h4, h5, h6, h6 / h5);
    return 0;
}
