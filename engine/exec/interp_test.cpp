// Tests of the byte-code interpreter on small in-memory rows.
#include "engine/exec/interp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/exec/num.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"
#include "engine/exec/stk.h"
#include "engine/api/qry.h"
#include "head/trap.h"
#include "engine/api/prm.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "engine/datasource/view.h"
#include "engine/api/stmt.h"
#include <map>
#include "tests/support/exec_real_stmt.h"
#include "tests/support/exec_tables.h"

namespace {

using Code = std::vector<uint8_t>;

// Takes ints so that opcode constants, loop variables and operands such as 0xC8 can share one
// braced list without narrowing errors. The cast keeps the low 8 bits, so a value above 255 has to
// be split into bytes by the caller.
Code P(std::initializer_list<int> bytes) {
    Code c;
    for (int b : bytes) c.push_back(static_cast<uint8_t>(b));
    return c;
}
// The left side is taken by value, so appending to a shared constant such as kA changes a copy and
// leaves the constant intact.
Code operator+(Code a, const Code& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Copies strlen + 1 bytes, so the terminating zero goes into the program and marks where the
// inline operand ends. "abc" gives five bytes: the opcode, three characters and the zero.
Code Text(uint8_t op, const char* s) {
    Code c{op};
    c.insert(c.end(), s, s + std::strlen(s) + 1);
    return c;
}
// Copies NUM_Length(n) + 1 bytes of the converted number, not the whole NUM_MAX buffer, because
// the next opcode must follow directly. "1.5" takes five bytes with its opcode, as the listing
// test shows (0027 to 0032). EXPECT is used because a gtest ASSERT cannot stand in a function that
// returns a value.
Code Num(const char* text) {
    uint8_t n[NUM_MAX];
    EXPECT_EQ(NUM_FromChar(text, n), 0);
    Code c{OP_NUMERIC};
    c.insert(c.end(), n, n + NUM_Length(n) + 1);
    return c;
}
// The operand is the eight bytes of the double in the machine's own order. memcpy is needed
// because an inline operand can start at any address.
Code Dbl(double d) {
    Code c{OP_DOUBLE};
    uint8_t b[8];
    std::memcpy(b, &d, 8);
    c.insert(c.end(), b, b + 8);
    return c;
}
// The operand is in the machine's own byte order, while the OP_INT2 to OP_INT4 operands are
// written high byte first. The case "INT4 negative = LONG" compares the two forms of -2.
Code Long(int32_t v) {
    Code c{OP_LONG};
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    c.insert(c.end(), b, b + 4);
    return c;
}

// Result tables of the subqueries the tests run: each open is counted (one per run of the
// subquery by the executor), rows stored in them are kept nowhere.
struct RunCounter {
    // The map is shared by the whole process and keyed by table address. An address can be used
    // again by a later table, which is why the World constructor empties the map before its counts
    // mean anything.
    static std::map<TAB*, int>& opens() {
        static std::map<TAB*, int> m;
        return m;
    }
    // Counts the open and reports success with 0, so the run goes on as with a real table.
    static int open(TAB* t) {
        ++opens()[t];
        return 0;
    }
    static int done(TAB*) { return 0; }
    // Answers a sequential read with 1 where the other entries answer 0, so a table on this driver
    // gives no rows. The aggregate quantifier test uses this for its EMPTY table.
    static int none(TAB*) { return 1; }
    // Insert, rewind and close share done(), which reports success without doing anything. A
    // subquery can therefore store its rows here, and its run leaves just the open count behind.
    static inline const DSD_CAPABILITY kCaps[] = {
        {DSD_OPEN, DSD_Fn(&RunCounter::open)},     {DSD_CLOSE, DSD_Fn(&RunCounter::done)},
        {DSD_INSERT, DSD_Fn(&RunCounter::done)},   {DSD_REWIND, DSD_Fn(&RunCounter::done)},
        {DSD_SEQUENTIAL, DSD_Fn(&RunCounter::none)},
    };
    static inline const DSD kDriver = {"RUNS", 5, kCaps, 0, "1.00.0000", nullptr, 0};
};

// A query of two tables and a result table on one statement, with one subquery slot; user
// functions answer "3".
struct World {
    // Must stay the first member. The initialisers of uf, q, t1, t0 and res use its connection or
    // statement, and C++ initialises members in declaration order, whatever order the
    // constructor's list has. It is also destroyed last.
    ExecStmt st;
    ExecUserFunction uf{&st.con};
    QRY* q = QRY_New(st.stmt(), 2, 1, 0);
    TAB* t0;
    TAB* t1 = ExecNewTable(st.stmt(), "T1", {});
    TAB* res;
    // Builds t0 and res from the column lists; t1 has no columns. The body then registers the
    // counting driver and joins the tables to the query. It runs after all member initialisers, so
    // the driver number it stores replaces the -1 given to runs_driver.
    World(std::initializer_list<ExecColumnDef> first, std::initializer_list<ExecColumnDef> result)
        : t0(ExecNewTable(st.stmt(), "T0", first)), res(ExecNewTable(st.stmt(), "RES", result)) {
        RunCounter::opens().clear();
        runs_driver = AddDataSource(&st.con, &RunCounter::kDriver);
        dispatch = &TIO_Func;
        QRY_SetTable(q, 0, t0);
        QRY_SetTable(q, 1, t1);
        QRY_SetResultTable(q, res);
        // The query was created with room for one subquery, but none is there yet. With the count
        // at 0, the first AddSubquery call fills slot 0, the slot the test programs name.
        QRY_SetNumSubq(q, 0);
    }
    // A query of this statement whose result table holds the columns.
    // Its result table counts the runs.
    QRY* Query(int ntables, int nsubq, std::initializer_list<ExecColumnDef> result = {}) {
        QRY* sub = QRY_New(st.stmt(), ntables, nsubq, 0);
        TAB* res = ExecNewTable(st.stmt(), "SUBRES", result);
        // Puts the result table on the counting driver. Without this, opening it would not reach
        // RunCounter::open and Runs() would stay 0.
        TAB_SetType(res, runs_driver);
        QRY_SetResultTable(sub, res);
        return sub;
    }
    // operator[] adds a zero entry for a table that was not opened, so a query that has not run
    // gives 0 and needs no special case.
    static int Runs(QRY* q) { return RunCounter::opens()[QRY_ResultTable(q)]; }
    int32_t runs_driver = -1;
    DSD_FUNC (*dispatch)(TAB*, int32_t) = nullptr;   // keeps the real dispatch linked
    // The query takes the subquery in its next slot.
    void AddSubquery(QRY* outer, QRY* sub) {
        // The count is raised first so that the slot being filled lies within it: from 0 it
        // becomes 1 and slot 0 is set. The outer query must have been created with room for the
        // slot, and its count must not already include it.
        outer->nsubq += 1;
        QRY_SetSubq(outer, outer->nsubq - 1, sub);
    }
    std::vector<ExecPosted> Posts() { return st.Posts(); }
};

// A program that ends at once. Handing it to QRY_SetAggrInit makes a query count as an aggregate
// query without computing anything.
const uint8_t kAggCode[] = {OP_END};

// First table: A INTEGER (1), B CHAR(11) (2), C DOUBLE (3), D INTEGER numbered 200, E INTEGER 127;
// result table: R INTEGER (0).
struct Rows : World {
    // Pointers to the columns by position in t0, while programs name columns by number: d is at
    // position 3 but is read as column 200. Numbers 127 and 200 lie on either side of the limit
    // between the one-byte and two-byte column encodings.
    COL *a, *b, *c, *d, *e;
    Rows()
        : World({{"A", 1, 4, 10}, {"B", 2, 1, 11}, {"C", 3, 8, 15}, {"D", 200, 4, 10}, {"E", 127, 4, 10}},
                {{"R", 0, 4, 10}}) {
        a = &t0->cols[0];
        b = &t0->cols[1];
        c = &t0->cols[2];
        d = &t0->cols[3];
        e = &t0->cols[4];
        ExecSetInt(a, 5);
        ExecSetText(b, "abc");
        ExecSetDouble(c, 2.5);
        ExecSetInt(d, 42);
        ExecSetInt(e, 7);
    }
    int Run(const Code& code) { return Interpret(q, code.data()); }
    // Values still on the query's stack. Interpret takes the result off, so 0 after a run means
    // that the program left nothing else behind.
    int Count() { return QRY_Stack(q)->count; }
};

// Pushes column number 1 of table slot 0, which is A. In a fresh Rows that is 5, the value the
// expected results below are worked out from.
const Code kA = P({OP_COLUMN, 0, 1});
const Code kEnd = P({OP_END});

struct Case {
    const char* what;
    Code code;
    int result;
};

// Runs each program on a fresh Rows, so no stored value, flag or posted error carries over from
// one case to the next. Besides the result, each case must leave the stack empty and post nothing,
// which catches an opcode that takes or pushes the wrong number of values.
TEST(Interpret, OpcodeTableOnOneRow) {
    // Jump distances are two bytes, high byte first, counted from the byte after the operand. In
    // "JUMP_FALSE taken", 0 3 passes over OP_INT1 1 OP_END and lands on OP_INT1 0. The byte 0x09
    // is undefined, so a jump that falls short of its target raises an error. Where a KEEP jump is
    // not taken, OP_END meets an empty stack and gives 0. BETWEEN takes four values: A, the low
    // bound, A again and the high bound.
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
        EXPECT_TRUE(w.Posts().empty()) << c.what << ": " << w.st.LastState() << " " << w.st.LastText();
    }
}

// A column against an integer literal is answered without running the instructions: the same
// answer as the instructions give (an OP_NOP before the comparison makes the program run them),
// for every comparison, literal width and sign, a NULL column, and with the flag an earlier run's
// EQ_OR_NEVER left cleared.
TEST(Interpret, AColumnAgainstALiteralGivesTheInstructionsAnswer) {
    const uint8_t rels[] = {OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE};
    // Read high byte first, these are 0, 5, 200, 300, 70000, 2147483647 and -7. Several equal one
    // of the row values, so that equality, and both sides of it, occur for different literal
    // widths.
    const Code literals[] = {P({OP_INT1, 0}), P({OP_INT1, 5}), P({OP_INT1, 200}), P({OP_INT2, 0x01, 0x2C}),
                             P({OP_INT3, 0x01, 0x11, 0x70}), P({OP_INT4, 0x7F, 0xFF, 0xFF, 0xFF}),
                             P({OP_INT4, 0xFF, 0xFF, 0xFF, 0xF9})};
    // Includes both ends of the 32-bit range. The lowest value is written as a subtraction because
    // 2147483648 does not fit an int literal. With seven literals, six comparisons and NULL on or
    // off, the loops make 6 * 7 * 6 * 2 = 504 combinations.
    const int32_t values[] = {5, -7, 0, 300, 2147483647, -2147483647 - 1};
    for (int32_t v : values)
        for (const Code& lit : literals)
            for (uint8_t rel : rels)
                for (bool null : {false, true}) {
                    Rows w;
                    ExecSetInt(w.a, v);
                    if (null) COL_SetNull(w.a);
                    // The OP_NOP between literal and comparison breaks the pattern that is
                    // answered directly, so this result comes from running the instructions and
                    // serves as the reference.
                    const int general = w.Run(kA + lit + P({OP_NOP, rel, OP_END}));
                    // 1 and 2 differ, so this run leaves the stack's never flag set. The direct
                    // answer that follows must clear it just as a full run does, which the
                    // STK_Never check below confirms.
                    EXPECT_EQ(w.Run(P({OP_INT1, 1, OP_INT1, 2, OP_EQ_OR_NEVER, OP_END})), 0);
                    EXPECT_EQ(w.Run(kA + lit + P({rel, OP_END})), general)
                        << "value " << v << " null " << null << " literal " << int(lit[0]) << " op " << int(rel);
                    EXPECT_EQ(STK_Never(w.q), 0);
                    EXPECT_EQ(w.Count(), 0);
                }
}

TEST(Interpret, InListMatchesSkipEndAndMissesPushZero) {
    // x IN (1, 2): x, OP_IN_BEGIN j, 1, OP_IN_ITEM, 2, OP_IN_ITEM, OP_IN_END; j points past OP_IN_END.
    const Code in = kA + P({OP_IN_BEGIN, 0, 7, OP_INT1, 1, OP_IN_ITEM, OP_INT1, 2, OP_IN_ITEM, OP_IN_END, OP_END});
    const struct { int32_t x; int result; } cases[] = {{2, 1}, {1, 1}, {3, 0}};
    for (const auto& c : cases) {
        Rows w;
        ExecSetInt(w.a, c.x);
        EXPECT_EQ(w.Run(in), c.result) << c.x;
        EXPECT_EQ(w.Count(), 0) << c.x;
    }
    Rows w;
    ExecSetInt(w.a, 3);
    Code negated = in;
    // Overwrites the final OP_END at address 13 with OP_NOT and adds a new OP_END, so the jump
    // target stays valid and now lands on the negation. For x = 3 the list gives 0 and the
    // negation 1.
    negated.back() = OP_NOT;
    negated.push_back(OP_END);
    EXPECT_EQ(w.Run(negated), 1);
    EXPECT_NE(OP_List(in.data()).find("0003 OP_IN_BEGIN ->0013\n"), std::string::npos) << OP_List(in.data());
}

// Undefined bytes must end the run through the error trap instead of being passed over. The last
// loop ties the opcode table to the same rule: a byte runs exactly when it has a name and is not
// above OP_LAST_RUN, so a new opcode has to satisfy both.
TEST(Interpret, UndefinedOpcodesPostS1000) {
    std::vector<int> bad = {0x09, 0x28, 0x35, 0x36, 0x37, 0x3C, 0x3F, 0x4C, 0x52, 0x56, 0x5F, 0x60, 0xFF};
    for (int b = 0x1A; b <= 0x1F; ++b) bad.push_back(b);
    for (int b = 0x2A; b <= 0x2F; ++b) bad.push_back(b);
    for (int op : bad) {
        Rows w;
        // A value is pushed first, so the error comes from the opcode itself and not from an empty
        // stack.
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
    // The flag outlives the run that set it, so a caller can read it after Interpret has returned
    // 0 and tell this case from an ordinary false.
    EXPECT_EQ(STK_Never(w.q), 1);
    EXPECT_EQ(w.Run(P({OP_INT1, 2, OP_INT1, 2, OP_EQ_OR_NEVER, OP_END})), 1);
    EXPECT_EQ(STK_Never(w.q), 0) << "the next run starts with the flag cleared";
}

TEST(Interpret, EqInIndexActivatesTheIndexStateWhenUnequal) {
    Rows w;
    EXPECT_EQ(w.Run(kA + P({OP_INT1, 4, OP_EQ_ININDEX, OP_END})), 0);
    // A is 5 and the literal 4, so besides giving 0 the opcode changes the query's index state to
    // 2. This side effect stays on the query after the run.
    EXPECT_EQ(QRY_InIndex(w.q), 2);
}

// A single-row subquery of one row whose value is 5: the quantified comparison A = (subquery).
struct SingleRow {
    QRY* sub;
    // A query without tables yields one row: its projection stores 5.
    explicit SingleRow(World& w) : sub(w.Query(0, 0, {{"V", 1, 4, 10}})) {
        const uint8_t five[] = {OP_INT1, 5, OP_STORE_RESULT, 0, OP_END};
        QRY_SetResultProjection(sub, five, sizeof five);
        // Takes slot 0 of w.q, the slot number that the OP_QUANT programs below carry. A World has
        // room for one subquery, so one SingleRow fits.
        w.AddSubquery(w.q, sub);
    }
    int Checks() { return World::Runs(sub); }
};

TEST(Interpret, CorrelatedQuantifierIsDeferredToTheSecondRun) {
    // After A come the opcode and its three operands: the comparison, the kind of quantifier and
    // the subquery slot. A and the subquery's value are both 5, so the result is 1.
    const Code quant = kA + P({OP_QUANT, OP_EQ, OP_QUANT_SINGLE, 0, OP_END});
    for (bool correlated : {true, false}) {
        Rows w;
        SingleRow s(w);
        if (correlated) QRY_SetCorrelated(s.sub, 1);
        EXPECT_EQ(w.Run(quant), 1) << correlated;
        EXPECT_EQ(s.Checks(), 1) << "evaluated once: in the re-run when correlated, else at once";
        EXPECT_EQ(w.Count(), 0);
    }
    {
        // The deferred value takes part in the logic of the first run: 0 AND DONTKNOW is false
        // at once, so no second run is needed.
        Rows w;
        SingleRow s(w);
        QRY_SetCorrelated(s.sub, 1);
        EXPECT_EQ(w.Run(P({OP_INT1, 0}) + kA + P({OP_QUANT, OP_EQ, OP_QUANT_SINGLE, 0, OP_AND, OP_END})), 0);
        EXPECT_EQ(s.Checks(), 0);
    }
    Rows w;
    SingleRow s(w);
    // With dont_do set the quantifier counts as true without a run, so the answer is 1 and the
    // open count stays 0.
    s.sub->dont_do = 1;
    EXPECT_EQ(w.Run(quant), 1) << "another database evaluates it";
    EXPECT_EQ(s.Checks(), 0);
}

TEST(Interpret, QuantOfAnAggregateQueryUsesItsFirstSubquerysSubqueries) {
    Rows w;
    // The aggregate query w.q gets this one in slot 0, and this one gets the inner query in its
    // own slot 0. OP_QUANT names slot 0 and must reach the inner query, so the inner one is opened
    // once and this one not at all.
    QRY* first = w.Query(0, 1);
    // The inner query reads an empty table: no rows to compare with.
    QRY* inner = w.Query(1, 0);
    TAB* empty = ExecNewTable(w.st.stmt(), "EMPTY", {{"E", 1, 4, 10}});
    TAB_SetType(empty, w.runs_driver);
    QRY_SetTable(inner, 0, empty);
    TAB_SetQuery(empty, inner);
    QRY_SetPlan(inner, 0, 0, 0, 0);
    // Query() made room for one slot; setting the count back to 0 lets AddSubquery fill slot 0
    // instead of slot 1.
    QRY_SetNumSubq(first, 0);
    w.AddSubquery(first, inner);
    w.AddSubquery(w.q, first);
    QRY_SetAggrInit(w.q, kAggCode, sizeof kAggCode);
    // The returned truth value is not checked here; the open counts below show which query was
    // run.
    w.Run(kA + P({OP_QUANT, OP_GT, OP_QUANT_ALL, 0, OP_END}));
    EXPECT_EQ(World::Runs(inner), 1);
    EXPECT_EQ(World::Runs(first), 0);
}

TEST(Interpret, ExistsAndScalarSubqueries) {
    Rows w;
    QRY* sub = w.Query(0, 0, {{"V", 1, 4, 10}});
    COL* v = &QRY_ResultTable(sub)->cols[0];
    w.AddSubquery(w.q, sub);
    // Its one run (the first use) yields one row holding 5; the tests then set its row count.
    const uint8_t five[] = {OP_INT1, 5, OP_STORE_RESULT, 0, OP_END};
    QRY_SetResultProjection(sub, five, sizeof five);
    EXPECT_EQ(w.Run(P({OP_EXISTS, 0, OP_END})), 1);
    EXPECT_EQ(w.Run(kA + P({OP_SCALAR_SUBQUERY, 0, OP_EQ, OP_END})), 1);
    EXPECT_EQ(w.Run(kA + P({OP_SUBQUERY_COLUMN, 0, 0, OP_EQ, OP_END})), 1);
    // OP_SUBQUERY only selects the slot, and OP_SUBQ_LO then pushes the value 5 from the selected
    // subquery. The two must stand in one program, in this order.
    EXPECT_EQ(w.Run(P({OP_SUBQUERY, 0, OP_SUBQ_LO, OP_INT1, 5, OP_EQ, OP_END})), 1);

    // Setting the count by hand works because the subquery has already had its run; another run
    // would produce its one row again.
    QRY_SetRowCount(sub, 0);
    EXPECT_EQ(w.Run(P({OP_EXISTS, 0, OP_END})), 0);
    EXPECT_EQ(w.Run(P({OP_SCALAR_SUBQUERY, 0, OP_NULL, OP_IS, OP_END})), 1) << "no row gives NULL";
    EXPECT_TRUE(COL_IsNull(v)) << "and the first result column is set NULL";
    // The row count is still 0, so the 1 expected next comes from dont_do and not from the rows.
    sub->dont_do = 1;
    EXPECT_EQ(w.Run(P({OP_EXISTS, 0, OP_END})), 1);

    // dont_do is still 1 here, and the scalar form must fail on two rows all the same.
    QRY_SetRowCount(sub, 2);
    EXPECT_THROW(w.Run(P({OP_SCALAR_SUBQUERY, 0, OP_END})), ErrorTrap);
    EXPECT_EQ(w.st.LastState(), "S1000");
    EXPECT_EQ(w.st.LastText(), "Subquery result using single-row operation may only have one row, (had 2)");

    EXPECT_THROW(w.Run(P({OP_EXISTS, 3, OP_END})), ErrorTrap) << "a subquery slot the query lacks";
    // The selection made by OP_SUBQUERY lasts for one call, so the earlier program that selected
    // slot 0 does not help this one.
    EXPECT_THROW(w.Run(P({OP_SUBQ_HI, OP_END})), ErrorTrap) << "no selected subquery";
}

TEST(Interpret, AverageTestsTheFirstTablesColumnAtThePositionItNames) {
    // Position 0 holds column number 1 (NULL), position 1 column number 0 (7): OP_COLUMN 0 0
    // pushes 7, but the value at position 0 is NULL, so the average does not move.
    World w({{"A", 1, 4, 10}, {"B", 0, 4, 10}}, {{"AVG", 0, 8, 15}, {"CNT", 1, 4, 10}});
    ExecSetInt(&w.t0->cols[1], 7);
    COL* avg = &w.res->cols[0];
    COL* cnt = &w.res->cols[1];
    // No start program is run here, so the counter needs its 0 before the first step.
    ExecSetInt(cnt, 0);
    // Pushes the value, moves the average in result column 0 using the count in column 1, then
    // raises that count. When the average finds a NULL source, the count step that follows it has
    // no effect for that row.
    const Code step = P({OP_COLUMN, 0, 0, OP_AGG_AVG, 0, 1, OP_AGG_COUNT, 1, OP_END});
    Interpret(w.q, step.data());
    EXPECT_TRUE(COL_IsNull(avg)) << "a NULL source leaves the average";
    EXPECT_EQ(ExecGetInt(cnt), 0) << "and is not counted";
    ExecSetInt(&w.t0->cols[0], 1);   // now position 0 holds a value
    Interpret(w.q, step.data());
    // The value averaged is the pushed 7, not the 1 just stored at position 0; that column only
    // decides whether the row takes part.
    EXPECT_EQ(ExecGetDouble(avg), 7.0);
    EXPECT_EQ(ExecGetInt(cnt), 1);
}

TEST(Interpret, LikeBoundsThroughTheInterpreter) {
    // The low and high keys of a LIKE pattern's fixed prefix, as an index range uses them.
    struct Case {
        const char* pattern;
        uint8_t op;
        const char* value;
        int result;   // value >= low (OP_LIKE_LO) or value <= high (OP_LIKE_HI)
    };
    // For "ab%" the low key lets "ab" in and keeps "aa" out, while the high key lets "abzz" in and
    // keeps "ac" out. Together they enclose the values that start with "ab".
    const Case cases[] = {
        {"ab%", OP_LIKE_LO, "ab", 1}, {"ab%", OP_LIKE_LO, "aa", 0}, {"ab%", OP_LIKE_HI, "abzz", 1},
        {"ab%", OP_LIKE_HI, "ac", 0},
    };
    for (const Case& c : cases) {
        Rows w;
        // The value goes on the stack before the pattern. The LIKE opcode turns the pattern into
        // its bound, so the comparison that follows reads value >= low or value <= high.
        const Code code = Text(OP_STRING, c.value) + Text(OP_STRING, c.pattern) +
                          P({c.op, c.op == OP_LIKE_LO ? OP_GE : OP_LE, OP_END});
        EXPECT_EQ(w.Run(code), c.result) << c.pattern << " " << c.value;
    }
}

TEST(Interpret, AggregateStepsOverSourceRows) {
    // Source columns by number = position: 0 the AVG/SUM value, 1 unused, 2 the MIN/MAX value.
    World w({{"X", 0, 4, 10}, {"Y", 1, 4, 10}, {"Z", 2, 4, 10}},
            {{"AVG", 0, 8, 15}, {"CNT", 1, 4, 10}, {"MIN", 2, 4, 10}, {"MAX", 3, 4, 10}, {"SUM", 4, 4, 10},
             {"STAR", 5, 4, 10}});
    COL* s0 = &w.t0->cols[0];
    COL* s1 = &w.t0->cols[1];
    COL* s2 = &w.t0->cols[2];
    COL* avg = &w.res->cols[0];
    COL* cnt = &w.res->cols[1];
    COL* min = &w.res->cols[2];
    COL* max = &w.res->cols[3];
    COL* sum = &w.res->cols[4];
    COL* star = &w.res->cols[5];
    const Code init = P({OP_INT1, 0, OP_STORE_RESULT, 1, OP_NULL, OP_STORE_RESULT, 0, OP_NULL, OP_STORE_RESULT, 4,
                         OP_INT1, 0, OP_STORE_RESULT, 5, OP_END});
    // AVG stands directly before the count it works with. In the NULL row that count must be
    // passed over while the later OP_AGG_COUNT 5 still runs, as COUNT(*) takes in the row. The
    // closing OP_INT1 1 makes a run return 1, which shows that the program reached its end.
    const Code update = P({OP_COLUMN, 0, 0, OP_AGG_AVG, 0, 1, OP_AGG_COUNT, 1,
                           OP_COLUMN, 0, 2, OP_AGG_MIN, 2,
                           OP_COLUMN, 0, 2, OP_AGG_MAX, 3,
                           OP_COLUMN, 0, 0, OP_AGG_SUM, 4,
                           OP_AGG_COUNT, 5, OP_INT1, 1, OP_END});
    Interpret(w.q, init.data());
    EXPECT_TRUE(COL_IsNull(avg));
    EXPECT_EQ(ExecGetInt(cnt), 0);
    // Where a null flag is set, the number beside it is not used. Over the three rows the average
    // is (2 + 4) / 2 = 3 with a count of 2, the sum is 6, MIN and MAX see 7 and 3, and STAR counts
    // 3.
    const struct { bool null0; int32_t v0; bool null2; int32_t v2; } rows[] = {
        {false, 2, false, 7}, {true, 0, true, 0}, {false, 4, false, 3}};
    for (const auto& r : rows) {
        if (r.null0) COL_SetNull(s0);
        else ExecSetInt(s0, r.v0);
        if (r.null2) COL_SetNull(s2);
        else ExecSetInt(s2, r.v2);
        EXPECT_EQ(Interpret(w.q, update.data()), 1);
        EXPECT_TRUE(w.Posts().empty()) << w.st.LastState() << " " << w.st.LastText();
    }
    EXPECT_DOUBLE_EQ(ExecGetDouble(avg), 3.0) << "AVG over 2, NULL, 4";
    EXPECT_EQ(ExecGetInt(cnt), 2) << "only the non-NULL values count";
    EXPECT_EQ(ExecGetInt(min), 3);
    EXPECT_EQ(ExecGetInt(max), 7);
    EXPECT_EQ(ExecGetInt(sum), 6);
    EXPECT_EQ(ExecGetInt(star), 3);

    // COUNT of a column skips NULL sources.
    ExecSetInt(cnt, 0);
    // No column is pushed for this step. The source it tests (s1) and the counter it raises (cnt)
    // are both at position 1 of their tables, and two of the three rows hold a value.
    const Code count_col = P({OP_AGG_COUNT_COLUMN, 1, OP_INT1, 1, OP_END});
    for (bool null : {false, true, false}) {
        if (null) COL_SetNull(s1);
        else ExecSetInt(s1, 1);
        Interpret(w.q, count_col.data());
    }
    EXPECT_EQ(ExecGetInt(cnt), 2);
}

TEST(Interpret, StoresAndResultColumns) {
    Rows w;
    COL* r0 = &w.res->cols[0];
    // Stores 5 + 1 in result column 0 and reads it back within the same run, so a store must take
    // effect at once for the opcodes after it.
    EXPECT_EQ(w.Run(kA + P({OP_INT1, 1, OP_ADD, OP_STORE_RESULT, 0, OP_RESULT_COLUMN, 0, OP_INT1, 6, OP_EQ, OP_END})), 1);
    EXPECT_EQ(ExecGetInt(r0), 6);
    // Overwrites A with 9 and then reads it through kA in the same run. The new value also stays
    // in the row buffer after the run.
    EXPECT_EQ(w.Run(P({OP_INT1, 9, OP_STORE_COLUMN, 0, 1}) + kA + P({OP_INT1, 9, OP_EQ, OP_END})), 1);
    EXPECT_EQ(ExecGetInt(w.a), 9);
}

// Each error gets its own Rows, so LastState() cannot report a state left by the one before. The
// query has table slots 0 and 1 and one result column, so slot 7 and result column 4 are out of
// range.
TEST(Interpret, ColumnErrors) {
    Rows w;
    EXPECT_THROW(w.Run(P({OP_COLUMN, 0, 99, OP_END})), ErrorTrap) << "no column 99";
    EXPECT_EQ(w.st.LastState(), "S1000");
    EXPECT_EQ(w.st.LastText(), "Internal error: column 99 not in table T0");
    EXPECT_FALSE(w.Posts().empty());
    Rows w2;
    EXPECT_THROW(w2.Run(P({OP_COLUMN, 7, 1, OP_END})), ErrorTrap) << "no table slot 7";
    EXPECT_EQ(w2.st.LastState(), "S1000");
    Rows w3;
    EXPECT_THROW(w3.Run(P({OP_RESULT_COLUMN, 4, OP_END})), ErrorTrap) << "no result column 4";
    EXPECT_EQ(w3.st.LastState(), "S1000");
    Rows w4;
    // The distance is 0, so the jump would go on at OP_END whether taken or not; the error on
    // testing a CHAR as a truth value is the only outcome that shows.
    EXPECT_THROW(w4.Run(P({OP_COLUMN, 0, 2, OP_JUMP_FALSE, 0, 0, OP_END})), ErrorTrap) << "jump on a CHAR";
    EXPECT_EQ(w4.st.LastState(), "07006");
}

TEST(Interpret, ParametersAreFoundOrReported) {
    Rows w;
    int32_t v = 5;
    PRM* p = PRM_New(w.st.stmt(), 3);
    PRM_SetType(p, SQL_C_LONG_CODE, 4, 10, 0);
    // The parameter refers to the local v, so v has to live until the run below is over. It holds
    // 5, the same as A.
    PRM_SetBuffer(p, &v, nullptr);
    EXPECT_EQ(w.Run(kA + P({OP_PARAM, 3, OP_EQ, OP_END})), 1);
    // Parameter numbers are encoded like column numbers: a set high bit means two bytes with 15
    // bits of value. 0x81 0x00 is 1 * 256 + 0 = 256, the number the message must show.
    EXPECT_THROW(w.Run(P({OP_PARAM, 0x81, 0x00, OP_END})), ErrorTrap);
    EXPECT_EQ(w.st.LastState(), "S1000");
    EXPECT_EQ(w.st.LastText(), "Parameter #256 was not resolved");
}

// IFNULL(A, 7) = 7 tells whether the column was replaced by the placeholder STK_YES.
const Code kIsYes = P({OP_COLUMN, 0, 1, OP_INT1, 7, OP_CALL_SFN, SFN_IFNULL, 2, OP_INT1, 7, OP_EQ, OP_END});

TEST(Interpret, ColumnsNotAvailableAtThisLevelPushYes) {
    {
        Rows w;
        // A is 5, so IFNULL gives 5, the comparison with 7 is false and the result is 0. A result
        // of 1 in this test means that the placeholder was pushed instead of the row value.
        EXPECT_EQ(w.Run(kIsYes), 0) << "an ordinary row value";
        w.a->not_available = 1;
        EXPECT_EQ(w.Run(kIsYes), 1) << "a remote column the remote statement does not return";
    }
    {
        Rows w;
        // Level 0 reads table 1 and level 1 reads table 0, the reverse of slot order, so code that
        // took a table slot for a level would give other answers.
        QRY_SetPlan(w.q, 0, 1, 0, 0);
        QRY_SetPlan(w.q, 1, 0, 0, 0);
        QRY_FullOuterSetActive(w.q, 1);   // levels 0..0 read table 1: table 0 is still available
        EXPECT_EQ(w.Run(kIsYes), 0);
        QRY_FullOuterSetActive(w.q, 2);   // levels 0..1 include table 0
        EXPECT_EQ(w.Run(kIsYes), 1);
        EXPECT_EQ(PrevLevInterpret(w.q, kIsYes.data()), 0) << "the previous-level pass reads it";
    }
    {
        Rows w;
        QRY_SetPlan(w.q, 0, 1, 0, 0);
        QRY_SetPlan(w.q, 1, 0, 0, 0);
        EXPECT_EQ(UpperInterpret(w.q, kIsYes.data(), 1), 1) << "level 1 reads table 0";
        EXPECT_EQ(UpperInterpret(w.q, kIsYes.data(), 0), 0);
        EXPECT_EQ(UpperInterpret(w.q, kIsYes.data(), -1), 0) << "-1 only sets the flag";
        w.a->conditional = 1;
        EXPECT_EQ(UpperInterpret(w.q, kIsYes.data(), 1), 0) << "the row-selection expression uses it";
        // The flag and the level sit on the query's stack, which outlives the call. They must be
        // back at 0 and -1, or a later plain Interpret would still treat columns as belonging to
        // an upper level.
        STK* stk = QRY_Stack(w.q);
        EXPECT_EQ(stk->upper_flag, 0);
        EXPECT_EQ(stk->upper_level, -1);
    }
}

TEST(Interpret, OuterColumnsClimbAndJoinTheCorrelationSet) {
    Rows w;   // the outer query
    QRY* sub = w.Query(1, 0);
    QRY_SetTable(sub, 0, ExecNewTable(w.st.stmt(), "S", {{"S", 1, 4, 10}}));
    w.AddSubquery(w.q, sub);
    QRY_SetCorrelated(sub, 1);   // one free slot
    // The operands are the number of queries to climb, the table slot there and the column number,
    // so this reads A of w.q.
    const Code outer = P({OP_OUTER_COLUMN, 1, 0, 1, OP_INT1, 5, OP_EQ, OP_END});
    EXPECT_EQ(Interpret(sub, outer.data()), 1);
    EXPECT_EQ(sub->corr[0].col, w.a) << "the outer column takes the free slot";
    EXPECT_EQ(QRY_CorrUnSet(sub), 0);
    // Reads C of the outer query. The one slot is already taken by A, so the column is read but
    // not added, and ncorr stays 1.
    Interpret(sub, P({OP_OUTER_COLUMN, 1, 0, 3, OP_INT1, 1, OP_EQ, OP_END}).data());
    EXPECT_EQ(sub->corr[0].col, w.a) << "a complete set takes no more columns";
    EXPECT_EQ(sub->ncorr, 1);

    // Above an aggregate parent the grouped value of the same name is read.
    QRY* top = w.Query(0, 1, {{"A", 1, 4, 10}});
    ExecSetInt(&QRY_ResultTable(top)->cols[0], 8);
    QRY_SetAggrInit(top, kAggCode, sizeof kAggCode);
    QRY_SetNumSubq(top, 0);
    w.AddSubquery(top, w.q);
    // The same operands gave 5 before. Now w.q sits below an aggregate query whose result column A
    // holds 8, and the grouped value comes in place of the row value.
    EXPECT_EQ(Interpret(sub, P({OP_OUTER_COLUMN, 1, 0, 1, OP_INT1, 8, OP_EQ, OP_END}).data()), 1);
    // Only w.q and top lie above sub, so climbing three levels must fail rather than run off the
    // chain.
    EXPECT_THROW(Interpret(sub, P({OP_OUTER_COLUMN, 3, 0, 1, OP_END}).data()), ErrorTrap);
}

TEST(Interpret, ViewStackHoldsFifteenLevels) {
    Rows w;
    QRY* outer = w.Query(1, 0);
    TAB* ot = ExecNewTable(w.st.stmt(), "OT", {{"A", 1, 4, 10}});
    ExecSetInt(&ot->cols[0], 11);
    QRY_SetTable(outer, 0, ot);
    // The running query belongs to a view's nested statement; the statement reading the view
    // is a SELECT whose branch is the outer query.
    SEL sel{};
    QRY* branches[] = {outer};
    sel.stmt = w.st.stmt();
    sel.nunion = 1;
    sel.queries = branches;
    // The statement now points at sel and branches, which are local to this test. They have to
    // stay valid until the detail is cleared further down.
    STMT_SetDetail(w.st.stmt(), STMT_SELECT, &sel);
    VIEW view{};
    STMT* nested = STMT_NewView(&w.st.con, w.st.stmt(), &view);
    view.stmt = nested;
    QRY* vq = QRY_New(nested, 2, 0, 0);
    QRY_SetTable(vq, 0, w.t0);
    QRY_SetTable(vq, 1, w.t1);

    // Enter, read the outer statement's column, leave, read our own.
    EXPECT_EQ(Interpret(vq, P({OP_VIEW_ENTER, OP_COLUMN, 0, 1, OP_INT1, 11, OP_EQ, OP_VIEW_LEAVE, OP_COLUMN, 0, 1,
                               OP_INT1, 5, OP_EQ, OP_AND, OP_END}).data()), 1);
    // ASSERT stops the test here on failure, because the next checks go through this pointer.
    ASSERT_NE(view.outer, nullptr) << "the column read inside the view is kept by the view";
    EXPECT_EQ(view.outer->next, nullptr) << "only that column";
    EXPECT_EQ(view.outer->col, &ot->cols[0]);
    STMT_Destroy(nested);
    // sel and branches go out of scope before w does, so the statement must be detached from them
    // first.
    STMT_SetDetail(w.st.stmt(), 0, nullptr);

    // Fifteen levels is INTERP_VIEW_DEPTH, so that program must run through, and the sixteenth
    // OP_VIEW_ENTER must fail with the overflow message. Leaving with nothing entered has a
    // message of its own.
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
    // The function name is pushed first, then the two arguments, A = 5 and 2; the first operand of
    // OP_CALL_USER is the argument count. The recorded call "F(5,2)" shows that the order is kept.
    const Code code = Text(OP_STRING, "F") + kA + P({OP_INT1, 2, OP_CALL_USER, 2, 0}) + Text(OP_STRING, "3") +
                      P({OP_EQ, OP_END});
    EXPECT_EQ(w.Run(code), 1);
    EXPECT_EQ(ExecUserFunction::Calls(), std::vector<std::string>{"F(5,2)"});
}

TEST(Interpret, LongValuesBeyondTheDataAreaFailWithTheStacksError) {
    Rows w;
    w.st.con.MaxStackData = 1;   // 1030 bytes of data
    Code code;
    // A string of 400 characters takes at least 400 bytes, so two fit in the 1030 bytes and the
    // third does not. Text copies the characters before the temporary string is destroyed.
    for (int i = 0; i < 3; ++i) code = code + Text(OP_STRING, std::string(400, 'x').c_str());
    code.push_back(OP_END);
    EXPECT_THROW(w.Run(code), ErrorTrap);
    EXPECT_EQ(w.st.LastState(), "S1001");
}

TEST(OpcodeListing, ShowsOperandsInTheirEncodings) {
    // Column 200 needs two operand bytes and column 127 one, so the first instruction is four
    // bytes long and the second three. The jump's operand ends at 15, and its distance of 2 gives
    // the target 0017.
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
    // Two bytes are enough for the longest form. A number up to 127 is stored as it is; a larger
    // one has the high bit set in its first byte, so 200 becomes 0x80 0xC8.
    uint8_t buf[2];
    EXPECT_EQ(OP_PutColumn(buf, 200), 2u);
    EXPECT_EQ(buf[0], 0x80);
    EXPECT_EQ(buf[1], 0xC8);
    EXPECT_EQ(OP_PutColumn(buf, 127), 1u);
    EXPECT_EQ(buf[0], 0x7F);
    const uint8_t* p = buf;
    // The largest number that 15 bits can hold. It fills both bytes with 0xFF, and reading it back
    // must drop the marker bit and give 32767.
    OP_PutColumn(buf, 32767);
    EXPECT_EQ(OP_GetColumn(p), 32767u);
}

}  // namespace
