// colconv.cpp - column value conversion (see colconv.h).
#include "engine/api/colconv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/tab.h"
#include "engine/api/types.h"
#include "engine/exec/conv.h"
#include "engine/exec/num.h"
#include "engine/api/stmt.h"
#include "head/codes.h"

namespace {

constexpr size_t kDigitLossSource = 40;   // characters of the source value in a digit-loss line
constexpr int32_t kGenericNumText = 80;   // text form of a NUMERIC written to a GENERIC field
constexpr int32_t kGenericDateArea = 256; // formatted date, time or timestamp of a GENERIC field

// A work area sized to the value: on the stack for the usual sizes, on the heap beyond, so the
// per-row conversions of fetch and store allocate nothing.
class Scratch {
public:
    explicit Scratch(size_t n) : size_(n) {
        if (n > sizeof local_) heap_.resize(n);
    }
    char* data() { return heap_.empty() ? local_ : heap_.data(); }
    size_t size() const { return size_; }
    void resize(size_t n) {
        size_ = n;
        if (n > sizeof local_) heap_.resize(n);
    }
private:
    char local_[2048];
    std::vector<char> heap_;
    size_t size_;
};

STMT* stmt_of(COL* col) { return col->tab ? col->tab->stmt : nullptr; }
CON* con_of(COL* col) { return col->tab ? col->tab->con : nullptr; }

bool variable_type(int32_t ctype) {
    return ctype == SQL_C_CHAR_CODE || ctype == SQL_C_LONGVARCHAR_CODE || ctype == SQL_C_LONGVARBINARY_CODE || ctype == SQL_C_GUID_CODE;
}

// Bytes a value of a C type holds in its own form (the terminator of a text included).
size_t own_size(int32_t ctype, const void* data) {
    const char* s = static_cast<const char*>(data);
    switch (ctype) {
    case SQL_C_CHAR_CODE: case SQL_C_LONGVARCHAR_CODE: case STK_NUMERIC: case SQL_C_GUID_CODE:
        return std::strlen(s) + 1;
    case SQL_C_LONGVARBINARY_CODE: {
        size_t n = 0;
        for (int i = 0; i < LVB_DIGITS && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + size_t(s[i] - '0');
        return LVB_DIGITS + n + 1;
    }
    default:
        return 32;
    }
}

// Room for the text form of a value of a C type (at least a number's or a date's text).
size_t text_room(int32_t ctype, const void* data) { return std::max(own_size(ctype, data), NUM_TEXT_MAX); }

void post_truncated(STMT* stmt) { STMT_PostError(__FILE__, __LINE__, stmt, SQLSTATE_TRUNCATED, 0, "Data truncated"); }

// The source value of a digit-loss message: its text, unprintable bytes as "\x%02x".
std::string shown_value(int32_t ctype, const void* data, const uint8_t* field) {
    char text[NUM_TEXT_MAX];
    const char* src;
    size_t n;
    if (ctype == SQL_C_CHAR_CODE || ctype == SQL_C_LONGVARCHAR_CODE) {
        src = static_cast<const char*>(data);
        n = std::strlen(src);
    } else {
        n = static_cast<size_t>(std::max(0, NUM_ToChar(field, text, sizeof text)));
        src = text;
    }
    char shown[kDigitLossSource * 4 + 1];
    size_t len = UnprnChars2Hex(src, n, shown, sizeof shown);
    return std::string(shown, std::min(len, kDigitLossSource));
}

void store_text(COL* col, int32_t ctype, const void* data) {
    STMT* stmt = stmt_of(col);
    CON* con = con_of(col);
    Scratch work(text_room(ctype, data));
    int32_t l = CToC(stmt, ctype, data, SQL_C_CHAR_CODE, work.data(), static_cast<int32_t>(work.size()));
    if (l < 0) l = 0;
    const int32_t room = col->length - 1;   // characters the field holds before its NUL
    int32_t keep = l;
    if (l >= col->length) {
        if (con && CON_NoStringTruncate(con)) {
            char text[300];
            qn_snprintf(text, sizeof text, "String data truncation for column %s", col->name ? col->name : "");
            STMT_ErrorWithState(__FILE__, __LINE__, stmt, 22001, SQLSTATE_RIGHT_TRUNCATION, text);
        }
        keep = std::max(room, 0);
    }
    char* field = reinterpret_cast<char*>(col->field);
    if (room <= 0) return;
    const bool number = ctype == SQL_C_LONG_CODE || ctype == SQL_C_DOUBLE_CODE || ctype == STK_NUMERIC;
    if (con && CON_NUM2CHAR(con) && number && keep < room) {
        const char fill = CON_LeftZeroFill(con) ? '0' : ' ';
        std::memset(field, fill, static_cast<size_t>(room - keep));
        std::memcpy(field + (room - keep), work.data(), static_cast<size_t>(keep));
        field[room] = '\0';
        return;
    }
    std::memcpy(field, work.data(), static_cast<size_t>(keep));
    field[keep] = '\0';
}

void store_other(COL* col, int32_t ctype, const void* data) {
    STMT* stmt = stmt_of(col);
    CON* con = con_of(col);
    const int32_t deflt = DefaultCType(col->sql_type);
    const void* src = data;
    int32_t from = ctype;
    // A value of another type passes through the column's own C type first, so its range and
    // form rules apply (a SMALLINT column refuses what does not fit 16 bits).
    Scratch mid(0);
    if (ctype != deflt && CToInternal(deflt) >= 0) {
        mid.resize(std::max(text_room(ctype, data), own_size(ctype, data) + LVB_DIGITS + 1));
        CToC(stmt, ctype, data, deflt, mid.data(), static_cast<int32_t>(mid.size()));
        src = mid.data();
        from = deflt;
    }
    CToC(stmt, from, src, col->ctype, col->field, col->length);
    if (col->sql_type != SQL_NUMERIC_CODE || (col->precision == 0 && col->scale == 0)) return;
    if (con && CON_NoTruncate(con)) return;
    // The check cuts extra fraction digits in place; integer digits that do not fit fail.
    const std::string before = shown_value(ctype, data, col->field);
    if (NUM_CheckPrecScale(col->field, col->precision, col->scale) == -1) {
        LOGMSG(con, LOG_ERR, "Conversion of data would result in loss of digits for %s(%s)",
               col->name ? col->name : "", before);
        STMT_ErrorWithState(__FILE__, __LINE__, stmt, 0, SQLSTATE_OUT_OF_RANGE, "Numeric value out of range");
    }
}

// Integer form (yyyymmdd, hhmmss) <-> the column's date, time or timestamp.
bool is_datetime(int32_t sqltype) {
    return sqltype == SQL_DATE_CODE || sqltype == SQL_TIME_CODE || sqltype == SQL_TIMESTAMP_CODE;
}
bool is_decimal(int32_t sqltype) { return sqltype == SQL_NUMERIC_CODE || sqltype == SQL_DECIMAL_CODE; }

void copy_value(STMT* stmt, COL* to, COL* from) {
    if (from->null) {
        std::memset(to->field, 0, static_cast<size_t>(to->length));
        return;
    }
    if (from->ctype == to->ctype && from->length == to->length) {
        std::memcpy(to->field, from->field, static_cast<size_t>(to->length));
        return;
    }
    std::memset(to->field, 0, static_cast<size_t>(to->length));
    CToC(stmt, from->ctype, from->field, to->ctype, to->field, to->length);
}

}  // namespace

// ---- application values ----------------------------------------------------------------------

// A binary or character value as plain bytes: a binary value without its length digits, a
// text without its terminator; cut at the buffer with 01004. Answers the bytes delivered.
static int32_t binary_to_c(COL* col, STMT* stmt, char* out, int32_t size) {
    const char* field = reinterpret_cast<const char*>(col->field);
    const int32_t room = std::max(col->length, 0);
    const char* bytes = field;
    int32_t n = 0;
    if (col->ctype == SQL_C_LONGVARBINARY_CODE) {
        for (int i = 0; i < LVB_DIGITS && i < room && field[i] >= '0' && field[i] <= '9'; ++i) n = n * 10 + (field[i] - '0');
        bytes = field + std::min(LVB_DIGITS, room);
        n = std::min(n, room - std::min(LVB_DIGITS, room));
    } else {
        n = static_cast<int32_t>(strnlen(field, static_cast<size_t>(room)));
    }
    if (size <= 0) {
        if (n > 0) post_truncated(stmt);
        return 0;
    }
    const int32_t kept = std::min(n, size);
    std::memcpy(out, bytes, static_cast<size_t>(kept));
    if (kept < n) post_truncated(stmt);
    return kept;
}

int32_t COL_ToC(COL* col, int32_t ctype, void* buffer, int32_t size) {
    if (col->null) return -1;
    STMT* stmt = stmt_of(col);
    if (buffer == nullptr) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_INVALID_ARGUMENT);
    if (ctype == SQL_C_DEFAULT_CODE) ctype = DefaultCType(col->sql_type);
    if (ctype == SQL_C_BINARY_CODE && (col->ctype == SQL_C_LONGVARBINARY_CODE || col->ctype == SQL_C_CHAR_CODE))
        return binary_to_c(col, stmt, static_cast<char*>(buffer), size);
    Scratch scratch(static_cast<size_t>(std::max(col->length, 0)) + NUM_TEXT_MAX + LVB_DIGITS + 1);
    const int32_t n = CToC(stmt, col->ctype, col->field, ctype, scratch.data(), static_cast<int32_t>(scratch.size()));
    if (n < 0) return n;
    char* out = static_cast<char*>(buffer);
    if (!variable_type(ctype)) {
        if (size > 0 && size < n)
            STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, SQLSTATE_INVALID_LENGTH, "Invalid string or buffer length");
        std::memcpy(out, scratch.data(), static_cast<size_t>(n));
        return n;
    }
    if (size <= 0) {
        if (n > 0) post_truncated(stmt);
        return 0;
    }
    if (n <= size - 1) {
        std::memcpy(out, scratch.data(), static_cast<size_t>(n));
        out[n] = '\0';
        return n;
    }
    int32_t kept;
    if (ctype == SQL_C_LONGVARBINARY_CODE) {
        // The cell itself cuts a binary value and rewrites its length digits for what it kept.
        kept = std::max(CToC(stmt, col->ctype, col->field, ctype, out, size), 0);
    } else {
        kept = size - 1;
        std::memcpy(out, scratch.data(), static_cast<size_t>(kept));
        out[kept] = '\0';
    }
    post_truncated(stmt);
    return kept;
}

