// gendet.cpp - statement details of UPDATE, INSERT, DELETE, LOCK and the transaction statements,
// and the descriptors of CREATE, DROP and ALTER.
#include "engine/compiler/gendet.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/code.h"
#include "engine/compiler/gen.h"
#include "engine/compiler/gensel.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/datasource/tio.h"
#include "engine/exec/opcodes.h"

namespace {

// Turns resolved parse trees into the records a statement carries to execution. For a changed
// table these hold the query that finds the rows and, for UPDATE and INSERT, a byte program that
// stores the new values; for DDL they are descriptors with copied names, columns and index parts.
// A generator fills its detail completely before STMT_SetDetail hangs it on the statement, so a
// step that leaves through the error trap attaches nothing. Programs share the statement's one
// work buffer and are built one after the other. A view's table record comes before its key index,
// which takes its column names from it.
constexpr int kViewIndexUnique = 85;   // the unique flag a view's key index is stored with
// An ordered insert with more sort columns fails, while a view with a longer key just gets no
// index; exactly 64 parts pass in both.
constexpr int kMaxIndexParts = 64;     // parts the dictionary keeps of one index
// The type a view column falls back to when UNION members disagree.
constexpr int32_t kSqlChar = 1;        // SQL type CHAR

// Copies n bytes into n + 1 and writes no terminator, so it relies on STMT_Alloc returning zeroed
// memory. Null stays null, which marks things not written, such as the cursor of a searched
// UPDATE.
char* copy_text(STMT* stmt, const char* s) {
    if (s == nullptr) return nullptr;
    const size_t n = std::strlen(s);
    auto* c = static_cast<char*>(STMT_Alloc(stmt, n + 1));
    std::memcpy(c, s, n);
    return c;
}

// Names of DDL descriptors are kept upper case: the dictionary stores them so.
char* copy_upper(STMT* stmt, const char* s) {
    char* c = copy_text(stmt, s);
    // The loop tests p itself because copy_text hands null through. The inner cast is needed since
    // toupper is undefined for the negative values a plain char can have.
    for (char* p = c; p != nullptr && *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return c;
}

// A qualifier or owner: none when not written.
char* copy_upper_or_none(STMT* stmt, const char* s) {
    return s != nullptr && *s != 0 ? copy_upper(stmt, s) : nullptr;
}

// One zeroed byte is the empty string, so this too needs STMT_Alloc to clear what it returns.
char* empty_text(STMT* stmt) { return static_cast<char*>(STMT_Alloc(stmt, 1)); }

// The finished program of the work buffer, copied into main memory; the buffer is emptied.
uint8_t* finish_program(STMT* stmt, CODE* code) {
    // The program has to be closed before its length is taken, or OP_END would be missing from the
    // copy.
    CODE_End(code);
    const size_t n = CODE_Len(code);
    uint8_t* program = nullptr;
    if (n > 0) {
        program = static_cast<uint8_t*>(STMT_Alloc(stmt, n));
        std::memcpy(program, CODE_Code(code), n);
    }
    // Emptied only now, because the copy above still reads from the buffer.
    CODE_Init(code);
    return program;
}

// A fresh work buffer for one program (whatever an earlier step left in it is not ours).
CODE* start_program(STMT* stmt) {
    // The buffer belongs to the statement and not to the call: starting a second program before
    // finish_program has run on the first would wipe the first.
    CODE* code = STMT_Code(stmt);
    CODE_Init(code);
    return code;
}

// Appends a value's code; a value that gives none would store garbage, so it fails.
void gen_value(STMT* stmt, CODE* code, PTNODE* value) {
    // Growth of the buffer is the test of success: an equal length afterwards means no code was
    // produced.
    const size_t before = CODE_Len(code);
    GEN_GenExpr(value, code, nullptr);
    if (CODE_Len(code) == before) {
        const std::string text = "Generating expression " + std::to_string(value ? value->kind : 0);
        GenStmtError(stmt, text.c_str());
    }
}

// Ends one assignment: the opcode, a 0 operand and the target column, as in OP_STORE_COLUMN 0 2.
// Target columns count from 1.
void store_column(CODE* code, int32_t column) {
    CODE_Gen(code, OP_STORE_COLUMN);
    CODE_Gen(code, 0);
    CODE_GenColumn(code, static_cast<uint32_t>(column));
}

// ---- views ----

// The query blocks of a UNION tree, left to right.
void union_members(PTNODE* node, std::vector<PtQuery*>& out, bool& distinct_union) {
    if (node == nullptr) return;
    // The flag is raised but not cleared here, so the caller starts it at false; one UNION without
    // ALL at some level of the tree raises it.
    if (node->kind == SYM_UNION) {
        auto* u = static_cast<PtUnion*>(node);
        if (!u->all) distinct_union = true;
        // Left before right keeps the order written, and the first block found is the one that
        // names and types a view's columns.
        union_members(u->left, out, distinct_union);
        union_members(u->right, out, distinct_union);
        return;
    }
    out.push_back(static_cast<PtQuery*>(node));
}

// The visible select items of a block in select-list order (hidden ones are the block's own).
std::vector<PtSitem*> visible_items(PtQuery* q) {
    std::vector<PtSitem*> items;
    for (int i = 0, n = PT_ListCount(q->select); i < n; ++i) {
        auto* s = static_cast<PtSitem*>(PT_ListAt(q->select, i));
        if (!s->hidden) items.push_back(s);
    }
    return items;
}

// Keeps the hidden items, which the GROUP BY rule of gen_viewind has to see.
std::vector<PtSitem*> all_items(PtQuery* q) {
    std::vector<PtSitem*> items;
    for (int i = 0, n = PT_ListCount(q->select); i < n; ++i) items.push_back(static_cast<PtSitem*>(PT_ListAt(q->select, i)));
    return items;
}

// A plain column of table `tabno` of its own block, or NULL.
PtColumn* plain_column(PTNODE* e, int32_t tabno) {
    if (e == nullptr || e->kind != SYM_COLUMN) return nullptr;
    auto* c = static_cast<PtColumn*>(e);
    // Table numbers are compared only for columns of the block itself; a reference to an outer
    // block is refused even when the number is equal.
    return c->outer == 0 && c->tabno == tabno ? c : nullptr;
}

// View column positions (0-based) that make the key of a one-member view whose FROM tables all
// have a unique index over plain select items; empty when some table has none.
std::vector<int> key_items(PtQuery* q, const std::vector<PtSitem*>& items) {
    // One flag per view column merges the parts of several tables, without duplicates and in view
    // order.
    std::vector<bool> key(items.size(), false);
    PtTabexp* te = q->tabexp;
    if (te == nullptr || te->ntables == 0) return {};
    for (int t = 0; t < te->ntables; ++t) {
        PtTabref* ref = te->tables[t];
        if (ref == nullptr || !CAT_IsEntry(ref->cat)) return {};
        CAT_INDEX* best = nullptr;
        for (int i = 0; i < CAT_NumIndex(ref->cat); ++i) {
            CAT_INDEX* ind = CAT_Index(ref->cat, i);
            // An index with no parts must be skipped here, because the loop over its parts would
            // find nothing missing and call it covered.
            if (!CAT_IndUnique(ind) || CAT_IndDummy(ind) || CAT_IndNumPart(ind) == 0) continue;
            bool covered = true;
            for (int k = 0; k < CAT_IndNumPart(ind) && covered; ++k) {
                const int32_t colno = CAT_IndPartColno(ind, k);
                bool found = false;
                for (PtSitem* s : items) {
                    // Only a bare column covers a part; an expression such as a + 1 gives null.
                    PtColumn* c = plain_column(s->expr, ref->tabno);
                    if (c != nullptr && c->colno == colno) found = true;
                }
                covered = found;
            }
            // The strict comparison keeps the first of equally short indexes. With items e, d, a
            // and unique indexes on (a) and (d, e), both are covered and (a) wins with one part.
            if (covered && (best == nullptr || CAT_IndNumPart(ind) < CAT_IndNumPart(best))) best = ind;
        }
        // One table without a key spoils the whole result, since several of its rows could join to
        // the same key of the others.
        if (best == nullptr) return {};
        // Marks each position that shows a part of the chosen index; a column selected twice marks
        // both. Items e, d with an index on (d, e) mark 0 and 1, so the key reads e, d.
        for (size_t p = 0; p < items.size(); ++p) {
            PtColumn* c = plain_column(items[p]->expr, ref->tabno);
            if (c == nullptr) continue;
            for (int k = 0; k < CAT_IndNumPart(best); ++k)
                if (CAT_IndPartColno(best, k) == c->colno) key[p] = true;
        }
    }
    std::vector<int> out;
    for (size_t p = 0; p < key.size(); ++p)
        if (key[p]) out.push_back(static_cast<int>(p));
    return out;
}

// Makes the whole row the key: n = 3 gives 0, 1, 2.
std::vector<int> every_column(size_t n) {
    std::vector<int> out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<int>(i));
    return out;
}

}  // namespace

