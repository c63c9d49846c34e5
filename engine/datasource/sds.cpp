// sds.cpp - the block store: blocks through the page cache, rows in rings of physical blocks,
// keys in a sorted chain or a tree, the free list, and the record locks of transactions.
//
// An operation holds pointers into the cached blocks it works on; every block it touches is
// pinned (kept pinned across nested calls) and recorded, and the outermost operation marks the
// changed ones dirty and unpins the rest when it ends, however it ends. Walks over many blocks
// let go of the blocks they only looked at as they move on. Changed blocks that the cache writes
// back to make room are held in memory and reach the file only at the commit.
#include "engine/datasource/sds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "engine/api/conset.h"
#include "engine/datasource/tfsb.h"
#include "head/bytes.h"
#include "engine/compiler/catker.h"
#include "engine/api/con.h"
#include "head/trap.h"
#include "head/codes.h"

namespace {

// Block header fields.
constexpr int kChain = 0;
constexpr int kLNext = 2;
constexpr int kLPrev = 4;
constexpr int kPNext = 6;
constexpr int kPPrev = 8;
constexpr int kUsed = 10;

// File header: row 0 of block 0 at offset 12 (slot, length 6, then the data).
constexpr int kHdrVersion = 14;
constexpr int kHdrCounter = 16;
constexpr int kHdrFree = 18;

constexpr const char* kEngineRevision = "5.10.0000";

// Blocks of one open store changed since its last commit that the page cache had to give up to
// make room. They wait here instead of in the file, so that a rollback, or a process that ends in
// the middle of a transaction, leaves the file as the last commit left it; the store's I/O
// function reads them back from here. Only a commit (or closing the store) writes them.
struct Held {
    SDS* store = nullptr;
    int flushing = 0;   // 1 while a commit writes: pages go to the file
    int32_t appended_from = 0;   // first block appended to the file since the last commit, 0: none
    int32_t appended_end = 0;    // the file's block count after the last of them
    dev_t dev = 0;               // the file, to know other stores of this process on it
    ino_t ino = 0;
    std::string journal;         // the rollback journal's path; empty: commits keep none
    std::unordered_map<int32_t, std::vector<uint8_t>> blocks;
};

// Process-wide state of the module.
struct SdsProcess {
    int checked = 0;
    off_t writer_len = kSdsWriterRange;   // 0 where process ids reach the reader range's end
    std::unordered_map<int, Held> files;  // open stores by descriptor
    uint64_t files_changed = 1;           // raised whenever a store opens or closes
};
SdsProcess g_sds;

Held* held_of(int fd) {
    auto it = g_sds.files.find(fd);
    return it == g_sds.files.end() ? nullptr : &it->second;
}

inline int hget(const uint8_t* p, int off) { return get_u16be(p + off); }
inline void hset(uint8_t* p, int off, int v) { put_u16be(p + off, uint16_t(v)); }
inline int used_of(const uint8_t* p) { return hget(p, kUsed); }

[[noreturn]] void corrupt(SDS* s) {
    LOGMSG(s->con, LOG_ERR, "KPR is corrupt!  Recreate and rebuild required.");
    CON_ODBCError(__FILE__, __LINE__, s->con, SQLSTATE_STORE_IO);
}

[[noreturn]] void fail(SDS* s, const char* text) {
    LOGMSG(s->con, LOG_ERR, "%s", text);
    CON_ODBCErrorWithMsg(__FILE__, __LINE__, s->con, 0, SQLSTATE_STORE_IO, text);
}

// ---- pins -------------------------------------------------------------------------------------

void finish(SDS* s) {
    for (int i = 0; i < s->npins; ++i) {
        if (s->pins[i].dirty) TFSB_MakeDirty(s->con, s->fd, s->pins[i].block);
        else TFSB_Unlock(s->con, s->fd, s->pins[i].block);
    }
    s->npins = 0;
}

struct Op {
    SDS* s;
    explicit Op(SDS* st) : s(st) { ++s->op_depth; }
    ~Op() { if (--s->op_depth == 0) finish(s); }
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;
};

int find_pin(const SDS* s, int32_t b) {
    for (int i = 0; i < s->npins; ++i)
        if (s->pins[i].block == b) return i;
    return -1;
}

bool block_exists(SDS* s, int32_t b);

uint8_t* get(SDS* s, int32_t b, bool dirty) {
    if (b < 0 || b >= kSdsMaxBlocks || (b >= s->nblocks && !block_exists(s, b))) corrupt(s);   // past the end
    int i = find_pin(s, b);
    if (i < 0 && s->npins == kSdsPins) fail(s, "KPR operation holds too many blocks");
    uint8_t* p = TFSB_GetBufferNoRel(s->con, s->fd, b);
    if (p == nullptr) fail(s, "Failed to read KPR file");
    if (i < 0) s->pins[s->npins++] = SDS_PIN{b, dirty ? 1 : 0};
    else if (dirty) s->pins[i].dirty = 1;
    return p;
}
inline uint8_t* rd(SDS* s, int32_t b) { return get(s, b, false); }
inline uint8_t* wr(SDS* s, int32_t b) { return get(s, b, true); }

// Lets go of a block looked at only, unless the operation held it before (was_pinned).
void release(SDS* s, int32_t b, bool was_pinned) {
    if (was_pinned) return;
    int i = find_pin(s, b);
    if (i < 0 || s->pins[i].dirty) return;
    TFSB_Unlock(s->con, s->fd, b);
    s->pins[i] = s->pins[--s->npins];
}

// ---- file -------------------------------------------------------------------------------------

int32_t file_blocks(SDS* s) {
    struct stat st;
    if (fstat(s->fd, &st) != 0) return s->nblocks;
    off_t n = (st.st_size + kSdsBlockSize - 1) / kSdsBlockSize;
    s->nblocks = n > kSdsMaxBlocks ? kSdsMaxBlocks : int32_t(n);
    return s->nblocks;
}

bool block_exists(SDS* s, int32_t b) {
    if (b < 0 || b >= kSdsMaxBlocks) return false;
    return b < s->nblocks || b < file_blocks(s);
}

// Bounds a walk over rings and chains by the file's block count (times passes): a walk of a
// sound file visits no block more often, so a longer one goes round a damaged link. The count
// is read again before giving up, as another process may have added blocks.
struct Walk {
    SDS* s;
    int passes;
    int32_t base;
    int64_t left;
    explicit Walk(SDS* st, int p = 1) : s(st), passes(p), base(st->nblocks > 0 ? st->nblocks : 1),
                                        left(int64_t(base + 1) * p) {}
    bool more() {
        if (--left >= 0) return true;
        int32_t n = file_blocks(s);
        if (n <= base) return false;
        left += int64_t(n - base) * passes;
        base = n;
        return --left >= 0;
    }
    void step() { if (!more()) corrupt(s); }
};

// A link to the next block of a ring. Block 0 heads the directory and belongs to no other
// partition, and a block that is not its ring's head never links to itself: either is damage.
int32_t link_of(SDS* s, int32_t from, int32_t next, int32_t head, int32_t first) {
    if ((next == 0 && first != 0) || (next == from && from != head)) corrupt(s);
    return next;
}

// A descriptor other than 0, outside the temporary file system's handles (1024..1055).
int settle_fd(int fd) {
    if (fd != 0 && (fd < 1024 || fd > 1055)) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1056);
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

// ---- rows -------------------------------------------------------------------------------------

struct Row {
    int slot;
    int32_t len;    // data bytes
    int hdr;        // 2 or 3
    int size() const { return hdr + int(len); }
};

inline int row_size(int32_t len) { return len < 128 ? int(len) + 2 : int(len) + 3; }

// The row at offset o of a block whose entries end at end; false when it runs past the end.
bool parse_row(const uint8_t* p, int o, int end, Row& r) {
    if (o + 2 > end) return false;
    r.slot = p[o];
    if (p[o + 1] & 0x80) {
        if (o + 3 > end) return false;
        r.len = ((p[o + 1] & 0x7F) << 8) | p[o + 2];
        r.hdr = 3;
    } else {
        r.len = p[o + 1];
        r.hdr = 2;
    }
    return o + r.size() <= end;
}

void row_or_corrupt(SDS* s, const uint8_t* p, int o, int end, Row& r) {
    if (!parse_row(p, o, end, r)) corrupt(s);
}

int end_of(SDS* s, const uint8_t* p) {
    int u = used_of(p);
    if (u > kSdsArea) corrupt(s);
    return kSdsHeader + u;
}

void write_row_header(uint8_t* p, int o, int slot, int32_t len) {
    p[o] = uint8_t(slot);
    if (len < 128) {
        p[o + 1] = uint8_t(len);
    } else {
        p[o + 1] = uint8_t(0x80 | (len >> 8));
        p[o + 2] = uint8_t(len & 0xFF);
    }
}

struct Found {
    int32_t block;
    int off;
    Row row;
    int32_t head;
};

// Finds a row by id, walking the ring of its logical block; false when there is none. Row ids
// can come from outside (a ROWID in a query), so a damaged walk is "no such row" here.
bool find_row(SDS* s, int32_t rowid, Found& f) {
    if (rowid < 0) return false;
    int32_t head = rowid >> 8;
    int slot = rowid & 0xFF;
    if (!block_exists(s, head)) return false;
    int32_t b = head;
    for (Walk w(s); w.more();) {
        bool was = find_pin(s, b) >= 0;
        const uint8_t* p = rd(s, b);
        int u = used_of(p);
        if (u > kSdsArea) return false;
        int end = kSdsHeader + u;
        for (int o = kSdsHeader; o < end;) {
            Row r;
            if (!parse_row(p, o, end, r)) return false;
            if (r.slot == slot) {
                f = Found{b, o, r, head};
                return true;
            }
            o += r.size();
        }
        int32_t next = hget(p, kPNext);
        release(s, b, was);
        if (next == head || !block_exists(s, next)) return false;
        b = next;
    }
    return false;
}

// ---- descriptors ------------------------------------------------------------------------------

struct Desc {
    int32_t first, last, reserve;
};

bool read_desc(SDS* s, int32_t part, Desc& d) {
    Found f;
    if (!find_row(s, part, f) || f.row.len != 6) return false;
    const uint8_t* p = rd(s, f.block) + f.off + f.row.hdr;
    d = Desc{get_u16be(p), get_u16be(p + 2), get_u16be(p + 4)};
    return true;
}

void write_desc(SDS* s, int32_t part, const Desc& d) {
    Found f;
    if (!find_row(s, part, f) || f.row.len != 6) corrupt(s);
    uint8_t* p = wr(s, f.block) + f.off + f.row.hdr;
    put_u16be(p, uint16_t(d.first));
    put_u16be(p + 2, uint16_t(d.last));
    put_u16be(p + 4, uint16_t(d.reserve));
}

// ---- free list --------------------------------------------------------------------------------

// A zeroed block, from the free list or appended to the file.
int32_t take_block(SDS* s) {
    uint8_t* h = wr(s, 0);
    int32_t b = get_u16be(h + kHdrFree);
    if (b != 0) {
        if (!block_exists(s, b)) corrupt(s);
        uint8_t* p = wr(s, b);
        put_u16be(h + kHdrFree, uint16_t(hget(p, kChain)));
        std::memset(p, 0, kSdsBlockSize);
        return b;
    }
    int32_t n = file_blocks(s);
    if (n >= kSdsMaxBlocks) fail(s, "KPR file is full: no block can be added");
    static const uint8_t zeros[kSdsBlockSize] = {};
    if (pwrite(s->fd, zeros, kSdsBlockSize, off_t(n) * kSdsBlockSize) != kSdsBlockSize) {
        LOGMSG(s->con, LOG_ERR, "Failed to write to KPR file");
        CON_ODBCError(__FILE__, __LINE__, s->con, SQLSTATE_STORE_IO);
    }
    s->nblocks = n + 1;
    if (Held* h = held_of(s->fd)) {
        if (h->appended_from == 0) h->appended_from = n;
        h->appended_end = n + 1;
    }
    uint8_t* p = wr(s, n);
    std::memset(p, 0, kSdsBlockSize);
    return n;
}

// Cursors standing in a block that leaves its ring move to the end of the block before it.
void move_cursors_off(SDS* s, int32_t b, int32_t before) {
    for (SDS_CURSOR& c : s->cursors) {
        if (!c.inuse) continue;
        if (c.block == b) { c.block = before; c.pos = kSdsBlockSize; }
        if (c.prev_valid && c.prev_block == b) { c.prev_block = before; c.prev_pos = kSdsBlockSize; }
    }
}

// Unlinks a block (not a ring's head) from its ring and the chain and frees it. Within a ring
// the chain runs in ring order, so the block's chain predecessor is its ring predecessor.
void drop_block(SDS* s, int32_t b) {
    uint8_t* p = wr(s, b);
    int32_t prev = hget(p, kPPrev), next = hget(p, kPNext);
    uint8_t* pp = wr(s, prev);
    uint8_t* pn = wr(s, next);
    hset(pp, kPNext, next);
    hset(pn, kPPrev, prev);
    if (hget(pp, kChain) == b) hset(pp, kChain, hget(p, kChain));
    uint8_t* h = wr(s, 0);
    std::memset(p, 0, kSdsBlockSize);
    hset(p, kChain, get_u16be(h + kHdrFree));
    put_u16be(h + kHdrFree, uint16_t(b));
    move_cursors_off(s, b, prev);
}

// Puts a new block after b in b's ring (ring 1) or as an internal node (ring 0) and after b in
// the chain.
void link_after(SDS* s, int32_t b, int32_t nb, bool ring) {
    uint8_t* p = wr(s, b);
    uint8_t* n = wr(s, nb);
    hset(n, kChain, hget(p, kChain));
    hset(p, kChain, nb);
    if (ring) {
        int32_t q = hget(p, kPNext);
        hset(n, kPNext, q);
        hset(n, kPPrev, b);
        hset(wr(s, q), kPPrev, nb);
        hset(p, kPNext, nb);
    } else {
        hset(n, kPNext, 0);
        hset(n, kPPrev, 0);
    }
}

// ---- row insertion and update -----------------------------------------------------------------

// In the logical block headed by head: a physical block with room for size bytes and a free
// slot; false when it is full.
bool room_in(SDS* s, Walk& w, int32_t head, int32_t first, int size, int limit, int32_t& block, int& slot) {
    int32_t b = head, target = -1;
    for (;;) {
        w.step();
        bool was = find_pin(s, b) >= 0;
        const uint8_t* p = rd(s, b);
        if (end_of(s, p) - kSdsHeader + size <= limit) { target = b; break; }
        int32_t next = link_of(s, b, hget(p, kPNext), head, first);
        release(s, b, was);
        if (next == head) break;
        b = next;
    }
    if (target < 0) return false;
    uint64_t bits[4] = {0, 0, 0, 0};
    b = head;
    for (;;) {
        w.step();
        bool was = find_pin(s, b) >= 0;
        const uint8_t* p = rd(s, b);
        int end = end_of(s, p);
        for (int o = kSdsHeader; o < end;) {
            Row r;
            row_or_corrupt(s, p, o, end, r);
            bits[r.slot >> 6] |= uint64_t(1) << (r.slot & 63);
            o += r.size();
        }
        int32_t next = link_of(s, b, hget(p, kPNext), head, first);
        if (b != target) release(s, b, was);
        if (next == head) break;
        b = next;
    }
    for (int i = 0; i < 256; ++i)
        if (!(bits[i >> 6] & (uint64_t(1) << (i & 63)))) {
            block = target;
            slot = i;
            return true;
        }
    return false;
}

// Splits the physical block b of a ring so that the row at offset grow can grow: the leading
// rows of at least kSdsSplitKeep bytes stay; when that would move nothing, the growing row and
// those after it move (or, when it is the first, the rows after it).
void split_rows(SDS* s, int32_t b, int grow) {
    uint8_t* p = wr(s, b);
    int end = end_of(s, p);
    int offs[256 + 1], n = 0, grow_index = -1;
    for (int o = kSdsHeader; o < end && n < 256;) {
        Row r;
        row_or_corrupt(s, p, o, end, r);
        if (o == grow) grow_index = n;
        offs[n++] = o;
        o += r.size();
    }
    offs[n] = end;
    int keep = 0;
    while (keep < n && offs[keep] - kSdsHeader < kSdsSplitKeep) ++keep;
    if (keep >= n) keep = grow_index;
    if (keep <= 0) keep = 1;
    if (keep >= n) return;   // a lone row: nothing can move
    int32_t nb = take_block(s);
    link_after(s, b, nb, true);
    uint8_t* q = wr(s, nb);
    int moved = end - offs[keep];
    std::memcpy(q + kSdsHeader, p + offs[keep], size_t(moved));
    hset(q, kUsed, moved);
    std::memset(p + offs[keep], 0, size_t(moved));
    hset(p, kUsed, offs[keep] - kSdsHeader);
}

int32_t insert_row(SDS* s, int32_t part, const uint8_t* data, int32_t len) {
    if (len < 0 || len > kSdsMaxRowData) return -1;
    Desc d;
    if (!read_desc(s, part, d)) return -1;
    int size = row_size(len);
    int limit = kSdsArea - d.reserve;
    if (size > limit) return -1;
    int32_t block = -1, head = d.last;
    int slot = -1;
    // One budget for the walk over the logical blocks and the rings within them: a loop in
    // either is damage, found in time proportional to the file.
    Walk w(s, 3);
    if (!room_in(s, w, d.last, d.first, size, limit, block, slot)) {
        block = -1;
        int32_t lb = d.first;
        while (lb != d.last) {
            w.step();
            if (room_in(s, w, lb, d.first, size, limit, block, slot)) { head = lb; break; }
            block = -1;
            bool was = find_pin(s, lb) >= 0;
            int32_t next = link_of(s, lb, hget(rd(s, lb), kLNext), d.last, d.first);
            release(s, lb, was);
            lb = next;
        }
    }
    if (block < 0) {
        int32_t nb = take_block(s);
        uint8_t* n = wr(s, nb);
        uint8_t* last = wr(s, d.last);
        uint8_t* first = wr(s, d.first);
        int32_t tail = hget(last, kPPrev);
        uint8_t* t = wr(s, tail);
        hset(n, kChain, hget(t, kChain));
        hset(t, kChain, nb);
        hset(n, kLNext, d.first);
        hset(n, kLPrev, d.last);
        hset(n, kPNext, nb);
        hset(n, kPPrev, nb);
        hset(last, kLNext, nb);
        hset(first, kLPrev, nb);
        d.last = nb;
        write_desc(s, part, d);
        block = head = nb;
        slot = 0;
    }
    uint8_t* p = wr(s, block);
    int o = kSdsHeader + used_of(p);
    write_row_header(p, o, slot, len);
    if (len > 0) std::memcpy(p + o + (len < 128 ? 2 : 3), data, size_t(len));
    hset(p, kUsed, used_of(p) + size);
    return head * 256 + slot;
}

int update_row(SDS* s, int32_t rowid, const uint8_t* data, int32_t len) {
    if (len < 0 || len > kSdsMaxRowData) return -1;
    int size = row_size(len);
    for (int round = 0; round < 8; ++round) {
        Found f;
        if (!find_row(s, rowid, f)) return -1;
        uint8_t* p = wr(s, f.block);
        int end = end_of(s, p);
        int old = f.row.size();
        if (end - kSdsHeader + size - old > kSdsArea) {
            split_rows(s, f.block, f.off);
            continue;
        }
        int after = f.off + old;
        std::memmove(p + f.off + size, p + after, size_t(end - after));
        if (size < old) std::memset(p + end - (old - size), 0, size_t(old - size));
        write_row_header(p, f.off, f.row.slot, len);
        if (len > 0) std::memcpy(p + f.off + (len < 128 ? 2 : 3), data, size_t(len));
        hset(p, kUsed, end - kSdsHeader + size - old);
        return 0;
    }
    corrupt(s);
}

int delete_row(SDS* s, int32_t rowid) {
    Found f;
    if (!find_row(s, rowid, f)) return -1;
    uint8_t* p = wr(s, f.block);
    int end = end_of(s, p);
    int size = f.row.size();
    std::memmove(p + f.off, p + f.off + size, size_t(end - f.off - size));
    std::memset(p + end - size, 0, size_t(size));
    hset(p, kUsed, end - kSdsHeader - size);
    if (end - kSdsHeader - size == 0 && f.block != f.head) drop_block(s, f.block);
    return 0;
}

// ---- keys -------------------------------------------------------------------------------------

// Unsigned byte order, the shorter key padded with zero bytes.
int key_cmp(const uint8_t* a, int al, const uint8_t* b, int bl) {
    int n = al < bl ? al : bl;
    int c = n > 0 ? std::memcmp(a, b, size_t(n)) : 0;
    if (c != 0) return c;
    for (int i = n; i < al; ++i) if (a[i] != 0) return 1;
    for (int i = n; i < bl; ++i) if (b[i] != 0) return -1;
    return 0;
}

// The comparison a key operation uses: the slot's order, in file or in look-up (probe) mode.
struct KeyOrder {
    SDS_KEY_ORDER fn = nullptr;
    const void* ctx = nullptr;
    int probe = 0;
    int operator()(const uint8_t* a, int al, const uint8_t* b, int bl) const {
        // A key tree's end entry (the one key byte 0xFF) stays above every key in any order.
        if (fn == nullptr || (al == 1 && a[0] == 0xFF)) return key_cmp(a, al, b, bl);
        return fn(ctx, a, al, b, bl, probe);
    }
};
KeyOrder order_of(const SDS_CURSOR& c, bool probe) { return KeyOrder{c.order, c.order_ctx, probe ? 1 : 0}; }

struct Entry {
    int len;                    // entry length (key + 5)
    const uint8_t* key;
    int klen;
    uint32_t rid;
};

void parse_entry(SDS* s, const uint8_t* p, int o, int end, Entry& e) {
    e.len = p[o];
    if (e.len < 5 || o + e.len > end) corrupt(s);
    e.key = p + o + 1;
    e.klen = e.len - 5;
    e.rid = get_u32be(p + o + e.len - 4);
}

inline bool is_end_entry(const Entry& e) { return e.klen >= 1 && e.key[0] == 0xFF; }
inline bool is_tree(const SDS* s) { return s->version_offset == 1; }
inline bool is_internal(const uint8_t* p) { return hget(p, kPNext) == 0; }

void put_entry(uint8_t* p, int o, const uint8_t* key, int klen, uint32_t rid) {
    p[o] = uint8_t(klen + 5);
    if (klen > 0) std::memcpy(p + o + 1, key, size_t(klen));
    put_u32be(p + o + 1 + klen, rid);
}

// Inserts an entry at offset o of a block known to have room.
void insert_entry(SDS* s, int32_t b, int o, const uint8_t* key, int klen, uint32_t rid) {
    uint8_t* p = wr(s, b);
    int end = end_of(s, p);
    int e = klen + 5;
    std::memmove(p + o + e, p + o, size_t(end - o));
    put_entry(p, o, key, klen, rid);
    hset(p, kUsed, end - kSdsHeader + e);
}

void remove_entry(SDS* s, int32_t b, int o) {
    uint8_t* p = wr(s, b);
    int end = end_of(s, p);
    int e = p[o];
    std::memmove(p + o, p + o + e, size_t(end - o - e));
    std::memset(p + end - e, 0, size_t(e));
    hset(p, kUsed, end - kSdsHeader - e);
}

// The offset of the last entry of a block, -1 when empty.
int last_entry(SDS* s, const uint8_t* p) {
    int end = end_of(s, p), last = -1;
    for (int o = kSdsHeader; o < end;) {
        Entry e;
        parse_entry(s, p, o, end, e);
        last = o;
        o += e.len;
    }
    return last;
}

// The offset of a block's first entry that is >= key, with cmp its comparison; the block's end
// when every entry is below the key.
int first_at_or_above(SDS* s, const KeyOrder& ko, const uint8_t* p, const uint8_t* key, int klen, int& cmp) {
    int end = end_of(s, p);
    for (int o = kSdsHeader; o < end;) {
        Entry e;
        parse_entry(s, p, o, end, e);
        cmp = ko(e.key, e.klen, key, klen);
        if (cmp >= 0) return o;
        o += e.len;
    }
    return end;
}

// Copies the key of block b's last entry to out (kSdsMaxKey bytes): a copy, as changing another
// block may move the bytes. Answers its length.
int copy_last_key(SDS* s, int32_t b, uint8_t* out) {
    const uint8_t* p = rd(s, b);
    Entry e;
    parse_entry(s, p, last_entry(s, p), end_of(s, p), e);
    std::memcpy(out, e.key, size_t(e.klen));
    return e.klen;
}

// The offset of the entry of internal block p that leads to child b, -1 when none does.
int child_entry(SDS* s, const uint8_t* p, int32_t b, Entry& e) {
    int end = end_of(s, p);
    for (int o = kSdsHeader; o < end;) {
        parse_entry(s, p, o, end, e);
        if (e.rid == uint32_t(b)) return o;
        o += e.len;
    }
    return -1;
}

// Tree descent from the root to the leaf where key belongs; records the internal blocks.
int32_t descend(SDS* s, SDS_CURSOR& c, const KeyOrder& ko, int32_t root, const uint8_t* key, int klen) {
    c.depth = 0;
    int32_t b = root;
    for (;;) {
        const uint8_t* p = rd(s, b);
        if (!is_internal(p)) return b;
        if (c.depth == kSdsTreeDepth) corrupt(s);
        c.path[c.depth++] = b;
        int end = end_of(s, p);
        int32_t child = -1;
        for (int o = kSdsHeader; o < end;) {
            Entry e;
            parse_entry(s, p, o, end, e);
            child = int32_t(e.rid);
            if (ko(e.key, e.klen, key, klen) >= 0) break;
            o += e.len;
        }
        if (child <= 0 || !block_exists(s, child)) corrupt(s);
        b = child;
    }
}

// From block start along the ring: the first entry >= key. Found: block and offset, with cmp
// its comparison. Not found: block is the last block visited, off its end.
struct KeyPos {
    bool found;
    int32_t block;
    int off;
    int cmp;
};

KeyPos seek_key(SDS* s, const KeyOrder& ko, int32_t start, const uint8_t* key, int klen) {
    int32_t b = start;
    for (Walk w(s); w.more();) {
        bool was = find_pin(s, b) >= 0;
        const uint8_t* p = rd(s, b);
        int end = end_of(s, p), c = 0;
        int o = first_at_or_above(s, ko, p, key, klen, c);
        if (o < end) return KeyPos{true, b, o, c};
        int32_t next = hget(p, kPNext);
        if (next == start || next == 0) return KeyPos{false, b, end, 0};
        release(s, b, was);
        b = next;
    }
    corrupt(s);
}

int32_t key_root(SDS* s, SDS_CURSOR& c) {
    Desc d;
    if (!read_desc(s, c.partition, d)) return -1;
    c.first = d.first;
    return d.first;
}

// The leading entries of at least kSdsSplitKeep bytes: the offset where the upper half starts.
int split_point(SDS* s, const uint8_t* p) {
    int end = end_of(s, p), o = kSdsHeader, last = kSdsHeader;
    while (o < end && o - kSdsHeader < kSdsSplitKeep) {
        Entry e;
        parse_entry(s, p, o, end, e);
        last = o;
        o += e.len;
    }
    if (o >= end) o = last;   // keep at least one entry in each half
    if (o <= kSdsHeader) corrupt(s);
    return o;
}

// Moves the upper half of key block b to a new block linked after it; the new block's number.
int32_t split_keys(SDS* s, int32_t b) {
    uint8_t* p = wr(s, b);
    int end = end_of(s, p);
    int at = split_point(s, p);
    bool internal = is_tree(s) && is_internal(p);
    int32_t nb = take_block(s);
    link_after(s, b, nb, !internal);
    uint8_t* q = wr(s, nb);
    hset(q, kLNext, nb);
    hset(q, kLPrev, nb);
    std::memcpy(q + kSdsHeader, p + at, size_t(end - at));
    hset(q, kUsed, end - at);
    std::memset(p + at, 0, size_t(end - at));
    hset(p, kUsed, at - kSdsHeader);
    return nb;
}

void set_root(SDS* s, int32_t part, int32_t root) {
    Desc d;
    if (!read_desc(s, part, d)) corrupt(s);
    d.first = root;
    write_desc(s, part, d);
    for (SDS_CURSOR& c : s->cursors)
        if (c.inuse && c.partition == part) c.first = root;
}

// Tree insertion of an entry at offset o of the node at level (0 = root) of the descent path,
// splitting that node and its ancestors as needed.
void tree_insert(SDS* s, SDS_CURSOR& c, int level, int32_t b, int o, const uint8_t* key, int klen,
                 uint32_t rid) {
    const uint8_t* p = rd(s, b);
    if (end_of(s, p) + klen + 5 <= kSdsBlockSize) {
        insert_entry(s, b, o, key, klen, rid);
        return;
    }
    int at = split_point(s, p);
    int32_t nb = split_keys(s, b);
    if (o < at) insert_entry(s, b, o, key, klen, rid);
    else insert_entry(s, nb, kSdsHeader + (o - at), key, klen, rid);

    // The lower block's last key, copied: the parent's insertion may move the bytes.
    uint8_t lower_key[kSdsMaxKey];
    int lower_len = copy_last_key(s, b, lower_key);

    if (level == 0) {
        if (c.depth == kSdsTreeDepth) fail(s, "KPR key tree is too deep");
        const uint8_t* up = rd(s, nb);
        int uo = last_entry(s, up);
        Entry ue;
        parse_entry(s, up, uo, end_of(s, up), ue);
        int32_t root = take_block(s);
        uint8_t* r = wr(s, root);
        hset(r, kChain, b);
        hset(r, kLNext, root);
        hset(r, kLPrev, root);
        int ro = kSdsHeader;
        put_entry(r, ro, lower_key, lower_len, uint32_t(b));
        ro += lower_len + 5;
        put_entry(r, ro, ue.key, ue.klen, uint32_t(nb));
        ro += ue.klen + 5;
        hset(r, kUsed, ro - kSdsHeader);
        set_root(s, c.partition, root);
        return;
    }
    int32_t parent = c.path[level - 1];
    uint8_t* pp = wr(s, parent);
    Entry e;
    int po = child_entry(s, pp, b, e);
    if (po < 0) corrupt(s);
    put_u32be(pp + po + e.len - 4, uint32_t(nb));
    tree_insert(s, c, level - 1, parent, po, lower_key, lower_len, uint32_t(b));
}

constexpr uint8_t kEndEntry[6] = {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Whether an entry equal to key under the order ko stands in the partition.
bool probe_finds(SDS* s, SDS_CURSOR& c, const KeyOrder& ko, int32_t root, const uint8_t* key, int klen) {
    if (!is_tree(s)) {
        KeyPos kp = seek_key(s, ko, root, key, klen);
        return kp.found && kp.cmp == 0;
    }
    const uint8_t* r = rd(s, root);
    if (!is_internal(r) && used_of(r) == 0) return false;
    int32_t leaf = descend(s, c, ko, root, key, klen);
    const uint8_t* p = rd(s, leaf);
    int cmp = 0;
    if (first_at_or_above(s, ko, p, key, klen, cmp) < end_of(s, p)) return cmp == 0;
    KeyPos kp = seek_key(s, ko, hget(p, kPNext), key, klen);   // it may stand in a following leaf
    return kp.found && kp.cmp == 0;
}

int insert_key(SDS* s, SDS_CURSOR& c, const uint8_t* key, int klen, int32_t rid, int unique) {
    if (klen < 0 || klen > kSdsMaxKey) return -1;
    int32_t root = key_root(s, c);
    if (root < 0) return -1;
    const KeyOrder file = order_of(c, false), probe = order_of(c, true);
    // With an order of its own, keys of equal values may have other bytes: the unique check
    // asks in look-up mode first. In byte order the insertion's own seek answers it.
    if (unique && c.order != nullptr && probe_finds(s, c, probe, root, key, klen)) return 1;
    if (!is_tree(s)) {
        for (int round = 0; round < 4; ++round) {
            KeyPos kp = seek_key(s, file, root, key, klen);
            if (unique && kp.found && kp.cmp == 0) return 1;
            const uint8_t* p = rd(s, kp.block);
            if (end_of(s, p) + klen + 5 > kSdsBlockSize) {
                split_keys(s, kp.block);
                continue;
            }
            insert_entry(s, kp.block, kp.off, key, klen, uint32_t(rid));
            return 0;
        }
        corrupt(s);
    }
    uint8_t* r = rd(s, root);
    if (!is_internal(r) && used_of(r) == 0) {
        r = wr(s, root);
        std::memcpy(r + kSdsHeader, kEndEntry, sizeof kEndEntry);
        hset(r, kUsed, int(sizeof kEndEntry));
    }
    int32_t leaf = descend(s, c, file, root, key, klen);
    const uint8_t* p = rd(s, leaf);
    int cmp = 0;
    int o = first_at_or_above(s, file, p, key, klen, cmp);
    bool here = o < end_of(s, p);
    if (unique) {
        if (here && cmp == 0) return 1;
        if (!here) {
            // The first greater-or-equal entry may stand in a following leaf.
            KeyPos kp = seek_key(s, file, hget(p, kPNext), key, klen);
            if (kp.found && kp.cmp == 0) return 1;
        }
    }
    // Entries of this leaf are all below the key when none was found: it goes at the leaf's end,
    // which keeps the descent path valid for a split.
    tree_insert(s, c, c.depth, leaf, o, key, klen, uint32_t(rid));
    return 0;
}

int delete_key(SDS* s, SDS_CURSOR& c, const uint8_t* key, int klen, int32_t rid) {
    if (klen < 0 || klen > kSdsMaxKey) return -1;
    int32_t root = key_root(s, c);
    if (root < 0) return -1;
    const KeyOrder file = order_of(c, false);
    int32_t start = is_tree(s) ? descend(s, c, file, root, key, klen) : root;
    int32_t b = start;
    for (Walk w(s); w.more();) {
        bool was = find_pin(s, b) >= 0;
        const uint8_t* p = rd(s, b);
        int end = end_of(s, p);
        for (int o = kSdsHeader; o < end;) {
            Entry e;
            parse_entry(s, p, o, end, e);
            int cmp = file(e.key, e.klen, key, klen);
            if (cmp > 0 || is_end_entry(e)) return -1;
            if (cmp == 0 && e.klen == klen && e.rid == uint32_t(rid) &&
                (klen == 0 || std::memcmp(e.key, key, size_t(klen)) == 0)) {
                bool was_last = o + e.len == end;
                remove_entry(s, b, o);
                const uint8_t* q = rd(s, b);
                if (is_tree(s)) {
                    if (was_last && used_of(q) > 0 && b == start && c.depth > 0) {
                        // The parent's separator for this leaf takes the leaf's new last key,
                        // when it fits (a larger separator than needed is still correct).
                        uint8_t nk[kSdsMaxKey];
                        int nlen = copy_last_key(s, b, nk);
                        int32_t parent = c.path[c.depth - 1];
                        const uint8_t* pp = rd(s, parent);
                        Entry pe;
                        int po = child_entry(s, pp, b, pe);
                        if (po >= 0 && end_of(s, pp) - pe.len + nlen + 5 <= kSdsBlockSize) {
                            remove_entry(s, parent, po);
                            insert_entry(s, parent, po, nk, nlen, uint32_t(b));
                        }
                    }
                } else if (used_of(q) == 0 && b != root) {
                    drop_block(s, b);
                }
                return 0;
            }
            o += e.len;
        }
        int32_t next = hget(p, kPNext);
        if (next == start || next == 0) return -1;
        release(s, b, was);
        b = next;
    }
    return -1;
}

// ---- locks ------------------------------------------------------------------------------------

void settle_process() {
    if (g_sds.checked) return;
    g_sds.checked = 1;
    long max = 0;
    if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
        if (std::fscanf(f, "%ld", &max) != 1) max = 0;
        std::fclose(f);
    }
    g_sds.writer_len = (max == 0 || max > kSdsWriterRange) ? 0 : kSdsWriterRange;
}

// Locks (type F_WRLCK, waiting) or unlocks (F_UNLCK) a byte range of the store's file.
void lock_range(SDS* s, off_t start, off_t len, short type) {
    if (s->readonly) return;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    while (fcntl(s->fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &fl) != 0) {
        if (errno == EINTR) continue;
        if (type == F_UNLCK) return;
        if (errno == EDEADLK) fail(s, "KPR file lock would deadlock");
        fail(s, "Failed to lock KPR file");
    }
}

void lock_reader(SDS* s, short type) { lock_range(s, off_t(getpid()), 1, type); }
void lock_writer(SDS* s, short type) { settle_process(); lock_range(s, 0, g_sds.writer_len, type); }

uint16_t file_counter(SDS* s, bool refresh) {
    Op op(s);
    uint8_t* h = refresh ? TFSB_RefreshBuffer(s->con, s->fd, 0) : nullptr;
    if (refresh) {
        if (h == nullptr) fail(s, "Failed to read KPR file");
        TFSB_Unlock(s->con, s->fd, 0);
    }
    return get_u16be(rd(s, 0) + kHdrCounter);
}

// A scan's step to another block: one scan visits each block of its partition once, so more
// steps than the file has blocks go round a damaged link, however many calls they take.
void walked_on(SDS* s, SDS_CURSOR& c) {
    if (++c.walked > s->nblocks + 1 && c.walked > file_blocks(s) + 1) corrupt(s);
}

SDS_CURSOR* cursor(SDS* s, int slot) {
    if (slot < 0 || slot >= kSdsCursors || !s->cursors[slot].inuse) return nullptr;
    return &s->cursors[slot];
}

bool env_or_setting(SDS* s, const char* key, char* out, size_t size) {
    if (const char* e = std::getenv(key)) {
        std::snprintf(out, size, "%s", e);
        return true;
    }
    return CON_GetIniString(s->con, key, out, size) > 0;
}

SDS* new_store(CON* con, int fd, int readonly, const std::string& journal) {
    SDS* s = static_cast<SDS*>(CON_Alloc(con, sizeof(SDS)));
    s->con = con;
    s->fd = fd;
    s->readonly = readonly;
    s->locking = 1;
    Held& h = g_sds.files[fd];
    ++g_sds.files_changed;
    h = Held{};
    h.store = s;
    h.journal = journal;
    struct stat st;
    if (fstat(fd, &st) == 0) { h.dev = st.st_dev; h.ino = st.st_ino; }
    return s;
}

// ---- read leases ------------------------------------------------------------------------------

// A clock read every transaction: the coarse one is enough for a lease of milliseconds.
int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The process id without a system call each transaction; a forked child learns its own.
pid_t g_pid = 0;
void forget_pid() { g_pid = 0; }
pid_t my_pid() {
    if (g_pid == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, forget_pid);
        (void)registered;
        g_pid = getpid();
    }
    return g_pid;
}

