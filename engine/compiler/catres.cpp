// catres.cpp - name and type resolution (see catres.h).
#include "engine/compiler/catres.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catacc.h"
#include "engine/compiler/catgrp.h"
#include "engine/compiler/odbc.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/datasource/ds.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"
#include "head/codes.h"
#include "engine/api/procerr.h"
#include "engine/api/rset.h"

namespace {

// What one CAT_Resolve call keeps while it walks the statement. Views resolve their own text
// through a nested statement, so contexts stack.
struct ResContext {
    Ptree* tree;
    STMT* stmt;
    CON* con;
    PtQuery* first = nullptr;                   // whose select items aliases name
    bool first_is_insert = false;               // first is an INSERT's block: no rows to reach out to
    std::vector<PtSitem*> described;            // select items resolved so far
    std::vector<std::pair<PtTabref*, bool>> refs;   // every table reference, under SELECT?
    // The context that was current when this one was made. ~ContextScope puts it back, so contexts
    // form a linked stack through the call stack.
    ResContext* outer;
};
// The innermost context of this thread, or null when nothing is being resolved. The helpers below
// read it without a test, so an entry point has to set one up first through ContextScope or
// EnsureContext.
thread_local ResContext* g_ctx = nullptr;

// Makes its context current for as long as the object lives, and restores the previous one when an
// exception unwinds too. g_ctx points into this object, so it must stay where it was built.
struct ContextScope {
    ResContext ctx;
    // The initialisers follow the member order of ResContext, so a member added there must be
    // added here in the same place. The last one reads g_ctx before the body overwrites it.
    explicit ContextScope(Ptree* t) : ctx{t, PT_Stmt(t), STMT_Connection(PT_Stmt(t)), nullptr, false, {}, {}, g_ctx} {
        g_ctx = &ctx;
    }
    ~ContextScope() { g_ctx = ctx.outer; }
};

// The entry points may be called on their own (a block resolved outside CAT_Resolve): they then
// run in a context of their own.
struct EnsureContext {
    // Stays empty when a context is already current, so nested calls share its refs and described
    // lists. Filled, it ends with the entry point that made it.
    std::optional<ContextScope> own;
    explicit EnsureContext(Ptree* t) {
        if (!g_ctx) own.emplace(t);
    }
};

bool has(const char* s) { return s && *s; }

bool is_arith(int kind) {
    return kind == '+' || kind == '-' || kind == '*' || kind == '/' || kind == '%';
}

PtTabref** block_tables(PtQuery* q, int* n) {
    // A missing block or one without a table expression gives a count of 0, so callers may loop up
    // to n without testing the returned pointer.
    if (!q || !q->tabexp) { *n = 0; return nullptr; }
    *n = q->tabexp->ntables;
    return q->tabexp->tables;
}

bool described(PtSitem* s) {
    // Compared by node address, not by name: two items with the same name are still told apart.
    for (PtSitem* d : g_ctx->described)
        if (d == s) return true;
    return false;
}

// The leftmost query block of a query expression.
PtQuery* leftmost(PTNODE* n) {
    while (n && n->kind == SYM_UNION) n = static_cast<PtUnion*>(n)->left;
    return static_cast<PtQuery*>(n);
}


// ---- table references ----

void store_ref(PtTabref* ref, CAT_TABLE* r) {
    Ptree* t = g_ctx->tree;
    // The lookup result has three forms: null for not found, a real entry, or a small marker value
    // cast to a pointer. CAT_IsEntry must pass before r is dereferenced. Marker 1 gives error 110
    // and other markers 113. PT_ErrorLong does not return, so ref->cat is set for real entries
    // alone.
    if (r == nullptr) PT_ErrorLong(t, 100, ref->qualifier, ref->owner, ref->table, nullptr);
    if (!CAT_IsEntry(r)) PT_ErrorLong(t, reinterpret_cast<uintptr_t>(r) == 1 ? 110 : 113, ref->qualifier, ref->owner, ref->table, nullptr);
    ref->cat = r;
    // The effective type changes while a statement is resolved, so it is recorded now.
    // check_unnamed_tables later checks this table under the same kind.
    g_ctx->refs.push_back({ref, STMT_Effective_Type(g_ctx->stmt) == STMT_SELECT});
}

// ---- select-list expansion ----

bool may_select(CON* con, CAT_TABLE* tab, CAT_COLUMN* col) {
    if (!CON_GR_Security(con) || CON_BecomeDBA(con)) return true;
    // Letters on the column replace those of the table; they are not added to them. With "S" on
    // the table and "U" on the column, the column may not be selected, while an empty column
    // string falls back to the table's "S".
    const char* letters = col->access[0] ? col->access : tab->access;
    return std::strchr(letters, 'S') != nullptr || std::strchr(letters, 'A') != nullptr;
}

void table_columns(PtTabref* ref, std::vector<PtSitem*>& out) {
    Ptree* t = g_ctx->tree;
    // The type of the statement itself, not the effective one: the SELECT inside an INSERT keeps
    // hidden and forbidden columns in its expanded *, while a plain SELECT silently drops them.
    const bool select_stmt = STMT_Type(g_ctx->stmt) == STMT_SELECT;
    // The correlation name comes first because table_matches no longer accepts the table name once
    // a correlation exists.
    const char* part = has(ref->correlation) ? ref->correlation : ref->table;
    for (int i = 0; i < CAT_NumColumns(ref->cat); ++i) {
        CAT_COLUMN* col = CAT_ColumnByNumber(ref->cat, i);
        if (!col || CAT_ColumnNumber(col) == 0) continue;
        if (select_stmt && (CAT_ColumnHidden(col) || !may_select(g_ctx->con, ref->cat, col))) continue;
        PtColumn* c = PT_Column(t, nullptr, nullptr, part, CAT_ColumnName(col));
        // Only the table and the catalog column are set here. ResolveColref finds the table in the
        // block again and fills in tabno, colno and outer through bind.
        c->catcol = col;
        c->tabref = ref;   // bound to this very table even where names repeat
        out.push_back(PT_Sitem(t, c, nullptr));
    }
}

// Null and empty count as the same missing name, so a reference without an owner equals another
// without one.
bool same_text(const char* a, const char* b) { return (!has(a) && !has(b)) || cbeq(a, b); }

void expand_slist(PtQuery* q) {
    Ptree* t = g_ctx->tree;
    int n = 0;
    // Needs the table array that ResolveQuery builds, in table-number order; that order is also
    // the order in which the columns of a bare * appear.
    PtTabref** tabs = block_tables(q, &n);
    std::vector<PtSitem*> items;
    bool expanded = false;
    const char* last_table = nullptr;
    for (PtList* cell : CATRES_Cells(q->select)) {
        auto* item = static_cast<PtSitem*>(cell->item);
        if (!item->expr || item->expr->kind != SYM_STAR) { items.push_back(item); continue; }
        expanded = true;
        auto* star = static_cast<PtStar*>(item->expr);
        if (has(star->table)) {
            PtTabref* found = nullptr;
            for (int i = 0; i < n && !found; ++i) {
                PtTabref* r = tabs[i];
                // A table is found by its own name only when it carries no qualifier; its
                // correlation name works in either case. The first match in table order wins.
                if ((!has(r->qualifier) && same_text(r->owner, star->owner) && cbeq(r->table, star->table)) ||
                    cbeq(r->correlation, star->table))
                    found = r;
            }
            if (!found) PT_ErrorLong(t, 100, nullptr, star->owner, star->table, nullptr);
            table_columns(found, items);
            last_table = CAT_TableName(found->cat);
        } else {
            for (int i = 0; i < n; ++i) {
                PtTabref* r = tabs[i];
                // A table listed again without a correlation name gets one made from its name and
                // number, so the columns of the two can be told apart. In FROM emp, emp the first
                // stays emp and the second, with tabno 1, becomes emp_1.
                if (!has(r->correlation)) {
                    for (int k = 0; k < i; ++k) {
                        if (same_text(tabs[k]->qualifier, r->qualifier) && same_text(tabs[k]->owner, r->owner) &&
                            cbeq(tabs[k]->table, r->table)) {
                            std::string name = std::string(r->table) + "_" + std::to_string(r->tabno);
                            r->correlation = PT_Name(t, name.c_str());
                            break;
                        }
                    }
                }
                table_columns(r, items);
                last_table = CAT_TableName(r->cat);
            }
        }
    }
    // Expansion that leaves no item at all is reported here for a SELECT under security, unless
    // the connection acts as DBA. The message names the last table expanded, or an empty name if
    // there was none.
    if (expanded && items.empty() && STMT_Type(g_ctx->stmt) == STMT_SELECT && CON_GR_Security(g_ctx->con) &&
        !CON_BecomeDBA(g_ctx->con))
        PROCERR(g_ctx->con, g_ctx->stmt, nullptr, 259, "SELECT", last_table ? last_table : "");
    // PT_List puts the newest cell at the head, the order CATRES_Cells expects and reverses.
    // Adding the items first to last therefore keeps their written order for later readers.
    PtList* list = nullptr;
    for (PtSitem* s : items) list = PT_List(t, list, s);
    q->select = list;
    // Counted after expansion, because resolve_insert compares it with the number of target
    // columns.
    q->nitems = static_cast<int32_t>(items.size());
}

// ---- driver table expressions ----

void add_tabexpr(PtQuery* q) {
    Ptree* t = g_ctx->tree;
    int n = 0;
    // A driver may supply a condition of its own for a table, as text. It is parsed here and
    // joined to the WHERE clause by AND before ResolveQuery resolves that clause, so its columns
    // are bound like written ones.
    PtTabref** tabs = block_tables(q, &n);
    using TabExpr = int (*)(STMT*, const char*, char*, int32_t);
    for (int i = 0; i < n; ++i) {
        DSD_FUNC fn = DS_Function(g_ctx->con, CAT_TableType(tabs[i]->cat), DSD_TABEXPR);
        if (!fn) continue;
        char buf[512] = {};
        // A result other than 0 means that there is no text to add for this table.
        if (reinterpret_cast<TabExpr>(fn)(g_ctx->stmt, tabs[i]->table, buf, sizeof buf) != 0) continue;
        // The driver fills the buffer itself, so the last byte is set to zero to bound the strlen
        // calls that follow.
        buf[sizeof buf - 1] = '\0';
        // buf ends with this pass of the loop, while the lexer and the nodes built from it may
        // still refer to the text. The copy therefore lives in memory taken from the tree.
        char* text = static_cast<char*>(PT_Alloc(t, std::strlen(buf) + 1));
        std::memcpy(text, buf, std::strlen(buf) + 1);
        PT_LexInit(t, text, static_cast<int>(std::strlen(text)));
        PT_Nxtsym(t);
        // Names in the driver's text belong to this table, known in the block by its correlation
        // name if it has one. The default is cleared on both ways out, so it does not carry over
        // to text parsed later.
        PT_SetDefaultTable(t, has(tabs[i]->correlation) ? tabs[i]->correlation : tabs[i]->table);
        PTNODE* cond;
        try {
            cond = search_condition(t, q, 0);
        } catch (...) {
            PT_SetDefaultTable(t, nullptr);
            throw;
        }
        PT_SetDefaultTable(t, nullptr);
        q->tabexp->where = PT_Predicate(t, SYM_AND, q->tabexp->where, cond, 1);
    }
}

// ---- expressions ----

// A copy of a select item's expression for an alias written elsewhere. depth: how many blocks
// the copy sits inside the item's block; its column references reach out that much further.
PTNODE* copy_expr(PTNODE* e, int depth, PtQuery* home, PtQuery* where) {
    if (!e) return nullptr;
    Ptree* t = g_ctx->tree;
    // Copies one node only. The copy still shares its children with the original until the caller
    // replaces them with copies of their own.
    auto dup = [&](auto* node) {
        using N = std::remove_pointer_t<decltype(node)>;
        auto* c = static_cast<N*>(PT_Alloc(t, sizeof(N)));
        *c = *node;
        // Mask bits number the tables of one block. In a nested block the same bits would stand
        // for other tables, so the copy starts with none.
        if (depth > 0) c->mask = 0;
        return c;
    };
    switch (e->kind) {
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
        auto* d = dup(static_cast<PtDyadic*>(e));
        d->left = copy_expr(d->left, depth, home, where);
        d->right = copy_expr(d->right, depth, home, where);
        return d;
    }
    case SYM_UMINUS: case SYM_NOT: {
        auto* m = dup(static_cast<PtMonadic*>(e));
        m->operand = copy_expr(m->operand, depth, home, where);
        return m;
    }
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: case SYM_IDENT_CURRENT: {
        auto* s = dup(static_cast<PtSetFn*>(e));
        s->operand = copy_expr(s->operand, depth, home, where);
        return s;
    }
    case SYM_ESCAPE_NODE: {
        auto* x = dup(static_cast<PtEscape*>(e));
        // Only a function has arguments that may hold columns, so its body is rebuilt with copied
        // arguments. The other escape kinds go on sharing their body with the original.
        if (x->escape_kind == SYM_ESC_FUNCTION) {
            auto* f = static_cast<PtFunction*>(x->body);
            PtList* args = nullptr;
            for (PtList* cell : CATRES_Cells(f->args))
                args = PT_List(t, args, copy_expr(static_cast<PTNODE*>(cell->item), depth, home, where));
            x->body = PT_Function(t, f->funcno, args);
        }
        return x;
    }
    case SYM_COLUMN: {
        auto* c = dup(static_cast<PtColumn*>(e));
        // A column of the item's own block, outer 0, copied two blocks down becomes outer 2, and
        // its table is marked in home's corr_mask. A column that already reached one block out
        // becomes outer 3; its table is not one of home's, so no bit is set.
        if (depth > 0) {
            if (c->outer == 0) home->corr_mask |= 1u << c->tabno;
            c->outer += depth;
            ++where->outer_refs;
        }
        return c;
    }
    default: return e;   // literals, parameters, NULL, constants: nothing to bind
    }
}

