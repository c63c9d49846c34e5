// Field conversion of BB records: reads and writes of every kind against the SQL types.
#include "engine/bbfiles/bbrec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/api/con.h"
#include "engine/api/env.h"
#include "engine/api/stmt.h"
#include "engine/api/tab.h"
#include "engine/exec/num.h"
#include "head/codes.h"

namespace {

// Checks the conversion between stored field bytes and SQL values in two layers. Table-driven
// cases call BB_to_SQL and SQL_to_BB directly, with hex strings for fields and short texts for
// values; Bytes, Hex, Value and Text translate between these forms and the binary ones. Seeded
// random tests then compare written bytes with a small independent encoder, so an error made alike
// in reading and writing still shows. The Records fixture builds a seven-column table over a
// 12-byte record for the pack, unpack and key routines, whose results depend on null marks,
// changed marks and condition columns set beforehand. Refusal tests prefill the field with a
// pattern to prove that nothing was written.
constexpr int CH = SQL_CHAR_CODE, NU = SQL_NUMERIC_CODE, IN = SQL_INTEGER_CODE, DB = SQL_DOUBLE_CODE,
              DT = SQL_DATE_CODE, TM = SQL_TIME_CODE, TS = SQL_TIMESTAMP_CODE;

// Takes two hex digits per byte, so "0F44" gives 0F and 44. A trailing odd digit is dropped, and
// std::stoul throws when a pair does not start with a hex digit.
std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}
std::string Hex(const uint8_t* p, int n) {
    std::string s;
    char t[3];
    for (int i = 0; i < n; ++i) std::snprintf(t, sizeof t, "%02X", p[i]), s += t;
    return s;
}

// A value of the SQL type from its text: NUMERIC and INTEGER digits, DOUBLE a number, DATE
// y-m-d, CHAR the text.
std::vector<uint8_t> Value(int type, const std::string& text) {
    // The buffer has the same size for every type, so a CHAR text and its terminator must fit in
    // NUM_MAX bytes. The zero fill gives the bytes behind a short value a known content, which
    // matters when SetValue copies a whole column length.
    std::vector<uint8_t> v(NUM_MAX, 0);
    switch (type) {
        case NU: EXPECT_EQ(NUM_FromChar(text.c_str(), v.data()), 0) << text; break;
        case IN: { int32_t i = int32_t(std::stol(text)); std::memcpy(v.data(), &i, 4); break; }
        case DB: { double d = std::stod(text); std::memcpy(v.data(), &d, 8); break; }
        case DT: {
            int16_t w[3] = {};
            int y, m, d;
            std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d);
            w[0] = int16_t(y), w[1] = int16_t(m), w[2] = int16_t(d);
            std::memcpy(v.data(), w, 6);
            break;
        }
        default: std::memcpy(v.data(), text.c_str(), text.size() + 1);
    }
    return v;
}
// Dates are printed without leading zeros, so expected texts read 2005-1-1 even where the input
// was 2005-01-01. CHAR data must end in a zero byte, because it is taken as a C string.
std::string Text(int type, const uint8_t* v) {
    char t[NUM_TEXT_MAX];
    switch (type) {
        case NU: NUM_ToChar(v, t, sizeof t); return t;
        case IN: { int32_t i; std::memcpy(&i, v, 4); return std::to_string(i); }
        case DB: { double d; std::memcpy(&d, v, 8); std::snprintf(t, sizeof t, "%.10g", d); return t; }
        case DT: { int16_t w[3]; std::memcpy(w, v, 6); std::snprintf(t, sizeof t, "%d-%d-%d", w[0], w[1], w[2]); return t; }
        default: return reinterpret_cast<const char*>(v);
    }
}

constexpr long kJul = 0x26000;   // the data source default
// NUMERIC values compare by value (a NUM may keep trailing zero digits), others by their text.
void ExpectValue(int type, const uint8_t* v, const std::string& want) {
    // 2.5 and 2.50 are equal here though their NUM bytes may differ, so the test does not depend
    // on the scale a conversion happens to leave in the result.
    if (type == NU) {
        std::vector<uint8_t> w = Value(NU, want);
        EXPECT_EQ(NUM_Compare(v, w.data()), 0) << Text(NU, v) << " is not " << want;
    } else {
        EXPECT_EQ(Text(type, v), want);
    }
}

// A character's place in this set matters to packed text, so a field must be read with the set it
// was written with. The other kinds' tests merely pass it along.
const char* kDgbb = " ,-.";

struct ReadCase {
    const char* kind;   // field letter
    int length, decimals;
    const char* bytes;
    int type;
    const char* value;  // read value, or "" when result is not 0
    int result;
};

