// Real ODBC applications against the server: unixODBC's isql, iODBC's iodbctest and pyodbc load
// libqnodbc and reach a foreground orvexsd on a loopback port whose sessions run the engine on a
// scratch data source. All three run one SQL session; each output, reduced to rows, change
// counts and SQLSTATEs, must match the one table below. pyodbc then does what only a program
// can: parameters of every Python type, descriptions, two connections, piecewise reads, data at
// execution, re-execution, and a session whose server process dies in the middle of a fetch.
// In the checked build the sanitized library is preloaded, and no session may show an invalid
// access.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/odbcapi.h"
#include "engine/api/sqlexec.h"
#include "head/codes.h"
#include "server/sales_fixture.h"
#include "server/unixserv.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"
#include "tests/support/odbcini.h"
#include "tests/support/wireclient.h"

namespace {

// What a step is, which decides what of its output counts.
enum Kind { kOther, kChange, kQuery, kTables, kColumns };

struct Step {
    Kind kind;
    const char* sql;                  // for the catalog steps: isql's command ("help", "help K")
    std::vector<const char*> want;    // reduced output: "row a|b", "count n", "error SQLSTATE"
    bool iodbctest = true;            // iodbctest has no catalog commands
};

// The session. The binary values of MEDIA come from the fixture: a client that sends no
// parameters has no way to write them (text does not convert to binary).
const Step kSession[] = {
    {kOther, "CREATE TABLE k (id INTEGER, amount NUMERIC(10,2), day DATE, at TIMESTAMP, note VARCHAR(20))", {}},
    {kChange, "INSERT INTO k VALUES (1, 12.50, {d '2026-12-27'}, {ts '2026-12-27 10:20:30'}, 'one')", {"count 1"}},
    {kChange, "INSERT INTO k VALUES (2, -0.05, {d '1999-01-31'}, {ts '1999-01-31 00:00:00'}, NULL)", {"count 1"}},
    {kChange, "INSERT INTO k VALUES (3, 1234.5, {d '2000-02-29'}, {ts '2000-02-29 23:59:59'}, 'three')", {"count 1"}},
    {kChange, "UPDATE k SET amount = amount + 1 WHERE id > 1", {"count 2"}},
    {kChange, "DELETE FROM k WHERE id = 3", {"count 1"}},
    {kQuery, "SELECT id, amount, day, at, note FROM k ORDER BY id",
     {"row 1|12.5|2026-12-27|2026-12-27 10:20:30|one", "row 2|0.95|1999-01-31|1999-01-31 00:00:00|NULL"}},
    {kQuery, "SELECT id, {fn CONVERT(amount * 1000000000, SQL_BIGINT)} FROM k ORDER BY id",
     {"row 1|12500000000", "row 2|950000000"}},
    // BIT is not among the types CONVERT takes.
    {kQuery, "SELECT {fn CONVERT(id, SQL_BIT)} FROM k", {"error 37000"}},
    {kQuery, "SELECT id, data FROM media ORDER BY id", {"row 1|0001FEFF", "row 2|NULL"}},
    {kQuery, "SELEC id FROM k", {"error 37000"}},
    {kTables, "help", {"row K|TABLE", "row MEDIA|TABLE"}, false},
    {kColumns, "help K",
     {"row id|INTEGER", "row amount|NUMERIC", "row day|DATE", "row at|TIMESTAMP", "row note|VARCHAR"}, false},
    {kOther, "DROP TABLE k", {}},
};

// The expected reduced output of the steps a client runs, each line led by the step's number.
std::vector<std::string> Expected(bool iodbctest) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < std::size(kSession); ++i) {
        if (iodbctest && !kSession[i].iodbctest) continue;
        for (const char* w : kSession[i].want) lines.push_back(std::to_string(i) + ": " + w);
    }
    return lines;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The fields of a table line of either program ("| a | b |" or "a  |b  ").
