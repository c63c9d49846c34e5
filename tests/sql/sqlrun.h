// sqlrun.h - the SQL script runner: reads a script of statements and what each must give, runs
// them through a connection interface and reports every difference with the script's name and
// line. The same scripts run in-process (the engine's call interface on integer handles) and over
// the wire (a driver manager, libqnodbc and orvexsd); each way is one implementation of SqlConn.
//
// Script format (one item a line; blank lines and lines starting "--" or "#" are skipped):
//   A statement: text up to a line ending in ";" (the ";" is dropped). It is prepared and
//   executed (or only prepared after ".prepare"). Its expectations follow on lines starting ">":
//     > ok                        succeeds (0 or 1); the default when no outcome line is given
//     > error STATE [NATIVE] [TEXT...]   fails (-1) at prepare, execute or, for a result set,
//                                 while its rows are fetched; the first diagnostic has this state,
//                                 and the native number and a text fragment when given
//     > warning STATE             answers 1 with this state first
//     > nodata                    answers 100
//     > count N                   SQLRowCount gives N
//     > row V | V | ...           the next row of the result, in order
//     > sorted                    rows are compared after sorting both sides
//     > cols N                    the result has N columns
//     > col I NAME TYPE PREC SCALE [NULLABLE]   SQLDescribeCol of column I
//     > still                     the call answered 2 (still executing) at least once (".async")
//     > open                      the cursor is left open, unread, for ".fetch" lines
//   A statement with a result set is fetched to its end and every row compared with the "> row"
//   lines: no row lines means no rows. Values are text from SQLGetData; NULL is the null value;
//   "..." is an exact text (\" and \\ inside); an unquoted value is compared with the actual
//   value's trailing blanks removed.
//   Directives, starting ".":
//     .connect NAME [DIRECTIVES]  opens connection NAME (directive items "K=V;..." added to the
//                                 connect string) and makes it current; ".use NAME" switches
//     .disconnect                 ends the current connection
//     .stmt NAME                  switches the current statement of the connection (made on use)
//     .connopt OPTION VALUE       SQLSetConnectOption; ".stmtopt OPTION VALUE" for the statement
//     .param N CTYPE SQLTYPE PREC SCALE = VALUE   binds parameter N (VALUE as in rows; "DAE a b"
//                                 sends the pieces at execution; "NULL" binds null)
//     .resetparams                SQLFreeStmt(RESET_PARAMS)
//     .prepare                    the next statement is only prepared; ".execute" runs it
//     .fetch ORIENTATION [OFFSET] one SQLExtendedFetch (next first last prior absolute relative);
//                                 "> row" or "> nodata" follows
//     .async                      the next statement or ".execute" repeats while it answers 2
//     .commit, .rollback          SQLTransact on the current connection
//     .close                      SQLFreeStmt(CLOSE)
//     .cancel                     SQLCancel
//     .cursorname NAME            SQLSetCursorName
//     .setpos ROW OPERATION       SQLSetPos (expectations as for a statement)
//     .include FILE               the lines of FILE, beside the script, in place of this one
//                                 (read before the script is split into items; line numbers
//                                 then count the included lines too)
//     .place FILE                 copies FILE (a path from the script's directory) into the data
//                                 directory under its own name, mode 0600: hand-made data files
//     .escape COMMAND             runs an escape command (SQLGetInfo 1001) on the connection;
//                                 "> reply TEXT" says a fragment of its reply
//     .runtime [kvt]              a stand-in business-language runtime for the rest of the run:
//                                 its lock tables on the ZMR lock manager's own keys, or with
//                                 "kvt" a KVT lock server where its clients look for one (such
//                                 scripts hold the resource lock of those keys); at the top of a
//                                 script it is made before the first connect
//     .lock NAME FIRST LAST       a runtime job holds a record lock on bytes FIRST-LAST of the
//                                 file whose lock name is NAME; ".unlock" lets every one go
//     .runtime file, .runtime read, .runtime locks   a runtime program's own view of the files
//                                 and locks (runtime.h); "> row" lines say what it must find,
//                                 as for a statement
//     .file NAME                  the data directory's file NAME holds the "> text FRAGMENT"
//                                 lines that follow, in their order (what a plug-in wrote)
//   Settings of the data source: lines "-- ini: KEY=VALUE" at the top of a script go into the
//   server INI's section of the data source before the dictionary is made (SqlScriptSettings);
//   lines "-- global ini: KEY=VALUE" go into its [Configuration Settings]. In a value,
//   "@SWL_PLUGIN@" is the path of the stand-in change-capture plug-in, which writes what it is
//   sent to the data directory's plugin.log.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct SqlDiag {
    std::string state;
    int32_t native = 0;
    std::string text;   // without the product's bracketed prefix
};

