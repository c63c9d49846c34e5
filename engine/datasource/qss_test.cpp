// Tests of the pass-through driver against SQLite databases through unixODBC (qsstest.h).
#include "engine/datasource/qss.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/log.h"
#include "engine/api/prm.h"
#include "engine/datasource/qsstest.h"
#include "tests/support/logread.h"

// Drives the pass-through driver end to end: each test registers external sources and remote
// tables on a local connection, runs them through the table calls or the driver's own functions,
// and then mostly looks at the SQLite side through a separate handle (r1, r2) to see what really
// happened. A usual run fills in the table's QssTable record first (text, parameters, strategy),
// then opens, rewinds, fetches or changes rows, and closes. Many driver failures leave through the
// statement's trap, so those calls are wrapped and their diagnostics read afterwards. The decimal
// separator is shared state, which the tests that switch it put back before they end.
QSS_LEAK_SUPPRESSIONS

namespace {

struct Qss : ::testing::Test, QssFixture {
    // True when fn left through the statement's trap. A failing driver call may never return, so a
    // test that expects a failure wraps the call here and then reads FirstError for the reason.
    bool Fails(const std::function<void()>& fn) { return DsTestTables::Traps(fn); }
    // The first pending diagnostic of the statement, or "".
    std::string FirstError() {
        std::vector<std::string> e = t.StmtErrors();
        return e.empty() ? "" : e.front();
    }
};

// ---- connecting ----------------------------------------------------------------------------------

// First in the program: the log's place is settled by the first entry a process writes.
TEST(QssLog, AFailedConnectLogsAndPostsNoPassword) {
    // The message catalogue is read in the parent and handed over as text, so the child does not
    // depend on finding the source tree.
    const std::string catalogue = ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg");
    // The child reports by exit code, because a test assertion made there would not reach the
    // parent: 2 the directory could not be read or restored, 3 the connect did not fail, 4 a
    // diagnostic without 603, 5 a diagnostic holding the password. The working directory is noted
    // before the fixture is built and restored after it, so nothing the fixture does to it can
    // move the place where the first entry puts the log.
    Logged r = RunLogged("LogLevel=4\n", [] {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) _exit(2);
        QssFixture f;
        if (chdir(here) != 0) _exit(2);
        ResetLogLevel();
        TAB* tab = f.Remote(f.Source("bad", "DSN=bad;UID=scott;PWD=hunter2"), {{"A", 4, 4}}, "SELECT 1");
        if (!DsTestTables::Traps([&] { QSS_Almost_Open(tab); })) _exit(3);
        for (const std::string& e : f.t.StmtErrors()) {
            if (e.find("603") == std::string::npos) _exit(4);
            if (e.find("hunter2") != std::string::npos) _exit(5);
        }
        _exit(0);
    }, catalogue.c_str());
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe() << r.log;
    // The match stops right after "PWD=", so how the password is masked stays open; the next check
    // only demands that the value itself is absent from the whole log.
    EXPECT_NE(r.log.find("Could not connect to Q.bad using (DSN=bad;UID=scott;PWD="), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("hunter2"), std::string::npos) << r.log;
}

