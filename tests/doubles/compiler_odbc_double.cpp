// Test doubles of the escape-clause services the grammar calls: openers, closers, and the
// date/time/timestamp literals (scalar functions read as function 0 with their arguments).
#include "common/util.h"
#include "engine/compiler/parse.h"
#include "engine/compiler/symbols.h"
#include "head/odbc_iface.h"

// Weak references: this file must not pull the parser into test programs that do not use it
// (the doubles are linked into every program); where the parser is linked they resolve to it.
int PT_symb(Ptree*) __attribute__((weak));
int PT_Nxtsym(Ptree*) __attribute__((weak));
const char* PT_Token(Ptree*) __attribute__((weak));
void PT_SyntaxError(Ptree*, const char*) __attribute__((weak));
PtString* PT_String(Ptree*, const char*) __attribute__((weak));
PtEscape* PT_ODBCExt(Ptree*, int32_t, void*) __attribute__((weak));
PtList* PT_List(Ptree*, PtList*, void*) __attribute__((weak));
PtFunction* PT_Function(Ptree*, int32_t, PtList*) __attribute__((weak));
int CheckFor(Ptree*, int) __attribute__((weak));
int CheckNext(Ptree*, int) __attribute__((weak));
const char* get_user_name(Ptree*) __attribute__((weak));
PTNODE* value_expression(Ptree*) __attribute__((weak));
int cbeq(const char*, const char*) __attribute__((weak));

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
