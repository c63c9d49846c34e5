// xdll.h - the ODBC driver manager loaded at run time: which library, where the loader looks,
// and one wrapper per ODBC 2 function (the function's name with an "x" in front).
//
// The manager is not linked to the server: it is loaded on the first wrapper call of the process
// and stays loaded. A wrapper looks its function up by its ODBC name on first use; when the
// library or the entry point cannot be had it returns -1 (SQL_ERROR) without calling anything,
// and xSQLError hands out one "IM003" record naming the library and the loader's reason.
//
// The wrappers speak the platform ABI of the manager (64-bit lengths on LP64, see XLEN/XULEN)
// where the manager keeps a pointer for later (bound columns and parameters, option values); every
// length the manager hands back at once is narrowed here to the engine's 32-bit quantity, and a
// value that does not fit is refused: the wrapper returns -1 and xSQLError on the same statement
// reports "22003" first. Callers narrow deferred lengths themselves with XDLL_Narrow.
#pragma once
#include <cstdint>

#include "head/qss_iface.h"

using XHENV = void*;     // the manager's own opaque handles, never interpreted here
using XHDBC = void*;
using XHSTMT = void*;
using XLEN = long;             // the manager's SQLLEN (pointer-sized)
using XULEN = unsigned long;   // the manager's SQLULEN

// Narrows a length the manager wrote to a bound indicator; false (and *out untouched) when it
// does not fit 32 bits.
bool XDLL_Narrow(XLEN value, int32_t* out);

// The loader's last error text (kept, since the loader forgets it once read).
const char* XDLL_errmsg();

int16_t xSQLAllocEnv(XHENV* phenv);
int16_t xSQLAllocConnect(XHENV henv, XHDBC* phdbc);
int16_t xSQLDriverConnect(XHDBC hdbc, void* hwnd, unsigned char* in, int16_t in_len, unsigned char* out,
                          int16_t out_max, int16_t* out_len, uint16_t completion);
int16_t xSQLConnect(XHDBC hdbc, unsigned char* dsn, int16_t dsn_len, unsigned char* uid, int16_t uid_len,
                    unsigned char* pwd, int16_t pwd_len);
int16_t xSQLBrowseConnect(XHDBC hdbc, unsigned char* in, int16_t in_len, unsigned char* out, int16_t out_max,
                          int16_t* out_len);
int16_t xSQLSetConnectOption(XHDBC hdbc, uint16_t option, XULEN value);
int16_t xSQLGetConnectOption(XHDBC hdbc, uint16_t option, void* value);   // room for an XULEN or the text
int16_t xSQLDisconnect(XHDBC hdbc);
int16_t xSQLFreeConnect(XHDBC hdbc);
int16_t xSQLFreeEnv(XHENV henv);
int16_t xSQLTransact(XHENV henv, XHDBC hdbc, uint16_t type);
int16_t xSQLAllocStmt(XHDBC hdbc, XHSTMT* phstmt);
int16_t xSQLSetStmtOption(XHSTMT hstmt, uint16_t option, XULEN value);
int16_t xSQLGetStmtOption(XHSTMT hstmt, uint16_t option, void* value);    // room for an XULEN
int16_t xSQLPrepare(XHSTMT hstmt, unsigned char* sql, int32_t sql_len);
int16_t xSQLExecute(XHSTMT hstmt);
int16_t xSQLExecDirect(XHSTMT hstmt, unsigned char* sql, int32_t sql_len);
int16_t xSQLParamData(XHSTMT hstmt, void** value);
int16_t xSQLPutData(XHSTMT hstmt, void* data, int32_t len);
int16_t xSQLSetParam(XHSTMT hstmt, uint16_t par, int16_t ctype, int16_t sqltype, uint32_t coldef, int16_t scale,
                     void* value, XLEN* ind);
int16_t xSQLBindParameter(XHSTMT hstmt, uint16_t par, int16_t io, int16_t ctype, int16_t sqltype, uint32_t coldef,
                          int16_t scale, void* value, int32_t value_max, XLEN* ind);
int16_t xSQLNumParams(XHSTMT hstmt, int16_t* count);
int16_t xSQLDescribeParam(XHSTMT hstmt, uint16_t par, int16_t* sqltype, uint32_t* coldef, int16_t* scale,
                          int16_t* nullable);
int16_t xSQLCancel(XHSTMT hstmt);
int16_t xSQLFreeStmt(XHSTMT hstmt, uint16_t option);
int16_t xSQLSetCursorName(XHSTMT hstmt, unsigned char* name, int16_t len);
int16_t xSQLGetCursorName(XHSTMT hstmt, unsigned char* name, int16_t max, int16_t* len);
int16_t xSQLNumResultCols(XHSTMT hstmt, int16_t* count);
int16_t xSQLDescribeCol(XHSTMT hstmt, uint16_t col, unsigned char* name, int16_t name_max, int16_t* name_len,
                        int16_t* sqltype, uint32_t* coldef, int16_t* scale, int16_t* nullable);
int16_t xSQLColAttributes(XHSTMT hstmt, uint16_t col, uint16_t type, void* desc, int16_t desc_max, int16_t* desc_len,
                          int32_t* num);
int16_t xSQLBindCol(XHSTMT hstmt, uint16_t col, int16_t ctype, void* value, int32_t value_max, XLEN* ind);
int16_t xSQLFetch(XHSTMT hstmt);
int16_t xSQLExtendedFetch(XHSTMT hstmt, uint16_t type, int32_t row, uint32_t* rows, uint16_t* status);
int16_t xSQLSetPos(XHSTMT hstmt, uint16_t row, uint16_t option, uint16_t lock);
int16_t xSQLGetData(XHSTMT hstmt, uint16_t col, int16_t ctype, void* value, int32_t value_max, int32_t* len);
int16_t xSQLRowCount(XHSTMT hstmt, int32_t* rows);
int16_t xSQLError(XHENV henv, XHDBC hdbc, XHSTMT hstmt, unsigned char* state, int32_t* native, unsigned char* text,
                  int16_t text_max, int16_t* text_len);
int16_t xSQLGetInfo(XHDBC hdbc, uint16_t type, void* value, int16_t value_max, int16_t* len);
int16_t xSQLGetTypeInfo(XHSTMT hstmt, int16_t sqltype);
int16_t xSQLTables(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                   unsigned char* name, int16_t name_len, unsigned char* type, int16_t type_len);
int16_t xSQLColumns(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                    unsigned char* name, int16_t name_len, unsigned char* col, int16_t col_len);
int16_t xSQLStatistics(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                       unsigned char* name, int16_t name_len, uint16_t unique, uint16_t accuracy);
int16_t xSQLSpecialColumns(XHSTMT hstmt, uint16_t coltype, unsigned char* qual, int16_t qual_len,
                           unsigned char* owner, int16_t owner_len, unsigned char* name, int16_t name_len,
                           uint16_t scope, uint16_t nullable);
int16_t xSQLPrimaryKeys(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                        unsigned char* name, int16_t name_len);
int16_t xSQLTablePrivileges(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner,
                            int16_t owner_len, unsigned char* name, int16_t name_len);
int16_t xSQLColumnPrivileges(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner,
                             int16_t owner_len, unsigned char* name, int16_t name_len, unsigned char* col,
                             int16_t col_len);
