// The catalog functions through the call interface on a dictionary made by the connect, in
// both dictionary formats: the plain forms (no qualifiers) and the qualifier-aware forms. Each
// case names a call and the rows it gives ("a,b" texts, NULL for a null, trailing blanks
// removed) or its diagnostic. Every test runs in a fresh process (the INI is read once).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/catfn.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "tests/support/dict_session.h"

namespace {

// Tells a call to measure the text itself. The builders below pass it even beside a null pointer,
// so an omitted argument reaches the call as null with this length; cases about explicit or bad
// lengths call the function directly instead.
constexpr int16_t NTS = SQL_NUL_TERMINATED;

using Call = std::function<int16_t(int32_t)>;

// One row of a table-driven test. The expected text is compared whole, so row order and every NULL
// count. An empty text means the call succeeded and gave no rows, while a bare "rc -1" means it
// failed and left no diagnostic on the statement.
struct Case {
    const char* what;
    Call call;
    std::string expect;   // rows joined by "; ", or "rc N" and the diagnostics
};

// The call's rows, or its return code and diagnostics.
std::string Answer(DictSession& s, const Call& call) {
    // Any code other than SQL_OK takes the diagnostic path, success with information included, so
    // an unexpected warning shows up as a mismatch rather than being dropped.
    const int16_t rc = call(s.h);
    if (rc != SQL_OK) {
        std::string out = "rc " + std::to_string(rc);
        // A SQLSTATE is five characters, and the sixth byte holds the terminator.
        char state[6] = {};
        char text[512] = {};
        int32_t native = 0;
        // Each SQLError call hands out the next queued diagnostic of s.h, and the loop ends when
        // none is left. The states are appended in turn, as in "rc -1 S1090". The case with handle
        // -77 queues nothing on s.h, hence its plain "rc -2".
        int16_t len = 0;
        while (SQLError(-1, -1, s.h, state, &native, text, sizeof text, &len) == SQL_OK) out += std::string(" ") + state;
        // Closes whatever the failed call left open, since the following case uses the same
        // statement handle.
        SQLFreeStmt(s.h, SQL_FREE_CLOSE);
        return out;
    }
    return JoinRows(s.Fetch());
}

// The result columns of the call, as "NAME:type".
std::string ColumnsOf(DictSession& s, const Call& call) {
    // A failed call returns the error text in place of the column list, so the failing comparison
    // prints the reason.
    if (call(s.h) != SQL_OK) return s.Errors();
    std::string out = JoinRows(s.Columns());
    // The rows are never fetched here, so the open result has to be closed before the handle can
    // take another catalog call.
    SQLFreeStmt(s.h, SQL_FREE_CLOSE);
    return out;
}

// Runs the cases in list order on one connection and one statement. A mismatch is recorded with
// the name of its case and the remaining cases still run.
void RunCases(DictSession& s, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Answer(s, c.call), c.expect) << c.what;
}

// The shared tables. IX1 is unique over a descending and an ascending column, which feeds the D
// and A collations, the special columns and the primary keys. T2 and TX2 have no index, and c is
// hidden. A failed statement leaves this function only; the calling test goes on with the failure
// recorded.
void MakeTables(DictSession& s) {
    // The order matters: t1 has to exist before its two indexes and the view that selects from it.
    for (const char* sql : {"CREATE TABLE t1 (a INTEGER NOT NULL, b CHAR(10), c VARCHAR(20) HIDDEN, d SMALLINT)",
                            "CREATE UNIQUE INDEX ix1 ON t1 (a DESC, b)", "CREATE INDEX ix2 ON t1 (d)",
                            "CREATE TABLE t2 (x CHAR(5))", "CREATE TABLE tx2 (y CHAR(5))",
                            "CREATE VIEW v1 AS SELECT a FROM t1"})
        ASSERT_EQ(s.Run(sql), "OK") << sql;
}

