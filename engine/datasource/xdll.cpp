// xdll.cpp - the ODBC driver manager loaded at run time (see xdll.h).
//
// The function pointer types come from the manager's own development headers (decltype of each
// declaration), so every call uses exactly the manager's ABI; nothing of those headers is linked.
// The lookup goes through the library's handle only, never the process's global scope, so the
// engine's own call interface functions of the same names can never stand in for the manager's.
#include "engine/datasource/xdll.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

// Forwards ODBC calls to a driver manager that is opened on first use and searched for each
// function by name. The wrappers other than xSQLError fetch and cache their function through
// XDLL_ENTRY and hand the manager's result back. Where the manager writes a wider length than the
// engine takes, the output passes through NarrowOut, and a value that does not fit becomes
// SQL_ERROR, which xSQLError then explains. The handle, the manager's name and the last errors
// live in g_xdll and are shared by all wrappers. The name must be set before the first call, since
// an opened library is kept.
static_assert(std::is_same_v<XLEN, SQLLEN> && std::is_same_v<XULEN, SQLULEN>,
              "the binding's lengths must be the manager's");
// Many wrappers hand int32_t and int16_t pointers straight to the manager, which is right only
// while its types have these widths.
static_assert(sizeof(SQLINTEGER) == 4 && sizeof(SQLSMALLINT) == 2, "ODBC 2 widths");

namespace {

constexpr const char* kDefaultManager = "libiodbc.so";

// The binding's process-wide state (one session process, no threads). The entry points are
// cached one per wrapper, in the wrapper itself (XDLL_ENTRY).
struct XdllState {
    // Stays null after a failed load, so the next call tries again, possibly under a new name.
    void* handle = nullptr;             // the loaded manager; never closed
    std::string name;                   // the stored manager name
    bool name_set = false;              // unset: the default name
    void (*errfunc)(const char*) = nullptr;
    std::string loader_error;           // the loader's last text
    bool load_error_reported = false;   // the substitute IM003 record went out
    // A value the manager handed back on a statement that does not fit the engine's 32 bits:
    // reported as 22003 by the next xSQLError on that statement.
    bool refused = false;
    // Used for comparison only. There is one slot, so a later refusal on another statement
    // replaces this one.
    void* refused_stmt = nullptr;
};
XdllState g_xdll;

// Takes the text at once, because dlerror hands out an error only once. It is stored before the
// callback runs, so XDLL_errmsg already returns it from inside the callback.
void LoaderFailed() {
    const char* e = dlerror();
    g_xdll.loader_error = e ? e : "unknown loader error";
    if (g_xdll.errfunc) g_xdll.errfunc(g_xdll.loader_error.c_str());
}

void* ext_handle() {
    if (!g_xdll.handle) {
        // RTLD_LOCAL keeps the manager's symbols out of the global scope, where they would share
        // names with the engine's own SQL functions. RTLD_LAZY puts off resolving its functions
        // until they are called.
        g_xdll.handle = dlopen(XDLL_managername(nullptr), RTLD_LAZY | RTLD_LOCAL);
        if (!g_xdll.handle) LoaderFailed();
    }
    return g_xdll.handle;
}

void* ext_func(const char* name) {
    void* h = ext_handle();
    if (!h) return nullptr;
    // Drops an older loader error, so that the text read after a failed dlsym belongs to this
    // lookup.
    dlerror();
    void* f = dlsym(h, name);
    if (!f) LoaderFailed();
    return f;
}

// The manager's call itself succeeded, so it holds no error for this. The note left here lets
// xSQLError answer in its place.
int16_t Refuse(void* stmt) {
    g_xdll.refused = true;
    g_xdll.refused_stmt = stmt;
    return SQL_ERROR;
}

// Split by signedness because comparing signed with unsigned converts the negative side to a huge
// number. From is expected to be at least as wide as To, or the cast limits would themselves be
// cut.
template <class To, class From>
bool Fits(From v) {
    if constexpr (std::is_signed_v<From> == std::is_signed_v<To>) {
        // For an unsigned 32-bit target 4294967295 still fits and 4294967296 does not; for a
        // signed one the range is -2147483648 to 2147483647.
        return v >= static_cast<From>(std::numeric_limits<To>::min()) &&
               v <= static_cast<From>(std::numeric_limits<To>::max());
    } else if constexpr (std::is_signed_v<From>) {
        // The sign is tested before the cast: -1 stops here instead of turning into the largest
        // unsigned value.
        return v >= 0 && static_cast<std::make_unsigned_t<From>>(v) <= std::numeric_limits<To>::max();
    } else {
        // An unsigned value has no lower bound to test; 2147483648 is the first one too large for
        // int32_t.
        return v <= static_cast<std::make_unsigned_t<To>>(std::numeric_limits<To>::max());
    }
}

// Narrows what a successful call wrote to *wide into *out; false when it does not fit.
template <class To, class From>
bool NarrowOut(int16_t rc, const From& wide, To* out) {
    // Without an output or after a failed call there is nothing to narrow. True lets the wrapper
    // return the manager's own code, and *out keeps its old value. SQL_NO_DATA counts as not
    // succeeded here.
    if (!out || !SQL_SUCCEEDED(rc)) return true;
    if (!Fits<To>(wide)) return false;
    *out = static_cast<To>(wide);
    return true;
}

// max counts the terminator, while *len gets the full length, so a caller can tell that text was
// cut. With max 4, the 26 characters of "Numeric value out of range" become "Num" and the length
// is still 26.
void CopyText(unsigned char* out, int16_t max, const std::string& text, int16_t* len) {
    if (out && max > 0) {
        const size_t n = text.size() < static_cast<size_t>(max - 1) ? text.size() : static_cast<size_t>(max - 1);
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    }
    // The length is capped at 32767, the most an int16_t can carry.
    if (len) *len = static_cast<int16_t>(text.size() > SHRT_MAX ? SHRT_MAX : text.size());
}

}  // namespace

