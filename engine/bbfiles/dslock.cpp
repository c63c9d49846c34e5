// dslock.cpp - lock dispatch (see dslock.h).
#include "engine/bbfiles/dslock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "engine/bbfiles/kvt.h"
#include "engine/bbfiles/lockgd.h"
#include "engine/bbfiles/ufc.h"
#include "engine/bbfiles/wqtlock.h"

namespace {

// Sends each lock call to the manager that the lock type names and turns that manager's own
// results into one set of codes. A failure leaves its code in last_error, in the global data
// shared by the whole process, and DS_LOCK_Error looks up the text. Success does not clear that
// code here, so it tells something only after a failed call. Connect has to come first: for the
// lock-table types it obtains the job number and sets up the file control table that the file
// calls use. Group locks take consecutive ids from a shared counter, so a first id and a count are
// enough to release them.
struct LockError { const char* text; int code; };
// The row with code 0 must stay last, since it ends the search in DS_LOCK_Error and supplies "No
// error" for codes not listed, such as -1001.
const LockError kLockErrors[] = {
    {"General failure", -1000},
    {"Unknown lock manager", -1002},
    {"Failed to connect to lock manager", -1003},
    {"Failed to disconnect from lock manager", -1004},
    {"Unlock operation failed after lock sequence failed", -1005},
    {"Failed to obtain locks", -1006},
    {"Lock id already in use", -1007},
    {"Problem with shared facility", -1008},
    {"Unlock failed", -1009},
    {"Failed to map device", -1010},
    {"File already open", -1011},
    {"Problem locking file", -1012},
    {"Problem unlocking file", -1013},
    {"No free job number", -1014},
    {"No error", 0},
};

GlobalData& G() { return LOCK_Global(); }

// These three types share one lock table and differ in how ConnectLock sets up its keys.
bool table_type(int type) { return type == DS_LOCK_WQT || type == DS_LOCK_ZMR || type == DS_LOCK_ZMR_LFS; }

// The caller gets the general -1000, and the precise reason waits in last_error.
int fail(int code) {
    G().last_error = code;
    return DS_LOCK_FAIL;
}

// Unlike fail, this returns the specific code, so callers that pass it on give -1002 and not
// -1000.
int unknown() {
    G().last_error = DS_LOCK_EUNKNOWN;
    return DS_LOCK_EUNKNOWN;
}

// count consecutive ids, restarting at 1 when they would pass the highest id.
int NextLockId(int count) {
    // With the counter at 32765, one id still fits, but two would end at 32766, so the pair starts
    // at 1. count must not exceed the highest id, which DS_LOCK_Lock checks.
    if (G().next_lock_id < 1 || G().next_lock_id + count - 1 > DS_LOCK_MAX_ID) G().next_lock_id = 1;
    int first = G().next_lock_id;
    // The counter may be left at 32766, one past the limit, and the next call then restarts it.
    G().next_lock_id += count;
    return first;
}

int ConnectLock(int type, int (*abort_routine)(int)) {
    switch (type) {
        case DS_LOCK_KVT:
            if (kvt_Init_Locks(abort_routine, DS_LOCK_ECONNECT) != 0) return fail(DS_LOCK_ECONNECT);
            return 0;
        case DS_LOCK_NONE:
            return 0;
        // Large-file keys run both key switches and then share the start-up of the WQT type. The
        // switches come before wqt_lock_init.
        case DS_LOCK_ZMR_LFS:
            wqt_lock_UseLFS();
            [[fallthrough]];
        case DS_LOCK_ZMR:
            wqt_lock_UseZMR();
            [[fallthrough]];
        case DS_LOCK_WQT: {
            if (wqt_lock_init() != 0) return fail(DS_LOCK_ECONNECT);
            wqt_lock_SetPid(getpid());
            int job = wqt_GetJobNo();
            if (job <= 0) return fail(DS_LOCK_ENOJOB);
            // Comes last because it takes the job number obtained above.
            UFC_Init(wqt_LockFC, wqt_UnlockFC, UFC_CHANNELS, wqt_FCpos(), job);
            return 0;
        }
        default:
            G().last_error = DS_LOCK_EUNKNOWN;
            return DS_LOCK_FAIL;
    }
}

int ApplyLock(int type, int lock_id, int timeout, const DS_LOCK_RQST* r) {
    if (type < 0 || type == DS_LOCK_NOTSET || type > DS_LOCK_ZMR_LFS) return unknown();
    // The caller's id goes back as if granted, so group and single requests succeed without a
    // manager.
    if (type == DS_LOCK_NONE) return lock_id;
    const char* name = r->filename ? r->filename : "";
    if (type == DS_LOCK_KVT) {
        // This word works in both directions: it carries the timeout in, scaled by 10, and holds
        // the manager's status after the call.
        G().kvt_status = timeout * 10;
        // strnlen looks at no more than 10 characters, so a longer name is cut to its first 10.
        kvt_Lock(lock_id, name, r->start, r->len, &G().kvt_status, int(strnlen(name, 10)));
        if (G().kvt_status == 0) return lock_id;
        return fail(G().kvt_status == KVT_HELD ? DS_LOCK_EIDUSED
                    : G().kvt_status == 91 ? DS_LOCK_ESHARED : DS_LOCK_ELOCKS);
    }
    int rc = wqt_lock_t(lock_id, name, r->start, r->len, timeout);
    if (rc == 0) return lock_id;
    if (rc == -1) return fail(DS_LOCK_ELOCKS);
    // 1: with a single try the id is already this job's; with attempts they all failed.
    if (rc == 1) return fail(timeout < 1 ? DS_LOCK_EIDUSED : DS_LOCK_ELOCKS);
    return rc;
}

int RemoveLock(int type, int lock_id) {
    switch (type) {
        // The two managers report success differently: kvt_Unlock with 1, wqt_unlock with a value
        // that is not negative.
        case DS_LOCK_KVT: return kvt_Unlock(lock_id) == 1 ? 0 : fail(DS_LOCK_FAIL);
        case DS_LOCK_WQT:
        case DS_LOCK_ZMR:
        case DS_LOCK_ZMR_LFS: return wqt_unlock(lock_id) < 0 ? fail(DS_LOCK_FAIL) : 0;
        case DS_LOCK_NONE: return 0;
        default: return unknown();
    }
}

void trace_apply(int type, const DS_LOCK_RQST* r) {
    if (G().trace)
        fprintf(stderr, "ApplyLock: %5s %10s %5ld %4d\n", StrLockType(type), r->filename ? r->filename : "",
                r->start, r->len);
}

}  // namespace

