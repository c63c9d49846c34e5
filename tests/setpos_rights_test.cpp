// Positioned changes through SQLSetPos under GRANT/REVOKE security, on a real dictionary: a
// cursor opened by SELECT ... FOR UPDATE needs only the SELECT right, so each change it makes
// through SQLSetPos needs the right the matching UPDATE, DELETE or INSERT needs; without it the
// call fails with message 259 and the row is unchanged. One table of cases over the rights
// string of the user's table row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/compiler/cat.h"
#include "tests/support/dict_session.h"

namespace {

struct Case {
    const char* access;      // the user's table row in kprauth
    uint16_t operation;      // 2 update, 3 delete, 4 add
    const char* result;      // "OK" or the diagnostic's start
    const char* rows;        // the table afterwards
};
const Case kCases[] = {
    {"S", 2, "S1000 (log: ", "1,a;2,b"},
    {"S", 3, "S1000 (log: ", "1,a;2,b"},
    {"S", 4, "S1000 (log: ", "1,a;2,b"},
    {"SU", 2, "OK", "1,z;2,b"},
    {"SD", 3, "OK", "2,b"},
    {"SI", 4, "OK", "1,a;1,z;2,b"},
    {"A", 2, "OK", "1,z;2,b"},
    {"SI", 2, "S1000 (log: ", "1,a;2,b"},   // one change's right is not another's
    {"SU", 3, "S1000 (log: ", "1,a;2,b"},
};

const char* Word(uint16_t op) { return op == 2 ? "UPDATE" : op == 3 ? "DELETE" : "INSERT"; }

TEST(SetPosRights, AChangeThroughTheCursorNeedsTheRightOfTheMatchingStatement) {
    IN_FRESH_PROCESS();
    for (const Case& c : kCases) {
        ChildResult r = RunInChild([&] {
            DictSession s;
            if (!s.connected) {
                std::printf("%s\n", s.failure.c_str());
                return;
            }
            for (const char* sql :
                 {"CREATE TABLE t (k INTEGER, v CHAR(1))", "INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (2, 'b')",
                  "create table kprauth (tabid smallint, user char(20), colno smallint, access char(8), expr char(254), tname char(30))"})
                if (s.Run(sql) != "OK") std::printf("setup %s: %s\n", sql, s.Errors().c_str());
            const std::vector<std::string> id = s.Rows("SELECT tabid FROM kprtables WHERE tabname = 'T'");
            if (id.size() != 1) std::printf("no tabid\n");
            s.Run("INSERT INTO kprauth (tabid, user, colno, access, tname) VALUES (" + id[0] + ", 'bob', 0, '" + c.access + "', 'T')");
            // The catalog reads the privileges table it found at its start: started again, it
            // finds the one just made. Then the connection runs as the GRANT/REVOKE user "bob",
            // no longer the administrator a connect without security makes of every login.
            CAT_Free(s.con);
            CAT_Initialise(s.con, 1);
            CON_SetGR_Security(s.con, 1);
            CON_SetGR_UID(s.con, "bob");
            CON_SetBecomeDBA(s.con, 0);

            int32_t h = -1;
            SQLAllocStmt(s.hdbc, &h);
            int32_t k = 0, klen = 4, vlen = 1;
            char v[2] = "";
            if (SQLPrepare(h, "SELECT k, v FROM t FOR UPDATE", SQL_NUL_TERMINATED) != SQL_OK) std::printf("prepare failed\n");
            SQLBindCol(h, 1, 4, &k, 4, &klen);
            SQLBindCol(h, 2, 1, v, sizeof v, &vlen);
            if (SQLExecute(h) != SQL_OK || SQLFetch(h) != SQL_OK) std::printf("open failed\n");
            if (c.operation != 3) {
                k = 1;
                std::strcpy(v, "z");
                vlen = 1;
            }
            const int16_t rc = SQLSetPos(h, 1, c.operation, 1);
            std::string result = "OK";
            if (rc != SQL_OK) {
                std::swap(s.h, h);
                result = s.Errors();
                std::swap(s.h, h);
            }
            std::printf("%s\n", result.c_str());
            SQLFreeStmt(h, SQL_FREE_DROP);
            CON_SetGR_Security(s.con, 0);
            std::printf("%s\n", JoinRows(s.Rows("SELECT k, v FROM t ORDER BY k, v")).c_str());
        });
        ASSERT_TRUE(r.ExitedWith(0)) << c.access << " " << c.operation << r.Describe();
        const std::string out = r.out;
        const std::string first = out.substr(0, out.find('\n'));
        const std::string rows = out.substr(out.find('\n') + 1);
        EXPECT_EQ(first.rfind(c.result, 0), 0u) << c.access << " " << c.operation << "\n" << out;
        if (std::string(c.result) != "OK") {
            EXPECT_NE(first.find(std::string("No ") + Word(c.operation) + " privilege on table T"), std::string::npos) << out;
        }
        std::string want = c.rows;
        for (char& ch : want)
            if (ch == ';') ch = '\n';
        std::string got = rows;
        for (size_t at; (at = got.find("; ")) != std::string::npos;) got.replace(at, 2, "\n");
        EXPECT_EQ(got, want + "\n") << c.access << " " << c.operation << "\n" << out;
    }
}

}  // namespace
