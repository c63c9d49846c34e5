// Tests of the environment object and the call-interface frame on it: handle checks (-2),
// the trap (-1) with its diagnostic, nested calls and the clearing of diagnostics per call.
#include "engine/api/env.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/mm.h"
#include "engine/api/con.h"
#include "engine/api/entry.h"
#include "engine/api/map.h"
#include "tests/support/child.h"

namespace {

const std::string kPrefix = "[Quennel][QNODBC][orvexsd]";

// An environment registered in the handle map for the length of a test.
struct Registered {
    ENV* env = ENV_New();
    int32_t handle = MAP_HAlloc(env);
    ~Registered() {
        MAP_HFree(handle);
        if (env) {
            env->connections = nullptr;
            ENV_Destroy(env);
        }
    }
};

TEST(Environment, NewEnvironmentIsTaggedWithCenturyAndFirstRecord) {
    ENV* env = ENV_New();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->tag, ENV_TAG);
    EXPECT_NE(env->pool, nullptr);
    ASSERT_NE(env->errors, nullptr);
    EXPECT_EQ(env->errors->pending, 0);
    EXPECT_EQ(env->connections, nullptr);
    EXPECT_EQ(env->userexits, nullptr);   // the program links no user exits
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(ENV_GetCentury(env), (local.tm_year + 1900) / 100);
    auto* p = static_cast<unsigned char*>(ENV_Alloc(env, 100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(ENV_Alloc(env, 0), nullptr);
    ENV_Destroy(env);
}

TEST(Environment, BadAndForeignHandlesGiveMinusTwoWithoutRunningTheWork) {
    Registered r;
    int32_t foreign_object[8] = {CON_TAG};   // a connection's tag
    int32_t foreign = MAP_HAlloc(foreign_object);
    int32_t freed = MAP_HAlloc(r.env);
    MAP_HFree(freed);
    const int32_t bad[] = {999, 0, -1, r.handle + 100000, foreign, freed};
    for (int32_t h : bad) {
        bool ran = false;
        EXPECT_EQ(api_entry(h, ENV_OK, [&](ENV&) { ran = true; return 0; }), -2) << h;
        EXPECT_FALSE(ran) << h;
        EXPECT_EQ(ENV_Deref(h), nullptr) << h;
    }
    EXPECT_EQ(ENV_Deref(r.handle), r.env);
    MAP_HFree(foreign);
}

TEST(Environment, TrapEndsTheCallWithMinusOneAndLeavesItsDiagnostic) {
    Registered r;
    bool after = false;
    int16_t rc = api_entry(r.handle, ENV_OK, [&](ENV& env) {
        ENV_Error(__FILE__, __LINE__, &env, 42, "it failed");
        after = true;
        return 0;
    });
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(after);
    ERR* e = ENV_GetError(r.env);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ERR_State(e), "S1000");
    EXPECT_EQ(ERR_ErrNo(e), 42);
    EXPECT_EQ(ERR_ErrMsg(e), kPrefix + "it failed");
    EXPECT_EQ(ENV_GetError(r.env), nullptr);   // read back once

    EXPECT_EQ(api_entry(r.handle, ENV_OK, [&](ENV& env) {
                  ENV_ODBCError(__FILE__, __LINE__, &env, "S1010");
                  return 0;
              }), -1);
    e = ENV_GetError(r.env);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ERR_State(e), "S1010");
    EXPECT_EQ(ERR_ErrNo(e), 0);
    EXPECT_EQ(ERR_ErrMsg(e), kPrefix);
    EXPECT_EQ(api_entry(r.handle, ENV_OK, [](ENV&) { return 100; }), 100);   // the work's own code
}

