// convint.cpp - binary integer fields (group IntegerConversions): one to eight bytes, unsigned
// or two's complement, high-order first (UI, SI, uintH, intH), low-order first (UIL, SIL, uintL,
// intL) or in the machine's order (UIN, SIN, uintN, intN). Values that a 32-bit integer cannot
// always hold, and scaled ones (decimals > 0), travel as decimal text.
#include <bit>
#include <cstring>

#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/convgrp.h"

namespace {

enum class Order { H, L, N };

// Digit capacity by field length, the precision SQLType stores.
constexpr int32_t kCapacity[9] = {0, 3, 5, 7, 9, 11, 15, 17, 19};
constexpr int kMaxTextDigits = 19;

bool big_endian() { return std::endian::native == std::endian::big; }
bool high_first(Order o) { return o == Order::H || (o == Order::N && big_endian()); }

bool valid(int32_t n, int32_t d) { return n >= 1 && n <= 8 && d >= 0 && d <= CONV_MAX_DIGITS; }
bool travels_as_text(bool is_signed, int32_t n, int32_t d) { return d != 0 || n > (is_signed ? 4 : 3); }

template <bool Signed>
int32_t int_type(int32_t n, int32_t d, int32_t* prec) {
    if (!valid(n, d)) return -1;
    if (prec) *prec = kCapacity[n];
    if (travels_as_text(Signed, n, d)) return CONV_SQL_NUMERIC;
    if (Signed) return n <= 2 ? CONV_SQL_SMALLINT : CONV_SQL_INTEGER;
    return n == 1 ? CONV_SQL_SMALLINT : CONV_SQL_INTEGER;
}

// The field's n bytes as an unsigned number.
uint64_t load(const uint8_t* f, int32_t n, Order o) {
    uint64_t v = 0;
    if (high_first(o))
        for (int i = 0; i < n; ++i) v = v << 8 | f[i];
    else
        for (int i = n - 1; i >= 0; --i) v = v << 8 | f[i];
    return v;
}
void store(uint64_t v, int32_t n, Order o, uint8_t* f) {
    for (int i = 0; i < n; ++i) {
        f[high_first(o) ? n - 1 - i : i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Decimal text of a magnitude scaled by 10^d.
void magnitude_text(uint64_t m, bool negative, int32_t d, char* out) {
    char rev[24];
    int k = 0;
    do rev[k++] = static_cast<char>('0' + m % 10), m /= 10;
    while (m);
    while (d > 0 && k < d + 1) rev[k++] = '0';
    int n = 0;
    if (negative) out[n++] = '-';
    for (int i = k - 1; i >= 0; --i) {
        out[n++] = rev[i];
        if (i == d && d > 0) out[n++] = conv_detail::sep();
    }
    out[n] = '\0';
}

template <Order O, bool Signed>
int int_to(const void* field, int32_t n, int32_t d, void* value) {
    if (!valid(n, d)) return -1;
    const uint64_t raw = load(static_cast<const uint8_t*>(field), n, O);
    const int bits = 8 * n;
    const bool negative = Signed && (raw >> (bits - 1) & 1);
    // The magnitude of a negative value is its two's complement within the field's width; the
    // most negative value is 2^(8n-1).
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    const uint64_t m = negative ? (~raw + 1) & mask : raw;
    if (travels_as_text(Signed, n, d)) {
        magnitude_text(m, negative, d, static_cast<char*>(value));
        return 0;
    }
    const auto v = static_cast<int32_t>(negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m));
    std::memcpy(value, &v, sizeof v);
    return 0;
}

// A value that does not fit the field gives -1 and leaves the field unchanged.
template <Order O, bool Signed>
int int_from(const void* value, int32_t n, int32_t d, void* field) {
    if (!valid(n, d)) return -1;
    const int bits = 8 * n;
    uint64_t m;
    bool negative;
    if (travels_as_text(Signed, n, d)) {
        conv_detail::Decimal dec;
        if (!conv_detail::split_decimal(static_cast<const char*>(value), &dec)) return -1;
        char digits[kMaxTextDigits + 1];
        const int k = conv_detail::scaled_digits(dec, d, digits, kMaxTextDigits);
        if (k < 0) return -1;
        m = 0;
        for (int i = 0; i < k; ++i) m = m * 10 + static_cast<uint64_t>(digits[i] - '0');
        negative = dec.negative && m != 0;
    } else {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        negative = v < 0;
        m = negative ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    }
    uint64_t limit;   // largest magnitude the field holds for the value's sign
    if (!Signed) {
        if (negative) return -1;
        limit = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    } else {
        limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
    }
    if (m > limit) return -1;
    store(negative ? ~m + 1 : m, n, O, static_cast<uint8_t*>(field));
    return 0;
}

#define CONV_INT(name, order, sgn) \
    {name, int_type<sgn>, int_to<Order::order, sgn>, int_from<Order::order, sgn>, nullptr, 0}

const CONV_INST kInteger[] = {
    CONV_INT("UI", H, false),    CONV_INT("SI", H, true),    CONV_INT("UIL", L, false),
    CONV_INT("SIL", L, true),    CONV_INT("UIN", N, false),  CONV_INT("SIN", N, true),
    CONV_INT("uintH", H, false), CONV_INT("intH", H, true),  CONV_INT("uintL", L, false),
    CONV_INT("intL", L, true),   CONV_INT("uintN", N, false), CONV_INT("intN", N, true),
};

#undef CONV_INT

}  // namespace

const CONV_GROUP IntegerConversions = {12, kInteger};
