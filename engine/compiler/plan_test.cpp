// Query plans: statements parsed and resolved against a dictionary of tables of 10 to 100,000
// rows, planned, and printed as their join order with each level's access method and index;
// join orders against a brute-force search over every order forced with ORDERED; inference,
// the planning trace and the search's guards on hand-made plans.
#include "engine/compiler/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/compiler/catacc.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/cattest.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/symbols.h"
#include "head/trap.h"

namespace {

// Optimiser settings not given: the planner's own values hold.
void NoCostSettings(CON* con) {
    // PlanConstants belongs to the whole process and takes a connection's value only when it is in
    // range. -1 is out of range, so these fixtures leave the constants as they find them, and a
    // constant set by one test holds for the tests after it until it is set again.
    for (double& v : con->Percent) v = -1;
    con->RangeFactor = con->TwoRangeFactor = -1;
    con->DefaultRows = con->MaxPlans = -1;
}

// The fixture dictionary and:
//   BIG (30, 100,000 rows): ID INTEGER, GRP INTEGER, NAME CHAR(20), CODE CHAR(10), NOTE CHAR(10),
//     SID SMALLINT; BID unique (ID), BGRP (GRP), BNAME (NAME), BDUM a dummy index on (CODE),
//     BGN (GRP, NAME)
//   MID (31, 1,000): ID, BID, VAL INTEGER; MID_ID unique (ID), MBID (BID)
//   SMALL (32, 10): ID, MID INTEGER; SID unique (ID)
//   DIM (33, 5,000): ID INTEGER, K CHAR(4); DID unique (ID)
//   NOIX (34, 0 rows): A, B INTEGER; no index
// Statistics (KPRSTATS): BID 100,000 keys; BGRP 50 keys; BGN 50 and 90,000.
struct Planner : Dictionary {
    // Kept after plan() returns, because Describe() and several tests go back to the root node
    // through it. It stays null until a statement has been parsed.
    Ptree* tree = nullptr;
    // The dictionary rows have to be in place before the first plan(), which looks the tables up
    // while resolving. The two counts before the row count in a kprtables row agree with the rows
    // pushed further down: BIG has 6 columns besides ROWID and 5 indexes, so a new column or index
    // needs its count raised too.
    Planner() {
        NoCostSettings(con);
        // Index choice goes by the rules alone until stats() is called.
        con->IndexStats = 0;
        auto& tabs = Table("kprtables").rows;
        tabs.push_back({N, "BOB", "BIG", "30", "T", "6", "5", "100000"});
        tabs.push_back({N, "BOB", "MID", "31", "T", "3", "2", "1000"});
        tabs.push_back({N, "BOB", "SMALL", "32", "T", "2", "1", "10"});
        tabs.push_back({N, "BOB", "DIM", "33", "T", "2", "1", "5000"});
        tabs.push_back({N, "BOB", "NOIX", "34", "T", "2", "0", "0"});
        auto& cols = Table("kprcolumns").rows;
        // ROWID takes column number 0, so the declared columns count from 1. Tests use these
        // numbers directly, for example 3 for NAME and 5 for NOTE of BIG. The type codes are 4
        // INTEGER, 5 SMALLINT and 1 CHAR, the last with its length in the final field.
        const struct { const char* tab; const char* name; const char* no; const char* type; const char* len; } cs[] = {
            {"30", "ROWID", "0", "4", "0"}, {"30", "ID", "1", "4", "0"}, {"30", "GRP", "2", "4", "0"},
            {"30", "NAME", "3", "1", "20"}, {"30", "CODE", "4", "1", "10"}, {"30", "NOTE", "5", "1", "10"},
            {"30", "SID", "6", "5", "0"},
            {"31", "ROWID", "0", "4", "0"}, {"31", "ID", "1", "4", "0"}, {"31", "BID", "2", "4", "0"},
            {"31", "VAL", "3", "4", "0"},
            {"32", "ROWID", "0", "4", "0"}, {"32", "ID", "1", "4", "0"}, {"32", "MID", "2", "4", "0"},
            {"33", "ROWID", "0", "4", "0"}, {"33", "ID", "1", "4", "0"}, {"33", "K", "2", "1", "4"},
            {"34", "ROWID", "0", "4", "0"}, {"34", "A", "1", "4", "0"}, {"34", "B", "2", "4", "0"},
        };
        for (const auto& c : cs) cols.push_back({c.name, c.tab, c.no, c.type, c.len, "0", "0"});
        auto& ind = Table("kprindices").rows;
        // U is a unique index, D one with duplicates and X the dummy. The number of key parts
        // follows the 0 after the letter, then the column number of each part: BGN has 2 parts,
        // columns 2 and 3, and the unused places hold 0.
        ind.push_back({N, "BID", "BOB", "30", "U", "0", "1", "1", "0", "0", "0"});
        ind.push_back({N, "BGRP", "BOB", "30", "D", "0", "1", "2", "0", "0", "0"});
        ind.push_back({N, "BNAME", "BOB", "30", "D", "0", "1", "3", "0", "0", "0"});
        ind.push_back({N, "BDUM", "BOB", "30", "X", "0", "1", "4", "0", "0", "0"});
        ind.push_back({N, "BGN", "BOB", "30", "D", "0", "2", "2", "3", "0", "0"});
        ind.push_back({N, "MID_ID", "BOB", "31", "U", "0", "1", "1", "0", "0", "0"});
        ind.push_back({N, "MBID", "BOB", "31", "D", "0", "1", "2", "0", "0", "0"});
        ind.push_back({N, "SID", "BOB", "32", "U", "0", "1", "1", "0", "0", "0"});
        ind.push_back({N, "DID", "BOB", "33", "U", "0", "1", "1", "0", "0", "0"});
    }
    // Statistics are read when the table is looked up, with IndexStats on.
    void stats(int mode) {
        // The mode is set along with the rows, and both must be there before plan(): a table
        // already looked up would not gain statistics from rows pushed later.
        con->IndexStats = mode;
        auto& st = Table("kprstats").rows;
        // The number after the table name is the index's place in name order, counted from 0: BDUM
        // 0, BGN 1, BGRP 2, BID 3, BNAME 4. Then come the number of key parts and the distinct
        // keys of each longer prefix, so BGN has 50 for GRP alone and 90,000 for GRP with NAME.
        // BDUM and BNAME get no row. An index added to BIG with an earlier name would shift these
        // numbers.
        st.push_back({N, N, "BIG", "3", "1", "100000", N});   // BID (indexes are read in name order)
        st.push_back({N, N, "BIG", "2", "1", "50", N});       // BGRP
        st.push_back({N, N, "BIG", "1", "2", "50", "90000"}); // BGN
    }
    // Parses, resolves and plans in that order, as each stage works on what the one before left in
    // the tree, and returns the plan of the outermost query block. Errors leave as ErrorTrap;
    // run() turns them into text. The plan lives in the statement's pool, so the pointer is good
    // only while this fixture exists.
    PLAN* plan(const std::string& sql) {
        tree = ParseSQL(stmt, sql.c_str(), -3);
        CAT_Resolve(tree);
        GeneratePlan(tree);
        // The casts are unchecked, so the statement must be a SELECT whose query is a single
        // block.
        auto* sel = static_cast<PtSelect*>(PT_RootNode(tree));
        return PLAN_OfQuery(static_cast<PtQuery*>(sel->query));
    }
    // Empties the statement's errors and then the connection's and returns the last one read. A
    // connection error therefore hides a statement error, and a second call in a row gives "no
    // error".
    std::string error() {
        std::string last = "no error";
        while (ERR* e = STMT_GetError(stmt)) last = std::string(ERR_State(e)) + ": " + ERR_ErrMsg(e);
        while (ERR* e = CON_GetError(con)) last = std::string(ERR_State(e)) + ": " + ERR_ErrMsg(e);
        return last;
    }
    // The chosen order: table, method, index of each level.
    std::string run(const std::string& sql) {
        // A failure becomes text starting with "ERROR", so a table of cases shows it as an
        // ordinary mismatch with its SQL instead of ending the test.
        try {
            return Describe(plan(sql));
        } catch (const ErrorTrap&) {
            return "ERROR " + error();
        }
    }
    static std::string IndexName(PLAN* p, int t, int i) {
        (void)p;
        (void)t;
        return std::to_string(i);
    }
    // Needs the tree of the same plan: a table's number in the plan is its position in the FROM
    // list, and the index names come from the catalogue entry found there. A level that uses no
    // index prints just its table and method, as in "b Seq | s Unq SID".
    std::string Describe(PLAN* p) {
        std::string s;
        auto* sel = static_cast<PtSelect*>(PT_RootNode(tree));
        PtTabexp* te = static_cast<PtQuery*>(sel->query)->tabexp;
        for (int d = 0; d < p->n; ++d) {
            const int t = PLAN_Tabno(p, d);
            s += (d ? " | " : "") + std::string(p->tables[t].name) + " " + PLAN_MethodName(PLAN_Method(p, d));
            for (int k = 0; k < PLAN_NumIndAction(p, d); ++k) {
                const int i = PLAN_IndexNo(p, d, k);
                CAT_TABLE* cat = te->tables[t]->cat;
                s += k ? "," : " ";
                // Alternative indexes are numbered after the real ones. BIG has 5 real indexes, 0
                // to 4, so index 5 prints as "alt0".
                s += i < CAT_NumIndex(cat) ? CAT_Index(cat, i)->name : "alt" + std::to_string(i - CAT_NumIndex(cat));
                // A level has one index action for each key range, which can run to thousands for
                // a long IN list. Beyond three the text ends with the total: five look-ups through
                // BID print "BID,BID,BID,..5", while exactly three are written out.
                if (k == 2 && PLAN_NumIndAction(p, d) > 3) {
                    s += ",.." + std::to_string(PLAN_NumIndAction(p, d));
                    break;
                }
            }
        }
        if (p->ordered) s += " ordered";
        return s;
    }
};

// The cost as the search holds it. PLAN_BestCost returns an int, which could not show the
// differences of a fraction that the comparisons here depend on.
double Cost(PLAN* p) { return p->best_cost; }

struct Case { const char* sql; const char* plan; };

}  // namespace

