// Catalog look-ups on a small dictionary served by the internal result sets' double, for what a
// real dictionary cannot be made to show: reads that fail, rows the dictionary's own unique
// indexes keep out, a result without part columns, an old-format result layout, the reads a
// cache hit saves, plus the exits, temporary tables and index accessors. The table of look-up
// cases, the logged failures, damaged rows that SQL can write, the cache after DROP and CREATE
// and views never shared run on a real dictionary in catlookup_test.cpp.
#include "engine/compiler/cat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/cattest.h"
#include "engine/datasource/ctemp.h"
#include "head/trap.h"
#include "engine/api/uf.h"
#include "tests/doubles/view_prepare_doubles.h"

namespace {

// The valid-table exit of this program: records every name, refuses SELECT on one.
std::vector<std::string> g_validated;
// Compared with the exact, case-sensitive name the exit receives, so a test must store the
// spelling the catalog passes on ("T", not "t").
std::string g_refused;
// The name is recorded before the verdict, so a refused look-up still leaves its trace. The 270
// equals CAT_RIGHT_SELECT; 0 lets the table through.
int valid_exit(CON*, STMT*, const char* name) {
    g_validated.push_back(name);
    return g_refused == name ? 270 : 0;
}
// The zero id with a null pointer ends the list. The cast erases the signature, so the caller has
// to cast back to exactly valid_exit's type before calling.
const UsrFnc kExits[] = {{USR_VALID_TABLE, reinterpret_cast<void (*)()>(&valid_exit)}, {0, nullptr}};
const UsrFnc* g_exits = nullptr;

}  // namespace

// Defined outside the unnamed namespace because the engine links to it by name. It returns
// whatever g_exits holds at that moment, so the cache test calls ENV_LinkUsrFncs after each
// change.
const UsrFnc* LinkUsrFncs() { return g_exits; }

