// svrstmt.cpp - statement records, result description, fetch buffers and prefetch, time-outs
// and the result-level requests.
#include "server/svrstmt.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "common/valcodec.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"
#include "engine/api/stmt.h"
#include "server/svrmain.h"
#include "server/svrpass.h"

namespace {

constexpr size_t kFetchReserve = 100;   // free bytes a block keeps beyond the room a value needs

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Bytes of a column's last value that go out: the value as the bound buffer holds it, never
// more (a longer value was cut by the fetch, which said so with 01004).
int32_t SentLength(const SvrCol& c) {
    if (c.len < 0) return c.len;
    if (c.ctype == SQL_C_CHAR_CODE) return std::min(c.len, c.size - 1);
    if (c.ctype == SQL_C_BINARY_CODE) return std::min(c.len, c.size);
    return c.len;
}

void PutCol(Msg* f, const SvrCol& c) {
    int32_t n = SentLength(c);
    if (n < 0) {
        n = MSG_LEN_NULL;
        MsgPutCVar(f, c.ctype, nullptr, &n);
        return;
    }
    MsgPutCVar(f, c.ctype, c.value.data(), &n);
}

// The records in use, counted for the bounded searches of PreFetchCheck.
int InUse(SvrSession* s) {
    int n = 0;
    for (SvrStmt* st = Stmt_First(s); st; st = Stmt_Next(s, st)) ++n;
    return n;
}

// Starting at the cursor (the first record when it is gone), the first record that passes;
// NULL after one whole round.
template <typename Pred>
SvrStmt* Search(SvrSession* s, SvrStmt* cursor, Pred pass) {
    SvrStmt* st = cursor && cursor->handle != 0 ? cursor : Stmt_First(s);
    for (int n = InUse(s); st && n > 0; --n) {
        if (pass(st)) return st;
        st = Stmt_Next(s, st);
        if (!st) st = Stmt_First(s);
    }
    return nullptr;
}

// Sends what the session holds back in its send frame, so that a block never overtakes an
// earlier reply.
void FlushReplies(SvrSession* s) {
    if (s->msg && s->msg->wpos > MSG_HEADER) SvrSend(s->msg);
}

}  // namespace

void GetBufInfo(int16_t sqltype, uint32_t precision, int16_t* ctype, int32_t* size) {
    const int64_t p = precision;
    int64_t n;
    switch (sqltype) {
    case 2: case 3: *ctype = SQL_C_CHAR_CODE; n = p + 4; break;
    case 4: *ctype = SQL_C_LONG_CODE; n = 4; break;
    case 5: *ctype = SQL_C_SHORT_CODE; n = 2; break;
    case 6: case 7: case 8: *ctype = SQL_C_DOUBLE_CODE; n = 8; break;
    case 9: *ctype = SQL_C_DATE_CODE; n = 6; break;
    case 10: *ctype = SQL_C_TIME_CODE; n = 6; break;
    case 11: *ctype = SQL_C_TIMESTAMP_CODE; n = 16; break;
    case -5: *ctype = SQL_C_CHAR_CODE; n = 21; break;
    case -11: *ctype = SQL_C_CHAR_CODE; n = 37; break;
    // The binary types travel as bytes: as text they would stop at the first zero byte.
    case -2: case -3: case -4: *ctype = SQL_C_BINARY_CODE; n = p + 1; break;
    default: *ctype = SQL_C_CHAR_CODE; n = p + 1; break;
    }
    *size = static_cast<int32_t>(std::min<int64_t>(n, kSvrMaxColBuffer));
}

SvrStmt* Stmt_New(SvrSession* s, int32_t handle) {
    SvrStmt* st = Stmt_Get(s, 0);
    if (!st) {
        st = new (std::nothrow) SvrStmt;
        if (!st) return nullptr;
        st->next = s->stmts;
        s->stmts = st;
    } else {
        SvrStmt* next = st->next;
        *st = SvrStmt{};
        st->next = next;
    }
    st->handle = handle;
    st->complete = 1;
    return st;
}

SvrStmt* Stmt_Get(SvrSession* s, int32_t handle) {
    for (SvrStmt* st = s->stmts; st; st = st->next)
        if (st->handle == handle) return st;
    return nullptr;
}

