// sqlexec.cpp - prepare, parameters, execute and fetch of the call interface (sqlexec.h).
#include "engine/api/sqlexec.h"

#include <cstring>
#include <string>

#include "common/log.h"
#include "common/mask.h"
#include "engine/api/catfn.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/entry.h"
#include "engine/api/odbcapi.h"
#include "engine/api/prm.h"
#include "engine/api/stmt.h"
#include "engine/api/types.h"
#include "engine/api/uf.h"
#include "engine/datasource/ds.h"
#include "engine/exec/exec.h"
#include "head/ddl_iface.h"
#include "head/prepare_iface.h"

namespace {

constexpr int kAsyncOn = 2;   // the connection's async state with asynchronous execution on

// Does not return, so the argument checks below use it as a guard with nothing after it.
[[noreturn]] void fail(STMT* stmt, const char* state) { STMT_ODBCError(__FILE__, __LINE__, stmt, state); }

// The statement's text for a log line, passwords masked, cut to what one line should carry.
std::string logged_text(const char* text, int32_t length) {
    if (text == nullptr) return "";
    // A negative length means the text ends at its NUL; otherwise exactly that many bytes are
    // taken, because the caller's text need not be terminated.
    std::string t = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    return MASK_Secrets(t.c_str());
}

void log_sql(CON* con, int level, const char* what, const std::string& text) {
    // Long texts go out in pieces so no line is cut by the log's own limit.
    constexpr size_t kPiece = 800;
    // An empty text must take this branch: the loop below would write no line for it.
    if (text.size() <= kPiece) {
        LOGMSG(con, level, "%s: %s", what, text.c_str());
        return;
    }
    // A text of 2000 characters goes out as pieces of 800, 800 and 400, each carrying the same
    // label.
    for (size_t at = 0; at < text.size(); at += kPiece)
        LOGMSG(con, level, "%s: %s", what, text.substr(at, kPiece).c_str());
}

[[noreturn]] void cancelled_fetch(STMT* stmt) {
    // The mark stays at 2, so further fetches are refused the same way until the next prepare or
    // execute clears it.
    stmt->cancelled = 2;
    STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, "S1008", "(S1008) Operation Cancelled");
}

// One fetch of the executor; in phase 4 repeated while it is still executing.
int run_fetch(STMT* stmt) {
    // Outside phase 4 a fetch that is still executing goes back to the caller, who has to call
    // again; in phase 4 the loop waits it out.
    int rc = Fetch(stmt);
    while (rc == SQL_STILL_EXECUTING && stmt->async_phase == 4) rc = Fetch(stmt);
    return rc;
}

// A row counts against the maximum rows: 100 once it is exceeded, else 0.
int16_t counted_row(STMT* stmt) {
    // The row is counted before the test. With a maximum of 10 the tenth row brings the counter to
    // 10 and is returned; the eleventh brings it to 11 and ends the fetch, although the executor
    // has already read it. Both -1 and 0 mean no limit.
    ++stmt->rows_fetched;
    if (stmt->max_rows != -1 && stmt->max_rows != 0 && stmt->rows_fetched > stmt->max_rows) return SQL_NODATA;
    return SQL_OK;
}