TEST(FieldRead, EveryKindIntoEverySqlType) {
    const ReadCase cases[] = {
        {"A", 5, 0, "4142000000", CH, "AB", 0},
        {"A", 3, 0, "000000", CH, "", 0},
        {"S", 5, 0, "4142202020", CH, "AB", 0},
        {"S", 4, 0, "20202020", CH, "", 0},
        {"A", 2, 0, "4142", NU, "", -1},
        {"S", 2, 0, "4142", IN, "", -1},
        {"I", 2, 2, "FFFE", NU, "-0.02", 0},
        {"I", 2, 2, "FFFE", IN, "-2", 0},       // INTEGER ignores the decimals
        {"I", 2, 2, "FFFE", DB, "-0.02", 0},    // DOUBLE applies them
        {"I", 4, 0, "01312D83", DT, "2000-1-31", 0},    // D rule, no pivot
        {"I", 2, 0, "0000", DT, "0-0-0", 1},
        {"U", 2, 1, "FFFE", NU, "6553.4", 0},
        {"U", 2, 0, "FFFE", IN, "65534", 0},
        {"U", 3, 50, "0F4435", DT, "2000-5-1", 0},      // 1000501, CYYMMDD
        {"L", 4, 0, "00000007", IN, "7", 0},
        {"L", 4, 0, "00000007", DT, "", -1},
        {"T", 1, 0, "FF", DB, "255", 0},
        {"R", 0, 0, "", IN, "42", 0},
        {"R", 0, 0, "", NU, "42", 0},
        {"R", 0, 0, "", DT, "", -1},
        {"J", 2, 0, "0001", DT, "1968-1-1", 0},
        {"J", 2, 0, "0001", IN, "19680101", 0},
        {"G", 2, 0, "FFFF", DT, "1967-12-30", 0},   // day 0 is 1967-12-31
        {"K", 2, 0, "0000", DT, "0-0-0", 1},
        {"K", 2, 0, "0000", IN, "0", 0},
        {"E", 4, 0, "01DAE255", DT, "2005-12-31", 0},
        {"F", 4, 50, "0001E0E1", DT, "2005-12-31", 0},
        {"F", 4, 1, "0001E0E1", DT, "1905-12-31", 0},
        {"D", 4, 50, "001005F5", DT, "2005-1-1", 0},
        {"D", 4, 50, "000495D5", DT, "2030-5-1", 0},     // 300501: 50 is not below 30
        {"D", 4, 0, "00000000", DT, "0-0-0", 1},
        {"H", 4, 0, "0012C901", DT, "2005-12-31", 0},
        {"M", 4, 0, "002F7CA9", DT, "2005-12-31", 0},
        {"N", 4, 0, "00100A5F", DT, "2005-12-31", 0},
        {"B", 1, 3, "10", IN, "1", 0},
        {"B", 1, 3, "EF", IN, "0", 0},
        {"B", 1, 0, "80", NU, "1", 0},
        {"B", 1, 0, "7F", DB, "0", 0},
        {"B", 1, 0, "80", DT, "", -1},
        {"3", 6, 2, "00000000001D", NU, "0.29", 0},
        {"3", 6, 2, "0000FFFFFF0B", NU, "-2.45", 0},
        {"3", 6, 2, "0000000000FB", IN, "2", 0},         // 2.51 rounded down
        {"3", 6, 0, "00000131F51F", DT, "2005-12-31", 0},
        {"3", 6, 0, "000000000000", DT, "0-0-0", 0},      // no zero-date result for kind 3
        {"C", 2, 0, "0000", CH, "", 0},
        {"I", 2, 0, "0001", TM, "", -1},
        {"J", 2, 0, "0001", TS, "", -1},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.bytes + " as " + std::to_string(c.type));
        std::vector<uint8_t> field = Bytes(c.bytes);
        // Padding to eight bytes gives an R case, whose byte text is empty, a real buffer to point
        // at. The conversion must still go by the length argument and not by the zeros behind the
        // field.
        field.resize(8);
        uint8_t out[NUM_TEXT_MAX] = {};
        // The 42 is the record number. R has no bytes in the record, so its reads can take their
        // value only from this argument.
        int r = BB_to_SQL(field.data(), BB_KindOfLetter(c.kind[0]), c.length, c.decimals, out, c.type, 42, kJul, kDgbb);
        EXPECT_EQ(r, c.result);
        // Result 1 is compared too, which is why the zero-date cases carry 0-0-0 as their value.
        // After -1 the output has no defined content and is not looked at.
        if (r >= 0) ExpectValue(c.type, out, c.value);
    }
}

struct WriteCase {
    const char* kind;
    int length, decimals;
    int type;
    const char* value;
    const char* bytes;  // the field after the write, from zero bytes; nullptr: -1, field untouched
};

