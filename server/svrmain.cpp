// svrmain.cpp - the session process: start, request loop, replies, protocol errors and end.
#include "server/svrmain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "common/ini.h"
#include "common/log.h"
#include "common/mask.h"
#include "common/qnnet.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/odbcapi.h"
#include "engine/datasource/sds.h"
#include "server/svrcatlg.h"
#include "server/svrconn.h"
#include "server/svrpass.h"
#include "server/svrprep.h"
#include "server/svrstmt.h"

namespace {

constexpr int32_t kFetchSnd = 1000;        // a statement's fetch send buffer
constexpr int32_t kFetchSndBig = 32767;    // ... with BigFetch

volatile sig_atomic_t g_signal = 0;        // first SIGTERM / broken pipe noted by SigFunc

// The session's own copy of its input for the traffic monitor.
struct InputMonitor {
    int fd = 0;
    uint64_t mark = 0;    // bytes read when the buffered frame arrived
    std::vector<std::pair<size_t, size_t>> secrets;   // in the buffered frame
} g_monitor;

// Request names for the log, by id; "" where the id has no name.
const char* const MsgName[kMsgIds] = {
    "", "ALLOCCONNECT", "ALLOCENV", "ALLOCSTMT", "BINDCOL", "CANCEL", "COLATTRIBUTES", "CONNECT",
    "DESCRIBECOL", "DISCONNECT", "ERROR", "EXECDIRECT", "EXECUTE", "FETCH", "FREECONNECT",
    "FREEENV", "FREESTMT", "GETCURSORNAME", "NUMRESULTCOLS", "PREPARE", "ROWCOUNT",
    "SETCURSORNAME", "SETPARAM", "TRANSACT", "GETVER", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "COLUMNS", "DRIVERCONNECT", "GETCONNECTOPTION", "GETDATA", "GETFUNCTIONS",
    "GETINFO", "GETSTMTOPTION", "GETTYPEINFO", "PARAMDATA", "PUTDATA", "SETCONNECTOPTION",
    "SETSTMTOPTION", "SPECIALCOLUMNS", "STATISTICS", "TABLES", "BROWSECONNECT",
    "COLUMNPRIVILEGES", "DATASOURCES", "DESCRIBEPARAM", "EXTENDEDFETCH", "FOREIGNKEYS",
    "MORERESULTS", "NATIVESQL", "NUMPARAMS", "PARAMOPTIONS", "PRIMARYKEYS", "PROCEDURECOLUMNS",
    "PROCEDURES", "SETPOS", "SETSCROLLOPTIONS", "TABLEPRIVILEGES", "SQLDRIVERS",
    "SQLBINDPARAMETER", "SQLDIRECTFILE", "SQLDIRECTFETCH",
};

// Handlers by id. Slot 7 stays empty once the session runs: a second handshake would replace
// the connected engine connection without disconnecting it. Slot 43 (GETDATA) is empty: the
// client reads long columns from the fetch block.
const SvrHandler* Table() {
    static SvrHandler table[kMsgIds] = {};
    static bool ready = false;
    if (!ready) {
        table[3] = SvrAllocStmt;
        table[5] = SvrCancel;
        table[6] = SvrColAttributes;
        table[8] = SvrDescribeCol;
        table[kMsgDisconnect] = SvrDisconnect;
        table[kMsgExecDirect] = SvrExecDirect;
        table[kMsgExecute] = SvrExecute;
        table[kMsgFetch] = SvrFetch;
        table[16] = SvrFreeStmt;
        table[17] = SvrGetCursorName;
        table[19] = SvrPrepare;
        table[20] = SvrRowCount;
        table[21] = SvrSetCursorName;
        table[23] = SvrTransact;
        table[24] = SvrGetVersion;
        table[40] = SvrColumns;
        table[42] = SvrGetConnectOption;
        table[45] = SvrGetInfo;
        table[46] = SvrGetStmtOption;
        table[47] = SvrGetTypeInfo;
        table[48] = SvrParamData;
        table[49] = SvrPutData;
        table[50] = SvrSetConnectOption;
        table[51] = SvrSetStmtOption;
        table[52] = SvrSpecialColumns;
        table[53] = SvrStatistics;
        table[54] = SvrTables;
        table[56] = SvrColumnPrivileges;
        table[58] = SvrDescribeParam;
        table[59] = SvrExtendedFetch;
        table[65] = SvrPrimaryKey;
        table[68] = SvrSetPos;
        table[70] = SvrTablePrivileges;
        table[73] = SvrDirectFile;
        table[74] = SvrDirectFetch;
        ready = true;
    }
    return table;
}

// The engine connection's ReplacementExit, looked up before the connection is freed.
CON_ExitFn ReplacementExitOf(const SvrSession* s) {
    CON* con = s->hdbc ? CON_Deref(s->hdbc) : nullptr;
    return con ? CON_ReplacementExit(con) : nullptr;
}

// Answers a request that could not be served: a message holding one 16-bit zero.
void SendZeroShort(Msg* msg) {
    MsgSndBegin(msg);
    MsgPutShort(msg, 0);
    MsgSend(msg);
}

void CheckSignal(SvrSession* s) {
    if (!g_signal) return;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "Terminated by a signal %d", static_cast<int>(g_signal));
    SvrAbort(s, text);
}

