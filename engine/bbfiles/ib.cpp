// ib.cpp - index block manager (see ib.h).
#include "engine/bbfiles/ib.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "engine/bbfiles/lfs.h"
#include "head/bytes.h"

namespace {

// Hands out, frees, reads and writes the numbered blocks of one index inside a file, and edits the
// block tree built from them. IB_Prepare loads the index header into the shared state behind
// IB_Global; the block functions then work on that image, with ib_offset turning block numbers
// into file offsets. Allocation, release and a new root change the header in memory only, until
// IB_Finish writes it back. So one index is current at a time, and each IB_Prepare needs its
// IB_Finish before the next. The creation and conversion functions at the end bypass this state
// and edit header bytes directly.
IXINFO& X() { return IB_Global().ix; }

// One write at a byte offset, repeated while interrupted; the bytes moved, or -1.
long wr_at(int fd, long off, const uint8_t* buf, long n) {
    if (off < 0 || off + n - 1 > IB_FILE_LIMIT) return -1;    // the runtime could not read past it
    if (LFS_lseek(fd, off, SEEK_SET) != off) return -1;
    long done = 0;
    while (done < n) {
        ssize_t r = write(fd, buf + done, size_t(n - done));
        if (r < 0 && errno == EINTR) continue;
        // An error or a zero-byte write ends the loop with a short count, so callers compare the
        // result with the full length.
        if (r <= 0) break;
        done += r;
    }
    return done;
}

// The highest block number the index's links can hold.
long max_block() { return X().big ? 0xFEFFFF : 0xFFFE; }

// Decodes the header into the shared state. Block numbers are 16 bits wide, and only a 2048-byte
// index carrying the marker adds a third, high byte from offsets 16 to 18.
void unpack_blk0(const uint8_t* b) {
    IXINFO& x = X();
    x.entlen = get_u16be(b);
    x.initial = get_u16be(b + 4);
    x.next_initial = get_u16be(b + 6);
    x.root = get_u16be(b + 8);
    int flags = get_u16be(b + 12);
    x.blksize = (flags & 2) ? 2048 : 512;
    x.dups = flags & 1;
    x.big = x.blksize == 2048 && get_u16be(b + 14) == IB_BIG_MARKER;
    if (x.big) {
        x.initial |= long(b[16]) << 16;
        x.next_initial |= long(b[17]) << 16;
        x.root |= long(b[18]) << 16;
    }
    x.free_head = get_u32be(b + 132);
    x.extent_size = get_u32be(b + 136);
    x.blocks_used = get_u32be(b + 140);
    // Clamped so that a huge stored count cannot turn negative as an int; blk0_sound then refuses
    // it as too large.
    x.number_extents = int(get_u32be(b + 144) > 0x7FFFFFFF ? 0x7FFFFFFF : get_u32be(b + 144));
    x.serial = get_u32be(b + 404);
    x.num_indexes = get_u32be(b + 408);
    std::memset(x.extent, 0, sizeof x.extent);
    // The offset list ends at its first zero. It may run past number_extents: such offsets are
    // space already set aside, which ib_add_extent uses before growing the file.
    for (int i = 0; i < IB_MAX_EXTENTS; ++i) {
        x.extent[i] = get_u32be(b + 148 + 4 * i);
        if (x.extent[i] == 0) break;
    }
}

// Writes just the fields this manager changes; the entry length, flags and marker must already be
// in b. The initial size is stored for big indexes alone, because only their initial region can
// grow (see ib_allocate).
void pack_blk0(uint8_t* b) {
    const IXINFO& x = X();
    put_u16be(b + 6, uint16_t(x.next_initial));
    put_u16be(b + 8, uint16_t(x.root));
    if (x.big) {
        put_u16be(b + 4, uint16_t(x.initial));
        b[16] = uint8_t(x.initial >> 16);
        b[17] = uint8_t(x.next_initial >> 16);
        b[18] = uint8_t(x.root >> 16);
    }
    if (x.type == 1 || IB_Global().bbreuse) {
        put_u32be(b + 132, x.free_head);
        put_u32be(b + 412, 0);
        put_u32be(b + 416, 0);
        put_u32be(b + 404, x.serial);
    }
    if (x.type == 1) {
        put_u32be(b + 128, IB_EX_SIG);
        put_u32be(b + 136, uint32_t(x.extent_size));
        put_u32be(b + 140, uint32_t(x.blocks_used));
        put_u32be(b + 144, uint32_t(x.number_extents));
        put_u32be(b + 408, x.num_indexes);
        for (int i = 0; i < IB_MAX_EXTENTS; ++i) {
            put_u32be(b + 148 + 4 * i, x.extent[i]);
            if (x.extent[i] == 0) break;
        }
    }
}

// Sound values: what every later step relies on.
bool blk0_sound() {
    const IXINFO& x = X();
    if (x.number_extents < 0 || x.number_extents > IB_MAX_EXTENTS) return false;
    // Equal values are valid and mean that the initial region is used up.
    if (x.next_initial > x.initial) return false;
    if (x.type == 1 && x.extent_size <= 0 && x.number_extents > 0) return false;
    // blocks_used counts within the last extent only; all earlier extents are full.
    if (x.type == 1 && x.blocks_used > x.extent_size && x.number_extents > 0) return false;
    return x.root > 0;
}

// Grows the file: new space of size bytes; its offset or -1 (see IB_ExtendFile).
long do_extend(int fd, long size) {
    off_t end = LFS_lseek(fd, 0, SEEK_END);
    if (end < 0) return -1;
    long start = (long(end) + 511) / 512 * 512;
    // Offset 0 stands for "no extent" in the extent list, so space in an empty file starts at 512.
    if (start == 0) start = 512;
    size = (size + 511) / 512 * 512;
    uint8_t ctrl[512];
    bool moved = false;
    // A control block in the last 512 bytes must stay last, so the new space starts in its place
    // and the block is rewritten behind it. With end 4096 and size 8192, start is 3584, the
    // control block goes to 11776 and the file ends at 12288.
    if (end > 0 && end % 512 == 0 && LFS_read_at(fd, long(end) - 512, ctrl, 512) == 512 &&
        get_u32be(ctrl) == IB_CTRL_SIG) {
        start = long(end) - 512;
        moved = true;
    }
    long last = start + size + (moved ? 512 : 0) - 1;
    if (size <= 0 || last > IB_FILE_LIMIT) return -1;
    if (moved) {
        if (wr_at(fd, start + size, ctrl, 512) != 512) return -1;
    } else {
        uint8_t zero = 0;
        // Writing the last byte alone makes the file long enough; the gap before it reads as
        // zeros.
        if (wr_at(fd, last, &zero, 1) != 1) return -1;
    }
    return start;
}

// Adds an extent; 0, -1 none can be added.
int ib_add_extent() {
    IXINFO& x = X();
    if (x.number_extents >= IB_MAX_EXTENTS || x.extent_size <= 0) return -1;
    // A nonzero offset here is an extent recorded earlier but not yet in use, so the file need not
    // grow.
    uint32_t off = x.extent[x.number_extents];
    if (off == 0) {
        long got = IB_ExtendFile(x.fd, x.extent_size * x.blksize);
        if (got < 0) return -1;
        off = uint32_t(got);
    }
    x.extent[x.number_extents] = off;
    // Keeps the list zero-terminated, as unpack_blk0 and pack_blk0 stop at the first zero.
    if (x.number_extents + 1 < IB_MAX_EXTENTS) x.extent[x.number_extents + 1] = 0;
    ++x.number_extents;
    x.blocks_used = 0;
    return 0;
}

// Reads the free record at a chain offset: the block it names and the next offset.
int read_free(uint32_t at, long* block, uint32_t* next) {
    uint8_t rec[16];
    long n = LFS_read_at(X().fd, long(at), rec, 16);
    // A small record takes 6 bytes and a big one 12. Fewer than the 16 requested is acceptable,
    // since the block may lie at the end of the file.
    if (n < 6) return -2;
    if (get_u32be(rec) == IB_BIG_FREE) {
        if (n < 12) return -2;
        *next = get_u32be(rec + 4);
        *block = long(get_u32be(rec + 8));
    } else {
        *next = get_u32be(rec);
        *block = get_u16be(rec + 4);
    }
    // The record must name the block it sits in; anything else is a damaged chain.
    if (*block <= 0 || *block > max_block() || ib_offset(*block) != long(at)) return -2;
    return 0;
}

// Tries the sources in a fixed order: unused blocks of the initial region, then the free chain,
// then new space, which only type 1 indexes have. Gives -1 when nothing is left and -2 for a
// damaged chain. It may leave the state half changed on failure, which IB_Allocate undoes.
int ib_allocate(long* block) {
    IXINFO& x = X();
    IB_State& g = IB_Global();
    if (x.next_initial < x.initial) {
        *block = x.next_initial++;
        return 0;
    }
    if (x.type != 1 && !g.bbreuse) return -1;
    if (x.free_head != 0) {
        uint32_t next;
        int r = read_free(x.free_head, block, &next);
        if (r != 0) return r;
        x.free_head = next;
        // The serial moves with each block taken from or put on the chain, so a caller comparing
        // stamps can tell that the chain has changed.
        ++x.serial;
        return 0;
    }
    if (x.type != 1) return -1;
    if (x.big && x.offset >= 1 && x.offset <= 511) {
        // An index just after a small header grows its initial region instead of adding extents.
        if (x.extent_size <= 0) return -1;
        // The region is extended in place and block numbers stay contiguous. With offset 256,
        // initial 100 and extent_size 10, the new end is 256 + 110 * 2048 = 225536.
        long end = x.offset + (x.initial + x.extent_size) * x.blksize;
        uint8_t zero = 0;
        if (end - 1 > IB_FILE_LIMIT || wr_at(x.fd, end - 1, &zero, 1) != 1) return -1;
        x.initial += x.extent_size;
        *block = x.next_initial++;
        return 0;
    }
    // Numbers continue through the extents in order. With initial 2, extent_size 10, three extents
    // and 4 blocks used in the last, the next block is 2 * 10 + 2 + 4 = 26.
    if (x.number_extents == 0 || x.blocks_used >= x.extent_size) {
        if (ib_add_extent() != 0) return -1;
    }
    *block = long(x.number_extents - 1) * x.extent_size + x.initial + x.blocks_used;
    ++x.blocks_used;
    return 0;
}

// Where the entries start in a block. A 512-byte block has only the count and next link before
// them; a 2048-byte block also has the previous link and the two high link bytes.
int kofs() { return X().blksize == 2048 ? 8 : 4; }

}  // namespace

