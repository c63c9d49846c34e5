// procerr.h - numbered catalogue messages posted on the engine's objects.
// ProcErr takes message msgno's text from the catalogue (common/log), logs it and posts it as
// the ODBC error of the statement or connection concerned, then takes that object's trap. It
// lives in the engine because it settles which object to post on (a table's statement, a
// statement's connection); the catalogue and the log below know nothing of those objects.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/log.h"

struct CON;
struct STMT;
struct TAB;

// Logs and posts numbered catalogue message msgno; leaves through the statement's or the
// connection's trap and returns 0 only when there was no object to post on.
int ProcErrArgs(CON* con, STMT* stmt, TAB* tab, int msgno, const char* file, int line,
                const LogArg* args, size_t nargs);
template <typename... A>
int ProcErr(CON* con, STMT* stmt, TAB* tab, int msgno, const char* file, int line, const A&... a) {
    const LogArg args[sizeof...(A) + 1] = {LogArg(a)..., LogArg(0)};
    return ProcErrArgs(con, stmt, tab, msgno, file, line, args, sizeof...(A));
}
#define PROCERR(con, stmt, tab, msgno, ...) ProcErr((con), (stmt), (tab), (msgno), __FILE__, __LINE__ __VA_OPT__(,) __VA_ARGS__)

// Posts text with a native number on the statement (S1000) and/or connection (C1000) and takes
// the trap of the first object posted on.
void SQLSetError(CON* con, STMT* stmt, const char* text, int32_t native);