// The wait for the next frame, outside the wire layer so that a noted signal ends it: returns
// false when the time-out ran out. The wire's own reads resume after a signal.
bool WaitForInput(SvrSession* s, int seconds) {
    Msg* msg = s->msg;
    if (MsgAvailable(msg) || msg->socket < 0) return true;
    // An idle session keeps no dictionary reader lock: writers of other sessions go on.
    SDS_ReleaseReadLeases();
    timespec limit{seconds + 1, 0};
    // SIGTERM stays blocked between the look at the flag and the wait, which unblocks it
    // atomically: a signal in between ends the wait at once instead of being missed.
    sigset_t term, open;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &open);
    for (;;) {
        CheckSignal(s);
        pollfd p{msg->socket, POLLIN, 0};
        const int r = ppoll(&p, 1, seconds > 0 ? &limit : nullptr, &open);
        if (r < 0 && errno == EINTR) continue;
        sigprocmask(SIG_SETMASK, &open, nullptr);
        return r != 0;   // a failed wait: the read that follows reports it
    }
}

void LogProtocolError(const Msg* msg) {
    LOGMSG(nullptr, LOG_ERR, "Protocol Error: %s: %d", msg->err_text, msg->err_code);
}

void InstallSignals() {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: the wait for a request returns at once
    sa.sa_handler = SigFunc;
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a client that has gone reports EPIPE; the process never dies of it.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    MsgSetBrokenPipeHandler(SigFunc);
}

}  // namespace

SvrSession* pSigDbc = nullptr;

void SvrMonitorTakeOver() {
    g_monitor.fd = qnnet.monin_fd;
    qnnet.monin_fd = 0;
    g_monitor.mark = qnnet.BytesRead;
}

void SvrMonitorText(const Msg* msg, const char* text, int32_t sent, uint64_t bytes_read_before) {
    if (g_monitor.fd <= 0 || !text || sent <= 0 || qnnet.BytesRead != bytes_read_before) return;
    if (static_cast<size_t>(sent) > msg->rpos) return;
    // Every sent byte, also those the handler's buffer had no room for.
    const size_t start = msg->rpos - static_cast<size_t>(sent);
    const std::string sent_text(reinterpret_cast<const char*>(msg->rcv) + start, static_cast<size_t>(sent));
    for (const auto& [at, n] : MASK_SecretSpans(sent_text.c_str())) g_monitor.secrets.push_back({start + at, n});
}

namespace {

// Writes the buffered frame (unless it was written) with its secrets masked; at the session's
// end also a frame not read to its end.
void MonitorFrame(const Msg* msg, bool at_end) {
    if (g_monitor.fd <= 0 || !msg || (!at_end && MsgAvailable(msg))) return;
    if (qnnet.BytesRead != g_monitor.mark && msg->frame_end > 0) {
        std::vector<uint8_t> bytes(msg->rcv, msg->rcv + msg->frame_end);
        for (const auto& [at, n] : g_monitor.secrets)
            for (size_t i = at; i < at + n && i < bytes.size(); ++i) bytes[i] = '*';
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t k = write(g_monitor.fd, bytes.data() + done, bytes.size() - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            done += static_cast<size_t>(k);
        }
    }
    g_monitor.mark = qnnet.BytesRead;
    g_monitor.secrets.clear();
}

}  // namespace

void SvrMonitorFrameDone(const Msg* msg) { MonitorFrame(msg, false); }

void Dbc_Init(SvrSession* s) {
    std::memset(s, 0, sizeof *s);
    const int big = GetIniBoolean("Configuration Settings", "BigFetch", 0, kIniName);
    s->fetch_snd = big ? kFetchSndBig : kFetchSnd;
}

