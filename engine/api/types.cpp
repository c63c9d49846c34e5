// types.cpp - ODBC type-code rules (see types.h).
#include "engine/api/types.h"

// Answers questions about ODBC type codes from fixed switches and ranges, without state or error
// reporting. The validity tests return 0 for an accepted code, so a non-zero result means refusal.
// A code that a mapping does not list gets a neutral answer, 0 or 99, which the caller has to
// recognise. CheckCType builds on the narrower of the two default tables, so it and DefaultCType
// can differ for the same SQL type.
int InvalidSQLType(int32_t t) {
    return (t >= SQL_BIT_CODE && t <= SQL_LONGVARCHAR_CODE) || (t >= SQL_CHAR_CODE && t <= SQL_VARCHAR_CODE) ? 0 : 1;
}

// The accepted C codes are scattered, so they are listed one by one instead of tested as a range.
// SQL_C_GUID_CODE is not among them, although DefaultCType can return it.
int InvalidCType(int32_t t) {
    switch (t) {
    case SQL_C_CHAR_CODE: case SQL_C_LONG_CODE: case SQL_C_SHORT_CODE: case SQL_C_FLOAT_CODE:
    case SQL_C_DOUBLE_CODE: case SQL_C_DATE_CODE: case SQL_C_TIME_CODE: case SQL_C_TIMESTAMP_CODE:
    case SQL_C_DEFAULT_CODE: case SQL_C_LONGVARCHAR_CODE: case SQL_C_BINARY_CODE:
    case SQL_C_LONGVARBINARY_CODE: case SQL_C_TINYINT_CODE: case SQL_C_BIT_CODE:
    case SQL_C_SSHORT_CODE: case SQL_C_SLONG_CODE: case SQL_C_USHORT_CODE: case SQL_C_ULONG_CODE:
        return 0;
    default:
        return 1;
    }
}

// Each code accepted here is accepted by InvalidCType too. Float, time, timestamp, bit, tinyint,
// binary and the two long types are the ones that pass there and are refused here.
int InvalidBufType(int32_t t) {
    switch (t) {
    case SQL_C_CHAR_CODE: case SQL_C_LONG_CODE: case SQL_C_SHORT_CODE: case SQL_C_DOUBLE_CODE:
    case SQL_C_DATE_CODE: case SQL_C_DEFAULT_CODE: case SQL_C_SSHORT_CODE: case SQL_C_SLONG_CODE:
    case SQL_C_USHORT_CODE: case SQL_C_ULONG_CODE:
        return 0;
    default:
        return 1;
    }
}

// 0 can stand for "no default" because it is not an accepted C type code.
int32_t SQLDefaultCType(int32_t s) {
    switch (s) {
    case SQL_CHAR_CODE: case SQL_NUMERIC_CODE: case SQL_DECIMAL_CODE: case SQL_VARCHAR_CODE: return SQL_C_CHAR_CODE;
    case SQL_INTEGER_CODE: return SQL_C_LONG_CODE;
    case SQL_SMALLINT_CODE: return SQL_C_SHORT_CODE;
    case SQL_FLOAT_CODE: case SQL_DOUBLE_CODE: return SQL_C_DOUBLE_CODE;
    case SQL_REAL_CODE: return SQL_C_FLOAT_CODE;
    case SQL_DATE_CODE: return SQL_C_DATE_CODE;
    case SQL_LONGVARBINARY_CODE: return SQL_C_LONGVARBINARY_CODE;
    case SQL_LONGVARCHAR_CODE: return SQL_C_LONGVARCHAR_CODE;
    default: return 0;
    }
}

// An explicit C type is passed through without a validity check; that is InvalidCType's job. With
// 99, SQL type 4 gives 4, while SQL type 11 has no entry, so the 0 is turned back into 99 and the
// type stays unresolved.
int32_t CheckCType(int32_t c, int32_t s) {
    if (c != SQL_C_DEFAULT_CODE) return c;
    int32_t d = SQLDefaultCType(s);
    return d != 0 ? d : SQL_C_DEFAULT_CODE;
}