IB_State& IB_Global() {
    static IB_State s;
    return s;
}

// Each index begins with a header block and a root leaf, so headers lie two blocks apart, counted
// from 1: index 3 with 2048-byte blocks is at 8192. The block size comes from the header at offset
// 0 and is taken to hold for the whole file.
long IB_IndexnoOffset(int fd, int index, int* blksize) {
    uint8_t b[14];
    if (LFS_read_at(fd, 0, b, 14) != 14) return -1;
    int bs = (get_u16be(b + 12) & 2) ? 2048 : 512;
    if (blksize) *blksize = bs;
    return long(index - 1) * 2 * bs;
}

// Makes the index at offset the current one; buf needs 512 bytes. Returns -1 when the header
// cannot be read and -2 when its values are unsound. The reuse switch is saved first, so a second
// call before IB_Finish would save the altered value and lose the original.
int IB_Prepare(int fd, long offset, uint8_t* buf) {
    IB_State& g = IB_Global();
    IXINFO& x = g.ix;
    g.old_bbreuse = g.bbreuse;
    x = IXINFO{};
    x.fd = fd;
    x.offset = offset;
    if (LFS_read_at(fd, offset, buf, 512) != 512) return -1;
    // Kept so that IB_Finish can write back the leading fields that pack_blk0 does not set.
    std::memcpy(x.blk0, buf, 32);
    unpack_blk0(buf);
    if (get_u32be(buf + 128) == IB_EX_SIG) {
        x.type = 1;
        // Type 1 indexes always reuse freed blocks, so the global switch is forced on until
        // IB_Finish restores it.
        g.bbreuse = 1;
    } else {
        // Without the signature the extent fields have no meaning and are cleared. The free chain
        // and serial count only if reuse is already switched on.
        uint32_t head = x.free_head, serial = x.serial;
        x.extent_size = x.blocks_used = 0;
        x.number_extents = 0;
        x.num_indexes = 0;
        std::memset(x.extent, 0, sizeof x.extent);
        x.free_head = g.bbreuse ? head : 0;
        x.serial = g.bbreuse ? serial : 0;
    }
    return blk0_sound() ? 0 : -2;
}

