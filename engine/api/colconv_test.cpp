// Column value conversion: storing application values into columns (truncation, NUM2CHAR
// justification, LeftZeroFill, NUMERIC precision), reading them back within the caller's
// buffer, GENERIC record fields without the conversion library, and row copies.
#include "engine/api/colconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/tab.h"
#include "engine/api/types.h"
#include "engine/exec/conv.h"
#include "engine/exec/num.h"
#include "head/trap.h"
#include "tests/doubles/api_testenv.h"

namespace {

// Fixture with one table whose seven columns take different storage paths through COL_FromC and
// COL_ToC. Column numbers run from 1, while tab->cols is indexed from 0.
class Columns : public ::testing::Test {
protected:
    ApiObjects o;
    TAB* tab = nullptr;
    void SetUp() override {
        tab = TAB_New(o.stmt, "T", 7, 0);
        // A declared length of 5 leaves room for five characters and a NUL, so "ABCDE" fits and
        // "ABCDEF" is cut.
        TAB_AddCol(tab, 1, SQL_CHAR_CODE, 5, 0, "C", 1, 1);
        TAB_AddCol(tab, 2, SQL_INTEGER_CODE, 10, 0, "I", 1, 1);
        TAB_AddCol(tab, 3, SQL_NUMERIC_CODE, 5, 2, "N", 1, 1);
        // Same precision and scale as column 3, so the two differ just in SQL type; the digit
        // check applies to NUMERIC alone.
        TAB_AddCol(tab, 4, SQL_DECIMAL_CODE, 5, 2, "D", 1, 1);
        TAB_AddCol(tab, 5, SQL_DATE_CODE, 10, 0, "DT", 1, 1);
        TAB_AddCol(tab, 6, SQL_LONGVARBINARY_CODE, 20, 0, "B", 1, 1);
        TAB_AddCol(tab, 7, SQL_DOUBLE_CODE, 15, 0, "F", 1, 1);
        TAB_AllocBuffers(tab);
    }
    COL* col(int number) { return TAB_ColumnByNumber(tab, number); }
    std::string text(int number) { return reinterpret_cast<char*>(col(number)->field); }
    // The column as text, read back through COL_ToC.
    std::string shown(int number) {
        char buf[100] = {};
        int32_t n = COL_ToC(col(number), 1, buf, sizeof buf);
        return n < 0 ? "(null)" : std::string(buf);
    }
};

TEST_F(Columns, StoringIntoACharacterColumnCutsOrRefuses) {
    COL* c = col(1);
    // Cleared first, so the flag seen after the store can only come from COL_FromC.
    c->changed = 0;
    COL_FromC(c, 1, "ABCDEF", 6);
    EXPECT_EQ(text(1), "ABCDE");
    EXPECT_EQ(c->changed, 1);
    EXPECT_EQ(c->null, 0);

    o.con->NoStringTruncate = 1;
    // The error is raised before any text is copied, but COL_FromC has already zeroed the field
    // and cleared the null flag: the earlier "ABCDE" is gone after the throw.
    EXPECT_THROW(COL_FromC(c, 1, "ABCDEF", 6), ErrorTrap);
    auto d = o.Diagnostics();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], "22001 22001 String data truncation for column C");
    COL_FromC(c, 1, "ABCDE", 5);   // fits with its terminator
    EXPECT_EQ(text(1), "ABCDE");
    o.con->NoStringTruncate = 0;

    // A counted text without a terminator is read to its length only.
    const char unterminated[4] = {'W', 'X', 'Y', 'Z'};
    // No NUL lies within the first 3 bytes, so COL_FromC makes a terminated copy of "WXY" and
    // converts that; Z is never reached.
    COL_FromC(c, 1, unterminated, 3);
    EXPECT_EQ(text(1), "WXY");
}

