// svrconn.cpp - the connect handshake and the connection-level requests of a session.
#include "server/svrconn.h"

#include <cerrno>
#include <cstdlib>
#include <netdb.h>
#include <sys/socket.h>
#include <cstring>
#include <unistd.h>
#include <strings.h>
#include <vector>

#include "common/inival.h"
#include "common/log.h"
#include "common/msg.h"
#include "common/qnnet.h"
#include "common/valcodec.h"
#include "engine/api/con.h"
#include "engine/api/odbcapi.h"
#include "engine/api/sqlexec.h"
#include "server/svrmain.h"
#include "server/svrpass.h"
#include "server/svrstmt.h"

namespace {

// Reads a Str field keeping at most keep characters; a NULL text is empty. With span, where
// the sent bytes lie in the receive buffer (length 0 for none).
std::string GetField(Msg* msg, int32_t keep, std::pair<size_t, size_t>* span = nullptr) {
    // One byte more than keep leaves room for the terminator, and the zero fill keeps the text
    // terminated.
    std::vector<char> buf(static_cast<size_t>(keep) + 1, '\0');
    char* p = buf.data();
    const int32_t sent = MsgGetStr(msg, &p, keep + 1);
    if (span) {
        // The span covers what was sent, not what was kept: a 50-byte password keeps 37 characters
        // here but needs 50 bytes masked. A length beyond rpos cannot lie wholly in the current
        // buffer, so it becomes 0 instead of wrapping the subtraction below.
        const size_t n = sent > 0 && static_cast<size_t>(sent) <= msg->rpos ? static_cast<size_t>(sent) : 0;
        *span = {msg->rpos - n, n};
    }
    return p ? std::string(p) : std::string();
}

// The values of the "pwd=" items of a connection string lying at offset in the buffer.
void PwdSpans(const Msg* msg, std::pair<size_t, size_t> text, std::vector<std::pair<size_t, size_t>>* out) {
    const char* b = reinterpret_cast<const char*>(msg->rcv) + text.first;
    // Testing i + 4 against the length keeps the four-byte compare inside the field; an empty span
    // yields nothing.
    for (size_t i = 0; i + 4 <= text.second; ++i) {
        // An item starts at the beginning or right after ";", so "xpwd=" is not taken for a
        // password.
        if ((i != 0 && b[i - 1] != ';') || strncasecmp(b + i, "pwd=", 4) != 0) continue;
        size_t end = i + 4;
        while (end < text.second && b[end] != ';') ++end;
        // Offsets are relative to the receive buffer. With the text at 100 and "uid=a;pwd=xy", i
        // is 6 and end is 12, which gives offset 110 and length 2.
        out->push_back({text.first + i + 4, end - i - 4});
    }
}

// The next field when the message goes on, else empty.
std::string NextField(Msg* msg, int32_t keep) { return MsgEOM(msg) ? std::string() : GetField(msg, keep); }

}  // namespace

SvrConnectFields SvrReadConnect(Msg* msg) {
    SvrConnectFields f;
    // Compared again after the last field: if bytes arrived from the network meanwhile, the buffer
    // may have been refilled and the recorded offsets no longer fit it.
    const uint64_t read_before = qnnet.BytesRead;
    std::pair<size_t, size_t> span;
    f.dsn = GetField(msg, 249);
    f.uid = GetField(msg, 19);
    f.pwd = GetField(msg, 37, &span);
    f.secrets.push_back(span);
    f.options = GetField(msg, 29);
    // The field after the option letters has two uses, told apart by the prefix. It is read at the
    // larger size because a directive may be long; as a user name it is cut to 20 below.
    const std::string sixth = NextField(msg, 8191);
    static constexpr char kPrefix[] = "$$QNUSER:";
    // The "- 1" leaves out the literal's terminator. "$$QNUSER:A=1" gives the directive "A=1", and
    // the user then comes as a field of its own, if at all.
    if (sixth.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
        f.directive = sixth.substr(sizeof kPrefix - 1);
        f.gr_uid = NextField(msg, 20);
    } else {
        f.gr_uid = sixth.substr(0, 20);
    }
    // NextField reports no span, so the end of the message is tested here to record where this
    // password lies.
    if (!MsgEOM(msg)) {
        f.gr_pwd = GetField(msg, 38, &span);
        f.secrets.push_back(span);
    }
    f.substitutions = NextField(msg, 1024);
    if (!f.substitutions.empty() && (f.substitutions[0] == '"' || f.substitutions[0] == '\'')) {
        // The first and last characters go: "'/old=/new'" has 11 characters and keeps the 9 from
        // index 1. A lone quote becomes empty, as size() - 2 would wrap.
        f.substitutions = f.substitutions.size() >= 2 ? f.substitutions.substr(1, f.substitutions.size() - 2) : "";
    }
    f.application = NextField(msg, 1024);
    if (!MsgEOM(msg)) {
        f.constr = GetField(msg, 254, &span);
        PwdSpans(msg, span, &f.secrets);
    }
    f.spans_valid = qnnet.BytesRead == read_before;
    return f;
}

