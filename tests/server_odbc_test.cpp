// Applications against the server: unixODBC's isql and pyodbc load libqnodbc, which reaches a
// daemon in the foreground on a loopback port; its sessions run the requests on an engine whose
// statements are scripted (the texts below), and the scripted engine's journal shows what the
// sessions handed it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "server/sales_fixture.h"
#include "server/unixserv.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"
#include "tests/support/odbcini.h"
#include "tests/support/wireclient.h"

namespace {

// Runs two ODBC applications, isql and a pyodbc script, against a daemon running in a child
// process, and compares what they print and what the engine was asked with scripted values. The
// fixture fills the scripted engine before it forks, because the child works on its own copy of
// that memory. After the fork the two processes share only files and the port: the server log
// shows readiness and session ends, the journal shows the statements. Each test runs one shell
// command, and the teardown stops the daemon and checks its exit status.
int RunDaemon(std::vector<std::string> args) {
    // The name goes in before any pointer is taken, since an insertion can move the strings. With
    // {"-f", "port=5000"} the count passed is 3 while argv holds 4 entries, the last being null.
    args.insert(args.begin(), "orvexsd");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ServerDaemonMain(static_cast<int>(args.size()), argv.data());
}

// Status is written only once the pipe has opened, so callers start it at -1 and a failed popen
// cannot look like success. For a pipeline the shell reports the last command's status, here
// isql's and not printf's.
std::vector<std::string> Lines(const std::string& cmd, int* status) {
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    if (!p) return lines;
    char line[8192];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        // For a line of blanks only, find_last_not_of gives npos; adding 1 wraps to 0, the whole
        // line is erased and then dropped.
        l.erase(l.find_last_not_of("\r\n ") + 1);
        if (!l.empty()) lines.push_back(l);
    }
    *status = pclose(p);
    return lines;
}

class Applications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeSalesSource(dir));
        exec_doubles() = ExecDoubles{};
        // A path rather than memory, because the sessions write in the daemon's process and the
        // test reads in its own.
        exec_doubles().journal = dir.Path("journal");
        ExecScript fruit;
        fruit.columns = {{"ID", 4, 10}, {"NAME", 1, 12}, {"PRICE", 3, 6, 2}, {"WEIGHT", 8, 15}};
        // Cells are text whatever the column's type; the pyodbc test expects this first row back
        // as int, str, Decimal and float. The nullopt is a NULL: isql prints nothing for it,
        // pyodbc gives None.
        fruit.rows = {{"1", "apple", "1.50", "0.25"}, {"2", "pear", std::nullopt, "0.5"}};
        // The key is the statement's text, so a change here has to be made in the test that sends
        // it too.
        exec_doubles().scripts["SELECT id, name, price, weight FROM fruit"] = fruit;
        ExecScript ins;
        ins.params = 3;
        ins.row_count = 1;
        exec_doubles().scripts["INSERT INTO fruit (id, name, price) VALUES (?, ?, ?)"] = ins;
        ExecScript memo;
        memo.params = 1;
        memo.columns = {{"MEMO", 12, 6000}};
        memo.rows = {{std::string(5000, 'y')}};
        exec_doubles().scripts["SELECT memo FROM notes WHERE id = ?"] = memo;
        port = UnusedLoopbackPort();
        // _exit keeps the child from running the test program's exit handlers. Scripts set after
        // this point would not reach the daemon.
        daemon = ForkPeer([this] { _exit(RunDaemon({"-f", "port=" + std::to_string(port)})); });
        const time_t end = time(nullptr) + 10;
        // Polls every 50 ms for about ten seconds at most. Running out of time is not a failure
        // here; the test then shows it when its application cannot connect.
        while (ReadFile(dir.Path("vuzedor.log")).find("orvexsd started on port") == std::string::npos &&
               time(nullptr) < end)
            usleep(50 * 1000);
        ini = std::make_unique<OdbcIni>(QNODBC_PATH, port, "sales");
    }
    void TearDown() override {
        // A set-up that stopped early started no daemon: kill(-1) would reach every process.
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            EXPECT_EQ(WaitExit(daemon), 0);
        }
        exec_doubles() = ExecDoubles{};
    }
    std::string Journal() {
        // The connect's own statements come first; what follows the first scripted text is the test's.
        const std::string j = ReadFile(dir.Path("journal"));
        // The SELECT is looked for first and wins wherever it stands; the INSERT counts only when
        // there is no such SELECT. With neither, the result is empty, so a search in it fails.
        const size_t at = j.find("prepare SELECT id") != std::string::npos ? j.find("prepare SELECT id") : j.find("prepare INSERT");
        return at == std::string::npos ? "" : j.substr(at);
    }

    ScratchDir dir;
    int port = 0;
    pid_t daemon = -1;
    std::unique_ptr<OdbcIni> ini;
};

