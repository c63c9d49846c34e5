// The prepare pipeline: each statement kind against the type and detail it leaves, the texts
// that compile to nothing or fail, a failure at each stage leaving nothing to execute, the start
// time, the remote form under the cross-source join mode, and a program being generated that
// survives a row restriction compiled in its middle.
#include "engine/compiler/prepare.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/code.h"
#include "engine/exec/rowsel.h"
#include "head/trap.h"
#include "tests/support/sql_db.h"

namespace {

// Exercises Prepare from outside through one STMT per fixture: Compile turns a run into a string,
// empty on success or the SQLSTATE and message on failure, and the tests then look at the type,
// detail and other state left on that statement. The tables T and U exist before any compile, so a
// query can fail on a name only when a test means it to. Because the statement is reused within a
// test, the cases also show that a new prepare replaces what the previous one left.
struct PrepareDb : SqlDb {
    PrepareDb() {
        Table("T", {{"A", "INTEGER"}, {"B", "CHAR(8)"}});
        Table("U", {{"A", "INTEGER"}, {"D", "INTEGER"}});
        st = STMT_New(con);
    }
    // The derived destructor runs before the SqlDb base is torn down, so the statement goes while
    // its connection is still there.
    ~PrepareDb() { STMT_Destroy(st); }
    // The error of a failed prepare as "STATE text", "" when it succeeded.
    std::string Compile(const std::string& text) {
        try {
            Prepare(st, text.c_str(), -3);
            return "";
        } catch (const ErrorTrap&) {
            ERR* e = STMT_GetError(st);
            std::string m = e != nullptr ? ERR_ErrMsg(e) : "";
            // Keeps the text after the last closing bracket, so "[a][b]No table" becomes "No
            // table". A message without a bracket is kept whole.
            const size_t at = m.rfind(']');
            if (at != std::string::npos) m = m.substr(at + 1);
            return std::string(e != nullptr ? ERR_State(e) : "?") + " " + m;
        }
    }
    STMT* st = nullptr;
};

// The SET row must stay last in the table: the check after the loop reads the special mark that
// the final compile left on the shared statement.
TEST(Prepare, EachStatementKindLeavesItsTypeAndDetail) {
    struct Case {
        const char* text;
        int32_t type;
        bool detail;
    } cases[] = {
        {"select A from T", STMT_SELECT, true},
        {"(select A from T)", STMT_SELECT, true},
        {"select A from T ; drop table T", STMT_SELECT, true},
        {"delete from T where A = 1", STMT_DELETE, true},
        {"insert into T values (1, 'x')", STMT_INSERT, true},
        {"update T set B = 'y' where A = 1", STMT_UPDATE, true},
        {"commit", STMT_COMMIT, true},
        {"rollback", STMT_ROLLBACK, true},
        {"transaction on", STMT_TRANSMODE_ON, true},
        {"transaction off", STMT_TRANSMODE_OFF, true},
        {"lock table T in share mode", STMT_LOCK, true},
        {"USER ADD joe secret", STMT_USER, false},   // the parser's own type, stage 1 only
        {"SET TrueSFU 0", STMT_NONE, false},
    };
    PrepareDb db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(db.Compile(c.text), "");
        EXPECT_EQ(STMT_Type(db.st), c.type);
        EXPECT_EQ(STMT_Detail(db.st) != nullptr, c.detail);
    }
    EXPECT_EQ(db.st->special, 1) << "the directive is marked, and nothing more is done for it";
}

// A good SELECT is compiled before each bad text, so type and detail are known to be filled.
// Without that step an untouched statement would pass the checks as well.
TEST(Prepare, AFailureAtAnyStageLeavesNothingToExecute) {
    struct Case {
        const char* text;
        std::string error;
    } cases[] = {
        {"", "37000"},
        {"{fn ucase('a')}", "37000"},
        {"selec A from T", "37000"},
        {"select Z from T", "37000"},
        {"select A from NOSUCH", "37000"},
        {"select A from T union select A, D from U",
         "37000 Different number of rows in different halves of union statement"},
    };
    PrepareDb db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(db.Compile("select A from T"), "");
        // Compares only as many characters as the case gives: "37000" checks the state alone,
        // while the UNION case checks its message too.
        EXPECT_EQ(db.Compile(c.text).substr(0, c.error.size()), c.error);
        EXPECT_EQ(STMT_Type(db.st), STMT_NONE);
        EXPECT_EQ(STMT_Detail(db.st), nullptr);
    }
}

// Sets the mode to 2 and expects 2 after a failing and after a succeeding correlated query, so a
// prepare that changes the mode has to restore it on both paths.
TEST(Prepare, AsynchronousExecutionComesBackOnAfterACorrelatedQueryFails) {
    PrepareDb db;
    db.Table("GHOST", {{"X", "INTEGER"}}, {}, false);
    CON_SetAsyncEnable(db.con, 2);
    EXPECT_NE(db.Compile("select A from T where exists (select * from GHOST where GHOST.X = T.A)"), "");
    EXPECT_EQ(CON_AsyncEnable(db.con), 2);
    EXPECT_EQ(db.Compile("select A from T where exists (select * from U where U.A = T.A)"), "");
    EXPECT_EQ(CON_AsyncEnable(db.con), 2);
    CON_SetAsyncEnable(db.con, 0);
}

TEST(Prepare, TheStartOfPreparationIsStored) {
    PrepareDb db;
    timeval before{}, after{};
    gettimeofday(&before, nullptr);
    ASSERT_EQ(db.Compile("select A from T"), "");
    gettimeofday(&after, nullptr);
    // The seconds are widened to 64 bits before the multiplication, since present-day seconds
    // times 1000000 do not fit in 32 bits.
    const auto us = [](const timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; };
    EXPECT_GE(us(db.st->parsed_at), us(before));
    EXPECT_LE(us(db.st->parsed_at), us(after));
}

TEST(Prepare, AProgramBeingGeneratedSurvivesARowRestrictionCompiledInItsMiddle) {
    PrepareDb db;
    CODE* code = STMT_Code(db.st);
    CODE_Init(code);
    const uint8_t program[] = {0x0F, 0x0F, 0x01};
    CODE_GenBuf(code, program, sizeof program);
    TAB* tab = TAB_New(db.st, "R", 1, 0);
    TAB_AddCol(tab, 1, 4, 10, 0, "Q", 1, 1);
    TAB_AllocBuffers(tab);
    ASSERT_NE(TAB_CompileSelectExpr(tab, "Q = 1"), nullptr);
    // The length is asserted first because the comparison below reads that many bytes from the
    // code buffer.
    ASSERT_EQ(CODE_Len(code), sizeof program);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CODE_Code(code)), sizeof program),
              std::string(reinterpret_cast<const char*>(program), sizeof program));
}

}  // namespace
