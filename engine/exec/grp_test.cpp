// Grouping, projection and result tables through SELECT statements: GROUP BY with COUNT and
// SUM, HAVING, grouped empty input, COUNT(DISTINCT) per group, DISTINCT with ORDER BY and a row
// limit, COUNTONLY, and correlated subqueries re-run only when their outer value changes.
#include "engine/exec/grp.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/datasource/kpr.h"
#include "tests/support/exec_db.h"

namespace {

const std::vector<std::vector<int32_t>> kB = {{1, 100}, {3, 300}, {1, 101}, {4, 400}, {3, 300}};

// The inner query projects B(X, Z) into a work table sorted on X (with the DISTINCT-aggregate
// hash table when asked); the grouped query reads that table and keeps (X, aggregates...).
struct Grouped : ExecDb {
    QRY* inner;
    QRY* g;
    SEL* sel;
    TAB* work;
    Grouped(const std::vector<std::vector<int32_t>>& rows, int nagg, bool distinct_z = false) {
        TAB* b = Kpr("B", {"X", "Z"}, {{1}}, rows);
        work = Work("$$TEMP", 2, {{1}});
        inner = Query({b}, work);
        SetCode(Project({{0, 1}, {0, 2}}), QRY_SetResultProjection, inner);
        if (distinct_z) {
            auto* h = static_cast<QueryHashList*>(STMT_Alloc(stmt, sizeof(QueryHashList)));
            h->ntables = 1;
            h->nkeys = 1;
            h->keys = static_cast<int32_t*>(STMT_Alloc(stmt, sizeof(int32_t)));
            h->values = static_cast<int32_t*>(STMT_Alloc(stmt, sizeof(int32_t)));
            h->keys[0] = 0;
            h->values[0] = 1;
            h->tables = static_cast<TAB**>(STMT_Alloc(stmt, sizeof(TAB*)));
            h->tables[0] = Work("$$HASH", 2);
            QRY_SetHashList(inner, h);
        }
        g = Query({work}, Work("$$TEMP", 1 + nagg), 1);
        QRY_SetSubq(g, 0, inner);
        // The group value, then initial aggregates of 0.
        Code init = Col(0, 1) + Store(0);
        for (int i = 1; i <= nagg; ++i) init = init + Lit(0) + Store(i);
        SetCode(End(init), QRY_SetAggrInit, g);
        SetCode(End(Col(0, 1) + Res(0) + Op(OP_EQ)), QRY_SetAggrTest, g);
    }
    std::vector<std::string> Rows() {
        sel = Select({g}, false);
        Run();
        return FetchAll();
    }
};

struct GroupCase {
    const char* what;
    std::vector<std::vector<int32_t>> rows;
    Code having;
    int empty_row;
    std::vector<std::string> want;
};

TEST(Grouping, GroupsWithCountSumAndHaving) {
    const Code count_sum = End(Agg(OP_AGG_COUNT, 1) + Col(0, 2) + Agg(OP_AGG_SUM, 2));
    const GroupCase cases[] = {
        {"COUNT and SUM per group", kB, {}, 0, {"1,2,201", "3,2,600", "4,1,400"}},
        {"HAVING COUNT > 1", kB, End(Res(1) + Lit(1) + Op(OP_GT)), 0, {"1,2,201", "3,2,600"}},
        {"HAVING rejecting every group", kB, End(Res(1) + Lit(9) + Op(OP_GT)), 0, {}},
        {"empty input with COUNT gives one row", {}, {}, 1, {"NULL,0,0"}},
        {"empty input without the flag gives none", {}, {}, 0, {}},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.what);
        Grouped gr(c.rows, 2);
        gr.SetCode(count_sum, QRY_SetResultProjection, gr.g);
        if (!c.having.empty()) gr.SetCode(c.having, QRY_SetAggrHaving, gr.g);
        gr.g->empty_group_row = c.empty_row;
        EXPECT_EQ(gr.Rows(), c.want);
    }
}

TEST(Grouping, CountDistinctCountsEachValueOncePerGroup) {
    Grouped gr({{1, 100}, {3, 300}, {1, 101}, {1, 100}, {4, 400}, {3, 300}, {3, 300}}, 1, true);
    gr.SetCode(End(Agg(OP_AGG_COUNT_COLUMN, 1)), QRY_SetResultProjection, gr.g);
    EXPECT_EQ(gr.Rows(), (std::vector<std::string>{"1,2", "3,1", "4,1"}));
}

// SELECT DISTINCT Z FROM B ORDER BY Z DESC, at most 3 rows; COUNTONLY of the distinct rows.
struct DistinctOrdered : ExecDb {
    QRY* q;
    DistinctOrdered(int32_t limit, bool count_only) {
        TAB* b = Kpr("B", {"X", "Z"}, {}, kB);
        q = Query({b}, Work("$$TEMP", 1, {{1}}, true));
        SetCode(Project({{0, 2}}), QRY_SetResultProjection, q);
        TAB* order = TAB_New(stmt, "ORDER", 1, 1);
        TAB_AddCol(order, 1, 4, 10, 0, "R1", 1, 1);
        TAB_SetType(order, DS_Lookup(con, "$$TEMP"));
        TAB_AddIndex(order, 0, 0, 1, 0);
        TAB_SetIndPart(order, 0, 0, 1, 1);
        TAB_AllocBuffers(order);
        EXPECT_EQ(TIO_Initialise(order), 0);
        if (!count_only) QRY_SetOrdering(q, order, limit);
        QRY_SetCountOnly(q, count_only ? 1 : 0);
        Select({q}, false);
    }
};

