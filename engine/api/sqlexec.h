// sqlexec.h - the call-interface functions that carry a statement from SQL text to rows:
// prepare, parameters and data at execution, execute, fetch in every orientation, cancel,
// row count and transactions, on integer handles. The network server drives them for its
// clients; the internal result sets, the catalog functions and the escape commands use them on
// the engine's own statements.
//
// Every function with a handle runs in the entry frame (engine/api/entry.h) on the statement
// (the connection for SQLTransact). Lengths -3 mean NUL-terminated. Answers: 0, 1 (with
// information), 2 (still executing: call again), 99 (need data), 100 (no data), -1 (failed,
// diagnostics on the statement), -2 (no such statement).
//
// A statement keeps a small state machine: cancelled (0, 1 requested, 2 reported), the
// asynchronous phase of the first-row prefetch on AsyncExecOnly connections (0 none, 1 armed,
// 2 prefetch still executing, 3 prefetched row waiting, 4 delivered) and execute-or-fetch.
#pragma once
#include <cstdint>

constexpr int16_t SQL_NEED_DATA = 99;
constexpr int16_t SQL_STILL_EXECUTING = 2;

// Commits (type 0) or rolls back (type 1) the connection's work; the environment is not used.
int16_t SQLTransact(int32_t henv, int32_t hdbc, uint16_t type);

int16_t SQLPrepare(int32_t hstmt, const char* text, int32_t length);
int16_t SQLExecute(int32_t hstmt);
int16_t SQLExecDirect(int32_t hstmt, const char* text, int32_t length);   // a resumed call ignores the text
int16_t SQLFetch(int32_t hstmt);
// Orientation 1 next, 2 first, 3 last, 4 prior, 5 absolute, 6 relative (scrollable cursors;
// a forward-only cursor takes 1 only). The outputs may be NULL.
int16_t SQLExtendedFetch(int32_t hstmt, uint16_t orientation, int32_t row, uint32_t* rows_fetched,
                         uint16_t* row_status);
int16_t SQLRewind(int32_t hstmt);
int16_t SQLRowCount(int32_t hstmt, int32_t* count);
int16_t SQLMoreResults(int32_t hstmt);   // always 100: one result set per statement

// Parameter number from 1; a length pointer holding -1 binds NULL, -2 data at execution, no
// pointer a plain value. The value is read from the buffer when the statement executes.
int16_t SQLSetParam(int32_t hstmt, uint16_t number, int16_t ctype, int16_t sqltype,
                    uint32_t precision, int16_t scale, void* value, int32_t* length);
// SQLSetParam with the same values; the direction and the buffer length are not used.
int16_t SQLBindParameter(int32_t hstmt, uint16_t number, int16_t direction, int16_t ctype,
                         int16_t sqltype, uint32_t precision, int16_t scale, void* value,
                         int32_t buffer_length, int32_t* length);
int16_t SQLNumParams(int32_t hstmt, int16_t* count);
// 99 while a parameter waits for its data, then the result of SQLExecute. The token is never written.
int16_t SQLParamData(int32_t hstmt, void** token);
// One piece of the waiting parameter's value: character pieces append, length -1 makes it NULL.
int16_t SQLPutData(int32_t hstmt, const void* data, int32_t length);

// Without asynchronous execution a close (SQLFreeStmt 0); with it, a request the next
// execute or fetch reports.
int16_t SQLCancel(int32_t hstmt);
