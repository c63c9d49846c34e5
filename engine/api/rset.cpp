// rset.cpp - internal result sets.
//
// A set is built on a statement allocated through the call interface, so it takes the same
// compile, execute and fetch road as a client's SQL. The connection's asynchronous state is off
// while the statement is allocated and its read-only flag is off while the text is prepared
// (the engine's own SQL must run on a read-only connection too); scope guards put both back on
// every path. A set whose statement cannot be described or bound is dropped with its statement,
// so a caller never holds a set that would fetch into nothing.
#include "engine/api/rset.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/map.h"
#include "engine/api/odbcapi.h"
#include "engine/api/stmt.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "head/trap.h"

namespace {

// SQLDescribeCol is told this size, and bind_columns writes a terminator into the last byte, so a
// kept name has at most 63 characters.
constexpr int kNameArea = 64;      // bytes SQLDescribeCol may write a name into
// Large enough for the longest number text_of prints: "-2147483648" takes 12 bytes with its
// terminator, "-1.23457e-308" takes 14.
constexpr int kTextBuffer = 16;    // bytes of a column's formatted-text buffer
// Its address goes to SQLSetParam and is shared by the NULL parameters of all sets, so it must
// outlive the call and keep the value -1.
int32_t kNullIndicator = -1;       // the length word of a NULL parameter

// Tests the pointer before the magic, so NULL and a destroyed record get the same answer from the
// public functions.
bool valid(const RSET* set) { return set != nullptr && set->magic == kRsetMagic; }

char* copy_text(STMT* stmt, const char* text) {
    const size_t n = std::strlen(text);
    char* p = static_cast<char*>(STMT_Alloc(stmt, n + 1));
    std::memcpy(p, text, n + 1);
    return p;
}

// The C type a column is bound as, its buffer size and the alignment of its place.
struct Binding {
    int16_t ctype;
    int32_t size;
    int32_t align;
};

// Chooses how a column is fetched, which in turn decides the branch text_of, int_of and double_of
// take. A new C type here needs a case in those three as well.
Binding binding_of(int16_t sql_type, uint32_t precision) {
    // Capped before the cast: a precision of 4294967295 would otherwise turn into -1 and give a
    // buffer of no bytes. With the cap a CHAR column takes at most 65536 bytes.
    const int32_t prec = precision > 65535u ? 65535 : static_cast<int32_t>(precision);
    switch (sql_type) {
    case 1: case 12: return {1, prec + 1, 1};                        // CHAR, VARCHAR
    case -1: return {-1, prec + 1, 1};                               // LONGVARCHAR
    // Bound as binary, so text_of hands out the raw bytes while the number readers answer 0.
    case -4: return {-4, prec + 8, 1};                               // LONGVARBINARY
    case 4: case 5: case 9: case -6: case -7: return {4, 4, 4};      // INTEGER, SMALLINT, DATE, TINYINT, BIT
    // Fetched as a double, so the text answer is printed with %g and has six significant digits:
    // 1234567 reads as "1.23457e+06".
    case 2: case 8: case 6: case 7: return {8, 8, 8};                // NUMERIC, DOUBLE, FLOAT, REAL
    // Exact and time types read as text, wide enough for their longest form.
    case 3: return {1, std::max(prec + 3, 32), 1};                   // DECIMAL: sign, point, digits
    case 10: return {1, std::max(prec, 8) + 1, 1};                   // TIME hh:mm:ss
    case 11: return {1, std::max(prec, 26) + 1, 1};                  // TIMESTAMP with fraction
    // "-9223372036854775808" is 20 characters, plus the terminator.
    case -5: return {1, 21, 1};                                      // BIGINT
    // A precision of 0 still gets two bytes, one character and its terminator.
    default: return {1, std::max(prec, 1) + 1, 1};
    }
}

// Rounds up to a multiple of align, which must be positive: offset 11 with align 4 gives 14 / 4 *
// 4 = 12, and an offset of 12 stays 12.
int32_t align_up(int32_t offset, int32_t align) { return (offset + align - 1) / align * align; }

// Describes and binds every column; false when the statement refused one.
bool bind_columns(RSET* set) {
    STMT* stmt = set->stmt;
    int32_t offset = 0;
    for (int i = 0; i < set->ncols; ++i) {
        RsetColumn& c = set->cols[i];
        char name[kNameArea] = "";
        int16_t name_len = 0, nullable = 0;
        if (SQLDescribeCol(set->handle, static_cast<uint16_t>(i + 1), name, kNameArea, &name_len,
                           &c.sql_type, &c.precision, &c.scale, &nullable) != SQL_OK)
            return false;
        // copy_text measures the name with strlen, so it must end inside the array whatever the
        // describe call wrote.
        name[kNameArea - 1] = '\0';
        c.name = copy_text(stmt, name);
        const Binding b = binding_of(c.sql_type, c.precision);
        c.ctype = b.ctype;
        c.size = b.size;
        offset = align_up(offset, b.align);
        c.offset = offset;
        offset += b.size;
        // Allocated per column, so formatting one number leaves the text answered for another
        // column intact.
        c.text = static_cast<char*>(STMT_Alloc(stmt, kTextBuffer));
    }
    // A statement without result columns, such as an INSERT, ends with row_len 0 but still gets an
    // 8-byte row.
    set->row_len = align_up(offset, 8);
    set->row = static_cast<char*>(STMT_Alloc(stmt, static_cast<size_t>(set->row_len > 0 ? set->row_len : 8)));
    for (int i = 0; i < set->ncols; ++i) {
        RsetColumn& c = set->cols[i];
        c.data = set->row + c.offset;
        // The statement keeps the addresses of the data and the indicator and writes through them
        // at each fetch. The row and the cols array must therefore stay where they are as long as
        // the statement lives.
        if (SQLBindCol(set->handle, static_cast<uint16_t>(i + 1), c.ctype, c.data, c.size, &c.indicator) != SQL_OK)
            return false;
    }
    return true;
}

// Finds a free set by the address of its text and then by the text itself. The address alone is
// not enough, since a caller may have written other SQL into the same buffer. A set in use is
// passed over, so two users never share a cursor.
RSET* from_cache(CON* con, const char* text) {
    for (STMT* s = con->Stmts; s != nullptr; s = s->next) {
        RSET* set = s->cached_rset;
        if (valid(set) && set->cache_state == RSET_CACHED_FREE && set->cache_key == text &&
            std::strcmp(set->cache_text, text) == 0) {
            // Marked before it is handed out, so the next create with the same text looks further
            // or prepares a new set.
            set->cache_state = RSET_CACHED_IN_USE;
            return set;
        }
    }
    return nullptr;
}

// Turns asynchronous execution off on the connection just for the allocation, and answers -1 when
// there is no handle.
int32_t allocate_statement(CON* con) {
    ScopedSet<int32_t> async(con->AsyncEnable, 0);
    int32_t handle = -1;
    if (SQLAllocStmt(MAP_HandleNum(con), &handle) != SQL_OK) return -1;
    return handle;
}

// Turns a prepared statement into a set. Everything is allocated from the statement's pool, so on
// failure it just returns NULL and RSET_Create frees the pieces by dropping the statement.
RSET* build(CON* con, int32_t handle, const char* text) {
    STMT* stmt = STMT_Deref(handle);
    if (stmt == nullptr) return nullptr;
    auto* set = static_cast<RSET*>(STMT_Alloc(stmt, sizeof(RSET)));
    stmt->max_rows = -1;
    STMT_SetInternal(stmt, 1);
    set->magic = kRsetMagic;
    set->con = con;
    set->handle = handle;
    set->stmt = stmt;
    int16_t ncols = 0, nparams = 0;
    // Both counts come from the prepared text, so this must follow SQLPrepare.
    if (SQLNumResultCols(handle, &ncols) != SQL_OK || SQLNumParams(handle, &nparams) != SQL_OK) return nullptr;
    set->ncols = ncols > 0 ? ncols : 0;
    set->nparams = nparams > 0 ? nparams : 0;
    // One element more than needed keeps the request above zero bytes for a statement without
    // columns; the parameters below do the same.
    set->cols = static_cast<RsetColumn*>(STMT_Alloc(stmt, sizeof(RsetColumn) * static_cast<size_t>(set->ncols + 1)));
    set->params = static_cast<RsetParam*>(STMT_Alloc(stmt, sizeof(RsetParam) * static_cast<size_t>(set->nparams + 1)));
    if (!bind_columns(set)) return nullptr;
    // Entered in the cache last, once every column is bound, so from_cache cannot find a
    // half-built set.
    if (CON_RsetCache_fIsOpen(con)) {
        set->cache_state = RSET_CACHED_IN_USE;
        set->cache_key = text;
        // A private copy, because the caller's buffer may change while the set waits in the cache.
        set->cache_text = copy_text(stmt, text);
        stmt->cached_rset = set;
    }
    return set;
}

// Binds all parameters again before each execute, since reserve may have moved a value to a larger
// buffer. It stops at the first refusal and returns that code; execute passes it to RSET_Error.
int set_params(RSET* set) {
    for (int i = 0; i < set->nparams; ++i) {
        RsetParam& p = set->params[i];
        const int16_t rc = SQLSetParam(set->handle, static_cast<uint16_t>(i + 1), p.ctype, p.sql_type,
                                       p.precision, p.scale, p.value, p.null ? &kNullIndicator : nullptr);
        if (rc != SQL_OK) return rc;
    }
    return 0;
}

// Shared by RSET_Open and RSET_Execute, which check the set before calling.
int execute(RSET* set) {
    // A set that was read to its end may run again, and must not report the old end.
    set->end_of_data = 0;
    int rc = set_params(set);
    if (rc != 0) return RSET_Error(set, rc);
    // 2 is the "still executing" answer: the same call is repeated until it gives a final one.
    do rc = SQLExecute(set->handle); while (rc == 2);
    return rc != 0 ? RSET_Error(set, rc) : 0;
}

// In trap mode RSET_Error throws, so the NULL return is reached only with trap mode off.
RsetParam* param(RSET* set, int n) {
    if (n < 0 || n >= set->nparams) {
        RSET_Error(set, -1);
        return nullptr;
    }
    return &set->params[n];
}

// Makes room for n bytes of value.
void reserve(RSET* set, RsetParam& p, int32_t n) {
    if (p.capacity >= n) return;
    p.value = static_cast<char*>(STMT_Alloc(set->stmt, static_cast<size_t>(n)));
    p.capacity = n;
}

RsetColumn* column(RSET* set, int n) {
    if (n < 0 || n >= set->ncols) {
        RSET_Error(set, -2);
        return nullptr;
    }
    return &set->cols[n];
}

// RSET_ColNoByName answers -1 without trapping; here the miss becomes -2 and goes through
// RSET_Error.
RsetColumn* column(RSET* set, const char* name) {
    const int n = RSET_ColNoByName(set, name);
    if (n < 0) {
        RSET_Error(set, -2);
        return nullptr;
    }
    return &set->cols[n];
}

// Converting a double outside the integer's range is undefined in C++, so NaN and the limits are
// settled before the cast: 3e9 gives INT32_MAX, -7.9 gives -7.
int32_t clamp32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);   // toward zero
}

