// Internal result sets over the call interface: the prepare, execute and fetch functions are
// served by doubles that hand out scripted columns and rows (tests/doubles/api_exec_doubles.h);
// statements, their pools and the connection's cache are the real ones.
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

const std::vector<ExecColumn> kColumns = {
    {"name", 1, 10}, {"num", 4, 10}, {"price", 8, 15}, {"amount", 2, 10}, {"big", -5, 19}, {"note", 12, 40},
};

TEST_F(ResultSet, NothingIsPreparedWithoutAConnectionOrText) {
    EXPECT_EQ(RSET_Create(nullptr, "select 1"), nullptr);
    EXPECT_EQ(RSET_Create(con, nullptr), nullptr);
    EXPECT_EQ(RSET_Create(con, ""), nullptr);
    EXPECT_TRUE(exec_doubles().prepared.empty());
    EXPECT_EQ(Statements(), 0);
}

TEST_F(ResultSet, ReadsRowsByNameAndPositionInEveryForm) {
    ExecScript& s = Script("select * from t");
    s.columns = kColumns;
    s.rows = {{"abc", "42", "2.75", "-7.9", "12345678901", "  7 apples"},
              {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    RSET* set = RSET_Create(con, "select * from t");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(STMT_MaxRows(set->stmt), -1);
    EXPECT_EQ(set->stmt->internal, 1);
    ASSERT_EQ(RSET_NumCols(set), 6);
    EXPECT_STREQ(RSET_ColName(set, 1), "num");
    EXPECT_EQ(RSET_ColType(set, 5), 12);
    EXPECT_EQ(RSET_ColPrec(set, 5), 40u);
    EXPECT_EQ(RSET_ColNoByName(set, "PRICE  "), 2);
    EXPECT_EQ(RSET_ColNoByName(set, "nothere"), -1);

    ASSERT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_IsEOF(set), 0);
    struct Value { const char* column; const char* text; int32_t integer; double real; };
    const Value kRow[] = {
        {"name", "abc", 0, 0.0},
        {"num", "42", 42, 42.0},
        {"price", "2.75", 2, 2.75},
        {"amount", "-7.9", -7, -7.9},          // truncated toward zero
        {"big", "12345678901", INT32_MAX, 12345678901.0},
        {"note", "  7 apples", 7, 7.0},        // the leading number of a text
    };
    for (int i = 0; i < 6; ++i) {
        const Value& v = kRow[i];
        EXPECT_STREQ(RSET_Text(set, v.column), v.text) << v.column;
        EXPECT_STREQ(RSET_TextN(set, i), v.text) << v.column;
        EXPECT_EQ(RSET_Int(set, v.column), v.integer) << v.column;
        EXPECT_EQ(RSET_LongN(set, i), v.integer) << v.column;
        EXPECT_DOUBLE_EQ(RSET_Double(set, v.column), v.real) << v.column;
        EXPECT_DOUBLE_EQ(RSET_DoubleN(set, i), v.real) << v.column;
        EXPECT_EQ(RSET_IsNull(set, v.column), 0) << v.column;
    }

    ASSERT_EQ(RSET_Next(set), 0);
    for (int i = 0; i < 6; ++i) {
        const char* column = kRow[i].column;
        EXPECT_STREQ(RSET_Text(set, column), "") << column;
        EXPECT_EQ(RSET_Int(set, column), 0) << column;
        EXPECT_EQ(RSET_Double(set, column), 0.0) << column;
        EXPECT_EQ(RSET_IsNull(set, column), 1) << column;
    }
    EXPECT_EQ(RSET_Next(set), 0);
    EXPECT_EQ(RSET_IsEOF(set), 1);
    EXPECT_EQ(RSET_Close(set), 0);
    EXPECT_EQ(RSET_Destroy(set), 0);
    EXPECT_EQ(Statements(), 0);
}

TEST_F(ResultSet, AQueryWithoutRowsOpensAtTheEndWithAnEmptyRow) {
    Script("select name from t where 1=0").columns = {{"name", 1, 10}, {"num", 4, 10}};
    RSET* set = RSET_Create(con, "select name from t where 1=0");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_IsEOF(set), 1);
    EXPECT_STREQ(RSET_Text(set, "name"), "");
    EXPECT_EQ(RSET_Int(set, "num"), 0);
    RSET_Destroy(set);
}

