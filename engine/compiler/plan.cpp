// plan.cpp - plan construction from the resolved parse tree and the cost-based join search.
// GeneratePlan walks the statement's query blocks (subqueries first, as their predicates are
// translated), gives each a PLAN and optimises it: a depth-first search over join orders with
// branch and bound on a bitmask of placed tables, each level costed by a simple I/O model from
// the catalog's row counts and the index choice of planidx.cpp. Once an order exists the search
// is also bounded by MAXPLANS steps. Ties keep the order found first.
//
// The level of a table depends only on the set of tables placed before it, so a level costed once
// is reused for every path reaching the same set: the pool then grows with tables and predicates,
// not with search steps.
#include "engine/compiler/plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catacc.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"

// The query block keeps its plan.
PLAN* PLAN_OfQuery(PtQuery* q) { return q ? q->plan : nullptr; }

// One set of constants serves the whole process; PLAN_Optimise overwrites it with the connection's
// cost values before each search. The braced five are percentages of a table's rows, indexed by
// access method in the order of PLAN_MethodName, so 0 belongs to Unq and 100 to Seq.
PlanConstants& PLAN_Constants() {
    static PlanConstants k = {{0, 1, 2, 50, 100}, 0.5, 0.75, 1000, 40000};
    return k;
}

// ---- planning trace ----

namespace {

constexpr uint64_t kTraceCap = 64ull << 20;   // MAXPLANS comes from the client: the trace is capped

// The text buffer is reserved once, to limit bytes, when tracing goes on. Appends stay within that
// limit, so tracing never reallocates during a search.
struct Trace {
    bool on = false;
    // A depth counter rather than a flag, so nested suspensions end only when the outermost one
    // does.
    int suspended = 0;
    std::string text;
    size_t limit = 0;
};
Trace& trace() {
    static Trace t;
    return t;
}

bool tracing() { return trace().on && trace().suspended == 0; }

// A line that would pass the limit is dropped whole. Later, shorter lines may still fit, so a full
// trace can have gaps near its end.
void trace_append(const char* line) {
    Trace& t = trace();
    const size_t n = std::strlen(line);
    if (t.text.size() + n <= t.limit) t.text.append(line, n);   // whole lines only
}

// Silences the trace for the life of a scope, on every way out of it. While it is active tracing()
// is false, so a nested PLAN_Optimise neither writes to the text nor clears it.
struct TraceSuspend {
    TraceSuspend() { ++trace().suspended; }
    ~TraceSuspend() { --trace().suspended; }
};

}  // namespace

// Switching on while already on keeps the text gathered so far. A failed reservation leaves
// tracing off and planning goes on without it.
void PLAN_SetThoughts(int on) {
    Trace& t = trace();
    if (!on) {
        t.on = false;
        // Swapping with an empty string gives the memory back; clear() would keep the reserved
        // capacity.
        std::string().swap(t.text);
        t.limit = 0;
        return;
    }
    if (t.on) return;
    // Allows 80 bytes for each permitted search step: a max_plans of 40000 gives 3,200,000 bytes.
    // A negative max_plans counts as 0, which leaves a trace that accepts no lines. The 64-bit
    // product cannot overflow before the cap is applied.
    const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(std::max(PLAN_Constants().max_plans, 0)) * 80u, kTraceCap);
    try {
        t.text.reserve(static_cast<size_t>(want));
    } catch (const std::bad_alloc&) {
        LOGMSG(nullptr, LOG_WRN, "Planning trace of %d bytes could not be allocated: tracing stays off",
               static_cast<int>(want));
        return;
    }
    t.limit = static_cast<size_t>(want);
    t.on = true;
}

// PLAN_Optimise clears the text as it starts, so what comes back belongs to the query block
// optimised last, not to the whole statement.
std::string PLAN_GetThoughts() { return trace().on ? trace().text : std::string(); }

// ---- scratch memory of the search ----

// Trial records of the search (regrouped predicates, index predicates of candidate levels) live
// here and go when the search ends; the chosen order is copied into the statement's pool, so the
// pool grows with the plan, not with the number of search steps.
struct PlanArena {
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    size_t used = kBlock;
    ~PlanArena() {
        for (auto& b : blocks) delete[] b.first;
    }
    // Bump allocation with sizes rounded up to 16 bytes, so a request for 40 takes 48. Blocks are
    // zero-filled, which gives new records null links and zero counts. A request larger than
    // kBlock gets a block of exactly its own size, and the tail of the block before it stays
    // unused.
    void* alloc(size_t n) {
        n = (n + 15) & ~size_t(15);
        if (blocks.empty() || used + n > blocks.back().second) {
            const size_t size = std::max(n, kBlock);
            blocks.push_back({new uint8_t[size](), size});
            used = 0;
        }
        void* r = blocks.back().first + used;
        used += n;
        return r;
    }
    // Tells scratch records from pool records by address. keep_pred and keep_order copy just what
    // this reports as held, so it has to be asked while the arena still exists.
    bool holds(const void* x) const {
        const auto* b = static_cast<const uint8_t*>(x);
        for (const auto& blk : blocks)
            if (b >= blk.first && b < blk.first + blk.second) return true;
        return false;
    }
};

// The search sets p->arena for its own duration, so the same builder functions produce scratch
// nodes inside it and lasting nodes outside it. Keep no pointer to a record made during the search
// unless keep_order has copied it.
void* PLAN_Alloc(PLAN* p, size_t n) {
    if (p->arena) return p->arena->alloc(n);
    return STMT_TmpAlloc(p->stmt, n);
}

namespace {

// Copies the scratch nodes reachable from x into the pool (sharing kept), without recursion.
PlanPred* keep_pred(PLAN* p, PlanPred* x, std::unordered_map<PlanPred*, PlanPred*>& done) {
    // A node outside the arena is kept as it is, with everything below it. That holds because the
    // search never links a new scratch node under an existing pool node: it builds new parents
    // instead.
    PlanArena* a = p->arena;
    if (!x || !a->holds(x)) return x;
    std::vector<PlanPred*> order;
    std::vector<PlanPred*> stack{x};
    while (!stack.empty()) {
        PlanPred* y = stack.back();
        stack.pop_back();
        // A node already copied is skipped, so a subtree reached over two parents gets one copy.
        // MultiplyOut and the IN translation both produce such shared nodes.
        if (!y || !a->holds(y) || done.count(y)) continue;
        auto* copy = static_cast<PlanPred*>(STMT_TmpAlloc(p->stmt, sizeof(PlanPred)));
        *copy = *y;
        done[y] = copy;
        order.push_back(y);
        stack.push_back(y->left);
        stack.push_back(y->right);
    }
    // Children are relinked in a second pass, once every copy exists. A child missing from the map
    // is null or a pool node, and the pointer taken over with the copy is already right.
    for (PlanPred* y : order) {
        PlanPred* copy = done[y];
        if (auto it = done.find(y->left); it != done.end()) copy->left = it->second;
        if (auto it = done.find(y->right); it != done.end()) copy->right = it->second;
    }
    return done[x];
}

// Moves the predicates and index records of a finished order into the statement's pool. One map
// serves all levels, so nodes shared between levels stay shared.
void keep_order(PLAN* p, PlanLevel* levels) {
    std::unordered_map<PlanPred*, PlanPred*> done;
    for (int d = 0; d < p->n; ++d) {
        PlanLevel& lv = levels[d];
        lv.residual = keep_pred(p, lv.residual, done);
        // The list is rebuilt through link while r walks the old chain. Scratch records are left
        // unchanged, since memoised levels may point at the same ones.
        IndexPred** link = &lv.preds;
        for (IndexPred* r = lv.preds; r; r = r->next) {
            IndexPred* copy = r;
            if (p->arena->holds(r)) {
                copy = static_cast<IndexPred*>(STMT_TmpAlloc(p->stmt, sizeof(IndexPred)));
                *copy = *r;
            }
            copy->first = keep_pred(p, r->first, done);
            copy->residual = keep_pred(p, r->residual, done);
            copy->second = keep_pred(p, r->second, done);
            *link = copy;
            link = &copy->next;
        }
    }
}

}  // namespace