std::vector<std::string> Fields(std::string line, bool boxed) {
    if (boxed) line = line.substr(1, line.size() >= 2 ? line.size() - 2 : 0);
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t bar = line.find('|', at);
        f.push_back(Trim(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return f;
}

// One result row as the table lists it: every field of a query, the name and type of a table,
// the name and type name of a column. Catalog rows other than user tables do not count.
bool RowLine(Kind kind, const std::vector<std::string>& f, std::string* line) {
    std::vector<std::string> keep;
    if (kind == kTables) {
        if (f.size() < 4 || f[3] != "TABLE") return false;
        keep = {f[2], f[3]};
    } else if (kind == kColumns) {
        if (f.size() < 6) return false;
        keep = {f[3], f[5]};
    } else {
        keep = f;
    }
    *line = "row ";
    for (size_t i = 0; i < keep.size(); ++i) *line += (i ? "|" : "") + keep[i];
    return true;
}

// One step's output lines, reduced.
struct Reduced {
    std::vector<std::string> lines;
    void Add(size_t step, const std::string& what) {
        const std::string l = std::to_string(step) + ": " + what;
        if (lines.empty() || lines.back() != l) lines.push_back(l);   // a state repeated by the manager
    }
};

// isql in its table mode: "SQL> " before each statement's output, the result boxed between
// "+---" lines (the first box row is the heading), "SQLRowCount returns n", "[SQLSTATE]text".
// A NULL shows as an empty field: the session holds no empty texts.
std::vector<std::string> ReduceIsql(const std::string& out) {
    Reduced r;
    std::vector<std::string> chunks;
    for (size_t at = out.find("SQL> "); at != std::string::npos;) {
        const size_t next = out.find("SQL> ", at + 5);
        chunks.push_back(out.substr(at + 5, next == std::string::npos ? std::string::npos : next - at - 5));
        at = next;
    }
    const std::regex state(R"(^\[([0-9A-Z]{5})\])");
    for (size_t i = 0; i < chunks.size() && i < std::size(kSession); ++i) {
        const Kind kind = kSession[i].kind;
        int rules = 0;
        for (const std::string& l : SplitLines(chunks[i])) {
            std::smatch m;
            if (l.rfind("+-", 0) == 0) {
                ++rules;
            } else if (l.rfind("|", 0) == 0 && rules == 2) {
                std::vector<std::string> f = Fields(l, true);
                for (std::string& v : f)
                    if (v.empty()) v = "NULL";
                std::string line;
                if (RowLine(kind, f, &line)) r.Add(i, line);
            } else if (std::regex_search(l, m, state)) {
                r.Add(i, "error " + m[1].str());
            } else if (kind == kChange && l.rfind("SQLRowCount returns ", 0) == 0) {
                r.Add(i, "count " + l.substr(20));
            }
        }
    }
    return r.lines;
}

// iodbctest: "SQL>" before each statement's output; a result is a heading, a line of dashes
// and rows up to an empty line, fields padded and parted by "|"; NULL is a field of asterisks;
// "Statement executed. n rows affected."; errors end in "SQLSTATE=xxxxx".
std::vector<std::string> ReduceIodbctest(const std::string& out, const std::vector<size_t>& steps) {
    Reduced r;
    std::vector<std::string> chunks;
    for (size_t at = out.find("SQL>"); at != std::string::npos;) {
        const size_t next = out.find("SQL>", at + 4);
        chunks.push_back(out.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4));
        at = next;
    }
    const std::regex state(R"(SQLSTATE=([0-9A-Z]{5}))"), rule(R"(^-+(\+-+)*$)"), count(R"(^Statement executed\. (-?\d+) rows affected\.)");
    for (size_t c = 0; c < chunks.size() && c < steps.size(); ++c) {
        const size_t i = steps[c];
        const Kind kind = kSession[i].kind;
        bool in_rows = false;
        for (const std::string& l : SplitLines(chunks[c])) {
            std::smatch m;
            if (std::regex_search(l, m, rule)) {
                in_rows = true;
            } else if (in_rows && Trim(l).empty()) {
                in_rows = false;
            } else if (in_rows) {
                std::vector<std::string> f = Fields(l, false);
                for (std::string& v : f)
                    if (!v.empty() && v.find_first_not_of('*') == std::string::npos) v = "NULL";
                std::string line;
                if (RowLine(kind, f, &line)) r.Add(i, line);
            } else if (std::regex_search(l, m, state)) {
                r.Add(i, "error " + m[1].str());
            } else if (kind == kChange && std::regex_search(l, m, count)) {
                r.Add(i, "count " + m[1].str());
            }
        }
    }
    return r.lines;
}

// The same session through pyodbc: the steps come from a file ("kind<TAB>text" a line) and the
// script prints the reduced lines itself. pyodbc is an ODBC 3 application, for which the
// manager reports the syntax error 37000 as 42000: that mapping is undone.
const char kPyodbcSession[] = R"(import sys, pyodbc
def fmt(v):
    if v is None: return 'NULL'
    if isinstance(v, (bytes, bytearray)): return bytes(v).hex().upper()
    return str(v)
c = pyodbc.connect('DSN=sales;UID=ann;PWD=pw', autocommit=True)
c.setencoding(encoding='utf-8', ctype=pyodbc.SQL_CHAR)
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
cur = c.cursor()
for i, line in enumerate(open(sys.argv[1])):
    kind, text = line.rstrip('\n').split('\t')
    try:
        if kind == 'tables':
            rows = [(r[2], r[3]) for r in cur.tables() if r[3] == 'TABLE']
        elif kind == 'columns':
            rows = [(r[3], r[5]) for r in cur.columns(table=text.split()[1])]
        else:
            cur.execute(text)
            rows = cur.fetchall() if kind == 'query' else []
            if kind == 'change': print('%d: count %d' % (i, cur.rowcount))
        for r in rows: print('%d: row %s' % (i, '|'.join(fmt(v) for v in r)))
    except pyodbc.Error as e:
        print('%d: error %s' % (i, {'42000': '37000'}.get(e.args[0], e.args[0])))
c.close()
)";

