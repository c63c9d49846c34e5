// svrpass.cpp - pass-through connect and the session's calls into the engine or the binding.
#include "server/svrpass.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "common/ini.h"
#include "common/log.h"
#include "engine/api/conset.h"
#include "engine/api/getinfo.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/datasource/xdll.h"
#include "common/util.h"
#include "server/svrconn.h"
#include "server/svrmain.h"
#include "server/svrstmt.h"

namespace {

// Routes a session's ODBC calls either to the engine or, once s->passthrough is set, through the
// xSQL binding to a remote data source. SvrPassThroughConnect builds the remote string, tests the
// login on the engine, sets the flag and leaves the manager's handles in s->xenv and s->xdbc,
// which SvrPassThroughEnd frees. Statement calls turn the wire number into st->xstmt, so the
// caller of Svr_SQLAllocStmt must store that handle in the statement's record first. Lengths
// written by the manager land in xlen, and a successful fetch carries them over to len.
constexpr int16_t kNoHandle = SQL_BAD_HANDLE;

// The manager's statement behind a wire number of the session; NULL when there is none.
void* X(SvrSession* s, int32_t h) {
    // Number 0 means no statement and is not looked up. Statement calls answer NULL with
    // SQL_BAD_HANDLE, while Svr_SQLError falls back to the connection.
    SvrStmt* st = h ? Stmt_Get(s, h) : nullptr;
    return st ? st->xstmt : nullptr;
}

// ODBC declares its text arguments as unsigned char. Only the pointer type changes, so the driver
// works on the caller's own buffer and a NULL stays NULL.
unsigned char* U(char* p) { return reinterpret_cast<unsigned char*>(p); }

// Keys the client library reads itself: they mean nothing to the remote source and are dropped.
bool ClientOnlyKey(const std::string& key) {
    // Whole names are compared, ignoring case. A key that is neither here nor DSN, UID or PWD is
    // refused, so adding one turns a refusal into a silent drop.
    static const char* const keys[] = {"SERVER", "PORT", "TIMEOUT", "GR_UID", "GR_PWD", "SUBSTITUTION", "QNDSN"};
    for (const char* k : keys)
        if (strcasecmp(key.c_str(), k) == 0) return true;
    return false;
}

// The remote string wraps its values in braces so that ';' and '=' inside them are plain text. A
// '}' in the value would end it early: "p}w" would become PWD={p}w}.
bool Braceable(const std::string& v) { return v.find_first_of("{}") == std::string::npos; }

}  // namespace

// Takes nothing but the DSN name from the client's string, and only after it matches
// allowed_remote. *remote is written on success only and *refusal on failure only.
bool SvrPassThroughRemote(const std::string& constr, const std::string& allowed_remote, const std::string& uid,
                          const std::string& pwd, std::string* remote, std::string* refusal) {
    std::string dsn;
    size_t at = 0;
    // The test is <= because at may equal the size after a trailing ';'. "dsn=lite;" has 9
    // characters: the first item ends at 8, at becomes 9, the empty item is skipped and at becomes
    // 10, which ends the loop.
    while (at <= constr.size()) {
        size_t end = constr.find(';', at);
        if (end == std::string::npos) end = constr.size();
        const std::string item = constr.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        // An item without '=' becomes a key as a whole, so a bare "DRIVER" is refused too. Blanks
        // are trimmed from the key but not from the value: "dsn= lite" does not match "lite".
        std::string key = item.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!key.empty() && key.front() == ' ') key.erase(0, 1);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (strcasecmp(key.c_str(), "DSN") == 0) {
            // With several DSN items the last one wins. The check after the loop tests that same
            // value, which is also the one put into the remote string.
            dsn = value;
        } else if (strcasecmp(key.c_str(), "UID") == 0 || strcasecmp(key.c_str(), "PWD") == 0 || ClientOnlyKey(key)) {
            // the login comes from the connect's own fields; the client's keys are its own
        } else {
            // DRIVER, FILEDSN, SAVEFILE and the rest would load code or write files on the server.
            *refusal = "Pass-through connection string may not set " + key;
            return false;
        }
    }
    // The empty test comes first because a string without a DSN would otherwise equal a missing
    // PassThroughDSN. The comparison ignores case, and the client's spelling is what goes on to
    // the manager.
    if (allowed_remote.empty() || strcasecmp(dsn.c_str(), allowed_remote.c_str()) != 0) {
        *refusal = "Pass-through is not enabled for data source ";
        return false;
    }
    if (!Braceable(uid) || !Braceable(pwd) || !Braceable(dsn)) {
        *refusal = "Pass-through login may not contain braces";
        return false;
    }
    *remote = "DSN={" + dsn + "};UID={" + uid + "};PWD={" + pwd + "}";
    return true;
}

