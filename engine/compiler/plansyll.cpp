// plansyll.cpp - predicate inference: the column equalities of a WHERE clause (through ANDs only)
// are closed transitively, and every restriction of one column is repeated for the columns equal
// to it, so that the join search can use indexes the query restricts only indirectly.
//
// Only equalities that convert nothing take part (the same SQL type, or SMALLINT with INTEGER):
// through a conversion equality is not transitive (CHAR '01' = 1 = '1'). At most 64 columns are
// held; an equality naming a column that does not fit is ignored.
#include <cstring>
#include <map>
#include <vector>

#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "head/codes.h"

constexpr int kSyllMaxCols = 64;

struct SyllMatrix {
    PLAN* plan;
    PlanPred* conclusions;
    int32_t ncols;
    PlanPred* cols[kSyllMaxCols];
    uint8_t bits[kSyllMaxCols][8];
};

namespace {

bool syll_on(const SyllMatrix* m, int i, int j) { return (m->bits[i][j / 8] >> (7 - j % 8)) & 1; }
void syll_set(SyllMatrix* m, int i, int j) { m->bits[i][j / 8] |= static_cast<uint8_t>(1u << (7 - j % 8)); }

int syll_find(const SyllMatrix* m, int t, int c) {
    for (int i = 0; i < m->ncols; ++i)
        if (m->cols[i]->tabno == t && m->cols[i]->colno == c) return i;
    return -1;
}

int syll_addcol(SyllMatrix* m, PlanPred* col) {
    const int i = syll_find(m, col->tabno, col->colno);
    if (i >= 0 || m->ncols >= kSyllMaxCols) return i;
    m->cols[m->ncols] = col;
    return m->ncols++;
}

void syll_add_conclude(PLAN* p, SyllMatrix* m, PlanPred* x) { m->conclusions = PLAN_And(p, m->conclusions, x); }

bool own_column(const PlanPred* x) { return x && x->kind == PP_COLUMN && x->outer == 0; }

int sql_type(const PlanPred* col) {
    if (!col->node || col->node->kind != SYM_COLUMN) return 0;
    CAT_COLUMN* c = static_cast<const PtColumn*>(col->node)->catcol;
    return c ? CAT_ColumnSQLType(c) : 0;
}

// Comparing the two converts nothing.
bool same_kind(const PlanPred* a, const PlanPred* b) {
    const int ta = sql_type(a), tb = sql_type(b);
    if (ta == tb) return ta != 0 || (!a->node && !b->node);
    const bool ia = ta == SQL_INTEGER_CODE || ta == SQL_SMALLINT_CODE;
    const bool ib = tb == SQL_INTEGER_CODE || tb == SQL_SMALLINT_CODE;
    return ia && ib;
}

// The leaves under the AND nodes of x, without recursion.
std::vector<PlanPred*> and_leaves(PlanPred* x) {
    std::vector<PlanPred*> out;
    std::vector<PlanPred*> stack;
    if (x) stack.push_back(x);
    while (!stack.empty()) {
        PlanPred* y = stack.back();
        stack.pop_back();
        if (y->kind == PP_AND) {
            stack.push_back(y->right);
            stack.push_back(y->left);
        } else {
            out.push_back(y);
        }
    }
    return out;
}

// A LIKE or quantified comparison copied onto column i (the predicate itself, as an OTHER node).
PlanPred* syll_like_quant(PLAN* p, SyllMatrix* m, PlanPred* y, PlanPred* x, int i) {
    PlanPred* col = m->cols[i];
    Ptree* tree = p->tree;
    PTNODE* copy = nullptr;
    if (y->node->kind == SYM_LIKE) {
        auto* l = static_cast<PtLike*>(y->node);
        auto* c = static_cast<PtLike*>(PT_Alloc(tree, sizeof(PtLike)));
        *c = *l;
        c->value = col->node;
        copy = c;
    } else {
        auto* q = static_cast<PtQuant*>(y->node);
        auto* c = static_cast<PtQuant*>(PT_Alloc(tree, sizeof(PtQuant)));
        *c = *q;
        c->left = col->node;
        copy = c;
    }
    const uint32_t mask = (y->mask & ~(1u << x->tabno)) | col->mask;
    copy->mask = mask;
    PlanPred* other = PLAN_Other(p, mask, copy, 1);
    syll_add_conclude(p, m, other);
    return other;
}

bool like_or_quant(const PlanPred* y) {
    return y->kind == PP_OTHER && y->node && (y->node->kind == SYM_LIKE || y->node->kind == SYM_QUANTIFIED);
}

}  // namespace

