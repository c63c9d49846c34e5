// The kernel connect and disconnect on fixture INIs: the settings, the login check, the files a
// connect makes and a disconnect (or a failed connect) removes, a new dictionary's creation
// groups, and the look-up tables. The catalog and GRANT/REVOKE services are doubles that record
// their calls; the GRANT/REVOKE services are the real ones; SQL runs through the internal result sets
// over the prepare/execute doubles. Each case runs in a child of a fresh process, as the INI
// and log settings are read once per process.
#include "engine/datasource/ker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <crypt.h>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/osuser.h"
#include "engine/api/con.h"
#include "engine/api/conlogin.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/datasource/ds.h"
#include "head/trap.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/support/child.h"
#include "tests/support/fixture_users.h"

namespace {


// Files of the directory whose names begin with prefix.
std::vector<std::string> Files(const std::string& dir, const char* prefix) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

struct Connection {
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    int32_t handle = MAP_HAlloc(con);
    // The connect's own steps before the kernel: the drivers and the identity.
    int Connect(const char* dsn, const char* uid, const char* pwd) {
        if (CON_Storage(con) == nullptr) KER_Link(con);
        CON_SetDSN(con, dsn);
        CON_SetUID(con, uid);
        CON_SetPWD(con, pwd);
        if (CON_IsQuennelConnect(con)) CON_SetQuennelConnect(con);
        try {
            ScopedSet<int32_t> internal(con->InternalMode, 1);
            return KER_Connect(con);
        } catch (const ErrorTrap&) {
            return -1;
        }
    }
    std::string Error() {
        ERR* e = CON_GetError(con);
        if (e == nullptr) return "";
        std::string text = ERR_ErrMsg(e);
        if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
        return std::string(ERR_State(e)) + ":" + text;
    }
};

std::string Ini(const std::string& dir, const std::string& demo) {
    return "[Configuration Settings]\nLogLevel=4\n[Data Sources]\ndemo=Active\n" + dir + "/listed=Active\n[demo]\nTempDir=" + dir +
           "\nNewDictionaryDir=" + dir + "\nDictionary=" + dir + "/demo.kpr\n" + demo;
}

struct Case {
    const char* what;
    const char* demo;       // lines of the [demo] section
    const char* dsn;
    const char* pwd;
    bool dictionary;        // make the dictionary with a first "C" connect
    bool security;          // the dictionary has GRANT/REVOKE users, "dba" among them
    const char* fail_prepare;   // a statement that cannot be prepared
    const char* fail_sql;   // a statement that fails
    const char* error;      // the first diagnostic, "" for a connect that succeeds
    int read_only;
};
const Case kCases[] = {
    {"new dictionary", "Security=None\n", "demo", "$$ZADUZOZOR C", false, false, nullptr, nullptr, "", 0},
    {"existing dictionary", "Security=None\n", "demo", "x", true, false, nullptr, nullptr, "", 0},
    {"host login", "Security=Host\n", "demo", "secret", true, false, nullptr, nullptr, "", 0},
    {"special password's real password", "Security=Host\n", "demo", "$$ZADUZOZOR M+secret", true, false, nullptr, nullptr, "", 0},
    // Listed or not, a data source of the start-up directory's INI is taken; its dictionary is missing.
    {"unlisted data source", "Security=None\n", "other", "x", false, false, nullptr, nullptr, "C1000:Cannot open KPR file ", 0},
    {"path as data source, not listed", "Security=None\n", "/tmp/elsewhere/demo", "x", false, false, nullptr, nullptr,
     "08004:Datasource is not valid", 0},
    {"empty password", "Security=Host\n", "demo", "", true, false, nullptr, nullptr, "28000:Multiple-Tier Security", 0},
    {"special password without a real one", "Security=Host\n", "demo", "$$ZADUZOZOR M", true, false, nullptr, nullptr, "28000:Multiple-Tier Security", 0},
    {"wrong password", "Security=Host\n", "demo", "wrong", true, false, nullptr, nullptr, "28000:Multiple-Tier Security", 0},
    {"wrong password, UnauthorizedAccess", "Security=Host\nUnauthorizedAccess=Y\n", "demo", "wrong", true, false, nullptr, nullptr, "", 1},
    {"new dictionary on a read-only login", "Security=Host\nUnauthorizedAccess=Y\n", "demo", "$$ZADUZOZOR C+wrong", false, false, nullptr, nullptr,
     "S1000:Error - Attempt to update read only database", 1},
    {"new dictionary on a data source the server INI makes read-only", "Security=None\nReadOnly=Y\n", "demo", "$$ZADUZOZOR C",
     false, false, nullptr, nullptr, "S1000:Error - Attempt to update read only database", 0},
    {"new dictionary over an existing one", "Security=None\n", "demo", "$$ZADUZOZOR C", true, false, nullptr, nullptr, "C1000:cannot create", 0},
    {"GRANT/REVOKE refusal", "Security=None\n", "demo", "x", true, true, nullptr, nullptr, "28000:GRANT and REVOKE Security", 0},
    {"GRANT/REVOKE upgrade fails", "Security=None\n", "demo", "x", true, false, "select pwhash from kpruser",
     "alter table kpruser add pwhash char(128)", "C1000:(log: ", 0},
    {"creation fails", "Security=None\n", "demo", "$$ZADUZOZOR C", false, 0, nullptr,
     "insert into kprsources (tabname, source, path) values ('KPRLOG', 'KPRLOG', NULL)", "C1000:(log: ", 0},
    {"look-up table fails", "Security=None\n", "demo", "x", true, false, nullptr, "create temp table TMP_PID (pid int)",
     "C1000:Cannot create the connection's look-up tables: create temp table TMP_PID (pid int)", 0},
};

TEST(KernelConnect, ConnectsRefusesAndLeavesNoFileBehind) {
    IN_FRESH_PROCESS();
    for (const Case& c : kCases) {
        ScratchDir dir;
        WriteFile(dir.Path("orvexsd.ini"), Ini(dir.path(), c.demo));
        WriteFile(dir.Path("vuzedor.msg"), ReadFile(std::string(ORVEX_SOURCE_DIR) + "/common/vuzedor.msg"));
        ChildResult r = RunInChild([&] {
            FixtureUsers users("secret");
            OSUSER_SetBackend(&users);
            if (c.dictionary) {
                Connection first;
                if (first.Connect("demo", "bob", "$$ZADUZOZOR C+secret") != 0) {
                    std::printf("first connect: %s\n", first.Error().c_str());
                    return;
                }
                KER_Disconnect(first.con);
            }
            const struct stat before {};
            struct stat dict_before = before;
            stat(dir.Path("demo.kpr").c_str(), &dict_before);
            exec_doubles() = ExecDoubles{};
            if (c.security) {
                // A users table with "dba" in it: a login without a grant/revoke user is refused.
                exec_doubles().scripts["select tabid from kprtables where tabname = 'KPRUSER'"] =
                    ExecScript{0, -1, {{"tabid", 5, 5}}, 0, {{ExecValue("40")}}};
                exec_doubles().scripts["select password, pwhash from kpruser where user = ?"] =
                    ExecScript{0, -1, {{"password", 1, 20}, {"pwhash", 1, 128}}, 1, {{ExecValue(""), ExecValue("$y$x")}}};
            }
            if (c.fail_prepare) exec_doubles().scripts[c.fail_prepare].prepare = -1;
            if (c.fail_sql) exec_doubles().scripts[c.fail_sql].execute = -1;
            Connection k;
            const int rc = k.Connect(c.dsn, "bob", c.pwd);
            std::printf("rc %d error [%s] ro %d scratch %zu connected %d\n", rc, k.Error().c_str(),
                        CON_ReadOnly(k.con), Files(dir.path(), "sql").size(), CON_IsConnected(k.con));
            if (rc == 0) {
                KER_Disconnect(k.con);
                std::printf("after disconnect scratch %zu connected %d\n", Files(dir.path(), "sql").size(),
                            CON_IsConnected(k.con));
            } else {
                // The handle connects again once the cause is gone.
                exec_doubles() = ExecDoubles{};
                if (c.dictionary && std::string(c.dsn) == "demo") {
                    const int again = k.Connect("demo", "bob", "secret");
                    std::printf("again %d [%s]\n", again, k.Error().c_str());
                    if (again == 0) KER_Disconnect(k.con);
                }
            }
            struct stat dict_after {};
            stat(dir.Path("demo.kpr").c_str(), &dict_after);
            std::printf("kpr %d\n", access(dir.Path("demo.kpr").c_str(), F_OK) == 0);
            std::printf("dictionary %s\n", !c.dictionary ? "-" : dict_after.st_ino == dict_before.st_ino &&
                        dict_after.st_size == dict_before.st_size && dict_after.st_mtim.tv_nsec == dict_before.st_mtim.tv_nsec ? "unchanged" : "changed");
            OSUSER_SetBackend(nullptr);
        });
        ASSERT_TRUE(r.ExitedWith(0)) << c.what << r.Describe();
        const bool ok = *c.error == '\0';
        EXPECT_EQ(r.out.rfind(std::string("rc ") + (ok ? "0" : "-1") + " error [" + c.error, 0), 0u) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("] ro " + std::to_string(c.read_only) + " "), std::string::npos) << c.what << "\n" << r.out;
        if (ok) {
            EXPECT_NE(r.out.find("scratch 1 connected 1\nafter disconnect scratch 0 connected 0\n"), std::string::npos) << c.what << "\n" << r.out;
        } else {
            EXPECT_NE(r.out.find("scratch 0 connected 0\n"), std::string::npos) << c.what << "\n" << r.out;
            if (c.dictionary && std::string(c.dsn) == "demo" && std::string(c.demo).find("Host") == std::string::npos) {
                EXPECT_NE(r.out.find("again 0 []"), std::string::npos) << c.what << "\n" << r.out;
            }
        }
        // A refusal before anything was made leaves no dictionary either.
        const std::string state = std::string(c.error).substr(0, 5);
        if (!c.dictionary && (state == "S1000" || state == "28000" || state == "08004")) {
            EXPECT_NE(r.out.find("kpr 0\n"), std::string::npos) << c.what << "\n" << r.out;
        }
        if (c.dictionary && std::string(c.what).find("over an existing") != std::string::npos) {
            EXPECT_NE(r.out.find("dictionary unchanged"), std::string::npos) << r.out;
        }
        EXPECT_EQ(ReadFile(dir.Path("vuzedor.log")).find("secret"), std::string::npos) << c.what;
    }
}

