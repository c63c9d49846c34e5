// rowcmp.h - operations on index keys and rows that the executor and the work tables run once
// per row: blanking the columns beyond a key prefix, stepping a key prefix to the next (or, on
// descending parts, the previous) possible key for a strictly-after start, detecting group
// breaks on an index prefix while rows stream by, comparing stored row images in index order
// for sorting, and hashing a row for hash work tables. Values compare with CompareCToC
// (engine/exec/conv.h). Everything works in place on the table's row buffer; the only
// allocation is the saved row of the group-break test, once per row layout. Choosing the
// current index (TAB_SetIndno) is the table module's.
#pragma once
#include <cstdint>

struct TAB;

// Every column whose number is not the column number of one of the first n parts of
// index i becomes NULL and changed.
void TAB_Blank_Beyond(TAB* tab, int i, int n);

// Steps the first n parts of index i to the next key in index order: 0 done, -1 no next key,
// -2 n below 1, no such column, or a last part whose storage type cannot be stepped. A part
// that cannot step carries into the key column before it, which is stepped while every key column after it
// becomes NULL. Character keys: ascending, a shorter text is padded with blanks and ends in "!";
// a full-length text steps its last character, dropping trailing 0xFF bytes and stepping the
// character before them (a full-length text ending in 0xAD, or all 0xFF, carries);
// descending, the last character goes down one and the rest of the field is filled with 0xAC.
// Integers step by one within their range and the column's maximum value; dates by one day; a
// NULL ascending date becomes 1900-01-01 and a NULL ascending text (before any group-break
// test) becomes 0x01 bytes.
int TAB_Increment_Values(TAB* tab, int i, int n);

// Group break on the first n parts of index i: 2 the same key as the previous row, 1 the key
// went backwards, 0 a new key (or the first row), when the row becomes the saved one. Keys whose
// parts are equal or NULL in both rows are the same key.
int TAB_SameAgain(TAB* tab, int i, int n);

// Sort order of two row images of a work table by index 0: NULLs after values, descending parts
// reversed (NULLs then come first); 0 without an index. TAB_RowCompareFirst: the first column
// only, ascending.
int TAB_RowCompare(TAB* tab, const uint8_t* a, const uint8_t* b);
int TAB_RowCompareFirst(TAB* tab, const uint8_t* a, const uint8_t* b);

// Hash work tables: the sum of the row buffer's bytes, and byte equality with a stored row.
uint32_t TAB_HashValue(TAB* tab);
int TAB_HashEqual(TAB* tab, const uint8_t* stored);

// The current index's fields of the row buffer against those of a row image, without NULL
// handling; nothing in the system calls it.
int TAB_IndexCompare(TAB* tab, const uint8_t* row);
