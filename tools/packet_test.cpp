// Tests of the responder's packet layer: checksum, building, validating and receiving packets
// over a loopback pair, with damaged, oversized and cut-off input.
#include "tools/packet.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "head/bytes.h"
#include "tools/packet_testing.h"
#include "tests/support/netpair.h"

namespace {

std::vector<std::string> logged;
// The log hook is a plain function pointer with no context argument, so the texts go into a
// file-level vector that the tests read back.
void capture(const char* text) { logged.push_back(text); }

// Must be alive before the call whose error is expected. Declared inside a loop, it starts each
// case with an empty list, so a count of 1 means one report from that case alone. The destructor
// unsets the hook but keeps the texts.
struct LogCapture {
    LogCapture() { logged.clear(); SetLogErrorFunction(capture); }
    ~LogCapture() { SetLogErrorFunction(nullptr); }
};



// For "abc": 0x61 shifts to 0xc2; XOR 0x62 gives 0xa0, shifted 0x140; XOR 0x63 gives 0x123,
// shifted 0x246. Bytes 01 02 give 0, because 1 shifts to 2 and 2 XOR 2 is 0, so a zero checksum
// does not imply empty data.
TEST(PacketChecksum, FollowsXorThenShift) {
    struct Case { std::string data; uint32_t sum; };
    const Case cases[] = {
        {"", 0},
        {"abc", 0x246},
        {std::string("\x01\x02", 2), 0},
        {std::string("\xff", 1), 0x1fe},
        // 40 bytes of 0xff: the bits shifted out at the top are lost, not wrapped round.
        {std::string(40, '\xff'), 0xaa},
    };
    for (const Case& c : cases) EXPECT_EQ(Sum(c.data), c.sum) << Hex(c.data);
}

TEST(PacketBuild, HeaderCarriesCommandLengthAndChecksum) {
    TCPPacket* p = CreateTCPPacket(TCP_CMD_ECHO, "abc", 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->command, TCP_CMD_ECHO);
    EXPECT_EQ(p->pad, 0);
    EXPECT_EQ(p->size, 3u);
    EXPECT_EQ(p->checksum, 0x246u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(TCPPacketData(p)), 3), "abc");
    EXPECT_EQ(ValidateTCPPacket(p), 1);
    DeleteTCPPacket(p);

    // The random bytes are not known here, so the test checks only that the stored checksum agrees
    // with one computed afresh from the data.
    TCPPacket* r = CreateRandomTCPPacket(TCP_CMD_ECHO, 1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ValidateTCPPacket(r), 1);
    DeleteTCPPacket(r);
}

TEST(PacketBuild, DamagedDataFailsValidationWithItsSize) {
    LogCapture cap;
    TCPPacket* p = CreateTCPPacket(TCP_CMD_ECHO, "abc", 3);
    ASSERT_NE(p, nullptr);
    // The header keeps 0x246, while "axc" sums to 0x22e, so validation has to recompute the sum to
    // notice the change.
    TCPPacketData(p)[1] = 'x';
    EXPECT_EQ(ValidateTCPPacket(p), 0);
    DeleteTCPPacket(p);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "Checksum error on packet size: 3");
}

TEST(PacketSend, WritesTheHeaderBigEndianAndLeavesThePacketUsable) {
    NetPair pair;
    ASSERT_GE(pair.server, 0);
    // The command's two bytes differ, so a swapped byte order would show up as 02 01 in the raw
    // output.
    TCPPacket* p = CreateTCPPacket(0x0102, "abc", 3);
    ASSERT_EQ(SendTCPPacket(pair.server, p), 1);
    ASSERT_EQ(SendTCPPacket(pair.server, p), 1);   // the header was not turned round in place
    DeleteTCPPacket(p);
    ASSERT_EQ(SendSimpleTCPPacket(pair.server, TCP_REPLY_ABSORB_OK), 1);
    const std::string one = "01 02 00 00 00 00 00 03 00 00 02 46 61 62 63";
    // 42 bytes are two packets of 12 + 3 and one bare 12-byte header.
    EXPECT_EQ(Hex(ReadRaw(pair.client, 42)), one + " " + one + " 00 06 00 00 00 00 00 00 00 00 00 00");
}

// One receive over a loopback pair: what the peer sent, then the peer's write side closed.
struct RecvCase {
    const char* name;
    std::string bytes;
    // At most 16, the size of the buffer in the caller's-buffer test. A value below 16 also keeps
    // the case out of the allocating test.
    uint32_t capacity;       // for ReceiveTCPPacket
    int ok;
    std::string data;        // when ok
    const char* message;     // the error reported, when not ok
};

