// Tests of the scalar functions: one table of cases per family, run as byte code
// (arguments pushed, OP_CALL_SFN, then the result converted to text and compared).
#include "engine/exec/sfn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/exec/interp.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/stk.h"
#include "engine/api/qry.h"
#include "head/trap.h"
#include "engine/compiler/ptree.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/exec_tables.h"

namespace {

// An argument: a literal pushed by its own instruction.
struct Arg {
    // The kind picks the instruction that Emit writes and the field that holds the value: i for
    // Int, d for Dbl, text for Str, Date, Time, Stamp and Lvb, and none for Null.
    enum Kind { Str, Int, Dbl, Null, Date, Time, Stamp, Lvb } kind;
    std::string text;
    int32_t i = 0;
    double d = 0;
};
Arg S(const std::string& s) { return Arg{Arg::Str, s}; }
Arg I(int32_t i) { return Arg{Arg::Int, "", i}; }
// Arg is an aggregate filled in member order (kind, text, i, d), so the 0 only fills i on the way
// to d.
Arg D(double d) { return Arg{Arg::Dbl, "", 0, d}; }
Arg N() { return Arg{Arg::Null, ""}; }
Arg Dt(const char* s) { return Arg{Arg::Date, s}; }
Arg Tm(const char* s) { return Arg{Arg::Time, s}; }
Arg Ts(const char* s) { return Arg{Arg::Stamp, s}; }
Arg Lvb(const char* s) { return Arg{Arg::Lvb, s}; }   // a LONGVARBINARY column: 7 length digits, bytes

// Appends the one instruction that pushes this argument. Literals travel inside the byte code as
// operands, so calling Emit for the arguments from left to right leaves the last one on top of the
// stack, where the handlers expect it.
void Emit(std::vector<uint8_t>& c, const Arg& a) {
    // Text operands carry no length. The closing zero is their only end mark, so a literal with a
    // zero byte inside cannot be expressed this way.
    auto text = [&](uint8_t op) {
        c.push_back(op);
        c.insert(c.end(), a.text.begin(), a.text.end());
        c.push_back(0);
    };
    switch (a.kind) {
    case Arg::Str: text(OP_STRING); break;
    case Arg::Date: text(OP_DATE); break;
    case Arg::Time: text(OP_TIME); break;
    case Arg::Stamp: text(OP_TIMESTAMP); break;
    case Arg::Null: c.push_back(OP_NULL); break;
    // The operands are table index 0 and column number 9, the column L that Eval creates. The
    // bytes themselves are not in the code, so Eval must store them in the column before the run,
    // and one call can carry only one distinct Lvb value.
    case Arg::Lvb: c.insert(c.end(), {OP_COLUMN, 0, 9}); break;
    case Arg::Int: {
        c.push_back(OP_LONG);
        // The operand is written in the machine's own byte order and at whatever offset the code
        // has reached. Copying through a byte array avoids an unaligned int32_t write into the
        // vector.
        uint8_t b[4];
        std::memcpy(b, &a.i, 4);
        c.insert(c.end(), b, b + 4);
        break;
    }
    case Arg::Dbl: {
        c.push_back(OP_DOUBLE);
        uint8_t b[8];
        std::memcpy(b, &a.d, 8);
        c.insert(c.end(), b, b + 8);
        break;
    }
    }
}

// Evaluates name(args) on a one-table query and gives the result as text ("NULL" for NULL), or
// "ERR <state> <text>". A LONGVARBINARY argument is read from the table's column L (9).
struct Eval {
    // Members are initialised in declaration order, and both q and t0 are built from st.stmt(), so
    // st has to stay first.
    ExecStmt st;
    QRY* q = QRY_New(st.stmt(), 1, 0, 0);
    // Column number 9 must agree with the operand that Emit writes for an Lvb argument; -4 is
    // ODBC's type code for LONGVARBINARY.
    TAB* t0 = ExecNewTable(st.stmt(), "T0", {{"L", 9, -4, 100}});
    Eval() { QRY_SetTable(q, 0, t0); }
    // Builds a small program (push the arguments, call the function, push 1, end), runs it and
    // turns what is left on the stack into text. The object may be called again, as the RAND test
    // does, so nothing here may depend on a fresh statement.
    std::string operator()(const char* name, std::vector<Arg> args) {
        int n = SFN_FuncNo(name);
        EXPECT_GE(n, 0) << name;
        std::vector<uint8_t> code;
        for (const Arg& a : args) {
            if (a.kind == Arg::Lvb) ExecSetText(&t0->cols[0], a.text.c_str());
            Emit(code, a);
        }
        // OP_CALL_SFN is followed by the function number and the count of arguments actually
        // passed, one byte each. The count is what tells LOCATE with two arguments from LOCATE
        // with three.
        code.push_back(OP_CALL_SFN);
        code.push_back(static_cast<uint8_t>(n));
        code.push_back(static_cast<uint8_t>(args.size()));
        code.push_back(OP_INT1);
        code.push_back(1);
        code.push_back(OP_END);   // the result stays beneath the 1 that the run consumes
        // Drops messages of an earlier call on the same object, so that the state and text read
        // after an error belong to this run.
        st.ClearPosts();
        try {
            Interpret(q, code.data());
        } catch (const ErrorTrap&) {
            // The state and the text are joined by a blank even when the text is empty, which is
            // why some expected values end in one, such as "ERR 22008 ".
            return "ERR " + st.LastState() + " " + st.LastText();
        }
        STK* stk = QRY_Stack(q);
        // Exactly one value may remain: a handler that pops too few or too many arguments, or
        // pushes more than one result, shows up here as a wrong count rather than as a wrong
        // value.
        if (stk->count != 1) return "stack holds " + std::to_string(stk->count);
        const STK_ITEM* top = STK_Top(stk);
        if (top->type == STK_NULL) return "NULL";
        // Doubles are compared as text with ten significant digits, which hides noise in the last
        // binary places: pi gives 3.141592654 and 1024.0 gives 1024.
        if (top->type == SQL_C_DOUBLE_CODE) {
            double d;
            std::memcpy(&d, top->data, 8);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.10g", d);
            return buf;
        }
        // These types are read in place because STK_PopChar would trim trailing blanks, and LTRIM
        // of "  a " must still show "a ". A LONGVARBINARY value shows its seven length digits
        // followed by its bytes, as in "0000003ell".
        if (top->type == SQL_C_LONGVARBINARY_CODE || top->type == SQL_C_CHAR_CODE)
            return std::string(reinterpret_cast<const char*>(top->data));   // trailing blanks kept
        // Integers, dates, times and timestamps arrive here and are converted to text by the stack
        // itself.
        return STK_PopChar(stk);
    }
};

// want is compared with the text form that Eval returns, so a numeric result is written as its
// digits, NULL as "NULL" and a failure as "ERR", the state and the message.
struct Case {
    const char* name;
    std::vector<Arg> args;
    std::string want;
};

// A new Eval for each case keeps the column contents, stack and posted errors of one case from
// reaching the next. The function name is the failure message, as the table gives no other hint of
// which case broke.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Eval e;
        EXPECT_EQ(e(c.name, c.args), c.want) << c.name;
    }
}

