// sqlesc_test.cpp - the escape commands through SQLGetInfo type 1001, in process: one table of
// command, connection kind, capacity, reply, result, out length and error record; the reply
// functions' cuts; the driver lists; Unix and Append only when the server INI enables them;
// dictionary deletion on a fixture INI; the transaction commands.
#include "engine/api/sqlesc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/getinfo.h"
#include "engine/api/odbcapi.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/sqlexec.h"
#include "engine/datasource/ds.h"
#include "tests/doubles/api_testenv.h"
#include "tests/doubles/con_doubles.h"
#include "tests/support/child.h"

namespace {

const std::string kBaseIni = "[Configuration Settings]\nLogLevel=4\n";

// Who runs the command.
enum Kind {
    PLAIN,       // a checked login not named in AdminUsers
    ADMIN,       // a checked login named in AdminUsers
    UNCHECKED,   // named in AdminUsers but admitted without a check (Security None)
    ADMIN_RO,    // an administrator on a read-only connection
    FLOORED,     // read-only imposed at connect
    GR_USER,     // grant/revoke user "bob" of an active security
};

class Escape : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile("orvexsd.ini", kBaseIni + "AdminUsers=root, ops\n");
        ASSERT_EQ(SQLAllocEnv(&henv), SQL_OK);
        ASSERT_EQ(SQLAllocConnect(henv, &hdbc), SQL_OK);
        con = CON_Deref(hdbc);
        ASSERT_NE(con, nullptr);
        DS_SetupMasterMap(con);
        KER_Link(con);
        CON_SetDSN(con, "sales");
    }
    void TearDown() override {
        EXPECT_EQ(SQLFreeConnect(hdbc), SQL_OK);
        EXPECT_EQ(SQLFreeEnv(henv), SQL_OK);
        WriteFile("orvexsd.ini", kBaseIni);
    }
    void as(Kind k) {
        CON_SetUID(con, k == PLAIN ? "ann" : "root");
        con->Security = k == UNCHECKED ? 0 : 1;
        con->ReadOnly = k == ADMIN_RO || k == FLOORED;
        con->ReadOnlyFloor = k == FLOORED;
        if (k == GR_USER) {
            CON_SetUID(con, "ann");
            CON_SetGR_UID(con, "bob");
            con->GR_Security = 1;
        }
    }
    // Runs a command through SQLGetInfo in a buffer of `size` bytes (of a larger prefilled area).
    int16_t run(const std::string& command, int16_t size = 200) {
        std::memset(buf, 0x7F, sizeof buf);
        std::memcpy(buf, command.c_str(), command.size() + 1);
        len = -9;
        return SQLGetInfo(hdbc, INFO_ESCAPE, buf, size, &len);
    }
    std::string reply() const { return std::string(buf, strnlen(buf, sizeof buf)); }
    // The connection's pending diagnostics as "state text" (text without the prefix), oldest first.
    std::string diag() {
        std::string out;
        char state[6] = {};
        int32_t native = 0;
        char msg[600] = {};
        int16_t ml = 0;
        while (SQLError(0, hdbc, 0, state, &native, msg, sizeof msg, &ml) == SQL_OK) {
            std::string m = msg;
            if (!out.empty()) out += " | ";
            m = m.substr(std::min(m.size(), std::strlen(kErrPrefix)));
            if (m.rfind("(log: ", 0) == 0 && m.find(") ") != std::string::npos) m = m.substr(m.find(") ") + 2);
            out += std::string(state) + " " + m;
        }
        return out;
    }
    int32_t henv = 0, hdbc = 0;
    CON* con = nullptr;
    char buf[600];
    int16_t len = 0;
};

struct EscCase {
    const char* command;
    Kind kind;
    int16_t size;
    const char* reply;     // NULL: not checked
    int16_t result;
    int16_t length;        // -1: the reply's length
    const char* error;     // the error record, "" none
};