TEST(KernelConnect, APathAsDataSourcePassesWhenTheIniListsItActive) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), Ini(dir.path(), "Security=None\n"));
    const std::string listed = dir.path() + "/listed";
    ChildResult r = RunInChild([&] {
        Connection k;
        const int rc = k.Connect(listed.c_str(), "bob", "x");
        std::printf("%d %s", rc, k.Error().substr(0, 6).c_str());
        if (rc == 0) KER_Disconnect(k.con);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out.find("08004"), std::string::npos) << r.out;   // past the check: no dictionary there
}

// A driver whose disconnect traps.
int failing_disconnect(CON* con, int32_t, void*) { CON_Error(__FILE__, __LINE__, con, 0, "injected"); }
const DSD_CAPABILITY kFailingCaps[] = {{DSD_DISCONNECT, DSD_Fn(&failing_disconnect)}};
const DSD kFailingDisconnect = {"FAILDISC", 1, kFailingCaps, 0x20, "1.00.0000", nullptr, 0};

TEST(KernelDisconnect, AFailingStepStillTakesEverythingDownAndIsReported) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), Ini(dir.path(), "Security=None\n"));
    ChildResult r = RunInChild([&] {
        Connection k;
        if (k.Connect("demo", "bob", "$$ZADUZOZOR C") != 0) {
            std::printf("connect: %s\n", k.Error().c_str());
            return;
        }
        AddDataSource(k.con, &kFailingDisconnect);
        bool trapped = false;
        try {
            KER_Disconnect(k.con);
        } catch (const ErrorTrap&) {
            trapped = true;
        }
        std::printf("%d %s scratch %zu connected %d\n", trapped, k.Error().c_str(), Files(dir.path(), "sql").size(),
                    CON_IsConnected(k.con));
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out, "1 C1000:injected scratch 0 connected 0\n");
}

