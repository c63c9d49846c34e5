// sds.h - the block store: the engine's own persistent table storage.
// One file of 2048-byte blocks holds any number of partitions, each either a heap of
// variable-length rows addressed by row id or an ordered set of keys (a sorted key chain or a key
// tree, chosen by the file's version). The data dictionary of a data source is one such file and
// each connection's CREATE TEMP tables live in another. The dictionary driver ($$KPR, kpr.h)
// maps tables onto data partitions and indexes onto key partitions.
// Blocks move through the connection's page cache (tfsb.h) under SDS_IO, registered for the
// store's descriptor; a changed block the cache gives up before the commit is held by the store,
// not written, so a process that ends before its commit leaves the last committed state (and at
// most the zero blocks it appended at the end, which the next writer cuts off). A commit first
// writes the committed contents of every block it will overwrite to a rollback journal beside
// the file (the path with "-journal" appended, 0600, synced), then the blocks, syncs, and removes
// the journal; whoever next opens the store or begins a transaction and finds a journal restores
// it under the writer lock, so a process killed inside its commit also leaves the last committed
// state. A connection's private store of temporary tables keeps no journal. Damaged files (a
// block past the end, a ring through block 0 or round a block not its head, a walk longer than
// the file's block count) give the "KPR is corrupt" error. Server processes share one dictionary file under record locks: a reader
// locks the byte at the offset of its process id, a writer the range from offset 0 over every
// reader byte; a change counter in block 0 tells a process when its cached blocks are stale.
//
// File layout (every integer big-endian): block n at byte 2048 * n; a 12-byte header {u16 chain,
// u16 next logical, u16 previous logical, u16 next physical, u16 previous physical, u16 used},
// then the entries. Rows {u8 slot, length in 1 or 2 bytes, data}; key entries {u8 key length + 5,
// key, u32 row id or child block}. Block 0 heads the directory partition: row 0 is the file header
// {version, change counter, free-list head}, row 1 the directory's own descriptor, later rows the
// descriptors {first block, last block, reserve} of the partitions, named by their row ids.
#pragma once
#include <cstdint>

struct CON;

constexpr int32_t kSdsBlockSize = 2048;
constexpr int32_t kSdsHeader = 12;                       // block header bytes
constexpr int32_t kSdsArea = kSdsBlockSize - kSdsHeader; // entry area: 2036 bytes
constexpr int32_t kSdsMaxRowData = kSdsArea - 3;         // 2033: largest row data
constexpr int32_t kSdsMaxKey = 250;                      // entry length (key + 5) fits one byte
constexpr int32_t kSdsSplitKeep = 1019;                  // bytes a split leaves in the old block
constexpr int32_t kSdsMaxBlocks = 65535;                 // block numbers are u16; 65535 is never used
constexpr int kSdsCursors = 32;                          // open-partition slots of one store
constexpr int kSdsTreeDepth = 8;                         // internal levels of a key tree
constexpr int kSdsPins = 64;                             // blocks one operation may hold at once
constexpr int32_t kSdsBootStatementMax = 5000;           // bytes of one bootstrap statement
constexpr uint16_t kSdsInitialCounter = 110;             // change counter of every new file

// File versions.
constexpr uint16_t kSdsVersionOld = 6666;          // old dictionary layout, sorted key chain
constexpr uint16_t kSdsVersionOldTree = 6667;      // old layout, key tree
constexpr uint16_t kSdsVersionNew = 5555;          // qualifier columns, sorted key chain
constexpr uint16_t kSdsVersionNewTree = 5556;      // qualifier columns, key tree

// Directory partitions.
constexpr int32_t kSdsDirectory = 1;               // the directory of partitions itself
constexpr int32_t kSdsTableDirectory = 2;          // dictionary: table name -> data partition
constexpr int32_t kSdsIndexDirectory = 3;          // dictionary: index parts -> key partition

// Writer's lock range over the reader bytes (length 0: to the end and beyond).
constexpr int64_t kSdsWriterRange = 50000;

// The order of a key partition's keys, given by whoever knows what the keys hold (the
// dictionary driver for its indexes): negative, 0 or positive as a sorts before, with or after b.
// With probe 0 it is the order of the file: equal only for equal bytes. With probe 1 it answers 0
// for keys that stand for the same values under other bytes (a NUMERIC 100 written with and
// without its trailing zero digit), so look-ups and the unique check find them whatever wrote
// them. Without one the keys order byte by byte.
using SDS_KEY_ORDER = int (*)(const void* ctx, const uint8_t* a, int32_t al, const uint8_t* b, int32_t bl,
                              int probe);

