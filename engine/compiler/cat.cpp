// cat.cpp - the catalog root, the table look-up through the prepared dictionary queries, the
// per-connection table cache and the entries' accessors.
#include "engine/compiler/cat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/types.h"
#include "engine/api/uf.h"
#include "engine/compiler/catacc.h"
#include "engine/compiler/catker.h"
#include "engine/datasource/ctemp.h"
#include "engine/datasource/ds.h"
#include "engine/api/rset.h"
#include "head/trap.h"
#include "head/view_iface.h"
#include "head/codes.h"

namespace {

// Resolves a table name to a CAT_TABLE entry holding its columns, indexes, driver and statistics.
// CAT_ExternalTable tries system tables, temporary tables and the connection's cache, then lets
// build read the dictionary through queries that CAT_Initialise prepared once per connection.
// Those cursors are shared by look-ups, so a Run must close one before it is used again. Cached
// entries live in connection memory and are copied for each later statement, while views live in
// the statement's memory. The accessors at the end read finished entries.
const char* const kOldSql[] = {
    "select * from kprtables where tabname=?",
    "select * from kprcolumns where tabid=? order by colno",
    "select * from kprindices where tabid=? order by idxname",
    "select * from kprsources where tabname=?",
    "select * from kpruser where user=?",
    "select * from kprauth where tabid=? order by user, colno",
    "select * from kpraltind where tabname=?",
    "select * from kprstats where tabname=? and indno=?",
    "select viewtext from kprviews where tabid=? order by seqno",
    "select seqno from kprviews where tabid=? and seqno=(select max(seqno) maxseqno from kprviews where tabid=?)",
};
// The position in this list is the slot number, so the order must follow the CAT_SQL constants.
// The first ten correspond to the old list, with the table and statistics queries limited to rows
// without a qualifier; the rest need a dictionary that has qualifiers.
const char* const kNewSql[] = {
    "select * from kprtables where qualifier is null and tabname=?",
    kOldSql[1], kOldSql[2], kOldSql[3], kOldSql[4], kOldSql[5], kOldSql[6],
    "select * from kprstats where qualifier is null and tabname=? and indno=?",
    kOldSql[8], kOldSql[9],
    "select * from kprtables where qualifier=? and owner=? and tabname=?",
    "select * from kprstats where qualifier=? and owner=? and tabname=? and indno=?",
    "select * from kprextsrc where qualifier=? and owner=?",
    "select * from kprexttype where type=?",
    "select * from kprextfunc where type=?",
    "select * from kprtables where tabname=?",
    "select owner from kprtables where qualifier=? and tabname=?",
};
// Catches a missing or extra query, but not two that were swapped.
static_assert(sizeof kNewSql / sizeof kNewSql[0] == CAT_SQL_SLOTS);

// One run of a prepared look-up; the cursor is closed on every path.
class Run {
public:
    // Borrows the prepared set and does not destroy it. Parameters are bound first, then Open is
    // called, then Row tells whether there is a current row.
    explicit Run(RSET* set) : set_(set) {}
    ~Run() { if (open_) RSET_Close(set_); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // A null text is bound as an empty one. A failed binding is only noted, so calls can be
    // chained; Open then reports it.
    Run& Text(int n, const char* v) { if (RSET_ParamText(set_, n, v != nullptr ? v : "") != 0) bad_ = true; return *this; }
    Run& Int(int n, int32_t v) { if (RSET_ParamInt(set_, n, v) != 0) bad_ = true; return *this; }
    // The flag is set before the attempt, so the destructor closes the cursor after a failed open
    // too.
    bool Open() { open_ = true; return !bad_ && RSET_Open(set_) == 0; }
    // True means that the step worked, not that a row was found; Row must be asked after it.
    bool Next() { return RSET_Next(set_) == 0; }
    bool Row() { return !RSET_IsEOF(set_); }
    RSET* set() { return set_; }
private:
    RSET* set_;
    bool open_ = false;
    bool bad_ = false;
};

// A column value without trailing blanks; NULL when the column is unknown.
bool text_of(RSET* set, const char* column, std::string* out) {
    const char* v = RSET_Text(set, column);
    if (v == nullptr) return false;
    out->assign(v);
    while (!out->empty() && out->back() == ' ') out->pop_back();
    return true;
}

bool int_of(RSET* set, const char* column, int32_t* out) {
    const char* v = RSET_Text(set, column);
    if (v == nullptr) return false;
    *out = int32_t(std::atol(v));
    return true;
}

// Copies name without trailing blanks, upper-cased unless as_typed; false when longer than max.
bool normalise(const char* in, bool as_typed, size_t max, std::string* out) {
    // A null name is treated as empty. The length is checked after trailing blanks are dropped,
    // and on failure *out keeps its old value.
    std::string s = in != nullptr ? in : "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.size() > max) return false;
    if (!as_typed)
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    *out = s;
    return true;
}

// Used for the row size estimate: character types count their declared length, every other type a
// flat 10.
int32_t col_size(const CAT_COLUMN& c) { return c.sqltype == 1 || c.sqltype == 12 || c.sqltype == -1 ? c.length : 10; }

// Where a look-up's entry lives: connection memory for the cache, else the statement's pool.
struct Memory {
    // Whatever a cached entry points to must come from the same memory, or it would dangle once
    // the statement that built it ends.
    CON* con;
    STMT* stmt;
    bool cached;
    void* get(size_t n) const { return cached ? CON_Alloc(con, n) : STMT_TmpAlloc(stmt, n); }
    char* copy(const std::string& s) const {
        auto* p = static_cast<char*>(get(s.size() + 1));
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
};

// The state of one CAT_ExternalTable call.
struct Lookup {
    // Filled by CAT_ExternalTable and changed on the way: default qualification and the search in
    // build may set the qualifier, the owner and the qualified flag, which then choose the query
    // slots.
    STMT* stmt;
    CON* con;
    Catalog* cat;
    std::string raw;                         // the name as given (trailing blanks dropped)
    std::string name, qualifier, owner;
    bool qualified = false;
};

// Returned in place of a pointer, so callers of CAT_ExternalTable must compare with these values
// before they dereference the result; null stands for not found or a dictionary error.
constexpr uintptr_t kAmbiguous = 1, kNoSource = 2;
CAT_TABLE* answer(uintptr_t code) { return reinterpret_cast<CAT_TABLE*>(code); }

// Default qualification of an unqualified name, or of a qualifier without owner (join engine).
// Returns false when the name is ambiguous (logged).
bool default_qualification(Lookup& l, const char* qualifier_arg, const char* owner_arg) {
    const char* current = CON_CurrentQualifier(l.con);
    const bool has_q = qualifier_arg != nullptr && *qualifier_arg != '\0';
    const bool has_o = owner_arg != nullptr && *owner_arg != '\0';
    // Without the join engine, while creating or in internal mode, the name is used exactly as
    // given.
    if (!l.con->JoinEngine || CON_IsCreating(l.con) != 0 || l.con->InternalMode) return true;
    // Goes on only for an unqualified name with a current qualifier, or for a qualifier without an
    // owner. A name given with both parts is left alone.
    if (!((current != nullptr && !has_q) || (has_q && !has_o))) return true;
    if (RSET* s = l.cat->slot[CAT_SQL_TABLE]) {
        Run r(s);
        std::string type;
        // A table the dictionary marks as type S stays unqualified, whatever the current qualifier
        // is.
        if (r.Text(0, l.name.c_str()).Open() && r.Row() && text_of(s, "tabtype", &type) && type == "S") return true;
    }
    if (!has_q) normalise(current, false, kCatQualMax, &l.qualifier);
    if (!has_o) {
        const char* def = CON_DefaultOwner(l.con);
        if (def != nullptr && *def != '\0') {
            normalise(def, false, kCatQualMax, &l.owner);
        } else if (RSET* s = l.cat->slot[CAT_SQL_QOWNER]) {
            // Without a default owner, the owner is taken from the dictionary, but only if exactly
            // one matches. No match leaves it empty, and the table row is then simply not found.
            Run r(s);
            if (r.Text(0, l.qualifier.c_str()).Text(1, l.name.c_str()).Open() && r.Row()) {
                std::string first, second;
                text_of(s, "owner", &first);
                if (r.Next() && r.Row()) {
                    text_of(s, "owner", &second);
                    LOGMSG(l.con, LOG_ERR, "Ambiguous table name %s - could be (%s.%s) or (%s.%s)", l.name,
                           l.qualifier, first, l.qualifier, second);
                    return false;
                }
                normalise(first.c_str(), false, kCatQualMax, &l.owner);
            }
        }
    }
    l.qualified = true;
    const char* local = CON_LocalQualifier(l.con);
    if (local != nullptr && has_q && cbeq(local, qualifier_arg)) {
        // An explicit qualifier that is the local one means a local table, so the look-up returns
        // to the unqualified queries. The caller then clears the owner as well.
        l.qualified = false;
        l.qualifier.clear();
    }
    return true;
}

// A copy of a cached entry for the requesting statement, its per-statement marks cleared.
CAT_TABLE* copy_of(STMT* stmt, const CAT_TABLE* c) {
    // The statement that first built an entry works on the cached one itself, so its marks may be
    // set there and are cleared in the copy. The arrays are duplicated because callers write to
    // them; the name strings and the external source stay shared with the cache.
    auto* t = static_cast<CAT_TABLE*>(STMT_TmpAlloc(stmt, sizeof(CAT_TABLE)));
    *t = *c;
    t->stmt = stmt;
    t->distinct = 0;
    t->cols = static_cast<CAT_COLUMN*>(STMT_TmpAlloc(stmt, sizeof(CAT_COLUMN) * size_t(c->ncols + 1)));
    for (int32_t i = 0; i < c->ncols; ++i) {
        t->cols[i] = c->cols[i];
        t->cols[i].used = 0;
        t->cols[i].selected = 0;
    }
    t->indexes = static_cast<CAT_INDEX*>(STMT_TmpAlloc(stmt, sizeof(CAT_INDEX) * size_t(c->nentries + 1)));
    for (int32_t i = 0; i < c->nentries; ++i) {
        t->indexes[i] = c->indexes[i];
        t->indexes[i].distinct = 0;
    }
    if (c->nalts > 0) {
        t->alts = static_cast<CAT_ALTINDEX*>(STMT_TmpAlloc(stmt, sizeof(CAT_ALTINDEX) * size_t(c->nalts)));
        for (int32_t i = 0; i < c->nalts; ++i) {
            t->alts[i] = c->alts[i];
            t->alts[i].distinct = 0;
        }
    }
    return t;
}

// The checks every hand-out of an ordinary table runs for its statement: the valid-table exit,
// the rights load and, for DELETE, the rights check.
void statement_checks(Lookup& l, CAT_TABLE* t) {
    // Runs for a cached entry as well as a new one, because the answer depends on the statement
    // and not on the table.
    if (t->type[0] == 'T') UF_ValidTable(l.con, l.stmt, t->name);
    if (!CON_GR_Security(l.con) || CON_BecomeDBA(l.con)) return;
    CAT_SetAccess(t, t->tabid);
    // Other statement types have their rights checked in CAT_Column as their columns are looked
    // up.
    if (STMT_Type(l.stmt) != CAT_RIGHT_DELETE) return;
    const bool other = STMT_Effective_Type(l.stmt) != CAT_RIGHT_DELETE;
    // The check must see the statement as the DELETE it really is, so a different effective type
    // is set aside and selected again on leaving.
    if (other) STMT_EffectiveRevert(l.stmt);
    ScopeExit back([&] { if (other) STMT_EffectiveSelect(l.stmt); });
    CAT_GetAccess(t, t->ncols > 0 ? &t->cols[0] : nullptr);
}

bool bad_row(CON* con, const char* what, const char* name) {
    LOGMSG(con, LOG_DBG, "Bad %s row for table %s", what, name);
    return false;
}

// Fills the columns in number order and requires exactly the count from the table row. The caller
// must have allocated ncols + 1 elements.
bool read_columns(Lookup& l, CAT_TABLE* t, const Memory& m) {
    RSET* s = l.cat->slot[CAT_SQL_COLUMNS];
    int32_t filled = 0;
    bool ok = s != nullptr;
    if (ok) {
        Run r(s);
        ok = r.Int(0, t->tabid).Open();
        int32_t previous = 0;
        for (; ok && r.Row(); ok = r.Next()) {
            int32_t colno = 0, type = 0, length = 0, scale = 0, notnull = 0;
            std::string name;
            ok = int_of(s, "colno", &colno) && int_of(s, "coltype", &type) && int_of(s, "collength", &length) &&
                 int_of(s, "colscale", &scale) && int_of(s, "notnull", &notnull) && text_of(s, "colname", &name);
            // The rows are sorted, so a number above ncols ends the reading. This is no error in
            // itself; the count check after the loop decides.
            if (!ok || colno < 0 || colno > t->ncols) break;
            // Number 0 is kept for ROWID, which add_rowid appends later.
            if (colno == 0) continue;
            // Numbers rise strictly: a repeated one is a damaged row, never a second column.
            if (colno <= previous || filled == t->ncols) return bad_row(l.con, "KPRCOLUMNS", t->name);
            previous = colno;
            CAT_COLUMN& c = t->cols[filled++];
            c.number = colno;
            c.name = m.copy(name);
            c.sqltype = type;
            c.length = length != 0 ? length : SQLPrecision(type, 0);
            c.scale = scale;
            // Hidden means exactly 4, while the two properties below test single bits: a value of
            // 5 is a visible column that is not nullable.
            c.hidden = notnull == 4;
            c.nullable = (notnull & 1) == 0;
            c.equality_only = (notnull & kCatEqualityOnly) != 0;
            c.updatable = t->type[0] != 'V';
            t->rowsize += col_size(c);
        }
    }
    if (!ok) {
        LOGMSG(l.con, LOG_DBG, "Error in KPRCOLUMNS result set");
        return false;
    }
    if (filled != t->ncols) {
        LOGMSG(l.con, LOG_DBG, "Column mismatch - found %d columns, expected %d", filled, t->ncols);
        return false;
    }
    return true;
}

// A part value names a column of the table (0: ROWID).
bool part_ok(const CAT_TABLE* t, int32_t colno) { return colno >= 0 && colno <= t->ncols; }

// Relies on the columns being read already, since part numbers are checked against ncols. Rows
// beyond nindexes are ignored; too few make the look-up fail.
bool read_indexes(Lookup& l, CAT_TABLE* t, const Memory& m) {
    RSET* s = l.cat->slot[CAT_SQL_INDEXES];
    int32_t filled = 0;
    if (t->nindexes == 0) return true;
    bool ok = s != nullptr;
    if (ok) {
        Run r(s);
        ok = r.Int(0, t->tabid).Open();
        // The part columns are read by position from here on, so they must follow one another in
        // the result.
        const int first = ok ? RSET_ColNoByName(s, "part1") : 0;
        if (ok && first < 0) {
            LOGMSG(l.con, LOG_DBG, "KPRINDICES error finding 'part1'");
            return false;
        }
        for (; ok && r.Row() && filled < t->nindexes; ok = r.Next()) {
            CAT_INDEX& ind = t->indexes[filled];
            std::string name, type;
            int32_t nparts = 0;
            ok = text_of(s, "idxname", &name) && text_of(s, "idxtype", &type) && int_of(s, "npart", &nparts);
            if (!ok) break;
            // Bounds the fixed parts array and the result row: with part1 at column 5 and three
            // parts, columns 5 to 7 are read, so at least 8 must exist.
            if (nparts < 0 || nparts > kCatMaxParts || first + nparts > RSET_NumCols(s))
                return bad_row(l.con, "KPRINDICES", t->name);
            ind.name = m.copy(name);
            ind.unique = !type.empty() && (type[0] == 'U' || type[0] == 'u');
            ind.dummy = !type.empty() && (type[0] == 'X' || type[0] == 'x');
            ind.nparts = nparts;
            for (int32_t k = 0; k < nparts; ++k) {
                const char* v = RSET_TextN(s, first + k);
                int32_t p = v != nullptr ? int32_t(std::atol(v)) : 0;
                // The sign carries the direction: -3 means column 3, descending. A null value
                // becomes 0, the ROWID column.
                ind.descending[k] = p < 0;
                if (p < 0) p = -p;
                if (!part_ok(t, p)) return bad_row(l.con, "KPRINDICES", t->name);
                ind.parts[k] = p;
            }
            ++filled;
        }
    }
    if (!ok) {
        LOGMSG(l.con, LOG_DBG, "KPRINDICES result set error");
        return false;
    }
    if (filled < t->nindexes) {
        LOGMSG(l.con, LOG_DBG, "Not enough indices found (%d of %d)", filled, t->nindexes);
        return false;
    }
    return true;
}

// Joins the numbered text pieces of the view and hands the result to ViewParse. The view gets its
// own statement and lives in the requesting statement's memory, which is why build does not cache
// views.
bool read_view(Lookup& l, CAT_TABLE* t) {
    auto* v = static_cast<CAT_VIEW*>(STMT_TmpAlloc(l.stmt, sizeof(CAT_VIEW)));
    t->view = v;
    v->stmt = STMT_NewView(l.con, l.stmt, v);
    t->driver = DS_Lookup(l.con, "$$VIEW");
    // Holds until the function returns, so ViewParse runs in internal mode too.
    ScopedSet<int32_t> internal(l.con->InternalMode, 1);
    RSET* last = l.cat->slot[CAT_SQL_VIEWLAST];
    RSET* pieces = l.cat->slot[CAT_SQL_VIEWTEXT];
    int32_t seqno = 0;
    bool ok = last != nullptr && pieces != nullptr;
    if (ok) {
        Run r(last);
        // The query has two placeholders for the same table id, one of them in its subquery.
        ok = r.Int(0, t->tabid).Int(1, t->tabid).Open();
        if (ok && !r.Row()) {
            LOGMSG(l.con, LOG_ERR, "No view text defined for %s", t->name);
            return false;
        }
        ok = ok && int_of(last, "seqno", &seqno);
    }
    // Every piece holds at most 64 characters: a larger last number is no text of ours.
    constexpr int32_t kMaxPieces = 1 << 16;
    // The number comes from the file and decides how much text is accepted, so it is bounded
    // first: 65536 pieces of 64 characters are 4 MiB.
    if (ok && (seqno < 0 || seqno >= kMaxPieces)) return bad_row(l.con, "KPRVIEWS", t->name);
    std::string text;
    if (ok) {
        const size_t room = size_t(seqno + 1) * kCatViewPiece;
        Run r(pieces);
        ok = r.Int(0, t->tabid).Open();
        int32_t n = 0;
        for (; ok && r.Row(); ok = r.Next()) {
            std::string piece;
            const char* p = RSET_TextN(pieces, 0);
            if (p == nullptr) { ok = false; break; }
            piece = p;
            // Pieces are numbered from 0, so a last number of 2 allows three of them.
            if (++n > seqno + 1 || piece.size() > size_t(kCatViewPiece)) return bad_row(l.con, "KPRVIEWS", t->name);
            text += piece;
            // A short piece gets one blank, so that its last word does not run into the next
            // piece: "select a" and "from t" become "select a from t ".
            if (piece.size() < size_t(kCatViewPiece)) text += ' ';
        }
        if (text.size() > room + size_t(n)) return bad_row(l.con, "KPRVIEWS", t->name);
    }
    if (!ok) {
        LOGMSG(l.con, LOG_DBG, "KPRVIEW result set error");
        return false;
    }
    // A leading asterisk is a flag in front of the text and must go before the text is parsed.
    if (!text.empty() && text[0] == '*') {
        v->check = 1;
        text.erase(0, 1);
    }
    v->text = static_cast<char*>(STMT_TmpAlloc(l.stmt, text.size() + 1));
    std::memcpy(v->text, text.c_str(), text.size() + 1);
    ViewParse(l.stmt, t->name, v);
    return true;
}

bool read_source(Lookup& l, CAT_TABLE* t) {
    ScopedSet<int32_t> internal(l.con->InternalMode, 1);
    // The built-in driver is the default; a row in the sources table replaces it by the driver it
    // names.
    t->driver = DS_Lookup(l.con, "$$KPR");
    if (RSET* s = l.cat->slot[CAT_SQL_SOURCE]) {
        Run r(s);
        std::string source;
        bool ok = r.Text(0, l.name.c_str()).Open();
        if (ok && r.Row()) ok = text_of(s, "source", &source);
        if (!ok) {
            LOGMSG(l.con, LOG_DBG, "KPRSOURCE result set error");
            return false;
        }
        if (r.Row()) t->driver = DS_Lookup(l.con, source.c_str());
    }
    // Compares the final driver, so a table whose source row names the built-in driver gets a
    // ROWID as well.
    t->rowid = t->driver == DS_Lookup(l.con, "$$KPR");
    return true;
}

// Uses the spare element that build allocates behind the columns and the indexes, so it may run
// only once, after both were read. The index has a single part that stays 0, which is the number
// of the ROWID column.
void add_rowid(CAT_TABLE* t) {
    CAT_COLUMN& c = t->cols[t->ncols++];
    c = CAT_COLUMN{};
    c.number = 0;
    c.name = "ROWID";
    c.sqltype = 4;
    CAT_INDEX& ind = t->indexes[t->nentries++];
    ind = CAT_INDEX{};
    ind.unique = 1;
    ind.nparts = 1;
    ind.name = "ROWID";
    ++t->nindexes;
}

// Alternative key orders; a failing read leaves none.
bool read_alternatives(Lookup& l, CAT_TABLE* t, const Memory& m) {
    RSET* s = l.cat->slot[CAT_SQL_ALTIND];
    // The query knows only the plain table name, so qualified tables have no alternatives.
    if (l.qualified || s == nullptr || !l.con->AlternativeIndex) return true;
    ScopedSet<int32_t> internal(l.con->InternalMode, 1);
    int32_t count = 0;
    {
        // The first run only counts the rows. Its scope closes the cursor before the second run
        // opens the same set.
        Run r(s);
        bool ok = r.Text(0, l.name.c_str()).Open();
        for (; ok && r.Row(); ok = r.Next()) ++count;
        if (!ok || count == 0) return true;
    }
    auto* alts = static_cast<CAT_ALTINDEX*>(m.get(sizeof(CAT_ALTINDEX) * size_t(count)));
    int32_t filled = 0;
    Run r(s);
    bool ok = r.Text(0, l.name.c_str()).Open();
    // The filled test keeps to the counted size if the second run finds more rows than the first.
    for (; ok && r.Row() && filled < count; ok = r.Next()) {
        CAT_ALTINDEX& a = alts[filled];
        std::string unique;
        ok = int_of(s, "realidx", &a.realidx) && text_of(s, "unique", &unique) && int_of(s, "npart", &a.nparts);
        if (!ok) break;
        // The real index must be one of the table's own (the ROWID index is not).
        if (a.realidx < 0 || a.realidx >= t->nentries - (t->rowid ? 1 : 0) || a.nparts < 0 || a.nparts > kCatMaxParts)
            return bad_row(l.con, "KPRALTIND", t->name);
        a.unique = !unique.empty() && (unique[0] == 'U' || unique[0] == 'u');
        for (int32_t k = 0; k < a.nparts; ++k) {
            const std::string col = "part" + std::to_string(k + 1);
            ok = int_of(s, col.c_str(), &a.parts[k]);
            if (!ok) break;
            if (!part_ok(t, a.parts[k])) return bad_row(l.con, "KPRALTIND", t->name);
        }
        if (!ok) break;
        ++filled;
    }
    // A read that fails here costs only the alternatives, whereas a row with impossible values has
    // already made the whole look-up fail.
    if (!ok) return true;
    t->alts = alts;
    t->nalts = filled;
    return true;
}

// Loads the statistics value for each part of each index; a missing row leaves zeros. A read error
// ends the work silently and keeps what was loaded so far.
void read_statistics(Lookup& l, CAT_TABLE* t) {
    RSET* s = l.cat->slot[l.qualified ? CAT_SQL_QSTATS : CAT_SQL_STATS];
    if (s == nullptr || l.con->IndexStats == 0) return;
    ScopedSet<int32_t> internal(l.con->InternalMode, 1);
    // The position in the index array serves as the index number in the query, and the ROWID entry
    // is included.
    for (int32_t i = 0; i < t->nentries; ++i) {
        CAT_INDEX& ind = t->indexes[i];
        Run r(s);
        if (l.qualified) r.Text(0, l.qualifier.c_str()).Text(1, l.owner.c_str()).Text(2, l.name.c_str()).Int(3, i);
        else r.Text(0, l.name.c_str()).Int(1, i);
        if (!r.Open()) return;
        for (int32_t k = 0; k < ind.nparts; ++k) {
            const std::string col = "part" + std::to_string(k + 1);
            if (!r.Row()) ind.values[k] = 0;
            else if (!int_of(s, col.c_str(), &ind.values[k])) return;
        }
    }
    // Comes last, because the alternatives' values are computed from those of the real indexes.
    if (t->nalts > 0) CAT_AltStatistics(t);
}

// Reads the table row and builds the entry from it. Answers 0 on a dictionary error.
CAT_TABLE* build(Lookup& l) {
    // The order of steps matters: columns before the rights check and the indexes, ROWID before
    // the alternatives, and the cache last, so that only a complete entry is shared.
    RSET* s = l.cat->slot[l.qualified ? CAT_SQL_QTABLE : CAT_SQL_TABLE];
    if (s == nullptr) {
        LOGMSG(l.con, LOG_DBG, "KPRTAB RSET Failure");
        return nullptr;
    }
    int32_t ncols = 0, nindexes = 0, nrows = 0, tabid = 0;
    std::string type;
    bool found = false;
    // The second pass runs only when an unqualified name was not found and the search over all
    // qualifiers gave one table; its qualifier and owner are then used with the qualified query.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        Run r(s);
        if (l.qualified) r.Text(0, l.qualifier.c_str()).Text(1, l.owner.c_str()).Text(2, l.name.c_str());
        else r.Text(0, l.name.c_str());
        if (!r.Open()) {
            LOGMSG(l.con, LOG_DBG, "KPRTAB RSET Failure");
            return nullptr;
        }
        if (r.Row()) {
            if (!int_of(s, "ncols", &ncols) || !int_of(s, "nindices", &nindexes) || !int_of(s, "nrows", &nrows) ||
                !int_of(s, "tabid", &tabid) || !text_of(s, "tabtype", &type)) {
                LOGMSG(l.con, LOG_DBG, "KPRTAB RSET Failure");
                return nullptr;
            }
            found = true;
            break;
        }
        // Not under the local qualifier: the only table of that name in any qualifier.
        RSET* any = l.cat->slot[CAT_SQL_ANYQUAL];
        // A name that already carries a qualifier is not searched for elsewhere, and the search is
        // made once at most.
        if (pass == 1 || !l.con->JoinEngine || !l.qualifier.empty() || any == nullptr) return nullptr;
        Run a(any);
        std::string q1, o1, q2, o2;
        if (!a.Text(0, l.name.c_str()).Open() || !a.Row()) {
            LOGMSG(l.con, LOG_DBG, "Could not find table %s in any Q.A.* syntax", l.name);
            return nullptr;
        }
        text_of(any, "qualifier", &q1);
        text_of(any, "owner", &o1);
        // A second row means the plain name fits several tables, so the user must qualify it; the
        // log names the first two.
        if (a.Next() && a.Row()) {
            text_of(any, "qualifier", &q2);
            text_of(any, "owner", &o2);
            LOGMSG(l.con, LOG_ERR, "Ambiguous table name %s - could be (%s.%s) or (%s.%s)", l.name, q1, o1, q2, o2);
            return answer(kAmbiguous);
        }
        if (!normalise(q1.c_str(), false, kCatQualMax, &l.qualifier) ||
            !normalise(o1.c_str(), false, kCatQualMax, &l.owner))
            return nullptr;
        l.qualified = true;
        s = l.cat->slot[CAT_SQL_QTABLE];
        if (s == nullptr) return nullptr;
    }
    if (!found) return nullptr;
    // A layout no table of ours can have is a damaged row, never an allocation size.
    constexpr int32_t kMaxColumns = 32767;
    // Both counts size allocations below, so they are checked before any memory is taken.
    if (ncols < 0 || ncols > kMaxColumns || nindexes < 0 || nindexes > kMaxColumns) {
        bad_row(l.con, "KPRTABLES", l.name.c_str());
        return nullptr;
    }
    const bool view = !l.qualified && type[0] == 'V';
    // A view is built in the statement's pool even when caching is on.
    const Memory m{l.con, l.stmt, l.con->CacheTables != 0 && !view};
    auto* t = static_cast<CAT_TABLE*>(m.get(sizeof(CAT_TABLE)));
    t->stmt = l.stmt;
    t->name = m.copy(l.name);
    t->ncols = ncols;
    t->nindexes = t->nentries = nindexes;
    t->nrows = nrows;
    t->tabid = tabid;
    std::snprintf(t->type, sizeof t->type, "%s", type.c_str());
    // One element more than the dictionary says, for the ROWID column; the index array below has
    // the same reserve.
    t->cols = static_cast<CAT_COLUMN*>(m.get(sizeof(CAT_COLUMN) * size_t(ncols + 1)));
    t->indexes = static_cast<CAT_INDEX*>(m.get(sizeof(CAT_INDEX) * size_t(nindexes + 1)));
    if (!read_columns(l, t, m)) return nullptr;
    statement_checks(l, t);
    if (!read_indexes(l, t, m)) return nullptr;
    if (view) {
        if (!read_view(l, t)) return nullptr;
    } else if (!l.qualified) {
        if (!read_source(l, t)) return nullptr;
    } else {
        t->driver = DS_Lookup(l.con, "$$QSS");
        t->external = ExternalLookup(l.con, l.qualifier.c_str(), l.owner.c_str());
        // The table is known but its external source is not, and the caller can tell this from a
        // missing table.
        if (t->external == nullptr) return answer(kNoSource);
    }
    if (t->rowid) add_rowid(t);
    if (!read_alternatives(l, t, m)) return nullptr;
    read_statistics(l, t);
    if (m.cached && t->type[0] != 'S')
        CON_AddTable(l.con, l.qualifier.c_str(), l.owner.c_str(), t->name, t, 0, nullptr);
    return t;
}

// Searches by column number, not by position. An unknown column gives 0, as does ROWID, which has
// no length set.
int32_t column_length(const CAT_TABLE* t, int32_t number) {
    for (int32_t i = 0; i < t->ncols; ++i)
        if (t->cols[i].number == number) return t->cols[i].length;
    return 0;
}

// Binds the texts in order from parameter 0. An error looks the same as no row.
bool run_exists(RSET* set, std::initializer_list<const char*> params) {
    Run r(set);
    int n = 0;
    for (const char* p : params) r.Text(n++, p);
    return r.Open() && r.Row();
}

}  // namespace

// ---- the root ----------------------------------------------------------------------------------

void CAT_Initialise(CON* con, int prepare) {
    // The root is made once per connection and attached before the kernel catalog is made, since
    // that call receives just the connection.
    if (CON_Catalog(con) == nullptr) {
        auto* cat = static_cast<Catalog*>(CON_Alloc(con, sizeof(Catalog)));
        cat->con = con;
        CON_SetCatalog(con, cat);
        CATKER_MakeKernelCatalog(con);
    }
    // With prepare 0 only the root is set up and the query slots stay as they are.
    if (!prepare) return;
    Catalog* cat = CON_Catalog(con);
    // Drops the queries of an earlier preparation, so that the call can be repeated. It also nulls
    // each slot, which matters below when only part of them is filled.
    CAT_Free(con);
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    // The probe finds out whether the dictionary has qualifiers. If not, only the slots before
    // CAT_SQL_QTABLE are prepared, the others stay null, and the join engine is switched off.
    if (RSET* probe = RSET_Create(con, "select qualifier, owner from kprtables")) {
        RSET_Destroy(probe);
        for (int i = 0; i < CAT_SQL_SLOTS; ++i) cat->slot[i] = RSET_Create(con, kNewSql[i]);
    } else {
        for (int i = 0; i < CAT_SQL_QTABLE; ++i) cat->slot[i] = RSET_Create(con, kOldSql[i]);
        CON_SetJoinEngine(con, 0);
    }
}

void CAT_Free(CON* con) {
    Catalog* cat = CON_Catalog(con);
    if (cat == nullptr) return;
    for (RSET*& s : cat->slot) {
        if (s != nullptr) RSET_Destroy(s);
        // Look-ups test a slot for null, so it must not keep the destroyed set.
        s = nullptr;
    }
}

// ---- look-ups ----------------------------------------------------------------------------------

CAT_TABLE* CAT_ExternalTable(STMT* stmt, const char* qualifier, const char* owner, const char* name) {
    // Tries the cheap sources first and reads the dictionary last. The result is null, one of the
    // special codes or an entry belonging to the statement.
    CON* con = STMT_Connection(stmt);
    if (CON_Catalog(con) == nullptr) CAT_Initialise(con, 1);
    Lookup l{stmt, con, CON_Catalog(con), {}, {}, {}, {}};
    const bool has_q = qualifier != nullptr && *qualifier != '\0';
    if (!has_q) {
        // System and temporary tables are found only without a qualifier. The shared entry itself
        // is handed out with its statement replaced, neither copied nor passed to
        // statement_checks.
        if (CAT_TABLE* t = is_system_table(con, l.cat->sets, name)) {
            t->stmt = stmt;
            std::snprintf(t->type, sizeof t->type, "S");
            return t;
        }
        if (CAT_TABLE* t = TEMP_Table(con, name)) {
            t->stmt = stmt;
            return t;
        }
    }
    // Names longer than the dictionary holds are refused: a cut name could name another table.
    if (!normalise(name, true, kCatNameMax, &l.raw) || !normalise(name, false, kCatNameMax, &l.name) ||
        !normalise(qualifier, false, kCatQualMax, &l.qualifier) || !normalise(owner, false, kCatQualMax, &l.owner)) {
        LOGMSG(con, LOG_DBG, "Table name too long: %s", name != nullptr ? name : "");
        return nullptr;
    }
    l.qualified = has_q;
    if (!default_qualification(l, qualifier, owner)) return answer(kAmbiguous);
    // Done after default qualification, because a name that became qualified there follows this
    // setting too. The cache key then holds the name as typed.
    if (l.qualified && con->CaseSensitiveEXTTables) l.name = l.raw;
    // An unqualified row is found by name alone, so its cache key has no owner.
    if (!l.qualified) l.owner.clear();
    if (con->CacheTables) {
        if (auto* c = static_cast<CAT_TABLE*>(CON_Table(con, l.qualifier.c_str(), l.owner.c_str(), l.name.c_str(), 0, 0))) {
            CAT_TABLE* t = copy_of(stmt, c);
            // The rights loaded for an earlier statement do not count for this one, so the checks
            // are made again on the copy.
            statement_checks(l, t);
            return t;
        }
    }
    return build(l);
}

CAT_TABLE* CAT_Table(STMT* stmt, const char* owner, const char* name) {
    return CAT_ExternalTable(stmt, nullptr, owner, name);
}

void* CAT_Proc(STMT*, const char*, const char*) { return nullptr; }

// Asks only whether a row exists, without building an entry. The names are bound as given: no
// upper-casing, no default qualifier and no search elsewhere.
int CAT_IsFullTable(STMT* stmt, const char* qualifier, const char* owner, const char* name) {
    CON* con = STMT_Connection(stmt);
    Catalog* cat = CON_Catalog(con);
    if (cat == nullptr) return 0;
    if (qualifier != nullptr && *qualifier != '\0') {
        RSET* s = cat->slot[CAT_SQL_QTABLE];
        return s != nullptr && run_exists(s, {qualifier, owner != nullptr ? owner : "", name}) ? 1 : 0;
    }
    RSET* s = cat->slot[CAT_SQL_TABLE];
    return s != nullptr && run_exists(s, {name}) ? 1 : 0;
}

int CAT_IsFullIndex(STMT* stmt, const char* qualifier, const char* owner, const char* index) {
    CON* con = STMT_Connection(stmt);
    const bool has_q = qualifier != nullptr && *qualifier != '\0';
    // No slot is kept for a search by index name, so this query is prepared and destroyed in each
    // call.
    const char* text = has_q ? "select * from kprindices where qualifier=? and owner=? and idxname=?"
                       : con->JoinEngine ? "select * from kprindices where qualifier is null and idxname=?"
                                         : "select * from kprindices where idxname=?";
    RSET* s = RSET_Create(con, text);
    if (s == nullptr) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_TEMP_FILE_ERROR);
    bool found = false, ok = false;
    {
        // Declared before the Run, so it is destroyed after it: the cursor is closed first and the
        // set dropped second. The error is raised only after this block, when both are gone.
        ScopeExit drop([&] { RSET_Destroy(s); });
        Run r(s);
        if (has_q) r.Text(0, qualifier).Text(1, owner != nullptr ? owner : "").Text(2, index);
        else r.Text(0, index);
        ok = r.Open();
        found = ok && r.Row();
    }
    if (!ok) STMT_ODBCError(__FILE__, __LINE__, stmt, SQLSTATE_TEMP_FILE_ERROR);
    return found ? 1 : 0;
}