// ---- records ----

namespace {

// Gives raw memory with no constructor run, so it suits plain records only.
template <class T>
T* tmp(PLAN* p, size_t count = 1) {
    return static_cast<T*>(PLAN_Alloc(p, sizeof(T) * count));
}

// The mask has one bit for each table of this block that must be placed before the predicate can
// be tested. A mask of 0 means it can be tested at the first level.
PlanPred* node(PLAN* p, int kind, uint32_t mask) {
    PlanPred* x = tmp<PlanPred>(p);
    x->kind = kind;
    x->mask = mask;
    return x;
}

}  // namespace

// Sets up an empty plan for one query block. PLAN_Table must follow for each table before its
// indexes are added, and the indexes must be there before the WHERE tree is translated, because IN
// looks them up.
PLAN* PLAN_New(Ptree* tree, int ntables, int fixed, int count_only) {
    STMT* stmt = PT_Stmt(tree);
    PLAN* p = static_cast<PLAN*>(STMT_TmpAlloc(stmt, sizeof(PLAN)));
    p->stmt = stmt;
    p->tree = tree;
    p->n = ntables;
    // At least one element is allocated, since best[0] is written just below even for a block
    // without tables.
    p->tables = tmp<PlanTable>(p, static_cast<size_t>(std::max(ntables, 1)));
    p->cur = tmp<PlanLevel>(p, static_cast<size_t>(std::max(ntables, 1)));
    p->best = tmp<PlanLevel>(p, static_cast<size_t>(std::max(ntables, 1)));
    // This marker in the first level means that no complete order exists yet. The search tests it
    // before it trusts best_cost.
    p->best[0].tabno = kPlanNoOrder;
    p->fixed = fixed;
    p->count_only = count_only;
    p->order_table = -1;
    return p;
}

// Allocates the index slots that PLAN_Index fills by number. The name pointer is stored without
// copying the text, so the text has to live as long as the plan.
void PLAN_Table(PLAN* p, int t, int nindex, uint32_t ojmask, int ojrole, const char* name, int forced) {
    PlanTable& tab = p->tables[t];
    tab.nindex = nindex;
    tab.idx = tmp<PlanIndex>(p, static_cast<size_t>(std::max(nindex, 1)));
    tab.ojmask = ojmask;
    tab.ojrole = ojrole;
    tab.name = name;
    tab.forced = forced;
}

void PLAN_TableStats(PLAN* p, int t, double rows, int rowsize, CAT_EXTSRC* ext, CAT_VIEW* view) {
    PlanTable& tab = p->tables[t];
    tab.rows = rows > 0 ? rows : PLAN_Constants().default_rows;
    // Rows per 2048 bytes, the unit in which I/O is counted: a row of 128 bytes gives 16. An
    // unknown row size counts as 100 bytes.
    tab.rpb = 2048.0 / (rowsize > 0 ? rowsize : 100);
    tab.ext = ext;
    tab.view = view;
    if (view) tab.view_tree = static_cast<Ptree*>(view->tree);
}

// For an alternative index, real holds what CAT_AltOrig returned, and for a catalog index -1.
// statparts counts the leading parts that have value statistics, and one index with any such part
// sets the plan's stats flag.
void PLAN_Index(PLAN* p, int t, int i, int unique, int nparts, int noorder, int real, int statparts) {
    PlanIndex& ix = p->tables[t].idx[i];
    ix.unique = unique;
    ix.nparts = nparts;
    ix.parts = tmp<PlanIdxPart>(p, static_cast<size_t>(std::max(nparts, 1)));
    ix.noorder = noorder;
    ix.real = real;
    ix.statparts = statparts;
    if (statparts > 0) p->stats = 1;
}

void PLAN_IdxPart(PLAN* p, int t, int i, int k, int column, int descending, int stat) {
    PlanIdxPart& part = p->tables[t].idx[i].parts[k];
    part.column = column;
    part.descending = descending;
    part.stat = stat;
    // Cleared here, so a caller that wants the flag must set it after this call, as gen_plan_query
    // does.
    part.equality_only = 0;
}

void PLAN_Order(PLAN* p, int count) { p->norder = std::min(count, kPlanMaxOrder); }
void PLAN_OrderItem(PLAN* p, int item, int t, int column, int descending) {
    if (item < 0 || item >= kPlanMaxOrder) return;
    p->order[item] = {t, column, descending};
}

// A column of an enclosing query gets mask 0, because its value is fixed while this block runs.
// Table 3 of this block gives mask 8. The test for t below 32 keeps the shift within the mask.
PlanPred* PLAN_Col(PLAN* p, int t, int column, PTNODE* n, int outer) {
    PlanPred* x = node(p, PP_COLUMN, outer == 0 && t >= 0 && t < 32 ? 1u << t : 0u);
    x->tabno = t;
    x->colno = column;
    x->node = n;
    x->outer = outer;
    return x;
}
// An expression or test the planner does not look into. The caller supplies the mask, as nothing
// here can work out which tables it reads.
PlanPred* PLAN_Other(PLAN* p, uint32_t mask, PTNODE* n, int scope) {
    PlanPred* x = node(p, PP_OTHER, mask);
    x->node = n;
    x->scope = scope;
    return x;
}
// The masks are joined, so an equality between tables 0 and 1 gets 1 | 2 = 3 and waits until both
// are placed.
PlanPred* PLAN_Eq(PLAN* p, PlanPred* l, PlanPred* r, int scope) {
    PlanPred* x = node(p, PP_EQ, l->mask | r->mask);
    x->left = l;
    x->right = r;
    x->scope = scope;
    return x;
}
PlanPred* PLAN_Range(PLAN* p, int op, PlanPred* l, PlanPred* r, int scope) {
    PlanPred* x = node(p, PP_RANGE, l->mask | r->mask);
    x->op = op;
    x->left = l;
    x->right = r;
    x->scope = scope;
    return x;
}
// Null stands for no condition, so the other side comes back unchanged and no node is made.
PlanPred* PLAN_And(PLAN* p, PlanPred* l, PlanPred* r) {
    if (!l) return r;
    if (!r) return l;
    PlanPred* x = node(p, PP_AND, l->mask | r->mask);
    x->left = l;
    x->right = r;
    return x;
}
// A null side is dropped here too, which narrows an OR. Where null means a side that could not be
// expressed, the caller must test for it first, as prune_view does.
PlanPred* PLAN_Or(PLAN* p, PlanPred* l, PlanPred* r) {
    if (!l) return r;
    if (!r) return l;
    PlanPred* x = node(p, PP_OR, l->mask | r->mask);
    x->left = l;
    x->right = r;
    return x;
}
void PLAN_SetWhere(PLAN* p, PlanPred* where) { p->where = where; }

Ptree* PLAN_Ptree(PLAN* p) { return p->tree; }
STMT* PLAN_Stmt(PLAN* p) { return p->stmt; }
int PLAN_Ordered(PLAN* p) { return p->ordered; }
void PLAN_SetOrdered(PLAN* p, int ordered) { p->ordered = ordered; }
int PLAN_CountOnly(PLAN* p) { return p->count_only; }
// This and the accessors below read best, so they are meaningful only after PLAN_Optimise has
// found an order.
int PLAN_Tabno(PLAN* p, int depth) { return p->best[depth].tabno; }
int PLAN_Method(PLAN* p, int depth) { return p->best[depth].method; }
// A level can have several index records, and a plain scan has none, giving 0.
int PLAN_NumIndAction(PLAN* p, int depth) {
    int n = 0;
    for (IndexPred* r = p->best[depth].preds; r; r = r->next) ++n;
    return n;
}
int PLAN_IndexNo(PLAN* p, int depth, int n) {
    IndexPred* r = p->best[depth].preds;
    while (r && n-- > 0) r = r->next;
    return r ? r->index : -1;
}
// Reads the role after fix_outer_join_order may have moved it, so it can differ from what
// PLAN_Table was given.
int PLAN_IsLeft(PLAN* p, int depth) { return p->tables[p->best[depth].tabno].ojrole; }
// A column counts wherever it stands in an index, not only as the leading part.
int PLAN_ColInIndex(PLAN* p, int t, int column) {
    const PlanTable& tab = p->tables[t];
    for (int i = 0; i < tab.nindex; ++i)
        for (int k = 0; k < tab.idx[i].nparts; ++k)
            if (tab.idx[i].parts[k].column == column) return 1;
    return 0;
}
// The cost in hundredths, so 2.5 becomes 250. The cap of 1,000,000 keeps the result at 100,000,000
// or less, which fits an int.
int PLAN_BestCost(PLAN* p) { return static_cast<int>(100.0 * std::min(p->best_cost, 1000000.0)); }

