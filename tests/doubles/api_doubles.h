// api_doubles.h - what the call interface's test doubles record and how tests steer them.
// The doubles stand in for SQLTransact and the GRANT/REVOKE access table until those modules
// are linked.
#pragma once
#include <string>
#include <vector>


struct ApiDoubles {
    std::vector<std::string> calls;   // "SQLTransact 1", "gr_CreateTmpAccessTbl" ...
    int sqltransact_result = 0;       // what SQLTransact answers
};

ApiDoubles& api_doubles();            // the process's record; tests reset it with = ApiDoubles{}
