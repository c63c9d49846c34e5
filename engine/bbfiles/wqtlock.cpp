// wqtlock.cpp - the shared-memory lock table (see wqtlock.h).
#include "engine/bbfiles/wqtlock.h"

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include "common/log.h"
#include "engine/bbfiles/lockgd.h"
#include "engine/bbfiles/locklog.h"
#include "engine/bbfiles/usem.h"
#include "head/bytes.h"

// The state is built on first use and there is one per process; the functions below all work on
// this object, so attaching, selecting a partition or setting a job number affects every caller in
// the process.
GlobalData& LOCK_Global() {
    static GlobalData gd;
    return gd;
}

namespace {

// Partition routines of wqt_extra_sems_init.
struct PartitionRoutines {
    // Both stay null until wqt_extra_sems_init finds extra partitions; while they are null the
    // table is guarded by one semaphore.
    int (*lock)(int) = nullptr;
    int (*unlock)(int) = nullptr;
};
PartitionRoutines g_part;

GlobalData& G() { return LOCK_Global(); }

// Fields of the shared tables are in native byte order and need not be aligned, hence the copies.
// The banner's fields are big-endian and go through get_i32be instead.
uint16_t ld16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
uint32_t ld32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
int32_t lds32(const uint8_t* p) { int32_t v; memcpy(&v, p, 4); return v; }
void st16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void st32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Lock entry fields.
constexpr int E_PID = 0, E_ID = 4, E_FIRST = 8, E_LAST = 12, E_INUSE = 16, E_JOB = 18, E_NAME = 20;
// Job entry fields.
constexpr int J_PID = 0, J_INUSE = 8, J_KIND = 10, J_USER = 12, J_API1 = 28, J_API2 = 58;

// The lock table starts with 4 bytes of header, whose second half, at +2, holds the in-use count
// of all partitions together.
uint8_t* lt_header() { return G().seg + G().lt_off; }
// Partitions follow the header back to back. With 100 entries each, partition 2 starts after the
// header and 200 entries. An n equal to partitions() gives the end of the table.
uint8_t* partition_entries(int n) {
    return G().seg + G().lt_off + 4 + size_t(n) * G().lt_entries * WQT_LT_ENTRY;
}
int partitions() { return G().extra + 1; }

// The in-use count, never above the entries it counts.
int inuse_count() {
    int n = ld16(lt_header() + 2);
    return n > G().lt_entries ? G().lt_entries : n;
}
// The count is stored in 16 bits, where -1 would turn into 65535, so it stops at 0.
void set_inuse_count(int n) { st16(lt_header() + 2, uint16_t(n < 0 ? 0 : n)); }

// SEM_UNDO is added whatever flags the caller chose, so the kernel gives the semaphore back if the
// process dies holding it.
int sem_flags() { return G().sem_flags | SEM_UNDO; }

int sem_lock(int n) { return uSEMv_xmem(n, nullptr, G().pid, 0, G().semid, sem_flags()); }
int sem_unlock(int n) { return uSEMp_xmem(n, nullptr, G().pid, 0, G().semid, sem_flags()); }

// The caller's own routine comes first, then the partition routine, then the single semaphore.
// Partition 2 is passed to the partition routine as 7. UnLockLockTable must choose in the same
// order, or it would release something other than what was taken.
int LockLockTable() {
    if (G().table_lock) return G().table_lock();
    if (g_part.lock) return g_part.lock(G().partition + 5);
    return sem_lock(WQT_SEM_LOCKTABLE);
}
int UnLockLockTable() {
    if (G().table_unlock) return G().table_unlock();
    if (g_part.unlock) return g_part.unlock(G().partition + 5);
    return sem_unlock(WQT_SEM_LOCKTABLE);
}

void attach_fail(const char* what) {
    LOGMSG(nullptr, LOG_ERR, "Lock table not attached (-1003): %s", what);
}

// Also used to back out of a half-finished LockInit, so each pointer is checked. The segments
// themselves remain for other processes; clearing initialised makes the public lock calls refuse.
void detach_all() {
    if (G().banner) shmdt(G().banner);
    if (G().seg) shmdt(G().seg);
    G().banner = nullptr;
    G().seg = nullptr;
    G().seg_size = 0;
    G().semid = -1;
    G().initialised = false;
}

// A segment by key, attached, with its real size; null when it does not exist.
uint8_t* attach_segment(key_t key, size_t* size, bool readonly) {
    // Size 0 without IPC_CREAT only looks up an existing segment and does not make one.
    int id = shmget(key, 0, 0);
    if (id < 0) return nullptr;
    // The size comes from the kernel, since check_layout must measure the header's offsets against
    // what is really mapped.
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) return nullptr;
    void* p = shmat(id, nullptr, readonly ? SHM_RDONLY : 0);
    if (p == reinterpret_cast<void*>(-1)) return nullptr;
    *size = ds.shm_segsz;
    return static_cast<uint8_t*>(p);
}