// The returned call keeps the pointers, not copies of the text, so the strings must outlive it.
// Literals do, and so do the long names below, which have static lifetime.
Call Tables(const char* q, const char* o, const char* t, const char* ty) {
    return [=](int32_t h) { return SQLTables(h, q, NTS, o, NTS, t, NTS, ty, NTS); };
}
Call Columns(const char* q, const char* o, const char* t, const char* c) {
    return [=](int32_t h) { return SQLColumns(h, q, NTS, o, NTS, t, NTS, c, NTS); };
}
Call Statistics(const char* q, const char* o, const char* t) {
    return [=](int32_t h) { return SQLStatistics(h, q, NTS, o, NTS, t, NTS, 0, 0); };
}
// Type 1 asks for the columns that identify a row best and type 2 for those that change with each
// update, as ODBC numbers them. In the cases below the first is answered from a unique index and
// the second gives no rows.
Call Special(uint16_t type, const char* q, const char* o, const char* t) {
    return [=](int32_t h) { return SQLSpecialColumns(h, type, q, NTS, o, NTS, t, NTS, 0, 0); };
}
Call Keys(const char* q, const char* o, const char* t) {
    return [=](int32_t h) { return SQLPrimaryKeys(h, q, NTS, o, NTS, t, NTS); };
}
// Type 0 asks for every type; a number that matches no type gives an empty result, not an error.
Call TypeInfo(int16_t type) {
    return [=](int32_t h) { return SQLGetTypeInfo(h, type); };
}

}  // namespace

// Long enough to overflow the work area of the plain forms. The qualifier-aware test uses the
// 256-character name for the same check.
const std::string kLong100(100, 'T');
const std::string kLong256(256, 'T');

// The visible columns of T1 as the plain form gives them. The hidden c is left out but keeps its
// place: d has ordinal position 4, not 3. The 0 against a, where b and d have 1, comes from its
// NOT NULL.
const char kT1Columns[] =
    "NULL,bob,T1,a,4,INTEGER,10,4,0,10,0,NULL,NULL,NULL,NULL,10,1,YES,NULL,NULL,NULL,NULL; "
    "NULL,bob,T1,b,1,CHAR,10,10,0,10,1,NULL,NULL,NULL,NULL,10,2,YES,NULL,NULL,NULL,NULL; "
    "NULL,bob,T1,d,5,SMALLINT,5,2,0,10,1,NULL,NULL,NULL,NULL,5,4,YES,NULL,NULL,NULL,NULL";
// One row per index column, then one for the table itself with type 0 and no index name. IX1 gives
// two rows with sequence 1 and 2, D for the descending a and A for b. The 1000 and 100 appear
// although the tables hold no rows.
const char kT1Stats[] =
    "NULL,bob,T1,0,NULL,IX1,3,1,a,D,1000,100,NULL; NULL,bob,T1,0,NULL,IX1,3,2,b,A,1000,100,NULL; "
    "NULL,bob,T1,1,NULL,IX2,3,1,d,A,1000,100,NULL; NULL,bob,T1,NULL,NULL,NULL,0,NULL,NULL,NULL,1000,100,NULL";
// What "T%" matches: the view V1 and the kernel tables, whose names start with KPR, fall outside
// the pattern. The "TABLE, VIEW" case gives the same rows from "%", because its second token keeps
// the blank and so matches no type.
const char kUserTables[] = "NULL,bob,T1,TABLE,NULL; NULL,bob,T2,TABLE,NULL; NULL,bob,TX2,TABLE,NULL";

