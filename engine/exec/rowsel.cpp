// rowsel.cpp - row-selection expressions (see rowsel.h).
//
// Grammar (keywords case-blind):
//   condition := term { OR term }
//   term      := factor { AND factor }
//   factor    := [NOT] primary
//   primary   := '(' condition ')' | predicate
//   predicate := $MAP '(' column ',' column ')'
//              | value comparison [NOT] value
//              | value [NOT] BETWEEN value AND value | value [NOT] IN '(' value {',' value} ')'
//              | value [NOT] LIKE value | value IS [NOT] NULL
//   value     := vterm { ('+' | '-' | '||') vterm }
//   vterm     := vfactor { ('*' | '/' | '%') vfactor }
//   vfactor   := '+' vprimary | '-' vprimary | '~' name [ '(' [value {',' value}] ')' ] '~' | vprimary
//   vprimary  := '(' value ')' | number | string | NULL | column
// A factor that produced no code ($MAP) contributes nothing: AND and OR are emitted only between
// two operands that both produced code, and NOT over it emits nothing.
#include "engine/exec/rowsel.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "engine/compiler/code.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/interp.h"
#include "engine/exec/opcodes.h"
#include "engine/api/stmt.h"
#include "engine/api/qry.h"
#include "engine/api/tab.h"
#include "head/trap.h"

namespace {

// Turns the text of a row condition into postfix byte code for one table, and runs that code
// against the table's current row. The parser looks one token ahead: each grammar level calls the
// next tighter one and emits its operator after both operands, into one shared code buffer. A
// method returns false at the first syntax error and leaves what it has emitted;
// TAB_CompileSelectExpr then raises the error and stores no program. The first token must be read
// before condition() is called. A good program is copied to statement memory and attached to the
// table, where TAB_EvalSelectExpr can interpret it.
struct Compiler {
    TAB* tab;
    Ptree* pt;
    CODE* code;
    int slot;            // the table's slot in its query

    int sym() { return PT_symb(pt); }
    void next() { PT_Nxtsym(pt); }
    void gen(uint8_t b) { CODE_Gen(code, b); }
    // A token that does not match is left in place and the caller gets false, so nothing is
    // skipped on an error.
    bool expect(int s) {
        if (sym() != s) return false;
        next();
        return true;
    }

    // The table's column of that name (case-blind, trailing blanks ignored), marked conditional.
    COL* column(const char* name) {
        size_t n = std::strlen(name);
        while (n > 0 && name[n - 1] == ' ') --n;
        int count = TAB_NumCol(tab);
        for (int i = 0; i < count; ++i) {
            COL* col = TAB_Column(tab, i);
            // A missing column or one without a name is passed over rather than compared.
            const char* cn = col ? COL_Name(col) : nullptr;
            if (cn == nullptr) continue;
            size_t m = std::strlen(cn);
            while (m > 0 && cn[m - 1] == ' ') --m;
            // Both trimmed lengths must agree before the text is compared, so a column "b   "
            // answers to B, but A does not match a column AB. The first match wins.
            if (m == n && strncasecmp(cn, name, n) == 0) {
                COL_SetConditional(col);
                return col;
            }
        }
        return nullptr;
    }

    // On success produced tells whether the operand left a result on the stack. Chains group to
    // the left: a OR b OR c becomes a b OR c OR.
    bool condition(bool& produced) {
        if (!term(produced)) return false;
        while (sym() == SYM_OR) {
            next();
            bool p;
            if (!term(p)) return false;
            // OP_OR needs two results on the stack. In D = 1 OR $MAP(A, B) only the left side
            // leaves one, so the comparison alone stands as the condition.
            if (produced && p) gen(OP_OR);
            produced = produced || p;
        }
        return true;
    }

