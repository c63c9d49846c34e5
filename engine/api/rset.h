// rset.h - internal result sets: how engine code runs SQL of its own.
// Catalog lookups, DDL, GRANT/REVOKE security, driver configuration and dictionary upkeep run
// their SQL through an RSET: one prepared statement of the connection, created from a text,
// with parameters bound by position from plain values, executed, and read column by column by
// name or position as text, integers or doubles. It drives the engine's own call-interface
// functions (SQLPrepare, SQLExecute, SQLFetch ...), so internal SQL takes the road of
// application SQL. The record lives in its statement's main pool and goes with the statement.
//
// Failures come back as return codes, or, once RSET_Jbuf has turned trap mode on, are thrown as
// RsetTrap (value 1) to the caller's try block until RSET_Close. A connection whose result-set
// cache is open (CON_RsetCache_Open) keeps its sets for reuse, keyed by the text pointer they
// were created with and equal text; destroying a cached set returns it to the cache.
#pragma once
#include <cstdint>

struct CON;
struct STMT;

constexpr int32_t kRsetMagic = 2748;      // a valid set; 0 after destroy

// Cache states.
enum : int32_t { RSET_UNCACHED = 0, RSET_CACHED_FREE = 1, RSET_CACHED_IN_USE = 2 };

struct RsetColumn {
    char* name;                 // copy (main pool)
    int16_t sql_type;
    uint32_t precision;
    int16_t scale;
    int16_t ctype;              // the C type it is bound as
    char* data;                 // its place in the row area
    int32_t indicator;          // length or -1 for NULL, written by the fetch
    char* text;                 // 16-byte buffer of the formatted text answers
    int32_t offset;             // in the row area
    int32_t size;               // bytes bound
};

struct RsetParam {
    int16_t ctype;
    int16_t sql_type;
    uint32_t precision;
    int16_t scale;
    int32_t capacity;           // bytes of value
    char* value;                // main pool
    int32_t null;               // 1: bound as NULL
};

struct RSET {
    int32_t magic;              // kRsetMagic while valid
    CON* con;
    int32_t handle;             // the statement's handle
    STMT* stmt;
    int32_t ncols;
    int32_t nparams;
    RsetColumn* cols;
    RsetParam* params;
    int32_t end_of_data;        // 1 after a fetch answered no data
    int32_t trap;               // 1 from RSET_Jbuf until RSET_Close
    int32_t cache_state;        // RSET_UNCACHED, RSET_CACHED_FREE, RSET_CACHED_IN_USE
    const char* cache_key;      // the text pointer the set was created with
    char* cache_text;           // copy of the text
    char* row;                  // the bound columns' buffers
    int32_t row_len;
};

// Thrown in trap mode for a failure that would otherwise be returned.
struct RsetTrap {
    RSET* set;
    int value = 1;
};

// Life.
RSET* RSET_Create(CON* con, const char* text);   // prepared on a statement of the connection; NULL on failure
int   RSET_Open(RSET* set);                      // binds, executes, fetches the first row; 0 on success
int   RSET_Execute(RSET* set);                   // binds and executes; 0 on success
int   RSET_Next(RSET* set);                      // the next row; 0 also at the end (see RSET_IsEOF)
int   RSET_Close(RSET* set);                     // closes the cursor, trap mode off; 0
int   RSET_Destroy(RSET* set);                   // drops the set (or returns it to the cache)
void* RSET_Jbuf(RSET* set);                      // trap mode on; non-NULL for a valid set
int   RSET_Error(RSET* set, int code);           // throws RsetTrap in trap mode, else returns code

// Parameters, n from 0 (out of range: RSET_Error with -1).
int RSET_ParamText(RSET* set, int n, const char* text);
int RSET_ParamInt(RSET* set, int n, int32_t value);
int RSET_ParamLong(RSET* set, int n, int32_t value);
int RSET_ParamNull(RSET* set, int n);

// Columns. Position from 0; the accessors by position read the records without checks.
int32_t     RSET_NumCols(RSET* set);
const char* RSET_ColName(RSET* set, int n);
int16_t     RSET_ColType(RSET* set, int n);
uint32_t    RSET_ColPrec(RSET* set, int n);
int         RSET_ColNoByName(RSET* set, const char* name);   // case-blind, trailing blanks ignored; -1

// Values of the current row, by name or position. An unknown column goes to RSET_Error with -2
// and answers NULL (text), -2 (integers, RSET_IsNull) or -2.0. A NULL value answers an empty
// text, 0 and 0.0. Formatted texts live in the column's own buffer until its next text answer.
int         RSET_IsEOF(RSET* set);
const char* RSET_Text(RSET* set, const char* name);
int32_t     RSET_Int(RSET* set, const char* name);
int32_t     RSET_Long(RSET* set, const char* name);
double      RSET_Double(RSET* set, const char* name);
int         RSET_IsNull(RSET* set, const char* name);
const char* RSET_TextN(RSET* set, int n);
int32_t     RSET_IntN(RSET* set, int n);
int32_t     RSET_LongN(RSET* set, int n);
double      RSET_DoubleN(RSET* set, int n);
int32_t     RSET_RowCount(RSET* set);            // SQLRowCount of the statement

// Cache.
void RSET_ClearCache(CON* con);                  // takes every cached set out of the connection's statements
int  RSET_DeCache(RSET* set);                    // takes one out; its previous cache state
// The statement is being purged or freed: its cached set leaves the cache without touching the
// statement, whose pool takes the set's memory with it.
void RSET_StatementGone(STMT* stmt);