// Clears what an earlier use left on the statement, closes its cursor, parses the new text and
// only then applies the connection's restrictions. Errors travel as ErrorTrap.
int16_t prepare(STMT& st, const char* text, int32_t length) {
    STMT* stmt = &st;
    CON* con = STMT_Connection(stmt);
    try {
        stmt->cancelled = 0;
        STMT_SetAsyncInterrupt(stmt, 0);
        stmt->exec_or_fetch = 0;
        if (stmt->internal == kCatalogInternal) STMT_SetInternal(stmt, 0);
        if (text == nullptr) fail(stmt, "S1009");
        // Must come before the test for negative lengths: it replaces the marker with the measured
        // length, so that any other negative value is refused.
        if (length == SQL_NUL_TERMINATED) length = static_cast<int32_t>(std::strlen(text));
        if (length < 0) fail(stmt, "S1090");
        STMT_ClearView(stmt);
        // A statement that is being reused has to give up its old cursor before the new text is
        // parsed into it.
        if (stmt->state != STMT_STATE_IDLE) {
            UF_FreeStmt(stmt);
            STMT_Free(stmt, SQL_FREE_CLOSE);
            // An interrupt left over from the close would make execute and SQLExecDirect take the
            // new statement for one that is still running.
            if (STMT_AsyncInterrupt(stmt) != 0) STMT_SetAsyncInterrupt(stmt, 0);
        }
        Prepare(stmt, text, length);
        const int32_t type = STMT_Type(stmt);
        // The type is known only once Prepare has run, so the check cannot come earlier. On a
        // read-only database a SELECT, a special statement and a CREATE accepted by
        // ok_for_read_only get through; internal mode skips the check.
        if (CON_ReadOnly(con) && !con->InternalMode && type != STMT_SELECT && !stmt->special &&
            !(type == STMT_CREATE && ok_for_read_only(stmt)))
            STMT_Error(__FILE__, __LINE__, stmt, 37000, "Error - Attempt to update read only database");
        if (CON_JDBCNoKPRChange(con) && (type == STMT_CREATE || type == STMT_DROP)) {
            // A DROP gets 0 without being asked about and is therefore refused; a CREATE passes if
            // ok_for_read_only accepts it.
            const int ok = type == STMT_CREATE ? ok_for_read_only(stmt) : 0;
            LOGMSG(con, LOG_DBG, "STMT_Type()=%d (DROP=%d/CREATE=%d) %d", type, STMT_DROP, STMT_CREATE, ok);
            if (!ok) STMT_Error(__FILE__, __LINE__, stmt, 37000, "Error - Update to KPR not allowed through JDBC connection");
        }
        if (CON_AsyncEnable(con) == kAsyncOn) CON_SetAsyncInterrupt(con, stmt, -1);
        log_sql(nullptr, LOG_INF, "Prepare OK", logged_text(text, length));
        stmt->rows_fetched = 0;
        return SQL_OK;
    } catch (const ErrorTrap&) {
        // Also reached when the text was null, which logged_text turns into an empty string. The
        // trap is logged here and passed on, not handled.
        log_sql(nullptr, LOG_WRN, "Prepare Failed", logged_text(text, length < 0 ? -1 : length));
        throw;
    }
}

