// gensel.cpp - query objects of SELECT statements and subqueries (see gensel.h).
#include "engine/compiler/gensel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/rset.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/code.h"
#include "engine/compiler/gen.h"
#include "engine/compiler/gendet.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/planact.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/datasource/tio.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/rowsel.h"
#include "head/codes.h"
#include "head/trap.h"

namespace {

constexpr int kSwapMaxIndex = 255;   // index numbers from here on are never copied to a swap table

// ---- small helpers ---------------------------------------------------------------------------

template <typename T>
std::vector<T*> oldest_first(const PtList* list) {
    std::vector<T*> out(static_cast<size_t>(PT_ListCount(list)));
    size_t i = out.size();
    for (const PtList* c = list; c != nullptr; c = c->next) out[--i] = static_cast<T*>(c->item);
    return out;
}

std::vector<PtSitem*> items_of(const PtQuery* q) { return oldest_first<PtSitem>(q->select); }

std::vector<PtQuery*> subqueries_of(const PtQuery* q) {
    std::vector<PtQuery*> out;
    for (PtSubq* s : oldest_first<PtSubq>(q->subqueries)) out.push_back(s != nullptr ? s->query : nullptr);
    return out;
}

int ntables_of(const PtQuery* q) { return q->tabexp != nullptr ? q->tabexp->ntables : 0; }

bool grouped(const PtQuery* q) {
    return (q->tabexp != nullptr && q->tabexp->group != nullptr) || q->usage == SYM_GROUP;
}

// What the block's rows are for: 277 DISTINCT (unless index jumps already deliver distinct
// rows and the flag was dropped), else the use the parser and resolver gave it.
int use_of(const PtQuery* q) {
    if (q->distinct) return SYM_DISTINCT;
    return q->usage == SYM_DISTINCT ? 0 : q->usage;
}

bool is_aggregate(const PTNODE* e) {
    if (e == nullptr) return false;
    switch (e->kind) {
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: case SYM_IDENT_CURRENT: return true;
    default: return false;
    }
}

// Correlation slots a query needs: the column references of it and of the blocks inside it
// that reach out of it. Counting every outer reference below is an upper bound; a slot that is
// never filled costs a few bytes and never starts a re-run.
int correlation_count(const PtQuery* q) {
    int n = q->outer_refs;
    for (PtQuery* s : subqueries_of(q))
        if (s != nullptr) n += correlation_count(s);
    return n;
}

CODE* fresh_code(STMT* stmt) {
    CODE* code = STMT_Code(stmt);
    CODE_Init(code);
    return code;
}
int32_t code_len(const CODE* code) { return static_cast<int32_t>(CODE_Len(code)); }

void gen_op_col(CODE* code, uint8_t op, uint32_t n) {
    CODE_Gen(code, op);
    CODE_GenColumn(code, n);
}
void gen_column(CODE* code, uint32_t slot, uint32_t n) {
    CODE_Gen(code, OP_COLUMN);
    CODE_Gen(code, static_cast<uint8_t>(slot));
    CODE_GenColumn(code, n);
}

[[noreturn]] void fail_table(STMT* stmt, TAB* tab) {
    char text[kCatNameMax + 40];
    std::snprintf(text, sizeof text, "Unable to initialise table '%s'", TAB_Name(tab) != nullptr ? TAB_Name(tab) : "");
    GenStmtError(stmt, text);
}

// Buffers and the driver's initialisation of a table the generator made.
void ready(STMT* stmt, TAB* tab) {
    TAB_AllocBuffers(tab);
    if (TIO_Initialise(tab) != 0) fail_table(stmt, tab);
}

// Index 0 of tab over the given result positions (ascending unless desc says otherwise).
void index_over(STMT* stmt, TAB* tab, int unique, const std::vector<int>& columns, const std::vector<int>& desc,
                const char* too_many) {
    if (static_cast<int>(columns.size()) > kGenMaxIndexColumns) GenStmtError(stmt, too_many);
    TAB_AddIndex(tab, 0, unique, static_cast<int>(columns.size()), 0);
    for (size_t j = 0; j < columns.size(); ++j)
        TAB_SetIndPart(tab, 0, static_cast<int>(j), columns[j], j < desc.size() ? desc[j] : 0);
}

std::vector<int> all_positions(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
    return v;
}

// ---- outer-join marks --------------------------------------------------------------------------

// Walking the best order, a running value starts at 1 when any table is FULL-joined and takes
// in each table's role: every table from the first outer-joined one on (all of a FULL join)
// can deliver NULL columns. Indexed by table number.
std::vector<int> outer_marks(const PtQuery* q) {
    const int n = ntables_of(q);
    std::vector<int> marks(static_cast<size_t>(n), 0);
    PLAN* p = q->plan;
    if (p == nullptr || p->best == nullptr) return marks;
    int running = 0;
    for (int t = 0; t < n; ++t)
        if (p->tables[t].ojrole == 2) running = 1;
    for (int d = 0; d < n; ++d) {
        const int t = PLAN_Tabno(p, d);
        running |= p->tables[t].ojrole;
        marks[static_cast<size_t>(t)] = running;
    }
    return marks;
}

// ---- row restrictions of GRANT EXPR ------------------------------------------------------------

// A user's row restriction on a table, from the connection's user-expression look-up. It holds
// for a table of any driver: the table-I/O layer evaluates it on every row. A look-up that fails
// or an expression that does not compile fails the statement, since a restriction that is
// silently dropped would show rows the user may not see.
void apply_user_expr(STMT* stmt, TAB* tab) {
    CON* con = STMT_Connection(stmt);
    RSET* r = CON_UserExprRset(con);
    // The look-up's own statement, compiled again while it runs, reads its table unrestricted.
    static bool reading = false;
    if (r == nullptr || reading) return;
    ScopedSet<bool> busy(reading, true);
    const char* user = CON_GR_UID(con);
    if (RSET_ParamText(r, 0, user != nullptr ? user : "") != 0 || RSET_ParamText(r, 1, TAB_Name(tab)) != 0 ||
        RSET_Open(r) != 0) {
        RSET_Close(r);
        GenStmtError(stmt, "Unable to read the row restriction of a table");
    }
    if (RSET_IsEOF(r)) {
        RSET_Close(r);
        return;
    }
    std::string text = RSET_Text(r, "expression") != nullptr ? RSET_Text(r, "expression") : "";
    RSET_Close(r);
    // The compiler stores its program as the table's selection expression; the driver's own one
    // stays in place and the program becomes the user's restriction.
    const uint8_t* own = TAB_SelectExpr(tab);
    tab->user_expr = TAB_CompileSelectExpr(tab, text.c_str());
    TAB_SetSelectExpr(tab, own);
    TAB_SetActiveCondCols(tab);
}

// ---- per-level code ----------------------------------------------------------------------------

// The index actions of a level, walked once: a long IN list gives one action per item.
int distinct_indexes(PLAN* p, int depth, uint8_t* used) {
    int n = 0;
    const PlanTable& pt = p->tables[PLAN_Tabno(p, depth)];
    for (IndexPred* r = p->best[depth].preds; r != nullptr; r = r->next) {
        int ix = r->index;
        if (ix >= 0 && ix < pt.nindex && pt.idx[ix].real >= 0) ix = pt.idx[ix].real;   // an alternative reads its real index
        if (ix < 0 || ix >= kSwapMaxIndex || used[ix]) continue;
        used[ix] = 1;
        ++n;
    }
    return n;
}

bool same_index(PLAN* p, int depth) {
    const IndexPred* first = p->best[depth].preds;
    for (const IndexPred* r = first; r != nullptr; r = r->next)
        if (r->index != first->index) return false;
    return true;
}

// The swap table of a FULL join step: the step's active columns and "__used", with copies of
// the indexes the step's actions read.
void gen_swap(STMT* stmt, PLAN* p, QRY* q, int depth) {
    const int t = PLAN_Tabno(p, depth);
    TAB* base = q->tables[t];
    uint8_t used[kSwapFlagBytes] = {};
    const int nused = distinct_indexes(p, depth, used);
    TAB* swap = CloneTable(stmt, base, nused, nullptr, 1);
    TAB_SetName(swap, TAB_Name(base));
    TAB_SetType(swap, CON_TemporaryType(STMT_Connection(stmt)));
    SwapIndices(base, swap, used);
    ready(stmt, swap);
    QRY_SetPlanOuter(q, depth, swap, used);
}

void gen_levels(STMT* stmt, PtQuery* s, QRY* q, int distinct_unresolved) {
    PLAN* p = s->plan;
    const int n = ntables_of(s);
    if (p == nullptr || p->best == nullptr) {
        for (int d = 0; d < n; ++d) QRY_SetPlan(q, d, d, 0, 0);
        return;
    }
    int k = 0;
    for (int d = 0; d < n; ++d) {
        const int t = PLAN_Tabno(p, d);
        const int na = PLAN_NumIndAction(p, d);
        const int role = PLAN_IsLeft(p, d);
        QRY_SetPlan(q, d, t, na, role);
        PLAN_SetIndexMode(p, d, q, distinct_unresolved);
        CODE* code = STMT_Code(stmt);
        PLAN_GenFilter(p, d, code, 1);
        QRY_SetPlanFilter(q, d, CODE_Code(code), code_len(code));
        PLAN_GenFilter(p, d, code, 2);
        QRY_SetPlanCFilter(q, d, CODE_Code(code), code_len(code));
        if (na > 1) gen_dupelim(p, q, d, k++, same_index(p, d) ? 1 : 0);
        if (role == 2) gen_swap(stmt, p, q, d);
    }
}

// The program that stores each select item into the result row.
void gen_projection(STMT* stmt, PtQuery* s, QRY* q) {
    CODE* code = fresh_code(stmt);
    int i = 0;
    for (PtSitem* item : items_of(s)) {
        if (item->expr != nullptr) GEN_GenExpr(item->expr, code, nullptr);
        else CODE_Gen(code, OP_NULL);
        gen_op_col(code, OP_STORE_RESULT, static_cast<uint32_t>(i++));
    }
    CODE_End(code);
    QRY_SetResultProjection(q, CODE_Code(code), code_len(code));
}

// A subquery's own ORDER BY (with its row limit) goes through an ordered copy of its result.
void gen_subquery_order(STMT* stmt, PtQuery* s, QRY* q) {
    if (s->enclosing == nullptr) return;
    // Without a row limit the order of a subquery's rows changes nothing it answers; ordering
    // them would only cost a sort and lose the key order its comparisons read.
    if (s->order == nullptr || s->top <= 0) {
        if (s->top > 0) q->row_limit = s->top;
        return;
    }
    TAB* ordering = CloneTable(stmt, q->result, 1, nullptr, 0);
    std::vector<int> cols, desc;
    for (PtOitem* o : oldest_first<PtOitem>(s->order)) {
        cols.push_back(o->position);
        desc.push_back(o->descending ? 1 : 0);
    }
    index_over(stmt, ordering, 0, cols, desc, "Too many columns for a distinct query");
    TAB_SetType(ordering, CON_TemporaryType(STMT_Connection(stmt)));
    ready(stmt, ordering);
    QRY_SetOrdering(q, ordering, s->top > 0 ? s->top : 0);
}

// AsyncEnable 2 is off while the tables of a correlated query are made, and back on afterwards
// whatever way the making ends.
struct AsyncOff {
    CON* con = nullptr;
    explicit AsyncOff(CON* c, bool correlated) {
        if (correlated && CON_AsyncEnable(c) == 2) {
            con = c;
            CON_SetAsyncEnable(c, 0);
        }
    }
    void restore() {
        if (con != nullptr) CON_SetAsyncEnable(con, 2);
        con = nullptr;
    }
    ~AsyncOff() { restore(); }
    AsyncOff(const AsyncOff&) = delete;
    AsyncOff& operator=(const AsyncOff&) = delete;
};

// A subquery compared with ANY or ALL is read through its result's key index. The parser
// turns some of them into aggregate queries (x > ALL (SELECT y ...) reads MAX(y)), which the
// resolver then marks as grouped: the comparison use is restored here, so the aggregate query
// above the grouped rows still gets the key index.
void mark_compared(PTNODE* p) {
    if (p == nullptr) return;
    switch (p->kind) {
    case SYM_OR: case SYM_AND: {
        auto* b = static_cast<PtBool*>(p);
        mark_compared(b->left);
        mark_compared(b->right);
        return;
    }
    case SYM_NOT: mark_compared(static_cast<PtNot*>(p)->operand); return;
    case SYM_PRIMARY: mark_compared(static_cast<PtPrimary*>(p)->pred); return;
    case SYM_QUANTIFIED: {
        auto* q = static_cast<PtQuant*>(p);
        if (q->subquery != nullptr && q->quantifier != SYM_SINGLEROW) q->subquery->usage = SYM_QUANTIFIED;
        return;
    }
    default: return;
    }
}

void mark_compared_subqueries(PtQuery* s) {
    if (s->tabexp == nullptr) return;
    mark_compared(s->tabexp->where);
    mark_compared(s->tabexp->having);
}

// The combined table removes duplicates from all its rows or none: a UNION whose result is a
// member of a UNION ALL would lose the ALL side's duplicates too, so such a text is refused
// rather than answered wrongly.
void check_union_nesting(STMT* stmt, const PTNODE* node, bool under_all) {
    if (node == nullptr || node->kind != SYM_UNION) return;
    auto* u = static_cast<const PtUnion*>(node);
    if (!u->all && under_all) GenStmtError(stmt, "UNION inside UNION ALL is not supported");
    check_union_nesting(stmt, u->left, under_all || u->all);
    check_union_nesting(stmt, u->right, under_all || u->all);
}

// ---- UNION members -----------------------------------------------------------------------------

int count_members(const PTNODE* node) {
    if (node == nullptr) return 0;
    if (node->kind == SYM_UNION) {
        auto* u = static_cast<const PtUnion*>(node);
        return count_members(u->left) + count_members(u->right);
    }
    return 1;
}

void collect_members(PTNODE* node, std::vector<PtQuery*>& out) {
    if (node == nullptr) return;
    if (node->kind == SYM_UNION) {
        auto* u = static_cast<PtUnion*>(node);
        collect_members(u->left, out);
        collect_members(u->right, out);
        return;
    }
    out.push_back(static_cast<PtQuery*>(node));
}

// Widens column c of the combined table over member column m.
void widen(COL& c, const COL& m, bool& chars) {
    if (chars) {
        c.precision = std::max(c.precision, COL_DisplaySize(const_cast<COL*>(&m)));
        return;
    }
    if (c.sql_type == m.sql_type) {
        c.precision = std::max(c.precision, m.precision);
        c.scale = std::max(c.scale, m.scale);
        return;
    }
    const bool ints = (c.sql_type == SQL_SMALLINT_CODE || c.sql_type == SQL_INTEGER_CODE) &&
                      (m.sql_type == SQL_SMALLINT_CODE || m.sql_type == SQL_INTEGER_CODE);
    if (ints) {
        c.sql_type = SQL_INTEGER_CODE;
        c.precision = std::max(c.precision, m.precision);
        c.scale = std::max(c.scale, m.scale);
        return;
    }
    c.precision = std::max(COL_DisplaySize(&c), COL_DisplaySize(const_cast<COL*>(&m)));
    c.sql_type = SQL_CHAR_CODE;
    c.scale = 0;
    chars = true;
}

}  // namespace

