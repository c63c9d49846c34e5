// dm_test.cpp - libqnodbc loaded by the unixODBC driver manager, as applications use it: a
// throwaway odbcinst.ini and odbc.ini register the built library and a data source pointing at
// the scripted server; the session connects, executes, fetches and disconnects through the
// manager's entry points. Also checks that the library exports only ODBC entry points.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/valcodec.h"
#include "tests/support/fakesvr.h"
#include "tests/support/odbcini.h"

namespace {

// Runs complete sessions through the driver manager against a scripted server. SessionScript
// supplies the statements and their results, a Server answers them on its own port, and a
// ScratchIni built with that port makes the data source "qnfake" known, so the server has to exist
// before the ini. Three tests drive the same script from C calls, from isql and from Python, then
// compare both what the client saw and what the server logged. The last test starts no server and
// inspects the library's symbol table.
struct ScratchIni : OdbcIni {
    explicit ScratchIni(int port) : OdbcIni(QNODBC_PATH, port) {}
};

// Gives the first diagnostic record as state, blank and message. Only SQL_SUCCESS counts, so a
// message too long for the 300-byte buffer also shows as "(none)", because truncation returns
// SQL_SUCCESS_WITH_INFO.
std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    // A state is five characters, so six bytes leave room for its NUL.
    SQLCHAR state[6] = "", text[300] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len) != SQL_SUCCESS) return "(none)";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// Results are keyed by statement text, so the tests must send exactly these strings. "SELEC
// nonsense" has no entry, and the tests expect a syntax error for it.
fakesvr::Script SessionScript() {
    fakesvr::Script sc;
    fakesvr::Result r;
    // PRICE is declared with type 2 and yet its cells are text, which lets the tests see how a
    // client treats a number that travels as characters. The second row has NULL in the last two
    // columns.
    r.cols = {{"ID", SQL_C_LONG_CODE, 4}, {"NAME", SQL_C_CHAR_CODE, 12}, {"PRICE", SQL_C_CHAR_CODE, 2}, {"DAY", SQL_C_DATE_CODE, 9}};
    r.rows = {{fakesvr::Long(1), fakesvr::Text("apple"), fakesvr::Text("1.50"), fakesvr::Date(2024, 3, 1)},
              {fakesvr::Long(2), fakesvr::Text("pear"), fakesvr::Null(SQL_C_CHAR_CODE), fakesvr::Null(SQL_C_DATE_CODE)}};
    sc.sql["SELECT id, name, price, day FROM fruit"] = r;
    fakesvr::Result ins;
    // Ten parameters match the ten question marks and the ten values the Python session passes.
    // The row count of 1 is what that session prints.
    ins.nparams = 10;
    ins.rowcount = 1;
    sc.sql["INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"] = ins;
    fakesvr::Result memo;
    memo.nparams = 1;
    memo.cols = {{"MEMO", SQL_C_CHAR_CODE, -1}};
    // A long result text, whose length and content the Python session both checks.
    memo.rows = {{fakesvr::Text(std::string(5000, 'y'))}};
    sc.sql["SELECT memo FROM notes WHERE memo <> ?"] = memo;
    return sc;
}

