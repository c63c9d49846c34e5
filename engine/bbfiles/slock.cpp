// slock.cpp - process record locks (see slock.h).
#include "engine/bbfiles/slock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

// Takes, tests and drops byte-range fcntl locks at the descriptor's current position and mirrors
// the locks taken in a process-wide linked list. wqt_slock adds and removes nodes; the query
// functions read the list without asking the kernel. A lock and its unlock meet only through
// descriptor, position and length, so the descriptor must stand at the same offset for both calls.
struct SlockNode {
    int fd;
    off_t pos;
    off_t len;
    int file_no2;
    int16_t file_no1;
    SlockNode* next;
};

namespace {

struct SlockState {
    SlockNode* head = nullptr;   // newest first
};
SlockState g_slock;

int fcntl_lock(int fd, int cmd, short type, off_t pos, off_t len, struct flock* out = nullptr) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = pos;
    fl.l_len = len;
    int r;
    // F_SETLK is tried once; F_GETLK is repeated when a signal interrupts it.
    do r = fcntl(fd, cmd, &fl);
    while (r < 0 && errno == EINTR && cmd != F_SETLK);
    if (out) *out = fl;
    return r;
}

}  // namespace

int wqt_slock(int fd, int file_no1, int file_no2, int type, long count, long size) {
    if (type != SLOCK_LOCK && type != SLOCK_UNLOCK && type != SLOCK_TEST) return -2;
    // Dividing avoids the overflow that count * size could cause, and testing size first avoids a
    // division by zero.
    if (count < 0 || size < 0 || (size && count > LONG_MAX / size)) return -1;
    // Reads the position without moving it: count 2 and size 100 at offset 500 cover bytes 500 to
    // 699.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    off_t len = off_t(count * size);
    if (type == SLOCK_TEST) {
        // F_GETLK ignores locks held by this process, so its own records test as free.
        struct flock fl;
        if (fcntl_lock(fd, F_GETLK, F_WRLCK, pos, len, &fl) < 0) return -1;
        return fl.l_type;
    }
    if (type == SLOCK_LOCK) {
        if (fcntl_lock(fd, F_SETLK, F_WRLCK, pos, len) < 0) return -1;
        g_slock.head = new SlockNode{fd, pos, len, file_no2, int16_t(file_no1), g_slock.head};
        return fcntl_lock(fd, F_SETLK, F_RDLCK, pos, len);
    }
    int r = fcntl_lock(fd, F_SETLK, F_UNLCK, pos, len);
    for (SlockNode** p = &g_slock.head; *p; p = &(*p)->next) {
        SlockNode* n = *p;
        if (n->fd == fd && n->pos == pos && n->len == len) {
            *p = n->next;
            delete n;
            break;
        }
    }
    return r;
}

int wqt_AreLocksOnFile(int file_no2, int file_no1) {
    // Nodes hold file_no1 cut to 16 bits, so the argument is cut the same way: 70000 is stored and
    // compared as 4464.
    for (SlockNode* n = g_slock.head; n; n = n->next)
        if (n->file_no2 == file_no2 && n->file_no1 == int16_t(file_no1)) return 1;
    return 0;
}

const SlockNode* wqt_GetNextLock(int fd, off_t* pos, off_t* len, const SlockNode* from) {
    // To walk on, pass back the node last returned; it must still be in the list, since its next
    // pointer is read.
    for (const SlockNode* n = from ? from->next : g_slock.head; n; n = n->next) {
        if (n->fd != fd) continue;
        *pos = n->pos;
        *len = n->len;
        return n;
    }
    return nullptr;
}

void wqt_FreeAllLockRecords() {
    while (SlockNode* n = g_slock.head) {
        g_slock.head = n->next;
        delete n;
    }
}