// The store holds its reader lock as a lease (a forked child holds none of its parent's locks).
bool leased(const SDS* s) { return s->lease != 0 && s->lease_pid == int32_t(my_pid()); }

// True when no other store of this process has the store's file open: only then does nothing
// but this store change the file while its lease keeps other processes out.
// (Asked every transaction: the answer is kept until a store opens or closes.)
bool only_store(SDS* s) {
    if (s->only_asked == g_sds.files_changed) return s->only_answer != 0;
    Held* h = held_of(s->fd);
    bool only = h != nullptr;
    for (auto& [fd, o] : g_sds.files)
        if (only && fd != s->fd && o.dev == h->dev && o.ino == h->ino) only = false;
    s->only_asked = g_sds.files_changed;
    s->only_answer = only ? 1 : 0;
    return only;
}

void retake_others(dev_t dev, ino_t ino, const SDS* except);

// Gives the lease up; unlock says whether the reader byte is still to be unlocked (a writer's
// range unlocks it with its own).
void end_lease(SDS* s, bool unlock) {
    if (s->lease == 0) return;
    bool mine = leased(s);
    s->lease = 0;
    if (!mine || !unlock || s->read_depth > 0 || s->write_depth > 0) return;
    lock_reader(s, F_UNLCK);
    if (Held* h = held_of(s->fd)) retake_others(h->dev, h->ino, s);
}

