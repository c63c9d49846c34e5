// ops.cpp - the operators of the value stack (see ops.h).
#include "engine/exec/ops.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "common/log.h"
#include "engine/exec/date.h"
#include "engine/exec/num.h"
#include "engine/api/tab.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "head/exec_iface.h"
#include "engine/datasource/tio.h"
#include "head/codes.h"
#include "engine/exec/grp.h"

// Carries out the operators of the value stack: arithmetic, comparison, three-valued logic, LIKE,
// GREATEST/LEAST, BETWEEN and the tests and key bounds that read a subquery result. Operands are
// popped right one first, coerced to a common type and replaced by one result. Relational tests
// funnel through compare_pop and STK_RelopVal, so the NULL rules live there. STK_ALWAYS and
// STK_NEVER carry the outcome of run-once subqueries through NOT, AND and OR. The subquery
// operators use the first result column as a key buffer, and the in-index state on the QRY tells
// later calls whether that buffer is already positioned.
const double qnexp10[57] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14,
    1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44,
    1e45, 1e46, 1e47, 1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56};

namespace {

// The default applies only when the stack has no connection; otherwise the getter decides.
int setting(const STK* stk, int32_t (*getter)(CON*), int deflt) {
    CON* con = STK_Connection(stk);
    return con ? getter(con) : deflt;
}

// Values in the stack buffer have no guaranteed alignment, so they are copied out rather than read
// through a cast pointer.
int32_t get_i32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, sizeof v); return v; }
double get_f64(const uint8_t* p) { double v; std::memcpy(&v, p, sizeof v); return v; }

// ---- arithmetic

// One operand after the arithmetic coercion.
struct Operand {
    int32_t type;       // SQL_C_LONG_CODE, SQL_C_DOUBLE_CODE or SQL_C_DATE_CODE
    bool null = false;
    int32_t i = 0;
    double d = 0;
    DATE_STRUCT date{0, 0, 0};
};

// Only integers, doubles and dates are decoded here. Any other type keeps its code with zero
// values until one of the to_ functions converts the raw item, which is why callers pass the
// STK_ITEM along with the Operand. NULL and STK_YES become a null integer whose value is 0, and
// both the double coercion and the SUM step rely on that 0.
Operand take(const STK_ITEM& it) {
    Operand o;
    o.type = it.type;
    if (it.type == STK_NULL || it.type == STK_YES) {
        o.type = SQL_C_LONG_CODE;
        o.null = true;
    } else if (it.type == SQL_C_LONG_CODE) {
        o.i = get_i32(it.data);
    } else if (it.type == SQL_C_DOUBLE_CODE) {
        o.d = get_f64(it.data);
    } else if (it.type == SQL_C_DATE_CODE) {
        std::memcpy(&o.date, it.data, sizeof o.date);
    }
    return o;
}

void to_integer(STK* stk, Operand& o, const STK_ITEM& it) {
    if (o.null || o.type == SQL_C_LONG_CODE) return;
    CToC(stk->stmt, it.type, it.data, SQL_C_LONG_CODE, &o.i, sizeof o.i);
    o.type = SQL_C_LONG_CODE;
}
// A null operand turns into 0.0 and keeps its null flag, so the caller can still tell it from a
// real zero.
void to_double(STK* stk, Operand& o, const STK_ITEM& it) {
    if (o.type == SQL_C_DOUBLE_CODE) return;
    if (o.null || o.type == SQL_C_LONG_CODE) o.d = o.i;
    else CToC(stk->stmt, it.type, it.data, SQL_C_DOUBLE_CODE, &o.d, sizeof o.d);
    o.type = SQL_C_DOUBLE_CODE;
}
// An operand already reduced to an integer is converted from o.i; anything else is converted from
// the raw stack item.
void to_date(STK* stk, Operand& o, const STK_ITEM& it) {
    if (o.null || o.type == SQL_C_DATE_CODE) return;
    CToC(stk->stmt, o.type == SQL_C_LONG_CODE ? SQL_C_LONG_CODE : it.type,
         o.type == SQL_C_LONG_CODE ? static_cast<const void*>(&o.i) : it.data, SQL_C_DATE_CODE, &o.date, sizeof o.date);
    o.type = SQL_C_DATE_CODE;
}

// Counts the digits before the decimal point, at most 15: 123.4 is divided down to 0.1234 in three
// steps and gives 3, while 0.5 gives 0.
int digit_count(double x) {
    x = std::fabs(x);
    int k = 0;
    while (x >= 1.0 && k < 15) {
        x /= 10;
        ++k;
    }
    return k;
}

// Adds in scaled whole numbers to hide binary rounding noise. For 0.1 + 0.2 both digit counts are
// 0, so the scale is 14; the operands round to 1e13 and 2e13, and 3e13 / 1e14 gives 0.3. The
// smaller of the two scales is used for both, so that the larger operand still fits the precision
// of a double.
double rounded_add(STK* stk, double a, double b) {
    int ka = digit_count(a), kb = digit_count(b);
    // Fifteen or more integer digits leave no room for the scaling, so the sum is refused as out
    // of range.
    if (ka >= 15 || kb >= 15) {
        LOGMSG(STK_Connection(stk), LOG_ERR, "Numeric overflow (%f)(%f)\n", a, b);
        STK_Raise(stk, SQLSTATE_OUT_OF_RANGE);
    }
    int sa = a >= 0 ? 14 - ka : 14 + ka;
    int sb = b >= 0 ? 14 - kb : 14 + kb;
    int s = sa < sb ? sa : sb;
    if (s == 0) return a + b;
    double ia = a * qnexp10[s], ib = b * qnexp10[s];
    ia = std::trunc(ia < 0 ? ia - 0.5 : ia + 0.5);
    ib = std::trunc(ib < 0 ? ib - 0.5 : ib + 0.5);
    return (ia + ib) / qnexp10[s];
}