// Copying the bytes avoids reading a character buffer through an integer pointer.
int32_t int32_at(const char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

double double_at(const char* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// Numbers are formatted into the column's own buffer. Texts are answered as a pointer into the
// row, which the next RSET_Next overwrites, so a caller who needs one longer must copy it.
const char* text_of(RsetColumn& c) {
    // Checked first, because the row is zeroed before a fetch and a NULL INTEGER would otherwise
    // print as "0".
    if (c.indicator == -1) {
        c.text[0] = '\0';
        return c.text;
    }
    switch (c.ctype) {
    case 4: case -16: std::snprintf(c.text, kTextBuffer, "%ld", static_cast<long>(int32_at(c.data))); return c.text;
    case -18: std::snprintf(c.text, kTextBuffer, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(int32_at(c.data)))); return c.text;
    case 8: std::snprintf(c.text, kTextBuffer, "%g", double_at(c.data)); return c.text;
    default: return c.data;   // texts (and binary bytes) as fetched
    }
}

// A text gives its leading number, so "  7 apples" is 7.0 and "abc" is 0.0.
double double_of(const RsetColumn& c) {
    if (c.indicator == -1) return 0.0;
    switch (c.ctype) {
    case 1: case -1: return std::atof(c.data);
    case 4: case -16: return int32_at(c.data);
    case -18: return static_cast<uint32_t>(int32_at(c.data));
    case 8: return double_at(c.data);
    default: return 0.0;
    }
}

int32_t int_of(const RsetColumn& c) {
    if (c.indicator == -1) return 0;
    switch (c.ctype) {
    case 1: case -1: {
        // strtoll stops at the first character that is no digit, so "-7.9" gives -7. It saturates
        // on overflow, and the next line narrows the result: "99999999999" gives INT32_MAX.
        const long long v = std::strtoll(c.data, nullptr, 10);   // the leading decimal number
        return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    }
    case 4: case -16: case -18: return int32_at(c.data);
    case 8: return clamp32(double_at(c.data));
    default: return 0;
    }
}

}  // namespace

