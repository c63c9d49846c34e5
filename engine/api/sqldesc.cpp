// sqldesc.cpp - result description, bound columns, column reads, positioned changes and cursor
// names of the call interface (sqldesc.h).
#include "engine/api/sqldesc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/colconv.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/entry.h"
#include "engine/api/odbcapi.h"
#include "engine/api/prm.h"
#include "engine/api/procerr.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/api/types.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catacc.h"
#include "engine/datasource/tio.h"
#include "engine/exec/dml.h"

namespace {

// Ends the call with a SQLSTATE and no text of its own. It does not return, so the checks that use
// it need nothing after them, and it has to run inside an api_entry frame, which takes the trap.
[[noreturn]] void fail(STMT* stmt, const char* state) { STMT_ODBCError(__FILE__, __LINE__, stmt, state); }

// Like fail, but with a native code and a text of its own. The format takes at most one integer; a
// text without %d leaves arg unused.
[[noreturn]] void refuse(STMT* stmt, const char* state, int32_t native, const char* fmt, int arg = 0) {
    char text[200];
    qn_snprintf(text, sizeof text, fmt, arg);
    STMT_ErrorWithState(__FILE__, __LINE__, stmt, native, state, text);
}

// Posts the truncation warning without trapping, so the caller goes on and has to return
// SQL_OK_WITH_INFO itself.
void post_truncated(STMT* stmt) { STMT_PostError(__FILE__, __LINE__, stmt, "01004", 0, nullptr); }

// Copies a text into a caller's buffer of size bytes: whole when it fits, else size - 1
// characters and a NUL (nothing for size 0). True when it was cut.
bool copy_text(const char* text, char* buffer, int32_t size) {
    const size_t n = std::strlen(text);
    // The NUL needs a place too: a text of 5 characters is whole in a buffer of 6, while a buffer
    // of 5 gets 4 characters and the NUL. Comparing in 64 bits keeps size signed.
    if (static_cast<int64_t>(n) < size) {
        std::memcpy(buffer, text, n + 1);
        return false;
    }
    if (size > 0) {
        std::memcpy(buffer, text, static_cast<size_t>(size - 1));
        buffer[size - 1] = '\0';
    }
    return true;
}

// Each output may be null and is then skipped. The name can be cut to size, but name_length gets
// its full length, which is how the caller sees the cut.
int16_t describe_col(STMT* stmt, uint16_t column, char* name, int16_t size, int16_t* name_length, int16_t* sqltype,
                     uint32_t* precision, int16_t* scale, int16_t* nullable) {
    COL* col = STMT_ResultColumn(stmt, static_cast<int16_t>(column));
    if (size < 0) fail(stmt, "S1090");
    if (size != 0 && name == nullptr) fail(stmt, "S1009");
    const char* n = COL_Name(col) ? COL_Name(col) : "";
    if (name != nullptr) copy_text(n, name, size);
    if (name_length) *name_length = static_cast<int16_t>(std::strlen(n));
    int32_t type = COL_SQLType(col);
    // A type 2 column is described as type 3 from precision 16 on; at 15 it stays 2.
    // SQLColAttributes does not do this and answers the column's own type.
    if (type == 2 && COL_Precision(col) > 15) type = 3;
    if (sqltype) *sqltype = static_cast<int16_t>(type);
    if (precision) *precision = static_cast<uint32_t>(COL_Precision(col));
    if (scale) *scale = static_cast<int16_t>(COL_Scale(col));
    if (nullable) *nullable = static_cast<int16_t>(COL_Nullable(col));
    return SQL_OK;
}

// The switch fills either the number v or the text s, and the part after it hands out the one that
// is_text selects. The outputs of the other kind are left untouched.
int16_t col_attributes(STMT* stmt, uint16_t column, uint16_t attribute, char* text, int16_t size, int16_t* text_length,
                       int32_t* number) {
    CON* con = STMT_Connection(stmt);
    // Only attribute 0 goes without a column. Attribute 1001 answers the same count, but its
    // column number is still looked up.
    COL* col = attribute == 0 ? nullptr : STMT_ResultColumn(stmt, static_cast<int16_t>(column));
    bool is_text = false;
    std::string s;
    int32_t v = 0;
    switch (attribute) {
    case 0: case 1001: v = STMT_NumResultCols(stmt); break;
    case 1: case 18: case 1011: is_text = true; s = COL_Name(col) ? COL_Name(col) : ""; break;
    case 2: case 1002: v = COL_SQLType(col); break;
    case 3: case 1003: case 1013: v = COL_Length(col); break;
    case 4: case 1005: v = COL_Precision(col); break;
    case 5: case 1006: v = COL_Scale(col); break;
    case 6: v = COL_DisplaySize(col); break;
    case 7: case 1008: v = COL_Nullable(col); break;
    case 8: v = COL_Unsigned(col); break;
    case 9: v = COL_Money(col); break;
    case 10:
        // The connection's setting wins over the column. Without it only a SELECT can answer that
        // a column is updatable; other statements answer 0.
        v = CON_AlwaysUpdatable(con) ? 1 : STMT_Type(stmt) == STMT_SELECT ? COL_Updateable(col) : 0;
        break;
    case 11: v = COL_AutoIncrement(col); break;
    case 12: v = COL_CaseSensitive(col); break;
    case 13: v = COL_Searchable(col); break;
    case 14: is_text = true; s = COL_TypeName(col) ? COL_TypeName(col) : ""; break;
    case 15: is_text = true; s = Find_TAB_Name(stmt, col); break;
    case 16: case 17: is_text = true; break;
    default: {
        constexpr char kFmt[] = "SQLColAttributes Option '%d' is not supported ";
        // The connection decides how strict this is: normally the call fails with S1092, but with
        // the option warning on, the same text only goes to the log and the call succeeds.
        if (!CON_SetOptionWarn(con)) refuse(stmt, "S1092", 1092, kFmt, attribute);
        char line[200];
        qn_snprintf(line, sizeof line, kFmt, attribute);
        LOGMSG(con, LOG_WRN, "%s", line);
        v = 0;   // an unsupported attribute answers no capability
        break;
    }
    }
    if (!is_text) {
        if (number) *number = v;
        return SQL_OK;
    }
    // The buffer is checked only now, so a numeric attribute can be asked with no text buffer and
    // any size.
    if (size < 0) fail(stmt, "S1090");
    if (size != 0 && text == nullptr) fail(stmt, "S1009");
    if (text != nullptr) copy_text(s.c_str(), text, size);
    if (text_length) *text_length = static_cast<int16_t>(s.size());
    // Equal counts as cut because of the NUL: a name of 8 characters with size 8 arrives as 7,
    // with text_length 8 and the warning. Asking for the length alone, with a null text and size
    // 0, gets the warning as well.
    if (static_cast<int64_t>(s.size()) >= size) {
        post_truncated(stmt);
        return SQL_OK_WITH_INFO;
    }
    return SQL_OK;
}

// Decimal texts as the application wants them: a decimal comma becomes a point, the fraction
// is padded or cut to the scale, and leading zeros go unless LeadingZero keeps them.
int32_t shape_decimal(CON* con, COL* col, char* v, int32_t len, int32_t room) {
    if (char* comma = std::strchr(v, ',')) *comma = '.';
    const int scale = COL_Scale(col);
    if (CON_ZeroPadDecimal(con)) {
        // The padding works in place within room, so the new length is measured from the text
        // afterwards and not taken from l.
        int l = len;
        ZeroPadDecimal(v, scale, &l, room);
        len = static_cast<int32_t>(std::strlen(v));
    }
    // A negative number keeps its first character, the sign, out of the search for leading zeros
    // and out of the move.
    const int start = std::strchr(v, '-') != nullptr ? 1 : 0;
    int at = start;
    while (v[at] == '0' || v[at] == ' ') ++at;
    // "-007.50" has start 1 and at 3 and becomes "-7.50"; "0.50" becomes ".50". A text of zeros
    // alone, such as "000", runs to its NUL and is left as it is, so a zero never turns into an
    // empty text.
    if (!CON_LeadingZero(con) && at > start && v[at] != '\0') {
        std::memmove(v + start, v + at, std::strlen(v + at) + 1);
        len = static_cast<int32_t>(std::strlen(v));
    }
    if (scale > 0) {
        truncateTrailingNums(v, scale);
        len = static_cast<int32_t>(std::strlen(v));
    }
    return len;
}

// Reads one column of the current row. The value passes through conversion, decimal shaping, the
// blank for an empty text, translation and only then the cut to the buffer, so length always tells
// the size of the finished value.
int16_t get_data(STMT* stmt, uint16_t column, int16_t ctype, void* buffer, int32_t size, int32_t* length) {
    CON* con = STMT_Connection(stmt);
    COL* col = STMT_ResultColumn(stmt, static_cast<int16_t>(column));
    if (ctype != 99 && InvalidCType(ctype)) fail(stmt, "S1003");
    if (buffer == nullptr) fail(stmt, "S1009");
    if (size < 0) fail(stmt, "S1090");
    // C type 99 asks for the default of the column's SQL type. From here on only ctype_used may be
    // tested, as ctype can still be 99.
    const int32_t ctype_used = ctype == 99 ? DefaultCType(COL_SQLType(col)) : ctype;
    int32_t len;
    // A C type with a length of its own is converted straight into the caller's buffer and needs
    // no shaping or cutting. Only types whose length is 0 go on to the scratch area.
    if (CTypeLen(ctype_used) != 0) {
        len = COL_ToC(col, ctype_used, buffer, size);
        if (length) *length = len;
        return SQL_OK;
    }
    // Variable-length values are shaped in a scratch area first and cut to the buffer last.
    const int32_t room = std::max(col->length, 0) * 2 + 512;
    // A column of length 20 gets 552 bytes of room, so the text can grow while it is converted,
    // padded and translated. The extra byte holds a NUL beyond room.
    std::vector<char> scratch(static_cast<size_t>(room) + 1, '\0');
    len = COL_ToC(col, ctype_used, scratch.data(), room);
    // A negative length carries no data, as for a NULL. It skips the shaping, is handed to the
    // caller through length, and leaves the buffer untouched.
    if (len >= 0) {
        const int32_t sqltype = COL_SQLType(col);
        if ((sqltype == 2 || sqltype == 3) && ctype_used == 1) len = shape_decimal(con, col, scratch.data(), len, room);
        if (ctype_used == 1) {
            const char* name = COL_Name(col);
            // An empty text is delivered as one blank of length 1. TABLE_OWNER is the exception
            // and stays empty; a column without a name is treated like the others.
            if (len == 0 && !(name != nullptr && cbeq(name, "TABLE_OWNER"))) {
                scratch[0] = ' ';
                scratch[1] = '\0';
                len = 1;
            }
            // The translation may change the length, so it writes to a second area of the same
            // size. The swap lets the copying below read from scratch whether or not a translation
            // took place.
            std::vector<char> out(static_cast<size_t>(room) + 1, '\0');
            int32_t outlen = len;
            CON_TranslateDSToDriver(stmt, static_cast<int16_t>(sqltype), scratch.data(), len, out.data(), room, &outlen);
            out[static_cast<size_t>(std::min(outlen, room))] = '\0';
            scratch.swap(out);
            len = outlen;
        }
    }
    // Set before the cut, so a caller whose buffer was too small learns how much the whole value
    // needs.
    if (length) *length = len;
    if (len < 0) return SQL_OK;
    auto* out = static_cast<char*>(buffer);
    const bool text = ctype_used == 1;
    // Text gives up one byte for the NUL: a buffer of 10 holds 9 characters of text, but 10 bytes
    // of any other type.
    const int32_t fits = text ? size - 1 : size;
    // Size 0 only asks for the length: nothing is written and no warning is posted. With any other
    // size fits is at least 0 for text, so the NUL below stays inside the buffer.
    if (size != 0 && len > fits) {
        if (fits > 0) std::memcpy(out, scratch.data(), static_cast<size_t>(fits));
        if (text) out[fits] = '\0';
        post_truncated(stmt);
        return SQL_OK_WITH_INFO;
    }
    if (size != 0) {
        std::memcpy(out, scratch.data(), static_cast<size_t>(len));
        if (text) out[len] = '\0';
    }
    return SQL_OK;
}

// A positioned change's table result: 0 passes, a refused lock still executing stays 2, any
// other result fails the call with the driver's diagnostics.
int16_t change_result(STMT* stmt, TAB* tab, int rc) {
    if (rc == 0 || rc == 2) return static_cast<int16_t>(rc);
    // check_ret sees the table's result first, so that the driver's diagnostics are there when the
    // trap ends the call.
    check_ret(tab, rc);
    STMT_ErrorTrap(stmt);
}

// A change through the cursor needs the right the matching UPDATE, DELETE or INSERT of the table
// needs: the SELECT FOR UPDATE was checked for reading only. The table's catalog entry is looked
// up for the statement (which loads the GRANT/REVOKE user's rights) and its table level checked
// as that statement kind; a refusal fails the call with message 259, and an entry that cannot be
// found refuses the change too.
void check_change_right(STMT* stmt, TAB* tab, int32_t kind) {
    CON* con = STMT_Connection(stmt);
    // Three cases need no check: a connection without GRANT/REVOKE security, a user acting as DBA,
    // and statements the engine runs internally.
    if (!CON_GR_Security(con) || CON_BecomeDBA(con) || con->InternalMode) return;
    // Only an external table carries a qualifier and an owner. For others both stay null and the
    // look-up goes by the table name.
    const char* qualifier = tab->external != nullptr ? tab->external->qualifier : nullptr;
    const char* owner = tab->external != nullptr ? tab->external->owner : nullptr;
    CAT_TABLE* entry = CAT_ExternalTable(stmt, qualifier, owner, tab->name);
    const char* word = kind == STMT_UPDATE ? "UPDATE" : kind == STMT_DELETE ? "DELETE" : "INSERT";
    if (!CAT_IsEntry(entry)) {
        PROCERR(con, stmt, nullptr, 259, word, tab->name);   // traps
        return;
    }
    // The statement itself is a SELECT, so it takes on the kind of the change while its rights are
    // checked. The scope puts the old kind back, also when the check traps; otherwise the cursor
    // would go on as an UPDATE, DELETE or INSERT.
    ScopedSet<int32_t> as_change(stmt->effective_type, kind);
    CAT_GetAccess(entry, nullptr);
}

// Operation 0 locks the row, 2 updates, 3 deletes and 4 adds; 1 and unknown ones are refused. The
// general checks on row, statement and read-only connection come first, then those of the
// operation, and the table is touched last. Rows 0 and 1 both mean the current row.
int16_t set_pos(STMT* stmt, uint16_t row, uint16_t operation, uint16_t lock) {
    CON* con = STMT_Connection(stmt);
    if (row > 1) refuse(stmt, "S1009", 1009, "SQLSetPos with rowid '%d' is not supported", row);
    if (STMT_Type(stmt) != STMT_SELECT)
        refuse(stmt, "S1009", 1009, "SQLSetPos not supported for non Select-For-Update queries");
    // Either is enough: a SELECT FOR UPDATE, or a cursor whose scroll mode is not 0.
    if (!STMT_IsSelectForUpdate(stmt) && STMT_ScrollMode(stmt) == 0)
        refuse(stmt, "S1009", 1009, "SQLSetPos not supported for non-SFU/non-Dynamic queries");
    // A lock changes no row, so operation 0 is not held back by a read-only connection.
    const bool changes = operation == 2 || operation == 3 || operation == 4;
    // A read-only connection changes no row through a cursor, as it prepares no change.
    if (changes && CON_ReadOnly(con) && !con->InternalMode)
        STMT_Error(__FILE__, __LINE__, stmt, 37000, "Error - Attempt to update read only database");
    auto first_table = [&] { return QRY_Table(STMT_Query(stmt), 0); };
    switch (operation) {
    case 0: {
        if (lock != 1) refuse(stmt, "S1009", 1009, "SQLSetPos Lock Option '%d' is not supported", lock);
        const int rc = LockRecord(stmt);
        // As in change_result, 2 means the lock is still executing and goes back to the caller;
        // any other failure traps.
        if (rc == 0 || rc == 2) return static_cast<int16_t>(rc);
        STMT_ErrorTrap(stmt);
    }
    case 1: refuse(stmt, "S1009", 1009, "SQLSetPos Option 'SQL_REFRESH' is not supported");
    case 2: case 4: {
        const bool add = operation == 4;
        if (!STMT_AllColumnsUpdatable(stmt))
            refuse(stmt, "S1000", 1000, add ? "SQLSetPos Option 'SQL_ADD' - not all rows can be updated"
                                            : "SQLSetPos Option 'SQL_UPDATE' - not all rows can be updated");
        // The change goes to table 0 of the query alone, so a join has to be refused before
        // first_table is used.
        if (STMT_NumFiles(stmt) != 1)
            refuse(stmt, "S1000", 1000, add ? "SQLSetPos Option 'SQL_ADD' - more than one file in SQL statement"
                                            : "SQLSetPos Option 'SQL_UPDATE' - more than one file in SQL statement");
        TAB* tab = first_table();
        // The right is checked before the row buffer is touched, so a refused change leaves the
        // current row as it was.
        check_change_right(stmt, tab, add ? STMT_INSERT : STMT_UPDATE);
        // A new row starts from a cleared buffer, so columns that are not bound do not take over
        // values of the current row; an update keeps them. This has to come before
        // UnDoBoundColumns, or it would wipe the values that brings in.
        if (add) TAB_Zero(tab);
        UnDoBoundColumns(stmt);
        TAB_Transform(tab, 0);
        return change_result(stmt, tab, add ? TIO_Insert(tab) : TIO_Update(tab));
    }
    case 3: {
        // A stored row leads back to no base row: the base table stands on the last row
        // collected, which the delete would remove instead.
        if (const auto* sel = static_cast<const SEL*>(STMT_Detail(stmt)); sel != nullptr && sel->materialised)
            refuse(stmt, "S1000", 1000, "SQLSetPos Option 'SQL_DELETE' - not all rows can be updated");
        if (STMT_NumFiles(stmt) != 1)
            refuse(stmt, "S1000", 1000, "SQLSetPos Option 'SQL_DELETE' - more than one file in SQL statement");
        // Bound columns play no part here: the delete works on the row the table stands on.
        TAB* tab = first_table();
        check_change_right(stmt, tab, STMT_DELETE);
        return change_result(stmt, tab, TIO_Delete(tab));
    }
    default: refuse(stmt, "S1009", 1009, "SQLSetPos Option '%d' is not supported", operation);
    }
}

// The bytes a SELECT's text carries after its "||" marker: from the third character after it,
// hexadecimal pairs, each followed by one separator, until a "|" where a pair would start or
// just after it. At most kDirectBytes are taken.
constexpr int kDirectBytes = 1015;
// Only capital A to F count as digits. A small letter gives -1, which ends the list in
// direct_bytes.
int hexchar(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The text must contain "||", as the position is taken from it without a test; direct_file makes
// sure of that. The area out must hold kDirectBytes bytes.
int32_t direct_bytes(const char* text, uint8_t* out) {
    const char* bar = std::strstr(text, "||");
    const size_t len = std::strlen(text);
    // Two for the marker and two for the characters skipped after it: in "x||::41 4A|" the marker
    // is at 1 and the first pair at 5, and the result is the bytes 65 and 74.
    size_t at = static_cast<size_t>(bar - text) + 2 + 2;
    int32_t n = 0;
    // Both characters of a pair must lie inside the text, so a single digit left at the end is
    // dropped.
    while (n < kDirectBytes && at + 1 < len && text[at] != '|' && text[at + 1] != '|') {
        const int hi = hexchar(text[at]), lo = hexchar(text[at + 1]);
        // A character that is no digit ends the list without an error; the bytes read so far are
        // kept.
        if (hi < 0 || lo < 0) break;
        out[n++] = static_cast<uint8_t>(hi * 16 + lo);
        // Steps over the pair and one separator. The separator itself is not looked at, so any
        // character will do.
        at += 3;
    }
    return n;
}

// Turns the statement's kind into an action number for STMT_PerformDirectAction and returns its
// result. A SELECT has three forms: by key, by the bytes in its text, or with neither.
int16_t direct_file(STMT* stmt, void* key, void* second_key) {
    CON* con = STMT_Connection(stmt);
    LOGMSG(con, LOG_DBG, "SQLDirectFile access");
    // The state is set before the action runs, so the statement counts as executed even when the
    // action fails.
    STMT_SetState(stmt, STMT_STATE_EXECUTED);
    switch (STMT_Type(stmt)) {
    case STMT_SELECT: {
        const char* text = STMT_SqlStr(stmt) ? STMT_SqlStr(stmt) : "";
        LOGMSG(con, LOG_DBG, "SQLDirectFile access (SELECT)");
        LOGMSG(con, LOG_DBG, "SQLDirectFile access (%s)", text);
        // The "?" is tested first, so a text that has both a "?" and "||" is read by key and its
        // bytes are ignored.
        if (std::strchr(text, '?') != nullptr) return static_cast<int16_t>(STMT_PerformDirectAction(stmt, 4, key, nullptr, 0));
        if (std::strstr(text, "||") != nullptr) {
            // These bytes live on the stack and are valid only while the action runs.
            uint8_t bytes[kDirectBytes];
            const int32_t n = direct_bytes(text, bytes);
            return static_cast<int16_t>(STMT_PerformDirectAction(stmt, 5, bytes, nullptr, n));
        }
        return static_cast<int16_t>(STMT_PerformDirectAction(stmt, 6, nullptr, nullptr, 0));
    }
    case STMT_DELETE: return static_cast<int16_t>(STMT_PerformDirectAction(stmt, 1, key, nullptr, 0));
    case STMT_INSERT: return static_cast<int16_t>(STMT_PerformDirectAction(stmt, 3, key, nullptr, 0));
    // An update is the only action that uses the second key.
    case STMT_UPDATE: return static_cast<int16_t>(STMT_PerformDirectAction(stmt, 2, key, second_key, 0));
    default: return SQL_OK;
    }
}

}  // namespace

int16_t SQLDirectFile(int32_t hstmt, void* key, void* second_key) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) { return direct_file(&st, key, second_key); });
}