// Without the magic there is just partition 0 and the in-use count is kept. With it, a negative
// partition count is taken as 0, and a nonzero word at 2020 means the count is not maintained and
// scans must read whole partitions.
void read_partitions() {
    const uint8_t* b = G().banner;
    G().extra = 0;
    G().nocount = false;
    if (get_i32be(b + 2012) != WQT_BANNER_MAGIC) return;
    int32_t extra = get_i32be(b + 2016);
    G().extra = extra < 0 ? 0 : extra;
    G().nocount = get_i32be(b + 2020) != 0;
}

// Every table must end inside the segment; the sums are taken in 64 bits.
const char* check_layout() {
    const uint64_t size = G().seg_size;
    const uint64_t slots = G().job_slots;
    // This bound keeps partitions times entries below 2 to the power 32, so the lock table sum
    // below cannot wrap in 64 bits.
    if (G().extra > 65535) return "partition count out of range";
    if (uint64_t(G().job_off) + 8 + slots * WQT_JOB_ENTRY > size) return "job table beyond the segment";
    if (uint64_t(G().lt_off) + 4 + uint64_t(partitions()) * G().lt_entries * WQT_LT_ENTRY > size)
        return "lock table beyond the segment";
    const uint64_t fcn = G().fc_entries;
    // Each file control entry needs 32 bytes plus slots / 8 + 1 more. With 100 job slots that is
    // 32 + 13 = 45 bytes an entry.
    if (uint64_t(G().fc_off) + 4 + fcn * 32 + fcn * (slots / 8 + 1) > size)
        return "file control table beyond the segment";
    return nullptr;
}

// A base of 1000 and a step of 100 give the keys 9000, 9100 and 9200, or 9050, 9150 and 9250 with
// lfs, which shifts by half a step. Without zmr, or with a negative base, three consecutive fixed
// keys are used.
void choose_keys(bool zmr, bool lfs) {
    GlobalData& g = G();
    if (zmr && g.key_base >= 0) {
        long h = lfs ? g.key_step / 2 : 0;
        g.banner_key = key_t(g.key_base + h + 8000);
        g.seg_key = key_t(g.key_base + g.key_step + h + 8000);
        g.sem_key = key_t(g.key_base + 2 * g.key_step + h + 8000);
        return;
    }
    key_t base = !zmr ? WQT_KEY_BANNER : lfs ? ZMR_LFS_KEY_BANNER : ZMR_KEY_BANNER;
    g.banner_key = base;
    g.seg_key = base + 1;
    g.sem_key = base + 2;
}

