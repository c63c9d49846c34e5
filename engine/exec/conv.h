// conv.h - value types and the value-conversion matrix.
// Every change of a value's type inside the engine goes through CToC, which converts between the
// C types through an 11 x 11 table of conversion cells (Convertor) over eleven value classes.
// The value stack, the operators, the scalar functions, the column store and fetch routines and
// the parameter code call it; the table layer compares row values with CompareCToC. This module
// owns the value type codes and the in-memory layouts of date, time and timestamp values.
//
// Errors are posted on the statement and end the call through its error trap. Overflows and
// unreadable texts are soft errors: raised when the connection's ConversionCheck is 1, otherwise
// logged (WRN) and the conversion goes on with the value as computed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "head/codes.h"

struct STMT;

// Value types: the C type codes (head/codes.h) plus the engine's own (NUMERIC, NULL, truth values).
constexpr int32_t STK_NUMERIC = 100;         // a NUM (num.h), NUL-terminated
constexpr int32_t STK_NULL = 102;            // SQL NULL; one zero byte
constexpr int32_t STK_YES = 103;             // true at this point (predicate part not evaluated here)
constexpr int32_t STK_DONTKNOW = 104;        // undecided (a correlated subquery was deferred)
constexpr int32_t STK_NEVER = 105;           // false for this row and every later row
constexpr int32_t STK_ALWAYS = 106;          // true for every row

struct DATE_STRUCT {
    int16_t year;
    uint16_t month;
    uint16_t day;
};
struct TIME_STRUCT {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};
struct TIMESTAMP_STRUCT {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;                       // nanoseconds
};

constexpr int LVB_DIGITS = 7;                // length digits in front of a LONGVARBINARY value
constexpr size_t CONV_CHAR_MAX = 254;        // characters of a CHAR conversion result
constexpr size_t CONV_LONGCHAR_MAX = 4096;   // characters of a long-text conversion result
constexpr size_t CONV_LVB_MAX = 1048576;     // bytes of a LONGVARBINARY conversion result

// Value classes of the matrix.
enum ConvClass : int {
    CONV_CHAR_CLASS, CONV_SHORT_CLASS, CONV_LONG_CLASS, CONV_DOUBLE_CLASS, CONV_NUMERIC_CLASS,
    CONV_DATE_CLASS, CONV_TSTAMP_CLASS, CONV_TIME_CLASS, CONV_GUID_CLASS, CONV_LONGCHAR_CLASS,
    CONV_LVB_CLASS, CONV_NCLASS
};
// The class of a C type, or -1 for a type outside the classes.
int CToInternal(int32_t ctype);

// One cell: (statement, source, destination, destination capacity in bytes) -> bytes written
// (text results: length without the NUL), -1 when the destination is too small for a
// fixed-size result. A cell never writes past the capacity.
using ConvFn = int (*)(STMT* stmt, const void* src, void* dst, int32_t cap);
extern const ConvFn Convertor[CONV_NCLASS * CONV_NCLASS];   // index from * 11 + to

// Converts src of C type from into dst of C type to (capacity cap bytes); returns the length.
// A NULL source converts as an empty text. S1C00 for a type outside the classes, 07006 for a
// pair the matrix does not convert. The one-byte types (BIT, TINYINT) and the unsigned types
// convert as INTEGER values, checked against their own range when they are the destination.
int CToC(STMT* stmt, int32_t from, const void* src, int32_t to, void* dst, int32_t cap);

// Compares two values of one C type: -1, 0 or 1. The order is strict (doubles compared exactly,
// long binaries by their bytes and then their length) so sorts can rely on it; tolerant = true
// gives the equality rule of predicates, where doubles closer than 1e-10 are equal.
int CompareCToC(int32_t ctype, const void* a, const void* b, bool tolerant = false);

// Text readers (0 or -1) and validity checks (1 valid, 0 not).
int DATE_FromChar(const char* text, DATE_STRUCT* date, int validate);
int TIME_FromChar(const char* text, TIME_STRUCT* time);
int TSTAMP_FromChar(const char* text, TIMESTAMP_STRUCT* ts);
int date_is_valid(int year, int month, int day);   // 29 February in every year divisible by 4
int time_is_valid(int hour, int minute, int second);

// Number forms of dates and times.
int32_t CONV_DateNumber(const DATE_STRUCT& d);      // yyyymmdd
int32_t CONV_TimeNumber(const TIME_STRUCT& t);      // hhmmss
int32_t CONV_TstampTimeNumber(const TIMESTAMP_STRUCT& ts);   // hhmmss and hundredths

// The soft-error rule: raises (state, native, text) on the statement when ConversionCheck is 1,
// else logs the text at WRN and returns.
void ConvertError(STMT* stmt, int32_t native, int line, const char* state, const char* text);

// Connection settings through the statement (their defaults without a statement).
int CONV_Setting(STMT* stmt, int (*getter)(struct CON*), int deflt);
// Raises an SQLSTATE with its standard text on the statement (without one: a bare trap).
[[noreturn]] void CONV_Raise(STMT* stmt, const char* state, int line);
[[noreturn]] void CONV_RaiseText(STMT* stmt, const char* state, int32_t native, const char* text, int line);