SvrHandler MsgFuncGet(int id) {
    if (id < 0 || id >= kMsgIds) return nullptr;
    return Table()[id];
}

const char* MsgNameGet(int id) { return id >= 0 && id < kMsgIds ? MsgName[id] : ""; }

const char* SvrRetName(int16_t rc) {
    switch (rc) {
    case 0: return "SQL_SUCCESS";
    case 1: return "SQL_SUCCESS_WITH_INFO";
    case 2: return "SQL_STILL_EXECUTING";
    case 99: return "SQL_NEED_DATA";
    case 100: return "SQL_NO_DATA_FOUND";
    case -2: return "SQL_INVALID_HANDLE";
    case -1: return "SQL_ERROR";
    default: return "*** Unknown Value";
    }
}

void SvrRcvBegin(SvrSession* s, uint16_t* id, int32_t* handle, int seconds) {
    Msg* msg = s->msg;
    msg->no_message = false;
    if (!WaitForInput(s, seconds)) {
        msg->no_message = true;
        return;
    }
    MsgRcvBegin(msg, 0);
    *id = static_cast<uint16_t>(MsgGetShort(msg));
    *handle = MsgGetLong(msg);
}

void SvrRcvBeginId(SvrSession* s, uint16_t* id) {
    WaitForInput(s, 0);
    MsgRcvBegin(s->msg, 0);
    *id = static_cast<uint16_t>(MsgGetShort(s->msg));
}

void SvrSndSQLError(Msg* msg, int32_t henv, int32_t hdbc, int32_t hstmt, int32_t passthrough, SvrStmt* st) {
    (void)henv;
    (void)passthrough;   // the session says which back end holds the diagnostics
    char state[6] = {};
    int32_t native = 0;
    char text[kSvrErrText] = {};
    int16_t len = 0;
    int16_t rc = Svr_SQLError(pSigDbc, hdbc, hstmt, state, &native, text, sizeof text, &len);
    const bool none = rc == SQL_NODATA || rc == SQL_BAD_HANDLE;
    if (hstmt && st && st->timed_out && (none || std::strcmp(state, "S1008") == 0 || std::strcmp(state, "00000") == 0)) {
        // The statement was cancelled by the time-out check: the client learns why.
        std::memcpy(state, "S1T00", 6);
        native = 0;
        std::snprintf(text, sizeof text, "(S1T00) Operation Timed Out");
        rc = SQL_OK;
    }
    if (rc == SQL_NODATA || rc == SQL_BAD_HANDLE) {
        native = 0;
        std::memcpy(state, "00000", 6);
        text[0] = '\0';
    }
    MsgPutLong(msg, native);
    MsgPutBuf(msg, state, 5);
    MsgPutStr(msg, text);
    LOGMSG(nullptr, std::strcmp(state, "S1C00") == 0 ? LOG_WRN : LOG_ERR, "SQLError: %s (%d) %s", state, native,
           text);
}

void SvrSndConnBegin(SvrSession* s, Msg* msg, uint16_t id, int32_t hdbc, int16_t rc) {
    MsgSndBegin(msg);
    MsgPutShort(msg, static_cast<int16_t>(id));
    MsgPutLong(msg, hdbc);
    MsgPutShort(msg, rc);
    if (rc == SQL_FAILED || rc == SQL_OK_WITH_INFO) SvrSndSQLError(msg, s->henv, hdbc, 0, s->passthrough, nullptr);
}

void SvrSndStmtBegin(SvrSession* s, Msg* msg, uint16_t id, int32_t hstmt, int16_t rc, SvrStmt* st) {
    MsgSndBegin(msg);
    MsgPutShort(msg, static_cast<int16_t>(id));
    MsgPutLong(msg, hstmt);
    MsgPutShort(msg, rc);
    if (rc == SQL_FAILED || rc == SQL_OK_WITH_INFO) SvrSndSQLError(msg, s->henv, 0, hstmt, s->passthrough, st);
}

void SvrSend(Msg* msg) { MsgSend(msg); }

void SvrSndOwnError(Msg* msg, uint16_t id, int32_t handle, int16_t rc, const char* state, const char* text) {
    MsgSndBegin(msg);
    MsgPutShort(msg, static_cast<int16_t>(id));
    MsgPutLong(msg, handle);
    MsgPutShort(msg, rc);
    MsgPutLong(msg, 0);
    MsgPutBuf(msg, state, 5);
    MsgPutStr(msg, text);
    LOGMSG(nullptr, LOG_ERR, "SQLError: %s (%d) %s", state, 0, text);
}