// Given bytes into a binary column (behind its length digits) or a character column; a
// length of -3 measures a NUL-terminated value. What does not fit the field is cut.
static void binary_from_c(COL* col, const void* data, int32_t length) {
    const int32_t room = std::max(col->length, 0);
    int32_t n = length >= 0 ? length : length == -3 ? static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) : 0;
    char* field = reinterpret_cast<char*>(col->field);
    if (col->ctype == SQL_C_LONGVARBINARY_CODE) {
        if (room < LVB_DIGITS) return;
        n = std::min(n, room - LVB_DIGITS);
        char digits[LVB_DIGITS + 1];
        std::snprintf(digits, sizeof digits, "%0*d", LVB_DIGITS, n);
        std::memcpy(field, digits, LVB_DIGITS);
        std::memcpy(field + LVB_DIGITS, data, static_cast<size_t>(n));
        return;
    }
    n = std::min(n, room > 0 ? room - 1 : 0);
    std::memcpy(field, data, static_cast<size_t>(n));
}

void COL_FromC(COL* col, int32_t ctype, const void* data, int32_t length) {
    col->changed = 1;
    std::memset(col->field, 0, static_cast<size_t>(std::max(col->length, 0)));
    if (ctype == STK_NULL || data == nullptr) {
        col->null = 1;
        return;
    }
    col->null = 0;
    if (ctype == SQL_C_DEFAULT_CODE) ctype = DefaultCType(col->sql_type);
    if (ctype == SQL_C_BINARY_CODE && (col->ctype == SQL_C_LONGVARBINARY_CODE || col->ctype == SQL_C_CHAR_CODE)) {
        binary_from_c(col, data, length);
        return;
    }
    // A text is read up to its NUL; a caller's positive length bounds it, so an application
    // buffer without a terminator is never read past its end.
    std::string bounded;
    if ((ctype == SQL_C_CHAR_CODE || ctype == SQL_C_LONGVARCHAR_CODE) && length > 0 &&
        std::memchr(data, 0, static_cast<size_t>(length)) == nullptr) {
        bounded.assign(static_cast<const char*>(data), static_cast<size_t>(length));
        data = bounded.c_str();
    }
    if (col->ctype == SQL_C_CHAR_CODE) store_text(col, ctype, data);
    else store_other(col, ctype, data);
}

