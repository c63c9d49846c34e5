// Name and type resolution, grouping, HAVING, ORDER BY and hints: statements parsed and resolved
// against a small dictionary (the catalog fixture plus tables of this file), printed with what
// resolution sets, and the errors with their texts.
#include "engine/compiler/catres.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/con.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/compiler/catgrp.h"
#include "engine/compiler/cattest.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/symbols.h"
#include "engine/datasource/ds.h"
#include "engine/exec/sfn.h"
#include "head/trap.h"

namespace {

// ---- a printed form of a resolved tree ----

std::string expr(const PTNODE* n);

// CATRES_Cells turns the newest-first list round, so arguments and VALUES print in the order they
// were written, parted by single spaces: VALUES (1, 'x') gives 1 'x'. An empty list gives an empty
// string.
std::string args(PtList* list) {
    std::string s;
    for (PtList* c : CATRES_Cells(list)) s += (s.empty() ? "" : " ") + expr(static_cast<PTNODE*>(c->item));
    return s;
}

// An arithmetic operator's kind is its own character code, so the cast in the last line yields the
// text. SYM_CONCAT is a symbol number outside that scheme and needs its own spelling; any further
// operator of that sort would need a line here too.
std::string op_text(int kind) {
    if (kind == SYM_CONCAT) return "||";
    return std::string(1, static_cast<char>(kind));
}

// Columns print as table part.column@table number.column number, ^n for an outer level.
std::string expr(const PTNODE* n) {
    // A null operand prints as a dash instead of being followed, so a tree with a missing part
    // still gives a readable mismatch.
    if (!n) return "-";
    switch (n->kind) {
    // Numbers print from their stored text and not from a converted value, which is why 1E2 stays
    // 1E2 in the expected strings.
    case SYM_NUMBER: return static_cast<const PtNumber*>(n)->text;
    case SYM_STRING: return std::string("'") + static_cast<const PtString*>(n)->text + "'";
    case SYM_PARAM: return "?";
    case SYM_NULL: return "NULL";
    case SYM_STAR: return "*";
    case SYM_CONSTANT: return "#" + std::to_string(static_cast<const PtConstant*>(n)->value);
    // The position counts from 0 over all items of the block, hidden ones included: @2 is the
    // third item.
    case SYM_ITEMREF: return "@" + std::to_string(static_cast<const PtItemRef*>(n)->position);
    case SYM_COLUMN: {
        auto* c = static_cast<const PtColumn*>(n);
        std::string s = std::string(c->table ? c->table : "") + "." + c->column + "@" + std::to_string(c->tabno) + "." +
                        std::to_string(c->colno);
        // Level 0, a column of the block itself, prints no suffix. A reference from a subquery
        // inside a subquery to the outermost block prints ^2, and its table number then counts in
        // that outermost block.
        if (c->outer) s += "^" + std::to_string(c->outer);
        return s;
    }
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: case SYM_IDENT_CURRENT: {
        // The table is indexed by the distance from SYM_COUNT, so it relies on COUNT, AVG, MAX,
        // MIN and SUM having consecutive symbol numbers in this order; MAX, for example, must be
        // SYM_COUNT + 2. IDENT_CURRENT is outside the run and is named before the table is read.
        static const char* const names[] = {"COUNT", "AVG", "MAX", "MIN", "SUM"};
        auto* s = static_cast<const PtSetFn*>(n);
        const std::string name = n->kind == SYM_IDENT_CURRENT ? "IDENT_CURRENT" : names[n->kind - SYM_COUNT];
        // The flag is printed as the tree holds it, not as the SQL had it: MAX(s.d) and MIN(s.g)
        // are expected with DISTINCT although the statement has none, while SUM(s.d) is expected
        // without.
        return "(" + name + (s->distinct ? " DISTINCT " : " ") + expr(s->operand) + ")";
    }
    case SYM_UMINUS: return "(- " + expr(static_cast<const PtMonadic*>(n)->operand) + ")";
    case SYM_ESCAPE_NODE: {
        auto* e = static_cast<const PtEscape*>(n);
        // The body's type depends on the escape kind: a function call holds a PtFunction, which is
        // not read as an expression here, and the other kinds are read as a plain expression node.
        // Testing the kind first keeps the cast right.
        if (e->escape_kind == SYM_ESC_FUNCTION) {
            auto* f = static_cast<const PtFunction*>(e->body);
            // The space after the name is written even when there are no arguments, hence {fn NOW
            // } in the expected text.
            return "{fn " + std::string(SFN_FuncName(f->funcno)) + " " + args(f->args) + "}";
        }
        return "{" + std::to_string(e->escape_kind) + " " + expr(static_cast<const PTNODE*>(e->body)) + "}";
    }
    case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
        auto* d = static_cast<const PtDyadic*>(n);
        return "(" + op_text(n->kind) + " " + expr(d->left) + " " + expr(d->right) + ")";
    }
    // A kind without a printed form shows its number, so an unexpected node fails a comparison
    // with a clue and does not stop the run.
    default: return "?" + std::to_string(n->kind);
    }
}

// Declared ahead because the two printers call each other: a block prints its WHERE and HAVING
// through pred, and EXISTS or a quantified comparison prints its subquery through block.
std::string block(const PtQuery* q);

// Predicates print with their masks in brackets.
std::string pred(const PTNODE* n) {
    if (!n) return "-";
    const std::string m = "[" + std::to_string(n->mask) + "]";
    switch (n->kind) {
    case SYM_OR: case SYM_AND: {
        auto* b = static_cast<const PtBool*>(n);
        // Both sides are printed by recursion, one level per term of a chain. A chain of thousands
        // of terms should therefore be checked on its nodes, as LongChainsAndListsResolve does,
        // and not through this text.
        return std::string("(") + (n->kind == SYM_OR ? "OR " : "AND ") + pred(b->left) + " " + pred(b->right) + ")" + m;
    }
    // A primary is passed through: neither its level of nesting nor its own mask appears, only the
    // predicate inside it.
    case SYM_PRIMARY: return pred(static_cast<const PtPrimary*>(n)->pred);
    case SYM_COMPARISON: {
        auto* c = static_cast<const PtComp*>(n);
        // The three two-character operators have symbol numbers and are spelled out; the remaining
        // ones are their own character codes, so the cast gives =, < or >.
        const std::string op = c->op == SYM_NE ? "<>" : c->op == SYM_LE ? "<=" : c->op == SYM_GE ? ">=" : std::string(1, char(c->op));
        return "(" + op + " " + expr(c->left) + " " + expr(c->right) + ")" + m;
    }
    case SYM_LIKE: {
        auto* l = static_cast<const PtLike*>(n);
        return "(LIKE " + expr(l->value) + " " + expr(l->pattern) + ")" + m;
    }
    case SYM_IS: return "(IS NULL " + expr(static_cast<const PtIs*>(n)->value) + ")" + m;
    case SYM_BETWEEN: {
        auto* b = static_cast<const PtBetween*>(n);
        return "(BETWEEN " + expr(b->value) + " " + expr(b->low) + " " + expr(b->high) + ")" + m;
    }
    case SYM_IN: {
        auto* in = static_cast<const PtIn*>(n);
        // Only the number of items is printed, so IN (1, s.d) gives 2. The values must be checked
        // another way, but a list of 10000 items still has a short expected text, and the tables
        // its columns read do reach the mask.
        return "(IN " + expr(in->value) + " " + std::to_string(PT_ListCount(in->items)) + ")" + m;
    }
    case SYM_EXISTS: return "(EXISTS " + block(static_cast<const PtExists*>(n)->subquery) + ")" + m;
    case SYM_QUANTIFIED: {
        auto* qc = static_cast<const PtQuant*>(n);
        // The comparison operator is not printed. An IN over a subquery arrives here as well: t.a
        // IN (SELECT ...) is expected as QUANT.
        return "(QUANT " + expr(qc->left) + " " + block(qc->subquery) + ")" + m;
    }
    default: return "?" + std::to_string(n->kind);
    }
}