// ---- errors ----

void GenStmtError(STMT* stmt, const char* text) {
    // Posted first, because control does not come back from the trap. The file and line recorded
    // are those of this function for each caller, so the text has to tell the cases apart.
    STMT_PostError(__FILE__, __LINE__, stmt, "37000", 0, text);
    STMT_ErrorTrap(stmt);
}

// ---- byte code of SET lists and inserted values ----

uint8_t* gen_uset(Ptree* tree, PtUpdate* node) {
    STMT* stmt = PT_Stmt(tree);
    CODE* code = start_program(stmt);
    for (int i = 0, n = PT_ListCount(node->set); i < n; ++i) {
        auto* item = static_cast<PtUpdItem*>(PT_ListAt(node->set, i));
        // A scalar subquery is referred to by its slot and not expanded in place, so it bypasses
        // gen_value.
        if (item->value != nullptr && item->value->kind == SYM_SELECT) {
            const int slot = gen_subqref(static_cast<PtQuery*>(item->value));
            // Has to be caught before the cast to one byte, which would turn -1 into slot 255.
            if (slot < 0) GenStmtError(stmt, "Generating expression 270");
            CODE_Gen(code, OP_SCALAR_SUBQUERY);
            CODE_Gen(code, static_cast<uint8_t>(slot));
        } else {
            gen_value(stmt, code, item->value);
        }
        store_column(code, item->colno);
    }
    return finish_program(stmt, code);
}