TEST_F(Columns, NumbersStoredAsTextAreJustifiedUnderNum2Char) {
    const int32_t i42 = 42;
    const double d25 = 2.5;
    uint8_t num[NUM_MAX];
    NUM_FromChar("-3.5", num);
    struct Case {
        const char* name;
        int32_t ctype;
        const void* value;
        int right, zero;
        const char* field;
    };
    // With right set, the number ends at the field's last character and the fill goes in front: 42
    // has two characters in a room of five, so three fill characters precede it. LeftZeroFill just
    // picks the fill character and has no effect without NUM2CHAR.
    const Case cases[] = {
        {"integer as written", 4, &i42, 0, 0, "42"},
        {"integer right", 4, &i42, 1, 0, "   42"},
        {"integer zero filled", 4, &i42, 1, 1, "00042"},
        {"double right", 8, &d25, 1, 0, "  2.5"},
        {"numeric right", 100, num, 1, 0, " -3.5"},
        {"text is never justified", 1, "7", 1, 1, "7"},
    };
    for (const Case& c : cases) {
        o.con->NUM2CHAR = c.right;
        o.con->LeftZeroFill = c.zero;
        // Length 0 is enough here: numbers have their size from the C type, and a text without a
        // positive length is read to its NUL.
        COL_FromC(col(1), c.ctype, c.value, 0);
        EXPECT_EQ(text(1), c.field) << c.name;
    }
}

TEST_F(Columns, NullTypeOrNoDataMakesTheColumnNull) {
    COL* c = col(2);
    const int32_t v = 5;
    COL_FromC(c, 4, &v, 4);
    EXPECT_EQ(c->null, 0);
    // Type 102 alone makes the column NULL, even though the data pointer is valid.
    COL_FromC(c, 102, &v, 4);
    EXPECT_EQ(c->null, 1);
    // Storing a value again clears the null flag, so the NULL pointer in the next call has to set
    // it by itself.
    COL_FromC(c, 4, &v, 4);
    COL_FromC(c, 4, nullptr, 0);
    EXPECT_EQ(c->null, 1);
    int32_t stored;
    std::memcpy(&stored, c->field, 4);
    EXPECT_EQ(stored, 0);   // the field is zero-filled
}

TEST_F(Columns, NumericPrecisionCutsFractionsAndRefusesIntegerDigits) {
    // Precision 5 and scale 2 leave three integer digits. 123 fits, and the third fraction digit
    // is cut, not rounded, which would have given 123.46.
    COL_FromC(col(3), 1, "123.456", 0);
    EXPECT_EQ(col(3)->null, 0);
    EXPECT_EQ(shown(3), "123.45");

    // Remembers where the log stands, so the searches below see just the lines written from here
    // on.
    const size_t mark = ApiTestEnv::Log().size();
    // Five integer digits do not fit the three that are left, and this cannot be mended by
    // cutting, so the store fails.
    EXPECT_THROW(COL_FromC(col(3), 1, "12345.6", 0), ErrorTrap);
    EXPECT_EQ(o.Diagnostics(), (std::vector<std::string>{"22003 0 Numeric value out of range"}));
    EXPECT_NE(ApiTestEnv::LogSince(mark).find("Conversion of data would result in loss of digits for N(12345.6)"),
              std::string::npos) << ApiTestEnv::LogSince(mark);

    // An integer source shows its value in the line too.
    const int32_t big = 9999999;
    // For a source that is not text, the logged value is taken from the converted column field,
    // before the precision check can alter it.
    EXPECT_THROW(COL_FromC(col(3), 4, &big, 4), ErrorTrap);
    EXPECT_NE(ApiTestEnv::LogSince(mark).find("loss of digits for N(9999999)"), std::string::npos);

    // NoTruncate returns ahead of the check, so the column keeps more digits than its declaration
    // allows.
    o.con->NoTruncate = 1;
    COL_FromC(col(3), 1, "12345.6", 0);
    EXPECT_EQ(shown(3), "12345.6");
    o.con->NoTruncate = 0;

    // DECIMAL columns are not checked.
    COL_FromC(col(4), 1, "12345.678", 0);
    EXPECT_EQ(shown(4), "12345.678");
}

TEST_F(Columns, OtherTypesConvertIntoTheirStorage) {
    COL_FromC(col(2), 1, "17", 0);
    EXPECT_EQ(shown(2), "17");
    COL_FromC(col(5), 1, "2024-01-31", 0);
    EXPECT_EQ(shown(5), "2024-01-31");
    const double d = 7.0;
    COL_FromC(col(2), 8, &d, 8);
    EXPECT_EQ(shown(2), "7");
    // A binary value starts with seven digits giving its byte count, here 3. Reading it as text
    // drops the digits.
    COL_FromC(col(6), -4, "0000003xyz", 0);
    EXPECT_EQ(shown(6), "xyz");
    const int32_t i = 3;
    COL_FromC(col(7), 99, &d, 8);   // 99: the column's default C type (DOUBLE)
    EXPECT_EQ(shown(7), "7");
    COL_FromC(col(7), 4, &i, 4);
    EXPECT_EQ(shown(7), "3");
}

