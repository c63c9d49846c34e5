// kpr.h - the dictionary table driver $$KPR: the engine's own persistent tables.
// Every table of the data dictionary, and every CREATE TEMP table of a connection, is a data
// partition of a block store (sds.h), each index a key partition. The driver keeps the open
// dictionary store of a connection in its KPR_SOURCE (connection storage entry 2), answers the
// table-I/O capabilities through the dispatch (tio.h), and owns the partition side of CREATE and
// DROP of tables and indexes and the dictionary file's life: opened at connect, created on request.
//
// Stored rows are packed: one item per column that is not null {column index (number - 1, or 255
// and number - 256), length in 1 or 2 bytes, value}, the value being the column converted to C
// type 1 (CHAR, VARCHAR), -4 (LONGVARBINARY, its length digits included), -1 (LONGVARCHAR) or the
// NUMERIC form 100 (every other type), without a terminating zero. The hidden ROWID column is the
// row id. An index key is, for each key column, its value bytes as packed (nothing when null) and
// a zero byte; a descending part's bytes are inverted (text types) or NUM_Negate'd first.
// Directories of every store: partition 2 maps table names to data partitions, partition 3 maps
// {u32 data partition, u8 parts, one byte per part (column number - 1)} to key partitions.
#pragma once
#include <cstdint>

#include "engine/datasource/ds.h"
#include "engine/datasource/sds.h"

struct CON;
struct TAB;
struct COL;

constexpr int32_t kKprDataReserve = 5;        // reserve units of a table's data partition (100 bytes)
constexpr int kKprDsnMax = 256;               // bytes kept of the data-source name
constexpr int32_t kKprNoRow = -2;             // current index: the single row has been returned
constexpr int32_t kKprRowScan = -1;           // current index: row scan, or one row by row id
constexpr int32_t kKprPackMax = kSdsMaxRowData;   // a packed row fits one block's row limit

// Connection storage entry 2.
struct KPR_SOURCE {
    uint16_t counter;             // change counter last seen (0 at open)
    char dsn[kKprDsnMax];         // the DSN the store is open for; empty after disconnect
    SDS* store;                   // the open dictionary store
};

// What the key parts of a stored index hold, for its key order (KPR_KeyOrder).
constexpr int kKprKeyParts = 64;
constexpr uint8_t kKprPartBytes = 0;     // text: compared byte by byte
constexpr uint8_t kKprPartNumeric = 1;   // a NUM: compared by value, then by bytes
constexpr uint8_t kKprPartBinary = 2;    // binary bytes, which may hold zero bytes
struct KPR_KEYSHAPE {
    int32_t nparts;
    uint8_t kind[kKprKeyParts];
};

// The key order of an index (an SDS_KEY_ORDER; ctx a KPR_KEYSHAPE): part by part, a NUMERIC
// part by value and, among equal values, by bytes, every other part by bytes. For keys whose
// equal values have equal bytes that is the byte order of the file. In look-up mode (probe 1)
// equal values are equal keys. Parts after a binary one, which cannot be told apart, and the
// bytes past the last part compare by bytes.
int KPR_KeyOrder(const void* ctx, const uint8_t* a, int32_t al, const uint8_t* b, int32_t bl, int probe);

// Per-table storage (statement memory).
struct KPR_TABLE {
    STMT* stmt;
    SDS* store;                   // dictionary store, or the connection's temporary-table store
    int32_t temp;                 // 1 for a CREATE TEMP table: no dictionary transactions
    int32_t data_part;            // data partition, from the table directory
    int data_cursor;              // open-partition slot while open, -1 otherwise
    int32_t nindexes;             // stored indexes (a dictionary table's last, ROWID, has none)
    int32_t* index_parts;         // key partition of each stored index
    int* index_cursors;           // their open-partition slots
    KPR_KEYSHAPE* key_shapes;     // what the key parts of each stored index hold
    COL** by_number;              // columns by number (0..max_number), NULL where none
    int32_t max_number;
    uint8_t row[kKprPackMax + 8]; // packed row of the current row
    int32_t packed_len;
    int32_t rowid;                // row id of the row last read or positioned
    int32_t curr_index;           // running key scan's index, kKprRowScan or kKprNoRow
    int32_t holding;              // 1 while open with a hold on the store's reader lock
};

