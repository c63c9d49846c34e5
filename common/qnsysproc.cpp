// qnsysproc.cpp - processes, signals, time, identity and thread placeholders.
#include "common/qnsysproc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/times.h>
#include <unistd.h>
#include <vector>

#include "common/qnsys.h"

namespace {

// Set by the alarm handler of QNAlarmScope.
struct QNProcState {
    // A signal handler may write this type without a torn value, and volatile makes fired() read
    // it afresh from memory.
    volatile sig_atomic_t alarm_fired = 0;
};
// One flag serves the whole process, so the constructor clears it for each armed scope.
QNProcState g_proc;

void on_alarm(int) { g_proc.alarm_fired = 1; }

// Multiplying before dividing keeps the part below a second: at 100 ticks a second, 250 ticks give
// 250000 / 100 = 2500 ms. An unknown tick rate yields 0 instead of a division by zero.
int64_t ticks_to_ms(clock_t ticks) {
    long rate = ::sysconf(_SC_CLK_TCK);
    if (rate <= 0) return 0;
    return static_cast<int64_t>(ticks) * 1000 / rate;
}

// Copies errno at once, before another call can change it. On success *error keeps whatever the
// caller had in it.
int kill_reporting(pid_t pid, int sig, int* error) {
    int rc = QNkill(pid, sig);
    if (rc != 0 && error) *error = errno;
    return rc;
}

}  // namespace

// ---- time-out alarm ----

QNAlarmScope::QNAlarmScope(int seconds) {
    // Leaves armed_ false, which makes the destructor a no-op and fired() false.
    if (seconds <= 0) return;
    struct sigaction sa{};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: the blocked call must fail with EINTR
    ::sigaction(SIGALRM, &sa, &old_);
    // Cleared before the alarm is armed, so that a firing seen by an earlier scope is not taken
    // for this one. The handler is already in place by then: the default action of SIGALRM would
    // end the process.
    g_proc.alarm_fired = 0;
    started_ = ::time(nullptr);
    // A process has a single alarm timer. This call replaces one that is pending and returns its
    // remaining seconds, 0 if there was none.
    previous_ = ::alarm(static_cast<unsigned>(seconds));
    armed_ = true;
}

// The order matters: our alarm is cancelled first, so it cannot reach the old handler, and the old
// alarm is armed last, so it cannot reach ours.
QNAlarmScope::~QNAlarmScope() {
    if (!armed_) return;
    ::alarm(0);
    ::sigaction(SIGALRM, &old_, nullptr);
    if (previous_ > 0) {
        time_t spent = ::time(nullptr) - started_;
        // An earlier alarm with 30 seconds left and a scope of 2 seconds gives 28. One that fell
        // due meanwhile is set to 1 second, since alarm(0) would cancel it.
        long left = static_cast<long>(previous_) - static_cast<long>(spent);
        ::alarm(left > 0 ? static_cast<unsigned>(left) : 1u);
    }
}

bool QNAlarmScope::fired() const { return armed_ && g_proc.alarm_fired != 0; }

// ---- processes ----

pid_t QNfork() {
    pid_t pid = ::fork();
    if (pid < 0) {
        // The log call may change errno, so it is saved and put back for the caller.
        int e = errno;
        QNSysLogError("fork", e);
        errno = e;
    }
    return pid;
}

// Zero for both arguments makes the caller leader of a group whose id is its own pid.
int QNChangeProcessGroup() { return ::setpgid(0, 0); }

// An ignored signal stays ignored across exec, so a program started afterwards inherits this.
int QNIgnoreHangUp() {
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGHUP, &sa, nullptr);
}

int QNexecv(const char* path, char* const argv[]) {
    ::execv(path, argv);
    // Reached only when the exec failed, as a successful one replaces this code. The value is kept
    // across the log call.
    int e = errno;
    QNSysLogWarning("execv", e);
    errno = e;
    return -1;
}

// Runs the atexit functions and flushes the stdio buffers, unlike _exit.
void QNexit(int status) { std::exit(status); }
pid_t QNgetpid() { return ::getpid(); }
int QNerrno() { return errno; }

// ---- signals ----

int QNkill(pid_t pid, int sig) {
    // The pid goes out as the number of the warning. errno is set after the log call so that
    // callers such as kill_reporting find EINVAL there.
    if (pid <= 0) {
        QNSysLogWarning("kill", static_cast<long>(pid));
        errno = EINVAL;
        return -1;
    }
    return ::kill(pid, sig);
}

int QNkill_sigusr1(pid_t pid) { return QNkill(pid, SIGUSR1); }

int QNIsDead(pid_t pid) {
    // Signal 0 makes the kernel check the target without delivering anything. A zombie still
    // counts as alive until its parent reaps it, and a pid refused by QNkill comes back as dead
    // through EINVAL.
    if (QNkill(pid, 0) == 0) return 0;
    // A process of another user refuses the signal but is alive all the same.
    return errno == EPERM ? 0 : 1;
}

int QNKillNice(pid_t pid, int* error) { return kill_reporting(pid, SIGTERM, error); }
int QNKillProc(pid_t pid, int* error) { return kill_reporting(pid, SIGTERM, error); }
// SIGKILL cannot be caught or ignored, so the target gets no chance to clean up.
int QNKillNasty(pid_t pid, int* error) { return kill_reporting(pid, SIGKILL, error); }

