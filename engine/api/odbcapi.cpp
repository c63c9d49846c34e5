// odbcapi.cpp - allocation, options, diagnostics, connect and disconnect of the call interface.
#include "engine/api/odbcapi.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/entry.h"
#include "engine/api/env.h"
#include "engine/api/map.h"
#include "engine/api/objutil.h"
#include "engine/api/stmt.h"
#include "engine/api/uf.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/datasource/ds.h"
#include "engine/api/sqlconnect.h"
#include "engine/datasource/ker.h"
#include "head/codes.h"

namespace {

// Option texts carry the option number; every refusal posts on the connection and traps.
[[noreturn]] void refuse(CON* con, const char* state, int32_t native, const char* fmt, int arg) {
    char text[200];
    qn_snprintf(text, sizeof text, fmt, arg);
    CON_ODBCErrorWithMsg(__FILE__, __LINE__, con, native, state, text);
}

// A warning that SetOptionWarn turns into a log line: 0 returned then, else posted and trapped.
int16_t warn_or_refuse(CON* con, const char* state, int32_t native, const char* fmt, int arg) {
    // The downgraded case returns SQL_OK, so the caller of the interface sees plain success and
    // only the log tells that the option had no effect.
    if (CON_SetOptionWarn(con)) {
        char text[200];
        qn_snprintf(text, sizeof text, fmt, arg);
        LOGMSG(con, LOG_WRN, "%s", text);
        return SQL_OK;
    }
    refuse(con, state, native, fmt, arg);
}

constexpr char kConNotSupported[] = "SQLSetConnectOption Option '%d' is not supported ";
constexpr char kAutocommitFailed[] = "SQLSetConnectOption Option '%d' SQL_AUTOCOMMIT failed ";
constexpr char kAsyncFailed[] = "SQLSetConnectOption Option '%d' SQL_ASYNC_ENABLE failed ";

int16_t set_connect_option(CON* con, uint16_t option, uintptr_t raw) {
    // raw holds either a number or an address. The numeric options use its low 32 bits; the
    // qualifier case must read raw itself, since value would lose the upper half of a 64-bit
    // pointer.
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(raw));
    switch (option) {
    case OPT_QUERY_TIMEOUT:
        if (value != 0)
            refuse(con, SQLSTATE_OPTION_CHANGED, 0, "SQLSetConnectOption Option  SQL_QUERY_TIMEOUT value (%d) invalid", value);
        return SQL_OK;
    // Accepted whatever the value, and nothing is stored.
    case OPT_MAX_ROWS:
        return SQL_OK;
    case OPT_ASYNC_ENABLE:
        // A stored state of 0 cannot be changed by this option. Otherwise the request is stored
        // plus one, 0 as 1 and 1 as 2, so neither request produces the state 0 that blocks later
        // changes.
        if (CON_AsyncEnable(con) == 0) return warn_or_refuse(con, SQLSTATE_OPTION_CHANGED, 0, kAsyncFailed, option);
        if (value == 0) CON_SetAsyncEnable(con, 1);
        else if (value == 1) CON_SetAsyncEnable(con, 2);
        else refuse(con, SQLSTATE_OPTION_CHANGED, 0, kAsyncFailed, option);
        return SQL_OK;
    case OPT_ACCESS_MODE:   // a client request, which cannot go below the read-only floor
        // Only the value 1 asks for read-only; any other number is passed on as 0. A nonzero
        // result goes straight to the connection's trap, without a text made here.
        if (CON_RequestReadOnly(con, value == 1 ? 1 : 0) != 0) CON_ErrorTrap(con);
        return SQL_OK;
    case OPT_AUTOCOMMIT:
        // Tested before the data source is involved: such a connection accepts both settings and
        // no transaction call is made.
        if (CON_DummyTransactions(con)) return SQL_OK;
        if (CON_AutoTransProc(con)) {
            int failed;
            if (value != 0) {
                // Pending work is committed before autocommit is switched on. The switch is
                // attempted even when the commit failed, and a failure of either one refuses the
                // option.
                const int commit = DS_Transact(con, DS_TXN_COMMIT);
                const int on = DS_Transact(con, DS_TXN_AUTOCOMMIT_ON);
                failed = commit != 0 || on != 0;
            } else {
                failed = DS_Transact(con, DS_TXN_AUTOCOMMIT_OFF) != 0;
            }
            if (failed) refuse(con, SQLSTATE_GENERAL_ERROR, 1000, kAutocommitFailed, option);
            return SQL_OK;
        }
        // Without transaction processing the connection cannot leave autocommit, so switching it
        // off is refused and switching it on is a successful no-op.
        if (value == 0) refuse(con, SQLSTATE_OPTION_CHANGED, 0, kAutocommitFailed, option);
        return SQL_OK;
    case OPT_LOGIN_TIMEOUT: case OPT_TRACE: case OPT_TRACEFILE: case OPT_TRANSLATE_DLL:
    case OPT_TRANSLATE_OPTION: case OPT_ODBC_CURSORS: case OPT_QUIET_MODE: case OPT_PACKET_SIZE:
        // refuse does not return, which is why no break is needed before the next case.
        refuse(con, SQLSTATE_NOT_CAPABLE, 0, kConNotSupported, option);
    case OPT_TXN_ISOLATION:
        // ODBC gives the isolation levels as bits: 1 (read uncommitted) and 2 (read committed)
        // pass, while 4 and 8 are refused.
        if (value != 1 && value != 2)
            refuse(con, SQLSTATE_NOT_CAPABLE, 0, "SQLSetConnectOption Option TXN_ISOLATION '%d' is not supported ", value);
        CON_SetTxnIsolationLevel(con, value);
        return SQL_OK;
    case OPT_CURRENT_QUALIFIER:
        // The order matters: a connection with a dummy qualifier reports success without storing
        // anything, even when the join engine test below would refuse it.
        if (CON_DummyQualifier(con)) return SQL_OK;
        if (CON_JoinEngine(con) == 0) refuse(con, SQLSTATE_NOT_CAPABLE, 0, kConNotSupported, option);
        CON_SetCurrentQualifier(con, reinterpret_cast<const char*>(raw));
        return SQL_OK;
    default:
        return warn_or_refuse(con, SQLSTATE_OPTION_RANGE, 1092, "SQLSetConnectOption Option '%d' is out of range ", option);
    }
}

