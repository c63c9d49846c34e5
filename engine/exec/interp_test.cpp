// Tests of the byte-code interpreter on small in-memory rows.
#include "engine/exec/interp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/exec/num.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"
#include "engine/exec/stk.h"
#include "head/exec_iface.h"
#include "head/qry_iface.h"
#include "head/trap.h"
#include "tests/doubles/interp_fake.h"

namespace {

using Code = std::vector<uint8_t>;

Code P(std::initializer_list<int> bytes) {
    Code c;
    for (int b : bytes) c.push_back(static_cast<uint8_t>(b));
    return c;
}
Code operator+(Code a, const Code& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Code Text(uint8_t op, const char* s) {
    Code c{op};
    c.insert(c.end(), s, s + std::strlen(s) + 1);
    return c;
}
Code Num(const char* text) {
    uint8_t n[NUM_MAX];
    EXPECT_EQ(NUM_FromChar(text, n), 0);
    Code c{OP_NUMERIC};
    c.insert(c.end(), n, n + NUM_Length(n) + 1);
    return c;
}
Code Dbl(double d) {
    Code c{OP_DOUBLE};
    uint8_t b[8];
    std::memcpy(b, &d, 8);
    c.insert(c.end(), b, b + 8);
    return c;
}
Code Long(int32_t v) {
    Code c{OP_LONG};
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    c.insert(c.end(), b, b + 4);
    return c;
}

// First table: A INTEGER (1), B CHAR(12) (2), C DOUBLE (3), D INTEGER numbered 200, E INTEGER 127.
struct Rows : InterpWorld {
    InterpColumn &a, &b, &c, &d, &e;
    Rows()
        : a(t0.Add("A", 1, STK_INTEGER, 4)), b(t0.Add("B", 2, STK_CHAR, 12)), c(t0.Add("C", 3, STK_DOUBLE, 8)),
          d(t0.Add("D", 200, STK_INTEGER, 4)), e(t0.Add("E", 127, STK_INTEGER, 4)) {
        SetInt(a, 5);
        SetText(b, "abc");
        SetDouble(c, 2.5);
        SetInt(d, 42);
        SetInt(e, 7);
    }
    int Run(const Code& code) { return Interpret(q.qry(), code.data()); }
    int Count() { return QRY_Stack(q.qry())->count; }
};

const Code kA = P({OP_COLUMN, 0, 1});
const Code kEnd = P({OP_END});

struct Case {
    const char* what;
    Code code;
    int result;
};

TEST(Interpret, OpcodeTableOnOneRow) {
    const Case cases[] = {
        {"only OP_END on an empty stack", kEnd, 0},
        {"OP_NOP", P({OP_NOP, OP_INT1, 1, OP_END}), 1},
        {"A + 2 = 7", kA + P({OP_INT1, 2, OP_ADD, OP_INT1, 7, OP_EQ, OP_END}), 1},
        {"A - 7 = -2", kA + P({OP_INT1, 7, OP_SUB, OP_INT1, 2, OP_NEG, OP_EQ, OP_END}), 1},
        {"A * 3 = 15", kA + P({OP_INT1, 3, OP_MUL, OP_INT1, 15, OP_EQ, OP_END}), 1},
        {"C / 2 = 1.25", P({OP_COLUMN, 0, 3, OP_INT1, 2, OP_DIV}) + Num("1.25") + P({OP_EQ, OP_END}), 1},
        {"A % 3 = 2", kA + P({OP_INT1, 3, OP_MOD, OP_INT1, 2, OP_EQ, OP_END}), 1},
        {"1 AND 0", P({OP_INT1, 1, OP_INT1, 0, OP_AND, OP_END}), 0},
        {"1 OR 0", P({OP_INT1, 1, OP_INT1, 0, OP_OR, OP_END}), 1},
        {"NOT 0", P({OP_INT1, 0, OP_NOT, OP_END}), 1},
        {"A <> 5", kA + P({OP_INT1, 5, OP_NE, OP_END}), 0},
        {"A < 6", kA + P({OP_INT1, 6, OP_LT, OP_END}), 1},
        {"A > 6", kA + P({OP_INT1, 6, OP_GT, OP_END}), 0},
        {"A <= 5", kA + P({OP_INT1, 5, OP_LE, OP_END}), 1},
        {"A >= 6", kA + P({OP_INT1, 6, OP_GE, OP_END}), 0},
        {"B = 'abc'", P({OP_COLUMN, 0, 2}) + Text(OP_STRING, "abc") + P({OP_EQ, OP_END}), 1},
        {"C = 2.5 (double literal)", P({OP_COLUMN, 0, 3}) + Dbl(2.5) + P({OP_EQ, OP_END}), 1},
        {"INT2 258", P({OP_INT2, 1, 2, OP_INT2, 1, 2, OP_EQ, OP_END}), 1},
        {"INT3 = INT4", P({OP_INT3, 1, 0, 0, OP_INT4, 0, 1, 0, 0, OP_EQ, OP_END}), 1},
        {"INT4 negative = LONG", P({OP_INT4, 0xFF, 0xFF, 0xFF, 0xFE}) + Long(-2) + P({OP_EQ, OP_END}), 1},
        {"NULL IS NULL", P({OP_NULL, OP_NULL, OP_IS, OP_END}), 1},
        {"A IS NULL", kA + P({OP_NULL, OP_IS, OP_END}), 0},
        {"B LIKE 'a%'", P({OP_COLUMN, 0, 2}) + Text(OP_STRING, "a%") + P({OP_INT1, 0, OP_LIKE, OP_END}), 1},
        {"A BETWEEN 1 AND 9", kA + P({OP_INT1, 1}) + kA + P({OP_INT1, 9, OP_BETWEEN, OP_END}), 1},
        {"A BETWEEN 6 AND 9", kA + P({OP_INT1, 6}) + kA + P({OP_INT1, 9, OP_BETWEEN, OP_END}), 0},
        {"COMPARE(A, 9) = -1", kA + P({OP_INT1, 9, OP_COMPARE, OP_INT1, 1, OP_NEG, OP_EQ, OP_END}), 1},
        {"GREATEST(1, A, 3) = 5", P({OP_INT1, 1}) + kA + P({OP_INT1, 3, OP_GREATEST, 3, OP_INT1, 5, OP_EQ, OP_END}), 1},
        {"LEAST(1, A, 3) = 1", P({OP_INT1, 1}) + kA + P({OP_INT1, 3, OP_LEAST, 3, OP_INT1, 1, OP_EQ, OP_END}), 1},
        {"B || 'd' = 'abcd'", P({OP_COLUMN, 0, 2}) + Text(OP_STRING, "d") + P({OP_CONCAT}) + Text(OP_STRING, "abcd") +
                                  P({OP_EQ, OP_END}), 1},
        {"UCASE(B) = 'ABC'", P({OP_COLUMN, 0, 2, OP_CALL_SFN, 19, 1}) + Text(OP_STRING, "ABC") + P({OP_EQ, OP_END}), 1},
        {"DATE literal", Text(OP_DATE, "2000-02-29") + Text(OP_DATE, "2000-02-29") + P({OP_EQ, OP_END}), 1},
        {"TIME literal", Text(OP_TIME, "10:11:12") + Text(OP_TIME, "10:11:13") + P({OP_LT, OP_END}), 1},
        {"TIMESTAMP literal", Text(OP_TIMESTAMP, "2000-01-01 10:00:00") + Text(OP_TIMESTAMP, "2000-01-01 09:00:00") +
                                  P({OP_GT, OP_END}), 1},
        {"NUMERIC literal", Num("-12.5") + Num("-12.5") + P({OP_EQ, OP_END}), 1},
        {"column 200 (0x80 0xC8)", P({OP_COLUMN, 0, 0x80, 0xC8, OP_INT1, 42, OP_EQ, OP_END}), 1},
        {"column 127 (0x7F)", P({OP_COLUMN, 0, 0x7F, OP_INT1, 7, OP_EQ, OP_END}), 1},
        {"EQ_ININDEX equal", kA + P({OP_INT1, 5, OP_EQ_ININDEX, OP_END}), 1},
        {"JUMP over an undefined byte", P({OP_JUMP, 0, 1, 0x09, OP_INT1, 1, OP_END}), 1},
        {"JUMP_FALSE taken", P({OP_INT1, 0, OP_JUMP_FALSE, 0, 3, OP_INT1, 1, OP_END, OP_INT1, 0, OP_END}), 0},
        {"JUMP_FALSE not taken", P({OP_INT1, 1, OP_JUMP_FALSE, 0, 3, OP_INT1, 1, OP_END, OP_INT1, 0, OP_END}), 1},
        {"JUMP_TRUE_KEEP taken keeps the value", P({OP_INT1, 1, OP_JUMP_TRUE_KEEP, 0, 1, 0x09, OP_END}), 1},
        {"0x58 is JUMP_TRUE_KEEP too", P({OP_INT1, 1, OP_JUMP_TRUE_KEEP2, 0, 1, 0x09, OP_END}), 1},
        {"JUMP_TRUE_KEEP not taken drops it", P({OP_INT1, 0, OP_JUMP_TRUE_KEEP, 0, 1, OP_END, OP_INT1, 1, OP_END}), 0},
        {"JUMP_FALSE_KEEP taken keeps the 0", P({OP_INT1, 0, OP_JUMP_FALSE_KEEP, 0, 1, 0x09, OP_END}), 0},
        {"JUMP_FALSE_KEEP not taken drops it", P({OP_INT1, 2, OP_JUMP_FALSE_KEEP, 0, 1, OP_END, OP_INT1, 1, OP_END}), 0},
    };
    for (const Case& c : cases) {
        Rows w;
        EXPECT_EQ(w.Run(c.code), c.result) << c.what;
        EXPECT_EQ(w.Count(), 0) << c.what << ": the program leaves exactly its result";
        EXPECT_TRUE(w.st.posts.empty()) << c.what << ": " << w.st.LastState() << " " << w.st.LastText();
    }
}

TEST(Interpret, InListMatchesSkipEndAndMissesPushZero) {
    // x IN (1, 2): x, OP_IN_BEGIN j, 1, OP_IN_ITEM, 2, OP_IN_ITEM, OP_IN_END; j points past OP_IN_END.
    const Code in = kA + P({OP_IN_BEGIN, 0, 7, OP_INT1, 1, OP_IN_ITEM, OP_INT1, 2, OP_IN_ITEM, OP_IN_END, OP_END});
    const struct { int32_t x; int result; } cases[] = {{2, 1}, {1, 1}, {3, 0}};
    for (const auto& c : cases) {
        Rows w;
        SetInt(w.a, c.x);
        EXPECT_EQ(w.Run(in), c.result) << c.x;
        EXPECT_EQ(w.Count(), 0) << c.x;
    }
    Rows w;
    SetInt(w.a, 3);
    Code negated = in;
    negated.back() = OP_NOT;
    negated.push_back(OP_END);
    EXPECT_EQ(w.Run(negated), 1);
    EXPECT_NE(OP_List(in.data()).find("0003 OP_IN_BEGIN ->0013\n"), std::string::npos) << OP_List(in.data());
}

TEST(Interpret, UndefinedOpcodesPostS1000) {
    std::vector<int> bad = {0x09, 0x28, 0x35, 0x36, 0x37, 0x3C, 0x3F, 0x4C, 0x52, 0x56, 0x5F, 0x60, 0xFF};
    for (int b = 0x1A; b <= 0x1F; ++b) bad.push_back(b);
    for (int b = 0x2A; b <= 0x2F; ++b) bad.push_back(b);
    for (int op : bad) {
        Rows w;
        Code code = P({OP_INT1, 1, op, OP_END});
        EXPECT_THROW(w.Run(code), ErrorTrap) << op;
        EXPECT_EQ(w.st.LastState(), "S1000") << op;
    }
    // Every byte the table lists as running is dispatched; the table and the interpreter agree.
    for (int op = 0; op < 256; ++op)
        EXPECT_EQ(OP_Table[op].runs, OP_Table[op].name != nullptr && op <= OP_LAST_RUN) << op;
}

TEST(Interpret, EqOrNeverSetsTheNeverFlag) {
    Rows w;
    EXPECT_EQ(w.Run(P({OP_INT1, 1, OP_INT1, 2, OP_EQ_OR_NEVER, OP_END})), 0);
    EXPECT_EQ(STK_Never(w.q.qry()), 1);
    EXPECT_EQ(w.Run(P({OP_INT1, 2, OP_INT1, 2, OP_EQ_OR_NEVER, OP_END})), 1);
    EXPECT_EQ(STK_Never(w.q.qry()), 0) << "the next run starts with the flag cleared";
}

TEST(Interpret, EqInIndexActivatesTheIndexStateWhenUnequal) {
    Rows w;
    EXPECT_EQ(w.Run(kA + P({OP_INT1, 4, OP_EQ_ININDEX, OP_END})), 0);
    EXPECT_EQ(w.q.in_index, 2);
}

// A single-row subquery of one row whose value is 5: the quantified comparison A = (subquery).
struct SingleRow {
    InterpQuery sub;
    InterpTable res;
    explicit SingleRow(InterpWorld& w) {
        w.Attach(sub);
        res.stmt = w.st.stmt();
        SetInt(res.Add("V", 1, STK_INTEGER, 4), 5);
        sub.result = &res;
        sub.rows = 1;
        sub.quant_result = 1;   // what the stand-in evaluation answers
        w.q.subqueries = {&sub};
    }
};

TEST(Interpret, CorrelatedQuantifierIsDeferredToTheSecondRun) {
    const Code quant = kA + P({OP_QUANT, OP_EQ, OP_QUANT_SINGLE, 0, OP_END});
    for (bool correlated : {true, false}) {
        Rows w;
        SingleRow s(w);
        s.sub.correlated = correlated;
        EXPECT_EQ(w.Run(quant), 1) << correlated;
        EXPECT_EQ(s.sub.checks, 1) << "evaluated once: in the re-run when correlated, else at once";
        EXPECT_EQ(w.Count(), 0);
    }
    {
        // The deferred value takes part in the logic of the first run: 0 AND DONTKNOW is false
        // at once, so no second run is needed.
        Rows w;
        SingleRow s(w);
        s.sub.correlated = true;
        EXPECT_EQ(w.Run(P({OP_INT1, 0}) + kA + P({OP_QUANT, OP_EQ, OP_QUANT_SINGLE, 0, OP_AND, OP_END})), 0);
        EXPECT_EQ(s.sub.checks, 0);
    }
    Rows w;
    SingleRow s(w);
    s.sub.dont_do = true;
    EXPECT_EQ(w.Run(quant), 1) << "another database evaluates it";
    EXPECT_EQ(s.sub.checks, 0);
}

TEST(Interpret, QuantOfAnAggregateQueryUsesItsFirstSubquerysSubqueries) {
    Rows w;
    InterpQuery first, inner;
    w.Attach(first);
    w.Attach(inner);
    first.subqueries = {&inner};
    w.q.subqueries = {&first};
    w.q.agg = true;
    w.Run(kA + P({OP_QUANT, OP_GT, OP_QUANT_ALL, 0, OP_END}));
    EXPECT_EQ(inner.checks, 1);
    EXPECT_EQ(first.checks, 0);
}

TEST(Interpret, ExistsAndScalarSubqueries) {
    Rows w;
    InterpQuery sub;
    InterpTable sres;
    w.Attach(sub);
    sres.stmt = w.st.stmt();
    InterpColumn& v = sres.Add("V", 1, STK_INTEGER, 4);
    sub.result = &sres;
    w.q.subqueries = {&sub};
    sub.rows = 1;
    SetInt(v, 5);
    EXPECT_EQ(w.Run(P({OP_EXISTS, 0, OP_END})), 1);
    EXPECT_EQ(w.Run(kA + P({OP_SCALAR_SUBQUERY, 0, OP_EQ, OP_END})), 1);
    EXPECT_EQ(w.Run(kA + P({OP_SUBQUERY_COLUMN, 0, 0, OP_EQ, OP_END})), 1);
    EXPECT_EQ(w.Run(P({OP_SUBQUERY, 0, OP_SUBQ_LO, OP_INT1, 5, OP_EQ, OP_END})), 1);

    sub.rows = 0;
    EXPECT_EQ(w.Run(P({OP_EXISTS, 0, OP_END})), 0);
    EXPECT_EQ(w.Run(P({OP_SCALAR_SUBQUERY, 0, OP_NULL, OP_IS, OP_END})), 1) << "no row gives NULL";
    EXPECT_TRUE(v.v.null) << "and the first result column is set NULL";
    sub.dont_do = true;
    EXPECT_EQ(w.Run(P({OP_EXISTS, 0, OP_END})), 1);

    sub.rows = 2;
    EXPECT_THROW(w.Run(P({OP_SCALAR_SUBQUERY, 0, OP_END})), ErrorTrap);
    EXPECT_EQ(w.st.LastState(), "S1000");
    EXPECT_EQ(w.st.LastText(), "Subquery result using single-row operation may only have one row, (had 2)");

    EXPECT_THROW(w.Run(P({OP_EXISTS, 3, OP_END})), ErrorTrap) << "a subquery slot the query lacks";
    EXPECT_THROW(w.Run(P({OP_SUBQ_HI, OP_END})), ErrorTrap) << "no selected subquery";
}

TEST(Interpret, AggregateStepsOverSourceRows) {
    InterpWorld w;
    // Source columns by number = position: 0 the AVG/SUM value, 1 unused, 2 the MIN/MAX value.
    InterpColumn& s0 = w.t0.Add("X", 0, STK_INTEGER, 4);
    InterpColumn& s1 = w.t0.Add("Y", 1, STK_INTEGER, 4);
    InterpColumn& s2 = w.t0.Add("Z", 2, STK_INTEGER, 4);
    InterpColumn& avg = w.res.Add("AVG", 0, STK_DOUBLE, 8);
    InterpColumn& cnt = w.res.Add("CNT", 1, STK_INTEGER, 4);
    InterpColumn& min = w.res.Add("MIN", 2, STK_INTEGER, 4);
    InterpColumn& max = w.res.Add("MAX", 3, STK_INTEGER, 4);
    InterpColumn& sum = w.res.Add("SUM", 4, STK_INTEGER, 4);
    InterpColumn& star = w.res.Add("STAR", 5, STK_INTEGER, 4);
    (void)s1;
    const Code init = P({OP_INT1, 0, OP_STORE_RESULT, 1, OP_NULL, OP_STORE_RESULT, 0, OP_NULL, OP_STORE_RESULT, 4,
                         OP_INT1, 0, OP_STORE_RESULT, 5, OP_END});
    const Code update = P({OP_COLUMN, 0, 0, OP_AGG_AVG, 0, 1, OP_AGG_COUNT, 1,
                           OP_COLUMN, 0, 2, OP_AGG_MIN, 2,
                           OP_COLUMN, 0, 2, OP_AGG_MAX, 3,
                           OP_COLUMN, 0, 0, OP_AGG_SUM, 4,
                           OP_AGG_COUNT, 5, OP_INT1, 1, OP_END});
    Interpret(w.q.qry(), init.data());
    EXPECT_TRUE(avg.v.null);
    EXPECT_EQ(GetInt(cnt), 0);
    const struct { bool null0; int32_t v0; bool null2; int32_t v2; } rows[] = {
        {false, 2, false, 7}, {true, 0, true, 0}, {false, 4, false, 3}};
    for (const auto& r : rows) {
        s0.v.null = r.null0;
        if (!r.null0) SetInt(s0, r.v0);
        s2.v.null = r.null2;
        if (!r.null2) SetInt(s2, r.v2);
        EXPECT_EQ(Interpret(w.q.qry(), update.data()), 1);
        EXPECT_TRUE(w.st.posts.empty()) << w.st.LastState() << " " << w.st.LastText();
    }
    EXPECT_DOUBLE_EQ(GetDouble(avg), 3.0) << "AVG over 2, NULL, 4";
    EXPECT_EQ(GetInt(cnt), 2) << "only the non-NULL values count";
    EXPECT_EQ(GetInt(min), 3);
    EXPECT_EQ(GetInt(max), 7);
    EXPECT_EQ(GetInt(sum), 6);
    EXPECT_EQ(GetInt(star), 3);

    // COUNT of a column skips NULL sources.
    w.res.cols[1]->v.null = false;
    SetInt(cnt, 0);
    const Code count_col = P({OP_AGG_COUNT_COLUMN, 1, OP_INT1, 1, OP_END});
    for (bool null : {false, true, false}) {
        w.t0.cols[1]->v.null = null;
        Interpret(w.q.qry(), count_col.data());
    }
    EXPECT_EQ(GetInt(cnt), 2);
}

TEST(Interpret, StoresAndResultColumns) {
    Rows w;
    InterpColumn& r0 = w.res.Add("R", 0, STK_INTEGER, 4);
    EXPECT_EQ(w.Run(kA + P({OP_INT1, 1, OP_ADD, OP_STORE_RESULT, 0, OP_RESULT_COLUMN, 0, OP_INT1, 6, OP_EQ, OP_END})), 1);
    EXPECT_EQ(GetInt(r0), 6);
    EXPECT_EQ(w.Run(P({OP_INT1, 9, OP_STORE_COLUMN, 0, 1}) + kA + P({OP_INT1, 9, OP_EQ, OP_END})), 1);
    EXPECT_EQ(GetInt(w.a), 9);
}

TEST(Interpret, ColumnErrors) {
    Rows w;
    EXPECT_THROW(w.Run(P({OP_COLUMN, 0, 99, OP_END})), ErrorTrap) << "no column 99: message 20";
    EXPECT_FALSE(w.st.posts.empty());
    Rows w2;
    EXPECT_THROW(w2.Run(P({OP_COLUMN, 7, 1, OP_END})), ErrorTrap) << "no table slot 7";
    EXPECT_EQ(w2.st.LastState(), "S1000");
    Rows w3;
    EXPECT_THROW(w3.Run(P({OP_RESULT_COLUMN, 4, OP_END})), ErrorTrap) << "no result column 4";
    EXPECT_EQ(w3.st.LastState(), "S1000");
    Rows w4;
    EXPECT_THROW(w4.Run(P({OP_COLUMN, 0, 2, OP_JUMP_FALSE, 0, 0, OP_END})), ErrorTrap) << "jump on a CHAR";
    EXPECT_EQ(w4.st.LastState(), "07006");
}

TEST(Interpret, ParametersAreFoundOrReported) {
    Rows w;
    ExecFakeParam p;
    p.ctype = STK_INTEGER;
    int32_t v = 5;
    p.data.assign(reinterpret_cast<const char*>(&v), 4);
    interp_calls().params[w.st.stmt()][3] = reinterpret_cast<PRM*>(&p);
    EXPECT_EQ(w.Run(kA + P({OP_PARAM, 3, OP_EQ, OP_END})), 1);
    EXPECT_THROW(w.Run(P({OP_PARAM, 0x81, 0x00, OP_END})), ErrorTrap);
    EXPECT_EQ(w.st.LastState(), "S1000");
    EXPECT_EQ(w.st.LastText(), "Parameter #256 was not resolved");
}

// IFNULL(A, 7) = 7 tells whether the column was replaced by the placeholder STK_YES.
const Code kIsYes = P({OP_COLUMN, 0, 1, OP_INT1, 7, OP_CALL_SFN, SFN_IFNULL, 2, OP_INT1, 7, OP_EQ, OP_END});

TEST(Interpret, ColumnsNotAvailableAtThisLevelPushYes) {
    {
        Rows w;
        EXPECT_EQ(w.Run(kIsYes), 0) << "an ordinary row value";
        w.a.not_available = true;
        EXPECT_EQ(w.Run(kIsYes), 1) << "a remote column the remote statement does not return";
    }
    {
        Rows w;
        w.q.plan = {1, 0};
        w.q.full_outer = 1;   // levels 0..0 read table 1: table 0 is still available
        EXPECT_EQ(w.Run(kIsYes), 0);
        w.q.full_outer = 2;   // levels 0..1 include table 0
        EXPECT_EQ(w.Run(kIsYes), 1);
        EXPECT_EQ(PrevLevInterpret(w.q.qry(), kIsYes.data()), 0) << "the previous-level pass reads it";
    }
    {
        Rows w;
        w.q.plan = {1, 0};
        EXPECT_EQ(UpperInterpret(w.q.qry(), kIsYes.data(), 1), 1) << "level 1 reads table 0";
        EXPECT_EQ(UpperInterpret(w.q.qry(), kIsYes.data(), 0), 0);
        EXPECT_EQ(UpperInterpret(w.q.qry(), kIsYes.data(), -1), 0) << "-1 only sets the flag";
        w.a.conditional = true;
        EXPECT_EQ(UpperInterpret(w.q.qry(), kIsYes.data(), 1), 0) << "the row-selection expression uses it";
        STK* stk = QRY_Stack(w.q.qry());
        EXPECT_EQ(stk->upper_flag, 0);
        EXPECT_EQ(stk->upper_level, -1);
    }
}

TEST(Interpret, OuterColumnsClimbAndJoinTheCorrelationSet) {
    Rows w;   // the outer query
    InterpQuery sub;
    InterpTable st;
    w.Attach(sub);
    st.stmt = w.st.stmt();
    sub.tables = {&st};
    sub.parent = &w.q;
    sub.corr_unset = true;
    const Code outer = P({OP_OUTER_COLUMN, 1, 0, 1, OP_INT1, 5, OP_EQ, OP_END});
    EXPECT_EQ(Interpret(sub.qry(), outer.data()), 1);
    ASSERT_EQ(sub.corr_added.size(), 1u);
    EXPECT_EQ(sub.corr_added[0], w.a.col());
    sub.corr_unset = false;
    Interpret(sub.qry(), outer.data());
    EXPECT_EQ(sub.corr_added.size(), 1u) << "a complete set takes no more columns";

    // Above an aggregate parent the grouped value of the same name is read.
    InterpQuery top;
    InterpTable top_res;
    w.Attach(top);
    InterpColumn& grouped = top_res.Add("A", 1, STK_INTEGER, 4);
    SetInt(grouped, 8);
    top.agg = true;
    top.result = &top_res;
    w.q.parent = &top;
    EXPECT_EQ(Interpret(sub.qry(), P({OP_OUTER_COLUMN, 1, 0, 1, OP_INT1, 8, OP_EQ, OP_END}).data()), 1);
    EXPECT_THROW(Interpret(sub.qry(), P({OP_OUTER_COLUMN, 3, 0, 1, OP_END}).data()), ErrorTrap);
}

TEST(Interpret, ViewStackHoldsFifteenLevels) {
    Rows w;
    InterpQuery outer;
    InterpTable ot;
    w.Attach(outer);
    ot.stmt = w.st.stmt();
    InterpColumn& oa = ot.Add("A", 1, STK_INTEGER, 4);
    SetInt(oa, 11);
    outer.tables = {&ot};
    w.q.view_outer = &outer;
    outer.view_outer = &outer;

    // Enter, read the outer statement's column, leave, read our own.
    EXPECT_EQ(w.Run(P({OP_VIEW_ENTER, OP_COLUMN, 0, 1, OP_INT1, 11, OP_EQ, OP_VIEW_LEAVE, OP_COLUMN, 0, 1, OP_INT1, 5,
                       OP_EQ, OP_AND, OP_END})), 1);
    ASSERT_EQ(interp_calls().view_columns.size(), 1u) << "only the column read inside the view";
    EXPECT_EQ(interp_calls().view_columns[0].first, w.q.qry()) << "reported with the bottom saved query";

    Code fifteen, sixteen;
    for (int i = 0; i < 15; ++i) fifteen.push_back(OP_VIEW_ENTER);
    for (int i = 0; i < 15; ++i) fifteen.push_back(OP_VIEW_LEAVE);
    fifteen = fifteen + P({OP_INT1, 1, OP_END});
    EXPECT_EQ(w.Run(fifteen), 1);
    for (int i = 0; i < 16; ++i) sixteen.push_back(OP_VIEW_ENTER);
    sixteen.push_back(OP_END);
    EXPECT_THROW(w.Run(sixteen), ErrorTrap);
    EXPECT_EQ(w.st.LastState(), "S1000");
    EXPECT_EQ(w.st.LastText(), "View Stack overflow");
    EXPECT_THROW(w.Run(P({OP_VIEW_LEAVE, OP_END})), ErrorTrap);
    EXPECT_EQ(w.st.LastText(), "View Stack error");
}

TEST(Interpret, UserFunctionsGetTheirTableAndArguments) {
    Rows w;
    const Code code = Text(OP_STRING, "F") + kA + P({OP_INT1, 2, OP_CALL_USER, 2, 0}) + Text(OP_STRING, "3") +
                      P({OP_EQ, OP_END});
    EXPECT_EQ(w.Run(code), 1);
    ASSERT_EQ(interp_calls().user_calls.size(), 1u);
    EXPECT_EQ(interp_calls().user_calls[0], "F(5,2)");
}

TEST(Interpret, LongValuesBeyondTheDataAreaFailWithTheStacksError) {
    Rows w;
    w.st.con.MaxStackData = 1;   // 1030 bytes of data
    Code code;
    for (int i = 0; i < 3; ++i) code = code + Text(OP_STRING, std::string(400, 'x').c_str());
    code.push_back(OP_END);
    EXPECT_THROW(w.Run(code), ErrorTrap);
    EXPECT_EQ(w.st.LastState(), "S1001");
}

TEST(OpcodeListing, ShowsOperandsInTheirEncodings) {
    const Code code = P({OP_COLUMN, 0, 0x80, 0xC8, OP_COLUMN, 1, 0x7F, OP_EQ, OP_OUTER_COLUMN, 2, 1, 3, OP_JUMP, 0, 2,
                         OP_NOP, OP_NOP, OP_QUANT, OP_LT, OP_QUANT_ALL, 1, OP_CALL_SFN, 2, 2}) +
                      Text(OP_STRING, "x") + Num("1.5") + P({OP_END});
    EXPECT_EQ(OP_List(code.data()),
              "0000 OP_COLUMN 0 200\n"
              "0004 OP_COLUMN 1 127\n"
              "0007 OP_EQ\n"
              "0008 OP_OUTER_COLUMN 2 1 3\n"
              "0012 OP_JUMP ->0017\n"
              "0015 OP_NOP\n"
              "0016 OP_NOP\n"
              "0017 OP_QUANT OP_LT ALL 1\n"
              "0021 OP_CALL_SFN 2 2\n"
              "0024 OP_STRING 'x'\n"
              "0027 OP_NUMERIC 1.50\n"
              "0032 OP_END\n");
    uint8_t buf[2];
    EXPECT_EQ(OP_PutColumn(buf, 200), 2u);
    EXPECT_EQ(buf[0], 0x80);
    EXPECT_EQ(buf[1], 0xC8);
    EXPECT_EQ(OP_PutColumn(buf, 127), 1u);
    EXPECT_EQ(buf[0], 0x7F);
    const uint8_t* p = buf;
    OP_PutColumn(buf, 32767);
    EXPECT_EQ(OP_GetColumn(p), 32767u);
}

}  // namespace
