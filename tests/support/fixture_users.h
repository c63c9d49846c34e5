// fixture_users.h - a password database held in memory for login tests: the user "bob" with a
// password the test chooses; every other user is unknown. Installed with OSUSER_SetBackend.
#pragma once
#include <crypt.h>
#include <string>

#include "common/osuser.h"

struct FixtureUsers final : OsUserBackend {
    std::string hash;
    int become_result = 0;
    explicit FixtureUsers(const char* password) {
        crypt_data data{};
        const char* h = crypt_r(password, "$6$fixturesalt$", &data);
        hash = h ? h : "";
    }
    bool passwd(const char* user, std::string& field, uid_t& uid, gid_t& gid) override {
        if (std::string(user) != "bob") return false;
        field = hash;
        uid = 1000;
        gid = 1000;
        return true;
    }
    bool shadow(const char*, std::string&) override { return false; }
    int become(const char*, uid_t, gid_t) override { return become_result; }
};
