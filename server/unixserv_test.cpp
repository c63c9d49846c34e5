// Server daemon: arguments, the listening address, start-up failures, and a real daemon in the
// foreground on a loopback port serving clients in session processes, reaping them with their
// statuses, and ending on SIGTERM.
#include "server/unixserv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/valcodec.h"
#include "server/sales_fixture.h"
#include "tests/doubles/api_exec_doubles.h"
#include "tests/support/netpair.h"
#include "tests/support/wireclient.h"

namespace {

int RunDaemon(std::vector<std::string> args) {
    args.insert(args.begin(), "orvexsd");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ServerDaemonMain(static_cast<int>(args.size()), argv.data());
}

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// Waits up to seconds for a text to appear in a file.
bool AppearsIn(const std::string& path, const std::string& text, int seconds = 10) {
    const time_t end = time(nullptr) + seconds;
    do {
        if (Has(ReadFile(path), text)) return true;
        usleep(50 * 1000);
    } while (time(nullptr) < end);
    return false;
}

// A [Configuration Settings] line that keeps the log from rolling over (1000 MB) in tests that
// read it back whole.
constexpr char kWholeLog[] = "MaxLogSize=1000\n";

// The sessions that ended with status 0, by the daemon's log lines.
size_t CleanEnds(const std::string& log) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find("exit status = 0", at)) != std::string::npos; ++at) ++n;
    return n;
}

// What a log says of sessions that did not end cleanly: its error entries and the other exit
// statuses.
std::string SessionTrouble(const std::string& log) {
    std::string trouble;
    for (size_t at = 0; (at = log.find("ERR: ", at)) != std::string::npos; at += 5)
        trouble += log.substr(at, log.find("\n", log.find("\n", at) + 1) - at) + "\n";
    for (size_t at = 0; (at = log.find("exit status = ", at)) != std::string::npos; ++at)
        if (log.compare(at, 15, "exit status = 0") != 0) trouble += log.substr(at, log.find("\n", at) - at) + "\n";
    return trouble;
}

// Waits up to 15 seconds for the daemon to have no child left and for its log to show the
// given number of clean ends (each is logged just after its session is reaped); the children
// still there.
std::string WaitForSessionsToEnd(pid_t daemon, const std::string& log_path, size_t sessions) {
    const std::string file = "/proc/" + std::to_string(daemon) + "/task/" + std::to_string(daemon) + "/children";
    const time_t end = time(nullptr) + 15;
    std::string children;
    do {
        children = ReadFile(file);
        if (children.empty() && CleanEnds(ReadFile(log_path)) >= sessions) break;
        usleep(100 * 1000);
    } while (time(nullptr) < end);
    return children;
}

TEST(DaemonArguments, EndBeforeListeningWhereTheyAsk) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* ini;   // [Configuration Settings] lines
        int status;
    };
    const Case cases[] = {
        {"-s, valid file", {"-s"}, "LogLevel=1\n", 0},
        {"-s, invalid file", {"-s"}, "NoSuchDirective=1\n", 255},
        {"port then -s", {"port=1", "-s"}, "LogLevel=1\n", 0},
        {"-s then port", {"-shortly", "port=1"}, "LogLevel=1\n", 0},
        {"-v as a word", {"-verbose"}, "", 0},
        {"-t", {"-t"}, "", 0},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        WriteFile(dir.Path("orvexsd.ini"), std::string("[Configuration Settings]\nLogFileDir=") + dir.path() + "\n" + k.ini);
        const ChildResult r = RunInChild([&] { _exit(RunDaemon(k.args)); }, 20);
        EXPECT_TRUE(r.ExitedWith(k.status)) << k.name << ": " << r.Describe();
    }
}

TEST(DaemonArguments, ListenAddressAndPidSubstitution) {
    const struct { const char* value; bool ok; uint32_t address; } addresses[] = {
        {"", true, INADDR_LOOPBACK}, {"*", true, INADDR_ANY}, {"127.0.0.1", true, INADDR_LOOPBACK},
        {"10.1.2.3", true, 0x0A010203}, {"localhost", false, 0}, {"1.2.3", false, 0}, {"::1", false, 0},
    };
    for (const auto& a : addresses) {
        uint32_t got = 7;
        EXPECT_EQ(ServerListenAddress(a.value, &got), a.ok) << a.value;
        if (a.ok) {
            EXPECT_EQ(got, a.address) << a.value;
        }
    }
    EXPECT_EQ(subs_pid("in#.log", 4242), "in4242.log");
    EXPECT_EQ(subs_pid("a#b#", 7), "a7b#");
    EXPECT_EQ(subs_pid("plain.log", 7), "plain.log");
    EXPECT_EQ(subs_pid("", 7), "");
}

TEST(DaemonStart, FailuresToListenEndWithStatusOne) {
    int busy_port = 0;
    const int busy = ListenLoopback(&busy_port);
    ASSERT_GE(busy, 0);
    struct Case {
        const char* name;
        const char* settings;
        int port;
    };
    const Case cases[] = {
        {"port in use", "", busy_port},
        {"bad ListenAddress", "ListenAddress=nowhere\n", UnusedLoopbackPort()},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        WriteFile(dir.Path("orvexsd.ini"), std::string("[Configuration Settings]\nLogLevel=1\nLogFileDir=") + dir.path() +
                                               "\n" + k.settings);
        const ChildResult r = RunInChild([&] { _exit(RunDaemon({"-f", "port=" + std::to_string(k.port)})); }, 20);
        EXPECT_TRUE(r.ExitedWith(1)) << k.name << ": " << r.Describe();
        EXPECT_TRUE(Has(r.err, "Cannot start server with port number " + std::to_string(k.port))) << k.name << r.err;
    }
    close(busy);
}

