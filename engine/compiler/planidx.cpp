// planidx.cpp - index choice for one table at one level of the join search: the level's predicate
// is split into key-range predicates of the best index (several indexes for ORed predicates) and a
// residual. Three rules compare indexes, chosen by the IndexStats setting: fixed rules (mode 0),
// distinct-key statistics (1) and an estimate without statistics (2); setting A uses statistics
// where both indexes compared have them and the estimate otherwise.
//
// Predicates are only regrouped (new AND and OR nodes over shared leaves), never copied, and every
// ratio is guarded so that no cost is NaN: 0 rows count as 1, a statistics value of 0 as none.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/plan.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"

namespace {

// How one index divides a predicate: F holds the predicates on parts before a gap, S those on
// parts after it, and residual the rest. For each range p counts the parts with a predicate, e the
// equality parts that lead it, and r is 1 when the part ending that equality run has an AND of
// ranges. g is the width of the gap in parts, 0 when there is no second range.
struct Split {
    PlanPred* F = nullptr;
    int p1 = 0, e1 = 0, r1 = 0;
    PlanPred* S = nullptr;
    int p2 = 0, e2 = 0, r2 = 0, g = 0;
    PlanPred* residual = nullptr;
    bool full = false;
};

IndexPred* new_ixpred(PLAN* p) { return static_cast<IndexPred*>(PLAN_Alloc(p, sizeof(IndexPred))); }

// Negative and NaN counts become 1 as well, since the comparison is false for them.
double guarded_rows(double rows) { return rows > 0.0 ? rows : 1.0; }

// A LIKE whose pattern begins with a wild card bounds no key range.
bool useless_like(const PlanPred* x) {
    if (x->kind != PP_OTHER || !x->node || x->node->kind != SYM_LIKE) return false;
    const PTNODE* pat = static_cast<const PtLike*>(x->node)->pattern;
    // Only a literal pattern can be examined here; with any other kind the LIKE stays usable as a
    // bound.
    if (!pat || pat->kind != SYM_STRING) return false;
    const char* text = static_cast<const PtString*>(pat)->text;
    return text[0] == '%' || text[0] == '_';
}

bool is_column(const PlanPred* x, int t, int column) {
    return x && x->kind == PP_COLUMN && x->outer == 0 && x->tabno == t && x->colno == column;
}

bool indexed_col(const PlanPred* left, const PlanPred* right, int t, int column) {
    // The other side must not depend on table t, because a key bound has to be known before a row
    // of t is read; a comparison of two columns of t therefore stays a row test. The shift needs t
    // below 32.
    const uint32_t bit = 1u << t;
    if (is_column(left, t, column)) return !(right->mask & bit) && !useless_like(right);
    if (is_column(right, t, column)) return !(left->mask & bit) && !useless_like(left);
    return false;
}

// Takes the predicates on (t, column) out of *pred: returns them (ANDed), leaves the rest. Over a
// part whose key order is not its value order only equalities are taken: a range stays in the
// rest and is tested on each row, since as key bounds it would skip rows.
PlanPred* indexable_predicate(PLAN* p, int t, int column, PlanPred** pred, bool equality_only) {
    PlanPred* x = *pred;
    if (!x) return nullptr;
    if (x->kind == PP_AND) {
        // The recursion strips the local copies l and r, not the node's own children. The tree can
        // thus be split afresh for the next index, and *pred changes only when something was
        // found.
        PlanPred* l = x->left;
        PlanPred* r = x->right;
        PlanPred* fl = indexable_predicate(p, t, column, &l, equality_only);
        PlanPred* fr = indexable_predicate(p, t, column, &r, equality_only);
        if (!fl && !fr) return nullptr;
        *pred = PLAN_And(p, l, r);
        return PLAN_And(p, fl, fr);
    }
    if ((x->kind == PP_EQ || (x->kind == PP_RANGE && !equality_only)) && indexed_col(x->left, x->right, t, column)) {
        *pred = nullptr;
        return x;
    }
    return nullptr;
}

// One equality is enough: a = 1 AND a > 0 on a part counts as an equality part, not as a range.
bool has_eq(const PlanPred* x) {
    if (!x) return false;
    if (x->kind == PP_EQ) return true;
    return x->kind == PP_AND && (has_eq(x->left) || has_eq(x->right));
}

bool is_two_sided(const PlanPred* x) {
    return x && x->kind == PP_AND;   // an AND of ranges on one part
}

// Walks the key parts in order and moves the predicates on each from the residual into a range.
// For key (a, b, c) and a = 1 AND b > 2 AND c = 3, F takes all three: p1 = 3, but e1 = 1, since b
// ends the equality run and c no longer extends it.
Split prune_index_predicate(PLAN* p, int t, const PlanIndex& ix, PlanPred* pred, bool partial, bool gapflag) {
    Split s;
    s.residual = pred;
    if (!pred || ix.noorder) return s;
    bool run = true;        // the leading equality run of the current range
    bool second = false;    // a second range has begun
    for (int k = 0; k < ix.nparts; ++k) {
        PlanPred* found = indexable_predicate(p, t, ix.parts[k].column, &s.residual, ix.parts[k].equality_only != 0);
        if (!found) {
            // Without partial access the first part lacking a predicate ends the key range. With
            // it the part opens or widens the gap, and the equality run starts again for the
            // second range; a missing part after that range has begun ends the walk. Gaps wider
            // than one part need gapflag.
            if (!partial || second) break;
            run = true;
            ++s.g;
            if (s.g > 1 && !gapflag) break;
            continue;
        }
        const bool after_gap = s.g > 0;
        if (after_gap) second = true;
        int& pn = after_gap ? s.p2 : s.p1;
        int& en = after_gap ? s.e2 : s.e1;
        int& rn = after_gap ? s.r2 : s.r1;
        PlanPred*& range = after_gap ? s.S : s.F;
        ++pn;
        range = PLAN_And(p, range, found);
        if (run) {
            if (has_eq(found)) {
                ++en;
            } else {
                if (is_two_sided(found)) rn = 1;
                run = false;
            }
        }
    }
    s.full = s.e1 == ix.nparts;
    // A gap with no predicate behind it is dropped, so g > 0 implies that S is set.
    if (s.g > 0 && s.p2 == 0) s.g = 0;
    return s;
}

// Positions outside the statistics, -1 included, yield 0, which callers read as no value.
double stat_at(const PlanIndex& ix, int k) {
    if (k < 0 || k >= ix.statparts || k >= ix.nparts) return 0.0;
    return ix.parts[k].stat;
}

// Distinct-key statistics of an index: V[0] nonzero.
bool has_stats(const PlanIndex& ix) { return stat_at(ix, 0) > 0.0; }

// Estimates the rows read as R^(1 - m/kk), where m is the number of leading equality parts plus a
// fraction for a range. With R = 10000, two parts and one equality, a unique index gives
// 10000^(1/2) = 100 and a non-unique one, where kk is 4, gives 10000^(3/4) = 1000.
double new_better_index(int unique, int e1, int p1, int r1, int nparts, int g, int e2, int p2, int r2, int s,
                        int order, double R) {
    const PlanConstants& k = PLAN_Constants();
    double m = e1;
    if (r1) m += k.two_range_factor;
    else if (p1 != e1) m += k.range_factor;
    const double kk = nparts + (unique ? 0 : 2);
    double share = 0.0;
    if (p2 > 0) {
        // The second range is rated as if it led an index of its own, and the result lowers the
        // estimate by a share that shrinks as more parts precede it. Passing p2 = 0 stops the
        // recursion after one level, and p2 > 0 comes with g > 0, so the divisor is not 0.
        const double E2 = new_better_index(unique, e2, p2, r2, nparts, 0, 0, 0, 0, 0, 0, R);
        share = (1.0 - E2 / guarded_rows(R)) / ((p1 + g) * 2.0);
    }
    double v = std::pow(R > 0.0 ? R : 0.0, 1.0 - m / (kk > 0 ? kk : 1));
    if (s > 0) v = std::sqrt(v);
    if (order) v = std::sqrt(v);
    return (1.0 - share) * v;
}

// Key columns that an index's first n parts use.
bool used_within(const PlanIndex& small, int ns, const PlanIndex& large, int nl) {
    for (int a = 0; a < ns; ++a) {
        bool in = false;
        for (int b = 0; b < nl && !in; ++b) in = small.parts[a].column == large.parts[b].column;
        if (!in) return false;
    }
    return true;
}

// Returns 1 if A wins whatever the estimates say, -1 if B does, and 0 to leave it to the
// estimates. The counts are parts with any predicate, not just equalities; otherwise the longer
// key wins only if it uses every column the shorter one uses.
int better_regardless(const PlanIndex& A, int nA, const PlanIndex& B, int nB) {
    if (nA == nB) return 0;
    if (nA == A.nparts && A.unique) return 1;
    if (nB == B.nparts && B.unique) return -1;
    if (nA > nB) return used_within(B, nB, A, nA) ? 1 : 0;
    return used_within(A, nA, B, nB) ? -1 : 0;
}

struct Candidate {
    int index = -1;
    Split split;
    double est = 0.0;
    int order = 0;
    int mode = 0;
};

// The fixed rules of mode 0: whether i replaces the best.
bool better_index(const PlanIndex& I, const Split& si, bool ihas, const PlanIndex& B, const Split& sb, bool bhas) {
    const int P = si.p1, BP = sb.p1;
    if (P == 0 && BP > 0) return false;
    if (P > 0 && BP == 0) return true;
    // Neither index has a first range: the newcomer wins unless the current best has statistics.
    if (P == 0 && BP == 0) return !bhas;
    const bool U = I.unique, F = si.full, BU = B.unique, BF = sb.full;
    const int R = I.nparts - P, BR = B.nparts - BP;
    if (U) {
        if (BU && F && BF) return P >= BP;
        if (F) return true;
        if (BF) return false;
        if (R == 0) return P >= BP;
        if (BR == 0) return false;
        return P >= BP;
    }
    if (F && BU && BF) return false;
    if (F && !BF) return true;
    if (R == 0 && BU) return false;
    // The exponent is the fraction of parts not in the leading equality run, so the smaller value
    // wins: one equality of two parts gives e^(1/2), about 1.65, and loses to two of three with
    // e^(1/3), about 1.40.
    const double share = std::exp(double(I.nparts - si.e1) / I.nparts);
    const double bshare = std::exp(double(B.nparts - sb.e1) / B.nparts);
    if (share != bshare) return share < bshare;
    return ihas && !bhas;
}

}  // namespace

