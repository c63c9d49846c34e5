// svr.h - the single-process select-loop server under the HTTP gateway.
// SvrLoop waits on one or two listening sockets and every accepted client, accepts clients, hands
// each readable client (and each client waiting to write) to a callback, and drops the clients
// the callback says are finished. Signals only set flags, which the loop reports through the
// server-error callback after select returns; SIGTERM ends the loop. The loop knows nothing of
// HTTP. It owns the descriptor sets and the process-wide signal flags.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The callbacks, filled by the caller after clearing the whole record; unused entries stay null.
struct SvrCallbacks {
    void (*newclient)(void* ctx, int sock);                 // accepted, when no accept hook is set
    void (*timeout)(void* ctx);                             // select returned with nothing ready
    void (*clientgone)(void* ctx, int sock);                // client finished: the callee closes it
    void (*servererror)(void* ctx, const char* text);       // accept/select/descriptor problems, signals
    int (*clientaction)(void* ctx, int sock);               // readable; non-zero when finished
    void (*childexit)(void* ctx, pid_t pid, int status);    // a child was reaped
    int second_listen;                                      // second listening socket, 0 = none
    void (*accepthook)(void* ctx, int sock, int which);     // replaces newclient; which 0 or 1
    long reserved1;                                         // not read
    int keep_sigchld;                                       // non-zero leaves SIGCHLD alone
    long reserved2[2];                                      // not read
    // Writable, for a client whose output SvrWatchWrite asked for; non-zero when finished. A
    // response is written without blocking the loop, so a slow reader stalls nobody.
    int (*clientwrite)(void* ctx, int sock);
};

constexpr int SVR_MAX_FD = 160;          // descriptors the loop can watch (five 32-bit words)
constexpr int SVR_MAX_CLIENT_FD = 149;   // a client socket above this is refused
constexpr int SVR_DEFAULT_TIMEOUT = 3;   // seconds, when the loop is given -1

// Signal flags, process-wide: set by the handlers, read and cleared by the loop.
struct SvrSignals {
    volatile sig_atomic_t got_int = 0;     // SIGINT seen
    volatile sig_atomic_t got_term = 0;    // SIGTERM seen
    volatile sig_atomic_t chld_count = 0;  // SIGCHLD not yet handled
    volatile sig_atomic_t killed = 0;      // the loop is to end
    volatile pid_t sender_pid = 0;         // sender of the last SIGINT or SIGTERM (0: not a process)
    volatile uid_t sender_uid = 0;
};
extern SvrSignals svr_signals;

// Runs the loop until SIGTERM: 1 then (every socket still watched, the listening ones included,
// shut down and closed); 0 at once when a listening socket cannot be watched. timeout in
// seconds, -1 for 3. no_sigint leaves SIGINT alone. Each text handed to the server-error callback
// is also left in msg (at most msg_size - 1 characters; msg may be null). While the loop runs,
// SIGTERM, SIGINT and SIGCHLD are blocked outside its wait (a callback that starts a program
// should unblock them in the child); the mask and the dispositions are restored at the end.
int SvrLoop(void* ctx, int lsock, int timeout, SvrCallbacks* cb, int no_sigint, char* msg, size_t msg_size);

// The watched clients, for use from the callbacks.
void SvrRemoveClient(int sock);                     // stops watching the socket (read and write)
void SvrWatchWrite(int sock, int on);               // calls clientwrite while the socket is writable
// Stops (on) or resumes calling clientaction for the socket, which stays watched otherwise: a
// client whose peer closed its side stays readable for ever and would keep the loop spinning.
void SvrMuteRead(int sock, int on);
int SvrClientBlocking(int sock, int on);            // blocking (on) or non-blocking; 0 or minus errno
// Reaps the children counted by SIGCHLD, calling childexit for each; 1 when any was reaped.
int SvrCheckChild(void* ctx, SvrCallbacks* cb);
