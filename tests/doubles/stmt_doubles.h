// stmt_doubles.h - what the test doubles of the statement, query and table objects' neighbours
// record: the executor's cursor close, the hash work tables and the view driver's record.
#pragma once
#include <map>
#include <vector>

struct STMT;
struct TAB;
struct QRY;

struct StmtDoubles {
    std::vector<STMT*> closed;             // CloseStmt calls, in order
    std::vector<TAB*> purged;              // HT_Purge calls
    std::map<TAB*, int> inserts;           // HT_Insert calls per table
    int insert_result = 0;                 // what HT_Insert answers
    std::vector<void*> closed_views;       // ViewSetClosed calls
    std::map<void*, QRY*> view_outer;      // ViewSetOuterQuery: the last query per view record
};

StmtDoubles& stmt_doubles();               // the process's record; tests reset it with = StmtDoubles{}
