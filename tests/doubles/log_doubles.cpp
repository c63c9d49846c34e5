// What the log's test doubles record (see log_doubles.h); shared by the doubles of the
// statement and table services.
#include "tests/doubles/log_doubles.h"

LogDoubleState& LogDoubles() {
    static LogDoubleState d;
    return d;
}

std::vector<LogDoublePost>& LogDoublePosts() { return LogDoubles().posts; }
void LogDoubleSetStmtConnection(STMT* stmt, CON* con) { LogDoubles().stmt_con[stmt] = con; }
void LogDoubleSetTable(TAB* tab, STMT* stmt, CON* con, const char* dsn) {
    LogDoubles().tables[tab] = LogDoubleTable{stmt, con, dsn ? dsn : ""};
}
