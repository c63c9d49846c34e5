// Random values through every digit-string, integer and packed conversion at each valid length
// and number of decimals: a value the field can hold is written (FromSQL) with the bytes that a
// small encoder below makes from the field formats' own rules (overpunch lists, nibble packing,
// byte orders) and reads back (ToSQL) as the same number; a value the field cannot hold is
// refused and leaves the field byte for byte unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "engine/bbfiles/conv.h"
#include "engine/exec/num.h"
#include "tests/support/conv_cases.h"

namespace {

// The tests walk a table of conversion names, every field length and every number of decimals, and
// build a value text and its expected field bytes from the same digits or integer. signed_digits,
// packed and binary make those bytes without calling the conversions under test. round_trip then
// writes the value, compares the field and reads it back. An empty expected string tells it that
// the write must be refused. The draws come from one generator in the fixture with a fixed seed,
// so a failing value turns up again on the next run.
constexpr int kPerShape = 12;   // values for each conversion, length and decimals

// ---- the encoder -------------------------------------------------------------------------------

enum class Sign { None, AsciiL, AsciiT, EbcdicL, EbcdicT, SepL, SepT };

// count digits (zero-padded) with the sign convention applied.
std::string signed_digits(std::string digits, bool neg, Sign s) {
    // Indexed by the digit's value, so position 3 gives 'C' for +3 and 'L' for -3. With EbcdicT,
    // "123" becomes "12C" when positive and "12L" when negative.
    static const char pos_list[] = "{ABCDEFGHI", neg_list[] = "}JKLMNOPQR";
    // A positive digit stays as it is. A negative one moves up by 0x40, so '3' (0x33) becomes 's'
    // (0x73).
    auto ascii = [&](char& c) { if (neg) c = static_cast<char>(c + 0x40); };
    auto ebcdic = [&](char& c) { c = (neg ? neg_list : pos_list)[c - '0']; };
    switch (s) {
    case Sign::None: break;
    case Sign::AsciiL: ascii(digits.front()); break;
    case Sign::AsciiT: ascii(digits.back()); break;
    case Sign::EbcdicL: ebcdic(digits.front()); break;
    case Sign::EbcdicT: ebcdic(digits.back()); break;
    // A separate sign lengthens the string by one, so the caller passes one digit fewer than the
    // field has bytes.
    case Sign::SepL: digits.insert(digits.begin(), neg ? '-' : '+'); break;
    case Sign::SepT: digits.push_back(neg ? '-' : '+'); break;
    }
    return digits;
}

// Bcd ends in a sign nibble, Ubcd holds two digits in a byte without a sign, and Ubc2dd holds a
// pair of digits as one binary number from 0 to 99.
enum class Pack { Bcd, Ubcd, Ubc2dd };

// The loops take characters in pairs, so Ubcd and Ubc2dd need an even number of digits and Bcd an
// odd number, which its sign nibble makes even.
std::string packed(const std::string& digits, bool neg, Pack p) {
    std::string out;
    if (p == Pack::Ubc2dd) {
        // "4207" gives the bytes 42 and 7, that is 0x2A 0x07.
        for (size_t i = 0; i < digits.size(); i += 2)
            out.push_back(static_cast<char>((digits[i] - '0') * 10 + (digits[i + 1] - '0')));
        return out;
    }
    std::string nibbles = digits;
    // The sign is stored as an offset from '0' like the digits, so the packing loop treats it the
    // same way. "123" negative becomes 0x12 0x3D, and positive 0x12 0x3C.
    if (p == Pack::Bcd) nibbles.push_back(static_cast<char>('0' + (neg ? 0xD : 0xC)));
    for (size_t i = 0; i < nibbles.size(); i += 2)
        out.push_back(static_cast<char>((nibbles[i] - '0') << 4 | (nibbles[i + 1] - '0')));
    return out;
}

// Two's complement of v in n bytes, high-order first or not.
std::string binary(__int128 v, int n, bool high_first) {
    std::string out(static_cast<size_t>(n), '\0');
    // Conversion to unsigned wraps modulo 2^128, which is two's complement, so the low n bytes are
    // right for negative values too: -2 in two bytes is FF FE with the high byte first.
    auto u = static_cast<unsigned __int128>(v);
    for (int i = 0; i < n; ++i, u >>= 8) out[static_cast<size_t>(high_first ? n - 1 - i : i)] = static_cast<char>(u & 0xFF);
    return out;
}

// ---- values ------------------------------------------------------------------------------------

class RandomValues : public ConvTest {
protected:
    // gtest builds a new fixture object for each test, so each one starts the same sequence
    // whatever ran before it.
    std::mt19937_64 rng{20261227};

