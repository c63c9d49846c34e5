// packet.cpp - the network test responder's packet layer (see packet.h).
#include "tools/packet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "head/bytes.h"

namespace {

// Frames messages on a stream socket as a 12-byte big-endian header (command, pad, data size,
// checksum) followed by the data. The create functions build a packet in memory with its checksum,
// the send functions write the header and then the data, and the receive functions read the header
// first to learn how much follows. Transfers run through whole_block, which hides partial sends
// and receives. Success is 1 and failure 0, with error texts going to one process-wide hook.
struct PacketState {
    LogErrorFunc log_error = nullptr;   // SetLogErrorFunction
};
PacketState packet_state;

void report(const char* text) {
    if (packet_state.log_error) packet_state.log_error(text);
    else std::printf("%s\n", text);
}

void put_header(uint8_t* h, uint16_t command, uint16_t pad, uint32_t size, uint32_t checksum) {
    put_u16be(h, command);
    put_u16be(h + 2, pad);
    put_u32be(h + 4, size);
    put_u32be(h + 8, checksum);
}

// Header and data share one block, so a single free releases both. The data bytes are
// uninitialized until the caller fills them; the zero checksum suits an empty packet.
TCPPacket* alloc_packet(uint16_t command, uint32_t length) {
    auto* p = static_cast<TCPPacket*>(std::malloc(sizeof(TCPPacket) + length));
    if (!p) return nullptr;
    p->command = command;
    p->pad = 0;
    p->size = length;
    p->checksum = 0;
    return p;
}

// Reads and checks a header; the data size in *size.
int receive_header(int sock, uint16_t* command, uint32_t* size, uint32_t* checksum) {
    uint8_t h[TCP_HEADER_SIZE];
    // The pad is read but not passed on, and the size is the sender's claim: callers compare it
    // with their own limit before reading that much.
    if (!ReceiveBlock(sock, h, sizeof h)) return 0;
    *command = get_u16be(h);
    *size = get_u32be(h + 4);
    *checksum = get_u32be(h + 8);
    return 1;
}

int check_data(const uint8_t* data, uint32_t size, uint32_t checksum) {
    // An empty packet passes whatever its checksum says, and its data pointer is not touched.
    if (size == 0 || CheckSum(data, size) == checksum) return 1;
    char text[80];
    std::snprintf(text, sizeof text, "Checksum error on packet size: %lu", static_cast<unsigned long>(size));
    report(text);
    return 0;
}

void report_too_large(uint32_t size, uint32_t limit) {
    char text[96];
    std::snprintf(text, sizeof text, "Packet too large: %lu bytes (at most %lu)",
                  static_cast<unsigned long>(size), static_cast<unsigned long>(limit));
    report(text);
}

// Repeats one send or receive until all count bytes went or came; 0 after an error or a close.
template <typename Op>
int whole_block(void* bytes, size_t count, Op op) {
    auto* p = static_cast<uint8_t*>(bytes);
    while (count > 0) {
        // One call may move just part of the block: of 10 bytes, 4 may go first and the remaining
        // 6 in the next round.
        ssize_t n = op(p, count);
        if (n < 0) {
            // A signal interrupted the call before any byte moved, so it is simply repeated.
            if (errno == EINTR) continue;
            LogSocketError(errno);
            return 0;
        }
        if (n == 0) {
            report("Socket has closed!");
            return 0;
        }
        p += n;
        count -= size_t(n);
    }
    return 1;
}

}  // namespace

// The shift makes the sum depend on the order of the bytes: {1, 2} gives 1, 2, then 0, while {2,
// 1} gives 2, 4, then 10. Bits pushed past the 32nd are lost. Both ends must compute it in the
// same way.
uint32_t CheckSum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum ^= data[i];
        sum <<= 1;
    }
    return sum;
}

// Copies the data, so the caller may release its own at once; data may be null when length is 0.
// The packet is released with DeleteTCPPacket.
TCPPacket* CreateTCPPacket(uint16_t command, const void* data, uint32_t length) {
    TCPPacket* p = alloc_packet(command, length);
    if (!p) return nullptr;
    if (length) {
        std::memcpy(TCPPacketData(p), data, length);
        p->checksum = CheckSum(TCPPacketData(p), length);
    }
    return p;
}

