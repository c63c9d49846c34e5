// The value-conversion matrix: one table row per cell (and per error of a cell), run with
// ConversionCheck 1 and 0; the log lines of the soft errors; the cells the matrix refuses;
// capacities; the numeric text rule; the comparison of one C type.
#include "engine/exec/conv.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "common/log.h"
#include "engine/exec/num.h"
#include "head/trap.h"
#include "tests/support/exec_real_stmt.h"
#include "tests/support/child.h"

namespace {

// Holds one source value as a type code plus the exact bytes CToC will read through its void
// pointer. Keeping bytes instead of a typed field lets one table mix integers, structs and texts,
// and std::string carries its own length, so zero bytes inside a number survive.
struct Src {
    int32_t type;
    std::string bytes;
};
// Copies the object representation of v, so sizeof T must be the width that the type code stands
// for. That is why callers write uint16_t(40000) and not 40000: a bare literal would be an int and
// store four bytes for a two-byte type.
template <typename T>
Src raw(int32_t type, const T& v) {
    return {type, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}
// The appended '\0' becomes part of the stored bytes, because text sources reach CToC without a
// length. chr("abc") holds four bytes, and chr("") still holds one, the terminator.
Src chr(const std::string& s) { return {SQL_C_CHAR_CODE, s + '\0'}; }
Src lchr(const std::string& s) { return {SQL_C_LONGVARCHAR_CODE, s + '\0'}; }
// A GUID travels as its text with a terminator, not as 16 binary bytes, and render reads it back
// the same way.
Src guid(const std::string& s) { return {SQL_C_GUID_CODE, s + '\0'}; }
Src i16(int16_t v) { return raw(SQL_C_SHORT_CODE, v); }
Src i32(int32_t v) { return raw(SQL_C_LONG_CODE, v); }
Src dbl(double v) { return raw(SQL_C_DOUBLE_CODE, v); }
Src flt(float v) { return raw(SQL_C_FLOAT_CODE, v); }
// The casts only narrow the numbers to the field widths and check nothing, so a test can build a
// date that does not exist.
Src date(int y, int m, int d) {
    return raw(SQL_C_DATE_CODE, DATE_STRUCT{int16_t(y), uint16_t(m), uint16_t(d)});
}
// Inside this namespace the function hides the <ctime> structure of the same name. Code here that
// needs the structure must write "struct tm", as the test for today's date does.
Src tm(int h, int m, int s) { return raw(SQL_C_TIME_CODE, TIME_STRUCT{uint16_t(h), uint16_t(m), uint16_t(s)}); }
// The last argument is in nanoseconds, so 120000000 stands for 0.12 seconds; a NUMERIC result
// keeps that as the hundredths "12" at its end.
Src ts(int y, int mo, int d, int h, int mi, int s, uint32_t f) {
    return raw(SQL_C_TIMESTAMP_CODE, TIMESTAMP_STRUCT{int16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi),
                                               uint16_t(s), f});
}
// Parses the text with the engine's own NUM_FromChar, so the bytes have the layout the matrix
// expects. NUM_Length leaves out the terminator, hence the + 1. The check has to be an EXPECT,
// since a gtest ASSERT returns without a value and does not compile in a function that returns
// one.
Src numv(const char* text) {
    uint8_t n[NUM_MAX];
    EXPECT_EQ(NUM_FromChar(text, n), 0) << text;
    return {STK_NUMERIC, std::string(reinterpret_cast<char*>(n), NUM_Length(n) + 1)};
}
// Builds the long-binary layout: a decimal length padded to LVB_DIGITS places, then the bytes.
// "abc" becomes "0000003abc". The final '\0' is not counted in the length; it is there so the
// value can also be read as a C string.
Src lvb(const std::string& b) {
    char d[16];
    std::snprintf(d, sizeof d, "%07zu", b.size());
    return {SQL_C_LONGVARBINARY_CODE, std::string(d) + b + '\0'};
}

// Turns the bytes CToC wrote into text, so results of every type can be compared with the strings
// in the tables. The type must be the destination type of the conversion, since the bytes
// themselves do not tell their type. Numbers and structs are copied out with memcpy because p is
// only a byte pointer.
std::string render(int32_t type, const uint8_t* p) {
    char b[NUM_TEXT_MAX];
    switch (type) {
    case SQL_C_CHAR_CODE: case SQL_C_LONGVARCHAR_CODE: case SQL_C_GUID_CODE: return reinterpret_cast<const char*>(p);
    case SQL_C_SHORT_CODE: { int16_t v; std::memcpy(&v, p, 2); return std::to_string(v); }
    case SQL_C_LONG_CODE: { int32_t v; std::memcpy(&v, p, 4); return std::to_string(v); }
    // Signedness matters here: the byte 0x80 must print as -128 for the signed one-byte types,
    // while 0xC8 must print as 200 for the unsigned ones in the next case.
    case SQL_C_TINYINT_CODE: case SQL_C_STINYINT_CODE: return std::to_string(static_cast<int8_t>(p[0]));
    case SQL_C_UTINYINT_CODE: case SQL_C_BIT_CODE: return std::to_string(p[0]);
    case SQL_C_USHORT_CODE: { uint16_t v; std::memcpy(&v, p, 2); return std::to_string(v); }
    case SQL_C_ULONG_CODE: { uint32_t v; std::memcpy(&v, p, 4); return std::to_string(v); }
    // Fifteen significant digits hide the binary rounding of a double, so 0.1 prints as "0.1". The
    // float case below uses seven for the same reason.
    case SQL_C_DOUBLE_CODE: { double v; std::memcpy(&v, p, 8); std::snprintf(b, sizeof b, "%.15g", v); return b; }
    case SQL_C_FLOAT_CODE: { float v; std::memcpy(&v, p, 4); std::snprintf(b, sizeof b, "%.7g", v); return b; }
    case STK_NUMERIC: NUM_ToChar(p, b, sizeof b); return b;
    // Prints the fields as they are, with no validity check, so a zeroed date shows as
    // "0000-00-00". The table relies on this for the long value 20010229.
    case SQL_C_DATE_CODE: {
        DATE_STRUCT d; std::memcpy(&d, p, sizeof d);
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
        return b;
    }
    case SQL_C_TIME_CODE: {
        TIME_STRUCT t; std::memcpy(&t, p, sizeof t);
        std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        return b;
    }
    // The fraction is printed as a bare count of nanoseconds without leading zeros. ".60000000"
    // therefore means 60,000,000 ns, or 0.06 s, and not six tenths of a second.
    case SQL_C_TIMESTAMP_CODE: {
        TIMESTAMP_STRUCT t; std::memcpy(&t, p, sizeof t);
        std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, t.fraction);
        return b;
    }
    // The seven length digits stay in the result, and the text ends at the first zero byte, so
    // samples of this type must not contain one.
    case SQL_C_LONGVARBINARY_CODE: return reinterpret_cast<const char*>(p);
    default: return "?";
    }
}

