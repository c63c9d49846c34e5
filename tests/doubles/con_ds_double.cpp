// Test double of a service the connection calls whose module is not built yet: releasing a
// pass-through source. It records the calls.
#include "head/qss_iface.h"
#include "tests/doubles/con_doubles.h"

ConDoubles& con_doubles() {
    static ConDoubles d;
    return d;
}

__attribute__((weak)) void QSS_Release(CAT_EXTSRC*) { con_doubles().calls.push_back("QSS_Release"); }
__attribute__((weak)) int QSS_ExecuteDirect(STMT*, CAT_EXTSRC*, const char* text) {
    con_doubles().calls.push_back(std::string("QSS_ExecuteDirect(") + (text ? text : "") + ")");
    return 0;
}