void CAT_DropCached(CON* con, const char* name) { CON_DropTable(con, name, 0); }

CAT_COLUMN* CAT_Column(CAT_TABLE* table, const char* name, int nocheck) {
    for (int32_t i = 0; i < table->ncols; ++i) {
        CAT_COLUMN* c = &table->cols[i];
        if (!cbeq(c->name, name)) continue;
        // Marks the column as used even with nocheck, and before the rights check, so
        // CAT_GetAccess already sees the mark.
        c->used = 1;
        CON* con = table->stmt != nullptr ? STMT_Connection(table->stmt) : nullptr;
        if (!nocheck && con != nullptr && CON_GR_Security(con) && !CON_BecomeDBA(con)) CAT_GetAccess(table, c);
        return c;
    }
    return nullptr;
}

// Counts only indexes that have parts. With part counts 2, 0 and 1, n = 1 gives the third entry,
// so n is not always the array position.
CAT_INDEX* CAT_Index(CAT_TABLE* t, int n) {
    int seen = 0;
    for (int32_t i = 0; i < t->nentries; ++i) {
        if (t->indexes[i].nparts == 0) continue;
        if (seen++ == n) return &t->indexes[i];
    }
    return nullptr;
}

int CAT_GetIndByName(CAT_TABLE* t, const char* name) {
    if (t == nullptr || name == nullptr) return -1;
    // A real name wins over a number: only if no index has that name is the text compared with the
    // decimal numbers from 0. The result is a number for CAT_Index.
    for (int32_t i = 0; i < t->nindexes; ++i) {
        CAT_INDEX* ind = CAT_Index(t, i);
        if (ind != nullptr && cbeq(ind->name, name)) return i;
    }
    for (int32_t i = 0; i < t->nindexes; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", int(i));
        if (cbeq(digits, name)) return i;
    }
    return -1;
}

