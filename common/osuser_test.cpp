// osuser_test.cpp - password checks against a fixture backend and a real throwaway account,
// identity change, and access lists.
#include "common/osuser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <crypt.h>
#include <pwd.h>
#include <unistd.h>

#include "common/inival.h"
#include "tests/support/child.h"

namespace {

// Checks that a password is accepted or refused with the right code, that a login can switch the
// process to the user's ids, and that access lists map a data source and user to an access level
// and group. Tests that install a backend, load the server INI or change ids do so in a child
// process, which prints one line per result. The parent compares the printed text as a whole, so
// the order of the cases and the line formats must match on both sides.
const std::string kFixtures = std::string(ORVEX_SOURCE_DIR) + "/tests/fixtures/ini/";

// The fixed salt makes the result repeatable, so the parent can compute the very hash the child
// used and search the log for it.
std::string hash_of(const char* password) {
    crypt_data data{};
    const char* h = crypt_r(password, "$6$fixturesalt$", &data);
    return h != nullptr ? h : "";
}

// Users held in memory; become records what it was asked to do.
struct FixtureBackend final : OsUserBackend {
    struct Entry { std::string field; uid_t uid; gid_t gid; };
    std::map<std::string, Entry> users;
    std::map<std::string, std::string> shadows;
    int become_result = 0;
    std::string became;
    bool passwd(const char* user, std::string& field, uid_t& uid, gid_t& gid) override {
        auto it = users.find(user);
        if (it == users.end()) return false;
        field = it->second.field;
        uid = it->second.uid;
        gid = it->second.gid;
        return true;
    }
    // A missing entry answers false while an entry holding an empty string answers true, which
    // keeps the noshadow and emptyshadow cases apart.
    bool shadow(const char* user, std::string& encrypted) override {
        auto it = shadows.find(user);
        if (it == shadows.end()) return false;
        encrypted = it->second;
        return true;
    }
    // Changes no ids; it keeps the last call as text, for example "bigids 65536 70000", and
    // answers become_result, so a test can play a failed switch by setting -1.
    int become(const char* user, uid_t uid, gid_t gid) override {
        became = std::string(user) + " " + std::to_string(uid) + " " + std::to_string(gid);
        return become_result;
    }
};

struct UserCase {
    const char* user;
    const char* password;
    int become;
    int expect;
    const char* log;   // an entry the check must log, or NULL
};
// The child and the parent both walk this table to build their text. Only bigids asks for become,
// and its ids are what the child prints afterwards.
const UserCase kUserCases[] = {
    {"plain", "secret", 0, VALIDATE_OK, nullptr},
    {"plain", "Secret", 0, VALIDATE_BAD_PASSWORD, nullptr},
    {"plain", "", 0, VALIDATE_BAD_PASSWORD, nullptr},
    {"nobody-here", "x", 0, VALIDATE_NO_USER, "Invalid return from getpwnam()"},
    {"shadowed", "secret", 0, VALIDATE_OK, nullptr},
    {"shadowed", "wrong", 0, VALIDATE_BAD_PASSWORD, nullptr},
    {"noshadow", "secret", 0, VALIDATE_NO_USER, "Invalid return from getprpwnam()"},
    {"emptyshadow", "", 0, VALIDATE_NO_USER, "Encrypted password contains NULL string"},
    {"locked", "secret", 0, VALIDATE_BAD_PASSWORD, nullptr},     // "!" before the hash
    {"nopassword", "", 0, VALIDATE_BAD_PASSWORD, nullptr},       // an empty field never matches
    {"bigids", "secret", 1, VALIDATE_OK, nullptr},
};

TEST(ValidateUser, FixtureUsers) {
    ScratchDir dir;
    ChildResult r = RunInChild([] {
        FixtureBackend fx;
        const std::string h = hash_of("secret");
        fx.users["plain"] = {h, 1000, 1000};
        // A field of "x" sends the check on to the shadow lookup; plain and bigids carry the hash
        // in the field itself.
        fx.users["shadowed"] = {"x", 1001, 1001};
        fx.users["noshadow"] = {"x", 1002, 1002};
        fx.users["emptyshadow"] = {"x", 1003, 1003};
        fx.users["locked"] = {"x", 1004, 1004};
        fx.users["nopassword"] = {"", 1005, 1005};
        fx.users["bigids"] = {h, 65536, 70000};   // would be root and group 4464 in 16 bits
        fx.shadows["shadowed"] = h;
        fx.shadows["emptyshadow"] = "";
        fx.shadows["locked"] = "!" + h;
        OSUSER_SetBackend(&fx);
        for (const UserCase& c : kUserCases)
            printf("%s/%s=%d\n", c.user, c.password, ValidateUser(nullptr, c.user, c.password, c.become));
        // Printed before the next call, since that one overwrites became with "plain 1000 1000".
        printf("became %s\n", fx.became.c_str());
        fx.become_result = -1;
        printf("failing become=%d\n", ValidateUser(nullptr, "plain", "secret", 1));
        // fx is local to this lambda, so the installed pointer is withdrawn before fx is
        // destroyed.
        OSUSER_SetBackend(nullptr);
        fflush(stdout);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string expect;
    for (const UserCase& c : kUserCases)
        expect += std::string(c.user) + "/" + c.password + "=" + std::to_string(c.expect) + "\n";
    expect += "became bigids 65536 70000\nfailing become=3\n";
    EXPECT_EQ(r.out, expect);
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    for (const UserCase& c : kUserCases)
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.log << "\n" << log;
        }
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find(hash_of("secret")), std::string::npos) << log;
}

TEST(ValidateUser, ShadowFieldIsOneCharacter) {
    EXPECT_EQ(shadow_pwd("x"), 1);
    EXPECT_EQ(shadow_pwd("*"), 1);
    EXPECT_EQ(shadow_pwd(""), 0);
    EXPECT_EQ(shadow_pwd("$6$abc$def"), 0);
}

// A real account on this machine: created with useradd/chpasswd when running as root, removed
// afterwards. Checks the system backend end to end, and becoming the user with a uid above 65535.
TEST(ValidateUser, ThrowawaySystemAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create an account";
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0)
        GTEST_SKIP() << "useradd/chpasswd not installed";
    const std::string name = "orvext" + std::to_string(getpid() % 100000);
    // 65536 is the smallest uid that 16 bits cannot hold: cut to them it becomes 0, which is root.
    // When it is taken, useradd picks another uid and the test goes on.
    const bool big_uid_free = getpwuid(65536) == nullptr;
    std::string add = "/usr/sbin/useradd -M -N -s /usr/sbin/nologin " +
                      std::string(big_uid_free ? "-u 65536 " : "") + name + " >/dev/null 2>&1";
    ASSERT_EQ(system(add.c_str()), 0) << add;
    std::string del = "/usr/sbin/userdel " + name + " >/dev/null 2>&1";
    // Deletes the account when the test function is left, also through a failing ASSERT, which
    // returns early. It is set up only after useradd succeeded, so a failed creation deletes
    // nothing.
    struct Remove {
        std::string cmd;
        ~Remove() { if (system(cmd.c_str()) != 0) {} }
    } remove{del};
    std::string pw = "echo '" + name + ":Tw0-throwaway' | /usr/sbin/chpasswd";
    ASSERT_EQ(system(pw.c_str()), 0);

