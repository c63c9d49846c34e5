// Test doubles of the internal result sets: RSET_Create records the text and hands out a token;
// RSET_Execute answers what the test set.
#include "head/rset_iface.h"
#include "tests/doubles/con_doubles.h"

namespace {
int g_token;
}

__attribute__((weak)) RSET* RSET_Create(CON*, const char* text) {
    con_doubles().sql.push_back(text ? text : "");
    return con_doubles().rset_create_fails ? nullptr : reinterpret_cast<RSET*>(&g_token);
}
__attribute__((weak)) int RSET_Execute(RSET*) { return con_doubles().rset_execute_result; }
__attribute__((weak)) int RSET_Destroy(RSET*) { ++con_doubles().rset_destroyed; return 0; }
__attribute__((weak)) void RSET_ClearCache(CON*) { ++con_doubles().rset_cache_cleared; }