TEST(CatFnSql, PlainFormsOnADictionaryWithoutQualifiers) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    // Confirms that this dictionary selects the plain forms; the expectations below differ from
    // those of the qualifier-aware test.
    ASSERT_FALSE(CON_JoinEngine(s.con));
    MakeTables(s);
    // Only a percent sign makes a table name a pattern: "T%" finds three tables, "T_" none. The
    // C++ text "T\\1" is T, one backslash and 1, and finds T1 once the backslash is dropped.
    // Statistics and special columns disregard the owner, so "nobody" still gives the rows of T1,
    // whereas the column list filters by it and "x%" gives nothing.
    RunCases(s, {
        {"pattern with % uses LIKE", Tables(nullptr, nullptr, "T%", nullptr), kUserTables},
        {"lower-case name upper-cased, equality", Tables(nullptr, nullptr, "t1", nullptr), "NULL,bob,T1,TABLE,NULL"},
        {"a plain name is not a pattern", Tables(nullptr, nullptr, "T_", nullptr), ""},
        {"backslash escapes are dropped", Tables(nullptr, nullptr, "T\\1", nullptr), "NULL,bob,T1,TABLE,NULL"},
        {"qualifier list is empty", Tables("%", nullptr, nullptr, nullptr), ""},
        {"owner list", Tables(nullptr, "%", nullptr, nullptr), "NULL,bob,NULL,NULL,NULL"},
        {"types % alone lists owners", Tables(nullptr, nullptr, nullptr, "%"), "NULL,bob,NULL,NULL,NULL"},
        {"quoted types", Tables(nullptr, nullptr, "%", "'TABLE','VIEW'"),
         "NULL,bob,T1,TABLE,NULL; NULL,bob,T2,TABLE,NULL; NULL,bob,TX2,TABLE,NULL; NULL,bob,V1,VIEW,NULL"},
        {"a blank stays in the token", Tables(nullptr, nullptr, "%", "TABLE, VIEW"), kUserTables},
        {"views only", Tables(nullptr, nullptr, "%", "VIEW"), "NULL,bob,V1,VIEW,NULL"},
        {"system tables only", Tables(nullptr, nullptr, "KPRT%", "SYSTEM TABLE"), "NULL,bob,KPRTABAUTH,SYSTEM TABLE,NULL; NULL,bob,KPRTABLES,SYSTEM TABLE,NULL"},
        {"a quote cannot end the literal", Tables(nullptr, nullptr, "X' OR 'A'='A", nullptr), ""},
        {"a quote in the owner", Tables(nullptr, "b'%", "%", nullptr), ""},
        {"bad qualifier length", [](int32_t h) { return SQLTables(h, "%", -5, nullptr, 0, nullptr, 0, nullptr, 0); }, "rc -1 S1090"},
        {"bad owner length", [](int32_t h) { return SQLTables(h, nullptr, 0, "%", -1, nullptr, 0, nullptr, 0); }, "rc -1 S1090"},
        {"explicit lengths", [](int32_t h) { return SQLTables(h, nullptr, 0, nullptr, 0, "T1xyz", 2, nullptr, 0); }, "NULL,bob,T1,TABLE,NULL"},
        {"name over the work area", Tables(nullptr, nullptr, kLong100.c_str(), nullptr), "rc -1 S1090"},
        {"columns: hidden left out, INTEGER and SMALLINT sizes", Columns(nullptr, nullptr, "t1", nullptr), kT1Columns},
        {"columns: quotes around the table name", Columns(nullptr, nullptr, "'T1'", nullptr), kT1Columns},
        {"columns: owner and column patterns", Columns(nullptr, "b%", "T1", "b%"),
         "NULL,bob,T1,b,1,CHAR,10,10,0,10,1,NULL,NULL,NULL,NULL,10,2,YES,NULL,NULL,NULL,NULL"},
        {"columns: an owner that matches nothing", Columns(nullptr, "x%", "T1", nullptr), ""},
        {"columns: one column", Columns(nullptr, nullptr, "T1", "b"), "NULL,bob,T1,b,1,CHAR,10,10,0,10,1,NULL,NULL,NULL,NULL,10,2,YES,NULL,NULL,NULL,NULL"},
        {"columns: bad column length", [](int32_t h) { return SQLColumns(h, nullptr, 0, nullptr, 0, "T1", NTS, "a", -7); }, "rc -1 S1090"},
        {"statistics", Statistics(nullptr, nullptr, "T1"), kT1Stats},
        {"statistics: any owner", Statistics(nullptr, "nobody", "t1"), kT1Stats},
        {"special columns", Special(1, nullptr, "nobody", "T1"), "2,a,4,CHAR,10,10,0,0; 2,b,1,CHAR,10,10,0,0"},
        {"special columns of type 2", Special(2, nullptr, nullptr, "T1"), ""},
        {"special columns without a unique index", Special(1, nullptr, nullptr, "T2"), ""},
        {"primary keys", Keys(nullptr, nullptr, "t1"), "NULL,bob,T1,a,1,IX1; NULL,bob,T1,b,2,IX1"},
        {"primary keys of an empty name", Keys(nullptr, nullptr, ""), "rc -1 S1C00"},
        {"type info of INTEGER", TypeInfo(4), "INTEGER,4,15,NULL,NULL,NULL,1,0,2,NULL,0,NULL,NULL,NULL,NULL"},
        {"type info of no such type", TypeInfo(77), ""},
        {"privileges", [](int32_t h) { return SQLTablePrivileges(h, nullptr, 0, nullptr, 0, nullptr, 0); }, "rc -1"},
        {"column privileges", [](int32_t h) { return SQLColumnPrivileges(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, "rc -1"},
        {"a bad handle", [](int32_t) { return SQLTables(-77, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }, "rc -2"},
    });
    // Created only now because an extra table would appear in the "%" lists above. The quote is
    // part of the stored name, so the lookups succeed only if it is carried into the query as
    // data; q'T is also upper-cased to Q'T on the way.
    ASSERT_EQ(s.Run("CREATE TABLE \"Q'T\" (a INTEGER)"), "OK");
    RunCases(s, {
        {"a name holding a quote finds that table only", Tables(nullptr, nullptr, "q'T", nullptr), "NULL,bob,Q'T,TABLE,NULL"},
        {"and its columns", Columns(nullptr, nullptr, "Q'T", nullptr),
         "NULL,bob,Q'T,a,4,INTEGER,10,4,0,10,1,NULL,NULL,NULL,NULL,10,1,YES,NULL,NULL,NULL,NULL"},
    });
    // The catalog call marks the caller's statement internal; its next text of its own clears it.
    ASSERT_EQ(Tables(nullptr, nullptr, "T1", nullptr)(s.h), SQL_OK);
    // The flag is read from the statement object behind the integer handle, while the catalog
    // result is still open.
    EXPECT_TRUE(STMT_Internal(STMT_Deref(s.h)));
    // Reads the catalog result to its end before the same session runs a query of its own.
    s.Fetch();
    EXPECT_EQ(JoinRows(s.Rows("SELECT tabname FROM kprtables WHERE tabname = 'T1'")), "T1");
    EXPECT_FALSE(STMT_Internal(STMT_Deref(s.h)));
    // Every type once; the privilege functions leave no diagnostic.
    ASSERT_EQ(TypeInfo(0)(s.h), SQL_OK);
    EXPECT_EQ(s.Fetch().size(), 14u);
    char state[6] = {};
    EXPECT_EQ(SQLError(-1, -1, s.h, state, nullptr, nullptr, 0, nullptr), SQL_NODATA);

    // The result columns' names and types.
    const std::vector<std::pair<Call, const char*>> described = {
        {Tables(nullptr, nullptr, "T1", nullptr), "TABLE_QUALIFIER:12; TABLE_OWNER:12; TABLE_NAME:12; TABLE_TYPE:12; REMARKS:12"},
        {Tables("%", nullptr, nullptr, nullptr), "TABLE_QUALIFIER:12; TABLE_OWNER:12; TABLE_NAME:12; TABLE_TYPE:12; REMARKS:12"},
        {Statistics(nullptr, nullptr, "T1"), "TABLE_QUALIFIER:12; TABLE_OWNER:1; TABLE_NAME:1; NON_UNIQUE:5; INDEX_QUALIFIER:12; "
                                             "INDEX_NAME:1; TYPE:5; SEQ_IN_INDEX:5; COLUMN_NAME:1; COLLATION:1; CARDINALITY:4; "
                                             "PAGES:4; FILTER_CONDITION:12"},
        {Special(1, nullptr, nullptr, "T1"), "SCOPE:5; COLUMN_NAME:1; DATA_TYPE:5; TYPE_NAME:12; PRECISION:4; LENGTH:4; SCALE:5; PSEUDO_COLUMN:5"},
        {Keys(nullptr, nullptr, "T1"), "TABLE_QUALIFIER:12; TABLE_OWNER:1; TABLE_NAME:1; COLUMN_NAME:1; KEY_SEQ:5; PK_NAME:1"},
        {TypeInfo(0), "TYPE_NAME:1; DATA_TYPE:5; PRECISION:4; LITERAL_PREFIX:1; LITERAL_SUFFIX:1; CREATE_PARAMS:1; NULLABLE:5; "
                      "CASE_SENSITIVE:5; SEARCHABLE:5; UNSIGNED_ATTRIBUTE:5; MONEY:5; AUTO_INCREMENT:12; LOCAL_TYPE_NAME:12; "
                      "MINIMUM_SCALE:12; MAXIMUM_SCALE:12"},
        {Columns(nullptr, nullptr, "T1", nullptr),
         "TABLE_QUALIFIER:12; TABLE_OWNER:1; TABLE_NAME:1; COLUMN_NAME:1; DATA_TYPE:5; TYPE_NAME:1; PRECISION:4; LENGTH:4; SCALE:5; "
         "RADIX:5; NULLABLE:5; REMARKS:12; COLUMN_DEF:12; SQL_DATA_TYPE:4; SQL_DATETIME_SUB:4; CHAR_OCTET_LENGTH:4; "
         "ORDINAL_POSITION:4; IS_NULLABLE:12; SCOPE_CATLOG:12; SCOPE_SCHEMA:12; SCOPE_TABLE:12; SOURCE_DATA_TYPE:4"},
    };
    // The numbers after the names are ODBC type codes: 1 is CHAR, 4 INTEGER, 5 SMALLINT and 12
    // VARCHAR. Both SQLTables entries must describe the same five columns, although one lists
    // tables and the other qualifiers.
    for (const auto& [call, expect] : described) EXPECT_EQ(ColumnsOf(s, call), expect);
}

TEST(CatFnSql, PlainFormsFollowTheConnectionsSettings) {
    IN_FRESH_PROCESS();
    DictSession s;
    ASSERT_TRUE(s.connected) << s.failure;
    MakeTables(s);
    // These settings are changed on a live connection, after the tables exist, and the calls that
    // follow obey them. With this one the qualifier list gives a single "none" row, where the
    // first test gets no rows at all.
    s.con->DummyQualifier = 1;
    s.con->HideSystemTables = 1;
    // The names a, b and d sort in the same order as their positions, so the expected text stays
    // kT1Columns.
    s.con->SortByColName = 1;
    RunCases(s, {
        {"the dummy qualifier", Tables("%", "", "", nullptr), "none,NULL,NULL,NULL,NULL"},
        {"system tables hidden", Tables(nullptr, nullptr, "%", nullptr),
         "NULL,bob,T1,TABLE,NULL; NULL,bob,T2,TABLE,NULL; NULL,bob,TX2,TABLE,NULL; NULL,bob,V1,VIEW,NULL"},
        {"hidden even when asked for", Tables(nullptr, nullptr, "%", "SYSTEM TABLE"), ""},
        {"columns by name", Columns(nullptr, nullptr, "T1", "%"), std::string(kT1Columns)},
    });
    // Without owner support an owner that is not empty is refused with S1C00, the state for a
    // feature the driver does not offer, rather than being ignored.
    s.con->TblOwnerSupport = 0;
    RunCases(s, {
        {"an owner without owner support", Tables(nullptr, "bob", "%", nullptr), "rc -1 S1C00"},
        {"primary keys too", Keys(nullptr, "bob", "T1"), "rc -1 S1C00"},
        {"an empty owner is no owner", Tables(nullptr, "", "T1", nullptr), "NULL,bob,T1,TABLE,NULL"},
    });
    // Six columns take their JDBC names, such as TABLE_CAT for TABLE_QUALIFIER and COLUMN_SIZE for
    // PRECISION, while the types and the order stay the same. Columns were already listed on this
    // connection, so the plain form does not fix its names at the first call.
    CON_SetJDBCConnection(s.con);
    EXPECT_EQ(ColumnsOf(s, Columns(nullptr, nullptr, "T1", nullptr)),
              "TABLE_CAT:12; TABLE_SCHEMA:1; TABLE_NAME:1; COLUMN_NAME:1; DATA_TYPE:5; TYPE_NAME:1; COLUMN_SIZE:4; "
              "BUFFER_LENGTH:4; DECIMAL_DIGITS:5; NUM_PREC_RADIX:5; NULLABLE:5; REMARKS:12; COLUMN_DEF:12; SQL_DATA_TYPE:4; "
              "SQL_DATETIME_SUB:4; CHAR_OCTET_LENGTH:4; ORDINAL_POSITION:4; IS_NULLABLE:12; SCOPE_CATLOG:12; SCOPE_SCHEMA:12; "
              "SCOPE_TABLE:12; SOURCE_DATA_TYPE:4");
}

// A restricted connection (GRANT/REVOKE security, a user other than dba) sees only what its
// access table lists; the table is made here as the security module would fill it.
TEST(CatFnSql, ARestrictedConnectionSeesOnlyItsTables) {
    IN_FRESH_PROCESS();
    // Both formats run the same set-up, each in its own session, and nearly all expectations are
    // shared. They part only on column a of T1, checked further down.
    for (bool new_format : {false, true}) {
        DictSession s(new_format);
        ASSERT_TRUE(s.connected) << s.failure;
        MakeTables(s);
        ASSERT_EQ(s.Run("CREATE TABLE kprauth (tabid smallint, user char(15), colno smallint, access char(4))"), "OK");
        ASSERT_EQ(s.Run("CREATE TEMP TABLE TMP_ACCESS (tabid smallint, colno smallint)"), "OK");
        // The table number is assigned by the dictionary, so it is looked up. An empty result
        // makes at() throw, which fails the test here instead of building a broken INSERT.
        const std::string t1 = s.Rows("SELECT tabid FROM kprtables WHERE tabname = 'T1'").at(0);
        // Column number 0 stands for the table as a whole. The next row adds column 2, which is b,
        // and that pair is what separates the two formats below.
        ASSERT_EQ(s.Run("INSERT INTO TMP_ACCESS VALUES (" + t1 + ", 0)"), "OK");
        ASSERT_EQ(s.Run("INSERT INTO TMP_ACCESS VALUES (" + t1 + ", 2)"), "OK");
        // Without the select right on d: hidden where the whole table is granted.
        ASSERT_EQ(s.Run("INSERT INTO kprauth VALUES (" + t1 + ", 'joe', 4, 'I')"), "OK");
        // The only table of owner "eve" is not granted: the owner lists leave her out.
        ASSERT_EQ(s.Run("UPDATE kprtables SET owner = 'eve' WHERE tabname = 'T2'"), "OK");
        // Switched on after the set-up, so the statements above run unrestricted. The restriction
        // needs both this flag and a user other than dba.
        CON_SetGR_Security(s.con, 1);
        CON_SetGR_UID(s.con, "joe");
        // Only T1 is listed in the access table, so T2, TX2 and V1 vanish from the table list. T2
        // has no index, yet its statistics would still hold the row for the table itself, so the
        // empty answer there comes from the restriction.
        RunCases(s, {
            {"tables", Tables(nullptr, nullptr, "%", nullptr), "NULL,bob,T1,TABLE,NULL"},
            {"owners of tables it may see", Tables(nullptr, "%", nullptr, nullptr), "NULL,bob,NULL,NULL,NULL"},
            {"statistics", Statistics(nullptr, nullptr, "T2"), ""},
            {"special columns", Special(1, nullptr, nullptr, "T2"), ""},
            {"primary keys of all", Keys(nullptr, nullptr, "%"), "NULL,bob,T1,a,1,IX1; NULL,bob,T1,b,2,IX1"},
            {"primary keys of one", Keys(nullptr, nullptr, "T1"), "NULL,bob,T1,a,1,IX1; NULL,bob,T1,b,2,IX1"},
            {"primary keys of one not seen", Keys(nullptr, nullptr, "T2"), ""},
        });
        // The plain form shows a table-wide grant's columns unless a privilege row withholds
        // select; the qualifier-aware form only the columns listed one by one.
        const std::string cols = Answer(s, Columns(nullptr, nullptr, "T1", nullptr));
        // Column a must be found in the old format and be absent in the new one: the whole-table
        // row is enough for the plain form, but the qualifier-aware form wants a row for the
        // column, and only b has one.
        EXPECT_EQ(cols.find(",a,") != std::string::npos, !new_format) << cols;
        EXPECT_NE(cols.find(",b,"), std::string::npos) << cols;
        // Column d is absent in both formats for different reasons: the plain form finds the
        // privilege row for column 4 without select, and the qualifier-aware form finds no access
        // row for it.
        EXPECT_EQ(cols.find(",d,"), std::string::npos) << cols;
        EXPECT_EQ(Answer(s, Columns(nullptr, nullptr, "T2", nullptr)), "") << new_format;
        // A table granted whole gets its columns listed in the access table before they are read.
        const std::string tx2 = s.Rows("SELECT tabid FROM kprtables WHERE tabname = 'TX2'").at(0);
        // TX2 gets the whole-table row and nothing else, unlike T1, which also has a column row.
        // Column y must then show in both formats, so in the new one its column row has to be
        // added before the columns are read.
        ASSERT_EQ(s.Run("INSERT INTO TMP_ACCESS VALUES (" + tx2 + ", 0)"), "OK");
        const std::string tx2_cols = Answer(s, Columns(nullptr, nullptr, "TX2", nullptr));
        EXPECT_NE(tx2_cols.find("TX2,y,"), std::string::npos) << tx2_cols;
        // dba sees everything.
        CON_SetGR_UID(s.con, "dba");
        EXPECT_NE(Answer(s, Statistics(nullptr, nullptr, "T1")), "");
    }
}

TEST(CatFnSql, QualifierAwareForms) {
    IN_FRESH_PROCESS();
    DictSession s(true);
    ASSERT_TRUE(s.connected) << s.failure;
    ASSERT_TRUE(CON_JoinEngine(s.con));
    MakeTables(s);
    // T2 stands for a table of an external source.
    ASSERT_EQ(s.Run("UPDATE kprtables SET qualifier = 'EXT' WHERE tabname = 'T2'"), "OK");
    // The row count is written straight into the catalog. T1 is empty, so the 25 in the statistics
    // can only have been read from kprtables.
    ASSERT_EQ(s.Run("UPDATE kprtables SET nrows = 25 WHERE tabname = 'T1'"), "OK");
    // Unlike the plain forms, these list the hidden column c and give index rows no cardinality or
    // pages. Tables come ordered by type, then qualifier, then name, which puts EXT's T2 before T1
    // and the view last. The text "NULL" as a qualifier selects tables that have none.
    RunCases(s, {
        {"a qualifier", Tables("EXT", nullptr, "%", nullptr), "EXT,bob,T2,TABLE,NULL"},
        {"qualifier NULL: tables without one", Tables("NULL", nullptr, "T%", nullptr), "NULL,bob,T1,TABLE,NULL; NULL,bob,TX2,TABLE,NULL"},
        {"qualifier list", Tables("%", nullptr, nullptr, nullptr), "EXT,NULL,NULL,NULL,NULL; NULL,NULL,NULL,NULL,NULL"},
        {"type list", Tables(nullptr, nullptr, nullptr, "%"), "NULL,NULL,NULL,SYSTEM TABLE,NULL; NULL,NULL,NULL,TABLE,NULL; NULL,NULL,NULL,VIEW,NULL"},
        {"two types, ordered by type", Tables(nullptr, nullptr, "%", "VIEW,TABLE"),
         "EXT,bob,T2,TABLE,NULL; NULL,bob,T1,TABLE,NULL; NULL,bob,TX2,TABLE,NULL; NULL,bob,V1,VIEW,NULL"},
        {"quoted types", Tables(nullptr, nullptr, "T1", "'TABLE','VIEW'"), "NULL,bob,T1,TABLE,NULL"},
        {"a quote in the types cannot escape", Tables(nullptr, nullptr, "%", "TABLE') or ('A'='A"), ""},
        {"name over the work area", Tables(nullptr, nullptr, kLong256.c_str(), nullptr), "rc -1 S1090"},
        {"a quoted name loses its quotes", Tables(nullptr, nullptr, "'t1'", nullptr), "NULL,bob,T1,TABLE,NULL"},
        {"an explicit length", [](int32_t h) { return SQLTables(h, nullptr, 0, nullptr, 0, "T1xyz", 2, nullptr, 0); },
         "NULL,bob,T1,TABLE,NULL"},
        {"bad owner length", [](int32_t h) { return SQLColumns(h, nullptr, 0, "bob", -9, "T1", NTS, nullptr, 0); }, "rc -1 S1090"},
        {"columns: hidden included, stored types", Columns(nullptr, nullptr, "T1", "%"),
         "NULL,bob,T1,a,4,INTEGER,10,4,0,10,0,NULL; NULL,bob,T1,b,1,CHAR,10,10,0,10,1,NULL; "
         "NULL,bob,T1,c,12,VARCHAR,20,20,0,10,1,NULL; NULL,bob,T1,d,5,SMALLINT,5,2,0,10,1,NULL"},
        {"statistics: parts, collation, the table row", Statistics(nullptr, nullptr, "T1"),
         "NULL,bob,T1,0,NULL,IX1,3,1,a,D,NULL,NULL,NULL; NULL,bob,T1,0,NULL,IX1,3,2,b,A,NULL,NULL,NULL; "
         "NULL,bob,T1,1,NULL,IX2,3,1,d,A,NULL,NULL,NULL; NULL,bob,T1,NULL,NULL,NULL,0,NULL,NULL,NULL,25,2,NULL"},
        {"special columns", Special(1, nullptr, nullptr, "T1"), "2,A,4,CHAR,10,10,0,0; 2,B,1,CHAR,10,10,0,0"},
        {"special columns of type 2", Special(2, nullptr, nullptr, "T1"), ""},
        {"no unique index", Special(1, nullptr, nullptr, "T2"), ""},
    });

    // Hiding wins over an explicit request for system tables here too. It is read on each call, so
    // setting it back to 0 restores the normal behaviour for the cases that follow.
    s.con->HideSystemTables = 1;
    EXPECT_EQ(Answer(s, Tables("%", "%", "KPRT%", "SYSTEM TABLE")), "");
    s.con->HideSystemTables = 0;

    // Matching ignores case and trailing blanks, so "LOC " and "loc" both find the local tables,
    // but the rows show the name as it was set, "Loc".
    CON_SetLocalQualifier(s.con, "Loc");
    RunCases(s, {
        {"the local qualifier in any case", Tables("LOC ", nullptr, "T1", nullptr), "Loc,bob,T1,TABLE,NULL"},
        {"shown for the local tables", Columns("loc", nullptr, "T1", "A"), "Loc,bob,T1,a,4,INTEGER,10,4,0,10,0,NULL"},
        {"no arguments: the local tables", Tables(nullptr, nullptr, nullptr, "VIEW"), "Loc,bob,V1,VIEW,NULL"},
    });
    CON_SetLocalQualifier(s.con, "");

    // With a separator set, "EXT.bob" is split into qualifier EXT and owner bob for the search.
    // The column list shows the two joined again in the owner column with a NULL qualifier.
    // SQLTables takes the text as one owner name and finds nothing.
    CON_SetQualifier(s.con, ".");
    RunCases(s, {
        {"columns: owner holds the qualifier", Columns(nullptr, "EXT.bob", "%", nullptr), "NULL,EXT.bob,T2,x,1,CHAR,5,5,0,10,1,NULL"},
        {"tables do not split the owner", Tables(nullptr, "EXT.bob", "%", nullptr), ""},
        // The owner argument is split on every call; the columns shown come from the template
        // built on the first call, before the separator was set.
        {"statistics: owner holds the qualifier", Statistics(nullptr, "EXT.bob", "%"),
         "EXT,bob,T2,NULL,NULL,NULL,0,NULL,NULL,NULL,NULL,NULL,NULL"},
    });
    // The value 1 says that the connection has built its template for this call; the next test
    // sees 0 before its first call.
    EXPECT_EQ(CON_SQLStatistics(s.con), 1);
    EXPECT_EQ(CON_SQLSpecialColumns(s.con), 1);
    // The new separator is used at once to split the owner, while the rows still show EXT and bob
    // in separate columns, because the template is not rebuilt.
    CON_SetQualifier(s.con, "/");
    EXPECT_EQ(Answer(s, Statistics(nullptr, "EXT/bob", "T2")), "EXT,bob,T2,NULL,NULL,NULL,0,NULL,NULL,NULL,NULL,NULL,NULL");
}

// A connection that sets its separator before its first call gets its templates built with it.
TEST(CatFnSql, TemplatesAreBuiltOncePerConnection) {
    IN_FRESH_PROCESS();
    DictSession s(true);
    ASSERT_TRUE(s.connected) << s.failure;
    MakeTables(s);
    ASSERT_EQ(s.Run("UPDATE kprtables SET qualifier = 'EXT' WHERE tabname = 'T2'"), "OK");
    // Proves that no template exists yet. The separator must be set between this check and the
    // first statistics call, or the rows would keep EXT and bob apart as in the test above.
    EXPECT_EQ(CON_SQLStatistics(s.con), 0);
    CON_SetQualifier(s.con, ".");
    const char kT2[] = "NULL,EXT.bob,T2,NULL,NULL,NULL,0,NULL,NULL,NULL,NULL,NULL,NULL";
    EXPECT_EQ(Answer(s, Statistics(nullptr, "EXT.bob", "T2")), kT2);
    // The repeated call runs on the template built by the first and must give the same row.
    EXPECT_EQ(Answer(s, Statistics(nullptr, "EXT.bob", "T2")), kT2);
    // An owner without the separator does not narrow the result, so "none" still finds T1. In the
    // next call "EXT.bob" carries a qualifier, which is applied, and T1 has none, so nothing
    // matches.
    EXPECT_EQ(Answer(s, Special(1, nullptr, "none", "T1")), "2,A,4,CHAR,10,10,0,0; 2,B,1,CHAR,10,10,0,0");
    EXPECT_EQ(Answer(s, Special(1, nullptr, "EXT.bob", "T1")), "");
}