// Writes the header only if something changed. The 512 bytes are built from the saved first 32
// plus the packed fields, with zeros elsewhere. A failed write returns -1 and leaves dirty set;
// the reuse switch is restored either way.
int IB_Finish() {
    IB_State& g = IB_Global();
    IXINFO& x = g.ix;
    int r = 0;
    if (x.dirty && x.fd >= 0) {
        uint8_t b[512] = {};
        std::memcpy(b, x.blk0, 32);
        pack_blk0(b);
        if (wr_at(x.fd, x.offset, b, 512) == 512) {
            x.dirty = 0;
            std::memcpy(x.blk0, b, 32);
        } else {
            r = -1;
        }
    }
    g.bbreuse = g.old_bbreuse;
    return r;
}

int IB_GetRoot(long* root) {
    *root = X().root;
    return 0;
}

// Allocates a block and makes it the root in memory. The caller still has to fill the block, and
// IB_Finish has to store the header.
int IB_NewRoot(long* root) {
    long b;
    if (IB_Allocate(&b) != 0) return -1;
    X().root = b;
    X().dirty = 1;
    *root = b;
    return 0;
}

// The central check on block numbers: -1 for any block not handed out, else its file offset. Block
// 0 is the header itself. With initial 2 and extent_size 10, block 26 gives rel 24, hence extent
// 2, position 4.
long ib_offset(long block) {
    const IXINFO& x = X();
    if (block < 0) return -1;
    if (block < x.initial) {
        if (block >= x.next_initial && block != 0) return -1;     // never handed out
        return x.offset + block * x.blksize;
    }
    if (x.extent_size <= 0) return -1;
    long rel = block - x.initial;
    long e = rel / x.extent_size, p = rel % x.extent_size;
    if (e >= x.number_extents) return -1;
    // Only the last extent can be partly used, so only there is the position compared with
    // blocks_used.
    if (e == x.number_extents - 1 && p >= x.blocks_used) return -1;
    if (x.extent[e] == 0) return -1;
    return long(x.extent[e]) + p * x.blksize;
}

