// Session process: the handshake, replies and their error records, requests without handler,
// batching, the connection options, and every way a session ends (DISCONNECT, failed connect,
// protocol errors before the connect, a client that goes away, SIGTERM) with its exit status
// and log lines. Each session runs SvrMain in a forked child on a loopback pair; the test
// speaks the wire as a client.
#include "server/svrmain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/inival.h"
#include "common/qnnet.h"
#include "common/valcodec.h"
#include "engine/api/con.h"
#include "engine/api/odbcapi.h"
#include "server/sales_fixture.h"
#include "server/svrconn.h"
#include "tests/support/child.h"
#include "tests/support/fixture_users.h"
#include "tests/support/netpair.h"
#include "tests/support/wireclient.h"

namespace {

const std::vector<std::string> kLogin = {"sales", "ann", "pw", "", "", "", "", "app1"};

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeSalesSource(dir));
    }

    // Starts a session process and returns the client's end.
    // monitor: the session copies its input there.
    Msg* Start(const std::string& monitor = "") {
        np = std::make_unique<NetPair>();
        const int server = np->server, client = np->client, listener = np->listener;
        pid = ForkPeer([=] {
            close(client);
            close(listener);
            char path[INI_PATH_SIZE] = {};
            IniStamp stamp;
            if (checkIniFile(path, &stamp) == -1) setIniFileError(1);
            if (!monitor.empty()) QNInitNetMonitor(monitor.c_str(), "");
            SvrMain(server);
        });
        np->CloseServer();
        c = WireClient(np->client);
        return c.get();
    }

    // HELLO and CONNECT; the CONNECT reply with its trailing version and flags checked.
    WireReply Connect(const std::vector<std::string>& fields = kLogin) {
        WireHello(c.get());
        WireConnect(c.get(), fields);
        WireReply r = WireRead(c.get());
        if (r.arrived && !r.zero_short) {
            EXPECT_EQ(MsgGetShort(c.get()), 300);
            EXPECT_EQ(MsgGetLong(c.get()), 0);
            EXPECT_TRUE(MsgEOM(c.get()));
        }
        return r;
    }

    int Disconnect(int32_t hdbc) {
        WireRequest(c.get(), 9, hdbc);
        MsgSend(c.get());
        const WireReply r = WireRead(c.get());
        EXPECT_EQ(r.id, 9);
        EXPECT_EQ(r.handle, hdbc);
        EXPECT_EQ(r.rc, 0);
        return WaitExit(pid);
    }

    std::string Log() { return ReadFile(dir.Path("vuzedor.log")); }

    ScratchDir dir;
    std::unique_ptr<NetPair> np;
    MsgPtr c;
    pid_t pid = -1;
};

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST_F(Session, ConnectsServesAndDisconnects) {
    Start();
    const WireReply r = Connect();
    ASSERT_TRUE(r.arrived);
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.rc, 0) << r.state << " " << r.text;
    EXPECT_NE(r.handle, 0);

    // A connection option; the log shows the request and its return code at level 4.
    WireRequest(c.get(), 42, r.handle);
    MsgPutShort(c.get(), 112);
    MsgSend(c.get());
    const WireReply opt = WireRead(c.get());
    EXPECT_EQ(opt.id, 42);
    EXPECT_EQ(opt.rc, 0);
    EXPECT_EQ(MsgGetChar(c.get()), 3);   // a 32-bit Variant

    EXPECT_EQ(Disconnect(r.handle), 0);
    const std::string log = Log();
    EXPECT_TRUE(Has(log, "Connecting client application is app1")) << log;
    EXPECT_TRUE(Has(log, "Recv: [42] GETCONNECTOPTION")) << log;
    EXPECT_TRUE(Has(log, "Retn: 0 = SQL_SUCCESS")) << log;
    EXPECT_TRUE(Has(log, "Recv: [9] DISCONNECT")) << log;
    EXPECT_FALSE(Has(log, "pw")) << log;
}