// A set from the cache comes back already prepared and bound, still holding the parameter values
// of its last use. Otherwise a statement is allocated, prepared and built into a set.
RSET* RSET_Create(CON* con, const char* text) {
    if (con == nullptr || text == nullptr || *text == '\0') return nullptr;
    if (CON_RsetCache_fIsOpen(con))
        if (RSET* cached = from_cache(con, text)) return cached;
    const int32_t handle = allocate_statement(con);
    if (handle < 0) return nullptr;
    ScopedSet<int32_t> writable(con->ReadOnly, 0);
    RSET* set = nullptr;
    if (SQLPrepare(handle, text, SQL_NUL_TERMINATED) == SQL_OK) set = build(con, handle, text);
    if (set == nullptr) SQLFreeStmt(handle, SQL_FREE_DROP);   // the statement and its diagnostics
    return set;
}

// Returns 0 for an empty result too, so callers test RSET_IsEOF before they read values.
int RSET_Open(RSET* set) {
    if (!valid(set)) return -1;
    const int rc = execute(set);
    return rc != 0 ? rc : RSET_Next(set);
}

int RSET_Execute(RSET* set) {
    if (!valid(set)) return -1;
    return execute(set);
}

int RSET_Next(RSET* set) {
    if (!valid(set)) return -1;
    // Makes the values read as empty text or 0 when no row arrives, instead of showing the
    // previous row.
    if (set->row_len > 0) std::memset(set->row, 0, static_cast<size_t>(set->row_len));
    int rc;
    do rc = SQLFetch(set->handle); while (rc == 2);
    // The end is no failure: it is recorded for RSET_IsEOF and does not trap.
    if (rc == SQL_NODATA) {
        set->end_of_data = 1;
        return 0;
    }
    return rc != 0 ? RSET_Error(set, rc) : 0;
}