namespace {

TEST(CatalogLookup, ReadsThatFailEndTheLookupAndCloseEveryCursor) {
    struct Fail { const char* table; const char* name; const char* answer; };
    // The first five tables are essential to the look-up and give "answer 0". The last two rows
    // show what is lost instead: without KPRALTIND the alt0 index is missing, without KPRSTATS the
    // counts 40 and 100 are.
    const Fail fails[] = {
        {"KPRTABLES", "T", "answer 0"},
        {"KPRCOLUMNS", "T", "answer 0"},
        {"KPRINDICES", "T", "answer 0"},
        {"KPRSOURCES", "T", "answer 0"},
        {"KPRVIEWS", "V1", "answer 0"},
        // Alternative orders and statistics are extras: without them the table is still found.
        {"KPRALTIND", "T", "T $$KPR type T rows 100 size 60 real 3 | A:1:4:10n B:2:1:20 C:3:12:30h ROWID:0:4:0nr | TAu(1=40,3d=100) ROWIDu(0)"},
        {"KPRSTATS", "T", "T $$KPR type T rows 100 size 60 real 3 | A:1:4:10n B:2:1:20 C:3:12:30h ROWID:0:4:0nr | TAu(1,3d) ROWIDu(0) alt0u(3=0,1=0)"},
    };
    for (const Fail& f : fails) {
        Dictionary d;
        d.db.failing.insert(f.table);
        EXPECT_EQ(Describe(d.con, CAT_Table(d.stmt, nullptr, f.name)), f.answer) << f.table;
        EXPECT_EQ(d.db.open_cursors, 0) << f.table;
        // The same connection is used again, which proves that a failed read leaves nothing behind
        // that spoils later look-ups. Only "not an error" is checked here, not the full
        // description.
        d.db.failing.clear();
        EXPECT_NE(Describe(d.con, CAT_Table(d.stmt, nullptr, f.name)), "answer 0") << "later look-ups run: " << f.table;
    }
}

TEST(CatalogLookup, DamagedDictionaryRowsAreRefusedNotUsed) {
    // Lambdas without captures convert to this plain function pointer, so a new kind of damage is
    // one more row in the table.
    struct Damage { const char* what; void (*spoil)(RsetDoubleDb&); };
    const Damage damages[] = {
        // The dictionary's unique index on (tabid, colno) keeps this row out of a real one.
        {"a repeated column number", [](RsetDoubleDb& db) { (*db.Find("kprcolumns")->rows[3][2]) = "2"; }},
    };
    for (const Damage& dmg : damages) {
        Dictionary d;
        dmg.spoil(d.db);
        EXPECT_EQ(Describe(d.con, CAT_Table(d.stmt, nullptr, "T")), "answer 0") << dmg.what;
        EXPECT_EQ(d.db.open_cursors, 0) << dmg.what;
    }
    Dictionary d;
    d.Table("kprviews").rows.push_back({"3", "0", "a third piece where only two were counted"});
    EXPECT_EQ(Describe(d.con, CAT_Table(d.stmt, nullptr, "V1")), "answer 0") << "more view pieces than allocated";
    // The row added above is still there, so every piece, old and new, now carries -1.
    for (auto& row : d.Table("kprviews").rows) row[1] = std::string("-1");
    EXPECT_EQ(Describe(d.con, CAT_Table(d.stmt, nullptr, "V1")), "answer 0") << "a negative last piece number";
}

TEST(CatalogLookup, AResultWithoutPartColumnsIsAnError) {
    Dictionary d;
    RsetDoubleTable& ind = d.Table("kprindices");
    // Column list and rows are cut to the same seven fields, so the double stays consistent and
    // only the part columns are gone.
    ind.columns.resize(7);
    for (auto& row : ind.rows) row.resize(7);
    // Has to follow the change of layout, so that the look-ups are prepared against the shortened
    // result.
    CAT_Initialise(d.con, 1);
    EXPECT_EQ(Describe(d.con, CAT_Table(d.stmt, nullptr, "T")), "answer 0");
}

TEST(CatalogLookup, OldFormatDictionaryTurnsTheJoinEngineOffAndPreparesTenLookups) {
    Dictionary d;
    RsetDoubleTable& t = d.Table("kprtables");
    // Dropping the first column from both kprtables and kprstats is what makes the layout an old
    // one. Header and rows are cut together to keep the values under their own names.
    t.columns.erase(t.columns.begin());   // no qualifier column
    for (auto& row : t.rows) row.erase(row.begin());
    RsetDoubleTable& s = d.Table("kprstats");
    s.columns.erase(s.columns.begin());
    for (auto& row : s.rows) row.erase(row.begin());
    CAT_Initialise(d.con, 1);
    EXPECT_EQ(CON_JoinEngine(d.con), 0);
    Catalog* cat = CON_Catalog(d.con);
    // Checks both directions: slots below CAT_SQL_QTABLE must be prepared, and those from it
    // onwards must stay null.
    for (int i = 0; i < CAT_SQL_SLOTS; ++i) EXPECT_EQ(cat->slot[i] != nullptr, i < CAT_SQL_QTABLE) << i;
    // Twelve characters reach just past "type", so the test settles that the table is found under
    // $$KPR and leaves the rest of the description open.
    EXPECT_EQ(Describe(d.con, CAT_Table(d.stmt, nullptr, "T")).substr(0, 12), "T $$KPR type");
}

TEST(CatalogCache, ASecondStatementGetsACopyWithItsOwnMarks) {
    Dictionary d(1);
    CAT_TABLE* first = CAT_Table(d.stmt, nullptr, "T");
    ASSERT_TRUE(CAT_IsEntry(first));
    // Marks column B and gives index 0 a distinct count on the first entry only. If the second
    // statement shared these structures, the checks below would see both changes.
    CAT_SetColumnUsed(CAT_Column(first, "b", 1));
    *CAT_NDistinct(CAT_Index(first, 0)) = 1;
    // Cleared after the first look-up, so that anything recorded later must come from the second.
    d.db.reads.clear();
    STMT* other = STMT_New(d.con);
    // Lower case on purpose: "t" has to hit the entry that was stored for "T".
    CAT_TABLE* second = CAT_Table(other, nullptr, "t");
    ASSERT_TRUE(CAT_IsEntry(second));
    EXPECT_NE(second, first);
    EXPECT_EQ(second->stmt, other);
    for (int i = 0; i < CAT_NumColumns(second); ++i) EXPECT_TRUE(CAT_ColumnNotUsed(CAT_ColumnByNumber(second, i) )) << i;
    EXPECT_EQ(*CAT_NDistinct(CAT_Index(second, 0)), 0);
    EXPECT_FALSE(CAT_ColumnNotUsed(CAT_ColumnByNumber(first, 1))) << "the first statement keeps its mark";
    EXPECT_TRUE(d.db.reads.empty()) << "a hit reads no dictionary row";
    STMT_Destroy(other);
}

TEST(CatalogCache, AHitStillAsksTheValidTableExit) {
    Dictionary d(1);
    g_exits = kExits;
    ENV_LinkUsrFncs(d.env);
    // The record and the refused name are globals that outlive a test, so they are reset before
    // use.
    g_validated.clear();
    g_refused.clear();
    ASSERT_TRUE(CAT_IsEntry(CAT_Table(d.stmt, nullptr, "T")));
    ASSERT_TRUE(CAT_IsEntry(CAT_Table(d.stmt, nullptr, "T")));
    ASSERT_TRUE(CAT_IsEntry(CAT_Table(d.stmt, nullptr, "V1")));
    // Three look-ups leave two records: the view V1 is not put to the exit, while the repeated "T"
    // is.
    EXPECT_EQ(g_validated, (std::vector<std::string>{"T", "T"})) << "tables only, and on every hit";
    g_refused = "T";
    EXPECT_THROW(CAT_Table(d.stmt, nullptr, "T"), ErrorTrap);
    ERR* e = STMT_GetError(d.stmt);
    ASSERT_NE(e, nullptr);
    // The exit answered 270, yet the statement carries message 259, the one for a refused table
    // right.
    EXPECT_EQ(ERR_ErrNo(e), 259);
    g_exits = nullptr;
    ENV_LinkUsrFncs(d.env);
}

TEST(CatalogLookup, ATemporaryTableIsAnsweredFromItsOwnEntryWithoutRowid) {
    Dictionary d;
    CAT_COLUMN cols[2] = {};
    cols[0].number = 1;
    cols[0].name = "K";
    cols[0].sqltype = 4;
    cols[1].number = 2;
    cols[1].name = "V";
    cols[1].sqltype = 1;
    cols[1].length = 8;
    CAT_TABLE def{};
    def.name = "T";   // a temporary table hides the dictionary's table of that name
    def.ncols = 2;
    def.cols = cols;
    ASSERT_EQ(TEMP_CreateTable(d.stmt, &def), 0);
    // Parts are column numbers counted from 1, so this index lies on V; it shows as "u(2)" in the
    // description below.
    const int32_t part[] = {2};
    TEMP_IndexDef ind{"t", 1, 1, part, nullptr};
    ASSERT_EQ(TEMP_CreateIndex(d.stmt, &ind), 0);
    STMT* other = STMT_New(d.con);
    CAT_TABLE* t = CAT_Table(other, nullptr, "t");
    // Unlike a cached dictionary table, a temporary one is not copied: the look-up returns the
    // very entry TEMP_Table holds and sets its stmt to the statement that asks.
    ASSERT_EQ(t, TEMP_Table(d.con, "T"));
    EXPECT_EQ(t->stmt, other);
    EXPECT_EQ(Describe(d.con, t), "T $$KPR type T rows 0 size 0 real 2 | K:1:4:0 V:2:1:8 | u(2)");
    d.db.reads.clear();
    CAT_Table(d.stmt, nullptr, "T");
    EXPECT_TRUE(d.db.reads.empty()) << "no dictionary read";
    STMT_Destroy(other);
    TEMP_Cleanup(d.con);
}

TEST(CatalogIndexes, NumbersAndNamesCountOnlyIndexesInUse) {
    Dictionary d;
    CAT_TABLE* t = CAT_Table(d.stmt, nullptr, "IDX");
    ASSERT_TRUE(CAT_IsEntry(t));
    struct ByName { const char* name; int number; };
    // Names match in either case, and a plain index number works as a name. "01" is not taken as
    // 1, and "2" fails because this table's indexes are numbered 0 and 1.
    const ByName names[] = {{"za", 0}, {"ZB", 1}, {"1", 1}, {"0", 0}, {"01", -1}, {"2", -1}, {"zc", -1}, {"", -1}};
    for (const ByName& n : names) EXPECT_EQ(CAT_GetIndByName(t, n.name), n.number) << n.name;
    // I1, I2 (not in use), I3, I4.
    CAT_INDEX ind[4] = {};
    const char* inames[] = {"I1", "I2", "I3", "I4"};
    for (int i = 0; i < 4; ++i) {
        ind[i].name = inames[i];
        // An entry with no parts counts as not in use, which makes I2 the gap in the array.
        ind[i].nparts = i == 1 ? 0 : 1;
    }
    CAT_TABLE four{};
    four.indexes = ind;
    // nentries counts array slots, nindexes only those in use. I3 sits in slot 2 but has number 1,
    // and number 3 gives null although slot 3 is filled.
    four.nentries = 4;
    four.nindexes = 3;
    const char* want[] = {"I1", "I3", "I4"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(CAT_Index(&four, i)->name, want[i]) << i;
    EXPECT_EQ(CAT_Index(&four, 3), nullptr);
    EXPECT_EQ(CAT_GetIndByName(&four, "I3"), 1);
}

TEST(CatalogLookup, FullTableAndIndexQuestions) {
    Dictionary d;
    EXPECT_EQ(CAT_IsFullTable(d.stmt, nullptr, nullptr, "T"), 1);
    EXPECT_EQ(CAT_IsFullTable(d.stmt, "Q1", "A", "T2"), 1);
    // T2 is found only under qualifier Q1 and owner A; without them the answer is 0, not an error.
    EXPECT_EQ(CAT_IsFullTable(d.stmt, nullptr, nullptr, "T2"), 0);
    EXPECT_EQ(CAT_IsFullIndex(d.stmt, nullptr, nullptr, "ZA"), 1);
    EXPECT_EQ(CAT_IsFullIndex(d.stmt, nullptr, nullptr, "ZZ"), 0);
    d.db.failing.insert("KPRINDICES");
    // A failed read must throw rather than answer 0, or the caller would take an unreadable
    // dictionary for a missing index.
    EXPECT_THROW(CAT_IsFullIndex(d.stmt, nullptr, nullptr, "ZA"), ErrorTrap);
    ERR* e = STMT_GetError(d.stmt);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ERR_State(e), "S0000");
}

}  // namespace
