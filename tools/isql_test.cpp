// isql_test.cpp - scripted sessions of the interactive client against the scripted server: the
// prompts and line joining, the commands, the three display forms, errors, the login prompts,
// the options that end the program ("-t", "-u", "-c"), and the helpers they rest on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/valcodec.h"
#include "driver/clisess.h"
#include "tools/dict.h"
#include "tools/isql_testing.h"
#include "tools/minisql.h"

using fakesvr::Column;
using fakesvr::Result;
using fakesvr::Script;
using qncli::LoginName;

namespace {

// Two rows serve both the display cases and the export: one with values, one wholly null, so each
// form has to spell out NULL. The widths follow from the column data: ID with precision 10 prints
// 11 wide, CODE with precision 2 still gets 4 for its heading, and AMT with precision 5 and scale
// 2 gets 7.
Result Items() {
    Result r;
    r.cols = {{"ID", SQL_C_LONG_CODE, 4, 10, 0}, {"CODE", SQL_C_CHAR_CODE, 1, 2, 0}, {"AMT", SQL_C_CHAR_CODE, 2, 5, 2}};
    r.rows = {{fakesvr::Long(1), fakesvr::Text("ab"), fakesvr::Text("12.50")},
              {fakesvr::Null(SQL_C_LONG_CODE), fakesvr::Null(SQL_C_CHAR_CODE), fakesvr::Null(SQL_C_CHAR_CODE)}};
    return r;
}

// Replies are looked up by statement text, so the select over t is entered twice: once as typed on
// one line, and once with the new line that stays in the text when the semicolon comes on a line
// of its own.
Script SessionScript() {
    Script sc;
    IsqlBaseScript(sc);
    sc.sql["select * from t\n"] = Items();
    sc.sql["select * from t"] = Items();
    // The value holds both quotes and a backslash, the characters the delimited form has to
    // escape; the detail case prints the same value untouched.
    Result q;
    q.cols = {{"Q", SQL_C_CHAR_CODE, 12, 20, 0}};
    q.rows = {{fakesvr::Text("say \"hi\" \\ bye")}};
    sc.sql["select q from t"] = q;
    // No columns and a row count of 3: the cases that use it expect nothing but the closing new
    // lines, so the count must not be printed.
    Result upd;
    upd.rowcount = 3;
    sc.sql["set option x"] = upd;
    sc.sql["update t set a = 1"] = upd;
    // An escape reply is a return code and a text. The carriage return inside this plan must come
    // out as a blank, "scan T by index".
    sc.escapes["ShowQueryPlan;"] = {0, "scan T\rby index"};
    sc.escapes["TransProc;commit work"] = {0, "committed"};
    // The bracketed prefixes are there to be stripped: the user should see just "No such user"
    // with a full stop added.
    sc.escapes["GrantRevoke;grant select on t to joe"] = {-1, "[Quennel][QNODBC][orvexsd]No such user"};
    return sc;
}

// What the session wrote after the start-up lines.
std::string AfterOpened(const std::string& out) {
    const std::string mark = "Opened: 'DEMO'\n";
    const size_t p = out.find(mark);
    // Without the test for npos the sum would wrap round to 14 and cut the text at a meaningless
    // place, or throw on a short one. The marker puts the whole output into the failure message
    // instead.
    return p == std::string::npos ? "<no connect>" + out : out.substr(p + mark.size());
}

// An empty err is a demand, not a gap: the error stream must then be empty. A non-empty one need
// only occur somewhere in it.
struct SessionCase {
    const char* name;
    const char* input;
    const char* out;      // output after the start-up lines
    const char* err;      // a text the error stream holds, or ""
};

// Runs each script from connect to exit and compares the output exactly, so a stray blank or new
// line fails. Each case has its own directory and server, so a setting such as "set delimited" or
// "showplan" can't carry over to the next.
TEST(Isql, ScriptedSessions) {
    // The expected endings differ on purpose: quit writes two new lines before leaving, while the
    // end of input writes none. In the out-of-range case, 20 contains the bit 4 that means prepare
    // only; rows still appear, and no plan, so neither that bit nor the earlier 1 may remain set.
    const SessionCase cases[] = {
        {"fixed form, NULL, widths", "select * from t;\nquit\n",
         "         ID CODE     AMT\n         -- ----     ---\n          1 ab     12.50\n       NULL NULL    NULL\n\n"
         "2 records retrieved\n\n\n",
         ""},
        {"lines joined", "select * from t\n;\nquit\n",
         "         ID CODE     AMT\n         -- ----     ---\n          1 ab     12.50\n       NULL NULL    NULL\n\n"
         "2 records retrieved\n\n\n",
         ""},
        {"delimited form", "set delimited 1\nselect * from t;\nselect q from t;\nquit\n",
         "\"ID\",\"CODE\",\"AMT\"\n\"1\",\"ab\",\"12.50\"\n\"NULL\",\"NULL\",\"NULL\"\n\n2 records retrieved\n"
         "\"Q\"\n\"say \\\"hi\\\" \\\\ bye\"\n\n1 records retrieved\n\n\n",
         ""},
        {"pipe form", "set delimited 2\nselect * from t;\nquit\n",
         "ID|CODE|AMT\n1|ab|12.50\nNULL|NULL|NULL\n\n2 records retrieved\n\n\n", ""},
        {"set with another word is SQL", "set option x;\nquit\n", "\n\n", ""},
        {"statement without result", "update t set a = 1;\nquit\n", "\n\n", ""},
        {"error with prefixes stripped", "grant select on t to joe\nquit\n", "\n\n", "\n*** Error: No such user.\n"},
        {"syntax error", "selec nothing;\nquit\n", "\n\n", "\n*** Error: Syntax error.\n"},
        {"escape reply shown", "commit work\nquit\n", "committed\n\n\n", ""},
        {"plan display", "showplan 1\nselect * from t;\nquit\n",
         "Query Plan\n----------\nscan T by index\n         ID CODE     AMT\n         -- ----     ---\n"
         "          1 ab     12.50\n       NULL NULL    NULL\n\n2 records retrieved\n\n\n",
         ""},
        {"showplan out of range clears the flags", "showplan 1\nshowplan 20\nselect * from t;\nquit\n",
         "         ID CODE     AMT\n         -- ----     ---\n          1 ab     12.50\n       NULL NULL    NULL\n\n"
         "2 records retrieved\n\n\n",
         ""},
        {"prepare only", "showplan 4\nselect * from t;\nquit\n", "\n\n", ""},
        {"comment line", "// select * from t;\nquit\n", "\n\n", ""},
        {"results off", "results off\nselect * from t;\nresults on\nquit\n", "\n\n", ""},
        {"end of input ends like quit", "select * from t;\n",
         "         ID CODE     AMT\n         -- ----     ---\n          1 ab     12.50\n       NULL NULL    NULL\n\n"
         "2 records retrieved\n",
         ""},
        {"detail lines", "detail 1\nselect q from t;\nquit\n",
         "Q - Varchar (20,0) - Null, Updatable\nQ\n-\n"
         "say \"hi\" \\ bye\n\n1 records retrieved\n\n\n",
         ""},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fakesvr::Server srv(SessionScript());
        // The server has to be running first, because the ini file carries the port it was given.
        WriteServerIni(dir, srv.port());
        const IsqlRun r = RunIsql({"-x", "DEMO"}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(AfterOpened(r.out), c.out);
        if (*c.err) EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "");
    }
}

TEST(Isql, PromptsNumberLaterLines) {
    ScratchDir dir;
    fakesvr::Server srv(SessionScript());
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "select * from t\n\n;\nquit\n");
    EXPECT_EQ(r.prompt, "\nOrvex>    2    2 \nOrvex> ");
    // One PREPARE shows that the three input lines went out as a single statement.
    EXPECT_EQ(LogLines(srv, "PREPARE 101 select").size(), 1u);
    // The script never touches showplan, yet SetThinking with 0 is still sent, and just once.
    EXPECT_EQ(LogLines(srv, "GETINFO 77 1001 32767 SetThinking;0;").size(), 1u);
}