TEST(QssConnectText, OnlyDsnUidAndPwdOfAListedSourceAreSent) {
    // Exactly one of text and refusal is set in each case, and text decides which branch checks
    // it. A second part of " " adds nothing. Accepted texts come back with the key in capitals,
    // blanks trimmed and a semicolon after each pair: "dsn = R1 ;" becomes "DSN=R1;", and type
    // ORVEX then appends ";PROD=9;", which gives the doubled semicolon. Inside braces a semicolon
    // belongs to the value, so "{a;b}" stays whole. The allow-list matches R1 against r1, but the
    // text sent keeps the spelling of the connect string.
    struct Case {
        const char* connstr;
        const char* connstr2;
        const char* type;
        const char* allowed;
        const char* text;     // sent, when accepted
        const char* refusal;  // part of the refusal, when refused
    } cases[] = {
        {"DSN=r1;UID=u;PWD=p", " ", "SQLITE", "r1", "DSN=r1;UID=u;PWD=p;", nullptr},
        {"DSN=r1;UID=u", ";PWD=p", "SQLITE", "r1", "DSN=r1;UID=u;PWD=p;", nullptr},      // the two parts join
        {"DSN=r1;UI", "D=u", "SQLITE", "r1", "DSN=r1;UID=u;", nullptr},                    // even inside a key
        {"dsn = R1 ;", " ", "ORVEX", "x, r1", "DSN=R1;;PROD=9;", nullptr},
        {"DSN={r1};PWD={a;b}", " ", "SQLITE", "r1", "DSN={r1};PWD={a;b};", nullptr},
        {"DRIVER=/tmp/evil.so;DSN=r1", " ", "SQLITE", "r1", nullptr, "key DRIVER is not allowed"},
        {"FILEDSN=/tmp/x.dsn", " ", "SQLITE", "r1", nullptr, "key FILEDSN is not allowed"},
        {"DSN=r1;SAVEFILE=/tmp/out.dsn", " ", "SQLITE", "r1", nullptr, "key SAVEFILE is not allowed"},
        {"DSN=r1;", "DRIVER={SQLite3}", "SQLITE", "r1", nullptr, "key DRIVER is not allowed"},
        {"DSN=r3;PWD=hunter2", " ", "SQLITE", "r1,r2", nullptr, "Data source r3 is not listed in ExternalDSN"},
        {"DSN=r1", " ", "SQLITE", nullptr, nullptr, "Data source r1 is not listed"},   // no list: none
        {"DSN=r1;DSN=r3", " ", "SQLITE", "r1", nullptr, "key DSN is given twice"},
        {"UID=u;PWD=hunter2", " ", "SQLITE", "r1", nullptr, "has no DSN"},
        {"DSN=r1;PWD=hunter2;hunter2", " ", "SQLITE", "r1", nullptr, "not a key=value pair"},
        {"DSN={r1", " ", "SQLITE", "r1", nullptr, "no closing brace"},
    };
    for (const Case& c : cases) {
        std::string text, bad;
        const int rc = QSS_ConnectText(c.connstr, c.connstr2, c.type, c.allowed, &text, &bad);
        if (c.text != nullptr) {
            EXPECT_EQ(rc, 0) << c.connstr << " " << bad;
            EXPECT_EQ(text, c.text) << c.connstr;
        } else {
            EXPECT_EQ(rc, 603) << c.connstr;
            EXPECT_NE(bad.find(c.refusal), std::string::npos) << c.connstr << " -> " << bad;
            // Checked for every refusal, since a stray piece such as the second "hunter2" in
            // "PWD=hunter2;hunter2" could be part of a password and must not be quoted in the
            // message.
            EXPECT_EQ(bad.find("hunter2"), std::string::npos) << bad;
        }
    }
}

TEST_F(Qss, ARefusedConnectRaises603AndLeavesTheSourceUnconnected) {
    CAT_EXTSRC* s = Source("r1", "DSN=r1;DRIVER=/tmp/evil.so");
    TAB* tab = Remote(s, {{"A", 4, 4}}, "SELECT 1");
    EXPECT_TRUE(Fails([&] { QSS_Almost_Open(tab); }));
    const std::string e = FirstError();
    // rfind with position 0 can only match at the start, so comparing its result with 0 is a
    // starts-with test. Diagnostics here read SQLSTATE, engine error number, message.
    EXPECT_EQ(e.rfind("S1000:603:", 0), 0u) << e;
    EXPECT_NE(e.find("DRIVER"), std::string::npos) << e;
    EXPECT_EQ(s->hdbc, nullptr);
    // The next open tries again, and a mended source connects.
    s->connstr = Text("DSN=r1");
    EXPECT_EQ(QSS_Almost_Open(tab), 0);
    EXPECT_NE(s->hdbc, nullptr);
    EXPECT_EQ(tab->qss_stage, 1);
}

// A connect string starting with NOCONNECT makes every step succeed without doing anything: open
// answers 0, the scan is empty from the rewind on, and even DDL reports 0 although no table is
// created. The null handles at the end prove that this was not a connection quietly made and
// dropped.
TEST_F(Qss, NoConnectSourcesAreNeverConnected) {
    CAT_EXTSRC* s = Source("r1", "NOCONNECT;DSN=r1");
    TAB* tab = Remote(s, {{"A", 4, 4}}, "SELECT a FROM t");
    BindAll(tab);
    EXPECT_EQ(QSS_Almost_Open(tab), 0);
    EXPECT_EQ(TIO_Open(tab), 0);
    EXPECT_EQ(TIO_Rewind(tab), TIO_EOF);
    EXPECT_EQ(TIO_Next(tab), TIO_EOF);
    EXPECT_EQ(QSS_ExecuteDirect(t.stmt, s, "CREATE TABLE n (x INTEGER)"), 0);
    EXPECT_EQ(s->hdbc, nullptr);
    EXPECT_EQ(s->henv, nullptr);   // not even the environment was made
    EXPECT_EQ(QSS_Table(tab)->main_stmt, nullptr);
}