// ---- tables ------------------------------------------------------------------------------------

TAB* MakeTable(STMT* stmt, PtTabref* ref) {
    CAT_TABLE* cat = ref != nullptr ? ref->cat : nullptr;
    if (cat == nullptr) GenStmtError(stmt, "Unable to initialise table ''");
    const int ncols = CAT_NumActiveCols(cat);
    const int ninds = CAT_NumIndex(cat);
    TAB* tab = TAB_New(stmt, CAT_TableName(cat), ncols, ninds);
    if (CAT_EXTSRC* ext = CAT_External(cat)) TAB_Externalise(tab, ext);
    if (CAT_VIEW* view = CAT_View(cat)) TAB_SetView(tab, view);
    TAB_SetType(tab, CAT_TableType(cat));
    TAB_SetDSName(tab, CAT_TableType(cat));
    for (int i = 0; i < ncols; ++i) {
        CAT_COLUMN* c = CAT_ColumnByNumber(cat, i);
        TAB_AddCol(tab, CAT_ColumnNumber(c), CAT_ColumnSQLType(c), CAT_ColumnPrecision(c), CAT_ColumnScale(c),
                   CAT_ColumnName(c), CAT_ColumnNotUsed(c) ? 0 : 1, CAT_ColumnNullable(c));
    }
    for (int i = 0; i < ninds; ++i) {
        CAT_INDEX* ind = CAT_Index(cat, i);
        const int np = CAT_IndNumPart(ind);
        TAB_AddIndex(tab, i, CAT_IndUnique(ind), np, CAT_IndDummy(ind));
        for (int k = 0; k < np; ++k) TAB_SetIndPart(tab, i, k, CAT_IndPartColno(ind, k), CAT_IndPartDesc(ind, k));
    }
    TAB_AllocBuffers(tab);
    return tab;
}