TEST(Environment, DiagnosticsReadInPostingOrderAndClearedByTheNextCallOnThatObjectOnly) {
    Registered a, b;
    ENV_PostError(__FILE__, __LINE__, a.env, "01004", 1, "first");
    ENV_PostError(__FILE__, __LINE__, a.env, "S1000", 2, "second");
    ENV_PostError(__FILE__, __LINE__, b.env, "01004", 3, "other");
    EXPECT_EQ(api_entry(a.handle, ENV_OK, [](ENV&) { return 0; }), 0);
    EXPECT_EQ(ENV_GetError(a.env), nullptr);   // the call cleared a's records
    ERR* e = ENV_GetError(b.env);              // but not b's
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_ErrNo(e), 3);

    EXPECT_EQ(api_entry(a.handle, ENV_OK, [](ENV& env) {
                  ENV_PostError(__FILE__, __LINE__, &env, "01004", 1, "first");
                  ENV_PostError(__FILE__, __LINE__, &env, "S1000", 2, "second");
                  return 1;
              }), 1);
    ERR* first = ENV_GetError(a.env);
    ERR* second = ENV_GetError(a.env);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ERR_ErrNo(first), 1);
    EXPECT_EQ(ERR_ErrNo(second), 2);
    EXPECT_EQ(ENV_GetError(a.env), nullptr);
}

TEST(Environment, TrapEndsTheInnermostCallAndTheOuterCallsTrapIsBackAfterIt) {
    Registered r;
    int16_t inner = 0;
    bool outer_went_on = false;
    int16_t outer = api_entry(r.handle, ENV_OK, [&](ENV& env) {
        inner = api_entry(r.handle, ENV_OK, [](ENV& e) {
            ENV_Error(__FILE__, __LINE__, &e, 1, "inner failure");
            return 0;
        });
        outer_went_on = true;                                 // the inner trap ended only the inner call
        ENV_ODBCError(__FILE__, __LINE__, &env, "S1010");    // now the outer call's trap
        return 0;
    });
    EXPECT_EQ(inner, -1);
    EXPECT_TRUE(outer_went_on);
    EXPECT_EQ(outer, -1);
    ERR* e1 = ENV_GetError(r.env);
    ERR* e2 = ENV_GetError(r.env);
    ASSERT_TRUE(e1 && e2);
    EXPECT_EQ(ERR_ErrNo(e1), 1);
    EXPECT_STREQ(ERR_State(e2), "S1010");
}

TEST(Environment, DestroyIsRefusedWhileConnectionsRemain) {
    Registered r;
    CON* con = CON_New(r.env);
    ASSERT_EQ(r.env->connections, con);
    EXPECT_EQ(api_entry(r.handle, ENV_OK, [](ENV& env) { ENV_Destroy(&env); return 0; }), -1);
    ASSERT_EQ(ENV_Deref(r.handle), r.env);             // nothing freed
    EXPECT_EQ(r.env->connections, con);                // the connection stays
    EXPECT_EQ(con->Tag, CON_TAG);
    ERR* e = ENV_GetError(r.env);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ERR_State(e), "S1010");
    CON_Destroy(con);
    ASSERT_EQ(r.env->connections, nullptr);
    EXPECT_EQ(api_entry(r.handle, ENV_OK, [&](ENV& env) { ENV_Destroy(&env); return 0; }), 0);
    r.env = nullptr;                                   // destroyed by the call
}

TEST(Environment, OutOfMemoryReportPostsS1001AndTakesTheEnvironmentsTrap) {
    Registered r;
    EXPECT_EQ(api_entry(r.handle, ENV_OK, [](ENV& env) { GeneralMemoryError(&env); return 0; }), -1);
    ERR* e = ENV_GetError(r.env);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ERR_State(e), "S1001");
    EXPECT_EQ(ERR_ErrNo(e), 0);
    try {
        GeneralMemoryError(r.env);
        ADD_FAILURE() << "no trap";
    } catch (const ErrorTrap& t) {
        EXPECT_EQ(t.object, r.env);
        EXPECT_EQ(t.value, -1);
    }
}

// ---- memory exhaustion ---------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_ASAN 1
#endif

