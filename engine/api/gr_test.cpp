// gr_test.cpp - GRANT/REVOKE security over a small dictionary served by the internal result
// sets' double: the fail-closed login and its refusals, hashed passwords and the one-time check
// of old scrambles, USER and EXCLUDE, GRANT and REVOKE with their inheritance rules as one table
// of steps, exact name compares, the access table, and no password in the log.
#include "engine/api/gr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <crypt.h>
#include <memory>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/grpriv.h"
#include "engine/api/odbcapi.h"
#include "engine/api/stmt.h"
#include "engine/datasource/ds.h"
#include "head/codes.h"
#include "head/trap.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/doubles/api_testenv.h"
#include "tests/doubles/rset_double.h"

namespace {

const RsetValue N;
constexpr const char kProbe[] = "select tabid from kprtables where tabname = 'KPRUSER'";
const std::string kIni = "[Configuration Settings]\nLogLevel=4\nAdminUsers=root\n";

class Gr : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile("orvexsd.ini", kIni);
        ASSERT_EQ(SQLAllocEnv(&henv), 0);
        ASSERT_EQ(SQLAllocConnect(henv, &hdbc), 0);
        con = CON_Deref(hdbc);
        CON_SetDSN(con, "sales");
        db.tables.push_back({"kprtables", {"qualifier", "owner", "tabname", "tabid", "tabtype"},
                             {{N, "dba", "T", "1", "T"}, {N, "ann", "ANNS", "2", "T"}, {N, "dba", "KPRUSER", "10", "S"}}, {}});
        db.tables.push_back({"kprcolumns", {"colname", "tabid", "colno"},
                             {{"A", "1", "1"}, {"AXB", "1", "2"}, {"X", "2", "1"}}, {}});
        db.tables.push_back({"kpruser", {"user", "password", "pwhash"}, {}, {"user"}});
        db.tables.push_back({"kprauth", {"tabid", "user", "colno", "access", "expr", "tname", "qname"}, {}, {"tabid", "user", "colno"}});
        db.tables.push_back({"kpruserexpr", {"user", "tabid", "expression", "tabname", "qualifier"}, {}, {"user", "tabid"}});
        db.tables.push_back({"kprcompany", {"user", "substitution"}, {}, {"user", "substitution"}});
        db.tables.push_back({"TMP_ACCESS", {"tabid", "colno"}, {}, {"tabid", "colno"}});
        rset_double_db() = &db;
        exec_doubles() = ExecDoubles{};
        probe(true);
        // The dictionary upkeep of the table creation, which this dictionary double cannot run.
        for (const char* t : {"update kprtables set tabtype = 'T' where tabname in ('KPRUSER','KPRAUTH','KPRUSEREXPR','KPRCOMPANY')",
                              "update kprtables set tabtype = 'S' where tabname in ('KPRUSER','KPRAUTH','KPRUSEREXPR','KPRCOMPANY')",
                              "update kprtables set owner = 'dba' where tabtype = 'S'",
                              "update kprindices set owner = 'dba' where tabid in (select tabid from kprtables where tabtype = 'S')"})
            exec_doubles().scripts[t] = ExecScript{};
    }
    void TearDown() override {
        rset_double_db() = nullptr;
        exec_doubles() = ExecDoubles{};
        con->Connected = 0;
        EXPECT_EQ(SQLFreeConnect(hdbc), 0);
        EXPECT_EQ(SQLFreeEnv(henv), 0);
        WriteFile("orvexsd.ini", "[Configuration Settings]\nLogLevel=4\n");
    }
    // Whether kprtables lists the users table.
    void probe(bool present) {
        exec_doubles().scripts[kProbe] = ExecScript{0, -1, {{"tabid", 5, 5}}, 0, {}};
        if (present) exec_doubles().scripts[kProbe].rows = {{ExecValue("10")}};
    }
    // The connection as grant/revoke user (security on), or as a checked host login.
    void as_gr(const char* user) {
        CON_SetGR_UID(con, user);
        CON_SetGR_Security(con, 1);
        CON_SetBecomeDBA(con, std::string(user) == "dba");
    }
    void as_host(const char* uid) {
        CON_SetUID(con, uid);
        con->Security = 1;
        CON_SetGR_Security(con, 0);
    }
    // Runs a command; "" when it succeeds, else the number of the message it posted.
    std::string run(void (*fn)(CON*, const char*), const std::string& text) {
        try {
            fn(con, text.c_str());
        } catch (const ErrorTrap&) {
            std::string out;
            while (ERR* e = CON_GetError(con)) out = std::to_string(ERR_ErrNo(e));
            return out.empty() ? "trap" : out;
        }
        return "";
    }
    void add_user(const char* user, const char* password) {
        db.Find("kpruser")->rows.push_back({user, "", hash(password)});
    }
    static std::string hash(const char* password);
    std::set<std::string> rows(const char* table) {
        std::set<std::string> out;
        for (const auto& r : db.Find(table)->rows) {
            std::string line;
            for (const auto& v : r) line += (line.empty() ? "" : "|") + (v ? *v : std::string("NULL"));
            out.insert(line);
        }
        return out;
    }
    std::string column(const char* table, size_t row, size_t col) {
        const auto& v = db.Find(table)->rows.at(row).at(col);
        return v ? *v : "NULL";
    }
    int login(const char* user, const char* password) {
        CON_SetGR_Security(con, 0);
        CON_SetGR_UID(con, user);
        CON_SetGR_PWD(con, password);
        return gr_ValidateUser(con);
    }
    int32_t henv = 0, hdbc = 0;
    CON* con = nullptr;
    RsetDoubleDb db;
};