// Compares the whole output, start-up lines included. The rev command must repeat the revision
// text shown at connect, with a new line before and after it; the last two new lines belong to
// quit.
TEST(Isql, StartUpLinesAndRevisions) {
    ScratchDir dir;
    fakesvr::Server srv(SessionScript());
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"DEMO"}, "rev\nquit\n");
    EXPECT_EQ(r.out,
              "\nInteractive Orvex Utility.\nConnected to server: [Engine v3.20.0100][DEMO v5.10.0000]\nOpened: 'DEMO'\n"
              "\n[Engine v3.20.0100][DEMO v5.10.0000]\n\n\n");
}

// No ini is written here, so the first two input lines answer the server and port prompts. The
// real port is passed in, and status 0 proves that the answers were used for the connect.
TEST(Isql, ServerAskedWhenTheIniHasNone) {
    ScratchDir dir;
    fakesvr::Server srv(SessionScript());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "127.0.0.1\n" + std::to_string(srv.port()) + "\nquit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nNo server connection specified"), std::string::npos);
    EXPECT_NE(r.prompt.find("\nEnter server name: Enter port number: "), std::string::npos);
}

// One login dialogue: how often the server refuses, what the user types, and the full list of
// connects expected, in order. The first entry in connects is the attempt made before any prompt.
struct LoginCase {
    const char* name;
    std::vector<std::string> args;
    const char* refusal;    // connect_text
    int fail_times;         // connects refused before one is accepted (-1 always)
    const char* input;
    int status;
    std::vector<std::string> connects;   // the uid/pwd/gruid/grpwd of every CONNECT
};

