// client_test.cpp - the client library against the scripted server: the exact requests it sends
// for connections, statements, parameters, fetches and catalog calls, and how it handles the
// replies, server errors and lost connections.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/valcodec.h"
#include "driver/client.h"
#include "driver/dataconv.h"
#include "driver/testsupport/fakesvr.h"

using namespace qncli;
using fakesvr::Column;
using fakesvr::Result;
using fakesvr::Script;
using Lines = std::vector<std::string>;

namespace {


Result Rows3() {
    Result r;
    r.cols = {{"ID", VC_LONG, 4}, {"NAME", VC_CHAR, 12}, {"PRICE", VC_CHAR, 2}};
    r.rows = {{fakesvr::Long(1), fakesvr::Text("apple"), fakesvr::Text("1.50")},
              {fakesvr::Long(2), fakesvr::Text("banana split"), fakesvr::Null(VC_CHAR)},
              {fakesvr::Long(3), fakesvr::Text("cherry"), fakesvr::Text("12.25")}};
    return r;
}

Script BaseScript() {
    Script sc;
    sc.sql["SELECT * FROM fruit"] = Rows3();
    Result p = Rows3();
    p.nparams = 2;
    sc.sql["SELECT * FROM fruit WHERE id = ? AND name = ?"] = p;
    Result ins;
    ins.rowcount = 1;
    ins.nparams = 3;
    sc.sql["INSERT INTO t VALUES (?, ?, ?)"] = ins;
    return sc;
}

struct Fixture : ::testing::Test {
    CltEnv* env = nullptr;
    Dbc* dbc = nullptr;
    std::unique_ptr<fakesvr::Server> srv;

