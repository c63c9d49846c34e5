// tab.cpp - table, column and index objects and the row buffer (see tab.h).
#include "engine/api/tab.h"

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/exec/conv.h"
#include "engine/exec/date.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tio.h"
#include "head/qss_iface.h"
#include "engine/exec/interp.h"
#include "engine/exec/rowsel.h"
#include "head/trap.h"

namespace {

// TAB_Transform writes one of these two bytes over the arithmetic opcode of a compiled expression,
// so both must stay single-byte opcodes of equal length.
constexpr uint8_t kOpAdd = 0x01;
constexpr uint8_t kOpSub = 0x02;

// Rounds up to a multiple of 8: 13 becomes 20 & ~7 = 16, while 16 stays 16.
int32_t round8(int32_t n) { return (n + 7) & ~7; }

// Null stays null, so a table or column may go without a name. The final byte is allocated but not
// written here: the copy ends properly only if STMT_Alloc returns zeroed memory, which the
// free-slot test in TAB_AddCol needs as well.
char* copy_text(STMT* stmt, const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    auto* p = static_cast<char*>(STMT_Alloc(stmt, n + 1));
    std::memcpy(p, text, n);
    return p;
}

// Null code and a length of zero or less both give null, so the rest of the code tests only the
// pointer to learn whether there is an expression.
const uint8_t* copy_code(STMT* stmt, const uint8_t* code, int32_t length) {
    if (code == nullptr || length <= 0) return nullptr;
    auto* p = static_cast<uint8_t*>(STMT_Alloc(stmt, static_cast<size_t>(length)));
    std::memcpy(p, code, static_cast<size_t>(length));
    return p;
}

// Being noreturn, it lets callers use a pointer or index right after the check that guards it,
// without an else branch.
[[noreturn]] void fail(TAB* tab, const char* text) { STMT_Error(__FILE__, __LINE__, tab->stmt, 0, text); }

// Position of the arithmetic opcode of a transform expression: push column, expression,
// opcode, store into the column (a one- or two-byte column number), OP_END. -1 when the code is
// too short to have that shape.
int transform_opcode_at(const COL* col) {
    int32_t n = col->assign_len;
    // With at least 6 bytes the smallest result is 6 - 6 = 0, so the index handed back never falls
    // before the start of the code.
    if (n < 6) return -1;
    // The high bit of the third byte from the end marks a two-byte column number, which pushes the
    // opcode one byte further forward: for 12 bytes of code the result is 6 with the bit set and 7
    // without it.
    return (col->assign_code[n - 3] & 0x80) ? n - 6 : n - 5;
}

// Date fixed by the base calculation date: the field's parts read as one number, the base added.
void add_base_date(COL* col, int32_t base) {
    // The parts hold a day count here, not a date. A count of 123 sits in the field as year 0,
    // month 1, day 23, and 0 * 10000 + 1 * 100 + 23 gives it back before the base is added.
    DATE_STRUCT d;
    std::memcpy(&d, col->field, sizeof d);
    int32_t day = d.year * 10000 + d.month * 100 + d.day + base;
    if (day < 1) return;   // no calendar date; the field stays as computed
    // The converted day comes back as one yyyymmdd number, split by division: 19951015 gives year
    // 1995, month 10 and day 15.
    int32_t ymd = SQLJulianToDate(day);
    d.year = static_cast<int16_t>(ymd / 10000);
    d.month = static_cast<uint16_t>((ymd / 100) % 100);
    d.day = static_cast<uint16_t>(ymd % 100);
    std::memcpy(col->field, &d, sizeof d);
}

}  // namespace

// ---- layout ----------------------------------------------------------------------------------

