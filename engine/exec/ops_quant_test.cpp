// Quantified comparisons, EXISTS and the subquery key bounds, over a subquery whose result
// table is a sorted list of integers (the result table's order is what the set rules rely on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/exec/ops.h"
#include "head/qry_iface.h"
#include "head/tio_iface.h"
#include "tests/doubles/exec_doubles.h"
#include "tests/doubles/exec_stmt_fake.h"

namespace {

constexpr int kAll = 0x35, kAny = 0x36, kSingle = 0x37, kIn = 0x56;
constexpr int32_t kNull = INT32_MIN;   // a NULL row

// A subquery and its result table in one record: rows in key order, the current row loaded
// into the first result column.
struct FakeSubquery {
    std::vector<int32_t> rows;
    bool run_once = false;
    int in_index = 0;
    int checks = 0;
    int pos = -1;
    int32_t index_mode = 1;
    int32_t num_ind = 1;
    std::vector<int32_t> modes_seen;   // index modes of the keyed reads
    ExecFakeColumn col;
    FakeSubquery() {
        col.ctype = STK_INTEGER;
        col.len = 4;
        col.buffer.assign(4, '\0');
        col.null = true;
    }
    QRY* qry() { return reinterpret_cast<QRY*>(this); }
    void Load(int i) {
        pos = i;
        col.null = rows[static_cast<size_t>(i)] == kNull;
        col.buffer.assign(reinterpret_cast<const char*>(&rows[static_cast<size_t>(i)]), 4);
    }
    int32_t Key() const {
        int32_t v = 0;
        std::memcpy(&v, col.buffer.data(), 4);
        return v;
    }
};
FakeSubquery* sub_of(QRY* q) { return reinterpret_cast<FakeSubquery*>(q); }
FakeSubquery* sub_of(TAB* t) { return reinterpret_cast<FakeSubquery*>(t); }

}  // namespace

// The subquery and table services, answered by the fake (they override the weak doubles).
void QRY_Check(QRY* q) { ++sub_of(q)->checks; }
int32_t QRY_RowCount(QRY* q) { return static_cast<int32_t>(sub_of(q)->rows.size()); }
int QRY_RunOnce(QRY* q) { return sub_of(q)->run_once; }
TAB* QRY_ResultTable(QRY* q) { return reinterpret_cast<TAB*>(q); }
int QRY_InIndex(QRY* q) { return sub_of(q)->in_index; }
void QRY_SetInIndex(QRY* q, int state) { sub_of(q)->in_index = state; }
COL* TAB_Column(TAB* t, int position) { return position == 0 ? reinterpret_cast<COL*>(&sub_of(t)->col) : nullptr; }
int32_t TAB_NumInd(TAB* t) { return sub_of(t)->num_ind; }
int32_t TAB_IndexMode(TAB* t) { return sub_of(t)->index_mode; }
void TAB_SetIndexMode(TAB* t, int32_t mode) { sub_of(t)->index_mode = mode; }
int TIO_First(TAB* t, int32_t) {
    FakeSubquery* s = sub_of(t);
    if (s->rows.empty()) return 1;
    s->Load(0);
    return 0;
}
int TIO_Last(TAB* t, int32_t) {
    FakeSubquery* s = sub_of(t);
    if (s->rows.empty()) return 1;
    s->Load(static_cast<int>(s->rows.size()) - 1);
    return 0;
}
int TIO_Next(TAB* t) {
    FakeSubquery* s = sub_of(t);
    if (s->pos + 1 >= static_cast<int>(s->rows.size())) return 1;
    s->Load(s->pos + 1);
    return 0;
}
// Keyed read of the key in the column: mode 1 exactly, mode 2 the first row after it.
int TIO_Read(TAB* t, int32_t) {
    FakeSubquery* s = sub_of(t);
    s->modes_seen.push_back(s->index_mode);
    int32_t key = s->Key();
    for (size_t i = 0; i < s->rows.size(); ++i) {
        if (s->rows[i] == kNull) continue;
        if (s->index_mode == 2 ? s->rows[i] > key : s->rows[i] == key) {
            s->Load(static_cast<int>(i));
            return 0;
        }
    }
    return s->index_mode == 2 ? 1 : 2;
}

