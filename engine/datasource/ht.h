// ht.h - hashed work tables, the $$HASH driver (handle 2).
// Tells quickly whether an exact copy of a row is stored: the executor drops duplicate rows as
// they are produced (an insert refuses a row equal to one already there) and empties the table
// between groups with HT_Purge. Rows are the TAB's row images, compared whole (a NULL field is
// zero bytes, so NULL and 0 are the same row), spread over hash buckets, each a chain of pages
// of one temporary-file-system file read and written through the page cache. The bucket count
// doubles as the table grows, so a look-up touches about two pages however many rows are
// stored; pages emptied by a purge or a split are reused. For a sort or duplicate elimination
// the rows are first packed into the sequential layout of ttsort.h. A scan may delete the rows
// it delivers; an insert that grows the table redistributes every bucket, so a scan interleaved
// with inserts may deliver a row twice or miss one (the executor fills a table, then reads it).
//
// Hash page: u32 next page of the bucket (0 ends it), u32 rows on the page, u32 reserved, then
// the rows from byte 12; (page size - 16) / row length rows a page. Page 0 is never a bucket page.
#pragma once
#include <cstdint>


struct TAB;

constexpr int32_t kHtInitialBuckets = 23;   // buckets of a new or purged table

// Per-table state (TAB_Storage), in statement memory.
struct HT_STATE {
    int32_t file;           // the logical file, 0 while closed
    int32_t rowlen;
    int32_t per_hash;       // rows a hash page
    int32_t per_page;       // rows a page of the sequential layout
    int32_t buckets;
    int32_t* heads;         // newest page of each bucket, 0 empty
    int32_t heads_cap;
    int64_t rows;           // rows stored in the hashed layout
    int32_t scan_bucket;    // bucket being scanned
    int32_t scan_page;      // page being scanned, -1 before the bucket's head
    int32_t scan_slot;      // next row of that page
    int32_t fresh_from;     // pages fresh_from .. fresh_end - 1 are free for reuse
    int32_t fresh_end;
    int32_t* free_pages;    // further free pages (left by bucket splits)
    int32_t free_count;
    int32_t free_cap;
    int32_t sequential;     // 1 after a conversion to the sequential layout
    int32_t seq_rows;
    int32_t seq_position;
    // A copy in memory of the hash pages' chain links and row counts, and a 16-bit print of
    // each stored row's hash, by page number: a look-up reads only the pages holding a row
    // whose print matches, not every page of its bucket (the pages stay as they are, so scans
    // and conversions read them as before).
    int32_t dir_cap;        // pages the copy has room for
    int32_t* dir_next;
    int32_t* dir_rows;
    uint16_t* prints;       // per_hash a page
};

// Capability functions (table-I/O results).
int HT_Initialise(TAB* tab);
int HT_Open(TAB* tab);          // -1 when no logical file is free; message 19 for a row wider than a page
int HT_Close(TAB* tab);
int HT_Rewind(TAB* tab);
int HT_Sequential(TAB* tab);
int HT_Read(TAB* tab);          // 0 when an equal row is stored
int HT_Insert(TAB* tab);        // 1 when an equal row is stored already (nothing stored), else 0
int HT_Update(TAB* tab);        // 0 when an equal row is stored (overwritten), else 1
int HT_Delete(TAB* tab);        // 0 when an equal row was removed, else 1
void HT_Purge(TAB* tab);        // empties the table; it stays hashed
int HT_Sort(TAB* tab);
int HT_Index(TAB* tab);         // nothing; 0
int HT_ElimDups(TAB* tab);