// Division by zero as DivZeroRtn says: 0 pushes zero, 1 NULL, anything else is 22012.
void divide_by_zero(STK* stk, bool is_double) {
    // Without a connection the default 9 selects the error branch. Only division comes here; the
    // modulo cases raise 22012 whatever the setting.
    int rule = setting(stk, CON_GetDivZeroRtn, 9);
    if (rule == 0) {
        if (is_double) STK_PushDouble(stk, 0.0);
        else STK_PushInt(stk, 0);
    } else if (rule == 1) {
        STK_PushNull(stk);
    } else {
        STK_Raise(stk, SQLSTATE_DIVISION_BY_ZERO);
    }
}

// The year and calendar checks come before the conversion, so an impossible date raises an error
// instead of yielding some day number.
int32_t day_number(STK* stk, const DATE_STRUCT& d) {
    if (d.year < 1 || d.year > 9999 || !date_is_valid(d.year, d.month, d.day)) STK_Raise(stk, SQLSTATE_DATETIME_OVERFLOW);
    return SQLDateToJulian(CONV_DateNumber(d));
}

void push_day(STK* stk, int64_t day) {
    // The day arrives as 64 bits and is checked before the cast to 32, so a date plus a huge
    // integer is caught here rather than wrapping into a plausible date.
    if (day < 1 || day > SQLDateToJulian(99991231)) STK_Raise(stk, SQLSTATE_DATETIME_OVERFLOW);
    // The result is a number of the form yyyymmdd: 20240315 splits into 20240315 / 10000 = 2024,
    // 202403 % 100 = 3 and 15.
    int32_t n = SQLJulianToDate(static_cast<int32_t>(day));
    STK_PushDate(stk, DATE_STRUCT{static_cast<int16_t>(n / 10000), static_cast<uint16_t>(n / 100 % 100),
                                  static_cast<uint16_t>(n % 100)});
}

// Date operands: DATE + days, days + DATE, DATE - days give a DATE; DATE - DATE the days
// between them. Any other operation with a DATE is 07006.
void date_arithmetic(STK* stk, int code, Operand& l, const STK_ITEM& li, Operand& r, const STK_ITEM& ri) {
    // The caller guarantees that at least one operand is a DATE that is not null. The branches
    // below bring the pair into the form DATE on the left and DATE or integer on the right.
    if (code != STK_OP_ADD && code != STK_OP_SUB) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    if (l.type == SQL_C_DATE_CODE && !l.null) {
        if (code == STK_OP_ADD) to_integer(stk, r, ri);
        else if (r.type != SQL_C_LONG_CODE) to_date(stk, r, ri);
    } else {
        if (code == STK_OP_ADD) {
            // The DATE is on the right here. Addition is commutative, so the swap lets the code
            // below handle a single order; subtraction is not, so there the left side must itself
            // become a date.
            to_integer(stk, l, li);
            std::swap(l, r);   // DATE, INTEGER
        } else {
            to_date(stk, l, li);
        }
    }
    if (l.null || r.null) {
        STK_PushNull(stk);
        return;
    }
    if (l.type != SQL_C_DATE_CODE) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    // Kept in 64 bits so that adding or subtracting any 32-bit day count cannot overflow before
    // push_day checks the range.
    int64_t ld = day_number(stk, l.date);
    if (r.type == SQL_C_DATE_CODE) {
        if (code != STK_OP_SUB) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
        STK_PushInt(stk, static_cast<int32_t>(ld - day_number(stk, r.date)));
        return;
    }
    push_day(stk, code == STK_OP_ADD ? ld + r.i : ld - r.i);
}

// ---- comparison

bool is_truth_marker(int32_t t) { return t == STK_YES; }

// The search stops at the NUL or at the item's length, whichever comes first, so bytes behind the
// text are not taken for part of it.
bool has_dot(const STK_ITEM& it) {
    return std::memchr(it.data, '.', strnlen(reinterpret_cast<const char*>(it.data), static_cast<size_t>(it.len))) !=
           nullptr;
}

// The first common type of two different types, or 0 when there is none.
int32_t common_type(const STK_ITEM& l, const STK_ITEM& r) {
    // The order of these tests is the precedence: the first type found on either side wins, so a
    // DATE against a TIMESTAMP compares as timestamps and a text against a DATE as dates.
    auto either = [&](int32_t t) { return l.type == t || r.type == t; };
    if (either(SQL_C_TIMESTAMP_CODE)) return SQL_C_TIMESTAMP_CODE;
    if (either(SQL_C_TIME_CODE)) return SQL_C_TIME_CODE;
    if (either(SQL_C_DATE_CODE)) return SQL_C_DATE_CODE;
    if (either(SQL_C_DOUBLE_CODE) || either(SQL_C_FLOAT_CODE)) return SQL_C_DOUBLE_CODE;
    if (either(STK_NUMERIC)) return STK_NUMERIC;
    // The integer 1 against the text '1.5' compares as doubles; without this test the integer rule
    // below would apply and the fraction would not count. A text without a dot, such as '15', does
    // compare as an integer.
    if ((l.type == SQL_C_LONG_CODE && r.type == SQL_C_CHAR_CODE && has_dot(r)) ||
        (r.type == SQL_C_LONG_CODE && l.type == SQL_C_CHAR_CODE && has_dot(l)))
        return SQL_C_DOUBLE_CODE;
    if (either(SQL_C_LONG_CODE)) return SQL_C_LONG_CODE;
    if (either(SQL_C_LONGVARCHAR_CODE)) return SQL_C_LONGVARCHAR_CODE;
    return 0;   // long binary against another kind, and every pair not listed
}