TAB_Layout TAB_LayoutOf(int32_t sql_type, int32_t precision) {
    // A negative precision counts as 0, so a character column still gets one byte for its
    // terminator.
    int32_t p = precision < 0 ? 0 : precision;
    switch (sql_type) {
    case SQL_CHAR_CODE: case SQL_VARCHAR_CODE: case SQL_WCHAR_CODE: case SQL_WVARCHAR_CODE:
        return {SQL_C_CHAR_CODE, p + 1, 1};
    case SQL_NUMERIC_CODE: case SQL_DECIMAL_CODE: {
        // Space grows by one byte for two digits but never drops below 30: precision 38 computes
        // 22 and gets 30, precision 60 computes 33 and keeps it.
        int32_t n = (p + 1) / 2 + 3;
        return {STK_NUMERIC, n < 30 ? 30 : n, 1};
    }
    case SQL_INTEGER_CODE: case SQL_SMALLINT_CODE: case SQL_TINYINT_CODE: case SQL_BIT_CODE:
        return {SQL_C_LONG_CODE, 4, 4};
    case SQL_FLOAT_CODE: case SQL_REAL_CODE: case SQL_DOUBLE_CODE:
        return {SQL_C_DOUBLE_CODE, 8, 8};
    case SQL_DATE_CODE: case SQL_TYPE_DATE_CODE:
        return {SQL_C_DATE_CODE, 6, 4};
    case SQL_TIME_CODE: case SQL_TYPE_TIME_CODE:
        return {SQL_C_TIME_CODE, 6, 4};
    case SQL_TIMESTAMP_CODE: case SQL_TYPE_TIMESTAMP_CODE:
        return {SQL_C_TIMESTAMP_CODE, 16, 4};
    case SQL_LONGVARCHAR_CODE: case SQL_WLONGVARCHAR_CODE:
        return {SQL_C_LONGVARCHAR_CODE, p + 1, 1};
    case SQL_LONGVARBINARY_CODE: case SQL_BINARY_CODE: case SQL_VARBINARY_CODE:
        return {SQL_C_LONGVARBINARY_CODE, p + 8, 1};
    case SQL_BIGINT_CODE:
        // BIGINT travels as text: the longest value, -9223372036854775808, has 20 characters, and
        // the terminator makes 21.
        return {SQL_C_CHAR_CODE, 21, 1};
    case SQL_GUID_CODE:
        return {SQL_C_GUID_CODE, 37, 1};
    default:
        return {SQL_C_CHAR_CODE, p + 1, 1};
    }
}

// ---- building --------------------------------------------------------------------------------

TAB* TAB_New(STMT* stmt, const char* name, int ncols, int ninds) {
    if (ncols < 0 || ninds < 0) STMT_Error(__FILE__, __LINE__, stmt, 0, "Invalid table descriptor counts");
    auto* tab = static_cast<TAB*>(STMT_Alloc(stmt, sizeof(TAB)));
    tab->stmt = stmt;
    tab->con = STMT_Connection(stmt);
    // -1 means no driver chosen yet; TAB_AllocBuffers tests for it.
    tab->driver = -1;
    tab->ncols = ncols;
    tab->cols = ncols > 0 ? static_cast<COL*>(STMT_Alloc(stmt, sizeof(COL) * static_cast<size_t>(ncols))) : nullptr;
    // The back pointer is how functions given only a COL, such as COL_SetAssignExpr and
    // COL_SetConditional, reach the statement and the table state.
    for (int i = 0; i < ncols; ++i) tab->cols[i].tab = tab;
    tab->ninds = ninds;
    tab->inds = ninds > 0 ? static_cast<IND*>(STMT_Alloc(stmt, sizeof(IND) * static_cast<size_t>(ninds))) : nullptr;
    for (int i = 0; i < ninds; ++i) {
        tab->inds[i].tab = tab;
        tab->inds[i].number = i;
    }
    tab->name = copy_text(stmt, name);
    tab->sub_changed_no = CON_SubChangedNo(tab->con);
    return tab;
}

// Takes the first slot whose sql_type is still 0, so call order fixes a column's position, and
// with it its place in the row. The type passed must not be 0, or the slot would still count as
// free and the next call would overwrite it.
void TAB_AddCol(TAB* tab, int32_t number, int32_t sql_type, int32_t precision, int32_t scale,
                const char* name, int active, int nullable) {
    COL* col = nullptr;
    for (int i = 0; i < tab->ncols && col == nullptr; ++i)
        if (tab->cols[i].sql_type == 0) col = &tab->cols[i];
    if (col == nullptr) fail(tab, "Too many columns for table");
    col->number = number;
    col->sql_type = sql_type;
    col->precision = precision;
    col->scale = scale;
    col->name = copy_text(tab->stmt, name);
    col->active = active;
    col->nullable = nullable;
    col->updatable = 0;
    col->max_value = 0;
}