void QNWexitStatus(int status) {
    // The low byte tells the kinds apart: 0x7f is a stop, 1 to 0x7e a signal, 0 an exit whose code
    // is in the next byte. 0x137f is thus a stop by signal 19 and 0x300 an exit with 3; 0x8b has
    // bit 0x80 set and falls to the undecodable case.
    int low = status & 0xff;
    if (low == 0x7f) {
        std::printf("child process stopped by signal %d", (status >> 8) & 0xff);
    } else if ((status & ~0x7f) == 0 && (status & 0x7f) != 0) {
        std::printf("child process terminated with signal %d\n", status & 0x7f);
    } else if (low != 0) {
        std::printf("can't decode child process exit status (%#x)\n", static_cast<unsigned>(status));
    } else if (((status >> 8) & 0xff) != 0) {
        std::printf("child process returned unexpected \t\t\t\texit status\n");
        std::printf("expected exit status 0, observed %d\n", (status >> 8) & 0xff);
    } else {
        std::printf("child exit status = 0\n");
    }
    // The stop message has no newline, so even a line-buffered output would hold it back.
    std::fflush(stdout);
}

void QNabort() {
    QNSysLogWarning("QNabort is called", 0);
    ::sleep(2);
    std::abort();
}

void QNEnableSigs() {}

long QNSetMaxFD(long n) {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        QNSysLogError("getrlimit", errno);
        return -1;
    }
    // A negative n counts as 0 and therefore raises nothing.
    rlim_t want = n < 0 ? 0 : static_cast<rlim_t>(n);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
        // With a soft limit of 64 and a hard one of 1000, 200 gives 200 and 5000 gives 1000. The
        // limit is not lowered here.
        rl.rlim_cur = (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) ? rl.rlim_max : want;
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) {
            QNSysLogError("setrlimit", errno);
            return -1;
        }
    }
    // Returns the limit now in force, which can be above or below n; without a limit n itself is
    // returned.
    return rl.rlim_cur == RLIM_INFINITY ? n : static_cast<long>(rl.rlim_cur);
}

// ---- time and sleeping ----

time_t QNtime(time_t* out) { return ::time(out); }
struct tm* QNlocaltime_r(const time_t* t, struct tm* out) { return ::localtime_r(t, out); }
unsigned QNsleep(unsigned seconds) { return ::sleep(seconds); }
unsigned qnsleep(unsigned seconds) { return ::sleep(seconds); }

void QNMSsleep(long milliseconds) {
    if (milliseconds <= 0) return;
    // 1500 ms become 1 second and 500000000 ns, which keeps the nanoseconds below the 1000000000
    // that nanosleep refuses.
    struct timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into ts, so a signal does not lengthen or cut the
    // pause. Other errors end the loop.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int64_t QNCPUusertime() {
    struct tms t;
    ::times(&t);
    // Counts this process alone; times() keeps children that were waited for in separate fields.
    return ticks_to_ms(t.tms_utime);
}

int64_t QNCPUsystime() {
    struct tms t;
    ::times(&t);
    return ticks_to_ms(t.tms_stime);
}

// ---- identity and addresses ----

char* QNGetUserName(char* buffer) {
    const char* name = nullptr;
    struct passwd pw;
    struct passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // Holds the strings that pw points to, so it must live until the name is copied below. The
    // fixed size applies when the system states no limit.
    std::vector<char> work(size > 0 ? static_cast<size_t>(size) : 16384);
    if (::getpwuid_r(::getuid(), &pw, work.data(), work.size(), &found) == 0 && found)
        name = found->pw_name;
    char login[QN_USERNAME_SIZE];
    if (!name && ::getlogin_r(login, sizeof login) == 0) name = login;
    if (!name) name = "Unknown_user";
    // Cuts a longer name to 255 characters plus the terminator; the caller's buffer must have room
    // for QN_USERNAME_SIZE bytes.
    std::snprintf(buffer, QN_USERNAME_SIZE, "%s", name);
    return buffer;
}

char* QNStrIPaddr(uint32_t address, char* buffer) {
    struct in_addr a;
    a.s_addr = address;
    if (!::inet_ntop(AF_INET, &a, buffer, QN_IPADDR_SIZE)) buffer[0] = '\0';
    return buffer;
}

uint32_t QNinet_addr(const char* text) {
    // Only the full dotted form: the short forms inet_addr also takes ("10.1", "127") are
    // seldom meant and name other hosts than they seem to.
    struct in_addr a;
    if (!text || ::inet_pton(AF_INET, text, &a) != 1) return INADDR_NONE;
    return a.s_addr;
}

int QNUnix() { return 1; }
void* QNGetDesktopWindow() { return nullptr; }

int QNMessageBox(void*, const char* text, const char* title) {
    std::fprintf(stderr, "%s\n%s\n", title ? title : "", text ? text : "");
    return 0;
}

int QNMessageBoxSvc(void* ignored, const char* text, const char* title, int) {
    return QNMessageBox(ignored, text, title);
}

int MessageBox(void*, const char* text, const char* title, unsigned) {
    std::printf("%s\n%s\n", title ? title : "", text ? text : "");
    // Makes the message appear at once when standard output is a pipe or a file.
    std::fflush(stdout);
    return 0;
}

// ---- thread placeholders ----

void QNInitializeCriticalSection(QNCriticalSection*) {}
void QNEnterCriticalSection(QNCriticalSection*) {}
void QNLeaveCriticalSection(QNCriticalSection*) {}
void QNDeleteCriticalSection(QNCriticalSection*) {}
long QNgetThreadId() { return 0; }
// The start function is not called, so its argument stays with the caller.
long QNbeginthread(void (*)(void*), unsigned, void*) { return -1; }
void QNendthread() {}
