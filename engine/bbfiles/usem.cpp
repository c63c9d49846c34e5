// usem.cpp - semaphores of the shared tables (see usem.h).
#include "engine/bbfiles/usem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/sem.h>
#include <unistd.h>

#include "common/log.h"

namespace {

struct SemState {
    long sleeps = 0;   // seconds the test-and-set wait slept
};
SemState g_sem;

// The entry is raw bytes in shared memory, so a field is copied with memcpy in native byte order
// instead of being read through a cast pointer.
int32_t word(const uint8_t* entry, int off) {
    int32_t v;
    std::memcpy(&v, entry + off, 4);
    return v;
}
void set_word(uint8_t* entry, int off, int32_t v) { std::memcpy(entry + off, &v, 4); }

// A delta of -1 waits until the value is at least 1 and takes it; +1 gives it back. With
// IPC_NOWAIT in flags the wait becomes an immediate failure.
int semop1(int semid, int num, int delta, int flags) {
    sembuf op{};
    op.sem_num = static_cast<unsigned short>(num);
    op.sem_op = static_cast<short>(delta);
    op.sem_flg = static_cast<short>(flags);
    while (semop(semid, &op, 1) != 0) {
        // A signal that interrupts the wait is not a failure, so the same operation is tried
        // again; any other errno ends the call.
        if (errno != EINTR) return -1;
    }
    return 0;
}

}  // namespace

int xmem(volatile int32_t*, int32_t) {
    printf("xmem not supported on this platform.\n\r");
    printf("Bring down run-time, set BBTESTANDSET=N, and re-start run-time.\n\r");
    fflush(stdout);
    LOGMSG(nullptr, LOG_ERR, "The runtime's test-and-set semaphores are not supported on this platform");
    return -1;
}

// System V mode uses only semid, num and flags. In the other mode the spin word must be taken
// before the owner fields are written; since xmem gives -1, the call returns with the entry
// unchanged.
int uSEMv_xmem(int num, uint8_t* area, int32_t owner, int tas_mode, int semid, int flags) {
    if (!tas_mode) return semop1(semid, num, -1, flags);
    if (!area || num < 0) return -1;
    uint8_t* e = area + num * USEM_ENTRY;
    if (word(e, USEM_OFF_MAGIC) != USEM_MAGIC) return -1;
    if (xmem(reinterpret_cast<volatile int32_t*>(e + USEM_OFF_SPIN), 1) < 0) return -1;
    set_word(e, USEM_OFF_OWNER, owner);
    set_word(e, USEM_OFF_PID, owner);
    set_word(e, USEM_OFF_SPIN, 0);
    set_word(e, USEM_OFF_COUNT, word(e, USEM_OFF_COUNT) + 1);
    return 0;
}

int uSEMp_xmem(int num, uint8_t* area, int32_t owner, int tas_mode, int semid, int flags) {
    if (!tas_mode) return semop1(semid, num, +1, flags);
    if (!area || num < 0) return -1;
    uint8_t* e = area + num * USEM_ENTRY;
    if (word(e, USEM_OFF_MAGIC) != USEM_MAGIC) return -1;
    // The owner is compared before anything is written, so a refused release leaves the entry as
    // it was. A free entry has owner 0, so releasing it with a nonzero owner also gives -2.
    if (word(e, USEM_OFF_OWNER) != owner) return -2;
    set_word(e, USEM_OFF_OWNER, 0);
    return 0;
}

int uSEMctl(int tas_mode, int semid, int num, int cmd, uint8_t* area) {
    if (cmd != GETNCNT && cmd != GETPID && cmd != GETVAL && cmd != GETZCNT && cmd != SETVAL) {
        printf("Unknown semctl value %d\n\r", cmd);
        fflush(stdout);
        return -1;
    }
    if (!tas_mode) {
        // The value 1 makes the semaphore free with room for one holder.
        if (cmd == SETVAL) return semctl(semid, num, SETVAL, 1);
        return semctl(semid, num, cmd);
    }
    if (!area || num < 0) return -1;
    uint8_t* e = area + num * USEM_ENTRY;
    switch (cmd) {
        case GETNCNT: return word(e, USEM_OFF_WAITERS);
        case GETPID: return word(e, USEM_OFF_PID);
        // Owner 0 means free and reads as 1, any other owner as 0, the same answers a System V
        // semaphore with one holder gives.
        case GETVAL: return word(e, USEM_OFF_OWNER) == 0 ? 1 : 0;
        case GETZCNT: return 0;
        default:   // SETVAL
            set_word(e, USEM_OFF_SPIN, 0);
            set_word(e, USEM_OFF_MAGIC, USEM_MAGIC);
            set_word(e, USEM_OFF_WAITERS, 0);
            set_word(e, USEM_OFF_PID, int32_t(getpid()));
            return 0;
    }
}

long uPROFsleep_xmem() { return g_sem.sleeps; }
