// Test doubles of the GRANT/REVOKE services of the kernel connect and disconnect: each records
// its call, and traps when the test names it.
#include <string>

#include "engine/api/con.h"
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

__attribute__((weak)) void UpgradeGrantRevokeTables(CON* con) { record(con, "UpgradeGrantRevokeTables"); }
__attribute__((weak)) void gr_Initialise(CON* con) { record(con, "gr_Initialise"); }
__attribute__((weak)) int gr_ValidateUser(CON* con) {
    record(con, "gr_ValidateUser");
    return ker_services().gr_validate;
}
__attribute__((weak)) void gr_Release(CON* con) { record(con, "gr_Release"); }
