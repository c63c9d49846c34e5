// Business-language day numbers: the BB driver's parameters against the engine's calendar over
// a span of days, the check-level rules, and the text helpers.
#include "engine/bbfiles/jdconv.h"
#include "engine/bbfiles/wqtstr.h"

#include <gtest/gtest.h>

#include "engine/exec/date.h"

namespace {

// Checks the day-number conversions in both directions with the parameters the BB driver uses,
// then the text helpers. Fixed tables pin single dates and the effect of single check-level bits,
// while a sweep over many days compares the results with the engine's own SQLJulianToDate. Dates
// are compared as one number, year * 10000 + month * 100 + day, so that one expectation covers all
// three outputs. The cases share no state except the error function, which its test installs and
// clears again.
constexpr int kBase = 1900;
constexpr long kOffset = 718431;
constexpr int kWindow = 68;
// Made of 0x20000, 0x4000 and 0x2000: day 0 is an ordinary day, and years go in and come out in
// full.
constexpr long kBB = 0x26000;

TEST(BBDayNumbers, DocumentedDays) {
    struct Case { int y, m, d; long day; };
    const Case cases[] = {{1968, 1, 1, 1}, {1967, 12, 31, 0}, {2000, 2, 29, 11748}, {1900, 3, 1, -24776}};
    for (const Case& c : cases) {
        // Starts at -99, which no case expects, so a conversion that leaves the output alone is
        // noticed.
        long j = -99;
        EXPECT_EQ(DATE_ToJulian(&j, c.y, c.m, c.d, kBase, kOffset, kBB, kWindow), 0);
        EXPECT_EQ(j, c.day) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        EXPECT_EQ(DATE_FromJulian(c.day, &y, &m, &d, kBase, kOffset, kBB, kWindow), 0);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.day;
    }
    long j = -99;
    EXPECT_EQ(DATE_ToJulian(&j, 0, 0, 0, kBase, kOffset, kBB, kWindow), 0);   // the zero date
    EXPECT_EQ(j, 0);
}

TEST(BBDayNumbers, AgreeWithTheEngineCalendarOverASpanOfDays) {
    // Every check level the BB driver can end up with keeps the Gregorian calendar here.
    for (long level : {kBB, kBB | 0x1L, kBB | 0x400L, kBB | 0x100000L | 0x1L}) {
        // Each level stops after five failures, so a broken calendar does not print thousands of
        // lines.
        int failures = 0;
        // Steps of 7 from -30000 to 120000 give some 21,000 days per level and pass through many
        // leap years and century ends.
        for (long j = -30000; j <= 120000 && failures < 5; j += 7) {
            int y, m, d;
            DATE_FromJulian(j, &y, &m, &d, kBase, kOffset, level, kWindow);
            // Adding the offset turns the day number into the ordinal the engine takes: day 1
            // becomes 718432, expected back as 19680101.
            int32_t want = SQLJulianToDate(int32_t(j + kOffset));
            long back = 0;
            int err = DATE_ToJulian(&back, y, m, d, kBase, kOffset, level, kWindow);
            // The way back is compared for positive days only, because level 0x400 adds 16384 to
            // results of 0 or less and so cannot return the same number.
            if (y * 10000 + m * 100 + d != want || err != 0 || (back != j && j > 0)) {
                ++failures;
                ADD_FAILURE() << "level " << std::hex << level << std::dec << " day " << j << ": "
                              << y << "-" << m << "-" << d << " want " << want << " back " << back;
            }
        }
    }
}

TEST(BBDayNumbers, CheckLevelRules) {
    // Without a full-year bit the year counts from 1900, so 67 is 1967 unless the window moves it
    // to 2067.
    struct Case { long level; int y, m, d; int err; long day; };
    const Case cases[] = {
        {0x10, 67, 1, 1, 0, 36161},           // 67 is 2067
        {0x10, 68, 1, 1, 0, 1},               // 68 is 1968
        {0x10, 100, 1, 1, 1, 0},              // not two digits
        {0x1, 68, 13, 1, 2, 0},
        {0x1, 68, 2, 30, 3, 0},
        {0x1, 68, 2, 0, 3, 0},
        {0x100001, 68, 3, 0, 0, 60},          // day 0 of March allowed
        {0x0, 68, 0, 1, 2, 0},
        {0x0, 68, 14, 1, 2, 0},               // no carry bit: no month 14
        {0x2, 67, 13, 1, 0, 1},               // month 13 is next January
        {0x4, 67, 25, 1, 0, 367},             // carried into 1969
        {0x80, 0, 0, 0, 0, 57418},
        {0x100, 0, 0, 0, 0, 57449},
        {0x0, 67, 12, 31, 0, -1},             // 0 or less is lowered by one
        {0x20000, 67, 12, 31, 0, 0},
        {0x400, 67, 12, 31, 0, 16384},
        {0x800, 67, 12, 30, 0, 16383},
        {0x80000, 60, 1, 1, 0, 0},
        {0x20, 2100, 1, 1, 0, 0},             // 1900 + 2100 = year 4000, low 16 bits kept
        {0x2000 | 0x10, 2100, 1, 1, 1, 0},    // full year outside the window
        {0x40000, 5, 1, 1, 0, 13516},         // 2005
        {0x40000, -1, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        long j = -99;
        EXPECT_EQ(DATE_ToJulian(&j, c.y, c.m, c.d, kBase, kOffset, c.level, kWindow), c.err)
            << std::hex << c.level << std::dec << " " << c.y << "-" << c.m << "-" << c.d;
        // The table's 0 is not the expected day here. The day of year 4000 needs more than 16
        // bits, so a second call at level 0 supplies the full number, whose low 16 bits must
        // match.
        if (c.level == 0x20) {
            long full = 0;
            DATE_ToJulian(&full, c.y, c.m, c.d, kBase, kOffset, 0, kWindow);
            EXPECT_EQ(j, full & 0xFFFF);
        } else {
            EXPECT_EQ(j, c.day) << std::hex << c.level << std::dec << " " << c.y << "-" << c.m;
        }
    }
}

TEST(BBDayNumbers, FromDayNumberRules) {
    // Level 0 returns years less 1900, so day 1 is compared as 680101. Day 36526 shows that the
    // date is still filled in when the error is 1.
    struct Case { long level; long day; int err; int y, m, d; };
    const Case cases[] = {
        {0x0, 0, 0, 68, 1, 0},
        {0x200, 0, 0, 68, 0, 0},
        {0x20000, 0, 0, 67, 12, 31},
        {0x0, -1, 0, 67, 12, 31},          // raised by one first
        {0x80000, -5, 0, 68, 1, 0},
        {0x10, 1, 0, 68, 1, 1},
        {0x10, 36161, 0, 67, 1, 1},        // 2067 within the window, given as 67
        {0x10, 36526, 1, 68, 1, 1},        // 2068 beyond it
        {0x4000, 1, 0, 1968, 1, 1},
        {0x40, 65536 + 1, 0, 68, 1, 1},
    };
    for (const Case& c : cases) {
        int y = -1, m = -1, d = -1;
        EXPECT_EQ(DATE_FromJulian(c.day, &y, &m, &d, kBase, kOffset, c.level, kWindow), c.err)
            << std::hex << c.level << std::dec << " " << c.day;
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d)
            << std::hex << c.level << std::dec << " " << c.day;
    }
}

TEST(BBDayNumbers, JulianCalendarCountsEveryFourthYear) {
    long j = 0;
    // 1900 is a leap year of the Julian calendar only.
    EXPECT_EQ(DATE_ToJulian(&j, 0, 2, 29, kBase, kOffset, 0x1, kWindow), 3);
    // Year 0 is 1900. The range check refuses February 29 under the Gregorian rule and takes it
    // once 0x8 is added; the day number from this call is read back below.
    EXPECT_EQ(DATE_ToJulian(&j, 0, 2, 29, kBase, kOffset, 0x9, kWindow), 0);
    int y, m, d;
    DATE_FromJulian(j, &y, &m, &d, kBase, kOffset, 0x8, kWindow);
    EXPECT_EQ(y * 10000 + m * 100 + d, 229);
}

// At namespace scope because a lambda must capture nothing to convert to a plain function pointer.
int g_last_error = 0;
TEST(BBDayNumbers, ErrorFunctionHearsEveryError) {
    DATE_SetErrorFunction([](int e) { g_last_error = e; });
    long j;
    DATE_ToJulian(&j, 68, 2, 31, kBase, kOffset, 0x1, kWindow);
    EXPECT_EQ(g_last_error, 3);
    DATE_ClearErrorFunction();
    g_last_error = 0;
    // Month 0 is still an error here, so an unchanged 0 proves that the function was removed.
    DATE_ToJulian(&j, 68, 0, 1, kBase, kOffset, 0, kWindow);
    EXPECT_EQ(g_last_error, 0);
}

TEST(TextHelpers, CaseAndComparison) {
    char s[] = "abc\xe1Z";
    uSTR_n_toupper(s, 5);
    EXPECT_STREQ(s, "ABC\xc1Z");   // 0xe1 is changed as 'a' and moved back up
    uSTR_n_tolower(s, 5);
    EXPECT_STREQ(s, "abc\xe1z");
    // The two cb_ functions give 0 for equal and 1 for different text, whereas QNstricmp gives 1
    // for equal and 0 for different or null text.
    EXPECT_EQ(cb_memcmp("AbC", "aBc", 3), 0);
    EXPECT_EQ(cb_memcmp("AbD", "aBc", 3), 1);
    EXPECT_EQ(cb_strcmp("abc", "ABC"), 0);
    EXPECT_EQ(cb_strcmp("abc", "ABCD"), 1);
    EXPECT_EQ(QNstricmp("abc", "ABC"), 1);
    EXPECT_EQ(QNstricmp("abc", "ABD"), 0);
    EXPECT_EQ(QNstricmp(nullptr, "x"), 0);
    // As signed characters 0x80 would be -128 and sort below 0x7f; the expected sign requires
    // unsigned bytes.
    const unsigned char a = 0x80, b = 0x7f;
    EXPECT_GT(uMemcmp(&a, &b, 1), 0);
    EXPECT_EQ(uMemcmp("abc", "abc", 3), 0);
}

TEST(TextHelpers, PathsPrefixesAndSearch) {
    EXPECT_EQ(fbegin("dir/sub/FILE"), 8);
    // Repeats the result of the preceding fbegin call, so it has to come before the next one.
    EXPECT_EQ(fbegin_last(), 8);
    EXPECT_EQ(fbegin("c:FILE"), 2);
    EXPECT_EQ(fbegin("a\\b"), 2);
    EXPECT_EQ(fbegin("FILE"), 0);
    char buf[8] = "NAME";
    // "ABNAME" and its NUL take 7 of the 8 bytes. The next prefix would need 9, and the refusal
    // must leave the buffer unchanged.
    EXPECT_EQ(uPREFIX(buf, sizeof buf, "AB"), 0);
    EXPECT_STREQ(buf, "ABNAME");
    EXPECT_EQ(uPREFIX(buf, sizeof buf, "XY"), -1);   // 8 characters and NUL do not fit
    EXPECT_STREQ(buf, "ABNAME");
    const char* t = "abcabcab";
    EXPECT_EQ(QNstrrstr(t, "abc"), t + 3);
    EXPECT_EQ(QNstrrstr(t, "x"), nullptr);
    char r[] = "abcd";
    QNstrreverse(r);
    EXPECT_STREQ(r, "dcba");
    char ov[] = "abcdef";
    // Source and destination overlap: a plain forward byte copy would read bytes it had already
    // overwritten and give "ababab".
    uCVM(ov, ov + 2, 4);
    EXPECT_STREQ(ov, "ababcd");
}

}  // namespace
