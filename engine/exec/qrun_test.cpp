// The query fetch loop through SELECT statements run by Execute and Fetch on a fresh dictionary:
// inner, left and full outer joins read sequentially and through index actions, key bounds,
// at-most-one-row actions, the distinct jump, an empty first table, and a tick due on every
// poll (every resume gives the same rows).
#include "engine/exec/qrun.h"

#include <gtest/gtest.h>

#include "tests/support/exec_db.h"

namespace {

// A(X, Y) and B(X, Z) with B indexed on X; the SELECT delivers A.X, A.Y, B.Z.
struct Join : ExecDb {
    TAB* a;
    TAB* b;
    TAB* res;
    QRY* q;
    explicit Join(std::vector<std::vector<int32_t>> arows = {{1, 10}, {2, 20}, {3, 30}},
                  std::vector<std::vector<int32_t>> brows = {{1, 100}, {3, 300}, {1, 101}, {4, 400}}) {
        a = Kpr("A", {"X", "Y"}, {}, arows);
        b = Kpr("B", {"X", "Z"}, {{1}}, brows);
        res = Work("$$TEMP", 3);
        q = Query({a, b}, res);
        SetCode(Project({{0, 1}, {0, 2}, {1, 2}}), QRY_SetResultProjection, q);
    }
    // B read through index 0 from A.X, while B.X <= A.X.
    void KeyedOnAX() { Action(q, 1, 0, 1, End(Col(0, 1) + StoreCol(1, 1)), End(Col(1, 1) + Col(0, 1) + Op(OP_LE))); }
    void JoinFilter() { QRY_SetPlanFilter(q, 1, End(Col(0, 1) + Col(1, 1) + Op(OP_EQ)).data(), 0); }
};

void Filter(QRY* q, int step, const Code& c) { QRY_SetPlanFilter(q, step, c.data(), int32_t(c.size())); }
void CFilter(QRY* q, int step, const Code& c) { QRY_SetPlanCFilter(q, step, c.data(), int32_t(c.size())); }

const Code kAXeqBX = End(Col(0, 1) + Col(1, 1) + Op(OP_EQ));

struct JoinCase {
    const char* what;
    bool keyed;        // B through the index action, else sequential with the join filter
    int outer;         // 0 inner, 1 left outer, 2 full outer
    Code where_b;      // constant filter of B's step, or empty
    std::vector<std::string> rows;
};

TEST(FetchLoop, JoinsGiveTheirRows) {
    const JoinCase cases[] = {
        {"inner, sequential", false, 0, {}, {"1,10,100", "1,10,101", "3,30,300"}},
        {"inner, keyed", true, 0, {}, {"1,10,100", "1,10,101", "3,30,300"}},
        {"left outer, sequential", false, 1, {}, {"1,10,100", "1,10,101", "2,20,NULL", "3,30,300"}},
        {"left outer, keyed", true, 1, {}, {"1,10,100", "1,10,101", "2,20,NULL", "3,30,300"}},
        {"left outer, WHERE rejecting a matched row gives no null row for it", true, 1,
         End(Col(1, 2) + Lit(300) + Op(OP_LT)), {"1,10,100", "1,10,101"}},
        {"full outer, keyed", true, 2, {},
         {"1,10,100", "1,10,101", "2,20,NULL", "3,30,300", "NULL,NULL,400"}},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.what);
        Join j;
        if (c.outer) j.q->steps[1].outer_join = 1;
        if (c.keyed) j.KeyedOnAX();
        else Filter(j.q, 1, kAXeqBX);
        if (!c.where_b.empty()) CFilter(j.q, 1, c.where_b);
        if (c.outer == 2) {
            TAB* swap = TAB_New(j.stmt, "B", 4, 1);
            TAB_AddCol(swap, 0, 4, 10, 0, "ROWID", 1, 0);
            TAB_AddCol(swap, 1, 4, 10, 0, "X", 1, 1);
            TAB_AddCol(swap, 2, 4, 10, 0, "Z", 1, 1);
            TAB_AddCol(swap, 3, 4, 10, 0, "__used", 1, 1);
            TAB_SetType(swap, DS_Lookup(j.con, "$$TEMP"));
            TAB_AddIndex(swap, 0, 0, 1, 0);
            TAB_SetIndPart(swap, 0, 0, 1, 0);
            uint8_t flags[kSwapFlagBytes] = {1};
            QRY_SetPlanOuter(j.q, 1, swap, flags);
            j.q->steps[1].swap->base = j.b;
        }
        j.Select({j.q}, true);
        j.Run();
        EXPECT_EQ(j.Sorted(j.FetchAll()), c.rows);
    }
}

