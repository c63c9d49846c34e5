// catfn.cpp - the plain catalog functions (catfn.h): each builds one query over the dictionary
// and the connection's look-up tables and runs it on the caller's statement.
#include "engine/api/catfn.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/api/catext.h"
#include "engine/api/con.h"
#include "engine/api/grpriv.h"
#include "engine/api/entry.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqlexec.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/api/uf.h"
#include "head/codes.h"

namespace {

// The connection's access table of a restricted user, joined as "a".
const std::string kAccessJoin = std::string(", ") + kTmpAccessTable + " a";

// An inclusive limit, measured by plain_copy after the backslashes are gone: 99 characters pass
// and 100 fail.
constexpr size_t kPlainArea = 99;    // characters of a name or pattern
constexpr size_t kTypesArea = 255;   // characters of a SQLTables types text
// Handed to UF_GetUsrFnc by restricted; a non-null answer alone is enough to restrict the listing.
constexpr int32_t kUserExitRestrict = 4;

// The convert gives the null a SQL type, so a column without a value is still described as text;
// kNullInteger does the same for numbers.
const char kNullVarchar[] = "{fn convert(null, SQL_VARCHAR)}";
const char kNullInteger[] = "{fn convert(null, SQL_INTEGER)}";

// Being noreturn, this lets callers go on as if the check had passed, with no return after it;
// that holds only while STMT_ODBCError itself does not return.
[[noreturn]] void fail(STMT* stmt, const char* state) { STMT_ODBCError(__FILE__, __LINE__, stmt, state); }

// The caller's text as given: NULL when not given, else the characters its length says (never
// past a NUL); a negative length other than -3 gives nothing.
std::optional<std::string> given(const char* text, int16_t length) {
    if (text == nullptr) return std::nullopt;
    // This test has to stand before the next one, because the NUL-terminated mark is itself a
    // negative length.
    if (length == SQL_NUL_TERMINATED) return std::string(text);
    if (length < 0) return std::string();
    // strnlen stops at the length or at a NUL, whichever comes first, so the text needs no
    // terminator: "EMPLOYEE" with length 3 gives "EMP", and "EMP" with length 10 also gives "EMP".
    return std::string(text, strnlen(text, static_cast<size_t>(length)));
}

// A copy for a plain work area: every backslash (the pattern escape) dropped and the character
// after it kept, upper-cased for table names; too long for the area is S1090.
std::optional<std::string> plain_copy(STMT* stmt, const char* text, int16_t length, bool upper,
                                      size_t area = kPlainArea) {
    // A missing text stays nullopt and an empty one stays empty; callers such as columns and
    // primary_keys treat the two differently, so they must not be merged here.
    std::optional<std::string> in = given(text, length);
    if (!in) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < in->size(); ++i) {
        char c = (*in)[i];
        if (c == '\\') {
            // A backslash at the very end has nothing to protect and is dropped. Skipping to the
            // next character first also means a doubled backslash leaves one: MY\_TAB becomes
            // MY_TAB, and A\\B becomes A\B.
            if (++i == in->size()) break;
            c = (*in)[i];
        }
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a signed char holds for characters above 127.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    // The size tested is that of the cleaned copy, so 100 characters of input with one escape in
    // them still fit an area of 99.
    if (out.size() > area) fail(stmt, "S1090");
    return out;
}

bool missing_or_empty(const std::optional<std::string>& s) { return !s || s->empty(); }
std::string or_all(const std::optional<std::string>& s) { return missing_or_empty(s) ? "%" : *s; }

// The restriction of SQLTables and SQLPrimaryKeys also counts the user exit of code 4.
bool restricted(CON* con, bool with_user_exit) {
    // The exit is asked first, so when it is present even a user whom CATFN_GrantRestricted would
    // let through gets the restricted listing.
    if (with_user_exit && UF_GetUsrFnc(CON_Environment(con), kUserExitRestrict) != nullptr) return true;
    return CATFN_GrantRestricted(con);
}

// The column goes into the query as it stands and must be a fixed name from this code; only the
// pattern is quoted. With "=" the characters % and _ are compared as ordinary text.
std::string like_or_equal(const std::string& column, const std::string& pattern, bool like) {
    return column + (like ? " like " : " = ") + CATFN_Literal(pattern);
}

// Tries the special requests first (qualifier list, then owner list) and otherwise builds one
// union over the three table kinds. Each form returns the same five columns, so a caller can bind
// them without knowing which one answered.
int16_t tables(int32_t hstmt, STMT* stmt, const char* qual, int16_t qual_len, const char* owner_text,
               int16_t owner_len, const char* table_text, int16_t table_len, const char* types_text,
               int16_t types_len) {
    CON* con = STMT_Connection(stmt);
    const auto qualifier = plain_copy(stmt, qual, qual_len, false);
    const auto owner = plain_copy(stmt, owner_text, owner_len, false);
    const auto table = plain_copy(stmt, table_text, table_len, true);
    // A types text that was not given becomes empty, which further down means all kinds. It
    // bypasses plain_copy, so its case and backslashes are kept.
    const std::string types = given(types_text, types_len).value_or("");
    if (types.size() > kTypesArea) fail(stmt, "S1090");
    // Any owner text is refused when the connection has no owner support, even "%"; the owner list
    // asked for through owner "%" therefore needs that support too.
    if (!missing_or_empty(owner) && !con->TblOwnerSupport) fail(stmt, "S1C00");
    const bool limited = restricted(con, true);
    const std::string access = limited ? kAccessJoin : "";
    // Colno 0 is the access row for the table as a whole. Since this is an inner join, a table
    // without such a row drops out of the result.
    const std::string access_where = limited ? " and a.tabid = t.tabid and a.colno = 0" : "";
    const std::string columns_tail = std::string(", ") + kNullVarchar + " TABLE_NAME, " + kNullVarchar +
                                     " TABLE_TYPE, " + kNullVarchar + " REMARKS";

    // The qualifier must be exactly "%" with owner and table empty or absent. With an owner or a
    // table given as well, the request falls through to the ordinary listing, where the qualifier
    // plays no part.
    if (qualifier && *qualifier == "%" && missing_or_empty(owner) && missing_or_empty(table)) {
        // No qualifiers here: an empty list, or the one dummy qualifier.
        std::string q = std::string("select {fn convert('none', SQL_VARCHAR)} TABLE_QUALIFIER, ") + kNullVarchar +
                        " TABLE_OWNER" + columns_tail + " from kprtables t where t.tabname = 'KPRTABLES'";
        // The false condition removes the row but keeps the select list, so the caller still gets
        // a described result with no rows in it.
        if (!con->DummyQualifier) q += " and 1 = 0";
        return CATFN_Run(hstmt, stmt, q, false);
    }
    const bool owner_list = owner && *owner == "%" && missing_or_empty(qualifier) && missing_or_empty(table);
    const bool type_owner_list =
        types == "%" && missing_or_empty(qualifier) && missing_or_empty(owner) && missing_or_empty(table);
    if (owner_list || type_owner_list) {
        // Both ways of asking list only the owners of tables the connection may see.
        std::string q = std::string("select distinct ") + kNullVarchar +
                        " TABLE_QUALIFIER, {fn convert(t.owner, SQL_VARCHAR)} TABLE_OWNER" + columns_tail +
                        " from kprtables t" + access + " where t.tabtype = 'T'" + access_where + " order by 2";
        return CATFN_Run(hstmt, stmt, q, false);
    }

    // The positions match the rows of kKinds below; both must keep the same order, since the union
    // loop uses one index for both.
    bool want[3] = {true, true, true};   // system tables, tables, views
    if (!types.empty() && types != "%") {
        want[0] = want[1] = want[2] = false;
        std::string token;
        // Compares the collected token exactly, case and blanks included, and empties it for the
        // next one. Unknown or empty tokens set nothing, so a list of unknown types gives an empty
        // result.
        auto take = [&] {
            if (token == "SYSTEM TABLE") want[0] = true;
            else if (token == "TABLE") want[1] = true;
            else if (token == "VIEW") want[2] = true;
            token.clear();
        };
        // Commas and quotes both end a token, so quoted and bare lists work alike. For
        // 'TABLE','VIEW' the loop takes an empty token at the first quote, TABLE at the second,
        // empty ones at the comma and the next quote, and VIEW at the last quote.
        for (char c : types) {
            if (c == ',' || c == '\'') take();
            else token += c;
        }
        // Picks up a last token with no separator after it; without this call a plain TABLE would
        // select nothing.
        take();
    }
    // Applied after the types are read, so the setting wins even when the caller asked for SYSTEM
    // TABLE by name.
    if (con->HideSystemTables) want[0] = false;
    const std::string table_pattern = or_all(table);
    // The owner is always matched with like, the table only when its text holds a %. EMP_1 is thus
    // compared with "=" and its underscore is literal, while in EMP_% the underscore matches any
    // one character.
    const std::string tests = " and t.owner like " + CATFN_Literal(or_all(owner)) + " and " +
                              like_or_equal("t.tabname", table_pattern, table_pattern.find('%') != std::string::npos);
    static const char* const kKinds[3][2] = {{"S", "SYSTEM TABLE"}, {"T", "TABLE"}, {"V", "VIEW"}};
    std::string q;
    // All three selects are always written, and an unwanted kind gets a false condition instead of
    // being left out. This keeps the "union all" joints simple and the query valid when no kind is
    // wanted: for types VIEW the first two arms end in "1 = 0".
    for (int k = 0; k < 3; ++k) {
        if (k > 0) q += " union all ";
        q += std::string("select ") + kNullVarchar + " TABLE_QUALIFIER, {fn convert(t.owner, SQL_VARCHAR)} TABLE_OWNER, " +
             "{fn convert(t.tabname, SQL_VARCHAR)} TABLE_NAME, {fn convert('" + kKinds[k][1] +
             "', SQL_VARCHAR)} TABLE_TYPE, " + kNullVarchar + " REMARKS from kprtables t" + access +
             " where t.tabtype = '" + kKinds[k][0] + "'" + tests + access_where + (want[k] ? "" : " and 1 = 0");
    }
    // The sort goes by position, owner and then table name, over the rows of all three arms
    // together.
    q += " order by 2, 3";
    return CATFN_Run(hstmt, stmt, q, false);
}

// Result-column names of SQLColumns: the ODBC 2 names, and the ODBC 3 names for JDBC.
const char* const kColumnNames[2][22] = {
    {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "'PRECISION'",
     "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
     "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SCOPE_CATLOG", "SCOPE_SCHEMA", "SCOPE_TABLE",
     "SOURCE_DATA_TYPE"},
    {"TABLE_CAT", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
     "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
     "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SCOPE_CATLOG", "SCOPE_SCHEMA",
     "SCOPE_TABLE", "SOURCE_DATA_TYPE"},
};

// Joins tables, columns and the two type look-up tables into one row a column. The result order
// matters beyond the caller: the row hook and the order by clause address columns by position.
int16_t columns(int32_t hstmt, STMT* stmt, const char* owner_text, int16_t owner_len, const char* table_text,
                int16_t table_len, const char* column_text, int16_t column_len) {
    CON* con = STMT_Connection(stmt);
    // Only an absent argument becomes "%"; an empty text stays an empty pattern, unlike in tables,
    // where both mean everything.
    const std::string owner = plain_copy(stmt, owner_text, owner_len, false).value_or("%");
    const std::string column = plain_copy(stmt, column_text, column_len, false).value_or("%");
    std::string table = plain_copy(stmt, table_text, table_len, true).value_or("%");
    // Each end is handled by itself, so 'EMP' becomes EMP and a name quoted on one side loses that
    // one quote. The second emptiness test is needed because a lone quote leaves nothing after the
    // first step.
    if (!table.empty() && table.front() == '\'') table.erase(0, 1);
    if (!table.empty() && table.back() == '\'') table.pop_back();
    const bool limited = CATFN_GrantRestricted(con);
    // Must run before the query, which joins the access table, and after the quotes are removed,
    // because it is given the same table text the query compares.
    if (limited) gr_UpdateTmpAccessTbl(con, nullptr, nullptr, table.c_str());
    const char* const* n = kColumnNames[CON_JDBCConnection(con) ? 1 : 0];
    // Runs parallel to kColumnNames, so an entry added or moved here needs the same change in both
    // name rows. Indexes 4, 6 and 7 are the ones CATFN_ColumnRowHook uses. NULLABLE is 1 minus the
    // remainder of notnull by 2: an odd notnull gives 0, an even one gives 1.
    const std::string values[22] = {
        kNullVarchar, "t.owner", "t.tabname", "c.colname", "{fn convert(o.odbc_to, SQL_SMALLINT)}", "y.type_name",
        "c.collength", "c.collength", "c.colscale", "{fn convert(10, SQL_SMALLINT)}",
        "{fn convert(1 - {fn mod(c.notnull, 2)}, SQL_SMALLINT)}", kNullVarchar, kNullVarchar, kNullInteger, kNullInteger,
        "{fn convert(c.collength, SQL_INTEGER)}", "{fn convert(c.colno, SQL_INTEGER)}", "'YES'", kNullVarchar,
        kNullVarchar, kNullVarchar, kNullInteger};
    // The access join can match one column twice, through its own row and through the table's row
    // with colno 0; distinct folds these into one.
    std::string q = limited ? "select distinct " : "select ";
    for (int i = 0; i < 22; ++i) q += (i ? ", " : "") + values[i] + " " + n[i];
    q += " from kprtables t, kprcolumns c, TMP_ODBCS o, odbc_types y";
    if (limited) q += kAccessJoin;
    // These are inner joins, so a column whose type is absent from TMP_ODBCS or odbc_types is not
    // listed, nor is one with notnull 4.
    q += " where c.tabid = t.tabid and o.odbc_from = c.coltype and y.data_type = c.coltype and c.notnull <> 4";
    // Here only a lone "%" makes the table a pattern; other text, even with a % in it, is compared
    // with "=". The column and owner always use like.
    q += " and t.owner like " + CATFN_Literal(owner) + " and " + like_or_equal("t.tabname", table, table == "%") +
         " and c.colname like " + CATFN_Literal(column);
    // A column shows if the access table has a row for it, or a table-wide row that no kprauth
    // entry overrides. For column 3 with only a colno 0 row, a kprauth entry for colno 3 or 0
    // whose access text has no S hides the column.
    if (limited)
        q += " and a.tabid = t.tabid and (a.colno = c.colno or (a.colno = 0 and not exists (select k.tabid from "
             "kprauth k where k.tabid = t.tabid and (k.colno = c.colno or k.colno = 0) and k.access not like "
             "'%S%')))";
    // Position 17 is ORDINAL_POSITION, the column's number in its table; the other setting sorts
    // by COLUMN_NAME at position 4.
    q += con->SortByColName ? " order by 2, 3, 4" : " order by 2, 3, 17";
    // The last argument attaches the row hook, which corrects precision and length for the integer
    // types; the other queries here run without it.
    return CATFN_Run(hstmt, stmt, q, true);
}

// An absent table means all tables, while an empty one is compared as an empty name. Callers put
// the result straight after an "and", so it has to be one complete condition.
std::string one_table_test(const std::optional<std::string>& table) {
    const std::string name = table.value_or("%");
    return like_or_equal("t.tabname", name, name == "%");
}

// Statistics rows are tied to kprtables by table name, which supplies the owner and the tabid for
// the access test. The sort by positions 4, 7, 6, 8 is non-unique flag, type, index name and place
// within the index, so the columns of one index come out in key order.
int16_t statistics(int32_t hstmt, STMT* stmt, const char* table_text, int16_t table_len) {
    CON* con = STMT_Connection(stmt);
    const auto table = plain_copy(stmt, table_text, table_len, true);
    const bool limited = CATFN_GrantRestricted(con);
    std::string q = std::string("select ") + kNullVarchar +
                    " TABLE_QUALIFIER, t.owner TABLE_OWNER, t.tabname TABLE_NAME, s.non_unique NON_UNIQUE, " +
                    kNullVarchar + " INDEX_QUALIFIER, s.ind_name INDEX_NAME, s.type TYPE, s.seq_in_ind SEQ_IN_INDEX, " +
                    "s.col_name COLUMN_NAME, s.collation COLLATION, s.cardinality CARDINALITY, s.pages PAGES, " +
                    kNullVarchar + " FILTER_CONDITION from odbc_statistics s, kprtables t" +
                    (limited ? kAccessJoin : "") + " where s.tname = t.tabname and " + one_table_test(table) +
                    (limited ? " and a.tabid = t.tabid and a.colno = 0" : "") + " order by 4, 7, 6, 8";
    return CATFN_Run(hstmt, stmt, q, false);
}

int16_t special_columns(int32_t hstmt, STMT* stmt, uint16_t column_type, const char* table_text, int16_t table_len) {
    CON* con = STMT_Connection(stmt);
    const auto table = plain_copy(stmt, table_text, table_len, true);
    const bool limited = CATFN_GrantRestricted(con);
    std::string q = "select {fn convert(2, SQL_SMALLINT)} SCOPE, p.cname COLUMN_NAME, c.coltype DATA_TYPE, "
                    "'CHAR' TYPE_NAME, c.collength 'PRECISION', c.collength LENGTH, c.colscale SCALE, "
                    "{fn convert(0, SQL_SMALLINT)} PSEUDO_COLUMN from odbc_special_colum p, kprtables t, kprcolumns c";
    if (limited) q += kAccessJoin;
    q += " where p.tname = t.tabname and c.tabid = t.tabid and c.colname = p.cname and ";
    // Only column type 1 can yield rows. Other values still run the query with a false condition
    // and return an empty result with the same columns.
    q += column_type == 1 ? one_table_test(table) : "1 = 0";
    if (limited) q += " and a.tabid = t.tabid and a.colno = 0";
    return CATFN_Run(hstmt, stmt, q, false);
}

// Finds key columns through the statistics rows marked as primary and joins kprindices by index
// name for the owner. The from and where parts grow in separate strings because later steps add to
// both.
int16_t primary_keys(int32_t hstmt, STMT* stmt, const char* owner_text, int16_t owner_len, const char* table_text,
                     int16_t table_len) {
    CON* con = STMT_Connection(stmt);
    const auto owner = plain_copy(stmt, owner_text, owner_len, false);
    const auto table = plain_copy(stmt, table_text, table_len, true);
    if (!missing_or_empty(owner) && !con->TblOwnerSupport) fail(stmt, "S1C00");
    // An absent table asks for the keys of all tables, but an explicitly empty name is refused.
    if (table && table->empty()) fail(stmt, "S1C00");
    const std::string name = table.value_or("%");
    const bool limited = restricted(con, true);
    std::string q = std::string("select distinct ") + kNullVarchar + " TABLE_QUALIFIER, i.owner TABLE_OWNER, " +
                    "s.tname TABLE_NAME, s.col_name COLUMN_NAME, s.seq_in_ind KEY_SEQ, s.ind_name PK_NAME " +
                    "from odbc_statistics s, kprindices i";
    // Rows without a column name or a sequence number do not describe a key column and are left
    // out.
    std::string where = " where s.non_primary = 0 and s.col_name is not null and s.seq_in_ind is not null and "
                        "s.ind_name = i.idxname and i.owner like " + CATFN_Literal(owner.value_or("%"));
    if (name == "%") {
        // kprtables is not part of this form, so the access row is matched through the index's own
        // tabid.
        if (limited) {
            q += kAccessJoin;
            where += " and a.tabid = i.tabid and a.colno = 0";
        }
        // With many tables in the result the sort needs owner and table ahead of the key sequence;
        // the single-table form below sorts by the sequence alone.
        return CATFN_Run(hstmt, stmt, q + where + " order by 2, 3, 5", false);
    }
    // One table: its own index rows only (another table's index may bear the same name).
    q += ", kprtables t";
    where += " and t.tabid = i.tabid and s.tname = t.tabname and t.tabname = " + CATFN_Literal(name);
    // The join text has to be added while q still ends in its from list, before the where text is
    // attached.
    if (limited) {
        q += kAccessJoin;
        where += " and a.tabid = t.tabid and a.colno = 0";
    }
    return CATFN_Run(hstmt, stmt, q + where + " order by 5", false);
}

int16_t type_info(int32_t hstmt, STMT* stmt, int16_t sql_type) {
    std::string q = std::string("select y.type_name TYPE_NAME, {fn convert(o.odbc_to, SQL_SMALLINT)} DATA_TYPE, ") +
                    "y.precsn 'PRECISION', y.lit_prefix LITERAL_PREFIX, y.lit_suffix LITERAL_SUFFIX, " +
                    "y.create_param CREATE_PARAMS, y.nullable NULLABLE, y.case_sensitive CASE_SENSITIVE, " +
                    "y.searchable SEARCHABLE, y.unsigned_attr UNSIGNED_ATTRIBUTE, y.money MONEY, " + kNullVarchar +
                    " AUTO_INCREMENT, " + kNullVarchar + " LOCAL_TYPE_NAME, " + kNullVarchar + " MINIMUM_SCALE, " +
                    kNullVarchar + " MAXIMUM_SCALE from odbc_types y, TMP_ODBCS o where o.odbc_from = y.data_type";
    // Zero leaves the filter out and lists all types. The comparison is with the ODBC code in
    // odbc_to, not the dictionary's own type number, and a number needs no quoting.
    if (sql_type != 0) q += " and o.odbc_to = " + std::to_string(sql_type);
    q += " order by y.data_type, 1";
    return CATFN_Run(hstmt, stmt, q, false);
}

// Overwrites a fetched value in place, in whatever C type the column's buffer has. A missing
// column, a null value or another C type is left as it is.
void set_number(COL* col, int32_t v) {
    if (col == nullptr || COL_IsNull(col)) return;
    void* p = COL_Buffer(col);
    switch (COL_CType(col)) {
    case SQL_C_LONG_CODE:
    case SQL_C_SLONG_CODE: {
        const int32_t x = v;
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case SQL_C_SHORT_CODE:
    case SQL_C_SSHORT_CODE: {
        // The narrowing keeps only 16 bits; the values the row hook passes (10, 5, 4 and 2) all
        // fit.
        const int16_t x = static_cast<int16_t>(v);
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case SQL_C_DOUBLE_CODE: {
        const double x = v;
        std::memcpy(p, &x, sizeof x);
        break;
    }
    default: break;
    }
}

// The reading counterpart of set_number. Missing, null and unsupported values all give 0, which
// the row hook treats as a type needing no correction.
int32_t number_of(COL* col) {
    if (col == nullptr || COL_IsNull(col)) return 0;
    const void* p = COL_Buffer(col);
    switch (COL_CType(col)) {
    case SQL_C_LONG_CODE:
    case SQL_C_SLONG_CODE: {
        int32_t x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    case SQL_C_SHORT_CODE:
    case SQL_C_SSHORT_CODE: {
        int16_t x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    case SQL_C_DOUBLE_CODE: {
        double x;
        std::memcpy(&x, p, sizeof x);
        // The fraction is cut off towards zero.
        return static_cast<int32_t>(x);
    }
    default: return 0;
    }
}

}  // namespace

// Doubling each quote keeps caller text inside its literal: O'NEIL becomes 'O''NEIL'. The
// characters % and _ are not touched, so they still act as wildcards where the literal follows
// like.
std::string CATFN_Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Zero and the NUL-terminated mark pass. The length is judged without looking at its text pointer,
// so a bad length fails even for an argument that is not given.
void CATFN_CheckLength(STMT* stmt, int16_t length) {
    if (length < 0 && length != SQL_NUL_TERMINATED) fail(stmt, "S1090");
}

bool CATFN_GrantRestricted(CON* con) {
    if (!CON_GR_Security(con)) return false;
    const char* user = CON_GR_UID(con);
    // A connection with security on but no user name counts as restricted. The comparison is
    // case-sensitive: just the lower-case "dba" is exempt.
    return user == nullptr || std::strcmp(user, "dba") != 0;
}

// Runs on result rows of SQLColumns, whose precision and length both start as the stored column
// length. Type 4 (SQL_INTEGER) gets 10 digits and 4 bytes, type 5 (SQL_SMALLINT) 5 digits and 2
// bytes; other types keep the stored length. The positions count from 0 in the select list of
// columns.
void CATFN_ColumnRowHook(TAB* result) {
    const int32_t type = number_of(TAB_Column(result, 4));
    if (type == 4) {
        set_number(TAB_Column(result, 6), 10);
        set_number(TAB_Column(result, 7), 4);
    } else if (type == 5) {
        set_number(TAB_Column(result, 6), 5);
        set_number(TAB_Column(result, 7), 2);
    }
}

// The order is fixed: prepare gives the statement its type and detail, the hook and the internal
// mark are set on that, and execution comes last.
int16_t CATFN_Run(int32_t hstmt, STMT* stmt, const std::string& query, bool column_hook) {
    const int16_t rc = SQLPrepare(hstmt, query.c_str(), SQL_NUL_TERMINATED);
    // Anything but SQL_OK goes back to the caller unchanged, and nothing is executed.
    if (rc != SQL_OK) return rc;
    // The type test must come before the cast, because the detail is a SEL only for a select
    // statement.
    if (column_hook && STMT_Type(stmt) == STMT_SELECT)
        static_cast<SEL*>(STMT_Detail(stmt))->row_hook = &CATFN_ColumnRowHook;
    STMT_SetInternal(stmt, kCatalogInternal);
    return SQLExecute(hstmt);
}

int16_t SQLTables(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner, int16_t owner_len,
                  const char* table, int16_t table_len, const char* types, int16_t types_len) {
    // The lambda works on the statement api_entry hands it, and lengths are checked before either
    // path is chosen, so both paths share the same S1090 rule.
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        CATFN_CheckLength(&st, qualifier_len);
        CATFN_CheckLength(&st, owner_len);
        if (CON_JoinEngine(STMT_Connection(&st)))
            return SQLExtTables(hstmt, &st, qualifier, qualifier_len, owner, owner_len, table, table_len, types, types_len);
        return tables(hstmt, &st, qualifier, qualifier_len, owner, owner_len, table, table_len, types, types_len);
    });
}

int16_t SQLColumns(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner, int16_t owner_len,
                   const char* table, int16_t table_len, const char* column, int16_t column_len) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        CATFN_CheckLength(&st, qualifier_len);
        CATFN_CheckLength(&st, owner_len);
        CATFN_CheckLength(&st, column_len);
        if (CON_JoinEngine(STMT_Connection(&st)))
            return SQLExtColumns(hstmt, &st, qualifier, qualifier_len, owner, owner_len, table, table_len, column,
                                 column_len);
        // The plain path has no use for the qualifier and does not receive it, although its length
        // was checked above.
        return columns(hstmt, &st, owner, owner_len, table, table_len, column, column_len);
    });
}