// Reduces a CONNECT log line to its four login fields. It relies on the order of the keys in the
// log: opt follows pwd, and subst follows grpwd.
std::string LoginOf(const std::string& line) {
    // Cuts from one key to the next rather than at a blank or semicolon, so a value such as
    // 'p;w=1' stays whole. The leading blank in the search keeps uid from matching inside gruid,
    // and pwd inside grpwd.
    auto field = [&](const char* k, const char* next) {
        const size_t p = line.find(std::string(" ") + k + "=");
        const size_t e = line.find(std::string(" ") + next + "=", p);
        return line.substr(p + 1, e - p - 1);
    };
    return field("uid", "pwd") + " " + field("pwd", "opt") + " " + field("gruid", "grpwd") + " " + field("grpwd", "subst");
}

// The refusal text alone decides which login is asked for: multi-tier security replaces user and
// password in both pairs of fields, while GRANT and REVOKE security changes just the second pair
// and leaves the first as it was.
TEST(Isql, LoginPrompts) {
    // In the first case -M already names ann, so the first retry asks for a password alone (p1).
    // The second takes bob and p2, and the third gets an empty user name, which keeps bob, with
    // p3. Together with the attempt before any prompt that makes four connects, and then the
    // program gives up. The password with a closing brace is stopped in the client, which is why
    // the log shows just one connect there.
    const LoginCase cases[] = {
        {"three multi-tier tries then abort", {"-M", "ann", "DEMO"}, "Multiple-Tier Security", -1,
         "p1\nbob\np2\n\np3\n", 1,
         {"uid='ann' pwd='' gruid='ann' grpwd=''", "uid='ann' pwd='p1' gruid='ann' grpwd='p1'",
          "uid='bob' pwd='p2' gruid='bob' grpwd='p2'", "uid='bob' pwd='p3' gruid='bob' grpwd='p3'"}},
        {"a password holding ; logs in", {"-M", "ann", "DEMO"}, "Multiple-Tier Security", 1, "p;w=1\nquit\n", 0,
         {"uid='ann' pwd='' gruid='ann' grpwd=''", "uid='ann' pwd='p;w=1' gruid='ann' grpwd='p;w=1'"}},
        {"grant/revoke login keeps the user", {"-M", "ann", "-G", "gus", "DEMO"}, "GRANT and REVOKE Security", 1,
         "gp\nquit\n", 0,
         {"uid='ann' pwd='' gruid='gus' grpwd=''", "uid='ann' pwd='' gruid='gus' grpwd='gp'"}},
        {"create keeps the internal mode before the password", {"-c", "-M", "root", "DEMO"}, "Multiple-Tier Security",
         1, "secret\n", 0,
         {"uid='root' pwd='$$ZADUZOZOR C' gruid='root' grpwd=''",
          "uid='root' pwd='$$ZADUZOZOR C+secret' gruid='root' grpwd='secret'"}},
        {"a password holding } is refused before sending", {"-M", "ann", "DEMO"}, "Multiple-Tier Security", -1,
         "a}b\n", 1, {"uid='ann' pwd='' gruid='ann' grpwd=''"}},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Script sc = SessionScript();
        sc.connect_rc = -1;
        sc.connect_text = c.refusal;
        // A count of 1 refuses the first connect and accepts the retry; -1 keeps refusing until
        // the client gives up.
        sc.connect_fail_times = c.fail_times;
        fakesvr::Server srv(sc);
        WriteServerIni(dir, srv.port());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-x");
        const IsqlRun r = RunIsql(args, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::vector<std::string> got;
        for (const std::string& l : LogLines(srv, "CONNECT")) got.push_back(LoginOf(l));
        // Comparing the whole list also catches an extra or a missing attempt, which the exit
        // status alone would not show.
        EXPECT_EQ(got, c.connects);
        // Passwords reach neither the output nor the prompts.
        for (const char* pw : {"p1", "p2", "p3", "p;w=1", "gp", "secret"}) {
            // The full set of passwords is searched for in each case, whether or not that case
            // typed them.
            EXPECT_EQ(r.out.find(pw), std::string::npos);
            EXPECT_EQ(r.prompt.find(pw), std::string::npos);
        }
        if (c.status == 1) {
            EXPECT_NE(r.out.find("Aborting...\n"), std::string::npos);
        }
    }
}

// Two refusals are needed to see both texts: the connect without a password brings the notice that
// login is required, and ann with p1 brings the one about an incorrect login. The third connect is
// accepted.
TEST(Isql, LoginPromptTexts) {
    ScratchDir dir;
    Script sc = SessionScript();
    sc.connect_rc = -1;
    sc.connect_text = "Multiple-Tier Security";
    sc.connect_fail_times = 2;
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "ann\np1\n\np2\nquit\n");
    EXPECT_EQ(r.status, 0);
    // The first default offered is the name LoginName returns on the machine running the test, so
    // it can't be written as a fixed text. After ann is typed she becomes the default, and the
    // empty answer takes her.
    const std::string login = LoginName();
    // Cut at the first main prompt, so that what follows the login doesn't matter.
    EXPECT_EQ(r.prompt.substr(0, r.prompt.find("\nOrvex> ")),
              "\nMultiple-Tier Security is enabled - login required.\n\nEnter username (" + login +
                  "): Enter password: \nIncorrect login - please try again.\n\nEnter username (ann): Enter password: ");
}