bool copyable(int kind) {
    // The kinds an alias may stand for. A parameter or NULL is not among them, so using the alias
    // of such an item elsewhere ends in the error ResolveColref raises.
    switch (kind) {
    case SYM_NUMBER: case SYM_STRING: case SYM_CONSTANT: case SYM_UMINUS: case SYM_ESCAPE_NODE: case SYM_COLUMN:
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT:
        return true;
    default: return CATRES_IsSetFunction(kind);
    }
}

void bind(PtColumn* c, PtTabref* ref, CAT_COLUMN* col, int outer) {
    // Sets all five binding fields together so that they agree. outer is the number of blocks to
    // go outward: 0 for the column's own block, 1 for the one directly around it.
    c->tabref = ref;
    c->catcol = col;
    c->tabno = ref->tabno;
    c->colno = CAT_ColumnNumber(col);
    c->outer = outer;
}

bool table_matches(PtTabref* r, PtColumn* c) {
    // Qualifier and owner are compared only if the column was written with them, so a plain table
    // name matches whatever the owner is.
    if (has(c->qualifier) && !cbeq(r->qualifier, c->qualifier)) return false;
    if (has(c->owner) && !cbeq(r->owner, c->owner)) return false;
    // A correlation name hides the table name: with FROM emp e, the column e.id matches and emp.id
    // does not.
    if ((!has(r->correlation) && cbeq(r->table, c->table)) || cbeq(r->correlation, c->table)) return true;
    // A correlation name may itself contain a dot, and the parser then splits it into owner and
    // table. Owner x with table y is joined again to match the correlation x.y; the owner test
    // above has already passed by then.
    if (has(c->owner) && !has(c->qualifier) && has(r->correlation)) {
        const std::string dotted = std::string(c->owner) + "." + c->table;
        return cbeq(r->correlation, dotted.c_str()) != 0;
    }
    return false;
}

