// bbf.h - the BB file layer: record positions, reads and writes of one table's data file.
// The driver calls it on a table's BBF (bb.h). Record 0 of a plain (L) file is the runtime's
// control record (zmri.h); X files are addressed by byte position; an index-only (I) table has
// no data file.
#pragma once
#include <cstdint>

#include "engine/bbfiles/bb.h"

long BBF_InitialRecno(int table_kind);          // 0 for D, 1 for L, X, I; -1 unknown kind
long BBF_GetOffset(BBF* bbf, long recno);       // byte offset of a record, -1 for kind I
int  BBF_GetRecLen(BBF* bbf, long recno);       // bytes of a record (record 0 of L: at most 14)
int  BBF_IsDeleted(BBF* bbf);                   // the record buffer: 1 deleted, 0 live, -1 unknown kind
// The last used record: L reads it from the control record (-1 when unreadable: an error, not
// "no limit"); D, a control record shorter than 10 bytes, and I answer last_record.
long BBF_LastUsed(BBF* bbf);
// BBF_LastUsed for a physical scan standing at recno: the control record is read again only
// once the scan reaches the last used record it knows.
long BBF_ScanLastUsed(BBF* bbf, long recno);
// A scan's read of a record: without locks on read up to 64 KiB are read ahead; otherwise as
// BBF_Read. Writes, allocations and deletions drop what was read ahead.
int  BBF_ScanRead(BBF* bbf, uint8_t* buffer, long recno);
// Reads a record (size 0: reclen) into buffer; the bytes read. A positive log flag logs a read
// of nothing.
int  BBF_Read(BBF* bbf, uint8_t* buffer, int size, long recno, int log);
// Writes a record, padding to reclen with zero bytes (not X); length, or the failing result.
int  BBF_Write(BBF* bbf, const uint8_t* data, int length, long recno);

// Opening and closing the data file (kind I has none).
int  BBF_Open(BBF* bbf);
int  BBF_Close(BBF* bbf);

// Locks. A time-out of n seconds gives n + 1 attempts one second apart; 0 one; negative
// attempts until granted.
int  BBF_Lock(BBF* bbf, long recno);
void BBF_UnLockData(BBF* bbf, long recno);
int  BBF_LockIndex(BBF* bbf, const DS_LOCK_RQST* requests, int count);
int  BBF_UnLock(BBF* bbf);
// The lock request of a record lock (name by BBLOCKNAME, range relative to record 0).
DS_LOCK_RQST BBF_RecordRequest(BBF* bbf, long recno);

// Record allocation and deletion (kind L; kind I answers the current record / 0; D, X -1).
// For kind L both answer -1 when a lock was not had in time (the control record's, or the new
// record's, which Getrec then frees again), other failures as their own negative or positive
// numbers.
long BBF_Getrec(BBF* bbf);
int  BBF_Delrec(BBF* bbf, long recno);

// Index walks on the current index. Start: 0 found, 1 not found, -1 bad mode. Next/Prev: the
// record number, -1 at the end, -2 Prev on link and record-number indexes. Start, Next and
// Prev answer -3 when the key routine reports a damaged or full index, a bad record number or
// a lock not had (the number kept in index_error).
int  BBF_Start(BBF* bbf, int mode);
long BBF_Next(BBF* bbf);
long BBF_Prev(BBF* bbf);
void BBF_SetNextLink(BBF* bbf);