// A refusal that names neither kind of security must not start a login dialogue; the empty input
// leaves nothing to answer one with. The message and its state go to the output stream, not the
// error stream.
TEST(Isql, OtherConnectErrorAborts) {
    ScratchDir dir;
    Script sc = SessionScript();
    sc.connect_rc = -1;
    sc.connect_state = "08004";
    sc.connect_text = "No such data source";
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n*** Error: No such data source\nODBC state: 08004\n\nFailed to connect. Aborting...\n"),
              std::string::npos)
        << r.out;
}

// These are rejected before any connect, so no server or ini is set up. A password joined to the
// user name by a colon is refused just like a missing argument, and the help options give the same
// status of 255.
TEST(Isql, UsageForBadOptions) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-M", "u:p", "DEMO"}, {"-G", ":p"}, {"-h"}, {"-?"}, {"-M"}}) {
        const IsqlRun r = RunIsql(args, "");
        EXPECT_EQ(r.status, 255);
        // A search from the back limited to position 0 can match only at the start, so this tests
        // that the usage text comes first.
        EXPECT_EQ(r.err.rfind("Usage: orvexi [<options>]\n\n<options>:\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("    -M <uid>            Multiple-Tier Security.\n"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

// The -t option prints the part of each name before _TABLE: BB_TABLE gives BB. ODDTABLE fits the
// query's pattern but has no underscore, so it is left out. X_TABLE is left out as well, so the
// underscore is not the only condition.
TEST(Isql, DictionaryTypes) {
    ScratchDir dir;
    Script sc = SessionScript();
    Result t;
    t.cols = {{"TABNAME", SQL_C_CHAR_CODE, 12, 18, 0}};
    t.rows = {{fakesvr::Text("BB_TABLE")}, {fakesvr::Text("GENERIC_TABLE")}, {fakesvr::Text("ODDTABLE")}, {fakesvr::Text("X_TABLE")}};
    // The key has to equal the client's query to the letter; a change to the query there must be
    // repeated here.
    sc.sql["select tabname from kprtables where tabtype='S' and (tabname like '%TABLE' and tabname <> 'GEN$$_TABLE')"] = t;
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-t", "DEMO"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nInteractive Orvex Utility.\nConnected to server: \nOpened: 'DEMO'\n\nDSD Type = BB\nDSD Type = GENERIC\n\n");
    const auto connects = LogLines(srv, "CONNECT");
    ASSERT_EQ(connects.size(), 1u);
    // This mode is requested through the password field of the connect, where a user's own
    // password would otherwise stand.
    EXPECT_NE(connects[0].find("pwd='$$ZADUZOZOR N'"), std::string::npos);
}

// user is the reply to the question who is connected, and update the reply to every table request
// in the case. sent lists the requests in order; last is the text the output must end with.
struct UpdateCase {
    const char* name;
    std::vector<std::string> tables;
    fakesvr::Escape user;
    fakesvr::Escape update;
    const char* input;
    int status;
    std::vector<std::string> sent;
    const char* last;
};

// Without table names one request goes out with nothing after its last semicolon; with names there
// is one request per table. The reply dba lets the update start, and so does a failed user query,
// which stands for a server without GRANT/REVOKE security. Any other user stops the run before a
// request is sent.
TEST(Isql, UpdateDictionary) {
    const UpdateCase cases[] = {
        {"all tables", {}, {0, "dba"}, {0, ""}, "", 0, {"UpdateDictionary;DEMO;"}, "All tables successfully updated.\n"},
        {"named tables, no GRANT/REVOKE security", {"T1", "T2"}, {-1, "none"}, {0, ""}, "", 0,
         {"UpdateDictionary;DEMO;T1", "UpdateDictionary;DEMO;T2"}, "All tables successfully updated.\n"},
        {"not the administrator", {}, {0, "joe"}, {0, ""}, "", 1, {}, "\n*** Error: User must be Database Administrator.\n\n"},
        {"a table fails", {"T1"}, {0, "dba"}, {-1, "Update failed"}, "", 1, {"UpdateDictionary;DEMO;T1"},
         "One or more tables have failed to update successfully.\n"},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Script sc = SessionScript();
        sc.escapes["GrantRevokeUser;"] = c.user;
        for (const char* t : {"UpdateDictionary;DEMO;", "UpdateDictionary;DEMO;T1", "UpdateDictionary;DEMO;T2"})
            sc.escapes[t] = c.update;
        fakesvr::Server srv(sc);
        WriteServerIni(dir, srv.port());
        std::vector<std::string> args = {"-x", "-u", "DEMO"};
        args.insert(args.end(), c.tables.begin(), c.tables.end());
        const IsqlRun r = RunIsql(args, c.input);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> sent;
        // Drops the fixed GETINFO part, leaving the request text to compare with sent.
        for (const std::string& l : LogLines(srv, "GETINFO 77 1001 32767 UpdateDictionary;"))
            sent.push_back(l.substr(std::string("GETINFO 77 1001 32767 ").size()));
        EXPECT_EQ(sent, c.sent);
        const std::string last = c.last;
        // Must be an ASSERT: if the output were shorter than the expected ending, the unsigned
        // subtraction below would wrap and substr would throw.
        ASSERT_GE(r.out.size(), last.size());
        EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    }
}

// The cases above update without a question, but engine 3.09.0000 brings a warning that privileges
// are lost and a prompt whose default is no. Answering n must end with status 1 and no table
// touched.
TEST(Isql, UpdateOfAnOldEngineAsksFirst) {
    ScratchDir dir;
    Script sc = SessionScript();
    sc.escapes["GrantRevokeUser;"] = {0, "dba"};
    sc.escapes["EngineInfo;"] = {0, "3.09.0000"};
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "-u", "DEMO"}, "n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n*** Warning: Security privileges will need to be reapplied for tables that\nare updated.\n"),
              std::string::npos);
    EXPECT_NE(r.prompt.find("\nDo you wish to continue? (Y/N) [N]: "), std::string::npos);
    EXPECT_TRUE(LogLines(srv, "GETINFO 77 1001 32767 UpdateDictionary;").empty());
}

