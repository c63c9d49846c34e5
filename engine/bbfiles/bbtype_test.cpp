// Packed text and business-language numbers: the documented words, every word of both
// punctuation sets round trip, odd field lengths, and 6-byte numbers.
#include "engine/bbfiles/bbtype.h"
#include "engine/bbfiles/dgnums.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two hex digits per byte with single spaces between; the longest piece, a space and two digits,
// fills the four-byte buffer with its terminator.
std::string hex(const uint8_t* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]), s += b;
    return s;
}

// Each case checks the returned length as well as the bytes. In the five-byte case the last word
// is 20*1600 + 21*40 = 32840 = 0x8048, of which only 0x80 is stored.
TEST(Cram, PacksTheDocumentedTexts) {
    struct Case { const char* text; int out_len; const char* hex; int bytes; };
    const Case cases[] = {
        {"AB1", 2, "59 dd", 2},        // 14*1600 + 15*40 + 5 = 23005
        {"a", 2, "00 00", 2},          // lower case is code 0
        {"AB", 2, "59 d8", 2},         // the missing third character is code 0
        {"AB1CD", 4, "59 dd 66 a8", 4},
        {"AB1CD", 2, "59 dd", 2},      // cut at the out length
        {"ABCDEFGH", 5, "59 e8 6d 23 80", 5},   // odd field: the last byte holds a high byte only
    };
    for (const Case& c : cases) {
        uint8_t out[8] = {};
        int n = BB_cram(out, c.text, int(strlen(c.text)), c.out_len, BB_getCRM(BB_CRM_DGBB));
        EXPECT_EQ(n, c.bytes) << c.text;
        EXPECT_EQ(hex(out, n), c.hex) << c.text;
    }
}

// Going from word to text and back proves that each of the 40*40*40 = 64000 words has a text of
// its own, which packs to the same two bytes.
TEST(Cram, EveryWordOfBothSetsRoundTrips) {
    for (int set : {BB_CRM_DGBB, BB_CRM_SDOS}) {
        const char* punct = BB_getCRM(set);
        int failures = 0;
        // Five mismatches end the loop for a set, so a broken codec does not flood the log.
        for (unsigned w = 0; w < 64000 && failures < 5; ++w) {
            const uint8_t packed[2] = {uint8_t(w >> 8), uint8_t(w)};
            // The codec writes three characters and no terminator; the zeroed fourth byte ends the
            // string for the failure message.
            char text[4] = {};
            ASSERT_EQ(BB_uncram(text, packed, 2, punct), 3);
            uint8_t again[2] = {};
            ASSERT_EQ(BB_cram(again, text, 3, 2, punct), 2);
            if (again[0] != packed[0] || again[1] != packed[1]) {
                ++failures;
                ADD_FAILURE() << "set " << set << " word " << w << " text '" << text << "'";
            }
        }
    }
}

// The third word holds E and F: 18*1600 + 19*40 = 29560 = 0x7378, stored as 0x73 alone. Unpacking
// reads 0x73C0 = 29632, and 29632 / 1600 = 18 gives E back, while F is lost.
TEST(Cram, OddFieldTakesEightCharactersAndGivesSeven) {
    uint8_t out[5];
    const char* punct = BB_getCRM(BB_CRM_SDOS);
    ASSERT_EQ(BB_cram(out, "AB/CD.EF", 8, 5, punct), 5);
    // Zeroed and one longer than the eight characters BB_uncram may allow itself, so the text is
    // terminated for the string comparison.
    char text[9] = {};
    EXPECT_EQ(BB_uncram(text, out, 5, punct), 7);
    EXPECT_STREQ(text, "AB/CD.E");
}

TEST(Cram, PunctuationSetsDifferInTheSecondCode) {
    EXPECT_STREQ(BB_getCRM(BB_CRM_DGBB), " ,-.");
    EXPECT_STREQ(BB_getCRM(BB_CRM_SDOS), " /,.");
    uint8_t out[2];
    BB_cram(out, "/", 1, 2, BB_getCRM(BB_CRM_DGBB));   // not in DGBB: code 0
    EXPECT_EQ(hex(out, 2), "00 00");
    // Here the slash is code 1, and 1*1600 = 0x0640.
    BB_cram(out, "/", 1, 2, BB_getCRM(BB_CRM_SDOS));
    EXPECT_EQ(hex(out, 2), "06 40");
}

