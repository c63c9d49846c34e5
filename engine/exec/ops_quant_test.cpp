// Quantified comparisons, EXISTS and the subquery key bounds, over a subquery whose result
// table is a sorted list of integers (the result table's order is what the set rules rely on).
// The subquery, its result table and the running query are real objects, brought up to date by
// the real executor: the subquery reads a source table of the same list and projects it into
// its result table. Both tables' rows come from a list driver registered through the real
// driver registry; each run of the subquery rewinds the source once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "engine/exec/ops.h"
#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "head/trap.h"
#include "engine/exec/opcodes.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/exec_tables.h"

namespace {

constexpr int kAll = 0x35, kAny = 0x36, kSingle = 0x37, kIn = 0x56;
constexpr int32_t kNull = INT32_MIN;   // a NULL row

// A subquery whose result table (one column, one index on it) holds rows in key order; its
// driver loads the current row into the column.
struct ListSubquery {
    QRY* qry;
    TAB* tab;
    COL* col;
    std::vector<int32_t> rows;
    int pos = -1;
    std::vector<int32_t> modes_seen;   // index modes of the keyed reads

    // sql_type 4 INTEGER or 1 CHAR(precision).
    TAB* src;                          // the table the subquery reads
    int src_pos = -1;
    int runs = 0;                      // rewinds of the source: runs of the subquery
    TAB* outer_tab;                    // holds the outer value a correlated subquery depends on
    CorrSlot* slot;

    ListSubquery(STMT* stmt, int32_t driver, int32_t sql_type = 4, int32_t precision = 10) {
        qry = QRY_New(stmt, 1, 0, 0);
        src = TAB_New(stmt, "SUBSRC", 1, 0);
        TAB_AddCol(src, 1, sql_type, precision, 0, "V", 1, 1);
        TAB_SetType(src, driver);
        TAB_AllocBuffers(src);
        QRY_SetTable(qry, 0, src);
        TAB_SetQuery(src, qry);
        QRY_SetPlan(qry, 0, 0, 0, 0);
        const uint8_t projection[] = {OP_COLUMN, 0, 1, OP_STORE_RESULT, 0, OP_END};
        QRY_SetResultProjection(qry, projection, sizeof projection);
        outer_tab = ExecNewTable(stmt, "OUTER", {{"K", 1, 4, 10}});
        ExecSetInt(&outer_tab->cols[0], 0);
        slot = static_cast<CorrSlot*>(STMT_Alloc(stmt, sizeof(CorrSlot)));
        slot->col = &outer_tab->cols[0];
        slot->len = 4;
        slot->value = static_cast<uint8_t*>(STMT_Alloc(stmt, 4));
        tab = TAB_New(stmt, "SUBRES", 1, 1);
        TAB_AddCol(tab, 1, sql_type, precision, 0, "V", 1, 1);
        TAB_AddIndex(tab, 0, 0, 1, 0);
        TAB_SetIndPart(tab, 0, 0, 1, 0);
        TAB_SetType(tab, driver);
        TAB_AllocBuffers(tab);
        TAB_Zero(tab);
        TAB_SetIndexMode(tab, INDEX_AT_OR_AFTER);
        QRY_SetResultTable(qry, tab);
        TAB_SetQuery(tab, qry);
        col = &tab->cols[0];
        registry()[tab] = this;
        registry()[src] = this;
    }
    ~ListSubquery() {
        registry().erase(tab);
        registry().erase(src);
    }
    ListSubquery(const ListSubquery&) = delete;
    ListSubquery& operator=(const ListSubquery&) = delete;

    void Set(std::vector<int32_t> r) {
        rows = std::move(r);
        QRY_SetRowCount(qry, static_cast<int32_t>(rows.size()));
    }
    // Run once: no outer value. Otherwise correlated on the outer column, whose value changes.
    void RunOnce(bool on) {
        if (on) {
            qry->ncorr = 0;
            qry->corr = nullptr;
            return;
        }
        qry->ncorr = 1;
        qry->corr = slot;
        qry->complete = 0;
        ExecSetInt(&outer_tab->cols[0], ExecGetInt(&outer_tab->cols[0]) + 1);
    }
    int Checks() { return runs; }
    void Load(int i) {
        pos = i;
        if (rows[static_cast<size_t>(i)] == kNull) COL_SetNull(col);
        else ExecSetInt(col, rows[static_cast<size_t>(i)]);
    }
    int32_t Key() const { return ExecGetInt(col); }

