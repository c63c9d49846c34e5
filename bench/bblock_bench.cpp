// Record locks through the runtime's shared-memory lock table against fcntl record locks: one
// lock + unlock of a 10-byte range through the table (semaphore 0 taken twice, the entries
// scanned) and one fcntl write lock + unlock on a file, in the same run. Prints both and their
// ratio (the table should take at most twice the fcntl pair). The table is a stand-in runtime's,
// made under keys of this process and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_util.h"
#include "engine/bbfiles/wqtlock.h"
#include "tests/support/bbruntime.h"

namespace {

FakeRuntime* g_runtime = nullptr;

void BM_TableLockUnlock(benchmark::State& state) {
    if (!g_runtime || !g_runtime->ok()) {
        state.SkipWithError("no lock table");
        return;
    }
    // A table with some other jobs' entries in it, as a busy runtime would have.
    for (int i = 0; i < 20; ++i) {
        char name[8];
        snprintf(name, sizeof name, "F%d", i);
        g_runtime->PlantLock(i, 4242, 3, 100 + i, name, 0, 99);
    }
    for (auto _ : state) {
        if (wqt_lock_t(1, "BENCH", 0, 10, 0) != 0 || wqt_unlock(1) != 0) {
            state.SkipWithError("lock failed");
            break;
        }
    }
}
BENCHMARK(BM_TableLockUnlock);

void BM_FcntlLockUnlock(benchmark::State& state) {
    char path[] = "/tmp/bblockbenchXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no file");
        return;
    }
    unlink(path);
    struct flock fl{};
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 10;
    for (auto _ : state) {
        fl.l_type = F_WRLCK;
        if (fcntl(fd, F_SETLK, &fl) != 0) break;
        fl.l_type = F_UNLCK;
        fcntl(fd, F_SETLK, &fl);
    }
    close(fd);
}
BENCHMARK(BM_FcntlLockUnlock);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    FakeLayout layout;
    layout.lt_entries = 200;
    FakeRuntime runtime(layout);
    g_runtime = &runtime;
    if (runtime.ok()) {
        wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, runtime.key_base, FakeRuntime::kKeyStep);
        if (zmr_lock_init(1, 0) != 0 || zmr_GetJobNo(1, 0) <= 0) g_runtime = nullptr;
    }
    bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.has("BM_TableLockUnlock") && reporter.has("BM_FcntlLockUnlock")) {
        const double table = reporter.real_ns("BM_TableLockUnlock");
        const double fcntl_ns = reporter.real_ns("BM_FcntlLockUnlock");
        const double ratio = table / fcntl_ns;
        std::printf("lock table lock+unlock: %.0f ns; fcntl lock+unlock: %.0f ns; ratio %.2f "
                    "(target at most 2.00): %s\n",
                    table, fcntl_ns, ratio, ratio <= 2.0 ? "met" : "NOT met");
    }
    return 0;
}