// Record locks belong to the process, not to the descriptor: closing any descriptor of the file,
// or unlocking a range through one store, drops what another store of this process on the same
// file holds. Each such store takes its locks again.
void retake_others(dev_t dev, ino_t ino, const SDS* except) {
    for (auto& [fd, h] : g_sds.files) {
        SDS* o = h.store;
        if (o == nullptr || o == except || h.dev != dev || h.ino != ino) continue;
        if (!o->locking || o->readonly || o->fd < 0) continue;
        if (o->write_depth > 0) lock_writer(o, F_WRLCK);
        else if (o->read_depth > 0 || leased(o)) lock_reader(o, F_WRLCK);
    }
}

void retake_others(const SDS* s) {
    if (Held* h = held_of(s->fd)) retake_others(h->dev, h->ino, s);
}

// Closes the store's descriptor; the other stores of the file keep their locks.
void close_fd(SDS* s) {
    s->lease = 0;   // closing the descriptor drops the process's locks on the file
    Held* h = held_of(s->fd);
    dev_t dev = h ? h->dev : 0;
    ino_t ino = h ? h->ino : 0;
    g_sds.files.erase(s->fd);
    ++g_sds.files_changed;
    close(s->fd);
    s->fd = -1;
    if (h != nullptr) retake_others(dev, ino, s);
}

