// Operators of the value stack: arithmetic and its division-by-zero rule, unary operators,
// comparison truth tables with and without NullUnknown and in upper-level runs, coercion
// before comparison, the four-valued logic, GREATEST/LEAST, BETWEEN, LIKE and its key bounds.
#include "engine/exec/ops.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "common/log.h"
#include "engine/exec/num.h"
#include "head/trap.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/child.h"

namespace {

// A value to push: its type and bytes.
struct Val {
    // One of the type codes STK_PushValue accepts, either an SQL_C code or one of the STK codes;
    // it decides how the bytes are read.
    int32_t type;
    // The value in the form the stack stores it. Texts and markers include their closing NUL, so
    // the size handed to the push counts it.
    std::string bytes;
};
// Copies the object's own bytes, so it suits plain numbers and the date, time and timestamp
// structures, but not a type that owns memory.
template <typename T>
Val raw(int32_t type, const T& v) {
    return {type, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}
Val I(int32_t v) { return raw(SQL_C_LONG_CODE, v); }
Val S16(int16_t v) { return raw(SQL_C_SHORT_CODE, v); }
Val D(double v) { return raw(SQL_C_DOUBLE_CODE, v); }
Val F(float v) { return raw(SQL_C_FLOAT_CODE, v); }
// The NUL is added explicitly because std::string::size() does not count its hidden terminator:
// C("x") is two bytes long.
Val C(const std::string& s) { return {SQL_C_CHAR_CODE, s + '\0'}; }
Val LC(const std::string& s) { return {SQL_C_LONGVARCHAR_CODE, s + '\0'}; }
// Goes through the real text conversion instead of hand-made bytes. The value's stored size is
// NUM_Length plus one, so just the used part of the buffer is kept.
Val N(const char* text) {
    uint8_t n[NUM_MAX];
    NUM_FromChar(text, n);
    return {STK_NUMERIC, std::string(reinterpret_cast<char*>(n), NUM_Length(n) + 1)};
}
// The casts do no calendar check, so a test can build an impossible date such as 0,0,0 and expect
// the operator to refuse it.
Val Date(int y, int m, int d) { return raw(SQL_C_DATE_CODE, DATE_STRUCT{int16_t(y), uint16_t(m), uint16_t(d)}); }
Val Time(int h, int m, int s) { return raw(SQL_C_TIME_CODE, TIME_STRUCT{uint16_t(h), uint16_t(m), uint16_t(s)}); }
// Minutes, seconds and fraction stay zero; with hour 0 the value equals the plain date when the
// two are compared.
Val Ts(int y, int mo, int d, int h) {
    return raw(SQL_C_TIMESTAMP_CODE, TIMESTAMP_STRUCT{int16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), 0, 0, 0});
}
// A GUID travels as its 36-character text plus a NUL, not as 16 binary bytes.
Val Guid() { return {SQL_C_GUID_CODE, "6F9619FF-8B86-D011-B42D-00C04FC964FF" + std::string(1, '\0')}; }
// A long binary value starts with its byte count as at least seven decimal digits, then the bytes,
// then a NUL: "ab" becomes "0000002ab" and the NUL. The count is what lets the data hold zero
// bytes.
Val Lvb(const std::string& b) {
    char d[16];
    std::snprintf(d, sizeof d, "%07zu", b.size());
    return {SQL_C_LONGVARBINARY_CODE, std::string(d) + b + '\0'};
}
// For this and the next four markers the type code carries the whole meaning; the single NUL is
// just a payload to push.
const Val Null{STK_NULL, std::string(1, '\0')};
const Val Yes{STK_YES, std::string(1, '\0')};
const Val DK{STK_DONTKNOW, std::string(1, '\0')};
const Val Never{STK_NEVER, std::string(1, '\0')};
const Val Always{STK_ALWAYS, std::string(1, '\0')};

// The size comes from the string, not from a search for a NUL, so values with embedded zero bytes
// arrive whole.
void Push(STK* stk, const Val& v) { STK_PushValue(stk, v.type, v.bytes.data(), v.bytes.size()); }

// The top item as text: "i:5", "d:0.5", "n:1.50", "date:2001-01-02", "'abc'", "NULL" ...
std::string Show(const STK_ITEM& it) {
    // Shared by the numeric, double and date forms, and sized for the longest NUMERIC text.
    char b[NUM_TEXT_MAX];
    switch (it.type) {
    // The item's data is a byte buffer, so the number is copied out rather than read through a
    // cast pointer, which could break alignment and aliasing rules.
    case SQL_C_LONG_CODE: { int32_t v; std::memcpy(&v, it.data, 4); return "i:" + std::to_string(v); }
    // Seventeen significant digits tell any two different doubles apart, so a test sees whether a
    // sum was rounded: an unrounded 0.1 + 0.2 would print 0.30000000000000004.
    case SQL_C_DOUBLE_CODE: { double v; std::memcpy(&v, it.data, 8); std::snprintf(b, sizeof b, "d:%.17g", v); return b; }
    // The NUMERIC text has at least two decimals in the expected results, so 1.5 shows as
    // "n:1.50".
    case STK_NUMERIC: NUM_ToChar(it.data, b, sizeof b); return std::string("n:") + b;
    case SQL_C_DATE_CODE: {
        DATE_STRUCT d; std::memcpy(&d, it.data, sizeof d);
        std::snprintf(b, sizeof b, "date:%04d-%02d-%02d", d.year, d.month, d.day);
        return b;
    }
    case SQL_C_CHAR_CODE: return "'" + std::string(reinterpret_cast<const char*>(it.data)) + "'";
    case STK_NULL: return "NULL";
    case STK_YES: return "YES";
    case STK_DONTKNOW: return "DONTKNOW";
    case STK_NEVER: return "NEVER";
    case STK_ALWAYS: return "ALWAYS";
    // A type without a text form still gives a readable mismatch in the test output instead of a
    // failure inside the helper.
    default: return "type " + std::to_string(it.type);
    }
}

// First in the file: the child must not inherit a log this process has opened already.
TEST(OpsLog, OverflowingSumsAreLogged) {
    ScratchDir dir;
    // The settings file must exist before the child starts logging, and the log is later read from
    // the same directory.
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=0\n");
    ChildResult r = RunInChild([] {
        ResetLogLevel();
        ExecStmt st;
        STK* stk = STK_New(st.stmt());
        // 1e14 is itself accepted as an operand; adding 1 is what passes the limit of the
        // arithmetic and raises 22003.
        STK_PushDouble(stk, 1e14);
        STK_PushDouble(stk, 1);
        try {
            STK_Arithmetic(stk, STK_OP_ADD);
        } catch (const ErrorTrap&) {
            // Exit code 3 reports the expected SQLSTATE and 4 any other one. The child shares no
            // memory with the parent, so the exit code and the log file are the means of telling
            // the parent what happened.
            std::exit(st.LastState() == "22003" ? 3 : 4);
        }
    });
    EXPECT_TRUE(r.ExitedWith(3)) << r.Describe();
    std::string log = ReadFile(dir.Path("vuzedor.log"));
    // The log is searched for fragments, since the text around them, such as the operand values,
    // is not what this test fixes.
    EXPECT_NE(log.find("ERR:"), std::string::npos) << log;
    EXPECT_NE(log.find("Numeric overflow ("), std::string::npos) << log;
}

// The framework builds a new fixture for each test, so connection settings such as DivZeroRtn and
// NullUnknown, and the stack's upper_flag, changed by one test do not reach the next. Within a
// test they last until they are set again.
class Ops : public ::testing::Test {
protected:
    // Declared before the statement, so it is created first and destroyed last: the directory
    // still exists while the statement is torn down.
    ScratchDir dir;   // what the operators log goes here
    ExecStmt st;
    STK* stk = nullptr;
    void SetUp() override { stk = STK_New(st.stmt()); }
    // Pushes the values, runs the operation; the single result left, or "!" and the SQLSTATE.
    std::string Eval(std::initializer_list<Val> vals, const std::function<void(STK*)>& op) {
        // A failed operation may leave operands on the stack and a posted error behind. Clearing
        // both first keeps one case from affecting the next, which matters because the tests run
        // long case tables through one fixture.
        STK_Reset(stk);
        st.ClearPosts();
        try {
            // Values go on in list order, so the last one ends on top. For two operands that makes
            // the first the left and the second the right one.
            for (const Val& v : vals) Push(stk, v);
            op(stk);
        } catch (const ErrorTrap&) {
            // The error's SQLSTATE becomes part of the result text, so failures can stand in the
            // same case tables as values: a division by zero reads "!22012".
            return "!" + st.LastState();
        }
        // An operator that pops too little or too much shows up here as a count, even when the
        // item at the bottom would look right.
        if (stk->count != 1) return "count " + std::to_string(stk->count);
        return Show(stk->items[0]);
    }
    std::string Arith(const Val& l, const Val& r, int code) {
        return Eval({l, r}, [&](STK* s) { STK_Arithmetic(s, code); });
    }
    std::string Rel(const Val& l, const Val& r, int op) {
        return Eval({l, r}, [&](STK* s) { STK_Relop(s, op); });
    }
};

// Integer division cuts toward zero (-7 / 2 is -3) and the remainder takes the sign of the left
// operand (-7 mod 2 is -1). INT32_MIN / -1 must give INT32_MIN, since the plain C++ division would
// be undefined.
TEST_F(Ops, Arithmetic) {
    // Two INTEGER operands stay INTEGER; the numeric mixes in the table, SMALLINT with INTEGER
    // included, come out as DOUBLE. With STK_OP_ADD one NULL makes the result NULL, while
    // STK_OP_SUM returns the other operand and gives NULL for two NULLs.
    struct Case { Val l; Val r; int code; const char* result; };
    // Fractional days are cut, not rounded: 2001-01-01 plus 2.9 is 2001-01-03. A text can take the
    // place of the second date in a subtraction. Results beyond year 9999 and an invalid start
    // date end in 22008.
    const Case cases[] = {
        {I(7), I(2), STK_OP_DIV, "i:3"},          {I(-7), I(2), STK_OP_DIV, "i:-3"},
        {I(7), I(-2), STK_OP_MOD, "i:1"},         {I(-7), I(2), STK_OP_MOD, "i:-1"},
        {I(-7), I(-1), STK_OP_MOD, "i:0"},        {I(INT32_MIN), I(-1), STK_OP_DIV, "i:-2147483648"},
        {I(INT32_MAX), I(1), STK_OP_ADD, "i:-2147483648"},   // integers wrap
        {I(3), I(4), STK_OP_MUL, "i:12"},         {I(3), I(4), STK_OP_SUB, "i:-1"},
        {D(0.1), D(0.2), STK_OP_ADD, "d:0.29999999999999999"},   // exactly the double nearest 0.3
        {D(1e14), I(1), STK_OP_ADD, "!22003"},    {D(-1.5), D(0.25), STK_OP_ADD, "d:-1.25"},
        {D(5.5), D(0.25), STK_OP_SUB, "d:5.25"},  {D(1), D(3), STK_OP_DIV, "d:0.33333333333333331"},
        {D(7), D(2), STK_OP_MOD, "d:1"},          {D(1), D(0), STK_OP_MOD, "!22012"},
        {I(7), I(0), STK_OP_MOD, "!22012"},       {D(1.5), D(2), STK_OP_MUL, "d:3"},
        {Null, I(1), STK_OP_ADD, "NULL"},         {I(1), Yes, STK_OP_MUL, "NULL"},
        {Null, I(1), STK_OP_SUM, "i:1"},          {I(1), Null, STK_OP_SUM, "i:1"},
        {Null, Null, STK_OP_SUM, "NULL"},         {Null, D(2.5), STK_OP_SUM, "d:2.5"},
        {C("2"), I(3), STK_OP_ADD, "d:5"},        {S16(2), I(3), STK_OP_ADD, "d:5"},
        {N("1.5"), I(1), STK_OP_ADD, "d:2.5"},    {C("x"), I(3), STK_OP_ADD, "!22005"},
        {I(1), I(2), 9, "!07006"},
        // dates: plus and minus days, the days between two dates
        {Date(2001, 2, 28), I(1), STK_OP_ADD, "date:2001-03-01"},
        {I(1), Date(2000, 2, 28), STK_OP_ADD, "date:2000-02-29"},
        {Date(2001, 3, 1), I(1), STK_OP_SUB, "date:2001-02-28"},
        {Date(2001, 3, 1), Date(2001, 2, 1), STK_OP_SUB, "i:28"},
        {Date(2001, 3, 1), C("2001-02-01"), STK_OP_SUB, "i:28"},
        {Date(2001, 1, 1), D(2.9), STK_OP_ADD, "date:2001-01-03"},
        {Date(2001, 1, 1), I(2), STK_OP_MUL, "!07006"},
        {Date(2001, 1, 1), Null, STK_OP_ADD, "NULL"},
        {Date(9999, 12, 31), I(1), STK_OP_ADD, "!22008"},
        {Date(0, 0, 0), I(1), STK_OP_ADD, "!22008"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Arith(c.l, c.r, c.code), c.result) << c.l.type << " " << c.r.type << " op " << c.code;
}

TEST_F(Ops, DivisionByZeroFollowsDivZeroRtn) {
    struct Case { int rule; const char* ints; const char* doubles; };
    // Rule 0 gives a zero of the operands' type and rule 1 gives NULL. Rule 5 stands for a value
    // with no meaning of its own and behaves like 9, raising the error.
    const Case cases[] = {{0, "i:0", "d:0"}, {1, "NULL", "NULL"}, {9, "!22012", "!22012"}, {5, "!22012", "!22012"}};
    for (const Case& c : cases) {
        // Changed on the live connection between evaluations, so the rule has to be read at each
        // division and not kept from when the stack was made.
        st.con.DivZeroRtn = c.rule;
        EXPECT_EQ(Arith(I(7), I(0), STK_OP_DIV), c.ints) << c.rule;
        EXPECT_EQ(Arith(D(7), D(0), STK_OP_DIV), c.doubles) << c.rule;
        // The remainder does not consult the rule: even with 0 or 1 set, it raises the error.
        EXPECT_EQ(Arith(I(7), I(0), STK_OP_MOD), "!22012") << c.rule;   // remainder: always
    }
}

// NEVER and ALWAYS swap under both NOT and negation, while NULL and DONTKNOW come back unchanged.
// NOT keeps the operand's type, giving "d:1" for 0.0. Texts and STK_YES are refused with 07006.
TEST_F(Ops, UnaryOperators) {
    struct Case { Val v; int code; const char* result; };
    const Case cases[] = {
        {I(0), STK_OP_NOT, "i:1"},       {I(5), STK_OP_NOT, "i:0"},        {I(5), STK_OP_NEG, "i:-5"},
        {I(INT32_MIN), STK_OP_NEG, "i:-2147483648"},
        {D(0), STK_OP_NOT, "d:1"},       {D(2.5), STK_OP_NOT, "d:0"},      {D(2.5), STK_OP_NEG, "d:-2.5"},
        {N("1.5"), STK_OP_NEG, "n:-1.50"}, {N("1.5"), STK_OP_NOT, "n:1.50"},
        {Null, STK_OP_NEG, "NULL"},      {DK, STK_OP_NOT, "DONTKNOW"},
        {Never, STK_OP_NOT, "ALWAYS"},   {Always, STK_OP_NEG, "NEVER"},
        {C("1"), STK_OP_NEG, "!07006"},  {Yes, STK_OP_NOT, "!07006"},
        // 126 integer digits fit a positive value only: negated it would read as zero.
        {N(std::string(126, '9').c_str()), STK_OP_NEG, "!22003"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval({c.v}, [&](STK* s) { STK_Unary(s, c.code); }), c.result) << c.v.type << " " << c.code;
}

// The comparison truth table: for each operand pair, the results of = <> < > <= >= IS.
TEST_F(Ops, ComparisonTruthTables) {
    // This order fixes the meaning of the digits in the tables below: the first digit is =, the
    // last is IS. Reordering it means rewriting every row.
    const int ops[7] = {STK_REL_EQ, STK_REL_NE, STK_REL_LT, STK_REL_GT, STK_REL_LE, STK_REL_GE, STK_REL_IS};
    struct Pair { Val l; Val r; const char* name; };
    // The order matches the rows of each table. The first two pairs have no NULL, and their rows
    // are the same under all four settings.
    const Pair pairs[5] = {{I(1), I(1), "1,1"}, {I(1), I(2), "1,2"}, {Null, I(1), "N,1"},
                           {I(1), Null, "1,N"}, {Null, Null, "N,N"}};
    struct Table { int null_unknown; int upper; const char* rows[5]; };
    // Reading "0100000" for NULL against 1: just <> is true. With NullUnknown set that row becomes
    // all zeros, and two NULLs match under IS alone. With upper set, NULL ranks below a value, so
    // "0110100" has <>, < and <= true, and two NULLs satisfy the four ordering operators as well.
    const Table tables[] = {
        {0, 0, {"1000111", "0110100", "0100000", "0100000", "1000001"}},
        {1, 0, {"1000111", "0110100", "0000000", "0000000", "0000001"}},
        {0, 1, {"1000111", "0110100", "0110100", "0101010", "1011111"}},
        {1, 1, {"1000111", "0110100", "0010100", "0001010", "0011111"}},
    };
    for (const Table& t : tables) {
        st.con.NullUnknown = t.null_unknown;
        // Written straight to the stack, and it has to survive the STK_Reset that Eval does before
        // each comparison.
        stk->upper_flag = t.upper;
        for (int p = 0; p < 5; ++p) {
            std::string got;
            // Anything but INTEGER 1 becomes '0', an error included, so an unexpected failure
            // shows in the message as a false digit.
            for (int op : ops) got += Rel(pairs[p].l, pairs[p].r, op) == "i:1" ? '1' : '0';
            EXPECT_EQ(got, t.rows[p]) << pairs[p].name << " NullUnknown " << t.null_unknown << " upper " << t.upper;
        }
    }
}

// Both operands are brought to a common type before comparing. Unlike in the arithmetic, SMALLINT
// with INTEGER stays INTEGER here. CHAR converts for INTEGER but is refused for SMALLINT.
TEST_F(Ops, ComparisonCoercion) {
    struct Case { Val l; Val r; int op; const char* result; };
    // The tolerance cases differ by 1e-11, which is below 1e-10, so = is true and > must be false
    // for the same pair. The NULL cases run with the default settings and so follow the table's
    // first block, where <> is true. 0x30 is no relational code and ends in 07006.
    const Case cases[] = {
        {F(1.5f), I(1), STK_REL_EQ, "i:0"},        // FLOAT goes with DOUBLE, not cut to an integer
        {F(1.0f), I(1), STK_REL_EQ, "i:1"},
        {I(1), F(1.5f), STK_REL_LT, "i:1"},
        {S16(3), I(3), STK_REL_EQ, "i:1"},         // SMALLINT with INTEGER stays INTEGER
        {C("1.5"), I(1), STK_REL_GT, "i:1"},       // a text with a point: DOUBLE
        {C("12"), I(12), STK_REL_EQ, "i:1"},
        {N("1.50"), D(1.5), STK_REL_EQ, "i:1"},
        {N("2"), I(1), STK_REL_GT, "i:1"},
        {Date(2001, 1, 2), C("2001-01-02"), STK_REL_EQ, "i:1"},
        {Ts(2001, 1, 2, 0), Date(2001, 1, 2), STK_REL_EQ, "i:1"},
        {Ts(2001, 1, 2, 5), Date(2001, 1, 2), STK_REL_GT, "i:1"},
        {Time(1, 2, 3), C("01:02:03"), STK_REL_EQ, "i:1"},
        {LC("abc"), C("abc"), STK_REL_EQ, "i:1"},
        {D(0.30000000001), D(0.3), STK_REL_EQ, "i:1"},   // predicates keep the 1e-10 tolerance
        {D(0.30000000001), D(0.3), STK_REL_GT, "i:0"},
        {Guid(), Guid(), STK_REL_EQ, "i:1"},
        // a NULL decides whatever the other type
        {Null, Time(1, 2, 3), STK_REL_EQ, "i:0"},  {Time(1, 2, 3), Null, STK_REL_NE, "i:1"},
        {Null, Guid(), STK_REL_EQ, "i:0"},         {Null, Lvb("ab"), STK_REL_LT, "i:0"},
        {Null, LC("x"), STK_REL_IS, "i:0"},
        // STK_YES makes any comparison true
        {Yes, I(1), STK_REL_LT, "i:1"},            {C("x"), Yes, STK_REL_EQ, "i:1"},
        // pairs without a common type
        {Lvb("ab"), C("ab"), STK_REL_EQ, "!07006"}, {C("1"), S16(1), STK_REL_EQ, "!07006"},
        {Guid(), C("x"), STK_REL_EQ, "!07006"},
        {I(1), I(1), 0x30, "!07006"},
    };
    for (const Case& c : cases) EXPECT_EQ(Rel(c.l, c.r, c.op), c.result) << c.l.type << " " << c.r.type << " op " << c.op;
}

// With one NULL the order is 1 on either side, so it says nothing about rank; a caller has to look
// at the mask first. STK_YES reports equality with an empty mask.
TEST_F(Ops, CompareGivesTheOrderAndTheNullMask) {
    struct Case { Val l; Val r; int cmp; int mask; };
    const Case cases[] = {{I(1), I(2), -1, 0}, {C("b"), C("a"), 1, 0}, {Null, I(2), 1, 1},
                          {I(2), Null, 1, 2},  {Null, Null, 0, 3},     {Yes, I(2), 0, 0}};
    for (const Case& c : cases) {
        STK_Reset(stk);
        Push(stk, c.l);
        Push(stk, c.r);
        // Starts at a value no case expects, so a call that fails to write the mask is noticed.
        int mask = -1;
        EXPECT_EQ(STK_CmpVal(stk, &mask), c.cmp);
        EXPECT_EQ(mask, c.mask);
        // The comparison consumes both operands even when a NULL decides the outcome.
        EXPECT_EQ(stk->count, 0);
    }
    EXPECT_EQ(Eval({C("a"), C("b")}, STK_Compare), "i:-1");
}

TEST_F(Ops, FourValuedLogic) {
    // 7 is used as the true integer so that a result made new can be told from an operand passed
    // through: 7 AND 7 gives 1, but 7 AND ALWAYS gives 7.
    const Val operands[5] = {I(0), I(7), DK, Never, Always};
    const char* names[5] = {"0", "7", "DK", "NEVER", "ALWAYS"};
    // [left][right]
    const char* and_table[5][5] = {
        {"i:0", "i:0", "i:0", "NEVER", "i:0"},
        {"i:0", "i:1", "DONTKNOW", "NEVER", "i:7"},
        {"i:0", "DONTKNOW", "DONTKNOW", "NEVER", "DONTKNOW"},
        {"NEVER", "NEVER", "NEVER", "NEVER", "NEVER"},
        {"i:0", "i:7", "DONTKNOW", "NEVER", "ALWAYS"},
    };
    // ALWAYS wins every OR and NEVER gives way to the other operand, the mirror of AND, where
    // NEVER wins and ALWAYS gives way. DONTKNOW yields to a true integer in OR and to 0 in AND.
    const char* or_table[5][5] = {
        {"i:0", "i:1", "DONTKNOW", "i:0", "ALWAYS"},
        {"i:1", "i:1", "i:1", "i:7", "ALWAYS"},
        {"DONTKNOW", "i:1", "DONTKNOW", "DONTKNOW", "ALWAYS"},
        {"i:0", "i:7", "DONTKNOW", "NEVER", "ALWAYS"},
        {"ALWAYS", "ALWAYS", "ALWAYS", "ALWAYS", "ALWAYS"},
    };
    // Running all 25 ordered pairs also checks that swapping the operands does not change the
    // result, as both tables are symmetric.
    for (int l = 0; l < 5; ++l) {
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(Eval({operands[l], operands[r]}, [](STK* s) { STK_LogOp(s, STK_OP_AND); }), and_table[l][r])
                << names[l] << " AND " << names[r];
            EXPECT_EQ(Eval({operands[l], operands[r]}, [](STK* s) { STK_LogOp(s, STK_OP_OR); }), or_table[l][r])
                << names[l] << " OR " << names[r];
        }
    }
    // STK_YES and NULL are not among the truth values, so both operators are expected to refuse
    // them instead of treating them as true or unknown.
    EXPECT_EQ(Eval({Yes, I(1)}, [](STK* s) { STK_LogOp(s, STK_OP_AND); }), "!07006");
    EXPECT_EQ(Eval({I(1), Null}, [](STK* s) { STK_LogOp(s, STK_OP_OR); }), "!07006");
}

TEST_F(Ops, GreatestLeastAndBetween) {
    EXPECT_EQ(Eval({I(3), I(9), I(4)}, [](STK* s) { STK_MinMax(s, 3, STK_GREATEST); }), "i:9");
    EXPECT_EQ(Eval({I(3), I(9), I(4)}, [](STK* s) { STK_MinMax(s, 3, STK_LEAST); }), "i:3");
    // The result has the type of the winning comparison value, here DOUBLE, though the first
    // argument is an INTEGER.
    EXPECT_EQ(Eval({I(1), D(2.5)}, [](STK* s) { STK_MinMax(s, 2, STK_GREATEST); }), "d:2.5");
    EXPECT_EQ(Eval({C("pear"), C("apple"), C("zoo")}, [](STK* s) { STK_MinMax(s, 3, STK_LEAST); }), "'apple'");
    EXPECT_EQ(Eval({I(3)}, [](STK* s) { STK_MinMax(s, 33, STK_GREATEST); }), "!S1001");
    // values below the n are kept
    EXPECT_EQ(Eval({I(100), I(3), I(9)}, [](STK* s) {
                  // The greatest of 3 and 9 replaces just those two, leaving 100 beneath it, so
                  // the addition gives 109.
                  STK_MinMax(s, 2, STK_GREATEST);
                  STK_Arithmetic(s, STK_OP_ADD);
              }),
              "i:109");
    // the compiler's order: high, value, low, value; the row-selection order: value, low, value, high
    EXPECT_EQ(Eval({I(10), I(5), I(1), I(5)}, STK_Between), "i:1");
    EXPECT_EQ(Eval({I(10), I(11), I(1), I(11)}, STK_Between), "i:0");
    // In the other order the pops give a = 10, b = 5, c = 1, d = 5: 1 <= 5 and 10 >= 5. One
    // operator thus serves both layouts, as each pair still sets a low side against a high side.
    EXPECT_EQ(Eval({I(5), I(1), I(5), I(10)}, STK_Between), "i:1");
    EXPECT_EQ(Eval({I(0), I(1), I(0), I(10)}, STK_Between), "i:0");
}

TEST_F(Ops, LikeOnTexts) {
    struct Case { Val value; const char* pattern; Val escape; int match; };
    // An escape of INTEGER 0 means there is no ESCAPE clause, and backslash applies. A given
    // escape may be a text or a character code, as C("!") and I('!') show. The pattern must cover
    // the whole value, and letter case counts.
    const Case cases[] = {
        {C("abc"), "a%", I(0), 1},          {C("abc"), "a_c", I(0), 1},
        {C("abc"), "a\\%c", I(0), 0},       {C("a%c"), "a\\%c", I(0), 1},   // backslash without ESCAPE
        {C("abc"), "%b%", I(0), 1},         {C("abc"), "%d%", I(0), 0},
        {C(""), "%", I(0), 1},              {C(""), "_", I(0), 0},
        {C("abc"), "abc%%", I(0), 1},       {C("abc"), "ab", I(0), 0},
        {C("a_c"), "a!_c", C("!"), 1},      {C("abc"), "a!_c", C("!"), 0},
        {C("a_c"), "a!_c", I('!'), 1},      {C("abc"), "ABC", I(0), 0},
        {C("ab\\"), "ab\\", I(0), 1},       // a pattern ending in the escape character
        {C("mississippi"), "%iss%ppi", I(0), 1},
        {C("aXbXc"), "%X%X%", I(0), 1},     {C("aXb"), "%X%X%", I(0), 0},
        {C("abc   "), "abc", I(0), 1},      // the value's trailing blanks are cut on pop
        {Null, "%", I(0), 0},
        // The escape is taken as given, a blank included, and tested after '%' and '_'.
        {C("a%"), "a %", C(" "), 1},        {C("ab"), "a %", C(" "), 0},
        {C("ab"), "%%", C("%"), 1},         {C(""), "%%", C("%"), 1},
        {C("ab"), "a%", C("%"), 1},         {C("ab"), "__", C("_"), 1},
        {C("a\%"), "a\%", C(" "), 1},     // with another escape a backslash is a plain character
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval({c.value, C(c.pattern), c.escape}, STK_Like), c.match ? "i:1" : "i:0")
            << c.value.bytes << " LIKE " << c.pattern;
    // A NULL pattern gives plain 0, just as a NULL value does, while an INTEGER in either place is
    // a type error.
    EXPECT_EQ(Eval({C("abc"), Null, I(0)}, STK_Like), "i:0");
    EXPECT_EQ(Eval({I(1), C("%"), I(0)}, STK_Like), "!07006");
    EXPECT_EQ(Eval({C("1"), I(1), I(0)}, STK_Like), "!07006");
}

TEST_F(Ops, LikeWithAPathologicalPatternFinishes) {
    // Exponential for a matcher that tries every split of every '%'.
    std::string value(20000, 'a');
    std::string pattern;
    // Thirty "%a" groups can be spread over 20000 letters in an enormous number of ways, and the
    // final "%b" fails for each of them because the value has no 'b'.
    for (int i = 0; i < 30; ++i) pattern += "%a";
    pattern += "%b";
    EXPECT_EQ(Eval({C(value), C(pattern), I(0)}, STK_Like), "i:0");
    // The counterpart with a 'b' at the end matches, so the quick answer above is not simply a
    // refusal of long patterns.
    EXPECT_TRUE(STK_LikeText((value + "b").c_str(), pattern.c_str(), '\\'));
}

TEST_F(Ops, LikeOnBinaryValues) {
    // The bytes are 01, 02 and 41. Hex groups must occur in the pattern's order, so x01x02 matches
    // and x02x01 does not; a pattern without a hex group matches nothing here.
    std::string bytes("\x01\x02\x41", 3);
    struct Case { const char* pattern; int match; };
    const Case cases[] = {
        {"0x'x41'...", 1},          // the last byte equals a one-byte pattern
        {"abcx01x02def", 1},        {"abcx02x01def", 0}, {"abcx01x02x41def", 1},
        {"abcdef", 0},              {"abcx4def", 0},     {"abcxZZdef", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval({Lvb(bytes), C(c.pattern), I(0)}, STK_Like), c.match ? "i:1" : "i:0") << c.pattern;
    // The explicit length keeps the leading zero byte in the string. The search has to go by the
    // stored count, since stopping at the first NUL would miss the 41 behind it.
    EXPECT_EQ(Eval({Lvb(std::string("\0\x41", 2)), C("abcx41def"), I(0)}, STK_Like), "i:1");
}

// The prefix runs up to the first wildcard, with escapes resolved; the low key is that prefix and
// the high key adds a 0xFF byte. For "a!%b_" with '!' the literal % and the b are kept and _ ends
// it: "a%b". Without a wildcard both keys are the text itself.
TEST_F(Ops, LikeKeyBounds) {
    struct Case { const char* pattern; int escape; const char* lo; const char* hi; };
    const Case cases[] = {
        {"ab%c", '\\', "ab", "ab\xFF"},
        {"ab\\%c%", '\\', "ab%c", "ab%c\xFF"},
        {"abc", '\\', "abc", "abc"},
        {"a!%b_", '!', "a%b", "a%b\xFF"},
        {"a\\%", '!', "a\\", "a\\\xFF"},     // with another escape a backslash is a plain character
        {"%abc", '\\', "", "\xFF"},
        {"abc", STK_LIKE_ESCAPE_UNKNOWN, "", "\xFF"},   // no prefix without the escape character
        {"a %b%", ' ', "a%b", "a%b\xFF"},            // a blank escape
        {"ab%%", '%', "ab", "ab\xFF"},               // '%' stays a wildcard, as in the matcher
    };
    for (const Case& c : cases) {
        // The bound functions replace the pattern on top, so it is pushed afresh for the low and
        // the high key.
        EXPECT_EQ(Eval({C(c.pattern)}, [&](STK* s) { STK_LikeLo(s, c.escape); }), "'" + std::string(c.lo) + "'")
            << c.pattern;
        EXPECT_EQ(Eval({C(c.pattern)}, [&](STK* s) { STK_LikeHi(s, c.escape); }), "'" + std::string(c.hi) + "'")
            << c.pattern;
    }
    // Called with the default escape; a pattern that is not CHAR is refused.
    EXPECT_EQ(Eval({I(1)}, [](STK* s) { STK_LikeLo(s); }), "!07006");
}

}  // namespace
