// wqtlock.h - this process's side of the business-language runtime's shared-memory lock table.
// The runtime creates a banner segment, a lock segment (header, job table, lock table, file
// control table) and a semaphore set; this module attaches to them (never creates them),
// registers a job, and adds and frees lock entries under semaphore 0 so that SQL changes and the
// runtime's programs never lock the same record ranges at once. No byte read from the segments
// is trusted: sizes come from the system, offsets and counts are checked against them at attach,
// counts read later are clamped. Semaphore operations carry SEM_UNDO.
// Layouts (native order except the banner's big-endian words):
//   banner: 2004 lock segment size, 2012 magic 123456789, 2016 extra partitions, 2020 no-count
//   segment header: 0 job table, 4 lock table, 12 file control table, 116 test-and-set area
//     (offsets, 32-bit); 24 job slots, 26 lock entries per partition, 28 file entries (16-bit)
//   lock table: 2 in-use count (16-bit), entries of 32 bytes from byte 4:
//     0 pid, 4 lock id, 8 first byte, 12 last byte (32-bit); 16 in use, 18 job (16-bit);
//     20 name (10 bytes)
//   job table: 2 lowest job kept for the runtime (16-bit); entry of job j (100 bytes) at
//     8 + (j - 1) * 100: 0 pid, 8 in use (16-bit), 12 user name (16 bytes) ...
#pragma once
#include <cstdint>
#include <sys/types.h>

// Keys.
constexpr key_t WQT_KEY_BANNER = 7000;
constexpr key_t ZMR_KEY_BANNER = 7010;
constexpr key_t ZMR_LFS_KEY_BANNER = 7020;
constexpr int WQT_BANNER_SIZE = 2100;
constexpr int32_t WQT_BANNER_MAGIC = 123456789;
constexpr int WQT_HDR_SIZE = 160;
constexpr int WQT_LT_ENTRY = 32;
constexpr int WQT_JOB_ENTRY = 100;
constexpr int WQT_NAME_LEN = 10;
constexpr int WQT_SEM_LOCKTABLE = 0, WQT_SEM_JOBTABLE = 1, WQT_SEM_FILECONTROL = 3;

// Attaching.
int  wqt_lock_init();                    // ZMR (and large-file) keys when switched on; 0 or -1
int  zmr_lock_init(int zmr, int lfs);    // 0 or -1
void zmr_lock_uninit();
void wqt_lock_UseZMR();
void wqt_lock_UseLFS();
int  wqt_lock_check_wqt();               // 1 when the WQT banner segment exists
// Registration by an embedding program. With a key base B and step S, ZMR keys are
// B + H + 8000, B + S + H + 8000, B + 2S + H + 8000 (H = S / 2 with large files, else 0).
void wqt_lock_flags(int sem_flags, int* tas_report, uint8_t** seg_report, int (*table_lock)(),
                    int (*table_unlock)(), void (*message)(const char*), long key_base, long key_step);
int  wqt_semno_init(int n);              // selects partition n (1 .. extra), else -1

// Locks. Ids 0 .. 32767; ranges must fit the 32-bit fields.
int wqt_lock_t(int lock_id, const char* name, long start, long len, int attempts);   // 0, 1, -1
int wqt_lock(int lock_id, const char* name, long start, long len);
// Slot; -1 (table not lockable, conflict or full in single-try mode); -2 (this job holds the id
// in single-try mode, or every attempt failed). attempts < 1: one try without waiting.
int wqt_lock_timed(int lock_id, const char* name, long start, long len, int attempts);
int wqt_unlock(int lock_id);             // 0 (also when none), -1
int wqt_unlock_fast(int lock_id);
int wqt_unlock_all();                    // 0 some freed, 1 none, -1 failure
int uLKclean(const int* jobs, int count);

// Jobs.
int wqt_GetJobNo();
int zmr_GetJobNo(int zmr, int lfs);
int wqt_FreeJobNo(int job);
void wqt_lock_SetJobNo(int job);
void wqt_lock_SetPid(pid_t pid);

// Lock names.
void wqt_lock_SetPrefix(const char* prefix);    // up to 4 characters; null removes it
// Global lock names, one a line ('#' and ':' lines skipped); 1 when any were loaded. The
// allocator is not needed: the names are kept in the process's own lists.
int wqt_lock_uInitGlobalLocks(const char* path, void* (*allocator)(size_t));

// Shared areas.
int wqt_LockFC();
int wqt_UnlockFC();
uint8_t* wqt_FCpos();
uint8_t* wqt_lock_LTpos();
uint8_t* wqt_locksem_LTpos(int n);
uint8_t* wqt_lock_LTposHigh();
uint8_t* wqt_locksem_LTposHigh(int n);
const uint8_t* wqt_lock_GetBanMem();
int wqt_lock_GetSemId();
size_t uSHMsize();
uint32_t wqt_get_shared_flags();         // the runtime's word at byte 132 of the segment
void wqt_lock_endthread();
void wqt_lock_endprocess();

// Extra partitions: when the banner's magic is right, reads the partition count and no-count
// flag and, with partitions, locks the table through the given routines (partition + 5);
// returns 0, or the magic word found when it is wrong.
int wqt_extra_sems_init(int (*partition_lock)(int), int (*partition_unlock)(int));
