// svr.cpp - the select-loop server (see svr.h).
#include "gateway/svr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "common/qnnet.h"

SvrSignals svr_signals;

namespace {

// A set of descriptors 0 .. SVR_MAX_FD - 1.
struct FdBits {
    uint32_t w[SVR_MAX_FD / 32] = {};
    bool has(int fd) const { return fd >= 0 && fd < SVR_MAX_FD && (w[fd / 32] >> (fd % 32)) & 1u; }
    void set(int fd) { w[fd / 32] |= 1u << (fd % 32); }
    void clear(int fd) {
        if (fd >= 0 && fd < SVR_MAX_FD) w[fd / 32] &= ~(1u << (fd % 32));
    }
};

// What the loop watches; process-wide so the callbacks can change it through SvrRemoveClient
// and SvrWatchWrite while the loop runs.
struct SvrState {
    FdBits read;        // listening sockets and clients
    FdBits write;       // clients with output waiting
    FdBits mute;        // clients whose input is no longer read (their peer has closed it)
    int maxfd = -1;     // largest descriptor in read
    int listen[2] = {-1, -1};
};
SvrState svr;

void update_max() {
    svr.maxfd = -1;
    for (int fd = SVR_MAX_FD - 1; fd >= 0; --fd)
        if (svr.read.has(fd)) {
            svr.maxfd = fd;
            break;
        }
}

void watch(int fd) {
    svr.read.set(fd);
    if (fd > svr.maxfd) svr.maxfd = fd;
}

struct Reporter {
    void* ctx;
    SvrCallbacks* cb;
    char* msg;
    size_t msg_size;
    void operator()(const char* format, long a = 0, long b = 0) const {
        char local[128];
        char* out = msg && msg_size ? msg : local;
        size_t size = msg && msg_size ? msg_size : sizeof local;
        std::snprintf(out, size, format, a, b);
        if (cb->servererror) cb->servererror(ctx, out);
    }
};

void record_sender(const siginfo_t* si) {
    // Only a signal sent by a process names one; one raised by the kernel reports 0.
    bool from_process = si && (si->si_code == SI_USER || si->si_code == SI_QUEUE);
    svr_signals.sender_pid = from_process ? si->si_pid : 0;
    svr_signals.sender_uid = from_process ? si->si_uid : 0;
}

void on_term(int, siginfo_t* si, void*) {
    int saved = errno;
    record_sender(si);
    svr_signals.killed = 1;
    svr_signals.got_term = 1;
    errno = saved;
}

void on_int(int, siginfo_t* si, void*) {
    int saved = errno;
    record_sender(si);
    svr_signals.got_int = 1;
    errno = saved;
}

void on_chld(int) { svr_signals.chld_count = svr_signals.chld_count + 1; }

// The signals the loop installs, and what they were before, restored when it ends.
struct SignalSet {
    static constexpr int kSignals[] = {SIGCHLD, SIGTERM, SIGPIPE, SIGSYS, SIGINT, SIGHUP};
    struct sigaction old[6];
    bool installed[6] = {};
    sigset_t old_mask;

    SignalSet(const SvrCallbacks& cb, int no_sigint) {
        for (int i = 0; i < 6; ++i) {
            int sig = kSignals[i];
            struct sigaction sa {};
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;   // no SA_RESTART: a signal ends the wait in select
            if (sig == SIGCHLD) {
                if (cb.keep_sigchld) continue;
                if (cb.childexit) sa.sa_handler = on_chld;
                else sa.sa_handler = SIG_IGN;   // no zombies when nobody wants to hear of them
            } else if (sig == SIGTERM) {
                sa.sa_flags = SA_SIGINFO;
                sa.sa_sigaction = on_term;
            } else if (sig == SIGINT) {
                if (no_sigint) continue;
                sa.sa_flags = SA_SIGINFO;
                sa.sa_sigaction = on_int;
            } else {
                sa.sa_handler = SIG_IGN;
            }
            installed[i] = sigaction(sig, &sa, &old[i]) == 0;
        }
        // The handled signals are held back outside the wait and let in only inside it, so one
        // that arrives between two waits is reported at once instead of after the time-out.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGCHLD);
        sigprocmask(SIG_BLOCK, &block, &old_mask);
    }
    ~SignalSet() {
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        for (int i = 0; i < 6; ++i)
            if (installed[i]) sigaction(kSignals[i], &old[i], nullptr);
    }
};

// Reports the signal flags; reaps children otherwise. True when anything was reported or reaped.
bool check_sigs(void* ctx, SvrCallbacks* cb, const Reporter& report) {
    bool any = false;
    if (svr_signals.got_int) {
        svr_signals.got_int = 0;
        report("Got SIGINT pid=%ld uid=%ld", long(svr_signals.sender_pid), long(svr_signals.sender_uid));
        any = true;
    }
    if (svr_signals.got_term) {
        svr_signals.got_term = 0;
        report("Got SIGTERM pid=%ld uid=%ld", long(svr_signals.sender_pid), long(svr_signals.sender_uid));
        any = true;
    }
    if (!any) any = SvrCheckChild(ctx, cb) != 0;
    return any;
}

// Drops every watched descriptor that is no longer open; true when any was dropped.
bool fix_fd_list(const Reporter& report) {
    bool dropped = false;
    struct stat st;
    for (int fd = 0; fd < SVR_MAX_FD; ++fd) {
        if (!svr.read.has(fd) || fstat(fd, &st) == 0) continue;
        report("Fixing fd %ld", fd);
        svr.read.clear(fd);
        svr.write.clear(fd);
        if (fd == svr.listen[0]) svr.listen[0] = -1;
        if (fd == svr.listen[1]) svr.listen[1] = -1;
        dropped = true;
    }
    update_max();
    return dropped;
}

void new_client(void* ctx, SvrCallbacks* cb, int which, const Reporter& report) {
    int s = QNNetAcceptConnect(svr.listen[which]);
    if (s < 0) {
        // The client that made the socket readable may be gone again before the accept.
        if (s != -EAGAIN && s != -EWOULDBLOCK && s != -ECONNABORTED) report("Accept error (%ld)", -s);
        return;
    }
    if (s > SVR_MAX_CLIENT_FD) {
        report("too many clients");
        QNNetDisconnect(s);
        return;
    }
    watch(s);
    if (cb->accepthook) cb->accepthook(ctx, s, which);
    else if (cb->newclient) cb->newclient(ctx, s);
}

void client_done(void* ctx, SvrCallbacks* cb, int fd) {
    SvrRemoveClient(fd);
    if (cb->clientgone) cb->clientgone(ctx, fd);
    else QNNetDisconnect(fd);   // nobody else will close it
}

// Serves every ready descriptor in ascending order; a callback may drop another client, which
// is then skipped.
void serve_ready(void* ctx, SvrCallbacks* cb, const fd_set& rd, const fd_set& wr, int top,
                 const Reporter& report) {
    for (int fd = 0; fd <= top; ++fd) {
        if (FD_ISSET(fd, &rd) && svr.read.has(fd)) {
            if (fd == svr.listen[0] || fd == svr.listen[1]) {
                new_client(ctx, cb, fd == svr.listen[0] ? 0 : 1, report);
                continue;
            }
            if (cb->clientaction && cb->clientaction(ctx, fd)) {
                client_done(ctx, cb, fd);
                continue;
            }
        }
        if (FD_ISSET(fd, &wr) && svr.write.has(fd) && cb->clientwrite && cb->clientwrite(ctx, fd))
            client_done(ctx, cb, fd);
    }
}

void close_all() {
    for (int fd = 0; fd < SVR_MAX_FD; ++fd)
        if (svr.read.has(fd)) QNNetDisconnect(fd);
    svr = SvrState{};
}

}  // namespace