// ---- GENERIC record fields -------------------------------------------------------------------

namespace {

const COL_CONV_OPS* g_conv_ops = nullptr;

int32_t field_sql_type(CON* con, int32_t conversion, int32_t length, int32_t decimals) {
    return g_conv_ops ? g_conv_ops->sql_type(con, conversion, length, decimals, nullptr) : -1;
}

// A failed field conversion: the column must not show the previous row's value.
int field_failed(COL* col, int r) {
    col->null = 1;
    std::memset(col->field, 0, static_cast<size_t>(std::max(col->length, 0)));
    char text[200];
    qn_snprintf(text, sizeof text, "Conversion of field for column %s failed (%d)", col->name ? col->name : "", r);
    ConvertError(stmt_of(col), 22005, __LINE__, SQLSTATE_ASSIGNMENT_ERROR, text);
    return r;
}

// The integer form of a date, time or timestamp (a timestamp: date number, then the time with
// hundredths) into the column.
void store_datetime(COL* col, const char* area) {
    STMT* stmt = stmt_of(col);
    int32_t number = 0;
    std::memcpy(&number, area, sizeof number);
    if (col->sql_type != SQL_TIMESTAMP_CODE) {
        CToC(stmt, SQL_C_LONG_CODE, &number, col->ctype, col->field, col->length);
        return;
    }
    int32_t time = 0;
    std::memcpy(&time, area + sizeof number, sizeof time);
    TIMESTAMP_STRUCT ts{};
    CToC(stmt, SQL_C_LONG_CODE, &number, SQL_C_TIMESTAMP_CODE, &ts, sizeof ts);
    if (time > 0) {
        ts.hour = static_cast<uint16_t>(time / 1000000);
        ts.minute = static_cast<uint16_t>(time / 10000 % 100);
        ts.second = static_cast<uint16_t>(time / 100 % 100);
        ts.fraction = static_cast<uint32_t>(time % 100) * 10000000u;
    }
    CToC(stmt, SQL_C_TIMESTAMP_CODE, &ts, col->ctype, col->field, col->length);
}

// The column's date, time or timestamp in integer form, as store_datetime reads it.
void load_datetime(COL* col, char* area) {
    STMT* stmt = stmt_of(col);
    int32_t number = 0;
    CToC(stmt, col->ctype, col->field, SQL_C_LONG_CODE, &number, sizeof number);
    std::memcpy(area, &number, sizeof number);
    if (col->sql_type == SQL_TIMESTAMP_CODE) {
        TIMESTAMP_STRUCT ts{};
        CToC(stmt, col->ctype, col->field, SQL_C_TIMESTAMP_CODE, &ts, sizeof ts);
        const int32_t time = CONV_TstampTimeNumber(ts);
        std::memcpy(area + sizeof number, &time, sizeof time);
    }
}

}  // namespace

