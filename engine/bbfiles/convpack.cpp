// convpack.cpp - packed-decimal fields (group PackNumConversions): ubcd (two digits a byte, high
// nibble first, no sign), bcd (2n-1 digits and a sign nibble, 0xD negative) and ubc2dd (each
// byte a binary 0-99 standing for two digits). Their digits go through the same text procedures
// as the digit-string fields with an implied decimal point.
#include <cstring>

#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/convgrp.h"

namespace {

enum class Pack { Unsigned, Signed, TwoDigitBytes };

// Digits a field of n bytes holds.
int digits_of(Pack p, int32_t n) { return p == Pack::Signed ? 2 * n - 1 : 2 * n; }
bool valid(Pack p, int32_t n, int32_t d) {
    return n >= 1 && digits_of(p, n) <= CONV_MAX_DIGITS && d >= 0 && d <= CONV_MAX_DIGITS;
}

template <Pack P>
int32_t pack_type(int32_t n, int32_t d, int32_t* prec) {
    if (!valid(P, n, d)) return -1;
    const int k = digits_of(P, n);
    if (prec) *prec = k;
    return conv_detail::implied_is_text(k, d) ? CONV_SQL_NUMERIC : CONV_SQL_INTEGER;
}

template <Pack P>
int pack_to(const void* field, int32_t n, int32_t d, void* value) {
    if (!valid(P, n, d)) return -1;
    const auto* f = static_cast<const uint8_t*>(field);
    const int k = digits_of(P, n);
    char digits[CONV_WORK];
    bool negative = false;
    if (P == Pack::TwoDigitBytes) {
        for (int i = 0; i < n; ++i) {
            digits[2 * i] = static_cast<char>('0' + f[i] / 10);
            digits[2 * i + 1] = static_cast<char>('0' + f[i] % 10);
        }
    } else {
        for (int i = 0; i < k; ++i) digits[i] = static_cast<char>('0' + (i % 2 ? f[i / 2] & 0x0F : f[i / 2] >> 4));
        if (P == Pack::Signed) negative = (f[n - 1] & 0x0F) == 0x0D;
    }
    return conv_detail::implied_to_sql(digits, k, k, d, negative, value);
}

template <Pack P>
int pack_from(const void* value, int32_t n, int32_t d, void* field) {
    if (!valid(P, n, d)) return -1;
    const int k = digits_of(P, n);
    char digits[CONV_WORK + 1];
    bool negative;
    if (conv_detail::implied_from_sql(value, k, d, digits, &negative) != 0) return -1;   // field untouched
    auto* out = static_cast<uint8_t*>(field);
    auto at = [&](int i) { return static_cast<unsigned>(digits[i] - '0'); };
    if (P == Pack::TwoDigitBytes) {
        for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(at(2 * i) * 10 + at(2 * i + 1));
    } else if (P == Pack::Unsigned) {
        for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(at(2 * i) << 4 | at(2 * i + 1));
    } else {
        for (int i = 0; i < n - 1; ++i) out[i] = static_cast<uint8_t>(at(2 * i) << 4 | at(2 * i + 1));
        out[n - 1] = static_cast<uint8_t>(at(2 * n - 2) << 4 | (negative ? 0x0D : 0x0C));
    }
    return 0;
}

const CONV_INST kPackNum[] = {
    {"ubcd", pack_type<Pack::Unsigned>, pack_to<Pack::Unsigned>, pack_from<Pack::Unsigned>, nullptr, 0},
    {"bcd", pack_type<Pack::Signed>, pack_to<Pack::Signed>, pack_from<Pack::Signed>, nullptr, 0},
    {"ubc2dd", pack_type<Pack::TwoDigitBytes>, pack_to<Pack::TwoDigitBytes>, pack_from<Pack::TwoDigitBytes>, nullptr, 0},
};

}  // namespace

const CONV_GROUP PackNumConversions = {3, kPackNum};