// ---- reading -------------------------------------------------------------------------------------

TEST_F(Qss, FetchesEveryTypeWithNullsInEitherDecimalSeparator) {
    ASSERT_EQ(r1.Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10), c DOUBLE, d NUMERIC(12,4), e BLOB);"
                      "INSERT INTO t VALUES (1, 'it''s', 1e-7, -12.5, x'00FF');"
                      "INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL);"
                      "INSERT INTO t VALUES (3, 'back\\slash', -0.5, 0.0001, x'41');"
                      "INSERT INTO t VALUES (4, '', 123456789012.0, 98765432.1, x'');"),
              "");
    // NUMERIC values print with at least two decimals, so -12.5 becomes -12.50 while 0.0001 keeps
    // its four; doubles print with six significant digits. Row 4 has an empty string and an empty
    // BLOB, which must come out as empty fields and not as the NULL of row 2.
    const std::vector<std::string> want = {"1|it's|1e-07|-12.50|00FF", "2|NULL|NULL|NULL|NULL",
                                           "3|back\\slash|-0.5|0.0001|41", "4||1.23457e+11|98765432.10|"};
    const char old = NUM_DecSepChar();
    CAT_EXTSRC* s = Source("r1", "DSN=r1");
    // The remote side writes numbers with a point whatever the local separator is, so both passes
    // must give the same rows. Only EXPECT is used inside the loop: an ASSERT would leave the test
    // before the old separator is put back.
    for (char sep : {'.', ','}) {
        NUM_SetDecSepChar(sep);
        TAB* tab = Remote(s, {{"A", 4, 4}, {"B", 12, 10}, {"C", 8, 8}, {"D", 2, 12}, {"E", -3, 4}},
                          "SELECT a, b, c, d, e FROM t ORDER BY a");
        BindAll(tab);
        EXPECT_EQ(Scan(tab), want) << "separator " << sep;
        // The fetch must leave the caller's separator as it found it, even if it converts with
        // another one on the way.
        EXPECT_EQ(NUM_DecSepChar(), sep);
    }
    NUM_SetDecSepChar(old);
}

TEST_F(Qss, OverLongValuesAreCutWith01004AndBadNumbersRefusedWith22005) {
    ASSERT_EQ(r1.Exec("CREATE TABLE t (a INTEGER, b VARCHAR(20), d VARCHAR(20));"
                      "INSERT INTO t VALUES (1, 'abcdefghij', '7');"),
              "");
    CAT_EXTSRC* s = Source("r1", "DSN=r1");
    // B is declared 4 wide locally against 20 remotely, so "abcdefghij" arrives as "abcd". The cut
    // is only a warning: the row is still delivered and the scan runs to its end.
    TAB* tab = Remote(s, {{"A", 4, 4}, {"B", 12, 4}}, "SELECT a, b FROM t");
    BindAll(tab);
    EXPECT_EQ(Scan(tab), std::vector<std::string>{"1|abcd"});
    const std::vector<std::string> errors = t.StmtErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("01004:", 0), 0u) << errors.front();

    ASSERT_EQ(r1.Exec("UPDATE t SET d = '1.5x'"), "");
    TAB* num = Remote(s, {{"D", 2, 12}}, "SELECT d FROM t", false, "N");
    BindAll(num);
    // "1.5x" is legal in the remote VARCHAR but is no number for the local NUMERIC column, so this
    // time the scan is abandoned through the trap and no shortened value is delivered.
    EXPECT_TRUE(Fails([&] { Scan(num); }));
    EXPECT_EQ(FirstError().rfind("22005:", 0), 0u);
}

