// ib.h - the block manager of the business-language runtime's index files.
// An index file holds one or more B-trees of 512- or 2048-byte blocks; each starts with a header
// block (block 0) whose image this module keeps for the one index operation running in this
// process. The key operations (bbi.h) read, write, allocate and free tree blocks through it;
// creation and conversion of index files live here too. Every byte position is the runtime's:
// its programs read and change the same files in place.
// Block 0: 0 entry length, 2 maximum entries, 4 initial blocks, 6 next initial block, 8 root,
//   10 half block, 12 flags (bit 0 duplicates, bit 1 2048-byte blocks), 14 big marker 12345,
//   16-18 bits 16-23 of initial, next initial and root (big form), 20 pattern AB CD EF 01;
//   128 extent block: signature 93 24 C0 B9, 132 free chain head (byte offset), 136 extent size,
//   140 blocks used in the last extent, 144 extents, 148 extent offsets [64], 404 serial,
//   408 number of indexes, 412 and 416 zero. All big-endian.
// Tree block: 0 count, 2 next (low 16), 512-byte entries from 4; 2048-byte: 4 previous (low 16),
//   6 and 7 bits 16-23 of next and previous (big form, 0xFF reads as 0), entries from 8.
// No byte read from a file is trusted: counts, lengths, links and chain heads are checked, and a
// damaged index gives an error, never an access outside a buffer.
#pragma once
#include <cstdint>

constexpr int IB_MAX_EXTENTS = 64;
constexpr uint32_t IB_EX_SIG = 0x9324C0B9;        // extensible index
constexpr int IB_BIG_MARKER = 12345;              // 24-bit block numbers (2048-byte blocks)
constexpr uint32_t IB_CTRL_SIG = 0xA5E18490;      // control block at the end of an extended data file
constexpr uint32_t IB_BIG_FREE = 0xFFFFFFFE;      // first word of a big-form free record
constexpr long IB_END_LINK = 0xFFFF;              // next/previous link: none
constexpr int IB_MAX_LEVELS = 24;
constexpr long IB_FILE_LIMIT = 0x7FFFFFFFL;       // last byte a file may hold (no large files)

// The image of the current index's block 0 (all values as decoded).
struct IXINFO {
    int type = 0;                  // 1 = extensible
    int fd = -1;
    uint8_t blk0[32] = {};         // the first 32 bytes as read
    int dirty = 0;
    long offset = 0;               // byte offset of block 0
    int entlen = 0;
    int blksize = 512;
    int dups = 0;
    int big = 0;
    long root = 0;
    long initial = 0;              // blocks of the initial region
    long next_initial = 0;         // first never-used block of the initial region
    uint32_t free_head = 0;        // byte offset of the first free block, 0 when none
    long extent_size = 0;
    long blocks_used = 0;
    int number_extents = 0;
    uint32_t extent[IB_MAX_EXTENTS] = {};
    uint32_t serial = 0;
    uint32_t num_indexes = 0;
};

struct IB_State {
    IXINFO ix;
    int bbreuse = 0;               // block reuse on
    int old_bbreuse = 0;           // its value before the current operation
};
IB_State& IB_Global();

// Offset of index n's block 0 (n from 1); stores the file's block size. -1 when the first 14
// bytes cannot be read.
long IB_IndexnoOffset(int fd, int index, int* blksize);

// One operation.
int  IB_Prepare(int fd, long offset, uint8_t* buf512);   // 0; -1 read failed; -2 damaged block 0
int  IB_Finish();                                        // 0, or -1 (the image stays dirty)
int  IB_GetRoot(long* root);
int  IB_NewRoot(long* root);                             // 0, or -1 when no block is free
int  IB_Read(long block, uint8_t* buf, int len);         // len -1: one block; 0, -10 short, -11 no address
int  IB_Write(long block, const uint8_t* buf, int len);
int  ib_seek(long block);                                // 0 or -1
// 0; -1 index full; -2 damaged free chain or extent table.
int  IB_Allocate(long* block);
int  IB_Release(long block);                             // 0, or -1 on a seek or write failure
int  IB_Available(int n);                                // 1 or 0
uint32_t IB_GetSerialStamp();
int  IB_DeletedBlocks(int count, long block);            // 1: the block may have been freed
long ib_offset(long block);                              // byte offset, -1 when unaddressable

// Tree maintenance over a search path (level 0 the root, `level` the leaf).
// Removes the empty leaf at `level`; the buffer is left holding the leaf that followed it.
// 0; -1 not allowed (plain index without reuse); -2 a block could not be read or written.
int  IB_RemoveLeaf(int level, long* blocks, int* positions, uint8_t* buf);
// Moves the path to the next leaf; the buffer holds it. 0; 1 at the end; -2 on failure.
int  IB_Advance(int levels, long* blocks, int* positions, uint8_t* buf);

int  uBIG_BLOCKS();
void uSetBigIsam();
void uClrBigIsam();

// Tree block headers (of the current index's form).
int  IB_KeyOffset();                                     // 4 or 8
int  IB_Count(const uint8_t* b);
void IB_SetCount(uint8_t* b, int n);
long IB_NextLink(const uint8_t* b);
void IB_SetNextLink(uint8_t* b, long v);
long IB_PrevLink(const uint8_t* b);                      // 2048-byte blocks only
void IB_SetPrevLink(uint8_t* b, long v);
long IB_Child(const uint8_t* b, int k);                  // 32-bit number of entry k (from 1)

// Creation and conversion.
int  IB_IndexCreate(int fd, int indexes, int blksize, long extent_size, uint8_t* buf);
int  IB_IndexInit(int fd, int index, int keylen, int dups, uint8_t* buf);
int  IB_ExtendIndex(int fd, long offset, long extent_size, long physical_end);
int  IB_FlagIsam(int fd, long offset, long extent_size);
int  IB_IsIsamPlus(const uint8_t* blk0);
int  IB_IsExtended(const uint8_t* blk0);
void IB_ZMR_CreatePlus(uint8_t* blk0, long blocks);
void IB_ZMR_Init_IsamPlus(uint8_t* blk0);
void IB_ZMR_Init_EFS(uint8_t* blk0);
// Grows the file by size bytes (rounded up to 512) under the lockf lock on byte 0, moving an
// extended data file's control block to the new end; the offset of the new space, or -1.
long IB_ExtendFile(int fd, long size);
