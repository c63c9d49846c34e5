// msg.h - wire frames and the message buffer Msg.
// One Msg is one end of a framed TCP stream (transport: qnnet.h): the server keeps one per
// session and one per statement fetch buffer, the client library one per connection. Requests
// and replies are built with the MsgPut... functions and read with the MsgGet... functions;
// typed column, parameter and option values are in valcodec.h.
//
// Frame: u16 magic 5819, u16 frame length including the 4-byte header (5 .. 32767), then message
// segments: u16 segment length counting itself, then the bytes; a segment length of 0 means the
// message continues in the next frame. Four zero bytes instead of a header announce a disconnect.
//
// Failures: every put and get may fail. The failing function stores the error code and text in
// the Msg and throws MsgTrap; the innermost exchange entry on that Msg (MsgExchange, or a
// try/catch of its own) catches it and returns the failure. Failures that mark the stream as
// unusable (bad frames, transport errors) also send the disconnect notice and close the socket
// (socket -1); the others (a message shorter than what was read, a bad value) keep it open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

constexpr uint16_t MSG_MAGIC = 5819;            // first word of every frame
constexpr size_t MSG_HEADER = 4;                // frame header bytes (magic, length)
constexpr size_t MSG_FRAME_MAX = 32767;         // largest frame a length word may announce
constexpr size_t MSG_FRAME_MIN = 16;            // smallest send or receive frame MsgAlloc accepts
constexpr size_t MSG_ERRTEXT_SIZE = 128;        // capacity of the error text, NUL included

// Len markers.
constexpr int32_t MSG_LEN_NULL = -1;            // NULL value
constexpr int32_t MSG_LEN_DATA_AT_EXEC = -2;    // data at execution; a 4-byte token follows in a CVar
constexpr int32_t MSG_LEN_NTS = -3;             // the sender computes the length with strlen
constexpr int32_t MSG_LEN_MIN = -0x40000000;    // range a Len can carry (bit 30 tells the sign)
constexpr int32_t MSG_LEN_MAX = 0x3FFFFFFF;

// One end of a framed stream. Offsets are positions in the buffers behind the record.
struct Msg {
    int socket;                 // -1 once the connection was aborted
    int timeout_ms;             // time-out of writes and frame-body reads; 0 = none (the server)
    int err_code;               // set by MsgError; 0 when no failure is recorded
    char err_text[MSG_ERRTEXT_SIZE];
    uint16_t rcv_size;          // receive frame size
    bool continued;             // the current incoming message goes on in the next frame
    bool no_message;            // the last timed wait for a frame header brought nothing
    size_t rpos;                // read position in the receive buffer
    size_t seg_end;             // end of the current incoming segment
    size_t frame_end;           // end of the received frame's data
    uint16_t snd_size;          // send frame size
    size_t seg_start;           // where the length of the outgoing segment being built goes
    size_t wpos;                // write position in the send buffer
    uint8_t* snd;               // send buffer (snd_size bytes; the first 4 are the frame header)
    uint8_t* rcv;               // receive buffer (rcv_size bytes)
};

// The recovery point's exception: thrown after msg->err_code and msg->err_text are set.
struct MsgTrap {
    Msg* msg;
};

// Buffer and frame control.
// One allocation: the record, the send buffer, the receive buffer; free it with free() (or hold
// it in a MsgPtr). Frame sizes must lie in MSG_FRAME_MIN .. MSG_FRAME_MAX; NULL otherwise and
// when memory runs out.
Msg* MsgAlloc(size_t rcv_size, size_t snd_size, int socket, int timeout_ms);
struct MsgFree {
    void operator()(Msg* m) const { std::free(m); }
};
using MsgPtr = std::unique_ptr<Msg, MsgFree>;