// The two unnamed trailing arguments are accepted for the call's signature and have no effect on
// the result.
int16_t SQLStatistics(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                      int16_t owner_len, const char* table, int16_t table_len, uint16_t, uint16_t) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        CATFN_CheckLength(&st, qualifier_len);
        CATFN_CheckLength(&st, owner_len);
        if (CON_JoinEngine(STMT_Connection(&st)))
            return SQLExtStatistics(hstmt, &st, qualifier, qualifier_len, owner, owner_len, table, table_len);
        // Owner and qualifier matter only to the join engine's version; here the table name alone
        // selects the rows.
        return statistics(hstmt, &st, table, table_len);
    });
}

int16_t SQLSpecialColumns(int32_t hstmt, uint16_t column_type, const char* qualifier, int16_t qualifier_len,
                          const char* owner, int16_t owner_len, const char* table, int16_t table_len, uint16_t,
                          uint16_t) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        CATFN_CheckLength(&st, qualifier_len);
        CATFN_CheckLength(&st, owner_len);
        if (CON_JoinEngine(STMT_Connection(&st)))
            return SQLExtSpecialColumns(hstmt, &st, column_type, qualifier, qualifier_len, owner, owner_len, table,
                                        table_len);
        return special_columns(hstmt, &st, column_type, table, table_len);
    });
}

int16_t SQLPrimaryKeys(int32_t hstmt, const char* qualifier, int16_t qualifier_len, const char* owner,
                       int16_t owner_len, const char* table, int16_t table_len) {
    (void)qualifier;
    // There is no join-engine branch here: primary keys come from the plain query on every
    // connection. The qualifier text is ignored, but its length must still be valid.
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        CATFN_CheckLength(&st, qualifier_len);
        CATFN_CheckLength(&st, owner_len);
        return primary_keys(hstmt, &st, owner, owner_len, table, table_len);
    });
}

int16_t SQLGetTypeInfo(int32_t hstmt, int16_t sql_type) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t { return type_info(hstmt, &st, sql_type); });
}

int16_t SQLTablePrivileges(int32_t, const char*, int16_t, const char*, int16_t, const char*, int16_t) {
    // Fails at once without going through api_entry, so the statement handle is not looked at;
    // SQLColumnPrivileges does the same.
    return SQL_FAILED;
}

int16_t SQLColumnPrivileges(int32_t, const char*, int16_t, const char*, int16_t, const char*, int16_t, const char*,
                            int16_t) {
    return SQL_FAILED;
}