TEST_F(Applications, IsqlRunsAQuery) {
    if (std::system("command -v isql >/dev/null 2>&1") != 0) GTEST_SKIP() << "isql is not installed";
    int status = -1;
    // The preload prefix stands after the pipe, so it applies to isql alone. Error output is
    // merged in, which makes a failed connection visible in the compared lines.
    const std::vector<std::string> lines =
        Lines("printf 'SELECT id, name, price, weight FROM fruit\\n' | " + SanitizerPreload() + "isql -b -d, sales ann pw 2>&1",
              &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"1,apple,1.50,0.25", "2,pear,,0.5"}));
    // The session ended as after a DISCONNECT.
    const time_t end = time(nullptr) + 10;
    // isql may be gone before the session has logged its end, hence the wait.
    while (ReadFile(dir.Path("vuzedor.log")).find("exit status = 0") == std::string::npos && time(nullptr) < end)
        usleep(50 * 1000);
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    EXPECT_NE(log.find("exit status = 0"), std::string::npos) << log;
}

TEST_F(Applications, PyodbcSelectsInsertsAndReadsALongValue) {
    if (std::system("/usr/bin/python3 -c 'import pyodbc' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pyodbc";
    const std::string script = dir.Path("session.py");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python opens it. The long value is compared inside the script, which prints only its
    // length and the verdict.
    std::ofstream(script) << "import pyodbc\n"
                             "c = pyodbc.connect('DSN=sales;UID=ann;PWD=pw', autocommit=True)\n"
                             "c.setencoding(encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
                             "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
                             "cur = c.cursor()\n"
                             "cur.execute('SELECT id, name, price, weight FROM fruit')\n"
                             "print([d[0] for d in cur.description])\n"
                             "for r in cur.fetchall(): print(list(r))\n"
                             "cur.execute('INSERT INTO fruit (id, name, price) VALUES (?, ?, ?)', 7, 'plum', None)\n"
                             "print(cur.rowcount)\n"
                             "v = cur.execute('SELECT memo FROM notes WHERE id = ?', 3).fetchone()[0]\n"
                             "print(len(v), v == 'y' * 5000)\n"
                             "c.close()\n";
    int status = -1;
    const std::vector<std::string> lines = Lines(SanitizerPreload() + "/usr/bin/python3 " + script + " 2>&1", &status);
    EXPECT_EQ(status, 0) << ReadFile(dir.Path("vuzedor.log"));
    EXPECT_EQ(lines, (std::vector<std::string>{"['ID', 'NAME', 'PRICE', 'WEIGHT']",
                                               "[1, 'apple', Decimal('1.50'), 0.25]", "[2, 'pear', None, 0.5]", "1",
                                               "5000 True"}));
    const std::string j = Journal();
    // The reply is scripted and would be the same for other values, so only the journal proves
    // that the number, the string and the NULL arrived as parameters.
    EXPECT_NE(j.find("execute INSERT INTO fruit (id, name, price) VALUES (?, ?, ?) [7, 'plum', NULL]"), std::string::npos)
        << j;
    EXPECT_NE(j.find("execute SELECT memo FROM notes WHERE id = ? [3]"), std::string::npos) << j;
}

}  // namespace
