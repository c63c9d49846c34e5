// NUMERIC addition and comparison against double arithmetic on the same values.
// Prints the two ratios at the end; targets: comparison of normalised values at most 5 times
// the double comparison, addition at most 30 times the double addition.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/exec/num.h"

namespace {

// A fixed set of random decimals is built once, each held both as an encoded NUMERIC and as a
// double parsed from the same text. The four benchmarks walk that set in the same way, combining
// each value with its neighbour, so a NUMERIC loop and its double counterpart differ only in the
// operation. Being a power of two, the count lets the index wrap with a bit mask instead of a
// division, which would weigh on the very short double loops.
constexpr size_t kValues = 1024;

struct Data {
    std::vector<std::vector<uint8_t>> nums;
    std::vector<double> doubles;
    Data() {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> digits(1, 9), cents(0, 99), sign(0, 3);
        for (size_t i = 0; i < kValues; ++i) {
            std::string text = sign(rng) == 0 ? "-" : "";
            int n = digits(rng);
            // The first digit is drawn from 1 to 9, so there is no leading zero. A sign draw of 0,
            // a length of 3, digits 4, 0, 7 and cents 5 give "-407.05".
            for (int k = 0; k < n; ++k) text += char('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
            char frac[8];
            std::snprintf(frac, sizeof frac, ".%02d", cents(rng));
            text += frac;
            std::vector<uint8_t> v(NUM_MAX);
            NUM_FromChar(text.c_str(), v.data());
            nums.push_back(v);
            doubles.push_back(std::stod(text));
        }
    }
};
// Built on the first call, which each benchmark makes before its timed loop, so the parsing is not
// measured.
const Data& data() {
    static const Data d;
    return d;
}

void BM_NumAdd(benchmark::State& state) {
    const Data& d = data();
    uint8_t out[NUM_MAX];
    size_t i = 0;
    for (auto _ : state) {
        NUM_Add(d.nums[i].data(), d.nums[(i + 1) % kValues].data(), out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kValues;
    }
}
void BM_DoubleAdd(benchmark::State& state) {
    const Data& d = data();
    size_t i = 0;
    for (auto _ : state) {
        double r = d.doubles[i] + d.doubles[(i + 1) % kValues];
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kValues;
    }
}
void BM_NumCompare(benchmark::State& state) {
    const Data& d = data();
    size_t i = 0;
    for (auto _ : state) {
        int r = NUM_Compare(d.nums[i].data(), d.nums[(i + 1) % kValues].data());
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kValues;
    }
}
void BM_DoubleCompare(benchmark::State& state) {
    const Data& d = data();
    size_t i = 0;
    for (auto _ : state) {
        double a = d.doubles[i], b = d.doubles[(i + 1) % kValues];
        // Gives a three-way result rather than a single less-than, to match the kind of answer
        // NUM_Compare returns.
        int r = a < b ? -1 : (a > b ? 1 : 0);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % kValues;
    }
}
BENCHMARK(BM_NumAdd);
BENCHMARK(BM_DoubleAdd);
BENCHMARK(BM_NumCompare);
BENCHMARK(BM_DoubleCompare);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Yields 0.0 when the first benchmark did not run or the second has no positive time, so a
    // printed 0.00 means not measured.
    auto ratio = [&](const char* a, const char* b) {
        return reporter.has(a) && reporter.real_ns(b) > 0 ? reporter.real_ns(a) / reporter.real_ns(b) : 0.0;
    };
    std::printf("NUMERIC compare / double compare: %.2f (target at most 5)\n", ratio("BM_NumCompare", "BM_DoubleCompare"));
    std::printf("NUMERIC add / double add:         %.2f (target at most 30)\n", ratio("BM_NumAdd", "BM_DoubleAdd"));
    benchmark::Shutdown();
    return 0;
}
