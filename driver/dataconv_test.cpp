// dataconv_test.cpp - value conversion: one table of source value, target type and expected
// result (text, integer, double or date fields), the pairs that are not offered, the parsing
// helpers, and the binding checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/valcodec.h"
#include "driver/dataconv.h"

using namespace qncli;

namespace {

// Runs the converter over source values laid out as the library would hold them and compares
// readable strings. Bytes and Txt build a buffer with DC_SLACK spare bytes, DataConvert changes a
// copy of it in place, and Show turns the returned length and target type into text for the
// comparison. The parsing helpers and the binding checks are tested on their own, each from a
// table of inputs and expected results.
template <typename T>
std::string Bytes(T v) {
    std::string b(reinterpret_cast<const char*>(&v), sizeof v);
    b.resize(b.size() + DC_SLACK);
    return b;
}
// The C string ends at its first NUL, so a value built here cannot contain a zero byte. The
// explicit NUL and the slack are not part of the value, and each case gives the value's length
// separately.
std::string Txt(const char* s) {
    std::string b(s);
    b.push_back('\0');
    b.resize(b.size() + DC_SLACK);
    return b;
}

// The result shown as text, whatever its type, so one table holds every case.
std::string Show(const std::string& b, int32_t len, int16_t t) {
    // A negative length is the converter's refusal. It is checked first because the buffer then
    // holds no value of the target type.
    if (len < 0) return "(none)";
    switch (t) {
    case SQL_C_CHAR_CODE: return std::string(b.data(), static_cast<size_t>(len));
    case SQL_C_BINARY_CODE: return "bin:" + std::string(b.data(), static_cast<size_t>(len));
    // The letter in front names the type that was read, so a case fails if the right number
    // arrives under the wrong target. The value is copied out because the string's storage
    // promises no alignment for it.
    case SQL_C_LONG_CODE: { int32_t v; std::memcpy(&v, b.data(), 4); return "L" + std::to_string(v); }
    case SQL_C_SHORT_CODE: { int16_t v; std::memcpy(&v, b.data(), 2); return "S" + std::to_string(v); }
    case SQL_C_TINYINT_CODE: { int8_t v; std::memcpy(&v, b.data(), 1); return "T" + std::to_string(v); }
    // A bit is one byte, and the cast makes to_string print it as a number.
    case SQL_C_BIT_CODE: return "B" + std::to_string(static_cast<int>(b[0]));
    case CT_SBIGINT: { int64_t v; std::memcpy(&v, b.data(), 8); return "G" + std::to_string(v); }
    case SQL_C_DOUBLE_CODE: { double v; std::memcpy(&v, b.data(), 8); return "D" + std::to_string(v); }
    case SQL_C_FLOAT_CODE: { float v; std::memcpy(&v, b.data(), 4); return "F" + std::to_string(v); }
    // Fields are printed without padding, which keeps this form apart from the text the converter
    // itself produces: 2024/2/29 here, 2024-02-29 there.
    case SQL_C_DATE_CODE: { VC_Date d; std::memcpy(&d, b.data(), 6); return std::to_string(d.year) + "/" + std::to_string(d.month) + "/" + std::to_string(d.day); }
    case SQL_C_TIME_CODE: { VC_Time d; std::memcpy(&d, b.data(), 6); return std::to_string(d.hour) + ":" + std::to_string(d.minute) + ":" + std::to_string(d.second); }
    case SQL_C_TIMESTAMP_CODE: {
        // The whole 16-byte record is copied, but its seventh field is not shown, so these cases
        // do not check it.
        VC_Timestamp d; std::memcpy(&d, b.data(), 16);
        return std::to_string(d.year) + "/" + std::to_string(d.month) + "/" + std::to_string(d.day) + " " +
               std::to_string(d.hour) + ":" + std::to_string(d.minute) + ":" + std::to_string(d.second);
    }
    default: return "?";
    }
}

TEST(DataConvert, TableOfCases) {
    // len is the value's own length without NUL or slack, and sep is the decimal separator handed
    // to the converter. want is in the notation of Show.
    struct Case { std::string value; int32_t len; int16_t source; int16_t target; char sep; const char* want; };
    // The integer cases pin down narrowing as keeping low bits: 70000 - 65536 = 4464 for 16 bits
    // and 300 - 256 = 44 for 8 bits. The double cases pin down truncation toward zero, with -2.5
    // giving -2 and 2.9 giving 2. The large double shows the 15-digit limit, with zeros filling
    // the last three places.
    const Case cases[] = {
        {Bytes(1234.5), 8, SQL_C_DOUBLE_CODE, SQL_C_CHAR_CODE, '.', "1234.5"},
        {Bytes(1e20), 8, SQL_C_DOUBLE_CODE, SQL_C_CHAR_CODE, '.', "1e+20"},
        {Bytes(0.000001), 8, SQL_C_DOUBLE_CODE, SQL_C_CHAR_CODE, ',', "0,000001"},
        {Bytes(100.0), 8, SQL_C_DOUBLE_CODE, SQL_C_CHAR_CODE, '.', "100"},
        {Bytes(-0.25), 8, SQL_C_DOUBLE_CODE, SQL_C_CHAR_CODE, '.', "-0.25"},
        {Bytes(123456789012345678.0), 8, SQL_C_DOUBLE_CODE, SQL_C_CHAR_CODE, '.', "123456789012346000"},
        {Bytes(0.0), 8, SQL_C_DOUBLE_CODE, SQL_C_CHAR_CODE, '.', "0"},
        {Bytes(-2.5), 8, SQL_C_DOUBLE_CODE, SQL_C_LONG_CODE, '.', "L-2"},
        {Bytes(2.9), 8, SQL_C_DOUBLE_CODE, SQL_C_SHORT_CODE, '.', "S2"},
        {Txt("1999-12-31"), 10, SQL_C_CHAR_CODE, SQL_C_DATE_CODE, '.', "1999/12/31"},
        {Txt("1999-12-31"), 10, SQL_C_CHAR_CODE, SQL_C_TIME_CODE, '.', "0:0:0"},
        {Txt("2001-02-03 04:05:06"), 19, SQL_C_CHAR_CODE, SQL_C_TIMESTAMP_CODE, '.', "2001/2/3 4:5:6"},
        {Bytes(VC_Timestamp{2001, 2, 3, 4, 5, 6, 7}), 16, SQL_C_TIMESTAMP_CODE, SQL_C_CHAR_CODE, '.', "2001-02-03 04:05:06"},
        {Bytes(VC_Timestamp{2001, 2, 3, 4, 5, 6, 7}), 16, SQL_C_TIMESTAMP_CODE, SQL_C_DATE_CODE, '.', "2001/2/3"},
        {Bytes(VC_Timestamp{2001, 2, 3, 4, 5, 6, 7}), 16, SQL_C_TIMESTAMP_CODE, SQL_C_TIME_CODE, '.', "4:5:6"},
        {Bytes(VC_Date{2024, 2, 29}), 6, SQL_C_DATE_CODE, SQL_C_CHAR_CODE, '.', "2024-02-29"},
        {Bytes(VC_Date{2024, 2, 29}), 6, SQL_C_DATE_CODE, SQL_C_TIMESTAMP_CODE, '.', "2024/2/29 0:0:0"},
        {Bytes(VC_Time{23, 59, 1}), 6, SQL_C_TIME_CODE, SQL_C_CHAR_CODE, '.', "23:59:01"},
        {Bytes(int32_t{70000}), 4, SQL_C_LONG_CODE, SQL_C_SHORT_CODE, '.', "S4464"},
        {Bytes(int32_t{-7}), 4, SQL_C_LONG_CODE, SQL_C_CHAR_CODE, '.', "-7"},
        {Bytes(int32_t{300}), 4, SQL_C_LONG_CODE, SQL_C_TINYINT_CODE, '.', "T44"},
        {Bytes(int16_t{-3}), 2, SQL_C_SHORT_CODE, SQL_C_LONG_CODE, '.', "L-3"},
        {Bytes(int32_t{5}), 4, SQL_C_LONG_CODE, SQL_C_DOUBLE_CODE, '.', "D5.000000"},
        {Txt("  --5"), 5, SQL_C_CHAR_CODE, SQL_C_LONG_CODE, '.', "L5"},
        {Txt("-+-12abc"), 8, SQL_C_CHAR_CODE, SQL_C_LONG_CODE, '.', "L12"},
        {Txt("1,5"), 3, SQL_C_CHAR_CODE, SQL_C_DOUBLE_CODE, '.', "D1.500000"},
        {Txt("1.5"), 3, SQL_C_CHAR_CODE, SQL_C_FLOAT_CODE, ',', "F1.500000"},
        {Txt("9000000000"), 10, SQL_C_CHAR_CODE, CT_SBIGINT, '.', "G9000000000"},
        {Bytes(int32_t{-1}), 4, SQL_C_LONG_CODE, CT_SBIGINT, '.', "G-1"},
        {Bytes(int32_t{2}), 4, SQL_C_LONG_CODE, SQL_C_BIT_CODE, '.', "B1"},
        {Txt("0"), 1, SQL_C_CHAR_CODE, SQL_C_BIT_CODE, '.', "B0"},
        {Txt("\x01\xAB"), 2, SQL_C_BINARY_CODE, SQL_C_CHAR_CODE, '.', "01AB"},
        {Txt("raw"), 3, SQL_C_CHAR_CODE, SQL_C_BINARY_CODE, '.', "bin:raw"},
        // pairs that are not offered
        {Bytes(int32_t{1}), 4, SQL_C_LONG_CODE, SQL_C_DATE_CODE, '.', "(none)"},
        {Bytes(VC_Date{2024, 1, 1}), 6, SQL_C_DATE_CODE, SQL_C_LONG_CODE, '.', "(none)"},
        {Bytes(VC_Date{2024, 1, 1}), 6, SQL_C_DATE_CODE, SQL_C_TIME_CODE, '.', "(none)"},
        {Bytes(VC_Time{1, 2, 3}), 6, SQL_C_TIME_CODE, SQL_C_DATE_CODE, '.', "(none)"},
        {Bytes(int32_t{1}), 4, 12345, SQL_C_CHAR_CODE, '.', "(none)"},
        {Bytes(int32_t{1}), 4, SQL_C_LONG_CODE, CT_WCHAR, '.', "(none)"},
    };
    for (const Case& c : cases) {
        // The conversion overwrites its buffer and the table is const, so each case works on its
        // own copy.
        std::string buf = c.value;
        const int32_t n = DataConvert(buf, c.len, c.target, c.source, c.sep);
        // The type codes are added to the failure message because the shown strings alone would
        // not tell which row failed.
        EXPECT_EQ(Show(buf, n, c.target), c.want) << "source " << c.source << " target " << c.target;
    }
}

// Calls the two parsers directly, without a buffer or type codes, so a failure here points at the
// parsing and not at the conversion around it.
TEST(DataConvert, TextHelpers) {
    struct L { const char* text; int64_t want; };
    // Each minus flips the sign and a plus leaves it: "--5" ends positive, while "+-+7x" has one
    // minus, stops at the x and gives -7. Text without digits gives 0.
    for (const L& c : {L{"42", 42}, L{"  -42", -42}, L{"--5", 5}, L{"+-+7x", -7}, L{"", 0}, L{"abc", 0}})
        EXPECT_EQ(StrToLong(c.text), c.want) << c.text;
    struct D { const char* text; double want; };
    // Both separators must give the same number, and a blank before the sign is skipped. "x" shows
    // that unreadable text yields 0 and not an error.
    for (const D& c : {D{"1.5", 1.5}, D{"1,5", 1.5}, D{" -2.25", -2.25}, D{"1e3", 1000.0}, D{"x", 0.0}})
        EXPECT_DOUBLE_EQ(StrToDouble(c.text), c.want) << c.text;
}

TEST(DataConvert, BindingChecks) {
    // resolved is the C type after the default has been filled in, and convertible is the answer
    // for that resolved type, not for the c given in the row.
    struct Case { int16_t sql; int16_t c; bool valid; int16_t resolved; bool convertible; };
    // The last three rows have an invalid SQL type and are still convertible, because a character
    // target is accepted for any SQL type. The two checks are therefore independent, and a caller
    // needs both.
    const Case cases[] = {
        {12, CT_DEFAULT, true, SQL_C_CHAR_CODE, true},
        {4, CT_DEFAULT, true, SQL_C_LONG_CODE, true},
        {8, CT_DEFAULT, true, SQL_C_DOUBLE_CODE, true},
        {-4, CT_DEFAULT, true, SQL_C_BINARY_CODE, true},
        {-7, CT_DEFAULT, true, SQL_C_BIT_CODE, true},
        {-5, CT_SBIGINT, true, CT_SBIGINT, true},
        {9, SQL_C_TIMESTAMP_CODE, true, SQL_C_TIMESTAMP_CODE, true},
        {9, SQL_C_TIME_CODE, true, SQL_C_TIME_CODE, false},
        {4, SQL_C_DATE_CODE, true, SQL_C_DATE_CODE, false},
        {12, CT_WCHAR, true, CT_WCHAR, false},
        {0, SQL_C_CHAR_CODE, false, SQL_C_CHAR_CODE, true},
        {13, SQL_C_CHAR_CODE, false, SQL_C_CHAR_CODE, true},
        {-8, SQL_C_CHAR_CODE, false, SQL_C_CHAR_CODE, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidSQLType(c.sql), c.valid) << c.sql;
        // The resolved type feeds the next check, so the default is replaced before convertibility
        // is asked. With CT_DEFAULT itself the answer would be true for every SQL type.
        const int16_t r = GetDefaultCType(c.sql, c.c);
        EXPECT_EQ(r, c.resolved) << c.sql;
        EXPECT_EQ(IsSQLConvertibleToC(c.sql, r), c.convertible) << c.sql << " " << c.c;
    }
}

}  // namespace
