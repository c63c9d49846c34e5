// cat_iface.h - catalog services that modules built before the catalog call.
// The catalog module defines them; until it lands, tests link weak doubles (tests/doubles).
// Add-only: callers elsewhere rely on every declaration as it stands.
#pragma once

struct CAT_TABLE;

// Number of the first index named name (case-blind), else the index number written in decimal
// when it is one of the table's, else -1.
int CAT_GetIndByName(CAT_TABLE* table, const char* name);

// Kernel table definitions, read while a new dictionary gets its partitions.
struct CAT_INDEX;
struct CON;
void CAT_Initialise(CON* con, int prepare);          // the catalog's kernel entries; 1: also its look-ups
const char* CAT_TableName(CAT_TABLE* table);
int  CAT_NumIndex(CAT_TABLE* table);
CAT_INDEX* CAT_Index(CAT_TABLE* table, int i);
int  CAT_IndNumPart(CAT_INDEX* index);
int  CAT_IndPartColno(CAT_INDEX* index, int j);      // column number from 1 (0: ROWID)

// Connect and disconnect of the catalog, and the system tables of a new dictionary (each group
// under the creation mode the kernel connect sets).
void CAT_Free(CON* con);
void CAT_CreateOtherTables1(CON* con);
void CAT_CreateOtherTables2(CON* con);
void CAT_CreateOtherTables3(CON* con);
