// orvexhttp_test.cpp - the gateway program on a loopback port in a scratch directory, in front
// of the scripted database server: curl requests of both protocol versions, socket clients that
// send slowly, stay silent, read slowly or send a body, many clients at once, and the log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/valcodec.h"
#include "tests/support/child.h"
#include "tests/support/fakesvr.h"

using fakesvr::Result;
using fakesvr::Script;
using Clock = std::chrono::steady_clock;

namespace {

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads. The socket
// is closed again because the gateway has to bind the port itself.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

// Tries for about 4 seconds (200 times, 20 ms apart), so it also serves to wait for a gateway that
// is still starting. Each try takes a new socket, since one whose connect failed cannot be relied
// on for another. Returns -1 when nothing ever listened.
int Connect(int port) {
    for (int i = 0; i < 200; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Everything the peer sends until it closes (bounded by the seconds).
std::string ReadAll(int s, int seconds = 10) {
    // The limit applies to each recv and starts anew whenever data arrives, so a steady sender may
    // take longer in total.
    timeval tv{seconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        // A close, an error and a time-out all end the reading alike; the caller gets what had
        // come and must measure the time itself to tell them apart.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the peer into an error return instead of a SIGPIPE that would end the test program. An error
// just stops the sending, and the caller notices it by the response.
void SendAll(int s, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// The arguments pass through the shell, so anything special in them must already be quoted. curl's
// own error messages are merged into the output and show up in a failed expectation.
std::string Curl(const std::string& args, int* code = nullptr) {
    std::string out;
    FILE* p = popen(("curl -s -S --max-time 20 " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = p ? pclose(p) : -1;
    if (code) *code = st;
    return out;
}

Result Numbers(int base) {
    Result r;
    r.cols = {{"N", SQL_C_LONG_CODE, 4, 10, 0}};
    for (int i = 0; i < 3; ++i) r.rows.push_back({fakesvr::Long(base + i)});
    return r;
}

Script GatewayScript() {
    Script sc;
    sc.sql["select * from t"] = Numbers(1);
    // Table i answers i * 100 and the two numbers after it, so no two of these statements share a
    // value and a mixed-up answer is recognizable.
    for (int i = 0; i < 50; ++i) sc.sql["select n from t" + std::to_string(i)] = Numbers(i * 100);
    Result ins;
    ins.rowcount = 1;
    sc.sql["insert into t values (1)"] = ins;
    return sc;
}

// The gateway program running in a scratch directory, in front of a scripted server.
class Gateway {
public:
    // The order matters: the scripted server is already running when the body begins, so its port
    // can go into the INI, and the INI and content files are complete before the program starts.
    // The program runs inside the scratch directory, where it finds the INI and leaves its log.
    explicit Gateway(Script sc) : srv_(std::move(sc)) {
        port_ = FreePort();
        WriteFile(dir_.Path("orvexsd.ini"), "[Configuration Settings]\nHTTPContent=" + dir_.Path("content") +
                                                 "\nDefaultServer=127.0.0.1\nDefaultPort=" + std::to_string(srv_.port()) +
                                                 "\nLogLevel=4\n");
        ::mkdir(dir_.Path("content").c_str(), 0700);
        // Requests for /home and for / are both answered with this file.
        WriteFile(dir_.Path("content/home.xml"), "<home/>");
        WriteFile(dir_.Path("content/a"), "<a/>");
        WriteFile(dir_.Path("content/empty"), "");
        pid_ = fork();
        // The child leaves through _exit on failure, so it neither flushes the parent's buffered
        // output a second time nor runs its exit handlers.
        if (pid_ == 0) {
            if (chdir(dir_.path().c_str()) != 0) _exit(126);
            const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            const std::string arg = "port=" + std::to_string(port_);
            execl(ORVEXHTTP_PROGRAM, "orvexhttp", arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Returns once the gateway accepts connections, so a test can send its first request
        // straight away.
        const int s = Connect(port_);
        if (s >= 0) close(s);
    }
    // Asks with SIGTERM and waits up to 2 seconds (100 times 20 ms), then uses SIGKILL, so a
    // gateway that does not stop cannot hang the tests. This body runs before the members are
    // destroyed, so the gateway is gone before its server and directory.
    ~Gateway() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &st, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
    }
    // The single quotes keep the shell from acting on the & and parentheses of a query. The path
    // itself can hold no single quote, which is why a quote in a kpr is written %27.
    std::string Url(const std::string& path) const { return "'http://127.0.0.1:" + std::to_string(port_) + path + "'"; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    fakesvr::Server& server() { return srv_; }
    const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir dir_{false};
    fakesvr::Server srv_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct CurlCase {
    const char* name;
    const char* args;          // before the URL
    std::string path;
    const char* has;           // the output (headers included) holds this
};

// One gateway serves all 14 cases in both protocol versions, 28 requests in turn. Only the "query"
// case may reach the database server, once per version, so any refused request that got through
// would raise the connect count above 2. The last case depends on coming after a query: no result
// may be left behind as orvex.xml. Responses are HTTP/1.0 even to HTTP/1.1 requests.
TEST(Orvexhttp, CurlRequests) {
    Script sc = GatewayScript();
    Gateway gw(sc);
    const CurlCase cases[] = {
        {"home", "-i", "/home", "Content-Length: 7\r\n\r\n<home/>"},
        {"slash", "-i", "/", "<home/>"},
        {"two segments", "-i", "/a/b", "HTTP/1.0 403 Forbidden"},
        {"final slash", "-i", "/a/", "<a/>"},
        {"missing", "-i", "/nothere", "HTTP/1.0 404 Not Found"},
        {"empty file", "-i", "/empty", "Content-Length: 0"},
        {"query", "-i", "/?kpr=DEMO&SQL=select+*+from+t", "<col>3</col>"},
        {"PUT", "-i -X PUT", "/?kpr=DEMO&SQL=insert+into+t+values+(1)", "HTTP/1.0 405 Method Not Allowed"},
        {"HEAD", "-I", "/", "HTTP/1.0 405 Method Not Allowed"},
        {"kpr with a connect key", "-i", "/?kpr=DEMO;Server=x&SQL=select+*+from+t", "HTTP/1.0 400 Bad Request"},
        {"kpr with CR LF", "-i", "/?kpr=DEMO%0D%0AX&SQL=select+*+from+t", "HTTP/1.0 400 Bad Request"},
        {"kpr with a quote", "-i", "/?kpr=DE%27MO&SQL=select+*+from+t", "HTTP/1.0 400 Bad Request"},
        {"over-long query", "-i", "/?kpr=DEMO&SQL=" + std::string(1100, 'x'), "HTTP/1.0 400 Bad Request"},
        {"orvex.xml after a query", "-i", "/orvex.xml", "HTTP/1.0 404 Not Found"},
    };
    for (const char* version : {"--http1.0", "--http1.1"}) {
        for (const CurlCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + version);
            const std::string out = Curl(std::string(version) + " " + c.args + " " + gw.Url(c.path));
            EXPECT_NE(out.find(c.has), std::string::npos) << out;
        }
    }
    // The refused requests never reached the server: only the two query runs connected.
    for (const std::string& l : gw.server().log()) {
        EXPECT_EQ(l.find("insert"), std::string::npos) << l;
        EXPECT_EQ(l.find("Server=x"), std::string::npos) << l;
    }
    EXPECT_EQ(gw.server().connects(), 2);
}

// The server refuses each login except the one password given in accept_pwd. Without a login or
// with a wrong one the refusal must become a 401, whose realm is the kpr; the right password,
// semicolon included, must give the rows.
TEST(Orvexhttp, BasicLogin) {
    Script sc = GatewayScript();
    sc.connect_rc = -1;
    sc.connect_text = "Multiple-Tier Security";
    sc.accept_pwd = "s;cret";
    Gateway gw(sc);
    const std::string q = "/?kpr=DEMO&SQL=select+*+from+t";
    const std::string none = Curl("-i " + gw.Url(q));
    EXPECT_NE(none.find("HTTP/1.0 401 Unauthorized"), std::string::npos) << none;
    EXPECT_NE(none.find("WWW-Authenticate: Basic realm=\"DEMO\""), std::string::npos);
    const std::string bad = Curl("-i -u ann:wrong " + gw.Url(q));
    EXPECT_NE(bad.find("HTTP/1.0 401 Unauthorized"), std::string::npos);
    const std::string good = Curl("-i -u 'ann:s;cret' " + gw.Url(q));
    EXPECT_NE(good.find("<records>3 records retrieved</records>"), std::string::npos) << good;
    // Single quotes again, or the shell would replace $$ with its process number.
    const std::string directive = Curl("-i -u '$$QNUSER:Security=None' " + gw.Url(q));
    EXPECT_NE(directive.find("HTTP/1.0 401"), std::string::npos);
    // No run for the directive string; one each for the others.
    EXPECT_EQ(gw.server().connects(), 3);
    // Not even the log at its most detailed shows a password or an Authorization value.
    const std::string log = ReadFile(gw.dir().Path("vuzedor.log"));
    EXPECT_NE(log.find("HTTP server responded 401"), std::string::npos) << log;
    for (const char* secret : {"s;cret", "wrong", "YW5uOnM7Y3JldA", "Basic"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(Orvexhttp, SlowAndSilentClients) {
    Gateway gw(GatewayScript());
    // Sent byte by byte with pauses, while another client is served meanwhile.
    const int slow = Connect(gw.port());
    ASSERT_GE(slow, 0);
    // The header name is in lower case on purpose: HTTP header names are matched without regard to
    // case.
    const std::string req = "GET /a HTTP/1.0\r\nauthorization: Basic eDp5\r\n\r\n";
    for (size_t i = 0; i < req.size(); ++i) {
        SendAll(slow, req.substr(i, 1));
        // By now "GET /a" has been sent and the request is incomplete. A loop that waited for the
        // rest of it would keep the second client from its answer.
        if (i == 5) {
            const auto t0 = Clock::now();
            EXPECT_NE(Curl(gw.Url("/home")).find("<home/>"), std::string::npos);
            EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(ReadAll(slow).find("<a/>"), std::string::npos);
    close(slow);

    // A POST with a body gets its response whole.
    const int post = Connect(gw.port());
    // Closing a socket that still has unread input makes TCP send a reset, which can destroy a
    // response on its way. The whole body therefore has to be read for the client to get its
    // answer.
    SendAll(post, "POST /home HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'));
    EXPECT_NE(ReadAll(post).find("<home/>"), std::string::npos);
    close(post);

    // "GET ?kpr=x" answers at once.
    const int bare = Connect(gw.port());
    // The target has no leading slash. The comparison at position 0 requires the response to begin
    // with exactly this status line.
    SendAll(bare, "GET ?kpr=x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ReadAll(bare).rfind("HTTP/1.0 404 Not found.\r\n", 0), 0u);
    close(bare);

    // A client that reads its large response slowly delays nobody.
    WriteFile(gw.dir().Path("content/big"), std::string(8 << 20, 'z'));
    const int reader = Connect(gw.port());
    SendAll(reader, "GET /big HTTP/1.0\r\n\r\n");
    char one;
    // One byte received proves that the large response has begun; the rest is left unread, so the
    // gateway is holding output when the next client comes.
    recv(reader, &one, 1, 0);
    const auto t0 = Clock::now();
    EXPECT_NE(Curl(gw.Url("/home")).find("<home/>"), std::string::npos);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    close(reader);

    // A silent client is dropped about 30 seconds after it came.
    const int silent = Connect(gw.port());
    const auto s0 = Clock::now();
    // The 45 seconds lie beyond the upper bound checked below, so a gateway that never drops the
    // client fails the test instead of hanging it.
    const std::string got = ReadAll(silent, 45);
    const auto waited = Clock::now() - s0;
    EXPECT_EQ(got, "");
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(40));
    close(silent);
}

// Clock ticks the process has used.
long CpuTicks(pid_t pid) {
    const std::string st = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name in parentheses may itself hold spaces or parentheses, so counting starts at
    // the last closing one, which ends field 2. An unreadable file leaves p at npos and the result
    // 0.
    size_t p = st.rfind(')');
    long utime = 0, stime = 0;
    // Each step moves p to the space before the numbered field, beginning with field 3; 14 and 15
    // are the user and system time.
    for (int field = 3; p != std::string::npos && field <= 15; ++field) {
        p = st.find(' ', p + 1);
        if (field == 14) utime = std::atol(st.c_str() + p + 1);
        if (field == 15) stime = std::atol(st.c_str() + p + 1);
    }
    return utime + stime;
}

// A socket whose peer has shut down its sending side stays readable for good, so a loop that kept
// watching it for input while output waits would wake without pause. The CPU time used shows
// whether that happens.
TEST(Orvexhttp, AClientThatClosedItsSideDoesNotSpinTheLoop) {
    Gateway gw(GatewayScript());
    WriteFile(gw.dir().Path("content/big"), std::string(8 << 20, 'z'));
    const int s = Connect(gw.port());
    SendAll(s, "GET /big HTTP/1.0\r\n\r\n");
    // Ends only the sending direction; the client can still receive, as the last check here does.
    shutdown(s, SHUT_WR);
    // Gives the gateway time to fill the socket buffers, so that the measurement covers only the
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = CpuTicks(gw.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long used = CpuTicks(gw.pid()) - before;
    // With 100 ticks a second the limit is 50, half a second of CPU time in the 2 seconds
    // measured.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << used;   // well under a quarter of the time
    EXPECT_NE(Curl(gw.Url("/home")).find("<home/>"), std::string::npos);
    // The response is still whole for a client that reads it after all.
    EXPECT_EQ(ReadAll(s).size(), (8u << 20) + std::string("HTTP/1.0 200 OK\r\nContent-Type: application/xml; charset=iso-8859-1\r\nContent-Length: 8388608\r\n\r\n").size());
    close(s);
}

TEST(Orvexhttp, ManyClientsAtOnce) {
    Gateway gw(GatewayScript());
    // Sized before the threads start, so the vector never moves its elements and each thread
    // writes only its own one without a lock.
    std::vector<std::string> outs(50);
    std::vector<std::thread> ts;
    for (int i = 0; i < 50; ++i)
        ts.emplace_back([&, i] { outs[static_cast<size_t>(i)] = Curl(gw.Url("/?kpr=DEMO&SQL=select+n+from+t" + std::to_string(i))); });
    for (auto& t : ts) t.join();
    // Checks the last number of each answer and the echoed query: client 7 must find 702 and its
    // own statement, so a result that went to the wrong client fails.
    for (int i = 0; i < 50; ++i) {
        const std::string& o = outs[static_cast<size_t>(i)];
        EXPECT_NE(o.find("<col>" + std::to_string(i * 100 + 2) + "</col>"), std::string::npos) << o;
        EXPECT_NE(o.find("<query>select n from t" + std::to_string(i) + "</query>"), std::string::npos);
    }
}

}  // namespace