// Runs the prepared statement and, for a SELECT whose async_phase is not 0, fetches the first row
// ahead. Phase 1 asks for that prefetch, 2 means it is still running, 3 that its result waits for
// the first fetch call, and 4 that fetches go to the executor directly.
int16_t execute(STMT& st, int32_t hstmt) {
    STMT* stmt = &st;
    CON* con = STMT_Connection(stmt);
    // The prefetch's own fetch marks the statement as fetching: a call that resumes that
    // prefetch must not close the cursor it is reading.
    const bool resuming_prefetch = STMT_Type(stmt) == STMT_SELECT && stmt->async_phase == 2;
    if (stmt->exec_or_fetch == 2 && !resuming_prefetch) {
        LOGMSG(con, LOG_DBG, "Re-executing - SQLFreeStmt first");
        // The close goes through the public call, so a failure arrives as a return code and has to
        // be raised again as a trap.
        const int16_t rc = SQLFreeStmt(hstmt, SQL_FREE_CLOSE);
        if (rc == SQL_FAILED) STMT_ErrorTrap(stmt);
    }
    // SQLCancel copies this mark to decide what it cancels: 1 stands for executing, 2 for
    // fetching.
    stmt->exec_or_fetch = 1;
    // A special statement ends here: its state is moved on and the executor is not called.
    if (stmt->special) {
        stmt->state = STMT_STATE_EXECUTED;
        return SQL_OK;
    }
    const int32_t type = STMT_Type(stmt);
    const bool from_text = type == STMT_GRANT || type == STMT_REVOKE || type == STMT_USER || type == STMT_EXCLUDE;
    // The four types above may run without a detail; for any other type a missing detail means
    // there is nothing to execute.
    if (!from_text && STMT_Detail(stmt) == nullptr)
        STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, "24000", "(24000) Invalid cursor state");
    bool resuming = false;
    if (type == STMT_SELECT) {
        // Phase 2 means the caller is repeating a call whose prefetch had not finished. Phases 3
        // and 4 are left from an earlier execution and go back to 1, so that this one prefetches
        // its own first row.
        if (stmt->async_phase == 2) resuming = true;
        else if (stmt->async_phase == 3 || stmt->async_phase == 4) stmt->async_phase = 1;
    }
    // A cancel made before execution refuses this one call. The mark moves to 2, which the next
    // execute clears before it goes ahead.
    if (stmt->cancelled == 1) {
        STMT_SetAsyncInterrupt(stmt, 0);
        stmt->cancelled = 2;
        STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, "S1008", "(S1008) Operation cancelled");
    }
    if (stmt->cancelled == 2) stmt->cancelled = 0;
    // A resumed call must not run the statement again or reset the row count; it goes straight
    // back to the fetch below.
    if (!resuming) {
        Execute(stmt);
        stmt->rows_fetched = 0;
        // The executor has not finished, so there is no row to prefetch yet.
        if (STMT_AsyncInterrupt(stmt) != 0) return SQL_STILL_EXECUTING;
    }
    if (type == STMT_SELECT && stmt->async_phase != 0) {
        // A scrollable cursor is not read ahead, since the caller may ask for a position other
        // than the next row.
        if (STMT_ScrollMode(stmt) != 0) {
            stmt->async_phase = 4;
            return SQL_OK;
        }
        const int16_t rc = SQLFetch(hstmt);
        if (rc == SQL_STILL_EXECUTING) {
            // With phase 2 set, the caller's next SQLExecute skips Execute and picks up this fetch
            // again.
            stmt->async_phase = 2;
            return SQL_STILL_EXECUTING;
        }
        if (rc == SQL_FAILED) STMT_ErrorTrap(stmt);
        // An empty result gives SQL_NODATA here, yet execute still returns SQL_OK; the first fetch
        // call hands out the stored code.
        stmt->async_return = rc;
        stmt->async_phase = 3;
    }
    return SQL_OK;
}

int16_t fetch(STMT& st, int32_t hstmt) {
    STMT* stmt = &st;
    stmt->exec_or_fetch = 2;
    // The prefetched row was already counted when execute fetched it, so it is delivered with the
    // stored code and without counted_row. This comes before the cancel test, so a waiting row is
    // still handed over.
    if (stmt->async_phase == 3) {
        stmt->async_phase = 4;
        FetchThis(stmt);
        return static_cast<int16_t>(stmt->async_return);
    }
    if (stmt->cancelled != 0) cancelled_fetch(stmt);
    // extended_fetch sends only statements that fail this same condition back to SQLFetch, so the
    // two cannot call each other endlessly. Keep both conditions alike.
    if (STMT_Type(stmt) == STMT_SELECT && STMT_ScrollMode(stmt) != 0) {
        const int16_t rc = SQLExtendedFetch(hstmt, FETCH_NEXT, 0, nullptr, nullptr);
        if (rc == SQL_FAILED) STMT_ErrorTrap(stmt);
        return rc;
    }
    const int rc = run_fetch(stmt);
    if (rc == SQL_STILL_EXECUTING) {
        STMT_SetAsyncInterrupt(stmt, 0);
        return SQL_STILL_EXECUTING;
    }
    if (rc == 0) return counted_row(stmt);
    return SQL_NODATA;
}