SvrStmt* Stmt_First(SvrSession* s) {
    SvrStmt* st = s->stmts;
    while (st && st->handle == 0) st = st->next;
    return st;
}

SvrStmt* Stmt_Next(SvrSession*, SvrStmt* st) {
    st = st->next;
    while (st && st->handle == 0) st = st->next;
    return st;
}

void Stmt_BufComplete(SvrSession* s, SvrStmt* st, int32_t flag) {
    if (st->complete == flag) return;
    st->complete = flag;
    if (st->prefetch == 0) return;
    if (flag) {
        --s->cPreFetch;
    } else {
        if (s->cPreFetch == 0) s->pre_cursor = st;
        ++s->cPreFetch;
    }
}

void Stmt_BufReqAdd(SvrSession* s, SvrStmt* st, int32_t n) {
    if (s->cBufReq == 0) s->req_cursor = st;
    if (st->requests + n < 0) n = -st->requests;
    st->requests += n;
    s->cBufReq += n;
}

void Stmt_BufInit(SvrSession* s, SvrStmt* st) {
    if (!st->fetch) {
        st->fetch.reset(MsgAlloc(100, static_cast<size_t>(s->fetch_snd), s->msg->socket, 0));
        if (!st->fetch) SvrAbort(s, "Stmt_BufInit: MsgAlloc failed");
    }
    Msg* f = st->fetch.get();
    f->socket = s->msg->socket;
    MsgSendReset(f);
    MsgSndBegin(f);
    MsgPutShort(f, kMsgFetch);
    MsgPutLong(f, st->handle);
    MsgPutShort(f, 0);
    Stmt_BufComplete(s, st, 0);
    st->rows_in_buf = 0;
    st->entries = 0;
}

void Stmt_Cancel(SvrSession* s, SvrStmt* st) {
    Stmt_BufComplete(s, st, 1);
    Stmt_BufReqAdd(s, st, -st->requests);
    st->prefetch = 0;
    st->watched = 0;
    // An execution still going on in the background is given up with the result: the count of
    // executing statements keeps matching the records.
    if (st->exec_state == 1) --s->cPreExec;
    st->exec_state = 0;
}

void Stmt_FreeCols(SvrSession* s, SvrStmt* st) {
    Stmt_Cancel(s, st);
    st->cols.clear();
    st->ncols = 0;
    st->widest = 0;
    st->resume = -1;
}

void Stmt_FreeParams(SvrStmt* st, bool unbind) {
    if (st->params.empty()) return;
    // The engine reads a bound value when the statement executes: it lets go of them first.
    if (unbind && pSigDbc) Svr_SQLFreeStmt(pSigDbc, st->handle, SQL_FREE_RESET_PARAMS);
    st->params.clear();
}

void Stmt_Delete(SvrSession* s, SvrStmt* st) {
    if (st->ncols > 0) Stmt_Cancel(s, st);
    Stmt_FreeCols(s, st);
    Stmt_FreeParams(st, false);
    st->fetch.reset();
    st->handle = 0;
    st->watched = 0;
    if (s->req_cursor == st) s->req_cursor = nullptr;
    if (s->pre_cursor == st) s->pre_cursor = nullptr;
}

void Stmt_Free(SvrSession* s, int32_t handle, uint16_t option) {
    SvrStmt* st = Stmt_Get(s, handle);
    if (!st || handle == 0) return;
    switch (option) {
    case SQL_FREE_CLOSE: Stmt_Cancel(s, st); break;
    case SQL_FREE_DROP: Stmt_Delete(s, st); break;
    case SQL_FREE_RESET_PARAMS: Stmt_FreeParams(st, false); break;   // the engine has just reset them
    default: break;
    }
}

void Stmt_FreeAll(SvrSession* s) {
    SvrStmt* st = s->stmts;
    while (st) {
        SvrStmt* next = st->next;
        if (st->handle != 0 && st->ncols > 0) Stmt_Cancel(s, st);
        delete st;
        st = next;
    }
    s->stmts = s->req_cursor = s->pre_cursor = nullptr;
    s->cBufReq = s->cPreFetch = 0;
}

namespace {

void SetPrefetchMode(SvrSession* s, SvrStmt* st) {
    if (s->passthrough) return;
    STMT* stmt = STMT_Deref(st->handle);
    st->prefetch = stmt && STMT_IsSelectForUpdate(stmt) ? 0 : 1;
}

}  // namespace

