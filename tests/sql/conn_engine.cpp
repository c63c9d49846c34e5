// conn_engine.cpp - the script runner's in-process connection: the engine's call interface on
// integer handles, in the runner's own process.
#include "tests/sql/conn_engine.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/api/con.h"
#include "engine/api/getinfo.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqlconnect.h"
#include "engine/api/sqldesc.h"
#include "engine/api/sqlexec.h"

namespace {

// Runs the script runner's calls straight against the engine in this process, on the engine's own
// integer handles. A connection goes through Connect, AllocStmt, Prepare with optional binding,
// Execute and the fetch calls, and Errors then reads the diagnostics of a failed step. The
// environment handle is shared by the connections of the process, while each connection keeps its
// statement handles for clean-up and owns the parameter buffers the engine reads at execution.
// Return codes are the numeric ODBC ones: 0 success, 1 success with information, 100 no data.
int32_t g_env = 0;

class EngineConn : public SqlConn {
public:
    EngineConn() {
        if (g_env == 0) SQLAllocEnv(&g_env);
        SQLAllocConnect(g_env, &dbc_);
    }
    // Statements go first, then the session, then the connection handle. After an earlier
    // Disconnect the list is empty and the flag is false, so just the handle is left to free. The
    // parameter buffers are members and so outlive the statements dropped here.
    ~EngineConn() override {
        for (int32_t h : stmts_) SQLFreeStmt(h, SQL_FREE_DROP);
        if (connected_) SQLDisconnect(dbc_);
        SQLFreeConnect(dbc_);
    }
    // As the server does for its client: DSN, UID and PWD are the login; the other items of the
    // connect string are the connection's directive string.
    int Connect(const std::string& cs) override {
        std::string login, directive;
        SqlSplitConnect(cs, &login, &directive);
        // The directive string has to be in place before SQLDriverConnect runs, so it is set on
        // the connection object while the handle is still unconnected.
        if (CON* con = CON_Deref(dbc_)) CON_SetUserMsg(con, directive.c_str());
        char out[1024];
        int16_t len = 0;
        const int rc = SQLDriverConnect(dbc_, nullptr, login.c_str(), SQL_NUL_TERMINATED, out, sizeof out, &len, 0);
        // A connect that succeeds with information (1) is a live session too and must be
        // disconnected later.
        connected_ = rc == 0 || rc == 1;
        return rc;
    }
    int Disconnect() override {
        for (int32_t h : stmts_) SQLFreeStmt(h, SQL_FREE_DROP);
        stmts_.clear();
        if (!connected_) return 0;
        // Cleared before the call, so that the destructor does not disconnect a second time even
        // if this one fails.
        connected_ = false;
        return SQLDisconnect(dbc_);
    }
    int AllocStmt(int* id) override {
        int32_t h = 0;
        const int rc = SQLAllocStmt(dbc_, &h);
        if (rc == 0) {
            // The handle is recorded for clean-up and doubles as the id the caller uses; on any
            // code but 0 the caller's id stays untouched.
            stmts_.push_back(h);
            *id = h;
        }
        return rc;
    }
    int SetConnectOption(int option, long value) override {
        return SQLSetConnectOption(dbc_, static_cast<uint16_t>(option), static_cast<uintptr_t>(value));
    }
    int SetStmtOption(int id, int option, long value) override {
        return SQLSetStmtOption(id, static_cast<uint16_t>(option), static_cast<uint32_t>(value));
    }
    int Prepare(int id, const std::string& sql) override { return SQLPrepare(id, sql.c_str(), static_cast<int32_t>(sql.size())); }
    int Execute(int id) override { return SQLExecute(id); }
    int BindParam(int id, int number, int ctype, int sqltype, uint32_t precision, int scale, const SqlValue& value,
                  bool at_exec) override {
        // Map entries do not move when others are added, so the addresses of the text and length
        // given to the engine stay valid until execution. Binding the same number again reuses the
        // entry and passes its addresses anew.
        Param& p = params_[{id, number}];   // the engine reads the buffer at execution
        p.text = value ? SqlParamBytes(ctype, *value) : std::string();
        // -2 is ODBC's data-at-execution mark and -1 its NULL mark. A three-byte value gives 3, no
        // value gives -1, and at_exec gives -2 even when a value came with it.
        p.length = at_exec ? -2 : value ? static_cast<int32_t>(p.text.size()) : -1;
        return SQLBindParameter(id, static_cast<uint16_t>(number), 1, static_cast<int16_t>(ctype),
                                static_cast<int16_t>(sqltype), precision, static_cast<int16_t>(scale),
                                p.text.data(), static_cast<int32_t>(p.text.size()), &p.length);
    }
    int ParamData(int id) override {
        // The token that names the wanted parameter is dropped; the caller learns from the return
        // code alone whether data is still asked for.
        void* token = nullptr;
        return SQLParamData(id, &token);
    }
    bool ExecuteAsksForData() const override { return false; }   // SQLParamData starts it
    int PutData(int id, const SqlValue& piece) override {
        // An empty piece goes with length 0 and so stays distinct from NULL, which goes as -1.
        return piece ? SQLPutData(id, piece->data(), static_cast<int32_t>(piece->size())) : SQLPutData(id, nullptr, -1);
    }
    int NumResultCols(int id, int* count) override {
        int16_t n = 0;
        const int rc = SQLNumResultCols(id, &n);
        *count = n;
        return rc;
    }
    int DescribeCol(int id, int column, SqlColDesc* out) override {
        char name[256] = "";
        int16_t len = 0, type = 0, scale = 0, nullable = 0;
        uint32_t precision = 0;
        const int rc = SQLDescribeCol(id, static_cast<uint16_t>(column), name, sizeof name, &len, &type, &precision,
                                      &scale, &nullable);
        *out = SqlColDesc{name, type, precision, scale, nullable};
        return rc;
    }
    int Fetch(int id) override { return SQLFetch(id); }
    int ExtendedFetch(int id, int orientation, int offset) override {
        uint32_t rows = 0;
        // There is room for one row's status, so the call relies on a rowset size of 1.
        uint16_t status = 0;
        return SQLExtendedFetch(id, static_cast<uint16_t>(orientation), offset, &rows, &status);
    }
    // Collects a column as text, piece by piece, until the engine reports the end. A
    // 5000-character value comes as 4095 characters with code 1, then 905 with code 0. The caller
    // gets 0 for a complete value or a NULL, and other codes unchanged with the output untouched.
    int GetData(int id, int column, SqlValue* out) override {
        std::string value;
        char buf[4096];
        for (;;) {
            int32_t len = 0;
            const int rc = SQLGetData(id, static_cast<uint16_t>(column), SQL_C_CHAR_CODE, buf, sizeof buf, &len);
            if (rc == 100) break;   // the whole value was read by earlier pieces
            if (rc != 0 && rc != 1) return rc;
            if (len == -1) {
                *out = std::nullopt;
                return 0;
            }
            // After a cut-off piece len tells the length still available, not what the buffer
            // holds, so the piece is measured by its terminating NUL.
            value.append(buf, strnlen(buf, sizeof buf));
            if (rc == 0) break;
        }
        *out = value;
        return 0;
    }
    int RowCount(int id, int32_t* count) override { return SQLRowCount(id, count); }
    int Transact(bool commit) override { return SQLTransact(g_env, dbc_, commit ? 0 : 1); }
    int FreeStmt(int id, int option) override { return SQLFreeStmt(id, static_cast<uint16_t>(option)); }
    int Cancel(int id) override { return SQLCancel(id); }
    int SetCursorName(int id, const std::string& name) override {
        return SQLSetCursorName(id, name.c_str(), static_cast<int16_t>(name.size()));
    }
    int SetPos(int id, int row, int operation) override {
        return SQLSetPos(id, static_cast<uint16_t>(row), static_cast<uint16_t>(operation), 0);
    }
    int Escape(const std::string& command, std::string* reply) override {
        char buf[4096] = {};
        // One buffer carries the command in and the reply out, so it must be filled before the
        // call; a command over 4095 bytes is cut.
        std::snprintf(buf, sizeof buf, "%s", command.c_str());
        int16_t len = 0;
        const int rc = SQLGetInfo(dbc_, INFO_ESCAPE, buf, sizeof buf, &len);
        *reply = buf;
        return rc;
    }
    // A negative id asks for the connection's diagnostics, any other for that statement's. Each
    // SQLError call takes the next record, so the loop drains them until none is left or 20 are
    // read.
    std::vector<SqlDiag> Errors(int id) override {
        std::vector<SqlDiag> out;
        for (int n = 0; n < 20; ++n) {
            char state[6] = "", message[600] = "";
            int32_t native = 0;
            int16_t len = 0;
            if (SQLError(0, id < 0 ? dbc_ : 0, id < 0 ? 0 : id, state, &native, message, sizeof message, &len) != 0) break;
            // "[A][B]No table" becomes "No table". Stripping stops at the first character that is
            // not an opening bracket, so brackets further inside the message survive.
            std::string text = message;
            // The text follows the bracketed product names, as over the wire.
            for (size_t at; !text.empty() && text[0] == '[' && (at = text.find(']')) != std::string::npos;) text.erase(0, at + 1);
            out.push_back(SqlDiag{state, native, text});
        }
        return out;
    }

private:
    // The bytes and length indicator of one bound parameter, kept together because the engine
    // holds pointers to both.
    struct Param {
        std::string text;
        int32_t length = 0;
    };
    int32_t dbc_ = 0;
    bool connected_ = false;
    std::vector<int32_t> stmts_;
    std::map<std::pair<int, int>, Param> params_;
};

}  // namespace

// Each call gives a new, unconnected object that the caller owns.
std::unique_ptr<SqlConn> SqlEngineConn() { return std::make_unique<EngineConn>(); }