namespace {

// Holds the input monitor back during the handshake and writes its frames masked. A CONNECT
// that spanned frames is left out of the copy: its earlier frames are no longer buffered.
class HandshakeMonitor {
public:
    // Taking the descriptor out of qnnet leaves this object as its holder until Resume puts it
    // back; the destructor does so too if the handshake is left early.
    HandshakeMonitor() : fd_(qnnet.monin_fd) { qnnet.monin_fd = 0; }
    ~HandshakeMonitor() { Resume(); }
    void Copy(const Msg* msg, const std::vector<std::pair<size_t, size_t>>* secrets) {
        if (fd_ <= 0 || msg->frame_end == 0) return;
        // Masking works on a copy, so the receive buffer keeps its content, and the written frame
        // keeps its length.
        std::vector<uint8_t> bytes(msg->rcv, msg->rcv + msg->frame_end);
        if (secrets) {
            for (const auto& [at, n] : *secrets) {
                for (size_t i = at; i < at + n && i < bytes.size(); ++i) bytes[i] = '*';
            }
        }
        // A write may take part of the bytes or be interrupted, so it goes on from done. Any other
        // failure drops the rest of the copy without failing the connect.
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t k = write(fd_, bytes.data() + done, bytes.size() - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            done += static_cast<size_t>(k);
        }
    }
    void Resume() {
        // Clearing fd_ makes a second call do nothing, so the explicit Resume and the destructor
        // can both run.
        if (fd_ > 0) qnnet.monin_fd = fd_;
        fd_ = 0;
    }
private:
    int fd_;
};

// Shared by the normal reply and the pass-through refusal, so that both end with the same fields.
void SndVerAndFlags(Msg* msg) {
    MsgPutShort(msg, kSvrProtocolLevel);
    MsgPutLong(msg, 0);
}

// The CONNECT reply of a pass-through request the server refused itself.
void SendPassThroughRefusal(SvrSession* s, const std::string& state, const std::string& text) {
    Msg* msg = s->msg;
    SvrSndOwnError(msg, kMsgConnect, s->hdbc, SQL_FAILED, state.c_str(), text.c_str());
    SndVerAndFlags(msg);
    SvrSend(msg);
}

}  // namespace

bool SvrPassThroughString(std::string* constr) {
    if (constr->empty()) return false;
    long dsn = -1, rdsn = -1;
    // The scan does not stop at a match, so a later item replaces an earlier one. Comparing from
    // the item's start keeps "rdsn=" from counting as "dsn=".
    for (size_t i = 0; i < constr->size(); ++i) {
        if (i != 0 && (*constr)[i - 1] != ';') continue;
        const char* item = constr->c_str() + i;
        if (strncasecmp(item, "dsn=", 4) == 0) dsn = static_cast<long>(i);
        if (strncasecmp(item, "rdsn=", 5) == 0) rdsn = static_cast<long>(i);
    }
    if (dsn < 0 || rdsn < 0) return false;
    // Without a ";" behind it the item is the last one and is erased to the end; the ";" before it
    // stays.
    const size_t end = constr->find(';', static_cast<size_t>(dsn));
    size_t removed;
    if (end == std::string::npos) {
        removed = constr->size() - static_cast<size_t>(dsn);
        constr->erase(static_cast<size_t>(dsn));
    } else {
        removed = end + 1 - static_cast<size_t>(dsn);
        constr->erase(static_cast<size_t>(dsn), removed);
    }
    // Erasing shifts whatever stood behind the item. In "dsn=local;rdsn=remote" 10 characters go,
    // rdsn moves from 10 to 0, and dropping its "r" leaves "dsn=remote".
    if (rdsn > dsn) rdsn -= static_cast<long>(removed);
    constr->erase(static_cast<size_t>(rdsn), 1);
    return true;
}

