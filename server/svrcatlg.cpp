// svrcatlg.cpp - information and direct-record requests.
#include "server/svrcatlg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/msg.h"
#include "common/qnnet.h"
#include "common/util.h"
#include "common/valcodec.h"
#include "engine/api/catfn.h"
#include "engine/api/getinfo.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqldesc.h"
#include "engine/datasource/xdll.h"
#include "server/svrmain.h"
#include "server/svrpass.h"
#include "server/svrprep.h"
#include "server/svrstmt.h"

namespace {

// Answers a client's requests for driver information, the engine's version, direct record access
// and catalog result sets. A handler takes its arguments out of the session's message, makes the
// call, and builds the reply in that same message, so all reading must be done before the reply
// begins. Information and catalog calls also work in pass-through mode, while direct record access
// fails there. The information replies depend on one mapping from information type to C type, and
// the catalog handlers share one template that sets up, opens and describes the result set.
constexpr int16_t kInfoBuf = 256;
constexpr uint16_t kInfoAll = 1005;
constexpr uint16_t kInfoJdbc = 1009;
// Last type, inclusive, of the loop that builds the all-types reply; raising it adds values to the
// end of that reply.
constexpr uint16_t kInfoLastStandard = 114;

bool Ok(int16_t rc) { return rc == SQL_OK || rc == SQL_OK_WITH_INFO; }

// Types the engine never answers: they stay out of the all-types reply. Any other type it
// refuses keeps its place as a NULL value.
bool NeverAnswered(uint16_t type) { return type == 3 || type == 4 || type == 5 || type == 76; }

// Writes one value for each type from 0 to 114 in ascending order, without the type number. The
// reader can tell the values apart only by position, so the set of skipped types must stay fixed:
// one more or one less shifts all that follow.
void PutAllInfo(SvrSession* s, int32_t handle) {
    Msg* msg = s->msg;
    for (uint16_t type = 0; type <= kInfoLastStandard; ++type) {
        alignas(8) char buf[kInfoBuf] = {};
        int16_t len = 0;
        const int16_t rc = Svr_SQLGetInfo(s, handle, type, buf, kInfoBuf, &len);
        const int16_t ctype = GetInfoCType(type);
        if (!Ok(rc)) {
            if (NeverAnswered(type)) continue;
            // A refused type still takes its place as a NULL of its own C type, which keeps the
            // later values aligned.
            int32_t null = MSG_LEN_NULL;
            MsgPutCVar(msg, ctype, nullptr, &null);
            continue;
        }
        // The reported length may exceed what fitted in the buffer: 300 is cut to 256 and a
        // negative one becomes 0, so the copy stays inside buf. For a type other than text the
        // reported length is dropped and the size follows from the C type.
        int32_t n = std::clamp<int32_t>(len, 0, kInfoBuf);
        if (ctype != SQL_C_CHAR_CODE) n = VC_FixedSize(ctype);
        MsgPutCVar(msg, ctype, buf, &n);
    }
}

}  // namespace

// Decides how an information value is laid out in the reply. The listed types are matched first,
// then the range 48 to 72 counts as long, and whatever is left is text: 23 gives short, 50 gives
// long, 2 gives text. A numeric type missing from the lists would therefore be sent as a string.
int16_t GetInfoCType(uint16_t type) {
    switch (type) {
    case 0: case 1: case 9: case 12: case 15: case 22: case 23: case 24: case 28: case 30: case 31: case 32:
    case 33: case 34: case 35: case 46: case 74: case 75: case 84: case 85: case 88: case 93: case 97: case 98:
    case 99: case 100: case 101: case 102: case 106: case 107: case 114:
        return SQL_C_SHORT_CODE;
    case 3: case 4: case 5: case 8: case 26: case 43: case 44: case 76: case 78: case 79: case 80: case 81:
    case 82: case 83: case 86: case 91: case 92: case 95: case 96: case 104: case 105: case 108: case 109:
    case 110: case 112: case 65002: case 65003:
        return SQL_C_LONG_CODE;
    case INFO_ESCAPE:
        return SQL_C_BINARY_CODE;
    default:
        if (type >= 48 && type <= 72) return SQL_C_LONG_CODE;
        return SQL_C_CHAR_CODE;
    }
}