// Keeps a running best over the table's indexes and turns the winner into one record, or returns
// null if none qualifies. A forced value of -2 rules out index access, and one of 0 or more admits
// that index alone.
IndexPred* BestIndex(PLAN* p, int t, PlanPred* pred, const uint8_t* order_flags) {
    PlanTable& tab = p->tables[t];
    if (tab.forced == -2) return nullptr;
    CON* con = STMT_Connection(p->stmt);
    const int setting = con ? con->IndexStats : 0;
    const bool partial_on = con && con->PartialIndex;
    const PlanConstants& k = PLAN_Constants();
    const double R = std::trunc(tab.rows);
    Candidate best;
    bool have = false;
    for (int i = 0; i < tab.nindex; ++i) {
        if (tab.forced >= 0 && i != tab.forced) continue;
        const PlanIndex& ix = tab.idx[i];
        if (ix.noorder) continue;   // never used for access, even forced or with statistics
        // The rule is chosen anew for each comparison: statistics count as usable only if the
        // current best, when there is one, has them too.
        const bool stats_usable = has_stats(ix) && (!have || has_stats(tab.idx[best.index]));
        int mode = 0;
        if (setting == 2) mode = 2;
        else if (setting == 1) mode = stats_usable ? 1 : 0;
        else if (setting == 3) mode = stats_usable ? 1 : 2;
        Candidate c;
        c.index = i;
        c.order = order_flags ? order_flags[i] : 0;
        c.mode = mode;
        c.split = prune_index_predicate(p, t, ix, pred, partial_on && ix.real < 0, mode == 1);
        Split& s = c.split;
        // An index that bounds no key range stays in the contest only if it has statistics.
        if (!(ix.statparts > 0 && has_stats(ix)) && !s.F && !s.S) continue;
        // Taking a = 1 out of a = 1 AND (b = 2 OR c = 3) leaves an OR. Giving up here, even with a
        // candidate in hand, lets ExtractIndexPreds try the two sides of the AND separately.
        if (s.residual && s.residual->kind == PP_OR) return nullptr;
        bool take = false;
        if (mode == 1) {
            const int sp = std::min(ix.statparts, ix.nparts);
            // sel is the number of distinct values of the equality prefix, moved part of the way
            // to the next statistic when a range follows. The cost is base / sel: with statistics
            // 100 and 5000 on a non-unique two-part index and one equality, 5000 / 100 = 50.
            double sel = s.e1 > 0 ? stat_at(ix, std::min(s.e1, sp) - 1) : 1.0;
            if (s.e1 < sp) {
                const double V = stat_at(ix, s.e1);
                if (s.r1) sel += (V - sel) * k.two_range_factor;
                else if (s.p1 != s.e1) sel += (V - sel) * k.range_factor;
            }
            double base = (sp > 0 && (sp < ix.nparts || !ix.unique)) ? stat_at(ix, sp - 1) : R;
            if (s.g > 0) {
                // x is the last part of the gap and y the last equality part after it, so the
                // quotient is how many distinct values the second range adds per prefix, halved.
                // Statistics of 1000 at x and 50000 at y multiply sel by 25.
                const int x = s.p1 - 1 + s.g, y = x + s.e2;
                double sel2 = stat_at(ix, y);
                const double next = stat_at(ix, y + 1);
                if (y + 1 < sp) {
                    if (s.r2) sel2 += (next - sel2) * k.two_range_factor;
                    else if (s.p2 != s.e2) sel2 += (next - sel2) * k.range_factor;
                }
                const double vx = stat_at(ix, x);
                sel2 = vx > 0.0 ? sel2 / vx * 0.5 : 0.0;
                // A second range that does not narrow the search goes back to the residual, where
                // its predicates are still tested. Clearing g keeps it out of the final record.
                if (sel2 <= 1.0) {
                    s.residual = PLAN_And(p, s.residual, s.S);
                    s.S = nullptr;
                    s.g = s.p2 = s.e2 = s.r2 = 0;
                    sel2 = 1.0;
                }
                sel *= sel2;
            }
            // Must follow the gap step, which may just have dropped the only range. Without any
            // range, an index whose distinct keys reach half the rows is passed over.
            if (base / guarded_rows(tab.rows) >= 0.5 && !s.F && !s.S) continue;
            double est = base / std::max(sel, 1.0);
            if (sp == ix.nparts && ix.unique) est = std::sqrt(est);
            if (c.order) est = std::sqrt(est);
            c.est = est;
            take = !have || est < best.est;
        } else if (mode == 2) {
            c.est = new_better_index(ix.unique, s.e1, s.p1, s.r1, ix.nparts, s.g, s.e2, s.p2, s.r2,
                                     has_stats(ix) ? ix.statparts : 0, c.order, R);
            int verdict = 0;
            // The direct verdict is asked for only when order flag and number of statistics parts
            // agree. A lost verdict sets the estimate above the best one, so the test below
            // rejects it; a won one overrides the estimates.
            if (have && best.order == c.order &&
                (has_stats(tab.idx[best.index]) ? tab.idx[best.index].statparts : 0) == (has_stats(ix) ? ix.statparts : 0))
                verdict = better_regardless(ix, s.p1, tab.idx[best.index], best.split.p1);
            if (verdict < 0) c.est = best.est + 1;
            take = verdict > 0 || !have || c.est < best.est;
        } else {
            take = !have || better_index(ix, s, has_stats(ix), tab.idx[best.index], best.split, has_stats(tab.idx[best.index]));
        }
        if (take) {
            best = c;
            have = true;
        }
    }
    if (!have) return nullptr;
    const PlanIndex& ix = tab.idx[best.index];
    const Split& s = best.split;
    IndexPred* r = new_ixpred(p);
    r->index = best.index;
    r->method = s.full ? (ix.unique ? PLAN_UNQ : PLAN_DUP) : PLAN_RNG;
    r->first = s.F;
    r->residual = s.residual;
    r->eq_parts = s.e1;
    r->range_kind = s.r1 ? 2 : (s.p1 != s.e1 ? 1 : 0);
    r->estimate = best.mode == 0 ? 0.0 : best.est;
    // The second range is recorded and also kept in the residual, so its predicates are still
    // tested on the rows read.
    if (s.g > 0) {
        r->second = s.S;
        r->gap = s.g;
        r->residual = PLAN_And(p, s.S, s.residual);
    }
    return r;
}

