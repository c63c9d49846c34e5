// msg.cpp - wire frames and the message buffer.
#include "common/msg.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/qnnet.h"
#include "head/bytes.h"

namespace {

// Longest idle wait a caller may ask for; keeps (seconds + 1) * 1000 inside an int.
constexpr int kMaxWaitSeconds = 2000000;

// The module's process-wide state.
struct MsgState {
    MsgBrokenPipeHandler broken_pipe = nullptr;   // installed by the program
};
MsgState g_msg;

void EmptyReceive(Msg* m) {
    m->continued = false;
    m->rpos = m->seg_end = m->frame_end = MSG_HEADER;
}

void NextFrameSegment(Msg* m) {
    FrameRead(m, 0);
    MsgSetNextRcvEOM(m);
}

}  // namespace

// ---- buffer and frame control ----

Msg* MsgAlloc(size_t rcv_size, size_t snd_size, int socket, int timeout_ms) {
    if (rcv_size < MSG_FRAME_MIN || rcv_size > MSG_FRAME_MAX || snd_size < MSG_FRAME_MIN ||
        snd_size > MSG_FRAME_MAX)
        return nullptr;
    void* block = std::calloc(1, sizeof(Msg) + snd_size + rcv_size);
    if (!block) return nullptr;
    Msg* m = new (block) Msg{};
    m->socket = socket;
    m->timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
    m->snd = reinterpret_cast<uint8_t*>(m + 1);
    m->rcv = m->snd + snd_size;
    m->snd_size = static_cast<uint16_t>(snd_size);
    m->rcv_size = static_cast<uint16_t>(rcv_size);
    m->rpos = m->seg_end = m->frame_end = 0;
    MsgSendReset(m);
    return m;
}

void MsgSendReset(Msg* m) { m->seg_start = m->wpos = MSG_HEADER; }

void MsgReadReset(Msg* m) {
    MsgRcvEnd(m);
    m->rpos = m->seg_end = m->frame_end;
    m->continued = false;
}

int MsgReset(Msg* m) {
    if (m->socket < 0) return 0;
    m->err_code = 0;
    m->err_text[0] = '\0';
    // Skipping a continued message reads from the socket; when that fails the stream is gone.
    if (!MsgExchange(m, [&] { MsgReadReset(m); })) {
        EmptyReceive(m);
        if (m->socket < 0) return 0;
    }
    MsgSendReset(m);
    return 1;
}

void MsgError(Msg* m, int code, const char* text) {
    m->err_code = code == 0 ? -1 : code;
    std::snprintf(m->err_text, sizeof m->err_text, "%s", text ? text : "");
    throw MsgTrap{m};
}

void MsgAbort(Msg* m, int code, const char* text) {
    if (m->socket >= 0) {
        // The disconnect notice must not hang the abort: one non-blocking try, result ignored.
        static const uint8_t notice[MSG_HEADER] = {0, 0, 0, 0};
        size_t sent = 0;
        (void)QNNetWriteNoBlock(m->socket, notice, sizeof notice, &sent);
        QNGentleNetDisconnect(m->socket);
        m->socket = -1;
    }
    MsgError(m, code, text);
}

void FrameSend(Msg* m) {
    const size_t len = m->wpos;
    if (len <= MSG_HEADER || len > m->snd_size) MsgAbort(m, -1, "FrameSend:invalid length");
    put_u16be(m->snd, MSG_MAGIC);
    put_u16be(m->snd + 2, static_cast<uint16_t>(len));
    const int rc = QNNetWriteTimeOut(m->socket, m->snd, len, m->timeout_ms);
    if (rc != 0) MsgAbort(m, rc, "FrameSend:NetWrite error");
    MsgSendReset(m);
}

MsgBrokenPipeHandler MsgSetBrokenPipeHandler(MsgBrokenPipeHandler handler) {
    const MsgBrokenPipeHandler previous = g_msg.broken_pipe;
    g_msg.broken_pipe = handler;
    return previous;
}

