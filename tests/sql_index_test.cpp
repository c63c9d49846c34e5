// Index actions end to end: each predicate of a table is run through the call interface once
// with the index the planner chooses and once with INDEX(T, NONE) (every row read and filtered);
// both must give the same rows, and the first must really have read through an index. Key
// programs that start, bound or convert a range wrongly show up as missing or extra rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "tests/support/oplist.h"
#include "tests/support/sql_db.h"

namespace {

// T: A, B INTEGER; C CHAR(10); D INTEGER (some NULL); CODE CHAR(10) holding P1 CHAR(4) then
//   P2 CHAR(6). T_A unique (A, B); T_B (D descending); T_C (C); T_D (CODE); T_E (B, D, A); an
//   alternative index over T_D on (P1, P2).
// S: K INTEGER, indexed, for subqueries.
struct Fixture : SqlDb {
    Fixture() {
        // The dictionary's table of alternative indexes, read by the catalog once it exists.
        Table("KPRALTIND", {{"tabname", "CHAR(30)"}, {"thisno", "INTEGER"}, {"realidx", "INTEGER"}, {"unique", "CHAR(1)"},
                            {"npart", "SMALLINT"}, {"part1", "SMALLINT"}, {"part2", "SMALLINT"}});
        Ok("insert into KPRALTIND values ('T', 1, 3, 'D', 2, 6, 7)");
        con->AlternativeIndex = 1;
        CAT_Free(con);
        CAT_Initialise(con, 1);
        Table("T", {{"A", "INTEGER"}, {"B", "INTEGER"}, {"C", "CHAR(10)"}, {"D", "INTEGER"}, {"CODE", "CHAR(10)"},
                    {"P1", "CHAR(4)"}, {"P2", "CHAR(6)"}},
              {{true, {1, 2}}, {false, {-4}}, {false, {3}}, {false, {5}}, {false, {2, 4, 1}}});
        Table("S", {{"K", "INTEGER"}}, {{false, {1}}});
        const char* const names[] = {"ABC", "ABD", "AB", "BAC", "BXC", "XYZ", "A", "ABCDEFGH"};
        const char* const p1s[] = {"AB", "ABCD", "XY", "ABCE"};
        const char* const p2s[] = {"Q", "QRS", "Z"};
        for (int i = 0; i < 40; ++i) {
            std::string p1 = p1s[i % 4], p2 = p2s[i % 3];
            std::string code = p1 + std::string(4 - p1.size(), ' ') + p2;
            Ok("insert into T values (" + std::to_string(i % 8) + ", " + std::to_string(i / 8) + ", '" + names[i % 8] +
               "', " + (i % 11 == 10 ? std::string("NULL") : std::to_string((i * 7) % 13)) + ", '" + code + "', '" + p1 +
               "', '" + p2 + "')");
        }
        for (int k : {1, 3, 5, 5}) Ok("insert into S values (" + std::to_string(k) + ")");
    }
    // Every program of a query and its subqueries ends at its OP_END with no undefined byte.
    static void CheckPrograms(QRY* q, int depth = 0) {
        if (!q || depth > 8) return;
        auto check = [](const uint8_t* c, const char* what) {
            if (!c) return;
            size_t n = 0;
            for (size_t k; (k = OP_Length(c + n)) != 0; n += k)
                if (c[n] == OP_END) {
                    EXPECT_TRUE(WellFormed(c, n + 1)) << what;
                    return;
                }
            ADD_FAILURE() << what << ": undefined byte 0x" << std::hex << int(c[n]) << " at " << std::dec << n;
        };
        check(QRY_ResultProjection(q), "projection");
        check(QRY_AggrInit(q), "aggregate init");
        check(QRY_AggrTest(q), "aggregate test");
        check(QRY_AggrHaving(q), "having");
        for (int i = 0; i < QRY_NumTable(q); ++i) {
            check(QRY_PlanFilter(q, i), "filter");
            check(QRY_PlanCFilter(q, i), "constant filter");
            for (int a = 0; a < QRY_PlanNumAction(q, i); ++a) {
                for (int k = 0; k < kKeySlots; ++k) check(QRY_PlanIndexCode(q, i, a, k), "key program");
                check(QRY_PlanIndexFilter(q, i, a), "index filter");
                check(QRY_PlanIndexCFilter(q, i, a), "index constant filter");
            }
        }
        for (int i = 0; i < QRY_NumSubq(q); ++i) CheckPrograms(QRY_SubQuery(q, i), depth + 1);
    }
    // The rows, sorted, and whether the statement's first step read through an index.
    std::vector<std::string> Sorted(const std::string& sql, bool* indexed = nullptr) {
        std::vector<std::string> rows = SqlDb::Rows(sql);
        std::sort(rows.begin(), rows.end());
        if (indexed) {
            auto* sel = static_cast<SEL*>(STMT_Detail(Stmt()));
            *indexed = sel && sel->nunion > 0 && QRY_PlanNumAction(sel->queries[0], 0) > 0;
            for (int i = 0; sel && i < sel->nunion; ++i) CheckPrograms(sel->queries[i]);
        }
        return rows;
    }
};

TEST(SqlIndex, RowsThroughTheChosenIndexEqualRowsReadWhole) {
    struct Case {
        const char* where;
        int partial = 0, in_index = 0;
    } cases[] = {
        {"A = 3 AND B = 2"},
        {"A = 3"},
        {"A > 5"},
        {"A > 2 AND A > 4"},
        {"A >= 2 AND A < 5 AND B = 1"},
        {"4 >= A"},
        {"2 < A AND 6 > A"},
        {"A BETWEEN 2 AND 4"},
        {"A = 1 OR A = 5"},
        {"A < 2 OR A > 6"},
        {"A IN (0, 4, 7)"},
        // The descending part.
        {"D < 5"},
        {"D > 3 AND D <= 9"},
        {"5 > D"},
        {"D = 6"},
        {"D < 2 OR D > 10"},
        {"D > 10"},
        {"D >= 9 AND B = 3"},
        // NULL keys inside an equality prefix (T_E: B, D, A).
        {"B = 2 AND D < 5"},
        {"B = 2 AND D > 5"},
        {"B = 1 AND D IS NULL"},
        // LIKE on the indexed column.
        {"C LIKE 'AB%'"},
        {"C LIKE 'B_C%'"},
        {"C LIKE 'ABC'"},
        // = ANY (subquery), with and without the index-driven IN.
        {"A = ANY (SELECT K FROM S)"},
        {"A = ANY (SELECT K FROM S)", 0, 1},
        {"A IN (SELECT K FROM S) AND B = 1", 0, 1},
        {"A IN (SELECT K FROM S) AND B > 2", 0, 1},
        // A second range after a gap (PartialIndex).
        {"B = 2 AND A = 3", 1},
        {"B = 1 AND A > 4", 1},
        {"B >= 3 AND A = 1", 1},
        // The alternative index over CODE.
        {"P1 = 'ABCD'"},
        {"P1 = 'AB'"},
        {"P1 = 'AB' AND P2 = 'QRS'"},
        {"P1 = 'ABCD' AND P2 > 'Q'"},
        {"P1 LIKE 'AB%'"},
        {"P1 > 'AB'"},
    };
    Fixture db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        db.con->PartialIndex = c.partial;
        db.con->InIndexUse = c.in_index;
        bool indexed = false;
        const std::string cols = " A, B, C, D, CODE FROM T WHERE ";
        const std::vector<std::string> through = db.Sorted("SELECT" + cols + c.where, &indexed);
        const std::vector<std::string> whole = db.Sorted("SELECT /** INDEX(T, NONE) */" + cols + c.where);
        EXPECT_EQ(through, whole);
        EXPECT_FALSE(whole.empty());
        EXPECT_TRUE(indexed);
    }
}

}  // namespace