// The position in this array is the method number, and the percent array in the cost constants
// uses the same order. A change to one needs the same change to the other.
const char* PLAN_MethodName(int method) {
    static const char* const names[] = {"Unq", "Dup", "Rng", "Flt", "Seq"};
    return method >= 0 && method < 5 ? names[method] : "?";
}

// ---- translation of the parse tree ----

namespace {

int gen_plan_query(Ptree* tree, PtQuery* q, PtList* order, int update, PlanPred* pushed, int view_tabno);

// Columns keep their table and column numbers so that an index part can be matched to them. Any
// other expression becomes opaque and counts as a value once the tables in its mask are placed.
PlanPred* operand(PLAN* p, PTNODE* e) {
    if (e && e->kind == SYM_COLUMN) {
        auto* c = static_cast<PtColumn*>(e);
        return PLAN_Col(p, c->tabno, c->colno, e, c->outer);
    }
    return PLAN_Other(p, e ? e->mask : 0, e, 1);
}

bool is_col(const PTNODE* e) { return e && e->kind == SYM_COLUMN; }

// Zero means the operator gives no key range, and base_pred then keeps the comparison whole.
int range_op(int op) {
    switch (op) {
    case '<': return PP_LT;
    case '>': return PP_GT;
    case SYM_LE: return PP_LE;
    case SYM_GE: return PP_GE;
    default: return 0;
    }
}

// Plans the subqueries written inside an expression or predicate (EXISTS and quantified
// comparisons plan their own when translated).
void plan_subqueries_of(Ptree* tree, PtQuery* q) {
    // The plan pointer doubles as a done mark. A subquery can be reached both through its
    // predicate and through the block's subquery list, and the second visit finds it planned.
    if (q && !q->plan) gen_plan_query(tree, q, q->order, 0, nullptr, -1);
}

// Builds a tree over xs[lo, hi) that keeps the written order, splitting 5 items into 2 and 3. The
// range must not be empty. Depth grows with the logarithm of the length, so 1000 items nest about
// 10 deep.
PlanPred* balanced(PLAN* p, std::vector<PlanPred*>& xs, size_t lo, size_t hi, bool is_and) {
    if (hi - lo == 1) return xs[lo];
    const size_t mid = lo + (hi - lo) / 2;
    PlanPred* l = balanced(p, xs, lo, mid, is_and);
    PlanPred* r = balanced(p, xs, mid, hi, is_and);
    return is_and ? PLAN_And(p, l, r) : PLAN_Or(p, l, r);
}

// Turns one test into equality and range nodes where an index might use it, and otherwise into an
// opaque node that is tested as written. Range nodes that only approximate the test are ANDed with
// the opaque node, which still decides.
PlanPred* base_pred(PLAN* p, PTNODE* pred, int scope) {
    const uint32_t mask = pred->mask;
    auto whole = [&] { return PLAN_Other(p, mask, pred, scope); };
    switch (pred->kind) {
    case SYM_COMPARISON: {
        auto* c = static_cast<PtComp*>(pred);
        // With no plain column on either side there is nothing for an index to match, and an
        // inequality selects no single key range.
        if (c->op == SYM_NE || (!is_col(c->left) && !is_col(c->right))) return whole();
        if (c->op == '=') return PLAN_Eq(p, operand(p, c->left), operand(p, c->right), scope);
        const int op = range_op(c->op);
        if (!op) return whole();
        return PLAN_Range(p, op, operand(p, c->left), operand(p, c->right), scope);
    }
    case SYM_IN: {
        auto* in = static_cast<PtIn*>(pred);
        if (in->negated || !is_col(in->value)) return whole();
        auto* c = static_cast<PtColumn*>(in->value);
        // Splitting the list pays only if an index holds the column; otherwise one opaque test
        // does the same work.
        if (c->outer != 0 || !PLAN_ColInIndex(p, c->tabno, c->colno)) return whole();
        std::vector<PlanPred*> eqs;
        // The same column node sits under every equality of the list, so later code must not
        // change it for one of them alone.
        PlanPred* col = operand(p, in->value);
        for (PtList* cell = in->items; cell; cell = cell->next) {
            PTNODE* item = static_cast<PtInitem*>(cell->item)->expr;
            eqs.push_back(PLAN_Eq(p, col, PLAN_Other(p, item ? item->mask : 0, item, scope), scope));
        }
        if (eqs.empty()) return whole();
        // Items were listed newest first; the ORed equalities keep the written order.
        std::vector<PlanPred*> ordered(eqs.rbegin(), eqs.rend());
        return balanced(p, ordered, 0, ordered.size(), false);
    }
    case SYM_BETWEEN: {
        auto* b = static_cast<PtBetween*>(pred);
        if (!is_col(b->value)) return whole();
        PlanPred* col = operand(p, b->value);
        // BETWEEN becomes two bounds that together are the exact test. The negated form is an OR
        // of below low and above high.
        if (!b->negated)
            return PLAN_And(p, PLAN_Range(p, PP_GE, col, operand(p, b->low), scope),
                            PLAN_Range(p, PP_LE, col, operand(p, b->high), scope));
        return PLAN_Or(p, PLAN_Range(p, PP_LT, col, operand(p, b->low), scope),
                       PLAN_Range(p, PP_GT, col, operand(p, b->high), scope));
    }
    case SYM_LIKE: {
        auto* l = static_cast<PtLike*>(pred);
        if (l->negated || !is_col(l->value) || !l->pattern) return whole();
        auto* c = static_cast<PtColumn*>(l->value);
        // A pattern taken from the column's own table is unknown until that row has been read, so
        // it cannot bound the search for the row.
        if (c->outer == 0 && (l->pattern->mask & (1u << c->tabno))) return whole();
        // The run-time bounds read backslash escapes only: another escape character would make
        // the key range miss rows.
        if (l->escape) {
            if (l->escape->kind != SYM_STRING || std::strcmp(static_cast<PtString*>(l->escape)->text, "\\") != 0)
                return whole();
        }
        PlanPred* col = operand(p, l->value);
        // This node carries the whole LIKE as its tree pointer but only the pattern's mask. The
        // bounds are thus usable as soon as the pattern's tables are placed, and bound_only can
        // later recognise them by the node's kind.
        PlanPred* P = PLAN_Other(p, l->pattern->mask, pred, scope);
        // The two ranges only narrow the key. The complete LIKE stays in the conjunction to reject
        // rows inside the range that do not match.
        return PLAN_And(p, PLAN_And(p, PLAN_Range(p, PP_GE, col, P, scope), PLAN_Range(p, PP_LE, col, P, scope)), whole());
    }
    case SYM_EXISTS:
        plan_subqueries_of(p->tree, static_cast<PtExists*>(pred)->subquery);
        return whole();
    case SYM_QUANTIFIED: {
        auto* q = static_cast<PtQuant*>(pred);
        plan_subqueries_of(p->tree, q->subquery);
        // A subquery without outer references yields the same rows throughout the block, so its
        // value waits for no table and can bound a key at the first level.
        const bool correlated = q->subquery && q->subquery->outer_refs;
        const uint32_t m = correlated ? mask : 0;
        const uint32_t wmask = m | (is_col(q->left) ? q->left->mask : 0);
        PlanPred* W = PLAN_Other(p, wmask, pred, scope);
        if (q->op == SYM_NE || !is_col(q->left)) return W;
        PlanPred* V = PLAN_Other(p, m, pred, scope);
        PlanPred* K = operand(p, q->left);
        if (q->op == '=')
            return PLAN_And(p, PLAN_And(p, PLAN_Range(p, PP_GE, K, V, scope), PLAN_Range(p, PP_LE, K, V, scope)), W);
        // The strict and the inclusive operator share the inclusive bound. It may let the limit
        // itself through, and W then makes the exact test.
        if (q->op == '>' || q->op == SYM_GE) return PLAN_And(p, PLAN_Range(p, PP_GE, K, V, scope), W);
        if (q->op == '<' || q->op == SYM_LE) return PLAN_And(p, PLAN_Range(p, PP_LE, K, V, scope), W);
        return W;
    }
    default:
        return whole();
    }
}

// AND and OR chains are flattened without recursion and rebuilt balanced, so no later walk goes
// as deep as the chain is long.
void widen_mask(PlanPred* x, uint32_t bits) {
    // Both the connectives and the tests below them get the bits, because PrunePredicate checks
    // the mask at each AND on its way down. Operand nodes keep their own masks. A test on table 0
    // alone, mask 1, in a join of tables 0 and 1 becomes 3 and waits for the second table.
    std::vector<PlanPred*> todo{x};
    while (!todo.empty()) {
        PlanPred* y = todo.back();
        todo.pop_back();
        if (!y) continue;
        switch (y->kind) {
        case PP_AND:
        case PP_OR:
            todo.push_back(y->left);
            todo.push_back(y->right);
            [[fallthrough]];
        case PP_EQ:
        case PP_RANGE:
        case PP_OTHER: y->mask |= bits; break;
        default: break;
        }
    }
}

// Returns null for no condition. Recursion happens only where AND, OR and parentheses alternate,
// so a long chain of one connective costs a loop, not stack depth.
PlanPred* plan_pred(PLAN* p, PTNODE* pred, int scope) {
    if (!pred) return nullptr;
    if (pred->kind == SYM_PRIMARY) {
        auto* pr = static_cast<PtPrimary*>(pred);
        // Inside a primary its own required value replaces the scope handed down, so the tests of
        // an ON condition carry that condition's scope.
        PlanPred* x = plan_pred(p, pr->pred, pr->required);
        // An outer join's ON condition is tested no earlier than the level of the tables it
        // joins: there a failing test null-extends the row instead of dropping it.
        if (x && !pr->required && pr->oj_tables) widen_mask(x, pr->oj_tables);
        return x;
    }
    if (pred->kind != SYM_AND && pred->kind != SYM_OR) return base_pred(p, pred, scope);
    const int kind = pred->kind;
    std::vector<PTNODE*> leaves;
    std::vector<PTNODE*> stack{pred};
    while (!stack.empty()) {
        PTNODE* x = stack.back();
        stack.pop_back();
        if (x->kind == kind) {
            auto* b = static_cast<PtBool*>(x);
            // The right side is pushed first so that the left is popped first, which leaves the
            // leaves in written order.
            stack.push_back(b->right);
            stack.push_back(b->left);
        } else {
            leaves.push_back(x);
        }
    }
    std::vector<PlanPred*> xs;
    for (PTNODE* leaf : leaves)
        if (PlanPred* x = plan_pred(p, leaf, scope)) xs.push_back(x);
    if (xs.empty()) return nullptr;
    return balanced(p, xs, 0, xs.size(), kind == SYM_AND);
}

// A wanted-order item: a column, or a number literal naming a select item as the resolver read
// it (one or two digits, 1 to the number of items). Anything else is no column.
PtColumn* order_column(PtQuery* q, PTNODE* e) {
    if (!e) return nullptr;
    if (e->kind == SYM_COLUMN) return static_cast<PtColumn*>(e);
    if (e->kind == SYM_NUMBER) {
        const char* text = static_cast<PtNumber*>(e)->text;
        const size_t len = std::strlen(text);
        if (len < 1 || len > 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
            (len == 2 && !std::isdigit(static_cast<unsigned char>(text[1]))))
            return nullptr;
        // Positions count from 1, so ORDER BY 2 reads select item 1 in the zero-based list. A
        // select item that is not a plain column gives no column either.
        const int n = std::atoi(text);
        const int items = PT_ListCount(q->select);
        if (n < 1 || n > items) return nullptr;
        auto* item = static_cast<PtSitem*>(PT_ListAt(q->select, n - 1));
        if (item && item->expr && item->expr->kind == SYM_COLUMN) return static_cast<PtColumn*>(item->expr);
    }
    return nullptr;
}

// Records the order an index would have to deliver. The items are gathered locally and stored only
// when all are usable, so one unusable item or a list longer than kPlanMaxOrder leaves the plan
// without any wanted order.
void plan_wanted_order(PLAN* p, PtQuery* q, PtList* list, bool group) {
    const int count = PT_ListCount(list);
    if (count == 0 || count > kPlanMaxOrder) return;
    PlanOrderItem items[kPlanMaxOrder];
    for (int i = 0; i < count; ++i) {
        void* raw = PT_ListAt(list, i);
        // A GROUP BY list holds expressions directly, while an ORDER BY list wraps each in an item
        // with a direction. Grouping has no direction and is planned as ascending.
        PTNODE* e = group ? static_cast<PTNODE*>(raw) : (raw ? static_cast<PtOitem*>(raw)->expr : nullptr);
        PtColumn* c = order_column(q, e);
        if (!c || c->outer != 0) return;   // the plan wants no order at all
        items[i] = {c->tabno, c->colno, group ? 0 : static_cast<PtOitem*>(raw)->descending};
    }
    PLAN_Order(p, count);
    for (int i = 0; i < count; ++i) PLAN_OrderItem(p, i, items[i].tabno, items[i].colno, items[i].descending);
}

// Plans one query block and returns its cost in hundredths. Tables, indexes and statistics are
// filled first, then the predicates are translated, which plans subqueries on the way, and then
// the search runs. The plan is attached to the block last.
int gen_plan_query(Ptree* tree, PtQuery* q, PtList* order, int update, PlanPred* pushed, int view_tabno) {
    PtTabexp* te = q->tabexp;
    const int n = te ? te->ntables : 0;
    // Table numbers become bits of a 32-bit mask, so the number of tables in a block has to stay
    // bounded.
    if (n > kPlanMaxTables) {
        PT_Error(tree, 0, "too many tables in a query block", nullptr);
    }
    // The block's ordered flag is passed as fixed, which ends the search once it has its first
    // complete order.
    PLAN* p = PLAN_New(tree, n, q->ordered, q->count_only);
    p->distinct = q->distinct;
    CON* con = STMT_Connection(p->stmt);
    const bool alternatives = con && con->AlternativeIndex;
    for (int t = 0; t < n; ++t) {
        PtTabref* ref = te->tables[t];
        CAT_TABLE* cat = ref->cat;
        const int nreal = cat ? CAT_NumIndex(cat) : 0;
        const int nalt = cat && alternatives ? CAT_NumAlts(cat) : 0;
        // Alternative indexes are numbered after the real ones: with 3 real indexes the first
        // alternative is number 3.
        PLAN_Table(p, t, nreal + nalt, ref->pred_mask, ref->outer_side,
                   ref->correlation ? ref->correlation : ref->table, ref->forced_index);
        // A table without a catalog entry has no indexes here, and PLAN_Optimise gives default
        // figures to a table whose rows are still 0.
        if (!cat) continue;
        PLAN_TableStats(p, t, CAT_NumRows(cat), CAT_EstimatedRowSize(cat), CAT_External(cat), CAT_View(cat));
        for (int i = 0; i < nreal; ++i) {
            CAT_INDEX* ind = CAT_Index(cat, i);
            const int np = std::min(CAT_IndNumPart(ind), kCatMaxParts);
            // A view's key index names its key, but the view driver delivers the view's rows in
            // the view query's own order: its index gives no order to rely on.
            bool noorder = CAT_IndDummy(ind) != 0 || CAT_View(cat) != nullptr;
            // For a DISTINCT block one descending part is enough to mark the whole index as giving
            // no order.
            for (int k = 0; k < np && q->distinct; ++k) noorder = noorder || CAT_IndPartDesc(ind, k);
            // Counts leading parts with value statistics and stops at the first without: counts of
            // 10, 0 and 5 give 1.
            int sp = 0;
            while (sp < np && CAT_IndPartValues(ind, sp) > 0) ++sp;
            PLAN_Index(p, t, i, CAT_IndUnique(ind), np, noorder, -1, sp);
            for (int k = 0; k < np; ++k) {
                PLAN_IdxPart(p, t, i, k, CAT_IndPartColno(ind, k), CAT_IndPartDesc(ind, k), CAT_IndPartValues(ind, k));
                p->tables[t].idx[i].parts[k].equality_only = CAT_ColEqualityOnly(cat, CAT_IndPartColno(ind, k));
            }
        }
        for (int j = 0; j < nalt; ++j) {
            CAT_ALTINDEX* alt = CAT_AltIndex(cat, j);
            const int np = std::min(CAT_AltNumPart(alt), kCatMaxParts);
            int sp = 0;
            while (sp < np && CAT_AltPartValues(alt, sp) > 0) ++sp;
            PLAN_Index(p, t, nreal + j, CAT_AltUnique(alt), np, 0, CAT_AltOrig(alt), sp);
            for (int k = 0; k < np; ++k) {
                PLAN_IdxPart(p, t, nreal + j, k, CAT_AltPartColNo(alt, k), 0, CAT_AltPartValues(alt, k));
                p->tables[t].idx[nreal + j].parts[k].equality_only = CAT_ColEqualityOnly(cat, CAT_AltPartColNo(alt, k));
            }
        }
    }
    if (te) {
        PLAN_SetWhere(p, plan_pred(p, te->where, 1));
        plan_pred(p, te->having, 1);   // plans the subqueries of HAVING
    }
    // Picks up subqueries that no translated predicate has planned, such as those inside ordinary
    // expressions.
    for (PtList* c = q->subqueries; c; c = c->next) {
        auto* sq = static_cast<PtSubq*>(c->item);
        if (sq && sq->query) plan_subqueries_of(tree, sq->query);
    }
    // GROUP BY takes precedence, as rows must arrive in group order before any final ordering
    // matters.
    if (te && te->group) plan_wanted_order(p, q, te->group, true);
    else plan_wanted_order(p, q, order, false);
    PLAN_Optimise(p, update, pushed, view_tabno, q->select);
    q->plan = p;
    return PLAN_BestCost(p);
}

// The cost of a union is the sum of its branches. Pushed predicates go into each branch, but the
// wanted order does not: ordered branches would not make the combined result ordered.
int gen_plan_query_expr(Ptree* tree, PTNODE* e, PtList* order, PlanPred* pushed, int view_tabno) {
    if (!e) return 0;
    if (e->kind == SYM_SELECT) return gen_plan_query(tree, static_cast<PtQuery*>(e), order, 0, pushed, view_tabno);
    if (e->kind == SYM_UNION) {
        auto* u = static_cast<PtUnion*>(e);
        return gen_plan_query_expr(tree, u->left, nullptr, pushed, view_tabno) +
               gen_plan_query_expr(tree, u->right, nullptr, pushed, view_tabno);
    }
    return 0;
}

}  // namespace

