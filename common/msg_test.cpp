// Frames and the message buffer over real loopback sockets: the bytes on the wire, messages
// across frames, malformed frames, timed waits for the next request.
#include "common/msg.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/qnnet.h"
#include "tests/support/child.h"
#include "tests/support/netpair.h"

namespace {

// "code text" of the failure fn raised on m, or "no failure".
template <typename F>
std::string Failure(Msg* m, F&& fn) {
    // MsgExchange returns false when a failure raised on m cut fn short. Code and text are then
    // taken from m, giving for example "104 MsgGetBytes:size mismatch".
    if (MsgExchange(m, fn)) return "no failure";
    return std::to_string(m->err_code) + " " + m->err_text;
}

// One frame read raw from a socket (header and body), empty when none came.
std::string ReadFrame(int fd) {
    const std::string h = ReadRaw(fd, 4);
    if (h.size() < 4) return h;
    // The length is big-endian and counts the 4 header bytes, so 07 e2 means 2018 and leaves 2014
    // to read. The casts keep a byte such as e2 from being sign-extended where char is signed.
    const size_t len = (static_cast<unsigned char>(h[2]) << 8) | static_cast<unsigned char>(h[3]);
    return h + ReadRaw(fd, len - 4);
}

// The letters repeat every 23 bytes. A full 3994-byte segment is not a multiple of 23 (15 left
// over), so a lost or repeated segment shifts the letters and a comparison fails.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
    return s;
}

// A client Msg and a server Msg on one loopback connection, both with 4000-byte frames.
struct Wire : ::testing::Test {
    // Must stay the first member: members are initialised in this order, and both Msgs take their
    // sockets from net.
    NetPair net;
    MsgPtr cli{MsgAlloc(4000, 4000, net.client, 0)};
    MsgPtr srv{MsgAlloc(4000, 4000, net.server, 0)};
    void SetUp() override {
        ASSERT_GE(net.client, 0);
        ASSERT_GE(net.server, 0);
        ASSERT_TRUE(cli && srv);
    }
    // Runs before the members are destroyed, so net forgets a closed descriptor while it still
    // exists. The same number could meanwhile belong to another open file.
    void TearDown() override {
        // An aborted Msg has closed its socket already.
        if (cli && cli->socket < 0) net.client = -1;
        if (srv && srv->socket < 0) net.server = -1;
    }
};

// The length field has 16 bits and is read as signed, so 32767 is the largest frame. A size of 4
// would hold the header and nothing else.
TEST(MsgAllocation, RefusesFrameSizesAFrameLengthCannotCarry) {
    EXPECT_EQ(MsgAlloc(40000, 4000, -1, 0), nullptr);
    EXPECT_EQ(MsgAlloc(4000, 32768, -1, 0), nullptr);
    EXPECT_EQ(MsgAlloc(4, 4000, -1, 0), nullptr);
    MsgPtr m(MsgAlloc(100, 32767, -1, 0));
    ASSERT_TRUE(m);
    // No message has been started, so only the 4-byte header is taken off; the 2 bytes of a
    // segment length come off at MsgSndBegin.
    EXPECT_EQ(MsgSndSpace(m.get()), 32767u - 4u);
}

// 0 to 127 travel as one byte. Other values take four bytes with the top bit set: a positive one
// has 80 00 00 00 added (128 becomes 80 00 00 80), a negative one is plain two's complement. The
// second bit tells them apart, which limits the range to bf ff ff ff and c0 00 00 00.
TEST_F(Wire, LenFormsAtTheirBoundaries) {
    struct Case { int32_t n; const char* hex; };
    const Case cases[] = {
        {0, "00"}, {127, "7f"}, {128, "80 00 00 80"}, {-1, "ff ff ff ff"}, {-2, "ff ff ff fe"},
        {-3, "ff ff ff fd"}, {MSG_LEN_MAX, "bf ff ff ff"}, {MSG_LEN_MIN, "c0 00 00 00"},
    };
    for (const Case& c : cases) {
        // The value is sent twice because the raw read and srv share one socket: the first frame
        // is consumed by ReadFrame, the second is left for MsgGetLen. The raw read therefore has
        // to come first.
        ASSERT_TRUE(MsgExchange(cli.get(), [&] {
            MsgSndBegin(cli.get());
            MsgPutLen(cli.get(), c.n);
            MsgSend(cli.get());
            MsgSndBegin(cli.get());
            MsgPutLen(cli.get(), c.n);
            MsgSend(cli.get());
        }));
        const std::string frame = ReadFrame(net.server);
        // Guards the substr(6) below, which throws on a shorter text. Those 6 bytes are the frame
        // header and the segment length.
        ASSERT_GE(frame.size(), 6u) << c.n;
        EXPECT_EQ(Hex(frame.substr(6)), c.hex) << c.n;
        int32_t back = 0;
        ASSERT_TRUE(MsgExchange(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            back = MsgGetLen(srv.get());
        }));
        EXPECT_EQ(back, c.n);
    }
}

