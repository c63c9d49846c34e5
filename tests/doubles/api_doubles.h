// api_doubles.h - what the call interface's test doubles record and how tests steer them.
// The doubles stand in for SQLTransact, the GRANT/REVOKE access table and the administrative
// escape commands until those modules are linked.
#pragma once
#include <string>
#include <vector>


struct ApiDoubles {
    std::vector<std::string> calls;   // "SQLTransact 1", "gr_CreateTmpAccessTbl" ...
    int sqltransact_result = 0;       // what SQLTransact answers
    std::string escape_reply;         // what SQLEscape writes over its buffer
    int escape_result = 0;            // what SQLEscape answers
};

ApiDoubles& api_doubles();            // the process's record; tests reset it with = ApiDoubles{}
