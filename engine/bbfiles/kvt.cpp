// kvt.cpp - the KVT lock-server client (see kvt.h).
#include "engine/bbfiles/kvt.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"
#include "engine/bbfiles/locklog.h"

namespace {

// Takes and releases named range locks, use counts and device numbers in System V shared memory
// that this process shares with a lock server and its other clients. Connecting finds the running
// server revision, attaches its segments and semaphores, claims a process number and locks that
// number's bytes in the check file. A lock request then searches the active records under the lock
// buffer and is either recorded, refused or made to wait; an unlock may hand its slot straight to
// a waiter and wake it by message. All of this works through one process-wide state, so
// kvt_Init_Locks comes first and kvt_Finish_Locks last. Changes to the control area are made under
// the control semaphore, changes to lock records under the lock buffer.
constexpr int kNameLen = 10;
// Revision 2 fills all 28 bytes; revision 3 uses 26, and write_rec leaves the last two zero.
constexpr int kRecord = 28;
constexpr int kDevices = 20;
constexpr int kMethodSem = 100, kMethodTas = 101, kMethodWords = 102;

// Offsets that differ between the server revisions.
struct Layout {
    int rec_off, active, waiting, capacity;          // lock area
    int uc_cap, uc_shared, uc_excl, uc_entries, devices;   // control area
    size_t ctl_min;                                  // control area bytes the client reads
};
// The values follow the field order above. In revision 3 the lock area starts with the method word
// at 0 and the lock words at 4, 8 and 12, so the counts begin at 16.
const Layout kRev3 = {24, 16, 18, 20, 716, 718, 720, 796, 724, 796};
const Layout kRev2 = {12, 4, 6, 8, 224, 226, 228, 304, 232, 304};

struct KvtState {
    bool connected = false;
    int (*abort_routine)(int) = nullptr;
    // What the abort functions return when no routine is set, and the argument the routine gets
    // otherwise.
    int abort_value = -1;
    // The process that connected. kvt_Init_Locks compares it with getpid() to recognise a forked
    // child.
    pid_t pid = 0;
    // 0 while none is claimed. It also selects the four bytes this client locks in the check file.
    int kvt_pid = 0;
    int rev = 0;                    // 3 or 2
    // The IPC keys are counted from here: control area +1, lock area +2, semaphores +3 in revision
    // 2 or +11 in revision 3, holder table +5.
    long base = 0;
    uint8_t* ctl = nullptr;
    size_t ctl_size = 0;
    uint8_t* locks = nullptr;
    size_t locks_size = 0;
    uint8_t* holders = nullptr;     // revision 2: holder table segment
    int semid = -1;
    // Flags, not counters: entering twice adds nothing, and the first leave releases the
    // semaphore.
    bool entered[3] = {};
    // Kept open for the whole connection. Closing any descriptor of the file in this process drops
    // its lockf locks, so nothing else may open and close the check file meanwhile.
    int check_fd = -1;
    int qid = -1;
    int method = kMethodSem;
};
KvtState g_kvt;

const Layout& L() { return g_kvt.rev == 2 ? kRev2 : kRev3; }

// These helpers copy bytes because fields need not be aligned for their type; values are in host
// byte order.
uint16_t ld16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
int16_t lds16(const uint8_t* p) { int16_t v; memcpy(&v, p, 2); return v; }
uint32_t ld32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
int32_t lds32(const uint8_t* p) { int32_t v; memcpy(&v, p, 4); return v; }
void st16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void st32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

std::string check_path(int rev) {
    return kvt_places().dir + (rev == 3 ? "/rev3check.m" : "/check.m");
}

// A lock record, whichever revision's layout.
struct Rec {
    // The full process id in revision 2, its low 16 bits in revision 3; own() compares
    // accordingly.
    int32_t pid;
    int kvt_pid;
    int id;             // low 15 bits
    // Kept in the top bit of the id word. On an active record it tells the releaser to look for a
    // waiter.
    bool waiter;
    uint8_t name[kNameLen];
    // Both ends belong to the range.
    int32_t first, last;
    int timeout;
};

Rec read_rec(const uint8_t* p) {
    Rec r{};
    if (g_kvt.rev == 2) {
        r.pid = lds32(p);
        // An id word of 0x8005 reads as id 5 with the waiter bit set.
        r.kvt_pid = ld16(p + 4);
        r.id = ld16(p + 6) & 0x7FFF;
        r.waiter = ld16(p + 6) & 0x8000;
        memcpy(r.name, p + 8, kNameLen);
        r.timeout = lds16(p + 18);
        r.first = lds32(p + 20);
        r.last = lds32(p + 24);
    } else {
        r.pid = ld16(p);
        r.kvt_pid = ld16(p + 2);
        r.id = ld16(p + 4) & 0x7FFF;
        r.waiter = ld16(p + 4) & 0x8000;
        memcpy(r.name, p + 6, kNameLen);
        r.first = lds32(p + 16);
        r.last = lds32(p + 20);
        r.timeout = lds16(p + 24);
    }
    return r;
}

void write_rec(uint8_t* p, const Rec& r) {
    // Clears the bytes that the revision's layout does not use, so nothing of an earlier record
    // stays behind.
    memset(p, 0, kRecord);
    const uint16_t id = uint16_t((r.id & 0x7FFF) | (r.waiter ? 0x8000 : 0));
    if (g_kvt.rev == 2) {
        st32(p, uint32_t(r.pid));
        st16(p + 4, uint16_t(r.kvt_pid));
        st16(p + 6, id);
        memcpy(p + 8, r.name, kNameLen);
        st16(p + 18, uint16_t(r.timeout));
        st32(p + 20, uint32_t(r.first));
        st32(p + 24, uint32_t(r.last));
    } else {
        st16(p, uint16_t(r.pid));
        st16(p + 2, uint16_t(r.kvt_pid));
        st16(p + 4, id);
        memcpy(p + 6, r.name, kNameLen);
        st32(p + 16, uint32_t(r.first));
        st32(p + 20, uint32_t(r.last));
        st16(p + 24, uint16_t(r.timeout));
    }
}

// Rewrites the id word alone, in another client's record, so the caller must hold the lock buffer.
void set_waiter_bit(uint8_t* p) {
    const int off = g_kvt.rev == 2 ? 6 : 4;
    st16(p + off, uint16_t(ld16(p + off) | 0x8000));
}

bool own(const Rec& r) {
    return g_kvt.rev == 2 ? r.pid == int32_t(g_kvt.pid) : r.pid == int32_t(uint16_t(g_kvt.pid));
}
bool overlap(const Rec& a, const Rec& b) {
    // Ranges 10-19 and 19-25 overlap since 19 <= 19, while 10-19 and 20-25 do not. A range of
    // length 0 has last below first and overlaps nothing.
    return std::max(a.first, b.first) <= std::min(a.last, b.last);
}
// Compares all ten bytes, which works because lock_name pads short names with zeros.
bool same_name(const Rec& a, const Rec& b) { return memcmp(a.name, b.name, kNameLen) == 0; }

// The lock area's counts, clamped to the records the segment holds.
struct Area {
    // Active records grow upward from slot 0 and waiting ones downward from the last slot, so the
    // two counts together must not exceed the capacity.
    int capacity, active, waiting;
};
// A snapshot: after a record is added or removed, the counts have to be read again.
Area area() {
    const Layout& l = L();
    // A 2048-byte revision 2 segment holds (2048 - 12) / 28 = 72 records, whatever larger capacity
    // it states.
    int room = g_kvt.locks_size > size_t(l.rec_off) ? int((g_kvt.locks_size - l.rec_off) / kRecord) : 0;
    int cap = std::min<int>(ld16(g_kvt.locks + l.capacity), room);
    int active = std::min<int>(ld16(g_kvt.locks + l.active), cap);
    int waiting = std::min<int>(ld16(g_kvt.locks + l.waiting), cap - active);
    return {cap, active, waiting};
}
void set_counts(int active, int waiting) {
    st16(g_kvt.locks + L().active, uint16_t(active));
    st16(g_kvt.locks + L().waiting, uint16_t(waiting));
}
uint8_t* slot(int i) { return g_kvt.locks + L().rec_off + size_t(i) * kRecord; }
// Waiting record k (0 = first) lies in slot capacity - 1 - k.
uint8_t* waiting_slot(const Area& a, int k) { return slot(a.capacity - 1 - k); }

// Ends at the first NUL or blank, or after len or ten characters, and upper-cases the rest: "ab c"
// becomes "AB" and eight zeros.
void lock_name(const char* name, int len, uint8_t out[kNameLen]) {
    memset(out, 0, kNameLen);
    for (int i = 0; i < kNameLen && i < len && name && name[i] && name[i] != ' '; ++i)
        out[i] = uint8_t(toupper((unsigned char)name[i]));
}

// The words are shared with other processes, so they need atomic access. Offsets must be multiples
// of 4 for the reference to be valid.
std::atomic_ref<int32_t> word(int off) {
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(g_kvt.locks + off));
}