void SvrAbort(SvrSession* s, const char* text) {
    LOGMSG(nullptr, LOG_ERR, "%s", text);
    sqliod_exit(s, 1);
}

void SvrAbortNoDisconnect(SvrSession* s, const char* text) {
    LOGMSG(nullptr, LOG_ERR, "%s", text);
    sqliod_exit(s, 2);
}

void SigFunc(int sig) {
    // Noted once; a second signal cannot start a second end.
    if (!g_signal) g_signal = sig;
}

void sqliod_exit(SvrSession* s, int status) {
    static bool entered = false;
    if (entered) {
        LOGMSG(nullptr, LOG_ERR, "sqliod_exit: called recursively");
        std::fflush(nullptr);
        _exit(status);
    }
    entered = true;
    signal(SIGTERM, SIG_IGN);
    if (status == 3) status = 0;
    const CON_ExitFn replacement = s ? ReplacementExitOf(s) : nullptr;
    sleep(1);
    if (s) {
        if (s->msg) {
            MonitorFrame(s->msg, true);
            if (s->msg->socket >= 0) QNGentleNetDisconnect(s->msg->socket);
            std::free(s->msg);
            s->msg = nullptr;
        }
        Stmt_FreeAll(s);
        if (status == 2) {
            SvrPassThroughEnd(s, true);
            if (s->hdbc) SQLFreeConnect(s->hdbc);
            if (s->henv) SQLFreeEnv(s->henv);
        } else if (status == 1) {
            SvrPassThroughEnd(s, false);
            if (s->hdbc) {
                CON* con = CON_Deref(s->hdbc);
                if (con && CON_IsConnected(con)) SQLDisconnect(s->hdbc);
                SQLFreeConnect(s->hdbc);
            }
            if (s->henv) SQLFreeEnv(s->henv);
        }
    }
    if (replacement) replacement(0);
    std::fflush(nullptr);
    _exit(status);
}

void SvrMain(int socket) {
    SvrSession session;
    SvrSession* s = &session;
    Dbc_Init(s);
    s->msg = MsgAlloc(kSvrFrame, kSvrFrame, socket, 0);
    if (!s->msg) {
        QNGentleNetDisconnect(socket);
        SvrAbort(s, "SvrMain: MsgAlloc");
    }
    pSigDbc = s;
    InstallSignals();

    // Before the connect has completed a protocol error ends the session.
    const bool connected = MsgExchange(s->msg, [&] { SvrConnect(s); });
    SvrMonitorTakeOver();
    if (!connected) {
        LogProtocolError(s->msg);
        if (MsgReset(s->msg)) MsgExchange(s->msg, [&] { SendZeroShort(s->msg); });
        sqliod_exit(s, 1);
    }

    for (;;) {
        const bool ok = MsgExchange(s->msg, [&] {
            for (;;) {
                CheckSignal(s);
                TimeoutCheck(s, s->idle_timeout);
                PreExecuteCheck(s);
                PreFetchCheck(s);
                uint16_t id = 0;
                int32_t handle = 0;
                SvrRcvBegin(s, &id, &handle, s->idle_timeout);
                if (s->msg->no_message) continue;
                const SvrHandler h = MsgFuncGet(id);
                if (!h) MsgError(s->msg, id, "Invalid message ID");
                if (LOG_Level() > 3) LOGMSG(nullptr, LOG_DBG, "Recv: [%d] %s", id, MsgNameGet(id));
                const int16_t rc = h(s, id, handle);
                if (id == kMsgExecute || id == kMsgExecDirect) {
                    CON* con = CON_Deref(s->hdbc);
                    s->idle_timeout = con ? CON_TimeoutSeconds(con) : 0;
                }
                MsgRcvEnd(s->msg);
                SvrMonitorFrameDone(s->msg);
                if (MsgAvailable(s->msg) || s->no_reply) {
                    s->no_reply = 0;   // the reply goes out with a later one
                } else {
                    SvrSend(s->msg);
                }
                if (LOG_Level() > 3) LOGMSG(nullptr, LOG_DBG, "Retn: %d = %s", rc, SvrRetName(rc));
            }
        });
        if (ok) continue;
        LogProtocolError(s->msg);
        if (!MsgReset(s->msg)) sqliod_exit(s, 1);
        if (!MsgExchange(s->msg, [&] { SendZeroShort(s->msg); })) {
            LogProtocolError(s->msg);
            sqliod_exit(s, 1);
        }
    }
}