// One cell (or one error of a cell). strict: the result with ConversionCheck 1, lax: with 0
// (NULL: the same); "!" and an SQLSTATE for a raised error. text: the error's text (posted
// with ConversionCheck 1, logged at WRN with 0), compared as a prefix.
struct Cell {
    Src src;
    // Serves twice: it is the target type passed to CToC and the type by which render reads the
    // result.
    int32_t to;
    std::string strict;
    const char* lax;
    // Null means the row raises no soft error. The log test counts the rows that have a text and
    // expects one warning from each, so a text must be set exactly where the conversion logs once
    // with the check off.
    const char* text;
};

// Both are longer than the limits they test: 300 against CONV_CHAR_MAX (254) and 5000 against
// CONV_LONGCHAR_MAX (4096), so the results must come back cut.
const std::string x300(300, 'x'), x5000(5000, 'y');

// Builds the table afresh on each call and returns it by value. Besides the two runs over all
// rows, the log test takes its expected texts from it and the 07006 test takes from it the set of
// pairs that convert, so a new row can change what those tests expect.
std::vector<Cell> Matrix() {
    // Lax results follow two patterns. Text, integer and numeric sources wrap into a signed short
    // or long: 40000 - 65536 = -25536, and 3000000000 - 4294967296 = -1294967296. Double sources,
    // and one-byte or unsigned destinations, stop at the nearest limit: 40000.5 gives 32767, 70000
    // gives 65535 as unsigned short, and 200 gives 127 as tinyint.
    return {
        // char
        {chr("abc"), SQL_C_CHAR_CODE, "abc", nullptr, nullptr},
        {chr(x300), SQL_C_CHAR_CODE, std::string(254, 'x'), nullptr, nullptr},
        {chr("123"), SQL_C_SHORT_CODE, "123", nullptr, nullptr},
        {chr("12x"), SQL_C_SHORT_CODE, "!22005", "!22005", nullptr},
        {chr("40000"), SQL_C_SHORT_CODE, "!22003", "-25536", "Arithmetic overflow error for data type smallint, value = 40000."},
        {chr("  -42"), SQL_C_LONG_CODE, "-42", nullptr, nullptr},
        {chr("12x"), SQL_C_LONG_CODE, "!22005", "12", "Error converting data type varchar to integer"},
        {chr("99999999999"), SQL_C_LONG_CODE, "!22003", "1215752191",
         "Arithmetic overflow error for data type long, value = 99999999999."},
        {chr("1.25"), SQL_C_DOUBLE_CODE, "1.25", nullptr, nullptr},
        {chr("1.5abc"), SQL_C_DOUBLE_CODE, "!22005", "1.5", "Error converting data type varchar to float"},
        {chr("2.5"), SQL_C_FLOAT_CODE, "2.5", nullptr, nullptr},
        {chr("-12.50"), STK_NUMERIC, "-12.50", nullptr, nullptr},
        {chr("1e5"), STK_NUMERIC, "!22005", "!22005", nullptr},
        // -1 and 124 zeros: its byte 0 would be the zero pattern, so it is out of range, not 0.
        {chr("-1" + std::string(124, '0')), STK_NUMERIC, "!22003", "!22003", nullptr},
        {chr("2001-02-28"), SQL_C_DATE_CODE, "2001-02-28", nullptr, nullptr},
        {chr("2001-02-30"), SQL_C_DATE_CODE, "!22008", "!22008", nullptr},
        {chr("{ts '2001-03-04 05:06:07'}"), SQL_C_DATE_CODE, "2001-03-04", nullptr, nullptr},
        {chr(""), SQL_C_DATE_CODE, "!22008", "!22008", nullptr},
        {chr("2001-01-02 03:04:05"), SQL_C_TIMESTAMP_CODE, "2001-01-02 03:04:05.0", nullptr, nullptr},
        {chr("2001-13-02 03:04:05"), SQL_C_TIMESTAMP_CODE, "!22008", "!22008", nullptr},
        {chr("2001-01-02"), SQL_C_TIMESTAMP_CODE, "!22008", "!22008", nullptr},
        {chr("12:30:00"), SQL_C_TIME_CODE, "12:30:00", nullptr, nullptr},
        {chr("12:3"), SQL_C_TIME_CODE, "!22008", "!22008", nullptr},
        {chr("6f9619ff-8b86-d011-b42d-00c04fc964ff"), SQL_C_GUID_CODE, "6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr, nullptr},
        {chr("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), SQL_C_GUID_CODE, "6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr, nullptr},
        {chr("1234"), SQL_C_GUID_CODE, "!22005", "00000000-0000-0000-0000-000000000000", "Error converting data type char to guid"},
        {chr(x5000), SQL_C_LONGVARCHAR_CODE, std::string(4096, 'y'), nullptr, nullptr},
        // short
        {i16(-7), SQL_C_CHAR_CODE, "-7", nullptr, nullptr},
        {i16(5), SQL_C_SHORT_CODE, "5", nullptr, nullptr},
        {i16(-5), SQL_C_LONG_CODE, "-5", nullptr, nullptr},
        {i16(5), SQL_C_DOUBLE_CODE, "5", nullptr, nullptr},
        {i16(-300), STK_NUMERIC, "-300", nullptr, nullptr},
        // long
        {i32(INT32_MIN), SQL_C_CHAR_CODE, "-2147483648", nullptr, nullptr},
        {i32(40000), SQL_C_SHORT_CODE, "!22003", "-25536", "Arithmetic overflow error for data type smallint, value = 40000. "},
        {i32(7), SQL_C_LONG_CODE, "7", nullptr, nullptr},
        {i32(-7), SQL_C_DOUBLE_CODE, "-7", nullptr, nullptr},
        {i32(100), STK_NUMERIC, "100", nullptr, nullptr},
        {i32(20010228), SQL_C_DATE_CODE, "2001-02-28", nullptr, nullptr},
        {i32(20010229), SQL_C_DATE_CODE, "0000-00-00", nullptr, nullptr},
        {i32(20000229), SQL_C_DATE_CODE, "2000-02-29", nullptr, nullptr},
        {i32(19000229), SQL_C_DATE_CODE, "1900-02-29", nullptr, nullptr},
        {i32(20010102), SQL_C_TIMESTAMP_CODE, "2001-01-02 00:00:00.0", nullptr, nullptr},
        {i32(20010230), SQL_C_TIMESTAMP_CODE, "!22008", "!22008", nullptr},
        {i32(123456), SQL_C_TIME_CODE, "12:34:56", nullptr, nullptr},
        // double
        {dbl(0.1), SQL_C_CHAR_CODE, "0.1", nullptr, nullptr},
        {dbl(1e20), SQL_C_CHAR_CODE, "1e+20", nullptr, nullptr},   // plain digits only up to 10^17
        {dbl(-3.9), SQL_C_SHORT_CODE, "-3", nullptr, nullptr},
        {dbl(40000.5), SQL_C_SHORT_CODE, "!22003", "32767", "Arithmetic overflow error for data type smallint, value = 40000.5"},
        {dbl(-2147483648.0), SQL_C_LONG_CODE, "!22003", "-2147483648",
         "Arithmetic overflow error for data type integer, value = -2147483648"},
        {dbl(2147483647.9), SQL_C_LONG_CODE, "2147483647", nullptr, nullptr},
        {dbl(2.5), SQL_C_DOUBLE_CODE, "2.5", nullptr, nullptr},
        {flt(1.5f), SQL_C_DOUBLE_CODE, "1.5", nullptr, nullptr},
        {dbl(2.25), SQL_C_FLOAT_CODE, "2.25", nullptr, nullptr},
        {dbl(2.5), STK_NUMERIC, "2.50", nullptr, nullptr},
        {dbl(1e200), STK_NUMERIC, "!22003", "0", "Arithmetic overflow error for data type numeric"},
        // numeric
        {numv("-0.50"), SQL_C_CHAR_CODE, "-0.5", nullptr, nullptr},
        {numv("100"), SQL_C_CHAR_CODE, "100", nullptr, nullptr},
        {numv("40000"), SQL_C_SHORT_CODE, "!22003", "-25536", "Arithmetic overflow error for data type smallint, value = 40000. "},
        {numv("12.99"), SQL_C_LONG_CODE, "12", nullptr, nullptr},
        {numv("3000000000"), SQL_C_LONG_CODE, "!22003", "-1294967296",
         "Arithmetic overflow error for data type integer, value = 3000000000. "},
        {numv("1.5"), SQL_C_DOUBLE_CODE, "1.5", nullptr, nullptr},
        {numv("12345678901234567890"), SQL_C_DOUBLE_CODE, "!22003", "!22003", nullptr},
        {numv("0012.50"), STK_NUMERIC, "012.50", nullptr, nullptr},   // copied with its bytes
        {numv("20010228"), SQL_C_DATE_CODE, "2001-02-28", nullptr, nullptr},
        {numv("20010230"), SQL_C_DATE_CODE, "!22008", "!22008", nullptr},
        {numv("2001010203040506"), SQL_C_TIMESTAMP_CODE, "2001-01-02 03:04:05.60000000", nullptr, nullptr},
        {numv("101020304050607"), SQL_C_TIMESTAMP_CODE, "0101-02-03 04:05:06.70000000", nullptr, nullptr},
        {numv("123"), SQL_C_TIMESTAMP_CODE, "!07006", "!07006", nullptr},
        {numv("123456"), SQL_C_TIME_CODE, "12:34:56", nullptr, nullptr},
        // date
        {date(2001, 2, 3), SQL_C_CHAR_CODE, "2001-02-03", nullptr, nullptr},
        {date(2001, 2, 3), SQL_C_LONG_CODE, "20010203", nullptr, nullptr},
        {date(2001, 2, 3), STK_NUMERIC, "20010203", nullptr, nullptr},
        {date(2001, 2, 3), SQL_C_DATE_CODE, "2001-02-03", nullptr, nullptr},
        {date(2001, 2, 3), SQL_C_TIMESTAMP_CODE, "2001-02-03 00:00:00.0", nullptr, nullptr},
        // timestamp
        {ts(2001, 1, 2, 3, 4, 5, 500), SQL_C_CHAR_CODE, "2001-01-02 03:04:05", nullptr, nullptr},
        {ts(2001, 1, 2, 3, 4, 5, 500), SQL_C_LONG_CODE, "20010102", nullptr, nullptr},
        {ts(2001, 1, 2, 3, 4, 5, 120000000), STK_NUMERIC, "2001010203040512", nullptr, nullptr},
        {ts(2001, 1, 2, 0, 0, 0, 0), SQL_C_DATE_CODE, "2001-01-02", nullptr, nullptr},
        {ts(2001, 1, 2, 3, 4, 5, 9), SQL_C_TIMESTAMP_CODE, "2001-01-02 03:04:05.9", nullptr, nullptr},
        {ts(2001, 1, 2, 3, 4, 5, 9), SQL_C_TIME_CODE, "03:04:05", nullptr, nullptr},
        // time
        {tm(1, 2, 3), SQL_C_CHAR_CODE, "01:02:03", nullptr, nullptr},
        {tm(1, 2, 3), SQL_C_LONG_CODE, "10203", nullptr, nullptr},
        {tm(1, 2, 3), STK_NUMERIC, "10203", nullptr, nullptr},
        {tm(1, 2, 3), SQL_C_TIME_CODE, "01:02:03", nullptr, nullptr},
        // guid
        {guid("6F9619FF-8B86-D011-B42D-00C04FC964FF"), SQL_C_CHAR_CODE, "6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr, nullptr},
        {guid("6F9619FF-8B86-D011-B42D-00C04FC964FF"), SQL_C_GUID_CODE, "6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr, nullptr},
        {guid("6F9619FF-8B86-D011-B42D-00C04FC964FF"), SQL_C_LONGVARCHAR_CODE, "6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr, nullptr},
        // long text
        {lchr(x5000), SQL_C_CHAR_CODE, std::string(4096, 'y'), nullptr, nullptr},
        {lchr("abc"), SQL_C_LONGVARCHAR_CODE, "abc", nullptr, nullptr},
        // long binary
        {lvb("abc"), SQL_C_CHAR_CODE, "abc", nullptr, nullptr},
        {lvb("abc"), SQL_C_LONGVARBINARY_CODE, "0000003abc", nullptr, nullptr},
        // unsigned sources keep their values
        {raw(SQL_C_USHORT_CODE, uint16_t(40000)), SQL_C_CHAR_CODE, "40000", nullptr, nullptr},
        {raw(SQL_C_USHORT_CODE, uint16_t(40000)), SQL_C_SHORT_CODE, "!22003", "-25536",
         "Arithmetic overflow error for data type smallint, value = 40000. "},
        {raw(SQL_C_ULONG_CODE, uint32_t(3000000000u)), SQL_C_CHAR_CODE, "3000000000", nullptr, nullptr},
        {raw(SQL_C_ULONG_CODE, uint32_t(7)), STK_NUMERIC, "7", nullptr, nullptr},
        // unsigned destinations take the unsigned range, not the signed one
        {i32(40000), SQL_C_USHORT_CODE, "40000", nullptr, nullptr},
        {i32(-1), SQL_C_USHORT_CODE, "!22003", "0", "Arithmetic overflow error for data type smallint, value = -1. "},
        {i32(70000), SQL_C_USHORT_CODE, "!22003", "65535", "Arithmetic overflow error for data type smallint, value = 70000. "},
        {chr("65535"), SQL_C_USHORT_CODE, "65535", nullptr, nullptr},
        {chr("6x"), SQL_C_USHORT_CODE, "!22005", "!22005", nullptr},
        {i16(-5), SQL_C_USHORT_CODE, "!22003", "0", "Arithmetic overflow error for data type smallint, value = -5. "},
        {dbl(65535.9), SQL_C_USHORT_CODE, "65535", nullptr, nullptr},
        {raw(SQL_C_USHORT_CODE, uint16_t(65535)), SQL_C_USHORT_CODE, "65535", nullptr, nullptr},
        {raw(SQL_C_USHORT_CODE, uint16_t(65535)), SQL_C_LONG_CODE, "65535", nullptr, nullptr},
        {dbl(3000000000.0), SQL_C_ULONG_CODE, "3000000000", nullptr, nullptr},
        {chr("4294967295"), SQL_C_ULONG_CODE, "4294967295", nullptr, nullptr},
        {chr("4294967296"), SQL_C_ULONG_CODE, "!22003", "4294967295",
         "Arithmetic overflow error for data type integer, value = 4294967296"},
        {chr("12x"), SQL_C_ULONG_CODE, "!22005", "12", "Error converting data type varchar to integer"},
        {i32(-1), SQL_C_ULONG_CODE, "!22003", "0", "Arithmetic overflow error for data type integer, value = -1"},
        {numv("3000000000.5"), SQL_C_ULONG_CODE, "3000000000", nullptr, nullptr},
        {date(2001, 2, 3), SQL_C_ULONG_CODE, "20010203", nullptr, nullptr},
        {raw(SQL_C_ULONG_CODE, uint32_t(4294967295u)), SQL_C_ULONG_CODE, "4294967295", nullptr, nullptr},
        // one-byte values convert as integers, in and out
        {raw(SQL_C_TINYINT_CODE, int8_t(-5)), SQL_C_LONG_CODE, "-5", nullptr, nullptr},
        {raw(SQL_C_BIT_CODE, uint8_t(1)), SQL_C_CHAR_CODE, "1", nullptr, nullptr},
        {raw(SQL_C_UTINYINT_CODE, uint8_t(200)), SQL_C_DOUBLE_CODE, "200", nullptr, nullptr},
        {raw(SQL_C_STINYINT_CODE, int8_t(-128)), STK_NUMERIC, "-128", nullptr, nullptr},
        {i32(-128), SQL_C_TINYINT_CODE, "-128", nullptr, nullptr},
        {i32(200), SQL_C_TINYINT_CODE, "!22003", "127", "Arithmetic overflow error for data type tinyint, value = 200. "},
        {chr("255"), SQL_C_UTINYINT_CODE, "255", nullptr, nullptr},
        {dbl(-1.0), SQL_C_UTINYINT_CODE, "!22003", "0", "Arithmetic overflow error for data type tinyint, value = -1. "},
        {chr("1"), SQL_C_BIT_CODE, "1", nullptr, nullptr},
        {i16(2), SQL_C_BIT_CODE, "!22003", "1", "Arithmetic overflow error for data type bit, value = 2. "},
        {raw(SQL_C_BIT_CODE, uint8_t(1)), SQL_C_BIT_CODE, "1", nullptr, nullptr},
        // NULL converts as the empty text
        {{STK_NULL, std::string(1, '\0')}, SQL_C_CHAR_CODE, "", nullptr, nullptr},
    };
}

// Runs one cell; the result text, or "!" and the SQLSTATE raised.
std::string Convert(ExecStmt& st, const Cell& c, std::string* posted_text = nullptr) {
    // Zero-filled and larger than the longest result in the table, 4096 characters and a
    // terminator, so no row fails for lack of room. Capacity limits are tested separately with
    // small buffers.
    std::vector<uint8_t> out(8192, 0);
    std::string src = c.src.bytes;
    // Sixteen zero bytes of padding follow the value, so a cell that reads a little beyond a short
    // source meets zeros within this buffer.
    src.resize(src.size() + 16, '\0');
    // Drops what the previous conversion posted. Without this, LastState or a count of posts could
    // report an error left over from an earlier row on the same statement.
    st.ClearPosts();
    // With the check on, hard and soft errors both arrive as an ErrorTrap. The trap object is not
    // inspected; the state and text are read back from the statement, where they were posted
    // before the trap.
    try {
        int n = CToC(st.stmt(), c.src.type, src.data(), c.to, out.data(), static_cast<int32_t>(out.size()));
        // A negative length means a fixed-size result did not fit. No table row expects "!short",
        // so it shows up as a failure and cannot pass for a value.
        if (n < 0) return "!short";
        return render(c.to, out.data());
    } catch (const ErrorTrap&) {
        // Filled only when a trap occurred. After a conversion that returns normally the caller's
        // string stays empty, so a row that expects an error text then fails its text check.
        if (posted_text) *posted_text = st.LastText();
        return "!" + st.LastState();
    }
}

// Relies on a new ExecStmt having ConversionCheck on; the setting is not touched here. One
// statement serves all rows, since Convert clears its posts each time.
TEST(ConversionMatrix, EveryCellWithConversionCheckOn) {
    ExecStmt st;
    for (const Cell& c : Matrix()) {
        std::string text;
        EXPECT_EQ(Convert(st, c, &text), c.strict) << c.src.type << " -> " << c.to << " " << c.src.bytes.substr(0, 40);
        if (c.text != nullptr) {
            // rfind with start position 0 can match only at the beginning, so the result is 0 when
            // the posted text starts with c.text and npos otherwise.
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        }
    }
}

// Runs the same rows with soft errors turned into log lines. Hard errors, such as 22008 for an
// unreadable date, must still trap.
TEST(ConversionMatrix, EveryCellWithConversionCheckOff) {
    ScratchDir dir;   // the soft errors log into this directory
    ExecStmt st;
    st.con.ConversionCheck = 0;
    // A null lax value falls back to strict, so rows that the setting does not affect are checked
    // for the same outcome as before.
    for (const Cell& c : Matrix())
        EXPECT_EQ(Convert(st, c), c.lax ? c.lax : c.strict) << c.src.type << " -> " << c.to << " " << c.src.bytes.substr(0, 40);
}

// Runs the failing rows in a child process, which reads the log settings from the scratch
// directory, and then compares the log it leaves with the table.
TEST(ConversionMatrix, SoftErrorsAreLoggedAtWarningLevel) {
    ScratchDir dir;
    // Must be written before the child starts, because the child takes its log level from this
    // file.
    WriteFile(dir.Path("orvexsd.ini"), "[Configuration Settings]\nLogLevel=1\n");
    ChildResult r = RunInChild([] {
        ResetLogLevel();   // this process may have read the settings in another directory
        ExecStmt st;
        st.con.ConversionCheck = 0;
        for (const Cell& c : Matrix())
            if (c.text) Convert(st, c);
    });
    // An ASSERT, because a child that died early leaves a partial log, and the counts below would
    // then only add confusing failures.
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    std::string log = ReadFile(dir.Path("vuzedor.log"));
    size_t warnings = 0;
    // Each search resumes one character after the previous hit, so every "WRN:" is counted once,
    // and the loop ends when find returns npos.
    for (size_t at = log.find("WRN:"); at != std::string::npos; at = log.find("WRN:", at + 1)) ++warnings;
    size_t expected = 0;
    for (const Cell& c : Matrix()) {
        if (!c.text) continue;
        ++expected;
        // The log may wrap long entries; the first words always sit on one line.
        std::string head = std::string(c.text).substr(0, 40);
        EXPECT_NE(log.find(head), std::string::npos) << head << "\n" << log;
    }
    // The exact count does what the text search cannot. The first 40 characters of every overflow
    // message are "Arithmetic overflow error for data type ", so one logged overflow would satisfy
    // the search for all of them. Equal counts show that no warning is missing and none is logged
    // twice.
    EXPECT_EQ(warnings, expected) << log;
}

// Tries all 11 x 11 pairs of classes, skips those the table above converts, and expects 07006 for
// the rest. The second part covers types that belong to no class, which give S1C00.
TEST(ConversionMatrix, CellsOutsideTheTableAre07006) {
    // Both arrays are indexed by ConvClass, so their entries must stay in the order of that enum.
    // A swapped entry would test a different pair from the one the loop indices name.
    const Src samples[CONV_NCLASS] = {chr("1"), i16(1), i32(1), dbl(1), numv("1"), date(2001, 1, 2),
                                      ts(2001, 1, 2, 3, 4, 5, 0), tm(1, 2, 3),
                                      guid("6F9619FF-8B86-D011-B42D-00C04FC964FF"), lchr("x"), lvb("ab")};
    const int32_t types[CONV_NCLASS] = {SQL_C_CHAR_CODE, SQL_C_SHORT_CODE, SQL_C_LONG_CODE, SQL_C_DOUBLE_CODE, STK_NUMERIC, SQL_C_DATE_CODE,
                                        SQL_C_TIMESTAMP_CODE, SQL_C_TIME_CODE, SQL_C_GUID_CODE, SQL_C_LONGVARCHAR_CODE, SQL_C_LONGVARBINARY_CODE};
    // Pairs are stored by class, not by C type, so rows that differ only in signedness or value
    // collapse into one cell. NULL rows are left out because such a source converts as an empty
    // text and stands for no cell of its own.
    std::set<std::pair<int, int>> converted;
    for (const Cell& c : Matrix())
        if (c.src.type != STK_NULL) converted.insert({CToInternal(c.src.type), CToInternal(c.to)});
    // This cell has no table row because its expected value changes every day, so it has to be
    // added by hand or the loop would expect a refusal.
    converted.insert({CONV_TIME_CLASS, CONV_TSTAMP_CLASS});   // today's date: a test of its own
    ExecStmt st;
    int refused = 0;
    for (int f = 0; f < CONV_NCLASS; ++f) {
        for (int t = 0; t < CONV_NCLASS; ++t) {
            if (converted.count({f, t})) continue;
            ++refused;
            EXPECT_EQ(Convert(st, Cell{samples[f], types[t], "", nullptr, nullptr}), "!07006") << f << " -> " << t;
        }
    }
    // 121 cells less 59 that convert leaves 62 refusals. Adding a conversion to Convertor needs a
    // row in Matrix and a new count here.
    EXPECT_EQ(refused, 121 - 59);   // every cell the table converts has a row above
    // The unknown code is tried first as the destination and then, in the next check, as the
    // source, since either side must be refused.
    EXPECT_EQ(Convert(st, Cell{chr("1"), 3, "", nullptr, nullptr}), "!S1C00");
    EXPECT_EQ(Convert(st, Cell{{2, std::string(8, '\0')}, SQL_C_CHAR_CODE, "", nullptr, nullptr}), "!S1C00");
    // BINARY values carry no length of their own: no conversion takes them.
    for (int32_t t : {-2}) {
        EXPECT_EQ(Convert(st, Cell{chr("1"), t, "", nullptr, nullptr}), "!S1C00") << t;
        EXPECT_EQ(Convert(st, Cell{{t, std::string(8, '\0')}, SQL_C_CHAR_CODE, "", nullptr, nullptr}), "!S1C00") << t;
    }
    // An unsigned destination refuses what its signed class refuses.
    EXPECT_EQ(Convert(st, Cell{date(2001, 1, 2), SQL_C_USHORT_CODE, "", nullptr, nullptr}), "!07006");
    EXPECT_EQ(Convert(st, Cell{lchr("1"), SQL_C_ULONG_CODE, "", nullptr, nullptr}), "!07006");
}

// Shows the two ways a small destination is handled: text is cut to fit and still terminated,
// while a fixed-size result is refused whole with -1.
TEST(ConversionMatrix, NeverWritesPastTheDestination) {
    ExecStmt st;
    char out[8];
    std::memset(out, '#', sizeof out);
    // The capacity includes the terminator, so 4 bytes hold "abc" and a NUL, and the returned
    // length is 3. The '#' left in out[4] proves that the write stopped at the capacity.
    EXPECT_EQ(CToC(st.stmt(), SQL_C_CHAR_CODE, "abcdefgh", SQL_C_CHAR_CODE, out, 4), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(out[4], '#');
    DATE_STRUCT d{2001, 1, 2};
    std::memset(out, '#', sizeof out);
    // A TIMESTAMP_STRUCT takes 16 bytes, six 2-byte fields and a 4-byte fraction, so 8 are too
    // few. The untouched '#' shows that nothing was written before the refusal.
    EXPECT_EQ(CToC(st.stmt(), SQL_C_DATE_CODE, &d, SQL_C_TIMESTAMP_CODE, out, 8), -1);
    EXPECT_EQ(out[0], '#');
    // The prefix announces ten bytes, but a capacity of 5 leaves room for four and the terminator.
    // The result length follows the smaller limit.
    std::string bin = "0000010abcdefghij";
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CToC(st.stmt(), SQL_C_LONGVARBINARY_CODE, bin.c_str(), SQL_C_CHAR_CODE, out, 5), 4);
    EXPECT_STREQ(out, "abcd");
    // A short text is never read past its end when it is not a GUID.
    const char shortg[] = "6F9619FF";
    EXPECT_EQ(Convert(st, Cell{chr(shortg), SQL_C_GUID_CODE, "", nullptr, nullptr}), "!22005");
}

// With AllowInvalidDates set, the same two texts that give 22008 in the table are accepted: 30
// February keeps its fields, and the empty text becomes a date of zeros.
TEST(ConversionMatrix, DatesFollowAllowInvalidDates) {
    ExecStmt st;
    st.con.AllowInvalidDates = 1;
    EXPECT_EQ(Convert(st, Cell{chr("2001-02-30"), SQL_C_DATE_CODE, "", nullptr, nullptr}), "2001-02-30");
    EXPECT_EQ(Convert(st, Cell{chr(""), SQL_C_DATE_CODE, "", nullptr, nullptr}), "0000-00-00");
}

// Dropping a time that is not zero posts 01004 without a trap, so the date still comes back. The
// post can be read afterwards because Convert clears posts only at its start. The table row for
// this pair uses midnight, where no time is lost.
TEST(ConversionMatrix, TimestampToDateWarnsWhenTheTimeIsLost) {
    ExecStmt st;
    EXPECT_EQ(Convert(st, Cell{ts(2001, 1, 2, 3, 4, 5, 7), SQL_C_DATE_CODE, "", nullptr, nullptr}), "2001-01-02");
    // An ASSERT, because the next line indexes the first post and must not run on an empty list.
    ASSERT_EQ(st.Posts().size(), 1u);
    EXPECT_EQ(st.Posts()[0].state, "01004");
}

TEST(ConversionMatrix, TimeToTimestampTakesTodaysDate) {
    ExecStmt st;
    time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char want[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The expected date is
    // local time, and the fraction is a plain 0.
    std::snprintf(want, sizeof want, "%04d-%02d-%02d 01:02:03.0", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    EXPECT_EQ(Convert(st, Cell{tm(1, 2, 3), SQL_C_TIMESTAMP_CODE, "", nullptr, nullptr}), want);
}

// Checks the two connection settings that shape a NUMERIC written as text. For -0.50, LeadingZero
// decides the 0 before the point and ZeroPadDecimal the one at the end, giving "-.5", "-0.5",
// "-.50" or "-0.50". Zeros of a whole number are digits and stay, as "0" and "100" show.
TEST(NumericText, LeadingZeroAndZeroPadDecimal) {
    struct Case { const char* value; int leading; int pad; const char* text; };
    const Case cases[] = {
        {"-0.50", 0, 0, "-.5"}, {"-0.50", 1, 0, "-0.5"}, {"-0.50", 1, 1, "-0.50"}, {"-0.50", 0, 1, "-.50"},
        {"0", 0, 0, "0"},       {"100", 0, 0, "100"},    {"0.00001", 0, 0, ".00001"}, {"7.10", 1, 0, "7.1"},
    };
    ExecStmt st;
    for (const Case& c : cases) {
        // Both settings are assigned for every case because the connection is shared, and a value
        // left from the previous case would carry over.
        st.con.LeadingZero = c.leading;
        st.con.ZeroPadDecimal = c.pad;
        EXPECT_EQ(Convert(st, Cell{numv(c.value), SQL_C_CHAR_CODE, "", nullptr, nullptr}), c.text)
            << c.value << " " << c.leading << c.pad;
    }
}

// Checks each pair three ways: strict, tolerant, and strict with the operands swapped. CompareCToC
// needs no statement, so none is created.
TEST(CompareOneType, OrdersEachTypeStrictlyAndPredicatesWithTolerance) {
    struct Case { Src a; Src b; int strict; int tolerant; };
    // Most pairs give the same answer under both rules. 0.30000000001 and 0.3 do not: they differ
    // by 1e-11, below the 1e-10 tolerance, so they are ordered strictly but equal to a predicate.
    // 1.5 and 1.50 are equal under both because numerics compare by value, whatever their stored
    // digits.
    const Case cases[] = {
        {chr("abc"), chr("abd"), -1, -1},
        {chr("b"), chr("abc"), 1, 1},
        {chr("\xe9"), chr("z"), 1, 1},                          // bytes compare unsigned
        {i16(-2), i16(1), -1, -1},
        {i32(5), i32(5), 0, 0},
        {raw(SQL_C_ULONG_CODE, uint32_t(3000000000u)), raw(SQL_C_ULONG_CODE, uint32_t(1)), 1, 1},
        {raw(SQL_C_TINYINT_CODE, int8_t(-1)), raw(SQL_C_TINYINT_CODE, int8_t(1)), -1, -1},
        {raw(SQL_C_BIT_CODE, uint8_t(1)), raw(SQL_C_BIT_CODE, uint8_t(0)), 1, 1},
        {dbl(0.30000000001), dbl(0.3), 1, 0},
        {dbl(0.3), dbl(0.31), -1, -1},
        {flt(1.5f), flt(2.5f), -1, -1},
        {date(2001, 1, 2), date(2000, 12, 31), 1, 1},
        {tm(1, 0, 0), tm(0, 59, 59), 1, 1},
        {ts(2001, 1, 2, 3, 4, 5, 10000000), ts(2001, 1, 2, 3, 4, 5, 20000000), -1, -1},
        {ts(2001, 1, 2, 65535, 0, 0, 0), ts(2001, 1, 2, 23, 0, 0, 0), 1, 1},   // a client's impossible hour
        {numv("1.5"), numv("1.50"), 0, 0},
        {lvb("ab"), lvb("abc"), -1, -1},                        // a shorter prefix first
        {lvb("b"), lvb("abc"), 1, 1},
        {{STK_NULL, std::string(1, '\0')}, {STK_NULL, std::string(1, '\0')}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareCToC(c.a.type, c.a.bytes.data(), c.b.bytes.data()), c.strict) << c.a.type;
        EXPECT_EQ(CompareCToC(c.a.type, c.a.bytes.data(), c.b.bytes.data(), true), c.tolerant) << c.a.type;
        // Swapping the operands must negate the result. A sort depends on this, since it may
        // compare the same two values in either order.
        EXPECT_EQ(CompareCToC(c.a.type, c.b.bytes.data(), c.a.bytes.data()), -c.strict) << c.a.type;
    }
}

// Calls the validity checks and a text reader directly, without the matrix. The leap-year rule
// tested here is also why the long value 19000229 converts to a date in the table.
TEST(TextReaders, ValidityRules) {
    EXPECT_TRUE(date_is_valid(1900, 2, 29));   // the validity check only tests divisibility by 4
    EXPECT_FALSE(date_is_valid(2001, 2, 29));
    EXPECT_FALSE(date_is_valid(2001, 4, 31));
    EXPECT_FALSE(date_is_valid(2001, 0, 1));
    EXPECT_TRUE(time_is_valid(23, 59, 59));
    EXPECT_FALSE(time_is_valid(24, 0, 0));
    TIME_STRUCT t;
    // A return of 0 says only that the text had the form of a time. A caller that needs a real
    // time of day must pass the fields to time_is_valid itself.
    EXPECT_EQ(TIME_FromChar("25:61:00", &t), 0);   // times are not validated
    EXPECT_EQ(t.hour, 25);
}

}  // namespace
