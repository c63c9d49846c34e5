// gen.cpp - byte code of expressions and predicates (see gen.h).
#include "engine/compiler/gen.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "engine/api/stmt.h"
#include "engine/compiler/code.h"
#include "engine/compiler/odbc.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/opcodes.h"

namespace {

// Walks a resolved tree and appends stack code to a CODE buffer. Control enters through
// GEN_GenExpr for values or GEN_GenPred for truth values. GEN_GenPred handles AND and OR itself
// and hands other nodes to gen_base_pred, which calls gen_expr for operands and returns to
// GEN_GenPred for NOT and SYM_PRIMARY. The select list travels down unchanged as the lookup
// context. Bytes are appended as nodes are visited, so the order of the calls fixes the order of
// the generated program.
[[noreturn]] void no_code(CODE* code, int kind) { gen_no_code(code, kind); }

// The slot is a single byte in the code, so the range is checked before the cast: slot 256 would
// wrap to 0 and name another subquery. The -1 of gen_subqref ends in the same failure, reported
// with the caller's node kind.
void gen_byte_slot(CODE* code, const PtQuery* subquery, int kind) {
    const int slot = gen_subqref(subquery);
    if (slot < 0 || slot > 255) no_code(code, kind);
    CODE_Gen(code, static_cast<uint8_t>(slot));
}

// Table number and level are one-byte operands, hence the limit of 255; the column number goes
// through CODE_GenColumn and is only tested for being negative. The checks come before the first
// byte is appended.
void gen_column(CODE* code, const PtColumn* c) {
    if (c->tabno < 0 || c->tabno > 255 || c->colno < 0 || c->outer < 0 || c->outer > 255) no_code(code, c->kind);
    if (c->outer == 0) {
        CODE_Gen(code, OP_COLUMN);
    } else {
        CODE_Gen(code, OP_OUTER_COLUMN);
        CODE_Gen(code, static_cast<uint8_t>(c->outer));
    }
    CODE_Gen(code, static_cast<uint8_t>(c->tabno));
    CODE_GenColumn(code, static_cast<uint32_t>(c->colno));
}

// Compares resolved numbers, not names. A null or computed item never matches, so B || 'x' in the
// select list does not stand in for B.
bool same_column(const PTNODE* e, const PtColumn* c) {
    if (!e || e->kind != SYM_COLUMN) return false;
    const auto* x = static_cast<const PtColumn*>(e);
    return x->tabno == c->tabno && x->colno == c->colno && x->outer == c->outer;
}

// A column looked up in the select list: the grouped query's result column at that position.
void gen_lookup_column(CODE* code, const PtColumn* c, const PtList* select) {
    std::vector<const PtSitem*> items;
    for (const PtList* cell = select; cell; cell = cell->next) items.push_back(static_cast<const PtSitem*>(cell->item));
    // The list is linked newest first, so positions count from the far end. For SELECT C, B, A the
    // vector holds A, B, C, and A at index 0 gets position 3 - 1 - 0 = 2. Walking the index
    // downwards lets the leftmost written item win when a column is selected twice.
    for (size_t i = items.size(); i-- > 0;) {
        if (!items[i] || !same_column(items[i]->expr, c)) continue;
        CODE_Gen(code, OP_COLUMN);
        CODE_Gen(code, 0);
        CODE_GenColumn(code, static_cast<uint32_t>(items.size() - 1 - i));
        return;
    }
    no_code(code, c->kind);
}

void gen_expr(PTNODE* e, CODE* code, const PtList* select);

void gen_number(CODE* code, const PtNumber* n) {
    // The node already carries its opcode and encoded bytes; nothing is converted here, so opcode
    // and length have to agree beforehand.
    CODE_Gen(code, static_cast<uint8_t>(n->opcode));
    CODE_GenBuf(code, n->value, static_cast<size_t>(n->length));
}

void gen_text(CODE* code, uint8_t op, const char* text) {
    CODE_Gen(code, op);
    // No length is written, so the terminating zero goes into the code as the end mark.
    CODE_GenBuf(code, text, std::strlen(text) + 1);
}

void gen_expr(PTNODE* e, CODE* code, const PtList* select) {
    if (!e) no_code(code, 0);
    switch (e->kind) {
    case SYM_PARAM: {
        const auto* p = static_cast<PtParam*>(e);
        if (p->number < 0) no_code(code, e->kind);
        CODE_Gen(code, OP_PARAM);
        CODE_GenColumn(code, static_cast<uint32_t>(p->number));
        return;
    }
    case SYM_NUMBER: gen_number(code, static_cast<PtNumber*>(e)); return;
    case SYM_STRING: gen_text(code, OP_STRING, static_cast<PtString*>(e)->text); return;
    case SYM_COLUMN: {
        // An enclosing block's column is not in this block's select list: it stays an outer
        // reference (aggregate queries do not count as levels).
        auto* c = static_cast<PtColumn*>(e);
        if (select && c->outer == 0) gen_lookup_column(code, c, select);
        else gen_column(code, c);
        return;
    }
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
        auto* d = static_cast<PtDyadic*>(e);
        // Left goes first because order matters to '-', '/', '%' and SYM_CONCAT: A - 1 leaves A
        // beneath 1. dyop cannot give 0 here, as these case labels are the same six kinds it maps.
        gen_expr(d->left, code, select);
        gen_expr(d->right, code, select);
        CODE_Gen(code, dyop(e->kind));
        return;
    }
    case SYM_UMINUS:
        gen_expr(static_cast<PtMonadic*>(e)->operand, code, select);
        CODE_Gen(code, OP_NEG);
        return;
    case SYM_NULL: CODE_Gen(code, OP_NULL); return;
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: {
        // The aggregate's own step is the aggregate query's; here only its argument is pushed.
        PTNODE* operand = static_cast<PtSetFn*>(e)->operand;
        // COUNT(*) has no argument to evaluate; the NULL still leaves one value on the stack, as
        // other items do.
        if (!operand || operand->kind == SYM_STAR) CODE_Gen(code, OP_NULL);
        else gen_expr(operand, code, select);
        return;
    }
    case SYM_IDENT_CURRENT: CODE_Gen(code, OP_NULL); return;
    // Read as a value, LIKE stands for its pattern alone, unlike the predicate form in
    // gen_base_pred, which also pushes value and escape.
    case SYM_LIKE: gen_expr(static_cast<PtLike*>(e)->pattern, code, select); return;
    case SYM_QUANTIFIED:
        CODE_Gen(code, OP_SUBQUERY);
        gen_byte_slot(code, static_cast<PtQuant*>(e)->subquery, e->kind);
        return;
    case SYM_ITEMREF: {
        const int position = static_cast<PtItemRef*>(e)->position;
        if (position < 0) no_code(code, e->kind);
        CODE_Gen(code, OP_RESULT_COLUMN);
        CODE_GenColumn(code, static_cast<uint32_t>(position));
        return;
    }
    case SYM_ESCAPE_NODE: {
        const size_t before = CODE_Len(code);
        GenODBCExtExpr(static_cast<PtEscape*>(e), code, const_cast<PtList*>(select));
        // Growth of the buffer is the sign of success: an escape that appended nothing would leave
        // the next operator one operand short.
        if (CODE_Len(code) == before) no_code(code, e->kind);
        return;
    }
    case SYM_CONSTANT: {
        const int32_t v = static_cast<PtConstant*>(e)->value;
        uint8_t bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);   // host order, as the interpreter reads it back
        CODE_Gen(code, OP_LONG);
        CODE_GenBuf(code, bytes, sizeof bytes);
        return;
    }
    default: no_code(code, e->kind);
    }
}

