// catgrp.cpp - grouping, HAVING, ORDER BY, hints and DISTINCT indexes (see catgrp.h).
#include "engine/compiler/catgrp.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/util.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "head/codes.h"

namespace {

bool is_arith(int kind) {
    return kind == '+' || kind == '-' || kind == '*' || kind == '/' || kind == '%';
}

PtSitem* item_at(PtList* select, int position) { return static_cast<PtSitem*>(PT_ListAt(select, position)); }

// The node is made without a mask: the callers copy in the mask of the expression that the
// reference stands for.
PtItemRef* item_ref(Ptree* t, int position) {
    auto* r = static_cast<PtItemRef*>(PT_Alloc(t, sizeof(PtItemRef)));
    r->kind = SYM_ITEMREF;
    r->position = position;
    return r;
}

// Builds the companion of an AVG: the item holding this COUNT(*) has its position stored in the
// AVG item's avg_count.
PtSetFn* count_star(Ptree* t) { return PT_Set(t, SYM_COUNT, 0, PT_Star(t, nullptr, nullptr)); }

// Replaces every aggregate inside *slot (through arithmetic, concatenation, unary minus and NOT)
// by a reference to a hidden item holding it.
void hide_aggregates(Ptree* t, PtQuery* q, PTNODE** slot) {
    PTNODE* e = *slot;
    if (!e) return;
    // The aggregate node itself moves into the hidden item, and its old place gets the reference.
    // In a list of two items, SUM(a)+1 becomes "item 2, plus 1" and item 2 holds SUM(a). No equal
    // item is looked for here, so SUM(a)+SUM(a) adds two hidden items; aggregates_to_items does
    // look for one.
    if (CATRES_IsSetFunction(e->kind)) {
        *slot = item_ref(t, add_hidden_sitem(t, q, e));
        (*slot)->mask = e->mask;
    } else if (is_arith(e->kind) || e->kind == SYM_CONCAT) {
        auto* d = static_cast<PtDyadic*>(e);
        hide_aggregates(t, q, &d->left);
        hide_aggregates(t, q, &d->right);
    } else if (e->kind == SYM_UMINUS || e->kind == SYM_NOT) {
        hide_aggregates(t, q, &static_cast<PtMonadic*>(e)->operand);
    }
}

// Whether a grouping item holds the column: a column item of the block with the grouping flag.
bool grouped_column(PtQuery* q, const PtColumn* c) {
    // Follows the raw chain, since order does not matter for a yes or no answer. The outer level
    // of c is not tested here; columns_grouped has already let outer columns through.
    for (PtList* cell = q->select; cell; cell = cell->next) {
        auto* s = static_cast<PtSitem*>(cell->item);
        if (!s->grouping || !s->expr || s->expr->kind != SYM_COLUMN) continue;
        auto* g = static_cast<const PtColumn*>(s->expr);
        if (g->outer == 0 && g->tabno == c->tabno && g->colno == c->colno) return true;
    }
    return false;
}

// Whether every column of the block that e names outside its aggregates is a grouping column.
bool columns_grouped(PtQuery* q, const PTNODE* e) {
    // An aggregate ends the descent: its operand is read row by row while the group is gathered,
    // so the columns in it need no grouping.
    if (!e || CATRES_IsSetFunction(e->kind)) return true;
    switch (e->kind) {
    case SYM_COLUMN: {
        auto* c = static_cast<const PtColumn*>(e);
        // A column of an enclosing block does not vary between the rows of this block, so it
        // passes without being grouped.
        return c->outer != 0 || grouped_column(q, c);
    }
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
        auto* d = static_cast<const PtDyadic*>(e);
        return columns_grouped(q, d->left) && columns_grouped(q, d->right);
    }
    case SYM_UMINUS: case SYM_NOT: return columns_grouped(q, static_cast<const PtMonadic*>(e)->operand);
    case SYM_ESCAPE_NODE: {
        auto* x = static_cast<const PtEscape*>(e);
        // Only a function escape has arguments to look into; the other escape kinds pass as they
        // are.
        if (x->escape_kind != SYM_ESC_FUNCTION) return true;
        for (PtList* c = static_cast<PtFunction*>(x->body)->args; c; c = c->next)
            if (!columns_grouped(q, static_cast<PTNODE*>(c->item))) return false;
        return true;
    }
    default: return true;
    }
}