int semop_retry(sembuf* ops, size_t n) {
    // A signal can interrupt the wait, which is then simply repeated. Other errors return with
    // errno still set for the caller's message.
    while (semop(g_kvt.semid, ops, n) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

uint8_t* holder(int index) {
    // Null until the revision 2 segment is attached; callers then skip recording the holder.
    if (g_kvt.rev == 2) return g_kvt.holders ? g_kvt.holders + 4 * index : nullptr;
    return g_kvt.ctl + 700 + 4 * index;
}

// Keys base + 1 to base + 3 stand for semaphores 0 to 2 of the one set; they are not used as IPC
// keys here.
int sd_index(int key) { return int(key - (g_kvt.base + 1)); }

int fail_connect(const char* message, bool initial);

// Drops only this process's own handles. Semaphores still entered and the claimed number must be
// given back before, since semid is gone afterwards.
void detach() {
    if (g_kvt.ctl) shmdt(g_kvt.ctl);
    if (g_kvt.locks) shmdt(g_kvt.locks);
    if (g_kvt.holders) shmdt(g_kvt.holders);
    if (g_kvt.check_fd >= 0) close(g_kvt.check_fd);
    g_kvt.ctl = g_kvt.locks = g_kvt.holders = nullptr;
    g_kvt.check_fd = -1;
    g_kvt.semid = -1;
    g_kvt.qid = -1;
    memset(g_kvt.entered, 0, sizeof g_kvt.entered);
}

// Opens a check file: not through a link, and only a regular file.
int open_check(const std::string& path) {
    // Opened for writing because lockf needs that to place a lock.
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// True when another process (the server) holds bytes 4-7.
bool server_holds(int fd) {
    // lockf measures from the current file position, hence the seek. F_TEST does not report locks
    // of the calling process itself.
    if (lseek(fd, 4, SEEK_SET) != 4) return false;
    return lockf(fd, F_TEST, 4) != 0 && (errno == EACCES || errno == EAGAIN);
}

const char* identify() {
    bool exists = false;
    // Revision 3 is preferred when both servers run. A check file that exists but is not held
    // means the server is down, which gives a different message from having no file.
    for (int rev : {3, 2}) {
        int fd = open_check(check_path(rev));
        if (fd < 0) continue;
        exists = true;
        bool up = server_holds(fd);
        // Harmless to the lock on this file, since this client takes its own only later, in
        // register_check_file.
        close(fd);
        if (up) {
            g_kvt.rev = rev;
            g_kvt.base = rev == 3 ? kvt_places().base3 : kvt_places().base2;
            return nullptr;
        }
    }
    return exists ? "kvtlsd not running" : "Opening kvt check file";
}

uint8_t* attach(key_t key, size_t* size, bool create, size_t create_size) {
    // Without IPC_EXCL an existing segment is reused, so its real size can differ from create_size
    // and is read back below.
    int id = shmget(key, create ? create_size : 0, create ? IPC_CREAT | 0666 : 0666);
    if (id < 0) return nullptr;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) return nullptr;
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) return nullptr;
    *size = ds.shm_segsz;
    return static_cast<uint8_t*>(p);
}

// Returns null on success, otherwise the message. What was attached before a failure stays in
// g_kvt for fail_connect to undo.
const char* open_control() {
    const bool r2 = g_kvt.rev == 2;
    if (shmget(key_t(g_kvt.base + 1), 0, 0666) < 0) return "lock server  not running";
    g_kvt.ctl = attach(key_t(g_kvt.base + 1), &g_kvt.ctl_size, false, 0);
    if (!g_kvt.ctl) return "Unable to attach to control area\n\r";
    if (g_kvt.ctl_size < L().ctl_min) return "Unable to attach to control area\n\r";
    g_kvt.semid = semget(key_t(g_kvt.base + (r2 ? 3 : 11)), 0, 0666);
    struct semid_ds ds;
    union { int val; struct semid_ds* buf; unsigned short* array; } arg;
    arg.buf = &ds;
    // Two semaphores are the minimum: 0 guards the control area and 1 the lock area.
    if (g_kvt.semid < 0 || semctl(g_kvt.semid, 0, IPC_STAT, arg) != 0 || ds.sem_nsems < 2)
        return "Unable to open semaphore area\n\r";
    if (r2) {
        size_t hsize = 0;
        if (shmget(key_t(g_kvt.base + 5), 32, IPC_CREAT | 0666) < 0) return "kvtlsd.2: Unable to open sem2 area";
        g_kvt.holders = attach(key_t(g_kvt.base + 5), &hsize, true, 32);
        // 12 bytes hold the three holder numbers.
        if (!g_kvt.holders || hsize < 12) return "kvtlsd.2: Unable to attach to sem2 area\n";
    }
    return nullptr;
}

const char* open_locks() {
    const bool r2 = g_kvt.rev == 2;
    const key_t key = key_t(g_kvt.base + 2);
    // Revision 2 clients create the lock area when it is missing; in revision 3 it has to exist
    // already.
    if (shmget(key, r2 ? 2048 : 0, r2 ? IPC_CREAT | 0666 : 0666) < 0)
        return r2 ? "kvt_open_locks_2: Unable to open locks area\n" : "Unable to open locks area\n\r";
    g_kvt.locks = attach(key, &g_kvt.locks_size, false, 0);
    if (!g_kvt.locks || g_kvt.locks_size < size_t(L().rec_off))
        return r2 ? "kvt_open_locks_2: Unable to attach to locks area\n" : "Unable to attach to locks area\n\r";
    // Revision 3 states in its first word how the lock area is guarded; revision 2 uses the
    // semaphore without asking.
    g_kvt.method = r2 ? kMethodSem : lds32(g_kvt.locks);
    if (g_kvt.method < kMethodSem || g_kvt.method > kMethodWords) return "kvt_open_locks: invalid lock_lock method";
    if (g_kvt.method == kMethodTas) return "kvt_open_locks: test-and-set lock method not supported on this platform";
    return nullptr;
}

const char* register_check_file() {
    int fd = open_check(check_path(g_kvt.rev));
    if (fd < 0) return "Opening kvt check file";
    // Tested again because the server may have ended since identify looked.
    if (!server_holds(fd)) {
        close(fd);
        return "lock server  not running";
    }
    // Number 8, the lowest a client gets, locks bytes 32-35, clear of the server's bytes 4-7.
    const off_t at = off_t(g_kvt.kvt_pid) * 4;
    // F_TLOCK fails at once if another process holds these bytes, so the control semaphore is not
    // held through a wait.
    if (lseek(fd, at, SEEK_SET) != at || lockf(fd, F_TLOCK, 4) != 0) {
        close(fd);
        return "Locking kvt check file";
    }
    const int32_t pid = int32_t(g_kvt.pid);
    if (pwrite(fd, &pid, 4, at) != 4) {
        close(fd);
        return "Writing to kvt check file";
    }
    // Stored only now that the lock is held; from here on detach closes it.
    g_kvt.check_fd = fd;
    return nullptr;
}

// A KVT process number: revision 3 a slot of the pid table, revision 2 a bit of the bitmap.
const char* take_kvt_pid() {
    // Search and claim happen under one hold of the control semaphore, so two clients cannot take
    // the same number.
    if (!kvt_get_control()) return "kvt_ini_pid: semaphore";
    int p = 0;
    if (g_kvt.rev == 3) {
        for (int i = 8; i <= 299 && !p; ++i)
            if (ld16(g_kvt.ctl + 96 + 2 * i) == 0) p = i;
        if (!p) return kvt_release_control(), "kvt_ini_pid: table full";
        st16(g_kvt.ctl + 96 + 2 * p, uint16_t(g_kvt.pid));
    } else {
        for (int i = 8; i <= 1007 && !p; ++i)
            if (!(g_kvt.ctl[95 + i / 8] & (0x80 >> (i % 8)))) p = i;
        if (!p) return kvt_release_control(), "kvt_get_kvt_pid_2: table full";
        // Bits count from the high end: number 13 is byte 95 + 1 = 96 with mask 0x80 >> 5 = 0x04.
        g_kvt.ctl[95 + p / 8] |= uint8_t(0x80 >> (p % 8));
    }
    g_kvt.kvt_pid = p;
    const char* bad = register_check_file();
    if (bad) {
        // The claim is taken back before control is released, so no other client sees a number
        // without its file lock.
        if (g_kvt.rev == 3) st16(g_kvt.ctl + 96 + 2 * p, 0);
        else g_kvt.ctl[95 + p / 8] &= uint8_t(~(0x80 >> (p % 8)));
        g_kvt.kvt_pid = 0;
    }
    kvt_release_control();
    return bad;
}

// Undoes what the connect did so far (slot, semaphores, attachments, check file) and reports.
int fail_connect(const char* message, bool initial) {
    LOGMSG(nullptr, LOG_ERR, "KVT lock server not connected: %s", message);
    // Cleaned up before the abort routine runs, which might not return.
    kvt_Finish_Locks();
    return initial ? kvt_ini_abort(message) : kvt_abort(message);
}

// Removes active record i, moving the later ones down.
void remove_active(const Area& a, int i) {
    // The ranges overlap, so memmove is required. Later records change their index, which
    // kvt_Unlock allows for.
    memmove(slot(i), slot(i + 1), size_t(a.active - i - 1) * kRecord);
    set_counts(a.active - 1, a.waiting);
}

// Removes waiting record k; the last waiting record fills its place.
void remove_waiting(const Area& a, int k) {
    // Waiters therefore do not keep their arrival order: with three waiting and k = 0, the third
    // moves to the front.
    if (k != a.waiting - 1) memcpy(waiting_slot(a, k), waiting_slot(a, a.waiting - 1), kRecord);
    set_counts(a.active, a.waiting - 1);
}

// Records of the same process never conflict with each other; skip leaves out the record about to
// be released.
bool conflicts_with_active(const Area& a, const Rec& r, int skip) {
    for (int i = 0; i < a.active; ++i) {
        if (i == skip) continue;
        Rec o = read_rec(slot(i));
        if (o.pid != r.pid && same_name(o, r) && overlap(o, r)) return true;
    }
    return false;
}

// Releases active record i, handing its slot to a waiter that no longer conflicts.
bool release_record(int i) {
    Area a = area();
    Rec released = read_rec(slot(i));
    if (!released.waiter || a.waiting == 0) {
        remove_active(a, i);
        return true;
    }
    for (int k = 0; k < a.waiting; ++k) {
        Rec w = read_rec(waiting_slot(a, k));
        if (w.pid == released.pid || !same_name(w, released) || !overlap(w, released)) continue;
        // If another active record still blocks this waiter, the search ends and the released
        // record is just removed.
        if (conflicts_with_active(a, w, i)) break;
        remove_waiting(a, k);
        // remove_waiting changed the counts, and the waiter bit below depends on who is still
        // waiting.
        a = area();
        if (g_kvt.rev == 3) {
            // Revision 3 sets the bit if anyone at all still waits; revision 2 only if a remaining
            // waiter overlaps this record.
            w.waiter = a.waiting > 0;
        } else {
            w.waiter = false;
            for (int m = 0; m < a.waiting; ++m) {
                Rec o = read_rec(waiting_slot(a, m));
                if (same_name(o, w) && overlap(o, w)) w.waiter = true;
            }
        }
        // The waiter takes over slot i, so the active count stays as it was.
        write_rec(slot(i), w);
        struct { long mtype; uint8_t body[12]; } msg{};
        // The message type is the waiter's process id, which is how wait_wakeup picks its own
        // message from the shared queue.
        msg.mtype = w.pid;
        st32(msg.body, uint32_t(g_kvt.pid));
        st32(msg.body + 4, 0);
        // IPC_NOWAIT makes a full queue an error instead of a wait, as the lock buffer is held
        // here.
        if (msgsnd(g_kvt.qid, &msg, sizeof msg.body, IPC_NOWAIT) != 0) {
            kvt_abort("UNLOCK: Unable to send wake-up message\n\r");
            return false;
        }
        return true;
    }
    remove_active(a, i);
    return true;
}

// Revision 2: waits for the wake-up message of this process; its code, or -1.
int wait_wakeup() {
    struct { long mtype; uint8_t body[12]; } msg{};
    for (;;) {
        // Must be called without the lock buffer, or no releaser could get in to send the message.
        // Code 0 is what release_record sends.
        if (msgrcv(g_kvt.qid, &msg, sizeof msg.body, g_kvt.pid, 0) >= 0) return lds32(msg.body + 4);
        if (errno != EINTR) {
            kvt_abort("LOCK: msgrcv error");
            return -1;
        }
    }
}

// The caller holds the lock buffer. Nothing happens if the record has already left the waiting
// list.
void drop_own_waiting(const Rec& r) {
    Area a = area();
    for (int k = 0; k < a.waiting; ++k) {
        Rec w = read_rec(waiting_slot(a, k));
        if (own(w) && w.id == r.id && same_name(w, r)) {
            remove_waiting(a, k);
            return;
        }
    }
}

// Each round decides again under the lock buffer. A timeout of 0 refuses at once and -1 tries for
// ever; in revision 2 other values queue a waiting record, and the remaining cases poll once a
// second.
int lock_request(Rec& rec, int timeout) {
    for (;;) {
        if (!xmem_lock_lock_buffer()) return KVT_NOT_CONNECTED;
        Area a = area();
        if (a.active + a.waiting >= a.capacity) {
            xmem_unlock_lock_buffer();
            return KVT_AREA_FULL;
        }
        bool conflict = false, held = false;
        for (int i = 0; i < a.active; ++i) {
            Rec o = read_rec(slot(i));
            if (own(o)) {
                // An own record never blocks the request, even when the ranges overlap, but the
                // same id may not be locked twice.
                if (o.id == rec.id) held = true;
                continue;
            }
            if (same_name(o, rec) && overlap(o, rec)) {
                // Marks every blocking record, so whichever holder releases first looks at the
                // waiting list.
                set_waiter_bit(slot(i));
                conflict = true;
            }
        }
        if (held) {
            xmem_unlock_lock_buffer();
            return KVT_HELD;
        }
        if (!conflict) {
            write_rec(slot(a.active), rec);
            set_counts(a.active + 1, a.waiting);
            if (!xmem_unlock_lock_buffer() && g_kvt.abort_routine) printf("LOCK: lock lock failure\n\r");
            return KVT_OK;
        }
        if (timeout == 0) {
            xmem_unlock_lock_buffer();
            return KVT_WOULD_WAIT;
        }
        if (g_kvt.rev == 2 && timeout != -1) {
            // Queued before the buffer is released, so an unlock that follows immediately already
            // finds the waiter.
            write_rec(waiting_slot(a, a.waiting), rec);
            set_counts(a.active, a.waiting + 1);
            xmem_unlock_lock_buffer();
            int code = wait_wakeup();
            if (code == 0) return KVT_OK;   // the releaser moved the record into the active list
            // Any other code means the lock was not handed over, so the waiting record is taken
            // out if it is still there.
            if (xmem_lock_lock_buffer()) {
                drop_own_waiting(rec);
                xmem_unlock_lock_buffer();
            }
            if (code == 3) continue;
            return KVT_WOULD_WAIT;
        }
        xmem_unlock_lock_buffer();
        // Sleeps with the buffer released so that holders can unlock. A timeout of 2 gives three
        // tries, about a second apart, before the refusal.
        sleep(1);
        if (timeout > 0) --timeout;
    }
}

}  // namespace

