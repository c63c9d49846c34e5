// Test doubles of the executor services the statement object calls: closing a cursor records
// the call and puts the statement back in state 0, as the real close does.
#include "engine/api/stmt.h"
#include "head/exec_iface.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/doubles/stmt_doubles.h"

StmtDoubles& stmt_doubles() {
    static StmtDoubles d;
    return d;
}

__attribute__((weak)) int CloseStmt(STMT* stmt) {
    stmt_doubles().closed.push_back(stmt);
    ExecDoublesCursorClosed(stmt);
    stmt->state = STMT_STATE_IDLE;
    return 0;
}