TEST_F(Wire, LenOutsideTheCarriedRangeIsRefusedBeforeAnyByteIsWritten) {
    for (int32_t n : {MSG_LEN_MAX + 1, MSG_LEN_MIN - 1}) {
        // The previous round leaves a message begun but never sent; the reset comes first so that
        // it does not carry over into this round.
        MsgSendReset(cli.get());
        ASSERT_TRUE(MsgExchange(cli.get(), [&] { MsgSndBegin(cli.get()); }));
        const size_t before = MsgSndSpace(cli.get());
        EXPECT_EQ(Failure(cli.get(), [&] { MsgPutLen(cli.get(), n); }), "-1 MsgPutLen:invalid length");
        // Unchanged space shows that the refusal came before the first length byte was stored. The
        // failure also leaves the socket open, unlike the -1 from FrameSend in a later test.
        EXPECT_EQ(MsgSndSpace(cli.get()), before);
        EXPECT_GE(cli->socket, 0);
    }
}

// A 4000-byte frame holds 3994 data bytes after 4 of header and 2 of segment length. Two full
// frames carry 7988 of the 10000, leaving 2012 for the third: segment 2012 + 2 = 2014 (07 de),
// frame 2014 + 4 = 2018 (07 e2). A segment length of 0 means that the message goes on in the next
// frame.
TEST_F(Wire, LongMessageTravelsInThreeFramesWithContinuationSegments) {
    const std::string body = Pattern(10000);
    auto send = [&] {
        MsgSndBegin(cli.get());
        MsgPutBytes(cli.get(), body.data(), static_cast<long>(body.size()));
        MsgSend(cli.get());
    };
    ASSERT_TRUE(MsgExchange(cli.get(), send));
    const std::string f1 = ReadFrame(net.server), f2 = ReadFrame(net.server), f3 = ReadFrame(net.server);
    EXPECT_EQ(Hex(f1.substr(0, 6)), "16 bb 0f a0 00 00");
    EXPECT_EQ(Hex(f2.substr(0, 6)), "16 bb 0f a0 00 00");
    EXPECT_EQ(Hex(f3.substr(0, 6)), "16 bb 07 e2 07 de");   // 2018-byte frame, 2014-byte segment
    EXPECT_EQ(f1.substr(6) + f2.substr(6) + f3.substr(6), body);

    // The raw reads consumed the first copy, so the message is sent again for srv to put together.
    ASSERT_TRUE(MsgExchange(cli.get(), send));
    std::string back(body.size(), '\0');
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        MsgGetBytes(srv.get(), back.data(), static_cast<long>(back.size()));
    }));
    EXPECT_EQ(back, body);
    EXPECT_TRUE(MsgEOM(srv.get()));
    EXPECT_FALSE(MsgAvailable(srv.get()));
}

TEST_F(Wire, ReaderFollowsContinuationSegmentsThatCarryNoBytes) {
    // Written by hand: a continued segment with no data, then the final segment "hi".
    ASSERT_TRUE(WriteRaw(net.client, Unhex("16 bb 00 06 00 00" "16 bb 00 0a 00 04 68 69 00 02")));
    std::string got(2, '\0');
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        // The first segment offers nothing, so the read has to move on to the next frame before it
        // can copy a single byte.
        MsgGetBytes(srv.get(), got.data(), 2);
    }));
    EXPECT_EQ(got, "hi");
    // The closing 00 02 is a segment made of its length alone, so this message is at its end as
    // soon as it is begun.
    bool second_empty = false;
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        second_empty = MsgEOM(srv.get());
    }));
    EXPECT_TRUE(second_empty);   // the empty message behind it
}