// A SELECT returns its estimated cost in hundredths, other statements return 1. Only the SELECT
// path uses the pushed predicates; the other calls pass null and -1.
int GenerateViewPlan(Ptree* tree, PlanPred* pushed, int view_tabno) {
    PTNODE* root = PT_RootNode(tree);
    if (!root) return 1;
    switch (root->kind) {
    case SYM_SELECT: {
        auto* sel = static_cast<PtSelect*>(root);
        return gen_plan_query_expr(tree, sel->query, sel->order, pushed, view_tabno);
    }
    case SYM_DELETE:
        if (auto* d = static_cast<PtDelete*>(root); d->query) gen_plan_query(tree, d->query, nullptr, 0, nullptr, -1);
        return 1;
    case SYM_INSERT: {
        auto* ins = static_cast<PtInsert*>(root);
        if (ins->query) gen_plan_query(tree, ins->query, nullptr, 0, nullptr, -1);
        if (ins->select) gen_plan_query(tree, ins->select, ins->order, 0, nullptr, -1);
        return 1;
    }
    case SYM_UPDATE: {
        auto* u = static_cast<PtUpdate*>(root);
        // The update flag makes the search accept only orders that place table 0 last.
        if (u->query) gen_plan_query(tree, u->query, nullptr, 1, nullptr, -1);
        // The cells are collected in reverse, so the SET items are planned from the list's tail to
        // its head.
        for (PtList* c : [&] {
                 std::vector<PtList*> cells;
                 for (PtList* x = u->set; x; x = x->next) cells.insert(cells.begin(), x);
                 return cells;
             }()) {
            auto* item = static_cast<PtUpdItem*>(c->item);
            if (item && item->value && item->value->kind == SYM_SELECT)
                gen_plan_query(tree, static_cast<PtQuery*>(item->value), nullptr, 0, nullptr, -1);
        }
        return 1;
    }
    default:
        return 1;
    }
}