// Pops right and left and compares them (predicate rule: doubles within 1e-10 are equal).
int compare_pop(STK* stk, int* mask) {
    *mask = 0;
    STK_ITEM r = STK_Pop(stk);
    STK_ITEM l = STK_Pop(stk);
    if (is_truth_marker(l.type) || is_truth_marker(r.type)) return 0;
    bool ln = l.type == STK_NULL, rn = r.type == STK_NULL;
    // The mask has bit 1 for a NULL on the left and bit 2 for one on the right. Two NULLs compare
    // as equal (0) and a single NULL as 1, which is what equality and inequality use when NULLs
    // are not treated as unknown.
    if (ln && rn) { *mask = 3; return 0; }
    if (ln || rn) { *mask = ln ? 1 : 2; return 1; }   // the NULL decides; the other type does not matter
    if (l.type == r.type) return CompareCToC(r.type, l.data, r.data, true);
    int32_t t = common_type(l, r);
    if (t == 0) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    // Both converted before anything is compared; the buffers hold any converted value.
    static thread_local std::string lb, rb;
    // The buffers are kept per thread to avoid an allocation for each mixed comparison, and are
    // cleared each time so nothing of the previous value remains behind a shorter one.
    lb.assign(CONV_LONGCHAR_MAX + 16, '\0');
    rb.assign(CONV_LONGCHAR_MAX + 16, '\0');
    CToC(stk->stmt, l.type, l.data, t, lb.data(), static_cast<int32_t>(lb.size()));
    CToC(stk->stmt, r.type, r.data, t, rb.data(), static_cast<int32_t>(rb.size()));
    return CompareCToC(t, lb.data(), rb.data(), true);
}

// ---- logic

bool truth_operand(int32_t t) {
    // STK_NULL is not among the accepted types, so a plain NULL reaching AND or OR raises an
    // error; an unknown truth value has to arrive as STK_DONTKNOW.
    return t == SQL_C_LONG_CODE || t == STK_DONTKNOW || t == STK_NEVER || t == STK_ALWAYS;
}

// The value matters only for an integer; the marker types carry their whole meaning in the type.
void push_truth(STK* stk, int32_t type, int32_t value) {
    if (type == SQL_C_LONG_CODE) STK_PushInt(stk, value);
    else if (type == STK_DONTKNOW) STK_PushDontKnow(stk);
    else if (type == STK_NEVER) STK_PushNever(stk);
    else STK_PushAlways(stk);
}

// Only upper-case letters count as digits; a lower-case one gives -1, which makes STK_LikeBinary
// report no match.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Pops both operands, coerces them and pushes the result. Dates branch off first; two integers
// stay integers, and every other mix, texts and NUMERIC values included, is computed in double, so
// '1' + 2 gives the double 3.
void STK_Arithmetic(STK* stk, int code) {
    if (stk->count < 2) STK_Raise(stk, SQLSTATE_MEMORY);
    STK_ITEM ri = STK_Pop(stk);
    STK_ITEM li = STK_Pop(stk);
    Operand l = take(li), r = take(ri);
    bool same_fast = li.type == ri.type && (li.type == SQL_C_LONG_CODE || li.type == SQL_C_DOUBLE_CODE);
    if (!same_fast) {
        if ((l.type == SQL_C_DATE_CODE && !l.null) || (r.type == SQL_C_DATE_CODE && !r.null)) {
            date_arithmetic(stk, code, l, li, r, ri);
            return;
        }
        if (!(l.type == SQL_C_LONG_CODE && r.type == SQL_C_LONG_CODE)) {
            to_double(stk, l, li);
            to_double(stk, r, ri);
        }
    }
    // Any NULL makes the result NULL except in the SUM step, where only two NULLs do. With one
    // NULL the code goes on and adds its stored 0: NULL and 5 give 0 + 5 = 5.
    if (l.null || r.null) {
        if (code != STK_OP_SUM || (l.null && r.null)) {
            STK_PushNull(stk);
            return;
        }
    }
    if (l.type == SQL_C_LONG_CODE) {
        // Unsigned arithmetic gives overflow a defined result: 2147483647 + 1 wraps to
        // -2147483648.
        uint32_t a = static_cast<uint32_t>(l.i), b = static_cast<uint32_t>(r.i);
        switch (code) {
        case STK_OP_ADD: case STK_OP_SUM: STK_PushInt(stk, static_cast<int32_t>(a + b)); return;
        case STK_OP_SUB: STK_PushInt(stk, static_cast<int32_t>(a - b)); return;
        case STK_OP_MUL: STK_PushInt(stk, static_cast<int32_t>(a * b)); return;
        case STK_OP_DIV:
            if (r.i == 0) { divide_by_zero(stk, false); return; }
            // The most negative value divided by -1 wraps to itself instead of trapping.
            if (r.i == -1) { STK_PushInt(stk, static_cast<int32_t>(0u - a)); return; }
            STK_PushInt(stk, l.i / r.i);
            return;
        case STK_OP_MOD:
            if (r.i == 0) STK_Raise(stk, SQLSTATE_DIVISION_BY_ZERO);
            // The remainder by -1 is 0 for every integer, and answering it directly avoids the
            // trapping division of the most negative value.
            STK_PushInt(stk, r.i == -1 ? 0 : l.i % r.i);
            return;
        default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
        }
    }
    switch (code) {
    case STK_OP_ADD: case STK_OP_SUM: STK_PushDouble(stk, rounded_add(stk, l.d, r.d)); return;
    // Subtraction reuses the rounding of addition by negating the right operand.
    case STK_OP_SUB: STK_PushDouble(stk, rounded_add(stk, l.d, -r.d)); return;
    case STK_OP_MUL: STK_PushDouble(stk, l.d * r.d); return;
    case STK_OP_DIV:
        if (r.d == 0.0) { divide_by_zero(stk, true); return; }
        STK_PushDouble(stk, l.d / r.d);
        return;
    case STK_OP_MOD:
        if (r.d == 0.0) STK_Raise(stk, SQLSTATE_DIVISION_BY_ZERO);
        // The result takes the sign of the left operand, as the integer % does: -7 modulo 3 is -1
        // in both branches.
        STK_PushDouble(stk, std::fmod(l.d, r.d));
        return;
    default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    }
}

