// ctemp.h - connection temporary tables (CREATE TEMP TABLE).
// A temporary table is seen only by the connection that made it and disappears at disconnect.
// Its rows live in a private block store of the connection, "tt%d.tdb" (the process id; ".1",
// ".2" ... added for the other connections of the process that hold one at once) in the
// connection's TempDir or else the working directory, read and written by the $$KPR driver like
// dictionary tables but without dictionary transactions; its definition never reaches the
// dictionary and lives in a pool of its own. The catalog asks here first when it resolves a table
// name (TEMP_Table); the $$KPR driver asks which store a table lives in (TEMP_IsTemp).
// The store record hangs on the connection's qualified storage; it is made on first use.
#pragma once
#include <cstdint>
#include <sys/types.h>

struct CON;
struct STMT;
struct SDS;
struct MemPool;
struct CAT_TABLE;

constexpr int kTempMaxTables = 16;          // temporary tables of one connection
constexpr int kTempMaxIndexes = 4;          // indexes of one temporary table
constexpr int kTempPathMax = 1024;          // bytes of the store's path
constexpr int kTempNameMax = 128;           // bytes kept of a table or column name

// One temporary table: its catalog entry (no ROWID column or index: every index has a key
// partition), in a pool of its own.
struct TEMP_SLOT {
    MemPool* pool;                  // NULL: the slot is free
    CAT_TABLE* table;
};

struct TEMP_STORE {
    char path[kTempPathMax];
    SDS* store;
    dev_t dev;                       // identity of the file created, so only it is removed
    ino_t ino;
    int32_t name_slot;               // TFS_TakeNameSlot's number of the name; -1 while none
    TEMP_SLOT tables[kTempMaxTables];
};

// What CREATE INDEX on a temporary table gives.
struct TEMP_IndexDef {
    const char* table;
    int32_t unique;
    int32_t nparts;
    const int32_t* parts;           // column numbers from 1
    const int32_t* descending;      // NULL: all ascending
};

// Errors are raised on the statement (S1000, native 0, through its trap).
// CREATE TEMP TABLE: name and columns of def (numbers from 1) are copied; a table of that name is replaced.
int TEMP_CreateTable(STMT* stmt, const CAT_TABLE* def);       // 0
int TEMP_CreateIndex(STMT* stmt, const TEMP_IndexDef* def);   // 0; existing rows enter the index
int TEMP_DropTable(CON* con, const char* name);               // 1 when it existed, else 0
CAT_TABLE* TEMP_Table(CON* con, const char* name);            // NULL when not temporary
SDS* TEMP_IsTemp(CON* con, const char* name);                 // the store, NULL when not temporary
void TEMP_Cleanup(CON* con);                                  // drops all, closes and removes the file
TEMP_STORE* TEMP_Store(CON* con);                             // NULL until the first use