KvtPlaces& kvt_places() {
    // Callers get a reference to the one instance; changes count from the next kvt_Init_Locks,
    // which reads it while connecting.
    static KvtPlaces places;
    return places;
}

int kvt_abort(const char* message) {
    // Without a routine nothing is printed and the caller just gets the abort value.
    if (!g_kvt.abort_routine) return g_kvt.abort_value;
    printf("lock_abort: %s\n\r", message);
    fflush(stdout);
    return g_kvt.abort_routine(g_kvt.abort_value);
}

int kvt_ini_abort(const char* message) {
    if (!g_kvt.abort_routine) return g_kvt.abort_value;
    printf("lock_ini_abort: %s\n\r", message);
    fflush(stdout);
    sleep(2);
    return g_kvt.abort_routine(g_kvt.abort_value);
}

int kvt_Init_Locks(int (*abort_routine)(int), int abort_value) {
    if (g_kvt.connected && g_kvt.pid != getpid()) {
        // A forked child holds its parent's connection: the slot and records are the parent's.
        detach();
        g_kvt.kvt_pid = 0;
        g_kvt.connected = false;
    }
    if (g_kvt.connected) kvt_Finish_Locks();
    g_kvt.abort_routine = abort_routine;
    g_kvt.abort_value = abort_value;
    // Set before the steps below; each failing one goes through kvt_Finish_Locks, which clears it
    // again.
    g_kvt.connected = true;
    if (const char* bad = identify()) return fail_connect(bad, true);
    g_kvt.pid = getpid();
    // Revision 3 keeps pids in 16 bits: a larger one would share another client's identity.
    if (g_kvt.rev == 3 && g_kvt.pid > 65535) return fail_connect("process id above 65535", false);
    if (const char* bad = open_control()) return fail_connect(bad, false);
    if (const char* bad = open_locks()) return fail_connect(bad, false);
    // Needs the semaphores from open_control, so it cannot move further up.
    if (const char* bad = take_kvt_pid()) return fail_connect(bad, true);
    g_kvt.qid = msgget(key_t(kvt_places().queue), 0777);
    if (g_kvt.qid < 0) return fail_connect("INIT_LOCKS: msgget", false);
    return 0;
}