// Covers bare literals only. A parameter, or an expression such as 1+1, is not one, and
// CheckGroupBy then asks it to hold an aggregate or be a grouping item.
bool is_plain_literal(const PTNODE* e) {
    return e && (e->kind == SYM_NUMBER || e->kind == SYM_STRING || e->kind == SYM_NULL);
}

}  // namespace

// ---- hidden items and matching ----

int add_hidden_sitem(Ptree* t, PtQuery* q, PTNODE* expr) {
    // The position is the item count taken before the new item goes in: with three items present
    // the new one gets position 3. Items already there keep their positions, so references made
    // earlier stay valid.
    PtSitem* s = PT_Sitem(t, expr, nullptr);
    s->hidden = 1;
    const int position = PT_ListCount(q->select);
    q->select = PT_List(t, q->select, s);
    ResolveSitem(t, s);
    // An AVG needs a row count beside it. The nested call adds COUNT(*) straight after, so an AVG
    // at position 3 gets avg_count 4. The nesting stops there, as the added item is a COUNT.
    if (expr && expr->kind == SYM_AVG) s->avg_count = add_hidden_sitem(t, q, count_star(t));
    return position;
}

// Structural equality of two bound trees. Operands are compared in their written order, so a+b and
// b+a differ. Columns compare by their bound numbers, not by name, so both sides must have been
// resolved first.
bool are_same_expressions(const PTNODE* a, const PTNODE* b) {
    if (!a || !b) return !a && !b;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
        auto* x = static_cast<const PtDyadic*>(a);
        auto* y = static_cast<const PtDyadic*>(b);
        return are_same_expressions(x->left, y->left) && are_same_expressions(x->right, y->right);
    }
    case SYM_NUMBER: {
        auto* x = static_cast<const PtNumber*>(a);
        auto* y = static_cast<const PtNumber*>(b);
        // The length is compared before the bytes, so memcmp never reads past the shorter value,
        // and it is not called for an empty one.
        return x->opcode == y->opcode && x->length == y->length &&
               (x->length == 0 || std::memcmp(x->value, y->value, static_cast<size_t>(x->length)) == 0);
    }
    case SYM_STRING: return std::strcmp(static_cast<const PtString*>(a)->text, static_cast<const PtString*>(b)->text) == 0;
    case SYM_PARAM: return static_cast<const PtParam*>(a)->number == static_cast<const PtParam*>(b)->number;
    case SYM_CONSTANT: return static_cast<const PtConstant*>(a)->value == static_cast<const PtConstant*>(b)->value;
    case SYM_COLUMN: {
        auto* x = static_cast<const PtColumn*>(a);
        auto* y = static_cast<const PtColumn*>(b);
        return x->tabno == y->tabno && x->colno == y->colno && x->outer == y->outer;
    }
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: case SYM_IDENT_CURRENT: {
        auto* x = static_cast<const PtSetFn*>(a);
        auto* y = static_cast<const PtSetFn*>(b);
        // DISTINCT is part of the identity: COUNT(DISTINCT a) must not share an item with
        // COUNT(a).
        return x->distinct == y->distinct && are_same_expressions(x->operand, y->operand);
    }
    case SYM_UMINUS: case SYM_NOT:
        return are_same_expressions(static_cast<const PtMonadic*>(a)->operand, static_cast<const PtMonadic*>(b)->operand);
    case SYM_ITEMREF: return static_cast<const PtItemRef*>(a)->position == static_cast<const PtItemRef*>(b)->position;
    case SYM_STAR: {
        auto* x = static_cast<const PtStar*>(a);
        auto* y = static_cast<const PtStar*>(b);
        // Stars match only when both are unqualified, as in COUNT(*).
        return !x->owner && !x->table && !y->owner && !y->table;
    }
    case SYM_NULL: return true;
    case SYM_ESCAPE_NODE: {
        auto* x = static_cast<const PtEscape*>(a);
        auto* y = static_cast<const PtEscape*>(b);
        if (x->escape_kind != SYM_ESC_FUNCTION || y->escape_kind != SYM_ESC_FUNCTION) return false;
        auto* f = static_cast<const PtFunction*>(x->body);
        auto* g = static_cast<const PtFunction*>(y->body);
        if (f->funcno != g->funcno) return false;
        const PtList* p = f->args;
        const PtList* r = g->args;
        for (; p && r; p = p->next, r = r->next)
            if (!are_same_expressions(static_cast<const PTNODE*>(p->item), static_cast<const PTNODE*>(r->item))) return false;
        // Both argument lists must end together; otherwise a call with fewer arguments would match
        // a longer one that starts the same way.
        return !p && !r;
    }
    // An unlisted kind never matches. The caller then adds one more hidden item, which costs space
    // but cannot merge two different values.
    default: return false;
    }
}