int16_t SvrPassThroughConnect(SvrSession* s, const SvrConnectFields& f, std::string* state, std::string* text) {
    char allowed[256] = {};
    // The allowed name comes from the section of the local data source. Without the key it is
    // empty, which SvrPassThroughRemote refuses.
    GetIniString(f.dsn.c_str(), "PassThroughDSN", "", allowed, sizeof allowed, kIniName);
    std::string remote, refusal;
    // SvrPassThroughRemote does not know the local data source, so its name is added here: "sales"
    // ends the message for f.dsn "sales". The text is recognised by comparison, so both copies of
    // the literal must stay identical, trailing blank included.
    if (!SvrPassThroughRemote(f.constr, allowed, f.uid, f.pwd, &remote, &refusal)) {
        *state = "28000";
        *text = refusal == "Pass-through is not enabled for data source " ? refusal + f.dsn : refusal;
        return SQL_FAILED;
    }
    // The engine's own login to the local data source decides who may go on; the engine
    // connection itself is not kept (it is only the session's identity on the wire).
    int16_t rc = SQLConnect(s->hdbc, f.dsn.c_str(), SQL_NUL_TERMINATED, f.uid.c_str(), SQL_NUL_TERMINATED,
                            f.pwd.c_str(), SQL_NUL_TERMINATED);
    // A failed login returns while passthrough is still 0, so Svr_SQLError reads the engine's
    // diagnostic.
    if (rc != SQL_OK && rc != SQL_OK_WITH_INFO) return rc;
    SQLDisconnect(s->hdbc);
    // The flag is set before the remote connect is tried. If that fails, Svr_SQLError already asks
    // the manager's connection, where the driver left its record.
    s->passthrough = 1;
    XHENV env = nullptr;
    XHDBC dbc = nullptr;
    const int16_t r1 = xSQLAllocEnv(&env);
    // Both handles go into the session as soon as they are requested, before the results are
    // judged, so SvrPassThroughEnd can free whatever exists after a failure at a later step.
    s->xenv = env;
    const int16_t r2 = r1 == SQL_OK ? xSQLAllocConnect(env, &dbc) : r1;
    s->xdbc = dbc;
    int16_t r3 = SQL_FAILED;
    if (r2 == SQL_OK) {
        // The binding takes a writable, zero-terminated buffer, so the string is copied rather
        // than passed from the const data.
        std::vector<char> in(remote.begin(), remote.end());
        in.push_back('\0');
        unsigned char out[255] = {};
        int16_t out_len = 0;
        // The manager is told 254 bytes of the zeroed 255, so the last byte stays a terminator.
        r3 = xSQLDriverConnect(dbc, nullptr, U(in.data()), SQL_NUL_TERMINATED, out, 254, &out_len, 0);
        std::fill(in.begin(), in.end(), '\0');
        std::memset(out, 0, sizeof out);
    }
    std::fill(remote.begin(), remote.end(), '\0');
    // Without an environment or a connection there is no handle to read a diagnostic from, so the
    // server supplies the state and text itself. For these two calls even SQL_OK_WITH_INFO counts
    // as a failure.
    if (r1 != SQL_OK || r2 != SQL_OK) {
        *state = "IM003";
        *text = std::string("Pass-through driver manager not available: ") + XDLL_errmsg();
        return SQL_FAILED;
    }
    // r1 and r2 are both SQL_OK (0) here, so the result is that of the driver connect: 0 | 0 | 1
    // gives 1, connected with information.
    rc = static_cast<int16_t>(r1 | r2 | r3);
    if (r3 != SQL_OK && r3 != SQL_OK_WITH_INFO) rc = r3;
    return rc;
}

