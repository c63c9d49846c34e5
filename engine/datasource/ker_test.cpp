// The kernel connect and disconnect on fixture INIs: the settings, the login check, the files a
// connect makes and a disconnect (or a failed connect) removes, a new dictionary's tables, and
// the look-up tables. Everything is real: the dictionaries are made by a "C" connect and the
// engine's own SQL runs through the internal result sets on the real call interface; a failure
// at each kernel step is injected through the kernel's step hook. Each case runs in a child of
// a fresh process, as the INI and log settings are read once per process.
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
#include "engine/api/rset.h"
#include "tests/support/child.h"
#include "tests/support/fixture_users.h"

namespace {


// The connection's own files in the directory: its scratch file "sql<pid>.tmp" and its
// temporary tables' store "tt<pid>.tdb", as "sql/tt" counts.
std::string OwnFiles(const std::string& dir);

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

std::string OwnFiles(const std::string& dir) {
    const std::string pid = std::to_string(getpid());
    size_t sql = 0, tt = 0;
    struct stat st;
    for (const std::string& f : Files(dir, "sql")) sql += f == "sql" + pid + ".tmp" && stat((dir + "/" + f).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    for (const std::string& f : Files(dir, "tt")) tt += f == "tt" + pid + ".tdb" && stat((dir + "/" + f).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return std::to_string(sql) + "/" + std::to_string(tt);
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
    const char* setup;      // SQL run on the dictionary after it was made ("a;b"), or NULL
    const char* error;      // the first diagnostic, "" for a connect that succeeds
    int read_only;
    bool again = true;      // a refused handle connects again with the real password
    bool store_blocked = false;   // a directory holds the temporary tables' store's name
};
const Case kCases[] = {
    {"new dictionary", "Security=None\n", "demo", "$$ZADUZOZOR C", false, nullptr, "", 0},
    {"existing dictionary", "Security=None\n", "demo", "x", true, nullptr, "", 0},
    {"host login", "Security=Host\n", "demo", "secret", true, nullptr, "", 0},
    {"special password's real password", "Security=Host\n", "demo", "$$ZADUZOZOR M+secret", true, nullptr, "", 0},
    // Listed or not, a data source of the start-up directory's INI is taken; its dictionary is missing.
    {"unlisted data source", "Security=None\n", "other", "x", false, nullptr, "C1000:Cannot open KPR file ", 0},
    {"path as data source, not listed", "Security=None\n", "/tmp/elsewhere/demo", "x", false, nullptr,
     "08004:Datasource is not valid", 0},
    {"empty password", "Security=Host\n", "demo", "", true, nullptr, "28000:Multiple-Tier Security", 0},
    {"special password without a real one", "Security=Host\n", "demo", "$$ZADUZOZOR M", true, nullptr, "28000:Multiple-Tier Security", 0},
    {"wrong password", "Security=Host\n", "demo", "wrong", true, nullptr, "28000:Multiple-Tier Security", 0},
    {"wrong password, UnauthorizedAccess", "Security=Host\nUnauthorizedAccess=Y\n", "demo", "wrong", true, nullptr, "", 1},
    {"new dictionary on a read-only login", "Security=Host\nUnauthorizedAccess=Y\n", "demo", "$$ZADUZOZOR C+wrong", false, nullptr,
     "S1000:Error - Attempt to update read only database", 1},
    {"new dictionary on a data source the server INI makes read-only", "Security=None\nReadOnly=Y\n", "demo", "$$ZADUZOZOR C",
     false, nullptr, "S1000:Error - Attempt to update read only database", 0},
    {"new dictionary over an existing one", "Security=None\n", "demo", "$$ZADUZOZOR C", true, nullptr, "C1000:cannot create", 0},
    // A users table with "dba" in it: a login without a grant/revoke user is refused.
    {"GRANT/REVOKE refusal", "Security=None\n", "demo", "x", true,
     "create table kpruser (user char(20), password char(20), pwhash char(128));insert into kpruser (user, password) values ('dba', 'pw')",
     "28000:GRANT and REVOKE Security", 0, false},
    // The temporary tables' store cannot be made: the first look-up table fails.
    {"look-up table fails", "Security=None\n", "demo", "x", true, nullptr,
     "C1000:Cannot create the connection's look-up tables: create temp table TMP_TAB_TYPE (tabtype char(1),typename char(12))",
     0, true, true},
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
                if (c.setup) {
                    std::string all = c.setup;
                    for (size_t at = 0; at <= all.size();) {
                        const size_t end = std::min(all.find(';', at), all.size());
                        const std::string sql = all.substr(at, end - at);
                        if (CON_ExecuteSQLWithRet(first.con, sql.c_str()) != 0) std::printf("setup failed: %s\n", sql.c_str());
                        at = end + 1;
                    }
                }
                KER_Disconnect(first.con);
            }
            const struct stat before {};
            struct stat dict_before = before;
            stat(dir.Path("demo.kpr").c_str(), &dict_before);
            const std::string store = dir.Path("tt" + std::to_string(getpid()) + ".tdb");
            if (c.store_blocked) mkdir(store.c_str(), 0700);
            Connection k;
            const int rc = k.Connect(c.dsn, "bob", c.pwd);
            if (c.store_blocked) rmdir(store.c_str());
            std::printf("rc %d error [%s] ro %d scratch %s connected %d\n", rc, k.Error().c_str(),
                        CON_ReadOnly(k.con), OwnFiles(dir.path()).c_str(), CON_IsConnected(k.con));
            if (rc == 0) {
                KER_Disconnect(k.con);
                std::printf("after disconnect scratch %s connected %d\n", OwnFiles(dir.path()).c_str(),
                            CON_IsConnected(k.con));
            } else {
                // The handle connects again (with the real password where a refusal was the cause).
                if (c.again && c.dictionary && std::string(c.dsn) == "demo") {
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
            EXPECT_NE(r.out.find("scratch 1/1 connected 1\nafter disconnect scratch 0/0 connected 0\n"), std::string::npos) << c.what << "\n" << r.out;
        } else {
            EXPECT_NE(r.out.find("scratch 0/0 connected 0\n"), std::string::npos) << c.what << "\n" << r.out;
            if (c.again && c.dictionary && std::string(c.dsn) == "demo" && std::string(c.demo).find("Host") == std::string::npos) {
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
        std::printf("%d %s scratch %s connected %d\n", trapped, k.Error().c_str(), OwnFiles(dir.path()).c_str(),
                    CON_IsConnected(k.con));
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_EQ(r.out, "1 C1000:injected scratch 0/0 connected 0\n");
}

// The rows of a query on the connection as "a,b" texts (trailing blanks dropped).
std::vector<std::string> Rows(CON* con, const char* sql) {
    std::vector<std::string> out;
    RSET* set = RSET_Create(con, sql);
    if (set == nullptr) return {std::string("cannot prepare ") + sql};
    if (RSET_Open(set) != 0) out.push_back(std::string("cannot open ") + sql);
    for (; !RSET_IsEOF(set); RSET_Next(set)) {
        std::string row;
        for (int i = 0; i < RSET_NumCols(set); ++i) {
            std::string v = RSET_IsNull(set, RSET_ColName(set, i)) == 1 ? "NULL" : RSET_TextN(set, i);
            while (!v.empty() && v.back() == ' ') v.pop_back();
            row += (i ? "," : "") + v;
        }
        out.push_back(row);
    }
    RSET_Destroy(set);
    return out;
}

std::string Joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += (s.empty() ? "" : ";") + r;
    return s;
}

TEST(KernelConnect, TheLookupTablesHoldTheirRowsAndTheDriversTablesAreMade) {
    IN_FRESH_PROCESS();
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), Ini(dir.path(), "Security=None\n"));
    ChildResult r = RunInChild([&] {
        Connection k;
        if (k.Connect("demo", "bob", "$$ZADUZOZOR C") != 0) {
            std::printf("connect: %s\n", k.Error().c_str());
            return;
        }
        std::printf("create %d mode %d\n", CON_KPRCreate(k.con), CON_IsCreating(k.con));
        std::printf("%s\n", Joined(Rows(k.con, "select tabtype, typename from TMP_TAB_TYPE")).c_str());
        std::printf("%s\n", Joined(Rows(k.con, "select access, name from TMP_ACCESS_TYPE")).c_str());
        std::printf("%s\n", Joined(Rows(k.con, "select odbc_from, odbc_to from TMP_ODBCS")).c_str());
        const std::string pid = Joined(Rows(k.con, "select pid from TMP_PID"));
        std::printf("%s\n", pid == std::to_string(getpid()) ? "own pid" : pid.c_str());
        // The drivers' own dictionary tables, made with the new dictionary's system tables.
        std::printf("%s\n", Joined(Rows(k.con, "select tabname, tabtype from kprtables where tabname like 'KPR%LOG' order by tabname")).c_str());
        std::printf("files %s\n", OwnFiles(dir.path()).c_str());
        KER_Disconnect(k.con);
        std::printf("files %s\n", OwnFiles(dir.path()).c_str());
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string odbcs;
    for (int n = 1; n <= 12; ++n) odbcs += std::to_string(n) + "," + std::to_string(n) + ";";
    odbcs += "-4,-4;-1,-1";
    EXPECT_EQ(r.out, "create 0 mode 0\n"
                     "T,TABLE;S,SYSTEM TABLE;V,VIEW\n"
                     "%D%,DELETE;%I%,INSERT;%S%,SELECT;%U%,UPDATE\n" + odbcs + "\n"
                     "own pid\n"
                     "KPRLOG,S;KPRPROLOG,S\n"
                     "files 1/1\nfiles 0/0\n");
}

// The step hook's failure: a trap at the named step.
const char*& FailingStep() {
    static const char* step = nullptr;
    return step;
}
void FailAt(CON* con, const char* step) {
    if (FailingStep() != nullptr && std::string(step) == FailingStep())
        CON_Error(__FILE__, __LINE__, con, 0, (std::string("injected at ") + step).c_str());
}

TEST(KernelConnect, AFailureAtEachStepLeavesNoFileAndTheHandleConnectsAgain) {
    IN_FRESH_PROCESS();
    const char* const kSteps[] = {"page cache", "scratch file", "dictionary", "catalog", "drivers", "new dictionary",
                                  "user exits", "security", "look-up tables", "configure"};
    for (const char* step : kSteps) {
        ScratchDir dir;
        WriteFile(dir.Path("orvexsd.ini"), Ini(dir.path(), "Security=None\n"));
        // A new dictionary's own step fails its "C" connect; every other step fails a connect
        // to an existing dictionary.
        const bool creating = std::string(step) == "new dictionary";
        ChildResult r = RunInChild([&] {
            KER_SetStepHook(&FailAt);
            Connection k;
            if (!creating) {
                if (k.Connect("demo", "bob", "$$ZADUZOZOR C") != 0) {
                    std::printf("first connect: %s\n", k.Error().c_str());
                    return;
                }
                KER_Disconnect(k.con);
            }
            FailingStep() = step;
            const int rc = k.Connect("demo", "bob", creating ? "$$ZADUZOZOR C" : "x");
            std::printf("rc %d [%s] files %s connected %d\n", rc, k.Error().c_str(), OwnFiles(dir.path()).c_str(),
                        CON_IsConnected(k.con));
            // A failed "C" connect leaves no dictionary behind, so the next one can make it.
            if (creating) std::printf("kpr %d\n", access(dir.Path("demo.kpr").c_str(), F_OK) == 0);
            FailingStep() = nullptr;
            const int again = k.Connect("demo", "bob", creating ? "$$ZADUZOZOR C" : "x");
            std::printf("again %d [%s] files %s\n", again, k.Error().c_str(), OwnFiles(dir.path()).c_str());
            if (again == 0) {
                std::printf("%s\n", Joined(Rows(k.con, "select count(*) from TMP_ODBCS")).c_str());
                KER_Disconnect(k.con);
            }
            std::printf("files %s\n", OwnFiles(dir.path()).c_str());
        });
        ASSERT_TRUE(r.ExitedWith(0)) << step << r.Describe();
        EXPECT_EQ(r.out, std::string("rc -1 [C1000:injected at ") + step + "] files 0/0 connected 0\n" +
                             (creating ? "kpr 0\n" : "") + "again 0 [] files 1/1\n14\nfiles 0/0\n")
            << step;
    }
}


}  // namespace