// Has to follow TAB_AddCol for the same column, which resets the flag to 0. An unknown number is
// an error here, whereas TAB_SetIndPart accepts one.
void TAB_MakeUpdatable(TAB* tab, int32_t number) {
    COL* col = TAB_ColumnByNumber(tab, number);
    if (col == nullptr) fail(tab, "Column not found in table");
    col->updatable = 1;
}

void TAB_SetType(TAB* tab, int32_t driver) {
    // A table with this name gets its driver by lookup and the argument is ignored, so the name
    // must be set before this call. The call must in turn precede TAB_AllocBuffers, where the
    // driver decides the row's size.
    tab->driver = cbeq(tab->name, "KPRLOG") ? DS_Lookup(tab->con, "KPRLOG") : driver;
}

void TAB_SetDSName(TAB* tab, int32_t driver) {
    tab->ds_name = copy_text(tab->stmt, DS_Name(tab->con, driver));
}

void TAB_AddIndex(TAB* tab, int i, int unique, int nparts, int dummy) {
    if (i < 0 || i >= tab->ninds) fail(tab, "Index number out of range");
    if (nparts < 0 || nparts > kIndMaxParts) fail(tab, "Too many index parts (at most 64)");
    IND* ind = &tab->inds[i];
    ind->unique = unique;
    ind->nparts = nparts;
    ind->dummy = dummy;
}

void TAB_SetIndPart(TAB* tab, int i, int j, int32_t column, int descending) {
    if (i < 0 || i >= tab->ninds) fail(tab, "Index number out of range");
    // The part is checked against the fixed array size, not against the index's own nparts, so
    // parts may be set before or after TAB_AddIndex.
    if (j < 0 || j >= kIndMaxParts) fail(tab, "Too many index parts (at most 64)");
    tab->inds[i].parts[j] = {column, descending};
    // A part naming an unknown column is still recorded; there is just no column to flag.
    if (COL* col = TAB_ColumnByNumber(tab, column)) col->in_index = 1;
}

// Lays the fields out in column order, each at its own alignment. CHAR(5) then INTEGER: the text
// takes bytes 0 to 5, the integer moves up from 6 to 8 and ends at 12, and the row is rounded to
// 16.
void TAB_AllocBuffers(TAB* tab) {
    int32_t offset = 0;
    for (int i = 0; i < tab->ncols; ++i) {
        COL& c = tab->cols[i];
        TAB_Layout l = TAB_LayoutOf(c.sql_type, c.precision);
        if (l.align > 1 && offset % l.align != 0) offset += l.align - offset % l.align;
        c.ctype = l.ctype;
        c.offset = offset;
        c.length = l.length;
        offset += l.length;
    }
    offset = round8(offset);
    // Temporary and transient tables get one extra bit per column behind the fields: 8 columns
    // need (8 - 1) / 8 + 1 = 1 byte, 9 need 2. With a 16-byte field area, 2 columns make 17,
    // rounded to 24. An unset driver is kept out of the comparison.
    if (tab->driver != -1 &&
        (tab->driver == CON_TemporaryType(tab->con) || tab->driver == CON_TransientType(tab->con)))
        offset = round8(offset + (tab->ncols - 1) / 8 + 1);
    tab->row_len = offset;
    tab->row = offset > 0 ? static_cast<uint8_t*>(STMT_Alloc(tab->stmt, static_cast<size_t>(offset))) : nullptr;
    tab->saved_row = nullptr;
    // Fields point straight into the row, so a second call leaves pointers taken earlier from
    // COL_Buffer on the previous buffer.
    for (int i = 0; i < tab->ncols; ++i) tab->cols[i].field = tab->row != nullptr ? tab->row + tab->cols[i].offset : nullptr;
}