// The pointer test comes first so that a node equals itself even when are_same_expressions refuses
// its kind.
bool SameExpr(const PTNODE* a, const PTNODE* b) { return a == b || are_same_expressions(a, b); }

// Finds the select item that a GROUP BY or ORDER BY expression names, by ordinal, by column or by
// equal expression. On -1 both callers append the expression as a hidden item.
int slist_colno(Ptree* t, PtList* select, PTNODE* e) {
    if (!e) return -1;
    if (e->kind == SYM_NUMBER) {
        const char* text = static_cast<PtNumber*>(e)->text;
        const size_t len = std::strlen(text);
        // Only one or two plain digits count as an ordinal. "100" or "1.5" gives -1 and is treated
        // as an ordinary expression.
        bool digits = len >= 1 && len <= 2;
        for (size_t i = 0; digits && i < len; ++i) digits = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!digits) return -1;
        const int n = std::atoi(text);
        int visible = 0;
        for (PtList* c = select; c; c = c->next)
            if (!static_cast<PtSitem*>(c->item)->hidden) ++visible;
        // Ordinals are 1-based and reach visible items only. With three visible items "3" gives
        // position 2, while "0" and "4" raise error 101. Using n - 1 as the position relies on
        // hidden items standing after the visible ones.
        if (n < 1 || n > visible) PT_ErrorLong(t, 101, nullptr, nullptr, nullptr, "");
        return n - 1;
    }
    // Other kinds, such as a bare aggregate, a unary minus or an item reference, are not searched
    // for and give -1.
    const bool by_expr = is_arith(e->kind) || e->kind == SYM_CONCAT || e->kind == SYM_ESCAPE_NODE;
    if (!by_expr && e->kind != SYM_COLUMN) return -1;
    int position = 0;
    for (PtList* cell : CATRES_Cells(select)) {
        PTNODE* s = static_cast<PtSitem*>(cell->item)->expr;
        if (s && s->kind == e->kind) {
            if (by_expr && are_same_expressions(s, e)) return position;
            if (!by_expr) {
                auto* x = static_cast<PtColumn*>(s);
                auto* y = static_cast<PtColumn*>(e);
                // Both columns must belong to this block: table and column numbers are relative to
                // a block, so equal numbers at an outer level mean another column.
                if (x->outer == 0 && y->outer == 0 && x->tabno == y->tabno && x->colno == y->colno) return position;
            }
        }
        ++position;
    }
    return -1;
}

// ---- grouping ----

void PossibleNullGroup(Ptree* t, PtQuery* q) {
    // Without GROUP BY, one aggregate in the select list makes all the rows a single group. That
    // is recorded as a group list whose one cell holds no item, which ResolveGroup skips.
    if (!q->tabexp || q->tabexp->group) return;
    for (PtList* c = q->select; c; c = c->next) {
        if (CATRES_HasAggregate(static_cast<PtSitem*>(c->item)->expr, false)) {
            q->tabexp->group = PT_List(t, nullptr, nullptr);
            q->usage = SYM_GROUP;
            return;
        }
    }
}

