// qnnet.cpp - the TCP transport.
#include "common/qnnet.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"

// The one state that all sockets of the process share: the log callbacks, the alarm flag and
// settings, the byte counters and the monitor descriptors. Counters therefore add up over all
// connections.
QNNetState qnnet;

namespace {

// Without a callback the message is dropped, so a program may use the transport before or without
// setting one. Callers that still need errno copy it first, since the callback may change it.
void LogError(const char* text) {
    if (qnnet.log_err) qnnet.log_err(text);
}
// For failures that do not end the operation, such as an option that cannot be set on an accepted
// socket.
void LogInfo(const char* text) {
    if (qnnet.log_info) qnnet.log_info(text);
}

// Setting the flag is all that is done in signal context; the transfer loops read it once their
// blocked call has returned.
void sig_alarm(int) { qnnet.got_alarm = 1; }

// Copies transferred bytes to a monitor file; a failing monitor never fails the transfer.
void MonitorCopy(int fd, const void* data, size_t n) {
    // 0 stands for no monitor, so descriptor 0 is never written to.
    if (fd <= 0) return;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

// The SIGALRM side of one transfer: the handler is installed without SA_RESTART so that a
// blocking call fails with EINTR, and an alarm the caller had armed is put back afterwards with
// what was left of it.
class TransferAlarm {
public:
    // milliseconds > 0: a timed transfer (no alarm below one second); otherwise the settings for
    // linking programs (EnableSigAlarm, AlarmTimeout) decide.
    explicit TransferAlarm(int milliseconds) {
        // A flag left by an earlier transfer would end this one before its first byte.
        qnnet.got_alarm = 0;
        if (milliseconds > 0) {
            timed_ = true;
            // alarm() counts whole seconds: 2500 ms arms 2 seconds and 999 ms arms nothing.
            // Passing the 0 on would cancel the caller's own alarm.
            if (milliseconds / 1000 > 0) {
                // The handler has to be in place before the alarm is armed, as the default action
                // of SIGALRM ends the process.
                Install();
                Arm(static_cast<unsigned>(milliseconds / 1000));
            }
        } else if (qnnet.EnableSigAlarm) {
            Install();
            // With AlarmTimeout at 0 only the handler is installed, and an alarm the program armed
            // itself then cuts the transfer off.
            if (qnnet.AlarmTimeout > 0) Arm(static_cast<unsigned>(qnnet.AlarmTimeout));
        }
    }
    // Puts everything back; counts an untimed transfer cut off by the program's alarm.
    void Finish(long* alarm_counter) {
        // The destructor calls this again after an explicit call; a second pass would count twice
        // and arm the caller's alarm anew.
        if (done_) return;
        done_ = true;
        if (!timed_ && installed_ && qnnet.AlarmTimeout > 0 && qnnet.got_alarm) ++*alarm_counter;
        if (armed_) {
            alarm(0);
            if (saved_ > 0) {
                // With 30 seconds left before a transfer that took 12, the caller gets 18 back. If
                // its time ran out meanwhile it gets 1, because alarm(0) would cancel it instead
                // of letting it fire.
                const long left = static_cast<long>(saved_) - static_cast<long>(time(nullptr) - started_);
                alarm(left > 0 ? static_cast<unsigned>(left) : 1u);
            }
        }
        // The transfer's own alarm was cancelled or replaced above, so it cannot reach the handler
        // that is restored here.
        if (installed_) sigaction(SIGALRM, &old_, nullptr);
    }
    // Covers a transfer that ends without Finish; the count is then thrown away.
    ~TransferAlarm() {
        long ignored = 0;
        Finish(&ignored);
    }
    // A copy would put the alarm and the handler back a second time.
    TransferAlarm(const TransferAlarm&) = delete;
    TransferAlarm& operator=(const TransferAlarm&) = delete;

private:
    void Install() {
        struct sigaction sa {};
        sa.sa_handler = sig_alarm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;   // no SA_RESTART: the blocked call must return EINTR
        // old_ holds the former handler only if this succeeded, so Finish restores it only when
        // installed_ is set.
        if (sigaction(SIGALRM, &sa, &old_) == 0) installed_ = true;
    }
    void Arm(unsigned seconds) {
        started_ = time(nullptr);
        // alarm() replaces whatever was armed and returns the seconds it had left, 0 if there was
        // none.
        saved_ = alarm(seconds);
        armed_ = true;
    }
    bool timed_ = false;
    bool installed_ = false;
    bool armed_ = false;
    bool done_ = false;
    unsigned saved_ = 0;
    time_t started_ = 0;
    struct sigaction old_ {};
};

int SetIntOption(int sock, int level, int name, int value) {
    return setsockopt(sock, level, name, &value, sizeof value);
}

// Resolves a dotted address or a host name; 0, or minus the resolver's error.
int ResolveHost(const char* host, in_addr* out) {
    // A dotted address is taken as it is, without asking the resolver.
    if (inet_aton(host, out) != 0) return 0;
    const hostent* h = gethostbyname(host);
    // h_errno may be unset when a name resolves to no IPv4 address; HOST_NOT_FOUND then keeps the
    // result negative, so a failure never looks like success.
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) return h_errno > 0 ? -h_errno : -HOST_NOT_FOUND;
    // The address is already in network byte order. It is copied because the resolver's result
    // lies in static storage that the next lookup overwrites.
    std::memcpy(&out->s_addr, h->h_addr_list[0], sizeof out->s_addr);
    return 0;
}

// In host byte order, for message texts; 0 when the port cannot be read.
int LocalPort(int sock) {
    sockaddr_in a {};
    socklen_t len = sizeof a;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

// ---- connecting ----

int QNNetConnectToServer3(const char* host, int port, int* sock, int retries, int nodelay) {
    *sock = 0;
    // A failure returns a negative number and leaves *sock at 0. The number is minus errno, or
    // minus the resolver's code when the name could not be resolved.
    if (!host) return -EINVAL;
    if (std::strlen(host) >= QNNET_HOST_MAX) return -ENAMETOOLONG;
    in_addr addr {};
    const int rc = ResolveHost(host, &addr);
    if (rc != 0) return rc;

    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -errno;
    if (nodelay) SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
    // Linger on: a close waits up to a second for unsent data instead of resetting the peer.
    const linger lg {1, 1};
    (void)setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);

    // Port 0 lets the kernel choose a free port. Binding before the connect gives the socket a
    // local port that the failure message can name.
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Taken before LogError and close, either of which may change errno.
        const int e = errno;
        LogError("bind");
        close(s);
        return -e;
    }

    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_addr = addr;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // retries = 10 means up to eleven attempts. The waits grow from 100-199 ms after the first
    // failure to 1100-1199 ms after the eleventh, about 6.6 to 7.7 seconds in all besides the time
    // the attempts take. The random part keeps clients that failed together from returning
    // together.
    for (int k = 0;; ++k) {
        if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) break;
        const int e = errno;
        if (e == EISCONN) break;   // an interrupted attempt that completed meanwhile
        QNNetMSsleep(rand() % 100 + 100L * (k + 1));
        if (k >= retries) {
            char text[64];
            std::snprintf(text, sizeof text, "connect (local port %d)", LocalPort(s));
            LogError(text);
            QNNetDisconnect(s);
            return -e;
        }
    }
    if (QNNetSetBlocking(s, 1) != 0) {
        // errno is still the one of the failed call, since QNNetSetBlocking restores it after
        // logging.
        const int e = errno;
        close(s);
        return -e;
    }
    *sock = s;
    return 0;
}

