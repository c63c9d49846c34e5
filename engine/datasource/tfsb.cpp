// tfsb.cpp - the page cache: an LRU list over a fixed array of buffers, a hash of (file, page)
// to find cached pages, and a list of the pinned ones so a get unpins a file's pages quickly.
#include "engine/datasource/tfsb.h"

#include <cstring>

#include "common/log.h"
#include "engine/api/con.h"
#include "engine/api/conset.h"
#include "engine/datasource/tfs.h"

namespace {

// The array has count + 1 entries. The last one, at index count, holds no page and closes the LRU
// ring: its next is the least recently used buffer, its prev the most recently used.
int32_t head(const TFSB* c) { return c->count; }

// The mask works as a modulo because the bucket count is a power of two. The shift folds high bits
// into the low ones that the mask keeps.
uint32_t hash_of(const TFSB* c, int32_t file, int32_t page) {
    uint32_t h = uint32_t(file) * 0x9E3779B1u ^ uint32_t(page) * 0x85EBCA6Bu;
    h ^= h >> 15;
    return h & c->lookup_mask;
}

void list_unlink(TFSB* c, int32_t i) {
    TFSB_BUFFER& b = c->buffers[i];
    c->buffers[b.prev].next = b.next;
    c->buffers[b.next].prev = b.prev;
}

// Before the head: the most recently used end.
void to_mru(TFSB* c, int32_t i) {
    // Unlinking comes first, so the head's prev read below can no longer be i itself, even when i
    // was already the most recently used.
    list_unlink(c, i);
    int32_t h = head(c);
    TFSB_BUFFER& b = c->buffers[i];
    b.prev = c->buffers[h].prev;
    b.next = h;
    c->buffers[b.prev].next = i;
    c->buffers[h].prev = i;
}

// After the head: taken first.
void to_lru(TFSB* c, int32_t i) {
    list_unlink(c, i);
    int32_t h = head(c);
    TFSB_BUFFER& b = c->buffers[i];
    b.next = c->buffers[h].next;
    b.prev = h;
    c->buffers[b.next].prev = i;
    c->buffers[h].next = i;
}

// Pins are a flag, not a count: pinning twice adds one list entry, and a single unpin releases the
// buffer however many gets returned it.
void pin(TFSB* c, int32_t i) {
    TFSB_BUFFER& b = c->buffers[i];
    if (b.flags & kTfsbPinned) return;
    b.flags |= kTfsbPinned;
    b.pprev = -1;
    b.pnext = c->pinned;
    if (c->pinned >= 0) c->buffers[c->pinned].pprev = i;
    c->pinned = i;
}

void unpin(TFSB* c, int32_t i) {
    TFSB_BUFFER& b = c->buffers[i];
    if (!(b.flags & kTfsbPinned)) return;
    b.flags &= ~kTfsbPinned;
    if (b.pprev >= 0) c->buffers[b.pprev].pnext = b.pnext; else c->pinned = b.pnext;
    if (b.pnext >= 0) c->buffers[b.pnext].pprev = b.pprev;
    b.pnext = b.pprev = -1;
}

void unpin_file(TFSB* c, int32_t file) {
    for (int32_t i = c->pinned; i >= 0;) {
        // The successor is read first because unpin resets pnext to -1, which would end the walk
        // early.
        int32_t next = c->buffers[i].pnext;
        if (c->buffers[i].file == file) unpin(c, i);
        i = next;
    }
}

void hash_insert(TFSB* c, int32_t i) {
    TFSB_BUFFER& b = c->buffers[i];
    uint32_t h = hash_of(c, b.file, b.page);
    b.hnext = c->lookup[h];
    c->lookup[h] = i;
}

void hash_remove(TFSB* c, int32_t i) {
    TFSB_BUFFER& b = c->buffers[i];
    // Walks the links rather than the buffers, so the first entry of a bucket and one further down
    // the chain are cut out the same way. The bucket comes from file and page, so both must still
    // hold the values used at insertion.
    int32_t* link = &c->lookup[hash_of(c, b.file, b.page)];
    while (*link >= 0 && *link != i) link = &c->buffers[*link].hnext;
    if (*link == i) *link = b.hnext;
    b.hnext = -1;
}

int32_t find(const TFSB* c, int32_t file, int32_t page) {
    for (int32_t i = c->lookup[hash_of(c, file, page)]; i >= 0; i = c->buffers[i].hnext)
        if (c->buffers[i].file == file && c->buffers[i].page == page) return i;
    return -1;
}

// The buffer no longer holds a page.
void forget(TFSB* c, int32_t i) {
    // The order matters: unpin needs the pinned flag and hash_remove needs file and page, and all
    // of these are cleared below. File 0 marks a buffer that holds no page and is in no hash
    // chain.
    unpin(c, i);
    TFSB_BUFFER& b = c->buffers[i];
    if (b.file != 0) hash_remove(c, i);
    b.file = 0;
    b.page = 0;
    b.flags = 0;
}

// The first registered function for the file wins; files without one, such as the temporary files,
// go to TFS_IO.
TFSB_IOFn io_for(const TFSB* c, int32_t file) {
    for (const TFSB_REG& r : c->regs)
        if (r.file == file && r.io != nullptr) return r.io;
    return TFS_IO;
}

// Failed calls are counted too. The flags stay untouched, so after a write the caller decides
// whether the page stops being dirty.
int store(TFSB* c, int write, int32_t i) {
    TFSB_BUFFER& b = c->buffers[i];
    int rc = io_for(c, b.file)(c->con, write, b.file, b.page, b.data);
    if (write) ++c->stats.writes; else ++c->stats.reads;
    return rc < 0 ? -1 : 0;
}

// The least recently used unpinned buffer, written back when dirty, emptied and moved to the
// most recently used end; -1 when its write fails or every buffer is pinned.
int32_t take_free(TFSB* c) {
    int32_t h = head(c);
    for (int32_t i = c->buffers[h].next; i != h; i = c->buffers[i].next) {
        TFSB_BUFFER& b = c->buffers[i];
        if (b.flags & kTfsbPinned) continue;
        // When the write fails the buffer stays cached and dirty, so its changes are not lost; the
        // caller gets no buffer.
        if ((b.flags & kTfsbDirty) && b.file != 0 && store(c, 1, i) != 0) return -1;
        forget(c, i);
        to_mru(c, i);
        return i;
    }
    LOGMSG(c->con, LOG_ERR, "tfsb_error(): %ld", long(kTfsbAllPinned));
    return -1;
}

enum Mode { kPlain = 0, kNoRelease = 1, kDirty = 2, kRefresh = 3 };

// A returned pointer stays good while its page is pinned. Except with kNoRelease, a get first
// unpins the file's other pages, so pointers from earlier gets may then be reused for another
// page. Releasing before take_free also lets a file replace its own last page when all else is
// pinned.
uint8_t* get(CON* con, int32_t file, int32_t page, Mode mode) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr || file == 0) return nullptr;
    if (mode != kNoRelease) unpin_file(c, file);
    int32_t i = find(c, file, page);
    if (i >= 0) {
        ++c->stats.hits;
        to_mru(c, i);
        TFSB_BUFFER& b = c->buffers[i];
        if (mode == kDirty) b.flags |= kTfsbDirty;
        pin(c, i);
        // A refresh rereads only a clean page; a dirty one holds changes newer than the file,
        // which a read would overwrite.
        if (mode == kRefresh && !(b.flags & kTfsbDirty) && store(c, 0, i) != 0) {
            forget(c, i);
            to_lru(c, i);
            return nullptr;
        }
        return b.data;
    }
    ++c->stats.misses;
    i = take_free(c);
    if (i < 0) return nullptr;
    TFSB_BUFFER& b = c->buffers[i];
    b.file = file;
    b.page = page;
    b.flags = mode == kDirty ? kTfsbDirty : 0;
    hash_insert(c, i);
    pin(c, i);
    // On a failed read the half-set buffer is emptied, dirty flag included, so it can't be found
    // or written back, and it goes first in line for reuse.
    if (store(c, 0, i) != 0) {
        forget(c, i);
        to_lru(c, i);
        return nullptr;
    }
    return b.data;
}

}  // namespace