// The same stored bytes are read both ways. The results differ when the first byte has its top bit
// set and the field is shorter than eight bytes: ff ff fe is -2 signed and 16777214 unsigned.
TEST(BigEndianIntegers, ReadAndWriteEveryLength) {
    struct Case { int64_t value; int n; const char* hex; int64_t signed_back; uint64_t unsigned_back; };
    const Case cases[] = {
        {-1, 1, "ff", -1, 0xff},
        {300, 2, "01 2c", 300, 300},
        {-2, 3, "ff ff fe", -2, 0xfffffe},
        {0x123456789aLL, 5, "12 34 56 78 9a", 0x123456789aLL, 0x123456789aULL},
        {-2, 8, "ff ff ff ff ff ff ff fe", -2, 0xfffffffffffffffeULL},
        {70000, 2, "11 70", 0x1170, 0x1170},   // only the low bytes are kept
    };
    for (const Case& c : cases) {
        uint8_t b[8] = {};
        BB_WriteIntegerData(c.value, b, c.n);
        // Only the n bytes of the field are compared.
        EXPECT_EQ(hex(b, c.n), c.hex) << c.value;
        EXPECT_EQ(BB_ReadIntegerData(b, c.n), c.signed_back) << c.value;
        EXPECT_EQ(BB_ReadUIntegerData(b, c.n), c.unsigned_back) << c.value;
    }
}

// The value read back can differ from the one written, because rounding happens on the scaled
// number: 12.345 with two decimals becomes 1235 and returns as 12.35. The last case is the largest
// whole number that fits, h = 32767 and l = 99999999.
TEST(SixByteNumbers, StoreHighAndLowPartsWithTheValuesSign) {
    struct Case { double value; int d; int round; const char* hex; double back; };
    const Case cases[] = {
        {-123456789, 0, 0, "ff ff fe 9a 13 eb", -123456789},   // h = -1, l = -23456789
        {123456789, 0, 0, "00 01 01 65 ec 15", 123456789},
        {12.345, 2, 1, "00 00 00 00 04 d3", 12.35},
        {-0.5, 0, 1, "00 00 ff ff ff ff", -1},
        {3276799999999.0, 0, 0, "7f ff 05 f5 e0 ff", 3276799999999.0},
    };
    for (const Case& c : cases) {
        uint8_t b[6] = {};
        // A fatal check, because after a failed write the bytes would be the initial zeros and the
        // comparisons below would mean nothing.
        ASSERT_EQ(BB_WriteTrippleData(c.value, b, c.d, c.round), 0) << c.value;
        EXPECT_EQ(hex(b, 6), c.hex) << c.value;
        EXPECT_DOUBLE_EQ(BB_ReadTrippleData(b, c.d), c.back) << c.value;
    }
}

TEST(SixByteNumbers, HighPartOverflowWritesNothing) {
    // The first two values give high parts of 32768 and -32769, each one step outside 16 bits.
    // 1e300 is refused earlier, by the magnitude check that precedes the integer conversion.
    for (double v : {3276800000000.0, -3276900000000.0, 1e300}) {
        // Distinct starting bytes make even a partial write show up.
        uint8_t b[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(BB_WriteTrippleData(v, b, 0, 0), -1) << v;
        EXPECT_EQ(hex(b, 6), "01 02 03 04 05 06") << v;
    }
}

// Stores and loads work on 32-bit values whatever the field length. A longer field gets front
// bytes of zeros or of the sign, and a shorter one keeps the low bytes, so 0x12345678 in three
// bytes is 34 56 78.
TEST(NByteLoads, KeepTheLastFourBytes) {
    struct Case { uint32_t value; int n; bool is_signed; const char* hex; };
    const Case cases[] = {
        {0xFFFFFFFEu, 6, false, "00 00 ff ff ff fe"},   // unsigned: zero front bytes
        {uint32_t(-2), 6, true, "ff ff ff ff ff fe"},
        {0x7FFFFFFFu, 6, true, "00 00 7f ff ff ff"},
        {0x1234u, 2, false, "12 34"},
        {uint32_t(-3), 2, true, "ff fd"},
        {0x12345678u, 3, false, "34 56 78"},
    };
    for (const Case& c : cases) {
        uint8_t b[8] = {};
        // The table holds signed values as their 32-bit patterns; the cast restores the sign for
        // the signed store.
        if (c.is_signed) uDGsts(int32_t(c.value), b, c.n);
        else uDGstu(c.value, b, c.n);
        EXPECT_EQ(hex(b, c.n), c.hex) << c.value;
    }
    // The front bytes are ff, yet the unsigned loads are expected to give 0xFFFFFFFE, so those
    // bytes must not enter the result.
    const uint8_t six[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};
    EXPECT_EQ(uDGldu(six, 6), 0xFFFFFFFEu);
    EXPECT_EQ(uDGldulong(six, 6), 0xFFFFFFFEu);
    EXPECT_EQ(uDGlds(six, 6), -2);
    // In a field shorter than four bytes the signed load extends the sign to give -3, and the
    // unsigned load fills with zeros to give 0xfffd.
    const uint8_t two[2] = {0xff, 0xfd};
    EXPECT_EQ(uDGlds(two, 2), -3);
    EXPECT_EQ(uDGldu(two, 2), 0xfffdu);
    // Starting at the third byte, the four-byte load sees the same last four bytes as the six-byte
    // loads.
    EXPECT_EQ(DGld4u(six + 2), 0xFFFFFFFEu);
}

}  // namespace