int kvt_Finish_Locks() {
    // Without a control area nothing was claimed in shared memory, and only local handles are left
    // to drop.
    if (!g_kvt.ctl) {
        g_kvt.connected = false;
        detach();
        return 1;
    }
    int result = 1;
    if (g_kvt.rev == 2 && g_kvt.locks && xmem_lock_lock_buffer()) {
        Area a = area();
        // Runs downward because remove_waiting fills the gap from the end: whatever moves into k
        // has been checked already. Active records stay; kvt_Unlock(0) removes those.
        for (int k = a.waiting - 1; k >= 0; --k)
            if (own(read_rec(waiting_slot(a, k)))) remove_waiting(area(), k);
        xmem_unlock_lock_buffer();
    }
    if (kvt_get_control()) {
        if (g_kvt.kvt_pid) {
            if (g_kvt.rev == 3) st16(g_kvt.ctl + 96 + 2 * g_kvt.kvt_pid, 0);
            else g_kvt.ctl[95 + g_kvt.kvt_pid / 8] &= uint8_t(~(0x80 >> (g_kvt.kvt_pid % 8)));
        }
        kvt_release_control();
    } else {
        result = 0;
    }
    // Has to precede detach, which forgets both the flags and the semaphore id.
    for (int i = 0; i < 3; ++i)
        if (g_kvt.entered[i]) kvt_sdleave(int(g_kvt.base + 1 + i));
    g_kvt.kvt_pid = 0;
    g_kvt.connected = false;
    detach();
    return result;
}