// The caller gets the address of the table's own row buffer, not a copy: it must not free it, and
// the next direct fetch writes to the same place. The address is set even when the fetch fails, so
// the return code or a row_length of 0 tells that there is no row.
int16_t SQLDirectFetch(int32_t hstmt, void** row, int32_t* row_length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        TAB* tab = QRY_Table(STMT_Query(&st), 0);
        uint8_t* buffer = TAB_RowBuffer(tab);
        if (row) *row = buffer;
        const int rc = STMT_PerformDirectAction(&st, 7, buffer, nullptr, 0);
        if (row_length) *row_length = rc == 0 ? TAB_RowLen(tab) : 0;
        return static_cast<int16_t>(rc);
    });
}

int16_t SQLNumResultCols(int32_t hstmt, int16_t* count) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        if (count == nullptr) fail(&st, "S1009");
        *count = static_cast<int16_t>(STMT_NumResultCols(&st));
        return SQL_OK;
    });
}

int16_t SQLDescribeCol(int32_t hstmt, uint16_t column, char* name, int16_t size, int16_t* name_length,
                       int16_t* sqltype, uint32_t* precision, int16_t* scale, int16_t* nullable) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) {
        return describe_col(&st, column, name, size, name_length, sqltype, precision, scale, nullable);
    });
}

