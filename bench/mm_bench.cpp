// Pool allocation against malloc/free: a statement-sized pool of 100k pieces of mixed sizes is
// allocated and purged, and the same pieces are allocated with malloc and freed one by one.
// Prints the time per piece of both and their ratio (the pool should take at most half).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "common/mm.h"

namespace {

constexpr size_t kPieces = 100000;

// Mostly small records (names, nodes, descriptors) and now and then a buffer of a few KB.
const std::vector<size_t>& Sizes() {
    static const std::vector<size_t> sizes = [] {
        std::vector<size_t> v;
        v.reserve(kPieces);
        uint32_t x = 12345;
        for (size_t i = 0; i < kPieces; ++i) {
            x = x * 1103515245u + 12345u;
            uint32_t r = (x >> 16) & 0x7fff;
            v.push_back(r % 100 == 0 ? 1024 + r % 3072 : 8 + r % 240);
        }
        return v;
    }();
    return sizes;
}

void BM_PoolAllocatePurge(benchmark::State& state) {
    const std::vector<size_t>& sizes = Sizes();
    MemPool* pool = MM_New(nullptr);
    for (auto _ : state) {
        for (size_t n : sizes) {
            auto* p = static_cast<char*>(MM_Allocate(pool, n));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
        }
        MM_Purge(pool);
    }
    MM_Release(pool);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}
BENCHMARK(BM_PoolAllocatePurge)->Unit(benchmark::kMillisecond);

void BM_MallocFree(benchmark::State& state) {
    const std::vector<size_t>& sizes = Sizes();
    std::vector<void*> pieces(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto* p = static_cast<char*>(std::malloc(sizes[i]));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
            pieces[i] = p;
        }
        for (void* p : pieces) std::free(p);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}
BENCHMARK(BM_MallocFree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.has("BM_PoolAllocatePurge") && reporter.has("BM_MallocFree")) {
        const double pool = reporter.real_ns("BM_PoolAllocatePurge") / kPieces;
        const double heap = reporter.real_ns("BM_MallocFree") / kPieces;
        const double ratio = pool / heap;
        std::printf("pool allocate+purge: %.2f ns/piece; malloc+free: %.2f ns/piece; ratio %.2f "
                    "(target at most 0.50): %s\n",
                    pool, heap, ratio, ratio <= 0.5 ? "met" : "NOT met");
    }
    return 0;
}
