// col_iface.h - the column accessors the value stack calls to push a column's value and to
// store a value into a column. The table and column module defines them.
#pragma once
#include <cstdint>

struct COL;

int32_t COL_CType(COL* col);      // the column's C type (its storage type in the row buffer)
int32_t COL_DataLen(COL* col);    // the field length in the row buffer
void*   COL_Buffer(COL* col);     // the field's address in the row buffer
int     COL_IsNull(COL* col);     // 1 when the column holds NULL
// The column store routine: marks the column changed; a NULL type or no data sets the NULL
// flag, otherwise clears it and converts the value to the column's C type.
void    COL_FromC(COL* col, int32_t ctype, const void* data, int32_t length);

// Used by the interpreter, the row-selection compiler and the typed column stores.
struct TAB;
const char* COL_Name(COL* col);
int     COL_Number(COL* col);            // column number from 1 (0: ROWID)
int32_t COL_SQLType(COL* col);
TAB*    COL_Table(COL* col);
int     COL_IsConditional(COL* col);     // the table's row-selection expression uses it
void    COL_SetConditional(COL* col);    // marks it while its table is in state 1
int     COL_NotAvailable(COL* col);      // its data source does not deliver it (pass-through)
void    COL_SetNull(COL* col);
void    COL_ResetNull(COL* col);

// The column fetch routine: the column's value converted to a C type in buffer (size bytes);
// the length, or -1 for NULL (buffer untouched).
int32_t COL_ToC(COL* col, int32_t ctype, void* buffer, int32_t size);
