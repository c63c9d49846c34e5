// date.h - day-number dates.
// Date arithmetic (day of week, week numbers, TIMESTAMPADD/TIMESTAMPDIFF, stepping date keys,
// date fields of the conversion library) works on day numbers of the proleptic Gregorian
// calendar with 0001-01-01 as day 1 (not the astronomical Julian Day). Dates travel as date
// numbers yyyymmdd. Defined for valid dates 0001-01-01 .. 9999-12-31 only.
#pragma once
#include <cstdint>

extern const int MONTH_T[13];            // days before each month of a common year, then 365

int32_t SQLDateToJulian(int32_t date);   // yyyymmdd -> day number
int32_t SQLJulianToDate(int32_t day);    // day number (>= 1) -> yyyymmdd
int     FN_LEAPDAY(int year);            // 1 for a Gregorian leap year, else 0
