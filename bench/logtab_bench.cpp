// The log tables and the profiler's cost on a statement. Prints, beside each other:
//  - 100,000 server-log entries read through the KPRLOG driver against reading the same file's
//    lines with std::getline (target: at most 4 times);
//  - a statement closed while profiling is allowed but switched off (the ProfilerON check of the
//    start-up directory's INI) against one stat() of that INI (target: at most 2 times).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "common/prolog.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"

namespace {

// Sets up a working directory with a generated log and INI, then runs two pairs of benchmarks,
// each a measured operation and its baseline. All four get the directory through workplace(),
// which creates it on first use and makes it the current directory of the process. main collects
// the times by benchmark name and ratio() prints each pair against its limit.
constexpr int kEntries = 100000;

// A private directory that the process works in, holding the log and the INI.
struct Workplace {
    std::string dir;
    Workplace() {
        char tmpl[] = "/tmp/orvex-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        // Stops the process if the directory cannot be entered, as the benchmarks count on working
        // inside it.
        if (chdir(dir.c_str()) != 0) std::abort();
        // The temporary stream is closed at the end of this statement, so the INI is complete on
        // disk before any benchmark reads it.
        std::ofstream(dir + "/orvexsd.ini") << "[Configuration Settings]\nProfilerTrace=Y\nProfilerON=0\n";
        std::ofstream log(dir + "/vuzedor.log");
        for (int i = 0; i < kEntries; ++i) {
            // Mixes three entry shapes of 3, 2 and 3 lines. With 100,000 entries they come to
            // 33,334, 33,333 and 33,333, or 266,667 lines in all.
            switch (i % 3) {
            case 0:
                log << "ERR: 05/Jan/97 10:15:02 orvex 70001:\n--- errno: 02\n---  Cannot open file /data/x" << i << ".dat.\n";
                break;
            case 1:
                log << "WRN: 05/Jan/26 23:59:59 orvex 70001:\n---  Dictionary entry " << i << " is old.\n";
                break;
            default:
                // The message runs over a line break, and its second line has no leading dashes,
                // so a reader has to join it to the entry before.
                log << "INF: 12/Mar/24 08:00:00 administrator 123456:\n---  A message long enough to be wrapped by the log writer continues on\n"
                       "the second line of the entry " << i << " and then ends.\n";
            }
        }
    }
    // The files are deleted by full path, then the process leaves the directory and removes it
    // once it is empty.
    ~Workplace() {
        std::remove((dir + "/vuzedor.log").c_str());
        std::remove((dir + "/orvexsd.ini").c_str());
        if (chdir("/") == 0) rmdir(dir.c_str());
    }
};
Workplace& workplace() {
    static Workplace w;
    return w;
}

void BM_GetlineScan(benchmark::State& state) {
    const std::string path = workplace().dir + "/vuzedor.log";
    for (auto _ : state) {
        // The file is opened anew on each pass, so the baseline includes the cost of opening it.
        std::ifstream in(path);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) n += line.size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_GetlineScan)->Unit(benchmark::kMillisecond);

void BM_KprlogScan(benchmark::State& state) {
    // Nothing below names the log's path, so this call makes sure that the log exists and that the
    // process works in its directory.
    workplace();
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    con->GR_Security = 1;
    CON_SetGR_UID(con, "dba");
    KER_Link(con);
    STMT* stmt = STMT_New(con);
    struct Col { const char* name; int32_t type; int32_t precision; };
    // The ten rows must agree with the count passed to TAB_New and with the bound of the loop that
    // adds the columns.
    const Col cols[] = {{"type", 1, 3}, {"date", 9, 10}, {"time", 10, 8}, {"username", 1, 10}, {"pid", 4, 10},
                        {"src_fname", 1, 10}, {"src_lineno", 5, 5}, {"errno", 5, 5}, {"errno_msg", 1, 30}, {"details", 1, 254}};
    TAB* tab = TAB_New(stmt, "kprlog", 10, 0);
    for (int i = 0; i < 10; ++i) TAB_AddCol(tab, i + 1, cols[i].type, cols[i].precision, 0, cols[i].name, 1, 1);
    TAB_SetType(tab, DS_Lookup(con, "KPRLOG"));
    TAB_AllocBuffers(tab);
    // Setting up and opening the table happens once, outside the timed loop; each pass then only
    // rewinds and reads.
    if (TIO_Initialise(tab) != 0 || TIO_Open(tab) != 0) {
        state.SkipWithError("the log table does not open");
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        TIO_Rewind(tab);
        // Reset on each pass, so after the loop it holds the count of the last pass alone.
        rows = 0;
        while (TIO_Sequential(tab) == TIO_OK) ++rows;
    }
    // Each entry must come back as one row, however many lines it has: 266,667 lines give 100,000
    // rows. Otherwise the benchmark is reported as an error, since its time would not cover the
    // full work.
    if (rows != kEntries) state.SkipWithError("not every entry came back");
    TIO_Close(tab);
    // The objects go in the reverse order of their creation, because each was made from the one
    // before.
    STMT_Destroy(stmt);
    CON_Destroy(con);
    ENV_Destroy(env);
}
BENCHMARK(BM_KprlogScan)->Unit(benchmark::kMillisecond);

void BM_StatStartupIni(benchmark::State& state) {
    const std::string ini = workplace().dir + "/orvexsd.ini";
    for (auto _ : state) {
        struct stat st {};
        benchmark::DoNotOptimize(stat(ini.c_str(), &st));
    }
}
BENCHMARK(BM_StatStartupIni);

void BM_ClosedStatementProfilingOff(benchmark::State& state) {
    // This copy has to outlive the loop, since st.startup_dir points into its characters.
    const std::string dir = workplace().dir;
    PrologStatement st {};
    st.sql = "select a from t";
    st.startup_dir = dir.c_str();
    // The parse time is taken once, so every pass hands over the same statement record and the
    // clock call is not timed.
    gettimeofday(&st.parsed, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(PROLOG_Msg(st));
}
BENCHMARK(BM_ClosedStatementProfilingOff);

// Compares two benchmarks by real time in nanoseconds; unit only scales the printed figures and
// cancels out of the ratio. With 120e6 and 40e6 ns and a unit of 1e6 it prints 120.00 against
// 40.00 and a ratio of 3.00, which is within a target of 4.
void ratio(const bench::TimeReporter& r, const char* what, const char* mine, const char* base, double target, double unit, const char* unit_name) {
    const double a = r.real_ns(mine), b = r.real_ns(base);
    // Prints nothing when the first time is negative or the base is not above zero, which also
    // rules out a division by zero.
    if (a < 0 || b <= 0) return;
    std::printf("%-44s %10.2f %s  against %10.2f %s: ratio %.2f (target at most %.2f)%s\n", what, a / unit, unit_name,
                b / unit, unit_name, a / b, target, a / b <= target ? "" : "  ** above target **");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    ratio(reporter, "100,000 log entries through KPRLOG (ms)", "BM_KprlogScan", "BM_GetlineScan", 4.0, 1e6, "ms");
    ratio(reporter, "closed statement, profiling off (us)", "BM_ClosedStatementProfilingOff", "BM_StatStartupIni", 2.0, 1e3, "us");
    benchmark::Shutdown();
    return 0;
}
