// qnnet.h - the TCP transport: IPv4 stream sockets for the server, the client library and the
// frame layer (msg.h).
// Connecting with spaced retries, listening and accepting with the system's fixed socket options,
// reads and writes of a whole byte count with optional time-outs (select and SIGALRM), traffic
// monitor files that receive a copy of every byte, byte counters and two logging callbacks.
// Every socket made here is close-on-exec (QNNetInheritSocket clears that for a child that must
// keep it). Transfers never raise SIGPIPE: a write to a closed peer returns EPIPE.
//
// Error numbers: functions that connect, listen and accept return a socket (>= 0) or a negative
// number; the read and write functions return 0 for success, a positive errno, or
// QNNET_TIMEDOUT. A peer that closed the connection reads as ENOTCONN.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

// Result of a read or write whose time-out ran out (also of one cut off by the caller's alarm).
constexpr int QNNET_TIMEDOUT = -2;
// Host names are examined in a buffer of this size; a longer name is refused with -ENAMETOOLONG.
constexpr size_t QNNET_HOST_MAX = 256;

// Logging callback: one text per event.
using QNNetLogFunc = void (*)(const char* text);

// Process-wide state of the transport.
struct QNNetState {
    int monin_fd = 0;                       // copy of every byte read; used when > 0
    int monout_fd = 0;                      // copy of every byte written; used when > 0
    uint64_t BytesRead = 0;                 // running totals through this layer
    uint64_t BytesSent = 0;
    int EnableSigAlarm = 0;                 // untimed transfers also handle SIGALRM (linking programs)
    int AlarmTimeout = 0;                   // ... and arm an alarm of this many seconds when non-zero
    long RecvAlarms = 0;                    // untimed reads cut off by that alarm
    long SendAlarms = 0;                    // untimed writes likewise
    volatile sig_atomic_t got_alarm = 0;    // set by the SIGALRM handler, cleared by every transfer
    int gTCP_Maxseg = 0;                    // TCP maximum segment size of the last accepted connection
    QNNetLogFunc log_err = nullptr;         // error-log callback (QNNetLogErrFunc)
    QNNetLogFunc log_info = nullptr;        // information-log callback (QNNetLogInfoFunc)
};
extern QNNetState qnnet;

// Connecting (client side).
// General form: 0 and the socket in *sock, or a negative error. retries + 1 attempts, each failure
// followed by a pause of rand() % 100 + 100 * (k + 1) ms; giving up logs "connect (local port %d)".
int QNNetConnectToServer3(const char* host, int port, int* sock, int retries, int nodelay);
int QNNetConnectToServer(const char* host, int port);                  // 10 retries, TCP_NODELAY; socket or negative
int QNNetConnServ(const char* host, int port);                         // the same without TCP_NODELAY
int QNNetConnectToServer2(const char* host, int port, int* sock, int retries);   // TCP_NODELAY; 0 or negative
int QNNetInit();                                                       // seeds the retry pauses; 0
int QNNetCleanup();                                                    // nothing; 0

// Serving.
// Listening socket with SO_REUSEADDR on address (host byte order) and port: the socket, -1 when
// it cannot be created ("socket"), -2 when it cannot be bound or cannot listen ("bind", "listen").
int QNNetServerInit2(int port, int backlog, uint32_t address);
int QNNetServerInit(int port, int backlog);                            // all interfaces
int QNNetServerInitLocal(int port, int backlog);                       // 127.0.0.1 only
// Accepts one connection: the new socket (TCP_NODELAY unless nodelay_off, SO_KEEPALIVE, no
// linger), -2 when milliseconds > 0 passed without a client or when an interrupted wait is
// reported through *interrupted (then set to 1), or minus errno ("accept").
int QNNetAcceptConnTOut2(int lsock, int nodelay_off, int milliseconds, int* interrupted);
int QNNetAcceptConnTOut(int lsock, int nodelay_off, int milliseconds);  // an interrupted accept is resumed
int QNNetAcceptConnectTimeOut(int lsock, int milliseconds);            // TCP_NODELAY
int QNNetAcceptConnect(int lsock);                                     // TCP_NODELAY, no time-out
int QNNetInheritSocket(int sock, int inherit);                         // close-on-exec off when inherit; 1 on failure