// The room for data is 3994 bytes, so a fill of 3989 leaves 5 and 3988 leaves 6. Six bytes are
// enough for a segment length and 4 bytes of data.
TEST_F(Wire, NewMessageStartsANewFrameOnlyWhenFewerThanSixBytesRemain) {
    struct Case { long fill; bool new_frame; };
    for (const Case c : {Case{3989, true}, Case{3988, false}}) {   // 5 and 6 bytes left
        const std::string body = Pattern(static_cast<size_t>(c.fill));
        ASSERT_TRUE(MsgExchange(cli.get(), [&] {
            MsgSndBegin(cli.get());
            MsgPutBytes(cli.get(), body.data(), c.fill);
            MsgSndBegin(cli.get());
        }));
        if (c.new_frame) {
            // MsgSndBegin itself sent the full frame, without a MsgSend: 4 + 2 + 3989 = 3995
            // bytes. The new frame then starts with its header and segment length used up.
            EXPECT_EQ(ReadFrame(net.server).size(), 3995u);
            EXPECT_EQ(MsgSndSpace(cli.get()), 4000u - 6u);
        } else {
            // Nothing may have left yet, since the second message shares the frame. Its length
            // takes 2 of the 6 free bytes, and the long below fills the remaining 4 exactly.
            EXPECT_EQ(ReadRaw(net.server, 1, 200), "");
            EXPECT_EQ(MsgSndSpace(cli.get()), 4u);
        }
        ASSERT_TRUE(MsgExchange(cli.get(), [&] {
            MsgPutLong(cli.get(), 42);
            MsgSend(cli.get());
        }));
        const std::string last = ReadFrame(net.server);
        // The second message ends the frame in both cases, so the same six bytes are expected:
        // segment length 6 (2 + 4), then 42 as 2a.
        EXPECT_EQ(Hex(last.substr(last.size() - 6)), "00 06 00 00 00 2a") << c.fill;
    }
}

TEST_F(Wire, DoubleStraddlingTwoFramesIsReadBack) {
    const std::string body = Pattern(3989);   // leaves 5 bytes: the double is split 5 + 3
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutBytes(cli.get(), body.data(), 3989);
        MsgPutDouble(cli.get(), 3.141592653589793);
        MsgPutLong(cli.get(), -7);
        MsgSend(cli.get());
    }));
    double d = 0;
    int32_t l = 0;
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        // A null destination skips the bytes without storing them. The long after the double shows
        // that the reader is still in step once the split value has been joined.
        MsgGetBytes(srv.get(), nullptr, 3989);
        MsgGetDouble(srv.get(), &d);
        l = MsgGetLong(srv.get());
    }));
    EXPECT_EQ(d, 3.141592653589793);
    EXPECT_EQ(l, -7);
}

TEST_F(Wire, SendingWithoutAMessageAbortsTheConnection) {
    // No MsgSndBegin came first, so there is no message to send. Unlike the refused MsgPutLen,
    // this failure closes the socket although the code is also -1.
    EXPECT_EQ(Failure(cli.get(), [&] { MsgSend(cli.get()); }), "-1 FrameSend:invalid length");
    EXPECT_EQ(cli->socket, -1);
    // The reset reports 0 here, where the socket is gone, and 1 in the test of reading past a
    // message, where the connection survives.
    EXPECT_EQ(MsgReset(cli.get()), 0);
    EXPECT_EQ(Failure(cli.get(), [&] { MsgRcvBegin(cli.get(), 1); }),
              std::to_string(EBADF) + " FrameRead:NetRead header");   // no endless empty waits
    // The peer is told: the disconnect notice, then the end of the stream.
    EXPECT_EQ(Failure(srv.get(), [&] { MsgRcvBegin(srv.get()); }), "101 FrameRead:remote disconnect");
}

