// The byte-code interpreter against compiled C++: the 8-instruction filter
//   A > 100 AND B < 5000
// (OP_COLUMN, OP_INT1, OP_GT, OP_COLUMN, OP_INT2, OP_LT, OP_AND, OP_END) runs over one million in-memory rows, each first loaded into the table's row
// buffer as a driver would; the same predicate written as a C++ lambda reads the same row
// buffer. Prints rows per second of both, their time ratio (target: the interpreter takes at
// most 10 times the lambda's time) and the allocations counted during the interpreter's runs
// (target: zero per run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "engine/exec/interp.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/stk.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/exec_tables.h"

// ---- allocation counter: every heap allocation of the process passes here.
namespace {
std::atomic<long> g_allocations{0};
}
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* operator new(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

constexpr size_t kRows = 1000000;

struct SourceRow {
    int32_t a, b, c;
};

const std::vector<SourceRow>& Source() {
    static const std::vector<SourceRow> rows = [] {
        std::vector<SourceRow> v(kRows);
        uint32_t x = 2463534242u;
        for (SourceRow& r : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            r = {static_cast<int32_t>(x % 200), static_cast<int32_t>((x >> 8) % 10000), static_cast<int32_t>((x >> 20) % 10)};
        }
        return v;
    }();
    return rows;
}

// A one-table query of a real statement: three INTEGER columns whose fields in the table's row
// buffer the rows are loaded into.
struct World {
    ExecStmt st;
    QRY* query = QRY_New(st.stmt(), 1, 0, 0);
    TAB* table = ExecNewTable(st.stmt(), "T", {{"A", 1, 4, 10}, {"B", 2, 4, 10}, {"C", 3, 4, 10}});
    COL *a = &table->cols[0], *b = &table->cols[1], *c = &table->cols[2];
    World() {
        QRY_SetTable(query, 0, table);
        a->null = b->null = c->null = 0;
    }
    void Load(const SourceRow& r) {
        std::memcpy(a->field, &r.a, 4);
        std::memcpy(b->field, &r.b, 4);
        std::memcpy(c->field, &r.c, 4);
    }
};

const uint8_t kFilter[] = {OP_COLUMN, 0, 1, OP_INT1, 100, OP_GT,
                           OP_COLUMN, 0, 2, OP_INT2, 0x13, 0x88, OP_LT, OP_AND, OP_END};

long g_interp_allocations = -1;   // allocations during the last measured interpreter pass
long g_interp_runs = 0;

void BM_Interpreter(benchmark::State& state) {
    World w;
    const std::vector<SourceRow>& rows = Source();
    Interpret(w.query, kFilter);   // the first run makes the query's stack
    for (auto _ : state) {
        long before = g_allocations.load();
        size_t hits = 0;
        for (const SourceRow& r : rows) {
            w.Load(r);
            hits += Interpret(w.query, kFilter) != 0;
        }
        g_interp_allocations = g_allocations.load() - before;
        g_interp_runs = static_cast<long>(rows.size());
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
    state.counters["allocs_per_run"] = static_cast<double>(g_interp_allocations) / static_cast<double>(rows.size());
}
BENCHMARK(BM_Interpreter)->Unit(benchmark::kMillisecond);

void BM_Lambda(benchmark::State& state) {
    World w;
    const std::vector<SourceRow>& rows = Source();
    auto field = [](COL* col) {
        int32_t v;
        std::memcpy(&v, col->field, 4);
        return v;
    };
    auto filter = [&](World& x) { return field(x.a) > 100 && field(x.b) < 5000; };
    for (auto _ : state) {
        size_t hits = 0;
        for (const SourceRow& r : rows) {
            w.Load(r);
            benchmark::DoNotOptimize(w.a->field);
            hits += filter(w);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_Lambda)->Unit(benchmark::kMillisecond);

class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_row;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ns_per_row[r.run_name.function_name] =
                    r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations) / kRows;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto interp = reporter.ns_per_row.find("BM_Interpreter");
    auto lambda = reporter.ns_per_row.find("BM_Lambda");
    if (interp != reporter.ns_per_row.end() && lambda != reporter.ns_per_row.end()) {
        double ratio = interp->second / lambda->second;
        std::printf("interpreter: %.0f rows/s (%.1f ns/row); lambda: %.0f rows/s (%.1f ns/row); ratio %.1f "
                    "(target at most 10): %s\n",
                    1e9 / interp->second, interp->second, 1e9 / lambda->second, lambda->second, ratio,
                    ratio <= 10.0 ? "met" : "NOT met");
        std::printf("allocations during %ld interpreter runs: %ld (%.3f per run; target 0): %s\n", g_interp_runs,
                    g_interp_allocations, g_interp_runs ? double(g_interp_allocations) / double(g_interp_runs) : 0.0,
                    g_interp_allocations == 0 ? "met" : "NOT met");
    }
    return 0;
}
