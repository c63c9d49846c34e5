// conlogin.cpp - the login side of a connect.
#include "engine/api/conlogin.h"

#include <cstring>
#include <string>

#include "common/osuser.h"
#include "engine/api/con.h"
#include "engine/api/map.h"

namespace {

// Copies at most kConnectFieldSize - 1 characters.
void set_field(char* field, const char* begin, size_t length) {
    // One byte is kept back for the terminator, so a longer value is cut and the field always ends
    // in a zero.
    const size_t n = length < static_cast<size_t>(kConnectFieldSize - 1) ? length : kConnectFieldSize - 1;
    std::memcpy(field, begin, n);
    field[n] = '\0';
}

// Where the mode letters of a special password end: its first "+", or its end.
const char* modes_end(const char* pwd) {
    const char* plus = std::strchr(pwd + kSpecialPasswordPrefixLength, '+');
    return plus ? plus : pwd + std::strlen(pwd);
}

}  // namespace

void ParseDataParams(const char* text, ConnectParams* params) {
    // A null text leaves the fields as they are; nothing is cleared here.
    if (params == nullptr || text == nullptr) return;
    // The key is compared on its own characters only; the value starts one character after it,
    // where the "=" stands.
    struct Key { const char* name; size_t length; char* field; };
    const Key keys[] = {
        {"GR_UID", 6, params->GR_UID}, {"GR_PWD", 6, params->GR_PWD},
        {"DSN", 3, params->DSN}, {"UID", 3, params->UID}, {"PWD", 3, params->PWD},
    };
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, ';');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        for (const Key& k : keys) {
            // The length test keeps a key from matching beyond its item. GR_UID cannot be taken
            // for UID, as the comparison starts at the item's first character.
            if (length < k.length || std::strncmp(p, k.name, k.length) != 0) continue;
            // For "UIDX=a" the skip is 4 and the length 6, so the value is the last two
            // characters, "=a". "UID=" has length 4 and gives an empty value.
            const size_t skip = k.length + 1;
            if (length <= skip) set_field(k.field, p, 0);   // a bare key: empty
            else set_field(k.field, p + skip, length - skip);
            break;
        }
        p += length;
        // Stepping over the separator guarantees progress even for an empty item, as in "a;;b".
        if (*p == ';') ++p;
    }
}

int CON_IsQuennelConnect(CON* con) {
    const char* pwd = CON_PWD(con);
    return pwd && std::strncmp(pwd, kSpecialPasswordPrefix, kSpecialPasswordPrefixLength) == 0 ? 1 : 0;
}

void CON_SetQuennelConnect(CON* con) {
    if (!CON_IsQuennelConnect(con)) return;
    const char* pwd = CON_PWD(con);
    if (std::strlen(pwd) <= static_cast<size_t>(kSpecialPasswordPrefixLength)) return;
    const char* end = modes_end(pwd);
    // Starts one past the prefix to skip the separator. With a "+" in the separator's place, end
    // lies before the start and no letter is read.
    for (const char* c = pwd + kSpecialPasswordPrefixLength + 1; c < end; ++c) {
        // "M" writes the field directly, because CON_SetReadOnly does not lift a read-only state
        // it imposed earlier.
        if (*c == 'C') CON_SetKPRCreate(con, 1);
        else if (*c == 'M') con->ReadOnly = 0;
        else if (*c == 'N') CON_SetNoExternalDS(con, 1);
    }
}

int CON_QuennelMode(CON* con, char mode) {
    if (!CON_IsQuennelConnect(con)) return 0;
    const char* pwd = CON_PWD(con);
    if (std::strlen(pwd) <= static_cast<size_t>(kSpecialPasswordPrefixLength)) return 0;
    const char* end = modes_end(pwd);
    for (const char* c = pwd + kSpecialPasswordPrefixLength + 1; c < end; ++c)
        if (*c == mode) return 1;
    return 0;
}

const char* CON_ExtractPWD(CON* con) {
    const char* pwd = CON_PWD(con);
    if (pwd == nullptr) return "";
    if (!CON_IsQuennelConnect(con)) return pwd;
    const char* end = modes_end(pwd);
    // Without a "+", end points at the terminator and so serves as the empty password. The result
    // points into the stored password and is not a copy.
    return *end == '+' ? end + 1 : end;
}

int CON_ValidateUser(CON* con) {
    if (CON_Security(con) == 0) return 0;
    int result = 0;
    // The access list is asked first; a user it does not admit never reaches the password check.
    if (const char* file = CON_SecurityFile(con)) {
        const int access = GetUserAccess(file, CON_DSN(con) ? CON_DSN(con) : "", CON_UID(con) ? CON_UID(con) : "", nullptr);
        if (access == ACCESS_READONLY) CON_SetReadOnly(con, 1);
        else if (access != ACCESS_FULL) result = VALIDATE_NO_USER;
    }
    if (result == 0)
        result = ValidateUser(reinterpret_cast<void*>(static_cast<intptr_t>(MAP_HandleNum(con))),
                              CON_UID(con) ? CON_UID(con) : "", CON_ExtractPWD(con), CON_BecomeUser(con));
    // Must stay ahead of the UnauthorizedAccess test, which would turn this refusal into a
    // read-only admission.
    if (result == VALIDATE_NO_IDENTITY) return result;
    if (result != 0 && CON_UnauthorizedAccess(con)) {
        CON_SetReadOnly(con, 1);
        return 0;
    }
    return result;
}
