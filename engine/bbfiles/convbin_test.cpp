// Binary integer, float and packed-decimal fields: byte orders, two's complement (the most
// negative value included), values that travel as text, the range each field holds (a value
// outside it is refused and the field left alone), scaled floats and their NULL limits, packed
// nibbles and sign nibbles.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/bbfiles/conv.h"
#include "tests/support/conv_cases.h"

namespace {

using BinaryFields = ConvTest;

// Short names keep the tables below readable; they stand for the SQL type that a conversion is
// expected to announce.
constexpr int32_t N = CONV_SQL_NUMERIC, I = CONV_SQL_INTEGER, S = CONV_SQL_SMALLINT, D = CONV_SQL_DOUBLE;

// The type is chosen so that the whole range of the field fits: two unsigned bytes already need
// INTEGER, four need NUMERIC, and so does any field with decimals. The bytes hold the value
// without its point, so d2 04 in low-byte-first order is 0x04d2 = 1234, which with two decimals
// reads 12.34. Decimals may exceed the digits: 5 with three decimals is 0.005.
TEST_F(BinaryFields, IntegersReadAndWriteBack) {
    const FieldCase cases[] = {
        {"SIL", 2, 0, hexs("fe ff"), S, 5, "-2"},
        {"SI", 2, 0, hexs("ff fe"), S, 5, "-2"},
        {"intH", 2, 0, hexs("ff fe"), S, 5, "-2"},
        {"UIL", 2, 0, hexs("fe ff"), I, 5, "65534"},
        {"uintL", 1, 0, hexs("ff"), S, 3, "255"},
        {"SIL", 1, 0, hexs("ff"), S, 3, "-1"},
        {"SIL", 1, 0, hexs("80"), S, 3, "-128"},
        {"UI", 3, 0, hexs("01 02 03"), I, 7, "66051"},
        {"SIL", 3, 0, hexs("00 00 80"), I, 7, "-8388608"},
        {"UIL", 4, 0, hexs("ff ff ff ff"), N, 9, "4294967295"},
        {"SI", 4, 0, hexs("80 00 00 00"), I, 9, "-2147483648"},
        {"SI", 4, 0, hexs("7f ff ff ff"), I, 9, "2147483647"},
        {"SIL", 5, 0, hexs("ff ff ff ff ff"), N, 11, "-1"},
        {"SI", 6, 0, hexs("00 00 00 01 00 00"), N, 15, "65536"},
        {"UI", 7, 0, hexs("00 00 00 00 00 00 0a"), N, 17, "10"},
        // Texts of more than 19 digits are not written (the largest 8-byte values read only).
        {"UI", 8, 0, hexs("ff ff ff ff ff ff ff ff"), N, 19, "18446744073709551615", "ERR"},
        {"UI", 8, 0, hexs("8a c7 23 04 89 e7 ff ff"), N, 19, "9999999999999999999"},
        {"SI", 8, 0, hexs("80 00 00 00 00 00 00 00"), N, 19, "-9223372036854775808"},
        {"SIL", 8, 0, hexs("ff ff ff ff ff ff ff 7f"), N, 19, "9223372036854775807"},
        // The most negative value of a field reads as such, not as 0.
        {"SIL", 2, 0, hexs("00 80"), S, 5, "-32768"},
        {"SIL", 2, 2, hexs("d2 04"), N, 5, "12.34"},
        {"SIL", 2, 2, hexs("2e fb"), N, 5, "-12.34"},
        {"UIL", 1, 1, hexs("7b"), N, 3, "12.3"},
        {"UIL", 1, 3, hexs("05"), N, 3, "0.005"},
        {"UIL", 2, 0, hexs("00 00"), I, 5, "0"},
        {"SIL", 4, 2, hexs("00 00 00 00"), N, 9, "0.00"},
    };
    for (const FieldCase& c : cases) check(c);
}

// The field bytes are copied from host variables instead of being spelled out, so the expected
// bytes follow the byte order of the machine that runs the test. 0x1234 is 4660 either way.
TEST_F(BinaryFields, MachineOrderIsTheHostsOrder) {
    const uint16_t u = 0x1234;
    const int32_t s = -70000;
    std::string f2(2, '\0'), f4(4, '\0');
    std::memcpy(f2.data(), &u, 2);
    std::memcpy(f4.data(), &s, 4);
    check(FieldCase{"UIN", 2, 0, f2, I, 5, "4660"});
    check(FieldCase{"uintN", 2, 0, f2, I, 5, "4660"});
    check(FieldCase{"SIN", 4, 0, f4, I, 9, "-70000"});
    check(FieldCase{"intN", 4, 0, f4, I, 9, "-70000"});
}

// The value is scaled by the decimals and then checked against the range: -.5 with two decimals
// becomes -50, stored as ce ff, while 327.68 becomes 32768 and exceeds a signed 2-byte field.
// Cutting comes before the sign check, so -0.4 fits an unsigned field as 0. Leading zeros do not
// count towards the limit of 19 digits.
TEST_F(BinaryFields, IntegersWritten) {
    const WriteCase cases[] = {
        {"SIL", 2, 2, "12.345", hexs("d2 04")},   // the third decimal is cut
        {"SIL", 2, 2, "-.5", hexs("ce ff")},
        {"UIL", 2, 0, "65535", hexs("ff ff")},
        {"SIL", 2, 0, "-32768", hexs("00 80")},
        {"SIL", 8, 0, "-9223372036854775808", hexs("00 00 00 00 00 00 00 80")},
        {"UI", 8, 0, "18446744073709551615", "", false},
        {"UIL", 4, 0, "-0.4", hexs("00 00 00 00")},
        {"UIL", 4, 1, "+7", hexs("46 00 00 00")},
        // Values the field cannot hold: refused, the field unchanged.
        {"UIL", 2, 0, "70000", "", false},
        {"UIL", 2, 0, "-5", "", false},
        {"UIL", 1, 0, "256", "", false},
        {"SIL", 1, 0, "128", "", false},
        {"SIL", 1, 0, "-129", "", false},
        {"SIL", 2, 0, "32768", "", false},
        {"SIL", 2, 0, "-32769", "", false},
        {"SI", 3, 0, "8388608", "", false},
        {"UIL", 4, 0, "4294967296", "", false},
        {"UIL", 4, 0, "-1", "", false},
        {"SI", 8, 0, "9223372036854775808", "", false},
        {"UI", 8, 0, "18446744073709551616", "", false},
        {"UI", 8, 0, "00000000000000000001", hexs("00 00 00 00 00 00 00 01")},
        {"SIL", 2, 2, "327.68", "", false},
        {"UIL", 4, 0, "12a", "", false},
    };
    for (const WriteCase& c : cases) check(c);
}

// The float conversions hand over the number itself, while the intf ones hold it multiplied by a
// power of ten: 12345.0 with two decimals reads 123.45. Their text has no zero before the
// separator and keeps the separator even without decimals, as in .05 and 7. with its point.
TEST_F(BinaryFields, FloatsReadAndWriteBack) {
    const FieldCase cases[] = {
        {"floatH", 4, 0, hexs("3f 80 00 00"), D, 15, "1"},
        {"floatL", 4, 0, hexs("00 00 80 3f"), D, 15, "1"},
        {"floatH", 8, 0, hexs("bf e0 00 00 00 00 00 00"), D, 15, "-0.5"},
        {"floatL", 8, 0, hexs("00 00 00 00 00 00 04 40"), D, 15, "2.5"},
        {"intfH", 8, 2, hexs("40 c8 1c 80 00 00 00 00"), N, 15, "123.45"},   // 12345.0
        {"intfH", 8, 2, hexs("40 14 00 00 00 00 00 00"), N, 15, ".05", hexs("40 14 00 00 00 00 00 00")},
        {"intfL", 4, 1, hexs("00 00 f6 42"), N, 15, "12.3"},   // 123.0f
        {"intfH", 8, 0, hexs("40 1c 00 00 00 00 00 00"), N, 15, "7."},
        {"intfH", 8, 2, hexs("c0 62 c0 00 00 00 00 00"), N, 15, "-1.50"},
        {"intfH", 8, 2, hexs("00 00 00 00 00 00 00 00"), N, 15, ".00"},
    };
    for (const FieldCase& c : cases) check(c);
    // For floatN the bytes come from a host variable, since its byte order is that of the machine.
    double v = 1.0;
    std::string f(8, '\0');
    std::memcpy(f.data(), &v, 8);
    check(FieldCase{"floatN", 8, 0, f, D, 15, "1"});
}

TEST_F(BinaryFields, ScaledFloatsBeyondTheirLimitsReadAsNull) {
    // Taking the log's size first limits the searches below to messages written by this test.
    const size_t mark = ApiTestEnv::Log().size();
    // The limits apply to the magnitude, so both signs are tried. A true zero is not too small;
    // the table above reads it as .00.
    for (double v : {2e27, -2e27}) EXPECT_EQ(read("intfN", &v, 8, 2), "NULL") << v;
    EXPECT_NE(ApiTestEnv::LogSince(mark).find("Double value too large - converted to NULL"), std::string::npos);
    for (double v : {1e-30, -1e-30}) EXPECT_EQ(read("intfN", &v, 8, 2), "NULL") << v;
    EXPECT_NE(ApiTestEnv::LogSince(mark).find("Double value too small - converted to NULL"), std::string::npos);
    // Infinity is an error and not NULL, unlike a finite value beyond the limit.
    double inf = 1.0 / 0.0;
    EXPECT_EQ(read("intfN", &inf, 8, 2), "ERR");
}

// Scaling happens first and the rest is cut: 12.34 with one decimal becomes 123.4 and is stored as
// 123.0. The range check looks at the scaled number in the field's own width, so a value that a
// double could hold is refused when it passes the largest 4-byte float, about 3.4e38.
TEST_F(BinaryFields, FloatsWritten) {
    const WriteCase cases[] = {
        {"floatH", 4, 0, "1", hexs("3f 80 00 00")},
        {"floatL", 8, 0, "-0.5", hexs("00 00 00 00 00 00 e0 bf")},
        {"intfL", 4, 1, "12.34", hexs("00 00 f6 42")},
        {"intfH", 8, 2, "-1.5", hexs("c0 62 c0 00 00 00 00 00")},
        {"intfH", 8, 2, ".5", hexs("40 49 00 00 00 00 00 00")},
        // Not finite in the field's width: refused.
        {"floatH", 4, 0, "1e300", "", false},
        {"intfH", 4, 15, "1000000000000000000000000000", "", false},
        {"intfH", 8, 2, "abc", "", false},
    };
    for (const WriteCase& c : cases) check(c);
}

// Only 4 and 8 bytes are accepted. The intf conversions take 0 to 15 decimals and refuse others,
// whereas the float conversions ignore decimals.
TEST_F(BinaryFields, FloatTypesAndTheirLengths) {
    struct Case { const char* conv; int len, dec, type; };
    const Case cases[] = {
        {"floatN", 4, 0, D}, {"floatH", 8, 3, D}, {"floatL", 2, 0, -1}, {"floatN", 16, 0, -1},
        {"intfN", 4, 15, N}, {"intfL", 8, 0, N}, {"intfH", 8, 16, -1}, {"intfN", 8, -1, -1}, {"intfN", 6, 2, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(type(c.conv, c.len, c.dec), c.type) << c.conv << " " << c.len << "," << c.dec;
    // Decimals on a plain float field do not change the type but leave a message in the log. Its
    // wording depends on the width: float for 4 bytes, double for 8.
    const size_t mark = ApiTestEnv::Log().size();
    type("floatN", 4, 2);
    type("floatH", 8, 1);
    const std::string log = ApiTestEnv::LogSince(mark);
    EXPECT_NE(log.find("Non zero NDec (2) detected for float data type"), std::string::npos) << log;
    EXPECT_NE(log.find("Non zero NDec (1) detected for double data type"), std::string::npos) << log;
}

// A bcd field of n bytes holds 2n - 1 digits and a sign nibble, so 16 bytes give 31 digits; ubcd
// holds 2n digits. Up to nine digits without decimals are INTEGER, more are NUMERIC. In ubc2dd
// each byte is a binary number for two digits: 0c 22 is 12 and 34, hence 1234. Reading accepts
// several positive signs, but writing produces c, so the bytes may differ after a round trip.
TEST_F(BinaryFields, PackedDecimalReadAndWriteBack) {
    const FieldCase cases[] = {
        {"bcd", 2, 0, hexs("12 3d"), I, 3, "-123"},
        {"bcd", 2, 0, hexs("12 3c"), I, 3, "123"},
        {"bcd", 2, 0, hexs("12 3f"), I, 3, "123", hexs("12 3c")},   // any other sign is positive
        {"bcd", 2, 0, hexs("00 00"), I, 3, "0", hexs("00 0c")},     // the empty field
        {"bcd", 3, 1, hexs("12 34 5d"), N, 5, "-1234.5"},
        {"bcd", 5, 0, hexs("12 34 56 78 9c"), I, 9, "123456789"},
        {"bcd", 6, 0, hexs("01 23 45 67 89 0d"), N, 11, "-1234567890"},
        {"bcd", 16, 2, hexs("12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 1c"), N, 31, "12345678901234567890123456789.01"},
        // ubcd: every nibble a digit, in both directions.
        {"ubcd", 2, 0, hexs("12 34"), I, 4, "1234"},
        {"ubcd", 3, 2, hexs("00 12 34"), N, 6, "12.34"},
        {"ubcd", 5, 0, hexs("12 34 56 78 90"), N, 10, "1234567890"},
        {"ubc2dd", 2, 0, hexs("0c 22"), I, 4, "1234"},
        {"ubc2dd", 3, 1, hexs("01 63 00"), N, 6, "1990.0"},
    };
    for (const FieldCase& c : cases) check(c);
}

// Missing digits are filled with zeros on the left: -1.5 with two decimals is 150, packed as 00 15
// 0d. The unsigned forms drop the sign without an error. For ubc2dd, 99.99 with one decimal is cut
// to 999, split into 09 and 99, and 99 is stored as 63.
TEST_F(BinaryFields, PackedDecimalWritten) {
    const WriteCase cases[] = {
        {"bcd", 2, 0, "45", hexs("04 5c")},
        {"bcd", 2, 0, "-45", hexs("04 5d")},
        {"bcd", 3, 2, "-1.5", hexs("00 15 0d")},
        {"bcd", 2, 0, "1234", "", false},
        {"ubcd", 2, 0, "-1234", hexs("12 34")},   // the magnitude
        {"ubcd", 2, 0, "12345", "", false},
        {"ubc2dd", 2, 0, "-1234", hexs("0c 22")},
        {"ubc2dd", 2, 1, "99.99", hexs("09 63")},
        {"ubc2dd", 1, 0, "100", "", false},
    };
    for (const WriteCase& c : cases) check(c);
}

// The packed limits follow from the 31 digits a field may hold: bcd with 17 bytes would need 33
// and ubcd with 16 bytes 32. The other rows try lengths, and one number of decimals, outside what
// the binary forms support.
TEST_F(BinaryFields, LengthsBeyondTheWorkBuffersAreRefused) {
    struct Case { const char* conv; int len, dec; };
    const Case cases[] = {{"bcd", 17, 0}, {"ubcd", 16, 0}, {"ubc2dd", 16, 0}, {"bcd", 0, 0},
                          {"UIL", 9, 0}, {"SI", 0, 0}, {"SIL", 4, -1}, {"floatN", 5, 0}, {"intfH", 2, 0}};
    // The buffer is longer than any length in the table, so a conversion that wrongly went ahead
    // would change bytes that the final comparison covers.
    std::string field(64, '\x11');
    char value[128] = "12";
    for (const Case& c : cases) {
        // All three routines must refuse on their own, because a caller may convert without asking
        // for the type first.
        EXPECT_EQ(type(c.conv, c.len, c.dec), -1) << c.conv << " " << c.len;
        EXPECT_EQ(CONV_ToSQL(o.con, idx(c.conv), field.data(), c.len, c.dec, value), -1) << c.conv << " " << c.len;
        EXPECT_EQ(CONV_FromSQL(o.con, idx(c.conv), value, c.len, c.dec, field.data()), -1) << c.conv << " " << c.len;
    }
    EXPECT_EQ(field, std::string(64, '\x11'));
    EXPECT_STREQ(value, "12");
    // These are the longest lengths still accepted, with 31 and 30 digits, one byte below the
    // refused ones.
    EXPECT_EQ(type("bcd", 16, 0), N);
    EXPECT_EQ(type("ubcd", 15, 0), N);
}

}  // namespace