TEST(DriverManager, ConnectExecuteFetchDisconnect) {
    fakesvr::Server srv(SessionScript());
    ScratchIni ini(srv.port());
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The ODBC version has to be set before a connection handle is allocated from the environment.
    // Version 3 also decides which form of SQLSTATE the manager reports.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const SQLRETURN crc = SQLConnect(dbc, (SQLCHAR*)"qnfake", SQL_NTS, (SQLCHAR*)"u", SQL_NTS, (SQLCHAR*)"p", SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(crc)) << Diag(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLExecDirect(st, (SQLCHAR*)"SELECT id, name, price, day FROM fruit", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, st);
    SQLSMALLINT ncols = 0;
    ASSERT_EQ(SQLNumResultCols(st, &ncols), SQL_SUCCESS);
    EXPECT_EQ(ncols, 4);
    SQLINTEGER id = 0;
    SQLLEN id_ind = 0;
    // Only the first column is bound, so each fetch refreshes id by itself. The other columns are
    // read with SQLGetData in ascending order after the bound one, the order ODBC guarantees
    // without driver extensions.
    ASSERT_EQ(SQLBindCol(st, 1, SQL_C_LONG, &id, 0, &id_ind), SQL_SUCCESS);
    std::vector<std::string> rows;
    // Declared outside the loop because its last value is needed afterwards: only SQL_NO_DATA
    // means that the rows ran out, while an error would end the loop too.
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) == SQL_SUCCESS) {
        char name[32], price[32];
        SQL_DATE_STRUCT day{};
        SQLLEN ind_name = 0, ind_price = 0, ind_day = 0;
        ASSERT_EQ(SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &ind_name), SQL_SUCCESS);
        ASSERT_EQ(SQLGetData(st, 3, SQL_C_CHAR, price, sizeof price, &ind_price), SQL_SUCCESS);
        ASSERT_EQ(SQLGetData(st, 4, SQL_C_TYPE_DATE, &day, sizeof day, &ind_day), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, st);
        // The indicator is tested before the buffer is used, since a NULL puts no text into price
        // and the array starts uninitialised.
        rows.push_back(std::to_string(id) + "|" + name + "|" + (ind_price == SQL_NULL_DATA ? "NULL" : price) + "|" +
                       (ind_day == SQL_NULL_DATA ? "NULL" : std::to_string(day.year) + "-" + std::to_string(day.month)));
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, st);
    EXPECT_EQ(rows, (std::vector<std::string>{"1|apple|1.50|2024-3", "2|pear|NULL|NULL"}));
    // A statement the server refuses: its diagnostic reaches the application.
    EXPECT_EQ(SQLFreeStmt(st, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"SELEC nonsense", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, st), "42000 Syntax error");   // the manager maps the ODBC 2 state for an ODBC 3 application
    // Handles go in the reverse order of their allocation, and the disconnect has to come before
    // the connection handle is freed.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    const auto log = srv.log();
    // An assertion and not an expectation, because the next line indexes the second log entry.
    ASSERT_GE(log.size(), 2u);
    // Compares only the first 38 characters, which end at the "o" after the password, so the
    // remainder of the entry is not checked.
    EXPECT_EQ(log[1].substr(0, 38), "CONNECT dsn='qnfake' uid='u' pwd='p' o");
    EXPECT_EQ(log.back(), "DISCONNECT 77");
}

// isql, the manager's own client, runs one query: rows as comma-separated lines.
TEST(DriverManager, IsqlSession) {
    // command -v finds the program without running it. A machine without isql skips the test
    // instead of failing it.
    if (std::system("command -v isql >/dev/null 2>&1") != 0) GTEST_SKIP() << "isql is not installed";
    fakesvr::Server srv(SessionScript());
    ScratchIni ini(srv.port());
    const std::string preload = SanitizerPreload();
    // The preload text stands directly before isql, so it applies to that command and not to
    // printf. Error output is merged in, which makes an isql complaint appear among the compared
    // lines.
    const std::string cmd = "printf 'SELECT id, name, price, day FROM fruit\\n' | " + preload +
                            "isql -b -d, qnfake u p 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        // For a line of nothing but blanks find_last_not_of returns npos, and npos + 1 wraps to 0,
        // so the whole line is erased and then dropped as empty.
        l.erase(l.find_last_not_of("\r\n ") + 1);
        if (!l.empty()) lines.push_back(l);
    }
    // The shell reports the status of the last command in the pipe, which is isql. pclose also
    // waits for it to end, so the session is over before the log is read.
    EXPECT_EQ(pclose(p), 0);
    // A NULL prints as an empty field: the second row has two, hence the two trailing commas.
    EXPECT_EQ(lines, (std::vector<std::string>{"1,apple,1.50,2024-03-01", "2,pear,,"}));
    EXPECT_EQ(srv.log().back(), "DISCONNECT 77");
}