// A block: its items as expression:name:type,precision,scale (h hidden, g grouping, avg@n), its
// tables, then what is set beside them.
std::string block(const PtQuery* q) {
    std::string s = "{";
    bool first = true;
    // Items are numbered by this oldest-first order, the same numbering that @n, avg@n and the
    // ORDER positions use. Hidden items are printed with the visible ones, marked h, so that those
    // numbers can be followed in the text.
    for (PtList* c : CATRES_Cells(q->select)) {
        auto* i = static_cast<const PtSitem*>(c->item);
        // An avg_count of 0 means there is none, which works as long as the COUNT(*) belonging to
        // an AVG never stands at position 0. In SELECT AVG(a) FROM t the average is item 0 and its
        // hidden count is item 1, printed as avg@1.
        s += (first ? "" : ", ") + expr(i->expr) + ":" + (i->name ? i->name : "") + ":" + std::to_string(i->sqltype) + "," +
             std::to_string(i->precision) + "," + std::to_string(i->scale) + (i->hidden ? " h" : "") + (i->grouping ? " g" : "") +
             (i->avg_count ? " avg@" + std::to_string(i->avg_count) : "");
        first = false;
    }
    if (q->tabexp) {
        s += " | FROM";
        for (int i = 0; i < q->tabexp->ntables; ++i) {
            const PtTabref* r = q->tabexp->tables[i];
            // The correlation name is printed as resolution left it, so it shows names the
            // statement did not write: the second t of FROM t, t appears as t t_1#1.
            s += std::string(" ") + r->table + (r->correlation ? " " + std::string(r->correlation) : "") + "#" + std::to_string(r->tabno);
            // -1 is the value of a table without an index hint and prints nothing. INDEX(t, NONE)
            // leaves -2, printed as idx-2, and a named index leaves its number counted from 0, so
            // sae, the second index of S, gives idx1.
            if (r->forced_index != -1) s += " idx" + std::to_string(r->forced_index);
            // The prefix length is stored in the table's catalog entry and not in the block, so it
            // is read through the reference. An index with 0 is left out: SAD=2 says both leading
            // parts of SAD serve the DISTINCT.
            for (int k = 0; k < CAT_NumIndex(r->cat); ++k)
                if (CAT_Index(r->cat, k)->distinct) s += std::string(" ") + CAT_Index(r->cat, k)->name + "=" + std::to_string(CAT_Index(r->cat, k)->distinct);
        }
        if (q->tabexp->where) s += " | WHERE " + pred(q->tabexp->where);
        // Just the length of the list; which items are grouped is shown by their g marks. An
        // aggregate without GROUP BY still prints GROUP 1, with no item marked, because its single
        // group is held as one entry.
        if (q->tabexp->group) s += " | GROUP " + std::to_string(PT_ListCount(q->tabexp->group));
        if (q->tabexp->having) s += " | HAVING " + pred(q->tabexp->having);
    }
    // This value and the flags below it are printed only when set, so a plain block ends after its
    // tables and any unexpected value makes the comparison fail.
    if (q->usage) s += " | usage " + std::to_string(q->usage);
    // The two sides of correlation: corr marks, in the outer block, the tables that nested
    // subqueries read; outer counts, in the nested block, its references that reach out. Two
    // references to t#0 and u#1 give corr 3 outside and outer 2 inside. With a subquery between
    // them, the middle block gets neither: the count stays with the innermost block and the mask
    // goes to the block that owns the table.
    if (q->corr_mask) s += " | corr " + std::to_string(q->corr_mask);
    if (q->outer_refs) s += " | outer " + std::to_string(q->outer_refs);
    if (q->ordered) s += " | ordered";
    if (q->count_only) s += " | countonly";
    if (q->order) {
        s += " | ORDER";
        for (PtList* c : CATRES_Cells(q->order)) s += " " + std::to_string(static_cast<PtOitem*>(c->item)->position);
    }
    return s + "}";
}

std::string query(const PTNODE* n) {
    // Unions nest to the left, so A UNION B UNION C prints as (UNION (UNION A B) C). Anything that
    // is not a UNION is taken to be a query block without a further check.
    if (n->kind == SYM_UNION) {
        auto* u = static_cast<const PtUnion*>(n);
        return "(UNION " + query(u->left) + " " + query(u->right) + ")";
    }
    return block(static_cast<const PtQuery*>(n));
}

std::string statement(const PTNODE* root) {
    switch (root->kind) {
    case SYM_SELECT: {
        auto* sel = static_cast<const PtSelect*>(root);
        std::string s = query(sel->query);
        // This order belongs to the whole query expression and is printed after the closing brace,
        // apart from an order held by a single block. Its positions count from 0, so ORDER BY 1 is
        // printed as 0.
        if (sel->order) {
            s += " ORDER";
            for (PtList* c : CATRES_Cells(sel->order)) s += " " + std::to_string(static_cast<PtOitem*>(c->item)->position);
        }
        // The head of a newest-first list is the item written last, so FOR UPDATE OF b, a prints
        // a. The other columns of the list are not shown.
        if (sel->for_columns) s += " OF " + expr(static_cast<const PTNODE*>(sel->for_columns->item));
        return s;
    }
    case SYM_INSERT: {
        auto* ins = static_cast<const PtInsert*>(root);
        // The column numbers follow the statement's order while the target's block can list its
        // items the other way round: (a, b) gives (1 2) beside a block holding b and then a.
        // Without a column list every column of the table counts, the hidden C as number 3
        // included.
        std::string s = "INSERT " + std::to_string(ins->ncols) + " (";
        for (int i = 0; i < ins->ncols; ++i) s += (i ? " " : "") + std::to_string(ins->colnos[i]);
        s += ") " + block(ins->query);
        if (ins->values) s += " VALUES " + args(ins->values);
        // An ORDER BY of the inserted SELECT is not printed as an order; it can be seen only by
        // the hidden item it adds, such as s.e h.
        if (ins->select) s += " " + block(ins->select);
        return s;
    }
    case SYM_UPDATE: {
        auto* u = static_cast<const PtUpdate*>(root);
        std::string s = "UPDATE";
        for (PtList* c : CATRES_Cells(u->set)) {
            auto* item = static_cast<const PtUpdItem*>(c->item);
            // A subquery as the new value is a query block of kind SYM_SELECT, the same kind that
            // marks a PtSelect at the root of a statement. The right cast therefore depends on
            // where the node stands, not on its kind alone.
            s += std::string(" ") + item->column + "#" + std::to_string(item->colno) + "=" +
                 (item->value && item->value->kind == SYM_SELECT ? block(static_cast<const PtQuery*>(item->value)) : expr(item->value));
        }
        return s + " " + block(u->query);
    }
    case SYM_DELETE: return "DELETE " + block(static_cast<const PtDelete*>(root)->query);
    // CREATE, DROP, LOCK and other statements without a printed form give only their kind. For
    // them a result such as kind 333 means that resolution ended without an error.
    default: return "kind " + std::to_string(root->kind);
    }
}

// ---- the dictionary ----

// A driver offering a table expression: its tables read only rows with TX.N > 10.
int tabexpr(STMT*, const char*, char* text, int32_t size) {
    std::snprintf(text, static_cast<size_t>(size), "n > 10");
    return 0;
}
const DSD_CAPABILITY kTabExprCaps[] = {{DSD_TABEXPR, DSD_Fn(tabexpr)}};
// The name TABX has to agree with the kprsources row of TX below, which is what links the table to
// this driver.
const DSD kTabExprDriver = {"TABX", 1, kTabExprCaps, 0, "1.00.0000", nullptr, 0};

