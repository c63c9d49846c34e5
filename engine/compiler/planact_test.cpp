// Index actions and filter code: statements parsed, resolved and planned over the catalog
// fixture and a few indexed tables, their query steps filled by PLAN_SetIndexMode on a query
// whose tables carry the catalog's columns, and every key program and filter listed.
#include "engine/compiler/planact.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "engine/compiler/gentest.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/symbols.h"

namespace {

// The fixture dictionary and:
//   U (40): A, B, C INTEGER; UAB unique (A, B)
//   DS (41): A, B INTEGER; DSA (A descending)
//   NM (42): NAME CHAR(10), K INTEGER; NMN (NAME)
//   AL (43): CODE CHAR(10), P1 CHAR(4), P2 CHAR(6); ALC (CODE) and an alternative index over it
//     on (P1, P2), whose bytes lie over CODE's
//   PI (44): A, B, C INTEGER; PIABC (A, B, C)
//   ST (45): X, Y INTEGER; STX (X, Y) with statistics on X
struct Actions : Compiled {
    QRY* qry = nullptr;
    PLAN* plan = nullptr;
    Actions() {
        auto& tabs = Table("kprtables").rows;
        tabs.push_back({N, "BOB", "U", "40", "T", "3", "1", "1000"});
        tabs.push_back({N, "BOB", "DS", "41", "T", "2", "1", "1000"});
        tabs.push_back({N, "BOB", "NM", "42", "T", "2", "1", "1000"});
        tabs.push_back({N, "BOB", "AL", "43", "T", "3", "1", "1000"});
        tabs.push_back({N, "BOB", "PI", "44", "T", "3", "1", "1000"});
        tabs.push_back({N, "BOB", "ST", "45", "T", "2", "1", "1000"});
        auto& cols = Table("kprcolumns").rows;
        const struct { const char* tab; const char* name; const char* no; const char* type; const char* len; } cs[] = {
            {"40", "A", "1", "4", "0"}, {"40", "B", "2", "4", "0"}, {"40", "C", "3", "4", "0"},
            {"41", "A", "1", "4", "0"}, {"41", "B", "2", "4", "0"},
            {"42", "NAME", "1", "1", "10"}, {"42", "K", "2", "4", "0"},
            {"43", "CODE", "1", "1", "10"}, {"43", "P1", "2", "1", "4"}, {"43", "P2", "3", "1", "6"},
            {"44", "A", "1", "4", "0"}, {"44", "B", "2", "4", "0"}, {"44", "C", "3", "4", "0"},
            {"45", "X", "1", "4", "0"}, {"45", "Y", "2", "4", "0"},
        };
        for (const auto& c : cs) cols.push_back({c.name, c.tab, c.no, c.type, c.len, "0", "0"});
        auto& ind = Table("kprindices").rows;
        ind.push_back({N, "UAB", "BOB", "40", "U", "0", "2", "1", "2", "0", "0"});
        ind.push_back({N, "DSA", "BOB", "41", "D", "0", "1", "-1", "0", "0", "0"});
        ind.push_back({N, "NMN", "BOB", "42", "D", "0", "1", "1", "0", "0", "0"});
        ind.push_back({N, "ALC", "BOB", "43", "D", "0", "1", "1", "0", "0", "0"});
        ind.push_back({N, "PIABC", "BOB", "44", "D", "0", "3", "1", "2", "3", "0"});
        ind.push_back({N, "STX", "BOB", "45", "D", "0", "2", "1", "2", "0", "0"});
        Table("kpraltind").rows.push_back({"AL", "1", "0", "D", "2", "2", "3"});
        Table("kprstats").rows.push_back({N, N, "ST", "0", "1", "10", N});
        con->IndexStats = 0;
    }