void SvrConnect(SvrSession* s) {
    Msg* msg = s->msg;
    // The input monitor gets the handshake's frames from here, with every secret of CONNECT
    // replaced by "*" byte for byte.
    HandshakeMonitor monitor;
    uint16_t id = 0;
    // HELLO and CONNECT carry no handle.
    SvrRcvBeginId(s, &id);
    if (id != kMsgHello) MsgError(msg, -1, "MsgChkMsgID");
    const uint16_t frame = static_cast<uint16_t>(MsgGetShort(msg));
    MsgRcvEnd(msg);
    // Nothing is masked in this copy, so it is skipped when more data is waiting, which could be
    // CONNECT with its passwords.
    if (!MsgAvailable(msg)) monitor.Copy(msg, nullptr);

    SvrRcvBeginId(s, &id);
    if (id != kMsgConnect) MsgError(msg, -1, "MsgChkMsgID");
    SvrConnectFields f = SvrReadConnect(msg);
    MsgRcvEnd(msg);
    // The copy has to wait until the fields are read, since their places are known only then.
    if (f.spans_valid) monitor.Copy(msg, &f.secrets);
    monitor.Resume();

    // Rewrites f.constr in place, so the pass-through connect below gets the string with the
    // remote item as its "dsn=".
    const bool passthrough = SvrPassThroughString(&f.constr);
    s->passthrough = 0;   // set once the pass-through connection stands
    // Checked before any engine handle is allocated.
    if (frame != msg->rcv_size) {
        LOGMSG(nullptr, LOG_ERR, "SvrConnect: LenMax = %d", frame);
        SvrAbort(s, "SvrConnect:msg buffer size mismatch");
    }
    // A pass-through request does not have its local data source checked; the flag is then set to
    // 0.
    setIniFileError(!passthrough && getIniValidStatus(f.dsn.c_str()) != 0 ? 1 : 0);

    // Each step runs only while rc is still SQL_OK; a failure here skips the login and goes out in
    // the common reply below.
    int16_t rc = SQLAllocEnv(&s->henv);
    if (rc == SQL_OK) rc = SQLAllocConnect(s->henv, &s->hdbc);
    // The engine holds a network client to the administrators-only rule of the special
    // password's modes.
    if (rc == SQL_OK) CON_SetNetwork(CON_Deref(s->hdbc), 1);
    // Where the client reached this daemon: a client the session starts (dictionary creation)
    // is pointed there too.
    if (rc == SQL_OK) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
        // The numeric flags avoid name lookups and give the port as digits for atoi. If either
        // call fails, the daemon address is just not set.
        if (getsockname(msg->socket, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) == 0)
            CON_SetDaemonAddress(CON_Deref(s->hdbc), host, std::atoi(port));
    }
    LOGMSG(nullptr, LOG_CON, "Connecting client application is %s", f.application.c_str());
    if (passthrough && rc == SQL_OK) {
        std::string state, text;
        rc = SvrPassThroughConnect(s, f, &state, &text);
        // Overwritten here as well because a refusal ends the session before the common overwrite
        // below is reached.
        std::fill(f.pwd.begin(), f.pwd.end(), '\0');
        std::fill(f.gr_pwd.begin(), f.gr_pwd.end(), '\0');
        // A non-empty state marks a refusal by the server itself, which needs its own error reply.
        // Otherwise rc, good or bad, is answered by the common reply.
        if (!state.empty()) {
            SendPassThroughRefusal(s, state, text);
            SvrAbortNoDisconnect(s, "Server aborting: failed to connect");
        }
    } else if (rc == SQL_OK) {
        CON* con = CON_Deref(s->hdbc);
        // These values are set on the connection before SQLConnect so that they are in place
        // during the login.
        CON_SetGR_UID(con, f.gr_uid.c_str());
        CON_SetGR_PWD(con, f.gr_pwd.c_str());
        CON_SetConStr(con, f.constr.c_str());
        CON_SetUserMsg(con, f.directive.c_str());
        rc = SQLConnect(s->hdbc, f.dsn.c_str(), SQL_NUL_TERMINATED, f.uid.c_str(), SQL_NUL_TERMINATED,
                        f.pwd.c_str(), SQL_NUL_TERMINATED);
        // "RO" is looked for anywhere in the option letters, in capitals, and read-only is set
        // after a login that succeeded.
        if ((rc == SQL_OK || rc == SQL_OK_WITH_INFO) && f.options.find("RO") != std::string::npos)
            CON_SetReadOnly(con, 1);
        if (!f.substitutions.empty()) CON_SetSubstituteList(con, f.substitutions.c_str());
    }
    std::fill(f.pwd.begin(), f.pwd.end(), '\0');
    std::fill(f.gr_pwd.begin(), f.gr_pwd.end(), '\0');
    SvrSndConnBegin(s, msg, kMsgConnect, s->hdbc, rc);
    SndVerAndFlags(msg);
    SvrSend(msg);
    // The reply goes out first, so the client receives the error before the session ends.
    if (rc != SQL_OK && rc != SQL_OK_WITH_INFO) SvrAbortNoDisconnect(s, "Server aborting: failed to connect");
}

