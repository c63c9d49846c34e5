// client.h - records and internal calls of the client library libqnodbc.
// The library is an ODBC 2 driver: an environment holds connections, a connection holds
// statements, and every call that needs the server is one request/reply exchange on the
// connection's Msg (common/msg.h). The exported ODBC entry points (odbcexp.cpp) check the handle
// and convert the 64-bit quantities of the ODBC interface to the 32-bit ones used here and on
// the wire; everything else lives in namespace qncli so that no name of a driver manager or of
// the engine ever stands in for the library's own. The library is single-threaded per handle and
// keeps no module-wide mutable state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/msg.h"

namespace qncli {

constexpr const char* kClientRevno = "5.00.0000";
constexpr int kDefaultPort = 5819;
constexpr uint16_t kFrameSize = 4000;        // connection Msg, both directions; HELLO announces it
constexpr uint16_t kFetchRcv = 32767;        // every fetch receive buffer: takes any server block
constexpr uint16_t kProtocolLevel = 300;
constexpr int kMinServerRev = 300;

// Request ids.
enum : uint16_t {
    ID_ALLOCSTMT = 3, ID_CANCEL = 5, ID_COLATTRIBUTES = 6, ID_CONNECT = 7, ID_DESCRIBECOL = 8,
    ID_DISCONNECT = 9, ID_EXECDIRECT = 11, ID_EXECUTE = 12, ID_FETCH = 13, ID_FREESTMT = 16,
    ID_GETCURSORNAME = 17, ID_PREPARE = 19, ID_ROWCOUNT = 20, ID_SETCURSORNAME = 21,
    ID_TRANSACT = 23, ID_GETVER = 24, ID_COLUMNS = 40, ID_GETCONNECTOPTION = 42, ID_GETINFO = 45,
    ID_GETSTMTOPTION = 46, ID_GETTYPEINFO = 47, ID_SETCONNECTOPTION = 50, ID_SETSTMTOPTION = 51,
    ID_SPECIALCOLUMNS = 52, ID_STATISTICS = 53, ID_TABLES = 54, ID_COLUMNPRIVILEGES = 56,
    ID_DESCRIBEPARAM = 58, ID_EXTENDEDFETCH = 59, ID_PRIMARYKEYS = 65, ID_SETPOS = 68,
    ID_TABLEPRIVILEGES = 70, ID_HELLO = 1001,
};

// Last error of a record (no chain).
struct ErrRec {
    int32_t native = 0;
    char state[6] = "00000";
    char text[256] = "";
};
// Library error: the text gets the library's prefix.
void LogErr(ErrRec* e, int32_t native, const char* state, const char* text);
void ClearErr(ErrRec* e);

struct Dbc;
struct Stmtbuf;

struct CltEnv {
    void* self;
    Dbc* conns = nullptr;
    bool net_init = false;
    ErrRec err;
};

struct Dbc {
    void* self;
    CltEnv* env = nullptr;
    uint32_t svr_handle = 0;
    Dbc* next = nullptr;
    int use = 0;
    char dsn[251] = "";
    char uid[21] = "";
    char host[257] = "";
    int port = kDefaultPort;
    int timeout = 0;
    char options[32] = "MTENG=RW";
    Msg* msg = nullptr;
    Stmtbuf* stmts = nullptr;
    int state = 1;                // 1 allocated, 2 connected
    uint32_t noscan = 0;
    ErrRec err;
    uint16_t svr_level = 0;
    uint32_t svr_flags = 0;
    char dec_sep = '.';
    char svr_revision[64] = "";   // from the last GETVER
};

// One bound parameter.
struct CltParam {
    bool set = false;
    int16_t ctype = 0;
    int16_t sqltype = 0;
    uint32_t precision = 0;
    int16_t scale = 0;
    void* value = nullptr;
    int64_t* ind = nullptr;       // the application's length/indicator (SQLLEN)
    bool supplied = false;        // data at execution received
    bool supplied_null = false;
    std::string data;             // data at execution, all chunks
};

// One result column: its description, its binding and the value of the current row.
struct CltColumn {
    int16_t svr_ctype = 0;
    int16_t sqltype = 0;
    bool bound = false;
    int16_t ctype = 0;
    void* buf = nullptr;
    int64_t size = 0;
    int64_t* ind = nullptr;
    int32_t len = -1;             // value of the current row; -1 NULL
    std::string value;
    int64_t offset = 0;           // bytes already handed out by SQLGetData
    bool drained = false;         // SQLGetData has handed out the whole value
};

struct Stmtbuf {
    void* self;
    Stmtbuf* next = nullptr;
    Dbc* dbc = nullptr;
    uint32_t svr_handle = 0;
    int use = 0;
    int state = 1;                // 1 allocated, 2 prepared, 3 executed, 4 fetched
    uint32_t noscan = 0;
    uint32_t cursor_type = 0;
    ErrRec err;
    Msg* fetch = nullptr;         // fetch receive buffer on the connection's socket
    int16_t last_fetch = 0;
    std::vector<CltColumn> cols;
    uint16_t ncols = 0;
    uint16_t nparams_svr = 0;
    std::vector<CltParam> params;
    int need_data = 0;            // parameter that SQLParamData reported, 0 when none
    bool pending_direct = false;  // the data-at-execution values complete an SQLExecDirect
    std::string direct_text;
    uint32_t fetch_count = 0;
    int last_getdata_col = 0;
};

// A 64-bit ODBC quantity fits the wire's 32 bits unsigned or as a sign-extended negative value.
inline bool Fits32(uint64_t v) {
    const int64_t sv = static_cast<int64_t>(v);
    return v <= 0xFFFFFFFFull || (sv < 0 && sv >= INT32_MIN);
}
inline bool FitsI32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Handle checks: a live record's first word holds its own address.
template <typename T>
T* Live(void* h) {
    return h && static_cast<T*>(h)->self == h ? static_cast<T*>(h) : nullptr;
}

// ---- connection (client.cpp) ----
int16_t AllocEnv(CltEnv** out);
int16_t AllocConnect(CltEnv* env, Dbc** out);
int16_t DriverConnect(Dbc* d, const char* in, int32_t in_len, char* out, int32_t out_size, int32_t* out_len);
int16_t Connect(Dbc* d, const char* dsn, int32_t dsn_len, const char* uid, int32_t uid_len, const char* pwd, int32_t pwd_len);
int16_t BrowseConnect(Dbc* d, char* out, int32_t out_size, int32_t* out_len);
int16_t SetConnectOption(Dbc* d, uint16_t option, uint64_t value);
int16_t GetConnectOption(Dbc* d, uint16_t option, void* value);
int16_t Transact(Dbc* d, uint16_t type);
// Asks the server for its revision text (GETVER), kept in the connection record.
int16_t GetVersion(Dbc* d);
int16_t Disconnect(Dbc* d);
int16_t FreeConnect(Dbc* d);
int16_t FreeEnv(CltEnv* e);
int16_t Error(CltEnv* e, Dbc* d, Stmtbuf* s, char* state, int32_t* native, char* text, int32_t size, int32_t* len);

// Connect-string and ODBC.INI helpers.
bool GetParamValue(const char* string, const char* name, char* out, size_t size);
int IniProfileString(const char* section, const char* key, const char* def, char* out, size_t size, const char* file);
// The ODBC.INI file that holds a data source's section.
std::string OdbcIniFile(const char* section);
bool IniHasSection(const char* section, const char* file);

// Exchanges. Each builds its request after the RequestHeader and reads what follows the reply
// header; a wire failure records the error (S1000 while the socket is open, else 08S01).
template <typename B, typename R>
int16_t ConnCall(Dbc* d, uint16_t id, B&& build, R&& read);
template <typename B, typename R>
int16_t StmtCall(Stmtbuf* s, uint16_t id, B&& build, R&& read);
void RcvHeader(Msg* m, uint16_t id, uint32_t* handle, int16_t* rc, ErrRec* err);
void ReadWireError(Msg* m, ErrRec* err);
void WireFailure(Msg* m, ErrRec* err);
void StmtWireFailure(Stmtbuf* s);
// A CHAR or BINARY CVar (its Len, then the value as a Buf) into out with DC_SLACK bytes to
// spare and a NUL; returns the length, -1 for NULL.
int32_t GetVarBytes(Msg* m, std::string& out);
// A text argument: a Str for a null-terminated text (-3), else a Buf of the given length.
void PutText(Msg* m, const char* text, int32_t len);

// ---- revision check (verscheck.cpp) ----
bool CheckVers(const char* revision);
std::string OldServerMessage(const char* revision);

// ---- statements (cltstmt.cpp) ----
int16_t AllocStmt(Dbc* d, Stmtbuf** out);
int16_t FreeStmt(Stmtbuf* s, uint16_t option);
void DropStmt(Stmtbuf* s);
int16_t SetStmtOption(Stmtbuf* s, uint16_t option, uint64_t value);
int16_t GetStmtOption(Stmtbuf* s, uint16_t option, void* value);
int16_t Prepare(Stmtbuf* s, const char* text, int32_t len);
int16_t SetParam(Stmtbuf* s, uint16_t number, int16_t ctype, int16_t sqltype, uint64_t precision, int16_t scale, void* value, int64_t* ind);
int16_t NumParams(Stmtbuf* s, int16_t* out);
int16_t SetCursorName(Stmtbuf* s, const char* name, int16_t len);
int16_t GetCursorName(Stmtbuf* s, char* out, int16_t size, int16_t* len);
int16_t Execute(Stmtbuf* s);
int16_t ExecDirect(Stmtbuf* s, const char* text, int32_t len);
int16_t ParamData(Stmtbuf* s, void** token);
int16_t PutData(Stmtbuf* s, const void* data, int64_t len);
int16_t Cancel(Stmtbuf* s);

// ---- fetch (stmtbuf.cpp) ----
void RcvColInfo(Msg* m, Stmtbuf* s);
void StmtCancelFetch(Stmtbuf* s);
int16_t BindCol(Stmtbuf* s, uint16_t col, int16_t ctype, void* buf, int64_t size, int64_t* ind);
int16_t Fetch(Stmtbuf* s);
int16_t ExtendedFetch(Stmtbuf* s, uint16_t type, int64_t row, uint64_t* count, uint16_t* status);
int16_t GetData(Stmtbuf* s, uint16_t col, int16_t ctype, void* buf, int64_t size, int64_t* ind);
int16_t SetPos(Stmtbuf* s, uint64_t row, uint16_t option, uint16_t lock);
// Copies the current value of a column into the caller's buffer in the C type asked for.
int16_t CopyCol(Stmtbuf* s, CltColumn& c, int16_t ctype, void* buf, int64_t size, int64_t* ind, bool continue_text);

// ---- catalog and information (cltinfo.cpp) ----
int16_t Catalog(Stmtbuf* s, uint16_t id, const char* const* texts, const int16_t* lens, int ntexts,
                const uint16_t* pre, int npre, const uint16_t* post, int npost);
int16_t GetInfo(Dbc* d, uint16_t type, void* buf, int16_t size, int16_t* len);
int16_t NumResultCols(Stmtbuf* s, int16_t* out);
int16_t DescribeCol(Stmtbuf* s, uint16_t col, char* name, int16_t size, int16_t* name_len, int16_t* type,
                    uint64_t* precision, int16_t* scale, int16_t* nullable);
int16_t DescribeParam(Stmtbuf* s, uint16_t par, int16_t* type, uint64_t* precision, int16_t* scale, int16_t* nullable);
int16_t ColAttributes(Stmtbuf* s, uint16_t col, uint16_t attr, void* buf, int16_t size, int16_t* len, int64_t* num);
int16_t RowCount(Stmtbuf* s, int64_t* out);

// ---- templates ----
template <typename B, typename R>
int16_t ConnCall(Dbc* d, uint16_t id, B&& build, R&& read) {
    Msg* m = d->msg;
    int16_t rc = -1;
    const bool ok = MsgExchange(m, [&] {
        MsgSndBegin(m);
        MsgPutShort(m, static_cast<int16_t>(id));
        MsgPutLong(m, static_cast<int32_t>(d->svr_handle));
        build(m);
        MsgSend(m);
        MsgRcvBegin(m);
        RcvHeader(m, id, &d->svr_handle, &rc, &d->err);
        read(m, rc);
    });
    if (!ok) {
        WireFailure(m, &d->err);
        return -1;
    }
    return rc;
}

template <typename B, typename R>
int16_t StmtCall(Stmtbuf* s, uint16_t id, B&& build, R&& read) {
    Msg* m = s->dbc->msg;
    if (!m) {
        LogErr(&s->err, 0, "08003", "Connection not open");
        return -1;
    }
    int16_t rc = -1;
    const bool ok = MsgExchange(m, [&] {
        MsgSndBegin(m);
        MsgPutShort(m, static_cast<int16_t>(id));
        MsgPutLong(m, static_cast<int32_t>(s->svr_handle));
        build(m);
        MsgSend(m);
        MsgRcvBegin(m);
        RcvHeader(m, id, &s->svr_handle, &rc, &s->err);
        read(m, rc);
    });
    if (!ok) {
        StmtWireFailure(s);
        return -1;
    }
    return rc;
}

}  // namespace qncli
