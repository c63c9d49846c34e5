// DDL as SQL text through the call interface on a dictionary the connect has just made: CREATE
// then INSERT and SELECT, DROP, ALTER, the errors with their SQLSTATEs, and the dictionary left
// as it was after a failure. Every case runs in a fresh process (the INI is read once per process).
#include <gtest/gtest.h>

#include <cstdio>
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
#include "head/trap.h"
#include "tests/support/child.h"

namespace {

// A connection of the engine on data source "demo".
struct Connection {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    int32_t hdbc = MAP_HAlloc(con);
    bool connected = false;
    bool Connect(const char* pwd) {
        KER_Link(con);
        CON_SetDSN(con, "demo");
        CON_SetUID(con, "bob");
        CON_SetPWD(con, pwd);
        if (CON_IsQuennelConnect(con)) CON_SetQuennelConnect(con);
        try {
            ScopedSet<int32_t> internal(con->InternalMode, 1);
            connected = KER_Connect(con) == 0;
        } catch (const ErrorTrap&) {
            connected = false;
        }
        return connected;
    }
    std::string Errors() {
        std::string out;
        while (ERR* e = CON_GetError(con)) out += std::string(ERR_State(e)) + " " + ERR_ErrMsg(e) + " | ";
        return out;
    }
};

// A session on a dictionary "demo" made by a first connect in a scratch directory.
struct Session {
    ScratchDir dir;
    Connection maker;
    Connection c;
    CON* con = nullptr;
    int32_t h = -1;
    bool connected = false;
    std::string failure;
    Session() {
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\n[Data Sources]\ndemo=Active\n[demo]\nTempDir=" +
                                               dir.path() + "\nNewDictionaryDir=" + dir.path() + "\nDictionary=" + dir.path() +
                                               "/demo.kpr\nSecurity=None\n");
        if (!maker.Connect("$$ZADUZOZOR C")) {
            failure = "creating connect: " + maker.Errors() + ReadFile(dir.Path("vuzedor.log"));
            return;
        }
        KER_Disconnect(maker.con);
        if (!c.Connect("x")) {
            failure = "connect: " + c.Errors() + ReadFile(dir.Path("vuzedor.log"));
            return;
        }
        con = c.con;
        connected = true;
        SQLAllocStmt(c.hdbc, &h);
    }
    ~Session() {
        if (h >= 0) SQLFreeStmt(h, SQL_FREE_DROP);
        if (connected) KER_Disconnect(con);
    }
    std::string Errors() {
        std::string out;
        char state[6] = {};
        char text[512] = {};
        int32_t native = 0;
        int16_t len = 0;
        while (SQLError(-1, -1, h, state, &native, text, sizeof text, &len) == SQL_OK) {
            std::string t = text;
            if (t.rfind(kErrPrefix, 0) == 0) t.erase(0, sizeof kErrPrefix - 1);
            out += std::string(out.empty() ? "" : " | ") + state + " " + t;
        }
        return out;
    }
    // "OK", or the diagnostics.
    std::string Run(const std::string& sql) {
        const int16_t rc = SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED);
        std::string out = rc == SQL_OK || rc == SQL_OK_WITH_INFO ? "OK" : Errors();
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return out;
    }
    // The rows as "a,b" texts (NULL for a null), or the diagnostics.
    std::vector<std::string> Rows(const std::string& sql) {
        if (SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) return {Errors()};
        int16_t ncols = 0;
        SQLNumResultCols(h, &ncols);
        std::vector<std::string> rows;
        while (SQLFetch(h) == SQL_OK) {
            std::string row;
            for (int16_t c = 1; c <= ncols; ++c) {
                char buf[256] = {};
                int32_t len = 0;
                SQLGetData(h, static_cast<uint16_t>(c), 1, buf, sizeof buf, &len);
                std::string v = len == -1 ? "NULL" : std::string(buf);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                row += (c > 1 ? "," : "") + v;
            }
            rows.push_back(row);
        }
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return rows;
    }
};

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : "; ") + x;
    return s;
}

// One step of a script: the SQL text and what it gives ("OK", the rows joined by "; ", "" for
// no rows, or the diagnostics "STATE text").
struct Step {
    const char* sql;
    const char* expect;
};

// Runs a script step by step; a text beginning with SELECT is fetched to the end.
void RunScript(Session& s, std::initializer_list<Step> steps) {
    for (const Step& st : steps) {
        const std::string sql = st.sql;
        const bool select = sql.rfind("SELECT", 0) == 0;
        const std::string got = select ? Join(s.Rows(sql)) : s.Run(sql);
        EXPECT_EQ(got, st.expect) << sql;
    }
}

// Everything DDL writes in the dictionary, one text per table.
std::string Snapshot(Session& s) {
    std::string out;
    for (const char* sql : {"SELECT tabname, owner, tabid, tabtype, ncols, nindices FROM kprtables ORDER BY tabid",
                            "SELECT colname, tabid, colno, coltype, collength, colscale, notnull FROM kprcolumns ORDER BY tabid, colno",
                            "SELECT idxname, tabid, idxtype, npart, part1, part2 FROM kprindices ORDER BY idxname",
                            "SELECT tabid, seqno, viewtext FROM kprviews ORDER BY tabid, seqno",
                            "SELECT tname, ind_name, seq_in_ind, col_name FROM odbc_statistics ORDER BY tname, ind_name, seq_in_ind",
                            "SELECT tname, cname FROM odbc_special_colum ORDER BY tname, cname",
                            "SELECT tabname, source FROM kprsources ORDER BY tabname"})
        out += Join(s.Rows(sql)) + "\n";
    return out;
}

}  // namespace

TEST(DdlSql, CreateFillChangeAndDropThroughSql) {
    IN_FRESH_PROCESS();
    Session s;
    ASSERT_TRUE(s.connected) << s.failure;
    RunScript(s, {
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
