// tt.h - general work tables, the $$TEMP driver (handle 4).
// Result tables of ORDER BY, DISTINCT and UNION, materialised subqueries and any intermediate
// rows the executor stores, sorts, scans in both directions or searches by key. Rows are the
// TAB's fixed-length row images, ending with a null bitmap, packed into the pages of one
// temporary-file-system file through the page cache. A table is filled by appends, then usually
// sorted or indexed (ttsort.h), then read. The per-table state lives in statement memory.
#pragma once
#include <cstdint>


#include "engine/datasource/ttsort.h"

struct TAB;

// Per-table state (TAB_Storage).
struct TT_STATE {
    int32_t file;           // the logical file, 0 while closed
    int32_t rowlen;
    int32_t per_page;       // rows a page
    int32_t current;        // 1 + index of the page last read, 0 when none
    int32_t position;       // number of the next row to deliver (from 0)
    int32_t rows;           // rows appended, deleted ones included
    int32_t pages;          // pages holding rows
    int32_t index_page;     // first page of the page index, when built
    int32_t order_index;    // index the cached key order is for, -1 none
    TFS_ROWORDER order;     // key order of order_index
    uint8_t* key;           // the search key of a start (row length), made at open
};

// Capability functions (table-I/O results).
int TT_Initialise(TAB* tab);
int TT_Open(TAB* tab);          // numbered message 19 for a row longer than a page
int TT_Close(TAB* tab);
int TT_Rewind(TAB* tab);
int TT_Sequential(TAB* tab);    // also the Next of a start
int TT_Read(TAB* tab);
int TT_Start(TAB* tab);
int TT_Previous(TAB* tab);
int TT_Insert(TAB* tab);
int TT_Update(TAB* tab);
int TT_Delete(TAB* tab);
int TT_First(TAB* tab);
int TT_Last(TAB* tab);
int TT_Sort(TAB* tab);
int TT_Index(TAB* tab);
int TT_ElimDups(TAB* tab);

// Helpers of other modules.
int32_t TT_NRows(TAB* tab);     // rows of a $$TEMP table, 0 for $$TRANSIENT, 1 for other drivers
// Nonzero when the column at that position is NULL in the row image's bitmap; 0 for tables
// whose rows carry no bitmap (drivers other than $$TEMP and $$TRANSIENT).
int  TT_ColNull(TAB* tab, int position, const uint8_t* row);
int  TT_HasNullMap(TAB* tab);
int32_t TT_NullMapOffset(TAB* tab);   // where the bitmap begins in the row image
void TT_SetNulls(TAB* tab);     // the row buffer's bitmap from the columns' null flags
void TT_GetNulls(TAB* tab);     // the columns' null flags from the row buffer's bitmap
