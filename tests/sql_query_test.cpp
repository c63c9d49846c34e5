// SELECT statements end to end: SQL texts prepared, executed and fetched through the call
// interface over a small dictionary, each case against the rows it must give (in order when
// the text has an ORDER BY, else as a set), and the texts the generator refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/cat.h"
#include "tests/support/sql_db.h"

namespace {

using Rows = std::vector<std::string>;

struct Case {
    const char* sql;
    Rows want;
};

// T(A INTEGER unique, B CHAR(8), C INTEGER) and U(A INTEGER indexed, D INTEGER).
struct Fixture : SqlDb {
    Fixture() {
        Table("T", {{"A", "INTEGER"}, {"B", "CHAR(8)"}, {"C", "INTEGER"}}, {{true, {1}}});
        Table("U", {{"A", "INTEGER"}, {"D", "INTEGER"}}, {{false, {1}}});
        for (const char* v : {"(1, 'one', 10)", "(2, 'two', 20)", "(3, 'three', 10)", "(4, 'four', NULL)"})
            Ok(std::string("insert into T values ") + v);
        for (const char* v : {"(1, 100)", "(1, 101)", "(3, 300)", "(5, 500)"})
            Ok(std::string("insert into U values ") + v);
    }
    void Check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const std::string sql = cases[i].sql;
            std::vector<std::string> got = SqlDb::Rows(sql), want = cases[i].want;
            std::string lower = sql;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (lower.find("order by") == std::string::npos) {
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
            }
            EXPECT_EQ(got, want) << sql;
        }
    }
};

TEST(SqlSelect, OneTable) {
    const Case cases[] = {
        {"select A, B from T", {"1,one", "2,two", "3,three", "4,four"}},
        {"select A from T where C = 10", {"1", "3"}},
        {"select A from T where A = 2", {"2"}},
        {"select A from T where A > 1 and A <= 3", {"2", "3"}},
        {"select A from T where C is null", {"4"}},
        {"select A from T where A = 1 or A = 4", {"1", "4"}},
        {"select A + 1, B from T where B like 't%'", {"3,two", "4,three"}},
    };
    Fixture db;
    db.Check(cases, std::size(cases));
}

TEST(SqlSelect, Joins) {
    const Case cases[] = {
        {"select T.A, D from T, U where T.A = U.A", {"1,100", "1,101", "3,300"}},
        {"select T.A, D from T inner join U on T.A = U.A where D > 100", {"1,101", "3,300"}},
        {"select T.A, D from T left outer join U on T.A = U.A", {"1,100", "1,101", "2,NULL", "3,300", "4,NULL"}},
        {"select T.A, U.A from T full outer join U on T.A = U.A",
         {"1,1", "1,1", "2,NULL", "3,3", "4,NULL", "NULL,5"}},
        // A row that met the join condition but not the WHERE is matched all the same: it
        // does not come back null-extended.
        {"select T.B, U.D from U full outer join T on T.A = U.A where U.D is null or T.A is null",
         {"NULL,500", "two,NULL", "four,NULL"}},
        {"select T.A, U.A from T full outer join U on T.A = U.A where T.A > 2 or U.A > 2", {"3,3", "4,NULL", "NULL,5"}},
        {"select T.A, U.D from T left outer join U on T.A = U.A and U.D > 100", {"1,101", "2,NULL", "3,300", "4,NULL"}},
        {"select T.A, U.D, X.B from T, U, T X where T.A = U.A and X.A = T.A + 1", {"1,100,two", "1,101,two", "3,300,four"}},
    };
    Fixture db;
    db.Check(cases, std::size(cases));
}

TEST(SqlSelect, DistinctGroupingAndAggregates) {
    const Case cases[] = {
        {"select distinct C from T", {"10", "20", "NULL"}},
        {"select distinct U.A from U", {"1", "3", "5"}},
        {"select C, count(*) from T group by C", {"10,2", "20,1", "NULL,1"}},
        {"select C, count(*) from T group by C having count(*) > 1", {"10,2"}},
        {"select U.A, sum(D), min(D), max(D) from U group by U.A", {"1,201,100,101", "3,300,300,300", "5,500,500,500"}},
        {"select count(distinct C) from T", {"2"}},
        {"select count(*), count(C), max(A), min(B) from T", {"4,3,4,four"}},
        {"select count(*), max(A) from T where A > 10", {"0,NULL"}},
        {"select C, count(*) from T where A > 10 group by C", {}},
        {"select avg(C) from T", {"13.3333333333333"}},
    };
    Fixture db;
    db.Check(cases, std::size(cases));
}

