// bbi.cpp - key operations and the index API (see bbi.h).
// Keys compare bytewise, unsigned. An inner entry's key bounds its child's subtree from above
// (deletes leave it in place), so searches descend to the first inner entry not below the key
// and pass leaves whose entries are all smaller along the recorded path. Duplicates carry a
// signed 16-bit count in 2048-byte indexes that orders equal keys.
#include "engine/bbfiles/bbi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "engine/bbfiles/dslock.h"
#include "engine/bbfiles/ib.h"
#include "engine/bbfiles/lfs.h"
#include "engine/bbfiles/zmri.h"
#include "head/bytes.h"

namespace {

// Runs insert, delete, find, next and prev on index trees of 512- or 2048-byte blocks. The BBI_
// calls go through DoIndexOp, which finds and locks the index and calls kroutine; that fills a
// Ctx, and run reads block 0 and descends from the root. The position between calls lives in the
// handle's WkBuff, so a prev needs a find or next before it. Failures are thrown as KFail and end
// as a result of 0 with the number in K().err. K() and IB_Global() are shared by the open indexes,
// so operations must not overlap.
struct KState {
    uint8_t endkey[BBI_MAX_ENTRY_KVT];
    int err = 0;
    // Used in two halves: the first 2048 bytes hold the block being searched, unless the caller
    // gives a buffer, and the second a neighbouring leaf or the right half of a split.
    uint8_t work[4096];
    uint8_t scratch[2 * 2048 + BBI_MAX_ENTRY_KVT];
    KState() { std::memset(endkey, 0xFF, sizeof endkey); }
};
KState& K() {
    static KState s;
    return s;
}

// The way from the root, level 0, to the leaf at level depth. Positions count from 1; above the
// leaf, pos is the entry that was followed down.
struct Path {
    long blk[IB_MAX_LEVELS + 1];
    int pos[IB_MAX_LEVELS + 1];
    int cnt[IB_MAX_LEVELS + 1];
    int depth = 0;
};

// Thrown on a damaged index or a failed transfer, carrying the key routine's error number;
// caught at the routine's entry.
struct KFail {
    int err;
};
[[noreturn]] void fail(int err) { throw KFail{err}; }

struct Ctx {
    int op = 0;
    uint8_t* key = nullptr;
    uint8_t* area = nullptr;
    long recno = 0;
    int callerlen = 0;
    int lastkey = 0, highkey = 0, sdos = 0, kvt = 0;
    // An entry is klen key bytes, dlen bytes of duplicate count and 4 bytes of record number, or
    // of child block in inner blocks. Entries begin at ko. An entry length of 12 in a 2048-byte
    // index with duplicates makes 6 + 2 + 4.
    int bs = 512, ko = 4, el = 0, klen = 0, dlen = 0, maxent = 0, dups = 0;
    bool reuse = false;
    uint8_t target[BBI_MAX_ENTRY_KVT] = {};
    uint8_t* blk = nullptr;       // the block being searched
    Path p;

