// Test doubles of the catalog and GRANT/REVOKE services of the kernel connect and disconnect:
// each records its call with the connection's creation mode, and traps when the test names it.
#include <string>

#include "head/cat_iface.h"
#include "head/catker_iface.h"
#include "head/engine_errors.h"
#include "head/gr_iface.h"
#include "tests/doubles/ker_services_doubles.h"

KerServices& ker_services() {
    static KerServices k;
    return k;
}

namespace {

void record(CON* con, const char* name) {
    ker_services().calls.push_back(name);
    if (ker_services().fail_at == name) CON_Error(__FILE__, __LINE__, con, 0, "injected");
}

}  // namespace

__attribute__((weak)) void CAT_Free(CON* con) { record(con, "CAT_Free"); }
__attribute__((weak)) void CAT_CreateOtherTables1(CON* con) { record(con, "CAT_CreateOtherTables1"); }
__attribute__((weak)) void CAT_CreateOtherTables2(CON* con) { record(con, "CAT_CreateOtherTables2"); }
__attribute__((weak)) void CAT_CreateOtherTables3(CON* con) { record(con, "CAT_CreateOtherTables3"); }
__attribute__((weak)) void CATKER_CreateKernelTables(CON* con) { record(con, "CATKER_CreateKernelTables"); }
__attribute__((weak)) void CATKER_InsertBootStrap(CON* con) { record(con, "CATKER_InsertBootStrap"); }
__attribute__((weak)) void UpgradeGrantRevokeTables(CON* con) { record(con, "UpgradeGrantRevokeTables"); }
__attribute__((weak)) void gr_Initialise(CON* con) { record(con, "gr_Initialise"); }
__attribute__((weak)) int gr_ValidateUser(CON* con) {
    record(con, "gr_ValidateUser");
    return ker_services().gr_validate;
}
__attribute__((weak)) void gr_Release(CON* con) { record(con, "gr_Release"); }