// Marked noreturn so that callers can use the catalog column right after their null test.
[[noreturn]] void unknown_column(int code, PtColumn* c) {
    PT_ErrorLong(g_ctx->tree, code, c->qualifier, c->owner, c->table, c->column);
}

void aggregate_in_where(Ptree* t) {
    PT_Error(t, 0, "use aggregate expression in having clause - not where clause", nullptr);
}

}  // namespace

std::vector<PtQuery*> CATRES_Blocks(PTNODE* n) {
    std::vector<PtQuery*> out;
    // An explicit stack, with the right side pushed before the left, gives the blocks in written
    // order: A UNION B UNION C yields A, B, C. A null root gives an empty result.
    std::vector<PTNODE*> stack{n};
    while (!stack.empty()) {
        PTNODE* x = stack.back();
        stack.pop_back();
        if (!x) continue;
        if (x->kind == SYM_UNION) {
            stack.push_back(static_cast<PtUnion*>(x)->right);
            stack.push_back(static_cast<PtUnion*>(x)->left);
        } else {
            out.push_back(static_cast<PtQuery*>(x));
        }
    }
    return out;
}

std::vector<PtList*> CATRES_Cells(PtList* list) {
    // Lists are linked newest first, so the cells are turned round into written order. Cells are
    // returned instead of their items so that a caller can replace an item in place, as
    // resolve_insert does with VALUES.
    std::vector<PtList*> cells;
    for (PtList* c = list; c; c = c->next) cells.push_back(c);
    return {cells.rbegin(), cells.rend()};
}

int CATRES_VisibleItems(PtQuery* q) {
    int n = 0;
    // Hidden items stay in the list but do not count as columns of the result. A null block gives
    // 0.
    for (PtList* c = q ? q->select : nullptr; c; c = c->next)
        if (!static_cast<PtSitem*>(c->item)->hidden) ++n;
    return n;
}

bool CATRES_IsSetFunction(int kind) {
    return kind == SYM_COUNT || kind == SYM_AVG || kind == SYM_MAX || kind == SYM_MIN || kind == SYM_SUM ||
           kind == SYM_IDENT_CURRENT;
}

bool CATRES_HasAggregate(const PTNODE* e, bool with_refs) {
    if (!e) return false;
    // With with_refs, a reference to a select item counts as an aggregate and IDENT_CURRENT does
    // not. Without it, IDENT_CURRENT counts with the other set functions and item references are
    // ignored.
    if (with_refs) {
        if (e->kind == SYM_ITEMREF || (CATRES_IsSetFunction(e->kind) && e->kind != SYM_IDENT_CURRENT)) return true;
    } else if (CATRES_IsSetFunction(e->kind)) {
        return true;
    }
    if (is_arith(e->kind) || e->kind == SYM_CONCAT) {
        auto* d = static_cast<const PtDyadic*>(e);
        return CATRES_HasAggregate(d->left, with_refs) || CATRES_HasAggregate(d->right, with_refs);
    }
    if (e->kind == SYM_UMINUS || e->kind == SYM_NOT)
        return CATRES_HasAggregate(static_cast<const PtMonadic*>(e)->operand, with_refs);
    return false;
}

void ResolveTabref(Ptree* t, PtTabref* ref) {
    EnsureContext context(t);
    // Returning before store_ref also keeps the table in refs once, with the statement kind of its
    // first resolution.
    if (ref->cat) return;   // the target of a DML statement stands in its block's FROM as well
    STMT* stmt = g_ctx->stmt;
    store_ref(ref, has(ref->qualifier) ? CAT_ExternalTable(stmt, ref->qualifier, ref->owner, ref->table)
                                       : CAT_Table(stmt, ref->owner, ref->table));
}

