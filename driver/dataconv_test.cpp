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

template <typename T>
std::string Bytes(T v) {
    std::string b(reinterpret_cast<const char*>(&v), sizeof v);
    b.resize(b.size() + DC_SLACK);
    return b;
}
std::string Txt(const char* s) {
    std::string b(s);
    b.push_back('\0');
    b.resize(b.size() + DC_SLACK);
    return b;
}

// The result shown as text, whatever its type, so one table holds every case.
std::string Show(const std::string& b, int32_t len, int16_t t) {
    if (len < 0) return "(none)";
    switch (t) {
    case VC_CHAR: return std::string(b.data(), static_cast<size_t>(len));
    case VC_BINARY: return "bin:" + std::string(b.data(), static_cast<size_t>(len));
    case VC_LONG: { int32_t v; std::memcpy(&v, b.data(), 4); return "L" + std::to_string(v); }
    case VC_SHORT: { int16_t v; std::memcpy(&v, b.data(), 2); return "S" + std::to_string(v); }
    case VC_TINYINT: { int8_t v; std::memcpy(&v, b.data(), 1); return "T" + std::to_string(v); }
    case VC_BIT: return "B" + std::to_string(static_cast<int>(b[0]));
    case CT_SBIGINT: { int64_t v; std::memcpy(&v, b.data(), 8); return "G" + std::to_string(v); }
    case VC_DOUBLE: { double v; std::memcpy(&v, b.data(), 8); return "D" + std::to_string(v); }
    case VC_FLOAT: { float v; std::memcpy(&v, b.data(), 4); return "F" + std::to_string(v); }
    case VC_DATE: { VC_Date d; std::memcpy(&d, b.data(), 6); return std::to_string(d.year) + "/" + std::to_string(d.month) + "/" + std::to_string(d.day); }
    case VC_TIME: { VC_Time d; std::memcpy(&d, b.data(), 6); return std::to_string(d.hour) + ":" + std::to_string(d.minute) + ":" + std::to_string(d.second); }
    case VC_TIMESTAMP: {
        VC_Timestamp d; std::memcpy(&d, b.data(), 16);
        return std::to_string(d.year) + "/" + std::to_string(d.month) + "/" + std::to_string(d.day) + " " +
               std::to_string(d.hour) + ":" + std::to_string(d.minute) + ":" + std::to_string(d.second);
    }
    default: return "?";
    }
}

