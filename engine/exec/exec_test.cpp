// The statement executor: cursor moves in every orientation against an in-memory model,
// streamed and materialised, with the row fix-up hook and the row count from the end; UNION
// branches; the statement types without a query (transactions, GRANT/REVOKE and the unknown
// type); password masking of delivered rows. The DDL dispatch's rights checks run on the real DDL
// in tests/ddl_sql_test.cpp.
#include "engine/exec/exec.h"

#include <gtest/gtest.h>

#include "engine/exec/stk.h"
#include "head/ddl_iface.h"
#include "head/trap.h"
#include "tests/doubles/exec_ddl_doubles.h"
#include "tests/support/exec_db.h"

namespace {

// A SELECT of X over a work table holding 1..n (or the values given).
struct Cursor : ExecDb {
    TAB* base;
    QRY* q;
    SEL* sel;
    // Fills the table in ascending order before Run, so the value of a row equals its row number.
    // The tests depend on this when they compare a delivered value with a cursor position.
    Cursor(int n, bool materialised) {
        base = Table("$$TEMP", {{"X", 4, 4}}, {}, true, "T");
        for (int v = 1; v <= n; ++v) {
            SetInt(base, 0, v);
            EXPECT_EQ(TIO_Insert(base), 0);
        }
        q = Query({base}, Work("$$TEMP", 1));
        SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
        sel = Select({q}, materialised);
        Run();
    }
    // "" for no row, else the value delivered.
    std::string Move(int32_t orientation, int32_t offset = 0) {
        // Fetch takes its direction from the statement, so the orientation is set again before
        // each call; otherwise the previous move's orientation would still apply.
        STMT_SetOrientation(stmt, orientation, offset);
        int rc = Fetch(stmt);
        // A fetch still executing would come out below as an empty string and pass for "no row",
        // so that code is ruled out first.
        EXPECT_NE(rc, 2);
        return rc == 0 ? Row(sel->result) : "";
    }
};

// The position model of a scrollable cursor over rows 1..n: 0 before the first, n + 1 after
// the last.
struct Model {
    int n;
    // Stays within 0 to n + 1; both end values mean that no row is current.
    int p = 0;
    // Moves p and returns the row number as text, which is also the row's value in Cursor, or ""
    // when p rests on either end.
    std::string Move(int32_t o, int32_t k) {
        switch (o) {
        // Stops one past the last row however often it is repeated: with 7 rows, 7 goes to 8 and
        // stays there, so a single PRIOR returns to 7.
        case FETCH_NEXT: p = std::min(p + 1, n + 1); break;
        case FETCH_PRIOR: p = std::max(p - 1, 0); break;
        // An empty result stays at 0. Position 1 would be n + 1 there, which means after the last
        // row.
        case FETCH_FIRST: p = n > 0 ? 1 : 0; break;
        case FETCH_LAST: p = n; break;
        case FETCH_ABSOLUTE:
            // Negative offsets count from the end. With 7 rows, -1 gives 8 - 1 = 7, -7 gives 1 and
            // -8 stops at 0, while 9 stops at 8.
            if (k == 0) p = 0;
            else if (k > 0) p = std::min(k, n + 1);
            else p = std::max(n + 1 + k, 0);
            break;
        case FETCH_RELATIVE:
            if (k == 0 && (p == 0 || p == n + 1)) return "";
            // A step beyond either end stops just outside the rows: with 7 rows, 4 forward from
            // row 5 gives 8, not 9.
            p = std::clamp(p + k, 0, n + 1);
            break;
        }
        return p >= 1 && p <= n ? std::to_string(p) : "";
    }
};

// Runs 400 pseudo-random moves on each of six cursors, three sizes both materialised and streamed,
// in step with the model. Both must keep the same position, since a later relative move starts
// from wherever the earlier ones ended.
TEST(Cursor, EveryOrientationFromManyPositionsFollowsTheModel) {
    const int32_t orientations[] = {FETCH_NEXT, FETCH_PRIOR, FETCH_FIRST, FETCH_LAST, FETCH_ABSOLUTE, FETCH_RELATIVE};
    for (bool materialised : {true, false}) {
        for (int n : {0, 1, 7}) {
            SCOPED_TRACE(std::string(materialised ? "materialised" : "streamed") + ", rows " + std::to_string(n));
            Cursor c(n, materialised);
            Model m{n};
            // The fixed seed restarts for each cursor, so a failing sequence can be repeated
            // exactly.
            uint32_t seed = 12345;
            std::string history;
            for (int step = 0; step < 400; ++step) {
                // Unsigned arithmetic wraps modulo 2^32, so the overflow is well defined. The
                // draws below shift the low bits away because they repeat with short periods in
                // such a generator.
                seed = seed * 1103515245u + 12345u;
                int32_t o = orientations[(seed >> 16) % 6];
                // The remainder is taken while the value is unsigned, giving 0 to 20 and so
                // offsets from -10 to 10. These are large enough to overshoot both ends of the
                // 7-row result from any position.
                int32_t k = int32_t((seed >> 8) % 21) - 10;
                if (o == FETCH_RELATIVE && k == 0 && (m.p == 0 || m.p == n + 1)) k = 1;   // no current row to repeat
                history += " " + std::to_string(o) + ":" + std::to_string(k);
                std::string want = m.Move(o, k);
                std::string got = c.Move(o, k);
                // Stops at the first difference, because once the positions part every later
                // comparison would fail as well. The history lists each orientation and offset up
                // to that point.
                ASSERT_EQ(got, want) << "after" << history;
                if (!got.empty()) {
                    // Asked for in the middle of the sequence on purpose: if counting disturbed
                    // the cursor, the row check below or the next move would show it.
                    EXPECT_EQ(QRY_EF_RowCount(c.stmt), m.p) << "after" << history;
                    EXPECT_EQ(c.Row(c.sel->result), got) << "the row count leaves the same row current";
                }
            }
        }
    }
}

TEST(Cursor, EdgeMovesOfTheOrientations) {
    for (bool materialised : {true, false}) {
        SCOPED_TRACE(materialised ? "materialised" : "streamed");
        Cursor c(9, materialised);
        EXPECT_EQ(c.Move(FETCH_ABSOLUTE, 0), "");
        EXPECT_EQ(c.sel->position, 0) << "before the first row";
        EXPECT_EQ(c.Move(FETCH_NEXT), "1");
        EXPECT_EQ(c.Move(FETCH_ABSOLUTE, 1), "1") << "the current row again";
        // Reaches the last row from the end, so the row number checked next cannot come from
        // simply counting forward steps.
        EXPECT_EQ(c.Move(FETCH_ABSOLUTE, -1), "9");
        EXPECT_EQ(QRY_EF_RowCount(c.stmt), 9);
        EXPECT_EQ(c.Move(FETCH_ABSOLUTE, 8), "8");
        // From row 8 the target is three steps back but five from the start; either route has to
        // deliver the same row.
        EXPECT_EQ(c.Move(FETCH_ABSOLUTE, 5), "5") << "backward three rows rather than a restart";
        for (int i = 6; i <= 9; ++i) EXPECT_EQ(c.Move(FETCH_NEXT), std::to_string(i));
        EXPECT_EQ(c.Move(FETCH_NEXT), "");
        EXPECT_EQ(c.sel->nrows, 9) << "the row count is known at the end";
        // The failed NEXT left the cursor at position 10, after the last row, so one step back
        // lands on row 9.
        EXPECT_EQ(c.Move(FETCH_PRIOR), "9") << "after the end PRIOR gives the last row";
    }
}

TEST(Cursor, FirstAndLastOnAnEmptyResultStandBeforeTheFirstRow) {
    for (bool materialised : {true, false}) {
        for (int32_t o : {FETCH_FIRST, FETCH_LAST}) {
            // A new cursor for each orientation, so that each one is the first move made on the
            // empty result.
            Cursor c(0, materialised);
            EXPECT_EQ(c.Move(o), "");
            EXPECT_EQ(c.sel->position, 0);
            EXPECT_EQ(c.sel->nrows, 0);
            EXPECT_EQ(QRY_EF_RowCount(c.stmt), 0);
        }
    }
}

// The hook receives only the table, so its calls are counted in a global, which a test must reset
// before relying on it.
int g_hook_calls = 0;
void Hook(TAB*) { ++g_hook_calls; }

TEST(Cursor, TheFixUpHookRunsOncePerMoveThatGaveARow) {
    Cursor c(5, true);
    c.sel->row_hook = &Hook;
    g_hook_calls = 0;
    EXPECT_EQ(c.Move(FETCH_ABSOLUTE, 4), "4");
    EXPECT_EQ(g_hook_calls, 1) << "one move of several steps";
    EXPECT_EQ(c.Move(FETCH_RELATIVE, 0), "4");
    EXPECT_EQ(g_hook_calls, 2) << "RELATIVE 0 re-delivers and runs the hook";
    // ABSOLUTE 0 leaves the cursor before the first row, so there is no row to fix up and the
    // count stays at 2.
    EXPECT_EQ(c.Move(FETCH_ABSOLUTE, 0), "");
    EXPECT_EQ(g_hook_calls, 2);
}

TEST(Executor, UnionBranchesStreamInOrderAndRecordTheCount) {
    ExecDb db;
    std::vector<QRY*> branches;
    for (int b = 0; b < 3; ++b) {
        std::string name = "T" + std::to_string(b);
        TAB* t = db.Table("$$TEMP", {{"X", 4, 4}}, {}, true, name.c_str());
        for (int v = 1; v <= 2; ++v) {
            // The tens digit names the branch and the units digit the row: the second row of the
            // middle branch is 22. A wrong branch order or a lost row is therefore visible in the
            // values.
            db.SetInt(t, 0, 10 * (b + 1) + v);
            ASSERT_EQ(TIO_Insert(t), 0);
        }
        QRY* q = db.Query({t}, db.Work("$$TEMP", 1));
        db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
        branches.push_back(q);
    }
    SEL* sel = db.Select(branches, false);
    db.Run();
    EXPECT_EQ(db.FetchAll(), (std::vector<std::string>{"11", "12", "21", "22", "31", "32"}));
    // Three branches of two rows each; the total is checked after FetchAll has read the stream to
    // its end.
    EXPECT_EQ(sel->nrows, 6);
    EXPECT_EQ(sel->queries[0]->end_marker, 1);
}

TEST(Executor, UnionWithoutAllRemovesDuplicatesInOrder) {
    ExecDb db;
    std::vector<QRY*> branches;
    for (auto values : {std::vector<int>{3, 1, 2}, std::vector<int>{2, 4, 1}}) {
        TAB* t = db.Table("$$TEMP", {{"X", 4, 4}}, {}, true, "T");
        for (int v : values) {
            db.SetInt(t, 0, v);
            ASSERT_EQ(TIO_Insert(t), 0);
        }
        QRY* q = db.Query({t}, db.Work("$$TEMP", 1));
        db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
        branches.push_back(q);
    }
    SEL* sel = db.Select(branches, true, {{1}}, true);
    // Set before Run, since duplicates are removed while the result is collected and sorted. The
    // six rows arrive as 3, 1, 2, 2, 4, 1 and come out in key order, not in order of arrival.
    sel->dedup = 1;
    db.Run();
    EXPECT_EQ(db.FetchAll(), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(Executor, StatementsWithoutAQuery) {
    // The security statements run their own text: without GRANT/REVOKE security GRANT, REVOKE
    // and EXCLUDE are message 252, a USER text that does not start with USER is message 3; the
    // message goes on the statement whose text it is.
    struct Case {
        int32_t type;
        const char* text;
        const char* msgno;
    };
    const Case cases[] = {
        {STMT_GRANT, "GRANT SELECT ON T TO PUBLIC", "252"},
        {STMT_REVOKE, "REVOKE SELECT ON T FROM PUBLIC", "252"},
        {STMT_USER, "GRANT SELECT ON T TO PUBLIC", "3"},
        {STMT_EXCLUDE, "EXCLUDE ALL ON x FROM ann", "252"},
    };
    for (const Case& c : cases) {
        ExecDb db;
        // A string literal is not writable, so the text is copied into a buffer that lives past
        // the Execute call.
        std::string text = c.text;
        STMT_SetSqlStr(db.stmt, text.data());
        STMT_SetDetail(db.stmt, c.type, nullptr);
        EXPECT_TRUE(db.Traps([&] { Execute(db.stmt); })) << c.text;
        // The colons on both sides make the whole number match, so message 3 is not found inside a
        // longer number.
        EXPECT_NE(db.StmtErrors().at(0).find(std::string(":") + c.msgno + ":"), std::string::npos) << db.StmtErrors().at(0);
    }
    ExecDb db;
    STMT_SetDetail(db.stmt, STMT_CALL, nullptr);
    EXPECT_TRUE(db.Traps([&] { Execute(db.stmt); }));
    EXPECT_EQ(db.StmtErrors().at(0).substr(0, 5), "99999");
    EXPECT_EQ(STMT_State(db.stmt), STMT_STATE_IDLE) << "the earlier state is back";
    // The unary plus turns each lambda into a plain function pointer, giving the list the single
    // element type that the loop needs.
    for (auto fn : {+[](STMT* s) { return Fetch(s); }, +[](STMT* s) { return Rewind(s); },
                    +[](STMT* s) { return FetchThis(s); }}) {
        EXPECT_TRUE(db.Traps([&] { fn(db.stmt); }));
        EXPECT_EQ(db.StmtErrors().at(0).substr(0, 5), "24000");
    }
}

// A driver that records the transaction actions passed to every driver.
struct Transactions {
    // Static because the driver callback is a plain function with no test object to reach; the
    // list therefore carries over between cases until it is cleared.
    static inline std::vector<int32_t> actions;
    static int transact(CON*, int32_t action, void*) {
        actions.push_back(action);
        return 0;
    }
    static inline const DSD_CAPABILITY kCaps[] = {{DSD_TRANSACT, DSD_Fn(&Transactions::transact)}};
    static inline const DSD kDriver = {"TXN", 1, kCaps, 0, "1.00.0000", nullptr, 0};
};

TEST(Executor, TransactionStatementsEndAndBeginTransactions) {
    struct Case {
        int32_t type;
        int active;
        std::vector<int32_t> actions;
    };
    // With no active transaction, COMMIT and ROLLBACK must pass no action to the driver, hence the
    // two empty lists.
    const Case cases[] = {
        {STMT_TRANSMODE_ON, 0, {4}},  {STMT_TRANSMODE_OFF, 1, {5}}, {STMT_COMMIT, 1, {2}},
        {STMT_ROLLBACK, 1, {3}},      {STMT_COMMIT, 0, {}},         {STMT_ROLLBACK, 0, {}},
    };
    for (const Case& c : cases) {
        ExecDb db;
        AddDataSource(db.con, &Transactions::kDriver);
        // Cleared after the data source is added, so that only actions caused by Execute are
        // compared.
        Transactions::actions.clear();
        CON_SetTransactionActive(db.con, c.active);
        CON_SetInternalTrans(db.con);
        STMT_SetDetail(db.stmt, c.type, nullptr);
        Execute(db.stmt);
        EXPECT_EQ(Transactions::actions, c.actions) << c.type;
        // Covers the inactive cases too: the marks must be reset even when no driver was called.
        if (c.type == STMT_COMMIT || c.type == STMT_ROLLBACK) {
            EXPECT_EQ(CON_IntTrans(db.con), 0) << "the transaction marks are reset";
        }
    }
}

TEST(Executor, PasswordColumnsAreMaskedOnlyInRowsForTheApplication) {
    struct Case {
        const char* what;
        bool security;
        bool internal;
        const char* result_name;   // the alias of the delivered column
        std::string row;
    };
    // The stored column is named in lower case and two cases deliver it as P, so masking has to
    // ignore case and follow the source column as well as the delivered name.
    const Case cases[] = {
        {"security on", true, false, "PASSWORD", "*"},
        {"an alias does not hide the column", true, false, "P", "*"},
        {"internal work sees the value", true, true, "P", "secret"},
        {"security off", false, false, "PASSWORD", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExecDb db;
        CON_SetGR_Security(db.con, c.security ? 1 : 0);
        db.con->InternalMode = c.internal ? 1 : 0;
        TAB* t = db.Table("$$TEMP", {{"password", 1, 10}}, {}, true, "USERS");
        db.SetText(t, 0, "secret");
        ASSERT_EQ(TIO_Insert(t), 0);
        // Built by hand so that the column can carry the alias of the case.
        TAB* res = TAB_New(db.stmt, "RES", 1, 0);
        TAB_AddCol(res, 1, 1, 10, 0, c.result_name, 1, 1);
        TAB_SetType(res, DS_Lookup(db.con, "$$TEMP"));
        TAB_AllocBuffers(res);
        ASSERT_EQ(TIO_Initialise(res), 0);
        QRY* q = db.Query({t}, res);
        db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
        SEL* sel = db.Select({q}, false);
        // A second table of the same layout makes delivery a copy from the query's row to the
        // application's row. Masking belongs to that copy, so the query's own row must still hold
        // the real value.
        TAB* out = TAB_New(db.stmt, "OUT", 1, 0);
        TAB_AddCol(out, 1, 1, 10, 0, c.result_name, 1, 1);
        TAB_SetType(out, DS_Lookup(db.con, "$$TEMP"));
        TAB_AllocBuffers(out);
        ASSERT_EQ(TIO_Initialise(out), 0);
        // Has to replace the result before Run, so that execution and the fetch both use the
        // separate table.
        sel->result = out;
        db.Run();
        STMT_SetOrientation(db.stmt, FETCH_NEXT, 0);
        ASSERT_EQ(Fetch(db.stmt), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(TAB_Column(out, 0)->field)), c.row);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(TAB_Column(res, 0)->field)), "secret") << "the query's own row";
        // Internal mode must last through the fetch, where masking is decided, and is switched off
        // before the connection is torn down.
        db.con->InternalMode = 0;
    }
}

}  // namespace
