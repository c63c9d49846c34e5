// CONNECT's fields as the session reads them (absent fields, the directive prefix, cuts to the
// kept sizes, quoted substitution lists) and the pass-through test of the connection string.
#include "server/svrconn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/msg.h"
#include "tests/support/netpair.h"
#include "tests/support/wireclient.h"

namespace {

// Holds both ends of the connection: the client end sends the whole request first, then the server
// end reads it. If the exchange fails, the expectation reports it and the fields come back empty.
SvrConnectFields ReadSent(const std::vector<std::string>& sent) {
    NetPair np;
    MsgPtr c = WireClient(np.client);
    MsgPtr s(MsgAlloc(4000, 4000, np.server, 5000));
    WireConnect(c.get(), sent);
    SvrConnectFields f;
    EXPECT_TRUE(MsgExchange(s.get(), [&] {
        MsgRcvBegin(s.get(), 5);
        // SvrReadConnect starts behind the request id, so the id has to be taken off first.
        EXPECT_EQ(MsgGetShort(s.get()), 7);
        f = SvrReadConnect(s.get());
    }));
    return f;
}

TEST(ConnectFields, AreReadAsSentAndCutToTheirSizes) {
    struct Case {
        const char* name;
        std::vector<std::string> sent;
        // Filled by position with the ten strings in the order SvrConnectFields declares them, so
        // reordering those members breaks the table. The secrets and spans_valid keep their
        // defaults and are not compared.
        SvrConnectFields want;
    };
    // Longer than the 249 characters kept, so the cut shows; the other long values likewise exceed
    // their limits of 19, 37 and 29.
    const std::string long_dsn(300, 'd');
    const Case cases[] = {
        {"ends after the option letters", {"sales", "ann", "pw", "RO"}, {"sales", "ann", "pw", "RO", "", "", "", "", "", ""}},
        {"directive only", {"s", "u", "p", "", "$$QNUSER:LogLevel=4"}, {"s", "u", "p", "", "LogLevel=4", "", "", "", "", ""}},
        {"directive and GRANT/REVOKE login", {"s", "u", "p", "", "$$QNUSER:A=1", "clerk", "secret"},
         {"s", "u", "p", "", "A=1", "clerk", "secret", "", "", ""}},
        {"GRANT/REVOKE user cut to 20", {"s", "u", "p", "", "abcdefghijklmnopqrstuvwxyz", "gp"},
         {"s", "u", "p", "", "", "abcdefghijklmnopqrst", "gp", "", "", ""}},
        {"quoted substitutions", {"s", "u", "p", "", "g", "gp", "'/old=/new'", "app", "dsn=s"},
         {"s", "u", "p", "", "", "g", "gp", "/old=/new", "app", "dsn=s"}},
        {"double quotes", {"s", "u", "p", "", "g", "gp", "\"/a=/b\""}, {"s", "u", "p", "", "", "g", "gp", "/a=/b", "", ""}},
        {"long values cut", {long_dsn, std::string(30, 'u'), std::string(50, 'p'), std::string(40, 'o')},
         {std::string(249, 'd'), std::string(19, 'u'), std::string(37, 'p'), std::string(29, 'o'), "", "", "", "", "", ""}},
    };
    for (const Case& k : cases) {
        const SvrConnectFields f = ReadSent(k.sent);
        // Compared field by field so that a failure shows which field of which case differs.
        EXPECT_EQ(f.dsn, k.want.dsn) << k.name;
        EXPECT_EQ(f.uid, k.want.uid) << k.name;
        EXPECT_EQ(f.pwd, k.want.pwd) << k.name;
        EXPECT_EQ(f.options, k.want.options) << k.name;
        EXPECT_EQ(f.directive, k.want.directive) << k.name;
        EXPECT_EQ(f.gr_uid, k.want.gr_uid) << k.name;
        EXPECT_EQ(f.gr_pwd, k.want.gr_pwd) << k.name;
        EXPECT_EQ(f.substitutions, k.want.substitutions) << k.name;
        EXPECT_EQ(f.application, k.want.application) << k.name;
        EXPECT_EQ(f.constr, k.want.constr) << k.name;
    }
}

TEST(PassThroughString, NeedsBothItemsAndRewritesTheRemoteOne) {
    struct Case {
        const char* in;
        bool pass;
        const char* out;
    };
    // The cases cover either order of the two items, repeated items, letter case and a name that
    // merely ends in "dsn=". In "uid=u;dsn=a;dsn=c;rdsn=b" the last "dsn=" at 12 goes with its
    // ";", rdsn moves from 18 to 12, and the earlier "dsn=a" stays.
    const Case cases[] = {
        {"", false, ""},
        {"rdsn=remote;uid=x", false, "rdsn=remote;uid=x"},
        {"dsn=local;uid=x", false, "dsn=local;uid=x"},
        {"dsn=local;rdsn=remote;uid=x", true, "dsn=remote;uid=x"},
        {"dsn=a;RDSN=b", true, "DSN=b"},
        {"rdsn=b;uid=u;DSN=a", true, "dsn=b;uid=u;"},
        {"uid=u;dsn=a;dsn=c;rdsn=b", true, "uid=u;dsn=a;dsn=b"},
        {"xdsn=a;rdsn=b", false, "xdsn=a;rdsn=b"},
    };
    for (const Case& k : cases) {
        // The function edits its argument, so each case works on a copy; comparing it afterwards
        // also proves that a refused string is left unchanged.
        std::string s = k.in;
        EXPECT_EQ(SvrPassThroughString(&s), k.pass) << k.in;
        EXPECT_EQ(s, k.out) << k.in;
    }
}

}  // namespace
