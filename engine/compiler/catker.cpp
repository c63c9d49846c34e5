// catker.cpp - kernel table definitions, system-table sets built from CREATE texts, bootstrap rows.
#include "engine/compiler/catker.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/symbols.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/kpr.h"
#include "engine/api/rset.h"
#include "head/trap.h"
#include "head/codes.h"

namespace {

// ---- the built-in definitions ------------------------------------------------------------------

// "part1 smallint, ... part64 smallint" with the given separator after each part.
std::string part_columns(const char* sep_after_last) {
    // The caller picks the ending because the old text closes with ")" and the new one with ",)".
    // With 64 parts the old kprindices has 6 + 64 columns and the new one 7 + 64, before ROWID is
    // added.
    std::string s;
    for (int k = 1; k <= kCatMaxParts; ++k) {
        s += "part" + std::to_string(k) + " smallint";
        s += k < kCatMaxParts ? ", " : sep_after_last;
    }
    return s;
}

// The two strings are composed at run time, and entry 2 of each array borrows their characters
// through c_str(), so they must live as long as the arrays. The other texts are literals.
struct KernelTexts {
    std::string old_indices, new_indices;
    CAT_TABDEF old_defs[kCatOldKernelTables];
    CAT_TABDEF new_defs[kCatNewKernelTables];
};

// The old format knows a table by its name alone, so tabname is unique here. In kNewTablesIdx it
// is not, since one name may occur under several qualifiers and owners; uniqueness moves to
// tabunique.
const char* const kOldTablesIdx[] = {"create unique index tabid on kprtables (tabid)",
                                     "create unique index tabname on kprtables (tabname)"};
const char* const kColumnsIdx[] = {"create unique index column on kprcolumns(tabid,colno)"};
const char* const kOldIndicesIdx[] = {"create unique index idxname on kprindices (idxname)",
                                      "create index idxtab on kprindices (tabid)"};
const char* const kSourcesIdx[] = {"create unique index tabsource on kprsources(tabname)"};
const char* const kNewTablesIdx[] = {"create unique index tabid on kprtables (tabid)",
                                     "create index tabname on kprtables (tabname,qualifier,owner)",
                                     "create unique index tabunique on kprtables (qualifier,owner,tabname)"};
const char* const kNewIndicesIdx[] = {
    "create unique index idxfullname on kprindices (qualifier,owner,idxname,tabid)",
    "create index idxname on kprindices (idxname)", "create index idxtab on kprindices (tabid)"};

const KernelTexts& kernel_texts() {
    // Built on the first call and kept for the rest of the process, so connections can hold plain
    // pointers into the arrays without copying them.
    static const KernelTexts k = [] {
        KernelTexts t;
        t.old_indices = "create table kprindices (idxname char (40), owner char (15), tabid smallint,\t"
                        "idxtype char (1), ndistinct integer, npart smallint, " + part_columns(")");
        // The comma after the last column is kept: dictionaries made with it store it so.
        t.new_indices = "create table kprindices (qualifier char(30), idxname char(128), owner char(15),\t"
                        "tabid smallint, idxtype char(1), ndistinct integer, npart smallint, " +
                        part_columns(",)");
        // A definition's place in the array becomes its entry number in the "KERNEL" set, so
        // kprindices is entry 2 in both formats. The number before the index array must match that
        // array's length, because it is the loop bound wherever the texts are run or parsed.
        t.old_defs[0] = {"create table kprtables (tabname char (30), owner char (15), tabid smallint,\t"
                         "tabtype char (15), ncols smallint, nindices smallint, nrows integer)",
                         2, kOldTablesIdx};
        t.old_defs[1] = {"create table kprcolumns (colname char (30), tabid smallint, colno smallint,\t"
                         "coltype smallint, collength integer, colscale smallint, notnull smallint)",
                         1, kColumnsIdx};
        t.old_defs[2] = {t.old_indices.c_str(), 2, kOldIndicesIdx};
        t.old_defs[3] = {"create table kprsources (tabname char (30), source char (10), path char (64))",
                         1, kSourcesIdx};
        t.new_defs[0] = {"create table kprtables (qualifier char(30), owner char(15), tabname char(128),\t"
                         "tabid smallint, tabtype char(15), ncols smallint, nindices smallint, nrows integer)",
                         3, kNewTablesIdx};
        t.new_defs[1] = {"create table kprcolumns (colname char(128), tabid smallint, colno smallint,\t"
                         "coltype smallint, collength integer, colscale smallint, notnull smallint)",
                         1, kColumnsIdx};
        t.new_defs[2] = {t.new_indices.c_str(), 3, kNewIndicesIdx};
        t.new_defs[3] = {"create table kprsources (tabname char(128), source char(10), path char(64))",
                         1, kSourcesIdx};
        // The single column is as wide as kCatBootRowMax, the longest row CATKER_BootRows makes.
        // There is no index text, so the entry ends up with the ROWID index alone.
        t.new_defs[4] = {"create table kprbootstrap (boot char(78))", 0, nullptr};
        return t;
    }();
    return k;
}

// ---- building a set ----------------------------------------------------------------------------

char* upper_copy(CON* con, const char* text) {
    // A null text becomes an empty string, so callers get a string they can read. The cast to
    // unsigned char is needed because toupper is undefined for negative char values.
    char* s = CON_Strdup(con, text != nullptr ? text : "");
    for (char* p = s; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

// Items of a parse-tree list in text order (the list holds the newest first).
template <typename T>
std::vector<T*> in_order(PtList* list) {
    std::vector<T*> v;
    // Inserting in front reverses the list: items linked as c, b, a come out as a, b, c. Column
    // numbers and index parts are counted from this order. The vector holds pointers into the
    // parse tree and is no longer usable once that tree is gone.
    for (PtList* l = list; l != nullptr; l = l->next) v.insert(v.begin(), static_cast<T*>(l->item));
    return v;
}

// Thrown by parse_as and build_entry and caught in CAT_AddSysTables, which keeps it apart from
// ErrorTrap so that a bad text and a failed build report different SQLSTATEs.
struct DefinitionError {};   // the text does not parse as what it must be

PTNODE* parse_as(STMT* stmt, const char* text, int object) {
    PTNODE* root = nullptr;
    try {
        root = PT_RootNode(ParseSQL(stmt, text, -3));
    } catch (const ErrorTrap&) {
        // The parser's own trap is turned into DefinitionError, so a syntax error and a statement
        // of the wrong kind end in the same SQLSTATE.
        throw DefinitionError{};
    }
    // This refuses statements that are not CREATE; the subkind test below refuses a CREATE of the
    // wrong object, such as an index text where a table is required.
    if (root == nullptr || root->kind != SYM_CREATE) throw DefinitionError{};
    const int32_t sub = object == SYM_TABLE ? static_cast<PtCreTab*>(root)->subkind
                                            : static_cast<PtCreInd*>(root)->subkind;
    if (sub != object) throw DefinitionError{};
    return root;
}

void set_rowid_column(CAT_COLUMN* c) {
    *c = CAT_COLUMN{};
    // Number 0 keeps ROWID apart from the text's columns, which count from 1. The ROWID index
    // refers to it by the same 0 in parts[0].
    c->number = 0;
    c->name = "ROWID";
    c->sqltype = 4;
    c->length = 10;
    c->updatable = 1;
    c->nullable = 1;
}

void set_rowid_index(CAT_INDEX* ind) {
    *ind = CAT_INDEX{};
    ind->unique = 1;
    ind->nparts = 1;
    ind->parts[0] = 0;
    ind->name = "ROWID";
}

// Turns one definition into a catalog entry in connection memory: the table text gives the
// columns, then each further text is parsed with the same statement and its part names are
// resolved to column numbers. ROWID is added last to both arrays. A text that does not fit leaves
// by DefinitionError.
CAT_TABLE* build_entry(CON* con, STMT* stmt, const CAT_TABDEF& def) {
    auto* ct = static_cast<PtCreTab*>(parse_as(stmt, def.create, SYM_TABLE));
    const std::vector<PtColDef*> cols = in_order<PtColDef>(ct->coldefs);
    auto* t = static_cast<CAT_TABLE*>(CON_Alloc(con, sizeof(CAT_TABLE)));
    t->name = upper_copy(con, ct->name);
    // ROWID is counted in. kprbootstrap with its one column gets ncols 2, holding BOOT and then
    // ROWID.
    t->ncols = int32_t(cols.size()) + 1;
    t->cols = static_cast<CAT_COLUMN*>(CON_Alloc(con, sizeof(CAT_COLUMN) * size_t(t->ncols + 1)));
    for (size_t i = 0; i < cols.size(); ++i) {
        CAT_COLUMN& c = t->cols[i];
        c.number = int32_t(i) + 1;
        c.name = upper_copy(con, cols[i]->name);
        c.sqltype = cols[i]->sqltype;
        c.length = cols[i]->precision;
        c.scale = cols[i]->scale;
        c.updatable = 1;
        c.nullable = 1;
    }
    // ROWID stands last in the array although its number is 0, so position and number differ for
    // it. Loops that want just the text's columns stop at c + 1 < ncols.
    set_rowid_column(&t->cols[cols.size()]);
    // Both counts start equal and include the ROWID index. verify_indices may lower nindexes
    // later, while nentries keeps the length of the array.
    t->nindexes = t->nentries = def.nextra + 1;
    t->indexes = static_cast<CAT_INDEX*>(CON_Alloc(con, sizeof(CAT_INDEX) * size_t(t->nentries + 1)));
    for (int32_t i = 0; i < def.nextra; ++i) {
        auto* ci = static_cast<PtCreInd*>(parse_as(stmt, def.extra[i], SYM_INDEX));
        CAT_INDEX& ind = t->indexes[i];
        ind.unique = ci->unique;
        ind.dummy = ci->dummy;
        ind.name = upper_copy(con, ci->index != nullptr ? ci->index->table : "");
        const std::vector<PtIndPart> parts = [&] {
            std::vector<PtIndPart> v;
            for (PtIndPart* p : in_order<PtIndPart>(ci->parts)) v.push_back(*p);
            return v;
        }();
        // The upper bound protects the fixed parts array. An empty list is refused too, because
        // nparts 0 is the mark verify_indices uses for a disabled index.
        if (parts.empty() || parts.size() > size_t(kCatMaxParts)) throw DefinitionError{};
        for (size_t k = 0; k < parts.size(); ++k) {
            // Stays -1 when no column matches. In the new kprtables, "tabname,qualifier,owner"
            // resolves to 3, 1, 2. ROWID lies outside the search, so an index text naming it is
            // refused.
            int32_t number = -1;
            // The table's parse tree is gone with this parse: match against the entry's columns.
            for (int32_t c = 0; c + 1 < t->ncols; ++c)
                if (cbeq(t->cols[c].name, parts[k].name)) { number = c + 1; break; }
            if (number < 0) throw DefinitionError{};
            ind.parts[k] = number;
            ind.descending[k] = parts[k].descending;
        }
        ind.nparts = int32_t(parts.size());
    }
    set_rowid_index(&t->indexes[def.nextra]);
    t->driver = DS_Lookup(con, "$$KPR");
    t->rowid = 1;
    return t;
}

Catalog* catalog_of(CON* con) {
    // The catalog is made on first need, so sets can be added to a connection that has none yet.
    if (CON_Catalog(con) == nullptr) CAT_Initialise(con, 0);
    return CON_Catalog(con);
}

// Index partitions of a system table, checked once per connection.
void verify_indices(CON* con, CAT_TABLE* t) {
    // The loop stops before the last index, ROWID, which is not checked. An index without a
    // partition stays in the array with nparts 0 and is merely counted out: of 4 entries with one
    // missing, nindexes becomes 3 and nentries stays 4.
    int32_t disabled = 0;
    for (int32_t i = 0; i + 1 < t->nentries; ++i) {
        CAT_INDEX& ind = t->indexes[i];
        if (ind.nparts == 0) { ++disabled; continue; }
        uint8_t parts[kCatMaxParts];
        // The partition check takes column positions from 0 while the entry numbers them from 1,
        // so parts 3,1,2 are passed as 2,0,1.
        for (int32_t k = 0; k < ind.nparts; ++k) parts[k] = uint8_t(ind.parts[k] - 1);
        if (!KPR_VerifyIndex(con, t->name, ind.nparts, parts)) {
            LOGMSG(con, LOG_DBG, "System table %s: index %s has no partition", t->name, ind.name);
            ind.nparts = 0;
            ++disabled;
        }
    }
    t->nindexes = t->nentries - disabled;
    t->verified = 1;
}

// ---- bootstrap ----------------------------------------------------------------------------------

bool blank(char c) { return c == ' ' || c == '\t'; }

// Where the next row ends, for a text of more than 77 characters: before a blank at 77 down to
// 41 that follows a non-blank (so the row does not end in a blank and the blank begins the next
// row); else 40 characters, shortened to end in a non-blank.
size_t cut_at(const char* p) {
    // Going down from 77 makes the row as long as possible. With a blank at 60 alone the row is 60
    // characters; with blanks at 70 and 71, 71 is passed over because a blank precedes it, and 70
    // is taken. The caller must pass more than 77 characters, since p[77] is read at once.
    for (size_t i = kCatBootRowMax - 1; i >= 41; --i)
        if (blank(p[i]) && !blank(p[i - 1])) return i;
    // No usable blank was found, so a word is split. If character 39 is a blank the row shrinks to
    // 39 characters and that blank opens the next row, where trimming of stored values cannot lose
    // it.
    size_t k = 40;
    while (k > 0 && blank(p[k - 1])) --k;
    if (k > 0) return k;
    // Forty blanks: the row runs on to the first non-blank (41..77 hold no blank here).
    return blank(p[40]) ? 42 : 41;
}

const CAT_TABDEF* defs_of(CON* con) { return static_cast<const CAT_TABDEF*>(CON_KTabDef(con)); }

}  // namespace

// The same address comes back on each call. CATKER_AmendBootInfo compares against it to tell
// built-in definitions from ones read back, so these must not return copies.
const CAT_TABDEF* CATKER_OldDefinitions() { return kernel_texts().old_defs; }
const CAT_TABDEF* CATKER_NewDefinitions() { return kernel_texts().new_defs; }

void CATKER_SetKernelDefaults(CON* con) {
    // Both flags are needed: an existing dictionary starts from the old layout even with
    // CreateMXJKPR on, until statements read from kprbootstrap replace the definitions.
    const bool fresh = CON_KPRCreate(con) && con->CreateMXJKPR;
    CON_SetKTabDef(con, const_cast<CAT_TABDEF*>(fresh ? CATKER_NewDefinitions() : CATKER_OldDefinitions()));
    CON_SetNKTabDef(con, fresh ? kCatNewKernelTables : kCatOldKernelTables);
}

void CATKER_MakeKernelCatalog(CON* con) {
    // Definitions already on the connection, such as those gathered by CATKER_AmendBootInfo, are
    // kept; the defaults fill in when there are none.
    if (CON_KTabDef(con) == nullptr) CATKER_SetKernelDefaults(con);
    CAT_AddSysTables(con, defs_of(con), CON_NKTabDef(con), "KERNEL");
}

int32_t CATKER_NumKernelTables(CON* con) { return CON_NKTabDef(con); }

CAT_TABLE* CATKER_KernelTableN(CON* con, int32_t n) {
    CAT_TABLE** set = CAT_GetSysTables(con, "KERNEL");
    if (set == nullptr || n < 0) return nullptr;
    // CAT_GetSysTables returns the array without its length, so the set is found again by its
    // array pointer to bound n. With the five new-format tables, n = 5 gives null.
    for (CAT_SYSSET* s = catalog_of(con)->sets; s != nullptr; s = s->next)
        if (s->tables == set) return n < s->ntables ? set[n] : nullptr;
    return nullptr;
}

void CATKER_CreateKernelTables(CON* con) {
    ScopedSet<int32_t> internal(con->InternalMode, 1);
    // The choice rests on CreateMXJKPR and takes the built-in texts directly, not the definitions
    // hanging on the connection.
    if (con->CreateMXJKPR) CAT_CreateSysTables(con, CATKER_NewDefinitions(), kCatNewKernelTables);
    else CAT_CreateSysTables(con, CATKER_OldDefinitions(), kCatOldKernelTables);
}

std::vector<std::string> CATKER_BootRows(const char* text) {
    std::vector<std::string> rows;
    const char* p = text != nullptr ? text : "";
    size_t left = std::strlen(p);
    while (left > 0) {
        std::string row;
        // Up to 77 characters fit with the closing ";" in one row of 78. A text of 78 goes to the
        // cutter instead and, without blanks, becomes 40 characters and then 38 plus ";".
        if (left <= size_t(kCatBootRowMax - 1)) {
            row.assign(p, left);
            row += ';';
            left = 0;
        } else {
            const size_t n = cut_at(p);
            row.assign(p, n);
            p += n;
            left -= n;
        }
        // Tabs can be replaced after the cut because cut_at already treats them as blanks, so the
        // cut falls in the same place either way.
        for (char& c : row)
            if (c == '\t') c = ' ';
        rows.push_back(row);
    }
    return rows;
}

void CATKER_InsertBootStrap(CON* con) {
    if (!con->CreateMXJKPR) return;
    RSET* set = RSET_Create(con, "insert into kprbootstrap values (?)");
    if (set == nullptr) CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_INTERNAL_SQL);
    ScopeExit drop([&] { RSET_Destroy(set); });
    const CAT_TABDEF* defs = defs_of(con);
    for (int32_t d = 0; d < CON_NKTabDef(con); ++d) {
        // Each table's text goes in ahead of its index texts. CATKER_AmendBootInfo attaches an
        // index to the table read last, so another order would give indexes to the wrong table.
        std::vector<const char*> texts{defs[d].create};
        for (int32_t i = 0; i < defs[d].nextra; ++i) texts.push_back(defs[d].extra[i]);
        for (const char* text : texts)
            for (const std::string& row : CATKER_BootRows(text)) {
                RSET_ParamText(set, 0, row.c_str());
                if (RSET_Execute(set) != 0) CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_INTERNAL_SQL);
            }
    }
}

