// catddl.cpp - table numbers and table look-ups for DDL.
#include "engine/compiler/catddl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/api/con.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

// The highest tabid the statement's rows hold, or 0; -1 when the set cannot be made and -2
// when it fails while reading.
int32_t highest_tabid(CON* con, const char* text) {
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return -1;
    ScopeExit drop([&] { RSET_Destroy(set); });
    if (RSET_Open(set) != 0) return -2;
    int32_t best = 0;
    while (!RSET_IsEOF(set)) {
        best = std::max(best, RSET_Int(set, "tabid"));
        if (RSET_Next(set) != 0) {
            RSET_Close(set);
            return -2;
        }
    }
    RSET_Close(set);
    return best;
}

constexpr char kByName[] = "select * from kprtables where tabname=? and tabtype like ?";
constexpr char kUnqualified[] = "select * from kprtables where qualifier is null and tabname=? and tabtype like ?";
constexpr char kQualified[] = "select * from kprtables where qualifier=? and owner=? and tabname=? and tabtype like ?";

}  // namespace

int32_t new_tabid(STMT* stmt) {
    CON* con = STMT_Connection(stmt);
    const int32_t tables = highest_tabid(con, "select tabid from kprtables");
    if (tables == -1) STMT_Error(__FILE__, __LINE__, stmt, errno, "cannot create RSET");
    if (tables == -2) STMT_Error(__FILE__, __LINE__, stmt, errno, "RSET error");
    int32_t best = tables;
    // The privilege tables exist only once GRANT/REVOKE security has made them: a table that
    // cannot be read holds no numbers.
    for (const char* text : {"select tabid from kprauth", "select tabid from kpruserexpr"})
        best = std::max(best, highest_tabid(con, text));
    if (best >= kMaxTabid) STMT_Error(__FILE__, __LINE__, stmt, 0, "table number limit reached");
    return best + 1;
}

int get_tabid_c(CON* con, const char* qualifier, char* owner, size_t owner_size, const char* name,
                const char* type, int32_t* result) {
    const bool qualified = qualifier != nullptr && *qualifier != '\0';
    const char* text = !CON_JoinEngine(con) ? kByName : qualified ? kQualified : kUnqualified;
    RSET* set = RSET_Create(con, text);
    if (set == nullptr) return -1;
    ScopeExit drop([&] { RSET_Destroy(set); });
    int n = 0;
    bool bound = true;
    if (text == kQualified) {
        bound = RSET_ParamText(set, n++, qualifier) == 0 && RSET_ParamText(set, n++, owner != nullptr ? owner : "") == 0;
    }
    bound = bound && RSET_ParamText(set, n++, name != nullptr ? name : "") == 0 &&
            RSET_ParamText(set, n++, type != nullptr ? type : "%") == 0;
    if (!bound || RSET_Open(set) != 0) {
        RSET_Close(set);
        return -1;
    }
    int rc = -1;
    if (!RSET_IsEOF(set)) {
        *result = RSET_Int(set, "tabid");
        if (owner != nullptr && owner_size > 0) {
            std::string o = RSET_Text(set, "owner") != nullptr ? RSET_Text(set, "owner") : "";
            while (!o.empty() && o.back() == ' ') o.pop_back();
            const size_t k = std::min(o.size(), owner_size - 1);
            std::memcpy(owner, o.data(), k);
            owner[k] = '\0';
        }
        rc = 0;
    }
    RSET_Close(set);
    return rc;
}

int32_t get_tabid(STMT* stmt, const char* qualifier, const char* owner, const char* name, const char* type) {
    char buffer[kTabidOwnerSize] = {};
    if (owner != nullptr) {
        const size_t k = std::min(std::strlen(owner), sizeof buffer - 1);
        std::memcpy(buffer, owner, k);
    }
    int32_t tabid = 0;
    if (get_tabid_c(STMT_Connection(stmt), qualifier, buffer, sizeof buffer, name, type, &tabid) != 0)
        STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_NOT_FOUND_TABLE);
    return tabid;
}