int kvt_sdenter(int key) {
    const int i = sd_index(key);
    if (i < 0 || i > 2 || g_kvt.semid < 0) return 0;
    if (g_kvt.entered[i]) return 1;
    // Applied as one atomic step: wait until the semaphore is 0, then raise it to 1. SEM_UNDO lets
    // the kernel lower it again if the process dies inside.
    sembuf ops[2] = {{uint16_t(i), 0, 0}, {uint16_t(i), 1, SEM_UNDO}};
    if (semop_retry(ops, 2) != 0) {
        const char* who = g_kvt.rev == 2 ? "kvt_sdenter_2" : "kvt_sdenter";
        if (g_kvt.abort_routine) {
            printf("%s: semop failure, errno = %d\n\r", who, errno);
            printf("%s: %s\n\r", who, strerror(errno));
        }
        kvt_abort(g_kvt.rev == 2 ? "kvt_sdenter_2: semop failure\n\r" : "kvt_sdenter: semop failure\n\r");
        return 0;
    }
    g_kvt.entered[i] = true;
    if (uint8_t* h = holder(i)) st32(h, uint32_t(g_kvt.kvt_pid));
    return 1;
}

int kvt_sdleave(int key) {
    const int i = sd_index(key);
    if (i < 0 || i > 2) return 0;
    if (!g_kvt.entered[i]) return 1;
    // Cleared while the semaphore is still held; afterwards it could wipe out the number of the
    // next holder.
    if (uint8_t* h = holder(i)) st32(h, 0);
    sembuf op = {uint16_t(i), -1, SEM_UNDO};
    if (semop_retry(&op, 1) != 0) {
        kvt_abort(g_kvt.rev == 2 ? "kvt_sdleave_2: semop failure\n\r" : "kvt_sdleave: semop failure\n\r");
        return 0;
    }
    g_kvt.entered[i] = false;
    return 1;
}

