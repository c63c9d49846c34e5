// The profiler log as the engine drives it: a statement's own text, internal flag and parse time
// and its connection's start-up directory decide the entry. Each case runs in a child (the
// profiler settings are read once per process) in a scratch directory whose orvexsd.ini is the
// server INI; the connection's start-up directory "start" holds the ProfilerON switch.
#include "engine/api/conprolog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "tests/support/child.h"
#include "tests/support/dict_session.h"

namespace {

struct Session {
    ENV* env;
    CON* con;
};

Session Open(const std::string& startup) {
    Session s {};
    s.env = ENV_New();
    if (!s.env) _exit(90);
    s.con = CON_New(s.env);
    CON_SetStartupDir(s.con, startup.c_str());
    return s;
}

STMT* Statement(CON* con, const char* sql, int internal) {
    STMT* st = STMT_New(con);
    STMT_SetSqlStr(st, CON_Strdup(con, sql));
    STMT_SetInternal(st, internal);
    return st;
}

struct Case { const char* on; const char* sql; int internal; bool written; };
const Case kCases[] = {
    {"1", "select a from t", 0, true},
    {"1", "select a from t", 1, false},
    {"0", "select a from t", 0, false},
    {"Y", "select a from t", 0, false},
};

TEST(StatementProfiling, TheStartupDirectoryAndTheInternalFlagDecide) {
    for (const Case& c : kCases) {
        ScratchDir dir;
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nProfilerTrace=Y\nProfilerON=1\n");
        mkdir(dir.Path("start").c_str(), 0700);
        WriteFile(dir.Path("start/orvexsd.ini"), std::string("[Configuration Settings]\nProfilerON=") + c.on + "\n");
        const std::string start = dir.Path("start");
        ChildResult r = RunInChild([&] {
            Session s = Open(start);
            _exit(PrologMsg(Statement(s.con, c.sql, c.internal)) == (c.written ? 1 : 0) ? 0 : 3);
        });
        EXPECT_TRUE(r.ExitedWith(0)) << c.on << " " << c.internal << r.Describe();
        const std::string log = ReadFile(dir.Path("orvexpro.log"));
        EXPECT_EQ(log.find("--- select a from t\n") != std::string::npos, c.written) << c.on << log;
        if (c.written) {
            EXPECT_NE(log.find("TotalTime: 00h:00m:00s."), std::string::npos) << log;
        }
    }
}

TEST(StatementProfiling, TheToggleSwitchesTheConnectionsStartupIni) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nProfilerTrace=Y\n");
    mkdir(dir.Path("start").c_str(), 0700);
    WriteFile(dir.Path("start/orvexsd.ini"), "[Configuration Settings]\nProfilerON=0\n");
    const std::string start = dir.Path("start");
    ChildResult r = RunInChild([&] {
        Session s = Open(start);
        const int on = SetProfilerLog(s.con);
        const int asked = GetProfilerLog(s.con);
        const int written = PrologMsg(Statement(s.con, "select 1 from t", 0));
        const int off = SetProfilerLog(s.con);
        std::printf("%d %d %d %d %d", on, asked, written, off, IsProfilerON(s.con));
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out, "1 1 1 1 0");
    EXPECT_NE(ReadFile(dir.Path("start/orvexsd.ini")).find("ProfilerON=0"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.Path("orvexsd.ini")).find("ProfilerON"), std::string::npos);
}


// Through the whole engine: a client's statements on a real dictionary each write one entry when
// their cursor closes, the engine's own SQL (the connect's, the catalog's) writes none, and
// reading the profiler table with its exact two-blank text adds none. The entry is golden but for
// its date, time, elapsed time and process id.
std::string Masked(std::string log) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        if (line.rfind("PRO: ", 0) == 0) {
            // PRO: <addr> <date> <time> <user> <pid> TotalTime: <elapsed>
            std::vector<std::string> w;
            for (size_t p = 0; p < line.size();) {
                const size_t q = std::min(line.find(' ', p), line.size());
                w.push_back(line.substr(p, q - p));
                p = q + 1;
            }
            if (w.size() == 8) line = w[0] + " " + w[1] + " DATE TIME " + w[4] + " PID " + w[6] + " " +
                                      (w[7].size() == 17 && w[7][2] == 'h' ? "ELAPSED" : w[7]);
        }
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

TEST(StatementProfiling, AClientStatementWritesOneEntryAtItsCloseTheEnginesOwnNone) {
    IN_FRESH_PROCESS();
    DictSession s(false, true, "ProfilerTrace=Y\nProfilerON=1\n");
    ASSERT_TRUE(s.connected) << s.failure;
    CON_SetStartupDir(s.con, s.dir.path().c_str());
    EXPECT_EQ(ReadFile(s.dir.Path("orvexpro.log")), "") << "the connect's own SQL is not profiled";
    ASSERT_EQ(s.Run("CREATE TABLE t (a INTEGER)"), "OK");
    ASSERT_EQ(s.Run("INSERT INTO t VALUES (7)"), "OK");
    EXPECT_EQ(s.Rows("SELECT a FROM t WHERE a = 7"), std::vector<std::string>{"7"});
    const std::string before = ReadFile(s.dir.Path("orvexpro.log"));
    s.Rows("select  *  from  kprprolog");
    EXPECT_EQ(ReadFile(s.dir.Path("orvexpro.log")), before) << "reading the profiler table adds no entry";
    // The entry names the process's user: the session runs as its client's account.
    const passwd* pw = getpwuid(geteuid());
    const std::string head = std::string("PRO: 0.0.0.0 DATE TIME ") + (pw ? pw->pw_name : "none") + " PID TotalTime: ELAPSED\n";
    EXPECT_EQ(Masked(before), head + "--- CREATE TABLE t (a INTEGER)\n" + head + "--- INSERT INTO t VALUES (7)\n" + head +
                                  "--- SELECT a FROM t WHERE a = 7\n")
        << before;
}

}  // namespace