TEST_F(ResultSet, UnknownColumnsAnswerAsUnknownAndJumpInTrapMode) {
    Script("select n from t").columns = {{"n", 4, 10}};
    Script("select n from t").rows = {{"5"}};
    RSET* set = RSET_Create(con, "select n from t");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_Text(set, "missing"), nullptr);
    EXPECT_EQ(RSET_Int(set, "missing"), -2);
    EXPECT_EQ(RSET_Double(set, "missing"), -2.0);
    EXPECT_EQ(RSET_IsNull(set, "missing"), -2);
    for (int position : {-1, 1, 1000}) {
        EXPECT_EQ(RSET_TextN(set, position), nullptr) << position;
        EXPECT_EQ(RSET_IntN(set, position), -2) << position;
        EXPECT_EQ(RSET_DoubleN(set, position), -2.0) << position;
    }

    ASSERT_NE(RSET_Jbuf(set), nullptr);
    try {
        RSET_Int(set, "missing");
        ADD_FAILURE() << "no jump";
    } catch (const RsetTrap& t) {
        EXPECT_EQ(t.set, set);
        EXPECT_EQ(t.value, 1);
    }
    EXPECT_THROW(RSET_TextN(set, 3), RsetTrap);
    RSET_Close(set);   // trap mode off again
    EXPECT_EQ(RSET_Int(set, "missing"), -2);
    RSET_Destroy(set);
}

TEST_F(ResultSet, ParametersAreBoundByPositionAtEveryExecute) {
    ExecScript& s = Script("update t set a=? where b=? and c=?");
    s.params = 3;
    RSET* set = RSET_Create(con, "update t set a=? where b=? and c=?");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_ParamText(set, 0, "short"), 0);
    EXPECT_EQ(RSET_ParamInt(set, 1, -12), 0);
    EXPECT_EQ(RSET_ParamNull(set, 2), 0);
    EXPECT_EQ(RSET_Execute(set), 0);
    EXPECT_EQ(RSET_ParamText(set, 0, "a much longer text than before"), 0);   // the buffer grows
    EXPECT_EQ(RSET_ParamLong(set, 2, 7), 0);
    EXPECT_EQ(RSET_Execute(set), 0);
    EXPECT_EQ(exec_doubles().executed, (std::vector<std::string>{
        "update t set a=? where b=? and c=? ['short', -12, NULL]",
        "update t set a=? where b=? and c=? ['a much longer text than before', -12, 7]"}));
    EXPECT_EQ(set->params[0].precision, std::strlen("a much longer text than before"));

    EXPECT_EQ(RSET_ParamInt(set, 3, 1), -1);
    EXPECT_EQ(RSET_ParamText(set, -1, "x"), -1);
    RSET_Jbuf(set);
    EXPECT_THROW(RSET_ParamNull(set, 3), RsetTrap);
    RSET_Close(set);
    RSET_Destroy(set);
}

TEST_F(ResultSet, StillExecutingIsWaitedOutAndFailuresAreReturnedOrJump) {
    ExecScript& slow = Script("select n from slow");
    slow.columns = {{"n", 4, 10}};
    slow.rows = {{"1"}};
    slow.still_executing = 3;
    RSET* set = RSET_Create(con, "select n from slow");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_Int(set, "n"), 1);
    RSET_Destroy(set);

    ExecScript& bad = Script("select n from bad");
    bad.columns = {{"n", 4, 10}};
    bad.rows = {{"1"}, {"2"}};
    bad.fail_fetch_at = 1;
    set = RSET_Create(con, "select n from bad");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_EQ(RSET_Next(set), -1);
    RSET_Jbuf(set);
    EXPECT_EQ(RSET_Open(set), 0);
    EXPECT_THROW(RSET_Next(set), RsetTrap);
    RSET_Close(set);
    RSET_Destroy(set);

    Script("delete from t").execute = -1;
    set = RSET_Create(con, "delete from t");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Execute(set), -1);
    RSET_Jbuf(set);
    EXPECT_THROW(RSET_Execute(set), RsetTrap);
    RSET_Destroy(set);
    EXPECT_EQ(Statements(), 0);
}