TEST(SqlSelect, UnionsAndOrder) {
    const Case cases[] = {
        {"select A from T union select A from U", {"1", "2", "3", "4", "5"}},
        {"select A from T union all select A from U", {"1", "1", "1", "2", "3", "3", "4", "5"}},
        {"select A from T union all select A from U union select A from U", {"1", "2", "3", "4", "5"}},
        {"select A from T order by A desc", {"4", "3", "2", "1"}},
        {"select A, B from T order by B", {"4,four", "1,one", "3,three", "2,two"}},
        {"select A from T order by A", {"1", "2", "3", "4"}},
        {"select A, C from T union select A, D from U order by 2 desc, 1",
         {"4,NULL", "5,500", "3,300", "1,101", "1,100", "2,20", "1,10", "3,10"}},   // NULL sorts high
        {"select B from T where A = 1 union select A from T where A = 2", {"2", "one"}},
    };
    Fixture db;
    db.Check(cases, std::size(cases));
}

TEST(SqlSelect, Subqueries) {
    const Case cases[] = {
        {"select A from T where A in (select A from U)", {"1", "3"}},
        {"select A from T where A not in (select A from U)", {"2", "4"}},
        {"select A from T where exists (select * from U where U.A = T.A)", {"1", "3"}},
        {"select A from T where not exists (select * from U where U.A = T.A)", {"2", "4"}},
        {"select A from T where C = (select max(C) from T)", {"2"}},
        {"select A from T where 2 = (select count(*) from U where U.A = T.A)", {"1"}},
        {"select A from T where A > all (select A from U where A < 4)", {"4"}},
        {"select A from T where A >= all (select A from U where A < 4)", {"3", "4"}},
        {"select A from T where A < any (select A from U where A > 1)", {"1", "2", "3", "4"}},
        {"select A from T where A in (select A from U order by A desc)", {"1", "3"}},
        {"select A from T where A = (select A from U)",
         {"! S1000 Subquery result using single-row operation may only have one row, (had 4)"}},
        {"select T.A, count(U.D), sum(U.D) from T left outer join U on T.A = U.A group by T.A",
         {"1,2,201", "2,0,NULL", "3,1,300", "4,0,NULL"}},
        {"select A from T where A in (select top 2 A from U order by D desc)", {"3"}},
        {"select A from T where A in (select top 2 A from U order by D)", {"1"}},
        // The middle query's only outer reference sits in its own subquery.
        {"select A from T where exists (select * from U where exists (select * from U V where V.A = T.A))", {"1", "3"}},
        {"select A from T where not exists (select * from U where exists "
         "(select * from U V where V.A = T.A and V.D = U.D))", {"2", "4"}},
    };
    Fixture db;
    db.Check(cases, std::size(cases));
}

// Two NULL group values make one group; DISTINCT over a grouped query keeps every group whole.
TEST(SqlSelect, GroupsOfNullsAndDistinctGroups) {
    Fixture db;
    db.Table("N", {{"G", "INTEGER"}, {"S", "SMALLINT"}});
    for (const char* v : {"(NULL, 1)", "(NULL, 2)", "(1, 3)", "(2, 3)"}) db.Ok(std::string("insert into N values ") + v);
    const Case cases[] = {
        {"select G, count(*), sum(S) from N group by G", {"1,1,3", "2,1,3", "NULL,2,3"}},
        {"select distinct sum(A), C from T group by C", {"2,20", "4,10", "4,NULL"}},
        {"select distinct count(*) from N group by G", {"1", "2"}},
        {"select G from N union select S from N", {"1", "2", "3", "NULL"}},
    };
    db.Check(cases, std::size(cases));
}