// ---- predicates ----

void gen_base_pred(PTNODE* p, CODE* code, const PtList* select) {
    // p is dereferenced untested because GEN_GenPred rejects null before calling. Negated forms
    // reuse the plain code and append OP_NOT.
    switch (p->kind) {
    case SYM_NOT:
        GEN_GenPred(static_cast<PtNot*>(p)->operand, code, const_cast<PtList*>(select));
        CODE_Gen(code, OP_NOT);
        return;
    case SYM_PRIMARY: GEN_GenPred(static_cast<PtPrimary*>(p)->pred, code, const_cast<PtList*>(select)); return;
    case SYM_COMPARISON: {
        auto* c = static_cast<PtComp*>(p);
        const uint8_t op = comp_op(c->op);
        if (op == 0) no_code(code, p->kind);
        gen_expr(c->left, code, select);
        gen_expr(c->right, code, select);
        // Must stay below the gen_expr calls, which reject null operands before their kinds are
        // read. 1 = 2 gets OP_EQ_OR_NEVER, while 1 < 2 keeps OP_LT.
        const bool literals = c->left->kind == SYM_NUMBER && c->right->kind == SYM_NUMBER;
        CODE_Gen(code, literals && op == OP_EQ ? uint8_t(OP_EQ_OR_NEVER) : op);
        return;
    }
    case SYM_QUANTIFIED: {
        auto* q = static_cast<PtQuant*>(p);
        const uint8_t op = comp_op(q->op);
        const uint8_t quant = gen_qtype(q->quantifier);
        if (op == 0 || quant == 0) no_code(code, p->kind);
        gen_expr(q->left, code, select);
        CODE_Gen(code, OP_QUANT);
        CODE_Gen(code, op);
        CODE_Gen(code, quant);
        gen_byte_slot(code, q->subquery, p->kind);
        return;
    }
    case SYM_EXISTS: {
        auto* x = static_cast<PtExists*>(p);
        CODE_Gen(code, OP_EXISTS);
        gen_byte_slot(code, x->subquery, p->kind);
        if (x->negated) CODE_Gen(code, OP_NOT);
        return;
    }
    case SYM_BETWEEN: {
        auto* b = static_cast<PtBetween*>(p);
        // The tested value is generated twice, once above each bound: A BETWEEN 1 AND 5 pushes 5,
        // A, 1, A.
        gen_expr(b->high, code, select);
        gen_expr(b->value, code, select);
        gen_expr(b->low, code, select);
        gen_expr(b->value, code, select);
        CODE_Gen(code, OP_BETWEEN);
        if (b->negated) CODE_Gen(code, OP_NOT);
        return;
    }
    case SYM_IN: {
        auto* in = static_cast<PtIn*>(p);
        std::vector<PTNODE*> items;   // the list is newest first; code follows the written order
        for (PtList* cell = in->items; cell; cell = cell->next) items.push_back(static_cast<PtInitem*>(cell->item)->expr);
        if (items.empty()) no_code(code, p->kind);
        gen_expr(in->value, code, select);
        CODE_Gen(code, OP_IN_BEGIN);
        const size_t jump = CODE_GenJmp(code);
        for (size_t i = items.size(); i-- > 0;) {
            gen_expr(items[i], code, select);
            CODE_Gen(code, OP_IN_ITEM);
        }
        CODE_Gen(code, OP_IN_END);
        // Patched after OP_IN_END but before OP_NOT, so a jump out of the list still passes
        // through the negation. For A NOT IN (7) the column takes bytes 0-2, OP_IN_BEGIN 3, the
        // offset 4-5, the item 6-8 and OP_IN_END 9; the target is 10, where OP_NOT stands.
        CODE_PatchJmp(code, jump);
        if (in->negated) CODE_Gen(code, OP_NOT);
        return;
    }
    case SYM_LIKE: {
        auto* l = static_cast<PtLike*>(p);
        gen_expr(l->value, code, select);
        gen_expr(l->pattern, code, select);
        if (l->escape) {
            gen_expr(l->escape, code, select);
        } else {
            // Without an ESCAPE clause a 0 fills the third operand, so OP_LIKE finds the same
            // stack depth either way.
            CODE_Gen(code, OP_INT1);
            CODE_Gen(code, 0);
        }
        CODE_Gen(code, OP_LIKE);
        if (l->negated) CODE_Gen(code, OP_NOT);
        return;
    }
    case SYM_IS: {
        auto* is = static_cast<PtIs*>(p);
        gen_expr(is->value, code, select);
        CODE_Gen(code, OP_NULL);
        CODE_Gen(code, OP_IS);
        if (is->negated) CODE_Gen(code, OP_NOT);
        return;
    }
    default: no_code(code, p->kind);
    }
}

}  // namespace

