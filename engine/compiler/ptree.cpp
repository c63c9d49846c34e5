// ptree.cpp - parse context, node constructors, join helpers, backtracking and syntax errors.
#include "engine/compiler/ptree.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/util.h"
#include "engine/compiler/lex.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/num.h"
#include "engine/exec/opcodes.h"
#include "head/bytes.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/cat.h"
#include "head/trap.h"
#include "head/codes.h"

// Builds the parse tree of one statement: symbols are read through the Ptree context, and the
// constructors turn them into nodes allocated from the statement's temporary memory. Many nodes
// record their depth, which above checks against a limit so that recursive walks stay bounded.
// Other helpers rework conditions as the tree grows, pushing NOT down to the leaves, while the
// Join_ functions flatten a join tree into one condition and leave marks on its tables and
// predicates. Errors end in PT_SyntaxError, which posts the text on the statement and leaves
// through STMT_ErrorTrap. Lists are linked newest first.
struct Ptree {
    STMT* stmt;
    // Null until PT_LexInit has run, which is why PT_SyntaxError tests it before asking for a
    // token or a position.
    LEX* lex;
    PTNODE* root;
    int depth;                   // open backtracking levels
    int nesting;                 // recursion depth of the nesting rules
    char errtext[256];           // the last syntax error
    // Table name given to columns that are written without one; see PT_Column.
    const char* default_table;
    PTNODE* maplist;             // $MAP pairs, an AND chain
    int mapping;
    const char* qualifier;       // separator, NULL when none
    int params;                  // parameter markers read so far
    int reported;                // markers already counted on the statement
};

namespace {

// Allocates a node and sets only kind and depth. Fields that a constructor leaves alone, such as
// the bounds of a LIKE without a prefix, are expected to be zero, so the allocation has to hand
// out zero-filled memory. T must begin with the PTNODE part.
template <typename T>
T* make(Ptree* t, int32_t kind) {
    T* n = static_cast<T*>(PT_Alloc(t, sizeof(T)));
    n->kind = kind;
    n->depth = 0;
    return n;
}

// A missing node counts as depth 0, the same as a leaf, so callers can pass optional operands
// without a test.
int32_t depth_of(const PTNODE* n) { return n ? n->depth : 0; }
int32_t deepest(std::initializer_list<const PTNODE*> nodes) {
    int32_t d = 0;
    for (const PTNODE* n : nodes) d = std::max(d, depth_of(n));
    return d;
}
// The deepest expression of a list of PTNODEs, of IN items or of select items.
int32_t deepest_nodes(const PtList* l) {
    int32_t d = 0;
    for (; l; l = l->next) d = std::max(d, depth_of(static_cast<const PTNODE*>(l->item)));
    return d;
}
int32_t deepest_initems(const PtList* l) {
    int32_t d = 0;
    for (; l; l = l->next) d = std::max(d, depth_of(static_cast<const PtInitem*>(l->item)->expr));
    return d;
}
// A node one level above the deepest of what it holds.
template <typename T>
T* above(Ptree* t, T* n, int32_t below) {
    // For the condition A = 1 the column and the number have depth 0, the comparison gets 1 and
    // the PRIMARY around it 2. A subquery with that condition as its WHERE gets 3, and an EXISTS
    // over it 4.
    n->depth = below + 1;
    if (n->depth > PT_MAX_DEPTH) PT_SyntaxError(t, "Statement nested too deeply");
    return n;
}

bool given(const char* s) { return s && *s; }

// Complement of a comparison operator.
int32_t complement(int32_t op) {
    switch (op) {
    case '<': return SYM_GE;
    case SYM_GE: return '<';
    case '=': return SYM_NE;
    case SYM_NE: return '=';
    case '>': return SYM_LE;
    case SYM_LE: return '>';
    default: return op;
    }
}

PTNODE* negate(PTNODE* n);

// Negates a leaf of a boolean chain in place (a boolean primary), or drops a NOT.
PTNODE* negate_leaf(PTNODE* n) {
    if (!n) return nullptr;
    // The NOT node is dropped by handing back its operand, so the caller must store the result in
    // place of the old pointer.
    if (n->kind == SYM_NOT) return static_cast<PtNot*>(n)->operand;
    if (n->kind != SYM_PRIMARY) return n;
    PTNODE* p = static_cast<PtPrimary*>(n)->pred;
    if (!p) return n;
    switch (p->kind) {
    // Flipping the flag instead of setting it makes a second NOT cancel the first: NOT (A NOT IN
    // (1, 2)) ends with negated at 0.
    case SYM_EXISTS: static_cast<PtExists*>(p)->negated ^= 1; break;
    case SYM_BETWEEN: static_cast<PtBetween*>(p)->negated ^= 1; break;
    case SYM_IN: static_cast<PtIn*>(p)->negated ^= 1; break;
    case SYM_LIKE: static_cast<PtLike*>(p)->negated ^= 1; break;
    case SYM_IS: static_cast<PtIs*>(p)->negated ^= 1; break;
    case SYM_COMPARISON: {
        auto* c = static_cast<PtComp*>(p);
        c->op = complement(c->op);
        break;
    }
    case SYM_QUANTIFIED: {
        auto* q = static_cast<PtQuant*>(p);
        q->op = complement(q->op);
        // ALL and ANY swap; a single-row comparison stays one (NOT (x = (subquery)) is
        // x <> (subquery), which is unknown over an empty subquery where <> ALL is true).
        if (q->quantifier == SYM_ALL) q->quantifier = SYM_ANY;
        else if (q->quantifier == SYM_ANY) q->quantifier = SYM_ALL;
        break;
    }
    default: break;
    }
    return n;
}

// NOT pushed into a condition: the left spine of a chain is walked in a loop, so a long chain
// of ORs does not recurse once per term.
PTNODE* negate(PTNODE* n) {
    PTNODE* top = n;
    // The slot points at the link that holds the current node, so the final step can replace the
    // leaf itself when negate_leaf returns a different node, even if that leaf is the top.
    PTNODE** slot = &top;
    while (*slot && ((*slot)->kind == SYM_OR || (*slot)->kind == SYM_AND)) {
        auto* b = static_cast<PtBool*>(*slot);
        // De Morgan's rule in place. For ((a OR b) OR c) the outer node becomes AND and c is
        // negated, then the inner node becomes AND and b is negated, and a is handled last as the
        // leaf: ((not a AND not b) AND not c).
        b->kind = b->kind == SYM_OR ? SYM_AND : SYM_OR;
        b->right = negate(b->right);
        slot = &b->left;
    }
    *slot = negate_leaf(*slot);
    return top;
}

// Tells whether an expression contains a set function under arithmetic, concatenation or a minus
// sign. It loops down the left operand and recurses only to the right, so a long sum such as a + b
// + c + d stays cheap. Other kinds, subqueries among them, end the search with false.
bool is_aggregate(const PTNODE* n) {
    while (n) {
        switch (n->kind) {
        case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: return true;
        case '+': case '-': case '*': case '/': case '%': case SYM_CONCAT: {
            auto* d = static_cast<const PtDyadic*>(n);
            if (is_aggregate(d->right)) return true;
            n = d->left;
            break;
        }
        case SYM_UMINUS: n = static_cast<const PtMonadic*>(n)->operand; break;
        default: return false;
        }
    }
    return false;
}

// Makes every condition under n optional (required flag 0).
void make_optional(PTNODE* n) {
    while (n) {
        switch (n->kind) {
        case SYM_OR: case SYM_AND: {
            auto* b = static_cast<PtBool*>(n);
            b->required = 0;
            make_optional(b->right);
            n = b->left;
            break;
        }
        case SYM_NOT: static_cast<PtNot*>(n)->required = 0; n = static_cast<PtNot*>(n)->operand; break;
        case SYM_PRIMARY: static_cast<PtPrimary*>(n)->required = 0; return;
        default: return;
        }
    }
}

// Covers the ON conditions of the whole join subtree. PT_Join uses it for the side that a RIGHT
// join null-extends.
void make_join_optional(PtJoin* j) {
    if (!j) return;
    make_optional(j->on);
    make_join_optional(j->left);
    make_join_optional(j->right);
}

// A missing side yields the other one unchanged, without a new node, so the required flag is used
// only where two conditions really meet.
PTNODE* and_of(Ptree* t, PTNODE* a, PTNODE* b, int32_t required) {
    if (!a) return b;
    if (!b) return a;
    auto* n = make<PtBool>(t, SYM_AND);
    n->required = required;
    n->left = a;
    n->right = b;
    return n;
}

// A join node of kind 0 is a leaf that holds one table. Going left before right and pushing at the
// front leaves the leftmost table at the far end of the list, where readers of these lists look
// for the first item.
void list_tables(Ptree* t, PtJoin* j, PtList** list) {
    if (!j) return;
    if (j->kind == 0) { *list = PT_List(t, *list, j->table); return; }
    list_tables(t, j->left, list);
    list_tables(t, j->right, list);
}

uint32_t table_bits(const PtJoin* j) {
    if (!j) return 0;
    // Bit n stands for table number n, so table 3 gives 8. Numbers outside 0 to 31 give no bit,
    // which also avoids a shift wider than the word. The tables must be numbered before this is
    // called.
    if (j->kind == 0) return j->table->tabno >= 0 && j->table->tabno < 32 ? (1u << j->table->tabno) : 0;
    return table_bits(j->left) | table_bits(j->right);
}

}  // namespace