// Drops the cached qualified name along with the old one; otherwise TAB_FullName would go on
// returning text built from the former name. TAB_Externalise resets it for the same reason.
void TAB_SetName(TAB* tab, const char* name) {
    tab->name = copy_text(tab->stmt, name);
    tab->full_name = nullptr;
}
void TAB_Externalise(TAB* tab, CAT_EXTSRC* record) {
    tab->external = record;
    tab->full_name = nullptr;
}
void TAB_SetView(TAB* tab, void* view) { tab->view = view; }
void TAB_SetQuery(TAB* tab, QRY* qry) { tab->query = qry; }
void TAB_SetState(TAB* tab, int state) { tab->compile_state = state; }
// This overload copies the code into statement memory. The one without a length keeps the caller's
// pointer, so that code must live as long as the table uses it.
void TAB_SetSelectExpr(TAB* tab, const uint8_t* code, int32_t length) {
    tab->select_expr = copy_code(tab->stmt, code, length);
}
void TAB_SetSelectExpr(TAB* tab, const uint8_t* code) { tab->select_expr = code; }
void TAB_SetUserExpr(TAB* tab, const uint8_t* code, int32_t length) {
    tab->user_expr = copy_code(tab->stmt, code, length);
}
void COL_SetAssignExpr(COL* col, const uint8_t* code, int32_t length, int kind) {
    // A private copy is required, not just convenient: TAB_Transform patches a byte of it in
    // place, which is also why the const is cast away.
    col->assign_code = const_cast<uint8_t*>(copy_code(col->tab->stmt, code, length));
    col->assign_len = col->assign_code != nullptr ? length : 0;
    col->assign_kind = kind;
    // Set even when the code was null, and not cleared again. It is only a quick way out for
    // tables without expressions; the loops still test each column's assign_code.
    col->tab->has_assign = 1;
}
void TAB_SetStorage(TAB* tab, void* storage) { tab->storage = storage; }
void TAB_SetOpen(TAB* tab, int32_t state) { tab->open_state = state; }
// Columns of the chosen index become conditional whatever the compile state, unlike through
// COL_SetConditional. Marks from a previously chosen index remain. An out-of-range number is
// stored too, but marks nothing.
void TAB_SetIndno(TAB* tab, int32_t index) {
    tab->curr_index = index;
    if (IND* ind = TAB_Index(tab, index))
        for (int j = 0; j < ind->nparts; ++j)
            if (COL* col = TAB_ColumnByNumber(tab, ind->parts[j].column)) col->conditional = 1;
}

// ---- memory ----------------------------------------------------------------------------------

void* TAB_Alloc(TAB* tab, size_t n) { return STMT_Alloc(tab->stmt, n); }
void* TAB_Realloc(TAB* tab, void* old, size_t oldlen, size_t newlen) {
    return STMT_Realloc(tab->stmt, old, oldlen, newlen);
}

// ---- accessors -------------------------------------------------------------------------------