TAB* CloneTable(STMT* stmt, TAB* tab, int nindex, PtList* select, int swap) {
    std::vector<PtSitem*> items;
    if (select != nullptr) items = oldest_first<PtSitem>(select);
    int n = 0, last_number = -1;
    for (int i = 0; i < tab->ncols; ++i) {
        if (!swap || tab->cols[i].active) ++n;
        last_number = std::max(last_number, tab->cols[i].number);
    }
    TAB* copy = TAB_New(stmt, TAB_Name(tab) != nullptr ? TAB_Name(tab) : "", n + (swap ? 1 : 0), nindex);
    for (int i = 0; i < tab->ncols; ++i) {
        const COL& c = tab->cols[i];
        if (swap && !c.active) continue;
        int32_t type = c.sql_type, precision = c.precision, scale = c.scale;
        if (static_cast<size_t>(i) < items.size() && items[static_cast<size_t>(i)]->expr != nullptr &&
            items[static_cast<size_t>(i)]->expr->kind == SYM_COUNT) {
            type = SQL_INTEGER_CODE;
            precision = 10;
            scale = 0;
        }
        TAB_AddCol(copy, c.number, type, precision, scale, c.name, 1, c.nullable);
        if (c.updatable) TAB_MakeUpdatable(copy, c.number);
    }
    if (swap) TAB_AddCol(copy, last_number + 1, SQL_INTEGER_CODE, 10, 0, "__used", 1, 0);
    return copy;
}