// The header is judged before the body: first the all-zero notice, then the magic, then the
// length. The segment length is checked once the body is in; it must be at least 2 and end within
// the frame, or be 0 for a continued message.
TEST(WireFrames, MalformedFramesAreProtocolErrorsThatCloseTheConnection) {
    struct Case { const char* hex; const char* failure; };
    const Case cases[] = {
        {"00 00 00 00", "101 FrameRead:remote disconnect"},
        {"16 bc 00 06 00 02", "102 FrameRead:bad magic"},
        {"16 bb 00 04", "103 FrameRead:invalid length"},
        {"16 bb 0f a1", "103 FrameRead:invalid length"},            // above the 4000-byte frame
        {"16 bb ff ff", "103 FrameRead:invalid length"},            // reads as negative
        {"16 bb 00 05 00", "103 Invalid message length"},           // no room for a segment length
        {"16 bb 00 06 00 01", "103 Invalid message length"},        // below its own 2 bytes
        {"16 bb 00 08 00 09 41 42", "103 Invalid message length"},  // runs past the frame
    };
    for (const Case& c : cases) {
        // Each case needs a fresh connection, because the failure before it closed the socket.
        NetPair net;
        MsgPtr srv(MsgAlloc(4000, 4000, net.server, 0));
        ASSERT_TRUE(WriteRaw(net.client, Unhex(c.hex)));
        // The wait has no time-out. The cases with a bad header send no more than 4 bytes, so a
        // reader that asked for the body before judging the header would hang here.
        EXPECT_EQ(Failure(srv.get(), [&] { MsgRcvBegin(srv.get()); }), c.failure) << c.hex;
        EXPECT_EQ(srv->socket, -1) << c.hex;
        // srv has closed this descriptor itself, so net must not keep it.
        net.server = -1;
        // Eight bytes are asked for and four come back, which shows that nothing follows the
        // notice.
        EXPECT_EQ(Hex(ReadRaw(net.client, 8)), "00 00 00 00") << c.hex;   // notice, then closed
    }
}

// The frame is 10 bytes: a header, a good segment of 4 (length and 41 42), then a length of 9
// where only its own 2 bytes are left. The first message is still delivered, because a segment is
// checked when its message is begun.
TEST_F(Wire, SecondSegmentOfAFrameIsCheckedAgainstTheFrameToo) {
    ASSERT_TRUE(WriteRaw(net.client, Unhex("16 bb 00 0a 00 04 41 42 00 09")));
    int16_t first = 0;
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        first = MsgGetShort(srv.get());
    }));
    EXPECT_EQ(first, 0x4142);
    EXPECT_EQ(Failure(srv.get(), [&] { MsgRcvBegin(srv.get()); }), "103 Invalid message length");
}

TEST_F(Wire, ReadingPastTheEndOfAMessageKeepsTheConnection) {
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutShort(cli.get(), 1);
        MsgSndBegin(cli.get());
        MsgPutLong(cli.get(), 7);
        MsgSend(cli.get());
    }));
    // The long needs 4 bytes and the message has 2. Error 104 concerns the message alone, so the
    // socket stays open, unlike the 101 to 103 failures.
    EXPECT_EQ(Failure(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        MsgGetLong(srv.get());
    }), "104 MsgGetBytes:size mismatch");
    EXPECT_GE(srv->socket, 0);
    EXPECT_EQ(MsgReset(srv.get()), 1);   // discards the second message as well
    EXPECT_EQ(srv->err_code, 0);
    EXPECT_FALSE(MsgAvailable(srv.get()));

    // The same pair again, this time without a reset after the failure: the next MsgRcvBegin has
    // to find the second message by itself. The values differ from the first pair, so a leftover 7
    // would be noticed.
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutShort(cli.get(), 2);
        MsgSndBegin(cli.get());
        MsgPutLong(cli.get(), 8);
        MsgSend(cli.get());
    }));
    int32_t next = 0;
    EXPECT_EQ(Failure(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        MsgGetLong(srv.get());
    }), "104 MsgGetBytes:size mismatch");
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());   // skips the rest of the short message
        next = MsgGetLong(srv.get());
    }));
    EXPECT_EQ(next, 8);
}