// pyodbc through the system python: rows, a NULL, the description and a server error.
TEST(DriverManager, PyodbcSession) {
    // Actually imports the module, so a missing interpreter and a missing pyodbc both lead to a
    // skip.
    if (std::system("/usr/bin/python3 -c 'import pyodbc' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pyodbc";
    fakesvr::Server srv(SessionScript());
    ScratchIni ini(srv.port());
    const std::string script = ini.dir + "/session.py";
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before Python is started on it.
    std::ofstream(script) << "import pyodbc\n"
                             "c = pyodbc.connect('DSN=qnfake;UID=u;PWD=p', autocommit=True)\n"
                             "c.setencoding(encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
                             "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
                             "cur = c.cursor()\n"
                             "cur.execute('SELECT id, name, price, day FROM fruit')\n"
                             "print([d[0] for d in cur.description])\n"
                             "for r in cur.fetchall(): print(list(r))\n"
                             "import datetime, decimal\n"
                             "cur.execute('INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', 7, 2**40, 2.5,\n"
                             "            decimal.Decimal('12.34'), 'pear', datetime.date(2024, 3, 1),\n"
                             "            datetime.datetime(2024, 3, 1, 4, 5, 6), None, True, b'\\x01\\x02')\n"
                             "print(cur.rowcount)\n"
                             "v = cur.execute('SELECT memo FROM notes WHERE memo <> ?', 'z' * 1000).fetchone()[0]\n"
                             "print(len(v), v == 'y' * 5000)\n"
                             "try:\n"
                             "    cur.execute('SELEC nonsense')\n"
                             "except pyodbc.Error as e:\n"
                             "    print(e.args[0])\n"
                             "c.close()\n";
    // A Python traceback goes to standard error, so merging the streams makes it show up in the
    // comparison below.
    const std::string cmd = SanitizerPreload() + "/usr/bin/python3 " + script + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        l.erase(l.find_last_not_of("\r\n ") + 1);
        // Blank lines are kept here, unlike in the isql test, so unexpected empty output fails the
        // comparison.
        lines.push_back(l);
    }
    EXPECT_EQ(pclose(p), 0);
    std::remove(script.c_str());
    // PRICE is NUMERIC: pyodbc makes a Decimal of its text.
    EXPECT_EQ(lines, (std::vector<std::string>{"['ID', 'NAME', 'PRICE', 'DAY']",
                                               "[1, 'apple', Decimal('1.50'), datetime.date(2024, 3, 1)]",
                                               "[2, 'pear', None, None]", "1", "5000 True", "42000"}));
    // Every Python type arrives with its SQL type, C type and value.
    bool found = false;
    for (const auto& l : srv.log())
        if (!found && l.rfind("EXECUTE", 0) == 0) {
            // Only the first EXECUTE entry is compared. The memo query is executed later and would
            // not match this text.
            found = true;
            // Each bracket gives the position, SQL type/C type, precision and scale, and value.
            // 2**40 arrives as '1099511627776' under -5/1, so it travels as text, while the
            // integer 7 stays 4/4. The decimal 12.34 has four digits, two of them after the point,
            // hence p4,2.
            EXPECT_EQ(l, "EXECUTE 105 [1:4/4 p0,0 7] [2:-5/1 p0,0 '1099511627776'] [3:8/8 p15,0 2.5] "
                         "[4:2/1 p4,2 '12.34'] [5:12/1 p4,0 'pear'] [6:9/9 p10,0 2024-3-1] "
                         "[7:11/11 p19,0 2024-3-1 4:5:6] [8:12/1 p1,0 NULL] [9:-7/-7 p0,0 1] [10:-3/-2 p2,0 x'0102']");
        }
    // Without this the loop would pass silently if the log held no EXECUTE entry.
    EXPECT_TRUE(found);
    // A long text parameter arrives whole.
    const auto log = srv.log();
    // The quotes on both sides make the match exact: 999 or 1001 characters between them would not
    // be found. Both iterators come from the one local copy of the log.
    EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) {
                  return l.find("'" + std::string(1000, 'z') + "'") != std::string::npos;
              }), log.end());
    EXPECT_EQ(srv.log().back(), "DISCONNECT 77");
}

TEST(DriverManager, LibraryExportsOnlyOdbcEntryPoints) {
    // Lists the dynamic symbols that the library itself defines. If nm fails, its message arrives
    // as a line too and is counted as a foreign name.
    const std::string cmd = std::string("nm -D --defined-only ") + QNODBC_PATH + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::vector<std::string> foreign;
    int sql = 0;
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        s.erase(s.find_last_not_of("\n") + 1);
        // The symbol name is the last field of an nm line, after the address and the type letter.
        const std::string name = s.substr(s.rfind(' ') + 1);
        if (name.rfind("SQL", 0) == 0) ++sql;
        else foreign.push_back(name);
    }
    pclose(p);
    // Guards against empty output, with which the check for foreign names would pass without
    // having seen anything.
    EXPECT_GT(sql, 0);
    // The message part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(foreign.empty()) << foreign.front();
    for (const char* absent : {"SQLAllocHandle", "SQLGetPrivateProfileString"}) {
        // With -w only a whole word matches, so a longer name that merely begins with this one
        // does not count.
        const std::string grep = cmd + " | grep -w " + absent;
        FILE* g = popen(grep.c_str(), "r");
        // A null from fgets means that grep printed nothing, so the name is not exported.
        EXPECT_EQ(std::fgets(line, sizeof line, g), nullptr) << absent;
        pclose(g);
    }
}

}  // namespace
