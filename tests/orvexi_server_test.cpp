// orvexi_server_test.cpp - the interactive client against a real orvexsd on a loopback port:
// a scratch data directory whose dictionary was made in-process, tables made and filled by the
// client's own statements, and the sessions' output compared with golden text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/dict_session.h"
#include "tests/support/livesvr.h"
#include "driver/clisess.h"
#include "tools/isql_testing.h"

namespace {

// Data source "demo" (no login) with a dictionary made in-process, served by orvexsd.
class LiveDemo {
public:
    explicit LiveDemo(const std::string& demo_settings = "Security=None\n", const std::string& config = "") {
        port_ = LiveFreePort();
        WriteFile(dir.Path("vuzedor.msg"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg"));
        const std::string ini = "[Configuration Settings]\nLogLevel=4\nDefaultServer=127.0.0.1\nDefaultPort=" +
                                               std::to_string(port_) + "\n" + config +
                                               "[Data Sources]\ndemo=Active\n[demo]\nTempDir=" + dir.path() +
                                               "\nDictionary=" + dir.path() + "/demo.kpr\n";
        WriteFile(dir.Path("orvexsd.ini"), ini + "Security=None\nNewDictionaryDir=" + dir.path() + "\n");
        made_ = RunInChild([] {
            DictConnection maker;
            if (!maker.Connect("$$ZADUZOZOR C")) {
                std::printf("%s", maker.Errors().c_str());
                _exit(3);
            }
            KER_Disconnect(maker.con);
        });
        // The server's sessions see the data source's own settings (its login, for one).
        WriteFile(dir.Path("orvexsd.ini"), ini + demo_settings);
        if (made_.ExitedWith(0)) started_ = server.Start(ORVEXSD_PROGRAM, dir.path(), port_);
    }
    // Empty when the server runs, else why not.
    std::string Failure() const {
        if (!made_.ExitedWith(0)) return "dictionary: " + made_.Describe();
        if (!started_) return "orvexsd did not start: " + ReadFile(dir.Path("vuzedor.log"));
        return "";
    }
    IsqlRun Run(const std::string& input, std::vector<std::string> args = {"-x", "demo"}) { return RunIsql(args, input); }

    std::string LogTail() const {
        const std::string log = ReadFile(dir.Path("vuzedor.log"));
        std::string files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().filename().string() + " ";
        return files + "\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }

    ScratchDir dir;
    LiveServer server;

private:
    int port_ = -1;
    ChildResult made_;
    bool started_ = false;
};

// The output after the start-up lines, when it has them.
std::string AfterOpened(const std::string& out) {
    const std::string mark = "Opened: 'demo'\n";
    const size_t p = out.find(mark);
    return p == std::string::npos ? out : out.substr(p + mark.size());
}

// The text without the server's "(log: pid-time) " tags, which differ from run to run.
std::string Unstamped(std::string text) {
    for (size_t p; (p = text.find("(log: ")) != std::string::npos;) {
        const size_t e = text.find(") ", p);
        if (e == std::string::npos) break;
        text.erase(p, e + 2 - p);
    }
    return text;
}

// The session that fills the tables the later sessions read.
const char kSetUp[] =
    "create table t (id integer, code char(4), amt numeric(7,2), note varchar(20));\n"
    "insert into t values (1, 'ab', 12.5, 'say \"hi\" \\ x');\n"
    "insert into t values (2, null, null, null);\n"
    "create unique index t_id on t (id);\n"
    "quit\n";

struct LiveCase {
    const char* name;
    std::vector<std::string> args;
    const char* input;
    int status;
    const char* out;      // the output after the start-up lines (all of it when it has none)
    const char* err;      // the error stream
};

TEST(OrvexiLive, ScriptedSessions) {
    LiveDemo db;
    ASSERT_EQ(db.Failure(), "");
    const IsqlRun setup = db.Run(kSetUp);
    ASSERT_EQ(setup.err, "");
    ASSERT_EQ(setup.out.find("Aborting"), std::string::npos) << setup.out;
    const std::vector<std::string> x = {"-x", "demo"};
    const LiveCase cases[] = {
        {"fixed form", x, "select * from t;\nquit\n", 0,
         "         id code       amt note\n" "         -- ----       --- ----\n"
         "          1 ab        12.5 say \"hi\" \\ x\n" "          2 NULL      NULL NULL\n" "\n"
         "2 records retrieved\n" "\n" "\n",
         ""},
        {"lines joined", x, "select id\nfrom t\n\nwhere id = 1\n;\nquit\n", 0,
         "         id\n" "         --\n" "          1\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"delimited form", x, "set delimited 1\nselect * from t;\nquit\n", 0,
         "\"id\",\"code\",\"amt\",\"note\"\n" "\"1\",\"ab\",\"12.5\",\"say \\\"hi\\\" \\\\ x\"\n"
         "\"2\",\"NULL\",\"NULL\",\"NULL\"\n" "\n" "2 records retrieved\n" "\n" "\n",
         ""},
        {"pipe form", x, "set delimited 2\nselect * from t;\nquit\n", 0,
         "id|code|amt|note\n" "1|ab|12.5|say \"hi\" \\ x\n" "2|NULL|NULL|NULL\n" "\n"
         "2 records retrieved\n" "\n" "\n",
         ""},
        {"set with another word is SQL", x, "set option x;\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: Invalid directive (option) to be set to (x).\n"},
        {"tables", x, "tabs\n\nT\n\nquit\n", 0,
         "TABLE_OWNER     TABLE_NAME                     TABLE_TYPE\n"
         "-----------     ----------                     ----------\n"
         "root            T                              TABLE\n" "\n" "1 records retrieved\n" "\n"
         "\n",
         ""},
        {"columns", x, "cols\n\nT\n\nquit\n", 0,
         "TABLE_OWNER     TABLE_NAME                     COLUMN_NAME                    DATA_TYPE   PRECISION\n"
         "-----------     ----------                     -----------                    ---------   ---------\n"
         "root            T                              id                                     4          10\n"
         "root            T                              code                                   1           4\n"
         "root            T                              amt                                    2           7\n"
         "root            T                              note                                  12          20\n"
         "\n" "4 records retrieved\n" "\n" "\n",
         ""},
        {"statistics", x, "stats\n\nT\nquit\n", 0,
         "TABLE_NAME                     NON_UNIQUE INDEX_NAME                                 TYPE SEQ_IN_INDEX COLUMN_NAME                    CARDINALITY\n"
         "----------                     ---------- ----------                                 ---- ------------ -----------                    -----------\n"
         "T                                       0 T_ID                                          3            1 id                                    1000\n"
         "T                                    NULL NULL                                          0         NULL NULL                                  1000\n"
         "\n" "2 records retrieved\n" "\n" "\n",
         ""},
        {"special columns", x, "scols\n\nT\n1\nquit\n", 0,
         "COLUMN_NAME                    DATA_TYPE   PRECISION      LENGTH  SCALE\n"
         "-----------                    ---------   ---------      ------  -----\n"
         "id                                     4          10          10      0\n" "\n"
         "1 records retrieved\n" "\n" "\n",
         ""},
        {"types", x, "types\n\nquit\n", 0,
         "TYPE_NAME            DATA_TYPE\n" "---------            ---------\n"
         "LONGVARBINARY               -4\n" "LONGVARCHAR                 -1\n"
         "CHAR                         1\n" "NUMERIC                      2\n"
         "DECIMAL                      3\n" "INTEGER                      4\n"
         "SMALLINT                     5\n" "FLOAT                        6\n"
         "REAL                         7\n" "DOUBLE                       8\n"
         "DATE                         9\n" "TIME                        10\n"
         "TIMESTAMP                   11\n" "VARCHAR                     12\n" "\n"
         "14 records retrieved\n" "\n" "\n",
         ""},
        {"plan", x, "showplan 1\nselect id from t where id = 2;\nquit\n", 0,
         "Query Plan\n" "----------\n" " \n" "(Query: 1) T INDEXED \n" "Index No. 0 \n"
         "Lower : Set T.id to 2 \n" "Upper : T.id <= 2 \n" "With Filter : T.id = 2 \n" "\n"
         "         id\n" "         --\n" "          2\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"prepare only", x, "showplan 4\ninsert into t values (9, 'no', 1, 'no');\nshowplan 0\nselect count(*) from t;\nquit\n", 0,
         "      COUNT\n" "      -----\n" "          2\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"unknown table", x, "select * from nope;\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: Unknown Table 'nope'.\n"},
        {"syntax error", x, "selec nothing;\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: unknown statement (selec).\n"},
        {"info", x, "info t\nquit\n", 0,
         "\n" "create table T (\n" "\tid                  integer,\n"
         "\tcode                char(4),\n" "\tamt                 numeric(7,2),\n"
         "\tnote                varchar(20)\n" ");\n" "\n" "create unique index T_ID on T (id);\n"
         "\n" "\n",
         ""},
        {"detail lines", x, "detail 1\nselect code, amt from t where id = 1;\nquit\n", 0,
         "code - Char (4,0) - Null, Updatable\n" "amt - Numeric (7,2) - Null, Updatable\n"
         "code       amt\n" "----       ---\n" "ab        12.5\n" "\n" "1 records retrieved\n" "\n"
         "\n",
         ""},
        {"results off", x, "results off\nselect * from t;\nresults on\nselect id from t where id = 2;\nquit\n", 0,
         "         id\n" "         --\n" "          2\n" "\n" "1 records retrieved\n" "\n" "\n",
         ""},
        {"transaction commands", x, "commit work\nrollback work\nquit\n", 0,
         "\n" "\n",
         ""},
        {"grant without grant/revoke users", x, "grant select on t to joe\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: GRANT/REVOKE security is not active.\n"},
        {"profiler not configured", x, "showprolog\nprolog on\nquit\n", 0,
         "\n" "\n",
         "\n" "***Error:ProfilerTrace INI is not set.\n" "\n"
         "***Error:ProfilerTrace INI is not set.\n"},
        {"qualifier refused", x, "use nosuch\nquit\n", 0,
         "\n" "\n",
         "\n" "*** Error: SQLSetConnectOption Option '109' is not supported .\n"},
        {"help", x, "help\nquit\n", 0,
         "\n" "<SQL statement>;\n" "<filename>[.sql]\n" "! [<unix command>]\n"
         "export [delimited|delimited2]\n"
         "export [delimited|delimited2] <table> [<where clause>]\n" "import <filename>\n" "help\n"
         "rev\n" "info <table>\n" "output [<filename>]\n" "quit\n" "start <filename>[.sql]\n"
         "tabs\n" "cols\n" "scols\n" "types\n" "stats\n" "set delimited [0|1|2]\n"
         "showplan [0|1]\n" "prolog [on|off]\n" "showprolog\n" "results [on|off]\n" "\n" "\n",
         ""},
        {"revisions", {"demo"}, "rev\nquit\n", 0,
         "\n" "[Engine v5.10.0000]\n" "\n" "\n",
         ""},
        {"data-source types", {"-t", "demo"}, "", 0,
         "\n" "\n",
         ""},
        {"dictionary update", {"-u", "demo", "T"}, "", 1,
         "\n" "Updating tables...\n" "One or more tables have failed to update successfully.\n",
         "\n" "*** Error: Administrative command UpdateDictionary refused.\n"},
        {"dictionary update of an unknown table", {"-u", "demo", "NOPE"}, "", 1,
         "\n" "Updating tables...\n" "One or more tables have failed to update successfully.\n",
         "\n" "*** Error: Administrative command UpdateDictionary refused.\n"},
        {"login user with a password refused", {"-M", "ann:pw", "demo"}, "", 255,
         "",
         "Usage: orvexi [<options>]\n" "\n" "<options>:\n"
         "    -c                  Create dictionary.\n"
         "    -u                  Update dictionary.\n"
         "    -x                  Do not display Engine and DSD version numbers.\n"
         "    -i <in_file>        Input SQL file.\n" "    -o <out_file>       Output file.\n"
         "    -e <err_file>       Output error file.\n"
         "    -M <uid>            Multiple-Tier Security.\n"
         "    -G <uid>            GRANT and REVOKE Security.\n"
         "    -h|?                Display usage.\n" "    <kpr_name>          Dictionary name.\n"
         "    <tbl_name>...       Table name(s) for '-u'. Must follow <kpr_name>.\n" "\n"},
    };
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IsqlRun r = db.Run(c.input, c.args);
        EXPECT_EQ(r.status, c.status) << db.LogTail();
        EXPECT_EQ(Unstamped(AfterOpened(r.out)), c.out);
        EXPECT_EQ(Unstamped(r.err), c.err);
    }
}

// A data source with host logins: three wrong tries end the program, and no password reaches
// the server's log.
TEST(OrvexiLive, ThreeLoginTries) {
    LiveDemo db("Security=Host\n");
    ASSERT_EQ(db.Failure(), "");
    const IsqlRun r = db.Run("nobody1\nwrong1\nnobody2\nwrong2\nnobody3\nwrong3\nnobody4\n", {"-x", "demo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.prompt, "\nMultiple-Tier Security is enabled - login required.\n\nEnter username (" + qncli::LoginName() +
                            "): Enter password: \nIncorrect login - please try again.\n\nEnter username (nobody1): Enter "
                            "password: \nIncorrect login - please try again.\n\nEnter username (nobody2): Enter password: ");
    EXPECT_EQ(r.out, "\nInteractive Orvex Utility.\nFailed to connect. Aborting...\n");
    const std::string log = ReadFile(db.dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("nobody2"), std::string::npos);   // the log was written
    for (const char* secret : {"wrong1", "wrong2", "wrong3"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
