// stk.cpp - the typed value stack (see stk.h).
#include "engine/exec/stk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/exec/num.h"
#include "engine/api/tab.h"
#include "engine/api/colconv.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/prm.h"
#include "engine/api/types.h"
#include "engine/api/qry.h"
#include "head/trap.h"
#include "head/codes.h"

namespace {

// Gives 8 for 1 and for 8, and 16 for 9. As each reservation is a multiple of eight, each item
// starts at a multiple of eight from the start of the data area.
size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

constexpr int32_t kBinaryParamMax = 9999999;   // what the 7 length digits can say

// A stack may have no statement and so no connection; the caller's default then stands in for the
// setting.
int setting(const STK* stk, int32_t (*getter)(CON*), int deflt) {
    CON* con = STK_Connection(stk);
    return con ? getter(con) : deflt;
}

// The push step: reserves the rounded length and returns the new item's bytes.
uint8_t* reserve(STK* stk, int32_t type, size_t length) {
    size_t n = round8(length);
    if (stk->count >= stk->capacity) STK_Raise(stk, SQLSTATE_MEMORY);
    // The sum must stay below data_size. That size is a multiple of 1024 plus 6, so with 1 KB
    // (1030 bytes) items may fill 1024 bytes and the next step, 1032, is refused.
    if (stk->used + n >= stk->data_size) STK_RaiseText(stk, SQLSTATE_MEMORY, "Stack data size overflow");
    // The record is taken only after both checks, so a failed push leaves count and used as they
    // were.
    STK_ITEM& it = stk->items[stk->count++];
    it.type = type;
    it.data = stk->data + stk->used;
    // The rounded length is stored and the true one is lost; code that needs the real size has to
    // recover it from the value, as value_length does.
    it.len = static_cast<int32_t>(n);
    stk->used += n;
    return it.data;
}

void push_marker(STK* stk, int32_t type) { reserve(stk, type, 1)[0] = 0; }

// Overwrites trailing blanks with zeros in the item itself. Only character items are touched, and
// the connection's SWLNoStringTrim setting turns it off.
void trim_blanks(STK* stk, STK_ITEM& it) {
    if (it.type != SQL_C_CHAR_CODE || setting(stk, CON_SWLNoStringTrim, 0)) return;
    char* s = reinterpret_cast<char*>(it.data);
    size_t n = strnlen(s, static_cast<size_t>(it.len));
    while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

// The room from a popped item's bytes to the end of the data area: its bytes may be rewritten
// in place there until the next push.
int32_t room_at(const STK* stk, const uint8_t* p) {
    // Once popped, an item has nothing live above it, so this room can be larger than the item's
    // own reservation. STK_PopChar relies on that.
    return static_cast<int32_t>(stk->data + stk->data_size - p);
}

// The length of an item's value without the padding of its reservation.
int32_t value_length(const STK_ITEM& it) {
    // Text kinds are measured up to their zero byte, fixed types have a known size, and a type not
    // listed falls back to the padded reservation.
    const char* p = reinterpret_cast<const char*>(it.data);
    size_t room = static_cast<size_t>(it.len);
    switch (it.type) {
    case SQL_C_CHAR_CODE: case SQL_C_LONGVARCHAR_CODE: case SQL_C_GUID_CODE: case STK_NUMERIC:
        return static_cast<int32_t>(strnlen(p, room));
    case SQL_C_LONGVARBINARY_CODE: {
        size_t c = 0;
        // Reads the decimal length in front of the bytes and stops at the first character that is
        // no digit. For "0000005hello" c is 5 and the value is 7 + 5 = 12 bytes long.
        for (int i = 0; i < LVB_DIGITS && p[i] >= '0' && p[i] <= '9'; ++i) c = c * 10 + size_t(p[i] - '0');
        return static_cast<int32_t>(LVB_DIGITS + c);
    }
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: case SQL_C_USHORT_CODE: return 2;
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: case SQL_C_ULONG_CODE: case SQL_C_FLOAT_CODE: return 4;
    case SQL_C_DOUBLE_CODE: return 8;
    case SQL_C_DATE_CODE: case SQL_C_TIME_CODE: return 6;
    // Six 16-bit fields and a 32-bit fraction make 16 bytes; a date or a time is three 16-bit
    // fields, 6 bytes.
    case SQL_C_TIMESTAMP_CODE: return 16;
    default: return it.len;
    }
}

}  // namespace

// Posts the error on the statement, if there is one, and throws. It never returns, and callers
// depend on that: several switch defaults end in this call with no return value after it.
void STK_Raise(STK* stk, const char* state) {
    if (stk->stmt) STMT_ODBCError(__FILE__, __LINE__, stk->stmt, state);
    throw ErrorTrap{nullptr};
}

void STK_RaiseText(STK* stk, const char* state, const char* text) {
    if (stk->stmt) STMT_ErrorWithState(__FILE__, __LINE__, stk->stmt, 0, state, text);
    throw ErrorTrap{nullptr};
}

CON* STK_Connection(const STK* stk) { return stk->stmt ? STMT_Connection(stk->stmt) : nullptr; }

// The stack, its item records and its data area are allocated through the statement, and nothing
// here frees them singly. Their sizes are fixed from now on: reserve raises an error instead of
// growing them.
STK* STK_New(STMT* stmt) {
    CON* con = stmt ? STMT_Connection(stmt) : nullptr;
    int32_t items = con ? CON_MaxStackSize(con) : 0;
    int32_t kb = con ? CON_MaxStackData(con) : 0;
    // A zero or negative setting counts as not set, just like a missing connection.
    if (items <= 0) items = STK_DEFAULT_ITEMS;
    if (kb <= 0) kb = STK_DEFAULT_DATA_KB;
    STK* stk = static_cast<STK*>(STMT_Alloc(stmt, sizeof(STK)));
    stk->stmt = stmt;
    stk->capacity = items;
    stk->items = static_cast<STK_ITEM*>(STMT_Alloc(stmt, sizeof(STK_ITEM) * static_cast<size_t>(items)));
    stk->data_size = static_cast<size_t>(kb) * 1024 + 6;
    stk->data = static_cast<uint8_t*>(STMT_Alloc(stmt, stk->data_size));
    stk->upper_level = -1;
    STK_Reset(stk);
    return stk;
}

// Only the counters go back to zero. The memory is kept, so a query can run again without
// allocating a new stack.
void STK_Reset(STK* stk) {
    stk->count = 0;
    stk->used = 0;
    stk->never = 0;
}

// Creates the query's stack on first use and reuses it afterwards. It comes back empty either way,
// so values still needed from an earlier run must be read before this call.
STK* STK_Init(QRY* qry) {
    STK* stk = QRY_Stack(qry);
    if (stk == nullptr) {
        stk = STK_New(QRY_Stmt(qry));
        QRY_SetStack(qry, stk);
    }
    STK_Reset(stk);
    return stk;
}

int STK_Never(QRY* qry) {
    STK* stk = QRY_Stack(qry);
    return stk ? stk->never : 0;
}

// Points into the stack's own records and gives nullptr when empty. The next pop and push can
// overwrite what it points to.
const STK_ITEM* STK_Top(const STK* stk) { return stk->count > 0 ? &stk->items[stk->count - 1] : nullptr; }

// ---- pushes

void STK_PushValue(STK* stk, int32_t type, const void* bytes, size_t length) {
    // An empty value still takes one byte, set to zero, so that reading it as text finds an end.
    uint8_t* p = reserve(stk, type, length > 0 ? length : 1);
    // memmove, because source and target can be the same bytes: STK_Convert pops an item and
    // pushes it back from the very place it lay.
    if (length > 0) std::memmove(p, bytes, length);
    else p[0] = 0;
}

void STK_PushColumn(STK* stk, COL* col) {
    int32_t type = COL_CType(col);
    int32_t len = COL_DataLen(col);
    size_t n = len > 0 ? static_cast<size_t>(len) : 1;
    if (COL_IsNull(col)) {
        std::memset(reserve(stk, STK_NULL, n), 0, n);   // the full length is still reserved
        return;
    }
    if (type != SQL_C_CHAR_CODE) {
        STK_PushValue(stk, type, COL_Buffer(col), static_cast<size_t>(len));
        return;
    }
    // One byte more than the field, so the text always ends inside the item.
    char* p = reinterpret_cast<char*>(reserve(stk, SQL_C_CHAR_CODE, n + 1));
    const char* src = static_cast<const char*>(COL_Buffer(col));
    // The search for the end stops at the field's length, so a column whose text fills it without
    // a zero byte is still read within bounds.
    size_t tl = strnlen(src, n);
    std::memcpy(p, src, tl);
    // With fixed-length CHAR handling on, and outside internal statements, the text is filled with
    // blanks to one less than the data length: "abc" in a field of length 11 becomes 10
    // characters.
    if (len > 1 && setting(stk, CON_FixedLengthCharType, 0) &&
        !(stk->stmt && STMT_Internal(stk->stmt))) {
        size_t want = static_cast<size_t>(len - 1);
        while (tl < want) p[tl++] = ' ';
    }
    p[tl] = '\0';
}

void STK_PushText(STK* stk, int32_t type, const char* text, size_t length) {
    char* p = reinterpret_cast<char*>(reserve(stk, type, length + 1));
    std::memcpy(p, text, length);
    p[length] = '\0';
}

void STK_PushString(STK* stk, const char* text) { STK_PushText(stk, SQL_C_CHAR_CODE, text, std::strlen(text)); }

void STK_PushNumeric(STK* stk, const uint8_t* num) {
    STK_PushValue(stk, STK_NUMERIC, num, NUM_Length(num) + 1);
}

// The value describes itself: its leading digits say how many bytes follow, so the caller must
// supply at least that many. A zero byte not counted in the length is added, which lets the item
// be read as text too.
void STK_PushLongVarBinary(STK* stk, const void* value) {
    const char* v = static_cast<const char*>(value);
    size_t c = 0;
    for (int i = 0; i < LVB_DIGITS && v[i] >= '0' && v[i] <= '9'; ++i) c = c * 10 + size_t(v[i] - '0');
    uint8_t* p = reserve(stk, SQL_C_LONGVARBINARY_CODE, LVB_DIGITS + c + 1);
    std::memmove(p, v, LVB_DIGITS + c);
    p[LVB_DIGITS + c] = 0;
}

void STK_PushDate(STK* stk, const DATE_STRUCT& d) { STK_PushValue(stk, SQL_C_DATE_CODE, &d, sizeof d); }
void STK_PushTime(STK* stk, const TIME_STRUCT& t) { STK_PushValue(stk, SQL_C_TIME_CODE, &t, sizeof t); }
void STK_PushTstamp(STK* stk, const TIMESTAMP_STRUCT& t) { STK_PushValue(stk, SQL_C_TIMESTAMP_CODE, &t, sizeof t); }

void STK_PushParam(STK* stk, PRM* prm) {
    int32_t type = PRM_CType(prm);
    if (InvalidCType(type) || PRM_IsNull(prm) == 1) {
        STK_PushNull(stk);
        return;
    }
    int32_t n = PRM_DataLen(prm);
    if (type == SQL_C_BINARY_CODE) {
        // Bytes end in no terminator and an item's reservation is rounded up, so a plain item
        // would hand its padding on as part of the value: the bytes go on the stack in the
        // binary form that carries its own length (the digits before the bytes).
        n = std::max(n, 0);
        // A longer value would need more than seven digits and could not be written in this form,
        // so it is refused before anything is reserved.
        if (n > kBinaryParamMax) STK_RaiseText(stk, SQLSTATE_MEMORY, "Stack data size overflow");
        uint8_t* p = reserve(stk, SQL_C_LONGVARBINARY_CODE, LVB_DIGITS + static_cast<size_t>(n) + 1);
        char digits[LVB_DIGITS + 1];
        std::snprintf(digits, sizeof digits, "%0*d", LVB_DIGITS, n);
        std::memcpy(p, digits, LVB_DIGITS);
        // The bytes go straight from the parameter into the item, right behind the digits. An
        // empty value skips the fetch and stays as seven zeros.
        if (n > 0) PRM_GetData(prm, p + LVB_DIGITS);
        p[LVB_DIGITS + n] = 0;
        return;
    }
    // One byte more than the data, for the zero written after the fetch. A length of zero or less
    // still gets one byte, which ends up as an empty text.
    uint8_t* p = reserve(stk, type, n > 0 ? static_cast<size_t>(n) + 1 : 1);
    p[0] = 0;
    PRM_GetData(prm, p);
    p[n > 0 ? n : 0] = 0;
}

void STK_PushInt(STK* stk, int32_t n) { STK_PushValue(stk, SQL_C_LONG_CODE, &n, sizeof n); }
void STK_PushLong(STK* stk, int32_t n) { STK_PushInt(stk, n); }
void STK_PushDouble(STK* stk, double d) { STK_PushValue(stk, SQL_C_DOUBLE_CODE, &d, sizeof d); }
void STK_PushNull(STK* stk) { push_marker(stk, STK_NULL); }
void STK_PushYes(STK* stk) { push_marker(stk, STK_YES); }
void STK_PushDontKnow(STK* stk) { push_marker(stk, STK_DONTKNOW); }
void STK_PushNever(STK* stk) { push_marker(stk, STK_NEVER); }
void STK_PushAlways(STK* stk) { push_marker(stk, STK_ALWAYS); }

void STK_RePush(STK* stk, const STK_ITEM& item) {
    STK_ITEM copy = item;   // the item may be one of the stack's own records
    uint8_t* p = reserve(stk, copy.type, static_cast<size_t>(copy.len > 0 ? copy.len : 1));
    // memmove again: a record that has just been popped can have its bytes exactly where the new
    // reservation begins.
    if (copy.len > 0) std::memmove(p, copy.data, static_cast<size_t>(copy.len));
}

void STK_Dup(STK* stk) {
    if (stk->count == 0) STK_Raise(stk, SQLSTATE_MEMORY);
    STK_RePush(stk, stk->items[stk->count - 1]);
}

// ---- pops

STK_ITEM STK_PopNoTrim(STK* stk) {
    // The common step below the other pops: it takes the record off, checks it and gives its space
    // back.
    if (stk->count == 0) STK_Raise(stk, SQLSTATE_MEMORY);
    STK_ITEM it = stk->items[--stk->count];
    // An item must lie wholly inside the data area before its address is used to set the fill
    // level.
    if (it.data < stk->data || it.len < 0 ||
        it.data + it.len > stk->data + stk->data_size)
        STK_Raise(stk, SQLSTATE_MEMORY);
    // The space is released but not cleared. The returned item still points at valid bytes, and
    // they last only until the next push, so callers must copy or use them before that.
    stk->used = static_cast<size_t>(it.data - stk->data);
    return it;
}

STK_ITEM STK_Pop(STK* stk) {
    STK_ITEM it = STK_PopNoTrim(stk);
    trim_blanks(stk, it);
    return it;
}

int32_t STK_PopInt(STK* stk) {
    STK_ITEM it = STK_PopNoTrim(stk);
    // No conversion is tried: a double or a text holding a number is refused as well. The item is
    // already off the stack when the error is raised.
    if (it.type != SQL_C_LONG_CODE) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    int32_t v;
    std::memcpy(&v, it.data, sizeof v);
    return v;
}

int32_t STK_PopLong(STK* stk) { return STK_PopInt(stk); }

// Reduces a condition's result to a code: 1 for true, 0 for false or an empty stack, -1 for
// DONTKNOW and -2 for NEVER. An integer counts by being nonzero, so 5 gives 1. Other types, NULL
// among them, raise an error.
int STK_IntValue(STK* stk) {
    if (stk->count == 0) return 0;
    STK_ITEM it = STK_PopNoTrim(stk);
    switch (it.type) {
    case STK_DONTKNOW: return -1;
    case STK_NEVER: return -2;
    case STK_ALWAYS: return 1;
    case SQL_C_LONG_CODE: {
        int32_t v;
        std::memcpy(&v, it.data, sizeof v);
        return v != 0;
    }
    default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    }
}

// The returned text lies in the stack's data area, so it must be used or copied before the next
// push. NULL comes back as an empty text.
char* STK_PopChar(STK* stk) {
    STK_ITEM it = STK_Pop(stk);
    char* out = reinterpret_cast<char*>(it.data);
    if (it.type == SQL_C_CHAR_CODE) return out;
    if (it.type == STK_NULL) {
        out[0] = '\0';
        return out;
    }
    // The conversion goes through a local buffer because the target is also the source: writing
    // digits over the popped number would destroy it while it is being read.
    char text[NUM_TEXT_MAX];
    int n = CToC(stk->stmt, it.type, it.data, SQL_C_CHAR_CODE, text, sizeof text);
    // A failed conversion yields an empty text here, not an error.
    if (n < 0) n = 0;
    int32_t room = room_at(stk, it.data);
    // The text may outgrow the item: "-2147483648" needs 12 bytes with its zero, while a 32-bit
    // integer reserved 8. It is cut only at the end of the data area.
    if (n >= room) n = room - 1;
    std::memcpy(out, text, static_cast<size_t>(n));
    out[n] = '\0';
    return out;
}

void STK_PopString(STK* stk, char* buffer, size_t capacity) {
    const STK_ITEM* top = STK_Top(stk);
    if (top == nullptr) STK_Raise(stk, SQLSTATE_MEMORY);
    if (top->type != SQL_C_CHAR_CODE) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    // Measured before STK_Pop trims. Trimmed blanks are then copied as zeros: "ab  " puts four
    // bytes in the buffer, "ab" and two zeros. No further zero is added after the n bytes.
    size_t before = strnlen(reinterpret_cast<const char*>(top->data), static_cast<size_t>(top->len));
    STK_ITEM it = STK_Pop(stk);
    size_t n = before < capacity ? before : capacity;
    std::memcpy(buffer, it.data, n);
}

double STK_PopDouble(STK* stk) {
    STK_ITEM it = STK_Pop(stk);
    double d = 0;
    if (it.type == SQL_C_DOUBLE_CODE) std::memcpy(&d, it.data, sizeof d);
    else CToC(stk->stmt, it.type, it.data, SQL_C_DOUBLE_CODE, &d, sizeof d);
    return d;
}

void STK_PopDateNull(STK* stk, DATE_STRUCT* date) {
    STK_ITEM it = STK_Pop(stk);
    // A timestamp begins with the same year, month and day fields as a date, so copying only the
    // size of a DATE_STRUCT takes its date part.
    if (it.type == SQL_C_DATE_CODE || it.type == SQL_C_TIMESTAMP_CODE) std::memcpy(date, it.data, sizeof *date);
    else if (it.type == STK_NULL) *date = DATE_STRUCT{0, 0, 0};
    else CToC(stk->stmt, it.type, it.data, SQL_C_DATE_CODE, date, sizeof *date);
}

void STK_PopTime(STK* stk, TIME_STRUCT* time) {
    STK_ITEM it = STK_Pop(stk);
    if (it.type == SQL_C_TIME_CODE) std::memcpy(time, it.data, sizeof *time);
    else CToC(stk->stmt, it.type, it.data, SQL_C_TIME_CODE, time, sizeof *time);
}

void STK_PopTstamp(STK* stk, TIMESTAMP_STRUCT* ts) {
    *ts = TIMESTAMP_STRUCT{0, 0, 0, 0, 0, 0, 0};
    // The target was cleared first, so a NULL item leaves all fields zero.
    STK_ITEM it = STK_Pop(stk);
    switch (it.type) {
    case SQL_C_DATE_CODE: {
        DATE_STRUCT d;
        std::memcpy(&d, it.data, sizeof d);
        *ts = TIMESTAMP_STRUCT{d.year, d.month, d.day, 0, 0, 0, 0};
        return;
    }
    case SQL_C_TIME_CODE:
        CToC(stk->stmt, SQL_C_TIME_CODE, it.data, SQL_C_TIMESTAMP_CODE, ts, sizeof *ts);
        return;
    case SQL_C_TIMESTAMP_CODE: std::memcpy(ts, it.data, sizeof *ts); return;
    case STK_NULL: return;
    case SQL_C_CHAR_CODE: {
        const char* s = reinterpret_cast<const char*>(it.data);
        size_t n = std::strlen(s);
        bool digits = true;
        // Text made only of digits is refused, as it has none of the separators of a date or time.
        // The flag starts as true, so empty text ends up here as well.
        for (size_t i = 0; i < n; ++i) digits = digits && s[i] >= '0' && s[i] <= '9';
        if (digits) STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);   // the empty text too
        // The length chooses the reading: 8 characters as a time (10:00:00), 10 as a date
        // (2000-01-31), anything else as a full timestamp.
        if (n == 8) {
            TIME_STRUCT t;
            CToC(stk->stmt, SQL_C_CHAR_CODE, s, SQL_C_TIME_CODE, &t, sizeof t);
            CToC(stk->stmt, SQL_C_TIME_CODE, &t, SQL_C_TIMESTAMP_CODE, ts, sizeof *ts);
        } else if (n == 10) {
            DATE_STRUCT d;
            CToC(stk->stmt, SQL_C_CHAR_CODE, s, SQL_C_DATE_CODE, &d, sizeof d);
            *ts = TIMESTAMP_STRUCT{d.year, d.month, d.day, 0, 0, 0, 0};
        } else {
            CToC(stk->stmt, SQL_C_CHAR_CODE, s, SQL_C_TIMESTAMP_CODE, ts, sizeof *ts);
        }
        return;
    }
    default: STK_Raise(stk, SQLSTATE_RESTRICTED_TYPE);
    }
}

