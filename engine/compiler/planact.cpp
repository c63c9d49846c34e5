// planact.cpp - index actions and filter code of a planned query block (see planact.h).
#include "engine/compiler/planact.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/qry.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/compiler/code.h"
#include "engine/compiler/gen.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"
#include "head/codes.h"

namespace {

constexpr int kMaxEqualities = 64;
constexpr int kMaxGreatest = 255;   // the count byte of OP_GREATEST and OP_LEAST

[[noreturn]] void no_code(CODE* code, int kind) { gen_no_code(code, kind); }

bool is_col(const PlanPred* x, int t, int c) {
    return x && x->kind == PP_COLUMN && x->outer == 0 && x->tabno == t && x->colno == c;
}

bool other_of(const PlanPred* x, int kind) {
    return x && x->kind == PP_OTHER && x->node && x->node->kind == kind;
}
bool is_like(const PlanPred* x) { return other_of(x, SYM_LIKE); }
bool is_subquery(const PlanPred* x) { return other_of(x, SYM_QUANTIFIED); }

// = ANY (subquery): the comparison that can be driven by the index as an IN (or already is, when
// the block's actions are filled once more).
PtQuant* any_subquery(const PlanPred* x) {
    if (!is_subquery(x)) return nullptr;
    auto* q = static_cast<PtQuant*>(x->node);
    const bool any = q->quantifier == SYM_ANY || q->quantifier == SYM_SOME || q->quantifier == SYM_INDEXED_IN;
    return q->op == '=' && any ? q : nullptr;
}

int mirror(int op) {
    switch (op) {
    case PP_LT: return PP_GT;
    case PP_GT: return PP_LT;
    case PP_LE: return PP_GE;
    case PP_GE: return PP_LE;
    default: return op;
    }
}

void clear_marks(PlanPred* x) {
    if (!x) return;
    x->set_mark = x->bound_mark = x->in_index = 0;
    if (x->kind == PP_AND || x->kind == PP_OR) {
        clear_marks(x->left);
        clear_marks(x->right);
    }
}

// One walk over the key parts of an index: the equality list, the IN conversion's state.
struct Walk {
    int eq[kMaxEqualities];
    int neq = 0;
    bool bound = false;          // bound marks instead of set marks
    bool convert = false;        // the IN conversion is still allowed
    bool converted = false;      // it has happened in this walk
    bool has(int c) const { return std::find(eq, eq + neq, c) != eq + neq; }
    void add(int c) {
        if (!has(c) && neq < kMaxEqualities) eq[neq++] = c;
    }
};

enum : int { FLAG_NONE = 0, FLAG_MARKED = 1, FLAG_RANGE = 2 };

// Marks what gives key part (t, c, descending d) its value on side j (0 low, 1 high) with mark.
// Equalities are taken before ranges, so a range on a column that already has an equality is
// passed over wherever it stands in the AND tree.
int flag_eqs(PlanPred* x, Walk& w, int mark, int t, int c) {
    if (!x) return FLAG_NONE;
    if (x->kind == PP_AND) return flag_eqs(x->left, w, mark, t, c) | flag_eqs(x->right, w, mark, t, c);
    if (x->kind != PP_EQ || (!is_col(x->left, t, c) && !is_col(x->right, t, c))) return FLAG_NONE;
    int& m = w.bound ? x->bound_mark : x->set_mark;
    if (m) return FLAG_NONE;
    w.add(c);
    m = mark;
    if (!w.bound && w.converted) x->in_index = 1;
    return FLAG_MARKED;
}

int flag_ranges(PlanPred* x, Walk& w, int mark, int t, int c, int d, int j) {
    if (!x) return FLAG_NONE;
    if (x->kind == PP_AND) return flag_ranges(x->left, w, mark, t, c, d, j) | flag_ranges(x->right, w, mark, t, c, d, j);
    if (x->kind != PP_RANGE) return FLAG_NONE;
    const bool left = is_col(x->left, t, c);
    if (!left && !is_col(x->right, t, c)) return FLAG_NONE;
    const int direction = x->op == PP_GT || x->op == PP_GE ? 1 : 0;
    const int same = d == direction ? 1 : 0;
    if (left ? same != j : same == j) return FLAG_NONE;
    if (w.has(c)) return FLAG_NONE;
    int& m = w.bound ? x->bound_mark : x->set_mark;
    if (m) return FLAG_NONE;
    m = mark;
    if (!w.bound) {
        PtQuant* q = w.convert ? any_subquery(left ? x->right : x->left) : nullptr;
        if (q) {
            q->quantifier = SYM_INDEXED_IN;   // for good: later code of the predicate drives the index
            w.converted = true;
        } else {
            w.convert = false;
        }
    }
    return FLAG_MARKED | FLAG_RANGE;
}

int flag_part(PlanPred* pred, Walk& w, int mark, int t, int c, int d, int j) {
    const int f = flag_eqs(pred, w, mark, t, c);
    return f | flag_ranges(pred, w, mark, t, c, d, j);
}

// Values of one key part, folded into OP_GREATEST or OP_LEAST as they come.
struct Values {
    CODE* code;
    uint8_t fold;
    int pending = 0;
    void one() {
        if (++pending == kMaxGreatest) {
            CODE_Gen(code, fold);
            CODE_Gen(code, kMaxGreatest);
            pending = 1;
        }
    }
    void finish() {
        if (pending > 1) {
            CODE_Gen(code, fold);
            CODE_Gen(code, static_cast<uint8_t>(pending));
        }
    }
};

// A LIKE pattern or a quantified subquery read as a key value turns into its bound.
void key_value_bound(CODE* code, const PlanPred* value, bool high) {
    if (is_like(value)) CODE_Gen(code, high ? OP_LIKE_HI : OP_LIKE_LO);
    else if (is_subquery(value)) CODE_Gen(code, high ? OP_SUBQ_HI : OP_SUBQ_LO);
}

void gen_set(PlanPred* x, int mark, int t, int c, Values& v) {
    if (!x) return;
    switch (x->kind) {
    case PP_AND:
        gen_set(x->left, mark, t, c, v);
        gen_set(x->right, mark, t, c, v);
        return;
    case PP_EQ:
        if (x->set_mark != mark) return;
        plan_gen_expr(is_col(x->left, t, c) ? x->right : x->left, v.code);
        v.one();
        return;
    case PP_RANGE: {
        if (x->set_mark != mark) return;
        PlanPred* value = is_col(x->left, t, c) ? x->right : x->left;
        plan_gen_expr(value, v.code);
        key_value_bound(v.code, value, x->op == PP_LT || x->op == PP_LE);
        v.one();
        return;
    }
    default: return;
    }
}

bool gen_bound(PlanPred* x, int mark, int t, int c, int d, int j, CODE* code, bool inclusive) {
    if (!x) return false;
    switch (x->kind) {
    case PP_AND: {
        const bool l = gen_bound(x->left, mark, t, c, d, j, code, inclusive);
        const bool r = gen_bound(x->right, mark, t, c, d, j, code, inclusive);
        if (l && r) CODE_Gen(code, OP_AND);
        return l || r;
    }
    case PP_EQ: {
        if (x->bound_mark != mark) return false;
        const bool right = !is_col(x->left, t, c);
        plan_gen_expr(x->left, code);
        plan_gen_expr(x->right, code);
        CODE_Gen(code, right == (j == d) ? OP_LE : OP_GE);
        return true;
    }
    case PP_RANGE: {
        if (x->bound_mark != mark) return false;
        const bool left = is_col(x->left, t, c);
        PlanPred* column = left ? x->left : x->right;
        PlanPred* value = left ? x->right : x->left;
        int op = left ? x->op : mirror(x->op);
        if (inclusive) op = op == PP_LT ? PP_LE : op == PP_GT ? PP_GE : op;
        // NULL keys come first in an index, descending parts included, while a bound test
        // reads NULL as the lowest value: on a descending part the test that ends a forward
        // read would stop at the NULLs before the range is reached.
        const bool nulls_first = d && j == 1;
        if (nulls_first) {
            plan_gen_expr(column, code);
            CODE_Gen(code, OP_NULL);
            CODE_Gen(code, OP_IS);
        }
        plan_gen_expr(column, code);
        plan_gen_expr(value, code);
        key_value_bound(code, value, !(op == PP_GT || op == PP_GE));
        CODE_Gen(code, static_cast<uint8_t>(op));
        if (nulls_first) CODE_Gen(code, OP_OR);
        return true;
    }
    default: return false;
    }
}

struct Level {
    int t;
    const PlanIndex* ix;
};
Level level_of(PLAN* plan, int level, const IndexPred* ip) {
    const int t = plan->best[level].tabno;
    return {t, &plan->tables[t].idx[ip->index]};
}

// The set walk; code NULL marks only.
int gen_index_set(PlanPred* pred, Level lv, int j, CODE* code, int first, bool allow_in) {
    clear_marks(pred);
    Walk w;
    w.convert = allow_in;
    int stored = 0;
    for (int k = first; k < lv.ix->nparts; ++k) {
        const PlanIdxPart& part = lv.ix->parts[k];
        if (part.descending) w.convert = false;
        if (!flag_part(pred, w, k + 1, lv.t, part.column, part.descending, j)) break;
        if (!code) continue;
        Values v{code, static_cast<uint8_t>(j == part.descending ? OP_GREATEST : OP_LEAST)};
        gen_set(pred, k + 1, lv.t, part.column, v);
        v.finish();
        if (v.pending == 0) break;
        CODE_Gen(code, OP_STORE_COLUMN);
        CODE_Gen(code, static_cast<uint8_t>(lv.t));
        CODE_GenColumn(code, static_cast<uint32_t>(part.column));
        ++stored;
    }
    return stored;
}

// inclusive: strict ranges tested with their end included (see PLAN_SetIndexMode).
void gen_index_bound(PlanPred* pred, Level lv, int j, CODE* code, int first, bool inclusive) {
    clear_marks(pred);
    Walk w;
    w.bound = true;
    bool any = false;
    for (int k = first; k < lv.ix->nparts; ++k) {
        const PlanIdxPart& part = lv.ix->parts[k];
        const int f = flag_part(pred, w, k + 1, lv.t, part.column, part.descending, j);
        if (!f) break;
        if (gen_bound(pred, k + 1, lv.t, part.column, part.descending, j, code, inclusive)) {
            if (any) CODE_Gen(code, OP_AND);
            any = true;
        }
        if (f & FLAG_RANGE) break;
    }
}

// Whether pred has an equality or range on column (t, c).
bool on_column(const PlanPred* x, int t, int c) {
    if (!x) return false;
    if (x->kind == PP_AND) return on_column(x->left, t, c) || on_column(x->right, t, c);
    return (x->kind == PP_EQ || x->kind == PP_RANGE) && (is_col(x->left, t, c) || is_col(x->right, t, c));
}

// Key parts of the first range: the leading parts with a predicate.
int first_range_parts(const IndexPred* ip, Level lv) {
    int k = 0;
    while (k < lv.ix->nparts && on_column(ip->first, lv.t, lv.ix->parts[k].column)) ++k;
    return k;
}

void set_active(TAB* tab, int column) {
    if (COL* col = tab ? TAB_ColumnByNumber(tab, column) : nullptr) COL_SetActive(col);
}

void copy_key(QRY* qry, int step, int action, CODE* code, int side, int kind, int range) {
    QRY_SetPlanIndexGeneric(qry, step, action, CODE_Code(code), static_cast<int32_t>(CODE_Len(code)), side, kind, range);
}

// ---- alternative indexes ----

enum : int { ALT_EQ = 0, ALT_LIKE = 1 };   // besides the range operators PP_LT .. PP_GE

struct AltSide {
    PlanPred* value = nullptr;   // NULL: no predicate on this side
    int op = ALT_EQ;
    const char* constant = nullptr;
};

// The first equality on the column, else the first range bounding that side (0 lower, 1 upper),
// its operator read with the column on the left.
bool find_eq(PlanPred* x, int t, int c, AltSide& out) {
    if (!x) return false;
    if (x->kind == PP_AND) return find_eq(x->left, t, c, out) || find_eq(x->right, t, c, out);
    if (x->kind != PP_EQ) return false;
    const bool left = is_col(x->left, t, c);
    if (!left && !is_col(x->right, t, c)) return false;
    out.value = left ? x->right : x->left;
    out.op = ALT_EQ;
    return true;
}
bool find_range(PlanPred* x, int t, int c, int side, AltSide& out) {
    if (!x) return false;
    if (x->kind == PP_AND) return find_range(x->left, t, c, side, out) || find_range(x->right, t, c, side, out);
    if (x->kind != PP_RANGE) return false;
    const bool left = is_col(x->left, t, c);
    if (!left && !is_col(x->right, t, c)) return false;
    const int op = left ? x->op : mirror(x->op);
    const bool lower = op == PP_GT || op == PP_GE;
    if (lower != (side == 0)) return false;
    out.value = left ? x->right : x->left;
    out.op = op;
    return true;
}
AltSide find_fake_pred(PlanPred* pred, int t, int c, int side) {
    AltSide s;
    if (!find_eq(pred, t, c, s)) find_range(pred, t, c, side, s);
    return s;
}

const char* string_text(const PlanPred* v) {
    return other_of(v, SYM_STRING) ? static_cast<PtString*>(v->node)->text : nullptr;
}

struct AltPart {
    int column;
    int offset, length;
    AltSide side[2];
};

// One piece of a real key part: a constant text, or an operand's code cut to the real part.
struct Piece {
    bool constant;
    std::string text;            // constant
    PlanPred* value = nullptr;   // operand
    int start = 0, length = 0;   // 1-based SUBSTRING start; 0 none
    int left = 0;                // LEFT length; 0 none
};

int function_number(CODE* code, const char* name) {
    const int n = SFN_FuncNo(name);
    if (n < 0 || n > 255) no_code(code, SYM_ESCAPE_NODE);
    return n;
}

void gen_call(CODE* code, const char* name, int argc) {
    CODE_Gen(code, OP_CALL_SFN);
    CODE_Gen(code, static_cast<uint8_t>(function_number(code, name)));
    CODE_Gen(code, static_cast<uint8_t>(argc));
}

void gen_int1(CODE* code, int v) {
    if (v < 0 || v > 255) no_code(code, SYM_NUMBER);
    CODE_Gen(code, OP_INT1);
    CODE_Gen(code, static_cast<uint8_t>(v));
}

void gen_piece(CODE* code, const Piece& p) {
    if (p.constant) {
        CODE_Gen(code, OP_STRING);
        CODE_GenBuf(code, p.text.c_str(), p.text.size() + 1);
        return;
    }
    plan_gen_expr(p.value, code);
    if (p.start > 0) {
        gen_int1(code, p.start);
        gen_int1(code, p.length);
        gen_call(code, "SUBSTRING", 3);
    } else if (p.left > 0) {
        gen_int1(code, p.left);
        gen_call(code, "LEFT", 2);
    }
}

}  // namespace