// Short enough to be a text argument (at most 254 characters), yet two of them make 400 and so
// overrun the 256 characters a string result may have. With 57 more characters the result is 257,
// one too many.
const std::string k200(200, 'a');
const std::string k256(256, 'b');
const std::string kDataErr = "ERR S1000 Data Error in Scalar Function ";

// Limits worth knowing: ASCII is signed, so byte 0xE9 (233) gives 233 - 256 = -23. DIFFERENCE
// subtracts the numbers in the SOUNDEX codes, 163 - 150 = 13, so 0 means alike. REPEAT of "ab" 129
// times needs 258 characters and fails. INSERT may start one past the end, which appends (position
// 4 in "abc"), but the replaced span may not run over the end (position 6, length 2 in "abcdef").
TEST(ScalarFunctions, String) {
    // LOCATE takes its third argument as the start, so searching "abcb" from 3 finds the b at 4.
    // POSITION does not: "c" in "abc" with 7 still gives 3. SUBBLOB counts bytes from 1 after the
    // length digits and writes new digits for the piece it cuts, so position 4 and length 9 of
    // "hello" give "0000002lo".
    RunCases({
        {"ASCII", {S("A")}, "65"},
        {"ASCII", {S("\xE9")}, "-23"},
        {"ASCII", {S("")}, "0"},
        {"CHAR", {I(65)}, "A"},
        {"CHAR", {I(256)}, ""},
        {"CONCAT", {S("ab"), S("cd")}, "abcd"},
        {"CONCAT", {S(k200), S(k200)}, kDataErr + "CONCAT"},
        {"concat", {S("x"), N()}, "NULL"},
        {"DIFFERENCE", {S("Robert"), S("Rupert")}, "0"},
        {"DIFFERENCE", {S("Robert"), S("Rubin")}, "13"},   // R163, R150
        {"INSERT", {S("abcdef"), I(2), I(3), S("XY")}, "aXYef"},
        {"INSERT", {S("abcdef"), I(5), I(2), S("XY")}, "abcdXY"},   // replaces the last characters
        {"INSERT", {S("abc"), I(4), I(0), S("d")}, "abcd"},
        {"INSERT", {S("abcdef"), I(6), I(2), S("XY")}, kDataErr + "INSERT"},
        {"INSERT", {S("abc"), I(0), I(1), S("X")}, kDataErr + "INSERT"},
        {"INSERT", {S("abc"), I(1), I(-1), S("X")}, kDataErr + "INSERT"},
        {"INSERT", {S(k200), I(1), I(0), S(std::string(57, 'c'))}, kDataErr + "INSERT"},
        {"LCASE", {S("AbC")}, "abc"},
        {"UCASE", {S("AbC")}, "ABC"},
        {"LEFT", {S("abc"), I(2)}, "ab"},
        {"LEFT", {S("abc"), I(9)}, "abc"},
        {"LEFT", {S("abc"), I(-1)}, kDataErr + "LEFT"},
        {"LEFT", {N(), I(2)}, "NULL"},
        {"LENGTH", {S("ab  ")}, "2"},
        {"LOCATE", {S("b"), S("abcb")}, "2"},
        {"LOCATE", {S("b"), S("abcb"), I(3)}, "4"},
        {"LOCATE", {S("b"), S("abcb"), I(9)}, "0"},
        {"LOCATE", {S("z"), S("abcb")}, "0"},
        {"POSITION", {S(""), S("abc")}, "1"},
        {"POSITION", {S("c"), S("abc"), I(7)}, "3"},
        {"LTRIM", {S("  a ")}, "a "},
        {"RTRIM", {S("  a ")}, "  a"},
        {"TRIM", {S("  a ")}, "a"},
        {"REPEAT", {S("ab"), I(3)}, "ababab"},
        {"REPEAT", {S("ab"), I(-1)}, kDataErr + "REPEAT"},
        {"REPEAT", {S("ab"), I(129)}, kDataErr + "REPEAT"},
        {"REPEAT", {S(""), I(2000000000)}, ""},   // answered at once, not after 2e9 empty copies
        {"REPLACE", {S("aaa"), S("a"), S("ba")}, "bababa"},
        {"REPLACE", {S("abc"), S(""), S("x")}, "abc"},
        {"REPLACE", {S(k200), S("a"), S("aa")}, kDataErr + "REPLACE"},
        {"RIGHT", {S("abc"), I(2)}, "bc"},
        {"RIGHT", {S("abc"), I(-2)}, kDataErr + "RIGHT"},
        {"SOUNDEX", {S("Robert")}, "R163"},
        {"SOUNDEX", {S("Tymczak")}, "T522"},
        {"SOUNDEX", {S("A")}, "A000"},
        {"SOUNDEX", {S("")}, ""},
        {"SPACE", {I(3)}, "   "},
        {"SPACE", {I(257)}, kDataErr + "SPACE"},
        {"SPACE", {I(-1)}, kDataErr + "SPACE"},
        {"SUBSTRING", {S("abc"), I(2), I(5)}, "bc"},
        {"SUBSTRING", {S("abc"), I(5), I(2)}, ""},
        {"SUBSTRING", {S("abc"), I(0), I(1)}, kDataErr + "SUBSTRING"},
        {"SUBSTRING", {S("abc"), I(1), I(-1)}, kDataErr + "SUBSTRING"},
        {"SUBBLOB", {Lvb("0000005hello"), I(2), I(3)}, "0000003ell"},
        {"SUBBLOB", {Lvb("0000005hello"), I(4), I(9)}, "0000002lo"},
        {"SUBBLOB", {Lvb("0000005hello"), I(9), I(3)}, "0000000"},
        {"SUBBLOB", {Lvb("0000005hello"), I(0), I(3)}, kDataErr + "SUBBLOB"},
        {"SUBBLOB", {Lvb("0000099ab"), I(1), I(2)}, "0000002ab"},   // a length beyond the value is cut
        {"UCASE", {Lvb("0000002ab")}, "ERR S1000 Data Error: Longvarbinary columns not supported in Scalar String functions"},
    });
}