void ResolveGroup(Ptree* t, PtQuery* q, PtList* group) {
    for (PtList* cell : CATRES_Cells(group)) {
        if (!cell->item) continue;
        // The address of the cell's item is passed so that ResolveExpr can put another node in its
        // place; the steps below read the result through slot.
        auto** slot = reinterpret_cast<PTNODE**>(&cell->item);
        ResolveExpr(t, q, slot, 0);
        if (CATRES_HasAggregate(*slot, false)) PT_Error(t, 0, "cannot group by aggregate expr.", nullptr);
        // q->select is read again for each grouping expression, because a hidden item added for an
        // earlier one changes the list. GROUP BY b over SELECT COUNT(*) adds b at position 1 and
        // flags it as grouping.
        int position = slist_colno(t, q->select, *slot);
        if (position < 0) position = add_hidden_sitem(t, q, *slot);
        item_at(q->select, position)->grouping = 1;
    }
}

void CheckGroupBy(Ptree* t, PtQuery* q) {
    // Works on a copy of the item list, because the second loop appends to q->select. The appended
    // items need no visit: they are bare aggregates, and add_hidden_sitem gives an AVG its count.
    std::vector<PtSitem*> items;
    for (PtList* cell : CATRES_Cells(q->select)) items.push_back(static_cast<PtSitem*>(cell->item));
    for (PtSitem* s : items) {
        if (s->grouping || is_plain_literal(s->expr)) continue;
        // An aggregate expression, and its columns outside the aggregates grouped: the program
        // of a group reads nothing else.
        if (!CATRES_HasAggregate(s->expr, false) || !columns_grouped(q, s->expr))
            PT_Error(t, 0, "column not grouped", nullptr);
    }
    // Rewriting waits until every item has been checked, since the check looks for the very
    // aggregates that hide_aggregates replaces with references.
    for (PtSitem* s : items) {
        if (s->grouping || !s->expr) continue;
        if (s->expr->kind == SYM_AVG) {
            // Zero can mean "no count yet" because the AVG item is already in the list, so a count
            // added after it has position 1 or higher.
            if (!s->avg_count) s->avg_count = add_hidden_sitem(t, q, count_star(t));
        } else if (!CATRES_IsSetFunction(s->expr->kind)) {
            hide_aggregates(t, q, &s->expr);
        }
    }
}

// ---- HAVING ----