// Each failing case has one defect, so its message identifies the check that fired: the
// over-capacity packet, for example, carries a correct checksum.
std::vector<RecvCase> RecvCases() {
    return {
        {"echo of abc", Header(2, 3, 0x246) + "abc", 16, 1, "abc", ""},
        {"empty packet, checksum not read", Header(2, 0, 0x1234), 16, 1, "", ""},
        {"data fills the capacity", Header(2, 3, 0x246) + "abc", 3, 1, "abc", ""},
        {"bad checksum", Header(2, 3, 0x247) + "abc", 16, 0, "", "Checksum error on packet size: 3"},
        {"data over the capacity", Header(2, 4, Sum("abcd")) + "abcd", 3, 0, "",
         "Packet too large: 4 bytes (at most 3)"},
        {"header cut off", Header(2, 3, 0x246).substr(0, 7), 16, 0, "", "Socket has closed!"},
        {"data cut off", Header(2, 3, 0x246) + "ab", 16, 0, "", "Socket has closed!"},
    };
}

// Closing the write side lets the receiver read what was sent and then see end of stream, so the
// cut-off cases end in an error instead of blocking for the missing bytes.
void SendAndShut(NetPair& pair, const std::string& bytes) {
    ASSERT_TRUE(WriteRaw(pair.client, bytes));
    ::shutdown(pair.client, SHUT_WR);
}

TEST(PacketReceive, IntoTheCallersBuffer) {
    for (const RecvCase& c : RecvCases()) {
        NetPair pair;
        ASSERT_GE(pair.server, 0);
        LogCapture cap;
        SendAndShut(pair, c.bytes);
        char buf[16] = {};
        // No case expects 99, so the empty packet passes only if the receive stores a length of 0.
        uint32_t length = 99;
        uint16_t command = 0;
        EXPECT_EQ(ReceiveTCPPacket(pair.server, buf, c.capacity, &length, &command), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(command, 2) << c.name;
            EXPECT_EQ(std::string(buf, length), c.data) << c.name;
        } else {
            ASSERT_EQ(logged.size(), 1u) << c.name;
            EXPECT_EQ(logged[0], c.message) << c.name;
        }
    }
}

TEST(PacketReceive, IntoAnAllocatedBlock) {
    for (const RecvCase& c : RecvCases()) {
        if (c.capacity < 16) continue;   // the capacity cases belong to the caller's buffer
        NetPair pair;
        ASSERT_GE(pair.server, 0);
        LogCapture cap;
        SendAndShut(pair, c.bytes);
        // A non-null marker that is never a real block: the null checks below pass only if the
        // receive itself clears the pointer, for an empty packet and on failure alike.
        uint8_t* data = reinterpret_cast<uint8_t*>(1);
        uint32_t length = 99;
        uint16_t command = 0;
        EXPECT_EQ(ReceiveAllocTCPPacket(pair.server, &data, &length, &command), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), c.data) << c.name;
            if (length == 0) {
                EXPECT_EQ(data, nullptr) << c.name;
            }
        } else {
            EXPECT_EQ(data, nullptr) << c.name;   // nothing left for the caller to free
            ASSERT_EQ(logged.size(), 1u) << c.name;
            EXPECT_EQ(logged[0], c.message) << c.name;
        }
        std::free(data);
    }
}

TEST(PacketReceive, SizeAboveTheLimitFailsBeforeAnyAllocation) {
    struct Case { uint32_t size; const char* message; };
    const Case cases[] = {
        {TCP_MAX_DATA + 1, "Packet too large: 16777217 bytes (at most 16777216)"},
        {0xffffffffu, "Packet too large: 4294967295 bytes (at most 16777216)"},
    };
    for (const Case& c : cases) {
        NetPair pair;
        ASSERT_GE(pair.server, 0);
        LogCapture cap;
        // No data follows: a receive that waited for it would see the close, not hang.
        SendAndShut(pair, Header(2, c.size, 0));
        uint8_t* data = nullptr;
        uint32_t length = 0;
        uint16_t command = 0;
        EXPECT_EQ(ReceiveAllocTCPPacket(pair.server, &data, &length, &command), 0);
        EXPECT_EQ(data, nullptr);
        // The size message, rather than "Socket has closed!", shows that the size was refused
        // before any data was read.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], c.message);
    }
}

TEST(PacketReceive, LargeBlockArrivesInPieces) {
    NetPair pair;
    ASSERT_GE(pair.server, 0);
    TCPPacket* p = CreateRandomTCPPacket(TCP_CMD_ECHO, 1 << 20);
    // A separate process sends, because a megabyte may exceed what the socket buffers hold and a
    // send in this process could block before the receive starts. The packet is built before the
    // fork, so both sides hold the same random bytes. Leaving through _exit keeps the child from
    // running the test program's exit handlers.
    pid_t peer = ForkPeer([&] { _exit(SendTCPPacket(pair.client, p) ? 0 : 1); });
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint16_t command = 0;
    EXPECT_EQ(ReceiveAllocTCPPacket(pair.server, &data, &length, &command), 1);
    // Stops here on a wrong length, since the comparison below reads that many bytes from both
    // blocks.
    ASSERT_EQ(length, 1u << 20);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length),
              std::string(reinterpret_cast<char*>(TCPPacketData(p)), length));
    // Waiting comes after the receive: the peer may be unable to finish sending until its data is
    // read.
    EXPECT_EQ(WaitPeer(peer), 0);
    std::free(data);
    DeleteTCPPacket(p);
}

}  // namespace