int16_t SvrGetInfo(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    // The field is read as a signed short, so 65002 arrives as -534; the cast restores it before
    // the comparisons.
    const uint16_t type = static_cast<uint16_t>(MsgGetShort(msg));
    if (type == kInfoAll || type == kInfoJdbc) {
        if (type == kInfoJdbc && !s->passthrough) {
            // The array holds the command on the way in and receives the output, hence a full
            // writable buffer. The call's result is ignored, so the table is sent even if the
            // command fails.
            char cmd[kInfoBuf] = "SetJDBCConnection";
            int16_t len = 0;
            SQLGetInfo(handle, INFO_ESCAPE, cmd, kInfoBuf, &len);
        }
        // The header reports success before any value is fetched; a type refused later shows up as
        // NULL or is left out, and does not fail the request.
        SvrSndConnBegin(s, msg, id, handle, SQL_OK);
        PutAllInfo(s, handle);
        return SQL_OK;
    }
    std::vector<char> buf(kInfoBuf, '\0');
    int16_t size = kInfoBuf;
    if (type == INFO_ESCAPE) {
        // The size is the client's buffer: the command and its output share n + 1 bytes.
        const uint16_t n = static_cast<uint16_t>(MsgGetShort(msg));
        if (n == 0) {
            SvrSndOwnError(msg, id, handle, SQL_FAILED, "S1090", "Invalid string or buffer length");
            return SQL_FAILED;
        }
        buf.assign(static_cast<size_t>(n) + 1, '\0');
        char* p = buf.data();
        const uint64_t before = qnnet.BytesRead;
        const int32_t sent = MsgGetStr(msg, &p, n);
        SvrMonitorText(msg, p, sent, before);   // escape commands may carry passwords
        // A NULL command text leaves p null; the engine then gets an empty string.
        if (!p) buf[0] = '\0';
        // The call takes a signed 16-bit size. A client size of 40000 would turn into -25536
        // without the cap, and is passed as 32767.
        size = static_cast<int16_t>(std::min<int32_t>(n, 32767));
    }
    int16_t len = 0;
    const int16_t rc = Svr_SQLGetInfo(s, handle, type, buf.data(), size, &len);
    SvrSndConnBegin(s, msg, id, handle, rc);
    if (Ok(rc)) {
        const int16_t ctype = GetInfoCType(type);
        int32_t n = std::clamp<int32_t>(len, 0, size);
        if (ctype != SQL_C_CHAR_CODE && ctype != SQL_C_BINARY_CODE) n = VC_FixedSize(ctype);
        MsgPutCVarUnknown(msg, ctype, buf.data(), &n);
    }
    return rc;
}

// The reply holds just the request id and the version text, with no handle or return code, so it
// cannot be read like the other replies.
int16_t SvrGetVersion(SvrSession* s, uint16_t id, int32_t) {
    Msg* msg = s->msg;
    MsgSndBegin(msg);
    MsgPutShort(msg, static_cast<int16_t>(id));
    MsgPutStr(msg, engine_revno());
    return SQL_OK;
}

// Takes up to two keys, each a length followed by its bytes. A key the client did not send goes to
// the engine as a null pointer: with a count of 1 the second is null, with 0 both are.
int16_t SvrDirectFile(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const int16_t count = MsgGetShort(msg);
    std::vector<char> keys[2];
    for (int i = 0; i < 2 && i < count; ++i) {
        const int32_t len = MsgGetLong(msg);
        // The length is checked before memory is reserved for it. In a message that is not
        // continued, the key must fit in the bytes left: 500 with 20 left is refused. In a
        // continued one the rest may follow later, so only kSvrMaxValue limits it.
        const bool beyond = !msg->continued && static_cast<size_t>(std::max(len, 0)) > msg->seg_end - msg->rpos;
        if (len < 0 || len > kSvrMaxValue || beyond) MsgError(msg, -1, "SvrDirectFile: key length");
        // The extra zero byte ends the key, because the engine call gets no lengths.
        keys[i].assign(static_cast<size_t>(len) + 1, '\0');
        MsgGetBytes(msg, keys[i].data(), len);
    }
    const int16_t rc = s->passthrough ? SQL_FAILED : SQLDirectFile(handle, count > 0 ? keys[0].data() : nullptr, count >= 2 ? keys[1].data() : nullptr);
    SvrSndStmtBegin(s, msg, id, handle, rc, Stmt_Get(s, handle));
    return rc;
}