STMT* TAB_Stmt(TAB* tab) { return tab->stmt; }
CON* TAB_Connection(TAB* tab) { return STMT_Connection(tab->stmt); }
int32_t TAB_Type(TAB* tab) { return tab->driver; }
const char* TAB_DSName(TAB* tab) { return tab->ds_name; }
void* TAB_Storage(TAB* tab) { return tab->storage; }
void* TAB_UsrStorage(TAB* tab) { return tab->usr_storage; }
void TAB_SetUsrStorage(TAB* tab, void* p) { tab->usr_storage = p; }
int32_t TAB_OpenState(TAB* tab) { return tab->open_state; }
int TAB_NumCol(TAB* tab) { return tab->ncols; }
// Takes a zero-based position in the array, not the column number that TAB_ColumnByNumber expects.
COL* TAB_Column(TAB* tab, int position) {
    return tab != nullptr && position >= 0 && position < tab->ncols ? &tab->cols[position] : nullptr;
}
const char* TAB_Name(TAB* tab) { return tab->name; }
int32_t TAB_RowLen(TAB* tab) { return tab->row_len; }
uint8_t* TAB_RowBuffer(TAB* tab) { return tab->row; }
QRY* TAB_Query(TAB* tab) { return tab->query; }
const uint8_t* TAB_SelectExpr(TAB* tab) { return tab->select_expr; }
const uint8_t* TAB_UserExpr(TAB* tab) { return tab->user_expr; }
void* TAB_RecBuf(TAB* tab) { return tab->rec_buf; }
void TAB_SetRecBuf(TAB* tab, void* p) { tab->rec_buf = p; }
int32_t TAB_RecBufLen(TAB* tab) { return tab->rec_buf_len; }
void TAB_SetRecBufLen(TAB* tab, int32_t n) { tab->rec_buf_len = n; }
int32_t TAB_NumInd(TAB* tab) { return tab->ninds; }
IND* TAB_Index(TAB* tab, int i) { return i >= 0 && i < tab->ninds ? &tab->inds[i] : nullptr; }
int32_t TAB_CurrIndno(TAB* tab) { return tab->curr_index; }
int32_t TAB_IndexMode(TAB* tab) { return tab->index_mode; }
void TAB_SetIndexMode(TAB* tab, int32_t mode) { tab->index_mode = mode; }
int32_t TAB_HasLocks(TAB* tab) { return tab->lock_flags; }
int32_t TAB_LockMode(TAB* tab) { return tab->lock_mode; }
int32_t TAB_SubChangedNo(TAB* tab) { return tab->sub_changed_no; }
void TAB_SetSubChangedNo(TAB* tab, int32_t n) { tab->sub_changed_no = n; }
void* TAB_View(TAB* tab) { return tab->view; }

COL* TAB_ColumnByNumber(TAB* tab, int number) {
    // Column n normally sits in slot n - 1, so number 3 is tried at slot 2 first. The number
    // stored there is compared before it is trusted, and the scan below finds columns that were
    // added in another order or with gaps.
    if (tab == nullptr) return nullptr;
    // Number 0 is the hidden ROWID: it has no position of its own to try first.
    if (number >= 1 && number <= tab->ncols && tab->cols[number - 1].number == number) return &tab->cols[number - 1];
    for (int i = 0; i < tab->ncols; ++i)
        if (tab->cols[i].number == number) return &tab->cols[i];
    return nullptr;
}

const char* TAB_FullName(TAB* tab) {
    if (tab->external == nullptr) return tab->name;
    if (tab->full_name == nullptr) {
        TAB_ExtNames names;
        // The names are read from the leading bytes of the catalog record, so that record must
        // begin with the layout of TAB_ExtNames.
        std::memcpy(&names, tab->external, sizeof names);
        const char* q = names.qualifier != nullptr ? names.qualifier : "";
        const char* o = names.owner != nullptr ? names.owner : "";
        const char* n = tab->name != nullptr ? tab->name : "";
        // The 3 covers two dots and the terminator: "a", "b" and "c" need 3 + 3 = 6 bytes. A
        // missing part leaves its dot in place, as in ".b.c".
        size_t len = std::strlen(q) + std::strlen(o) + std::strlen(n) + 3;
        tab->full_name = static_cast<char*>(STMT_Alloc(tab->stmt, len));
        std::snprintf(tab->full_name, len, "%s.%s.%s", q, o, n);
    }
    return tab->full_name;
}

// Searches by column name alone, ignoring the table the column already belongs to. Every failure
// gives an empty string, never null: a statement that is not a plain SELECT, no match, or a name
// found in two different tables.
const char* Find_TAB_Name(STMT* stmt, COL* col) {
    if (STMT_Type(stmt) != STMT_SELECT || STMT_NUnion(stmt) != 1) return "";
    QRY* qry = static_cast<SEL*>(STMT_Detail(stmt))->queries[0];
    TAB* found = nullptr;
    for (int i = 0; i < QRY_NumTable(qry); ++i) {
        TAB* t = QRY_Table(qry, i);
        if (t == nullptr) continue;
        for (int j = 0; j < t->ncols; ++j) {
            if (cbeq(t->cols[j].name, col->name)) {
                // The same TAB listed twice in the query is not ambiguous; only a second,
                // different table is.
                if (found != nullptr && found != t) return "";
                found = t;
                break;
            }
        }
    }
    return found != nullptr && found->name != nullptr ? found->name : "";
}

