// Statement object: creation and the connection's defaults, the three pools and their purge
// rules, freeing and nested view statements, the error family and its trap, options, cursor
// names, bound columns and the compiled-statement queries.
#include "engine/api/stmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/mm.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/prm.h"
#include "engine/api/qry.h"
#include "engine/api/colconv.h"
#include "engine/api/tab.h"
#include "engine/compiler/code.h"
#include "engine/exec/num.h"
#include "head/trap.h"
#include "tests/doubles/con_doubles.h"
#include "engine/datasource/view.h"
#include "tests/doubles/exec_ddl_doubles.h"
#include "tests/support/fake_drivers.h"

namespace {

// Drives the STMT_ functions on an environment and connection created anew for each test, with
// test doubles recording what reaches the executor and the table drivers. New statements link
// themselves at the head of con->Stmts; tests push them through the C-style calls and read the
// outcome from struct fields, queued diagnostics or the recorded calls. An error leaves a call as
// a thrown ErrorTrap, so calls that may fail mostly run inside trapped, which also empties the
// diagnostics queue. Memory from STMT_Alloc belongs to its statement, so freeing or destroying the
// statement is the only cleanup for it.
class Statement : public ::testing::Test {
protected:
    void SetUp() override {
        // The doubles are reached through free functions and outlive the fixture, so records of an
        // earlier test would still be there. They are reset before the environment and connection
        // exist, which gives anything recorded during creation to this test.
        con_doubles() = ConDoubles{};
        exec_ddl_calls().clear();
        env = ENV_New();
        ASSERT_NE(env, nullptr);
        con = CON_New(env);
        ASSERT_NE(con, nullptr);
        // Baseline for every test: -1 means no row limit, and leading zeros are kept, so "00012"
        // stays as it is. Tests that need other settings overwrite these fields themselves.
        con->MaxRows = -1;
        con->LeadingZero = 1;
        drivers = std::make_unique<FakeDrivers>(con);
    }
    void TearDown() override {
        // Teardown runs in reverse order of creation, because the fake drivers were built on the
        // connection and the statements are linked to it. The loop takes the list head each time
        // and ends only because STMT_Destroy unlinks the statement, so tests may leave statements
        // behind.
        drivers.reset();
        while (con->Stmts != nullptr) STMT_Destroy(con->Stmts);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // The statement's pending diagnostics, "state:native:text" each.
    static std::vector<std::string> diagnostics(STMT* stmt) {
        // STMT_GetError hands out one record per call and removes it, so a second call of this
        // helper sees only what was posted in between. The pointer arithmetic skips kErrPrefix and
        // so relies on every message starting with it.
        std::vector<std::string> out;
        while (ERR* e = STMT_GetError(stmt))
            out.push_back(std::string(ERR_State(e)) + ":" + std::to_string(ERR_ErrNo(e)) + ":" +
                          (ERR_ErrMsg(e) + std::strlen(kErrPrefix)));
        return out;
    }
    // Runs work, which must trap; the first diagnostic's state of the statement that caught it.
    template <typename F>
    static std::string trapped(STMT* stmt, F work) {
        // The trap must name stmt itself; for an error in a nested view statement that is the
        // outermost statement, not the one that failed. Exceptions other than ErrorTrap pass
        // through to the test framework.
        try {
            work();
        } catch (const ErrorTrap& t) {
            EXPECT_EQ(t.value, -1);
            EXPECT_EQ(t.object, stmt);
            auto d = diagnostics(stmt);
            // The joined text starts with the five-character state, so "S1C00:0:..." gives
            // "S1C00". A trap without a record gives "(none)", which keeps it apart from "no
            // trap".
            return d.empty() ? "(none)" : d.front().substr(0, 5);
        }
        return "no trap";
    }
    int count_statements() {
        int n = 0;
        for (STMT* s = con->Stmts; s != nullptr; s = s->next) ++n;
        return n;
    }
    // A SELECT with the given branches; every branch has one table of one column and the result
    // table has ncols columns.
    SEL* make_select(STMT* stmt, int branches, int ncols) {
        // The struct lies in the statement's main pool: no constructor runs for it, and nobody
        // deletes it. A purge or a drop of the statement takes it away together with the queries
        // and tables made below.
        auto* sel = static_cast<SEL*>(STMT_Alloc(stmt, sizeof(SEL)));
        sel->stmt = stmt;
        sel->nunion = branches;
        sel->queries = static_cast<QRY**>(STMT_Alloc(stmt, sizeof(QRY*) * branches));
        for (int b = 0; b < branches; ++b) {
            sel->queries[b] = QRY_New(stmt, 1, 0, 0);
            TAB* t = TAB_New(stmt, "T", 1, 0);
            // Columns are numbered from 1 when added, but table slots in QRY_SetTable and the cols
            // array count from 0. Mixing the two bases is the easiest mistake to make in these
            // tests.
            TAB_AddCol(t, 1, 4, 10, 0, "A", 1, 1);
            QRY_SetTable(sel->queries[b], 0, t);
        }
        // The result table is separate from the branch tables. With ncols 0 it stays empty, which
        // suits tests that put their own result table in its place and then set sel->ncols to
        // match.
        sel->result = TAB_New(stmt, nullptr, ncols, 0);
        for (int c = 0; c < ncols; ++c) TAB_AddCol(sel->result, c + 1, 4, 10, 0, "R", 1, 1);
        sel->ncols = ncols;
        STMT_SetDetail(stmt, STMT_SELECT, sel);
        return sel;
    }
    ENV* env = nullptr;
    CON* con = nullptr;
    std::unique_ptr<FakeDrivers> drivers;
};

// ---- creation and the connection's defaults ---------------------------------------------------

TEST_F(Statement, NewStatementTakesTheConnectionsDefaults) {
    struct Case {
        const char* what;
        int32_t read_only, internal, max_rows, exec_only, async_enable;
        int32_t want_read_only, want_max_rows, want_phase;
    };
    // Internal mode turns a limit of 50 into -1. In the last two rows the asynchronous flag needs
    // both conditions: with AsyncExecOnly 1, an AsyncEnable of 2 gives 1, while 1 leaves it at 0.
    const Case cases[] = {
        {"plain", 0, 0, -1, 0, 0, 0, -1, 0},
        {"read-only connection", 1, 0, -1, 0, 0, 1, -1, 0},
        {"default row limit", 0, 0, 50, 0, 0, 0, 50, 0},
        {"internal mode ignores the limit", 0, 1, 50, 0, 0, 0, -1, 0},
        {"asynchronous execute only, async on", 0, 0, -1, 1, 2, 0, -1, 1},
        {"asynchronous execute only, async allowed but off", 0, 0, -1, 1, 1, 0, -1, 0},
    };
    for (const Case& c : cases) {
        // The fields are written before STMT_New because the statement picks up its defaults at
        // creation. Every row sets all five, so nothing carries over from the row before.
        con->ReadOnly = c.read_only;
        con->InternalMode = c.internal;
        con->MaxRows = c.max_rows;
        con->AsyncExecOnly = c.exec_only;
        con->AsyncEnable = c.async_enable;
        STMT* s = STMT_New(con);
        EXPECT_EQ(s->tag, STMT_TAG) << c.what;
        EXPECT_EQ(con->Stmts, s) << c.what;
        EXPECT_EQ(STMT_Connection(s), con) << c.what;
        EXPECT_EQ(STMT_ReadOnly(s), c.want_read_only) << c.what;
        EXPECT_EQ(STMT_MaxRows(s), c.want_max_rows) << c.what;
        EXPECT_EQ(STMT_AsyncFlag(s), c.want_phase) << c.what;
        EXPECT_EQ(STMT_Type(s), 0) << c.what;
        EXPECT_EQ(STMT_CursorName(s), nullptr) << c.what;
        STMT_Free(s, 1);
    }
    EXPECT_EQ(con->Stmts, nullptr);
}

// MAP_HAlloc takes statements and connections alike, so STMT_Deref has to tell them apart. The
// connection's handle gives null, just as the number 999 does, which was never handed out here.
TEST_F(Statement, HandlesFindOnlyStatementsAndTheEntryCheckClearsDiagnostics) {
    STMT* s = STMT_New(con);
    int32_t hs = MAP_HAlloc(s);
    int32_t hc = MAP_HAlloc(con);
    EXPECT_EQ(STMT_Deref(hs), s);
    EXPECT_EQ(STMT_Deref(hc), nullptr);
    EXPECT_EQ(STMT_Deref(999), nullptr);

    STMT_PostError(__FILE__, __LINE__, s, "01004", 0, "cut");
    // STMT_OK is more than a lookup: it makes the statement the connection's last active one and
    // throws away the queued 01004, so that diagnostics read later belong to the call being
    // entered.
    EXPECT_EQ(STMT_OK(hs), s);
    EXPECT_EQ(CON_LastActiveStmt(con), s);
    EXPECT_TRUE(diagnostics(s).empty());
    MAP_HFree(hs);
    MAP_HFree(hc);
}

// ---- pools and purge rules ---------------------------------------------------------------------

TEST_F(Statement, PurgeEmptiesMainAndTemporaryPoolsAndKeepsThePermanentOne) {
    STMT* s = STMT_New(con);
    // The setup puts something in each pool: the compiled SELECT and SQL text in the main one, the
    // scratch block and code buffer in the temporary one, and the cursor name, column binding and
    // parameter in the permanent one.
    make_select(s, 1, 1);
    // Nine bytes hold the eight characters of "select 1" and the terminator; the length stored two
    // lines below counts only the eight.
    char* text = static_cast<char*>(STMT_Alloc(s, 9));
    std::strcpy(text, "select 1");
    STMT_SetSqlStr(s, text);
    STMT_SetSqlStrLen(s, 8);
    STMT_TmpAlloc(s, 100);
    CODE* code = STMT_Code(s);
    EXPECT_EQ(STMT_Code(s), code);   // one work buffer, made on first use
    STMT_SetCursorName(s, "KEEP");
    int32_t buffer = 0, length = 0;
    STMT_BindCol(s, 1, 4, &buffer, 4, &length);
    PRM* p = STMT_NewParam(s, 1);

    STMT_Purge(s);
    EXPECT_EQ(MM_Allocated(s->temp_pool), 0u);
    // Emptying the pools is not enough. The type, detail, SQL text and code pointers must be reset
    // as well, or they would still point into released memory.
    EXPECT_EQ(STMT_Type(s), 0);
    EXPECT_EQ(STMT_Detail(s), nullptr);
    EXPECT_EQ(STMT_SqlStr(s), nullptr);
    EXPECT_EQ(s->code, nullptr);
    // Permanent pieces survive and stay usable.
    EXPECT_STREQ(STMT_CursorName(s), "KEEP");
    ASSERT_NE(STMT_BoundColumn(s, 1), nullptr);
    EXPECT_EQ(STMT_BoundColumn(s, 1)->buffer, &buffer);
    EXPECT_EQ(PRM_Find(s, 1), p);
    // A fresh error chain: a post after the purge is read back.
    STMT_PostError(__FILE__, __LINE__, s, "01S02", 5, "after purge");
    EXPECT_EQ(diagnostics(s), std::vector<std::string>{"01S02:5:after purge"});
    EXPECT_NE(STMT_Code(s), nullptr);   // a new buffer in the emptied temporary pool
    STMT_Free(s, 1);
}

// Here only the temporary pool goes. The code pointer has to become null because its buffer lived
// there, while the detail pointer must stay as it was.
TEST_F(Statement, TemporaryPurgeKeepsTheCompiledStatement) {
    STMT* s = STMT_New(con);
    SEL* sel = make_select(s, 1, 2);
    STMT_Code(s);
    STMT_TmpPurge(s);
    EXPECT_EQ(s->code, nullptr);
    EXPECT_EQ(MM_Allocated(s->temp_pool), 0u);
    EXPECT_EQ(STMT_Detail(s), sel);
    EXPECT_EQ(STMT_NumResultCols(s), 2);   // main-pool memory still readable
    STMT_Free(s, 1);
}

// Each new statement goes in front, so the list runs c, b, a. Destroying b, then a, then c covers
// the middle, the tail and the sole remaining entry. Since b is also the last active statement,
// the connection's pointer to it must be cleared, or it would dangle.
TEST_F(Statement, DestroyUnlinksTheStatementWhereverItIsInTheList) {
    STMT* a = STMT_New(con);
    STMT* b = STMT_New(con);
    STMT* c = STMT_New(con);
    CON_SetLastActiveStmt(con, b);
    STMT_Destroy(b);
    EXPECT_EQ(con->Stmts, c);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(CON_LastActiveStmt(con), nullptr);
    STMT_Destroy(a);
    EXPECT_EQ(c->next, nullptr);
    STMT_Destroy(c);
    EXPECT_EQ(con->Stmts, nullptr);
}

// ---- free options and nested view statements ---------------------------------------------------

TEST_F(Statement, CloseRunsTheExecutorsCloseOnlyWithAnOpenResult) {
    STMT* s = STMT_New(con);
    // The second argument picks what is released: 0 closes the result, 1 drops the statement, 2
    // unbinds columns and 3 resets parameters. This statement was never executed, so closing it
    // leaves no recorded call.
    STMT_Free(s, 0);
    EXPECT_TRUE(exec_ddl_calls().empty()) << "no close, so no profiler line";
    // Setting the state by hand stands for an execute, which makes the next close do real work.
    // The recorded "PrologMsg()" is the visible trace of it.
    STMT_SetState(s, STMT_STATE_EXECUTED);
    STMT_Free(s, 0);
    EXPECT_EQ(STMT_State(s), STMT_STATE_IDLE);
    EXPECT_EQ(exec_ddl_calls(), std::vector<std::string>{"PrologMsg()"});
    STMT_Free(s, 7);   // unknown option: nothing
    EXPECT_EQ(count_statements(), 1);
    STMT_Free(s, 1);
}

// The parents form a chain: deeper belongs to nested, which belongs to top. Dropping top has to
// follow it all the way down, not just to direct children, and must leave the unrelated statement
// linked.
TEST_F(Statement, DropClosesAndTakesEveryNestedViewStatementWithIt) {
    STMT* other = STMT_New(con);
    STMT* top = STMT_New(con);
    // The nested statements keep the addresses of these locals, so the views must live until the
    // drop is over.
    VIEW view1{}, view2{};
    STMT* nested = STMT_NewView(con, top, &view1);
    STMT* deeper = STMT_NewView(con, nested, &view2);
    EXPECT_EQ(STMT_Parent(deeper), nested);
    EXPECT_EQ(STMT_ViewLoopBack(nested), &view1);
    STMT_SetState(top, STMT_STATE_EXECUTED);
    STMT_Free(top, 1);
    EXPECT_EQ(exec_ddl_calls(), std::vector<std::string>{"PrologMsg()"}) << "only the executed statement closes";
    EXPECT_EQ(con->Stmts, other);
    EXPECT_EQ(other->next, nullptr);
    STMT_Free(other, 1);
}

// Unbinding a column or resetting a parameter clears a flag and leaves the record in its list.
// Finding a record therefore does not prove that it is bound; code that fills or reads buffers
// must check the flag too.
TEST_F(Statement, UnbindAndResetKeepTheRecordsButClearTheirFlags) {
    STMT* s = STMT_New(con);
    int32_t first = 0, second = 0, length = 0;
    STMT_BindCol(s, 1, 4, &first, 4, &length);
    STMT_BindCol(s, 1, 4, &second, 4, &length);   // same column: replaced in place
    ASSERT_EQ(s->bound->next, nullptr);
    EXPECT_EQ(STMT_BoundColumn(s, 1)->buffer, &second);
    PRM* p = STMT_NewParam(s, 1);
    PRM_SetBound(p);

    STMT_Free(s, 2);
    ASSERT_NE(STMT_BoundColumn(s, 1), nullptr);
    EXPECT_EQ(STMT_BoundColumn(s, 1)->bound, 0);
    STMT_Free(s, 3);
    EXPECT_EQ(PRM_IsBound(p), 0);

    // An unbound column is not filled by a fetch.
    TAB* t = TAB_New(s, "T", 1, 0);
    TAB_AddCol(t, 1, 4, 10, 0, "A", 1, 1);
    TAB_AllocBuffers(t);
    *reinterpret_cast<int32_t*>(t->cols[0].field) = 42;
    // 99 is a mark that a fetch would overwrite. The field holds 42, so second staying 0 and
    // length staying 99 show that neither the value nor the length was delivered.
    length = 99;
    STMT_DoBoundCol(s, 1, &t->cols[0]);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(length, 99);
    STMT_Free(s, 1);
}

TEST_F(Statement, ParserCountsMarkersAndMakesOneParameterPerNumber) {
    STMT* s = STMT_New(con);
    EXPECT_EQ(STMT_GotParam(s), 1);
    EXPECT_EQ(STMT_GotParam(s), 2);
    // Clearing restarts the count but keeps the records. After two markers, a clear and one more
    // marker, the new marker gets number 1 and finds its old record, so the walk below still meets
    // two parameters.
    STMT_ClearParam(s);
    EXPECT_EQ(STMT_NumParams(s), 0);
    EXPECT_EQ(STMT_GotParam(s), 1);   // the existing parameter 1 is kept, not made again
    int n = 0;
    for (PRM* p = STMT_FirstParam(s); p != nullptr; p = STMT_NextParam(s)) ++n;
    EXPECT_EQ(n, 2);
    // The walk's position is kept in the statement, which is why STMT_NextParam needs no other
    // argument. Running off the end leaves it null, and two walks over the same statement cannot
    // be nested.
    EXPECT_EQ(STMT_CurrParam(s), nullptr);
    STMT_Free(s, 1);
}

// ---- errors and the trap ---------------------------------------------------------------------

TEST_F(Statement, RaisingFunctionsPostTheirRecordAndEndTheCall) {
    struct Case {
        const char* what;
        void (*raise)(STMT*);
        const char* want;
    };
    // The lambdas capture nothing, so they convert to the plain function pointers of the table.
    // STMT_ODBCError given only a state leaves the text empty, hence "24000:0:"; STMT_Error takes
    // a native number and supplies S1000 itself.
    const Case cases[] = {
        {"ODBCError", [](STMT* s) { STMT_ODBCError(__FILE__, __LINE__, s, "24000"); }, "24000:0:"},
        {"ODBCErrorWithMessage", [](STMT* s) { STMT_ODBCErrorWithMessage(__FILE__, __LINE__, s, "01S02", "txt"); }, "01S02:0:txt"},
        {"Error", [](STMT* s) { STMT_Error(__FILE__, __LINE__, s, 77, "boom"); }, "S1000:77:boom"},
        {"ErrorWithState", [](STMT* s) { STMT_ErrorWithState(__FILE__, __LINE__, s, 3, "01000", "12"); }, "01000:3:12"},
    };
    STMT* s = STMT_New(con);
    for (const Case& c : cases) {
        bool caught = false;
        try {
            c.raise(s);
        } catch (const ErrorTrap& t) {
            caught = true;
            EXPECT_EQ(t.object, s) << c.what;
            EXPECT_EQ(t.value, -1) << c.what;
        }
        EXPECT_TRUE(caught) << c.what;
        // The record is queued before the trap is thrown, so it can be read once the exception is
        // caught. Reading also empties the queue, which lets all rows share one statement and
        // still expect exactly one entry.
        EXPECT_EQ(diagnostics(s), std::vector<std::string>{c.want}) << c.what;
    }
    STMT_PostError(__FILE__, __LINE__, s, "01004", 0, "no trap");   // returns
    EXPECT_EQ(diagnostics(s), std::vector<std::string>{"01004:0:no trap"});
    STMT_Free(s, 1);
}

TEST_F(Statement, AFailingViewStatementPostsOnTheOutermostAndIsDestroyed) {
    STMT* top = STMT_New(con);
    VIEW view1{}, view2{};
    STMT* nested = STMT_NewView(con, top, &view1);
    STMT* deeper = STMT_NewView(con, nested, &view2);
    try {
        // The error is raised two levels down, yet the record and the trap both go to top. The
        // nested statements leave the connection's list on the way and their views are marked
        // closed.
        STMT_Error(__FILE__, __LINE__, deeper, 12, "inner failure");
        ADD_FAILURE() << "no trap";
    } catch (const ErrorTrap& t) {
        EXPECT_EQ(t.object, top);
    }
    EXPECT_EQ(diagnostics(top), std::vector<std::string>{"S1000:12:inner failure"});
    EXPECT_EQ(view1.closed, 1) << "both views are marked closed";
    EXPECT_EQ(view2.closed, 1);
    EXPECT_EQ(con->Stmts, top);
    EXPECT_EQ(top->next, nullptr);
    // Their memory outlives the unwinding of the trapped call; entering the statement again
    // releases it.
    ASSERT_EQ(top->failed, nested);
    // Once off the connection's list, the failed statements are chained through the same next
    // field, starting at top->failed. Any code that walks next must know which of the two lists it
    // is on.
    EXPECT_EQ(nested->next, deeper);
    int32_t h = MAP_HAlloc(top);
    EXPECT_EQ(STMT_OK(h), top);
    EXPECT_EQ(top->failed, nullptr);
    MAP_HFree(h);
    STMT_Free(top, 1);
}

TEST_F(Statement, ScopeGuardsOfATrappedNestedStatementRestoreIntoLiveMemory) {
    STMT* top = STMT_New(con);
    int view = 0;
    STMT* nested = STMT_NewView(con, top, &view);
    try {
        // The guard refers to a field inside nested and writes the old value back while the
        // exception unwinds, which is after STMT_Error has given up the statement. Releasing
        // nested at once would turn that write into a use of freed memory.
        ScopedSet<int32_t> guard(nested->leave_dates, 1);   // as an assign expression sets it
        STMT_Error(__FILE__, __LINE__, nested, 1, "fails inside");
    } catch (const ErrorTrap&) {
    }
    EXPECT_EQ(con->Stmts, top);
    STMT_Free(top, 1);   // also releases the failed nested statement
}

TEST_F(Statement, TheTrapDropsTemporaryDbaRightsExceptForTheDbaUser) {
    struct Case {
        const char* gr_user;
        int32_t want;
    };
    // The comparison with "dba" is exact: no user name and "dba" keep the rights, while "joe" and
    // "DBA" lose them.
    const Case cases[] = {{nullptr, 1}, {"dba", 1}, {"joe", 0}, {"DBA", 0}};
    STMT* s = STMT_New(con);
    for (const Case& c : cases) {
        CON_SetGR_UID(con, c.gr_user);
        con->GR_UID = c.gr_user != nullptr ? CON_Strdup(con, c.gr_user) : nullptr;   // exact spelling
        // The rights are granted again for each row, because a trap in the row before may have
        // taken them away.
        CON_SetBecomeDBA(con, 1);
        EXPECT_NE(trapped(s, [&] { STMT_ODBCError(__FILE__, __LINE__, s, "S1000"); }), "no trap");
        EXPECT_EQ(CON_BecomeDBA(con), c.want) << (c.gr_user ? c.gr_user : "(none)");
    }
    STMT_Free(s, 1);
}

// ---- options ---------------------------------------------------------------------------------

TEST_F(Statement, SetOptionFollowsTheOptionTable) {
    struct Case {
        const char* what;
        int16_t option;
        int32_t value;
        int32_t warn;           // SetOptionWarn
        int32_t async;          // the connection's async state before
        int want_result;        // -1: traps
        const char* state;      // the trap's or warning's state, "" none
    };
    // A wanted result of -1 stands for a trap, and only then is the state compared; 0 is accepted
    // and 1 is refused without an error. SetOptionWarn turns a trap into plain acceptance: a
    // rowset of 5 traps with 01S02 when it is 0 and returns 0 when it is 1. The async column reads
    // 0 not allowed, 1 allowed but off, 2 on.
    const Case cases[] = {
        {"time-out ignored", 0, 30, 0, 0, 0, ""},
        {"maximum length ignored", 3, 100, 0, 0, 0, ""},
        {"maximum rows", 1, 25, 0, 0, 0, ""},
        {"cursor type dynamic", 6, 2, 0, 0, 0, ""},
        {"cursor type keyset refused", 6, 1, 0, 0, 1, ""},
        {"concurrency read only", 7, 1, 0, 0, 0, ""},
        {"concurrency values", 7, 4, 0, 0, -1, "01S02"},
        {"concurrency lock", 7, 2, 0, 0, 0, ""},
        {"rowset 1", 9, 1, 0, 0, 0, ""},
        {"rowset 5", 9, 5, 0, 0, -1, "01S02"},
        {"rowset 5 under warn", 9, 5, 1, 0, 0, ""},
        {"async not allowed", 4, 1, 0, 0, -1, "01S02"},
        {"async not allowed under warn", 4, 1, 1, 0, 0, ""},
        {"async on", 4, 1, 0, 1, 0, ""},
        {"async off", 4, 0, 0, 2, 0, ""},
        {"async bad value", 4, 7, 0, 1, -1, "01S02"},
        {"unknown option", 8, 1, 0, 0, -1, "S1C00"},
        {"unknown option under warn", 8, 1, 1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Each row gets a new statement, since accepted options stay on it. The connection fields
        // are set again too, because switching async on or off writes to the connection.
        STMT* s = STMT_New(con);
        con->SetOptionWarn = c.warn;
        con->AsyncEnable = c.async;
        int result = -1;
        std::string state = trapped(s, [&] { result = STMT_SetOption(s, c.option, c.value); });
        if (c.want_result == -1) {
            EXPECT_EQ(state, c.state) << c.what;
        } else {
            EXPECT_EQ(state, "no trap") << c.what;
            EXPECT_EQ(result, c.want_result) << c.what;
        }
        STMT_Free(s, 1);
    }
}

TEST_F(Statement, OptionRefusalsNameTheSixteenBitOptionNumber) {
    struct Case {
        int16_t option;   // as the call interface hands it over (65535 arrives as -1)
        const char* text;
    };
    // The number is printed as unsigned 16 bits. 40000 does not fit int16_t and arrives as -25536;
    // adding 65536 gives 40000 again, as -1 gives 65535. The blank at the end belongs to the text.
    const Case cases[] = {
        {8, "S1C00:0:SQLSetStmtOption Option '8' is not supported "},
        {-1, "S1C00:0:SQLSetStmtOption Option '65535' is not supported "},
        {static_cast<int16_t>(40000), "S1C00:0:SQLSetStmtOption Option '40000' is not supported "},
    };
    for (const Case& c : cases) {
        STMT* s = STMT_New(con);
        // EXPECT_THROW is used instead of trapped because that helper would drain the queue and
        // return only the state, while the full message is compared here.
        EXPECT_THROW(STMT_SetOption(s, c.option, 1), ErrorTrap) << c.text;
        EXPECT_EQ(diagnostics(s), std::vector<std::string>{c.text});
        STMT_Free(s, 1);
    }
    STMT* s = STMT_New(con);
    int32_t out = 0;
    EXPECT_THROW(STMT_GetOption(s, 13, &out), ErrorTrap);
    EXPECT_EQ(diagnostics(s), std::vector<std::string>{"S1C00:0:SQLGetStmtOption Option '13' is not supported "});
    STMT_Free(s, 1);
}

TEST_F(Statement, OptionEffectsAreReadBack) {
    STMT* s = STMT_New(con);
    // -9 is an answer none of these options gives, so a returned 0 can be told from an output that
    // was never written.
    int32_t out = -9;
    STMT_SetOption(s, 1, 25);
    STMT_GetOption(s, 1, &out);
    EXPECT_EQ(out, 25);
    STMT_SetOption(s, 6, 3);
    EXPECT_EQ(STMT_CursorType(s), 3);
    EXPECT_EQ(STMT_SetOption(s, 6, 1), 1);
    EXPECT_EQ(STMT_CursorType(s), 3);   // a refused value changes nothing
    STMT_GetOption(s, 6, &out);
    EXPECT_EQ(out, 0);                  // always answered 0
    STMT_SetOption(s, 7, 1);
    STMT_GetOption(s, 7, &out);
    EXPECT_EQ(out, 1);
    STMT_SetOption(s, 7, 2);
    STMT_GetOption(s, 7, &out);
    EXPECT_EQ(out, 2);
    STMT_GetOption(s, 9, &out);
    EXPECT_EQ(out, 1);
    // Async must be allowed on the connection first, or setting the option traps. The statement
    // option then moves the connection's own state from 1 to 2 and back, so it affects more than
    // this statement.
    con->AsyncEnable = 1;
    STMT_SetOption(s, 4, 1);
    EXPECT_EQ(CON_AsyncEnable(con), 2);
    STMT_SetOption(s, 4, 0);
    EXPECT_EQ(CON_AsyncEnable(con), 1);
    for (int16_t option : {12, 14, 200}) {
        out = -9;
        STMT_GetOption(s, option, &out);
        EXPECT_EQ(out, 0) << option;
    }
    STMT_GetOption(s, 1, nullptr);   // no output: nothing happens
    for (int16_t option : {10, 11, 13}) {
        EXPECT_EQ(trapped(s, [&] { STMT_GetOption(s, option, &out); }), "S1C00") << option;
    }
    STMT_Free(s, 1);
}

TEST_F(Statement, RecordNumberComesFromTheFirstTableOfTheChangingQuery) {
    STMT* s = STMT_New(con);
    int32_t out = -1;
    STMT_GetOption(s, OPT_RECORD_NUMBER, &out);
    EXPECT_EQ(out, 0);   // nothing compiled
    // The lookup goes from the DELETE detail to its query, to the table in slot 0 and on to that
    // table's driver. The table needs the fake driver type before the query, and the 314 is filed
    // under that very table.
    auto* del = static_cast<DeleteDetail*>(STMT_Alloc(s, sizeof(DeleteDetail)));
    del->query = QRY_New(s, 1, 0, 0);
    TAB* t = TAB_New(s, "T", 0, 0);
    TAB_SetType(t, drivers->fake);
    QRY_SetTable(del->query, 0, t);
    STMT_SetDetail(s, STMT_DELETE, del);
    drivers->recno[t] = 314;
    STMT_GetOption(s, OPT_RECORD_NUMBER, &out);
    EXPECT_EQ(out, 314);
    STMT_Free(s, 1);
}

// ---- cursor names ----------------------------------------------------------------------------

TEST_F(Statement, AutomaticCursorNamesAreEightHexDigitsUniqueAndKept) {
    STMT* a = STMT_New(con);
    STMT* b = STMT_New(con);
    STMT_SetCursorName(a, nullptr);
    STMT_SetCursorName(b, nullptr);
    // The seven characters of "SQL_CUR" and eight hex digits make the length of 15 checked below.
    const std::regex form("SQL_CUR[0-9a-f]{8}");
    ASSERT_NE(STMT_CursorName(a), nullptr);
    EXPECT_TRUE(std::regex_match(STMT_CursorName(a), form)) << STMT_CursorName(a);
    EXPECT_TRUE(std::regex_match(STMT_CursorName(b), form)) << STMT_CursorName(b);
    EXPECT_STRNE(STMT_CursorName(a), STMT_CursorName(b));
    EXPECT_EQ(std::strlen(STMT_CursorName(a)), 15u);
    std::string first = STMT_CursorName(a);
    STMT_SetCursorName(a, nullptr);   // every SELECT execute asks again: the name stays
    EXPECT_EQ(STMT_CursorName(a), first);
    STMT_SetCursorName(b, "MINE");
    // Null asks for an automatic name only if there is none yet, so a name given by the caller
    // survives as well.
    STMT_SetCursorName(b, nullptr);
    EXPECT_STREQ(STMT_CursorName(b), "MINE");
    EXPECT_TRUE(STMT_CursorExists(b));
    // The lookup ignores letter case and trailing blanks, so "mine  " finds "MINE".
    EXPECT_EQ(STMT_ViaCursorName(con, "mine  "), b);
    EXPECT_EQ(STMT_ViaCursorName(con, "other"), nullptr);
    STMT_Free(a, 1);
    STMT_Free(b, 1);
}

TEST_F(Statement, CheckedCursorNamesRefuseBadLengthsAndDuplicates) {
    STMT* a = STMT_New(con);
    STMT* b = STMT_New(con);
    STMT_NameCursor(a, "ORDERS", -3);
    struct Case {
        const char* what;
        const char* name;
        int32_t length;
        const char* want;   // "" accepted
    };
    // 18 characters is the limit: 19 are refused, 18 pass. "orders " collides with "ORDERS"
    // because the duplicate check ignores case and trailing blanks. The last row takes 6
    // characters of "CURSORXYZ", and the check after the loop expects "CURSOR", so that row has to
    // stay last.
    const Case cases[] = {
        {"19 characters", "ABCDEFGHIJKLMNOPQRS", -3, "34000"},
        {"empty", "", -3, "34000"},
        {"zero length", "X", 0, "34000"},
        {"no name", nullptr, -3, "S1009"},
        {"negative length", "X", -5, "S1090"},
        {"another statement's name", "orders ", -3, "3C000"},
        {"18 characters", "ABCDEFGHIJKLMNOPQR", -3, ""},
        {"given length cuts the text", "CURSORXYZ", 6, ""},
    };
    for (const Case& c : cases) {
        std::string got = trapped(b, [&] { STMT_NameCursor(b, c.name, c.length); });
        EXPECT_EQ(got, *c.want ? c.want : "no trap") << c.what;
    }
    EXPECT_STREQ(STMT_CursorName(b), "CURSOR");
    // The duplicate check must skip the statement being named, or giving it its present name again
    // would fail with 3C000.
    EXPECT_EQ(trapped(a, [&] { STMT_NameCursor(a, "ORDERS", -3); }), "no trap");   // its own name
    EXPECT_STREQ(STMT_CursorName(a), "ORDERS");
    STMT_Free(a, 1);
    STMT_Free(b, 1);
}

// ---- bound columns ---------------------------------------------------------------------------

class BoundColumns : public Statement {
protected:
    void SetUp() override {
        // The base setup comes first because STMT_New needs its connection. The tests of this
        // class never free stmt; the base teardown does.
        Statement::SetUp();
        stmt = STMT_New(con);
        tab = TAB_New(stmt, "T", 2, 0);
        TAB_AddCol(tab, 1, 1, 20, 0, "NAME", 1, 1);
        TAB_AddCol(tab, 2, 2, 10, 0, "AMOUNT", 1, 1);
        TAB_AllocBuffers(tab);
        tab->cols[1].ctype = 1;   // a NUMERIC column held as text, as a pass-through table delivers it
        // Filling the buffer with 'x' makes a missing terminator visible, since the string
        // comparisons would then run on into the filler.
        std::memset(buffer, 'x', sizeof buffer);
    }
    // col counts from 0, one less than the number given to STMT_BindCol. The text and its
    // terminator must fit the field. Clearing the null mark matters, because a null column would
    // deliver -1 as its length and not the text.
    void put(int col, const char* text) {
        std::memset(tab->cols[col].field, 0, tab->cols[col].length);
        std::strcpy(reinterpret_cast<char*>(tab->cols[col].field), text);
        tab->cols[col].null = 0;
    }
    STMT* stmt = nullptr;
    TAB* tab = nullptr;
    char buffer[32];
    int32_t length = 0;
};

TEST_F(BoundColumns, DecimalTextsAreShapedByTheConnectionsSettings) {
    struct Case {
        const char* value;
        int32_t scale, leading_zero, zero_pad;
        char sep;
        const char* want;
        int32_t want_len;
    };
    // Without leading zeros "-0.5" loses the zero but keeps its sign, and a lone "0" stays, as
    // nothing would be left. At scale 2 "12.345" becomes "12.34", not "12.35". With a comma as
    // separator "12,5" is understood, padded to two decimals and delivered with a point, "12.50".
    const Case cases[] = {
        {"00012", 0, 0, 0, '.', "12", 2},
        {"00012", 0, 1, 0, '.', "00012", 5},
        {"-0.5", 1, 0, 0, '.', "-.5", 3},
        {"0", 0, 0, 0, '.', "0", 1},
        {"12.345", 2, 1, 0, '.', "12.34", 5},
        {"12,5", 2, 1, 1, ',', "12.50", 5},
        {"7", 2, 1, 1, '.', "7.00", 4},
    };
    // The decimal separator is not a field of the connection and the fixture does not reset it, so
    // it is saved here and put back after the loop to keep later tests unaffected.
    char saved = NUM_DecSepChar();
    for (const Case& c : cases) {
        tab->cols[1].scale = c.scale;
        con->LeadingZero = c.leading_zero;
        con->ZeroPadDecimal = c.zero_pad;
        NUM_SetDecSepChar(c.sep);
        put(1, c.value);
        STMT_BindCol(stmt, 2, 1, buffer, sizeof buffer, &length);
        STMT_DoBoundCol(stmt, 2, &tab->cols[1]);
        EXPECT_STREQ(buffer, c.want) << c.value;
        EXPECT_EQ(length, c.want_len) << c.value;
    }
    NUM_SetDecSepChar(saved);
}

TEST_F(BoundColumns, EmptyTextsBecomeOneBlankForAccessExceptTableOwner) {
    con->MSAccessFixForChar = 1;
    STMT_BindCol(stmt, 1, 1, buffer, sizeof buffer, &length);
    put(0, "");
    STMT_DoBoundCol(stmt, 1, &tab->cols[0]);
    EXPECT_STREQ(buffer, " ");
    EXPECT_EQ(length, 1);
    TAB_SetName(tab, "T");
    // The exception goes by the column's name, so the same empty field now arrives with length 0.
    // The name points at a literal and must not be written through.
    tab->cols[0].name = const_cast<char*>("TABLE_OWNER");
    put(0, "");
    STMT_DoBoundCol(stmt, 1, &tab->cols[0]);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 0);
    con->MSAccessFixForChar = 0;
    tab->cols[0].name = const_cast<char*>("NAME");
    // With the setting off, the ordinary column also delivers an empty text: the field is still
    // empty from the last put, and only the setting and the name have changed.
    STMT_DoBoundCol(stmt, 1, &tab->cols[0]);
    EXPECT_EQ(length, 0);
}

TEST_F(BoundColumns, NullValuesGiveMinusOneAndAsyncExecuteFillsNothing) {
    STMT_BindCol(stmt, 1, 1, buffer, sizeof buffer, &length);
    tab->cols[0].null = 1;
    STMT_DoBoundCol(stmt, 1, &tab->cols[0]);
    EXPECT_EQ(length, -1);
    put(0, "abc");
    STMT_SetAsyncFlag(stmt, 1);
    // 5 is a mark: while the asynchronous flag is 1 the call must leave it alone, although the
    // value is ready. The same call with the flag at 0 delivers "abc" and 3.
    length = 5;
    STMT_DoBoundCol(stmt, 1, &tab->cols[0]);
    EXPECT_EQ(length, 5);
    STMT_SetAsyncFlag(stmt, 0);
    STMT_DoBoundCol(stmt, 1, &tab->cols[0]);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(length, 3);
}

TEST_F(Statement, PositionedUpdatesBringBoundValuesBackIntoTheQuerysTable) {
    STMT* s = STMT_New(con);
    SEL* sel = make_select(s, 1, 0);
    TAB* base = TAB_New(s, "ORDERS", 2, 0);
    TAB_AddCol(base, 1, 4, 10, 0, "QTY", 1, 1);
    TAB_AddCol(base, 2, 1, 10, 0, "NAME", 1, 1);
    TAB_AllocBuffers(base);
    QRY_SetTable(sel->queries[0], 0, base);
    sel->result = TAB_New(s, nullptr, 3, 0);
    // Columns are matched by name without regard to case, not by position: result column 1,
    // "name", belongs to the second column of the base table. The third has no counterpart there,
    // which does no harm as long as it is not bound.
    TAB_AddCol(sel->result, 1, 1, 10, 0, "name", 1, 1);
    TAB_AddCol(sel->result, 2, 4, 10, 0, "QTY", 1, 1);
    TAB_AddCol(sel->result, 3, 4, 10, 0, "NOT_BOUND", 1, 1);
    sel->ncols = 3;
    std::strcpy(reinterpret_cast<char*>(base->cols[1].field), "Smith");
    base->cols[1].null = 0;
    // The change mark is set beforehand so that the test can see it being taken away when the
    // bound text equals the stored one. For QTY the reverse happens: 5 becomes 12 and the column
    // counts as changed.
    base->cols[1].changed = 1;
    int32_t five = 5;
    std::memcpy(base->cols[0].field, &five, 4);
    base->cols[0].null = 0;

    char name[] = "Smith";
    int32_t name_len = -3, qty = 12, qty_len = 4;
    STMT_BindCol(s, 1, 1, name, sizeof name, &name_len);
    STMT_BindCol(s, 2, 4, &qty, 4, &qty_len);
    UnDoBoundColumns(s);
    int32_t stored = 0;
    std::memcpy(&stored, base->cols[0].field, 4);
    EXPECT_EQ(stored, 12);
    EXPECT_TRUE(COL_HasChanged(&base->cols[0]));
    EXPECT_STREQ(reinterpret_cast<char*>(base->cols[1].field), "Smith");
    EXPECT_FALSE(COL_HasChanged(&base->cols[1]));   // the same bytes: not a change

    STMT_BindCol(s, 3, 4, &qty, 4, &qty_len);   // a bound column the table does not have
    EXPECT_EQ(trapped(s, [&] { UnDoBoundColumns(s); }), "S1000");
    STMT_Free(s, 1);
}

TEST_F(Statement, PositionedUpdatesReadBoundTextsOnlyWithinTheirBuffers) {
    STMT* s = STMT_New(con);
    SEL* sel = make_select(s, 1, 0);
    TAB* base = TAB_New(s, "ORDERS", 2, 0);
    TAB_AddCol(base, 1, 2, 10, 2, "PRICE", 1, 1);
    TAB_AddCol(base, 2, 1, 10, 0, "NAME", 1, 1);
    TAB_AllocBuffers(base);
    QRY_SetTable(sel->queries[0], 0, base);
    sel->result = TAB_New(s, nullptr, 2, 0);
    TAB_AddCol(sel->result, 1, 2, 10, 2, "PRICE", 1, 1);
    TAB_AddCol(sel->result, 2, 1, 10, 0, "NAME", 1, 1);
    sel->ncols = 2;

    char price[] = "12.5";
    // With a length of -3 the text would normally run to its terminator. Here the buffer size of 5
    // given to STMT_BindCol is the only thing that ends it, and reading on would leave the array.
    char name[5] = {'J', 'o', 'n', 'e', 's'};   // no terminator: the buffer ends the text
    int32_t price_len = 0, name_len = -3;       // 0 reads a terminated text, as -3 does
    STMT_BindCol(s, 1, 1, price, sizeof price, &price_len);
    STMT_BindCol(s, 2, 1, name, sizeof name, &name_len);
    const char saved = NUM_DecSepChar();
    for (char sep : {'.', ','}) {
        NUM_SetDecSepChar(sep);
        EXPECT_EQ(trapped(s, [&] { UnDoBoundColumns(s); }), "no trap") << sep;
        // The bound "12.5" must be read correctly under both separators. The setting goes back to
        // a point before the value is turned into text, so both rounds compare the same form; only
        // four characters are compared, as further decimals may follow.
        NUM_SetDecSepChar('.');
        char text[32] = {};
        ASSERT_GT(COL_ToC(&base->cols[0], 1, text, sizeof text), 0) << sep;
        EXPECT_EQ(std::string(text).substr(0, 4), "12.5") << sep;
        EXPECT_STREQ(reinterpret_cast<char*>(base->cols[1].field), "Jones") << sep;
    }
    NUM_SetDecSepChar(saved);
    STMT_Free(s, 1);
}

// ---- compiled statement queries ----------------------------------------------------------------

TEST_F(Statement, UnionQueriesNeedAScrollableCursor) {
    STMT* s = STMT_New(con);
    EXPECT_EQ(trapped(s, [&] { STMT_Query(s); }), "S1000");   // nothing compiled
    SEL* sel = make_select(s, 2, 1);
    EXPECT_EQ(STMT_NUnion(s), 2);
    EXPECT_EQ(STMT_NumFiles(s), -1);
    // A union has no single query to answer with, so STMT_Query fails unless the cursor type is 2
    // or 3, where the first branch is returned. STMT_NumFiles reports -1 for it instead of
    // trapping.
    EXPECT_EQ(trapped(s, [&] { STMT_Query(s); }), "S1000");
    for (int32_t type : {2, 3}) {
        STMT_SetCursorType(s, type);
        EXPECT_EQ(STMT_Query(s), sel->queries[0]) << type;
    }
    STMT_SetCursorType(s, 0);
    // Lowering the count turns the compiled union into a plain SELECT without rebuilding it; the
    // second branch just stays in the pool. Its first query then answers even without a scrollable
    // cursor.
    sel->nunion = 1;
    EXPECT_EQ(STMT_Query(s), sel->queries[0]);
    EXPECT_EQ(STMT_NumFiles(s), 1);
    STMT_SetOrientation(s, 5, 12);
    EXPECT_EQ(sel->queries[0]->orientation, 5);
    EXPECT_EQ(sel->queries[0]->offset, 12);
    STMT_Free(s, 1);
}

TEST_F(Statement, ResultColumnsAreNumberedFromOneOnSelectsOnly) {
    STMT* s = STMT_New(con);
    SEL* sel = make_select(s, 1, 3);
    EXPECT_EQ(STMT_ResultColumn(s, 1), TAB_Column(sel->result, 0));
    EXPECT_EQ(STMT_ResultColumn(s, 3), TAB_Column(sel->result, 2));
    // With three result columns the valid numbers are 1 to 3, and number n is slot n - 1 of the
    // result table. Zero, one past the end and a negative number all trap.
    for (int16_t n : {0, 4, -1}) EXPECT_EQ(trapped(s, [&] { STMT_ResultColumn(s, n); }), "S1002") << n;
    STMT_SetDetail(s, STMT_UPDATE, STMT_Alloc(s, sizeof(UpdateDetail)));
    // Column 1 was valid a moment ago. After the change to an UPDATE the statement has no result
    // at all, so the state is 24000 and not the S1002 of a bad number.
    EXPECT_EQ(trapped(s, [&] { STMT_ResultColumn(s, 1); }), "24000");
    EXPECT_EQ(STMT_NumResultCols(s), 0);
    EXPECT_EQ(STMT_NUnion(s), 0);
    EXPECT_EQ(STMT_NumFiles(s), -1);
    STMT_Free(s, 1);
}

TEST_F(Statement, UpdatabilityNeedsForUpdateOrAScrollableCursor) {
    struct Case {
        int32_t for_update, cursor_type, all_updatable;
        int want_sfu, want_scroll, want_all;
    };
    // In the first row both columns are updatable and the answer is still 0, because neither FOR
    // UPDATE nor a scrollable cursor is present. Cursor types 2 and 3 give scroll modes 1 and 2.
    // One column that is not updatable is enough to turn the answer to 0.
    const Case cases[] = {
        {0, 0, 1, 0, 0, 0},
        {kForUpdateMarker, 0, 1, 1, 0, 1},
        {kForUpdateMarker, 0, 0, 1, 0, 0},
        {0, 2, 1, 0, 1, 1},
        {0, 3, 1, 0, 2, 1},
        {0, 3, 0, 0, 2, 0},
    };
    for (const Case& c : cases) {
        STMT* s = STMT_New(con);
        SEL* sel = make_select(s, 1, 2);
        sel->for_update = c.for_update;
        STMT_SetCursorType(s, c.cursor_type);
        TAB_MakeUpdatable(sel->result, 1);
        if (c.all_updatable) TAB_MakeUpdatable(sel->result, 2);
        EXPECT_EQ(STMT_IsSelectForUpdate(s), c.want_sfu);
        EXPECT_EQ(STMT_ScrollMode(s), c.want_scroll);
        EXPECT_EQ(STMT_AllColumnsUpdatable(s), c.want_all);
        STMT_Free(s, 1);
    }
}

TEST_F(Statement, ActiveLocksAreReleasedOnTheTablesOfEveryBranchAndSubquery) {
    STMT* s = STMT_New(con);
    SEL* sel = make_select(s, 2, 1);
    QRY* sub = QRY_New(s, 1, 0, 0);
    TAB* subtab = TAB_New(s, "S", 0, 0);
    QRY_SetTable(sub, 0, subtab);
    QRY* branch = sel->queries[1];
    // The subquery hangs under the second branch, so it is reached only if the walk covers every
    // branch and then descends. The array must exist before QRY_SetSubq stores into it.
    branch->nsubq = 1;
    branch->subq = static_cast<QRY**>(STMT_Alloc(s, sizeof(QRY*)));
    QRY_SetSubq(branch, 0, sub);
    TAB* t0 = QRY_Table(sel->queries[0], 0);
    TAB* t1 = QRY_Table(branch, 0);
    // All three tables need the fake driver type, since the unlock calls are observed through the
    // list that driver keeps.
    for (TAB* t : {t0, t1, subtab}) TAB_SetType(t, drivers->fake);
    TAB_SetLockMode(t0, 1);
    TAB_SetLocks(t1, TAB_LOCK_RECORDS);   // record locks alone stay without TrueSFU
    TAB_SetLockMode(subtab, 2);
    STMT_UnlockActiveLocks(s);
    // The order shows the walk: the first branch's table, then the subquery below the second
    // branch. t1 is passed over because it has record locks but no lock mode.
    EXPECT_EQ(drivers->unlocked, (std::vector<TAB*>{t0, subtab}));
    EXPECT_EQ(TAB_HasLocks(t1), TAB_LOCK_RECORDS);
    STMT_Free(s, 1);
}

TEST_F(Statement, SetDirectivesMarkTheStatementAndNoDirectActionAnswersMinusOne) {
    STMT* s = STMT_New(con);
    STMT_SetSpecial(s, "LeadingZero", "0");
    EXPECT_EQ(STMT_Special(s), 1);
    // A null name takes the mark off again, which is how the statement returns to being an
    // ordinary one.
    EXPECT_EQ(STMT_SetSpecial(s, nullptr, nullptr), 0);
    EXPECT_EQ(STMT_Special(s), 0);
    EXPECT_EQ(STMT_PerformDirectAction(s, 4, nullptr, nullptr, 0), -1);
    TAB* t = TAB_New(s, "T", 0, 0);
    // The action is handed over with a table but is later run through the statement that owns the
    // table. Its 0 for action 4 comes back to the caller, and the row count then reads 1.
    STMT_SetDirectAction(t, [](void*, int32_t action, void*, void*, int32_t) { return action == 4 ? 0 : 1; }, nullptr);
    EXPECT_EQ(STMT_PerformDirectAction(s, 4, nullptr, nullptr, 0), 0);
    EXPECT_EQ(STMT_RowCount(s), 1);
    STMT_Free(s, 0);   // close removes the action
    // -1 means that no action is set, as before the registration. Even a close without an executed
    // result removes it, so it has to be set again for further use.
    EXPECT_EQ(STMT_PerformDirectAction(s, 4, nullptr, nullptr, 0), -1);
    STMT_Free(s, 1);
}

}  // namespace
