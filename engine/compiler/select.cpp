// select.cpp - the SELECT grammar: query blocks, FROM clauses with joins, conditions, value
// expressions and names; reused by the DML/DDL grammar and the escape clauses.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/util.h"
#include "engine/compiler/lex.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/symbols.h"
#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/compiler/odbc.h"

namespace {

// Single characters are their own symbol codes, so '<', '=' and '>' are compared directly with
// what PT_symb returns; the two-character operators have SYM_ codes.
bool is_comp_op(int s) {
    return s == '<' || s == '=' || s == '>' || s == SYM_NE || s == SYM_LE || s == SYM_GE;
}

// Used when the subquery stands on the left: (SELECT ...) < a is stored as a > (SELECT ...),
// because a PtQuant keeps its subquery on the right. '=' and SYM_NE read the same both ways and
// fall to the default.
int32_t mirror(int32_t op) {
    switch (op) {
    case '<': return '>';
    case '>': return '<';
    case SYM_LE: return SYM_GE;
    case SYM_GE: return SYM_LE;
    default: return op;
    }
}

// Saves the lexer position before a '(' that may open a subquery. Returns whether it saved.
bool save_at_paren(Ptree* t) { return PT_LexSave(t) == 0; }

// A failed save is reported here and not when it happens, since it matters only once the lexer has
// to go back to the '('.
void restore_or_fail(Ptree* t, bool saved) {
    if (!saved) PT_AmbiguityError(t, 106);
    if (PT_LexRestore(t) != 0) PT_AmbiguityError(t, 107);
}

// Going on without a restore needs no saved position, so a failed save is tolerated here; a
// successful one must be dropped or it would stay on the lexer's save stack.
void unsave_or_fail(Ptree* t, bool saved) {
    if (saved && PT_LexUnSave(t) != 0) PT_AmbiguityError(t, 107);
}

PTNODE* predicate(Ptree* t, PtQuery* q);
PTNODE* boolean_primary(Ptree* t, PtQuery* q, int required);

// Reads both parentheses. Where the '(' had to be consumed to look for SELECT behind it,
// partial_subquery is called instead.
PtQuery* subquery(Ptree* t, PtQuery* q) {
    CheckFor(t, '(');
    PtQuery* sub = query_specification(t, q);
    CheckFor(t, ')');
    return sub;
}

// NOT covers only the primary that follows: NOT a = 1 AND b = 2 negates a = 1 alone, because the
// AND is left to boolean_term.
PTNODE* boolean_factor(Ptree* t, PtQuery* q, int required) {
    if (PT_symb(t) == SYM_NOT) {
        PT_Nxtsym(t);
        return PT_Predicate(t, SYM_NOT, boolean_primary(t, q, required), nullptr, required);
    }
    return boolean_primary(t, q, required);
}

// AND binds tighter than OR because search_condition calls this rule for each of its operands.
// Chains grow to the left: a AND b AND c becomes (a AND b) AND c.
PTNODE* boolean_term(Ptree* t, PtQuery* q, int required) {
    PTNODE* left = boolean_factor(t, q, required);
    while (PT_symb(t) == SYM_AND) {
        PT_Nxtsym(t);
        left = PT_Predicate(t, SYM_AND, left, boolean_factor(t, q, required), required);
    }
    return left;
}

// '(' opens either a condition or a value expression: the condition is tried first under a
// backtracking level; a curable error inside brings the lexer back to the '(' and the phrase is
// read again as a predicate with a parenthesised operand.
PTNODE* boolean_primary(Ptree* t, PtQuery* q, int required) {
    if (PT_symb(t) == '(') {
        LEX* lex = PT_Lex(t);
        // Counted before this rule makes its own save, so that saves + 1 below means "keep mine,
        // drop those an abandoned attempt left above it".
        const int saves = LEX_SaveCount(lex);
        const bool saved = save_at_paren(t);
        PT_Nxtsym(t);
        // A subquery is an operand and not a condition, so there is nothing to try: the lexer goes
        // back to the '(' and predicate reads it.
        if (PT_symb(t) == SYM_SELECT) {
            restore_or_fail(t, saved);
        } else {
            if (!saved) PT_AmbiguityError(t, 106);
            // The attempt may number parameter markers and add subquery records before it fails.
            // Both states are noted here so that the second reading starts from the same point. In
            // (? + 1) > a the marker is read twice; without the reset it would be parameter 2 on
            // the second reading.
            const int params = PT_ParamCount(t);
            PtList* subqueries = q ? q->subqueries : nullptr;
            const int level = PT_Ambsetjmp(t);
            bool reread = false;
            try {
                PTNODE* c = search_condition(t, q, required);
                CheckFor(t, ')');
                // On success the level is closed here and the saved position dropped. On
                // backtracking sel_synerror has already closed the level before throwing, so the
                // handler must not close it again.
                PT_Amblongjmp(t);
                if (PT_LexUnSave(t) != 0) PT_AmbiguityError(t, 107);
                return c;
            } catch (const PtBacktrack& b) {
                // A backtrack that belongs to another tree or level is passed on. ErrorTrap is not
                // caught here, so an error raised through PT_SyntaxError, a missing ')' for
                // example, ends the statement without a second reading.
                if (b.tree != t || b.level != level) throw;
                reread = true;
            }
            if (reread) {
                // The order matters: positions saved inside the abandoned attempt lie above this
                // rule's own and must go first, or the restore would return to one of them and not
                // to the '('.
                LEX_DropSavesAbove(lex, saves + 1);
                if (PT_LexRestore(t) != 0) PT_AmbiguityError(t, 107);
                PT_SetParamCount(t, params);
                // Lists hold the newest item first, so putting the old head back cuts off whatever
                // the attempt added in front of it.
                if (q) q->subqueries = subqueries;
            }
        }
    }
    // Reached for a phrase without a leading '(', for one that opens with a subquery, and for one
    // being read again after a failed attempt as a condition.
    return PT_Predicate(t, SYM_PRIMARY, predicate(t, q), nullptr, required);
}

// Reads one operand, then lets the symbol behind it choose the predicate. A leading subquery is
// kept in lsub with left null; it is accepted only in a plain comparison with a value, and the
// other forms refuse it.
PTNODE* predicate(Ptree* t, PtQuery* q) {
    int s = PT_symb(t);
    // $MAP(a, b) is written where a condition may stand but only registers a column pair. It
    // yields no predicate, so callers must expect a null result.
    if (s == SYM_IDENT && cbeq(PT_Token(t), "$MAP")) {
        CheckNext(t, '(');
        PTNODE* l = column_specification(t, nullptr);
        CheckFor(t, ',');
        PTNODE* r = column_specification(t, nullptr);
        CheckFor(t, ')');
        PT_AddMap(t, PT_Dyadic(t, 0, l, r));
        return nullptr;
    }
    if (s == SYM_EXISTS) {
        PT_Nxtsym(t);
        return PT_Exists(t, subquery(t, q));
    }

    PTNODE* left = nullptr;
    PtQuery* lsub = nullptr;
    if (s == '(') {
        // One symbol beyond the '(' decides. If it is not SELECT, the '(' has to be given back,
        // since it may enclose only the first factor: in (a + b) * 2 > 5 value_expression must see
        // the whole left side.
        const bool saved = save_at_paren(t);
        PT_Nxtsym(t);
        if (PT_symb(t) == SYM_SELECT) {
            unsave_or_fail(t, saved);
            lsub = partial_subquery(t, q);
        } else {
            restore_or_fail(t, saved);
            left = value_expression(t);
        }
    } else {
        left = value_expression(t);
    }

    s = PT_symb(t);
    if (s == SYM_IS) {
        if (lsub) sel_synerror(t, "unknown predicate");
        int negated = 0;
        if (PT_Nxtsym(t) == SYM_NOT) { negated = 1; PT_Nxtsym(t); }
        CheckFor(t, SYM_NULL);
        return PT_Is(t, negated, left);
    }
    int negated = 0;
    // Accepts the infix NOT of NOT BETWEEN, NOT IN and NOT LIKE. IS carries its NOT behind it, and
    // a comparison takes none, so a NOT < b is refused.
    if (s == SYM_NOT) {
        s = PT_Nxtsym(t);
        if (s == SYM_IS) sel_synerror(t, "unknown predicate");
        if (is_comp_op(s)) sel_synerror(t, "invalid use of NOT");
        negated = 1;
    }
    if (is_comp_op(s)) {
        const int32_t op = s;
        s = PT_Nxtsym(t);
        if (s == SYM_ALL || s == SYM_ANY || s == SYM_SOME) {
            // SOME is stored as ANY, so readers of the tree meet only one of the two spellings.
            const int32_t quant = s == SYM_ALL ? SYM_ALL : SYM_ANY;
            PT_Nxtsym(t);
            PtQuery* rsub = subquery(t, q);
            if (lsub) sel_synerror(t, "cannot use subquery on both sides of comparison operator");
            return PT_Quant(t, left, op, quant, rsub);
        }
        PTNODE* right = nullptr;
        if (s == '(') {
            const bool saved = save_at_paren(t);
            PT_Nxtsym(t);
            if (PT_symb(t) == SYM_SELECT) {
                unsave_or_fail(t, saved);
                PtQuery* rsub = partial_subquery(t, q);
                if (lsub) sel_synerror(t, "cannot use subquery on both sides of comparison operator");
                return PT_Quant(t, left, op, SYM_SINGLEROW, rsub);
            }
            restore_or_fail(t, saved);
            PT_Nxtsym(t);
            PtNesting guard(t);
            right = value_expression(t);
            CheckFor(t, ')');
        } else {
            right = value_expression(t);
        }
        // The subquery moves to the right side and the operator is turned round to keep the
        // meaning: (SELECT ...) >= a becomes a <= (SELECT ...).
        if (lsub) return PT_Quant(t, right, mirror(op), SYM_SINGLEROW, lsub);
        return PT_Comp(t, left, op, right);
    }
    if (lsub) sel_synerror(t, "unknown predicate");
    switch (s) {
    case SYM_BETWEEN: {
        PT_Nxtsym(t);
        PTNODE* low = value_expression(t);
        CheckFor(t, SYM_AND);
        PTNODE* high = value_expression(t);
        return PT_Between(t, negated, left, low, high);
    }
    case SYM_IN: {
        CheckNext(t, '(');
        if (PT_symb(t) == SYM_SELECT) {
            PtQuery* sub = partial_subquery(t, q);
            // IN over a subquery has no node of its own: a IN (SELECT ...) becomes a = ANY, and a
            // NOT IN (SELECT ...) becomes a <> ALL. The negation is thus held in the operator and
            // quantifier together.
            return PT_Quant(t, left, negated ? int32_t(SYM_NE) : int32_t('='), negated ? SYM_ALL : SYM_ANY, sub);
        }
        PtList* items = nullptr;
        for (;;) {
            items = PT_List(t, items, PT_Initem(t, value_expression(t)));
            if (PT_symb(t) != ',') break;
            PT_Nxtsym(t);
        }
        CheckFor(t, ')');
        return PT_In(t, negated, left, items);
    }
    case SYM_LIKE: {
        PT_Nxtsym(t);
        PTNODE* pattern = value_expression(t);
        PTNODE* escape = nullptr;
        // The escape character may be given plainly or inside braces, as in LIKE 'x' {ESCAPE '!'};
        // a brace that was opened must be closed.
        bool brace = false;
        if (PT_symb(t) == SYM_LBRACE) { brace = true; PT_Nxtsym(t); }
        if (PT_symb(t) == SYM_ESCAPE) {
            PT_Nxtsym(t);
            escape = value_specification(t);
        }
        if (brace) CheckFor(t, SYM_RBRACE);
        return PT_Like(t, negated, left, pattern, escape);
    }
    default:
        // This is what usually sends boolean_primary back. For (a + b) > 3 the attempt reads a + b
        // as an operand, finds ')' where an operator should be, and the error raised here returns
        // the lexer to the '('.
        sel_synerror(t, "unknown predicate");
    }
}

PTNODE* primary(Ptree* t);

// A unary plus leaves no node. The sign binds tighter than multiplication, so -a * b is (-a) * b,
// and one sign at most is taken before a primary.
PTNODE* factor(Ptree* t) {
    const int s = PT_symb(t);
    if (s == '+') { PT_Nxtsym(t); return primary(t); }
    if (s == '-') { PT_Nxtsym(t); return PT_Monadic(t, SYM_UMINUS, primary(t)); }
    return primary(t);
}

// Concatenation shares the level of '*', '/' and '%', so a + b || c is read as a + (b || c).
// Operators of this level group from the left.
PTNODE* term(Ptree* t) {
    PTNODE* left = factor(t);
    for (int s = PT_symb(t); s == '*' || s == '/' || s == '%' || s == SYM_CONCAT; s = PT_symb(t)) {
        PT_Nxtsym(t);
        left = PT_Dyadic(t, s, left, factor(t));
    }
    return left;
}

PTNODE* set_function(Ptree* t) {
    const int kind = PT_symb(t);
    PT_Nxtsym(t);
    CheckFor(t, '(');
    // COUNT(*) gets a star node as its operand, so the operand is not null in this form either.
    if (kind == SYM_COUNT && PT_symb(t) == '*') {
        PT_Nxtsym(t);
        CheckFor(t, ')');
        return PT_Set(t, SYM_COUNT, 0, PT_Star(t, nullptr, nullptr));
    }
    int distinct = 0;
    PTNODE* operand;
    if (PT_symb(t) == SYM_DISTINCT) {
        // The '*' must be refused here, because column_specification would accept it as a star.
        // After DISTINCT only a column reference is allowed, while the other form takes a full
        // expression.
        if (PT_Nxtsym(t) == '*') PT_SyntaxError(t, "Invalid use of COUNT");
        operand = column_specification(t, nullptr);
        distinct = 1;
    } else {
        Ignore(t, SYM_ALL);
        operand = value_expression(t);
    }
    // Duplicates cannot change an extreme: the maximum of 3, 3, 1 is that of 3, 1. MAX and MIN are
    // therefore marked distinct whether or not the text says so.
    if (kind == SYM_MAX || kind == SYM_MIN) distinct = 1;
    CheckFor(t, ')');
    return PT_Set(t, kind, distinct, operand);
}

PTNODE* column_rest(Ptree* t, const char* first, bool separator_taken);

PTNODE* primary(Ptree* t) {
    switch (PT_symb(t)) {
    case '(': {
        PT_Nxtsym(t);
        PTNODE* e = value_expression(t);
        CheckFor(t, ')');
        return e;
    }
    case '?': case SYM_NUMBER: case SYM_CONSTANT: case SYM_LBRACE: case SYM_ESC_OPEN:
        return value_specification(t);
    // A quoted token is a name if a separator follows it and a literal otherwise, so its text is
    // taken before the lexer moves on to look. In both name cases the separator is still the
    // current symbol, and column_rest steps over it.
    case SYM_STRING: {
        const char* text = PT_Name(t, PT_Token(t));
        PT_Nxtsym(t);
        if (PT_symb(t) == '.') return column_rest(t, text, false);
        if (PT_IsItQualifier(t)) return column_rest(t, text, true);
        return PT_String(t, text);
    }
    case SYM_NULL: PT_Nxtsym(t); return PT_Null(t);
    case SYM_COUNT: case SYM_AVG: case SYM_MAX: case SYM_MIN: case SYM_SUM: return set_function(t);
    case SYM_IDENT_CURRENT: PT_Nxtsym(t); return PT_Set(t, SYM_IDENT_CURRENT, 0, PT_Null(t));
    // Whatever is left must be a name or '*'. Anything else fails in get_user_name with "Name
    // expected", which is not curable by backtracking.
    default: return column_specification(t, nullptr);
    }
}

// The names after the first name of a column reference. separator_taken: the qualifier
// separator behind the first name has already been consumed.
PTNODE* column_rest(Ptree* t, const char* first, bool separator_taken) {
    // Holds up to four names in written order, and the result is assigned from the right: a.b.c
    // gives column c, table b, owner a and no qualifier. The alternative separator tested by
    // PT_IsItQualifier is recognised only behind the first name.
    const char* parts[4] = {first};
    int n = 1;
    bool star = false;
    while (n < 4) {
        if (separator_taken) { separator_taken = false; PT_Nxtsym(t); }
        else if (PT_symb(t) == '.') PT_Nxtsym(t);
        else if (n == 1 && PT_IsItQualifier(t)) PT_Nxtsym(t);
        else break;
        if (PT_symb(t) == '*') { PT_Nxtsym(t); star = true; break; }
        parts[n++] = get_user_name(t);
    }
    // With a star the last name read is the table, not a column: o.t.* gives owner o and table t.
    if (star) return PT_Star(t, n >= 2 ? parts[n - 2] : nullptr, parts[n - 1]);
    return PT_Column(t, n >= 4 ? parts[n - 4] : nullptr, n >= 3 ? parts[n - 3] : nullptr,
                     n >= 2 ? parts[n - 2] : nullptr, parts[n - 1]);
}

bool is_join_type(int s) {
    return s == ',' || s == SYM_LEFT || s == SYM_RIGHT || s == SYM_FULL || s == SYM_INNER;
}

PtJoin* join_expression(Ptree* t, PtQuery* q, int optional);

// Parentheses only group: the inner join node is returned as it is, and the optional flag is
// handed through to it.
PtJoin* join_primary(Ptree* t, PtQuery* q, int optional) {
    if (PT_symb(t) == '(') {
        PtNesting guard(t);
        PT_Nxtsym(t);
        PtJoin* j = join_expression(t, q, optional);
        CheckFor(t, ')');
        return j;
    }
    return PT_JoinTable(t, table_reference(t));
}

// The right operand is read by a recursive call, so ON clauses close from the inside: in a LEFT
// JOIN b INNER JOIN c ON x ON y, x belongs to b and c, and y to the outer join. Commas are also
// taken here, which makes a, b, c a join of a with (b, c). The nesting guard bounds this
// recursion.
PtJoin* join_term(Ptree* t, PtQuery* q, int optional) {
    PtNesting guard(t);
    int opener = 0;
    if (PT_symb(t) == SYM_LBRACE || PT_symb(t) == SYM_ESC_OPEN) {
        opener = ODBC_Initiator(t);
        if (!cbeq(PT_Token(t), "oj")) PT_SyntaxError(t, "outer join extension expected");
        PT_Nxtsym(t);
    }
    PtJoin* left = join_primary(t, q, optional);
    for (int s = PT_symb(t); is_join_type(s); s = PT_symb(t)) {
        // A comma list stays allowed in an UPDATE; only the keyword joins are refused.
        if (s != ',' && PT_IsItUpdate(t)) PT_SyntaxError(t, "JOIN inside an UPDATE statement is not supported");
        PT_Nxtsym(t);
        if (s == SYM_LEFT || s == SYM_RIGHT || s == SYM_FULL) {
            Ignore(t, SYM_OUTER);
            Ignore(t, SYM_JOIN);
        } else if (s == SYM_INNER) {
            Ignore(t, SYM_JOIN);
        }
        const int right_optional = (s == SYM_LEFT || s == SYM_RIGHT || s == SYM_FULL) ? 1 : 0;
        PtJoin* right = join_term(t, q, right_optional);
        PTNODE* on = nullptr;
        if (s != ',') {
            CheckFor(t, SYM_ON);
            // Conditions of outer joins are passed as not required, since a row that fails them
            // may still appear. An inner join's ON is required unless this term was itself called
            // as an optional operand.
            on = search_condition(t, q, (s == SYM_INNER && !optional) ? 1 : 0);
        }
        left = PT_Join(t, s, left, right, on);
    }
    if (opener) ODBC_Terminator(t, opener);
    return left;
}

PtJoin* join_expression(Ptree* t, PtQuery* q, int optional) {
    PtJoin* left = join_term(t, q, optional);
    // join_term takes plain commas itself, so this loop serves a comma behind a closed escape, as
    // in {oj a LEFT JOIN b ON x}, c.
    while (PT_symb(t) == ',') {
        PT_Nxtsym(t);
        left = PT_Join(t, ',', left, join_term(t, q, optional), nullptr);
    }
    return left;
}

// Any word other than FROM and AS may name a select item without AS, keywords included, because
// the test looks at the first letter and not at the symbol. SELECT a count FROM t names the item
// count.
bool can_start_alias(Ptree* t) {
    const int s = PT_symb(t);
    if (s == SYM_STRING) return true;
    const char* tok = PT_Token(t);
    return LEX_IsLetter(static_cast<unsigned char>(tok[0])) && s != SYM_FROM && s != SYM_AS;
}

std::string format_int(const char* fmt, int value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace

// ---- helpers ----

const char* get_user_name(Ptree* t) {
    const int s = PT_symb(t);
    const char* tok = PT_Token(t);
    const char* name;
    if (s == SYM_STRING) {
        name = PT_Name(t, tok);
    } else if (LEX_IsLetter(static_cast<unsigned char>(tok[0]))) {
        const size_t n = std::strlen(tok);
        char* p = static_cast<char*>(PT_Alloc(t, n + 1));
        size_t k = 0;
        for (size_t i = 0; i < n; ++i)
            if (tok[i] != '\\') p[k++] = tok[i];
        name = p;
    } else {
        PT_SyntaxError(t, "Name expected");
    }
    PT_Nxtsym(t);
    return name;
}

const char* get_user_name_lcase(Ptree* t) {
    char* name = const_cast<char*>(get_user_name(t));
    // ASCII only, so the result does not depend on the process locale.
    for (char* p = name; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return name;
}

const char* get_token(Ptree* t) {
    const char* tok = PT_Name(t, PT_Token(t));
    PT_Nxtsym(t);
    return tok;
}

// Returns the symbol after the expected one. Where a comma is expected the word IN also passes, so
// a IN b can stand for a, b in an argument list. A mismatch is a final syntax error even while a
// backtracking level is open.
int CheckFor(Ptree* t, int symbol) {
    const int s = PT_symb(t);
    if (s == symbol || (symbol == ',' && s == SYM_IN)) return PT_Nxtsym(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "'%s' expected here", LEX_SymbText(symbol));
    PT_SyntaxError(t, buf);
}

// Steps over the current symbol without looking at it, so the caller must already have recognised
// it.
int CheckNext(Ptree* t, int symbol) {
    PT_Nxtsym(t);
    return CheckFor(t, symbol);
}

void Ignore(Ptree* t, int symbol) {
    if (PT_symb(t) == symbol) PT_Nxtsym(t);
}

void sel_synerror(Ptree* t, const char* message) {
    // Use this and not PT_SyntaxError for errors that another reading of an open parenthesis could
    // cure. The level is closed before the throw, and its number lets the right boolean_primary
    // recognise the exception. The message is lost then; the second reading reports its own error.
    if (PT_Ambbufno(t) > 0) {
        const int level = PT_Amblongjmp(t);
        throw PtBacktrack{t, level};
    }
    PT_SyntaxError(t, message);
}

// ---- rules ----

PtSelect* ParseSelect(Ptree* t) {
    PTNODE* q = query_expression(t);
    int32_t for_mode = 0;
    PtList* for_columns = nullptr;
    // The FOR clause is looked for before ORDER BY. The ORDER BY read here applies to the whole
    // expression, unions included.
    if (PT_symb(t) == SYM_FOR) {
        if (PT_Nxtsym(t) == SYM_READ) {
            CheckNext(t, SYM_ONLY);
            for_mode = SYM_FOR_READONLY;
        } else {
            CheckFor(t, SYM_UPDATE);
            for_mode = SYM_FOR_UPDATE;
            if (PT_symb(t) == SYM_OF) {
                PT_Nxtsym(t);
                for_columns = column_list(t);
            }
        }
    }
    PtList* order = nullptr;
    if (PT_symb(t) == SYM_ORDER) {
        CheckNext(t, SYM_BY);
        order = sort_specification(t);
    }
    return PT_Select(t, q, order, for_mode, for_columns);
}

// Unions group from the left, so a UNION b UNION ALL c is (a UNION b) UNION ALL c; parentheses in
// query_term change that.
PTNODE* query_expression(Ptree* t) {
    PTNODE* left = query_term(t);
    while (PT_symb(t) == SYM_UNION) {
        int all = 0;
        if (PT_Nxtsym(t) == SYM_ALL) { all = 1; PT_Nxtsym(t); }
        left = PT_Union(t, all, left, query_term(t));
    }
    return left;
}

PTNODE* query_term(Ptree* t) {
    if (PT_symb(t) == '(') {
        PtNesting guard(t);
        PT_Nxtsym(t);
        PTNODE* q = query_expression(t);
        CheckFor(t, ')');
        return q;
    }
    // Branches of a union have no enclosing block. Subqueries call query_specification directly,
    // so a UNION inside one is stopped by the check for its ')'.
    return query_specification(t, nullptr);
}

PtQuery* query_specification(Ptree* t, PtQuery* enclosing) {
    PtNesting guard(t);
    CheckFor(t, SYM_SELECT);
    PtList* hints = nullptr;
    while (PT_symb(t) == SYM_HINT) {
        hints = PT_List(t, hints, PT_String(t, PT_Token(t)));
        PT_Nxtsym(t);
    }
    const char* top = nullptr;
    if (PT_symb(t) == SYM_TOP) {
        PT_Nxtsym(t);
        top = get_token(t);
    }
    int distinct = 0;
    if (PT_symb(t) == SYM_DISTINCT) { distinct = 1; PT_Nxtsym(t); }
    else Ignore(t, SYM_ALL);
    if (enclosing && IsSubqryDistinct(t)) distinct = 1;
    // The block is created before its clauses are read, because conditions inside them need it as
    // the enclosing block of their subqueries. PT_QuerySet fills it in at the end.
    PtQuery* q = PT_QryNew(t);
    PtList* select = select_list(t, q);
    PtTabexp* tabexp = table_expression(t, q);
    PtList* order = nullptr;
    // Only a subquery reads its own ORDER BY. At top level the clause is left in place for
    // ParseSelect.
    if (enclosing && PT_symb(t) == SYM_ORDER) {
        CheckNext(t, SYM_BY);
        order = sort_specification(t);
    }
    return PT_QuerySet(t, q, distinct, select, tabexp, enclosing, hints, top, order);
}

PtList* select_list(Ptree* t, PtQuery* q) {
    (void)q;
    PtList* list = nullptr;
    for (;;) {
        PTNODE* e;
        if (PT_symb(t) == SYM_NULL) { PT_Nxtsym(t); e = PT_Null(t); }
        else e = value_expression(t);
        const char* name = nullptr;
        // Both forms are tried in turn, so a name given with AS replaces one written before it.
        if (PT_symb(t) != SYM_AS && can_start_alias(t)) name = get_user_name(t);
        if (PT_symb(t) == SYM_AS) {
            PT_Nxtsym(t);
            name = get_user_name(t);
        }
        list = PT_List(t, list, PT_Sitem(t, e, name));
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    return list;
}

PtTabexp* table_expression(Ptree* t, PtQuery* q) {
    CheckFor(t, SYM_FROM);
    // Receives the ON conditions of the joins, which are then combined with WHERE into one
    // condition. They are parsed with FROM, so their parameter markers are numbered before those
    // of WHERE, as in the text.
    PTNODE* on = nullptr;
    PtList* from = PT_FromSpecification(t, q, &on, 0);
    PTNODE* where = nullptr;
    if (PT_symb(t) == SYM_WHERE) {
        PT_Nxtsym(t);
        where = search_condition(t, q, 1);
    }
    where = PT_Predicate(t, SYM_AND, where, on, 1);
    PtList* group = nullptr;
    if (PT_symb(t) == SYM_GROUP) {
        CheckNext(t, SYM_BY);
        const bool limited = !CON_IgnoreMaximumGroupBy(STMT_Connection(PT_Stmt(t)));
        int count = 0;
        for (;;) {
            // The check precedes the reading, so item 65 is refused before it is parsed. When the
            // connection lifts the limit, the count is not advanced at all.
            if (limited && ++count > PT_MAX_GROUP)
                PT_SyntaxError(t, format_int("Maximum number of GROUP BY columns (%d) exceeded", PT_MAX_GROUP).c_str());
            PTNODE* item;
            // A leading number is taken alone as the whole item; no operator is read behind it.
            if (PT_symb(t) == SYM_NUMBER) { item = PT_Number(t, PT_Token(t)); PT_Nxtsym(t); }
            else item = value_expression(t);
            group = PT_List(t, group, item);
            if (PT_symb(t) != ',') break;
            PT_Nxtsym(t);
        }
    }
    PTNODE* having = nullptr;
    if (PT_symb(t) == SYM_HAVING) {
        PT_Nxtsym(t);
        having = search_condition(t, q, 1);
    }
    return PT_Tabexp(t, from, where, group, having);
}

// Returns the tables newest first and hands back the joins' ON conditions through on. Tables are
// numbered before the Join_ helpers run, because the masks those set use the table number as bit
// position.
PtList* PT_FromSpecification(Ptree* t, PtQuery* q, PTNODE** on, int first_table) {
    PtJoin* j = join_expression(t, q, 0);
    *on = Join_On(t, j);
    PtList* list = Join_List(t, j);
    const int n = PT_ListCount(list);
    // The list starts with the last table written, so numbers count down: with first_table 0 and
    // three tables the cells get 2, 1, 0, and the first table in the text is 0.
    int number = first_table + n - 1;
    for (PtList* c = list; c; c = c->next) static_cast<PtTabref*>(c->item)->tabno = number--;
    if (*on) Join_Sequence(j, 0);
    Join_SetLeft(j, 0);
    Join_MarkOn(j);
    return list;
}

// OR binds loosest: a OR b AND c becomes a OR (b AND c). The guard stands here because
// parenthesised conditions come back through this rule.
PTNODE* search_condition(Ptree* t, PtQuery* q, int required) {
    PtNesting guard(t);
    PTNODE* left = boolean_term(t, q, required);
    while (PT_symb(t) == SYM_OR) {
        PT_Nxtsym(t);
        left = PT_Predicate(t, SYM_OR, left, boolean_term(t, q, required), required);
    }
    return left;
}

// Operators of equal rank group from the left, so a - b - c is (a - b) - c. Parentheses and
// function arguments recurse through here, which is why the nesting guard sits in this rule.
PTNODE* value_expression(Ptree* t) {
    PtNesting guard(t);
    PTNODE* left = term(t);
    for (int s = PT_symb(t); s == '+' || s == '-'; s = PT_symb(t)) {
        PT_Nxtsym(t);
        left = PT_Dyadic(t, s, left, term(t));
    }
    return left;
}

PTNODE* value_specification(Ptree* t) {
    PTNODE* n;
    switch (PT_symb(t)) {
    case '?': n = PT_Param(t); break;
    case SYM_NUMBER: n = PT_Number(t, PT_Token(t)); break;
    case SYM_STRING: n = PT_String(t, PT_Token(t)); break;
    case SYM_CONSTANT: n = PT_Constant(t, SQL_Constant(PT_Token(t))); break;
    // Returns past the PT_Nxtsym below: the escape rule has to leave the lexer behind its own
    // closing mark, and another step would lose a symbol.
    case SYM_LBRACE: case SYM_ESC_OPEN: return ODBC_FunctionOrLiteral(t);
    default: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "'%s' invalid here", LEX_SymbText(PT_symb(t)));
        PT_SyntaxError(t, buf);
    }
    }
    PT_Nxtsym(t);
    return n;
}

// A caller that has already consumed the first name passes it in first; the separators are then
// looked for from the current symbol. With null the name, or a lone '*', is read here.
PTNODE* column_specification(Ptree* t, const char* first) {
    if (!first) {
        if (PT_symb(t) == '*') { PT_Nxtsym(t); return PT_Star(t, nullptr, nullptr); }
        first = get_user_name(t);
    }
    return column_rest(t, first, false);
}

// Takes bare names only; a dot behind a name ends the list and is left to the caller.
PtList* column_list(Ptree* t) {
    PtList* list = nullptr;
    for (;;) {
        list = PT_List(t, list, PT_Column(t, nullptr, nullptr, nullptr, get_user_name(t)));
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    return list;
}

PtList* paren_col_list(Ptree* t) {
    CheckFor(t, '(');
    PtList* list = column_list(t);
    CheckFor(t, ')');
    return list;
}

PtList* sort_specification(Ptree* t) {
    PtList* list = nullptr;
    int count = 0;
    for (;;) {
        // Counted before reading, so 64 items pass and the 65th is an error. ASC is the default
        // and leaves no trace in the item.
        if (++count > PT_MAX_SORT)
            PT_SyntaxError(t, format_int("Maximum number of ORDER BY columns (%d) exceeded", PT_MAX_SORT).c_str());
        PTNODE* e = value_expression(t);
        int desc = 0;
        if (PT_symb(t) == SYM_DESC) { desc = 1; PT_Nxtsym(t); }
        else Ignore(t, SYM_ASC);
        list = PT_List(t, list, PT_Oitem(t, e, desc));
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    return list;
}

PtTabref* table_reference(Ptree* t) {
    const char* parts[4] = {};
    int n = 0;
    int separators = 0;
    for (;;) {
        // A dot where a name is due leaves that name out: q..t gives qualifier q, a null owner and
        // table t.
        parts[n++] = PT_symb(t) == '.' ? nullptr : get_user_name(t);
        if (n == 4 || separators == 3) break;
        if (PT_symb(t) == '.') { ++separators; PT_Nxtsym(t); continue; }
        if (n == 1 && PT_IsItQualifier(t)) { ++separators; PT_Nxtsym(t); continue; }
        break;
    }
    const char* correlation = nullptr;
    int names = n;
    // A fourth dotted name is taken as the correlation name, and the three before it are
    // qualifier, owner and table.
    if (n == 4) { correlation = parts[3]; names = 3; }
    const char* table = parts[names - 1];
    const char* owner = names >= 2 ? parts[names - 2] : nullptr;
    const char* qualifier = names >= 3 ? parts[names - 3] : nullptr;
    if (!correlation) {
        if (PT_symb(t) == SYM_AS) {
            const int s = PT_Nxtsym(t);
            if (s != SYM_IDENT && s != SYM_STRING) PT_SyntaxError(t, "Correlation name expected after AS");
            correlation = get_user_name(t);
        } else if (PT_symb(t) == SYM_IDENT || PT_symb(t) == SYM_STRING) {
            correlation = get_user_name(t);
        }
    }
    // A correlation name may itself have two parts; they are kept as one name joined by a dot,
    // whichever separator was written.
    if (correlation && PT_IsItQualifier(t)) {
        PT_Nxtsym(t);
        const char* more = get_user_name(t);
        std::string joined = std::string(correlation) + "." + more;
        correlation = PT_Name(t, joined.c_str());
    }
    return PT_Tabref(t, qualifier, owner, table, correlation);
}

// For callers that have consumed the '(' and seen SELECT behind it; q becomes the enclosing block,
// and the closing ')' is read here.
PtQuery* partial_subquery(Ptree* t, PtQuery* q) {
    PtQuery* sub = query_specification(t, q);
    CheckFor(t, ')');
    return sub;
}
