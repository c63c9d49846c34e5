// The view driver through SELECT statements compiled from SQL: a view joined on its outer value
// runs again only when that value changes, a row limit of the nested statement, self-reference,
// read-only refusals, a closed view.
#include "engine/datasource/view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/api/qry.h"
#include "engine/compiler/cat.h"
#include "engine/datasource/kpr.h"
#include "engine/datasource/tio.h"
#include "tests/support/sql_db.h"

namespace {

// A $$KPR driver whose opens are counted: each run of a nested statement opens its table once.
struct CountingOpens {
    // These members are static because open is a plain function pointer in the driver table and
    // gets nothing but the table to work with.
    static inline int opens = 0;
    static inline DSD_FUNC kpr_open = nullptr;
    static inline std::vector<DSD_CAPABILITY> caps;
    static inline DSD dsd;
    static int open(TAB* t) {
        ++opens;
        // The capability table stores functions under one general type, so the saved pointer is
        // cast back to the real signature before the call.
        return reinterpret_cast<int (*)(TAB*)>(kpr_open)(t);
    }
    static int32_t Link(CON* con) {
        const DSD* kpr = KPR_Driver();
        // The capabilities are copied so that replacing the open function leaves the ordinary
        // driver as it was, and tables using that one are not counted.
        caps.assign(kpr->capabilities, kpr->capabilities + kpr->count);
        for (DSD_CAPABILITY& c : caps)
            if (c.code == DSD_OPEN) {
                kpr_open = c.fn;
                c.fn = DSD_Fn(&open);
            }
        dsd = *kpr;
        dsd.name = "OPENKPR";
        // Points into the vector's storage, so caps must not grow or be reassigned while this
        // driver is in use.
        dsd.capabilities = caps.data();
        opens = 0;
        return AddDataSource(con, &dsd);
    }
};

// A(X) with the given rows, B(X, Z) read through the counting driver, and the views
// V = "SELECT X, Z FROM B" and V2 = "SELECT TOP 2 Z FROM B".
struct ViewDb : SqlDb {
    explicit ViewDb(const std::vector<int32_t>& arows) {
        // The driver is registered before any row names it as the source of B.
        CountingOpens::Link(con);
        Table("A", {{"X", "INTEGER"}});
        Table("B", {{"X", "INTEGER"}, {"Z", "INTEGER"}});
        Table("KPRVIEWS", {{"TABID", "SMALLINT"}, {"SEQNO", "SMALLINT"}, {"VIEWTEXT", "CHAR(64)"}});
        for (int32_t x : arows) Ok("insert into A values (" + std::to_string(x) + ")");
        for (const char* v : {"(1, 100)", "(2, 200)", "(1, 101)", "(3, 300)"}) Ok(std::string("insert into B values ") + v);
        // From here on B is read through the counting driver. A gets no such row, so its opens
        // leave the counter alone.
        Ok("insert into kprsources values ('B', 'OPENKPR', '')");
        View("V", 900, {"X", "Z"}, "SELECT X, Z FROM B");
        View("V2", 901, {"Z"}, "SELECT TOP 2 Z FROM B");
        CAT_Free(con);
        CAT_Initialise(con, 1);   // the view look-ups are prepared once kprviews exists
    }
    // Enters a view straight into the catalog tables: one table row with the column count, one row
    // per column and one row of text.
    void View(const char* name, int tabid, std::vector<const char*> cols, const char* text) {
        const std::string id = std::to_string(tabid);
        Ok("insert into kprtables values (NULL, 'BOB', '" + std::string(name) + "', " + id + ", 'V', " +
           std::to_string(cols.size()) + ", 0, 10)");
        // Column numbers start at 1, so for V the column X gets 1 and Z gets 2.
        for (size_t i = 0; i < cols.size(); ++i)
            Ok("insert into kprcolumns values ('" + std::string(cols[i]) + "', " + id + ", " + std::to_string(i + 1) +
               ", 4, 10, 0, 0)");
        // The whole text goes into a single row and must fit the 64 characters of VIEWTEXT.
        Ok("insert into kprviews values (" + id + ", 0, '" + text + "')");
    }
    // The view table of the prepared statement's first query, and its view record.
    TAB* ViewTable() {
        QRY* q = static_cast<SEL*>(STMT_Detail(Stmt()))->queries[0];
        for (int t = 0; t < QRY_NumTable(q); ++t)
            if (TAB_View(QRY_Table(q, t)) != nullptr) return QRY_Table(q, t);
        return nullptr;
    }
    // Only ErrorTrap counts as the expected failure; another exception passes through and fails
    // the test.
    static bool Traps(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const ErrorTrap&) {
            return true;
        }
        return false;
    }
    // Reading takes the errors off the statement, so a second call finds nothing. Tests that look
    // at the text more than once keep it in a variable.
    std::string LastError() {
        std::string last;
        while (ERR* e = STMT_GetError(Stmt())) last = ERR_ErrMsg(e);
        return last;
    }
};

// The three outer rows of 1 each match Z 100 and 101, and the two of 2 each match 200: 3 x 2 + 2 x
// 1 gives the eight rows. The row (3, 300) finds no partner.
TEST(ViewDriver, AViewJoinedOnItsOuterValueRunsAgainOnlyWhenThatValueChanges) {
    ViewDb db({1, 1, 2, 2, 1});
    CountingOpens::opens = 0;
    std::vector<std::string> rows = db.Rows("select A.X, V.Z from A, V where V.X = A.X");
    std::vector<std::string> sorted = rows;
    // Sorted because the query has no ORDER BY and promises no row order.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"1,100", "1,100", "1,100", "1,101", "1,101", "1,101", "2,200", "2,200"}));
    // Five outer rows need three runs, as neighbouring equal values share one. The last 1 runs
    // again although 1 was seen before, because only the latest value is remembered, not earlier
    // results.
    EXPECT_EQ(CountingOpens::opens, 3) << "the open, then 2, then 1 again";
}