uint8_t* gen_ins_code(Ptree* tree, int32_t ncols, const int32_t* colnos, PtList* values) {
    STMT* stmt = PT_Stmt(tree);
    CODE* code = start_program(stmt);
    // With a as column 1 and d as column 2, INSERT (d, a) VALUES (?, 5) has colnos 2, 1: the
    // parameter is stored into column 2, then 5 into column 1.
    for (int32_t i = 0; i < ncols; ++i) {
        if (values != nullptr) {
            gen_value(stmt, code, static_cast<PTNODE*>(PT_ListAt(values, i)));
        } else {
            // Source columns count from 0 and target columns from 1, so without a column list
            // source 0 goes to target 1.
            CODE_Gen(code, OP_SUBQUERY_COLUMN);
            CODE_Gen(code, 0);
            CODE_GenColumn(code, static_cast<uint32_t>(i));
        }
        store_column(code, colnos != nullptr ? colnos[i] : i + 1);
    }
    return finish_program(stmt, code);
}

// ---- UPDATE, INSERT, DELETE, LOCK ----

namespace {

// The changed table: the query's own table 0 (its FROM list starts with the target), the one
// whose row buffer the SET program stores into and whose row the query positions, so the write
// changes the row that was found.
TAB* target_of(STMT* stmt, QRY* query) {
    // GenStmtError does not return, so the next line can count on the query and its first table.
    if (query == nullptr || query->ntables < 1 || query->tables[0] == nullptr) GenStmtError(stmt, "Generating expression 0");
    return query->tables[0];
}

}  // namespace

// The query is made first because target_of takes the table from it. The cursor name keeps its
// case and stays null for a searched UPDATE.
void GenUpdate(Ptree* tree, PTNODE* node) {
    STMT* stmt = PT_Stmt(tree);
    auto* u = static_cast<PtUpdate*>(node);
    auto* d = static_cast<UpdateDetail*>(STMT_Alloc(stmt, sizeof(UpdateDetail)));
    d->stmt = stmt;
    d->query = MakeQuery(stmt, u->query, 0);
    d->target = target_of(stmt, d->query);
    d->set_code = gen_uset(tree, u);
    d->cursor = copy_text(stmt, u->cursor);
    STMT_SetDetail(stmt, STMT_UPDATE, d);
}

