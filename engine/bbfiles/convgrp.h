// convgrp.h - what the source files of the conversion library share: the built-in groups, the
// decimal separator, and the text procedures of fields with an implied decimal point that the
// digit-string and packed-decimal conversions both use. Not for callers outside the library.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/bbfiles/conv.h"

extern const CONV_GROUP NativeConversions;    // 8 entries
extern const CONV_GROUP IntegerConversions;   // 12
extern const CONV_GROUP FloatConversions;     // 6
extern const CONV_GROUP NumCharConversions;   // 14
extern const CONV_GROUP PackNumConversions;   // 3

namespace conv_detail {

// The locale's decimal separator, read once per process.
char sep();

// A decimal value text split into its parts: an optional sign, integer digits, fraction digits.
// Either part may be empty (".5" has no integer digits); a text without digits is zero, as for
// NUMERIC texts. Anything else in the text (blanks, a second separator, an exponent) makes it no
// number.
struct Decimal {
    bool negative = false;
    const char* int_digits = nullptr;
    int int_len = 0;
    const char* frac_digits = nullptr;
    int frac_len = 0;
};
inline bool split_decimal(const char* text, Decimal* out);

// The digits of a value scaled by 10^decimals: integer digits, then the fraction cut or padded
// with "0" to exactly decimals digits, leading zeros removed ("" for zero). -1 when more than cap
// digits would result.
int scaled_digits(const Decimal& d, int decimals, char* out, int cap);

// Reading a field with an implied decimal point, from its characters (nchars of them, any bytes)
// and sign: the decimal text (when decimals > 0 or the field's digit count is above 9) or the
// 32-bit integer. decimals are 0-31 and nchars at most 31.
int implied_to_sql(const char* digits, int nchars, int count, int decimals, bool negative, void* value);
// Writing one: the value's digits padded to exactly count characters (NUL-terminated in out,
// which holds count + 1) and its sign (false for zero); -1 when the value does not fit or is no
// number.
int implied_from_sql(const void* value, int count, int decimals, char* out, bool* negative);

// CurrentCentury: the century of two-digit years, taken once per process from the environment
// (-1 until then); tests set it to try other centuries.
int& current_century();

// Whether the value of an implied-decimal field of count digits travels as text.
inline bool implied_is_text(int count, int decimals) { return decimals > 0 || count > 9; }

// ---- inline part (on the path of every digit-string and packed write)

inline bool split_decimal(const char* text, Decimal* out) {
    const char s = sep();
    const char* p = text;
    *out = Decimal{};
    if (*p == '-' || *p == '+') out->negative = *p++ == '-';
    out->int_digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    out->int_len = static_cast<int>(p - out->int_digits);
    if (*p == s || *p == '.') {
        out->frac_digits = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        out->frac_len = static_cast<int>(p - out->frac_digits);
    }
    return *p == '\0';
}

}  // namespace conv_detail
