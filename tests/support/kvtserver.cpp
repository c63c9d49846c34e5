// kvtserver.cpp - the stand-in KVT lock server (see kvtserver.h).
#include "tests/support/kvtserver.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds the System V objects, memory layout and locked check file that a KVT client looks for,
// then reads and plants records in them. Both constructors pick keys and a directory and hand over
// to Make, which creates everything and forks a child to hold the file lock. The accessors share
// one convention: lock records are 28 bytes each, after a 12-byte header in revision 2 and a
// 24-byte one in revision 3. They need locks to be mapped. The destructor undoes whatever the
// recorded ids and paths say was made. Fields go through memcpy, in host byte order and without
// alignment demands.
uint16_t n16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
int32_t n32(const uint8_t* p) { int32_t v; memcpy(&v, p, 4); return v; }
void w16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void w32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Spaces the keys of up to eight servers in one process 32 apart, which fills the 256 keys that
// the shifted pid leaves. For pid 1000 the bases run 0x4B03E800, 0x4B03E820 and so on; the highest
// offset used is 20, so ranges do not meet.
int g_serial = 0;

// IPC_EXCL makes an existing key a failure rather than a segment to adopt. The id is stored before
// attaching, so a caller that keeps it can still remove a segment whose attach failed.
uint8_t* make(key_t key, size_t size, int* id) {
    *id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
    if (*id < 0) return nullptr;
    void* p = shmat(*id, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (p == reinterpret_cast<void*>(-1)) return nullptr;
    memset(p, 0, size);
    return static_cast<uint8_t*>(p);
}

}  // namespace

FakeKvtServer::FakeKvtServer(int rev, int method, int lock_capacity, int use_capacity, bool without_rev2_areas)
    : revision(rev), capacity(lock_capacity), without_areas(rev == 2 && without_rev2_areas) {
    char tmpl[] = "/tmp/kvtXXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    base = 0x4B000000L + (long(getpid() & 0x3FFFF) << 8) + (g_serial++ % 8) * 32;
    queue = base + 20;
    Make(method, lock_capacity, use_capacity, dir + (rev == 2 ? "/check.m" : "/rev3check.m"));
}

FakeKvtServer::FakeKvtServer(KvtServerPlaces, int lock_capacity, int use_capacity)
    : revision(3), capacity(lock_capacity), without_areas(false) {
    dir = "/kvt";
    // An existing directory is accepted but not owned, so the destructor leaves it in place.
    own_dir = mkdir(dir.c_str(), 0755) == 0;
    if (!own_dir && errno != EEXIST) return;
    base = 32000;
    queue = 123;
    Make(100, lock_capacity, use_capacity, dir + "/rev3check.m");
}