// ---- context and lexer access ----

Ptree* PT_New(STMT* stmt) {
    auto* t = static_cast<Ptree*>(STMT_TmpAlloc(stmt, sizeof(Ptree)));
    t->stmt = stmt;
    const char* q = CON_Qualifier(STMT_Connection(stmt));
    t->qualifier = given(q) ? PT_Name(t, q) : nullptr;
    return t;
}

void PT_LexInit(Ptree* t, const char* text, int length) {
    t->lex = static_cast<LEX*>(PT_Alloc(t, LEX_Size()));
    LEX_Init(t->lex, text, length);
    // A default table from an earlier text must not be applied to the columns of the new one.
    t->default_table = nullptr;
}

int PT_Nxtsym(Ptree* t) {
    const int s = LEX_NxtSym(t->lex);
    // The length check sits here, at the one place where this context advances the lexer, so a
    // cut-off literal is refused before a node can be made from it.
    if ((s == SYM_STRING || s == SYM_NUMBER) && LEX_TokenOverflow(t->lex))
        PT_SyntaxError(t, s == SYM_STRING ? "String literal longer than 255 characters"
                                          : "Number longer than 255 characters");
    return s;
}
int PT_symb(Ptree* t) { return LEX_Symb(t->lex); }
const char* PT_Token(Ptree* t) { return LEX_Token(t->lex); }
int PT_LexSave(Ptree* t) { return LEX_Save(t->lex); }
int PT_LexRestore(Ptree* t) { return LEX_Restore(t->lex); }
int PT_LexUnSave(Ptree* t) { return LEX_UnSave(t->lex); }
int PT_LexPosition(Ptree* t) { return LEX_Position(t->lex); }
void PT_LexGet(Ptree* t, char* dest, int position, int count) { LEX_Get(t->lex, dest, position, count); }
int PT_IsItUpdate(Ptree* t) { return LEX_IsItUpdate(t->lex); }
LEX* PT_Lex(Ptree* t) { return t->lex; }
const char* PT_Qualifier(Ptree* t) { return t->qualifier; }
int PT_IsItQualifier(Ptree* t) { return t->qualifier ? LEX_IsIt(t->lex, t->qualifier) : 0; }
STMT* PT_Stmt(Ptree* t) { return t->stmt; }
PTNODE* PT_RootNode(Ptree* t) { return t->root; }
void PT_SetRoot(Ptree* t, PTNODE* node) { t->root = node; }
void* PT_Alloc(Ptree* t, size_t size) { return STMT_TmpAlloc(t->stmt, size); }
// Copies the text into statement memory, so the name does not depend on the lexer's token buffer.
// The terminating zero is not written: the extra byte has to come zeroed from PT_Alloc. Null stays
// null, which callers use for an absent name part.
const char* PT_Name(Ptree* t, const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* p = static_cast<char*>(PT_Alloc(t, n + 1));
    std::memcpy(p, text, n);
    return p;
}
void PT_SetDefaultTable(Ptree* t, const char* name) { t->default_table = name; }
int IsSubqryDistinct(Ptree* t) { return CON_SubqryDistinct(STMT_Connection(t->stmt)); }
const char* PT_ErrorText(Ptree* t) { return t->errtext; }
int PT_ParamCount(Ptree* t) { return t->params; }
// Goes with PT_ParamCount: the count read before a phrase is put back when the phrase is read
// again, and PT_Param then gives its markers the same numbers.
void PT_SetParamCount(Ptree* t, int count) { t->params = count; }