TEST_F(Session, RequestsWithoutHandlerAnswerAZeroShortAndTheSessionGoesOn) {
    Start();
    const WireReply r = Connect();
    ASSERT_EQ(r.rc, 0);
    // No handler: names without one, empty slots, ids above 74, an EXECUTE naming no statement
    // of the session, and a second CONNECT, which would replace the connected connection.
    for (uint16_t id : {43, 1, 0, 25, 75, 1001, 12, 7}) {
        WireRequest(c.get(), id, r.handle);
        MsgPutLong(c.get(), 0);
        MsgSend(c.get());
        const WireReply z = WireRead(c.get());
        EXPECT_TRUE(z.zero_short) << id;
        EXPECT_TRUE(MsgEOM(c.get())) << id;
    }
    EXPECT_EQ(Disconnect(r.handle), 0);
    const std::string log = Log();
    EXPECT_TRUE(Has(log, "Protocol Error: Invalid message ID: 43")) << log;
    EXPECT_TRUE(Has(log, "Protocol Error: Invalid message ID: 75")) << log;
    EXPECT_TRUE(Has(log, "Protocol Error: Invalid message ID: 7")) << log;
}

TEST_F(Session, TwoRequestsInOneFrameGetBothRepliesInOneFrame) {
    Start();
    const WireReply r = Connect();
    ASSERT_EQ(r.rc, 0);
    for (int16_t option : {101, 109}) {
        WireRequest(c.get(), 42, r.handle);
        MsgPutShort(c.get(), option);
    }
    MsgSend(c.get());
    const WireReply first = WireRead(c.get());
    EXPECT_EQ(first.id, 42);
    MsgRcvEnd(c.get());
    EXPECT_TRUE(MsgAvailable(c.get()));   // the second reply came in the same frame
    const WireReply second = WireRead(c.get());
    EXPECT_EQ(second.id, 42);
    EXPECT_EQ(MsgGetChar(c.get()), 5);     // the current qualifier is text
    EXPECT_EQ(Disconnect(r.handle), 0);
}

TEST_F(Session, ConnectionOptionsTravelAsVariants) {
    Start();
    const WireReply r = Connect();
    ASSERT_EQ(r.rc, 0);
    struct Case {
        uint16_t id;
        int16_t option;
        int16_t rc;
        const char* state;  // of the error record, for -1
        int32_t value;      // GETCONNECTOPTION's 32-bit answer
        int kind;           // GETCONNECTOPTION's Variant kind
    };
    const Case cases[] = {
        {42, 112, 0, "", 1024, 3},      // packet size
        {42, 102, 0, "", 1, 3},         // autocommit
        {42, 109, 0, "", 0, 5},         // current qualifier: text
        {42, 101, -1, "S1C00", 0, 3},   // not offered: the Variant still follows
    };
    for (const Case& k : cases) {
        WireRequest(c.get(), k.id, r.handle);
        MsgPutShort(c.get(), k.option);
        MsgSend(c.get());
        const WireReply o = WireRead(c.get());
        EXPECT_EQ(o.id, k.id);
        EXPECT_EQ(o.rc, k.rc) << k.option << " " << o.state << " " << o.text;
        if (k.rc == -1) {
            EXPECT_EQ(o.state, k.state) << k.option;
        }
        if (k.id == 42) {
            int16_t kind = 0;
            char value[300] = {};
            MsgGetVariant(c.get(), &kind, value, sizeof value);
            EXPECT_EQ(kind, k.kind) << k.option;
            if (kind == 3 && k.rc == 0) {
                int32_t v;
                std::memcpy(&v, value, 4);
                EXPECT_EQ(v, k.value) << k.option;
            }
        }
    }
    // An option the engine refuses: the reply carries the connection's error record.
    WireRequest(c.get(), 50, r.handle);
    MsgPutShort(c.get(), 9999);
    const int32_t one = 1;
    MsgPutVariant(c.get(), 3, &one, 4);
    MsgSend(c.get());
    const WireReply bad = WireRead(c.get());
    EXPECT_EQ(bad.rc, -1);
    EXPECT_EQ(bad.state.size(), 5u);
    EXPECT_NE(bad.state, "00000");
    EXPECT_FALSE(bad.text.empty());
    EXPECT_EQ(Disconnect(r.handle), 0);
}