TEST(FieldWrite, ValuesTheFieldCanHoldAndRefusals) {
    // Range checks apply to the scaled number: 327.68 at two decimals is 32768, one above what a
    // signed two-byte field holds. NUMERIC is cut toward zero and DOUBLE is floored, so -0.05 at
    // one decimal becomes -0.5 and then -1, stored as FFFF. A date with a pivot must survive
    // reading: 1930 under pivot 50 is refused, while 2060 goes in with a century digit as 1600101.
    const WriteCase cases[] = {
        {"A", 4, 0, CH, "ABCDEF", "41424344"},
        {"A", 4, 0, CH, "AB", "41420000"},
        {"S", 4, 0, CH, "AB", "41422020"},
        {"A", 4, 0, IN, "1", nullptr},
        {"I", 2, 0, IN, "70000", nullptr},          // 4464 would be stored
        {"I", 2, 0, IN, "-32768", "8000"},
        {"I", 2, 0, IN, "32767", "7FFF"},
        {"I", 2, 0, IN, "32768", nullptr},
        {"U", 2, 0, IN, "-5", nullptr},
        {"U", 4, 0, IN, "-5", nullptr},
        {"U", 2, 0, IN, "65535", "FFFF"},
        {"U", 2, 0, IN, "65536", nullptr},
        {"I", 2, 2, NU, "1.239", "007B"},           // surplus decimals are cut
        {"I", 2, 2, NU, "-1.23", "FF85"},
        {"I", 2, 2, NU, "327.68", nullptr},
        {"U", 2, 2, NU, "-0.01", nullptr},
        {"L", 4, 0, NU, "4294967295", "FFFFFFFF"},
        {"L", 4, 0, NU, "4294967296", nullptr},
        {"T", 1, 1, DB, "25.59", "FF"},
        {"T", 1, 1, DB, "25.6", nullptr},
        {"I", 2, 1, DB, "-0.05", "FFFF"},           // rounded down
        {"I", 4, 0, DT, "2005-12-31", "0131F51F"},
        {"U", 3, 50, DT, "2005-12-31", "100A5F"},  // CYYMMDD 1051231
        {"L", 4, 0, DT, "2005-12-31", nullptr},
        {"T", 4, 0, DT, "2005-12-31", nullptr},
        {"B", 1, 0, DT, "2005-12-31", nullptr},
        {"J", 2, 0, DT, "1968-01-01", "0001"},
        {"J", 2, 0, IN, "19680102", "0002"},
        {"J", 1, 0, DT, "1970-01-01", nullptr},    // day 731 does not fit one byte
        {"J", 2, 0, DT, "1967-12-30", nullptr},    // day -1 is no unsigned day number
        {"G", 2, 0, DT, "1967-12-30", "FFFF"},
        {"K", 2, 0, DT, "0-0-0", "0000"},
        {"K", 2, 0, IN, "0", "0000"},
        {"F", 4, 50, DT, "2005-12-31", "0001E0E1"},    // 123105
        {"F", 4, 1, DT, "2005-12-31", nullptr},        // 1905-12-32 would be stored
        {"F", 4, 1, DT, "1999-12-31", "0001E13F"},     // 123199
        {"F", 4, 0, DT, "2005-12-31", "00BBDDC5"},     // 12312005
        {"E", 4, 0, DT, "2005-12-31", "01DAE255"},
        {"E", 4, 50, NU, "20051231", "0004BFA5"},      // 311205
        {"D", 4, 50, DT, "2005-01-01", "001005F5"},    // 1050101
        {"D", 4, 50, DT, "1930-01-01", nullptr},       // would read back as 2030
        {"D", 4, 50, DT, "2060-01-01", "00186A65"},    // CYYMMDD 1600101
        {"D", 4, 0, IN, "20051231", "0131F51F"},
        {"D", 2, 0, IN, "20051231", nullptr},
        {"H", 4, 0, DT, "2005-12-31", "0012C901"},
        {"M", 4, 0, DT, "2005-12-31", "002F7CA9"},
        {"N", 4, 0, DT, "2005-12-31", "00100A5F"},
        {"N", 4, 0, DT, "1899-12-31", nullptr},
        {"3", 6, 2, NU, "0.29", "00000000001D"},       // exact: a double gave 28
        {"3", 6, 2, NU, "-2.45", "0000FFFFFF0B"},
        {"3", 6, 2, NU, "1.005", "000000000064"},      // cut
        {"3", 6, 0, NU, "3276800000000", nullptr},     // high part beyond 16 bits
        {"3", 6, 0, IN, "20051231", "00000131F51F"},
        {"3", 6, 0, DT, "2005-12-31", "00000131F51F"},
        {"3", 6, 1, DB, "2.5", "000000000019"},
        {"B", 1, 3, IN, "7", "10"},
        {"B", 1, 0, NU, "1", "80"},
        {"B", 1, 0, DB, "0.5", "00"},
        {"C", 2, 0, DT, "2005-12-31", nullptr},
        {"S", 2, 0, TM, "x", nullptr},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.length) + "," + std::to_string(c.decimals) + " from " +
                     c.value);
        std::vector<uint8_t> v = Value(c.type, c.value);
        uint8_t field[8];
        // Accepted writes start from zero bytes because the caller has to clear the field. Refused
        // ones start from a pattern, so a partial write before the refusal would be visible.
        std::memset(field, c.bytes ? 0 : 0xA5, sizeof field);
        long recno = 9;
        int r = SQL_to_BB(v.data(), c.type, &recno, field, BB_KindOfLetter(c.kind[0]), c.length, c.decimals, kJul,
                          kDgbb, BB_KIND_L, BB_MODE_UPDATE);
        if (c.bytes == nullptr) {
            EXPECT_EQ(r, -1);
            // All eight bytes are compared, not just the field's length, so a stray write behind
            // the field is caught as well.
            EXPECT_EQ(Hex(field, 8), "A5A5A5A5A5A5A5A5");
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(Hex(field, c.length), c.bytes);
        // What was written reads back as the value, its surplus decimals cut.
        uint8_t back[NUM_TEXT_MAX] = {};
        int k = BB_KindOfLetter(c.kind[0]);
        if (k != BBK_B && k != BBK_A && k != BBK_S) {
            // Both 0 and 1 count as converted, because the zero date written to a K field reads
            // back with result 1. Only the return code is tested here; the random tests below
            // compare the values themselves.
            EXPECT_GE(BB_to_SQL(field, k, c.length, c.decimals, back, c.type, 0, kJul, kDgbb), 0);
        }
    }
}

TEST(FieldWrite, BitFieldsKeepTheOtherBits) {
    // EF has every bit set except 10, which is bit 3 from the high end. Setting it gives FF, and
    // clearing bit 0 (80) then gives 7F, so a write that replaced the whole byte would fail either
    // step.
    uint8_t field[1] = {0xEF};
    int32_t one = 1, zero = 0;
    long recno = 0;
    ASSERT_EQ(SQL_to_BB(&one, IN, &recno, field, BBK_B, 1, 3, kJul, kDgbb, BB_KIND_L, 1), 0);
    EXPECT_EQ(field[0], 0xFF);
    ASSERT_EQ(SQL_to_BB(&zero, IN, &recno, field, BBK_B, 1, 0, kJul, kDgbb, BB_KIND_L, 1), 0);
    EXPECT_EQ(field[0], 0x7F);
}