TEST_F(Columns, ReadingBackStaysWithinTheBuffer) {
    COL_FromC(col(1), 1, "ABCDE", 0);
    const int32_t v = 42;
    COL_FromC(col(2), 4, &v, 4);
    COL_FromC(col(6), -4, "0000005hello", 0);
    struct Case {
        const char* name;
        int number;
        int32_t ctype;
        int32_t size;
        int32_t result;
        std::string written;   // bytes the buffer holds after the call (the rest stays '#')
        const char* state;     // diagnostic posted, "" none
    };
    // Taken from memory, so the expected bytes match the machine's byte order.
    const std::string v_bytes(reinterpret_cast<const char*>(&v), 4);
    // A text cut to size 4 keeps three characters and a NUL. The binary value cut to size 10 keeps
    // seven digits, two bytes and a NUL, and its digits are rewritten from 5 to 2. For an integer,
    // size 0 means the buffer is taken to hold the type, while size 2 is refused before anything
    // is written.
    const Case cases[] = {
        {"text fits", 1, 1, 6, 5, std::string("ABCDE\0", 6), ""},
        {"text cut", 1, 1, 4, 3, std::string("ABC\0", 4), "01004"},
        {"text size 1", 1, 1, 1, 0, std::string("\0", 1), "01004"},
        {"text size 0", 1, 1, 0, 0, "", "01004"},
        {"integer as text", 2, 1, 10, 2, std::string("42\0", 3), ""},
        {"integer as text cut", 2, 1, 2, 1, std::string("4\0", 2), "01004"},
        {"integer", 2, 4, 4, 4, v_bytes, ""},
        {"integer with size 0", 2, 4, 0, 4, v_bytes, ""},
        {"default type", 2, 99, 4, 4, v_bytes, ""},
        {"integer too small a buffer", 2, 4, 2, 0, "", "S1090"},
        {"binary fits", 6, -4, 13, 12, std::string("0000005hello\0", 13), ""},
        {"binary cut", 6, -4, 10, 9, std::string("0000002he\0", 10), "01004"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The filler shows up any byte written beyond what a case expects.
        std::memset(buf, '#', sizeof buf);
        int32_t r = 0;
        bool trapped = false;
        try {
            r = COL_ToC(col(c.number), c.ctype, buf, c.size);
        } catch (const ErrorTrap&) {
            trapped = true;
        }
        // Truncation posts its diagnostic and returns normally; only the refused fixed-size read
        // throws.
        EXPECT_EQ(trapped, std::string(c.state) == "S1090") << c.name;
        if (!trapped) {
            EXPECT_EQ(r, c.result) << c.name;
        }
        EXPECT_EQ(std::string(buf, c.written.size()), c.written) << c.name;
        EXPECT_EQ(std::string(buf + c.written.size(), sizeof buf - c.written.size()),
                  std::string(sizeof buf - c.written.size(), '#')) << c.name;
        EXPECT_EQ(o.LastState(), c.state) << c.name;
    }
}

TEST_F(Columns, LongValuesGoThroughAWorkAreaOfTheirSize) {
    TAB* t = TAB_New(o.stmt, "L", 1, 0);
    // Longer than the 2048 bytes a Scratch keeps on the stack, so both storing and reading use its
    // heap area.
    TAB_AddCol(t, 1, SQL_LONGVARCHAR_CODE, 3000, 0, "L", 1, 1);
    TAB_AllocBuffers(t);
    const std::string value(2999, 'v');
    COL_FromC(&t->cols[0], 1, value.c_str(), 0);
    std::vector<char> big(4000, '#');
    EXPECT_EQ(COL_ToC(&t->cols[0], -1, big.data(), static_cast<int32_t>(big.size())), 2999);
    EXPECT_EQ(std::string(big.data()), value);
    char small[100];
    EXPECT_EQ(COL_ToC(&t->cols[0], -1, small, sizeof small), 99);
    EXPECT_EQ(std::string(small), value.substr(0, 99));
    EXPECT_EQ(o.LastState(), "01004");
}

TEST_F(Columns, ReadingANullColumnOrIntoNoBuffer) {
    char buf[8] = "keep";
    col(1)->null = 1;
    // The null flag is tested before the buffer is looked at, so nothing is written.
    EXPECT_EQ(COL_ToC(col(1), 1, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "keep");
    // Must be cleared, or the next call would return -1 before reaching its check for a NULL
    // buffer.
    col(1)->null = 0;
    EXPECT_THROW(COL_ToC(col(1), 1, nullptr, 8), ErrorTrap);
    EXPECT_EQ(o.LastState(), "S1009");
}

// ---- GENERIC record fields (the conversions themselves: tests/col_generic_test.cpp) ----------

TEST_F(Columns, WithoutFieldConversionsInstalledGenericFieldsFail) {
    // The pointer is shared by the whole module and stays cleared after this test; a test that
    // needs field conversions has to install them itself.
    COL_SetConvOps(nullptr);
    char field[8] = "55";
    const int32_t v = 987;
    COL_FromC(col(2), 4, &v, 4);
    // With the check off, a failed conversion is a soft error, so COL_FromDS returns its result
    // instead of throwing.
    o.con->ConversionCheck = 0;
    EXPECT_EQ(COL_FromDS(col(2), 0, field, 2, 0, 0), -1);
    EXPECT_EQ(col(2)->null, 1);   // the previous value is gone
    int32_t stored;
    std::memcpy(&stored, col(2)->field, 4);
    EXPECT_EQ(stored, 0);
    COL_FromC(col(2), 4, &v, 4);
    EXPECT_EQ(COL_ToDS(col(2), 0, field, 2, 0, 0), -1);
    col(2)->null = 1;
    // A NULL column gets the same answer, because the missing conversions are noticed before the
    // null flag is considered.
    EXPECT_EQ(COL_ToDS(col(2), 0, field, 2, 0, 0), -1);
    EXPECT_STREQ(field, "55");
}

// ---- row copies ------------------------------------------------------------------------------

TEST_F(Columns, RowCopiesGoByPositionOrByNumber) {
    TAB* small = TAB_New(o.stmt, "S", 3, 0);
    TAB_AddCol(small, 1, SQL_CHAR_CODE, 5, 0, "C", 1, 1);
    // Column 2 is text here but an integer in the source, which forces a conversion instead of a
    // byte copy.
    TAB_AddCol(small, 2, SQL_CHAR_CODE, 10, 0, "I", 1, 1);
    TAB_AddCol(small, 3, SQL_NUMERIC_CODE, 5, 2, "N", 1, 1);
    TAB_AllocBuffers(small);
    COL_FromC(col(1), 1, "AB", 0);
    const int32_t v = 31;
    COL_FromC(col(2), 4, &v, 4);
    col(3)->null = 1;
    col(3)->changed = 0;
    small->cols[2].changed = 1;
    // Gives the destination a value of its own, so the NULL found after the copy must have come
    // from the source.
    COL_FromC(&small->cols[2], 1, "1.5", 0);
    EXPECT_EQ(TAB_CopyRowBuf(small, tab), 3);
    EXPECT_STREQ(reinterpret_cast<char*>(small->cols[0].field), "AB");
    EXPECT_STREQ(reinterpret_cast<char*>(small->cols[1].field), "31");   // converted
    EXPECT_EQ(small->cols[2].null, 1);
    EXPECT_EQ(small->cols[2].changed, 1);   // never cleared by the copy

    // By number: only active source columns, flags taken as they are.
    TAB* back = TAB_New(o.stmt, "B", 2, 0);
    // The columns are added in reverse, so position and number disagree: cols[0] is number 2. A
    // copy by position would fail the checks below.
    TAB_AddCol(back, 2, SQL_INTEGER_CODE, 10, 0, "I", 1, 1);
    TAB_AddCol(back, 1, SQL_CHAR_CODE, 5, 0, "C", 1, 1);
    TAB_AllocBuffers(back);
    small->cols[0].active = 0;
    small->cols[1].changed = 0;
    back->cols[1].changed = 1;
    // The result is the source's column count, not the number copied: number 1 is inactive and
    // number 3 has no counterpart in back.
    EXPECT_EQ(TAB_CopyRowBufActive(back, small), 3);
    int32_t got;
    std::memcpy(&got, back->cols[0].field, 4);
    EXPECT_EQ(got, 31);
    EXPECT_EQ(back->cols[0].changed, 0);
    EXPECT_STREQ(reinterpret_cast<char*>(back->cols[1].field), "");   // inactive: not copied
    // A skipped column keeps its own flags as well as its value.
    EXPECT_EQ(back->cols[1].changed, 1);
}

}  // namespace
