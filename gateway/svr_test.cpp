// Tests of the select loop: the loop runs in the test process on loopback listening sockets,
// and the clients are forked processes that talk to it and signal it. Callbacks record what
// they saw; a test ends the loop with SIGTERM once it has what it needs, and every client's
// wait is bounded.
#include "gateway/svr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/qnnet.h"
#include "tests/support/netpair.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks saw.
struct Seen {
    std::vector<std::string> errors;              // server-error texts, in order
    std::vector<std::string> events;              // "new 7", "gone client 2", ...
    std::map<int, std::string> in;                // request bytes per socket
    std::map<int, std::string> out;               // response bytes still to write per socket
    std::map<int, std::string> name;              // request line per socket, once complete
    int gone = 0;                                 // clients gone
    int stop_after_gone = -1;                     // SIGTERM once this many are gone
    std::map<pid_t, int> children;                // reaped child -> status
};
Seen* seen = nullptr;

void stop_loop() { ::kill(::getpid(), SIGTERM); }

void on_new(void*, int s) {
    seen->events.push_back("new " + std::to_string(s));
    SvrClientBlocking(s, 0);
}
void on_accept(void*, int s, int which) {
    seen->events.push_back("accept " + std::to_string(which));
    // Small buffers on the second socket's clients, so a slow reader's response cannot all
    // vanish into the kernel at once and the loop has to keep writing it piece by piece.
    int small = 16384;
    if (which == 1) ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    SvrClientBlocking(s, 0);
}
void on_error(void*, const char* text) { seen->errors.push_back(text); }
void on_gone(void*, int s) {
    seen->events.push_back("gone " + (seen->name.count(s) ? seen->name[s] : std::string("?")));
    seen->in.erase(s);
    seen->out.erase(s);
    seen->name.erase(s);
    ::close(s);
    if (++seen->gone == seen->stop_after_gone) stop_loop();
}

