// The pass-through driver against PostgreSQL 15 through psqlODBC in a throwaway cluster: fetch,
// whole changes with their row counts, row-by-row changes through the row identifier (ctid), and
// a commit the server refuses (a deferred constraint). Skipped when the server programs are absent.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "engine/compiler/catacc.h"
#include "engine/datasource/dstest.h"
#include "engine/datasource/qss.h"
#include "tests/support/pgcluster.h"

// Drives hand-built pass-through tables against a live PostgreSQL server and compares what the
// engine reports with what a separate psql session then sees. One cluster serves the whole
// process, while each test gets its own connection tables and source record and recreates the
// server tables it uses. A test puts the remote text on a table object, binds columns or
// parameters, then runs it through the open, rewind, next and update calls or a direct insert.
// Begin, commit and end calls frame the changes that need a transaction.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbc\nleak:libodbcinst\nleak:libodbc.so\nleak:libpq\n"; }

namespace {

constexpr char kPsqlOdbc[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

// The cluster and the manager's files naming it as DSN pg, once per process.
PgCluster* Cluster(std::string* why) {
    static PgCluster pg;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        // Set before the attempts, so a failed check or start is not repeated for the next test.
        tried = true;
        if (!PgCluster::Available(&failure)) return nullptr;
        if (access(kPsqlOdbc, R_OK) != 0) {
            failure = std::string(kPsqlOdbc) + " is not installed";
            return nullptr;
        }
        if (!pg.Start(&failure)) return nullptr;
        char tmpl[] = "/tmp/qss_pg_XXXXXX";
        const std::string d = mkdtemp(tmpl);
        // Each stream is a temporary destroyed at the end of its statement, so both files are
        // flushed and closed before the driver manager reads them.
        std::ofstream(d + "/odbcinst.ini") << "[PostgreSQL]\nDriver=" << kPsqlOdbc << "\n";
        std::ofstream(d + "/odbc.ini") << "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" << pg.port()
                                       << "\nDatabase=postgres\nUsername=" << pg.user() << "\n";
        setenv("ODBCSYSINI", d.c_str(), 1);
        setenv("ODBCINSTINI", "odbcinst.ini", 1);
        setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
        XDLL_managername("libodbc.so.2");
        // RTLD_NODELETE keeps the library mapped after the manager closes it, so stacks in a leak
        // report still name the modules that the suppressions match.
        dlopen(kPsqlOdbc, RTLD_NOW | RTLD_NODELETE);
        dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    }
    if (!pg.running()) {
        *why = failure;
        return nullptr;
    }
    return &pg;
}

struct QssPg : ::testing::Test {
    PgCluster* pg = nullptr;
    DsTestTables t;
    // Value-initialised because TearDown also runs after a skip in SetUp, when no field has been
    // filled.
    CAT_EXTSRC src{};
    // A deque does not move its elements on emplace_back, so pointers handed out by Keep stay
    // valid. In a vector, growth could move short strings and their characters.
    std::deque<std::string> texts;
    void SetUp() override {
        std::string why;
        pg = Cluster(&why);
        if (pg == nullptr) GTEST_SKIP() << why;
        src.qualifier = Keep("PG");
        src.owner = Keep("BOB");
        src.connstr = Keep("DSN=pg");
        src.connstr2 = Keep(" ");
        src.type = Keep("PGSQL");
        CON_AddExternal(t.con, "PG", "BOB", &src);
        CON_SetExternalDSN(t.con, "pg");
    }
    void TearDown() override {
        QSS_Release(&src);
        // src is destroyed before t, so a link to it left in the connection would dangle while t
        // is torn down.
        t.con->Externals = nullptr;
        t.con->ExtIndex = nullptr;
    }
    char* Keep(const char* s) {
        texts.emplace_back(s);
        return texts.back().data();
    }
    // Trailing newlines are cut, so a statement without output compares equal to an empty string.
    // A failure is returned as text starting with ERROR, which makes the comparison show the
    // server's message.
    std::string Psql(const std::string& sql) {
        std::string out;
        if (!pg->Psql(sql, &out)) return "ERROR " + out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    TAB* Remote(const std::vector<DsCol>& cols, const char* main, bool query = true) {
        TAB* tab = t.Table("$$QSS", cols, {}, false);
        TAB_Externalise(tab, &src);
        if (main != nullptr) QSS_Table(tab)->main_text = Keep(main);
        if (query) {
            QRY* qry = QRY_New(t.stmt, 1, 0, 0);
            QRY_SetTable(qry, 0, tab);
            TAB_SetQuery(tab, qry);
        }
        return tab;
    }
};

TEST_F(QssPg, FetchWholeAndRowByRowChanges) {
    ASSERT_EQ(Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS t; CREATE TABLE t (a integer, b varchar(10));"
                   "INSERT INTO t VALUES (1, 'it''s'), (2, 'a\\b'), (3, NULL), (4, 'd')"),
              "");
    // Fetch.
    TAB* tab = Remote({{"A", 4, 4}, {"B", 12, 10}}, "SELECT a, b FROM t ORDER BY a");
    for (int i = 0; i < 2; ++i) QSS_AddBoundCol(tab, TAB_Column(tab, i));
    std::vector<std::string> rows;
    TIO_Open(tab);
    ASSERT_EQ(TIO_Rewind(tab), TIO_OK) << DsTestTables::Describe(CON_GetError(t.con));
    while (TIO_Next(tab) == TIO_OK) rows.push_back(DsTestTables::IntText(tab, 0) + "|" +
                                                   (COL_IsNull(TAB_Column(tab, 1)) ? "NULL" : static_cast<const char*>(COL_Buffer(TAB_Column(tab, 1)))));
    TIO_Close(tab);
    EXPECT_EQ(rows, (std::vector<std::string>{"1|it's", "2|a\\b", "3|NULL", "4|d"}));

