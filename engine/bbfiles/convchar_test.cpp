// Digit-string numeric fields: the sign conventions (ASCII and EBCDIC overpunch, separate
// signs), implied and written decimal points, the SQL types and precisions announced, values
// that do not fit, and texts that begin with the separator.
#include <gtest/gtest.h>

#include "engine/bbfiles/conv.h"
#include "tests/support/conv_cases.h"

namespace {

using DigitStrings = ConvTest;

constexpr int32_t N = CONV_SQL_NUMERIC, I = CONV_SQL_INTEGER, D = CONV_SQL_DOUBLE;

TEST_F(DigitStrings, FieldsReadAndWriteBack) {
    const FieldCase cases[] = {
        // Implied decimal point.
        {"int_charL", 3, 0, "q23", I, 3, "-123"},
        {"int_charT", 3, 0, "12y", I, 3, "-129"},
        {"int_charL", 3, 0, "123", I, 3, "123"},
        {"int_charT", 3, 0, "123", I, 3, "123"},
        {"int_charTE", 3, 0, "12C", I, 3, "123"},
        {"int_charTE", 3, 0, "12L", I, 3, "-123"},
        {"int_charTE", 3, 0, "123", I, 3, "123", "12C"},   // writing always overpunches
        {"int_charLE", 3, 0, "J23", I, 3, "-123"},
        {"int_charLE", 3, 0, "{00", I, 3, "0"},
        {"int_charLE", 4, 0, "}000", I, 4, "0", "{000"},   // no negative zero in a field
        {"int_charTE", 10, 0, "000000000}", N, 10, "", "000000000{"},
        {"flt_charTE", 4, 2, "000}", N, 3, "", "000{"},
        {"int_charLS", 5, 0, "-0012", I, 4, "-12"},
        {"int_charLS", 5, 0, "+0012", I, 4, "12"},
        {"int_charLS", 5, 0, "00012", I, 4, "12", "+0012"},   // no sign: a digit of a positive value
        {"int_charTS", 5, 0, "0012-", I, 4, "-12"},
        {"int_charTS", 5, 0, "0012+", I, 4, "12"},
        {"int_charLS", 10, 0, "-123456789", I, 9, "-123456789"},
        {"int_charLS", 11, 0, "-0123456789", N, 10, "-123456789"},
        {"uint_char", 6, 0, ":00101", I, 6, "1000101", "ERR"},   // the date form of 1,000,000 + n
        {"uint_char", 5, 2, "01234", N, 5, "12.34"},
        {"uint_char", 5, 2, "00000", N, 5, "0.00"},
        {"uint_char", 5, 0, "00000", I, 5, "0"},
        {"uint_char", 2, 3, "12", N, 2, "0.012"},
        {"uint_char", 9, 0, "123456789", I, 9, "123456789"},
        {"uint_char", 10, 0, "1234567890", N, 10, "1234567890"},
        {"int_charT", 9, 2, "12345678y", N, 9, "-1234567.89"},
        {"uint_char", 31, 0, "1234567890123456789012345678901", N, 31, "1234567890123456789012345678901"},
        // Written decimal point.
        {"uflt_char", 6, 0, "003.25", D, 15, "3.25"},
        {"uflt_char", 6, 2, "0012.5", N, 5, "12.5"},
        {"uflt_char", 6, 2, "0000.5", N, 5, "0.5"},
        {"flt_charLS", 6, 1, "-001.5", N, 4, "-1.5"},
        {"flt_charTS", 6, 1, "001.5-", N, 4, "-1.5"},
        {"flt_charL", 5, 1, "p12.5", N, 4, "-12.5"},
        {"flt_charT", 5, 1, "12.5y", N, 4, "-12.59"},
        {"flt_charTE", 5, 1, "12.5}", N, 4, "-12.50", "012.N"},
        {"flt_charLE", 5, 0, "A2.25", D, 15, "12.25"},
        {"flt_charTS", 6, 0, "012.5+", D, 15, "12.5"},
    };
    for (const FieldCase& c : cases) check(c);
}

TEST_F(DigitStrings, ValuesWritten) {
    const WriteCase cases[] = {
        {"int_charTE", 3, 0, "5", "00E"},
        {"int_charTE", 3, 0, "-5", "00N"},
        {"int_charLS", 5, 0, "-12", "-0012"},
        {"int_charTS", 5, 0, "-12", "0012-"},
        {"int_charL", 4, 0, "-120", "p120"},
        {"uint_char", 4, 0, "12345", "", false},
        {"uint_char", 4, 0, "-7", "0007"},   // the magnitude
        {"int_charLS", 4, 0, "-1234", "", false},
        {"uint_char", 4, 1, "12.39", "0123"},   // surplus decimals are cut, not rounded
        {"uint_char", 12, 0, "123.45", "000000000123"},
        {"uint_char", 4, 2, "123.4", "", false},
        {"uflt_char", 5, 2, "3.14159", "3.141"},
        {"uflt_char", 6, 0, "3.25", "003.25"},
        {"uflt_char", 6, 2, "12.5", "0012.5"},   // the value's own decimals, not d
        {"uflt_char", 5, 2, "1234.5", "01234"},
        {"uflt_char", 5, 2, "12345.5", "", false},
        {"uflt_char", 5, 2, "123456", "", false},
        {"uflt_char", 5, 2, "12.00", "00012"},
        {"flt_charLS", 6, 1, "-1.5", "-001.5"},
        {"flt_charTS", 6, 1, "-1.5", "001.5-"},
        {"flt_charTE", 5, 1, "1.5", "001.E"},
        // A text that begins with the separator reads as if "0" stood before it.
        {"uint_char", 4, 2, ".5", "0050"},
        {"int_charLS", 5, 2, "-.5", "-0050"},
        {"uflt_char", 5, 2, ".5", "000.5"},
        {"flt_charTS", 5, 2, "-.25", "0.25-"},
        // A negative value whose sign position holds the separator cannot be overpunched.
        {"flt_charL", 2, 1, "-.5", "", false},
        // What is no number is refused.
        {"uint_char", 12, 0, "1e5", "", false},
        {"uint_char", 12, 0, "", "000000000000"},   // a text without digits is zero
        {"uflt_char", 6, 2, "1.2.3", "", false},
        {"int_charTS", 11, 0, " 12", "", false},
    };
    for (const WriteCase& c : cases) check(c);
}

TEST_F(DigitStrings, InitWritesZerosAndThePoint) {
    struct Case { const char* conv; int len, dec; const char* field; };
    const Case cases[] = {
        {"uint_char", 4, 2, "0000"}, {"int_charLS", 4, 0, "0000"}, {"uflt_char", 6, 2, "000.00"},
        {"flt_charLS", 6, 2, "000.00"}, {"flt_charTS", 6, 2, "00.000"}, {"uflt_char", 3, 0, "00."},
        {"flt_charTE", 2, 5, "00"},
    };
    for (const Case& c : cases) {
        char field[8] = "#######";
        ASSERT_EQ(CONV_Init(o.con, idx(c.conv), field, c.len, c.dec), 0);
        EXPECT_EQ(std::string(field, static_cast<size_t>(c.len)), c.field) << c.conv;
        EXPECT_EQ(field[c.len], '#');
    }
}

TEST_F(DigitStrings, LengthsBeyondTheWorkBufferAreRefused) {
    struct Case { const char* conv; int len, dec; };
    const Case cases[] = {{"uint_char", 32, 0}, {"int_charTS", 40, 2}, {"uflt_char", 32, 2},
                          {"uint_char", 0, 0}, {"int_charLS", 1, 0}, {"uint_char", 5, 32}, {"uint_char", 5, -1}};
    std::string field(64, '1');
    char value[128] = "12";
    for (const Case& c : cases) {
        EXPECT_EQ(type(c.conv, c.len, c.dec), -1) << c.conv << " " << c.len;
        EXPECT_EQ(CONV_ToSQL(o.con, idx(c.conv), field.data(), c.len, c.dec, value), -1) << c.conv << " " << c.len;
        EXPECT_EQ(CONV_FromSQL(o.con, idx(c.conv), value, c.len, c.dec, field.data()), -1) << c.conv << " " << c.len;
    }
    EXPECT_EQ(field, std::string(64, '1'));
    EXPECT_STREQ(value, "12");
}

}  // namespace