void COL_SetConvOps(const COL_CONV_OPS* ops) { g_conv_ops = ops; }

int COL_FromDS(COL* col, int32_t conversion, void* field, int32_t length, int32_t decimals, int format) {
    CON* con = con_of(col);
    STMT* stmt = stmt_of(col);
    const int32_t sqltype = format ? field_sql_type(con, conversion, length, decimals) : col->sql_type;
    // The field's text may be as long as the field itself.
    Scratch area(std::max<size_t>(std::max<size_t>(NUM_TEXT_MAX, kGenericDateArea), static_cast<size_t>(std::max(length, 0)) + 1));
    std::memset(area.data(), 0, area.size());
    void* target = is_decimal(col->sql_type) || is_datetime(col->sql_type) ? area.data() : static_cast<void*>(col->field);
    const int r = g_conv_ops ? g_conv_ops->to_sql(con, conversion, field, length, decimals, target) : -1;
    if (r == -3) {
        col->null = 1;
        return r;
    }
    if (r != 0) return field_failed(col, r);
    col->null = 0;
    if (is_decimal(col->sql_type)) {
        std::memset(col->field, 0, static_cast<size_t>(col->length));
        CToC(stmt, SQL_C_CHAR_CODE, area.data(), STK_NUMERIC, col->field, col->length);
    } else if (is_datetime(col->sql_type)) {
        if (format) {
            const int f = g_conv_ops->format_to_sql(col, sqltype, length, area.data());
            if (f == -3 || col->null) {   // an empty date
                col->null = 1;
                std::memset(col->field, 0, static_cast<size_t>(std::max(col->length, 0)));
                return -3;
            }
            if (f != 0) return field_failed(col, f);
        }
        store_datetime(col, area.data());
    }
    return r;
}

