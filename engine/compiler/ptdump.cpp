// ptdump.cpp - a compact one-line form of a parse tree (PT_Dump), for logs and tests.
// Expressions and predicates print prefix-style, "(= a 1)"; query blocks print as
// "(SELECT items FROM tables WHERE ...)" with each table's number after '#'. Conditions that are
// not required (outer-join matching) carry a '?'. Lists print from their oldest item.
#include <string>
#include <vector>

#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"

namespace {

// Turns a parse tree into text by recursive descent: PT_Dump picks the layout for the statement
// kind, and the helpers below it print query blocks, expressions and predicates. The functions
// expr, pred and query call one another, since a predicate may hold a subquery and a query block
// holds expressions. Nothing in the tree is changed, and the strings are built by value. The kind
// field of a node decides which structure it is cast to, so a new node kind needs a case here that
// matches its real type.
std::vector<void*> items_of(const PtList* list) {
    std::vector<void*> v;
    for (; list; list = list->next) v.push_back(list->item);
    // The links run from newest to oldest, so the reversed copy restores the order in which items
    // were added: links C, B, A come back as A, B, C.
    return std::vector<void*>(v.rbegin(), v.rend());
}

// The byte 0xFF is spelled out because PT_Like ends the upper bound of a pattern with it, and it
// would be unreadable in a log. A null pointer prints as two quotes, and a quote inside the text
// is not doubled, so the result is for reading, not for parsing again.
std::string quoted(const char* s) {
    std::string out = "'";
    for (const char* p = s; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0xFF) out += "\\xff";
        else out += static_cast<char>(c);
    }
    return out + "'";
}

// Operators of one character use that character as their code, so the default simply converts the
// number. A new operator with a symbol code of its own needs a case, or it would be cut down to a
// single byte.
std::string op_text(int32_t op) {
    switch (op) {
    case SYM_NE: return "<>";
    case SYM_LE: return "<=";
    case SYM_GE: return ">=";
    case SYM_CONCAT: return "||";
    default: return std::string(1, static_cast<char>(op));
    }
}

// Null parts are skipped together with their dot: a null owner between Q and T gives "Q.T". An
// empty string is not skipped, so the same name with an empty owner gives "Q..T".
std::string dotted(std::initializer_list<const char*> parts) {
    std::string out;
    for (const char* p : parts) {
        if (!p) continue;
        if (!out.empty()) out += '.';
        out += p;
    }
    return out;
}

// Declared ahead because the list helpers and pred need them before their definitions.
std::string expr(const PTNODE* n);
std::string query(const PTNODE* n);

std::string expr_list(const PtList* list, const char* sep = ", ") {
    std::string out;
    for (void* item : items_of(list)) {
        if (!out.empty()) out += sep;
        out += expr(static_cast<const PTNODE*>(item));
    }
    return out;
}

// The items here are plain C strings, not nodes, so this must not be used on a list that expr_list
// can print, nor the other way round.
std::string names(const PtList* list) {
    std::string out;
    for (void* item : items_of(list)) {
        if (!out.empty()) out += ", ";
        out += static_cast<const char*>(item);
    }
    return out;
}

std::string order_list(const PtList* list) {
    std::string out;
    for (void* item : items_of(list)) {
        auto* o = static_cast<const PtOitem*>(item);
        if (!out.empty()) out += ", ";
        out += expr(o->expr) + (o->descending ? " DESC" : "");
    }
    return out;
}