// Estimates the values of an alternative order from its real index by comparing key lengths. For
// each alternative prefix it consumes real parts until they are at least as long, then
// interpolates. If the real parts run out first, the last value is taken unchanged.
void CAT_AltStatistics(CAT_TABLE* t) {
    for (int32_t a = 0; a < t->nalts; ++a) {
        CAT_ALTINDEX& alt = t->alts[a];
        const CAT_INDEX& real = t->indexes[alt.realidx];
        int32_t want = 0, have = 0, used = 0;
        for (int32_t k = 0; k < alt.nparts; ++k) {
            want += column_length(t, alt.parts[k]);
            while (used < real.nparts && have < want) have += column_length(t, real.parts[used++]);
            // Nothing consumed happens when the first alternative part has no length, as with
            // ROWID; the value then stays unknown, which is 0.
            const int32_t v = used > 0 ? real.values[used - 1] : 0;
            if (v == 0) { alt.values[k] = 0; continue; }
            // The alternative prefix ends inside the last real part consumed: move back toward the
            // value of the shorter real prefix in proportion to the overshoot.
            const int32_t last = column_length(t, real.parts[used - 1]);
            // With just one real part consumed, the shorter prefix is empty and counts as one
            // value.
            const int32_t prev = used > 1 ? real.values[used - 2] : 1;
            const int32_t over = have - want;
            // Real parts of length 10 and 10 with values 100 and 1000, and an alternative part of
            // length 15: both are consumed, the overshoot is 5, and the result is 1000 - 900 * 5 /
            // 10 = 550. The product is taken in 64 bits because two 32-bit factors could overflow.
            alt.values[k] = last > 0 && over > 0 ? int32_t(v - int64_t(v - prev) * over / last) : v;
        }
    }
}