constexpr char kGetNotSupported[] = "SQLGetConnectOption Option '%d' is not supported ";

// Copies bytes instead of assigning through a cast pointer, because the caller's buffer need not
// be aligned for an int32_t.
void put32(void* out, int32_t v) { std::memcpy(out, &v, sizeof v); }

int16_t get_connect_option(CON* con, uint16_t option, void* out) {
    // The first switch settles which options can be answered, before out is looked at. An
    // unsupported option is therefore reported as such even when out is NULL, and the second
    // switch can write without further checks.
    switch (option) {
    case OPT_ACCESS_MODE: case OPT_LOGIN_TIMEOUT: case OPT_TRACE: case OPT_TRACEFILE:
        refuse(con, SQLSTATE_NOT_CAPABLE, 0, kGetNotSupported, option);
    case OPT_TRANSLATE_DLL: case OPT_TRANSLATE_OPTION:
        // The same options fail either way; being connected only decides which state and text the
        // caller reads.
        if (CON_IsConnected(con)) refuse(con, SQLSTATE_NOT_CAPABLE, 0, kGetNotSupported, option);
        refuse(con, SQLSTATE_NOT_CONNECTED, 8003, "SQLGetConnectOption Option '%d' Failed ", option);
    case OPT_ASYNC_ENABLE: case OPT_AUTOCOMMIT: case OPT_TXN_ISOLATION: case OPT_CURRENT_QUALIFIER:
    case OPT_QUIET_MODE: case OPT_PACKET_SIZE:
        break;
    default:
        // When the warning is only logged, SQL_OK is returned and the caller's buffer is left as
        // it was.
        return warn_or_refuse(con, SQLSTATE_OPTION_RANGE, 1092, "SQLGetConnectOption Option '%d' is out of range ", option);
    }
    if (out == nullptr) CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_INVALID_ARGUMENT);
    switch (option) {
    case OPT_ASYNC_ENABLE: put32(out, CON_AsyncEnable(con) == 1 || CON_AsyncEnable(con) == 2 ? 1 : 0); break;
    // Derived from the transaction state and not from a remembered option: an active transaction
    // reads as 0, none as 1.
    case OPT_AUTOCOMMIT: put32(out, CON_TransactionActive(con) ? 0 : 1); break;
    case OPT_TXN_ISOLATION: put32(out, CON_TxnIsolationLevel(con)); break;
    case OPT_CURRENT_QUALIFIER: {
        const char* q = CON_CurrentQualifier(con);
        // The interface passes no buffer size, so the caller must supply room for kMaxOptionString
        // bytes. A longer qualifier is cut to leave a place for the NUL, and a missing one yields
        // an empty string.
        const size_t n = q ? std::min(std::strlen(q), static_cast<size_t>(kMaxOptionString - 1)) : 0;
        if (n) std::memcpy(out, q, n);
        static_cast<char*>(out)[n] = '\0';
        break;
    }
    case OPT_QUIET_MODE: put32(out, 0); break;
    case OPT_PACKET_SIZE: put32(out, 1024); break;
    }
    return SQL_OK;
}