int Stmt_SetupCols(SvrSession* s, SvrStmt* st) {
    Svr_SQLFreeStmt(s, st->handle, SQL_FREE_UNBIND);
    Stmt_FreeCols(s, st);
    int16_t n = 0;
    if (Svr_SQLNumResultCols(s, st->handle, &n) != SQL_OK || n <= 0) return 0;
    try {
        st->cols.resize(static_cast<size_t>(n));
        for (int16_t i = 0; i < n; ++i) {
            SvrCol& c = st->cols[static_cast<size_t>(i)];
            c.number = static_cast<uint16_t>(i + 1);
            Svr_SQLDescribeCol(s, st->handle, c.number, c.name, sizeof c.name, &c.name_len, &c.sqltype, &c.precision,
                               &c.scale, &c.nullable);
            GetBufInfo(c.sqltype, c.precision, &c.ctype, &c.size);
            c.value.assign(static_cast<size_t>(c.size), '\0');
            c.len = -1;
            Svr_SQLBindCol(s, st, &c);
            st->widest = std::max(st->widest, c.size);
        }
    } catch (const std::bad_alloc&) {
        st->cols.clear();
        return -1;
    }
    st->ncols = n;
    SetPrefetchMode(s, st);
    return 0;
}

void Stmt_Execute(SvrSession* s, SvrStmt* st) {
    if (st->ncols <= 0) return;
    // A result still open from the previous execution is closed first, so that the counts of
    // open blocks and outstanding requests stay those of the records.
    Stmt_BufComplete(s, st, 1);
    Stmt_BufReqAdd(s, st, -st->requests);
    SetPrefetchMode(s, st);
    st->row_limit = st->prefetch ? 0 : 1;
    st->resume = -1;
    st->xfetch_type = 0;
    Stmt_BufInit(s, st);
    st->activity = Now();
}

void Stmt_BufFill(SvrSession* s, SvrStmt* st) {
    if (st->complete || !st->fetch) return;
    Msg* f = st->fetch.get();
    const bool ok = MsgExchange(f, [&] {
        Stmt_BufComplete(s, st, 1);
        if (st->resume < 0 && st->xfetch_type <= 0 && st->scroll_mode == 2) return;
        for (;;) {
            size_t need = 8;
            if (st->resume >= 0) {
                const int32_t n = SentLength(st->cols[static_cast<size_t>(st->resume)]);
                if (n > 6) need = static_cast<size_t>(n) + 2;
            }
            const bool fits = MsgSndSpace(f) > need + kFetchReserve;
            // A value too long for a block of its own goes out whole over further frames of
            // the block's message, and ends that block. Its first frames leave while it is
            // written, so that happens only for a client waiting for this block: filled ahead,
            // it would overtake the replies to the requests in between.
            const bool alone = !fits && st->resume >= 0 && (st->entries == 0 || (st->entries == 1 && st->rows_in_buf == 1));
            if (!fits && (!alone || st->requests == 0)) break;
            if (st->resume >= 0) {
                PutCol(f, st->cols[static_cast<size_t>(st->resume)]);
                ++st->entries;
                if (++st->resume >= st->ncols) st->resume = -1;
                if (alone) break;
                continue;
            }
            if (st->row_limit && st->rows_in_buf >= st->row_limit) break;
            if (st->requests > 0 && st->rows_in_buf > 0 && (st->buffers_sent == 0 || st->prefetch == 2)) break;
            if (st->xfetch_type < 0) break;
            int16_t rc;
            if (st->xfetch_type > 0) {
                rc = Svr_SQLExtendedFetch(s, st, static_cast<uint16_t>(st->xfetch_type), st->xfetch_row);
                st->xfetch_type = -1;
            } else if (st->timed_out && !s->passthrough) {
                rc = SQL_FAILED;
            } else {
                rc = Svr_SQLFetch(s, st);
            }
            MsgPutShort(f, rc);
            ++st->entries;
            if (rc == SQL_FAILED || rc == SQL_OK_WITH_INFO) SvrSndSQLError(f, s->henv, 0, st->handle, s->passthrough, st);
            if (rc != SQL_OK && rc != SQL_OK_WITH_INFO) break;
            ++st->rows_in_buf;
            st->resume = 0;
        }
    });
    if (!ok) SvrAbort(s, "Stmt_BufFill: MsgException");
}