PtNesting::PtNesting(Ptree* tree) : tree_(tree) {
    if (++tree_->nesting > PT_MAX_NESTING) {
        // The destructor of an object does not run when its constructor is left by an exception,
        // so the level has to be taken back here before the error is raised.
        --tree_->nesting;
        PT_SyntaxError(tree_, "Statement nested too deeply");
    }
}
PtNesting::~PtNesting() { --tree_->nesting; }

// ---- backtracking ----

int PT_Ambsetjmp(Ptree* t) {
    if (t->depth >= PT_MAX_AMB) PT_AmbiguityError(t, 106);
    return ++t->depth;
}
int PT_Amblongjmp(Ptree* t) {
    if (t->depth <= 0) PT_AmbiguityError(t, 107);
    return t->depth--;
}
int PT_Ambbufno(Ptree* t) { return t->depth; }
void PT_AmbiguityError(Ptree* t, int code) {
    PT_SyntaxError(t, code == 106 ? "Too many leading parentheses" : "Ambiguity error");
}

// ---- errors ----

void PT_SyntaxError(Ptree* t, const char* message) {
    std::string msg = message ? message : "";
    std::string token;
    const int sym = t->lex ? LEX_Symb(t->lex) : SYM_END;
    if (sym == SYM_END) {
        msg = "No statement found";
        // The semicolon serves as a marker as well: the suffix below is left out for it.
        token = ";";
    } else if (sym >= 0 && sym < 256) {
        token.assign(1, static_cast<char>(sym));
    } else if (sym == SYM_IDENT || sym == SYM_STRING) {
        token = LEX_Token(t->lex);
    } else {
        token = LEX_SymbText(sym);
    }
    if (t->lex) {
        const int pos = LEX_Position(t->lex);
        const int len = LEX_Len(t->lex);
        if (pos < len) {
            LOGMSG(STMT_Connection(t->stmt), LOG_DBG, "Syntax error position %d", pos);
            // One byte more than the 50 characters fetched, and zeroed, so the excerpt is
            // terminated.
            char around[51] = {};
            LEX_Get(t->lex, around, pos, 50);
            LOGMSG(STMT_Connection(t->stmt), LOG_DBG, "[%50.50s]", around);
        }
    }
    // The 4 stands for the space, the two parentheses and the final zero. A message of 240
    // characters with a token of 12 just fills the 256 bytes of errtext; with a token of 13 the
    // message goes out without it.
    if (token != ";" && msg.size() + token.size() + 4 <= 256) msg += " (" + token + ")";
    std::snprintf(t->errtext, sizeof t->errtext, "%s", msg.c_str());
    STMT_PostError(__FILE__, __LINE__, t->stmt, SQLSTATE_SYNTAX, 0, t->errtext);
    STMT_ErrorTrap(t->stmt);
}

// The meaning of the slots depends on the code. For table and column errors they are qualifier,
// owner, table and column; for the rest the first two are free texts. A null slot reads as empty
// text. PT_Error and PT_ErrorLong arrange the slots to suit, so a new code has to agree with
// names_a_table.
std::string PT_GenErrorMsg(int code, const char* const x[6]) {
    auto s = [&](int i) { return std::string(x[i] ? x[i] : ""); };
    auto has = [&](int i) { return given(x[i]); };
    auto table_name = [&]() {
        // With a qualifier the owner's place is kept even when it is empty, giving "Q..T", so the
        // qualifier cannot be mistaken for an owner.
        if (has(0)) return s(0) + "." + s(1) + "." + s(2);
        if (has(1)) return s(1) + "." + s(2);
        return s(2);
    };
    auto column_name = [&]() {
        if (has(0)) return s(0) + "." + s(1) + "." + s(2) + "." + s(3);
        if (has(1)) return s(1) + "." + s(2) + "." + s(3);
        if (has(2)) return s(2) + "." + s(3);
        return s(3);
    };
    char buf[600];
    switch (code) {
    case 0: return s(0) + s(1);
    case 100: std::snprintf(buf, sizeof buf, "Unknown Table '%s'", table_name().c_str()); break;
    case 101: case 102: std::snprintf(buf, sizeof buf, "Unknown Column '%s'", column_name().c_str()); break;
    case 103: std::snprintf(buf, sizeof buf, "Ambiguous Column '%s'", column_name().c_str()); break;
    case 104: return "No Columns Specified";
    case 105: return "Invalid number of columns";
    case 108: return "Invalid table type for create index.";
    case 109:
        std::snprintf(buf, sizeof buf, "Invalid DROP - '%s' not known or not defined as %s", s(0).c_str(), s(1).c_str());
        break;
    case 110: std::snprintf(buf, sizeof buf, "Table '%s' ambiguous - see log", table_name().c_str()); break;
    case 111: std::snprintf(buf, sizeof buf, "Invalid CREATE - '%s' already exists", s(0).c_str()); break;
    case 112:
        std::snprintf(buf, sizeof buf, "Invalid CREATE - '%s.%s' unknown external source", s(0).c_str(), s(1).c_str());
        break;
    case 113:
        std::snprintf(buf, sizeof buf, "Error in External Data Source setup '%s'",
                      (s(0) + "." + s(1) + "." + s(2)).c_str());
        break;
    default: std::snprintf(buf, sizeof buf, "Unknown error code %d", code); break;
    }
    return buf;
}

namespace {
bool names_a_table(int code) {
    return (code >= 100 && code <= 103) || code == 110 || code == 113;
}
}  // namespace

void PT_Error(Ptree* t, int code, const char* text1, const char* text2) {
    // For the codes that name a table or column the two texts are the table and the column.
    const char* x[6] = {};
    if (names_a_table(code)) { x[2] = text1; x[3] = text2; }
    else { x[0] = text1; x[1] = text2; }
    PT_SyntaxError(t, PT_GenErrorMsg(code, x).c_str());
}

// For codes that do not name a table the last two arguments move to the front slots, and the
// qualifier and owner are dropped, so the result matches that of PT_Error with the same two texts.
void PT_ErrorLong(Ptree* t, int code, const char* qualifier, const char* owner, const char* table,
                  const char* column) {
    const char* x[6] = {qualifier, owner, table, column, nullptr, nullptr};
    if (!names_a_table(code)) { x[0] = table; x[1] = column; x[2] = x[3] = nullptr; }
    PT_SyntaxError(t, PT_GenErrorMsg(code, x).c_str());
}