// Copies a value given with its length (-3: NUL-terminated) into a login field, cut to fit.
void field(char (&dest)[kConnectFieldSize], const char* src, int16_t length) {
    size_t n = 0;
    if (src != nullptr) {
        // A NULL source or a negative length other than SQL_NUL_TERMINATED gives an empty field. A
        // counted value still ends at an earlier NUL: "abc" with length 10 copies 3 characters.
        n = length == SQL_NUL_TERMINATED ? std::strlen(src) : (length > 0 ? static_cast<size_t>(length) : 0);
        if (length != SQL_NUL_TERMINATED) n = strnlen(src, n);
    }
    n = std::min(n, sizeof dest - 1);
    if (n) std::memcpy(dest, src, n);
    dest[n] = '\0';
}

// Stores the record's message into the caller's buffer as SQLError describes.
int16_t read_back(ERR* err, char* state, int32_t* native, char* message, int16_t size, int16_t* length) {
    // Nothing is pending: the caller gets the success state, five characters and a NUL, with empty
    // values. SQL_NODATA is what ends a loop that reads diagnostics until none is left.
    if (err == nullptr) {
        if (state) std::memcpy(state, SQLSTATE_SUCCESS, 6);
        if (native) *native = 0;
        if (message && size > 0) message[0] = '\0';
        if (length) *length = 0;
        return SQL_NODATA;
    }
    if (state) {
        std::memcpy(state, ERR_State(err), 5);
        state[5] = '\0';
    }
    if (native) *native = ERR_ErrNo(err);
    const char* text = ERR_ErrMsg(err);
    const size_t n = std::strlen(text);
    // With no buffer the text is only measured against size. For the 26-character prefix, size 0
    // gives SQL_OK_WITH_INFO and size 100 gives SQL_OK; the max keeps a negative size from
    // becoming a huge unsigned number.
    if (message == nullptr || size < 1) return n >= static_cast<size_t>(std::max<int16_t>(size, 0)) ? SQL_OK_WITH_INFO : SQL_OK;
    const size_t cap = static_cast<size_t>(size);
    // A text of exactly cap characters is also too long, since the NUL needs a place: size 26
    // stores 25 characters of the bare prefix.
    if (n >= cap) {
        std::memcpy(message, text, cap - 1);
        message[cap - 1] = '\0';
        if (length) *length = static_cast<int16_t>(cap - 1);
        return SQL_OK_WITH_INFO;
    }
    std::memcpy(message, text, n + 1);
    size_t stored = n;
    // A record posted without a text is the prefix alone: say which state it is.
    if (ERR_ErrNo(err) == 0 && n + 18 < cap && n > 0 && text[n - 1] == ']') {
        // The 13 characters of the label overwrite the NUL just copied, and the 5 of the state
        // follow. The bare prefix thus grows from 26 to 44 characters, which needs a size of at
        // least 45; in a smaller buffer that holds it, the prefix stays alone.
        std::memcpy(message + n, " Error State ", 13);
        std::memcpy(message + n + 13, ERR_State(err), 5);
        stored = n + 18;
        message[stored] = '\0';
    }
    if (length) *length = static_cast<int16_t>(stored);
    return SQL_OK;
}

}  // namespace

// ---- environment -----------------------------------------------------------------------------

int16_t SQLAllocEnv(int32_t* phenv) {
    // No environment exists yet to hold a diagnostic, so failures here are told by the return code
    // alone.
    if (phenv == nullptr) return SQL_FAILED;
    ENV* env = ENV_New();
    if (env == nullptr) {
        *phenv = 0;
        return SQL_FAILED;
    }
    const int32_t h = MAP_HAlloc(env);
    if (h < 0) {
        // The object never got a handle, so no later call could free it.
        ENV_Destroy(env);
        *phenv = 0;
        return SQL_FAILED;
    }
    *phenv = h;
    return SQL_OK;
}