void CloneIndices(TAB* from, TAB* to) {
    for (int i = 0; i < from->ninds && i < to->ninds; ++i) {
        const IND& ind = from->inds[i];
        TAB_AddIndex(to, i, ind.unique, ind.nparts, ind.dummy);
        for (int j = 0; j < ind.nparts; ++j) TAB_SetIndPart(to, i, j, ind.parts[j].column, ind.parts[j].descending);
    }
}

int SwapIndices(TAB* base, TAB* swap, const uint8_t* used) {
    int j = 0;
    for (int i = 0; i < base->ninds && i < kSwapMaxIndex && j < swap->ninds; ++i) {
        if (!used[i]) continue;
        const IND& ind = base->inds[i];
        int parts = 0;
        while (parts < ind.nparts && TAB_ColumnByNumber(swap, ind.parts[parts].column) != nullptr) ++parts;
        // A cut key no longer tells rows apart.
        TAB_AddIndex(swap, j, parts == ind.nparts ? ind.unique : 0, parts, ind.dummy);
        for (int k = 0; k < parts; ++k) TAB_SetIndPart(swap, j, k, ind.parts[k].column, ind.parts[k].descending);
        ++j;
    }
    return j;
}

TAB* MakeResultTable(STMT* stmt, PtQuery* q, int updatable) {
    CON* con = STMT_Connection(stmt);
    const std::vector<PtSitem*> items = items_of(q);
    const int kind = use_of(q);
    // A grouped query's rows are ordered by its group items for the aggregate query above it,
    // whatever the block is used for: DISTINCT and the subquery's key index belong to the
    // aggregate query's result, since ordering the grouped rows by them would split groups.
    const bool group = grouped(q);
    const bool indexed = group || kind == SYM_DISTINCT || kind == SYM_QUANTIFIED;
    if (indexed) updatable = 0;
    const std::vector<int> marks = outer_marks(q);
    TAB* tab = TAB_New(stmt, "", static_cast<int>(items.size()), indexed ? 1 : 0);
    for (size_t i = 0; i < items.size(); ++i) {
        PtSitem* it = items[i];
        int nullable = 1;
        bool col_updatable = false;
        if (it->expr != nullptr && it->expr->kind == SYM_COLUMN) {
            auto* c = static_cast<PtColumn*>(it->expr);
            const bool marked = c->outer == 0 && c->tabno >= 0 && static_cast<size_t>(c->tabno) < marks.size() &&
                                marks[static_cast<size_t>(c->tabno)] != 0;
            nullable = (c->catcol != nullptr && CAT_ColumnNullable(c->catcol)) || marked ? 1 : 0;
            col_updatable = updatable && c->outer == 0 && c->catcol != nullptr && CAT_ColumnUpdatable(c->catcol);
        }
        TAB_AddCol(tab, static_cast<int32_t>(i), it->sqltype, it->precision, it->scale, it->name, 1, nullable);
        if (col_updatable) TAB_MakeUpdatable(tab, static_cast<int32_t>(i));
    }
    if (group) {
        std::vector<int> cols;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]->grouping) cols.push_back(static_cast<int>(i));
        index_over(stmt, tab, 0, cols, {}, "Too many columns for a distinct query");
    } else if (kind == SYM_DISTINCT) {
        index_over(stmt, tab, 1, all_positions(static_cast<int>(items.size())), {}, "Too many columns for a distinct query");
    } else if (kind == SYM_QUANTIFIED) {
        index_over(stmt, tab, 1, {0}, {}, "Too many columns for a distinct query");
    }
    TAB_SetType(tab, indexed ? CON_TemporaryType(con) : CON_TransientType(con));
    ready(stmt, tab);
    return tab;
}