std::string Gr::hash(const char* password) {
    // A row of the stored form: a yescrypt hash with a fresh salt.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt), nullptr);
    auto data = std::make_unique<crypt_data>();
    return crypt_r(password, salt, data.get());
}


// ---- login -----------------------------------------------------------------------------------

TEST_F(Gr, LoginFailsClosed) {
    add_user("dba", "top");
    add_user("smith", "pw");
    struct Case {
        const char* what;
        const char* user;
        const char* password;
        int result;
        int security;   // the flag afterwards
    };
    const Case cases[] = {
        {"administrator", "dba", "top", 0, 1},
        {"user name folded", "DBA", "top", 0, 1},
        {"user", "smith", "pw", 0, 1},
        {"wrong password", "smith", "PW", -1, 0},
        {"empty password", "smith", "", -1, 0},
        {"no grant/revoke user", "", "", -1, 0},
        {"unknown user", "jones", "pw", -1, 0},
        {"a pattern is no name", "smit_", "pw", -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(login(c.user, c.password), c.result) << c.what;
        EXPECT_EQ(CON_GR_Security(con), c.security) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(CON_BecomeDBA(con), std::string(c.user) == "DBA" || std::string(c.user) == "dba") << c.what;
        }
    }
    EXPECT_NE(ApiTestEnv::Log().find("GRANT and REVOKE security access denied for user \"jones\""), std::string::npos);
}

// Security is off only when the dictionary says so; a dictionary that cannot be read refuses.
TEST_F(Gr, SecurityIsOffOnlyWhenTheDictionaryAnswersSo) {
    struct Case {
        const char* what;
        int probe;           // 0 no users table, 1 listed, 2 the probe fails
        bool dba;
        bool users_fail;     // kpruser cannot be read
        int result;
    };
    const Case cases[] = {
        {"no users table", 0, false, false, 0},
        {"users table without dba", 1, false, false, 0},
        {"probe fails", 2, false, false, -1},
        {"users table unreadable", 1, true, true, -1},
        {"dba exists", 1, true, false, -1},   // and no grant/revoke user given
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.probe == 2) exec_doubles().scripts[kProbe].prepare = -1;
        else probe(c.probe == 1);
        if (c.dba) add_user("dba", "top");
        if (c.users_fail) db.failing.insert("KPRUSER");
        EXPECT_EQ(login("", ""), c.result) << c.what;
        TearDown();
    }
    SetUp();
}

