// Test doubles of the statement services the log calls: posting records the call and throws
// ErrorTrap as the real raising function does.
#include "head/engine_errors.h"
#include "head/trap.h"
#include "tests/doubles/log_doubles.h"

__attribute__((weak)) void STMT_Error(const char*, int, STMT* stmt, int32_t native, const char* text) {
    LogDoubles().posts.push_back({'S', stmt, native, text ? text : ""});
    throw ErrorTrap{stmt};
}

__attribute__((weak)) CON* STMT_Connection(STMT* stmt) {
    auto it = LogDoubles().stmt_con.find(stmt);
    return it == LogDoubles().stmt_con.end() ? nullptr : it->second;
}
