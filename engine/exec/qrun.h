// qrun.h - the query fetch loop: opening a query, producing its joined rows one at a time by a
// nested-loop join over its plan steps (inner, left outer with null-extended rows, full outer
// with a second pass over the unmatched rows), and closing it. Every produced row goes to the
// projection or grouping (grp.h), which writes it into the query's result table. The statement
// executor, the data changes and the interpreter's subquery operations drive it.
//
// Table-I/O results inside the loop: 6 (interrupted) becomes 2, 2 and 3 skip the row, 4 skips
// it while the bound still holds, anything else ends the level. With a resume record (the
// connection's asynchronous mode) every row read first polls the tick: a due tick returns 2
// with the connection's interrupt value -2, every level keeping its place.
#pragma once
#include <cstdint>

struct QRY;

// Opens the query: subqueries, tables (a full-outer table is first copied into its swap table),
// result and hash tables, then the materialisation of grp.h. Resumable; errors trap.
void QRY_Open(QRY* qry);
// 0 a row was produced (and projected), 2 still executing, otherwise no more rows.
int  QRY_Next(QRY* qry);
// Hash tables, subqueries (recursively), every table, the result table. NULL is ignored.
void QRY_Close(QRY* qry);

// The next joined row, not yet projected: 0, 2, or -1 when there is none.
int  NORM_Next(QRY* qry);

// Asynchronous resume points of a query's open.
constexpr int32_t QRY_RESUME_SUBQUERY = 100;
constexpr int32_t QRY_RESUME_TABLE = 110;
constexpr int32_t QRY_RESUME_SWAPCOPY = 120;
constexpr int32_t QRY_RESUME_COLLECT = 130;
constexpr int32_t QRY_RESUME_ORDER = 140;
