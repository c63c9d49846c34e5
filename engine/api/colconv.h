// colconv.h - column value conversion: values enter and leave a table's row buffer here.
// Application values of an ODBC C type are stored into a column (COL_FromC, at the end of
// this header) and read back out of it (COL_ToC, likewise); fields of GENERIC record files
// become column values and back through the field-format conversion library (COL_FromDS,
// COL_ToDS); whole rows are copied between tables. Every change of type goes through the
// value-conversion matrix CToC (engine/exec/conv.h); this module adds the column rules around
// it: NULL handling, the changed flag, truncation and digit-loss checks, right justification of
// numbers stored as text, and the connection settings NoStringTruncate, NUM2CHAR, LeftZeroFill,
// NoTruncate and ConversionCheck. Called by the call interface (bound columns, positioned
// updates), the executor, the value stack and the drivers.
//
// COL_ToC(col, ctype, buffer, size): -1 for a NULL column (nothing written), else the length of
// what was written (without a text's NUL). The value is converted into a scratch area sized to
// it and then copied: a text keeps at most size - 1 characters and a NUL, a binary value (C type
// -4) its length digits and as many bytes as fit, and a cut posts 01004 on the statement (so a
// caller never reads or translates more than its buffer holds). A fixed-size
// value is written whole; a positive size smaller than it is refused (S1090) and nothing is
// written (size 0 or below: the buffer is taken to hold the type, as ODBC does). C type 99 is
// the column's default C type. A NULL buffer raises S1009.
//
// COL_FromC(col, ctype, data, length): marks the column changed and zero-fills its field; type
// 102 or NULL data makes it NULL; otherwise the data's own form gives its length (a text ends at
// its NUL, or after length bytes when length is positive and no NUL comes first). Character columns: the text form is cut to the field (22001 under NoStringTruncate)
// and numbers are right-justified under NUM2CHAR "R" (zeros in front under LeftZeroFill).
// NUMERIC(p,s) columns: extra fraction digits are cut; integer digits that do not fit raise
// 22003 "Numeric value out of range" (logged as a loss of digits) unless NoTruncate is set.
#pragma once
#include <cstdint>

#include "engine/api/tab.h"

struct TAB;

// GENERIC record fields. format is not 0 when the field carries a date format. COL_FromDS
// answers the conversion's result: -3 (NULL) and 0 set the column's value; any other result
// leaves the column NULL with a zeroed field and is a soft conversion error (WRN logged, an
// error under ConversionCheck). COL_ToDS answers the conversion's result.
int COL_FromDS(COL* col, int32_t conversion, void* field, int32_t length, int32_t decimals, int format);
int COL_ToDS(COL* col, int32_t conversion, void* field, int32_t length, int32_t decimals, int format);

// Row copies. TAB_CopyRowBuf: position by position over the smaller column count (bytes copied
// when storage type and length agree, else converted), null flag taken, changed flag set when
// the source's is; answers the count. TAB_CopyRowBufActive: every active source column into the
// destination column of the same number, with its null and changed flags; answers the source's
// column count.
int TAB_CopyRowBuf(TAB* dst, TAB* src);
int TAB_CopyRowBufActive(TAB* dst, TAB* src);

// Helpers nothing in the system calls.
int32_t TAB_GetIntValue(TAB* tab, const char* name);   // after the assign expressions; -1 none
void COL_Count(COL* col);                              // INTEGER + 1, DOUBLE + 1.0
void TAB_dump_record(TAB* tab);                        // "ROW: %s\n" on the error stream

// ---- the column store and fetch routines ----
struct COL;
// The column store routine: marks the column changed; a NULL type or no data sets the NULL
// flag, otherwise clears it and converts the value to the column's C type.
void    COL_FromC(COL* col, int32_t ctype, const void* data, int32_t length);
// The column fetch routine: the column's value converted to a C type in buffer (size bytes);
// the length, or -1 for NULL (buffer untouched).
int32_t COL_ToC(COL* col, int32_t ctype, void* buffer, int32_t size);
