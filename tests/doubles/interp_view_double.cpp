// Test doubles of the executor's and the view driver's services the interpreter calls.
#include "head/exec_iface.h"
#include "head/view_iface.h"
#include "tests/doubles/interp_doubles.h"

__attribute__((weak)) QRY* ViewQuery(QRY* q) {
    InterpQuery* outer = reinterpret_cast<InterpQuery*>(q)->view_outer;
    return outer ? outer->qry() : q;
}
__attribute__((weak)) void PotentiallyAddViewColumn(QRY* q, COL* c) { interp_calls().view_columns.emplace_back(q, c); }