void drop_store(SDS* s) {
    TFSB_Close(s->con, s->fd, 0);
    TFSB_UnRegister(s->con, s->fd);
    close_fd(s);
}

void write_block(CON* con, int fd, int32_t block, const uint8_t* data) {
    if (pwrite(fd, data, kSdsBlockSize, off_t(block) * kSdsBlockSize) != kSdsBlockSize) {
        LOGMSG(con, LOG_ERR, "Failed to write to KPR file");
        CON_ODBCError(__FILE__, __LINE__, con, SQLSTATE_STORE_IO);
    }
}

// ---- rollback journal
//
// A commit writes many blocks in place; a process killed among them would leave a file that is
// neither the old state nor the new one. So before the first block is overwritten, the blocks'
// committed contents go to a journal beside the store (its path with "-journal" appended,
// created 0600 and exclusively), synced; then the blocks are written and synced, and removing
// the journal completes the commit. A journal found later belongs to a commit cut short: under
// the writer lock its blocks are written back and the file cut to its committed length, giving
// the last committed state again.
//
// Journal: {8 bytes "ORVXJNL1", u32 committed block count, u32 records, u64 checksum of the
// records}, then the records {u32 block, the block's 2048 bytes}. A journal whose length or
// checksum does not agree was itself cut short, before any block was overwritten: it is removed.

