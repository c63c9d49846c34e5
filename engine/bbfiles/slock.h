// slock.h - record locks on business-language data files themselves (fcntl), taken by the BB
// driver besides the table locks when a data source asks for them, and the process's list of
// the locks it holds so.
// A lock is taken exclusive (succeeds only when no other process holds any lock on the range)
// and then turned into a shared lock: the runtime sees a held record while other readers still
// get in.
#pragma once
#include <sys/types.h>

// Lock types of wqt_slock.
constexpr int SLOCK_UNLOCK = 0;
constexpr int SLOCK_LOCK = 2;
constexpr int SLOCK_TEST = 5;

// The range is count * size bytes from the descriptor's current position. SLOCK_LOCK: the
// result of the shared lock after a successful exclusive one (-1 and nothing recorded when the
// exclusive lock fails); SLOCK_UNLOCK: the unlock's result, the node removed; SLOCK_TEST: the
// F_ type of a lock in the way (F_UNLCK when free) or -1; other types -2; -1 for a range that
// does not fit the file offsets.
int wqt_slock(int fd, int file_no1, int file_no2, int type, long count, long size);
int wqt_AreLocksOnFile(int file_no2, int file_no1);   // 1 when a node carries both numbers
struct SlockNode;
// The next node of the descriptor after `from` (null: from the newest), with its range.
const SlockNode* wqt_GetNextLock(int fd, off_t* pos, off_t* len, const SlockNode* from);
void wqt_FreeAllLockRecords();