TEST_F(Qss, ParametersComeFromTheStatementAndFromColumnsOfEachRun) {
    ASSERT_EQ(r1.Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10), d NUMERIC(10,2));"
                      "INSERT INTO t VALUES (1, 'x', 1.5);"
                      "INSERT INTO t VALUES (2, 'y', -12.25);"
                      "INSERT INTO t VALUES (3, 'x', 2);"),
              "");
    TAB* tab = Remote(Source("r1", "DSN=r1"), {{"A", 4, 4}}, "SELECT a FROM t WHERE a >= ? AND b = ? AND d <> ? ORDER BY a");
    BindAll(tab);
    // The local table whose row feeds the column parameters.
    TAB* local = t.Table("$$TEMP", {{"B", 12, 10}, {"D", 2, 10}}, {}, false, "L");
    // Slot 1 of the query is what the two column parameters below refer to. Their column numbers
    // count from 1, while TAB_Column counts from 0: column 2 of the parameter is TAB_Column(local,
    // 1), the NUMERIC that set_num fills.
    QRY_SetTable(TAB_Query(tab), 1, local);
    // Parameters are numbered in the order they are added, so this order must follow the question
    // marks in the text: a from the statement's parameter, then b and d from the local row.
    QssParam* p1 = QSS_AddParam(tab);
    p1->statement = QSS_STMT_MAIN;
    p1->engine_param = 1;
    ColumnParam(tab, QSS_STMT_MAIN, 1, 1);
    ColumnParam(tab, QSS_STMT_MAIN, 1, 2);

    PRM* prm = STMT_NewParam(t.stmt, 1);
    int32_t from = 1;
    int32_t ind = 4;
    PRM_SetType(prm, 4, 4, 10, 0);
    // The parameter holds the addresses of from and ind, so the later assignments to these
    // variables feed the next scan without binding again. Both must outlive the last scan.
    PRM_SetBuffer(prm, &from, &ind);
    // Writes the NUMERIC straight into the column's buffer, which does not touch the null flag;
    // hence the separate reset. The text is read with the separator in force at the time of the
    // call.
    auto set_num = [&](const char* text) {
        NUM_FromChar(text, static_cast<uint8_t*>(COL_Buffer(TAB_Column(local, 1))));
        COL_ResetNull(TAB_Column(local, 1));
    };
    const char old = NUM_DecSepChar();
    NUM_SetDecSepChar(',');   // the remote side still gets "1.5"
    DsTestTables::SetText(local, 0, "x");
    set_num("1,5");
    // With a >= 1, b = 'x' and d <> 1.5, rows 1 and 3 pass the first two tests and row 1 drops out
    // on d. Had the value gone out as "1,5" it would not equal the stored 1.5, and row 1 would
    // come back too.
    EXPECT_EQ(Scan(tab), std::vector<std::string>{"3"});
    from = 2;
    DsTestTables::SetText(local, 0, "y");
    set_num("0");
    EXPECT_EQ(Scan(tab), std::vector<std::string>{"2"});
    ind = -1;   // NULL never matches
    EXPECT_EQ(Scan(tab), std::vector<std::string>{});
    ind = 4;
    // Now a column is NULL instead of the statement's parameter. The text set earlier is still in
    // the buffer, so the driver has to go by the null state; sending the old "y" would find row 2
    // again.
    DsTestTables::SetNull(local, 0);
    EXPECT_EQ(Scan(tab), std::vector<std::string>{});
    NUM_SetDecSepChar(old);
}

// ---- changing ------------------------------------------------------------------------------------

TEST_F(Qss, WholeChangesRunOnceAndGiveTheirRowCount) {
    // The remote statement does the whole change in a single execution at the rewind, and no row
    // is fetched for it. Updates and deletes answer the rewind with end of data, even when they
    // changed something; INSERT ... SELECT answers TIO_OK, and only the next fetch ends it. Either
    // way the count comes from the remote side: "a <> 2" over rows 1 to 3 gives 2, "a > 10" gives
    // 0.
    struct Case {
        const char* text;
        int start;           // what the start answers
        int32_t count;       // rows the remote side says it changed
        std::vector<std::string> after;
    } cases[] = {
        {"DELETE FROM t WHERE a > 1", TIO_EOF, 2, {"1|a"}},
        {"UPDATE t SET b = 'it''s' WHERE a <> 2", TIO_EOF, 2, {"1|it's", "2|b", "3|it's"}},
        {"UPDATE t SET b = 'z' WHERE a > 10", TIO_EOF, 0, {"1|a", "2|b", "3|c"}},
        {"INSERT INTO t (a, b) SELECT a + 10, b FROM t WHERE a < 3", TIO_OK, 2, {"1|a", "2|b", "3|c", "11|a", "12|b"}},
    };
    CAT_EXTSRC* s = Source("r1", "DSN=r1");
    for (const Case& c : cases) {
        // The table is rebuilt for each case, so the expected rows and counts do not depend on the
        // cases before.
        ASSERT_EQ(r1.Exec("DROP TABLE IF EXISTS t; CREATE TABLE t (a INTEGER, b VARCHAR(10));"
                          "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');"),
                  "");
        TAB* tab = Remote(s, {{"A", 4, 4}}, c.text);
        TIO_Open(tab);
        EXPECT_EQ(TIO_Rewind(tab), c.start) << c.text;
        EXPECT_EQ(TIO_Next(tab), TIO_EOF) << c.text;
        EXPECT_EQ(QRY_RowCount(TAB_Query(tab)), c.count) << c.text;
        TIO_Close(tab);
        EXPECT_EQ(r1.Rows("SELECT a, b FROM t ORDER BY a"), c.after) << c.text;
    }
}

