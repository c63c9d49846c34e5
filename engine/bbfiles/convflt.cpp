// convflt.cpp - IEEE float fields of 4 or 8 bytes (group FloatConversions) in the machine's
// order (floatN), low-order first (floatL) or high-order first (floatH), and the scaled floats
// intfN, intfL, intfH that hold a number times 10^decimals and read as decimal text.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "common/log.h"
#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/convgrp.h"

namespace {

// Converts between 4- or 8-byte IEEE float fields and two value forms: a plain double, or decimal
// text for fields that hold a number already multiplied by 10^d. Reading goes through load, which
// undoes the byte order and widens to double; writing ends in store, which narrows and reorders.
// Each procedure checks width and decimals itself and returns -1 on a mismatch, so no call depends
// on an earlier one. The table at the end ties each field type name to its type, read and write
// procedures, with the byte order fixed as a template argument.
enum class Order { N, L, H };

bool reversed(Order o) {
    if (o == Order::N) return false;
    // On a little-endian machine L gives true != true, so no swap, and H gives false != true, so a
    // swap; a big-endian machine gets the opposite.
    return (o == Order::L) != (std::endian::native == std::endian::little);
}

// load and store copy n bytes through 8-byte buffers, so their callers must pass this check first.
bool width_ok(int32_t n) { return n == 4 || n == 8; }

// The field as a double (a 4-byte field widened).
double load(const void* field, int32_t n, Order o) {
    uint8_t b[8];
    // Working on a copy leaves the caller's field unswapped and lets it start at any alignment.
    std::memcpy(b, field, static_cast<size_t>(n));
    if (reversed(o))
        for (int i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    if (n == 4) {
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
    double d;
    std::memcpy(&d, b, 8);
    return d;
}

// The double in the field's width and order; false when it is not finite there.
bool store(double v, int32_t n, Order o, void* field) {
    uint8_t b[8];
    if (n == 4) {
        // The range is tested before the cast because narrowing a double beyond float's range is
        // undefined; 1e39 is refused here but fits an 8-byte field.
        if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return false;
        const auto f = static_cast<float>(v);
        std::memcpy(b, &f, 4);
    } else {
        if (!std::isfinite(v)) return false;
        std::memcpy(b, &v, 8);
    }
    if (reversed(o))
        for (int i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    std::memcpy(field, b, static_cast<size_t>(n));
    return true;
}

// ---- plain floats ----------------------------------------------------------------------------

int32_t float_type(int32_t n, int32_t d, int32_t* prec) {
    if (!width_ok(n)) return -1;
    // Decimals have no effect on a plain float: they are logged here and ignored by the read and
    // write procedures.
    if (d != 0) LOGMSG(nullptr, LOG_WRN, "Non zero NDec (%d) detected for %s data type", d, n == 4 ? "float" : "double");
    if (prec) *prec = 15;
    return CONV_SQL_DOUBLE;
}

// The value is an 8-byte double even when the field has 4 bytes.
template <Order O>
int float_to(const void* field, int32_t n, int32_t, void* value) {
    if (!width_ok(n)) return -1;
    const double v = load(field, n, O);
    std::memcpy(value, &v, sizeof v);
    return 0;
}

// When the value is not finite or too large for the width, the result is -1 and the field keeps
// its old bytes.
template <Order O>
int float_from(const void* value, int32_t n, int32_t, void* field) {
    if (!width_ok(n)) return -1;
    double v;
    std::memcpy(&v, value, sizeof v);
    char b[8];
    if (!store(v, n, O, b)) return -1;
    std::memcpy(field, b, static_cast<size_t>(n));
    return 0;
}

// ---- scaled floats ---------------------------------------------------------------------------

bool scaled_ok(int32_t n, int32_t d) { return width_ok(n) && d >= 0 && d <= 15; }

int32_t scaled_type(int32_t n, int32_t d, int32_t* prec) {
    if (!scaled_ok(n, d)) return -1;
    if (prec) *prec = 15;
    // NUMERIC because the value travels as text, unlike the plain floats.
    return CONV_SQL_NUMERIC;
}

// dbl_to_alpha: |v| rounded to a whole number, the last d digits behind the point.
int dbl_to_alpha(double v, int32_t d, char* text) {
    if (!std::isfinite(v)) return -1;
    // This bound keeps the number to 28 digits, so digits cannot overflow and the text needs at
    // most 31 bytes with sign, point and terminator.
    if (v > 1e27 || v < -1e27) {
        std::strcpy(text, "0.0");
        LOGMSG(nullptr, LOG_WRN, "Double value too large - converted to NULL");
        return -3;
    }
    // Zero itself is excluded, so it converts as an ordinary value and not as NULL.
    if (v != 0 && v > -1e-27 && v < 1e-27) {
        std::strcpy(text, "0.0");
        LOGMSG(nullptr, LOG_WRN, "Double value too small - converted to NULL");
        return -3;
    }
    char digits[48];
    // Padding to at least d digits keeps whole from going negative: with d = 2, 12345 becomes
    // "123.45" and 5 becomes "05", then ".05".
    const int len = std::snprintf(digits, sizeof digits, "%0*.0f", static_cast<int>(d), std::fabs(v));
    const int whole = len - d;
    int k = 0;
    if (v < 0) text[k++] = '-';
    std::memcpy(text + k, digits, static_cast<size_t>(whole));
    k += whole;
    text[k++] = '.';
    std::memcpy(text + k, digits + whole, static_cast<size_t>(d));
    k += d;
    text[k] = '\0';
    return 0;
}

template <Order O>
int scaled_to(const void* field, int32_t n, int32_t d, void* value) {
    if (!scaled_ok(n, d)) return -1;
    return dbl_to_alpha(load(field, n, O), d, static_cast<char*>(value));
}

// alpha_to_dbl: the integer digits joined with exactly d fraction digits, read as a double.
template <Order O>
int scaled_from(const void* value, int32_t n, int32_t d, void* field) {
    if (!scaled_ok(n, d)) return -1;
    conv_detail::Decimal dec;
    if (!conv_detail::split_decimal(static_cast<const char*>(value), &dec)) return -1;
    char digits[330];
    // Writing from digits + 1 keeps the first byte free for a minus sign. Fraction digits past d
    // are cut, not rounded: "1.239" with d = 2 gives "123".
    const int k = conv_detail::scaled_digits(dec, d, digits + 1, static_cast<int>(sizeof digits) - 2);
    if (k < 0) return -1;
    digits[0] = '-';
    const char* first = dec.negative ? digits : digits + 1;
    double v = 0;
    // Zero yields no digits, and from_chars would fail on an empty range; v then stays 0, without
    // a sign even for "-0.00".
    if (k > 0) {
        const auto r = std::from_chars(first, digits + 1 + k, v);
        if (r.ec != std::errc()) return -1;
    }
    char b[8];
    if (!store(v, n, O, b)) return -1;
    std::memcpy(field, b, static_cast<size_t>(n));
    return 0;
}

const CONV_INST kFloat[] = {
    {"floatN", float_type, float_to<Order::N>, float_from<Order::N>, nullptr, 0},
    {"floatL", float_type, float_to<Order::L>, float_from<Order::L>, nullptr, 0},
    {"floatH", float_type, float_to<Order::H>, float_from<Order::H>, nullptr, 0},
    {"intfN", scaled_type, scaled_to<Order::N>, scaled_from<Order::N>, nullptr, 0},
    {"intfL", scaled_type, scaled_to<Order::L>, scaled_from<Order::L>, nullptr, 0},
    {"intfH", scaled_type, scaled_to<Order::H>, scaled_from<Order::H>, nullptr, 0},
};

}  // namespace

// The count must match the rows of kFloat, as nothing derives it. The extern declaration in
// convgrp.h gives this const its external linkage.
const CONV_GROUP FloatConversions = {6, kFloat};