    // AND binds tighter than OR because condition() takes whole terms as its operands.
    bool term(bool& produced) {
        if (!factor(produced)) return false;
        while (sym() == SYM_AND) {
            next();
            bool p;
            if (!factor(p)) return false;
            if (produced && p) gen(OP_AND);
            produced = produced || p;
        }
        return true;
    }

    // Takes at most one NOT. NOT NOT A = 1 is a syntax error, while NOT (NOT A = 1) passes because
    // the parentheses start a new condition.
    bool factor(bool& produced) {
        bool negate = false;
        if (sym() == SYM_NOT) {
            negate = true;
            next();
        }
        if (!primary(produced)) return false;
        if (negate && produced) gen(OP_NOT);
        return true;
    }

    bool primary(bool& produced) {
        // A parenthesis at the start of a primary is read as a nested condition, not as a value.
        // So (A + 1) = 2 is a syntax error, while A + (1) = 2 is accepted.
        if (sym() != '(') return predicate(produced);
        PT_LexSave(pt);
        PT_Ambsetjmp(pt);
        next();
        // produced comes straight from the inner condition, so a parenthesised $MAP item still
        // counts as having no code.
        if (!condition(produced) || sym() != ')') return false;
        PT_Amblongjmp(pt);
        PT_LexUnSave(pt);
        next();
        return true;
    }

    // Entered with $MAP as the current token. The column lookups are made for their side effect,
    // the conditional mark; no code is emitted, and produced keeps the false that predicate() gave
    // it.
    bool map_item() {
        next();
        if (!expect('(')) return false;
        for (int i = 0; i < 2; ++i) {
            if (sym() != SYM_IDENT || column(PT_Token(pt)) == nullptr) return false;
            next();
            if (!expect(i == 0 ? ',' : ')')) return false;
        }
        return true;
    }

    static int comparison(int s) {
        switch (s) {
        case '=': return OP_EQ;
        case SYM_NE: return OP_NE;
        case '<': return OP_LT;
        case '>': return OP_GT;
        case SYM_LE: return OP_LE;
        case SYM_GE: return OP_GE;
        // Any other token gives -1, which predicate() reads as "not a comparison" and goes on to
        // the keyword forms.
        default: return -1;
        }
    }

    bool predicate(bool& produced) {
        produced = false;
        // Tested before value(), which would otherwise look up $MAP as a column name and fail.
        if (sym() == SYM_IDENT && strcasecmp(PT_Token(pt), "$MAP") == 0) return map_item();
        size_t value_start = CODE_Len(code);
        if (!value()) return false;
        // Keeps a copy of the code of the tested value, because BETWEEN has to emit it a second
        // time. The copy also avoids appending the buffer to itself.
        std::string value_code(reinterpret_cast<const char*>(CODE_Code(code)) + value_start,
                               CODE_Len(code) - value_start);
        bool negate = false;
        if (sym() == SYM_NOT) {
            negate = true;
            next();
            // A NOT after the value belongs to BETWEEN, IN or LIKE, so A NOT = 1 is refused here.
            if (sym() != SYM_BETWEEN && sym() != SYM_IN && sym() != SYM_LIKE) return false;
        }
        int op = comparison(sym());
        if (op >= 0) {
            next();
            // A NOT may also follow the operator: A = NOT 1 compiles to the same code as A <> 1.
            if (sym() == SYM_NOT) {
                op = OP_NE;
                next();
            }
            if (!value()) return false;
            gen(static_cast<uint8_t>(op));
        } else if (sym() == SYM_IS) {
            // IS [NOT] NULL compares with the NULL-aware equality, so NullUnknown cannot make
            // it false for a NULL value.
            next();
            bool is_not = false;
            if (sym() == SYM_NOT) {
                is_not = true;
                next();
            }
            if (!expect(SYM_NULL)) return false;
            gen(OP_NULL);
            gen(OP_IS);
            if (is_not) gen(OP_NOT);
        } else if (sym() == SYM_BETWEEN) {
            next();
            if (!value()) return false;
            // The stack order for OP_BETWEEN is value, low, value, high. A + 1 NOT BETWEEN D AND 3
            // gives A 1 ADD, D, A 1 ADD, 3, BETWEEN, NOT. value() emits no jumps, so its code can
            // be repeated at another offset.
            CODE_GenBuf(code, value_code.data(), value_code.size());
            // This AND is consumed here, before term() could take it for a logical AND.
            if (!expect(SYM_AND) || !value()) return false;
            gen(OP_BETWEEN);
        } else if (sym() == SYM_IN) {
            next();
            if (sym() != '(') return false;
            gen(OP_IN_BEGIN);
            // The jump is patched below to the offset just past OP_IN_END. For NOT A IN (1, 2)
            // that is 13: three bytes for the column, three for OP_IN_BEGIN, three for each item
            // and one for the end.
            size_t jump = CODE_GenJmp(code);
            do {
                // Skips the opening parenthesis on the first pass and a comma on later ones, so an
                // empty list fails in value().
                next();
                if (!value()) return false;
                gen(OP_IN_ITEM);
            } while (sym() == ',');
            if (!expect(')')) return false;
            gen(OP_IN_END);
            CODE_PatchJmp(code, jump);
        } else if (sym() == SYM_LIKE) {
            next();
            if (!value()) return false;
            // A constant 0 follows the pattern on the stack, so OP_LIKE runs with the value, the
            // pattern and 0.
            gen(OP_INT1);
            gen(0);
            gen(OP_LIKE);
        } else {
            // A value on its own is no condition: the text A without a comparison ends here.
            return false;
        }
        if (negate) gen(OP_NOT);
        produced = true;
        return true;
    }

