// stmtbuf.cpp - result sets of the client library: the result description, the fetch receive
// buffer into which the server pushes blocks of rows, bound columns, SQLGetData, the extended
// fetch and positioned changes.
// A row is read whole when it is fetched and every value is kept with its column, so bound
// columns, SQLGetData in any column order and long values all come from the row's copy; a row
// the server split across two blocks is continued with a further FETCH request.
#include <cstring>
#include <string>

#include "common/valcodec.h"
#include "driver/client.h"
#include "driver/dataconv.h"

namespace qncli {
namespace {

// Brings a fetch buffer back to holding nothing: the read position and both ends meet just past
// the header, so the next read has to ask the server for a block. It runs where rows already
// received must not be read on, which is when a new result is described, when a fetch is cancelled
// and after a wire failure. The socket is left alone, so the buffer can be used again at once.
void EmptyFetch(Msg* f) {
    f->continued = false;
    f->rpos = f->seg_end = f->frame_end = MSG_HEADER;
    f->err_code = 0;
    f->err_text[0] = '\0';
    MsgSendReset(f);
}

// Records a failure of the fetch buffer; a lost socket is lost for the whole connection.
void FetchWireFailure(Stmtbuf* s) {
    Msg* f = s->fetch;
    const bool gone = f->socket < 0;
    // Has to come before EmptyFetch, which clears the code and text logged here.
    LogErr(&s->err, f->err_code, gone ? "08S01" : "S1000", f->err_text);
    EmptyFetch(f);
    if (gone) {
        if (s->dbc->msg && s->dbc->msg->socket >= 0) s->dbc->msg->socket = -1;   // closed by the fetch buffer
        StmtCancelFetch(s);
    }
    // Set last, because StmtCancelFetch puts 0 here. With -1 in place Readable refuses further
    // sequential fetches until a new result or a cancel resets it.
    s->last_fetch = -1;
}

// Makes sure there is something to read. A sequential fetch uses up the rows already received
// before it sends FETCH; a positioned one sends a request each time, since the rows in the buffer
// need not be the one asked for.
void ChkFetchBuf(Stmtbuf* s, bool positioned, uint16_t type, int32_t row) {
    Msg* f = s->fetch;
    if (!positioned && MsgAvailable(f)) return;
    MsgSndBegin(f);
    MsgPutShort(f, static_cast<int16_t>(positioned ? ID_EXTENDEDFETCH : ID_FETCH));
    MsgPutLong(f, static_cast<int32_t>(s->svr_handle));
    if (positioned) {
        MsgPutShort(f, static_cast<int16_t>(type));
        MsgPutLong(f, row);
    }
    MsgSend(f);
    MsgRcvBegin(f);
    int16_t rc = 0;
    // A copy goes to RcvHeader, so whatever it stores through the pointer leaves the statement's
    // own server handle unchanged.
    uint32_t h = s->svr_handle;
    RcvHeader(f, ID_FETCH, &h, &rc, &s->err);
}

// Takes the next value off the wire, so columns have to be read in order and none may be skipped,
// bound or not. Resetting offset and drained lets SQLGetData start afresh on the new row.
void ReadCol(Stmtbuf* s, CltColumn& c) {
    Msg* f = s->fetch;
    if (!MsgAvailable(f)) ChkFetchBuf(s, false, 0, 0);   // the row goes on in the next block
    c.offset = 0;
    c.drained = false;
    if (c.svr_ctype == SQL_C_CHAR_CODE || c.svr_ctype == SQL_C_BINARY_CODE) {
        c.len = GetVarBytes(f, c.value);
        return;
    }
    char tmp[32] = {};
    int32_t len = 0;
    MsgGetCVar(f, c.svr_ctype, tmp, sizeof tmp, &len);
    // For a null the value of an earlier row stays in c.value, so users of the column must test
    // len first.
    if (len < 0) { c.len = -1; return; }
    c.value.assign(tmp, sizeof tmp);
    // The string is longer than the value it holds: the length that counts is c.len, not
    // value.size().
    c.value.resize(sizeof tmp + DC_SLACK);
    c.len = len;
}

// One row: its code and, for 0 and 1, every column's value.
int16_t GetNextFetch(Stmtbuf* s, bool positioned, uint16_t type, int32_t row) {
    Msg* f = s->fetch;
    int16_t code = -1;
    const bool ok = MsgExchange(f, [&] {
        ChkFetchBuf(s, positioned, type, row);
        code = MsgGetShort(f);
        // Codes -1 and 1 are followed by an error record, which must be taken off the wire before
        // the column values that come after it for code 1.
        if (code == -1 || code == 1) ReadWireError(f, &s->err);
        s->last_fetch = code;
        if (code == 0 || code == 1)
            for (uint16_t i = 0; i < s->ncols; ++i) ReadCol(s, s->cols[i]);
    });
    if (!ok) {
        FetchWireFailure(s);
        return -1;
    }
    return code;
}

// Tells whether a sequential fetch may go on. The first one passes because RcvColInfo leaves
// last_fetch at 0. The end code 100 is refused here, which is why callers test for it beforehand.
bool Readable(const Stmtbuf* s) {
    return s->ncols > 0 && (s->state == 3 || s->state == 4) && s->fetch &&
           (s->last_fetch == 0 || s->last_fetch == 1 || s->last_fetch == 2);
}

// Copies the bound columns of the current row.
int16_t CopyBound(Stmtbuf* s, int16_t code) {
    int16_t rc = code;
    // Bindings can exist beyond the result: with 5 columns bound and a result of 3, the loop stops
    // after the third and the other two bindings simply wait.
    for (uint16_t i = 0; i < s->ncols && i < s->cols.size(); ++i) {
        CltColumn& c = s->cols[i];
        if (!c.bound) continue;
        const int16_t r = CopyCol(s, c, c.ctype, c.buf, c.size, c.ind, false);
        // An error ends the copying, so later columns keep their old contents. A truncation only
        // raises the result to 1 and the remaining columns are still copied.
        if (r == -1) return -1;
        if (r == 1) rc = 1;
    }
    return rc;
}

int16_t FetchRow(Stmtbuf* s, bool positioned, uint16_t type, int32_t row) {
    // The fetch buffer shares the connection's socket. Copying it before each fetch makes a socket
    // lost through the other buffer show up here too.
    if (s->fetch && s->dbc->msg) s->fetch->socket = s->dbc->msg->socket;
    const int16_t code = GetNextFetch(s, positioned, type, row);
    // A lost connection has already sent the state back to 2 through StmtCancelFetch, and that
    // must not be overwritten with 4. An error on a live connection leaves 3 or 4 and goes on
    // below.
    if (code == -1 && s->state < 3) return -1;
    s->state = 4;
    if (code != 0 && code != 1) return code;
    ++s->fetch_count;
    return CopyBound(s, code);
}

}  // namespace

// Reads the description in the order in which the server sends it. Each MsgGetShort moves on
// through the message, so even the unused values have to be read.
void RcvColInfo(Msg* m, Stmtbuf* s) {
    const uint16_t n = static_cast<uint16_t>(MsgGetShort(m));
    s->ncols = n;
    if (n) {
        (void)MsgGetShort(m);   // widest value: buffers grow with each value instead
        (void)MsgGetShort(m);   // prefetch flag
        // The vector grows and does not shrink, so columns bound before execution, or beyond this
        // result's width, keep their bindings.
        if (s->cols.size() < n) s->cols.resize(n);
        for (uint16_t i = 0; i < n; ++i) {
            s->cols[i].svr_ctype = MsgGetShort(m);
            s->cols[i].sqltype = MsgGetShort(m);
            s->cols[i].len = -1;
        }
        if (!s->fetch) {
            s->fetch = MsgAlloc(kFetchRcv, 100, m->socket, m->timeout_ms);
            if (!s->fetch) MsgError(m, -1, "MsgAlloc:fetch buffer");
        }
        s->fetch->socket = m->socket;
        s->fetch->timeout_ms = m->timeout_ms;
        // Rows left over from the previous result would otherwise be taken for rows of this one.
        EmptyFetch(s->fetch);
    }
    // A server below this level does not send the parameter count, and reading it would run past
    // what was sent.
    if (s->dbc->svr_level >= kProtocolLevel) s->nparams_svr = static_cast<uint16_t>(MsgGetShort(m));
    s->last_fetch = 0;
}

// Acts on the client's side alone and sends nothing. States other than 3 and 4 are kept, so it can
// be called on a statement without an open result.
void StmtCancelFetch(Stmtbuf* s) {
    if (s->fetch) EmptyFetch(s->fetch);
    s->last_fetch = 0;
    if (s->state == 3 || s->state == 4) s->state = 2;
}

void StmtWireFailure(Stmtbuf* s) {
    Msg* m = s->dbc->msg;
    WireFailure(m, &s->err);
    // WireFailure may leave the socket open; the result is then still usable and is given up just
    // when the connection is gone.
    if (m->socket < 0) StmtCancelFetch(s);
}

int16_t BindCol(Stmtbuf* s, uint16_t col, int16_t ctype, void* buf, int64_t size, int64_t* ind) {
    if (col == 0) {
        LogErr(&s->err, 0, "S1002", "Invalid column number");
        return -1;
    }
    // Binding is allowed before any result is described, so the column is created on demand;
    // column numbers start at 1.
    if (s->cols.size() < col) s->cols.resize(col);
    CltColumn& c = s->cols[col - 1];
    if (!buf) {
        c.bound = false;   // unbinds the column
        return 0;
    }
    if (ctype == CT_WCHAR) {
        LogErr(&s->err, 0, "S1003", "Program type out of range");
        return -1;
    }
    c.bound = true;
    c.ctype = ctype;
    // Addresses are kept, not contents: buffer and indicator are used at each later fetch and by
    // SetPos, and must stay valid until the column is unbound or bound anew.
    c.buf = buf;
    c.size = size;
    c.ind = ind;
    return 0;
}

// Gives one value to the caller, converted if needed, and returns 0, 1 for truncated, 100 for
// nothing left or -1. With continue_text, as SQLGetData uses it, a long value comes in pieces: 11
// characters into a 5-byte buffer arrive as 4, 4 and 3, with indicators 11, 7 and 3 and returns 1,
// 1 and 0; a fourth call returns 100.
int16_t CopyCol(Stmtbuf* s, CltColumn& c, int16_t ctype, void* buf, int64_t size, int64_t* ind, bool continue_text) {
    if (continue_text && c.drained) return 100;
    if (c.len < 0) {
        if (!ind) {
            LogErr(&s->err, 0, "22002", "Indicator variable required but not supplied");
            return -1;
        }
        *ind = -1;
        c.drained = true;
        return 0;
    }
    if (ctype == CT_DEFAULT) ctype = c.svr_ctype;
    std::string work;
    int32_t len = c.len;
    const std::string* v = &c.value;
    // The conversion works on a copy, so the same column can be read again as another type. In a
    // piecewise read it is repeated at each call, and offset counts in the converted text.
    if (ctype != c.svr_ctype) {
        work = c.value;
        len = DataConvert(work, c.len, ctype, c.svr_ctype, s->dbc->dec_sep);
        if (len < 0) {
            LogErr(&s->err, 0, "07006", "Restricted data type attribute violation");
            return -1;
        }
        v = &work;
    }
    if (ctype == SQL_C_CHAR_CODE || ctype == SQL_C_BINARY_CODE) {
        const int64_t from = continue_text ? c.offset : 0;
        const int64_t avail = len - from;
        const int64_t room = ctype == SQL_C_CHAR_CODE ? size - 1 : size;
        // With size 0 the room for text is -1 and n becomes 0: nothing is written, yet the
        // indicator still gets the remaining length, which lets a caller ask for the length first.
        const int64_t n = std::max<int64_t>(0, std::min(avail, room));
        if (buf && size > 0) {
            std::memcpy(buf, v->data() + from, static_cast<size_t>(n));
            if (ctype == SQL_C_CHAR_CODE) static_cast<char*>(buf)[n] = '\0';
        }
        if (ind) *ind = avail;
        if (continue_text) c.offset = from + n;
        if (n < avail) {
            LogErr(&s->err, 0, "01004", "Data truncated");
            return 1;
        }
        c.drained = true;
        return 0;
    }
    // For fixed types size is not looked at; the buffer has to hold CTypeSize bytes.
    const int32_t n = CTypeSize(ctype);
    if (n <= 0) {
        LogErr(&s->err, 0, "07006", "Restricted data type attribute violation");
        return -1;
    }
    if (buf) std::memcpy(buf, v->data(), static_cast<size_t>(n));
    if (ind) *ind = n;
    c.drained = true;
    return 0;
}

int16_t Fetch(Stmtbuf* s) {
    if (s->cursor_type == 2) {
        uint64_t count = 0;
        uint16_t status = 0;
        return ExtendedFetch(s, 1, 0, &count, &status);
    }
    // Fetching past the end repeats 100 without a request. The test has to precede Readable, which
    // would turn it into an invalid cursor state.
    if (s->last_fetch == 100 && s->state >= 3) return 100;
    if (!Readable(s)) {
        LogErr(&s->err, 0, "24000", "Invalid Cursor State");
        return -1;
    }
    return FetchRow(s, false, 0, 0);
}

int16_t ExtendedFetch(Stmtbuf* s, uint16_t type, int64_t row, uint64_t* count, uint16_t* status) {
    int16_t rc;
    if (s->cursor_type == 2 || s->cursor_type == 3) {
        // Unlike Readable this ignores last_fetch, so a positioned cursor can be moved again after
        // it ran off the end or a row failed.
        if (!(s->ncols > 0 && (s->state == 3 || s->state == 4) && s->fetch)) {
            LogErr(&s->err, 0, "24000", "Invalid Cursor State");
            return -1;
        }
        // The row number travels as a 32-bit value, and a larger one would be cut to a different
        // row.
        if (!FitsI32(row)) {
            LogErr(&s->err, 0, "22003", "Numeric value out of range");
            return -1;
        }
        rc = FetchRow(s, true, type, static_cast<int32_t>(row));
    } else {
        if (type != 1) {
            LogErr(&s->err, 0, "24000", "Invalid Cursor State");
            return -1;
        }
        if (s->last_fetch == 100 && s->state >= 3) rc = 100;
        else if (!Readable(s)) {
            LogErr(&s->err, 0, "24000", "Invalid Cursor State");
            return -1;
        } else {
            rc = FetchRow(s, false, 0, 0);
        }
    }
    // At the end the count is 0 and the status is left untouched, since there is no row for it to
    // describe.
    if (rc == 100) {
        if (count) *count = 0;
        return rc;
    }
    if (count) *count = (rc == 0 || rc == 1) ? 1 : 0;
    if (status) *status = (rc == 0 || rc == 1) ? 0 /* SQL_ROW_SUCCESS */ : 5 /* SQL_ROW_ERROR */;
    return rc;
}

int16_t GetData(Stmtbuf* s, uint16_t col, int16_t ctype, void* buf, int64_t size, int64_t* ind) {
    if (s->last_fetch == 100 && s->state == 4) return 100;
    if ((s->last_fetch != 0 && s->last_fetch != 1) || s->state != 4 || s->ncols == 0) {
        LogErr(&s->err, 0, "24000", "Invalid Cursor State");
        return -1;
    }
    // Compared with ncols and not with the size of cols, which BindCol can make larger than the
    // result.
    if (col == 0 || col > s->ncols) {
        LogErr(&s->err, 0, "S1002", "Invalid Column Number");
        return -1;
    }
    if (ctype == CT_WCHAR) {
        LogErr(&s->err, 0, "S1003", "Program type out of range");
        return -1;
    }
    return CopyCol(s, s->cols[col - 1], ctype, buf, size, ind, true);
}

int16_t SetPos(Stmtbuf* s, uint64_t row, uint16_t option, uint16_t lock) {
    // The rowset is one row, so 1 names it and 0, which ODBC takes as the whole rowset, means the
    // same row.
    if (row > 1) {
        LogErr(&s->err, 0, "S1107", "Row value out of range");
        return -1;
    }
    if (s->state != 4) {
        LogErr(&s->err, 0, "24000", "Invalid Cursor State");
        return -1;
    }
    // Values first, so that a failed conversion sends nothing.
    std::vector<std::pair<std::string, int32_t>> vals;
    if (option == 2 || option == 4) {
        for (uint16_t i = 0; i < s->ncols; ++i) {
            const CltColumn& c = s->cols[i];
            if (!c.bound) {
                // An unbound column keeps its fetched value (update) or is NULL (add).
                if (option == 2) vals.emplace_back(c.value, c.len);
                else vals.emplace_back(std::string(), -1);
                continue;
            }
            const int16_t ct = c.ctype == CT_DEFAULT ? c.svr_ctype : c.ctype;
            // Without an indicator, text is taken as zero-terminated and other types at their
            // fixed size.
            int64_t n = c.ind ? *c.ind : (ct == SQL_C_CHAR_CODE ? -3 : CTypeSize(ct));
            if (n == -1) { vals.emplace_back(std::string(), -1); continue; }
            // The search for the terminator stops at the bound size, so text that fills its buffer
            // without one is taken whole.
            if (n == -3) n = static_cast<int64_t>(strnlen(static_cast<const char*>(c.buf), static_cast<size_t>(c.size > 0 ? c.size : 0)));
            // Fixed types ignore the byte count in the indicator: once null is ruled out, their
            // size comes from the type.
            if (ct != SQL_C_CHAR_CODE && ct != SQL_C_BINARY_CODE) n = CTypeSize(ct);
            if (n < 0 || n > MSG_LEN_MAX) {
                LogErr(&s->err, 0, "22003", "Numeric value out of range");
                return -1;
            }
            std::string w(static_cast<const char*>(c.buf), static_cast<size_t>(n));
            w.resize(w.size() + DC_SLACK);
            int32_t len = static_cast<int32_t>(n);
            // The reverse of CopyCol: from the program's type to the server's, with the slack
            // added above available to the conversion while len keeps the true length.
            if (ct != c.svr_ctype) len = DataConvert(w, len, c.svr_ctype, ct, s->dbc->dec_sep);
            if (len < 0) {
                LogErr(&s->err, 0, "07006", "Restricted data type attribute violation");
                return -1;
            }
            vals.emplace_back(std::move(w), len);
        }
    }
    return StmtCall(s, ID_SETPOS, [&](Msg* m) {
        MsgPutShort(m, static_cast<int16_t>(row));
        MsgPutShort(m, static_cast<int16_t>(option));
        MsgPutShort(m, static_cast<int16_t>(lock));
        // Sends one value for each result column, in column order. For options other than 2 and 4
        // vals is empty and the message ends after the three numbers.
        for (size_t i = 0; i < vals.size(); ++i) {
            const int16_t t = s->cols[i].svr_ctype;
            int32_t len = vals[i].second;
            MsgPutCVar(m, t, len < 0 ? nullptr : vals[i].first.data(), &len);
        }
    }, [](Msg*, int16_t) {});
}

}  // namespace qncli
