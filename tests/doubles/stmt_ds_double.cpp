// Test doubles of the driver names, the table-I/O calls, the hash work tables and the view
// driver's record as the statement, query and table objects use them: calls are recorded and
// answers come from stmt_doubles().
#include <cstdint>

#include "head/ds_iface.h"
#include "head/view_iface.h"
#include "tests/doubles/stmt_doubles.h"

__attribute__((weak)) void HT_Purge(TAB* hash) { stmt_doubles().purged.push_back(hash); }
__attribute__((weak)) int HT_Insert(TAB* hash) {
    ++stmt_doubles().inserts[hash];
    return stmt_doubles().insert_result;
}
__attribute__((weak)) void ViewSetClosed(void* view) { stmt_doubles().closed_views.push_back(view); }
__attribute__((weak)) void ViewSetOuterQuery(void* view, QRY* qry) { stmt_doubles().view_outer[view] = qry; }

__attribute__((weak)) const char* DS_Name(CON*, int32_t driver) {
    auto it = stmt_doubles().ds_names.find(driver);
    return it == stmt_doubles().ds_names.end() ? nullptr : it->second.c_str();
}
__attribute__((weak)) int TIO_UnlockTable(TAB* tab) {
    stmt_doubles().unlocked.push_back(tab);
    return stmt_doubles().unlock_result;
}
__attribute__((weak)) int TIO_GenPos(TAB* tab, int32_t code, void* out) {
    auto it = stmt_doubles().recno.find(tab);
    if (code != 29 || it == stmt_doubles().recno.end()) return 0;
    *static_cast<int32_t*>(out) = it->second;
    return 0;
}
