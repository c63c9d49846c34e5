// catacc.cpp - access strings and their check; external-source records.
#include "engine/compiler/catacc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/api/rset.h"

namespace {

// The cursor of a look-up is closed on every path.
struct Closing {
    // Null is allowed and closes nothing. The result set itself belongs to the catalog's slot and
    // is only closed here, so it can be opened again.
    RSET* set;
    ~Closing() { if (set != nullptr) RSET_Close(set); }
};

// Null reads as an empty string. Only trailing blanks go, so a value of nothing but blanks also
// becomes empty, while leading blanks stay.
std::string trimmed(const char* v) {
    std::string s = v != nullptr ? v : "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The access column holds at most 8 letters.
void put_access(char* dest, const std::string& access) {
    // Longer strings are cut without an error. dest needs room for kCatAccessMax letters plus the
    // closing zero.
    const size_t n = access.size() < size_t(kCatAccessMax) ? access.size() : size_t(kCatAccessMax);
    std::memcpy(dest, access.data(), n);
    dest[n] = '\0';
}

// Whether a string grants the right: letters in turn, "A" all, "X" none, others nothing.
bool grants(const char* s, char letter) {
    // The whole string is read and the last letter that matters wins: for 'S', "XS" grants, "SX"
    // does not, and "XA" grants again.
    bool held = false;
    for (const char* p = s; *p; ++p) {
        if (*p == letter || *p == 'A') held = true;
        else if (*p == 'X') held = false;
    }
    return held;
}

// The letter is written only for the four known kinds. For any other kind the result is NULL and
// the letter keeps its old value, so callers test the result first.
const char* word_of(int32_t kind, char* letter) {
    switch (kind) {
    case CAT_RIGHT_SELECT: *letter = 'S'; return "SELECT";
    case CAT_RIGHT_UPDATE: *letter = 'U'; return "UPDATE";
    case CAT_RIGHT_INSERT: *letter = 'I'; return "INSERT";
    case CAT_RIGHT_DELETE: *letter = 'D'; return "DELETE";
    default: return nullptr;
    }
}

// An empty access string means that no row set this level, which differs from "X", a string that
// is present and refuses.
bool set(const char* s) { return s != nullptr && *s != '\0'; }

// Tables whose rows hold what only the administrator may read: users and their passwords, and
// external connect strings with their remote passwords.
bool administrator_only(const char* name) { return cbeq(name, "KPRUSER") || cbeq(name, "KPREXTSRC"); }

// A copy in connection memory; NULL for an SQL null or an unknown column.
char* copy_text(CON* con, RSET* s, const char* column) {
    const char* v = RSET_Text(s, column);
    if (v == nullptr || RSET_IsNull(s, column) == 1) return nullptr;
    // The copy is needed because the record stays on the connection after the cursor closes. A
    // blank value is kept as "", unlike in copy_present.
    return CON_Strdup(con, trimmed(v).c_str());
}
// The same, a value reading as a single blank (or nothing) being absent.
char* copy_present(CON* con, RSET* s, const char* column) {
    const char* v = RSET_Text(s, column);
    if (v == nullptr || RSET_IsNull(s, column) == 1) return nullptr;
    const std::string t = trimmed(v);
    return t.empty() ? nullptr : CON_Strdup(con, t.c_str());
}
int32_t int_col(RSET* s, const char* column) {
    const int32_t v = RSET_Int(s, column);
    // -2 is ambiguous, since it may be a stored value. Only when the column has no text either is
    // it read as absent and turned into 0; a real -2 is passed on.
    return v == -2 && RSET_Text(s, column) == nullptr ? 0 : v;
}

void fill_source(CON* con, RSET* s, CAT_EXTSRC* e) {
    e->remotequal = copy_text(con, s, "remotequal");
    e->remoteowner = copy_text(con, s, "remoteowner");
    e->connstr = copy_text(con, s, "connstr");
    e->connstr2 = copy_text(con, s, "connstr2");
    e->type = copy_text(con, s, "type");
    e->connfactor = RSET_Double(s, "connfactor");
    e->readfactor = RSET_Double(s, "readfactor");
    const char* combine = RSET_Text(s, "combine");
    // Only a capital "Y" in the first position counts; "y", " Y" and null all give 0.
    e->combine = combine != nullptr && combine[0] == 'Y';
}

void fill_dialect(CON* con, RSET* s, CAT_EXTSRC* e) {
    e->fnstart = copy_text(con, s, "fnstart");
    e->fnend = copy_text(con, s, "fnend");
    e->ojstart = copy_text(con, s, "ojstart");
    e->ojend = copy_text(con, s, "ojend");
    e->outerjoins = int_col(s, "outerjoins");
    e->split_upd = int_col(s, "split_upd");
    e->upd_wco = int_col(s, "upd_wco");
    e->sfu = int_col(s, "sfu");
    e->split_sfu = int_col(s, "split_sfu");
    e->parameters = int_col(s, "parameters");
    e->date_literal = int_col(s, "date_literal");
    e->spacesensitive = int_col(s, "spacesensitive");
    e->use_alias = int_col(s, "use_alias");
    e->retry_lock = int_col(s, "retry_lock");
    e->nowait_word = copy_text(con, s, "nowait_word");
    e->rowid = copy_text(con, s, "rowid");
    e->lock_error_str = copy_text(con, s, "lock_error_str");
    e->always_nowait = int_col(s, "always_nowait");
    e->otherflags = int_col(s, "otherflags");
    e->openquote = copy_text(con, s, "openquote");
    e->closequote = copy_text(con, s, "closequote");
    // Both quotes end up non-null, so code that builds quoted names can use them without a test.
    // The other texts of the record may be NULL.
    if (e->openquote == nullptr) e->openquote = CON_Strdup(con, "");
    if (e->closequote == nullptr) e->closequote = CON_Strdup(con, "");
}

}  // namespace

void CAT_SetAccess(CAT_TABLE* table, int32_t tabid) {
    STMT* stmt = table->stmt;
    CON* con = STMT_Connection(stmt);
    Catalog* cat = CON_Catalog(con);
    RSET* s = cat != nullptr ? cat->slot[CAT_SQL_AUTH] : nullptr;
    // Entries start empty, so strings from an earlier load cannot survive. Empty strings alone
    // would pass CAT_AccessVerdict, so each failure below has to be raised through PROCERR and not
    // merely returned.
    table->access[0] = table->public_access[0] = '\0';
    for (int32_t i = 0; i < table->ncols; ++i) table->cols[i].access[0] = table->cols[i].public_access[0] = '\0';
    // Fail closed: rights that cannot be read are no rights.
    if (s == nullptr || RSET_ParamInt(s, 0, tabid) != 0 || RSET_Open(s) != 0) {
        // Closing is not in scope yet, so a cursor whose parameter or open failed is closed by
        // hand.
        if (s != nullptr) RSET_Close(s);
        LOGMSG(con, LOG_ERR, "Cannot read the privileges of table %s", table->name);
        PROCERR(con, stmt, nullptr, 2);
        return;
    }
    bool failed = false, any = false;
    {
        Closing close{s};
        const char* me = CON_GR_UID(con) != nullptr ? CON_GR_UID(con) : "";
        for (; !RSET_IsEOF(s); ) {
            any = true;
            const char* user = RSET_Text(s, "user");
            const char* access = RSET_Text(s, "access");
            int32_t colno = RSET_Int(s, "colno");
            if (user == nullptr || access == nullptr) { failed = true; break; }
            const std::string u = trimmed(user);
            // A blank user name marks a PUBLIC row. Rows of users other than this one and PUBLIC
            // are passed over.
            const bool is_public = u.empty();
            if (is_public || UTIL_Strcmp(u.c_str(), me) == 0) {
                const std::string a = trimmed(access);
                // Column number 0 stands for the whole table. Other numbers are compared with the
                // column's own number, not its position, and a number that no column has is
                // ignored. If two rows hit the same target, the later one replaces the earlier.
                if (colno == 0) {
                    put_access(is_public ? table->public_access : table->access, a);
                } else {
                    for (int32_t i = 0; i < table->ncols; ++i)
                        if (table->cols[i].number == colno)
                            put_access(is_public ? table->cols[i].public_access : table->cols[i].access, a);
                }
            }
            // A failed step is not the end of the rows: the end is seen by RSET_IsEOF, while a
            // non-zero result here makes the whole load fail, even if some strings are already
            // set.
            if (RSET_Next(s) != 0) { failed = true; break; }
        }
    }
    // Reported after the block, when the cursor is already closed.
    if (failed) {
        LOGMSG(con, LOG_ERR, "Cannot read the privileges of table %s", table->name);
        PROCERR(con, stmt, nullptr, 2);
        return;
    }
    if (!any) put_access(table->access, "A");
}

int CAT_AccessVerdict(const char* user_table, const char* public_table, const char* user_column,
                      const char* public_column, int32_t kind) {
    char letter = 0;
    // An unknown kind gives 2, a third outcome besides pass and refusal. CAT_GetAccess rules it
    // out beforehand with the same word_of test.
    if (word_of(kind, &letter) == nullptr) return 2;
    // The first string present decides, nearest to the user and the column first.
    if (set(user_column)) return grants(user_column, letter) ? 0 : 260;
    // A present string ends the search even when it refuses. With no user column string, user
    // table "S" and public column "U", an UPDATE gets 259; the PUBLIC string is never consulted.
    if (set(user_table)) return grants(user_table, letter) ? 0 : 259;
    if (set(public_column)) return grants(public_column, letter) ? 0 : 260;
    if (set(public_table)) return grants(public_table, letter) ? 0 : 259;
    return 0;
}

void CAT_GetAccess(CAT_TABLE* table, CAT_COLUMN* column) {
    STMT* stmt = table->stmt;
    CON* con = STMT_Connection(stmt);
    const int32_t kind = STMT_Effective_Type(stmt);
    char letter = 0;
    const char* word = word_of(kind, &letter);
    if (word == nullptr) {
        LOGMSG(con, LOG_ERR, "Invalid SQL statement type");
        PROCERR(con, stmt, nullptr, 2);
        return;
    }
    const char* me = CON_GR_UID(con) != nullptr ? CON_GR_UID(con) : "";
    // These two refusals come before the strings are looked at, so even an "A" cannot lift them: a
    // table whose type begins with "S" takes SELECT only, and the administrator's tables answer to
    // user "dba" alone, whatever the statement.
    if ((table->type[0] == 'S' && kind != CAT_RIGHT_SELECT) ||
        (administrator_only(table->name) && UTIL_Strcmp(me, "dba") != 0)) {
        PROCERR(con, stmt, nullptr, 259, word, table->name);
        return;
    }
    // Without a column both column strings are null, which the verdict skips as not set, leaving
    // the user's and PUBLIC's table strings. So 260 can only arise with a column, and column->name
    // below is valid.
    const int verdict = CAT_AccessVerdict(table->access, table->public_access, column ? column->access : nullptr,
                                          column ? column->public_access : nullptr, kind);
    if (verdict == 259) PROCERR(con, stmt, nullptr, 259, word, table->name);
    else if (verdict == 260) PROCERR(con, stmt, nullptr, 260, word, column->name);
}

CAT_EXTSRC* ExternalLookup(CON* con, const char* qualifier, const char* owner) {
    // Null and "" become the same key, so both spellings share one record on the connection.
    const char* q = qualifier != nullptr ? qualifier : "";
    const char* o = owner != nullptr ? owner : "";
    if (CAT_EXTSRC* e = CON_External(con, q, o)) return e;
    Catalog* cat = CON_Catalog(con);
    RSET* src = cat != nullptr ? cat->slot[CAT_SQL_EXTSRC] : nullptr;
    RSET* type = cat != nullptr ? cat->slot[CAT_SQL_EXTTYPE] : nullptr;
    if (src == nullptr || type == nullptr) return nullptr;
    // The record joins the connection's list only at the very end. An early return below leaves
    // the list unchanged, and the next call reads the dictionary again. The function chain is
    // built on e->functions without setting it first, so this relies on CON_Alloc handing out
    // zeroed memory.
    auto* e = static_cast<CAT_EXTSRC*>(CON_Alloc(con, sizeof(CAT_EXTSRC)));
    {
        Closing close{src};
        if (RSET_ParamText(src, 0, q) != 0 || RSET_ParamText(src, 1, o) != 0 || RSET_Open(src) != 0 ||
            RSET_IsEOF(src)) {
            LOGMSG(con, LOG_ERR, "No external data source defined for (%s.%s)", q, o);
            return nullptr;
        }
        e->qualifier = CON_Strdup(con, q);
        e->owner = CON_Strdup(con, o);
        // Has to come before the second read, because it supplies e->type, the key for both the
        // dialect and its functions.
        fill_source(con, src, e);
    }
    {
        Closing close{type};
        if (RSET_ParamText(type, 0, e->type != nullptr ? e->type : "") != 0 || RSET_Open(type) != 0 ||
            RSET_IsEOF(type)) {
            LOGMSG(con, LOG_ERR, "No data source type defined for (%s.%s) (type=%s)", q, o, e->type);
            return nullptr;
        }
        fill_dialect(con, type, e);
    }
    // Translations are optional, unlike source and dialect: with no prepared look-up or a failed
    // open, the record is still built, just with an empty function list.
    if (RSET* fn = cat->slot[CAT_SQL_EXTFUNC]) {
        Closing close{fn};
        if (RSET_ParamText(fn, 0, e->type != nullptr ? e->type : "") == 0 && RSET_Open(fn) == 0) {
            while (!RSET_IsEOF(fn)) {
                auto* f = static_cast<CAT_EXTFUNC*>(CON_Alloc(con, sizeof(CAT_EXTFUNC)));
                f->funcname = copy_text(con, fn, "funcname");
                f->newname = copy_present(con, fn, "newfuncname");
                f->translation = copy_present(con, fn, "translation");
                // Each row is put in front, so rows F1, F2, F3 give the chain F3, F2, F1, and a
                // search from the head meets the last row first.
                f->next = e->functions;
                e->functions = f;
                // A failed step ends the list early and keeps the functions read so far; the
                // record is still returned.
                if (RSET_Next(fn) != 0) break;
            }
        }
    }
    // Called with null keys, CON_External supplies the existing chain to link behind this record,
    // so it is asked before CON_AddExternal puts the record on the list.
    e->next = CON_External(con, nullptr, nullptr);
    CON_AddExternal(con, q, o, e);
    return e;
}
