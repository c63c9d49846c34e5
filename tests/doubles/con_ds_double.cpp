// Test doubles of the services the connection calls whose modules are not built yet: releasing a
// pass-through source and the driver-manager loader. They record the calls.
#include "head/qss_iface.h"
#include "tests/doubles/con_doubles.h"

ConDoubles& con_doubles() {
    static ConDoubles d;
    return d;
}

__attribute__((weak)) void QSS_Release(CAT_EXTSRC*) { con_doubles().calls.push_back("QSS_Release"); }
__attribute__((weak)) const char* XDLL_managername(const char* name) {
    con_doubles().calls.push_back(std::string("XDLL_managername ") + (name ? name : ""));
    return name ? name : "libiodbc.so";
}
__attribute__((weak)) void XDLL_dlllib(const char* dir) {
    con_doubles().calls.push_back(std::string("XDLL_dlllib ") + (dir ? dir : ""));
}
__attribute__((weak)) void XDLL_seterrfunc(void (*callback)(const char*)) { con_doubles().xdll_errfunc = callback; }