// Accepts fail when the daemon may open no further descriptor (0-2, the log and the listening
// socket are all it has): MAX_ERROR decides how many failures in a row it bears.
TEST(DaemonStart, MaxErrorBoundsFailedAcceptsInARow) {
    struct Case {
        const char* max_error;
        bool ends;   // the daemon gives up ("main:NetAcceptConnect", status 1)
    };
    const Case cases[] = {{"0", true}, {"3", true}, {"-1", false}};
    for (const Case& k : cases) {
        ScratchDir dir;
        WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=2\nLogFileDir=" + dir.path() + "\n");
        const int port = UnusedLoopbackPort();
        const pid_t daemon = ForkPeer([&] {
            setenv("MAX_ERROR", k.max_error, 1);
            const rlimit lim{5, 5};
            setrlimit(RLIMIT_NOFILE, &lim);
            _exit(RunDaemon({"-f", "port=" + std::to_string(port)}));
        });
        ASSERT_TRUE(AppearsIn(dir.Path("vuzedor.log"), "orvexsd started on port")) << k.max_error;
        const int s = WireConnectLoopback(port);
        ASSERT_GE(s, 0) << k.max_error;
        if (k.ends) {
            EXPECT_EQ(WaitExit(daemon, 10), 1) << k.max_error;
            EXPECT_TRUE(Has(ReadFile(dir.Path("vuzedor.log")), "main:NetAcceptConnect")) << k.max_error;
        } else {
            sleep(1);
            EXPECT_EQ(waitpid(daemon, nullptr, WNOHANG), 0) << "the daemon ended";
            kill(daemon, SIGTERM);
            EXPECT_EQ(WaitExit(daemon), 0);
        }
        close(s);
    }
}

TEST(Daemon, ServesClientsReapsTheirSessionsAndEndsOnSigterm) {
    ScratchDir dir;
    ASSERT_TRUE(MakeSalesSource(dir));
    const int port = UnusedLoopbackPort();
    const pid_t daemon = ForkPeer([&] { _exit(RunDaemon({"-f", "port=" + std::to_string(port)})); });
    const std::string log = dir.Path("vuzedor.log");

    // A client that connects and disconnects: its session ends with status 0.
    const int s1 = WireConnectLoopback(port);
    ASSERT_GE(s1, 0);
    {
        MsgPtr c = WireClient(s1);
        WireHello(c.get());
        WireConnect(c.get(), {"sales", "ann", "pw", "", "", "", "", "daemon-test"});
        const WireReply r = WireRead(c.get());
        EXPECT_EQ(r.rc, 0) << r.state << r.text;
        WireRequest(c.get(), 9, r.handle);
        MsgSend(c.get());
        EXPECT_EQ(WireRead(c.get()).id, 9);
    }
    close(s1);
    EXPECT_TRUE(AppearsIn(log, "exit status = 0")) << ReadFile(log);

    // A client whose connect fails: status 2 (the raw wait status word 512).
    const int s2 = WireConnectLoopback(port);
    ASSERT_GE(s2, 0);
    {
        MsgPtr c = WireClient(s2);
        WireHello(c.get());
        WireConnect(c.get(), {"nosuch", "ann", "pw", ""});
        EXPECT_EQ(WireRead(c.get()).rc, -1);
    }
    close(s2);
    EXPECT_TRUE(AppearsIn(log, "exit status = 512")) << ReadFile(log);

    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitExit(daemon), 0);
    const std::string text = ReadFile(log);
    EXPECT_TRUE(Has(text, "orvexsd started on port " + std::to_string(port))) << text;
    EXPECT_TRUE(Has(text, "Parent server terminated by a signal 15")) << text;
    EXPECT_TRUE(Has(text, "Connecting client application is daemon-test")) << text;
    // Nothing listens any more.
    EXPECT_LT(WireConnectLoopback(port, 1), 0);
}

// The program itself: detached (the starting process ends at once with 0, the daemon lives on
// in a new process group) and in the foreground; a client is served by each, SIGTERM ends it.
struct Made {
    int status = -1;
    std::string err;
};

// Runs the dictionary maker in dir with the arguments; its status and standard error.
Made MakeDictionary(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "cd '" + dir.path() + "' && " + ORVEXMKDICT_PATH;
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>" + dir.Path("made.err") + " >/dev/null";
    const int raw = std::system(cmd.c_str());
    Made m;
    m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    m.err = ReadFile(dir.Path("made.err"));
    return m;
}
Made MakeDictionary(const ScratchDir& dir, const std::string& dsn) { return MakeDictionary(dir, std::vector<std::string>{dsn}); }

