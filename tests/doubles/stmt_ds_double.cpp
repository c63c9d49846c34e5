// Test doubles of the data-source services the statement, query and table objects call, so
// that linking those objects does not pull the data-source layer (and its real registry and
// broadcasts) into test programs that stand in for it: driver names and the table-I/O calls
// answer neutrally, the hash work tables and the view driver's record record the calls in
// stmt_doubles(). Programs that link the data-source modules get the real functions.
#include <cstdint>

#include "head/ds_iface.h"
#include "head/view_iface.h"
#include "tests/doubles/stmt_doubles.h"

__attribute__((weak)) const char* DS_Name(CON*, int32_t) { return nullptr; }
__attribute__((weak)) int TIO_UnlockTable(TAB*) { return 0; }
__attribute__((weak)) int TIO_GenPos(TAB*, int32_t, void*) { return 0; }
__attribute__((weak)) void HT_Purge(TAB* hash) { stmt_doubles().purged.push_back(hash); }
__attribute__((weak)) int HT_Insert(TAB* hash) {
    ++stmt_doubles().inserts[hash];
    return stmt_doubles().insert_result;
}
__attribute__((weak)) void ViewSetClosed(void* view) { stmt_doubles().closed_views.push_back(view); }
__attribute__((weak)) void ViewSetOuterQuery(void* view, QRY* qry) { stmt_doubles().view_outer[view] = qry; }