// The result is the full length sent, not the number of bytes stored: forty characters into 32
// bytes store 31 and a terminator but return 40. For a Str, a result equal to or above the
// capacity therefore means that the text was cut. A NULL value returns -1 and sets the pointer to
// NULL.
TEST_F(Wire, StrIsAlwaysTerminatedAndBufKeepsItsCapacity) {
    struct Case {
        bool str;            // MsgGetStr, else MsgGetBuf
        const char* sent;    // NULL: a NULL value
        int32_t capacity;
        bool buffer;         // a buffer is given (else the pointer holds NULL)
        std::string stored;  // what the buffer holds afterwards, up to the first sentinel '#'
        int32_t result;
    };
    using namespace std::string_literals;
    // The cases keep pointers into these strings, so they must outlive the table.
    const std::string forty(40, 'x'), ten(10, 'y'), thirty_two(32, 'z');
    const Case cases[] = {
        {true, forty.c_str(), 32, true, std::string(31, 'x') + '\0', 40},
        {true, ten.c_str(), 32, true, ten + '\0', 10},
        {true, thirty_two.c_str(), 32, true, std::string(31, 'z') + '\0', 32},
        {true, "abc", 0, true, "", 3},
        {true, "abc", 8, false, "", 3},
        {true, nullptr, 8, true, "", -1},
        {false, "abcde", 5, true, "abcde", 5},          // full: no terminator
        {false, "abcde", 8, true, "abcde\0"s, 5},
        {false, "abcde", 8, false, "", 5},
        {false, nullptr, 8, true, "", -1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(MsgExchange(cli.get(), [&] {
            MsgSndBegin(cli.get());
            if (c.str) MsgPutStr(cli.get(), c.sent);
            else MsgPutBuf(cli.get(), c.sent, c.sent ? static_cast<int32_t>(std::strlen(c.sent)) : 0);
            // Sent behind the value, so that a reader which stops early in a cut text returns
            // something else for the marker.
            MsgPutShort(cli.get(), 0x5a5a);
            MsgSend(cli.get());
        }));
        char area[64];
        // None of the values contains '#', so the first one left marks where writing stopped. The
        // terminator counts as written, which is how a missing or surplus one is seen.
        std::memset(area, '#', sizeof area);
        char* p = c.buffer ? area : nullptr;
        int32_t result = 0;
        int16_t marker = 0;
        ASSERT_TRUE(MsgExchange(srv.get(), [&] {
            MsgRcvBegin(srv.get());
            result = c.str ? MsgGetStr(srv.get(), &p, c.capacity) : MsgGetBuf(srv.get(), &p, c.capacity);
            marker = MsgGetShort(srv.get());
        }));
        const std::string label = std::string(c.str ? "Str " : "Buf ") + (c.sent ? c.sent : "NULL") +
                                  " cap " + std::to_string(c.capacity);
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(marker, 0x5a5a) << label;   // the rest of the value was skipped
        if (!c.sent) {
            EXPECT_EQ(p, nullptr) << label;
        }
        const std::string held(area, static_cast<size_t>(std::find(area, area + sizeof area, '#') - area));
        EXPECT_EQ(held, c.stored) << label;
    }
}

// MsgSend ends a frame, so the stream is one frame with messages 1 and 2, three with the long
// message, and one with message 3.
TEST_F(Wire, ReadResetDiscardsTheRestOfAContinuedMessageAndEverythingBuffered) {
    const std::string big = Pattern(10000);
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutShort(cli.get(), 1);
        MsgSndBegin(cli.get());
        MsgPutShort(cli.get(), 2);
        MsgSend(cli.get());
        MsgSndBegin(cli.get());
        MsgPutBytes(cli.get(), big.data(), 10000);
        MsgSend(cli.get());
        MsgSndBegin(cli.get());
        MsgPutShort(cli.get(), 3);
        MsgSend(cli.get());
    }));
    int16_t first = 0, last = 0;
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        first = MsgGetShort(srv.get());
        MsgReadReset(srv.get());            // the second message of the frame goes too
        EXPECT_FALSE(MsgAvailable(srv.get()));
        MsgRcvBegin(srv.get());
        MsgGetBytes(srv.get(), nullptr, 10);
        MsgReadReset(srv.get());            // reads and drops the two continuation frames
        MsgRcvBegin(srv.get());
        // Reading 3 shows that the reset stopped at the end of the long message. Going on to the
        // next frame would have lost this one.
        last = MsgGetShort(srv.get());
    }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
}

