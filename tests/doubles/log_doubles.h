// log_doubles.h - what the log's test doubles record and how tests set them up.
// The doubles stand in for the connection, statement and table objects and for the INI service
// until those modules are linked: posting records the call and throws ErrorTrap, as the real
// raising functions do; the INI lookups read the file as text.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CON;
struct STMT;
struct TAB;

// One posting through CON_Error or STMT_Error.
struct LogDoublePost {
    char on;                 // 'C' connection, 'S' statement
    const void* object;
    int32_t native;
    std::string text;
};
std::vector<LogDoublePost>& LogDoublePosts();

// The value CON_GetIniString answers for ShowWholeFile (empty by default).
void LogDoubleSetShowWholeFile(const char* value);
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
    std::string show_whole_file;
    std::map<STMT*, CON*> stmt_con;
    std::map<TAB*, LogDoubleTable> tables;
};
LogDoubleState& LogDoubles();