void FakeKvtServer::Make(int method, int lock_capacity, int use_capacity, const std::string& check) {
    const bool r2 = revision == 2;
    const size_t uc = r2 ? 304 : 796;
    ctl = make(key_t(base + 1), uc + 8 * size_t(use_capacity + 1), &ctl_id);
    const size_t rec = r2 ? 12 : 24;
    // Eight records need 12 + 28 * 8 = 236 bytes in revision 2, which the minimum raises to 2048;
    // revision 3 takes 24 + 224 = 248 as it is.
    if (!without_areas) locks = make(key_t(base + 2), r2 ? std::max<size_t>(2048, rec + 28 * size_t(lock_capacity)) : rec + 28 * size_t(lock_capacity), &locks_id);
    if (r2 && !without_areas) {
        int hid;
        if (make(key_t(base + 5), 32, &hid)) holders_id = hid;
    }
    semid = semget(key_t(base + (r2 ? 3 : 11)), 3, IPC_CREAT | IPC_EXCL | 0600);
    // POSIX does not promise initial values for a new set.
    for (int i = 0; semid >= 0 && i < 3; ++i) semctl(semid, i, SETVAL, 0);
    qid = msgget(key_t(queue), IPC_CREAT | IPC_EXCL | 0600);
    if (!ctl || (!locks && !without_areas)) return;
    w16(ctl + (r2 ? 224 : 716), uint16_t(use_capacity));
    if (r2) {
        if (locks) w16(locks + 8, uint16_t(lock_capacity));
    } else {
        w32(locks, uint32_t(method));
        w16(locks + 20, uint16_t(lock_capacity));
    }
    // Never another server's file, nor one through a link.
    int fd = open(check.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Recorded only once O_EXCL has succeeded, so the destructor never unlinks a file that was
    // there before.
    check_file = check;
    if (ftruncate(fd, 4 * 1100) != 0) return;
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    // The lock needs another process: POSIX record locks never conflict within their owner, so a
    // client in the test process would not see its own as held.
    holder = fork();
    if (holder == 0) {
        close(release[1]);   // or the read below never sees the end
        close(ready[0]);
        lseek(fd, 4, SEEK_SET);
        char c = lockf(fd, F_LOCK, 4) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        // No byte is ever sent; the read ends when the last write end of the pipe closes, and
        // exiting then drops the lock.
        while (read(release[0], &c, 1) > 0) {}
        _exit(0);
    }
    close(fd);
    // With this end still open, the read below would hang instead of seeing end of file if the
    // child died before reporting.
    close(ready[1]);
    close(release[0]);
    release_fd = release[1];
    char c = 0;
    // Also catches a failed fork, where no writer is left and the read returns 0. A holder of -1
    // makes ok() false.
    if (read(ready[0], &c, 1) != 1 || c != 'y') holder = -1;
    close(ready[0]);
}

// Waiting for the child guarantees that the lock is gone on return. Holder becomes 0, so ok()
// turns false and a second call does nothing.
void FakeKvtServer::StopHolding() {
    if (holder > 0) {
        close(release_fd);
        release_fd = -1;
        waitpid(holder, nullptr, 0);
        holder = 0;
    }
}

FakeKvtServer::~FakeKvtServer() {
    if (holder > 0) StopHolding();
    // Still open when the holder never reported success; closing it lets a child that failed to
    // lock leave its read.
    if (release_fd >= 0) close(release_fd);
    if (ctl) shmdt(ctl);
    if (locks) shmdt(locks);
    if (ctl_id >= 0) shmctl(ctl_id, IPC_RMID, nullptr);
    if (locks_id >= 0) shmctl(locks_id, IPC_RMID, nullptr);
    if (holders_id >= 0) shmctl(holders_id, IPC_RMID, nullptr);
    if (without_areas) {   // made by the client under this server's keys
        for (long k : {base + 2, base + 5}) {
            // Size 0 without IPC_CREAT only looks up an existing segment, so nothing is created
            // here when the client made none.
            int id = shmget(key_t(k), 0, 0);
            if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        }
    }
    if (semid >= 0) semctl(semid, 0, IPC_RMID);
    if (qid >= 0) msgctl(qid, IPC_RMID, nullptr);
    if (!check_file.empty()) unlink(check_file.c_str());
    if (!dir.empty() && own_dir) rmdir(dir.c_str());
}

namespace {

// The top bit of the id word marks a waiter: 0x8005 is id 5, waiting. Revision 3 keeps just the
// low 16 bits of the pid, so 70000 reads back as 4464. A name of ten characters has no terminator,
// hence strnlen.
FakeKvtServer::Record decode(const uint8_t* p, bool r2) {
    FakeKvtServer::Record r{};
    const int id_off = r2 ? 6 : 4, name_off = r2 ? 8 : 6;
    r.pid = r2 ? n32(p) : n16(p);
    r.kvt_pid = n16(p + (r2 ? 4 : 2));
    r.id = n16(p + id_off) & 0x7FFF;
    r.waiter = n16(p + id_off) & 0x8000;
    r.name = std::string(reinterpret_cast<const char*>(p + name_off), strnlen(reinterpret_cast<const char*>(p + name_off), 10));
    r.first = n32(p + (r2 ? 20 : 16));
    r.last = n32(p + (r2 ? 24 : 20));
    r.timeout = int16_t(n16(p + (r2 ? 18 : 24)));
    return r;
}

// Clearing all 28 bytes first pads short names with NULs, which decode relies on to find their
// end. Longer names are cut at ten bytes.
void encode(uint8_t* p, const FakeKvtServer::Record& r, bool r2) {
    memset(p, 0, 28);
    const uint16_t id = uint16_t(r.id | (r.waiter ? 0x8000 : 0));
    if (r2) { w32(p, uint32_t(r.pid)); w16(p + 4, uint16_t(r.kvt_pid)); w16(p + 6, id); memcpy(p + 8, r.name.data(), std::min<size_t>(10, r.name.size())); w16(p + 18, uint16_t(r.timeout)); w32(p + 20, uint32_t(r.first)); w32(p + 24, uint32_t(r.last)); }
    else { w16(p, uint16_t(r.pid)); w16(p + 2, uint16_t(r.kvt_pid)); w16(p + 4, id); memcpy(p + 6, r.name.data(), std::min<size_t>(10, r.name.size())); w32(p + 16, uint32_t(r.first)); w32(p + 20, uint32_t(r.last)); w16(p + 24, uint16_t(r.timeout)); }
}

}  // namespace

int FakeKvtServer::Active() const { return n16(locks + (revision == 2 ? 4 : 16)); }
int FakeKvtServer::Waiting() const { return n16(locks + (revision == 2 ? 6 : 18)); }
FakeKvtServer::Record FakeKvtServer::Active(int i) const { return decode(locks + (revision == 2 ? 12 : 24) + 28 * i, revision == 2); }
// Waiting records grow down from the top of the array that active ones fill from the bottom. With
// capacity 8, k = 0 is slot 7, at byte 24 + 28 * 7 = 220 in revision 3.
FakeKvtServer::Record FakeKvtServer::Waiting(int k) const {
    return decode(locks + (revision == 2 ? 12 : 24) + 28 * (capacity - 1 - k), revision == 2);
}
// The count before the increment is the index of the next slot. Callers keep active plus waiting
// records below the capacity, as both share one array.
void FakeKvtServer::PlantActive(const Record& r) {
    encode(locks + (revision == 2 ? 12 : 24) + 28 * Active(), r, revision == 2);
    w16(locks + (revision == 2 ? 4 : 16), uint16_t(Active() + 1));
}
void FakeKvtServer::PlantWaiting(const Record& r) {
    encode(locks + (revision == 2 ? 12 : 24) + 28 * (capacity - 1 - Waiting()), r, revision == 2);
    w16(locks + (revision == 2 ? 6 : 18), uint16_t(Waiting() + 1));
}
int FakeKvtServer::ClientPid(int kvt_pid) const { return n16(ctl + 96 + 2 * kvt_pid); }
int FakeKvtServer::UseCounts() const { return n16(ctl + (revision == 2 ? 226 : 718)) + n16(ctl + (revision == 2 ? 228 : 720)); }
void FakeKvtServer::PlantClient(int kvt_pid, pid_t pid) { w16(ctl + 96 + 2 * kvt_pid, uint16_t(pid)); }

// Revision 3 pids are compared by their low 16 bits, as stored. Waiting records are left alone.
void FakeKvtServer::DropClient(pid_t pid) {
    const int32_t as_kept = revision == 2 ? int32_t(pid) : int32_t(uint16_t(pid));
    for (int i = 0; i < Active();) {
        if (Active(i).pid != as_kept) {
            ++i;
            continue;
        }
        uint8_t* recs = locks + (revision == 2 ? 12 : 24);
        // Closes the gap so that active records stay contiguous; i stays put because the next
        // record has moved into its slot. With 3 active and i = 1, one record moves.
        memmove(recs + 28 * i, recs + 28 * (i + 1), 28 * size_t(Active() - i - 1));
        w16(locks + (revision == 2 ? 4 : 16), uint16_t(Active() - 1));
    }
    if (revision == 3)
        for (int p = 8; p <= 299; ++p)
            if (ClientPid(p) == uint16_t(pid)) PlantClient(p, 0);
}

std::string FakeKvtServer::Describe() const {
    std::string s;
    for (int i = 0; i < Active(); ++i) {
        Record r = Active(i);
        if (!s.empty()) s += " ";
        s += r.name + ":" + std::to_string(r.first) + "-" + std::to_string(r.last) + ":" + std::to_string(r.id) + (r.waiter ? "w" : "");
    }
    return s;
}
