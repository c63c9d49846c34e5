// con_doubles.h - what the connection's test doubles record and how tests steer them.
// The doubles stand in for the pass-through release and the driver-manager loader, whose modules
// are not built yet; the connection's tests steer them.
#pragma once
#include <string>
#include <vector>

struct CON;
struct STMT;

struct ConDoubles {
    std::vector<std::string> calls;       // "QSS_Release", "XDLL_dlllib /x" ...
    void (*xdll_errfunc)(const char*) = nullptr;
};

ConDoubles& con_doubles();                // the process's record; tests reset it with = ConDoubles{}