constexpr uint8_t kJournalMagic[8] = {'O', 'R', 'V', 'X', 'J', 'N', 'L', '1'};
constexpr size_t kJournalHeader = 24;
constexpr size_t kJournalRecord = 4 + kSdsBlockSize;

uint64_t journal_sum(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

bool write_all(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

bool read_all(int fd, uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        at += r;
    }
    return true;
}

// Syncs the directory of a path, so that a file made or removed there stays so.
void sync_dir(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool journal_present(const Held& h) { return !h.journal.empty() && access(h.journal.c_str(), F_OK) == 0; }

// Puts back what a journal left behind holds (the caller holds the writer lock). False when
// the file could not be restored; the journal then stays for the next try.
bool restore_journal(SDS* s, Held& h) {
    int jfd = open(h.journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (jfd < 0) return errno == ENOENT;
    struct stat st;
    std::vector<uint8_t> j;
    bool valid = fstat(jfd, &st) == 0 && size_t(st.st_size) >= kJournalHeader &&
                 size_t(st.st_size) <= kJournalHeader + size_t(kSdsMaxBlocks) * kJournalRecord;
    if (valid) {
        j.resize(size_t(st.st_size));
        valid = read_all(jfd, j.data(), j.size(), 0);
    }
    close(jfd);
    uint32_t committed = 0, records = 0;
    if (valid) {
        committed = get_u32be(j.data() + 8);
        records = get_u32be(j.data() + 12);
        valid = std::memcmp(j.data(), kJournalMagic, 8) == 0 &&
                j.size() == kJournalHeader + size_t(records) * kJournalRecord &&
                committed <= uint32_t(kSdsMaxBlocks) &&
                get_u64be(j.data() + 16) == journal_sum(j.data() + kJournalHeader, j.size() - kJournalHeader);
    }
    if (valid) {
        if (s->readonly) return false;
        for (uint32_t r = 0; r < records; ++r) {
            const uint8_t* rec = j.data() + kJournalHeader + size_t(r) * kJournalRecord;
            uint32_t b = get_u32be(rec);
            if (b >= committed) continue;
            if (!write_all(s->fd, rec + 4, kSdsBlockSize, off_t(b) * kSdsBlockSize)) return false;
        }
        struct stat fs;
        if (fstat(s->fd, &fs) == 0 && fs.st_size > off_t(committed) * kSdsBlockSize &&
            ftruncate(s->fd, off_t(committed) * kSdsBlockSize) != 0)
            return false;
        if (fsync(s->fd) != 0) return false;
        LOGMSG(s->con, LOG_WRN, "KPR file restored to its last commit from %s", h.journal.c_str());
    }
    if (unlink(h.journal.c_str()) != 0 && errno != ENOENT) return false;
    sync_dir(h.journal);
    return true;
}

// Restores the store from a journal left behind, if there is one, under the writer lock, and
// forgets what the cache held of the file. The store has no changes of its own at this point.
void recover(SDS* s) {
    Held* h = held_of(s->fd);
    if (h == nullptr || !journal_present(*h)) return;
    bool had_writer = s->write_depth > 0 && s->locking;
    if (!had_writer) lock_writer(s, F_WRLCK);
    bool ok = restore_journal(s, *h);
    if (!had_writer) {
        lock_writer(s, F_UNLCK);
        if (s->read_depth > 0 && s->locking) lock_reader(s, F_WRLCK);
        retake_others(s);
    }
    TFSB_Close(s->con, s->fd, 0);
    h->blocks.clear();
    h->appended_from = 0;
    file_blocks(s);
    if (!ok) fail(s, "Failed to restore KPR file from its journal");
}

// Zero blocks at the end of the file that no partition and no free-list entry holds were
// appended by a writer that ended before its commit (blocks are appended at once, their
// contents only at the commit). The next writer cuts them off, before it changes anything, so
// that no crash leaks space for good. Called with no change pending, under the writer lock
// where there is one.
void reclaim_tail(SDS* s) {
    if (s->readonly) return;
    int32_t n = file_blocks(s);
    if (n <= 1) return;
    static const uint8_t zeros[kSdsBlockSize] = {};
    uint8_t buf[kSdsBlockSize];
    auto is_zero = [&](int32_t b) {
        return read_all(s->fd, buf, kSdsBlockSize, off_t(b) * kSdsBlockSize) && std::memcmp(buf, zeros, kSdsBlockSize) == 0;
    };
    if (!is_zero(n - 1)) return;
    // The free list's last block is all zeros too: it must stay.
    std::vector<bool> listed(size_t(n), false);
    if (!read_all(s->fd, buf, kSdsBlockSize, 0)) return;
    int32_t b = get_u16be(buf + kHdrFree);
    for (int32_t steps = 0; b != 0 && b < n && steps < n; ++steps) {
        if (listed[size_t(b)]) break;
        listed[size_t(b)] = true;
        uint8_t link[2];
        if (!read_all(s->fd, link, 2, off_t(b) * kSdsBlockSize + kChain)) return;
        b = get_u16be(link);
    }
    int32_t k = n;
    while (k > 1 && !listed[size_t(k - 1)] && is_zero(k - 1)) --k;
    if (k == n || ftruncate(s->fd, off_t(k) * kSdsBlockSize) != 0) return;
    LOGMSG(s->con, LOG_WRN, "KPR file: %d unused blocks at its end taken back", int(n - k));
    s->nblocks = k;
}

// Writes the journal of the held blocks below the committed block count.
bool write_journal(SDS* s, Held& h, int32_t committed) {
    std::vector<int32_t> order;
    for (const auto& [b, data] : h.blocks)
        if (b < committed) order.push_back(b);
    std::vector<uint8_t> j(kJournalHeader + order.size() * kJournalRecord);
    uint8_t* rec = j.data() + kJournalHeader;
    struct stat st;
    if (fstat(s->fd, &st) != 0) return false;
    for (int32_t b : order) {
        put_u32be(rec, uint32_t(b));
        std::memset(rec + 4, 0, kSdsBlockSize);
        if (off_t(b) * kSdsBlockSize < st.st_size) {
            size_t have = size_t(std::min<off_t>(kSdsBlockSize, st.st_size - off_t(b) * kSdsBlockSize));
            if (!read_all(s->fd, rec + 4, have, off_t(b) * kSdsBlockSize)) return false;
        }
        rec += kJournalRecord;
    }
    std::memcpy(j.data(), kJournalMagic, 8);
    put_u32be(j.data() + 8, uint32_t(committed));
    put_u32be(j.data() + 12, uint32_t(order.size()));
    put_u64be(j.data() + 16, journal_sum(j.data() + kJournalHeader, j.size() - kJournalHeader));
    int jfd = open(h.journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (jfd < 0 && errno == EEXIST) {
        // Left by a commit cut short that nobody has restored yet: restore it first.
        if (!restore_journal(s, h)) return false;
        jfd = open(h.journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (jfd < 0) return false;
    bool ok = write_all(jfd, j.data(), j.size(), 0) && fsync(jfd) == 0;
    close(jfd);
    if (ok) sync_dir(h.journal);
    return ok;
}

// Writes every change since the last commit to the file: the cache's dirty pages (closing the
// file in the cache when asked), then the held blocks the cache did not have again.
int write_changes(SDS* s, bool close_cache) {
    Held* h = held_of(s->fd);
    if (h == nullptr) return close_cache ? TFSB_Close(s->con, s->fd, 1) : TFSB_Commit(s->con, s->fd);
    // The cache's dirty pages join the held blocks (the I/O function holds what it is given), so
    // that the whole change is known before the journal is written.
    int rc = close_cache ? TFSB_Close(s->con, s->fd, 1) : TFSB_Commit(s->con, s->fd);
    if (h->blocks.empty()) {
        if (rc == 0) h->appended_from = 0;
        return rc;
    }
    int32_t committed = h->appended_from > 0 ? h->appended_from : file_blocks(s);
    bool journal = !h->journal.empty() && !s->readonly;
    if (journal && !write_journal(s, *h, committed)) {
        LOGMSG(s->con, LOG_ERR, "Failed to write KPR journal %s", h->journal.c_str());
        return -1;   // nothing was overwritten: the file holds the last commit
    }
    std::vector<int32_t> order;
    order.reserve(h->blocks.size());
    for (const auto& kv : h->blocks) order.push_back(kv.first);
    std::sort(order.begin(), order.end());
    for (int32_t b : order) write_block(s->con, s->fd, b, h->blocks[b].data());
    h->blocks.clear();
    if (journal) {
        if (fsync(s->fd) != 0) {
            LOGMSG(s->con, LOG_ERR, "Failed to write to KPR file");
            return -1;   // the journal stays: the next opener restores the last commit
        }
        // The commit point: the journal's removal must itself reach the disk, or a crash could
        // bring it back and the next opener would undo a commit already reported done.
        if (unlink(h->journal.c_str()) != 0 && errno != ENOENT) {
            LOGMSG(s->con, LOG_ERR, "Failed to remove KPR journal %s", h->journal.c_str());
            return -1;   // the journal stays: the next opener restores the last commit
        }
        sync_dir(h->journal);
    }
    if (rc == 0) h->appended_from = 0;
    return rc;
}

// Forgets every change since the last commit: the cache's dirty pages (and, when blocks were
// held, the clean copies read back from them), the held blocks, and the zero blocks appended to
// the file for them, unless someone has appended after them since.
void forget_changes(SDS* s, bool whole_cache) {
    Held* h = held_of(s->fd);
    if (whole_cache || (h != nullptr && !h->blocks.empty())) TFSB_Close(s->con, s->fd, 0);
    else TFSB_Rollback(s->con, s->fd);
    if (h == nullptr) return;
    h->blocks.clear();
    if (h->appended_from > 0 && !s->readonly && file_blocks(s) == h->appended_end &&
        ftruncate(s->fd, off_t(h->appended_from) * kSdsBlockSize) == 0)
        s->nblocks = h->appended_from;
    h->appended_from = 0;
}

}  // namespace

// ---- store --------------------------------------------------------------------------------------

int SDS_IO(CON* con, int write, int32_t fd, int32_t block, uint8_t* data) {
    block &= 0xFFFFFF;
    off_t at = off_t(block) * kSdsBlockSize;
    Held* h = held_of(fd);
    if (write) {
        if (h != nullptr && !h->flushing) {
            h->blocks[block].assign(data, data + kSdsBlockSize);   // reaches the file at commit
            return 0;
        }
        write_block(con, fd, block, data);
        if (h != nullptr) h->blocks.erase(block);
        return 0;
    }
    if (h != nullptr) {
        auto it = h->blocks.find(block);
        if (it != h->blocks.end()) {
            std::memcpy(data, it->second.data(), kSdsBlockSize);
            return 0;
        }
    }
    ssize_t got = 0;
    while (got < kSdsBlockSize) {
        ssize_t n = pread(fd, data + got, size_t(kSdsBlockSize - got), at + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) {   // beyond the end of a cut file: zeros, which the walks find damaged
            std::memset(data + got, 0, size_t(kSdsBlockSize - got));
            break;
        }
        got += n;
    }
    return 0;
}

SDS* SDS_Create(CON* con, const char* path, uint16_t counter, int extra_flags) {
    if (TFSB_Of(con) == nullptr || TFSB_Of(con)->pagesize < kSdsBlockSize) return nullptr;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0600);
    if (fd < 0) return nullptr;
    fd = settle_fd(fd);
    if (TFSB_Register(con, fd, SDS_IO) != 0) {
        close(fd);
        return nullptr;
    }
    // A private file made exclusively (a connection's temporary tables) ends with its
    // connection: it needs no journal. Any other store keeps one for its commits; a journal of an
    // earlier file of the name would restore blocks of that file into this one.
    std::string journal = (extra_flags & O_EXCL) ? std::string() : std::string(path) + "-journal";
    if (!journal.empty()) unlink(journal.c_str());
    SDS* s = new_store(con, fd, 0, journal);
    static const uint8_t zeros[kSdsBlockSize] = {};
    if (pwrite(fd, zeros, kSdsBlockSize, 0) != kSdsBlockSize) {
        drop_store(s);
        return nullptr;
    }
    s->nblocks = 1;
    uint16_t version = CON_CreateMXJKPR(con) ? kSdsVersionNew : kSdsVersionOld;
    char v[16] = "";
    if (env_or_setting(s, "KPRVER", v, sizeof v) && std::strcmp(v, "2") == 0 &&
        std::strcmp(kEngineRevision, "2.7") >= 0)
        ++version;
    s->version = version;
    s->version_offset = (version == kSdsVersionOldTree || version == kSdsVersionNewTree) ? 1 : 0;
    {
        Op op(s);
        uint8_t* p = wr(s, 0);
        std::memset(p, 0, kSdsBlockSize);
        hset(p, kUsed, 16);
        p[12] = 0;
        p[13] = 6;
        put_u16be(p + kHdrVersion, version);
        put_u16be(p + kHdrCounter, counter);
        put_u16be(p + kHdrFree, 0);
        p[20] = 1;
        p[21] = 6;
    }
    if (write_changes(s, false) != 0) {
        drop_store(s);
        return nullptr;
    }
    return s;
}

SDS* SDS_Open(CON* con, const char* path) {
    if (TFSB_Of(con) == nullptr || TFSB_Of(con)->pagesize < kSdsBlockSize) return nullptr;
    int readonly = 0;
    std::string opened(path);   // the name the file was found under: its journal goes beside it
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) { fd = open(path, O_RDONLY | O_CLOEXEC); readonly = 1; }
    if (fd < 0) {
        for (char& ch : opened) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        readonly = 0;
        fd = open(opened.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) { fd = open(opened.c_str(), O_RDONLY | O_CLOEXEC); readonly = 1; }
    }
    if (fd < 0) return nullptr;
    fd = settle_fd(fd);
    if (TFSB_Register(con, fd, SDS_IO) != 0) {
        close(fd);
        return nullptr;
    }
    SDS* s = new_store(con, fd, readonly, opened + "-journal");
    // The first opener after a commit cut short puts the last committed state back before
    // anything is read.
    if (Held* h = held_of(fd); h != nullptr && journal_present(*h)) {
        try {
            recover(s);
        } catch (...) {   // not restorable here (read-only, say): nobody may read it as it is
            drop_store(s);
            return nullptr;
        }
    }
    file_blocks(s);
    uint8_t head[kSdsBlockSize] = {};
    if (s->nblocks < 1 || SDS_IO(con, 0, fd, 0, head) != 0 || head[12] != 0 || head[13] != 6) {
        drop_store(s);
        return nullptr;
    }
    uint16_t version = get_u16be(head + kHdrVersion);
    switch (version) {
        case kSdsVersionOld: case kSdsVersionNew: s->version_offset = 0; s->locking = 1; break;
        case kSdsVersionOldTree: case kSdsVersionNewTree: s->version_offset = 1; s->locking = 0; break;
        default:
            drop_store(s);
            return nullptr;
    }
    s->version = version;
    char v[16] = "";
    if (CON_GetIniString(con, "KPRLOCK", v, sizeof v) > 0) {
        if (v[0] == 'y' || v[0] == 'Y') s->locking = 1;
        else if (v[0] == 'n' || v[0] == 'N') s->locking = 0;
    }
    if (!s->locking) reclaim_tail(s);   // without transactions the opener is the next writer
    return s;
}

void SDS_Close(SDS* s) {
    if (s == nullptr || s->fd < 0) return;
    write_changes(s, true);
    TFSB_UnRegister(s->con, s->fd);
    close_fd(s);
}

int SDS_Commit(SDS* s) {
    if (s->write_depth > 0) return 0;
    return write_changes(s, false);
}

void SDS_Rollback(SDS* s) { forget_changes(s, false); }

uint16_t SDS_Version(SDS* s) { return uint16_t(s->version); }

// ---- partitions -----------------------------------------------------------------------------

int32_t SDS_NewPartition(SDS* s, int32_t reserve_units) {
    Op op(s);
    int32_t reserve = 20 * reserve_units;
    if (reserve < 0 || reserve > kSdsArea - 3) return -1;
    int32_t b = take_block(s);
    uint8_t* p = wr(s, b);
    hset(p, kLNext, b);
    hset(p, kLPrev, b);
    hset(p, kPNext, b);
    hset(p, kPPrev, b);
    uint8_t d[6];
    put_u16be(d, uint16_t(b));
    put_u16be(d + 2, uint16_t(b));
    put_u16be(d + 4, uint16_t(reserve));
    return insert_row(s, kSdsDirectory, d, 6);
}

int SDS_ErasePartition(SDS* s, int32_t partition) {
    {
        Op op(s);
        Desc d;
        if (partition <= kSdsDirectory || !read_desc(s, partition, d)) return -1;
        int32_t tail = d.first;
        for (Walk w(s); w.more();) {
            bool was = find_pin(s, tail) >= 0;
            int32_t next = hget(rd(s, tail), kChain);
            if (next == 0) break;
            release(s, tail, was);
            if (!block_exists(s, next)) corrupt(s);
            tail = next;
        }
        uint8_t* h = wr(s, 0);
        hset(wr(s, tail), kChain, get_u16be(h + kHdrFree));
        put_u16be(h + kHdrFree, uint16_t(d.first));
        delete_row(s, partition);
        for (SDS_CURSOR& c : s->cursors)
            if (c.inuse && c.partition == partition) { c.at_end = 1; c.prev_valid = 0; }
    }
    SDS_Commit(s);
    return 0;
}

int SDS_OpenPartition(SDS* s, int32_t partition) {
    Op op(s);
    Desc d;
    if (!read_desc(s, partition, d)) return -1;
    for (int i = 0; i < kSdsCursors; ++i) {
        SDS_CURSOR& c = s->cursors[i];
        if (c.inuse) continue;
        c = SDS_CURSOR{};
        c.inuse = 1;
        c.partition = partition;
        c.first = d.first;
        c.at_end = 1;
        return i;
    }
    return -1;
}

void SDS_ClosePartition(SDS* s, int slot) {
    if (SDS_CURSOR* c = cursor(s, slot)) *c = SDS_CURSOR{};
}

void SDS_SetKeyOrder(SDS* s, int slot, SDS_KEY_ORDER order, const void* ctx) {
    if (SDS_CURSOR* c = cursor(s, slot)) {
        c->order = order;
        c->order_ctx = ctx;
    }
}

int SDS_KeyBytesCompare(const uint8_t* a, int32_t al, const uint8_t* b, int32_t bl) { return key_cmp(a, al, b, bl); }

// ---- rows -------------------------------------------------------------------------------------

int32_t SDS_GetSourceRow(SDS* s, int32_t rowid, uint8_t* buffer, int32_t size) {
    Op op(s);
    Found f;
    if (!find_row(s, rowid, f)) return -1;
    int32_t n = f.row.len < size ? f.row.len : size;
    if (n > 0) std::memcpy(buffer, rd(s, f.block) + f.off + f.row.hdr, size_t(n));
    return n < 0 ? 0 : n;
}

int32_t SDS_GetRow(SDS* s, int slot, int32_t rowid, uint8_t* buffer, int32_t size) {
    if (cursor(s, slot) == nullptr) return -1;
    return SDS_GetSourceRow(s, rowid, buffer, size);
}

int32_t SDS_InsertSourceRow(SDS* s, int32_t partition, const uint8_t* data, int32_t length) {
    Op op(s);
    return insert_row(s, partition, data, length);
}

int32_t SDS_InsertRow(SDS* s, int slot, const uint8_t* data, int32_t length) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr) return -1;
    return SDS_InsertSourceRow(s, c->partition, data, length);
}

int SDS_UpdateSourceRow(SDS* s, int32_t rowid, const uint8_t* data, int32_t length) {
    Op op(s);
    return update_row(s, rowid, data, length);
}

int SDS_UpdateRow(SDS* s, int slot, int32_t rowid, const uint8_t* data, int32_t length) {
    if (cursor(s, slot) == nullptr) return -1;
    Op op(s);
    if (update_row(s, rowid, data, length) != 0) return -1;
    SDS_PositionPartition(s, slot, rowid);
    return 0;
}

int SDS_DeleteSourceRow(SDS* s, int32_t rowid) {
    Op op(s);
    return delete_row(s, rowid);
}

int SDS_DeleteRow(SDS* s, int slot, int32_t rowid) {
    if (cursor(s, slot) == nullptr) return -1;
    return SDS_DeleteSourceRow(s, rowid);
}

int SDS_PositionPartition(SDS* s, int slot, int32_t rowid) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr || c->keyscan) return -1;
    Op op(s);
    Found f;
    if (!find_row(s, rowid, f)) return -1;
    c->block = f.block;
    c->pos = f.off + f.row.size();
    c->logical = f.head;
    c->at_end = 0;
    c->prev_valid = 0;
    c->walked = 0;
    return 0;
}