    bool value() {
        if (!vterm()) return false;
        for (;;) {
            int s = sym();
            // 0 stands for "no operator here", which works as long as none of these opcodes is 0.
            // The token is then left for the caller.
            uint8_t op = s == '+' ? OP_ADD : s == '-' ? OP_SUB : s == SYM_CONCAT ? OP_CONCAT : 0;
            if (op == 0) return true;
            next();
            if (!vterm()) return false;
            gen(op);
        }
    }

    // Works like value() one level tighter, so A + 2 * D emits A 2 D MUL ADD.
    bool vterm() {
        if (!vfactor()) return false;
        for (;;) {
            int s = sym();
            uint8_t op = s == '*' ? OP_MUL : s == '/' ? OP_DIV : s == '%' ? OP_MOD : 0;
            if (op == 0) return true;
            next();
            if (!vfactor()) return false;
            gen(op);
        }
    }

    // A sign applies to one primary and cannot be repeated. In -C % 4 the negation comes before
    // the modulo: C NEG 4 MOD. A plus sign emits nothing.
    bool vfactor() {
        switch (sym()) {
        case '+':
            next();
            return vprimary();
        case '-':
            next();
            if (!vprimary()) return false;
            gen(OP_NEG);
            return true;
        case '~': return user_function();
        default: return vprimary();
        }
    }

    bool user_function() {
        next();
        if (sym() != SYM_IDENT) return false;
        const char* name = PT_Token(pt);
        // The name goes on the stack first, then the arguments from left to right; the call
        // instruction follows with the argument count and the table's slot.
        gen(OP_STRING);
        CODE_GenBuf(code, name, std::strlen(name) + 1);
        next();
        int count = 0;
        if (sym() == '(') {
            next();
            if (sym() != ')') {
                for (;;) {
                    if (!value()) return false;
                    // The count is stored in one byte, so a 256th argument is a syntax error.
                    if (++count > 255) return false;
                    if (sym() != ',') break;
                    next();
                }
            }
            if (!expect(')')) return false;
        }
        if (!expect('~')) return false;
        gen(OP_CALL_USER);
        gen(static_cast<uint8_t>(count));
        gen(static_cast<uint8_t>(slot));
        return true;
    }