// Creating a dictionary is done by the connect itself, and the program ends after it without
// opening a session. A refused connect therefore means the creation failed, which the second run
// shows.
TEST(Isql, CreateDictionary) {
    ScratchDir dir;
    fakesvr::Server srv(SessionScript());
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-c", "-M", "root", "NEWDICT"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nInteractive Orvex Utility.\nData dictionary: 'NEWDICT' has been created.\n");
    Script sc = SessionScript();
    sc.connect_rc = -1;
    sc.connect_state = "28000";
    sc.connect_text = "Not an administrator";
    fakesvr::Server refusing(sc);
    // Written again to point the client at the refusing server; the first one is still running on
    // its own port.
    WriteServerIni(dir, refusing.port());
    const IsqlRun bad = RunIsql({"-c", "NEWDICT"}, "");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("\nFailed to create data dictionary. Aborting...\n"), std::string::npos);
}

// Answering n leaves old.txt as it was. The start command takes the rest of the line as the file
// name, so the blank and the semicolon belong to it, and .sql is appended. A bare output command
// ends the redirection.
TEST(Isql, OutputAndStartCommands) {
    ScratchDir dir;
    fakesvr::Server srv(SessionScript());
    WriteServerIni(dir, srv.port());
    WriteFile(dir.Path("old.txt"), "keep");
    WriteFile(dir.Path("my script;x.sql"), "select * from t;\n");
    const IsqlRun r = RunIsql({"-x", "DEMO"},
                              "output old.txt\nn\noutput res.txt\nstart my script;x\nselect * from t;\noutput\n"
                              "start missing\nquit\n");
    EXPECT_EQ(ReadFile(dir.Path("old.txt")), "keep");
    const std::string rows = "         ID CODE     AMT\n         -- ----     ---\n          1 ab     12.50\n"
                             "       NULL NULL    NULL\n\n2 records retrieved\n";
    // The rows appear twice: once from the script file and once from the statement typed after it,
    // so both must follow the redirection.
    EXPECT_EQ(ReadFile(dir.Path("res.txt")), rows + rows);
    struct stat st{};
    ASSERT_EQ(stat(dir.Path("res.txt").c_str(), &st), 0);
    // Query results may be private, so the file is for its owner alone. A plain fopen under the
    // common umask 022 would leave 0644 and fail here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(r.err.find("\n*** Error: File 'missing.sql' not found.\n"), std::string::npos);
    EXPECT_NE(r.prompt.find("\nFile old.txt already exists. Overwrite (Y/N) [N]: "), std::string::npos);
}