// ---- accessors ---------------------------------------------------------------------------------

const char* CAT_TableName(CAT_TABLE* t) { return t->name; }
int32_t CAT_NumIndex(CAT_TABLE* t) { return t->nindexes; }
int32_t CAT_TableType(CAT_TABLE* t) { return t->driver; }
int32_t CAT_NumRows(CAT_TABLE* t) { return t->nrows; }
int32_t CAT_EstimatedRowSize(CAT_TABLE* t) { return t->rowsize; }
// Includes the ROWID column once it has been added; CAT_NumRealColumns leaves it out.
int32_t CAT_NumColumns(CAT_TABLE* t) { return t->ncols; }
int32_t CAT_NumActiveCols(CAT_TABLE* t) { return t->ncols; }
int32_t CAT_NumRealColumns(CAT_TABLE* t) {
    int32_t n = 0;
    for (int32_t i = 0; i < t->ncols; ++i) n += t->cols[i].number != 0;
    return n;
}
int32_t CAT_NumAlts(CAT_TABLE* t) { return t->nalts; }
CAT_ALTINDEX* CAT_AltIndex(CAT_TABLE* t, int n) { return n >= 0 && n < t->nalts ? &t->alts[n] : nullptr; }
// Gives write access to the entry's own field; copy_of resets it for each statement that gets a
// cached table.
int32_t* CAT_TabDistinct(CAT_TABLE* t) { return &t->distinct; }
CAT_EXTSRC* CAT_External(CAT_TABLE* t) { return t->external; }
CAT_VIEW* CAT_View(CAT_TABLE* t) { return t->view; }
// Despite the parameter list of its neighbours, n is the position from 0 and not the number stored
// in the column; ROWID comes last.
CAT_COLUMN* CAT_ColumnByNumber(CAT_TABLE* t, int n) { return n >= 0 && n < t->ncols ? &t->cols[n] : nullptr; }
int32_t CAT_Selected(CAT_TABLE* t, int n) { return n >= 0 && n < t->ncols ? t->cols[n].selected : 0; }

