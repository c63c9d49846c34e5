// cltengine.cpp - the engine services that the common runtime's log calls, as the client
// library has them: it contains no engine. The library's own log calls never carry a
// connection, statement or table, so these only ever answer for none; posting an engine error
// cannot happen here and would be a broken build, not a condition to report.
#include <cstdlib>

#include "head/engine_errors.h"
#include "head/tab_iface.h"

int CON_GetIniString(CON*, const char*, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    return 0;
}
STMT* TAB_Stmt(TAB*) { return nullptr; }
CON* TAB_Connection(TAB*) { return nullptr; }
CON* STMT_Connection(STMT*) { return nullptr; }
const char* TAB_DSName(TAB*) { return nullptr; }
void CON_Error(const char*, int, CON*, int32_t, const char*) { std::abort(); }
void STMT_Error(const char*, int, STMT*, int32_t, const char*) { std::abort(); }