    void Start(Script sc = BaseScript()) {
        srv = std::make_unique<fakesvr::Server>(std::move(sc));
        ASSERT_EQ(AllocEnv(&env), 0);
        ASSERT_EQ(AllocConnect(env, &dbc), 0);
    }
    std::string Cs(const std::string& extra = "") {
        return "DSN=sales;Server=127.0.0.1;Port=" + std::to_string(srv->port()) + ";UID=u;PWD=p" + extra;
    }
    int16_t Conn(const std::string& extra = "") { return DriverConnect(dbc, Cs(extra).c_str(), -3, nullptr, 0, nullptr); }
    void ConnOk() {
        ASSERT_EQ(Conn(), 0) << dbc->err.state << " " << dbc->err.text;
        srv->clear_log();
    }
    Stmtbuf* Stmt() {
        Stmtbuf* s = nullptr;
        EXPECT_EQ(AllocStmt(dbc, &s), 0);
        return s;
    }
    std::string State(ErrRec& e) { return e.state; }
    void TearDown() override {
        if (dbc && dbc->state == 2) Disconnect(dbc);
        if (dbc) FreeConnect(dbc);
        if (env) FreeEnv(env);
        srv.reset();
    }
};

// ---- connection ----

TEST_F(Fixture, ConnectSendsHelloAndConnectAndChecksTheRevision) {
    Start();
    ASSERT_EQ(Conn(), 0);
    EXPECT_EQ(dbc->state, 2);
    EXPECT_EQ(dbc->svr_handle, 77u);
    EXPECT_EQ(dbc->svr_level, 300);
    const Lines want = {
        "HELLO 4000 300 0",
        "CONNECT dsn='sales' uid='u' pwd='p' opt='MTENG=RW' gruid='' grpwd='' subst='' app='' cs='" + Cs() + "'",
        "GETINFO 77 1002", "GETINFO 77 1003"};
    EXPECT_EQ(srv->log(), want);
    // The password is not kept once the connect is done.
    EXPECT_EQ(std::string(dbc->msg->snd, dbc->msg->snd + 64).find("PWD=p"), std::string::npos);
}

TEST_F(Fixture, RevisionCheckRefusesOldOrUnknownServersAndLeavesNothingOpen) {
    struct Case { const char* flag; const char* rev; int16_t rc; };
    const Case cases[] = {{"1", "5.10.0000", 0}, {"1", "3.00.0001", 0}, {"1", "2.99.0000", -1},
                          {"0", "5.10.0000", -1}, {"1", "510", -1}, {"1", "5.x0.0000", -1}};
    for (const Case& c : cases) {
        Script sc = BaseScript();
        sc.rev_flag = c.flag;
        sc.revision = c.rev;
        Start(sc);
        EXPECT_EQ(Conn(), c.rc) << c.rev << " flag " << c.flag;
        if (c.rc == -1) {
            EXPECT_STREQ(dbc->err.state, "28000");
            EXPECT_NE(std::strstr(dbc->err.text, "Server Software Revision too old"), nullptr);
            EXPECT_EQ(dbc->state, 1);
            EXPECT_EQ(dbc->msg, nullptr);   // disconnected: no socket left open
            EXPECT_EQ(srv->log().back(), "DISCONNECT 77");
        }
        TearDown();
        dbc = nullptr;
        env = nullptr;
    }
}

TEST_F(Fixture, ConnectErrors) {
    Script sc = BaseScript();
    sc.connect_rc = -1;
    Start(sc);
    EXPECT_EQ(Conn(), -1);
    EXPECT_STREQ(dbc->err.state, "28000");
    EXPECT_NE(std::strstr(dbc->err.text, "Login refused"), nullptr);
    EXPECT_EQ(dbc->msg, nullptr);
    EXPECT_EQ(dbc->state, 1);

    ::setenv("ODBC_INI", "/nonexistent/odbc.ini", 1);
    EXPECT_EQ(DriverConnect(dbc, "DSN=x", -3, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "08001");
    EXPECT_STREQ(dbc->err.text, "[QNODBC]SQLConnect: server not specified");
    const int port = srv->port();
    srv.reset();   // nothing listens any more
    const std::string cs = "Server=127.0.0.1;Port=" + std::to_string(port);
    EXPECT_EQ(DriverConnect(dbc, cs.c_str(), -3, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "08001");
    ::unsetenv("ODBC_INI");
}

TEST(ConnectString, KeysMatchOnlyAtAnItemsStartAndBracesHoldAValueWhole) {
    struct Case { const char* cs; const char* key; bool found; const char* value; };
    const Case cases[] = {
        {"DSN=a;UID=u", "DSN", true, "a"},
        {"RDSN=a;DSN=b", "DSN", true, "b"},
        {"GR_UID=g;UID=u", "UID", true, "u"},
        {"GR_UID=g", "UID", false, ""},
        {"uid=Low", "UID", true, "Low"},
        {"PWD={a;UID=evil};UID=u", "UID", true, "u"},
        {"PWD={a;UID=evil};UID=u", "PWD", true, "a;UID=evil"},
        {"PWD={x}}y}", "PWD", true, "x}y"},
        {" DSN = s ;", "DSN", true, " s "},
        {"", "DSN", false, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(GetParamValue(c.cs, c.key, out, sizeof out), c.found) << c.cs;
        EXPECT_STREQ(out, c.value) << c.cs;
    }
    char small[4];
    GetParamValue("DSN=abcdef", "DSN", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

TEST(ConnectString, OdbcIniSectionsAreWholeNamesWithBlanksAroundTheSign) {
    char dir[] = "/tmp/qnodbc_ini_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/odbc.ini";
    std::ofstream(file) << "[salesold]\nServer=wrong\n[sales]\nServer = host1  \nPort=\"7000\"\nServerX=no\n[other]\nPort=1\n";
    struct Case { const char* section; const char* key; const char* value; };
    const Case cases[] = {{"sales", "Server", "host1"}, {"SALES", "port", "7000"}, {"sales", "Timeout", "dflt"},
                          {"sale", "Server", "dflt"}, {"salesold", "Server", "wrong"}, {"none", "Port", "dflt"}};
    for (const Case& c : cases) {
        char out[32];
        IniProfileString(c.section, c.key, "dflt", out, sizeof out, file.c_str());
        EXPECT_STREQ(out, c.value) << c.section << " " << c.key;
    }
    std::remove(file.c_str());
    rmdir(dir);
}

TEST_F(Fixture, ConnectTakesServerAndPortFromTheDataSourcesSection) {
    Start();
    char dir[] = "/tmp/qnodbc_ini_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/odbc.ini";
    std::ofstream(file) << "[sales]\nServer=127.0.0.1\nPort=" << srv->port() << "\n";
    ::setenv("ODBC_INI", file.c_str(), 1);
    EXPECT_EQ(Connect(dbc, "sales", -3, "u", -3, "p;UID=x", -3), 0) << dbc->err.text;
    // The values are braced: a password cannot add keys.
    EXPECT_EQ(srv->log()[1], "CONNECT dsn='sales' uid='u' pwd='p;UID=x' opt='MTENG=RW' gruid='' grpwd='' subst='' app='' "
                             "cs='DSN={sales};UID={u};PWD={p;UID=x}'");
    // QNDSN anywhere in the string: the file is not read.
    Disconnect(dbc);
    EXPECT_EQ(DriverConnect(dbc, "DSN=sales;QNDSN=1", -3, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "08001");
    ::unsetenv("ODBC_INI");
    std::remove(file.c_str());
    rmdir(dir);
}

TEST_F(Fixture, ErrorReturnsTheLastRecordOnceAndOptionsBeforeConnect) {
    Start();
    char state[6], text[300];
    int32_t native = 0, len = 0;
    EXPECT_EQ(Error(env, dbc, nullptr, state, &native, text, sizeof text, &len), 100);
    EXPECT_STREQ(state, "00000");
    // Before the connect: kept or refused, nothing sent.
    EXPECT_EQ(SetConnectOption(dbc, 2, 1), 0);
    EXPECT_EQ(SetConnectOption(dbc, 5, 1), -1);
    EXPECT_EQ(Error(env, dbc, nullptr, state, &native, text, 10, &len), 0);
    EXPECT_STREQ(state, "S1C00");
    EXPECT_STREQ(text, "[QNODBC]D");
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen("[QNODBC]Driver not capable")));
    EXPECT_EQ(Error(env, dbc, nullptr, state, &native, text, sizeof text, &len), 100);
    uint64_t v = 0;
    EXPECT_EQ(GetConnectOption(dbc, 2, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(GetConnectOption(dbc, 30, &v), -1);
    EXPECT_STREQ(dbc->err.state, "S1092");
    EXPECT_EQ(Transact(dbc, 0), -1);
    EXPECT_STREQ(dbc->err.state, "08003");
    EXPECT_EQ(Disconnect(dbc), -1);
    EXPECT_STREQ(dbc->err.state, "08003");
    char browse[50] = "untouched";
    int32_t blen = 0;
    EXPECT_EQ(BrowseConnect(dbc, browse, sizeof browse, &blen), 99);
    EXPECT_STREQ(browse, "untouched");
    char big[200];
    EXPECT_EQ(BrowseConnect(dbc, big, sizeof big, &blen), 99);
    EXPECT_EQ(std::string(big).substr(0, 16), "DSN:DataSource=?");
    EXPECT_TRUE(srv->log().empty());
}

TEST_F(Fixture, ConnectionRequestsAfterConnect) {
    Start();
    ConnOk();
    EXPECT_EQ(SetConnectOption(dbc, 101, 1), 0);
    EXPECT_EQ(SetConnectOption(dbc, 109, reinterpret_cast<uint64_t>("sales")), 0);
    EXPECT_EQ(SetConnectOption(dbc, 104, 1), 0);
    EXPECT_EQ(SetConnectOption(dbc, 101, uint64_t(1) << 40), -1);
    EXPECT_STREQ(dbc->err.state, "22003");
    EXPECT_EQ(SetConnectOption(dbc, 101, static_cast<uint64_t>(-1)), 0);   // -1 stays -1
    uint64_t v = 0;
    EXPECT_EQ(GetConnectOption(dbc, 101, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(Transact(dbc, 1), 0);
    const Lines want = {"SETCONNECTOPTION 77 101 1", "SETCONNECTOPTION 77 109 sales", "SETCONNECTOPTION 77 101 -1",
                        "GETCONNECTOPTION 77 101", "TRANSACT 77 1"};
    EXPECT_EQ(srv->log(), want);
}

TEST_F(Fixture, DisconnectFreesStatementsAndClosesTheSocket) {
    Start();
    ConnOk();
    Stmtbuf* s1 = Stmt();
    Stmtbuf* s2 = Stmt();
    EXPECT_NE(s1, s2);
    EXPECT_EQ(FreeConnect(dbc), -1);   // still connected
    EXPECT_EQ(Disconnect(dbc), 0);
    EXPECT_EQ(dbc->stmts, nullptr);
    EXPECT_EQ(dbc->msg, nullptr);
    EXPECT_EQ(dbc->svr_handle, 0u);
    EXPECT_EQ(srv->log().back(), "DISCONNECT 77");
    // And again on the same record.
    ConnOk();
    EXPECT_EQ(dbc->svr_handle, 77u);
}

// ---- statements and parameters ----

TEST_F(Fixture, PrepareExecuteFetchWithBoundColumns) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(Prepare(s, "SELECT * FROM fruit", -3), 0);
    EXPECT_EQ(s->state, 2);
    int16_t n = 0;
    EXPECT_EQ(NumResultCols(s, &n), 0);
    EXPECT_EQ(n, 3);
    int32_t id = 0;
    char name[6];
    double price = 0;
    int64_t ind_id = 0, ind_name = 0, ind_price = 0;
    ASSERT_EQ(BindCol(s, 1, VC_LONG, &id, 4, &ind_id), 0);
    ASSERT_EQ(BindCol(s, 2, VC_CHAR, name, sizeof name, &ind_name), 0);
    ASSERT_EQ(BindCol(s, 3, VC_DOUBLE, &price, 8, &ind_price), 0);
    ASSERT_EQ(Execute(s), 0);
    EXPECT_EQ(Fetch(s), 0);   // "apple" fits
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(name, "apple");
    EXPECT_DOUBLE_EQ(price, 1.5);
    EXPECT_EQ(ind_name, 5);
    EXPECT_EQ(Fetch(s), 1);
    EXPECT_STREQ(name, "banan");
    EXPECT_EQ(ind_name, 12);
    EXPECT_STREQ(s->err.state, "01004");
    EXPECT_EQ(ind_price, -1);
    EXPECT_EQ(Fetch(s), 1);
    EXPECT_EQ(id, 3);
    EXPECT_DOUBLE_EQ(price, 12.25);
    EXPECT_EQ(Fetch(s), 100);
    EXPECT_EQ(Fetch(s), 100);
    // All three rows and the end came in one block.
    const Lines want = {"ALLOCSTMT 77", "PREPARE 101 SELECT * FROM fruit", "EXECUTE 101", "FETCH 101"};
    EXPECT_EQ(srv->log(), want);
}

}  // namespace