// The administrator's dictionary maker makes a new dictionary of an active data source only,
// never touches an existing one, and says why it refused.
TEST(DictionaryMaker, MakesOnlyANewDictionaryOfAnActiveSource) {
    ScratchDir dir;
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=2\nLogFileDir=" + dir.path() +
                                           "\n[Data Sources]\nsales=Active\nlocked=Active\nidle=Not Active\n[sales]\nTempDir=" +
                                           dir.path() + "\nDictionary=" + dir.path() + "/sales.kpr\nSecurity=None\n[locked]\nTempDir=" +
                                           dir.path() + "\nDictionary=" + dir.path() + "/locked.kpr\nSecurity=Host\n");
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;      // part of standard error
        const char* file;     // the dictionary file that must (status 0) or must not exist after
    } cases[] = {
        {"no data source", {}, 2, "usage", nullptr},
        {"an option", {"-c"}, 2, "usage", nullptr},
        {"two data sources", {"sales", "locked"}, 2, "usage", nullptr},
        {"an active source", {"sales"}, 0, "", "sales.kpr"},
        {"one not active", {"idle"}, 1, "no active data source", "idle"},
        {"one not listed", {"stray"}, 1, "no active data source", "stray"},
        {"checked logins without a password", {"locked"}, 1, "28000", "locked.kpr"},
    };
    for (const Case& k : cases) {
        const Made m = MakeDictionary(dir, k.args);
        EXPECT_EQ(m.status, k.status) << k.name << ": " << m.err;
        EXPECT_NE(m.err.find(k.err), std::string::npos) << k.name << ": " << m.err;
        if (k.file != nullptr) {
            struct stat st{};
            const bool exists = stat(dir.Path(k.file).c_str(), &st) == 0;
            EXPECT_EQ(exists, k.status == 0) << k.name;
            if (exists) {
                EXPECT_EQ(st.st_mode & 0777, 0600u) << k.name;
            }
        }
    }
    // A second run leaves the dictionary made before as it was.
    const std::string before = ReadFile(dir.Path("sales.kpr"));
    const Made again = MakeDictionary(dir, "sales");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("was not made"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(dir.Path("sales.kpr")), before);
}

TEST(Program, DetachesOrStaysInTheForegroundAndServes) {
    for (const bool foreground : {false, true}) {
        ScratchDir dir;
        ASSERT_TRUE(MakeSalesSource(dir));
        // The program runs the engine itself: its dictionary is made by the administrator's
        // program too (this test program's own engine runs on the scripted doubles).
        std::remove(dir.Path("sales.kpr").c_str());
        std::remove(dir.Path("sales").c_str());
        ASSERT_EQ(MakeDictionary(dir, "sales").status, 0);
        const int port = UnusedLoopbackPort();
        const std::string port_arg = "port=" + std::to_string(port);
        const pid_t started = fork();
        if (started == 0) {
            const char* fg = foreground ? "-f" : "-x";   // -x: an argument the daemon ignores
            execl(ORVEXSD_PATH, "orvexsd", port_arg.c_str(), fg, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!foreground) {
            EXPECT_EQ(WaitExit(started, 10), 0);
        }

        const int sock = WireConnectLoopback(port);
        ASSERT_GE(sock, 0);
        {
            MsgPtr c = WireClient(sock);
            WireHello(c.get());
            WireConnect(c.get(), {"sales", "ann", "pw", ""});
            const WireReply r = WireRead(c.get());
            EXPECT_EQ(r.rc, 0) << r.state << r.text;
            WireRequest(c.get(), 9, r.handle);
            MsgSend(c.get());
            EXPECT_EQ(WireRead(c.get()).id, 9);
        }
        close(sock);

        // The daemon's process id, from the header of its start-up entry.
        const std::string log = ReadFile(dir.Path("vuzedor.log"));
        const size_t at = log.find("orvexsd started on port " + std::to_string(port));
        ASSERT_NE(at, std::string::npos) << log;
        const size_t header = log.rfind("CON: ", at);
        std::istringstream words(log.substr(header, at - header));
        std::string w, date, time, user;
        long pid = 0;
        words >> w >> date >> time >> user >> pid;
        ASSERT_GT(pid, 1) << log.substr(header, at - header);
        // A daemon left by a failing check would outlive the test.
        struct Killer {
            pid_t pid;
            ~Killer() {
                if (pid > 0) kill(pid, SIGKILL);
            }
        } killer{static_cast<pid_t>(pid)};
        if (foreground) {
            EXPECT_EQ(pid, started);
        } else {
            EXPECT_NE(pid, started);
            EXPECT_NE(getpgid(static_cast<pid_t>(pid)), getpgid(0));
        }
        EXPECT_TRUE(AppearsIn(dir.Path("vuzedor.log"), "exit status = 0"));
        kill(static_cast<pid_t>(pid), SIGTERM);
        if (foreground) {
            EXPECT_EQ(WaitExit(started), 0);
            killer.pid = 0;
        } else {
            EXPECT_TRUE(AppearsIn(dir.Path("vuzedor.log"), "Parent server terminated by a signal 15"));
            for (int i = 0; i < 100 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) usleep(50 * 1000);
            EXPECT_NE(kill(static_cast<pid_t>(pid), 0), 0) << "the daemon still runs";
            if (kill(static_cast<pid_t>(pid), 0) != 0) killer.pid = 0;
        }
    }
}

}  // namespace

