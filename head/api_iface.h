// api_iface.h - call-interface functions of the prepare/execute/fetch module that the
// allocation and option functions call. That module defines them; until it lands, tests link
// weak doubles (tests/doubles/api_ker_double.cpp). Add-only.
#pragma once
#include <cstdint>

// Commits (type 0) or rolls back (type 1) the connection's work; the environment is not used.
int16_t SQLTransact(int32_t henv, int32_t hdbc, uint16_t type);

// Prepare, parameters, execute and fetch, and the result description and column binding, on
// integer handles; the internal result sets drive them on the engine's own statements.
// Lengths -3 mean NUL-terminated; answers 0, 1 (with information), 2 (still executing),
// 100 (no data), -1 (failed, diagnostics on the statement), -2 (no such statement).
int16_t SQLPrepare(int32_t hstmt, const char* text, int32_t length);
int16_t SQLExecute(int32_t hstmt);
int16_t SQLFetch(int32_t hstmt);
int16_t SQLRowCount(int32_t hstmt, int32_t* count);
// Parameter number from 1; a length pointer holding -1 binds NULL, no pointer a plain value.
int16_t SQLSetParam(int32_t hstmt, uint16_t number, int16_t ctype, int16_t sqltype,
                    uint32_t precision, int16_t scale, void* value, int32_t* length);
int16_t SQLNumParams(int32_t hstmt, int16_t* count);
int16_t SQLNumResultCols(int32_t hstmt, int16_t* count);
// Column number from 1; the name is cut to size - 1 characters.
int16_t SQLDescribeCol(int32_t hstmt, uint16_t column, char* name, int16_t size,
                       int16_t* name_length, int16_t* sqltype, uint32_t* precision,
                       int16_t* scale, int16_t* nullable);
// The fetch converts the column to ctype into buffer (size bytes) and writes the length, or -1
// for NULL, to *length.
int16_t SQLBindCol(int32_t hstmt, uint16_t column, int16_t ctype, void* buffer, int32_t size,
                   int32_t* length);
