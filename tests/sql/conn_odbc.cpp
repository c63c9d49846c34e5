// conn_odbc.cpp - the script runner's connection through the driver manager (conn_odbc.h). The
// manager speaks the platform's ODBC widths (64-bit SQLLEN); the runner's own values are small.
#include "tests/sql/conn_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// Carries the same runner calls through the ODBC driver manager to a server. The manager's
// statement handles are pointers, so the runner gets small integer ids instead, which are
// positions in the connection's handle list and are turned back into handles on each statement
// call. Results the manager writes in its own types land in local variables of those types first
// and are then converted to the runner's. The environment is shared by the connections of the
// process; handles and parameter buffers belong to each connection.
SQLHENV g_env = SQL_NULL_HENV;

class OdbcConn : public SqlConn {
public:
    OdbcConn() {
        if (g_env == SQL_NULL_HENV) SQLAllocEnv(&g_env);
        SQLAllocConnect(g_env, &dbc_);
    }
    ~OdbcConn() override {
        // Drops the statements and closes an open session, which must happen before the connection
        // handle can be freed; after an earlier Disconnect it does nothing more.
        Disconnect();
        SQLFreeConnect(dbc_);
    }
    // DSN, UID and PWD go as they are; the other items are the connection's directive string,
    // which a client hands the server in the GRANT/REVOKE user field after "$$QNUSER:".
    int Connect(const std::string& cs) override {
        std::string login, directive;
        SqlSplitConnect(cs, &login, &directive);
        // A directive of "X=1;Y=2" is sent as GR_UID={$$QNUSER:X=1;Y=2}; where the braces keep its
        // semicolons from splitting the connect string. The item is appended without a separator,
        // so the login part must be empty or already end in a semicolon.
        if (!directive.empty()) login += "GR_UID={$$QNUSER:" + directive + "};";
        SQLCHAR out[1024];
        SQLSMALLINT len = 0;
        // With no window and SQL_DRIVER_NOPROMPT, an incomplete connect string fails instead of
        // opening a dialog, which a script run could not answer.
        const int rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)login.c_str(), SQL_NTS, out, sizeof out, &len,
                                        SQL_DRIVER_NOPROMPT);
        connected_ = rc == 0 || rc == 1;
        return rc;
    }
    int Disconnect() override {
        for (SQLHSTMT h : stmts_) SQLFreeStmt(h, SQL_DROP);
        // Clearing the list makes the old ids invalid, and numbering starts again at 0 with the
        // next AllocStmt.
        stmts_.clear();
        if (!connected_) return 0;
        connected_ = false;
        return SQLDisconnect(dbc_);
    }
    int AllocStmt(int* id) override {
        SQLHSTMT h = SQL_NULL_HSTMT;
        const int rc = SQLAllocStmt(dbc_, &h);
        if (rc == 0) {
            // The id is the position just filled: 0 for the first statement, 2 for the third. Ids
            // are thus never negative, which leaves negative numbers free to mean the connection
            // in Errors.
            stmts_.push_back(h);
            *id = static_cast<int>(stmts_.size() - 1);
        }
        return rc;
    }
    int SetConnectOption(int option, long value) override {
        return SQLSetConnectOption(dbc_, static_cast<SQLUSMALLINT>(option), static_cast<SQLULEN>(value));
    }
    int SetStmtOption(int id, int option, long value) override {
        return SQLSetStmtOption(S(id), static_cast<SQLUSMALLINT>(option), static_cast<SQLULEN>(value));
    }
    int Prepare(int id, const std::string& sql) override {
        return SQLPrepare(S(id), (SQLCHAR*)sql.data(), static_cast<SQLINTEGER>(sql.size()));
    }
    // ExecuteAsksForData is not overridden in this class, so the base class's answer holds for how
    // data at execution begins.
    int Execute(int id) override { return SQLExecute(S(id)); }
    int BindParam(int id, int number, int ctype, int sqltype, uint32_t precision, int scale, const SqlValue& value,
                  bool at_exec) override {
        // The manager and driver keep the addresses of this entry's text and length until
        // execution; a map entry stays where it is when other parameters are added.
        Param& p = params_[{id, number}];
        p.text = value ? SqlParamBytes(ctype, *value) : std::string();
        // The at-execution mark wins over a value, and a missing value becomes the NULL mark. The
        // field is a SQLLEN because it is read through a pointer of that width.
        p.length = at_exec ? SQL_DATA_AT_EXEC : value ? static_cast<SQLLEN>(p.text.size()) : SQL_NULL_DATA;
        return SQLBindParameter(S(id), static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, static_cast<SQLSMALLINT>(ctype),
                                static_cast<SQLSMALLINT>(sqltype), precision, static_cast<SQLSMALLINT>(scale),
                                p.text.data(), static_cast<SQLLEN>(p.text.size()), &p.length);
    }
    int ParamData(int id) override {
        SQLPOINTER token = nullptr;
        return SQLParamData(S(id), &token);
    }
    int PutData(int id, const SqlValue& piece) override {
        return piece ? SQLPutData(S(id), (SQLPOINTER)piece->data(), static_cast<SQLLEN>(piece->size()))
                     : SQLPutData(S(id), nullptr, SQL_NULL_DATA);
    }
    int NumResultCols(int id, int* count) override {
        SQLSMALLINT n = 0;
        const int rc = SQLNumResultCols(S(id), &n);
        *count = n;
        return rc;
    }
    int DescribeCol(int id, int column, SqlColDesc* out) override {
        SQLCHAR name[256] = "";
        SQLSMALLINT len = 0, type = 0, scale = 0, nullable = 0;
        // The manager writes a full SQLULEN here, so the precision is received at that width and
        // narrowed to the runner's 32 bits afterwards.
        SQLULEN precision = 0;
        const int rc = SQLDescribeCol(S(id), static_cast<SQLUSMALLINT>(column), name, sizeof name, &len, &type,
                                      &precision, &scale, &nullable);
        *out = SqlColDesc{reinterpret_cast<char*>(name), type, static_cast<uint32_t>(precision), scale, nullable};
        return rc;
    }
    int Fetch(int id) override { return SQLFetch(S(id)); }
    int ExtendedFetch(int id, int orientation, int offset) override {
        SQLULEN rows = 0;
        // One status entry serves a rowset of one row; a larger rowset would need an array.
        SQLUSMALLINT status = 0;
        return SQLExtendedFetch(S(id), static_cast<SQLUSMALLINT>(orientation), offset, &rows, &status);
    }
    // Reads text in pieces of up to 4095 characters until the code is 0 or SQL_NO_DATA. Code 1
    // means that more may follow, so it continues the loop and is not passed on; a NULL ends it at
    // once with an empty optional.
    int GetData(int id, int column, SqlValue* out) override {
        std::string value;
        char buf[4096];
        for (;;) {
            SQLLEN len = 0;
            const int rc = SQLGetData(S(id), static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, buf, sizeof buf, &len);
            if (rc == SQL_NO_DATA) break;
            if (rc != 0 && rc != 1) return rc;
            if (len == SQL_NULL_DATA) {
                *out = std::nullopt;
                return 0;
            }
            // The indicator of a truncated piece counts what was still to be read, or may give no
            // total at all, so the NUL decides how much is appended.
            value.append(buf, strnlen(buf, sizeof buf));
            if (rc == 0) break;
        }
        *out = value;
        return 0;
    }
    int RowCount(int id, int32_t* count) override {
        // Passing the caller's 32-bit count directly would let a 64-bit SQLLEN be written over it
        // and past its end.
        SQLLEN n = 0;
        const int rc = SQLRowCount(S(id), &n);
        *count = static_cast<int32_t>(n);
        return rc;
    }
    // Naming the connection beside the shared environment limits the commit or rollback to this
    // connection.
    int Transact(bool commit) override { return SQLTransact(g_env, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK); }
    int FreeStmt(int id, int option) override { return SQLFreeStmt(S(id), static_cast<SQLUSMALLINT>(option)); }
    int Cancel(int id) override { return SQLCancel(S(id)); }
    int SetCursorName(int id, const std::string& name) override {
        return SQLSetCursorName(S(id), (SQLCHAR*)name.c_str(), static_cast<SQLSMALLINT>(name.size()));
    }
    int SetPos(int id, int row, int operation) override {
        return SQLSetPos(S(id), static_cast<SQLSETPOSIROW>(row), static_cast<SQLUSMALLINT>(operation), SQL_LOCK_NO_CHANGE);
    }
    // The client library passes the private information type to the server as it is.
    int Escape(const std::string& command, std::string* reply) override {
        char buf[4096] = {};
        // The command travels in the same buffer that receives the reply, so it is copied in first
        // and cut at 4095 bytes.
        std::snprintf(buf, sizeof buf, "%s", command.c_str());
        SQLSMALLINT len = 0;
        const int rc = SQLGetInfo(dbc_, 1001, buf, sizeof buf, &len);
        *reply = buf;
        return rc;
    }
    std::vector<SqlDiag> Errors(int id) override {
        std::vector<SqlDiag> out;
        for (int n = 0; n < 20; ++n) {
            SQLCHAR state[6] = "", message[600] = "";
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            // Exactly one level is asked: the connection for a negative id, otherwise the
            // statement. An id that S does not know leaves both handles null, and the
            // environment's diagnostics are read instead.
            if (SQLError(g_env, id < 0 ? dbc_ : SQL_NULL_HDBC, id < 0 ? SQL_NULL_HSTMT : S(id), state, &native, message,
                         sizeof message, &len) != 0)
                break;
            // "[M][D][S]No table" becomes "No table", so that scripts can expect the same text
            // here as from the in-process connection.
            std::string text = reinterpret_cast<char*>(message);
            // The text follows the bracketed names of the manager, the driver and the server.
            for (size_t at; !text.empty() && text[0] == '[' && (at = text.find(']')) != std::string::npos;) text.erase(0, at + 1);
            out.push_back(SqlDiag{reinterpret_cast<char*>(state), native, text});
        }
        return out;
    }

private:
    struct Param {
        std::string text;
        SQLLEN length = 0;
    };
    // Turns a runner id into the manager's handle. An id outside the list gives the null handle,
    // which the manager rejects with an invalid-handle code, so a wrong id in a script never reads
    // past the vector.
    SQLHSTMT S(int id) { return id >= 0 && static_cast<size_t>(id) < stmts_.size() ? stmts_[id] : SQL_NULL_HSTMT; }
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    // Positions are the ids handed out, so entries must not be erased or reordered while the
    // connection is in use; FreeStmt leaves them in place.
    std::vector<SQLHSTMT> stmts_;
    std::map<std::pair<int, int>, Param> params_;
};

}  // namespace

std::unique_ptr<SqlConn> SqlOdbcConn() { return std::make_unique<OdbcConn>(); }
