// client_test.cpp - the client library against the scripted server: the exact requests it sends
// for connections, statements, parameters, fetches and catalog calls, and how it handles the
// replies, server errors and lost connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/valcodec.h"
#include "driver/client.h"
#include "driver/dataconv.h"
#include "tests/support/fakesvr.h"

using namespace qncli;
using fakesvr::Column;
using fakesvr::Result;
using fakesvr::Script;
using Lines = std::vector<std::string>;

namespace {

// Sockets of this process connected to the loopback port (the system's table of TCP
// connections, matched by inode against the process's descriptors): what a connection that
// failed must not leave behind.
int SocketsTo(int port) {
    std::vector<std::string> mine;
    const std::string fds = "/proc/self/fd";
    // Descriptors are probed by number from 0 to 1023. readlink returns -1 for a number that is
    // not open, so gaps fail the n > 0 test.
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64] = {};
        const ssize_t n = readlink((fds + "/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        // The link of a socket reads like "socket:[12345]". Skipping 8 characters and stopping one
        // short of the end leaves "12345", the form compared with the inode column below.
        if (n > 0 && std::strncmp(link, "socket:[", 8) == 0) mine.push_back(std::string(link + 8, link + n - 1));
    }
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);   // the heading
    int found = 0;
    while (std::getline(tcp, line)) {
        char local[64], remote[64];
        unsigned long inode = 0;
        // Starred fields are read past and not counted, so a good line yields exactly 3: both
        // addresses and the inode. The widths of 63 leave room for the NUL in the 64-byte arrays.
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %*x %*s %*s %*s %*d %*d %lu", local, remote, &inode) != 3) continue;
        const char* colon = std::strchr(remote, ':');
        // The address column is hexadecimal, as in 0100007F:16BB, where 16BB is port 5819.
        // Matching on the remote port counts the connecting ends; an accepted socket of the same
        // connection carries that port on its local side and is left out.
        if (colon && std::strtol(colon + 1, nullptr, 16) == port &&
            std::find(mine.begin(), mine.end(), std::to_string(inode)) != mine.end())
            ++found;
    }
    return found;
}


// The result most tests fetch, and their numbers depend on it. "banana split" is 12 characters and
// overflows the 6-byte buffers, "cherry" overflows them by one with its NUL, and row 2 has a NULL
// price. The last item of each column is its SQL type, which the description test reads back as 12
// for NAME and 2 for PRICE.
Result Rows3() {
    Result r;
    r.cols = {{"ID", SQL_C_LONG_CODE, 4}, {"NAME", SQL_C_CHAR_CODE, 12}, {"PRICE", SQL_C_CHAR_CODE, 2}};
    r.rows = {{fakesvr::Long(1), fakesvr::Text("apple"), fakesvr::Text("1.50")},
              {fakesvr::Long(2), fakesvr::Text("banana split"), fakesvr::Null(SQL_C_CHAR_CODE)},
              {fakesvr::Long(3), fakesvr::Text("cherry"), fakesvr::Text("12.25")}};
    return r;
}

// Results are keyed by the statement text, so a test must send exactly one of these strings to get
// its rows. The SELECT with two markers returns the same three rows as the plain one, and the
// INSERT has no columns, just a row count of 1.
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

// Tests call Start first, because Cs reads the port of the running server, then Conn or ConnOk,
// then Stmt. The log of srv is what they compare: one line for each request that reached the
// server, so a call answered inside the library shows up as a missing line.
struct ClientLib : ::testing::Test {
    CltEnv* env = nullptr;
    Dbc* dbc = nullptr;
    std::unique_ptr<fakesvr::Server> srv;

    // An ASSERT that fails in here leaves this helper but not the calling test, which then goes on
    // with null handles.
    void Start(Script sc = BaseScript()) {
        srv = std::make_unique<fakesvr::Server>(std::move(sc));
        ASSERT_EQ(AllocEnv(&env), 0);
        ASSERT_EQ(AllocConnect(env, &dbc), 0);
    }
    // The extra text lands directly behind the password, so it must bring its own separator, as in
    // ";Timeout=2500". Without the semicolon it would become part of PWD.
    std::string Cs(const std::string& extra = "") {
        return "DSN=sales;Server=127.0.0.1;Port=" + std::to_string(srv->port()) + ";UID=u;PWD=p" + extra;
    }
    // The length -3 marks null-terminated text. The temporary string lives until DriverConnect has
    // returned, so its c_str() stays valid for the whole call.
    int16_t Conn(const std::string& extra = "") { return DriverConnect(dbc, Cs(extra).c_str(), -3, nullptr, 0, nullptr); }
    // Clears the log after the connect, so that a test's expected lines start with its own first
    // request, usually "ALLOCSTMT 77", and not with HELLO, CONNECT and the two GETINFO lines.
    void ConnOk() {
        ASSERT_EQ(Conn(), 0) << dbc->err.state << " " << dbc->err.text;
        srv->clear_log();
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Each call adds
    // an ALLOCSTMT line to the log; the server numbers the statements from 101, so a second one in
    // the same test is 102.
    Stmtbuf* Stmt() {
        Stmtbuf* s = nullptr;
        EXPECT_EQ(AllocStmt(dbc, &s), 0);
        return s;
    }
    std::string State(ErrRec& e) { return e.state; }
    // The order matters: FreeConnect refuses a connected record, FreeEnv refuses an environment
    // that still has connections, and the server goes last so that DISCONNECT still finds a peer.
    // Disconnect is skipped for an unconnected record, where it would just report 08003.
    void TearDown() override {
        if (dbc && dbc->state == 2) Disconnect(dbc);
        if (dbc) FreeConnect(dbc);
        if (env) FreeEnv(env);
        srv.reset();
    }
};

// ---- connection ----

TEST_F(ClientLib, ConnectSendsHelloAndConnectAndChecksTheRevision) {
    Start();
    ASSERT_EQ(Conn(), 0);
    EXPECT_EQ(SocketsTo(srv->port()), 1);   // the check below sees a connection that is there
    EXPECT_EQ(dbc->state, 2);
    // 77 is the handle the server hands out in its reply to CONNECT. ConnCall puts the stored
    // handle into each later request, which is why both GETINFO lines below carry it.
    EXPECT_EQ(dbc->svr_handle, 77u);
    EXPECT_EQ(dbc->svr_level, 300);
    // 4000 and 300 in HELLO are kFrameSize and kProtocolLevel. The opt value is the default from
    // the Dbc record, and the connect string travels whole beside the values taken from it.
    const Lines want = {
        "HELLO 4000 300 0",
        "CONNECT dsn='sales' uid='u' pwd='p' opt='MTENG=RW' gruid='' grpwd='' subst='' app='' cs='" + Cs() + "'",
        "GETINFO 77 1002", "GETINFO 77 1003"};
    EXPECT_EQ(srv->log(), want);
    // The password is not kept once the connect is done.
    EXPECT_EQ(std::string(dbc->msg->snd, dbc->msg->snd + 64).find("PWD=p"), std::string::npos);
}

TEST_F(ClientLib, TimeoutBoundsWritesThroughTheSocketWithoutAlarms) {
    Start();
    ASSERT_EQ(Conn(";Timeout=2500"), 0);
    EXPECT_EQ(dbc->msg->timeout_ms, 0);   // the transport would arm SIGALRM for a timed transfer
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(dbc->msg->socket, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
    // 2500 milliseconds split into 2 whole seconds and 500 x 1000 = 500000 microseconds.
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
}

TEST_F(ClientLib, RevisionCheckRefusesOldOrUnknownServersAndLeavesNothingOpen) {
    struct Case { const char* flag; const char* rev; int16_t rc; };
    // 3.00 sits exactly on the limit kMinServerRev (300) and passes, while 2.99 falls just below
    // it. With flag "0" even 5.10 is refused, and so is text that does not parse as a revision:
    // "510" has no dot and "5.x0.0000" has a letter in the number.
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
            EXPECT_EQ(SocketsTo(srv->port()), 0);
            // The server had already accepted the login when the revision was judged, so the
            // client ends that session with a DISCONNECT request before it closes the socket.
            EXPECT_EQ(srv->log().back(), "DISCONNECT 77");
        }
        // The fixture is built once for the test, not once per case, so the loop tears down by
        // hand before the next Start overwrites the handles.
        TearDown();
        // TearDown runs again after the test body. Without these two resets it would free the last
        // case's records a second time.
        dbc = nullptr;
        env = nullptr;
    }
}