TEST_F(Escape, CommandsRepliesAndRefusals) {
    const std::string rev = engine_revno();
    char names[256] = "";
    DS_EnumerateSources(con, names, sizeof names);
    ASSERT_GT(std::strlen(names), 12u);
    const std::string cut = std::string(names).substr(0, 11);
    const EscCase cases[] = {
        {"EngineInfo", PLAIN, 200, rev.c_str(), 0, -1, ""},
        {"engineinfo ;more", PLAIN, 200, rev.c_str(), 0, -1, ""},             // case-blind, blanks ignored
        {"DataSources", PLAIN, 12, cut.c_str(), 1, 11, ""},                      // cut: one byte kept for the NUL
        {"EngineInfoX", PLAIN, 200, "Invalid Action Code", -1, 0, "S1000 Invalid Action Code"},
        {"", PLAIN, 200, "Invalid Action Code", -1, 0, "S1000 Invalid Action Code"},
        {"EngineInfo", PLAIN, 0, nullptr, -1, 0, "S1000 Invalid Action Code"},  // no room for anything
        // Administrators only, never read-only, never an unchecked login.
        {"UpdateDictionary", PLAIN, 200, "Administrative command UpdateDictionary refused", -1, 0,
         "S1000 Administrative command UpdateDictionary refused"},
        {"UpdateDictionary;KPR", UNCHECKED, 200, "Administrative command UpdateDictionary refused", -1, 0,
         "S1000 Administrative command UpdateDictionary refused"},
        {"UpdateDictionary;KPR", ADMIN_RO, 200, "Administrative command UpdateDictionary refused", -1, 0,
         "S1000 Administrative command UpdateDictionary refused"},
        {"UpdateDictionary;KPR", GR_USER, 200, "Administrative command UpdateDictionary refused", -1, 0,
         "S1000 Administrative command UpdateDictionary refused"},
        {"Unix;echo hi", PLAIN, 200, "Administrative command Unix refused", -1, 0, "S1000 Administrative command Unix refused"},
        {"Append;f;x", PLAIN, 200, "Administrative command Append refused", -1, 0, "S1000 Administrative command Append refused"},
        {"StartBulkTrans", PLAIN, 200, "Administrative command StartBulkTrans refused", -1, 0,
         "S1000 Administrative command StartBulkTrans refused"},
        {"CommitBulkTrans", PLAIN, 200, "Administrative command CommitBulkTrans refused", -1, 0,
         "S1000 Administrative command CommitBulkTrans refused"},
        {"SetQueryProfiler", PLAIN, 200, "Administrative command SetQueryProfiler refused", -1, 0,
         "S1000 Administrative command SetQueryProfiler refused"},
        {"UpdateTabTypes;T", PLAIN, 200, "Administrative command UpdateTabTypes refused", -1, 0,
         "S1000 Administrative command UpdateTabTypes refused"},
        // The early failures of the administrator's commands.
        {"UpdateDictionary", ADMIN, 200, "Insufficient Parameters", -1, 0, "S1000 Insufficient Parameters"},
        {"UpdateDictionary;NOSUCH;T", ADMIN, 200, "Invalid source name", -1, 0, "S1000 Invalid source name"},
        {"UpdateDictionary;KPRLOG", ADMIN, 200, "function not supported by data source", -1, 0,
         "S1000 function not supported by data source"},
        {"UpdateTabTypes", ADMIN, 200, "Insufficient Parameters", -1, 0, "S1000 Insufficient Parameters"},
        {"Unix", ADMIN, 200, "Insufficient Parameters", -1, 0, "S1000 Insufficient Parameters"},
        {"Unix;", ADMIN, 200, "Insufficient Parameters", -1, 0, "S1000 Insufficient Parameters"},
        {"Unix;echo hi", ADMIN, 200, "Administrative command Unix refused", -1, 0, "S1000 Administrative command Unix refused"},
        {"Append;notes.txt;x", ADMIN, 200, "Administrative command Append refused", -1, 0,
         "S1000 Administrative command Append refused"},
        {"Append", ADMIN, 200, "no file name", -1, 0, "S1000 no file name"},
        // Open commands.
        {"ShowQueryPlan", PLAIN, 200, "No statement for this connection", -1, 0, "S1000 No statement for this connection"},
        {"GetQueryProfiler", PLAIN, 200, "0", 0, 1, ""},   // profiler tracing not enabled
        {"GrantRevokeUser", PLAIN, 200, "", -1, 0, "S1000 GRANT and REVOKE security not active"},
        {"GrantRevokeUser", GR_USER, 200, "bob", 0, 3, ""},
        {"GrantRevoke", PLAIN, 200, "", 0, 0, ""},
        {"GrantRevoke;SHOW ME", PLAIN, 200, nullptr, -1, 0, "C1000 Statement failed."},
        {"GrantRevoke;USER x y", ADMIN_RO, 200, nullptr, -1, 0, "C1000 Connection is read-only."},
        {"TransProc", PLAIN, 200, "", 0, 0, ""},
        {"TransProc;BEGIN", PLAIN, 200, nullptr, -1, 0, "C1000 Statement failed."},
        {"SetThinking;0", PLAIN, 200, "", 0, 0, ""},
        {"ShowThinking", PLAIN, 200, "\r\n", 0, 2, ""},
        {"ReadOnly", PLAIN, 200, "", 0, 0, ""},
        {"ReadWrite", PLAIN, 200, "", 0, 0, ""},
        {"ReadWrite", FLOORED, 200, nullptr, -1, 0, nullptr},
    };
    for (const EscCase& c : cases) {
        SCOPED_TRACE(c.command);
        TearDown();
        SetUp();
        as(c.kind);
        EXPECT_EQ(run(c.command, c.size), c.result);
        if (c.reply != nullptr) {
            EXPECT_EQ(reply(), c.reply);
        }
        EXPECT_EQ(len, c.length < 0 ? static_cast<int16_t>(std::strlen(c.reply)) : c.length);
        const std::string d = diag();
        if (c.error != nullptr) {
            EXPECT_EQ(d, c.error);
        } else {
            EXPECT_NE(d, "");
        }
    }
}

