// Numbered messages on a real connection: what the application reads back after ProcErr is the
// driver's prefix, the log stamp and the catalogue text, with the message number as the native
// number, and the call ends through the connection's trap. Each case runs in a child, since the
// catalogue and the log settings are read once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "head/trap.h"
#include "tests/support/child.h"

namespace {

constexpr char kCatalogue[] =
    "1 Message %d is missing from %s\n"
    "17 Seventeen %d of %s\n";

struct Case {
    int msgno;
    const char* read_back;   // "state|native|message" with the stamp's numbers as PID-TIME
};

TEST(ProcErrOnAConnection, PostsThePrefixedCatalogueTextWithTheMessageNumber) {
    const Case cases[] = {
        {17, "C1000|17|[Quennel][QNODBC][orvexsd](log: PID-TIME) Seventeen 5 of five."},
        {18, "C1000|1|[Quennel][QNODBC][orvexsd](log: PID-TIME) Message 18 is missing from ./vuzedor.msg."},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=0\n"));
        ASSERT_TRUE(WriteFile(dir.Path("vuzedor.msg"), kCatalogue));
        const ChildResult r = RunInChild([&] {
            ENV* env = ENV_New();
            if (env == nullptr) _exit(3);
            CON* con = nullptr;
            try {
                con = CON_New(env);
            } catch (const ErrorTrap&) {
                _exit(4);
            }
            bool trapped = false;
            try {
                PROCERR(con, nullptr, nullptr, c.msgno, 5, "five");
            } catch (const ErrorTrap& trap) {
                trapped = trap.object == con;
            }
            if (!trapped) _exit(5);
            ERR* e = CON_GetError(con);
            if (e == nullptr) _exit(6);
            std::printf("%s|%d|%s\n", ERR_State(e), static_cast<int>(ERR_ErrNo(e)), ERR_ErrMsg(e));
            std::fflush(stdout);
            _exit(CON_GetError(con) == nullptr ? 0 : 7);   // one diagnostic, read back once
        });
        ASSERT_TRUE(r.ExitedWith(0)) << c.msgno << " " << r.Describe();
        const std::string got = std::regex_replace(r.out, std::regex(R"(\(log: \d+-\d{6}\))"), "(log: PID-TIME)");
        EXPECT_EQ(got, std::string(c.read_back) + "\n") << c.msgno;
        // The same text went to the log as an error entry.
        const std::string log = ReadFile(dir.Path("vuzedor.log"));
        const std::string tail = std::string(c.read_back).substr(std::string(c.read_back).find(") ") + 2);
        EXPECT_NE(log.find(tail), std::string::npos) << log;
        EXPECT_EQ(log.rfind("ERR: ", 0), 0u) << log;
    }
}

}  // namespace