TEST(FieldWrite, PackedTextInBothPunctuationSets) {
    struct Case { const char* punct; const char* text; const char* read; };
    // The check is on the text and not on the bytes: six characters must come back from a
    // four-byte field. In the last case the slash is outside the set, so it is stored as the set's
    // first character, a blank.
    const Case cases[] = {
        {" ,-.", "A,B-C.", "A,B-C."},
        {" /,.", "A/B,C.", "A/B,C."},
        {" ,-.", "A/B", "A B"},      // not in the set: the first punctuation character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t field[4] = {};
        long recno = 0;
        ASSERT_EQ(SQL_to_BB(c.text, CH, &recno, field, BBK_C, 4, 0, kJul, c.punct, BB_KIND_L, 1), 0);
        char out[16] = {};
        ASSERT_EQ(BB_to_SQL(field, BBK_C, 4, 0, out, CH, 0, kJul, c.punct), 0);
        EXPECT_STREQ(out, c.read);
    }
}

TEST(FieldWrite, RecordNumberByModeAndTableKind) {
    struct Case { int type; const char* value; int table_kind; int mode; long recno; };
    // The record number starts at 9, so an expected 9 means the call left it alone while still
    // returning 0. On an L insert only the INTEGER value is ignored; NUMERIC and DOUBLE values are
    // taken, and 7.9 is cut to 7.
    const Case cases[] = {
        {IN, "7", BB_KIND_L, BB_MODE_INSERT, 9},   // an L insert lets the file choose
        {IN, "7", BB_KIND_L, BB_MODE_UPDATE, 7},
        {IN, "7", BB_KIND_D, BB_MODE_INSERT, 7},
        {IN, "0", BB_KIND_D, BB_MODE_INSERT, 0},   // a D file's records are numbered from 0
        {IN, "0", BB_KIND_L, BB_MODE_UPDATE, 9},   // an L file's record 0 is its control record
        {NU, "7", BB_KIND_L, BB_MODE_INSERT, 7},
        {DB, "7.9", BB_KIND_L, BB_MODE_INSERT, 7},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = Value(c.type, c.value);
        long recno = 9;
        uint8_t field[4] = {};
        EXPECT_EQ(SQL_to_BB(v.data(), c.type, &recno, field, BBK_R, 0, 0, kJul, kDgbb, c.table_kind, c.mode), 0);
        EXPECT_EQ(recno, c.recno) << c.value << " kind " << c.table_kind << " mode " << c.mode;
    }
    int16_t date[3] = {2005, 1, 1};
    long recno = 9;
    uint8_t field[4] = {};
    EXPECT_EQ(SQL_to_BB(date, DT, &recno, field, BBK_R, 0, 0, kJul, kDgbb, BB_KIND_D, 1), -1);
}

// ---- random values against a small encoder written from the storage forms

// Days from 1967-12-31 (day 0 of the runtime's day numbers) to y-m-d, proleptic Gregorian.
long DaysSince1968(int y, int m, int d) {
    auto civil = [](long y, long m, long d) {
        // The year is counted from March, so January and February belong to the year before and a
        // leap day comes last. That keeps the month lengths in a fixed pattern the formula below
        // can use.
        y -= m <= 2;
        // Division truncates toward zero, so negative years are first moved down by 399 to get the
        // floor. The year within the era then always lies between 0 and 399.
        long era = (y >= 0 ? y : y - 399) / 400;
        long yoe = y - era * 400;
        // The month term counts the days before a month, with March as 0: April gives (153 + 2) /
        // 5 = 31 and May gives (306 + 2) / 5 = 61.
        long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    };
    // Only the difference of two counts matters, so the lambda's own starting day cancels out.
    // 1968-1-1 gives 306 and 1967-12-31 gives 305 within the same March year, hence day 1.
    return civil(y, m, d) - civil(1967, 12, 31);
}

// The stored number of a date for a date kind with no pivot.
int64_t EncodeDate(int kind, int y, int m, int d) {
    switch (kind) {
        // The three day-number kinds encode alike and differ only in range: the caller lets G go
        // negative and holds J and K to zero and above.
        case BBK_J: case BBK_G: case BBK_K: return DaysSince1968(y, m, d);
        case BBK_E: return d * 1000000LL + m * 10000 + y;
        case BBK_F: return m * 1000000LL + d * 10000 + y;
        case BBK_D: return y * 10000LL + m * 100 + d;
        // The year takes three digits as an offset from 1900, so 2005-12-31 becomes 1200000 +
        // 31000 + 105 = 1231105. A year before 1900 would borrow from the day and still give a
        // positive number, so the caller must exclude it separately.
        case BBK_H: return m * 100000LL + d * 1000 + (y - 1900);
        case BBK_M: return d * 100000LL + m * 1000 + (y - 1900);
        default: return y * 10000LL + m * 100 + d - 19000000;   // N
    }
}

