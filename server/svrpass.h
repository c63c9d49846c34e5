// svrpass.h - pass-through session mode and the session's calls into its back end.
//
// A session is in pass-through mode when its connection string names both a "dsn=" and an
// "rdsn=" item: every later call goes, through the run-time ODBC binding, to the data source
// the "rdsn=" item names instead of the engine. The server allows that only for a data source
// whose section of orvexsd.ini names that remote source in PassThroughDSN, and only after the
// engine's own login to the local data source succeeded; the remote connection string is built
// by the server ("DSN=", the remote name, the login's user and password), never taken from the
// client, so a client cannot load another driver or write a file through it.
//
// The Svr_ functions are the handlers' calls: the engine's function of the same name, or the
// binding's counterpart on the pass-through handles. In pass-through mode the statement handles
// on the wire are small numbers of the session's own that map to the manager's handles.
#pragma once
#include <cstdint>
#include <string>

struct SvrSession;
struct SvrStmt;
struct SvrCol;
struct SvrParam;
struct SvrConnectFields;

// The pass-through connect after the pass-through test rewrote the connection string. 0 or 1
// when connected; otherwise the return code, with *state and *text set when the refusal is the
// server's own (the binding's diagnostics are on the pass-through connection otherwise).
int16_t SvrPassThroughConnect(SvrSession* s, const SvrConnectFields& f, std::string* state, std::string* text);
// The remote connection string for a rewritten client string: "DSN={remote};UID={user};PWD={pw}";
// false (with the refusal's text) when the remote name is not the data source's PassThroughDSN
// or the string holds a key the server does not pass on.
bool SvrPassThroughRemote(const std::string& constr, const std::string& allowed_remote, const std::string& uid,
                          const std::string& pwd, std::string* remote, std::string* refusal);
// Disconnects (unless no_disconnect) and frees the pass-through connection and environment.
void SvrPassThroughEnd(SvrSession* s, bool no_disconnect);

int16_t Svr_SQLAllocStmt(SvrSession* s, int32_t hdbc, int32_t* hstmt, void** xstmt);
int16_t Svr_SQLFreeStmt(SvrSession* s, int32_t h, uint16_t option);
int16_t Svr_SQLSetStmtOption(SvrSession* s, int32_t h, uint16_t option, uint32_t value);
int16_t Svr_SQLGetStmtOption(SvrSession* s, int32_t h, uint16_t option, void* value);
int16_t Svr_SQLPrepare(SvrSession* s, int32_t h, char* text, int32_t length);
int16_t Svr_SQLExecute(SvrSession* s, int32_t h);
int16_t Svr_SQLExecDirect(SvrSession* s, int32_t h, char* text, int32_t length);
int16_t Svr_SQLSetParam(SvrSession* s, int32_t h, uint16_t number, int16_t ctype, int16_t sqltype, uint32_t precision,
                        int16_t scale, void* value, SvrParam* p);
int16_t Svr_SQLParamData(SvrSession* s, int32_t h, void** token);
int16_t Svr_SQLPutData(SvrSession* s, int32_t h, void* data, int32_t length);
int16_t Svr_SQLCancel(SvrSession* s, int32_t h);
int16_t Svr_SQLSetCursorName(SvrSession* s, int32_t h, char* name, int16_t length);
int16_t Svr_SQLGetCursorName(SvrSession* s, int32_t h, char* name, int16_t size, int16_t* length);
int16_t Svr_SQLNumParams(SvrSession* s, int32_t h, int16_t* count);
int16_t Svr_SQLNumResultCols(SvrSession* s, int32_t h, int16_t* count);
int16_t Svr_SQLDescribeCol(SvrSession* s, int32_t h, uint16_t column, char* name, int16_t size, int16_t* name_len,
                           int16_t* type, uint32_t* precision, int16_t* scale, int16_t* nullable);
int16_t Svr_SQLBindCol(SvrSession* s, SvrStmt* st, SvrCol* c);
// A fetch into the bound buffers; in pass-through mode the lengths the manager wrote are
// narrowed to the columns' (one that does not fit counts as cut to the buffer).
int16_t Svr_SQLFetch(SvrSession* s, SvrStmt* st);
int16_t Svr_SQLExtendedFetch(SvrSession* s, SvrStmt* st, uint16_t type, int32_t row);
int16_t Svr_SQLColAttributes(SvrSession* s, int32_t h, uint16_t column, uint16_t attribute, char* text, int16_t size,
                             int16_t* text_len, int32_t* number);
int16_t Svr_SQLDescribeParam(SvrSession* s, int32_t h, uint16_t number, int16_t* type, uint32_t* precision,
                             int16_t* scale, int16_t* nullable);
int16_t Svr_SQLRowCount(SvrSession* s, int32_t h, int32_t* count);
int16_t Svr_SQLSetPos(SvrSession* s, int32_t h, uint16_t row, uint16_t option, uint16_t lock);
int16_t Svr_SQLGetInfo(SvrSession* s, int32_t hdbc, uint16_t type, void* buffer, int16_t size, int16_t* length);
int16_t Svr_SQLTransact(SvrSession* s, int32_t hdbc, uint16_t type);
int16_t Svr_SQLSetConnectOption(SvrSession* s, int32_t hdbc, uint16_t option, uintptr_t value);
int16_t Svr_SQLGetConnectOption(SvrSession* s, int32_t hdbc, uint16_t option, void* value);
int16_t Svr_SQLDisconnect(SvrSession* s, int32_t hdbc);
// The first pending diagnostic: of the statement, else of the connection.
int16_t Svr_SQLError(SvrSession* s, int32_t hdbc, int32_t hstmt, char* state, int32_t* native, char* text, int16_t size,
                     int16_t* length);