// An index name is printed once for each key range: BETWEEN 1 AND 5 is one range, NOT BETWEEN is
// two, below 1 and above 5, and IN (1, 2, 3) is three unique look-ups. An OR can use indexes only
// if all its sides can, so id = 1 OR note = 'c' filters the whole table. Flt is a full read with a
// predicate to test, Seq one without.
TEST(Plan, AccessMethodsAndIndexes) {
    const Case cases[] = {
        {"SELECT name FROM big WHERE id = 5", "big Unq BID"},
        {"SELECT name FROM big WHERE 5 = id", "big Unq BID"},
        {"SELECT name FROM big WHERE grp = 5", "big Dup BGRP"},
        {"SELECT name FROM big WHERE grp = 5 AND name = 'x'", "big Dup BGN"},
        {"SELECT name FROM big WHERE note = 'x'", "big Flt"},
        {"SELECT name FROM big", "big Seq"},
        {"SELECT name FROM big WHERE id > 5 AND id < 9", "big Rng BID"},
        {"SELECT name FROM big WHERE id BETWEEN 1 AND 5", "big Rng BID"},
        {"SELECT name FROM big WHERE id NOT BETWEEN 1 AND 5", "big Rng BID,BID"},
        {"SELECT name FROM big WHERE id IN (1, 2, 3)", "big Unq BID,BID,BID"},
        {"SELECT name FROM big WHERE note IN ('a', 'b')", "big Flt"},
        {"SELECT name FROM big WHERE id NOT IN (1, 2)", "big Flt"},
        {"SELECT name FROM big WHERE (id = 1 OR id = 5) AND note = 'c'", "big Unq BID,BID"},
        {"SELECT name FROM big WHERE id = 1 OR note = 'c'", "big Flt"},
        {"SELECT name FROM big WHERE id <> 5", "big Flt"},
        {"SELECT name FROM big WHERE id IS NULL", "big Flt"},
        // LIKE: a prefix bounds a key range; a leading wild card or an escape the run-time
        // bounds do not read does not.
        {"SELECT name FROM big WHERE name LIKE 'AB%'", "big Rng BNAME"},
        {"SELECT name FROM big WHERE name LIKE '%AB'", "big Flt"},
        {"SELECT name FROM big WHERE name LIKE 'A!%%' ESCAPE '!'", "big Flt"},
        {"SELECT name FROM big WHERE name LIKE 'A\\%%' ESCAPE '\\'", "big Rng BNAME"},
        {"SELECT name FROM big WHERE name LIKE note", "big Flt"},
        // The dummy index is never used for access, even forced.
        {"SELECT name FROM big WHERE code = 'x'", "big Flt"},
        {"SELECT /** INDEX(big, bdum) */ name FROM big WHERE code = 'x'", "big Flt"},
        // Forced indexes.
        {"SELECT /** INDEX(big, NONE) */ name FROM big WHERE id = 5", "big Flt"},
        {"SELECT /** INDEX(big, bgrp) */ name FROM big WHERE id = 5 AND grp = 1", "big Dup BGRP"},
        {"SELECT /** INDEX(big, bgrp) */ name FROM big", "big Seq BGRP"},
        {"SELECT a FROM noix WHERE a = 1", "noix Flt"},
        {"SELECT m.val FROM mid m WHERE m.id = ANY (SELECT id FROM small)", "m Rng MID_ID"},
        {"SELECT m.val FROM mid m WHERE m.id <> ANY (SELECT id FROM small)", "m Flt"},
    };
    // A new fixture for each statement keeps errors, the tree and connection settings of one case
    // out of the next.
    for (const Case& c : cases) {
        Planner pl;
        EXPECT_EQ(pl.run(c.sql), c.plan) << c.sql;
    }
}

// Alternative indexes (another key over a real index's rows) are planned like the real ones
// while the connection uses them: numbered after the real indexes, printed "alt" and their number.
TEST(Plan, AlternativeIndexes) {
    const struct {
        const char* what;
        const char* unique;
        int use;
        const char* sql;
        const char* plan;
    } cases[] = {
        {"an equality on an alternative key", "D", 1, "SELECT id FROM big WHERE note = 'x'", "big Dup alt0"},
        {"a unique alternative key", "U", 1, "SELECT id FROM big WHERE note = 'x'", "big Unq alt0"},
        {"a range on an alternative key", "D", 1, "SELECT id FROM big WHERE note > 'x'", "big Rng alt0"},
        {"not used while the connection uses none", "U", 0, "SELECT id FROM big WHERE note = 'x'", "big Flt"},
        {"a real key still wins where it serves", "D", 1, "SELECT id FROM big WHERE id = 5 AND note = 'x'", "big Unq BID"},
    };
    for (const auto& c : cases) {
        Planner pl;
        // Column 5 is NOTE, which no real index covers, so an index in the plan of a predicate on
        // NOTE alone can only be this one. The row must be there before run() looks BIG up.
        pl.Table("kpraltind").rows.push_back({"BIG", "1", "0", c.unique, "1", "5", "0"});
        pl.con->AlternativeIndex = c.use;
        EXPECT_EQ(pl.run(c.sql), c.plan) << c.what;
    }
}

TEST(Plan, ForcedNoIndexCostsMore) {
    Planner a, b;
    const double free = Cost(a.plan("SELECT name FROM big WHERE id = 5"));
    const double none = Cost(b.plan("SELECT /** INDEX(big, NONE) */ name FROM big WHERE id = 5"));
    // The costs of two fixtures can be compared because both plan against the same dictionary and
    // settings. The check below that the cheaper one is above zero keeps this one from passing on
    // a cost that was never computed.
    EXPECT_LT(free, none);
    EXPECT_GT(free, 0.0);
}