TEST_F(ClientLib, ConnectErrors) {
    Script sc = BaseScript();
    sc.connect_rc = -1;
    Start(sc);
    EXPECT_EQ(Conn(), -1);
    EXPECT_STREQ(dbc->err.state, "28000");
    EXPECT_NE(std::strstr(dbc->err.text, "Login refused"), nullptr);
    EXPECT_EQ(dbc->msg, nullptr);
    EXPECT_EQ(dbc->state, 1);

    ::setenv("ODBC_INI", "/nonexistent/odbc.ini", 1);
    // ODBC_INI points at a file that does not exist, so no configuration of the machine running
    // the test can supply a server for this data source. The connect fails before there is any
    // address to try.
    EXPECT_EQ(DriverConnect(dbc, "DSN=x", -3, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "08001");
    EXPECT_STREQ(dbc->err.text, "[QNODBC]SQLConnect: server not specified");
    // The port has to be read while the server object still exists; the next connect then goes to
    // a port where nobody accepts.
    const int port = srv->port();
    srv.reset();   // nothing listens any more
    const std::string cs = "Server=127.0.0.1;Port=" + std::to_string(port);
    EXPECT_EQ(DriverConnect(dbc, cs.c_str(), -3, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "08001");
    ::unsetenv("ODBC_INI");
}

TEST(ConnectString, KeysMatchOnlyAtAnItemsStartAndBracesHoldAValueWhole) {
    struct Case { const char* cs; const char* key; bool found; const char* value; };
    // "RDSN=a" contains "DSN=" one character in, which is not the start of an item, so the search
    // goes on to "DSN=b". Inside braces a semicolon does not end the item, and a doubled closing
    // brace stands for one: {x}}y} gives x}y. Blanks around a key are dropped, but those of the
    // value stay, so " DSN = s ;" gives " s ".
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
        // Holds for missing keys too: the output is then an empty string, not whatever the buffer
        // held before.
        EXPECT_STREQ(out, c.value) << c.cs;
    }
    // Four bytes take three characters and the NUL, so "abcdef" is cut to "abc" and still
    // terminated.
    char small[4];
    GetParamValue("DSN=abcdef", "DSN", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

TEST(ConnectString, OdbcIniSectionsAreWholeNamesWithBlanksAroundTheSign) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/qnodbc_ini_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/odbc.ini";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it. [salesold] stands before [sales] so that a match on the
    // beginning of a section name would pick up "wrong".
    std::ofstream(file) << "[salesold]\nServer=wrong\n[sales]\nServer = host1  \nPort=\"7000\"\nServerX=no\n[other]\nPort=1\n";
    struct Case { const char* section; const char* key; const char* value; };
    // Section and key names match in any case, blanks around a value and the quotes around "7000"
    // are removed, and a key or section that is not there gives the default. "sale" finds nothing
    // although two section names begin with it.
    const Case cases[] = {{"sales", "Server", "host1"}, {"SALES", "port", "7000"}, {"sales", "Timeout", "dflt"},
                          {"sale", "Server", "dflt"}, {"salesold", "Server", "wrong"}, {"none", "Port", "dflt"}};
    for (const Case& c : cases) {
        char out[32];
        IniProfileString(c.section, c.key, "dflt", out, sizeof out, file.c_str());
        EXPECT_STREQ(out, c.value) << c.section << " " << c.key;
    }
    std::remove(file.c_str());
    // rmdir removes empty directories only, so the file has to go first.
    rmdir(dir);
}

TEST_F(ClientLib, ConnectTakesServerAndPortFromTheDataSourcesSection) {
    Start();
    char dir[] = "/tmp/qnodbc_ini_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/odbc.ini";
    std::ofstream(file) << "[sales]\nServer=127.0.0.1\nPort=" << srv->port() << "\n";
    ::setenv("ODBC_INI", file.c_str(), 1);
    // The password holds a semicolon and what looks like a second UID. Server and port are not in
    // the arguments, so a successful connect proves that they came from the file.
    EXPECT_EQ(Connect(dbc, "sales", -3, "u", -3, "p;UID=x", -3), 0) << dbc->err.text;
    // The values are braced: a password cannot add keys.
    EXPECT_EQ(srv->log()[1], "CONNECT dsn='sales' uid='u' pwd='p;UID=x' opt='MTENG=RW' gruid='' grpwd='' subst='' app='' "
                             "cs='DSN={sales};UID={u};PWD={p;UID=x}'");
    // QNDSN anywhere in the string: the file is not read.
    Disconnect(dbc);
    // The file still names a running server for this data source. Failing with 08001 therefore
    // shows that it was not consulted.
    EXPECT_EQ(DriverConnect(dbc, "DSN=sales;QNDSN=1", -3, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "08001");
    ::unsetenv("ODBC_INI");
    std::remove(file.c_str());
    // Without ODBC_INI and ODBCINI, and with no ODBC.INI here, the user's ~/.odbc.ini holds it.
    const std::string home = std::string(dir) + "/.odbc.ini";
    std::ofstream(home) << "[sales]\nServer=127.0.0.1\nPort=" << srv->port() << "\n";
    const char* old_home = std::getenv("HOME");
    // The value is copied because the pointer from getenv may no longer be valid once HOME has
    // been changed by setenv.
    const std::string saved_home = old_home ? old_home : "";
    ::unsetenv("ODBCINI");
    ::setenv("HOME", dir, 1);
    EXPECT_EQ(OdbcIniFile("sales"), home);
    EXPECT_EQ(Connect(dbc, "sales", -3, "u", -3, "p", -3), 0) << dbc->err.text;
    ::setenv("HOME", saved_home.c_str(), 1);
    std::remove(home.c_str());
    rmdir(dir);
}

TEST_F(ClientLib, ErrorReturnsTheLastRecordOnceAndOptionsBeforeConnect) {
    Start();
    char state[6], text[300];
    int32_t native = 0, len = 0;
    // 100 is the ODBC code for no data: with no error recorded, the state reads "00000".
    EXPECT_EQ(Error(env, dbc, nullptr, state, &native, text, sizeof text, &len), 100);
    EXPECT_STREQ(state, "00000");
    // Before the connect: kept or refused, nothing sent.
    EXPECT_EQ(SetConnectOption(dbc, 2, 1), 0);
    EXPECT_EQ(SetConnectOption(dbc, 5, 1), -1);
    // Ten bytes hold "[QNODBC]D" and a NUL, while len reports the full 26 characters. Reading a
    // record clears it even when the text was cut, so the call after this one finds nothing.
    EXPECT_EQ(Error(env, dbc, nullptr, state, &native, text, 10, &len), 0);
    EXPECT_STREQ(state, "S1C00");
    EXPECT_STREQ(text, "[QNODBC]D");
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen("[QNODBC]Driver not capable")));
    EXPECT_EQ(Error(env, dbc, nullptr, state, &native, text, sizeof text, &len), 100);
    uint32_t v = 0;
    // Answered from the connection record, which kept the value set above; there is no server to
    // ask yet.
    EXPECT_EQ(GetConnectOption(dbc, 2, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(GetConnectOption(dbc, 30, &v), -1);
    EXPECT_STREQ(dbc->err.state, "S1092");
    EXPECT_EQ(Transact(dbc, 0), -1);
    EXPECT_STREQ(dbc->err.state, "08003");
    EXPECT_EQ(Disconnect(dbc), -1);
    EXPECT_STREQ(dbc->err.state, "08003");
    // The 50-byte buffer cannot take the browse text and is left as it was, not filled with a cut
    // version. With 200 bytes the text is written. Both calls return 99, the ODBC code for more
    // data needed.
    char browse[50] = "untouched";
    int32_t blen = 0;
    EXPECT_EQ(BrowseConnect(dbc, browse, sizeof browse, &blen), 99);
    EXPECT_STREQ(browse, "untouched");
    char big[200];
    EXPECT_EQ(BrowseConnect(dbc, big, sizeof big, &blen), 99);
    EXPECT_EQ(std::string(big).substr(0, 16), "DSN:DataSource=?");
    // Everything above was settled inside the library: the server runs, but not a single request
    // reached it.
    EXPECT_TRUE(srv->log().empty());
}

TEST_F(ClientLib, ConnectionRequestsAfterConnect) {
    Start();
    ConnOk();
    EXPECT_EQ(SetConnectOption(dbc, 101, 1), 0);
    // This option takes a text, so the 64-bit value carries a pointer, and the request carries the
    // characters it points to.
    EXPECT_EQ(SetConnectOption(dbc, 109, reinterpret_cast<uint64_t>("sales")), 0);
    EXPECT_EQ(SetConnectOption(dbc, 104, 1), 0);
    // 1 << 40 needs 41 bits and fails Fits32, so it is refused before a request is built. The -1
    // below has all 64 bits set, but Fits32 accepts it as a sign-extended 32-bit value.
    EXPECT_EQ(SetConnectOption(dbc, 101, uint64_t(1) << 40), -1);
    EXPECT_STREQ(dbc->err.state, "22003");
    EXPECT_EQ(SetConnectOption(dbc, 101, static_cast<uint64_t>(-1)), 0);   // -1 stays -1
    // Starts at zero because the upper half is never written; any other start value would leave
    // its high bits in the comparison with 7.
    uint64_t v = 0;   // a 64-bit slot: only its 32 low bits are written
    EXPECT_EQ(GetConnectOption(dbc, 101, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(Transact(dbc, 1), 0);
    EXPECT_EQ(GetVersion(dbc), 0);
    EXPECT_STREQ(dbc->svr_revision, "5.10.0000");
    // Two of the calls leave no line here: option 104, which succeeds without asking the server,
    // and the value that was too wide.
    const Lines want = {"SETCONNECTOPTION 77 101 1", "SETCONNECTOPTION 77 109 sales", "SETCONNECTOPTION 77 101 -1",
                        "GETCONNECTOPTION 77 101", "TRANSACT 77 1", "GETVER 77"};
    EXPECT_EQ(srv->log(), want);
}

TEST_F(ClientLib, DisconnectFreesStatementsAndClosesTheSocket) {
    Start();
    ConnOk();
    // Both statements stay open on purpose: Disconnect has to free them along with the connection,
    // so s1 and s2 must not be used after it.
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
    // The handle was reset to 0 by Disconnect, so this 77 comes from the new CONNECT and is not
    // left over from the first one.
    EXPECT_EQ(dbc->svr_handle, 77u);
}

// ---- statements and parameters ----

TEST_F(ClientLib, PrepareExecuteFetchWithBoundColumns) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(Prepare(s, "SELECT * FROM fruit", -3), 0);
    EXPECT_EQ(s->state, 2);
    int16_t n = 0;
    EXPECT_EQ(NumResultCols(s, &n), 0);
    EXPECT_EQ(n, 3);
    int32_t id = 0;
    // Six bytes hold five characters and the NUL: "apple" fits exactly, while "banana split" and
    // "cherry" do not.
    char name[6];
    double price = 0;
    int64_t ind_id = 0, ind_name = 0, ind_price = 0;
    // Bindings made between Prepare and Execute stay in force for the fetches that follow. Column
    // 3 arrives as text and is converted to a double on the way into price.
    ASSERT_EQ(BindCol(s, 1, SQL_C_LONG_CODE, &id, 4, &ind_id), 0);
    ASSERT_EQ(BindCol(s, 2, SQL_C_CHAR_CODE, name, sizeof name, &ind_name), 0);
    ASSERT_EQ(BindCol(s, 3, SQL_C_DOUBLE_CODE, &price, 8, &ind_price), 0);
    ASSERT_EQ(Execute(s), 0);
    EXPECT_EQ(Fetch(s), 0);   // "apple" fits
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(name, "apple");
    EXPECT_DOUBLE_EQ(price, 1.5);
    EXPECT_EQ(ind_name, 5);
    // 1 means success with information. The text is cut to fit with its NUL, but the indicator
    // gives the full length of 12, so the caller can tell how much is missing.
    EXPECT_EQ(Fetch(s), 1);
    EXPECT_STREQ(name, "banan");
    EXPECT_EQ(ind_name, 12);
    EXPECT_STREQ(s->err.state, "01004");
    EXPECT_EQ(ind_price, -1);
    // "cherry" needs seven bytes with its NUL, so this row too reports 1.
    EXPECT_EQ(Fetch(s), 1);
    EXPECT_EQ(id, 3);
    EXPECT_DOUBLE_EQ(price, 12.25);
    EXPECT_EQ(Fetch(s), 100);
    // A fetch past the end repeats 100 from what the statement remembers; the log below shows no
    // second FETCH.
    EXPECT_EQ(Fetch(s), 100);
    // All three rows and the end came in one block.
    const Lines want = {"ALLOCSTMT 77", "PREPARE 101 SELECT * FROM fruit", "EXECUTE 101", "FETCH 101"};
    EXPECT_EQ(srv->log(), want);
}


TEST_F(ClientLib, ParameterBlockCarriesEveryBoundValueOnEachExecution) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(Prepare(s, "INSERT INTO t VALUES (?, ?, ?)", -3), 0);
    int16_t np = 0;
    NumParams(s, &np);
    EXPECT_EQ(np, 3);
    int32_t id = 42;
    char name[16] = "";
    // Too large for 32 bits, whose lowest value is -2147483648. The wire has no 64-bit integer for
    // it, so it travels as character data.
    int64_t big = -5000000000;
    int64_t name_ind = -3;
    int64_t big_ind = 8;
    // SetParam keeps the pointers, not the values. What id, name and the indicators hold when
    // Execute runs is what gets sent, so the changes below need no new binding.
    ASSERT_EQ(SetParam(s, 1, SQL_C_LONG_CODE, 4, 10, 0, &id, nullptr), 0);
    ASSERT_EQ(SetParam(s, 2, CT_DEFAULT, 12, 15, 0, name, &name_ind), 0);
    ASSERT_EQ(SetParam(s, 3, CT_SBIGINT, -5, 19, 0, &big, &big_ind), 0);
    ASSERT_EQ(Execute(s), 0);
    id = 43;
    std::strcpy(name, "pear");
    name_ind = -1;   // NULL now
    ASSERT_EQ(Execute(s), 0);
    name_ind = -3;
    ASSERT_EQ(Execute(s), 0);
    // In the log a parameter reads [number:SQL type/C type pprecision,scale value]. Parameter 2
    // was bound with the default C type, which for SQL type 12 becomes character, shown as 1.
    const Lines want = {
        "ALLOCSTMT 77", "PREPARE 101 INSERT INTO t VALUES (?, ?, ?)",
        // an empty text goes out as an empty text; a 64-bit integer as its text
        "EXECUTE 101 [1:4/4 p10,0 42] [2:12/1 p15,0 ''] [3:-5/1 p19,0 '-5000000000']",
        "EXECUTE 101 [1:4/4 p10,0 43] [2:12/1 p15,0 NULL] [3:-5/1 p19,0 '-5000000000']",
        "EXECUTE 101 [1:4/4 p10,0 43] [2:12/1 p15,0 'pear'] [3:-5/1 p19,0 '-5000000000']"};
    EXPECT_EQ(srv->log(), want);
    int64_t rows = 0;
    EXPECT_EQ(RowCount(s, &rows), 0);
    // The count belongs to the latest execution; it is not a sum over the three.
    EXPECT_EQ(rows, 1);
}

TEST_F(ClientLib, ParameterBindingErrors) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    // Must be a writable array: SetParam changes the decimal comma to a point in the application's
    // own buffer, as checked below.
    char numeric[] = "12,5";
    int32_t v = 0;
    struct Case { uint16_t number; int16_t ctype; int16_t sqltype; int16_t scale; const char* state; };
    const Case cases[] = {
        {0, SQL_C_CHAR_CODE, 1, 0, "S1093"},      // no parameter 0
        {1, SQL_C_CHAR_CODE, 99, 0, "S1004"},     // no such SQL type
        {1, SQL_C_DATE_CODE, 4, 0, "07006"},      // a date cannot become an INTEGER
        {1, CT_WCHAR, 12, 0, "07006"},    // wide characters are not offered
        {1, SQL_C_CHAR_CODE, 2, -1, "S1094"},     // negative NUMERIC scale
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetParam(s, c.number, c.ctype, c.sqltype, 10, c.scale, &v, nullptr), -1) << c.state;
        EXPECT_STREQ(s->err.state, c.state);
    }
    EXPECT_EQ(SetParam(s, 1, SQL_C_CHAR_CODE, 2, 10, 1, numeric, nullptr), 0);
    EXPECT_STREQ(numeric, "12.5");   // the server reads only "." in NUMERIC text
    EXPECT_EQ(SetParam(s, 2, CT_DEFAULT, -4, 100, 0, numeric, nullptr), 0);   // LONGVARBINARY as binary
    // The vector counts from zero, so index 1 is parameter 2. Its default C type for LONGVARBINARY
    // is binary.
    EXPECT_EQ(s->params[1].ctype, SQL_C_BINARY_CODE);
    int64_t huge = int64_t(1) << 40;
    // Binding succeeds although the length is impossible, because the indicator is not examined
    // until Execute reads it.
    EXPECT_EQ(SetParam(s, 3, SQL_C_CHAR_CODE, 1, 10, 0, numeric, &huge), 0);
    ASSERT_EQ(Prepare(s, "INSERT INTO t VALUES (?, ?, ?)", -3), 0);
    srv->clear_log();
    EXPECT_EQ(Execute(s), -1);   // a length beyond the wire's 32 bits is refused, nothing sent
    EXPECT_STREQ(s->err.state, "22003");
    EXPECT_TRUE(srv->log().empty());
}

TEST_F(ClientLib, DataAtExecutionCollectsChunksAndSendsThemInOneBlock) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(Prepare(s, "INSERT INTO t VALUES (?, ?, ?)", -3), 0);
    int32_t id = 9;
    // Gives -400. Values of -100 and below encode data at execution together with an expected
    // length, here 300; the -2 below asks for the same without a length.
    int64_t dae = -100 - 300;   // SQL_LEN_DATA_AT_EXEC(300)
    int64_t dae2 = -2;
    char token1[] = "t1", token2[] = "t2";
    ASSERT_EQ(SetParam(s, 1, SQL_C_LONG_CODE, 4, 10, 0, &id, nullptr), 0);
    ASSERT_EQ(SetParam(s, 2, SQL_C_CHAR_CODE, -1, 1000, 0, token1, &dae), 0);
    ASSERT_EQ(SetParam(s, 3, SQL_C_CHAR_CODE, 12, 10, 0, token2, &dae2), 0);
    srv->clear_log();
    // 99 tells the caller to supply values. Nothing has been sent yet; the request waits until
    // ParamData finds no parameter left to fill.
    EXPECT_EQ(Execute(s), 99);
    EXPECT_EQ(Execute(s), -1);   // values still missing
    EXPECT_STREQ(s->err.state, "S1010");
    void* tok = nullptr;
    EXPECT_EQ(ParamData(s, &tok), 99);
    // The token is the value pointer given to SetParam, so the application can tell which
    // parameter is wanted. Parameter 1 is skipped because it was bound to ordinary data.
    EXPECT_EQ(tok, token1);
    const std::string chunk(200, 'x');
    EXPECT_EQ(PutData(s, chunk.data(), 200), 0);
    // The value is now 200 + 2 = 202 bytes. The expected length of 300 is not enforced: 202 bytes
    // are sent.
    EXPECT_EQ(PutData(s, "yz", -3), 0);   // chunks of any size are appended
    EXPECT_EQ(ParamData(s, &tok), 99);
    EXPECT_EQ(tok, token2);
    EXPECT_EQ(PutData(s, nullptr, -1), 0);   // NULL
    EXPECT_TRUE(srv->log().empty());
    // No parameter is left to fill, so this call sends the whole block and returns the result of
    // the execution itself. From then on no value is awaited, and the late PutData fails.
    EXPECT_EQ(ParamData(s, &tok), 0);
    const Lines want = {"EXECUTE 101 [1:4/4 p10,0 9] [2:-1/1 p1000,0 '" + chunk + "yz'] [3:12/1 p10,0 NULL]"};
    EXPECT_EQ(srv->log(), want);
    EXPECT_EQ(PutData(s, "late", -3), -1);
    EXPECT_STREQ(s->err.state, "S1000");
}

