// cltstmt.cpp - statements of the client library: allocation, options, prepare, parameters,
// execution, data at execution and cancel. Parameter values stay in the library until an
// execution sends every bound parameter's current value in one ParamBlock.
#include <cstring>
#include <new>
#include <string>

#include "common/valcodec.h"
#include "driver/client.h"
#include "driver/dataconv.h"

namespace qncli {
namespace {

// Number of the first bound data-at-execution parameter still without its data, 0 when none.
int CheckLastDataAtExec(Stmtbuf* s) {
    // The clamp keeps a very negative 64-bit indicator negative when it is narrowed: -4294967296
    // would otherwise become 0 and look like an ordinary length.
    for (size_t i = 0; i < s->params.size(); ++i) {
        const CltParam& p = s->params[i];
        if (p.set && p.ind && VC_IsDataAtExec(static_cast<int32_t>(std::max<int64_t>(*p.ind, INT32_MIN))) && !p.supplied)
            return static_cast<int>(i + 1);
    }
    return 0;
}

// Either -2 or the ODBC form that carries a length, -100 minus that length: 50 bytes announced
// gives -150. Values from -99 to -4 are neither this nor a valid length, and CheckParamLengths
// refuses them.
bool IsDataAtExecInd(const int64_t* ind) {
    return ind && (*ind == -2 || *ind <= -100);
}

// One ParamBlock entry. Returns false (with the error recorded) for a length that does not fit.
void PutParam(Msg* m, Stmtbuf* s, int number, CltParam& p) {
    // The order of number, SQL type, precision, scale and value is the wire layout of an entry and
    // cannot be changed on one side alone.
    MsgPutShort(m, static_cast<int16_t>(number));
    MsgPutShort(m, p.sqltype);
    MsgPutLong(m, static_cast<int32_t>(p.precision));
    MsgPutShort(m, p.scale);
    int16_t ctype = p.ctype;
    const void* data = p.value;
    int32_t len = MSG_LEN_NTS;
    std::string text;
    if (IsDataAtExecInd(p.ind)) {
        if (p.supplied_null) {
            len = MSG_LEN_NULL;
        } else {
            // For data at execution the bound pointer is only the caller's token, so the bytes
            // come from what PutData collected. An empty collection is still a value of length 0,
            // not NULL.
            data = p.data.data();
            len = static_cast<int32_t>(p.data.size());
        }
    } else if (p.ind) {
        if (*p.ind == -1) len = MSG_LEN_NULL;
        else if (*p.ind == -3) len = MSG_LEN_NTS;
        else len = static_cast<int32_t>(*p.ind);   // range checked before the exchange
    } else if (ctype == SQL_C_BINARY_CODE) {
        // Binary data has no terminator to search for, so without an indicator its length is taken
        // as 0.
        len = 0;
    }
    if (len == MSG_LEN_NULL || !data) {
        // The 64-bit types have no wire form even without a value, so they are announced as text
        // here too.
        const int16_t wire = (ctype == CT_SBIGINT || ctype == CT_UBIGINT) ? static_cast<int16_t>(SQL_C_CHAR_CODE) : ctype;
        MsgPutCVarUnknown(m, wire, nullptr, &len);
        (void)s;
        return;
    }
    if (ctype == CT_SBIGINT || ctype == CT_UBIGINT) {
        // The wire has no 64-bit integer: such a value travels as its decimal text.
        int64_t v = 0;
        std::memcpy(&v, data, sizeof v);
        // The signedness matters for the text: with all bits set, the unsigned type gives
        // 18446744073709551615 and the signed one -1. The string is declared at function level
        // because data points into it until the value is written.
        text = ctype == CT_UBIGINT ? std::to_string(static_cast<uint64_t>(v)) : std::to_string(v);
        ctype = SQL_C_CHAR_CODE;
        data = text.c_str();
        len = static_cast<int32_t>(text.size());
    } else if (ctype == SQL_C_CHAR_CODE) {
        if (len == MSG_LEN_NTS) len = static_cast<int32_t>(std::strlen(static_cast<const char*>(data)));
        else len = static_cast<int32_t>(strnlen(static_cast<const char*>(data), static_cast<size_t>(len)));
        // An empty text goes out as length 0: a blank in its place would store a different value
        // (the server reads length 0 as an empty value; NULL has its own marker).
    }
    MsgPutCVarUnknown(m, ctype, data, &len);
}

// Run before an exchange starts, since PutParam narrows lengths to 32 bits and cannot stop halfway
// through a message. Valid indicators are lengths up to MSG_LEN_MAX, -1 for NULL and -3 for
// terminated text; data-at-execution indicators are skipped because their collected size is
// checked in the second loop.
bool CheckParamLengths(Stmtbuf* s) {
    for (const CltParam& p : s->params) {
        if (!p.set || !p.ind || IsDataAtExecInd(p.ind)) continue;
        if (*p.ind < -3 || *p.ind > MSG_LEN_MAX) {
            LogErr(&s->err, 0, "22003", "Parameter length out of range");
            return false;
        }
    }
    for (const CltParam& p : s->params)
        if (p.set && p.data.size() > static_cast<size_t>(MSG_LEN_MAX)) {
            LogErr(&s->err, 0, "22003", "Parameter length out of range");
            return false;
        }
    return true;
}

void SndParams(Msg* m, Stmtbuf* s) {
    // Unbound slots are skipped but numbers are kept: with only 1 and 3 bound, the block holds
    // entries 1 and 3 and then the closing 0. That 0 is how the block ends, so it is sent even
    // without parameters.
    for (size_t i = 0; i < s->params.size(); ++i)
        if (s->params[i].set) PutParam(m, s, static_cast<int>(i + 1), s->params[i]);
    MsgPutShort(m, 0);
    s->need_data = 0;
}

// Forgets collected values but keeps the bindings, so the next execution asks for its data at
// execution anew.
void ResetSupplied(Stmtbuf* s) {
    for (CltParam& p : s->params) {
        p.supplied = false;
        p.supplied_null = false;
        p.data.clear();
    }
}

// While need_data is set, an execution is waiting for values, and starting another would lose
// track of it; only ParamData and PutData continue it.
bool SequenceCheck(Stmtbuf* s) {
    if (s->need_data) {
        LogErr(&s->err, 0, "S1010", "Statement sequence error");
        return false;
    }
    return true;
}

// Returns 99 without contacting the server when a value is still missing. With parameters 2 and 4
// at execution, Execute returns 99, ParamData hands out the token of 2, PutData fills it, the next
// ParamData hands out 4, and the one after that comes back here and sends everything.
int16_t DoExecute(Stmtbuf* s) {
    s->last_fetch = 0;
    if (!CheckParamLengths(s)) return -1;
    if (int n = CheckLastDataAtExec(s)) {
        s->need_data = n;
        return 99;
    }
    const int16_t rc = StmtCall(s, ID_EXECUTE, [&](Msg* m) { SndParams(m, s); }, [](Msg*, int16_t) {});
    // Done on failure too, so a repeated execution never sends values collected for the failed
    // one.
    ResetSupplied(s);
    if (rc == 0 || rc == 1) {
        // The old rows are dropped only after the server accepted the new execution. The columns
        // are not read again, since Prepare already received them.
        StmtCancelFetch(s);
        s->state = 3;
        s->fetch_count = 0;
    }
    return rc;
}

int16_t DoExecDirect(Stmtbuf* s, const char* text, int32_t len) {
    s->last_fetch = 0;
    if (!CheckParamLengths(s)) return -1;
    if (int n = CheckLastDataAtExec(s)) {
        // The statement goes out once every value is there (SQLParamData).
        s->need_data = n;
        s->pending_direct = true;
        // The text is copied because the caller's buffer may be gone by the time ParamData runs
        // the statement. A negative length means terminated text.
        s->direct_text = len == -3 || len < 0 ? std::string(text) : std::string(text, static_cast<size_t>(len));
        return 99;
    }
    StmtCancelFetch(s);
    const int16_t rc = StmtCall(s, ID_EXECDIRECT, [&](Msg* m) {
        // The parameter block precedes the statement text, while Execute sends the block alone.
        SndParams(m, s);
        PutText(m, text, len);
    }, [&](Msg* m, int16_t r) {
        if (r == 0 || r == 1) RcvColInfo(m, s);
    });
    ResetSupplied(s);
    if (rc == 0 || rc == 1) {
        s->state = 3;
        s->fetch_count = 0;
    }
    return rc;
}

}  // namespace

// Creates the local statement first and asks the server for its handle second, so a failed
// allocation leaves nothing behind on the server.
int16_t AllocStmt(Dbc* d, Stmtbuf** out) {
    if (!out) {
        LogErr(&d->err, 0, "S1009", "SQLAllocStmt:invalid argument");
        return -1;
    }
    *out = nullptr;
    if (d->state != 2 || !d->msg) {
        LogErr(&d->err, 0, "08003", "SQLAllocStmt: connection not open");
        return -1;
    }
    Stmtbuf* s = new (std::nothrow) Stmtbuf{};
    if (!s) {
        LogErr(&d->err, 0, "S1001", "SQLAllocStmt:memory allocation");
        return -1;
    }
    s->self = s;
    s->dbc = d;
    uint32_t h = 0;
    const int16_t rc = ConnCall(d, ID_ALLOCSTMT, [](Msg*) {}, [&](Msg* m, int16_t) { h = static_cast<uint32_t>(MsgGetLong(m)); });
    if (rc != 0 && rc != 1) {
        s->self = nullptr;
        delete s;
        return rc;
    }
    s->svr_handle = h;
    // Linked into the connection's list only once the server handle is known, so a refused
    // statement never appears there.
    s->next = d->stmts;
    d->stmts = s;
    *out = s;
    return rc;
}

// Only local cleanup; FreeStmt tells the server beforehand. The statement must not be touched
// after this returns.
void DropStmt(Stmtbuf* s) {
    Dbc* d = s->dbc;
    for (Stmtbuf** p = &d->stmts; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            break;
        }
    // Released with free, so whatever is stored in fetch must come from malloc or its relatives,
    // while the statement itself comes from new.
    std::free(s->fetch);
    s->self = nullptr;
    delete s;
}

int16_t FreeStmt(Stmtbuf* s, uint16_t option) {
    if (option > 3) {
        LogErr(&s->err, 0, "S1092", "SQLFreeStmt:option type out of range");
        return -1;
    }
    int16_t rc = 0;
    Msg* m = s->dbc->msg;
    // A closed connection skips the server call, but the local cleanup below still runs, whether
    // the call was skipped or failed.
    if (m && m->socket >= 0)
        rc = StmtCall(s, ID_FREESTMT, [&](Msg* mm) { MsgPutShort(mm, static_cast<int16_t>(option)); }, [](Msg*, int16_t) {});
    switch (option) {
    case 0:
        // Closing also abandons an execution that waits for data, including a direct statement
        // whose text was saved; bindings stay.
        ResetSupplied(s);
        s->need_data = 0;
        s->pending_direct = false;
        StmtCancelFetch(s);
        break;
    case 1: DropStmt(s); return rc == -1 ? 0 : rc;   // the handle is gone whatever the server said
    case 2:
        for (CltColumn& c : s->cols) c.bound = false;
        // Columns are only marked unbound, since their descriptions are still needed for the
        // result.
        break;
    case 3: s->params.clear(); s->need_data = 0; break;
    }
    return rc;
}

int16_t SetStmtOption(Stmtbuf* s, uint16_t option, uint64_t value) {
    // Options travel as 32-bit values, so a wider one is refused before it could be cut.
    if (!Fits32(value)) {
        LogErr(&s->err, 0, "22003", "Numeric value out of range");
        return -1;
    }
    // Kept locally as well as sent; GetStmtOption answers option 2 from this copy without asking
    // the server.
    if (option == 2) s->noscan = static_cast<uint32_t>(value);
    if (option == 6) s->cursor_type = static_cast<uint32_t>(value);
    const int32_t v = static_cast<int32_t>(value);
    return StmtCall(s, ID_SETSTMTOPTION, [&](Msg* m) {
        MsgPutShort(m, static_cast<int16_t>(option));
        MsgPutVariant(m, 3, &v, 4);
    }, [](Msg*, int16_t) {});
}

// Options 2, 4 and 5 are answered locally, the others by the server. Exactly four bytes are
// written to value, and only on success, so a caller with a wider variable must clear it first.
int16_t GetStmtOption(Stmtbuf* s, uint16_t option, void* value) {
    uint32_t out = 0;   // ODBC 2 statement options are 32-bit values
    int16_t rc = 0;
    if (option == 2) out = s->noscan;
    else if (option == 4 || option == 5) out = 0;
    else {
        char buf[300] = "";
        int16_t type = 0;
        rc = StmtCall(s, ID_GETSTMTOPTION, [&](Msg* m) { MsgPutShort(m, static_cast<int16_t>(option)); },
                      [&](Msg* m, int16_t) { MsgGetVariant(m, &type, buf, sizeof buf); });
        std::memcpy(&out, buf, sizeof out);
    }
    if (value && (rc == 0 || rc == 1)) std::memcpy(value, &out, sizeof out);
    return rc;
}

int16_t Prepare(Stmtbuf* s, const char* text, int32_t len) {
    if (!text) {
        LogErr(&s->err, 0, "S1009", "Invalid argument value");
        return -1;
    }
    // As in Catalog, the fetch is cancelled before new column information arrives.
    StmtCancelFetch(s);
    const int16_t rc = StmtCall(s, ID_PREPARE, [&](Msg* m) { PutText(m, text, len); }, [&](Msg* m, int16_t r) {
        if (r == 0 || r == 1) RcvColInfo(m, s);
    });
    if (rc == 0 || rc == 1) {
        // State 2 is the lowest that Execute accepts. A direct statement still waiting for data is
        // dropped here, so ParamData cannot run its old text.
        s->state = 2;
        s->fetch_count = 0;
        s->pending_direct = false;
    }
    return rc;
}

// Stores the pointers, not the data: value and ind are read at each execution, so both must stay
// valid until then and may be changed between executions. All checks come before the first change,
// so a refused call keeps the earlier binding.
int16_t SetParam(Stmtbuf* s, uint16_t number, int16_t ctype, int16_t sqltype, uint64_t precision, int16_t scale, void* value, int64_t* ind) {
    if (number == 0) {
        LogErr(&s->err, 0, "S1093", "Invalid parameter number");
        return -1;
    }
    if (!IsValidSQLType(sqltype)) {
        LogErr(&s->err, 0, "S1004", "Invalid SQL type");
        return -1;
    }
    const int16_t c = GetDefaultCType(sqltype, ctype);
    if (c == 0 || !IsSQLConvertibleToC(sqltype, c)) {
        LogErr(&s->err, 0, "07006", "Invalid conversion");
        return -1;
    }
    if ((sqltype == 2 || sqltype == 3 || sqltype == 11) && scale < 0) {
        LogErr(&s->err, 0, "S1094", "Invalid scale value");
        return -1;
    }
    if (!Fits32(precision)) {
        LogErr(&s->err, 0, "22003", "Numeric value out of range");
        return -1;
    }
    // Binding out of order is allowed: binding 3 first creates slots 1 and 2 as unset. The
    // reference below is taken after the resize, which can move the elements.
    if (s->params.size() < number) s->params.resize(number);
    CltParam& p = s->params[number - 1];
    // Rebinding starts from a blank entry, so data collected for the previous binding is not
    // carried over.
    p = CltParam{};
    p.set = true;
    p.ctype = c;
    p.sqltype = sqltype;
    p.precision = static_cast<uint32_t>(precision);
    p.scale = scale;
    p.value = value;
    p.ind = ind;
    // Data at execution is excluded because value is then a token and need not point to text. The
    // change is made in the caller's own buffer, so "12,5" reads "12.5" there afterwards.
    if (!IsDataAtExecInd(ind) && sqltype == 2 && c == SQL_C_CHAR_CODE && value) {
        // NUMERIC text with a decimal comma: the server reads only ".".
        if (char* comma = std::strchr(static_cast<char*>(value), ',')) *comma = '.';
    }
    return 0;
}

// Reports the server's parameter count, not the number of bound slots, which can differ.
int16_t NumParams(Stmtbuf* s, int16_t* out) {
    if (out) *out = static_cast<int16_t>(s->nparams_svr);
    return 0;
}

int16_t SetCursorName(Stmtbuf* s, const char* name, int16_t len) {
    return StmtCall(s, ID_SETCURSORNAME, [&](Msg* m) { PutText(m, name, len); }, [](Msg*, int16_t) {});
}

int16_t GetCursorName(Stmtbuf* s, char* out, int16_t size, int16_t* len) {
    char buf[256] = "";
    int32_t n = 0;
    const int16_t rc = StmtCall(s, ID_GETCURSORNAME, [](Msg*) {}, [&](Msg* m, int16_t r) {
        if (r == 0 || r == 1) {
            char* p = buf;
            n = MsgGetStr(m, &p, sizeof buf);
        }
    });
    if (rc == 0 || rc == 1) {
        if (out && size > 0) {
            // Leaves room for the terminator, so a non-empty output buffer always ends up
            // terminated.
            const size_t k = std::min(std::strlen(buf), static_cast<size_t>(size - 1));
            std::memcpy(out, buf, k);
            out[k] = '\0';
        }
        if (len) *len = static_cast<int16_t>(n < 0 ? 0 : n);
    }
    return rc;
}

// A waiting execution is refused before the state is looked at, and state 1 means there is nothing
// prepared to run.
int16_t Execute(Stmtbuf* s) {
    if (!SequenceCheck(s)) return -1;
    if (s->state < 2) {
        LogErr(&s->err, 0, "S1010", "Function sequence error");
        return -1;
    }
    return DoExecute(s);
}

int16_t ExecDirect(Stmtbuf* s, const char* text, int32_t len) {
    if (!SequenceCheck(s)) return -1;
    if (!text) {
        LogErr(&s->err, 0, "S1009", "Invalid argument value");
        return -1;
    }
    s->pending_direct = false;
    return DoExecDirect(s, text, len);
}

// Called repeatedly: each call hands out the next parameter still lacking data, identified by the
// value pointer given to SetParam, and the call that finds none missing runs the execution.
int16_t ParamData(Stmtbuf* s, void** token) {
    if (int n = CheckLastDataAtExec(s)) {
        s->need_data = n;
        if (token) *token = s->params[static_cast<size_t>(n - 1)].value;
        return 99;
    }
    if (!s->need_data && !s->pending_direct) {
        LogErr(&s->err, 0, "S1010", "Function sequence error");
        return -1;
    }
    s->need_data = 0;
    if (s->pending_direct) {
        s->pending_direct = false;
        // Moved to a local before the run, because the statement's own field is the one
        // DoExecDirect writes when it saves a text. Its missing-data check now passes, as every
        // value is supplied.
        const std::string text = std::move(s->direct_text);
        return DoExecDirect(s, text.c_str(), -3);
    }
    return DoExecute(s);
}

// Adds to the parameter named by need_data and may be called several times: "ab" and then "cd"
// gives "abcd". A length of 0 still marks the parameter as supplied, which makes it an empty
// value.
int16_t PutData(Stmtbuf* s, const void* data, int64_t len) {
    if (!s->need_data || static_cast<size_t>(s->need_data) > s->params.size()) {
        LogErr(&s->err, 0, "S1000", "SQLPutData: internal error with needed params");
        return -1;
    }
    CltParam& p = s->params[static_cast<size_t>(s->need_data - 1)];
    // NULL discards pieces collected so far and counts as supplied, so ParamData moves on to the
    // next parameter.
    if (len == -1) {
        p.supplied = true;
        p.supplied_null = true;
        p.data.clear();
        return 0;
    }
    if (len == -3) {
        if (!data) {
            LogErr(&s->err, 0, "S1009", "Invalid argument value");
            return -1;
        }
        len = static_cast<int64_t>(std::strlen(static_cast<const char*>(data)));
    }
    if (len < 0 || (len > 0 && !data)) {
        LogErr(&s->err, 0, "S1090", "Invalid string or buffer length");
        return -1;
    }
    // The limit applies to the sum of all pieces, and is checked before appending so that a
    // refused piece leaves the earlier ones intact.
    if (static_cast<uint64_t>(len) + p.data.size() > static_cast<uint64_t>(MSG_LEN_MAX)) {
        LogErr(&s->err, 0, "22003", "Parameter length out of range");
        return -1;
    }
    p.supplied = true;
    p.supplied_null = false;
    p.data.append(static_cast<const char*>(data), static_cast<size_t>(len));
    return 0;
}

int16_t Cancel(Stmtbuf* s) {
    Msg* m = s->dbc->msg;
    // Without an open socket the server has nothing to cancel, so this counts as success.
    if (!m || m->socket < 0) return 0;
    return StmtCall(s, ID_CANCEL, [](Msg*) {}, [](Msg*, int16_t) {});
}

}  // namespace qncli
