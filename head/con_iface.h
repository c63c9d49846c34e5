// con_iface.h - connection settings read by the expression evaluator (value stack, operators,
// conversions). The connection settings module defines them; callers include this header so
// they do not depend on the connection object's own header. Each returns the connection's
// current value of the setting of the same name (SET changes it for the connection).
#pragma once
#include <cstdint>

struct CON;

int32_t CON_ConversionCheck(CON* con);      // 1: conversion overflows and bad texts are errors
int32_t CON_NullUnknown(CON* con);          // 1: = and <> with a NULL operand are false
int32_t CON_GetDivZeroRtn(CON* con);        // division by zero: 0 gives 0, 1 gives NULL, else 22012
int32_t CON_MaxStackSize(CON* con);         // value stack capacity in items
int32_t CON_MaxStackData(CON* con);         // value stack data area in kilobytes
int32_t CON_SWLNoStringTrim(CON* con);      // 1: keep trailing blanks of CHAR values on pop
int32_t CON_FixedLengthCharType(CON* con);  // 1: pad CHAR columns with blanks on push
int32_t CON_AllowInvalidDates(CON* con);    // 1: text dates are not validated
int32_t CON_LeadingZero(CON* con);          // 1: keep leading zeros of decimal texts
int32_t CON_ZeroPadDecimal(CON* con);       // 1: keep trailing fraction zeros of decimal texts

// Read by the SQL parser.
#include <cstdint>
const char* CON_Qualifier(CON* con);     // qualifier separator; NULL when not set
int CON_DefaultMaxRows(CON* con);   // row limit of a top-level SELECT without TOP; -1 none
int32_t CON_SubqryDistinct(CON* con);       // 1: every subquery is DISTINCT
int32_t CON_IgnoreMaximumGroupBy(CON* con); // 1: no limit of 64 GROUP BY items
// Translates a client text into data-source characters (a plain copy without a translation hook).
int CON_TranslateDriverToDS(CON* con, int type, const char* source, int32_t source_length,
                            char* target, int32_t target_size, int32_t* length_out);