// ---- filters ----

void plan_gen_expr(PlanPred* x, CODE* code) {
    if (!x) no_code(code, 0);
    switch (x->kind) {
    case PP_COLUMN:
        if (x->tabno < 0 || x->tabno > 255 || x->outer < 0 || x->outer > 255 || x->colno < 0) no_code(code, x->kind);
        if (x->outer == 0) {
            CODE_Gen(code, OP_COLUMN);
        } else {
            CODE_Gen(code, OP_OUTER_COLUMN);
            CODE_Gen(code, static_cast<uint8_t>(x->outer));
        }
        CODE_Gen(code, static_cast<uint8_t>(x->tabno));
        CODE_GenColumn(code, static_cast<uint32_t>(x->colno));
        return;
    case PP_OTHER: GEN_GenExpr(x->node, code, nullptr); return;
    case PP_VIEWMATCH:
        CODE_Gen(code, OP_VIEW_ENTER);
        plan_gen_expr(x->left, code);
        CODE_Gen(code, OP_VIEW_LEAVE);
        return;
    default: no_code(code, x->kind);
    }
}

// Sides of AND and OR join only when both gave code: a filter holds the predicates of one scope.
void plan_gen_pred(PlanPred* x, CODE* code, int type) {
    if (!x) return;
    const int scope = type == 1 ? 0 : 1;
    switch (x->kind) {
    case PP_AND:
    case PP_OR: {
        const size_t before = CODE_Len(code);
        plan_gen_pred(x->left, code, type);
        const size_t middle = CODE_Len(code);
        plan_gen_pred(x->right, code, type);
        if (middle > before && CODE_Len(code) > middle) CODE_Gen(code, x->kind == PP_AND ? OP_AND : OP_OR);
        return;
    }
    case PP_EQ:
        if (x->scope != scope) return;
        plan_gen_expr(x->left, code);
        plan_gen_expr(x->right, code);
        CODE_Gen(code, x->in_index ? OP_EQ_ININDEX : OP_EQ);
        return;
    case PP_RANGE:
        // A range made from LIKE or a quantified comparison: the exact test is its OTHER node's.
        if (x->scope != scope || is_like(x->right) || is_subquery(x->right)) return;
        plan_gen_expr(x->left, code);
        plan_gen_expr(x->right, code);
        CODE_Gen(code, static_cast<uint8_t>(x->op));
        return;
    case PP_OTHER:
        if (x->scope != scope) return;
        GEN_GenPred(x->node, code, nullptr);
        return;
    default: return;
    }
}

