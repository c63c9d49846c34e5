// The view driver through SELECT statements run by Execute and Fetch: a correlated view as the
// inner table of a join runs again only when its outer value changes, a row limit of the
// nested statement, self-reference, read-only refusals, a closed view.
#include "engine/datasource/view.h"

#include <gtest/gtest.h>

#include "engine/datasource/kpr.h"
#include "tests/doubles/view_prepare_doubles.h"
#include "tests/support/exec_db.h"

namespace {

// A $$KPR driver whose opens are counted: each run of a nested statement opens its table once.
struct CountingOpens {
    static inline int opens = 0;
    static inline DSD_FUNC kpr_open = nullptr;
    static inline std::vector<DSD_CAPABILITY> caps;
    static inline DSD dsd;
    static int open(TAB* t) {
        ++opens;
        return reinterpret_cast<int (*)(TAB*)>(kpr_open)(t);
    }
    static int32_t Link(CON* con) {
        const DSD* kpr = KPR_Driver();
        caps.assign(kpr->capabilities, kpr->capabilities + kpr->count);
        for (DSD_CAPABILITY& c : caps)
            if (c.code == DSD_OPEN) {
                kpr_open = c.fn;
                c.fn = DSD_Fn(&open);
            }
        dsd = *kpr;
        dsd.name = "OPENKPR";
        dsd.capabilities = caps.data();
        opens = 0;
        return AddDataSource(con, &dsd);
    }
};

// SELECT A.X, V.Z FROM A, V where V is "SELECT Z FROM B WHERE B.X = A.X" (correlated through the
// view) or "SELECT Z FROM B".
struct ViewJoin : ExecDb {
    TAB* a;
    TAB* v;
    VIEW* view;
    QRY* q;
    int32_t counting;
    ViewJoin(std::vector<std::vector<int32_t>> arows, bool correlated, int32_t nested_max_rows = -1,
             bool nested_materialised = false) {
        counting = CountingOpens::Link(con);
        Kpr("B", {"X", "Z"}, {}, {{1, 100}, {2, 200}, {1, 101}, {3, 300}});
        a = Kpr("A", {"X"}, {}, arows);
        v = TAB_New(stmt, "V", 1, 0);
        TAB_AddCol(v, 1, 4, 10, 0, "Z", 1, 1);
        TAB_SetType(v, DS_Lookup(con, "$$VIEW"));
        TAB_AllocBuffers(v);
        q = Query({a, v}, Work("$$TEMP", 2));
        SetCode(End(Col(0, 1) + Store(0) + Col(1, 1) + Store(1)), QRY_SetResultProjection, q);
        view_prepare_doubles() = ViewPrepareDoubles{};
        view_prepare_doubles().build = [this, correlated, nested_max_rows, nested_materialised](STMT* nested) {
            TAB* b = Kpr("B", {"X", "Z"}, {}, {}, false, nested);
            TIO_Close(b);
            TAB_SetType(b, counting);
            EXPECT_EQ(TIO_Initialise(b), 0);
            QRY* nq = Query({b}, Work("$$TEMP", 1, {}, false, {}, nested), 0, nested);
            SetCode(Project({{0, 2}}), QRY_SetResultProjection, nq);
            if (correlated) {
                Code f = End(Col(0, 1) + Op(OP_VIEW_ENTER) + Col(0, 1) + Op(OP_VIEW_LEAVE) + Op(OP_EQ));
                QRY_SetPlanFilter(nq, 0, f.data(), int32_t(f.size()));
            }
            Select({nq}, nested_materialised, {}, false, nested);
            STMT_SetMaxRows(nested, nested_max_rows);
        };
        view = ViewNew(stmt, v, "V", "SELECT Z FROM B");
    }
    std::vector<std::string> Rows() {
        Select({q}, false);
        EXPECT_EQ(TIO_Initialise(v), 0);
        CountingOpens::opens = 0;
        Run();
        return FetchAll();
    }
};

TEST(ViewDriver, ACorrelatedViewRunsAgainOnlyWhenItsOuterValueChanges) {
    for (bool materialised : {false, true}) {
        SCOPED_TRACE(materialised ? "nested rows collected at the open" : "nested rows streamed");
        ViewJoin j({{1}, {1}, {2}, {2}, {1}}, true, -1, materialised);
        EXPECT_EQ(j.Rows(), (std::vector<std::string>{"1,100", "1,101", "1,100", "1,101", "2,200", "2,200", "1,100",
                                                      "1,101"}));
        EXPECT_EQ(CountingOpens::opens, 3) << "the open, then 2, then 1 again";
        EXPECT_EQ(view_prepare_doubles().texts, std::vector<std::string>{"SELECT Z FROM B"});
    }
}

TEST(ViewDriver, TheNestedStatementsRowLimitHoldsThroughTheView) {
    ViewJoin j({{7}}, false, 2);
    EXPECT_EQ(j.Rows(), (std::vector<std::string>{"7,100", "7,200"}));
}

TEST(ViewDriver, AViewThatSelectsFromItselfIsRefused) {
    for (const char* inner_name : {"V", "v  "}) {
        SCOPED_TRACE(inner_name);
        ViewJoin j({{1}}, false);
        // The nested statement of V reads a view of the same name (case and trailing blanks aside).
        TAB* inner = TAB_New(j.view->stmt, inner_name, 1, 0);
        TAB_AddCol(inner, 1, 4, 10, 0, "Z", 1, 1);
        TAB_SetType(inner, DS_Lookup(j.con, "$$VIEW"));
        TAB_AllocBuffers(inner);
        VIEW* again = ViewNew(j.view->stmt, inner, inner_name, "SELECT Z FROM V");
        EXPECT_EQ(again->tree, nullptr);
        EXPECT_TRUE(j.Traps([&] { TIO_Initialise(inner); }));
        for (STMT* s = j.con->Stmts; s != nullptr; s = s->next)
            EXPECT_NE(s, again->stmt) << "the failed statement's own nested statement went with it";
        std::vector<std::string> errors = j.StmtErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find(std::string("RECURSION DETECTED ") + inner_name), std::string::npos) << errors.back();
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
        ViewJoin j({{1}}, false);
        SEL* sel = j.Select({j.q}, false);
        sel->for_update = c.for_update ? kForUpdateMarker : 0;
        ASSERT_EQ(TIO_Initialise(j.v), 0);
        if (c.type != STMT_SELECT) STMT_SetDetail(j.stmt, c.type, nullptr);
        if (c.in_subquery) j.q->is_subquery = 1;
        bool trapped = j.Traps([&] { TIO_Open(j.v); });
        EXPECT_EQ(trapped, c.refused);
        if (trapped) {
            EXPECT_NE(j.StmtErrors().back().find("Cannot open READ-ONLY view for update"), std::string::npos);
        }
        TIO_Close(j.v);
        STMT_SetDetail(j.stmt, STMT_SELECT, sel);
    }
    for (auto op : {&TIO_Insert, &TIO_Update, &TIO_Delete, &TIO_LockRecord}) {
        ViewJoin j({{1}}, false);
        j.Select({j.q}, false);
        ASSERT_EQ(TIO_Initialise(j.v), 0);
        EXPECT_TRUE(j.Traps([&] { op(j.v); }));
        EXPECT_NE(j.StmtErrors().back().find("Cannot open READ-ONLY view for update"), std::string::npos);
    }
}

TEST(ViewDriver, EveryOperationOnAClosedViewFails) {
    for (auto op : {&TIO_Open, &TIO_Rewind, &TIO_Sequential}) {
        ViewJoin j({{1}}, false);
        j.Select({j.q}, false);
        ASSERT_EQ(TIO_Initialise(j.v), 0);
        ViewSetClosed(j.view);
        EXPECT_TRUE(j.Traps([&] { op(j.v); }));
        EXPECT_NE(j.StmtErrors().back().find("View Already Closed [V]"), std::string::npos);
    }
}

}  // namespace