// Lengths of 1 to 4 keep the shifts well inside 64 bits. The signed range is lopsided: two bytes
// hold -32768 but not 32768.
bool Fits(int64_t v, int length, bool is_signed) {
    if (is_signed) {
        int64_t lim = int64_t(1) << (8 * length - 1);
        return v >= -lim && v < lim;
    }
    // The INT32_MAX limit matches values that are also read as 32-bit integers. The callers stay
    // below it anyway: one passes an int32_t, and the largest date number they build is 28122149.
    return v >= 0 && v < (int64_t(1) << (8 * length)) && v <= INT32_MAX;
}

std::string BigEndian(int64_t v, int length) {
    uint8_t b[8];
    // Bytes are filled from the last to the first, and the right shift of a negative number
    // carries its sign along. So -2 in two bytes comes out as FFFE.
    for (int i = length - 1; i >= 0; --i, v >>= 8) b[i] = uint8_t(v);
    return Hex(b, length);
}

TEST(FieldRoundTrip, RandomIntegersAtEveryLength) {
    // The fixed seed repeats the same values on every run, so a failure can be reproduced.
    std::mt19937_64 rng(31);
    for (int kind : {BBK_I, BBK_U, BBK_L, BBK_T}) {
        for (int length = 1; length <= 4; ++length) {
            for (int i = 0; i < 300; ++i) {
                int bits = int(rng() % 34);
                // Drawing the bit width first spreads values over all magnitudes, so short fields
                // get many that fit and not almost only refusals. Every third value is shifted
                // down by half its range: 8 bits then give -128 to 127, the limits of a signed
                // byte. Widths above 31 can wrap in the cast and so give further negative values.
                int32_t v = int32_t(int64_t(rng() % (uint64_t(1) << bits)) - (i % 3 == 0 ? (int64_t(1) << bits) / 2 : 0));
                uint8_t field[8] = {};
                std::memset(field, 0x5A, sizeof field);
                long recno = 0;
                int r = SQL_to_BB(&v, IN, &recno, field, kind, length, 0, kJul, kDgbb, BB_KIND_L, 2);
                SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(length) + ": " + std::to_string(v));
                if (!Fits(v, length, kind == BBK_I)) {
                    EXPECT_EQ(r, -1);
                    EXPECT_EQ(Hex(field, 8), "5A5A5A5A5A5A5A5A");
                    continue;
                }
                ASSERT_EQ(r, 0);
                EXPECT_EQ(Hex(field, length), BigEndian(v, length));
                int32_t back = 0;
                ASSERT_EQ(BB_to_SQL(field, kind, length, 0, &back, IN, 0, kJul, kDgbb), 0);
                EXPECT_EQ(back, v);
                uint8_t num[NUM_MAX];
                // The same bytes are read as NUMERIC and written to a cleared field. Equal bytes
                // show that the NUMERIC path agrees with the INTEGER one in both directions.
                ASSERT_EQ(BB_to_SQL(field, kind, length, 0, num, NU, 0, kJul, kDgbb), 0);
                uint8_t again[8] = {};
                ASSERT_EQ(SQL_to_BB(num, NU, &recno, again, kind, length, 0, kJul, kDgbb, BB_KIND_L, 2), 0);
                EXPECT_EQ(Hex(again, length), Hex(field, length));
            }
        }
    }
}

TEST(FieldRoundTrip, RandomDatesAtEveryLength) {
    std::mt19937_64 rng(32);
    const int kinds[] = {BBK_J, BBK_G, BBK_K, BBK_E, BBK_F, BBK_D, BBK_H, BBK_M, BBK_N};
    for (int kind : kinds) {
        for (int length = 1; length <= 4; ++length) {
            for (int i = 0; i < 200; ++i) {
                // Days stop at 28 so that every month has them. This also keeps the draw off
                // 1967-12-31, which is day 0: a K field holding 0 reads as the zero date and would
                // not compare equal.
                int y = 1850 + int(rng() % 300), m = 1 + int(rng() % 12), d = 1 + int(rng() % 28);
                int16_t date[3] = {int16_t(y), int16_t(m), int16_t(d)};
                uint8_t field[8];
                std::memset(field, 0x5A, sizeof field);
                long recno = 0;
                int r = SQL_to_BB(date, DT, &recno, field, kind, length, 0, kJul, kDgbb, BB_KIND_L, 2);
                int64_t s = EncodeDate(kind, y, m, d);
                bool fits = Fits(s, length, kind == BBK_G);
                // Fits cannot catch these years by itself: 1899-12-31 in kind H would give
                // 1230999, a positive number that looks valid but means another date. From 2900
                // on, the offset would need a fourth digit and spill into the day.
                if ((kind == BBK_H || kind == BBK_M) && (y < 1900 || y > 2899)) fits = false;
                SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(length) + ": " + std::to_string(y) + "-" +
                             std::to_string(m) + "-" + std::to_string(d));
                if (!fits) {
                    EXPECT_EQ(r, -1);
                    EXPECT_EQ(Hex(field, 8), "5A5A5A5A5A5A5A5A");
                    continue;
                }
                ASSERT_EQ(r, 0);
                EXPECT_EQ(Hex(field, length), BigEndian(s, length));
                int16_t back[3] = {};
                ASSERT_GE(BB_to_SQL(field, kind, length, 0, back, DT, 0, kJul, kDgbb), 0);
                EXPECT_EQ(back[0] * 10000 + back[1] * 100 + back[2], y * 10000 + m * 100 + d);
            }
        }
    }
}