// ---- column mapping ----

void PT_AddMap(Ptree* t, PtDyadic* pair) { t->maplist = and_of(t, t->maplist, pair, 1); }
int PT_MappingOn(Ptree* t) { return t->mapping; }
void PT_SetMapping(Ptree* t, int flag) { t->mapping = flag; }

// Returns the column that replaces the given one, or the same pointer when mapping is off or no
// pair matches. Only the column name of the right-hand side is handed back, not its table.
const char* PT_MapColName(Ptree* t, const char* table, const char* column) {
    if (!t->mapping) return column;
    // The chain is left-deep: the oldest pair sits at the bottom of the left spine.
    std::vector<const PtDyadic*> pairs;
    const PTNODE* n = t->maplist;
    while (n && n->kind == SYM_AND) {
        auto* b = static_cast<const PtBool*>(n);
        pairs.push_back(static_cast<const PtDyadic*>(b->right));
        n = b->left;
    }
    // What remains below the last AND is the oldest pair itself, or the only one.
    if (n) pairs.push_back(static_cast<const PtDyadic*>(n));
    // The pairs were collected newest first, so the reverse walk tries the oldest first, and where
    // two pairs map the same column the earlier one wins.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        auto* l = static_cast<const PtColumn*>((*it)->left);
        auto* r = static_cast<const PtColumn*>((*it)->right);
        if (cbeq(l->table, table) && cbeq(l->column, column)) return r->column;
    }
    return column;
}

// ---- hints ----

PtList* PT_Hint(PtQuery* q) { return q ? q->hints : nullptr; }
void PT_SetOrdered(PtQuery* q) { q->ordered = 1; }
void PT_SetCountOnly(PtQuery* q) { q->count_only = 1; }
// Sets the index choice on tables whose correlation name or table name matches, without stopping
// at the first, so a table listed twice under its own name is set in both places. The index is
// looked up in the table's cat entry, so that has to be in place before. The word "none" is stored
// as -2, distinct from the -1 that PT_Tabref starts with.
void PT_SetTabOrder(PtQuery* q, const char* table, const char* index) {
    if (!q || !q->tabexp) return;
    for (PtList* c = q->tabexp->from; c; c = c->next) {
        auto* r = static_cast<PtTabref*>(c->item);
        if (cbeq(r->correlation, table) || cbeq(r->table, table))
            r->forced_index = cbeq(index, "none") ? -2 : CAT_GetIndByName(r->cat, index);
    }
}

// ---- joins ----

PTNODE* Join_On(Ptree* t, PtJoin* j) {
    if (!j || j->kind == 0) return nullptr;
    const int32_t required = (j->kind == ',' || j->kind == SYM_INNER) ? 1 : 0;
    PTNODE* c = and_of(t, Join_On(t, j->left), Join_On(t, j->right), required);
    return and_of(t, c, j->on, required);
}

PtList* Join_List(Ptree* t, PtJoin* j) {
    PtList* list = nullptr;
    list_tables(t, j, &list);
    return list;
}

// Gives each table the set of tables standing to the left of the outer joins around it. For (T
// LEFT JOIN U) LEFT JOIN V, numbered 0, 1 and 2, the masks are 0, 1 and 3. An inner join passes
// the mask on unchanged, so its tables depend on each other in no fixed order. The tables must
// have their numbers already.
void Join_Sequence(PtJoin* j, uint32_t mask) {
    if (!j) return;
    if (j->kind == 0) { j->table->pred_mask = mask; return; }
    Join_Sequence(j->left, mask);
    if (j->kind == SYM_LEFT || j->kind == SYM_FULL) Join_Sequence(j->right, mask | table_bits(j->left));
    else Join_Sequence(j->right, mask);
}

namespace {
void mark_on(PTNODE* n, uint32_t bits) {
    while (n) {
        switch (n->kind) {
        case SYM_OR: case SYM_AND: {
            auto* b = static_cast<PtBool*>(n);
            mark_on(b->right, bits);
            n = b->left;
            break;
        }
        case SYM_NOT: n = static_cast<PtNot*>(n)->operand; break;
        // The bits are added rather than assigned, so a predicate that is marked more than once
        // keeps the tables of the earlier marks.
        case SYM_PRIMARY: static_cast<PtPrimary*>(n)->oj_tables |= bits; return;
        default: return;
        }
    }
}
}  // namespace

// An outer join's ON condition decides whether a row of the joined (right-hand) side matches:
// even a condition on the preserved side alone must be tested where that side is joined, or it
// would drop preserved rows instead of null-extending them.
void Join_MarkOn(PtJoin* j) {
    if (!j || j->kind == 0) return;
    // With T as table 0 and U as table 1, T LEFT JOIN U ON T.A = 1 marks the predicate with 2, the
    // bit of U, although it mentions only T.
    if (j->kind == SYM_LEFT || j->kind == SYM_FULL) mark_on(j->on, table_bits(j->right));
    Join_MarkOn(j->left);
    Join_MarkOn(j->right);
}

// Records on each table which kind of outer join it is the joined side of: 1 for LEFT, 2 for FULL,
// otherwise the value passed in. The innermost join decides: in T LEFT JOIN (U JOIN V) both U and
// V get 1 through the inner join, while T keeps the value of the caller.
void Join_SetLeft(PtJoin* j, int side) {
    if (!j) return;
    if (j->kind == 0) { j->table->outer_side = side; return; }
    Join_SetLeft(j->left, side);
    Join_SetLeft(j->right, j->kind == SYM_LEFT ? 1 : j->kind == SYM_FULL ? 2 : side);
}

// Compares each pair of names once and stops at the first match, which it logs. Returns 1 for an
// empty list or a single column.
int PT_AllUnique(PtList* coldefs) {
    for (PtList* a = coldefs; a; a = a->next)
        for (PtList* b = a->next; b; b = b->next) {
            auto* x = static_cast<PtColDef*>(a->item);
            auto* y = static_cast<PtColDef*>(b->item);
            if (cbeq(x->name, y->name)) {
                LOGMSG(nullptr, LOG_WRN, "Duplicated column is %s", x->name);
                return 0;
            }
        }
    return 1;
}

