// num.h - NUMERIC numbers in the engine's internal format NUM.
// NUMERIC and DECIMAL values live in this one variable-length form on the value stack, in row
// buffers of NUMERIC columns, in byte-code literals and in stored keys. The conversions (value
// conversion matrix, column layer, drivers) and the operators call these functions; the module
// owns the process-wide decimal separator of NUM texts.
//
// Format: byte 0 holds the sign (bit 7 set for positive values and zero) and the exponent e + 64
// (e = number of base-100 digits before the point, -63..63); then the base-100 digits, most
// significant first, stored as d + 1; then a zero byte. A negative value is the complement:
// byte 0 inverted, each digit stored as 101 - d, then the byte 102 and the zero byte. Zero is
// 0x80 0x00 (a single 0x00 byte is read as zero too).
//
// The encoding is not unique. The conversions from text and from integers keep the zero digits
// as written (100 from an integer is 0xC2 0x02 0x01 0x00, 0.0005 from text 0xC0 0x01 0x06 0x00),
// the conversion from binary fields and the arithmetic give the normalised form (no leading and
// no trailing zero digit: 100 is 0xC2 0x02 0x00). Stored values keep their bytes, so a file holds
// what the operations wrote. Whoever compares values compares them numerically (NUM_Compare);
// hashing goes over NUM_Normalise's form, so equal values meet whatever wrote them.
// A negative value may have at most 62 base-100 digits before the point (e = 63 would complement
// to the zero pattern 0x00), a positive one 63.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t NUM_MAX = 256;          // buffer size that holds any NUM with its terminator
constexpr size_t NUM_TEXT_MAX = 800;     // buffer size that holds the text form of any NUM
constexpr int NUM_MAX_TEXT_DIGITS = 127; // digits a NUMERIC text may have
constexpr int NUM_MAX_INT_DIGITS = 126;  // significant integer digits a NUMERIC may have

// Text. NUM_FromChar: 0, -1 for a text that is not a number or has too many digits, -2 for a
// number whose integer part the format cannot hold for its sign (out of range). What NUM_ToChar
// writes always reads back.
int NUM_FromChar(const char* text, uint8_t* num);
// Writes the text form (at most cap - 1 characters and a NUL); returns its length.
int NUM_ToChar(const uint8_t* num, char* text, size_t cap);

// Integers and doubles.
void NUM_FromLong(int32_t n, uint8_t* num);
int  NUM_ToLong(const uint8_t* num, int32_t* out);   // truncates; -1 (value wrapped) beyond 32 bits
int  NUM_FromDouble(double d, uint8_t* num);         // 0, or -1 (NaN, infinity, too large)
int  NUM_ToDouble(const uint8_t* num, double* out);  // 0, or -1 when too many digits for a double
// The 15-significant-digit plain text of a double that NUM_FromDouble reads (also the text of
// a double converted to CHAR). Returns the length; -1 for NaN or infinity.
int  NUM_DoubleText(double d, char* text, size_t cap);

// Big-endian binary fields of the business-language files (value = field / 10^scale).
int NUM_FromUBin(const uint8_t* bytes, size_t length, int scale, uint8_t* num);  // -1 beyond 8 bytes
int NUM_FromBin(const uint8_t* bytes, size_t length, int scale, uint8_t* num);   // two's complement
int NUM_ToBin(const uint8_t* num, int scale, uint8_t* field, size_t length);     // truncates; 0

// Negation in place (the buffer must have room for one byte more: use NUM_MAX buffers). 0, or
// -1 (value unchanged) when the negated value does not fit the format.
int  NUM_Negate(uint8_t* num);
// Numeric order: -1, 0 or 1. Normalised values compare by their bytes, inline below (the hot
// path of sorts and key comparisons); any other encoding goes through NUM_CompareSlow.
inline int NUM_Compare(const uint8_t* a, const uint8_t* b);
int  NUM_CompareSlow(const uint8_t* a, const uint8_t* b);
// Exact sum and difference; -1 when the result does not fit the format or an operand is longer
// than the format allows.
int  NUM_Add(const uint8_t* a, const uint8_t* b, uint8_t* out);
int  NUM_Subtract(const uint8_t* a, const uint8_t* b, uint8_t* out);
// Rewrites a value in normalised form (in place).
void NUM_Normalise(uint8_t* num);
// Length in bytes without the terminator.
size_t NUM_Length(const uint8_t* num);
bool NUM_IsZero(const uint8_t* num);
// Cuts decimals beyond scale (no rounding, in place) and returns 0; -1 (value unchanged) when
// the value does not fit NUMERIC(precision, scale).
int  NUM_CheckPrecScale(uint8_t* num, int precision, int scale);

// Decimal separator of NUM texts: '.' until a connect sets the locale's.
char GetDecimalSeparator();              // the locale's decimal point when ',' or '.', else '.'
char NUM_DecSepChar();
void NUM_SetDecSepChar(char c);          // ',' or '.'; anything else sets '.'

// ---- inline part of NUM_Compare

namespace num_detail {
// The bytes of x order like its value: zero as 0x80 0x00, or a first digit that is not zero.
inline bool byte_comparable(const uint8_t* x) {
    if (x[0] == 0x80) return x[1] == 0;
    if (x[0] == 0) return false;
    return (x[0] & 0x80) ? x[1] > 1 : (x[1] != 101 && x[1] != 102);
}
// From position i, x holds only zero digits up to its end marker.
inline bool zero_tail(const uint8_t* x, size_t i, bool neg) {
    const uint8_t zero = neg ? 101 : 1, end = neg ? 102 : 0;
    while (x[i] == zero) ++i;
    return x[i] == end;
}
}  // namespace num_detail

inline int NUM_Compare(const uint8_t* a, const uint8_t* b) {
    if (!num_detail::byte_comparable(a) || !num_detail::byte_comparable(b)) return NUM_CompareSlow(a, b);
    size_t i = 0;
    while (a[i] == b[i]) {
        if (a[i] == 0) return 0;
        ++i;
    }
    if (i > 0) {   // same sign and exponent: trailing zero digits of older values are no difference
        bool neg = !(a[0] & 0x80);
        const uint8_t end = neg ? 102 : 0;
        if (a[i] == end && num_detail::zero_tail(b, i, neg)) return 0;
        if (b[i] == end && num_detail::zero_tail(a, i, neg)) return 0;
    }
    return a[i] < b[i] ? -1 : 1;
}