// Takes the bare predicate, without the PRIMARY node that wraps it in a condition, and reads its
// kind at once, so p must not be null. Since expr sends unknown kinds here, the default has to end
// the chain: it prints the number, such as "(?999)", and does not call expr back.
std::string pred(const PTNODE* p) {
    auto neg = [](int32_t n) { return n ? "NOT " : ""; };
    switch (p->kind) {
    case SYM_COMPARISON: {
        auto* c = static_cast<const PtComp*>(p);
        return "(" + op_text(c->op) + " " + expr(c->left) + " " + expr(c->right) + ")";
    }
    case SYM_QUANTIFIED: {
        auto* q = static_cast<const PtQuant*>(p);
        // A quantifier other than ALL, ANY and the single-row one prints as IDX.
        const char* quant = q->quantifier == SYM_ALL ? "ALL" : q->quantifier == SYM_ANY ? "ANY"
                            : q->quantifier == SYM_SINGLEROW ? "ROW" : "IDX";
        return "(" + op_text(q->op) + " " + quant + " " + expr(q->left) + " " + query(q->subquery) + ")";
    }
    case SYM_EXISTS: {
        auto* e = static_cast<const PtExists*>(p);
        return std::string("(") + neg(e->negated) + "EXISTS " + query(e->subquery) + ")";
    }
    case SYM_BETWEEN: {
        auto* b = static_cast<const PtBetween*>(p);
        return std::string("(") + neg(b->negated) + "BETWEEN " + expr(b->value) + " " + expr(b->low) + " " +
               expr(b->high) + ")";
    }
    case SYM_IN: {
        auto* i = static_cast<const PtIn*>(p);
        std::string out = std::string("(") + neg(i->negated) + "IN " + expr(i->value) + " (";
        // A flag marks the first item because out already holds the opening text, so testing it
        // for emptiness, as expr_list does, would put a comma before the first item.
        bool first = true;
        for (void* item : items_of(i->items)) {
            if (!first) out += ", ";
            first = false;
            out += expr(static_cast<const PtInitem*>(item)->expr);
        }
        return out + "))";
    }
    case SYM_LIKE: {
        auto* l = static_cast<const PtLike*>(p);
        std::string out = std::string("(") + neg(l->negated) + "LIKE " + expr(l->value) + " " + expr(l->pattern);
        if (l->escape) out += " ESCAPE " + expr(l->escape);
        // The bounds exist only when PT_Like found a fixed prefix. LIKE 'ab%' therefore ends in
        // 'ab'..'ab\xff', while LIKE '%b' shows no range. The two are set together, so testing low
        // is enough.
        if (l->low) out += " " + quoted(l->low->text) + ".." + quoted(l->high->text);
        return out + ")";
    }
    case SYM_IS: {
        auto* i = static_cast<const PtIs*>(p);
        return std::string("(IS ") + neg(i->negated) + "NULL " + expr(i->value) + ")";
    }
    default: return "(?" + std::to_string(p->kind) + ")";
    }
}

