// DDL as SQL text through the call interface on a dictionary the connect has just made: CREATE
// then INSERT and SELECT, DROP, ALTER, the errors with their SQLSTATEs, and the dictionary left
// as it was after a failure. Every case runs in a fresh process (the INI is read once per process).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/api/conlogin.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/ker.h"
#include "engine/datasource/kpr.h"
#include "head/trap.h"
#include "tests/doubles/exec_ddl_doubles.h"
#include "tests/support/child.h"
#include "tests/support/dict_session.h"

namespace {

// One step of a script: the SQL text and what it gives ("OK", the rows joined by "; ", "" for
// no rows, or the diagnostics "STATE text").
struct Step {
    const char* sql;
    const char* expect;
};

// Runs a script step by step; a text beginning with SELECT is fetched to the end.
void RunScript(DictSession& s, std::initializer_list<Step> steps) {
    for (const Step& st : steps) {
        const std::string sql = st.sql;
        const bool select = sql.rfind("SELECT", 0) == 0;
        const std::string got = select ? JoinRows(s.Rows(sql)) : s.Run(sql);
        EXPECT_EQ(got, st.expect) << sql;
    }
}

// Everything DDL writes in the dictionary, one text per table.
std::string Snapshot(DictSession& s) {
    std::string out;
    for (const char* sql : {"SELECT tabname, owner, tabid, tabtype, ncols, nindices FROM kprtables ORDER BY tabid",
                            "SELECT colname, tabid, colno, coltype, collength, colscale, notnull FROM kprcolumns ORDER BY tabid, colno",
                            "SELECT idxname, tabid, idxtype, npart, part1, part2 FROM kprindices ORDER BY idxname",
                            "SELECT tabid, seqno, viewtext FROM kprviews ORDER BY tabid, seqno",
                            "SELECT tname, ind_name, seq_in_ind, col_name FROM odbc_statistics ORDER BY tname, ind_name, seq_in_ind",
                            "SELECT tname, cname FROM odbc_special_colum ORDER BY tname, cname",
                            "SELECT tabname, source FROM kprsources ORDER BY tabname"})
        out += JoinRows(s.Rows(sql)) + "\n";
    return out;
}

}  // namespace