int ResolveColref(Ptree* t, PtQuery* q, PTNODE** slot) {
    EnsureContext context(t);
    auto* c = static_cast<PtColumn*>(*slot);
    if (!q) PT_Error(t, 104, nullptr, nullptr);
    // A result of 0 means the node in *slot was bound; 1 means *slot now holds a copy of a select
    // item's expression. A name with a table is looked up in this block, then outward. A name
    // without one is looked up among this block's tables and then as an alias, not in enclosing
    // blocks.
    int n = 0;
    PtTabref** tabs = block_tables(q, &n);
    if (c->tabref) {
        // Bound already (an expanded * or a re-read list): keep the table when it is this block's.
        for (int i = 0; i < n; ++i) {
            if (tabs[i] == c->tabref) {
                CAT_COLUMN* col = CAT_Column(c->tabref->cat, c->column, 0);
                if (!col) unknown_column(102, c);
                bind(c, c->tabref, col, 0);
                return 0;
            }
        }
        // The old binding belongs to a table outside this block, so it is dropped and the name is
        // looked up afresh.
        c->tabref = nullptr;
        c->catcol = nullptr;
    }
    if (has(c->table)) {
        for (int i = 0; i < n; ++i) {
            if (!table_matches(tabs[i], c)) continue;
            CAT_COLUMN* col = CAT_Column(tabs[i]->cat, PT_MapColName(t, tabs[i]->table, c->column), 0);
            // The first table that matches decides. If it lacks the column the name is an error,
            // and neither later tables nor enclosing blocks are tried.
            if (!col) unknown_column(102, c);
            bind(c, tabs[i], col, 0);
            return 0;
        }
        // Goes outward one block at a time, and the nearest block that has the name wins. Within a
        // block all correlation names are tried before any table name: with FROM a b, b the name b
        // means table a.
        int level = 1;
        for (PtQuery* b = q->enclosing; b; b = b->enclosing, ++level) {
            int bn = 0;
            PtTabref** btabs = block_tables(b, &bn);
            PtTabref* found = nullptr;
            for (int i = 0; i < bn && !found; ++i)
                if (cbeq(btabs[i]->correlation, c->table)) found = btabs[i];
            for (int i = 0; i < bn && !found; ++i)
                if (cbeq(btabs[i]->table, c->table)) found = btabs[i];
            if (!found) continue;
            CAT_COLUMN* col = CAT_Column(found->cat, c->column, 0);
            if (!col) unknown_column(102, c);
            bind(c, found, col, level);
            // Tells the enclosing block that a subquery uses this table. resolve_base puts these
            // bits into the mask of the predicate that holds the subquery.
            b->corr_mask |= 1u << found->tabno;
            return 0;
        }
        PT_ErrorLong(t, 100, c->qualifier, c->owner, c->table, nullptr);
    }
    PtTabref* found = nullptr;
    CAT_COLUMN* col = nullptr;
    for (int i = 0; i < n; ++i) {
        CAT_COLUMN* k = CAT_Column(tabs[i]->cat, PT_MapColName(t, tabs[i]->table, c->column), 0);
        if (!k) continue;
        // The loop runs over all tables instead of stopping at the first hit, since a second table
        // with the same column makes the name ambiguous.
        if (found) unknown_column(103, c);
        found = tabs[i];
        col = k;
    }
    if (found) {
        bind(c, found, col, 0);
        return 0;
    }
    // A select item's name: only a visible item resolved already, copied into its own block or a
    // block nested in it.
    PtQuery* home = g_ctx->first;
    // Reached only when no table of the block has the column, so a real column takes precedence
    // over an alias. In SELECT a+1 AS x, x*2 AS y, without a column x, the x of the second item
    // becomes a copy of a+1.
    if (home) {
        for (PtList* cell = home->select; cell; cell = cell->next) {
            auto* item = static_cast<PtSitem*>(cell->item);
            // An item enters described after its own expression is resolved, so it cannot refer to
            // itself or to a later item. The list runs newest first, so of two usable items with
            // one name the later one wins.
            if (item->hidden || !described(item) || !cbeq(item->name, c->column)) continue;
            int depth = 0;
            PtQuery* b = q;
            // Counts the blocks between the reference and the alias's block. b ends as null when
            // home does not enclose q, as for another branch of a UNION; no other item could help
            // then, so the search stops.
            while (b && b != home) { b = b->enclosing; ++depth; }
            if (!b || (depth > 0 && g_ctx->first_is_insert)) break;
            if (!copyable(item->expr->kind)) PT_Error(t, 0, "Program error: sizeof predicate > sizeof(colref)", nullptr);
            PTNODE* copy = copy_expr(item->expr, depth, home, q);
            // The mapping flag is on while a WHERE clause is resolved. An aggregate reached
            // through an alias has to be refused there just like one written out.
            if (PT_MappingOn(t) && CATRES_HasAggregate(copy, false)) aggregate_in_where(t);
            *slot = copy;
            return 1;
        }
    }
    unknown_column(101, c);
}

void ResolveExpr(Ptree* t, PtQuery* q, PTNODE** slot, int mode) {
    EnsureContext context(t);
    PTNODE* e = *slot;
    // mode is 1 for select items and 0 for predicates, SET and VALUES. Inside a set function of a
    // select item it is 2, or 3 with DISTINCT. It affects nothing but the use recorded for a
    // column's table.
    if (!e) return;
    switch (e->kind) {
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
        auto* d = static_cast<PtDyadic*>(e);
        ResolveExpr(t, q, &d->left, mode);
        ResolveExpr(t, q, &d->right, mode);
        // A mask has one bit for each table of this block that the expression uses. Columns of
        // tables 0 and 2 give 1 | 4 = 5, and a constant gives 0.
        d->mask = (d->left ? d->left->mask : 0) | (d->right ? d->right->mask : 0);
        return;
    }
    case SYM_UMINUS: case SYM_NOT: {
        auto* m = static_cast<PtMonadic*>(e);
        ResolveExpr(t, q, &m->operand, mode);
        m->mask = m->operand ? m->operand->mask : 0;
        return;
    }
    case SYM_COLUMN: {
        // The slot now holds a copy of a resolved expression and e is no longer in it. copy_expr
        // has already dealt with the masks and counted the outer references, so nothing may be
        // done to e here.
        if (ResolveColref(t, q, slot)) return;
        auto* c = static_cast<PtColumn*>(e);
        if (c->outer == 0) {
            c->mask = 1u << c->tabno;
        } else {
            // A column of an enclosing block is no table of this one, so it adds no bit. It is
            // counted in outer_refs instead.
            c->mask = 0;
            ++q->outer_refs;
        }
        // The table keeps the highest value seen: 2 from a set function without DISTINCT, 1 from
        // one with it. Once a plain one has been met, a later DISTINCT cannot lower it.
        if (mode == 2 || mode == 3) {
            int32_t* use = CAT_TabDistinct(c->tabref->cat);
            const int32_t value = mode == 2 ? 2 : 1;
            if (value > *use) *use = value;
        }
        return;
    }
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: case SYM_IDENT_CURRENT: {
        auto* s = static_cast<PtSetFn*>(e);
        if (PT_MappingOn(t)) aggregate_in_where(t);
        if (CATRES_HasAggregate(s->operand, false)) PT_Error(t, 0, "invalid aggregate expr", nullptr);
        // For a select item this gives 0+2 = 2 without DISTINCT and 1+2 = 3 with it. For mode 0
        // the product stays 0, so set functions outside the select list leave the table's value
        // alone.
        ResolveExpr(t, q, &s->operand, (s->distinct + 2) * mode);
        if (s->operand && CATRES_HasAggregate(s->operand, false))   // an alias that named an aggregate
            PT_Error(t, 0, "invalid aggregate expr", nullptr);
        s->mask = s->operand ? s->operand->mask : 0;
        return;
    }
    case SYM_ESCAPE_NODE: Resolve_ODBCExtExpr(t, q, static_cast<PtEscape*>(e)); return;
    default: e->mask = 0; return;
    }
}

