// Parameter objects: every C type binds, reads back and converts on the value stack; NULL,
// NUL-terminated and counted texts, trimming and unprintable single characters, binary values
// with their length digits, indicator checks, and data at execution in pieces.
#include "engine/api/prm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/exec/conv.h"
#include "engine/exec/stk.h"
#include "head/trap.h"
#include "tests/doubles/api_testenv.h"

namespace {

// Exercises the parameter functions on the statement ApiObjects supplies: SetUp makes parameter 1
// for each test, the test binds a buffer or sends pieces, and Read or AsText takes the value out.
// Within a test the same PRM is set up again from case to case, so state such as the
// data-at-execution buffer carries over. A PRM keeps pointers, so the bound value and indicator
// variables must stay alive until the last read. Refusals are expected as an ErrorTrap, with the
// SQLSTATE left in the statement's diagnostics.
class Params : public ::testing::Test {
protected:
    ApiObjects o;
    PRM* p = nullptr;
    void SetUp() override { p = PRM_New(o.stmt, 1); }
    // PRM_DataLen then PRM_GetData, as the value stack reads a parameter.
    std::string Read() {
        int32_t n = PRM_DataLen(p);
        // The 0x7f fill keeps a terminator that was never written from being mistaken for a zero
        // already in the buffer.
        std::vector<char> buf(static_cast<size_t>(n) + 1, '\x7f');
        PRM_GetData(p, buf.data());
        // A text is what stands before its terminator, which must lie within the length.
        if (PRM_CType(p) == 1 || PRM_CType(p) == -1) {
            // The terminator is kept in the result, so expected texts must include it. Trimming
            // can place it before the last of the n bytes: "ABC  " has length 6 but ends after 4.
            const size_t t = strnlen(buf.data(), static_cast<size_t>(n));
            return t < static_cast<size_t>(n) ? std::string(buf.data(), t + 1) : "(unterminated)";
        }
        return std::string(buf.data(), static_cast<size_t>(n));
    }
    // The value as the stack's text conversion gives it.
    std::string AsText() {
        STK* stk = STK_New(o.stmt);
        STK_PushParam(stk, p);
        return STK_PopChar(stk);
    }
};

// Copies the object's raw memory, so bound and expected values agree whatever the machine's byte
// order.
template <typename T>
std::string bytes(const T& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

TEST_F(Params, EveryCTypeBindsReadsBackAndConverts) {
    const int32_t l = 42;
    const int16_t s = -7;
    const float f = 1.5f;
    const double d = 2.25;
    const DATE_STRUCT date{2024, 2, 29};
    const TIME_STRUCT time{23, 59, 58};
    const TIMESTAMP_STRUCT ts{2001, 12, 31, 1, 2, 3, 0};
    // This value and the next lie above the signed maximum of their width, 32767 and 2147483647.
    const uint16_t us = 65535;
    const uint32_t ul = 4000000000u;
    const int8_t tiny = 5;
    struct Case {
        const char* name;
        int32_t ctype, sqltype;
        std::string value;       // the application's buffer
        bool has_length;
        int32_t indicator;
        int32_t bound_len;       // PRM_SetType's answer
        int32_t ctype_after;
        std::string read;        // PRM_DataLen bytes of PRM_GetData
        const char* text;        // the stack's text form; NULL: not converted here
    };
    // Literals with an embedded NUL are given an explicit length, since std::string would
    // otherwise stop at it. In "char counted" the indicator 3 takes ABC out of ABCDEF, and the
    // terminator makes 4 bytes. The long binary value reads back as 10 bytes, 7 digits and 3 of
    // data, while its text form drops the digits.
    const Case cases[] = {
        {"char nts", 1, 1, std::string("ABC\0", 4), true, -3, 0, 1, std::string("ABC\0", 4), "ABC"},
        {"char counted", 1, 12, "ABCDEF", true, 3, 0, 1, std::string("ABC\0", 4), "ABC"},
        {"char indicator 0", 1, 1, std::string("XY\0", 3), true, 0, 0, 1, std::string("XY\0", 3), "XY"},
        {"char no length pointer", 1, 1, std::string("XY\0", 3), false, 0, 0, 1, std::string("XY\0", 3), "XY"},
        {"char trailing blanks", 1, 1, std::string("ABC  \0", 6), true, -3, 0, 1, std::string("ABC\0", 4), "ABC"},
        {"long text", -1, -1, std::string("hello\0", 6), true, -3, 0, -1, std::string("hello\0", 6), "hello"},
        {"long", 4, 4, bytes(l), true, 0, 4, 4, bytes(l), "42"},
        {"short", 5, 5, bytes(s), true, 0, 2, 5, bytes(s), "-7"},
        {"float is 4 bytes", 7, 7, bytes(f), true, 0, 4, 7, bytes(f), "1.5"},
        {"double", 8, 8, bytes(d), true, 0, 8, 8, bytes(d), "2.25"},
        {"date", 9, 9, bytes(date), true, 0, 6, 9, bytes(date), "2024-02-29"},
        {"time", 10, 10, bytes(time), true, 0, 6, 10, bytes(time), "23:59:58"},
        {"timestamp", 11, 11, bytes(ts), true, 0, 16, 11, bytes(ts), "2001-12-31 01:02:03"},
        {"signed short", -15, 5, bytes(s), true, 0, 2, -15, bytes(s), "-7"},
        {"signed long", -16, 4, bytes(l), true, 0, 4, -16, bytes(l), "42"},
                // The stack converts unsigned values through the signed cells: not checked here.
        {"unsigned short", -17, 5, bytes(us), true, 0, 2, -17, bytes(us), nullptr},
        {"unsigned long", -18, 4, bytes(ul), true, 0, 4, -18, bytes(ul), nullptr},
        {"tinyint", -6, -6, bytes(tiny), true, 0, 1, -6, bytes(tiny), nullptr},
        {"bit", -7, -7, std::string("\1", 1), true, 0, 1, -7, std::string("\1", 1), nullptr},
        {"binary counted", -2, -2, std::string("\0\1\2", 3), true, 3, 0, -2, std::string("\0\1\2", 3), nullptr},
        {"long binary", -4, -4, "0000003abc", true, -3, 0, -4, "0000003abc", "abc"},
        {"default of INTEGER", 99, 4, bytes(l), true, 0, 4, 4, bytes(l), "42"},
        {"default of CHAR", 99, 1, std::string("Q\0", 2), true, -3, 0, 1, std::string("Q\0", 2), "Q"},
    };
    for (const Case& c : cases) {
        // A writable copy is needed because PRM_SetBuffer takes a non-const pointer and
        // PRM_DataLen may write through it.
        std::string value = c.value;
        int32_t ind = c.indicator;
        EXPECT_EQ(PRM_SetType(p, c.ctype, c.sqltype, 10, 0), c.bound_len) << c.name;
        EXPECT_EQ(PRM_CType(p), c.ctype_after) << c.name;
        PRM_SetBuffer(p, value.data(), c.has_length ? &ind : nullptr);
        EXPECT_EQ(PRM_IsNull(p), 0) << c.name;
        EXPECT_EQ(Read(), c.read) << c.name;
        if (c.text) {
            EXPECT_EQ(AsText(), c.text) << c.name;
        }
    }
    EXPECT_TRUE(o.Diagnostics().empty());
}

TEST_F(Params, NullComesOnlyFromTheIndicator) {
    // v holds a usable 1, so a NULL answer can come from the indicator alone.
    int32_t v = 1, ind = -1;
    PRM_SetType(p, 4, 4, 10, 0);
    PRM_SetBuffer(p, &v, &ind);
    EXPECT_EQ(PRM_IsNull(p), 1);
    STK* stk = STK_New(o.stmt);
    STK_PushParam(stk, p);
    EXPECT_EQ(STK_Pop(stk).type, STK_NULL);
    ind = 0;
    // Sets the null flag while the indicator is 0, to show that the flag has no say in the answer.
    PRM_SetNull(p);
    EXPECT_EQ(PRM_IsNull(p), 0);
    PRM_SetBuffer(p, &v, nullptr);
    EXPECT_EQ(PRM_IsNull(p), 0);
    EXPECT_EQ(PRM_Nullable(p), 1);
}

TEST_F(Params, SettingsGovernTextReading) {
    // Not const, because stripping empties the character in this very array.
    char text[8] = "ABC  ";
    int32_t ind = -3;
    PRM_SetType(p, 1, 1, 5, 0);
    PRM_SetBuffer(p, text, &ind);
    o.con->SWLNoStringTrim = 1;
    EXPECT_EQ(Read(), "ABC  " + std::string(1, '\0'));
    o.con->SWLNoStringTrim = 0;

    // A single unprintable character is emptied under StripUnprintable.
    o.con->StripUnprintable = 1;
    std::strcpy(text, "\x01");
    // strlen gave 1 before the character was emptied, and the terminator makes 2.
    EXPECT_EQ(PRM_DataLen(p), 2);
    EXPECT_EQ(text[0], '\0');
    std::strcpy(text, "\x02");
    ind = 1;
    EXPECT_EQ(PRM_DataLen(p), 2);   // the counted length stays
    EXPECT_EQ(text[0], '\0');
    // Stripping applies only to a text of exactly one character, so this unprintable first byte
    // survives.
    std::strcpy(text, "\x03x");
    ind = -3;
    EXPECT_EQ(PRM_DataLen(p), 3);   // two characters are kept
    EXPECT_EQ(text[0], '\x03');
    o.con->StripUnprintable = 0;
    std::strcpy(text, "\x01");
    EXPECT_EQ(PRM_DataLen(p), 2);
    EXPECT_EQ(text[0], '\x01');
}

TEST_F(Params, BadIndicatorsAndLengthDigitsAreRefused) {
    // 24 bytes leave room for the 17-byte value copied in at the end of the test.
    char bin[24] = "0000010abc";
    struct Case {
        const char* name;
        int32_t ctype;
        const char* value;
        int32_t indicator;
    };
    // In the third case the digits claim 10 bytes but only 3 of the 10 counted ones follow the
    // prefix. The fourth fails at the x although the data length is unknown, and the fifth is too
    // short to hold the prefix at all.
    const Case cases[] = {
        {"indicator -4", 1, "abc", -4},
        {"indicator -99", 4, "abcd", -99},
        {"length digits beyond the counted bytes", -4, "0000010abc", 10},
        {"length digits not digits", -4, "00x0003abc", -3},
        {"counted bytes shorter than the digits", -4, "0000", 4},
    };
    for (const Case& c : cases) {
        std::strcpy(bin, c.value);
        int32_t ind = c.indicator;
        PRM_SetType(p, c.ctype, c.ctype, 10, 0);
        PRM_SetBuffer(p, bin, &ind);
        EXPECT_THROW(PRM_DataLen(p), ErrorTrap) << c.name;
        auto d = o.Diagnostics();
        // Expecting exactly one entry each round relies on the previous round's diagnostic no
        // longer being pending.
        ASSERT_EQ(d.size(), 1u) << c.name;
        EXPECT_EQ(d[0], "S1090 0 Invalid string or buffer length") << c.name;
    }
    // Digits that fit the counted bytes: 17 bytes.
    std::memcpy(bin, "0000010abcdefghij", 17);
    int32_t ind = 17;
    PRM_SetType(p, -4, -4, 10, 0);
    PRM_SetBuffer(p, bin, &ind);
    EXPECT_EQ(PRM_DataLen(p), 17);
}

TEST_F(Params, DataAtExecutionIsAppendedPieceByPiece) {
    int32_t ind = 0;
    // Covers the single marker, the upper edge of the offset range and a value below that edge.
    for (int32_t marker : {-2, -100, -105}) {
        ind = marker;
        PRM_SetType(p, 1, 12, 10, 0);
        // With a null value buffer, the text read back can only come from the pieces.
        PRM_SetBuffer(p, nullptr, &ind);
        EXPECT_EQ(PRM_IsDataAtExec(p), 1);
        PRM_StartDataAtExec(p);
        PRM_PutData(p, "ab", 2);
        PRM_PutData(p, "cd", -3);
        EXPECT_EQ(PRM_IsBound(p), 1);
        EXPECT_EQ(PRM_IsNull(p), 0);
        EXPECT_EQ(Read(), std::string("abcd\0", 5)) << marker;
        // This second read of the same pieces shows that PRM_DataLen left the appended length
        // alone.
        EXPECT_EQ(AsText(), "abcd");
    }
    // A new execution starts empty; a piece of length -1 makes the value NULL.
    PRM_StartDataAtExec(p);
    PRM_PutData(p, nullptr, -1);
    EXPECT_EQ(PRM_IsNull(p), 1);
    PRM_StartDataAtExec(p);
    EXPECT_EQ(PRM_IsNull(p), 0);
    // The refusal comes before anything is appended, so the large pieces below start at offset 0.
    EXPECT_THROW(PRM_PutData(p, "x", -7), ErrorTrap);
    EXPECT_EQ(o.LastState(), "S1090");

    // Large values grow the buffer; fixed-size values are read whole.
    const std::string piece(1000, 'z');
    // The buffer comes in with 256 bytes and grows to 1001, 2002 and 4004, and each step must
    // carry the earlier pieces over.
    for (int k = 0; k < 3; ++k) PRM_PutData(p, piece.data(), 1000);
    EXPECT_EQ(PRM_DataLen(p), 3001);
    EXPECT_EQ(Read(), std::string(3000, 'z') + '\0');

    ind = -2;
    PRM_SetType(p, 4, 4, 10, 0);
    PRM_SetBuffer(p, nullptr, &ind);
    // PRM_SetType has just set datalen to 4; without this reset the piece would land at offset 4,
    // while the read starts at 0.
    PRM_StartDataAtExec(p);
    const int32_t v = 1234;
    PRM_PutData(p, &v, 4);
    EXPECT_EQ(PRM_DataLen(p), 4);
    EXPECT_EQ(Read(), bytes(v));

    // A binary value sent at execution keeps its length digits, checked against the pieces.
    PRM_SetType(p, -4, -4, 10, 0);
    PRM_StartDataAtExec(p);
    PRM_PutData(p, "0000005", 7);
    // The pieces total 12 bytes, and the 5 the digits claim fit the 5 behind the prefix.
    PRM_PutData(p, "12345", 5);
    EXPECT_EQ(Read(), "000000512345");
    PRM_StartDataAtExec(p);
    // Here the digits claim 9 bytes but only 3 follow them.
    PRM_PutData(p, "0000009123", -3);
    EXPECT_THROW(PRM_DataLen(p), ErrorTrap);
}

TEST_F(Params, BufferPrimitivesKeepTheirCapacities) {
    const char nine[] = "123456789";
    EXPECT_THROW(PRM_Concat(p, "a", 1), ErrorTrap);   // no buffer yet
    EXPECT_EQ(o.LastState(), "S1001");
    EXPECT_EQ(PRM_AllocBuffer(p, 10), 10);
    // Nine bytes and the NUL fill the capacity of 10 exactly.
    EXPECT_EQ(PRM_Concat(p, nine, 9), 9);
    EXPECT_EQ(PRM_AllocBuffer(p, 5), 10);             // enough room: nothing changes
    EXPECT_EQ(p->datalen, 9);
    EXPECT_THROW(PRM_Concat(p, "x", 1), ErrorTrap);   // 9 + 1 + NUL > 10
    EXPECT_STREQ(p->dae, nine);
    EXPECT_EQ(PRM_Copy(p, "ab", 2), 2);
    EXPECT_EQ(p->datalen, 9);
    // PRM_Copy replaced two bytes and wrote no NUL, so the rest of the old text still shows.
    EXPECT_STREQ(p->dae, "ab3456789");
    EXPECT_THROW(PRM_Copy(p, "0123456789a", 11), ErrorTrap);
    // 20 exceeds the capacity of 10, so a new buffer of exactly that size takes over.
    PRM_SetLength(p, 20);
    EXPECT_EQ(p->datalen, 20);
    EXPECT_EQ(p->capacity, 20);
    EXPECT_EQ(PRM_AllocBuffer(p, 30), 30);
    EXPECT_EQ(p->datalen, 0);
}

TEST_F(Params, ListIsNewestFirstAndFoundByNumber) {
    PRM* two = PRM_New(o.stmt, 2);
    // Creation through the statement must put the parameter at the head of the same list as
    // PRM_New.
    PRM* three = STMT_NewParam(o.stmt, 3);
    EXPECT_EQ(o.stmt->params, three);
    EXPECT_EQ(PRM_Next(three), two);
    EXPECT_EQ(PRM_Next(two), p);
    EXPECT_EQ(PRM_Find(o.stmt, 2), two);
    EXPECT_EQ(PRM_Find(o.stmt, 4), nullptr);
    PRM_SetBound(two);
    // Option 3 takes the bound mark off but must leave the PRM in place, since two is read again
    // afterwards.
    STMT_Free(o.stmt, 3);
    EXPECT_EQ(PRM_IsBound(two), 0);
}

}  // namespace