// ODBC wants the connection closed before it is freed, and freed before its environment. The two
// handles are tested separately because a failed connect may leave only the environment, and each
// is cleared so that a second call does nothing.
void SvrPassThroughEnd(SvrSession* s, bool no_disconnect) {
    if (s->xdbc) {
        if (!no_disconnect) xSQLDisconnect(s->xdbc);
        xSQLFreeConnect(s->xdbc);
        s->xdbc = nullptr;
    }
    if (s->xenv) {
        xSQLFreeEnv(s->xenv);
        s->xenv = nullptr;
    }
}

// In pass-through mode a success takes the next value of s->next_wire as the wire number, and a
// failure uses none up. The number works in later calls only once the caller has put *xstmt into
// the statement's record, as SvrAllocStmt does.
int16_t Svr_SQLAllocStmt(SvrSession* s, int32_t hdbc, int32_t* hstmt, void** xstmt) {
    *xstmt = nullptr;
    if (!s->passthrough) return SQLAllocStmt(hdbc, hstmt);
    // The client still holds the engine's connection number as its identity, so any other number
    // is a bad handle. In engine mode SQLAllocStmt judges the number itself.
    if (hdbc != s->hdbc) return kNoHandle;
    XHSTMT x = nullptr;
    const int16_t rc = xSQLAllocStmt(s->xdbc, &x);
    if (rc == SQL_OK || rc == SQL_OK_WITH_INFO) {
        *hstmt = ++s->next_wire;
        *xstmt = x;
    }
    return rc;
}

// Returns from the enclosing function on every path, so nothing after it runs. It relies on
// parameters named s and h, and call_x may use the x declared here. Only the chosen call
// expression is evaluated.
#define PASS_STMT(call_engine, call_x)              \
    do {                                            \
        if (!s->passthrough) return call_engine;    \
        void* x = X(s, h);                          \
        if (!x) return kNoHandle;                   \
        return call_x;                              \
    } while (0)