namespace {

void require_one_column(Ptree* t, PtQuery* sub) {
    if (CATRES_VisibleItems(sub) != 1) PT_Error(t, 0, "subquery must return 1 column", nullptr);
}

// Optional operands may be missing, and a missing one uses no table.
uint32_t mask_of(PTNODE* e) { return e ? e->mask : 0; }

// A base predicate (not OR, AND or a boolean primary).
void resolve_base(Ptree* t, PtQuery* q, PTNODE* p) {
    switch (p->kind) {
    case SYM_COMPARISON: {
        auto* c = static_cast<PtComp*>(p);
        ResolveExpr(t, q, &c->left, 0);
        ResolveExpr(t, q, &c->right, 0);
        c->mask = mask_of(c->left) | mask_of(c->right);
        return;
    }
    case SYM_BETWEEN: {
        auto* b = static_cast<PtBetween*>(p);
        ResolveExpr(t, q, &b->value, 0);
        ResolveExpr(t, q, &b->low, 0);
        ResolveExpr(t, q, &b->high, 0);
        b->mask = mask_of(b->value) | mask_of(b->low) | mask_of(b->high);
        return;
    }
    case SYM_IN: {
        auto* in = static_cast<PtIn*>(p);
        ResolveExpr(t, q, &in->value, 0);
        uint32_t m = mask_of(in->value);
        // The mask gathers the tables of the value and of each list item, so a column in the list
        // counts as much as one on the left.
        for (PtList* cell : CATRES_Cells(in->items)) {
            auto* item = static_cast<PtInitem*>(cell->item);
            ResolveExpr(t, q, &item->expr, 0);
            m |= mask_of(item->expr);
        }
        in->mask = m;
        return;
    }
    case SYM_LIKE: {
        auto* l = static_cast<PtLike*>(p);
        ResolveExpr(t, q, &l->value, 0);
        ResolveExpr(t, q, &l->pattern, 0);
        ResolveExpr(t, q, &l->escape, 0);
        l->mask = mask_of(l->value) | mask_of(l->pattern);
        return;
    }
    case SYM_IS: {
        auto* i = static_cast<PtIs*>(p);
        ResolveExpr(t, q, &i->value, 0);
        i->mask = mask_of(i->value);
        return;
    }
    case SYM_QUANTIFIED: {
        auto* qc = static_cast<PtQuant*>(p);
        ResolveExpr(t, q, &qc->left, 0);
        ResolveQuery(t, qc->subquery, 0, g_ctx->stmt);
        ResolveOrderList(t, qc->subquery->order, qc->subquery);
        // Checked after ResolveQuery because a * has its real number of columns only once it is
        // expanded.
        require_one_column(t, qc->subquery);
        // corr_mask holds the bits set by all subqueries of the block so far, not just this one.
        // If an earlier subquery used table 0 and this one uses table 1, the mask here contains 1
        // | 2 = 3.
        qc->mask = mask_of(qc->left) | q->corr_mask;
        return;
    }
    case SYM_EXISTS: {
        auto* x = static_cast<PtExists*>(p);
        ResolveQuery(t, x->subquery, 0, g_ctx->stmt);
        ResolveOrderList(t, x->subquery->order, x->subquery);
        // An EXISTS has no operand outside its subquery, so its mask comes from correlation alone.
        // Its subquery may have any number of columns.
        x->mask = q->corr_mask;
        return;
    }
    default: p->mask = 0; return;
    }
}

}  // namespace

void ResolvePredicate(Ptree* t, PtQuery* q, PTNODE* pred) {
    EnsureContext context(t);
    // Post-order over OR, AND, NOT and boolean primaries with an explicit stack: a 20,000-term OR
    // is one chain of nodes.
    struct Frame { PTNODE* node; bool expanded; };
    std::vector<Frame> stack;
    if (pred) stack.push_back({pred, false});
    while (!stack.empty()) {
        Frame& f = stack.back();
        PTNODE* n = f.node;
        if (n->kind == SYM_OR || n->kind == SYM_AND) {
            auto* b = static_cast<PtBool*>(n);
            if (!f.expanded) {
                // f refers into the vector and a push may move the elements, so the flag is set
                // before pushing and f is not used afterwards.
                f.expanded = true;
                if (b->right) stack.push_back({b->right, false});
                // Pushed last and so resolved first, which keeps the written order for the effects
                // of resolving, such as the bits gathered in corr_mask.
                if (b->left) stack.push_back({b->left, false});
                continue;
            }
            // Second visit: both sides have been resolved by now and their masks are final.
            b->mask = mask_of(b->left) | mask_of(b->right);
        } else if (n->kind == SYM_PRIMARY || n->kind == SYM_NOT) {
            PTNODE* inner = n->kind == SYM_PRIMARY ? static_cast<PtPrimary*>(n)->pred : static_cast<PtNot*>(n)->operand;
            // Without an inner predicate the node is finished on its first visit, with mask 0.
            if (!f.expanded && inner) {
                f.expanded = true;
                stack.push_back({inner, false});
                continue;
            }
            n->mask = mask_of(inner);
        } else {
            resolve_base(t, q, n);
        }
        stack.pop_back();
    }
}

// ---- select items ----

namespace {

struct Desc {
    int32_t type, precision, scale;
    const char* name;
};

Desc describe(PTNODE* e) {
    static const char* const kExpr = "(EXPRESSION)";
    if (!e) return {SQL_INTEGER_CODE, 0, 0, kExpr};
    switch (e->kind) {
    case SYM_NUMBER: {
        const int32_t op = static_cast<PtNumber*>(e)->opcode;
        return {op == OP_NUMERIC || op == OP_DOUBLE ? SQL_DOUBLE_CODE : SQL_INTEGER_CODE, 0, 0, kExpr};
    }
    case SYM_STRING: return {SQL_VARCHAR_CODE, static_cast<int32_t>(std::strlen(static_cast<PtString*>(e)->text)), 0, kExpr};
    case SYM_PARAM: return {SQL_VARCHAR_CODE, 254, 0, "(PARAM)"};
    case SYM_COLUMN: {
        // The expression has to be resolved before it is described: catcol is used here without a
        // null test.
        CAT_COLUMN* col = static_cast<PtColumn*>(e)->catcol;
        return {CAT_ColumnSQLType(col), CAT_ColumnPrecision(col), CAT_ColumnScale(col), CAT_ColumnName(col)};
    }
    case SYM_NULL: return {SQL_INTEGER_CODE, 0, 0, "NULL"};
    case SYM_COUNT: case SYM_IDENT_CURRENT: {
        PTNODE* op = static_cast<PtSetFn*>(e)->operand;
        const char* name = e->kind == SYM_COUNT ? "COUNT" : "IDENT_CURRENT";
        if (op && op->mask != 0) {
            Desc d = describe(op);
            return {d.type, d.precision, d.scale, name};
        }
        return {SQL_INTEGER_CODE, 0, 0, name};
    }
    case SYM_AVG: return {SQL_DOUBLE_CODE, 0, 0, "AVERAGE"};
    case SYM_MAX: case SYM_MIN: return describe(static_cast<PtSetFn*>(e)->operand);
    case SYM_SUM: {
        // A smallint sum is widened to integer, other types stay, and the precision becomes 15.
        // Summing a smallint column QTY of scale 0 gives integer, 15, 0 under the name QTY.
        Desc d = describe(static_cast<PtSetFn*>(e)->operand);
        return {d.type == SQL_SMALLINT_CODE ? SQL_INTEGER_CODE : d.type, 15, d.scale, d.name};
    }
    case SYM_ESCAPE_NODE: {
        auto* x = static_cast<PtEscape*>(e);
        switch (x->escape_kind) {
        // The precisions of dates and times are the lengths of their text forms: 10 for
        // yyyy-mm-dd, 8 for hh:mm:ss and 19 for both with a separator.
        case SYM_ESC_DATE: return {SQL_DATE_CODE, 10, 0, kExpr};
        case SYM_ESC_TIME: return {SQL_TIME_CODE, 8, 0, kExpr};
        case SYM_ESC_TIMESTAMP: return {SQL_TIMESTAMP_CODE, 19, 0, kExpr};
        default: break;
        }
        // Any escape kind other than the three literals is taken to have a function body.
        auto* f = static_cast<PtFunction*>(x->body);
        const int32_t type = SFN_SQLType(f->funcno, f->args);
        switch (type) {
        case SQL_CHAR_CODE: case SQL_VARCHAR_CODE: case SQL_LONGVARCHAR_CODE:
            return {type, SFN_Precision(f->funcno, f->args), 0, kExpr};
        case SQL_NUMERIC_CODE: return {type, 0, 0, kExpr};
        case SQL_DATE_CODE: return {type, 10, 0, kExpr};
        case SQL_TIME_CODE: return {type, 8, 0, kExpr};
        case SQL_TIMESTAMP_CODE: return {type, 19, 0, kExpr};
        default: return {type, 15, 0, kExpr};
        }
    }
    case SYM_CONCAT: {
        auto* d = static_cast<PtDyadic*>(e);
        // The result can be as long as both sides together: a three-character literal and a column
        // of precision 10 give 13.
        return {SQL_VARCHAR_CODE, SEXP_Precision(d->left) + SEXP_Precision(d->right), 0, kExpr};
    }
    case SYM_CONSTANT: return {SQL_INTEGER_CODE, 0, 0, "(constant)"};
    default: return {SQL_DOUBLE_CODE, 0, 0, kExpr};
    }
}

}  // namespace