// A node that must give code gives none: the statement fails rather than run a program with a
// missing operand.
void gen_no_code(CODE* code, int kind) {
    char text[64];
    std::snprintf(text, sizeof text, "Generating expression %d", kind);
    // Logged first, because the call below leaves by an exception and does not return;
    // [[noreturn]] depends on that.
    LOGMSG(CODE_Conn(code), LOG_ERR, "%s", text);
    STMT_ErrorWithState(__FILE__, __LINE__, code->stmt, 0, "37000", text);
}

int gen_subqref(const PtQuery* subquery) {
    if (!subquery || !subquery->enclosing) return -1;
    std::vector<const PtQuery*> list;   // newest first
    for (const PtList* cell = subquery->enclosing->subqueries; cell; cell = cell->next) {
        const auto* s = static_cast<const PtSubq*>(cell->item);
        // An empty cell keeps its place as nullptr, so the positions of the others do not shift.
        list.push_back(s ? s->query : nullptr);
    }
    for (size_t i = list.size(); i-- > 0;)
        if (list[i] == subquery) return static_cast<int>(list.size() - 1 - i);
    return -1;
}

// Returns 0 for a symbol that is no comparison; gen_base_pred tests for it before generating
// operands.
uint8_t comp_op(int32_t op) {
    switch (op) {
    case '=': return OP_EQ;
    case SYM_NE: return OP_NE;
    case '<': return OP_LT;
    case '>': return OP_GT;
    case SYM_LE: return OP_LE;
    case SYM_GE: return OP_GE;
    default: return 0;
    }
}