// Folds both results into one: a negative value is the error, anything else the socket. It allows
// ten retries and sends small packets without delay.
int QNNetConnectToServer(const char* host, int port) {
    int s = 0;
    const int rc = QNNetConnectToServer3(host, port, &s, 10, 1);
    return rc < 0 ? rc : s;
}

// Like QNNetConnectToServer, but without TCP_NODELAY, so the kernel may gather small writes into
// fewer packets.
int QNNetConnServ(const char* host, int port) {
    int s = 0;
    const int rc = QNNetConnectToServer3(host, port, &s, 10, 0);
    return rc < 0 ? rc : s;
}

int QNNetConnectToServer2(const char* host, int port, int* sock, int retries) {
    return QNNetConnectToServer3(host, port, sock, retries, 1);
}

int QNNetInit() {
    // Seeds the random part of the connect waits; processes started together have different pids
    // and so draw different waits.
    srand(static_cast<unsigned>(getpid()));
    return 0;
}

int QNNetCleanup() { return 0; }

// ---- serving ----

int QNNetServerInit2(int port, int backlog, uint32_t address) {
    // Returns the listening socket, -1 when no socket could be made, or -2 when its address could
    // not be bound or listened on.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        LogError("socket");
        return -1;
    }
    // Must come before bind. It lets a restarted server take its port again while connections of
    // the former process are still in TIME_WAIT.
    SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    // The address comes in host byte order, as INADDR_ANY and INADDR_LOOPBACK are defined, and is
    // turned here.
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        LogError("bind");
        close(s);
        return -2;
    }
    if (listen(s, backlog) != 0) {
        LogError("listen");
        close(s);
        return -2;
    }
    return s;
}

