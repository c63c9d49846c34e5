// con_doubles.h - what the connection's test doubles record and how tests steer them: the
// engine's own SQL as the prepare double sees it.
#pragma once
#include <string>
#include <vector>

struct CON;
struct STMT;

struct ConDoubles {
    // The engine's own SQL, as the prepare double sees it (api_exec_doubles.h).
    std::vector<std::string> sql;         // every text prepared
    bool rset_create_fails = false;       // every prepare fails
    int rset_execute_result = 0;          // what executing a text without a script answers
};

ConDoubles& con_doubles();                // the process's record; tests reset it with = ConDoubles{}
