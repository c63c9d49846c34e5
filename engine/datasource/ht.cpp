// ht.cpp - the $$HASH driver.
#include "engine/datasource/ht.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/log.h"
#include "engine/api/procerr.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/api/tab.h"
#include "engine/datasource/ds.h"
#include "engine/datasource/tfs.h"
#include "engine/datasource/tfsb.h"
#include "engine/datasource/tio.h"
#include "engine/datasource/ttsort.h"
#include "engine/exec/num.h"
#include "engine/exec/stk.h"
#include "head/bytes.h"

namespace {

constexpr int32_t kHeader = 12;             // next page, rows, reserved
// Starting from 23 buckets and doubling, the count stops at 12058624, since the next doubling
// would pass this limit. From then on chains only get longer.
constexpr int32_t kMaxBuckets = 1 << 24;

HT_STATE* state(TAB* tab) { return static_cast<HT_STATE*>(TAB_Storage(tab)); }
CON* con_of(TAB* tab) { return TAB_Connection(tab); }
// Does not return, so callers use a checked pointer or result straight after the test.
[[noreturn]] void fail(TAB* tab, const char* what) { TAB_Error(tab, 0, __FILE__, __LINE__, what); }

void check_open(TAB* tab, HT_STATE* s, const char* what) {
    if (s == nullptr || s->file == 0) fail(tab, what);
}

// The length seeds the hash, then the row is taken in 8-byte words and the remainder byte by byte:
// a 12-byte row gives one word and four single bytes. The closing shifts and multiply spread the
// bits, because key_of uses both the remainder and the top 16 bits.
uint64_t hash_row(const uint8_t* row, int32_t len) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ uint64_t(len);
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        // Copied rather than cast, as a row need not be aligned for a 64-bit read.
        std::memcpy(&w, row + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < len; ++i) h = (h ^ row[i]) * 0x100000001B3ull;
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

// Rows are hashed and compared whole, and a NUMERIC value has more than one encoding (100 from
// an integer keeps a zero digit, 100 from arithmetic does not): the row buffer's NUMERIC fields
// are put in their normalised form first, the rest of each field zeroed, so equal values make
// equal images. A field that starts with a zero byte (NULL) stays as it is.
void normalise_numerics(TAB* tab) {
    // Works in the TAB's own row buffer, so the caller's row changes too. It has to run before
    // key_of, or equal numbers would land in different buckets.
    uint8_t* row = TAB_RowBuffer(tab);
    for (int i = 0; i < tab->ncols; ++i) {
        const COL& c = tab->cols[i];
        if (c.sql_type == 0 || c.ctype != STK_NUMERIC || c.length < 2) continue;
        uint8_t* f = row + c.offset;
        if (f[0] == 0) continue;
        // The search stops one byte short of the field's end, so at least one zero byte is left by
        // the memset below, even for a value stored without a terminator.
        size_t n = strnlen(reinterpret_cast<const char*>(f), size_t(c.length) - 1);
        if (n >= NUM_MAX - 1) continue;
        uint8_t num[NUM_MAX + 2] = {};
        std::memcpy(num, f, n);
        NUM_Normalise(num);
        size_t m = NUM_Length(num);
        if (m > n) continue;   // never longer than what was stored
        std::memcpy(f, num, m);
        // Clears what followed the value as well: C2 02 01 00 EE EE and C2 02 00 EE EE EE are both
        // 100 and must end as the same bytes.
        std::memset(f + m, 0, size_t(c.length) - m);
    }
}

// A row's bucket and the print its slot keeps, both from one hash of its image.
struct Key {
    int32_t bucket;
    uint16_t print;
};
// The bucket holds only for the current bucket count, so a Key must not be kept across grow. The
// print does not depend on the count.
Key key_of(const HT_STATE* s, const uint8_t* row) {
    uint64_t h = hash_row(row, s->rowlen);
    return Key{int32_t(h % uint64_t(s->buckets)), uint16_t(h >> 48)};
}

// The pointer is good only until another page is got, which may release this one. Pass dirty when
// the page is to be changed at once; find reads clean, and its callers mark the page afterwards.
uint8_t* page_get(TAB* tab, HT_STATE* s, int32_t page, bool dirty, const char* what) {
    uint8_t* data = dirty ? TFSB_GetDirtyBuffer(con_of(tab), s->file, page) : TFSB_GetBuffer(con_of(tab), s->file, page);
    if (data == nullptr) fail(tab, what);
    return data;
}

uint8_t* slot_of(HT_STATE* s, uint8_t* page, int32_t slot) { return page + kHeader + size_t(slot) * size_t(s->rowlen); }

void push_free(TAB* tab, HT_STATE* s, int32_t page) {
    if (s->free_count == s->free_cap) {
        int32_t cap = s->free_cap == 0 ? 64 : s->free_cap * 2;
        s->free_pages = static_cast<int32_t*>(TAB_Realloc(tab, s->free_pages, sizeof(int32_t) * size_t(s->free_cap),
                                                          sizeof(int32_t) * size_t(cap)));
        s->free_cap = cap;
    }
    s->free_pages[s->free_count++] = page;
}

// Room in the memory copy for the page's entries.
void dir_reserve(TAB* tab, HT_STATE* s, int32_t page) {
    if (page < s->dir_cap) return;
    // Doubles until the page number fits: page 200 with room for 64 gives 256.
    int32_t cap = s->dir_cap == 0 ? 64 : s->dir_cap;
    while (cap <= page) cap *= 2;
    auto grow_array = [&](auto*& a, size_t per) {
        using T = std::remove_reference_t<decltype(*a)>;
        a = static_cast<T*>(TAB_Realloc(tab, a, sizeof(T) * per * size_t(s->dir_cap), sizeof(T) * per * size_t(cap)));
    };
    grow_array(s->dir_next, 1);
    grow_array(s->dir_rows, 1);
    grow_array(s->prints, size_t(s->per_hash));
    // Set last, because grow_array takes the old sizes from dir_cap.
    s->dir_cap = cap;
}

// A page for a new bucket head, taken fresh (zeroed) in the cache.
uint8_t* new_page(TAB* tab, HT_STATE* s, int32_t* number, const char* what) {
    int32_t page;
    // Pages left by splits go first, then the range a purge set aside, and the file is extended
    // only when both are used up.
    if (s->free_count > 0) page = s->free_pages[--s->free_count];
    else if (s->fresh_from < s->fresh_end) page = s->fresh_from++;
    else if ((page = TFS_Allocate(con_of(tab), s->file)) < 0) fail(tab, what);
    // Done before the page is handed out, since store_row writes the page's link, count and print
    // without checking for room.
    dir_reserve(tab, s, page);
    uint8_t* data = TFSB_NewBuffer(con_of(tab), s->file, page);
    if (data == nullptr) fail(tab, what);
    *number = page;
    return data;
}

// A slot of -1 means no equal row. Otherwise data points into the cache and must be used before
// another page is got.
struct Found {
    int32_t page = 0;
    int32_t slot = -1;
    uint8_t* data = nullptr;
};

// The stored row equal to row: the bucket's pages are walked in the memory copy and a page is
// read only for a slot whose print matches.
Found find(TAB* tab, HT_STATE* s, const uint8_t* row, Key k, const char* what) {
    for (int32_t p = s->heads[k.bucket]; p != 0; p = s->dir_next[p]) {
        const uint16_t* prints = s->prints + size_t(p) * size_t(s->per_hash);
        uint8_t* data = nullptr;
        for (int32_t i = 0, n = s->dir_rows[p]; i < n; ++i) {
            // Blocks of prints without the one looked for are passed over whole (a loop the
            // compiler turns into vector compares).
            while (i + 16 <= n) {
                // With 40 rows and a match only at 35, slots 0-15 and 16-31 are skipped as blocks,
                // then 32 to 35 are tested singly because fewer than 16 remain.
                int any = 0;
                for (int32_t j = 0; j < 16; ++j) any |= prints[i + j] == k.print;
                if (any) break;
                i += 16;
            }
            // Skipping blocks can end exactly at n, for example with 32 rows and no match, where
            // prints[i] would be past the page's rows.
            if (i >= n) break;
            if (prints[i] != k.print) continue;
            // Different rows can share a print, so the bytes decide. The page is got once, however
            // many of its prints match.
            if (data == nullptr) data = page_get(tab, s, p, false, what);
            if (std::memcmp(slot_of(s, data, i), row, size_t(s->rowlen)) == 0) return Found{p, i, data};
        }
    }
    return Found{};
}

// Adds a row without looking for an equal one; HT_Insert does that first. Only the head page is
// tried for room, so gaps that deletes leave in older pages are not refilled. The page and its
// memory copy must change together, or find and the scan would disagree.
void store_row(TAB* tab, HT_STATE* s, Key k, const uint8_t* row, const char* what) {
    int32_t head = s->heads[k.bucket];
    if (head != 0) {
        int32_t n = s->dir_rows[head];
        if (n < s->per_hash) {
            uint8_t* data = page_get(tab, s, head, true, what);
            std::memcpy(slot_of(s, data, n), row, size_t(s->rowlen));
            put_u32be(data + 4, uint32_t(n + 1));
            s->prints[size_t(head) * size_t(s->per_hash) + size_t(n)] = k.print;
            s->dir_rows[head] = n + 1;
            return;
        }
    }
    int32_t page;
    uint8_t* data = new_page(tab, s, &page, what);
    // The new page goes in front of the chain, linked to the old head, or to 0 when the bucket was
    // empty.
    put_u32be(data, uint32_t(head));
    put_u32be(data + 4, 1);
    std::memcpy(slot_of(s, data, 0), row, size_t(s->rowlen));
    s->dir_next[page] = head;
    s->dir_rows[page] = 1;
    s->prints[size_t(page) * size_t(s->per_hash)] = k.print;
    s->heads[k.bucket] = page;
}

// Makes room and sets the count but clears no entries: purge zeroes them all, while grow zeroes
// the new half and needs the old half kept.
void reset_heads(TAB* tab, HT_STATE* s, int32_t buckets) {
    if (buckets > s->heads_cap) {
        s->heads = static_cast<int32_t*>(TAB_Realloc(tab, s->heads, sizeof(int32_t) * size_t(s->heads_cap),
                                                     sizeof(int32_t) * size_t(buckets)));
        s->heads_cap = buckets;
    }
    s->buckets = buckets;
}

// Doubles the bucket count: each old bucket's rows split between it and its new partner; the
// old chain's pages are reused for the new chains.
void grow(TAB* tab, HT_STATE* s) {
    // A row of bucket b can only go to b or b + old: with 23 buckets, hashes 47 and 70 are both in
    // bucket 1; with 46, 47 stays in 1 and 70 goes to 24.
    int32_t old = s->buckets;
    reset_heads(tab, s, old * 2);
    for (int32_t b = old; b < old * 2; ++b) s->heads[b] = 0;
    std::vector<uint8_t> rows;
    for (int32_t b = 0; b < old; ++b) {
        rows.clear();
        for (int32_t p = s->heads[b]; p != 0;) {
            uint8_t* data = page_get(tab, s, p, false, "HT_Insert");
            int32_t n = s->dir_rows[p];
            // The rows are copied out for the whole chain first, because store_row below may take
            // the freed pages and overwrite them.
            rows.insert(rows.end(), data + kHeader, data + kHeader + size_t(n) * size_t(s->rowlen));
            int32_t next = s->dir_next[p];
            push_free(tab, s, p);
            p = next;
        }
        // Must be cleared before the rows go back, or store_row would add to pages already on the
        // free list.
        s->heads[b] = 0;
        // The rows go back in chain order, each to its bucket under the doubled count.
        for (size_t off = 0; off < rows.size(); off += size_t(s->rowlen)) {
            const uint8_t* r = rows.data() + off;
            store_row(tab, s, key_of(s, r), r, "HT_Insert");
        }
    }
}

// Packs the rows of every bucket page, in ascending page order, into pages from page 0. A page
// never receives rows beyond those already read, so the packing works in place.
void to_sequential(TAB* tab, HT_STATE* s, const char* what) {
    if (s->sequential) return;
    CON* con = con_of(tab);
    std::vector<int32_t> live;
    for (int32_t b = 0; b < s->buckets; ++b)
        for (int32_t p = s->heads[b]; p != 0;) {
            live.push_back(p);
            p = int32_t(get_u32be(page_get(tab, s, p, false, what)));
        }
    // Ascending order keeps the output behind the input. A packed page holds at least as many rows
    // as a hash page (32 against 30 for 8-byte rows on 256-byte pages) and page 0 is free, so the
    // page written is always lower than the one being read.
    std::sort(live.begin(), live.end());
    std::vector<uint8_t> in(size_t(CON_CachePgSz(con)));
    int32_t written = 0, out_page = -1;
    uint8_t* out = nullptr;
    for (int32_t p : live) {
        // Copied because getting the output page may release the input page while its rows are
        // still being moved.
        std::memcpy(in.data(), page_get(tab, s, p, false, what), in.size());
        // That get released the output page: take it again before writing on.
        if (out_page >= 0 && (out = TFSB_GetDirtyBuffer(con, s->file, out_page)) == nullptr) fail(tab, what);
        int32_t n = int32_t(get_u32be(in.data() + 4));
        for (int32_t i = 0; i < n; ++i, ++written) {
            int32_t o = written / s->per_page;
            if (o != out_page) {
                out = TFSB_NewBuffer(con, s->file, o);
                if (out == nullptr) fail(tab, what);
                out_page = o;
            }
            std::memcpy(out + size_t(written % s->per_page) * size_t(s->rowlen), slot_of(s, in.data(), i),
                        size_t(s->rowlen));
        }
    }
    if (out_page >= 0) TFSB_Unlock(con, s->file, out_page);
    // From here the heads and the memory copy no longer describe the file, so require_hashed
    // refuses searches until a purge.
    s->sequential = 1;
    s->seq_rows = written;
    s->seq_position = 0;
}

void purge(TAB* tab, HT_STATE* s) {
    CON* con = con_of(tab);
    TFSB_Close(con, s->file, 0);
    reset_heads(tab, s, kHtInitialBuckets);
    // Zero heads are enough to empty the table. Old links, counts and prints stay in the memory
    // copy, but store_row overwrites a page's entries before linking it.
    std::fill(s->heads, s->heads + s->buckets, 0);
    s->rows = 0;
    // The free list is dropped because the range from 1 to fresh_end - 1 covers those pages too;
    // keeping both would hand out a page twice.
    s->free_count = 0;
    s->fresh_from = 1;
    s->fresh_end = TFS_NumPages(con, s->file);
    while (s->fresh_end < 1) {   // page 0 stands for "no page"
        if (TFS_Allocate(con, s->file) < 0) fail(tab, "HT_Purge");
        s->fresh_end = TFS_NumPages(con, s->file);
    }
    s->sequential = 0;
    s->seq_rows = 0;
    s->seq_position = 0;
    s->scan_bucket = 0;
    s->scan_page = -1;
    s->scan_slot = 0;
}

void require_hashed(TAB* tab, HT_STATE* s, const char* what) {
    check_open(tab, s, what);
    if (s->sequential) fail(tab, what);   // sorted tables are read, not searched
}

int purge_capability(TAB* tab) {
    HT_Purge(tab);
    return TIO_OK;
}

}  // namespace

