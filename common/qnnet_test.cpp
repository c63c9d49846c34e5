// The TCP transport on 127.0.0.1: connect retries and their log line, socket options, accept
// time-outs and interruptions, timed and counting reads, writes to a closed or stalled peer, and
// the traffic monitor files (in forked children: the monitor is process-wide).
#include "common/qnnet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/msg.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measured wait. Fractions
// of a millisecond are cut off, which is one reason the lower bounds in the tests leave some
// slack.
long MsSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Global because QNNetLogFunc is a plain function pointer without a context argument, so the
// callback has nowhere else to put its texts.
std::vector<std::string> g_errors;
void CaptureError(const char* text) { g_errors.emplace_back(text); }

// Installs the capturing error log for one test.
struct ErrorLog {
    ErrorLog() {
        g_errors.clear();
        QNNetLogErrFunc(CaptureError);
    }
    // Removes the callback instead of putting an earlier one back, so two of these must not be
    // nested: the outer one would stop capturing.
    ~ErrorLog() { QNNetLogErrFunc(nullptr); }
};

int IntOption(int fd, int level, int name) {
    // Stays -1 when getsockopt fails, so a failed query matches neither the 0 nor the 1 that the
    // tests expect.
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A real handler is needed for an interruption: the default action of SIGALRM ends the process,
// and an ignored signal would not wake a blocked call.
void NoOp(int) {}

// SIGALRM with a handler that does nothing and no SA_RESTART, for the length of a scope.
struct InterruptingAlarm {
    struct sigaction old {};
    // The handler is in place before the alarm is armed. sa_flags stays 0, so a system call
    // blocked when the signal arrives returns EINTR instead of being restarted by the kernel.
    explicit InterruptingAlarm(unsigned seconds) {
        struct sigaction sa {};
        sa.sa_handler = NoOp;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old);
        alarm(seconds);
    }
    // The alarm is cancelled before the old action returns; in the other order a late SIGALRM
    // could meet the default action and end the test program.
    ~InterruptingAlarm() {
        alarm(0);
        sigaction(SIGALRM, &old, nullptr);
    }
};

TEST(QNNetConnect, ClosedPortGivesTheRetrySequenceAndOneLogLine) {
    // With 2 retries there are 3 failures: 100 + 200 + 300 = 600 ms at least, and 3 * 99 = 297 ms
    // more at most, so 897. With 10 retries, 11 failures give 6600 and at most 1089 more, so 7689.
    // The added 400 and 1000 ms allow for a slow machine.
    struct Case { int retries; long min_ms; long max_ms; };
    // Pauses rand() % 100 + 100 * (k + 1) ms after each of the retries + 1 failed attempts.
    const Case cases[] = {{2, 600, 897 + 400}, {10, 6600, 7689 + 1000}};
    const int port = UnusedLoopbackPort();
    for (const Case& c : cases) {
        ErrorLog log;
        // A value the call would not produce by itself, so the later check for 0 proves that a
        // failed connect overwrites *sock.
        int sock = 77;
        const auto t0 = Clock::now();
        const int rc = QNNetConnectToServer3("127.0.0.1", port, &sock, c.retries, 1);
        const long ms = MsSince(t0);
        EXPECT_EQ(rc, -ECONNREFUSED) << c.retries;
        EXPECT_EQ(sock, 0);
        EXPECT_GE(ms, c.min_ms) << c.retries;
        EXPECT_LE(ms, c.max_ms) << c.retries;
        ASSERT_EQ(g_errors.size(), 1u);
        EXPECT_EQ(g_errors[0].rfind("connect (local port ", 0), 0u) << g_errors[0];
        EXPECT_NE(g_errors[0], "connect (local port 0)");
    }
}

TEST(QNNetConnect, ListenerThatAppearsDuringTheRetriesIsReached) {
    const int port = UnusedLoopbackPort();
    // The first two pauses last 100 to 199 and 200 to 299 ms, so the third attempt starts 300 to
    // 498 ms in, after the listener is due at 250 ms. Five retries leave further attempts if the
    // child is slow.
    const pid_t peer = ForkPeer([port] {
        usleep(250 * 1000);
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // _exit leaves the forked child without running the parent's exit handlers or returning
        // into the test framework.
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) _exit(2);
        const int c = accept(s, nullptr, nullptr);
        WriteRaw(c, "ok");
        close(c);
    });
    int sock = -1;
    ASSERT_EQ(QNNetConnectToServer3("127.0.0.1", port, &sock, 5, 1), 0);
    EXPECT_EQ(ReadRaw(sock, 2), "ok");
    close(sock);
    EXPECT_EQ(WaitPeer(peer), 0);
}

