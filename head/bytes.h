// bytes.h - big-endian reading and writing at explicit offsets.
// Every file and wire record of the system is read and written through these helpers, byte by
// byte, so no record layout ever depends on the compiler's struct layout or the host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

inline void put_u16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put_u32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void put_u64be(uint8_t* p, uint64_t v) { put_u32be(p, uint32_t(v >> 32)); put_u32be(p + 4, uint32_t(v)); }
inline void put_i16be(uint8_t* p, int16_t v) { put_u16be(p, uint16_t(v)); }
inline void put_i32be(uint8_t* p, int32_t v) { put_u32be(p, uint32_t(v)); }
inline void put_i64be(uint8_t* p, int64_t v) { put_u64be(p, uint64_t(v)); }

inline uint16_t get_u16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get_u32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t get_u64be(const uint8_t* p) { return (uint64_t(get_u32be(p)) << 32) | get_u32be(p + 4); }
inline int16_t get_i16be(const uint8_t* p) { return int16_t(get_u16be(p)); }
inline int32_t get_i32be(const uint8_t* p) { return int32_t(get_u32be(p)); }
inline int64_t get_i64be(const uint8_t* p) { return int64_t(get_u64be(p)); }

// Little-endian forms, for the few native-order words the system keeps in memory only.
inline void put_u16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_u32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline uint16_t get_u16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// IEEE doubles and floats travel as their bit patterns, big-endian.
inline void put_f64be(uint8_t* p, double d) { uint64_t u; __builtin_memcpy(&u, &d, 8); put_u64be(p, u); }
inline double get_f64be(const uint8_t* p) { uint64_t u = get_u64be(p); double d; __builtin_memcpy(&d, &u, 8); return d; }
inline void put_f32be(uint8_t* p, float f) { uint32_t u; __builtin_memcpy(&u, &f, 4); put_u32be(p, u); }
inline float get_f32be(const uint8_t* p) { uint32_t u = get_u32be(p); float f; __builtin_memcpy(&f, &u, 4); return f; }
