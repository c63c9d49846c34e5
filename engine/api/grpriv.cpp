// grpriv.cpp - GRANT/REVOKE privileges and access checks (see grpriv.h).
#include "engine/api/grpriv.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/gr.h"
#include "engine/api/procerr.h"
#include "engine/api/rset.h"
#include "engine/api/uf.h"
#include "engine/compiler/catddl.h"
#include "head/trap.h"

namespace {

// Re-points the table ids of one privilege table at the dictionary's: every (tabid, tabname)
// pair of kprtables whose name a row of the table carries. False when a pair is unusable.
bool refresh_ids(CON* con, const char* pairs_sql, const char* update_sql, const char* table, const char* what,
                 bool& prepared) {
    // Either pointer may be null after a failed create, so the scope guard tests each one and
    // covers every return below.
    RSET* pairs = RSET_Create(con, pairs_sql);
    RSET* update = RSET_Create(con, update_sql);
    ScopeExit drop([&] {
        if (pairs) RSET_Destroy(pairs);
        if (update) RSET_Destroy(update);
    });
    if (pairs == nullptr || update == nullptr) {
        LOGMSG(con, 0, "SQL statement preparation failed: \"%s\"", pairs == nullptr ? pairs_sql : update_sql);
        // Tells the caller that the statements themselves could not be built, as opposed to a
        // single row failing, so that it does not go on to the next privilege table.
        prepared = false;
        return false;
    }
    // The pairs statement has a parameter marker only when the caller named a table, so the
    // binding must follow the same condition as the SQL text.
    if (*table != '\0') RSET_ParamText(pairs, 0, table);
    // The pairs are read in full and the cursor is closed before the first update runs, so the
    // updates never change a table that is still being scanned.
    std::vector<std::pair<int32_t, std::string>> rows;
    for (int rc = RSET_Open(pairs); rc == 0 && !RSET_IsEOF(pairs); rc = RSET_Next(pairs))
        rows.emplace_back(RSET_IntN(pairs, 0), RSET_TextN(pairs, 1));
    RSET_Close(pairs);
    bool ok = true;
    for (const auto& [id, name] : rows) {
        // A pair with a blank name or an id below 1 is skipped but remembered; the remaining pairs
        // are still applied, and the function reports failure at the end.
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

// Does nothing for a user who is not a DBA. The return value is 0 on each normal return, so a
// refresh failure reaches the caller only through message 268.
int RefreshGrantRevokeTables(CON* con, const char* table) {
    if (!gr_is_dba(con)) return 0;
    if (table == nullptr) table = "";
    // Internal mode is switched on for the statements below and put back by the destructor, also
    // when the function is left early.
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    const bool one = *table != '\0';
    // With the join engine a table name alone is not unique, so the select and the update are both
    // limited to rows without a qualifier. Otherwise a qualified table of the same name would
    // receive the local table's id.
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
    // The second table is still refreshed when single rows of the first one failed; only a
    // preparation failure skips it.
    const bool b = prepared && refresh_ids(con, expr_pairs.c_str(), expr_update.c_str(), table, "kpruserexpr", prepared);
    if (!a || !b) gr_post(con, 268);
    return 0;
}

namespace {

// The limit is tested before each push, so the 256th name is rejected as a syntax error.
constexpr size_t kListMax = 255;   // users or columns of one command

constexpr const char kAccessOf[] = "select access from kprauth where tabid = ? and user = ? and colno = ?";
constexpr const char kUserTables[] = "select tabname, tabid from kprtables where tabtype = ?";
constexpr const char kUserTablesJoin[] = "select tabname, tabid, qualifier, owner from kprtables where tabtype = ?";

// Strips trailing blanks only, so that values read from the database compare equal to unpadded
// strings.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Being noreturn, it lets callers treat a posted message as the end of the path and use the
// checked values afterwards without another test.
template <typename... A>
[[noreturn]] void post(CON* con, int msgno, const A&... a) {
    gr_post(con, msgno, a...);
}

// The access of exactly this user (PUBLIC: "") for the column; found false when there is no row.
std::string access_of(CON* con, int32_t tabid, const std::string& user, int32_t column, bool& found) {
    // The found flag keeps "no row" apart from a row whose access text is blank, since both give
    // an empty string.
    GrRows rows = gr_select_or_fail(con, kAccessOf, {tabid, user, column});
    found = !rows.empty();
    return found ? rtrim(rows[0][0]) : std::string();
}

// Either the single letter S or the combined code A, which stands for all four privileges, gives
// select.
bool holds_select(const std::string& a) { return a.find('S') != std::string::npos || a.find('A') != std::string::npos; }

// Finds the access that would apply if the given row did not exist. For a user's column that is
// the user's whole-table row, then PUBLIC's row for the column, then p0, PUBLIC's whole-table
// access. A user's whole-table row and PUBLIC's column rows fall back straight to p0, and PUBLIC's
// whole-table row has nothing above it, hence the empty string.
std::string get_prev_access(CON* con, int32_t tabid, const std::string& user, int32_t column, const std::string& p0) {
    if (user.empty() && column == 0) return std::string();
    if (!user.empty() && column != 0) {
        bool found = false;
        std::string a = access_of(con, tabid, user, 0, found);
        if (found) return a;
        a = access_of(con, tabid, "", column, found);
        if (found) return a;
    }
    return p0;
}

// One pending edit of a kprauth row, collected during the scan and applied after it.
struct Change {
    std::string user;
    int32_t column;
    std::string access;   // empty: delete the row
};

// After a whole-table GRANT or REVOKE: the rows below it (every named user's rows for PUBLIC,
// the user's column rows for a user) follow, and those that now equal it go.
void propagate_access(CON* con, int32_t tabid, const std::string& user, const std::string& table_access, bool grant,
                      GrPrivilege privilege) {
    GrRows rows = gr_select_or_fail(con, "select user, colno, access from kprauth where tabid = ?", {tabid});
    std::vector<Change> changes;
    for (const auto& row : rows) {
        const std::string r = rtrim(row[0]);
        const int32_t c = std::atoi(row[1].c_str());
        const std::string a = rtrim(row[2]);
        // Colno 0 is the whole-table row. For PUBLIC the rows of PUBLIC itself are skipped; for a
        // named user the other users' rows and the user's own whole-table row are skipped.
        if (user.empty() ? r.empty() : (r != user || c == 0)) continue;
        // The same grant or revoke is replayed on the lower row, with a column count of 0 so that
        // ALL includes delete. Example: after GRANT INSERT the table access is "SI"; a column row
        // "S" becomes "SI" as well and is deleted as redundant, while a row "U" becomes "UI" and
        // is updated.
        const std::string m = get_access(0, grant, privilege, a);
        if (m == table_access) changes.push_back({r, c, std::string()});
        else if (a != m) changes.push_back({r, c, m});
    }
    for (const Change& ch : changes) {
        // Empty text can serve as the delete mark because get_access never returns an empty
        // string; no privileges at all is "X".
        if (ch.access.empty())
            gr_exe_sql(con, "delete from kprauth where tabid = ? and user = ? and colno = ?", {tabid, ch.user, ch.column});
        else
            gr_exe_sql(con, "update kprauth set access = ? where tabid = ? and user = ? and colno = ?",
                       {ch.access, tabid, ch.user, ch.column});
    }
}

// The table a command works on. An empty qualifier means an unqualified table, which selects the
// shorter insert statements.
struct Target {
    int32_t tabid = 0;
    std::string name, qualifier, owner;
};

// The qualifier and owner columns are named only for a qualified table under the join engine. The
// statement does not check for an existing row, so the caller has to know that there is none.
void insert_auth(CON* con, const Target& t, const std::string& user, int32_t column, const std::string& access) {
    if (CON_JoinEngine(con) && !t.qualifier.empty())
        gr_exe_sql(con, "insert into kprauth (tabid, user, colno, access, tname, qname, oname) values (?, ?, ?, ?, ?, ?, ?)",
                   {t.tabid, user, column, access, t.name, t.qualifier, t.owner});
    else
        gr_exe_sql(con, "insert into kprauth (tabid, user, colno, access, tname) values (?, ?, ?, ?, ?)",
                   {t.tabid, user, column, access, t.name});
}

}  // namespace

// Decodes the old access into four flags, changes those the privilege names, and encodes them
// again. Letters are always written in the order S, U, I, D, and the full and empty sets become
// "A" and "X", so equal rights give equal strings and callers can compare the results with ==.
std::string get_access(int ncols, bool grant, GrPrivilege privilege, const std::string& old) {
    bool s = false, u = false, i = false, d = false;
    if (old.empty()) {
        // Without an earlier access a GRANT starts from nothing and a REVOKE from everything:
        // granting select gives "S", revoking select gives "UID".
        s = u = i = d = !grant;
    } else {
        for (char c : old) {
            switch (c) {
            case 'S': s = true; break;
            case 'U': u = true; break;
            case 'I': i = true; break;
            case 'D': d = true; break;
            case 'X': s = u = i = d = false; break;
            default: s = u = i = d = true; break;
            }
        }
    }
    switch (privilege) {
    case GR_PRIV_SELECT: s = grant; break;
    case GR_PRIV_INSERT: i = grant; break;
    case GR_PRIV_UPDATE: u = grant; break;
    case GR_PRIV_DELETE: d = grant; break;
    case GR_PRIV_ALL:
        s = u = i = grant;
        // Delete has no column form, so ALL with a column list leaves that flag as it was.
        // Example: granting ALL on two columns from an empty access gives "SUI", not "A".
        if (ncols == 0) d = grant;
        break;
    case GR_PRIV_EXPR: break;
    }
    if (!s && !u && !i && !d) return "X";
    if (s && u && i && d) return "A";
    std::string out;
    if (s) out += 'S';
    if (u) out += 'U';
    if (i) out += 'I';
    if (d) out += 'D';
    return out;
}

// Parses one command from left to right, with p always just behind the last accepted word, then
// resolves table, users and columns to ids, and finally edits kprauth or kpruserexpr for each
// user. Unknown tables, users and columns are rejected before the first row is written.
void process_grant_revoke(CON* con, const char* text) {
    GrCommand command(text);
    if (!CON_GR_Security(con)) post(con, 252);
    std::string w;
    const char* p = gr_get_word(text, w);
    const int verb = gr_reserved_word(w);
    if (verb != GR_GRANT && verb != GR_REVOKE) gr_invalid_syntax(con, text);
    const bool grant = verb == GR_GRANT;

    p = gr_get_word(p, w);
    GrPrivilege priv;
    switch (gr_reserved_word(w)) {
    case GR_SELECT: priv = GR_PRIV_SELECT; break;
    case GR_INSERT: priv = GR_PRIV_INSERT; break;
    case GR_UPDATE: priv = GR_PRIV_UPDATE; break;
    case GR_DELETE: priv = GR_PRIV_DELETE; break;
    case GR_ALL: priv = GR_PRIV_ALL; break;
    case GR_EXPR: priv = GR_PRIV_EXPR; break;
    default:
        gr_unsupported(con, w, grant, text);
        gr_invalid_syntax(con, text);
    }
    // PRIVILEGES after ALL is optional, so the word is read through a second pointer and p
    // advances only when it matches.
    if (priv == GR_PRIV_ALL) {
        std::string next;
        const char* after = gr_get_word(p, next);
        if (gr_reserved_word(next) == GR_PRIVILEGES) p = after;
    }
    std::string expression;
    // Only GRANT carries an expression; REVOKE removes the stored one without naming it.
    if (priv == GR_PRIV_EXPR && grant) {
        p = gr_get_word(p, expression);
        if (expression.empty()) gr_invalid_syntax(con, text);
    }

    // An optional column list.
    std::vector<std::string> columns;
    // This word is either the opening parenthesis or already the one expected to be ON. After a
    // column list the next word is read into w again, so both paths meet at the ON test.
    p = gr_get_word(p, w);
    if (priv != GR_PRIV_EXPR && gr_reserved_word(w) == GR_OPEN) {
        // Delete applies to whole rows, so a column list is refused.
        if (priv == GR_PRIV_DELETE) gr_invalid_syntax(con, text);
        for (;;) {
            p = gr_get_word(p, w);
            if (w.empty() || gr_reserved_word(w) == GR_CLOSE) break;
            if (columns.size() >= kListMax) gr_invalid_syntax(con, text);
            columns.push_back(upper(w));
        }
        if (columns.empty()) gr_invalid_syntax(con, text);
        p = gr_get_word(p, w);
    }
    if (gr_reserved_word(w) == GR_WITH && grant) gr_unsupported(con, w, grant, text);
    if (gr_reserved_word(w) != GR_ON) gr_invalid_syntax(con, text);
    p = gr_get_word(p, w);
    if (gr_reserved_word(w) == GR_TABLE) p = gr_get_word(p, w);
    if (w.empty() || w == ";") post(con, 3);
    Target t;
    t.name = upper(w);
    if (CON_JoinEngine(con)) {
        std::string dot;
        // Looks ahead for a three-part name. In q.o.t the first word turns out to be the
        // qualifier, giving qualifier Q, owner O and name T. Without a dot p stays where it is and
        // the single word remains the table name.
        const char* after = gr_get_word(p, dot);
        if (dot == ".") {
            std::string owner, dot2, table;
            after = gr_get_word(after, owner);
            after = gr_get_word(after, dot2);
            after = gr_get_word(after, table);
            if (owner.empty() || dot2 != "." || table.empty()) gr_invalid_syntax(con, text);
            t.qualifier = t.name;
            t.owner = upper(owner);
            t.name = upper(table);
            p = after;
        }
    }
    // The buffer goes in with the owner from the command, if any, and is read back after the
    // lookup, both to fill in a missing owner and to check who may change the table.
    char owner[64] = "";
    std::snprintf(owner, sizeof owner, "%s", t.owner.c_str());
    int32_t tabid = 0;
    if (get_tabid_c(con, t.qualifier.empty() ? nullptr : t.qualifier.c_str(), owner, sizeof owner, t.name.c_str(), "%",
                    &tabid) != 0)
        post(con, 8, t.name.c_str());
    t.tabid = tabid;
    if (t.owner.empty()) t.owner = owner;
    // Apart from a DBA, only the owner of the table may grant or revoke on it.
    if (!gr_is_dba(con) && rtrim(owner) != CON_GR_UID(con)) post(con, 253);

    p = gr_get_word(p, w);
    if (gr_reserved_word(w) != (grant ? GR_TO : GR_FROM)) gr_invalid_syntax(con, text);
    std::vector<std::string> users;
    bool is_public = false;
    for (;;) {
        p = gr_get_word(p, w);
        // A semicolon may be attached to the last name or stand alone; alone it becomes an empty
        // word and ends the list.
        if (!w.empty() && w.back() == ';') w.pop_back();
        if (w.empty()) break;
        // PUBLIC has to be the only grantee: a name after it is refused here, and a name before it
        // is refused below.
        if (is_public) {
            gr_unsupported(con, w, grant, text);
            gr_invalid_syntax(con, text);
        }
        if (gr_reserved_word(w) == GR_PUBLIC) {
            if (!users.empty()) gr_invalid_syntax(con, text);
            is_public = true;
            continue;
        }
        gr_unsupported(con, w, grant, text);
        // User names are stored and compared in lower case, while table and column names are put
        // in upper case.
        const std::string u = lower(w);
        if (!gr_user_exists(con, u)) post(con, 263, u.c_str());
        if (users.size() >= kListMax) gr_invalid_syntax(con, text);
        users.push_back(u);
    }
    if (!is_public && users.empty()) gr_invalid_syntax(con, text);
    // PUBLIC is represented by an empty user name, so the loop below handles it like any other
    // user.
    if (is_public) users.push_back(std::string());

    // Column names compare exactly (upper case), never as patterns.
    std::vector<int32_t> colnos;
    for (const std::string& c : columns) {
        GrRows rows = gr_select_or_fail(con, "select colno from kprcolumns where tabid = ? and {fn ucase(colname)} = ?",
                                        {tabid, c});
        if (rows.empty()) post(con, 9, c.c_str());
        colnos.push_back(std::atoi(rows[0][0].c_str()));
    }
    bool found = false;
    // PUBLIC's whole-table access is read once, before any change, and is the last fallback for
    // the users below. It is empty when PUBLIC has no row.
    const std::string p0 = access_of(con, tabid, "", 0, found);

    for (const std::string& u : users) {
        if (priv == GR_PRIV_EXPR) {
            GrRows rows = gr_select_or_fail(con, "select expression from kpruserexpr where tabid = ? and user = ?", {tabid, u});
            if (grant) {
                // A user holds at most one expression per table: a grant demands that none exists,
                // and a revoke that one does.
                if (!rows.empty()) post(con, 266, t.name.c_str());
                if (CON_JoinEngine(con) && !t.qualifier.empty())
                    gr_exe_sql(con, "insert into kpruserexpr (user, tabid, expression, tabname, qualifier, owner) values (?, ?, ?, ?, ?, ?)",
                               {u, tabid, expression, t.name, t.qualifier, t.owner});
                else
                    gr_exe_sql(con, "insert into kpruserexpr (user, tabid, expression, tabname) values (?, ?, ?, ?)",
                               {u, tabid, expression, t.name});
            } else {
                if (rows.empty()) post(con, 265);
                gr_exe_sql(con, "delete from kpruserexpr where user = ? and tabid = ?", {u, tabid});
            }
            continue;
        }
        // Without a column list the single target is column 0, the whole-table row.
        const std::vector<int32_t> targets = colnos.empty() ? std::vector<int32_t>{0} : colnos;
        std::string last;
        for (int32_t c : targets) {
            bool exists = false;
            const std::string r = access_of(con, tabid, u, c, exists);
            // The inherited access v decides whether a row is worth keeping: kprauth holds a row
            // only where the result differs from what the user would get without it.
            const std::string v = get_prev_access(con, tabid, u, c, p0);
            const int n_cols = static_cast<int>(colnos.size());
            if (!exists) {
                // With no row of its own the change starts from the inherited access. If PUBLIC
                // has "S", granting select to a user gives "S" again and writes nothing, while
                // granting insert gives "SI" and inserts a row.
                last = get_access(n_cols, grant, priv, v);
                if (last != v) insert_auth(con, t, u, c, last);
            } else {
                last = get_access(n_cols, grant, priv, r);
                // An existing row that has come to match the inherited access is dropped. For
                // PUBLIC's whole-table row v is empty and last never is, so that row is updated
                // rather than deleted.
                if (last == v)
                    gr_exe_sql(con, "delete from kprauth where tabid = ? and user = ? and colno = ?", {tabid, u, c});
                else
                    gr_exe_sql(con, "update kprauth set access = ? where tabid = ? and user = ? and colno = ?",
                               {last, tabid, u, c});
            }
        }
        // Runs only after a whole-table command; last then holds the new access of the single
        // column 0 target.
        if (colnos.empty()) propagate_access(con, tabid, u, last, grant, priv);
    }
}

// The user's own row wins over PUBLIC's for the same column, even when it grants less, and def is
// the answer when neither exists. For a real column the whole-table rows are not consulted here,
// so the caller passes their verdict in def.
int select_access(CON* con, int32_t tabid, int32_t column, int def) {
    // A connection without a user name is treated as PUBLIC.
    const std::string user = CON_GR_UID(con) != nullptr ? CON_GR_UID(con) : "";
    bool found = false;
    std::string a = access_of(con, tabid, user, column, found);
    if (!found) a = access_of(con, tabid, "", column, found);
    if (!found) return def;
    if (holds_select(a)) return 1;
    if (column != 0) return 0;
    // A table whose rows for the user or PUBLIC grant select on some column is listed.
    for (const std::string& who : {user, std::string()}) {
        // Reached only when the whole-table row denies select. Example: a user with "UI" on the
        // table and "S" on column 3 still gets 1, because one selectable column is enough.
        GrRows rows = gr_select_or_fail(con, "select access from kprauth where tabid = ? and user = ?", {tabid, who});
        for (const auto& row : rows)
            if (row[0].find('S') != std::string::npos) return 1;
    }
    return 0;
}

// Looks at whole-table rows alone and, unlike select_access, ignores column grants, which makes it
// the right default for columns without rows. A table with no row for the user or PUBLIC counts as
// selectable.
int curr_access_mode(CON* con, int32_t tabid) {
    const std::string user = CON_GR_UID(con) != nullptr ? CON_GR_UID(con) : "";
    bool found = false;
    std::string a = access_of(con, tabid, user, 0, found);
    if (!found) a = access_of(con, tabid, "", 0, found);
    if (!found) return 1;
    return holds_select(a) ? 1 : 0;
}

void gr_CreateTmpAccessTbl(CON* con) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    gr_exe_sql(con, (std::string("create temp table ") + kTmpAccessTable + " (tabid smallint, colno smallint)").c_str());
    // The index rejects a second row for the same table and column, so the fill code must not add
    // a pair twice.
    gr_exe_sql(con, (std::string("create unique index ") + kTmpAccessIndex + " on " + kTmpAccessTable + " (tabid, colno)").c_str());
    const std::string insert = std::string("insert into ") + kTmpAccessTable + " (tabid, colno) values (?, ?)";
    GrRows tables = gr_select_or_fail(con, kUserTables, {"T"});
    for (const auto& row : tables) {
        const std::string name = rtrim(row[0]);
        const int32_t id = std::atoi(row[1].c_str());
        const int verdict = UF_ValidTable(con, nullptr, name.c_str());
        // Verdict 0 lists the table outright, 1 lists it if the user can select from it, and other
        // values leave it out. The row with colno 0 marks the table as accessible; column rows are
        // added later by gr_UpdateTmpAccessTbl.
        if (verdict == 0 || (verdict == 1 && select_access(con, id, 0, 1) == 1))
            gr_exe_sql(con, insert.c_str(), {id, 0});
    }
}

// Adds column rows for the tables matching the patterns. The temporary table must already have
// been created and filled by gr_CreateTmpAccessTbl.
void gr_UpdateTmpAccessTbl(CON* con, const char* qualifier, const char* owner, const char* pattern) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    GrRows tables;
    if (CON_JoinEngine(con) && qualifier != nullptr && *qualifier != '\0')
        tables = gr_select_or_fail(con, "select tabid from kprtables where qualifier like ? and owner like ? and tabname like ?",
                                   {qualifier, owner != nullptr ? owner : "%", pattern});
    else if (CON_JoinEngine(con))
        tables = gr_select_or_fail(con, "select tabid from kprtables where qualifier is null and tabname like ?", {pattern});
    else
        tables = gr_select_or_fail(con, "select tabid from kprtables where tabname like ?", {pattern});
    const std::string rows_of = std::string("select colno from ") + kTmpAccessTable + " where tabid = ?";
    const std::string insert = std::string("insert into ") + kTmpAccessTable + " (tabid, colno) values (?, ?)";
    for (const auto& row : tables) {
        // Exactly one row means that only the colno 0 mark is present. No row means the table is
        // not accessible, and more than one means its columns were added by an earlier call, where
        // inserting again would break the unique index.
        const int32_t id = std::atoi(row[0].c_str());
        // Only a selectable table whose columns are not listed yet.
        if (gr_select_or_fail(con, rows_of.c_str(), {id}).size() != 1) continue;
        // Columns without a row of their own follow the table. Example: with "UI" on the table def
        // is 0, so if only column 3 has a row, "S", only column 3 is added.
        const int def = curr_access_mode(con, id);
        for (const auto& col : gr_select_or_fail(con, "select colno from kprcolumns where tabid = ?", {id})) {
            const int32_t c = std::atoi(col[0].c_str());
            if (select_access(con, id, c, def) == 1) gr_exe_sql(con, insert.c_str(), {id, c});
        }
    }
}

// Removes the privilege and expression rows of a table, not the table itself. The id is looked up
// by name, so the name must still resolve when this is called; otherwise the function returns
// quietly.
void gr_DropTable(CON* con, const char* qualifier, const char* owner, const char* name) {
    if (!gr_is_dba(con) || name == nullptr) return;
    char own[64] = "";
    std::snprintf(own, sizeof own, "%s", owner != nullptr ? owner : "");
    int32_t tabid = 0;
    if (get_tabid_c(con, qualifier, own, sizeof own, name, "%", &tabid) != 0) return;
    gr_exe_sql(con, "delete from kprauth where tabid = ?", {tabid});
    gr_exe_sql(con, "delete from kpruserexpr where tabid = ?", {tabid});
}

// Writes an "X" row at table level for the user on each table of type T. Since select_access looks
// at the user's row before PUBLIC's, that row blocks what PUBLIC was granted on the table. Rows
// the user already has are neither read nor changed, and the name is stored as given, without the
// lower-casing done in process_grant_revoke.
void UserRevokeAll(CON* con, const char* user) {
    const bool join = CON_JoinEngine(con) != 0;
    GrRows tables = gr_select_or_fail(con, join ? kUserTablesJoin : kUserTables, {"T"});
    for (const auto& row : tables) {
        Target t;
        t.name = rtrim(row[0]);
        t.tabid = std::atoi(row[1].c_str());
        // Only the join engine's query returns qualifier and owner; otherwise they stay empty and
        // insert_auth uses its short form.
        if (join && row.size() >= 4) {
            t.qualifier = rtrim(row[2]);
            t.owner = rtrim(row[3]);
        }
        insert_auth(con, t, user, 0, "X");
    }
}