TEST(DdlSql, CreateFillChangeAndDropThroughSql) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    s.con->CacheTables = 1;   // every DDL drops the cached entries of its name
    RunScript(s, {
        // The tables the connect made while creating the dictionary are system tables; those
        // of its last creation step carry ROWID rows.
        {"SELECT tabtype FROM kprtables WHERE tabname = 'KPRVIEWS' OR tabname = 'PXF_PATHNAMES'", "S; S"},
        {"SELECT t.tabname, c.colname FROM kprcolumns c, kprtables t WHERE c.tabid = t.tabid AND c.colno = 0 AND "
         "(t.tabname = 'KPRVIEWS' OR t.tabname = 'PXF_PATHNAMES')", "PXF_PATHNAMES,ROWID"},
        {"CREATE TABLE t1 (a INTEGER NOT NULL, b CHAR(10), c VARCHAR(20) HIDDEN)", "OK"},
        {"SELECT tabname, tabtype, ncols, nindices FROM kprtables WHERE tabname = 'T1'", "T1,T,3,0"},
        // A table of normal work has no ROWID row; its statistics row is written.
        {"SELECT c.colname, c.colno, c.coltype, c.collength, c.notnull FROM kprcolumns c, kprtables t "
         "WHERE c.tabid = t.tabid AND t.tabname = 'T1' ORDER BY c.colno", "a,1,4,10,1; b,2,1,10,0; c,3,12,20,4"},
        {"INSERT INTO t1 (a, b, c) VALUES (1, 'x', 'p')", "OK"},
        {"INSERT INTO t1 (b, a) VALUES ('y', 2)", "OK"},
        {"SELECT a, b, c FROM t1 ORDER BY a", "1,x,p; 2,y,NULL"},
        // The index takes the rows already there.
        {"CREATE UNIQUE INDEX ix1 ON t1 (a DESC, b)", "OK"},
        {"SELECT idxname, idxtype, npart, part1, part2 FROM kprindices WHERE idxname = 'IX1'", "IX1,U,2,-1,2"},
        {"SELECT ind_name, seq_in_ind, col_name, collation FROM odbc_statistics WHERE tname = 'T1' ORDER BY seq_in_ind",
         "IX1,1,a,D; IX1,2,b,A; NULL,NULL,NULL,NULL"},
        {"SELECT cname FROM odbc_special_colum WHERE tname = 'T1' ORDER BY cname", "a; b"},
        {"SELECT b FROM t1 WHERE a = 2", "y"},
        {"INSERT INTO t1 (a, b) VALUES (2, 'y')", "23000 Unique index integrity violation"},
        {"CREATE TABLE t1 (a INTEGER)", "S0001 S0001 (Table already exists)"},
        {"UPDATE t1 SET b = 'z' WHERE a = 1", "OK"},
        {"DELETE FROM t1 WHERE a = 2", "OK"},
        {"SELECT a, b FROM t1", "1,z"},
        // ALTER adds a column row; the stored rows stay as they are.
        {"ALTER TABLE t1 ADD d INTEGER", "OK"},
        {"SELECT ncols FROM kprtables WHERE tabname = 'T1'", "4"},
        {"INSERT INTO t1 (a, b, d) VALUES (3, 'w', 30)", "OK"},
        {"SELECT a, d FROM t1 ORDER BY a", "1,NULL; 3,30"},
        {"CREATE VIEW v1 (k, n) AS SELECT a, b FROM t1 WHERE a > 0 WITH CHECK OPTION", "OK"},
        {"SELECT viewtext FROM kprviews ORDER BY seqno", "*SELECT a, b FROM t1 WHERE a > 0"},
        {"SELECT idxname, idxtype, npart FROM kprindices WHERE tabid = (SELECT tabid FROM kprtables WHERE tabname = 'V1')",
         "V1_IX,U,2"},
        {"SELECT k, n FROM v1 ORDER BY k", "1,z; 3,w"},
        {"SELECT k, n FROM v1 ORDER BY k DESC", "3,w; 1,z"},
        {"SELECT k, n FROM v1 WHERE k = 3", "3,w"},
        {"SELECT n FROM v1 WHERE k < 3", "z"},
        {"DROP VIEW v1", "OK"},
        {"SELECT tabname FROM kprtables WHERE tabname = 'V1'", ""},
        {"SELECT viewtext FROM kprviews", ""},
        {"SELECT idxname FROM kprindices WHERE idxname = 'V1_IX'", ""},
        {"DROP INDEX ix1", "OK"},
        {"SELECT idxname FROM kprindices WHERE idxname = 'IX1'", ""},
        {"SELECT ind_name FROM odbc_statistics WHERE tname = 'T1'", "NULL"},
        {"SELECT cname FROM odbc_special_colum WHERE tname = 'T1'", ""},
        {"INSERT INTO t1 (a, b) VALUES (1, 'z')", "OK"},
        {"DROP TABLE t1", "OK"},
        {"SELECT tabname FROM kprtables WHERE tabname = 'T1'", ""},
        {"SELECT a FROM t1", "37000 Unknown Table 't1'"},
        // The storage went too: the name takes new, empty storage.
        {"CREATE TABLE t1 (a INTEGER)", "OK"},
        {"SELECT a FROM t1", ""},
    });
}

