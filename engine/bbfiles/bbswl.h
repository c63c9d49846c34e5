// bbswl.h - change-capture hooks between the BB file layer and the change-capture plug-in.
// Record writes, allocations and deletions of a data source with change capture on become
// insert, update, delete and raw-write reports (swl.h). A record allocated by the file layer is
// noted in a store of 50 slots until its first write, which is then reported as an insert; any
// other write is an update. The store is process-wide and unlocked (one session per process);
// the 51st note overwrites the oldest.
#pragma once

constexpr int SWL_NEW_SLOTS = 50;

void SWL_ZMRInit();              // clears the store (change capture switched on)
void SWL_CloseAll();             // the same
void SWL_GetRec(int fd, long recno);    // notes a record just allocated
// A record write of a plain logical file: an insert when the record was noted (the note goes),
// else an update. The reporting function's result.
int  SWL_LWrite(int fd, long recno, const void* data, long reclen, const char* logical_file);
// A write to a direct (D or X) file: a raw write.
int  SWL_Write(const void* data, long reclen, const char* data_file, long offset);
// A deletion, reported with the record as it was.
int  SWL_DelRecP2(long recno, long reclen, const char* logical_file, const void* record);