// Makes every further allocation of the process fail. Under AddressSanitizer its soft memory
// limit does it (the parent passes the limit in ASAN_OPTIONS): a touched ballast block takes the
// process past it, and the limit's periodic check is waited for. Otherwise the address space is
// limited to what is in use and every size class of the heap is used up.
void ExhaustMemory() {
#ifdef ORVEX_ASAN
    const size_t ballast = size_t{256} << 20;
    auto* fill = static_cast<char*>(std::malloc(ballast));
    if (fill == nullptr) _exit(6);
    std::memset(fill, 1, ballast);
    for (int i = 0; i < 200; ++i) {
        usleep(50000);
        void* probe = std::malloc(16);
        if (probe == nullptr) return;
        std::free(probe);
    }
    _exit(7);
#else
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages <= 0) _exit(6);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + 4 * 1024 * 1024;
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(7);
    while (std::malloc(size_t{1} << 20) != nullptr) {}
    for (size_t size = 8192; size >= 8; size -= 8)
        while (std::malloc(size) != nullptr) {}
#endif
}

// With memory exhausted, the pools report through their owner where they have one (S1001 on it
// and its trap, which ends the call with -1) and answer NULL otherwise; chains, root pools and
// new environments answer NULL. Nothing here may allocate once memory is gone, so the child
// reports the first failed check through its exit code.
TEST(Environment, ExhaustedMemoryIsReportedThroughThePoolsOwnerOrAnsweredWithNull) {
    if (!InFreshChild()) {
#ifdef ORVEX_ASAN
        ChildResult fresh = RunFreshTest(
            {{"ASAN_OPTIONS", "soft_rss_limit_mb=200:allocator_may_return_null=1:detect_leaks=0"}}, 120);
#else
        ChildResult fresh = RunFreshTest({}, 120);
#endif
        EXPECT_TRUE(fresh.ExitedWith(0)) << fresh.Describe();
        return;
    }
    ENV* env = ENV_New();
    if (env == nullptr) _exit(8);
    const int32_t h = MAP_HAlloc(env);
    MemPool* loose = MM_New(nullptr);
    void* small = MM_Allocate(env->pool, 8);
    MemBlkChain chain{};
    mbinit(&chain);
    if (loose == nullptr || small == nullptr || h < 0) _exit(9);
    ExhaustMemory();

    int code = 0;
    auto check = [&](bool ok, int c) {
        if (!ok && code == 0) code = c;
    };
    // A call that allocates through the environment's pool ends with -1 and one S1001 on it.
    auto ends_with_s1001 = [&](auto&& work) {
        const int16_t rc = api_entry(h, ENV_OK, [&](ENV& e) { work(e); return 0; });
        ERR* err = ENV_GetError(env);
        return rc == -1 && err != nullptr && std::strcmp(ERR_State(err), "S1001") == 0 &&
               ERR_ErrNo(err) == 0 && ENV_GetError(env) == nullptr;
    };
    check(MM_AllocateNoTrap(env->pool, 4096) == nullptr, 10);
    check(ENV_GetError(env) == nullptr, 11);                           // nothing was reported
    check(MM_Allocate(loose, 4096) == nullptr, 12);                    // no owner: NULL
    void* object = nullptr;
    check(MM_Root(16, &object) == nullptr, 13);
    check(mballoc(&chain, 2000) == nullptr, 14);
    check(ENV_New() == nullptr, 15);
    check(ends_with_s1001([](ENV& e) { MM_Allocate(e.pool, 4096); }), 16);
    check(ends_with_s1001([&](ENV& e) { MM_Reallocate(e.pool, small, 8, 4096); }), 17);
    check(ends_with_s1001([](ENV& e) { MM_New(&e); }), 18);
    check(ends_with_s1001([](ENV& e) { ENV_Alloc(&e, 4096); }), 19);
    _exit(code);
}

}  // namespace