// What only a program does, through pyodbc (the manager's own calls for piecewise reads, which
// pyodbc makes in 4096-byte pieces): argument 1 is the connect string, 2 the daemon's pid.
const char kPyodbcProgram[] = R"(import ctypes, datetime, decimal, os, signal, sys, time, pyodbc
DSN = sys.argv[1]
def connect():
    c = pyodbc.connect(DSN, autocommit=True)
    c.setencoding(encoding='utf-8', ctype=pyodbc.SQL_CHAR)
    c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
    return c
def fmt(v):
    if isinstance(v, (bytes, bytearray)): return 'bytes %d' % len(v)
    return repr(v)
blob = bytes(range(256)) * 3
c = connect()
cur = c.cursor()
cur.execute('CREATE TABLE pt (i INTEGER, big NUMERIC(19,0), f DOUBLE PRECISION, d NUMERIC(10,2), s VARCHAR(20), '
            'day DATE, at TIMESTAMP, flag SMALLINT, data LONGVARBINARY(1000), n INTEGER)')
ins = 'INSERT INTO pt VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)'
cur.execute(ins, 7, 9000000000, 2.5, decimal.Decimal('12.34'), 'text', datetime.date(2026, 12, 27),
            datetime.datetime(2026, 12, 27, 10, 20, 30), True, blob, None)
print('insert', cur.rowcount)
# The same text again: the prepared statement runs with the new values.
cur.execute(ins, -8, -9000000001, -0.125, decimal.Decimal('-0.05'), 'more', datetime.date(1999, 1, 31),
            datetime.datetime(1999, 1, 31, 23, 59, 59), False, b'\x00', None)
print('again', cur.rowcount)
for r in cur.execute('SELECT i, big, f, d, s, day, at, flag, data, n FROM pt ORDER BY i'):
    print(' '.join(fmt(v) for v in r))
print([(d[0], d[1].__name__, d[4], d[5], d[6]) for d in cur.description])
print('blob', cur.execute('SELECT data FROM pt WHERE i = 7').fetchone()[0] == blob)
# Two connections: the second sees the first's rows, and a cursor of the first keeps its place
# while the second changes the table.
c2 = connect()
cur2 = c2.cursor()
it = c.cursor().execute('SELECT i FROM pt ORDER BY i')
print('first', it.fetchone()[0])
cur2.execute('INSERT INTO pt (i) VALUES (?)', 9)
print('second', cur2.rowcount, cur2.execute('SELECT COUNT(*) FROM pt').fetchone()[0], 'first', it.fetchone()[0])
c2.close()
# Data at execution: pyodbc sends a text longer than the widest VARCHAR (254) in pieces.
text = ''.join('%03d' % i for i in range(100))   # 300 characters, no part repeated
q = 'SELECT COUNT(*) FROM pt WHERE ? LIKE ?'
print('dae', cur.execute(q, text, '%' + text[240:270] + '%' + text[-5:]).fetchone()[0],
      cur.execute(q, text[:260] + '#' + text[261:], '%' + text[240:270] + '%').fetchone()[0])