int QNNetServerInit(int port, int backlog) { return QNNetServerInit2(port, backlog, INADDR_ANY); }

// Bound to the loopback address, so only clients on the same machine can connect.
int QNNetServerInitLocal(int port, int backlog) { return QNNetServerInit2(port, backlog, INADDR_LOOPBACK); }

int QNNetAcceptConnTOut2(int lsock, int nodelay_off, int milliseconds, int* interrupted) {
    if (milliseconds > 0) {
        // The wait is in whole seconds: 1500 ms waits 1 second, and 500 ms only looks whether a
        // client is already there. With 0 or less this step is skipped and accept itself waits.
        const int r = readable_timeo(lsock, milliseconds / 1000);
        if (r <= 0) {
            // A time-out and a failed wait both return -2; *interrupted tells a signal apart. It
            // is only ever set to 1 here, so the caller clears it beforehand.
            if (r < 0 && errno == EINTR && interrupted) *interrupted = 1;
            return -2;
        }
    }
    int s;
    for (;;) {
        s = accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) break;
        const int e = errno;
        if (e == EINTR) {
            // A caller that passes the pointer gets control back after a signal; for the others
            // the accept is started again.
            if (interrupted) {
                *interrupted = 1;
                return -2;
            }
            continue;
        }
        LogError("accept");
        return -e;
    }
    // The parameter is reversed: 0 turns TCP_NODELAY on. From here on a failing option is only
    // logged and the connection is still returned.
    if (!nodelay_off && SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1) != 0) LogInfo("setsockopt(TCP_NODELAY)");
    int maxseg = 0;
    socklen_t len = sizeof maxseg;
    if (getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &maxseg, &len) != 0)
        LogInfo("getsockopt(TCP_MAXSEG)");
    else
        qnnet.gTCP_Maxseg = maxseg;
    // Keep-alive probes let the server find out about a client that vanished without closing.
    if (SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1) != 0) LogInfo("setsockopt(SO_KEEPALIVE)");
    // Linger is off here: a close returns at once and the kernel sends the remaining data in the
    // background, unlike the one-second wait on the connecting side.
    const linger lg {0, 0};
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) LogInfo("setsockopt(SO_LINGER)");
    return s;
}

int QNNetAcceptConnTOut(int lsock, int nodelay_off, int milliseconds) {
    return QNNetAcceptConnTOut2(lsock, nodelay_off, milliseconds, nullptr);
}

