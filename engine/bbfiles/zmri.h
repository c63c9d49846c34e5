// zmri.h - record files of the business-language runtime, file creation, and the index lock.
// A data file holds fixed-length records; record 0 is a control header (big-endian):
//   0 status (signed 16-bit, -2 at creation), 2 first deleted record (-1 none), 6 last record
//   number used, 10 active records (at the configured position), and in SDOS files
//   14 records allocated at creation, 18 record length, 20 pattern AB CD EF 02 / 03.
// A deleted record starts with {0xEA or 0, 0, next deleted record (32-bit)}.
// The BB file layer allocates, deletes, writes and reads records here, holding the record lock
// that protects the header. No byte read from a file is trusted: a damaged header or chain gives
// error 10. No write reaches past byte 2^31 - 1: the runtime cannot read such a file.
// ZMRI_Init also creates index files (ib.h); ZMRI_KLock takes the index lock for bbi.h.
#pragma once
#include <cstdint>

constexpr uint32_t ZMRI_L_PATTERN = 0xABCDEF00;
constexpr uint32_t ZMRI_I_PATTERN = 0xABCDEF01;
constexpr uint32_t ZMRI_U_PATTERN = 0xABCDEF02;
constexpr uint32_t ZMRI_LN_PATTERN = 0xABCDEF03;
constexpr uint8_t ZMRI_DEL_MARKER = 0xEA;
constexpr int ZMRI_ACTIVE_POS = 11;              // default active-record position
constexpr int ZMRI_LOCK_ID = -2;                 // the index lock

// Guarded write at the current position: 0; 7 bad descriptor; 11 size limit or short; 8 other.
int CheckWrite(int fd, const void* buf, long n);

// Record allocation: the record number, -1 (no counter or file full), or 0 with *err set.
long ZMRI_Getrec_LFSEx(int fd, int reclen, int has_ctrl, long start, long last_allowed, int sdos_flags,
                       int clear, int isSDOS, int* err, int active_pos, int active_is_max);
long ZMRI_Getrec_LFS(int fd, int reclen, int has_ctrl, long start, long last_allowed, int sdos_flags,
                     int clear, int isSDOS, int* err);
long ZMRI_Getrec(int fd, int reclen, int has_ctrl, long start, long last_allowed, int sdos_flags, int clear,
                 int isSDOS, int* err);
// Record deletion; *err 0 or the error.
void ZMRI_DelrecEx(int fd, int reclen, int has_ctrl, long start, long recno, int check, int isKVT, int isSDOS,
                   int sdos_flags, int* err, int active_pos, int active_is_max);
void ZMRI_Delrec(int fd, int reclen, int has_ctrl, long start, long recno, int check, int isKVT, int isSDOS,
                 int sdos_flags, int* err);
// Record transfer; flags bit 0 control block, bit 1 header slot after it.
int  ZMRI_Lwrite(int fd, long start, int reclen, long recno, const void* buf, int valid, int flags);
long ZMRI_Lread(int fd, long start, int reclen, long recno, void* buf, int buflen, int flags, int* end);

// File creation: 'D'/'U' data, 'I'/'J' index; any other type only opens. The descriptor, or
// -5 permission denied, -6 other open failure, minus a CheckWrite code.
using ZMRI_OpenHook = int (*)(const char* name, int flags, int mode, int one, int devtype, int* devtype_out);
int ZMRI_Init(const char* name, int flags, int mode, long start, int type, int reclen, long maxrecs,
              int devtype, int extents, ZMRI_OpenHook hook, int isSDOS);

// Settings of the key operations.
void ZMRI_bbreuse(int flag);
void ZMRI_CheckLevel(int flag);
int  ZMRI_GetCheckLevel();

// The index lock: lock id -2 on {name, start, length}. 0 locked; 1 not had within the attempts
// (the lock manager failing counts as an attempt, so the wait is bounded).
int ZMRI_KLock(const char* name, long start, long len, int locktype, int attempts);
int ZMRI_KUnlock(int locktype);
// Whether an operation needs the index lock (op 1-5; cache: a 512-byte positioned area).
int ZMRI_AutoLock(int op, int lockit, const uint8_t* area, int cache);