namespace {

// One client of the sustained run: connects, runs the query rounds times and reads every row
// through the fetch blocks; 0 when every round brought all rows in order.
int SoakClient(int port, int rounds, int rows) {
    const int sock = WireConnectLoopback(port);
    if (sock < 0) return 10;
    MsgPtr c = WireClient(sock);
    c->timeout_ms = 60000;   // 50 sessions share the machine with the other tests
    int status = 0;
    const bool ok = MsgExchange(c.get(), [&] {
        WireHello(c.get());
        WireConnect(c.get(), {"sales", "ann", "pw", "", "", "", "", "soak"});
        const WireReply r = WireRead(c.get(), 60);
        if (r.rc != 0) {
            std::fprintf(stderr, "connect: %s %s\n", r.state.c_str(), r.text.c_str());
            status = 11;
            return;
        }
        WireRequest(c.get(), 3, r.handle);
        MsgSend(c.get());
        if (WireRead(c.get(), 60).rc != 0) { status = 12; return; }
        const int32_t h = MsgGetLong(c.get());
        for (int round = 0; round < rounds && status == 0; ++round) {
            WireRequest(c.get(), 11, h);
            MsgPutShort(c.get(), 0);
            MsgPutStr(c.get(), "SELECT SOAK");
            MsgSend(c.get());
            if (WireRead(c.get(), 60).rc != 0) { status = 13; return; }
            int next = 0, col = 0;
            bool end = false;
            for (int blocks = 0; !end && blocks < 10000; ++blocks) {
                WireRequest(c.get(), 13, h);
                MsgSend(c.get());
                MsgRcvBegin(c.get(), 60);
                if (c->no_message || MsgGetShort(c.get()) != 13) { status = 14; return; }
                MsgGetLong(c.get());
                MsgGetShort(c.get());
                while (!MsgEOM(c.get()) && !end) {
                    if (col == 0) {
                        const int16_t code = MsgGetShort(c.get());
                        if (code == 100) end = true;
                        else if (code != 0) { status = 15; return; }
                        else col = 1;
                        continue;
                    }
                    char v[64] = {};
                    int32_t len = 0;
                    MsgGetCVar(c.get(), col == 1 ? 4 : 1, v, sizeof v, &len);
                    if (col == 1) {
                        int32_t n;
                        std::memcpy(&n, v, 4);
                        if (n != next) { status = 16; return; }
                        ++next;
                    }
                    col = col == 2 ? 0 : col + 1;
                }
            }
            if (!end || next != rows) status = 17;
        }
        WireRequest(c.get(), 9, r.handle);
        MsgSend(c.get());
        if (WireRead(c.get(), 60).id != 9) status = 18;
    });
    close(sock);
    if (!ok) std::fprintf(stderr, "soak client: %s (%d)\n", c->err_text, c->err_code);
    return ok ? status : 19;
}

}  // namespace

// 50 clients at once, each reading a result of many blocks several times: no row is lost, every
// session ends with status 0 and only the daemon is left.
TEST(Daemon, FiftyClientsInASustainedRunLoseNoRow) {
    ScratchDir dir;
    // The sessions' lines at level 4 pass the default 2 MB at which the log rolls over into
    // vuzedor.log.prev, taking reaping lines with it: the log counted here stays whole.
    ASSERT_TRUE(MakeSalesSource(dir, kWholeLog));
    constexpr int kRows = 600, kClients = 50, kRounds = 4;
    ExecScript soak;
    soak.columns = {{"N", 4, 10}, {"NAME", 1, 12}};
    for (int i = 0; i < kRows; ++i) soak.rows.push_back({std::to_string(i), "row" + std::to_string(i)});
    exec_doubles() = ExecDoubles{};
    exec_doubles().record = false;
    exec_doubles().scripts["SELECT SOAK"] = soak;
    const int port = UnusedLoopbackPort();
    const pid_t daemon = ForkPeer([&] { _exit(RunDaemon({"-f", "port=" + std::to_string(port)})); });
    ASSERT_TRUE(AppearsIn(dir.Path("vuzedor.log"), "orvexsd started on port"));
    std::vector<pid_t> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(ForkPeer([&] { _exit(SoakClient(port, kRounds, kRows)); }));
    for (pid_t p : clients) EXPECT_EQ(WaitExit(p, 200), 0);
    // Every session has been reaped: the daemon has no child left.
    EXPECT_EQ(WaitForSessionsToEnd(daemon, dir.Path("vuzedor.log"), kClients), "");
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    const size_t ended = CleanEnds(log);
    // A session that ended otherwise says why in the log: its error entries come with the failure.
    EXPECT_EQ(ended, static_cast<size_t>(kClients)) << SessionTrouble(log);
    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitExit(daemon), 0);
    exec_doubles() = ExecDoubles{};
}

namespace {

// A client of the real program on one statement handle: statements run directly, a count read
// from the first column of the first row.
struct SqlClient {
    int sock = -1;
    MsgPtr c;
    int32_t hdbc = 0, hstmt = 0;
    std::string last_state;         // of the last Exec
    std::vector<int16_t> ctypes;    // of the last Exec's result columns

