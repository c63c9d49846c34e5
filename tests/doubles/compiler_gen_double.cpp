// Test double of the expression generator: enough of it to show what the escape clauses hand
// over. Number literals push their opcode and value bytes, strings OP_STRING with the text and a
// NUL, columns OP_COLUMN with table and column number, escapes their own code; anything else
// one OP_NOP.
#include <cstring>

#include "engine/compiler/code.h"
#include "engine/compiler/ptree.h"
#include "engine/compiler/symbols.h"
#include "head/gen_iface.h"

void CODE_Gen(CODE*, uint8_t) __attribute__((weak));
void CODE_GenBuf(CODE*, const void*, size_t) __attribute__((weak));
void CODE_GenColumn(CODE*, uint32_t) __attribute__((weak));
struct PtEscape;
void GenODBCExtExpr(PtEscape*, CODE*, void*) __attribute__((weak));

__attribute__((weak)) void GEN_GenExpr(PTNODE* e, CODE* code, void* context) {
    switch (e->kind) {
    case SYM_NUMBER: {
        auto* n = static_cast<PtNumber*>(e);
        CODE_Gen(code, static_cast<uint8_t>(n->opcode));
        CODE_GenBuf(code, n->value, static_cast<size_t>(n->length));
        break;
    }
    case SYM_STRING: {
        const char* text = static_cast<PtString*>(e)->text;
        CODE_Gen(code, 0x0A);
        CODE_GenBuf(code, text, std::strlen(text) + 1);
        break;
    }
    case SYM_COLUMN: {
        auto* c = static_cast<PtColumn*>(e);
        CODE_Gen(code, 0x0B);
        CODE_GenColumn(code, static_cast<uint32_t>(c->tabno));
        CODE_GenColumn(code, static_cast<uint32_t>(c->colno));
        break;
    }
    case SYM_ESCAPE_NODE: GenODBCExtExpr(reinterpret_cast<PtEscape*>(e), code, context); break;
    default: CODE_Gen(code, 0x00); break;
    }
}