int DS_LOCK_Connect(int type, int (*abort_routine)(int)) { return ConnectLock(type, abort_routine); }

int DS_LOCK_Disconnect(int type) {
    if (table_type(type)) {
        // The job number is read before the clean-up starts, and the locks are released while the
        // job still owns it.
        const int job = LOCK_Global().job;
        // Each step runs even if the one before it failed, so one error does not keep the job
        // number or the file table from being given up. The results are combined at the end.
        const bool unlocked = wqt_unlock_all() >= 0;
        const bool freed = wqt_FreeJobNo(job) == 0;
        UFC_Finish();
        return unlocked && freed ? 0 : fail(DS_LOCK_EDISCONNECT);
    }
    if (type == DS_LOCK_KVT) return kvt_Finish_Locks() == 1 ? 0 : fail(DS_LOCK_EDISCONNECT);
    if (type == DS_LOCK_NONE) return 0;
    return fail(DS_LOCK_EUNKNOWN);
}

int DS_LOCK_Lock(int type, int count, const DS_LOCK_RQST* requests) {
    // Also keeps NextLockId within its range and rejects an empty group before ids are used up.
    if (count < 1 || count > DS_LOCK_MAX_ID) return fail(DS_LOCK_ELOCKS);
    const int first = NextLockId(count);
    for (int i = 0; i < count; ++i) {
        trace_apply(type, &requests[i]);
        // The timeout of 0 asks for a single try, so a group does not wait while it already holds
        // some of its locks.
        int r = ApplyLock(type, first + i, 0, &requests[i]);
        if (G().trace) fprintf(stderr, "Return %d\n", r);
        if (r >= 0) continue;
        // Saved because a failing RemoveLock overwrites last_error.
        const int code = G().last_error;
        bool released = true;
        // RemoveLock stands first in the condition so that it still runs after an earlier failure.
        // If request 2 is refused, first and first + 1 are released.
        for (int k = 0; k < i; ++k) released = RemoveLock(type, first + k) >= 0 && released;
        G().last_error = released ? code : DS_LOCK_EUNLOCKSEQ;
        return DS_LOCK_FAIL;
    }
    return first;
}

// The caller picks the id, and the shared counter is not touched.
int DS_LOCK_LockFullIF(int type, int lock_id, int timeout, const DS_LOCK_RQST* request) {
    trace_apply(type, request);
    int r = ApplyLock(type, lock_id, timeout, request);
    if (G().trace) fprintf(stderr, "Return %d\n", r);
    return r;
}

int DS_LOCK_Unlock(int type, int count, int first_id) {
    int result = 0;
    // Goes on after a failure so the remaining ids are still released. One failure makes the whole
    // result -1000, even for an unknown type.
    for (int i = 0; i < count; ++i) {
        if (G().trace) fprintf(stderr, "RemoveLock: %5s %4d\n", StrLockType(type), first_id + i);
        int r = RemoveLock(type, first_id + i);
        if (G().trace) fprintf(stderr, "RemoveLock: Return %d\n", r);
        if (r < 0) result = DS_LOCK_FAIL;
    }
    return result;
}

