// grpriv.cpp - GRANT/REVOKE privileges and access checks (see grpriv.h).
#include "engine/api/grpriv.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/procerr.h"
#include "engine/api/rset.h"
#include "head/trap.h"

namespace {

bool is_dba(CON* con) { return CON_GR_Security(con) && CON_GR_UID(con) != nullptr && std::strcmp(CON_GR_UID(con), "dba") == 0; }

// Re-points the table ids of one privilege table at the dictionary's: every (tabid, tabname)
// pair of kprtables whose name a row of the table carries. False when a pair is unusable.
bool refresh_ids(CON* con, const char* pairs_sql, const char* update_sql, const char* table, const char* what,
                 bool& prepared) {
    RSET* pairs = RSET_Create(con, pairs_sql);
    RSET* update = RSET_Create(con, update_sql);
    ScopeExit drop([&] {
        if (pairs) RSET_Destroy(pairs);
        if (update) RSET_Destroy(update);
    });
    if (pairs == nullptr || update == nullptr) {
        LOGMSG(con, 0, "SQL statement preparation failed: \"%s\"", pairs == nullptr ? pairs_sql : update_sql);
        prepared = false;
        return false;
    }
    if (*table != '\0') RSET_ParamText(pairs, 0, table);
    std::vector<std::pair<int32_t, std::string>> rows;
    for (int rc = RSET_Open(pairs); rc == 0 && !RSET_IsEOF(pairs); rc = RSET_Next(pairs))
        rows.emplace_back(RSET_IntN(pairs, 0), RSET_TextN(pairs, 1));
    RSET_Close(pairs);
    bool ok = true;
    for (const auto& [id, name] : rows) {
        if (name.empty() || id < 1) {
            ok = false;
            continue;
        }
        RSET_ParamInt(update, 0, id);
        RSET_ParamText(update, 1, name.c_str());
        if (RSET_Execute(update) != 0) ok = false;
    }
    if (!ok) LOGMSG(con, 0, "An error occurred while attempting to refresh the table IDs in %s", what);
    return ok;
}

}  // namespace

int RefreshGrantRevokeTables(CON* con, const char* table) {
    if (!is_dba(con)) return 0;
    if (table == nullptr) table = "";
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    const bool one = *table != '\0';
    const bool join = CON_JoinEngine(con) != 0;
    const std::string auth_pairs =
        std::string("select distinct kprtables.tabid, kprtables.tabname from kprtables, kprauth "
                    "where kprtables.tabname = kprauth.tname") +
        (one ? " and kprtables.tabname = ?" : "") +
        (join ? " and kprtables.qualifier is null and kprauth.qname is null" : "");
    const std::string auth_update = std::string("update kprauth set tabid = ? where tname = ?") + (join ? " and qname is null" : "");
    const std::string expr_pairs =
        std::string("select distinct kprtables.tabid, kprtables.tabname from kprtables, kpruserexpr "
                    "where kprtables.tabname = kpruserexpr.tabname") +
        (one ? " and kprtables.tabname = ?" : "") +
        (join ? " and kprtables.qualifier is null and kpruserexpr.qualifier is null" : "");
    const std::string expr_update =
        std::string("update kpruserexpr set tabid = ? where tabname = ?") + (join ? " and qualifier is null" : "");
    bool prepared = true;
    const bool a = refresh_ids(con, auth_pairs.c_str(), auth_update.c_str(), table, "kprauth", prepared);
    const bool b = prepared && refresh_ids(con, expr_pairs.c_str(), expr_update.c_str(), table, "kpruserexpr", prepared);
    if (!a || !b) PROCERR(con, nullptr, nullptr, 268);
    return 0;
}