int32_t CAT_ColumnNumber(CAT_COLUMN* c) { return c->number; }
const char* CAT_ColumnName(CAT_COLUMN* c) { return c->name; }
int32_t CAT_ColumnSQLType(CAT_COLUMN* c) { return c->sqltype; }
int32_t CAT_ColumnPrecision(CAT_COLUMN* c) { return c->length; }
int32_t CAT_ColumnScale(CAT_COLUMN* c) { return c->scale; }
int32_t CAT_ColumnHidden(CAT_COLUMN* c) { return c->hidden; }
int32_t CAT_ColumnNotUsed(CAT_COLUMN* c) { return !c->used; }
void CAT_SetColumnUsed(CAT_COLUMN* c) { c->used = 1; }
int32_t CAT_ColumnUpdatable(CAT_COLUMN* c) { return c->updatable; }
int32_t CAT_ColumnNullable(CAT_COLUMN* c) { return c->nullable; }

int32_t CAT_IndUnique(CAT_INDEX* i) { return i->unique; }
int32_t CAT_IndDummy(CAT_INDEX* i) { return i->dummy; }
int32_t CAT_IndNumPart(CAT_INDEX* i) { return i->nparts; }
// The answer 0 is ambiguous: it is the ROWID column or a part that does not exist, so callers
// should stay below CAT_IndNumPart.
int32_t CAT_IndPartColno(CAT_INDEX* i, int k) { return k >= 0 && k < i->nparts ? i->parts[k] : 0; }
// Searches by the stored number, unlike CAT_ColumnByNumber, and accepts a null table.
int32_t CAT_ColEqualityOnly(CAT_TABLE* t, int colno) {
    for (int32_t i = 0; t != nullptr && i < t->ncols; ++i)
        if (t->cols[i].number == colno) return t->cols[i].equality_only;
    return 0;
}
int32_t CAT_IndPartDesc(CAT_INDEX* i, int k) { return k >= 0 && k < i->nparts ? i->descending[k] : 0; }
// A 0 also means that no statistics were loaded for the part.
int32_t CAT_IndPartValues(CAT_INDEX* i, int k) { return k >= 0 && k < i->nparts ? i->values[k] : 0; }
int32_t* CAT_NDistinct(CAT_INDEX* i) { return &i->distinct; }

int32_t CAT_AltUnique(CAT_ALTINDEX* a) { return a->unique; }
int32_t CAT_AltNumPart(CAT_ALTINDEX* a) { return a->nparts; }
// A direct position in the index array, which differs from a CAT_Index number as soon as an index
// without parts comes before it.
int32_t CAT_AltOrig(CAT_ALTINDEX* a) { return a->realidx; }
int32_t CAT_AltPartColNo(CAT_ALTINDEX* a, int k) { return k >= 0 && k < a->nparts ? a->parts[k] : 0; }
int32_t CAT_AltPartValues(CAT_ALTINDEX* a, int k) { return k >= 0 && k < a->nparts ? a->values[k] : 0; }
int32_t* CAT_ANDistinct(CAT_ALTINDEX* a) { return &a->distinct; }