int16_t SvrDirectFetch(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    void* row = nullptr;
    int32_t len = 0;
    const int16_t rc = s->passthrough ? SQL_FAILED : SQLDirectFetch(handle, &row, &len);
    // Running out of rows is not reported as an error: the header says OK and the real code
    // follows in the body, then the length and the row bytes, if any. The client must look at the
    // second code to find the end.
    SvrSndStmtBegin(s, msg, id, handle, rc == SQL_NODATA ? SQL_OK : rc, Stmt_Get(s, handle));
    MsgPutShort(msg, rc);
    MsgPutLong(msg, len);
    if (len > 0 && row) MsgPutBytes(msg, row, len);
    return rc;
}

namespace {

// One text argument of a catalog request; NULL stays NULL. Names reach the catalog function
// whole (up to the length of an SQL text), so that one too long for a name is refused there
// (S1090) instead of being cut to another name that may exist.
constexpr int32_t kCatalogText = 64999;
// Constructing one consumes the next text of the message, so the order of declaration in a handler
// is the order on the wire. The pointer p refers to the object's own buf, or is null for a NULL
// argument; a copy would still point into the original.
struct CatText {
    std::vector<char> buf;
    char* p = nullptr;
    explicit CatText(Msg* msg, int32_t keep = kCatalogText) : buf(static_cast<size_t>(keep) + 1, '\0') {
        p = buf.data();
        MsgGetStr(msg, &p, keep + 1);
    }
    unsigned char* u() { return reinterpret_cast<unsigned char*>(p); }
};

constexpr int16_t kNts = SQL_NUL_TERMINATED;

// A catalog request: the call makes a result set that is set up and opened like a query's, by
// the engine's catalog function on the session's statement or, in pass-through mode, by the
// remote driver's.
template <typename Engine, typename Remote>
int16_t Catalog(SvrSession* s, uint16_t id, int32_t handle, const char* setup_failed, Engine engine, Remote remote) {
    Msg* msg = s->msg;
    SvrStmt* st = Stmt_Get(s, handle);
    // This code stands when the statement is unknown, the handle is 0, or a pass-through statement
    // has no remote statement; no catalog function is called then.
    int16_t rc = SQL_BAD_HANDLE;
    if (st && handle != 0) {
        if (!s->passthrough) rc = engine(handle);
        else if (st->xstmt) rc = remote(st->xstmt);
    }
    SvrSndStmtBegin(s, msg, id, handle, rc, st);
    if (Ok(rc)) {
        // The columns must be set up before the result is opened and described. The header already
        // carries a success code here, so a failed set-up is raised as a message error instead of
        // a return code.
        if (Stmt_SetupCols(s, st) != 0) MsgError(msg, -1, setup_failed);
        Stmt_Execute(s, st);
        // The description follows the header only on success; a client must test the code before
        // reading on.
        SvrPutColInfo(s, st);
    }
    return rc;
}

const char* text(CatText& t) { return t.p; }

}  // namespace

int16_t SvrTables(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    // One declaration with four objects runs their constructors left to right, which matches the
    // field order. The lambdas capture these by reference, which holds because Catalog calls them
    // before it returns.
    CatText q(msg), o(msg), t(msg), types(msg);
    return Catalog(s, id, handle, "SvrTables: Stmt_SetupCols failed", [&](int32_t h) {
        return SQLTables(h, text(q), kNts, text(o), kNts, text(t), kNts, text(types), kNts);
    }, [&](void* x) {
        return xSQLTables(x, q.u(), kNts, o.u(), kNts, t.u(), kNts, types.u(), kNts);
    });
}

