// GENERIC record fields through the column layer with the real conversion registry: fields
// become column values (integers, NUMERIC, dates with and without a format, timestamps) and
// column values become fields; NULL fields, empty dates, failing fields and refused values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/colconv.h"
#include "engine/api/tab.h"
#include "engine/api/types.h"
#include "head/codes.h"
#include "engine/bbfiles/conv.h"
#include "head/trap.h"
#include "tests/doubles/api_testenv.h"
#include "engine/bbfiles/gen.h"

namespace {

// Drives single record fields through COL_FromDS and COL_ToDS against a six-column table, one
// column per SQL type, and compares the result code and the value as one string such as "0 123".
// from() reads a field into a column and renders the column as text; to() fills the column first
// and then writes it into a field. Date and time layouts live in the fields array, which SetUp
// ties to the table, so format() has to run before a call that passes fmt 1. Columns and layouts
// keep their state between calls within one test.
class GenericFields : public ::testing::Test {
protected:
    ApiObjects o;
    TAB* tab = nullptr;
    GTAB gtab{};
    GFLD fields[6]{};
    void SetUp() override {
        CONV_InstallColumnOps();
        tab = TAB_New(o.stmt, "T", 6, 0);
        TAB_AddCol(tab, 1, SQL_INTEGER_CODE, 10, 0, "I", 1, 1);
        TAB_AddCol(tab, 2, SQL_NUMERIC_CODE, 12, 2, "N", 1, 1);
        TAB_AddCol(tab, 3, SQL_DATE_CODE, 10, 0, "DT", 1, 1);
        TAB_AddCol(tab, 4, SQL_TIMESTAMP_CODE, 19, 0, "TS", 1, 1);
        TAB_AddCol(tab, 5, SQL_TIME_CODE, 8, 0, "TM", 1, 1);
        TAB_AddCol(tab, 6, SQL_CHAR_CODE, 10, 0, "C", 1, 1);
        TAB_AllocBuffers(tab);
        gtab.nfield = 6;
        gtab.fields = fields;
        TAB_SetStorage(tab, &gtab);
    }
    COL* col(int number) { return TAB_ColumnByNumber(tab, number); }
    int32_t conv(const char* name) { return CONV_Type(o.con, name); }
    // Gives column number's field a date format.
    void format(int number, const char* text) {
        // Columns count from 1 and the array from 0, so number must lie between 1 and 6.
        GFLD& f = fields[number - 1];
        // Only the pointer is kept, so the text must outlive the fixture's use of it; the callers
        // pass string literals.
        f.dateformat = const_cast<char*>(text);
        // A failed ASSERT here returns from format() only; the calling test carries on.
        ASSERT_GT(CONV_ParseFormat(o.stmt, "F", text, &f.layout), 0) << text;
    }
    std::string shown(int number) {
        char buf[100] = {};
        // A negative length is how COL_ToC reports a NULL column.
        int32_t n = COL_ToC(col(number), 1, buf, sizeof buf);
        return n < 0 ? "(null)" : std::string(buf);
    }
    // Reads a field (given as characters) into a column; the result, then the column as text.
    std::string from(int number, const char* conversion, const std::string& field, int32_t dec, int fmt = 0) {
        // The size is passed explicitly, so binary fields and fields without a terminator work
        // too.
        const int r = COL_FromDS(col(number), conv(conversion), const_cast<char*>(field.data()),
                                 static_cast<int32_t>(field.size()), dec, fmt);
        return std::to_string(r) + " " + shown(number);
    }
    // Writes a column value (given as text) into a field of length bytes; the result, then the field.
    std::string to(int number, const char* value, const char* conversion, int32_t length, int32_t dec, int fmt = 0) {
        if (value) COL_FromC(col(number), 1, value, 0);
        else col(number)->null = 1;
        // The filler makes an untouched field recognisable: a refused value must leave "####"
        // behind.
        std::string field(static_cast<size_t>(length), '#');
        const int r = COL_ToDS(col(number), conv(conversion), field.data(), length, dec, fmt);
        return std::to_string(r) + " " + field;
    }
};

TEST_F(GenericFields, FieldsBecomeColumnValues) {
    EXPECT_EQ(from(1, "uint_char", "00123", 0), "0 123");
    // The last character holds both a digit and the sign: L is 3 and negative, so "12L" gives
    // -123.
    EXPECT_EQ(from(1, "int_charTE", "12L", 0), "0 -123");
    // The closing brace is a negative 0, so the digits are 000123450; with two decimals that is
    // -1234.50.
    EXPECT_EQ(from(2, "int_charTE", "00012345}", 2), "0 -1234.5");
    EXPECT_EQ(from(2, "uflt_char", "0012.5", 1), "0 12.5");
    // The digits 1 2 3 4 5 are followed by the sign nibble d for minus; two decimals make it
    // -123.45.
    EXPECT_EQ(from(2, "bcd", std::string("\x12\x34\x5d", 3), 2), "0 -123.45");
    // The low byte comes first: fe ff is 0xfffe, which is -2 in 16 bits.
    EXPECT_EQ(from(1, "SIL", std::string("\xfe\xff", 2), 0), "0 -2");
    EXPECT_EQ(from(3, "uint_char", "20240131", 0), "0 2024-01-31");
    EXPECT_EQ(from(6, "CHAR", "ab   ", 0), "0 ab");
}

TEST_F(GenericFields, DatesTimesAndTimestampsByFormat) {
    format(3, "DD/MM/CCYY");
    EXPECT_EQ(from(3, "CHAR", "28/02/2023", 0, 1), "0 2023-02-28");
    format(3, "J19000101");
    // The base date counts as day 0: 100 years of 365 days plus 24 leap days, as 1900 has none,
    // make 36524.
    EXPECT_EQ(from(3, "uint_char", "036524", 0, 1), "0 2000-01-01");
    format(4, "CCYYMMDDhhmmss");
    EXPECT_EQ(from(4, "CHAR", "20230228134510", 0, 1), "0 2023-02-28 13:45:10");
    format(5, "hh:mm");
    EXPECT_EQ(from(5, "CHAR", "00:15", 0, 1), "0 00:15:00");
    format(5, "mmmm");
    // The field is a count of minutes since midnight: 615 is 10 hours and 15 minutes.
    EXPECT_EQ(from(5, "uint_char", "0615", 0, 1), "0 10:15:00");
}

TEST_F(GenericFields, ColumnValuesBecomeFields) {
    EXPECT_EQ(to(1, "987", "uint_char", 6, 0), "0 000987");
    EXPECT_EQ(to(1, "-5", "int_charTE", 3, 0), "0 00N");
    EXPECT_EQ(to(2, "12.5", "uflt_char", 6, 1), "0 0012.5");
    // With two decimals 1.5 becomes 150, zero-filled behind the leading sign.
    EXPECT_EQ(to(2, "-1.5", "int_charLS", 5, 2), "0 -0150");
    EXPECT_EQ(to(3, "2023-02-28", "uint_char", 8, 0), "0 20230228");
    EXPECT_EQ(to(6, "xy", "CHAR", 4, 0), "0 xy  ");
    format(3, "MM/DD/CCYY");
    EXPECT_EQ(to(3, "1999-12-31", "CHAR", 10, 0, 1), "0 12/31/1999");
    format(3, "DDMONYY");
    EXPECT_EQ(to(3, "2001-02-03", "CHAR", 7, 0, 1), "0 03Feb01");
    format(4, "CCYYMMDDhhmmss");
    EXPECT_EQ(to(4, "2023-02-28 13:45:10", "CHAR", 14, 0, 1), "0 20230228134510");
    format(3, "J19000101");
    EXPECT_EQ(to(3, "2000-01-01", "uint_char", 6, 0, 1), "0 036524");
}

TEST_F(GenericFields, NullColumnsInitialiseTheirFields) {
    EXPECT_EQ(to(1, nullptr, "uint_char", 4, 0), "0 0000");
    // The first blank is the separator that to() adds; the other three are the field.
    EXPECT_EQ(to(6, nullptr, "CHAR", 3, 0), "0    ");
    EXPECT_EQ(to(2, nullptr, "uflt_char", 6, 2), "0 000.00");
    EXPECT_EQ(to(1, nullptr, "SHORT", 2, 0), std::string("0 ") + std::string(2, '\0'));
}

TEST_F(GenericFields, NullAndEmptyFieldsMakeTheColumnNull) {
    double huge = 2e27;
    ASSERT_EQ(COL_FromDS(col(2), conv("intfN"), &huge, 8, 2, 0), -3);
    EXPECT_EQ(shown(2), "(null)");
    format(3, "CCYYMMDD");
    EXPECT_EQ(from(3, "CHAR", "00000000", 0, 1), "-3 (null)");
    format(3, "J19000101");
    // A day count of zero means NULL, not the base date itself.
    EXPECT_EQ(from(3, "uint_char", "0000", 0, 1), "-3 (null)");
}

TEST_F(GenericFields, AFieldThatCannotBeReadIsASoftErrorAndKeepsNoValue) {
    struct Case { int column; const char* conversion; std::string field; const char* format; };
    const Case cases[] = {
        {1, "LONG", "12", nullptr},                          // narrower than the conversion reads
        {3, "CHAR", "05xyz99", "DDMONYY"},                   // no such month
        {3, "CHAR", "20231345", "CCYYMMDD"},                 // no such date
        {3, "CHAR", std::string(200, '1'), "CCYYMMDD"},      // longer than any date field
    };
    // With the check off, a bad field gives -1 and a log message; with it on, as further down, the
    // same field raises ErrorTrap.
    o.con->ConversionCheck = 0;
    for (const Case& c : cases) {
        const int32_t v = 55;
        COL_FromC(col(c.column), 4, &v, 4);
        if (c.format) format(c.column, c.format);
        // Limits the search to what this case logs, so an earlier case's message cannot satisfy
        // it.
        const size_t mark = ApiTestEnv::Log().size();
        EXPECT_EQ(from(c.column, c.conversion, c.field, 0, c.format != nullptr), "-1 (null)") << c.field;
        EXPECT_NE(ApiTestEnv::LogSince(mark).find("Conversion of field for column"), std::string::npos);
    }
    EXPECT_NE(ApiTestEnv::Log().find("Invalid month: xyz"), std::string::npos);
    o.con->ConversionCheck = 1;
    EXPECT_THROW(from(1, "LONG", "12", 0), ErrorTrap);
    EXPECT_EQ(o.LastState(), "22005");
}

TEST_F(GenericFields, AValueThatDoesNotFitLeavesTheFieldUnchanged) {
    EXPECT_EQ(to(1, "12345", "uint_char", 4, 0), "-1 ####");
    // Two bytes hold at most 65535.
    EXPECT_EQ(to(1, "70000", "UIL", 2, 0), "-1 ##");
    // One decimal makes this 12345; five digits and a sign nibble need three bytes.
    EXPECT_EQ(to(2, "1234.5", "bcd", 2, 1), "-1 ##");
    format(4, "js19000101");   // a second count since 1900 beyond 32 bits
    EXPECT_EQ(to(4, "2023-02-28 13:45:10", "LONG", 4, 0, 1), "-1 ####");
}

TEST_F(GenericFields, FieldsLongerThanTheWorkAreaStayWithinIt) {
    o.con->ConversionCheck = 0;
    // A text field longer than the column layer's usual work area, read into a NUMERIC column.
    // The text is read whole (ASan sees no access beyond the area), and then it has too many
    // digits for a NUMERIC.
    const std::string digits = "1" + std::string(999, '0');
    // This one raises the trap even though ConversionCheck is off.
    EXPECT_THROW(from(2, "CHAR", digits, 0), ErrorTrap);
    EXPECT_EQ(o.LastState(), "22005");
    std::string field(1000, '#');
    col(6)->null = 0;
    // Writes straight into the column's buffer, bypassing COL_FromC, which is why the null flag is
    // cleared by hand first.
    std::strcpy(reinterpret_cast<char*>(col(6)->field), "abc");
    ASSERT_EQ(COL_ToDS(col(6), conv("CHAR"), field.data(), 1000, 0, 0), 0);
    EXPECT_EQ(field, "abc" + std::string(997, ' '));
}

TEST_F(GenericFields, TheMessageOfAnInvalidBaseDateEndsTheStatement) {
    CONV_FORMAT* layout = nullptr;
    // 30 February does not exist, so the base date is refused while the format is parsed, before
    // any field is read.
    EXPECT_THROW(CONV_ParseFormat(o.stmt, "BIRTH", "J19000230", &layout), ErrorTrap);
    const auto d = o.Diagnostics();
    // Stops here when there are no diagnostics, because back() on an empty container is undefined.
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d.back().find("Invalid date format for field BIRTH"), std::string::npos) << d.back();
}

}  // namespace