    // Row by row through ctid: the even rows get a new b.
    TAB* split = Remote({{"A", 4, 4}, {"B", 12, 10}}, "SELECT a, b, ctid FROM t ORDER BY a FOR UPDATE");
    for (int i = 0; i < 2; ++i) QSS_AddBoundCol(split, TAB_Column(split, i));
    QssTable* q = QSS_Table(split);
    q->second_text = Keep("UPDATE t SET b = ? WHERE ctid = ?");
    // Counted from one: ctid is third in "a, b, ctid".
    q->rowid_column = 3;
    q->strategy = QSS_STRAT_ROW;
    // Parameters are added in the order of the question marks: first the new value from column 2
    // (b), then the row identifier.
    QssParam* value = QSS_AddParam(split);
    value->statement = QSS_STMT_SECOND;
    value->column_no = 2;
    QssParam* rowid = QSS_AddParam(split);
    rowid->statement = QSS_STMT_SECOND;
    rowid->rowid = 1;
    ASSERT_EQ(QSS_Transact(t.con, QSS_TXN_BEGIN), 0);
    TIO_Open(split);
    ASSERT_EQ(TIO_Rewind(split), TIO_OK);
    while (TIO_Next(split) == TIO_OK) {
        if (DsTestTables::Int(split, 0) % 2 != 0) continue;
        DsTestTables::SetText(split, 1, "even");
        EXPECT_EQ(TIO_Update(split), 0);
    }
    TIO_Close(split);
    EXPECT_EQ(QRY_RowCount(TAB_Query(split)), 2);
    ASSERT_EQ(QSS_Transact(t.con, QSS_TXN_COMMIT), 0);
    ASSERT_EQ(QSS_Transact(t.con, QSS_TXN_END), 0);
    EXPECT_EQ(Psql("SELECT a || ':' || coalesce(b, 'NULL') FROM t ORDER BY a"), "1:it's\n2:even\n3:NULL\n4:even");

    // Whole statements and their counts.
    struct Case {
        const char* text;
        int start;
        int32_t count;
        const char* after;
    } cases[] = {
        {"UPDATE t SET b = 'w' WHERE a > 2", TIO_EOF, 2, "1:it's\n2:even\n3:w\n4:w"},
        {"DELETE FROM t WHERE a = 1", TIO_EOF, 1, "2:even\n3:w\n4:w"},
        {"DELETE FROM t WHERE a > 100", TIO_EOF, 0, "2:even\n3:w\n4:w"},
        {"INSERT INTO t SELECT a + 10, b FROM t", TIO_OK, 3, "2:even\n3:w\n4:w\n12:even\n13:w\n14:w"},
    };
    // The cases share one table and build on each other. For example, the insert copies the
    // remaining rows 2, 3 and 4 to 12, 13 and 14, giving a count of 3.
    for (const Case& c : cases) {
        TAB* w = Remote({{"A", 4, 4}}, c.text);
        TIO_Open(w);
        EXPECT_EQ(TIO_Rewind(w), c.start) << c.text;
        EXPECT_EQ(QRY_RowCount(TAB_Query(w)), c.count) << c.text;
        TIO_Close(w);
        EXPECT_EQ(Psql("SELECT a || ':' || coalesce(b, 'NULL') FROM t ORDER BY a"), c.after) << c.text;
    }
}

TEST_F(QssPg, ADeferredConstraintFailsTheCommit) {
    ASSERT_EQ(Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS c; DROP TABLE IF EXISTS p; CREATE TABLE p (id integer PRIMARY KEY);"
                   "CREATE TABLE c (pid integer REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"),
              "");
    ASSERT_EQ(QSS_Transact(t.con, QSS_TXN_BEGIN), 0);
    TAB* ins = Remote({{"A", 4, 4}}, "INSERT INTO c VALUES (42)", false);
    // No row 42 exists in p, yet the insert succeeds, because a deferred constraint is checked
    // only at commit.
    EXPECT_EQ(QSS_Insert(ins), 0);
    EXPECT_EQ(QSS_Transact(t.con, QSS_TXN_COMMIT), -1);
    const std::string e = DsTestTables::Describe(CON_GetError(t.con));
    EXPECT_EQ(e.rfind("23503:", 0), 0u) << e;   // the server's own state: foreign key violation
    EXPECT_NE(e.find("Commit failed on external source PG.BOB"), std::string::npos) << e;
    EXPECT_EQ(Psql("SELECT count(*) FROM c"), "0");
    // The connection goes on: a good transaction commits.
    ASSERT_EQ(Psql("INSERT INTO p VALUES (42)"), "");
    // The same table object is used again without a new begin, so this also checks that the failed
    // commit left the connection able to carry on.
    EXPECT_EQ(QSS_Insert(ins), 0);
    EXPECT_EQ(QSS_Transact(t.con, QSS_TXN_COMMIT), 0);
    EXPECT_EQ(Psql("SELECT count(*) FROM c"), "1");
    EXPECT_EQ(QSS_Transact(t.con, QSS_TXN_END), 0);
}

}  // namespace