// Open-partition slot.
struct SDS_CURSOR {
    int32_t inuse;
    int32_t partition;
    int32_t keyscan;          // 1 while a key scan runs on the slot
    int32_t first;            // first block (root of a key tree) when opened
    int32_t block;            // current physical block; 0 with at_end set: the scan is over
    int32_t pos;              // byte offset of the current entry within the block
    int32_t logical;          // head block of the current logical block (row scans)
    int32_t prev_block;       // position before the last step, for SDS_BackTrack
    int32_t prev_pos;
    int32_t prev_logical;
    int32_t prev_valid;       // 1 after a step that SDS_BackTrack can undo
    int32_t at_end;           // 1: the scan has ended (or never started)
    int32_t walked;           // blocks the running scan has stepped to
    int32_t depth;            // internal blocks of the last tree descent
    int32_t path[kSdsTreeDepth];
    SDS_KEY_ORDER order;      // key order of the partition, null: byte order
    const void* order_ctx;
};

struct SDS_PIN {              // a block the running operation holds a pointer into
    int32_t block;
    int32_t dirty;
};

struct SDS {
    CON* con;                 // owner
    int fd;                   // the file; also the store's file handle in the page cache
    int32_t readonly;         // opened read-only: no record locks
    int32_t read_depth;       // nesting of read transactions
    int32_t write_depth;      // nesting of write transactions
    SDS_CURSOR cursors[kSdsCursors];
    int32_t version;          // from the file header
    int32_t version_offset;   // 0 sorted key chain, 1 key tree
    int32_t locking;          // 1 when transactions take record locks
    int32_t nblocks;          // blocks in the file as last seen (row ids beyond it are no rows)
    int32_t op_depth;         // nesting of the store's own operations (pins live while > 0)
    int32_t npins;
    SDS_PIN pins[kSdsPins];   // blocks pinned by the running operation
    // The reader lock kept after the outermost read transaction ended (see SDS_EndReadTrans):
    // held by this process while lease_pid is its id, until lease_until (CLOCK_MONOTONIC, ns).
    int32_t holds;            // SDS_HoldReaderLock nesting: leases are taken while > 0
    int32_t lease;
    int32_t lease_pid;
    int64_t lease_until;
    int64_t plain_until;      // after a lease: no new one before this time (CLOCK_MONOTONIC, ns)
    uint64_t only_asked;      // whether the store is its process's only one on the file,
    int32_t only_answer;      // as last found (sds.cpp)
    uint16_t counter_before;  // the header's counter before the running write transaction raised it
};

// Store.
// Creates (truncates) the file, mode 0600; extra_flags go to open (O_EXCL|O_NOFOLLOW for files
// whose name can be predicted). Null when it cannot be made.
SDS* SDS_Create(CON* con, const char* path, uint16_t counter, int extra_flags = 0);
SDS* SDS_Open(CON* con, const char* path);                       // null: no file, unknown version
void SDS_Close(SDS* s);
int  SDS_Commit(SDS* s);           // writes dirty blocks unless a write transaction is open
void SDS_Rollback(SDS* s);         // forgets the changes since the last commit
// The page-I/O function of store files: write 1 stores the block (held by its open store until
// the commit), 0 reads it (a held block first); 0 or -1.
int  SDS_IO(CON* con, int write, int32_t fd, int32_t block, uint8_t* data);
uint16_t SDS_Version(SDS* s);      // the file header's version
// Writes the store's file to out (from its start) as its last commit left it (inside a write transaction that
// has changed nothing yet: with the header counter from before the transaction). It reads
// through the store's own descriptor: closing another descriptor of the file would drop every
// record lock the process holds on it. 0, or -1 when a read or write fails.
int  SDS_CopyFile(SDS* s, int out);

