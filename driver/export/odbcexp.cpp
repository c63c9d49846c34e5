// odbcexp.cpp - the ODBC 2 entry points of libqnodbc.
// Each entry point checks its handle (a freed or foreign pointer gives SQL_INVALID_HANDLE),
// counts the call on the record, converts the interface's 64-bit lengths and indicators (the
// managers' SQLLEN and SQLULEN) to the library's own forms and calls the internal function.
// Only these functions are exported (export/qnodbc.map); the library calls its internals by their own
// names, so a driver manager's functions of the same names never stand in for them.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "driver/client.h"

using namespace qncli;

namespace {

// Holds a record's use count up for the length of one entry point, so that the rest of the library
// can tell that a call is inside it. STMT and DBC create one after Live has accepted the handle,
// and the destructor lowers the count on each way out. The entry points that free a record do
// without it, because the destructor runs after the internal call and would write to memory that
// the call may have released.
template <typename T>
struct Use {
    T* r;
    explicit Use(T* rec) : r(rec) { if (r) ++r->use; }
    ~Use() { if (r) --r->use; }
};

// Widens a length to 32 bits. SQL_NTS becomes -3, the library's own mark for zero-terminated text;
// other values, negative ones included, pass unchanged for the internal function to judge.
int32_t Len(SQLSMALLINT n) { return n == SQL_NTS ? -3 : n; }
// The overload for the 32-bit lengths of SQLPrepare and SQLExecDirect; the argument's type picks
// it, so the calls look alike.
int32_t Len(SQLINTEGER n) { return n == SQL_NTS ? -3 : n; }
char* C(SQLCHAR* p) { return reinterpret_cast<char*>(p); }
// Reinterprets the pointer and copies nothing: the library writes straight into the application's
// variable, possibly long after the call for bound columns. A null pointer stays null.
int64_t* L(SQLLEN* p) { return reinterpret_cast<int64_t*>(p); }
// L and the uint64_t casts in SQLExtendedFetch, SQLDescribeCol and SQLDescribeParam depend on
// this. With a 32-bit SQLLEN the library would write eight bytes into a four-byte variable.
static_assert(sizeof(SQLLEN) == sizeof(int64_t) && sizeof(SQLULEN) == sizeof(uint64_t),
              "the library follows the 64-bit SQLLEN of the Debian driver managers");

// Declares s and the guard use_ in the calling function and can return from it, so it has to stand
// as a statement of its own at the top of the body, not under an unbraced if. The guard then lasts
// until the function returns.
#define STMT(h)                                   \
    Stmtbuf* s = Live<Stmtbuf>(h);                \
    if (!s) return SQL_INVALID_HANDLE;            \
    Use<Stmtbuf> use_(s)
// The same for a connection, declaring d. Both macros name their guard use_, so one scope can hold
// just one of them.
#define DBC(h)                                    \
    Dbc* d = Live<Dbc>(h);                        \
    if (!d) return SQL_INVALID_HANDLE;            \
    Use<Dbc> use_(d)

// Common path of the catalog functions. pre takes the numeric arguments that stand before the
// names in the ODBC call and post those that follow them: SQLSpecialColumns passes coltype in pre,
// and scope and nullable in post.
int16_t CatalogCall(SQLHSTMT h, uint16_t id, std::initializer_list<std::pair<SQLCHAR*, SQLSMALLINT>> texts,
                    std::initializer_list<uint16_t> pre, std::initializer_list<uint16_t> post) {
    STMT(h);
    // Four slots cover the longest list passed below (qualifier, owner, table and a type or
    // column). The loop has no bound of its own, so a caller with a fifth text would need larger
    // arrays.
    const char* t[4];
    int16_t l[4];
    int n = 0;
    for (auto& [p, len] : texts) {
        t[n] = C(p);
        l[n] = static_cast<int16_t>(len == SQL_NTS ? -3 : len);
        ++n;
    }
    // The lists' arrays live just as long as the caller's full expression, so these pointers are
    // good for this call and must not be kept. For an empty list the count is 0 and the pointer
    // has nothing behind it.
    return Catalog(s, id, t, l, n, pre.begin(), static_cast<int>(pre.size()), post.begin(), static_cast<int>(post.size()));
}

}  // namespace