int GeneratePlan(Ptree* tree) { return GenerateViewPlan(tree, nullptr, -1); }

// ---- predicates pushed into a view ----

namespace {

// Maps column n of the view to the plain column behind its nth select item, counted from 1. Null
// means the operand is not a column of this view or is computed there, so no index inside the view
// can match it.
PlanPred* view_operand(PLAN* p, PlanPred* x, int view_tabno, PtList* view_select) {
    if (!x || x->kind != PP_COLUMN || x->outer != 0 || x->tabno != view_tabno) return nullptr;
    const int n = x->colno;
    if (n < 1 || n > PT_ListCount(view_select)) return nullptr;
    auto* item = static_cast<PtSitem*>(PT_ListAt(view_select, n - 1));
    if (!item || !item->expr || item->expr->kind != SYM_COLUMN) return nullptr;
    auto* c = static_cast<PtColumn*>(item->expr);
    if (c->outer != 0) return nullptr;
    return PLAN_Col(p, c->tabno, c->colno, item->expr, 0);
}

bool bound_only(const PlanPred* x) {
    return x && x->kind == PP_OTHER && x->node && (x->node->kind == SYM_LIKE || x->node->kind == SYM_QUANTIFIED);
}

// Rewrites the enclosing query's predicate in terms of the view's own tables and keeps what can be
// expressed. Dropping part of an AND is harmless, since the result only filters less and the
// enclosing query still tests everything.
PlanPred* prune_view(PLAN* p, PlanPred* x, int view_tabno, PtList* sel) {
    if (!x) return nullptr;
    switch (x->kind) {
    case PP_AND: {
        PlanPred* l = prune_view(p, x->left, view_tabno, sel);
        PlanPred* r = prune_view(p, x->right, view_tabno, sel);
        return PLAN_And(p, l, r);
    }
    case PP_OR: {
        PlanPred* l = prune_view(p, x->left, view_tabno, sel);
        PlanPred* r = prune_view(p, x->right, view_tabno, sel);
        // Both sides must be expressible. From V.a = 1 OR T.b = 2, keeping just the first would
        // lose rows that qualify by the second.
        return l && r ? PLAN_Or(p, l, r) : nullptr;
    }
    case PP_EQ:
    case PP_RANGE: {
        // A range made from LIKE or a quantified comparison only stands for its key bounds;
        // the test itself stays with the LIKE or subquery node in the enclosing query. Moved
        // into the view it would be read as a plain comparison with the pattern or subquery:
        // such a range is not pushed (the enclosing query still applies it).
        if (bound_only(x->left) || bound_only(x->right)) return nullptr;
        PlanPred* l = view_operand(p, x->left, view_tabno, sel);
        PlanPred* r = view_operand(p, x->right, view_tabno, sel);
        // With no view column on either side the test says nothing about the view's rows.
        if (!l && !r) return nullptr;
        auto match = [&](PlanPred* outer) {
            // The other operand is a value from outside the view. Mask 0 lets the test run as soon
            // as the view's own table is placed.
            PlanPred* m = node(p, PP_VIEWMATCH, 0);
            m->left = outer;
            return m;
        };
        if (!l) l = match(x->left);
        if (!r) r = match(x->right);
        return x->kind == PP_EQ ? PLAN_Eq(p, l, r, x->scope) : PLAN_Range(p, x->op, l, r, x->scope);
    }
    default:
        return nullptr;
    }
}

}  // namespace

