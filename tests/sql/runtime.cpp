// runtime.cpp - the script runner's stand-in runtime (runtime.h).
#include "tests/sql/runtime.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/support/bbruntime.h"

namespace {

constexpr long kZmrBannerKey = 7010;   // the ZMR lock manager's banner; the segment and semaphores follow

std::unique_ptr<FakeRuntime> g_runtime;
int g_locks = 0;

}  // namespace

std::string SqlRuntimeLine(const std::vector<std::string>& w) {
    if (w[0] == "runtime") {
        if (g_runtime) return "";
        FakeLayout layout;
        layout.fixed_banner_key = kZmrBannerKey;
        g_runtime = std::make_unique<FakeRuntime>(layout);
        if (!g_runtime->ok()) {
            g_runtime.reset();
            return "the runtime's lock tables could not be made (keys in use?)";
        }
        return "";
    }
    if (w[0] == "end") {   // the script is over: its runtime goes
        g_runtime.reset();
        g_locks = 0;
        return "";
    }
    if (!g_runtime) return "no .runtime before ." + w[0];
    if (w[0] == "lock") {
        if (w.size() != 4) return "usage: .lock NAME FIRST LAST";
        // As a job of the runtime would: its own pid and job number, one lock entry each.
        g_runtime->PlantLock(g_locks, 4242, 7, 50 + g_locks, w[1].c_str(), uint32_t(std::atol(w[2].c_str())),
                             uint32_t(std::atol(w[3].c_str())));
        ++g_locks;
        return "";
    }
    for (int slot = 0; slot < g_locks; ++slot) std::memset(g_runtime->seg + g_runtime->lt_off + 4 + slot * 32, 0, 32);
    g_runtime->SetInUseCount(0);
    g_locks = 0;
    return "";
}