// The catalog fixture and:
//   S (20): A INTEGER, D SMALLINT, E NUMERIC(10,2), F DATE, G CHAR(8); index SAD on (A, D), SAE on (A, E)
//   U (21): A INTEGER, K CHAR(4)
//   TX (22): N INTEGER, held by the driver TABX
struct Resolver : Dictionary {
    // Kept after run so that a test can look at nodes the printed form leaves out, such as the
    // extsrc of a DROP.
    Ptree* tree = nullptr;
    Resolver() {
        // On for all tests by default, since the expected strings with SAD=, SAE= and TA= depend
        // on it; a test of the other setting changes it after construction and before run.
        con->DistinctJump = 1;
        // The two counts after the type have to agree with the rows added below: S has 5 columns,
        // its ROWID row not counted, and 2 indexes. Adding a column or index to one of these
        // tables means changing its count as well.
        Table("kprtables").rows.push_back({N, "BOB", "S", "20", "T", "5", "2", "0"});
        Table("kprtables").rows.push_back({N, "BOB", "U", "21", "T", "2", "0", "0"});
        Table("kprtables").rows.push_back({N, "BOB", "TX", "22", "T", "1", "0", "0"});
        auto& cols = Table("kprcolumns").rows;
        // ROWID has column number 0 and is not supplied by *. Each row gives name, table id,
        // column number, SQL type, precision and scale. INTEGER and SMALLINT rows hold precision
        // 0, yet their select items are expected with 10 and 5, while NUMERIC, DATE and CHAR keep
        // the precision given here.
        cols.push_back({"ROWID", "20", "0", "4", "0", "0", "0"});
        cols.push_back({"A", "20", "1", "4", "0", "0", "0"});
        cols.push_back({"D", "20", "2", "5", "0", "0", "0"});
        cols.push_back({"E", "20", "3", "2", "10", "2", "0"});
        cols.push_back({"F", "20", "4", "9", "10", "0", "0"});
        cols.push_back({"G", "20", "5", "1", "8", "0", "0"});
        cols.push_back({"ROWID", "21", "0", "4", "0", "0", "0"});
        cols.push_back({"A", "21", "1", "4", "0", "0", "0"});
        cols.push_back({"K", "21", "2", "1", "4", "0", "0"});
        cols.push_back({"N", "22", "1", "4", "0", "0", "0"});
        // The key parts are column numbers of table 20: 1 and 2 are A and D here, 1 and 3 are A
        // and E in the next row. The shared leading A is what lets COUNT(DISTINCT a) mark both
        // indexes with a prefix of 1.
        Table("kprindices").rows.push_back({N, "SAD", "BOB", "20", "D", "0", "2", "1", "2", "0", "0"});
        Table("kprindices").rows.push_back({N, "SAE", "BOB", "20", "D", "0", "2", "1", "3", "0", "0"});
        Table("kprsources").rows.push_back({"TX", "TABX", ""});
        // The driver is added to this connection, so it has to be done again for each Resolver,
        // and before a statement naming TX is run.
        AddDataSource(con, &kTabExprDriver);
    }
    std::string run(const std::string& sql) {
        // Parsing and resolving sit in one try because both end a failed prepare by throwing
        // ErrorTrap; the reason is not in the exception but in the statement's error list.
        try {
            tree = ParseSQL(stmt, sql.c_str(), -3);
            CAT_Resolve(tree);
            return statement(PT_RootNode(tree));
        } catch (const ErrorTrap&) {
            std::string last = "no error";
            // The list is read to its end and the last message is kept. That also leaves nothing
            // behind for a second run on the same Resolver, which CreateAndDropCheckTheirNames
            // relies on.
            while (ERR* e = STMT_GetError(stmt)) {
                std::string text = ERR_ErrMsg(e);
                // sizeof counts the terminating zero of the array, so one is taken off to erase
                // just the visible prefix.
                if (text.rfind(kErrPrefix, 0) == 0) text.erase(0, sizeof kErrPrefix - 1);
                // The reference differs from run to run and would spoil a comparison of texts. The
                // erase reaches past the closing bracket and its space: (log: 7) Unknown Table 'x'
                // becomes Unknown Table 'x'.
                if (text.rfind("(log: ", 0) == 0) text.erase(0, text.find(") ") + 2);   // the log reference
                last = std::string(ERR_State(e)) + ": " + text;
            }
            return "ERROR " + last;
        }
    }
};

// The second string is compared with the whole result of run, so it holds either a printed tree or
// ERROR followed by state and text.
struct Case { const char* sql; const char* resolved; };

}  // namespace

