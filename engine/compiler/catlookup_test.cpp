// Catalog look-ups on a real dictionary: a "C" connect makes a new-format dictionary, SQL gives
// it the fixture's tables (DDL where DDL can make them, dictionary rows entered through SQL for
// what only an older or another tool's dictionary holds: a hidden column, a second qualifier's
// owners, an external source's table, a damaged row), and one table of cases is looked up with
// the table cache off and on, twice each (the second round is served by the cache when it is on).
// The same dictionary then shows the cache serving a dropped and re-created name's new layout,
// and damaged dictionary rows refused. The cases that script a failing read stay in
// cat_test.cpp, over the scripted result sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catshow.h"
#include "tests/support/dict_session.h"

namespace {

// The fixture dictionary (new format), the connection's user "bob" owning what DDL makes:
//   T: A INTEGER NOT NULL, B CHAR(20), C VARCHAR(30) hidden; unique index TA on (A, C desc);
//     an alternative order over TA, statistics for TA, 100 rows; $$KPR, so ROWID is added.
//   IDX: three columns, indexes ZB and ZA (unique), held by $$TEMP (no ROWID).
//   V1: a view with the check option.
//   T2 under qualifier Q1 for owners A and B; REMOTE only under qualifier EXT (owner OWN), whose
//   external source is an ORACLE one; BAD: two columns in kprtables but no column rows.
struct LookupDb {
    DictSession s{true};
    std::string failure;
    explicit LookupDb() {
        if (!s.connected) {
            failure = s.failure;
            return;
        }
        const char* const sql[] = {
            "CREATE TABLE T (A INTEGER NOT NULL, B CHAR(20), C VARCHAR(30))",
            "CREATE UNIQUE INDEX TA ON T (A, C DESC)",
            "UPDATE kprtables SET nrows = 100 WHERE tabname = 'T'",
            "INSERT INTO KPRALTIND (tabname, thisno, realidx, unique, npart, part1, part2) VALUES ('T', 1, 0, 'U', 2, 3, 1)",
            "INSERT INTO KPRSTATS (tabname, indno, npart, part1, part2) VALUES ('T', 0, 2, 40, 100)",
            "CREATE TABLE IDX (K1 INTEGER, K2 INTEGER, K3 INTEGER)",
            "CREATE INDEX ZB ON IDX (K1)",
            "CREATE UNIQUE INDEX ZA ON IDX (K2)",
            "INSERT INTO kprsources (tabname, source, path) VALUES ('IDX', '$$TEMP', NULL)",
            "CREATE VIEW V1 (X) AS SELECT A FROM T WHERE A > 1 WITH CHECK OPTION",
            "INSERT INTO kprtables (qualifier, owner, tabname, tabid, tabtype, ncols, nindices, nrows) VALUES ('Q1', 'A', 'T2', 1001, 'T', 1, 0, 0)",
            "INSERT INTO kprtables (qualifier, owner, tabname, tabid, tabtype, ncols, nindices, nrows) VALUES ('Q1', 'B', 'T2', 1002, 'T', 1, 0, 0)",
            "INSERT INTO kprtables (qualifier, owner, tabname, tabid, tabtype, ncols, nindices, nrows) VALUES ('EXT', 'OWN', 'REMOTE', 1003, 'T', 1, 0, 0)",
            "INSERT INTO kprtables (qualifier, owner, tabname, tabid, tabtype, ncols, nindices, nrows) VALUES (NULL, 'bob', 'BAD', 1004, 'T', 2, 0, 0)",
            "INSERT INTO kprcolumns (colname, tabid, colno, coltype, collength, colscale, notnull) VALUES ('R', 1001, 1, 4, 0, 0, 0)",
            "INSERT INTO kprcolumns (colname, tabid, colno, coltype, collength, colscale, notnull) VALUES ('R', 1002, 1, 4, 0, 0, 0)",
            "INSERT INTO kprcolumns (colname, tabid, colno, coltype, collength, colscale, notnull) VALUES ('R', 1003, 1, 4, 0, 0, 0)",
            "INSERT INTO kprextsrc (qualifier, owner, remotequal, remoteowner, connstr, type, connfactor, readfactor, combine) "
            "VALUES ('EXT', 'OWN', 'rq', 'ro', 'DSN=remote', 'ORACLE', 1.5, 2, 'Y')",
        };
        for (const char* text : sql) {
            const std::string r = s.Run(text);
            if (r != "OK") {
                failure = std::string(text) + ": " + r;
                return;
            }
        }
        // C is hidden: a flag only the dictionary row carries.
        const std::vector<std::string> id = s.Rows("SELECT tabid FROM kprtables WHERE tabname = 'T'");
        if (id.size() != 1 || s.Run("UPDATE kprcolumns SET notnull = 4 WHERE tabid = " + id[0] + " AND colno = 3") != "OK")
            failure = "hiding C";
    }
};

struct Case {
    const char* what;
    const char* current;               // current qualifier, or NULL
    const char *qualifier, *owner, *name;
    const char* answer;                // Describe(), its start for long answers
};

const char kT[] = "T $$KPR type T rows 100 size 60 real 3 | A:1:4:10n B:2:1:20 C:3:12:30h ROWID:0:4:0nr | "
                  "TAu(1=40,3d=100) ROWIDu(0) alt0u(3=80,1=100)";
const Case kCases[] = {
    {"a $$KPR table gets ROWID as its last column and index", nullptr, nullptr, nullptr, "t", kT},
    {"the owner does not choose an unqualified row", nullptr, nullptr, "bob", "T", kT},
    {"indexes in name order; another driver adds no ROWID", nullptr, nullptr, nullptr, "IDX",
     "IDX $$TEMP type T rows 0 size 30 real 3 | K1:1:4:10 K2:2:4:10 K3:3:4:10 | ZAu(2) ZB(1)"},
    {"a view with the check option", nullptr, nullptr, nullptr, "v1",
     "V1 $$VIEW type V rows 0 size 10 real 1 | X:1:4:10r | view check [SELECT A FROM T WHERE A > 1 ]"},
    {"two owners of one name in the current qualifier are ambiguous", "Q1", nullptr, nullptr, "T2", "answer 1"},
    {"a table under one qualifier only is found as external", nullptr, nullptr, nullptr, "REMOTE",
     "REMOTE $$QSS type T rows 0 size 10 real 1 | R:1:4:10 | ext EXT.OWN"},
    {"a system table of the dictionary is not qualified", "Q1", nullptr, nullptr, "kpraltind",
     "KPRALTIND $$KPR type S rows 0 size 701 real 69 | tabname:1:1:30 thisno:2:4:10 realidx:3:4:10 unique:4:1:1 npart:5:5:5 part1:6:5:5"},
    {"a kernel table is answered from memory", "Q1", nullptr, nullptr, "kprtables", "KPRTABLES $$KPR type S"},
    {"a qualified name whose qualifier has no external source", nullptr, "q1", "b", "T2", "answer 2"},
    {"no column rows for two columns", nullptr, nullptr, nullptr, "BAD", "answer 0"},
    {"an unknown name", nullptr, nullptr, nullptr, "NOSUCH", "answer 0"},
    {"a name longer than the dictionary holds is refused, not cut", nullptr, nullptr, nullptr,
     "TXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"
     "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
     "answer 0"},
};

std::string Lookup(CON* con, STMT* stmt, const Case& c) {
    CON_SetCurrentQualifier(con, c.current);
    const std::string got = Describe(con, CAT_ExternalTable(stmt, c.qualifier, c.owner, c.name));
    CON_SetCurrentQualifier(con, nullptr);
    STMT_TmpPurge(stmt);
    return got;
}

// The fixture's connection with the look-up settings the cases need, and a statement.
struct Looking {
    LookupDb d;
    CON* con = nullptr;
    STMT* stmt = nullptr;
    explicit Looking(int cache) {
        if (!d.failure.empty()) return;
        con = d.s.con;
        con->AlternativeIndex = 1;
        con->IndexStats = 1;
        con->CacheTables = cache;
        stmt = NewStatement();
    }
    STMT* NewStatement() {
        STMT* st = STMT_New(con);
        STMT_SetDetail(st, 270, nullptr);
        return st;
    }
    ~Looking() {
        if (stmt == nullptr) return;
        STMT_ClearView(stmt);
        STMT_Destroy(stmt);
    }
};

TEST(CatalogLookupReal, AnswersTheSameWithAndWithoutTheTableCache) {
    IN_FRESH_PROCESS();
    LookupDb d;
    ASSERT_EQ(d.failure, "");
    CON* con = d.s.con;
    con->AlternativeIndex = 1;
    con->IndexStats = 1;
    for (int cache : {0, 1}) {
        con->CacheTables = cache;
        STMT* stmt = STMT_New(con);
        STMT_SetDetail(stmt, 270, nullptr);
        for (int round = 0; round < 2; ++round)   // the second round reads cached entries
            for (const Case& c : kCases) {
                const std::string got = Lookup(con, stmt, c);
                EXPECT_EQ(got.substr(0, std::strlen(c.answer)), c.answer) << c.what << ", cache " << cache << "\n" << got;
            }
        STMT_ClearView(stmt);
        STMT_Destroy(stmt);
    }
}

TEST(CatalogLookupReal, FailuresAreLoggedWithTheirReason) {
    IN_FRESH_PROCESS();
    Looking l(0);
    ASSERT_EQ(l.d.failure, "");
    struct Log { const char* name; const char* current; const char* line; };
    const Log logs[] = {
        {"BAD", nullptr, "Column mismatch - found 0 columns, expected 2"},
        {"T2", "Q1", "Ambiguous table name T2 - could be (Q1.A) or (Q1.B)"},
        {"NOSUCH", nullptr, "Could not find table NOSUCH in any Q.A.* syntax"},
    };
    for (const Log& g : logs) {
        Lookup(l.con, l.stmt, Case{g.name, g.current, nullptr, nullptr, g.name, ""});
        const std::string log = ReadFile(l.d.s.dir.Path("vuzedor.log"));
        EXPECT_NE(log.find(g.line), std::string::npos) << g.line;
    }
}

// Dictionary rows that are not what they must be: the look-up answers 0 rather than use them,
// and answers again once the row is mended.
TEST(CatalogLookupReal, DamagedDictionaryRowsAreRefusedNotUsed) {
    IN_FRESH_PROCESS();
    Looking l(0);
    ASSERT_EQ(l.d.failure, "");
    DictSession& s = l.d.s;
    const std::string tabid = s.Rows("SELECT tabid FROM kprtables WHERE tabname = 'T'").at(0);
    struct Damage { const char* what; std::string spoil, mend; };
    const Damage damages[] = {
        {"too many parts", "UPDATE kprindices SET npart = 65 WHERE idxname = 'TA'", "UPDATE kprindices SET npart = 2 WHERE idxname = 'TA'"},
        {"a part beyond the columns", "UPDATE kprindices SET part2 = -9 WHERE idxname = 'TA'",
         "UPDATE kprindices SET part2 = -3 WHERE idxname = 'TA'"},
        {"a real index that is not there", "UPDATE KPRALTIND SET realidx = 1 WHERE tabname = 'T'",
         "UPDATE KPRALTIND SET realidx = 0 WHERE tabname = 'T'"},
        {"a negative column count", "UPDATE kprtables SET ncols = -1 WHERE tabname = 'T'", "UPDATE kprtables SET ncols = 3 WHERE tabname = 'T'"},
    };
    for (const Damage& dmg : damages) {
        ASSERT_EQ(s.Run(dmg.spoil), "OK") << dmg.what;
        EXPECT_EQ(Describe(l.con, CAT_Table(l.stmt, nullptr, "T")), "answer 0") << dmg.what;
        ASSERT_EQ(s.Run(dmg.mend), "OK") << dmg.what;
        EXPECT_EQ(Describe(l.con, CAT_Table(l.stmt, nullptr, "T")), kT) << "mended: " << dmg.what;
        STMT_TmpPurge(l.stmt);
    }
}

void DropAndCreate(int cache) {
    Looking l(cache);
    ASSERT_EQ(l.d.failure, "");
    ASSERT_EQ(Describe(l.con, CAT_Table(l.stmt, nullptr, "T")), kT);
    ASSERT_EQ(l.d.s.Run("DROP VIEW V1"), "OK");
    ASSERT_EQ(l.d.s.Run("DROP TABLE T"), "OK");
    ASSERT_EQ(l.d.s.Run("CREATE TABLE T (Z INTEGER)"), "OK");
    EXPECT_EQ(Describe(l.con, CAT_Table(l.stmt, nullptr, "T")), "T $$KPR type T rows 0 size 10 real 1 | Z:1:4:10 ROWID:0:4:0nr | ROWIDu(0)");
    EXPECT_EQ(l.d.s.Rows("SELECT Z FROM T"), std::vector<std::string>{});
}
TEST(CatalogCacheReal, DropAndCreateOfANameServeTheNewLayout) {
    IN_FRESH_PROCESS();
    for (int cache : {0, 1}) {
        SCOPED_TRACE(cache);
        ChildResult r = RunInChild([&] { DropAndCreate(cache); if (::testing::Test::HasFailure()) _exit(1); });
        EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    }
}

TEST(CatalogCacheReal, AViewUsedByTwoStatementsRunsTwoNestedStatements) {
    IN_FRESH_PROCESS();
    Looking l(1);
    ASSERT_EQ(l.d.failure, "");
    STMT* other = l.NewStatement();
    CAT_TABLE* a = CAT_Table(l.stmt, nullptr, "V1");
    CAT_TABLE* b = CAT_Table(other, nullptr, "V1");
    ASSERT_TRUE(CAT_IsEntry(a) && CAT_IsEntry(b));
    EXPECT_NE(CAT_View(a), CAT_View(b));
    EXPECT_NE(CAT_View(a)->stmt, CAT_View(b)->stmt) << "each use runs its own nested statement";
    STMT_ClearView(other);
    STMT_Destroy(other);
}

}  // namespace
