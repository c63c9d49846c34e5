// packet_testing.h - raw test packets for the responder's tests, built byte by byte on their own
// so that a fault in the packet layer cannot hide behind the same fault in the test.
#pragma once
#include <cstdint>
#include <string>

#include "head/bytes.h"
#include "tools/packet.h"

// A 12-byte header in network order.
inline std::string Header(uint16_t command, uint32_t size, uint32_t checksum) {
    uint8_t h[TCP_HEADER_SIZE];
    put_u16be(h, command);
    put_u16be(h + 2, 0);
    put_u32be(h + 4, size);
    put_u32be(h + 8, checksum);
    return std::string(reinterpret_cast<char*>(h), sizeof h);
}
inline uint32_t Sum(const std::string& s) { return CheckSum(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