int ib_seek(long block) {
    long off = ib_offset(block);
    if (off < 0 || LFS_lseek(X().fd, off, SEEK_SET) != off) return -1;
    return 0;
}

// A negative len means a whole block. Returns -11 for an invalid block or a read error, and -10
// when the file ends before len bytes.
int IB_Read(long block, uint8_t* buf, int len) {
    if (len < 0) len = X().blksize;
    long off = ib_offset(block);
    if (off < 0) return -11;
    long n = LFS_read_at(X().fd, off, buf, len);
    if (n < 0) return -11;
    return n == len ? 0 : -10;
}

// Same length rule and result codes as IB_Read, except that a failed or short write gives -10.
// IC_Remove gets exactly the byte range about to change.
int IB_Write(long block, const uint8_t* buf, int len) {
    if (len < 0) len = X().blksize;
    long off = ib_offset(block);
    if (off < 0) return -11;
    IC_Remove(X().fd, off, len);
    return wr_at(X().fd, off, buf, len) == len ? 0 : -10;
}

int IB_Allocate(long* block) {
    IXINFO& x = X();
    // Saved so that a failure leaves the image as it was.
    IXINFO saved = x;
    for (;;) {
        long b;
        int r = ib_allocate(&b);
        // The number is given up by simply asking again; a block with this number could not be
        // told from the end of the leaf chain.
        if (r == 0 && b == IB_END_LINK) continue;      // the link value meaning "none"
        if (r == 0 && (b > max_block() || b <= 0)) r = -1;
        if (r != 0) {
            x = saved;
            return r;
        }
        x.dirty = 1;
        *block = b;
        return 0;
    }
}

