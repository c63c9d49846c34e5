// types.h - the engine's rules about ODBC type codes.
// Pure functions, no state: which SQL and C type codes the engine accepts, the C type that
// "default" (99) stands for, the precision a column of an SQL type gets and the byte length of
// the fixed-size C types. Called by the call interface when it checks bindings, by parameter and
// column objects when they convert, by the parser and DDL when they give new columns a precision,
// and by the value stack.
#pragma once
#include <cstdint>

#include "head/codes.h"

// The type codes are those of head/codes.h; the SQL codes -1 and -4 are accepted as C types too
// (long character data; long binary data carried as 7 decimal length digits and the bytes).

// Validity (0 valid, 1 refused).
int InvalidSQLType(int32_t sqltype);
int InvalidCType(int32_t ctype);
int InvalidBufType(int32_t ctype);                   // stricter list; no caller in the system

// Default C types.
int32_t CheckCType(int32_t ctype, int32_t sqltype);  // 99 resolved for the types a binding may default
int32_t DefaultCType(int32_t sqltype);               // the C type a value of the SQL type travels as
int32_t SQLDefaultCType(int32_t sqltype);            // CheckCType's table, 0 for unlisted types; no caller
int     NotConvertible(int32_t ctype, int32_t sqltype);  // always 0

// Sizes.
int32_t SQLPrecision(int32_t sqltype, int32_t length);   // column precision of the type
int32_t CTypeLen(int32_t ctype);                     // bytes of a fixed-size C type, 0 for variable ones