    static std::map<TAB*, ListSubquery*>& registry() {
        static std::map<TAB*, ListSubquery*> r;
        return r;
    }
    static ListSubquery* of(TAB* t) { return registry().at(t); }
    static int first(TAB* t) {
        ListSubquery* s = of(t);
        if (s->rows.empty()) return 1;
        s->Load(0);
        return 0;
    }
    static int last(TAB* t) {
        ListSubquery* s = of(t);
        if (s->rows.empty()) return 1;
        s->Load(static_cast<int>(s->rows.size()) - 1);
        return 0;
    }
    static int next(TAB* t) {
        ListSubquery* s = of(t);
        if (s->pos + 1 >= static_cast<int>(s->rows.size())) return 1;
        s->Load(s->pos + 1);
        return 0;
    }
    // Keyed read of the key in the column: mode 1 exactly, mode 2 the first row after it.
    static int read(TAB* t) {
        ListSubquery* s = of(t);
        const int32_t mode = TAB_IndexMode(t);
        s->modes_seen.push_back(mode);
        int32_t key = s->Key();
        for (size_t i = 0; i < s->rows.size(); ++i) {
            if (s->rows[i] == kNull) continue;
            if (mode == 2 ? s->rows[i] > key : s->rows[i] == key) {
                s->Load(static_cast<int>(i));
                return 0;
            }
        }
        return mode == 2 ? 1 : 2;
    }
    // The source table is read from the start; the result table keeps what the list holds.
    static int rewind(TAB* t) {
        ListSubquery* s = of(t);
        if (t == s->src) {
            s->src_pos = -1;
            ++s->runs;
        } else {
            s->pos = -1;
        }
        return 0;
    }
    static int sequential(TAB* t) {
        ListSubquery* s = of(t);
        if (t != s->src) return next(t);
        if (s->src_pos + 1 >= static_cast<int>(s->rows.size())) return 1;
        int32_t v = s->rows[static_cast<size_t>(++s->src_pos)];
        if (v == kNull) COL_SetNull(&t->cols[0]);
        else ExecSetInt(&t->cols[0], v);
        return 0;
    }
    static int done(TAB*) { return 0; }
    static inline const DSD_CAPABILITY kCaps[] = {
        {DSD_OPEN, DSD_Fn(&ListSubquery::done)},
        {DSD_CLOSE, DSD_Fn(&ListSubquery::done)},
        {DSD_INSERT, DSD_Fn(&ListSubquery::done)},
        {DSD_SORT, DSD_Fn(&ListSubquery::done)},
        {DSD_REWIND, DSD_Fn(&ListSubquery::rewind)},
        {DSD_SEQUENTIAL, DSD_Fn(&ListSubquery::sequential)},
        {DSD_FIRST, DSD_Fn(&ListSubquery::first)},
        {DSD_LAST, DSD_Fn(&ListSubquery::last)},
        {DSD_NEXT, DSD_Fn(&ListSubquery::next)},
        {DSD_READ, DSD_Fn(&ListSubquery::read)},
    };
    static inline const DSD kList = {"LIST", 10, kCaps, 0, "1.00.0000", nullptr, 0};
};

class Quantifiers : public ::testing::Test {
protected:
    ExecStmt st;
    int32_t driver = AddDataSource(&st.con, &ListSubquery::kList);
    // The table-I/O dispatch the operators read through (named so its module is linked).
    DSD_FUNC (*dispatch)(TAB*, int32_t) = &TIO_Func;
    STK* stk = STK_New(st.stmt());
    ListSubquery sub{st.stmt(), driver};
    QRY* outer = QRY_New(st.stmt(), 0, 0, 0);   // the running query: only its in-index state is used
    int seen = 0;
    std::string Top() {
        if (stk->count != 1) return "count " + std::to_string(stk->count);
        const STK_ITEM& it = stk->items[0];
        switch (it.type) {
        case SQL_C_LONG_CODE: { int32_t v; std::memcpy(&v, it.data, 4); return "i:" + std::to_string(v); }
        case STK_NULL: return "NULL";
        case STK_NEVER: return "NEVER";
        case STK_ALWAYS: return "ALWAYS";
        default: return "type " + std::to_string(it.type);
        }
    }
    // tested <relop> <quantifier> (rows): the single value left, or "!" and the SQLSTATE.
    std::string Quant(int32_t tested, int relop, int quantifier) {
        STK_Reset(stk);
        st.ClearPosts();
        try {
            if (tested == kNull) STK_PushNull(stk);
            else STK_PushInt(stk, tested);
            STK_EvalQuant(stk, relop, quantifier, sub.qry, outer, &seen);
        } catch (const ErrorTrap&) {
            return "!" + st.LastState();
        }
        return Top();
    }
};

TEST_F(Quantifiers, AnEmptySubqueryDecidesByTheOperator) {
    struct Case { int relop; int quantifier; bool run_once; const char* result; };
    const Case cases[] = {
        {STK_REL_NE, kAll, true, "ALWAYS"}, {STK_REL_NE, kAll, false, "i:1"},
        {STK_REL_GT, kAll, true, "NEVER"},  {STK_REL_GT, kAll, false, "i:0"},
        {STK_REL_EQ, kAny, false, "i:0"},   {STK_REL_EQ, kSingle, true, "NEVER"},
    };
    for (const Case& c : cases) {
        sub.RunOnce(c.run_once);
        EXPECT_EQ(Quant(5, c.relop, c.quantifier), c.result) << c.relop << " " << c.quantifier;
    }
    // Run once: run at its first use only; correlated: again whenever its outer value changed
    // (each correlated case moves it), never for an unchanged one.
    EXPECT_EQ(sub.Checks(), 4);
}

TEST_F(Quantifiers, AllComparesWithTheEndsOfTheResult) {
    sub.Set({1, 3, 5});
    struct Case { int32_t tested; int relop; const char* result; };
    const Case cases[] = {
        {6, STK_REL_GT, "i:1"}, {5, STK_REL_GT, "i:0"}, {5, STK_REL_GE, "i:1"}, {0, STK_REL_LT, "i:1"},
        {1, STK_REL_LT, "i:0"}, {1, STK_REL_LE, "i:1"}, {3, STK_REL_EQ, "i:0"},
        {4, STK_REL_NE, "i:2"},   // not found: the raw keyed-read result, true
        {3, STK_REL_NE, "i:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Quant(c.tested, c.relop, kAll), c.result) << c.tested << " " << c.relop;
    sub.Set({3, 3});
    EXPECT_EQ(Quant(3, STK_REL_EQ, kAll), "i:1");
}

TEST_F(Quantifiers, AnyComparesWithTheOppositeEnds) {
    sub.Set({1, 3, 5});
    struct Case { int32_t tested; int relop; const char* result; };
    const Case cases[] = {
        {3, STK_REL_EQ, "i:1"}, {4, STK_REL_EQ, "i:0"}, {4, STK_REL_LT, "i:1"}, {6, STK_REL_LT, "i:0"},
        {2, STK_REL_GT, "i:1"}, {1, STK_REL_GT, "i:0"}, {5, STK_REL_LE, "i:1"}, {4, STK_REL_NE, "i:2"},
    };
    for (const Case& c : cases) EXPECT_EQ(Quant(c.tested, c.relop, kAny), c.result) << c.tested << " " << c.relop;
    QRY_SetInIndex(outer, 1);   // a scan by the index is running: position at the first row, false
    EXPECT_EQ(Quant(3, STK_REL_EQ, kAny), "i:0");
    EXPECT_EQ(sub.pos, 0);
}

TEST_F(Quantifiers, OneRowIsComparedDirectly) {
    sub.Set({7});
    sub.Load(0);
    EXPECT_EQ(Quant(7, STK_REL_EQ, kSingle), "i:1");
    EXPECT_EQ(Quant(8, STK_REL_GT, kAny), "i:1");
    EXPECT_EQ(Quant(kNull, STK_REL_EQ, kSingle), "i:0");
    sub.Set({kNull});
    sub.Load(0);
    sub.RunOnce(true);
    EXPECT_EQ(Quant(7, STK_REL_EQ, kSingle), "NEVER");
    sub.RunOnce(false);
    EXPECT_EQ(Quant(7, STK_REL_EQ, kSingle), "i:0");
}

TEST_F(Quantifiers, ASingleRowOperatorWithSeveralRowsFails) {
    sub.Set({1, 2});
    EXPECT_EQ(Quant(1, STK_REL_EQ, kSingle), "!S1000");
    EXPECT_EQ(st.LastText(), "Subquery result using single-row operation may only have one row, (had 2)");
}

TEST_F(Quantifiers, InThroughTheIndexMovesTheOuterScan) {
    sub.Set({1, 3, 5});
    // Not found: read again strictly after the key; a row there sets the in-index state.
    EXPECT_EQ(Quant(4, STK_REL_EQ, kIn), "i:0");
    EXPECT_EQ(QRY_InIndex(outer), 1);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(TAB_IndexMode(sub.tab), 1);   // the index mode is put back
    EXPECT_EQ(sub.modes_seen, (std::vector<int32_t>{1, 2}));   // the exact read, then strictly after
    // Once the run has seen the index, IN is false at once.
    EXPECT_EQ(Quant(3, STK_REL_EQ, kIn), "i:0");
    // Nothing after the key: the column is raised past every key.
    seen = 0;
    QRY_SetInIndex(outer, 0);
    sub.modes_seen.clear();
    EXPECT_EQ(Quant(9, STK_REL_EQ, kIn), "i:0");
    EXPECT_EQ(sub.Key(), 10);
    EXPECT_EQ(QRY_InIndex(outer), 1);
    EXPECT_EQ(sub.modes_seen, (std::vector<int32_t>{1, 2}));
    // Found exactly: true, no second read.
    seen = 0;
    QRY_SetInIndex(outer, 0);
    sub.modes_seen.clear();
    EXPECT_EQ(Quant(5, STK_REL_EQ, kIn), "i:1");
    EXPECT_EQ(sub.modes_seen, (std::vector<int32_t>{1}));
    EXPECT_EQ(seen, 0);
}

TEST_F(Quantifiers, ExistsAndTheKeyBounds) {
    struct Case { std::vector<int32_t> rows; bool run_once; const char* exists; };
    const Case cases[] = {{{}, true, "NEVER"}, {{1}, true, "ALWAYS"}, {{}, false, "i:0"}, {{1, 2}, false, "i:1"}};
    for (const Case& c : cases) {
        sub.Set(c.rows);
        sub.RunOnce(c.run_once);
        STK_Reset(stk);
        STK_PushExists(stk, sub.qry);
        EXPECT_EQ(Top(), c.exists);
    }
    sub.Set({1, 3, 5});
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry, outer);
    EXPECT_EQ(Top(), "i:1");
    STK_Reset(stk);
    STK_SubqHi(stk, sub.qry);
    EXPECT_EQ(Top(), "i:5");
    QRY_SetInIndex(outer, 2);   // the next value of the subquery
    sub.Load(0);
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry, outer);
    EXPECT_EQ(Top(), "i:3");
    sub.Load(2);          // past the last: raised past every key
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry, outer);
    EXPECT_EQ(Top(), "i:6");
    EXPECT_EQ(QRY_InIndex(sub.qry), 1);
    sub.Set({});
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry, outer);
    EXPECT_EQ(Top(), "NULL");
    STK_Reset(stk);
    STK_SubqHi(stk, sub.qry);
    EXPECT_EQ(Top(), "NULL");
}

TEST_F(Quantifiers, TheHighValueOfATextCarries) {
    ListSubquery text(st.stmt(), driver, 1, 7);   // CHAR(7): a field of 8
    text.Set({1, 2});   // rows only count here; the column holds the text
    QRY_SetInIndex(outer, 2);
    text.pos = 1;
    struct Case { const char* text; const char* high; };
    const Case cases[] = {{"ab", "ac"}, {"a\xFF", "b"}, {"a\xFF\xFF", "b"}, {"\xFF", "\xFF\xFF"}};
    for (const Case& c : cases) {
        ExecSetText(text.col, c.text);
        STK_Reset(stk);
        STK_SubqLo(stk, text.qry, outer);
        EXPECT_EQ(ExecGetText(text.col), c.high) << c.text << ": the column holds the raised key";
    }
}

}  // namespace
