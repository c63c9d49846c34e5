// Processes, signals, time, identity and the thread placeholders of the system layer.
#include "common/qnsysproc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/qnsys.h"
#include "tests/support/child.h"

namespace {

// Filled by on_warn inside the child processes; each child has its own copy, so nothing carries
// over to the parent or to another test.
std::vector<std::string> g_warnings;
void on_warn(const char* text, long) { g_warnings.push_back(text); }

// Changed in a signal handler, hence the volatile sig_atomic_t.
volatile sig_atomic_t g_usr1 = 0;
void on_usr1(int) { g_usr1 = g_usr1 + 1; }

}  // namespace

TEST(QNkill, RefusesPidsThatWouldSignalAGroup) {
    // kill(0, sig) and kill(-1, sig) reach the whole process group or every process: a pid cut
    // or left at 0 must never get that far. The test runs in a child of its own group, with a
    // handler that counts what arrives.
    ChildResult r = RunInChild([] {
        // From here on the group holds this child, so a signal that slipped through to group 0
        // would be counted here and not hit the test runner.
        setpgid(0, 0);
        struct sigaction sa{};
        sa.sa_handler = on_usr1;
        sigaction(SIGUSR1, &sa, nullptr);
        QNSysSetWarnFunc(on_warn);
        // The third entry names the child's own group, as getpgrp() is its pid by now. INT_MIN is
        // the one value whose negation does not fit a pid_t.
        const pid_t refused[] = {0, -1, -getpgrp(), INT_MIN};
        // Each check owns one bit, so the exit status tells which ones failed: 5 means checks 1
        // and 4. All seven bits add up to 127, which fits an exit status.
        int bad = 0;
        for (pid_t pid : refused) {
            errno = 0;
            if (QNkill(pid, SIGUSR1) != -1 || errno != EINVAL) bad |= 1;
            if (QNkill_sigusr1(pid) != -1) bad |= 2;
            int err = 0;
            if (QNKillNice(pid, &err) != -1 || err != EINVAL) bad |= 4;
            if (QNKillNasty(pid, &err) != -1 || err != EINVAL) bad |= 8;
            // The refusal sets EINVAL, which QNIsDead counts as dead because it is not EPERM.
            if (QNIsDead(pid) != 1) bad |= 16;
        }
        // Gives a signal that was sent after all time to arrive before the count is read.
        usleep(50 * 1000);
        if (g_usr1 != 0) bad |= 32;
        // The first warning must carry the text QNkill passes; g_warnings gets one entry for each
        // refused call.
        if (g_warnings.empty() || g_warnings[0] != "kill") bad |= 64;
        _exit(bad);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNkill, SignalsAndProbesAChildByItsFullPid) {
    pid_t pid = QNfork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Waits to be killed by the default action of SIGTERM. Should pause() return, status 9
        // would fail the signal check in the parent.
        pause();
        _exit(9);
    }
    EXPECT_EQ(QNIsDead(pid), 0);
    int err = 0;
    EXPECT_EQ(QNKillProc(pid, &err), 0);
    int status = 0;
    // Until it is reaped the child remains as a zombie, which signal 0 still finds; the check for
    // death below has to come after this wait.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(QNIsDead(pid), 1);   // reaped: no such process
    EXPECT_EQ(QNKillNasty(pid, &err), -1);
    // The pid passed the range check, so this errno is from the kernel and shows that
    // kill_reporting hands it on unchanged.
    EXPECT_EQ(err, ESRCH);
}

TEST(QNIsDead, AProcessOfAnotherUserIsAlive) {
    // Signal 0 to another user's process is refused (EPERM), yet the process lives; counting it
    // dead would let lock tables drop the locks of a running program.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ChildResult r = RunInChild([] {
        pid_t parent = getppid();   // runs as root
        // For root, setuid changes the real, effective and saved ids together, so the child can no
        // longer signal its parent. Status 2 marks a failed set-up and 3 a wrong answer.
        if (setuid(65534) != 0) _exit(2);
        _exit(QNIsDead(parent) == 0 ? 0 : 3);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNAlarmScope, AlarmInterruptsABlockedRead) {
    // The handler is installed without SA_RESTART: the read must come back with EINTR rather
    // than be restarted for ever.
    ChildResult r = RunInChild([] {
        int fds[2];
        // The child keeps the write end open and sends nothing, so the read blocks instead of
        // returning end of file.
        if (pipe(fds) != 0) _exit(2);
        // Should the read be restarted, nothing would end it: a watchdog does.
        pid_t self = getpid();
        pid_t watchdog = fork();
        if (watchdog == 0) {
            sleep(10);
            kill(self, SIGKILL);
            _exit(0);
        }
        // Stands for an alarm that was pending before the scope, which the destructor has to arm
        // again.
        alarm(30);   // the caller's own alarm
        char c;
        ssize_t n;
        bool fired;
        {
            // The inner block makes the destructor run before the remaining time is read below.
            // fired() has to be copied out while the object exists.
            QNAlarmScope a(1);
            n = QNread(fds[0], &c, 1);
            fired = a.fired();
        }
        // Taken before kill and waitpid, which could overwrite it.
        int e = errno;
        // Cancels the re-armed alarm and returns its rest: about 30 - 1 = 29 seconds.
        unsigned left = alarm(0);
        kill(watchdog, SIGKILL);
        waitpid(watchdog, nullptr, 0);
        if (n != -1 || e != EINTR) _exit(3);
        if (!fired) _exit(4);
        // The wide range allows for a slow machine. 0 would mean that the earlier alarm was lost.
        if (left < 25 || left > 30) _exit(5);
        _exit(0);
    }, 20);
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNAlarmScope, RestoresTheHandlerAndArmsNothingForZeroSeconds) {
    ChildResult r = RunInChild([] {
        alarm(0);   // no alarm armed before
        struct sigaction mine{};
        mine.sa_handler = on_usr1;
        sigaction(SIGALRM, &mine, nullptr);
        {
            QNAlarmScope none(0);
            // alarm(0) returns the seconds of a pending alarm, so 0 shows that the scope armed
            // none.
            if (alarm(0) != 0) _exit(2);
            if (none.fired()) _exit(3);
        }
        {
            // Ends at once with its own alarm still pending, so the destructor has to cancel it.
            QNAlarmScope a(5);
        }
        struct sigaction now{};
        // With no new action given, sigaction just reports the current one.
        sigaction(SIGALRM, nullptr, &now);
        if (now.sa_handler != on_usr1) _exit(4);
        if (alarm(0) != 0) _exit(5);   // nothing was armed before, nothing is left armed
        _exit(0);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNWexitStatus, DescribesEachKindOfWaitStatus) {
    struct Case {
        int status;
        const char* text;
    };
    // Raw statuses as wait() lays them out on Linux: exit code in the second byte, signal in the
    // low seven bits, 0x80 for a core dump. SIGSTOP being 19 also depends on the platform.
    const Case cases[] = {
        {0, "child exit status = 0\n"},
        {3 << 8, "child process returned unexpected \t\t\t\texit status\nexpected exit status 0, observed 3\n"},
        {SIGKILL, "child process terminated with signal 9\n"},
        {(SIGSTOP << 8) | 0x7f, "child process stopped by signal 19"},
        {0x80 | SIGSEGV, "can't decode child process exit status (0x8b)\n"},   // with a core
    };
    for (const Case& c : cases) {
        // A child for each case keeps its standard output apart from the others.
        ChildResult r = RunInChild([&] { QNWexitStatus(c.status); });
        EXPECT_EQ(r.out, c.text) << c.status;
    }
}

TEST(QNexecv, ReportsAReturnAsAWarning) {
    ChildResult r = RunInChild([] {
        QNSysSetWarnFunc(on_warn);
        char arg0[] = "none";
        char* argv[] = {arg0, nullptr};
        int rc = QNexecv("/nonexistent/program", argv);
        // errno must still be that of the failed exec after the callback has run, and exactly one
        // warning may have been given.
        _exit(rc == -1 && errno == ENOENT && g_warnings == std::vector<std::string>{"execv"} ? 0 : 3);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    r = RunInChild([] {
        char arg0[] = "true";
        char* argv[] = {arg0, nullptr};
        QNexecv("/bin/true", argv);
        // Reached only if the exec came back; otherwise the status is the 0 of the program that
        // took over.
        _exit(4);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNabort, WarnsThenAborts) {
    ChildResult r = RunInChild([] {
        // The child's memory is gone after the abort, so the text goes to standard error for the
        // parent to find.
        QNSysSetWarnFunc([](const char* text, long) { fprintf(stderr, "[%s]", text); });
        QNabort();
    });
    EXPECT_TRUE(r.Signaled(SIGABRT)) << r.Describe();
    EXPECT_NE(r.err.find("[QNabort is called]"), std::string::npos) << r.err;
}

TEST(QNSetMaxFD, RaisesTheSoftLimitUpToTheHardOne) {
    ChildResult r = RunInChild([] {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = 64;
        // An unprivileged process cannot raise its hard limit again, so the lowering is confined
        // to this child.
        if (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > 1000) rl.rlim_max = 1000;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
        if (QNSetMaxFD(32) != 64) _exit(3);     // already above: left alone
        if (QNSetMaxFD(200) != 200) _exit(4);
        if (QNSetMaxFD(5000) != 1000) _exit(5); // capped at the hard limit
        getrlimit(RLIMIT_NOFILE, &rl);
        // Read back from the system, to show that the limit was really set and not merely
        // returned.
        _exit(rl.rlim_cur == 1000 ? 0 : 6);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(QNTime, TimeSleepAndCpuTimes) {
    time_t out = 0;
    time_t now = QNtime(&out);
    EXPECT_EQ(now, out);
    struct tm tm{};
    ASSERT_EQ(QNlocaltime_r(&now, &tm), &tm);
    // tm_year counts from 1900, so 120 stands for 2020.
    EXPECT_GE(tm.tm_year, 120);
    EXPECT_EQ(QNsleep(0), 0u);
    QNMSsleep(20);
    int64_t u0 = QNCPUusertime();
    // volatile keeps the compiler from dropping the loop, which has to burn CPU time: sleeping
    // would not move the user time.
    volatile unsigned long spin = 0;
    while (QNCPUusertime() - u0 < 30) spin = spin + 1;   // CPU time moves in milliseconds
    EXPECT_GE(QNCPUusertime() - u0, 30);
    EXPECT_GE(QNCPUsystime(), 0);
}

TEST(QNGetUserName, NamesTheRealUser) {
    char buf[QN_USERNAME_SIZE];
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(QNGetUserName(buf), pw->pw_name);
    // A user id without a password entry: the login name, else "Unknown_user".
    if (geteuid() != 0) return;
    ChildResult r = RunInChild([] {
        if (setuid(54321) != 0) _exit(2);
        char b[QN_USERNAME_SIZE], login[QN_USERNAME_SIZE];
        // Worked out in the same child, because the login name depends on the session and may
        // exist even for an id without an entry.
        const char* expect = getlogin_r(login, sizeof login) == 0 ? login : "Unknown_user";
        printf("%s|%s", QNGetUserName(b), expect);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    // The child printed the result and the expected name with a bar between them; the text before
    // the bar is the result.
    std::string got = r.out.substr(0, r.out.find('|'));
    EXPECT_EQ(got, r.out.substr(r.out.find('|') + 1));
    EXPECT_FALSE(got.empty());
}

TEST(QNAddresses, DottedTextAndBackInNetworkOrder) {
    struct Case {
        const char* text;
        uint32_t host_order;
    };
    // Written in host order for reading; htonl turns them into the network order both functions
    // use.
    const Case cases[] = {
        {"127.0.0.1", 0x7f000001},
        {"10.1.2.3", 0x0a010203},
        {"255.255.255.255", 0xffffffff},
        {"0.0.0.0", 0},
    };
    char buf[QN_IPADDR_SIZE];
    for (const Case& c : cases) {
        EXPECT_EQ(QNinet_addr(c.text), htonl(c.host_order)) << c.text;
        EXPECT_STREQ(QNStrIPaddr(htonl(c.host_order), buf), c.text);
    }
    // Covers missing parts, an octet above 255, a trailing blank and a null pointer; inet_pton
    // wants the whole text to match.
    const char* not_dotted[] = {"", "abc", "1.2.3", "256.1.1.1", "1.2.3.4 ", "127", nullptr};
    for (const char* t : not_dotted) EXPECT_EQ(QNinet_addr(t), INADDR_NONE) << (t ? t : "(null)");
}

TEST(QNMessageBox, PrintsTitleThenText) {
    ChildResult r = RunInChild([] {
        QNMessageBox(nullptr, "the text", "Title");
        QNMessageBoxSvc(nullptr, "second", "T2", 0);
        MessageBox(nullptr, "out text", "Out", 0);
    });
    // The first two calls share standard error in call order, while MessageBox must leave no trace
    // there.
    EXPECT_EQ(r.err, "Title\nthe text\nT2\nsecond\n");
    EXPECT_EQ(r.out, "Out\nout text\n");
}

TEST(QNThreads, PlaceholdersStartNoThread) {
    QNCriticalSection cs;
    QNInitializeCriticalSection(&cs);
    QNEnterCriticalSection(&cs);
    QNLeaveCriticalSection(&cs);
    QNDeleteCriticalSection(&cs);
    EXPECT_EQ(QNbeginthread([](void*) {}, 0, nullptr), -1);
    EXPECT_EQ(QNgetThreadId(), 0);
    EXPECT_EQ(QNUnix(), 1);
    EXPECT_EQ(QNGetDesktopWindow(), nullptr);
}

TEST(QNProcess, ProcessGroupAndHangUp) {
    ChildResult r = RunInChild([] {
        // A group leader's group id equals its pid.
        if (QNChangeProcessGroup() != 0 || getpgrp() != QNgetpid()) _exit(2);
        if (QNIgnoreHangUp() != 0) _exit(3);
        // The default action would end the child here, so getting past this line is the check.
        kill(getpid(), SIGHUP);   // ignored: the child lives on
        errno = ENOENT;
        _exit(QNerrno() == ENOENT ? 0 : 4);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    // A fresh child, since QNexit does not return.
    r = RunInChild([] { QNexit(7); });
    EXPECT_TRUE(r.ExitedWith(7)) << r.Describe();
}
