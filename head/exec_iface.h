// exec_iface.h - services of the executor that modules built before it call: closing a
// statement's execution state, bringing a subquery's result up to date, and the view driver's
// outer query. The executor's modules define them (engine/exec/exec.h, grp.h).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once
#include <cstdint>

struct STMT;
struct QRY;

int  CloseStmt(STMT* stmt);   // closes the execution state, state 0; its result
void QRY_Check(QRY* subq);    // brings a subquery's result table up to date
int  QRY_RunOnce(QRY* subq);  // 1: the result does not depend on the outer row

// For a query of a view's nested statement: the query of the statement that uses the view.
QRY* ViewQuery(QRY* qry);