// Only attaches the state; HT_Open needs it and fills it in.
int HT_Initialise(TAB* tab) {
    TAB_SetStorage(tab, TAB_Alloc(tab, sizeof(HT_STATE)));
    return TIO_OK;
}

int HT_Open(TAB* tab) {
    HT_STATE* s = state(tab);
    if (s == nullptr) fail(tab, "HT_Open");
    CON* con = con_of(tab);
    int32_t pagesize = CON_CachePgSz(con);
    int32_t rowlen = TAB_RowLen(tab);
    if (rowlen <= 0) fail(tab, "HT_Open");
    // The bound guarantees at least one row on a hash page, so per_hash is never 0.
    if (rowlen > pagesize - 16) {
        PROCERR(con, TAB_Stmt(tab), tab, 19, pagesize);
        return TIO_ERROR;
    }
    int32_t file = TFS_Open(con);
    if (file < 0) return TIO_ERROR;
    // The file is closed again on failure, and s->file is not yet set, so the table still counts
    // as closed.
    if (TFS_Allocate(con, file) < 0) {
        TFS_Close(con, file);
        return TIO_ERROR;
    }
    s->file = file;
    s->rowlen = rowlen;
    // prints is indexed by page times per_hash, so arrays laid out for another value cannot be
    // kept. With the same value a reopened table goes on using them. The test must come before
    // per_hash is replaced.
    if (s->per_hash != (pagesize - 16) / rowlen) {   // the memory copy's slots per page change
        s->dir_cap = 0;
        s->dir_next = s->dir_rows = nullptr;
        s->prints = nullptr;
    }
    s->per_hash = (pagesize - 16) / rowlen;
    // No header in this layout: 8-byte rows on a 256-byte page give 32 here and 30 in per_hash.
    s->per_page = pagesize / rowlen;
    // Needs the file and sets the buckets, page range and scan position of an empty table.
    purge(tab, s);
    return TIO_OK;
}