// Attaches in a fixed order: banner, lock segment, semaphore set, then header fields and the
// layout check. Failures after the first attach go through detach_all, so no half-attached state
// remains.
int LockInit(int zmr, int lfs) {
    GlobalData& g = G();
    g.extra = 0;
    g.nocount = false;
    g.partition = 0;
    g.next_lock_id = 1;
    if (zmr < 0) return -1;
    // The old mappings must go before the pointers are overwritten, or they could no longer be
    // detached.
    if (g.initialised) detach_all();
    choose_keys(zmr != 0, lfs != 0);
    size_t banner_size = 0;
    g.banner = attach_segment(g.banner_key, &banner_size, true);
    if (!g.banner) return attach_fail("no banner segment"), -1;
    // The banner is read at fixed offsets, so a shorter segment is refused first.
    if (banner_size < WQT_BANNER_SIZE) return attach_fail("banner segment too small"), detach_all(), -1;
    g.seg = attach_segment(g.seg_key, &g.seg_size, false);
    if (!g.seg) return attach_fail("no lock segment"), detach_all(), -1;
    if (g.seg_size < WQT_HDR_SIZE) return attach_fail("lock segment too small"), detach_all(), -1;
    int semid;
    while ((semid = semget(g.sem_key, 0, 0666)) < 0 && errno == EINTR) {}
    if (semid < 0) {
        // Test-and-set words cannot be taken on this platform: without the set there is no lock.
        attach_fail("no semaphore set (test-and-set semaphores are not supported)");
        detach_all();
        return -1;
    }
    struct semid_ds ds;
    // The caller of semctl has to define this union itself on Linux; IPC_STAT fills the structure
    // behind buf.
    union { int val; struct semid_ds* buf; unsigned short* array; } arg;
    arg.buf = &ds;
    if (semctl(semid, 0, IPC_STAT, arg) != 0 || ds.sem_nsems < 4)
        return attach_fail("semaphore missing"), detach_all(), -1;
    g.semid = semid;
    g.sem_count = int(ds.sem_nsems);
    const uint8_t* h = g.seg;
    // These are byte offsets from the start of the segment, written by another process. No table
    // may be reached through them until check_layout has accepted them.
    g.job_off = ld32(h + 0);
    g.lt_off = ld32(h + 4);
    g.fc_off = ld32(h + 12);
    g.tas_off = ld32(h + 116);
    g.job_slots = ld16(h + 24);
    g.lt_entries = ld16(h + 26);
    g.fc_entries = ld16(h + 28);
    // Must come before check_layout, because the number of partitions enters into the size of the
    // lock table.
    read_partitions();
    if (const char* bad = check_layout()) return attach_fail(bad), detach_all(), -1;
    g.zmr = zmr;
    g.lfs = lfs;
    g.pid = getpid();   // a forked child attaches as itself
    if (g.seg_report) *g.seg_report = g.seg;
    if (g.tas_report) *g.tas_report = 0;
    // Set last, so the accessors hand out table addresses only after every check has passed.
    g.initialised = true;
    return 0;
}

// The stored form of a lock name: cut to 10, upper case, a prefix unless global.
void stored_name(const char* name, uint8_t out[WQT_NAME_LEN], int* partition) {
    // The result is padded with zeros to ten bytes, which lets add_lock compare whole names with
    // memcmp. With prefix AB, the name customerfile is folded to CUSTOMERFI and stored as
    // ABCUSTOMER.
    char folded[WQT_NAME_LEN + 1] = {};
    for (int i = 0; i < WQT_NAME_LEN && name && name[i]; ++i)
        folded[i] = char(toupper((unsigned char)name[i]));
    char full[WQT_NAME_LEN + 1] = {};
    memcpy(full, folded, sizeof folded);
    if (G().prefix[0] || G().extra) {
        bool global = false;
        // The first ten characters are compared without regard to case. A global name gets no
        // prefix and goes to partition 0, so that jobs with different prefixes or partitions meet
        // on the same entry.
        for (const std::string& gname : G().global_names)
            if (strncasecmp(gname.c_str(), folded, WQT_NAME_LEN) == 0) global = true;
        if (global) {
            *partition = 0;
        } else if (G().prefix[0]) {
            size_t lp = strlen(G().prefix);
            memcpy(full, G().prefix, lp);
            // The prefix takes room from the name: the total stays at ten and the name loses its
            // last lp characters.
            memcpy(full + lp, folded, WQT_NAME_LEN - lp);
        }
    }
    memset(out, 0, WQT_NAME_LEN);
    memcpy(out, full, strnlen(full, WQT_NAME_LEN));
}