TEST_F(ClientLib, DataAtExecutionOfADirectStatementCompletesThatStatement) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    int64_t dae = -2;
    char token[] = "t";
    // Parameters can be bound before the statement has any text. One is bound here although the
    // text has two markers, and the block carries just that one.
    ASSERT_EQ(SetParam(s, 1, SQL_C_CHAR_CODE, 12, 10, 0, token, &dae), 0);
    srv->clear_log();
    // The statement text must outlive this call: it is kept in the statement record until the last
    // value arrives and then goes out as an EXECDIRECT, not an EXECUTE.
    EXPECT_EQ(ExecDirect(s, "SELECT * FROM fruit WHERE id = ? AND name = ?", -3), 99);
    void* tok = nullptr;
    EXPECT_EQ(ParamData(s, &tok), 99);
    EXPECT_EQ(PutData(s, "abc", 3), 0);
    EXPECT_EQ(ParamData(s, &tok), 0);
    const Lines want = {"EXECDIRECT 101 [1:12/1 p10,0 'abc'] SELECT * FROM fruit WHERE id = ? AND name = ?"};
    EXPECT_EQ(srv->log(), want);
    EXPECT_EQ(Fetch(s), 0);   // the direct statement's result is there
}

TEST_F(ClientLib, StatementRequests) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    EXPECT_EQ(FreeStmt(s, 4), -1);
    EXPECT_STREQ(s->err.state, "S1092");
    // Starts at 99 so that the 0 expected below proves that the option was written. This option
    // leaves no line in the log; option 0 further down does and gets 7 from the server.
    uint32_t v = 99;
    EXPECT_EQ(GetStmtOption(s, 4, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(SetStmtOption(s, 0, 30), 0);
    EXPECT_EQ(SetStmtOption(s, 0, uint64_t(1) << 33), -1);
    EXPECT_STREQ(s->err.state, "22003");
    EXPECT_EQ(GetStmtOption(s, 0, &v), 0);
    EXPECT_EQ(v, 7u);
    // An explicit length of 2 sends 'c1' and ignores the rest of the text.
    EXPECT_EQ(SetCursorName(s, "c1xx", 2), 0);
    char name[6];
    int16_t nl = 0;
    EXPECT_EQ(GetCursorName(s, name, sizeof name, &nl), 0);
    EXPECT_STREQ(name, "SQL_C");
    // The length of the whole name, although just five characters of it fit into the buffer.
    EXPECT_EQ(nl, 10);
    EXPECT_EQ(Cancel(s), 0);
    int16_t n = 0;
    Stmtbuf* fresh = Stmt();
    // A statement that was never prepared has no result to describe, so this is refused without a
    // request.
    EXPECT_EQ(NumResultCols(fresh, &n), -1);
    EXPECT_STREQ(fresh->err.state, "S1010");
    // Option 1 drops the statement, so s must not be used afterwards.
    EXPECT_EQ(FreeStmt(s, 1), 0);
    const Lines want = {"ALLOCSTMT 77", "SETSTMTOPTION 101 0 30", "GETSTMTOPTION 101 0", "SETCURSORNAME 101 'c1'",
                        "GETCURSORNAME 101", "CANCEL 101", "ALLOCSTMT 77", "FREESTMT 101 1"};
    EXPECT_EQ(srv->log(), want);
}

// ---- fetch ----

TEST_F(ClientLib, RowsSplitAcrossBlocksAndSmallBlocks) {
    Script sc = BaseScript();
    sc.split_after_col = 1;
    sc.rows_per_block = 1;
    Start(sc);
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), 0);
    std::vector<std::string> got;
    while (Fetch(s) != 100) {
        int32_t id = 0;
        char name[32];
        int64_t ind = 0;
        // Column 2 is read before column 1 on purpose: the row is held in the statement record, so
        // its columns can be taken in any order, even for row 1, whose columns arrive in two
        // blocks.
        ASSERT_EQ(GetData(s, 2, SQL_C_CHAR_CODE, name, sizeof name, &ind), 0);
        ASSERT_EQ(GetData(s, 1, SQL_C_LONG_CODE, &id, 4, &ind), 0);
        got.push_back(std::to_string(id) + name);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1apple", "2banana split", "3cherry"}));
    // Row 1 in two blocks, then one row a block; the last row's block also holds the end.
    const Lines want = {"ALLOCSTMT 77", "EXECDIRECT 101 SELECT * FROM fruit", "FETCH 101", "FETCH 101", "FETCH 101",
                        "FETCH 101"};
    EXPECT_EQ(srv->log(), want);
}

