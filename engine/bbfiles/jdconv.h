// jdconv.h - the business-language runtime's day numbers and calendar dates.
// A day number J and a date are related through the proleptic calendar ordinal (0001-01-01 is
// ordinal 1): ordinal = J + JulianOffset. A check-level word (low 24 bits) picks the calendar,
// the year window and how zero and negative day numbers of the runtime's dialects are treated.
// The BB driver passes BaseDate 1900, JulianOffset 718431 and window 68 (day 1 is 1968-01-01).
#pragma once
#include <cstdint>

// Check-level bits.
constexpr long JD_CHECK_RANGE   = 0x1;       // month 1-12 (error 2), day within the month (error 3)
constexpr long JD_MONTH13       = 0x2;       // month 13 is January of the next year
constexpr long JD_MONTH_CARRY   = 0x4;       // months above 12 carry into the following years
constexpr long JD_JULIAN        = 0x8;       // Julian calendar, day numbers shifted by 15
constexpr long JD_TWO_DIGIT     = 0x10;      // two-digit years inside the window
constexpr long JD_TO_LOW16      = 0x20;      // to a day number: keep its low 16 bits
constexpr long JD_FROM_LOW16    = 0x40;      // from a day number: use its low 16 bits
constexpr long JD_ZERO_57418    = 0x80;      // the zero date gives 57418
constexpr long JD_ZERO_57449    = 0x100;     // the zero date gives 57449
constexpr long JD_DAY0_MONTH0   = 0x200;     // day 0 gives month 0
constexpr long JD_ADD16384      = 0x400;     // results of 0 or less get 16384 added
constexpr long JD_ADD16384_PRE  = 0x800;     // the same for years before 1968
constexpr long JD_FULL_YEAR_IN  = 0x2000;    // a year of 1000 or more is a full year
constexpr long JD_FULL_YEAR_OUT = 0x4000;    // the year comes back as a full year
constexpr long JD_DAY0_ORDINARY = 0x20000;   // day 0 is an ordinary day, negatives as they are
constexpr long JD_CENTURY1900   = 0x40000;   // two-digit years with the window, then 1900
constexpr long JD_NEG_TO_ZERO   = 0x80000;   // negative day numbers become 0
constexpr long JD_DAY0_ALLOWED  = 0x100000;  // with the range check: day 0 of a month allowed

// Errors.
constexpr int JD_ERR_YEAR = 1;
constexpr int JD_ERR_MONTH = 2;
constexpr int JD_ERR_DAY = 3;

// Day number to date; 0, or JD_ERR_YEAR when the year lies outside the two-digit window.
int DATE_FromJulian(long j, int* y, int* m, int* d, int base_date, long julian_offset,
                    long check_level, int window);
// Date to day number; 0 or the error (then *j is 0). Months above 12 that no carry bit allows
// are error 2 whatever the check level, since no calendar has them.
int DATE_ToJulian(long* j, int y, int m, int d, int base_date, long julian_offset,
                  long check_level, int window);

// The function told of errors 1 (year), 2 (month) and 3 (day); none by default.
void DATE_SetErrorFunction(void (*fn)(int error));
void DATE_ClearErrorFunction();