// One try with the table locked: slot, -1 conflict or full, -2 this job holds the id.
int add_lock(int partition, int lock_id, const uint8_t name[WQT_NAME_LEN], int32_t first, int32_t last,
             long start, long len) {
    // A stored name of ten characters has no terminating zero, so the log gets a copy that has
    // one.
    char shown[WQT_NAME_LEN + 1] = {};
    memcpy(shown, name, WQT_NAME_LEN);
    LogLock(lock_id, shown, start, int(len));
    uint8_t* e0 = partition_entries(partition);
    const int n = G().lt_entries;
    const int counted = G().nocount ? n : inuse_count();
    int seen = 0, free_slot = -1;
    for (int i = 0; i < n; ++i) {
        // Once all counted entries have been seen and a free slot is known, the rest need not be
        // read. With a count of 3, entries 0-2 in use and 3 free, the scan stops at 4. The count
        // covers all partitions, so with several of them it may run to the end.
        if (!G().nocount && seen >= counted && free_slot >= 0) break;
        uint8_t* e = e0 + size_t(i) * WQT_LT_ENTRY;
        if (ld16(e + E_INUSE) == 0) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        ++seen;
        // A job does not conflict with its own locks, even on overlapping ranges; only using an id
        // again is refused.
        const bool mine = ld16(e + E_JOB) == uint16_t(G().job);
        if (mine) {
            // Ids below -2 are exempt, so one job may hold several entries under the same such id.
            if (lds32(e + E_ID) >= -2 && lds32(e + E_ID) == lock_id) return -2;
            continue;
        }
        // Both ends are inclusive. Against a held 100-149, a request for 149-160 conflicts and one
        // for 150-160 does not.
        if (memcmp(e + E_NAME, name, WQT_NAME_LEN) == 0 && lds32(e + E_LAST) >= first &&
            last >= lds32(e + E_FIRST)) {
            LogEndLock(-1);
            return -1;
        }
    }
    // A full table gives the same -1 as a conflict, so a timed caller tries again; only the log
    // tells them apart, with -2.
    if (free_slot < 0) {
        if (G().message) G().message("The Lock table has become full - Waiting for free slot!");
        LogEndLock(-2);
        return -1;
    }
    uint8_t* e = e0 + size_t(free_slot) * WQT_LT_ENTRY;
    st32(e + E_PID, uint32_t(G().pid));
    st32(e + E_ID, uint32_t(lock_id));
    st32(e + E_FIRST, uint32_t(first));
    st32(e + E_LAST, uint32_t(last));
    st16(e + E_JOB, uint16_t(G().job));
    memcpy(e + E_NAME, name, WQT_NAME_LEN);
    // An entry exists for other scans only when this is nonzero, so the remaining fields are
    // filled in first.
    st16(e + E_INUSE, 1);
    // Reading and rewriting the count is not atomic; it relies on the caller holding the table
    // lock.
    if (!G().nocount) set_inuse_count(inuse_count() + 1);
    LogEndLock(0);
    return free_slot;
}

// Frees this job's entries with the id (any id when all); stops after the first unless all.
int free_entries(int lock_id, bool all) {
    if (LockLockTable() != 0) return -1;
    int freed = 0;
    // All partitions are searched, since a global name was stored in partition 0 whichever
    // partition is selected now.
    for (int p = 0; p < partitions(); ++p) {
        uint8_t* e0 = partition_entries(p);
        for (int i = 0; i < G().lt_entries; ++i) {
            uint8_t* e = e0 + size_t(i) * WQT_LT_ENTRY;
            // Job numbers are compared in their stored 16 bits, and entries of other jobs are left
            // alone even when the id matches.
            if (ld16(e + E_INUSE) == 0 || ld16(e + E_JOB) != uint16_t(G().job)) continue;
            if (!all && lds32(e + E_ID) != lock_id) continue;
            st16(e + E_INUSE, 0);
            if (!G().nocount) set_inuse_count(inuse_count() - 1);
            ++freed;
            // Leaves both loops at once but still passes the unlock below.
            if (!all) goto done;
        }
    }
done:
    if (UnLockLockTable() != 0) return -1;
    return freed;
}