TEST_F(ClientLib, GetDataContinuesATruncatedValueAndConverts) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), 0);
    ASSERT_EQ(Fetch(s), 0);
    ASSERT_EQ(Fetch(s), 0);   // banana split, NULL
    char part[6];
    int64_t ind = 0;
    std::string whole;
    // The value comes out in pieces of five characters: "banan", "a spl" and "it". The indicator
    // gives what was left before each piece: 12, then 12 - 5 = 7. After the last piece the column
    // counts as drained and the next call returns 100.
    EXPECT_EQ(GetData(s, 2, SQL_C_CHAR_CODE, part, sizeof part, &ind), 1);
    EXPECT_EQ(ind, 12);
    EXPECT_STREQ(s->err.state, "01004");
    whole += part;
    EXPECT_EQ(GetData(s, 2, SQL_C_CHAR_CODE, part, sizeof part, &ind), 1);
    EXPECT_EQ(ind, 7);
    whole += part;
    EXPECT_EQ(GetData(s, 2, SQL_C_CHAR_CODE, part, sizeof part, &ind), 0);
    whole += part;
    EXPECT_EQ(GetData(s, 2, SQL_C_CHAR_CODE, part, sizeof part, &ind), 100);
    EXPECT_EQ(whole, "banana split");
    EXPECT_EQ(GetData(s, 3, SQL_C_CHAR_CODE, part, sizeof part, &ind), 0);
    EXPECT_EQ(ind, -1);
    // A null indicator would be an error for a NULL not yet delivered, but the call before has
    // handed it out, so the answer is 100.
    EXPECT_EQ(GetData(s, 3, SQL_C_CHAR_CODE, part, sizeof part, nullptr), 100);
    char text[16];
    VC_Date d{};
    // A refused conversion does not use up the value: the next call still reads it as text.
    EXPECT_EQ(GetData(s, 1, SQL_C_DATE_CODE, &d, sizeof d, &ind), -1);
    EXPECT_STREQ(s->err.state, "07006");
    EXPECT_EQ(GetData(s, 1, SQL_C_CHAR_CODE, text, sizeof text, &ind), 0);   // LONG 2 as text
    EXPECT_STREQ(text, "2");
    EXPECT_EQ(GetData(s, 1, SQL_C_CHAR_CODE, text, sizeof text, &ind), 100);
    EXPECT_EQ(GetData(s, 4, SQL_C_CHAR_CODE, text, sizeof text, &ind), -1);
    EXPECT_STREQ(s->err.state, "S1002");
}

