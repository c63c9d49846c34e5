// The conversion registry of a connection (index order, look-up, groups added before and after
// the first look-up, bad indexes) and the native conversions CHAR, CHARZ, SHORT, LONG, DOUBLE
// and BIT.
#include "engine/bbfiles/conv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/conv_cases.h"

namespace {

using Registry = ConvTest;
using Native = ConvTest;

// An index counts the groups from last to first and the entries within a group in order, so these
// names also fix the numbers of everything behind them. With seven digit-string names after the
// three packed ones, uflt_char lands on 10. A conversion inserted early shifts all later indexes.
TEST_F(Registry, NamesComeInTheIndexOrderOfTheBuiltInGroups) {
    const char* const names[] = {
        "ubcd", "bcd", "ubc2dd",
        "uint_char", "int_charL", "int_charT", "int_charLE", "int_charTE", "int_charLS", "int_charTS",
        "uflt_char", "flt_charL", "flt_charT", "flt_charLE", "flt_charTE", "flt_charLS", "flt_charTS",
        "floatN", "floatL", "floatH", "intfN", "intfL", "intfH",
        "UI", "SI", "UIL", "SIL", "UIN", "SIN", "uintH", "intH", "uintL", "intL", "uintN", "intN",
        "CHAR", "CHARZ", "SHORT", "LONG", "DOUBLE", "BIT",
    };
    // The position in the array is the expected index, so a failure prints the name that moved.
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) EXPECT_EQ(CONV_Type(o.con, names[i]), i) << names[i];
    // The lower-case aliases are found through the upper-case entries before them.
    EXPECT_EQ(CONV_Type(o.con, "char"), 35);
    EXPECT_EQ(CONV_Type(o.con, "charz"), 36);
    // Look-up ignores case and trailing blanks, and the first match in index order wins. The
    // lower-case entries at 41 and 42 are therefore never the answer.
    EXPECT_EQ(CONV_Type(o.con, "ChAr "), 35);
    EXPECT_EQ(CONV_Type(o.con, "floatn  "), 17);
    // VARCHAR is an SQL type but no conversion name. An empty or null name is answered like an
    // unknown one.
    EXPECT_EQ(CONV_Type(o.con, "VARCHAR"), -1);
    EXPECT_EQ(CONV_Type(o.con, ""), -1);
    EXPECT_EQ(CONV_Type(o.con, nullptr), -1);
}

// 77 is none of the SQL types that conv.h defines, so getting it back proves that the call reached
// this routine and not the built-in CHAR.
int32_t mine_type(int32_t, int32_t, int32_t*) { return 77; }
int mine_to(const void*, int32_t, int32_t, void*) { return 0; }
int mine_from(const void*, int32_t, int32_t, void*) { return 0; }
// CHAR collides with a built-in name on purpose and MINE is new. The different flags show which
// entry answered.
const CONV_INST kMine[] = {{"CHAR", mine_type, mine_to, mine_from, nullptr, 4},
                           {"MINE", mine_type, mine_to, mine_from, nullptr, 1}};
// The registry keeps a pointer to the group, not a copy of it, so the group and its entries must
// outlive the connection. The count has to match the array.
const CONV_GROUP kMineGroup = {2, kMine};

// The added group is the last one and is therefore indexed first. Its two entries take 0 and 1 and
// push every built-in conversion up by two, so ubcd moves from 0 to 2.
TEST_F(Registry, AGroupAddedBeforeTheFirstLookUpShadowsBuiltInNames) {
    ASSERT_EQ(CONV_Add(o.con, &kMineGroup), 0);
    EXPECT_EQ(CONV_Type(o.con, "CHAR"), 0);
    EXPECT_EQ(CONV_Type(o.con, "MINE"), 1);
    EXPECT_EQ(CONV_Type(o.con, "ubcd"), 2);
    EXPECT_EQ(CONV_SQLType(o.con, 0, 10, 0, nullptr), 77);
    EXPECT_EQ(CONV_Flags(o.con, 0), 4);
}

// The first look-up builds the index, and it is not rebuilt afterwards. CONV_Add still answers 0
// here, so its result does not tell the caller that the group came too late.
TEST_F(Registry, AGroupAddedAfterTheFirstLookUpIsNeverIndexed) {
    EXPECT_EQ(CONV_Type(o.con, "CHAR"), 35);
    ASSERT_EQ(CONV_Add(o.con, &kMineGroup), 0);
    EXPECT_EQ(CONV_Type(o.con, "MINE"), -1);
    EXPECT_EQ(CONV_Type(o.con, "CHAR"), 35);
}

// The five built-in groups already occupy slots, which leaves room for 59 more. The same group may
// be added repeatedly, and each time it takes a slot and two indexes: ubcd ends at 2 * 59 = 118.
TEST_F(Registry, ARegistryHoldsAtMost64Groups) {
    for (int i = 5; i < CONV_MAX_GROUPS; ++i) ASSERT_EQ(CONV_Add(o.con, &kMineGroup), 0) << i;
    EXPECT_EQ(CONV_Add(o.con, &kMineGroup), -1);
    EXPECT_EQ(CONV_Type(o.con, "ubcd"), 2 * (CONV_MAX_GROUPS - 5));
}