void TFSB_Init(CON* con) {
    TFSB* c = static_cast<TFSB*>(CON_Alloc(con, sizeof(TFSB)));
    c->con = con;
    c->pagesize = CON_CachePgSz(con);
    // With 16 pages, the loop below doubles 16 buckets once to 32, giving mask 31; 100 pages give
    // 256 buckets, so chains stay short.
    c->count = CON_CacheNumPgs(con) < 16 ? 16 : CON_CacheNumPgs(con);
    c->buffers = static_cast<TFSB_BUFFER*>(CON_Alloc(con, sizeof(TFSB_BUFFER) * size_t(c->count + 1)));
    uint8_t* data = static_cast<uint8_t*>(CON_Alloc(con, size_t(c->pagesize) * size_t(c->count)));
    uint32_t buckets = 16;
    while (buckets < uint32_t(c->count) * 2) buckets <<= 1;
    c->lookup_mask = buckets - 1;
    c->lookup = static_cast<int32_t*>(CON_Alloc(con, sizeof(int32_t) * buckets));
    for (uint32_t k = 0; k < buckets; ++k) c->lookup[k] = -1;
    c->pinned = -1;
    int32_t h = c->count;
    for (int32_t i = 0; i <= h; ++i) {
        TFSB_BUFFER& b = c->buffers[i];
        b.next = i == h ? 0 : i + 1;
        b.prev = i == 0 ? h : i - 1;
        b.pnext = b.pprev = b.hnext = -1;
        // Each buffer owns a fixed slice of one block: with 256-byte pages buffer 3 starts at byte
        // 768. The head gets none.
        b.data = i == h ? nullptr : data + size_t(i) * size_t(c->pagesize);
    }
    CON_SetTFB(con, c);
}

