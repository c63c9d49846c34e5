// types.cpp - ODBC type-code rules (see types.h).
#include "engine/api/types.h"

int InvalidSQLType(int32_t t) {
    return (t >= -7 && t <= -1) || (t >= 1 && t <= 12) ? 0 : 1;
}

int InvalidCType(int32_t t) {
    switch (t) {
    case 1: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 99:
    case -1: case -2: case -4: case -6: case -7: case -15: case -16: case -17: case -18:
        return 0;
    default:
        return 1;
    }
}

int InvalidBufType(int32_t t) {
    switch (t) {
    case 1: case 4: case 5: case 8: case 9: case 99: case -15: case -16: case -17: case -18:
        return 0;
    default:
        return 1;
    }
}

int32_t SQLDefaultCType(int32_t s) {
    switch (s) {
    case 1: case 2: case 3: case 12: return SQL_C_CHAR_CODE;
    case 4: return SQL_C_LONG_CODE;
    case 5: return SQL_C_SHORT_CODE;
    case 6: case 8: return SQL_C_DOUBLE_CODE;
    case 7: return SQL_C_FLOAT_CODE;
    case 9: return SQL_C_DATE_CODE;
    case -4: return -4;
    case -1: return -1;
    default: return 0;
    }
}

int32_t CheckCType(int32_t c, int32_t s) {
    if (c != SQL_C_DEFAULT_CODE) return c;
    int32_t d = SQLDefaultCType(s);
    return d != 0 ? d : SQL_C_DEFAULT_CODE;
}

int NotConvertible(int32_t, int32_t) { return 0; }

int32_t DefaultCType(int32_t s) {
    switch (s) {
    case 1: case 2: case 3: case 12: case -5: return SQL_C_CHAR_CODE;   // BIGINT travels as text
    case 4: return SQL_C_LONG_CODE;
    case 5: return SQL_C_SHORT_CODE;
    case 6: case 8: return SQL_C_DOUBLE_CODE;
    case 7: return SQL_C_FLOAT_CODE;
    case 9: return SQL_C_DATE_CODE;
    case 10: return SQL_C_TIME_CODE;
    case 11: return SQL_C_TIMESTAMP_CODE;
    case -11: return -11;
    case -7: return SQL_C_BIT_CODE;
    case -6: return SQL_C_TINYINT_CODE;
    case -4: return -4;
    case -2: case -3: return SQL_C_BINARY_CODE;
    case -1: return -1;
    default: return SQL_C_DEFAULT_CODE;
    }
}

int32_t SQLPrecision(int32_t s, int32_t len) {
    switch (s) {
    case 1: case 2: case 3: case 12: case -1: case -4: return len;
    case 4: case 9: return 10;
    case 5: return 5;
    case 6: case 8: return 15;
    case 7: return 7;
    case 10: return 8;
    case 11: return 16;
    default: return 0;
    }
}

int32_t CTypeLen(int32_t c) {
    switch (c) {
    case 4: case -16: case -18: return 4;
    case 5: case -15: case -17: return 2;
    case 7: return 4;          // a C float is 4 bytes; reading 8 would run past the caller's value
    case 8: return 8;
    case 9: case 10: return 6;
    case 11: return 16;
    default: return 0;
    }
}