int kvt_get_control() { return kvt_sdenter(int(g_kvt.base + 1)); }
int kvt_release_control() { return kvt_sdleave(int(g_kvt.base + 1)); }

int xmem_lock_lock_buffer() {
    if (!g_kvt.locks) return 0;
    if (g_kvt.rev == 2 || g_kvt.method == kMethodSem) return kvt_sdenter(int(g_kvt.base + 2));
    if (g_kvt.method != kMethodWords) return 0;
    const int32_t me = int32_t(g_kvt.pid);
    for (;;) {
        // A failed exchange writes the found value into this variable, so it is set back to 0
        // before each attempt.
        int32_t zero = 0;
        word(4).compare_exchange_strong(zero, me);
        zero = 0;
        word(8).compare_exchange_strong(zero, me);
        zero = 0;
        word(12).compare_exchange_strong(zero, me);
        if (word(4).load() == me && word(8).load() == me) return 1;
        for (int off : {12, 8, 4}) {
            int32_t mine = me;
            // Gives back only words that hold this process id; a word won by another client stays
            // untouched.
            word(off).compare_exchange_strong(mine, 0);
        }
        sleep(1);
    }
}

int xmem_unlock_lock_buffer() {
    if (!g_kvt.locks) return 0;
    if (g_kvt.rev == 2 || g_kvt.method == kMethodSem) return kvt_sdleave(int(g_kvt.base + 2));
    const int32_t me = int32_t(g_kvt.pid);
    // Read before the words are cleared; 0 tells the caller that word 12 did not hold this
    // process's id.
    const bool ok = word(12).load() == me;
    word(12).store(0);
    word(8).store(0);
    word(4).store(0);
    return ok ? 1 : 0;
}