TEST(Resolve, StatementsResolveAgainstTheDictionary) {
    // Two traces help in reading the strings. SELECT SUM(a) + 1 ... GROUP BY b has the sum
    // expression as item 0, the grouping column b added as hidden item 1 and SUM(a) moved to
    // hidden item 2, so item 0 becomes (+ @2 1). Ordering it by SUM(b) + 1 matches no item, so
    // SUM(b) is added as item 3 and (+ @3 1) as item 4, and the order reads 4.
    const Case cases[] = {
        // * and T.*: catalog order, without ROWID and the hidden C in a SELECT; a repeated table
        // without a correlation name is told apart as name_number.
        {"SELECT * FROM t",
         "{t.A@0.1:A:4,10,0, t.B@0.2:B:1,20,0 | FROM t#0}"},
        {"SELECT t.*, s.a FROM t, s",
         "{t.A@0.1:A:4,10,0, t.B@0.2:B:1,20,0, s.a@1.1:A:4,10,0 | FROM t#0 s#1}"},
        {"SELECT * FROM t, t",
         "{t.A@0.1:A:4,10,0, t.B@0.2:B:1,20,0, t_1.A@1.1:A:4,10,0, t_1.B@1.2:B:1,20,0 | FROM t#0 t t_1#1}"},
        {"SELECT * FROM t x, t",
         "{x.A@0.1:A:4,10,0, x.B@0.2:B:1,20,0, t_1.A@1.1:A:4,10,0, t_1.B@1.2:B:1,20,0 | FROM t x#0 t t_1#1}"},
        {"SELECT x.* FROM t x",
         "{x.A@0.1:A:4,10,0, x.B@0.2:B:1,20,0 | FROM t x#0}"},
        {"SELECT bob.t.* FROM bob.t",
         "{t.A@0.1:A:4,10,0, t.B@0.2:B:1,20,0 | FROM t#0}"},
        {"SELECT x.* FROM ext.own.remote x",
         "{x.R@0.1:R:4,10,0 | FROM remote x#0}"},
        // Columns: the table part picks the table, masks are the union of the tables read; correlated references reach out by level and
        // mark the outer block's correlation mask; a subquery takes that mask.
        {"SELECT t.a FROM t, s",
         "{t.a@0.1:A:4,10,0 | FROM t#0 s#1}"},
        {"SELECT u.k FROM t, u WHERE EXISTS (SELECT * FROM s WHERE s.a = t.a AND s.d = u.a)",
         "{u.k@1.2:K:1,4,0 | FROM t#0 u#1 | WHERE (EXISTS {s.A@0.1:A:4,10,0, s.D@0.2:D:5,5,0, s.E@0.3:E:2,10,2, s.F@0.4:F:9,10,0, s.G@0.5:G:1,8,0 | FROM s#0 | WHERE (AND (= s.a@0.1 t.a@0.1^1)[1] (= s.d@0.2 u.a@1.1^1)[1])[1] | usage 289 | outer 2})[3] | corr 3}"},
        {"SELECT t.a FROM t WHERE t.a IN (SELECT s.a FROM s WHERE s.d = t.a)",
         "{t.a@0.1:A:4,10,0 | FROM t#0 | WHERE (QUANT t.a@0.1 {s.a@0.1:A:4,10,0 | FROM s#0 | WHERE (= s.d@0.2 t.a@0.1^1)[1] | usage 312 | outer 1})[1] | corr 1}"},
        {"SELECT t.a FROM t WHERE EXISTS (SELECT s.a FROM s WHERE EXISTS (SELECT * FROM u WHERE u.a = t.a))",
         "{t.a@0.1:A:4,10,0 | FROM t#0 | WHERE (EXISTS {s.a@0.1:A:4,10,0 | FROM s#0 | WHERE (EXISTS {u.A@0.1:A:4,10,0, u.K@0.2:K:1,4,0 | FROM u#0 | WHERE (= u.a@0.1 t.a@0.1^2)[1] | usage 289 | outer 1})[0] | usage 289})[1] | corr 1}"},
        {"SELECT t.a FROM t, s WHERE t.a BETWEEN s.a AND 3 AND s.g IS NULL OR t.b LIKE s.g AND t.a IN (1, s.d)",
         "{t.a@0.1:A:4,10,0 | FROM t#0 s#1 | WHERE (OR (AND (BETWEEN t.a@0.1 s.a@1.1 3)[3] (IS NULL s.g@1.5)[2])[3] "
         "(AND (LIKE t.b@0.2 s.g@1.5)[3] (IN t.a@0.1 2)[3])[3])[3]}"},
        {"SELECT x FROM v1", "{.x@0.1:X:4,10,0 | FROM v1#0}"},
        {"SELECT tabname, COUNT(*) FROM kprtables GROUP BY tabname",
         "{.tabname@0.1:TABNAME:1,30,0 g, (COUNT *):COUNT:4,0,0 | FROM kprtables#0 | GROUP 1 | usage 280}"},
        // $MAP renames a table's column inside WHERE only.
        {"SELECT a FROM t WHERE $MAP(t.zz, t.b) AND zz = 'x'", "{.a@0.1:A:4,10,0 | FROM t#0 | WHERE (= .zz@0.2 'x')[1]}"},
        // Aliases: a copy of the item, raised one level inside a subquery.
        {"SELECT a + b AS total FROM t WHERE total > 5",
         "{(+ .a@0.1 .b@0.2):total:8,0,0 | FROM t#0 | WHERE (> (+ .a@0.1 .b@0.2) 5)[1]}"},
        {"SELECT a AS x FROM t WHERE EXISTS (SELECT * FROM s WHERE s.d = x)",
         "{.a@0.1:x:4,10,0 | FROM t#0 | WHERE (EXISTS {s.A@0.1:A:4,10,0, s.D@0.2:D:5,5,0, s.E@0.3:E:2,10,2, s.F@0.4:F:9,10,0, s.G@0.5:G:1,8,0 | FROM s#0 | WHERE (= s.d@0.2 .a@0.1^1)[1] | usage 289 | outer 1})[1] | corr 1}"},
        {"SELECT a AS x FROM t ORDER BY x",
         "{.a@0.1:x:4,10,0 | FROM t#0} ORDER 0"},
        // Grouping: GROUP BY binds to items (hidden ones added), aggregates of other items move to
        // hidden items, COUNT(*) alone makes one group (usage 280), AVG gets its hidden COUNT(*).
        {"SELECT b, COUNT(*) FROM t GROUP BY b",
         "{.b@0.2:B:1,20,0 g, (COUNT *):COUNT:4,0,0 | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT b, COUNT(*) FROM t GROUP BY 1",
         "{.b@0.2:B:1,20,0 g, (COUNT *):COUNT:4,0,0 | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT b || 'x' FROM t GROUP BY b || 'x'",
         "{(|| .b@0.2 'x'):(EXPRESSION):12,21,0 g | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT COUNT(*) FROM t",
         "{(COUNT *):COUNT:4,0,0 | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT AVG(a) FROM t",
         "{(AVG .a@0.1):AVERAGE:8,0,0 avg@1, (COUNT *):COUNT:4,0,0 h | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT SUM(a) + 1 FROM t GROUP BY b",
         "{(+ @2 1):(EXPRESSION):8,0,0, .b@0.2:B:1,20,0 h g, (SUM .a@0.1):A:4,15,0 h | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT 'x', COUNT(*) FROM t",
         "{'x':(EXPRESSION):12,1,0, (COUNT *):COUNT:4,0,0 | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT SUM(a) + b FROM t GROUP BY b",
         "{(+ @2 .b@0.2):(EXPRESSION):8,0,0, .b@0.2:B:1,20,0 h g, (SUM .a@0.1):A:4,15,0 h | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT COUNT(*) FROM t GROUP BY 100",
         "{(COUNT *):COUNT:4,0,0, 100:(EXPRESSION):4,0,0 h g | FROM t#0 | GROUP 1 | usage 280}"},
        // HAVING: aggregate-free conditions on grouping columns move to WHERE; the rest reads items.
        {"SELECT b, COUNT(*) FROM t GROUP BY b HAVING b > 'x' AND COUNT(*) > 2",
         "{.b@0.2:B:1,20,0 g, (COUNT *):COUNT:4,0,0 | FROM t#0 | WHERE (> .b@0.2 'x')[1] | GROUP 1 | HAVING (> @1 2)[0] | usage 280}"},
        {"SELECT b, MAX(b) FROM t GROUP BY b HAVING MAX(b) LIKE 'A%'",
         "{.b@0.2:B:1,20,0 g, (MAX DISTINCT .b@0.2):B:1,20,0 | FROM t#0 | GROUP 1 | HAVING (LIKE @1 'A%')[1] | usage 280}"},
        {"SELECT b, COUNT(*) FROM t GROUP BY b HAVING b LIKE 'A%'",
         "{.b@0.2:B:1,20,0 g, (COUNT *):COUNT:4,0,0 | FROM t#0 | WHERE (LIKE .b@0.2 'A%')[1] | GROUP 1 | usage 280}"},
        {"SELECT b, COUNT(a) FROM t GROUP BY b HAVING COUNT(DISTINCT a) > 2",
         "{.b@0.2:B:1,20,0 g, (COUNT .a@0.1):COUNT:4,10,0, (COUNT DISTINCT .a@0.1):COUNT:4,10,0 h | FROM t#0 | GROUP 1 | HAVING (> @2 2)[1] | usage 280}"},
        {"SELECT b FROM t GROUP BY b HAVING AVG(a) > 1 OR b = 'x'",
         "{.b@0.2:B:1,20,0 g, (AVG .a@0.1):AVERAGE:8,0,0 h avg@2, (COUNT *):COUNT:4,0,0 h | FROM t#0 | GROUP 1 | HAVING (OR (> @1 1)[1] (= @0 'x')[1])[1] | usage 280}"},
        {"SELECT b FROM t GROUP BY b HAVING EXISTS (SELECT * FROM s)",
         "{.b@0.2:B:1,20,0 g | FROM t#0 | WHERE (EXISTS {s.A@0.1:A:4,10,0, s.D@0.2:D:5,5,0, s.E@0.3:E:2,10,2, s.F@0.4:F:9,10,0, s.G@0.5:G:1,8,0 | FROM s#0 | usage 289})[0] | GROUP 1 | usage 280}"},
        // ORDER BY: positions, over a UNION the positions of the rightmost block, hidden items.
        {"SELECT a FROM t UNION SELECT d FROM s ORDER BY 1",
         "(UNION {.a@0.1:A:4,10,0 | FROM t#0} {.d@0.2:D:5,5,0 | FROM s#0}) ORDER 0"},
        {"SELECT a FROM t UNION SELECT d FROM s UNION SELECT k FROM u ORDER BY 1 DESC",
         "(UNION (UNION {.a@0.1:A:4,10,0 | FROM t#0} {.d@0.2:D:5,5,0 | FROM s#0}) {.k@0.2:K:1,4,0 | FROM u#0}) ORDER 0"},
        {"SELECT a FROM t UNION SELECT d FROM s ORDER BY a", "(UNION {.a@0.1:A:4,10,0 | FROM t#0} {.d@0.2:D:5,5,0 | FROM s#0}) ORDER 0"},
        {"SELECT a AS x FROM t UNION SELECT d FROM s ORDER BY x", "(UNION {.a@0.1:x:4,10,0 | FROM t#0} {.d@0.2:D:5,5,0 | FROM s#0}) ORDER 0"},
        {"SELECT b FROM t UNION SELECT g FROM s ORDER BY a",
         "(UNION {.b@0.2:B:1,20,0, .a@0.1:A:4,10,0 h | FROM t#0} {.g@0.5:G:1,8,0, .a@0.1:A:4,10,0 h | FROM s#0}) ORDER 1"},
        {"SELECT a FROM t UNION SELECT a FROM s ORDER BY a",
         "(UNION {.a@0.1:A:4,10,0 | FROM t#0} {.a@0.1:A:4,10,0 | FROM s#0}) ORDER 0"},
        {"SELECT SUM(a) + 1 FROM t GROUP BY b ORDER BY SUM(a) + 1",
         "{(+ @2 1):(EXPRESSION):8,0,0, .b@0.2:B:1,20,0 h g, (SUM .a@0.1):A:4,15,0 h | FROM t#0 | GROUP 1 | usage 280} ORDER 0"},
        {"SELECT SUM(a) + 1 FROM t GROUP BY b ORDER BY SUM(b) + 1",
         "{(+ @2 1):(EXPRESSION):8,0,0, .b@0.2:B:1,20,0 h g, (SUM .a@0.1):A:4,15,0 h, (SUM .b@0.2):B:1,15,0 h, (+ @3 1):(EXPRESSION):8,0,0 h | FROM t#0 | GROUP 1 | usage 280} ORDER 4"},
        {"SELECT a FROM t ORDER BY b DESC, 1",
         "{.a@0.1:A:4,10,0, .b@0.2:B:1,20,0 h | FROM t#0} ORDER 1 0"},
        // Hints; a malformed INDEX clause ends the reading of that hint's INDEX clauses.
        {"SELECT /** ORDERED COUNTONLY index(t, NONE) */ a FROM t",
         "{.a@0.1:A:4,10,0 | FROM t#0 idx-2 | ordered | countonly}"},
        {"SELECT /** INDEX( s ,  sae ) */ a FROM s",
         "{.a@0.1:A:4,10,0 | FROM s#0 idx1}"},
        {"SELECT /** INDEX(s sae) INDEX(t, NONE) */ s.a FROM s, t",
         "{s.a@0.1:A:4,10,0 | FROM s#0 t#1}"},
        {"SELECT /** INDEX(t, ta */ a FROM t",
         "{.a@0.1:A:4,10,0 | FROM t#0}"},
        // The driver of TX adds its table expression, naming the column bare.
        {"SELECT n FROM tx",
         "{.n@0.1:N:4,10,0 | FROM tx#0 | WHERE (> tx.n@0.1 10)[1]}"},
        {"SELECT n FROM tx WHERE n < 5",
         "{.n@0.1:N:4,10,0 | FROM tx#0 | WHERE (AND (< .n@0.1 5)[1] (> tx.n@0.1 10)[1])[1]}"},
        // Select-item types, precisions, scales and names, row by row.
        {"SELECT 1, 1.5, 1E2, 'abc', ?, NULL, SQL_INTEGER, s.a * 2, -s.a, s.g || t.b FROM s, t",
         "{1:(EXPRESSION):4,0,0, 1.5:(EXPRESSION):8,0,0, 1E2:(EXPRESSION):8,0,0, 'abc':(EXPRESSION):12,3,0, ?:(PARAM):12,254,0, NULL:NULL:4,0,0, #4:(constant):4,0,0, (* s.a@0.1 2):(EXPRESSION):8,0,0, (- s.a@0.1):(EXPRESSION):8,0,0, (|| s.g@0.5 t.b@1.2):(EXPRESSION):12,28,0 | FROM s#0 t#1}"},
        {"SELECT IDENT_CURRENT FROM t",
         "{(IDENT_CURRENT NULL):IDENT_CURRENT:4,0,0 | FROM t#0 | GROUP 1 | usage 280}"},
        {"SELECT MAX(s.d), SUM(s.d), SUM(s.e), MIN(s.g), COUNT(s.g), COUNT(*), AVG(s.d) FROM s, t",
         "{(MAX DISTINCT s.d@0.2):D:5,5,0, (SUM s.d@0.2):D:4,15,0, (SUM s.e@0.3):E:2,15,2, (MIN DISTINCT s.g@0.5):G:1,8,0, (COUNT s.g@0.5):COUNT:1,8,0, (COUNT *):COUNT:4,0,0, (AVG s.d@0.2):AVERAGE:8,0,0 avg@7, (COUNT *):COUNT:4,0,0 h | FROM s#0 t#1 | GROUP 1 | usage 280}"},
        {"SELECT {d '2001-02-03'}, {t '23:59:59'}, {ts '2001-02-03 04:05:06'}, {fn NOW()} FROM t",
         "{{401 '2001-02-03'}:(EXPRESSION):9,10,0, {402 '23:59:59'}:(EXPRESSION):10,8,0, {403 '2001-02-03 04:05:06'}:(EXPRESSION):11,19,0, {fn NOW }:(EXPRESSION):11,19,0 | FROM t#0}"},
        {"SELECT {fn CONVERT(s.a, SQL_CHAR)}, {fn CONVERT(s.a, SQL_INTEGER)}, {fn REPEAT(t.b, 3)}, {fn REPEAT(t.b, s.a)}, {fn CONCAT(t.b, 'xy')}, {fn IFNULL(s.e, 0)}, {fn UCASE({fn LCASE(s.g)})}, {fn SPACE(7)} FROM s, t",
         "{{fn CONVERT s.a@0.1 #1}:(EXPRESSION):1,10,0, {fn CONVERT s.a@0.1 #4}:(EXPRESSION):4,15,0, {fn REPEAT t.b@1.2 3}:(EXPRESSION):1,60,0, {fn REPEAT t.b@1.2 s.a@0.1}:(EXPRESSION):1,254,0, {fn CONCAT t.b@1.2 'xy'}:(EXPRESSION):1,22,0, {fn IFNULL s.e@0.3 0}:(EXPRESSION):2,0,0, {fn UCASE {fn LCASE s.g@0.5}}:(EXPRESSION):1,8,0, {fn SPACE 7}:(EXPRESSION):1,7,0 | FROM s#0 t#1}"},
        // FOR UPDATE OF binds its last column; DML statements.
        {"SELECT a FROM t FOR UPDATE OF b, a",
         "{.a@0.1:A:4,10,0 | FROM t#0} OF .a@0.1"},
        {"INSERT INTO t (a, b) VALUES (1, 'x')",
         "INSERT 2 (1 2) {.b@0.2:B:1,20,0, .a@0.1:A:4,10,0 | FROM t#0} VALUES 1 'x'"},
        {"INSERT INTO t VALUES (1, 'x', 'y')",
         "INSERT 3 (1 2 3) {t.A@0.1:A:4,10,0, t.B@0.2:B:1,20,0, t.C@0.3:C:12,30,0 | FROM t#0} VALUES 1 'x' 'y'"},
        {"INSERT INTO t (a) SELECT d FROM s",
         "INSERT 1 (1) {.a@0.1:A:4,10,0 | FROM t#0} {.d@0.2:D:5,5,0 | FROM s#0}"},
        {"INSERT INTO t SELECT s.a, s.g, s.g FROM s ORDER BY s.e",
         "INSERT 3 (1 2 3) {t.A@0.1:A:4,10,0, t.B@0.2:B:1,20,0, t.C@0.3:C:12,30,0 | FROM t#0} {s.a@0.1:A:4,10,0, s.g@0.5:G:1,8,0, s.g@0.5:G:1,8,0, s.e@0.3:E:2,10,2 h | FROM s#0}"},
        {"UPDATE t SET b = 'x', a = a + 1 WHERE a > 1",
         "UPDATE b#2='x' a#1=(+ .a@0.1 1) {t.a@0.1:A:4,10,0, t.b@0.2:B:1,20,0 | FROM t#0 | WHERE (> .a@0.1 1)[1]}"},
        {"UPDATE t SET a = (SELECT MAX(s.a) FROM s WHERE s.d = t.a)",
         "UPDATE a#1={(MAX DISTINCT s.a@0.1):A:4,10,0 | FROM s#0 SAD=1 SAE=1 | WHERE (= s.d@0.2 t.a@0.1^1)[1] | GROUP 1 | usage 280 | outer 1} {t.a@0.1:A:4,10,0 | FROM t#0 | corr 1}"},
        {"DELETE FROM t WHERE a = 1",
         "DELETE {0:(EXPRESSION):4,0,0 | FROM t#0 | WHERE (= .a@0.1 1)[1]}"},
        // DISTINCT prefixes (DistinctJump on): the leading index parts that are exactly the used
        // columns, none over a NUMERIC part.
        {"SELECT DISTINCT a, d FROM s",
         "{.a@0.1:A:4,10,0, .d@0.2:D:5,5,0 | FROM s#0 SAD=2 | usage 277}"},
        {"SELECT DISTINCT d, a FROM s",
         "{.d@0.2:D:5,5,0, .a@0.1:A:4,10,0 | FROM s#0 SAD=2 | usage 277}"},
        {"SELECT DISTINCT a, e FROM s",
         "{.a@0.1:A:4,10,0, .e@0.3:E:2,10,2 | FROM s#0 | usage 277}"},
        {"SELECT COUNT(DISTINCT a) FROM s",
         "{(COUNT DISTINCT .a@0.1):COUNT:4,10,0 | FROM s#0 SAD=1 SAE=1 | GROUP 1 | usage 280}"},
        {"SELECT DISTINCT a, g FROM s", "{.a@0.1:A:4,10,0, .g@0.5:G:1,8,0 | FROM s#0 | usage 277}"},
        {"SELECT SUM(a) AS total FROM t HAVING total > 1",
         "{(SUM .a@0.1):total:4,15,0 | FROM t#0 | GROUP 1 | HAVING (> @0 1)[1] | usage 280}"},
        {"SELECT DISTINCT a FROM t",
         "{.a@0.1:A:4,10,0 | FROM t#0 TA=1 | usage 277}"},
    };
    for (const Case& c : cases) {
        // A new dictionary, connection and statement per case, so prefixes, errors or driver state
        // from one statement cannot change the next result.
        Resolver r;
        EXPECT_EQ(r.run(c.sql), c.resolved) << c.sql;
    }
}