int HT_Close(TAB* tab) {
    HT_STATE* s = state(tab);
    // Closing a table that is not open succeeds and does nothing.
    if (s == nullptr || s->file == 0) return TIO_OK;
    purge(tab, s);
    TFS_Close(con_of(tab), s->file);
    s->file = 0;
    return TIO_OK;
}

// Does nothing on a closed table instead of failing. After a sort or duplicate elimination it is
// what allows inserts and look-ups again.
void HT_Purge(TAB* tab) {
    HT_STATE* s = state(tab);
    if (s != nullptr && s->file != 0) purge(tab, s);
}

int HT_Rewind(TAB* tab) {
    HT_STATE* s = state(tab);
    check_open(tab, s, "HT_Rewind");
    s->scan_bucket = 0;
    s->scan_page = -1;
    s->scan_slot = 0;
    s->seq_position = 0;
    return TIO_OK;
}

int HT_Sequential(TAB* tab) {
    HT_STATE* s = state(tab);
    check_open(tab, s, "HT_Sequential");
    uint8_t* buffer = TAB_RowBuffer(tab);
    if (s->sequential) {
        if (s->seq_position >= s->seq_rows) return TIO_EOF;
        int32_t r = s->seq_position++;
        // With 32 rows a page, row 70 is row 6 of page 2.
        const uint8_t* data = page_get(tab, s, r / s->per_page, false, "HT_Sequential");
        std::memcpy(buffer, data + size_t(r % s->per_page) * size_t(s->rowlen), size_t(s->rowlen));
        return TIO_OK;
    }
    while (s->scan_bucket < s->buckets) {
        // scan_page is -1 before a bucket is entered, 0 once its chain has ended, and otherwise
        // the page in hand. An empty bucket goes straight from -1 to 0.
        if (s->scan_page == -1) {
            s->scan_page = s->heads[s->scan_bucket];
            s->scan_slot = 0;
        }
        if (s->scan_page == 0) {
            ++s->scan_bucket;
            s->scan_page = -1;
            continue;
        }
        uint8_t* data = page_get(tab, s, s->scan_page, false, "HT_Sequential");
        // The count is read from the page on each call, so rows deleted since the last call are
        // taken into account.
        if (s->scan_slot < int32_t(get_u32be(data + 4))) {
            std::memcpy(buffer, slot_of(s, data, s->scan_slot++), size_t(s->rowlen));
            return TIO_OK;
        }
        s->scan_page = int32_t(get_u32be(data));
        s->scan_slot = 0;
    }
    return TIO_EOF;
}