// NOT maps zero to 1 and any other number to 0, and on a double the answer is a double as well.
// NEG of the most negative integer wraps to itself.
void STK_Unary(STK* stk, int code) {
    if (code != STK_OP_NOT && code != STK_OP_NEG) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    STK_ITEM it = STK_Pop(stk);
    switch (it.type) {
    case SQL_C_LONG_CODE: {
        int32_t v = get_i32(it.data);
        STK_PushInt(stk, code == STK_OP_NOT ? (v == 0) : static_cast<int32_t>(0u - static_cast<uint32_t>(v)));
        return;
    }
    case SQL_C_DOUBLE_CODE: {
        double d = get_f64(it.data);
        STK_PushDouble(stk, code == STK_OP_NOT ? (d == 0.0 ? 1.0 : 0.0) : -d);
        return;
    }
    case STK_NUMERIC: {
        uint8_t num[NUM_MAX];
        // Works on a copy, with the length held to NUM_MAX - 2 so that the terminating zero still
        // fits in the buffer.
        size_t n = strnlen(reinterpret_cast<const char*>(it.data), NUM_MAX - 2);
        std::memcpy(num, it.data, n);
        num[n] = 0;
        if (code == STK_OP_NEG && NUM_Negate(num) != 0)
            STK_RaiseText(stk, "22003", "Numeric value out of range");
        STK_PushNumeric(stk, num);
        return;
    }
    case STK_NULL: STK_PushNull(stk); return;
    // NOT of an unknown stays unknown, while the two lasting outcomes swap, so a negated run-once
    // subquery remains decided.
    case STK_DONTKNOW: STK_PushDontKnow(stk); return;
    case STK_NEVER: STK_PushAlways(stk); return;
    case STK_ALWAYS: STK_PushNever(stk); return;
    default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    }
}

// Returns below, at or above zero for left against right. Callers that must tell a NULL from a
// real difference need the mask, because a single NULL also returns 1.
int STK_CmpVal(STK* stk, int* null_mask) {
    int mask = 0;
    if (stk->count < 2) STK_Raise(stk, SQLSTATE_MEMORY);
    int c = compare_pop(stk, &mask);
    if (null_mask) *null_mask = mask;
    return c;
}

void STK_Compare(STK* stk) { STK_PushInt(stk, STK_CmpVal(stk, nullptr)); }

// Pops two values and returns 1 or 0. The NULL rules are applied in order: the upper-level rule,
// then the false results for ordering and unknown, and last the plain sign of the comparison.
int STK_RelopVal(STK* stk, int op) {
    if (stk->count < 2) STK_Raise(stk, SQLSTATE_MEMORY);
    // STK_YES on either side satisfies every operator. It is handled before any comparison, so the
    // other value is never converted and cannot raise a type error.
    if (stk->items[stk->count - 1].type == STK_YES || stk->items[stk->count - 2].type == STK_YES) {
        STK_PopNoTrim(stk);
        STK_PopNoTrim(stk);
        return 1;
    }
    int mask = 0;
    int cmp = STK_CmpVal(stk, &mask);
    if (mask != 0 && stk->upper_flag) {
        // Upper-level runs treat NULL as lower than any value.
        if (op == STK_REL_LT || op == STK_REL_LE) return (mask & 1) ? 1 : 0;
        // Mask bit 1 means the left side is NULL and bit 2 the right, so NULL < 5 and 5 > NULL are
        // true here, while 5 < NULL is false.
        if (op == STK_REL_GT || op == STK_REL_GE) return (mask & 2) ? 1 : 0;
    }
    // Ordering against NULL is false. Equality and inequality are false too when CON_NullUnknown
    // is set; otherwise they use the comparison result, so NULL = NULL is true and NULL <> 5 is
    // true. STK_REL_IS skips this block, so NULL IS NULL holds under either setting.
    if (mask != 0 && op != STK_REL_IS) {
        if (op == STK_REL_LT || op == STK_REL_GT || op == STK_REL_LE || op == STK_REL_GE) return 0;
        if (setting(stk, CON_NullUnknown, 0)) return 0;
    }
    switch (op) {
    case STK_REL_EQ: case STK_REL_IS: return cmp == 0;
    case STK_REL_NE: return cmp != 0;
    case STK_REL_LT: return cmp < 0;
    case STK_REL_GT: return cmp > 0;
    case STK_REL_LE: return cmp <= 0;
    case STK_REL_GE: return cmp >= 0;
    default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    }
}