namespace {

// The operands of a base predicate that HAVING's rules look at; moving also takes LIKE's pattern.
std::vector<PTNODE**> operands(PTNODE* p, bool moving) {
    // Returns the addresses of the operand fields, not the nodes, so that valid_having_expr can
    // replace an operand in place. A kind not listed gives no operands.
    switch (p->kind) {
    case SYM_COMPARISON: { auto* c = static_cast<PtComp*>(p); return {&c->left, &c->right}; }
    case SYM_BETWEEN: { auto* b = static_cast<PtBetween*>(p); return {&b->value, &b->low, &b->high}; }
    case SYM_IN: return {&static_cast<PtIn*>(p)->value};
    case SYM_QUANTIFIED: return {&static_cast<PtQuant*>(p)->left};
    case SYM_LIKE: {
        auto* l = static_cast<PtLike*>(p);
        if (moving) return {&l->value, &l->pattern};
        return {&l->value};
    }
    case SYM_IS: return {&static_cast<PtIs*>(p)->value};
    default: return {};
    }
}

// Decides whether a HAVING condition can filter rows before grouping. With GROUP BY dept, the
// condition dept = 5 can move, while COUNT(*) > 2 must stay. An OR stays whole, as moving one side
// alone would change the result.
bool movable(PtQuery* q, PTNODE* n) {
    if (n->kind != SYM_PRIMARY) return false;
    PTNODE* p = static_cast<PtPrimary*>(n)->pred;
    if (!p) return false;
    if (p->kind == SYM_EXISTS) return true;
    if (p->kind == SYM_OR || p->kind == SYM_AND || p->kind == SYM_PRIMARY) return false;
    // A condition on columns that are not grouping columns cannot be read per group, nor moved
    // before grouping without changing the answer.
    for (PTNODE** op : operands(p, true))
        if (CATRES_HasAggregate(*op, true) || !columns_grouped(q, *op)) return false;
    return true;
}

// Turns the columns and aggregates of a HAVING operand into references to select items, going down
// through arithmetic, unary minus and NOT. Literals and parameters stay as they are.
void valid_having_expr(Ptree* t, PtQuery* q, PTNODE** slot) {
    PTNODE* e = *slot;
    if (!e) return;
    if (is_arith(e->kind)) {
        auto* d = static_cast<PtDyadic*>(e);
        valid_having_expr(t, q, &d->left);
        valid_having_expr(t, q, &d->right);
        return;
    }
    if (e->kind == SYM_UMINUS || e->kind == SYM_NOT) {
        valid_having_expr(t, q, &static_cast<PtMonadic*>(e)->operand);
        return;
    }
    if (e->kind == SYM_ESCAPE_NODE) PT_SyntaxError(t, "Cannot use ODBC extensions in HAVING clause");
    if (e->kind != SYM_COLUMN && !CATRES_IsSetFunction(e->kind)) return;
    int position = 0;
    for (PtList* cell : CATRES_Cells(q->select)) {
        if (SameExpr(static_cast<PtSitem*>(cell->item)->expr, e)) break;
        ++position;
    }
    // No item matched. ResolveGroup has given each grouping column an item, so a missing column is
    // not a grouping one and is refused; a missing aggregate is simply added.
    if (position == PT_ListCount(q->select)) {
        if (e->kind == SYM_COLUMN)
            PT_Error(t, 0, "HAVING clause references non grouping column ", static_cast<PtColumn*>(e)->column);
        position = add_hidden_sitem(t, q, e);
    }
    const uint32_t mask = e->mask;
    *slot = item_ref(t, position);
    (*slot)->mask = mask;
}

}  // namespace