TEST_F(Escape, ReadOnlyAndReadWriteSwitchAboveTheFloor) {
    as(PLAIN);
    EXPECT_EQ(run("ReadOnly"), 0);
    EXPECT_EQ(CON_ReadOnly(con), 1);
    EXPECT_EQ(run("ReadWrite"), 0);
    EXPECT_EQ(CON_ReadOnly(con), 0);
    as(FLOORED);
    EXPECT_EQ(run("ReadWrite"), -1);
    EXPECT_EQ(CON_ReadOnly(con), 1);
}

// The reply functions keep one byte for the NUL; a reply that exactly fills the capacity is cut
// by one character and answers 1.
TEST(EscReplyFunctions, CutAtTheCapacity) {
    struct Case {
        int16_t capacity;
        const char* text;
        const char* stored;
        int16_t code;
    };
    const Case cases[] = {
        {8, "abcdefg", "abcdefg", 0},   // fits with its NUL
        {8, "abcdefgh", "abcdefg", 1},  // fills it exactly: cut by one
        {1, "a", "", 1},
        {3, "", "", 0},
    };
    for (const Case& c : cases) {
        char b[16];
        std::memset(b, 'z', sizeof b);
        int16_t length = 0;
        int32_t truncated = 0;
        SQLEscAddText(c.text, b, c.capacity, &length, &truncated);
        EXPECT_EQ(SQLEscRet(0, b, c.capacity, &length, &truncated), c.code) << c.text;
        EXPECT_STREQ(b, c.stored) << c.text;
        EXPECT_EQ(b[c.capacity], 'z') << c.text;   // nothing past the capacity
    }
    char b[4] = "";
    int16_t length = 0;
    int32_t truncated = 0;
    SQLEscPutc('a', b, 3, &length, &truncated);
    SQLEscPutc('b', b, 3, &length, &truncated);
    SQLEscPutc('c', b, 3, &length, &truncated);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(truncated, 1);
    truncated = 0;
    SQLEscAddText("x", nullptr, 3, &length, &truncated);
    EXPECT_EQ(truncated, 1);
}

