// convchar.cpp - digit-string numeric fields (group NumCharConversions): unsigned digits,
// digits whose first or last digit carries the sign as an ASCII or an EBCDIC-derived overpunch,
// digits with a separate sign in front or behind, the decimal point implied by the field's
// decimals (uint_char, int_char*) or written into the field (uflt_char, flt_char*).
#include <charconv>
#include <cstring>

#include "engine/bbfiles/conv.h"
#include "engine/bbfiles/convgrp.h"

namespace {

using conv_detail::sep;

enum class Sign { None, AsciiL, AsciiT, EbcdicL, EbcdicT, SepL, SepT };

constexpr char EBCDIC_positive_sign[] = "{ABCDEFGHI";
constexpr char EBCDIC_negative_sign[] = "}JKLMNOPQR";

bool separate(Sign s) { return s == Sign::SepL || s == Sign::SepT; }

// EBCDIC overpunch characters by code: 0 none, else the digit + 1, negative for the negative list.
struct EbcdicTable {
    int8_t v[256] = {};
    constexpr EbcdicTable() {
        for (int d = 0; d < 10; ++d) {
            v[static_cast<unsigned char>(EBCDIC_positive_sign[d])] = static_cast<int8_t>(d + 1);
            v[static_cast<unsigned char>(EBCDIC_negative_sign[d])] = static_cast<int8_t>(-(d + 1));
        }
    }
};
constexpr EbcdicTable kEbcdic;

// convert_from_ASCII_sign / convert_from_EBCDIC_sign: decodes the character in place; true for
// a negative digit.
bool convert_from_ASCII_sign(char* c) {
    if (*c >= 'p' && *c <= 'y') {
        *c = static_cast<char>(*c - 64);
        return true;
    }
    return false;
}
bool convert_from_EBCDIC_sign(char* c) {
    const int v = kEbcdic.v[static_cast<unsigned char>(*c)];
    if (v == 0) return false;
    *c = static_cast<char>('0' + (v < 0 ? -v : v) - 1);
    return v < 0;
}
// convert_to_ASCII_sign / convert_to_EBCDIC_sign: false when the position holds no digit.
bool convert_to_ASCII_sign(char* c, bool negative) {
    if (!negative) return true;
    if (*c < '0' || *c > '9') return false;
    *c = static_cast<char>(*c + 64);
    return true;
}
bool convert_to_EBCDIC_sign(char* c, bool negative) {
    if (*c < '0' || *c > '9') return false;
    *c = (negative ? EBCDIC_negative_sign : EBCDIC_positive_sign)[*c - '0'];
    return true;
}

// Takes the sign off the characters in buf (n of them): returns the sign, and in *chars how many
// characters carry the value.
bool take_sign(Sign s, char* buf, int n, int* chars) {
    *chars = n;
    switch (s) {
    case Sign::None: return false;
    case Sign::AsciiL: return convert_from_ASCII_sign(&buf[0]);
    case Sign::AsciiT: return convert_from_ASCII_sign(&buf[n - 1]);
    case Sign::EbcdicL: return convert_from_EBCDIC_sign(&buf[0]);
    case Sign::EbcdicT: return convert_from_EBCDIC_sign(&buf[n - 1]);
    case Sign::SepL:
        if (buf[0] == '+' || buf[0] == '-') {
            const bool neg = buf[0] == '-';
            buf[0] = '0';
            return neg;
        }
        return false;
    case Sign::SepT:
        if (buf[n - 1] == '+' || buf[n - 1] == '-') {
            const bool neg = buf[n - 1] == '-';
            buf[n - 1] = '\0';
            *chars = n - 1;
            return neg;
        }
        return false;
    }
    return false;
}

// Puts the sign onto w value characters in out and writes the n field bytes; false when an
// overpunch position holds no digit.
bool put_sign(Sign s, const char* digits, int w, bool negative, char* field) {
    char buf[CONV_WORK + 1];
    int off = s == Sign::SepL ? 1 : 0;
    std::memcpy(buf + off, digits, static_cast<size_t>(w));
    switch (s) {
    case Sign::None: break;
    case Sign::AsciiL: if (!convert_to_ASCII_sign(&buf[0], negative)) return false; break;
    case Sign::AsciiT: if (!convert_to_ASCII_sign(&buf[w - 1], negative)) return false; break;
    case Sign::EbcdicL: if (!convert_to_EBCDIC_sign(&buf[0], negative)) return false; break;
    case Sign::EbcdicT: if (!convert_to_EBCDIC_sign(&buf[w - 1], negative)) return false; break;
    case Sign::SepL: buf[0] = negative ? '-' : '+'; break;
    case Sign::SepT: buf[w] = negative ? '-' : '+'; break;
    }
    std::memcpy(field, buf, static_cast<size_t>(w + (separate(s) ? 1 : 0)));
    return true;
}

bool length_ok(Sign s, int32_t n) { return n >= (separate(s) ? 2 : 1) && n <= CONV_MAX_DIGITS; }
int digit_count(Sign s, int32_t n) { return separate(s) ? n - 1 : n; }

// ---- implied decimal point -------------------------------------------------------------------

template <Sign S>
int32_t int_type(int32_t n, int32_t d, int32_t* prec) {
    if (!length_ok(S, n) || d < 0 || d > CONV_MAX_DIGITS) return -1;
    const int count = digit_count(S, n);
    if (prec) *prec = count;
    return conv_detail::implied_is_text(count, d) ? CONV_SQL_NUMERIC : CONV_SQL_INTEGER;
}

template <Sign S>
int int_to(const void* field, int32_t n, int32_t d, void* value) {
    if (!length_ok(S, n) || d < 0 || d > CONV_MAX_DIGITS) return -1;
    char buf[CONV_WORK] = {};
    std::memcpy(buf, field, static_cast<size_t>(n));
    int chars;
    const bool neg = take_sign(S, buf, n, &chars);
    return conv_detail::implied_to_sql(buf, chars, digit_count(S, n), d, neg, value);
}

template <Sign S>
int int_from(const void* value, int32_t n, int32_t d, void* field) {
    if (!length_ok(S, n) || d < 0 || d > CONV_MAX_DIGITS) return -1;
    const int count = digit_count(S, n);
    // The digits go straight to their place; a leading separate sign goes before them.
    char out[CONV_WORK + 2];
    char* digits = out + (S == Sign::SepL ? 1 : 0);
    bool neg;
    if (conv_detail::implied_from_sql(value, count, d, digits, &neg) != 0) return -1;
    switch (S) {
    case Sign::None: break;
    case Sign::AsciiL: convert_to_ASCII_sign(&digits[0], neg); break;
    case Sign::AsciiT: convert_to_ASCII_sign(&digits[count - 1], neg); break;
    case Sign::EbcdicL: convert_to_EBCDIC_sign(&digits[0], neg); break;
    case Sign::EbcdicT: convert_to_EBCDIC_sign(&digits[count - 1], neg); break;
    case Sign::SepL: out[0] = neg ? '-' : '+'; break;
    case Sign::SepT: digits[count] = neg ? '-' : '+'; break;
    }
    std::memcpy(field, out, static_cast<size_t>(n));
    return 0;
}

int zeros_init(void* field, int32_t n, int32_t) {
    if (n < 1) return -1;
    std::memset(field, '0', static_cast<size_t>(n));
    return 0;
}

// ---- written decimal point -------------------------------------------------------------------

template <Sign S>
int32_t flt_type(int32_t n, int32_t d, int32_t* prec) {
    if (!length_ok(S, n) || d > CONV_MAX_DIGITS) return -1;
    if (d <= 0) {
        if (prec) *prec = 15;
        return CONV_SQL_DOUBLE;
    }
    if (prec) *prec = n - (separate(S) ? 2 : 1);
    return CONV_SQL_NUMERIC;
}

template <Sign S>
int flt_to(const void* field, int32_t n, int32_t d, void* value) {
    if (!length_ok(S, n) || d > CONV_MAX_DIGITS) return -1;
    char buf[CONV_WORK] = {};
    std::memcpy(buf, field, static_cast<size_t>(n));
    int chars;
    const bool neg = take_sign(S, buf, n, &chars);
    // alpha_to_dbl_or_num: leading zeros off, one kept before the separator.
    const char s = sep();
    int lead = 0;
    while (lead < chars && buf[lead] == '0' && !(lead + 1 < chars && buf[lead + 1] == s)) ++lead;
    char text[CONV_WORK + 2];
    int k = 0;
    if (neg && lead < chars && buf[lead] != '\0') text[k++] = '-';
    for (int i = lead; i < chars && buf[i] != '\0'; ++i) text[k++] = buf[i];
    text[k] = '\0';
    if (d > 0) {
        std::memcpy(value, text, static_cast<size_t>(k) + 1);
        return 0;
    }
    for (int i = 0; i < k; ++i)
        if (text[i] == s) text[i] = '.';
    double v = 0;
    std::from_chars(text, text + k, v);   // reading stops at the first character that is no number
    std::memcpy(value, &v, sizeof v);
    return 0;
}

// alpha_from_dbl_or_num: the value as at most w characters with a written separator.
template <Sign S>
int flt_from(const void* value, int32_t n, int32_t d, void* field) {
    if (!length_ok(S, n) || d > CONV_MAX_DIGITS) return -1;
    const int w = digit_count(S, n);
    char number[400];
    const char* text = static_cast<const char*>(value);
    if (d <= 0) {
        double v;
        std::memcpy(&v, value, sizeof v);
        const auto r = std::to_chars(number, number + sizeof number - 1, v, std::chars_format::fixed, 6);
        if (r.ec != std::errc()) return -1;   // not finite, or too long for any field
        *r.ptr = '\0';
        text = number;
    }
    conv_detail::Decimal dec;
    if (!conv_detail::split_decimal(text, &dec)) return -1;
    // Leading zeros and trailing fraction zeros go; a fraction of zeros only takes the separator.
    while (dec.int_len > 0 && *dec.int_digits == '0') ++dec.int_digits, --dec.int_len;
    while (dec.frac_len > 0 && dec.frac_digits[dec.frac_len - 1] == '0') --dec.frac_len;
    // Integer digits must fit with the separator inside the field; decimals beyond are cut.
    if (dec.int_len > w || (dec.frac_len > 0 && dec.int_len >= w)) return -1;
    char out[CONV_WORK + 1];
    int k = 0;
    for (int i = 0; i < dec.int_len; ++i) out[k++] = dec.int_digits[i];
    if (dec.frac_len > 0 && k < w) {
        out[k++] = sep();
        for (int i = 0; i < dec.frac_len && k < w; ++i) out[k++] = dec.frac_digits[i];   // cut, not rounded
        if (out[k - 1] == sep()) --k;
    }
    bool zero = true;
    for (int i = 0; i < k; ++i)
        if (out[i] >= '1' && out[i] <= '9') zero = false;
    const bool neg = S != Sign::None && dec.negative && !zero;
    char digits[CONV_WORK + 1];
    std::memset(digits, '0', static_cast<size_t>(w - k));
    std::memcpy(digits + (w - k), out, static_cast<size_t>(k));
    char bytes[CONV_WORK];
    if (!put_sign(S, digits, w, neg, bytes)) return -1;
    std::memcpy(field, bytes, static_cast<size_t>(n));
    return 0;
}

// n "0" with "." at n - d - 1 (n - d - 2 for a trailing separate sign); the Init routines write
// "." whatever the locale's separator.
template <int Back>
int point_init(void* field, int32_t n, int32_t d) {
    if (n < 1) return -1;
    char* f = static_cast<char*>(field);
    std::memset(f, '0', static_cast<size_t>(n));
    const int64_t at = static_cast<int64_t>(n) - d - Back;
    if (at >= 0 && at < n) f[at] = '.';
    return 0;
}

const CONV_INST kNumChar[] = {
    {"uint_char", int_type<Sign::None>, int_to<Sign::None>, int_from<Sign::None>, zeros_init, 0},
    {"int_charL", int_type<Sign::AsciiL>, int_to<Sign::AsciiL>, int_from<Sign::AsciiL>, zeros_init, 0},
    {"int_charT", int_type<Sign::AsciiT>, int_to<Sign::AsciiT>, int_from<Sign::AsciiT>, zeros_init, 0},
    {"int_charLE", int_type<Sign::EbcdicL>, int_to<Sign::EbcdicL>, int_from<Sign::EbcdicL>, zeros_init, 0},
    {"int_charTE", int_type<Sign::EbcdicT>, int_to<Sign::EbcdicT>, int_from<Sign::EbcdicT>, zeros_init, 0},
    {"int_charLS", int_type<Sign::SepL>, int_to<Sign::SepL>, int_from<Sign::SepL>, zeros_init, 0},
    {"int_charTS", int_type<Sign::SepT>, int_to<Sign::SepT>, int_from<Sign::SepT>, zeros_init, 0},
    {"uflt_char", flt_type<Sign::None>, flt_to<Sign::None>, flt_from<Sign::None>, point_init<1>, 0},
    {"flt_charL", flt_type<Sign::AsciiL>, flt_to<Sign::AsciiL>, flt_from<Sign::AsciiL>, point_init<1>, 0},
    {"flt_charT", flt_type<Sign::AsciiT>, flt_to<Sign::AsciiT>, flt_from<Sign::AsciiT>, point_init<1>, 0},
    {"flt_charLE", flt_type<Sign::EbcdicL>, flt_to<Sign::EbcdicL>, flt_from<Sign::EbcdicL>, point_init<1>, 0},
    {"flt_charTE", flt_type<Sign::EbcdicT>, flt_to<Sign::EbcdicT>, flt_from<Sign::EbcdicT>, point_init<1>, 0},
    {"flt_charLS", flt_type<Sign::SepL>, flt_to<Sign::SepL>, flt_from<Sign::SepL>, point_init<1>, 0},
    {"flt_charTS", flt_type<Sign::SepT>, flt_to<Sign::SepT>, flt_from<Sign::SepT>, point_init<2>, 0},
};

}  // namespace

const CONV_GROUP NumCharConversions = {14, kNumChar};