TEST_F(Session, HandshakeFailuresEndTheSession) {
    struct Case {
        const char* name;
        uint16_t first;                   // id of the first message
        uint16_t frame;                   // frame size HELLO announces
        std::vector<std::string> login;   // CONNECT's fields; empty: a GETCONNECTOPTION instead
        bool zero_short;                  // answered by the protocol-error message
        int16_t rc;                       // else the CONNECT reply's return code (0: none)
        const char* state;
        int status;
        const char* logged;
    };
    const Case cases[] = {
        {"first not HELLO", 7, 4000, kLogin, true, 0, "", 1, "Protocol Error: MsgChkMsgID: -1"},
        {"second not CONNECT", 1001, 4000, {}, true, 0, "", 1, "Protocol Error: MsgChkMsgID: -1"},
        {"frame size", 1001, 2000, kLogin, false, 0, "", 1, "SvrConnect: LenMax = 2000"},
        {"unknown source", 1001, 4000, {"nosuch", "ann", "pw", ""}, false, -1, nullptr, 2,
         "Server aborting: failed to connect"},
        {"pass-through", 1001, 4000, {"sales", "ann", "pw", "", "", "", "", "app", "dsn=sales;rdsn=other"}, false,
         -1, "28000", 2, "Server aborting: failed to connect"},
    };
    for (const Case& k : cases) {
        Start();
        if (k.first == 1001) {
            WireHello(c.get(), k.frame);
        } else {
            WireConnect(c.get(), k.login);
        }
        if (k.login.empty()) {
            WireRequest(c.get(), 42, 0);
            MsgPutShort(c.get(), 101);
            MsgSend(c.get());
        } else {
            WireConnect(c.get(), k.login);
        }
        const WireReply r = WireRead(c.get(), 5);
        if (k.zero_short) {
            EXPECT_TRUE(r.zero_short) << k.name;
        } else if (k.rc != 0) {
            EXPECT_EQ(r.id, 7) << k.name;
            EXPECT_EQ(r.rc, k.rc) << k.name;
            if (k.state) {
                EXPECT_EQ(r.state, k.state) << k.name;
            }
            EXPECT_FALSE(r.text.empty()) << k.name;
        } else {
            EXPECT_FALSE(r.arrived) << k.name;
        }
        EXPECT_EQ(WaitExit(pid), k.status) << k.name;
        EXPECT_TRUE(Has(Log(), k.logged)) << k.name << "\n" << Log();
    }
}

// Every id with truncated, odd and oversized bodies: each request gets a reply or the
// protocol-error answer and the session serves on (DISCONNECT, which ends it, comes last).
TEST_F(Session, MalformedRequestsNeverEndTheSession) {
    Start();
    const WireReply r = Connect();
    ASSERT_EQ(r.rc, 0);
    unsigned seed = 26;
    const auto bytes = [&](int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(rand_r(&seed)));
        return b;
    };
    const std::vector<std::string> bodies = {
        "",                                     // not even a handle
        std::string("\x00\x00", 2),             // half a handle
        "HNDL",                                 // a handle of nothing
        "HNDL" + std::string("\x00\x65", 2),    // option 101, no Variant
        "HNDL" + std::string("\x00\x70\x09", 3),  // option 112, a Variant of an unknown kind
        "HNDL" + std::string("\x00\x6d\x05\x3f\xff\xff\xff", 7),   // a text Variant longer than the message
    };
    for (int id = 0; id <= 80; ++id) {
        if (id == 9) continue;
        for (size_t b = 0; b <= bodies.size(); ++b) {
            std::string body = b < bodies.size() ? bodies[b] : "HNDL" + bytes(static_cast<int>(rand_r(&seed) % 600));
            if (body.compare(0, 4, "HNDL") == 0) {
                const char h[4] = {static_cast<char>(r.handle >> 24), static_cast<char>(r.handle >> 16),
                                   static_cast<char>(r.handle >> 8), static_cast<char>(r.handle)};
                body.replace(0, 4, h, 4);
            }
            MsgSndBegin(c.get());
            MsgPutShort(c.get(), static_cast<int16_t>(id));
            MsgPutBytes(c.get(), body.data(), static_cast<long>(body.size()));
            MsgSend(c.get());
            const WireReply a = WireRead(c.get());
            ASSERT_TRUE(a.arrived) << "id " << id << " body " << b;
            EXPECT_TRUE(a.zero_short || a.id == id) << "id " << id << " body " << b;
            MsgRcvEnd(c.get());
        }
    }
    EXPECT_EQ(Disconnect(r.handle), 0);
}