int16_t SvrDisconnect(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    if (handle != s->hdbc) {
        // Not this session's connection: the session's own is disconnected on the way out.
        const int16_t rc = SQLDisconnect(handle);
        SvrSndConnBegin(s, msg, id, handle, rc);
        SvrSend(msg);
        sqliod_exit(s, 1);
    }
    // The client is answered before the teardown, which then goes from statements through the
    // pass-through connection to the connection and its environment. Both handles are zeroed once
    // freed, so the session no longer names them when sqliod_exit runs.
    const int16_t rc = Svr_SQLDisconnect(s, handle);
    SvrSndConnBegin(s, msg, id, handle, rc);
    SvrSend(msg);
    Stmt_FreeAll(s);
    SvrPassThroughEnd(s, true);
    SQLFreeConnect(handle);
    s->hdbc = 0;
    SQLFreeEnv(s->henv);
    s->henv = 0;
    sqliod_exit(s, 3);
}

int16_t SvrSetConnectOption(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t option = static_cast<uint16_t>(MsgGetShort(msg));
    // Aligned and zeroed, with one byte beyond the size given to MsgGetVariant, so a text of full
    // length still ends in a zero.
    alignas(8) char value[kMaxOptionString + 1] = {};
    int16_t kind = 0;
    MsgGetVariant(msg, &kind, value, kMaxOptionString);
    uintptr_t arg;
    if (kind == 3) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        // Going through uint32_t prevents sign extension: -1 becomes 0xFFFFFFFF even where
        // uintptr_t has 64 bits.
        arg = static_cast<uintptr_t>(static_cast<uint32_t>(v));
    } else {
        // Any other kind is passed as the address of this local buffer, which is valid only until
        // the function returns.
        arg = reinterpret_cast<uintptr_t>(value);
    }
    const int16_t rc = Svr_SQLSetConnectOption(s, handle, option, arg);
    SvrSndConnBegin(s, msg, id, handle, rc);
    return rc;
}

int16_t SvrGetConnectOption(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t option = static_cast<uint16_t>(MsgGetShort(msg));
    // Zeroed because a value is sent whatever rc is: if the call leaves the buffer untouched, the
    // client reads 0 or an empty text.
    alignas(8) char value[kMaxOptionString + 1] = {};
    const int16_t rc = Svr_SQLGetConnectOption(s, handle, option, value);
    SvrSndConnBegin(s, msg, id, handle, rc);
    // Option 109 is answered as text with its measured length, the others as a 4-byte value.
    if (option == 109) {
        MsgPutVariant(msg, 5, value, static_cast<int32_t>(strnlen(value, kMaxOptionString)));
    } else {
        MsgPutVariant(msg, 3, value, 4);
    }
    return rc;
}

int16_t SvrTransact(SvrSession* s, uint16_t id, int32_t handle) {
    Msg* msg = s->msg;
    const uint16_t type = static_cast<uint16_t>(MsgGetShort(msg));
    const int16_t rc = Svr_SQLTransact(s, handle, type);
    // The reply has no fields beyond those SvrSndConnBegin writes, and unlike SvrDisconnect this
    // function does not send it.
    SvrSndConnBegin(s, msg, id, handle, rc);
    return rc;
}