TEST_F(ClientLib, NullWithoutIndicatorIsAnError) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), 0);
    Fetch(s);
    Fetch(s);
    char text[8];
    // NULL can be reported through the indicator alone, so without one the call has to fail
    // instead of leaving the caller with an untouched buffer.
    EXPECT_EQ(GetData(s, 3, SQL_C_CHAR_CODE, text, sizeof text, nullptr), -1);
    EXPECT_STREQ(s->err.state, "22002");
}

TEST_F(ClientLib, FetchStatesAndExtendedFetch) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    EXPECT_EQ(Fetch(s), -1);
    EXPECT_STREQ(s->err.state, "24000");
    ASSERT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), 0);
    uint64_t count = 9;
    uint16_t status = 9;
    // Fetch type 2 asks for the first row. The default cursor can just move on, which is type 1.
    EXPECT_EQ(ExtendedFetch(s, 2, 0, &count, &status), -1);   // forward only
    EXPECT_STREQ(s->err.state, "24000");
    EXPECT_EQ(ExtendedFetch(s, 1, 0, &count, &status), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(status, 0);
    ExtendedFetch(s, 1, 0, &count, &status);
    ExtendedFetch(s, 1, 0, &count, &status);
    // Both are set back to 9 so that a write at the end of the result can be seen: the count
    // becomes 0 and the status stays as it was.
    count = 9;
    status = 9;
    EXPECT_EQ(ExtendedFetch(s, 1, 0, &count, &status), 100);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(status, 9);   // nothing written for the end
    // Row 5 lies outside the rowset, which holds one row at most.
    EXPECT_EQ(SetPos(s, 5, 0, 0), -1);
    EXPECT_STREQ(s->err.state, "S1107");

    // A dynamic cursor asks the server for every row by position.
    Stmtbuf* d = Stmt();
    // Option 6 is the cursor type and 2 means dynamic. It is set before the execution, and the log
    // is cleared after it, so that just the positioned fetches remain to be compared.
    ASSERT_EQ(SetStmtOption(d, 6, 2), 0);
    ASSERT_EQ(ExecDirect(d, "SELECT * FROM fruit", -3), 0);
    srv->clear_log();
    EXPECT_EQ(Fetch(d), 0);
    EXPECT_EQ(Fetch(d), 0);
    EXPECT_EQ(ExtendedFetch(d, 3, 2, &count, &status), 0);
    // Plain Fetch turns into type 1 (next) with row 0 on such a cursor, while type 3 (absolute)
    // passes its row number 2 through. 102 is the second statement of this test.
    EXPECT_EQ(srv->log(), (Lines{"EXTENDEDFETCH 102 1 0", "EXTENDEDFETCH 102 1 0", "EXTENDEDFETCH 102 3 2"}));
}

