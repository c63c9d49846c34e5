// wireclient.cpp - the tests' wire client.
#include "tests/support/wireclient.h"

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Plays the client side of the server's wire for tests, over the frame layer's Msg. A test
// connects a socket, wraps it in a Msg and sends the handshake and connect messages, each complete
// in itself. A request is only begun here, so the caller adds its fields and sends it before
// reading the reply. A separate wait reaps the server process and turns its end into one number.
MsgPtr WireClient(int socket, size_t rcv_size) { return MsgPtr(MsgAlloc(rcv_size, 4000, socket, 5000)); }

int WireConnectLoopback(int port, int seconds) {
    const time_t end = time(nullptr) + seconds;
    do {
        // Each attempt takes a new socket, because POSIX leaves a socket's state unspecified after
        // a failed connect.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        usleep(100 * 1000);
    } while (time(nullptr) < end);
    return -1;
}

void WireHello(Msg* c, uint16_t frame) {
    MsgSndBegin(c);
    MsgPutShort(c, 1001);
    MsgPutShort(c, static_cast<int16_t>(frame));
    MsgPutShort(c, 300);
    MsgPutLong(c, 0);
    MsgSend(c);
}

void WireConnect(Msg* c, const std::vector<std::string>& fields) {
    MsgSndBegin(c);
    MsgPutShort(c, 7);
    for (const std::string& f : fields) MsgPutStr(c, f.c_str());
    MsgSend(c);
}

void WireRequest(Msg* c, uint16_t id, int32_t handle) {
    MsgSndBegin(c);
    MsgPutShort(c, static_cast<int16_t>(id));
    MsgPutLong(c, handle);
}

WireReply WireRead(Msg* c, int seconds) {
    WireReply r;
    const bool ok = MsgExchange(c, [&] {
        MsgRcvBegin(c, seconds);
        if (c->no_message) return;
        r.arrived = true;
        r.id = static_cast<uint16_t>(MsgGetShort(c));
        // A message that ends after its first short has no handle or rc to read, so those keep
        // their defaults.
        if (MsgEOM(c)) {
            r.zero_short = r.id == 0;
            return;
        }
        r.handle = MsgGetLong(c);
        r.rc = MsgGetShort(c);
        if (r.rc == -1 || r.rc == 1) {
            r.native = MsgGetLong(c);
            char state[6] = {};
            char* p = state;
            MsgGetBuf(c, &p, 5);
            r.state.assign(state, 5);
            char text[600] = {};
            p = text;
            MsgGetStr(c, &p, sizeof text);
            r.text = p ? p : "";
        }
    });
    // An exchange that fails part way counts as no reply, even though arrived was already set
    // inside it.
    if (!ok) r.arrived = false;
    return r;
}

int WaitExit(pid_t pid, int seconds) {
    // No process of ours: waitpid would take any child, and the kill below every process.
    if (pid <= 0) return -1;
    const time_t end = time(nullptr) + seconds;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0) return -1;
        if (time(nullptr) >= end) {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child, so no zombie remains.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20 * 1000);
    }
}
