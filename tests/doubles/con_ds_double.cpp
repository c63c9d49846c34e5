// The record the connection's test doubles keep (con_doubles.h).
#include "tests/doubles/con_doubles.h"

ConDoubles& con_doubles() {
    static ConDoubles d;
    return d;
}