extern "C" {

// ---- environment and connection ----
SQLRETURN SQL_API SQLAllocEnv(SQLHENV* env) {
    if (!env) return SQL_INVALID_HANDLE;
    // Starts null so that the caller's handle gets a defined value even when AllocEnv fails
    // without setting it.
    CltEnv* e = nullptr;
    const int16_t rc = AllocEnv(&e);
    *env = e;
    return rc;
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV env, SQLHDBC* dbc) {
    CltEnv* e = Live<CltEnv>(env);
    if (!e) return SQL_INVALID_HANDLE;
    Dbc* d = nullptr;
    // A missing output pointer is passed on as null instead of being hidden behind the local d, so
    // AllocConnect sees it and chooses the return code.
    const int16_t rc = AllocConnect(e, dbc ? &d : nullptr);
    if (dbc) *dbc = d;
    return rc;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid, SQLSMALLINT uid_len,
                             SQLCHAR* pwd, SQLSMALLINT pwd_len) {
    DBC(dbc);
    return Connect(d, C(dsn), Len(dsn_len), C(uid), Len(uid_len), C(pwd), Len(pwd_len));
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                                   SQLSMALLINT out_max, SQLSMALLINT* out_len, SQLUSMALLINT) {
    DBC(dbc);
    int32_t n = 0;
    const int16_t rc = DriverConnect(d, C(in), Len(in_len), C(out), out_max, &n);
    // Clamps instead of letting the cast wrap: a length of 40000 is reported as 32767, where a
    // plain cast would give -25536.
    if (out_len) *out_len = static_cast<SQLSMALLINT>(n > 32767 ? 32767 : n);
    return rc;
}

// The input string is not named and not used: the outcome rests on the connection record and the
// output buffer alone.
SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC dbc, SQLCHAR*, SQLSMALLINT, SQLCHAR* out, SQLSMALLINT out_max,
                                   SQLSMALLINT* out_len) {
    DBC(dbc);
    int32_t n = 0;
    const int16_t rc = BrowseConnect(d, C(out), out_max, &n);
    // A zero length leaves the caller's variable as it was.
    if (out_len && n) *out_len = static_cast<SQLSMALLINT>(n);
    return rc;
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value) {
    DBC(dbc);
    return SetConnectOption(d, option, value);
}

SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLPOINTER value) {
    DBC(dbc);
    return GetConnectOption(d, option, value);
}

SQLRETURN SQL_API SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT type) {
    // A live connection takes precedence and is the one ended, whatever env holds; the environment
    // is looked at just when there is none.
    Dbc* d = Live<Dbc>(dbc);
    if (!d) {
        // ODBC: a null connection with an environment ends every connection's transaction.
        CltEnv* e = Live<CltEnv>(env);
        if (!e) return SQL_INVALID_HANDLE;
        int16_t rc = 0;
        // Connections whose state is not 2 are skipped. A failure makes the overall result -1 but
        // does not stop the walk, so the connections after it still get their commit or rollback.
        for (Dbc* c = e->conns; c; c = c->next)
            if (c->state == 2 && Transact(c, type) == -1) rc = -1;
        return rc;
    }
    Use<Dbc> use_(d);
    return Transact(d, type);
}

// The library's own entry point beside the ODBC ones: asks the server for its revision (the
// completion argument of its historical form is not used).
SQLRETURN SQL_API SQLGetVersion(SQLHENV, SQLHDBC dbc, SQLUSMALLINT) {
    DBC(dbc);
    return GetVersion(d);
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
    DBC(dbc);
    return Disconnect(d);
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC dbc) {
    // Looked up by hand instead of through DBC: the guard's destructor would lower the count in a
    // record that FreeConnect may already have released.
    Dbc* d = Live<Dbc>(dbc);
    if (!d) return SQL_INVALID_HANDLE;
    return FreeConnect(d);
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV env) {
    CltEnv* e = Live<CltEnv>(env);
    if (!e) return SQL_INVALID_HANDLE;
    return FreeEnv(e);
}

SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native,
                           SQLCHAR* text, SQLSMALLINT size, SQLSMALLINT* len) {
    CltEnv* e = Live<CltEnv>(env);
    Dbc* d = Live<Dbc>(dbc);
    Stmtbuf* s = Live<Stmtbuf>(stmt);
    // Just the most specific handle given is judged: the statement if there is one, else the
    // connection, else the environment. A live statement with a stale connection pointer is
    // therefore accepted, and d reaches Error as null.
    if ((stmt && !s) || (!stmt && dbc && !d) || (!stmt && !dbc && env && !e)) return SQL_INVALID_HANDLE;
    int32_t n = 0;
    int32_t nat = 0;
    const int16_t rc = Error(e, d, s, C(state), &nat, C(text), size, &n);
    if (native) *native = nat;
    if (len) *len = static_cast<SQLSMALLINT>(n);
    return rc;
}

// ---- statements ----
SQLRETURN SQL_API SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* stmt) {
    DBC(dbc);
    Stmtbuf* s = nullptr;
    // As in SQLAllocConnect, a null output pointer is handed on so that AllocStmt can see it.
    const int16_t rc = AllocStmt(d, stmt ? &s : nullptr);
    if (stmt) *stmt = s;
    return rc;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
    // No STMT here, because an option such as SQL_DROP ends the record itself and the guard would
    // then touch it afterwards.
    Stmtbuf* s = Live<Stmtbuf>(stmt);
    if (!s) return SQL_INVALID_HANDLE;
    return FreeStmt(s, option);
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLULEN value) {
    STMT(stmt);
    return SetStmtOption(s, option, value);
}

SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLPOINTER value) {
    STMT(stmt);
    return GetStmtOption(s, option, value);
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER len) {
    STMT(stmt);
    return Prepare(s, C(text), Len(len));
}

// The direction and the buffer length are not named and go no further, so this call and the older
// SQLSetParam end in the same SetParam with the same arguments.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT, SQLSMALLINT ctype,
                                   SQLSMALLINT sqltype, SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value,
                                   SQLLEN, SQLLEN* ind) {
    STMT(stmt);
    return SetParam(s, number, ctype, sqltype, precision, scale, value, L(ind));
}

SQLRETURN SQL_API SQLSetParam(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                              SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value, SQLLEN* ind) {
    STMT(stmt);
    return SetParam(s, number, ctype, sqltype, precision, scale, value, L(ind));
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* out) {
    STMT(stmt);
    return NumParams(s, out);
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT len) {
    STMT(stmt);
    // Narrowing back to 16 bits loses nothing, since the value came from an SQLSMALLINT or is -3.
    return SetCursorName(s, C(name), static_cast<int16_t>(Len(len)));
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT size, SQLSMALLINT* len) {
    STMT(stmt);
    return GetCursorName(s, C(name), size, len);
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt) {
    STMT(stmt);
    return Execute(s);
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER len) {
    STMT(stmt);
    return ExecDirect(s, C(text), Len(len));
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT stmt, SQLPOINTER* token) {
    STMT(stmt);
    return ParamData(s, token);
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN len) {
    STMT(stmt);
    // The length bypasses Len and stays 64 bits wide, because it can carry an indicator such as
    // SQL_NULL_DATA as well as a byte count.
    return PutData(s, data, len);
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT stmt) {
    STMT(stmt);
    return Cancel(s);
}

// ---- results ----
SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN size,
                             SQLLEN* ind) {
    STMT(stmt);
    return BindCol(s, col, ctype, buf, size, L(ind));
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
    STMT(stmt);
    return Fetch(s);
}

SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT stmt, SQLUSMALLINT type, SQLLEN row, SQLULEN* count,
                                   SQLUSMALLINT* status) {
    STMT(stmt);
    return ExtendedFetch(s, type, row, reinterpret_cast<uint64_t*>(count), status);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN size,
                             SQLLEN* ind) {
    STMT(stmt);
    return GetData(s, col, ctype, buf, size, L(ind));
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT option, SQLUSMALLINT lock) {
    STMT(stmt);
    return SetPos(s, row, option, lock);
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* out) {
    STMT(stmt);
    return NumResultCols(s, out);
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT stmt, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT size,
                                 SQLSMALLINT* name_len, SQLSMALLINT* type, SQLULEN* precision, SQLSMALLINT* scale,
                                 SQLSMALLINT* nullable) {
    STMT(stmt);
    return DescribeCol(s, col, C(name), size, name_len, type, reinterpret_cast<uint64_t*>(precision), scale, nullable);
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT par, SQLSMALLINT* type, SQLULEN* precision,
                                   SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    STMT(stmt);
    return DescribeParam(s, par, type, reinterpret_cast<uint64_t*>(precision), scale, nullable);
}