TEST(Plan, IndexStatsModes) {
    // Mode 0 rules, 1 statistics, 2 estimate, 3 statistics where both have them.
    const struct { int mode; const char* sql; const char* plan; } cases[] = {
        // A full equality on a non-unique index against a range on a unique one.
        {0, "SELECT name FROM big WHERE grp = 5 AND id > 3", "big Dup BGRP"},
        {1, "SELECT name FROM big WHERE grp = 5 AND id > 3", "big Dup BGRP"},
        {2, "SELECT name FROM big WHERE grp = 5 AND id > 3", "big Rng BID"},
        {3, "SELECT name FROM big WHERE grp = 5 AND id > 3", "big Dup BGRP"},
        // BNAME has no statistics: mode 1 falls back to the rules, A to the estimate.
        {0, "SELECT name FROM big WHERE name = 'a' AND id > 3", "big Dup BNAME"},
        {1, "SELECT name FROM big WHERE name = 'a' AND id > 3", "big Dup BNAME"},
        {2, "SELECT name FROM big WHERE name = 'a' AND id > 3", "big Rng BID"},
        {3, "SELECT name FROM big WHERE name = 'a' AND id > 3", "big Rng BID"},
        {1, "SELECT name FROM big WHERE id = 5", "big Unq BID"},
        {2, "SELECT name FROM big WHERE id = 5", "big Unq BID"},
        {1, "SELECT name FROM big WHERE grp = 5 AND name = 'a'", "big Dup BGN"},
        // Without a usable predicate an index with few distinct keys is still worth reading.
        {1, "SELECT name FROM big WHERE code = 'x'", "big Rng BGRP"},
        {0, "SELECT name FROM big WHERE code = 'x'", "big Flt"},
    };
    for (const auto& c : cases) {
        Planner pl;
        // The statistics rows are pushed in mode 0 as well, so its cases also show that rows
        // present in the dictionary have no influence while the mode is off.
        pl.stats(c.mode);
        EXPECT_EQ(pl.run(c.sql), c.plan) << c.mode << " " << c.sql;
    }
}

TEST(Plan, StatisticsGiveRowEstimates) {
    Planner pl;
    // Has to come before plan(), since the statistics are read with the table.
    pl.stats(1);
    PLAN* p = pl.plan("SELECT name FROM big WHERE grp = 5");
    // preds is null for a level read without an index, and the next check reads through it. An
    // estimate of 0.0 would mean that none was made. By the statistics a group holds 100,000 / 50
    // = 2,000 rows, but the test asks only for a positive number, as the cost factors also have a
    // say.
    ASSERT_NE(p->best[0].preds, nullptr);
    // 100,000 rows over 50 groups, read through a non-unique index with statistics.
    EXPECT_GT(p->best[0].preds->estimate, 0.0);
    EXPECT_TRUE(std::isfinite(p->best_cost));
}

// norder counts the items the planner took over, while "ordered" says that the chosen access
// delivers them. ORDER BY note is taken over but has no index to deliver it. An item that is no
// column, or a position outside the select list, drops the whole order to 0 items. The last two
// cases sit at kPlanMaxOrder: 16 items are kept, 17 give no wanted order at all instead of the
// first 16.
TEST(Plan, WantedOrder) {
    const struct { const char* sql; int norder; const char* plan; } cases[] = {
        {"SELECT name FROM big ORDER BY id", 1, "big Rng BID ordered"},
        {"SELECT id FROM big ORDER BY 1", 1, "big Rng BID ordered"},
        {"SELECT name FROM big ORDER BY 100", 0, "big Seq"},
        {"SELECT name FROM big ORDER BY id + 1", 0, "big Seq"},
        {"SELECT name FROM big ORDER BY note", 1, "big Seq"},
        {"SELECT grp FROM big GROUP BY grp", 1, "big Rng BGN ordered"},
        {"SELECT name FROM big WHERE grp = 3 ORDER BY grp", 1, "big Dup BGRP ordered"},
        {"SELECT name FROM big WHERE grp = 3 ORDER BY grp, name", 2, "big Dup BGRP"},
        {"SELECT name FROM big WHERE grp = 3 ORDER BY grp DESC", 1, "big Dup BGRP"},
        {"SELECT name FROM big ORDER BY id, grp, name, code, note, sid, id, grp, name, code, note, sid, id, grp, name, "
         "code",
         16, "big Seq"},
        {"SELECT name FROM big ORDER BY id, grp, name, code, note, sid, id, grp, name, code, note, sid, id, grp, name, "
         "code, note",
         0, "big Seq"},
    };
    for (const auto& c : cases) {
        Planner pl;
        const std::string got = pl.run(c.sql);
        EXPECT_EQ(got, c.plan) << c.sql;
        // After a failure there may be no tree or plan to read norder from, and the mismatch has
        // already been reported.
        if (got.rfind("ERROR", 0) == 0) continue;
        auto* sel = static_cast<PtSelect*>(PT_RootNode(pl.tree));
        EXPECT_EQ(PLAN_OfQuery(static_cast<PtQuery*>(sel->query))->norder, c.norder) << c.sql;
    }
}

namespace {

// The tables carry aliases and the WHERE refers only to those, so the FROM list can be put in any
// order without touching the condition.
struct JoinQuery {
    std::vector<std::string> tables;   // "big b"
    std::string where;
};

// The order holds positions in the table list: {2, 0, 1} over "big b", "mid m", "small s" gives
// FROM small s, big b, mid m. With the ORDERED hint that is also the join order, which lets the
// caller force one order after another.
std::string Sql(const JoinQuery& q, const std::vector<int>& order, bool ordered) {
    std::string s = std::string("SELECT ") + (ordered ? "/** ORDERED */ " : "") + "COUNT(*) FROM ";
    for (size_t i = 0; i < order.size(); ++i) s += (i ? ", " : "") + q.tables[static_cast<size_t>(order[i])];
    return s + " WHERE " + q.where;
}

}  // namespace