uint8_t dyop(int32_t kind) {
    switch (kind) {
    case '+': return OP_ADD;
    case '-': return OP_SUB;
    case '*': return OP_MUL;
    case '/': return OP_DIV;
    case '%': return OP_MOD;
    case SYM_CONCAT: return OP_CONCAT;
    default: return 0;
    }
}

uint8_t gen_qtype(int32_t quantifier) {
    switch (quantifier) {
    case SYM_ALL: return OP_QUANT_ALL;
    case SYM_ANY: case SYM_SOME: return OP_QUANT_ANY;
    case SYM_SINGLEROW: return OP_QUANT_SINGLE;
    case SYM_INDEXED_IN: return OP_QUANT_IN_INDEX;
    default: return 0;
    }
}

// The cast is unchecked: context must be null or a PtList whose items are PtSitem.
void GEN_GenExpr(PTNODE* expr, CODE* code, void* context) {
    gen_expr(expr, code, static_cast<const PtList*>(context));
}

// AND and OR chains can be as long as the text allows, so they are walked with a stack of their
// own: both operands, then the operator (never short-circuited).
void GEN_GenPred(PTNODE* pred, CODE* code, void* context) {
    const auto* select = static_cast<const PtList*>(context);
    if (!pred) no_code(code, 0);
    // expanded means both operands are already scheduled ahead of this frame, so only its operator
    // is left to append.
    struct Frame {
        PTNODE* node;
        bool expanded;
    };
    std::vector<Frame> stack{{pred, false}};
    while (!stack.empty()) {
        // Copied before the pop, since the pushes below may reallocate the stack.
        Frame f = stack.back();
        stack.pop_back();
        PTNODE* n = f.node;
        if (!n) no_code(code, 0);
        if (n->kind != SYM_AND && n->kind != SYM_OR) {
            gen_base_pred(n, code, select);
            continue;
        }
        if (f.expanded) {
            CODE_Gen(code, n->kind == SYM_AND ? OP_AND : OP_OR);
            continue;
        }
        auto* b = static_cast<PtBool*>(n);
        // Pushed in reverse, so the left side is popped first, then the right, then the operator.
        // (x OR y) OR z comes out as x, y, OR, z, OR.
        stack.push_back({n, true});
        stack.push_back({b->right, false});
        stack.push_back({b->left, false});
    }
}
