// bbruntime.cpp - the stand-in runtime's shared lock objects (see bbruntime.h).
#include "tests/support/bbruntime.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// Banner words are stored most significant byte first, whatever the machine's own order; the lock
// segment uses w16 and w32, which keep native order.
void be32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }
uint16_t n16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
int32_t n32(const uint8_t* p) { int32_t v; memcpy(&v, p, 4); return v; }
void w16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void w32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
// A name that fills its field has no terminator, so the length is capped at n instead of relying
// on a NUL.
std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n)); }

// Shared by all runtimes of the process and raised on every try, so a second runtime starts from
// another key base.
int g_serial = 0;

}  // namespace

FakeRuntime::FakeRuntime(const FakeLayout& l) : layout(l) {
    job_off = 160;
    // The tables follow each other without gaps. With the default layout: job table at 160, lock
    // table at 160 + 8 + 20 * 100 = 2168, file control table at 2168 + 4 + 16 * 40 = 2812, and
    // 3096 bytes in all.
    lt_off = job_off + 8 + uint32_t(l.job_slots) * 100;
    const uint32_t lt_size = 4 + uint32_t(l.extra + 1) * l.lt_entries * (32 + 8);
    fc_off = lt_off + lt_size;
    seg_size = fc_off + 4 + size_t(l.fc_entries) * 32 + size_t(l.fc_entries) * (l.job_slots / 8 + 1);
    // Keys of this process only: a base from the pid, moved on while any key is taken.
    for (int tries = 0; tries < 8; ++tries) {
        // Each pid has 64 keys, split into eight groups of 8; the three keys lie kKeyStep apart
        // and so stay within one group. Eight tries in a row visit all eight groups.
        key_base = 0x3A000000L + (long(getpid() & 0x3FFFFF) << 6) + (g_serial++ % 8) * 8;
        key_t kb = key_t(key_base + 8000), ks = key_t(key_base + kKeyStep + 8000), km = key_t(key_base + 2 * kKeyStep + 8000);
        if (l.fixed_banner_key != 0) {
            if (tries > 0) break;   // the fixed keys are taken: no runtime
            key_base = -1;
            kb = key_t(l.fixed_banner_key), ks = kb + 1, km = kb + 2;
        }
        // IPC_EXCL makes a taken key fail instead of handing over an existing object, which the
        // destructor would later remove.
        banner_id = shmget(kb, size_t(l.banner_size), IPC_CREAT | IPC_EXCL | 0600);
        if (banner_id < 0) continue;
        seg_id = shmget(ks, seg_size, IPC_CREAT | IPC_EXCL | 0600);
        // The three keys are won together or not at all. The id goes back to -1 so that the
        // destructor does not remove it a second time.
        if (seg_id < 0) { shmctl(banner_id, IPC_RMID, nullptr); banner_id = -1; continue; }
        if (l.semaphores) {
            semid = semget(km, l.nsems, IPC_CREAT | IPC_EXCL | 0600);
            if (semid < 0) {
                shmctl(banner_id, IPC_RMID, nullptr);
                shmctl(seg_id, IPC_RMID, nullptr);
                banner_id = seg_id = -1;
                continue;
            }
            // With the value 1, one decrement passes and the next one waits; at 0 the first would
            // already block.
            for (int i = 0; i < l.nsems; ++i) semctl(semid, i, SETVAL, 1);
        } else if (semget(km, 0, 0) >= 0) {
            // A runtime without semaphores must have nothing under that key, so a set found there
            // rules out this base as well.
            shmctl(banner_id, IPC_RMID, nullptr);
            shmctl(seg_id, IPC_RMID, nullptr);
            banner_id = seg_id = -1;
            continue;
        }
        break;
    }
    if (banner_id < 0) return;
    banner = static_cast<uint8_t*>(shmat(banner_id, nullptr, 0));
    seg = static_cast<uint8_t*>(shmat(seg_id, nullptr, 0));
    // shmat reports failure as -1, not null; mapping it to null lets ok() and the destructor test
    // the pointers. The ids are kept, so the objects are still removed.
    if (banner == reinterpret_cast<uint8_t*>(-1)) banner = nullptr;
    if (seg == reinterpret_cast<uint8_t*>(-1)) seg = nullptr;
    if (!ok()) return;
    memset(banner, 0, size_t(l.banner_size));
    memset(seg, 0, seg_size);
    // The last word ends at byte 2024; a shorter banner stays all zero.
    if (l.banner_size >= 2024) {
        be32(banner + 2004, uint32_t(l.declared_seg_size ? l.declared_seg_size : long(seg_size)));
        if (l.magic) be32(banner + 2012, 123456789);
        be32(banner + 2016, uint32_t(l.extra));
        be32(banner + 2020, l.nocount ? 1 : 0);
    }
    // The decoders take offsets and table sizes from the FakeRuntime members, not from this
    // header, so changing it with SetHeader16 or SetHeader32 does not move what they read.
    w32(seg + 0, job_off);
    w32(seg + 4, lt_off);
    w32(seg + 12, fc_off);
    w16(seg + 24, uint16_t(l.job_slots));
    w16(seg + 26, uint16_t(l.lt_entries));
    w16(seg + 28, uint16_t(l.fc_entries));
    w32(seg + 132, 0x5A5A0001u);
    w16(seg + job_off + 2, uint16_t(l.lowest_kept));
}

