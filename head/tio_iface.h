// tio_iface.h - the table-I/O operations and index accessors the value stack's subquery
// operations use to read a subquery's result table (first, last, next row, keyed read). The
// table-I/O dispatch and the table module define them. Results are the table-I/O results:
// 0 a row, 1 no more rows, 2 not found, -1 error.
#pragma once
#include <cstdint>

struct TAB;
struct COL;

int TIO_First(TAB* tab, int32_t index);   // first row by the index (sets the current index)
int TIO_Last(TAB* tab, int32_t index);    // last row by the index
int TIO_Next(TAB* tab);                   // next row in index order
int TIO_Read(TAB* tab, int32_t index);    // keyed read, key values taken from the row buffer

COL*    TAB_Column(TAB* tab, int position);        // by position from 0, NULL beyond
int32_t TAB_NumInd(TAB* tab);                      // the table's number of indexes
int32_t TAB_IndexMode(TAB* tab);                   // how the driver positions by the current index
void    TAB_SetIndexMode(TAB* tab, int32_t mode);  // 1 at or after the key, 2 strictly after, 3 first
