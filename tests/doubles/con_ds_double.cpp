// Test doubles of the data-source layer services the connection calls: they record the calls.
#include "head/ds_iface.h"
#include "tests/doubles/con_doubles.h"

ConDoubles& con_doubles() {
    static ConDoubles d;
    return d;
}

__attribute__((weak)) int32_t DS_Lookup(CON*, const char* name) {
    auto it = con_doubles().drivers.find(name ? name : "");
    return it == con_doubles().drivers.end() ? -1 : it->second;
}
__attribute__((weak)) void KPR_BeginReadTrans(CON*) { con_doubles().calls.push_back("KPR_BeginReadTrans"); }
__attribute__((weak)) void KPR_EndReadTrans(CON*) { con_doubles().calls.push_back("KPR_EndReadTrans"); }
__attribute__((weak)) void KPR_BeginWriteTrans(CON*) { con_doubles().calls.push_back("KPR_BeginWriteTrans"); }
__attribute__((weak)) void KPR_EndWriteTrans(CON*) { con_doubles().calls.push_back("KPR_EndWriteTrans"); }
__attribute__((weak)) void QSS_Release(CAT_EXTSRC*) { con_doubles().calls.push_back("QSS_Release"); }
__attribute__((weak)) const char* XDLL_managername(const char* name) {
    con_doubles().calls.push_back(std::string("XDLL_managername ") + (name ? name : ""));
    return name ? name : "libiodbc.so";
}
__attribute__((weak)) void XDLL_dlllib(const char* dir) {
    con_doubles().calls.push_back(std::string("XDLL_dlllib ") + (dir ? dir : ""));
}
__attribute__((weak)) void XDLL_seterrfunc(void (*callback)(const char*)) { con_doubles().xdll_errfunc = callback; }