// The validation of the INI decides whether a data source may be connected to: an error in
// the source's section refuses the connect with the engine's text.
TEST_F(Session, AnErrorInTheSourcesSectionRefusesTheConnect) {
    const std::string ini = ReadFile(dir.Path("orvexsd.ini"));
    WriteFile(dir.Path("orvexsd.ini"), ini + "NoSuchDirective=1\n");
    Start();
    const WireReply r = Connect();
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.rc, -1);
    EXPECT_FALSE(r.text.empty());
    EXPECT_EQ(WaitExit(pid), 2);
}

// What CONNECT carries besides the login reaches the engine's connect: the GRANT/REVOKE user
// (kept in lower case), also after a directive string.
TEST_F(Session, TheGrantRevokeUserReachesTheConnect) {
    const struct { std::vector<std::string> login; const char* logged; } cases[] = {
        {{"sales", "ann", "pw", "", "Clerk", "gpw"}, "GR_UID=clerk"},
        {{"sales", "bob", "pw", "RO", "$$QNUSER:LogLevel=4", "Boss", "gpw"}, "GR_UID=boss"},
    };
    for (const auto& k : cases) {
        Start();
        const WireReply r = Connect(k.login);
        ASSERT_EQ(r.rc, 0) << r.state << r.text;
        EXPECT_EQ(Disconnect(r.handle), 0);
        EXPECT_TRUE(Has(Log(), std::string("UID=") + k.login[1] + ";" + k.logged)) << Log();
    }
}

TEST_F(Session, AClientThatGoesAwayEndsItsSession) {
    Start();
    ASSERT_EQ(Connect().rc, 0);
    np->CloseClient();
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_TRUE(Has(Log(), "FrameRead:NetRead header")) << Log();
}

TEST_F(Session, SigtermEndsTheSession) {
    Start();
    ASSERT_EQ(Connect().rc, 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_TRUE(Has(Log(), "Terminated by a signal 15")) << Log();
}

TEST_F(Session, TheInputMonitorGetsTheHandshakeWithItsSecretsMasked) {
    const std::string in = dir.Path("in.log");
    Start(in);
    const uint64_t sent_before = qnnet.BytesSent;
    const WireReply r = Connect({"sales", "ann", "Sekret1", "", "$$QNUSER:A=1", "clerk", "Sekret2", "", "app",
                                 "uid=ann;PWD=Sekret3;x=1;pwd=Sekret4"});
    ASSERT_EQ(r.rc, 0) << r.state << r.text;
    EXPECT_EQ(Disconnect(r.handle), 0);
    const uint64_t sent = qnnet.BytesSent - sent_before;
    const std::string copy = ReadFile(in);
    // Everything the client sent, byte for byte, with the four secrets replaced.
    EXPECT_EQ(copy.size(), sent);
    for (const char* secret : {"Sekret1", "Sekret2", "Sekret3", "Sekret4"})
        EXPECT_EQ(copy.find(secret), std::string::npos) << secret;
    EXPECT_NE(copy.find("PWD=*******;x=1;pwd=*******"), std::string::npos) << Hex(copy);
    EXPECT_NE(copy.find("clerk"), std::string::npos);
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '*'), 4 * 7);
}