int16_t SQLFreeEnv(int32_t henv) {
    return api_entry(henv, ENV_OK, [&](ENV& env) {
        ENV_Destroy(&env);
        // Reached only when ENV_Destroy comes back; leaving it through a trap would keep the
        // handle registered. Once freed, the number may be given to the next object registered.
        MAP_HFree(henv);
        return SQL_OK;
    });
}

// ---- connection ------------------------------------------------------------------------------

int16_t SQLAllocConnect(int32_t henv, int32_t* phdbc) {
    return api_entry(henv, ENV_OK, [&](ENV& env) {
        // Checked before CON_New, so a bad argument leaves no connection to undo.
        if (phdbc == nullptr) ENV_ODBCError(__FILE__, __LINE__, &env, SQLSTATE_INVALID_ARGUMENT);
        CON* con = CON_New(&env);
        const int32_t h = MAP_HAlloc(con);
        if (h < 0) {
            // The connection goes first because the error call leaves through the environment's
            // trap. The diagnostic is posted on the environment, as the connection has no handle
            // through which it could be read.
            CON_Destroy(con);
            ENV_ODBCError(__FILE__, __LINE__, &env, SQLSTATE_MEMORY);
        }
        *phdbc = h;
        return SQL_OK;
    });
}

int16_t SQLFreeConnect(int32_t hdbc) {
    return api_entry(hdbc, CON_OK, [&](CON& con) {
        CON_Destroy(&con);
        MAP_HFree(hdbc);
        return SQL_OK;
    });
}

int16_t SQLSetConnectOption(int32_t hdbc, uint16_t option, uintptr_t value) {
    return api_entry(hdbc, CON_OK, [&](CON& con) { return set_connect_option(&con, option, value); });
}

int16_t SQLGetConnectOption(int32_t hdbc, uint16_t option, void* value) {
    return api_entry(hdbc, CON_OK, [&](CON& con) { return get_connect_option(&con, option, value); });
}

// ---- statement -------------------------------------------------------------------------------

int16_t SQLAllocStmt(int32_t hdbc, int32_t* phstmt) {
    return api_entry(hdbc, CON_OK, [&](CON& con) {
        if (phstmt == nullptr)
            CON_ODBCErrorWithMsg(__FILE__, __LINE__, &con, 1009, SQLSTATE_INVALID_ARGUMENT, "SQLAllocStmt failed with HSTMT equal to NULL ");
        STMT* stmt = STMT_New(&con);
        const int32_t h = MAP_HAlloc(stmt);
        if (h < 0) {
            // As in SQLAllocConnect, cleanup precedes the error call, and the parent object
            // carries the diagnostic.
            STMT_Destroy(stmt);
            CON_ODBCError(__FILE__, __LINE__, &con, SQLSTATE_MEMORY);
        }
        *phstmt = h;
        return SQL_OK;
    });
}

int16_t SQLFreeStmt(int32_t hstmt, uint16_t option) {
    return api_entry(hstmt, STMT_OK, [&](STMT& stmt) {
        // option is unsigned, so one upper test covers the whole range; the refusal comes before
        // anything on the statement is changed.
        if (option > SQL_FREE_RESET_PARAMS) {
            char text[100];
            qn_snprintf(text, sizeof text, "SQLFreeStmt Option '%d' is not supported ", option);
            STMT_ErrorWithState(__FILE__, __LINE__, &stmt, 1092, SQLSTATE_OPTION_RANGE, text);
        }
        // Unbinding keeps what STMT_SetSpecial installed; the other options clear it.
        if (option != SQL_FREE_UNBIND) STMT_SetSpecial(&stmt, nullptr, nullptr);
        STMT_SetCancelled(&stmt, 0);
        STMT_SetAsyncInterrupt(&stmt, 0);
        STMT_SetAsyncFlag(&stmt, 0);
        STMT_SetExecOrFetch(&stmt, 0);
        // Both this and the resets above need a live statement, so they come before STMT_Free,
        // which may end it. After that call stmt must not be touched.
        UF_FreeStmt(&stmt);
        STMT_Free(&stmt, static_cast<int16_t>(option));
        // Only a drop gives up the handle; after the other options the caller goes on using the
        // same number.
        if (option == SQL_FREE_DROP) MAP_HFree(hstmt);
        return SQL_OK;
    });
}