// Old scrambles are checked once, with the generator constants of the server INI, and rewritten
// as a hash; without the constants such a row cannot log in.
TEST_F(Gr, OldScramblesAreCheckedOnceAndRewritten) {
    add_user("dba", "top");
    const uint32_t m = 1103515245, inc = 12345;
    for (int format : {0, 1, 2}) {
        SCOPED_TRACE(format);
        db.Find("kpruser")->rows.push_back({"old", encrypt_pwd("old", "olpw", format, m, inc), ""});
        const size_t row = db.Find("kpruser")->rows.size() - 1;
        EXPECT_EQ(login("old", "olpw"), -1);   // no constants configured
        WriteFile("orvexsd.ini", kIni + "GRScrambleConstants=1103515245,12345\n");
        const size_t mark = ApiTestEnv::Log().size();
        EXPECT_EQ(login("old", "wrong"), -1);
        EXPECT_EQ(login("old", "olpw"), 0);
        EXPECT_NE(ApiTestEnv::LogSince(mark).find("password in insecure format for user \"old\""), std::string::npos);
        EXPECT_EQ(column("kpruser", row, 1), "");
        EXPECT_EQ(column("kpruser", row, 2).rfind("$y$", 0), 0u);
        db.Find("TMP_ACCESS")->rows.clear();   // made again by the next login
        EXPECT_EQ(login("old", "olpw"), 0);    // now through the hash
        db.Find("TMP_ACCESS")->rows.clear();
        db.Find("kpruser")->rows.pop_back();
        WriteFile("orvexsd.ini", kIni);
    }
}

TEST(GrScramble, FormatsOfTheOldScramble) {
    EXPECT_EQ(encrypt_pwd("bob", "", 0, 1, 1), std::string(20, '~'));
    EXPECT_EQ(encrypt_pwd("bob", "", 1, 1, 1), "");
    const std::string a = encrypt_pwd("bob", "secret", 0, 1103515245, 12345);
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(a, encrypt_pwd("bob", "secret", 0, 1103515245, 12345));
    EXPECT_NE(a, encrypt_pwd("bob", "secreT", 0, 1103515245, 12345));
    EXPECT_NE(a, encrypt_pwd("bob", "secret", 0, 1103515245, 12346));   // the constants count
    const std::string b = encrypt_pwd("bob", "secret", 1, 1103515245, 12345);
    EXPECT_EQ(b[0], 'x');
    EXPECT_EQ(b.find('"'), std::string::npos);
}

// ---- USER and EXCLUDE ------------------------------------------------------------------------

TEST_F(Gr, TheFirstDbaComesOnlyFromAnAdministrator) {
    probe(false);
    as_host("ann");
    EXPECT_EQ(run(process_user_admin, "USER dba s3cret"), "254");
    EXPECT_TRUE(db.Find("kpruser")->rows.empty());
    as_host("root");
    EXPECT_EQ(run(process_user_admin, "USER smith pw"), "254");   // only dba first
    EXPECT_EQ(run(process_user_admin, "USER dba s3cret"), "");
    ASSERT_EQ(db.Find("kpruser")->rows.size(), 1u);
    EXPECT_EQ(column("kpruser", 0, 0), "dba");
    EXPECT_EQ(column("kpruser", 0, 1), "");                    // no password in the clear
    EXPECT_EQ(column("kpruser", 0, 2).rfind("$y$", 0), 0u);
    EXPECT_EQ(CON_GR_Security(con), 1);
    EXPECT_EQ(std::string(CON_GR_UID(con)), "dba");
    // Later connections must log in.
    probe(true);
    EXPECT_EQ(login("", ""), -1);
    EXPECT_EQ(login("dba", "s3cret"), 0);
    // A second dba is refused.
    CON_SetGR_Security(con, 0);
    EXPECT_EQ(run(process_user_admin, "USER dba other"), "2");
}

TEST_F(Gr, UserCommands) {
    add_user("dba", "top");
    add_user("smith", "pw");
    struct Case {
        const char* as;
        const char* text;
        const char* msg;   // "" accepted
    };
    const Case cases[] = {
        {"dba", "USER Jones pw1", ""},                                   // stored as jones
        {"dba", "USER jones REMOVE", ""},
        {"dba", "USER jones REMOVE", "256"},
        {"dba", "USER abcdefghijklmnopqrstu pw", "257"},
        {"dba", "USER jones abcdefghijklmnopqrstu", "258"},
        {"dba", "USER jones", "3"},
        {"dba", "USER jones pw extra", "3"},
        {"dba", "USER", "3"},
        {"dba", "USER * FOO", "269"},
        {"smith", "USER * REMOVE", "254"},
        {"smith", "USER smith REMOVE", "254"},
        {"smith", "USER jones pw", "255"},
        {"smith", "USER smith newpw", ""},
    };
    for (const Case& c : cases) {
        as_gr(c.as);
        EXPECT_EQ(run(process_user_admin, c.text), c.msg) << c.as << ": " << c.text;
    }
    EXPECT_EQ(rows("kpruser").size(), 2u);
    EXPECT_EQ(login("smith", "newpw"), 0);
    EXPECT_EQ(login("smith", "pw"), -1);
    // A new user under CreateUserRevokeAll starts with no right on any user table.
    as_gr("dba");
    con->CreateUserRevokeAll = 1;
    EXPECT_EQ(run(process_user_admin, "USER carl pw"), "");
    EXPECT_EQ(rows("kprauth"), (std::set<std::string>{"1|carl|0|X|NULL|T|NULL", "2|carl|0|X|NULL|ANNS|NULL"}));
    // USER * REMOVE keeps only dba.
    EXPECT_EQ(run(process_user_admin, "USER * REMOVE"), "");
    EXPECT_EQ(rows("kpruser").size(), 1u);
    EXPECT_TRUE(rows("kprauth").empty());
}

