// Test doubles of the statement-list services the connection walks: answers come from the
// statements the test registered in con_doubles().stmts.
#include "head/stmt_iface.h"
#include "tests/doubles/con_doubles.h"

namespace {
ConDoubleStmt* find(STMT* stmt) {
    auto it = con_doubles().stmts.find(stmt);
    return it == con_doubles().stmts.end() ? nullptr : &it->second;
}
}  // namespace

__attribute__((weak)) STMT* STMT_Next(STMT* stmt) {
    ConDoubleStmt* s = find(stmt);
    return s ? s->next : nullptr;
}
__attribute__((weak)) void* STMT_ViewLoopBack(STMT* stmt) {
    ConDoubleStmt* s = find(stmt);
    return s ? s->view : nullptr;
}
__attribute__((weak)) void STMT_UnlockActiveLocks(STMT* stmt) {
    if (ConDoubleStmt* s = find(stmt)) ++s->unlocked;
}
__attribute__((weak)) int STMT_IsCatalogResult(STMT* stmt) {
    ConDoubleStmt* s = find(stmt);
    return s ? s->catalog_result : 0;
}