int SDS_RewindPartition(SDS* s, int slot) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr) return -1;
    Op op(s);
    Desc d;
    if (!read_desc(s, c->partition, d)) return -1;
    c->keyscan = 0;
    c->first = d.first;
    c->block = c->logical = d.first;
    c->pos = kSdsHeader;
    c->at_end = 0;
    c->prev_valid = 0;
    c->walked = 0;
    return 0;
}

int32_t SDS_NextRow(SDS* s, int slot) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr || c->at_end || c->keyscan) return 0;
    Op op(s);
    for (Walk w(s); w.more();) {
        bool was = find_pin(s, c->block) >= 0;
        const uint8_t* p = rd(s, c->block);
        int end = end_of(s, p);
        if (c->pos < end) {
            Row r;
            row_or_corrupt(s, p, c->pos, end, r);
            c->prev_block = c->block;
            c->prev_pos = c->pos;
            c->prev_logical = c->logical;
            c->prev_valid = 1;
            c->pos += r.size();
            return c->logical * 256 + r.slot;
        }
        int32_t next = link_of(s, c->block, hget(p, kPNext), c->logical, c->first);
        release(s, c->block, was);
        walked_on(s, *c);
        if (next != c->logical) {
            c->block = next;
        } else {
            bool lwas = find_pin(s, c->logical) >= 0;
            int32_t nl = link_of(s, c->logical, hget(rd(s, c->logical), kLNext), c->first, c->first);
            release(s, c->logical, lwas);
            if (nl == c->first) {
                c->at_end = 1;
                return 0;
            }
            c->block = c->logical = nl;
        }
        c->pos = kSdsHeader;
    }
    corrupt(s);
}

