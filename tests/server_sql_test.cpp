// Real SQL over the wire: isql and pyodbc load libqnodbc and reach a foreground daemon whose
// sessions run the engine's own call interface (prepare, execute, fetch) on a scratch data
// source: a table is made, rows go in with parameters and come back through the fetch blocks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "server/sales_fixture.h"
#include "server/unixserv.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"
#include "tests/support/odbcini.h"
#include "tests/support/wireclient.h"

namespace {

// Takes one table through its life on the real engine: a pyodbc script creates it, inserts 300
// rows with parameters, reads them back and asks the catalog about it, then isql reads some rows
// in a session of its own. The daemon runs in a child process and is ready once its log says so.
// After it has been stopped, the profile log is checked for the client's address. The helper here
// runs a shell command and returns its non-blank output lines with the trailing blanks cut off.
std::vector<std::string> Lines(const std::string& cmd, int* status) {
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    if (!p) return lines;
    char line[8192];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        l.erase(l.find_last_not_of("\r\n ") + 1);
        if (!l.empty()) lines.push_back(l);
    }
    *status = pclose(p);
    return lines;
}

TEST(RealSql, PyodbcCreatesInsertsAndSelectsThroughTheServer) {
    if (std::system("/usr/bin/python3 -c 'import pyodbc' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pyodbc";
    ScratchDir dir;
    // Profiling on: each client statement's entry names the client's address.
    ASSERT_TRUE(MakeSalesSource(dir, "ProfilerTrace=Y\nProfilerON=1\n"));
    const int port = UnusedLoopbackPort();
    // The strings are locals of the lambda because argv points into their buffers, and they live
    // until ServerDaemonMain returns. The 3 leaves out the closing null.
    const pid_t daemon = ForkPeer([&] {
        std::string a0 = "orvexsd", a1 = "-f", a2 = "port=" + std::to_string(port);
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        _exit(ServerDaemonMain(3, argv));
    });
    const time_t end = time(nullptr) + 10;
    while (ReadFile(dir.Path("vuzedor.log")).find("orvexsd started on port") == std::string::npos && time(nullptr) < end)
        usleep(50 * 1000);
    OdbcIni ini(QNODBC_PATH, port, "sales");
    const std::string script = dir.Path("session.py");
    // Weight is twice the id, except that ids 100, 200 and 300 get NULL. Autocommit lets the later
    // isql session see the rows without an explicit commit.
    std::ofstream(script) << "import pyodbc\n"
                             "c = pyodbc.connect('DSN=sales;UID=ann;PWD=pw', autocommit=True)\n"
                             "c.setencoding(encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
                             "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
                             "cur = c.cursor()\n"
                             "cur.execute('CREATE TABLE fruit (id INTEGER, name CHAR(12), weight INTEGER)')\n"
                             "for i in range(1, 301):\n"
                             "    cur.execute('INSERT INTO fruit VALUES (?, ?, ?)', i, 'f%d' % i, None if i % 100 == 0 else i * 2)\n"
                             "print(cur.rowcount)\n"
                             "rows = cur.execute('SELECT id, name, weight FROM fruit ORDER BY id').fetchall()\n"
                             "print(len(rows), list(rows[0]), list(rows[99]), sum(r[0] for r in rows))\n"
                             "print(cur.execute('SELECT COUNT(*) FROM fruit WHERE weight > ?', 400).fetchone()[0])\n"
                             "print([r.table_name for r in cur.tables(table='FRUIT')])\n"
                             "print([r.column_name for r in cur.columns(table='FRUIT')])\n"
                             "c.close()\n";
    int status = -1;
    const std::vector<std::string> lines = Lines(SanitizerPreload() + "/usr/bin/python3 " + script + " 2>&1", &status);
    EXPECT_EQ(status, 0) << ReadFile(dir.Path("vuzedor.log")).substr(0, 4000);
    // The leading 1 is the row count of the last INSERT alone. The ids sum to 300 * 301 / 2 =
    // 45150. A weight above 400 needs an id above 200, which leaves 201 to 299, or 99 rows, as the
    // NULL of id 300 does not compare as greater. The catalog gives the table name in capitals but
    // the column names as they were written.
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "300 [1, 'f1', 2] [100, 'f100', None] 45150", "99", "['FRUIT']",
                                               "['id', 'name', 'weight']"}));
    // isql, the manager's own client, reads the same table back in a new session.
    if (std::system("command -v isql >/dev/null 2>&1") == 0) {
        const std::vector<std::string> rows = Lines(
            "printf 'SELECT id, name, weight FROM fruit WHERE id < 3 OR id = 200 ORDER BY id\\n' | " + SanitizerPreload() +
                "isql -b -d, sales ann pw 2>&1",
            &status);
        EXPECT_EQ(status, 0);
        // Id 200 has a NULL weight, so its line ends in the bare delimiter.
        EXPECT_EQ(rows, (std::vector<std::string>{"1,f1,2", "2,f2,4", "200,f200,"}));
    }
    // The daemon is stopped before the next ASSERT, because a fatal failure returns from the test
    // at once and would leave it running.
    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitExit(daemon), 0);
    const std::string pro = ReadFile(dir.Path("orvexpro.log"));
    const size_t create = pro.find("--- CREATE TABLE fruit (id INTEGER, name CHAR(12), weight INTEGER)\n");
    ASSERT_NE(create, std::string::npos) << pro.substr(0, 2000);
    // Both searches go backwards from the CREATE text. They meet at one position only if the
    // nearest entry header before it carries the loopback address; a nearer header with another
    // address would make the second result larger.
    EXPECT_EQ(pro.rfind("PRO: 127.0.0.1 ", create), pro.rfind("PRO: ", create)) << pro.substr(0, 2000);
    EXPECT_EQ(pro.find("PRO: 0.0.0.0 "), std::string::npos) << "every entry names its client";
}

}  // namespace