// Resolves the wrapper's entry point once (retrying while it is missing) and returns -1 without
// calling anything when it cannot be had.
#define XDLL_ENTRY(fn)                                                 \
    static decltype(&::fn) entry = nullptr;                            \
    if (!entry) entry = reinterpret_cast<decltype(&::fn)>(ext_func(#fn)); \
    if (!entry) return SQL_ERROR

// Sets the name when one is given and returns the current one in either case; the loader calls it
// with null just to read. The pointer stays valid until the next name is set.
const char* XDLL_managername(const char* name) {
    if (name) {
        std::string copy = name;   // name may be the stored one handed back
        const size_t slash = copy.rfind('/');
        // A dot counts only after the last slash: "/opt/v3.5/odbc" has its dot in a directory and
        // becomes "/opt/v3.5/odbc.so", while "libodbc.so.2" stays as it is.
        if (copy.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) copy += ".so";
        g_xdll.name = std::move(copy);
        g_xdll.name_set = true;
    }
    return g_xdll.name_set ? g_xdll.name.c_str() : kDefaultManager;
}

void XDLL_dlllib(const char* directory) {
    if (!directory) return;
    const char* old = std::getenv("LD_LIBRARY_PATH");
    std::string value = directory;
    // The new directory goes in front and is searched first: "/a" with an old value of "/b" gives
    // "/a:/b".
    if (old) value += std::string(":") + old;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);   // the environment keeps its own copy
}

// Null switches the callback off; LoaderFailed tests for it before calling.
void XDLL_seterrfunc(void (*callback)(const char* text)) { g_xdll.errfunc = callback; }

// Empty until a load or lookup fails, and kept after later successes. The pointer is good until
// the next failure replaces the text.
const char* XDLL_errmsg() { return g_xdll.loader_error.c_str(); }

// For callers that hold a length the manager wrote through a bound indicator; on false *out is
// left unchanged.
bool XDLL_Narrow(XLEN value, int32_t* out) {
    if (!Fits<int32_t>(value)) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// The macro in the first line can return from the wrapper. If the function cannot be found, the
// manager is not called and *phenv is not written; the same holds for the outputs of the wrappers
// below.
int16_t xSQLAllocEnv(XHENV* phenv) {
    XDLL_ENTRY(SQLAllocEnv);
    return entry(phenv);
}

int16_t xSQLAllocConnect(XHENV henv, XHDBC* phdbc) {
    XDLL_ENTRY(SQLAllocConnect);
    return entry(henv, phdbc);
}

int16_t xSQLDriverConnect(XHDBC hdbc, void* hwnd, unsigned char* in, int16_t in_len, unsigned char* out,
                          int16_t out_max, int16_t* out_len, uint16_t completion) {
    XDLL_ENTRY(SQLDriverConnect);
    return entry(hdbc, hwnd, in, in_len, out, out_max, out_len, completion);
}

int16_t xSQLConnect(XHDBC hdbc, unsigned char* dsn, int16_t dsn_len, unsigned char* uid, int16_t uid_len,
                    unsigned char* pwd, int16_t pwd_len) {
    XDLL_ENTRY(SQLConnect);
    return entry(hdbc, dsn, dsn_len, uid, uid_len, pwd, pwd_len);
}

int16_t xSQLBrowseConnect(XHDBC hdbc, unsigned char* in, int16_t in_len, unsigned char* out, int16_t out_max,
                          int16_t* out_len) {
    XDLL_ENTRY(SQLBrowseConnect);
    return entry(hdbc, in, in_len, out, out_max, out_len);
}

// The value is passed at full width because, depending on the option, it is a number or the
// address of a string.
int16_t xSQLSetConnectOption(XHDBC hdbc, uint16_t option, XULEN value) {
    XDLL_ENTRY(SQLSetConnectOption);
    return entry(hdbc, option, value);
}

// The manager writes straight into the caller's buffer, which must have the size and type the
// option calls for; nothing is narrowed here.
int16_t xSQLGetConnectOption(XHDBC hdbc, uint16_t option, void* value) {
    XDLL_ENTRY(SQLGetConnectOption);
    return entry(hdbc, option, value);
}

int16_t xSQLDisconnect(XHDBC hdbc) {
    XDLL_ENTRY(SQLDisconnect);
    return entry(hdbc);
}

int16_t xSQLFreeConnect(XHDBC hdbc) {
    XDLL_ENTRY(SQLFreeConnect);
    return entry(hdbc);
}

int16_t xSQLFreeEnv(XHENV henv) {
    XDLL_ENTRY(SQLFreeEnv);
    return entry(henv);
}

// ODBC lets the caller name one connection or, with a null hdbc, all connections of the
// environment; both handles go through unchanged.
int16_t xSQLTransact(XHENV henv, XHDBC hdbc, uint16_t type) {
    XDLL_ENTRY(SQLTransact);
    return entry(henv, hdbc, type);
}

int16_t xSQLAllocStmt(XHDBC hdbc, XHSTMT* phstmt) {
    XDLL_ENTRY(SQLAllocStmt);
    return entry(hdbc, phstmt);
}

int16_t xSQLSetStmtOption(XHSTMT hstmt, uint16_t option, XULEN value) {
    XDLL_ENTRY(SQLSetStmtOption);
    return entry(hstmt, option, value);
}

// As with connection options, the option decides what is written to value, and the caller provides
// a buffer wide enough for it.
int16_t xSQLGetStmtOption(XHSTMT hstmt, uint16_t option, void* value) {
    XDLL_ENTRY(SQLGetStmtOption);
    return entry(hstmt, option, value);
}

// A negative sql_len such as SQL_NTS passes unchanged, since the manager's parameter is 32 bits
// wide too.
int16_t xSQLPrepare(XHSTMT hstmt, unsigned char* sql, int32_t sql_len) {
    XDLL_ENTRY(SQLPrepare);
    return entry(hstmt, sql, sql_len);
}

int16_t xSQLExecute(XHSTMT hstmt) {
    XDLL_ENTRY(SQLExecute);
    return entry(hstmt);
}

int16_t xSQLExecDirect(XHSTMT hstmt, unsigned char* sql, int32_t sql_len) {
    XDLL_ENTRY(SQLExecDirect);
    return entry(hstmt, sql, sql_len);
}

// When the manager answers SQL_NEED_DATA, *value receives the address bound to the waiting
// parameter, and the data then follows through xSQLPutData.
int16_t xSQLParamData(XHSTMT hstmt, void** value) {
    XDLL_ENTRY(SQLParamData);
    return entry(hstmt, value);
}

int16_t xSQLPutData(XHSTMT hstmt, void* data, int32_t len) {
    XDLL_ENTRY(SQLPutData);
    return entry(hstmt, data, static_cast<SQLLEN>(len));   // SQL_NTS and SQL_NULL_DATA keep their sign
}

// The indicator's address goes through as it is, because the manager reads it later, at execution.
// A narrowed local copy would be gone by then, which is why XLEN has to be exactly the manager's
// type.
int16_t xSQLSetParam(XHSTMT hstmt, uint16_t par, int16_t ctype, int16_t sqltype, uint32_t coldef, int16_t scale,
                     void* value, XLEN* ind) {
    XDLL_ENTRY(SQLSetParam);
    return entry(hstmt, par, ctype, sqltype, coldef, scale, value, ind);
}

// The same holds for ind here, and value must also stay valid until the statement runs. For output
// parameters the manager writes to both addresses.
int16_t xSQLBindParameter(XHSTMT hstmt, uint16_t par, int16_t io, int16_t ctype, int16_t sqltype, uint32_t coldef,
                          int16_t scale, void* value, int32_t value_max, XLEN* ind) {
    XDLL_ENTRY(SQLBindParameter);
    return entry(hstmt, par, io, ctype, sqltype, coldef, scale, value, static_cast<SQLLEN>(value_max), ind);
}

int16_t xSQLNumParams(XHSTMT hstmt, int16_t* count) {
    XDLL_ENTRY(SQLNumParams);
    return entry(hstmt, count);
}

int16_t xSQLDescribeParam(XHSTMT hstmt, uint16_t par, int16_t* sqltype, uint32_t* coldef, int16_t* scale,
                          int16_t* nullable) {
    XDLL_ENTRY(SQLDescribeParam);
    SQLULEN wide = 0;
    // The manager writes into a local of its own width. If the caller passed null for coldef, null
    // is passed on, so the manager's handling of an unwanted output is kept.
    const int16_t rc = entry(hstmt, par, sqltype, coldef ? &wide : nullptr, scale, nullable);
    // On a refusal sqltype, scale and nullable may already be filled although the result is
    // SQL_ERROR.
    return NarrowOut(rc, wide, coldef) ? rc : Refuse(hstmt);
}

int16_t xSQLCancel(XHSTMT hstmt) {
    XDLL_ENTRY(SQLCancel);
    return entry(hstmt);
}

int16_t xSQLFreeStmt(XHSTMT hstmt, uint16_t option) {
    XDLL_ENTRY(SQLFreeStmt);
    return entry(hstmt, option);
}

int16_t xSQLSetCursorName(XHSTMT hstmt, unsigned char* name, int16_t len) {
    XDLL_ENTRY(SQLSetCursorName);
    return entry(hstmt, name, len);
}

int16_t xSQLGetCursorName(XHSTMT hstmt, unsigned char* name, int16_t max, int16_t* len) {
    XDLL_ENTRY(SQLGetCursorName);
    return entry(hstmt, name, max, len);
}

int16_t xSQLNumResultCols(XHSTMT hstmt, int16_t* count) {
    XDLL_ENTRY(SQLNumResultCols);
    return entry(hstmt, count);
}

int16_t xSQLDescribeCol(XHSTMT hstmt, uint16_t col, unsigned char* name, int16_t name_max, int16_t* name_len,
                        int16_t* sqltype, uint32_t* coldef, int16_t* scale, int16_t* nullable) {
    XDLL_ENTRY(SQLDescribeCol);
    SQLULEN wide = 0;
    const int16_t rc = entry(hstmt, col, name, name_max, name_len, sqltype, coldef ? &wide : nullptr, scale, nullable);
    // A column size of 4294967295 is delivered, one more is refused. The name and the other
    // outputs have been written by then.
    return NarrowOut(rc, wide, coldef) ? rc : Refuse(hstmt);
}

int16_t xSQLColAttributes(XHSTMT hstmt, uint16_t col, uint16_t type, void* desc, int16_t desc_max, int16_t* desc_len,
                          int32_t* num) {
    XDLL_ENTRY(SQLColAttributes);
    // Starts at zero because for a text attribute the manager may fill desc and leave the number
    // alone; *num then becomes 0 instead of a random value.
    SQLLEN wide = 0;
    const int16_t rc = entry(hstmt, col, type, desc, desc_max, desc_len, num ? &wide : nullptr);
    return NarrowOut(rc, wide, num) ? rc : Refuse(hstmt);
}

// Binding only registers addresses: value and ind are written by later fetches and must outlive
// this call, so the indicator cannot be narrowed here.
int16_t xSQLBindCol(XHSTMT hstmt, uint16_t col, int16_t ctype, void* value, int32_t value_max, XLEN* ind) {
    XDLL_ENTRY(SQLBindCol);
    return entry(hstmt, col, ctype, value, static_cast<SQLLEN>(value_max), ind);
}

int16_t xSQLFetch(XHSTMT hstmt) {
    XDLL_ENTRY(SQLFetch);
    return entry(hstmt);
}

int16_t xSQLExtendedFetch(XHSTMT hstmt, uint16_t type, int32_t row, uint32_t* rows, uint16_t* status) {
    XDLL_ENTRY(SQLExtendedFetch);
    SQLULEN wide = 0;
    // The row is widened with its sign, so -1 still asks for the last row or one row back. The
    // status array holds 16-bit entries on both sides and needs no conversion.
    const int16_t rc = entry(hstmt, type, static_cast<SQLLEN>(row), rows ? &wide : nullptr, status);
    // At the end of the data the result is SQL_NO_DATA and *rows keeps its old value. On a refusal
    // the cursor has already moved.
    return NarrowOut(rc, wide, rows) ? rc : Refuse(hstmt);
}

int16_t xSQLSetPos(XHSTMT hstmt, uint16_t row, uint16_t option, uint16_t lock) {
    XDLL_ENTRY(SQLSetPos);
    return entry(hstmt, row, option, lock);
}

int16_t xSQLGetData(XHSTMT hstmt, uint16_t col, int16_t ctype, void* value, int32_t value_max, int32_t* len) {
    XDLL_ENTRY(SQLGetData);
    SQLLEN wide = 0;
    const int16_t rc = entry(hstmt, col, ctype, value, static_cast<SQLLEN>(value_max), len ? &wide : nullptr);
    // Negative markers such as SQL_NULL_DATA and SQL_NO_TOTAL fit and come through. A length above
    // 2147483647 is refused even though the buffer has already been filled.
    return NarrowOut(rc, wide, len) ? rc : Refuse(hstmt);
}

int16_t xSQLRowCount(XHSTMT hstmt, int32_t* rows) {
    XDLL_ENTRY(SQLRowCount);
    SQLLEN wide = 0;
    const int16_t rc = entry(hstmt, rows ? &wide : nullptr);
    // The -1 a driver gives for an unknown row count fits and reaches the caller.
    return NarrowOut(rc, wide, rows) ? rc : Refuse(hstmt);
}

int16_t xSQLError(XHENV henv, XHDBC hdbc, XHSTMT hstmt, unsigned char* state, int32_t* native, unsigned char* text,
                  int16_t text_max, int16_t* text_len) {
    // A value refused on this statement comes first: the manager knows nothing of it.
    if (g_xdll.refused && hstmt && hstmt == g_xdll.refused_stmt) {
        // Cleared before answering, so the record is delivered once and the following call goes to
        // the manager.
        g_xdll.refused = false;
        // Six bytes hold the five characters of the state and its terminator.
        CopyText(state, 6, "22003", nullptr);
        if (native) *native = 0;
        CopyText(text, text_max, "Numeric value out of range", text_len);
        return SQL_SUCCESS;
    }
    // XDLL_ENTRY is not used here, because it would return SQL_ERROR when the library is missing,
    // and this is the call that has to tell the caller why.
    static decltype(&::SQLError) entry = nullptr;
    if (!entry) entry = reinterpret_cast<decltype(&::SQLError)>(ext_func("SQLError"));
    if (entry) return entry(henv, hdbc, hstmt, state, native, text, text_max, text_len);
    // The load failure is reported once per process. After that SQL_NO_DATA ends a caller's loop
    // that reads records until none is left.
    if (g_xdll.load_error_reported) return SQL_NO_DATA;
    g_xdll.load_error_reported = true;
    CopyText(state, 6, "IM003", nullptr);
    // Names the library that was tried and adds the loader's text in brackets. ext_func has just
    // failed, so that text is from this attempt.
    const std::string why = "Unable to load DLL : " + std::string(XDLL_managername(nullptr)) + " (" +
                            g_xdll.loader_error + ")";
    CopyText(text, text_max, why, text_len);
    return SQL_SUCCESS;
}

// The type decides whether value receives text or a number of 16 or 32 bits, so the buffer is
// passed on untyped and its size is up to the caller.
int16_t xSQLGetInfo(XHDBC hdbc, uint16_t type, void* value, int16_t value_max, int16_t* len) {
    XDLL_ENTRY(SQLGetInfo);
    return entry(hdbc, type, value, value_max, len);
}

int16_t xSQLGetTypeInfo(XHSTMT hstmt, int16_t sqltype) {
    XDLL_ENTRY(SQLGetTypeInfo);
    return entry(hstmt, sqltype);
}

// As in the other catalog calls below, the answer is a result set on hstmt, read with the ordinary
// fetch wrappers. A null name pointer leaves that part unrestricted, and each length may be
// SQL_NTS.
int16_t xSQLTables(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                   unsigned char* name, int16_t name_len, unsigned char* type, int16_t type_len) {
    XDLL_ENTRY(SQLTables);
    return entry(hstmt, qual, qual_len, owner, owner_len, name, name_len, type, type_len);
}

int16_t xSQLColumns(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                    unsigned char* name, int16_t name_len, unsigned char* col, int16_t col_len) {
    XDLL_ENTRY(SQLColumns);
    return entry(hstmt, qual, qual_len, owner, owner_len, name, name_len, col, col_len);
}

// unique selects between unique indexes and all of them; accuracy says whether the statistics must
// be current or may be those at hand.
int16_t xSQLStatistics(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                       unsigned char* name, int16_t name_len, uint16_t unique, uint16_t accuracy) {
    XDLL_ENTRY(SQLStatistics);
    return entry(hstmt, qual, qual_len, owner, owner_len, name, name_len, unique, accuracy);
}

// coltype chooses between the columns that identify a row best and those that change whenever the
// row is updated.
int16_t xSQLSpecialColumns(XHSTMT hstmt, uint16_t coltype, unsigned char* qual, int16_t qual_len,
                           unsigned char* owner, int16_t owner_len, unsigned char* name, int16_t name_len,
                           uint16_t scope, uint16_t nullable) {
    XDLL_ENTRY(SQLSpecialColumns);
    return entry(hstmt, coltype, qual, qual_len, owner, owner_len, name, name_len, scope, nullable);
}

int16_t xSQLPrimaryKeys(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner, int16_t owner_len,
                        unsigned char* name, int16_t name_len) {
    XDLL_ENTRY(SQLPrimaryKeys);
    return entry(hstmt, qual, qual_len, owner, owner_len, name, name_len);
}

int16_t xSQLTablePrivileges(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner,
                            int16_t owner_len, unsigned char* name, int16_t name_len) {
    XDLL_ENTRY(SQLTablePrivileges);
    return entry(hstmt, qual, qual_len, owner, owner_len, name, name_len);
}

int16_t xSQLColumnPrivileges(XHSTMT hstmt, unsigned char* qual, int16_t qual_len, unsigned char* owner,
                             int16_t owner_len, unsigned char* name, int16_t name_len, unsigned char* col,
                             int16_t col_len) {
    XDLL_ENTRY(SQLColumnPrivileges);
    return entry(hstmt, qual, qual_len, owner, owner_len, name, name_len, col, col_len);
}