TFSB* TFSB_Of(CON* con) { return static_cast<TFSB*>(CON_TFB(con)); }

uint8_t* TFSB_GetBuffer(CON* con, int32_t file, int32_t page) { return get(con, file, page, kPlain); }
uint8_t* TFSB_GetBufferNoRel(CON* con, int32_t file, int32_t page) { return get(con, file, page, kNoRelease); }
uint8_t* TFSB_GetDirtyBuffer(CON* con, int32_t file, int32_t page) { return get(con, file, page, kDirty); }
uint8_t* TFSB_RefreshBuffer(CON* con, int32_t file, int32_t page) { return get(con, file, page, kRefresh); }

// Nothing is read: the page starts as zeros and dirty, even if it was cached with other contents.
// This is the way to start a freshly allocated page, since TFS_Read of one never written fails as
// a short read.
uint8_t* TFSB_NewBuffer(CON* con, int32_t file, int32_t page) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr || file == 0) return nullptr;
    unpin_file(c, file);
    int32_t i = find(c, file, page);
    if (i >= 0) {
        to_mru(c, i);
    } else {
        i = take_free(c);
        if (i < 0) return nullptr;
        c->buffers[i].file = file;
        c->buffers[i].page = page;
        hash_insert(c, i);
    }
    TFSB_BUFFER& b = c->buffers[i];
    std::memset(b.data, 0, size_t(c->pagesize));
    b.flags |= kTfsbDirty;
    pin(c, i);
    return b.data;
}

// Also releases the pin, so the caller must be done with the pointer. A page no longer cached is
// ignored.
void TFSB_MakeDirty(CON* con, int32_t file, int32_t page) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return;
    int32_t i = find(c, file, page);
    if (i < 0) return;
    c->buffers[i].flags |= kTfsbDirty;
    unpin(c, i);
}

void TFSB_Unlock(CON* con, int32_t file, int32_t page) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return;
    int32_t i = find(c, file, page);
    if (i >= 0) unpin(c, i);
}

// Writes the page even when clean and leaves its flags and pin as they were; a page not cached
// counts as success.
int TFSB_FlushBuffer(CON* con, int32_t file, int32_t page) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return -1;
    int32_t i = find(c, file, page);
    return i < 0 ? 0 : store(c, 1, i);
}