TEST(Plan, FreeOrderIsTheCheapestForcedOrder) {
    const JoinQuery queries[] = {
        // chains
        {{"big b", "mid m", "small s"}, "b.id = m.bid AND m.id = s.mid"},
        {{"small s", "mid m", "big b"}, "b.id = m.bid AND m.id = s.mid AND s.id = 3"},
        {{"big b", "mid m", "small s", "dim d"}, "b.id = m.bid AND m.id = s.mid AND s.id = d.id"},
        {{"dim d", "small s", "big b", "mid m"}, "b.grp = m.val AND m.id = s.mid AND s.id = d.id AND b.note = 'x'"},
        // stars
        {{"big b", "mid m", "small s"}, "b.id = m.id AND b.id = s.id"},
        {{"mid m", "big b", "small s", "dim d"}, "b.id = m.id AND b.grp = s.id AND b.sid = d.id"},
        {{"big b", "dim d", "small s", "noix n"}, "b.id = d.id AND b.id = s.id AND b.id = n.a AND d.k = 'q'"},
    };
    for (const JoinQuery& q : queries) {
        // next_permutation steps upwards and stops after the largest arrangement, so the numbers
        // have to start in ascending order for all of them to be visited: 6 orders for three
        // tables, 24 for four.
        std::vector<int> order(q.tables.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        // Larger than any finite cost, so the first forced order sets the minimum.
        double best = HUGE_VAL;
        std::vector<std::string> cheapest;
        do {
            Planner pl;
            PLAN* p = pl.plan(Sql(q, order, true));
            std::string names;
            for (int d = 0; d < p->n; ++d) names += std::string(p->tables[PLAN_Tabno(p, d)].name) + " ";
            if (Cost(p) < best) {
                // Orders with exactly the same cost are collected together, and a cheaper one
                // starts the list afresh. The free search may settle on any of a tie, so the test
                // accepts each order in the list.
                best = Cost(p);
                cheapest = {names};
            } else if (Cost(p) == best) {
                cheapest.push_back(names);
            }
        } while (std::next_permutation(order.begin(), order.end()));
        std::vector<int> from(q.tables.size());
        for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<int>(i);
        Planner pl;
        // Without the hint the planner chooses freely. A cost above the forced minimum would mean
        // that the search pruned the best order away; the second check then compares the order
        // itself, which a cost alone would not prove.
        PLAN* p = pl.plan(Sql(q, from, false));
        std::string names;
        for (int d = 0; d < p->n; ++d) names += std::string(p->tables[PLAN_Tabno(p, d)].name) + " ";
        EXPECT_DOUBLE_EQ(Cost(p), best) << Sql(q, from, false);
        EXPECT_NE(std::find(cheapest.begin(), cheapest.end(), names), cheapest.end()) << Sql(q, from, false) << ": " << names;
    }
}

// In a LEFT JOIN the preserved table has to be read before the one that supplies nulls, whatever
// their sizes. The first case therefore starts with 100,000 rows of BIG although SMALL has only
// 10.
TEST(Plan, OuterJoinsKeepTheirOrder) {
    const Case cases[] = {
        {"SELECT s.id FROM big b LEFT JOIN small s ON s.id = b.id", "b Seq | s Unq SID"},
        {"SELECT s.id FROM small s LEFT JOIN big b ON s.id = b.id", "s Seq | b Unq BID"},
        {"SELECT s.id FROM small s LEFT JOIN big b ON s.id = b.id LEFT JOIN mid m ON m.id = b.id",
         "s Seq | b Unq BID | m Unq MID_ID"},
    };
    for (const Case& c : cases) {
        Planner pl;
        EXPECT_EQ(pl.run(c.sql), c.plan) << c.sql;
        // The tree is null if the statement did not parse. An ON equality fails to hold for rows
        // filled with nulls, so concluding further equalities from it would be wrong, and a null
        // syll shows that no inference was made.
        if (pl.tree) {
            auto* sel = static_cast<PtSelect*>(PT_RootNode(pl.tree));
            EXPECT_EQ(PLAN_OfQuery(static_cast<PtQuery*>(sel->query))->syll, nullptr) << "no inference with outer joins";
        }
    }
}

// ---- hand-made plans ----

namespace {

// Builds a plan with the record makers, without SQL or a dictionary look-up. GeneratePlan does not
// run here, so a test calls the step it is about, such as PLAN_Syllogies or PLAN_Optimise, itself.
struct Hand : Dictionary {
    Ptree* tree = PT_New(stmt);
    PLAN* p = nullptr;
    Hand() { NoCostSettings(con); }
    // Has to be called before the other helpers, which work on p. All tables start alike, named T,
    // with 100-byte rows and no index or outer join, so a difference in the plan comes from what
    // the test adds.
    PLAN* make(int n, double rows = 1000) {
        p = PLAN_New(tree, n, 0, 0);
        for (int t = 0; t < n; ++t) {
            PLAN_Table(p, t, 0, 0, 0, "T", -1);
            PLAN_TableStats(p, t, rows, 100, nullptr, nullptr);
        }
        return p;
    }
    // Adds one index as the table's last. The old array is noted first, because PLAN_Table gives
    // the table a new one with room for n + 1, into which the earlier records are copied. Index
    // numbers follow the order of the calls: two calls for one table make indexes 0 and 1.
    void index(int t, int unique, std::vector<int> cols) {
        PlanTable& tab = p->tables[t];
        PlanIndex* old = tab.idx;
        const int n = tab.nindex;
        PLAN_Table(p, t, n + 1, tab.ojmask, tab.ojrole, tab.name, tab.forced);
        for (int i = 0; i < n; ++i) tab.idx[i] = old[i];
        // A real index that may deliver an order, with no statistics; its parts are all ascending.
        PLAN_Index(p, t, n, unique, static_cast<int>(cols.size()), 0, -1, 0);
        for (size_t k = 0; k < cols.size(); ++k) PLAN_IdxPart(p, t, n, static_cast<int>(k), cols[k], 0, 0);
    }
    PlanPred* col(int t, int c) { return PLAN_Col(p, t, c, nullptr, 0); }
    // Stands for a constant: its mask names no table, so it is available at any level and can
    // serve as a key value.
    PlanPred* val() { return PLAN_Other(p, 0, nullptr, 1); }
    PlanPred* eq(PlanPred* a, PlanPred* b) { return PLAN_Eq(p, a, b, 1); }
    // Reads the connection's errors only, since a plan without an acceptable order fails through
    // the connection's trap. The last error wins.
    std::string error_text() {
        std::string last = "no error";
        while (ERR* e = CON_GetError(con)) last = std::string(ERR_State(e)) + ": " + ERR_ErrMsg(e);
        return last;
    }
};

// Writes a predicate with brackets around each AND and OR, so the text shows the shape of the
// tree. All values print as "v": two different constants look the same here, and a test that must
// tell them apart has to compare pointers.
std::string Pred(const PlanPred* x) {
    if (!x) return "-";
    switch (x->kind) {
    case PP_AND: return "(" + Pred(x->left) + " AND " + Pred(x->right) + ")";
    case PP_OR: return "(" + Pred(x->left) + " OR " + Pred(x->right) + ")";
    case PP_EQ: return Pred(x->left) + "=" + Pred(x->right);
    case PP_RANGE: {
        // In the order of the operator codes, which are consecutive from PP_LT: PP_LE is 0x24, so
        // its place is 0x24 - 0x22 = 2, "<=".
        static const char* const ops[] = {"<", ">", "<=", ">="};
        return Pred(x->left) + ops[x->op - PP_LT] + Pred(x->right);
    }
    case PP_COLUMN: return std::to_string(x->tabno) + "." + std::to_string(x->colno);
    case PP_OTHER: return "v";
    default: return "?";
    }
}

}  // namespace

TEST(Plan, InferenceClosesEqualities) {
    // t0.c1 = t1.c1 AND t1.c1 = t2.c1: t0.c1 = t2.c1 is concluded; a range on one column holds for
    // the columns equal to it; equalities under an OR take no part.
    Hand h;
    h.make(3);
    PLAN* p = h.p;
    PLAN_SetWhere(p, PLAN_And(p, h.eq(h.col(0, 1), h.col(1, 1)),
                              PLAN_And(p, h.eq(h.col(1, 1), h.col(2, 1)), PLAN_Range(p, PP_GT, h.col(1, 1), h.val(), 1))));
    PLAN_Syllogies(p);
    // The conclusions are ANDed into the plan's WHERE. The test looks for their text because their
    // place in the tree is not something it should depend on.
    const std::string where = Pred(p->where);
    EXPECT_NE(where.find("0.1=2.1"), std::string::npos) << where;
    EXPECT_NE(where.find("0.1>v"), std::string::npos) << where;
    EXPECT_NE(where.find("2.1>v"), std::string::npos) << where;
    EXPECT_TRUE(PLAN_SyllEquiv(p, 0, 1, 2, 1));
    // A column does not count as equal to itself.
    EXPECT_FALSE(PLAN_SyllEquiv(p, 0, 1, 0, 1));

    Hand o;
    o.make(3);
    p = o.p;
    PLAN_SetWhere(p, PLAN_And(p, PLAN_Or(p, o.eq(o.col(0, 1), o.col(1, 1)), o.eq(o.col(0, 2), o.val())),
                              o.eq(o.col(1, 1), o.col(2, 1))));
    PLAN_Syllogies(p);
    // t0.c1 = t1.c1 holds only on rows that satisfy that side of the OR. Joining it with t1.c1 =
    // t2.c1 would filter out rows that qualify through the other side.
    EXPECT_FALSE(PLAN_SyllEquiv(p, 0, 1, 2, 1));
}

TEST(Plan, InferenceHoldsAtMost64Columns) {
    Hand h;
    h.make(2);
    PLAN* p = h.p;
    PlanPred* where = nullptr;
    // The 32 pairs name 64 different columns and so fill the matrix exactly. The first round
    // passes a null WHERE, which PLAN_And allows.
    for (int i = 1; i <= 32; ++i) where = PLAN_And(p, where, h.eq(h.col(0, i), h.col(1, i)));
    where = PLAN_And(p, where, h.eq(h.col(0, 40), h.col(0, 1)));   // the 65th column
    PLAN_SetWhere(p, where);
    PLAN_Syllogies(p);
    EXPECT_TRUE(PLAN_SyllEquiv(p, 0, 32, 1, 32));
    // With room for column 40, 0.40 = 0.1 and 0.1 = 1.1 would have given this equality. Beyond the
    // limit a conclusion is missed, but no false one is drawn.
    EXPECT_FALSE(PLAN_SyllEquiv(p, 0, 40, 1, 1));
}

TEST(Plan, InferenceOnlyWithoutConversion) {
    // Through a conversion equality is not transitive: a CHAR and an INTEGER column take no part;
    // SMALLINT with INTEGER and CHAR with CHAR do.
    const struct { const char* sql; int t1, c1, t2, c2; bool equal; } cases[] = {
        {"SELECT b.id FROM big b, mid m, small s WHERE b.id = m.bid AND m.bid = s.id", 0, 1, 2, 1, true},
        {"SELECT b.id FROM big b, mid m, dim d WHERE b.name = d.k AND d.k = b.note", 0, 3, 0, 5, true},
        {"SELECT b.id FROM big b, mid m, dim d WHERE b.name = m.id AND m.id = d.id", 0, 3, 2, 1, false},
        {"SELECT b.id FROM big b, mid m, dim d WHERE b.name = m.id AND m.id = d.id", 1, 1, 2, 1, true},
        {"SELECT b.id FROM big b, mid m, dim d WHERE b.sid = m.id AND m.id = d.id", 0, 6, 2, 1, true},
        {"SELECT b.id FROM big b, mid m, dim d WHERE b.id = m.id OR m.id = d.id", 0, 1, 2, 1, false},
    };
    for (const auto& c : cases) {
        Planner pl;
        PLAN* p = pl.plan(c.sql);
        // Tables are numbered by FROM position and columns by the dictionary, so (0, 3) is b.name.
        // The third and fourth cases share one statement: the INTEGER pair m.id = d.id is still
        // found although b.name = m.id takes no part. CHAR columns of different lengths, here 20,
        // 4 and 10, do take part.
        EXPECT_EQ(PLAN_SyllEquiv(p, c.t1, c.c1, c.t2, c.c2), c.equal) << c.sql;
    }
}

TEST(Plan, OuterJoinOrderCheck) {
    // masks of tables 0, 1, 2 -> orders accepted
    const struct { uint32_t m0, m1, m2; std::vector<int> order; int ok; } cases[] = {
        {0, 1, 0, {0, 1, 2}, 0},   // a 0 mask after a nonzero one
        {0, 1, 0, {0, 2, 1}, 1},
        {0, 1, 0, {1, 0, 2}, 0},
        {0, 1, 1, {0, 1, 2}, 1},   // one run
        {0, 1, 3, {0, 1, 2}, 1},
        {0, 3, 1, {0, 1, 2}, 0},   // the new mask lies within those seen
        {0, 0, 0, {2, 1, 0}, 1},
    };
    // A mask has one bit for each table number, and the check follows the masks in join order.
    // Masks 0, 1, 0 fail in the order 0, 1, 2 because a plain table would come after the outer
    // join began, but pass as 0, 2, 1. A later mask may repeat the one before or add a table, as 1
    // then 3, but 3 then 1 goes back inside a mask already seen.
    for (const auto& c : cases) {
        Hand h;
        h.make(3);
        h.p->tables[0].ojmask = c.m0;
        h.p->tables[1].ojmask = c.m1;
        h.p->tables[2].ojmask = c.m2;
        PlanLevel order[3] = {};
        // Only the table numbers are filled in; the masks are found through them in the plan's
        // tables.
        for (int d = 0; d < 3; ++d) order[d].tabno = c.order[static_cast<size_t>(d)];
        EXPECT_EQ(CheckOuterJoinOrder(h.p, order), c.ok) << c.m0 << c.m1 << c.m2;
    }
}

TEST(Plan, NoAcceptableOrderFails) {
    // The update restriction wants table 0 last; the outer join wants it first.
    Hand h;
    h.make(2);
    // Bit 0 is table 0, which must therefore be read before table 1. With the update restriction
    // wanting it last, both possible orders are refused.
    h.p->tables[1].ojmask = 1;
    h.p->tables[1].ojrole = 1;
    try {
        PLAN_Optimise(h.p, 1, nullptr, -1, nullptr);
        FAIL() << "optimised";
    } catch (const ErrorTrap&) {
        const std::string text = h.error_text();
        // rfind from position 0 matches only at the start, so this tests that the text begins with
        // the state.
        EXPECT_EQ(text.rfind("C1000: ", 0), 0u) << text;
        EXPECT_NE(text.find("]SQL statement optimisation failed"), std::string::npos) << text;
    }
    EXPECT_NE(ReadFile(h.dir.Path("vuzedor.log")).find("No acceptable plan found!  ERROR in PLAN_Optimise"),
              std::string::npos);
}

// An order the search accepted that still breaks an outer join's run of tables is logged, and
// the plan stands as chosen. (One case a test: the process keeps its log open where it first
// wrote.)
struct OuterJoinRunFault {
    const char* name;
    const char* what;
    uint32_t m0, m1;
    int32_t r0, r1;
    const char* line;
};
// Gives the test framework a readable text for a failing parameter; without it the struct would be
// printed as raw bytes.
void PrintTo(const OuterJoinRunFault& c, std::ostream* os) { *os << c.what; }
class PlanOuterJoinRun : public ::testing::TestWithParam<OuterJoinRunFault> {};

TEST_P(PlanOuterJoinRun, FaultsAreLogged) {
    const OuterJoinRunFault& c = GetParam();
    Hand h;
    h.make(2);
    // In the first case the masks 1 then 3 pass the search because 3 adds a table, while the
    // reverse would not, so table 0 has to come first. In the second both masks are 1, which
    // counts as one run, but neither table has an outer join role and so the run has no inner
    // table.
    h.p->tables[0].ojmask = c.m0;
    h.p->tables[1].ojmask = c.m1;
    h.p->tables[0].ojrole = c.r0;
    h.p->tables[1].ojrole = c.r1;
    PLAN_Optimise(h.p, 0, nullptr, -1, nullptr);
    EXPECT_EQ(PLAN_Tabno(h.p, 0), 0);
    EXPECT_NE(ReadFile(h.dir.Path("vuzedor.log")).find(c.line), std::string::npos) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Plan, PlanOuterJoinRun,
                         ::testing::Values(OuterJoinRunFault{"OrderIncorrect", "another mask inside the run before its inner table", 1, 3, 0, 1,
                                                             "OJ Mask error - order incorrect (1/3) 0/1"},
                                           OuterJoinRunFault{"NotFound", "a run without its inner table", 1, 1, 0, 0,
                                                             "OJ Mask error - OJ not found"}),
                         [](const ::testing::TestParamInfo<OuterJoinRunFault>& info) { return std::string(info.param.name); });

// Tables of an external source: the read factor scales a level's cost; a level whose source is
// not the previous level's (same qualifier, and the same owner unless the source combines owners)
// adds (connection factor - 1) x the rows joined so far, the first level always.
TEST(Plan, ExternalSourceCostFactors) {
    struct Src {
        const char* qualifier;
        const char* owner;
        double conn, read;
        int combine;
    };
    // Plans two tables of 1,000 rows with no predicate and returns the cost; a null source leaves
    // that table local. As the tables are otherwise alike, a change in cost comes from the sources
    // alone.
    auto cost = [](const Src* a, const Src* b) {
        Hand h;
        h.make(2);
        // The plan keeps pointers to these records, so they have to last until PLAN_Optimise is
        // done.
        CAT_EXTSRC ext[2] = {};
        const Src* srcs[2] = {a, b};
        for (int t = 0; t < 2; ++t) {
            if (srcs[t] == nullptr) continue;
            ext[t].qualifier = const_cast<char*>(srcs[t]->qualifier);
            ext[t].owner = const_cast<char*>(srcs[t]->owner);
            ext[t].connfactor = srcs[t]->conn;
            ext[t].readfactor = srcs[t]->read;
            ext[t].combine = srcs[t]->combine;
            PLAN_TableStats(h.p, t, 1000, 100, &ext[t], nullptr);
        }
        PLAN_Optimise(h.p, 0, nullptr, -1, nullptr);
        return Cost(h.p);
    };
    const double local = cost(nullptr, nullptr);
    const Src plain{"EXT", "OWN", 1, 1, 0}, read2{"EXT", "OWN", 1, 2, 0};
    const Src e3{"EXT", "OWN", 3, 1, 0}, other_owner3{"EXT", "SOMEONE", 3, 1, 0};
    const Src other_owner_combined3{"EXT", "SOMEONE", 3, 1, 1}, other3{"REMOTE", "OWN", 3, 1, 0};
    const Src e2{"EXT", "OWN", 2, 1, 0}, other2{"REMOTE", "OWN", 2, 1, 0};
    // One connection more for the second level: 1 + the first level's rows, at factor 2.
    const double second = cost(&e2, &other2) - local;
    EXPECT_GT(second, 1.0);
    // At factor 3 one connection adds (3 - 1) x 1 = 2 to the local cost, and two add 2 x (1 + R),
    // twice the value measured above. In the last case the external table costs 1 more when read
    // first but R more when read second, which is why it goes first.
    const struct {
        const char* what;
        const Src *a, *b;
        double want;
    } cases[] = {
        {"factors of 1 cost as local tables", &plain, &plain, local},
        {"a read factor of 2 doubles every level", &read2, &read2, 2 * local},
        {"one source: only the first level connects", &e3, &e3, local + 2},
        {"another owner of the source connects again", &e3, &other_owner3, local + 2 * second},
        {"unless the source combines owners", &e3, &other_owner_combined3, local + 2},
        {"another source connects again", &e3, &other3, local + 2 * second},
        {"one external table is read first", nullptr, &e2, local + 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(cost(c.a, c.b), c.want) << c.what;
}

TEST(Plan, ThirtyTwoTables) {
    Hand h;
    h.make(32, 10);
    PLAN* p = h.p;
    PlanPred* where = nullptr;
    for (int t = 0; t + 1 < 32; ++t) where = PLAN_And(p, where, h.eq(h.col(t, 1), h.col(t + 1, 1)));
    PLAN_SetWhere(p, where);
    // Table 31 uses the top bit of the 32-bit mask, which is what limits a block to 32 tables.
    EXPECT_EQ(h.col(31, 1)->mask, 0x80000000u);
    // 32 tables have far too many orders to try, so the search has to stop at the limit. It is set
    // in the process constants and on the connection, so both agree when the plan is made.
    PLAN_Constants().max_plans = 1000;
    h.con->MaxPlans = 1000;
    PLAN_Optimise(p, 0, nullptr, -1, nullptr);
    uint32_t placed = 0;
    // 32 levels can set all 32 bits only if no table is placed twice, so the full mask proves a
    // complete join order.
    for (int d = 0; d < 32; ++d) placed |= 1u << PLAN_Tabno(p, d);
    EXPECT_EQ(placed, 0xFFFFFFFFu);
    EXPECT_LE(p->steps, 1001 + 32);

    Planner pl;
    // s0 and 32 more make 33 tables, one above kPlanMaxTables. This has to end in an error and not
    // in a plan.
    std::string sql = "SELECT s0.id FROM small s0";
    for (int i = 1; i < 33; ++i) sql += ", small s" + std::to_string(i);
    EXPECT_EQ(pl.run(sql).rfind("ERROR 37000", 0), 0u) << pl.run(sql);
}

TEST(Plan, AZeroCostOrderStillBoundsTheSearch) {
    // Views planned at cost 0: the first order costs 0.0, and ORDERED still ends the search.
    Hand h;
    h.make(4);
    CAT_VIEW view = {};
    for (int t = 0; t < 4; ++t) {
        h.p->tables[t].view = &view;
        h.p->tables[t].view_cost = 0;
    }
    // fixed is what ORDERED sets: the tables stay in the order of their numbers, and the first
    // complete order is final. A search that took a cost of 0 for "nothing found yet" would carry
    // on past it and need more than the steps counted below.
    h.p->fixed = 1;
    PLAN_Optimise(h.p, 0, nullptr, -1, nullptr);
    EXPECT_EQ(h.p->best_cost, 0.0);
    // Four steps to the first order, four for the pass that plans the views again.
    EXPECT_EQ(h.p->steps, 8);
    for (int d = 0; d < 4; ++d) EXPECT_EQ(PLAN_Tabno(h.p, d), d);
}

TEST(Plan, NoRowsNoNaN) {
    Hand h;
    // The default is turned off on the connection and in the process constants before make() hands
    // over the row counts, so that zero rows really stay zero and a division by them would show up
    // as a cost that is not finite.
    h.con->DefaultRows = 0;
    PLAN_Constants().default_rows = 0;
    h.make(2, 0);
    h.index(0, 0, {1});
    PLAN* p = h.p;
    PLAN_SetWhere(p, PLAN_And(p, PLAN_Range(p, PP_GT, h.col(0, 1), h.val(), 1), h.eq(h.col(0, 2), h.col(1, 2))));
    PLAN_Optimise(p, 0, nullptr, -1, nullptr);
    EXPECT_TRUE(std::isfinite(p->best_cost));
    EXPECT_EQ(p->tables[0].rows, 0.0);
    EXPECT_EQ(p->tables[0].rpb, 100.0);
    // Put back in both places, as the process constant would otherwise reach the plans of later
    // tests.
    h.con->DefaultRows = 1000;
    PLAN_Constants().default_rows = 1000;
}

TEST(Plan, MultiplyOutIsBounded) {
    Hand h;
    h.make(1);
    PLAN* p = h.p;
    // Builds column = v OR column = v and so on, n times, as an IN list would be. PLAN_Or gets a
    // null left side in the first round.
    auto in_list = [&](int column, int n) {
        PlanPred* x = nullptr;
        for (int i = 0; i < n; ++i) x = PLAN_Or(p, x, h.eq(h.col(0, column), h.val()));
        return x;
    };
    PlanPred* small = PLAN_And(p, in_list(1, 3), in_list(2, 2));
    // In the input an OR stands to the right of the AND and prints as "AND (". Multiplied out, 3 x
    // 2 = 6 conjunctions of two plain equalities remain under ORs, and that text is gone.
    EXPECT_EQ(Pred(MultiplyOut(p, small)).find("AND (") == std::string::npos, true);
    PlanPred* out = MultiplyOut(p, small);
    EXPECT_EQ(out->kind, PP_OR);
    PlanPred* big = PLAN_And(p, in_list(1, 100), in_list(2, 100));   // 10,000 conjunctions
    // 10,000 is above kPlanMaxConjunctions, 1024. The pointers are compared: the caller gets its
    // own predicate back, not a partly expanded one.
    EXPECT_EQ(MultiplyOut(p, big), big);
}

TEST(Plan, LongInListsPlan) {
    Planner pl;
    std::string sql = "SELECT name FROM big WHERE id IN (1";
    for (int i = 2; i <= 10000; ++i) sql += ", " + std::to_string(i);
    sql += ")";
    PLAN* p = pl.plan(sql);
    EXPECT_EQ(PLAN_Method(p, 0), PLAN_UNQ);
    // Far more items than kPlanMaxConjunctions, yet each still gets its own unique look-up: a list
    // of equalities on one key is already an OR of plain conditions and has nothing to multiply
    // out.
    EXPECT_EQ(PLAN_NumIndAction(p, 0), 10000);

    // The parser's OR chain of 20,000 equalities, one index range each.
    Planner ors;
    std::string chain = "SELECT name FROM big WHERE id = 0";
    for (int i = 1; i < 20000; ++i) chain += " OR id = " + std::to_string(i);
    p = ors.plan(chain);
    EXPECT_EQ(PLAN_Method(p, 0), PLAN_UNQ);
    EXPECT_EQ(PLAN_NumIndAction(p, 0), 20000);
}

TEST(Plan, EqualKeyRangesContract) {
    Hand h;
    h.make(1);
    h.index(0, 0, {1});
    PLAN* p = h.p;
    // The first two ranges share this very node and so surely read the same keys. The third has an
    // equality that prints alike but holds another value node, and so might mean other keys.
    PlanPred* key = h.eq(h.col(0, 1), h.val());
    IndexPred a = {0, PLAN_DUP, key, h.eq(h.col(0, 2), h.val()), 1, 0, 0, nullptr, 0, nullptr};
    IndexPred b = {0, PLAN_DUP, key, h.eq(h.col(0, 3), h.val()), 1, 0, 0, nullptr, 0, nullptr};
    IndexPred c = {0, PLAN_DUP, h.eq(h.col(0, 1), h.val()), nullptr, 1, 0, 0, nullptr, 0, nullptr};
    a.next = &b;
    b.next = &c;
    // The list is contracted in place: the second range is unlinked and its residual joined to the
    // first by OR, since a row of that key qualifies if either holds. Left as two ranges, the same
    // rows would be read twice.
    IndexPred* l = contract_ixpred(p, &a);
    ASSERT_EQ(l, &a);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(Pred(a.residual), "(0.2=v OR 0.3=v)");
}

TEST(Plan, Trace) {
    // Starts from a known state, with tracing off and no text left from earlier plans.
    PLAN_SetThoughts(0);
    {
        Planner pl;
        pl.plan("SELECT b.id FROM big b, mid m WHERE b.id = m.bid");
        EXPECT_EQ(PLAN_GetThoughts(), "");
    }
    // Both parts of this test set the limit while tracing is off and then switch it on, because
    // the room for the trace is reckoned from it.
    PLAN_Constants().max_plans = 40000;
    PLAN_SetThoughts(1);
    {
        Planner pl;
        pl.plan("SELECT b.id FROM big b, mid m, small s WHERE b.id = m.bid AND m.id = s.mid");
        const std::string text = PLAN_GetThoughts();
        ASSERT_EQ(text.rfind("\nEngine planning analysis:\n", 0), 0u) << text;
        std::istringstream in(text.substr(std::strlen("\nEngine planning analysis:\n")));
        // The first group is the indent, the second the level number in two places. A number below
        // 10 has a space in front that belongs to the second group, so the length of the first is
        // the indent alone.
        const std::regex line(
            R"(( *)( \d|\d\d) (\w+)\((Unq|Dup|Rng|Flt|Seq)\)\tRows=\d+/\d+ TotalRows=\d+ IO=\d+\.\d\d\(\d+\.\d\d\) Cost=\d+\.\d\d\+\d+\.\d\d=\d+\.\d\d \(Best \d+\.\d\d\))");
        std::string l;
        int lines = 0;
        while (std::getline(in, l)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            // Each level is indented by two more spaces. With three tables the deepest line has 2
            // x 2 = 4.
            EXPECT_EQ(m[1].length() % 2, 0) << l;
            EXPECT_LE(m[1].length(), 4) << l;
            ++lines;
        }
        EXPECT_GE(lines, 3);
        // Emptied per optimisation: a second statement shows only its own lines.
        Planner other;
        other.plan("SELECT name FROM big WHERE id = 1");
        const std::string again = PLAN_GetThoughts();
        // The first statement's lines for the alias m would contain "m(".
        EXPECT_EQ(again.find("m("), std::string::npos) << again;
        EXPECT_NE(again.find("big(Unq)"), std::string::npos) << again;
    }
    PLAN_SetThoughts(0);
    // Cut at a whole line within MAXPLANS x 80 bytes.
    PLAN_Constants().max_plans = 2;
    PLAN_SetThoughts(1);
    {
        Planner pl;
        pl.con->MaxPlans = 2;
        pl.plan("SELECT b.id FROM big b, mid m, small s, dim d WHERE b.id = m.bid AND m.id = s.mid AND s.id = d.id");
        const std::string text = PLAN_GetThoughts();
        // 2 x 80 = 160 bytes. The text must still end in a line break, so a line that does not fit
        // is left out whole.
        EXPECT_LE(text.size(), 160u);
        EXPECT_EQ(text.back(), '\n');
        pl.con->MaxPlans = 40000;
    }
    PLAN_SetThoughts(0);
    PLAN_Constants().max_plans = 40000;
    EXPECT_EQ(PLAN_GetThoughts(), "");
}

TEST(Plan, PartialIndexGaps) {
    // Index (1, 2, 3) with equalities on parts 1 and 3: with PartialIndex a gap of one part and a
    // second range; without, the equality on key column 3 stays in the residual.
    for (int partial : {0, 1}) {
        Hand h;
        h.con->PartialIndex = partial;
        h.make(1);
        h.index(0, 0, {1, 2, 3});
        PLAN* p = h.p;
        PlanPred* where = PLAN_And(p, h.eq(h.col(0, 1), h.val()), h.eq(h.col(0, 3), h.val()));
        // Part 2 has no predicate, so the key equalities break off after part 1. One part matched
        // out of three is still a range of keys, which is why the method is a range although both
        // predicates are equalities.
        IndexPred* r = BestIndex(p, 0, where, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Pred(r->first), "0.1=v");
        EXPECT_EQ(r->method, PLAN_RNG);
        EXPECT_EQ(r->gap, partial);
        EXPECT_EQ(Pred(r->second), partial ? "0.3=v" : "-");
        // The equality on column 3 is in the residual in both modes: the second range only narrows
        // what is read and does not replace the test on the row.
        EXPECT_EQ(Pred(r->residual), "0.3=v");
    }
}

TEST(Plan, ForceSimilarIndex) {
    // Table 0 read whole before a unique look-up in table 1 on the joined column: with
    // ForceSimilarIndex table 0 is read through its index on that column.
    for (int force : {0, 1}) {
        Hand h;
        h.con->ForceSimilarIndex = force;
        h.make(2);
        // The index on the unrelated column 2 comes first, as number 0, so the forced choice has
        // to find number 1 by its column and not just take the first.
        h.index(0, 0, {2});
        h.index(0, 0, {1});
        h.index(1, 1, {1});
        PLAN* p = h.p;
        PLAN_SetWhere(p, h.eq(h.col(0, 1), h.col(1, 1)));
        PLAN_Optimise(p, 0, nullptr, -1, nullptr);
        ASSERT_EQ(PLAN_Tabno(p, 0), 0);
        EXPECT_EQ(PLAN_Method(p, 1), PLAN_UNQ);
        // Without the setting table 0 is read with no index, giving 0 actions; with it there is
        // exactly 1.
        EXPECT_EQ(PLAN_NumIndAction(p, 0), force);
        if (force) {
            EXPECT_EQ(PLAN_IndexNo(p, 0, 0), 1);
        }
    }
}

namespace {

// The operands of the view-match nodes of a predicate.
void ViewMatches(const PlanPred* x, std::vector<const PlanPred*>& out) {
    if (!x) return;
    // The operand is taken as it is and not searched further.
    if (x->kind == PP_VIEWMATCH) out.push_back(x->left);
    if (x->kind == PP_AND || x->kind == PP_OR || x->kind == PP_EQ || x->kind == PP_RANGE) {
        ViewMatches(x->left, out);
        ViewMatches(x->right, out);
    }
}

}  // namespace

TEST(Plan, ViewGetsThePredicatesOfTheFinalOrder) {
    // A view over BIG joined with two small tables: the view's own plan, made again for the
    // final order, compares only with tables read before the view.
    const struct { int rows1, rows2; } cases[] = {{10, 10}, {10, 100000}, {100000, 10}, {1000, 1000}};
    size_t pushed = 0;
    for (const auto& c : cases) {
        Planner pl;
        // The view is parsed under a statement of its own, whose pool holds its tree.
        STMT* vstmt = STMT_New(pl.con);
        Ptree* vtree = ParseSQL(vstmt, "SELECT id, grp FROM big", -3);
        CAT_Resolve(vtree);
        CAT_VIEW view = {};
        view.tree = vtree;
        Ptree* tree = PT_New(pl.stmt);
        PLAN* p = PLAN_New(tree, 3, 0, 0);
        PLAN_Table(p, 0, 0, 0, 0, "V", -1);
        PLAN_TableStats(p, 0, 1000, 100, nullptr, &view);
        PLAN_Table(p, 1, 1, 0, 0, "T1", -1);
        PLAN_TableStats(p, 1, c.rows1, 100, nullptr, nullptr);
        PLAN_Index(p, 1, 0, 1, 1, 0, -1, 0);
        PLAN_IdxPart(p, 1, 0, 0, 1, 0, 0);
        PLAN_Table(p, 2, 1, 0, 0, "T2", -1);
        PLAN_TableStats(p, 2, c.rows2, 100, nullptr, nullptr);
        PLAN_Index(p, 2, 0, 1, 1, 0, -1, 0);
        PLAN_IdxPart(p, 2, 0, 0, 1, 0, 0);
        auto col = [&](int t, int n) { return PLAN_Col(p, t, n, nullptr, 0); };
        // The view is joined to a different table by each of its columns, and both tables have a
        // unique index on the joined column. Depending on the row counts the view can end up
        // before, between or after them, which changes what may be compared inside it.
        PLAN_SetWhere(p, PLAN_And(p, PLAN_Eq(p, col(0, 1), col(1, 1), 1), PLAN_Eq(p, col(0, 2), col(2, 1), 1)));
        PLAN_Optimise(p, 0, nullptr, -1, nullptr);
        uint32_t before = 0;
        // Collects the tables read before the view, table 0, in the final order. If the view comes
        // first the mask stays 0, and no operand may then refer to a table.
        for (int d = 0; d < 3 && PLAN_Tabno(p, d) != 0; ++d) before |= 1u << PLAN_Tabno(p, d);
        auto* vq = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(vtree))->query);
        ASSERT_NE(PLAN_OfQuery(vq), nullptr);
        std::vector<const PlanPred*> operands;
        ViewMatches(PLAN_OfQuery(vq)->where, operands);
        for (const PlanPred* o : operands) EXPECT_EQ(o->mask & ~before, 0u) << c.rows1 << " " << c.rows2;
        // Counted over all cases, because a view read first may rightly get nothing. The check
        // after the loop keeps the test from passing without a single predicate having been
        // pushed.
        pushed += operands.size();
        EXPECT_TRUE(std::isfinite(p->best_cost));
        // Frees the view's statement only after its plan has been read, and before the connection
        // goes.
        STMT_Free(vstmt, 1);
    }
    EXPECT_GT(pushed, 0u);
}

TEST(Plan, RangesStandingForLikeOrSubqueryBoundsStayOutOfAView) {
    // V's column 1 is big.name. Pushed into the view, an equality or range with a plain value
    // goes in; a range made from LIKE (or from a quantified comparison) holds the pattern or
    // subquery node as its operand and would be read in the view as a comparison with it.
    Planner pl;
    STMT* vstmt = STMT_New(pl.con);
    Ptree* vtree = ParseSQL(vstmt, "SELECT name FROM big", -3);
    CAT_Resolve(vtree);
    auto* vq = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(vtree))->query);
    // Parsed and resolved for its nodes only: the LIKE and the quantified comparison are taken out
    // of its WHERE and put into hand-made predicates below.
    Ptree* tree = ParseSQL(pl.stmt, "SELECT b.id FROM big b WHERE b.name LIKE 'K%' AND b.id = ANY (SELECT id FROM small)", -3);
    CAT_Resolve(tree);
    auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(tree))->query);
    PTNODE* like = nullptr;
    PTNODE* quant = nullptr;
    auto* where = static_cast<PtBool*>(q->tabexp->where);   // AND of two boolean primaries
    ASSERT_EQ(where->kind, SYM_AND);
    for (PTNODE* side : {where->left, where->right}) {
        ASSERT_EQ(side->kind, 314);
        PTNODE* n = static_cast<PtPrimary*>(side)->pred;
        if (n->kind == SYM_LIKE) like = n;
        if (n->kind == SYM_QUANTIFIED) quant = n;
    }
    ASSERT_NE(like, nullptr);
    ASSERT_NE(quant, nullptr);
    PLAN* p = PLAN_New(tree, 1, 0, 0);
    auto viewcol = [&] { return PLAN_Col(p, 0, 1, nullptr, 0); };
    const struct { const char* what; PlanPred* pred; bool pushed; } cases[] = {
        {"equality holding a LIKE", PLAN_Eq(p, viewcol(), PLAN_Other(p, 0, like, 1), 1), false},
        {"LIKE's low bound", PLAN_Range(p, PP_GE, viewcol(), PLAN_Other(p, 0, like, 1), 1), false},
        {"subquery bound", PLAN_Range(p, PP_LE, PLAN_Other(p, 0, quant, 1), viewcol(), 1), false},
        {"range with a column of another table", PLAN_Range(p, PP_GE, viewcol(), PLAN_Col(p, 1, 1, nullptr, 0), 1), true},
    };
    for (const auto& c : cases) {
        // Null means that nothing goes into the view. The view's column stands on the left in some
        // cases and on the right in the subquery one, so both sides are covered.
        PlanPred* out = PLAN_PruneViewPred(p, c.pred, 0, vq->select);
        EXPECT_EQ(out != nullptr, c.pushed) << c.what;
    }
    STMT_Free(vstmt, 1);
}

