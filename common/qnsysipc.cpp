// qnsysipc.cpp - System V shared memory and semaphores.
#include "common/qnsysipc.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/qnsys.h"
#include "common/qnsysproc.h"

namespace {

// Wraps System V calls so that failures reach the warning callback while the caller still sees the
// call's own result and errno. That is why errno is saved around the callback, which may change
// it.
void warn_keeping_errno(const char* text) {
    int e = errno;
    QNSysLogWarning(text, e);
    errno = e;
}

}  // namespace

key_t QNftok(const char* path, int id) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        // ftok needs an existing file. A failed open is not reported here, as ftok then fails and
        // warns.
        int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) ::close(fd);
    }
    // 0x141 and 0x41 give the same key.
    key_t key = ::ftok(path, id & 0xff);
    if (key == static_cast<key_t>(-1)) warn_keeping_errno("ftok");
    return key;
}

int QNshmget(key_t key, size_t size, int flags) {
    int id = ::shmget(key, size, flags);
    if (id < 0) warn_keeping_errno("shmget");
    return id;
}

void* QNshmat(int id, const void* address, int flags) {
    void* p = ::shmat(id, address, flags);
    if (p == reinterpret_cast<void*>(-1)) warn_keeping_errno("shmat");
    return p;
}

int QNshmdt(const void* address) {
    int rc = ::shmdt(address);
    if (rc != 0) warn_keeping_errno("shmdt");
    return rc;
}

int QNsemop_with_wait(int semid, int seconds) {
    struct sembuf op{};
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = 0;
    // Stays in scope until semop has returned; a wait cut short by the alarm fails with EINTR and
    // yields -1.
    QNAlarmScope alarm(seconds);
    return ::semop(semid, &op, 1) == 0 ? 0 : -1;
}
