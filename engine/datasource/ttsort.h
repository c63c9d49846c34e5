// ttsort.h - sort, page index and duplicate elimination of work-table files.
// Work tables ($$TEMP, and $$HASH once converted to the sequential layout) keep fixed-length
// row images packed into the pages of one temporary-file-system file: page size / row length
// rows a page, in order from page 0, slot 0. This module sorts such a file in place (each page
// sorted in memory, then merge passes of doubling runs into a scratch file and back), removes
// duplicate rows, and appends a page index. It works entirely through the page cache and never
// pins more than three pages at once, so it runs in any cache of 16 or more buffers.
#pragma once
#include <cstdint>

struct CON;
struct TAB;

// A row order: negative, 0 or positive as row a sorts before, with or after row b.
struct TFS_ROWORDER {
    int (*compare)(void* context, const uint8_t* a, const uint8_t* b);
    void* context;
};

// The work-table sort key of a table: the key columns of its first index in order; a NULL value
// (null bitmap of the row image) sorts after every other value, two NULLs are equal; values
// compare by the column's C type; a descending part reverses; the first nonzero part decides.
// A table without an index has every row equal.
TFS_ROWORDER TFS_TableOrder(TAB* table);
TFS_ROWORDER TFS_IndexOrder(TAB* table, int32_t index);   // the same by another of its indexes

// On the table's connection, page size and sort key.
int     TFS_Sort(TAB* table, int32_t file, int32_t rows, int32_t rowlen);      // 0, or -1 when a page cannot be had
int32_t TFS_ElimDups(TAB* table, int32_t file, int32_t rows, int32_t rowlen);  // rows left, or -1
int32_t TFS_Index(TAB* table, int32_t file, int32_t rows, int32_t rowlen);     // first index page, 0 when empty, -1

// The same with an explicit order (and for the index, the key field: offset and length).
int     TFS_SortRows(CON* con, int32_t file, int32_t rows, int32_t rowlen, const TFS_ROWORDER& order);
int32_t TFS_ElimDupsRows(CON* con, int32_t file, int32_t rows, int32_t rowlen, const TFS_ROWORDER& order);
int32_t TFS_IndexRows(CON* con, int32_t file, int32_t rows, int32_t rowlen, const TFS_ROWORDER& order,
                      int32_t key_offset, int32_t key_length);