// Returns 1 when the table and the index name different places. It also writes: if only the base
// is qualified, the index takes over its qualifier and owner and counts as equal, so the caller's
// index reference is complete afterwards. With neither qualified the owners are not compared.
int references_differ(PtTabref* base, PtTabref* index) {
    auto same = [](const char* a, const char* b) {
        if (!given(a) || !given(b)) return !given(a) && !given(b);
        return std::strcmp(a, b) == 0;
    };
    if (given(base->qualifier)) {
        if (given(index->qualifier))
            return !(same(base->qualifier, index->qualifier) && same(base->owner, index->owner));
        index->qualifier = base->qualifier;
        index->owner = base->owner;
        return 0;
    }
    return given(index->qualifier) ? 1 : 0;
}

// ---- constructors ----

PtSelect* PT_Select(Ptree* t, PTNODE* query, PtList* order, int32_t for_mode, PtList* for_columns) {
    auto* n = make<PtSelect>(t, SYM_SELECT);
    n->query = query;
    n->order = order;
    n->for_mode = for_mode;
    n->for_columns = for_columns;
    return n;
}

PtUnion* PT_Union(Ptree* t, int32_t all, PTNODE* left, PTNODE* right) {
    auto* n = make<PtUnion>(t, SYM_UNION);
    n->all = all;
    n->left = left;
    n->right = right;
    return n;
}

// Adds at the front and returns the new head, which the caller must keep. The old cells are not
// changed, so a head saved earlier still describes the shorter list. The item is stored as a bare
// pointer, and its type is known only to whoever reads the list.
PtList* PT_List(Ptree* t, PtList* list, void* item) {
    auto* c = static_cast<PtList*>(PT_Alloc(t, sizeof(PtList)));
    c->item = item;
    c->next = list;
    return c;
}

PtOitem* PT_Oitem(Ptree* t, PTNODE* expr, int32_t descending) {
    auto* o = static_cast<PtOitem*>(PT_Alloc(t, sizeof(PtOitem)));
    o->expr = expr;
    o->descending = descending;
    return o;
}

// Makes the block before its parts are known, so that subqueries read inside it have something to
// register with. PT_QuerySet or UpdateQuery fills it in later.
PtQuery* PT_QryNew(Ptree* t) { return make<PtQuery>(t, SYM_SELECT); }

// Fills a block made by PT_QryNew. It leaves subqueries alone on purpose, because inner blocks
// have added themselves to that list by now.
PtQuery* PT_QuerySet(Ptree* t, PtQuery* q, int32_t distinct, PtList* select, PtTabexp* tabexp,
                     PtQuery* enclosing, PtList* hints, const char* top, PtList* order) {
    q->kind = SYM_SELECT;
    q->distinct = distinct;
    q->select = select;
    q->tabexp = tabexp;
    q->enclosing = enclosing;
    q->hints = hints;
    q->top = 0;
    const int32_t top_number = top ? static_cast<int32_t>(std::strtol(top, nullptr, 10)) : 0;
    if (!enclosing) {
        // The row limit of an outermost block belongs to the statement: TOP 10 sets 10, and
        // without TOP the connection's default applies. The block's own top stays 0, and order is
        // not stored here; PT_Select has a place for the statement's ordering.
        STMT_SetMaxRows(t->stmt, top ? top_number : CON_DefaultMaxRows(STMT_Connection(t->stmt)));
    } else {
        auto* rec = static_cast<PtSubq*>(PT_Alloc(t, sizeof(PtSubq)));
        rec->query = q;
        enclosing->subqueries = PT_List(t, enclosing->subqueries, rec);
        q->top = top_number;
        q->order = order;
    }
    if (distinct) q->usage = SYM_DISTINCT;
    // Set after DISTINCT, so a block with both is marked as grouped. PT_Exists and PT_Quant may
    // overwrite the mark later, when the block turns out to be their subquery.
    if (tabexp && tabexp->group) q->usage = SYM_GROUP;
    // A subquery is walked as a part of the expression that holds it: its levels count there.
    int32_t below = 0;
    for (const PtList* l = select; l; l = l->next) below = std::max(below, depth_of(static_cast<const PtSitem*>(l->item)->expr));
    if (tabexp) below = std::max({below, depth_of(tabexp->where), depth_of(tabexp->having), deepest_nodes(tabexp->group)});
    return above(t, q, below);
}

PtSitem* PT_Sitem(Ptree* t, PTNODE* expr, const char* name) {
    auto* s = static_cast<PtSitem*>(PT_Alloc(t, sizeof(PtSitem)));
    s->expr = expr;
    s->name = name;
    return s;
}

PtTabexp* PT_Tabexp(Ptree* t, PtList* from, PTNODE* where, PtList* group, PTNODE* having) {
    auto* e = static_cast<PtTabexp*>(PT_Alloc(t, sizeof(PtTabexp)));
    e->from = from;
    e->where = where;
    e->group = group;
    e->having = having;
    return e;
}

PtTabref* PT_Tabref(Ptree* t, const char* qualifier, const char* owner, const char* table, const char* correlation) {
    auto* r = static_cast<PtTabref*>(PT_Alloc(t, sizeof(PtTabref)));
    r->qualifier = qualifier;
    r->owner = owner;
    r->table = table;
    r->correlation = correlation;
    r->forced_index = -1;
    return r;
}

PtJoin* PT_Join(Ptree* t, int32_t kind, PtJoin* left, PtJoin* right, PTNODE* on) {
    auto* j = static_cast<PtJoin*>(PT_Alloc(t, sizeof(PtJoin)));
    // A RIGHT JOIN is stored as a LEFT JOIN with its sides exchanged: T RIGHT JOIN U becomes U
    // LEFT JOIN T. The later passes therefore need no case for SYM_RIGHT. The conditions inside
    // the old left side are made optional before the swap, while the name left still refers to it.
    if (kind == SYM_RIGHT) {
        make_join_optional(left);
        std::swap(left, right);
        kind = SYM_LEFT;
    }
    j->kind = kind;
    j->left = left;
    j->right = right;
    j->on = on;
    return j;
}

PtJoin* PT_JoinTable(Ptree* t, PtTabref* table) {
    auto* j = static_cast<PtJoin*>(PT_Alloc(t, sizeof(PtJoin)));
    j->kind = 0;
    j->table = table;
    return j;
}