TEST(DdlSql, AFailedStatementLeavesTheDictionaryAsItWas) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    RunScript(s, {
        {"CREATE TABLE t1 (a INTEGER, b CHAR(10))", "OK"},
        {"INSERT INTO t1 VALUES (1, 'x')", "OK"},
        {"INSERT INTO t1 VALUES (2, 'x')", "OK"},
        {"CREATE INDEX ix1 ON t1 (a)", "OK"},
    });
    // Storage that a table of that name would need is already there: the failure comes after
    // the catalog rows were written, and takes them with it.
    ASSERT_EQ(KPR_CreateTable(s.con, "ORPHAN"), 0);
    const std::string before = Snapshot(s);
    const Step failing[] = {
        {"CREATE TABLE t1 (a INTEGER)", "S0001 S0001 (Table already exists)"},
        {"CREATE TABLE orphan (a INTEGER)", "S0000 S0000 (Unable to create KPR table)"},
        {"CREATE INDEX ix1 ON t1 (b)", "S0011 S0011 (Index Already Exists)"},
        {"CREATE INDEX ix2 ON t1 (a)", "S0011 S0011 (Index Already Exists)"},
        {"CREATE INDEX ix3 ON t1 (b, zz)", "S0022 S0022 (Column not found)"},
        {"CREATE UNIQUE INDEX ix4 ON t1 (b)", "S0000 S0000 (Unable to create KPR index)"},
        {"CREATE INDEX ix5 ON nosuch (a)", "37000 Unknown Table 'nosuch'"},
        // Name resolution leaves a DEFINITION index's table to the DDL itself.
        {"CREATE INDEX DEFINITION ix6 ON nosuch (a)", "S0002 S0002 (Base Table Not Found)"},
        {"ALTER TABLE t1 ADD a INTEGER", "S1000 "},
        {"ALTER TABLE nosuch ADD a INTEGER", "S1000 "},
        {"DROP TABLE nosuch", "37000 Invalid DROP - 'nosuch' not known or not defined as TABLE"},
        {"DROP INDEX nosuch", "37000 Invalid DROP - 'nosuch' not known or not defined as INDEX"},
        {"DROP VIEW t1", "37000 Invalid DROP - 't1' not known or not defined as VIEW"},
        {"CREATE VIEW v (k, k) AS SELECT a, b FROM t1", "37000 Duplicated column name 'k' in view definition."},
        {"CREATE VIEW v (k) AS SELECT a, b FROM t1",
         "37000 Different number of columns in view definition to number of query result columns"},
        {"CREATE VIEW v AS SELECT a FROM t1 UNION SELECT a, b FROM t1",
         "37000 Different number of rows in different halves of union statement during view creation"},
    };
    for (const Step& st : failing) {
        EXPECT_EQ(s.Run(st.sql).substr(0, std::strlen(st.expect)), st.expect) << st.sql;
        EXPECT_EQ(Snapshot(s), before) << st.sql;
    }
    EXPECT_EQ(KPR_VerifyIndex(s.con, "T1", 1, std::vector<uint8_t>{1}.data()), 0) << "the refused unique index left no keys";
    RunScript(s, {{"SELECT a, b FROM t1 WHERE a = 2", "2,x"}});
}

TEST(DdlSql, TemporaryAndDefinitionOnlyTables) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    RunScript(s, {
        {"CREATE TEMP TABLE tt (k INTEGER, v CHAR(4))", "OK"},
        {"SELECT tabname FROM kprtables WHERE tabname = 'TT'", ""},
        {"INSERT INTO tt VALUES (5, 'e')", "OK"},
        {"INSERT INTO tt VALUES (3, 'c')", "OK"},
        {"CREATE INDEX tix ON tt (k)", "OK"},
        {"SELECT idxname FROM kprindices WHERE idxname = 'TIX'", ""},
        {"SELECT v FROM tt WHERE k = 3", "c"},
        {"DROP TABLE tt", "OK"},
        {"SELECT k FROM tt", "37000 Unknown Table 'tt'"},
        // Catalog rows only: no storage is made, and none is removed.
        {"CREATE TABLE DEFINITION d1 (k INTEGER)", "OK"},
        {"SELECT tabname, ncols FROM kprtables WHERE tabname = 'D1'", "D1,1"},
        {"DROP TABLE DEFINITION d1", "OK"},
        {"SELECT tabname FROM kprtables WHERE tabname = 'D1'", ""},
    });
    EXPECT_EQ(KPR_CreateTable(s.con, "D1"), 0) << "the definition made no storage";
}