int16_t extended_fetch(STMT& st, int32_t hstmt, uint16_t orientation, int32_t row, uint32_t* rows_fetched,
                       uint16_t* row_status) {
    STMT* stmt = &st;
    CON* con = STMT_Connection(stmt);
    stmt->exec_or_fetch = 2;
    // One call delivers at most one row, so the count is 1 or 0 and only the first status entry is
    // written. Either pointer may be null.
    auto report = [&](int16_t rc) {
        if (rows_fetched) *rows_fetched = rc == SQL_OK ? 1 : 0;
        if (row_status) *row_status = rc == SQL_OK ? 0 : 100;
    };
    if (stmt->async_phase == 3) {
        // The prefetched row is the answer: deliver it as a fetch would.
        stmt->async_phase = 4;
        FetchThis(stmt);
        const int16_t rc = static_cast<int16_t>(stmt->async_return);
        report(rc);
        return rc;
    }
    if (stmt->cancelled != 0) cancelled_fetch(stmt);
    const bool scrollable = STMT_Type(stmt) == STMT_SELECT && STMT_ScrollMode(stmt) != 0;
    // A cursor that cannot scroll only moves forward, and SQLFetch does the work, including the
    // row count.
    if (!scrollable) {
        if (orientation != FETCH_NEXT) return SQL_FAILED;
        const int16_t rc = SQLFetch(hstmt);
        if (rc == SQL_FAILED) STMT_ErrorTrap(stmt);
        report(rc);
        return rc;
    }
    // A SELECT for update can only be read forward, even when it is scrollable.
    if (STMT_IsSelectForUpdate(stmt) && orientation != FETCH_NEXT) fail(stmt, "S1C00");
    if (orientation == FETCH_LAST && CON_RefuseLast(con))
        STMT_ODBCErrorWithMessage(__FILE__, __LINE__, stmt, "S1000", "(S1000) Fetch Last not supported");
    if (orientation < FETCH_NEXT || orientation > FETCH_RELATIVE) return SQL_FAILED;
    // Fetch takes nothing but the statement, so the position has to be stored there first.
    STMT_SetOrientation(stmt, orientation, row);
    const int rc = run_fetch(stmt);
    if (rc == SQL_STILL_EXECUTING) {
        STMT_SetAsyncInterrupt(stmt, 0);
        return SQL_STILL_EXECUTING;
    }
    if (rc == 0) {
        report(SQL_OK);
        return counted_row(stmt);
    }
    report(SQL_NODATA);
    return SQL_NODATA;
}

// UTF-16 repair: ASCII text sent as little-endian UTF-16 (every pair a non-zero byte and a
// zero byte) is squashed to one byte per character in a buffer of the statement's own.
void repair_unicode(STMT* stmt, CON* con, void** value, int32_t** length) {
    // The length is in bytes, and the caller has made sure that it is above 2 and the value is not
    // null.
    const int32_t n = **length;
    LOGMSG(con, LOG_DBG, "Checking for UniCode");
    const auto* b = static_cast<const uint8_t*>(*value);
    // One pair that does not fit leaves value and length as they were. The last byte of an odd
    // length is not looked at.
    for (int32_t i = 0; i + 1 < n; i += 2)
        if (b[i] == 0 || b[i + 1] != 0) return;
    LOGMSG(con, LOG_DBG, "Found erroneous UniCode - squashing");
    // The six bytes 41 00 42 00 43 00 become "ABC" with length 3. The new length needs storage of
    // its own, because the binding keeps a pointer to it and the caller's variable must not be
    // changed.
    auto* len = static_cast<int32_t*>(STMT_Alloc(stmt, sizeof(int32_t)));
    *len = n / 2;
    // One byte more than the characters need, for the closing NUL.
    auto* out = static_cast<char*>(STMT_Alloc(stmt, static_cast<size_t>(n / 2 + 1)));
    for (int32_t i = 0; i < n / 2; ++i) out[i] = static_cast<char>(b[2 * i]);
    out[n / 2] = '\0';
    *value = out;
    *length = len;
}