int QNNetAcceptConnectTimeOut(int lsock, int milliseconds) { return QNNetAcceptConnTOut2(lsock, 0, milliseconds, nullptr); }

int QNNetAcceptConnect(int lsock) { return QNNetAcceptConnTOut2(lsock, 0, 0, nullptr); }

int QNNetInheritSocket(int sock, int inherit) {
    // The present flags are read first so that only FD_CLOEXEC changes. Sockets made here carry
    // that flag, so one meant to survive an exec needs this call with inherit set. Returns 0, or 1
    // on failure.
    const int flags = fcntl(sock, F_GETFD);
    if (flags < 0) return 1;
    const int want = inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
    return fcntl(sock, F_SETFD, want) < 0 ? 1 : 0;
}

// ---- writing ----

int QNNetWriteTimeOut(int sock, const void* data, size_t n, int milliseconds) {
    // Returns 0 once all n bytes were handed to the kernel, otherwise a positive errno value.
    // EINTR means that the alarm ended the transfer.
    TransferAlarm alarm_side(milliseconds);
    int chunk = 0;
    socklen_t len = sizeof chunk;
    // Pieces are as large as the send buffer and at least 4096 bytes, also when its size cannot be
    // read. With 4096, 10000 bytes go out as 4096, 4096 and 1808, and the alarm flag is looked at
    // between them.
    if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &chunk, &len) != 0 || chunk < 4096) chunk = 4096;

    const char* p = static_cast<const char*>(data);
    size_t left = n;
    int result = 0;
    while (left > 0) {
        // An alarm that interrupts a send after part of the chunk went returns that part; the
        // next send would block with no alarm left to end it.
        if (qnnet.got_alarm) {
            result = EINTR;
            break;
        }
        const size_t want = left < static_cast<size_t>(chunk) ? left : static_cast<size_t>(chunk);
        // MSG_NOSIGNAL: a closed peer gives EPIPE here, never a SIGPIPE for the process.
        const ssize_t k = send(sock, p, want, MSG_NOSIGNAL);
        if (k < 0) {
            const int e = errno;
            // Comes before the tests of e: the alarm also shows as EINTR, which would otherwise be
            // retried below with no alarm left to end it.
            if (qnnet.got_alarm) {
                result = EINTR;
                break;
            }
            // The kernel has no room just now. A signal cuts the sleep short, and the top of the
            // loop then sees an expired alarm.
            if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) {
                QNNetMSsleep(500);
                continue;
            }
            if (e == EINTR) {
                LogError("QNNetWrite: intr");
                continue;
            }
            result = e;
            break;
        }
        // Only the k bytes really taken are copied and counted, so the rest of a partial send is
        // not recorded twice.
        MonitorCopy(qnnet.monout_fd, p, static_cast<size_t>(k));
        qnnet.BytesSent += static_cast<uint64_t>(k);
        p += k;
        left -= static_cast<size_t>(k);
    }
    alarm_side.Finish(&qnnet.SendAlarms);
    return result;
}

int QNNetWrite(int sock, const void* data, size_t n) { return QNNetWriteTimeOut(sock, data, n, 0); }

int QNNetWriteNoBlock(int sock, const void* data, size_t n, size_t* sent) {
    // One attempt only. MSG_DONTWAIT affects this call alone and leaves the socket's mode as it
    // is. A return of 0 with *sent at 0 means try again later; *sent may also be less than n.
    const ssize_t k = send(sock, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0) {
        const int e = errno;
        *sent = 0;
        if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) return 0;
        return e;
    }
    *sent = static_cast<size_t>(k);
    qnnet.BytesSent += static_cast<uint64_t>(k);
    MonitorCopy(qnnet.monout_fd, data, static_cast<size_t>(k));
    return 0;
}

// ---- reading ----