// Serves both VALUES and SELECT; a null value list makes the program read the subquery's row. The
// fields source and ordered are set only for a SELECT with an ORDER BY and otherwise keep the zero
// from STMT_Alloc.
void GenInsert(Ptree* tree, PTNODE* node) {
    STMT* stmt = PT_Stmt(tree);
    auto* ins = static_cast<PtInsert*>(node);
    auto* d = static_cast<InsertDetail*>(STMT_Alloc(stmt, sizeof(InsertDetail)));
    d->stmt = stmt;
    d->target = MakeQuery(stmt, ins->query, 0);
    d->values_code = gen_ins_code(tree, ins->ncols, ins->columns != nullptr ? ins->colnos : nullptr, ins->values);
    if (ins->select != nullptr && ins->order != nullptr) {
        // The rows of the SELECT are collected in the order asked for before they are inserted.
        d->source = MakeQuery(stmt, ins->select, 0);
        const int n = PT_ListCount(ins->order);
        // The sort columns become the parts of one index, so their number is checked before the
        // table is cloned: 64 pass, 65 fail.
        if (n > kMaxIndexParts) GenStmtError(stmt, "Too many columns for an ordered insert");
        TAB* ordered = CloneTable(stmt, d->source->result, 1, nullptr, 0);
        TAB_AddIndex(ordered, 0, 0, n, 0);
        for (int i = 0; i < n; ++i) {
            auto* o = static_cast<PtOitem*>(PT_ListAt(ins->order, i));
            // Positions count the result columns from 0: SELECT k, a with ORDER BY k DESC, a gives
            // part 0 descending and part 1 ascending.
            TAB_SetIndPart(ordered, 0, i, o->position, o->descending);
        }
        // The table is initialised last, once index, type and buffers are set, and d->ordered is
        // assigned only if that returned 0.
        TAB_SetType(ordered, CON_TemporaryType(STMT_Connection(stmt)));
        TAB_AllocBuffers(ordered);
        if (TIO_Initialise(ordered) != 0) {
            const std::string text = std::string("Unable to initialise table '") + (TAB_Name(ordered) ? TAB_Name(ordered) : "") + "'";
            GenStmtError(stmt, text.c_str());
        }
        d->ordered = ordered;
    }
    STMT_SetDetail(stmt, STMT_INSERT, d);
}

// Follows GenUpdate without a SET program: the row the query is positioned on is the one removed.
void GenDelete(Ptree* tree, PTNODE* node) {
    STMT* stmt = PT_Stmt(tree);
    auto* del = static_cast<PtDelete*>(node);
    auto* d = static_cast<DeleteDetail*>(STMT_Alloc(stmt, sizeof(DeleteDetail)));
    d->stmt = stmt;
    d->query = MakeQuery(stmt, del->query, 0);
    d->target = target_of(stmt, d->query);
    d->cursor = copy_text(stmt, del->cursor);
    STMT_SetDetail(stmt, STMT_DELETE, d);
}

// One generator for several statements, told apart by the node kind, which is also the type the
// detail is hung under. COMMIT, ROLLBACK and TRANSACTION name no table and leave it null; mode is
// read for LOCK only, so UNLOCK has 0.
void GenLock(Ptree* tree, PTNODE* node) {
    STMT* stmt = PT_Stmt(tree);
    auto* l = static_cast<PtLock*>(node);
    auto* d = static_cast<LockDetail*>(STMT_Alloc(stmt, sizeof(LockDetail)));
    d->stmt = stmt;
    d->type = node->kind;
    d->table = l->table != nullptr ? MakeTable(stmt, l->table) : nullptr;
    d->mode = node->kind == SYM_LOCK ? l->mode : 0;
    STMT_SetDetail(stmt, node->kind, d);
}

// ---- views ----