// Turns the marks left by TAB_SetIndno and COL_SetConditional into active columns, so it belongs
// after them. Columns already active stay so.
void TAB_SetActiveCondCols(TAB* tab) {
    for (int i = 0; i < tab->ncols; ++i)
        if (tab->cols[i].conditional) tab->cols[i].active = 1;
}

TAB* IND_Table(IND* ind) { return ind->tab; }
int32_t IND_Unique(IND* ind) { return ind->unique; }
int32_t IND_NumPart(IND* ind) { return ind->nparts; }
// Column 0 is returned for a bad part, yet 0 is also the number of the hidden ROWID, so a loop
// over parts should be bounded by IND_NumPart and not by the result.
int32_t IND_PartColno(IND* ind, int j) { return j >= 0 && j < kIndMaxParts ? ind->parts[j].column : 0; }
int32_t IND_PartDesc(IND* ind, int j) { return j >= 0 && j < kIndMaxParts ? ind->parts[j].descending : 0; }

TAB* COL_Table(COL* col) { return col->tab; }
int COL_Number(COL* col) { return col->number; }
int32_t COL_SQLType(COL* col) { return col->sql_type; }
int32_t COL_CType(COL* col) { return col->ctype; }
int32_t COL_Precision(COL* col) { return col->precision; }
int32_t COL_Scale(COL* col) { return col->scale; }
const char* COL_Name(COL* col) { return col->name; }
void* COL_Buffer(COL* col) { return col->field; }
int32_t COL_Offset(COL* col) { return col->offset; }
int32_t COL_DataLen(COL* col) { return col->length; }
int32_t COL_Buflen(COL* col) { return col->length; }
int COL_IsNull(COL* col) { return col->null; }
void COL_SetNull(COL* col) { col->null = 1; }
void COL_ResetNull(COL* col) { col->null = 0; }
int COL_HasChanged(COL* col) { return col->changed; }
void COL_SetHasNotChanged(COL* col) { col->changed = 0; }
int COL_IsActive(COL* col) { return col->active; }
void COL_SetActive(COL* col) { col->active = 1; }
void COL_SetNotActive(COL* col) { col->active = 0; }
int COL_InIndex(COL* col) { return col->in_index; }
int COL_IsConditional(COL* col) { return col->conditional; }
// Outside compile state 1 the request is silently ignored.
void COL_SetConditional(COL* col) {
    if (col->tab->compile_state == 1) col->conditional = 1;
}
int COL_NotAvailable(COL* col) { return col->not_available; }
int COL_Nullable(COL* col) { return col->nullable; }
int COL_Updateable(COL* col) { return col->updatable; }
const uint8_t* COL_AssignExpr(COL* col) { return col->assign_code; }
void COL_SetMaxValue(COL* col, int32_t v) { col->max_value = v; }

// Copies the full field width whether or not the column is null, so dest must hold COL_DataLen
// bytes and the null flag has to be asked for separately.
int32_t COL_GetData(COL* col, void* dest) {
    if (col->length > 0) std::memcpy(dest, col->field, static_cast<size_t>(col->length));
    return col->length;
}

// ---- row operations --------------------------------------------------------------------------

void TAB_Zero(TAB* tab) {
    // The columns' fields lie in the row buffer in column order: one clear of the bytes up to the
    // end of the last field (the null flags a work table keeps after them stay). A field placed
    // elsewhere is cleared on its own.
    uint8_t* row = tab->row;
    size_t extent = 0;
    if (row != nullptr && tab->ncols > 0) {
        const COL& last = tab->cols[tab->ncols - 1];
        // For the CHAR(5) and INTEGER row this is 8 + 4 = 12, which leaves the remaining bytes of
        // the row untouched.
        extent = static_cast<size_t>(last.offset + last.length);
        if (extent > static_cast<size_t>(tab->row_len)) extent = static_cast<size_t>(tab->row_len);
        std::memset(row, 0, extent);
    }
    for (int i = 0; i < tab->ncols; ++i) {
        COL& c = tab->cols[i];
        c.null = 1;
        c.changed = 0;
        // Without a row buffer the extent stays 0, so any field that does exist counts as lying
        // elsewhere and is cleared here.
        if (c.field != nullptr && (c.field < row || c.field + c.length > row + extent))
            std::memset(c.field, 0, static_cast<size_t>(c.length));
    }
}

