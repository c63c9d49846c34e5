// Tests of the environment object and the call-interface frame on it: handle checks (-2),
// the trap (-1) with its diagnostic, nested calls and the clearing of diagnostics per call.
#include "engine/api/env.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "engine/api/con.h"
#include "engine/api/entry.h"
#include "engine/api/map.h"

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

}  // namespace