// Partitions.
int32_t SDS_NewPartition(SDS* s, int32_t reserve_units);  // its number, -1 when it cannot be made
int  SDS_ErasePartition(SDS* s, int32_t partition);       // 0, or -1 without descriptor
int  SDS_OpenPartition(SDS* s, int32_t partition);        // slot 0..31, or -1
void SDS_ClosePartition(SDS* s, int slot);
// Sets the key order of an open slot (null: byte order); ctx must live while the slot is open.
void SDS_SetKeyOrder(SDS* s, int slot, SDS_KEY_ORDER order, const void* ctx);
// The byte order of keys: unsigned bytes, the shorter key padded with zero bytes.
int  SDS_KeyBytesCompare(const uint8_t* a, int32_t al, const uint8_t* b, int32_t bl);

// Rows. Reads give the bytes copied (at most size), -1 when there is no such row.
int32_t SDS_GetRow(SDS* s, int slot, int32_t rowid, uint8_t* buffer, int32_t size);
int32_t SDS_GetSourceRow(SDS* s, int32_t rowid, uint8_t* buffer, int32_t size);
int32_t SDS_InsertRow(SDS* s, int slot, const uint8_t* data, int32_t length);   // row id, or -1
int32_t SDS_InsertSourceRow(SDS* s, int32_t partition, const uint8_t* data, int32_t length);
int  SDS_UpdateRow(SDS* s, int slot, int32_t rowid, const uint8_t* data, int32_t length);  // 0 or -1
int  SDS_UpdateSourceRow(SDS* s, int32_t rowid, const uint8_t* data, int32_t length);
int  SDS_DeleteRow(SDS* s, int slot, int32_t rowid);                      // 0, or -1 without row
int  SDS_DeleteSourceRow(SDS* s, int32_t rowid);
int  SDS_RewindPartition(SDS* s, int slot);                               // 0 or -1
int32_t SDS_NextRow(SDS* s, int slot);                                    // row id, 0 at the end
void SDS_BackTrack(SDS* s, int slot);          // after deleting the current row of a scan
int  SDS_PositionPartition(SDS* s, int slot, int32_t rowid);   // row scan goes on after the row

// Keys. Insert: 0, 1 (unique asked, equal key present), -1 (no descriptor, key too long).
int  SDS_InsertKey(SDS* s, int slot, const uint8_t* key, int32_t length, int32_t rowid, int unique);
int  SDS_DeleteKey(SDS* s, int slot, const uint8_t* key, int32_t length, int32_t rowid);  // 0 or -1
int  SDS_StartIndex(SDS* s, int slot, const uint8_t* key, int32_t length, int exact);    // 0 or -1
// The current entry's row id (0 at the end); its key goes to key (kSdsMaxKey bytes) when given.
int32_t SDS_NextKey(SDS* s, int slot, uint8_t* key, int32_t* length);
int32_t SDS_ReadIndex(SDS* s, int slot, const uint8_t* key, int32_t length);   // row id, 0: none

// Transactions: each takes the caller's last seen change counter and returns the current one.
uint16_t SDS_BeginReadTrans(SDS* s, uint16_t seen);
void     SDS_EndReadTrans(SDS* s);
// While a hold is on (the dictionary driver holds one while a table is open for reading) the
// outermost end of a read transaction keeps the reader lock for a short while
// (kSdsReadLeaseMs) when this store is its process's only one on the file, so a run of read
// transactions (a fetch per row, the table look-ups of a prepare) takes the lock once: while it
// is held no other process can change the file, so what the store has cached stays what the
// file holds. A write transaction, the lease's end, the last hold's release, closing the store
// and SDS_ReleaseReadLeases end it; without a hold every outermost end unlocks, and so does
// each for kSdsPlainReadsMs after a lease ran out, giving waiting writers their turn.
void     SDS_HoldReaderLock(SDS* s, int on);
constexpr int64_t kSdsReadLeaseMs = 20;
constexpr int64_t kSdsPlainReadsMs = 2;     // then this long without a lease
constexpr int32_t kSdsLeaseGapUs = 200;     // and the lock left free this long first
// Ends every read lease of this process: called before the process waits for its client, so
// no writer of another process waits on a session that is idle.
void     SDS_ReleaseReadLeases();
uint16_t SDS_BeginWriteTrans(SDS* s, uint16_t seen);
void     SDS_EndWriteTrans(SDS* s);
void     SDS_ForgetBuffers(SDS* s);   // drops the cached blocks unwritten

// Bootstrap: hands every statement stored in the partition's rows to CATKER_AmendBootInfo.
void SDS_GetKPRBootStrap(SDS* s, int32_t partition);
