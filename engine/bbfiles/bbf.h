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
// Reads a record (size 0: reclen) into buffer; the bytes read. A positive log flag logs a read
// of nothing.
int  BBF_Read(BBF* bbf, uint8_t* buffer, int size, long recno, int log);
// Writes a record, padding to reclen with zero bytes (not X); length, or the failing result.
int  BBF_Write(BBF* bbf, const uint8_t* data, int length, long recno);