// Without DistinctJump no index gets a distinct prefix.
TEST(Resolve, DistinctPrefixesNeedDistinctJump) {
    Resolver r;
    // The constructor has switched it on. With the setting at 1 the same statement is expected
    // with SAD=2 in the test above, so the setting alone accounts for the difference.
    r.con->DistinctJump = 0;
    EXPECT_EQ(r.run("SELECT DISTINCT a, d FROM s"), "{.a@0.1:A:4,10,0, .d@0.2:D:5,5,0 | FROM s#0 | usage 277}");
}

// Errors end the prepare with 37000 and the system's texts.
TEST(Resolve, ErrorsCarryTheSystemsTexts) {
    // Names in the messages keep the spelling of the statement. Some cases rest on less visible
    // rules: INSERT INTO t VALUES (1, 'x') fails because the hidden C makes three columns against
    // two values; UPDATE names the column t.zz because the columns being set carry the target's
    // name; a GROUP BY or ORDER BY number outside the select list, 0 included, is reported as an
    // unknown column with an empty name.
    const Case cases[] = {
        {"SELECT a FROM nosuch", "ERROR 37000: Unknown Table 'nosuch'"},
        {"SELECT a FROM bob.nosuch", "ERROR 37000: Unknown Table 'bob.nosuch'"},
        {"SELECT x.* FROM bob.t", "ERROR 37000: Unknown Table 'x'"},
        {"SELECT remote.* FROM ext.own.remote", "ERROR 37000: Unknown Table 'remote'"},
        {"SELECT a FROM t, s", "ERROR 37000: Ambiguous Column 'a'"},
        {"SELECT x FROM t", "ERROR 37000: Unknown Column 'x'"},
        {"SELECT s.zz FROM s", "ERROR 37000: Unknown Column 's.zz'"},
        {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM s WHERE s.a = b)", "ERROR 37000: Unknown Column 'b'"},
        {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM s WHERE s.a = w.b)", "ERROR 37000: Unknown Table 'w'"},
        {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM s WHERE s.a = t.zz)", "ERROR 37000: Unknown Column 't.zz'"},
        {"SELECT x.a FROM t x WHERE bob.t.a = 1", "ERROR 37000: Unknown Table 'bob.t'"},
        {"SELECT t.* FROM bob.t", "ERROR 37000: Unknown Table 't'"},
        // Aliases: only an item resolved already, only into its own block or one nested in it,
        // and an aggregate never into a WHERE.
        {"SELECT x + 1, a AS x FROM t", "ERROR 37000: Unknown Column 'x'"},
        {"SELECT a AS x FROM t UNION SELECT d FROM s WHERE x = 1", "ERROR 37000: Unknown Column 'x'"},
        {"SELECT SUM(a) AS x FROM t WHERE x > 1",
         "ERROR 37000: use aggregate expression in having clause - not where clause"},
        {"SELECT SUM(a) AS x FROM t WHERE EXISTS (SELECT * FROM s WHERE s.a = x)",
         "ERROR 37000: use aggregate expression in having clause - not where clause"},
        {"SELECT COUNT(a) AS x, MAX(x) FROM t", "ERROR 37000: invalid aggregate expr"},
        {"SELECT COUNT(*) FROM t GROUP BY b HAVING EXISTS (SELECT * FROM s WHERE s.g = b)",
         "ERROR 37000: Unknown Column 'b'"},
        {"SELECT zz FROM t WHERE $MAP(t.zz, t.b) AND zz = 'x'", "ERROR 37000: Unknown Column 'zz'"},
        {"SELECT ? AS x FROM t WHERE x = 1", "ERROR 37000: Program error: sizeof predicate > sizeof(colref)"},
        {"SELECT a FROM t WHERE SUM(a) > 1", "ERROR 37000: use aggregate expression in having clause - not where clause"},
        {"SELECT COUNT(SUM(a)) FROM t", "ERROR 37000: invalid aggregate expr"},
        {"SELECT t.a FROM t WHERE t.a IN (SELECT s.a, s.d FROM s)", "ERROR 37000: subquery must return 1 column"},
        {"SELECT t.a FROM t WHERE t.a = ANY (SELECT * FROM s)", "ERROR 37000: subquery must return 1 column"},
        // Grouping.
        {"SELECT a, COUNT(*) FROM t", "ERROR 37000: column not grouped"},
        {"SELECT a, b FROM t GROUP BY 2", "ERROR 37000: column not grouped"},
        {"SELECT SUM(a) + b FROM t GROUP BY c", "ERROR 37000: column not grouped"},
        {"SELECT b || 'x' FROM t GROUP BY b || 'y'", "ERROR 37000: column not grouped"},
        {"SELECT a, b FROM t GROUP BY 0", "ERROR 37000: Unknown Column ''"},
        {"SELECT a, b FROM t GROUP BY 9", "ERROR 37000: Unknown Column ''"},
        {"SELECT a FROM t ORDER BY 2", "ERROR 37000: Unknown Column ''"},
        {"SELECT COUNT(*) FROM t GROUP BY SUM(a)", "ERROR 37000: cannot group by aggregate expr."},
        {"SELECT b, COUNT(*) FROM t GROUP BY b HAVING a = 1",
         "ERROR 37000: HAVING clause references non grouping column a"},
        {"SELECT b, COUNT(*) FROM t GROUP BY b HAVING COUNT(*) > 1 AND a > 2",
         "ERROR 37000: HAVING clause references non grouping column a"},
        {"SELECT b, COUNT(*) FROM t GROUP BY b HAVING {fn UCASE(b)} = 'X' OR COUNT(*) > 1",
         "ERROR 37000: Cannot use ODBC extensions in HAVING clause"},
        {"SELECT a FROM t UNION SELECT a FROM s ORDER BY b", "ERROR 37000: Unknown Column 'b'"},
        {"SELECT a FROM t FOR UPDATE OF zz", "ERROR 37000: Unknown Column 'zz'"},
        // Statements.
        {"INSERT INTO t (a, b) VALUES (1)", "ERROR 37000: Invalid number of columns"},
        {"INSERT INTO t VALUES (1, 'x')", "ERROR 37000: Invalid number of columns"},
        {"INSERT INTO t (a) SELECT d, a FROM s", "ERROR 37000: Invalid number of columns"},
        {"INSERT INTO t (b) SELECT d FROM s WHERE b = 1", "ERROR 37000: Unknown Column 'b'"},
        {"INSERT INTO t (zz) VALUES (1)", "ERROR 37000: Unknown Column 'zz'"},
        {"UPDATE t SET zz = 1", "ERROR 37000: Unknown Column 't.zz'"},
        {"UPDATE t SET a = (SELECT s.a, s.d FROM s)", "ERROR 37000: subquery must return 1 column"},
        {"DELETE FROM nosuch", "ERROR 37000: Unknown Table 'nosuch'"},
        {"DELETE FROM t WHERE zz = 1", "ERROR 37000: Unknown Column 'zz'"},
        {"LOCK TABLE nosuch IN SHARE MODE", "ERROR 37000: Unknown Table 'nosuch'"},
    };
    for (const Case& c : cases) {
        Resolver r;
        EXPECT_EQ(r.run(c.sql), c.resolved) << c.sql;
    }
}

