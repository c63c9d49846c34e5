// Tests of numbered catalogue messages posted on the engine's objects (ProcErr), and of the
// log's connection-aware parts as the engine installs them. Each case runs in a forked child
// inside a scratch directory holding its own orvexsd.ini and catalogue (the log settings and
// the catalogue are read once per process); numbered messages are posted on real environment,
// connection, statement and table objects made in the child and read back from their
// diagnostic chains, and the parent reads back the log and what the child printed.
#include "engine/api/procerr.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "head/trap.h"
#include "tests/support/child.h"
#include "tests/support/logread.h"

namespace {

// The objects a child posts on: one environment, connections and statements numbered from 1
// (statement n belongs to connection n) and tables of those statements, all made on first use.
// Only children call these, so every child starts with none.
class Objects {
public:
    CON* Con(int n) {
        if (!env_ && !(env_ = ENV_New())) _exit(90);
        CON*& c = cons_[n];
        if (!c) {
            try {
                c = CON_New(env_);
            } catch (const ErrorTrap&) {
                _exit(91);
            }
            order_.push_back({'C', c});
        }
        return c;
    }
    STMT* Stmt(int n) {
        STMT*& s = stmts_[n];
        if (!s) {
            try {
                s = STMT_New(Con(n));
            } catch (const ErrorTrap&) {
                _exit(92);
            }
            order_.push_back({'S', s});
        }
        return s;
    }
    // A table of statement n that names data source dsn (NULL: none).
    TAB* Tab(int n, const char* dsn) {
        TAB* t = nullptr;
        try {
            t = TAB_New(Stmt(n), "t", 0, 0);
        } catch (const ErrorTrap&) {
            _exit(93);
        }
        t->ds_name = dsn ? CON_Strdup(Con(n), dsn) : nullptr;
        return t;
    }
    // Prints every pending diagnostic, object by object in the order they were made:
    // "C native text" for a connection's C1000, "S native text" for a statement's S1000 (the
    // text without the message prefix); any other state is printed in front of the text.
    void PrintPostings() {
        for (const auto& [on, object] : order_) {
            ERR* e;
            while ((e = on == 'C' ? CON_GetError(static_cast<CON*>(object))
                                  : STMT_GetError(static_cast<STMT*>(object))) != nullptr) {
                std::string text = ERR_ErrMsg(e);
                if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
                const std::string want = on == 'C' ? "C1000" : "S1000";
                if (ERR_State(e) != want) text = std::string(ERR_State(e)) + " " + text;
                std::printf("%c %d %s\n", on, ERR_ErrNo(e), text.c_str());
            }
        }
    }

private:
    ENV* env_ = nullptr;
    std::map<int, CON*> cons_;
    std::map<int, STMT*> stmts_;
    std::vector<std::pair<char, void*>> order_;
};

Objects& Obj() {
    static Objects o;
    return o;
}
CON* Con(int n) { return Obj().Con(n); }
STMT* Stmt(int n) { return Obj().Stmt(n); }

// Runs a ProcErr call and prints its outcome: "returned N", or "trap", and then one line
// "C|S native text" per posting.
void ReportPosting(const std::function<int()>& call) {
    try {
        std::printf("returned %d\n", call());
    } catch (const ErrorTrap&) {
        std::printf("trap\n");
    }
    Obj().PrintPostings();
}

// The "(log: pid-hhmmss)" stamp of posted texts, masked.
std::string MaskStamp(std::string s) {
    return std::regex_replace(s, std::regex(R"(\(log: \d+-\d{6}\))"), "(log: PID-TIME)");
}

// ---- failures of the log itself ------------------------------------------------------------------

TEST(LogFailure, AFailedWriteStopsLoggingAndNumberedMessagesSaySo) {
    Logged r = RunLogged("LogLevel=1\n", [] {
        // Every write to a file fails (EFBIG) while the file-size limit is 0.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit was, none;
        if (getrlimit(RLIMIT_FSIZE, &was) != 0) _exit(2);
        none = was;
        none.rlim_cur = 0;
        if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(2);
        LOGMSG(nullptr, LOG_WRN, "goes nowhere");
        if (setrlimit(RLIMIT_FSIZE, &was) != 0) _exit(2);
        ReportPosting([] { return PROCERR(Con(1), nullptr, nullptr, 17, 5); });
        unlink("vuzedor.log");
        LOGMSG(nullptr, LOG_WRN, "not even to a writable file");
    }, "17 Seventeen %d\n");
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    EXPECT_EQ(r.child.out, "trap\nC 0 Cannot write to log file: ./vuzedor.log.\n");
    EXPECT_EQ(r.log, "");
}

// ---- the whole-value switch, read through the connection ----------------------------------------

TEST(UnprnChars2Hex, LogsTheWholeValueOnlyWhenShowWholeFileIsOn) {
    struct Case { const char* value; bool on; };
    const Case cases[] = {{"Y", true}, {"yes", true}, {"T", true}, {"1", true},
                          {"N", false}, {"no", false}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        Logged r = RunLogged(std::string("LogLevel=4\nShowWholeFile=") + c.value + "\n", [&] {
            LOGMSG(Con(1), LOG_INF, "first entry with a connection");
            char buf[32];
            UnprnChars2Hex("A\x07", 2, buf, sizeof buf);
        });
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_EQ(r.log.find("<A(41)  (07) >") != std::string::npos, c.on) << "ShowWholeFile=" << c.value << "\n" << r.log;
    }
}

// ---- the message catalogue and ProcErr ------------------------------------------------------------

const char kCatalogue[] =
    "* test catalogue\n"
    "1 Message %d not found in %s\n"
    "17 Seventeen %d of %s\n"
    "0018 Eighteen.\n"
    "19\n"
    " 20 leading blank\n"
    "0 zero\n"
    "21 first\n"
    "21 second  \n"
    "22x no blank after the number\n"
    "23 line with CR\r\n"
    "24 \n";

struct MsgCase {
    int msgno;
    const char* posted;   // stamp masked; NULL: message 1 is expected
};

TEST(ProcErr, TakesTextsFromTheCatalogue) {
    const MsgCase cases[] = {
        {17, "S 17 (log: PID-TIME) Seventeen 5 of five."},
        {18, "S 18 (log: PID-TIME) Eighteen."},
        {19, "S 1 (log: PID-TIME) Message 19 not found in ./vuzedor.msg."},
        {20, "S 1 (log: PID-TIME) Message 20 not found in ./vuzedor.msg."},
        {21, "S 21 (log: PID-TIME) second  ."},
        {22, "S 1 (log: PID-TIME) Message 22 not found in ./vuzedor.msg."},
        {23, "S 23 (log: PID-TIME) line with CR."},
        {24, "S 24 (log: PID-TIME) ."},
        {0, "S 1 (log: PID-TIME) Message 0 not found in ./vuzedor.msg."},
        {2001, "S 1 (log: PID-TIME) Message 2001 not found in ./vuzedor.msg."},
    };
    for (const MsgCase& c : cases) {
        Logged r = RunLogged("LogLevel=0\n", [&] {
            ReportPosting([&] { return PROCERR(nullptr, Stmt(1), nullptr, c.msgno, 5, "five"); });
        }, kCatalogue);
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_EQ(MaskStamp(r.child.out), std::string("trap\n") + c.posted + "\n") << c.msgno;
        // Logged at ERR with the caller's text.
        const std::vector<std::string> texts = Texts(r.log);
        ASSERT_EQ(texts.size(), 1u) << r.log;
        const std::string posted = c.posted;
        EXPECT_EQ(MaskStamp(texts[0]), posted.substr(posted.find(' ', 2) + 1)) << c.msgno;
    }
}

TEST(ProcErr, SettlesTheObjectsToPostOn) {
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* out;   // stamp masked
    };
    const Case cases[] = {
        {"connection", [] { return PROCERR(Con(1), nullptr, nullptr, 18); },
         "trap\nC 18 (log: PID-TIME) Eighteen.\n"},
        {"statement first", [] { return PROCERR(Con(1), Stmt(1), nullptr, 18); },
         "trap\nS 18 (log: PID-TIME) Eighteen.\n"},
        {"table with data source", [] {
             return PROCERR(nullptr, nullptr, Obj().Tab(2, "sales"), 18);
         }, "trap\nS 18 [sales](log: PID-TIME) Eighteen.\n"},
        {"table without data source, posted on the connection given", [] {
             return PROCERR(Con(2), nullptr, Obj().Tab(2, nullptr), 18);
         }, "trap\nC 18 [](log: PID-TIME) Eighteen.\n"},
        {"nothing to post on", [] { return PROCERR(nullptr, nullptr, nullptr, 18); },
         "returned 0\n"},
    };
    for (const Case& c : cases) {
        Logged r = RunLogged("LogLevel=0\n", [&] { ReportPosting(c.call); }, kCatalogue);
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_EQ(MaskStamp(r.child.out), c.out) << c.name;
        EXPECT_EQ(CountHeaders(r.log), 1u) << c.name;   // logged in every case
    }
}