TAB* CloneMaxTable(STMT* stmt, SEL* sel, int nmembers, int nindex) {
    TAB* first = sel->queries[0]->result;
    if (nmembers == 1) return CloneTable(stmt, first, nindex, nullptr, 0);
    TAB* tab = TAB_New(stmt, "", first->ncols, nindex);
    const bool for_update = STMT_IsSelectForUpdate(stmt) != 0 || sel->for_update == kForUpdateMarker;
    for (int i = 0; i < first->ncols; ++i) {
        COL c = first->cols[i];
        bool chars = false, nullable = c.nullable != 0, updatable = !sel->dedup && for_update && c.updatable;
        for (int m = 1; m < nmembers; ++m) {
            const COL& o = sel->queries[m]->result->cols[i];
            widen(c, o, chars);
            nullable = nullable || o.nullable;
            updatable = updatable && o.updatable;
        }
        TAB_AddCol(tab, c.number, c.sql_type, c.precision, c.scale, c.name, 1, nullable ? 1 : 0);
        if (updatable) TAB_MakeUpdatable(tab, c.number);
    }
    return tab;
}

// ---- queries -----------------------------------------------------------------------------------

int all_resolved_by_jumping(PtQuery* q) {
    PLAN* p = q->plan;
    const int n = ntables_of(q);
    if (p == nullptr || p->best == nullptr || n == 0) return 0;
    bool seen_unflagged = false;
    for (int d = 0; d < n; ++d) {
        const int t = PLAN_Tabno(p, d);
        CAT_TABLE* cat = q->tabexp->tables[t]->cat;
        const bool flagged = cat != nullptr && *CAT_TabDistinct(cat) != 0;
        if (d == 0 && !flagged) return 0;
        if (!flagged) {
            seen_unflagged = true;
            continue;
        }
        if (seen_unflagged || CAT_External(cat) != nullptr || PLAN_NumIndAction(p, d) != 1) return 0;
        const int ix = PLAN_IndexNo(p, d, 0);
        if (ix < 0 || ix >= p->tables[t].nindex || p->tables[t].idx[ix].statparts <= 0) return 0;
        // Jumping from key to key gives distinct rows only when the index's leading parts are
        // the columns the block uses, which the resolver records per index (and only with
        // DistinctJump on): jumping over another index would drop rows that differ elsewhere.
        const int nreal = CAT_NumIndex(cat);
        const int32_t* covered = ix < nreal ? CAT_NDistinct(CAT_Index(cat, ix)) : CAT_ANDistinct(CAT_AltIndex(cat, ix - nreal));
        if (covered == nullptr || *covered <= 0) return 0;
    }
    return 1;
}

void gen_dupelim(PLAN* p, QRY* q, int depth, int k, int same) {
    STMT* stmt = q->stmt;
    const int t = PLAN_Tabno(p, depth);
    TAB* tab = q->tables[t];
    int best = -1;
    int32_t best_len = 0;
    for (int i = 0; i < tab->ninds; ++i) {
        const IND& ind = tab->inds[i];
        if (!ind.unique || ind.nparts == 0) continue;
        int32_t len = 0;
        for (int j = 0; j < ind.nparts; ++j)
            if (COL* c = TAB_ColumnByNumber(tab, ind.parts[j].column)) len += c->length;
        if (best < 0 || len < best_len) {
            best = i;
            best_len = len;
        }
    }
    std::vector<COL*> keys;
    if (best >= 0) {
        for (int j = 0; j < tab->inds[best].nparts; ++j)
            if (COL* c = TAB_ColumnByNumber(tab, tab->inds[best].parts[j].column)) keys.push_back(c);
    } else {
        for (int i = 0; i < tab->ncols; ++i) keys.push_back(&tab->cols[i]);
    }
    TAB* hash = TAB_New(stmt, "", static_cast<int>(keys.size()), 0);
    CODE* code = fresh_code(stmt);
    for (size_t i = 0; i < keys.size(); ++i) {
        COL* c = keys[i];
        TAB_AddCol(hash, static_cast<int32_t>(i), c->sql_type, c->precision, c->scale, c->name, 1, 1);
        gen_column(code, static_cast<uint32_t>(t), static_cast<uint32_t>(c->number));
        CODE_Gen(code, OP_STORE_COLUMN);
        CODE_Gen(code, static_cast<uint8_t>(q->ntables + k));
        CODE_GenColumn(code, static_cast<uint32_t>(i));
        COL_SetActive(c);
    }
    CODE_End(code);
    TAB_SetType(hash, CON_HashType(STMT_Connection(stmt)));
    ready(stmt, hash);
    QRY_SetTable(q, q->ntables + k, hash);
    if (best >= 0 || !same) QRY_SetDupElim(q, depth, hash, CODE_Code(code), code_len(code));
}