void kvt_Lock(int lock_id, const char* name, long start, long len, int* status, int name_len) {
    LogLock(lock_id, name, start, int(len));
    // The caller gives tenths of a second: 55 becomes 5 seconds and 9 becomes 0, an immediate
    // answer. Zero and negative values pass unchanged.
    int timeout = *status > 0 ? *status / 10 : *status;
    *status = 0;
    Rec rec{};
    if (!g_kvt.connected || !g_kvt.locks) {
        *status = KVT_NOT_CONNECTED;
    } else if (lock_id == 0) {
        *status = KVT_ID_ZERO;
    } else if (start < 0 || len < 0 || start > INT32_MAX || start + len - 1 > INT32_MAX) {
        *status = KVT_WOULD_WAIT;   // the records keep 32-bit ranges: refused, never wrapped
    } else {
        rec.pid = g_kvt.rev == 2 ? int32_t(g_kvt.pid) : int32_t(uint16_t(g_kvt.pid));
        rec.kvt_pid = g_kvt.kvt_pid;
        rec.id = lock_id & 0x7FFF;
        lock_name(name, name_len, rec.name);
        rec.first = int32_t(start);
        // The end is inclusive: start 100 with length 10 covers 100 to 109.
        rec.last = int32_t(start + len - 1);
        rec.timeout = timeout;
        *status = lock_request(rec, timeout);
    }
    LogEndLock(*status);
}

// Id 0 releases all records of this process, any other id the first match only.
int kvt_Unlock(int lock_id) {
    if (!g_kvt.connected || !g_kvt.locks) return 0;
    LogUnlock(lock_id);
    if (!xmem_lock_lock_buffer()) return 0;
    bool ok = true;
    for (int i = 0; i < area().active && ok;) {
        Rec r = read_rec(slot(i));
        if (!own(r) || (lock_id != 0 && r.id != (lock_id & 0x7FFF))) {
            ++i;
            continue;
        }
        const int before = area().active;
        ok = release_record(i);
        if (lock_id != 0) break;
        // If the count fell, the next record has slid into i and must be looked at there. If it
        // stayed, a waiter owns slot i now and the loop moves on.
        if (area().active == before) ++i;   // a waiter took the slot
    }
    if (!xmem_unlock_lock_buffer()) {
        if (g_kvt.abort_routine) printf("UNLOCK: lock lock failure\n\r");
        return 0;
    }
    return ok ? 1 : 0;
}