IndexPred* IndexPredList(PLAN* p, int t, PlanPred* pred, const uint8_t* order_flags, int view, int top) {
    PlanTable& tab = p->tables[t];
    // For a view at the top level only the cost is worked out and stored in the table entry; the
    // null result does not mean that a search for an index failed.
    if (view && top) {
        if (tab.view_tree) {
            const double cost = GenerateViewPlan(tab.view_tree, tab.ojrole == 2 ? nullptr : pred, t);
            tab.view_cost = cost;
        }
        return nullptr;
    }
    if (!pred) {
        if (view || p->stats) return BestIndex(p, t, nullptr, order_flags);
        return nullptr;
    }
    if (pred->kind == PP_OR) {
        // An OR chain: each disjunct alone; walked without recursing per term.
        std::vector<PlanPred*> terms;
        std::vector<PlanPred*> stack{pred};
        while (!stack.empty()) {
            PlanPred* x = stack.back();
            stack.pop_back();
            if (x->kind == PP_OR) {
                // The right side is pushed first so that the terms come out in their written
                // order.
                stack.push_back(x->right);
                stack.push_back(x->left);
            } else {
                terms.push_back(x);
            }
        }
        IndexPred* head = nullptr;
        IndexPred** tail = &head;
        for (PlanPred* term : terms) {
            IndexPred* l = IndexPredList(p, t, term, order_flags, view, 0);
            // One disjunct without an index spoils the whole list, since its rows could be found
            // only by reading the table.
            if (!l) return nullptr;
            *tail = l;
            while (*tail) tail = &(*tail)->next;
        }
        return head;
    }
    return BestIndex(p, t, pred, order_flags);
}