void FrameRead(Msg* m, int seconds) {
    m->no_message = false;
    EmptyReceive(m);
    // A closed stream is a failure, not an endless series of empty timed waits.
    if (m->socket < 0) MsgAbort(m, EBADF, "FrameRead:NetRead header");
    uint8_t* h = m->rcv;
    if (seconds > 0) {
        // A wait that ends before the first header byte is "no message"; once a byte has come,
        // the rest of the header is read without a time-out so that no byte is lost.
        const int ms = (std::min(seconds, kMaxWaitSeconds) + 1) * 1000;
        size_t got = 0;
        int timed_out = 0;
        const int rc = QNNetReadTimeOutMustBlock2(m->socket, h, MSG_HEADER, ms, &timed_out, &got);
        if (got == 0) {
            if (rc != 0 && rc != QNNET_TIMEDOUT && rc != EINTR && g_msg.broken_pipe) g_msg.broken_pipe(SIGPIPE);
            m->no_message = true;
            return;
        }
        if (got < MSG_HEADER) {
            const int rest = QNNetRead(m->socket, h + got, MSG_HEADER - got);
            if (rest != 0) MsgAbort(m, rest, "FrameRead:NetRead header");
        }
    } else {
        const int rc = QNNetRead(m->socket, h, MSG_HEADER);
        if (rc != 0) MsgAbort(m, rc, "FrameRead:NetRead header");
    }
    const uint16_t magic = get_u16be(h);
    if (magic == 0) MsgAbort(m, 101, "FrameRead:remote disconnect");
    if (magic != MSG_MAGIC) MsgAbort(m, 102, "FrameRead:bad magic");
    const uint16_t len = get_u16be(h + 2);
    if (len <= MSG_HEADER || len > m->rcv_size || len > MSG_FRAME_MAX) MsgAbort(m, 103, "FrameRead:invalid length");
    const int rc = QNNetReadTimeOut(m->socket, h + MSG_HEADER, len - MSG_HEADER, m->timeout_ms);
    if (rc != 0) MsgAbort(m, rc, "FrameRead:NetRead body");
    m->frame_end = len;
}

// ---- building and sending ----

void MsgSndEnd(Msg* m) {
    if (m->wpos > m->seg_start) {
        put_u16be(m->snd + m->seg_start, static_cast<uint16_t>(m->wpos - m->seg_start));
        m->seg_start = m->wpos;
    }
}

void MsgSndBegin(Msg* m) {
    MsgSndEnd(m);
    if (m->snd_size - m->wpos < 6) FrameSend(m);
    put_u16be(m->snd + m->wpos, 0);   // the length placeholder; 0 = continues in the next frame
    m->seg_start = m->wpos;
    m->wpos += 2;
}

void MsgSend(Msg* m) {
    MsgSndEnd(m);
    FrameSend(m);
}

size_t MsgSndSpace(const Msg* m) { return m->snd_size - m->wpos; }

void MsgPutBytes(Msg* m, const void* data, long n) {
    if (!data || n <= 0) return;
    if (m->wpos == m->seg_start) MsgSndBegin(m);   // bytes never go out without a segment
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
        // Closing the frame while fewer than 4 bytes remain keeps every value of 4 bytes or
        // fewer inside one frame.
        if (m->snd_size - m->wpos < 4) {
            FrameSend(m);
            MsgSndBegin(m);
        }
        const size_t k = std::min(left, static_cast<size_t>(m->snd_size - m->wpos));
        std::memcpy(m->snd + m->wpos, p, k);
        m->wpos += k;
        p += k;
        left -= k;
    }
}

void MsgPutChar(Msg* m, uint8_t c) { MsgPutBytes(m, &c, 1); }

void MsgPutShort(Msg* m, int16_t s) {
    uint8_t b[2];
    put_i16be(b, s);
    MsgPutBytes(m, b, 2);
}

void MsgPutLong(Msg* m, int32_t l) {
    uint8_t b[4];
    put_i32be(b, l);
    MsgPutBytes(m, b, 4);
}

void MsgPutDouble(Msg* m, double d) {
    uint8_t b[8];
    put_f64be(b, d);
    MsgPutBytes(m, b, 8);
}

void MsgPutLen(Msg* m, int32_t n) {
    // Bit 30 tells the reader a negative marker from a large length; values outside the range
    // would come back as something else.
    if (n < MSG_LEN_MIN || n > MSG_LEN_MAX) MsgError(m, -1, "MsgPutLen:invalid length");
    if (n >= 0 && n <= 127) {
        MsgPutChar(m, static_cast<uint8_t>(n));
        return;
    }
    uint8_t b[4];
    put_u32be(b, static_cast<uint32_t>(n) | 0x80000000u);
    MsgPutBytes(m, b, 4);
}

void MsgPutBuf(Msg* m, const void* data, int32_t n) {
    if (!data || n < 0) {
        MsgPutLen(m, MSG_LEN_NULL);
        return;
    }
    MsgPutLen(m, n);
    MsgPutBytes(m, data, n);
}

void MsgPutStr(Msg* m, const char* text) {
    if (!text) {
        MsgPutLen(m, MSG_LEN_NULL);
        return;
    }
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(MSG_LEN_MAX)) MsgError(m, -1, "MsgPutLen:invalid length");
    MsgPutBuf(m, text, static_cast<int32_t>(n));
}

