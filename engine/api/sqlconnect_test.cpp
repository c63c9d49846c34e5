// Logging in through the call interface on fixture INIs: SQLConnect and SQLDriverConnect store
// the identity, run the kernel connect and answer with the connection's diagnostics; SQLDisconnect
// takes the session down so the handle connects again. The catalog and GRANT/REVOKE services and
// the prepare/execute functions are doubles. Each case runs in a child of a fresh process, as the
// INI and log settings are read once per process.
#include "engine/api/sqlconnect.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <dirent.h>
#include <string>
#include <vector>

#include "common/osuser.h"
#include "engine/api/con.h"
#include "engine/api/objutil.h"
#include "engine/api/odbcapi.h"
#include "engine/exec/num.h"
#include "tests/support/child.h"
#include "tests/support/fixture_users.h"

namespace {

constexpr char kPassword[] = "Pa55-word";


size_t ScratchFiles(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind("sql", 0) == 0;
        closedir(d);
    }
    return n;
}

// "rc state:native" of a call and the connection's first diagnostic text.
std::string Answer(int32_t hdbc, int16_t rc) {
    char state[6] = "", message[512] = "";
    int32_t native = 0;
    int16_t length = 0;
    std::string out = std::to_string(rc);
    if (SQLError(0, hdbc, 0, state, &native, message, sizeof message, &length) == 0) {
        std::string text = message;
        if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
        out += std::string(" ") + state + ":" + std::to_string(native) + " " + text;
    }
    return out;
}

struct Case {
    const char* what;
    const char* security;
    const char* pwd;     // "@" stands for the test password
    const char* answer;  // "0" or "-1 state:native text"
};
const Case kCases[] = {
    {"new dictionary", "None", "$$ZADUZOZOR C", "0"},
    {"host login", "Host", "@", "0"},
    {"wrong password", "Host", "wrong", "-1 28000:0 Multiple-Tier Security"},
    {"empty password", "Host", "", "-1 28000:0 Multiple-Tier Security"},
    {"special password with the real one", "Host", "$$ZADUZOZOR M+@", "0"},
};

std::string Password(const char* pwd) {
    std::string p = pwd;
    const size_t at = p.find('@');
    if (at != std::string::npos) p.replace(at, 1, kPassword);
    return p;
}