// On success *pred is left with what the caller must still test, and null means the records cover
// everything. On failure it is unchanged.
IndexPred* ExtractIndexPreds(PLAN* p, int t, PlanPred** pred, const uint8_t* order_flags, int view, int top) {
    IndexPred* l = IndexPredList(p, t, *pred, order_flags, view, top);
    if (l) {
        *pred = nullptr;
        return l;
    }
    PlanPred* x = *pred;
    if (!x || x->kind != PP_AND) return nullptr;
    PlanPred* left = x->left;
    PlanPred* right = x->right;
    IndexPred* ll = ExtractIndexPreds(p, t, &left, order_flags, view, 0);
    IndexPred* rl = ExtractIndexPreds(p, t, &right, order_flags, view, 0);
    if (!ll && !rl) return nullptr;
    // Only one side's records are used: the one whose first record has the lower method value, the
    // left on a tie. The other side goes back as the original x->left or x->right, because its
    // stripped copy lacks the predicates held by the discarded records.
    if (ll && (!rl || rl->method >= ll->method)) {
        *pred = PLAN_And(p, left, x->right);
        return ll;
    }
    *pred = PLAN_And(p, x->left, right);
    return rl;
}

// Returns the largest percentage of rows that a range record in the list reads, 0 if there is
// none. For 10000 rows, two parts and one equality: 100 * 10000^(1/2) / 10000 = 1 percent.
double RangeFactor(PLAN* p, int t, const IndexPred* list) {
    const PlanConstants& k = PLAN_Constants();
    const double rows = guarded_rows(p->tables[t].rows);
    double best = 0.0;
    for (const IndexPred* r = list; r; r = r->next) {
        if (r->method != PLAN_RNG) continue;
        const int N = p->tables[t].idx[r->index].nparts;
        double q = r->eq_parts;
        if (r->range_kind == 1) q += k.range_factor;
        else if (r->range_kind == 2) q += k.two_range_factor;
        const double f = N > 0 ? 100.0 * std::pow(rows, (N - q) / N) / rows : 100.0;
        if (f > best) best = f;
    }
    return best;
}