TEST_F(ResultSet, AFailedPrepareOrBindDropsTheStatementAndRestoresTheFlags) {
    Script("select bad").prepare = -1;
    ExecScript& unbound = Script("select unbindable from t");
    unbound.columns = {{"unbindable", 1, 10}};
    unbound.bind = -1;
    for (const char* text : {"select bad", "select unbindable from t"}) {
        con->ReadOnly = 1;
        con->AsyncEnable = 2;
        EXPECT_EQ(RSET_Create(con, text), nullptr) << text;
        EXPECT_EQ(con->ReadOnly, 1) << text;
        EXPECT_EQ(con->AsyncEnable, 2) << text;
        EXPECT_EQ(Statements(), 0) << text;
    }
}

TEST_F(ResultSet, TheCacheHandsASetBackOnlyForTheSamePointerAndText) {
    static const char kText[] = "select n from t";
    char other[sizeof kText];
    std::memcpy(other, kText, sizeof kText);
    Script(kText).columns = {{"n", 4, 10}};
    CON_RsetCache_Open(con);

    RSET* first = RSET_Create(con, kText);
    RSET* second = RSET_Create(con, kText);   // the first is in use
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(exec_doubles().prepared.size(), 2u);
    EXPECT_EQ(RSET_Destroy(first), 0);        // back to the cache as free
    EXPECT_EQ(first->cache_state, RSET_CACHED_FREE);
    EXPECT_EQ(RSET_Create(con, kText), first);
    EXPECT_EQ(exec_doubles().prepared.size(), 2u);
    RSET_Destroy(first);
    RSET* fresh = RSET_Create(con, other);    // equal text, other buffer
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(exec_doubles().prepared.size(), 3u);
    EXPECT_EQ(Statements(), 3);

    // Taking a set in use out of the cache leaves it to its owner, whose destroy drops it.
    EXPECT_EQ(RSET_DeCache(second), RSET_CACHED_IN_USE);
    EXPECT_EQ(RSET_DeCache(second), 0);
    RSET_Destroy(second);
    EXPECT_EQ(Statements(), 2);

    CON_RsetCache_Close(con);   // clearing drops the free ones
    EXPECT_EQ(Statements(), 1);
    EXPECT_EQ(RSET_Destroy(fresh), 0);   // still in use when cleared: its owner drops it
    EXPECT_EQ(Statements(), 0);
}

TEST_F(ResultSet, PurgingTheStatementOfACachedSetTakesItOutOfTheCache) {
    static const char kText[] = "select n from t";
    Script(kText).columns = {{"n", 4, 10}};
    CON_RsetCache_Open(con);
    RSET* set = RSET_Create(con, kText);
    ASSERT_NE(set, nullptr);
    RSET_Destroy(set);
    STMT* stmt = con->Stmts;
    STMT_Purge(stmt);
    EXPECT_EQ(stmt->cached_rset, nullptr);
    RSET* again = RSET_Create(con, kText);   // prepares anew rather than reading freed memory
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(exec_doubles().prepared.size(), 2u);
    CON_RsetCache_Close(con);
    RSET_Destroy(again);
}

TEST_F(ResultSet, InvalidSetsGetTheirFixedAnswers) {
    RSET dead {};
    for (RSET* set : {static_cast<RSET*>(nullptr), &dead}) {
        EXPECT_EQ(RSET_Open(set), -1);
        EXPECT_EQ(RSET_Execute(set), -1);
        EXPECT_EQ(RSET_Next(set), -1);
        EXPECT_EQ(RSET_Close(set), -1);
        EXPECT_EQ(RSET_ParamText(set, 0, "x"), -1);
        EXPECT_EQ(RSET_Int(set, "a"), -1);
        EXPECT_EQ(RSET_Long(set, "a"), -1);
        EXPECT_EQ(RSET_IsNull(set, "a"), -1);
        EXPECT_EQ(RSET_RowCount(set), -1);
        EXPECT_EQ(RSET_Destroy(set), 0);
        EXPECT_EQ(RSET_Jbuf(set), nullptr);
        EXPECT_EQ(RSET_Text(set, "a"), nullptr);
        EXPECT_EQ(RSET_IsEOF(set), 1);
        EXPECT_EQ(RSET_Double(set, "a"), -1.0);
        EXPECT_EQ(RSET_Error(set, 7), 7);
    }
}

TEST_F(ResultSet, RowCountComesFromTheStatement) {
    Script("delete from t").row_count = 12;
    RSET* set = RSET_Create(con, "delete from t");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(RSET_Execute(set), 0);
    EXPECT_EQ(RSET_RowCount(set), 12);
    RSET_Destroy(set);
}

}  // namespace
