// svrprep.cpp - statement and execution requests, parameter blocks and background execution.
#include "server/svrprep.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "common/log.h"
#include "common/msg.h"
#include "common/qnnet.h"
#include "common/valcodec.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "server/svrmain.h"
#include "server/svrpass.h"
#include "server/svrstmt.h"

namespace {

// Answers the client's statement requests: a handler reads its arguments from s->msg in wire
// order, makes the Svr_ call, then writes the status and any values that follow it. Received
// parameters live in st->params while the back end holds their addresses. Background execution
// runs on st->exec_state: 0 is idle, 1 still executing, 2 finished with the code kept in last_rc.
// s->cPreExec counts the statements in state 1 and must change together with it. PreExecuteCheck
// drives those statements while the client is silent, and the next EXECUTE collects the result.
constexpr int32_t kSqlTextBuf = 65000;     // an SQL text keeps at most 64999 characters
constexpr int32_t kCursorNameBuf = 32;
constexpr int32_t kOptionBuf = 256;

bool Ok(int16_t rc) { return rc == SQL_OK || rc == SQL_OK_WITH_INFO; }

// An SQL text: carriage returns become blanks (the length stays), a NULL text stays NULL.
struct SqlText {
    // text points into this buffer, so a copy of a filled SqlText would still refer to the
    // original's memory.
    std::vector<char> buf = std::vector<char>(kSqlTextBuf, '\0');
    char* text = nullptr;
    int32_t length = 0;
};

void ReadSqlText(Msg* msg, SqlText* t) {
    char* p = t->buf.data();
    const uint64_t before = qnnet.BytesRead;
    const int32_t sent = MsgGetStr(msg, &p, kSqlTextBuf);
    t->text = p;
    // A NULL text keeps length 0 and reaches the back end as a null pointer.
    if (!p) return;
    SvrMonitorText(msg, p, sent, before);   // a password in the text never reaches the monitor
    // The length is counted up to the first zero byte, not taken from the peer's count, so text
    // after an embedded zero is not passed on.
    t->length = static_cast<int32_t>(std::strlen(p));
    std::replace(p, p + t->length, '\r', ' ');
}

// A value length the peer announced: never above the largest value, and never beyond what the
// message still holds when it does not go on in a further frame. Checked before any allocation.
void CheckValueLength(Msg* msg, int32_t len, const char* what) {
    // With 10 bytes left in the last frame a length of 10 passes and 11 is an error. When a
    // further frame follows, the rest is unknown and only kSvrMaxValue limits the length. The
    // seg_end test keeps the unsigned subtraction from wrapping. Callers pass no negative len, as
    // the cast would make it huge.
    const bool beyond = !msg->continued && msg->seg_end >= msg->rpos &&
                        static_cast<size_t>(len) > msg->seg_end - msg->rpos;
    if (len > kSvrMaxValue || beyond) MsgError(msg, -1, what);
}

// Buffer bytes of a received value by its C type and length.
size_t ValueSize(int16_t ctype, int32_t len) {
    // A text of 5 bytes needs 6 with its terminator, and a long integer takes 4 whatever length
    // was announced. Other types get at least their fixed size, so a short announced length cannot
    // make the buffer too small for the converted value.
    switch (ctype) {
    case SQL_C_CHAR_CODE: return static_cast<size_t>(len) + 1;
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: case SQL_C_ULONG_CODE: return 4;
    case SQL_C_LONGVARBINARY_CODE: return static_cast<size_t>(len) + VC_LONGBINARY_PREFIX;
    default: return static_cast<size_t>(std::max(len, VC_FixedSize(ctype)));
    }
}

// The capacity MsgGetCVar is given for a buffer of ValueSize bytes.
int32_t ValueCapacity(int16_t ctype, int32_t len, size_t size) {
    // For this type the capacity counts the data alone, while the buffer also has room for the
    // prefix. A text's capacity includes the terminator: length 5 gives 6.
    if (ctype == SQL_C_LONGVARBINARY_CODE) return len;
    return static_cast<int32_t>(size);
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// EXECUTE on a known statement; writes no reply while the session resumes the execution.
int16_t ExecuteStmt(SvrSession* s, SvrStmt* st, uint16_t id) {
    int16_t rc = SQL_OK;
    bool taken = false;
    // Only state 0 reads parameters from the message. In state 1 the call is repeated with the
    // parameters already bound, and in state 2 the back end is not called at all because the
    // stored code is the answer.
    switch (st->exec_state) {
    case 0:
        // The parameters of the previous execution are released only now, as the back end may have
        // used their addresses until then.
        Stmt_FreeParams(st);
        SvrRcvParams(s, st);
        break;
    case 1:
        // The statement leaves the count before the call is repeated. Whoever sees
        // SQL_STILL_EXECUTING again has to put it back.
        --s->cPreExec;
        st->exec_state = 0;
        break;
    default:
        rc = st->last_rc;
        st->exec_state = 0;
        taken = true;
        break;
    }
    st->watched = 1;
    st->timed_out = 0;
    st->activity = Now();
    if (!taken) rc = Svr_SQLExecute(s, st->handle);
    // While resuming there is no request to answer, so a reply here would upset the exchange.
    // SvrExecuteInterrupted records the result instead.
    if (st->resuming) return rc;
    SvrSndStmtBegin(s, s->msg, id, st->handle, rc, st);
    if (rc == SQL_STILL_EXECUTING) {
        st->exec_state = 1;
        st->last_rc = rc;
        ++s->cPreExec;
    } else if (Ok(rc)) {
        st->exec_state = 0;
        Stmt_BufComplete(s, st, 1);
        Stmt_Execute(s, st);
    }
    return rc;
}

// Repeats a running execution once on the server's own initiative. ExecuteStmt takes the statement
// out of the count, so a call that is still running must restore state 1 and raise cPreExec again.
// A finished one goes to state 2, where its code, good or bad, waits for the client's next
// EXECUTE.
void SvrExecuteInterrupted(SvrSession* s, SvrStmt* st) {
    st->resuming = 1;
    int16_t rc = st->last_rc;
    if (rc == SQL_STILL_EXECUTING) rc = ExecuteStmt(s, st, kMsgExecute);
    if (rc == SQL_STILL_EXECUTING) {
        st->exec_state = 1;
        ++s->cPreExec;
    } else {
        st->exec_state = 2;
        st->last_rc = rc;
    }
    st->resuming = 0;
}

}  // namespace

void SvrRcvParams(SvrSession* s, SvrStmt* st) {
    Msg* msg = s->msg;
    // st is used unchecked from here on, so the code relies on MsgError not returning.
    if (!st || st->handle == 0) MsgError(msg, -1, "SvrRcvParams: Invalid handle");
    for (;;) {
        // The list has no count: a number of 0 or less ends it.
        const int16_t number = MsgGetShort(msg);
        if (number <= 0) break;
        const int16_t sqltype = MsgGetShort(msg);
        const uint32_t precision = static_cast<uint32_t>(MsgGetLong(msg));
        const int16_t scale = MsgGetShort(msg);
        int16_t ctype = 0;
        int32_t len = 0;
        MsgGetCVarInfo(msg, &ctype, &len);
        // Each parameter gets its own heap object because the back end keeps the addresses of its
        // length and value. Growing the params vector moves only the pointers.
        auto p = std::make_unique<SvrParam>();
        p->len = len;
        void* value = nullptr;
        if (len >= 0) {
            CheckValueLength(msg, len, "SvrRcvParams: parameter length");
            const size_t size = ValueSize(ctype, len);
            p->value.assign(size, '\0');
            int32_t got = 0;
            MsgGetCVar(msg, ctype, p->value.data(), ValueCapacity(ctype, len, size), &got);
            value = p->value.data();
        } else if (VC_IsDataAtExec(len)) {
            // The token identifies the value to the client only: the engine asks by number.
            char token[8] = {};
            int32_t got = 0;
            MsgGetCVar(msg, ctype, token, sizeof token, &got);
            // The various data-at-execution lengths are reduced to this one, and value stays NULL.
            p->len = MSG_LEN_DATA_AT_EXEC;
        } else if (len == MSG_LEN_NULL) {
            int32_t got = 0;
            // The item is read even though it has no bytes to store, so that the next parameter
            // starts at the right place.
            MsgGetCVar(msg, ctype, nullptr, 0, &got);
        } else {
            MsgError(msg, -1, "SvrRcvParams: parameter length");
        }
        Svr_SQLSetParam(s, st->handle, static_cast<uint16_t>(number), ctype, sqltype, precision, scale, value, p.get());
        st->params.push_back(std::move(p));
    }
}

// Polls the running statements in turn until none is left or the client sends something. The
// message test comes before each repeated call, so a new request waits for one call at most.
void PreExecuteCheck(SvrSession* s) {
    while (s->cPreExec != 0) {
        bool found = false;
        for (SvrStmt* st = Stmt_First(s); st; st = Stmt_Next(s, st)) {
            if (st->exec_state != 1) continue;
            found = true;
            if (MsgAvailable(s->msg) || MsgPending(s->msg)) return;
            SvrExecuteInterrupted(s, st);
        }
        // A count above zero with no statement in state 1 would keep this loop going for ever, so
        // the session is ended.
        if (!found) SvrAbort(s, "PreExecuteCheck: cPreExec loop");
    }
}

int16_t SvrAllocStmt(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    int32_t hstmt = 0;
    void* xstmt = nullptr;
    const int16_t rc = Svr_SQLAllocStmt(s, handle, &hstmt, &xstmt);
    if (Ok(rc)) {
        // The record must exist before the number goes to the client, and it has to carry xstmt
        // because pass-through calls find the manager's handle there.
        SvrStmt* st = Stmt_New(s, hstmt);
        if (!st) MsgError(msg, -1, "SvrAllocStmt: Stmt_New failed");
        st->xstmt = xstmt;
    }
    SvrSndConnBegin(s, msg, id, handle, rc);
    // The number follows the status after a failure too, so the client reads the same layout
    // either way.
    MsgPutLong(msg, hstmt);
    return rc;
}

int16_t SvrSetStmtOption(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t option = static_cast<uint16_t>(MsgGetShort(msg));
    alignas(8) char value[kOptionBuf + 1] = {};
    int16_t kind = 0;
    MsgGetVariant(msg, &kind, value, kOptionBuf);
    // Statement options take 32-bit values: a text or byte value has no place to go.
    if (kind == 4 || kind == 5) {
        SvrSndOwnError(msg, id, handle, SQL_FAILED, "S1009", "Invalid argument value");
        return SQL_FAILED;
    }
    uint32_t v = 0;
    // Kind 1 is widened without a sign and kind 2 with it: a byte 0xFF gives 255, a short -1 gives
    // 0xFFFFFFFF. The remaining kinds supply four bytes as they are.
    if (kind == 1) v = static_cast<uint8_t>(value[0]);
    else if (kind == 2) { int16_t x; std::memcpy(&x, value, 2); v = static_cast<uint32_t>(static_cast<int32_t>(x)); }
    else std::memcpy(&v, value, 4);
    const int16_t rc = Svr_SQLSetStmtOption(s, handle, option, v);
    // The value is noted on a plain SQL_OK only. With SQL_OK_WITH_INFO ODBC lets a driver have put
    // another value in its place, so scroll_mode keeps the earlier one.
    if (rc == SQL_OK && option == 6) {
        if (SvrStmt* st = Stmt_Get(s, handle); st && handle != 0) st->scroll_mode = static_cast<int32_t>(v);
    }
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    return rc;
}

int16_t SvrGetStmtOption(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t option = static_cast<uint16_t>(MsgGetShort(msg));
    alignas(8) char value[kOptionBuf] = {};
    const int16_t rc = Svr_SQLGetStmtOption(s, handle, option, value);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    // Four bytes follow the status even after a failure. The buffer starts as zeros, so they are
    // defined in that case too.
    MsgPutVariant(msg, 3, value, 4);
    return rc;
}

int16_t SvrPrepare(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    SqlText t;
    ReadSqlText(msg, &t);
    const int16_t rc = Svr_SQLPrepare(s, handle, t.text, t.length);
    SvrStmt* st = Stmt_Get(s, handle);
    SvrSndStmtBegin(s, msg, id, handle, rc, st);
    if (Ok(rc)) {
        if (!st || handle == 0) MsgError(msg, -1, "SvrPrepare: Stmt_SetupCols fail 2");
        if (Stmt_SetupCols(s, st) != 0) MsgError(msg, -1, "SvrPrepare: Stmt_SetupCols failed");
        SvrPutColInfo(s, st);
        // A new prepare drops an execution that is running or waiting to be collected. The count
        // goes down only for state 1, since a statement in state 2 has already left it.
        if (st->exec_state == 1) --s->cPreExec;
        st->exec_state = 0;
    }
    return rc;
}

int16_t SvrFreeStmt(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t option = static_cast<uint16_t>(MsgGetShort(msg));
    // Unbinding would take the server's own buffers from the engine: the client unbinds its own.
    const int16_t rc = option == SQL_FREE_UNBIND ? SQL_OK : Svr_SQLFreeStmt(s, handle, option);
    SvrStmt* st = Stmt_Get(s, handle);
    // The reply is written before Stmt_Free, because it still needs the record that Stmt_Free may
    // release. Stmt_Free also runs for an unbind, which the back end never saw.
    SvrSndStmtBegin(s, msg, id, handle, rc, st);
    Stmt_Free(s, handle, option);
    return rc;
}

int16_t SvrSetCursorName(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    char buf[kCursorNameBuf] = {};
    char* name = buf;
    MsgGetStr(msg, &name, kCursorNameBuf);
    LOGMSG(nullptr, LOG_DBG, "SvrSetCursorName: %s", name ? name : "");
    const int16_t rc = Svr_SQLSetCursorName(s, handle, name, name ? static_cast<int16_t>(std::strlen(name)) : 0);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    return rc;
}

int16_t SvrGetCursorName(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    char buf[kCursorNameBuf] = {};
    int16_t len = 0;
    const int16_t rc = Svr_SQLGetCursorName(s, handle, buf, kCursorNameBuf, &len);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    // The name follows only a successful status, so the client must check the code before reading
    // on.
    if (Ok(rc)) MsgPutStr(msg, buf);
    return rc;
}

int16_t SvrExecute(SvrSession* s, uint16_t id, int32_t handle) {
    SvrStmt* st = Stmt_Get(s, handle);
    if (!st || handle == 0) MsgError(s->msg, -1, "SvrRcvParams: Invalid handle");
    return ExecuteStmt(s, st, id);
}

int16_t SvrExecDirect(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    SvrStmt* st = Stmt_Get(s, handle);
    if (st && handle != 0) Stmt_FreeParams(st);
    // On the wire the parameters come before the SQL text, so the two reads cannot be swapped.
    // This call also rejects a missing statement, which is why st is used below without a test.
    SvrRcvParams(s, st);
    SqlText t;
    ReadSqlText(msg, &t);
    st->watched = 1;
    st->timed_out = 0;
    st->activity = Now();
    const int16_t rc = Svr_SQLExecDirect(s, handle, t.text, t.length);
    SvrSndStmtBegin(s, msg, id, handle, rc, st);
    if (Ok(rc)) {
        if (Stmt_SetupCols(s, st) != 0) MsgError(msg, -1, "SvrExecDirect: Stmt_SetupCols failed");
        Stmt_Execute(s, st);
        SvrPutColInfo(s, st);
    }
    return rc;
}

int16_t SvrParamData(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    void* token = nullptr;
    const int16_t rc = Svr_SQLParamData(s, handle, &token);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    // The token is sent only when more data is wanted, cut to the 32 bits of its wire field.
    if (rc == SQL_NEED_DATA) MsgPutLong(msg, static_cast<int32_t>(reinterpret_cast<uintptr_t>(token)));
    return rc;
}

int16_t SvrPutData(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    int16_t ctype = 0;
    int32_t len = 0;
    MsgGetCVarInfo(msg, &ctype, &len);
    std::vector<char> buf;
    int32_t got = MSG_LEN_NULL;
    if (len >= 0) {
        CheckValueLength(msg, len, "SvrPutData: value length");
        buf.assign(ValueSize(ctype, len), '\0');
        MsgGetCVar(msg, ctype, buf.data(), ValueCapacity(ctype, len, buf.size()), &got);
        // For text the length is counted up to the terminator. An empty text gives 0 with a valid
        // pointer and so stays distinct from NULL, which is passed as a null pointer with
        // MSG_LEN_NULL.
        if (ctype == SQL_C_CHAR_CODE) got = static_cast<int32_t>(strnlen(buf.data(), buf.size()));
    } else {
        MsgGetCVar(msg, ctype, nullptr, 0, &got);
    }
    const int16_t rc = Svr_SQLPutData(s, handle, got >= 0 ? buf.data() : nullptr, got >= 0 ? got : MSG_LEN_NULL);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    return rc;
}

int16_t SvrCancel(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    SvrStmt* st = Stmt_Get(s, handle);
    // An unknown handle is answered here without asking the back end, and the code below can then
    // use st freely.
    if (!st || handle == 0) {
        SvrSndStmtBegin(s, msg, id, handle, SQL_BAD_HANDLE, nullptr);
        return SQL_BAD_HANDLE;
    }
    const int16_t rc = Svr_SQLCancel(s, handle);
    if (rc == SQL_OK) {
        // Rows already in the block are dropped; replies held back in the session's send frame
        // stay and go out with the next one.
        Stmt_Cancel(s, st);
        if (st->fetch) Stmt_BufInit(s, st);
        // Only a successful cancel empties the block. After a failed one the rows already fetched
        // can still be delivered.
        st->rows_in_buf = 0;
    }
    SvrSndStmtBegin(s, msg, id, handle, rc, st);
    return rc;
}