    bool vprimary() {
        switch (sym()) {
        case '(':
            next();
            return value() && expect(')');
        case SYM_NUMBER: {
            PtNumber* num = PT_Number(pt, PT_Token(pt));
            // PT_Number picks the opcode and the value bytes by the literal: 1 becomes OP_INT1,
            // 70000 OP_INT3 and 1.5 OP_NUMERIC.
            gen(static_cast<uint8_t>(num->opcode));
            CODE_GenBuf(code, num->value, static_cast<size_t>(num->length));
            next();
            return true;
        }
        case SYM_STRING: {
            const char* text = PT_Token(pt);
            size_t n = std::strlen(text);
            while (n > 0 && text[n - 1] == ' ') --n;
            // Trailing blanks are dropped, so 'x  ' compiles as 'x'. The terminator is then
            // written separately, because the shortened length does not cover it.
            gen(OP_STRING);
            CODE_GenBuf(code, text, n);
            gen(0);
            next();
            return true;
        }
        case SYM_NULL:
            gen(OP_NULL);
            next();
            return true;
        case SYM_IDENT: {
            COL* col = column(PT_Token(pt));
            if (col == nullptr) return false;
            gen(OP_COLUMN);
            gen(static_cast<uint8_t>(slot));
            // The code holds the column's number, not its position in the table: a fourth column
            // numbered 200 compiles to 200.
            CODE_GenColumn(code, static_cast<uint32_t>(COL_Number(col)));
            next();
            return true;
        }
        default: return false;
        }
    }
};

// The table's index among its query's tables; the table count when it is not among them.
int table_slot(TAB* tab) {
    QRY* q = TAB_Query(tab);
    int n = q ? QRY_NumTable(q) : 0;
    for (int i = 0; i < n; ++i)
        if (QRY_Table(q, i) == tab) return i;
    return n;
}

}  // namespace

const uint8_t* TAB_CompileSelectExpr(TAB* tab, const char* text) {
    if (text == nullptr) text = "";   // no text is a syntax error like an empty one
    STMT* stmt = TAB_Stmt(tab);
    // A buffer of its own: the statement's work buffer may hold a program being generated when
    // a table of the query is given its row restriction.
    Compiler c{tab, PT_New(stmt), CODE_New(stmt), table_slot(tab)};
    // Marks the table as compiling. The guard below clears the mark on a normal return and also
    // when an error is thrown.
    TAB_SetState(tab, 1);
    ScopeExit compiling([&] { TAB_SetState(tab, 0); });
    PT_LexInit(c.pt, text, static_cast<int>(std::strlen(text)));
    // Reads the first token, which the parser methods expect to find already current.
    c.next();
    bool produced = false;
    bool ok = c.condition(produced);
    if (ok && c.sym() == ';') c.next();   // the lexer ends every text with a ';'
    // A complete condition followed by more text is an error too, as in A = 1 ) or A = 1 B = 2.
    if (!ok || c.sym() != SYM_END) {
        TAB_SetState(tab, 0);
        TAB_Error(tab, 0, __FILE__, __LINE__, "invalid select expr");
    }
    c.gen(OP_END);
    size_t n = CODE_Len(c.code);
    // The size includes the closing OP_END, which is the whole program when the text held only
    // $MAP items.
    auto* program = static_cast<uint8_t*>(STMT_Alloc(stmt, n));
    std::memcpy(program, CODE_Code(c.code), n);
    TAB_SetSelectExpr(tab, program);
    return program;
}

int TAB_EvalSelectExpr(TAB* tab, const uint8_t* code) {
    // No program, or one that is only OP_END, accepts the row without switching the transform on.
    if (code == nullptr || code[0] == OP_END) return 1;
    TAB_Transform(tab, 1);
    ScopeExit off([&] { TAB_Transform(tab, 0); });
    return Interpret(TAB_Query(tab), code);
}