// CREATE and DROP check the names they are given.
TEST(Resolve, CreateAndDropCheckTheirNames) {
    // Success shows as the statement's kind alone, 321 for CREATE and 333 for DROP. A DROP must
    // match the object's type as well as its name: v1 exists, but DROP TABLE v1 fails in the same
    // words as an unknown name.
    const Case cases[] = {
        {"CREATE VIEW w AS SELECT a FROM t", "kind 321"},
        {"CREATE VIEW t AS SELECT a FROM t", "ERROR 37000: Invalid CREATE - 't' already exists"},
        {"CREATE VIEW w AS SELECT zz FROM t", "ERROR 37000: Unknown Column 'zz'"},
        {"CREATE TABLE ext.own.newt (a INTEGER)", "kind 321"},
        {"CREATE TABLE nq.no.newt (a INTEGER)", "ERROR 37000: Invalid CREATE - 'NQ.NO' unknown external source"},
        {"CREATE TABLE newt (a INTEGER)", "kind 321"},
        {"CREATE INDEX ni ON t (a)", "kind 321"},
        {"CREATE INDEX ni ON idx (k1)", "kind 321"},
        {"CREATE INDEX ni ON tx (n)", "ERROR 37000: Invalid table type for create index."},
        {"CREATE INDEX ni ON nosuch (a)", "ERROR 37000: Unknown Table 'nosuch'"},
        {"DROP TABLE t", "kind 333"},
        {"DROP TABLE v1", "ERROR 37000: Invalid DROP - 'v1' not known or not defined as TABLE"},
        {"DROP TABLE nosuch", "ERROR 37000: Invalid DROP - 'nosuch' not known or not defined as TABLE"},
        {"DROP VIEW v1", "kind 333"},
        {"DROP VIEW t", "ERROR 37000: Invalid DROP - 't' not known or not defined as VIEW"},
        {"DROP INDEX TA", "kind 333"},
        {"DROP INDEX nosuch", "ERROR 37000: Invalid DROP - 'nosuch' not known or not defined as INDEX"},
    };
    for (const Case& c : cases) {
        Resolver r;
        EXPECT_EQ(r.run(c.sql), c.resolved) << c.sql;
        // Checked for failing statements too: a name check that ends in an error must have closed
        // its dictionary cursors before the exception leaves it.
        EXPECT_EQ(r.db.open_cursors, 0) << c.sql;
    }
    // While the dictionary update runs, a DROP TABLE that finds nothing goes on and stores nothing.
    Resolver r;
    // Without this flag the same DROP ends with an Invalid DROP error, as the case list above
    // shows.
    CON_SetUpdatingDict(r.con, 1);
    EXPECT_EQ(r.run("DROP TABLE nosuch"), "kind 333");
    // The statement resolves, but no external source may be recorded for a table that was not
    // found.
    EXPECT_EQ(static_cast<PtDrop*>(PT_RootNode(r.tree))->extsrc, nullptr);
    // Switched off again before the next part, which uses the same Resolver and should run under
    // the ordinary rules.
    CON_SetUpdatingDict(r.con, 0);
    // DROP INDEX when the dictionary cannot be read.
    r.db.failing.insert("KPRINDICES");
    EXPECT_EQ(r.run("DROP INDEX TA"), "ERROR S1000: RSET error");
    EXPECT_EQ(r.db.open_cursors, 0);
}