// ---- receiving ----

void MsgSetNextRcvEOM(Msg* m) {
    if (m->frame_end < m->rpos + 2) MsgAbort(m, 103, "Invalid message length");
    const uint16_t len = get_u16be(m->rcv + m->rpos);
    m->rpos += 2;
    if (len == 0) {
        m->continued = true;
        m->seg_end = m->frame_end;
        return;
    }
    if (len < 2 || static_cast<size_t>(len - 2) > m->frame_end - m->rpos) MsgAbort(m, 103, "Invalid message length");
    m->continued = false;
    m->seg_end = m->rpos + (len - 2);
}

void MsgRcvBegin(Msg* m, int seconds) {
    if (!m->no_message) MsgRcvEnd(m);
    if (m->rpos >= m->frame_end) FrameRead(m, seconds);
    if (!m->no_message) MsgSetNextRcvEOM(m);
}

void MsgRcvEnd(Msg* m) {
    while (m->continued) NextFrameSegment(m);
    m->rpos = m->seg_end;
}

void MsgGetBytes(Msg* m, void* dst, long n) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t left = n > 0 ? static_cast<size_t>(n) : 0;
    while (left > 0) {
        while (m->rpos >= m->seg_end && m->continued) NextFrameSegment(m);
        const size_t have = m->seg_end - m->rpos;
        if (have < left && !m->continued) MsgError(m, 104, "MsgGetBytes:size mismatch");
        const size_t k = std::min(left, have);
        if (out) {
            std::memcpy(out, m->rcv + m->rpos, k);
            out += k;
        }
        m->rpos += k;
        left -= k;
    }
}

uint8_t MsgGetChar(Msg* m) {
    uint8_t c = 0;
    MsgGetBytes(m, &c, 1);
    return c;
}

int16_t MsgGetShort(Msg* m) {
    uint8_t b[2];
    MsgGetBytes(m, b, 2);
    return get_i16be(b);
}

int32_t MsgGetLong(Msg* m) {
    uint8_t b[4];
    MsgGetBytes(m, b, 4);
    return get_i32be(b);
}

void MsgGetDouble(Msg* m, double* d) {
    uint8_t b[8];
    MsgGetBytes(m, b, 8);
    *d = get_f64be(b);
}

int32_t MsgGetLen(Msg* m) {
    uint8_t b[4];
    b[0] = MsgGetChar(m);
    if ((b[0] & 0x80) == 0) return b[0];
    MsgGetBytes(m, b + 1, 3);
    const uint32_t v = get_u32be(b);
    if (v & 0x40000000u) return static_cast<int32_t>(v);
    return static_cast<int32_t>(v & 0x7FFFFFFFu);
}

namespace {

// Reads a length-prefixed value into the capacity bytes at *dst, of which at most keep are
// filled (none when keep is negative); the rest of the value is passed over, and a terminator
// follows what was kept when the capacity has room for it. Answers the length sent.
int32_t get_counted(Msg* m, char** dst, int32_t capacity, int32_t keep) {
    const int32_t len = MsgGetLen(m);
    if (len < 0) {
        if (dst) *dst = nullptr;
        return len;
    }
    char* buf = dst ? *dst : nullptr;
    long stored = 0;
    if (buf && keep >= 0) {
        stored = std::min(keep, len);
        MsgGetBytes(m, buf, stored);
        if (stored < capacity) buf[stored] = '\0';
    }
    MsgGetBytes(m, nullptr, len - stored);
    return len;
}

}  // namespace

int32_t MsgGetBuf(Msg* m, char** dst, int32_t capacity) { return get_counted(m, dst, capacity, capacity); }

int32_t MsgGetStr(Msg* m, char** dst, int32_t capacity) {
    // One byte always kept for the terminator.
    return get_counted(m, dst, capacity, capacity > 0 ? capacity - 1 : -1);
}

long MsgGetUndo(Msg* m, long n) {
    const long aim = static_cast<long>(m->rpos) - n;
    if (n >= 0 && aim >= 0) m->rpos = static_cast<size_t>(aim);
    return n >= 0 ? aim : -1;
}

// ---- queries ----

bool MsgAvailable(const Msg* m) { return m->rpos < m->frame_end || m->continued; }

bool MsgEOM(const Msg* m) { return m->rpos >= m->seg_end && !m->continued; }

bool MsgPending(const Msg* m) { return m->socket >= 0 && QNNetReadAvail(m->socket) > 0; }