int HT_Read(TAB* tab) {
    HT_STATE* s = state(tab);
    require_hashed(tab, s, "HT_Read");
    // Must precede key_of, as the hash and the comparison both use the buffer's bytes.
    normalise_numerics(tab);
    Found f = find(tab, s, TAB_RowBuffer(tab), key_of(s, TAB_RowBuffer(tab)), "HT_Read");
    if (f.slot < 0) return TIO_EOF;
    std::memcpy(TAB_RowBuffer(tab), slot_of(s, f.data, f.slot), size_t(s->rowlen));
    return TIO_OK;
}

int HT_Insert(TAB* tab) {
    HT_STATE* s = state(tab);
    require_hashed(tab, s, "HT_Insert");
    normalise_numerics(tab);
    const uint8_t* row = TAB_RowBuffer(tab);
    Key k = key_of(s, row);
    // A duplicate leaves the table and its row count untouched.
    if (find(tab, s, row, k, "HT_Insert").slot >= 0) return TIO_EOF;
    store_row(tab, s, k, row, "HT_Insert");
    ++s->rows;
    // Grows once the buckets average more than two full pages: with 23 buckets and 30 rows a page,
    // the 1381st row doubles them to 46. The product is taken in 64 bits so that it cannot
    // overflow. k is stale after grow and is not used again.
    if (s->rows > int64_t(s->buckets) * s->per_hash * 2 && s->buckets * 2 <= kMaxBuckets) grow(tab, s);
    return TIO_OK;
}