struct SqlColDesc {
    std::string name;
    int sqltype = 0;
    uint32_t precision = 0;
    int scale = 0;
    int nullable = 0;
};

using SqlValue = std::optional<std::string>;   // nullopt: NULL

// One connection and its statements, numbered by the implementation. Every call answers the
// ODBC return code (0, 1, 2, 99, 100, -1, -2).
class SqlConn {
public:
    virtual ~SqlConn() = default;
    virtual int Connect(const std::string& connect_string) = 0;   // "DSN=..;UID=..;PWD=..;..."
    virtual int Disconnect() = 0;
    virtual int AllocStmt(int* id) = 0;
    virtual int SetConnectOption(int option, long value) = 0;
    virtual int SetStmtOption(int id, int option, long value) = 0;
    virtual int Prepare(int id, const std::string& sql) = 0;
    virtual int Execute(int id) = 0;
    virtual int BindParam(int id, int number, int ctype, int sqltype, uint32_t precision, int scale,
                          const SqlValue& value, bool at_exec) = 0;
    virtual int ParamData(int id) = 0;
    // Whether Execute answers 99 for parameters sent at execution (an ODBC driver does); where
    // it does not, the runner starts such an execution with ParamData.
    virtual bool ExecuteAsksForData() const { return true; }
    virtual int PutData(int id, const SqlValue& piece) = 0;
    virtual int NumResultCols(int id, int* count) = 0;
    virtual int DescribeCol(int id, int column, SqlColDesc* out) = 0;
    virtual int Fetch(int id) = 0;
    virtual int ExtendedFetch(int id, int orientation, int offset) = 0;
    virtual int GetData(int id, int column, SqlValue* out) = 0;   // as text
    virtual int RowCount(int id, int32_t* count) = 0;
    virtual int Transact(bool commit) = 0;
    virtual int FreeStmt(int id, int option) = 0;   // 0 close, 3 reset parameters
    virtual int Cancel(int id) = 0;
    virtual int SetCursorName(int id, const std::string& name) = 0;
    virtual int SetPos(int id, int row, int operation) = 0;
    // The pending diagnostics of the statement (id >= 0) or of the connection (id < 0).
    virtual std::vector<SqlDiag> Errors(int id) = 0;
    // An escape command through SQLGetInfo's private type 1001; its reply in *reply.
    virtual int Escape(const std::string& command, std::string* reply) = 0;
};

// A parameter value written in a script, as the bytes of its C type: 4 (32-bit integer), 5
// (16-bit integer), 8 (double) are converted from their text; other types keep the text.
std::string SqlParamBytes(int ctype, const std::string& text);

// A connect string split as a client library hands it over: the DSN, UID and PWD items (joined
// again, each ended by ";") and the others, the connection's directive string.
void SqlSplitConnect(const std::string& cs, std::string* login, std::string* directive);

// What a runtime line did: why not ("" done), and for a line that reads, the rows it found.
struct SqlRuntimeAnswer {
    std::string why;
    bool read = false;
    std::vector<std::vector<SqlValue>> rows;
};

// What a run connects to: the data source, the login, and how to make connections.
struct SqlTarget {
    std::string data_dir;   // where ".place" puts files (the server's working directory)
    std::string dsn = "test";
    std::string uid = "tester";
    std::string pwd;
    std::function<std::unique_ptr<SqlConn>()> make;
    // The ".runtime", ".lock" and ".unlock" lines (the line without its "."); called with "end"
    // when the script is over.
    std::function<SqlRuntimeAnswer(const std::string&)> runtime;
};

// Runs the script; writes one paragraph per difference to report. Answers the number of
// differences (a script that cannot be read or connected counts as one).
int SqlRunScript(const std::string& path, const SqlTarget& target, std::ostream& report);

// The "-- ini: KEY=VALUE" lines at the top of the script (before its first item), as INI lines;
// with tag "-- global ini:" those lines instead.
std::string SqlScriptSettings(const std::string& path, const std::string& tag = "-- ini:");

// The script text split into items, for the runner and its own tests.
struct SqlItem {
    int line = 0;
    std::string text;                  // statement text, or the directive line without "."
    bool directive = false;
    std::vector<std::string> expect;   // the ">" lines, without ">"
};
std::vector<SqlItem> SqlParseScript(const std::string& text, std::string* error);

// The words of a directive line: blanks separate them; "..." keeps blanks and takes \", \\ and
// \xNN (any byte, NUL too). False when a quote or an escape is left open.
bool SqlQuotedWords(const std::string& line, std::vector<std::string>* words);

// One row value in script form read back: NULL, "exact" or plain; false when badly quoted.
struct SqlExpected {
    SqlValue value;
    bool exact = false;
};
bool SqlParseRow(const std::string& text, std::vector<SqlExpected>* out);