int16_t SQLDescribeParam(int32_t hstmt, uint16_t number, int16_t* sqltype, uint32_t* precision, int16_t* scale,
                         int16_t* nullable) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        PRM* prm = PRM_Find(&st, number);
        if (prm == nullptr) fail(&st, "S1093");
        // A parameter whose SQL type is still 0 has not been bound. It is described as type 1 with
        // precision 254, while scale and nullability come from the parameter either way.
        const bool unbound = PRM_SQLType(prm) == 0;
        if (sqltype) *sqltype = static_cast<int16_t>(unbound ? 1 : PRM_SQLType(prm));
        if (precision) *precision = static_cast<uint32_t>(unbound ? 254 : PRM_Precision(prm));
        if (scale) *scale = static_cast<int16_t>(PRM_Scale(prm));
        if (nullable) *nullable = static_cast<int16_t>(PRM_Nullable(prm));
        return SQL_OK;
    });
}

int16_t SQLColAttributes(int32_t hstmt, uint16_t column, uint16_t attribute, char* text, int16_t size,
                         int16_t* text_length, int32_t* number) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) {
        return col_attributes(&st, column, attribute, text, size, text_length, number);
    });
}

// The checks run in a fixed order, so the first fault decides the SQLSTATE. A null length is
// accepted here and passed on. Type 99 gets no exemption of its own, unlike in SQLGetData.
int16_t SQLBindCol(int32_t hstmt, uint16_t column, int16_t ctype, void* buffer, int32_t size, int32_t* length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        if (column == 0) fail(&st, "S1002");
        if (InvalidCType(ctype)) fail(&st, "S1003");
        if (buffer == nullptr) fail(&st, "S1009");
        if (size < 0) fail(&st, "S1090");
        STMT_BindCol(&st, column, ctype, buffer, size, length);
        return SQL_OK;
    });
}