TEST(Grouping, DistinctWithOrderByAndALimitKeepsTheFirstDistinctRows) {
    struct Case {
        int32_t limit;
        std::vector<std::string> want;
    };
    for (const Case& c : {Case{3, {"400", "300", "101"}}, Case{0, {"400", "300", "101", "100"}}}) {
        DistinctOrdered d(c.limit, false);
        d.Run();
        EXPECT_EQ(d.FetchAll(), c.want);
    }
}

TEST(Grouping, DistinctKeepsANullApartFromZero) {
    ExecDb db;
    TAB* b = db.Kpr("B", {"X", "Z"}, {}, {{1, 0}, {2, NUL}, {3, 0}, {4, NUL}, {5, 7}});
    QRY* q = db.Query({b}, db.Work("$$TEMP", 1, {{1}}, true));
    db.SetCode(Project({{0, 2}}), QRY_SetResultProjection, q);
    db.Select({q}, false);
    db.Run();
    EXPECT_EQ(db.Sorted(db.FetchAll()), (std::vector<std::string>{"0", "7", "NULL"}));
    // A second run starts from an empty result: nothing it stores is taken for a repeat.
    CloseStmt(db.stmt);
    db.Run();
    EXPECT_EQ(db.Sorted(db.FetchAll()), (std::vector<std::string>{"0", "7", "NULL"}));
}

TEST(Grouping, CountOnlyReportsTheNumberOfDistinctRows) {
    DistinctOrdered d(0, true);
    EXPECT_TRUE(d.Traps([&] { d.Run(); }));
    std::vector<std::string> errors = d.StmtErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, 6), "01000:");
    EXPECT_EQ(errors[0].substr(errors[0].rfind(':') + 1), "4");
}

// A $$KPR table whose rewinds are counted: each run of a subquery starts its level once.
int g_rewinds = 0;
DSD_FUNC g_kpr_rewind = nullptr;
int CountingRewind(TAB* tab) {
    ++g_rewinds;
    return reinterpret_cast<int (*)(TAB*)>(g_kpr_rewind)(tab);
}
std::vector<DSD_CAPABILITY> g_counting_caps;
DSD g_counting;

int32_t CountingDriver(CON* con) {
    const DSD* kpr = KPR_Driver();
    g_counting_caps.assign(kpr->capabilities, kpr->capabilities + kpr->count);
    for (DSD_CAPABILITY& c : g_counting_caps)
        if (c.code == DSD_REWIND) {
            g_kpr_rewind = c.fn;
            c.fn = DSD_Fn(&CountingRewind);
        }
    g_counting = *kpr;
    g_counting.name = "COUNTKPR";
    g_counting.capabilities = g_counting_caps.data();
    return AddDataSource(con, &g_counting);
}

TEST(Grouping, ACorrelatedSubqueryRunsAgainOnlyWhenItsOuterValueChanges) {
    struct Case {
        bool correlated;
        int runs;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {true, 4, {"1", "1", "2", "2", "1"}},   // runs for 1, 2, 1 and 5
        {false, 1, {"1", "1", "2", "2", "1", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.correlated ? "correlated" : "uncorrelated");
        ExecDb db;
        TAB* a = db.Kpr("A", {"X"}, {}, {{1}, {1}, {2}, {2}, {1}, {5}});
        TAB* b = db.Kpr("B", {"X"}, {}, {{1}, {2}, {3}});
        TAB_SetType(b, CountingDriver(db.con));
        ASSERT_EQ(TIO_Initialise(b), 0);
        QRY* outer = db.Query({a}, db.Work("$$TEMP", 1), 1);
        db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, outer);
        QRY* sub = db.Query({b}, db.Work("$$TEMP", 1));
        db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, sub);
        QRY_SetSubq(outer, 0, sub);
        // WHERE EXISTS (SELECT X FROM B WHERE B.X = A.X), or EXISTS (SELECT X FROM B).
        if (c.correlated) {
            QRY_SetCorrelated(sub, 1);
            QRY_AddCorrSet(sub, TAB_ColumnByNumber(a, 1));
            Code f = End(Col(0, 1) + Operand({OP_OUTER_COLUMN, 1, 0}, 1) + Op(OP_EQ));
            QRY_SetPlanFilter(sub, 0, f.data(), int32_t(f.size()));
        }
        Code exists = End(Code{OP_EXISTS, 0});
        QRY_SetPlanFilter(outer, 0, exists.data(), int32_t(exists.size()));
        db.Select({outer}, false);
        g_rewinds = 0;
        db.Run();
        EXPECT_EQ(db.FetchAll(), c.rows);
        EXPECT_EQ(g_rewinds, c.runs);
    }
}

}  // namespace