void SetPrepareSubQuery(QRY* sub, PtQuery* q) {
    // An uncorrelated subquery whose result is kept whole (an indexed, temporary result) is
    // collected once when its outer query opens and used again from then on; the executor's
    // run-once rule takes care of the others, whose results are streamed.
    const int kind = use_of(q);
    const bool kinds = kind == SYM_DISTINCT || kind == SYM_EXISTS || kind == SYM_QUANTIFIED || kind == SYM_GROUP;
    const bool kept = sub->result != nullptr && TAB_NumInd(sub->result) > 0;
    sub->complete = correlation_count(q) == 0 && kinds && kept ? 1 : 0;
}

void gen_aggregate_code(QRY* a, PtQuery* s) {
    STMT* stmt = a->stmt;
    const std::vector<PtSitem*> items = items_of(s);
    std::vector<int> group_positions;
    for (size_t l = 0; l < items.size(); ++l)
        if (items[l]->grouping) group_positions.push_back(static_cast<int>(l));

    // Init program.
    CODE* code = fresh_code(stmt);
    for (size_t l = 0; l < items.size(); ++l) {
        PtSitem* it = items[l];
        const int kind = it->expr != nullptr ? it->expr->kind : 0;
        if (it->grouping || kind == SYM_MAX || kind == SYM_MIN) gen_column(code, 0, static_cast<uint32_t>(l));
        else if (kind == SYM_COUNT || kind == SYM_IDENT_CURRENT) {
            CODE_Gen(code, OP_INT1);
            CODE_Gen(code, 0);
        } else if (kind == SYM_AVG || kind == SYM_SUM) CODE_Gen(code, OP_NULL);
        else continue;
        gen_op_col(code, OP_STORE_RESULT, static_cast<uint32_t>(l));
    }
    CODE_End(code);
    QRY_SetAggrInit(a, CODE_Code(code), code_len(code));

    // Step program: the aggregates first, then what is computed from them.
    code = fresh_code(stmt);
    for (size_t l = 0; l < items.size(); ++l) {
        PtSitem* it = items[l];
        if (it->grouping || !is_aggregate(it->expr)) continue;
        const auto* fn = static_cast<const PtSetFn*>(it->expr);
        const uint32_t pos = static_cast<uint32_t>(l);
        switch (fn->kind) {
        case SYM_COUNT:
            gen_op_col(code, fn->operand == nullptr || fn->operand->kind == SYM_STAR ? OP_AGG_COUNT : OP_AGG_COUNT_COLUMN, pos);
            break;
        case SYM_IDENT_CURRENT: gen_op_col(code, OP_AGG_IDENT_CURRENT, pos); break;
        case SYM_AVG:
            gen_column(code, 0, pos);
            gen_op_col(code, OP_AGG_AVG, pos);
            CODE_GenColumn(code, static_cast<uint32_t>(it->avg_count));
            break;
        default:
            gen_column(code, 0, pos);
            gen_op_col(code, fn->kind == SYM_MAX ? OP_AGG_MAX : fn->kind == SYM_MIN ? OP_AGG_MIN : OP_AGG_SUM, pos);
            break;
        }
    }
    for (size_t l = 0; l < items.size(); ++l) {
        PtSitem* it = items[l];
        if (it->grouping || is_aggregate(it->expr)) continue;
        if (it->hidden || it->expr == nullptr) gen_column(code, 0, static_cast<uint32_t>(l));
        else GEN_GenExpr(it->expr, code, s->select);
        gen_op_col(code, OP_STORE_RESULT, static_cast<uint32_t>(l));
    }
    CODE_End(code);
    QRY_SetResultProjection(a, CODE_Code(code), code_len(code));

    // Group-break test. Two NULL group values belong to one group, as GROUP BY makes them, so
    // a nullable group column also matches when both sides are NULL.
    code = fresh_code(stmt);
    TAB* in = a->tables[0];
    for (size_t m = 0; m < group_positions.size(); ++m) {
        const uint32_t pos = static_cast<uint32_t>(group_positions[m]);
        gen_column(code, 0, pos);
        gen_op_col(code, OP_RESULT_COLUMN, pos);
        CODE_Gen(code, OP_EQ);
        COL* c = TAB_ColumnByNumber(in, static_cast<int>(pos));
        if (c != nullptr && c->nullable) {
            gen_column(code, 0, pos);
            CODE_Gen(code, OP_NULL);
            CODE_Gen(code, OP_IS);
            gen_op_col(code, OP_RESULT_COLUMN, pos);
            CODE_Gen(code, OP_NULL);
            CODE_Gen(code, OP_IS);
            CODE_Gen(code, OP_AND);
            CODE_Gen(code, OP_OR);
        }
        if (m > 0) CODE_Gen(code, OP_AND);
    }
    if (group_positions.empty()) {
        CODE_Gen(code, OP_INT1);
        CODE_Gen(code, 1);
    }
    CODE_End(code);
    QRY_SetAggrTest(a, CODE_Code(code), code_len(code));

    // HAVING, over the aggregate row.
    if (s->tabexp != nullptr && s->tabexp->having != nullptr) {
        code = fresh_code(stmt);
        GEN_GenPred(s->tabexp->having, code, s->select);
        CODE_End(code);
        QRY_SetAggrHaving(a, CODE_Code(code), code_len(code));
    }
    // Without GROUP BY the aggregates of no rows are still one row.
    a->empty_group_row = group_positions.empty() ? 1 : 0;
}