// A line protocol: the request is one line "NAME SIZE\n"; the response is SIZE bytes of the
// name's first letter, written without blocking. End of input before a whole line: finished.
int on_read(void*, int s) {
    char buf[256];
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n == 0) return 1;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : 1;
    std::string& in = seen->in[s];
    in.append(buf, size_t(n));
    size_t nl = in.find('\n');
    if (nl == std::string::npos || seen->name.count(s)) return 0;
    std::string line = in.substr(0, nl);
    size_t blank = line.find(' ');
    seen->name[s] = line.substr(0, blank);
    seen->out[s] = std::string(std::stoul(line.substr(blank + 1)), line[0]);
    SvrWatchWrite(s, 1);
    return 0;
}
int on_write(void*, int s) {
    std::string& out = seen->out[s];
    ssize_t n = ::send(s, out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : 1;
    out.erase(0, size_t(n));
    return out.empty() ? 1 : 0;
}
void on_child(void*, pid_t pid, int status) {
    seen->children[pid] = status;
    if (seen->children.size() == 2) stop_loop();
}

int ConnectTo(int port, int rcvbuf = 0) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Reads until the peer closes, at most limit bytes, pausing between reads when slow.
std::string ReadAll(int s, size_t limit, int pause_ms) {
    std::string got;
    char buf[65536];
    while (got.size() <= limit) {
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return got;
}

struct LoopFixture : ::testing::Test {
    Seen s;
    SvrCallbacks cb{};
    char msg[64] = {};
    int lsock = -1;
    int port = 0;
    void SetUp() override {
        seen = &s;
        lsock = ListenLoopback(&port);
        ASSERT_GE(lsock, 0);
        cb.newclient = on_new;
        cb.servererror = on_error;
        cb.clientgone = on_gone;
        cb.clientaction = on_read;
        cb.clientwrite = on_write;
        cb.keep_sigchld = 1;   // the tests wait for their client processes themselves
    }
    void TearDown() override { seen = nullptr; }
    // Runs the loop; a loop that does not end by itself within limit_s is ended by an alarm's
    // SIGTERM, and the test fails.
    int Run(int timeout, int limit_s = 20) {
        pid_t self = ::getpid();
        pid_t guard = ForkPeer([&] {
            std::this_thread::sleep_for(std::chrono::seconds(limit_s));
            ::kill(self, SIGTERM);
            _exit(1);
        });
        int r = SvrLoop(nullptr, lsock, timeout, &cb, 0, msg, sizeof msg);
        ::kill(guard, SIGKILL);
        int st = 0;
        ::waitpid(guard, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st)) << "the loop did not end by itself";
        return r;
    }
};

// A client process: connects, sends the request in pieces, reads the whole response.
struct ClientSpec {
    const char* name;
    size_t size;             // response bytes asked for
    int piece;               // request bytes per send
    int read_pause_ms;       // pause after each read of the response
    bool quit_mid_request;   // sends half the request and goes away
    bool second;             // connects to the second listening socket
};

pid_t StartClient(const ClientSpec& c, int port) {
    return ForkPeer([c, port] {
        int s = ConnectTo(port, c.read_pause_ms ? 16384 : 0);
        if (s < 0) _exit(2);
        std::string req = std::string(c.name) + " " + std::to_string(c.size) + "\n";
        if (c.quit_mid_request) req.resize(req.size() / 2);
        for (size_t i = 0; i < req.size(); i += size_t(c.piece)) {
            if (!WriteRaw(s, req.substr(i, size_t(c.piece)))) _exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (c.quit_mid_request) _exit(0);
        std::string got = ReadAll(s, c.size, c.read_pause_ms);
        _exit(got == std::string(c.size, c.name[0]) ? 0 : 4);
    });
}

TEST_F(LoopFixture, ServesSeveralClientsAtOnceWithoutWaitingForASlowOne) {
    int port2 = 0;
    int second = ListenLoopback(&port2);
    ASSERT_GE(second, 0);
    cb.second_listen = second;
    cb.accepthook = on_accept;
    const ClientSpec clients[] = {
        {"slow", 1 << 18, 64, 100, false, true},   // reads its 256 KiB slowly, in small steps
        {"bytewise", 200000, 1, 0, false, false},  // request one byte at a time
        {"whole", 300000, 100, 0, false, false},
        {"away", 10, 1, 0, true, false},           // goes away in the middle of its request
        {"empty", 0, 100, 0, false, false},
    };
    std::vector<pid_t> pids;
    for (const ClientSpec& c : clients) pids.push_back(StartClient(c, c.second ? port2 : port));
    s.stop_after_gone = int(std::size(clients));
    EXPECT_EQ(Run(-1), 1);
    for (size_t i = 0; i < pids.size(); ++i) EXPECT_EQ(WaitPeer(pids[i]), 0) << clients[i].name;
    const std::string own_stop = "Got SIGTERM pid=" + std::to_string(::getpid()) + " uid=" + std::to_string(::getuid());
    EXPECT_EQ(s.errors, std::vector<std::string>{own_stop});
    // Every client was accepted once, through the hook; the slow reader finished last.
    int first = 0, second_seen = 0;
    for (const std::string& e : s.events) {
        first += e == "accept 0";
        second_seen += e == "accept 1";
    }
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second_seen, 1);
    EXPECT_EQ(s.events.back(), "gone slow");
    EXPECT_NE(std::find(s.events.begin(), s.events.end(), "gone ?"), s.events.end());   // "away"
    EXPECT_EQ(::fcntl(second, F_GETFD), -1);   // closed with the loop
}

TEST_F(LoopFixture, IdleLoopCallsTheTimeOutAboutEveryThreeSeconds) {
    static Clock::time_point start, fired;
    start = Clock::now();
    cb.timeout = [](void*) {
        fired = Clock::now();
        stop_loop();
    };
    EXPECT_EQ(Run(-1), 1);
    double secs = std::chrono::duration<double>(fired - start).count();
    EXPECT_GT(secs, 2.5);
    EXPECT_LT(secs, 4.5);
}

TEST_F(LoopFixture, SignalsAreReportedWithTheirSenderAndSigtermClosesEverySocket) {
    std::string uid = std::to_string(::getuid());
    pid_t idle = ForkPeer([this] {
        int c = ConnectTo(port);
        // Waits for the loop to close the connection: EOF, not a hang.
        _exit(c >= 0 && ReadAll(c, 10, 0).empty() ? 0 : 1);
    });
    pid_t parent = ::getpid();
    pid_t sender = ForkPeer([parent] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(parent, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(parent, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(parent, SIGTERM);
    });
    EXPECT_EQ(Run(-1), 1);
    const std::string who = " pid=" + std::to_string(sender) + " uid=" + uid;
    const std::vector<std::string> want{"Got SIGINT" + who, "Got SIGINT" + who, "Got SIGTERM" + who};
    EXPECT_EQ(s.errors, want);
    EXPECT_STREQ(msg, ("Got SIGTERM" + who).c_str());
    EXPECT_EQ(WaitPeer(idle), 0);
    EXPECT_EQ(WaitPeer(sender), 0);
    EXPECT_EQ(::fcntl(lsock, F_GETFD), -1);
    // The signals are the test process's own again.
    struct sigaction sa {};
    sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST_F(LoopFixture, ClientClosedBehindTheLoopsBackIsDroppedAndTheLoopGoesOn) {
    static int victim = -1;
    victim = -1;
    cb.newclient = [](void*, int s) {
        if (victim < 0) victim = s;
        seen->events.push_back("new");
    };
    cb.clientaction = [](void*, int s) {
        char c = 0;
        if (::recv(s, &c, 1, 0) != 1) return 1;
        seen->events.push_back(std::string("got ") + c);
        if (c == 'x') ::close(victim);   // without telling the loop
        if (c == 'y') stop_loop();
        return 0;
    };
    pid_t a = ForkPeer([this] {
        int c = ConnectTo(port);
        _exit(c >= 0 && ReadAll(c, 10, 0).empty() ? 0 : 1);
    });
    pid_t b = ForkPeer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int c = ConnectTo(port);
        WriteRaw(c, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteRaw(c, "y");
        ReadAll(c, 10, 0);
    });
    EXPECT_EQ(Run(-1), 1);
    EXPECT_EQ(WaitPeer(a), 0);
    EXPECT_EQ(WaitPeer(b), 0);
    ASSERT_FALSE(s.errors.empty());
    EXPECT_EQ(s.errors[0], "Fixing fd " + std::to_string(victim));
    const std::vector<std::string> want{"new", "new", "got x", "got y"};
    EXPECT_EQ(s.events, want);
}

TEST_F(LoopFixture, DescriptorAbove149IsRefused) {
    // Fill every descriptor below 150, so the next client gets 150.
    std::vector<int> held;
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        if (fd >= SVR_MAX_CLIENT_FD) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    // 149 itself is a client's last free number: one client is accepted there, the next refused.
    cb.newclient = [](void*, int s) { seen->events.push_back("new " + std::to_string(s)); };
    cb.servererror = [](void*, const char* text) {
        seen->errors.push_back(text);
        stop_loop();
    };
    pid_t first = ForkPeer([this] {
        int c = ConnectTo(port);
        ReadAll(c, 10, 0);
        _exit(0);
    });
    pid_t refused = ForkPeer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int c = ConnectTo(port);
        _exit(c >= 0 && ReadAll(c, 10, 0).empty() ? 0 : 1);   // closed at once
    });
    EXPECT_EQ(Run(-1), 1);
    for (int fd : held) ::close(fd);
    EXPECT_EQ(WaitPeer(first), 0);
    EXPECT_EQ(WaitPeer(refused), 0);
    EXPECT_EQ(s.events, std::vector<std::string>{"new 149"});
    ASSERT_FALSE(s.errors.empty());
    EXPECT_EQ(s.errors[0], "too many clients");
}