TEST(EscDriverList, DisplayNamesAndCutEntries) {
    struct Case {
        const char* list;
        int display;
        const char* out;
    };
    const Case cases[] = {
        {"[KPR; ;1;1.00.0000][BB;Business files;32;2.00]", 0, "[KPR;1;1.00.0000][BB;32;2.00]"},
        {"[KPR; ;1;1.00.0000][BB;Business files;32;2.00]", 1, "[KPR;1;1.00.0000][Business files;32;2.00]"},
        {"[KPR; ;1;1.00.0000][BB;Busin", 0, "[KPR;1;1.00.0000]"},   // an entry cut by the enumeration
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char b[128];
        EscReply r{b, sizeof b, 0, 0};
        ParseDSName(c.list, r, c.display);
        EXPECT_EQ(std::string(b, static_cast<size_t>(r.length)), c.out) << c.list;
    }
}

TEST_F(Escape, DriverListsMatchTheRegistry) {
    as(PLAIN);
    char names[256] = "";
    ASSERT_EQ(DS_EnumerateSources(con, names, sizeof names), 0);
    EXPECT_EQ(run("DataSources"), 0);
    EXPECT_EQ(reply(), names);
    EXPECT_NE(reply().find("KPR"), std::string::npos);
    EXPECT_EQ(reply().find("$$"), std::string::npos);

    char entries[256] = "";
    ASSERT_EQ(DS_EnumSourcesEx(con, -1, entries, sizeof entries), 0);
    char expect[256];
    EscReply r{expect, sizeof expect, 0, 0};
    ParseDSName(entries, r, 0);
    EXPECT_EQ(run("DataSourceInfo", 400), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), std::string(expect, static_cast<size_t>(r.length)));
    // A mask that no driver's flags share gives an empty list.
    EXPECT_EQ(run("DataSourceDisplayInfo;0"), 0);
    EXPECT_EQ(len, 0);
}

// The shell command runs only with EnableShellEscape; its output arrives with "\r\n" line ends,
// and a ";" belongs to the command line.
TEST_F(Escape, ShellCommandOnlyWhenEnabled) {
    as(ADMIN);
    WriteFile("orvexsd.ini", kBaseIni + "AdminUsers=root\nEnableShellEscape=Y\n");
    EXPECT_EQ(run("Unix;echo a; echo b\x01ignored"), 0);
    EXPECT_EQ(reply(), "a\r\nb\r\n");
    EXPECT_EQ(len, 6);
    EXPECT_EQ(run("Unix;yes | head -c 100", 23), 0);   // cut output still answers 0
    EXPECT_EQ(reply(), "y\r\ny\r\ny\r\ny\r\ny\r\ny\r\ny\r\ny");
    EXPECT_EQ(len, 22);
}

// Dictionary creation runs orvexi beside the server programs by fork and execv; a name that is
// not a plain data-source name never reaches it, and a missing program is message 151.
TEST_F(Escape, DictionaryCreationRefusals) {
    as(ADMIN);
    CON_SetPWD(con, "pw");
    CON_SetDaemonAddress(con, "127.0.0.1", 7000);
    struct Case {
        const char* command;
        const char* error;   // start of the error record
    };
    const Case cases[] = {
        {"Unix;./orvexi -c", "C1000 No dictionary name given."},
        {"Unix;./orvexi -c   ", "C1000 No dictionary name given."},
        {"Unix;./orvexi -c sales;rm -rf x", "C1000 Dictionary creation failed: invalid data-source name."},
        {"Unix;./orvexi -c ../sales", "C1000 Dictionary creation failed: invalid data-source name."},
        {"Unix;./orvexi -c sales", "C1000 Dictionary creation failed: cannot run "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command), -1);
        EXPECT_EQ(diag().rfind(c.error, 0), 0u) << diag();
    }
    std::string longname(120, 'a');
    EXPECT_EQ(run("Unix;./orvexi -c " + longname), -1);
    EXPECT_EQ(diag(), "C1000 Dictionary creation failed: data-source name too long.");
    // The new dictionary's administrator check needs the sender's checked login and where the
    // daemon listens; a sender without them gets the refusal before anything runs.
    const struct {
        const char* what;
        Kind kind;
        const char* pwd;
        const char* host;
        const char* error;
    } senders[] = {
        {"grant/revoke dba only", GR_USER, "pw", "127.0.0.1", "C1000 Dictionary creation failed: only a checked login named in AdminUsers"},
        {"no password", ADMIN, "", "127.0.0.1", "C1000 Dictionary creation failed: only a checked login named in AdminUsers"},
        {"not over the network", ADMIN, "pw", "", "C1000 Dictionary creation failed: not a connection of the network server"},
    };
    for (const auto& k : senders) {
        SCOPED_TRACE(k.what);
        as(k.kind);
        if (k.kind == GR_USER) {
            con->Security = 0;
            CON_SetGR_UID(con, "dba");
        }
        CON_SetPWD(con, k.pwd);
        CON_SetDaemonAddress(con, k.host, *k.host ? 7000 : 0);
        EXPECT_EQ(run("Unix;./orvexi -c sales"), -1);
        EXPECT_EQ(diag().rfind(k.error, 0), 0u) << diag();
    }
}

