// qry_iface.h - the query-object accessors the value stack and the subquery operators call.
// The query module defines them.
#pragma once
#include <cstdint>

struct QRY;
struct STMT;
struct STK;

STMT* QRY_Stmt(QRY* qry);                  // the statement the query belongs to
STK*  QRY_Stack(QRY* qry);                 // the query's value stack, NULL before the first run
void  QRY_SetStack(QRY* qry, STK* stk);
