// wireclient.h - a small client of the server's wire for tests: the handshake, requests and
// replies spoken with the frame layer (common/msg.h), and bounded waits for server processes.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/msg.h"

// A client Msg (4000-byte send frames, 5 s body and write time-out) on a connected socket; the
// receive frames are larger where the server's fetch blocks are (BigFetch).
MsgPtr WireClient(int socket, size_t rcv_size = 4000);
// Connects to 127.0.0.1:port, retrying for up to seconds; -1 when nothing answered.
int WireConnectLoopback(int port, int seconds = 10);

void WireHello(Msg* c, uint16_t frame = 4000);
// CONNECT with the given Str fields in order (data source, user, password, ...).
void WireConnect(Msg* c, const std::vector<std::string>& fields);
// A request header (id, handle), for the caller to add fields and send.
void WireRequest(Msg* c, uint16_t id, int32_t handle);

// One reply as the server sends it.
struct WireReply {
    bool arrived = false;     // a message came within the wait
    bool zero_short = false;  // the protocol-error answer: a single 16-bit zero
    uint16_t id = 0;
    int32_t handle = 0;
    int16_t rc = 0;
    int32_t native = 0;       // the error record, for rc -1 and 1
    std::string state, text;
};
// Reads the next reply's header and error record (the rest stays for the caller).
WireReply WireRead(Msg* c, int seconds = 10);

// Waits up to seconds for a process; its exit status, 128 + signal when killed, -1 when it had
// to be killed for running too long.
int WaitExit(pid_t pid, int seconds = 20);