void CATKER_AmendBootInfo(CON* con, const char* statement) {
    const CAT_TABDEF* old = defs_of(con);
    int32_t count = CON_NKTabDef(con);
    // Built-in definitions are dropped at the first statement read back instead of being extended;
    // later statements find an array made here and add to it.
    if (old == CATKER_OldDefinitions() || old == CATKER_NewDefinitions() || old == nullptr) count = 0;
    const char* text = statement != nullptr ? statement : "";
    // The comparison is case-sensitive, so "CREATE TABLE" is refused, as are an empty and a null
    // text.
    if (std::strncmp(text, "create", 6) != 0) CON_Error(__FILE__, __LINE__, con, 0, "Bootstrap Error");
    // Stored texts may be spaced otherwise than ours: "create", blanks, then the object word.
    const char* word = text + 6;
    while (blank(*word)) ++word;
    // At least one blank must follow "create", so "createtable" is not taken for a table, and the
    // test after the word keeps out names like "tablespace". Anything else beginning with "create"
    // is filed as a further text; whether it is an index is settled when build_entry parses it.
    const bool table = word > text + 6 && std::strncmp(word, "table", 5) == 0 && (blank(word[5]) || word[5] == '\0');
    if (!table && count == 0) CON_Error(__FILE__, __LINE__, con, 0, "Bootstrap Error");
    const char* copy = CON_Strdup(con, text);
    // A new array is made because the old one is treated as read-only. It has room for one more
    // definition, which the index case leaves unused.
    auto* defs = static_cast<CAT_TABDEF*>(CON_Alloc(con, sizeof(CAT_TABDEF) * size_t(count + 1)));
    for (int32_t i = 0; i < count; ++i) defs[i] = old[i];
    if (table) {
        defs[count++] = {copy, 0, nullptr};
    } else {
        // The definition was copied, but its extra pointer still leads to the earlier array. That
        // array is copied too before the new text is appended, so nextra 1 becomes an array of
        // two.
        CAT_TABDEF& last = defs[count - 1];
        auto* extra = static_cast<const char**>(CON_Alloc(con, sizeof(char*) * size_t(last.nextra + 1)));
        for (int32_t i = 0; i < last.nextra; ++i) extra[i] = last.extra[i];
        extra[last.nextra] = copy;
        last.extra = extra;
        ++last.nextra;
    }
    // Pointer and count are replaced together, after the last check, so a refused statement leaves
    // the connection's definitions as they were.
    CON_SetKTabDef(con, defs);
    CON_SetNKTabDef(con, count);
}