// Frees or resets the back end's statement only. The session's record is handled by the caller:
// SvrFreeStmt calls Stmt_Free after this.
int16_t Svr_SQLFreeStmt(SvrSession* s, int32_t h, uint16_t option) {
    PASS_STMT(SQLFreeStmt(h, option), xSQLFreeStmt(x, option));
}
int16_t Svr_SQLSetStmtOption(SvrSession* s, int32_t h, uint16_t option, uint32_t value) {
    PASS_STMT(SQLSetStmtOption(h, option, value), xSQLSetStmtOption(x, option, value));
}
int16_t Svr_SQLGetStmtOption(SvrSession* s, int32_t h, uint16_t option, void* value) {
    PASS_STMT(SQLGetStmtOption(h, option, value), xSQLGetStmtOption(x, option, value));
}
int16_t Svr_SQLPrepare(SvrSession* s, int32_t h, char* text, int32_t length) {
    PASS_STMT(SQLPrepare(h, text, length), xSQLPrepare(x, U(text), length));
}
int16_t Svr_SQLExecute(SvrSession* s, int32_t h) { PASS_STMT(SQLExecute(h), xSQLExecute(x)); }
int16_t Svr_SQLExecDirect(SvrSession* s, int32_t h, char* text, int32_t length) {
    PASS_STMT(SQLExecDirect(h, text, length), xSQLExecDirect(x, U(text), length));
}
int16_t Svr_SQLSetParam(SvrSession* s, int32_t h, uint16_t number, int16_t ctype, int16_t sqltype, uint32_t precision,
                        int16_t scale, void* value, SvrParam* p) {
    // Each back end gets the address of its own length field and reads it when the statement
    // executes, not now. The SvrParam must therefore keep its place in memory, and both fields
    // must hold the length, until the execution is over.
    p->xlen = p->len;
    PASS_STMT(SQLSetParam(h, number, ctype, sqltype, precision, scale, value, &p->len),
              xSQLSetParam(x, number, ctype, sqltype, precision, scale, value, &p->xlen));
}
int16_t Svr_SQLParamData(SvrSession* s, int32_t h, void** token) {
    PASS_STMT(SQLParamData(h, token), xSQLParamData(x, token));
}
int16_t Svr_SQLPutData(SvrSession* s, int32_t h, void* data, int32_t length) {
    PASS_STMT(SQLPutData(h, data, length), xSQLPutData(x, data, length));
}
int16_t Svr_SQLCancel(SvrSession* s, int32_t h) { PASS_STMT(SQLCancel(h), xSQLCancel(x)); }
int16_t Svr_SQLSetCursorName(SvrSession* s, int32_t h, char* name, int16_t length) {
    PASS_STMT(SQLSetCursorName(h, name, length), xSQLSetCursorName(x, U(name), length));
}
int16_t Svr_SQLGetCursorName(SvrSession* s, int32_t h, char* name, int16_t size, int16_t* length) {
    PASS_STMT(SQLGetCursorName(h, name, size, length), xSQLGetCursorName(x, U(name), size, length));
}
int16_t Svr_SQLNumParams(SvrSession* s, int32_t h, int16_t* count) {
    PASS_STMT(SQLNumParams(h, count), xSQLNumParams(x, count));
}
int16_t Svr_SQLNumResultCols(SvrSession* s, int32_t h, int16_t* count) {
    PASS_STMT(SQLNumResultCols(h, count), xSQLNumResultCols(x, count));
}
int16_t Svr_SQLDescribeCol(SvrSession* s, int32_t h, uint16_t column, char* name, int16_t size, int16_t* name_len,
                           int16_t* type, uint32_t* precision, int16_t* scale, int16_t* nullable) {
    PASS_STMT(SQLDescribeCol(h, column, name, size, name_len, type, precision, scale, nullable),
              xSQLDescribeCol(x, column, U(name), size, name_len, type, precision, scale, nullable));
}
int16_t Svr_SQLColAttributes(SvrSession* s, int32_t h, uint16_t column, uint16_t attribute, char* text, int16_t size,
                             int16_t* text_len, int32_t* number) {
    PASS_STMT(SQLColAttributes(h, column, attribute, text, size, text_len, number),
              xSQLColAttributes(x, column, attribute, text, size, text_len, number));
}
int16_t Svr_SQLDescribeParam(SvrSession* s, int32_t h, uint16_t number, int16_t* type, uint32_t* precision,
                             int16_t* scale, int16_t* nullable) {
    PASS_STMT(SQLDescribeParam(h, number, type, precision, scale, nullable),
              xSQLDescribeParam(x, number, type, precision, scale, nullable));
}
int16_t Svr_SQLRowCount(SvrSession* s, int32_t h, int32_t* count) {
    PASS_STMT(SQLRowCount(h, count), xSQLRowCount(x, count));
}
int16_t Svr_SQLSetPos(SvrSession* s, int32_t h, uint16_t row, uint16_t option, uint16_t lock) {
    PASS_STMT(SQLSetPos(h, row, option, lock), xSQLSetPos(x, row, option, lock));
}

// The driver keeps the addresses of the value buffer and the length and writes to them at every
// fetch, so c and its value must not move or be resized while bound.
int16_t Svr_SQLBindCol(SvrSession* s, SvrStmt* st, SvrCol* c) {
    if (!s->passthrough) return SQLBindCol(st->handle, c->number, c->ctype, c->value.data(), c->size, &c->len);
    return xSQLBindCol(st->xstmt, c->number, c->ctype, c->value.data(), c->size, &c->xlen);
}

namespace {

void NarrowLengths(SvrStmt* st) {
    // Covers every column after each row, since otherwise len would still describe the row before.
    // When XDLL_Narrow reports failure the length becomes the buffer size, say 20 for a 20-byte
    // buffer.
    for (SvrCol& c : st->cols) {
        int32_t n = 0;
        c.len = XDLL_Narrow(c.xlen, &n) ? n : c.size;
    }
}

}  // namespace