namespace {

// COUNT(DISTINCT x) and the like: per distinct aggregate a hash table of the group values and
// the aggregated value, filled as the grouped query projects its rows.
void gen_distinct_aggregates(STMT* stmt, QRY* g, PtQuery* s) {
    const std::vector<PtSitem*> items = items_of(s);
    std::vector<int> keys, values;
    for (size_t l = 0; l < items.size(); ++l) {
        if (items[l]->grouping) keys.push_back(static_cast<int>(l));
        else if (is_aggregate(items[l]->expr) && static_cast<PtSetFn*>(items[l]->expr)->distinct)
            values.push_back(static_cast<int>(l));
    }
    if (values.empty()) return;
    auto* h = static_cast<QueryHashList*>(STMT_Alloc(stmt, sizeof(QueryHashList)));
    h->ntables = static_cast<int32_t>(values.size());
    h->nkeys = static_cast<int32_t>(keys.size());
    h->keys = static_cast<int32_t*>(STMT_Alloc(stmt, sizeof(int32_t) * (keys.size() + 1)));
    h->values = static_cast<int32_t*>(STMT_Alloc(stmt, sizeof(int32_t) * values.size()));
    h->tables = static_cast<TAB**>(STMT_Alloc(stmt, sizeof(TAB*) * values.size()));
    for (size_t k = 0; k < keys.size(); ++k) h->keys[k] = keys[k];
    TAB* res = g->result;
    for (size_t v = 0; v < values.size(); ++v) {
        h->values[v] = values[v];
        TAB* ht = TAB_New(stmt, "", static_cast<int>(keys.size()) + 1, 0);
        for (size_t k = 0; k <= keys.size(); ++k) {
            const COL& c = res->cols[k < keys.size() ? keys[k] : values[v]];
            TAB_AddCol(ht, static_cast<int32_t>(k), c.sql_type, c.precision, c.scale, c.name, 1, 1);
        }
        TAB_SetType(ht, CON_HashType(STMT_Connection(stmt)));
        ready(stmt, ht);
        h->tables[v] = ht;
    }
    QRY_SetHashList(g, h);
}

}  // namespace

QRY* MakeAggregateQuery(STMT* stmt, PtQuery* s, QRY* g) {
    CON* con = STMT_Connection(stmt);
    QRY* a = QRY_New(stmt, 1, 1, 0);
    QRY_SetTable(a, 0, g->result);
    const std::vector<PtSitem*> items = items_of(s);
    const bool distinct = s->distinct != 0;
    const bool keyed = !distinct && s->usage == SYM_QUANTIFIED;
    TAB* res = CloneTable(stmt, g->result, distinct || keyed ? 1 : 0, s->select, 0);
    for (size_t l = 0; l < items.size() && static_cast<int>(l) < res->ncols; ++l) {
        if (items[l]->expr == nullptr || items[l]->expr->kind != SYM_SUM || items[l]->grouping) continue;
        res->cols[l].sql_type = SQL_DOUBLE_CODE;
        res->cols[l].precision = 15;
    }
    if (distinct) {
        // The rows are told apart by what they show: a hidden group item would keep apart
        // groups whose shown values are equal.
        std::vector<int> shown;
        for (size_t l = 0; l < items.size(); ++l)
            if (!items[l]->hidden) shown.push_back(static_cast<int>(l));
        index_over(stmt, res, 1, shown, {}, "Too many columns for a distinct query");
    }
    else if (keyed) index_over(stmt, res, 1, {0}, {}, "Too many columns for a distinct query");
    TAB_SetType(res, distinct || keyed ? CON_TemporaryType(con) : CON_TransientType(con));
    ready(stmt, res);
    QRY_SetResultTable(a, res);
    TAB_SetQuery(res, a);
    gen_aggregate_code(a, s);
    QRY_SetPlan(a, 0, 0, 0, 0);
    QRY_SetSubq(a, 0, g);
    QRY_SetCorrelated(g, correlation_count(s));
    gen_distinct_aggregates(stmt, g, s);
    if (s->plan != nullptr) PLAN_SetOrdered(s->plan, 0);
    return a;
}

QRY* MakeQuery(STMT* stmt, PtQuery* s, int updatable) {
    CON* con = STMT_Connection(stmt);
    PLAN* p = s->plan;
    const int n = ntables_of(s);
    int extra = 0;
    for (int d = 0; p != nullptr && p->best != nullptr && d < n; ++d)
        if (PLAN_NumIndAction(p, d) > 1) ++extra;
    const std::vector<PtQuery*> subs = subqueries_of(s);

    QRY* q = nullptr;
    {
        AsyncOff async(con, correlation_count(s) > 0);
        q = QRY_New(stmt, n, static_cast<int>(subs.size()), extra);
        for (int t = 0; t < n; ++t) {
            TAB* tab = MakeTable(stmt, s->tabexp->tables[t]);
            QRY_SetTable(q, t, tab);
            if (TIO_Initialise(tab) != 0) fail_table(stmt, tab);
            apply_user_expr(stmt, tab);
        }
    }

    int distinct_unresolved = 0;
    if (s->distinct) {
        if (all_resolved_by_jumping(s)) s->distinct = 0;
        else distinct_unresolved = 1;
    }
    QRY_SetCountOnly(q, s->count_only);

    TAB* result = MakeResultTable(stmt, s, updatable);
    QRY_SetResultTable(q, result);
    TAB_SetQuery(result, q);
    gen_projection(stmt, s, q);
    gen_subquery_order(stmt, s, q);
    gen_levels(stmt, s, q, distinct_unresolved);

    mark_compared_subqueries(s);
    for (size_t i = 0; i < subs.size(); ++i) {
        if (subs[i] == nullptr) continue;
        QRY* sub = MakeQuery(stmt, subs[i], 0);
        SetPrepareSubQuery(sub, subs[i]);
        QRY_SetSubq(q, static_cast<int>(i), sub);
    }
    if (grouped(s)) return MakeAggregateQuery(stmt, s, q);
    QRY_SetCorrelated(q, correlation_count(s));
    return q;
}