int16_t SQLGetData(int32_t hstmt, uint16_t column, int16_t ctype, void* buffer, int32_t size, int32_t* length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) { return get_data(&st, column, ctype, buffer, size, length); });
}

int16_t SQLSetPos(int32_t hstmt, uint16_t row, uint16_t operation, uint16_t lock) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) { return set_pos(&st, row, operation, lock); });
}

int16_t SQLGetCursorName(int32_t hstmt, char* buffer, int16_t size, int16_t* length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        // A statement that has no cursor yet is given one first; the null leaves the name to
        // STMT_SetCursorName. Asking for the name can therefore change the statement.
        if (!STMT_CursorExists(&st)) STMT_SetCursorName(&st, nullptr);
        const char* name = STMT_CursorName(&st);
        if (name == nullptr || *name == '\0') fail(&st, "S1015");
        if (size < 0) fail(&st, "S1090");
        if (length) *length = static_cast<int16_t>(std::strlen(name));
        // Without a buffer only the length is given, and the code tells whether the name would
        // have fitted: 8 characters with size 9 answer SQL_OK, with size 8 SQL_OK_WITH_INFO.
        if (buffer == nullptr) return static_cast<int64_t>(std::strlen(name)) < size ? SQL_OK : SQL_OK_WITH_INFO;
        return copy_text(name, buffer, size) ? SQL_OK_WITH_INFO : SQL_OK;
    });
}

// Name and length go on unchecked; what makes a valid cursor name is decided in STMT_NameCursor.
int16_t SQLSetCursorName(int32_t hstmt, const char* name, int16_t length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        STMT_NameCursor(&st, name, length);
        return SQL_OK;
    });
}