TEST(ProcErr, StatementWithoutConnectionUsesItsConnection) {
    Logged r = RunLogged("LogLevel=4\nShowWholeFile=Y\n", [] {
        Stmt(1);   // made on connection 1, which ProcErr is not given
        ReportPosting([] { return PROCERR(nullptr, Stmt(1), nullptr, 18); });
        char buf[8];
        UnprnChars2Hex("Z", 1, buf, sizeof buf);   // the switch was decided from that connection
    }, kCatalogue);
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    EXPECT_NE(r.log.find("<Z(5a) >"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(" procerr_test.cpp "), std::string::npos) << "logged with the caller's file\n" << r.log;
}

TEST(ProcErr, MissingNumberInTheProjectCatalogueGivesMessageOne) {
    const std::string dir = std::string(ORVEX_SOURCE_DIR) + "/common";
    Logged r = RunLogged("LogLevel=0\nMsgFileDir=" + dir + "\n", [] {
        ReportPosting([] { return PROCERR(Con(1), nullptr, nullptr, 1999); });
    });
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    EXPECT_EQ(MaskStamp(r.child.out),
              "trap\nC 1 (log: PID-TIME) Message 1999 not found in message file " + dir + "/vuzedor.msg.\n");
}

TEST(ProcErr, MessageOneMissingToo) {
    Logged r = RunLogged("LogLevel=0\n", [] {
        ReportPosting([] { return PROCERR(Con(1), nullptr, nullptr, 5); });
    }, "17 only this\n");
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    EXPECT_EQ(MaskStamp(r.child.out), "trap\nC 1 (log: PID-TIME) Message 5 is not in the message file ./vuzedor.msg.\n");
}

TEST(ProcErr, UnreadableOrBadCatalogueIsReportedAndTriedAgain) {
    struct Case {
        const char* catalogue;   // NULL: no file
        const char* first;
    };
    const Case cases[] = {
        {nullptr, "trap\nC 0 Cannot open message file: ./vuzedor.msg.\n"},
        {"17 fine\n2001 too far\n", "trap\nC 0 Message number 2001 out of range (2000) for internal buffer\n"},
    };
    for (const Case& c : cases) {
        Logged r = RunLogged("LogLevel=0\n", [] {
            ReportPosting([] { return PROCERR(Con(1), nullptr, nullptr, 17); });
            WriteFile("vuzedor.msg", "17 now readable\n");
            ReportPosting([] { return PROCERR(Con(1), nullptr, nullptr, 17); });
        }, c.catalogue);
        ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
        EXPECT_EQ(MaskStamp(r.child.out), std::string(c.first) + "trap\nC 17 (log: PID-TIME) now readable.\n");
        const std::vector<std::string> texts = Texts(r.log);
        ASSERT_EQ(texts.size(), 2u) << r.log;
    }
}

TEST(ProcErr, ArgumentsCannotBreakTheEntryOrMisreadTheFormat) {
    Logged r = RunLogged("LogLevel=0\n", [] {
        ReportPosting([] { return PROCERR(Con(1), nullptr, nullptr, 17, "not a number", "two\nlines"); });
    }, kCatalogue);
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    EXPECT_EQ(MaskStamp(r.child.out), "trap\nC 17 (log: PID-TIME) Seventeen %!d(str) of two lines.\n");
    EXPECT_EQ(CountHeaders(r.log), 1u);
    EXPECT_NE(r.log.find("of two lines."), std::string::npos) << r.log;
}

TEST(ProcErr, LongTextsAreCut) {
    Logged r = RunLogged("LogLevel=0\n", [] {
        ReportPosting([] { return PROCERR(Con(1), nullptr, nullptr, 17, 1, std::string(5000, 'L')); });
    }, kCatalogue);
    ASSERT_TRUE(r.child.ExitedWith(0)) << r.child.Describe();
    // ProcErr cuts its text at 2003 characters; that is what the log shows. The diagnostic
    // record then keeps what it can hold.
    const std::string head = "trap\nC 17 ";
    ASSERT_EQ(r.child.out.rfind(head, 0), 0u) << r.child.out;
    const std::string posted = r.child.out.substr(head.size(), r.child.out.size() - head.size() - 1);
    EXPECT_EQ(posted.size(), kErrTextMax);
    const size_t first_l = posted.find('L');
    ASSERT_NE(first_l, std::string::npos) << posted;
    const std::vector<std::string> texts = Texts(r.log);
    ASSERT_EQ(texts.size(), 1u) << r.log;
    EXPECT_EQ(static_cast<size_t>(std::count(texts[0].begin(), texts[0].end(), 'L')), 2003u - first_l) << r.log;
}
}  // namespace