void STK_Relop(STK* stk, int op) { STK_PushInt(stk, STK_RelopVal(stk, op)); }

void STK_MinMax(STK* stk, int n, int code) {
    if (n > stk->capacity || n < 1) STK_Raise(stk, SQLSTATE_MEMORY);
    if (n > stk->count) STK_Raise(stk, SQLSTATE_MEMORY);
    if (code != STK_GREATEST && code != STK_LEAST) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    // The arguments stay in place while cand, an index, marks the best so far. For GREATEST(3, 7,
    // 5) it starts at 5, moves to 7 because 7 < 5 is false, and stays there because 3 < 7 is true.
    int base = stk->count - n;
    int cand = stk->count - 1;   // r
    for (int i = stk->count - 2; i >= base; --i) {
        // s < r with the comparison rules, on copies of the two values.
        STK_RePush(stk, stk->items[i]);
        STK_RePush(stk, stk->items[cand]);
        bool s_lt_r = STK_RelopVal(stk, STK_REL_LT) != 0;
        if (code == STK_GREATEST) cand = s_lt_r ? cand : i;
        else cand = s_lt_r ? i : cand;
    }
    STK_ITEM keep = stk->items[cand];
    stk->count = base;
    // Gives back the bytes of all n arguments at once. The kept item still points into that area,
    // so nothing else may be pushed before it is moved down.
    stk->used = static_cast<size_t>(stk->items[base].data - stk->data);
    STK_RePush(stk, keep);   // moves down over the values it replaces
}

void STK_Between(STK* stk) {
    // Expects four values, a b c d from the bottom up. Both comparisons run before the && because
    // each pops its own pair; a short circuit would leave a and b on the stack.
    int upper = STK_RelopVal(stk, STK_REL_LE);   // c <= d
    int lower = STK_RelopVal(stk, STK_REL_GE);   // a >= b
    STK_PushInt(stk, upper && lower);
}

void STK_LogOp(STK* stk, int code) {
    if (code != STK_OP_AND && code != STK_OP_OR) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    STK_ITEM r = STK_PopNoTrim(stk);
    STK_ITEM l = STK_PopNoTrim(stk);
    if (!truth_operand(l.type) || !truth_operand(r.type)) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    int32_t lv = l.type == SQL_C_LONG_CODE ? get_i32(l.data) : 0;
    int32_t rv = r.type == SQL_C_LONG_CODE ? get_i32(r.data) : 0;
    bool is_and = code == STK_OP_AND;
    // STK_ALWAYS is the neutral operand of AND and decides OR. Since it is tested before
    // STK_NEVER, a pair of the two is settled here: AND returns the other side, STK_NEVER, and OR
    // gives STK_ALWAYS.
    if (l.type == STK_ALWAYS || r.type == STK_ALWAYS) {
        bool left_always = l.type == STK_ALWAYS;
        if (is_and) push_truth(stk, left_always ? r.type : l.type, left_always ? rv : lv);
        else STK_PushAlways(stk);
        return;
    }
    // The mirror case: STK_NEVER decides AND, and under OR the other operand passes through
    // unchanged, marker or number.
    if (l.type == STK_NEVER || r.type == STK_NEVER) {
        bool left_never = l.type == STK_NEVER;
        if (is_and) STK_PushNever(stk);
        else push_truth(stk, left_never ? r.type : l.type, left_never ? rv : lv);
        return;
    }
    if (l.type == STK_DONTKNOW && r.type == STK_DONTKNOW) {
        STK_PushDontKnow(stk);
        return;
    }
    if (l.type == STK_DONTKNOW || r.type == STK_DONTKNOW) {
        // An unknown matters only if the other side does not decide: unknown AND 0 is 0 and
        // unknown OR 1 is 1, but unknown AND 1 and unknown OR 0 stay unknown.
        bool other = (l.type == STK_DONTKNOW ? rv : lv) != 0;
        if (is_and) {
            if (other) STK_PushDontKnow(stk);
            else STK_PushInt(stk, 0);
        } else {
            if (other) STK_PushInt(stk, 1);
            else STK_PushDontKnow(stk);
        }
        return;
    }
    STK_PushInt(stk, is_and ? (lv != 0 && rv != 0) : (lv != 0 || rv != 0));
}