int COL_ToDS(COL* col, int32_t conversion, void* field, int32_t length, int32_t decimals, int format) {
    CON* con = con_of(col);
    STMT* stmt = stmt_of(col);
    if (g_conv_ops == nullptr) return -1;
    if (col->null) return g_conv_ops->init(con, conversion, field, length, decimals);
    const int32_t sqltype = format ? field_sql_type(con, conversion, length, decimals) : col->sql_type;
    char area[kGenericDateArea] = {};
    const void* source = col->field;
    if (is_decimal(col->sql_type)) {
        CToC(stmt, STK_NUMERIC, col->field, SQL_C_CHAR_CODE, area, kGenericNumText);
        source = area;
    } else if (is_datetime(col->sql_type)) {
        load_datetime(col, area);
        if (format && g_conv_ops->format_from_sql(col, sqltype, length, area) != 0) return -1;
        source = area;
    }
    return g_conv_ops->from_sql(con, conversion, source, length, decimals, field);
}

// ---- row copies ------------------------------------------------------------------------------

int TAB_CopyRowBuf(TAB* dst, TAB* src) {
    const int n = std::min(dst->ncols, src->ncols);
    for (int i = 0; i < n; ++i) {
        COL* to = &dst->cols[i];
        COL* from = &src->cols[i];
        copy_value(dst->stmt, to, from);
        to->null = from->null;
        if (from->changed) to->changed = 1;
    }
    return n;
}

int TAB_CopyRowBufActive(TAB* dst, TAB* src) {
    for (int i = 0; i < src->ncols; ++i) {
        COL* from = &src->cols[i];
        if (!from->active) continue;
        COL* to = TAB_ColumnByNumber(dst, from->number);
        if (to == nullptr) continue;
        copy_value(dst->stmt, to, from);
        to->changed = from->changed;
        to->null = from->null;
    }
    return src->ncols;
}

// ---- helpers nothing calls -------------------------------------------------------------------

int32_t TAB_GetIntValue(TAB* tab, const char* name) {
    if (name == nullptr) return -1;
    TAB_EvaluateAssign(tab);
    for (int i = 0; i < tab->ncols; ++i) {
        COL* c = &tab->cols[i];
        if (c->name == nullptr || std::strcmp(c->name, name) != 0) continue;
        int32_t v = 0;
        if (!c->null) CToC(tab->stmt, c->ctype, c->field, SQL_C_LONG_CODE, &v, sizeof v);
        return v;
    }
    return -1;
}

void COL_Count(COL* col) {
    if (col->sql_type == SQL_INTEGER_CODE) {
        int32_t v;
        std::memcpy(&v, col->field, sizeof v);
        ++v;
        std::memcpy(col->field, &v, sizeof v);
    } else if (col->sql_type == SQL_DOUBLE_CODE) {
        double d;
        std::memcpy(&d, col->field, sizeof d);
        d += 1.0;
        std::memcpy(col->field, &d, sizeof d);
    }
}

void TAB_dump_record(TAB* tab) {
    std::string row;
    for (int i = 0; i < tab->ncols; ++i) {
        COL* c = &tab->cols[i];
        if (c->null) {
            row += "(*) ";
            continue;
        }
        std::vector<char> text(static_cast<size_t>(std::max(c->length, 0)) + NUM_TEXT_MAX);
        const int n = CToC(tab->stmt, c->ctype, c->field, SQL_C_CHAR_CODE, text.data(), static_cast<int32_t>(text.size()));
        row.append(text.data(), static_cast<size_t>(std::max(n, 0)));
        row += c->active ? " " : "(-) ";
    }
    std::fprintf(stderr, "ROW: %s\n", row.c_str());
}
