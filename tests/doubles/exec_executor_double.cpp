// Test doubles of the executor's and the view driver's services the evaluator calls (see
// exec_executor_doubles.h): bringing a subquery up to date is counted, running it once is
// answered per query, and the view driver's outer query and column report are recorded.
#include "head/exec_iface.h"
#include "engine/api/qry.h"
#include "head/view_iface.h"
#include "tests/doubles/exec_executor_doubles.h"

ExecutorDoubles& executor_doubles() {
    static ExecutorDoubles d;
    return d;
}

__attribute__((weak)) void QRY_Check(QRY* q) { ++executor_doubles().checks[q]; }
__attribute__((weak)) int QRY_RunOnce(QRY* q) { return executor_doubles().run_once.count(q) ? 1 : 0; }
__attribute__((weak)) QRY* ViewQuery(QRY* q) {
    auto it = executor_doubles().view_outer.find(q);
    return it == executor_doubles().view_outer.end() ? q : it->second;
}
__attribute__((weak)) void PotentiallyAddViewColumn(QRY* q, COL* c) { executor_doubles().view_columns.emplace_back(q, c); }
