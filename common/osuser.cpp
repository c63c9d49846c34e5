// osuser.cpp - password check against the system's databases, identity change, access lists.
#include "common/osuser.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include "common/ini.h"
#include "common/log.h"
#include "common/util.h"

namespace {

// Clears a text that held a password or its hash before it is freed.
void wipe(std::string& s) {
    // Plain stores to memory about to be freed may be optimised away; volatile keeps them. clear()
    // comes last because the loop needs the size.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

struct SystemBackend final : OsUserBackend {
    bool passwd(const char* user, std::string& field, uid_t& uid, gid_t& gid) override {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system names no limit, hence the fallback size.
        std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
        struct passwd pw, *res = nullptr;
        int rc;
        // ERANGE only means that the buffer was too small, so the call is repeated with twice the
        // room.
        while ((rc = getpwnam_r(user, &pw, buf.data(), buf.size(), &res)) == ERANGE)
            buf.resize(buf.size() * 2);
        // An unknown user is no error to getpwnam_r: it returns 0 and leaves res null.
        if (rc != 0 || res == nullptr) return false;
        field = pw.pw_passwd != nullptr ? pw.pw_passwd : "";
        uid = pw.pw_uid;
        gid = pw.pw_gid;
        // The entry's strings point into buf, so the field must be copied before this.
        explicit_bzero(buf.data(), buf.size());
        return true;
    }
    bool shadow(const char* user, std::string& encrypted) override {
        std::vector<char> buf(16384);
        struct spwd sp, *res = nullptr;
        int rc;
        while ((rc = getspnam_r(user, &sp, buf.data(), buf.size(), &res)) == ERANGE)
            buf.resize(buf.size() * 2);
        if (rc != 0 || res == nullptr) return false;
        encrypted = sp.sp_pwdp != nullptr ? sp.sp_pwdp : "";
        explicit_bzero(buf.data(), buf.size());
        return true;
    }
    int become(const char* user, uid_t uid, gid_t gid) override {
        // The order matters: groups and group id can be changed only while the process is still
        // privileged, so setuid comes last. Nothing is rolled back, so after -1 some ids may
        // already be the user's.
        if (initgroups(user, gid) != 0) return -1;
        if (setgid(gid) != 0) return -1;
        if (setuid(uid) != 0) return -1;
        // Both real and effective ids must be the user's, and root must be out of reach.
        if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid) return -1;
        if (uid != 0 && setuid(0) == 0) return -1;
        return 0;
    }
};

// The module's process-wide state.
struct OsUserState {
    SystemBackend system;
    OsUserBackend* backend = &system;
};
OsUserState g_osuser;

}  // namespace

OsUserBackend* OSUSER_SystemBackend() { return &g_osuser.system; }

// The backend is not owned and must live as long as it is installed. Passing the returned pointer
// back restores the previous one.
OsUserBackend* OSUSER_SetBackend(OsUserBackend* backend) {
    OsUserBackend* old = g_osuser.backend;
    g_osuser.backend = backend != nullptr ? backend : &g_osuser.system;
    return old;
}

bool get_pwd(const char* user, std::string& field, uid_t* uid, gid_t* gid) {
    // Locals take the ids, so the caller's uid and gid stay untouched on failure; either pointer
    // may be null.
    uid_t u = 0;
    gid_t g = 0;
    if (user == nullptr || !g_osuser.backend->passwd(user, field, u, g)) {
        LOGMSG(nullptr, LOG_ERR, "Invalid return from getpwnam()");
        return false;
    }
    if (uid) *uid = u;
    if (gid) *gid = g;
    return true;
}

int shadow_pwd(const char* field) { return field != nullptr && strlen(field) == 1 ? 1 : 0; }

bool get_shadow_pwd(const char* user, std::string& encrypted) {
    if (user == nullptr || !g_osuser.backend->shadow(user, encrypted)) {
        LOGMSG(nullptr, LOG_ERR, "Invalid return from getprpwnam()");
        return false;
    }
    if (encrypted.empty()) {
        LOGMSG(nullptr, LOG_ERR, "Encrypted password contains NULL string");
        return false;
    }
    return true;
}

int ValidateUser(void*, const char* user, const char* password, int become) {
    std::string stored;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!get_pwd(user, stored, &uid, &gid)) return VALIDATE_NO_USER;
    if (shadow_pwd(stored.c_str())) {
        wipe(stored);
        if (!get_shadow_pwd(user, stored)) {
            wipe(stored);
            return VALIDATE_NO_USER;
        }
    }
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof(crypt_data));
    // The stored hash doubles as the setting: its beginning names the method and salt, so the
    // right password yields the same text again.
    const char* enc = crypt_r(password != nullptr ? password : "", stored.c_str(), data.get());
    // crypt_r may report failure with a short text such as "*0" instead of null; the minimum of 3
    // keeps that from matching. An empty stored field cannot match either. enc points into data,
    // so the comparison comes before the clearing.
    const bool right = enc != nullptr && strlen(enc) >= 3 && stored == enc;
    explicit_bzero(data.get(), sizeof(crypt_data));
    wipe(stored);
    if (!right) return VALIDATE_BAD_PASSWORD;
    // The identity is changed only after the password has matched.
    if (become && g_osuser.backend->become(user, uid, gid) != 0) return VALIDATE_NO_IDENTITY;
    return VALIDATE_OK;
}

// Both results point into line, which is cut up in place, or to a shared empty text that callers
// must not write to. "full : staff:x" gives "full" and "staff"; "full" alone gives an empty group.
void ParseUserLine(char* line, char** access, char** group) {
    static char empty[] = "";
    char* p = line != nullptr ? line : empty;
    while (*p == ' ' || *p == '\t') ++p;
    char* a = p;
    while (*p != '\0' && *p != ':' && *p != ' ' && *p != '\t') ++p;
    char* g = empty;
    if (*p != '\0') {
        // Searched before the access word is terminated, because p may stand on the colon itself.
        char* colon = strchr(p, ':');
        *p = '\0';
        if (colon != nullptr) {
            g = colon + 1;
            while (*g == ' ' || *g == '\t') ++g;
            char* e = g;
            while (*e != '\0' && *e != ':' && *e != ' ' && *e != '\t') ++e;
            *e = '\0';
        }
    }
    if (access) *access = a;
    if (group) *group = g;
}

int GetUserAccess(const char* file, const char* dsn, const char* user, char* group) {
    // Emptied before the first return, so a refused call leaves no old group behind.
    if (group != nullptr) group[0] = '\0';
    if (dsn == nullptr || user == nullptr || *user == '\0') return ACCESS_NONE;
    std::string section = std::string(dsn) + "_Access";
    char line[255];
    // User names are the system's: "Sectest1" is another account than "sectest1".
    GetIniStringExact(section.c_str(), user, "", line, sizeof line, file);
    // A user without a line gets the empty default, which ends as ACCESS_NONE like an unknown
    // access word.
    char *a = nullptr, *g = nullptr;
    ParseUserLine(line, &a, &g);
    if (group != nullptr) {
        // strncpy adds no terminator when the group has 14 or more characters, so the last byte is
        // set separately.
        strncpy(group, g, ACCESS_GROUP_SIZE - 1);
        group[ACCESS_GROUP_SIZE - 1] = '\0';
    }
    if (cbeq(a, "full")) return ACCESS_FULL;
    if (cbeq(a, "readonly")) return ACCESS_READONLY;
    return ACCESS_NONE;
}