int QNNetReadTimeOut2(int sock, void* buffer, size_t n, int milliseconds, size_t* count) {
    // Three ways to read share this loop. Without count it goes on until n bytes are there. With
    // count and a time-out it returns after the first data. With count and no time-out it takes
    // what has already arrived and does not wait.
    if (count) *count = 0;
    qnnet.got_alarm = 0;
    const int seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    // This wait covers the first byte and the alarm armed below covers the rest, so 5000 ms allows
    // up to 5 seconds for each.
    if (milliseconds > 0 && readable_timeo(sock, seconds) <= 0) return QNNET_TIMEDOUT;

    TransferAlarm alarm_side(milliseconds);
    char* p = static_cast<char*>(buffer);
    size_t left = n;
    int result = 0;
    while (left > 0) {
        if (qnnet.got_alarm) break;   // the time-out ran out between two receives
        // Looking first keeps recv from blocking when a count is asked for. Without a time-out,
        // nothing waiting is a normal end and returns 0.
        if (count && readable_timeo(sock, seconds) <= 0) {
            result = milliseconds > 0 ? QNNET_TIMEDOUT : 0;
            break;
        }
        const ssize_t k = recv(sock, p, left, 0);
        // Copied at once, as the getsockopt below may overwrite errno.
        int e = errno;
        if (count && k > 0) *count += static_cast<size_t>(k);
        int pending = 0;
        socklen_t len = sizeof pending;
        // Reading SO_ERROR also clears it. ETIMEDOUT means the connection itself was given up, so
        // the read ends; other pending errors are logged and the result of recv decides.
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending != 0) {
            if (pending == ETIMEDOUT) {
                result = ETIMEDOUT;
                break;
            }
            char text[32];
            std::snprintf(text, sizeof text, "SO_ERROR %d", pending);
            LogError(text);
        }
        if (k <= 0) {
            // recv sets no errno for an orderly close, so the loop supplies a code of its own.
            if (k == 0) e = ENOTCONN;   // the peer closed the connection
            // A signal other than the alarm leads to another receive; an expired alarm must leave
            // the loop.
            if (!qnnet.got_alarm && (e == EINTR || e == EAGAIN || e == EWOULDBLOCK)) continue;
            result = e;
            break;
        }
        MonitorCopy(qnnet.monin_fd, p, static_cast<size_t>(k));
        qnnet.BytesRead += static_cast<uint64_t>(k);
        p += k;
        left -= static_cast<size_t>(k);
        if (count && milliseconds > 0) break;
    }
    alarm_side.Finish(&qnnet.RecvAlarms);
    // Replaces the EINTR the loop may have stored. This also holds for an untimed read cut off by
    // an alarm, where the write side returns EINTR.
    if (qnnet.got_alarm) result = QNNET_TIMEDOUT;
    return result;
}

// Without a count the caller gets either all n bytes or an error, never a partial success.
int QNNetRead(int sock, void* buffer, size_t n) { return QNNetReadTimeOut2(sock, buffer, n, 0, nullptr); }

int QNNetReadTimeOut(int sock, void* buffer, size_t n, int milliseconds) {
    return QNNetReadTimeOut2(sock, buffer, n, milliseconds, nullptr);
}

int QNNetReadTimeOutMustBlock(int sock, void* buffer, size_t n, int milliseconds) {
    return QNNetReadTimeOut2(sock, buffer, n, milliseconds, nullptr);
}

int QNNetReadTimeOutnRead(int sock, void* buffer, size_t n, int milliseconds, size_t* count) {
    return QNNetReadTimeOut2(sock, buffer, n, milliseconds, count);
}

// A return of 0 with *count at 0 means that nothing was waiting. The count must be given, since
// without it the read waits for all n bytes.
int QNNetReadNoWait(int sock, void* buffer, size_t n, size_t* count) {
    return QNNetReadTimeOut2(sock, buffer, n, 0, count);
}

int QNNetReadTimeOutMustBlock2(int sock, void* buffer, size_t n, int milliseconds, int* timed_out, size_t* count) {
    const int rc = QNNetReadTimeOut2(sock, buffer, n, milliseconds, count);
    // Tells a time-out apart for callers that do not compare the code, which is still returned.
    if (timed_out) *timed_out = rc == QNNET_TIMEDOUT ? 1 : 0;
    return rc;
}