// The search and the claim happen under the job table semaphore, so two processes cannot take the
// same slot.
int GetJobNo() {
    GlobalData& g = G();
    if (sem_lock(WQT_SEM_JOBTABLE) != 0) return -1;
    uint8_t* jt = g.seg + g.job_off;
    // Jobs count from 1: job 1 is at byte 8 of the table, right after its header.
    auto entry = [&](int job) { return jt + 8 + size_t(job - 1) * WQT_JOB_ENTRY; };
    const int slots = g.job_slots > 32767 ? 32767 : g.job_slots;
    // A nonzero value keeps the lowest slots out of this search, which then runs downwards. With
    // 100 slots and 10 kept it tries 100 down to 11; with 0 it takes the lowest free slot from 1
    // up.
    const int kept = ld16(jt + 2);
    int job = -1;
    if (kept != 0) {
        for (int j = slots; j > kept && job < 0; --j)
            if (ld16(entry(j) + J_INUSE) == 0) job = j;
    } else {
        for (int j = 1; j <= slots && job < 0; ++j)
            if (ld16(entry(j) + J_INUSE) == 0) job = j;
    }
    if (job > 0) {
        uint8_t* e = entry(job);
        memset(e, 0, WQT_JOB_ENTRY);
        // wqt_FreeJobNo compares this pid before it clears the slot.
        st32(e + J_PID, uint32_t(g.pid));
        st16(e + J_INUSE, 1);
        st16(e + J_KIND, 132);
        // The user field is exactly 16 bytes, so a name that long fills it without a terminating
        // zero; shorter names end in zeros.
        if (struct passwd* pw = getpwuid(geteuid())) strncpy(reinterpret_cast<char*>(e + J_USER), pw->pw_name, 16);
        // Six bytes include the terminating zero.
        memcpy(e + J_API1, "C API", 6);
        memcpy(e + J_API2, "C API", 6);
    }
    if (sem_unlock(WQT_SEM_JOBTABLE) != 0) job = -1;
    // 0 stands for no job, also after a failed search.
    g.job = job > 0 ? job : 0;
    return job;
}

}  // namespace

int wqt_lock_init() { return LockInit(G().zmr, G().lfs); }
int zmr_lock_init(int zmr, int lfs) { return LockInit(zmr, lfs); }
void zmr_lock_uninit() { G().initialised = false; }
void wqt_lock_UseZMR() { G().zmr = true; }
void wqt_lock_UseLFS() { G().lfs = true; }

// Looks for the banner under its standard key without attaching it, and accepts only the exact
// size.
int wqt_lock_check_wqt() {
    int id = shmget(WQT_KEY_BANNER, 0, 0);
    struct shmid_ds ds;
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_segsz == WQT_BANNER_SIZE;
}

// Only stores the settings. The keys and report pointers are read by LockInit, so they must be set
// before it; the semaphore flags, table routines and message routine apply from the next call that
// uses them.
void wqt_lock_flags(int sem_flags, int* tas_report, uint8_t** seg_report, int (*table_lock)(),
                    int (*table_unlock)(), void (*message)(const char*), long key_base, long key_step) {
    GlobalData& g = G();
    g.sem_flags = sem_flags;
    g.tas_report = tas_report;
    g.seg_report = seg_report;
    g.table_lock = table_lock;
    g.table_unlock = table_unlock;
    g.message = message;
    g.key_base = key_base;
    g.key_step = key_step;
}

// Needs the banner attached by an earlier init. A banner without the magic gives back the value
// found there, so the caller can see what it held. The routines are installed only when there are
// extra partitions.
int wqt_extra_sems_init(int (*partition_lock)(int), int (*partition_unlock)(int)) {
    if (!G().banner) return -1;
    int32_t magic = get_i32be(G().banner + 2012);
    if (magic != WQT_BANNER_MAGIC) return magic;
    int keep = G().extra;
    read_partitions();
    if (check_layout()) {   // more partitions than the segment holds: keep what was checked
        G().extra = keep;
        return -1;
    }
    if (G().extra > 0) {
        g_part.lock = partition_lock;
        g_part.unlock = partition_unlock;
    }
    return 0;
}

// Accepts 1 up to the number of extra partitions; partition 0 is selected again by the next init.
int wqt_semno_init(int n) {
    if (n < 1 || n > G().extra) return -1;
    G().partition = n;
    return 0;
}