TEST(DataConvert, TableOfCases) {
    struct Case { std::string value; int32_t len; int16_t source; int16_t target; char sep; const char* want; };
    const Case cases[] = {
        {Bytes(1234.5), 8, VC_DOUBLE, VC_CHAR, '.', "1234.5"},
        {Bytes(1e20), 8, VC_DOUBLE, VC_CHAR, '.', "1e+20"},
        {Bytes(0.000001), 8, VC_DOUBLE, VC_CHAR, ',', "0,000001"},
        {Bytes(100.0), 8, VC_DOUBLE, VC_CHAR, '.', "100"},
        {Bytes(-0.25), 8, VC_DOUBLE, VC_CHAR, '.', "-0.25"},
        {Bytes(123456789012345678.0), 8, VC_DOUBLE, VC_CHAR, '.', "123456789012346000"},
        {Bytes(0.0), 8, VC_DOUBLE, VC_CHAR, '.', "0"},
        {Bytes(-2.5), 8, VC_DOUBLE, VC_LONG, '.', "L-2"},
        {Bytes(2.9), 8, VC_DOUBLE, VC_SHORT, '.', "S2"},
        {Txt("1999-12-31"), 10, VC_CHAR, VC_DATE, '.', "1999/12/31"},
        {Txt("1999-12-31"), 10, VC_CHAR, VC_TIME, '.', "0:0:0"},
        {Txt("2001-02-03 04:05:06"), 19, VC_CHAR, VC_TIMESTAMP, '.', "2001/2/3 4:5:6"},
        {Bytes(VC_Timestamp{2001, 2, 3, 4, 5, 6, 7}), 16, VC_TIMESTAMP, VC_CHAR, '.', "2001-02-03 04:05:06"},
        {Bytes(VC_Timestamp{2001, 2, 3, 4, 5, 6, 7}), 16, VC_TIMESTAMP, VC_DATE, '.', "2001/2/3"},
        {Bytes(VC_Timestamp{2001, 2, 3, 4, 5, 6, 7}), 16, VC_TIMESTAMP, VC_TIME, '.', "4:5:6"},
        {Bytes(VC_Date{2024, 2, 29}), 6, VC_DATE, VC_CHAR, '.', "2024-02-29"},
        {Bytes(VC_Date{2024, 2, 29}), 6, VC_DATE, VC_TIMESTAMP, '.', "2024/2/29 0:0:0"},
        {Bytes(VC_Time{23, 59, 1}), 6, VC_TIME, VC_CHAR, '.', "23:59:01"},
        {Bytes(int32_t{70000}), 4, VC_LONG, VC_SHORT, '.', "S4464"},
        {Bytes(int32_t{-7}), 4, VC_LONG, VC_CHAR, '.', "-7"},
        {Bytes(int32_t{300}), 4, VC_LONG, VC_TINYINT, '.', "T44"},
        {Bytes(int16_t{-3}), 2, VC_SHORT, VC_LONG, '.', "L-3"},
        {Bytes(int32_t{5}), 4, VC_LONG, VC_DOUBLE, '.', "D5.000000"},
        {Txt("  --5"), 5, VC_CHAR, VC_LONG, '.', "L5"},
        {Txt("-+-12abc"), 8, VC_CHAR, VC_LONG, '.', "L12"},
        {Txt("1,5"), 3, VC_CHAR, VC_DOUBLE, '.', "D1.500000"},
        {Txt("1.5"), 3, VC_CHAR, VC_FLOAT, ',', "F1.500000"},
        {Txt("9000000000"), 10, VC_CHAR, CT_SBIGINT, '.', "G9000000000"},
        {Bytes(int32_t{-1}), 4, VC_LONG, CT_SBIGINT, '.', "G-1"},
        {Bytes(int32_t{2}), 4, VC_LONG, VC_BIT, '.', "B1"},
        {Txt("0"), 1, VC_CHAR, VC_BIT, '.', "B0"},
        {Txt("\x01\xAB"), 2, VC_BINARY, VC_CHAR, '.', "01AB"},
        {Txt("raw"), 3, VC_CHAR, VC_BINARY, '.', "bin:raw"},
        // pairs that are not offered
        {Bytes(int32_t{1}), 4, VC_LONG, VC_DATE, '.', "(none)"},
        {Bytes(VC_Date{2024, 1, 1}), 6, VC_DATE, VC_LONG, '.', "(none)"},
        {Bytes(VC_Date{2024, 1, 1}), 6, VC_DATE, VC_TIME, '.', "(none)"},
        {Bytes(VC_Time{1, 2, 3}), 6, VC_TIME, VC_DATE, '.', "(none)"},
        {Bytes(int32_t{1}), 4, 12345, VC_CHAR, '.', "(none)"},
        {Bytes(int32_t{1}), 4, VC_LONG, CT_WCHAR, '.', "(none)"},
    };
    for (const Case& c : cases) {
        std::string buf = c.value;
        const int32_t n = DataConvert(buf, c.len, c.target, c.source, c.sep);
        EXPECT_EQ(Show(buf, n, c.target), c.want) << "source " << c.source << " target " << c.target;
    }
}

TEST(DataConvert, TextHelpers) {
    struct L { const char* text; int64_t want; };
    for (const L& c : {L{"42", 42}, L{"  -42", -42}, L{"--5", 5}, L{"+-+7x", -7}, L{"", 0}, L{"abc", 0}})
        EXPECT_EQ(StrToLong(c.text), c.want) << c.text;
    struct D { const char* text; double want; };
    for (const D& c : {D{"1.5", 1.5}, D{"1,5", 1.5}, D{" -2.25", -2.25}, D{"1e3", 1000.0}, D{"x", 0.0}})
        EXPECT_DOUBLE_EQ(StrToDouble(c.text), c.want) << c.text;
}

TEST(DataConvert, BindingChecks) {
    struct Case { int16_t sql; int16_t c; bool valid; int16_t resolved; bool convertible; };
    const Case cases[] = {
        {12, CT_DEFAULT, true, VC_CHAR, true},
        {4, CT_DEFAULT, true, VC_LONG, true},
        {8, CT_DEFAULT, true, VC_DOUBLE, true},
        {-4, CT_DEFAULT, true, VC_BINARY, true},
        {-7, CT_DEFAULT, true, VC_BIT, true},
        {-5, CT_SBIGINT, true, CT_SBIGINT, true},
        {9, VC_TIMESTAMP, true, VC_TIMESTAMP, true},
        {9, VC_TIME, true, VC_TIME, false},
        {4, VC_DATE, true, VC_DATE, false},
        {12, CT_WCHAR, true, CT_WCHAR, false},
        {0, VC_CHAR, false, VC_CHAR, true},
        {13, VC_CHAR, false, VC_CHAR, true},
        {-8, VC_CHAR, false, VC_CHAR, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidSQLType(c.sql), c.valid) << c.sql;
        const int16_t r = GetDefaultCType(c.sql, c.c);
        EXPECT_EQ(r, c.resolved) << c.sql;
        EXPECT_EQ(IsSQLConvertibleToC(c.sql, r), c.convertible) << c.sql << " " << c.c;
    }
}

}  // namespace