int16_t Svr_SQLFetch(SvrSession* s, SvrStmt* st) {
    if (!s->passthrough) return SQLFetch(st->handle);
    const int16_t rc = xSQLFetch(st->xstmt);
    // After any other return code the columns keep the lengths of the last good row, so callers
    // must go by rc before reading them.
    if (rc == SQL_OK || rc == SQL_OK_WITH_INFO) NarrowLengths(st);
    return rc;
}

int16_t Svr_SQLExtendedFetch(SvrSession* s, SvrStmt* st, uint16_t type, int32_t row) {
    if (!s->passthrough) return SQLExtendedFetch(st->handle, type, row, nullptr, nullptr);
    uint32_t rows = 0;
    uint16_t status[1] = {};
    const int16_t rc = xSQLExtendedFetch(st->xstmt, type, row, &rows, status);
    if (rc == SQL_OK || rc == SQL_OK_WITH_INFO) NarrowLengths(st);
    return rc;
}

int16_t Svr_SQLGetInfo(SvrSession* s, int32_t hdbc, uint16_t type, void* buffer, int16_t size, int16_t* length) {
    if (!s->passthrough) return SQLGetInfo(hdbc, type, buffer, size, length);
    // The private types are the server's own: the client checks this server's revision.
    const char* own = nullptr;
    if (type == INFO_ONE) own = "1";
    else if (type == INFO_ENGINE_REVISION) own = engine_revno();
    else if (type == INFO_DISABLED_API || type == INFO_ENABLED_API) own = "";
    if (own) {
        // One byte is kept for the terminator: a 9-character revision with size 6 copies 5
        // characters and reports 5. A size of 0 or less copies nothing and still returns SQL_OK.
        const size_t n = size > 0 ? std::min(std::strlen(own), static_cast<size_t>(size - 1)) : 0;
        if (buffer && size > 0) {
            std::memcpy(buffer, own, n);
            static_cast<char*>(buffer)[n] = '\0';
        }
        if (length) *length = static_cast<int16_t>(n);
        return SQL_OK;
    }
    if (type == INFO_ESCAPE) return SQL_FAILED;   // escape commands are the engine's
    return xSQLGetInfo(s->xdbc, type, buffer, size, length);
}

int16_t Svr_SQLTransact(SvrSession* s, int32_t hdbc, uint16_t type) {
    if (!s->passthrough) return SQLTransact(s->henv, hdbc, type);
    // hdbc is not used here, since the session has a single remote connection.
    return xSQLTransact(s->xenv, s->xdbc, type);
}

// The value is pointer-sized because ODBC passes either a number or the address of a text through
// it, depending on the option.
int16_t Svr_SQLSetConnectOption(SvrSession* s, int32_t hdbc, uint16_t option, uintptr_t value) {
    if (!s->passthrough) return SQLSetConnectOption(hdbc, option, value);
    return xSQLSetConnectOption(s->xdbc, option, value);
}

int16_t Svr_SQLGetConnectOption(SvrSession* s, int32_t hdbc, uint16_t option, void* value) {
    if (!s->passthrough) return SQLGetConnectOption(hdbc, option, value);
    return xSQLGetConnectOption(s->xdbc, option, value);
}

int16_t Svr_SQLDisconnect(SvrSession* s, int32_t hdbc) {
    if (!s->passthrough) return SQLDisconnect(hdbc);
    // The handles stay allocated, so diagnostics can still be read. SvrPassThroughEnd frees them,
    // and its no_disconnect argument avoids a second disconnect.
    return xSQLDisconnect(s->xdbc);
}

int16_t Svr_SQLError(SvrSession* s, int32_t hdbc, int32_t hstmt, char* state, int32_t* native, char* text, int16_t size,
                     int16_t* length) {
    // s may be NULL, in which case the engine is asked with environment 0.
    if (!s || !s->passthrough) return SQLError(s ? s->henv : 0, hdbc, hstmt, state, native, text, size, length);
    void* x = hstmt ? X(s, hstmt) : nullptr;
    // SQLError picks its source from the handles given: the statement alone, or environment and
    // connection when there is none. An unknown hstmt thus yields the connection's diagnostic.
    return xSQLError(x ? nullptr : s->xenv, x ? nullptr : s->xdbc, x, U(state), native, U(text), size, length);
}