TEST(QNNetConnect, HostNamesThatCannotBeUsedFailWithoutALogLine) {
    ErrorLog log;
    // The .invalid top-level domain is reserved and never resolves, so this needs no particular
    // network setup. The 300-character name below exceeds QNNET_HOST_MAX and is refused for its
    // length.
    EXPECT_LT(QNNetConnectToServer("no-such-host.invalid", 5819), 0);
    EXPECT_EQ(QNNetConnectToServer(std::string(300, 'h').c_str(), 5819), -ENAMETOOLONG);
    EXPECT_TRUE(g_errors.empty());
}

TEST(QNNetOptions, ConnectedAcceptedAndListeningSocketsCarryTheirOptions) {
    int port = 0;
    // Port 0 lets the kernel choose a free port; getsockname then tells which one the clients must
    // use.
    const int lsock = QNNetServerInitLocal(0, 5);
    ASSERT_GE(lsock, 0);
    {
        sockaddr_in a {};
        socklen_t len = sizeof a;
        getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    }
    EXPECT_EQ(IntOption(lsock, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_TRUE(CloseOnExec(lsock));

    // Connecting before accepting works in a single thread because the kernel completes the
    // handshake and queues the connection in the listener's backlog.
    const int c1 = QNNetConnectToServer("127.0.0.1", port);
    ASSERT_GE(c1, 0);
    const int a1 = QNNetAcceptConnect(lsock);
    ASSERT_GE(a1, 0);
    linger lg {};
    socklen_t len = sizeof lg;
    getsockopt(c1, SOL_SOCKET, SO_LINGER, &lg, &len);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(IntOption(c1, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_TRUE(CloseOnExec(c1));
    EXPECT_EQ(IntOption(a1, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(a1, SOL_SOCKET, SO_KEEPALIVE), 1);
    // len is both input and output of getsockopt; it still holds the size of lg after the first
    // call, so it can be reused here.
    getsockopt(a1, SOL_SOCKET, SO_LINGER, &lg, &len);
    EXPECT_EQ(lg.l_onoff, 0);
    EXPECT_TRUE(CloseOnExec(a1));
    EXPECT_GT(qnnet.gTCP_Maxseg, 0);
    EXPECT_EQ(QNNetInheritSocket(a1, 1), 0);
    EXPECT_FALSE(CloseOnExec(a1));

    char id[QNNET_CLIENTID_SIZE];
    sockaddr_in local {};
    socklen_t llen = sizeof local;
    getsockname(c1, reinterpret_cast<sockaddr*>(&local), &llen);
    // The peer of the accepted socket is the client's own end, so the expected port comes from
    // getsockname on c1.
    EXPECT_STREQ(QNNetClientId(a1, id), ("127.0.0.1:" + std::to_string(ntohs(local.sin_port))).c_str());
    EXPECT_EQ(QNNetClientIP(a1), htonl(INADDR_LOOPBACK));
    // A listening socket has no peer, which exercises the fallback text.
    EXPECT_STREQ(QNNetClientId(lsock, id), "UNKNOWN");

    // The second pair takes the opposite branch on both sides: a connect without TCP_NODELAY and
    // an accept with nodelay_off set to 1.
    const int c2 = QNNetConnServ("127.0.0.1", port);
    ASSERT_GE(c2, 0);
    const int a2 = QNNetAcceptConnTOut(lsock, 1, 1000);
    ASSERT_GE(a2, 0);
    EXPECT_EQ(IntOption(c2, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(IntOption(a2, IPPROTO_TCP, TCP_NODELAY), 0);

    for (int fd : {c1, a1, c2, a2, lsock}) close(fd);
}

TEST(QNNetServe, PortInUseIsABindFailure) {
    ErrorLog log;
    NetPair net;
    EXPECT_EQ(QNNetServerInitLocal(net.port, 5), -2);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "bind");
}

TEST(QNNetServe, AcceptTimesOutAndAnInterruptionIsReportedOnlyWhenAsked) {
    NetPair net;
    auto t0 = Clock::now();
    EXPECT_EQ(QNNetAcceptConnectTimeOut(net.listener, 1000), -2);
    EXPECT_GE(MsSince(t0), 900);

    {
        // The accept below has no time-out of its own, so only this signal can end the wait.
        InterruptingAlarm alarm_in(1);
        int interrupted = 0;
        EXPECT_EQ(QNNetAcceptConnTOut2(net.listener, 0, 0, &interrupted), -2);
        EXPECT_EQ(interrupted, 1);
    }
    const int port = net.port;
    // The client connects after 1.5 s, later than the alarm at 1 s. A wait of at least 1200 ms
    // that still yields a socket therefore shows that accept went on after the interruption.
    const pid_t peer = ForkPeer([port] {
        usleep(1500 * 1000);
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ReadRaw(s, 1, 2000);
    });
    {
        InterruptingAlarm alarm_in(1);
        t0 = Clock::now();
        const int s = QNNetAcceptConnTOut(net.listener, 0, 0);   // interrupted after 1 s, resumed
        EXPECT_GE(s, 0);
        EXPECT_GE(MsSince(t0), 1200);
        if (s >= 0) close(s);
    }
    EXPECT_EQ(WaitPeer(peer), 0);
}

TEST(QNNetRead, ReadsReportPeerCloseTimeOutsAndWhatIsWaiting) {
    {
        NetPair net;
        // End of stream persists on a socket, so the three reads below all meet the same closed
        // peer and each reports it with its own code.
        net.CloseClient();
        char b[4];
        EXPECT_EQ(QNNetRead(net.server, b, 4), ENOTCONN);
        size_t count = 9;
        EXPECT_EQ(QNNetReadNoBlock(net.server, b, 4, &count), -1);
        EXPECT_EQ(QNNetReadSomething(net.server, b, 4, 1), -2);
    }
    NetPair net;
    char b[100];
    auto t0 = Clock::now();
    EXPECT_EQ(QNNetReadTimeOut(net.server, b, 4, 2000), QNNET_TIMEDOUT);
    EXPECT_GE(MsSince(t0), 1900);
    t0 = Clock::now();
    EXPECT_EQ(QNNetReadTimeOut(net.server, b, 4, 500), QNNET_TIMEDOUT);   // below a second: a poll
    EXPECT_LT(MsSince(t0), 300);
    int timed_out = 0;
    // Starts non-zero so that the check for 0 shows the count was really written on a time-out.
    size_t count = 5;
    EXPECT_EQ(QNNetReadTimeOutMustBlock2(net.server, b, 4, 500, &timed_out, &count), QNNET_TIMEDOUT);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QNNetReadSomething(net.server, b, 4, 1), 0);

    count = 5;
    EXPECT_EQ(QNNetReadNoWait(net.server, b, 100, &count), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(WriteRaw(net.client, "0123456789"));
    // Gives loopback delivery time to finish, because the calls that follow do not wait for data.
    usleep(50 * 1000);
    // FIONREAD only looks at the queue, so all ten bytes are still there for the next read.
    EXPECT_EQ(QNNetReadAvail(net.server), 10);
    EXPECT_EQ(QNNetReadNoWait(net.server, b, 100, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(b, 10), "0123456789");

    ASSERT_TRUE(WriteRaw(net.client, "abcd"));
    usleep(50 * 1000);
    EXPECT_EQ(QNNetReadTimeOut(net.server, b, 4, 500), 0);   // waiting data is taken at once
    EXPECT_EQ(std::string(b, 4), "abcd");
}

TEST(QNNetRead, ProgramAlarmCutsOffAnUntimedReadAndIsCounted) {
    // Runs in a child because these settings are process-wide and would put an alarm on the
    // untimed transfers of later tests.
    const ChildResult r = RunInChild([] {
        qnnet.EnableSigAlarm = 1;
        qnnet.AlarmTimeout = 1;
        NetPair net;
        char b[4];
        const int rc = QNNetRead(net.server, b, 4);
        _exit(rc == QNNET_TIMEDOUT && qnnet.RecvAlarms == 1 ? 0 : 5);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNNetWrite, WriteToAClosedPeerFailsWithoutSigpipe) {
    const ChildResult r = RunInChild([] {
        // Restores the default action, under which a raised SIGPIPE would kill the child and so
        // fail the exit check, even if the parent ignores the signal.
        signal(SIGPIPE, SIG_DFL);
        NetPair net;
        net.CloseServer();
        usleep(50 * 1000);
        int rc = 0;
        // The first write after the close can still succeed, since the kernel accepts the bytes
        // before the peer's reset arrives. Repeating until the first error catches the failure
        // whichever write reports it.
        for (int i = 0; i < 100 && rc == 0; ++i) rc = QNNetWrite(net.client, "data", 4);
        _exit(rc == EPIPE || rc == ECONNRESET ? 0 : 10);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNNetWrite, TimedWriteToAStalledPeerIsCutOffAndTheCallersAlarmIsPutBack) {
    NetPair net;
    struct sigaction old {};
    struct sigaction sa {};
    sa.sa_handler = NoOp;
    sigaction(SIGALRM, &sa, &old);
    alarm(30);
    // 64 MiB is meant to be far more than the socket buffers take; as nobody reads the other end,
    // the write must block.
    const std::vector<char> big(64 << 20, 'w');
    const auto t0 = Clock::now();
    EXPECT_EQ(QNNetWriteTimeOut(net.client, big.data(), big.size(), 1000), EINTR);
    const long ms = MsSince(t0);
    // alarm(0) cancels the caller's alarm and returns its remaining seconds: about 29 of 30 after
    // a one-second write. A result of 0 would mean the write had lost it. It must run before the
    // old handler returns.
    const unsigned left = alarm(0);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);
    EXPECT_GE(left, 27u);
    EXPECT_LE(left, 30u);
}

TEST(QNNetMonitor, MonitorFilesHoldExactlyTheBytesSentAndReceived) {
    ScratchDir dir(false);
    const std::string in = dir.Path("in.mon"), out = dir.Path("out.mon");
    // The file exists beforehand with other content and mode 0644, so the test also covers
    // truncation and the tightening to 0600 of a file that is already there.
    ASSERT_TRUE(WriteFile(out, "old content"));
    chmod(out.c_str(), 0644);
    const ChildResult r = RunInChild([&] {
        if (QNInitNetMonitor(in.c_str(), out.c_str()) != 0) _exit(2);
        NetPair net;
        MsgPtr cli(MsgAlloc(4000, 4000, net.client, 0)), srv(MsgAlloc(4000, 4000, net.server, 0));
        // Both ends live in one process and take turns; each message waits in the socket buffer
        // until the next step reads it. The && chain stops at the first failed exchange, so a
        // later step does not wait for a message that was never sent.
        const bool ok = MsgExchange(cli.get(), [&] {
            MsgSndBegin(cli.get());
            MsgPutShort(cli.get(), 7);
            MsgSend(cli.get());
        }) && MsgExchange(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            const int16_t v = MsgGetShort(srv.get());
            MsgSndBegin(srv.get());
            MsgPutStr(srv.get(), v == 7 ? "ok" : "bad");
            MsgSend(srv.get());
        }) && MsgExchange(cli.get(), [&] {
            char text[8];
            char* p = text;
            MsgRcvBegin(cli.get());
            MsgGetStr(cli.get(), &p, sizeof text);
        });
        _exit(ok ? 0 : 3);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    // One string serves both files: the monitor is shared by the two ends, so each message is
    // recorded once when sent and once when received, in the same order.
    const std::string both = "16 bb 00 08 00 04 00 07 16 bb 00 09 00 05 02 6f 6b";
    EXPECT_EQ(Hex(ReadFile(out)), both);
    EXPECT_EQ(Hex(ReadFile(in)), both);
    for (const std::string& p : {in, out}) {
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
}

TEST(QNNetMonitor, SwitchingMonitoringOnWritesOneWarning) {
    ScratchDir dir;   // entered: the child's log and INI live here
    ASSERT_TRUE(WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\n"));
    const ChildResult r = RunInChild([&] { _exit(QNInitNetMonitor("in.mon", "out.mon") == 0 ? 0 : 2); });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    const std::string log = ReadFile(dir.Path("vuzedor.log"));
    const size_t at = log.find("Network monitoring is on");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("Network monitoring is on", at + 1), std::string::npos) << log;
    // rfind with position 0 is a prefix test: the warning's level must be the very start of the
    // log.
    EXPECT_EQ(log.rfind("WRN", 0), 0u) << log;
}

TEST(QNNetMonitor, MonitorPathThatIsASymbolicLinkIsRefused) {
    ScratchDir dir(false);
    const std::string target = dir.Path("target"), link = dir.Path("link.mon");
    ASSERT_TRUE(WriteFile(target, "keep"));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const ChildResult r = RunInChild([&] {
        // The empty output path opens nothing, so the -1 can only come from the link.
        const int rc = QNInitNetMonitor(link.c_str(), "");
        _exit(rc == -1 && qnnet.monin_fd == 0 ? 0 : 4);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    // Unchanged content shows that the open did not truncate the target through the link.
    EXPECT_EQ(ReadFile(target), "keep");
}

}  // namespace
