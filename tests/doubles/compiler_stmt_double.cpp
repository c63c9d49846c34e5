// Test doubles of the statement services the SQL parser calls (see compiler_doubles.h).
#include <cstring>
#include <map>

#include "head/engine_errors.h"
#include "head/stmt_iface.h"
#include "head/trap.h"
#include "tests/doubles/compiler_doubles.h"

namespace {
// Keeps one record per statement address, created empty by the first call that names it, and
// stores there what the parser allocates, posts and sets. Purging drops only allocations and
// posts; the parameter count, row limit, type, text and SET directive stay until their own
// functions change them. Posting returns normally, and control leaves the caller only when the
// trap throws.
std::map<STMT*, CompilerDoubleStmt>& registry() {
    static std::map<STMT*, CompilerDoubleStmt> r;
    return r;
}
CompilerDoubleStmt& must(STMT* stmt) { return registry()[stmt]; }
void* take(STMT* stmt, size_t n) {
    auto& s = must(stmt);
    // The parentheses zero-fill the block, and a request for 0 bytes still gets 1, so the pointer
    // is distinct and stays valid until STMT_Purge.
    s.blocks.emplace_back(new char[n ? n : 1]());
    return s.blocks.back().get();
}
}  // namespace

__attribute__((weak)) void* STMT_TmpAlloc(STMT* stmt, size_t n) { return take(stmt, n); }
__attribute__((weak)) void* STMT_Alloc(STMT* stmt, size_t n) { return take(stmt, n); }
__attribute__((weak)) void STMT_Purge(STMT* stmt) {
    auto& s = must(stmt);
    s.blocks.clear();
    s.posts.clear();
}
__attribute__((weak)) void STMT_ClearParam(STMT* stmt) { must(stmt).params = 0; }
// Increments before answering, so the first marker after STMT_ClearParam is number 1.
__attribute__((weak)) int STMT_GotParam(STMT* stmt) { return ++must(stmt).params; }
__attribute__((weak)) void STMT_SetMaxRows(STMT* stmt, int32_t rows) { must(stmt).max_rows = rows; }
__attribute__((weak)) void STMT_SetDetail(STMT* stmt, int32_t type, void*) { must(stmt).type = type; }
__attribute__((weak)) void STMT_SetSqlStr(STMT* stmt, char* text) { must(stmt).sql = text ? text : ""; }
__attribute__((weak)) void STMT_SetSqlStrLen(STMT* stmt, int32_t length) {
    auto& s = must(stmt);
    // Only shortens the stored text: "SELECT 1" with 6 becomes "SELECT", while a negative or
    // larger length leaves it whole.
    if (length >= 0 && static_cast<size_t>(length) <= s.sql.size()) s.sql.resize(length);
}
__attribute__((weak)) int STMT_SetSpecial(STMT* stmt, const char* key, const char* value) {
    auto& s = must(stmt);
    s.special_key = key ? key : "";
    s.special_value = value ? value : "";
    return key ? s.special_result : 0;
}
__attribute__((weak)) void STMT_PostError(const char*, int, STMT* stmt, const char* state, int32_t native,
                                          const char* text) {
    must(stmt).posts.push_back({state ? state : "", native, text ? text : ""});
}
__attribute__((weak)) void STMT_ErrorTrap(STMT* stmt) { throw ErrorTrap{stmt}; }
