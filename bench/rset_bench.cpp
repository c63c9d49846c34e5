// Internal result sets against the call-interface functions they drive: a cached set opened,
// read to its end and closed, against SQLExecute, SQLFetch and SQLFreeStmt called directly on a
// statement prepared and bound once (target: at most 1.2 times). Both run the real call
// interface on a table of five rows in a real dictionary, so the ratio is the result set's own
// cost over the statement's.
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/rset.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "bench/bench_dict.h"

namespace {

constexpr char kQuery[] = "select tabname, tabid from tabs where owner = ?";

struct Session {
    bench::DictSource source;
    int32_t hdbc = 0;
    CON* con = nullptr;
    Session() {
        if (!source.Connect() || !source.Run("create table tabs (tabname char(30), tabid integer, owner char(10))")) std::abort();
        for (int i = 0; i < 5; ++i)
            if (!source.Run("insert into tabs values ('table" + std::to_string(i) + "', " + std::to_string(i) + ", 'dba')")) std::abort();
        hdbc = source.hdbc;
        con = source.con;
    }
};
Session& session() {
    static Session s;
    return s;
}

void BM_CachedResultSet(benchmark::State& state) {
    CON* con = session().con;
    CON_RsetCache_Open(con);
    for (auto _ : state) {
        RSET* set = RSET_Create(con, kQuery);
        RSET_ParamText(set, 0, "dba");
        int n = 0;
        for (RSET_Open(set); !RSET_IsEOF(set); RSET_Next(set)) n += RSET_IntN(set, 1);
        benchmark::DoNotOptimize(n);
        RSET_Destroy(set);
    }
    CON_RsetCache_Close(con);
}
BENCHMARK(BM_CachedResultSet);

void BM_DirectCalls(benchmark::State& state) {
    int32_t hstmt = 0;
    SQLAllocStmt(session().hdbc, &hstmt);
    SQLPrepare(hstmt, kQuery, -3);
    char name[31];
    int32_t id = 0, name_len = 0, id_len = 0;
    char owner[] = "dba";
    SQLBindCol(hstmt, 1, 1, name, sizeof name, &name_len);
    SQLBindCol(hstmt, 2, 4, &id, 4, &id_len);
    for (auto _ : state) {
        SQLSetParam(hstmt, 1, 1, 12, 3, 0, owner, nullptr);
        SQLExecute(hstmt);
        int n = 0;
        while (SQLFetch(hstmt) == 0) n += id;
        benchmark::DoNotOptimize(n);
        SQLFreeStmt(hstmt, 0);
    }
    SQLFreeStmt(hstmt, 1);
}
BENCHMARK(BM_DirectCalls);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double set = reporter.real_ns("BM_CachedResultSet"), direct = reporter.real_ns("BM_DirectCalls");
    if (set >= 0 && direct > 0)
        std::printf("\ncached result set open/next/close: %.2f us against the calls themselves %.2f us: ratio %.2f "
                    "(target at most 1.20)%s\n", set / 1e3, direct / 1e3, set / direct, set / direct <= 1.2 ? "" : "  ** above target **");
    benchmark::Shutdown();
    return 0;
}