TEST(FieldRoundTrip, RandomSixByteNumbers) {
    std::mt19937_64 rng(33);
    for (int dec = 0; dec <= 4; ++dec) {
        for (int i = 0; i < 300; ++i) {
            // The range goes past what the field holds on purpose. The high part ends at 32767, so
            // numbers of 3276800000000 and above, or of -3276900000000 and below, must be refused.
            int64_t units = int64_t(rng() % 8000000000000ULL) - 4000000000000LL;
            char text[64];
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(units));
            std::string t = text;
            if (dec > 0) {   // units / 10^dec as a decimal text
                bool neg = t[0] == '-';
                // Zeros are added until at least one digit stands before the point. For -5 at two
                // decimals, 5 grows to 005, the point makes it 0.05, and the sign goes back on as
                // -0.05.
                std::string digits = neg ? t.substr(1) : t;
                while (int(digits.size()) <= dec) digits.insert(0, "0");
                digits.insert(digits.size() - size_t(dec), ".");
                t = (neg ? "-" : "") + digits;
            }
            std::vector<uint8_t> num = Value(NU, t);
            uint8_t field[6];
            std::memset(field, 0x5A, sizeof field);
            long recno = 0;
            int r = SQL_to_BB(num.data(), NU, &recno, field, BBK_3, 6, dec, kJul, kDgbb, BB_KIND_L, 2);
            // Truncating division gives both parts the sign of the number: -250000000 splits into
            // -2 and -50000000. The low part stays within 99999999 either way, so only the high
            // part can overflow.
            int64_t h = units / 100000000, l = units % 100000000;
            SCOPED_TRACE(t);
            if (h < -32768 || h > 32767) {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(Hex(field, 6), "5A5A5A5A5A5A");
                continue;
            }
            ASSERT_EQ(r, 0);
            EXPECT_EQ(Hex(field, 6), BigEndian(h, 2) + BigEndian(l & 0xFFFFFFFF, 4));
            uint8_t back[NUM_MAX];
            ASSERT_EQ(BB_to_SQL(field, BBK_3, 6, dec, back, NU, 0, kJul, kDgbb), 0);
            EXPECT_EQ(NUM_Compare(back, num.data()), 0) << Text(NU, back);
        }
    }
}

// ---- records of a table

// A table of seven columns over a 12-byte record:
//   0 NAME  A 1-4        CHAR(4)
//   1 AMT   I 5-6, 2 dp  NUMERIC(6,2)
//   2 DAY   K 7-8        DATE
//   3 RNO   R            INTEGER
//   4 F1    B 9 bit 0    INTEGER
//   5 F2    B 9 bit 1    INTEGER
//   6 QTY   U 10-11, null value FFFF   INTEGER
struct Records : ::testing::Test {
    // Members are initialized in the order declared, and each handle is made from the one before
    // it, so these three must keep their order.
    ENV* env = ENV_New();
    CON* con = CON_New(env);
    STMT* stmt = STMT_New(con);
    TAB* tab = nullptr;
    BB_CONN conn;
    BBF bbf;
    void SetUp() override {
        tab = TAB_New(stmt, "T1", 7, 2);
        const struct { const char* name; int type, prec, scale; } cols[] = {
            {"NAME", CH, 4, 0}, {"AMT", NU, 6, 2}, {"DAY", DT, 10, 0}, {"RNO", IN, 4, 0},
            {"F1", IN, 4, 0}, {"F2", IN, 4, 0}, {"QTY", IN, 4, 0}};
        // Columns are added with numbers from 1, while Col and the field list count from 0. The
        // i-th field below describes the i-th column, so both lists must stay in step.
        for (int i = 0; i < 7; ++i) TAB_AddCol(tab, i + 1, cols[i].type, cols[i].prec, cols[i].scale, cols[i].name, 1, 1);
        TAB_AllocBuffers(tab);
        bbf.table = tab;
        bbf.conn = &conn;
        bbf.julian_flags = kJul;
        bbf.reclen = bbf.extlen = 12;
        bbf.record.assign(12, 0);
        // Offsets count from 1: AMT at 5 lies at record index 4. F1 and F2 share byte 9 and differ
        // only in the bit number given as decimals. R takes no room in the record.
        const struct { const char* letter; short off, len, dec; } fields[] = {
            {"A", 1, 4, 0}, {"I", 5, 2, 2}, {"K", 7, 2, 0}, {"R", 0, 0, 0}, {"B", 9, 1, 0}, {"B", 9, 1, 1}, {"U", 10, 2, 0}};
        for (const auto& f : fields) {
            BBF_FIELD d;
            d.name = f.letter;
            d.kind = BB_KindOfLetter(f.letter[0]);
            d.offset = f.off, d.length = f.len, d.decimals = f.dec;
            bbf.fields.push_back(d);
        }
        bbf.fields[6].null_value = {0xFF, 0xFF};
        bbf.fields[6].null_length = 2;
        bbf.fields[6].flags = 1;
        bbf.recno_field = 3;
        BBF_INDEX name_ix;
        name_ix.kind = BBI_KIND_UNIQUE;
        // The unique index has NAME and RNO as its parts, though its key length covers only NAME's
        // four bytes. The second index has RNO alone.
        name_ix.nparts = 2, name_ix.parts[0] = 0, name_ix.parts[1] = 3;
        name_ix.key_length = 4;
        name_ix.key.assign(10, 0);
        name_ix.fill = '0';
        bbf.indexes.push_back(name_ix);
        BBF_INDEX recno_ix;
        recno_ix.kind = BBI_KIND_RECNO;
        recno_ix.nparts = 1, recno_ix.parts[0] = 3;
        bbf.indexes.push_back(recno_ix);
    }
    void TearDown() override {
        // Handles are released in the reverse of the order they were made, since the connection
        // was built on the environment and the statement on the connection.
        STMT_Destroy(stmt);
        CON_Destroy(con);
        ENV_Destroy(env);
    }
    COL* Col(int i) { return TAB_Column(tab, i); }
    void SetInt(int i, int32_t v) {
        std::memcpy(COL_Buffer(Col(i)), &v, 4);
        // The null mark is kept apart from the buffer, so a column set to NULL earlier would stay
        // NULL without this, whatever value was copied in.
        COL_ResetNull(Col(i));
    }
    void SetValue(int i, int type, const std::string& text) {
        std::vector<uint8_t> v = Value(type, text);
        std::memcpy(COL_Buffer(Col(i)), v.data(), size_t(COL_DataLen(Col(i))));
        COL_ResetNull(Col(i));
    }
    std::string Show(int i) { return COL_IsNull(Col(i)) ? "NULL" : Text(COL_SQLType(Col(i)), static_cast<uint8_t*>(COL_Buffer(Col(i)))); }
    // BB_Pack takes only columns marked as changed. A test calls this first and then takes back
    // the mark of the column it wants left out.
    void Changed() { for (int i = 0; i < 7; ++i) Col(i)->changed = 1; }
};

