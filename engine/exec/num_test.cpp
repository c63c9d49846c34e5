// NUMERIC numbers: the encoding both ways, the binary fields, integers and doubles, order,
// exact addition and the precision check.
#include "engine/exec/num.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "head/trap.h"

namespace {

// These tests pin the exact bytes that the NUM functions write as well as the values they stand
// for. Inputs come from decimal text through num() or from raw hex through bytes_of(), and results
// are turned back into hex or text so that a failure prints readable values. Binary fields and
// arithmetic give normalised bytes, so their expected values go through normalised() first, while
// text and integer conversions are compared with their zero digits kept. Two tests check order and
// sums on random values against double and __int128 arithmetic. The tests share one piece of
// state, the process-wide decimal separator, and the test that changes it puts it back.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}
// NUM_Length leaves out the terminator, so one byte is added and every expected string has to end
// in 00.
std::string hex(const uint8_t* num) { return hex(num, NUM_Length(num) + 1); }

// Both failure codes, -1 and -2, come back as "invalid", so tests that care about the difference
// call NUM_FromChar themselves.
std::string num_hex(const char* text) {
    uint8_t n[NUM_MAX];
    if (NUM_FromChar(text, n) != 0) return "invalid";
    return hex(n);
}

std::string text_of(const uint8_t* num) {
    char t[NUM_TEXT_MAX];
    NUM_ToChar(num, t, sizeof t);
    return t;
}

// Each byte must be written with two hex digits, because p moves on by two after every match. The
// result is padded with zeros to NUM_MAX, so the value is terminated even if the text leaves out
// the final 00, but the real length is lost and callers must work it out from the text.
std::vector<uint8_t> bytes_of(const char* hexs) {
    std::vector<uint8_t> v;
    unsigned b;
    for (const char* p = hexs; std::sscanf(p, "%2x", &b) == 1;) {
        v.push_back(static_cast<uint8_t>(b));
        p += 2;
        while (*p == ' ') ++p;
    }
    v.resize(NUM_MAX, 0);
    return v;
}

// ASSERT_EQ can only be used in a function returning void, so a bad text is reported with
// EXPECT_EQ and the caller still gets a buffer. Its full NUM_MAX size leaves room for the extra
// byte that NUM_Negate may add.
std::vector<uint8_t> num(const char* text) {
    std::vector<uint8_t> v(NUM_MAX, 0);
    EXPECT_EQ(NUM_FromChar(text, v.data()), 0) << text;
    return v;
}

// The normalised form of a text's value: what binary fields and arithmetic give.
std::vector<uint8_t> normalised(const char* text) {
    std::vector<uint8_t> v = num(text);
    NUM_Normalise(v.data());
    return v;
}

// The text written back can differ from the input because every digit after the point is a
// base-100 digit and prints as two decimals: 1.5 is stored as the digits 1 and 50 and comes back
// as 1.50.
struct Encoding {
    const char* text;
    const char* hex;
    const char* back;   // the text form written from the bytes
};
// Worked example: 123456.789 splits into 12, 34, 56, 78 and 90 with e = 3, so byte 0 is 0x80 + 64
// + 3 = 0xC3 and the digits are stored plus one as 0d 23 39 4f 5b. For -5 the byte 0xC1 inverts to
// 0x3E, the digit becomes 101 - 5 = 0x60, and 0x66 marks the end.
const Encoding kEncodings[] = {
    {"5", "c1 06 00", "5"},
    {"1.5", "c1 02 33 00", "1.50"},
    {"0.05", "c0 06 00", "0.05"},
    {"-5", "3e 60 66 00", "-5"},
    {"0012", "c2 01 0d 00", "012"},      // leading zeros stay as a zero digit
    {"-12.50", "3e 59 33 66 00", "-12.50"},
    {"100", "c2 02 01 00", "100"},       // trailing zero digits stay
    {"-100", "3d 64 65 66 00", "-100"},
    {"1.500", "c1 02 33 01 00", "1.5000"},
    {"0.0005", "c0 01 06 00", "0.0005"},  // a leading fraction zero digit stays
    {"00.5", "c0 33 00", "0.50"},        // an integer part of zeros only is dropped
    {"0", "80 00", "0"},
    {"-0.00", "80 00", "0"},
    {"", "80 00", "0"},
    {".", "80 00", "0"},
    {"  +7.", "c1 08 00", "7"},
    {"123456.789", "c3 0d 23 39 4f 5b 00", "123456.7890"},
    {"-0.5", "3f 33 66 00", "-0.50"},
};

TEST(NumText, EncodesTheExamplesAndWritesThemBack) {
    for (const Encoding& c : kEncodings) {
        EXPECT_EQ(num_hex(c.text), c.hex) << c.text;
        // Decoding starts from the table's bytes and not from the encoder's output, so matching
        // errors in the two directions cannot cancel out.
        std::vector<uint8_t> b = bytes_of(c.hex);
        EXPECT_EQ(text_of(b.data()), c.back) << c.hex;
    }
}

// Integers keep their trailing zero digits; binary fields drop them.
TEST(NumEncoding, IntegersAndBinaryFieldsGiveTheFormatsBytes) {
    struct Int { int32_t n; const char* hex; };
    const Int ints[] = {
        {100, "c2 02 01 00"}, {-100, "3d 64 65 66 00"}, {5, "c1 06 00"}, {1000000, "c4 02 01 01 01 00"},
        {1234, "c2 0d 23 00"}, {0, "80 00"}, {-5, "3e 60 66 00"},
    };
    for (const Int& c : ints) {
        uint8_t n[NUM_MAX];
        NUM_FromLong(c.n, n);
        EXPECT_EQ(hex(n), c.hex) << c.n;
    }
    // In the signed case, ff 38 is -200, which scale 2 turns into -2.00. The zero decimals are
    // dropped, leaving the single digit 101 - 2 = 0x63 before the end marker.
    struct Field { const char* bytes; bool is_signed; int scale; const char* hex; };
    const Field fields[] = {
        {"00 64", false, 0, "c2 02 00"},          // 100
        {"0f", false, 1, "c1 02 33 00"},          // 1.5
        {"ff 38", true, 2, "3e 63 66 00"},        // -2.00
        {"00 05", false, 4, "bf 06 00"},          // 0.0005: no leading zero digit either
        {"27 10", false, 2, "c2 02 00"},          // 100.00
    };
    for (const Field& c : fields) {
        std::vector<uint8_t> f = bytes_of(c.bytes);
        // bytes_of pads its result, so the field length is taken from the text: "00 64" has 5
        // characters, and (5 + 1) / 3 gives 2 bytes.
        size_t len = (std::strlen(c.bytes) + 1) / 3;
        uint8_t n[NUM_MAX];
        ASSERT_EQ(c.is_signed ? NUM_FromBin(f.data(), len, c.scale, n) : NUM_FromUBin(f.data(), len, c.scale, n), 0);
        EXPECT_EQ(hex(n), c.hex) << c.bytes;
    }
}

TEST(NumText, RefusesWhatIsNotANumber) {
    // Blanks are accepted in front of a number, as "  +7." in the table above shows, but not
    // behind it or between sign and digits.
    const char* bad[] = {"1e5", "1.2.3", "12 ", "abc", "+-1", "1,5x", "- 1", "0x10"};
    uint8_t n[NUM_MAX];
    for (const char* t : bad) EXPECT_EQ(NUM_FromChar(t, n), -1) << t;
}

TEST(NumText, DigitLimitsKeepTheExponentOutOfTheZeroPattern) {
    uint8_t n[NUM_MAX];
    std::string d126(126, '7'), d127(127, '7'), d128(128, '7');
    // 126 digits make 63 base-100 digits, so byte 0 is 0x80 + 64 + 63 = 0xFF.
    EXPECT_EQ(NUM_FromChar(d126.c_str(), n), 0);
    EXPECT_EQ(n[0], 0xFF);   // e = 63, the largest exponent
    EXPECT_EQ(text_of(n), d126);
    // 127 integer digits would need e = 64, whose byte is the zero pattern 0x80: out of range.
    EXPECT_EQ(NUM_FromChar(d127.c_str(), n), -2);
    EXPECT_EQ(NUM_FromChar(("0" + d126).c_str(), n), 0);   // a leading zero is no digit of the value
    EXPECT_EQ(NUM_FromChar(("0." + d127).c_str(), n), 0);  // 127 fraction digits
    // One digit too many gives -1, unlike the -2 for an integer part that is too large. In the
    // next case the 1 before the point counts as well, making 128 digits.
    EXPECT_EQ(NUM_FromChar(("0." + d128).c_str(), n), -1);
    EXPECT_EQ(NUM_FromChar(("1." + d127).c_str(), n), -1);
    std::string tiny = "0." + std::string(126, '0') + "1";  // leading fraction zeros stay digits
    EXPECT_EQ(NUM_FromChar(tiny.c_str(), n), 0);
    EXPECT_EQ(n[0], 0xC0);
    // 127 decimals fill 64 base-100 digits. The last 1 is the first half of its pair and is stored
    // as 10, so the text gains a 128th decimal.
    EXPECT_EQ(text_of(n), tiny + "0");
}

TEST(NumText, EveryWrittenTextReadsBackToTheSameBytes) {
    const std::string d = std::string(127, '3');
    const std::string texts[] = {
        "0." + d,                              // 127 fraction digits: written with a 128th, a zero
        "0." + std::string(126, '0') + "7",
        std::string(126, '9'),
        "-" + std::string(124, '9'),
        "1." + std::string(125, '4'),
        "0012", "-12.5", "0.0005", "100",
    };
    for (const std::string& t : texts) {
        uint8_t a[NUM_MAX], b[NUM_MAX];
        ASSERT_EQ(NUM_FromChar(t.c_str(), a), 0) << t;
        std::string back = text_of(a);
        ASSERT_EQ(NUM_FromChar(back.c_str(), b), 0) << back;
        // The bytes are compared and not the texts, since a text may change on the way: 0012 is
        // written as 012, yet both encode to c2 01 0d 00.
        EXPECT_EQ(hex(a), hex(b)) << t;
    }
}

TEST(NumText, ValuesWhoseByteZeroWouldBeTheZeroPatternAreOutOfRange) {
    uint8_t n[NUM_MAX];
    // A negative value of 125 or 126 integer digits would have e = 63 and byte 0 = ~0xFF = 0x00.
    const std::string minus125 = "-1" + std::string(124, '0'), minus126 = "-" + std::string(126, '9');
    EXPECT_EQ(NUM_FromChar(minus125.c_str(), n), -2);
    EXPECT_EQ(NUM_FromChar(minus126.c_str(), n), -2);
    EXPECT_EQ(NUM_FromChar(("-" + std::string(124, '9')).c_str(), n), 0);
    // 124 digits give e = 62, so the positive byte 0 would be 0xFE and its complement is 0x01, the
    // lowest byte 0 a negative value can have.
    EXPECT_EQ(n[0], 0x01);
    // Positive, it fits; negated, it does not, and the value stays as it was.
    auto v = num(minus125.c_str() + 1);
    // Skipping the minus sign leaves 125 digits, which need 63 base-100 digits and so the largest
    // exponent.
    EXPECT_EQ(v[0], 0xFF);
    std::string before = hex(v.data());
    EXPECT_EQ(NUM_Negate(v.data()), -1);
    EXPECT_EQ(hex(v.data()), before);
    // A negative sum reaching e = 63 is refused, not turned into zero.
    std::string big = "-" + std::string(124, '9');
    uint8_t out[NUM_MAX];
    EXPECT_EQ(NUM_Add(num(big.c_str()).data(), num(big.c_str()).data(), out), -1);
    // Zero minus v is the negation of v, so the subtraction has to refuse the same value that
    // NUM_Negate refused.
    EXPECT_EQ(NUM_Subtract(num("0").data(), v.data(), out), -1);
}

TEST(NumArithmetic, OverLongOperandsNeverPassTheWorkArrays) {
    // 1 * 100^62 plus a value of 200 digits of weight down to 100^-263: the aligned sum spans
    // some 327 digits, which the result cuts to the format's room.
    std::vector<uint8_t> huge = bytes_of("ff 02 00");
    std::vector<uint8_t> wide(NUM_MAX + 64, 0);
    // 0x81 means e = -63, so the first digit of wide weighs 100^-64, far below the single digit of
    // huge.
    wide[0] = 0x81;
    for (int i = 1; i <= 200; ++i) wide[size_t(i)] = 0x33;
    uint8_t out[NUM_MAX];
    ASSERT_EQ(NUM_Add(huge.data(), wide.data(), out), 0);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_LE(NUM_Length(out), 252u);
    // The first digit of wide is the 127th place of the sum, within the room that is kept, so the
    // shortened result must still be greater than huge alone.
    EXPECT_EQ(NUM_Compare(out, huge.data()), 1);
    // An operand longer than the format allows is refused.
    std::vector<uint8_t> too_long(NUM_MAX + 64, 0);
    too_long[0] = 0xC1;
    // 300 digits with byte 0 and a terminator need 302 bytes, more than NUM_MAX, which is why this
    // buffer is larger. The long operand is tried once on each side.
    for (int i = 1; i <= 300; ++i) too_long[size_t(i)] = 0x33;
    EXPECT_EQ(NUM_Add(too_long.data(), wide.data(), out), -1);
    EXPECT_EQ(NUM_Subtract(huge.data(), too_long.data(), out), -1);
}

TEST(NumText, NegativeZeroAndNegation) {
    auto v = num("-5");
    NUM_Negate(v.data());
    EXPECT_EQ(hex(v.data()), "c1 06 00");
    NUM_Negate(v.data());
    EXPECT_EQ(hex(v.data()), "3e 60 66 00");
    auto z = num("0");
    NUM_Negate(z.data());
    // Zero has no negative form. Inverting 0x80 would give 0x7F, which is not the zero pattern, so
    // the bytes must stay as they are.
    EXPECT_EQ(hex(z.data()), "80 00");
}

TEST(NumText, DecimalSeparatorIsTheConnectionsChoice) {
    char saved = NUM_DecSepChar();
    // The separator belongs to the whole process, so without this the tests that run later would
    // write their texts with a comma.
    ScopeExit restore([&] { NUM_SetDecSepChar(saved); });
    NUM_SetDecSepChar(',');
    auto v = num("1,5");
    EXPECT_EQ(text_of(v.data()), "1,50");
    EXPECT_EQ(hex(num("1.5").data()), hex(v.data()));   // '.' is always read
    NUM_SetDecSepChar('x');
    EXPECT_EQ(NUM_DecSepChar(), '.');
}

struct Bin {
    const char* field;
    bool is_signed;
    int scale;
    const char* value;   // NUM text of the expected value, or NULL for -1
};
// The same two bytes show the effect of the sign: ff 38 is 65336 unsigned, giving 653.36 at scale
// 2, and 65336 - 65536 = -200 signed, giving -2. The last row has nine bytes, one more than a
// field may have.
const Bin kFromBin[] = {
    {"ff 38", true, 2, "-2"},
    {"ff 38", false, 2, "653.36"},
    {"00 64", false, 0, "100"},
    {"0f", false, 1, "1.5"},
    {"80 00 00 00 00 00 00 00", true, 0, "-9223372036854775808"},
    {"ff ff ff ff ff ff ff ff", false, 0, "18446744073709551615"},
    {"00 00", true, 3, "0"},
    {"01 02 03 04 05 06 07 08 09", false, 0, nullptr},
};

TEST(NumBinary, FieldsConvertExactly) {
    for (const Bin& c : kFromBin) {
        std::vector<uint8_t> f = bytes_of(c.field);
        size_t len = (std::strlen(c.field) + 1) / 3;
        uint8_t n[NUM_MAX];
        int rc = c.is_signed ? NUM_FromBin(f.data(), len, c.scale, n) : NUM_FromUBin(f.data(), len, c.scale, n);
        // A refused field has no defined result here, so n is not looked at.
        if (c.value == nullptr) {
            EXPECT_EQ(rc, -1) << c.field;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.field;
        EXPECT_EQ(hex(n), hex(normalised(c.value).data())) << c.field;   // no trailing zero digit
    }
}

TEST(NumBinary, WritesTruncatedTwosComplementFields) {
    // The value is multiplied by 10^scale and cut to an integer before it is written: 12.345 at
    // scale 2 becomes 1234, which is 04 d2. 70000 is 0x11170, so two bytes keep 11 70 and the
    // return code is still 0.
    struct Case { const char* value; int scale; size_t len; const char* field; };
    const Case cases[] = {
        {"1.5", 1, 2, "00 0f"},   {"-1.5", 1, 2, "ff f1"}, {"0", 2, 2, "00 00"},
        {"0.004", 2, 2, "00 00"}, {"12.345", 2, 4, "00 00 04 d2"}, {"-2", 2, 2, "ff 38"},
        {"70000", 0, 2, "11 70"},  // high-order bytes that do not fit are lost
        {"1.25", 1, 1, "0c"},
    };
    for (const Case& c : cases) {
        uint8_t f[8];
        EXPECT_EQ(NUM_ToBin(num(c.value).data(), c.scale, f, c.len), 0);
        EXPECT_EQ(hex(f, c.len), c.field) << c.value;
    }
}

TEST(NumIntegers, TruncateTowardZeroAndReportOverflow) {
    // On overflow the output still receives the low 32 bits: 10000000000000 less 2328 times 2^32
    // is 1316134912.
    struct Case { const char* text; int32_t value; int rc; };
    const Case cases[] = {
        {"12.99", 12, 0}, {"-12.99", -12, 0}, {"0.99", 0, 0}, {"2147483647", INT32_MAX, 0},
        {"-2147483648", INT32_MIN, 0}, {"2147483648", INT32_MIN, -1}, {"10000000000000", 1316134912, -1},
    };
    for (const Case& c : cases) {
        // 7 is not among the expected values, so a call that leaves the output untouched shows up.
        int32_t v = 7;
        EXPECT_EQ(NUM_ToLong(num(c.text).data(), &v), c.rc) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // INT32_MIN matters because its magnitude does not fit an int32_t.
    const int32_t ints[] = {0, 1, -1, 99, 100, -100, 12345678, INT32_MAX, INT32_MIN};
    for (int32_t i : ints) {
        uint8_t n[NUM_MAX];
        NUM_FromLong(i, n);
        EXPECT_EQ(text_of(n), std::to_string(i));
        EXPECT_EQ(hex(n), hex(num(std::to_string(i).c_str()).data()));
        int32_t back = 0;
        EXPECT_EQ(NUM_ToLong(n, &back), 0);
        EXPECT_EQ(back, i);
    }
}

TEST(NumDoubles, GoThroughTheirFifteenDigitText) {
    struct Case { double d; const char* value; };
    // A third is cut to fifteen threes by the text step, so the stored number is the decimal text
    // and not the exact binary value.
    const Case cases[] = {
        {1e5, "100000"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1.0 / 3, "0.333333333333333"},
        {1e20, "100000000000000000000"}, {1.5e-20, "0.000000000000000000015"}, {0.0, "0"},
    };
    for (const Case& c : cases) {
        uint8_t n[NUM_MAX];
        ASSERT_EQ(NUM_FromDouble(c.d, n), 0) << c.d;
        EXPECT_EQ(hex(n), hex(num(c.value).data())) << c.d;
    }
    uint8_t n[NUM_MAX];
    // 1e200 has 201 integer digits, beyond what the format can hold, whereas the tiny 1e-300 below
    // is no error and becomes zero.
    EXPECT_EQ(NUM_FromDouble(1e200, n), -1);
    EXPECT_EQ(NUM_FromDouble(std::numeric_limits<double>::quiet_NaN(), n), -1);
    EXPECT_EQ(NUM_FromDouble(1e-300, n), 0);
    EXPECT_EQ(hex(n), "80 00");

    double d = 0;
    EXPECT_EQ(NUM_ToDouble(num("-12.5").data(), &d), 0);
    EXPECT_EQ(d, -12.5);
    EXPECT_EQ(NUM_ToDouble(num("123456789012345").data(), &d), 0);
    EXPECT_EQ(NUM_ToDouble(num("12345678901234567").data(), &d), -1);
    // This number has 17 digits like the refused one above, but only ten of them stand before the
    // point, and it is accepted.
    EXPECT_EQ(NUM_ToDouble(num("1234567890.1234567").data(), &d), 0);

    char t[64];
    // The change to exponent form falls between 1e17, still written in full, and 1e18.
    EXPECT_EQ(NUM_DoubleText(1e18, t, sizeof t), 5);
    EXPECT_STREQ(t, "1e+18");
    NUM_DoubleText(1e17, t, sizeof t);
    EXPECT_STREQ(t, "100000000000000000");
    NUM_DoubleText(0.30000000000000004, t, sizeof t);
    EXPECT_STREQ(t, "0.3");
}

TEST(NumOrder, ComparesNumericallyWhateverTheEncoding) {
    // The zero digits need special handling. 0012 starts with c2 and 13 with c1, so plain byte
    // order would call 12 the larger; the zero first digit sends the pair to NUM_CompareSlow. In
    // -12.50 with an extra zero digit, 65 meets the end marker 66, and zero_tail finds that the
    // rest is only zeros.
    struct Case { const char* a; const char* b; int cmp; };   // hex when starting with '#'
    const Case cases[] = {
        {"1.5", "1.50", 0}, {"-1", "0", -1}, {"0012", "13", -1}, {"-5", "-5.5", 1},
        {"100", "99.999", 1}, {"0.05", "0.5", -1}, {"-0.05", "-0.5", 1}, {"7", "7", 0},
        {"#c1 02 33 01 00", "1.5", 0},     // an older value with a trailing zero digit
        {"#c2 01 0d 00", "12", 0},         // an older 0012
        {"#c2 01 0d 00", "13", -1},
        {"#00", "0", 0},                   // a leading zero byte is zero
        {"#3e 59 33 65 66 00", "-12.5", 0},
        {"#3e 59 33 65 66 00", "-12.49", -1},
    };
    for (const Case& c : cases) {
        auto a = c.a[0] == '#' ? bytes_of(c.a + 1) : num(c.a);
        auto b = c.b[0] == '#' ? bytes_of(c.b + 1) : num(c.b);
        EXPECT_EQ(NUM_Compare(a.data(), b.data()), c.cmp) << c.a << " " << c.b;
        // Swapping the operands must flip the sign of the result, which checks the branches for a
        // and for b alike.
        EXPECT_EQ(NUM_Compare(b.data(), a.data()), -c.cmp) << c.b << " " << c.a;
    }
}

TEST(NumOrder, NormalisedBytesSortLikeTheValues) {
    // The fixed seed makes every run use the same values, so a failure can be repeated.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> len(1, 6), digit(0, 9), sign(0, 2);
    auto random_text = [&] {
        std::string s = sign(rng) == 0 ? "-" : "";
        for (int i = len(rng); i > 0; --i) s += char('0' + digit(rng));
        s += '.';
        for (int i = len(rng); i > 0; --i) s += char('0' + digit(rng));
        return s;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string x = random_text(), y = random_text();
        auto a = normalised(x.c_str()), b = normalised(y.c_str());
        // The texts have at most 12 digits, few enough for a double to keep different values
        // apart, so the doubles can serve as the reference order.
        double dx = std::stod(x), dy = std::stod(y);
        int want = dx < dy ? -1 : (dx > dy ? 1 : 0);
        // strcmp fits because no byte before the terminator is zero and it compares as unsigned
        // char. The marker 0x66 puts short negatives in place: -5 is 3e 60 66 and -5.5 is 3e 60 33
        // 66, so -5 sorts higher.
        int bytes = std::strcmp(reinterpret_cast<const char*>(a.data()), reinterpret_cast<const char*>(b.data()));
        EXPECT_EQ(NUM_Compare(a.data(), b.data()), want) << x << " " << y;
        EXPECT_EQ(bytes < 0 ? -1 : (bytes > 0 ? 1 : 0), want) << x << " " << y;
    }
}

TEST(NumArithmetic, AddsAndSubtractsExactly) {
    struct Case { const char* a; const char* b; const char* sum; const char* diff; };
    // The rows cover carries into a new leading digit (99.99 + 0.01), results that collapse to
    // zero, borrows across many places, and operands whose digits do not overlap.
    const Case cases[] = {
        {"1.5", "1.5", "3", "0"},
        {"99.99", "0.01", "100", "99.98"},
        {"-5", "5", "0", "-10"},
        {"0.1", "0.2", "0.3", "-0.1"},
        {"100", "0.001", "100.001", "99.999"},
        {"-12.5", "-0.5", "-13", "-12"},
        {"0", "-7.25", "-7.25", "7.25"},
        {"123456789012345678901234567890", "1", "123456789012345678901234567891",
         "123456789012345678901234567889"},
        {"0.000000000000000000001", "1000000000000", "1000000000000.000000000000000000001",
         "-999999999999.999999999999999999999"},
    };
    for (const Case& c : cases) {
        uint8_t out[NUM_MAX];
        // The temporary vectors from num() live until the full expression ends, so their pointers
        // stay valid while NUM_Add runs.
        ASSERT_EQ(NUM_Add(num(c.a).data(), num(c.b).data(), out), 0);
        EXPECT_EQ(hex(out), hex(normalised(c.sum).data())) << c.a << " + " << c.b;
        ASSERT_EQ(NUM_Subtract(num(c.a).data(), num(c.b).data(), out), 0);
        EXPECT_EQ(hex(out), hex(normalised(c.diff).data())) << c.a << " - " << c.b;
    }
    std::string nines(126, '9');
    uint8_t out[NUM_MAX];
    // Adding 1 to 126 nines needs a 127th integer digit, which has no exponent.
    EXPECT_EQ(NUM_Add(num(nines.c_str()).data(), num("1").data(), out), -1);
}

// Decimal text of v / 10^scale.
std::string scaled_text(__int128 v, int scale) {
    bool neg = v < 0;
    // The magnitude is formed in unsigned arithmetic, where negating even the lowest __int128 is
    // well defined.
    unsigned __int128 m = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string d;
    do {
        d.insert(d.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m > 0);
    while (static_cast<int>(d.size()) <= scale) d.insert(d.begin(), '0');
    // Padding has left at least one digit before the point: -5 at scale 2 goes from "5" to "005",
    // then "0.05", and ends as "-0.05".
    if (scale > 0) d.insert(d.end() - scale, '.');
    return (neg ? "-" : "") + d;
}

TEST(NumArithmetic, SumsAgreeWithIntegerArithmeticOnRandomValues) {
    std::mt19937_64 rng(11);
    // Mixing short and long magnitudes gives operands whose exponents differ, so the digits have
    // to be aligned in many ways.
    const int64_t magnitudes[] = {9, 999, 99999999, 999999999999LL, 999999999999999999LL};
    for (int i = 0; i < 20000; ++i) {
        int64_t ma = magnitudes[rng() % 5], mb = magnitudes[rng() % 5];
        // The remainder lies in 0 to 2 * ma, so taking off ma gives a value from -ma to ma.
        int64_t a = static_cast<int64_t>(rng() % (2 * static_cast<uint64_t>(ma) + 1)) - ma;
        int64_t b = static_cast<int64_t>(rng() % (2 * static_cast<uint64_t>(mb) + 1)) - mb;
        int sa = static_cast<int>(rng() % 7), sb = static_cast<int>(rng() % 7);
        int s = sa > sb ? sa : sb;
        // p and q bring both values to the larger scale s. For 1.5 and 0.05, a = 15, p = 10, b = 5
        // and q = 1, so the sum is 155 at scale 2, or 1.55. Scaled values reach about 10^24, which
        // needs __int128.
        __int128 p = 1, q = 1;
        for (int k = sa; k < s; ++k) p *= 10;
        for (int k = sb; k < s; ++k) q *= 10;
        std::string ta = scaled_text(a, sa), tb = scaled_text(b, sb);
        std::string sum = scaled_text(a * p + b * q, s), diff = scaled_text(a * p - b * q, s);
        uint8_t out[NUM_MAX];
        ASSERT_EQ(NUM_Add(num(ta.c_str()).data(), num(tb.c_str()).data(), out), 0);
        ASSERT_EQ(hex(out), hex(normalised(sum.c_str()).data())) << ta << " + " << tb;
        ASSERT_EQ(NUM_Subtract(num(ta.c_str()).data(), num(tb.c_str()).data(), out), 0);
        ASSERT_EQ(hex(out), hex(normalised(diff.c_str()).data())) << ta << " - " << tb;
    }
    // Older, non-normalised operands take the general path and give normalised sums.
    auto old = bytes_of("c2 01 0d 01 00");   // 0012.00
    uint8_t out[NUM_MAX];
    ASSERT_EQ(NUM_Add(old.data(), num("0.5").data(), out), 0);
    // Both zero digits of the old operand must be gone from the sum, leaving c1 0d 33 00.
    EXPECT_EQ(hex(out), hex(normalised("12.5").data()));
}

TEST(NumPrecision, CutsDecimalsAndRefusesWhatDoesNotFit) {
    struct Case { const char* value; int prec; int scale; int rc; const char* after; };
    // The integer part may have prec - scale digits: 123.456 fits (5, 2) with three and is cut to
    // 123.45, but (4, 2) leaves room for two and the value is refused.
    const Case cases[] = {
        {"123.456", 5, 2, 0, "123.45"}, {"123.456", 4, 2, -1, "123.456"}, {"12.3", 3, 0, 0, "12"},
        {"-1.5", 2, 1, 0, "-1.5"},      {"0.55", 2, 2, 0, "0.55"},        {"1.55", 2, 2, -1, "1.55"},
        {"99999", 5, 0, 0, "99999"},    {"100000", 5, 0, -1, "100000"},   {"1.10", 3, 1, 0, "1.1"},
        {"-123.456", 5, 2, 0, "-123.45"},
    };
    for (const Case& c : cases) {
        auto v = num(c.value);
        EXPECT_EQ(NUM_CheckPrecScale(v.data(), c.prec, c.scale), c.rc) << c.value << " " << c.prec << "," << c.scale;
        // Comparing bytes also shows that a refused value was not rewritten: 100000 must keep its
        // two trailing zero digits.
        EXPECT_EQ(hex(v.data()), hex(num(c.after).data())) << c.value;
    }
}

}  // namespace
