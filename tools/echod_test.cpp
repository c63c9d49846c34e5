// Tests of the responder program: echod is started on a loopback port in a scratch directory,
// a socket client exchanges test packets with it, and its replies, "cplog.txt", standard output
// and exit status are checked. Every wait is bounded; a responder still running at the end is
// killed.
#include "tools/child.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "head/bytes.h"
#include "tools/packet_testing.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"
#include "tools/packet.h"

namespace {

std::string Packet(uint16_t command, const std::string& data) { return Header(command, data.size(), Sum(data)) + data; }
std::string Count(uint32_t n) { uint8_t b[4]; put_u32be(b, n); return std::string(reinterpret_cast<char*>(b), 4); }
const std::string kQuit = Header(TCP_CMD_QUIT, 0, 0);

// One run of the program.
class Echod {
public:
    // Starts echod in dir with the arguments (none: the default port).
    Echod(const ScratchDir& dir, std::vector<std::string> args) : dir_(dir) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            std::vector<char*> argv{const_cast<char*>("echod")};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ECHOD_PROGRAM, argv.data());
            _exit(127);
        }
    }
    ~Echod() {
        if (sock_ >= 0) ::close(sock_);
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Connects to 127.0.0.1:port, retrying while the program starts; the socket or -1.
    int Connect(int port) {
        for (int i = 0; i < 100 && sock_ < 0; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port));
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) sock_ = s;
            else {
                ::close(s);
                if (Exited()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return sock_;
    }
    // Sends bytes, closes the client's write side and reads everything until the program closes.
    std::string Exchange(const std::string& bytes, size_t expect_at_most = 1 << 22) {
        EXPECT_TRUE(WriteRaw(sock_, bytes));
        ::shutdown(sock_, SHUT_WR);
        return ReadRaw(sock_, expect_at_most, 5000);
    }
    // The exit status, waiting at most 10 s; -1 when it did not exit.
    int Wait() {
        for (int i = 0; i < 200 && status_ < 0; ++i) {
            if (Exited()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status_;
    }
    // Waits up to 5 s until the log holds the text; false when it does not or the program ended.
    bool WaitForLog(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            if (Exited()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool Exited() {
        int st = 0;
        if (status_ < 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 200;
        return status_ >= 0;
    }
    std::string Log() const { return ReadFile(dir_.Path("cplog.txt")); }
    std::string Out() const { return ReadFile(dir_.Path("stdout.txt")); }
    int sock() const { return sock_; }

private:
    const ScratchDir& dir_;
    pid_t pid_ = -1;
    int sock_ = -1;
    int status_ = -1;
};

// The lines expected in the log in this order (each a substring of its line; others may come between).
void ExpectLinesInOrder(const std::string& log, const std::vector<std::string>& lines, const char* name) {
    size_t at = 0;
    for (const std::string& l : lines) {
        size_t found = log.find(l, at);
        EXPECT_NE(found, std::string::npos) << name << ": missing or out of order: \"" << l << "\"\n" << log;
        if (found != std::string::npos) at = found + l.size();
    }
}

struct SessionCase {
    const char* name;
    std::string send;                 // everything the client sends, then it closes its write side
    std::string reply;                // everything the responder answers
    std::vector<std::string> log;     // dated log lines after the accept, in order
};

std::vector<SessionCase> SessionCases() {
    const std::string big(100000, 'z');
    return {
        {"echo of abc", Packet(2, "abc") + kQuit, Header(5, 3, 0x246) + "abc",
         {"Echoing packet of 3 bytes", "Packet echoed OK!", "Received QUIT message OK! - Pingwell Server will Quit"}},
        {"echo of nothing", Header(2, 0, 0) + kQuit, Header(5, 0, 0),
         {"Echoing packet of 0 bytes", "Packet echoed OK!", "Received QUIT message OK!"}},
        {"echo of 100000 bytes", Packet(2, big) + kQuit, Packet(5, big),
         {"Echoing packet of 100000 bytes", "Packet echoed OK!"}},
        {"echo with a bad checksum ends the session", Header(2, 3, 0x247) + "abc" + Packet(2, "abc"), "",
         {"Checksum error on packet size: 3", "Receive packet failed"}},
        {"absorption of www passes", Packet(3, Count(3)) + "www" + kQuit, Header(6, 0, 0),
         {"Beginning single character absorption test of 3 characters", "Single character absorption test OK!",
          "Received QUIT message OK!"}},
        {"absorption of wwx fails once", Packet(3, Count(3)) + "wwx" + kQuit, Header(7, 0, 0),
         {"Beginning single character absorption test of 3 characters", "Failed to receive single character",
          "Sent FAIL OK!", "Received QUIT message OK!"}},
        {"absorption of nothing passes", Packet(3, Count(0)) + kQuit, Header(6, 0, 0),
         {"Single character absorption test OK!"}},
        {"absorption packet without a whole count fails", Packet(3, "ab") + kQuit, Header(7, 0, 0),
         {"Failed to receive single character", "Sent FAIL OK!", "Received QUIT message OK!"}},
        {"absorption cut off by the client", Packet(3, Count(5)) + "ww", Header(7, 0, 0),
         {"Failed to receive single character", "Sent FAIL OK!", "Socket has closed!", "Receive packet failed"}},
        {"single character", Header(4, 0, 0) + kQuit, "w",
         {"Sending single character reply", "Single character reply sent OK", "Received QUIT message OK!"}},
        {"unknown command goes on", Header(9, 0, 0) + Header(4, 0, 0) + kQuit, "w",
         {"Unknown PINGWELL command id:9", "Single character reply sent OK"}},
        {"size above 16 MiB", Header(2, TCP_MAX_DATA + 1, 0) + Packet(2, "abc"), "",
         {"Packet too large: 16777217 bytes", "Receive packet failed"}},
        {"header cut off", Header(2, 3, 0x246).substr(0, 5), "", {"Socket has closed!", "Receive packet failed"}},
        {"client gone without QUIT", Packet(2, "x"), Packet(5, "x"),
         {"Packet echoed OK!", "Socket has closed!", "Receive packet failed"}},
    };
}

TEST(EchodSession, AnswersEachTestPacket) {
    for (const SessionCase& c : SessionCases()) {
        ScratchDir dir(false);
        int port = UnusedLoopbackPort();
        Echod e(dir, {std::to_string(port)});
        ASSERT_GE(e.Connect(port), 0) << c.name << "\n" << e.Log();
        EXPECT_EQ(Hex(e.Exchange(c.send)), Hex(c.reply)) << c.name;
        EXPECT_EQ(e.Wait(), 0) << c.name << "\n" << e.Log();
        std::vector<std::string> lines{"Pingwell Server v3.0",
                                       "Preparing to accept connections on port " + std::to_string(port) + "\n\n",
                                       "About to listen\n", "About to accept\n", "ChildProcess accepted socket"};
        lines.insert(lines.end(), c.log.begin(), c.log.end());
        lines.insert(lines.end(), {"ChildProcess closed socket", "Terminating."});
        ExpectLinesInOrder(e.Log(), lines, c.name);
        // Standard output has every log line, with "All OK!" before the last one and the
        // terminating line after it.
        std::string log = e.Log();
        size_t last = log.rfind('\n', log.size() - 2) + 1;
        EXPECT_EQ(e.Out(), log.substr(0, last) + "All OK!\n" + log.substr(last) + "Pingwell is terminating\n")
            << c.name;
    }
}

TEST(EchodSession, DatedLinesCarryTheLocalTime) {
    ScratchDir dir(false);
    int port = UnusedLoopbackPort();
    Echod e(dir, {std::to_string(port)});
    ASSERT_GE(e.Connect(port), 0);
    e.Exchange(kQuit);
    ASSERT_EQ(e.Wait(), 0);
    // "Sun Dec 27 04:44:18 2026 Terminating." : asctime's 24 characters, a blank, the text.
    std::string log = e.Log();
    size_t end = log.rfind("Terminating.\n");
    ASSERT_NE(end, std::string::npos) << log;
    size_t start = log.rfind('\n', end - 2) + 1;
    std::string line = log.substr(start, end - start);
    ASSERT_EQ(line.size(), 25u) << line;
    EXPECT_EQ(line[3], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[24], ' ');
}

TEST(EchodSession, AbsorptionWaitsForEveryCharacter) {
    ScratchDir dir(false);
    int port = UnusedLoopbackPort();
    Echod e(dir, {std::to_string(port)});
    ASSERT_GE(e.Connect(port), 0);
    ASSERT_TRUE(WriteRaw(e.sock(), Packet(3, Count(3)) + "ww"));
    EXPECT_EQ(ReadRaw(e.sock(), 12, 300), "");   // no verdict before the third character
    EXPECT_EQ(Hex(e.Exchange("w" + kQuit)), Hex(Header(6, 0, 0)));
    EXPECT_EQ(e.Wait(), 0);
}

TEST(EchodSetup, PortArgument) {
    struct Case { const char* arg; uint16_t port; bool invalid; };
    const Case cases[] = {
        {"4100", 4100, false}, {"65535", 65535, false}, {"abc", 4001, true}, {"0", 4001, true},
        {"", 4001, true},      {"12x", 4001, true},     {"-5", 4001, true},  {"70000", 4001, true},
        {"4294971297", 4001, true},   // 4001 beyond 32 bits: refused, not wrapped
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        char* argv[] = {const_cast<char*>("echod"), const_cast<char*>(c.arg), nullptr};
        EXPECT_EQ(EchodPort(2, argv), c.port) << c.arg;
        EXPECT_EQ(ReadFile(dir.Path("cplog.txt")),
                  c.invalid ? "Invalid port number -defaulting to 4001\n" : "") << c.arg;
    }
}

TEST(EchodSetup, NoArgumentListensOn4001) {
    ScratchDir dir(false);
    Echod e(dir, {});
    // Only once the responder itself listens there: another program may hold the port.
    if (!e.WaitForLog("About to accept")) GTEST_SKIP() << "port 4001 is busy on this machine\n" << e.Log();
    ASSERT_GE(e.Connect(4001), 0);
    e.Exchange(kQuit);
    EXPECT_EQ(e.Wait(), 0);
    EXPECT_NE(e.Log().find("Preparing to accept connections on port 4001\n"), std::string::npos) << e.Log();
}

TEST(EchodSetup, BusyPortExitsWithStatus10) {
    int port = 0;
    int busy = ListenLoopback(&port);
    ASSERT_GE(busy, 0);
    ScratchDir dir(false);
    Echod e(dir, {std::to_string(port)});
    EXPECT_EQ(e.Wait(), 10);
    ::close(busy);
    EXPECT_NE(e.Log().find("Windows  Sockets error  98: Couldn't bind socket.\n\n"), std::string::npos) << e.Log();
    EXPECT_NE(e.Out().find("Pingwell is terminating\n"), std::string::npos) << e.Out();
}

TEST(EchodSetup, LogFileThatIsALinkIsNeverFollowed) {
    ScratchDir dir(false);
    ASSERT_TRUE(WriteFile(dir.Path("target.txt"), "kept\n"));
    ASSERT_EQ(::symlink("target.txt", dir.Path("cplog.txt").c_str()), 0);
    Echod e(dir, {std::to_string(UnusedLoopbackPort())});
    EXPECT_EQ(e.Wait(), 10);
    EXPECT_EQ(e.Out(), "FATAL Error: Log file could not be opened\n");
    EXPECT_EQ(ReadFile(dir.Path("target.txt")), "kept\n");
}

TEST(EchodSetup, LogIsPrivateAndAppended) {
    ScratchDir dir(false);
    ASSERT_TRUE(WriteFile(dir.Path("cplog.txt"), "earlier run\n"));
    int port = UnusedLoopbackPort();
    Echod e(dir, {std::to_string(port)});
    ASSERT_GE(e.Connect(port), 0);
    e.Exchange(kQuit);
    ASSERT_EQ(e.Wait(), 0);
    EXPECT_EQ(e.Log().rfind("earlier run\nPingwell Server v3.0", 0), 0u) << e.Log();

    ScratchDir fresh(false);
    Echod f(fresh, {std::to_string(UnusedLoopbackPort())});
    // Never connected: it waits in accept until killed at the end of the scope.
    struct stat st {};
    for (int i = 0; i < 100 && ::stat(fresh.Path("cplog.txt").c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