// Writing: all n bytes; milliseconds 0 = no time-out (below 1000 ms no alarm is armed).
int QNNetWriteTimeOut(int sock, const void* data, size_t n, int milliseconds);
int QNNetWrite(int sock, const void* data, size_t n);
// One non-blocking send: 0 and the count in *sent (0 when the socket would block), or the errno.
int QNNetWriteNoBlock(int sock, const void* data, size_t n, size_t* sent);

// Reading. The general form: exactly n bytes, or with a count whatever one receive brings within
// the time-out (the count form stops after the first successful receive when timed).
int QNNetReadTimeOut2(int sock, void* buffer, size_t n, int milliseconds, size_t* count);
int QNNetRead(int sock, void* buffer, size_t n);                                   // exactly n, no time-out
int QNNetReadTimeOut(int sock, void* buffer, size_t n, int milliseconds);          // exactly n, timed
int QNNetReadTimeOutMustBlock(int sock, void* buffer, size_t n, int milliseconds); // the same
int QNNetReadTimeOutnRead(int sock, void* buffer, size_t n, int milliseconds, size_t* count);
int QNNetReadNoWait(int sock, void* buffer, size_t n, size_t* count);              // what is waiting, no wait
// The counting form; *timed_out is 1 when the result is QNNET_TIMEDOUT, else 0.
int QNNetReadTimeOutMustBlock2(int sock, void* buffer, size_t n, int milliseconds, int* timed_out, size_t* count);
// One non-blocking receive: 0 and the count, 0 and count 0 when nothing is waiting, -1 when the
// peer has closed (count untouched), or the errno.
int QNNetReadNoBlock(int sock, void* buffer, size_t n, size_t* count);
// Waits up to seconds for readability: 0 when none, else one receive's count, -2 when the peer
// has closed, -1 on an error.
long QNNetReadSomething(int sock, void* buffer, size_t n, int seconds);
int QNNetReadAvail(int sock);                                          // bytes waiting (FIONREAD); 0 on failure
int readable_timeo(int sock, int seconds);                             // select: > 0 readable, 0 time-out, < 0 error

// Closing and information.
int QNNetDisconnect(int sock);                                         // shutdown both ways, then close
int QNGentleNetDisconnect(int sock);                                   // close without shutdown
constexpr size_t QNNET_CLIENTID_SIZE = 24;                             // "255.255.255.255:65535" and NUL
char* QNNetClientId(int sock, char* buffer);                           // "%s:%d" of the peer, or "UNKNOWN"
int QNNetClientAddrAndPort(uint32_t* address, uint16_t* port, int sock);   // network byte order; 0 or -1
uint32_t QNNetClientIP(int sock);                                      // network byte order, or 0
int QNNetSetTimeOut(int sock, int32_t milliseconds);                   // receive time-out (SO_RCVTIMEO)
int QNNetSetBlocking(int sock, int blocking);                          // FIONBIO; 0 or minus errno ("ioctl")
int QNNetLastError(int resolver);                                      // h_errno when resolver, else errno
void QNNetResetLastError();                                            // nothing
void QNNetMSsleep(long milliseconds);
uint32_t QNNet_inet_addr(const char* text);                            // inet_addr
void QNNetStatistics(uint64_t* read, uint64_t* sent);                  // the byte totals
// Opens the monitor files (each non-empty path; mode 0600, truncated, never through a symbolic
// link) and logs one WRN line: they receive everything, passwords included. 0, or -1 when a
// file could not be opened (logged; that direction stays unmonitored).
int QNInitNetMonitor(const char* input_path, const char* output_path);
void QNNetLogErrFunc(QNNetLogFunc f);
void QNNetLogInfoFunc(QNNetLogFunc f);