int QNNetReadNoBlock(int sock, void* buffer, size_t n, size_t* count) {
    const ssize_t k = recv(sock, buffer, n, MSG_DONTWAIT);
    // recv gives 0 for a closed connection but also for a read of no bytes; only the first is
    // reported as -1.
    if (k == 0 && n > 0) return -1;
    if (k < 0) {
        const int e = errno;
        *count = 0;
        if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) return 0;
        return e;
    }
    *count = static_cast<size_t>(k);
    qnnet.BytesRead += static_cast<uint64_t>(k);
    MonitorCopy(qnnet.monin_fd, buffer, static_cast<size_t>(k));
    return 0;
}

long QNNetReadSomething(int sock, void* buffer, size_t n, int seconds) {
    // The result is a byte count when positive, 0 when nothing came in time or the wait failed, -1
    // for a receive error and -2 when the peer has closed.
    if (readable_timeo(sock, seconds) <= 0) return 0;
    const ssize_t k = recv(sock, buffer, n, 0);
    if (k == 0) return -2;
    if (k < 0) return -1;
    qnnet.BytesRead += static_cast<uint64_t>(k);
    MonitorCopy(qnnet.monin_fd, buffer, static_cast<size_t>(k));
    return static_cast<long>(k);
}

int QNNetReadAvail(int sock) {
    int n = 0;
    // A failed query reads as 0, the same as no bytes waiting.
    if (ioctl(sock, FIONREAD, &n) != 0) return 0;
    return n;
}

// Positive when a read would not block, 0 when the time ran out, -1 with errno set on failure. A
// connection the peer closed counts as readable too; the recv that follows then returns 0.
int readable_timeo(int sock, int seconds) {
    // poll rather than select: a descriptor number above FD_SETSIZE must not overrun a set.
    pollfd p {};
    p.fd = sock;
    p.events = POLLIN;
    // 0 or less makes poll return at once, where a negative value would wait for ever. Times above
    // 2147483 seconds are cut to INT_MAX milliseconds so that the cast cannot overflow.
    const long ms = seconds > 0 ? std::min(seconds * 1000L, static_cast<long>(INT_MAX)) : 0;
    return poll(&p, 1, static_cast<int>(ms));
}

// ---- closing and information ----

int QNNetDisconnect(int sock) {
    // Ends the connection even if another process still holds a copy of the socket, which close
    // alone would not do.
    shutdown(sock, SHUT_RDWR);
    return close(sock);
}

int QNGentleNetDisconnect(int sock) { return close(sock); }

char* QNNetClientId(int sock, char* buffer) {
    // The buffer must hold QNNET_CLIENTID_SIZE bytes. It is returned filled in every case, with
    // "UNKNOWN" when there is no IPv4 peer.
    uint32_t address = 0;
    uint16_t port = 0;
    if (QNNetClientAddrAndPort(&address, &port, sock) != 0) {
        std::snprintf(buffer, QNNET_CLIENTID_SIZE, "UNKNOWN");
        return buffer;
    }
    in_addr a {};
    a.s_addr = address;
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    std::snprintf(buffer, QNNET_CLIENTID_SIZE, "%s:%d", dotted, ntohs(port));
    return buffer;
}

int QNNetClientAddrAndPort(uint32_t* address, uint16_t* port, int sock) {
    // Both results stay in network byte order, so QNNetClientId turns the port before printing it.
    sockaddr_in a {};
    socklen_t len = sizeof a;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) {
        *address = 0;
        *port = 0;
        return -1;
    }
    *address = a.sin_addr.s_addr;
    *port = a.sin_port;
    return 0;
}

