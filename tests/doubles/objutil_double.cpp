// Test doubles: the raising functions of connections and statements that the out-of-memory
// report reaches for those objects. They post nothing and take the trap.
#include "head/engine_errors.h"
#include "head/trap.h"

__attribute__((weak)) void CON_ODBCError(const char*, int, CON* con, const char*) {
    throw ErrorTrap{con, -1};
}

__attribute__((weak)) void STMT_ODBCError(const char*, int, STMT* stmt, const char*) {
    throw ErrorTrap{stmt, -1};
}