TEST_F(ClientLib, SetPosSendsBoundValuesAndFetchedOnesForUnboundColumns) {
    Start();
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), 0);
    char name[16];
    int64_t ind = 0;
    ASSERT_EQ(BindCol(s, 2, SQL_C_CHAR_CODE, name, sizeof name, &ind), 0);
    ASSERT_EQ(Fetch(s), 0);
    std::strcpy(name, "quince");
    // After the fetch ind still holds 5, the length of "apple", which is one short for "quince".
    // -3 makes the text's own terminator decide.
    ind = -3;
    srv->clear_log();
    EXPECT_EQ(SetPos(s, 1, 2, 0), 0);
    EXPECT_EQ(SetPos(s, 1, 4, 0), 0);
    // Option 2 updates the row, so the unbound columns are sent with their fetched values 1 and
    // 1.50. Option 4 adds a row, where unbound columns have no value of their own and go out as
    // NULL.
    EXPECT_EQ(srv->log(), (Lines{"SETPOS 101 1 2 0 1 'quince' '1.50'", "SETPOS 101 1 4 0 NULL 'quince' NULL"}));
}

TEST_F(ClientLib, ServerRowErrorAndLostServer) {
    Script sc = BaseScript();
    // Rows count from zero here: the first fetch succeeds and the second one meets the error.
    sc.row_error_at = 1;
    Start(sc);
    ConnOk();
    Stmtbuf* s = Stmt();
    ASSERT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), 0);
    EXPECT_EQ(Fetch(s), 0);
    EXPECT_EQ(Fetch(s), -1);
    EXPECT_STREQ(s->err.state, "22012");
    // An error from the server keeps its own text, without the [QNODBC] prefix that LogErr gives
    // to errors of the library.
    EXPECT_STREQ(s->err.text, "Division by zero");
    // The row error ended the result, so the statement has to be executed again before it can be
    // fetched from.
    EXPECT_EQ(Fetch(s), -1);
    EXPECT_STREQ(s->err.state, "24000");
    // A server that goes away in the middle of a fetch: 08S01, and the connection knows it.
    srv->script().die_at_fetch = 2;
    ASSERT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), 0);
    EXPECT_EQ(Fetch(s), -1);
    EXPECT_STREQ(s->err.state, "08S01");
    // The loss closes the socket but keeps the Msg, so later calls fail in an orderly way until
    // Disconnect releases it.
    EXPECT_EQ(dbc->msg->socket, -1);
    EXPECT_EQ(ExecDirect(s, "SELECT * FROM fruit", -3), -1);
    // Returns 1 and not -1: the server could not be told, but the record is cleaned up and can be
    // freed or connected again.
    EXPECT_EQ(Disconnect(dbc), 1);
    EXPECT_STREQ(dbc->err.state, "01002");
    EXPECT_EQ(dbc->msg, nullptr);
}