void Stmt_BufSend(SvrSession* s, SvrStmt* st) {
    if (!st->fetch) Stmt_BufInit(s, st);
    FlushReplies(s);
    const bool ok = MsgExchange(st->fetch.get(), [&] { MsgSend(st->fetch.get()); });
    if (!ok) SvrAbort(s, "Stmt_BufSend: MsgException");
    Stmt_BufReqAdd(s, st, -1);
    Stmt_BufInit(s, st);
    ++st->buffers_sent;
}

void SvrPutColInfo(SvrSession* s, SvrStmt* st) {
    Msg* msg = s->msg;
    const int16_t n = st ? st->ncols : 0;
    MsgPutShort(msg, n);
    if (n > 0) {
        MsgPutShort(msg, static_cast<int16_t>(static_cast<uint16_t>(std::min(st->widest, 65535))));
        MsgPutShort(msg, static_cast<int16_t>(st->prefetch ? 1 : 0));
        for (const SvrCol& c : st->cols) {
            MsgPutShort(msg, c.ctype);
            MsgPutShort(msg, c.sqltype);
        }
    }
    int16_t params = 0;
    if (st && Svr_SQLNumParams(s, st->handle, &params) != SQL_OK) params = 0;
    MsgPutShort(msg, params);
}

void PreFetchCheck(SvrSession* s) {
    while (s->cBufReq != 0) {
        SvrStmt* st = Search(s, s->req_cursor, [](SvrStmt* x) { return x->requests > 0; });
        if (!st) SvrAbort(s, "PreFetchCheck: cBufReq loop");
        s->req_cursor = st;
        if (!st->fetch) Stmt_BufInit(s, st);
        FlushReplies(s);   // the block may leave in several frames while it is filled
        Stmt_BufFill(s, st);
        Stmt_BufSend(s, st);
    }
    while (s->cPreFetch != 0) {
        SvrStmt* st = Search(s, s->pre_cursor, [](SvrStmt* x) { return x->prefetch != 0 && !x->complete; });
        if (!st) SvrAbort(s, "PreFetchCheck: cPreFetch loop");
        s->pre_cursor = st;
        Stmt_BufFill(s, st);
    }
}

void TimeoutCheck(SvrSession* s, int seconds) {
    static int64_t last_run = 0;
    if (seconds <= 0) return;
    const int64_t now = Now();
    if (now == last_run) return;
    last_run = now;
    for (SvrStmt* st = Stmt_First(s); st; st = Stmt_Next(s, st)) {
        if (!st->watched || st->timed_out || now - st->activity <= seconds) continue;
        st->timed_out = 1;
        // A pass-through statement is cancelled through the manager.
        Svr_SQLCancel(s, st->handle);
    }
}

int16_t SvrDescribeCol(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t column = static_cast<uint16_t>(MsgGetShort(msg));
    char name[256] = {};
    int16_t name_len = 0, type = 0, scale = 0, nullable = 0;
    uint32_t precision = 0;
    const int16_t rc = Svr_SQLDescribeCol(s, handle, column, name, sizeof name, &name_len, &type, &precision, &scale,
                                          &nullable);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    if (rc == SQL_OK || rc == SQL_OK_WITH_INFO) {
        MsgPutStr(msg, name);
        MsgPutShort(msg, name_len);
        MsgPutShort(msg, type);
        MsgPutLong(msg, static_cast<int32_t>(precision));
        MsgPutShort(msg, scale);
        MsgPutShort(msg, nullable);
    }
    return rc;
}

int16_t SvrColAttributes(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t column = static_cast<uint16_t>(MsgGetShort(msg));
    const uint16_t attribute = static_cast<uint16_t>(MsgGetShort(msg));
    char text[256] = {};
    int16_t text_len = 0;
    int32_t number = 0;
    const int16_t rc = Svr_SQLColAttributes(s, handle, column, attribute, text, sizeof text, &text_len, &number);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    if (rc == SQL_OK || rc == SQL_OK_WITH_INFO) {
        switch (attribute) {
        case 1: case 14: case 15: case 16: case 17: case 18: {
            // The text as the buffer holds it: the engine's length may count what it cut.
            const int32_t n = std::clamp<int32_t>(text_len, 0, static_cast<int32_t>(strnlen(text, sizeof text - 1)));
            MsgPutVariant(msg, 5, text, n);
            break;
        }
        default: MsgPutVariant(msg, 3, &number, 4); break;
        }
    }
    return rc;
}

