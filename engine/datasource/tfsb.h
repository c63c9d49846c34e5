// tfsb.h - the page cache of one connection.
// Every page a work table or the block store reads or writes passes through this fixed set of
// page buffers, named by file handle and page number. Pages of the temporary file system
// (handles 1024..1055) move through TFS_IO; any other handle is registered first with its own
// page-I/O function. The cache keeps least-recently-used order, lets callers pin the pages they
// hold pointers into, writes dirty pages back when it needs their buffers or is told to commit,
// and forgets a file's changes on rollback. Made at connect (TFSB_Init, before TFS_Init), kept
// in the connection's pool (CON_TFB) until the pool goes; nothing is allocated on a get.
#pragma once
#include <cstdint>

struct CON;

// Page-I/O function: write 1 stores data as the page, 0 reads the page into data; < 0 failure.
using TFSB_IOFn = int (*)(CON* con, int write, int32_t file, int32_t page, uint8_t* data);

constexpr uint32_t kTfsbPinned = 1;        // a caller holds a pointer into the page
constexpr uint32_t kTfsbDirty = 2;         // the page differs from its store
constexpr int kTfsbRegistrations = 32;     // page-I/O functions registered at once
constexpr int32_t kTfsbAllPinned = -200;   // logged when no buffer can be taken

// One page buffer. Links are buffer indexes; index `count` is the list head.
struct TFSB_BUFFER {
    int32_t next, prev;     // LRU list: the head's next is the least recently used
    int32_t pnext, pprev;   // list of pinned buffers (-1 ends it)
    int32_t hnext;          // chain of the lookup table (-1 ends it)
    uint32_t flags;         // kTfsbPinned | kTfsbDirty
    int32_t file;           // 0 when the buffer holds no page
    int32_t page;
    uint8_t* data;          // page-size bytes
};

// Counters since TFSB_Init (or TFSB_ResetStats).
struct TFSB_STATS {
    uint64_t reads;         // pages read from their store
    uint64_t writes;        // pages written to their store
    uint64_t hits;          // gets answered from the cache
    uint64_t misses;        // gets that had to take a buffer
};

struct TFSB_REG {
    int32_t file;           // 0: free slot
    TFSB_IOFn io;
};

struct TFSB {
    CON* con;
    int32_t pagesize;
    int32_t count;                       // buffers
    TFSB_BUFFER* buffers;                // count + 1 entries; the last is the list head
    int32_t pinned;                      // first pinned buffer, -1 when none
    int32_t* lookup;                     // hash buckets of (file, page), -1 empty
    uint32_t lookup_mask;                // buckets - 1 (a power of two)
    TFSB_REG regs[kTfsbRegistrations];
    TFSB_STATS stats;
};

// Set-up: CON_CacheNumPgs buffers of CON_CachePgSz bytes, stored with CON_SetTFB.
void TFSB_Init(CON* con);
TFSB* TFSB_Of(CON* con);                 // the connection's cache, NULL before TFSB_Init

// Getting pages. Each returns the page's data, pinned, or NULL when the store failed or every
// buffer is pinned (then "tfsb_error(): -200" is logged; the caller reports the failure).
uint8_t* TFSB_GetBuffer(CON* con, int32_t file, int32_t page);        // unpins the file's other pages
uint8_t* TFSB_GetBufferNoRel(CON* con, int32_t file, int32_t page);   // keeps them pinned
uint8_t* TFSB_GetDirtyBuffer(CON* con, int32_t file, int32_t page);   // GetBuffer, marked dirty
uint8_t* TFSB_RefreshBuffer(CON* con, int32_t file, int32_t page);    // a clean cached page is read again
// A zeroed buffer for a page written whole, pinned and dirty, without reading the store. An
// older cached copy of the page is reused for it, so the cache never holds a page twice.
uint8_t* TFSB_NewBuffer(CON* con, int32_t file, int32_t page);

// Single pages.
void TFSB_MakeDirty(CON* con, int32_t file, int32_t page);    // cached: dirty and unpinned
void TFSB_Unlock(CON* con, int32_t file, int32_t page);       // unpins the page
int  TFSB_FlushBuffer(CON* con, int32_t file, int32_t page);  // writes it now, flags unchanged; 0 or -1

// Whole files (file 0 in Commit: every file). Each leaves the file's buffers clean and unpinned.
int  TFSB_Commit(CON* con, int32_t file);                 // writes dirty pages, LRU first; 0 or -1
void TFSB_Rollback(CON* con, int32_t file);               // forgets dirty pages
int  TFSB_Close(CON* con, int32_t file, int write);       // forgets every page, writing dirty ones first when asked
void TFSB_Swap(CON* con, int32_t a, int32_t b);           // cached pages of a belong to b and back

// Page-I/O functions of files other than the temporary file system's (at most 32 at once).
int  TFSB_Register(CON* con, int32_t file, TFSB_IOFn io);  // 0, or -1 when every slot is taken
void TFSB_UnRegister(CON* con, int32_t file);

// Statistics.
TFSB_STATS TFSB_Stats(CON* con);
void TFSB_ResetStats(CON* con);
uint32_t TFSB_Flags(CON* con, int32_t file, int32_t page);   // the cached page's flags; 0 when not cached
int  TFSB_IsCached(CON* con, int32_t file, int32_t page);
