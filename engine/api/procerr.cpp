// procerr.cpp - numbered catalogue messages posted on the engine's objects.
#include "engine/api/procerr.h"

#include <cerrno>
#include <string>

#include "engine/api/con.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"

// Works out the object to post on from what the caller passed, builds the catalogue text, logs it
// and posts it. SQLSetError tries the statement before the connection, so a trap taken there
// leaves the connection without a posting.
int ProcErrArgs(CON* con, STMT* stmt, TAB* tab, int msgno, const char* file, int line,
                const LogArg* args, size_t nargs) {
    const int saved_errno = errno;
    if (!con && !stmt && tab) {
        stmt = TAB_Stmt(tab);
        con = TAB_Connection(tab);
    }
    if (stmt && !con) con = STMT_Connection(stmt);
    std::string text;
    const int32_t native =
        LOG_CatalogueError(msgno, tab != nullptr, tab ? TAB_DSName(tab) : nullptr, args, nargs, text);
    // Undoes any change the catalogue lookup made to errno before Logmsg runs.
    errno = saved_errno;
    Logmsg(con, LOG_ERR, file, line, "%s", text);
    SQLSetError(con, stmt, text.c_str(), native);
    return 0;
}

void SQLSetError(CON* con, STMT* stmt, const char* text, int32_t native) {
    if (stmt) STMT_Error(__FILE__, __LINE__, stmt, native, text);
    if (con) CON_Error(__FILE__, __LINE__, con, native, text);
}
