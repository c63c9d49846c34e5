// Field conversions: 10^6 values read (ToSQL) and written (FromSQL) through int_charTE (9
// digits, 2 decimals) and bcd (5 bytes, 2 decimals), beside NUM_FromChar on the same 10^6 value
// texts in the same run. Prints each time over the NUM_FromChar time; target at most 1 for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/bbfiles/conv.h"
#include "engine/exec/num.h"

namespace {

// Times two field conversions in both directions against the plain number parser, all over one
// shared data set. The texts feed the parser and the writes; the fields made from those same texts
// feed the reads. Every benchmark iteration passes over the whole set, and main divides the
// reported times by the parser's.
constexpr size_t kValues = 1000000;
constexpr int32_t kDecimals = 2;

// The members initialise in declaration order, which matters: con needs env, and both conversion
// look-ups need con.
struct Data {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    int32_t int_charTE = CONV_Type(con, "int_charTE");
    int32_t bcd = CONV_Type(con, "bcd");
    std::vector<std::string> texts;
    std::vector<char> te_fields;    // 9 bytes each
    std::vector<char> bcd_fields;   // 5 bytes each
    Data() {
        // The fixed seed gives the same texts on every run, so that runs can be compared.
        std::mt19937 rng(11);
        texts.reserve(kValues);
        for (size_t i = 0; i < kValues; ++i) {
            // One to seven whole digits plus two decimals make at most nine digits, the width of
            // the int_charTE field.
            const int digits = 1 + static_cast<int>(rng() % 7);
            std::string t = rng() % 3 == 0 ? "-" : "";
            // The first digit is 1 to 9, so no text has leading zeros: three digits give 100 to
            // 999.
            for (int k = 0; k < digits; ++k) t += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
            char frac[4];
            std::snprintf(frac, sizeof frac, ".%02u", static_cast<unsigned>(rng() % 100));
            texts.push_back(t + frac);
        }
        te_fields.resize(kValues * 9);
        bcd_fields.resize(kValues * 5);
        for (size_t i = 0; i < kValues; ++i) {
            // Fields lie end to end without separators: value 2 takes bytes 18 to 26 here and
            // bytes 10 to 14 in bcd_fields.
            CONV_FromSQL(con, int_charTE, texts[i].c_str(), 9, kDecimals, &te_fields[i * 9]);
            CONV_FromSQL(con, bcd, texts[i].c_str(), 5, kDecimals, &bcd_fields[i * 5]);
        }
    }
};
Data& data() {
    static Data d;
    return d;
}

void BM_NumFromChar(benchmark::State& state) {
    Data& d = data();
    uint8_t num[NUM_MAX];
    for (auto _ : state)
        for (size_t i = 0; i < kValues; ++i) {
            NUM_FromChar(d.texts[i].c_str(), num);
            benchmark::DoNotOptimize(num);
        }
}

// The length is also the stride through the fields, so it must equal the width they were filled
// with.
void to_sql(benchmark::State& state, int32_t conversion, const std::vector<char>& fields, int32_t length) {
    Data& d = data();
    char text[64];
    for (auto _ : state)
        for (size_t i = 0; i < kValues; ++i) {
            CONV_ToSQL(d.con, conversion, &fields[i * static_cast<size_t>(length)], length, kDecimals, text);
            benchmark::DoNotOptimize(text);
        }
}

void from_sql(benchmark::State& state, int32_t conversion, int32_t length) {
    Data& d = data();
    char field[16];
    for (auto _ : state)
        for (size_t i = 0; i < kValues; ++i) {
            CONV_FromSQL(d.con, conversion, d.texts[i].c_str(), length, kDecimals, field);
            // Keeps the compiler from dropping a result that nothing reads.
            benchmark::DoNotOptimize(field);
        }
}

void BM_IntCharTE_ToSQL(benchmark::State& s) { to_sql(s, data().int_charTE, data().te_fields, 9); }
void BM_IntCharTE_FromSQL(benchmark::State& s) { from_sql(s, data().int_charTE, 9); }
void BM_Bcd_ToSQL(benchmark::State& s) { to_sql(s, data().bcd, data().bcd_fields, 5); }
void BM_Bcd_FromSQL(benchmark::State& s) { from_sql(s, data().bcd, 5); }

BENCHMARK(BM_NumFromChar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntCharTE_ToSQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntCharTE_FromSQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bcd_ToSQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bcd_FromSQL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the data before any timing; otherwise the first benchmark to run would do it.
    data();
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.real_ns("BM_NumFromChar");
    auto line = [&](const char* label, const char* name) {
        const double t = reporter.real_ns(name);
        // Without a usable time or base the line is left out, which also avoids dividing by zero.
        // With 40 ms over a base of 50 ms it prints 0.80.
        if (t < 0 || base <= 0) return;
        std::printf("%-22s %8.1f ms for 10^6 values, %.2f x NUM_FromChar %.1f ms (target at most 1)\n", label, t / 1e6,
                    t / base, base / 1e6);
    };
    line("int_charTE read", "BM_IntCharTE_ToSQL");
    line("int_charTE write", "BM_IntCharTE_FromSQL");
    line("bcd read", "BM_Bcd_ToSQL");
    line("bcd write", "BM_Bcd_FromSQL");
    benchmark::Shutdown();
    return 0;
}
