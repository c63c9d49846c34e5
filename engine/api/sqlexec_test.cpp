// The call interface over statements compiled from SQL: prepare (refusals, re-prepare closing
// the cursor), execute and fetch (maximum rows, re-execute, cancel, the asynchronous first-row
// prefetch), extended fetch, parameters and data at execution, row count and transactions.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/api/odbcapi.h"
#include "common/log.h"
#include "engine/api/conset.h"
#include "engine/api/prm.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "head/ddl_iface.h"
#include "tests/support/callif_db.h"
#include "tests/support/logread.h"

namespace {

// The refusals run one after another on a single statement, so the last of them, the failed
// compile, decides what the SQLExecute below finds.
TEST(Prepare, RefusalsPostTheirStateAndTheStatementStaysUsable) {
    CallDb db;
    struct Case {
        const char* name;
        const char* text;
        int32_t length;
        std::string state;
    } cases[] = {
        {"no text", nullptr, SQL_NUL_TERMINATED, "S1009"},
        {"negative length", "SELECT X FROM T", -5, "S1090"},
        {"compile failure", "BROKEN", SQL_NUL_TERMINATED, "37000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLPrepare(db.h, c.text, c.length), SQL_FAILED);
        // The comparison is cut to the length of the expected state, so message text that follows
        // the five characters does not matter.
        EXPECT_EQ(db.State().substr(0, c.state.size()), c.state);
    }
    EXPECT_EQ(SQLExecute(db.h), SQL_FAILED);   // the failed compile left nothing to run
    EXPECT_EQ(db.State(), "24000 (24000) Invalid cursor state");
    // After four failed calls the same handle compiles and delivers all seven rows, so a refusal
    // must leave nothing behind that blocks the next prepare.
    EXPECT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    EXPECT_EQ(SQLExecute(db.h), SQL_OK);
    EXPECT_EQ(db.FetchAll(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    // Handle 0 leads to no statement, so there is nothing to post a diagnostic on and the answer
    // differs from an ordinary failure.
    EXPECT_EQ(SQLPrepare(0, "SELECT X FROM T", SQL_NUL_TERMINATED), SQL_BAD_HANDLE);
}

// Both outcomes of a prepare write the SQL text to the log, so the masking is checked on a text
// that compiles and on one that does not.
TEST(Prepare, TheLogShowsTheTextWithoutItsPasswords) {
    // The body ends in _exit, and the code tells which step went wrong: 2 for the directory, 3 for
    // the good prepare, 4 for the broken one.
    Logged r = RunLogged("LogLevel=4\n", [] {
        // The directory is remembered before CallDb is built, because the fixture moves to its own
        // scratch directory.
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) _exit(2);
        CallDb db;
        if (chdir(here) != 0) _exit(2);   // the fixture's scratch directory is not the logged one
        ResetLogLevel();   // the settings of the logged directory
        if (db.Prep("SELECT X FROM T WHERE 'PWD=hunter2' = ''") != SQL_OK) _exit(3);
        if (db.Prep("BROKEN PASSWORD=swordfish") != SQL_FAILED) _exit(4);
        _exit(0);
    });
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    // The searched text stops right after PWD=, so the test does not fix what is logged in place
    // of the value.
    EXPECT_NE(r.log.find("Prepare OK: SELECT X FROM T WHERE 'PWD="), std::string::npos) << r.log << r.child.Describe();
    EXPECT_NE(r.log.find("Prepare Failed: BROKEN PASSWORD="), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.log.find("swordfish"), std::string::npos);
}

TEST(Prepare, JdbcConnectionsChangeNoDictionaryObjectUnlessTemporary) {
    CallDb db;
    db.con->JDBCConnection = 1;   // without the type-mapping rows a JDBC connect rewrites
    CON_SetJDBCNoKPRChange(db.con, 1);
    // The permitted temporary table stands between two refusals, so the test also shows that a
    // refusal does not stick to the statement.
    struct Case {
        const char* text;
        int16_t rc;
    } cases[] = {{"CREATE TABLE Z (A INTEGER)", SQL_FAILED},
                 {"CREATE TEMP TABLE Z (A INTEGER)", SQL_OK},
                 {"DROP TABLE T", SQL_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(db.Prep(c.text), c.rc);
        if (c.rc != SQL_OK) {
            EXPECT_EQ(db.State(), "S1000 Error - Update to KPR not allowed through JDBC connection");
        }
    }
}

TEST(Prepare, ReadOnlyConnectionsCompileOnlyQueriesAndTemporaryObjects) {
    CallDb db;
    CON_SetReadOnly(db.con, 1);
    EXPECT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    // COMMIT is refused while it is prepared, before any execute.
    EXPECT_EQ(db.Prep("COMMIT"), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1000 Error - Attempt to update read only database");
    db.con->InternalMode = 1;   // the engine's own statements are not refused
    EXPECT_EQ(db.Prep("COMMIT"), SQL_OK);
    // InternalMode belongs to the connection, so it is put back before the fixture goes away.
    db.con->InternalMode = 0;
}

TEST(Execute, MaximumRowsEndsTheCursorAfterThatManyRows) {
    CallDb db;
    // The table has seven rows: a limit of 5 cuts them to 5, 0 and -1 mean no limit, and 7 and 20
    // are not below the row count.
    struct Case {
        int32_t max_rows;
        size_t rows;
    } cases[] = {{5, 5}, {0, 7}, {-1, 7}, {7, 7}, {20, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_rows);
        ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
        // The limit is set after the compile and still counts, so it must be read from the
        // statement at execution or later.
        STMT_SetMaxRows(db.s, c.max_rows);
        ASSERT_EQ(SQLExecute(db.h), SQL_OK);
        int16_t last = 0;
        EXPECT_EQ(db.FetchAll(&last).size(), c.rows);
        // Reaching the limit is reported with the same answer as running out of rows.
        EXPECT_EQ(last, SQL_NODATA);
    }
}

TEST(Execute, ReExecutingWhileFetchingClosesTheCursorAndStartsAgain) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    ASSERT_EQ(SQLExecute(db.h), SQL_OK);
    int32_t v = 0, len = 0;
    ASSERT_EQ(SQLBindCol(db.h, 1, 4, &v, 4, &len), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    // The cursor stands on row 2 here, so a re-execute that kept the position would deliver 3 to 7
    // instead of the full list below.
    EXPECT_EQ(v, 2);
    ASSERT_EQ(SQLExecute(db.h), SQL_OK);
    EXPECT_EQ(db.FetchAll(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    // A new prepare over an open cursor closes it too.
    ASSERT_EQ(SQLExecute(db.h), SQL_OK);
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    ASSERT_EQ(SQLExecute(db.h), SQL_OK);
    EXPECT_EQ(db.FetchAll().size(), 7u);
}

TEST(Execute, DirectivesOnlyMarkTheStatementExecuted) {
    CallDb db;
    ASSERT_EQ(db.Prep("SET"), SQL_OK);
    EXPECT_EQ(SQLExecute(db.h), SQL_OK);
    EXPECT_EQ(STMT_State(db.s), STMT_STATE_EXECUTED);
    // The directive left the statement in the executed state, and SQLExecDirect has to cope with
    // that without a close in between.
    EXPECT_EQ(SQLExecDirect(db.h, "SELECT X FROM T", SQL_NUL_TERMINATED), SQL_OK);
    EXPECT_EQ(db.FetchAll().size(), 7u);
    EXPECT_EQ(SQLExecDirect(db.h, "BROKEN", SQL_NUL_TERMINATED), SQL_FAILED);
}

TEST(Cancel, WithoutAsynchronousExecutionItClosesTheCursor) {
    CallDb db;
    ASSERT_EQ(SQLExecDirect(db.h, "SELECT X FROM T", SQL_NUL_TERMINATED), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    // The cancel acts at once: the state is idle when it returns. With asynchronous execution on,
    // the call would only leave a request.
    EXPECT_EQ(SQLCancel(db.h), SQL_OK);
    EXPECT_EQ(STMT_State(db.s), STMT_STATE_IDLE);
}

TEST(Cancel, UnderAsynchronousExecutionTheNextCallsReportIt) {
    CallDb db;
    // The value 2 is asynchronous execution switched on; STMT_SetOption stores it for option value
    // 1 and stores 1 for option value 0.
    CON_SetAsyncEnable(db.con, 2);
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    // The request is made before anything runs and stays on the statement until the next execute
    // picks it up.
    EXPECT_EQ(SQLCancel(db.h), SQL_OK);
    EXPECT_EQ(SQLExecute(db.h), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1008 (S1008) Operation cancelled");
    EXPECT_EQ(SQLExecute(db.h), SQL_OK);   // reported once; the next execution runs
    int32_t v = 0, len = 0;
    ASSERT_EQ(SQLBindCol(db.h, 1, 4, &v, 4, &len), SQL_OK);
    ASSERT_EQ(SQLFetch(db.h), SQL_OK);
    EXPECT_EQ(SQLCancel(db.h), SQL_OK);    // while fetching
    EXPECT_EQ(SQLFetch(db.h), SQL_FAILED);
    // The fetch message differs from the execute message above in one capital letter. Both are
    // compared whole, so making the wording uniform changes what clients see and breaks this test.
    EXPECT_EQ(db.State(), "S1008 (S1008) Operation Cancelled");
    // Once the fetch has reported the cancel, rewinding is refused as well.
    EXPECT_EQ(SQLRewind(db.h), SQL_FAILED);
    // A change may be cancelled only when the connection allows it.
    ASSERT_EQ(db.Prep("COMMIT"), SQL_OK);
    EXPECT_EQ(SQLCancel(db.h), SQL_FAILED);
    EXPECT_EQ(db.State(), "70100");
    db.con->AsyncCancelUpdates = 1;
    EXPECT_EQ(SQLCancel(db.h), SQL_OK);
}

TEST(Execute, AsyncExecOnlyPrefetchesTheFirstRowAndTheFetchesDeliverIt) {
    CallDb db;
    CON_SetAsyncEnable(db.con, 2);
    // The prefetched row can be collected by either fetch function, and each has to hand it over
    // before moving the cursor.
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
        // STMT_New arms the phase only when a statement is created. This statement existed before
        // the connection became asynchronous, so the test arms it by hand.
        db.s->async_phase = 1;   // the statement of an AsyncExecOnly connection
        int32_t v = 0, len = 0;
        ASSERT_EQ(SQLBindCol(db.h, 1, 4, &v, 4, &len), SQL_OK);
        int16_t rc;
        // While the prefetch is unfinished the answer is 2, and the caller repeats the same call
        // until it gets another one.
        while ((rc = SQLExecute(db.h)) == SQL_STILL_EXECUTING) {}
        ASSERT_EQ(rc, SQL_OK);
        EXPECT_EQ(db.s->async_phase, 3);
        // The buffer is cleared after the prefetch, so the 1 expected below must be written by the
        // fetch itself.
        v = 0;
        // 9 is none of the expected outputs, so an output left unwritten would show.
        uint32_t fetched = 9;
        uint16_t status = 9;
        rc = extended ? SQLExtendedFetch(db.h, 1, 0, &fetched, &status) : SQLFetch(db.h);
        EXPECT_EQ(rc, SQL_OK);
        EXPECT_EQ(v, 1);   // the prefetched row, not lost
        if (extended) {
            EXPECT_EQ(fetched, 1u);
            EXPECT_EQ(status, 0);
        }
        std::vector<int32_t> rest;
        // A later fetch may also answer 2; it has brought no row then, so the value is collected
        // only on SQL_OK.
        while ((rc = SQLFetch(db.h)) == SQL_OK || rc == SQL_STILL_EXECUTING)
            if (rc == SQL_OK) rest.push_back(v);
        EXPECT_EQ(rest, (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
    }
}

TEST(Execute, AResumedExecDirectDoesNotPrepareAgain) {
    CallDb db;
    CON_SetAsyncEnable(db.con, 2);
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    db.s->async_phase = 1;
    int32_t v = 0, len = 0;
    ASSERT_EQ(SQLBindCol(db.h, 1, 4, &v, 4, &len), SQL_OK);
    // This execute has already prefetched row 1, and no fetch collects it before the phase is
    // changed.
    ASSERT_EQ(SQLExecute(db.h), SQL_OK);
    db.s->async_phase = 2;   // as a prefetch cut short leaves it
    EXPECT_EQ(SQLExecDirect(db.h, "BROKEN", SQL_NUL_TERMINATED), SQL_OK);   // a prepare would fail on it
    // The kept text shows that the argument of the resumed call was not compiled.
    EXPECT_STREQ(STMT_SqlStr(db.s), "SELECT X FROM T");
    EXPECT_EQ(db.s->async_phase, 3);
    EXPECT_EQ(SQLFetch(db.h), SQL_OK);
    // Row 1 was consumed by the first prefetch and the forced second one read row 2, so 2 is the
    // waiting row here.
    EXPECT_EQ(v, 2);   // the resumed prefetch moved the open cursor on
}

TEST(ExtendedFetch, ForwardOnlyCursorsTakeOnlyNext) {
    CallDb db;
    ASSERT_EQ(SQLExecDirect(db.h, "SELECT X FROM T", SQL_NUL_TERMINATED), SQL_OK);
    uint32_t fetched = 9;
    uint16_t status = 9;
    EXPECT_EQ(SQLExtendedFetch(db.h, 2, 0, &fetched, &status), SQL_FAILED);
    EXPECT_EQ(db.State(), "none");   // refused without a diagnostic
    // The refused orientation did not close the cursor, so the next row can still be fetched.
    EXPECT_EQ(SQLExtendedFetch(db.h, 1, 0, &fetched, &status), SQL_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(status, 0);
}

TEST(ExtendedFetch, ScrollableCursorsMoveInEveryOrientation) {
    CallDb db;
    ASSERT_EQ(db.Direct("SCROLL"), SQL_OK);
    int32_t v = 0, len = 0;
    ASSERT_EQ(SQLBindCol(db.h, 1, 4, &v, 4, &len), SQL_OK);
    // The cases share one cursor, and each starts where the previous one ended: first gives 1,
    // next 2, last 7, prior 6, absolute 3 gives 3, relative 2 gives 3 + 2 = 5, and absolute 9 lies
    // past the seven rows and gives 100.
    struct Case {
        uint16_t orientation;
        int32_t row;
        int16_t rc;
        int32_t value;
    } cases[] = {{2, 0, 0, 1}, {1, 0, 0, 2}, {3, 0, 0, 7}, {4, 0, 0, 6}, {5, 3, 0, 3}, {6, 2, 0, 5}, {5, 9, 100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        v = 0;
        uint32_t fetched = 9;
        uint16_t status = 9;
        EXPECT_EQ(SQLExtendedFetch(db.h, c.orientation, c.row, &fetched, &status), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value);
        }
        // The outputs are written on no data too: zero rows and status 100, not the 9 they started
        // with.
        EXPECT_EQ(fetched, c.rc == 0 ? 1u : 0u);
        EXPECT_EQ(status, c.rc == 0 ? 0 : 100);
    }
    // An unknown orientation is refused even on a scrollable cursor; the NULL outputs are allowed.
    EXPECT_EQ(SQLExtendedFetch(db.h, 9, 0, nullptr, nullptr), SQL_FAILED);
    // With this connection setting the orientation that worked in the table above is refused with
    // a diagnostic.
    db.con->RefuseLast = 1;
    EXPECT_EQ(SQLExtendedFetch(db.h, 3, 0, nullptr, nullptr), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1000 (S1000) Fetch Last not supported");
    int32_t count = -5;
    EXPECT_EQ(SQLRowCount(db.h, nullptr), SQL_FAILED);   // a scrollable SELECT too
    EXPECT_EQ(db.State(), "S1009");
    EXPECT_EQ(SQLRowCount(db.h, &count), SQL_OK);
}

TEST(SetParam, RefusalsAndTypeFolding) {
    CallDb db;
    // The statement has no parameter marker, yet numbers 1 and 2 are accepted below: binding does
    // not check the number against the compiled text.
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    int32_t value = 5;
    // A negative scale is refused for SQL types 3 and 11 but not for 12. C types -16 and -18 are
    // stored as 4, -15 and -17 as 5, and the default C type 99 takes its type from the SQL type,
    // here 4.
    struct Case {
        uint16_t number;
        int16_t ctype, sqltype, scale;
        std::string state;       // "" accepted
        int32_t stored_ctype;
    } cases[] = {
        {0, 4, 4, 0, "S1093", 0},
        {1, -28, 4, 0, "S1003", 0},
        {1, 4, 13, 0, "S1004", 0},
        {1, 4, 0, 0, "S1004", 0},
        {1, 1, 3, -1, "S1094", 0},
        {1, 1, 11, -1, "S1094", 0},
        {1, 1, 12, -1, "", 1},
        {1, -16, 4, 0, "", 4},
        {1, -18, 4, 0, "", 4},
        {1, -15, 5, 0, "", 5},
        {1, -17, 5, 0, "", 5},
        {2, 99, 4, 0, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + "/" + std::to_string(c.ctype) + "/" + std::to_string(c.sqltype));
        const int16_t rc = SQLSetParam(db.h, c.number, c.ctype, c.sqltype, 10, c.scale, &value, nullptr);
        if (c.state.empty()) {
            EXPECT_EQ(rc, SQL_OK);
            EXPECT_EQ(PRM_CType(PRM_Find(db.s, c.number)), c.stored_ctype);
        } else {
            EXPECT_EQ(rc, SQL_FAILED);
            EXPECT_EQ(db.State(), c.state);
        }
    }
}

TEST(SetParam, TheLogShowsValuesButNoneOfAStatementNamingAPassword) {
    // Naming a password anywhere in the statement, here inside a literal, is enough to mask the
    // bound value, although that value itself looks harmless.
    struct Case {
        const char* text;
        std::string logged;
    } cases[] = {
        {"SELECT X FROM T WHERE X = ?", "Parameter 1 has value {abc}"},
        {"SELECT X FROM T WHERE 'Password' = ?", "Parameter 1 has value {****}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Logged r = RunLogged("LogLevel=4\n", [&] {
            char here[4096];
            if (getcwd(here, sizeof here) == nullptr) _exit(2);
            CallDb db;
            if (chdir(here) != 0) _exit(2);
            ResetLogLevel();
            if (db.Prep(c.text) != SQL_OK) _exit(3);
            char value[] = "abc";
            int32_t length = SQL_NUL_TERMINATED;
            if (SQLSetParam(db.h, 1, 1, 1, 10, 0, value, &length) != SQL_OK) _exit(4);
            _exit(0);
        });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        // The masked case must also lack the plain value, since a second log line could still show
        // it.
        if (c.logged.find("****") != std::string::npos) {
            EXPECT_EQ(r.log.find("{abc}"), std::string::npos);
        }
    }
}

TEST(SetParam, UniCodeConvertSquashesAsciiSentAsUtf16) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    db.con->UniCodeConvert = 1;
    // In the first case each pair is an ASCII byte followed by zero, so 6 bytes become 3. In the
    // second the pair b, 1 is not ASCII and all 6 bytes stay. In the third the zero comes first,
    // so the 4 bytes stay as they are.
    struct Case {
        std::string bytes;
        std::string bound;
    } cases[] = {
        {std::string("a\0b\0c\0", 6), "abc"},
        {std::string("a\0b\1c\0", 6), std::string("a\0b\1c\0", 6)},   // not every pair is ASCII
        {std::string("\0a\0b", 4), std::string("\0a\0b", 4)},
    };
    for (const Case& c : cases) {
        std::string buffer = c.bytes;
        int32_t length = int32_t(buffer.size());
        ASSERT_EQ(SQLSetParam(db.h, 1, 1, 1, 10, 0, buffer.data(), &length), SQL_OK);
        PRM* p = PRM_Find(db.s, 1);
        // The comparison uses the length the parameter reports, so embedded zero bytes are
        // compared too and a wrong length shows.
        const int32_t n = *PRM_ReturnLen(p);
        EXPECT_EQ(std::string(static_cast<const char*>(PRM_ParamBuffer(p)), size_t(n)), c.bound);
    }
}

TEST(DataAtExecution, PiecesBuildOneValueAndTheLastCallExecutes) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    // The length variable carries the marker for data at execution, so the contents of buf are not
    // the value.
    int32_t dae = kPrmDataAtExec;
    char buf[8] = "";
    ASSERT_EQ(SQLSetParam(db.h, 1, 1, 1, 10, 0, buf, &dae), SQL_OK);
    EXPECT_EQ(SQLPutData(db.h, "ab", 2), SQL_FAILED);   // nothing asked for data yet
    EXPECT_EQ(db.State(), "S1DE0");
    // This call selects the waiting parameter; without it SQLPutData has no target, as the refusal
    // above shows.
    EXPECT_EQ(SQLParamData(db.h, nullptr), SQL_NEED_DATA);
    EXPECT_EQ(SQLPutData(db.h, "ab", 2), SQL_OK);
    EXPECT_EQ(SQLPutData(db.h, "cd", SQL_NUL_TERMINATED), SQL_OK);
    // The two refused pieces must not disturb what has been collected: the value read below is
    // still abcd.
    EXPECT_EQ(SQLPutData(db.h, "x", -7), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1090");
    EXPECT_EQ(SQLPutData(db.h, nullptr, SQL_NUL_TERMINATED), SQL_FAILED);   // NULL data is not measured
    EXPECT_EQ(db.State(), "S1009");
    PRM* p = PRM_Find(db.s, 1);
    // One extra zeroed byte ends the text for the string comparison, whether or not PRM_GetData
    // writes a terminator.
    std::vector<char> got(size_t(PRM_DataLen(p)) + 1, '\0');
    PRM_GetData(p, got.data());
    EXPECT_STREQ(got.data(), "abcd");
    EXPECT_EQ(SQLParamData(db.h, nullptr), SQL_OK);   // every parameter supplied: executes
    EXPECT_EQ(STMT_State(db.s), STMT_STATE_EXECUTED);
}

TEST(DataAtExecution, NullPiecesAndFixedSizeValues) {
    CallDb db;
    ASSERT_EQ(db.Prep("SELECT X FROM T"), SQL_OK);
    int32_t dae = kPrmDataAtExec, v = 0;
    ASSERT_EQ(SQLSetParam(db.h, 1, 4, 4, 10, 0, &v, &dae), SQL_OK);
    ASSERT_EQ(SQLParamData(db.h, nullptr), SQL_NEED_DATA);
    // The refused NULL pointer does not use up the parameter's turn, since the 42 that follows is
    // accepted.
    EXPECT_EQ(SQLPutData(db.h, nullptr, 4), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1009");
    const int32_t forty_two = 42;
    EXPECT_EQ(SQLPutData(db.h, &forty_two, 4), SQL_OK);
    EXPECT_EQ(SQLPutData(db.h, &forty_two, 4), SQL_FAILED);   // a long takes one piece
    EXPECT_EQ(db.State(), "22003");
    // Binding the number again replaces the finished long by a text parameter that waits for data
    // anew.
    ASSERT_EQ(SQLSetParam(db.h, 1, 1, 1, 10, 0, &v, &dae), SQL_OK);
    ASSERT_EQ(SQLParamData(db.h, nullptr), SQL_NEED_DATA);
    EXPECT_EQ(SQLPutData(db.h, nullptr, kPrmNullData), SQL_OK);
    // A NULL piece may be recorded on the parameter itself or in its data-at-execution flag; the
    // test accepts either.
    EXPECT_TRUE(PRM_IsNull(PRM_Find(db.s, 1)) || PRM_Find(db.s, 1)->dae_null);
    int16_t n = -1;
    EXPECT_EQ(SQLNumParams(db.h, nullptr), SQL_FAILED);
    EXPECT_EQ(SQLNumParams(db.h, &n), SQL_OK);
    // The description of a bound parameter is its binding; an unknown number is refused.
    int16_t type = 0, scale = -1, nullable = 0;
    uint32_t precision = 0;
    EXPECT_EQ(SQLDescribeParam(db.h, 1, &type, &precision, &scale, &nullable), SQL_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(precision, 10u);
    EXPECT_EQ(nullable, 1);
    // Number 3 was not bound. The state S1093 shows that the number is the reason, not the NULL
    // outputs.
    EXPECT_EQ(SQLDescribeParam(db.h, 3, &type, nullptr, nullptr, nullptr), SQL_FAILED);
    EXPECT_EQ(db.State(), "S1093");
}

TEST(Transact, TypesAndHandles) {
    CallDb db;
    // Type 2 is neither commit (0) nor rollback (1).
    EXPECT_EQ(SQLTransact(0, db.handle, 2), SQL_FAILED);
    char state[6] = "";
    int32_t native = 0;
    int16_t len = 0;
    char msg[100];
    // The diagnostic is on the connection, so SQLError is asked with statement handle 0.
    ASSERT_EQ(SQLError(0, db.handle, 0, state, &native, msg, sizeof msg, &len), SQL_OK);
    EXPECT_STREQ(state, "S1012");
    // The environment handle is 0 in the accepted calls too; only the connection handle decides
    // whether the call can run.
    EXPECT_EQ(SQLTransact(0, 0, 0), SQL_BAD_HANDLE);
    EXPECT_EQ(SQLTransact(0, db.handle, 0), SQL_OK);
    EXPECT_EQ(SQLTransact(0, db.handle, 1), SQL_OK);
    EXPECT_EQ(SQLMoreResults(db.h), SQL_NODATA);
    // With AutoTransProc the sources' transaction runs and the transaction state starts afresh;
    // without it the state is left to the statements that keep it.
    for (int auto_trans : {0, 1}) {
        SCOPED_TRACE(auto_trans);
        db.con->AutoTransProc = auto_trans;
        // The transaction state is set to 1 before each call, so a 0 afterwards can only come from
        // SQLTransact.
        CON_SetInternalTrans(db.con);
        EXPECT_EQ(SQLTransact(0, db.handle, 0), SQL_OK);
        EXPECT_EQ(CON_IntTrans(db.con), auto_trans ? 0 : 1);
    }
    db.con->AutoTransProc = 0;
}

}  // namespace