TEST_F(Registry, EachConnectionKeepsItsOwnRegistry) {
    CON* other = CON_New(o.env);
    ASSERT_EQ(CONV_Add(other, &kMineGroup), 0);
    EXPECT_EQ(CONV_Type(other, "CHAR"), 0);
    EXPECT_EQ(CONV_Type(o.con, "CHAR"), 35);
    EXPECT_EQ(CONV_Type(o.con, "MINE"), -1);
    other->Connected = 0;
    CON_Destroy(other);
}

// Two states are covered: a registry with 43 indexed conversions, where 43 is the first bad index,
// and a connection without a registry, where even 0 is bad.
TEST_F(Registry, AnIndexOutsideTheRegistryAnswersMinusOneAndTouchesNothing) {
    uint8_t field[4] = {1, 2, 3, 4};
    char value[16] = "x";
    CON* fresh = CON_New(o.env);   // no registry yet
    for (CON* con : {o.con, fresh}) {
        const int32_t bad = con == fresh ? 0 : 43;
        // The look-up builds the index of this connection, so that the calls below meet the upper
        // bound and not an index that is still empty.
        if (con == o.con) {
            ASSERT_EQ(CONV_Type(o.con, "CHAR"), 35);
        }
        for (int32_t i : {bad, int32_t{-1}, int32_t{1000}}) {
            EXPECT_EQ(CONV_SQLType(con, i, 4, 0, nullptr), -1);
            EXPECT_EQ(CONV_ToSQL(con, i, field, 4, 0, value), -1);
            EXPECT_EQ(CONV_FromSQL(con, i, value, 4, 0, field), -1);
            EXPECT_EQ(CONV_Init(con, i, field, 4, 0), -1);
            EXPECT_EQ(CONV_Flags(con, i), -1);
        }
    }
    EXPECT_EQ(to_hex(field, 4), "01 02 03 04");
    EXPECT_STREQ(value, "x");
    fresh->Connected = 0;
    CON_Destroy(fresh);
}

// For CHAR and CHARZ the precision is the field length. The other conversions leave the caller's
// variable alone, which the start value -9 reveals, and so does a refusal. For BIT the decimals
// argument carries the bit number, 0 to 7.
TEST_F(Native, TypesAndPrecisions) {
    struct Case { const char* conv; int32_t len, dec, type, prec; };
    const Case cases[] = {
        {"CHAR", 10, 0, CONV_SQL_CHAR, 10}, {"CHARZ", 3, 0, CONV_SQL_CHAR, 3}, {"char", 1, 0, CONV_SQL_CHAR, 1},
        {"SHORT", 2, 0, CONV_SQL_SMALLINT, -9}, {"LONG", 4, 0, CONV_SQL_INTEGER, -9},
        {"DOUBLE", 8, 0, CONV_SQL_DOUBLE, -9}, {"BIT", 1, 7, CONV_SQL_INTEGER, -9},
        // Fields narrower than the value, and bit numbers outside the byte, are refused.
        {"CHAR", 0, 0, -1, -9}, {"SHORT", 1, 0, -1, -9}, {"LONG", 3, 0, -1, -9},
        {"DOUBLE", 4, 0, -1, -9}, {"BIT", 1, 8, -1, -9}, {"BIT", 1, -1, -1, -9},
    };
    for (const Case& c : cases) {
        int32_t prec = -9;
        EXPECT_EQ(type(c.conv, c.len, c.dec, &prec), c.type) << c.conv << " " << c.len;
        EXPECT_EQ(prec, c.prec) << c.conv << " " << c.len;
    }
}

// Leading and inner blanks belong to the value; only the tail is stripped. A field of blanks reads
// as an empty text, not as NULL, and a full field without a terminator ends at its length.
TEST_F(Native, TextFieldsReadWithoutTrailingBlanksAndNuls) {
    struct Case { const char* conv; const char* field; int len; const char* value; };
    const Case cases[] = {
        {"CHAR", "    ", 4, ""},
        {"CHAR", "ab\0\0", 4, "ab"},   // two letters and NUL bytes
        {"CHAR", " a b  ", 6, " a b"},
        {"charz", "abcd", 4, "abcd"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.conv, c.field, c.len, 0), c.value) << c.field;
}