// Puts the block at the head of the free chain by writing a free record over its first bytes, so
// the last block freed is the first reused. The block must be released only once: a second release
// would link its record to itself.
int IB_Release(long block) {
    IXINFO& x = X();
    long off = ib_offset(block);
    if (off <= 0) return -1;
    uint8_t rec[12];
    int n;
    if (x.big) {
        put_u32be(rec, IB_BIG_FREE);
        put_u32be(rec + 4, x.free_head);
        put_u32be(rec + 8, uint32_t(block));
        n = 12;
    } else {
        put_u32be(rec, x.free_head);
        put_u16be(rec + 4, uint16_t(block));
        n = 6;
    }
    IC_Remove(x.fd, off, n);
    // The record is written before the chain head moves, so a failed write leaves the chain in
    // memory as it was.
    if (wr_at(x.fd, off, rec, n) != n) return -1;
    ++x.serial;
    x.free_head = uint32_t(off);
    x.dirty = 1;
    return 0;
}

// Tells whether n blocks can be had, without taking them. Type 1 indexes answer yes at once
// because they can add space. Otherwise the chain is walked for the shortfall: n 3 with 1 block
// left needs two readable free records.
int IB_Available(int n) {
    const IXINFO& x = X();
    if (x.type == 1) return 1;
    long left = x.initial - x.next_initial;
    if (left >= n) return 1;
    if (!IB_Global().bbreuse) return 0;
    uint32_t at = x.free_head;
    for (long need = n - left; need > 0; --need) {
        long b;
        uint32_t next;
        if (at == 0 || read_free(at, &b, &next) != 0) return 0;
        at = next;
    }
    return 1;
}

uint32_t IB_GetSerialStamp() { return X().serial; }

// Tells whether block is among the first count entries of the free chain, which are the most
// recently freed. The answer leans towards 1: a negative count gives it without looking.
int IB_DeletedBlocks(int count, long block) {
    if (!IB_Global().bbreuse && X().type != 1) return 0;
    if (count < 0) return 1;
    uint32_t at = X().free_head;
    for (int i = 0; i < count && at != 0; ++i) {
        long b;
        uint32_t next;
        if (read_free(at, &b, &next) != 0) return 1;     // unreadable: assume the worst
        if (b == block) return 1;
        at = next;
    }
    return 0;
}

int uBIG_BLOCKS() { return X().big; }
// Changes the flag in memory only, and with it the link width, the free record form and the
// highest block number. The header's marker is not touched by pack_blk0.
void uSetBigIsam() { X().big = 1; }
void uClrBigIsam() { X().big = 0; }

int IB_KeyOffset() { return kofs(); }
int IB_Count(const uint8_t* b) { return get_u16be(b); }
void IB_SetCount(uint8_t* b, int n) { put_u16be(b, uint16_t(n)); }

// A high byte of 0xFF counts as absent, so a leaf filled with 0xFF reads as 0xFFFF in both forms.
// This is why max_block stops at 0xFEFFFF. Low bytes 00 05 with high byte 1 give 65541.
long IB_NextLink(const uint8_t* b) {
    long v = get_u16be(b + 2);
    if (X().big && b[6] != 0xFF) v |= long(b[6]) << 16;
    return v;
}

void IB_SetNextLink(uint8_t* b, long v) {
    put_u16be(b + 2, uint16_t(v));
    if (X().big) b[6] = uint8_t(v >> 16);
}

// For 2048-byte blocks only; in a 512-byte block these bytes already belong to the first entry.
long IB_PrevLink(const uint8_t* b) {
    long v = get_u16be(b + 4);
    if (X().big && b[7] != 0xFF) v |= long(b[7]) << 16;
    return v;
}

void IB_SetPrevLink(uint8_t* b, long v) {
    put_u16be(b + 4, uint16_t(v));
    if (X().big) b[7] = uint8_t(v >> 16);
}

// Entries count from 1 and end with a 4-byte block number. With 14-byte entries in a 2048-byte
// block, entry 2 has it at 8 + 28 - 4 = 32. The caller must have checked k against the count.
long IB_Child(const uint8_t* b, int k) {
    const int el = X().entlen;
    return long(get_u32be(b + kofs() + k * el - 4));
}