void CheckHaving(Ptree* t, PtQuery* q) {
    PtTabexp* te = q->tabexp;
    // 1. Through AND nodes only, post-order with an explicit stack: each AND becomes what is left
    // of its sides.
    struct Frame { PTNODE** slot; bool expanded; };
    // Frames hold slot addresses, so a condition can be taken out or an AND replaced in its parent
    // without keeping parent links.
    std::vector<Frame> stack{{&te->having, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        PTNODE* n = *f.slot;
        if (n && n->kind == SYM_AND) {
            auto* b = static_cast<PtBool*>(n);
            if (!f.expanded) {
                // Set before the pushes: push_back may move the stack's storage and leave f
                // dangling, so f is not touched after them. The child addresses point into the
                // tree and stay valid.
                f.expanded = true;
                PTNODE** l = &b->left;
                PTNODE** r = &b->right;
                // The right side is pushed first so that the left is handled first, and moved
                // conditions join WHERE in their written order.
                stack.push_back({r, false});
                stack.push_back({l, false});
                continue;
            }
            // If both sides have moved, the slot takes the null right side, so the whole AND
            // disappears and its own parent sees an empty side.
            if (!b->left) *f.slot = b->right;
            else if (!b->right) *f.slot = b->left;
            else b->mask = b->left->mask | b->right->mask;
        } else if (n && movable(q, n)) {
            // The combined mask is worked out before PT_Predicate replaces te->where, while the
            // old WHERE mask can still be read.
            const uint32_t mask = (te->where ? te->where->mask : 0) | n->mask;
            te->where = PT_Predicate(t, SYM_AND, te->where, n, 1);
            te->where->mask = mask;
            *f.slot = nullptr;
        }
        stack.pop_back();
    }
    // 2. What stays: its operands read select items.
    std::vector<PTNODE*> preds;
    // HAVING may be empty by now, if all its conditions moved to WHERE.
    if (te->having) preds.push_back(te->having);
    while (!preds.empty()) {
        PTNODE* n = preds.back();
        preds.pop_back();
        switch (n->kind) {
        case SYM_OR: case SYM_AND: {
            auto* b = static_cast<PtBool*>(n);
            // Right before left again, so that hidden items are appended in the order in which the
            // aggregates are written.
            if (b->right) preds.push_back(b->right);
            if (b->left) preds.push_back(b->left);
            break;
        }
        case SYM_NOT: if (static_cast<PtNot*>(n)->operand) preds.push_back(static_cast<PtNot*>(n)->operand); break;
        case SYM_PRIMARY: if (static_cast<PtPrimary*>(n)->pred) preds.push_back(static_cast<PtPrimary*>(n)->pred); break;
        default:
            for (PTNODE** op : operands(n, false)) valid_having_expr(t, q, op);
            break;
        }
    }
}

// ---- hints ----

void ResolveHints(PtQuery* q) {
    for (PtList* cell = PT_Hint(q); cell; cell = cell->next) {
        auto* h = static_cast<PTNODE*>(cell->item);
        if (!h || h->kind != SYM_STRING) continue;
        char* text = const_cast<char*>(static_cast<PtString*>(h)->text);
        // Upper-cases the hint text in place, so keywords match in either case and the table and
        // index names are passed on in upper case.
        for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (std::strstr(text, "ORDERED")) PT_SetOrdered(q);
        if (std::strstr(text, "COUNTONLY")) PT_SetCountOnly(q);
        // Reads each INDEX(table, index), with spaces allowed inside the parentheses: "index( emp
        // , ix1 )" gives EMP and IX1. A malformed one ends the search in this hint string, but
        // pairs already read stay in force and later hint strings are still read.
        for (const char* p = std::strstr(text, "INDEX"); p; p = std::strstr(p, "INDEX")) {
            p += 5;
            if (*p != '(') break;
            ++p;
            while (*p == ' ') ++p;
            const char* tb = p;
            while (*p && *p != ' ' && *p != ',') ++p;
            std::string table(tb, p);
            while (*p == ' ') ++p;
            if (*p != ',' || table.empty()) break;
            ++p;
            while (*p == ' ') ++p;
            const char* ib = p;
            while (*p && *p != ' ' && *p != ')') ++p;
            std::string index(ib, p);
            while (*p == ' ') ++p;
            if (*p != ')' || index.empty()) break;
            PT_SetTabOrder(q, table.c_str(), index.c_str());
        }
    }
}

// ---- DISTINCT indexes ----

namespace {

// Index parts name a column by its catalogue number, which is compared with each column's own
// number rather than taken as its place in the table.
CAT_COLUMN* column_numbered(CAT_TABLE* t, int32_t number) {
    for (int i = 0; i < CAT_NumColumns(t); ++i) {
        CAT_COLUMN* c = CAT_ColumnByNumber(t, i);
        if (c && CAT_ColumnNumber(c) == number) return c;
    }
    return nullptr;
}

// Tested for the parts of ordinary indexes only, not for alternate ones. A type not listed counts
// as jumpable.
bool jumpable_type(int32_t type) {
    switch (type) {
    case SQL_NUMERIC_CODE: case SQL_FLOAT_CODE: case SQL_REAL_CODE: case SQL_DOUBLE_CODE: case SQL_TIME_CODE:
    case SQL_TIMESTAMP_CODE: case SQL_BIT_CODE: case SQL_TINYINT_CODE: case SQL_LONGVARBINARY_CODE:
    case SQL_VARBINARY_CODE: case SQL_BINARY_CODE:
        return false;
    default: return true;
    }
}

}  // namespace

void CAT_DistinctIndices(CAT_TABLE* t) {
    // All marks are cleared first, so that the early return below leaves no index marked from a
    // previous call.
    for (int i = 0; i < CAT_NumIndex(t); ++i) *CAT_NDistinct(CAT_Index(t, i)) = 0;
    for (int a = 0; a < CAT_NumAlts(t); ++a) *CAT_ANDistinct(CAT_AltIndex(t, a)) = 0;
    int32_t used = 0;
    for (int i = 0; i < CAT_NumColumns(t); ++i) {
        CAT_COLUMN* c = CAT_ColumnByNumber(t, i);
        if (c && c->used) ++used;
    }
    *CAT_TabDistinct(t) = used;
    CON* con = t->stmt ? STMT_Connection(t->stmt) : nullptr;
    if (used == 0 || !con || !con->DistinctJump) return;
    for (int i = 0; i < CAT_NumIndex(t); ++i) {
        CAT_INDEX* ind = CAT_Index(t, i);
        int k = 0;
        for (; k < CAT_IndNumPart(ind); ++k) {
            CAT_COLUMN* c = column_numbered(t, CAT_IndPartColno(ind, k));
            if (!c || !c->used || !jumpable_type(CAT_ColumnSQLType(c))) break;
        }
        // k counts the leading parts that are used columns. If it equals the number of used
        // columns, those parts cover them all. With A and B used, index (B, A, C) is marked 2;
        // index (A, C, B) stops at k = 1 and stays 0.
        if (k == used) *CAT_NDistinct(ind) = k;
    }
    for (int a = 0; a < CAT_NumAlts(t); ++a) {
        CAT_ALTINDEX* alt = CAT_AltIndex(t, a);
        int k = 0;
        for (; k < CAT_AltNumPart(alt); ++k) {
            CAT_COLUMN* c = column_numbered(t, CAT_AltPartColNo(alt, k));
            if (!c || !c->used) break;
        }
        if (k == used) *CAT_ANDistinct(alt) = k;
    }
}

void ResolveDistinctness(PtQuery* q, PtTabref** tables, int count) {
    for (int i = 0; i < count; ++i) {
        CAT_TABLE* cat = tables[i]->cat;
        // The value is read as a request here, but CAT_DistinctIndices overwrites it with the
        // number of used columns. 1 asks for the marks, and 0 leaves the choice to the block's
        // DISTINCT.
        const int32_t use = *CAT_TabDistinct(cat);
        if (use == 1 || (use == 0 && q->distinct)) CAT_DistinctIndices(cat);
    }
}

void MarkUsedAsSelectUsed(PtTabref** tables, int count) {
    for (int i = 0; i < count; ++i) {
        CAT_TABLE* cat = tables[i]->cat;
        for (int k = 0; k < CAT_NumColumns(cat); ++k) {
            CAT_COLUMN* c = CAT_ColumnByNumber(cat, k);
            // Copies the flag instead of adding to it, so the moment of the call matters: columns
            // that become used later are not counted as selected.
            if (c) c->selected = c->used;
        }
    }
}

// ---- ORDER BY and FOR UPDATE OF ----

namespace {

// In a grouped block an ORDER BY expression is computed per group: each aggregate inside it
// reads a select item (an equal one, or a hidden one added), as the select items themselves do.
void aggregates_to_items(Ptree* t, PtQuery* q, PTNODE** slot) {
    PTNODE* e = *slot;
    if (!e) return;
    if (CATRES_IsSetFunction(e->kind)) {
        // An equal item is reused where there is one. If SELECT a, SUM(b)+1 has been rewritten
        // with SUM(b) hidden at position 2, ORDER BY SUM(b)+1 becomes "item 2, plus 1", which
        // slist_colno then finds at position 1.
        int position = 0;
        for (PtList* cell : CATRES_Cells(q->select)) {
            if (SameExpr(static_cast<PtSitem*>(cell->item)->expr, e)) break;
            ++position;
        }
        if (position == PT_ListCount(q->select)) position = add_hidden_sitem(t, q, e);
        *slot = item_ref(t, position);
        (*slot)->mask = e->mask;
    } else if (is_arith(e->kind) || e->kind == SYM_CONCAT) {
        auto* d = static_cast<PtDyadic*>(e);
        aggregates_to_items(t, q, &d->left);
        aggregates_to_items(t, q, &d->right);
    } else if (e->kind == SYM_UMINUS || e->kind == SYM_NOT) {
        aggregates_to_items(t, q, &static_cast<PtMonadic*>(e)->operand);
    }
}

}  // namespace

namespace {

void resolve_order_item(Ptree* t, PtOitem* o, PtQuery* q) {
    ResolveExpr(t, q, &o->expr, 0);
    // A bare aggregate is left alone: it becomes a hidden item itself below. Turned into a
    // reference first, it would only add an item that points to another item.
    if (q->tabexp && q->tabexp->group && o->expr && !CATRES_IsSetFunction(o->expr->kind))
        aggregates_to_items(t, q, &o->expr);
    int position = slist_colno(t, q->select, o->expr);
    if (position < 0) position = add_hidden_sitem(t, q, o->expr);
    o->position = position;
}

}  // namespace

void ResolveOrderList(Ptree* t, PtList* order, PtQuery* q) {
    for (PtList* cell : CATRES_Cells(order)) resolve_order_item(t, static_cast<PtOitem*>(cell->item), q);
}

namespace {

void unresolve(PTNODE* e) {
    if (!e) return;
    switch (e->kind) {
    case SYM_COLUMN: {
        auto* c = static_cast<PtColumn*>(e);
        // Only the column name is kept. Table names and numbers belong to the block resolved
        // before, and the next block must bind the name among its own tables.
        c->qualifier = c->owner = c->table = nullptr;
        c->tabref = nullptr;
        c->catcol = nullptr;
        c->tabno = c->colno = c->outer = 0;
        return;
    }
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT:
        unresolve(static_cast<PtDyadic*>(e)->left);
        unresolve(static_cast<PtDyadic*>(e)->right);
        return;
    case SYM_UMINUS: case SYM_NOT: unresolve(static_cast<PtMonadic*>(e)->operand); return;
    default:
        if (CATRES_IsSetFunction(e->kind)) unresolve(static_cast<PtSetFn*>(e)->operand);
        return;
    }
}

}  // namespace

void ResolveOrder(Ptree* t, PtSelect* sel, PTNODE* query) {
    if (!sel->order) return;
    const std::vector<PtQuery*> blocks = CATRES_Blocks(query);
    const std::vector<PtList*> items = CATRES_Cells(sel->order);
    ResolveOrderList(t, sel->order, blocks[0]);
    // An item that names a column of the union's result (a visible item of the first block)
    // sorts by that position in every block; read again by name in a later block it could bind a
    // different column there. Other items are read again in each block, from the left.
    std::vector<bool> result_column;
    // Decided once, straight after the first block, because resolving an item in a later block
    // overwrites its position. With two visible items, ORDER BY 2 has position 1 and is kept for
    // all blocks.
    for (PtList* c : items)
        result_column.push_back(static_cast<PtOitem*>(c->item)->position < CATRES_VisibleItems(blocks[0]));
    for (size_t b = 1; b < blocks.size(); ++b) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (result_column[i]) continue;
            auto* o = static_cast<PtOitem*>(items[i]->item);
            unresolve(o->expr);
            resolve_order_item(t, o, blocks[b]);
        }
    }
}