TEST_F(ClientLib, ProtocolErrorAnswerIsAFailedExchangeOnAnOpenConnection) {
    Start();
    ConnOk();
    // An id the server has no handler for: it answers a single zero short.
    const int16_t rc = ConnCall(dbc, 43, [](Msg*) {}, [](Msg*, int16_t) {});
    // The zero is not the id that was sent, so the exchange fails at the id check. ConnCall then
    // records the error through WireFailure, which chooses S1000 over 08S01 because the socket is
    // still open.
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(dbc->err.state, "S1000");
    EXPECT_STREQ(dbc->err.text, "[QNODBC]MsgChkMsgID");
    EXPECT_EQ(Transact(dbc, 0), 0);   // the connection goes on
}

// ---- catalog and information ----

TEST_F(ClientLib, CatalogRequestsCarryTheirArguments) {
    Script sc = BaseScript();
    Result tables;
    tables.cols = {{"TABLE_NAME", SQL_C_CHAR_CODE, 12}};
    tables.rows = {{fakesvr::Text("fruit")}};
    sc.sql["#TABLES"] = tables;
    Start(sc);
    ConnOk();
    Stmtbuf* s = Stmt();
    srv->clear_log();
    // A null pointer goes out as NULL, meaning that the argument is absent. An empty text goes out
    // as '' and is a different request, as the second group of calls shows.
    const char* none[4] = {nullptr, nullptr, nullptr, nullptr};
    const int16_t nts[4] = {-3, -3, -3, -3};
    ASSERT_EQ(Catalog(s, ID_TABLES, none, nts, 4, nullptr, 0, nullptr, 0), 0);
    // A catalog call counts as an execution: the state is 3 without any Prepare, and its rows are
    // read with the ordinary Fetch and GetData.
    EXPECT_EQ(s->state, 3);
    char name[32];
    int64_t ind = 0;
    ASSERT_EQ(Fetch(s), 0);
    ASSERT_EQ(GetData(s, 1, SQL_C_CHAR_CODE, name, sizeof name, &ind), 0);
    EXPECT_STREQ(name, "fruit");
    EXPECT_EQ(Fetch(s), 100);
    const char* three[3] = {"", "own", "fruitxx"};
    // The 5 cuts "fruitxx" to 'fruit', while -3 takes a text up to its NUL.
    const int16_t lens[3] = {-3, -3, 5};
    const uint16_t stat[2] = {0, 1};
    const uint16_t special_pre[1] = {1};
    const uint16_t type[1] = {4};
    ASSERT_EQ(Catalog(s, ID_STATISTICS, three, lens, 3, nullptr, 0, stat, 2), 0);
    // The numbers in pre are written before the texts and those in post after them, which gives 1
    // '' 'own' 'fruit' 0 1. GETTYPEINFO below has a leading number and no texts at all.
    ASSERT_EQ(Catalog(s, ID_SPECIALCOLUMNS, three, lens, 3, special_pre, 1, stat, 2), 0);
    ASSERT_EQ(Catalog(s, ID_GETTYPEINFO, nullptr, nullptr, 0, type, 1, nullptr, 0), 0);
    ASSERT_EQ(Catalog(s, ID_TABLEPRIVILEGES, three, lens, 3, nullptr, 0, nullptr, 0), 0);
    const Lines want = {"TABLES 101 NULL NULL NULL NULL", "FETCH 101", "STATISTICS 101 '' 'own' 'fruit' 0 1",
                        "SPECIALCOLUMNS 101 1 '' 'own' 'fruit' 0 1", "GETTYPEINFO 101 4",
                        "TABLEPRIVILEGES 101 '' 'own' 'fruit'"};
    EXPECT_EQ(srv->log(), want);
}