void MsgSendReset(Msg* msg);                    // empties the send buffer
void MsgReadReset(Msg* msg);                    // discards the current message (continuations too) and all buffered input
int  MsgReset(Msg* msg);                        // 0 when the socket is closed; else clears the error, both resets, 1
void FrameSend(Msg* msg);                       // sends the send buffer as one frame
// Reads one frame into the receive buffer. seconds 0 waits without limit; seconds > 0 waits at
// most (seconds + 1) s for the first header byte and sets no_message when none came; when that
// wait fails for another reason than the time-out (the peer has gone) the broken-pipe handler
// runs first.
void FrameRead(Msg* msg, int seconds);
// The program's handling of a broken pipe (the server's session handler, or the client's),
// called with SIGPIPE. Installed once by the program; none is installed by default. Returns the
// previous handler.
using MsgBrokenPipeHandler = void (*)(int sig);
MsgBrokenPipeHandler MsgSetBrokenPipeHandler(MsgBrokenPipeHandler handler);
[[noreturn]] void MsgError(Msg* msg, int code, const char* text);   // records (0 becomes -1) and throws
[[noreturn]] void MsgAbort(Msg* msg, int code, const char* text);   // disconnect notice, close, MsgError

// Runs one exchange on msg: true when fn completed, false when a failure of msg left through its
// recovery point (code and text are in msg). Failures of other Msgs pass on to their own entries.
template <typename F>
bool MsgExchange(Msg* msg, F&& fn) {
    try {
        fn();
        return true;
    } catch (const MsgTrap& trap) {
        if (trap.msg != msg) throw;
        return false;
    }
}

// Building and sending.
void   MsgSndBegin(Msg* msg);                   // ends the open message, starts a new one
void   MsgSndEnd(Msg* msg);                     // writes the open segment's length
void   MsgSend(Msg* msg);                       // MsgSndEnd, then FrameSend
size_t MsgSndSpace(const Msg* msg);             // bytes still free in the send buffer
void   MsgPutBytes(Msg* msg, const void* data, long n);   // raw bytes; nothing for NULL or n <= 0
void   MsgPutChar(Msg* msg, uint8_t c);
void   MsgPutShort(Msg* msg, int16_t s);
void   MsgPutLong(Msg* msg, int32_t l);
void   MsgPutDouble(Msg* msg, double d);
void   MsgPutLen(Msg* msg, int32_t n);          // MSG_LEN_MIN .. MSG_LEN_MAX, else MsgError
void   MsgPutBuf(Msg* msg, const void* data, int32_t n);   // Len -1 for NULL data or n < 0
void   MsgPutStr(Msg* msg, const char* text);   // Len -1 for NULL

// Receiving.
// Positions at the next incoming message (skipping the rest of the current one, reading a frame
// when the buffer is used up). With seconds > 0, test msg->no_message afterwards.
void    MsgRcvBegin(Msg* msg, int seconds = 0);
void    MsgSetNextRcvEOM(Msg* msg);             // reads a segment length at the read position
void    MsgRcvEnd(Msg* msg);                    // skips the rest of the current message
void    MsgGetBytes(Msg* msg, void* dst, long n);   // n bytes of the message; NULL skips them
uint8_t MsgGetChar(Msg* msg);
int16_t MsgGetShort(Msg* msg);
int32_t MsgGetLong(Msg* msg);
void    MsgGetDouble(Msg* msg, double* d);
int32_t MsgGetLen(Msg* msg);
inline uint8_t _MsgGetChar(Msg* msg) { return MsgGetChar(msg); }
inline int16_t _MsgGetShort(Msg* msg) { return MsgGetShort(msg); }
inline int32_t _MsgGetLong(Msg* msg) { return MsgGetLong(msg); }
// Reads a Buf: a negative Len stores NULL through dst (when given) and is returned; otherwise
// min(capacity, Len) bytes go into *dst (nothing when dst or *dst is NULL or capacity < 0), a NUL
// follows when fewer than capacity bytes were stored, the rest is skipped; returns the Len.
int32_t MsgGetBuf(Msg* msg, char** dst, int32_t capacity);
// Reads a Str into a buffer of capacity bytes: at most capacity - 1 characters and always a NUL
// (nothing when capacity is 0); NULL through dst for a NULL text. Returns the sent length.
int32_t MsgGetStr(Msg* msg, char** dst, int32_t capacity);
// Moves the read position back n bytes when it stays inside the receive buffer; returns the
// offset aimed at (negative when it would not).
long    MsgGetUndo(Msg* msg, long n);

// Queries.
bool MsgAvailable(const Msg* msg);              // unread bytes buffered, or the message continues
bool MsgEOM(const Msg* msg);                    // the current message is read to its end
bool MsgPending(const Msg* msg);                // bytes waiting unread on the socket
