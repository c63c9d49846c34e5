// sqldesc.h - the call-interface functions that describe a prepared statement's result
// columns and parameter markers, bind result columns, read one column of the current row,
// change the current row of an updatable cursor, and name cursors, on integer handles.
// Every function runs in the entry frame (engine/api/entry.h) on the statement; outputs whose
// pointers are NULL are not written. Column numbers are 1-based.
#pragma once
#include <cstdint>

int16_t SQLNumResultCols(int32_t hstmt, int16_t* count);
// The name is cut to size - 1 characters (no warning); *name_length gets its full length. A
// NUMERIC column above 15 digits is described as DECIMAL.
int16_t SQLDescribeCol(int32_t hstmt, uint16_t column, char* name, int16_t size,
                       int16_t* name_length, int16_t* sqltype, uint32_t* precision,
                       int16_t* scale, int16_t* nullable);
int16_t SQLDescribeParam(int32_t hstmt, uint16_t number, int16_t* sqltype, uint32_t* precision,
                         int16_t* scale, int16_t* nullable);
// A text attribute cut at the buffer answers 1 with 01004.
int16_t SQLColAttributes(int32_t hstmt, uint16_t column, uint16_t attribute, char* text,
                         int16_t size, int16_t* text_length, int32_t* number);
// The fetch converts the column to ctype into buffer (size bytes) and writes the length, or -1
// for NULL, to *length.
int16_t SQLBindCol(int32_t hstmt, uint16_t column, int16_t ctype, void* buffer, int32_t size,
                   int32_t* length);
// The current row's column converted to ctype (99: the column's own); 1 with 01004 when cut.
int16_t SQLGetData(int32_t hstmt, uint16_t column, int16_t ctype, void* buffer, int32_t size,
                   int32_t* length);
// Row 0 or 1; operation 0 lock, 2 update, 3 delete, 4 add on a FOR UPDATE or scrollable SELECT.
int16_t SQLSetPos(int32_t hstmt, uint16_t row, uint16_t operation, uint16_t lock);
int16_t SQLGetCursorName(int32_t hstmt, char* buffer, int16_t size, int16_t* length);
int16_t SQLSetCursorName(int32_t hstmt, const char* name, int16_t length);

// The direct-record interface: a statement may carry a direct action (nothing in the system
// installs one, so every action answers -1 without a diagnostic). SQLDirectFile runs the
// action the statement's type names with the keys; SQLDirectFetch reads the first table's row.
int16_t SQLDirectFile(int32_t hstmt, void* key, void* second_key);
int16_t SQLDirectFetch(int32_t hstmt, void** row, int32_t* row_length);