std::string expr(const PTNODE* n) {
    // An absent operand prints as "-", which keeps the number of operands visible in prefix form.
    if (!n) return "-";
    switch (n->kind) {
    case SYM_NUMBER: return static_cast<const PtNumber*>(n)->text;
    case SYM_STRING: return quoted(static_cast<const PtString*>(n)->text);
    case SYM_PARAM: return "?" + std::to_string(static_cast<const PtParam*>(n)->number);
    case SYM_COLUMN: {
        auto* c = static_cast<const PtColumn*>(n);
        return dotted({c->qualifier, c->owner, c->table, c->column});
    }
    case SYM_NULL: return "NULL";
    case SYM_STAR: {
        auto* s = static_cast<const PtStar*>(n);
        const std::string prefix = dotted({s->owner, s->table});
        return prefix.empty() ? "*" : prefix + ".*";
    }
    case SYM_CONSTANT: return "#" + std::to_string(static_cast<const PtConstant*>(n)->value);
    case SYM_ESCAPE_NODE: {
        auto* e = static_cast<const PtEscape*>(n);
        // Only the function form has a PtFunction as its body; the date, time and timestamp forms
        // hold an ordinary node. Casting by the wrong escape kind would read one structure as the
        // other.
        if (e->escape_kind == SYM_ESC_FUNCTION) {
            auto* f = static_cast<const PtFunction*>(e->body);
            // The function appears by its number, not by its name.
            return "{fn " + std::to_string(f->funcno) + " (" + expr_list(f->args) + ")}";
        }
        const char* k = e->escape_kind == SYM_ESC_DATE ? "d" : e->escape_kind == SYM_ESC_TIME ? "t" : "ts";
        return std::string("{") + k + " " + expr(static_cast<const PTNODE*>(e->body)) + "}";
    }
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
        auto* d = static_cast<const PtDyadic*>(n);
        return "(" + op_text(n->kind) + " " + expr(d->left) + " " + expr(d->right) + ")";
    }
    case SYM_UMINUS: return "(- " + expr(static_cast<const PtMonadic*>(n)->operand) + ")";
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: {
        auto* s = static_cast<const PtSetFn*>(n);
        const char* name = n->kind == SYM_COUNT ? "COUNT" : n->kind == SYM_AVG ? "AVG" : n->kind == SYM_MAX ? "MAX"
                           : n->kind == SYM_MIN ? "MIN" : "SUM";
        return std::string("(") + name + (s->distinct ? " DISTINCT " : " ") + expr(s->operand) + ")";
    }
    case SYM_IDENT_CURRENT: return "(IDENT_CURRENT)";
    case SYM_ITEMREF: return "@" + std::to_string(static_cast<const PtItemRef*>(n)->position);
    case SYM_OR: case SYM_AND: {
        // Chains of AND and OR may be thousands long: written from a stack of pending pieces
        // (a node, or text when node is null), not by recursion.
        std::string out;
        // The stack starts with the whole chain. Popping a chain node replaces it by its five
        // pieces, and popping another node prints it through expr, so recursion grows with what
        // the terms hold and not with the number of terms.
        std::vector<std::pair<const PTNODE*, std::string>> todo{{n, ""}};
        while (!todo.empty()) {
            // The entry is moved out before pop_back, which destroys the element on the stack.
            auto [x, text] = std::move(todo.back());
            todo.pop_back();
            if (x == nullptr) { out += text; continue; }
            if (x->kind != SYM_OR && x->kind != SYM_AND) { out += expr(x); continue; }
            auto* b = static_cast<const PtBool*>(x);
            // The pieces are pushed last to first, because the stack hands them back in reverse.
            // For an AND of a and b the pushes are ")", b, " ", a and "(AND ", which print as
            // "(AND a b)".
            todo.push_back({nullptr, ")"});
            // A null node means "print the text", so a missing side has to be pushed as the text
            // "-" and cannot be pushed as a node.
            todo.push_back({b->right ? b->right : nullptr, b->right ? "" : "-"});
            todo.push_back({nullptr, " "});
            todo.push_back({b->left ? b->left : nullptr, b->left ? "" : "-"});
            todo.push_back({nullptr, std::string("(") + (x->kind == SYM_OR ? "OR" : "AND") + (b->required ? " " : "? ")});
        }
        return out;
    }
    case SYM_PRIMARY: {
        auto* p = static_cast<const PtPrimary*>(n);
        // An optional condition gets its mark in front, as in "?(= a 1)", whereas AND and OR carry
        // it after the operator, as in "(AND? a b)".
        return (p->required ? "" : "?") + pred(p->pred);
    }
    case SYM_SELECT: case SYM_UNION: return query(n);
    // Predicates that arrive without their PRIMARY wrapper are printed by pred, which also catches
    // kinds that neither function knows.
    default: return pred(n);
    }
}

std::string tables(const PtList* from) {
    std::string out;
    for (void* item : items_of(from)) {
        auto* r = static_cast<const PtTabref*>(item);
        if (!out.empty()) out += ", ";
        out += dotted({r->qualifier, r->owner, r->table});
        if (r->correlation) out += std::string(" ") + r->correlation;
        out += '#';
        out += std::to_string(r->tabno);
        // The outer-join marks are shown only when one of them is set, which keeps ordinary
        // queries short. For T left-joined to U, Join_SetLeft and Join_Sequence lead to "T#0,
        // U#1{side=1,pred=1}": U is on the joined side and table 0 is in its mask.
        if (r->outer_side || r->pred_mask) {
            out += "{side=";
            out += std::to_string(r->outer_side);
            out += ",pred=";
            out += std::to_string(r->pred_mask);
            out += '}';
        }
    }
    return out;
}