    bool Open(int port) {
        sock = WireConnectLoopback(port);
        if (sock < 0) return false;
        c = WireClient(sock);
        c->timeout_ms = 120000;
        bool ok = false;
        MsgExchange(c.get(), [&] {
            WireHello(c.get());
            WireConnect(c.get(), {"sales", "ann", "pw", ""});
            const WireReply r = WireRead(c.get(), 60);
            if (r.rc != 0) return;
            hdbc = r.handle;
            WireRequest(c.get(), 3, hdbc);
            MsgSend(c.get());
            if (WireRead(c.get(), 60).rc != 0) return;
            hstmt = MsgGetLong(c.get());
            ok = true;
        });
        return ok;
    }
    ~SqlClient() {
        if (sock >= 0) close(sock);
    }
    void Send(const std::string& sql) {
        WireRequest(c.get(), 11, hstmt);
        MsgPutShort(c.get(), 0);
        MsgPutStr(c.get(), sql.c_str());
        MsgSend(c.get());
    }
    // The statement's return code (the result description it may carry is read past), then the
    // statement is closed.
    // The statement's return code; the C types of its result's columns are kept.
    int16_t Exec(const std::string& sql) {
        int16_t rc = -9;
        ctypes.clear();
        MsgExchange(c.get(), [&] {
            Send(sql);
            const WireReply r = WireRead(c.get(), 120);
            rc = r.rc;
            last_state = r.state;
            if (rc != 0 && rc != 1) return;
            const int16_t n = MsgGetShort(c.get());
            if (n > 0) {
                MsgGetShort(c.get());
                MsgGetShort(c.get());
                for (int16_t i = 0; i < n; ++i) {
                    ctypes.push_back(MsgGetShort(c.get()));
                    MsgGetShort(c.get());
                }
            }
        });
        return rc;
    }
    WireReply Request(uint16_t id, int32_t handle, const std::function<void()>& fields = {}) {
        WireReply r;
        MsgExchange(c.get(), [&] {
            WireRequest(c.get(), id, handle);
            if (fields) fields();
            MsgSend(c.get());
            r = WireRead(c.get(), 120);
            MsgRcvEnd(c.get());
        });
        return r;
    }
    WireReply SetConnectOption(uint16_t option, int32_t value) {
        return Request(50, hdbc, [&] {
            MsgPutShort(c.get(), static_cast<int16_t>(option));
            MsgPutVariant(c.get(), 3, &value, 4);
        });
    }
    void CloseStmt() {
        MsgExchange(c.get(), [&] {
            WireRequest(c.get(), 16, hstmt);
            MsgPutShort(c.get(), 0);
            MsgSend(c.get());
            WireRead(c.get(), 60);
        });
    }
    // The first column of every row of a query, as numbers, read from the fetch blocks in
    // order; false when the query or a block failed. The statement is closed after.
    bool Numbers(const std::string& sql, std::vector<long>* out) {
        out->clear();
        if (Exec(sql) != 0 || ctypes.empty()) return false;
        bool ok = false;
        MsgExchange(c.get(), [&] {
            size_t col = 0;
            for (;;) {
                WireRequest(c.get(), 13, hstmt);
                MsgSend(c.get());
                MsgRcvBegin(c.get(), 120);
                if (c->no_message || MsgGetShort(c.get()) != 13) return;
                MsgGetLong(c.get());
                MsgGetShort(c.get());
                while (!MsgEOM(c.get())) {
                    if (col == 0) {
                        const int16_t code = MsgGetShort(c.get());
                        if (code == 100) {
                            ok = true;
                            MsgRcvEnd(c.get());
                            return;
                        }
                        if (code != 0) return;
                        col = 1;
                        continue;
                    }
                    char v[256] = {};
                    int32_t len = 0;
                    const int16_t t = ctypes[col - 1];
                    MsgGetCVar(c.get(), t, v, sizeof v - 1, &len);
                    if (col == 1) {
                        int32_t x = 0;
                        std::memcpy(&x, v, 4);
                        out->push_back(t == 4 ? x : std::atol(v));
                    }
                    col = col == ctypes.size() ? 0 : col + 1;
                }
                MsgRcvEnd(c.get());
            }
        });
        CloseStmt();
        return ok;
    }
    // The single number a SELECT COUNT(*) answers; -1 when it gave none.
    long Count(const std::string& table) {
        std::vector<long> n;
        return Numbers("SELECT COUNT(*) FROM " + table, &n) && n.size() == 1 ? n[0] : -1;
    }
};

// Table kept: the numbers 0 to 999 (n), each with the text 'x' (pad).
bool MakeKept(SqlClient& a) {
    if (a.Exec("CREATE TABLE d (n INTEGER)") != 0) return false;
    for (int i = 0; i < 10; ++i)
        if (a.Exec("INSERT INTO d VALUES (" + std::to_string(i) + ")") != 0) return false;
    return a.Exec("CREATE TABLE kept (n INTEGER, pad CHAR(60))") == 0 &&
           a.Exec("INSERT INTO kept SELECT a.n * 100 + b.n * 10 + c.n, 'x' FROM d a, d b, d c") == 0;
}

// Starts the program in the foreground in dir on port; its process id once it listens.
pid_t StartProgram(const ScratchDir& dir, int port) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        // The daemon's standard error is /dev/null: a sanitizer's report goes into a file.
        const std::string reports = "log_path=" + dir.Path("sanitizer");
        setenv("ASAN_OPTIONS", (reports + ":detect_leaks=0").c_str(), 1);
        setenv("UBSAN_OPTIONS", (reports + ":print_stacktrace=1").c_str(), 1);
        const std::string p = "port=" + std::to_string(port);
        execl(ORVEXSD_PATH, "orvexsd", "-f", p.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!AppearsIn(dir.Path("vuzedor.log"), "orvexsd started on port")) {
        kill(pid, SIGKILL);
        WaitExit(pid);
        return -1;
    }
    return pid;
}