namespace {

class Quantifiers : public ::testing::Test {
protected:
    ExecFakeStmt st;
    STK* stk = nullptr;
    FakeSubquery sub;
    FakeSubquery outer;   // the running query: only its in-index state is used
    int seen = 0;
    void SetUp() override {
        stk = STK_New(st.stmt());
        // Test programs carry weak stand-ins of these four operations for the interpreter's
        // tests; a reference to another operation of the module brings the real ones in.
        ASSERT_TRUE(STK_LikeText("a", "%", '\\'));
    }
    std::string Top() {
        if (stk->count != 1) return "count " + std::to_string(stk->count);
        const STK_ITEM& it = stk->items[0];
        switch (it.type) {
        case STK_INTEGER: { int32_t v; std::memcpy(&v, it.data, 4); return "i:" + std::to_string(v); }
        case STK_NULL: return "NULL";
        case STK_NEVER: return "NEVER";
        case STK_ALWAYS: return "ALWAYS";
        default: return "type " + std::to_string(it.type);
        }
    }
    // tested <relop> <quantifier> (rows): the single value left, or "!" and the SQLSTATE.
    std::string Quant(int32_t tested, int relop, int quantifier) {
        STK_Reset(stk);
        st.posts.clear();
        try {
            if (tested == kNull) STK_PushNull(stk);
            else STK_PushInt(stk, tested);
            STK_EvalQuant(stk, relop, quantifier, sub.qry(), outer.qry(), &seen);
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
        sub.run_once = c.run_once;
        EXPECT_EQ(Quant(5, c.relop, c.quantifier), c.result) << c.relop << " " << c.quantifier;
    }
    EXPECT_EQ(sub.checks, 6);   // the subquery is brought up to date every time
}

TEST_F(Quantifiers, AllComparesWithTheEndsOfTheResult) {
    sub.rows = {1, 3, 5};
    struct Case { int32_t tested; int relop; const char* result; };
    const Case cases[] = {
        {6, STK_REL_GT, "i:1"}, {5, STK_REL_GT, "i:0"}, {5, STK_REL_GE, "i:1"}, {0, STK_REL_LT, "i:1"},
        {1, STK_REL_LT, "i:0"}, {1, STK_REL_LE, "i:1"}, {3, STK_REL_EQ, "i:0"},
        {4, STK_REL_NE, "i:2"},   // not found: the raw keyed-read result, true
        {3, STK_REL_NE, "i:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Quant(c.tested, c.relop, kAll), c.result) << c.tested << " " << c.relop;
    sub.rows = {3, 3};
    EXPECT_EQ(Quant(3, STK_REL_EQ, kAll), "i:1");
}

TEST_F(Quantifiers, AnyComparesWithTheOppositeEnds) {
    sub.rows = {1, 3, 5};
    struct Case { int32_t tested; int relop; const char* result; };
    const Case cases[] = {
        {3, STK_REL_EQ, "i:1"}, {4, STK_REL_EQ, "i:0"}, {4, STK_REL_LT, "i:1"}, {6, STK_REL_LT, "i:0"},
        {2, STK_REL_GT, "i:1"}, {1, STK_REL_GT, "i:0"}, {5, STK_REL_LE, "i:1"}, {4, STK_REL_NE, "i:2"},
    };
    for (const Case& c : cases) EXPECT_EQ(Quant(c.tested, c.relop, kAny), c.result) << c.tested << " " << c.relop;
    outer.in_index = 1;   // a scan by the index is running: position at the first row, false
    EXPECT_EQ(Quant(3, STK_REL_EQ, kAny), "i:0");
    EXPECT_EQ(sub.pos, 0);
}

TEST_F(Quantifiers, OneRowIsComparedDirectly) {
    sub.rows = {7};
    sub.Load(0);
    EXPECT_EQ(Quant(7, STK_REL_EQ, kSingle), "i:1");
    EXPECT_EQ(Quant(8, STK_REL_GT, kAny), "i:1");
    EXPECT_EQ(Quant(kNull, STK_REL_EQ, kSingle), "i:0");
    sub.rows = {kNull};
    sub.Load(0);
    sub.run_once = true;
    EXPECT_EQ(Quant(7, STK_REL_EQ, kSingle), "NEVER");
    sub.run_once = false;
    EXPECT_EQ(Quant(7, STK_REL_EQ, kSingle), "i:0");
}

TEST_F(Quantifiers, ASingleRowOperatorWithSeveralRowsFails) {
    sub.rows = {1, 2};
    EXPECT_EQ(Quant(1, STK_REL_EQ, kSingle), "!S1000");
    EXPECT_EQ(st.LastText(), "Subquery result using single-row operation may only have one row, (had 2)");
}

TEST_F(Quantifiers, InThroughTheIndexMovesTheOuterScan) {
    sub.rows = {1, 3, 5};
    // Not found: read again strictly after the key; a row there sets the in-index state.
    EXPECT_EQ(Quant(4, STK_REL_EQ, kIn), "i:0");
    EXPECT_EQ(outer.in_index, 1);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(sub.index_mode, 1);   // the index mode is put back
    EXPECT_EQ(sub.modes_seen, (std::vector<int32_t>{1, 2}));   // the exact read, then strictly after
    // Once the run has seen the index, IN is false at once.
    EXPECT_EQ(Quant(3, STK_REL_EQ, kIn), "i:0");
    // Nothing after the key: the column is raised past every key.
    seen = 0;
    outer.in_index = 0;
    sub.modes_seen.clear();
    EXPECT_EQ(Quant(9, STK_REL_EQ, kIn), "i:0");
    EXPECT_EQ(sub.Key(), 10);
    EXPECT_EQ(outer.in_index, 1);
    EXPECT_EQ(sub.modes_seen, (std::vector<int32_t>{1, 2}));
    // Found exactly: true, no second read.
    seen = 0;
    outer.in_index = 0;
    sub.modes_seen.clear();
    EXPECT_EQ(Quant(5, STK_REL_EQ, kIn), "i:1");
    EXPECT_EQ(sub.modes_seen, (std::vector<int32_t>{1}));
    EXPECT_EQ(seen, 0);
}

TEST_F(Quantifiers, ExistsAndTheKeyBounds) {
    struct Case { std::vector<int32_t> rows; bool run_once; const char* exists; };
    const Case cases[] = {{{}, true, "NEVER"}, {{1}, true, "ALWAYS"}, {{}, false, "i:0"}, {{1, 2}, false, "i:1"}};
    for (const Case& c : cases) {
        sub.rows = c.rows;
        sub.run_once = c.run_once;
        STK_Reset(stk);
        STK_PushExists(stk, sub.qry());
        EXPECT_EQ(Top(), c.exists);
    }
    sub.rows = {1, 3, 5};
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry(), outer.qry());
    EXPECT_EQ(Top(), "i:1");
    STK_Reset(stk);
    STK_SubqHi(stk, sub.qry());
    EXPECT_EQ(Top(), "i:5");
    outer.in_index = 2;   // the next value of the subquery
    sub.Load(0);
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry(), outer.qry());
    EXPECT_EQ(Top(), "i:3");
    sub.Load(2);          // past the last: raised past every key
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry(), outer.qry());
    EXPECT_EQ(Top(), "i:6");
    EXPECT_EQ(sub.in_index, 1);
    sub.rows.clear();
    STK_Reset(stk);
    STK_SubqLo(stk, sub.qry(), outer.qry());
    EXPECT_EQ(Top(), "NULL");
    STK_Reset(stk);
    STK_SubqHi(stk, sub.qry());
    EXPECT_EQ(Top(), "NULL");
}

TEST_F(Quantifiers, TheHighValueOfATextCarries) {
    sub.col.ctype = STK_CHAR;
    sub.col.len = 8;
    sub.rows = {1, 2};   // rows only count here; the column holds the text
    outer.in_index = 2;
    sub.pos = 1;
    struct Case { const char* text; const char* high; };
    const Case cases[] = {{"ab", "ac"}, {"a\xFF", "b"}, {"a\xFF\xFF", "b"}, {"\xFF", "\xFF\xFF"}};
    for (const Case& c : cases) {
        sub.col.null = false;
        sub.col.buffer.assign(8, '\0');
        std::memcpy(sub.col.buffer.data(), c.text, std::strlen(c.text));
        STK_Reset(stk);
        STK_SubqLo(stk, sub.qry(), outer.qry());
        EXPECT_EQ(sub.col.stored, c.high) << c.text;
    }
}

}  // namespace