// The order matters: TAB_Zero resets the changed flags, so they can be set only afterwards. The
// result is a row in which each column is null and counts as changed.
void TAB_NullInsert(TAB* tab) {
    TAB_Zero(tab);
    for (int i = 0; i < tab->ncols; ++i) tab->cols[i].changed = 1;
}

// ---- expressions -----------------------------------------------------------------------------

void TAB_EvaluateAssign(TAB* tab) {
    if (!tab->has_assign) return;
    int32_t base = CON_BaseCalcDate(tab->con);
    for (int i = 0; i < tab->ncols; ++i) {
        COL& c = tab->cols[i];
        if (c.assign_code == nullptr) continue;
        {
            // Date arithmetic leaves day offsets while a base date applies; cleared on every exit.
            ScopedSet<int32_t> leave(tab->stmt->leave_dates, base != 0 ? 1 : tab->stmt->leave_dates);
            // The code itself ends by storing into the column, so there is no result to pick up
            // here. The enclosing block ends before the base date is added, so the date setting is
            // back to its former value by then.
            Interpret(tab->query, c.assign_code);
        }
        // A computed value does not count as a change to the column, whatever the evaluation did
        // to the flag.
        c.changed = 0;
        if (base != 0 && c.ctype == SQL_C_DATE_CODE && !c.null && c.field != nullptr) add_base_date(&c, base);
    }
}

// Runs one stored expression in two directions: mode 0 adds, any other mode subtracts. Only
// columns with assign_kind 1 take part, and code too short to hold the opcode is skipped.
void TAB_Transform(TAB* tab, int mode) {
    if (!tab->has_assign) return;
    for (int i = 0; i < tab->ncols; ++i) {
        COL& c = tab->cols[i];
        if (c.assign_kind != 1 || c.assign_code == nullptr) continue;
        int at = transform_opcode_at(&c);
        if (at < 0) continue;
        uint8_t* op = c.assign_code + at;
        *op = mode != 0 ? kOpSub : kOpAdd;
        ScopeExit restore([op] { *op = kOpSub; });   // the stored form is always the subtract form
        Interpret(tab->query, c.assign_code);
    }
}

// No expression means the row passes. A false result becomes TIO_FILTERED, so 0 stands for
// acceptance and not for false.
int TAB_EvaluateUserExpr(TAB* tab) {
    if (tab->user_expr == nullptr) return 0;
    return TAB_EvalSelectExpr(tab, tab->user_expr) ? 0 : TIO_FILTERED;
}

// ---- locks -----------------------------------------------------------------------------------

void TAB_SetLocks(TAB* tab, int32_t bits) { tab->lock_flags |= bits; }
void TAB_SetNoLocks(TAB* tab) { tab->lock_flags &= ~TAB_LOCK_TABLE; }
void TAB_SetLockMode(TAB* tab, int32_t mode) {
    tab->lock_mode = mode;
    // A nonzero mode replaces the flags outright, dropping a noted record lock; mode 0 leaves them
    // alone.
    if (mode != 0) tab->lock_flags = TAB_LOCK_TABLE;
}

int TAB_MaybeUnlock(TAB* tab) {
    int32_t bits = tab->lock_flags;
    // A table lock is always released, but record locks only when CON_TrueSFU holds for the
    // connection. Otherwise nothing is done, 0 is returned and the flags stay set.
    if ((bits & TAB_LOCK_TABLE) || ((bits & TAB_LOCK_RECORDS) && CON_TrueSFU(tab->con))) {
        int r = TIO_UnlockTable(tab);
        // Cleared whatever the unlock returned, so a failed unlock is reported once through the
        // result and not tried again by the next call.
        tab->lock_flags = 0;
        return r;
    }
    return 0;
}