# Piecewise reads through the manager's own calls: 100 bytes at a time.
odbc = ctypes.CDLL('libodbc.so.2')
H = ctypes.c_void_p
odbc.SQLGetData.argtypes = [H, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p, ctypes.c_long, ctypes.POINTER(ctypes.c_long)]
odbc.SQLSetEnvAttr.argtypes = [H, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
odbc.SQLDriverConnect.argtypes = [H, H, ctypes.c_char_p, ctypes.c_short, H, ctypes.c_short, H, ctypes.c_ushort]
odbc.SQLExecDirect.argtypes = [H, ctypes.c_char_p, ctypes.c_int]
env, dbc, st = H(), H(), H()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, 3, 0)
odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
print('dm connect', odbc.SQLDriverConnect(dbc, None, DSN.encode(), len(DSN), None, 0, None, 0) in (0, 1))
odbc.SQLAllocHandle(3, dbc, ctypes.byref(st))
odbc.SQLExecDirect(st, b'SELECT data FROM pt WHERE i = 7', -3)
odbc.SQLFetch(st)
buf = ctypes.create_string_buffer(100)
ind = ctypes.c_long()
got, codes, lengths = b'', [], []
while True:
    rc = odbc.SQLGetData(st, 1, -2, buf, 100, ctypes.byref(ind))
    codes.append(rc)
    if rc not in (0, 1): break
    lengths.append(ind.value)
    got += buf.raw[:min(100, ind.value)]
print('pieces', codes, lengths, got == blob)
odbc.SQLFreeHandle(3, st)
odbc.SQLDisconnect(dbc)
odbc.SQLFreeHandle(2, dbc)
odbc.SQLFreeHandle(1, env)
# A server process that dies in the middle of a fetch: the next fetch and every later call on
# the connection fail with 08S01.
daemon = int(sys.argv[2])
def sessions():
    return set(open('/proc/%d/task/%d/children' % (daemon, daemon)).read().split())
cur.execute('CREATE TABLE seed (i INTEGER, pad VARCHAR(200))')
cur.executemany('INSERT INTO seed VALUES (?, ?)', [(i, 'x' * 200) for i in range(20)])
cur.execute('CREATE TABLE big (i INTEGER, pad VARCHAR(200))')
cur.execute('INSERT INTO big SELECT a.i * 100 + b.i, a.pad FROM seed a, seed b')
print('big', cur.rowcount)
before = sessions()
c3 = connect()
mine = sessions() - before
cur3 = c3.cursor()
cur3.execute('SELECT i, pad FROM big')
print('fetched', len(cur3.fetchmany(10)), len(mine))
for pid in mine: os.kill(int(pid), signal.SIGKILL)
for call in (cur3.fetchall, lambda: cur3.execute('SELECT COUNT(*) FROM seed')):
    try:
        call()
        print('no error')
    except pyodbc.Error as e:
        print('lost', e.args[0])
c3.close()
print('others', cur.execute('SELECT COUNT(*) FROM big').fetchone()[0])
c.close()
)";

