// The server's link unit on real connects: the BB driver it registers, a dictionary without BB
// files left byte for byte as it was (also read-only), and a data source of BB files whose
// tables the connect creates and whose files SQL then reads and changes.
#include "server/svrlink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "engine/api/getinfo.h"
#include "engine/api/sqlconnect.h"
#include "engine/bbfiles/zmri.h"
#include "tests/support/dict_session.h"
#include "tests/support/fixture_users.h"

namespace {

// Data source "demo" with checked logins; "bob" (password "x") is an administrator.
struct Linked {
    ScratchDir dir;
    FixtureUsers users{"x"};
    OsUserBackend* previous = OSUSER_SetBackend(&users);
    explicit Linked(const std::string& settings = "") {
        WriteFile(dir.Path("vuzedor.msg"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg"));
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=4\nAdminUsers=bob\n[Data Sources]\n"
                                           "demo=Active\n[demo]\nTempDir=" + dir.path() + "\nNewDictionaryDir=" +
                                               dir.path() + "\nDictionary=" + dir.path() + "/demo.kpr\nSecurity=Host\n" +
                                               settings);
    }
    ~Linked() { OSUSER_SetBackend(previous); }
    std::string Dictionary() const { return ReadFile(dir.Path("demo.kpr")); }
    std::string Log() const { return ReadFile(dir.Path("vuzedor.log")); }
};

// One connection and one statement on it.
struct Session {
    DictConnection c;
    int32_t h = -1;
    bool ok = false;
    explicit Session(const char* pwd, const char* directives = nullptr) {
        if (directives != nullptr) CON_SetUserMsg(c.con, directives);
        ok = c.Connect(pwd);
        if (ok) SQLAllocStmt(c.hdbc, &h);
    }
    ~Session() {
        if (h >= 0) SQLFreeStmt(h, SQL_FREE_DROP);
        if (ok) KER_Disconnect(c.con);
    }
    std::string Diag() {
        std::string out;
        char state[6] = {}, text[512] = {};
        int32_t native = 0;
        int16_t len = 0;
        while (SQLError(-1, -1, h, state, &native, text, sizeof text, &len) == SQL_OK) out += std::string(state) + " " + text + " | ";
        return out;
    }
    std::string Run(const std::string& sql) {
        const int16_t rc = SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED);
        const std::string out = rc == SQL_OK || rc == SQL_OK_WITH_INFO ? "OK" : Diag();
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return out;
    }
    std::vector<std::string> Rows(const std::string& sql) {
        if (SQLExecDirect(h, sql.c_str(), SQL_NUL_TERMINATED) != SQL_OK) return {Diag()};
        int16_t ncols = 0;
        SQLNumResultCols(h, &ncols);
        std::vector<std::string> rows;
        int16_t rc;
        while ((rc = SQLFetch(h)) == SQL_OK) {
            std::string row;
            for (int16_t col = 1; col <= ncols; ++col) {
                char buf[300] = {};
                int32_t len = 0;
                SQLGetData(h, static_cast<uint16_t>(col), 1, buf, sizeof buf, &len);
                std::string v = len == -1 ? "NULL" : std::string(buf);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                row += (col > 1 ? "," : "") + v;
            }
            rows.push_back(row);
        }
        if (rc != SQL_NODATA) rows.push_back(Diag());
        SQLFreeStmt(h, SQL_FREE_CLOSE);
        return rows;
    }
    // An escape command: its answer and reply text.
    int16_t Escape(const std::string& command, std::string* reply) {
        char buf[2000] = {};
        std::snprintf(buf, sizeof buf, "%s", command.c_str());
        int16_t len = 0;
        const int16_t rc = SQLGetInfo(c.hdbc, INFO_ESCAPE, buf, sizeof buf, &len);
        *reply = buf;
        return rc;
    }
};

bool Make(const char* pwd) {
    DictConnection maker;
    if (!maker.Connect(pwd)) return false;
    KER_Disconnect(maker.con);
    return true;
}

std::string Fields(const std::vector<std::string>& parts) {
    std::string s;
    for (int i = 0; i < 64; ++i) s += ", '" + (i < int(parts.size()) ? parts[size_t(i)] : std::string()) + "'";
    return s;
}

TEST(ServerLinkUnit, RegistersTheBbDriverAfterTheBuiltInOnes) {
    IN_FRESH_PROCESS();
    EXPECT_STREQ(kSvrLinkUnit, "DIZUD");
    Linked ds;
    ASSERT_TRUE(Make("$$ZADUZOZOR CN+x")) << ds.Log();
    Session s("x");
    ASSERT_TRUE(s.ok) << s.c.Errors() << ds.Log();
    EXPECT_EQ(DS_Lookup(s.c.con, "DIZUD"), 11);
    EXPECT_EQ(DS_Type(s.c.con, "DIZUD"), 0x20);
    // Mode N: no driver of the link unit.
    Session none("$$ZADUZOZOR N+x");
    ASSERT_TRUE(none.ok) << none.c.Errors();
    EXPECT_EQ(DS_Lookup(none.c.con, "DIZUD"), -1);
}

// A dictionary that never had BB tables, on a data source that names no BB directories: the
// connects, writable or read-only, change no byte of it; the driver says why it is idle.
TEST(ServerLinkUnit, ADictionaryWithoutBbFilesIsLeftAsItWas) {
    IN_FRESH_PROCESS();
    Linked ds;
    ASSERT_TRUE(Make("$$ZADUZOZOR CN+x")) << ds.Log();
    const std::string before = ds.Dictionary();
    ASSERT_FALSE(before.empty());
    {
        Session s("x");
        ASSERT_TRUE(s.ok) << s.c.Errors() << ds.Log();
        EXPECT_EQ(s.Rows("select count(*) from kprtables where tabname = 'BB_TABLE'"), std::vector<std::string>{"0"});
    }
    EXPECT_TRUE(ds.Dictionary() == before);
    {
        Session ro("x", "ReadOnly=1");
        ASSERT_TRUE(ro.ok) << ro.c.Errors() << ds.Log();
        EXPECT_EQ(CON_ReadOnly(ro.c.con), 1);
        EXPECT_EQ(ro.Rows("select count(*) from kprsources where source = 'DIZUD'"), std::vector<std::string>{"0"});
    }
    EXPECT_TRUE(ds.Dictionary() == before);
    EXPECT_NE(ds.Log().find("BB dictionary tables are not in this data source's dictionary"), std::string::npos);
    // Using the idle driver says why it is idle.
    Session s("x");
    ASSERT_TRUE(s.ok);
    std::string reply;
    EXPECT_EQ(s.Escape("UpdateDictionary;DIZUD", &reply), -1);
    EXPECT_EQ(reply, "One or more tables have failed to update. Refer to log file for details.");
    EXPECT_NE(ds.Log().find("UpdateDictionary Table=BB_TABLE : BB dictionary tables are not in this"), std::string::npos);
}

// A data source of BB files: a read-only connect cannot create the BB tables and fails, naming
// them, the dictionary untouched; the first writable connect creates them; an administrator's
// UpdateDictionary makes the table's catalog entries; SQL reads and changes the files.
TEST(ServerLinkUnit, ABbDataSourceGetsItsTablesAndWorks) {
    IN_FRESH_PROCESS();
    Linked ds("BBDirectories=/nonexistent\nBBLOCKTYPE=NONE\n");
    ASSERT_TRUE(Make("$$ZADUZOZOR CN+x")) << ds.Log();
    const std::string before = ds.Dictionary();
    {
        Session ro("x", "ReadOnly=1");
        EXPECT_FALSE(ro.ok);
        EXPECT_NE(ro.c.Errors().find("BB dictionary tables bb_logfile, bb_table, bb_field, bb_index, bb_group, "
                                     "bb_selector missing in a read-only dictionary"),
                  std::string::npos)
            << ro.c.Errors();
    }
    EXPECT_TRUE(ds.Dictionary() == before);

    for (auto [name, type, len, max] : {std::tuple{"custdata", 'D', 16, 20}, {"custix1", 'I', 4, 0}}) {
        const int fd = ZMRI_Init(ds.dir.Path(name).c_str(), O_RDWR | O_CREAT, 0600, 0, type, len, max, 0, 0, nullptr, 0);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    Session s("x");
    ASSERT_TRUE(s.ok) << s.c.Errors() << ds.Log();
    EXPECT_EQ(s.Rows("select rev_number from dictionary_revisio"), std::vector<std::string>{"2"});
    for (const std::string& sql : {
             std::string("insert into bb_logfile values ('CUST', 'custdata', 'L', 0, 16, 20)"),
             std::string("insert into bb_logfile values ('BYNAME', 'custix1', 'L', 0, 512, 0)"),
             std::string("insert into bb_table values ('CUST', 'CUST', 0, 0, '', '')"),
             std::string("insert into bb_field values ('CUST', 'NAME', 'A', 4, 1, 0)"),
             std::string("insert into bb_field values ('CUST', 'AMT', 'I', 2, 5, 0)"),
             "insert into bb_index values ('CUST', 'BYNAME', 'U'" + Fields({"NAME"}) + ")"})
        ASSERT_EQ(s.Run(sql), "OK") << sql;
    std::string reply;
    EXPECT_EQ(s.Escape("UpdateDictionary;DIZUD;CUST", &reply), 0) << reply;
    EXPECT_EQ(reply, "Table CUST successfully updated.");
    EXPECT_EQ(s.Rows("select source from kprsources where tabname = 'CUST'"), std::vector<std::string>{"DIZUD"});
    EXPECT_EQ(s.Rows("select nfield, nindices from bb_table"), std::vector<std::string>{"2,1"});
    EXPECT_EQ(s.Run("insert into CUST values ('BB', 5)"), "OK");
    EXPECT_EQ(s.Run("insert into CUST values ('AA', -7)"), "OK");
    EXPECT_EQ(s.Rows("select NAME, AMT from CUST order by NAME"), (std::vector<std::string>{"AA,-7", "BB,5"}));
}

// A data source that uses BB files (it names BB directories) fails its connect where the BB
// driver cannot serve it, with the driver's reason; one that uses none connects whatever the BB
// settings say.
TEST(ServerLinkUnit, ABbDriverThatCannotServeFailsTheConnect) {
    IN_FRESH_PROCESS();
    struct Case { const char* settings; const char* error; };
    const Case cases[] = {
        {"BBDirectories=/nonexistent/bb\nBBLOCKTYPE=NONE\nBBACTIVERECPOS=12\n", "BBACTIVERECPOS 12 is outside 1-11"},
        {"BBLOCKTYPE=NONE\nBBACTIVERECPOS=12\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Linked ds(c.settings);
        ASSERT_TRUE(Make("$$ZADUZOZOR CN+x")) << ds.Log();
        // Through the application's connect call, as the server's session makes it.
        DictConnection app;
        const int16_t rc = SQLDriverConnect(app.hdbc, nullptr, "DSN=demo;UID=bob;PWD=x", -3, nullptr, 0, nullptr, 0);
        const std::string errors = app.Errors();
        EXPECT_EQ(rc, *c.error == '\0' ? SQL_OK : -1) << errors;
        if (*c.error != '\0') {
            EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        } else {
            SQLDisconnect(app.hdbc);
        }
    }
}

// A dictionary of the first BB revision (bb_table without tabtype and cond, no revision row),
// and two connects at once, each in a process of its own: both succeed, one of them upgrades it
// (one copy of the file, one revision row), the other finds the upgrade done.
TEST(ServerLinkUnit, TwoConnectsAtOnceUpgradeARevisionOneDictionaryOnce) {
    IN_FRESH_PROCESS();
    Linked ds("BBLOCKTYPE=NONE\n");
    ASSERT_TRUE(Make("$$ZADUZOZOR CN+x")) << ds.Log();
    {
        Session s("x");
        ASSERT_TRUE(s.ok) << s.c.Errors() << ds.Log();
        std::string fields;
        for (int i = 1; i <= 64; ++i) fields += ", fld" + std::to_string(i) + " char (18)";
        for (const std::string& sql : {
                 std::string("create table bb_logfile (lfname char (10), dbfile char (30), ftype char (4), "
                             "start_sector integer, reclen smallint, last_record integer)"),
                 std::string("create table bb_table (tabname char (18), lfname char (10), nfield smallint, "
                             "nindices smallint)"),
                 std::string("create table bb_field (tabname char (18), fldname char (18), type char (1), "
                             "len smallint, offset smallint, ndec smallint)"),
                 "create table bb_index (tabname char (18), indname char (10), indtype char (1)" + fields + ")",
                 std::string("create table bb_group (tabname char (18), fldname char (18), nfield smallint, "
                             "num_occur smallint, occur_name char (18))"),
                 std::string("create table bb_selector (tabname char (18), sel_fld char (18), sel_value char (32))"),
                 std::string("insert into bb_table values ('OLD', 'OLDF', 0, 0)")})
            ASSERT_EQ(s.Run(sql), "OK") << sql;
    }
    // Both wait on one pipe, then connect together.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
        kid = fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(3);
            Session s("x");
            _exit(s.ok && s.Rows("select tabtype from bb_table") == std::vector<std::string>{"NULL"} ? 0 : 1);
        }
    }
    close(go[0]);
    close(go[1]);   // end of file: both go
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ds.Log();
    }
    Session s("x");
    ASSERT_TRUE(s.ok) << s.c.Errors();
    EXPECT_EQ(s.Rows("select rev_number from dictionary_revisio"), std::vector<std::string>{"2"});
    EXPECT_EQ(s.Rows("select tabname, tabtype, cond from bb_table"), std::vector<std::string>{"OLD,NULL,NULL"});
    int copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(ds.dir.path()))
        copies += e.path().filename().string().rfind("demo.kpr.rev", 0) == 0;
    EXPECT_EQ(copies, 1);
}