namespace {

// Drops entry k of a block (following entries move down, the freed slot is zeroed).
void remove_key(uint8_t* b, int k) {
    const int el = X().entlen, n = IB_Count(b);
    uint8_t* at = b + kofs() + (k - 1) * el;
    std::memmove(at, at + el, size_t(n - k) * el);
    std::memset(b + kofs() + (n - 1) * el, 0, size_t(el));
    IB_SetCount(b, n - 1);
}

// At least one entry, and all entries inside the block. Checked before a block's entries are
// followed or moved, since the count comes from the file.
bool sound_block(const uint8_t* b) {
    int n = IB_Count(b);
    return n >= 1 && kofs() + long(n) * X().entlen <= X().blksize;
}

// Rewrites only the 8 header bytes of a 2048-byte leaf with a new previous link.
int set_prev_of(long block, long prev) {
    uint8_t h[8];
    if (IB_Read(block, h, 8) != 0) return -2;
    IB_SetPrevLink(h, prev);
    return IB_Write(block, h, 8) == 0 ? 0 : -2;
}

}  // namespace

// Unlinks and frees the leaf at blocks[level]. blocks and positions hold the path from the root,
// with 1-based entry positions. Returns -1 if removal is not possible here and -2 on a fault,
// which may come after some blocks were already changed. On success buf holds the next leaf, if
// there is one.
int IB_RemoveLeaf(int level, long* blocks, int* positions, uint8_t* buf) {
    IXINFO& x = X();
    if (x.type != 1 && !IB_Global().bbreuse) return -1;
    if (level < 1) return -1;                      // the root leaf always holds the end key
    if (IB_Read(blocks[level], buf, -1) != 0) return -2;
    // Taken now because buf is reused for the parent blocks.
    const long next = IB_NextLink(buf);
    if (IB_Release(blocks[level]) != 0) return -2;
    int lv = level - 1;
    // A parent whose only entry led to the removed block would become empty, so it is freed too,
    // and the climb goes on to the first parent with more entries.
    for (; lv >= 0; --lv) {
        if (IB_Read(blocks[lv], buf, -1) != 0 || !sound_block(buf)) return -2;
        if (IB_Count(buf) > 1) break;
        if (lv == 0 || IB_Release(blocks[lv]) != 0) return -2;
    }
    if (positions[lv] < 1 || positions[lv] > IB_Count(buf)) return -2;
    remove_key(buf, positions[lv]);
    if (IB_Write(blocks[lv], buf, -1) != 0) return -2;
    // The left neighbour of the removed leaf takes over its next link.
    int up = lv;
    while (up >= 0 && positions[up] < 2) --up;
    long left = -1;
    // up is the deepest level where the path did not take the first entry; the left neighbour is
    // the rightmost leaf under the entry before it. Positions 2, 1 lead to root entry 1 and then
    // to last entries downwards. Removing an entry did not shift those before it.
    if (up >= 0) {
        if (IB_Read(blocks[up], buf, -1) != 0 || !sound_block(buf) || positions[up] - 1 > IB_Count(buf))
            return -2;
        long b = IB_Child(buf, positions[up] - 1);
        // Index levels store a next link of 0 and leaves do not, which ends the descent. The depth
        // limit stops a damaged tree from looping.
        for (int depth = up + 1; depth <= IB_MAX_LEVELS; ++depth) {
            if (IB_Read(b, buf, -1) != 0 || !sound_block(buf)) return -2;
            if (IB_NextLink(buf) != 0) break;      // a leaf
            b = IB_Child(buf, IB_Count(buf));
            if (depth == IB_MAX_LEVELS) return -2;
        }
        left = b;
        IB_SetNextLink(buf, next);
        if (IB_Write(b, buf, -1) != 0) return -2;
    }
    // A leftmost leaf gone leaves the next leaf without a previous one: a link to the freed
    // block would later lead a backward walk into whatever the block has become.
    if (x.blksize == 2048 && next != IB_END_LINK && set_prev_of(next, left < 0 ? IB_END_LINK : left) != 0)
        return -2;
    if (next != IB_END_LINK && IB_Read(next, buf, -1) != 0) return -2;
    return 0;
}

