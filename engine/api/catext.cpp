// catext.cpp - the qualifier-aware catalog functions (catext.h).
#include "engine/api/catext.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "engine/api/catfn.h"
#include "engine/api/con.h"
#include "engine/api/grpriv.h"
#include "engine/api/odbcapi.h"
#include "engine/api/stmt.h"

namespace {

// The connection's access table of a restricted user, joined as "a".
const std::string kAccessJoin = std::string(", ") + kTmpAccessTable + " a";

constexpr size_t kExtArea = 255;   // characters of each argument's work area
constexpr int kMaxParts = 16;      // index parts read

// Typed nulls: a column that has no value still needs a type in the result, and both halves of the
// union in generate_statistics need matching ones.
const char kNullVarchar[] = "{fn convert(null, SQL_VARCHAR)}";
const char kNullSmallint[] = "{fn convert(null, SQL_SMALLINT)}";
const char kNullInteger[] = "{fn convert(null, SQL_INTEGER)}";

// Keys of the connection's kept templates (their addresses are what counts).
const char kStatisticsKey = 0;
// Must remain an object of its own: with one shared address the statistics and special column
// functions would be handed each other's template.
const char kSpecialKey = 0;

// Callers go on without testing a result, so they count on control not coming back from here.
[[noreturn]] void fail(STMT* stmt, const char* state) { STMT_ODBCError(__FILE__, __LINE__, stmt, state); }

// One argument: present when given; its copy upper-cased, a leading quote and the last
// character taken off.
struct Arg {
    // Null and empty differ: a null pointer leaves this false and adds no condition, while an
    // empty string sets it and, for a qualifier, selects the tables without one.
    bool present = false;
    std::string copy;
};

Arg copy_arg(STMT* stmt, const char* text, int16_t length) {
    Arg a;
    if (text == nullptr) return a;
    a.present = true;
    if (length == SQL_NUL_TERMINATED) a.copy = text;
    else if (length > 0) a.copy.assign(text, strnlen(text, static_cast<size_t>(length)));
    // Measured before the quotes come off, so they count towards the limit.
    if (a.copy.size() > kExtArea) fail(stmt, "S1090");
    // The last character goes without being looked at, on the strength of the first being a quote.
    // 'EMP' becomes EMP, and the list 'TABLE','VIEW' becomes TABLE','VIEW, whose inner quotes
    // type_condition removes.
    if (!a.copy.empty() && a.copy.front() == '\'') {
        a.copy.erase(0, 1);
        if (!a.copy.empty()) a.copy.pop_back();
    }
    for (char& c : a.copy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return a;
}

// Used for the special listings of SQLExtTables, where a null and an empty argument mean the same.
bool missing_or_empty(const Arg& a) { return !a.present || a.copy.empty(); }

// Constructing a std::string from a null pointer is undefined, and the connection's qualifier
// texts may be null.
std::string text_or_empty(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// Case-blind, trailing blanks ignored.
bool same_name(std::string a, std::string b) {
    auto norm = [](std::string& s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    norm(a);
    norm(b);
    return a == b;
}

// Both are pieces of SQL text for a select list, not values.
struct Shown {
    std::string qualifier;   // the TABLE_QUALIFIER expression
    std::string owner;       // the TABLE_OWNER expression
};

// Chooses how a table's origin is shown. With a separator, say ".", the qualifier column is null
// and the owner reads ACME.SALES, or none where the joined text is null. Without one the two stay
// apart, and a null qualifier shows the local qualifier's name if there is one.
Shown shown(CON* con, const std::string& t) {
    Shown s;
    const std::string sep = text_or_empty(CON_Qualifier(con));
    const std::string local = text_or_empty(CON_LocalQualifier(con));
    if (!sep.empty()) {
        s.qualifier = kNullVarchar;
        s.owner = "{fn ifnull(" + t + "qualifier || " + CATFN_Literal(sep) + " || " + t + "owner, 'none')}";
    } else {
        s.qualifier = local.empty() ? t + "qualifier" : "{fn ifnull(" + t + "qualifier, " + CATFN_Literal(local) + ")}";
        s.owner = t + "owner";
    }
    return s;
}

// One argument's condition on its dictionary column. The copies are upper-cased while the
// dictionary keeps owners and column names as they were written: the column is compared
// upper-cased too, or a lower-case owner or column could never be named.
std::string condition(const std::string& column, const Arg& a) {
    // An absent argument adds nothing. The word NULL asks for a null column, and everything else
    // is a LIKE pattern, so % and _ work as wildcards.
    if (!a.present) return "";
    if (a.copy == "NULL") return " and " + column + " is null";
    return " and {fn ucase(" + column + ")} like " + CATFN_Literal(a.copy);
}

// The conditions on qualifier, owner and table name ("" when always true), each beginning " and".
std::string conditions(CON* con, const Arg& qualifier, const Arg& owner, const Arg& table, const std::string& t) {
    std::string out;
    bool qualifier_null = false;
    // An empty qualifier (SQLTables with no arguments counts one) names the tables without a
    // qualifier whatever the local qualifier is called: as a pattern it would match no table.
    if (qualifier.present && qualifier.copy != "NULL" &&
        (qualifier.copy.empty() || same_name(qualifier.copy, text_or_empty(CON_LocalQualifier(con))))) {
        out += " and " + t + "qualifier is null";
        // Remembered because the owner argument then adds no condition: tables without a qualifier
        // are listed whatever owner was passed.
        qualifier_null = true;
    } else {
        out += condition(t + "qualifier", qualifier);
        qualifier_null = qualifier.present && qualifier.copy == "NULL";
    }
    if (!qualifier_null) out += condition(t + "owner", owner);
    return out + condition("t.tabname", table);
}

// An owner argument "qualifier<sep>owner" names both; "none" counts both present as they are.
void split_qualifier(CON* con, const char* owner_text, int16_t owner_len, Arg& qualifier, Arg& owner) {
    const std::string sep = text_or_empty(CON_Qualifier(con));
    if (sep.empty() || !owner.present) return;
    // Splits at the first separator: with ".", ACME.SALES gives qualifier ACME and owner SALES,
    // replacing whatever qualifier the caller passed. It has to run before conditions, which would
    // otherwise look for the joined text in the owner column.
    const size_t at = owner.copy.find(sep);
    if (at != std::string::npos) {
        qualifier.copy = owner.copy.substr(0, at);
        qualifier.present = true;
        owner.copy = owner.copy.substr(at + sep.size());
        return;
    }
    // Goes back to the caller's text because owner.copy is upper-cased, while the word shown for
    // tables without a qualifier is lower-case.
    const std::string raw = owner_len == SQL_NUL_TERMINATED || owner_len < 0
                                ? std::string(owner_text)
                                : std::string(owner_text, strnlen(owner_text, static_cast<size_t>(owner_len)));
    // The qualifier becomes present; if its copy is empty, conditions turns that into "qualifier
    // is null" and drops the owner, which finds the very tables displayed as none.
    if (raw == "none") qualifier.present = true;
}

// Belongs together with access_where: the join alone would pair each table with every row of the
// access table. Both give an empty text for an unrestricted user.
std::string access_join(CON* con) { return CATFN_GrantRestricted(con) ? kAccessJoin : ""; }
std::string access_where(CON* con) {
    // Entries with colno 0 are matched here, one level above the per-column entries that
    // SQLExtColumns joins.
    return CATFN_GrantRestricted(con) ? " and a.tabid = t.tabid and a.colno = 0" : "";
}

// A kept template: its text in the connection's memory, kMark where the conditions go.
constexpr char kMark = '\x01';

// Returns the connection's stored text, or builds it when there is none or flag is 0. The text has
// the qualifier settings and the access restriction of its generation built in, so after a change
// to either it stays outdated until the flag is back at 0.
const char* kept_template(CON* con, const char* key, std::string (*generate)(CON*), int32_t flag,
                          CON* (*mark)(CON*, int32_t)) {
    auto* kept = static_cast<const char*>(CON_QualifiedStorage(con, key));
    if (kept == nullptr || flag == 0) {
        const std::string text = generate(con);
        auto* mem = static_cast<char*>(CON_Alloc(con, text.size() + 1));
        std::memcpy(mem, text.c_str(), text.size() + 1);
        CON_SetQualifiedStorage(con, key, mem);
        // Marked after the text is stored, so the flag is not raised for a template that failed to
        // be built.
        mark(con, 1);
        kept = mem;
    }
    return kept;
}

// The template with the conditions in place; the inserted text is not scanned again.
std::string fill(const char* tmpl, const std::string& conds) {
    // Each mark is replaced. The statistics template has one in both halves of its union, so the
    // index rows and the table row are filtered alike.
    std::string out;
    for (const char* p = tmpl; *p != '\0'; ++p) {
        if (*p == kMark) out += conds;
        else out += *p;
    }
    return out;
}

// Key columns 1 to 16 in one pass over the index rows (a union with one branch per key column
// would open the dictionary tables once per branch): the column belongs to the key when one of
// the 16 entries names it; its position k is the sum of k over the entry that matches, and its
// direction the sign of that entry.
std::string part_matches() {
    // Builds the test that column c is one of the index's key columns. An entry holds the column
    // number with the direction as its sign, hence the abs.
    std::string out = "(";
    for (int k = 1; k <= kMaxParts; ++k)
        out += std::string(k > 1 ? " or " : "") + "{fn abs(i.part" + std::to_string(k) + ")} = c.colno";
    return out + ")";
}

// Adds up 16 terms in which match is 1 if the entry names the column and otherwise 0. With part1 =
// 3, part2 = -5 and the rest 0, column 5 gives 2 * 1 = 2 when numbered, and sign(-5) * 1 = -1 when
// not.
std::string part_sum(bool numbered) {
    std::string out;
    for (int k = 1; k <= kMaxParts; ++k) {
        const std::string part = "i.part" + std::to_string(k);
        const std::string match = "(1 - {fn sign({fn abs({fn abs(" + part + ")} - c.colno)})})";
        out += std::string(k > 1 ? " + " : "") + (numbered ? std::to_string(k) : "{fn sign(" + part + ")}") + " * " + match;
    }
    return out;
}

std::string generate_statistics(CON* con) {
    const Shown s = shown(con, "t.");
    // The first half gives one row for each key column. NON_UNIQUE is 1 when idxtype contains a D,
    // else 0. COLLATION picks a letter from 'D A' at the signed sum plus 2: -1 gives position 1,
    // D, and +1 gives position 3, A.
    std::string q = "select " + s.qualifier + " TABLE_QUALIFIER, " + s.owner + " TABLE_OWNER, t.tabname TABLE_NAME, " +
                    "{fn convert({fn sign({fn locate('D', i.idxtype)})}, SQL_SMALLINT)} NON_UNIQUE, " + kNullVarchar +
                    " INDEX_QUALIFIER, i.idxname INDEX_NAME, {fn convert(3, SQL_SMALLINT)} TYPE, {fn convert(" +
                    part_sum(true) + ", SQL_SMALLINT)} SEQ_IN_INDEX, c.colname COLUMN_NAME, {fn substring('D A', " +
                    part_sum(false) + " + 2, 1)} COLLATION, " + kNullInteger + " CARDINALITY, " + kNullInteger +
                    " PAGES, " + kNullVarchar + " FILTER_CONDITION from kprtables t, kprindices i, kprcolumns c" +
                    access_join(con) + " where i.tabid = t.tabid and c.tabid = t.tabid and " + part_matches() + kMark +
                    access_where(con);
    // The second half adds one row for the table itself, with type 0, the row count and a tenth of
    // it as pages. Its columns must match the first half in number and type. The "1 = 1" is there
    // because the inserted conditions begin with " and".
    q += " union all select " + s.qualifier + ", " + s.owner + ", t.tabname, " + kNullSmallint + ", " + kNullVarchar +
         ", " + kNullVarchar + ", {fn convert(0, SQL_SMALLINT)}, " + kNullSmallint + ", " + kNullVarchar + ", " +
         kNullVarchar + ", t.nrows, {fn convert(t.nrows / 10, SQL_INTEGER)}, " + kNullVarchar + " from kprtables t" +
         access_join(con) + " where 1 = 1" + kMark + access_where(con) + " order by 4, 6, 5 desc, 9";
    return q;
}

// Lists the columns of one unique index for each table. When there are several, the lowest name
// wins: with EMP_A and EMP_B the columns of EMP_A are given. A table without an index of type U
// yields no rows.
std::string generate_special_columns(CON* con) {
    return "select {fn convert(2, SQL_SMALLINT)} SCOPE, {fn ucase(c.colname)} COLUMN_NAME, c.coltype DATA_TYPE, "
           "'CHAR' TYPE_NAME, c.collength 'PRECISION', c.collength LENGTH, c.colscale SCALE, "
           "{fn convert(0, SQL_SMALLINT)} PSEUDO_COLUMN from kprtables t, kprindices i, kprcolumns c" +
           access_join(con) + " where i.tabid = t.tabid and i.idxtype = 'U' and i.idxname = (select min(j.idxname) "
           "from kprindices j where j.tabid = t.tabid and j.idxtype = 'U') and c.tabid = t.tabid and " +
           part_matches() + kMark + access_where(con);
}

// The type condition on TMP_TAB_TYPE's names: one literal a comma-separated type.
std::string type_condition(CON* con, const Arg& types, bool& ordered) {
    ordered = false;
    // No types and a lone % both mean all types; like '%' keeps the condition in place for the "
    // and" that may follow it.
    if (missing_or_empty(types) || types.copy == "%") return "y.typename like '%'";
    ordered = types.copy.find(',') != std::string::npos;
    // The loop below runs at least once, so the list inside the parentheses is not left empty.
    std::string out = "y.typename in (";
    size_t from = 0;
    bool first = true;
    while (true) {
        const size_t comma = types.copy.find(',', from);
        std::string token = types.copy.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // Takes quotes off each end separately, since copy_arg has removed the outermost pair:
        // TABLE','VIEW splits into TABLE' and 'VIEW, which become TABLE and VIEW.
        if (!token.empty() && token.front() == '\'') token.erase(0, 1);
        if (!token.empty() && token.back() == '\'') token.pop_back();
        // Hidden system tables match no type name.
        if (con->HideSystemTables && token == "SYSTEM TABLE") token[0] = '!';
        out += (first ? "" : ", ") + CATFN_Literal(token);
        first = false;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out + ")";
}

}  // namespace

int16_t SQLExtTables(int32_t hstmt, STMT* stmt, const char* qualifier_text, int16_t qualifier_len,
                     const char* owner_text, int16_t owner_len, const char* table_text, int16_t table_len,
                     const char* types_text, int16_t types_len) {
    CON* con = STMT_Connection(stmt);
    Arg qualifier = copy_arg(stmt, qualifier_text, qualifier_len);
    Arg owner = copy_arg(stmt, owner_text, owner_len);
    const Arg table = copy_arg(stmt, table_text, table_len);
    const Arg types = copy_arg(stmt, types_text, types_len);
    const std::string sep = text_or_empty(CON_Qualifier(con));
    const Shown s = shown(con, "t.");
    const std::string nulls3 = std::string(kNullVarchar) + " TABLE_NAME, " + kNullVarchar + " TABLE_TYPE, " +
                               kNullVarchar + " REMARKS";
    // Three ODBC listings are tested before the ordinary search: a lone % as qualifier, owner or
    // type asks for the known qualifiers, owners or types. Taken as a pattern it would list tables
    // instead.
    if (qualifier.present && qualifier.copy == "%" && missing_or_empty(owner) && missing_or_empty(table)) {
        const std::string q = "select distinct " + s.qualifier + " TABLE_QUALIFIER, " + kNullVarchar +
                              " TABLE_OWNER, " + nulls3 + " from kprtables t" + access_join(con) + " where 1 = 1" +
                              (sep.empty() ? "" : " and t.qualifier is null") + access_where(con);
        return CATFN_Run(hstmt, stmt, q, false);
    }
    if (owner.present && owner.copy == "%" && missing_or_empty(qualifier) && missing_or_empty(table)) {
        const std::string q = std::string("select distinct ") + kNullVarchar + " TABLE_QUALIFIER, " + s.owner +
                              " TABLE_OWNER, " + nulls3 + " from kprtables t" + access_join(con) + " where 1 = 1" +
                              access_where(con);
        return CATFN_Run(hstmt, stmt, q, false);
    }
    // Reads the type table by itself, so types that no table currently has are listed as well.
    if (types.present && types.copy == "%" && missing_or_empty(qualifier) && missing_or_empty(owner) &&
        missing_or_empty(table)) {
        const std::string q = std::string("select distinct ") + kNullVarchar + " TABLE_QUALIFIER, " + kNullVarchar +
                              " TABLE_OWNER, " + kNullVarchar + " TABLE_NAME, y.typename TABLE_TYPE, " +
                              kNullVarchar + " REMARKS from TMP_TAB_TYPE y";
        return CATFN_Run(hstmt, stmt, q, false);
    }
    // With no names at all and no separator the call is narrowed to tables without a qualifier: a
    // present but empty qualifier becomes "is null" in conditions. A type list given alone still
    // applies.
    if (!qualifier.present && !owner.present && !table.present && sep.empty()) {
        qualifier.present = true;
        if (CON_CurrentQualifier(con) != nullptr) owner.present = true;
    }
    bool ordered = false;
    const std::string type_cond = type_condition(con, types, ordered);
    std::string q = "select distinct " + s.qualifier + " TABLE_QUALIFIER, " + s.owner +
                    " TABLE_OWNER, t.tabname TABLE_NAME, y.typename TABLE_TYPE, " + kNullVarchar +
                    " REMARKS from kprtables t, TMP_TAB_TYPE y" + access_join(con) + " where t.tabtype = y.tabtype and " +
                    type_cond + conditions(con, qualifier, owner, table, "t.") + access_where(con);
    // A list of several types is returned grouped by type, then by qualifier, owner and name. For
    // one type or none no order is requested.
    if (ordered) q += " order by 4, 1, 2, 3";
    return CATFN_Run(hstmt, stmt, q, false);
}

int16_t SQLExtColumns(int32_t hstmt, STMT* stmt, const char* qualifier_text, int16_t qualifier_len,
                      const char* owner_text, int16_t owner_len, const char* table_text, int16_t table_len,
                      const char* column_text, int16_t column_len) {
    CON* con = STMT_Connection(stmt);
    Arg qualifier = copy_arg(stmt, qualifier_text, qualifier_len);
    Arg owner = copy_arg(stmt, owner_text, owner_len);
    const Arg table = copy_arg(stmt, table_text, table_len);
    const Arg column = copy_arg(stmt, column_text, column_len);
    const bool limited = CATFN_GrantRestricted(con);
    // Brings the access table up to date for the named tables before the query joins it. It runs
    // ahead of split_qualifier and so gets qualifier and owner as they were passed, apart from the
    // changes copy_arg makes.
    if (limited)
        gr_UpdateTmpAccessTbl(con, qualifier.present ? qualifier.copy.c_str() : nullptr,
                              owner.present ? owner.copy.c_str() : nullptr, table.present ? table.copy.c_str() : "%");
    split_qualifier(con, owner_text, owner_len, qualifier, owner);
    const Shown s = shown(con, "t.");
    // The type name comes from a join, so a column whose coltype has no row in odbc_types does not
    // appear. NULLABLE is 1 minus the lowest bit of notnull: an odd value gives 0, an even one 1.
    std::string q = "select distinct " + s.qualifier + " TABLE_QUALIFIER, " + s.owner +
                    " TABLE_OWNER, t.tabname TABLE_NAME, c.colname COLUMN_NAME, c.coltype DATA_TYPE, "
                    "y.type_name TYPE_NAME, c.collength 'PRECISION', c.collength LENGTH, c.colscale SCALE, "
                    "{fn convert(10, SQL_SMALLINT)} RADIX, {fn convert(1 - {fn mod(c.notnull, 2)}, SQL_SMALLINT)} "
                    "NULLABLE, " + std::string(kNullVarchar) + " REMARKS from kprcolumns c, kprtables t, odbc_types y" +
                    (limited ? kAccessJoin : "") + " where c.tabid = t.tabid and y.data_type = c.coltype" +
                    conditions(con, qualifier, owner, table, "t.");
    q += condition("c.colname", column);
    // Restricts by column instead of using access_where, so a limited user sees just the columns
    // that have an entry of their own.
    if (limited) q += " and a.tabid = t.tabid and a.colno = c.colno";
    // Sorting by colno returns a table's columns in their dictionary order, not by name.
    q += " order by 1, 2, 3, c.colno";
    return CATFN_Run(hstmt, stmt, q, true);
}

int16_t SQLExtStatistics(int32_t hstmt, STMT* stmt, const char* qualifier_text, int16_t qualifier_len,
                         const char* owner_text, int16_t owner_len, const char* table_text, int16_t table_len) {
    CON* con = STMT_Connection(stmt);
    Arg qualifier = copy_arg(stmt, qualifier_text, qualifier_len);
    Arg owner = copy_arg(stmt, owner_text, owner_len);
    const Arg table = copy_arg(stmt, table_text, table_len);
    split_qualifier(con, owner_text, owner_len, qualifier, owner);
    // The long text with its 16 key entries is built once for the connection; just the conditions,
    // which differ from call to call, are made anew.
    const char* tmpl =
        kept_template(con, &kStatisticsKey, &generate_statistics, CON_SQLStatistics(con), &CON_SetSQLStatistics);
    return CATFN_Run(hstmt, stmt, fill(tmpl, conditions(con, qualifier, owner, table, "t.")), false);
}

int16_t SQLExtSpecialColumns(int32_t hstmt, STMT* stmt, uint16_t column_type, const char* qualifier_text,
                             int16_t qualifier_len, const char* owner_text, int16_t owner_len, const char* table_text,
                             int16_t table_len) {
    CON* con = STMT_Connection(stmt);
    Arg qualifier = copy_arg(stmt, qualifier_text, qualifier_len);
    Arg owner = copy_arg(stmt, owner_text, owner_len);
    const Arg table = copy_arg(stmt, table_text, table_len);
    split_qualifier(con, owner_text, owner_len, qualifier, owner);
    const char* tmpl = kept_template(con, &kSpecialKey, &generate_special_columns,
                                            CON_SQLSpecialColumns(con), &CON_SetSQLSpecialColumns);
    std::string conds = conditions(con, qualifier, owner, table, "t.");
    // A column type other than 1 (the best row identifier in ODBC) gets an empty result with the
    // usual columns instead of an error. The condition goes into this call's text alone and leaves
    // the kept template as it was.
    if (column_type != 1) conds += " and 1 = 0";
    return CATFN_Run(hstmt, stmt, fill(tmpl, conds), false);
}
