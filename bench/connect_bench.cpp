// A connect and disconnect of a data source whose dictionary exists, in microseconds, whole and
// by kernel step: the settings load, the page cache and scratch file, the dictionary store, the
// catalog's look-ups, the look-up tables. Until prepare, execute and fetch are built, the
// engine's own SQL runs on their doubles, so the SQL steps show the result sets' share only.
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/odbcapi.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ker.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "tests/doubles/api_exec_doubles.h"

namespace {

struct Source {
    std::string dir;
    int32_t henv = 0, hdbc = 0;
    CON* con = nullptr;
    Source() {
        exec_doubles().record = false;
        char tmpl[] = "/tmp/orvex-connect-XXXXXX";
        dir = mkdtemp(tmpl);
        if (chdir(dir.c_str()) != 0) std::abort();
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nLogLevel=0\n[Data Sources]\ndemo=Active\n[demo]\nTempDir="
                                            << dir << "\nNewDictionaryDir=" << dir << "\nDictionary=" << dir << "/demo.kpr\n";
        SQLAllocEnv(&henv);
        SQLAllocConnect(henv, &hdbc);
        con = CON_Deref(hdbc);
        if (SQLConnect(hdbc, "demo", -3, "bench", -3, "$$ZADUZOZOR C", -3) != 0 || SQLDisconnect(hdbc) != 0) std::abort();
    }
};
Source& source() {
    static Source s;
    return s;
}

void BM_ConnectDisconnect(benchmark::State& state) {
    Source& s = source();
    for (auto _ : state) {
        if (SQLConnect(s.hdbc, "demo", -3, "bench", -3, "x", -3) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        SQLDisconnect(s.hdbc);
    }
}
BENCHMARK(BM_ConnectDisconnect)->Unit(benchmark::kMicrosecond);

// The steps on a connection set up as the connect leaves it before each one.
struct Prepared {
    CON* con;
    Prepared() : con(source().con) {
        KER_Link(con);
        CON_SetDSN(con, "demo");
        CON_SetUID(con, "bench");
        CON_SetPWD(con, "x");
    }
    ~Prepared() {
        con->Connected = 0;
        CON_Purge(con);
    }
};

void BM_StepSettings(benchmark::State& state) {
    Prepared p;
    for (auto _ : state) benchmark::DoNotOptimize(CON_PreConfig(p.con));
}
BENCHMARK(BM_StepSettings)->Unit(benchmark::kMicrosecond);

void BM_StepCacheAndScratchFile(benchmark::State& state) {
    Prepared p;
    CON_PreConfig(p.con);
    for (auto _ : state) {
        TFSB_Init(p.con);
        TFS_Init(p.con);
        TFS_CloseAll(p.con);
    }
}
BENCHMARK(BM_StepCacheAndScratchFile)->Unit(benchmark::kMicrosecond);

void BM_StepDictionaryStore(benchmark::State& state) {
    Prepared p;
    CON_PreConfig(p.con);
    TFSB_Init(p.con);
    TFS_Init(p.con);
    for (auto _ : state) {
        KPR_Connect(p.con);
        KPR_Disconnect(p.con);
    }
    TFS_CloseAll(p.con);
}
BENCHMARK(BM_StepDictionaryStore)->Unit(benchmark::kMicrosecond);

void BM_StepCatalog(benchmark::State& state) {
    Prepared p;
    CON_PreConfig(p.con);
    for (auto _ : state) {
        CAT_Initialise(p.con, 1);
        CAT_Free(p.con);
    }
}
BENCHMARK(BM_StepCatalog)->Unit(benchmark::kMicrosecond);

void BM_StepLookupTables(benchmark::State& state) {
    Prepared p;
    for (auto _ : state) KER_TempTables(p.con);
}
BENCHMARK(BM_StepLookupTables)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nconnect + disconnect: %.1f us\n", reporter.real_ns("BM_ConnectDisconnect") / 1e3);
    const char* steps[][2] = {{"settings", "BM_StepSettings"}, {"page cache and scratch file", "BM_StepCacheAndScratchFile"},
                              {"dictionary store", "BM_StepDictionaryStore"}, {"catalog look-ups", "BM_StepCatalog"},
                              {"look-up tables", "BM_StepLookupTables"}};
    for (const auto& s : steps) std::printf("  %-28s %8.1f us\n", s[0], reporter.real_ns(s[1]) / 1e3);
    benchmark::Shutdown();
    return 0;
}