// Closes just the cursor. The prepared text and the column bindings stay, so the set can be
// executed again.
int RSET_Close(RSET* set) {
    if (!valid(set)) return -1;
    set->trap = 0;
    SQLFreeStmt(set->handle, SQL_FREE_CLOSE);
    return 0;
}

// A cached set in use is closed and marked free for the next RSET_Create; any other valid set is
// dropped with its statement. An invalid set answers 0, so cleanup code may pass the NULL of a
// failed create.
int RSET_Destroy(RSET* set) {
    if (!valid(set)) return 0;
    if (set->cache_state == RSET_CACHED_IN_USE) {
        set->cache_state = RSET_CACHED_FREE;
        return RSET_Close(set);
    }
    // The magic and the statement's link are cleared first, since the record lies in the
    // statement's pool and cannot be touched after the drop.
    set->magic = 0;
    if (set->stmt->cached_rset == set) set->stmt->cached_rset = nullptr;
    return SQLFreeStmt(set->handle, SQL_FREE_DROP);
}

void* RSET_Jbuf(RSET* set) {
    if (!valid(set)) return nullptr;
    set->trap = 1;
    return set;
}

// Failures of a valid set pass through here, which lets one flag switch them from codes to
// exceptions. An invalid set just gets its code back.
int RSET_Error(RSET* set, int code) {
    if (valid(set) && set->trap) throw RsetTrap{set};
    return code;
}

// Copies the text, so the caller's buffer may go once this returns. A NULL pointer is stored as an
// empty text; RSET_ParamNull is the way to bind a NULL.
int RSET_ParamText(RSET* set, int n, const char* text) {
    if (!valid(set)) return -1;
    RsetParam* p = param(set, n);
    if (p == nullptr) return -1;
    if (text == nullptr) text = "";
    const size_t len = std::strlen(text);
    // Leaves room for the terminator in the 32-bit capacity.
    if (len > static_cast<size_t>(INT32_MAX - 1)) return RSET_Error(set, -1);
    reserve(set, *p, static_cast<int32_t>(len + 1));
    std::memcpy(p->value, text, len + 1);
    p->ctype = 1;
    p->sql_type = 12;
    p->precision = static_cast<uint32_t>(len);
    p->scale = 0;
    p->null = 0;
    return 0;
}

int RSET_ParamInt(RSET* set, int n, int32_t value) { return RSET_ParamLong(set, n, value); }

// Any earlier type and NULL mark of the parameter are replaced, so a position may change from text
// to integer between executes.
int RSET_ParamLong(RSET* set, int n, int32_t value) {
    if (!valid(set)) return -1;
    RsetParam* p = param(set, n);
    if (p == nullptr) return -1;
    reserve(set, *p, 4);
    std::memcpy(p->value, &value, 4);
    p->ctype = 4;
    p->sql_type = 4;
    p->precision = 0;
    p->scale = 0;
    p->null = 0;
    return 0;
}