TEST(Login, SQLConnectAnswersEachCaseAndNoPasswordReachesALog) {
    IN_FRESH_PROCESS();
    for (const Case& c : kCases) {
        ScratchDir dir;
        const std::string ini = "[Configuration Settings]\nLogLevel=4\n[Data Sources]\ndemo=Active\n[demo]\nTempDir=" +
                                dir.path() + "\nNewDictionaryDir=" + dir.path() + "\nDictionary=" + dir.path() +
                                "/demo.kpr\nSecurity=" + c.security + "\n";
        WriteFile(dir.Path("orvexsd.ini"), ini);
        ChildResult r = RunInChild([&] {
            FixtureUsers users(kPassword);
            OSUSER_SetBackend(&users);
            int32_t henv = 0, hdbc = 0;
            SQLAllocEnv(&henv);
            SQLAllocConnect(henv, &hdbc);
            if (std::string(c.pwd).find("C") == std::string::npos) {
                // The dictionary first, made by a special password with the real one.
                const std::string make = std::string("$$ZADUZOZOR C+") + kPassword;
                if (SQLConnect(hdbc, "demo", -3, "bob", -3, make.c_str(), -3) != 0) {
                    std::printf("setup %s\n", Answer(hdbc, -1).c_str());
                    return;
                }
                SQLDisconnect(hdbc);
            }
            const std::string pwd = Password(c.pwd);
            const int16_t rc = SQLConnect(hdbc, "demo", -3, "bob", -3, pwd.c_str(), -3);
            std::printf("%s\n", Answer(hdbc, rc).c_str());
            if (rc == 0) {
                std::printf("again %s\n", Answer(hdbc, SQLConnect(hdbc, "demo", -3, "bob", -3, pwd.c_str(), -3)).c_str());
                std::printf("scratch %zu\n", ScratchFiles(dir.path()));
                const int16_t d = SQLDisconnect(hdbc);
                std::printf("disconnect %d scratch %zu\n", d, ScratchFiles(dir.path()));
                if (d != 0) std::printf("%s\n", Answer(hdbc, d).c_str());

            } else {
                std::printf("scratch %zu\n", ScratchFiles(dir.path()));
            }
            OSUSER_SetBackend(nullptr);
        });
        ASSERT_TRUE(r.ExitedWith(0)) << c.what << r.Describe();
        std::string expect = std::string(c.answer) + "\n";
        if (std::string(c.answer) == "0")
            expect += "again -1 08002:0  Error State 08002\nscratch 1\ndisconnect 0 scratch 0\n";
        else
            expect += "scratch 0\n";
        EXPECT_EQ(r.out, expect) << c.what;
        const std::string log = ReadFile(dir.Path("vuzedor.log"));
        EXPECT_EQ(log.find(kPassword), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(log.find("wrong"), std::string::npos) << c.what;
        if (std::string(c.answer) != "0") {
            EXPECT_NE(log.find("Connect failed: DSN=demo;UID=bob;GR_UID="), std::string::npos) << c.what << "\n" << log;
        } else {
            EXPECT_NE(log.find("Connect: DSN=demo;UID=bob;GR_UID="), std::string::npos) << c.what << "\n" << log;
        }
    }
}

TEST(Login, SQLDriverConnectRefusesAnUnknownOptionAndCompletesTheString) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\n[demo]\nTempDir=" + dir.path() +
                                           "\nNewDictionaryDir=" + dir.path() + "\nDictionary=" + dir.path() + "/demo.kpr\n");
    ChildResult r = RunInChild([&] {
        int32_t henv = 0, hdbc = 0;
        SQLAllocEnv(&henv);
        SQLAllocConnect(henv, &hdbc);
        char out[20] = "";
        int16_t length = 0;
        const char* text = "DSN=demo;UID=;PWD=$$ZADUZOZOR C;GR_UID=Boss";
        std::printf("%s\n", Answer(hdbc, SQLDriverConnect(hdbc, nullptr, text, -3, out, sizeof out, &length, 4)).c_str());
        const int16_t rc = SQLDriverConnect(hdbc, nullptr, text, -3, out, sizeof out, &length, 1);
        CON* con = CON_Deref(hdbc);
        std::printf("%d [%s] %d %s %s %d\n", rc, out, length, CON_UID(con), CON_GR_UID(con), CON_UserExprRset(con) != nullptr);
        // The connect took the NUMERIC decimal separator from the process's locale ("C": a point),
        // whatever it was before.
        if (NUM_DecSepChar() != '.') std::printf("separator %c\n", NUM_DecSepChar());
        NUM_SetDecSepChar(',');
        // A new dictionary has no row-restriction table, so no look-up of it; once there is
        // one, the next connect prepares its look-up.
        CON_ExecuteSQLWithRet(con, "create table kpruserexpr (user char(20), tabid smallint, expression char(254), tabname char(30))");
        SQLDisconnect(hdbc);
        std::printf("%d ", SQLDriverConnect(hdbc, nullptr, "DSN=demo;UID=;PWD=x;GR_UID=Boss", -3, out, sizeof out, &length, 1));
        std::printf("%d %c\n", CON_UserExprRset(con) != nullptr, NUM_DecSepChar());
        SQLDisconnect(hdbc);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out, "-1 S1110:1110 SQLDriverConnect Option '4' is invalid \n"
                     "0 [DSN=demo;UID=;PWD=$] 19 none boss 0\n0 1 .\n");
}

}  // namespace
