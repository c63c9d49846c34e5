// inival_bench.cpp - validation of a large orvexsd.ini, and the unchanged-file check the daemon
// runs before every accept. Targets: a file of 250 data-source sections of 100 directives each
// validates in under 20 ms; the check of an unchanged file takes under 10 microseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "bench/bench_util.h"
#include "common/inival.h"

namespace {

// Builds a temporary orvexsd.ini, then times a full validation of it and the repeated
// unchanged-file check. The path and its directory live in globals that write_big_file fills, so
// it has to run before either benchmark. main then compares the measured times with the two
// targets and removes the file and directory.
std::string g_dir;
std::string g_file;

// A valid value for a directive table row.
std::string value_for(const Vinfo& v) {
    switch (v.type) {
        case VINFO_BOOL: return "Y";
        case VINFO_INT:
        // The lower bound is itself taken as a permitted value, so numeric directives need no
        // parsing here.
        case VINFO_DOUBLE: return v.minimum;
        case VINFO_TEXT:
            if (v.valid != nullptr) {
                std::string list = v.valid;
                // The valid values are separated by spaces and the first one is used: "Read Write"
                // would give "Read". With no space, find returns npos and substr keeps the whole
                // text.
                return list.substr(0, list.find(' '));
            }
            return "some text";
        default: return "/data/path/file.dat";
    }
}

void write_big_file() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/inival-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    g_dir = tmpl;
    g_file = g_dir + "/orvexsd.ini";
    std::string text = "[Configuration Settings]\nLogLevel=0\n[Data Sources]\n";
    // Each source is first listed under [Data Sources], and the second loop then writes a section
    // of the same name.
    for (int s = 0; s < 250; ++s) text += "ds" + std::to_string(s) + "=Orvex\n";
    for (int s = 0; s < 250; ++s) {
        text += "[ds" + std::to_string(s) + "]\n";
        for (int d = 0; d < 100; ++d) {
            // Takes the first 100 rows of the table in order, so Vinfo_dsd must have at least that
            // many. Together the sections hold 250 x 100 = 25,000 directive lines.
            const Vinfo& v = Vinfo_dsd[d];
            text += std::string(v.name) + "=" + value_for(v) + "\n";
        }
    }
    FILE* f = fopen(g_file.c_str(), "w");
    // fclose is checked too, because buffered text may only reach the disk, and fail, at that
    // point.
    if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        perror(g_file.c_str());
        exit(1);
    }
    if (chdir(g_dir.c_str()) != 0) exit(1);
    // A file that fails validation ends the run here, so the timings are never taken on the error
    // path.
    if (readOrvexsdFile(g_file.c_str()) != 0) {
        fprintf(stderr, "the generated file does not validate\n");
        exit(1);
    }
}

void BM_Validate250x100(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readOrvexsdFile(g_file.c_str()));
}
BENCHMARK(BM_Validate250x100)->Unit(benchmark::kMillisecond);

void BM_UnchangedCheck(benchmark::State& state) {
    char path[INI_PATH_SIZE];
    IniStamp stamp;
    // This untimed first call fills path and stamp, so the timed calls start from a stamp of the
    // current file.
    checkIniFile(path, &stamp);
    for (auto _ : state) benchmark::DoNotOptimize(checkIniFile(path, &stamp));
}
BENCHMARK(BM_UnchangedCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    write_big_file();
    benchmark::Initialize(&argc, argv);
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A benchmark filter on the command line can leave either benchmark out, so each result is
    // looked for before it is printed.
    if (reporter.has("BM_Validate250x100")) {
        const double validate_ms = reporter.real_ns("BM_Validate250x100") / 1e6;
        printf("validate 250 sections x 100 directives: %.2f ms (target < 20 ms) %s\n", validate_ms,
               validate_ms < 20 ? "OK" : "SLOW");
    }
    if (reporter.has("BM_UnchangedCheck")) {
        const double check_us = reporter.real_ns("BM_UnchangedCheck") / 1e3;
        printf("unchanged-file check: %.2f us (target < 10 us) %s\n", check_us, check_us < 10 ? "OK" : "SLOW");
    }

    // rmdir removes only an empty directory, so the file goes first.
    unlink(g_file.c_str());
    if (chdir("/") == 0) rmdir(g_dir.c_str());
    benchmark::Shutdown();
    return 0;
}
