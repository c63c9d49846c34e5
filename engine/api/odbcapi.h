// odbcapi.h - the engine's call interface for allocation, options, diagnostics and entering and
// leaving a connection, on integer handles. The network server calls these for its client
// (allocation and SQLConnect at connect, SQLError for every failed reply, the option requests,
// SQLDisconnect and the frees at the end); internal result sets, the transaction escapes and
// the generic data source call some of them too.
//
// Every function with a handle runs in the entry frame (engine/api/entry.h): -2 for a handle of
// the wrong kind, the object's pending diagnostics cleared, -1 when a failure trapped. Option
// numbers are 16-bit unsigned, values and lengths 32-bit, buffer sizes 16-bit signed.
#pragma once
#include <cstdint>

#include "head/codes.h"

// Return codes.
constexpr int16_t SQL_OK = 0;
constexpr int16_t SQL_OK_WITH_INFO = 1;
constexpr int16_t SQL_FAILED = -1;
constexpr int16_t SQL_BAD_HANDLE = -2;
constexpr int16_t SQL_NODATA = 100;

constexpr int16_t SQL_NUL_TERMINATED = -3;       // a length meaning "NUL-terminated"
constexpr int kMaxOptionString = 256;            // bytes an option's text answer may use

// Free options of SQLFreeStmt: SQL_FREE_CLOSE .. SQL_FREE_RESET_PARAMS (head/codes.h).

// Allocation and release.
int16_t SQLAllocEnv(int32_t* phenv);                   // no frame; -1 for NULL or no memory
int16_t SQLFreeEnv(int32_t henv);                      // S1010 while connections exist
int16_t SQLAllocConnect(int32_t henv, int32_t* phdbc); // S1009 for NULL
int16_t SQLFreeConnect(int32_t hdbc);                  // S1010 while connected
int16_t SQLAllocStmt(int32_t hdbc, int32_t* phstmt);   // S1009 for NULL
int16_t SQLFreeStmt(int32_t hstmt, uint16_t option);   // S1092 for an option above 3

// Diagnostics: the oldest pending record of the statement (hstmt non-zero), else of the
// connection (hdbc non-zero), else of the environment, as the previous call left it. 0 read, 1
// the message was cut to size - 1 characters (or no message buffer was given with size not
// above the message length), 100 none pending, -2 no such object. A buffer size below 1 leaves
// the message buffer and the length alone. Never posts, never traps.
int16_t SQLError(int32_t henv, int32_t hdbc, int32_t hstmt, char* state, int32_t* native,
                 char* message, int16_t size, int16_t* length);

// Connection options. Option 109 (current qualifier) takes a NUL-terminated name as its value
// and answers it into a buffer of kMaxOptionString bytes; the others take and give 32 bits.
int16_t SQLSetConnectOption(int32_t hdbc, uint16_t option, uintptr_t value);
int16_t SQLGetConnectOption(int32_t hdbc, uint16_t option, void* value);

// Statement options (the statement object's tables).
int16_t SQLSetStmtOption(int32_t hstmt, uint16_t option, uint32_t value);
int16_t SQLGetStmtOption(int32_t hstmt, uint16_t option, void* value);

// Entering and leaving. SQLConnect hands DSN, user and password (lengths -3 for NUL-terminated;
// each cut to 299 characters) and the connection's GRANT/REVOKE user to the connect as separate
// fields. SQLDisconnect rolls back an active transaction, runs the final closes of the
// catalog-table cache and the kernel disconnect; the connection can connect again.
int16_t SQLConnect(int32_t hdbc, const char* dsn, int16_t dsn_length, const char* uid,
                   int16_t uid_length, const char* pwd, int16_t pwd_length);
int16_t SQLDisconnect(int32_t hdbc);