// Over the wire the special password's modes C (make a dictionary) and M (lift read-only) are an
// administrator's: a checked login named in AdminUsers. Anyone else is refused right after the
// login check, before any file is made; a directive cannot lower the data source's security.
TEST_F(Session, SpecialPasswordModesOverTheWireAreForAdministrators) {
    FixtureUsers users("secret");
    OsUserBackend* previous = OSUSER_SetBackend(&users);
    const struct { const char* what; const char* admins; const char* dsn; const char* pwd; const char* sixth; int16_t rc; bool made; } cases[] = {
        {"an administrator makes a dictionary", "bob", "fresh", "$$ZADUZOZOR C+secret", "", 0, true},
        {"anyone else does not", "carol", "fresh", "$$ZADUZOZOR C+secret", "", -1, false},
        {"nor lifts read-only", "", "fresh", "$$ZADUZOZOR M+secret", "", -1, false},
        {"a directive changes nothing", "", "fresh", "$$ZADUZOZOR C+secret", "$$QNUSER:Security=None", -1, false},
        {"without checked logins nobody is an administrator", "bob", "sales", "$$ZADUZOZOR M", "", -1, false},
    };
    for (const auto& k : cases) {
        std::filesystem::remove_all(dir.Path("fresh"));
        std::filesystem::remove(dir.Path("fresh.kpr"));
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\nLogFileDir=" + dir.path() +
                                               "\nNewDictionaryDir=" + dir.path() + "\nAdminUsers=" + k.admins +
                                               "\n[Data Sources]\nsales=Active\nfresh=Active\n[sales]\nTempDir=" + dir.path() +
                                               "\nDictionary=" + dir.path() + "/sales.kpr\n[fresh]\nSecurity=Host\nTempDir=" +
                                               dir.path() + "\nDictionary=" + dir.path() + "/fresh.kpr\n");
        Start();
        const WireReply r = Connect({k.dsn, "bob", k.pwd, "", k.sixth, "", "", "app"});
        EXPECT_EQ(r.rc, k.rc) << k.what << ": " << r.state << " " << r.text;
        if (k.rc != 0) {
            EXPECT_EQ(r.state, "28000") << k.what;
            EXPECT_NE(r.text.find("Special password modes are for administrators"), std::string::npos) << k.what << r.text;
        }
        EXPECT_EQ(std::filesystem::exists(dir.Path("fresh")) || std::filesystem::exists(dir.Path("fresh.kpr")), k.made)
            << k.what;
        if (r.rc == 0) {
            EXPECT_EQ(Disconnect(r.handle), 0) << k.what;
        } else {
            EXPECT_EQ(WaitExit(pid), 2) << k.what;
        }
    }
    OSUSER_SetBackend(previous);
}

// After the handshake the session copies its input itself: passwords in SQL texts and escape
// commands are written over byte for byte, even those beyond what the request's buffer kept.
TEST_F(Session, TheInputMonitorMasksPasswordsInStatementTexts) {
    const std::string in = dir.Path("in.log");
    Start(in);
    const uint64_t sent_before = qnnet.BytesSent;
    const WireReply r = Connect();
    ASSERT_EQ(r.rc, 0);
    WireRequest(c.get(), 3, r.handle);
    MsgSend(c.get());
    ASSERT_EQ(WireRead(c.get()).rc, 0);
    const int32_t h = MsgGetLong(c.get());
    WireRequest(c.get(), 19, h);
    MsgPutStr(c.get(), "USER bob Sekret5");
    MsgSend(c.get());
    EXPECT_TRUE(WireRead(c.get()).arrived);
    WireRequest(c.get(), 11, h);
    MsgPutShort(c.get(), 0);
    MsgPutStr(c.get(), "select * from t where PWD=Sekret6");
    MsgSend(c.get());
    EXPECT_TRUE(WireRead(c.get()).arrived);
    WireRequest(c.get(), 45, r.handle);
    MsgPutShort(c.get(), 1001);
    MsgPutShort(c.get(), 5);   // keeps "USER": the rest is in the frame all the same
    MsgPutStr(c.get(), "USER bob Sekret7");
    MsgSend(c.get());
    EXPECT_TRUE(WireRead(c.get()).arrived);
    EXPECT_EQ(Disconnect(r.handle), 0);
    const std::string copy = ReadFile(in);
    EXPECT_EQ(copy.size(), qnnet.BytesSent - sent_before);
    for (const char* secret : {"Sekret5", "Sekret6", "Sekret7"}) EXPECT_EQ(copy.find(secret), std::string::npos) << secret;
    EXPECT_NE(copy.find("USER bob *******"), std::string::npos) << Hex(copy);
    EXPECT_NE(copy.find("where PWD=*******"), std::string::npos) << Hex(copy);
}

