// Query objects: building with and without tables, the eight key-code slots and the accessors
// that read them, code copies, shared correlation slots, outer joins and outer levels, full
// outer swaps, duplicate elimination, the scroll check and WHERE CURRENT OF.
#include "engine/api/qry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "head/trap.h"
#include "engine/datasource/view.h"
#include "tests/support/fake_drivers.h"

namespace {

// Gives each test a fresh environment, connection, fake driver set and one statement. The tests
// create queries and tables on that statement and never free them singly, since the records belong
// to the statement and go when it is destroyed.
class Query : public ::testing::Test {
protected:
    void SetUp() override {
        env = ENV_New();
        con = CON_New(env);
        drivers = std::make_unique<FakeDrivers>(con);
        stmt = STMT_New(con);
    }
    // The drivers were built on the connection, so they are released while it still exists; left
    // to the unique_ptr's own destructor, they would go only after this method had destroyed the
    // connection. The loop keeps taking the head of the statement list, so it ends only because
    // destroying a statement unlinks it.
    void TearDown() override {
        drivers.reset();
        while (con->Stmts != nullptr) STMT_Destroy(con->Stmts);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    // The SQLSTATE of the trap work takes on s, "no trap" when it returns.
    template <typename F>
    std::string trapped(STMT* s, F work) {
        try {
            work();
        } catch (const ErrorTrap& t) {
            // The trap must name the statement the caller expects, so an error raised on a
            // different object fails the test even if its SQLSTATE is right.
            EXPECT_EQ(t.object, s);
            ERR* e = STMT_GetError(s);
            std::string state = e != nullptr ? ERR_State(e) : "(none)";
            // Reading an error also takes it off the statement. Draining the rest lets a test call
            // this helper several times on one statement, with each call seeing only its own first
            // error.
            while (STMT_GetError(s) != nullptr) {}
            return state;
        }
        return "no trap";
    }
    TAB* table(const char* name, int ncols = 0) { return TAB_New(stmt, name, ncols, 0); }
    ENV* env = nullptr;
    CON* con = nullptr;
    STMT* stmt = nullptr;
    std::unique_ptr<FakeDrivers> drivers;
};

// ---- building ----------------------------------------------------------------------------------

TEST_F(Query, NewQueriesSizeTheirArraysByTheCounts) {
    // Two join tables and one extra slot give three table slots, numbered 0 to 2. Only the first
    // two count as join tables, so NumTable stays 2 while slot 2 can hold a work table.
    QRY* q = QRY_New(stmt, 2, 1, 1);
    EXPECT_EQ(QRY_Stmt(q), stmt);
    EXPECT_EQ(QRY_NumTable(q), 2);
    EXPECT_EQ(QRY_NumTotTable(q), 3);
    EXPECT_EQ(QRY_NumSubq(q), 1);
    EXPECT_NE(q->steps, nullptr);
    EXPECT_EQ(q->async, nullptr);
    EXPECT_EQ(QRY_FullOuterActive(q), -1);
    EXPECT_EQ(QRY_IsSubQuery(q), 0);
    EXPECT_EQ(QRY_DontDo(q), 0);
    TAB* work = table("W");
    QRY_SetTable(q, 2, work);   // an extra slot
    EXPECT_EQ(QRY_Table(q, 2), work);
    // Storing a table in a slot also sets the table's link back to the query.
    EXPECT_EQ(TAB_Query(work), q);
    // Past the last slot a read answers NULL, while a write raises S1000.
    EXPECT_EQ(QRY_Table(q, 3), nullptr);
    EXPECT_EQ(trapped(stmt, [&] { QRY_SetTable(q, 3, work); }), "S1000");

    // Zero counts leave the arrays NULL, so the range check has to come before any access. The two
    // plan readers differ here: PlanTabno answers -1 for a missing step, PlanNumAction raises
    // S1000.
    QRY* empty = QRY_New(stmt, 0, 0, 0);
    EXPECT_EQ(empty->steps, nullptr);
    EXPECT_EQ(empty->tables, nullptr);
    EXPECT_EQ(empty->subq, nullptr);
    EXPECT_EQ(QRY_PlanTabno(empty, 0), -1);
    EXPECT_EQ(trapped(stmt, [&] { QRY_PlanNumAction(empty, 0); }), "S1000");   // refused, not a crash

    // The async state is looked at when a query is created: the query built above has no resume
    // record, while one built after this assignment gets one.
    con->AsyncEnable = 2;
    EXPECT_NE(QRY_New(stmt, 1, 0, 0)->async, nullptr);
}

// These readers accept a NULL query, so the result of a failed lookup can be passed straight on:
// the subquery at a slot that does not exist is NULL, and its table count is then 0.
TEST_F(Query, NullQueriesAnswerZeroOrNull) {
    EXPECT_EQ(QRY_Stmt(nullptr), nullptr);
    EXPECT_EQ(QRY_ResultTable(nullptr), nullptr);
    EXPECT_EQ(QRY_NumTable(nullptr), 0);
    EXPECT_EQ(QRY_Table(nullptr, 0), nullptr);
    EXPECT_EQ(QRY_NumSubq(nullptr), 0);
    EXPECT_EQ(QRY_SubQuery(nullptr, 0), nullptr);
    EXPECT_EQ(QRY_IsSubQuery(nullptr), 0);
    EXPECT_EQ(QRY_RowCount(nullptr), 0);
    EXPECT_EQ(QRY_Stack(nullptr), nullptr);
    EXPECT_EQ(QRY_AggrInit(nullptr), nullptr);
    EXPECT_EQ(QRY_AggrTest(nullptr), nullptr);
    EXPECT_EQ(QRY_AggrHaving(nullptr), nullptr);
}

// ---- key-code slots ----------------------------------------------------------------------------

TEST_F(Query, KeyCodesGoToTheirSlotAndTheAccessorsReadTheDocumentedOnes) {
    QRY* q = QRY_New(stmt, 1, 0, 0);
    // Two actions are planned but only action 1 receives codes, so action 0 shows whether a code
    // lands in the wrong action.
    QRY_SetPlan(q, 0, 0, 2, 0);
    uint8_t codes[kKeySlots][2];
    for (int kind = 0; kind < 2; ++kind)
        for (int end = 0; end < 2; ++end)
            for (int range = 0; range < 2; ++range) {
                int slot = QRY_KeySlot(kind, end, range);
                // The first byte marks the slot the code belongs to. Kind 1, end 0, range 1 gives
                // 4 + 0 + 1 = 5, so that code starts with 0x45 and must come back from
                // KEY_TEST_LOW_2.
                codes[slot][0] = uint8_t(0x40 + slot);
                codes[slot][1] = 0x29;
                // The argument order here is end, kind, range, but QRY_KeySlot takes kind, end,
                // range. All are plain integers, so a mix-up compiles: kind 1 with end 0 belongs
                // in slot 4 and would land in slot 2.
                QRY_SetPlanIndexGeneric(q, 0, 1, codes[slot], 2, end, kind, range);
            }
    for (int slot = 0; slot < kKeySlots; ++slot) {
        const uint8_t* got = QRY_PlanIndexCode(q, 0, 1, slot);
        ASSERT_NE(got, nullptr) << slot;
        EXPECT_NE(got, codes[slot]) << slot;   // a copy
        EXPECT_EQ(got[0], 0x40 + slot) << slot;
        EXPECT_EQ(QRY_PlanIndexCode(q, 0, 0, slot), nullptr) << slot;   // the other action
    }
    struct Case {
        const char* accessor;
        const uint8_t* (*read)(QRY*, int, int);
        int kind, end, range;
    };
    // The accessor names do not pair up as they suggest. Lower reads set code in slot 0, but
    // Lower2 reads a bound test in slot 5; the set code of the second range is slot 1, read by
    // Jump2. Upper and Upper2 are both bound tests, slots 6 and 7. Other slots are reached through
    // QRY_PlanIndexCode.
    const Case cases[] = {
        {"Lower: low-key set code, first range", QRY_PlanIndexLower, 0, 0, 0},
        {"Jump2: low-key set code, second range", QRY_PlanIndexJump2, 0, 0, 1},
        {"Lower2: low-bound test, second range", QRY_PlanIndexLower2, 1, 0, 1},
        {"Upper: high-bound test, first range", QRY_PlanIndexUpper, 1, 1, 0},
        {"Upper2: high-bound test, second range", QRY_PlanIndexUpper2, 1, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.read(q, 0, 1)[0], 0x40 + 4 * c.kind + 2 * c.end + c.range) << c.accessor;

    const uint8_t other[] = {0x77, 0x29};
    QRY_SetPlanIndexGeneric(q, 0, 0, other, 0, 0, 0, 0);   // length 0: nothing
    EXPECT_EQ(QRY_PlanIndexLower(q, 0, 0), nullptr);
    // End 2 with kind 0 and range 0 would compute slot 4, which is a valid slot. The argument
    // itself must therefore be checked, as a check on the finished slot number would let it
    // through.
    EXPECT_EQ(trapped(stmt, [&] { QRY_SetPlanIndexGeneric(q, 0, 0, other, 2, 2, 0, 0); }), "S1000");
    EXPECT_EQ(trapped(stmt, [&] { QRY_PlanIndexLower(q, 0, 2); }), "S1000");
    EXPECT_EQ(trapped(stmt, [&] { QRY_PlanIndexLower(q, 1, 0); }), "S1000");
}

TEST_F(Query, PlanStepsAndActionsKeepWhatThePlannerGave) {
    QRY* q = QRY_New(stmt, 2, 0, 0);
    // Join order differs from table order on purpose: step 0 reads table slot 1 and step 1 reads
    // slot 0, so code that confuses a step with a table slot fails the PlanTabno checks below.
    QRY_SetPlan(q, 0, 1, 1, 0);
    QRY_SetPlan(q, 1, 0, 0, 1);
    EXPECT_EQ(q->steps[1].actions, nullptr);
    QRY_SetPlanIndex(q, 0, 0, 3, 2, 1);
    // The last argument picks the range: 2 high-key parts are recorded for the first range and 1
    // for the second, in separate entries.
    QRY_SetPlanIndexNUsed(q, 0, 0, 2, 0);
    QRY_SetPlanIndexNUsed(q, 0, 0, 1, 1);
    QRY_SetPlanIndexSecondValues(q, 0, 0, 4, 1);
    const uint8_t filter[] = {0x15, 1, 0x29};
    QRY_SetPlanFilter(q, 0, filter, sizeof filter);
    // The length of 5 must not be used when the code pointer is NULL; the step keeps no constant
    // filter.
    QRY_SetPlanCFilter(q, 0, nullptr, 5);   // a NULL code: nothing
    QRY_SetPlanIndexFilter(q, 0, 0, filter, sizeof filter);
    QRY_SetPlanIndexCFilter(q, 0, 0, filter, sizeof filter);
    EXPECT_EQ(QRY_PlanTabno(q, 0), 1);
    EXPECT_EQ(QRY_PlanTabno(q, 1), 0);
    EXPECT_EQ(QRY_PlanTabno(q, 2), -1);
    EXPECT_EQ(QRY_PlanNumAction(q, 0), 1);
    EXPECT_EQ(QRY_PlanIndno(q, 0, 0), 3);
    EXPECT_EQ(QRY_PlanMode(q, 0, 0), 2);
    EXPECT_EQ(QRY_NDistinct(q, 0, 0), 1);
    EXPECT_EQ(QRY_PlanIndexNUsed(q, 0, 0, 0), 2);
    EXPECT_EQ(QRY_PlanIndexNUsed(q, 0, 0, 1), 1);
    EXPECT_EQ(QRY_PlanIndexNMid(q, 0, 0), 4);
    EXPECT_EQ(QRY_PlanIndexStartMid(q, 0, 0), 1);
    ASSERT_NE(QRY_PlanFilter(q, 0), nullptr);
    EXPECT_EQ(q->steps[0].filter_len, 3);
    EXPECT_EQ(QRY_PlanCFilter(q, 0), nullptr);
    EXPECT_NE(QRY_PlanIndexFilter(q, 0, 0), nullptr);
    EXPECT_NE(QRY_PlanIndexCFilter(q, 0, 0), nullptr);
    QRY_PlanSetNumDone(q, 0, 0);
    QRY_PlanSetDoneNext(q, 0, 0, 1);
    // The got-row flag belongs to the step, whereas the done-next flag set above belongs to one
    // action. Step 1 has no actions and can still carry it.
    QRY_SetGotRow(q, 1, 1);
    EXPECT_EQ(QRY_PlanDoneNext(q, 0, 0), 1);
    EXPECT_EQ(QRY_GotRow(q, 1), 1);
    EXPECT_EQ(QRY_FullOuter(q, 0), 0);
}

TEST_F(Query, BlockCodesAreCopiedAndLengthZeroStoresNothing) {
    QRY* q = QRY_New(stmt, 0, 0, 0);
    uint8_t code[] = {0x15, 3, 0x29};
    QRY_SetResultProjection(q, code, sizeof code);
    QRY_SetAggrInit(q, code, sizeof code);
    QRY_SetAggrTest(q, code, sizeof code);
    // A length of 0 stores NULL even though the code pointer is valid, so the block has no HAVING
    // code.
    QRY_SetAggrHaving(q, code, 0);
    // Changing the source after the setters ran shows that they copied it: the stored codes still
    // hold 3. A caller may reuse its buffer straight away.
    code[1] = 9;
    EXPECT_EQ(QRY_ResultProjection(q)[1], 3);
    EXPECT_EQ(QRY_AggrInit(q)[1], 3);
    EXPECT_EQ(QRY_AggrTest(q)[1], 3);
    EXPECT_EQ(QRY_AggrHaving(q), nullptr);
    // The init and test codes are enough to make this an aggregate query; the absent HAVING code
    // does not matter.
    EXPECT_EQ(QRY_HasAggCode(q), 1);
}

// ---- subqueries and correlation ------------------------------------------------------------------

TEST_F(Query, SubqueriesLinkOutwardsAndPointTheirViewsAtThemselves) {
    QRY* outer = QRY_New(stmt, 1, 1, 0);
    QRY* sub = QRY_New(stmt, 2, 0, 0);
    VIEW view_record{};
    TAB* view = table("V");
    TAB_SetType(view, drivers->view);
    TAB_SetView(view, &view_record);
    TAB* plain = table("P");
    TAB_SetType(plain, drivers->fake);
    QRY_SetTable(sub, 0, view);
    QRY_SetTable(sub, 1, plain);
    // The return value is the subquery's table count, 2 here, and not a status. The call also sets
    // the subquery's parent.
    EXPECT_EQ(QRY_SetSubq(outer, 0, sub), 2);
    EXPECT_EQ(QRY_SubQuery(outer, 0), sub);
    EXPECT_EQ(QRY_Parent(sub), outer);
    // The view's outer query is the subquery that reads the view, not the block around that
    // subquery.
    EXPECT_EQ(view_record.outer_query, sub);
    EXPECT_EQ(trapped(stmt, [&] { QRY_SetSubq(outer, 1, sub); }), "S1000");
}

TEST_F(Query, CorrelationSlotsAreSharedWithTheOuterQueryAndFilledOnce) {
    QRY* outer = QRY_New(stmt, 1, 1, 0);
    QRY* sub = QRY_New(stmt, 1, 0, 0);
    // The subquery is linked before its slots are made, because the slot array is shared with the
    // query its outer link points to.
    QRY_SetSubq(outer, 0, sub);
    EXPECT_EQ(QRY_Correlated(sub), 0);
    QRY_SetCorrelated(sub, 2);
    EXPECT_EQ(QRY_Correlated(sub), 1);
    EXPECT_EQ(QRY_Correlated(outer), 1);
    EXPECT_EQ(outer->corr, sub->corr);
    // Both new slots are still empty, so the correlation set counts as unset until each has been
    // filled.
    EXPECT_EQ(QRY_CorrUnSet(sub), 1);

    TAB* t = table("T", 3);
    TAB_AddCol(t, 1, 4, 0, 0, "A", 1, 1);
    TAB_AddCol(t, 2, 1, 9, 0, "B", 1, 1);
    TAB_AddCol(t, 3, 4, 0, 0, "C", 1, 1);
    TAB_AllocBuffers(t);
    QRY_AddCorrSet(sub, TAB_Column(t, 0));
    QRY_AddCorrSet(sub, TAB_Column(t, 0));   // already there: unchanged
    // The repeated column took no second slot; otherwise column B would find the set full and be
    // dropped.
    EXPECT_EQ(sub->corr[1].col, nullptr);
    QRY_AddCorrSet(sub, TAB_Column(t, 1));
    QRY_AddCorrSet(sub, TAB_Column(t, 2));   // every slot taken: nothing
    EXPECT_EQ(sub->corr[0].col, TAB_Column(t, 0));
    EXPECT_EQ(sub->corr[0].len, 4);
    EXPECT_EQ(sub->corr[1].col, TAB_Column(t, 1));
    // Column B is declared with size 9 and its slot reserves 10 bytes, one more than declared. The
    // slot of column A has 4.
    EXPECT_EQ(sub->corr[1].len, 10);
    EXPECT_EQ(sub->corr[1].set, 1);
    ASSERT_NE(sub->corr[1].value, nullptr);
    std::memset(sub->corr[1].value, 'x', 10);   // the buffer holds the column's whole field
    EXPECT_EQ(QRY_CorrUnSet(sub), 0);

    QRY_SetCorrelated(QRY_New(stmt, 0, 0, 0), 0);   // no slots, no outer query
}

TEST_F(Query, OuterLevelsSkipGroupingQueries) {
    QRY* top = QRY_New(stmt, 0, 1, 0);
    QRY* grouping = QRY_New(stmt, 0, 1, 0);
    QRY* inner = QRY_New(stmt, 0, 0, 0);
    QRY_SetSubq(top, 0, grouping);
    QRY_SetSubq(grouping, 0, inner);
    const uint8_t init[] = {0x29};
    QRY_SetAggrInit(grouping, init, sizeof init);
    struct Case {
        QRY* from;
        int levels;
        QRY* want;
    };
    // A grouping parent is passed over without using up a level. One level from inner skips
    // grouping and reaches top, and two levels run past the top and give NULL. Zero levels give
    // the query itself, and aggregate code on the starting query has no effect on the climb.
    const Case cases[] = {
        {inner, 0, inner}, {inner, 1, top}, {inner, 2, nullptr}, {grouping, 1, top}, {top, 1, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(QRY_OuterQuery(c.from, c.levels), c.want) << c.levels;
}

TEST_F(Query, OuterJoinAnswersOnePastTheNearestOuterStep) {
    QRY* q = QRY_New(stmt, 4, 0, 0);
    for (int s = 0; s < 4; ++s) QRY_SetPlan(q, s, s, 0, s == 1 || s == 2);
    struct Case {
        int step, want;
    };
    // Steps 1 and 2 are outer joins. Step 3 looks back to step 2 and answers 2 + 1 = 3, and step 1
    // answers 2. Adding one keeps 0 free to mean none, as for step 0 and for -1. Step 9 lies past
    // the plan and answers like the last step.
    for (Case c : {Case{3, 3}, Case{2, 3}, Case{1, 2}, Case{0, 0}, Case{-1, 0}, Case{9, 3}})
        EXPECT_EQ(QRY_OuterJoin(q, c.step), c.want) << c.step;
    QRY* none = QRY_New(stmt, 4, 0, 0);
    for (int s = 0; s < 4; ++s) QRY_SetPlan(none, s, s, 0, 0);
    EXPECT_EQ(QRY_OuterJoin(none, 3), 0);
    EXPECT_EQ(QRY_AnyOuterJoin(none), 1);
}

// ---- full outer joins --------------------------------------------------

TEST_F(Query, FullOuterSwapsReplaceTheStepsTableAndFindTheUsedColumn) {
    QRY* q = QRY_New(stmt, 2, 0, 0);
    TAB* base = table("BASE");
    TAB* other = table("OTHER");
    QRY_SetTable(q, 0, other);
    QRY_SetTable(q, 1, base);
    QRY_SetPlan(q, 0, 0, 0, 0);
    QRY_SetPlan(q, 1, 1, 0, 1);
    TAB* swap = table("SWAP", 2);
    // The column in capitals is a decoy that a match ignoring case would find first. The wanted
    // column has number 7 but sits at position 1, so mixing up number and position would miss it.
    TAB_AddCol(swap, 1, 4, 0, 0, "__USED", 1, 1);
    TAB_AddCol(swap, 7, 4, 0, 0, "__used", 1, 1);
    uint8_t flags[kSwapFlagBytes] = {};
    flags[0] = 1;
    flags[2] = 1;
    flags[5] = 3;
    QRY_SetPlanOuter(q, 1, swap, flags);
    EXPECT_EQ(QRY_FullOuter(q, 1), 1);
    struct Case {
        int n, want;
    };
    // The result counts the non-zero flags among the first n. With flags 0, 2 and 5 set, n = 3
    // covers flags 0 to 2 and gives 2, and n = 6 gives 3, the flag value 3 counting once. An n of
    // 5000 must stop at the end of the flag array.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{6, 3}, Case{5000, 3}})
        EXPECT_EQ(QRY_FullOuterTRIndex(q, 1, c.n), c.want) << c.n;

    TAB* b = nullptr;
    TAB* s = nullptr;
    QRY_InitSwapTables(q, 0, &b, &s);   // no swap on step 0: outputs untouched
    EXPECT_EQ(b, nullptr);
    // This call only reports the two tables. The query's slot keeps the base table until
    // QRY_SwapTables puts the swap table there.
    QRY_InitSwapTables(q, 1, &b, &s);
    EXPECT_EQ(b, base);
    EXPECT_EQ(s, swap);
    EXPECT_EQ(QRY_Table(q, 1), base);   // not swapped yet
    QRY_SwapTables(q, 1, &b, &s);
    EXPECT_EQ(QRY_Table(q, 1), swap);
    EXPECT_EQ(QRY_FullOuterCol(q, 1), TAB_Column(swap, 1));   // exactly "__used"
}

// ---- scrolling and WHERE CURRENT OF ----------------------------------------------------------------

TEST_F(Query, ScrollCheckAsksForCollectionOfComplexPlans) {
    struct Case {
        const char* what;
        bool aggregate, for_update;
        int actions, outer_join, distinct;
        int want;
    };
    // Aggregate code asks for collection even on a FOR UPDATE select, but two index actions do so
    // only when the select is not FOR UPDATE. The grouping test therefore has to win over the FOR
    // UPDATE exemption.
    const Case cases[] = {
        {"simple scan", false, false, 1, 0, 0, 0},
        {"grouping", true, false, 1, 0, 0, 1},
        {"grouping for update", true, true, 1, 0, 0, 1},
        {"two index actions", false, false, 2, 0, 0, 1},
        {"outer join", false, false, 1, 1, 0, 1},
        {"distinct parts", false, false, 1, 0, 2, 1},
        {"two index actions for update", false, true, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        STMT* s = STMT_New(con);
        auto* sel = static_cast<SEL*>(STMT_Alloc(s, sizeof(SEL)));
        sel->for_update = c.for_update ? kForUpdateMarker : 0;
        // The check takes only the query and finds the FOR UPDATE marker through the query's
        // statement, so the select detail must be attached first.
        STMT_SetDetail(s, STMT_SELECT, sel);
        QRY* q = QRY_New(s, 1, 0, 0);
        QRY_SetPlan(q, 0, 0, c.actions, c.outer_join);
        QRY_SetPlanIndex(q, 0, 0, 0, 1, c.distinct);
        if (c.aggregate) {
            const uint8_t init[] = {0x29};
            QRY_SetAggrInit(q, init, sizeof init);
        }
        EXPECT_EQ(QRY_ScrollCheck(q), c.want) << c.what;
        STMT_Free(s, 1);
    }
}

TEST_F(Query, CurrentOfCursorNeedsAnOpenUpdatableCursorOnTheSameTable) {
    struct Case {
        const char* what;
        const char* name;        // the cursor named by WHERE CURRENT OF
        int32_t state, type, for_update, cursor_type, reading;
        const char* table;       // the table the positioned statement changes
        bool ok;
    };
    // Names are compared by two rules: the cursor name "c1 " finds "C1" despite case and the
    // trailing blank, but the table name "orders" does not match "ORDERS". A dynamic cursor is
    // accepted without the FOR UPDATE marker, a static one is not. Each refusal gives the same
    // SQLSTATE.
    const Case cases[] = {
        {"open FOR UPDATE cursor", "C1", 1, STMT_SELECT, kForUpdateMarker, 0, 1, "ORDERS", true},
        {"dynamic cursor", "c1 ", 1, STMT_SELECT, 0, 2, 2, "ORDERS", true},
        {"no such cursor", "C2", 1, STMT_SELECT, kForUpdateMarker, 0, 1, "ORDERS", false},
        {"cursor not open", "C1", 0, STMT_SELECT, kForUpdateMarker, 0, 1, "ORDERS", false},
        {"not a SELECT", "C1", 1, STMT_DELETE, kForUpdateMarker, 0, 1, "ORDERS", false},
        {"open but not FOR UPDATE, forward only", "C1", 1, STMT_SELECT, 0, 0, 1, "ORDERS", false},
        {"static cursor", "C1", 1, STMT_SELECT, 0, 3, 1, "ORDERS", false},
        {"no result being read", "C1", 1, STMT_SELECT, kForUpdateMarker, 0, 0, "ORDERS", false},
        {"another table", "C1", 1, STMT_SELECT, kForUpdateMarker, 0, 1, "orders", false},
    };
    for (const Case& c : cases) {
        STMT* cursor = STMT_New(con);
        STMT_SetCursorName(cursor, "C1");
        auto* sel = static_cast<SEL*>(STMT_Alloc(cursor, sizeof(SEL)));
        sel->nunion = 1;
        sel->queries = static_cast<QRY**>(STMT_Alloc(cursor, sizeof(QRY*)));
        sel->queries[0] = QRY_New(cursor, 1, 0, 0);
        QRY_SetTable(sel->queries[0], 0, TAB_New(cursor, "ORDERS", 0, 0));
        sel->for_update = c.for_update;
        sel->reading = c.reading;
        STMT_SetDetail(cursor, c.type, sel);
        STMT_SetState(cursor, c.state);
        STMT_SetCursorType(cursor, c.cursor_type);

        STMT* update = STMT_New(con);
        // The target is a separate table object on another statement, so the match with the
        // cursor's table must go by name and not by pointer.
        TAB* target = TAB_New(update, c.table, 0, 0);
        QRY* got = nullptr;
        // A refusal is raised on the positioned statement, not on the cursor it names.
        std::string r = trapped(update, [&] { got = QRY_CurrentOfCursor(update, c.name, target); });
        if (c.ok) {
            EXPECT_EQ(r, "no trap") << c.what;
            EXPECT_EQ(got, sel->queries[0]) << c.what;
        } else {
            EXPECT_EQ(r, "24000") << c.what;
        }
        STMT_Free(update, 1);
        // The cursor's detail is only what the check reads: nothing was executed to close.
        STMT_SetState(cursor, 0);
        // The cursor has to go before the next case. A leftover open C1 on the same connection
        // could be found by name and satisfy a case that expects a refusal.
        STMT_Free(cursor, 1);
    }
}

TEST_F(Query, InsertTableIsTheTargetQuerysFirstTable) {
    // A statement without an insert detail answers NULL and raises nothing.
    EXPECT_EQ(QRY_InsertTable(stmt), nullptr);
    auto* ins = static_cast<InsertDetail*>(STMT_Alloc(stmt, sizeof(InsertDetail)));
    ins->target = QRY_New(stmt, 1, 0, 0);
    TAB* t = table("T");
    QRY_SetTable(ins->target, 0, t);
    STMT_SetDetail(stmt, STMT_INSERT, ins);
    EXPECT_EQ(QRY_InsertTable(stmt), t);
}

}  // namespace