void ResolveSitem(Ptree*, PtSitem* item) {
    const Desc d = describe(item->expr);
    item->sqltype = d.type;
    item->precision = d.precision;
    item->scale = d.scale;
    // A written alias stays; only an unnamed item takes the name found by describe.
    if (!has(item->name)) item->name = d.name;
    // From here on ResolveColref may use the item's name as an alias, so this must follow the
    // resolving of its expression. The function makes no context of its own, hence the test.
    if (g_ctx) g_ctx->described.push_back(item);
}

// ---- the helpers of the scalar-function table ----

int32_t SEXP_Precision(PTNODE* e) {
    if (!e) return 0;
    switch (e->kind) {
    case '+': case '-': case '*': case '/': case '%': {
        auto* d = static_cast<PtDyadic*>(e);
        // Arithmetic takes the wider operand, whereas concatenation below adds the two.
        const int32_t l = SEXP_Precision(d->left), r = SEXP_Precision(d->right);
        return l > r ? l : r;
    }
    case SYM_NUMBER: return 15;
    case SYM_STRING: return static_cast<int32_t>(std::strlen(static_cast<PtString*>(e)->text));
    case SYM_COLUMN: {
        CAT_COLUMN* col = static_cast<PtColumn*>(e)->catcol;
        // A column not yet bound counts as 0 instead of failing.
        return col ? CAT_ColumnPrecision(col) : 0;
    }
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: case SYM_IDENT_CURRENT:
        return SEXP_Precision(static_cast<PtSetFn*>(e)->operand);
    case SYM_ESCAPE_NODE: {
        auto* x = static_cast<PtEscape*>(e);
        if (x->escape_kind != SYM_ESC_FUNCTION) return 0;
        auto* f = static_cast<PtFunction*>(x->body);
        return SFN_Precision(f->funcno, f->args);
    }
    case SYM_CONCAT: {
        auto* d = static_cast<PtDyadic*>(e);
        return SEXP_Precision(d->left) + SEXP_Precision(d->right);
    }
    default: return 0;
    }
}

int32_t NEXP_Precision(PTNODE* e) {
    // Gives the value of a small integer literal, and 254 for whatever is not one or lies outside
    // 0 to 253. A caller cannot tell those cases apart.
    if (!e || e->kind != SYM_NUMBER) return 254;
    auto* n = static_cast<PtNumber*>(e);
    // The range test relies on the opcodes from OP_INT1 to OP_INT4 standing next to each other.
    if (n->opcode < OP_INT1 || n->opcode > OP_INT4 || n->length < 1 || n->length > 4) return 254;
    // Big-endian two's complement of 1 to 4 bytes.
    int64_t v = (n->value[0] & 0x80) ? -1 : 0;
    // The sign of the first byte is already in v, so shifting in the bytes keeps negatives
    // negative. The byte 64 hex gives 100; FF gives -1 and the bytes 01 00 give 256, and both of
    // these return 254.
    for (int i = 0; i < n->length; ++i) v = (v << 8) | n->value[i];
    return v >= 0 && v <= 253 ? static_cast<int32_t>(v) : 254;
}

int32_t ExprSQLType(PTNODE* e) {
    // A missing expression, an unbound column and the kinds not listed, arithmetic among them, all
    // count as double.
    if (!e) return SQL_DOUBLE_CODE;
    switch (e->kind) {
    case SYM_NUMBER: {
        const int32_t op = static_cast<PtNumber*>(e)->opcode;
        return op == OP_NUMERIC || op == OP_DOUBLE ? SQL_DOUBLE_CODE : SQL_INTEGER_CODE;
    }
    case SYM_NULL: case SYM_COUNT: case SYM_CONSTANT: return SQL_INTEGER_CODE;
    case SYM_STRING: case SYM_CONCAT: return SQL_VARCHAR_CODE;
    case SYM_COLUMN: {
        CAT_COLUMN* col = static_cast<PtColumn*>(e)->catcol;
        return col ? CAT_ColumnSQLType(col) : SQL_DOUBLE_CODE;
    }
    case SYM_MAX: case SYM_MIN: case SYM_SUM: return ExprSQLType(static_cast<PtSetFn*>(e)->operand);
    case SYM_ESCAPE_NODE: {
        auto* x = static_cast<PtEscape*>(e);
        switch (x->escape_kind) {
        case SYM_ESC_DATE: return SQL_DATE_CODE;
        case SYM_ESC_TIME: return SQL_TIME_CODE;
        case SYM_ESC_TIMESTAMP: return SQL_TIMESTAMP_CODE;
        default: {
            auto* f = static_cast<PtFunction*>(x->body);
            return SFN_SQLType(f->funcno, f->args);
        }
        }
    }
    default: return SQL_DOUBLE_CODE;
    }
}

int ConstValue(PTNODE* e, int32_t* value) {
    // On a result of 0 *value is left untouched, so the caller must test the result before using
    // it.
    if (!e || e->kind != SYM_CONSTANT) return 0;
    *value = static_cast<PtConstant*>(e)->value;
    return 1;
}

// ---- query blocks ----