namespace {

// The use-count table, its counts clamped to the entries the control area holds.
struct UseCounts {
    // Shared entries run from 1 upward and exclusive ones from capacity downward.
    int capacity, shared, excl;
};
UseCounts use_counts() {
    const Layout& l = L();
    // Entry 0 is not counted: its 8 bytes are the last two slots of the device table. The
    // subtraction cannot go below zero, since open_control requires at least uc_entries bytes.
    const int room = int((g_kvt.ctl_size - size_t(l.uc_entries)) / 8) - 1;
    int cap = std::min<int>(ld16(g_kvt.ctl + l.uc_cap), room < 0 ? 0 : room);
    int shared = std::min<int>(ld16(g_kvt.ctl + l.uc_shared), cap);
    int excl = std::min<int>(ld16(g_kvt.ctl + l.uc_excl), cap - shared);
    return {cap, shared, excl};
}
uint8_t* use_entry(int k) { return g_kvt.ctl + L().uc_entries + size_t(k) * 8; }
void set_use(int shared, int excl) {
    st16(g_kvt.ctl + L().uc_shared, uint16_t(shared));
    st16(g_kvt.ctl + L().uc_excl, uint16_t(excl));
}

}  // namespace

int kvt_add_use_count(uint32_t key, int exclusive) {
    if (!g_kvt.connected || !g_kvt.ctl || !kvt_get_control()) return 1;
    UseCounts u = use_counts();
    int result = 0;
    if (u.shared + u.excl >= u.capacity) {
        kvt_abort("kvt_add_use_count: table full");
        result = 1;
    }
    // An exclusive entry for the key blocks both kinds of request, a shared one only an exclusive
    // request. Process numbers are not compared, so a client's own entry blocks as well.
    for (int k = u.capacity - u.excl + 1; result == 0 && k <= u.capacity; ++k)
        if (ld32(use_entry(k) + 4) == key) result = exclusive ? KVT_EXCL_CONFLICT : KVT_SHARED_CONFLICT;
    for (int k = 1; result == 0 && exclusive && k <= u.shared; ++k)
        if (ld32(use_entry(k) + 4) == key) result = KVT_EXCL_CONFLICT;
    if (result == 0) {
        // With capacity 100 and two exclusive entries at 99 and 100, the next exclusive goes to
        // 98; after three shared entries the next is 4.
        uint8_t* e = use_entry(exclusive ? u.capacity - u.excl : u.shared + 1);
        memset(e, 0, 8);
        st16(e, uint16_t(g_kvt.kvt_pid));
        st32(e + 4, key);
        set_use(u.shared + (exclusive ? 0 : 1), u.excl + (exclusive ? 1 : 0));
    }
    kvt_release_control();
    return result;
}

int kvt_sub_use_count(uint32_t key, int exclusive) {
    if (!g_kvt.connected || !g_kvt.ctl || !kvt_get_control()) return 1;
    UseCounts u = use_counts();
    const int lo = exclusive ? u.capacity - u.excl + 1 : 1;
    const int hi = exclusive ? u.capacity : u.shared;
    int found = -1;
    // Key and process number must both match, so a client can only take back its own count.
    for (int k = lo; k <= hi && found < 0; ++k)
        if (ld16(use_entry(k)) == uint16_t(g_kvt.kvt_pid) && ld32(use_entry(k) + 4) == key) found = k;
    int result = 0;
    if (found < 0) {
        kvt_abort(exclusive ? "kvt_sub_use_count: inode not found [1]" : "kvt_sub_use_count: inode not found [2]");
        result = 1;
    } else {
        // With exclusive entries 98 to 100, removing 100 copies 98 into it and clears 98, which
        // keeps that end without gaps.
        const int last = exclusive ? lo : hi;   // the innermost entry of that end fills the gap
        if (found != last) memcpy(use_entry(found), use_entry(last), 8);
        memset(use_entry(last), 0, 8);
        set_use(u.shared - (exclusive ? 0 : 1), u.excl - (exclusive ? 1 : 0));
    }
    kvt_release_control();
    return result;
}

int map_dev(uint64_t device, int* full) {
    *full = 0;
    if (!g_kvt.connected || !g_kvt.ctl || !kvt_get_control()) {
        *full = 1;
        return -1;
    }
    // Only the low 32 bits identify a device in the table.
    const uint32_t dev = uint32_t(device);
    uint8_t* table = g_kvt.ctl + L().devices;
    int index = -1, free_slot = -1;
    // Goes on past free slots, marked by 0, because the device may be entered further along.
    for (int d = 0; d < kDevices && index < 0; ++d) {
        uint32_t v = ld32(table + 4 * d);
        if (v == dev && v != 0) index = d;
        if (v == 0 && free_slot < 0) free_slot = d;
    }
    if (index < 0 && free_slot >= 0) {
        st32(table + 4 * free_slot, dev);
        index = free_slot;
    }
    // Released before the abort routine can run, so the semaphore is not held during it.
    kvt_release_control();
    if (index < 0) {
        kvt_abort("st_dev_t table in control area is full");
        *full = 1;
    }
    return index;
}

// detach leaves the revision alone, so the answer remains available after disconnecting; 0 means
// no server has been identified yet.
int kvtServerVersion() { return g_kvt.rev == 3 ? 300 : g_kvt.rev == 2 ? 210 : 0; }