TEST_F(Qss, InsertValuesBindsTheTargetsRowWithoutChangingTheStatement) {
    ASSERT_EQ(r1.Exec("CREATE TABLE t (a INTEGER, b VARCHAR(20), e BLOB, d NUMERIC(10,2))"), "");
    TAB* tab = Remote(Source("r1", "DSN=r1"), {{"A", 4, 4}, {"B", 12, 30}, {"E", -3, 8}, {"D", 2, 10}},
                      "INSERT INTO t (a, b, e, d) VALUES (?, ?, ?, ?)", true);
    QssTable* q = QSS_Table(tab);
    q->strategy = QSS_STRAT_ROW;
    // The values are the target's own columns: it belongs to no query.
    for (int col = 1; col <= 4; ++col) ColumnParam(tab, QSS_STMT_MAIN, 0, col);
    TAB* target = tab;
    // A binary column's buffer starts with its length as seven decimal digits, followed by the raw
    // bytes: the three bytes 00 01 02 are stored as "0000003" and then the bytes. Only 7
    // characters of digits are copied, because its terminating zero is not part of the format.
    auto put_binary = [&](const std::string& bytes) {
        COL* c = TAB_Column(target, 2);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%07d", int(bytes.size()));
        std::memcpy(COL_Buffer(c), digits, 7);
        std::memcpy(static_cast<char*>(COL_Buffer(c)) + 7, bytes.data(), bytes.size());
        COL_ResetNull(c);
    };
    const char old = NUM_DecSepChar();
    NUM_SetDecSepChar(',');
    TIO_Open(tab);
    DsTestTables::SetInt(tab, 0, 1);
    // The quote and the semicolons would end the statement if the value were pasted into the text.
    // As a bound parameter it is plain data and must be stored character by character.
    DsTestTables::SetText(tab, 1, "x'); DROP TABLE t; --");
    // The explicit length is needed because the value begins with a zero byte, at which a plain C
    // string would end.
    put_binary(std::string("\0\1\2", 3));
    NUM_FromChar("-0,5", static_cast<uint8_t*>(COL_Buffer(TAB_Column(tab, 3))));
    COL_ResetNull(TAB_Column(tab, 3));
    EXPECT_EQ(QSS_Insert(tab), 0);
    DsTestTables::SetInt(tab, 0, 2);
    DsTestTables::SetText(tab, 1, "back\\slash");
    // The second run reuses the opened statement with NULLs where the first had values, so lengths
    // left over from the first execution must not carry over to this row.
    DsTestTables::SetNull(tab, 2);
    DsTestTables::SetNull(tab, 3);
    EXPECT_EQ(QSS_Insert(tab), 0);
    TIO_Close(tab);
    NUM_SetDecSepChar(old);
    EXPECT_EQ(r1.Rows("SELECT a, b, e, d FROM t ORDER BY a"),
              (std::vector<std::string>{"1|x'); DROP TABLE t; --|000102|-0.5", "2|back\\slash|NULL|NULL"}));
    // An insert on a remote source marks the connection as having external work outstanding, even
    // though no transaction was begun here.
    EXPECT_EQ(CON_ExternalTxnOutstanding(t.con), 1);
}