TEST(DdlSql, LongViewTextsAndSourceRowsReadBackExactly) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    // A text of about 130 characters whose literal holds a run of blanks across the end of the
    // first 64-character piece: the view finds its row only if the run is read back whole.
    const std::string head = "SELECT a FROM lt WHERE b = '";
    const std::string literal = "p" + std::string(60 - head.size(), 'x') + "      q";
    std::string text = head + literal + "'";
    while (text.size() < 125) text += " OR a = 99";
    RunScript(s, {{"CREATE TABLE lt (a INTEGER, b VARCHAR(80))", "OK"}});
    EXPECT_EQ(s.Run("INSERT INTO lt VALUES (1, '" + literal + "')"), "OK");
    EXPECT_EQ(s.Run("INSERT INTO lt VALUES (2, 'p q')"), "OK");
    EXPECT_EQ(s.Run("CREATE VIEW lv AS " + text), "OK");
    EXPECT_GE(s.Rows("SELECT seqno FROM kprviews").size(), 3u);
    RunScript(s, {{"SELECT a FROM lv", "1"}});
    // The data-source row of a table is written once, whatever its name holds.
    for (const char* name : {"PLAIN", "O'NEIL"}) {
        for (int i = 0; i < 2; ++i) {
            try {
                AddToDataSource(s.con, "$$TEMP", name);
            } catch (const ErrorTrap&) {
                ADD_FAILURE() << name << ": " << s.c.Errors();
            }
        }
    }
    RunScript(s, {{"SELECT tabname, source FROM kprsources WHERE tabname = 'PLAIN' OR tabname = 'O''NEIL' ORDER BY tabname",
                   "O'NEIL,$$TEMP; PLAIN,$$TEMP"}});
}

TEST(DdlSql, InsertSelectInOrderAndPositionedChanges) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    RunScript(s, {
        {"CREATE TABLE src (a INTEGER, b CHAR(5))", "OK"},
        {"INSERT INTO src VALUES (1, 'm')", "OK"},
        {"INSERT INTO src VALUES (2, 'z')", "OK"},
        {"INSERT INTO src VALUES (3, 'a')", "OK"},
        {"CREATE TABLE dst (k INTEGER, n CHAR(5), m INTEGER)", "OK"},
        // Without a column list source column i goes to target column i + 1.
        {"INSERT INTO dst SELECT a, b, a * 10 FROM src", "OK"},
        {"SELECT k, n, m FROM dst", "1,m,10; 2,z,20; 3,a,30"},
        {"DELETE FROM dst", "OK"},
        // The rows are collected in the order asked for, then stored into the listed columns.
        {"INSERT INTO dst (n, k) SELECT b, a FROM src ORDER BY b DESC", "OK"},
        {"SELECT k, n, m FROM dst", "2,z,NULL; 1,m,NULL; 3,a,NULL"},
        {"UPDATE dst SET m = (SELECT MAX(a) FROM src), k = k + 1", "OK"},
        {"SELECT k, m FROM dst", "3,3; 2,3; 4,3"},
    });
    // A positioned UPDATE and DELETE change the cursor's row.
    int32_t cursor = -1;
    ASSERT_EQ(SQLAllocStmt(s.hdbc, &cursor), SQL_OK);
    ASSERT_EQ(SQLSetCursorName(cursor, "C1", SQL_NUL_TERMINATED), SQL_OK);
    ASSERT_EQ(SQLExecDirect(cursor, "SELECT a, b FROM src FOR UPDATE", SQL_NUL_TERMINATED), SQL_OK);
    ASSERT_EQ(SQLFetch(cursor), SQL_OK);
    ASSERT_EQ(SQLFetch(cursor), SQL_OK);
    EXPECT_EQ(s.Run("UPDATE src SET b = 'q' WHERE CURRENT OF C1"), "OK");
    ASSERT_EQ(SQLFetch(cursor), SQL_OK);
    EXPECT_EQ(s.Run("DELETE FROM src WHERE CURRENT OF C1"), "OK");
    SQLFreeStmt(cursor, SQL_FREE_DROP);
    RunScript(s, {{"SELECT a, b FROM src", "1,m; 2,q"}});
}