// Builds the boolean layer of a condition. A missing side of AND or OR leaves just the other one,
// NOT is pushed into the operand at once so that no NOT node is made here, and another kind wraps
// a bare predicate in a PRIMARY, the leaf on which negate and the join marks work.
PTNODE* PT_Predicate(Ptree* t, int32_t kind, PTNODE* left, PTNODE* right, int32_t required) {
    switch (kind) {
    case SYM_OR: case SYM_AND: {
        if (!left) return right;
        if (!right) return left;
        auto* b = make<PtBool>(t, kind);
        b->required = required;
        b->left = left;
        b->right = right;
        b->depth = deepest({left, right});   // chains of AND and OR are walked without recursion
        return b;
    }
    case SYM_NOT: return left ? negate(left) : nullptr;
    default: {
        if (!left) return nullptr;
        auto* p = make<PtPrimary>(t, SYM_PRIMARY);
        p->required = required;
        p->pred = left;
        p->oj_tables = 0;
        return above(t, p, depth_of(left));
    }
    }
}

PtComp* PT_Comp(Ptree* t, PTNODE* left, int32_t op, PTNODE* right) {
    auto* c = make<PtComp>(t, SYM_COMPARISON);
    c->op = op;
    c->left = left;
    c->right = right;
    return above(t, c, deepest({left, right}));
}

PtQuant* PT_Quant(Ptree* t, PTNODE* left, int32_t op, int32_t quantifier, PtQuery* sub) {
    auto* q = make<PtQuant>(t, SYM_QUANTIFIED);
    q->op = op;
    q->quantifier = quantifier;
    q->left = left;
    q->subquery = sub;
    // Replaces the DISTINCT or GROUP mark that PT_QuerySet may have set.
    sub->usage = SYM_QUANTIFIED;
    const bool ordering = op == '<' || op == '>' || op == SYM_LE || op == SYM_GE;
    // Only a single select item can be turned into an aggregate, and equality has no single
    // extreme value to compare with.
    if (ordering && sub->select && !sub->select->next) {
        auto* item = static_cast<PtSitem*>(sub->select->item);
        if (item->expr && !is_aggregate(item->expr)) {
            const bool below = op == '<' || op == SYM_LE;
            const bool any = quantifier == SYM_ANY;
            // Over the values 3 and 7, x < ANY holds when x is below 7, the MAX, and x < ALL when
            // x is below 3, the MIN; for > the two change places. A later NOT keeps this valid: x
            // < ALL becomes x >= ANY, which also needs the MIN.
            const int32_t fn = below ? (any ? SYM_MAX : SYM_MIN) : (any ? SYM_MIN : SYM_MAX);
            item->expr = PT_Set(t, fn, 1, item->expr);
        }
    }
    return above(t, q, deepest({left, sub}));
}

PtExists* PT_Exists(Ptree* t, PtQuery* sub) {
    auto* e = make<PtExists>(t, SYM_EXISTS);
    e->subquery = sub;
    sub->usage = SYM_EXISTS;
    return above(t, e, depth_of(sub));
}

PtBetween* PT_Between(Ptree* t, int32_t negated, PTNODE* value, PTNODE* low, PTNODE* high) {
    auto* b = make<PtBetween>(t, SYM_BETWEEN);
    b->negated = negated;
    b->value = value;
    b->low = low;
    b->high = high;
    return above(t, b, deepest({value, low, high}));
}

PtIn* PT_In(Ptree* t, int32_t negated, PTNODE* value, PtList* items) {
    auto* n = make<PtIn>(t, SYM_IN);
    n->negated = negated;
    n->value = value;
    n->items = items;
    // The items are wrapped in PtInitem, which has no depth of its own, so their expressions are
    // measured through the wrapper.
    return above(t, n, std::max(depth_of(value), deepest_initems(items)));
}

PtInitem* PT_Initem(Ptree* t, PTNODE* expr) {
    auto* i = static_cast<PtInitem*>(PT_Alloc(t, sizeof(PtInitem)));
    i->expr = expr;
    return i;
}

PTNODE* PT_Like(Ptree* t, int32_t negated, PTNODE* value, PTNODE* pattern, PTNODE* escape) {
    // The escape character the executor will use: backslash without ESCAPE; unknown (-2) when
    // the ESCAPE value is not a one-character string literal, and then the pattern is left to
    // the executor entirely (no comparison, no bounds).
    int esc = '\\';
    if (escape) {
        const auto* e = static_cast<const PtString*>(escape);
        esc = (escape->kind == SYM_STRING && std::strlen(e->text) == 1) ? static_cast<unsigned char>(e->text[0]) : -2;
    }
    if (pattern && pattern->kind == SYM_STRING && esc != -2) {
        const char* p = static_cast<PtString*>(pattern)->text;
        const bool wild = std::strpbrk(p, "%_") != nullptr;
        const bool has_escape = esc >= 0 && std::strchr(p, esc) != nullptr;
        // A pattern with neither wildcard nor escape can match only itself, so B LIKE 'abc'
        // becomes B = 'abc', and NOT LIKE becomes <>.
        if (!wild && !has_escape) return PT_Comp(t, value, negated ? int32_t(SYM_NE) : int32_t('='), pattern);
    }
    auto* l = make<PtLike>(t, SYM_LIKE);
    l->negated = negated;
    l->value = value;
    l->pattern = pattern;
    l->escape = escape;
    above(t, l, deepest({value, pattern, escape}));
    if (pattern && pattern->kind == SYM_STRING && esc != -2) {
        const char* p = static_cast<PtString*>(pattern)->text;
        std::string prefix;
        for (size_t i = 0; p[i]; ++i) {
            const int c = static_cast<unsigned char>(p[i]);
            if (c == '%' || c == '_') break;   // before the escape, as the matcher tests them
            // An escaped character joins the prefix as itself: 'ab\%c%' gives the prefix "ab%c"
            // and stops at the last percent sign. An escape at the very end has nothing to protect
            // and is taken literally by the next line.
            if (c == esc && p[i + 1]) { prefix += p[++i]; continue; }
            prefix += p[i];
        }
        // A pattern that starts with a wildcard has no prefix, and low and high stay null.
        // Otherwise they enclose the strings that begin with the prefix: 'ab%' gives "ab" and "ab"
        // followed by the byte 0xFF.
        if (!prefix.empty()) {
            l->low = PT_String(t, prefix.c_str());
            l->high = PT_String(t, (prefix + '\xff').c_str());
        }
    }
    return l;
}

PtIs* PT_Is(Ptree* t, int32_t negated, PTNODE* value) {
    auto* n = make<PtIs>(t, SYM_IS);
    n->negated = negated;
    n->value = value;
    return above(t, n, depth_of(value));
}