// ROUND takes halves away from zero (2.5 to 3, -2.5 to -3), and a negative count rounds left of
// the point, so 1234 with -2 gives 1200. It gives 1.01 for 1.005 although the nearest double lies
// slightly below 1.005. TRUNCATE cuts towards zero, and MOD takes the sign of its first operand,
// so -7 and 3 give -1.
TEST(ScalarFunctions, Numeric) {
    RunCases({
        {"ABS", {D(-2.5)}, "2.5"},
        {"ABS", {I(-3)}, "3"},
        {"SIN", {D(0)}, "0"},
        {"CEILING", {D(-0.5)}, "0"},   // -0.0 is pushed as 0.0
        {"FLOOR", {D(2.7)}, "2"},
        {"ACOS", {D(2)}, "NULL"},
        {"ASIN", {D(-1.5)}, "NULL"},
        {"ASIN", {D(1)}, "1.570796327"},
        {"ATAN2", {D(0), D(0)}, "NULL"},
        {"ATAN2", {D(1), D(0)}, "1.570796327"},
        {"COT", {D(0)}, "NULL"},
        {"DEGREES", {D(3.141592653589793)}, "180"},
        {"RADIANS", {D(180)}, "3.141592654"},
        {"LOG", {D(0)}, "NULL"},
        {"LOG", {D(1)}, "0"},
        {"LOG10", {D(-1)}, "NULL"},
        {"LOG10", {D(1000)}, "3"},
        {"MOD", {I(-7), I(3)}, "-1"},
        {"MOD", {I(7), I(-1)}, "0"},
        {"MOD", {I(7), I(0)}, "NULL"},
        {"PI", {}, "3.141592654"},
        {"POWER", {D(2), D(10)}, "1024"},
        {"POWER", {D(0), D(-1)}, "NULL"},
        {"POWER", {D(-8), D(0.5)}, "NULL"},
        {"POWER", {D(-2), D(3)}, "-8"},
        {"ROUND", {D(2.5), I(0)}, "3"},
        {"ROUND", {D(-2.5), I(0)}, "-3"},
        {"ROUND", {D(1234), I(-2)}, "1200"},
        {"ROUND", {D(1.005), I(2)}, "1.01"},
        {"ROUND", {D(5), I(400)}, "5"},
        {"TRUNCATE", {D(-2.57), I(1)}, "-2.5"},
        {"TRUNCATE", {D(2.99), I(0)}, "2"},
        {"SIGN", {D(-0.1)}, "-1"},
        {"SIGN", {D(0)}, "0"},
        {"SQRT", {D(-1)}, "NULL"},
        {"SQRT", {D(9)}, "3"},
        {"EXP", {N()}, "NULL"},
    });
}