SQLRETURN SQL_API SQLColAttributes(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT attr, SQLPOINTER buf,
                                   SQLSMALLINT size, SQLSMALLINT* len, SQLLEN* num) {
    STMT(stmt);
    return ColAttributes(s, col, attr, buf, size, len, L(num));
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT stmt, SQLLEN* out) {
    STMT(stmt);
    return RowCount(s, L(out));
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT stmt) {
    // The handle is still checked, so a dead statement gives SQL_INVALID_HANDLE; a live one is
    // told that there is no further result, without a request to the server.
    STMT(stmt);
    return SQL_NO_DATA;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER buf, SQLSMALLINT size, SQLSMALLINT* len) {
    DBC(dbc);
    return GetInfo(d, type, buf, size, len);
}

// ---- catalog ----
SQLRETURN SQL_API SQLTables(SQLHSTMT stmt, SQLCHAR* q, SQLSMALLINT ql, SQLCHAR* o, SQLSMALLINT ol, SQLCHAR* t,
                            SQLSMALLINT tl, SQLCHAR* ty, SQLSMALLINT tyl) {
    return CatalogCall(stmt, ID_TABLES, {{q, ql}, {o, ol}, {t, tl}, {ty, tyl}}, {}, {});
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT stmt, SQLCHAR* q, SQLSMALLINT ql, SQLCHAR* o, SQLSMALLINT ol, SQLCHAR* t,
                             SQLSMALLINT tl, SQLCHAR* c, SQLSMALLINT cl) {
    return CatalogCall(stmt, ID_COLUMNS, {{q, ql}, {o, ol}, {t, tl}, {c, cl}}, {}, {});
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT stmt, SQLCHAR* q, SQLSMALLINT ql, SQLCHAR* o, SQLSMALLINT ol, SQLCHAR* t,
                                SQLSMALLINT tl, SQLUSMALLINT unique, SQLUSMALLINT accuracy) {
    // Both numbers follow the names in the ODBC call and so travel in post, in this order.
    return CatalogCall(stmt, ID_STATISTICS, {{q, ql}, {o, ol}, {t, tl}}, {}, {unique, accuracy});
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) {
    // SQL type codes can be negative. The cast keeps the bit pattern: -1 travels as 65535 and
    // reads as -1 again when taken as a signed short.
    return CatalogCall(stmt, ID_GETTYPEINFO, {}, {static_cast<uint16_t>(type)}, {});
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT stmt, SQLUSMALLINT coltype, SQLCHAR* q, SQLSMALLINT ql, SQLCHAR* o,
                                    SQLSMALLINT ol, SQLCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope,
                                    SQLUSMALLINT nullable) {
    return CatalogCall(stmt, ID_SPECIALCOLUMNS, {{q, ql}, {o, ol}, {t, tl}}, {coltype}, {scope, nullable});
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT stmt, SQLCHAR* q, SQLSMALLINT ql, SQLCHAR* o, SQLSMALLINT ol, SQLCHAR* t,
                                 SQLSMALLINT tl) {
    return CatalogCall(stmt, ID_PRIMARYKEYS, {{q, ql}, {o, ol}, {t, tl}}, {}, {});
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT stmt, SQLCHAR* q, SQLSMALLINT ql, SQLCHAR* o, SQLSMALLINT ol,
                                     SQLCHAR* t, SQLSMALLINT tl) {
    return CatalogCall(stmt, ID_TABLEPRIVILEGES, {{q, ql}, {o, ol}, {t, tl}}, {}, {});
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT stmt, SQLCHAR* q, SQLSMALLINT ql, SQLCHAR* o, SQLSMALLINT ol,
                                      SQLCHAR* t, SQLSMALLINT tl, SQLCHAR* c, SQLSMALLINT cl) {
    return CatalogCall(stmt, ID_COLUMNPRIVILEGES, {{q, ql}, {o, ol}, {t, tl}, {c, cl}}, {}, {});
}

}  // extern "C"