void ResolveQuery(Ptree* t, PtQuery* q, int select_flag, STMT* stmt) {
    EnsureContext context(t);
    if (context.own) g_ctx->first = q;   // a block resolved alone names its own items
    // A subquery is resolved in the middle of its outer WHERE clause, where mapping is on. It
    // starts with mapping off, and the last line of the function switches it on again for the
    // outer clause.
    const int mapping = PT_MappingOn(t);
    PT_SetMapping(t, 0);
    // Cleared before anything inside the block is resolved, since nested blocks set bits here as
    // they bind to its tables.
    q->corr_mask = 0;
    PtTabexp* te = q->tabexp;
    std::vector<PtTabref*> tabs;
    if (te) {
        for (PtList* cell : CATRES_Cells(te->from)) tabs.push_back(static_cast<PtTabref*>(cell->item));
        if (tabs.size() > static_cast<size_t>(kResMaxTables))
            PT_SyntaxError(t, "Too many tables in query (at most 32)");
        for (PtTabref* r : tabs) ResolveTabref(t, r);
        te->ntables = static_cast<int32_t>(tabs.size());
        // The duplicate test below reads slots not yet written, so it relies on PT_Alloc returning
        // zeroed memory. The extra element keeps the size above zero.
        te->tables = static_cast<PtTabref**>(PT_Alloc(t, sizeof(PtTabref*) * (tabs.size() + 1)));
        for (PtTabref* r : tabs) {
            // The numbers must be exactly 0 to ntables-1, each used once, because they index this
            // array and the mask bits. Three tables numbered 0, 1, 1 fail at the third.
            if (r->tabno < 0 || r->tabno >= te->ntables || te->tables[r->tabno])
                PT_Error(t, 0, "Program error: table numbers of the FROM clause", nullptr);
            te->tables[r->tabno] = r;
        }
        // Must come after the table array is filled, which it reads, and before the WHERE clause
        // is resolved, which it extends.
        add_tabexpr(q);
    }
    expand_slist(q);
    // UPDATE passes the flag: its select items are resolved under the statement's own kind, and
    // the rest of the block under SELECT again.
    if (select_flag) STMT_EffectiveRevert(stmt);
    for (PtList* cell : CATRES_Cells(q->select)) {
        auto* item = static_cast<PtSitem*>(cell->item);
        // Items are resolved one by one in written order, each described before the next, so that
        // a later item can use the alias of an earlier one.
        ResolveExpr(t, q, &item->expr, 1);
        ResolveSitem(t, item);
    }
    if (select_flag) STMT_EffectiveSelect(stmt);
    if (te) {
        // Runs between the select items and the WHERE clause, so it sees the uses that the items
        // of this block left on the tables and not those of its predicates.
        ResolveDistinctness(q, te->tables, te->ntables);
        MarkUsedAsSelectUsed(te->tables, te->ntables);
        // On for the WHERE clause alone. It makes ResolveExpr and ResolveColref refuse aggregates,
        // which HAVING, resolved further down with mapping off, may contain.
        PT_SetMapping(t, 1);
        ResolvePredicate(t, q, te->where);
        PT_SetMapping(t, 0);
    }
    PossibleNullGroup(t, q);
    if (te && te->group) {
        ResolveGroup(t, q, te->group);
        CheckGroupBy(t, q);
    }
    if (te && te->having) {
        ResolvePredicate(t, q, te->having);
        CheckHaving(t, q);
    }
    ResolveHints(q);
    if (mapping) PT_SetMapping(t, 1);
}

// ---- statements ----