    // Leading zeros and all-zero strings can come out, and callers must handle both.
    std::string random_digits(int k) {
        std::string s;
        for (int i = 0; i < k; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
        return s;
    }
    // The value text of a digit string scaled by 10^d.
    static std::string scaled_text(std::string digits, int d, bool neg) {
        while (static_cast<int>(digits.size()) < d + 1) digits.insert(digits.begin(), '0');
        // The padding above leaves at least one digit before the separator: "5" with d = 2 becomes
        // "005" and then 0.05.
        if (d > 0) digits.insert(digits.end() - d, GetDecimalSeparator());
        return (neg ? "-" : "") + digits;
    }
    // digits must not be longer than count, or the unsigned subtraction wraps to a huge length.
    static std::string pad(const std::string& digits, int count) {
        return std::string(static_cast<size_t>(count) - digits.size(), '0') + digits;
    }
    // Writes and reads back one value; expect_field empty means the value must be refused.
    void round_trip(const char* conv, int n, int d, const std::string& value, const std::string& expect_field) {
        const std::string what = std::string(conv) + " " + std::to_string(n) + "," + std::to_string(d) + " " + value;
        const int32_t t = type(conv, n, d);
        // A failed ASSERT leaves just this function, so the calling loops go on with the next
        // value.
        ASSERT_GT(t, 0) << what;
        // One byte more than the field, to show a write past its end. The random fill makes it
        // likely that a byte the conversion forgot to write shows as a difference.
        std::string field(static_cast<size_t>(n) + 1, '\0');
        for (char& c : field) c = static_cast<char>(rng());
        const std::string before = field;
        const int r = write(conv, value, field.data(), n, d);
        if (expect_field.empty()) {
            EXPECT_EQ(r, -1) << what;
            EXPECT_EQ(field, before) << what << ": the field changed";
            return;
        }
        ASSERT_EQ(r, 0) << what;
        EXPECT_EQ(shown_bytes(field.substr(0, static_cast<size_t>(n))), shown_bytes(expect_field)) << what;
        EXPECT_EQ(field.back(), before.back()) << what << ": wrote past the field";
        const std::string back = read(conv, field.data(), n, d);
        // Numbers are compared, not texts, because the value may carry leading zeros such as "007"
        // that the field cannot tell from padding.
        if (t == CONV_SQL_NUMERIC) {
            uint8_t a[NUM_MAX], b[NUM_MAX];
            ASSERT_EQ(NUM_FromChar(value.c_str(), a), 0) << what;
            ASSERT_EQ(NUM_FromChar(back.c_str(), b), 0) << what << " read " << back;
            EXPECT_EQ(NUM_Compare(a, b), 0) << what << " read " << back;
        } else {
            EXPECT_EQ(std::stoll(back), std::stoll(value)) << what;
        }
    }
};

TEST_F(RandomValues, DigitStringsAtEveryLengthAndScale) {
    struct Conv { const char* name; Sign sign; };
    const Conv convs[] = {{"uint_char", Sign::None},     {"int_charL", Sign::AsciiL},  {"int_charT", Sign::AsciiT},
                          {"int_charLE", Sign::EbcdicL}, {"int_charTE", Sign::EbcdicT}, {"int_charLS", Sign::SepL},
                          {"int_charTS", Sign::SepT}};
    for (const Conv& c : convs) {
        const bool sep = c.sign == Sign::SepL || c.sign == Sign::SepT;
        // A separate sign takes one byte, so those fields start at two bytes to leave room for a
        // digit.
        for (int n = sep ? 2 : 1; n <= CONV_MAX_DIGITS; ++n) {
            const int count = sep ? n - 1 : n;
            for (int d = 0; d <= count; ++d) {
                // Without decimals, up to 9 digits stay within 32 bits (999999999), while 10
                // digits may not. This flag decides whether the oversized value below must be
                // capped.
                const bool text = d > 0 || count > 9;
                for (int i = 0; i < kPerShape; ++i) {
                    const bool neg = c.sign != Sign::None && rng() % 2;
                    // Lengths run from 1 to count, so short values test the zero padding as well.
                    std::string digits = random_digits(1 + static_cast<int>(rng() % static_cast<unsigned>(count)));
                    const bool zero = digits.find_first_not_of('0') == std::string::npos;
                    const std::string value = text ? scaled_text(digits, d, neg) : (neg ? "-" : "") + digits;
                    // A zero written with a minus must be stored as positive: "-00" in a two-digit
                    // EbcdicT field is "0{".
                    round_trip(c.name, n, d, value, signed_digits(pad(digits, count), neg && !zero, c.sign));
                    // One digit more than the field holds.
                    std::string big = std::to_string(1 + rng() % 9) + random_digits(count);
                    // A capped value still has 10 digits, and this can happen just at count 9, so
                    // it stays one digit too long. Testing text first keeps long strings away from
                    // stoll, which throws when out of range.
                    if (!text && std::stoll(big) > INT32_MAX) big = "2147483647";
                    if (static_cast<int>(big.size()) > count)
                        round_trip(c.name, n, d, text ? scaled_text(big, d, neg) : (neg ? "-" : "") + big, "");
                }
            }
        }
    }
}

TEST_F(RandomValues, PackedDecimalAtEveryLengthAndScale) {
    struct Conv { const char* name; Pack pack; };
    for (const Conv& c : {Conv{"bcd", Pack::Bcd}, Conv{"ubcd", Pack::Ubcd}, Conv{"ubc2dd", Pack::Ubc2dd}}) {
        // The loop has no bound of its own. It ends at the break, when the digit count passes the
        // limit.
        for (int n = 1;; ++n) {
            // The sign nibble costs one digit: three bytes hold 5 digits in bcd and 6 in the
            // unsigned forms.
            const int count = c.pack == Pack::Bcd ? 2 * n - 1 : 2 * n;
            if (count > CONV_MAX_DIGITS) break;
            for (int d = 0; d <= count; ++d) {
                const bool text = d > 0 || count > 9;
                for (int i = 0; i < kPerShape; ++i) {
                    const bool neg = c.pack == Pack::Bcd && rng() % 2;
                    std::string digits = random_digits(1 + static_cast<int>(rng() % static_cast<unsigned>(count)));
                    const bool zero = digits.find_first_not_of('0') == std::string::npos;
                    const std::string value = text ? scaled_text(digits, d, neg) : (neg ? "-" : "") + digits;
                    round_trip(c.name, n, d, value, packed(pad(digits, count), neg && !zero, c.pack));
                    std::string big = std::to_string(1 + rng() % 9) + random_digits(count);
                    if (!text && std::stoll(big) > INT32_MAX) big = "2147483647";
                    if (static_cast<int>(big.size()) > count)
                        round_trip(c.name, n, d, text ? scaled_text(big, d, neg) : (neg ? "-" : "") + big, "");
                }
            }
        }
    }
}

TEST_F(RandomValues, BinaryIntegersAtEveryLengthAndScale) {
    struct Conv { const char* name; bool is_signed; int order; };   // order: 0 H, 1 L, 2 N
    const Conv convs[] = {{"UI", false, 0},    {"SI", true, 0},    {"UIL", false, 1},  {"SIL", true, 1},
                          {"UIN", false, 2},   {"SIN", true, 2},   {"uintH", false, 0}, {"intH", true, 0},
                          {"uintL", false, 1}, {"intL", true, 1},  {"uintN", false, 2}, {"intN", true, 2}};
    // The largest number of decimals tried for a field of n bytes. Index 0 is a filler, since n
    // starts at 1.
    const int capacity[9] = {0, 3, 5, 7, 9, 11, 15, 17, 19};
    const __int128 max19 = static_cast<__int128>(9999999999999999999ull);
    for (const Conv& c : convs) {
        const bool high = c.order == 0 || (c.order == 2 && std::endian::native == std::endian::big);
        for (int n = 1; n <= 8; ++n) {
            const int bits = 8 * n;
            // The limits are kept in 128 bits so that 2^64 - 1, and the values one beyond each
            // end, do not overflow here.
            const __int128 lo = c.is_signed ? -(static_cast<__int128>(1) << (bits - 1)) : 0;
            __int128 hi = c.is_signed ? (static_cast<__int128>(1) << (bits - 1)) - 1 : (static_cast<__int128>(1) << bits) - 1;
            if (hi > max19) hi = max19;   // texts of more than 19 digits are not written
            for (int d = 0; d <= capacity[n]; ++d) {
                // Signed fields up to 4 bytes and unsigned ones up to 3 fit a 32-bit integer,
                // while an unsigned 4-byte field reaches 4294967295.
                const bool text = d != 0 || n > (c.is_signed ? 4 : 3);
                // v is the unscaled integer the field stores, and d just places the separator: -5
                // with d = 2 is written as -0.05.
                auto value_of = [&](__int128 v) {
                    const bool neg = v < 0;
                    auto m = static_cast<unsigned __int128>(neg ? -v : v);
                    std::string digits;
                    // The do loop runs once even for zero, which gives "0" and not an empty text.
                    do digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10))), m /= 10;
                    while (m);
                    return text ? scaled_text(digits, d, neg) : (neg ? "-" : "") + digits;
                };
                for (int i = 0; i < kPerShape; ++i) {
                    const auto span = static_cast<unsigned __int128>(hi - lo) + 1;
                    // Two 64-bit draws are joined because the span of an 8-byte field can need
                    // more than 64 bits.
                    const unsigned __int128 r = (static_cast<unsigned __int128>(rng()) << 64 | rng()) % span;
                    const __int128 v = lo + static_cast<__int128>(r);
                    round_trip(c.name, n, d, value_of(v), binary(v, n, high));
                }
                // The ends of the range, and one beyond each.
                round_trip(c.name, n, d, value_of(lo), binary(lo, n, high));
                round_trip(c.name, n, d, value_of(hi), binary(hi, n, high));
                // Without text the value must itself fit 32 bits, so the step below a signed
                // 4-byte minimum is left out.
                if (text || lo - 1 >= INT32_MIN) round_trip(c.name, n, d, value_of(lo - 1), "");
                // When hi was cut to 19 nines, one more would still fit the 8 bytes, so no refusal
                // is expected and the case is skipped.
                if (hi < max19 && (text || hi + 1 <= INT32_MAX)) round_trip(c.name, n, d, value_of(hi + 1), "");
            }
        }
    }
}

}  // namespace