int HT_Update(TAB* tab) {
    HT_STATE* s = state(tab);
    require_hashed(tab, s, "HT_Update");
    normalise_numerics(tab);
    Found f = find(tab, s, TAB_RowBuffer(tab), key_of(s, TAB_RowBuffer(tab)), "HT_Update");
    if (f.slot < 0) return TIO_EOF;
    // The whole row is its own key, so the bucket, print and count stay right and only the page
    // needs marking as changed.
    std::memcpy(slot_of(s, f.data, f.slot), TAB_RowBuffer(tab), size_t(s->rowlen));
    TFSB_MakeDirty(con_of(tab), s->file, f.page);
    return TIO_OK;
}

int HT_Delete(TAB* tab) {
    HT_STATE* s = state(tab);
    require_hashed(tab, s, "HT_Delete");
    normalise_numerics(tab);
    Found f = find(tab, s, TAB_RowBuffer(tab), key_of(s, TAB_RowBuffer(tab)), "HT_Delete");
    if (f.slot < 0) return TIO_EOF;
    int32_t n = s->dir_rows[f.page];
    // Closes the gap so that a page's rows stay in slots 0 to n - 1. Removing slot 1 of 5 moves
    // slots 2 to 4 down by one; removing the last moves nothing. The prints below shift the same
    // way, or they would belong to the wrong rows. A page left empty stays in its chain.
    std::memmove(slot_of(s, f.data, f.slot), slot_of(s, f.data, f.slot + 1),
                 size_t(n - 1 - f.slot) * size_t(s->rowlen));
    put_u32be(f.data + 4, uint32_t(n - 1));
    uint16_t* prints = s->prints + size_t(f.page) * size_t(s->per_hash);
    std::memmove(prints + f.slot, prints + f.slot + 1, sizeof(uint16_t) * size_t(n - 1 - f.slot));
    s->dir_rows[f.page] = n - 1;
    TFSB_MakeDirty(con_of(tab), s->file, f.page);
    // The scan already points past the row it delivered. If slot 4 was delivered, scan_slot is 5;
    // deleting slot 4 moves the next row into it, so the scan steps back to 4 or would miss that
    // row.
    if (f.page == s->scan_page && f.slot < s->scan_slot) --s->scan_slot;
    --s->rows;
    return TIO_OK;
}