// Moves the path to the next leaf through the parents, not the leaf links. It climbs to the
// deepest level with an entry left, steps there, then takes first entries down: positions 1, 3, 1
// with a full middle block become 2, 1, 1. Returns 1 with the path unchanged after the last leaf,
// else 0 with the leaf in buf.
int IB_Advance(int levels, long* blocks, int* positions, uint8_t* buf) {
    int lv = levels - 1;
    for (; lv >= 0; --lv) {
        if (IB_Read(blocks[lv], buf, -1) != 0 || !sound_block(buf)) return -2;
        if (positions[lv] < IB_Count(buf)) break;
    }
    if (lv < 0) return 1;
    ++positions[lv];
    long b = IB_Child(buf, positions[lv]);
    for (int d = lv + 1; d <= levels; ++d) {
        blocks[d] = b;
        positions[d] = 1;
        if (IB_Read(b, buf, -1) != 0) return -2;
        if (d < levels) {
            if (!sound_block(buf) || IB_NextLink(buf) != 0) return -2;
            b = IB_Child(buf, 1);
        }
    }
    return 0;
}

// Grows the file while holding a lock on its first byte, so that cooperating processes do not
// claim the same space. The lock works from the current file position, hence the seek to 0 before
// both locking and unlocking.
long IB_ExtendFile(int fd, long size) {
    IC_Close_cache(fd);
    off_t here = LFS_lseek(fd, 0, SEEK_SET);
    bool locked = here == 0 && LFS_lockf(fd, F_LOCK, 1) == 0;
    long r = do_extend(fd, size);
    if (locked && LFS_lseek(fd, 0, SEEK_SET) == 0) LFS_lockf(fd, F_ULOCK, 1);
    return r;
}

// ---- creation and conversion ----

int IB_IndexCreate(int fd, int indexes, int blksize, long extent_size, uint8_t* buf) {
    if (blksize != 512 && blksize != 2048) return -1;
    // Each index gets a header with two initial blocks, both used, and root 1, followed by that
    // root leaf. The entry length stays 0 until IB_IndexInit sets it.
    for (int i = 0; i < indexes; ++i) {
        std::memset(buf, 0, size_t(blksize));
        put_u16be(buf + 4, 2);
        put_u16be(buf + 6, 2);
        put_u16be(buf + 8, 1);
        if (blksize == 2048) {
            put_u16be(buf + 12, 2);
            put_u16be(buf + 14, IB_BIG_MARKER);
        }
        put_u32be(buf + 128, IB_EX_SIG);
        put_u32be(buf + 136, uint32_t(extent_size));
        long at = long(i) * 2 * blksize;
        if (wr_at(fd, at, buf, blksize) != blksize) return 5;
        // The leaf starts with one entry of all 0xFF bytes, the end key, and its links read as
        // "none".
        std::memset(buf, 0xFF, size_t(blksize));
        put_u16be(buf, 1);
        if (wr_at(fd, at + blksize, buf, blksize) != blksize) return 5;
    }
    return 0;
}

// Fills in the entry layout of an index made by IB_IndexCreate. A 10-byte key with duplicates in
// 2048-byte blocks gives 16-byte entries, 2040 / 16 = 127 per block, and 63 as half of that.
int IB_IndexInit(int fd, int index, int keylen, int dups, uint8_t* buf) {
    int bs;
    long off = IB_IndexnoOffset(fd, index, &bs);
    if (off < 0) return -1;
    if (LFS_read_at(fd, off, buf, 512) != 512) return 1;
    int el = keylen + 4 + ((dups && bs == 2048) ? 2 : 0);
    int usable = bs == 2048 ? bs - 8 : bs - 4;
    put_u16be(buf, uint16_t(el));
    put_u16be(buf + 2, uint16_t(usable / el));
    put_u16be(buf + 10, uint16_t(usable / el / 2));
    // The block size bit is kept, since the file's layout already depends on it.
    put_u16be(buf + 12, uint16_t((get_u16be(buf + 12) & 2) | (dups ? 1 : 0)));
    if (LFS_lseek(fd, off, SEEK_SET) != off) return 1;
    return wr_at(fd, off, buf, 512) == 512 ? 0 : 5;
}