void PLAN_GenFilter(PLAN* plan, int depth, CODE* code, int type) {
    CODE_Init(code);
    plan_gen_pred(plan->best[depth].residual, code, type);
    CODE_End(code);
}

void Plan_GenIndexFilter(IndexPred* ip, CODE* code, int type) {
    CODE_Init(code);
    const size_t before = CODE_Len(code);
    plan_gen_pred(ip->residual, code, type);
    const size_t middle = CODE_Len(code);
    plan_gen_pred(ip->first, code, type);
    if (middle > before && CODE_Len(code) > middle) CODE_Gen(code, OP_AND);
    CODE_End(code);
}

// ---- key programs ----

int Plan_GenIndexSet(PLAN* plan, int level, IndexPred* ip, CODE* code, PlanPred* pred, int side, int first_part) {
    CODE_Init(code);
    const int stored = gen_index_set(pred, level_of(plan, level, ip), side, code, first_part, false);
    CODE_End(code);
    return stored;
}

void Plan_GenIndexBound(PLAN* plan, int level, IndexPred* ip, CODE* code, PlanPred* pred, int side, int first_part) {
    CODE_Init(code);
    gen_index_bound(pred, level_of(plan, level, ip), side, code, first_part, false);
    CODE_End(code);
}

void amend_pred(PLAN* plan, int level, IndexPred* ip, QRY* qry, CODE* code, int pass) {
    CODE_Init(code);
    const Level lv = level_of(plan, level, ip);
    const PlanIndex& alt = *lv.ix;
    const PlanTable& pt = plan->tables[lv.t];
    if (alt.real < 0 || alt.real >= pt.nindex) return;
    const PlanIndex& real = pt.idx[alt.real];
    TAB* tab = QRY_Table(qry, lv.t);
    // Key bytes of a column: a character field's text without the row buffer's terminator.
    auto length_of = [&](int column) {
        COL* col = tab ? TAB_ColumnByNumber(tab, column) : nullptr;
        if (!col) return 0;
        const int n = static_cast<int>(COL_DataLen(col));
        return COL_CType(col) == SQL_C_CHAR_CODE ? n - 1 : n;
    };

    // 1. The alternative key's parts with a predicate, from the first; their bytes in order.
    std::vector<AltPart> parts;
    int altlen = 0;
    for (int k = 0; k < alt.nparts; ++k) {
        AltPart a{alt.parts[k].column, altlen, length_of(alt.parts[k].column), {}};
        for (int s = 0; s < 2; ++s) a.side[s] = find_fake_pred(ip->first, lv.t, a.column, s);
        if (!a.side[0].value && !a.side[1].value) break;
        if (is_like(a.side[0].value)) {
            auto* like = static_cast<PtLike*>(a.side[0].value->node);
            if (like->pattern && like->pattern->kind == SYM_STRING) {
                for (AltSide& s : a.side) {
                    s.op = ALT_LIKE;
                    s.constant = static_cast<PtString*>(like->pattern)->text;
                }
            }
        }
        for (AltSide& s : a.side)
            if (!s.constant) s.constant = string_text(s.value);
        if (a.length <= 0) break;
        parts.push_back(a);
        altlen += a.length;
    }

    // 2, 3. The real parts the alternative key covers, each built from the pieces over it.
    bool any = false;
    for (int r = 0, roff = 0; r < real.nparts && roff < altlen; ++r) {
        const int rc = real.parts[r].column;
        const int rlen = length_of(rc);
        const int rend = roff + rlen;
        set_active(tab, rc);
        std::vector<Piece> pieces;
        int op = ALT_EQ;
        int covered = roff;   // the real part's bytes the pieces reach
        for (const AltPart& a : parts) {
            const int aend = a.offset + a.length;
            if (aend <= roff || a.offset >= rend) continue;
            const AltSide& s = a.side[pass];
            if (!s.value) break;
            Piece p{s.constant != nullptr, {}, s.value};
            const int from = std::max(roff, a.offset) - a.offset;   // bytes of the value skipped
            const int count = std::min(rend, aend) - a.offset - from;
            if (p.constant) {
                std::string text = s.constant;
                // A constant followed by more key bytes keeps its field width, as the row buffer does.
                if (s.op == ALT_EQ && aend < rend && static_cast<int>(text.size()) < a.length) text.resize(a.length, ' ');
                p.text = from < static_cast<int>(text.size()) ? text.substr(from, count) : std::string();
            } else if (from > 0) {
                p.start = from + 1;
                p.length = count;
            } else if (aend > rend) {
                p.left = count;
            }
            pieces.push_back(p);
            covered = std::min(rend, aend);
            if (s.op != ALT_EQ) {
                op = s.op;
                break;
            }
            // An operand's value may be shorter than its field: what follows it is left open.
            if (!p.constant && covered < rend) break;
        }
        if (pieces.empty()) break;
        if (op == ALT_EQ && covered < rend) {
            op = ALT_LIKE;
            pieces.push_back(Piece{true, "%", nullptr});
        }
        // Neighbouring constants merge into one text; under LIKE it ends after its first '%'.
        std::vector<Piece> merged;
        for (Piece& p : pieces) {
            if (p.constant && !merged.empty() && merged.back().constant) merged.back().text += p.text;
            else merged.push_back(p);
        }
        if (op == ALT_LIKE)
            for (Piece& p : merged)
                if (p.constant)
                    if (size_t pc = p.text.find('%'); pc != std::string::npos) p.text.resize(pc + 1);

        const bool descending = real.parts[r].descending != 0;
        if (pass == 1) {
            CODE_Gen(code, OP_COLUMN);
            CODE_Gen(code, static_cast<uint8_t>(lv.t));
            CODE_GenColumn(code, static_cast<uint32_t>(rc));
        }
        for (size_t i = 0; i < merged.size(); ++i) {
            gen_piece(code, merged[i]);
            if (i > 0) gen_call(code, "CONCAT", 2);
        }
        if (pass == 0) {
            if (op == ALT_LIKE) CODE_Gen(code, descending ? OP_LIKE_HI : OP_LIKE_LO);
            CODE_Gen(code, OP_STORE_COLUMN);
            CODE_Gen(code, static_cast<uint8_t>(lv.t));
            CODE_GenColumn(code, static_cast<uint32_t>(rc));
        } else {
            if (op == ALT_EQ) {
                CODE_Gen(code, OP_EQ);
            } else if (op == ALT_LIKE) {
                CODE_Gen(code, descending ? OP_LIKE_LO : OP_LIKE_HI);
                CODE_Gen(code, descending ? OP_GE : OP_LE);
            } else {
                CODE_Gen(code, static_cast<uint8_t>(op));
            }
            if (any) CODE_Gen(code, OP_AND);
        }
        any = true;
        // A real part that is not wholly equal ends the key: later parts cannot narrow it.
        if (op != ALT_EQ) break;
        roff = rend;
    }
    CODE_End(code);
}