namespace {

// GRANT/REVOKE security with the given user for the statement, off again afterwards.
std::string AsUser(DictSession& s, const char* user, const std::string& sql) {
    CON_SetGR_Security(s.con, 1);
    CON_SetGR_UID(s.con, user);
    // The dba holds the right from the connect on; anyone else only while CREATE or DROP runs.
    CON_SetBecomeDBA(s.con, std::string(user) == "dba" ? 1 : 0);
    std::string out = s.Run(sql);
    out += CON_BecomeDBA(s.con) ? " (dba right kept)" : "";
    CON_SetGR_Security(s.con, 0);
    CON_SetGR_UID(s.con, "bob");
    return out;
}

}  // namespace

// The privilege tables that GRANT/REVOKE security reads (its module makes them at connect).
void PrivilegeTables(DictSession& s) {
    RunScript(s, {{"CREATE TABLE kpruser (user char(15), password char(64), pwhash char(128))", "OK"},
                  {"CREATE TABLE kprauth (tabid smallint, user char(15), colno smallint, access char(10), tname char(30))", "OK"},
                  {"CREATE TABLE kpruserexpr (user char(20), tabid smallint, expression char(254), tabname char(30))", "OK"}});
    KER_Disconnect(s.con);
    s.connected = s.c.Connect("x");
    SQLAllocStmt(s.hdbc, &s.h);
}

TEST(DdlSql, RightsAreCheckedBeforeTheTemporaryDbaRight) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    PrivilegeTables(s);
    ASSERT_TRUE(s.connected) << s.c.Errors();
    struct Case {
        const char* what;
        const char* setup;
        const char* user;
        int updating;
        const char* sql;
        const char* result;            // its beginning
        const char* privileges;        // the access still granted by a dropped table's privilege row
        const char* check;             // a SELECT afterwards and its rows
        const char* rows;
    };
    const Case cases[] = {
        {"drop table by another user", "CREATE TABLE d1 (a INTEGER)", "joe", 0, "DROP TABLE d1", "S1000 ", "S",
         "SELECT tabname FROM kprtables WHERE tabname = 'D1'", "D1"},
        {"drop table during UpdateDictionary", "", "joe", 1, "DROP TABLE d1", "OK", "S",
         "SELECT tabname FROM kprtables WHERE tabname = 'D1'", ""},
        {"drop table by dba", "CREATE TABLE d2 (a INTEGER)", "dba", 0, "DROP TABLE d2", "OK (dba right kept)", "",
         "SELECT tabname FROM kprtables WHERE tabname = 'D2'", ""},
        {"drop index by another user", "CREATE TABLE d3 (a INTEGER)", "joe", 0, "DROP INDEX i3", "S1000 ", "",
         "SELECT idxname FROM kprindices WHERE idxname = 'I3'", "I3"},
        {"drop index by dba", "", "dba", 0, "DROP INDEX i3", "OK (dba right kept)", "",
         "SELECT idxname FROM kprindices WHERE idxname = 'I3'", ""},
        {"drop view by another user", "CREATE VIEW v3 AS SELECT a FROM d3", "joe", 0, "DROP VIEW v3", "S1000 ", "",
         "SELECT tabname FROM kprtables WHERE tabname = 'V3'", "V3"},
        {"drop view by dba", "", "dba", 0, "DROP VIEW v3", "OK (dba right kept)", "",
         "SELECT tabname FROM kprtables WHERE tabname = 'V3'", ""},
        // ALTER of another user's table needs the dba, whatever temporary right is held.
        {"alter another user's table", "", "joe", 0, "ALTER TABLE d3 ADD b INTEGER", "S1000 ", "",
         "SELECT ncols FROM kprtables WHERE tabname = 'D3'", "1"},
        {"alter own table", "", "bob", 0, "ALTER TABLE d3 ADD b INTEGER", "OK", "",
         "SELECT ncols FROM kprtables WHERE tabname = 'D3'", "2"},
        {"alter by dba", "", "dba", 0, "ALTER TABLE d3 ADD c INTEGER", "OK", "",
         "SELECT ncols FROM kprtables WHERE tabname = 'D3'", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.setup) {
            EXPECT_EQ(s.Run(c.setup), "OK");
        }
        if (std::string(c.sql) == "DROP INDEX i3" && std::string(c.user) == "joe") {
            EXPECT_EQ(s.Run("CREATE INDEX i3 ON d3 (a)"), "OK");
        }
        // A table about to be dropped has a privilege row, which only the dba's DROP removes.
        const bool table_drop = std::string(c.sql).rfind("DROP TABLE", 0) == 0;
        std::string name = table_drop ? std::string(c.sql).substr(11) : "";
        for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        std::string tabid;
        if (table_drop) {
            tabid = JoinRows(s.Rows("SELECT tabid FROM kprtables WHERE tabname = '" + name + "'"));
            EXPECT_EQ(s.Run("DELETE FROM kprauth"), "OK");
            EXPECT_EQ(s.Run("INSERT INTO kprauth VALUES (" + tabid + ", 'joe', 0, 'S', '" + name + "')"), "OK");
        }
        CON_SetUpdatingDict(s.con, c.updating);
        const std::string got = AsUser(s, c.user, c.sql);
        CON_SetUpdatingDict(s.con, 0);
        EXPECT_EQ(got.substr(0, std::strlen(c.result)), c.result) << got;
        if (table_drop) {
            EXPECT_EQ(JoinRows(s.Rows("SELECT access FROM kprauth WHERE tabid = " + tabid)), c.privileges);
        }
        EXPECT_EQ(JoinRows(s.Rows(c.check)), c.rows);
    }
}