// Uses one Eval throughout, so the seeded calls and the unseeded draws after them run on the same
// statement.
TEST(ScalarFunctions, RandStaysInTheUnitInterval) {
    Eval e;
    std::string first = e("RAND", {I(7)});
    EXPECT_EQ(e("RAND", {I(7)}), first) << "the same seed gives the same value";
    for (int i = 0; i < 200; ++i) {
        // std::stod throws on text that is no number, so a "NULL" or "ERR" result fails the test
        // too. The upper bound below is inclusive: exactly 1.0 is accepted.
        double d = std::stod(e("RAND", {}));
        EXPECT_GE(d, 0.0);
        EXPECT_LE(d, 1.0);
    }
}

// DAYOFWEEK counts from Sunday as 1. DAYOFYEAR must honour leap years: 1 March is 31 + 29 + 1 = 61
// in 2000 but 60 in 1999. Adding months, quarters or years keeps the day and cuts it to the length
// of the target month, so 31 January 2000 plus one month is 29 February.
TEST(ScalarFunctions, TimeAndDate) {
    // The interval is an ODBC bit (2 second, 8 hour, 16 day, 32 week, 64 month, 128 quarter, 256
    // year) or an SQL_TSI_ name; an unknown name gives 0. TIMESTAMPDIFF counts whole intervals
    // passed: 26 hours are 1 day, and 31 January to 29 February is 0 months. Results must fit 32
    // bits: 70 years are 25567 days, or 613608 hours, but 2208988800 seconds exceed 2147483647.
    RunCases({
        {"DAYNAME", {Dt("0001-01-01")}, "Monday"},
        {"DAYNAME", {Dt("2026-12-20")}, "Sunday"},
        {"DAYOFWEEK", {Dt("2026-12-20")}, "1"},
        {"DAYOFMONTH", {Dt("2000-02-29")}, "29"},
        {"DAYOFYEAR", {Dt("2000-03-01")}, "61"},
        {"DAYOFYEAR", {Dt("1999-03-01")}, "60"},
        {"MONTH", {Ts("2001-07-04 10:00:00")}, "7"},
        {"YEAR", {Dt("1999-12-31")}, "1999"},
        {"MONTHNAME", {Dt("1999-12-31")}, "December"},
        {"QUARTER", {Dt("1999-10-01")}, "4"},
        {"HOUR", {Tm("13:14:15")}, "13"},
        {"MINUTE", {Tm("13:14:15")}, "14"},
        {"SECOND", {Tm("13:14:15")}, "15"},
        {"WEEK", {Dt("2026-01-01")}, "1"},
        {"WEEK", {Dt("2026-12-31")}, "53"},
        {"TIMESTAMPADD", {I(64), I(1), Ts("2000-01-31 00:00:00")}, "2000-02-29 00:00:00"},
        {"TIMESTAMPADD", {I(256), I(1), Ts("2000-02-29 12:00:00")}, "2001-02-28 12:00:00"},
        {"TIMESTAMPADD", {I(2), I(-1), Ts("2000-01-01 00:00:00")}, "1999-12-31 23:59:59"},
        {"TIMESTAMPADD", {I(32), I(2), Ts("1999-12-25 08:00:00")}, "2000-01-08 08:00:00"},
        {"TIMESTAMPADD", {I(128), I(-1), Ts("2000-05-31 00:00:00")}, "2000-02-29 00:00:00"},
        {"TIMESTAMPADD", {I(256), I(9000), Ts("2000-01-01 00:00:00")}, "ERR 22008 "},
        {"TIMESTAMPADD", {I(16), I(1), N()}, "NULL"},
        {"TIMESTAMPDIFF", {I(64), Ts("2000-01-31 00:00:00"), Ts("2000-02-29 00:00:00")}, "0"},
        {"TIMESTAMPDIFF", {S("SQL_TSI_MONTH"), Ts("2000-01-31 00:00:00"), Ts("2000-03-31 00:00:00")}, "2"},
        {"TIMESTAMPDIFF", {I(256), Ts("2000-06-01 00:00:00"), Ts("2001-05-31 00:00:00")}, "0"},
        {"TIMESTAMPDIFF", {I(256), Ts("2001-05-31 00:00:00"), Ts("2000-06-01 00:00:00")}, "0"},
        {"TIMESTAMPDIFF", {I(256), Ts("2001-06-01 00:00:00"), Ts("2000-06-01 00:00:00")}, "-1"},
        {"TIMESTAMPDIFF", {I(128), Ts("2000-01-01 00:00:00"), Ts("2000-12-31 00:00:00")}, "3"},
        {"TIMESTAMPDIFF", {I(16), Ts("2000-01-01 23:00:00"), Ts("2000-01-03 01:00:00")}, "1"},
        {"TIMESTAMPDIFF", {I(8), Ts("2000-01-01 23:00:00"), Ts("2000-01-02 01:00:00")}, "2"},
        {"TIMESTAMPDIFF", {S("SQL_TSI_SECOND"), Ts("2000-01-01 10:00:50"), Ts("2000-01-01 10:01:10")}, "20"},
        {"TIMESTAMPDIFF", {S("SQL_TSI_MINUTE"), Ts("2000-01-01 10:00:50"), Ts("2000-01-01 10:01:10")}, "0"},
        {"TIMESTAMPDIFF", {S("SQL_TSI_WEEK"), Ts("2000-01-01 00:00:00"), Ts("2000-01-15 00:00:00")}, "2"},
        {"TIMESTAMPDIFF", {S("SQL_TSI_FRAC_SECOND"), Ts("2000-01-01 00:00:00"), Ts("2000-01-01 00:00:01")},
         "1000000000"},
        {"TIMESTAMPDIFF", {I(1), Ts("2000-01-01 00:00:00"), Ts("2000-01-01 00:00:03")}, "ERR 22003 "},
        {"TIMESTAMPDIFF", {I(1), Ts("0001-01-01 00:00:00"), Ts("9999-12-31 00:00:00")}, "ERR 22003 "},
        {"TIMESTAMPDIFF", {I(1), Ts("9999-12-31 00:00:00"), Ts("0001-01-01 00:00:00")}, "ERR 22003 "},
        {"TIMESTAMPDIFF", {S("SQL_TSI_HOUR"), Ts("1930-01-01 00:00:00"), Ts("2000-01-01 00:00:00")}, "613608"},
        // 70 years in seconds do not fit the INTEGER result: an error, never 0.
        {"TIMESTAMPDIFF", {I(2), Ts("1930-01-01 00:00:00"), Ts("2000-01-01 00:00:00")}, "ERR 22003 "},
        {"TIMESTAMPDIFF", {S("SQL_TSI_CENTURY"), Ts("1930-01-01 00:00:00"), Ts("2000-01-01 00:00:00")}, "0"},
    });
}