// Converts an index without the signature to one with extents. physical_end -1 leaves the file
// size alone; otherwise the file is first grown to that size, rounded up to 512 (10000 becomes
// 10240), and never shortened. An index that already has the signature gives 6.
int IB_ExtendIndex(int fd, long offset, long extent_size, long physical_end) {
    if (physical_end != -1) {
        off_t cur = LFS_lseek(fd, 0, SEEK_END);
        if (physical_end < 0 || cur < 0 || physical_end < cur) return 1;
        long size = (physical_end + 511) / 512 * 512;
        if (size > cur) {
            uint8_t zero = 0;
            if (size - 1 > IB_FILE_LIMIT || wr_at(fd, size - 1, &zero, 1) != 1) return 2;
        }
    }
    if (LFS_lseek(fd, offset, SEEK_SET) != offset) return 1;
    uint8_t b[512];
    if (LFS_read_at(fd, offset, b, 512) != 512) return 3;
    long initial = get_u16be(b + 4), next = get_u16be(b + 6);
    if (get_u16be(b + 12) & 2 && get_u16be(b + 14) == IB_BIG_MARKER) {
        initial |= long(b[16]) << 16;
        next |= long(b[17]) << 16;
    }
    if (next > initial) return 4;
    if (get_u32be(b + 128) == IB_EX_SIG) return 6;
    // Clears everything from byte 128 on, so the index starts with no extents, an empty free chain
    // and serial 0.
    std::memset(b + 128, 0, 384);
    put_u32be(b + 128, IB_EX_SIG);
    put_u32be(b + 136, uint32_t(extent_size));
    return wr_at(fd, offset, b, 512) == 512 ? 0 : 5;
}

// Unlike IB_ExtendIndex, sets only the signature and extent size and keeps the other header bytes.
// A negative extent_size means a tenth of the initial blocks, and 4 is the minimum: 200 blocks
// give 20, 30 give 4.
int IB_FlagIsam(int fd, long offset, long extent_size) {
    uint8_t b[512];
    if (LFS_read_at(fd, offset, b, 512) != 512) return -1;
    long initial = get_u16be(b + 4);
    int bs = (get_u16be(b + 12) & 2) ? 2048 : 512;
    if (bs == 2048 && get_u16be(b + 14) == IB_BIG_MARKER) initial |= long(b[16]) << 16;
    if (extent_size < 0) extent_size = initial / 10;
    if (extent_size < 4) extent_size = 4;
    put_u32be(b + 128, IB_EX_SIG);
    put_u32be(b + 136, uint32_t(extent_size));
    if (wr_at(fd, offset, b, 512) != 512) return -1;
    // The file must cover the initial region; a byte already there may belong to a used block.
    long last = offset + initial * bs - 1;
    off_t end = LFS_lseek(fd, 0, SEEK_END);
    if (end < 0) return -1;
    if (last < long(end)) return 0;
    uint8_t zero = 0;
    return wr_at(fd, last, &zero, 1) == 1 ? 0 : -1;
}

int IB_IsIsamPlus(const uint8_t* b) { return get_u16be(b + 14) == IB_BIG_MARKER; }
int IB_IsExtended(const uint8_t* b) { return get_u32be(b + 128) == IB_EX_SIG; }

// Sets the marker and the high byte of the initial size; the caller stores the low 16 bits. For
// 70000 blocks the high byte is 1 and the low part 4464.
void IB_ZMR_CreatePlus(uint8_t* b, long blocks) {
    put_u16be(b + 14, IB_BIG_MARKER);
    b[16] = uint8_t(blocks >> 16);
    b[17] = 0;
    b[18] = 0;
}

void IB_ZMR_Init_IsamPlus(uint8_t* b) { b[17] = b[18] = 0; }
// Resets the used-block and extent counts but leaves the extent size and the offset list as they
// are.
void IB_ZMR_Init_EFS(uint8_t* b) {
    put_u32be(b + 140, 0);
    put_u32be(b + 144, 0);
}