// File 0 commits every file. A failed write doesn't stop the walk, and the pages stay cached but
// unpinned.
int TFSB_Commit(CON* con, int32_t file) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return -1;
    int rc = 0;
    int32_t h = head(c);
    for (int32_t i = c->buffers[h].next; i != h; i = c->buffers[i].next) {
        TFSB_BUFFER& b = c->buffers[i];
        if (b.file == 0 || (file != 0 && b.file != file)) continue;
        if ((b.flags & kTfsbDirty) && store(c, 1, i) != 0) {
            rc = -1;   // the page stays dirty, so a later commit can still write it
            unpin(c, i);
            continue;
        }
        // Unpin before clearing the flags: with the pinned bit already gone, unpin would return at
        // once and leave the buffer in the pinned list.
        unpin(c, i);
        b.flags = 0;
    }
    return rc;
}

// Dirty pages are dropped unwritten, so the next get reads the stored version; clean ones stay
// cached, only unpinned. Unlike in a commit, file 0 matches nothing.
void TFSB_Rollback(CON* con, int32_t file) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return;
    for (int32_t i = 0; i < c->count; ++i) {
        TFSB_BUFFER& b = c->buffers[i];
        if (b.file == 0 || b.file != file) continue;
        if (b.flags & kTfsbDirty) {
            forget(c, i);
            to_lru(c, i);
        } else {
            unpin(c, i);
            b.flags = 0;
        }
    }
}

// With write 0, changes are discarded. A failed write gives -1, but the page is dropped all the
// same.
int TFSB_Close(CON* con, int32_t file, int write) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return -1;
    int rc = 0;
    int32_t h = head(c);
    // Walk a snapshot of the LRU order: forgotten buffers move to the front as we go.
    for (int32_t i = c->buffers[h].next, n = 0; i != h && n < c->count; ++n) {
        int32_t next = c->buffers[i].next;
        TFSB_BUFFER& b = c->buffers[i];
        if (b.file != 0 && b.file == file) {
            if (write && (b.flags & kTfsbDirty) && store(c, 1, i) != 0) rc = -1;
            forget(c, i);
            to_lru(c, i);
        }
        i = next;
    }
    return rc;
}

void TFSB_Swap(CON* con, int32_t a, int32_t b) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr || a == b) return;
    for (int32_t i = 0; i < c->count; ++i) {
        TFSB_BUFFER& x = c->buffers[i];
        if (x.file != a && x.file != b) continue;
        // Removal must precede the renaming, as the bucket depends on the file number. Data, dirty
        // flags and pins stay with the buffer, so a dirty page is later written under its new
        // number.
        hash_remove(c, i);
        x.file = x.file == a ? b : a;
    }
    for (int32_t i = 0; i < c->count; ++i) {
        TFSB_BUFFER& x = c->buffers[i];
        if (x.file == a || x.file == b) hash_insert(c, i);
    }
}

int TFSB_Register(CON* con, int32_t file, TFSB_IOFn io) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr || file == 0) return -1;
    for (TFSB_REG& r : c->regs)
        if (r.file == 0) { r.file = file; r.io = io; return 0; }
    return -1;
}

// Clears every entry of the file; its later I/O goes to TFS_IO.
void TFSB_UnRegister(CON* con, int32_t file) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return;
    for (TFSB_REG& r : c->regs)
        if (r.file == file) r = TFSB_REG{};
}

TFSB_STATS TFSB_Stats(CON* con) {
    TFSB* c = TFSB_Of(con);
    return c == nullptr ? TFSB_STATS{} : c->stats;
}

void TFSB_ResetStats(CON* con) {
    if (TFSB* c = TFSB_Of(con)) c->stats = TFSB_STATS{};
}

// 0 means either not cached or cached, clean and unpinned; TFSB_IsCached tells them apart. Neither
// call changes the LRU order or the statistics.
uint32_t TFSB_Flags(CON* con, int32_t file, int32_t page) {
    TFSB* c = TFSB_Of(con);
    if (c == nullptr) return 0;
    int32_t i = find(c, file, page);
    return i < 0 ? 0 : c->buffers[i].flags;
}

int TFSB_IsCached(CON* con, int32_t file, int32_t page) {
    TFSB* c = TFSB_Of(con);
    return c != nullptr && file != 0 && find(c, file, page) >= 0;
}