CreateTableDesc* gen_creview(Ptree* tree, PtCreView* node) {
    STMT* stmt = PT_Stmt(tree);
    std::vector<PtQuery*> members;
    bool distinct_union = false;
    union_members(node->select != nullptr ? node->select->query : nullptr, members, distinct_union);
    if (members.empty()) GenStmtError(stmt, "Generating expression 336");
    const std::vector<PtSitem*> first = visible_items(members[0]);
    const size_t n = first.size();
    // All widths are compared before a column is built, because the widening loop indexes each
    // member's items by the first member's count.
    for (size_t m = 1; m < members.size(); ++m)
        if (visible_items(members[m]).size() != n)
            GenStmtError(stmt, "Different number of rows in different halves of union statement during view creation");
    if (node->columns != nullptr && static_cast<size_t>(PT_ListCount(node->columns)) != n)
        GenStmtError(stmt, "Different number of columns in view definition to number of query result columns");

    auto* t = static_cast<CreateTableDesc*>(STMT_Alloc(stmt, sizeof(CreateTableDesc)));
    t->qualifier = nullptr;
    // A view gets the connection's user as owner, or an empty name if there is none, whereas
    // table_desc leaves an unwritten owner null.
    t->owner = copy_upper(stmt, CON_UID(STMT_Connection(stmt)) ? CON_UID(STMT_Connection(stmt)) : "");
    t->name = copy_upper(stmt, node->name);
    t->ncols = static_cast<int32_t>(n);
    t->cols = static_cast<ColDef*>(STMT_Alloc(stmt, sizeof(ColDef) * (n > 0 ? n : 1)));
    t->definition_only = 1;
    t->temporary = 0;
    t->type = "V";
    t->remote_text = empty_text(stmt);
    t->extsrc = nullptr;
    for (size_t i = 0; i < n; ++i) {
        ColDef& c = t->cols[i];
        const char* name = node->columns != nullptr
                               ? static_cast<PtColumn*>(PT_ListAt(node->columns, static_cast<int>(i)))->column
                               : first[i]->name;
        c.name = copy_text(stmt, name != nullptr ? name : "");
        c.sqltype = first[i]->sqltype;
        c.precision = first[i]->precision;
        c.scale = first[i]->scale;
        c.notnull = 0;
        // Widened over the other members: the same type keeps the larger precision and scale,
        // a different one makes the column CHAR wide enough for the larger precision.
        for (size_t m = 1; m < members.size(); ++m) {
            const PtSitem* o = visible_items(members[m])[i];
            if (o->precision > c.precision) c.precision = o->precision;
            // The type compared is the one reached so far, so a column that turned CHAR stays
            // CHAR. NUMERIC(10,2) with NUMERIC(12,4) gives NUMERIC(12,4); INTEGER of precision 10
            // with CHAR(4) gives CHAR(10).
            if (o->sqltype == c.sqltype) {
                if (o->scale > c.scale) c.scale = o->scale;
            } else {
                c.sqltype = kSqlChar;
                c.scale = 0;
            }
        }
        // Each name is compared with those before it without regard to case, so the list (x, X)
        // fails on its second name.
        for (size_t j = 0; j < i; ++j)
            if (cbeq(t->cols[j].name, c.name)) {
                const std::string text = std::string("Duplicated column name '") + c.name + "' in view definition.";
                GenStmtError(stmt, text.c_str());
            }
    }
    return t;
}