// The statement's type and effective type are set from the root.
TEST(Resolve, StatementTypes) {
    const struct { const char* sql; int32_t type; } cases[] = {
        {"SELECT a FROM t", STMT_SELECT}, {"DELETE FROM t", STMT_DELETE}, {"INSERT INTO t (a) VALUES (1)", STMT_INSERT},
        {"UPDATE t SET a = 1", STMT_UPDATE}, {"LOCK TABLE t IN SHARE MODE", STMT_LOCK}, {"COMMIT", STMT_COMMIT},
    };
    for (const auto& c : cases) {
        Resolver r;
        STMT_SetDetail(r.stmt, 0, nullptr);
        const std::string out = r.run(c.sql);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // output does not begin with ERROR. A type left by a failed prepare would prove little.
        EXPECT_EQ(out.rfind("ERROR", 0), std::string::npos) << c.sql << ": " << out;
        // COMMIT and LOCK have no query block, so their type can come only from the root node. For
        // these simple statements the effective type is expected to be the same as the type.
        EXPECT_EQ(STMT_Type(r.stmt), c.type) << c.sql;
        EXPECT_EQ(STMT_Effective_Type(r.stmt), c.type) << c.sql;
    }
}

// A block holds at most 32 tables: table masks are 32 bits wide.
TEST(Resolve, AtMost32TablesInABlock) {
    // Both sides of the limit: table numbers run from 0 to 31, so the 32nd table takes the top bit
    // of the mask and a 33rd has none left.
    for (int n : {32, 33}) {
        std::string sql = "SELECT COUNT(*) FROM t a0";
        // Each reference to t has its own correlation name, so none is renamed and the last one
        // can be looked for as a31#31. The count starts at 1 because a0 is already in the text.
        for (int i = 1; i < n; ++i) sql += ", t a" + std::to_string(i);
        Resolver r;
        const std::string out = r.run(sql);
        if (n == 32) {
            EXPECT_NE(out.find("a31#31"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "ERROR 37000: Too many tables in query (at most 32)");
        }
    }
}

// Under GRANT/REVOKE security * supplies only the columns the user may select; a table none of
// whose columns is named still gets the table-level check.
TEST(Resolve, SecurityFiltersStarAndChecksUnnamedTables) {
    // A null column_b means that no column-level row is stored and the table-level entry decides
    // for B as well.
    struct Sec { const char* table_access; const char* column_b; const char* sql; const char* resolved; };
    // With S for the table and X for column B, * shrinks to A alone. COUNT(*) and DELETE name no
    // column, so only the table-level check can refuse them; the last two cases show that S is
    // enough for the first and not for the second.
    const Sec cases[] = {
        {"S", "X", "SELECT * FROM t", "{t.A@0.1:A:4,10,0 | FROM t#0}"},
        {"S", nullptr, "SELECT * FROM t", "{t.A@0.1:A:4,10,0, t.B@0.2:B:1,20,0 | FROM t#0}"},
        {"X", nullptr, "SELECT * FROM t", "ERROR S1000: No SELECT privilege on table T."},
        {"X", nullptr, "SELECT COUNT(*) FROM t", "ERROR S1000: No SELECT privilege on table T."},
        {"X", nullptr, "DELETE FROM t", "ERROR S1000: No DELETE privilege on table T."},
        {"S", nullptr, "SELECT COUNT(*) FROM t", "{(COUNT *):COUNT:4,0,0 | FROM t#0 | GROUP 1 | usage 280}"},
        {"S", nullptr, "DELETE FROM t", "ERROR S1000: No DELETE privilege on table T."},
    };
    for (const Sec& c : cases) {
        Resolver r;
        // Security is switched on after the fixture is built and before run, and the user name set
        // next must equal the one in the kprauth rows.
        CON_SetGR_Security(r.con, 1);
        CON_SetGR_UID(r.con, "joe");
        // The third value is a column number: 0 makes the row an entry for the whole table, and
        // the 2 in the following row is column B of T.
        r.Table("kprauth").rows.push_back({"1", "joe", "0", c.table_access});
        if (c.column_b) r.Table("kprauth").rows.push_back({"1", "joe", "2", c.column_b});
        EXPECT_EQ(r.run(c.sql), c.resolved) << c.sql << " with " << c.table_access;
    }
}

// Resolution asks the catalog once per table reference, the DML target included.
TEST(Resolve, OneCatalogLookupPerTableReference) {
    // t is named twice in the first statement and is looked up twice, which with s and the
    // subquery's u makes 4. UPDATE and DELETE expect 1, so the target must not be looked up a
    // second time for the statement itself.
    const struct { const char* sql; int lookups; } cases[] = {
        {"SELECT t.a FROM t, s, t x WHERE EXISTS (SELECT * FROM u WHERE u.a = t.a)", 4},
        {"UPDATE t SET a = 1 WHERE a > 2", 1},
        {"DELETE FROM t", 1},
        {"INSERT INTO t (a) SELECT d FROM s", 2},
    };
    for (const auto& c : cases) {
        Resolver r;
        // Reads made while the fixture was set up are dropped, so the count covers this statement
        // alone.
        r.db.reads.clear();
        EXPECT_NE(r.run(c.sql).rfind("ERROR", 0), 0u) << c.sql;
        int n = 0;
        // The comparison adds 1 for a read of KPRTABLES and 0 for reads of other dictionary
        // tables, such as those for columns and indexes.
        for (const std::string& table : r.db.reads) n += table == "KPRTABLES";
        EXPECT_EQ(n, c.lookups) << c.sql;
    }
}

// Long AND/OR chains and IN lists resolve without a stack frame per term.
TEST(Resolve, LongChainsAndListsResolve) {
    std::string ors = "SELECT a FROM t WHERE a = 0";
    // Together with a = 0 this makes 20000 terms. At one stack frame per term, such a chain could
    // exhaust the stack.
    for (int i = 1; i < 20000; ++i) ors += " OR a = " + std::to_string(i);
    std::string in = "SELECT a FROM t WHERE b IN ('0'";
    for (int i = 1; i < 10000; ++i) in += ", '" + std::to_string(i) + "'";
    in += ")";
    Resolver r;
    // Parsed and resolved directly, since run would print the tree and the printer recurses once
    // per term.
    Ptree* tree = ParseSQL(r.stmt, ors.c_str(), -3);
    CAT_Resolve(tree);
    // The cast to PtQuery holds because the statement has no UNION; otherwise query would point to
    // a PtUnion.
    PTNODE* where = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(tree))->query)->tabexp->where;
    EXPECT_EQ(where->kind, SYM_OR);
    // Every term reads only t, table number 0, so the union over the whole chain is still the
    // single bit 1.
    EXPECT_EQ(where->mask, 1u);
    // The IN list can go through run because its printed form is only a count: '0' and the 9999
    // values added in the loop.
    EXPECT_EQ(r.run(in), "{.a@0.1:A:4,10,0 | FROM t#0 | WHERE (IN .b@0.2 10000)[1]}");
}