TEST(FetchLoop, KeyBoundsAndAtMostOneRowActions) {
    struct Case {
        const char* what;
        int32_t mode;
        int32_t low, high;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"1 <= X <= 3", 1, 1, 3, {"1,100", "1,101", "3,300"}},
        {"2 <= X <= 4", 1, 2, 4, {"3,300", "4,400"}},
        {"5 <= X: nothing", 1, 5, 9, {}},
        {"mode 0 reads one row per start", 0, 1, 9, {"1,101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExecDb db;
        TAB* b = db.Kpr("B", {"X", "Z"}, {{1}}, {{1, 100}, {3, 300}, {1, 101}, {4, 400}});
        QRY* q = db.Query({b}, db.Work("$$TEMP", 2));
        db.SetCode(Project({{0, 1}, {0, 2}}), QRY_SetResultProjection, q);
        db.Action(q, 0, 0, c.mode, End(Lit(c.low) + StoreCol(0, 1)), End(Col(0, 1) + Lit(c.high) + Op(OP_LE)));
        db.Select({q}, false);
        db.Run();
        EXPECT_EQ(db.Sorted(db.FetchAll()), c.rows);
    }
}

TEST(FetchLoop, DistinctJumpPositionsPastEachKey) {
    ExecDb db;
    TAB* b = db.Kpr("B", {"X", "Z"}, {{1}}, {{1, 100}, {3, 300}, {1, 101}, {4, 400}, {3, 301}, {3, 302}});
    QRY* q = db.Query({b}, db.Work("$$TEMP", 1));
    db.SetCode(Project({{0, 1}}), QRY_SetResultProjection, q);
    db.Action(q, 0, 0, 1, End(Lit(0) + StoreCol(0, 1)), {}, 1);
    db.Select({q}, false);
    db.Run();
    EXPECT_EQ(db.FetchAll(), (std::vector<std::string>{"1", "3", "4"}));
}

TEST(FetchLoop, AnEmptyFirstTableEndsTheJoinAtOnce) {
    Join j({}, {{1, 100}});
    j.JoinFilter();
    j.Select({j.q}, false);
    j.Run();
    EXPECT_TRUE(j.FetchAll().empty());
}

// A clock that moves two seconds on every read: with a tick of one second every poll is due.
time_t g_clock = 1000;
time_t Ticking() { return g_clock += 2; }

TEST(FetchLoop, ATickDueOnEveryPollGivesTheSameRows) {
    // Streamed; collected by the SELECT; ordered by the query itself at its open (Y descending).
    for (int mode : {0, 1, 2}) {
        bool materialised = mode == 1;
        SCOPED_TRACE(mode == 0 ? "streamed" : mode == 1 ? "materialised" : "ordered at the open");
        std::vector<std::string> want;
        for (bool ticking : {false, true}) {
            Join j;
            if (mode == 2) {
                TAB* ordered = j.Work("$$TEMP", 3, {{2}});
                TAB_Index(ordered, 0)->parts[0].descending = 1;
                QRY_SetResultTable(j.q, ordered);
                TAB_SetQuery(ordered, j.q);
            }
            j.q->steps[1].outer_join = 1;
            j.KeyedOnAX();
            j.Select({j.q}, materialised);
            if (ticking) {
                j.con->AsyncTick = 1;
                CON_SetClock(j.con, &Ticking);
                j.q->async = static_cast<QRY_AsyncRecord*>(STMT_Alloc(j.stmt, sizeof(QRY_AsyncRecord)));
                CON_SetAsyncInterrupt(j.con, j.stmt, -1);   // the record, nothing pending
            }
            int calls = j.Run();
            int fetch_calls = 0;
            std::vector<std::string> got;
            for (;;) {
                STMT_SetOrientation(j.stmt, FETCH_NEXT, 0);
                int rc = Fetch(j.stmt);
                ++fetch_calls;
                if (rc == 2) {
                    CON_SetAsyncInterrupt(j.con, j.stmt, 0);
                    continue;
                }
                if (rc != 0) break;
                got.push_back(j.Row(static_cast<SEL*>(STMT_Detail(j.stmt))->result));
            }
            if (!ticking) {
                want = got;
                EXPECT_EQ(want.size(), 4u);
            } else {
                EXPECT_EQ(got, want);
                EXPECT_GT(calls + fetch_calls, int(want.size()) + 2) << "the ticks interrupted the work";
            }
            CON_SetClock(j.con, nullptr);
        }
    }
}

}  // namespace