void STK_PopColumn(STK* stk, COL* col) {
    STK_ITEM it = STK_Pop(stk);
    // The YES marker has no value that a column could hold, so it is stored as NULL.
    int32_t type = it.type == STK_YES ? STK_NULL : it.type;
    // Passes the true length of the value; it.len would hand the padding of the reservation to the
    // column as data.
    COL_FromC(col, type, type == STK_NULL ? nullptr : it.data, type == STK_NULL ? 0 : value_length(it));
}

void STK_Convert(STK* stk, int32_t ctype) {
    STK_ITEM it = STK_Pop(stk);
    if (it.type == STK_NULL) {
        STK_PushNull(stk);
        return;
    }
    // Even without a type change the item is pushed again, because the pop may have trimmed it.
    // Text kinds are measured anew with their closing zero, so they may take less space than
    // before.
    if (it.type == ctype) {
        size_t n = static_cast<size_t>(it.len);
        if (ctype == SQL_C_CHAR_CODE || ctype == SQL_C_LONGVARCHAR_CODE || ctype == SQL_C_GUID_CODE || ctype == STK_NUMERIC)
            n = strnlen(reinterpret_cast<const char*>(it.data), n) + 1;
        STK_PushValue(stk, ctype, it.data, n);
        return;
    }
    // The result will be pushed where the popped source still lies, so the conversion needs a
    // separate area. It is allocated on first use, as large as the whole data area, and kept for
    // later calls.
    if (stk->scratch == nullptr) stk->scratch = static_cast<uint8_t*>(STMT_Alloc(stk->stmt, stk->data_size));
    int n = CToC(stk->stmt, it.type, it.data, ctype, stk->scratch, static_cast<int32_t>(stk->data_size));
    // A conversion that reports failure by a negative count turns into NULL.
    if (n < 0) {
        STK_PushNull(stk);
        return;
    }
    if (static_cast<size_t>(n) > stk->data_size) STK_Raise(stk, SQLSTATE_MEMORY);
    bool text = ctype == SQL_C_CHAR_CODE || ctype == SQL_C_LONGVARCHAR_CODE || ctype == SQL_C_GUID_CODE || ctype == STK_NUMERIC ||
                ctype == SQL_C_LONGVARBINARY_CODE;
    // For text kinds and LONGVARBINARY one byte is added to the returned count, so that the
    // closing zero is pushed along with the value.
    STK_PushValue(stk, ctype, stk->scratch, static_cast<size_t>(n) + (text ? 1 : 0));
}