// The combined result table: none when the plan delivers the ORDER BY, else an index over the
// ORDER BY items; UNION members widened column by column.
TEST(SqlSelect, TheCombinedTableFollowsTheOrderAndTheMembers) {
    Fixture db;
    db.Table("N", {{"G", "INTEGER"}, {"S", "SMALLINT"}});
    struct Shape {
        const char* sql;
        int indexes;
        int materialised;
        int32_t type;
        int32_t precision;
    } cases[] = {
        {"select A from T order by A", 0, 0, 4, 10},
        {"select A from T order by A desc", 1, 1, 4, 10},
        {"select B from T order by C", 1, 1, 1, 8},
        {"select S from N union all select G from N", 0, 0, 4, 10},
        {"select B from T union select A from T", 1, 1, 1, 10},
    };
    for (const Shape& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(db.Exec(c.sql), SQL_OK) << db.State();
        auto* sel = static_cast<SEL*>(STMT_Detail(db.Stmt()));
        EXPECT_EQ(TAB_NumInd(sel->result), c.indexes);
        EXPECT_EQ(sel->materialised, c.materialised);
        EXPECT_EQ(TAB_Column(sel->result, 0)->sql_type, c.type);
        EXPECT_EQ(TAB_Column(sel->result, 0)->precision, c.precision);
    }
}

// A prepared join with a parameter runs again with each new value.
TEST(SqlSelect, APreparedStatementRunsWithEachParameterValue) {
    Fixture db;
    ASSERT_EQ(SQLPrepare(db.h, "select B, D from T, U where T.A = U.A and T.A = ?", SQL_NUL_TERMINATED), SQL_OK)
        << db.State();
    int32_t value = 0, length = 4;
    ASSERT_EQ(SQLSetParam(db.h, 1, 4, 4, 10, 0, &value, &length), SQL_OK) << db.State();
    const std::pair<int32_t, Rows> runs[] = {{1, {"one,100", "one,101"}}, {3, {"three,300"}}, {2, {}}};
    for (const auto& [v, want] : runs) {
        value = v;
        SQLFreeStmt(db.h, SQL_FREE_CLOSE);
        ASSERT_EQ(SQLExecute(db.h), SQL_OK) << db.State();
        Rows got;
        while (SQLFetch(db.h) == SQL_OK) got.push_back(db.Current(2));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << v;
    }
}

TEST(SqlSelect, CountOnlyReportsTheNumberOfRows) {
    Fixture db;
    EXPECT_EQ(db.Rows("select /** COUNTONLY */ A from T where A > 1"), (Rows{"! 01000 3"}));
}

// A user's row restriction from the user-expression look-up filters the rows of a dictionary
// table; one that does not compile fails the statement instead of being dropped.
TEST(SqlSelect, RowRestrictionsOfTheUserHoldOnEveryDriver) {
    Fixture db;
    db.Table("USEREXPR", {{"UNAME", "CHAR(20)"}, {"TABNAME", "CHAR(30)"}, {"EXPRESSION", "CHAR(60)"}});
    db.Ok("insert into USEREXPR values ('', 'T', 'A > 2')");
    db.Ok("insert into USEREXPR values ('', 'U', 'A >')");
    CON_SetUserExprRset(db.con, RSET_Create(db.con, "select * from USEREXPR where UNAME = ? and TABNAME = ?"));
    ASSERT_NE(CON_UserExprRset(db.con), nullptr);
    EXPECT_EQ(db.Rows("select A, B from T"), (Rows{"3,three", "4,four"}));
    EXPECT_EQ(db.Rows("select A from U"), (Rows{"! S1000 invalid select expr"}));
    EXPECT_EQ(STMT_Type(db.Stmt()), 0);
    RSET_Destroy(CON_UserExprRset(db.con));
    CON_SetUserExprRset(db.con, nullptr);
}