// Prints one block with the clauses it owns. The ORDER BY inside the parentheses belongs to the
// block itself, while that of the whole statement is added by select_root after the closing
// parenthesis.
std::string block(const PtQuery* q) {
    std::string out = "(SELECT ";
    if (q->distinct) out += "DISTINCT ";
    for (void* h : items_of(q->hints)) out += std::string("HINT") + quoted(static_cast<const PtString*>(h)->text) + " ";
    bool first = true;
    for (void* item : items_of(q->select)) {
        auto* s = static_cast<const PtSitem*>(item);
        if (!first) out += ", ";
        first = false;
        out += expr(s->expr);
        if (s->name) out += std::string(" AS ") + s->name;
    }
    // A block without a table expression stops after its select items.
    if (q->tabexp) {
        out += " FROM " + tables(q->tabexp->from);
        if (q->tabexp->where) out += " WHERE " + expr(q->tabexp->where);
        if (q->tabexp->group) out += " GROUP BY " + expr_list(q->tabexp->group);
        if (q->tabexp->having) out += " HAVING " + expr(q->tabexp->having);
    }
    if (q->order) out += " ORDER BY " + order_list(q->order);
    // TOP shows up for subqueries only: PT_QuerySet passes the limit of an outermost block to the
    // statement and leaves top at 0.
    if (q->top) out += " TOP " + std::to_string(q->top);
    return out + ")";
}

// A node that is not a UNION is taken for a PtQuery without a further test, so callers must pass a
// query block, a union or null. Nested unions recurse on both sides, and their parentheses show
// how they were grouped.
std::string query(const PTNODE* n) {
    if (!n) return "-";
    if (n->kind == SYM_UNION) {
        auto* u = static_cast<const PtUnion*>(n);
        return std::string("(UNION") + (u->all ? " ALL " : " ") + query(u->left) + " " + query(u->right) + ")";
    }
    return block(static_cast<const PtQuery*>(n));
}

std::string select_root(const PtSelect* s) {
    std::string out = query(s->query);
    if (s->order) out += " ORDER BY " + order_list(s->order);
    if (s->for_mode == SYM_FOR_READONLY) out += " FOR READ ONLY";
    if (s->for_mode == SYM_FOR_UPDATE) {
        out += " FOR UPDATE";
        if (s->for_columns) out += " OF " + expr_list(s->for_columns);
    }
    return out;
}

// Unlike tables, this leaves out the table number and the join marks, since it serves for names in
// statement headers.
std::string tabref(const PtTabref* r) {
    std::string out = dotted({r->qualifier, r->owner, r->table});
    if (r->correlation) out += std::string(" ") + r->correlation;
    return out;
}

// The type and attribute are printed as their numeric codes, in the order type, precision, scale,
// attribute.
std::string coldef(const PtColDef* c) {
    return std::string(c->name) + " " + std::to_string(c->sqltype) + " " + std::to_string(c->precision) + " " +
           std::to_string(c->scale) + " " + std::to_string(c->attribute);
}

}  // namespace