PtDyadic* PT_Dyadic(Ptree* t, int32_t op, PTNODE* left, PTNODE* right) {
    auto* d = make<PtDyadic>(t, op);
    d->left = left;
    d->right = right;
    return above(t, d, deepest({left, right}));
}

PtMonadic* PT_Monadic(Ptree* t, int32_t kind, PTNODE* operand) {
    auto* m = make<PtMonadic>(t, kind);
    m->operand = operand;
    return above(t, m, depth_of(operand));
}

PtParam* PT_Param(Ptree* t) {
    auto* p = make<PtParam>(t, SYM_PARAM);
    // A phrase re-read after backtracking meets its markers again: each marker is counted on
    // the statement only once, so the numbers stay those of the text.
    p->number = ++t->params;
    if (t->params > t->reported) {
        p->number = STMT_GotParam(t->stmt);
        t->reported = t->params = p->number;
    }
    return p;
}

PtString* PT_String(Ptree* t, const char* text) {
    auto* s = make<PtString>(t, SYM_STRING);
    s->text = PT_Name(t, text ? text : "");
    return s;
}

// Keeps the text of the literal and prepares its binary value in one of three forms: double for an
// exponent, numeric for a decimal point or ten and more digits, and otherwise an integer of one to
// four bytes. The opcode tells which form value points to.
PtNumber* PT_Number(Ptree* t, const char* text) {
    auto* n = make<PtNumber>(t, SYM_NUMBER);
    n->text = PT_Name(t, text);
    const size_t len = std::strlen(text);
    if (std::strchr(text, 'E')) {
        const double d = std::strtod(text, nullptr);
        auto* v = static_cast<uint8_t*>(PT_Alloc(t, sizeof d));
        std::memcpy(v, &d, sizeof d);
        n->opcode = OP_DOUBLE;
        n->length = sizeof d;
        n->value = v;
    } else if (std::strchr(text, '.') || len >= 10) {
        uint8_t buf[NUM_MAX];
        if (NUM_FromChar(text, buf) != 0) PT_SyntaxError(t, "Number out of range");
        const int k = static_cast<int>(NUM_Length(buf)) + 1;
        auto* v = static_cast<uint8_t*>(PT_Alloc(t, k));
        // Copied out of the local buffer, which ends with this block, while the node lives on.
        std::memcpy(v, buf, k);
        n->opcode = OP_NUMERIC;
        n->length = k;
        n->value = v;
    } else {
        const uint32_t value = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
        // The size follows the number of digits, not the value: 99 fits in one byte, 9999 in two
        // and 9999999 in three. So 12345 takes three bytes even though two would hold it.
        const int bytes = len <= 2 ? 1 : len <= 4 ? 2 : len <= 7 ? 3 : 4;
        auto* v = static_cast<uint8_t*>(PT_Alloc(t, 4));
        // Writes the highest byte first: 1234 becomes 04 D2.
        for (int i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
        n->opcode = OP_INT1 + (bytes - 1);
        n->length = bytes;
        n->value = v;
    }
    return n;
}

PtConstant* PT_Constant(Ptree* t, int32_t value) {
    auto* c = make<PtConstant>(t, SYM_CONSTANT);
    c->value = value;
    return c;
}

PTNODE* PT_Null(Ptree* t) { return make<PTNODE>(t, SYM_NULL); }

PtSetFn* PT_Set(Ptree* t, int32_t kind, int32_t distinct, PTNODE* operand) {
    auto* s = make<PtSetFn>(t, kind);
    s->distinct = distinct;
    s->operand = operand;
    return above(t, s, depth_of(operand));
}

PtStar* PT_Star(Ptree* t, const char* owner, const char* table) {
    auto* s = make<PtStar>(t, SYM_STAR);
    s->owner = owner;
    s->table = table;
    return s;
}

PtColumn* PT_Column(Ptree* t, const char* qualifier, const char* owner, const char* table, const char* column) {
    auto* c = make<PtColumn>(t, SYM_COLUMN);
    c->qualifier = qualifier;
    c->owner = owner;
    // The default is taken over when the node is made, so changing it later does not affect
    // columns already built. It may be null, and then the column stays without a table.
    c->table = table ? table : t->default_table;
    c->column = column;
    return c;
}

// Gives an UPDATE, INSERT or DELETE the shape of a query over its target, so the changed rows can
// be found like those of a SELECT. The target becomes the first table, with number 0, followed by
// the FROM tables in their own order: target T with FROM A, B gives T, A, B. New cells are made,
// so the caller's from list stays as it was.
PtQuery* UpdateQuery(Ptree* t, PtQuery* q, PtTabref* target, PtList* from, PTNODE* where, PtList* select) {
    std::vector<void*> tables;
    for (PtList* c = from; c; c = c->next) tables.push_back(c->item);
    PtList* list = PT_List(t, nullptr, target);
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) list = PT_List(t, list, *it);
    target->tabno = 0;
    q->kind = SYM_SELECT;
    q->select = select;
    q->tabexp = PT_Tabexp(t, list, where, nullptr, nullptr);
    return q;
}

PtUpdItem* PT_UpdateItem(Ptree* t, const char* column, PTNODE* value) {
    auto* u = static_cast<PtUpdItem*>(PT_Alloc(t, sizeof(PtUpdItem)));
    u->column = column;
    u->value = value;
    return u;
}

PtUpdate* PT_Update(Ptree* t, PtTabref* target, PtList* set, PtQuery* q, PtList* from, PTNODE* where,
                    const char* cursor) {
    auto* u = make<PtUpdate>(t, SYM_UPDATE);
    // A correlation name, when given, is the name by which the columns have to refer to the
    // target.
    const char* tname = given(target->correlation) ? target->correlation : target->table;
    PtList* select = nullptr;
    for (PtList* c = set; c; c = c->next) {
        auto* item = static_cast<PtUpdItem*>(c->item);
        // Adding at the front while walking from the front turns the order round, so the select
        // items run opposite to the set list.
        select = PT_List(t, select, PT_Sitem(t, PT_Column(t, nullptr, nullptr, tname, item->column), nullptr));
    }
    u->set = set;
    u->query = UpdateQuery(t, q, target, from, where, select);
    u->cursor = cursor;
    u->target = target;
    return u;
}

