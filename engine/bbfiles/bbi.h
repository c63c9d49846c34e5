// bbi.h - key operations on the business-language runtime's index files, and the small API the
// BB driver uses over one open index: find, next, prev, insert and delete of keys with record
// numbers, on the block format of ib.h. Between calls the caller's position lives in the open
// index's control area (native words except where marked):
//   0 entry length (big-endian), 2 key length, 4 leaf (low 16), 6 position, 10 duplicate count,
//   12 last operation (3: positioned), 14 duplicate-count length, 16 leaf (high 16), 20 serial,
//   24 big form, 28 block size (big-endian), 30 marker 9999 (big-endian), 32 the leaf (512-byte
//   index) or the current entry (2048-byte index).
// One operation at a time per process: the key routine's state and work buffer are shared.
// After every BBI_ call BBI_LastError tells a damaged index (2), a run past the end (3), a full
// index (4), a bad record number (15) and a lock not had (16) from a plain end or miss (0).
#pragma once
#include <cstdint>

enum KOp : int { KOP_INSERT = 1, KOP_DELETE = 2, KOP_FIND = 3, KOP_NEXT = 4, KOP_PREV = 5 };

constexpr int BBI_AREA = 32;                     // control bytes ahead of the block copy
constexpr int BBI_MARKER = 9999;
constexpr int BBI_MAX_ENTRY = 132;               // entry length limit (256 for a KVT 2048-byte index)
constexpr int BBI_MAX_ENTRY_KVT = 256;

struct BBI_FILE {
    int fd = -1;                 // owned by the caller
    long Start = 0;              // 1-511: index number; otherwise byte offset of block 0
    int lockit = 0;              // take the index lock around operations
    int BlkSize = 512;
    int MaxKeyLen = 0;
    int dups = 0;
    int LastKey = 0;             // a duplicate goes after the existing ones
    int HighKey = 0;             // a next landing on the end key gives back the last real key
    int isSDOS = 0;
    int isKVT = 0;
    uint8_t* WkBuff = nullptr;   // control area + BlkSize bytes
    int LockType = 0;
    int ReUse = 0;
    char LockName[11] = {};
    unsigned char KeyFillChar = 0;
};

BBI_FILE* BBI_Open(int fd, long start, int lockit, const char* lockname, int highkey, int lastkey, int isSDOS,
                   int isKVT, int locktype, int reuse, unsigned char fillchar);
int  BBI_Close(BBI_FILE* f);
long BBI_Start(BBI_FILE* f, uint8_t* key);
long BBI_Next(BBI_FILE* f, uint8_t* key);
long BBI_Prev(BBI_FILE* f, uint8_t* key);
long BBI_Insert(BBI_FILE* f, uint8_t* key, long recno);
long BBI_Delete(BBI_FILE* f, uint8_t* key, long recno);
int  BBI_LastError();
int  BBI_Init(const char* name, int flags, int mode, long start, int type, int reclen, long count, int isSDOS);
int  BBI_Connect(int locktype);
int  BBI_Disconnect(int locktype);

long DoIndexOp(int op, BBI_FILE* f, uint8_t* key, long recno);
// The key routine: one operation on the index whose block 0 lies at offset.
long kroutine(int op, int fd, long offset, uint8_t* key, uint8_t* area, uint8_t* work, long recno, int keylen,
              int keylen2, int unused, int lastkey, int highkey, int isSDOS, int isKVT, int* err);
uint8_t* ZMRI_WorkBuff();        // the shared 4096-byte work buffer