int16_t SvrDescribeParam(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t number = static_cast<uint16_t>(MsgGetShort(msg));
    int16_t type = 0, scale = 0, nullable = 0;
    uint32_t precision = 0;
    const int16_t rc = Svr_SQLDescribeParam(s, handle, number, &type, &precision, &scale, &nullable);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    if (rc == SQL_OK || rc == SQL_OK_WITH_INFO) {
        MsgPutShort(msg, type);
        MsgPutLong(msg, static_cast<int32_t>(precision));
        MsgPutShort(msg, scale);
        MsgPutShort(msg, nullable);
    }
    return rc;
}

int16_t SvrRowCount(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    int32_t count = 0;
    const int16_t rc = Svr_SQLRowCount(s, handle, &count);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    if (rc == SQL_OK || rc == SQL_OK_WITH_INFO) MsgPutLong(msg, count);
    return rc;
}

namespace {

// A FETCH or EXTENDEDFETCH counted on a statement with a result set. A block that was closed
// without an entry (after a cancel, or before any execution) is opened again, so that the engine
// answers the request: an empty block would leave the client nothing to read.
void CountFetch(SvrSession* s, SvrStmt* st) {
    st->activity = Now();
    if (!st->fetch || (st->complete && st->entries == 0)) Stmt_BufInit(s, st);
    Stmt_BufReqAdd(s, st, 1);
}

// A fetch request that no block will ever answer (no such statement, no result set) gets the
// protocol-error answer: left unanswered, the client would wait for good.
SvrStmt* FetchTarget(SvrSession* s, int32_t handle, const char* who) {
    SvrStmt* st = Stmt_Get(s, handle);
    if (!st || handle == 0 || st->ncols <= 0) MsgError(s->msg, -1, who);
    return st;
}

}  // namespace

int16_t SvrFetch(SvrSession* s, uint16_t, int32_t handle) {
    SvrStmt* st = FetchTarget(s, handle, "SvrFetch: no result set");
    st->xfetch_type = 0;
    CountFetch(s, st);
    s->no_reply = 1;
    return SQL_OK;
}

int16_t SvrExtendedFetch(SvrSession* s, uint16_t, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t type = static_cast<uint16_t>(MsgGetShort(msg));
    const int32_t row = MsgGetLong(msg);
    SvrStmt* st = FetchTarget(s, handle, "SvrExtendedFetch: no result set");
    // Rows prefetched into the open block are dropped: the request names its own row.
    Stmt_BufComplete(s, st, 1);
    st->prefetch = 2;
    st->resume = -1;
    st->xfetch_type = type;
    st->xfetch_row = row;
    Stmt_BufInit(s, st);
    st->activity = Now();
    Stmt_BufReqAdd(s, st, 1);
    s->no_reply = 1;
    return SQL_OK;
}

int16_t SvrSetPos(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t row = static_cast<uint16_t>(MsgGetShort(msg));
    const uint16_t option = static_cast<uint16_t>(MsgGetShort(msg));
    const uint16_t lock = static_cast<uint16_t>(MsgGetShort(msg));
    SvrStmt* st = Stmt_Get(s, handle);
    if ((option == 2 || option == 4) && st && handle != 0) {
        for (SvrCol& c : st->cols) {
            if (MsgEOM(msg)) {
                // The values go on in the client's next message: acknowledge this one first.
                MsgSndBegin(msg);
                MsgPutShort(msg, static_cast<int16_t>(id));
                SvrSend(msg);
                MsgRcvBegin(msg, 0);
            }
            int32_t len = 0;
            MsgGetCVar(msg, c.ctype, c.value.data(), c.size, &len);
            c.len = len;
            c.xlen = len;
        }
    }
    const int16_t rc = Svr_SQLSetPos(s, handle, row, option, lock);
    SvrSndStmtBegin(s, msg, id, handle, rc, st);
    return rc;
}