TEST_F(Qss, SplitChangesGoRowByRowThroughTheRowIdentifier) {
    struct Case {
        const char* second;
        bool update;
        std::vector<std::string> after;
    } cases[] = {
        {"UPDATE t SET b = ? WHERE rowid = ?", true, {"1|a", "2|even", "3|c", "4|even"}},
        {"DELETE FROM t WHERE rowid = ?", false, {"1|a", "3|c"}},
    };
    CAT_EXTSRC* s = Source("r1", "DSN=r1");
    for (const Case& c : cases) {
        ASSERT_EQ(r1.Exec("DROP TABLE IF EXISTS t; CREATE TABLE t (a INTEGER, b VARCHAR(10));"
                          "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');"),
                  "");
        TAB* tab = Remote(s, {{"A", 4, 4}, {"B", 12, 10}}, "SELECT a, b, rowid FROM t ORDER BY a");
        BindAll(tab);
        QssTable* q = QSS_Table(tab);
        q->second_text = Text(c.second);
        // The main text selects three columns but the table has only two. The third result column,
        // the remote rowid, goes into the record's rowid buffer and from there feeds the second
        // statement's parameter.
        q->rowid_column = 3;
        q->strategy = QSS_STRAT_ROW;
        // The new value of b comes before the rowid in the UPDATE, so its parameter must be added
        // first. The DELETE has a single question mark and gets the rowid alone.
        if (c.update) ColumnParam(tab, QSS_STMT_SECOND, 0, 2);
        QSS_AddParam(tab)->rowid = 1;
        // A parameter fresh from QSS_AddParam has its fields cleared, which means QSS_STMT_UNUSED.
        // Without this step the rowid would belong to neither statement.
        for (QssParam* p = q->params; p != nullptr; p = p->next) p->statement = QSS_STMT_SECOND;
        // The change is made from inside the scan, while the fetched row is current, so the rowid
        // buffer still names that row. Rows 2 and 4 are even, which gives the row count of 2
        // below.
        Scan(tab, [&] {
            if (DsTestTables::Int(tab, 0) % 2 != 0) return;
            if (c.update) {
                DsTestTables::SetText(tab, 1, "even");
                EXPECT_EQ(TIO_Update(tab), 0);
            } else {
                EXPECT_EQ(TIO_Delete(tab), 0);
            }
        });
        EXPECT_EQ(QRY_RowCount(TAB_Query(tab)), 2) << c.second;
        EXPECT_EQ(r1.Rows("SELECT a, b FROM t ORDER BY a"), c.after) << c.second;
    }
}

TEST_F(Qss, PositionedChangesGoThroughSetPosOnTheCurrentRow) {
    struct Case {
        bool update;
        std::vector<std::string> after;
    } cases[] = {
        {true, {"1|a", "2|even", "3|c", "4|even"}},
        {false, {"1|a", "3|c"}},
    };
    CAT_EXTSRC* s = Source("r1", "DSN=r1");
    for (const Case& c : cases) {
        ASSERT_EQ(r1.Exec("DROP TABLE IF EXISTS t; CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10));"
                          "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');"),
                  "");
        TAB* tab = Remote(s, {{"A", 4, 4}, {"B", 12, 10}}, "SELECT a, b FROM t");
        BindAll(tab);
        QssTable* q = QSS_Table(tab);
        // SQLSetPos acts on the current row of the main cursor, so no second text and no rowid are
        // set. It goes together with the extended fetch, and an update takes its new values from
        // the bound column buffers, which is why setting B in the row is enough.
        q->extended_fetch = 1;
        q->strategy = QSS_STRAT_SETPOS;
        Scan(tab, [&] {
            if (DsTestTables::Int(tab, 0) % 2 != 0) return;
            DsTestTables::SetText(tab, 1, "even");
            // The trap is caught per row, so a failure shows its remote diagnostic and the scan
            // still goes on to the remaining rows.
            const bool failed = Fails([&] { c.update ? TIO_Update(tab) : TIO_Delete(tab); });
            EXPECT_FALSE(failed) << (failed ? FirstError() : "");
        });
        EXPECT_EQ(r1.Rows("SELECT a, b FROM t ORDER BY a"), c.after) << c.update;
    }
}