TEST_F(Native, TextFieldsWriteCutAndPadded) {
    struct Case { const char* conv; const char* value; int len; std::string field; };
    const Case cases[] = {
        {"CHARZ", "abcdef", 4, "abcd"},
        {"CHARZ", "ab", 4, std::string("ab\0\0", 4)},
        {"CHAR", "ab", 4, "ab  "},
        {"char", "abcdef", 4, "abcd"},
        {"charz", "", 2, std::string("\0\0", 2)},
    };
    for (const Case& c : cases) {
        char field[8];
        // The fill makes the byte just behind the field a guard; every length in the table is
        // shorter than the buffer. Text that is too long is cut and still answers 0.
        std::memset(field, 'X', sizeof field);
        ASSERT_EQ(write(c.conv, c.value, field, c.len, 0), 0) << c.value;
        EXPECT_EQ(std::string(field, static_cast<size_t>(c.len)), c.field) << c.conv << " " << c.value;
        EXPECT_EQ(field[c.len], 'X') << "wrote past the field";
    }
}

// The numbers 2.5 and -0.125 are exact in binary, so comparing them for equality is sound. SHORT
// does not check its range: 70000 - 65536 = 4464 is stored, whereas the binary integer conversions
// refuse such a value.
TEST_F(Native, MachineOrderNumbers) {
    int16_t s = -2;
    EXPECT_EQ(read("SHORT", &s, 2, 0), "-2");
    int32_t l = 123456789;
    EXPECT_EQ(read("LONG", &l, 4, 0), "123456789");
    double d = 2.5;
    EXPECT_EQ(read("DOUBLE", &d, 8, 0), "2.5");
    ASSERT_EQ(write("SHORT", "70000", &s, 2, 0), 0);   // the low 16 bits
    EXPECT_EQ(s, 4464);
    ASSERT_EQ(write("LONG", "-7", &l, 4, 0), 0);
    EXPECT_EQ(l, -7);
    ASSERT_EQ(write("DOUBLE", "-0.125", &d, 8, 0), 0);
    EXPECT_EQ(d, -0.125);
}

TEST_F(Native, BitZeroIsTheLeastSignificantBit) {
    struct Case { uint8_t byte; int bit; const char* value; uint8_t after_one; uint8_t after_zero; };
    const Case cases[] = {
        {0x08, 3, "1", 0x08, 0x00},
        {0x01, 0, "1", 0x01, 0x00},
        {0x80, 7, "1", 0x80, 0x00},
        {0xF7, 3, "0", 0xFF, 0xF7},
        {0x7F, 7, "0", 0xFF, 0x7F},
    };
    for (const Case& c : cases) {
        uint8_t b = c.byte;
        EXPECT_EQ(read("BIT", &b, 1, c.bit), c.value) << int(c.byte) << " bit " << c.bit;
        // Writing must leave the other seven bits as they are: 0xF7 with bit 3 set becomes 0xFF.
        // The write of 0 then starts from that result and returns to 0xF7.
        ASSERT_EQ(write("BIT", "5", &b, 1, c.bit), 0);
        EXPECT_EQ(b, c.after_one);
        ASSERT_EQ(write("BIT", "0", &b, 1, c.bit), 0);
        EXPECT_EQ(b, c.after_zero);
    }
    // Init clears just the field's own bit: 0xFF without bit 2 (0x04) is 0xFB.
    uint8_t b = 0xFF;
    ASSERT_EQ(CONV_Init(o.con, idx("BIT"), &b, 1, 2), 0);
    EXPECT_EQ(b, 0xFB);
}

// The empty field depends on the form: blanks for CHAR, NUL bytes for CHARZ and the character 0
// (hex 30) for digit strings. The 0xEE fill exposes a byte written behind the field.
TEST_F(Native, InitWritesTheEmptyField) {
    struct Case { const char* conv; int len; const char* field; };
    const Case cases[] = {
        {"SHORT", 2, "00 00"}, {"CHAR", 3, "20 20 20"}, {"char", 2, "20 20"}, {"CHARZ", 2, "00 00"},
        {"DOUBLE", 8, "00 00 00 00 00 00 00 00"}, {"uint_char", 3, "30 30 30"}, {"bcd", 2, "00 00"},
    };
    for (const Case& c : cases) {
        uint8_t field[10];
        std::memset(field, 0xEE, sizeof field);
        ASSERT_EQ(CONV_Init(o.con, idx(c.conv), field, c.len, 0), 0) << c.conv;
        EXPECT_EQ(to_hex(field, static_cast<size_t>(c.len)), c.field) << c.conv;
        EXPECT_EQ(field[c.len], 0xEE) << c.conv;
    }
}

// The length must be checked before any access: LONG would otherwise read four bytes from a field
// of two, and DOUBLE would write eight into it.
TEST_F(Native, RefusedLengthsTouchNothingOutsideTheField) {
    uint8_t field[2] = {0x11, 0x22};
    char value[16] = "7";
    EXPECT_EQ(CONV_ToSQL(o.con, idx("LONG"), field, 2, 0, value), -1);
    EXPECT_EQ(CONV_FromSQL(o.con, idx("DOUBLE"), value, 2, 0, field), -1);
    EXPECT_EQ(CONV_ToSQL(o.con, idx("BIT"), field, 1, 9, value), -1);
    EXPECT_EQ(to_hex(field, 2), "11 22");
    EXPECT_STREQ(value, "7");
}

}  // namespace