PlanPred* PLAN_PruneViewPred(PLAN* p, PlanPred* pushed, int view_tabno, PtList* view_select) {
    return prune_view(p, pushed, view_tabno, view_select);
}

// ---- the join search ----

PlanPred* PrunePredicate(PLAN* p, PlanPred** pred, uint32_t mask) {
    // Splits a predicate in two: the conjuncts testable with the tables in mask are returned, and
    // the rest stays in *pred. With tables 0 placed (mask 1), a test of mask 1 is returned and one
    // of mask 3 stays. Each conjunct ends up in exactly one of the two.
    PlanPred* x = *pred;
    if (!x) return nullptr;
    if ((x->mask & ~mask) == 0) {
        *pred = nullptr;
        return x;
    }
    // An OR that needs an unplaced table is held back whole, because testing one side alone could
    // reject rows the other side accepts.
    if (x->kind != PP_AND) return nullptr;
    // The recursion works on local copies of the links, so the original nodes stay intact for
    // other join orders that start from the same tree.
    PlanPred* l = x->left;
    PlanPred* r = x->right;
    PlanPred* ml = PrunePredicate(p, &l, mask);
    PlanPred* mr = PrunePredicate(p, &r, mask);
    if (!ml && !mr) return nullptr;
    *pred = PLAN_And(p, l, r);
    return PLAN_And(p, ml, mr);
}

namespace {

// Conjunctions an OR-of-ANDs form of x would hold (saturating).
uint64_t conjunctions(const PlanPred* x) {
    // An OR adds and an AND multiplies: (a OR b) AND (c OR d) gives 4. Each result is capped at 2
    // to the power 30, so a product stays below 2 to the power 61 and fits 64 bits.
    if (!x) return 1;
    if (x->kind == PP_OR) return std::min<uint64_t>(conjunctions(x->left) + conjunctions(x->right), 1u << 30);
    if (x->kind == PP_AND) return std::min<uint64_t>(conjunctions(x->left) * conjunctions(x->right), 1u << 30);
    return 1;
}

// Distributes AND over OR from the bottom up: (a OR b) AND c becomes (a AND c) OR (b AND c), with
// c shared by both sides. A subtree that needs no change is returned itself, so no nodes are made
// for it.
PlanPred* multiply(PLAN* p, PlanPred* x) {
    if (!x || (x->kind != PP_AND && x->kind != PP_OR)) return x;
    PlanPred* l = multiply(p, x->left);
    PlanPred* r = multiply(p, x->right);
    if (x->kind == PP_OR) return (l == x->left && r == x->right) ? x : PLAN_Or(p, l, r);
    if (l->kind == PP_OR) return PLAN_Or(p, multiply(p, PLAN_And(p, l->left, r)), multiply(p, PLAN_And(p, l->right, r)));
    if (r->kind == PP_OR) return PLAN_Or(p, multiply(p, PLAN_And(p, l, r->left)), multiply(p, PLAN_And(p, l, r->right)));
    return (l == x->left && r == x->right) ? x : PLAN_And(p, l, r);
}

}  // namespace

// An OR of conjunctions, unless that form would pass kPlanMaxConjunctions: the predicate is then
// kept as written (the same rows).
PlanPred* MultiplyOut(PLAN* p, PlanPred* pred) {
    // The size is counted before any node is built, since the form can grow exponentially with the
    // number of ORs.
    if (conjunctions(pred) > static_cast<uint64_t>(kPlanMaxConjunctions)) return pred;
    return multiply(p, pred);
}

// Returns 1 for an acceptable order. Tables with equal masks must stand together, so masks 0, 3, 3
// pass. In 3, 0, 3 a table without an outer join follows one with it, and in 3, 6, 3 the last mask
// adds no new bit; both fail.
int CheckOuterJoinOrder(PLAN* p, const PlanLevel* order) {
    bool any = false;
    for (int d = 0; d < p->n; ++d) any = any || p->tables[order[d].tabno].ojmask != 0;
    if (!any) return 1;
    uint32_t prev = 0, seen = 0;
    for (int d = 0; d < p->n; ++d) {
        const uint32_t m = p->tables[order[d].tabno].ojmask;
        if (d > 0 && m == prev) continue;
        if (d > 0 || m != 0) {
            if (m == 0 && prev != 0) return 0;
            if (m != 0 && (m & ~seen) == 0) return 0;
        }
        seen |= m;
        prev = m;
    }
    return 1;
}

