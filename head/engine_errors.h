// engine_errors.h - posting diagnostics on connections and statements, and the connection's
// INI lookup: the services of the connection and statement objects that the common runtime and
// the lower engine layers call. The connection and statement modules define them; modules built
// before those include this header instead of the objects' own headers.
//
// Raising functions post an ERR on the object and then throw ErrorTrap (head/trap.h): they never
// return. Posting functions only add the record.
#pragma once
#include <cstddef>
#include <cstdint>

struct ENV;
struct CON;
struct STMT;

// Connection (posting on its ERR chain; traps end the innermost call-interface call).
void  CON_PostError(const char* file, int line, CON* con, const char* state, int32_t native, const char* text);
[[noreturn]] void CON_ODBCError(const char* file, int line, CON* con, const char* state);
[[noreturn]] void CON_ODBCErrorWithMsg(const char* file, int line, CON* con, int32_t native, const char* state, const char* text);
[[noreturn]] void CON_Error(const char* file, int line, CON* con, int32_t native, const char* text);   // C1000
[[noreturn]] void CON_ErrorTrap(CON* con);
int   CON_GetIniString(CON* con, const char* key, char* out, size_t size);  // the connection's INI layers
void* CON_Alloc(CON* con, size_t n);                                         // zero-filled, connection pool

// Statement (posting goes to the outermost view statement).
void  STMT_PostError(const char* file, int line, STMT* stmt, const char* state, int32_t native, const char* text);
[[noreturn]] void STMT_ODBCError(const char* file, int line, STMT* stmt, const char* state);
[[noreturn]] void STMT_ODBCErrorWithMessage(const char* file, int line, STMT* stmt, const char* state, const char* text);
[[noreturn]] void STMT_Error(const char* file, int line, STMT* stmt, int32_t native, const char* text);  // S1000
[[noreturn]] void STMT_ErrorWithState(const char* file, int line, STMT* stmt, int32_t native, const char* state, const char* text);
[[noreturn]] void STMT_ErrorTrap(STMT* stmt);
CON*  STMT_Connection(STMT* stmt);                                           // the statement's connection
void* STMT_Alloc(STMT* stmt, size_t n);                                      // zero-filled, main pool
