// rset_iface.h - the internal result sets through which engine code runs SQL of its own.
// The result-set module defines them; until it lands, tests link weak doubles
// (tests/doubles/con_rset_double.cpp).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct CON;
struct RSET;

RSET* RSET_Create(CON* con, const char* text);   // prepared on a statement of the connection; NULL on failure
int   RSET_Execute(RSET* set);                   // 0 on success
int   RSET_Destroy(RSET* set);                   // drops the set (or returns it to the cache)
void  RSET_ClearCache(CON* con);                 // takes every cached set out of the connection's statements

// Running and reading (answers for an invalid set: -1, NULL text, 1 for RSET_IsEOF).
int   RSET_Open(RSET* set);                      // binds, executes and fetches the first row; 0 on success
int   RSET_Next(RSET* set);                      // the next row; 0 also at the end (RSET_IsEOF tells)
int   RSET_Close(RSET* set);                     // closes the cursor
int   RSET_IsEOF(RSET* set);                     // 1 after a fetch found no row
int   RSET_NumCols(RSET* set);
int   RSET_ColNoByName(RSET* set, const char* name);   // position from 0 (cbeq), -1 when none

// Parameters by position from 0 (a position outside the markers answers -1).
int   RSET_ParamText(RSET* set, int n, const char* text);
int   RSET_ParamInt(RSET* set, int n, int32_t value);
int   RSET_ParamNull(RSET* set, int n);

// Values of the current row by column name (cbeq). An unknown column answers NULL, -2, -2.0;
// an SQL null reads as the empty text, 0, 0.0.
const char* RSET_Text(RSET* set, const char* column);
int32_t     RSET_Int(RSET* set, const char* column);
int32_t     RSET_Long(RSET* set, const char* column);
double      RSET_Double(RSET* set, const char* column);
int         RSET_IsNull(RSET* set, const char* column);    // 1 for an SQL null
const char* RSET_TextN(RSET* set, int n);                   // by position from 0