bool STK_LikeText(const char* value, const char* pattern, int escape) {
    // Greedy matching with one backtrack point, the last '%': linear in practice, and the same
    // results as trying every split (a later '%' can always absorb what an earlier one would).
    // Each pattern character is tested in a fixed order: '%', then '_', then the escape
    // character, so an escape of '%' or '_' leaves the wildcard a wildcard.
    const unsigned char* t = reinterpret_cast<const unsigned char*>(value);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
    const unsigned char* star_p = nullptr;
    const unsigned char* star_t = nullptr;
    const unsigned char esc = static_cast<unsigned char>(escape);
    for (;;) {
        if (*p == '%') {
            // Remembers the pattern after '%' and the text position it started from; at first the
            // '%' absorbs nothing.
            star_p = ++p;
            star_t = t;
            continue;
        }
        if (*p == 0) {
            if (*t == 0) return true;
        } else if (*t != 0) {
            if (*p == '_') {
                ++p;
                ++t;
                continue;
            }
            if (*p == esc && p[1] != 0) {
                // An escaped character must match literally. On a mismatch control drops to the
                // backtracking below, not to the plain comparison.
                if (p[1] == *t) {
                    p += 2;
                    ++t;
                    continue;
                }
            } else if (*p == *t) {   // a trailing escape character is taken literally
                ++p;
                ++t;
                continue;
            }
        }
        // Reached on any mismatch, or when one side ends first. The last '%' absorbs one more
        // character and matching restarts behind it: 'abcbc' against 'a%bc' first matches 'bc' too
        // early, then retries from 'cbc' and succeeds at the final 'bc'.
        if (star_p == nullptr || *star_t == 0) return false;
        p = star_p;
        t = ++star_t;
    }
}

// Searches the bytes for a sequence spelled out in the pattern. Three characters at each end are
// dropped, and the middle is read in groups of three, the first character ignored and the other
// two taken as hex digits. A middle of 'x4Ax42' therefore looks for the bytes 4A 42 at any
// position.
bool STK_LikeBinary(const uint8_t* bytes, size_t count, const char* pattern) {
    size_t n = std::strlen(pattern);
    if (n <= 6) return false;
    size_t m = n - 6;
    if (m <= 2) return false;
    const char* mid = pattern + 3;
    // Rounds down, so one or two characters left over after the last full group are ignored.
    size_t groups = m / 3;
    std::string want;
    for (size_t g = 0; g < groups; ++g) {
        int hi = hex_digit(mid[3 * g + 1]), lo = hex_digit(mid[3 * g + 2]);
        if (hi < 0 || lo < 0) return false;
        want.push_back(static_cast<char>(hi * 16 + lo));
    }
    if (want.size() > count) return false;
    for (size_t i = 0; i + want.size() <= count; ++i)
        if (std::memcmp(bytes + i, want.data(), want.size()) == 0) return true;
    return false;
}

void STK_Like(STK* stk) {
    STK_ITEM esc = STK_PopNoTrim(stk);   // ESCAPE ' ' is a blank, not an empty text
    STK_ITEM pat = STK_Pop(stk);
    STK_ITEM val = STK_Pop(stk);
    // A NULL value or pattern gives a plain 0 here, not an unknown, so a NOT around it becomes 1.
    if (val.type == STK_NULL || pat.type == STK_NULL) {
        STK_PushInt(stk, 0);
        return;
    }
    if (pat.type != SQL_C_CHAR_CODE || (val.type != SQL_C_CHAR_CODE && val.type != SQL_C_LONGVARBINARY_CODE))
        STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    int escape = 0;
    if (esc.type == SQL_C_CHAR_CODE) {
        escape = static_cast<unsigned char>(esc.data[0]);
    } else {
        int32_t v = 0;
        // An escape that is not text is taken as a character code, of which only the low byte
        // counts.
        CToC(stk->stmt, esc.type, esc.data, SQL_C_LONG_CODE, &v, sizeof v);
        escape = v & 0xFF;
    }
    // Zero means that no escape was given; like_bound makes the same substitution, and the two
    // must agree.
    if (escape == 0) escape = '\\';
    const char* pattern = reinterpret_cast<const char*>(pat.data);
    bool match;
    if (val.type == SQL_C_CHAR_CODE) {
        match = STK_LikeText(reinterpret_cast<const char*>(val.data), pattern, escape);
    } else {
        // A long binary value starts with its byte count in at most LVB_DIGITS decimal digits, and
        // the data follows that prefix. The count is then limited to what the item really holds,
        // so a too large count cannot lead the search past its end.
        size_t c = 0;
        for (int i = 0; i < LVB_DIGITS && val.data[i] >= '0' && val.data[i] <= '9'; ++i)
            c = c * 10 + size_t(val.data[i] - '0');
        size_t have = static_cast<size_t>(val.len) > static_cast<size_t>(LVB_DIGITS)
                          ? static_cast<size_t>(val.len) - LVB_DIGITS : 0;
        match = STK_LikeBinary(val.data + LVB_DIGITS, c < have ? c : have, pattern);
    }
    STK_PushInt(stk, match ? 1 : 0);
}

namespace {
// Derives the index range for a LIKE from the fixed text before its first wildcard: 'ab%c' gives
// 'ab' as the low bound and 'ab' followed by 0xFF as the high one. Without a wildcard both bounds
// are the text itself. The range only narrows the rows, as what follows the wildcard is not looked
// at.
void like_bound(STK* stk, int escape, bool high) {
    STK_ITEM pat = STK_Pop(stk);
    if (pat.type != SQL_C_CHAR_CODE) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    std::string out;
    // With the escape unknown, no prefix can be relied on, so the range runs from the empty text
    // to a single 0xFF.
    if (escape == STK_LIKE_ESCAPE_UNKNOWN) {
        if (high) out.push_back('\xFF');
    } else {
        const unsigned char esc = static_cast<unsigned char>(escape == 0 ? '\\' : escape);
        for (const unsigned char* p = pat.data; *p; ++p) {
            // This order has to stay in step with STK_LikeText; if the two read an escape
            // differently, the range could leave out rows that match.
            if (*p == '%' || *p == '_') {   // tested first, as the matcher does
                if (high) out.push_back('\xFF');
                break;
            } else if (*p == esc && p[1] != 0) {
                out.push_back(static_cast<char>(*++p));
            } else {
                out.push_back(static_cast<char>(*p));
            }
        }
    }
    STK_PushText(stk, SQL_C_CHAR_CODE, out.data(), out.size());
}
}  // namespace

