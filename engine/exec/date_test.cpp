// Day-number dates: the fixed days, leap years, and the round trip over the whole range.
#include "engine/exec/date.h"

#include <gtest/gtest.h>

namespace {

TEST(DayNumber, FixedDays) {
    struct Case { int32_t date; int32_t day; };
    // The pairs sit on edges: 1900 has no 29 February, so its two days are adjacent, and 20001231
    // ends a 400-year block, where both caps in SQLJulianToDate apply.
    const Case cases[] = {
        {10101, 1},        {19000301, 693655}, {20000229, 730179}, {20001231, 730485},
        {20010101, 730486}, {19000228, 693654}, {99991231, 3652059}, {16000101, 584023},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLDateToJulian(c.date), c.day) << c.date;
        EXPECT_EQ(SQLJulianToDate(c.day), c.date) << c.day;
    }
}

TEST(DayNumber, GregorianLeapYears) {
    struct Case { int year; int leap; };
    const Case cases[] = {{1900, 0}, {2000, 1}, {2004, 1}, {2001, 0}, {1600, 1}, {2100, 0}, {4, 1}, {1, 0}};
    for (const Case& c : cases) EXPECT_EQ(FN_LEAPDAY(c.year), c.leap) << c.year;
}

TEST(DayNumber, RoundTripsEveryDateFromYearOneToYear9999) {
    // Month lengths are kept apart from MONTH_T, so a wrong entry there shows up; February still
    // relies on FN_LEAPDAY, which has its own test.
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t expected_day = 0;
    int failures = 0;
    // The failure limit is tested only between years, so one bad year can report more than ten.
    for (int y = 1; y <= 9999 && failures < 10; ++y) {
        for (int m = 1; m <= 12; ++m) {
            int days = len[m - 1] + (m == 2 ? FN_LEAPDAY(y) : 0);
            for (int d = 1; d <= days; ++d) {
                int32_t date = y * 10000 + m * 100 + d;
                ++expected_day;   // consecutive dates are consecutive day numbers
                int32_t day = SQLDateToJulian(date);
                int32_t back = SQLJulianToDate(day);
                if (day != expected_day || back != date) {
                    ADD_FAILURE() << date << " -> " << day << " (want " << expected_day << ") -> " << back;
                    ++failures;
                }
            }
        }
    }
    // 9999 * 365 plus 2424 leap days; a loop stopped early by failures misses this total too.
    EXPECT_EQ(expected_day, 3652059);
}

}  // namespace
