// dgnums.cpp - n-byte big-endian loads and stores (see dgnums.h).
#include "engine/bbfiles/dgnums.h"

#include "head/bytes.h"

namespace {

// The loaded part: the last min(n, 4) bytes.
uint32_t load(const uint8_t* p, int n) {
    if (n <= 0) return 0;
    int k = n > 4 ? 4 : n;
    // A 6-byte field is read from its third byte, which skips the front fill.
    const uint8_t* q = p + (n - k);
    uint32_t v = 0;
    for (int i = 0; i < k; ++i) v = (v << 8) | q[i];
    return v;
}

void store(uint32_t value, uint8_t* p, int n, uint8_t fill) {
    if (n <= 0) return;
    int k = n > 4 ? 4 : n;
    for (int i = 0; i < n - k; ++i) p[i] = fill;
    for (int i = 0; i < k; ++i) p[n - 1 - i] = uint8_t(value >> (8 * i));
}

}  // namespace

uint32_t uDGldu(const uint8_t* p, int n) { return load(p, n); }
uint32_t uDGldulong(const uint8_t* p, int n) { return load(p, n); }

int32_t uDGlds(const uint8_t* p, int n) {
    if (n <= 0) return 0;
    int k = n > 4 ? 4 : n;
    uint32_t v = load(p, n);
    // Extends the sign over the bytes not loaded: FF FE loads as 0x0000FFFE and becomes
    // 0xFFFFFFFE, or -2. Four loaded bytes are excluded because a shift by 32 is undefined.
    if (k < 4 && (p[n - k] & 0x80)) v |= ~uint32_t(0) << (8 * k);
    return int32_t(v);
}

void uDGstu(uint32_t value, uint8_t* p, int n) { store(value, p, n, 0); }
void uDGstulong(uint32_t value, uint8_t* p, int n) { store(value, p, n, 0); }

void uDGsts(int32_t value, uint8_t* p, int n) {
    if (n <= 0) return;
    int k = n > 4 ? 4 : n;
    // Tests the top bit of the part that gets stored. The fill matters just when n is above 4, and
    // there it is bit 31, the value's own sign.
    bool negative = (uint32_t(value) >> (8 * k - 1)) & 1;
    store(uint32_t(value), p, n, negative ? 0xFF : 0);
}

uint32_t DGld4u(const uint8_t* p) { return get_u32be(p); }