// The three answers fill owner, name and type. The owner keeps its case while t becomes T, and the
// empty answer turns into the pattern '%'. The qualifier is not asked for but sent as NULL, and
// its column is left out of the display.
TEST(Isql, CatalogCommands) {
    ScratchDir dir;
    Script sc = SessionScript();
    Result tabs;
    tabs.cols = {{"TABLE_QUALIFIER", 1, 12, 10, 0}, {"TABLE_OWNER", 1, 12, 10, 0}, {"TABLE_NAME", 1, 12, 10, 0},
                 {"TABLE_TYPE", 1, 12, 10, 0}};
    tabs.rows = {{fakesvr::Null(1), fakesvr::Text("ann"), fakesvr::Text("T"), fakesvr::Text("TABLE")}};
    sc.sql["#TABLES"] = tabs;
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "tabs\nann\nt\n\nquit\n");
    EXPECT_EQ(LogLines(srv, "TABLES"), std::vector<std::string>{"TABLES 101 NULL 'ann' 'T' '%'"});
    EXPECT_EQ(AfterOpened(r.out), "TABLE_OWNER TABLE_NAME TABLE_TYPE\n----------- ---------- ----------\n"
                                  "ann         T          TABLE\n\n1 records retrieved\n\n\n");
}

// ---- helpers ----

TEST(IsqlHelpers, GetWord) {
    // After an ordinary word the position stays on the blank that ended it, but after "!" the
    // blanks are skipped too, so "!  ls" leaves "ls". In "a!b" the mark closes the word and is
    // kept in it.
    struct Case { const char* line; const char* word; const char* rest; } cases[] = {
        {"  quit  ", "quit", "  "}, {"\tset delimited 1", "set", " delimited 1"}, {"!ls -l", "!", "ls -l"},
        {"!  ls", "!", "ls"}, {"", "", ""}, {"a!b", "a!", "b"},
    };
    for (const Case& c : cases) {
        size_t p = 0;
        const std::string line = c.line;
        EXPECT_EQ(qncli::get_word(line, &p), c.word) << c.line;
        EXPECT_EQ(line.substr(p), c.rest) << c.line;
    }
}