void SDS_BackTrack(SDS* s, int slot) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr || !c->prev_valid) return;
    c->block = c->prev_block;
    c->pos = c->prev_pos;
    c->logical = c->prev_logical;
    c->at_end = 0;
    c->prev_valid = 0;
}

// ---- keys -------------------------------------------------------------------------------------

int SDS_InsertKey(SDS* s, int slot, const uint8_t* key, int32_t length, int32_t rowid, int unique) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr) return -1;
    Op op(s);
    return insert_key(s, *c, key, length, rowid, unique);
}

int SDS_DeleteKey(SDS* s, int slot, const uint8_t* key, int32_t length, int32_t rowid) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr) return -1;
    Op op(s);
    return delete_key(s, *c, key, length, rowid);
}

int SDS_StartIndex(SDS* s, int slot, const uint8_t* key, int32_t length, int exact) {
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr || length < 0 || length > kSdsMaxKey) return -1;
    Op op(s);
    int32_t root = key_root(s, *c);
    if (root < 0) return -1;
    c->keyscan = 1;
    c->at_end = 1;
    c->prev_valid = 0;
    c->walked = 0;
    const KeyOrder probe = order_of(*c, true);
    int32_t start = is_tree(s) ? descend(s, *c, probe, root, key, length) : root;
    KeyPos kp = seek_key(s, probe, start, key, length);
    if (!kp.found || (exact && kp.cmp != 0)) return 0;
    const uint8_t* p = rd(s, kp.block);
    Entry e;
    parse_entry(s, p, kp.off, end_of(s, p), e);
    if (is_end_entry(e)) return 0;
    c->block = kp.block;
    c->pos = kp.off;
    c->at_end = 0;
    return 0;
}