TEST_F(Gr, ExcludeTakesBlankOrCommaSeparatedUsers) {
    add_user("dba", "top");
    struct Case {
        const char* as;   // NULL: security off
        const char* text;
        const char* msg;
    };
    const Case cases[] = {
        {nullptr, "EXCLUDE ALL ON acme FROM ann", "252"},
        {"smith", "EXCLUDE ALL ON acme FROM ann", "254"},
        {"dba", "EXCLUDE ALL acme FROM ann", "3"},
        {"dba", "EXCLUDE ALL ON abcdefghijklmnopqrstu FROM ann", "270"},
        {"dba", "EXCLUDE ALL ON acme FROM abcdefghijklmnopqrstu", "257"},
        {"dba", "EXCLUDE ALL ON 'acme' FROM Ann, bob carl;", ""},
    };
    for (const Case& c : cases) {
        if (c.as) as_gr(c.as);
        else CON_SetGR_Security(con, 0);
        EXPECT_EQ(run(process_exclude, c.text), c.msg) << c.text;
    }
    EXPECT_EQ(rows("kprcompany"), (std::set<std::string>{"ann|acme", "bob|acme", "carl|acme"}));
}

// ---- GRANT and REVOKE ------------------------------------------------------------------------

// One table of steps on table T (id 1: A is column 1, AXB column 2) and the rows after each.
TEST_F(Gr, GrantsAndRevokesKeepOnlyWhatIsNotInherited) {
    add_user("dba", "top");
    add_user("ann", "a");
    add_user("bob", "b");
    add_user("jasmith", "j");
    struct Step {
        const char* as;
        const char* text;
        const char* msg;
        std::set<std::string> auth;   // kprauth rows after the step: tabid|user|colno|access
    };
    const std::vector<Step> steps = {
        {"dba", "GRANT SELECT ON T TO PUBLIC", "", {"1||0|S"}},
        {"dba", "GRANT SELECT ON T TO ann", "", {"1||0|S"}},                        // inherited: nothing written
        {"dba", "REVOKE SELECT ON T FROM ann", "", {"1||0|S", "1|ann|0|X"}},
        {"dba", "GRANT ALL ON TABLE T TO bob", "", {"1||0|S", "1|ann|0|X", "1|bob|0|A"}},
        {"dba", "GRANT ALL PRIVILEGES (A) ON T TO ann", "", {"1||0|S", "1|ann|0|X", "1|bob|0|A", "1|ann|1|SUI"}},
        // PUBLIC loses select: every user's rows lose it, and rows equal to PUBLIC's go.
        // A whole-table grant to a user leaves the user's column rows that still differ.
        {"dba", "REVOKE SELECT ON T FROM PUBLIC", "", {"1||0|X", "1|bob|0|UID", "1|ann|1|UI"}},
        {"dba", "GRANT UPDATE ON T TO ann, bob", "", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT DELETE (A) ON T TO ann", "3", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT ON T TO ann WITH GRANT OPTION", "20", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "REVOKE SELECT ON T FROM ann CASCADE", "20", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "REVOKE GRANT OPTION FOR SELECT ON T FROM ann", "20", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT ON NOSUCH TO ann", "8", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT ON T TO nobody", "263", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT ON", "3", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT ON T TO PUBLIC ann", "3", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT ON T", "3", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        // Names are names, not patterns: j_smith is not jasmith, A_B is not AXB.
        {"dba", "GRANT SELECT ON T TO j_smith", "263", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT (A_B) ON T TO ann", "9", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI"}},
        {"dba", "GRANT SELECT (AXB) ON T TO JASMITH", "", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI", "1|jasmith|2|S"}},
        // Only the owner or dba.
        {"bob", "GRANT SELECT ON T TO ann", "253", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI", "1|jasmith|2|S"}},
        {"ann", "GRANT SELECT ON ANNS TO bob", "", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI", "1|jasmith|2|S", "2|bob|0|S"}},
        {nullptr, "GRANT SELECT ON T TO ann", "252", {"1||0|X", "1|bob|0|UID", "1|ann|0|U", "1|ann|1|UI", "1|jasmith|2|S", "2|bob|0|S"}},
    };
    for (const Step& s : steps) {
        if (s.as) as_gr(s.as);
        else CON_SetGR_Security(con, 0);
        EXPECT_EQ(run(process_grant_revoke, s.text), s.msg) << s.text;
        std::set<std::string> got;
        for (const std::string& r : rows("kprauth")) got.insert(r.substr(0, r.find("|NULL|")));
        EXPECT_EQ(got, s.auth) << s.text;
    }
}

TEST_F(Gr, RowRestrictionsAreGrantedOnce) {
    add_user("dba", "top");
    add_user("ann", "a");
    as_gr("dba");
    EXPECT_EQ(run(process_grant_revoke, "GRANT EXPR \"A > 1\" ON T TO ann"), "");
    EXPECT_EQ(rows("kpruserexpr"), (std::set<std::string>{"ann|1|A > 1|T|NULL"}));
    EXPECT_EQ(run(process_grant_revoke, "GRANT EXPR \"A > 2\" ON T TO ann"), "266");
    EXPECT_EQ(run(process_grant_revoke, "REVOKE EXPR ON T FROM ann"), "");
    EXPECT_TRUE(rows("kpruserexpr").empty());
    EXPECT_EQ(run(process_grant_revoke, "REVOKE EXPR ON T FROM ann"), "265");
}

// A user other than dba sees only the tables with a (t, 0) row, and after the first column
// listing only the columns it may select.
TEST_F(Gr, AccessTableListsWhatTheUserMaySelect) {
    add_user("dba", "top");
    add_user("ann", "a");
    db.Find("kprauth")->rows = {{"1", "", "0", "S", N, "T", N}, {"1", "ann", "2", "X", N, "T", N}, {"2", "ann", "0", "X", N, "ANNS", N}};
    EXPECT_EQ(login("ann", "a"), 0);
    EXPECT_EQ(rows("TMP_ACCESS"), (std::set<std::string>{"1|0"}));
    gr_UpdateTmpAccessTbl(con, nullptr, nullptr, "%");
    EXPECT_EQ(rows("TMP_ACCESS"), (std::set<std::string>{"1|0", "1|1"}));
    EXPECT_EQ(select_access(con, 1, 2, 1), 0);
    EXPECT_EQ(select_access(con, 1, 1, 0), 0);    // no column row: the caller's default
    EXPECT_EQ(curr_access_mode(con, 1), 1);       // PUBLIC's table row
    EXPECT_EQ(select_access(con, 2, 0, 1), 0);
}

TEST_F(Gr, DropTableTakesItsPrivilegeRows) {
    add_user("dba", "top");
    db.Find("kprauth")->rows = {{"1", "ann", "0", "S", N, "T", N}, {"2", "ann", "0", "X", N, "ANNS", N}};
    as_gr("ann");
    gr_DropTable(con, nullptr, nullptr, "T");   // not dba: nothing
    EXPECT_EQ(rows("kprauth").size(), 2u);
    as_gr("dba");
    gr_DropTable(con, nullptr, nullptr, "T");
    EXPECT_EQ(rows("kprauth"), (std::set<std::string>{"2|ann|0|X|NULL|ANNS|NULL"}));
}

// No password reaches the log: not from USER, GRANT, a syntax error or a failed login.
TEST_F(Gr, NoPasswordInTheLog) {
    probe(false);
    const size_t mark = ApiTestEnv::Log().size();
    as_host("root");
    EXPECT_EQ(run(process_user_admin, "USER dba Sup3rSecret"), "");
    EXPECT_EQ(run(process_user_admin, "USER ann An0therSecret"), "");
    EXPECT_EQ(run(process_user_admin, "USER ann Thr33Secret extra"), "3");
    EXPECT_EQ(run(process_grant_revoke, "GRANT SELECT ON T TO ann"), "");
    probe(true);
    EXPECT_EQ(login("ann", "Wr0ngSecret"), -1);
    EXPECT_EQ(login("ann", "An0therSecret"), 0);
    const std::string log = ApiTestEnv::LogSince(mark);
    for (const char* secret : {"Sup3rSecret", "An0therSecret", "Thr33Secret", "Wr0ngSecret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    EXPECT_NE(log.find("Invalid syntax"), std::string::npos);
}

}  // namespace

namespace {

// Drivers for USER * UPDATE: GENERIC and a second one can regenerate the dictionary.
struct Regen {
    static std::vector<std::string>& calls() { static std::vector<std::string> c; return c; }
    static int16_t generic(CON*, const char*, char*, int32_t, int16_t*, int32_t*) { calls().push_back("GENERIC"); return 0; }
    static int16_t sales(CON*, const char* table, char*, int32_t, int16_t*, int32_t*) {
        calls().push_back(std::string("SALESDRV ") + table);
        return 0;
    }
};
const DSD_CAPABILITY kGenericCaps[] = {{DSD_UPDATEDICTIONARY, DSD_Fn(&Regen::generic)}};
const DSD_CAPABILITY kSalesCaps[] = {{DSD_UPDATEDICTIONARY, DSD_Fn(&Regen::sales)}};
const DSD kGeneric = {"GENERIC", 1, kGenericCaps, 2, "1.00.0000", nullptr, 0};
const DSD kNoRegen = {"PLAIN", 0, nullptr, 0x20, "1.00.0000", nullptr, 0};
const DSD kSales = {"SALESDRV", 1, kSalesCaps, 0x20, "1.00.0000", nullptr, 0};

}  // namespace

// USER * UPDATE regenerates the whole dictionary from the first listed driver that can, other
// than GENERIC; only dba may.
TEST_F(Gr, UserStarUpdateTakesTheFirstDriverThatCanRegenerate) {
    add_user("dba", "top");
    add_user("smith", "pw");
    DS_SetupMasterMap(con);
    AddDataSource(con, &kGeneric);
    AddDataSource(con, &kNoRegen);
    AddDataSource(con, &kSales);
    Regen::calls().clear();
    // After the regeneration the privilege rows follow the new table ids.
    db.Find("kprauth")->rows = {{"99", "ann", "0", "S", N, "T", N}};
    exec_doubles().scripts["select distinct kprtables.tabid, kprtables.tabname from kprtables, kprauth where kprtables.tabname = kprauth.tname and kprtables.qualifier is null and kprauth.qname is null"] =
        ExecScript{0, -1, {{"tabid", 5, 5}, {"tabname", 1, 30}}, 0, {{ExecValue("5"), ExecValue("T")}}};
    exec_doubles().scripts["select distinct kprtables.tabid, kprtables.tabname from kprtables, kpruserexpr where kprtables.tabname = kpruserexpr.tabname and kprtables.qualifier is null and kpruserexpr.qualifier is null"] =
        ExecScript{0, -1, {{"tabid", 5, 5}, {"tabname", 1, 30}}, 0, {}};
    as_gr("smith");
    EXPECT_EQ(run(process_user_admin, "USER * UPDATE"), "254");
    as_gr("dba");
    const size_t mark = ApiTestEnv::Log().size();
    EXPECT_EQ(run(process_user_admin, "USER * UPDATE"), "") << ApiTestEnv::LogSince(mark);
    EXPECT_EQ(Regen::calls(), (std::vector<std::string>{"SALESDRV "}));
    EXPECT_EQ(CON_UpdatingDict(con), 0);
    EXPECT_EQ(rows("kprauth"), (std::set<std::string>{"5|ann|0|S|NULL|T|NULL"}));
    // A pair the refresh cannot use is message 268.
    exec_doubles().scripts["select distinct kprtables.tabid, kprtables.tabname from kprtables, kpruserexpr where kprtables.tabname = kpruserexpr.tabname and kprtables.qualifier is null and kpruserexpr.qualifier is null"]
        .rows = {{ExecValue("0"), ExecValue("")}};
    EXPECT_EQ(run(process_user_admin, "USER * UPDATE"), "268");
}