void PLAN_Syllogies(PLAN* p) {
    if (!p->where) return;
    auto* m = static_cast<SyllMatrix*>(STMT_TmpAlloc(p->stmt, sizeof(SyllMatrix)));
    m->plan = p;
    p->syll = m;
    const std::vector<PlanPred*> leaves = and_leaves(p->where);
    // 1. Collect the equalities of two columns.
    for (PlanPred* x : leaves) {
        if (x->kind != PP_EQ || !own_column(x->left) || !own_column(x->right) || !same_kind(x->left, x->right)) continue;
        const int a = syll_addcol(m, x->left);
        const int b = syll_addcol(m, x->right);
        if (a < 0 || b < 0 || a == b) continue;
        syll_set(m, a, b);
        syll_set(m, b, a);
    }
    // 2. Close transitively.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < m->ncols; ++i)
            for (int j = 0; j < m->ncols; ++j) {
                if (j == i || !syll_on(m, i, j)) continue;
                for (int k = 0; k < m->ncols; ++k) {
                    if (k == i || k == j || !syll_on(m, j, k) || syll_on(m, i, k)) continue;
                    syll_set(m, i, k);
                    syll_set(m, k, i);
                    syll_add_conclude(p, m, PLAN_Eq(p, m->cols[i], m->cols[k], 1));
                    changed = true;
                }
            }
    }
    // 3. Restrictions of one column hold for the columns equal to it.
    std::map<std::pair<PlanPred*, int>, PlanPred*> copies;   // (LIKE or quantified node, column)
    for (PlanPred* x : leaves) {
        if (x->kind == PP_EQ) {
            const bool l = own_column(x->left), r = own_column(x->right);
            if (l == r) continue;
            PlanPred* X = l ? x->left : x->right;
            PlanPred* Y = l ? x->right : x->left;
            const int xi = syll_find(m, X->tabno, X->colno);
            if (xi < 0) continue;
            for (int i = 0; i < m->ncols; ++i)
                if (syll_on(m, xi, i)) syll_add_conclude(p, m, PLAN_Eq(p, m->cols[i], Y, 1));
        } else if (x->kind == PP_RANGE) {
            const bool left = own_column(x->left);
            if (!left && !own_column(x->right)) continue;
            PlanPred* X = left ? x->left : x->right;
            PlanPred* Y = left ? x->right : x->left;
            const int xi = syll_find(m, X->tabno, X->colno);
            if (xi < 0) continue;
            for (int i = 0; i < m->ncols; ++i) {
                if (!syll_on(m, xi, i)) continue;
                PlanPred* y = Y;
                if (left && like_or_quant(Y)) {
                    auto key = std::make_pair(Y, i);
                    auto it = copies.find(key);
                    y = it != copies.end() ? it->second : (copies[key] = syll_like_quant(p, m, Y, X, i));
                }
                PlanPred* c = left ? PLAN_Range(p, x->op, m->cols[i], y, 1) : PLAN_Range(p, x->op, y, m->cols[i], 1);
                c->mask = ((x->left->mask | x->right->mask) & ~(1u << X->tabno)) | m->cols[i]->mask | y->mask;
                syll_add_conclude(p, m, c);
            }
        }
    }
    if (m->conclusions) p->where = PLAN_And(p, p->where, m->conclusions);
}

bool PLAN_SyllEquiv(PLAN* p, int t1, int c1, int t2, int c2) {
    const SyllMatrix* m = p->syll;
    if (!m) return false;
    const int a = syll_find(m, t1, c1), b = syll_find(m, t2, c2);
    return a >= 0 && b >= 0 && a != b && syll_on(m, a, b);
}