void STK_LikeLo(STK* stk, int escape) { like_bound(stk, escape, false); }
void STK_LikeHi(STK* stk, int escape) { like_bound(stk, escape, true); }

// ---- quantified comparisons, EXISTS and subquery key bounds

namespace {

// These repeat the OP_QUANT_ values of opcodes.h and have to change together with them.
constexpr int kQuantAll = 0x35;
constexpr int kQuantAny = 0x36;
constexpr int kQuantSingle = 0x37;
constexpr int kQuantInIndex = 0x56;

COL* first_column(QRY* subq) { return TAB_Column(QRY_ResultTable(subq), 0); }

// Pushes the subquery's first result column and compares the value below it with it.
int compare_with_column(STK* stk, QRY* subq, int relop) {
    // The tested value becomes the left operand and the column the right one. The comparison
    // consumes the value, so a caller that needs it twice must duplicate it first.
    STK_PushColumn(stk, first_column(subq));
    return STK_RelopVal(stk, relop);
}

// Stores the tested value (top of the stack) into the result column as a key.
void store_key(STK* stk, QRY* subq) { STK_PopColumn(stk, first_column(subq)); }

// Raises the result column past every key: integers and doubles by 1, a text's last character
// by one code (carrying into the character before it instead of wrapping 0xFF to 0); other
// types stay. The query given gets in-index state 1.
void raise_high(STK* stk, QRY* subq, QRY* qry) {
    COL* col = first_column(subq);
    STK_PushColumn(stk, col);
    // The pushed copy is changed in place and then popped back into the column, which leaves the
    // raised key there for the next bound to pick up.
    STK_ITEM& it = stk->items[stk->count - 1];
    switch (it.type) {
    case SQL_C_LONG_CODE: { int32_t v = get_i32(it.data); v = static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); std::memcpy(it.data, &v, 4); break; }
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: { int16_t v; std::memcpy(&v, it.data, 2); v = static_cast<int16_t>(v + 1); std::memcpy(it.data, &v, 2); break; }
    case SQL_C_DOUBLE_CODE: { double d = get_f64(it.data) + 1.0; std::memcpy(it.data, &d, 8); break; }
    case SQL_C_FLOAT_CODE: { float f; std::memcpy(&f, it.data, 4); f += 1.0f; std::memcpy(it.data, &f, 4); break; }
    case SQL_C_CHAR_CODE: {
        unsigned char* s = it.data;
        size_t n = strnlen(reinterpret_cast<char*>(s), static_cast<size_t>(it.len));
        size_t k = n;
        while (k > 0 && s[k - 1] == 0xFF) --k;
        // The text 'ab' becomes 'ac', and 'a' followed by 0xFF becomes 'b', cut off after the
        // raised character.
        if (k > 0) {
            ++s[k - 1];
            s[k] = 0;   // the 0xFF characters after it are carried away
        } else if (n + 1 < static_cast<size_t>(it.len)) {
            s[n] = 0xFF;   // nothing to carry into: one more 0xFF sorts after the text
            s[n + 1] = 0;
        }
        break;
    }
    default: break;
    }
    STK_PopColumn(stk, col);
    QRY_SetInIndex(qry, 1);
}

// Replaces the tested value when the subquery has no rows: NE is true, the other operators false.
// For a run-once subquery the answer cannot change between outer rows, so it is pushed as a
// lasting marker.
void push_empty_result(STK* stk, int relop, bool run_once) {
    STK_Pop(stk);
    if (relop == STK_REL_NE) {
        if (run_once) STK_PushAlways(stk);
        else STK_PushInt(stk, 1);
    } else {
        if (run_once) STK_PushNever(stk);
        else STK_PushInt(stk, 0);
    }
}

}  // namespace

