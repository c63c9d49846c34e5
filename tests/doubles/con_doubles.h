// con_doubles.h - what the connection's test doubles record and how tests steer them.
// The doubles stand in for the data-source layer, the internal result sets and the executor's
// date helper in test programs that do not link those modules; the connection's tests steer them.
#pragma once
#include <map>
#include <string>
#include <vector>

struct CON;
struct STMT;

struct ConDoubles {
    std::vector<std::string> calls;       // "KPR_BeginReadTrans", "QSS_Release", "XDLL_dlllib /x" ...
    std::vector<std::string> sql;         // texts given to RSET_Create
    bool rset_create_fails = false;
    int rset_execute_result = 0;
    int rset_destroyed = 0;
    int rset_cache_cleared = 0;
    void (*xdll_errfunc)(const char*) = nullptr;
    std::map<std::string, int> drivers;   // DS_Lookup answers; -1 for others
};

ConDoubles& con_doubles();                // the process's record; tests reset it with = ConDoubles{}
