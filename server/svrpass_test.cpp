// Pass-through session mode: the remote connection string the server builds, and sessions
// handed on through the unixODBC manager to an SQLite data source (when its driver is installed),
// or refused.
#include "server/svrpass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "server/session_fixture.h"
#include "server/svrconn.h"

namespace {

using Entries = std::vector<std::string>;

// Tests pass-through at two levels. A table test calls SvrPassThroughRemote directly, without a
// server or a driver. The PassThrough fixture then points unixODBC at a scratch SQLite source
// through environment variables, which have to be set before a test opens its session. One test
// runs statements, information and catalog requests over the wire; the other starts a server
// process per case and checks the refusal and the exit code.
constexpr const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

TEST(PassThroughRemote, OnlyTheAllowedSourceWithTheLoginsOwnFields) {
    // out is the remote string when ok is true and the refusal text otherwise. The second case
    // shows that the client's UID and PWD lose to the login's, while its spelling "Lite" is kept.
    // In the third, the ';' inside the user name stays within the braces and so adds no DRIVER
    // key.
    const struct { const char* constr; const char* allowed; const char* uid; const char* pwd; bool ok; const char* out; } cases[] = {
        {"dsn=lite", "lite", "ann", "pw", true, "DSN={lite};UID={ann};PWD={pw}"},
        {"DSN=Lite;UID=x;PWD=y;Server=h;Port=1;Timeout=5;QNDSN=q", "lite", "ann", "pw", true,
         "DSN={Lite};UID={ann};PWD={pw}"},
        {"uid=ann;dsn=lite;", "lite", "a;DRIVER=/x.so", "pw", true, "DSN={lite};UID={a;DRIVER=/x.so};PWD={pw}"},
        {"dsn=other", "lite", "ann", "pw", false, "Pass-through is not enabled for data source "},
        {"dsn=lite", "", "ann", "pw", false, "Pass-through is not enabled for data source "},
        {"dsn=lite;DRIVER=/tmp/evil.so", "lite", "ann", "pw", false, "Pass-through connection string may not set DRIVER"},
        {"dsn=lite;SAVEFILE=/tmp/x", "lite", "ann", "pw", false, "Pass-through connection string may not set SAVEFILE"},
        {"FILEDSN=/tmp/x;dsn=lite", "lite", "ann", "pw", false, "Pass-through connection string may not set FILEDSN"},
        {"dsn=lite", "lite", "ann", "p}w", false, "Pass-through login may not contain braces"},
    };
    for (const auto& k : cases) {
        std::string remote, refusal;
        EXPECT_EQ(SvrPassThroughRemote(k.constr, k.allowed, k.uid, k.pwd, &remote, &refusal), k.ok) << k.constr;
        EXPECT_EQ(k.ok ? remote : refusal, k.out) << k.constr;
    }
}

// Prepares the remote source named "lite". Without the SQLite driver every test of this fixture is
// skipped, including the refusals, which never reach the driver.
class PassThrough : public WireSession {
protected:
    void SetUp() override {
        WireSession::SetUp();
        // The skip leaves SetUp before the variables are set and the test body does not run.
        // TearDown still does, and unsetting a missing variable is no error.
        if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        // The stream is a temporary, so the file is written and closed by the end of the
        // statement. Its section name is what "rdsn=lite" refers to.
        std::ofstream(dir.Path("odbc.ini")) << "[lite]\nDriver=" << kSqliteDriver << "\nDatabase=" << dir.Path("lite.db")
                                            << "\n";
        // The driver is named by its path in odbc.ini, so no driver entry is needed here. unixODBC
        // looks for this file in the ODBCSYSINI directory.
        std::ofstream(dir.Path("odbcinst.ini")) << "";
        setenv("ODBCSYSINI", dir.path().c_str(), 1);
        setenv("ODBCINI", dir.Path("odbc.ini").c_str(), 1);
    }
    void TearDown() override {
        WireSession::TearDown();
        // The variables belong to the whole process, and later tests must not inherit them.
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
    }
    static constexpr const char* kEnabled = "PassThroughDSN=lite\nODBCManager=libodbc.so.2\n";
};

TEST_F(PassThrough, StatementsRunOnTheRemoteSource) {
    // "dsn" is the local source where ann logs in, and "rdsn" is the remote one that must equal
    // PassThroughDSN in kEnabled.
    Open("", kEnabled, 4000, "dsn=sales;rdsn=lite;UID=ann;PWD=pw");
    const int32_t h = AllocStmt();
    ASSERT_EQ(ExecDirect(h, "CREATE TABLE fruit (id INTEGER, name VARCHAR(20))").rc, 0);
    ASSERT_EQ(Prepare(h, "INSERT INTO fruit VALUES (?, ?)").rc, 0);
    EXPECT_EQ(cols.params, 2);
    EXPECT_EQ(Execute(h, {IntParam(1, 1), TextParam(2, "apple")}).rc, 0);
    // The second row has a NULL name, which FetchAll returns as "NULL" below.
    EXPECT_EQ(Execute(h, {IntParam(1, 2), {2, 12, 1, -1, ""}}).rc, 0);
    WireColInfo ci;
    ASSERT_EQ(ExecDirect(h, "SELECT id, name FROM fruit ORDER BY id", {}, &ci).rc, 0);
    ASSERT_EQ(ci.count, 2);
    EXPECT_EQ(ci.prefetch, 0);   // the remote source's rows are fetched as they are asked for
    const Entries rows = FetchAll(h);
    // Each fetch adds its return code before its values, and rc=100 marks the end of the rows.
    EXPECT_EQ(rows, (Entries{"rc=0", "1", "apple", "rc=0", "2", "NULL", "rc=100"}));

    // The revision check asks the server itself; other information comes from the remote driver.
    const WireReply r = Short(45, hdbc, 1003);
    ASSERT_EQ(r.rc, 0);
    int16_t ctype = 0;
    int32_t len = 0;
    // The type has to be read first, because MsgGetCVar needs it to convert the value.
    MsgGetCVarInfo(m(), &ctype, &len);
    char v[300] = {};
    int32_t got = 0;
    MsgGetCVar(m(), ctype, v, sizeof v, &got);
    EXPECT_STREQ(v, "5.10.0000");
    const WireReply dbms = Short(45, hdbc, 17);
    ASSERT_EQ(dbms.rc, 0);
    MsgGetCVarInfo(m(), &ctype, &len);
    MsgGetCVar(m(), ctype, v, sizeof v, &got);
    EXPECT_EQ(std::string(v, static_cast<size_t>(got)), "SQLite");

    // Catalog requests go to the remote driver: TABLES with every argument NULL lists the table.
    WireRequest(m(), 54, h);
    for (int i = 0; i < 4; ++i) MsgPutStr(m(), nullptr);
    MsgSend(m());
    ASSERT_EQ(WireRead(m()).rc, 0);
    ReadColInfo();
    ASSERT_GE(cols.count, 3);
    bool listed = false;
    // FetchAll returns one flat list, so the name counts wherever it appears in a row. The loop
    // does not stop early, and all rows are fetched already.
    for (const std::string& e : FetchAll(h)) listed = listed || e == "fruit";
    EXPECT_TRUE(listed);

    // A name reaches the catalog function whole: a 40-character table is found by its name.
    const std::string long_name = "t" + std::string(39, 'q');
    ASSERT_EQ(ExecDirect(h, "CREATE TABLE " + long_name + " (x INTEGER)").rc, 0);
    WireRequest(m(), 54, h);
    MsgPutStr(m(), nullptr);
    MsgPutStr(m(), nullptr);
    // The table name is the third of the four arguments, and the rest stay NULL so they restrict
    // nothing.
    MsgPutStr(m(), long_name.c_str());
    MsgPutStr(m(), nullptr);
    MsgSend(m());
    ASSERT_EQ(WireRead(m()).rc, 0);
    ReadColInfo();
    listed = false;
    for (const std::string& e : FetchAll(h)) listed = listed || e == long_name;
    EXPECT_TRUE(listed);

    // An SQL error comes with the remote driver's record.
    const WireReply bad = ExecDirect(h, "SELEC nonsense");
    EXPECT_EQ(bad.rc, -1);
    EXPECT_NE(bad.text.find("syntax"), std::string::npos) << bad.text;
}

TEST_F(PassThrough, RefusedUnlessTheServerAllowsIt) {
    const struct { const char* what; const char* source; const char* constr; const char* text; } cases[] = {
        {"not enabled", "ODBCManager=libodbc.so.2\n", "dsn=sales;rdsn=lite", "Pass-through is not enabled for data source sales"},
        {"another remote source", kEnabled, "dsn=sales;rdsn=other", "Pass-through is not enabled for data source sales"},
        {"a driver named by the client", kEnabled, "dsn=sales;rdsn=lite;DRIVER=/tmp/x.so",
         "Pass-through connection string may not set DRIVER"},
    };
    // Each case has its own directory, socket pair and server process, so no setting or session
    // carries over.
    for (const auto& k : cases) {
        ScratchDir scratch;
        ASSERT_TRUE(MakeSalesSource(scratch));
        // The lines are added at the end of the file, so they fall into its last section, which
        // has to be that of "sales".
        WriteFile(scratch.Path("orvexsd.ini"), ReadFile(scratch.Path("orvexsd.ini")) + k.source);
        NetPair np2;
        const int server = np2.server, client = np2.client, listener = np2.listener;
        // The lambda copies the descriptors, and the child closes the two ends it does not use
        // before it serves the connection.
        const pid_t p = ForkPeer([=] {
            close(client);
            close(listener);
            SvrMain(server);
        });
        // The parent gives up its copy of the server end. Otherwise the connection would stay open
        // after the child exits, and a read here could wait for ever.
        np2.CloseServer();
        MsgPtr cc = WireClient(np2.client);
        WireHello(cc.get());
        WireConnect(cc.get(), {"sales", "ann", "pw", "", "", "", "", "tests", k.constr});
        const WireReply r = WireRead(cc.get());
        EXPECT_EQ(r.rc, -1) << k.what;
        EXPECT_EQ(r.state, "28000") << k.what;
        EXPECT_EQ(r.text, k.text) << k.what;
        // After a refused connect the server process is expected to end by itself with code 2.
        EXPECT_EQ(WaitExit(p), 2) << k.what;
    }
}

}  // namespace
