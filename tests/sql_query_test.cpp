// SELECT statements end to end: SQL texts prepared, executed and fetched through the call
// interface over a small dictionary, each case against the rows it must give (in order when
// the text has an ORDER BY, else as a set), and the texts the generator refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/stmt.h"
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
    };
    Fixture db;
    db.Check(cases, std::size(cases));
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
    };
    Fixture db;
    for (const Refused& c : cases) {
        EXPECT_EQ(db.Rows(c.sql), c.want) << c.sql;
        EXPECT_EQ(STMT_Type(db.Stmt()), 0) << "a failed prepare leaves nothing to execute";
    }
}

}  // namespace
