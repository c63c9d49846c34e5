// stmt_doubles.h - what the test doubles of the statement, query and table objects' neighbours
// record: the executor's cursor close and the view driver's record.
#pragma once
#include <map>
#include <vector>

struct STMT;
struct TAB;
struct QRY;

struct StmtDoubles {
    std::vector<STMT*> closed;             // CloseStmt calls, in order
    std::vector<void*> closed_views;       // ViewSetClosed calls
    std::map<void*, QRY*> view_outer;      // ViewSetOuterQuery: the last query per view record
};

StmtDoubles& stmt_doubles();               // the process's record; tests reset it with = StmtDoubles{}