PtInsert* PT_Insert(Ptree* t, PtTabref* target, PtList* columns, PtList* values, PtQuery* select, PtList* order) {
    auto* n = make<PtInsert>(t, SYM_INSERT);
    PtList* items = nullptr;
    for (PtList* c = columns; c; c = c->next) items = PT_List(t, items, PT_Sitem(t, static_cast<PTNODE*>(c->item), nullptr));
    // Without a column list the query selects "*", which stands for the columns of the target.
    if (!columns) items = PT_List(t, nullptr, PT_Sitem(t, PT_Star(t, nullptr, nullptr), "*"));
    PtQuery* q = UpdateQuery(t, PT_QryNew(t), target, nullptr, nullptr, items);
    if (select) {
        // The source SELECT is hung below the target's query by hand, as PT_QuerySet does for a
        // block that knows its enclosing one. Both links are needed: enclosing leads outward, and
        // the subqueries entry leads inward.
        select->enclosing = q;
        auto* rec = static_cast<PtSubq*>(PT_Alloc(t, sizeof(PtSubq)));
        rec->query = select;
        q->subqueries = PT_List(t, q->subqueries, rec);
    }
    n->target = target;
    n->columns = columns;
    n->values = values;
    n->select = select;
    n->query = q;
    n->order = order;
    return n;
}

PtDelete* PT_Delete(Ptree* t, PtTabref* target, PtQuery* q, PTNODE* where, const char* cursor) {
    auto* d = make<PtDelete>(t, SYM_DELETE);
    // A DELETE needs no column values, only the rows, so the constant 0 serves as the single
    // select item.
    PtList* select = PT_List(t, nullptr, PT_Sitem(t, PT_Number(t, "0"), nullptr));
    d->query = UpdateQuery(t, q, target, nullptr, where, select);
    d->cursor = cursor;
    d->target = target;
    return d;
}

// The name parts are copied out of the table reference, which is not kept; a correlation name on
// it would be lost.
PtCreTab* PT_CreTab(Ptree* t, int32_t definition, PtTabref* table, PtList* coldefs, int32_t temp) {
    auto* c = make<PtCreTab>(t, SYM_CREATE);
    c->subkind = SYM_TABLE;
    c->definition = definition;
    c->name = table->table;
    c->coldefs = coldefs;
    c->qualifier = table->qualifier;
    c->owner = table->owner;
    c->temp = temp;
    return c;
}

PtColDef* PT_ColDef(Ptree* t, const char* name, int32_t sqltype, int32_t precision, int32_t scale, int32_t attribute) {
    auto* c = static_cast<PtColDef*>(PT_Alloc(t, sizeof(PtColDef)));
    c->name = name;
    c->sqltype = sqltype;
    c->precision = precision;
    c->scale = scale;
    c->attribute = attribute;
    return c;
}

PtCreInd* PT_CreInd(Ptree* t, int32_t definition, int32_t unique, PtTabref* index, PtTabref* base, PtList* parts,
                    int32_t dummy) {
    auto* c = make<PtCreInd>(t, SYM_CREATE);
    c->subkind = SYM_INDEX;
    c->definition = definition;
    c->unique = unique;
    c->index = index;
    c->base = base;
    c->parts = parts;
    c->dummy = dummy;
    return c;
}

PtIndPart* PT_IndPart(Ptree* t, const char* name, int32_t descending) {
    auto* p = static_cast<PtIndPart*>(PT_Alloc(t, sizeof(PtIndPart)));
    p->name = name;
    p->descending = descending;
    return p;
}

PtCreView* PT_CreView(Ptree* t, const char* name, PtList* columns, PtSelect* select, const char* text, int32_t check) {
    auto* v = make<PtCreView>(t, SYM_CREATE);
    v->subkind = SYM_VIEW;
    v->name = name;
    v->columns = columns;
    v->select = select;
    v->text = text;
    v->check = check;
    return v;
}

PtDrop* PT_Drop(Ptree* t, int32_t subkind, const char* name, const char* qualifier, const char* owner,
                int32_t definition) {
    auto* d = make<PtDrop>(t, SYM_DROP);
    d->subkind = subkind;
    d->name = name;
    d->qualifier = qualifier;
    d->owner = owner;
    d->definition = definition;
    return d;
}

PtAlter* PT_Alter(Ptree* t, const char* name, PtColDef* coldef) {
    auto* a = make<PtAlter>(t, SYM_ALTER);
    a->name = name;
    a->coldef = coldef;
    return a;
}

PtGrant* PT_Grant(Ptree* t, int32_t flags, PtTabref* table, PtList* columns, PtList* grantees) {
    auto* g = make<PtGrant>(t, SYM_GRANT);
    g->flags = flags;
    g->table = table;
    g->columns = columns;
    g->grantees = grantees;
    return g;
}

PtRevoke* PT_Revoke(Ptree* t, int32_t flags, PtTabref* table, PtList* grantees) {
    auto* r = make<PtRevoke>(t, SYM_REVOKE);
    r->flags = flags;
    r->table = table;
    r->grantees = grantees;
    return r;
}

PtLock* PT_Lock(Ptree* t, int32_t kind, int32_t mode, PtTabref* table) {
    auto* l = make<PtLock>(t, kind);
    l->mode = mode;
    l->table = table;
    return l;
}

PtEscape* PT_ODBCExt(Ptree* t, int32_t escape_kind, void* body) {
    auto* e = make<PtEscape>(t, SYM_ESCAPE_NODE);
    e->escape_kind = escape_kind;
    e->body = body;
    // For kind 406 the body is read as a PtFunction, which has no depth field, so the level is
    // counted from its arguments. The other kinds keep depth 0.
    if (escape_kind == 406 && body) above(t, e, deepest_nodes(static_cast<const PtFunction*>(body)->args));
    return e;
}

PtFunction* PT_Function(Ptree* t, int32_t funcno, PtList* args) {
    auto* f = static_cast<PtFunction*>(PT_Alloc(t, sizeof(PtFunction)));
    f->funcno = funcno;
    f->args = args;
    return f;
}

int PT_ListCount(const PtList* list) {
    int n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

// Position 0 is the oldest item, which sits at the end of the links. In a list of three, position
// 0 takes two steps and position 2 none. A position outside the list gives null.
void* PT_ListAt(const PtList* list, int position) {
    const int n = PT_ListCount(list);
    if (position < 0 || position >= n) return nullptr;
    for (int i = n - 1; i > position; --i) list = list->next;
    return list->item;
}
