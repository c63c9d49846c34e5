// Test doubles of the compiler's type and precision functions over a scalar function's
// arguments: number literals are INTEGER constants, strings CHAR of their length, anything else
// CHAR(10).
#include <cstring>

#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "head/expr_iface.h"

__attribute__((weak)) int32_t ExprSQLType(PTNODE* e) {
    return e->kind == SYM_NUMBER ? 4 : 1;
}
__attribute__((weak)) int32_t SEXP_Precision(PTNODE* e) {
    if (e->kind == SYM_STRING) return static_cast<int32_t>(std::strlen(static_cast<PtString*>(e)->text));
    if (e->kind == SYM_NUMBER) return static_cast<int32_t>(std::strlen(static_cast<PtNumber*>(e)->text));
    return 10;
}
__attribute__((weak)) int32_t NEXP_Precision(PTNODE* e) { return e->kind == SYM_NUMBER ? 10 : 0; }
__attribute__((weak)) int ConstValue(PTNODE* e, int32_t* value) {
    if (e->kind != SYM_NUMBER) return 0;
    auto* n = static_cast<PtNumber*>(e);
    if (n->opcode < OP_INT1 || n->opcode > OP_INT4) return 0;
    int32_t v = 0;
    for (int i = 0; i < n->length; ++i) v = (v << 8) | n->value[i];
    *value = v;
    return 1;
}
