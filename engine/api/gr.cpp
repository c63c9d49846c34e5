// gr.cpp - GRANT/REVOKE users, login and password hashing (see gr.h).
#include "engine/api/gr.h"

#include <cstring>
#include <string>

#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/procerr.h"

namespace {

// The first word of a command, upper-cased.
std::string first_word(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    std::string w;
    while (*text != '\0' && *text != ' ' && *text != '\t' && *text != '\r' && *text != '\n' && *text != '(' &&
           *text != ';')
        w += static_cast<char>(std::toupper(static_cast<unsigned char>(*text++)));
    return w;
}

}  // namespace

void gr_GrantRevokeSecurity(CON* con, const char* text) {
    if (CON_ReadOnly(con)) PROCERR(con, nullptr, nullptr, 262);
    const std::string w = first_word(text);
    if (w == "GRANT" || w == "REVOKE") {
        process_grant_revoke(con, text);
        return;
    }
    if (w == "USER") {
        process_user_admin(con, text);
        return;
    }
    PROCERR(con, nullptr, nullptr, 2);
}

std::string gr_CurrentUser(CON* con) {
    if (!CON_GR_Security(con) || CON_GR_UID(con) == nullptr) return std::string();
    return CON_GR_UID(con);
}
