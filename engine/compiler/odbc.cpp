// odbc.cpp - ODBC escape clauses inside expressions (see odbc.h).
#include "engine/compiler/odbc.h"

#include <cctype>
#include <cstring>

#include "common/util.h"
#include "engine/compiler/catres.h"
#include "engine/compiler/code.h"
#include "engine/compiler/lex.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "engine/exec/opcodes.h"
#include "engine/exec/sfn.h"
#include "head/codes.h"
#include "head/gen_iface.h"

namespace {

// Compares the token's text, since the escape words are told by spelling and not by a symbol code.
// Strings are excluded because their token has no quotes: 'fn' would otherwise pass for the word
// fn.
bool is_word(Ptree* t, const char* word) {
    return PT_symb(t) != SYM_STRING && PT_symb(t) != SYM_NUMBER && PT_symb(t) != SYM_END &&
           cbeq(PT_Token(t), word);
}

// The template of a literal: a digit d admits the digits 0..d, any other character itself.
const char* literal_template(int kind) {
    // The limits hold per digit, not per field: "9999-19-39" lets month 19 and day 39 through but
    // refuses month 20.
    switch (kind) {
    case SYM_ESC_DATE: return "9999-19-39";
    case SYM_ESC_TIME: return "29:59:59";
    default: return "9999-19-39 29:59:59";
    }
}

// The ODBC type codes CONVERT may convert to.
bool convert_type(int32_t v) {
    // An unknown name, for which SQL_Constant gives 0, falls outside these codes and is refused.
    return (v >= SQL_CHAR_CODE && v <= SQL_VARCHAR_CODE) || v == SQL_LONGVARCHAR_CODE || v == SQL_LONGVARBINARY_CODE ||
           v == SQL_BIGINT_CODE || v == SQL_GUID_CODE;
}

// Whether n arguments suit a function whose stored count is want: below 100 exactly that many,
// from 100 on between want % 100 and want / 100.
bool count_fits(int32_t want, int n) {
    // For example, 302 admits 2 to 3 arguments (302 % 100 and 302 / 100), and 100 admits none or
    // one.
    if (want < 100) return n == want;
    return n >= want % 100 && n <= want / 100;
}

}  // namespace

int ODBC_LiteralFits(int kind, const char* text) {
    const char* tpl = literal_template(kind);
    size_t i = 0;
    for (; tpl[i]; ++i) {
        // A text shorter than the template fails here at its NUL, which is neither a digit nor a
        // separator, so nothing behind the end is read.
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(tpl[i]))) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || c > tpl[i]) return 0;
        } else if (c != tpl[i]) {
            return 0;
        }
    }
    if (text[i] == '\0') return 1;
    // Only a timestamp may go on, with a point and at least one digit: "06.5" fits, "06." and
    // "06.1x" do not.
    if (kind != SYM_ESC_TIMESTAMP || text[i] != '.') return 0;
    ++i;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    while (std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return text[i] == '\0';
}

int ODBC_Initiator(Ptree* t) {
    const int opener = PT_symb(t);
    PT_Nxtsym(t);
    // Braces take no vendor clause. Either way the symbol behind the opener is now current.
    if (opener != SYM_ESC_OPEN) return opener;
    // The vendor clause: VENDOR(name) and PRODUCT(name) items separated by commas.
    while (is_word(t, "vendor") || is_word(t, "product")) {
        CheckNext(t, '(');
        get_user_name(t);
        CheckFor(t, ')');
        if (PT_symb(t) != ',') break;
        PT_Nxtsym(t);
    }
    return opener;
}

void ODBC_Terminator(Ptree* t, int opener) {
    // The closer must be of the opener's kind, which is why callers keep the value ODBC_Initiator
    // returned.
    const int want = opener == SYM_LBRACE ? SYM_RBRACE : SYM_ESC_CLOSE;
    if (PT_symb(t) != want) PT_SyntaxError(t, "ODBC Escape Terminator expected");
    PT_Nxtsym(t);
}