void SvrRemoveClient(int sock) {
    svr.read.clear(sock);
    svr.write.clear(sock);
    svr.mute.clear(sock);
    if (sock == svr.maxfd) update_max();
}

void SvrWatchWrite(int sock, int on) {
    if (!svr.read.has(sock)) return;
    if (on) svr.write.set(sock);
    else svr.write.clear(sock);
}

void SvrMuteRead(int sock, int on) {
    if (!svr.read.has(sock)) return;
    if (on) svr.mute.set(sock);
    else svr.mute.clear(sock);
}

int SvrClientBlocking(int sock, int on) { return QNNetSetBlocking(sock, on); }

int SvrCheckChild(void* ctx, SvrCallbacks* cb) {
    if (svr_signals.chld_count == 0) return 0;
    svr_signals.chld_count = 0;
    // Signals of children that end together merge into one: reap every child that has ended.
    int reaped = 0, status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        ++reaped;
        if (cb && cb->childexit) cb->childexit(ctx, pid, status);
    }
    return reaped ? 1 : 0;
}

int SvrLoop(void* ctx, int lsock, int timeout, SvrCallbacks* cb, int no_sigint, char* msg, size_t msg_size) {
    const Reporter report{ctx, cb, msg, msg_size};
    int second = cb->second_listen;
    if (lsock < 0 || lsock >= SVR_MAX_FD || second < 0 || second >= SVR_MAX_FD) {
        report("listening socket %ld cannot be watched", lsock < 0 || lsock >= SVR_MAX_FD ? lsock : second);
        return 0;
    }
    svr_signals = SvrSignals{};
    svr = SvrState{};
    SignalSet signals(*cb, no_sigint);
    svr.listen[0] = lsock;
    watch(lsock);
    // A client that gives up between select and accept must not leave the loop hanging in accept.
    QNNetSetBlocking(lsock, 0);
    if (second > 0) {
        svr.listen[1] = second;
        watch(second);
        QNNetSetBlocking(second, 0);
    }
    sigset_t wait_mask;
    sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGCHLD);

    for (;;) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        for (int fd = 0; fd <= svr.maxfd; ++fd) {
            if (svr.read.has(fd) && !svr.mute.has(fd)) FD_SET(fd, &rd);
            if (svr.write.has(fd)) FD_SET(fd, &wr);
        }
        timespec ts{timeout < 0 ? SVR_DEFAULT_TIMEOUT : timeout, 0};
        int top = svr.maxfd;
        int r = pselect(top + 1, &rd, &wr, nullptr, &ts, &wait_mask);
        int err = errno;
        if (check_sigs(ctx, cb, report) && r < 0 && !svr_signals.killed) continue;
        if (svr_signals.killed) break;
        if (r < 0) {
            if (err == EINTR) continue;
            if (err != EBADF || !fix_fd_list(report)) report("select");
            continue;
        }
        if (r == 0) {
            if (cb->timeout) cb->timeout(ctx);
            continue;
        }
        serve_ready(ctx, cb, rd, wr, top, report);
    }
    close_all();
    return 1;
}