TEST_F(Wire, UndoStaysInsideTheReceiveBuffer) {
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutLong(cli.get(), 0x01020304);
        MsgSend(cli.get());
    }));
    int32_t again = 0;
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get());
        MsgGetLong(srv.get());
        // Four bytes back from the end of the 10-byte frame is offset 6, just behind the header
        // and the segment length, so the same long can be read again.
        EXPECT_EQ(MsgGetUndo(srv.get(), 4), 6);
        again = MsgGetLong(srv.get());
        // A request beyond the buffer gives a negative result and moves nothing, which is why the
        // message is still at its end below.
        EXPECT_LT(MsgGetUndo(srv.get(), 1000), 0);
    }));
    EXPECT_EQ(again, 0x01020304);
    EXPECT_TRUE(MsgEOM(srv.get()));
}

TEST(MsgTraps, ErrorRecordsTheCodeAndATrapOfAnotherMsgPassesThrough) {
    MsgPtr a(MsgAlloc(100, 100, -1, 0)), b(MsgAlloc(100, 100, -1, 0));
    // Starts as true so that a's exchange would turn it false if it caught the trap meant for b.
    bool outer = true;
    const bool inner_done = MsgExchange(b.get(), [&] {
        outer = MsgExchange(a.get(), [&] { MsgError(b.get(), 0, "from b"); });
    });
    EXPECT_FALSE(inner_done);
    EXPECT_TRUE(outer);   // never returned: the trap went past a's entry
    // MsgError was given code 0, which would look like no error; it is recorded as -1.
    EXPECT_EQ(b->err_code, -1);
    EXPECT_STREQ(b->err_text, "from b");
    EXPECT_EQ(a->err_code, 0);
}

TEST_F(Wire, TimedWaitOnASilentPeerDeliversNoMessageAndTheNextFrameStillArrives) {
    const auto t0 = std::chrono::steady_clock::now();
    // Silence is no failure: the exchange succeeds and only no_message tells that nothing came.
    // Callers have to look at it before they read a value.
    ASSERT_TRUE(MsgExchange(srv.get(), [&] { MsgRcvBegin(srv.get(), 1); }));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(srv->no_message);
    EXPECT_GE(srv->socket, 0);
    // An argument of 1 waits for about two seconds, so it must not be taken for the total time in
    // seconds.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));

    EXPECT_FALSE(MsgPending(srv.get()));
    ASSERT_TRUE(MsgExchange(cli.get(), [&] {
        MsgSndBegin(cli.get());
        MsgPutShort(cli.get(), 9);
        MsgSend(cli.get());
    }));
    // Gives the frame time to arrive, because MsgPending is asked only once.
    usleep(20 * 1000);
    EXPECT_TRUE(MsgPending(srv.get()));
    int16_t v = 0;
    ASSERT_TRUE(MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get(), 1);
        // A failed ASSERT in a lambda leaves only the lambda; v then stays 0 and the check after
        // the exchange fails too.
        ASSERT_FALSE(srv->no_message);
        v = MsgGetShort(srv.get());
    }));
    EXPECT_EQ(v, 9);
}

// It does nothing but must be installed: by default SIGALRM ends the process, and an ignored
// signal would not interrupt the wait.
void Ignore(int) {}