// A null root gives an empty string, unlike a null expression, which gives "-". A kind without a
// case of its own goes to expr, so a test can dump a single expression or query block as well as a
// full statement.
std::string PT_Dump(const PTNODE* root) {
    if (!root) return "";
    switch (root->kind) {
    case SYM_SELECT: return select_root(static_cast<const PtSelect*>(root));
    case SYM_UPDATE: {
        auto* u = static_cast<const PtUpdate*>(root);
        std::string out = "(UPDATE " + tabref(u->target) + " SET ";
        bool first = true;
        for (void* item : items_of(u->set)) {
            auto* i = static_cast<const PtUpdItem*>(item);
            if (!first) out += ", ";
            first = false;
            out += std::string(i->column) + "=" + expr(i->value);
        }
        if (u->cursor) out += std::string(" CURRENT OF ") + u->cursor;
        // The query block printed at the end is the one PT_Update built: its select items are the
        // columns being set, and its FROM list starts with the target.
        return out + " " + block(u->query) + ")";
    }
    case SYM_INSERT: {
        auto* n = static_cast<const PtInsert*>(root);
        std::string out = "(INSERT " + tabref(n->target);
        if (n->columns) out += " (" + expr_list(n->columns) + ")";
        // With a SELECT as the source the value list is not looked at. The block after it is the
        // query over the target table, so an INSERT from a SELECT shows two blocks.
        if (n->select) out += " " + block(n->select);
        else out += " VALUES (" + expr_list(n->values) + ")";
        if (n->order) out += " ORDER BY " + order_list(n->order);
        return out + " " + block(n->query) + ")";
    }
    case SYM_DELETE: {
        auto* d = static_cast<const PtDelete*>(root);
        std::string out = "(DELETE " + tabref(d->target);
        if (d->cursor) out += std::string(" CURRENT OF ") + d->cursor;
        return out + " " + block(d->query) + ")";
    }
    case SYM_CREATE: {
        // Tables, indexes and views share the CREATE kind, so subkind has to be read before the
        // real structure is known. This relies on the three structures keeping subkind at the same
        // place.
        const int32_t sub = static_cast<const PtCreTab*>(root)->subkind;
        if (sub == SYM_TABLE) {
            auto* c = static_cast<const PtCreTab*>(root);
            std::string out = std::string("(CREATE ") + (c->temp ? "TEMP " : "") + "TABLE " +
                              (c->definition ? "DEFINITION " : "") + dotted({c->qualifier, c->owner, c->name}) + " (";
            bool first = true;
            for (void* item : items_of(c->coldefs)) {
                if (!first) out += ", ";
                first = false;
                out += coldef(static_cast<const PtColDef*>(item));
            }
            return out + "))";
        }
        if (sub == SYM_INDEX) {
            auto* c = static_cast<const PtCreInd*>(root);
            std::string out = std::string("(CREATE ") + (c->unique ? "UNIQUE " : "") + (c->dummy ? "DUMMY " : "") +
                              "INDEX " + (c->definition ? "DEFINITION " : "") + tabref(c->index) + " ON " +
                              tabref(c->base) + " (";
            bool first = true;
            for (void* item : items_of(c->parts)) {
                auto* p = static_cast<const PtIndPart*>(item);
                if (!first) out += ", ";
                first = false;
                out += std::string(p->name) + (p->descending ? " DESC" : "");
            }
            return out + "))";
        }
        // Whatever is neither a table nor an index is read as a view, so a further CREATE subkind
        // would need its test above this line.
        auto* v = static_cast<const PtCreView*>(root);
        std::string out = std::string("(CREATE VIEW ") + v->name;
        if (v->columns) out += " (" + expr_list(v->columns) + ")";
        out += " AS " + select_root(v->select) + " TEXT " + quoted(v->text);
        return out + (v->check ? " CHECK)" : ")");
    }
    case SYM_DROP: {
        auto* d = static_cast<const PtDrop*>(root);
        // The name is kept apart in three parts here, so dotted builds it directly and a missing
        // qualifier or owner leaves no stray dot.
        const char* what = d->subkind == SYM_TABLE ? "TABLE " : d->subkind == SYM_INDEX ? "INDEX " : "VIEW ";
        return std::string("(DROP ") + what + (d->definition ? "DEFINITION " : "") +
               dotted({d->qualifier, d->owner, d->name}) + ")";
    }
    case SYM_ALTER: {
        auto* a = static_cast<const PtAlter*>(root);
        return std::string("(ALTER ") + a->name + " ADD " + coldef(a->coldef) + ")";
    }
    case SYM_LOCK: case SYM_UNLOCK: {
        auto* l = static_cast<const PtLock*>(root);
        // A mode other than 1 and 2 prints nothing.
        const char* mode = l->mode == 1 ? " SHARE" : l->mode == 2 ? " EXCLUSIVE" : "";
        return std::string(root->kind == SYM_LOCK ? "(LOCK " : "(UNLOCK ") + tabref(l->table) + mode + ")";
    }
    case SYM_COMMIT: return "(COMMIT)";
    case SYM_ROLLBACK: return "(ROLLBACK)";
    case SYM_ON: return "(TRANSACTION ON)";
    case SYM_OFF: return "(TRANSACTION OFF)";
    case SYM_GRANT: {
        auto* g = static_cast<const PtGrant*>(root);
        // The privileges are printed as the raw flag number. A column list appears only if one was
        // given, which tells a column grant from a table grant.
        std::string out = "(GRANT " + std::to_string(g->flags) + " ON " + tabref(g->table);
        if (g->columns) out += " (" + expr_list(g->columns) + ")";
        return out + " TO " + names(g->grantees) + ")";
    }
    case SYM_REVOKE: {
        auto* r = static_cast<const PtRevoke*>(root);
        return "(REVOKE " + std::to_string(r->flags) + " ON " + tabref(r->table) + " FROM " + names(r->grantees) + ")";
    }
    case SYM_EXCLUDE: return "(EXCLUDE " + names(static_cast<const PtExclude*>(root)->names) + ")";
    default: return expr(root);
    }
}