// The end of a session calls the connection's replacement exit with 0, then exits with the
// session's status (3, DISCONNECT's, as 0); a second end inside the first exits at once.
TEST(SessionEnd, CallsTheReplacementExitAndExitsWithItsStatus) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=0\nLogFileDir=" + dir.path() + "\n");
    static SvrSession* session = nullptr;
    const struct { int status; int exit; } cases[] = {{1, 1}, {2, 2}, {3, 0}};
    for (const auto& k : cases) {
        const ChildResult r = RunInChild([&] {
            static SvrSession s;
            Dbc_Init(&s);
            session = &s;
            if (SQLAllocEnv(&s.henv) != SQL_OK || SQLAllocConnect(s.henv, &s.hdbc) != SQL_OK) _exit(9);
            CON_SetReplacementExit(CON_Deref(s.hdbc), [](int code) {
                std::printf("replacement %d;", code);
                sqliod_exit(session, 7);   // re-entered: exits at once with 7
            });
            sqliod_exit(&s, k.status);
        }, 20);
        EXPECT_TRUE(r.ExitedWith(7)) << k.status << " " << r.Describe();
        EXPECT_EQ(r.out, "replacement 0;") << k.status;
        EXPECT_TRUE(Has(ReadFile(dir.Path("vuzedor.log")), "sqliod_exit: called recursively"));
        // Without a replacement exit the status is the session's own.
        const ChildResult plain = RunInChild([&] {
            static SvrSession s;
            Dbc_Init(&s);
            if (SQLAllocEnv(&s.henv) != SQL_OK || SQLAllocConnect(s.henv, &s.hdbc) != SQL_OK) _exit(9);
            sqliod_exit(&s, k.status);
        }, 20);
        EXPECT_TRUE(plain.ExitedWith(k.exit)) << k.status << " " << plain.Describe();
    }
}

TEST(SessionTables, EveryNamedRequestHasItsNameAndOnlyBuiltHandlersAreListed) {
    EXPECT_STREQ(MsgNameGet(3), "ALLOCSTMT");
    EXPECT_STREQ(MsgNameGet(43), "GETDATA");
    EXPECT_STREQ(MsgNameGet(74), "SQLDIRECTFETCH");
    EXPECT_STREQ(MsgNameGet(30), "");
    EXPECT_STREQ(MsgNameGet(75), "");
    const std::set<int> built = {3, 5, 6, 8, 9, 11, 12, 13, 16, 17, 19, 20, 21, 23, 24, 40, 42, 45, 46, 47,
                                 48, 49, 50, 51, 52, 53, 54, 56, 58, 59, 65, 68, 70, 73, 74};
    for (int id = 0; id < 80; ++id) EXPECT_EQ(MsgFuncGet(id) != nullptr, built.count(id) == 1) << id;
    const struct { int16_t rc; const char* name; } names[] = {
        {0, "SQL_SUCCESS"}, {1, "SQL_SUCCESS_WITH_INFO"}, {2, "SQL_STILL_EXECUTING"}, {99, "SQL_NEED_DATA"},
        {100, "SQL_NO_DATA_FOUND"}, {-2, "SQL_INVALID_HANDLE"}, {-1, "SQL_ERROR"}, {7, "*** Unknown Value"},
    };
    for (const auto& n : names) EXPECT_STREQ(SvrRetName(n.rc), n.name);
}

}  // namespace