// The order of the tests matters: the length pointer is checked before it is read, the special
// lengths and a null value before the value is read, and the secret test before any value is
// formatted.
void log_binding(STMT* stmt, CON* con, uint16_t number, PRM* prm, const void* value, const int32_t* length) {
    const char* sql = STMT_SqlStr(stmt);
    LOGMSG(con, LOG_DBG, "Stmt %x (%.100s)", unsigned(reinterpret_cast<uintptr_t>(stmt)), sql ? MASK_Secrets(sql).c_str() : "N/A");
    if (length == nullptr) {
        LOGMSG(con, LOG_DBG, "Parameter %d has NULL pcbValue", number);
    } else if (*length == kPrmDataAtExec) {
        LOGMSG(con, LOG_DBG, "Parameter %d has DATA_AT_EXEC pcbValue", number);
    } else if (value == nullptr) {
        LOGMSG(con, LOG_DBG, "Parameter %d has value {%s}", number, "<NULL>");
    } else if (*length == kPrmNullData) {
        LOGMSG(con, LOG_DBG, "Parameter %d has value {%s}", number, "NULL");
    } else if (sql != nullptr && LOG_SecretName(sql)) {
        // A statement that names a password or key may carry one in any parameter: no value
        // of it reaches the log.
        LOGMSG(con, LOG_DBG, "Parameter %d has value {%s}", number, kMaskedSecret);
    } else {
        // The value as the statement will read it; bytes are shown only for character values.
        const int32_t ctype = PRM_CType(prm);
        std::string shown;
        if (ctype == 1) {
            const char* s = static_cast<const char*>(value);
            // Negative lengths other than kPrmNTS show as an empty string instead of turning into
            // a huge size.
            shown = *length == kPrmNTS ? std::string(s) : std::string(s, static_cast<size_t>(*length > 0 ? *length : 0));
        } else if (ctype == 4 || ctype == 5) {
            int32_t v = 0;
            // Copied byte by byte because the caller's buffer need not be aligned for the type.
            if (ctype == 4) std::memcpy(&v, value, 4);
            else { int16_t s; std::memcpy(&s, value, 2); v = s; }
            shown = std::to_string(v);
        } else if (ctype == 8) {
            double d;
            std::memcpy(&d, value, 8);
            shown = std::to_string(d);
        } else {
            shown = "...";
        }
        LOGMSG(con, LOG_DBG, "Parameter %d has value {%s}", number, shown.c_str());
    }
}

}  // namespace

int16_t SQLPrepare(int32_t hstmt, const char* text, int32_t length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) { return prepare(st, text, length); });
}

int16_t SQLExecute(int32_t hstmt) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) { return execute(st, hstmt); });
}

int16_t SQLExecDirect(int32_t hstmt, const char* text, int32_t length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        // While an earlier call is unfinished, either in its prefetch (phase 2) or in the executor
        // (interrupt set), preparing again would throw that work away. The repeated call then goes
        // directly to SQLExecute.
        if (st.async_phase != 2 && STMT_AsyncInterrupt(&st) == 0) {
            const int16_t rc = SQLPrepare(hstmt, text, length);
            if (rc != SQL_OK) return rc;
        }
        return SQLExecute(hstmt);
    });
}

int16_t SQLFetch(int32_t hstmt) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) { return fetch(st, hstmt); });
}

int16_t SQLExtendedFetch(int32_t hstmt, uint16_t orientation, int32_t row, uint32_t* rows_fetched,
                         uint16_t* row_status) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) {
        return extended_fetch(st, hstmt, orientation, row, rows_fetched, row_status);
    });
}

int16_t SQLRewind(int32_t hstmt) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        if (st.cancelled != 0) cancelled_fetch(&st);
        Rewind(&st);
        return SQL_OK;
    });
}