uint32_t QNNetClientIP(int sock) {
    uint32_t address = 0;
    uint16_t port = 0;
    QNNetClientAddrAndPort(&address, &port, sock);
    // Still 0 when the peer could not be read, which shows as 0.0.0.0.
    return address;
}

int QNNetSetTimeOut(int sock, int32_t milliseconds) {
    timeval tv {};
    // 2500 ms becomes 2 s and 500000 us. For 0 or less the value stays zero, which removes the
    // time limit.
    if (milliseconds > 0) {
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
    }
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int QNNetSetBlocking(int sock, int blocking) {
    // FIONBIO asks whether the socket is to be non-blocking, the reverse of the parameter.
    int on = blocking ? 0 : 1;
    if (ioctl(sock, FIONBIO, &on) != 0) {
        const int e = errno;
        LogError("ioctl");
        // The log callback may have changed errno, and QNNetConnectToServer3 reads it after this
        // returns.
        errno = e;
        return -e;
    }
    return 0;
}

// The resolver keeps its codes in h_errno, apart from errno.
int QNNetLastError(int resolver) { return resolver ? h_errno : errno; }

void QNNetResetLastError() {}

void QNNetMSsleep(long milliseconds) {
    if (milliseconds <= 0) return;
    timespec ts {};
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (milliseconds % 1000) * 1000000L;
    // A signal ends the sleep early and the rest is not slept; the send loop needs this to notice
    // its alarm in time.
    nanosleep(&ts, nullptr);
}

// Gives network byte order. Text that is no address gives INADDR_NONE, the same value as
// 255.255.255.255.
uint32_t QNNet_inet_addr(const char* text) { return inet_addr(text); }

void QNNetStatistics(uint64_t* read, uint64_t* sent) {
    if (read) *read = qnnet.BytesRead;
    if (sent) *sent = qnnet.BytesSent;
}

namespace {

// Opens one monitor file: private, truncated, never through a symbolic link, regular files only.
int OpenMonitor(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOGMSG(nullptr, LOG_ERR, "Cannot open network monitor file %s", path);
        return -1;
    }
    struct stat st {};
    // The check is made on the open descriptor, so it holds for the very file that will be
    // written.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        LOGMSG(nullptr, LOG_ERR, "Network monitor file %s is not a regular file", path);
        return -1;
    }
    // A file that existed before keeps its mode on open; it must not stay readable by others.
    (void)fchmod(fd, 0600);
    return fd;
}

// Called only once the new file is open, so a failed open leaves the former monitor running. An
// empty slot holds 0, which MonitorCopy takes as off.
void ReplaceMonitor(int* slot, int fd) {
    if (*slot > 0) close(*slot);
    *slot = fd > 0 ? fd : 0;
}

}  // namespace

int QNInitNetMonitor(const char* input_path, const char* output_path) {
    // The two directions are independent: an empty path leaves its monitor as it was, and if one
    // file fails the other is still used while the result is -1.
    int rc = 0;
    bool opened = false;
    if (input_path && *input_path) {
        const int fd = OpenMonitor(input_path);
        if (fd < 0) rc = -1;
        else { ReplaceMonitor(&qnnet.monin_fd, fd); opened = true; }
    }
    if (output_path && *output_path) {
        const int fd = OpenMonitor(output_path);
        if (fd < 0) rc = -1;
        else { ReplaceMonitor(&qnnet.monout_fd, fd); opened = true; }
    }
    if (opened)
        LOGMSG(nullptr, LOG_WRN,
               "Network monitoring is on: every byte received goes to %s and every byte sent to %s, "
               "passwords included",
               qnnet.monin_fd > 0 && input_path && *input_path ? input_path : "(nothing)",
               qnnet.monout_fd > 0 && output_path && *output_path ? output_path : "(nothing)");
    return rc;
}

// A null function turns these messages off again.
void QNNetLogErrFunc(QNNetLogFunc f) { qnnet.log_err = f; }

void QNNetLogInfoFunc(QNNetLogFunc f) { qnnet.log_info = f; }