int CAT_AddSysTables(CON* con, const CAT_TABDEF* defs, int32_t count, const char* name) {
    Catalog* cat = catalog_of(con);
    STMT* stmt = STMT_New(con);
    ScopeExit destroy([&] { STMT_Destroy(stmt); });
    auto* set = static_cast<CAT_SYSSET*>(CON_Alloc(con, sizeof(CAT_SYSSET)));
    set->name = upper_copy(con, name);
    // At least one slot is asked for, so an empty set still has an array and CAT_GetSysTables can
    // answer non-null for it.
    set->tables = static_cast<CAT_TABLE**>(CON_Alloc(con, sizeof(CAT_TABLE*) * size_t(count > 0 ? count : 1)));
    // The set goes to the end of the chain, so in a search from the start a table of an earlier
    // set wins over one of the same name here. It is linked before its entries are built and stays
    // linked if building fails.
    CAT_SYSSET** tail = &cat->sets;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = set;
    const char* state = nullptr;
    {
        ScopedSet<int32_t> internal(con->InternalMode, 1);
        try {
            for (int32_t i = 0; i < count; ++i) {
                set->tables[i] = build_entry(con, stmt, defs[i]);
                // Raised once the entry is in place, so readers bounded by ntables do not meet an
                // unfilled slot, even after a failure part way through.
                set->ntables = i + 1;
            }
        } catch (const DefinitionError&) {
            state = SQLSTATE_SYSTABLE_DEFINITION;
        } catch (const ErrorTrap&) {
            state = SQLSTATE_SYSTABLE_BUILD;
        }
    }
    // The error is raised outside the inner block, after InternalMode has been put back, and not
    // from within the handlers.
    if (state != nullptr) CON_ODBCError(__FILE__, __LINE__, con, state);
    return 0;
}