TEST(Plan, OrderedAndMaxPlansZero) {
    const struct { int maxplans; const char* sql; const char* plan; long steps; } cases[] = {
        // FROM order under ORDERED, even where another order is cheaper.
        {40000, "SELECT /** ORDERED */ s.id FROM big b, small s WHERE b.id = s.mid", "b Seq | s Flt", 2},
        {40000, "SELECT s.id FROM big b, small s WHERE b.id = s.mid", "s Seq | b Unq BID", -1},
        // MAXPLANS 0: the first complete order ends the search.
        {0, "SELECT s.id FROM big b, small s, mid m WHERE b.id = s.mid AND m.id = s.id", "b Seq | s Flt | m Unq MID_ID", 3},
    };
    for (const auto& c : cases) {
        Planner pl;
        // Set before run(), which takes the limit over from the connection while planning.
        pl.con->MaxPlans = c.maxplans;
        EXPECT_EQ(pl.run(c.sql), c.plan) << c.sql;
        auto* sel = static_cast<PtSelect*>(PT_RootNode(pl.tree));
        // -1 marks a case whose number of steps depends on how much the search can prune, and is
        // not checked. Where the first complete order is final, the count is one step for each
        // table.
        if (c.steps >= 0) {
            EXPECT_EQ(PLAN_OfQuery(static_cast<PtQuery*>(sel->query))->steps, c.steps) << c.sql;
        }
    }
    // The limit of 0 from the last case would otherwise stay in the process constants.
    PLAN_Constants().max_plans = 40000;
}