// UpdateDictionary through the escape by an administrator: the catalog entries of a table
// (names cut to 18 characters, a numeric with decimals, link and record-number indexes), its
// kprsources row, the report lines in the log the reply refers to, and the refusals, each of
// which leaves what it refuses as it was.
TEST(ServerLinkUnit, UpdateDictionaryThroughTheEscape) {
    IN_FRESH_PROCESS();
    Linked ds("BBDirectories=/nonexistent/bb\nBBLOCKTYPE=NONE\n");
    ASSERT_TRUE(Make("$$ZADUZOZOR CN+x")) << ds.Log();
    Session s("x");
    ASSERT_TRUE(s.ok) << s.c.Errors() << ds.Log();
    for (const std::string& sql : {
             std::string("insert into bb_logfile values ('CUST', 'custfile', 'L', 0, 40, 10)"),
             std::string("insert into bb_logfile values ('BYNAME', 'custix', 'L', 0, 512, 0)"),
             std::string("insert into bb_table values ('CUSTOMERS01', 'CUST', 0, 0, '', '')"),
             std::string("insert into bb_field values ('CUSTOMERS01', 'NAME', 'A', 8, 1, 0)"),
             std::string("insert into bb_field values ('CUSTOMERS01', 'NEXT', 'L', 4, 9, 0)"),
             std::string("insert into bb_field values ('CUSTOMERS01', 'AMT', '3', 6, 13, 2)"),
             std::string("insert into bb_field values ('CUSTOMERS01', 'RNO', 'R', 0, 0, 0)"),
             std::string("insert into bb_field values ('CUSTOMERS01', 'BAL', 'I', 2, 19, 0)"),
             "insert into bb_index values ('CUSTOMERS01', 'BYNAME', 'U'" + Fields({"NAME"}) + ")",
             std::string("insert into bb_logfile values ('BYBAL', 'custix2', 'L', 0, 512, 0)"),
             "insert into bb_index values ('CUSTOMERS01', 'BYBAL', 'D'" + Fields({"BAL"}) + ")",
             // A dictionary table of the same name as a BB table, and a name no DDL may carry.
             std::string("create table CITIES (CITY char (4))"), std::string("insert into CITIES values ('ROME')"),
             std::string("insert into bb_table values ('CITIES', 'CUST', 0, 0, '', '')"),
             std::string("insert into bb_field values ('CITIES', 'CITY', 'A', 4, 1, 0)"),
             std::string("insert into bb_table values ('BAD-NAME', 'CUST', 0, 0, '', '')")})
        ASSERT_EQ(s.Run(sql), "OK") << sql;

    std::string reply;
    EXPECT_EQ(s.Escape("UpdateDictionary;DIZUD", &reply), -1);
    EXPECT_EQ(reply, "One or more tables have failed to update. Refer to log file for details.");
    const std::string log = ds.Log();
    for (const char* line : {"UpdateDictionary Table=BAD-NAME : invalid name", "UpdateDictionary Table=CITIES : belongs to",
                             "UpdateDictionary Table=CUSTOMERS01 : O.K."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(s.Rows("select CITY from CITIES"), std::vector<std::string>{"ROME"});
    EXPECT_EQ(s.Rows("select tabname from kprsources where source = 'DIZUD'"), std::vector<std::string>{"CUSTOMERS01"});
    EXPECT_EQ(s.Rows("select c.colname, c.coltype, c.collength, c.colscale from kprcolumns c, kprtables t "
                     "where c.tabid = t.tabid and t.tabname = 'CUSTOMERS01' order by c.colno"),
              (std::vector<std::string>{"RNO,4,10,0", "NAME,1,8,0", "NEXT,4,10,0", "AMT,2,15,2", "BAL,4,10,0"}));
    // The signed key field's keys do not sort as its values: its column says so.
    EXPECT_EQ(s.Rows("select c.colname, c.notnull from kprcolumns c, kprtables t "
                     "where c.tabid = t.tabid and t.tabname = 'CUSTOMERS01' and c.notnull <> 0"),
              std::vector<std::string>{"BAL,8"});
    EXPECT_EQ(s.Rows("select i.idxname, i.idxtype from kprindices i, kprtables t "
                     "where i.tabid = t.tabid and t.tabname = 'CUSTOMERS01' order by i.idxname"),
              (std::vector<std::string>{"CUSTOMERS01_BYBAL,D", "CUSTOMERS01_BY_K02,U", "CUSTOMERS01__NEXT,D",
                                        "ZZZ_CUSTOMERS01,U"}));
    EXPECT_EQ(s.Rows("select nfield, nindices from bb_table where tabname = 'CUSTOMERS01'"), std::vector<std::string>{"5,3"});

    // One table by name, again: its entry is made anew, the same.
    EXPECT_EQ(s.Escape("UpdateDictionary;DIZUD;customers01", &reply), 0);
    EXPECT_EQ(reply, "Table customers01 successfully updated.");
    EXPECT_EQ(s.Rows("select count(*) from kprindices i, kprtables t where i.tabid = t.tabid and t.tabname = 'CUSTOMERS01'"),
              std::vector<std::string>{"4"});
    // A name not in bb_table, and a read-only connection.
    EXPECT_EQ(s.Escape("UpdateDictionary;DIZUD;NOSUCH", &reply), -1);
    EXPECT_NE(ds.Log().find("UpdateDictionary Table=BB_TABLE : Fetch"), std::string::npos);
    Session ro("x", "ReadOnly=1");
    ASSERT_TRUE(ro.ok);
    EXPECT_EQ(ro.Escape("UpdateDictionary;DIZUD;CUSTOMERS01", &reply), -1);
    EXPECT_EQ(reply, "Administrative command UpdateDictionary refused");
}

}  // namespace

namespace {

// Keys compare as unsigned bytes: UpdateDictionary marks a date key part equality-only exactly
// when the date's stored form does not sort as the date (a signed day number, or day or month
// first), so the planner tests ranges on such a part on each row.
TEST(ServerLinkUnit, UpdateDictionaryMarksDateKeyPartsThatDoNotSortAsDates) {
    IN_FRESH_PROCESS();
    Linked ds("BBDirectories=/nonexistent/bb\nBBLOCKTYPE=NONE\n");
    ASSERT_TRUE(Make("$$ZADUZOZOR CN+x")) << ds.Log();
    Session s("x");
    ASSERT_TRUE(s.ok) << s.c.Errors() << ds.Log();
    // Letter, and whether its form sorts as the date: DDMMYYYY, MMDDYYYY, signed day number,
    // MMDDYYY and DDMMYYY do not; YYYYMMDD, CYYMMDD and the unsigned day numbers do.
    const struct { const char* letter; bool sorts; } kinds[] = {
        {"E", false}, {"F", false}, {"G", false}, {"H", false}, {"M", false},
        {"D", true},  {"N", true},  {"J", true},  {"K", true},
    };
    std::vector<std::string> sql = {"insert into bb_logfile values ('DAYS', 'daysfile', 'L', 0, 40, 10)",
                                    "insert into bb_logfile values ('BYDATE', 'daysix', 'L', 0, 512, 0)",
                                    "insert into bb_table values ('DAYS', 'DAYS', 0, 0, '', '')"};
    std::vector<std::string> parts, marked;
    int offset = 1;
    for (const auto& k : kinds) {
        const std::string name = std::string("D_") + k.letter;
        sql.push_back("insert into bb_field values ('DAYS', '" + name + "', '" + k.letter + "', 4, " +
                      std::to_string(offset) + ", 0)");
        offset += 4;
        parts.push_back(name);
        if (!k.sorts) marked.push_back(name + ",8");
    }
    sql.push_back("insert into bb_index values ('DAYS', 'BYDATE', 'D'" + Fields(parts) + ")");
    for (const std::string& q : sql) ASSERT_EQ(s.Run(q), "OK") << q;
    std::string reply;
    ASSERT_EQ(s.Escape("UpdateDictionary;DIZUD;DAYS", &reply), 0) << reply << ds.Log();
    EXPECT_EQ(s.Rows("select c.colname, c.notnull from kprcolumns c, kprtables t "
                     "where c.tabid = t.tabid and t.tabname = 'DAYS' and c.notnull <> 0 order by c.colno"),
              marked);
}

}  // namespace