int32_t SDS_NextKey(SDS* s, int slot, uint8_t* key, int32_t* length) {
    if (length != nullptr) *length = 0;
    SDS_CURSOR* c = cursor(s, slot);
    if (c == nullptr || c->at_end || !c->keyscan) return 0;
    Op op(s);
    for (Walk w(s); w.more();) {
        bool was = find_pin(s, c->block) >= 0;
        const uint8_t* p = rd(s, c->block);
        int end = end_of(s, p);
        if (c->pos < end) {
            Entry e;
            parse_entry(s, p, c->pos, end, e);
            if (is_end_entry(e)) break;
            if (key != nullptr && e.klen > 0) std::memcpy(key, e.key, size_t(e.klen));
            if (length != nullptr) *length = e.klen;
            c->prev_block = c->block;
            c->prev_pos = c->pos;
            c->prev_valid = 1;
            c->pos += e.len;
            return int32_t(e.rid);
        }
        int32_t next = hget(p, kPNext);
        release(s, c->block, was);
        if (next == 0 || (!is_tree(s) && next == c->first)) break;
        walked_on(s, *c);
        c->block = next;
        c->pos = kSdsHeader;
    }
    c->at_end = 1;
    return 0;
}

int32_t SDS_ReadIndex(SDS* s, int slot, const uint8_t* key, int32_t length) {
    if (SDS_StartIndex(s, slot, key, length, 1) != 0) return 0;
    return SDS_NextKey(s, slot, nullptr, nullptr);
}

// ---- transactions -----------------------------------------------------------------------------

uint16_t SDS_BeginReadTrans(SDS* s, uint16_t seen) {
    if (!s->locking) return seen;
    if (s->read_depth++ > 0) return file_counter(s, false);
    if (s->lease != 0) {
        // Still under the lease, and no other store of this process could have written: the
        // file is as the last transaction left it.
        const bool running = leased(s) && now_ns() < s->lease_until;
        if (running && s->write_depth == 0 && only_store(s)) {
            uint16_t now = file_counter(s, false);
            if (seen == 0 || seen == now) return now;
        }
        // Otherwise the transaction starts as a fresh one and takes the lock anew; after a
        // lease that ran out, only once a writer of another process woken by the unlock has had
        // the chance to take it (a writer woken on another processor takes a moment to run: an
        // immediate relock would find it still waking and keep it out for one more lease).
        --s->read_depth;
        end_lease(s, true);
        if (!running) {
            s->plain_until = now_ns() + kSdsPlainReadsMs * 1000000;
            usleep(kSdsLeaseGapUs);
        }
        ++s->read_depth;
    }
    try {
        if (s->write_depth == 0) lock_reader(s, F_WRLCK);
        uint16_t now = file_counter(s, true);
        // A writer raises the counter before it changes anything, so a commit cut short shows
        // as a changed counter: only then can a journal be waiting (looked for on the first
        // transaction too).
        if (s->write_depth == 0 && (seen == 0 || seen != now)) {
            if (Held* h = held_of(s->fd); h != nullptr && journal_present(*h)) {
                recover(s);   // takes the writer lock for the while, then the reader byte again
                seen = 0;
                now = file_counter(s, true);
            }
        }
        if (seen != 0 && seen != now) {
            SDS_ForgetBuffers(s);
            now = file_counter(s, true);
        }
        return now;
    } catch (...) {
        --s->read_depth;
        throw;
    }
}

void SDS_EndReadTrans(SDS* s) {
    if (!s->locking || s->read_depth == 0) return;
    if (--s->read_depth == 0 && s->write_depth == 0) {
        int64_t now = now_ns();
        // The lease runs from the lock's taking, not from each transaction's end: a reader that
        // goes on reading gives the lock up at least once a lease, and then unlocks after each
        // transaction for a while, as without a hold, so that a waiting writer gets its turn
        // (a writer woken by one unlock alone may find the lock taken again).
        if (s->lease == 0) {
            if (!s->readonly && s->holds > 0 && now >= s->plain_until && only_store(s)) {
                s->lease = 1;
                s->lease_pid = int32_t(my_pid());
                s->lease_until = now + kSdsReadLeaseMs * 1000000;
                return;
            }
        } else {
            if (leased(s) && now < s->lease_until) return;
            s->plain_until = now + kSdsPlainReadsMs * 1000000;
        }
        bool ran_out = s->lease != 0;
        s->lease = 0;
        lock_reader(s, F_UNLCK);
        retake_others(s);
        if (ran_out) usleep(kSdsLeaseGapUs);   // as in SDS_BeginReadTrans
    }
}

void SDS_HoldReaderLock(SDS* s, int on) {
    if (s == nullptr) return;
    if (on) ++s->holds;
    else if (s->holds > 0 && --s->holds == 0) end_lease(s, true);
}

void SDS_ReleaseReadLeases() {
    for (auto& [fd, h] : g_sds.files)
        if (h.store != nullptr && h.store->lease != 0) end_lease(h.store, true);
}

uint16_t SDS_BeginWriteTrans(SDS* s, uint16_t seen) {
    if (!s->locking) return seen;
    if (s->write_depth > 0) {
        ++s->write_depth;
        return file_counter(s, false);
    }
    // The writer's range takes the reader byte with it, and its end unlocks both.
    end_lease(s, false);
    lock_writer(s, F_WRLCK);
    s->write_depth = 1;
    try {
        if (Held* h = held_of(s->fd); h != nullptr && journal_present(*h)) {
            recover(s);   // a writer killed inside its commit: its blocks go back first
            seen = 0;
        }
        reclaim_tail(s);
        uint16_t now = file_counter(s, true);
        if (seen != now) {
            SDS_ForgetBuffers(s);
            now = file_counter(s, true);
        }
        s->counter_before = now;
        now = now == 65535 ? 1 : uint16_t(now + 1);
        Op op(s);
        put_u16be(wr(s, 0) + kHdrCounter, now);
        Held* h = held_of(s->fd);
        int dummy = 0;
        ScopedSet<int> direct(h ? h->flushing : dummy, 1);   // the new counter goes to the file now
        if (TFSB_FlushBuffer(s->con, s->fd, 0) != 0) {
            LOGMSG(s->con, LOG_ERR, "Failed to write to KPR file");
            CON_ODBCError(__FILE__, __LINE__, s->con, SQLSTATE_STORE_IO);
        }
        return now;
    } catch (...) {
        s->write_depth = 0;
        lock_writer(s, F_UNLCK);
        if (s->read_depth > 0) lock_reader(s, F_WRLCK);
        retake_others(s);
        throw;
    }
}

void SDS_EndWriteTrans(SDS* s) {
    if (!s->locking || s->write_depth == 0) return;
    if (--s->write_depth > 0) return;
    int rc = SDS_Commit(s);
    lock_writer(s, F_UNLCK);
    // Record locks do not nest: the writer's range took the reader byte with it.
    if (s->read_depth > 0) lock_reader(s, F_WRLCK);
    retake_others(s);
    if (rc != 0) {
        LOGMSG(s->con, LOG_ERR, "Failed to write to KPR file");
        CON_ODBCError(__FILE__, __LINE__, s->con, SQLSTATE_STORE_IO);
    }
}

int SDS_CopyFile(SDS* s, int out) {
    struct stat st {};
    if (fstat(s->fd, &st) != 0) return -1;
    std::vector<uint8_t> buf(64 * 1024);
    for (off_t at = 0; at < st.st_size;) {
        const size_t n = size_t(std::min<off_t>(off_t(buf.size()), st.st_size - at));
        if (!read_all(s->fd, buf.data(), n, at)) return -1;
        // The counter the open write transaction raised is not part of the last commit.
        if (at == 0 && s->locking && s->write_depth > 0 && n >= size_t(kHdrCounter + 2))
            put_u16be(buf.data() + kHdrCounter, s->counter_before);
        if (!write_all(out, buf.data(), n, at)) return -1;
        at += off_t(n);
    }
    return 0;
}

void SDS_ForgetBuffers(SDS* s) {
    forget_changes(s, true);
    file_blocks(s);
    // Cursors keep block numbers and offsets only; their blocks are read again on the next step.
}

// ---- bootstrap ----------------------------------------------------------------------------------

void SDS_GetKPRBootStrap(SDS* s, int32_t partition) {
    std::string statement;
    std::string piece;
    std::vector<std::string> ready;
    {
        Op op(s);
        Desc d;
        if (!read_desc(s, partition, d)) return;
        int32_t b = d.first;
        for (Walk w(s); w.more() && b != 0;) {
            if (!block_exists(s, b)) corrupt(s);
            bool was = find_pin(s, b) >= 0;
            const uint8_t* p = rd(s, b);
            int end = end_of(s, p);
            for (int o = kSdsHeader; o < end;) {
                Row r;
                row_or_corrupt(s, p, o, end, r);
                const uint8_t* v = p + o + r.hdr;
                int n = r.len, i = 0;
                piece.clear();
                if (n > 0) {
                    i = v[0] == 255 ? 2 : 1;   // the column index
                    int vl = 0;
                    if (i < n) {
                        if (v[i] & 0x80) { vl = i + 1 < n ? ((v[i] & 0x7F) << 8) | v[i + 1] : 0; i += 2; }
                        else { vl = v[i]; i += 1; }
                    }
                    if (i + vl > n) corrupt(s);
                    piece.assign(reinterpret_cast<const char*>(v + i), size_t(vl));
                    size_t z = piece.find('\0');
                    if (z != std::string::npos) piece.resize(z);
                }
                if (statement.size() + piece.size() > size_t(kSdsBootStatementMax))
                    CON_Error(__FILE__, __LINE__, s->con, 0,
                              "KPRBOOTSTRAP statement longer than 5000 characters");
                statement += piece;
                if (!piece.empty() && piece.back() == ';') {
                    ready.push_back(statement);
                    statement.clear();
                }
                o += r.size();
            }
            int32_t next = hget(p, kChain);
            release(s, b, was);
            b = next;
        }
    }
    for (const std::string& text : ready) CATKER_AmendBootInfo(s->con, text.c_str());
}
