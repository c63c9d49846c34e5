// log_doubles.h - what the log's test doubles record and how tests set them up.
// The doubles stand in for the statement and table accessors the log calls, in test programs
// whose statements and tables are fakes of their own (the evaluator's, the parser's and the
// connection's tests): posting records the call and throws ErrorTrap, as the real raising
// function does. Tests of the log itself post on real objects.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CON;
struct STMT;
struct TAB;

// One posting through STMT_Error.
struct LogDoublePost {
    char on;                 // 'S' statement
    const void* object;
    int32_t native;
    std::string text;
};
std::vector<LogDoublePost>& LogDoublePosts();

// The connection STMT_Connection answers for a statement.
void LogDoubleSetStmtConnection(STMT* stmt, CON* con);
// What TAB_Stmt, TAB_Connection and TAB_DSName answer for a table.
void LogDoubleSetTable(TAB* tab, STMT* stmt, CON* con, const char* dsn);

// The doubles' shared state.
struct LogDoubleTable {
    STMT* stmt;
    CON* con;
    std::string dsn;          // empty: TAB_DSName answers NULL
};
struct LogDoubleState {
    std::vector<LogDoublePost> posts;
    std::map<STMT*, CON*> stmt_con;
    std::map<TAB*, LogDoubleTable> tables;
};
LogDoubleState& LogDoubles();