const char* const kPyodbcProgramOutput[] = {
    "insert 1",
    "again 1",
    "-8 Decimal('-9000000001') -0.125 Decimal('-0.05') 'more' datetime.date(1999, 1, 31) datetime.datetime(1999, 1, 31, 23, 59, 59) 0 bytes 1 None",
    "7 Decimal('9000000000') 2.5 Decimal('12.34') 'text' datetime.date(2026, 12, 27) datetime.datetime(2026, 12, 27, 10, 20, 30) 1 bytes 768 None",
    "[('i', 'int', 10, 0, True), ('big', 'Decimal', 19, 0, True), ('f', 'float', 15, 0, True), ('d', 'Decimal', 10, 2, True), ('s', 'str', 20, 0, True), ('day', 'date', 10, 0, True), ('at', 'datetime', 16, 0, True), ('flag', 'int', 5, 0, True), ('data', 'bytearray', 1000, 0, True), ('n', 'int', 10, 0, True)]",
    "blob True",
    "first -8",
    "second 1 3 first 7",
    "dae 3 0",
    "dm connect True",
    "pieces [1, 1, 1, 1, 1, 1, 1, 0, 100] [768, 668, 568, 468, 368, 268, 168, 68] True",
    "big 400",
    "fetched 10 1",
    "lost 08S01",
    "lost 08S01",
    "others 400",
};

const char* KindName(Kind k) {
    switch (k) {
    case kChange: return "change";
    case kQuery: return "query";
    case kTables: return "tables";
    case kColumns: return "columns";
    default: return "other";
    }
}

bool Installed(const std::string& program) { return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0; }
bool HavePyodbc() { return std::system("/usr/bin/python3 -c 'import pyodbc' >/dev/null 2>&1") == 0; }

// The output of a command run through the shell (its exit status in *status).
std::string Shell(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

// A report of the sanitizers, when the text holds one.
bool SanitizerReported(const std::string& text) {
    return text.find("AddressSanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos ||
           text.find("LeakSanitizer") != std::string::npos;
}

class OdbcClients : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeSalesSource(dir));
        ASSERT_TRUE(MakeMedia());
        port = UnusedLoopbackPort();
        daemon = ForkPeer([this] {
            std::string a0 = "orvexsd", a1 = "-f", a2 = "port=" + std::to_string(port);
            char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
            _exit(ServerDaemonMain(3, argv));
        });
        const time_t end = time(nullptr) + 10;
        while (ReadFile(dir.Path("vuzedor.log")).find("orvexsd started on port") == std::string::npos &&
               time(nullptr) < end)
            usleep(50 * 1000);
        ini = std::make_unique<OdbcIni>(QNODBC_PATH, port, "sales");
        // ASan checks the client sessions; leaks of the applications themselves are theirs.
        env = SanitizerPreload() + "UBSAN_OPTIONS=print_stacktrace=1 ";
        if (env.find("LD_PRELOAD") == std::string::npos && !announced_) {
            std::printf("The library is built without the sanitizers: the sessions run without them.\n");
            announced_ = true;
        }
    }
    void TearDown() override {
        // A set-up that stopped early started no daemon: kill(-1) would reach every process.
        if (daemon <= 0) return;
        kill(daemon, SIGTERM);
        EXPECT_EQ(WaitExit(daemon), 0);
    }
    // The fixture's binary values, written through the engine before the server starts.
    bool MakeMedia() {
        ChildResult made = RunInChild([] {
            int32_t henv = 0, hdbc = 0, hstmt = 0;
            if (SQLAllocEnv(&henv) != SQL_OK || SQLAllocConnect(henv, &hdbc) != SQL_OK) _exit(3);
            if (SQLConnect(hdbc, "sales", -3, "ann", -3, "pw", -3) != SQL_OK) _exit(4);
            if (SQLAllocStmt(hdbc, &hstmt) != SQL_OK) _exit(5);
            const char create[] = "CREATE TABLE media (id INTEGER, data LONGVARBINARY(100))";
            if (SQLExecDirect(hstmt, create, -3) != SQL_OK) _exit(6);
            const char insert[] = "INSERT INTO media VALUES (?, ?)";
            if (SQLPrepare(hstmt, insert, -3) != SQL_OK) _exit(7);
            int32_t id = 1, len = 4;
            char bytes[] = {0x00, 0x01, static_cast<char>(0xFE), static_cast<char>(0xFF)};
            SQLSetParam(hstmt, 1, SQL_C_LONG_CODE, 4, 10, 0, &id, nullptr);
            SQLSetParam(hstmt, 2, SQL_C_BINARY_CODE, -4, 100, 0, bytes, &len);
            if (SQLExecute(hstmt) != SQL_OK) _exit(8);
            id = 2;
            len = -1;
            if (SQLExecute(hstmt) != SQL_OK) _exit(9);
            SQLFreeStmt(hstmt, 1);
            if (SQLDisconnect(hdbc) != SQL_OK) _exit(10);
        });
        if (!made.ExitedWith(0)) ADD_FAILURE() << made.Describe();
        return made.ExitedWith(0);
    }
    std::string Log() { return ReadFile(dir.Path("vuzedor.log")).substr(0, 6000); }

    ScratchDir dir;
    int port = 0;
    pid_t daemon = -1;
    std::unique_ptr<OdbcIni> ini;
    std::string env;
    static inline bool announced_ = false;
};