namespace {

// The part of a level that depends only on the table and the set placed: its access, the
// predicates left over, rows delivered (r) and I/O for one pass (v). What depends on the path,
// such as connection cost, is added outside.
struct LevelMemo {
    PlanLevel level;
    PlanPred* remaining;
    double r, v;
};

// The memo is valid for one search from one WHERE tree, so each run starts with an empty one.
// Setting stop unwinds all recursion levels.
struct Search {
    PLAN* p;
    std::unordered_map<uint64_t, LevelMemo> memo;
    bool stop = false;
};

// A part whose key order is not its value order (equality_only) gives no order for its column.
bool gives_order(PLAN* p, int t, int i) {
    const PlanIndex& ix = p->tables[t].idx[i];
    if (ix.noorder || ix.nparts < p->norder) return false;
    for (int k = 0; k < p->norder; ++k) {
        const PlanOrderItem& it = p->order[k];
        if (ix.parts[k].descending != it.descending || ix.parts[k].equality_only) return false;
        if (it.tabno != t) return false;
        if (ix.parts[k].column != it.colno && !PLAN_SyllEquiv(p, t, ix.parts[k].column, it.tabno, it.colno)) return false;
    }
    return true;
}

// Tests whether the chosen accesses, outermost first, already deliver the wanted order. A part
// bound by an equality may be skipped: index (x, a, b) with x = 5 serves an order on a, b.
bool find_order(PLAN* p) {
    int item = 0;
    for (int d = 0; d < p->n && item < p->norder; ++d) {
        const PlanLevel& lv = p->cur[d];
        // A level that scans, or that merges several index accesses, has no single key order to
        // build on.
        if (lv.method > PLAN_RNG || !lv.preds || lv.preds->next) break;
        const PlanIndex& ix = p->tables[lv.tabno].idx[lv.preds->index];
        if (ix.noorder) break;
        int k = 0;
        for (; k < ix.nparts && item < p->norder; ++k) {
            const PlanOrderItem& it = p->order[item];
            // A part bound by an equality holds one value, whatever its key order.
            const bool value_order = !ix.parts[k].equality_only || k < lv.preds->eq_parts;
            if (it.tabno == lv.tabno && it.colno == ix.parts[k].column && it.descending == ix.parts[k].descending &&
                value_order) {
                ++item;
            } else if (k >= lv.preds->eq_parts) {
                break;
            }
        }
        // The next level may continue the order only if this index was used to its last part.
        // Otherwise several rows can share the matched values, and the next table's sequence would
        // start again for each.
        if (k < ix.nparts) break;
    }
    return item == p->norder;
}

// Compares a complete order in p->cur with the best so far. If the order is missing and the first
// table is scanned, an index that gives it replaces the scan as an unbounded range, with the same
// residual test and the same cost.
void cost_plan(PLAN* p, double total) {
    bool ordered = p->norder == 0 || find_order(p);
    PlanLevel first_saved = p->cur[0];
    if (p->norder > 0 && !ordered && p->n > 0 && p->cur[0].method >= PLAN_FLT) {
        const int t = p->cur[0].tabno;
        for (int i = 0; i < p->tables[t].nindex; ++i) {
            if (!gives_order(p, t, i)) continue;
            IndexPred* r = static_cast<IndexPred*>(PLAN_Alloc(p, sizeof(IndexPred)));
            r->index = i;
            r->method = PLAN_RNG;
            r->residual = p->cur[0].residual;
            p->cur[0].method = PLAN_RNG;
            p->cur[0].preds = r;
            ordered = true;
            break;
        }
    }
    // An order the indexes do not deliver doubles the cost: 120 counts as 240, so an ordered plan
    // at 200 is preferred.
    if (p->norder > 0 && !ordered) total *= 2;
    // The marker is tested first because best_cost starts at 0 and no total could be below that.
    if (p->best[0].tabno == kPlanNoOrder || total < p->best_cost) {
        p->best_cost = total;
        p->ordered = p->norder > 0 && ordered;
        std::memcpy(p->best, p->cur, sizeof(PlanLevel) * static_cast<size_t>(p->n));
    }
    // The first level belongs to the callers up the recursion, which go on to try other orders
    // behind it. A replaced scan left here would leak into those orders.
    p->cur[0] = first_saved;
}

// Places one more table at this depth and recurses. cost is the I/O of the levels already placed,
// and product is the number of rows they deliver, which is how often this level is run.
void make_plan(Search& s, int depth, uint32_t placed, PlanPred* remaining, double cost, double product) {
    PLAN* p = s.p;
    const PlanConstants& k = PLAN_Constants();
    ++p->steps;
    for (int t = 0; t < p->n; ++t) {
        if (s.stop) return;
        const uint32_t bit = 1u << t;
        if (placed & bit) continue;
        if (p->restricted && p->follow[depth].tabno != t) continue;
        // The low 6 bits hold the table and the rest the set including it. Table 2 placed after
        // table 0 gives 5 shifted by 6, plus 2, or 322.
        const uint64_t key = (static_cast<uint64_t>(placed | bit) << 6) | static_cast<uint64_t>(t);
        LevelMemo m;
        // The pass that follows a fixed order leaves the memo alone, so every level, and with it
        // every view, is worked out afresh.
        auto hit = p->restricted ? s.memo.end() : s.memo.find(key);
        if (hit != s.memo.end()) {
            m = hit->second;
        } else {
            // rest is a copy of the pointer, so each table tried in this loop starts from the same
            // remaining predicate.
            PlanPred* rest = remaining;
            PlanPred* level = MultiplyOut(p, PrunePredicate(p, &rest, placed | bit));
            PlanTable& tab = p->tables[t];
            IndexPred* list;
            {
                TraceSuspend quiet;
                // Only the first table can set the order of the result, so the flags that favour
                // ordering indexes are passed at depth 0 alone.
                const uint8_t* flags = depth == 0 && t == p->order_table ? p->order_flags : nullptr;
                list = ExtractIndexPreds(p, t, &level, flags, tab.view != nullptr, 1);
            }
            list = contract_ixpred(p, list);
            m.level.tabno = t;
            m.level.preds = list;
            // Read after the extraction, which receives level by address.
            m.level.residual = level;
            const int im = IndexMethod(list);
            m.level.method = im >= 0 ? im : (level ? PLAN_FLT : PLAN_SEQ);
            const double T = tab.rows, B = tab.rpb > 0 ? tab.rpb : 1;
            double r, v;
            if (tab.view) {
                r = tab.view_cost;
                v = r / B;
            } else if (list && list->estimate != 0.0 && m.level.method <= PLAN_RNG) {
                r = list->estimate;
                v = r / B;
            } else if (m.level.method == PLAN_RNG) {
                // RangeFactor is a percentage: 1000 rows at 2 give 20 rows. The I/O is kept at
                // 0.01 or more, so a very selective level still costs something.
                r = T * RangeFactor(p, t, list) / 100;
                v = std::max(r / B, 0.01);
            } else {
                const double pct = k.percent[m.level.method];
                // Zero percent means a single row, not none; a product of 0 would make all later
                // levels look free.
                if (pct == 0) {
                    r = 1;
                    v = std::max(1 / B, 0.01);
                } else {
                    r = T * pct / 100;
                    v = std::max(r / B, 0.01);
                }
            }
            // Doubled after v is set, so an outer join raises the cost of the levels behind it but
            // not its own.
            if (tab.ojmask) r *= 2;
            m.r = r;
            m.v = v;
            m.remaining = rest;
            if (!p->restricted) s.memo.emplace(key, m);
        }
        const PlanTable& tab = p->tables[t];
        // One pass costs v and there are product passes: 20 outer rows at 0.5 cost 10.
        double c = product * m.v;
        if (tab.ext) {
            c *= tab.ext->readfactor;
            // The surcharge for a connection is dropped when the previous table has the same
            // qualifier and either combine is set or the owner matches. Otherwise a connfactor of
            // 3 with 10 outer rows adds 20. It depends on the neighbour in the path, so it cannot
            // be memoised.
            const CAT_EXTSRC* prev = depth > 0 ? p->tables[p->cur[depth - 1].tabno].ext : nullptr;
            const bool shared = prev && std::strcmp(prev->qualifier ? prev->qualifier : "", tab.ext->qualifier ? tab.ext->qualifier : "") == 0 &&
                                (tab.ext->combine || std::strcmp(prev->owner ? prev->owner : "", tab.ext->owner ? tab.ext->owner : "") == 0);
            if (!shared) c += (tab.ext->connfactor - 1) * product;
        }
        // Huge products could reach infinity or NaN, and comparisons with NaN would upset the
        // pruning.
        if (!std::isfinite(c)) c = 1e300;
        p->cur[depth] = m.level;
        const bool have_best = p->best[0].tabno != kPlanNoOrder;
        if (tracing()) {
            char line[512];
            std::snprintf(line, sizeof line,
                          "%*s%2d %s(%s)\tRows=%.0f/%.0f TotalRows=%.0f IO=%.2f(%.2f) Cost=%.2f+%.2f=%.2f (Best %.2f)\n",
                          2 * depth, "", t, tab.name ? tab.name : "", PLAN_MethodName(m.level.method), m.r, tab.rows,
                          product, m.v, tab.rpb, cost, c, cost + c, p->best_cost);
            trace_append(line);
        }
        // Neither the step limit nor the pruning applies until a complete order exists, so a legal
        // order is found even if that takes more than max_plans steps.
        if (have_best && !p->restricted) {
            if (p->steps > k.max_plans || p->fixed) {
                s.stop = true;
                return;
            }
            // Later levels only add cost, so a partial order that already reaches the best can be
            // dropped with everything behind it.
            if (!(cost + c < p->best_cost)) continue;
        }
        if (depth + 1 < p->n) {
            make_plan(s, depth + 1, placed | bit, m.remaining, cost + c, product * m.r);
        } else if (CheckOuterJoinOrder(p, p->cur) && (!p->update || t == 0)) {
            cost_plan(p, cost + c);
        }
    }
}

// Moves the outer join role to the first table of each run of equal masks in the final order.
// Roles 0, 1 within a run become 1, 0. It changes the table records, which PLAN_IsLeft reads, and
// stops with a log entry when a run has no role to move.
void fix_outer_join_order(PLAN* p) {
    bool any = false;
    for (int t = 0; t < p->n; ++t) any = any || p->tables[t].ojmask != 0;
    if (!any) return;
    CON* con = STMT_Connection(p->stmt);
    uint32_t seen = 0, prev = 0;
    for (int d = 0; d < p->n; ++d) {
        const int t = p->best[d].tabno;
        const uint32_t m = p->tables[t].ojmask;
        if (d > 0 && m == prev) continue;
        seen |= m;
        prev = m;
        if (m == 0 || p->tables[t].ojrole != 0) continue;
        int e = d + 1;
        for (; e < p->n; ++e) {
            PlanTable& later = p->tables[p->best[e].tabno];
            if (later.ojmask != m) {
                LOGMSG(con, LOG_ERR, "OJ Mask error - order incorrect (%x/%x) %d/%d", seen, later.ojmask, d, e);
                return;
            }
            if (later.ojrole != 0) {
                p->tables[t].ojrole = later.ojrole;
                later.ojrole = 0;
                break;
            }
        }
        if (e == p->n) {
            LOGMSG(con, LOG_ERR, "OJ Mask error - OJ not found");
            return;
        }
    }
}

// Equality between (t1, c1) and (t2, c2) under ANDs.
bool find_field_equal(const PlanPred* x, int t1, int c1, int t2, int c2) {
    // An OR is not searched, since an equality in one branch need not hold for all rows. The
    // columns may stand on either side.
    if (!x) return false;
    if (x->kind == PP_AND) return find_field_equal(x->left, t1, c1, t2, c2) || find_field_equal(x->right, t1, c1, t2, c2);
    if (x->kind != PP_EQ) return false;
    auto col = [](const PlanPred* o, int t, int c) { return o->kind == PP_COLUMN && o->outer == 0 && o->tabno == t && o->colno == c; };
    return (col(x->left, t1, c1) && col(x->right, t2, c2)) || (col(x->left, t2, c2) && col(x->right, t1, c1));
}

// Picks an index for a scanned table so that it is read in the key order by which the next table
// is looked up. The longest run of leading parts equated with the next index wins, and between
// equal runs a unique index. The next level must have an index record.
IndexPred* force_similar(PLAN* p, int d) {
    const int T = p->best[d].tabno;
    const PlanLevel& next = p->best[d + 1];
    const int J = next.preds->index;
    const PlanIndex& jx = p->tables[next.tabno].idx[J];
    const PlanPred* P = next.preds->first;
    int chosen = -1, chosen_k = 0;
    for (int i = 0; i < p->tables[T].nindex; ++i) {
        const PlanIndex& ix = p->tables[T].idx[i];
        if (ix.noorder) continue;
        int k = 0;
        while (k < ix.nparts && k < jx.nparts &&
               find_field_equal(P, T, ix.parts[k].column, next.tabno, jx.parts[k].column))
            ++k;
        if (k == 0) continue;
        // chosen is -1 only while chosen_k is 0, and k is at least 1 here, so the first candidate
        // is taken before the second test would index with -1.
        if (k > chosen_k || (k == chosen_k && !p->tables[T].idx[chosen].unique && ix.unique)) {
            chosen = i;
            chosen_k = k;
        }
    }
    if (chosen < 0) return nullptr;
    IndexPred* r = static_cast<IndexPred*>(STMT_TmpAlloc(p->stmt, sizeof(IndexPred)));
    r->index = chosen;
    r->method = PLAN_RNG;
    return r;
}

}  // namespace

