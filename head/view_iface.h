// view_iface.h (interpreter part) - used by the interpreter: a query of a nested view statement
// read a column of an outer statement; the view keeps a copy of its value, so the view runs again
// only when it changes. Tests link the weak double of tests/doubles/interp_view_double.cpp.
#pragma once
struct QRY;
struct COL;
void PotentiallyAddViewColumn(QRY* qry, COL* col);
