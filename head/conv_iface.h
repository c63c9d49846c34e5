// conv_iface.h - the field-format conversion library of the business-language file access, as
// the column layer calls it for fields of GENERIC record files. "conversion" is a field's
// conversion number in the connection's conversion registry. The conversion library defines
// these; until it lands, tests link weak doubles (tests/doubles/api_conv_double.cpp). Add-only.
#pragma once
#include <cstdint>

struct CON;
struct COL;

// The SQL type the conversion gives a field of that length and decimals.
int32_t CONV_SQLType(CON* con, int32_t conversion, int32_t length, int32_t decimals, int32_t zero);
// Stored field -> SQL form in target: 0 success, -3 the field holds NULL, other values failure.
int CONV_ToSQL(CON* con, int32_t conversion, const void* field, int32_t length, int32_t decimals,
               void* target);
// SQL form in source -> stored field form; the conversion's answer.
int CONV_FromSQL(CON* con, int32_t conversion, const void* source, int32_t length, int32_t decimals,
                 void* field);
// Fills the field with the conversion's initial value (zero bytes when it has none).
int CONV_Init(CON* con, int32_t conversion, void* field, int32_t length, int32_t decimals);
// A date, time or timestamp text formatted by the column's date format <-> its integer form
// (yyyymmdd, hhmmss), in the same area.
int CONV_FormatToSQL(COL* col, int32_t sqltype, int32_t length, void* area);
int CONV_FormatFromSQL(COL* col, int32_t sqltype, int32_t length, void* area);