// Replaces the tested value with the outcome of comparing it to the subquery's rows. Ordering
// tests read only one end of the result and equality uses a keyed lookup, so the result table must
// be ordered and searchable by its first column.
void STK_EvalQuant(STK* stk, int relop, int quantifier, QRY* subq, QRY* qry, int* in_index_seen) {
    QRY_Check(subq);
    int32_t n = QRY_RowCount(subq);
    bool run_once = QRY_RunOnce(subq) != 0;
    if (n == 0) {
        push_empty_result(stk, relop, run_once);
        return;
    }
    TAB* result = QRY_ResultTable(subq);
    // ANY and the index-driven IN over exactly one row are the same as a plain comparison, so they
    // take the simpler path; ALL never does.
    bool set_rule = quantifier == kQuantAll || ((quantifier == kQuantAny || quantifier == kQuantInIndex) && n != 1);
    if (!set_rule) {
        if (quantifier == kQuantSingle && n > 1) {
            LOGMSG(STK_Connection(stk), LOG_ERR,
                   "Subquery result using single-row operation may only have one row, (had %d)", n);
            std::string text = "Subquery result using single-row operation may only have one row, (had " +
                               std::to_string(n) + ")";
            STK_RaiseText(stk, SQLSTATE_GENERAL_ERROR, text.c_str());
        }
        // A NULL as the only value of a run-once subquery settles the test for every outer row, so
        // STK_NEVER is pushed without comparing.
        if (COL_IsNull(first_column(subq)) && run_once) {
            STK_Pop(stk);
            STK_PushNever(stk);
            return;
        }
        STK_PushColumn(stk, first_column(subq));
        STK_Relop(stk, relop);
        return;
    }
    if (quantifier == kQuantAll) {
        switch (relop) {
        case STK_REL_EQ: {
            // If the lowest and the highest row both equal the value, so does everything between
            // them. The duplicate is needed because each comparison consumes one copy.
            STK_Dup(stk);
            TIO_First(result, 0);
            int low = compare_with_column(stk, subq, STK_REL_EQ);
            TIO_Last(result, 0);
            int high = compare_with_column(stk, subq, STK_REL_EQ);
            STK_PushInt(stk, low && high);
            return;
        }
        case STK_REL_NE:
            store_key(stk, subq);
            STK_PushInt(stk, TIO_Read(result, 0));   // not found (non-zero) is true
            return;
        case STK_REL_LT: case STK_REL_LE:
            // Being below every row means being below the lowest one: 3 < ALL (5, 8) needs only 3
            // < 5. The greater-than cases use the highest row in the same way.
            TIO_First(result, 0);
            STK_PushInt(stk, compare_with_column(stk, subq, relop));
            return;
        case STK_REL_GT: case STK_REL_GE:
            TIO_Last(result, 0);
            STK_PushInt(stk, compare_with_column(stk, subq, relop));
            return;
        default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
        }
    }
    // ANY and the index-driven IN.
    switch (relop) {
    case STK_REL_EQ: {
        // Once the caller's flag is set, the test drops its value and answers 0 without touching
        // the result table, so the position found earlier survives.
        if (quantifier == kQuantInIndex && in_index_seen && *in_index_seen) {
            STK_Pop(stk);
            STK_PushInt(stk, 0);
            return;
        }
        store_key(stk, subq);
        int found = 0;
        // TIO_Read returns 0 for a hit. When the in-index state is already set, no lookup is made;
        // the table goes to its first row and found stays 0.
        if (QRY_InIndex(qry) == 0) {
            found = TIO_Read(result, 0) == 0;
        } else {
            TIO_First(result, 0);
        }
        if (!found && quantifier == kQuantInIndex && TAB_NumInd(result) > 0) {
            // The lookup is repeated in another index mode, and the previous mode is put back
            // afterwards because later reads of this table depend on it. A hit sets state 1;
            // otherwise raise_high moves the key up and sets that state itself.
            int32_t mode = TAB_IndexMode(result);
            TAB_SetIndexMode(result, 2);
            if (TIO_Read(result, 0) == 0) QRY_SetInIndex(qry, 1);
            else raise_high(stk, subq, qry);
            TAB_SetIndexMode(result, mode);
        }
        if (QRY_InIndex(qry) != 0 && in_index_seen) *in_index_seen = 1;
        STK_PushInt(stk, found);
        return;
    }
    case STK_REL_NE:
        store_key(stk, subq);
        STK_PushInt(stk, TIO_Read(result, 0));
        return;
    case STK_REL_LT: case STK_REL_LE:
        // Being below any row means being below the highest one: 6 < ANY (5, 8) is true through 8,
        // although 6 < ALL (5, 8) fails on 5.
        TIO_Last(result, 0);
        STK_PushInt(stk, compare_with_column(stk, subq, relop));
        return;
    case STK_REL_GT: case STK_REL_GE:
        TIO_First(result, 0);
        STK_PushInt(stk, compare_with_column(stk, subq, relop));
        return;
    default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    }
}

// A run-once subquery gives a lasting marker, which AND and OR can use for all outer rows; a
// subquery that is run again gives a plain 1 or 0 for the current row.
void STK_PushExists(STK* stk, QRY* subq) {
    QRY_Check(subq);
    bool rows = QRY_RowCount(subq) > 0;
    if (QRY_RunOnce(subq)) {
        if (rows) STK_PushAlways(stk);
        else STK_PushNever(stk);
    } else {
        STK_PushInt(stk, rows ? 1 : 0);
    }
}

// Pushes the low key bound taken from the subquery, or NULL when it has no rows. State 0 starts
// from the lowest row and state 2 steps to the next one; in state 1 the column is pushed as it
// stands, because it already holds the key left by the earlier positioning.
void STK_SubqLo(STK* stk, QRY* subq, QRY* qry) {
    int32_t n = QRY_RowCount(subq);
    if (n == 0) {
        STK_PushNull(stk);
        return;
    }
    TAB* result = QRY_ResultTable(subq);
    int state = QRY_InIndex(qry);
    if (state == 0 && n > 1) {
        TIO_First(result, 0);
    } else if (state == 2) {
        // A non-zero return means there is no further row, so the key is raised past the last one
        // instead of being used again.
        if (TIO_Next(result) != 0) raise_high(stk, subq, subq);
    }
    STK_PushColumn(stk, first_column(subq));
}

void STK_SubqHi(STK* stk, QRY* subq) {
    int32_t n = QRY_RowCount(subq);
    if (n == 0) {
        STK_PushNull(stk);
        return;
    }
    // With a single row there is nothing to position, and the column is pushed as it stands.
    if (n > 1) TIO_Last(QRY_ResultTable(subq), 0);
    STK_PushColumn(stk, first_column(subq));
}