const DSD* KPR_Driver();          // the $$KPR descriptor the registry links as driver handle 1
KPR_SOURCE* KPR_Source(CON* con); // entry 2 of the connection's storage, made on first use

// Table-I/O capabilities (table-I/O results: 0 row, 1 no more rows).
int KPR_TableInitialise(TAB* tab);
int KPR_OpenTable(TAB* tab);
int KPR_CloseTable(TAB* tab);
int KPR_Rewind(TAB* tab);
int KPR_Sequential(TAB* tab);
int KPR_Read(TAB* tab);
int KPR_Start(TAB* tab);
int KPR_Next(TAB* tab);
int KPR_Insert(TAB* tab);            // 1: a unique index already holds the key (nothing stored)
int KPR_Update(TAB* tab);            // 1: likewise; the old row and keys stay
int KPR_Delete(TAB* tab);
int KPR_Rowid(TAB* tab, void* out);      // the current row id into *(int32_t*)out
int KPR_ViaRowid(TAB* tab, void* in);    // reads the row of *(int32_t*)in; 1 when there is none
int KPR_LockRecord(TAB* tab);
int KPR_UnlockTable(TAB* tab);
int KPR_UnlockAll(TAB* tab);

// Connection and dictionary.
int  KPR_Connect(CON* con);          // opens the dictionary; C1000 and the trap when it cannot
int  KPR_Disconnect(CON* con);       // closes it and drops the temporary-table store
SDS* KPR_OpenSource(CON* con);       // the dictionary store for the connection's current DSN
int  KPR_CreateDictionary(CON* con); // a new dictionary file with the kernel tables' partitions
SDS* KPR_CreateTemp(CON* con, const char* path);   // a private store (O_EXCL): null on failure

// Partitions of tables and indexes on the dictionary store (in a dictionary write transaction).
// Index parts are column numbers - 1. 0, or -1 (table unknown, name or index present, no store).
int KPR_CreateTable(CON* con, const char* name);
int KPR_CreateIndex(CON* con, const char* table, int32_t nparts, const uint8_t* parts);
int KPR_DropTable(CON* con, const char* name);
int KPR_DropIndex(CON* con, const char* table, int32_t nparts, const uint8_t* parts);
int KPR_VerifyIndex(CON* con, const char* table, int32_t nparts, const uint8_t* parts);   // 1 present

// The same on any store, committed at once (the temporary-table store uses them directly).
int32_t KPR_AddTable(SDS* s, const char* name);       // the data partition, -1 when the name exists
int32_t KPR_FindTable(SDS* s, const char* name);      // the data partition, -1 when none
int32_t KPR_AddIndex(SDS* s, const char* table, int32_t nparts, const uint8_t* parts);   // key partition, -1
int32_t KPR_FindIndex(SDS* s, int32_t data_part, int32_t nparts, const uint8_t* parts); // -1 when none
int     KPR_RemoveIndex(SDS* s, int32_t data_part, int32_t nparts, const uint8_t* parts); // 0, -1 none
int     KPR_RemoveTable(SDS* s, const char* name);    // the table and all its indexes; 0, -1 none

// Enters every stored row of a data partition into a new key partition. Parts are column
// numbers - 1; text[j] says whether part j is a text type (descending: inverted bytes) or not
// (NUM_Negate). 0, 1 when a unique index meets a duplicate, -1 when a key is too long.
int KPR_FillIndex(SDS* s, int32_t data_part, int32_t key_part, int32_t nparts, const uint8_t* parts,
                  const int32_t* descending, const int32_t* text, int unique);

// ---- dictionary transactions on the connection's dictionary store ----
void KPR_BeginReadTrans(CON* con);
void KPR_EndReadTrans(CON* con);
// A hold on the dictionary store's reader lock (SDS_HoldReaderLock) for a run of dictionary
// reads such as a statement's preparation: the store held, NULL when none is open yet; the
// hold ends with KPR_EndReadHold of what it gave.
SDS* KPR_BeginReadHold(CON* con);
void KPR_EndReadHold(SDS* held);
void KPR_BeginWriteTrans(CON* con);
void KPR_EndWriteTrans(CON* con);