// Sends a zero typed as INTEGER; the null mark makes set_params add the -1 length that turns it
// into a NULL.
int RSET_ParamNull(RSET* set, int n) {
    if (!valid(set)) return -1;
    RsetParam* p = param(set, n);
    if (p == nullptr) return -1;
    reserve(set, *p, 4);
    std::memset(p->value, 0, 4);
    p->ctype = 4;
    p->sql_type = 4;
    p->precision = 0;
    p->scale = 0;
    p->null = 1;
    return 0;
}

int32_t RSET_NumCols(RSET* set) { return set->ncols; }
const char* RSET_ColName(RSET* set, int n) { return set->cols[n].name; }
int16_t RSET_ColType(RSET* set, int n) { return set->cols[n].sql_type; }
uint32_t RSET_ColPrec(RSET* set, int n) { return set->cols[n].precision; }

// Scans from the left, so the first of several columns with the same name wins.
int RSET_ColNoByName(RSET* set, const char* name) {
    if (!valid(set) || name == nullptr) return -1;
    for (int i = 0; i < set->ncols; ++i)
        if (cbeq(set->cols[i].name, name)) return i;
    return -1;
}

// An invalid set counts as ended, which stops a loop that reads until the end.
int RSET_IsEOF(RSET* set) { return valid(set) ? set->end_of_data : 1; }

const char* RSET_Text(RSET* set, const char* name) {
    if (!valid(set)) return nullptr;
    RsetColumn* c = column(set, name);
    return c ? text_of(*c) : nullptr;
}

int32_t RSET_Int(RSET* set, const char* name) {
    if (!valid(set)) return -1;
    RsetColumn* c = column(set, name);
    return c ? int_of(*c) : -2;
}

int32_t RSET_Long(RSET* set, const char* name) { return RSET_Int(set, name); }

double RSET_Double(RSET* set, const char* name) {
    if (!valid(set)) return -1.0;
    RsetColumn* c = column(set, name);
    return c ? double_of(*c) : -2.0;
}

// Tells a NULL from a stored 0 or empty text, which the value functions answer alike.
int RSET_IsNull(RSET* set, const char* name) {
    if (!valid(set)) return -1;
    RsetColumn* c = column(set, name);
    return c ? (c->indicator == -1 ? 1 : 0) : -2;
}

const char* RSET_TextN(RSET* set, int n) {
    if (!valid(set)) return nullptr;
    RsetColumn* c = column(set, n);
    return c ? text_of(*c) : nullptr;
}

int32_t RSET_IntN(RSET* set, int n) {
    if (!valid(set)) return -1;
    RsetColumn* c = column(set, n);
    return c ? int_of(*c) : -2;
}

int32_t RSET_LongN(RSET* set, int n) { return RSET_IntN(set, n); }

double RSET_DoubleN(RSET* set, int n) {
    if (!valid(set)) return -1.0;
    RsetColumn* c = column(set, n);
    return c ? double_of(*c) : -2.0;
}

int32_t RSET_RowCount(RSET* set) {
    if (!valid(set)) return -1;
    int32_t count = 0;
    return SQLRowCount(set->handle, &count) == SQL_OK ? count : -1;
}

// Free sets are dropped. Sets in use merely leave the cache and stay valid for their owners.
void RSET_ClearCache(CON* con) {
    if (con == nullptr) return;
    std::vector<RSET*> cached;
    for (STMT* s = con->Stmts; s != nullptr; s = s->next)
        if (s->cached_rset != nullptr) cached.push_back(s->cached_rset);
    for (RSET* set : cached) RSET_DeCache(set);   // a free set's drop unlinks its statement
}

int RSET_DeCache(RSET* set) {
    if (!valid(set) || set->stmt->cached_rset != set) return 0;
    // Saved now, because the record is gone after RSET_Destroy below.
    const int32_t previous = set->cache_state;
    set->stmt->cached_rset = nullptr;
    set->cache_key = nullptr;
    // For a set in use this makes the owner's later RSET_Destroy drop the statement instead of
    // returning the set to the cache.
    set->cache_state = RSET_UNCACHED;
    if (previous == RSET_CACHED_FREE) RSET_Destroy(set);
    return previous;
}

// With the link cleared, from_cache can no longer reach the record once the pool is released.
void RSET_StatementGone(STMT* stmt) {
    RSET* set = stmt->cached_rset;
    stmt->cached_rset = nullptr;
    if (valid(set)) {
        set->cache_state = RSET_UNCACHED;
        set->cache_key = nullptr;
        set->magic = 0;
    }
}