TCPPacket* CreateRandomTCPPacket(uint16_t command, uint32_t length) {
    TCPPacket* p = alloc_packet(command, length);
    if (!p) return nullptr;
    uint8_t* d = TCPPacketData(p);
    // Taken from std::rand, so the same seed repeats the same data.
    for (uint32_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(std::rand() % 256);
    if (length) p->checksum = CheckSum(d, length);
    return p;
}

void DeleteTCPPacket(TCPPacket* packet) { std::free(packet); }

int ValidateTCPPacket(const TCPPacket* packet) {
    return check_data(TCPPacketData(const_cast<TCPPacket*>(packet)), packet->size, packet->checksum);
}

int SendTCPPacket(int sock, const TCPPacket* packet) {
    uint8_t h[TCP_HEADER_SIZE];
    // The header is written field by field in network order; sending the struct itself would
    // expose the host's byte order and padding. The checksum goes out as stored, so data altered
    // after creation no longer matches it.
    put_header(h, packet->command, packet->pad, packet->size, packet->checksum);
    if (!SendBlock(sock, h, sizeof h)) return 0;
    if (packet->size == 0) return 1;
    return SendBlock(sock, TCPPacketData(const_cast<TCPPacket*>(packet)), packet->size);
}

int SendSimpleTCPPacket(int sock, uint16_t command) {
    uint8_t h[TCP_HEADER_SIZE];
    put_header(h, command, 0, 0, 0);
    return SendBlock(sock, h, sizeof h);
}

int ReceiveTCPPacket(int sock, void* data, uint32_t capacity, uint32_t* length, uint16_t* command) {
    uint32_t size = 0, checksum = 0;
    if (!receive_header(sock, command, &size, &checksum)) return 0;
    // The data of a refused packet stays unread, so the next bytes on the socket are not a header
    // and the connection cannot go on to another packet.
    if (size > capacity) {
        report_too_large(size, capacity);
        return 0;
    }
    if (size && !ReceiveBlock(sock, data, size)) return 0;
    *length = size;
    // Runs after the length is set, so on a checksum mismatch the caller gets 0 but finds the data
    // and its length filled in.
    return check_data(static_cast<const uint8_t*>(data), size, checksum);
}

int ReceiveAllocTCPPacket(int sock, uint8_t** data, uint32_t* length, uint16_t* command) {
    *data = nullptr;
    uint32_t size = 0, checksum = 0;
    if (!receive_header(sock, command, &size, &checksum)) return 0;
    if (size > TCP_MAX_DATA) {
        report_too_large(size, TCP_MAX_DATA);
        return 0;
    }
    *length = size;
    // An empty packet succeeds with a null data pointer, so callers should look at the return
    // value and not at the pointer.
    if (size == 0) return 1;
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    if (!block) {
        report("Memory allocation error!");
        return 0;
    }
    // The block is handed over once it is complete and verified; until then it is freed here.
    // Afterwards the caller owns it and releases it with free.
    if (!ReceiveBlock(sock, block, size) || !check_data(block, size, checksum)) {
        std::free(block);
        return 0;
    }
    *data = block;
    return 1;
}

// A null function brings back the default of printing to standard output.
void SetLogErrorFunction(LogErrorFunc f) { packet_state.log_error = f; }

void LogSocketError(int error) {
    char text[48];
    std::snprintf(text, sizeof text, "Errno is: %d", error);
    report(text);
}

int SendBlock(int sock, const void* bytes, size_t count) {
    // MSG_NOSIGNAL: a peer that went away is a failed send, not a SIGPIPE that kills the run.
    return whole_block(const_cast<void*>(bytes), count,
                       [&](uint8_t* p, size_t n) { return ::send(sock, p, n, MSG_NOSIGNAL); });
}

// Blocks until count bytes have arrived. After a failure the buffer may hold the part received so
// far.
int ReceiveBlock(int sock, void* bytes, size_t count) {
    return whole_block(bytes, count, [&](uint8_t* p, size_t n) { return ::recv(sock, p, n, 0); });
}