TEST(DdlSql, CreateIndexOnAnotherUsersTableNeedsTheDba) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    PrivilegeTables(s);
    ASSERT_TRUE(s.connected) << s.c.Errors();
    ASSERT_EQ(s.Run("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, d INTEGER)"), "OK");
    struct Case {
        const char* what;
        const char* user;
        const char* default_owner;
        const char* sql;
        bool refused;
    };
    const Case cases[] = {
        {"another user's table by default", "joe", "ANN", "CREATE INDEX i1 ON t (a)", true},
        {"own table by default", "joe", "joe", "CREATE INDEX i2 ON t (b)", false},
        {"the dba", "dba", "ANN", "CREATE INDEX i3 ON t (c)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CON_SetDefaultOwner(s.con, c.default_owner);
        const std::string got = AsUser(s, c.user, c.sql);
        EXPECT_EQ(got.rfind("S1000 ", 0) == 0, c.refused) << got;
        EXPECT_EQ(got.find("dba right kept") != std::string::npos, std::string(c.user) == "dba") << got;
    }
    CON_SetDefaultOwner(s.con, "");
    RunScript(s, {{"SELECT idxname FROM kprindices WHERE tabid = (SELECT tabid FROM kprtables WHERE tabname = 'T') ORDER BY idxname",
                   "I2; I3"},
                  {"CREATE INDEX i4 ON t (d)", "OK"}});
}

TEST(DdlSql, TheConnectionThatMadeTheDictionaryUsesItAtOnce) {
    IN_FRESH_PROCESS();
    DictSession s(false, false);
    ASSERT_TRUE(s.connected) << s.failure;
    RunScript(s, {
        {"CREATE TABLE t1 (a INTEGER)", "OK"},
        {"INSERT INTO t1 VALUES (7)", "OK"},
        {"CREATE VIEW v1 AS SELECT a FROM t1", "OK"},
        {"SELECT a FROM v1", "7"},
        {"DROP VIEW v1", "OK"},
    });
}
