// osuser.h - checking a user's password against the system's password databases, taking on the
// user's identity, and reading a data source's access list.
// Called by the connection code at CONNECT. The password databases are reached through a small
// backend (the system's getpwnam / getspnam / crypt by default; tests install a fixture). No
// state but the backend in use.
#pragma once
#include <string>

#include <sys/types.h>

// Results of ValidateUser.
enum : int {
    VALIDATE_OK = 0,          // password right (and, with become, the identity taken on)
    VALIDATE_NO_USER = 1,     // unknown user, or the password cannot be read
    VALIDATE_BAD_PASSWORD = 2,
    VALIDATE_NO_IDENTITY = 3, // the group or user id could not be set
};

// Access words of an access list.
enum : int { ACCESS_NONE = 0, ACCESS_READONLY = 1, ACCESS_FULL = 2 };
constexpr int ACCESS_GROUP_SIZE = 15;   // group out buffer of GetUserAccess: 14 characters + NUL

// Where user entries come from.
struct OsUserBackend {
    virtual ~OsUserBackend() = default;
    // The password file entry: its password field and ids; false when there is none.
    virtual bool passwd(const char* user, std::string& field, uid_t& uid, gid_t& gid) = 0;
    // The protected (shadow) entry's encrypted password; false when there is none.
    virtual bool shadow(const char* user, std::string& encrypted) = 0;
    // Takes on the user's groups, group id and user id; 0, or -1 on any failure.
    virtual int become(const char* user, uid_t uid, gid_t gid) = 0;
};
OsUserBackend* OSUSER_SystemBackend();                       // getpwnam, getspnam, initgroups ...
OsUserBackend* OSUSER_SetBackend(OsUserBackend* backend);    // NULL: the system; returns the previous

// Password check; the first argument is not used.
int ValidateUser(void* unused, const char* user, const char* password, int become);
// The password file entry of the user (ERR "Invalid return from getpwnam()" when none).
bool get_pwd(const char* user, std::string& field, uid_t* uid, gid_t* gid);
int shadow_pwd(const char* field);   // 1 when the field is a single character (password kept apart)
// The encrypted password from the protected database (ERR entries when missing or empty).
bool get_shadow_pwd(const char* user, std::string& encrypted);

// Access lists: section DSN "_Access" of file, lines user=access[:group[:...]]. User names
// compare exactly (case and trailing blanks count); the group is given as the line writes it.
// ACCESS_FULL, ACCESS_READONLY or ACCESS_NONE; the group goes to group (ACCESS_GROUP_SIZE bytes).
int GetUserAccess(const char* file, const char* dsn, const char* user, char* group);
// Splits an access-list value in place into its access word and group (empty when none).
void ParseUserLine(char* line, char** access, char** group);