int DS_LOCK_UnlockAll(int type) {
    // Id 0 asks the KVT manager for all locks. Group ids start at 1, so they never collide with
    // it.
    if (type == DS_LOCK_KVT) return kvt_Unlock(0) == 1 ? 0 : fail(DS_LOCK_FAIL);
    if (table_type(type)) return wqt_unlock_all() < 0 ? fail(DS_LOCK_FAIL) : 0;
    if (type == DS_LOCK_NONE) return 0;
    return unknown();
}

int DS_LOCK_FileLock(int type, const char* name, const struct stat* st, int exclusive) {
    if (table_type(type)) {
        // The file table is keyed by these shortened values, so DS_LOCK_FileUnlock has to shorten
        // them in the same way to find the entry.
        const uint32_t inode = uint32_t(st->st_ino);
        const uint16_t dev = uint16_t(st->st_dev);
        int r = exclusive ? UFC_ExclusiveFile(inode, dev, name, -1) : UFC_ShareFile(inode, dev, name, -1);
        return r == 0 ? 0 : fail(DS_LOCK_EFILELOCK);
    }
    if (type == DS_LOCK_KVT) {
        int full = 0;
        long key = InodeDevKVT(type, st, &full);
        // Checked before the key is used, because a failed mapping returns 0, which looks like a
        // key.
        if (full) return fail(DS_LOCK_EMAPDEV);
        int r = kvt_add_use_count(uint32_t(key), exclusive);
        if (r == 0) return 0;
        // A conflict with another open gets its own code, so the caller can tell a file in use
        // from a manager failure.
        return fail(r == KVT_EXCL_CONFLICT || r == KVT_SHARED_CONFLICT ? DS_LOCK_EOPEN : DS_LOCK_EFILELOCK);
    }
    if (type == DS_LOCK_NONE) return 0;
    return fail(DS_LOCK_EUNKNOWN);
}

// The KVT manager needs the same exclusive value that was given when locking. The lock-table types
// ignore it.
int DS_LOCK_FileUnlock(int type, const struct stat* st, int exclusive) {
    if (table_type(type))
        return UFC_ReleaseFile(uint32_t(st->st_ino), uint16_t(st->st_dev), -1) == 0 ? 0 : fail(DS_LOCK_EFILEUNLOCK);
    if (type == DS_LOCK_KVT) {
        int full = 0;
        long key = InodeDevKVT(type, st, &full);
        if (full) return fail(DS_LOCK_EMAPDEV);
        return kvt_sub_use_count(uint32_t(key), exclusive) == 0 ? 0 : fail(DS_LOCK_EFILEUNLOCK);
    }
    if (type == DS_LOCK_NONE) return 0;
    return fail(DS_LOCK_EUNKNOWN);
}

int DS_LOCK_Error(char* text, int size) {
    const int code = G().last_error;
    const LockError* row = kLockErrors;
    while (row->code != code && row->code != 0) ++row;
    // A null buffer is allowed for callers that want just the code.
    if (text && size > 0) {
        size_t n = strnlen(row->text, size_t(size - 1));
        memcpy(text, row->text, n);
        text[n] = 0;
    }
    return code;
}

int DS_LOCK_GetLockError() { return G().kvt_status; }

const char* StrLockType(int type) {
    switch (type) {
        case DS_LOCK_WQT: return "WQT";
        case DS_LOCK_KVT: return "KVT";
        case DS_LOCK_ZMR:
        case DS_LOCK_ZMR_LFS: return "ZMR";
        default: return "NONE";
    }
}

long InodeDevKVT(int type, const struct stat* st, int* error) {
    const uint32_t inode = uint32_t(st->st_ino);
    if (table_type(type)) {
        printf("Warning : map_dev() not fully supported.\n\r");
        printf("          It assumes all devices are the same.\n\r");
        printf("          Device will be assumed to be device 0.\n\r");
        fflush(stdout);
        return long(inode);
    }
    if (type == DS_LOCK_KVT) {
        int full = 0;
        int idx = map_dev(uint64_t(st->st_dev), &full);
        // error is set on failure and not cleared on success, so callers start it at 0.
        if (full || idx < 0) {
            if (error) *error = 1;
            return 0;
        }
        // Device index 1 with inode 77 gives 16777216 + 77 = 16777293.
        return long((uint32_t(idx) << 24) | inode);
    }
    if (type == DS_LOCK_NONE) return 0;
    G().last_error = DS_LOCK_EUNKNOWN;
    return 0;
}
