// fieldenc.h - the tests' own encoder of fixed-layout record fields, written from the field
// formats' rules rather than from the conversion library, so that fixture files and expected
// bytes do not come from the code under test: blank-padded text (CHAR), zero-padded digit strings
// (uint_char), digit strings whose last digit carries the sign as an overpunch letter
// (int_charTE: "{A..I" positive, "}J..R" negative), binary integers high-order first (SI, UI),
// packed decimal with the sign nibble C or D last (bcd), and dates as digits by a format of
// CC, YY, MM and DD components. Header only.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fieldenc {

inline std::string text(const std::string& s, int n) {
    std::string out = s.substr(0, size_t(n));
    out.resize(size_t(n), ' ');
    return out;
}

// |v| in n digits, zero-padded on the left.
inline std::string digits(int64_t v, int n) {
    std::string d = std::to_string(v < 0 ? -v : v);
    return std::string(size_t(n) > d.size() ? size_t(n) - d.size() : 0, '0') + d;
}

// A scaled value (123.45 with 2 decimals is 12345) with a trailing overpunch sign.
inline std::string overpunch_trailing(int64_t scaled, int n) {
    static const char pos[] = "{ABCDEFGHI", neg[] = "}JKLMNOPQR";
    std::string d = digits(scaled, n);
    d.back() = (scaled < 0 ? neg : pos)[d.back() - '0'];
    return d;
}

// Two's complement, high-order byte first.
inline std::string binary_high_first(int64_t v, int n) {
    std::string out(size_t(n), '\0');
    auto u = static_cast<uint64_t>(v);
    for (int i = n - 1; i >= 0; --i, u >>= 8) out[size_t(i)] = char(u & 0xFF);
    return out;
}

// Packed decimal in n bytes: 2n - 1 digits, then the sign nibble (C positive, D negative).
inline std::string packed(int64_t scaled, int n) {
    std::string nib = digits(scaled, 2 * n - 1);
    nib.push_back(char('0' + (scaled < 0 ? 0xD : 0xC)));
    std::string out;
    for (size_t i = 0; i < nib.size(); i += 2) out.push_back(char(((nib[i] - '0') << 4) | (nib[i + 1] - '0')));
    return out;
}

// A date as digits by a format of CC, YY, MM, DD and literal characters ("CCYYMMDD", "DD/MM/YY").
inline std::string date(int y, int m, int d, const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size();) {
        const std::string two = format.substr(i, 2);
        if (two == "CC") out += digits(y / 100, 2);
        else if (two == "YY") out += digits(y % 100, 2);
        else if (two == "MM") out += digits(m, 2);
        else if (two == "DD") out += digits(d, 2);
        else {
            out += format[i++];
            continue;
        }
        i += 2;
    }
    return out;
}

}  // namespace fieldenc