// The real program in the foreground on port, in a scratch directory whose data source "sales"
// has a dictionary made by the administrator's program; lines given to Start end the source's
// section. Ended with SIGTERM.
struct RealServer {
    ScratchDir dir;
    int port = 0;
    pid_t pid = -1;
    bool Start(const std::string& source_lines = "") {
        if (!MakeSalesSource(dir, kWholeLog)) return false;
        WriteFile(dir.Path("orvexsd.ini"), ReadFile(dir.Path("orvexsd.ini")) + source_lines);
        std::remove(dir.Path("sales.kpr").c_str());
        std::remove(dir.Path("sales").c_str());
        if (MakeDictionary(dir, "sales").status != 0) return false;
        port = UnusedLoopbackPort();
        pid = StartProgram(dir, port);
        return pid > 0;
    }
    ~RealServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        WaitExit(pid);
        // A sanitizer's finding in the daemon or a session fails the test that caused it.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("sanitizer", 0) == 0) ADD_FAILURE() << ReadFile(e.path().string());
    }
    std::string Log() const { return ReadFile(dir.Path("vuzedor.log")); }
};

}  // namespace

// A session killed outright in the middle of a statement that changes a table: every row
// committed before stays, the rows the statement had written are whole, and the next session
// opens the dictionary and writes to it.
TEST(Program, ASessionKilledMidStatementLosesNoCommittedRow) {
    RealServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const ScratchDir& dir = server.dir;
    const int port = server.port;
    const pid_t daemon = server.pid;

    constexpr long kRows = 1000;
    {
        SqlClient a;
        ASSERT_TRUE(a.Open(port));
        ASSERT_TRUE(MakeKept(a));
        ASSERT_EQ(a.Count("kept"), kRows);
        ASSERT_EQ(a.Exec("CREATE TABLE copy (n INTEGER, pad CHAR(60))"), 0);
        // The copy runs for a while; the session dies before it answers.
        a.Send("INSERT INTO copy SELECT n, pad FROM kept");
        pollfd p{a.sock, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 150), 0) << "the copy ended before the session could be killed";
        const std::string children =
            ReadFile("/proc/" + std::to_string(daemon) + "/task/" + std::to_string(daemon) + "/children");
        const pid_t session = static_cast<pid_t>(std::atol(children.c_str()));
        ASSERT_GT(session, 0) << children;
        ASSERT_EQ(kill(session, SIGKILL), 0);
        ASSERT_TRUE(AppearsIn(dir.Path("vuzedor.log"), "exit status = 9"));
    }
    SqlClient b;
    ASSERT_TRUE(b.Open(port));
    EXPECT_EQ(b.Count("kept"), kRows);
    // The store commits each row a statement changes as it goes: what the copy had written
    // before it died stays, each row whole.
    const long copied = b.Count("copy");
    EXPECT_GE(copied, 0);
    EXPECT_LT(copied, kRows);
    EXPECT_EQ(b.Count("copy WHERE pad = 'x' AND n >= 0 AND n < 1000"), copied);
    EXPECT_EQ(b.Exec("INSERT INTO kept VALUES (5000, 'y')"), 0);
    EXPECT_EQ(b.Count("kept"), kRows + 1);
}

// With a tick of one second, a long query answers "still executing"; a CANCEL right after it
// ends the statement: the session never resumes it, stays, and runs the next statements.
TEST(Program, ACancelWithinATickEndsTheStatementAndTheSessionGoesOn) {
    RealServer server;
    ASSERT_TRUE(server.Start("AsyncEnable=Y\nAsyncTick=1\n")) << server.Log();
    const ScratchDir& dir = server.dir;
    SqlClient a;
    ASSERT_TRUE(a.Open(server.port)) << server.Log();
    ASSERT_TRUE(MakeKept(a));
    EXPECT_EQ(a.SetConnectOption(4, 1).rc, 0);
    EXPECT_EQ(a.Exec("SELECT COUNT(*) FROM kept x, kept y WHERE x.n = y.n + 1"), 2);
    EXPECT_EQ(a.Request(5, a.hstmt).rc, 0);
    // The next call on the statement learns of the cancel; the session worked no further on it.
    EXPECT_EQ(a.Exec("SELECT COUNT(*) FROM kept"), -1);
    EXPECT_EQ(a.last_state, "S1008");
    a.CloseStmt();
    EXPECT_EQ(a.Count("kept"), 1000);
    EXPECT_EQ(a.Request(9, a.hdbc).id, 9);
    EXPECT_TRUE(AppearsIn(dir.Path("vuzedor.log"), "exit status = 0"));
    EXPECT_EQ(ReadFile(dir.Path("vuzedor.log")).find(" loop"), std::string::npos);
}

