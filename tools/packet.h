// packet.h - the network test responder's packet layer.
// A test packet is a 12-byte header (command, pad, size, checksum; big-endian on the wire, machine
// order in memory) followed by size data bytes. The responder (child.h) receives, validates and
// answers packets through these functions; the test client on the other machine speaks the same
// format. The layer stands alone: it uses no transport of the rest of the system, so a network
// path can be checked with nothing else of it installed.
#pragma once
#include <cstddef>
#include <cstdint>

// Packet header, held in machine order; in memory a packet is one block: header, then data.
struct TCPPacket {
    uint16_t command;    // command or reply code (TCP_CMD_* below)
    uint16_t pad;        // 0
    uint32_t size;       // number of data bytes that follow
    uint32_t checksum;   // CheckSum of the data; 0 and not checked when size is 0
};

constexpr size_t TCP_HEADER_SIZE = 12;                 // header bytes on the wire
// Largest data block a receive accepts: a peer's size above it fails the receive before any
// allocation, so a garbled or hostile header cannot make the responder allocate gigabytes.
constexpr uint32_t TCP_MAX_DATA = 16u * 1024u * 1024u;

constexpr uint16_t TCP_CMD_QUIT = 1;          // to the responder: end the session
constexpr uint16_t TCP_CMD_ECHO = 2;          // to the responder: send the data back
constexpr uint16_t TCP_CMD_ABSORB = 3;        // data: count n (big-endian 32-bit); n raw "w" follow
constexpr uint16_t TCP_CMD_CHAR = 4;          // to the responder: answer with one raw byte
constexpr uint16_t TCP_REPLY_ECHO = 5;        // echo of command 2, same data
constexpr uint16_t TCP_REPLY_ABSORB_OK = 6;   // absorption test passed (header only)
constexpr uint16_t TCP_REPLY_ABSORB_FAIL = 7; // absorption test failed (header only)

using LogErrorFunc = void (*)(const char* text);

// The checksum: for each byte, XOR it in, then shift the value left one bit (bits shifted out lost).
uint32_t CheckSum(const uint8_t* data, size_t length);
// The data block that follows a packet's header in memory.
inline uint8_t* TCPPacketData(TCPPacket* p) { return reinterpret_cast<uint8_t*>(p + 1); }

// Building packets: null when memory runs out. Free with DeleteTCPPacket.
TCPPacket* CreateTCPPacket(uint16_t command, const void* data, uint32_t length);
TCPPacket* CreateRandomTCPPacket(uint16_t command, uint32_t length);   // bytes rand() % 256
void DeleteTCPPacket(TCPPacket* packet);
// 1 when size is 0 or the checksum matches the data; else reports the mismatch and returns 0.
int ValidateTCPPacket(const TCPPacket* packet);

// Sending: 1 when header and data went out. The header is written byte by byte in network order
// into a buffer of its own, so the caller's packet stays in machine order and can be sent again.
int SendTCPPacket(int sock, const TCPPacket* packet);
int SendSimpleTCPPacket(int sock, uint16_t command);     // a header with only the command set

// Receiving a header, its data and validating them; 1 or 0 (reported through the error-log
// function). ReceiveTCPPacket fails when the data would not fit the caller's capacity;
// ReceiveAllocTCPPacket allocates the data for the caller (null for an empty packet, freed with
// free()) and fails above TCP_MAX_DATA; on failure nothing stays allocated.
int ReceiveTCPPacket(int sock, void* data, uint32_t capacity, uint32_t* length, uint16_t* command);
int ReceiveAllocTCPPacket(int sock, uint8_t** data, uint32_t* length, uint16_t* command);

// Error reporting: the function receives every error text of the layer (none until set; the
// socket errors are then printed on standard output).
void SetLogErrorFunction(LogErrorFunc f);
void LogSocketError(int error);                          // "Errno is: %d"

// Whole blocks in as many calls as needed: 1 when all bytes went or came; 0 after a socket
// error ("Errno is: %d") or a connection closed by the peer ("Socket has closed!").
int SendBlock(int sock, const void* bytes, size_t count);
int ReceiveBlock(int sock, void* bytes, size_t count);