TEST(SqlSelect, RefusedTexts) {
    std::string wide = "select ", wider = "select distinct ";
    for (int i = 0; i < 65; ++i) {
        wide += std::string(i ? ", " : "") + "A";
        wider += std::string(i ? ", " : "") + "A";
    }
    struct Refused {
        std::string sql;
        Rows want;
    };
    const Refused cases[] = {
        {"select A from T union select A, D from U",
         {"! 37000 Different number of rows in different halves of union statement"}},
        {wide + " from T union " + wide + " from U", {"! 37000 Too many columns for a Union "}},
        {wider + " from T", {"! 37000 Too many columns for a distinct query"}},
        // One combined table is deduplicated whole or not at all.
        {"select A from T union select A from U union all select A from U where A = 5",
         {"! 37000 UNION inside UNION ALL is not supported"}},
        {"select X from GHOST", {"! S1000 Find GHOST"}},   // the driver names the missing partition
    };
    Fixture db;
    db.Table("GHOST", {{"X", "INTEGER"}}, {}, false);
    for (const Refused& c : cases) {
        EXPECT_EQ(db.Rows(c.sql), c.want) << c.sql;
        EXPECT_EQ(STMT_Type(db.Stmt()), 0) << "a failed prepare leaves nothing to execute";
    }
}

}  // namespace

namespace {

// A view read through its nested statement, which the view driver prepares in two stages
// around the enclosing statement's plan.
TEST(SqlSelect, ViewsAreReadThroughTheirOwnStatement) {
    Fixture db;
    db.Table("KPRVIEWS", {{"TABID", "SMALLINT"}, {"SEQNO", "SMALLINT"}, {"VIEWTEXT", "CHAR(64)"}});
    CAT_Free(db.con);
    CAT_Initialise(db.con, 1);   // the view look-ups are prepared once kprviews exists
    db.Ok("insert into kprtables values (NULL, 'BOB', 'V', 900, 'V', 2, 0, 10)");
    db.Ok("insert into kprcolumns values ('K', 900, 1, 4, 10, 0, 0)");
    db.Ok("insert into kprcolumns values ('N', 900, 2, 1, 8, 0, 0)");
    db.Ok("insert into kprviews values (900, 0, 'select A, B from T where A > 1')");
    const Case cases[] = {
        {"select K, N from V", {"2,two", "3,three", "4,four"}},
        {"select N from V where K = 3", {"three"}},
        {"select V.K, D from V, U where V.K = U.A", {"3,300"}},
        {"select count(*) from V", {"3"}},
    };
    db.Check(cases, std::size(cases));
}

}  // namespace

namespace {

// With statistics on the index and distinct jumps allowed, DISTINCT over an indexed column is
// met by jumping from key to key: the result keeps no index of its own, and the rows are the
// same as through the result's unique index.
TEST(SqlSelect, DistinctByIndexJumpsGivesTheSameRows) {
    for (int jump : {0, 1}) {
        SCOPED_TRACE(jump);
        SqlDb db;
        db.Table("U", {{"A", "INTEGER"}, {"D", "INTEGER"}}, {{false, {1}}});
        for (const char* v : {"(1, 100)", "(1, 101)", "(3, 300)", "(5, 500)", "(5, 501)"})
            db.Ok(std::string("insert into U values ") + v);
        db.Table("KPRSTATS", {{"QUALIFIER", "CHAR(30)"}, {"OWNER", "CHAR(15)"}, {"TABNAME", "CHAR(128)"},
                              {"INDNO", "SMALLINT"}, {"NPART", "SMALLINT"}, {"PART1", "INTEGER"}});
        db.Ok("insert into KPRSTATS values (NULL, NULL, 'U', 0, 1, 3)");
        db.con->IndexStats = 1;
        db.con->DistinctJump = jump;
        CAT_Free(db.con);
        CAT_Initialise(db.con, 1);   // the statistics look-up is prepared once kprstats exists
        EXPECT_EQ(db.Rows("select distinct A from U"), (Rows{"1", "3", "5"}));
        auto* sel = static_cast<SEL*>(STMT_Detail(db.Stmt()));
        EXPECT_EQ(TAB_NumInd(sel->queries[0]->result), jump ? 0 : 1);
        // An index over other columns than the ones shown gives no distinct rows by jumping.
        Rows d = db.Rows("select distinct D from U where A > 0");
        std::sort(d.begin(), d.end());
        EXPECT_EQ(d, (Rows{"100", "101", "300", "500", "501"}));
    }
}

}  // namespace