FakeRuntime::~FakeRuntime() {
    // Each step has its own test because construction may have stopped halfway, leaving some ids
    // or pointers unset.
    if (banner) shmdt(banner);
    if (seg) shmdt(seg);
    if (banner_id >= 0) shmctl(banner_id, IPC_RMID, nullptr);
    if (seg_id >= 0) shmctl(seg_id, IPC_RMID, nullptr);
    if (semid >= 0) semctl(semid, 0, IPC_RMID);
}

// Needs ok(). Slots count on through the partitions: with 16 entries each, slot 16 is the first of
// partition 1. Planting into the same slot twice raises the count twice.
void FakeRuntime::PlantLock(int slot, pid_t pid, int job, int lock_id, const char* name, uint32_t first, uint32_t last) {
    uint8_t* e = seg + lt_off + 4 + size_t(slot) * 32;
    memset(e, 0, 32);
    w32(e + 0, uint32_t(pid));
    w32(e + 4, uint32_t(lock_id));
    w32(e + 8, first);
    w32(e + 12, last);
    w16(e + 16, 1);
    w16(e + 18, uint16_t(job));
    // At most 10 bytes are copied; a shorter name is padded by the zeros from the memset.
    memcpy(e + 20, name, strnlen(name, 10));
    w16(seg + lt_off + 2, uint16_t(n16(seg + lt_off + 2) + 1));
}

// Leaves the entries alone, so a test can make the count disagree with them.
void FakeRuntime::SetInUseCount(int n) { w16(seg + lt_off + 2, uint16_t(n)); }
void FakeRuntime::SetHeader16(int offset, uint16_t v) { w16(seg + offset, v); }
void FakeRuntime::SetHeader32(int offset, uint32_t v) { w32(seg + offset, v); }

LockEntry DecodeLock(const FakeRuntime& rt, int partition, int slot) {
    // Partition 1, slot 2 with 16 entries each is entry 18, which starts 4 + 18 * 32 = 580 bytes
    // into the lock table.
    const uint8_t* e = rt.seg + rt.lt_off + 4 + (size_t(partition) * rt.layout.lt_entries + size_t(slot)) * 32;
    return {n32(e), n32(e + 4), n32(e + 8), n32(e + 12), n16(e + 16), n16(e + 18), text(e + 20, 10)};
}

int DecodeInUseCount(const FakeRuntime& rt) { return n16(rt.seg + rt.lt_off + 2); }

JobEntry DecodeJob(const FakeRuntime& rt, int job) {
    // Job numbers start at 1: job 1 sits right behind the 8-byte table header, job 3 another 200
    // bytes on.
    const uint8_t* e = rt.seg + rt.job_off + 8 + size_t(job - 1) * 100;
    return {n32(e), n16(e + 8), n16(e + 10), text(e + 12, 16), text(e + 28, 6), text(e + 58, 6)};
}

FileEntry DecodeFile(const FakeRuntime& rt, int slot) {
    const uint8_t* t = rt.seg + rt.fc_off + 4;
    const uint8_t* e = t + size_t(slot) * 32;
    const size_t bitmap_len = size_t(rt.layout.job_slots / 8 + 1);
    // The bitmaps come after all the entries, one per slot; 20 job slots give 3 bytes each.
    const uint8_t* bm = t + size_t(rt.layout.fc_entries) * 32 + size_t(slot) * bitmap_len;
    std::string jobs;
    // Job 1 is the lowest bit of the first byte and job 9 the lowest of the second. The spare bits
    // above job_slots are looked at too, so a stray one shows up in the text.
    for (int j = 1; j <= int(bitmap_len * 8); ++j)
        if (bm[(j - 1) / 8] & (1 << ((j - 1) % 8))) jobs += (jobs.empty() ? "" : ",") + std::to_string(j);
    return {uint32_t(n32(e)), n16(e + 4), n16(e + 6), n16(e + 8), text(e + 10, 22), jobs};
}

std::string DescribeLocks(const FakeRuntime& rt) {
    std::string s;
    for (int p = 0; p <= rt.layout.extra; ++p)
        for (int i = 0; i < rt.layout.lt_entries; ++i) {
            LockEntry e = DecodeLock(rt, p, i);
            // Goes by the entry's own flag, not by the in-use count, so the text is right even
            // when the count was changed. first and last print as signed: 0xFFFFFFFF appears as
            // -1.
            if (!e.in_use) continue;
            if (!s.empty()) s += " ";
            s += e.name + ":" + std::to_string(e.first) + "-" + std::to_string(e.last) + ":" +
                 std::to_string(e.job) + ":" + std::to_string(e.lock_id);
        }
    return s;
}
