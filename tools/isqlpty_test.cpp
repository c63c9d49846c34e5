// isqlpty_test.cpp - the interactive client on a pseudo-terminal, in front of the scripted
// server: the page prompt, the password read without echo (and echo back after an interrupt),
// and a script named on its own line (blanks and ";" in its name) shown and run.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/valcodec.h"
#include "tests/support/child.h"
#include "tests/support/fakesvr.h"

using fakesvr::Result;
using fakesvr::Script;

namespace {

// Drives the client program the way a user at a terminal would: Pty forks it on a pseudo-terminal,
// a test types with Send, waits with Expect and collects the exit status with Wait. The terminal's
// text, echoed input included, gathers in one string while a mark moves past each match, so
// expectations must be made in the order the text arrives. A test starts the scripted server
// first, writes its port into the INI file and then starts the client.
class Pty {
public:
    Pty(const ScratchDir& dir, const std::vector<std::string>& args) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            setenv("TERM", "xterm", 1);
            setenv("PAGER", "cat", 1);
            std::vector<char*> argv{const_cast<char*>("orvexi")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(ORVEXI_PROGRAM, argv.data());
            // Reached when execv fails. _exit ends the forked copy at once, so it neither goes on
            // running the tests nor flushes the parent's buffered output a second time.
            _exit(127);
        }
    }
    // A failed ASSERT leaves the test early with the client still waiting for input, so it is
    // killed and reaped here; after a successful Wait the pid may belong to another process and is
    // left alone.
    ~Pty() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    // Reads until the text appears (true) or the seconds pass.
    bool Expect(const std::string& text, int seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (seen_.find(text, mark_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(master_, &rd);
            // Waits in slices of 100 ms, so the deadline is still checked while the terminal stays
            // silent.
            timeval tv{0, 100000};
            if (select(master_ + 1, &rd, nullptr, nullptr, &tv) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            // On Linux, reading the master fails with EIO once the client has gone, so an error
            // here counts as the end of the output.
            if (n <= 0) return seen_.find(text, mark_) != std::string::npos;
            seen_.append(buf, static_cast<size_t>(n));
        }
        // The next search starts behind this match: a second wait for "Orvex> " needs a new prompt
        // and is not met by the old one.
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    void Send(const std::string& s) { (void)!write(master_, s.data(), s.size()); }
    // Returns the raw waitpid status, where 0 means a normal exit with code 0, or -1 when the
    // client still runs after 200 polls of 25 ms, about five seconds.
    int Wait() {
        int st = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                return st;
            }
            Expect("\x01never", 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return -1;
    }
    // Both sides of a pseudo-terminal share one set of attributes, so the master shows the
    // client's echo setting and can still be asked after the client ended.
    bool EchoOn() {
        termios t{};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO);
    }
    const std::string& seen() const { return seen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string seen_;
    size_t mark_ = 0;
};

// The 30 rows of "select n from t" are more than one page holds, which forces the page prompt;
// "select w from t" gives a single row.
Script PtyScript() {
    Script sc;
    sc.escapes["EngineInfo;"] = {0, "3.20.0100"};
    sc.escapes["DataSourceDisplayInfo;36"] = {0, "[DEMO;1;5.10.0000]"};
    sc.escapes["DataSourceInfo;36"] = {0, "[DEMO;1;5.10.0000]"};
    Result r;
    r.cols = {{"N", SQL_C_LONG_CODE, 4, 10, 0}};
    for (int i = 0; i < 30; ++i) r.rows.push_back({fakesvr::Long(i)});
    sc.sql["select n from t"] = r;
    Result one;
    one.cols = {{"W", SQL_C_CHAR_CODE, 12, 10, 0}};
    one.rows = {{fakesvr::Text("ran")}};
    sc.sql["select w from t"] = one;
    return sc;
}

void Ini(const ScratchDir& dir, int port) {
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nDefaultServer=127.0.0.1\nDefaultPort=" +
                                            std::to_string(port) + "\n");
}

TEST(IsqlPty, PagePromptStopsTheRows) {
    ScratchDir dir(false);
    fakesvr::Server srv(PtyScript());
    Ini(dir, srv.port());
    // Declared last, so it is destroyed first: the client is gone before its server and directory
    // are.
    Pty p(dir, {"-x", "DEMO"});
    ASSERT_TRUE(p.Expect("Orvex> ")) << p.seen();
    p.Send("select n from t;\n");
    ASSERT_TRUE(p.Expect("More (y/n) : ")) << p.seen();
    p.Send("n\n");
    ASSERT_TRUE(p.Expect(" records retrieved")) << p.seen();
    // The heading, the template and the rows shown fill the page: 20 rows.
    EXPECT_NE(p.seen().find("\r\n20 records retrieved"), std::string::npos) << p.seen();
    // 29 is the last row's value; finding it would mean the rows ran on after the "n".
    EXPECT_EQ(p.seen().find("        29\r\n"), std::string::npos);
    p.Send("quit\n");
    EXPECT_EQ(p.Wait(), 0);
}

TEST(IsqlPty, PasswordNotEchoed) {
    ScratchDir dir(false);
    Script sc = PtyScript();
    sc.connect_rc = -1;
    sc.connect_text = "Multiple-Tier Security";
    sc.accept_pwd = "hushhush";
    fakesvr::Server srv(sc);
    Ini(dir, srv.port());
    Pty p(dir, {"-x", "-M", "ann", "DEMO"});
    ASSERT_TRUE(p.Expect("Enter password: ")) << p.seen();
    p.Send("hushhush\n");
    ASSERT_TRUE(p.Expect("Orvex> ")) << p.seen();
    // Searches the whole transcript from the start, not just the text behind the mark.
    EXPECT_EQ(p.seen().find("hushhush"), std::string::npos) << p.seen();
    EXPECT_TRUE(p.EchoOn());
    p.Send("select w from t;\n");
    ASSERT_TRUE(p.Expect("ran")) << p.seen();
    EXPECT_NE(p.seen().find("select w from t;"), std::string::npos);   // echoed again
    p.Send("quit\n");
    EXPECT_EQ(p.Wait(), 0);
}

TEST(IsqlPty, EchoBackAfterAnInterrupt) {
    ScratchDir dir(false);
    Script sc = PtyScript();
    sc.connect_rc = -1;
    sc.connect_text = "Multiple-Tier Security";
    fakesvr::Server srv(sc);
    Ini(dir, srv.port());
    Pty p(dir, {"-x", "-M", "ann", "DEMO"});
    ASSERT_TRUE(p.Expect("Enter password: ")) << p.seen();
    // The prompt is written just before echo goes off.
    for (int i = 0; i < 250 && p.EchoOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(p.EchoOn());
    // The terminal turns this byte into SIGINT for the client. The status must show death by that
    // signal, so a client that restores echo and then exits with a code fails the test.
    p.Send("\x03");   // the terminal's interrupt character
    const int st = p.Wait();
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
    EXPECT_TRUE(p.EchoOn());
}

TEST(IsqlPty, ScriptNamedOnItsOwnLine) {
    ScratchDir dir(false);
    fakesvr::Server srv(PtyScript());
    Ini(dir, srv.port());
    WriteFile(dir.Path("my script;x.sql"), "select w from t;\n");
    Pty p(dir, {"-x", "DEMO"});
    ASSERT_TRUE(p.Expect("Orvex> ")) << p.seen();
    // The name is typed without ".sql", and the script's text was never typed, so seeing it next
    // proves the file was found and read.
    p.Send("my script;x\n");
    ASSERT_TRUE(p.Expect("select w from t;")) << p.seen();   // shown by the pager
    p.Send("q");
    ASSERT_TRUE(p.Expect("Execute this script (Y/N): ")) << p.seen();
    p.Send("y\n");
    ASSERT_TRUE(p.Expect("1 records retrieved")) << p.seen();
    p.Send("quit\n");
    EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