// With attempts below 1 there is a single try, whose slot number, -1 or -2 is returned as it is.
// Otherwise -2 means that all tries were used up, and -1 that the arguments or the table lock
// failed.
int wqt_lock_timed(int lock_id, const char* name, long start, long len, int attempts) {
    // The last byte must fit the entry's 32-bit field: a start of 2147483647 is accepted with
    // length 1 and refused with length 2.
    if (!G().initialised || start < 0 || len < 0 || start > INT32_MAX || start + len - 1 > INT32_MAX)
        return -1;
    int partition = G().partition;
    uint8_t stored[WQT_NAME_LEN];
    stored_name(name, stored, &partition);
    const int32_t first = int32_t(start), last = int32_t(start + len - 1);
    if (G().trace) fprintf(stderr, "wqt_lock_timed: %10s %5ld %4ld ", name ? name : "", start, len);
    int r;
    if (attempts < 1) {
        if (LockLockTable() != 0) {
            r = -1;
        } else {
            r = add_lock(partition, lock_id, stored, first, last, start, len);
            if (UnLockLockTable() != 0) r = -1;
        }
    } else {
        r = -2;
        for (int i = 0; i < attempts; ++i) {
            if (LockLockTable() != 0) {
                r = -1;
                break;
            }
            int t = add_lock(partition, lock_id, stored, first, last, start, len);
            // The table is unlocked after each try, before any sleep, so that the holder can get
            // in and release its entry.
            if (UnLockLockTable() != 0) {
                r = -1;
                break;
            }
            // Any negative result is tried again: a conflict, a full table and an id this job
            // already holds.
            if (t >= 0) {
                r = t;
                break;
            }
            // There is no sleep after the last try, so 3 attempts sleep at most twice.
            if (i + 1 < attempts) sleep(1);
        }
    }
    if (G().trace) fprintf(stderr, "Return %d\n", r);
    return r;
}

// Turns the timed result into a status: any slot number becomes 0, running out of tries becomes 1,
// the rest -1. Ids are limited to 0 to 32767 here, though wqt_lock_timed takes others.
int wqt_lock_t(int lock_id, const char* name, long start, long len, int attempts) {
    if (!G().initialised || lock_id < 0 || lock_id > 32767) return -1;
    int r = wqt_lock_timed(lock_id, name, start, len, attempts);
    return r >= 0 ? 0 : r == -2 ? 1 : -1;
}

// One attempt means no sleep between tries, and a conflict comes back as 1.
int wqt_lock(int lock_id, const char* name, long start, long len) {
    return wqt_lock_t(lock_id, name, start, len, 1);
}

// Releasing an id this job does not hold also gives 0, because free_entries then reports no freed
// entries, not an error.
int wqt_unlock(int lock_id) {
    if (!G().initialised) return -1;
    LogUnlock(lock_id);
    return free_entries(lock_id, false) < 0 ? -1 : 0;
}
int wqt_unlock_fast(int lock_id) { return wqt_unlock(lock_id); }

// Gives 0 when at least one entry was freed, 1 when this job held none and -1 on failure.
int wqt_unlock_all() {
    if (!G().initialised) return -1;
    LogUnlock(0);
    int n = free_entries(0, true);
    return n < 0 ? -1 : n > 0 ? 0 : 1;
}

// Clears the entries of the listed jobs whoever owns them, so the caller must know that those jobs
// are finished. The array must hold count numbers; a count of 0 frees nothing.
int uLKclean(const int* jobs, int count) {
    if (!G().initialised || LockLockTable() != 0) return -1;
    for (int p = 0; p < partitions(); ++p) {
        uint8_t* e0 = partition_entries(p);
        for (int i = 0; i < G().lt_entries; ++i) {
            uint8_t* e = e0 + size_t(i) * WQT_LT_ENTRY;
            for (int k = 0; k < count; ++k)
                if (ld16(e + E_INUSE) && ld16(e + E_JOB) == uint16_t(jobs[k])) st16(e + E_INUSE, 0);
        }
    }
    return UnLockLockTable() != 0 ? -1 : 0;
}

