// Test doubles of the escape-clause services the grammar calls: openers, closers, and the
// date/time/timestamp literals (scalar functions read as function 0 with their arguments).
#include "common/util.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/symbols.h"
#include "head/cat_iface.h"
#include "head/odbc_iface.h"

__attribute__((weak)) int ODBC_Initiator(Ptree* t) {
    const int opener = PT_symb(t);
    PT_Nxtsym(t);
    if (opener == SYM_ESC_OPEN) {
        while (PT_symb(t) == SYM_IDENT && (cbeq(PT_Token(t), "vendor") || cbeq(PT_Token(t), "product"))) {
            CheckNext(t, '(');
            get_user_name(t);
            CheckFor(t, ')');
            if (PT_symb(t) != ',') break;
            PT_Nxtsym(t);
        }
    }
    return opener;
}

__attribute__((weak)) void ODBC_Terminator(Ptree* t, int opener) {
    const int want = opener == SYM_LBRACE ? SYM_RBRACE : SYM_ESC_CLOSE;
    if (PT_symb(t) != want) PT_SyntaxError(t, "ODBC Escape Terminator expected");
    PT_Nxtsym(t);
}

__attribute__((weak)) PTNODE* ODBC_FunctionOrLiteral(Ptree* t) {
    const int opener = ODBC_Initiator(t);
    PTNODE* node;
    const char* key = PT_Token(t);
    const int kind = cbeq(key, "d") ? SYM_ESC_DATE : cbeq(key, "t") ? SYM_ESC_TIME : cbeq(key, "ts") ? SYM_ESC_TIMESTAMP : 0;
    if (kind) {
        if (PT_Nxtsym(t) != SYM_STRING) PT_SyntaxError(t, "String literal expected");
        node = PT_ODBCExt(t, kind, PT_String(t, PT_Token(t)));
        PT_Nxtsym(t);
    } else {
        if (!cbeq(key, "fn")) PT_SyntaxError(t, "ODBC Function extension invalid");
        PT_Nxtsym(t);
        get_user_name(t);
        CheckFor(t, '(');
        PtList* args = nullptr;
        while (PT_symb(t) != ')') {
            args = PT_List(t, args, value_expression(t));
            if (PT_symb(t) != ',' && PT_symb(t) != SYM_IN) break;
            PT_Nxtsym(t);
        }
        CheckFor(t, ')');
        node = PT_ODBCExt(t, SYM_ESC_FUNCTION, PT_Function(t, 0, args));
    }
    ODBC_Terminator(t, opener);
    return node;
}

__attribute__((weak)) int CAT_GetIndByName(CAT_TABLE*, const char*) { return -1; }