TEST_F(Qss, RowChangesWithoutTheirStatementOrTransactionAreRefused) {
    ASSERT_EQ(r1.Exec("CREATE TABLE t (a INTEGER)"), "");
    // Each case leaves out something its strategy needs. The first has no statement text at all.
    // The next two ask for locks that are allowed only inside a transaction, and none is begun
    // here; with that bit set even the start of a plain scan is refused. In the last, 64 is none
    // of the QSS_STRAT bits, so the update finds no way to change the row and gives 608 instead of
    // 610.
    struct Case {
        int strategy;
        bool main_text;
        std::function<int(TAB*)> op;
        const char* error;
    } cases[] = {
        {QSS_STRAT_ROW, false, QSS_Delete, "S1000:610:"},
        {QSS_STRAT_ROW | QSS_STRAT_TXN_LOCKS, true, QSS_LockRecord, "S1000:610:"},
        {QSS_STRAT_TXN_LOCKS, true, [](TAB* t) { return TIO_Rewind(t); }, "S1000:610:"},
        {64, true, QSS_Update, "S1000:608:"},
    };
    CAT_EXTSRC* s = Source("r1", "DSN=r1");
    for (const Case& c : cases) {
        TAB* tab = Remote(s, {{"A", 4, 4}}, c.main_text ? "SELECT a FROM t" : nullptr);
        QSS_Table(tab)->strategy = c.strategy;
        if (c.main_text) TIO_Open(tab);
        EXPECT_TRUE(Fails([&] { c.op(tab); })) << c.strategy;
        EXPECT_EQ(FirstError().rfind(c.error, 0), 0u) << c.strategy;
    }
    // A table without an external source is already refused when it is opened.
    TAB* local = Remote(nullptr, {{"A", 4, 4}}, "SELECT a FROM t", false, "LOCAL");
    EXPECT_TRUE(Fails([&] { TIO_Open(local); }));
    EXPECT_EQ(FirstError().rfind("S1000:601:", 0), 0u);
}

// ---- transactions and DDL ------------------------------------------------------------------------

