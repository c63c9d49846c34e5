// exec_iface.h - services of the executor and value layer that the connection object calls.
// The executor's modules define them; until they land, tests link weak doubles
// (tests/doubles/con_exec_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

int Current_Year();   // the local year minus 2000 (years since 1900, minus 100)

struct QRY;
// For a query of a view's nested statement: the query of the statement that uses the view.
QRY* ViewQuery(QRY* qry);

// Services of the executor and the byte-code interpreter that the statement, query and table
// objects call (tests link the weak doubles of tests/doubles/stmt_exec_double.cpp).
#include <cstdint>
struct STMT;
struct QRY;
struct TAB;
int CloseStmt(STMT* stmt);                       // closes the execution state, state 0; its result
int Interpret(QRY* qry, const uint8_t* code);    // the truth value the program leaves
int TAB_EvalSelectExpr(TAB* tab, const uint8_t* code);   // non-zero when the row satisfies the code