// ---- errors ----------------------------------------------------------------------------------

void TAB_Error(TAB* tab, int32_t native, const char* file, int line, const char* text) {
    // Logging comes first because STMT_Error does not return. The cast matches the %ld format, as
    // int32_t need not be a long.
    Logmsg(tab->con, LOG_ERR, file, line, "TAB_Error(): %ld, <%s>", static_cast<long>(native), text);
    STMT_Error(file, line, tab->stmt, native, text);
}

void TAB_ErrorWithState(TAB* tab, int32_t native, const char* file, int line, const char* state,
                        const char* text) {
    Logmsg(tab->con, LOG_ERR, file, line, "TAB_Error(): %ld, <%s>", static_cast<long>(native), text);
    STMT_ErrorWithState(file, line, tab->stmt, native, state, text);
}

// ---- column description ----------------------------------------------------------------------

namespace {
// Negative sizes are instructions, not lengths: COL_DisplaySize and COL_Length replace them with a
// value worked out from the column's precision.
struct Description {
    int32_t sql_type;
    const char* name;
    int32_t display;   // -1: precision; -2: the NUMERIC rule. Applications size their text buffers by
                       // it: a timestamp needs its 19 characters, a BIGINT its sign and 19 digits.
    int32_t length;    // -1: precision; -2: precision + 2
};
constexpr Description kDescriptions[] = {
    {1, "CHAR", -1, -1},          {12, "VARCHAR", -1, -1},       {-1, "LONGVARCHAR", -1, -1},
    {-4, "LONGVARBINARY", -1, -1}, {-2, "BINARY", 10, -1},       {2, "NUMERIC", -2, -2},
    {3, "DECIMAL", -2, -2},       {4, "INTEGER", 10, 4},         {5, "SMALLINT", 5, 2},
    {6, "FLOAT", 10, 8},          {7, "REAL", 10, 4},            {8, "DOUBLE PRECISION", 18, 8},
    {9, "DATE", 10, 6},           {10, "TIME", 10, 6},           {11, "TIMESTAMP", 19, 16},
    {-5, "BIGINT", 20, 20},       {-6, "TINYINT", 10, 1},        {-7, "BIT", 10, 1},
};
// Types absent from the table, such as the wide character and GUID codes, give null, and each
// caller has its own fallback: an empty name, a display size of 10 or a length of 0.
const Description* describe(int32_t sql_type) {
    for (const Description& d : kDescriptions)
        if (d.sql_type == sql_type) return &d;
    return nullptr;
}
}  // namespace

const char* COL_TypeName(COL* col) {
    const Description* d = describe(col->sql_type);
    return d != nullptr ? d->name : "";
}

int32_t COL_DisplaySize(COL* col) {
    const Description* d = describe(col->sql_type);
    if (d == nullptr) return 10;
    if (d->display == -1) return col->precision;
    // Adds room for the sign, and for the decimal point only if there is a scale: NUMERIC(10,2)
    // needs 12 characters, NUMERIC(10,0) needs 11.
    if (d->display == -2) return col->precision + 1 + (col->scale != 0 ? 1 : 0);
    return d->display;
}

// This is the length reported for the type, not the size of the field in the row, which
// COL_DataLen gives. NUMERIC(10,2) reports 12 but occupies 30 bytes, and a BIGINT reports 20 but
// occupies 21.
int32_t COL_Length(COL* col) {
    const Description* d = describe(col->sql_type);
    if (d == nullptr) return 0;
    if (d->length == -1) return col->precision;
    if (d->length == -2) return col->precision + 2;
    return d->length;
}

// From here on the answers are constants and the column is not looked at, so a null pointer does
// no harm in these six.
int COL_Unsigned(COL*) { return 0; }
int COL_CaseSensitive(COL*) { return 0; }
int COL_AutoIncrement(COL*) { return 0; }
int COL_Money(COL*) { return 0; }
int COL_IsGrouped(COL*) { return 0; }
int COL_Searchable(COL*) { return 3; }
