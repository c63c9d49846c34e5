// jdconv.cpp - day numbers and dates (see jdconv.h).
#include "engine/bbfiles/jdconv.h"

namespace {

// Entry m - 1 is the number of days before month m in a common year, and entry m is the last day
// of month m. Users add the leap day themselves.
const int kCum[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct DateState {
    void (*error_fn)(int) = nullptr;
};
DateState g_date;

// C++ division cuts toward zero; this rounds down, so floordiv(-1, 4) is -1. Years before 1 need
// that to keep the day count continuous.
long floordiv(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool leap(long y, bool julian) { return y % 4 == 0 && (julian || y % 100 != 0 || y % 400 == 0); }

// Days before January 1 of year y (year 1 starts at ordinal 1).
long days_before(long y, bool julian) {
    long p = y - 1;
    long n = 365 * p + floordiv(p, 4);
    if (!julian) n += floordiv(p, 400) - floordiv(p, 100);
    return n;
}

// The month must be 1 to 12, since it indexes the table. The day is free: 0 gives the last day of
// the month before, and too large a day runs on into later months.
long ordinal(long y, int m, int d, bool julian) {
    long n = days_before(y, julian) + kCum[m - 1] + d;
    if (m > 2 && leap(y, julian)) ++n;
    return n;
}

void split(long ord, long* y, int* m, int* d, bool julian) {
    // This is an estimate from the mean year length, corrected by the two loops. Ordinal 366 gives
    // 365 * 400 / 146097 + 1 = 1, and the second loop moves it to year 2 because 365 days precede
    // that year.
    long year = floordiv((ord - 1) * 400, julian ? 146100 : 146097) + 1;
    while (days_before(year, julian) >= ord) --year;
    while (days_before(year + 1, julian) < ord) ++year;
    int doy = int(ord - days_before(year, julian));   // from 1
    bool lp = leap(year, julian);
    int month = 1;
    while (month < 12 && doy > kCum[month] + (lp && month >= 2 ? 1 : 0)) ++month;
    *y = year;
    *m = month;
    *d = doy - kCum[month - 1] - (lp && month > 2 ? 1 : 0);
}

// Returns the code it was given so that callers can report and leave in one statement; without a
// handler the code is the only sign.
int fail(int err) {
    if (g_date.error_fn) g_date.error_fn(err);
    return err;
}

}  // namespace

void DATE_SetErrorFunction(void (*fn)(int)) { g_date.error_fn = fn; }
void DATE_ClearErrorFunction() { g_date.error_fn = nullptr; }

int DATE_FromJulian(long j, int* y, int* m, int* d, int base_date, long julian_offset,
                    long check_level, int window) {
    const long cl = check_level & 0xFFFFFF;
    const bool julian = cl & JD_JULIAN;
    // Clamping must precede the 16-bit cut, which would turn -1 into 65535.
    if ((cl & JD_NEG_TO_ZERO) && j < 0) j = 0;
    if (cl & JD_FROM_LOW16) j &= 0xFFFF;
    // Day zero has a fixed answer and returns before the base year and the window are applied.
    if (j == 0 && !(cl & JD_DAY0_ORDINARY)) {
        *y = 68;
        *m = (cl & JD_DAY0_MONTH0) ? 0 : 1;
        *d = 0;
        return 0;
    }
    // In this numbering no date has number 0, so -1 is the day just before day 1. DATE_ToJulian
    // makes the opposite step.
    if (j < 0 && !(cl & (JD_ADD16384 | JD_ADD16384_PRE | JD_DAY0_ORDINARY))) ++j;
    long year;
    if (julian && (cl & JD_ADD16384_PRE) && j < 0) {
        // Four-year cycles counted from 1968.
        long q = (j - 1) / 1461;
        long r = j - 1461 * q;
        if (r == 60) {
            year = 68 + 4 * q;
            *m = 2;
            *d = 29;
        } else {
            if (r > 59) --r;
            long yy = (r - 1) / 365;
            r -= 365 * yy;
            int month = 1;
            while (month < 12 && kCum[month] < r) ++month;
            *m = month;
            *d = int(r - kCum[month - 1]);
            year = 68 + 4 * q + yy;
        }
        year += 1900 - base_date;
    } else {
        // From 1901 to 2099 the Julian rule has counted 15 more leap days than the Gregorian one
        // (19 - 4, later 20 - 5), so the shift gives the same written date the same number in both
        // calendars.
        split(j + julian_offset + (julian ? 15 : 0), &year, m, d, julian);
        year -= base_date;
    }
    int err = 0;
    if (cl & JD_FULL_YEAR_OUT) {
        year += base_date;
    } else if (cl & JD_TWO_DIGIT) {
        // A year outside the window is reported, but the date is still stored. With base 1900 and
        // window 50, 2005 arrives as 105, passes, and becomes 5.
        if (year < window || year > window + 99) err = fail(JD_ERR_YEAR);
        if (year >= 100) year -= 100;
    }
    *y = int(year);
    return err;
}

int DATE_ToJulian(long* j, int y, int m, int d, int base_date, long julian_offset,
                  long check_level, int window) {
    const long cl = check_level & 0xFFFFFF;
    const bool julian = cl & JD_JULIAN;
    *j = 0;
    long year = y;
    // Here the base is 1900 whatever base_date says. With window 50, year 5 becomes 2005 and year
    // 75 becomes 1975.
    if (cl & JD_CENTURY1900) {
        if (year < 0) return fail(JD_ERR_YEAR);
        if (year < window) year += 100;
        year += 1900;
    } else if (year >= 1000 && (cl & JD_FULL_YEAR_IN)) {
        if ((cl & JD_TWO_DIGIT) &&
            (year < base_date + window || year > base_date + window + 99))
            return fail(JD_ERR_YEAR);
    } else {
        if (cl & JD_TWO_DIGIT) {
            if (year < 0 || year > 99) return fail(JD_ERR_YEAR);
            if (year < window) year += 100;
        }
        year += base_date;
    }
    // The empty date must be caught before the month check, which would refuse month 0.
    if (year == 1900 && m == 0 && d == 0) {
        *j = (cl & JD_ZERO_57418) ? 57418 : (cl & JD_ZERO_57449) ? 57449 : 0;
        return 0;
    }
    if (m <= 0) return fail(JD_ERR_MONTH);
    if ((cl & JD_MONTH13) && m == 13) {
        m = 1;
        ++year;
    }
    // Month 25 adds 24 / 12 = 2 years and becomes month 1. This precedes the day check, so
    // February is measured in the final year.
    if ((cl & JD_MONTH_CARRY) && m > 12) {
        year += (m - 1) / 12;
        m = (m - 1) % 12 + 1;
    }
    if (m > 12) return fail(JD_ERR_MONTH);
    if (cl & JD_CHECK_RANGE) {
        int len = kLen[m - 1] + (m == 2 && leap(year, julian) ? 1 : 0);
        int lowest = (cl & JD_DAY0_ALLOWED) ? 0 : 1;
        if (d < lowest || d > len) return fail(JD_ERR_DAY);
    }
    // Undoes the shift made in DATE_FromJulian; both must change together.
    long n = ordinal(year, m, d, julian) - julian_offset - (julian ? 15 : 0);
    if (n <= 0 && !(cl & (JD_ADD16384 | JD_ADD16384_PRE | JD_DAY0_ORDINARY))) --n;
    if ((cl & JD_NEG_TO_ZERO) && n < 0) n = 0;
    // Added once only, so -16383 to 0 become 1 to 16384 and anything lower stays below 1.
    if ((cl & JD_ADD16384) && n <= 0) n += 16384;
    if ((cl & JD_ADD16384_PRE) && n <= 0 && year < 1968) n += 16384;
    if (cl & JD_TO_LOW16) n &= 0xFFFF;
    *j = n;
    return 0;
}