TEST(IsqlHelpers, ColumnWidths) {
    // An integer of precision 10 gets 11 for the sign; a numeric of 5 with scale 2 gets 7 for sign
    // and point. A timestamp of 19 with scale 3 becomes 19 + 1 + 3 = 23 when ex is set, and 300
    // binary bytes become 600 hex digits. With ex set the heading no longer counts, so LONGNAME
    // drops from 8 to 4, the room NULL needs.
    struct Case { int16_t type; const char* name; uint32_t prec; int16_t scale; bool ex; int width; } cases[] = {
        {4, "ID", 10, 0, false, 11}, {1, "CODE", 2, 0, false, 4}, {2, "N", 5, 2, false, 7}, {2, "N", 5, 0, false, 6},
        {5, "S", 5, 0, false, 6}, {8, "D", 15, 0, false, 22}, {9, "D", 10, 0, false, 10}, {11, "TS", 19, 0, false, 19},
        {11, "TS", 26, 6, false, 26}, {11, "TS", 19, 3, true, 23}, {-11, "G", 16, 0, false, 36}, {12, "LONGNAME", 3, 0, false, 8},
        {12, "LONGNAME", 3, 0, true, 4}, {-4, "B", 300, 0, true, 600}, {1, "C", 1, 0, true, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qncli::get_col_len(c.type, static_cast<int>(std::strlen(c.name)), c.prec, c.scale, c.ex), c.width)
            << c.type << " " << c.prec;
}

TEST(IsqlHelpers, ColumnTypeWords) {
    // The numbers are ODBC type codes. Scale is shown only when it isn't zero, and types of fixed
    // size, such as integer or timestamp, show no length at all. A code not known gives "unknown"
    // rather than an error.
    struct Case { int type; long len; int scale; const char* text; } cases[] = {
        {1, 8, 0, "char(8)"}, {12, 254, 0, "varchar(254)"}, {2, 10, 0, "numeric(10)"}, {2, 10, 2, "numeric(10,2)"},
        {3, 7, 1, "decimal(7,1)"}, {4, 10, 0, "integer"}, {11, 19, 0, "timestamp"}, {10, 8, 0, "time"},
        {-1, 500, 0, "longvarchar(500)"}, {-4, 300, 0, "longvarbinary(300)"}, {-2, 4, 0, "binary(4)"},
        {-3, 9, 0, "varbinary(9)"}, {-5, 19, 0, "bigint"}, {-7, 1, 0, "bit"}, {-99, 1, 0, "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(qncli::ColumnTypeText(c.type, c.len, c.scale), c.text);
}

}  // namespace

namespace {

// escapes are laid over the common script for this case alone. An empty sent skips the check of
// the server log, while an empty err requires an empty error stream.
struct CommandCase {
    const char* name;
    const char* input;
    std::vector<std::pair<std::string, fakesvr::Escape>> escapes;
    const char* sent;        // a log line the server saw ("" none expected)
    const char* out;         // the output holds this ("" : anything)
    const char* err;         // the error stream holds this ("" : nothing)
};

TEST(Isql, EscapeAndSettingCommands) {
    // The profiler cases turn on the reply to GetQueryProfiler: 0 means not configured, 1 off and
    // 2 on. SetQueryProfiler carries no argument, so switching on and switching off send the same
    // request, and the client has to query the state first.
    const CommandCase cases[] = {
        {"use", "use SALES\nquit\n", {}, "SETCONNECTOPTION 77 109 SALES", "", ""},
        {"jdbc", "jdbc\nquit\n", {{"SetJDBCConnection;", {0, "ok"}}}, "GETINFO 77 1001 32767 SetJDBCConnection;", "ok\n", ""},
        {"transaction", "transaction begin\nquit\n", {{"TransProc;transaction begin", {0, ""}}},
         "GETINFO 77 1001 32767 TransProc;transaction begin", "", ""},
        {"user", "user add joe\nquit\n", {{"GrantRevoke;user add joe", {-1, "Not allowed"}}},
         "GETINFO 77 1001 32767 GrantRevoke;user add joe", "", "\n*** Error: Not allowed.\n"},
        {"profiler not configured", "showprolog\nprolog on\nquit\n", {{"GetQueryProfiler;", {0, "0"}}}, "", "",
         "\n***Error:ProfilerTrace INI is not set.\n\n***Error:ProfilerTrace INI is not set.\n"},
        {"profiler off", "showprolog\nquit\n", {{"GetQueryProfiler;", {0, "1"}}}, "", "", "\n***Error:Profiler logging is not ON.\n"},
        {"profiler switched on", "prolog on\nquit\n", {{"GetQueryProfiler;", {0, "1"}}, {"SetQueryProfiler;", {0, ""}}},
         "GETINFO 77 1001 32767 SetQueryProfiler;", "", ""},
        {"profiler fails to switch off", "prolog off\nquit\n",
         {{"GetQueryProfiler;", {0, "2"}}, {"SetQueryProfiler;", {-1, "no"}}}, "GETINFO 77 1001 32767 SetQueryProfiler;", "",
         "\n***Error:Failed to set profiler logging OFF.\n"},
        {"help", "help\nquit\n", {}, "", "\n<SQL statement>;\n<filename>[.sql]\n! [<unix command>]\n", ""},
        {"thinking display", "showplan 8\nselect * from t;\nquit\n", {{"SetThinking;1;", {0, ""}}, {"ShowThinking;", {0, "thought"}}},
         "GETINFO 77 1001 32767 SetThinking;1;", "thought\n", ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Script sc = SessionScript();
        for (auto& [k, v] : c.escapes) sc.escapes[k] = v;
        fakesvr::Server srv(sc);
        WriteServerIni(dir, srv.port());
        const IsqlRun r = RunIsql({"-x", "DEMO"}, c.input);
        if (*c.sent) {
            EXPECT_EQ(LogLines(srv, c.sent).size(), 1u) << c.sent;
        }
        // Searching for an empty text succeeds at once, so cases without an expected output pass
        // here.
        EXPECT_NE(AfterOpened(r.out).find(c.out), std::string::npos) << r.out;
        if (*c.err) EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "");
    }
}

// Exports the tables named by the dictionary query, one after another. MISSING has no scripted
// reply and fails; U comes after it and is scripted, so its absence from the log proves that the
// list stopped and not that U failed.
TEST(Isql, ExportOfEveryTable) {
    ScratchDir dir;
    Script sc = SessionScript();
    Result names;
    names.cols = {{"TABNAME", SQL_C_CHAR_CODE, 12, 18, 0}};
    for (const char* n : {"KPRTABLES", "T", "KPRCOLUMNS", "MISSING", "U"}) names.rows.push_back({fakesvr::Text(n)});
    sc.sql["select tabname from kprtables where tabtype = 'S'"] = names;
    // The trailing blank is part of the statement the client builds, and the key must have it too.
    sc.sql["select * from T "] = Items();
    sc.sql["select * from U "] = Items();
    fakesvr::Server srv(sc);
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "DEMO"}, "export delimited2\nquit\n");
    // The system tables are passed over; the first failure stops the list.
    std::vector<std::string> prepared;
    // "PREPARE " is 8 characters long, so the search from 8 finds the blank after the statement
    // number, and the SQL text starts one further on.
    for (const std::string& l : LogLines(srv, "PREPARE ")) prepared.push_back(l.substr(l.find(' ', 8) + 1));
    EXPECT_EQ(prepared, (std::vector<std::string>{"select tabname from kprtables where tabtype = 'S'", "select * from T ",
                                                  "select * from MISSING "}));
    EXPECT_NE(r.out.find("T(ID|CODE|AMT)\n1|ab|12.50\nNULL|NULL|NULL\n*\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\n*** Error: Unknown table 'MISSING'.\n"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// With -o and -e the files take over from the very first line, so even the start-up text is
// missing from the default streams.
TEST(Isql, OutputAndErrorFilesFromOptions) {
    ScratchDir dir;
    fakesvr::Server srv(SessionScript());
    WriteServerIni(dir, srv.port());
    const IsqlRun r = RunIsql({"-x", "-o", "o.txt", "-e", "e.txt", "DEMO"}, "selec x;\nquit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(ReadFile(dir.Path("o.txt")).find("Opened: 'DEMO'\n"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.Path("e.txt")), "\n*** Error: Syntax error.\n");
    for (const char* f : {"o.txt", "e.txt"}) {
        struct stat st{};
        ASSERT_EQ(stat(dir.Path(f).c_str(), &st), 0);
        // Files named by options get the same owner-only mode as those opened by the output
        // command.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

}  // namespace
