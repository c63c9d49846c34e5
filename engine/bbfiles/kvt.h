// kvt.h - client of the KVT lock server (kvtlsd), lock type 1 of the dispatcher.
// The server owns a control area (client slots, semaphore holders, open-file use counts, a
// device table), a lock area (active records from the bottom, waiting records from the top),
// a semaphore set and message queue 123 in System V IPC, and holds bytes 4-7 of its check file
// while it runs. This client registers the process (a slot and a lockf lock on its 4 bytes of
// the check file, which tells the server it lives), adds and removes lock records under the
// lock area's mutex, wakes waiters when it releases what they wait for, and keeps use counts.
// Server revision 3 (keys from 32000) and revision 2 (keys from 0) differ in their layouts.
// No byte read from the areas is trusted: counts are clamped to what the segments hold.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

// Status codes of a lock request.
constexpr int KVT_OK = 0;
constexpr int KVT_ID_ZERO = 34;
constexpr int KVT_HELD = 56;          // this process already holds the lock id
constexpr int KVT_WOULD_WAIT = 57;    // would have to wait and may not, or waiting was refused
constexpr int KVT_NOT_CONNECTED = 91;
constexpr int KVT_AREA_FULL = 93;
// Use-count conflicts.
constexpr int KVT_EXCL_CONFLICT = -131;
constexpr int KVT_SHARED_CONFLICT = -132;

// Where the client looks for the server. The defaults are the server's; only tests change them.
struct KvtPlaces {
    std::string dir = "/kvt";         // holds rev3check.m and check.m
    long base3 = 32000;               // revision 3 key base: control +1, locks +2, semaphores +11
    long base2 = 0;                   // revision 2 key base: control +1, locks +2, sems +3, holders +5
    long queue = 123;                 // message queue key (both revisions)
};
KvtPlaces& kvt_places();

int  kvt_Init_Locks(int (*abort_routine)(int), int abort_value);   // 0, or the abort result
int  kvt_Finish_Locks();                                           // 1, or 0
// status in: time-out x 10 (<= 0 taken as it is; -1 waits for ever); out: the status code.
void kvt_Lock(int lock_id, const char* name, long start, long len, int* status, int name_len);
int  kvt_Unlock(int lock_id);                 // 0 = every lock of this process; 1 done, 0 failure
int  kvt_add_use_count(uint32_t key, int exclusive);   // 0, -131, -132, or 1 on failure
int  kvt_sub_use_count(uint32_t key, int exclusive);   // 0, or 1
int  map_dev(uint64_t device, int* full);     // index in the device table; *full = 1 when full
int  kvtServerVersion();                      // 300 or 210 (0 before connecting)
int  kvt_get_control();
int  kvt_release_control();
int  kvt_sdenter(int key);
int  kvt_sdleave(int key);
int  kvt_abort(const char* message);
int  kvt_ini_abort(const char* message);
int  xmem_lock_lock_buffer();                 // 1 held, 0 failure
int  xmem_unlock_lock_buffer();