int32_t CAT_CreateSysTables(CON* con, const CAT_TABDEF* defs, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        CON_ExecuteSQL(con, defs[i].create);
        // The index statements run after their own CREATE TABLE, because they name the table it
        // makes.
        for (int32_t k = 0; k < defs[i].nextra; ++k) CON_ExecuteSQL(con, defs[i].extra[k]);
    }
    return count;
}

CAT_TABLE** CAT_GetSysTables(CON* con, const char* name) {
    // Unlike catalog_of, this does not create a catalog: a connection without one simply has no
    // sets, and the answer is null.
    Catalog* cat = CON_Catalog(con);
    for (CAT_SYSSET* s = cat != nullptr ? cat->sets : nullptr; s != nullptr; s = s->next)
        if (cbeq(s->name, name)) return s->tables;
    return nullptr;
}

CAT_TABLE* is_system_table(CON* con, CAT_SYSSET* first, const char* name) {
    for (CAT_SYSSET* s = first; s != nullptr; s = s->next)
        for (int32_t i = 0; i < s->ntables; ++i) {
            CAT_TABLE* t = s->tables[i];
            if (!cbeq(t->name, name)) continue;
            // While the dictionary is being created its index partitions may not exist yet, and
            // checking would disable them for good. The check is put off to the first look-up
            // after creation, as verified stays unset until then.
            if (CON_IsCreating(con) == 0 && !t->verified) verify_indices(con, t);
            return t;
        }
    return nullptr;
}