// Attaches first if that has not been done. The number found is also kept in the shared state,
// where add_lock and free_entries use it to mark and recognise this job's entries.
int wqt_GetJobNo() {
    if (!G().initialised && wqt_lock_init() != 0) return -1;
    return GetJobNo();
}

int zmr_GetJobNo(int zmr, int lfs) {
    if (!G().initialised && zmr_lock_init(zmr, lfs) != 0) return -1;
    return GetJobNo();
}

int wqt_FreeJobNo(int job) {
    GlobalData& g = G();
    if (!g.initialised || job < 1 || job > g.job_slots) return -1;
    if (sem_lock(WQT_SEM_JOBTABLE) != 0) return -1;
    uint8_t* e = g.seg + g.job_off + 8 + size_t(job - 1) * WQT_JOB_ENTRY;
    int r = -1;
    // Only a slot in use and recorded under this process's pid is cleared; any other leaves -1.
    if (ld16(e + J_INUSE) != 0 && ld32(e + J_PID) == uint32_t(g.pid)) {
        memset(e, 0, WQT_JOB_ENTRY);
        r = 0;
    }
    if (sem_unlock(WQT_SEM_JOBTABLE) != 0) r = -1;
    // The remembered number is dropped only if it is the one just freed, as a process may have
    // claimed more than one slot.
    if (r == 0 && g.job == job) g.job = 0;
    return r;
}

void wqt_lock_SetJobNo(int job) { G().job = job; }
void wqt_lock_SetPid(pid_t pid) { G().pid = pid; }

// Takes at most four characters in upper case, to match the folded names they are put in front of.
// Null clears the prefix.
void wqt_lock_SetPrefix(const char* prefix) {
    memset(G().prefix, 0, sizeof G().prefix);
    if (prefix) {
        for (int i = 0; i < 4 && prefix[i]; ++i) G().prefix[i] = char(toupper((unsigned char)prefix[i]));
    }
}

// A file that cannot be opened gives 0 and leaves the previous list in place; an opened one
// replaces it. Empty lines and lines starting with # or : are skipped.
int wqt_lock_uInitGlobalLocks(const char* path, void* (*)(size_t)) {
    FILE* f = path ? fopen(path, "re") : nullptr;
    if (!f) return 0;
    G().global_names.clear();
    char line[128];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        // Only a real line end goes; a last line without one keeps its last character.
        if (n && line[n - 1] == '\n') line[--n] = 0;
        if (n && line[n - 1] == '\r') line[--n] = 0;
        if (n == 0 || line[0] == '#' || line[0] == ':') continue;
        G().global_names.emplace_back(line);
    }
    fclose(f);
    return G().global_names.empty() ? 0 : 1;
}

int wqt_LockFC() { return G().initialised ? sem_lock(WQT_SEM_FILECONTROL) : -1; }
int wqt_UnlockFC() { return G().initialised ? sem_unlock(WQT_SEM_FILECONTROL) : -1; }
// Points past the 4-byte header to the first file control entry.
uint8_t* wqt_FCpos() { return G().initialised ? G().seg + G().fc_off + 4 : nullptr; }
uint8_t* wqt_lock_LTpos() { return G().initialised ? partition_entries(0) : nullptr; }
uint8_t* wqt_locksem_LTpos(int n) {
    return G().initialised && n >= 0 && n <= G().extra ? partition_entries(n) : nullptr;
}
// The address one past the last entry of the last partition, an end for loops that must not itself
// be read.
uint8_t* wqt_lock_LTposHigh() { return G().initialised ? partition_entries(partitions()) : nullptr; }
uint8_t* wqt_locksem_LTposHigh(int n) {
    // The end of partition n is the start of the next one, and for the last partition the end of
    // the table.
    return G().initialised && n >= 0 && n <= G().extra ? partition_entries(n + 1) : nullptr;
}
const uint8_t* wqt_lock_GetBanMem() { return G().banner; }
int wqt_lock_GetSemId() { return G().semid; }
size_t uSHMsize() { return G().seg_size; }
uint32_t wqt_get_shared_flags() { return G().initialised ? ld32(G().seg + 132) : 0; }
void wqt_lock_endthread() {}
void wqt_lock_endprocess() {}