TEST_F(Qss, CommitAndRollbackCoverEverySource) {
    ASSERT_EQ(r1.Exec("CREATE TABLE t (a INTEGER)"), "");
    ASSERT_EQ(r2.Exec("CREATE TABLE t (a INTEGER)"), "");
    CAT_EXTSRC* s1 = Source("r1", "DSN=r1");
    CAT_EXTSRC* s2 = Source("r2", "DSN=r2");
    // Inserts one literal row through a fresh remote table. QSS_Insert is called without opening
    // the table first, so the driver has to connect and prepare on its own; this is how s1 and s2
    // get connected at the different moments the test needs.
    auto insert = [&](CAT_EXTSRC* s, int v) {
        std::string text = "INSERT INTO t VALUES (" + std::to_string(v) + ")";
        TAB* tab = Remote(s, {{"A", 4, 4}}, Text(text.c_str()), true);
        EXPECT_EQ(QSS_Insert(tab), 0);
        TIO_Close(tab);
    };
    insert(s1, 1);   // connected before the transaction: switched to it at the begin
    ASSERT_EQ(DS_Transact(t.con, DS_TXN_AUTOCOMMIT_OFF), 0);
    EXPECT_EQ(CON_TransactionActive(t.con), 1);
    insert(s1, 2);
    insert(s2, 2);   // connected inside it: starts without autocommit
    ASSERT_EQ(DS_Transact(t.con, DS_TXN_ROLLBACK), 0);
    // Row 1 was committed by autocommit before the transaction began, so the rollback takes away
    // only the 2 on each source.
    EXPECT_EQ(r1.Rows("SELECT a FROM t"), std::vector<std::string>{"1"});
    EXPECT_EQ(r2.Rows("SELECT a FROM t"), std::vector<std::string>{});
    // No new begin is needed: the sources stay out of autocommit after the rollback, and these
    // inserts are held until the commit.
    insert(s1, 3);
    insert(s2, 3);
    ASSERT_EQ(DS_Transact(t.con, DS_TXN_COMMIT), 0);
    EXPECT_EQ(CON_ExternalTxnOutstanding(t.con), 0);
    EXPECT_EQ(r1.Rows("SELECT a FROM t ORDER BY a"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(r2.Rows("SELECT a FROM t"), std::vector<std::string>{"3"});
    ASSERT_EQ(DS_Transact(t.con, DS_TXN_AUTOCOMMIT_ON), 0);
    insert(s2, 4);   // autocommit again
    EXPECT_EQ(r2.Rows("SELECT a FROM t ORDER BY a"), (std::vector<std::string>{"3", "4"}));
}

TEST_F(Qss, AFailedRemoteCommitIsAnErrorAndTheOtherSourcesRollBack) {
    ASSERT_EQ(r1.Exec("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE c (pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"),
              "");
    ASSERT_EQ(r2.Exec("CREATE TABLE t (a INTEGER)"), "");
    CAT_EXTSRC* s2 = Source("r2", "DSN=r2");
    CAT_EXTSRC* s1 = Source("r1", "DSN=r1");   // newest: first on the chain, committed first
    ASSERT_EQ(QSS_ExecuteDirect(t.stmt, s1, "PRAGMA foreign_keys = ON"), 0);
    ASSERT_EQ(DS_Transact(t.con, DS_TXN_AUTOCOMMIT_OFF), 0);
    TAB* child = Remote(s1, {{"A", 4, 4}}, "INSERT INTO c VALUES (42)", true, "C");
    TAB* other = Remote(s2, {{"A", 4, 4}}, "INSERT INTO t VALUES (1)", true, "O");
    EXPECT_EQ(QSS_Insert(child), 0);   // the missing parent is checked only at the commit
    EXPECT_EQ(QSS_Insert(other), 0);
    // A failed commit comes back as -1 and its diagnostic is on the connection, so it is not
    // looked for among the statement's errors. s1 is tried first and fails on the missing parent
    // 42; s2's insert, which was fine by itself, must then be rolled back. In the other order s2
    // would already be committed.
    EXPECT_EQ(DS_Transact(t.con, DS_TXN_COMMIT), -1);
    const std::string e = DsTestConnection::Describe(CON_GetError(t.con));
    EXPECT_NE(e.find("Commit failed on external source Q.r1"), std::string::npos) << e;
    EXPECT_EQ(r2.Rows("SELECT a FROM t"), std::vector<std::string>{});
    EXPECT_EQ(r1.Rows("SELECT pid FROM c"), std::vector<std::string>{});
}

TEST_F(Qss, RemoteDdlRunsOnTheSourceAndItsFailureIs604) {
    CAT_EXTSRC* s = Source("r1", "DSN=r1");
    EXPECT_EQ(QSS_ExecuteDirect(t.stmt, s, "CREATE TABLE n (x INTEGER)"), 0);
    EXPECT_EQ(r1.Rows("SELECT name FROM sqlite_master WHERE type = 'table'"), std::vector<std::string>{"n"});
    // The repeated CREATE fails on the remote side, and its own wording has to reach the user
    // inside error 604.
    EXPECT_TRUE(Fails([&] { QSS_ExecuteDirect(t.stmt, s, "CREATE TABLE n (x INTEGER)"); }));
    const std::string e = FirstError();
    EXPECT_EQ(e.rfind("S1000:604:", 0), 0u) << e;
    EXPECT_NE(e.find("already exists"), std::string::npos) << e;
}

TEST_F(Qss, ReleaseDropsLeftoverStatementsAndDisconnectsEverySource) {
    ASSERT_EQ(r1.Exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)"), "");
    ASSERT_EQ(r2.Exec("CREATE TABLE t (a INTEGER)"), "");
    CAT_EXTSRC* s1 = Source("r1", "DSN=r1");
    CAT_EXTSRC* s2 = Source("r2", "DSN=r2");
    // This source is never used, so it sits in the chain without a connection and the release has
    // to pass over it.
    CAT_EXTSRC* never = Source("r3", "DSN=r1");
    TAB* tab = Remote(s1, {{"A", 4, 4}}, "SELECT a FROM t");
    BindAll(tab);
    TIO_Open(tab);
    ASSERT_EQ(TIO_Rewind(tab), TIO_OK);
    // One of two rows is read, so the cursor is still open and its statement handle undropped when
    // the release comes. A read left open on the remote side would keep the database locked and
    // make the DROP TABLE at the end fail.
    ASSERT_EQ(TIO_Next(tab), TIO_OK);   // left open mid-scan
    EXPECT_EQ(QSS_ExecuteDirect(t.stmt, s2, "INSERT INTO t VALUES (5)"), 0);
    // The release is given the head of the chain and works through all the sources on it. The
    // environment handle is kept in the first record only, but the loop below checks every record.
    QSS_Release(CON_External(t.con, nullptr, nullptr));
    EXPECT_EQ(s1->hdbc, nullptr);
    EXPECT_EQ(s2->hdbc, nullptr);
    EXPECT_EQ(never->hdbc, nullptr);
    for (CAT_EXTSRC* s = CON_External(t.con, nullptr, nullptr); s != nullptr; s = s->next) EXPECT_EQ(s->henv, nullptr);
    // Nothing of the remote side is left holding the database.
    EXPECT_EQ(r1.Exec("DROP TABLE t"), "");
}

}  // namespace