// Fifty clients at once on the real engine: forty read the whole table twice while ten insert
// rows of their own one by one. Every reader gets every row in order, no insert is lost, every
// session ends with status 0 and only the daemon is left.
TEST(Program, FiftyClientsReadingAndWritingLoseNoRow) {
    RealServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const ScratchDir& dir = server.dir;
    const int port = server.port;
    const pid_t daemon = server.pid;
    {
        SqlClient a;
        ASSERT_TRUE(a.Open(port));
        ASSERT_TRUE(MakeKept(a));
        ASSERT_EQ(a.Exec("CREATE TABLE w (id INTEGER)"), 0);
        ASSERT_EQ(a.Request(9, a.hdbc).id, 9);
    }
    constexpr int kReaders = 40, kWriters = 10, kInserts = 20;
    std::vector<pid_t> clients;
    for (int i = 0; i < kReaders + kWriters; ++i) {
        clients.push_back(ForkPeer([&, i] {
            SqlClient c;
            if (!c.Open(port)) _exit(10);
            if (i < kReaders) {
                for (int round = 0; round < 2; ++round) {
                    std::vector<long> n;
                    if (!c.Numbers("SELECT n, pad FROM kept ORDER BY n", &n)) _exit(11);
                    if (n.size() != 1000) _exit(12);
                    for (long k = 0; k < 1000; ++k)
                        if (n[static_cast<size_t>(k)] != k) _exit(13);
                }
            } else {
                for (int k = 0; k < kInserts; ++k) {
                    if (c.Exec("INSERT INTO w VALUES (" + std::to_string(i * 100 + k) + ")") != 0) _exit(14);
                    c.CloseStmt();
                }
            }
            if (c.Request(9, c.hdbc).id != 9) _exit(15);
            _exit(0);
        }));
    }
    for (pid_t p : clients) EXPECT_EQ(WaitExit(p, 300), 0);
    SqlClient b;
    ASSERT_TRUE(b.Open(port));
    EXPECT_EQ(b.Count("w"), kWriters * kInserts);
    std::vector<long> ids;
    ASSERT_TRUE(b.Numbers("SELECT id FROM w ORDER BY id", &ids));
    std::vector<long> want;
    for (int i = kReaders; i < kReaders + kWriters; ++i)
        for (int k = 0; k < kInserts; ++k) want.push_back(i * 100 + k);
    EXPECT_EQ(ids, want);
    ASSERT_EQ(b.Request(9, b.hdbc).id, 9);
    // Every session has ended with status 0 and been reaped.
    EXPECT_EQ(WaitForSessionsToEnd(daemon, dir.Path("vuzedor.log"), kReaders + kWriters + 2), "");
    EXPECT_EQ(CleanEnds(server.Log()), static_cast<size_t>(kReaders + kWriters + 2)) << SessionTrouble(server.Log());
}

// Random sequences of statement requests on two statements of one connection, on the real
// engine: executions, fetches, closes, cancels and descriptions in any order. Every request
// gets its reply, every block continues its result in order, each result arrives whole, and
// the session ends cleanly without a bookkeeping abort.
TEST(Program, RandomMixesOfStatementCallsOnTheEngineKeepEveryResultWhole) {
    RealServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    SqlClient a;
    ASSERT_TRUE(a.Open(server.port));
    ASSERT_TRUE(MakeKept(a));
    Msg* c = a.c.get();
    int32_t second = 0;
    MsgExchange(c, [&] {
        WireRequest(c, 3, a.hdbc);
        MsgSend(c);
        if (WireRead(c, 60).rc == 0) second = MsgGetLong(c);
    });
    ASSERT_NE(second, 0);
    struct Result {
        int32_t handle;
        bool open = false, done = false;
        long next = 0, total = 0;
        int col = 0;   // 0: a row's code comes next, 1: its value
    };
    Result results[2] = {{a.hstmt}, {second}};
    // One block of a result: its rows must continue where the last block ended.
    const auto fetch = [&](Result& r) {
        bool ok = false;
        MsgExchange(c, [&] {
            WireRequest(c, 13, r.handle);
            MsgSend(c);
            MsgRcvBegin(c, 120);
            if (c->no_message || MsgGetShort(c) != 13 || MsgGetLong(c) != r.handle) return;
            MsgGetShort(c);
            while (!MsgEOM(c)) {
                if (r.col == 0) {
                    const int16_t code = MsgGetShort(c);
                    if (code == 100) {
                        r.done = true;
                        break;
                    }
                    if (code != 0) return;
                    r.col = 1;
                    continue;
                }
                int32_t v = -1, len = 0;
                MsgGetCVar(c, 4, &v, 4, &len);
                if (v != r.next) return;
                ++r.next;
                r.col = 0;
            }
            MsgRcvEnd(c);
            ok = true;
        });
        return ok;
    };
    const auto reply = [&](uint16_t id, int32_t handle, const std::function<void()>& fields) {
        const WireReply w = a.Request(id, handle, fields);
        return w.arrived && w.id == id ? w.rc : -99;
    };
    unsigned seed = 2604;
    int whole = 0;
    for (int step = 0; step < 300; ++step) {
        Result& r = results[rand_r(&seed) % 2];
        const int op = static_cast<int>(rand_r(&seed) % 6);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        if (op == 0) {
            const bool big = rand_r(&seed) % 2 == 0;
            ASSERT_EQ(reply(11, r.handle, [&] {
                          MsgPutShort(c, 0);
                          MsgPutStr(c, big ? "SELECT n FROM kept ORDER BY n" : "SELECT n FROM kept WHERE n < 5 ORDER BY n");
                      }),
                      0);
            r = Result{r.handle, true, false, 0, big ? 1000 : 5, 0};
        } else if ((op == 1 || op == 2) && r.open && !r.done) {
            ASSERT_TRUE(fetch(r)) << "after row " << r.next;
            if (r.done) {
                EXPECT_EQ(r.next, r.total);
                ++whole;
            }
        } else if (op == 3) {
            ASSERT_EQ(reply(16, r.handle, [&] { MsgPutShort(c, 0); }), 0);
            r.open = false;
        } else if (op == 4) {
            ASSERT_EQ(reply(5, r.handle, {}), 0);
            r.open = false;
        } else if (op == 5 && r.open) {
            ASSERT_EQ(reply(8, r.handle, [&] { MsgPutShort(c, 1); }), 0);
        }
    }
    // The mix read results to their end, not only their starts.
    EXPECT_GT(whole, 5);
    for (Result& r : results) {
        while (r.open && !r.done) ASSERT_TRUE(fetch(r)) << "after row " << r.next;
        if (r.open) {
            EXPECT_EQ(r.next, r.total);
        }
    }
    EXPECT_EQ(a.Request(9, a.hdbc).id, 9);
    EXPECT_EQ(WaitForSessionsToEnd(server.pid, server.dir.Path("vuzedor.log"), 1), "");
    EXPECT_EQ(CleanEnds(server.Log()), 1u);
    EXPECT_EQ(server.Log().find(" loop"), std::string::npos);
}