// Under U a week starts on Sunday and the days before the first one are week 0; W does the same
// with Monday. V also starts at the first Monday but gives 53 to the days before it, while ISO8601
// puts Thursday 1 January in week 1.
TEST(ScalarFunctions, WeekFollowsTheConnectionsRule) {
    const struct { const char* rule; const char* date; const char* want; } cases[] = {
        // 2026-01-01 is a Thursday (w = 4).
        {"ODBC", "2026-01-01", "1"}, {"U", "2026-01-03", "0"}, {"U", "2026-01-04", "1"},
        {"W", "2026-01-04", "0"},    {"W", "2026-01-05", "1"}, {"V", "2026-01-01", "53"},
        {"V", "2026-01-05", "1"},    {"ISO8601", "2026-01-01", "1"},
    };
    for (const auto& c : cases) {
        Eval e;
        // WeekCalc is pointed at the bytes of this copy, so the string must stay alive and
        // unchanged until the call below has returned.
        std::string rule = c.rule;
        e.st.con.WeekCalc = rule.data();
        EXPECT_EQ(e("WEEK", {Dt(c.date)}), c.want) << c.rule << " " << c.date;
    }
}

// NULLIF compares by value across types, so integer 2 matches double 2.0. The second argument of
// CONVERT is an ODBC SQL type code: 4 INTEGER, 8 DOUBLE, 9 DATE, 12 VARCHAR. TINYINT takes -5 but
// refuses 300.
TEST(ScalarFunctions, SystemAndConversion) {
    RunCases({
        {"IFNULL", {N(), I(4)}, "4"},
        {"IFNULL", {I(3), I(4)}, "3"},
        {"IFNULL", {N(), N()}, "NULL"},
        {"NULLIF", {I(3), I(3)}, "NULL"},
        {"NULLIF", {I(3), I(4)}, "3"},
        // The = rules, not raw bytes: "ab" equals "ab  ", and a longer first value is no match.
        {"NULLIF", {S("ab"), S("ab  ")}, "NULL"},
        {"NULLIF", {S("abc"), S("ab")}, "abc"},
        {"NULLIF", {I(2), D(2.0)}, "NULL"},
        {"CONVERT", {S("12"), I(4)}, "12"},
        {"CONVERT", {I(12), I(12)}, "12"},
        {"CONVERT", {S("1.5"), I(8)}, "1.5"},
        {"CONVERT", {S("2000-02-29"), I(9)}, "2000-02-29"},
        {"CONVERT", {I(1), I(-7)}, "1"},          // SQL_BIT and SQL_TINYINT give one-byte values
        {"CONVERT", {S("-5"), I(-6)}, "-5"},
        {"CONVERT", {I(300), I(-6)}, "ERR 22003 Arithmetic overflow error for data type tinyint, value = 300. "},
    });
    // DATABASE and USER answer from the connection's DSN and UID. RunCases builds its own Eval for
    // each case, so these two need one made here whose connection can be filled first.
    Eval e;
    char dsn[] = "sales", uid[] = "maria";
    e.st.con.DSN = dsn;
    e.st.con.UID = uid;
    EXPECT_EQ(e("DATABASE", {}), "sales");
    EXPECT_EQ(e("USER", {}), "maria");
}