void ResolveUCol(Ptree* t, PtSelect* sel, PTNODE* query) {
    if (!sel->for_columns) return;
    auto* c = static_cast<PtColumn*>(sel->for_columns->item);   // the column written last
    // The column must be found in every block of the query, or error 101 is raised. The same node
    // is bound anew each time, so it ends up with the last block's binding.
    for (PtQuery* q : CATRES_Blocks(query)) {
        const int n = q->tabexp ? q->tabexp->ntables : 0;
        bool found = false;
        for (int i = 0; i < n && !found; ++i) {
            PtTabref* r = q->tabexp->tables[i];
            // A qualified column may name its table by correlation or by table name. An
            // unqualified one tries the tables in order, and the first that has the column wins.
            if (c->table && !cbeq(c->table, r->correlation) && !cbeq(c->table, r->table)) continue;
            CAT_COLUMN* col = CAT_Column(r->cat, PT_MapColName(t, r->table, c->column), 0);
            if (!col) continue;
            c->tabref = r;
            c->catcol = col;
            c->tabno = r->tabno;
            c->colno = CAT_ColumnNumber(col);
            c->outer = 0;
            found = true;
        }
        if (!found) PT_ErrorLong(t, 101, c->qualifier, c->owner, c->table, c->column);
    }
}