TEST_F(OdbcClients, IsqlSessionMatchesTheTable) {
    if (!Installed("isql")) GTEST_SKIP() << "isql is not installed";
    std::string input;
    for (const Step& s : kSession) input += std::string(s.sql) + "\n";
    WriteFile(dir.Path("session.sql"), input);
    int status = -1;
    const std::string out =
        Shell(env + "isql -v sales ann pw < " + dir.Path("session.sql") + " 2>" + dir.Path("isql.err"), &status);
    const std::string err = ReadFile(dir.Path("isql.err"));
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_FALSE(SanitizerReported(err)) << err;
    EXPECT_EQ(ReduceIsql(out), Expected(false)) << out << Log();
}

TEST_F(OdbcClients, IodbctestSessionMatchesTheTable) {
    if (!Installed("iodbctest")) GTEST_SKIP() << "iodbctest is not installed";
    std::string input;
    std::vector<size_t> steps;
    for (size_t i = 0; i < std::size(kSession); ++i) {
        if (!kSession[i].iodbctest) continue;
        input += std::string(kSession[i].sql) + "\n";
        steps.push_back(i);
    }
    WriteFile(dir.Path("session.sql"), input + "quit\n");
    // iODBC names its driver file by path; its errors go to standard error, unbuffered, so
    // standard output must be too for the two to stay in order.
    int status = -1;
    const std::string out = Shell(env + "ODBCINSTINI=" + ini->dir + "/odbcinst.ini stdbuf -o0 iodbctest 'DSN=sales;UID=ann;PWD=pw' < " +
                                    dir.Path("session.sql") + " 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_FALSE(SanitizerReported(out)) << out;
    EXPECT_EQ(ReduceIodbctest(out, steps), Expected(true)) << out << Log();
}

TEST_F(OdbcClients, PyodbcSessionMatchesTheTable) {
    if (!HavePyodbc()) GTEST_SKIP() << "pyodbc is not installed";
    std::string steps;
    for (const Step& s : kSession) steps += std::string(KindName(s.kind)) + "\t" + s.sql + "\n";
    WriteFile(dir.Path("steps"), steps);
    WriteFile(dir.Path("session.py"), kPyodbcSession);
    int status = -1;
    const std::string out = Shell(env + "/usr/bin/python3 " + dir.Path("session.py") + " " + dir.Path("steps") + " 2>" +
                                    dir.Path("py.err"),
                                &status);
    const std::string err = ReadFile(dir.Path("py.err"));
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_FALSE(SanitizerReported(err)) << err;
    std::vector<std::string> lines = SplitLines(out);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    EXPECT_EQ(lines, Expected(false)) << err << Log();
}

TEST_F(OdbcClients, PyodbcParametersDescriptionsConnectionsPiecesAndALostServer) {
    if (!HavePyodbc()) GTEST_SKIP() << "pyodbc is not installed";
    WriteFile(dir.Path("program.py"), kPyodbcProgram);
    int status = -1;
    const std::string out = Shell(env + "/usr/bin/python3 " + dir.Path("program.py") + " 'DSN=sales;UID=ann;PWD=pw' " +
                                      std::to_string(daemon) + " 2>" + dir.Path("py.err"),
                                  &status);
    const std::string err = ReadFile(dir.Path("py.err"));
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_FALSE(SanitizerReported(err)) << err;
    std::vector<std::string> lines = SplitLines(out);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    EXPECT_EQ(lines, std::vector<std::string>(std::begin(kPyodbcProgramOutput), std::end(kPyodbcProgramOutput)))
        << err << Log();
}

}  // namespace
