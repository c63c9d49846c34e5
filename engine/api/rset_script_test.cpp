// Internal result sets against answers the real engine cannot be made to give on demand: an
// execute and a fetch that answer "still executing" (the engine's own SQL runs with
// asynchronous execution off) and a column bind that fails (the sets bind only types the call
// interface accepts). The call interface is served by the scripted doubles
// (tests/doubles/api_exec_doubles.h); everything else about the sets runs on a real dictionary
// in rset_test.cpp.
#include "engine/api/rset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/stmt.h"
#include "head/trap.h"
#include "tests/doubles/api_exec_doubles.h"

namespace {

class ResultSet : public ::testing::Test {
protected:
    void SetUp() override {
        exec_doubles() = ExecDoubles{};
        env = ENV_New();
        ASSERT_NE(env, nullptr);
        con = CON_New(env);
        ASSERT_NE(con, nullptr);
        handle = MAP_HAlloc(con);
    }
    void TearDown() override {
        while (con->Stmts != nullptr) STMT_Destroy(con->Stmts);
        MAP_HFree(handle);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    int Statements() const {
        int n = 0;
        for (STMT* s = con->Stmts; s != nullptr; s = s->next) ++n;
        return n;
    }
    ExecScript& Script(const char* text) { return exec_doubles().scripts[text]; }

    ENV* env = nullptr;
    CON* con = nullptr;
    int32_t handle = -1;
};

TEST_F(ResultSet, StillExecutingIsWaitedOut) {
    ExecScript& slow = Script("select n from slow");
    slow.columns = {{"n", 4, 10}};
    slow.rows = {{"1"}, {"2"}};
    slow.still_executing = 3;
    RSET* set = RSET_Create(con, "select n from slow");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_Int(set, "n"), 1);
    EXPECT_EQ(RSET_Next(set), 0);
    EXPECT_EQ(RSET_Int(set, "n"), 2);
    RSET_Destroy(set);
    EXPECT_EQ(Statements(), 0);
}

TEST_F(ResultSet, AFailedBindDropsTheStatementAndRestoresTheFlags) {
    ExecScript& unbound = Script("select unbindable from t");
    unbound.columns = {{"unbindable", 1, 10}};
    unbound.bind = -1;
    con->ReadOnly = 1;
    con->AsyncEnable = 2;
    EXPECT_EQ(RSET_Create(con, "select unbindable from t"), nullptr);
    EXPECT_EQ(con->ReadOnly, 1);
    EXPECT_EQ(con->AsyncEnable, 2);
    EXPECT_EQ(Statements(), 0);
}

}  // namespace
