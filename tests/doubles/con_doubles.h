// con_doubles.h - what the connection's test doubles record and how tests steer them.
// The doubles stand in for the pass-through release, the driver-manager loader and the internal
// result sets, whose modules are not built yet; the connection's tests steer them.
#pragma once
#include <string>
#include <vector>

struct CON;
struct STMT;

struct ConDoubles {
    std::vector<std::string> calls;       // "QSS_Release", "XDLL_dlllib /x" ...
    std::vector<std::string> sql;         // texts given to RSET_Create
    bool rset_create_fails = false;
    int rset_execute_result = 0;
    int rset_destroyed = 0;
    int rset_cache_cleared = 0;
    void (*xdll_errfunc)(const char*) = nullptr;
};

ConDoubles& con_doubles();                // the process's record; tests reset it with = ConDoubles{}