namespace {

void resolve_select(Ptree* t, PtSelect* sel) {
    g_ctx->first = leftmost(sel->query);
    for (PtQuery* q : CATRES_Blocks(sel->query)) ResolveQuery(t, q, 0, g_ctx->stmt);
    // Ordering is resolved after all blocks of the UNION, when every select list has been expanded
    // and described.
    ResolveOrder(t, sel, sel->query);
    if (sel->for_columns) ResolveUCol(t, sel, sel->query);
}

void resolve_delete(Ptree* t, PtDelete* d) {
    // Resolved before the switch to SELECT, so the target is recorded under DELETE. When it comes
    // up again in the block's FROM, ResolveTabref finds it done and leaves the record as it is.
    ResolveTabref(t, d->target);
    STMT_EffectiveSelect(g_ctx->stmt);
    ResolveQuery(t, d->query, 0, g_ctx->stmt);
    STMT_EffectiveRevert(g_ctx->stmt);
}

void resolve_update(Ptree* t, PtUpdate* u) {
    STMT* stmt = g_ctx->stmt;
    // As with DELETE, the target is recorded under the statement's own kind before the block is
    // treated as a SELECT.
    ResolveTabref(t, u->target);
    g_ctx->first = u->query;
    STMT_EffectiveSelect(stmt);
    ResolveQuery(t, u->query, 1, stmt);
    for (PtList* cell : CATRES_Cells(u->set)) {
        auto* item = static_cast<PtUpdItem*>(cell->item);
        // A subquery as the new value is a block of its own and must give one column. Any other
        // value is resolved against the tables of the UPDATE's block, and its slot may be replaced
        // if it names an alias.
        if (item->value && item->value->kind == SYM_SELECT) {
            auto* sub = static_cast<PtQuery*>(item->value);
            ResolveQuery(t, sub, 0, stmt);
            require_one_column(t, sub);
        } else {
            ResolveExpr(t, u->query, &item->value, 0);
        }
        CAT_COLUMN* col = CAT_Column(u->target->cat, item->column, 1);
        if (!col) PT_ErrorLong(t, 101, nullptr, nullptr, nullptr, item->column);
        item->colno = CAT_ColumnNumber(col);
    }
    STMT_EffectiveRevert(stmt);
}

void resolve_insert(Ptree* t, PtInsert* ins) {
    STMT* stmt = g_ctx->stmt;
    g_ctx->first = ins->query;
    // Keeps a nested block from reaching out to the INSERT's items by alias; an alias used in the
    // same block still works.
    g_ctx->first_is_insert = true;
    ResolveQuery(t, ins->query, 0, stmt);
    if (ins->select) {
        // The source tables are read, not written, so they are recorded under SELECT, while the
        // block above was resolved under INSERT.
        STMT_EffectiveSelect(stmt);
        ResolveQuery(t, ins->select, 0, stmt);
        ResolveOrderList(t, ins->order, ins->select);
        STMT_EffectiveRevert(stmt);
    }
    // The target columns: the written list, or the expanded * of the block.
    std::vector<int32_t> colnos;
    if (ins->columns) {
        for (PtList* cell : CATRES_Cells(ins->columns)) colnos.push_back(static_cast<PtColumn*>(cell->item)->colno);
    } else {
        // Read after ResolveQuery, which has expanded the * and given each column its number.
        for (PtList* cell : CATRES_Cells(ins->query->select)) {
            PTNODE* e = static_cast<PtSitem*>(cell->item)->expr;
            if (e && e->kind == SYM_COLUMN) colnos.push_back(static_cast<PtColumn*>(e)->colno);
        }
    }
    // The number of values the statement must supply: the length of the written list or, without
    // one, the table's real columns.
    ins->ncols = ins->columns ? PT_ListCount(ins->columns) : CAT_NumRealColumns(ins->target->cat);
    ins->colnos = static_cast<int32_t*>(PT_Alloc(t, sizeof(int32_t) * (colnos.size() + 1)));
    for (size_t i = 0; i < colnos.size(); ++i) ins->colnos[i] = colnos[i];
    int given = 0;
    if (ins->values) {
        for (PtList* cell : CATRES_Cells(ins->values)) {
            // The address of the cell's own slot is passed, so an expression put in place of an
            // alias lands in the list itself.
            ResolveExpr(t, ins->query, reinterpret_cast<PTNODE**>(&cell->item), 0);
            ++given;
        }
    } else if (ins->select) {
        given = ins->select->nitems;
    }
    // Both sources are checked by count: INSERT INTO t (a, b) VALUES (1) has given = 1 and ncols =
    // 2, so it fails.
    if (given != ins->ncols) PT_Error(t, 105, nullptr, nullptr);
}

char* upper_copy(Ptree* t, const char* s) {
    char* c = const_cast<char*>(PT_Name(t, s));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // plain char has for bytes above 127 on many platforms.
    for (char* p = c; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return c;
}

void resolve_create(Ptree* t, PTNODE* root) {
    STMT* stmt = g_ctx->stmt;
    // The subkind is read through PtCreTab before the real node type is known, so the nodes for
    // tables, indexes and views must all keep it in the same place.
    const int32_t subkind = static_cast<PtCreTab*>(root)->subkind;
    if (subkind == SYM_TABLE) {
        auto* c = static_cast<PtCreTab*>(root);
        // A table without a qualifier has no external source to look up.
        if (!has(c->qualifier)) return;
        c->qualifier = upper_copy(t, c->qualifier);
        if (c->owner) c->owner = upper_copy(t, c->owner);
        c->extsrc = ExternalLookup(g_ctx->con, c->qualifier, c->owner);
        if (!c->extsrc) PT_Error(t, 112, c->qualifier, c->owner);
    } else if (subkind == SYM_INDEX) {
        auto* c = static_cast<PtCreInd*>(root);
        if (c->definition) return;
        PtTabref* b = c->base;
        CAT_TABLE* r = CAT_ExternalTable(stmt, b->qualifier, b->owner, b->table);
        // Handles the same three result forms as store_ref: null, marker 1 and other markers. Only
        // after this test may r be passed on as an entry.
        if (!CAT_IsEntry(r))
            PT_ErrorLong(t, r == nullptr ? 100 : reinterpret_cast<uintptr_t>(r) == 1 ? 110 : 113, b->qualifier, b->owner, b->table, nullptr);
        c->extsrc = CAT_External(r);
        const int32_t driver = CAT_TableType(r);
        // A base table of any driver other than these two must be written with its qualifier.
        if (driver != DS_Lookup(g_ctx->con, "$$KPR") && driver != DS_Lookup(g_ctx->con, "$$TEMP") && !has(b->qualifier))
            PT_Error(t, 108, nullptr, nullptr);
    } else if (subkind == SYM_VIEW) {
        auto* v = static_cast<PtCreView*>(root);
        // Any result other than null blocks the name, the marker values included, not just a
        // usable entry.
        if (CAT_Table(stmt, nullptr, v->name) != nullptr) PT_Error(t, 111, v->name, nullptr);
        if (v->select) resolve_select(t, v->select);
    }
}

// Releases the result set when the scope is left, also when an error is raised before the branch
// ends.
struct RsetScope {
    RSET* set;
    ~RsetScope() { if (set) RSET_Destroy(set); }
};

void resolve_drop(Ptree* t, PtDrop* d) {
    STMT* stmt = g_ctx->stmt;
    CON* con = g_ctx->con;
    if (d->subkind == SYM_TABLE) {
        CAT_TABLE* r = has(d->qualifier) ? CAT_ExternalTable(stmt, d->qualifier, d->owner, d->name)
                                         : CAT_Table(stmt, nullptr, d->name);
        // The entry test comes first because type can be read only from a real entry. A view does
        // not count as a table here. While the dictionary is being updated, a missing table is let
        // through, and extsrc is then left as it was.
        if ((!CAT_IsEntry(r) || r->type[0] == 'V') && !CON_UpdatingDict(con)) PT_Error(t, 109, d->name, "TABLE");
        if (CAT_IsEntry(r)) d->extsrc = CAT_External(r);
    } else if (d->subkind == SYM_INDEX) {
        RsetScope scope{RSET_Create(con, "select * from kprindices where idxname=?")};
        if (!scope.set) STMT_Error(__FILE__, __LINE__, stmt, errno, "cannot create RSET");
        // Index names are stored upper case, as CREATE INDEX writes them.
        if (RSET_ParamText(scope.set, 0, upper_copy(t, d->name)) != 0 || RSET_Open(scope.set) != 0)
            STMT_Error(__FILE__, __LINE__, stmt, errno, "RSET error");
        // The end-of-set state is read before the set is closed, and the error is raised only
        // after closing.
        const bool none = RSET_IsEOF(scope.set) != 0;
        RSET_Close(scope.set);
        if (none) PT_Error(t, 109, d->name, "INDEX");
    } else if (d->subkind == SYM_VIEW) {
        CAT_TABLE* r = CAT_Table(stmt, nullptr, d->name);
        if (!CAT_IsEntry(r) || r->type[0] != 'V') PT_Error(t, 109, d->name, "VIEW");
    }
}

// Tables none of whose columns the statement named still need the right to the statement's kind
// on the table itself (the four statements that rights are granted for).
void check_unnamed_tables() {
    STMT* stmt = g_ctx->stmt;
    // SELECT 1 FROM emp uses no column of emp, so no column lookup stands for the table, and the
    // right is asked for on the table as a whole.
    for (auto& [ref, under_select] : g_ctx->refs) {
        bool named = false;
        for (int i = 0; i < CAT_NumColumns(ref->cat) && !named; ++i) {
            CAT_COLUMN* c = CAT_ColumnByNumber(ref->cat, i);
            named = c && c->used;
        }
        if (named) continue;
        // Brings back the kind the table was recorded under: a table read by the SELECT of an
        // INSERT is checked for SELECT, the INSERT's target for INSERT. The kind is reverted
        // before the next table.
        if (under_select) STMT_EffectiveSelect(stmt);
        CAT_GetAccess(ref->cat, nullptr);
        STMT_EffectiveRevert(stmt);
    }
}

}  // namespace

void CAT_Resolve(Ptree* t) {
    PTNODE* root = PT_RootNode(t);
    if (!root) return;
    // Always a new context, even when one is active: a view's statement must not see the aliases
    // or add to the table list of the statement using it.
    ContextScope scope(t);
    STMT* stmt = scope.ctx.stmt;
    switch (root->kind) {
    case SYM_SELECT:
        STMT_SetDetail(stmt, SYM_SELECT, nullptr);
        resolve_select(t, static_cast<PtSelect*>(root));
        break;
    case SYM_DELETE:
        STMT_SetDetail(stmt, SYM_DELETE, nullptr);
        resolve_delete(t, static_cast<PtDelete*>(root));
        break;
    case SYM_INSERT:
        STMT_SetDetail(stmt, SYM_INSERT, nullptr);
        resolve_insert(t, static_cast<PtInsert*>(root));
        break;
    case SYM_UPDATE:
        STMT_SetDetail(stmt, SYM_UPDATE, nullptr);
        resolve_update(t, static_cast<PtUpdate*>(root));
        break;
    // CREATE and DROP return directly and so skip the check of unnamed tables, also for the tables
    // in a new view's SELECT.
    case SYM_CREATE: resolve_create(t, root); return;
    case SYM_DROP: resolve_drop(t, static_cast<PtDrop*>(root)); return;
    case SYM_LOCK: case SYM_UNLOCK: case SYM_COMMIT: case SYM_ROLLBACK: {
        STMT_SetDetail(stmt, root->kind, nullptr);
        auto* l = static_cast<PtLock*>(root);
        // The table is looked up so that a bad name is reported; no check of rights follows, as
        // this case returns too.
        if (l->table) ResolveTabref(t, l->table);
        return;
    }
    default: return;
    }
    // Has to come last, because a column counts as used once any part of the statement has named
    // it.
    check_unnamed_tables();
}