int16_t SQLSetStmtOption(int32_t hstmt, uint16_t option, uint32_t value) {
    return api_entry(hstmt, STMT_OK, [&](STMT& stmt) {
        return STMT_SetOption(&stmt, static_cast<int16_t>(option), static_cast<int32_t>(value));
    });
}

int16_t SQLGetStmtOption(int32_t hstmt, uint16_t option, void* value) {
    return api_entry(hstmt, STMT_OK, [&](STMT& stmt) {
        int32_t v = 0;
        // A NULL value is handed on as NULL, leaving the decision to STMT_GetOption. Otherwise the
        // result goes through a local that starts at 0 and is copied bytewise, so the caller's
        // pointer needs no alignment.
        STMT_GetOption(&stmt, static_cast<int16_t>(option), value ? &v : nullptr);
        if (value) std::memcpy(value, &v, sizeof v);
        return SQL_OK;
    });
}

// ---- entering and leaving --------------------------------------------------------------------

int16_t SQLConnect(int32_t hdbc, const char* dsn, int16_t dsn_length, const char* uid,
                   int16_t uid_length, const char* pwd, int16_t pwd_length) {
    CON* con = CON_OK(hdbc);
    if (con == nullptr) return SQL_BAD_HANDLE;
    // Zeroed at the start, so the fields not filled below, such as GR_UID without a grant user,
    // are empty strings.
    ConnectParams params{};
    field(params.DSN, dsn, dsn_length);
    field(params.UID, uid, uid_length);
    field(params.PWD, pwd, pwd_length);
    // The second pair of credentials comes from the connection, not from the caller, and is passed
    // only when a user is set.
    if (const char* gr = CON_GR_UID(con)) {
        field(params.GR_UID, gr, SQL_NUL_TERMINATED);
        field(params.GR_PWD, CON_GR_PWD(con), SQL_NUL_TERMINATED);
    }
    // Returns a code for failure as well as success, so the wiping below is reached in both cases;
    // an early return added before it would skip that.
    const int16_t rc = SQLConnectParams(hdbc, &params);
    // The password leaves no copy behind on the stack.
    volatile char* p = params.PWD;
    // The writes go through a volatile pointer because a compiler may drop plain stores to a local
    // that is never read again.
    for (size_t i = 0; i < sizeof params.PWD; ++i) p[i] = 0;
    p = params.GR_PWD;
    for (size_t i = 0; i < sizeof params.GR_PWD; ++i) p[i] = 0;
    return rc;
}

int16_t SQLDisconnect(int32_t hdbc) {
    return api_entry(hdbc, CON_OK, [&](CON& con) {
        // An open transaction is ended while the connection can still carry the request. In ODBC
        // the 1 means rollback, so uncommitted work is discarded; the result is ignored and the
        // disconnect goes on.
        if (CON_TransactionActive(&con)) SQLTransact(0, hdbc, 1);
        CON_CloseFinal(&con);
        KER_Disconnect(&con);
        LOGMSG(nullptr, LOG_CON, "Disconnect: +++");
        return SQL_OK;
    });
}

// ---- diagnostics -----------------------------------------------------------------------------

int16_t SQLError(int32_t henv, int32_t hdbc, int32_t hstmt, char* state, int32_t* native,
                 char* message, int16_t size, int16_t* length) {
    ERR* err;
    // The most specific handle given wins: with hstmt nonzero the others are not looked at, and a
    // bad hstmt is an error and not a reason to try hdbc.
    if (hstmt != 0) {
        // Looks the object up with the Deref function instead of going through api_entry, because
        // an ordinary entry first marks the chain free and would wipe the very records to be read.
        STMT* stmt = STMT_Deref(hstmt);
        if (stmt == nullptr) return SQL_BAD_HANDLE;
        err = STMT_GetError(stmt);
    } else if (hdbc != 0) {
        CON* con = CON_Deref(hdbc);
        if (con == nullptr) return SQL_BAD_HANDLE;
        err = CON_GetError(con);
    } else if (henv != 0) {
        ENV* env = ENV_Deref(henv);
        if (env == nullptr) return SQL_BAD_HANDLE;
        err = ENV_GetError(env);
    } else {
        return SQL_BAD_HANDLE;
    }
    // One call delivers at most one record, so callers repeat it until SQL_NODATA.
    return read_back(err, state, native, message, size, length);
}