TEST_F(LoopFixture, ChildrenAreReapedWithTheirStatus) {
    cb.keep_sigchld = 0;
    cb.childexit = on_child;
    static std::vector<pid_t> kids;
    kids.clear();
    cb.timeout = [](void*) {
        if (!kids.empty()) return;
        for (int code : {3, 4}) {
            pid_t p = ::fork();
            if (p == 0) _exit(code);
            kids.push_back(p);
        }
    };
    EXPECT_EQ(Run(1), 1);
    ASSERT_EQ(kids.size(), 2u);
    ASSERT_EQ(s.children.size(), 2u);
    EXPECT_EQ(WEXITSTATUS(s.children[kids[0]]), 3);
    EXPECT_EQ(WEXITSTATUS(s.children[kids[1]]), 4);
    EXPECT_EQ(::waitpid(kids[0], nullptr, WNOHANG), -1);   // nothing left to reap
}

TEST_F(LoopFixture, WithoutAChildCallbackChildrenLeaveNoZombies) {
    cb.keep_sigchld = 0;
    static pid_t kid = -1;
    kid = -1;
    cb.timeout = [](void*) {
        if (kid > 0) {
            stop_loop();
            return;
        }
        kid = ::fork();
        if (kid == 0) _exit(0);
    };
    EXPECT_EQ(Run(1), 1);
    EXPECT_EQ(::waitpid(kid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