// The highest method value in the list, or -1 for an empty one.
int IndexMethod(const IndexPred* list) {
    int m = -1;
    for (const IndexPred* r = list; r; r = r->next) m = std::max(m, r->method);
    return m;
}

namespace {

bool same_shape(const PlanPred* a, const PlanPred* b) {
    // Iterative: key ranges can be long AND chains.
    std::vector<std::pair<const PlanPred*, const PlanPred*>> stack{{a, b}};
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (x == y) continue;
        // Leaves match only by address, which works because splitting shares them; AND and OR
        // nodes are made anew and must be compared by structure.
        if (!x || !y || x->kind != y->kind || (x->kind != PP_AND && x->kind != PP_OR)) return false;
        stack.push_back({x->left, y->left});
        stack.push_back({x->right, y->right});
    }
    return true;
}

// Has to agree with same_shape: equal shapes must hash alike, so AND and OR nodes contribute their
// kind and leaves their address.
size_t shape_hash(const PlanPred* a) {
    size_t h = 1469598103934665603ull;
    std::vector<const PlanPred*> stack{a};
    while (!stack.empty()) {
        const PlanPred* x = stack.back();
        stack.pop_back();
        size_t v;
        if (x && (x->kind == PP_AND || x->kind == PP_OR)) {
            v = static_cast<size_t>(x->kind);
            stack.push_back(x->right);
            stack.push_back(x->left);
        } else {
            v = reinterpret_cast<size_t>(x);
        }
        h = (h ^ v) * 1099511628211ull;
    }
    return h;
}

}  // namespace

IndexPred* contract_ixpred(PLAN* p, IndexPred* list) {
    // Records with equal key ranges (by index and shape) merge into the first: its residual ORs
    // theirs. A hash of the shapes keeps this linear in the number of records.
    std::unordered_map<size_t, std::vector<IndexPred*>> seen;
    IndexPred** link = &list;
    while (*link) {
        IndexPred* r = *link;
        const size_t h = shape_hash(r->first) * 31 + shape_hash(r->second) * 7 + static_cast<size_t>(r->index);
        IndexPred* keep = nullptr;
        // Different ranges can share a hash value, so index and both shapes are compared before
        // merging.
        for (IndexPred* e : seen[h])
            if (e->index == r->index && same_shape(e->first, r->first) && same_shape(e->second, r->second)) keep = e;
        if (keep) {
            // A record without residual reads rows that need no further test: so does the merge.
            keep->residual = keep->residual && r->residual ? PLAN_Or(p, keep->residual, r->residual) : nullptr;
            *link = r->next;
            // link stays put, as it already points at the record after the one removed.
            continue;
        }
        seen[h].push_back(r);
        link = &r->next;
    }
    return list;
}
