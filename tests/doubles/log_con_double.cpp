// Test doubles of the connection and statement services the log posts through, and of the
// table accessors it reads. Posting records the call and throws ErrorTrap.
#include <map>

#include "head/engine_errors.h"
#include "head/tab_iface.h"
#include "head/trap.h"
#include "tests/doubles/log_doubles.h"

namespace {

struct FakeTable {
    STMT* stmt;
    CON* con;
    std::string dsn;
};

struct LogDoubles {
    std::vector<LogDoublePost> posts;
    std::string show_whole_file;
    std::map<STMT*, CON*> stmt_con;
    std::map<TAB*, FakeTable> tables;
};

LogDoubles& doubles() {
    static LogDoubles d;
    return d;
}

}  // namespace

std::vector<LogDoublePost>& LogDoublePosts() { return doubles().posts; }
void LogDoubleSetShowWholeFile(const char* value) { doubles().show_whole_file = value ? value : ""; }
void LogDoubleSetStmtConnection(STMT* stmt, CON* con) { doubles().stmt_con[stmt] = con; }
void LogDoubleSetTable(TAB* tab, STMT* stmt, CON* con, const char* dsn) {
    doubles().tables[tab] = FakeTable{stmt, con, dsn ? dsn : ""};
}

__attribute__((weak)) void CON_Error(const char*, int, CON* con, int32_t native, const char* text) {
    doubles().posts.push_back({'C', con, native, text ? text : ""});
    throw ErrorTrap{con};
}

__attribute__((weak)) int CON_GetIniString(CON*, const char*, char* out, size_t size) {
    const std::string& v = doubles().show_whole_file;
    if (size == 0) return 0;
    const size_t n = v.size() < size - 1 ? v.size() : size - 1;
    v.copy(out, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

__attribute__((weak)) void STMT_Error(const char*, int, STMT* stmt, int32_t native, const char* text) {
    doubles().posts.push_back({'S', stmt, native, text ? text : ""});
    throw ErrorTrap{stmt};
}

__attribute__((weak)) CON* STMT_Connection(STMT* stmt) {
    auto it = doubles().stmt_con.find(stmt);
    return it == doubles().stmt_con.end() ? nullptr : it->second;
}

__attribute__((weak)) STMT* TAB_Stmt(TAB* tab) {
    auto it = doubles().tables.find(tab);
    return it == doubles().tables.end() ? nullptr : it->second.stmt;
}

__attribute__((weak)) CON* TAB_Connection(TAB* tab) {
    auto it = doubles().tables.find(tab);
    return it == doubles().tables.end() ? nullptr : it->second.con;
}

__attribute__((weak)) const char* TAB_DSName(TAB* tab) {
    auto it = doubles().tables.find(tab);
    return it == doubles().tables.end() || it->second.dsn.empty() ? nullptr : it->second.dsn.c_str();
}