// Pins the table's order and edges: index 66 is the last entry and 67 the first number outside.
// Moving an entry changes its function number, which is also the operand of OP_CALL_SFN.
TEST(ScalarFunctionTable, LookupTypesAndMasks) {
    EXPECT_EQ(SFN_FuncNo("concat  "), 2);
    EXPECT_EQ(SFN_FuncNo("TRIM"), 66);
    EXPECT_EQ(SFN_FuncNo("NOSUCH"), -1);
    EXPECT_STREQ(SFN_FuncName(66), "TRIM");
    EXPECT_EQ(SFN_FuncName(67), nullptr);
    int32_t special = -1;
    EXPECT_STREQ(SFN_FuncNameWithSpecial(34, &special), "PI");
    EXPECT_EQ(special, 2);
    EXPECT_EQ(SFN_NumArgs(8), 302);
    // The stored field reads as max * 100 + min, so 100 means at most one argument and at least
    // none, not a fixed count.
    EXPECT_EQ(SFN_NumArgs(37), 100);
    // Nine interval bits set: 2 to the power 9, minus 1, is 511.
    EXPECT_EQ(SFN_SupportedFunctions(109), 511u);
    EXPECT_EQ(SFN_SupportedFunctions(51), 0xFu);
    EXPECT_EQ(SFN_SupportedFunctions(48), 0x1u);
    EXPECT_EQ(SFN_SupportedFunctions(53), 0u);
    // The masks of the functions the system offers: every numeric function ABS .. TRUNCATE, the
    // string functions CONCAT .. SPACE with POSITION and TRIM, the time and date functions NOW ..
    // MONTHNAME.
    struct Mask { int category; uint32_t mask; };
    // The string mask is not one unbroken run: 0x187FFFF has bits 0 to 18 set, leaves 19 to 22
    // clear and sets 23 and 24.
    for (const Mask& m : {Mask{49, 0xFFFFFFu}, Mask{50, 0x187FFFFu}, Mask{52, 0x1FFFFu}})
        EXPECT_EQ(SFN_SupportedFunctions(m.category), m.mask) << m.category;
    EXPECT_EQ(SFN_SupportedConversions(48), 0u);
}

