// cltinfo.cpp - catalog calls, SQLGetInfo and the description calls of the client library.
// A catalog call leaves a result set that is fetched like a query's.
#include <cstring>
#include <string>

#include "common/valcodec.h"
#include "driver/client.h"
#include "driver/dataconv.h"

namespace qncli {

// The message carries the pre numbers first, then every text with its own length, then the post
// numbers, so texts and lens must both hold ntexts entries, and the split between pre and post
// must match the order the server expects for this id.
int16_t Catalog(Stmtbuf* s, uint16_t id, const char* const* texts, const int16_t* lens, int ntexts,
                const uint16_t* pre, int npre, const uint16_t* post, int npost) {
    // Called before the exchange, because the answer replaces the column description that belongs
    // to the rows of the previous result.
    StmtCancelFetch(s);
    const int16_t rc = StmtCall(s, id, [&](Msg* m) {
        for (int i = 0; i < npre; ++i) MsgPutShort(m, static_cast<int16_t>(pre[i]));
        for (int i = 0; i < ntexts; ++i) PutText(m, texts[i], lens[i]);
        for (int i = 0; i < npost; ++i) MsgPutShort(m, static_cast<int16_t>(post[i]));
    }, [&](Msg* m, int16_t r) {
        if (r == 0 || r == 1) RcvColInfo(m, s);
    });
    // State 3 is the state an execution leaves, with the fetch count back at zero, which is what
    // lets the catalog result be fetched like a query's. On a failure the state stays as it was.
    if (rc == 0 || rc == 1) {
        s->state = 3;
        s->fetch_count = 0;
    }
    return rc;
}

// For type 1001, buf is both input and output: it brings the command and is overwritten by the
// reply, so a caller must not expect its command to survive. For numeric information, size is not
// consulted, so buf must have room for the full width of the value.
int16_t GetInfo(Dbc* d, uint16_t type, void* buf, int16_t size, int16_t* len) {
    if (d->state != 2 || !d->msg) {
        LogErr(&d->err, 0, "08003", "SQLGetInfo: status");
        return -1;
    }
    if (len) *len = 0;
    if (type == 1001 && (!buf || size < 1)) {
        LogErr(&d->err, 0, "S1090", "Invalid string or buffer length");
        return -1;
    }
    int16_t vtype = 0;
    int32_t vlen = -1;
    std::string value;
    const int16_t rc = ConnCall(d, ID_GETINFO, [&](Msg* m) {
        MsgPutShort(m, static_cast<int16_t>(type));
        if (type == 1001) {
            MsgPutShort(m, size);
            // The copy is bounded by size, so a command that fills the buffer without a terminator
            // is still read within it, and the string supplies the terminator for the message.
            const std::string cmd(static_cast<const char*>(buf), strnlen(static_cast<const char*>(buf), static_cast<size_t>(size)));
            MsgPutStr(m, cmd.c_str());
        }
    }, [&](Msg* m, int16_t r) {
        if (r != 0 && r != 1) return;
        int32_t announced = 0;
        // The value's type has to be read first, since it decides which reader takes the rest:
        // text and bytes can have any length, while other types fit the small fixed buffer.
        MsgGetCVarInfo(m, &vtype, &announced);
        if (vtype == SQL_C_CHAR_CODE || vtype == SQL_C_BINARY_CODE) {
            vlen = GetVarBytes(m, value);
        } else {
            char tmp[32] = {};
            MsgGetCVar(m, vtype, tmp, sizeof tmp, &vlen);
            value.assign(tmp, vlen > 0 ? static_cast<size_t>(vlen) : 0);
        }
    });
    if (rc != 0 && rc != 1) return rc;
    if (vtype == SQL_C_CHAR_CODE || vtype == SQL_C_BINARY_CODE) {
        const int32_t n = vlen < 0 ? 0 : vlen;
        if (buf && size > 0) {
            std::memset(buf, 0, static_cast<size_t>(size));
            // Text keeps one byte for the terminator, which the memset has already written; binary
            // may use the whole buffer. A 12-character reply with size 10 copies 9 characters,
            // sets *len to 12 and returns 1 with 01004.
            const size_t k = std::min(static_cast<size_t>(n), static_cast<size_t>(vtype == SQL_C_CHAR_CODE ? size - 1 : size));
            std::memcpy(buf, value.data(), k);
        }
        // The length reported is the full one, not the copied one, so a caller can see how much
        // was cut; it is capped at 32767 because *len is a 16-bit value.
        if (len) *len = static_cast<int16_t>(std::min(n, 32767));
        if (vtype == SQL_C_CHAR_CODE && buf && n > size - 1) {
            LogErr(&d->err, 0, "01004", "Data truncated");
            return 1;
        }
        return rc;
    }
    // Numbers: written at their own width, as ODBC has it for fixed-size information.
    if (buf) std::memcpy(buf, value.data(), value.size());
    if (len) *len = static_cast<int16_t>(value.size());
    return rc;
}

// Answered from the count kept in the statement, without a server call. State 1 means nothing has
// been prepared or executed yet, so there is no count to give.
int16_t NumResultCols(Stmtbuf* s, int16_t* out) {
    if (s->state == 1) {
        LogErr(&s->err, 0, "S1010", "stmt must be prepared or exec'd");
        return -1;
    }
    if (out) *out = static_cast<int16_t>(s->ncols);
    return 0;
}

int16_t DescribeCol(Stmtbuf* s, uint16_t col, char* name, int16_t size, int16_t* name_len, int16_t* type,
                    uint64_t* precision, int16_t* scale, int16_t* nullable) {
    if (s->state == 1) {
        LogErr(&s->err, 0, "24000", "Invalid cursor state");
        return -1;
    }
    // Columns are numbered from 1, so 0 is refused here along with numbers beyond the current
    // result.
    if (col == 0 || col > s->ncols) {
        LogErr(&s->err, 0, "S1002", "Invalid column number");
        return -1;
    }
    char nb[256] = "";
    // The answer is collected in locals and handed out only after success, so a failed call leaves
    // the caller's variables untouched.
    int16_t nl = 0, ty = 0, sc = 0, nu = 0;
    uint32_t pr = 0;
    const int16_t rc = StmtCall(s, ID_DESCRIBECOL, [&](Msg* m) { MsgPutShort(m, static_cast<int16_t>(col)); },
                                [&](Msg* m, int16_t r) {
                                    if (r != 0 && r != 1) return;
                                    char* p = nb;
                                    MsgGetStr(m, &p, sizeof nb);
                                    nl = MsgGetShort(m);
                                    ty = MsgGetShort(m);
                                    // The cast to unsigned comes before the widening to 64 bits: a
                                    // wire value of -1 becomes 4294967295 and is not
                                    // sign-extended.
                                    pr = static_cast<uint32_t>(MsgGetLong(m));
                                    sc = MsgGetShort(m);
                                    nu = MsgGetShort(m);
                                });
    if (rc != 0 && rc != 1) return rc;
    // Starts as the server's code and is raised to 1 when the name is cut here. "CUSTOMER" with
    // size 5 gives "CUST" and 01004, while *name_len still gets the length the server sent.
    int16_t out = rc;
    if (name && size > 0) {
        const size_t k = std::min(std::strlen(nb), static_cast<size_t>(size - 1));
        std::memcpy(name, nb, k);
        name[k] = '\0';
        if (std::strlen(nb) > k) {
            LogErr(&s->err, 0, "01004", "Data truncated");
            out = 1;
        }
    }
    if (name_len) *name_len = nl;
    if (type) *type = ty;
    if (precision) *precision = pr;
    if (scale) *scale = sc;
    if (nullable) *nullable = nu;
    return out;
}

// Only parameter number 0 is refused locally; an upper bound is left to the server, unlike the
// column check in DescribeCol.
int16_t DescribeParam(Stmtbuf* s, uint16_t par, int16_t* type, uint64_t* precision, int16_t* scale, int16_t* nullable) {
    if (s->state == 1) {
        LogErr(&s->err, 0, "S1010", "Function sequence error");
        return -1;
    }
    if (par == 0) {
        LogErr(&s->err, 0, "S1093", "Invalid parameter number");
        return -1;
    }
    int16_t ty = 0, sc = 0, nu = 0;
    uint32_t pr = 0;
    const int16_t rc = StmtCall(s, ID_DESCRIBEPARAM, [&](Msg* m) { MsgPutShort(m, static_cast<int16_t>(par)); },
                                [&](Msg* m, int16_t r) {
                                    if (r != 0 && r != 1) return;
                                    ty = MsgGetShort(m);
                                    pr = static_cast<uint32_t>(MsgGetLong(m));
                                    sc = MsgGetShort(m);
                                    nu = MsgGetShort(m);
                                });
    if (rc != 0 && rc != 1) return rc;
    // Type 0 is not passed on: the caller sees type 1 with precision 255 instead, so it always has
    // a usable type to bind with. Scale and nullability stay as received.
    if (ty == 0) {
        ty = 1;
        pr = 255;
    }
    if (type) *type = ty;
    if (precision) *precision = pr;
    if (scale) *scale = sc;
    if (nullable) *nullable = nu;
    return rc;
}

// The type of the answer decides which outputs are written: a text fills buf and len, a number
// fills only num. The outputs that do not apply keep their old content.
int16_t ColAttributes(Stmtbuf* s, uint16_t col, uint16_t attr, void* buf, int16_t size, int16_t* len, int64_t* num) {
    if (s->state == 1) {
        LogErr(&s->err, 0, "24000", "Invalid cursor state");
        return -1;
    }
    // Attribute 0 is exempt from the column check, so it can be asked with any column number, even
    // for a statement without columns.
    if (attr != 0 && (col == 0 || col > s->ncols)) {
        LogErr(&s->err, 0, "S1002", "Invalid column number");
        return -1;
    }
    int16_t vt = 0;
    // One byte more than the 300 offered to the reader, and zeroed, so the strlen below finds an
    // end even for a text that fills all 300.
    char v[301] = {};
    const int16_t rc = StmtCall(s, ID_COLATTRIBUTES, [&](Msg* m) {
        MsgPutShort(m, static_cast<int16_t>(col));
        MsgPutShort(m, static_cast<int16_t>(attr));
    }, [&](Msg* m, int16_t r) {
        if (r == 0 || r == 1) MsgGetVariant(m, &vt, v, 300);
    });
    if (rc != 0 && rc != 1) return rc;
    if (vt == 4 || vt == 5) {
        const size_t full = std::strlen(v);
        if (buf && size > 0) {
            const size_t k = std::min(full, static_cast<size_t>(size - 1));
            std::memcpy(buf, v, k);
            static_cast<char*>(buf)[k] = '\0';
        }
        // The uncut length: "ORDERS" with size 4 stores "ORD" and reports 6.
        if (len) *len = static_cast<int16_t>(full);
    } else {
        int64_t n = 0;
        // The one-byte form is read unsigned, so 0xFF gives 255; the two-byte and four-byte forms
        // keep their sign.
        if (vt == 1) n = static_cast<uint8_t>(v[0]);
        else if (vt == 2) { int16_t x; std::memcpy(&x, v, 2); n = x; }
        else { int32_t x; std::memcpy(&x, v, 4); n = x; }
        if (num) *num = n;
    }
    return rc;
}

int16_t RowCount(Stmtbuf* s, int64_t* out) {
    int32_t n = 0;
    const int16_t rc = StmtCall(s, ID_ROWCOUNT, [](Msg*) {}, [&](Msg* m, int16_t r) {
        if (r == 0 || r == 1) n = MsgGetLong(m);
    });
    if ((rc == 0 || rc == 1) && out) *out = n;   // sign-extended: -1 stays -1
    return rc;
}

}  // namespace qncli