int NotConvertible(int32_t, int32_t) { return 0; }

// Covers more types than SQLDefaultCType, among them time, timestamp, bit and the short binary
// types, and answers 99 instead of 0 for an unknown code. For SQL type 11 it gives 11, where
// CheckCType leaves 99.
int32_t DefaultCType(int32_t s) {
    switch (s) {
    case SQL_CHAR_CODE: case SQL_NUMERIC_CODE: case SQL_DECIMAL_CODE: case SQL_VARCHAR_CODE:
    case SQL_BIGINT_CODE: return SQL_C_CHAR_CODE;   // BIGINT travels as text
    case SQL_INTEGER_CODE: return SQL_C_LONG_CODE;
    case SQL_SMALLINT_CODE: return SQL_C_SHORT_CODE;
    case SQL_FLOAT_CODE: case SQL_DOUBLE_CODE: return SQL_C_DOUBLE_CODE;
    case SQL_REAL_CODE: return SQL_C_FLOAT_CODE;
    case SQL_DATE_CODE: return SQL_C_DATE_CODE;
    case SQL_TIME_CODE: return SQL_C_TIME_CODE;
    case SQL_TIMESTAMP_CODE: return SQL_C_TIMESTAMP_CODE;
    case SQL_GUID_CODE: return SQL_C_GUID_CODE;
    case SQL_BIT_CODE: return SQL_C_BIT_CODE;
    case SQL_TINYINT_CODE: return SQL_C_TINYINT_CODE;
    case SQL_LONGVARBINARY_CODE: return SQL_C_LONGVARBINARY_CODE;
    case SQL_BINARY_CODE: case SQL_VARBINARY_CODE: return SQL_C_BINARY_CODE;
    case SQL_LONGVARCHAR_CODE: return SQL_C_LONGVARCHAR_CODE;
    default: return SQL_C_DEFAULT_CODE;
    }
}

// The length counts just for character, decimal and long types; for the others it is ignored, so
// an INTEGER asked for with length 40 still gets 10. Types without a case, such as BIGINT, get 0.
int32_t SQLPrecision(int32_t s, int32_t len) {
    switch (s) {
    case SQL_CHAR_CODE: case SQL_NUMERIC_CODE: case SQL_DECIMAL_CODE: case SQL_VARCHAR_CODE:
    case SQL_LONGVARCHAR_CODE: case SQL_LONGVARBINARY_CODE: return len;
    case SQL_INTEGER_CODE: case SQL_DATE_CODE: return 10;
    case SQL_SMALLINT_CODE: return 5;
    case SQL_FLOAT_CODE: case SQL_DOUBLE_CODE: return 15;
    case SQL_REAL_CODE: return 7;
    case SQL_TIME_CODE: return 8;
    case SQL_TIMESTAMP_CODE: return 16;
    default: return 0;
    }
}

// A result of 0 does not mean that the code is invalid: 99 and -7 pass InvalidCType and still get
// 0 here.
int32_t CTypeLen(int32_t c) {
    switch (c) {
    case SQL_C_LONG_CODE: case SQL_C_SLONG_CODE: case SQL_C_ULONG_CODE: return 4;
    case SQL_C_SHORT_CODE: case SQL_C_SSHORT_CODE: case SQL_C_USHORT_CODE: return 2;
    case SQL_C_FLOAT_CODE: return 4;   // a C float is 4 bytes; reading 8 would run past the caller's value
    case SQL_C_DOUBLE_CODE: return 8;
    // The ODBC date and time structures hold three 16-bit fields each, 3 * 2 = 6 bytes. A
    // timestamp has six such fields and a 32-bit fraction, 12 + 4 = 16.
    case SQL_C_DATE_CODE: case SQL_C_TIME_CODE: return 6;
    case SQL_C_TIMESTAMP_CODE: return 16;
    default: return 0;
    }
}