    uint8_t* ent(uint8_t* b, int k) const { return b + ko + (k - 1) * el; }
    long rec(const uint8_t* e) const { return long(get_u32be(e + el - 4)); }
    int dup(const uint8_t* e) const { return dlen ? get_i16be(e + klen) : 0; }
    int cmpkey(const uint8_t* e, const uint8_t* k) const { return std::memcmp(e, k, size_t(klen)); }
    bool is_end(const uint8_t* e) const { return std::memcmp(e, K().endkey, size_t(klen)) == 0; }
    // Rounds the caller's length up to an even number but not past the key: 5 becomes 6 when klen
    // is 6. The caller's key buffer needs room for that many bytes.
    int copylen() const { return std::min((callerlen + 1) & ~1, klen); }
};

void check_block(const Ctx& c, const uint8_t* b) {
    // ent checks no range, so the count read from the file has to fit first: with 512-byte blocks
    // and 12-byte entries 4 + 42 * 12 = 508 passes and 43 entries do not.
    int n = IB_Count(b);
    if (n > c.maxent || c.ko + long(n) * c.el > c.bs) fail(2);
}

void read_tree(const Ctx& c, long block, uint8_t* b) {
    if (block <= 0 || IB_Read(block, b, -1) != 0) fail(2);
    check_block(c, b);
}

void write_tree(long block, const uint8_t* b, int len = -1) {
    if (IB_Write(block, b, len) != 0) fail(2);
}

// Inner blocks have a zero next link. The last leaf carries IB_END_LINK instead of zero, so the
// link also tells the two kinds of block apart.
bool is_leaf(const uint8_t* b) { return IB_NextLink(b) != 0; }

// First entry (1 .. count + 1) whose key is not below key (above it when strict).
int lower_bound(const Ctx& c, uint8_t* b, const uint8_t* key, bool strict) {
    int lo = 1, hi = IB_Count(b) + 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int r = c.cmpkey(c.ent(b, mid), key);
        // Among A, B, B, C a search for B gives 2, and 4 when strict, which puts a new duplicate
        // behind its equals. A key above the last entry gives count + 1.
        if (strict ? r > 0 : r >= 0) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Descends from the root to the leaf for key, recording the path; the leaf is left in c.blk.
void descend(Ctx& c, const uint8_t* key, bool strict, bool insert) {
    long b;
    IB_GetRoot(&b);
    for (int level = 0;; ++level) {
        if (level >= IB_MAX_LEVELS) fail(2);
        read_tree(c, b, c.blk);
        const int n = IB_Count(c.blk);
        int k = lower_bound(c, c.blk, key, strict);
        c.p.blk[level] = b;
        c.p.cnt[level] = n;
        if (is_leaf(c.blk)) {
            c.p.pos[level] = k;
            c.p.depth = level;
            return;
        }
        if (n == 0) fail(2);
        // The key lies above the last bound. An insert, or a search in an index whose leaves can
        // be removed, goes on under the last child; in other cases this counts as damage.
        if (k > n) {
            if (!c.reuse && !insert) fail(2);
            k = n;
        }
        c.p.pos[level] = k;
        b = IB_Child(c.blk, k);
    }
}

// Moves a path to the next leaf (skipping empty ones); false at the end of the index.
bool advance(Ctx& c, Path& p, uint8_t* b) {
    for (;;) {
        int r = IB_Advance(p.depth, p.blk, p.pos, b);
        if (r == 1) return false;
        if (r != 0) fail(2);
        check_block(c, b);
        if (!is_leaf(b)) fail(2);
        p.cnt[p.depth] = IB_Count(b);
        if (IB_Count(b) > 0) return true;
    }
}

// Moves a path to the previous non-empty leaf, positioned at its last entry.
bool retreat(Ctx& c, Path& p, uint8_t* b) {
    for (;;) {
        // Climbs to the lowest level that has an entry to the left, steps there and goes down
        // again along the last entries. Positions 2, 1, 1 become 1 at the root and the last entry
        // on both levels below.
        int lv = p.depth - 1;
        for (; lv >= 0; --lv)
            if (p.pos[lv] > 1) break;
        if (lv < 0) return false;
        --p.pos[lv];
        read_tree(c, p.blk[lv], b);
        if (p.pos[lv] > IB_Count(b)) fail(2);
        long blk = IB_Child(b, p.pos[lv]);
        for (int d = lv + 1; d <= p.depth; ++d) {
            read_tree(c, blk, b);
            p.blk[d] = blk;
            p.cnt[d] = IB_Count(b);
            p.pos[d] = IB_Count(b);
            if (d < p.depth) {
                if (is_leaf(b) || IB_Count(b) == 0) fail(2);
                blk = IB_Child(b, IB_Count(b));
            } else if (!is_leaf(b)) {
                fail(2);
            }
        }
        if (IB_Count(b) > 0) return true;
    }
}

// After a descent: the first leaf position holding an entry not below key; false past the end.
bool settle(Ctx& c, const uint8_t* key) {
    while (c.p.pos[c.p.depth] > IB_Count(c.blk)) {
        if (!advance(c, c.p, c.blk)) return false;
        c.p.pos[c.p.depth] = lower_bound(c, c.blk, key, false);
    }
    return true;
}

int& leafpos(Ctx& c) { return c.p.pos[c.p.depth]; }
long leafblk(const Ctx& c) { return c.p.blk[c.p.depth]; }

// Leaves the position in the caller's area, where the next call picks it up. The fields have mixed
// byte orders, and cached_step, do_step and run read them the same way. The leaf's block number is
// split: 70000 goes as 4464 at offset 4 and 1 at offset 16.
void save_position(Ctx& c, int op) {
    uint8_t* a = c.area;
    const uint8_t* e = c.ent(c.blk, leafpos(c));
    put_u16be(a, uint16_t(c.el));
    put_u16le(a + 2, uint16_t(c.klen));
    put_u16le(a + 4, uint16_t(leafblk(c)));
    put_u16le(a + 6, uint16_t(leafpos(c)));
    put_u16le(a + 10, uint16_t(leafpos(c) >= 1 && leafpos(c) <= IB_Count(c.blk) ? c.dup(e) : 0));
    put_u16le(a + 12, uint16_t(op));
    put_u16le(a + 14, uint16_t(c.dlen));
    put_u16le(a + 16, uint16_t(leafblk(c) >> 16));
    put_u32le(a + 20, IB_GetSerialStamp());
    put_u16le(a + 24, uint16_t(uBIG_BLOCKS()));
    put_u16be(a + 28, uint16_t(c.bs));
    put_u16be(a + 30, BBI_MARKER);
    // A 512-byte leaf is kept whole so that cached_step can move inside it; of a larger leaf only
    // the entry is kept, and do_step has to search for it again.
    if (c.bs == 512) std::memcpy(a + BBI_AREA, c.blk, 512);
    else if (leafpos(c) >= 1 && leafpos(c) <= IB_Count(c.blk)) std::memcpy(a + BBI_AREA, e, size_t(c.el));
}

void copy_key(Ctx& c, const uint8_t* e) { std::memcpy(c.key, e, size_t(c.copylen())); }

// ---- insert ----

// The entry next to the path's leaf position in a neighbouring leaf, or null.
const uint8_t* neighbour(Ctx& c, bool forward) {
    // Works on a copy of the path and in the second half of the work buffer, so the insert's own
    // leaf and path stay as they are. The returned pointer holds until that half is used again.
    Path q = c.p;
    uint8_t* b = K().work + 2048;
    if (forward ? !advance(c, q, b) : !retreat(c, q, b)) return nullptr;
    return c.ent(b, forward ? 1 : IB_Count(b));
}

// With LastKey a new duplicate goes behind its equals and counts up from 1; without it the
// duplicate goes in front and counts down from -1, so before an entry counted -2 it gets -3. A
// count that would reach 0 or pass 32767 either way ends in error 2.
int new_dup_count(Ctx& c) {
    const int pos = leafpos(c), n = IB_Count(c.blk);
    if (c.lastkey) {
        const uint8_t* prev = pos > 1 ? c.ent(c.blk, pos - 1) : neighbour(c, false);
        if (!prev || c.cmpkey(prev, c.target) != 0) return 1;
        int v = c.dup(prev) + 1;
        if (v == 0 || v > 32767) fail(2);
        return v;
    }
    const uint8_t* next = pos <= n ? c.ent(c.blk, pos) : neighbour(c, true);
    if (!next || c.cmpkey(next, c.target) != 0) return -1;
    int v = c.dup(next) - 1;
    if (v == 0 || v < -32767) fail(2);
    return v;
}

struct Blocks {
    long b[IB_MAX_LEVELS + 2];
    int n = 0, used = 0;
    long take() {
        if (used >= n) fail(2);
        return b[used++];
    }
};

// Takes every block the split chain can need before anything is written, so a full index
// refuses the insert instead of leaving a half-split tree.
void reserve(Ctx& c, Blocks& out) {
    // A block splits when it already holds maxent - 1 entries. Each full level from the leaf up
    // needs one block, and a full root one more for the new root: with a maximum of 10, a leaf and
    // a root of 9 entries each need 3.
    int need = 0;
    int lv = c.p.depth;
    for (; lv >= 0 && c.p.cnt[lv] >= c.maxent - 1; --lv) ++need;
    if (lv < 0) ++need;
    IXINFO saved = IB_Global().ix;
    for (int i = 0; i < need; ++i) {
        int r = IB_Allocate(&out.b[i]);
        if (r != 0) {
            IB_Global().ix = saved;
            fail(r == -1 ? 4 : 2);
        }
    }
    out.n = need;
}

// Puts the new right leaf between the old one and its successor. 2048-byte leaves are also linked
// backward, so there the successor's 8-byte head is rewritten too.
void split_links(Ctx& c, uint8_t* left, uint8_t* right, long old, long nb) {
    if (!is_leaf(left)) return;
    const long next = IB_NextLink(left);
    IB_SetNextLink(right, next);
    IB_SetNextLink(left, nb);
    if (c.bs != 2048) return;
    IB_SetPrevLink(right, old);
    if (next == IB_END_LINK) return;
    uint8_t h[8];
    if (next <= 0 || IB_Read(next, h, 8) != 0) fail(2);
    IB_SetPrevLink(h, nb);
    write_tree(next, h, 8);
}

void insert_entry(Ctx& c, int level, int pos, const uint8_t* entry, Blocks& blocks) {
    uint8_t* b = c.blk;            // holds the leaf on entry
    uint8_t sep[BBI_MAX_ENTRY_KVT];
    for (bool first = true;; first = false) {
        const long old = c.p.blk[level];
        if (!first) read_tree(c, old, b);
        const int n = IB_Count(b);
        if (pos < 1 || pos > n + 1) fail(2);
        if (n < c.maxent - 1) {
            uint8_t* at = c.ent(b, pos);
            std::memmove(at + c.el, at, size_t(n - pos + 1) * c.el);
            std::memcpy(at, entry, size_t(c.el));
            IB_SetCount(b, n + 1);
            write_tree(old, b);
            return;
        }
        // All entries in order, then halves: (maximum + 1) / 2 stay.
        uint8_t* all = K().scratch;
        // With a maximum of 41, a block of 40 entries and the new one make 41: 21 stay and 20
        // move.
        const int total = n + 1, h = (c.maxent + 1) / 2;
        std::memcpy(all, c.ent(b, 1), size_t(pos - 1) * c.el);
        std::memcpy(all + (pos - 1) * c.el, entry, size_t(c.el));
        std::memcpy(all + pos * c.el, c.ent(b, pos), size_t(n - pos + 1) * c.el);
        const long nb = blocks.take();
        uint8_t* right = K().work + 2048;
        std::memset(right, 0, size_t(c.bs));
        std::memset(b + c.ko, 0, size_t(c.bs - c.ko));
        std::memcpy(b + c.ko, all, size_t(h) * c.el);
        std::memcpy(right + c.ko, all + h * c.el, size_t(total - h) * c.el);
        IB_SetCount(b, h);
        IB_SetCount(right, total - h);
        split_links(c, b, right, old, nb);
        write_tree(old, b);
        write_tree(nb, right);
        // On the upper levels entry points at sep itself, so sep may be overwritten only now,
        // after entry was copied into all.
        std::memcpy(sep, c.ent(b, h), size_t(c.el));
        put_u32be(sep + c.el - 4, uint32_t(old));
        if (level == 0) {
            uint8_t last[BBI_MAX_ENTRY_KVT];
            std::memcpy(last, c.ent(right, total - h), size_t(c.el));
            put_u32be(last + c.el - 4, uint32_t(nb));
            const long rb = blocks.take();
            std::memset(b, 0, size_t(c.bs));
            IB_SetCount(b, 2);
            std::memcpy(c.ent(b, 1), sep, size_t(c.el));
            std::memcpy(c.ent(b, 2), last, size_t(c.el));
            write_tree(rb, b);
            // The new root is known only in memory until IB_Finish records it in block 0, which
            // dirty asks for.
            IB_Global().ix.root = rb;
            IB_Global().ix.dirty = 1;
            return;
        }
        // The parent's entry for the old block now leads to the new one; the old block gets a
        // new entry before it.
        --level;
        pos = c.p.pos[level];
        read_tree(c, c.p.blk[level], b);
        if (pos < 1 || pos > IB_Count(b)) fail(2);
        // Say the parent holds M -> 5, and block 5 splits with G as its last entry, the rest going
        // to 9. M now leads to 9, and the next round inserts G -> 5 before it. The parent is
        // written first because that round reads it again.
        put_u32be(c.ent(b, pos) + c.el - 4, uint32_t(nb));
        write_tree(c.p.blk[level], b);
        entry = sep;
    }
}

long do_insert(Ctx& c) {
    const bool strict = c.dups && c.lastkey;
    descend(c, c.target, strict, true);
    const int pos = leafpos(c), n = IB_Count(c.blk);
    // In a unique index an equal key refuses the insert with 0 while the error number stays 0.
    if (!c.dups && pos <= n && c.cmpkey(c.ent(c.blk, pos), c.target) == 0) return 0;
    uint8_t e[BBI_MAX_ENTRY_KVT];
    std::memcpy(e, c.target, size_t(c.klen));
    if (c.dlen) put_i16be(e + c.klen, int16_t(new_dup_count(c)));
    put_u32be(e + c.el - 4, uint32_t(c.recno));
    Blocks blocks;
    reserve(c, blocks);
    insert_entry(c, c.p.depth, pos, e, blocks);
    // After a change the area no longer counts as a position: a following next searches from its
    // key, and a prev ends in error 2.
    put_u16le(c.area + 12, KOP_INSERT);
    return c.recno;
}

// ---- delete ----

long do_delete(Ctx& c) {
    descend(c, c.target, false, false);
    if (!settle(c, c.target)) return 0;
    // Equal keys can run over several leaves, so the loop goes on until the record number matches
    // or the key changes. In a unique index the record number is not compared.
    for (;;) {
        if (leafpos(c) > IB_Count(c.blk)) {
            if (!advance(c, c.p, c.blk)) return 0;
            leafpos(c) = 1;
        }
        const uint8_t* e = c.ent(c.blk, leafpos(c));
        if (c.cmpkey(e, c.target) != 0) return 0;
        if (!c.dups || c.rec(e) == c.recno) break;
        ++leafpos(c);
    }
    const int pos = leafpos(c), n = IB_Count(c.blk);
    const long result = c.rec(c.ent(c.blk, pos));
    // Deleting the last entry of a leaf removes the leaf from the tree only under this condition;
    // otherwise, and for a root that is a leaf, the empty leaf stays, and advance and retreat step
    // over it.
    const bool removable = IB_Global().ix.type == 1 || IB_Global().bbreuse;
    if (n > 1 || c.p.depth == 0 || !removable) {
        uint8_t* at = c.ent(c.blk, pos);
        std::memmove(at, at + c.el, size_t(n - pos) * c.el);
        std::memset(c.ent(c.blk, n), 0, size_t(c.el));
        IB_SetCount(c.blk, n - 1);
        write_tree(leafblk(c), c.blk);
    } else if (IB_RemoveLeaf(c.p.depth, c.p.blk, c.p.pos, c.blk) != 0) {
        fail(2);
    }
    put_u16le(c.area + 12, KOP_DELETE);
    put_u16le(c.area + 6, uint16_t(pos - 1));
    return result;
}

// ---- find, next, prev ----

long do_find(Ctx& c, bool implied) {
    descend(c, c.target, false, false);
    if (!settle(c, c.target)) {
        std::memset(c.key, 0xFF, size_t(c.copylen()));
        return 0;
    }
    const uint8_t* e = c.ent(c.blk, leafpos(c));
    copy_key(c, e);
    save_position(c, KOP_FIND);
    if (c.is_end(e)) return 0;
    // The sign tells an exact hit from the next greater entry: with AA = 2 and BB = 1, a search
    // for AB gives -1 and one for BB gives 1. implied drops the sign, for a next without a
    // position.
    if (c.cmpkey(e, c.target) == 0 || implied) return c.rec(e);
    return -c.rec(e);
}

// Finds the entry last returned again, searching from the root; true when it is still there
// (the leaf position is on it), else the position is on the first entry after it.
bool locate(Ctx& c, const uint8_t* entry) {
    // Searches by content, because changes since the last call may have moved the entry. Equal
    // keys are passed until the whole entry matches; with duplicate counts, a higher count already
    // shows that the entry is gone.
    descend(c, entry, false, false);
    if (!settle(c, entry)) fail(2);
    for (;;) {
        if (leafpos(c) > IB_Count(c.blk)) {
            if (!advance(c, c.p, c.blk)) fail(2);
            leafpos(c) = 1;
        }
        const uint8_t* e = c.ent(c.blk, leafpos(c));
        int r = c.cmpkey(e, entry);
        if (r > 0) return false;
        if (r == 0) {
            if (std::memcmp(e, entry, size_t(c.el)) == 0) return true;
            if (c.dlen && std::memcmp(e, entry, size_t(c.klen + c.dlen)) > 0) return false;
        }
        ++leafpos(c);
    }
}

// The key before the end key, for a next that lands on it with HighKey set.
void copy_last_real_key(Ctx& c) {
    if (leafpos(c) > 1) {
        copy_key(c, c.ent(c.blk, leafpos(c) - 1));
        return;
    }
    if (const uint8_t* prev = neighbour(c, false)) copy_key(c, prev);
}

long land(Ctx& c, bool next) {
    const uint8_t* e = c.ent(c.blk, leafpos(c));
    save_position(c, KOP_FIND);
    if (c.is_end(e)) {
        if (next && c.highkey) copy_last_real_key(c);
        else copy_key(c, e);
        return 0;
    }
    copy_key(c, e);
    return c.rec(e);
}

// A step inside the cached 512-byte leaf needs no read at all.
bool cached_step(Ctx& c, bool next, long* result) {
    uint8_t* a = c.area;
    if (get_u16be(a + 28) != 512) return false;
    uint8_t* leaf = a + BBI_AREA;
    const int el = get_u16be(a), n = IB_Count(leaf), pos = get_u16le(a + 6);
    // The area is the caller's memory, so its numbers are checked before they serve as offsets.
    // prepare has not run at this point, so the entry and key lengths come from the area too.
    if (el < 6 || el > BBI_MAX_ENTRY || 4 + long(n) * el > 512 || pos < 1 || pos > n) return false;
    const int np = next ? pos + 1 : pos - 1;
    if (np < 1 || np > n) return false;
    c.el = el;
    c.klen = get_u16le(a + 2);
    if (c.klen < 1 || c.klen > el - 4) return false;
    c.bs = 512;
    c.ko = 4;
    const uint8_t* e = c.ent(leaf, np);
    put_u16le(a + 6, uint16_t(np));
    if (c.is_end(e)) {
        if (next && c.highkey) copy_key(c, c.ent(leaf, pos));
        else copy_key(c, e);
        *result = 0;
    } else {
        copy_key(c, e);
        *result = c.rec(e);
    }
    return true;
}

long do_step(Ctx& c, bool next) {
    uint8_t entry[BBI_MAX_ENTRY_KVT];
    if (get_u16be(c.area) != c.el || get_u16be(c.area + 28) != c.bs) fail(2);
    if (c.bs == 512) {
        const uint8_t* leaf = c.area + BBI_AREA;
        const int pos = get_u16le(c.area + 6);
        if (pos < 1 || pos > IB_Count(leaf) || 4 + long(IB_Count(leaf)) * c.el > 512) fail(2);
        std::memcpy(entry, c.ent(const_cast<uint8_t*>(leaf), pos), size_t(c.el));
    } else {
        std::memcpy(entry, c.area + BBI_AREA, size_t(c.el));
    }
    const bool exact = locate(c, entry);
    if (next) {
        // When the entry has been deleted meanwhile, locate already stands on its successor, and
        // another step would leave that one out. Going back takes one step in both cases.
        if (exact) ++leafpos(c);
        if (leafpos(c) > IB_Count(c.blk)) {
            if (!advance(c, c.p, c.blk)) {
                // The leaves ran out before an end key was met; error 3 sets this apart from the
                // ordinary end, where land gives 0 without an error.
                if (!c.sdos) K().err = 3;
                return 0;
            }
            leafpos(c) = 1;
        }
    } else {
        --leafpos(c);
        if (leafpos(c) < 1 && !retreat(c, c.p, c.blk)) return 0;
    }
    return land(c, next);
}

// Reads block 0 and checks what every step relies on.
void prepare(Ctx& c, int fd, long offset) {
    uint8_t* b0 = K().work;
    if (IB_Prepare(fd, offset, b0) != 0) fail(2);
    const IXINFO& x = IB_Global().ix;
    const int flags = get_u16be(x.blk0 + 12);
    c.maxent = get_i16be(x.blk0 + 2);
    c.el = x.entlen;
    c.bs = x.blksize;
    c.dups = x.dups;
    const int limit = (c.bs == 2048 && c.kvt) ? BBI_MAX_ENTRY_KVT : BBI_MAX_ENTRY;
    if (c.sdos && c.callerlen < c.el - (flags <= 1 ? 4 : 6)) fail(2);
    if (c.el < 2 || c.el > limit || flags > 4 || c.maxent < 0) fail(2);
    c.ko = c.bs == 2048 ? 8 : 4;
    c.dlen = (c.bs == 2048 && c.dups) ? 2 : 0;
    c.klen = c.el - 4 - c.dlen;
    if (c.klen < 1 || c.maxent < 2 || c.ko + long(c.maxent) * c.el > c.bs) fail(2);
    c.reuse = x.type == 1 || IB_Global().bbreuse;
    std::memset(c.target, 0, sizeof c.target);
    std::memcpy(c.target, c.key, size_t(std::min(c.callerlen, c.klen)));
}

long run(Ctx& c, int fd, long offset) {
    const bool positioned = get_u16le(c.area + 12) == KOP_FIND;
    if ((c.op == KOP_NEXT || c.op == KOP_PREV) && positioned) {
        long r;
        if (cached_step(c, c.op == KOP_NEXT, &r)) return r;
        prepare(c, fd, offset);
        return do_step(c, c.op == KOP_NEXT);
    }
    if (c.op == KOP_PREV) fail(2);                 // no position to move from
    prepare(c, fd, offset);
    switch (c.op) {
        case KOP_INSERT:
            if (c.is_end(c.target)) return 0;
            return do_insert(c);
        case KOP_DELETE:
            if (c.is_end(c.target)) return 0;
            return do_delete(c);
        case KOP_FIND: return do_find(c, false);
        case KOP_NEXT: return do_find(c, true);
        default: fail(2);
    }
}

}  // namespace

uint8_t* ZMRI_WorkBuff() { return K().work; }

long kroutine(int op, int fd, long offset, uint8_t* key, uint8_t* area, uint8_t* work, long recno, int keylen,
              int /*keylen2*/, int /*unused*/, int lastkey, int highkey, int isSDOS, int isKVT, int* err) {
    Ctx c;
    c.op = op;
    c.key = key;
    c.area = area;
    c.recno = recno;
    c.callerlen = std::clamp(keylen, 0, BBI_MAX_ENTRY_KVT);
    c.lastkey = lastkey;
    c.highkey = highkey;
    c.sdos = isSDOS;
    c.kvt = isKVT;
    c.blk = work ? work : K().work;
    K().err = 0;
    // Until block 0 is read, nothing of an earlier operation may be written back.
    IB_State& g = IB_Global();
    g.old_bbreuse = g.bbreuse;
    g.ix.dirty = 0;
    g.ix.fd = -1;
    long result = 0;
    if (op == KOP_INSERT && (recno < 1 || recno > 2147483647L)) {
        K().err = 15;
    } else {
        try {
            result = run(c, fd, offset);
        } catch (const KFail& f) {
            K().err = f.err;
            result = 0;
        }
    }
    if (err) *err = K().err;
    return result;
}

long DoIndexOp(int op, BBI_FILE* f, uint8_t* key, long recno) {
    K().err = 0;
    if (f == nullptr || key == nullptr) {
        K().err = 2;
        return 0;
    }
    IB_Global().bbreuse = f->ReUse ? 1 : 0;
    long offset = f->Start;
    // Starts from 1 to 511 are index numbers inside the file and not byte positions; they are
    // looked up on each call.
    if (f->Start >= 1 && f->Start <= 511) {
        offset = IB_IndexnoOffset(f->fd, int(f->Start), nullptr);
        if (offset < 0) {
            K().err = 2;
            return 0;
        }
    }
    const bool lock = ZMRI_AutoLock(op, f->lockit, f->WkBuff, f->BlkSize == 512) != 0;
    if (lock && ZMRI_KLock(f->LockName, 0, 512, f->LockType, 3) != 0) {
        K().err = 16;                              // never run unlocked
        return 0;
    }
    if (f->KeyFillChar && f->MaxKeyLen > 1) {
        // Replaces the zero bytes at the key's end in the caller's own buffer: with length 6 and a
        // blank as fill, AB and four zeros become AB and four blanks. The first byte is never
        // replaced.
        int j = f->MaxKeyLen - 1;
        while (j >= 1 && key[j] == 0) --j;
        for (int i = j + 1; i < f->MaxKeyLen; ++i) key[i] = f->KeyFillChar;
    }
    int err = 0;
    long r = kroutine(op, f->fd, offset, key, f->WkBuff, ZMRI_WorkBuff(), recno, f->MaxKeyLen, f->MaxKeyLen, 0,
                      f->LastKey, f->HighKey, f->isSDOS, f->isKVT, &err);
    // Runs before the unlock, so block 0 is written while the index is still held. An error number
    // from the operation itself is kept.
    if (IB_Finish() != 0 && err == 0) {
        // The tree changed but block 0 could not record it: not a success.
        K().err = 2;
        r = 0;
    }
    if (lock) ZMRI_KUnlock(f->LockType);
    return r;
}

namespace {
long read_at(int fd, long off, uint8_t* b, long n) {
    if (LFS_lseek(fd, off, SEEK_SET) != off) return -1;
    long done = 0;
    while (done < n) {
        ssize_t r = read(fd, b + done, size_t(n - done));
        if (r <= 0) break;
        done += r;
    }
    return done;
}
}  // namespace

BBI_FILE* BBI_Open(int fd, long start, int lockit, const char* lockname, int highkey, int lastkey, int isSDOS,
                   int isKVT, int locktype, int reuse, unsigned char fillchar) {
    if (lockit == 1 && (lockname == nullptr || lockname[0] == 0)) return nullptr;
    long offset = start;
    if (start >= 1 && start <= 511) offset = IB_IndexnoOffset(fd, int(start), nullptr);
    uint8_t b[512];
    if (offset < 0 || read_at(fd, offset, b, 512) != 512) return nullptr;
    const int flags = get_u16be(b + 12);
    const int bs = (flags & 2) ? 2048 : 512;
    const int dups = flags & 1;
    // With an entry length of 12, flags 3 leave 12 - 4 - 2 = 6 key bytes and flags 0 leave 8.
    const int maxkey = get_u16be(b) - 4 - ((bs == 2048 && dups) ? 2 : 0);
    if (maxkey < 1 || maxkey > BBI_MAX_ENTRY_KVT) return nullptr;
    BBI_FILE* f = new (std::nothrow) BBI_FILE;
    if (!f) return nullptr;
    f->WkBuff = static_cast<uint8_t*>(std::calloc(size_t(bs + BBI_AREA), 1));
    if (!f->WkBuff) {
        delete f;
        return nullptr;
    }
    f->fd = fd;
    f->Start = start;
    f->lockit = lockit;
    f->BlkSize = bs;
    f->MaxKeyLen = maxkey;
    f->dups = dups;
    f->LastKey = lastkey;
    f->HighKey = highkey;
    f->isSDOS = isSDOS;
    f->isKVT = isKVT;
    f->LockType = locktype;
    f->ReUse = reuse;
    if (lockname) std::strncpy(f->LockName, lockname, 10);
    f->KeyFillChar = fillchar;
    return f;
}

// The descriptor was opened by the caller of BBI_Open and stays open.
int BBI_Close(BBI_FILE* f) {
    if (!f) return -1;
    std::free(f->WkBuff);
    delete f;
    return 0;
}

// A result of 0 can mean the end, a refused insert or an error; BBI_LastError tells an error from
// the others, and the next call resets it.
long BBI_Start(BBI_FILE* f, uint8_t* key) { return DoIndexOp(KOP_FIND, f, key, 0); }
long BBI_Next(BBI_FILE* f, uint8_t* key) { return DoIndexOp(KOP_NEXT, f, key, 0); }
long BBI_Prev(BBI_FILE* f, uint8_t* key) { return DoIndexOp(KOP_PREV, f, key, 0); }
long BBI_Insert(BBI_FILE* f, uint8_t* key, long recno) { return DoIndexOp(KOP_INSERT, f, key, recno); }
long BBI_Delete(BBI_FILE* f, uint8_t* key, long recno) { return DoIndexOp(KOP_DELETE, f, key, recno); }
int BBI_LastError() { return K().err; }

int BBI_Init(const char* name, int flags, int mode, long start, int type, int reclen, long count, int isSDOS) {
    int fd = ZMRI_Init(name, flags, mode, start, type, reclen, count, 0, 0, nullptr, isSDOS);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int BBI_Connect(int locktype) { return DS_LOCK_Connect(locktype, nullptr) == DS_LOCK_FAIL ? -1 : 0; }
int BBI_Disconnect(int locktype) {
    DS_LOCK_Disconnect(locktype);
    return 0;
}