TEST_F(Records, UnpackByMode) {
    // By field this holds AB, 00FB (251, so 2.51), day 0, C0 with both bit fields set, and FFFF,
    // which is the null value of QTY. The last byte belongs to no field.
    bbf.record = Bytes("4142000000FB0000C0FFFF00");
    bbf.recno = 5;
    TAB_SetState(tab, 1);
    COL_SetConditional(Col(0));
    COL_SetConditional(Col(6));
    TAB_SetState(tab, 0);
    COL_SetNotActive(Col(5));
    struct Case { int mode; const char* shown[7]; };
    const Case cases[] = {
        {0, {"", "2.51", "0-0-0", "5", "1", "", "0"}},       // not the condition columns
        {1, {"AB", "", "", "", "", "", "NULL"}},             // only they, on a cleared row
        {2, {"AB", "2.51", "0-0-0", "5", "1", "", "NULL"}},  // all but the inactive one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Mode 0 does not clear the row itself, so values left by an earlier round could pass for
        // its own. The null marks are reset as well, or the NULL of QTY would carry over.
        std::memset(TAB_RowBuffer(tab), 0, size_t(TAB_RowLen(tab)));
        for (int i = 0; i < 7; ++i) COL_ResetNull(Col(i));
        ASSERT_EQ(BB_Unpack(&bbf, c.mode), 0);
        for (int i = 0; i < 7; ++i) {
            // An empty expectation means the column is not checked in this mode. NAME is the
            // exception: for it an empty text is a real result and is compared.
            if (*c.shown[i] == '\0' && i != 0) continue;
            if (*c.shown[i] == '\0') EXPECT_EQ(Show(0), "");
            else EXPECT_EQ(Show(i), c.shown[i]) << "column " << i;
        }
    }
    conn.null_dates = 1;   // the zero date becomes NULL
    ASSERT_EQ(BB_Unpack(&bbf, 2), 0);
    EXPECT_EQ(Show(2), "NULL");
    bbf.fields[1].kind = BBK_A;   // a kind the column cannot read
    EXPECT_EQ(BB_Unpack(&bbf, 2), -1);
}

TEST_F(Records, PackWritesChangedColumnsAndStopsAtARefusal) {
    // The C0 in the ninth byte has both bit fields set and the 5A bytes mark untouched places.
    // Writing 0 to F1 must turn C0 into 40, and the final 5A, outside the fields, must survive.
    bbf.record = Bytes("5A5A5A5A5A5A5A5AC05A5A5A");
    SetValue(0, CH, "XY");
    SetValue(1, NU, "-1.239");
    SetValue(2, DT, "1968-01-02");
    SetInt(4, 0);
    COL_SetNull(Col(6));
    Changed();
    Col(5)->changed = 0;
    COL_SetNull(Col(3));
    bbf.recno = 0;
    ASSERT_EQ(BB_Pack(&bbf, BB_MODE_INSERT), 0);
    EXPECT_EQ(Hex(bbf.record.data(), 12), "58590000FF850002" "40" "FFFF5A");   // F2's bit stays set
    EXPECT_EQ(bbf.recno, 1);   // a NULL record number becomes the first record

    std::vector<uint8_t> before = bbf.record;
    // 400 at two decimals is 40000, above the 32767 of a signed two-byte field. AMT comes before
    // DAY in the field list, so the reported failure is field 1.
    SetValue(1, NU, "400");        // beyond AMT's two bytes
    SetValue(2, DT, "1970-01-01");
    EXPECT_EQ(BB_Pack(&bbf, BB_MODE_UPDATE), -1);
    EXPECT_EQ(bbf.failed_field, 1);
    EXPECT_EQ(Hex(bbf.record.data() + 4, 2), Hex(before.data() + 4, 2));   // that field is untouched
    std::string text;
    EXPECT_STREQ(BB_PackFailure(&bbf, &text), "22003");
    EXPECT_EQ(text, "Numeric value out of range for column AMT");
    SetValue(1, NU, "4");
    SetValue(2, DT, "2200-01-01");   // beyond a 2-byte day number
    EXPECT_EQ(BB_Pack(&bbf, BB_MODE_UPDATE), -1);
    EXPECT_STREQ(BB_PackFailure(&bbf, &text), "22008");
    EXPECT_EQ(text, "Date value out of range for column DAY");
    SetValue(2, DT, "1970-01-01");
    EXPECT_EQ(BB_Pack(&bbf, BB_MODE_UPDATE), 0);
    // A pack that succeeds must also clear the failure left by the one before, or a caller would
    // report an old refusal.
    EXPECT_EQ(BB_PackFailure(&bbf, &text), nullptr);
}