int MakeUnion(STMT* stmt, SEL* sel, PTNODE* node, int updatable, int next) {
    if (node == nullptr) return next;
    if (node->kind == SYM_UNION) {
        auto* u = static_cast<PtUnion*>(node);
        if (!u->all) {
            sel->materialised = 1;
            sel->dedup = 1;
        }
        next = MakeUnion(stmt, sel, u->left, u->all ? 0 : 1, next);
        return MakeUnion(stmt, sel, u->right, u->all ? 0 : 1, next);
    }
    sel->queries[next] = MakeQuery(stmt, static_cast<PtQuery*>(node), updatable);
    return next + 1;
}

// ---- the statement -----------------------------------------------------------------------------

void GenSelect(Ptree* tree, PtSelect* select) {
    STMT* stmt = PT_Stmt(tree);
    CON* con = STMT_Connection(stmt);
    const int n = count_members(select->query);
    auto* sel = static_cast<SEL*>(STMT_Alloc(stmt, sizeof(SEL)));
    sel->stmt = stmt;
    sel->nunion = n;
    sel->queries = static_cast<QRY**>(STMT_Alloc(stmt, sizeof(QRY*) * static_cast<size_t>(n > 0 ? n : 1)));
    if (select->for_mode == SYM_FOR_UPDATE) sel->for_update = kForUpdateMarker;
    STMT_SetDetail(stmt, STMT_SELECT, sel);
    std::vector<PtQuery*> members;
    collect_members(select->query, members);
    check_union_nesting(stmt, select->query, false);
    MakeUnion(stmt, sel, select->query, select->order == nullptr ? 1 : 0, 0);

    const bool has_order = select->order != nullptr;
    bool ordered = has_order && n == 1 && members[0]->plan != nullptr && PLAN_Ordered(members[0]->plan);
    bool stored = false;
    if (const int mode = STMT_ScrollMode(stmt); mode != 0) {
        // A static cursor sees the rows as they were at the open, in any order of moves: they
        // are stored, since the tables' own drivers need not read backward.
        stored = n > 1 || QRY_ScrollCheck(sel->queries[0]) || mode == 2;
        if (stored && has_order) ordered = false;
    }
    const bool sort = (has_order && !ordered) || sel->dedup;

    const int ncols = TAB_NumCol(sel->queries[0]->result);
    for (int m = 1; m < n; ++m)
        if (TAB_NumCol(sel->queries[m]->result) != ncols)
            GenStmtError(stmt, "Different number of rows in different halves of union statement");
    int visible = 0;
    for (PtSitem* it : items_of(members[0])) visible += it->hidden ? 0 : 1;
    sel->ncols = visible;

    TAB* combined = CloneMaxTable(stmt, sel, n, sort ? 1 : 0);
    std::vector<int> order_cols, order_desc;
    if (has_order) {
        for (PtOitem* o : oldest_first<PtOitem>(select->order)) {
            order_cols.push_back(o->position);
            order_desc.push_back(o->descending ? 1 : 0);
        }
    }
    if (sel->dedup) {
        // Rows equal in every column must meet to be dropped, and the rows must come out in the
        // ORDER BY order: the key is the ORDER BY items, then every other column.
        std::vector<int> cols = order_cols, desc = order_desc;
        for (int c = 0; c < ncols; ++c)
            if (std::find(order_cols.begin(), order_cols.end(), c) == order_cols.end()) {
                cols.push_back(c);
                desc.push_back(0);
            }
        index_over(stmt, combined, 0, cols, desc, "Too many columns for a Union ");
        TAB_SetType(combined, CON_TemporaryType(con));
    } else if (!has_order || ordered) {
        TAB_SetType(combined, stored ? CON_TemporaryType(con) : CON_TransientType(con));
        if (stored) sel->materialised = 1;
    } else {
        index_over(stmt, combined, 0, order_cols, order_desc, "Too many columns for a Union ");
        TAB_SetType(combined, CON_TemporaryType(con));
        sel->materialised = 1;
    }
    // A stored result row is a copy and nothing leads back to its base row (the base tables
    // stand on the last row collected): no positioned change may go through it, FOR UPDATE or not.
    if (sel->materialised)
        for (int c = 0; c < combined->ncols; ++c) combined->cols[c].updatable = 0;
    sel->result = combined;
    ready(stmt, combined);
}

void GEN_Stmt(Ptree* tree) {
    PTNODE* root = PT_RootNode(tree);
    if (root == nullptr) return;
    switch (root->kind) {
    case SYM_SELECT: GenSelect(tree, static_cast<PtSelect*>(root)); break;
    case SYM_DELETE: GenDelete(tree, root); break;
    case SYM_INSERT: GenInsert(tree, root); break;
    case SYM_UPDATE: GenUpdate(tree, root); break;
    case SYM_CREATE: GenCreate(tree, root); break;
    case SYM_DROP: GenDrop(tree, root); break;
    case SYM_ALTER: GenAlter(tree, root); break;
    case SYM_LOCK: case SYM_UNLOCK: case SYM_COMMIT: case SYM_ROLLBACK: case SYM_ON: case SYM_OFF:
        GenLock(tree, root);
        break;
    default: break;
    }
}