void PLAN_SetIndexMode(PLAN* plan, int depth, QRY* qry, int distinct_unresolved) {
    const PlanLevel& lv = plan->best[depth];
    CODE* code = STMT_Code(plan->stmt);
    CON* con = STMT_Connection(plan->stmt);
    TAB* tab = QRY_Table(qry, lv.tabno);
    int a = 0;
    for (IndexPred* ip = lv.preds; ip; ip = ip->next, ++a) {
        const Level level = level_of(plan, depth, ip);
        const PlanIndex& ix = *level.ix;
        const bool alternative = ix.real >= 0;
        // Jumping over equal leading keys only serves a DISTINCT the index resolves; anywhere
        // else it would drop rows.
        int jumps = ix.statparts;
        if (!plan->distinct || distinct_unresolved || (ix.statparts == ix.nparts && ix.unique)) jumps = 0;
        QRY_SetPlanIndex(qry, depth, a, alternative ? ix.real : ip->index, alternative ? PLAN_RNG : ip->method, jumps);
        if (!alternative) {
            for (int side = 0; side < 2; ++side) {
                const int n = Plan_GenIndexSet(plan, depth, ip, code, ip->first, side, 0);
                copy_key(qry, depth, a, code, side, 0, 0);
                Plan_GenIndexBound(plan, depth, ip, code, ip->first, side, 0);
                copy_key(qry, depth, a, code, side, 1, 0);
                if (side == 1) QRY_SetPlanIndexNUsed(qry, depth, a, n, 0);
            }
            if (ip->gap > 0 && ip->second) {
                const int start = first_range_parts(ip, level);
                for (int k = start; k < start + ip->gap && k < ix.nparts; ++k) set_active(tab, ix.parts[k].column);
                QRY_SetPlanIndexSecondValues(qry, depth, a, ip->gap, start);
                for (int side = 0; side < 2; ++side) {
                    const int n = Plan_GenIndexSet(plan, depth, ip, code, ip->second, side, start + ip->gap);
                    copy_key(qry, depth, a, code, side, 0, 1);
                    // A rejected row that fails the second range's low test makes the fetch loop
                    // jump to that range's low key. A strict test (A > 4) fails on the very row
                    // the jump lands on (A = 4), which would jump there forever; the test
                    // includes its end, so a jump only happens from below the key.
                    CODE_Init(code);
                    gen_index_bound(ip->second, level, side, code, start + ip->gap, side == 0);
                    CODE_End(code);
                    copy_key(qry, depth, a, code, side, 1, 1);
                    if (side == 1) QRY_SetPlanIndexNUsed(qry, depth, a, n, 1);
                }
            }
            // The marks once more, marking only: = ANY (subquery) on the key may become an IN
            // driven by the index. Alternative keys have no subquery bound, so they never do.
            if (con && con->InIndexUse) gen_index_set(ip->first, level, 0, nullptr, 0, true);
        } else {
            amend_pred(plan, depth, ip, qry, code, 0);
            copy_key(qry, depth, a, code, 0, 0, 0);
            amend_pred(plan, depth, ip, qry, code, 1);
            copy_key(qry, depth, a, code, 1, 1, 0);
        }
        Plan_GenIndexFilter(ip, code, 1);
        QRY_SetPlanIndexFilter(qry, depth, a, CODE_Code(code), static_cast<int32_t>(CODE_Len(code)));
        Plan_GenIndexFilter(ip, code, 2);
        QRY_SetPlanIndexCFilter(qry, depth, a, CODE_Code(code), static_cast<int32_t>(CODE_Len(code)));
    }
}
