// svrmain.h - the session process of the network server: session record, request and reply
// headers, the error record of a reply, the dispatch table, protocol-error recovery and the
// session's end. One session process serves one client connection, forked by the daemon
// (unixserv.h); the connect handshake and the connection-level requests are in svrconn.h.
//
// Request body: u16 id, u32 handle. Reply body: u16 id, u32 handle, i16 return code, and for
// return codes -1 and 1 the error record: u32 native error, Buf of 5 bytes SQLSTATE, Str text.
// A request that cannot be served is answered by a message holding a single 16-bit zero.
#pragma once
#include <csignal>
#include <cstdint>

#include "common/msg.h"

struct SvrStmt;   // svrstmt.h

// The session record: one per session process, alive for the whole process.
struct SvrSession {
    int32_t henv;            // the engine's environment, 0 until CONNECT
    int32_t hdbc;            // the engine's connection: the session's identity on the wire
    int32_t no_reply;        // the handler's answer goes out later; the loop sends nothing
    int32_t cBufReq;         // fetch requests outstanding over all statements
    int32_t cPreFetch;       // statements whose fetch buffer may be filled ahead
    SvrStmt* stmts;          // newest first; freed records stay with handle 0 and are reused
    SvrStmt* req_cursor;
    SvrStmt* pre_cursor;
    Msg* msg;                // the connection's wire buffer (4000-byte frames both ways)
    int32_t cPreExec;        // statements still executing, resumed between requests
    int32_t passthrough;     // the connection string asked for pass-through mode
    int32_t fetch_snd;       // send-buffer size of a statement's fetch buffer (BigFetch)
    int32_t idle_timeout;    // seconds the loop waits for a request; 0 = without limit
    void* xenv;              // pass-through: the driver manager's environment
    void* xdbc;              // pass-through: the driver manager's connection
    int32_t next_wire;       // pass-through: the last statement number handed to the client
};

constexpr uint16_t kSvrFrame = 4000;      // the session's receive and send frame size
constexpr int kMsgIds = 75;               // request ids 0 .. 74
constexpr uint16_t kMsgHello = 1001;
constexpr uint16_t kMsgConnect = 7;
constexpr uint16_t kMsgDisconnect = 9;
constexpr uint16_t kMsgExecDirect = 11;
constexpr uint16_t kMsgExecute = 12;
constexpr uint16_t kMsgFetch = 13;
constexpr int kSvrErrText = 512;          // text buffer of one diagnostic

// A request handler: reads its fields from the session Msg, writes its whole reply there and
// returns the return code of the call it served (logged only).
using SvrHandler = int16_t (*)(SvrSession* s, uint16_t id, int32_t handle);

// The session of this process (for the signal handler and the error records).
extern SvrSession* pSigDbc;

void Dbc_Init(SvrSession* s);
SvrHandler MsgFuncGet(int id);            // none above 74 or for an empty slot
const char* MsgNameGet(int id);           // "" above 74
const char* SvrRetName(int16_t rc);       // "SQL_SUCCESS" ... "*** Unknown Value"

// Waits for the next request and reads its header. seconds 0 waits without limit; with
// seconds > 0 the wait lasts at most seconds + 1 and msg->no_message tells that nothing came.
// A signal noted by SigFunc ends the session from here.
void SvrRcvBegin(SvrSession* s, uint16_t* id, int32_t* handle, int seconds);
// The same, untimed, for the handshake's messages, which carry an id and no handle.
void SvrRcvBeginId(SvrSession* s, uint16_t* id);
void SvrSndConnBegin(SvrSession* s, Msg* msg, uint16_t id, int32_t hdbc, int16_t rc);
void SvrSndStmtBegin(SvrSession* s, Msg* msg, uint16_t id, int32_t hstmt, int16_t rc, SvrStmt* st);
void SvrSndSQLError(Msg* msg, int32_t henv, int32_t hdbc, int32_t hstmt, int32_t passthrough, SvrStmt* st);
void SvrSend(Msg* msg);
// A reply whose error record is the server's own (no engine call produced it).
void SvrSndOwnError(Msg* msg, uint16_t id, int32_t handle, int16_t rc, const char* state, const char* text);

[[noreturn]] void SvrAbort(SvrSession* s, const char* text);
[[noreturn]] void SvrAbortNoDisconnect(SvrSession* s, const char* text);
// Ends the session process: 0 after DISCONNECT's own clean-up (3 is taken as 0), 1 with an engine
// disconnect, 2 after a failed connect (the connection is freed, not disconnected).
[[noreturn]] void sqliod_exit(SvrSession* s, int status);

// Handler of SIGTERM, also the wire's broken-pipe handler (called with 13): it only notes the
// first signal; the session loop ends the session with "Terminated by a signal %d".
void SigFunc(int sig);

// The input monitor copy after the handshake: the session writes each received frame itself
// once it has been read to its end, with every byte of the secrets the handlers reported in it
// replaced by "*" (a frame that a longer message left behind before its last one is not copied).
void SvrMonitorTakeOver();
// The secrets of the text just read (sent bytes, up to the read position), found by the log's
// masking, are kept out of the frame's monitor copy; nothing when the text came over more than
// one frame.
void SvrMonitorText(const Msg* msg, const char* text, int32_t sent, uint64_t bytes_read_before);
void SvrMonitorFrameDone(const Msg* msg);

// Runs the session on an accepted socket; never returns.
[[noreturn]] void SvrMain(int socket);