TEST(Plan, InferenceCopiesLikeAndQuantifiedComparisons) {
    // b.name = d.k AND b.name LIKE 'K%': d.k gets the LIKE (its own copy) and its prefix ranges;
    // m.bid = b.id AND b.id = ANY (...): m.bid gets the quantified comparison.
    const struct { const char* sql; int kind; int tabno; } cases[] = {
        {"SELECT b.id FROM big b, dim d WHERE b.name = d.k AND b.name LIKE 'K%'", SYM_LIKE, 1},
        {"SELECT b.id FROM big b, mid m WHERE m.bid = b.id AND b.id = ANY (SELECT id FROM small)", SYM_QUANTIFIED, 1},
    };
    for (const auto& c : cases) {
        Planner pl;
        PLAN* p = pl.plan(c.sql);
        int copies = 0, ranges = 0;
        // Walks the WHERE through its ANDs and ORs with a stack of its own, so the test does not
        // rely on where the inferred predicates were added.
        std::vector<const PlanPred*> stack{p->where};
        while (!stack.empty()) {
            const PlanPred* x = stack.back();
            stack.pop_back();
            if (!x) continue;
            if (x->kind == PP_AND || x->kind == PP_OR) {
                stack.push_back(x->left);
                stack.push_back(x->right);
            } else if (x->kind == PP_OTHER && x->node && x->node->kind == c.kind) {
                const PTNODE* left = c.kind == SYM_LIKE ? static_cast<const PtLike*>(x->node)->value
                                                        : static_cast<const PtQuant*>(x->node)->left;
                // The original comparison is on table 0, so a node of the same kind whose left
                // side is a column of table 1 must be the inferred copy.
                if (left && left->kind == SYM_COLUMN && static_cast<const PtColumn*>(left)->tabno == c.tabno) {
                    ++copies;
                    // A copy that kept the original's mask could be tested before its own table
                    // has been read.
                    EXPECT_NE(x->mask & (1u << c.tabno), 0u);
                }
            } else if (x->kind == PP_RANGE && x->left->kind == PP_COLUMN && x->left->tabno == c.tabno &&
                       x->right->kind == PP_OTHER) {
                // A range on the second table's column against a value: the bounds that let an
                // index of that table be used.
                ++ranges;
            }
        }
        EXPECT_GE(copies, 1) << c.sql;
        EXPECT_GE(ranges, 1) << c.sql;
    }
}
