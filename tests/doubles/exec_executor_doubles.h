// exec_executor_doubles.h - what the doubles of the executor's and the view driver's services
// the evaluator calls record and answer, keyed by the real query objects. Those modules are not
// built yet; the interpreter's tests steer and read these records.
#pragma once
#include <map>
#include <set>
#include <utility>
#include <vector>

struct QRY;
struct COL;

struct ExecutorDoubles {
    std::map<QRY*, int> checks;                        // QRY_Check calls per subquery
    std::set<QRY*> run_once;                           // subqueries QRY_RunOnce answers 1 for
    std::map<QRY*, QRY*> view_outer;                   // what ViewQuery answers; others: the query itself
    std::vector<std::pair<QRY*, COL*>> view_columns;   // PotentiallyAddViewColumn calls
};

ExecutorDoubles& executor_doubles();   // the process's record; tests reset it with = ExecutorDoubles{}