void PLAN_Optimise(PLAN* p, int update, PlanPred* pushed, int view_tabno, PtList* select) {
    CON* con = STMT_Connection(p->stmt);
    // Pushed predicates join the WHERE tree before the search, so they can pick an index inside
    // the view like any condition written there.
    if (pushed) p->where = PLAN_And(p, p->where, PLAN_PruneViewPred(p, pushed, view_tabno, select));
    PlanConstants& k = PLAN_Constants();
    // These values go into the shared constants, so a later optimisation on another connection
    // replaces them.
    if (con) CON_CopyCostValues(con, k.percent, &k.range_factor, &k.two_range_factor, &k.default_rows, &k.max_plans);
    if (tracing()) trace().text.clear();
    bool views = false, outer = false;
    for (int t = 0; t < p->n; ++t) {
        if (p->tables[t].rows == 0) {
            p->tables[t].rows = k.default_rows;
            p->tables[t].rpb = 100;
        }
        views = views || p->tables[t].view;
        outer = outer || p->tables[t].ojrole != 0;
    }
    // Skipped when an outer join is present: an equality from an ON condition need not hold for
    // null-extended rows, so columns could not be treated as equal throughout the block.
    if (!outer) PLAN_Syllogies(p);
    if (tracing()) trace_append("\nEngine planning analysis:\n");
    p->order_table = -1;
    if (p->norder > 0) {
        const int ot = p->order[0].tabno;
        bool one = ot >= 0 && ot < p->n;
        for (int i = 1; i < p->norder && one; ++i) one = p->order[i].tabno == ot;
        // Index flags are prepared only if all order items belong to one table. An order spread
        // over several tables is left for find_order to recognise.
        if (one) {
            p->order_table = ot;
            const PlanTable& tab = p->tables[ot];
            p->order_flags = static_cast<uint8_t*>(STMT_TmpAlloc(p->stmt, static_cast<size_t>(std::max(tab.nindex, 1))));
            for (int i = 0; i < tab.nindex; ++i) {
                const PlanIndex& ix = tab.idx[i];
                // Only columns are compared here; direction and noorder are judged by gives_order
                // and find_order.
                bool ok = ix.nparts >= p->norder;
                for (int j = 0; j < p->norder && ok; ++j)
                    ok = !ix.parts[j].equality_only &&
                         (ix.parts[j].column == p->order[j].colno || PLAN_SyllEquiv(p, ot, ix.parts[j].column, ot, p->order[j].colno));
                p->order_flags[i] = ok ? 1 : 0;
            }
        }
    }
    p->update = update;
    p->best[0].tabno = kPlanNoOrder;
    p->best_cost = 0.0;
    p->steps = 0;
    // A block without tables keeps the no-order marker and costs 0.
    if (p->n == 0) return;
    // Declared before the guard below, so on leaving the function the plan's pointer is cleared
    // before the blocks are freed.
    PlanArena arena;
    p->arena = &arena;
    struct Reset {
        PLAN* p;
        ~Reset() { p->arena = nullptr; }
    } reset{p};
    {
        Search s{p, {}, false};
        make_plan(s, 0, 0, p->where, 0.0, 1.0);
    }
    if (p->best[0].tabno == kPlanNoOrder) {
        LOGMSG(con, LOG_ERR, "No acceptable plan found!  ERROR in PLAN_Optimise");
        CON_Error(__FILE__, __LINE__, con, 0, "SQL statement optimisation failed");
    }
    fix_outer_join_order(p);
    if (views) {
        // Every view is planned again with the predicates of the final order, walked to its end:
        // a view keeping a plan made for another order could use a predicate naming a table read
        // after it.
        p->follow = static_cast<PlanLevel*>(STMT_TmpAlloc(p->stmt, sizeof(PlanLevel) * static_cast<size_t>(p->n)));
        // A copy is followed because cost_plan may write to best during the walk.
        std::memcpy(p->follow, p->best, sizeof(PlanLevel) * static_cast<size_t>(p->n));
        p->restricted = 1;
        Search s{p, {}, false};
        make_plan(s, 0, 0, p->where, 0.0, 1.0);
        p->restricted = 0;
    }
    // Must run while p->arena is set, since that is how scratch records are recognised. cur is
    // then refreshed from best, or it would keep pointers into memory freed on return.
    keep_order(p, p->best);
    std::memcpy(p->cur, p->best, sizeof(PlanLevel) * static_cast<size_t>(p->n));
    p->arena = nullptr;
    for (int d = 0; d < p->n; ++d) {
        PlanLevel& lv = p->best[d];
        const PlanTable& tab = p->tables[lv.tabno];
        // A forced index is applied only where the search chose no index access and the index
        // gives a usable order. The record has no bounds, so the table is read through the index
        // and the level's residual still filters the rows.
        if (!lv.preds && tab.forced >= 0 && tab.forced < tab.nindex && !tab.idx[tab.forced].noorder) {
            IndexPred* r = static_cast<IndexPred*>(STMT_TmpAlloc(p->stmt, sizeof(IndexPred)));
            r->index = tab.forced;
            r->method = PLAN_RNG;
            lv.preds = r;
        }
    }
    if (con && con->ForceSimilarIndex) {
        for (int d = 0; d + 1 < p->n; ++d) {
            // The level must have no index yet and the next must be looked up by equality, by
            // method Unq or Dup. A record made here has method Rng, so it never triggers a match
            // for another level.
            if (p->best[d].preds || !p->best[d + 1].preds || p->best[d + 1].preds->method > PLAN_DUP) continue;
            p->best[d].preds = force_similar(p, d);
        }
    }
}