TEST_F(ClientLib, InformationAndDescriptionCalls) {
    Start();
    ConnOk();
    // For this information type the buffer is input as well as output: its text travels with the
    // request and comes back behind "out:".
    char buf[2000] = "status";
    int16_t len = 0;
    EXPECT_EQ(GetInfo(dbc, 1001, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, "out:status");
    EXPECT_EQ(len, 10);
    char small[4];
    // Four bytes take "lib" and the NUL. The call returns 1 for the cut, and len gives the full
    // 12.
    EXPECT_EQ(GetInfo(dbc, 6, small, sizeof small, &len), 1);
    EXPECT_STREQ(small, "lib");
    EXPECT_EQ(len, 12);
    uint16_t txn = 0;
    EXPECT_EQ(GetInfo(dbc, 46, &txn, 0, &len), 0);   // a number: written at its width
    EXPECT_EQ(txn, 2);
    EXPECT_EQ(GetInfo(dbc, 999, buf, sizeof buf, &len), -1);
    EXPECT_STREQ(dbc->err.state, "S1096");

    Stmtbuf* s = Stmt();
    char name[8];
    int16_t nl = 0, type = 0, scale = 0, nullable = 0;
    uint64_t prec = 0;
    EXPECT_EQ(DescribeCol(s, 1, name, sizeof name, &nl, &type, &prec, &scale, &nullable), -1);
    EXPECT_STREQ(s->err.state, "24000");
    ASSERT_EQ(Prepare(s, "SELECT * FROM fruit", -3), 0);
    EXPECT_EQ(DescribeCol(s, 4, name, sizeof name, &nl, &type, &prec, &scale, &nullable), -1);
    EXPECT_STREQ(s->err.state, "S1002");
    EXPECT_EQ(DescribeCol(s, 2, name, sizeof name, &nl, &type, &prec, &scale, &nullable), 0);
    EXPECT_STREQ(name, "NAME");
    EXPECT_EQ(type, 12);
    EXPECT_EQ(prec, 10u);
    int64_t num = 0;
    // The attribute decides which output is filled: attribute 1 is the name and goes into the
    // buffer, while attribute 2 is the SQL type and goes into num.
    EXPECT_EQ(ColAttributes(s, 1, 1, name, sizeof name, &nl, &num), 0);
    EXPECT_STREQ(name, "ID");
    EXPECT_EQ(ColAttributes(s, 3, 2, name, sizeof name, &nl, &num), 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(DescribeParam(s, 0, &type, &prec, &scale, &nullable), -1);
    EXPECT_STREQ(s->err.state, "S1093");
    EXPECT_EQ(DescribeParam(s, 1, &type, &prec, &scale, &nullable), 0);
    EXPECT_EQ(type, 1);   // an unknown type is reported as CHAR(255)
    EXPECT_EQ(prec, 255u);
}

TEST_F(ClientLib, TwoConnectionsAreIndependent) {
    Start();
    ConnOk();
    Dbc* second = nullptr;
    ASSERT_EQ(AllocConnect(env, &second), 0);
    ASSERT_EQ(DriverConnect(second, Cs().c_str(), -3, nullptr, 0, nullptr), 0);
    Stmtbuf* a = Stmt();
    Stmtbuf* b = nullptr;
    ASSERT_EQ(AllocStmt(second, &b), 0);
    ASSERT_EQ(ExecDirect(a, "SELECT * FROM fruit", -3), 0);
    ASSERT_EQ(ExecDirect(b, "SELECT * FROM fruit", -3), 0);
    int32_t ia = 0, ib = 0;
    int64_t ind = 0;
    // The fetches are interleaved on purpose. If the connections shared a position or a buffer, a
    // would not stand on row 2 while b stands on row 1.
    ASSERT_EQ(Fetch(a), 0);
    ASSERT_EQ(Fetch(a), 0);
    ASSERT_EQ(Fetch(b), 0);
    GetData(a, 1, SQL_C_LONG_CODE, &ia, 4, &ind);
    GetData(b, 1, SQL_C_LONG_CODE, &ib, 4, &ind);
    EXPECT_EQ(ia, 2);
    EXPECT_EQ(ib, 1);
    EXPECT_EQ(FreeEnv(env), -1);   // connections left
    // The second connection is released here because TearDown knows just the fixture's own dbc,
    // and FreeEnv would otherwise refuse.
    EXPECT_EQ(Disconnect(second), 0);
    EXPECT_EQ(FreeConnect(second), 0);
    EXPECT_EQ(Fetch(a), 0);   // the first connection is untouched
}

// A raw peer that answers the connect with a frame announcing more than the 4000-byte receive
// buffer: the client refuses it as a broken stream and keeps no socket.
TEST(ClientWire, OversizedFrameEndsTheConnection) {
    int lsock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0 in the zeroed address, so the system picks a free one, and getsockname
    // reads it back for the connect string.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &l);
    listen(lsock, 1);
    std::thread peer([lsock] {
        const int s = accept(lsock, nullptr, nullptr);
        uint8_t buf[4000];
        (void)!read(s, buf, sizeof buf);   // HELLO and CONNECT
        // Big-endian: 0x16BB is 5819 and 0x1388 is 5000. No body follows, so the client has to
        // reject the frame on the announced length alone; waiting for the 5000 bytes would block.
        const uint8_t header[4] = {0x16, 0xBB, 0x13, 0x88};   // magic 5819, length 5000
        (void)!write(s, header, sizeof header);
        (void)!read(s, buf, sizeof buf);   // until the client closes
        close(s);
    });
    CltEnv* env = nullptr;
    Dbc* dbc = nullptr;
    AllocEnv(&env);
    AllocConnect(env, &dbc);
    const std::string cs = "Server=127.0.0.1;Port=" + std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(DriverConnect(dbc, cs.c_str(), -3, nullptr, 0, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "08S01");
    EXPECT_EQ(dbc->err.native, 103);
    EXPECT_STREQ(dbc->err.text, "[QNODBC]FrameRead:invalid length");
    EXPECT_EQ(dbc->msg, nullptr);
    // The peer's last read waits for the client's close, so the join also depends on the client
    // having let go of its socket.
    peer.join();
    close(lsock);
    FreeConnect(dbc);
    FreeEnv(env);
}

// Every output pointer may be null: each call still does its work and reports its code.
TEST_F(ClientLib, NullOutputPointersAreAccepted) {
    Start();
    ASSERT_EQ(DriverConnect(dbc, Cs().c_str(), -3, nullptr, 0, nullptr), 0);
    Stmtbuf* s = Stmt();
    ASSERT_EQ(Prepare(s, "SELECT * FROM fruit", -3), 0);
    EXPECT_EQ(NumResultCols(s, nullptr), 0);
    EXPECT_EQ(NumParams(s, nullptr), 0);
    EXPECT_EQ(DescribeCol(s, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(DescribeParam(s, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ColAttributes(s, 1, 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ColAttributes(s, 1, 2, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetCursorName(s, nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetStmtOption(s, 0, nullptr), 0);
    EXPECT_EQ(GetConnectOption(dbc, 101, nullptr), 0);
    EXPECT_EQ(GetInfo(dbc, 6, nullptr, 0, nullptr), 0);
    ASSERT_EQ(Execute(s), 0);
    EXPECT_EQ(ExtendedFetch(s, 1, 0, nullptr, nullptr), 0);
    // Unlike the calls above, this one returns 1: the whole text is still undelivered, which
    // counts as truncation and records 01004.
    EXPECT_EQ(GetData(s, 2, SQL_C_CHAR_CODE, nullptr, 0, nullptr), 1);   // nothing copied: truncated
    EXPECT_EQ(RowCount(s, nullptr), 0);
    EXPECT_EQ(FreeStmt(s, 0), 0);
    // RowCount and FreeStmt have left the error record in place. Reading it with null pointers
    // still consumes it, so the next call returns 100.
    EXPECT_EQ(Error(nullptr, nullptr, s, nullptr, nullptr, nullptr, 0, nullptr), 0);   // the 01004 above
    EXPECT_EQ(Error(nullptr, nullptr, s, nullptr, nullptr, nullptr, 0, nullptr), 100);
    // The exception to the rule: a new statement whose handle cannot be returned would be lost, so
    // the call is refused, and the error is kept on the connection because there is no statement
    // to hold it.
    EXPECT_EQ(AllocStmt(dbc, nullptr), -1);
    EXPECT_STREQ(dbc->err.state, "S1009");
}
}  // namespace
