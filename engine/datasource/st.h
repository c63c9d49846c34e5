// st.h - the one-row work table $$SINGLETON (driver handle 3).
// A table that has one row or none, with no file behind it: its row is the TAB's row buffer.
// The executor uses it for one-row results (aggregates without grouping and the like).
#pragma once
#include <cstdint>

struct TAB;

constexpr int32_t kStError = -1007;   // native number of the misuse errors

// Per-table state (TAB_Storage).
struct ST_STATE {
    int32_t present;        // 1 while the table holds its row
    int32_t reads;          // sequential reads since the last rewind
};

int ST_Initialise(TAB* tab);
int ST_Open(TAB* tab);
int ST_Close(TAB* tab);
int ST_Rewind(TAB* tab);
int ST_Sequential(TAB* tab);   // 0 on the first read after a rewind when the row is there, else 1
int ST_Read(TAB* tab);
int ST_Insert(TAB* tab);       // "ST_Insert, table: %s" when the row is there already
int ST_Update(TAB* tab);       // "ST_Update, table: %s" without a row
int ST_Delete(TAB* tab);       // "ST_Delete, table: %s" without a row
int ST_Index(TAB* tab);        // nothing; 0