TEST_F(Wire, SignalDuringATimedWaitDeliversNoMessage) {
    struct sigaction sa {}, old {};
    sa.sa_handler = Ignore;   // no SA_RESTART: the wait is interrupted
    sigaction(SIGALRM, &sa, &old);
    alarm(1);
    const auto t0 = std::chrono::steady_clock::now();
    // The alarm goes off after one second of a much longer wait. Returning within 5 seconds shows
    // that the wait was given up and not resumed.
    const bool ok = MsgExchange(srv.get(), [&] { MsgRcvBegin(srv.get(), 10); });
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The alarm is cancelled before the old handler returns, or a late signal could end the test
    // program. The checks follow only after this, so a failing one cannot skip the clean-up.
    alarm(0);
    sigaction(SIGALRM, &old, nullptr);
    ASSERT_TRUE(ok) << srv->err_text;
    EXPECT_TRUE(srv->no_message);
    EXPECT_GE(srv->socket, 0);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(Wire, HeaderBytesArrivingAcrossThePauseOfATimedWaitAreKept) {
    const std::string frame = Unhex("16 bb 00 08 00 04 12 34");
    // Half a header arrives, then a pause. Once part of a frame is in, the wait may not end as "no
    // message", and dropping the two bytes would make the next header start at 00 08 and fail on
    // its magic.
    const pid_t peer = ForkPeer([&] {
        WriteRaw(net.client, frame.substr(0, 2));
        usleep(2500 * 1000);   // longer than the whole timed wait
        WriteRaw(net.client, frame.substr(2));
    });
    int16_t v = 0;
    const bool ok = MsgExchange(srv.get(), [&] {
        MsgRcvBegin(srv.get(), 1);
        v = MsgGetShort(srv.get());
    });
    // The child is collected before the result is checked, so a failed ASSERT leaves no process
    // behind.
    EXPECT_EQ(WaitPeer(peer), 0);
    ASSERT_TRUE(ok) << srv->err_code << " " << srv->err_text;
    EXPECT_FALSE(srv->no_message);
    EXPECT_EQ(v, 0x1234);
}

TEST(WireTimedWait, PeerCloseDuringATimedWaitGoesToTheInstalledBrokenPipeHandler) {
    struct Case { bool installed; int want_exit; const char* out; };
    const Case cases[] = {
        {true, 1, "handler 13\n"},   // the program's handler (the session's ends the process)
        {false, 3, ""},               // none installed: just no message
    };
    for (const Case& c : cases) {
        // The handler ends its process and is set without naming a Msg, so each case runs in its
        // own child. Exit code 1 comes from the handler, 3 means no message, 4 anything else.
        const ChildResult r = RunInChild([&] {
            if (c.installed) {
                MsgSetBrokenPipeHandler([](int sig) {
                    std::printf("handler %d\n", sig);
                    // _exit does not flush stdio, so without this the line would be lost before
                    // the parent reads it.
                    std::fflush(stdout);
                    _exit(1);
                });
            }
            NetPair net;
            MsgPtr srv(MsgAlloc(4000, 4000, net.server, 0));
            net.CloseClient();
            MsgExchange(srv.get(), [&] { MsgRcvBegin(srv.get(), 1); });
            _exit(srv->no_message ? 3 : 4);
        });
        EXPECT_TRUE(r.ExitedWith(c.want_exit)) << r.Describe();
        EXPECT_EQ(r.out, c.out);
    }
}

// The same close that a timed wait reports as "no message" is an error here, and it closes the
// socket.
TEST_F(Wire, PeerCloseWithoutATimeOutFailsTheHeaderRead) {
    net.CloseClient();
    EXPECT_EQ(Failure(srv.get(), [&] { MsgRcvBegin(srv.get()); }),
              std::to_string(ENOTCONN) + " FrameRead:NetRead header");
    EXPECT_EQ(srv->socket, -1);
}

TEST_F(Wire, BodyReadIsTimedWhenTheMsgHasATimeOut) {
    MsgPtr timed(MsgAlloc(4000, 4000, net.server, 1000));
    ASSERT_TRUE(WriteRaw(net.client, Unhex("16 bb 00 64 00 60 01 02 03")));   // 100 announced, 5 sent
    const auto t0 = std::chrono::steady_clock::now();
    // The header arrives whole, then 91 of the 96 body bytes are missing. The client stays open,
    // so only the time-out given to MsgAlloc can end this read.
    EXPECT_EQ(Failure(timed.get(), [&] { MsgRcvBegin(timed.get()); }), "-2 FrameRead:NetRead body");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // TearDown looks only at srv, which still holds the old descriptor number, so the one closed
    // through timed has to be cleared here.
    net.server = -1;
}

}  // namespace