    // The statement's first block planned; a query with a table per FROM entry.
    PtQuery* planned(const std::string& sql) {
        PtQuery* q = block(sql);
        GeneratePlan(tree);
        code = STMT_Code(stmt);
        plan = PLAN_OfQuery(q);
        const int n = q->tabexp->ntables;
        qry = QRY_New(stmt, n, PT_ListCount(q->subqueries), 0);
        for (int t = 0; t < n; ++t) {
            CAT_TABLE* cat = q->tabexp->tables[t]->cat;
            TAB* tab = TAB_New(stmt, CAT_TableName(cat), CAT_NumColumns(cat), 0);
            for (int i = 0; i < CAT_NumColumns(cat); ++i) {
                CAT_COLUMN* c = CAT_ColumnByNumber(cat, i);
                TAB_AddCol(tab, CAT_ColumnNumber(c), CAT_ColumnSQLType(c), CAT_ColumnPrecision(c), CAT_ColumnScale(c),
                           CAT_ColumnName(c), 0, 1);
            }
            TAB_AllocBuffers(tab);
            QRY_SetTable(qry, t, tab);
        }
        return q;
    }
    static std::string code_of(const uint8_t* c) {
        if (!c) return "";
        size_t n = 0;
        while (true) {
            const size_t k = OP_Length(c + n);
            if (k == 0) return "?? undefined";
            n += k;
            if (c[n - k] == OP_END) break;
        }
        EXPECT_TRUE(WellFormed(c, n)) << Listing(c, n);
        return Listing(c, n);
    }
    // Step depth filled and described: each action's index, mode, jump count, used parts, second
    // range and every program present, then the step's filters.
    std::string step(int depth, int distinct_unresolved = 0) {
        QRY_SetPlan(qry, depth, PLAN_Tabno(plan, depth), PLAN_NumIndAction(plan, depth), 0);
        PLAN_SetIndexMode(plan, depth, qry, distinct_unresolved);
        std::string s;
        static const char* const slots[kKeySlots] = {"setlo", "setlo2", "sethi", "sethi2", "testlo", "testlo2", "testhi", "testhi2"};
        for (int a = 0; a < QRY_PlanNumAction(qry, depth); ++a) {
            s += "[" + std::to_string(QRY_PlanIndno(qry, depth, a)) + " mode " + std::to_string(QRY_PlanMode(qry, depth, a)) +
                 " jump " + std::to_string(QRY_NDistinct(qry, depth, a)) + " used " +
                 std::to_string(QRY_PlanIndexNUsed(qry, depth, a, 0)) + "/" + std::to_string(QRY_PlanIndexNUsed(qry, depth, a, 1));
            if (QRY_PlanIndexNMid(qry, depth, a))
                s += " gap " + std::to_string(QRY_PlanIndexNMid(qry, depth, a)) + "@" + std::to_string(QRY_PlanIndexStartMid(qry, depth, a));
            s += "]";
            for (int k = 0; k < kKeySlots; ++k)
                if (const uint8_t* c = QRY_PlanIndexCode(qry, depth, a, k)) s += std::string(" ") + slots[k] + ": " + code_of(c) + ";";
            if (const uint8_t* c = QRY_PlanIndexFilter(qry, depth, a)) s += " filter: " + code_of(c) + ";";
            if (const uint8_t* c = QRY_PlanIndexCFilter(qry, depth, a)) s += " cfilter: " + code_of(c) + ";";
        }
        for (int type = 1; type <= 2; ++type) {
            PLAN_GenFilter(plan, depth, code, type);
            if (CODE_Len(code)) s += std::string(type == 1 ? " level filter: " : " level cfilter: ") + Listing(code) + ";";
        }
        return s;
    }
    std::string run(const std::string& sql, int depth = 0) {
        try {
            planned(sql);
            return step(depth);
        } catch (const ErrorTrap&) {
            return "ERROR " + error();
        }
    }
};

TEST(IndexActions, KeyProgramsOfOneIndex) {
    struct Case {
        const char* sql;
        const char* expected;
        int depth = 0;
    } cases[] = {
        // Both parts of a unique key: stored on both sides, each side bounded.
        {"SELECT C FROM U WHERE A = 1 AND B = 2",
         "[0 mode 0 jump 0 used 2/0] setlo: INT1 1, STORE_COLUMN 0 1, INT1 2, STORE_COLUMN 0 2, END;"
         " sethi: INT1 1, STORE_COLUMN 0 1, INT1 2, STORE_COLUMN 0 2, END;"
         " testlo: COLUMN 0 1, INT1 1, GE, COLUMN 0 2, INT1 2, GE, AND, END;"
         " testhi: COLUMN 0 1, INT1 1, LE, COLUMN 0 2, INT1 2, LE, AND, END;"
         " cfilter: COLUMN 0 1, INT1 1, EQ, COLUMN 0 2, INT1 2, EQ, AND, END;"},
        // Two lower bounds of one part: the greater starts the key.
        {"SELECT C FROM U WHERE A > 5 AND A > 7",
         "[0 mode 2 jump 0 used 0/0] setlo: INT1 5, INT1 7, GREATEST 2, STORE_COLUMN 0 1, END;"
         " testlo: COLUMN 0 1, INT1 5, GT, COLUMN 0 1, INT1 7, GT, AND, END;"
         " cfilter: COLUMN 0 1, INT1 5, GT, COLUMN 0 1, INT1 7, GT, AND, END;"},
        // The column on the right: 10 >= A bounds the high side as A <= 10.
        {"SELECT C FROM U WHERE 10 >= A",
         "[0 mode 2 jump 0 used 1/0] sethi: INT1 10, STORE_COLUMN 0 1, END; testhi: COLUMN 0 1, INT1 10, LE, END;"
         " cfilter: INT1 10, COLUMN 0 1, GE, END;"},
        // A descending part: A < 10 is where the index order starts.
        {"SELECT B FROM DS WHERE A < 10",
         "[0 mode 2 jump 0 used 0/0] setlo: INT1 10, STORE_COLUMN 0 1, END; testlo: COLUMN 0 1, INT1 10, LT, END;"
         " cfilter: COLUMN 0 1, INT1 10, LT, END;"},
        // The end of a forward read on a descending part lets the NULL keys, which come first, by.
        {"SELECT B FROM DS WHERE A > 10", "[0 mode 2 jump 0 used 1/0] sethi: INT1 10, STORE_COLUMN 0 1, END; "
         "testhi: COLUMN 0 1, NULL, IS, COLUMN 0 1, INT1 10, GT, OR, END; "
         "cfilter: COLUMN 0 1, INT1 10, GT, END;"},
        // LIKE 'AB%': key bounds from the pattern, the LIKE itself in the filter.
        {"SELECT K FROM NM WHERE NAME LIKE 'AB%'",
         "[0 mode 2 jump 0 used 1/0] setlo: STRING 'AB%', LIKE_LO, STORE_COLUMN 0 1, END;"
         " sethi: STRING 'AB%', LIKE_HI, STORE_COLUMN 0 1, END;"
         " testlo: COLUMN 0 1, STRING 'AB%', LIKE_LO, GE, END; testhi: COLUMN 0 1, STRING 'AB%', LIKE_HI, LE, END;"
         " cfilter: COLUMN 0 1, STRING 'AB%', INT1 0, LIKE, END;"},
        // ORed equalities: one action per side, each with its own key.
        {"SELECT C FROM U WHERE A = 1 OR A = 5", "[0 mode 2 jump 0 used 1/0] setlo: INT1 1, STORE_COLUMN 0 1, END; "
         "sethi: INT1 1, STORE_COLUMN 0 1, END; testlo: COLUMN 0 1, INT1 1, GE, END; "
         "testhi: COLUMN 0 1, INT1 1, LE, END; "
         "cfilter: COLUMN 0 1, INT1 1, EQ, END;[0 mode 2 jump 0 used 1/0] setlo: INT1 5, STORE_COLUMN 0 1, END; "
         "sethi: INT1 5, STORE_COLUMN 0 1, END; testlo: COLUMN 0 1, INT1 5, GE, END; "
         "testhi: COLUMN 0 1, INT1 5, LE, END; cfilter: COLUMN 0 1, INT1 5, EQ, END;"},
        // A parameter and an outer join's ON condition.
        {"SELECT U.C FROM U LEFT OUTER JOIN DS ON DS.A = U.A AND DS.B > 3 WHERE U.B = ?", " level cfilter: COLUMN 0 2, PARAM 1, EQ, END;"},
        {"SELECT U.C FROM U LEFT OUTER JOIN DS ON DS.A = U.A AND DS.B > 3 WHERE U.B = ? AND DS.B < 9", "[0 mode 1 jump 0 used 1/0] setlo: COLUMN 0 1, STORE_COLUMN 1 1, END; "
         "sethi: COLUMN 0 1, STORE_COLUMN 1 1, END; testlo: COLUMN 1 1, COLUMN 0 1, LE, END; "
         "testhi: COLUMN 1 1, COLUMN 0 1, GE, END; "
         "filter: COLUMN 1 2, INT1 3, GT, COLUMN 1 1, COLUMN 0 1, EQ, AND, END; "
         "cfilter: COLUMN 1 2, INT1 9, LT, END;", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Actions x;
        EXPECT_EQ(x.run(c.sql, c.depth), c.expected);
    }
}

TEST(IndexActions, SecondRangesAlternativeIndexesAndJumps) {
    struct Case {
        const char* sql;
        int partial, inindex, distinct_unresolved, depth;
        const char* expected;
    } cases[] = {
        // PartialIndex: a gap of one part (B) before the second range on C.
        {"SELECT B FROM PI WHERE A = 1 AND C = 3", 1, 0, 0, 0, "[0 mode 2 jump 0 used 1/1 gap 1@1] setlo: INT1 1, STORE_COLUMN 0 1, END; "
         "setlo2: INT1 3, STORE_COLUMN 0 3, END; sethi: INT1 1, STORE_COLUMN 0 1, END; "
         "sethi2: INT1 3, STORE_COLUMN 0 3, END; testlo: COLUMN 0 1, INT1 1, GE, END; "
         "testlo2: COLUMN 0 3, INT1 3, GE, END; testhi: COLUMN 0 1, INT1 1, LE, END; "
         "testhi2: COLUMN 0 3, INT1 3, LE, END; "
         "cfilter: COLUMN 0 3, INT1 3, EQ, COLUMN 0 1, INT1 1, EQ, AND, END;"},
        // The second range's low test includes its end: the fetch loop jumps to the low key
        // when it fails, which must move the read forward.
        {"SELECT B FROM PI WHERE A = 1 AND C > 3", 1, 0, 0, 0, "[0 mode 2 jump 0 used 1/0 gap 1@1] setlo: INT1 1, STORE_COLUMN 0 1, END; "
         "setlo2: INT1 3, STORE_COLUMN 0 3, END; sethi: INT1 1, STORE_COLUMN 0 1, END; "
         "testlo: COLUMN 0 1, INT1 1, GE, END; testlo2: COLUMN 0 3, INT1 3, GE, END; "
         "testhi: COLUMN 0 1, INT1 1, LE, END; "
         "cfilter: COLUMN 0 3, INT1 3, GT, COLUMN 0 1, INT1 1, EQ, AND, END;"},
        // No gap: the range on B and the equality after it are all first-range parts.
        {"SELECT B FROM PI WHERE A = 1 AND B > 2 AND C = 3", 1, 0, 0, 0, "[0 mode 2 jump 0 used 1/0] setlo: INT1 1, STORE_COLUMN 0 1, INT1 2, STORE_COLUMN 0 2, INT1 3, STORE_COLUMN 0 3, END; "
         "sethi: INT1 1, STORE_COLUMN 0 1, END; "
         "testlo: COLUMN 0 1, INT1 1, GE, COLUMN 0 2, INT1 2, GT, AND, END; "
         "testhi: COLUMN 0 1, INT1 1, LE, END; "
         "cfilter: COLUMN 0 1, INT1 1, EQ, COLUMN 0 2, INT1 2, GT, AND, COLUMN 0 3, INT1 3, EQ, AND, END;"},
        // The alternative index: its first four bytes cover part of the real key CODE.
        {"SELECT CODE FROM AL WHERE P1 = 'ABCD'", 0, 0, 0, 0, "[0 mode 2 jump 0 used 0/0] setlo: STRING 'ABCD%', LIKE_LO, STORE_COLUMN 0 1, END; "
         "testhi: COLUMN 0 1, STRING 'ABCD%', LIKE_HI, LE, END; cfilter: COLUMN 0 2, STRING 'ABCD', EQ, END;"},
        {"SELECT CODE FROM AL WHERE P1 = ?", 0, 0, 0, 0, "[0 mode 2 jump 0 used 0/0] setlo: PARAM 1, STRING '%', CALL_SFN 2 2, LIKE_LO, STORE_COLUMN 0 1, END; "
         "testhi: COLUMN 0 1, PARAM 1, STRING '%', CALL_SFN 2 2, LIKE_HI, LE, END; "
         "cfilter: COLUMN 0 2, PARAM 1, EQ, END;"},
        // A constant keeps its field width before the next piece.
        {"SELECT CODE FROM AL WHERE P1 = 'AB' AND P2 = ?", 0, 0, 0, 0, "[0 mode 2 jump 0 used 0/0] setlo: STRING 'AB  ', PARAM 1, CALL_SFN 2 2, STORE_COLUMN 0 1, END; "
         "testhi: COLUMN 0 1, STRING 'AB  ', PARAM 1, CALL_SFN 2 2, EQ, END; "
         "cfilter: COLUMN 0 2, STRING 'AB', EQ, COLUMN 0 3, PARAM 1, EQ, AND, END;"},
        {"SELECT CODE FROM AL WHERE P1 LIKE 'AB%'", 0, 0, 0, 0, "[0 mode 2 jump 0 used 0/0] setlo: STRING 'AB%', LIKE_LO, STORE_COLUMN 0 1, END; "
         "testhi: COLUMN 0 1, STRING 'AB%', LIKE_HI, LE, END; "
         "cfilter: COLUMN 0 2, STRING 'AB%', INT1 0, LIKE, END;"},
        // A range ends the key: low side the whole constant, high side a prefix.
        {"SELECT CODE FROM AL WHERE P1 = 'ABCD' AND P2 > 'X'", 0, 0, 0, 0, "[0 mode 2 jump 0 used 0/0] setlo: STRING 'ABCDX', STORE_COLUMN 0 1, END; "
         "testhi: COLUMN 0 1, STRING 'ABCD%', LIKE_HI, LE, END; "
         "cfilter: COLUMN 0 2, STRING 'ABCD', EQ, COLUMN 0 3, STRING 'X', GT, AND, END;"},
        // SetInIndexUse: = ANY becomes an IN driven by the index, the later equality follows it.
        {"SELECT C FROM U WHERE A = ANY (SELECT K1 FROM IDX) AND B = 2", 0, 1, 0, 0, "[0 mode 2 jump 0 used 2/0] setlo: SUBQUERY 0, SUBQ_LO, STORE_COLUMN 0 1, INT1 2, STORE_COLUMN 0 2, END; "
         "sethi: SUBQUERY 0, SUBQ_HI, STORE_COLUMN 0 1, INT1 2, STORE_COLUMN 0 2, END; "
         "testlo: COLUMN 0 1, SUBQUERY 0, SUBQ_LO, GE, END; testhi: COLUMN 0 1, SUBQUERY 0, SUBQ_HI, LE, END; "
         "cfilter: COLUMN 0 1, QUANT EQ IN 0, COLUMN 0 2, INT1 2, EQ_ININDEX, AND, END;"},
        {"SELECT C FROM U WHERE A = ANY (SELECT K1 FROM IDX) AND B = 2", 0, 0, 0, 0, "[0 mode 2 jump 0 used 2/0] setlo: SUBQUERY 0, SUBQ_LO, STORE_COLUMN 0 1, INT1 2, STORE_COLUMN 0 2, END; "
         "sethi: SUBQUERY 0, SUBQ_HI, STORE_COLUMN 0 1, INT1 2, STORE_COLUMN 0 2, END; "
         "testlo: COLUMN 0 1, SUBQUERY 0, SUBQ_LO, GE, END; testhi: COLUMN 0 1, SUBQUERY 0, SUBQ_HI, LE, END; "
         "cfilter: COLUMN 0 1, QUANT EQ ANY 0, COLUMN 0 2, INT1 2, EQ, AND, END;"},
        // Jumps over equal keys serve a DISTINCT the index resolves, and nothing else.
        {"SELECT DISTINCT X FROM ST WHERE X > 0", 0, 0, 0, 0, "[0 mode 2 jump 1 used 0/0] setlo: INT1 0, STORE_COLUMN 0 1, END; "
         "testlo: COLUMN 0 1, INT1 0, GT, END; cfilter: COLUMN 0 1, INT1 0, GT, END;"},
        {"SELECT DISTINCT X FROM ST WHERE X > 0", 0, 0, 1, 0, "[0 mode 2 jump 0 used 0/0] setlo: INT1 0, STORE_COLUMN 0 1, END; "
         "testlo: COLUMN 0 1, INT1 0, GT, END; cfilter: COLUMN 0 1, INT1 0, GT, END;"},
        {"SELECT X FROM ST WHERE X > 0", 0, 0, 0, 0, "[0 mode 2 jump 0 used 0/0] setlo: INT1 0, STORE_COLUMN 0 1, END; "
         "testlo: COLUMN 0 1, INT1 0, GT, END; cfilter: COLUMN 0 1, INT1 0, GT, END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Actions x;
        x.con->PartialIndex = c.partial;
        x.con->InIndexUse = c.inindex;
        x.con->IndexStats = 1;
        std::string got;
        try {
            x.planned(c.sql);
            got = x.step(c.depth, c.distinct_unresolved);
        } catch (const ErrorTrap&) {
            got = "ERROR " + x.error();
        }
        EXPECT_EQ(got, c.expected);
    }
}

// An operand without code fails the statement rather than drop a key value or filter operand.
TEST(IndexActions, AnOperandWithoutCodeFails) {
    Actions x;
    x.planned("SELECT C FROM U WHERE A = 1");
    PlanPred* bad = PLAN_And(x.plan, PLAN_Col(x.plan, 0, 1, nullptr, 0), PLAN_Col(x.plan, 0, 2, nullptr, 0));
    PlanPred* eq = PLAN_Eq(x.plan, PLAN_Col(x.plan, 0, 1, nullptr, 0), bad, 1);
    CODE_Init(x.code);
    std::string got = "no error";
    try {
        plan_gen_pred(eq, x.code, 2);
    } catch (const ErrorTrap&) {
        got = x.error();
    }
    EXPECT_EQ(got, "37000: Generating expression 1");
}

}  // namespace
