// stmt_doubles.h - what the test doubles of the statement, query and table objects' neighbours
// record: the executor's cursor close and the view driver's record and view parses.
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
    std::vector<void*> parsed_views;       // ViewParse calls: the view records
};

StmtDoubles& stmt_doubles();               // the process's record; tests reset it with = StmtDoubles{}