// Needs the record from gen_creview for the column count and names. For a single block it tries
// the unique indexes, then GROUP BY, then DISTINCT, and keeps the first rule that applies. The
// positions in parts count from 0 and index table->cols.
ViewIndexDesc* gen_viewind(Ptree* tree, PtCreView* node, const CreateTableDesc* table) {
    STMT* stmt = PT_Stmt(tree);
    std::vector<PtQuery*> members;
    bool distinct_union = false;
    union_members(node->select != nullptr ? node->select->query : nullptr, members, distinct_union);
    if (members.empty()) return nullptr;
    const size_t ncols = static_cast<size_t>(table->ncols);
    std::vector<int> parts;
    bool keyed = false;
    if (members.size() > 1) {
        bool all_distinct = true;
        for (PtQuery* q : members) all_distinct = all_distinct && q->distinct;
        if (distinct_union || all_distinct) {
            parts = every_column(ncols);
            keyed = true;
        }
    } else {
        PtQuery* q = members[0];
        const std::vector<PtSitem*> items = visible_items(q);
        // Tried first because an index can give a shorter key than the whole row.
        parts = key_items(q, items);
        keyed = !parts.empty();
        // A grouped block has one row per combination of grouping values: SELECT d, COUNT(*) with
        // GROUP BY d gives position 0 as the key.
        if (!keyed && q->tabexp != nullptr && q->tabexp->group != nullptr) {
            bool hidden_group = false;
            std::vector<int> group;
            const std::vector<PtSitem*> every = all_items(q);
            // Positions here count hidden items too but later index table->cols, which holds
            // visible columns only; they agree as long as the visible items come first.
            for (size_t p = 0; p < every.size(); ++p) {
                if (!every[p]->grouping) continue;
                // Without a grouping column in the view, two groups could look alike in the
                // columns shown, so the rule is dropped.
                if (every[p]->hidden) hidden_group = true;
                else group.push_back(static_cast<int>(p));
            }
            if (!hidden_group) {
                parts = group.empty() ? every_column(ncols) : group;
                keyed = true;
            }
        }
        if (!keyed && q->distinct) {
            parts = every_column(ncols);
            keyed = true;
        }
    }
    // A key the dictionary cannot hold whole would claim uniqueness over fewer columns.
    if (!keyed || parts.empty() || parts.size() > static_cast<size_t>(kMaxIndexParts)) return nullptr;

    auto* x = static_cast<ViewIndexDesc*>(STMT_Alloc(stmt, sizeof(ViewIndexDesc)));
    const std::string name = std::string(table->name) + "_IX";
    x->name = copy_upper(stmt, name.c_str());
    x->qualifier = nullptr;
    x->owner = nullptr;
    x->table = copy_upper(stmt, table->name);
    x->unique = kViewIndexUnique;
    x->definition_only = 1;
    x->nparts = static_cast<int32_t>(parts.size());
    x->parts = static_cast<IndPartDef*>(STMT_Alloc(stmt, sizeof(IndPartDef) * parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        // The view's column records keep the case written, so the part is upper-cased here: column
        // x becomes part X.
        x->parts[i].name = copy_upper(stmt, table->cols[parts[i]].name);
        x->parts[i].descending = 0;
    }
    x->dummy = 0;
    x->remote_text = empty_text(stmt);
    x->extsrc = nullptr;
    return x;
}

// ---- CREATE, DROP, ALTER ----

namespace {

// Table, owner and qualifier are upper-cased, but column names keep their case: Bb stays Bb in
// table NEW1.
CreateTableDesc* table_desc(STMT* stmt, PtCreTab* c) {
    auto* t = static_cast<CreateTableDesc*>(STMT_Alloc(stmt, sizeof(CreateTableDesc)));
    t->qualifier = copy_upper_or_none(stmt, c->qualifier);
    t->owner = copy_upper_or_none(stmt, c->owner);
    t->name = copy_upper(stmt, c->name);
    t->ncols = PT_ListCount(c->coldefs);
    t->cols = static_cast<ColDef*>(STMT_Alloc(stmt, sizeof(ColDef) * (t->ncols > 0 ? t->ncols : 1)));
    for (int i = 0; i < t->ncols; ++i) {
        auto* p = static_cast<PtColDef*>(PT_ListAt(c->coldefs, i));
        // The attribute is passed on whole and is more than a flag: NOT NULL arrives as 1 and
        // HIDDEN as 4.
        t->cols[i] = ColDef{copy_text(stmt, p->name), p->sqltype, p->precision, p->scale, p->attribute};
    }
    t->definition_only = c->definition;
    t->temporary = c->temp;
    t->type = CON_IsCreating(STMT_Connection(stmt)) != 0 ? "S" : "T";
    t->remote_text = empty_text(stmt);
    // Handed on by pointer, so the descriptor shares the source with the parse tree.
    t->extsrc = static_cast<CAT_EXTSRC*>(c->extsrc);
    return t;
}

// The index's own name sits in the table field of its name node, and the table it is built on in
// base. Qualifier and owner are those written with the index name.
CreateIndexDesc* index_desc(STMT* stmt, PtCreInd* c) {
    auto* x = static_cast<CreateIndexDesc*>(STMT_Alloc(stmt, sizeof(CreateIndexDesc)));
    x->name = copy_upper(stmt, c->index->table);
    x->qualifier = copy_upper_or_none(stmt, c->index->qualifier);
    x->owner = copy_upper_or_none(stmt, c->index->owner);
    x->table = copy_upper(stmt, c->base->table);
    x->unique = c->unique;
    x->definition_only = c->definition;
    x->nparts = PT_ListCount(c->parts);
    x->parts = static_cast<IndPartDef*>(STMT_Alloc(stmt, sizeof(IndPartDef) * (x->nparts > 0 ? x->nparts : 1)));
    for (int i = 0; i < x->nparts; ++i) {
        auto* p = static_cast<PtIndPart*>(PT_ListAt(c->parts, i));
        x->parts[i] = IndPartDef{copy_upper(stmt, p->name), p->descending, 0, 0};
    }
    x->dummy = c->dummy;
    x->remote_text = empty_text(stmt);
    x->extsrc = static_cast<CAT_EXTSRC*>(c->extsrc);
    return x;
}

// Apart from the mark in front, line breaks and trailing blanks, the text stays as written: a
// query on two lines with WITH CHECK OPTION becomes *SELECT g, a FROM s.
CreateViewDesc* view_desc(Ptree* tree, PtCreView* v) {
    STMT* stmt = PT_Stmt(tree);
    auto* d = static_cast<CreateViewDesc*>(STMT_Alloc(stmt, sizeof(CreateViewDesc)));
    d->name = copy_upper(stmt, v->name);
    // The stored text is one line; "*" in front marks WITH CHECK OPTION.
    std::string text = v->check ? "*" : "";
    text += v->text != nullptr ? v->text : "";
    for (char& ch : text)
        if (ch == '\n') ch = ' ';
    // Blanks after the query (before WITH CHECK OPTION) are no part of it.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    d->text = copy_text(stmt, text.c_str());
    d->table = gen_creview(tree, v);
    d->index = gen_viewind(tree, v, d->table);
    return d;
}

}  // namespace

void GenCreate(Ptree* tree, PTNODE* node) {
    STMT* stmt = PT_Stmt(tree);
    auto* d = static_cast<CreateDetail*>(STMT_Alloc(stmt, sizeof(CreateDetail)));
    d->stmt = stmt;
    // Read before the node's real type is known, so the index and view nodes must keep subkind
    // where PtCreTab has it.
    d->kind = static_cast<PtCreTab*>(node)->subkind;
    switch (d->kind) {
    case DDL_TABLE: d->desc = table_desc(stmt, static_cast<PtCreTab*>(node)); break;
    case DDL_INDEX: d->desc = index_desc(stmt, static_cast<PtCreInd*>(node)); break;
    case DDL_VIEW: d->desc = view_desc(tree, static_cast<PtCreView*>(node)); break;
    default: d->desc = nullptr; break;
    }
    STMT_SetDetail(stmt, STMT_CREATE, d);
}

// As in GenCreate, kind tells which descriptor desc points to, and an unknown kind leaves it null.
// An index or a view is dropped by name alone.
void GenDrop(Ptree* tree, PTNODE* node) {
    STMT* stmt = PT_Stmt(tree);
    auto* p = static_cast<PtDrop*>(node);
    auto* d = static_cast<DropDetail*>(STMT_Alloc(stmt, sizeof(DropDetail)));
    d->stmt = stmt;
    d->kind = p->subkind;
    switch (p->subkind) {
    case DDL_TABLE: {
        auto* t = static_cast<DropTableDesc*>(STMT_Alloc(stmt, sizeof(DropTableDesc)));
        t->name = copy_upper(stmt, p->name);
        t->qualifier = copy_upper_or_none(stmt, p->qualifier);
        t->owner = copy_upper_or_none(stmt, p->owner);
        t->remote_text = empty_text(stmt);
        t->definition_only = p->definition;
        t->extsrc = static_cast<CAT_EXTSRC*>(p->extsrc);
        d->desc = t;
        break;
    }
    case DDL_INDEX: {
        auto* x = static_cast<DropIndexDesc*>(STMT_Alloc(stmt, sizeof(DropIndexDesc)));
        x->name = copy_upper(stmt, p->name);
        d->desc = x;
        break;
    }
    case DDL_VIEW: {
        auto* v = static_cast<DropViewDesc*>(STMT_Alloc(stmt, sizeof(DropViewDesc)));
        v->name = copy_upper(stmt, p->name);
        d->desc = v;
        break;
    }
    default: d->desc = nullptr; break;
    }
    STMT_SetDetail(stmt, STMT_DROP, d);
}

// Describes the one column to be added, with the rules of table_desc: the table name is
// upper-cased, the column name keeps its case and the attribute goes into notnull unchanged.
void GenAlter(Ptree* tree, PTNODE* node) {
    STMT* stmt = PT_Stmt(tree);
    auto* a = static_cast<PtAlter*>(node);
    auto* d = static_cast<AlterDetail*>(STMT_Alloc(stmt, sizeof(AlterDetail)));
    d->stmt = stmt;
    d->table = copy_upper(stmt, a->name);
    d->column = copy_text(stmt, a->coldef->name);
    d->sqltype = a->coldef->sqltype;
    d->precision = a->coldef->precision;
    d->scale = a->coldef->scale;
    d->notnull = a->coldef->attribute;
    STMT_SetDetail(stmt, STMT_ALTER, d);
}