PTNODE* ODBC_FunctionOrLiteral(Ptree* t) {
    const int opener = ODBC_Initiator(t);
    PtEscape* node;
    const int kind = is_word(t, "d") ? SYM_ESC_DATE : is_word(t, "t") ? SYM_ESC_TIME
                   : is_word(t, "ts") ? SYM_ESC_TIMESTAMP : 0;
    if (kind) {
        if (PT_Nxtsym(t) != SYM_STRING) PT_SyntaxError(t, "String literal expected");
        if (!ODBC_LiteralFits(kind, PT_Token(t))) PT_SyntaxError(t, "Bad Date/Time literal format");
        // Built before the next scan, because the lexer's buffer holds only the current token.
        node = PT_ODBCExt(t, kind, PT_String(t, PT_Token(t)));
        PT_Nxtsym(t);
    } else {
        if (!is_word(t, "fn")) PT_SyntaxError(t, "ODBC Function extension invalid");
        PT_Nxtsym(t);
        const int funcno = SFN_FuncNo(PT_Token(t));
        // The lookup goes by text, so a reserved word such as LEFT can name a function, but a
        // string 'UCASE' would match too and is ruled out by its symbol. The code below relies on
        // PT_SyntaxError not returning, as funcno may be negative here.
        if (funcno < 0 || PT_symb(t) == SYM_STRING || PT_symb(t) == SYM_NUMBER || PT_symb(t) == SYM_END)
            PT_SyntaxError(t, "Function not supported");
        get_user_name(t);
        CheckFor(t, '(');
        PtList* args = nullptr;
        int count = 0;
        // CONVERT's second argument is a type name, not an expression; it is stored as its number,
        // so SQL_INTEGER becomes the constant 4.
        if (cbeq(SFN_FuncName(funcno), "CONVERT")) {
            args = PT_List(t, args, value_expression(t));
            CheckFor(t, ',');
            if (PT_symb(t) != SYM_CONSTANT || !convert_type(SQL_Constant(PT_Token(t))))
                PT_SyntaxError(t, "Invalid type for CONVERT function");
            args = PT_List(t, args, PT_Constant(t, SQL_Constant(PT_Token(t))));
            PT_Nxtsym(t);
            count = 2;
        } else if (PT_symb(t) != ')') {
            for (;;) {
                args = PT_List(t, args, value_expression(t));
                ++count;
                // IN separates arguments like a comma, which admits LOCATE('x' IN b).
                if (PT_symb(t) != ',' && PT_symb(t) != SYM_IN) break;
                PT_Nxtsym(t);
            }
        }
        if (!count_fits(SFN_NumArgs(funcno), count)) PT_SyntaxError(t, "incorrect argument count");
        CheckFor(t, ')');
        node = PT_ODBCExt(t, SYM_ESC_FUNCTION, PT_Function(t, funcno, args));
    }
    ODBC_Terminator(t, opener);
    return node;
}

void Resolve_ODBCExtExpr(Ptree* t, PtQuery* block, PtEscape* node) {
    node->mask = 0;
    if (node->escape_kind != SYM_ESC_FUNCTION) return;
    auto* fn = static_cast<PtFunction*>(node->body);
    for (PtList* cell : CATRES_Cells(fn->args)) {
        // Takes the cell's address, so the resolver can put another node there; the mask is then
        // read from whatever the cell holds.
        ResolveExpr(t, block, reinterpret_cast<PTNODE**>(&cell->item), 0);
        node->mask |= static_cast<PTNODE*>(cell->item)->mask;
    }
}

void GenODBCExtExpr(PtEscape* node, CODE* code, void* context) {
    if (node->escape_kind != SYM_ESC_FUNCTION) {
        const uint8_t op = node->escape_kind == SYM_ESC_DATE ? OP_DATE
                         : node->escape_kind == SYM_ESC_TIME ? OP_TIME : OP_TIMESTAMP;
        const char* text = static_cast<PtString*>(node->body)->text;
        CODE_Gen(code, op);
        // The length includes the NUL: a date takes 1 + 10 + 1 = 12 bytes with its opcode.
        CODE_GenBuf(code, text, std::strlen(text) + 1);
        return;
    }
    auto* fn = static_cast<PtFunction*>(node->body);
    const int n = PT_ListCount(fn->args);
    // An argument that is itself an escape is generated here in full, so inner calls precede the
    // outer one.
    for (int i = 0; i < n; ++i) GEN_GenExpr(static_cast<PTNODE*>(PT_ListAt(fn->args, i)), code, context);
    CODE_Gen(code, OP_CALL_SFN);
    // Number and count take one byte each, so both must stay below 256.
    CODE_Gen(code, static_cast<uint8_t>(fn->funcno));
    CODE_Gen(code, static_cast<uint8_t>(n));
}