TEST_F(Records, KeysFromTheRecord) {
    bbf.record = Bytes("41420000000000000000000000");
    uint8_t key[16] = {};
    // The count is that of the index's parts, NAME and RNO. Only the four bytes of NAME are then
    // compared.
    EXPECT_EQ(BB_GetKey(&bbf, 0, key), 2);
    EXPECT_EQ(Hex(key, 4), "41423030");   // A part: trailing zero bytes become the fill character
    bbf.indexes[0].fill = 0;
    BB_GetKey(&bbf, 0, key);
    EXPECT_EQ(Hex(key, 4), "41420000");

    // Key packing: NULL parts cleared except in update mode; the R part of a record-number index.
    struct Case { int mode; bool null_name; const char* name_bytes; long recno; };
    // The record starts with AB in NAME and record number 3, so a result shows its source. Z
    // replaces the whole part and leaves no B behind. A NULL part is cleared for a start, but in
    // update mode the stored AB stays. The 12 comes from the RNO column.
    const Case cases[] = {
        {BB_MODE_KEY, false, "5A000000", 12},
        {BB_MODE_KEY, true, "00000000", 12},
        {BB_MODE_UPDATE, true, "41420000", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        bbf.record = Bytes("41420000000000000000000000");
        bbf.recno = 3;
        if (c.null_name) COL_SetNull(Col(0));
        else SetValue(0, CH, "Z");
        SetInt(3, 12);
        ASSERT_EQ(BB_PackKey(&bbf, 0, c.mode), 0);
        EXPECT_EQ(Hex(bbf.record.data(), 4), c.name_bytes);
        ASSERT_EQ(BB_PackKey(&bbf, 1, c.mode), 0);
        EXPECT_EQ(bbf.recno, c.recno);
    }
}

TEST_F(Records, CheckKeyComparesConditionColumnsOnly) {
    bbf.record = Bytes("41420000000000000000000000");
    // The key differs from the record in its second byte only. It goes unnoticed until NAME
    // becomes a condition column. The mismatch then copies the key's bytes into the record, which
    // is why the repeated call finds both equal.
    bbf.indexes[0].key = Bytes("41430000000000000000");
    EXPECT_EQ(BB_CheckKey(&bbf, 0), 0);   // NAME is no condition column
    TAB_SetState(tab, 1);
    COL_SetConditional(Col(0));
    TAB_SetState(tab, 0);
    EXPECT_NE(BB_CheckKey(&bbf, 0), 0);
    EXPECT_EQ(Hex(bbf.record.data(), 4), "41430000");   // the key's bytes are copied in
    EXPECT_EQ(BB_CheckKey(&bbf, 0), 0);
}

TEST_F(Records, AStartKeyBelowAnUnsignedFieldStartsAtItsLowestValue) {
    bbf.indexes[0].nparts = 1;
    bbf.indexes[0].parts[0] = 6;   // QTY, U 10-11
    struct Case { int32_t value; int mode; int result; bool below; const char* bytes; };
    // The order matters: 7 follows a start that was below the range, so start_below has to be
    // reset by each call. Only the low side is adjusted; 70000 exceeds 65535 and is refused even
    // for a start, with the field bytes left as they were.
    const Case cases[] = {
        {-5, BB_MODE_KEY, 0, true, "0000"},
        {7, BB_MODE_KEY, 0, false, "0007"},
        {70000, BB_MODE_KEY, -1, false, "5A5A"},    // above the range: finds nothing
        {-5, BB_MODE_INSERT, -1, false, "5A5A"},    // a change is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " mode " + std::to_string(c.mode));
        bbf.record.assign(12, 0x5A);
        SetInt(6, c.value);
        EXPECT_EQ(BB_PackKey(&bbf, 0, c.mode), c.result);
        EXPECT_EQ(bbf.start_below, c.below);
        EXPECT_EQ(Hex(bbf.record.data() + 9, 2), c.bytes);
        if (c.result != 0) {
            // The failure names the field's place in the table, 6 for QTY, and not its place among
            // the key parts, which is 0 here.
            EXPECT_EQ(bbf.failed_field, 6);
        }
    }
}

TEST_F(Records, TextLongerThanItsColumnIsCutToTheColumn) {
    // The longer NAME now overlaps AMT and DAY. Their columns take what numbers the letters happen
    // to form, and only NAME is checked.
    bbf.fields[0].length = 8;          // NAME spans 8 bytes, its column holds 4 characters
    bbf.record = Bytes("4142434445464748" "0000000000");
    ASSERT_EQ(BB_Unpack(&bbf, 2), 0);
    // The column's data length includes the terminating zero, so the text may have one character
    // less than that. The expected text is worked out from the length, and the next check finds
    // the terminator in the buffer's last byte.
    EXPECT_EQ(Show(0), std::string("ABCD").substr(0, size_t(COL_DataLen(Col(0)) - 1)));
    EXPECT_EQ(static_cast<char*>(COL_Buffer(Col(0)))[COL_DataLen(Col(0)) - 1], '\0');
}

}  // namespace
