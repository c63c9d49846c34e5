// dslock.h - one lock interface for the BB driver over the runtime's lock managers.
// The data source's lock type picks the manager: the shared-memory lock table with its file
// control table (WQT keys, ZMR keys, ZMR large-file keys), the KVT lock-server client, none
// (every call succeeds) or not set (every call fails). Failures return -1000 (-1002 for an
// unknown type) and leave their code for DS_LOCK_Error.
#pragma once
#include <sys/stat.h>

enum LOCKTYPE : int {
    DS_LOCK_WQT = 0,
    DS_LOCK_KVT = 1,
    DS_LOCK_ZMR = 2,
    DS_LOCK_NONE = 3,
    DS_LOCK_NOTSET = 4,
    DS_LOCK_ZMR_LFS = 5,
};

// Codes.
constexpr int DS_LOCK_FAIL = -1000;            // "General failure"
constexpr int DS_LOCK_EUNKNOWN = -1002;        // "Unknown lock manager"
constexpr int DS_LOCK_ECONNECT = -1003;
constexpr int DS_LOCK_EDISCONNECT = -1004;
constexpr int DS_LOCK_EUNLOCKSEQ = -1005;
constexpr int DS_LOCK_ELOCKS = -1006;
constexpr int DS_LOCK_EIDUSED = -1007;
constexpr int DS_LOCK_ESHARED = -1008;
constexpr int DS_LOCK_EUNLOCK = -1009;
constexpr int DS_LOCK_EMAPDEV = -1010;
constexpr int DS_LOCK_EOPEN = -1011;
constexpr int DS_LOCK_EFILELOCK = -1012;
constexpr int DS_LOCK_EFILEUNLOCK = -1013;
constexpr int DS_LOCK_ENOJOB = -1014;          // "No free job number"
constexpr int DS_LOCK_MAX_ID = 32765;          // the index lock's -2 is 32766 in a KVT record

// One record-range request; at most 10 characters of the name count.
struct DS_LOCK_RQST {
    const char* filename;
    long start;
    int len;
};

int DS_LOCK_Connect(int type, int (*abort_routine)(int));
int DS_LOCK_Disconnect(int type);
int DS_LOCK_Lock(int type, int count, const DS_LOCK_RQST* requests);   // first id, or -1000
int DS_LOCK_LockFullIF(int type, int lock_id, int timeout, const DS_LOCK_RQST* request);
int DS_LOCK_Unlock(int type, int count, int first_id);
int DS_LOCK_UnlockAll(int type);
int DS_LOCK_FileLock(int type, const char* name, const struct stat* st, int exclusive);
int DS_LOCK_FileUnlock(int type, const struct stat* st, int exclusive);
int DS_LOCK_Error(char* text, int size);       // the last code; its text cut to size - 1
int DS_LOCK_GetLockError();                    // the KVT status word
const char* StrLockType(int type);
// The KVT manager's file key: the device's index in bits 24-31 ORed with the inode.
long InodeDevKVT(int type, const struct stat* st, int* error);
