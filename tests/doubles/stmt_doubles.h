// stmt_doubles.h - what the test doubles of the statement, query and table objects' neighbours
// record, and how tests steer them: the executor's cursor close, the hash work tables and the
// view driver's record, the driver names and the table-I/O calls, until their modules are linked.
#pragma once
#include <map>
#include <string>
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
    std::map<int, std::string> ds_names;   // DS_Name answers by driver handle; NULL for others
    std::vector<TAB*> unlocked;            // TIO_UnlockTable calls
    int unlock_result = 0;                 // what TIO_UnlockTable answers
    std::map<TAB*, int> recno;             // TIO_GenPos(29) answers by table; absent: capability missing
};

StmtDoubles& stmt_doubles();               // the process's record; tests reset it with = StmtDoubles{}