int16_t SQLRowCount(int32_t hstmt, int32_t* count) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        // A NULL pointer is refused for every statement, scrollable SELECTs included.
        if (count == nullptr) fail(&st, "S1009");
        // For a scrollable SELECT the count comes from the query itself, for everything else from
        // the statement.
        if (STMT_Type(&st) == STMT_SELECT && STMT_ScrollMode(&st) != 0) *count = QRY_EF_RowCount(&st);
        else *count = STMT_RowCount(&st);
        return SQL_OK;
    });
}

// A statement has one result at most, so the answer does not depend on the handle.
int16_t SQLMoreResults(int32_t) { return SQL_NODATA; }

int16_t SQLSetParam(int32_t hstmt, uint16_t number, int16_t ctype, int16_t sqltype, uint32_t precision,
                    int16_t scale, void* value, int32_t* length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        STMT* stmt = &st;
        CON* con = STMT_Connection(stmt);
        // Parameters are numbered from 1.
        if (number == 0) fail(stmt, "S1093");
        if (InvalidCType(ctype)) fail(stmt, "S1003");
        if (InvalidSQLType(sqltype)) fail(stmt, "S1004");
        // Type 99 leaves the choice open, and the C type is then derived from the SQL type.
        int32_t c = ctype == 99 ? CheckCType(ctype, sqltype) : ctype;
        // The length test keeps out values of one or two bytes and also negative markers such as
        // kPrmNTS, which are not byte counts.
        if (c == 1 && CON_UniCodeConvert(con) && value != nullptr && length != nullptr && *length > 2)
            repair_unicode(stmt, con, &value, &length);
        if ((sqltype == 3 || sqltype == 2 || sqltype == 11) && scale < 0) fail(stmt, "S1094");
        PRM* prm = PRM_Find(stmt, number);
        // Binding the same number again reuses its entry and overwrites type and buffer.
        if (prm == nullptr) prm = STMT_NewParam(stmt, number);
        // Data that comes at execution leaves the parameter unbound, and that is what SQLParamData
        // looks for.
        if (length != nullptr && *length == kPrmDataAtExec) PRM_ResetBound(prm);
        else PRM_SetBound(prm);
        // The variants are folded into 4 and 5, which log_binding reads as four-byte and two-byte
        // integers.
        if (c == -16 || c == -18) c = 4;
        else if (c == -15 || c == -17) c = 5;
        PRM_SetType(prm, c, sqltype, static_cast<int32_t>(precision), scale);
        PRM_SetBuffer(prm, value, length);
        // The level is tested first so that masking and formatting cost nothing when debug lines
        // are off.
        if (LOG_Level() >= LOG_DBG && !STMT_Internal(stmt)) log_binding(stmt, con, number, prm, value, length);
        return SQL_OK;
    });
}

int16_t SQLBindParameter(int32_t hstmt, uint16_t number, int16_t, int16_t ctype, int16_t sqltype,
                         uint32_t precision, int16_t scale, void* value, int32_t, int32_t* length) {
    // The unnamed arguments play no part in the binding.
    return SQLSetParam(hstmt, number, ctype, sqltype, precision, scale, value, length);
}

int16_t SQLNumParams(int32_t hstmt, int16_t* count) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        if (count == nullptr) fail(&st, "S1000");
        *count = static_cast<int16_t>(STMT_NumParams(&st));
        return SQL_OK;
    });
}

int16_t SQLParamData(int32_t hstmt, void**) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        // Each call walks from the first parameter again. With three parameters of which the
        // second is unbound, the first call stops there and asks for data; once SQLPutData has
        // marked it bound, the next call finds none left and executes.
        for (PRM* prm = STMT_FirstParam(&st); prm != nullptr; prm = STMT_NextParam(&st)) {
            if (PRM_IsBound(prm)) continue;
            // The parameter stays the current one (the cursor stops here) until its data comes.
            PRM_SetNull(prm);
            PRM_StartDataAtExec(prm);
            return SQL_NEED_DATA;
        }
        return SQLExecute(hstmt);
    });
}