    // Becoming the user cannot be undone, so it happens in a child while the parent stays root and
    // can still delete the account.
    ChildResult r = RunInChild([&] {
        const struct passwd* p = getpwnam(name.c_str());
        if (p == nullptr) _exit(10);
        // Copied at once because getpwnam returns static storage that a later lookup may
        // overwrite.
        const uid_t uid = p->pw_uid;
        const gid_t gid = p->pw_gid;
        printf("right=%d wrong=%d\n", ValidateUser(nullptr, name.c_str(), "Tw0-throwaway", 0),
               ValidateUser(nullptr, name.c_str(), "tw0-throwaway", 0));
        // Comes last: once the ids are changed, the process no longer has root's rights to read
        // the shadow file.
        int rc = ValidateUser(nullptr, name.c_str(), "Tw0-throwaway", 1);
        // A return of 0 alone would not prove the switch, so real and effective ids are compared,
        // and setuid(0) has to fail to show that no way back to root is left.
        printf("become=%d ids=%d root=%d\n", rc,
               getuid() == uid && geteuid() == uid && getgid() == gid && getegid() == gid,
               setuid(0) == 0);
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "right=0 wrong=2\nbecome=0 ids=1 root=0\n") << r.Describe();
}

struct AccessCase {
    const char* dsn;
    const char* user;
    int expect;
    const char* group;
};
const AccessCase kAccessCases[] = {
    {"sales", "alice", ACCESS_FULL, "staff"},
    {"sales", "bob", ACCESS_READONLY, ""},
    {"sales", "carol", ACCESS_NONE, ""},
    {"sales", "nobody", ACCESS_NONE, ""},
    {"sales", "dave", ACCESS_FULL, "ops"},            // "Full   :  ops : extra"
    {"sales", "erin", ACCESS_NONE, ""},               // empty value
    {"sales", "frank", ACCESS_READONLY, "averyveryvery"
                                        "l"},          // cut to 14 characters
    {"stock", "bob", ACCESS_FULL, ""},
    {"orders", "bob", ACCESS_NONE, ""},                // no access section
    {"sales", "", ACCESS_NONE, ""},
    // Unix user names are case-sensitive: another account must not get this one's entry.
    {"sales", "sectest1", ACCESS_FULL, "Staff"},      // the group as the line writes it
    {"sales", "Sectest1", ACCESS_NONE, ""},
    {"sales", "SECTEST1", ACCESS_NONE, ""},
    {"sales", "readonly1", ACCESS_NONE, ""},
    {"sales", "Readonly1", ACCESS_READONLY, ""},
    {"sales", "trail", ACCESS_NONE, ""},              // the line's key is "trail "
    {"sales", "trail ", ACCESS_FULL, ""},
};

TEST(AccessList, UserLinesGiveAccessAndGroup) {
    const std::string file = kFixtures + "access_list.ini";
    for (const AccessCase& c : kAccessCases) {
        // Filled beforehand so that a lookup that leaves the group unwritten shows up; refused
        // users must get an empty one.
        char group[ACCESS_GROUP_SIZE] = "junk";
        EXPECT_EQ(GetUserAccess(file.c_str(), c.dsn, c.user, group), c.expect) << c.dsn << "/" << c.user;
        EXPECT_STREQ(group, c.group) << c.dsn << "/" << c.user;
    }
    EXPECT_EQ(GetUserAccess(file.c_str(), "sales", "alice", nullptr), ACCESS_FULL);
}

// The server's own INI is answered from its validated tables: the names compare exactly there too.
TEST(AccessList, ValidatedServerIniComparesUserNamesExactly) {
    ScratchDir dir;
    const std::string ini = dir.Path("orvexsd.ini");
    ASSERT_TRUE(WriteFile(ini, "[sales]\nSecurity=Host\nSecurityFile=*\n[sales_Access]\n"
                               "sectest1=full:Staff\nReadonly1=readonly\ntrail =full\n"));
    ChildResult r = RunInChild([&] {
        if (readOrvexsdFile(ini.c_str()) != 0) _exit(2);
        WriteFile(ini, "");   // what follows must come from the tables, not the file
        for (const char* user : {"sectest1", "Sectest1", "SECTEST1", "readonly1", "Readonly1", "trail", "trail "}) {
            char group[ACCESS_GROUP_SIZE] = "junk";
            // The group argument is a pointer, read by printf only after GetUserAccess has filled
            // the array, whatever order the arguments are evaluated in.
            printf("[%s]=%d:%s\n", user, GetUserAccess(ini.c_str(), "sales", user, group), group);
        }
        fflush(stdout);
    });
    EXPECT_EQ(r.out, "[sectest1]=2:Staff\n[Sectest1]=0:\n[SECTEST1]=0:\n[readonly1]=0:\n[Readonly1]=1:\n"
                     "[trail]=0:\n[trail ]=2:\n")
        << r.Describe();
}

TEST(AccessList, ParseUserLineSplitsInPlace) {
    // Has to be a writable array: the line is cut up in place and a and g point into it. The text
    // behind the second colon is dropped.
    char line[] = "  readonly  :grp1:more";
    char *a, *g;
    ParseUserLine(line, &a, &g);
    EXPECT_STREQ(a, "readonly");
    EXPECT_STREQ(g, "grp1");
    char bare[] = "full";
    ParseUserLine(bare, &a, &g);
    EXPECT_STREQ(a, "full");
    EXPECT_STREQ(g, "");
}

}  // namespace