int16_t SvrColumns(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    CatText q(msg), o(msg), t(msg), col(msg);
    return Catalog(s, id, handle, "SvrColumns: Stmt_SetupCols failed", [&](int32_t h) {
        return SQLColumns(h, text(q), kNts, text(o), kNts, text(t), kNts, text(col), kNts);
    }, [&](void* x) {
        return xSQLColumns(x, q.u(), kNts, o.u(), kNts, t.u(), kNts, col.u(), kNts);
    });
}

int16_t SvrStatistics(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    CatText q(msg), o(msg), t(msg);
    // The two numbers come after the names and are read in separate statements; as arguments of
    // one call their reading order would not be fixed.
    const uint16_t unique = static_cast<uint16_t>(MsgGetShort(msg));
    const uint16_t accuracy = static_cast<uint16_t>(MsgGetShort(msg));
    return Catalog(s, id, handle, "SvrStatistics: Stmt_SetupCols failed", [&](int32_t h) {
        return SQLStatistics(h, text(q), kNts, text(o), kNts, text(t), kNts, unique, accuracy);
    }, [&](void* x) {
        return xSQLStatistics(x, q.u(), kNts, o.u(), kNts, t.u(), kNts, unique, accuracy);
    });
}

int16_t SvrGetTypeInfo(SvrSession* s, uint16_t id, int32_t handle) {
    const int16_t type = MsgGetShort(s->msg);   // SQL types below 0 are the extended ones
    return Catalog(s, id, handle, "SvrGetTypeInfo: Stmt_SetupCols failed",
                   [&](int32_t h) { return SQLGetTypeInfo(h, type); }, [&](void* x) { return xSQLGetTypeInfo(x, type); });
}

int16_t SvrSpecialColumns(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    // The column type precedes the three names on the wire, while scope and nullable follow them;
    // moving any of these reads would misread the rest of the request.
    const uint16_t coltype = static_cast<uint16_t>(MsgGetShort(msg));
    CatText q(msg), o(msg), t(msg);
    const uint16_t scope = static_cast<uint16_t>(MsgGetShort(msg));
    const uint16_t nullable = static_cast<uint16_t>(MsgGetShort(msg));
    return Catalog(s, id, handle, "SvrSpecialColumns: Stmt_SetupCols failed", [&](int32_t h) {
        return SQLSpecialColumns(h, coltype, text(q), kNts, text(o), kNts, text(t), kNts, scope, nullable);
    }, [&](void* x) {
        return xSQLSpecialColumns(x, coltype, q.u(), kNts, o.u(), kNts, t.u(), kNts, scope, nullable);
    });
}

int16_t SvrPrimaryKey(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    CatText q(msg), o(msg), t(msg);
    return Catalog(s, id, handle, "SvrPrimayKey: Stmt_SetupCols failed", [&](int32_t h) {
        return SQLPrimaryKeys(h, text(q), kNts, text(o), kNts, text(t), kNts);
    }, [&](void* x) {
        return xSQLPrimaryKeys(x, q.u(), kNts, o.u(), kNts, t.u(), kNts);
    });
}

int16_t SvrTablePrivileges(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    CatText q(msg), o(msg), t(msg);
    return Catalog(s, id, handle, "SvrTablePrivileges: Stmt_SetupCols failed", [&](int32_t h) {
        return SQLTablePrivileges(h, text(q), kNts, text(o), kNts, text(t), kNts);
    }, [&](void* x) {
        return xSQLTablePrivileges(x, q.u(), kNts, o.u(), kNts, t.u(), kNts);
    });
}

int16_t SvrColumnPrivileges(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    // The fourth text is the column name, which the table privileges request does not have.
    CatText q(msg), o(msg), t(msg), col(msg);
    return Catalog(s, id, handle, "SvrColumnPrivileges: Stmt_SetupCols failed", [&](int32_t h) {
        return SQLColumnPrivileges(h, text(q), kNts, text(o), kNts, text(t), kNts, text(col), kNts);
    }, [&](void* x) {
        return xSQLColumnPrivileges(x, q.u(), kNts, o.u(), kNts, t.u(), kNts, col.u(), kNts);
    });
}

