// exec_iface.h - services of the executor and value layer that the connection object calls.
// The executor's modules define them; until they land, tests link weak doubles
// (tests/doubles/con_exec_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

int Current_Year();   // the local year minus 2000 (years since 1900, minus 100)

// Services of the executor and the byte-code interpreter that the statement, query and table
// objects call. The executor's own entry points (CloseStmt, ViewQuery) are in engine/exec/exec.h.
#include <cstdint>
struct STMT;
struct QRY;
struct TAB;
int Interpret(QRY* qry, const uint8_t* code);    // the truth value the program leaves
int TAB_EvalSelectExpr(TAB* tab, const uint8_t* code);   // non-zero when the row satisfies the code