// Leaves the table in the sequential layout, positioned at its first row; scans then deliver the
// sorted rows.
int HT_Sort(TAB* tab) {
    HT_STATE* s = state(tab);
    check_open(tab, s, "HT_Sort");
    to_sequential(tab, s, "HT_Sort");
    if (TFS_Sort(tab, s->file, s->seq_rows, s->rowlen) != 0) fail(tab, "HT_Sort");
    s->seq_position = 0;
    return TIO_OK;
}

int HT_Index(TAB*) { return TIO_OK; }

// Insert has already refused rows equal in every byte, so this drops rows that match on the key
// but differ elsewhere: (5,1), (5,2) and (4,1) keyed on the first column leave one 4 and one 5.
int HT_ElimDups(TAB* tab) {
    HT_STATE* s = state(tab);
    check_open(tab, s, "HT_ElimDups");
    to_sequential(tab, s, "HT_ElimDups");
    int32_t left = TFS_ElimDups(tab, s->file, s->seq_rows, s->rowlen);
    if (left < 0) fail(tab, "HT_ElimDups");
    // The count returned becomes the end of the scan, so rows beyond it are no longer delivered.
    s->seq_rows = left;
    s->seq_position = 0;
    return TIO_OK;
}

namespace {
// A function without an entry here is refused for this driver; a start is one of these. Purge goes
// through a wrapper because HT_Purge returns nothing.
const DSD_CAPABILITY kHashCapabilities[] = {
    {DSD_INITIALISE, DSD_Fn(HT_Initialise)}, {DSD_OPEN, DSD_Fn(HT_Open)},
    {DSD_CLOSE, DSD_Fn(HT_Close)},           {DSD_REWIND, DSD_Fn(HT_Rewind)},
    {DSD_SEQUENTIAL, DSD_Fn(HT_Sequential)}, {DSD_READ, DSD_Fn(HT_Read)},
    {DSD_INSERT, DSD_Fn(HT_Insert)},         {DSD_UPDATE, DSD_Fn(HT_Update)},
    {DSD_DELETE, DSD_Fn(HT_Delete)},         {DSD_PURGE, DSD_Fn(purge_capability)},
    {DSD_SORT, DSD_Fn(HT_Sort)},             {DSD_INDEX, DSD_Fn(HT_Index)},
    {DSD_ELIMDUPS, DSD_Fn(HT_ElimDups)},
};
const DSD kHash = {"$$HASH", int32_t(sizeof kHashCapabilities / sizeof kHashCapabilities[0]),
                   kHashCapabilities, DSD_TYPE_INTERNAL, "1.00.0000", nullptr, 0};
}  // namespace

// Passes the address of a static object, which stays valid for as long as the connection may use
// it.
void HT_Link(CON* con) { AddDataSource(con, &kHash); }
