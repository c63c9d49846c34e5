// The login side of a connect: connect-string fields, special passwords and the login check
// against an access list and a fixture password database.
#include "engine/api/conlogin.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <map>
#include <string>

#include "common/osuser.h"
#include "engine/api/con.h"
#include "engine/api/env.h"
#include "tests/support/child.h"

namespace {

// Checks the login side of a connect with three tables of cases: splitting a connect string into
// fields, reading the modes and the real password out of a special password, and the login check
// itself. The first needs no connection at all. The login check runs against an access list
// written to a scratch directory and an in-memory password backend, which is installed
// process-wide for the length of one test and taken out again. Rows carry their expected results,
// and a failing one is named by its text.
struct ParseCase { const char* text; const char* dsn; const char* uid; const char* pwd; const char* gr_uid; const char* gr_pwd; };
const ParseCase kParses[] = {
    {"DSN=sales;UID=bob;PWD=pw", "sales", "bob", "pw", "", ""},
    {"DSN=a;;GR_UID=Boss;GR_PWD=g;DSN=b;", "b", "", "", "Boss", "g"},
    {"UIDX=a", "", "=a", "", "", ""},                 // the key's own three characters only
    {"PWD;UID=", "", "", "", "", ""},                  // bare keys give empty values
    {"uid=lower;Server=h;Port=1", "", "", "", "", ""},  // keys are case-sensitive; others ignored
    {"PWD=a=b c", "", "", "a=b c", "", ""},
};

TEST(ConnectString, FieldsComeFromTheirItems) {
    for (const ParseCase& c : kParses) {
        // Zeroed for every row, so a field the text does not mention reads as empty and nothing
        // carries over from the previous row.
        ConnectParams p{};
        ParseDataParams(c.text, &p);
        EXPECT_STREQ(p.DSN, c.dsn) << c.text;
        EXPECT_STREQ(p.UID, c.uid) << c.text;
        EXPECT_STREQ(p.PWD, c.pwd) << c.text;
        EXPECT_STREQ(p.GR_UID, c.gr_uid) << c.text;
        EXPECT_STREQ(p.GR_PWD, c.gr_pwd) << c.text;
    }
}

TEST(ConnectString, LongValuesAreCutToTheirField) {
    // The first value is far too long and is followed by a second item. Cutting it to 299
    // characters must not disturb where the parser finds UID.
    const std::string text = "DSN=" + std::string(1000, 'd') + ";UID=" + std::string(400, 'u');
    ConnectParams p{};
    ParseDataParams(text.c_str(), &p);
    EXPECT_EQ(std::string(p.DSN), std::string(kConnectFieldSize - 1, 'd'));
    EXPECT_EQ(std::string(p.UID), std::string(kConnectFieldSize - 1, 'u'));
}

class Login : public ::testing::Test {
protected:
    void SetUp() override {
        env = ENV_New();
        con = CON_New(env);
    }
    void TearDown() override {
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    ENV* env = nullptr;
    CON* con = nullptr;
};

// One password and what it must lead to: whether it is special, which modes it switches on, and
// what text is left for the login check.
struct SpecialCase {
    const char* pwd;
    int special, create, no_external, writable;
    const char* checked;   // the password the login check gets
};
const SpecialCase kSpecials[] = {
    {"secret", 0, 0, 0, 0, "secret"},
    {"$$ZADUZOZOR C", 1, 1, 0, 0, ""},
    {"$$ZADUZOZOR C+secret", 1, 1, 0, 0, "secret"},
    {"$$ZADUZOZOR CN+secret", 1, 1, 1, 0, "secret"},
    {"$$ZADUZOZOR M+secret", 1, 0, 0, 1, "secret"},
    // Letters and blanks of the real password are its own: no modes, and the whole of it is checked.
    {"$$ZADUZOZOR +No Cars+x", 1, 0, 0, 0, "No Cars+x"},
    {"$$ZADUZOZOR", 1, 0, 0, 0, ""},
};

TEST_F(Login, ASpecialPasswordsModesComeBeforeItsFirstPlus) {
    for (const SpecialCase& c : kSpecials) {
        CON_SetPWD(con, c.pwd);
        CON_SetKPRCreate(con, 0);
        CON_SetNoExternalDS(con, 0);
        // Written to the field directly, so the row starts read-only without the lasting
        // restriction that CON_SetReadOnly would impose. A 0 afterwards can come only from the "M"
        // letter.
        con->ReadOnly = 1;
        EXPECT_EQ(CON_IsQuennelConnect(con), c.special) << c.pwd;
        CON_SetQuennelConnect(con);
        EXPECT_EQ(CON_KPRCreate(con), c.create) << c.pwd;
        EXPECT_EQ(CON_NoExternalDS(con), c.no_external) << c.pwd;
        EXPECT_EQ(con->ReadOnly, c.writable ? 0 : 1) << c.pwd;
        EXPECT_STREQ(CON_ExtractPWD(con), c.checked) << c.pwd;
    }
}

// Users held in memory.
struct Users final : OsUserBackend {
    std::map<std::string, std::string> hashes;
    int become_result = 0;
    // Hands the hash out in the password field itself, so no shadow entry is needed and shadow()
    // can answer false. A name that is not in the map counts as an unknown user.
    bool passwd(const char* user, std::string& field, uid_t& uid, gid_t& gid) override {
        auto it = hashes.find(user);
        if (it == hashes.end()) return false;
        field = it->second;
        uid = 1000;
        gid = 1000;
        return true;
    }
    bool shadow(const char*, std::string&) override { return false; }
    // Lets a row decide whether taking the user's ids succeeds, without changing the ids of the
    // test process.
    int become(const char*, uid_t, gid_t) override { return become_result; }
};

// The inputs of one login and its outcome. The last two fields are the check's result and the
// connection's read-only state, as a login can be admitted and restricted at once.
struct LoginCase {
    const char* what;
    int security;
    bool access_list;
    const char* user;
    const char* password;
    int unauthorized, become, become_fails;
    int result, read_only;
};
const LoginCase kLogins[] = {
    {"Security None checks nothing", 0, false, "nobody", "x", 0, 0, 0, 0, 0},
    {"right password", 1, false, "bob", "secret", 0, 0, 0, 0, 0},
    {"wrong password", 1, false, "bob", "wrong", 0, 0, 0, 2, 0},
    {"wrong password, UnauthorizedAccess", 1, false, "bob", "wrong", 1, 0, 0, 0, 1},
    {"unknown user", 2, false, "eve", "secret", 0, 0, 0, 1, 0},
    {"special password's real password", 1, false, "bob", "$$ZADUZOZOR C+secret", 0, 0, 0, 0, 0},
    {"access list readonly", 1, true, "ro", "secret", 0, 0, 0, 0, 1},
    {"access list full", 1, true, "bob", "secret", 0, 0, 0, 0, 0},
    {"missing from the access list", 1, true, "eve2", "secret", 0, 0, 0, 1, 0},
    {"missing, UnauthorizedAccess", 1, true, "eve2", "secret", 1, 0, 0, 0, 1},
    {"ids taken", 1, false, "bob", "secret", 0, 1, 0, 0, 0},
    {"ids not taken, UnauthorizedAccess", 1, false, "bob", "secret", 1, 1, 1, 3, 0},
};

TEST_F(Login, TheCheckAdmitsRefusesOrMakesReadOnly) {
    ScratchDir dir;
    WriteFile(dir.Path("access.ini"), "[sales_Access]\nbob=full\nro=readonly\neve2=\n");
    crypt_data data{};
    Users users;
    // The hash is copied into the map, since crypt_r returns a pointer into data. The three users
    // share one password, so a different result for "ro" or "eve2" comes from the access list;
    // "eve" is left out and stays unknown.
    users.hashes["bob"] = crypt_r("secret", "$6$fixturesalt$", &data);
    users.hashes["ro"] = users.hashes["bob"];
    users.hashes["eve2"] = users.hashes["bob"];
    OSUSER_SetBackend(&users);
    for (const LoginCase& c : kLogins) {
        // A new connection for every row, because read-only set by an access list or by
        // UnauthorizedAccess cannot be taken back on the same one.
        ENV* e = ENV_New();
        CON* k = CON_New(e);
        CON_SetDSN(k, "sales");
        CON_SetUID(k, c.user);
        CON_SetPWD(k, c.password);
        CON_SetSecurity(k, c.security);
        // Without a security file the access list is skipped and the password alone decides.
        // "eve2" stands in the list with an empty value, which counts as not being admitted.
        if (c.access_list) CON_SetSecurityFile(k, dir.Path("access.ini").c_str());
        k->UnauthorizedAccess = c.unauthorized;
        k->BecomeUser = c.become;
        // Matters only in rows that set become. With UnauthorizedAccess also on, the failure must
        // still refuse with 3 and leave the connection's read-only state at 0.
        users.become_result = c.become_fails ? -1 : 0;
        EXPECT_EQ(CON_ValidateUser(k), c.result) << c.what;
        EXPECT_EQ(CON_ReadOnly(k), c.read_only) << c.what;
        CON_Destroy(k);
        ENV_Destroy(e);
    }
    // The backend is a local object, so it has to be uninstalled before the test returns, or the
    // process would be left with a dangling pointer.
    OSUSER_SetBackend(nullptr);
    EXPECT_EQ(ReadFile(dir.Path("vuzedor.log")).find("secret"), std::string::npos);
}

}  // namespace
