// Byte code of long IN lists: GEN_GenPred on the resolved WHERE of
//   SELECT ID FROM T1 WHERE GRP IN (0, 1, ..., n - 1)
// and the same predicate as the planned level's filter (PLAN_GenFilter), for n from 1,250 to
// 15,000 items. Parse, resolution and planning are outside the timed part. Prints the time per
// item of each size; target: compiling grows linearly, the time per item at 10,000 items at most
// 1.5 times that at 1,250 (a buffer growing by a fixed step would copy the program once per step
// and grow quadratically).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/mm.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/code.h"
#include "engine/compiler/gen.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/planact.h"
#include "engine/compiler/ptree.h"
#include "engine/datasource/ds.h"
#include "tests/doubles/rset_double.h"

namespace {

const int kSizes[] = {1250, 2500, 5000, 10000, 15000};   // 2-byte jumps hold about 16,000 items

// T1: ID INTEGER, GRP INTEGER; T1ID unique (ID); 100,000 rows.
RsetDoubleDb dictionary() {
    RsetDoubleDb db;
    const RsetValue none;
    db.tables.push_back({"kprtables", {"qualifier", "owner", "tabname", "tabid", "tabtype", "ncols", "nindices", "nrows"},
                         {{none, "BOB", "T1", "101", "T", "2", "1", "100000"}}, {}});
    db.tables.push_back({"kprcolumns", {"colname", "tabid", "colno", "coltype", "collength", "colscale", "notnull"},
                         {{"ID", "101", "1", "4", "0", "0", "0"}, {"GRP", "101", "2", "4", "0", "0", "0"}}, {}});
    db.tables.push_back({"kprindices", {"qualifier", "idxname", "owner", "tabid", "idxtype", "ndistinct", "npart", "part1"},
                         {{none, "T1ID", "BOB", "101", "U", "0", "1", "1"}}, {}});
    db.tables.push_back({"kprsources", {"tabname", "source", "path"}, {}, {}});
    db.tables.push_back({"kpruser", {"user", "password"}, {}, {}});
    db.tables.push_back({"kprauth", {"tabid", "user", "colno", "access"}, {}, {}});
    db.tables.push_back({"kprviews", {"tabid", "seqno", "viewtext"}, {}, {}});
    db.tables.push_back({"kprstats", {"qualifier", "owner", "tabname", "indno", "npart", "part1"}, {}, {}});
    db.tables.push_back({"kpraltind", {"tabname", "thisno", "realidx", "unique", "npart", "part1"}, {}, {}});
    for (const char* name : {"kprextsrc", "kprexttype", "kprextfunc"}) db.tables.push_back({name, {"qualifier", "owner", "type"}, {}, {}});
    return db;
}

std::string in_list(int n) {
    std::string s = "SELECT ID FROM T1 WHERE GRP IN (0";
    for (int i = 1; i < n; ++i) s += ", " + std::to_string(i);
    return s + ")";
}

struct Engine {
    RsetDoubleDb db = dictionary();
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    int32_t handle = MAP_HAlloc(con);
    STMT* stmt = nullptr;
    Engine() {
        rset_double_db() = &db;
        KER_Link(con);
        con->JoinEngine = 1;
        CAT_Initialise(con, 1);
        stmt = STMT_New(con);
        STMT_SetDetail(stmt, 270, nullptr);
    }
    ~Engine() {
        CAT_Free(con);
        STMT_Destroy(stmt);
        MAP_HFree(handle);
        rset_double_db() = nullptr;
    }
};

// Counters: the program's bytes and the temporary pool's growth while generating.
void BM_Gen(benchmark::State& state, bool through_plan) {
    Engine e;
    const std::string sql = in_list(static_cast<int>(state.range(0)));
    double bytes = 0, pool = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Ptree* tree = ParseSQL(e.stmt, sql.c_str(), -3);
        CAT_Resolve(tree);
        auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(tree))->query);
        if (through_plan) GeneratePlan(tree);
        CODE* code = STMT_Code(e.stmt);
        const size_t before = MM_Allocated(e.stmt->temp_pool);
        state.ResumeTiming();
        if (through_plan) {
            PLAN_GenFilter(PLAN_OfQuery(q), 0, code, 2);
        } else {
            CODE_Init(code);
            GEN_GenPred(q->tabexp->where, code, nullptr);
            CODE_End(code);
        }
        state.PauseTiming();
        bytes = static_cast<double>(CODE_Len(code));
        pool = static_cast<double>(MM_Allocated(e.stmt->temp_pool) - before);
        state.ResumeTiming();
    }
    state.counters["bytes"] = bytes;
    state.counters["pool"] = pool;
}

}  // namespace

int main(int argc, char** argv) {
    for (int n : kSizes) {
        benchmark::RegisterBenchmark("BM_GenPred", BM_Gen, false)->Arg(n);
        benchmark::RegisterBenchmark("BM_GenFilter", BM_Gen, true)->Arg(n);
    }
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nIN-list code per item (target: linear; 10,000 items at most 1.5x the per-item time of 1,250):\n");
    for (const char* name : {"BM_GenPred", "BM_GenFilter"}) {
        const double base = reporter.real_ns(std::string(name) + "/1250") / 1250;
        for (int n : kSizes) {
            const std::string key = std::string(name) + "/" + std::to_string(n);
            if (!reporter.has(key) || base <= 0) continue;
            const double per = reporter.real_ns(key) / n;
            std::printf("  %-12s %6d items %10.0f ns  %6.1f ns/item  x%4.2f  %7.0f bytes  pool +%.0f bytes%s\n", name, n,
                        reporter.real_ns(key), per, per / base, reporter.counter(key, "bytes"), reporter.counter(key, "pool"),
                        n == 10000 ? (per <= 1.5 * base ? "  ok" : "  OVER") : "");
        }
    }
    benchmark::Shutdown();
    return 0;
}