// The helpers the scalar-function table reads.
TEST(Resolve, ExpressionHelpersOfTheScalarFunctionTable) {
    Resolver r;
    // The nodes are made by hand in an empty tree, so the helpers are shown to work on literals
    // that no statement has resolved.
    Ptree* t = PT_New(r.stmt);
    // In the last column 0 means that the node is not a constant; other values are what ConstValue
    // should deliver. 253 is the highest literal returned as itself, so a result of 254 can mean
    // the literal 254, a larger one or no integer literal at all. That is why REPEAT(t.b, 3) has
    // precision 20 * 3 = 60 in the first test, and REPEAT(t.b, s.a), whose count is unknown, has
    // 254.
    const struct { PTNODE* node; int32_t nexp, type, constant; } cases[] = {
        {PT_Number(t, "0"), 0, 4, 0},       {PT_Number(t, "253"), 253, 4, 0},
        {PT_Number(t, "254"), 254, 4, 0},   {PT_Number(t, "70000"), 254, 4, 0},
        {PT_Number(t, "1.5"), 254, 8, 0},   {PT_String(t, "abc"), 254, 12, 0},
        {PT_Constant(t, 12), 254, 4, 12},   {PT_Null(t), 254, 4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NEXP_Precision(c.node), c.nexp) << expr(c.node);
        EXPECT_EQ(ExprSQLType(c.node), c.type) << expr(c.node);
        int32_t v = -1;
        EXPECT_EQ(ConstValue(c.node, &v), c.constant ? 1 : 0) << expr(c.node);
        // The value is compared only where a constant is expected; for other nodes the return
        // value of 0 is the whole contract tested here.
        if (c.constant) {
            EXPECT_EQ(v, c.constant);
        }
    }
}

// A block resolved on its own, outside a whole statement's resolution.
TEST(Resolve, ABlockResolvesOnItsOwn) {
    Resolver r;
    Ptree* tree = ParseSQL(r.stmt, "SELECT a AS x, b FROM t WHERE x > 1", -3);
    auto* q = static_cast<PtQuery*>(static_cast<PtSelect*>(PT_RootNode(tree))->query);
    // Called without CAT_Resolve, so the block cannot depend on work done for the whole statement.
    // The alias x in WHERE is still replaced by a copy of item 0, which requires the select items
    // to be resolved before the WHERE clause.
    ResolveQuery(tree, q, 0, r.stmt);
    EXPECT_EQ(block(q), "{.a@0.1:x:4,10,0, .b@0.2:B:1,20,0 | FROM t#0 | WHERE (> .a@0.1 1)[1]}");
}