int16_t SQLPutData(int32_t hstmt, const void* data, int32_t length) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        STMT* stmt = &st;
        // This is the parameter at which SQLParamData stopped its walk.
        PRM* prm = STMT_CurrParam(stmt);
        if (prm == nullptr) fail(stmt, "S1DE0");
        const int32_t ctype = PRM_CType(prm);
        // A character value may arrive in several calls, so it may already be bound. Any other
        // type comes whole in one call, and a second one is refused.
        if (PRM_IsBound(prm) && ctype != 1) fail(stmt, "22003");
        if (length == kPrmNullData) {
            PRM_SetBound(prm);
            PRM_PutData(prm, nullptr, kPrmNullData);
            return SQL_OK;
        }
        if (ctype == 1) {
            if (length < 0 && length != kPrmNTS) fail(stmt, "S1090");
            // No data is refused whatever the length says: a NUL-terminated NULL cannot be measured.
            if (data == nullptr && length != 0) fail(stmt, "S1009");
            // Marked only after the checks, so a refused call leaves a parameter that was still
            // unbound waiting for its data.
            PRM_SetBound(prm);
            PRM_PutData(prm, data, length);
            return SQL_OK;
        }
        if (data == nullptr) fail(stmt, "S1009");
        // For types other than character the size follows from the type, and the caller's length
        // is ignored; 0 means that no size is known.
        const int32_t n = CTypeLen(ctype);
        if (n == 0) fail(stmt, "S1000");
        PRM_SetBound(prm);
        PRM_PutData(prm, data, n);
        return SQL_OK;
    });
}

int16_t SQLCancel(int32_t hstmt) {
    return api_entry(hstmt, STMT_OK, [&](STMT& st) -> int16_t {
        CON* con = STMT_Connection(&st);
        const int32_t phase = st.exec_or_fetch;
        // Without asynchronous execution there is no running call to mark, so cancelling just
        // closes the cursor.
        if (CON_AsyncEnable(con) != kAsyncOn) {
            const int16_t rc = SQLFreeStmt(hstmt, SQL_FREE_CLOSE);
            if (rc == SQL_FAILED) STMT_ErrorTrap(&st);
            return rc;
        }
        if (STMT_Type(&st) != STMT_SELECT && !CON_AsyncCancelUpdates(con)) fail(&st, "70100");
        // Nothing is stopped here; the mark is noticed by a later call. Before any execution or
        // during one it becomes 1, which the next execute or fetch reports. After a fetch it
        // becomes 2, which a fetch reports but an execute clears.
        st.cancelled = phase == 0 ? 1 : phase;
        return SQL_OK;
    });
}

int16_t SQLTransact(int32_t, int32_t hdbc, uint16_t type) {
    return api_entry(hdbc, CON_OK, [&](CON& c) -> int16_t {
        CON* con = &c;
        if (type != 0 && type != 1) CON_ODBCError(__FILE__, __LINE__, con, "S1012");
        // With neither automatic transactions nor an external connection there is nothing to send
        // to the data source, so only locks and cursors are dealt with and the call succeeds.
        if (!CON_AutoTransProc(con) && CON_External(con, nullptr, nullptr) == nullptr) {
            CON_UnlockActiveLocks(con);
            CON_CloseFinal(con);
            return SQL_OK;
        }
        const int rc = DS_Transact(con, type == 0 ? DS_TXN_COMMIT : DS_TXN_ROLLBACK);
        // Both calls come before the result is tested, so the locks are released even when the
        // commit or rollback failed.
        CON_UnlockActiveLocks(con);
        CON_CloseFinal(con);
        if (rc != 0) return SQL_FAILED;
        // Reached only on success; after a failure the connection's transaction state stays as it
        // was.
        CON_ResetTrans(con);
        return SQL_OK;
    });
}