// The two-digit year is the clock's year minus 2000.
TEST(ScalarFunctionTable, CurrentYearIsTheClocksYearMinus2000) {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // tm_year counts from 1900, so in 2026 it is 126 and the expected value is 126 + 1900 - 2000 =
    // 26.
    EXPECT_EQ(Current_Year(), tm.tm_year + 1900 - 2000);
}

// Checks what the compiler learns about a call before anything runs, so the arguments are parse
// nodes rather than stack values.
TEST(ScalarFunctionTable, ResultTypeAndPrecisionOfACall) {
    ExecStmt st;
    Ptree* t = PT_New(st.stmt());
    // PT_List takes the list so far and returns the one to go on with, starting from nullptr, so
    // its result has to be carried through the loop.
    auto list = [&](std::vector<PTNODE*> nodes) {
        PtList* l = nullptr;
        for (PTNODE* n : nodes) l = PT_List(t, l, n);
        return l;
    };
    PTNODE* s10 = PT_String(t, "abcdefghij");
    PTNODE* three = PT_Number(t, "3");
    PTNODE* num = PT_Number(t, "42");
    EXPECT_EQ(SFN_SQLType(SFN_FuncNo("CONVERT"), list({s10, PT_Constant(t, 4)})), 4);
    // IFNULL takes the type of its first argument, here the INTEGER 42, and not that of the string
    // after it.
    EXPECT_EQ(SFN_SQLType(SFN_IFNULL, list({num, s10})), 4);
    EXPECT_EQ(SFN_SQLType(SFN_FuncNo("LEFT"), list({s10, three})), 1);
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("CONCAT"), list({s10, s10})), 20);
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("REPEAT"), list({s10, three})), 30);
    // 10 characters times 30 would be 300, so the precision stops at 254; with a count of 3 it is
    // the plain product, 30.
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("REPEAT"), list({s10, PT_Number(t, "30")})), 254);
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("SOUNDEX"), list({s10})), 4);
    // USER, NOW and TIMESTAMPDIFF have fixed precisions, so a null argument list is accepted. The
    // 19 of NOW is the length of "2000-02-29 12:00:00".
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("USER"), nullptr), 32);
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("NOW"), nullptr), 19);
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("TIMESTAMPDIFF"), nullptr), 15);
    EXPECT_EQ(SFN_Precision(SFN_FuncNo("SQRT"), list({num})), 0);
}

}  // namespace
