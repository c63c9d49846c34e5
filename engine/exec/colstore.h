// colstore.h - typed column stores.
// The drivers that present the engine's text log files as tables fill a row by storing plain
// texts and integers into the columns of the table's current row buffer. Each store checks the
// column's SQL type, writes the value into the column's field and clears its NULL flag; a
// refused store (-1) changes nothing.
#pragma once
#include <cstdint>

struct COL;

int COL_PutText(COL* col, const char* text);   // the same as COL_PutChar
// CHAR or VARCHAR: the field cleared, the text copied with its terminator, trailing blanks
// removed; -1 for another type or a text as long as the field or longer.
int COL_PutChar(COL* col, const char* text);
// INTEGER or SMALLINT: the 32-bit value (a two-byte field takes it as 16 bits; -1 when it does
// not fit there).
int COL_PutLong(COL* col, int32_t n);
// DATE from the number yyyymmdd (an invalid date stores 0000-00-00); TIME from hhmmss.
int COL_PutDate(COL* col, int32_t date);
int COL_PutTime(COL* col, int32_t time);
