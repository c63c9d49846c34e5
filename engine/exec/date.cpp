// date.cpp - day-number dates (see date.h).
#include "engine/exec/date.h"

const int MONTH_T[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

int FN_LEAPDAY(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t SQLDateToJulian(int32_t date) {
    int year = date / 10000, month = date / 100 % 100, day = date % 100;
    // Whole years before this one are counted in 400-, 100-, 4- and 1-year blocks: 20000229 gives
    // 584388 + 109572 + 35064 + 1095, plus 31 + 29, so 730179.
    int y = year - 1;
    int32_t n = (y / 400) * 146097 + ((y % 400) / 100) * 36524 + ((y % 100) / 4) * 1461 +
                (y % 4) * 365 + MONTH_T[month - 1] + day;
    if (month > 2 && FN_LEAPDAY(year)) ++n;
    return n;
}

int32_t SQLJulianToDate(int32_t day) {
    int32_t r = (day - 1) % 146097;
    int32_t year = ((day - 1) / 146097) * 400 + 1;
    int32_t c = r / 36524;
    // The last day of a 400-year block divides to 4; uncapped, 20001231 would come out as
    // 20010101.
    if (c > 3) c = 3;
    r = r + 1 - c * 36524;
    year += c * 100;
    int32_t q = (r - 1) / 1461;
    r -= q * 1461;
    year += q * 4;
    int32_t k = (r - 1) / 365;
    if (k > 3) k = 3;
    year += k;
    r -= k * 365;                          // day of the year, from 1
    int leap = FN_LEAPDAY(year);
    auto before = [&](int m) { return MONTH_T[m - 1] + (m > 2 ? leap : 0); };   // days before month m
    // No month exceeds 31 days, so this guess is never too late: day 60 of a common year starts at
    // 2 and moves to 3.
    int m = (r - 1) / 31 + 1;
    if (m < 1) m = 1;
    while (m < 12 && before(m + 1) < r) ++m;
    return year * 10000 + m * 100 + (r - before(m));
}
