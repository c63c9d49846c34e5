// api_doubles.h - what the call interface's test doubles record and how tests steer them.
// The doubles stand in for the connect and disconnect, SQLTransact and the GRANT/REVOKE access
// table until those modules are linked.
#pragma once
#include <string>
#include <vector>

#include "head/ker_iface.h"

struct ApiDoubles {
    std::vector<std::string> calls;   // "SQLConnectParams", "KER_Disconnect", "SQLTransact 1" ...
    ConnectParams connect{};          // the fields the last SQLConnectParams got
    int connect_result = 0;           // what SQLConnectParams answers
    int sqltransact_result = 0;       // what SQLTransact answers
};

ApiDoubles& api_doubles();            // the process's record; tests reset it with = ApiDoubles{}