// A holds one row, so the join shows exactly what the view yields: TOP 2 lets 100 and 200 through
// and stops before 101 and 300.
TEST(ViewDriver, TheNestedStatementsRowLimitHoldsThroughTheView) {
    ViewDb db({7});
    std::vector<std::string> rows = db.Rows("select A.X, V2.Z from A, V2");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"7,100", "7,200"}));
}

TEST(ViewDriver, AViewThatSelectsFromItselfIsRefused) {
    for (const char* inner_name : {"V", "v  "}) {
        SCOPED_TRACE(inner_name);
        ViewDb db({1});
        ASSERT_EQ(SQLPrepare(db.h, "select A.X, V.Z from A, V", SQL_NUL_TERMINATED), SQL_OK) << db.State();
        auto* view = static_cast<VIEW*>(TAB_View(db.ViewTable()));
        // The nested statement of V reads a view of the same name (case and trailing blanks aside).
        TAB* inner = TAB_New(view->stmt, inner_name, 1, 0);
        TAB_AddCol(inner, 1, 4, 10, 0, "Z", 1, 1);
        TAB_SetType(inner, DS_Lookup(db.con, "$$VIEW"));
        TAB_AllocBuffers(inner);
        // Building the record does not fail on recursion; it only leaves the tree null, and the
        // error comes from the initialisation below.
        VIEW* again = ViewNew(view->stmt, inner, inner_name, "SELECT Z FROM V");
        EXPECT_EQ(again->tree, nullptr);
        EXPECT_TRUE(db.Traps([&] { TIO_Initialise(inner); }));
        for (STMT* s = db.con->Stmts; s != nullptr; s = s->next)
            EXPECT_NE(s, again->stmt) << "the failed statement's own nested statement went with it";
        const std::string error = db.LastError();
        // The message carries the name as it was written, so "v  " appears with its lower case and
        // its blanks.
        EXPECT_NE(error.find(std::string("RECURSION DETECTED ") + inner_name), std::string::npos) << error;
    }
}

TEST(ViewDriver, WritesAndOpensForAChangeAreRefused) {
    struct Case {
        const char* what;
        int32_t type;
        bool for_update;
        bool in_subquery;
        bool refused;
    };
    const Case cases[] = {
        {"SELECT", STMT_SELECT, false, false, false},
        {"SELECT FOR UPDATE", STMT_SELECT, true, false, true},
        {"UPDATE", STMT_UPDATE, false, false, true},
        {"DELETE", STMT_DELETE, false, false, true},
        {"a subquery of an UPDATE may read it", STMT_UPDATE, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewDb db({1});
        ASSERT_EQ(SQLPrepare(db.h, "select A.X, V.Z from A, V", SQL_NUL_TERMINATED), SQL_OK) << db.State();
        STMT* st = db.Stmt();
        auto* sel = static_cast<SEL*>(STMT_Detail(st));
        TAB* v = db.ViewTable();
        // The marker is set on the prepared SELECT directly, which lets the open be tested without
        // FOR UPDATE in the SQL.
        sel->for_update = c.for_update ? kForUpdateMarker : 0;
        // Changes only the type the driver sees. The SELECT's detail stays reachable through sel
        // and is put back at the end of the loop, before the database object goes away.
        if (c.type != STMT_SELECT) STMT_SetDetail(st, c.type, nullptr);
        if (c.in_subquery) sel->queries[0]->is_subquery = 1;
        bool trapped = db.Traps([&] { TIO_Open(v); });
        EXPECT_EQ(trapped, c.refused);
        if (trapped) {
            EXPECT_NE(db.LastError().find("Cannot open READ-ONLY view for update"), std::string::npos);
        }
        TIO_Close(v);
        STMT_SetDetail(st, STMT_SELECT, sel);
    }
    // Each operation gets its own database, so an error text found afterwards can only come from
    // that operation.
    for (auto op : {&TIO_Insert, &TIO_Update, &TIO_Delete, &TIO_LockRecord}) {
        ViewDb db({1});
        ASSERT_EQ(SQLPrepare(db.h, "select A.X, V.Z from A, V", SQL_NUL_TERMINATED), SQL_OK) << db.State();
        TAB* v = db.ViewTable();
        EXPECT_TRUE(db.Traps([&] { op(v); }));
        EXPECT_NE(db.LastError().find("Cannot open READ-ONLY view for update"), std::string::npos);
    }
}

TEST(ViewDriver, EveryOperationOnAClosedViewFails) {
    for (auto op : {&TIO_Open, &TIO_Rewind, &TIO_Sequential}) {
        ViewDb db({1});
        ASSERT_EQ(SQLPrepare(db.h, "select A.X, V.Z from A, V", SQL_NUL_TERMINATED), SQL_OK) << db.State();
        TAB* v = db.ViewTable();
        // Marked after the prepare, because ViewInit clears the flag and would undo an earlier
        // mark.
        ViewSetClosed(TAB_View(v));
        EXPECT_TRUE(db.Traps([&] { op(v); }));
        EXPECT_NE(db.LastError().find("View Already Closed [V]"), std::string::npos);
    }
}

}  // namespace
