// Test doubles of the pass-through services the prepare pipeline calls with the cross-source
// join mode on: the remote form answers the number a test sets (0 by default), and the calls
// are counted.
#include "head/qss_iface.h"
#include "tests/doubles/qss_prepare_doubles.h"

QssPrepareDoubles& qss_prepare_doubles() {
    static QssPrepareDoubles d;
    return d;
}

__attribute__((weak)) int reconstitute(STMT*, Ptree*) {
    ++qss_prepare_doubles().reconstitutes;
    return qss_prepare_doubles().result;
}
__attribute__((weak)) void QSS_Initialise(STMT*) { ++qss_prepare_doubles().initialises; }