// A client process killed in the middle of a long fetch: its session ends (status 1) and is
// reaped, and the daemon serves the next client.
TEST(Program, AClientKilledMidFetchLeavesNoSession) {
    RealServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    {
        SqlClient a;
        ASSERT_TRUE(a.Open(server.port));
        ASSERT_TRUE(MakeKept(a));
        ASSERT_EQ(a.Request(9, a.hdbc).id, 9);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t client = ForkPeer([&] {
        SqlClient c;
        if (!c.Open(server.port) || c.Exec("SELECT a.n FROM kept a, d b ORDER BY a.n") != 0) _exit(10);
        MsgExchange(c.c.get(), [&] {
            WireRequest(c.c.get(), 13, c.hstmt);
            MsgSend(c.c.get());
            MsgRcvBegin(c.c.get(), 60);
            // More blocks asked for and never read.
            for (int i = 0; i < 20; ++i) {
                WireRequest(c.c.get(), 13, c.hstmt);
                MsgSend(c.c.get());
            }
        });
        if (write(ready[1], "x", 1) != 1) _exit(11);
        pause();
        _exit(0);
    });
    char x = 0;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(kill(client, SIGKILL), 0);
    EXPECT_EQ(WaitExit(client), 128 + SIGKILL);
    EXPECT_TRUE(AppearsIn(server.dir.Path("vuzedor.log"), "exit status = 256", 30)) << server.Log();
    EXPECT_EQ(WaitForSessionsToEnd(server.pid, server.dir.Path("vuzedor.log"), 1), "");
    SqlClient next;
    ASSERT_TRUE(next.Open(server.port));
    EXPECT_EQ(next.Count("kept"), 1000);
}

// Every request id with empty, one-byte and random bodies, on the statement (with an open
// result) and on the connection, against the real engine: each gets a reply, a block or the
// protocol-error answer, and the session goes on serving.
TEST(Program, TruncatedAndRandomRequestsNeverEndTheSession) {
    RealServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    SqlClient a;
    ASSERT_TRUE(a.Open(server.port));
    ASSERT_TRUE(MakeKept(a));
    Msg* c = a.c.get();
    unsigned seed = 2605;
    for (int id = 0; id <= 80; ++id) {
        if (id == 9) continue;   // DISCONNECT ends the session by design
        for (int b = 0; b < 6; ++b) {
            a.CloseStmt();
            ASSERT_EQ(a.Exec("SELECT n, pad FROM kept WHERE n < 3"), 0) << "id " << id << " body " << b;
            std::string body;
            const int n = b < 2 ? b : static_cast<int>(rand_r(&seed) % 300);
            for (int i = 0; i < n; ++i) body.push_back(static_cast<char>(rand_r(&seed)));
            bool answered = false;
            MsgExchange(c, [&] {
                WireRequest(c, static_cast<uint16_t>(id), b % 2 == 0 ? a.hstmt : a.hdbc);
                MsgPutBytes(c, body.data(), static_cast<long>(body.size()));
                MsgSend(c);
                MsgRcvBegin(c, 60);
                answered = !c->no_message;
                MsgRcvEnd(c);
            });
            if (!answered) {
                const std::string log = server.Log();
                FAIL() << "id " << id << " body " << b << "\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
            }
        }
    }
    a.CloseStmt();
    EXPECT_EQ(a.Count("kept"), 1000);
}