TEST(KernelConnect, NewDictionaryRunsItsGroupsInOrderAndTheLookupTables) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), Ini(dir.path(), "Security=None\n"));
    ChildResult r = RunInChild([&] {
        Connection k;
        if (k.Connect("demo", "bob", "$$ZADUZOZOR C") != 0) {
            std::printf("connect: %s\n", k.Error().c_str());
            return;
        }
        // The GRANT/REVOKE services in their order: the upgrade's probes, the look-ups' probe, the login's.
        for (const std::string& sql : exec_doubles().prepared)
            if (sql == "select tabid from kprauth" || sql == "select tname from kprauth" ||
                sql == "select password from kpruser" || sql == "select pwhash from kpruser" ||
                sql.rfind("select tabid from kprtables where tabname = 'KPR", 0) == 0)
                std::printf("%s\n", sql.c_str());
        // The drivers' dictionary tables were made before the look-up tables.
        const auto& run = exec_doubles().executed;
        const auto created = std::find_if(run.begin(), run.end(), [](const std::string& t) { return t.rfind("create table kprlog ", 0) == 0; });
        const auto lookup = std::find_if(run.begin(), run.end(), [](const std::string& t) { return t.find("TMP_") != std::string::npos; });
        std::printf("drivers' tables first %d\n", created != run.end() && created < lookup);
        for (const std::string& sql : run)
            if (sql.find("TMP_") != std::string::npos) std::printf("%s\n", sql.c_str());
        std::printf("create %d mode %d pid %ld\n", CON_KPRCreate(k.con), CON_IsCreating(k.con), static_cast<long>(getpid()));
        KER_Disconnect(k.con);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string pid = r.out.substr(r.out.rfind("pid ") + 4);
    while (!pid.empty() && !std::isdigit(static_cast<unsigned char>(pid.back()))) pid.pop_back();
    std::string expect =
        "select tabid from kprauth\nselect tname from kprauth\nselect password from kpruser\nselect pwhash from kpruser\n"
        "select tabid from kprtables where tabname = 'KPRAUTH'\nselect tabid from kprtables where tabname = 'KPRUSER'\n"
        "drivers' tables first 1\n"
        "create temp table TMP_TAB_TYPE (tabtype char(1),typename char(12))\n"
        "insert into TMP_TAB_TYPE values ('T','TABLE')\n"
        "insert into TMP_TAB_TYPE values ('S','SYSTEM TABLE')\n"
        "insert into TMP_TAB_TYPE values ('V','VIEW')\n"
        "create temp table TMP_ACCESS_TYPE (access char(3),name char(6))\n"
        "insert into TMP_ACCESS_TYPE values ('%'||'D%','DELETE')\n"
        "insert into TMP_ACCESS_TYPE values ('%'||'I%','INSERT')\n"
        "insert into TMP_ACCESS_TYPE values ('%'||'S%','SELECT')\n"
        "insert into TMP_ACCESS_TYPE values ('%'||'U%','UPDATE')\n"
        "create temp table TMP_ODBCS (odbc_from int, odbc_to int)\n";
    for (int n = 1; n <= 12; ++n)
        expect += "insert into TMP_ODBCS values (" + std::to_string(n) + "," + std::to_string(n) + ")\n";
    expect += "insert into TMP_ODBCS values (-4,-4)\ninsert into TMP_ODBCS values (-1,-1)\n"
              "create temp table TMP_PID (pid int)\ninsert into TMP_PID values (" + pid + ")\n"
              "create 0 mode 0 pid " + pid;
    EXPECT_EQ(r.out.substr(0, expect.size()), expect);
}

}  // namespace