TEST_F(Escape, AppendWritesOnlyTheSentBytesIntoAppendDir) {
    as(ADMIN);
    ScratchDir dir(false);
    WriteFile("orvexsd.ini", kBaseIni + "AdminUsers=root\nAppendDir=" + dir.Path("") + "\n");
    EXPECT_EQ(run("Append;notes.txt;first;line"), 0);
    EXPECT_EQ(run("Append;notes.txt;+more"), 0);
    EXPECT_EQ(run("Append;notes.txt"), 0);   // no data: nothing appended
    EXPECT_EQ(ReadFile(dir.Path("notes.txt")), "first;line+more");   // not the rest of the buffer
    struct stat st;
    ASSERT_EQ(stat(dir.Path("notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* bad : {"Append;../notes.txt;x", "Append;sub/notes.txt;x", "Append;..;x"}) {
        EXPECT_EQ(run(bad), -1) << bad;
        EXPECT_EQ(reply(), "Invalid file name") << bad;
    }
    ASSERT_EQ(symlink(dir.Path("notes.txt").c_str(), dir.Path("link.txt").c_str()), 0);
    EXPECT_EQ(run("Append;link.txt;x"), -1);   // a link is never followed
    EXPECT_EQ(ReadFile(dir.Path("notes.txt")), "first;line+more");
}

// DeleteDictionary removes exactly the connection's own section and its dictionary file; every
// other byte of the INI stays.
TEST_F(Escape, DeleteDictionaryRemovesOnlyItsOwnSection) {
    as(ADMIN);
    ScratchDir dir(false);
    const std::string ini = std::string(kBaseIni) + "AdminUsers=root\n\n[Data Sources]\nsales=KPR\nsalesx=KPR\n\n"
                            "[salesx]\nDictionary=/x/salesx.kpr\n[sales]\nDictionary=" +
                            dir.Path("sales.kpr") + "\n; comment\n\n[stock]\nDictionary=/x/stock.kpr\n";
    WriteFile(dir.Path("orvexsd.ini"), ini);
    WriteFile(dir.Path("sales.kpr"), "dictionary");
    CON_SetStartupDir(con, dir.Path("").c_str());
    CON_SetDictPath(con, dir.Path("sales.kpr").c_str());

    EXPECT_EQ(run("Unix;\\rm stock"), -1);   // not the connection's data source
    EXPECT_EQ(reply(), "Only the connection's own dictionary can be deleted");
    EXPECT_EQ(run("Unix;\\rm "), -1);
    EXPECT_EQ(reply(), "No dictionary name given");
    EXPECT_EQ(ReadFile(dir.Path("orvexsd.ini")), ini);
    as(PLAIN);
    EXPECT_EQ(run("Unix;\\rm sales"), -1);
    EXPECT_EQ(ReadFile(dir.Path("orvexsd.ini")), ini);
    as(ADMIN);

    EXPECT_EQ(run("Unix;\\rm SALES"), 0);
    std::string expect = ini;
    const std::string section = "[sales]\nDictionary=" + dir.Path("sales.kpr") + "\n; comment\n\n";
    expect.erase(expect.find(section), section.size());
    EXPECT_EQ(ReadFile(dir.Path("orvexsd.ini")), expect);
    EXPECT_NE(access(dir.Path("sales.kpr").c_str(), F_OK), 0);
    EXPECT_NE(ApiTestEnv::Log().find("The 'SALES' entry in orvexsd.ini has been removed."), std::string::npos);
}

// TransProc answers as the call-interface call it makes; refused forms are messages 2 and 3.
TEST_F(Escape, TransactionCommands) {
    as(PLAIN);
    enum Call { OPTION_ON, OPTION_OFF, COMMIT, ROLLBACK, MSG2, MSG3 };
    struct Case {
        const char* text;
        Call call;
    };
    const Case cases[] = {
        {"transaction on", OPTION_ON},
        {"TRANSACTION MODE OFF", OPTION_OFF},
        {"Transaction Mode On", OPTION_ON},
        {"Commit Work", COMMIT},
        {"COMMIT", COMMIT},
        {"rollback", ROLLBACK},
        {"ROLLBACK WORK", ROLLBACK},
        {"TRANSACTION", MSG3},
        {"TRANSACTION MODE", MSG3},
        {"TRANSACTION ON NOW", MSG3},
        {"TRANSACTION MAYBE", MSG3},
        {"ROLLBACK WORK NOW", MSG3},
        {"COMMIT NOW", MSG3},
        {"BEGIN", MSG2},
        {"WORK", MSG2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int16_t got = run(std::string("TransProc;") + c.text);
        const std::string got_diag = diag();
        switch (c.call) {
        case OPTION_ON:
        case OPTION_OFF: {
            const int16_t direct = SQLSetConnectOption(hdbc, 102, c.call == OPTION_ON ? 0 : 1);
            EXPECT_EQ(got, direct == 0 ? 0 : -1);
            EXPECT_EQ(got_diag, diag());
            break;
        }
        case COMMIT:
        case ROLLBACK: {
            const int16_t direct = SQLTransact(0, hdbc, c.call == COMMIT ? 0 : 1);
            EXPECT_EQ(got, direct == 0 ? 0 : -1);
            EXPECT_EQ(got_diag, diag());
            break;
        }
        case MSG2:
            EXPECT_EQ(got, -1);
            EXPECT_EQ(got_diag, "C1000 Statement failed.");
            break;
        case MSG3:
            EXPECT_EQ(got, -1);
            EXPECT_EQ(got_diag, "C1000 Invalid syntax.");
            break;
        }
    }
    EXPECT_NE(ApiTestEnv::Log().find("Invalid syntax: \"TRANSACTION ON NOW\""), std::string::npos);
}

}  // namespace

namespace {

// A driver whose dictionary regeneration is steered by the test.
struct UpdDriver {
    static int& mode() { static int m = 0; return m; }   // 0 succeeds, 1 fails, 2 traps
    static std::string& seen() { static std::string s; return s; }
    static int16_t update(CON* con, const char* table, char* reply, int32_t size, int16_t* length, int32_t* truncated) {
        seen() = std::string(table) + (CON_UpdatingDict(con) ? " flagged" : " unflagged");
        SQLEscAddText("progress", reply, static_cast<int16_t>(size), length, truncated);
        if (mode() == 2) CON_Error(__FILE__, __LINE__, con, 0, "driver trap");
        return mode() == 1 ? -1 : 0;
    }
};
const DSD_CAPABILITY kUpdCaps[] = {{DSD_UPDATEDICTIONARY, DSD_Fn(&UpdDriver::update)}};
const DSD kUpd = {"UPD", 1, kUpdCaps, 0x20, "1.00.0000", nullptr, 0};

}  // namespace

// UpdateDictionary: the driver runs with the updating flag set, which every path clears; the
// success text needs a capacity above 50 and is cut at it; a failure's text replaces the driver's.
TEST_F(Escape, UpdateDictionaryCleansUpOnEveryPath) {
    as(ADMIN);
    AddDataSource(con, &kUpd);
    struct Case {
        const char* command;
        int mode;
        int16_t size;
        const char* reply;
        int16_t result;
        const char* seen;
    };
    const Case cases[] = {
        {"UpdateDictionary;UPD;ORDERS  \n", 0, 200, "Table ORDERS successfully updated.", 0, "ORDERS flagged"},
        {"UpdateDictionary;UPD", 0, 200, "All tables successfully updated.", 0, " flagged"},
        {"UpdateDictionary;UPD;  X", 0, 200, "All tables successfully updated.", 0, " flagged"},   // two blanks: no table
        {"UpdateDictionary;UPD;ORDERS", 0, 60, "Table ORDERS successfully updated.", 0, "ORDERS flagged"},
        {"UpdateDictionary;UPD;ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK", 0, 60,
         "Table ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK successfully up", 1, nullptr},   // cut at the capacity
        {"UpdateDictionary;UPD", 0, 50, "progress", 0, " flagged"},   // too small for the success text
        {"UpdateDictionary;UPD;T", 1, 200, "One or more tables have failed to update. Refer to log file for details.", -1,
         "T flagged"},
        {"UpdateDictionary;UPD;T", 2, 200, "One or more tables have failed to update. Refer to log file for details.", -1,
         "T flagged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        UpdDriver::mode() = c.mode;
        UpdDriver::seen().clear();
        con_doubles().sql.clear();
        EXPECT_EQ(run(c.command, c.size), c.result);
        EXPECT_EQ(reply(), c.reply);
        EXPECT_EQ(len, static_cast<int16_t>(std::strlen(c.reply)));
        if (c.seen != nullptr) {
            EXPECT_EQ(UpdDriver::seen(), c.seen);
        }
        EXPECT_EQ(CON_UpdatingDict(con), 0);
        // The saved counts and owners: the save tables emptied before they are filled, and
        // put back on every path, only for the tables saved.
        const std::vector<std::string>& sql = con_doubles().sql;
        auto at = [&](const std::string& text) {
            return std::find_if(sql.begin(), sql.end(), [&](const std::string& s) { return s.rfind(text, 0) == 0; }) - sql.begin();
        };
        EXPECT_LT(at("delete from kpr_save_nrows"), at("insert into kpr_save_nrows"));
        EXPECT_LT(at("delete from kpr_save_owner"), at("insert into kpr_save_owner"));
        EXPECT_LT(at("update kprtables a set nrows="), static_cast<long>(sql.size()));
        EXPECT_NE(sql.at(static_cast<size_t>(at("update kprtables a set nrows="))).find("where tabname in (select tabname from kpr_save_nrows)"),
                  std::string::npos);
        EXPECT_LT(at("select owner, tabname from kpr_save_owner"), static_cast<long>(sql.size()));
        diag();
    }
}

// ShowQueryPlan prints the plan of the connection's last statement; other statements have none.
TEST_F(Escape, ShowQueryPlanNeedsAStatementWithAPlan) {
    as(PLAIN);
    STMT* stmt = STMT_New(con);
    char text[] = "create table x (a int)";
    STMT_SetSqlStr(stmt, text);
    int dummy = 0;
    STMT_SetDetail(stmt, STMT_CREATE, &dummy);
    EXPECT_EQ(run("ShowQueryPlan"), -1);
    EXPECT_EQ(reply(), "No plan for this query");
    EXPECT_EQ(diag(), "S1000 No plan for this query");

    QRY* q = QRY_New(stmt, 0, 0, 0);
    SEL sel{};
    sel.stmt = stmt;
    sel.nunion = 1;
    sel.queries = &q;
    STMT_SetDetail(stmt, STMT_SELECT, &sel);
    EXPECT_EQ(run("ShowQueryPlan;2"), 0);
    EXPECT_EQ(reply().rfind("Select 1 unions(0) - Prepare=0\r\nFULL PLAN QUERY (", 0), 0u) << reply();
    EXPECT_EQ(run("ShowQueryPlan"), 0);   // level 1: a block without tables prints nothing
    EXPECT_EQ(reply(), "");
    EXPECT_EQ(run("ShowQueryPlan;2", 20), 1);   // cut
    EXPECT_EQ(len, 19);
    STMT_SetDetail(stmt, 0, nullptr);
    STMT_Destroy(stmt);
}
