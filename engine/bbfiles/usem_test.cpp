// Semaphores of the shared tables, the lock trace log and process record locks.
#include "engine/bbfiles/usem.h"
#include "engine/bbfiles/locklog.h"
#include "engine/bbfiles/slock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/bbfiles/bblog.h"
#include "tests/support/child.h"

namespace {

// A private semaphore set of this test, removed whatever happens.
struct OwnSemSet {
    // IPC_PRIVATE makes a new set on each call, so tests running side by side do not share
    // semaphores.
    int id = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    ~OwnSemSet() {
        // A System V set outlives the process that made it, so it has to be removed explicitly.
        // The index 0 is ignored by IPC_RMID.
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
};

int32_t word(const uint8_t* p, int off) { int32_t v; memcpy(&v, p + off, 4); return v; }

TEST(TestAndSetSemaphores, ReleaseByAnotherOwnerIsRefused) {
    uint8_t area[2 * USEM_ENTRY] = {};
    // The zeroed area has no magic in entry 1, so the release fails before the owner is compared.
    EXPECT_EQ(uSEMp_xmem(1, area, 42, 1, -1, 0), -1);   // not initialised
    ASSERT_EQ(uSEMctl(1, -1, 1, SETVAL, area), 0);
    EXPECT_EQ(word(area + USEM_ENTRY, USEM_OFF_MAGIC), USEM_MAGIC);
    EXPECT_EQ(uSEMctl(1, -1, 1, GETPID, area), getpid());
    EXPECT_EQ(uSEMctl(1, -1, 1, GETVAL, area), 1);
    // Acquiring cannot succeed in this mode, so the test writes the owner itself. On a
    // little-endian machine these bytes read as 7.
    memcpy(area + USEM_ENTRY + USEM_OFF_OWNER, "\x07\0\0\0", 4);   // held by owner 7
    EXPECT_EQ(uSEMctl(1, -1, 1, GETVAL, area), 0);
    // Comparing the whole area shows that the refused release changed neither entry 1 nor its
    // neighbour entry 0.
    uint8_t before[sizeof area];
    memcpy(before, area, sizeof area);
    EXPECT_EQ(uSEMp_xmem(1, area, 42, 1, -1, 0), -2);
    EXPECT_EQ(memcmp(before, area, sizeof area), 0);
    EXPECT_EQ(uSEMp_xmem(1, area, 7, 1, -1, 0), 0);
    EXPECT_EQ(uSEMctl(1, -1, 1, GETVAL, area), 1);
    EXPECT_EQ(uSEMctl(1, -1, 1, GETZCNT, area), 0);
    EXPECT_EQ(uSEMctl(1, -1, 1, GETVAL, nullptr), -1);
}

// The call runs in a child process, so that an exit inside it would show in the result instead of
// ending the test run.
TEST(TestAndSetSemaphores, AcquiringFailsWithoutEndingTheProcess) {
    ChildResult r = RunInChild([] {
        uint8_t area[USEM_ENTRY] = {};
        uSEMctl(1, -1, 0, SETVAL, area);
        // The spin word is refused before the owner is stored, so the printed owner stays 0 and
        // not 5.
        int rc = uSEMv_xmem(0, area, 5, 1, -1, 0);
        printf("rc=%d owner=%d\n", rc, word(area, USEM_OFF_OWNER));
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_NE(r.out.find("xmem not supported on this platform.\n\r"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rc=-1 owner=0\n"), std::string::npos) << r.out;
}

TEST(SystemSemaphores, CommandsByNameAndOthersRefused) {
    OwnSemSet set;
    ASSERT_GE(set.id, 0);
    EXPECT_EQ(uSEMctl(0, set.id, 1, SETVAL, nullptr), 0);
    EXPECT_EQ(uSEMctl(0, set.id, 1, GETVAL, nullptr), 1);
    // SEM_UNDO is given here and on the release below, so the two undo adjustments cancel out and
    // nothing changes when the test process exits.
    EXPECT_EQ(uSEMv_xmem(1, nullptr, 0, 0, set.id, SEM_UNDO), 0);
    EXPECT_EQ(uSEMctl(0, set.id, 1, GETVAL, nullptr), 0);
    EXPECT_EQ(uSEMctl(0, set.id, 1, GETPID, nullptr), getpid());
    EXPECT_EQ(uSEMctl(0, set.id, 1, GETNCNT, nullptr), 0);
    EXPECT_EQ(uSEMp_xmem(1, nullptr, 0, 0, set.id, SEM_UNDO), 0);
    EXPECT_EQ(uSEMctl(0, set.id, 1, GETVAL, nullptr), 1);
    // IPC_INFO is outside the five accepted commands, so uSEMctl answers -1 before semctl is
    // reached.
    ChildResult r = RunInChild([&] { exit(uSEMctl(0, set.id, 1, IPC_INFO, nullptr) == -1 ? 0 : 1); });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_NE(r.out.find("Unknown semctl value"), std::string::npos) << r.out;
    EXPECT_EQ(uSEMv_xmem(0, nullptr, 0, 0, -1, SEM_UNDO), -1);   // no such set
}

// SIGKILL leaves the holder no chance to release. The acquire takes the value from 1 to 0 and
// records an undo of +1, which the kernel applies at process death, giving 1 again.
TEST(SystemSemaphores, AHolderThatDiesLeavesTheSemaphoreFree) {
    OwnSemSet set;
    ASSERT_GE(set.id, 0);
    ASSERT_EQ(uSEMctl(0, set.id, 0, SETVAL, nullptr), 0);
    ChildResult r = RunInChild([&] {
        // Exit code 3 tells a failed acquire apart from the expected death by signal.
        if (uSEMv_xmem(0, nullptr, 0, 0, set.id, SEM_UNDO) != 0) _exit(3);
        kill(getpid(), SIGKILL);
    });
    EXPECT_TRUE(r.Signaled(SIGKILL)) << r.Describe();
    EXPECT_EQ(uSEMctl(0, set.id, 0, GETVAL, nullptr), 1);
}

TEST(LockTraceLog, WritesTheLinesAsGiven) {
    ScratchDir dir;
    BBLOG_SetDir(dir.path());
    LogLock(1, "X", 0, 1);   // closed: nothing
    ASSERT_EQ(LogInit("BBLock.log"), 0);
    // LogLock begins a line and LogEndLock completes it with the result. The name is cut to ten
    // characters, so CUSTOMERFILE appears as CUSTOMERFI.
    LogLock(7, "CUSTOMERFILE", 100, 50);
    LogEndLock(0);
    LogLock(8, "ORDERS", 5, 1);
    LogEndLock(-1);
    LogUnlock(7);
    LogEnd();
    // The log is closed by now, so the expected text has no line for id 9.
    LogUnlock(9);
    EXPECT_EQ(ReadFile(dir.Path("BBLock.log")),
              "Locking id = 7, CUSTOMERFI Start = 100 Len = 50  OK\n"
              "Locking id = 8, ORDERS Start = 5 Len = 1  Failed. Error code = -1\n"
              "Unlock 7\n");
    struct stat st;
    ASSERT_EQ(stat(dir.Path("BBLock.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A symbolic link under the log's name must not be followed: LogInit gives 1 and the log stays
    // closed.
    ASSERT_EQ(symlink("/etc/passwd", dir.Path("planted").c_str()), 0);
    EXPECT_EQ(LogInit("planted"), 1);
    EXPECT_FALSE(LogIsOpen());
    BBLOG_SetDir("");
}

// A forked reader holding a read lock on bytes 10-19 of the file until told to stop.
struct Reader {
    // Stays -1, or returns to it, when the reader could not be set up; the test checks for a
    // positive pid before relying on the lock.
    pid_t pid = -1;
    int go[2], done[2];
    // The lock is taken in a child because fcntl record locks belong to a process and do not
    // conflict within it. The go pipe carries the child's answer up, the done pipe the order to
    // stop; the constructor waits for the answer, so the lock is in place when it returns.
    Reader(const std::string& path) {
        if (pipe(go) != 0 || pipe(done) != 0) return;
        pid = fork();
        if (pid == 0) {
            int fd = open(path.c_str(), O_RDWR);
            struct flock fl{};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 10;
            fl.l_len = 10;
            char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
            if (write(go[1], &c, 1) != 1) _exit(1);
            // The child blocks here with the lock held; its exit then drops the lock.
            if (read(done[0], &c, 1) < 0) _exit(1);
            _exit(0);
        }
        char c = 0;
        if (read(go[0], &c, 1) != 1 || c != 'y') pid = -1;
    }
    ~Reader() {
        if (pid > 0) {
            char c = 'x';
            // If the stop byte cannot be sent the child is killed, so that waitpid does not wait
            // forever.
            if (write(done[1], &c, 1) != 1) kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int f : {go[0], go[1], done[0], done[1]}) close(f);
    }
};

TEST(ProcessRecordLocks, RefusedUnderAnotherProcessesReadLock) {
    ScratchDir dir;
    const std::string path = dir.Path("data.dat");
    ASSERT_TRUE(WriteFile(path, std::string(100, 'r')));
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    {
        // The inner scope ends the reader, and with it the lock on bytes 10-19, before the later
        // checks.
        Reader reader(path);
        ASSERT_GT(reader.pid, 0);
        lseek(fd, 15, SEEK_SET);
        // The last two arguments multiply to a length: 1 * 4 from offset 15 covers bytes 15-18,
        // inside the reader's range.
        EXPECT_EQ(wqt_slock(fd, 1, 2, SLOCK_TEST, 1, 4), F_RDLCK);
        EXPECT_EQ(wqt_slock(fd, 1, 2, SLOCK_LOCK, 1, 4), -1);
        // The refused lock must leave no record behind.
        EXPECT_EQ(wqt_AreLocksOnFile(2, 1), 0);
        lseek(fd, 40, SEEK_SET);
        // 2 * 5 bytes from offset 40 cover 40-49, clear of the reader's range.
        EXPECT_EQ(wqt_slock(fd, 1, 2, SLOCK_TEST, 2, 5), F_UNLCK);
        EXPECT_EQ(wqt_slock(fd, 1, 2, SLOCK_LOCK, 2, 5), 0);
        EXPECT_EQ(wqt_AreLocksOnFile(2, 1), 1);
        // The two numbers go in the opposite order to wqt_slock, so swapping them finds nothing.
        EXPECT_EQ(wqt_AreLocksOnFile(1, 2), 0);
    }
    // Held as a shared lock: another process may read-lock it but not write-lock it.
    ChildResult r = RunInChild([&] {
        int f = open(path.c_str(), O_RDWR);
        struct flock fl{};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        // Bytes 42-43 lie inside the held range 40-49.
        fl.l_start = 42;
        fl.l_len = 2;
        int rd = fcntl(f, F_SETLK, &fl);
        fl.l_type = F_UNLCK;
        fcntl(f, F_SETLK, &fl);
        fl.l_type = F_WRLCK;
        int wr = fcntl(f, F_SETLK, &fl);
        // Exit 0 needs both results: the read lock granted and the write lock refused.
        _exit(rd == 0 && wr == -1 ? 0 : 1);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    off_t pos = 0, len = 0;
    const SlockNode* n = wqt_GetNextLock(fd, &pos, &len, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(pos, 40);
    EXPECT_EQ(len, 10);
    // Passing the previous node continues the walk; null starts it from the beginning.
    EXPECT_EQ(wqt_GetNextLock(fd, &pos, &len, n), nullptr);
    EXPECT_EQ(wqt_slock(fd, 1, 2, 3, 1, 1), -2);
    lseek(fd, 40, SEEK_SET);
    EXPECT_EQ(wqt_slock(fd, 1, 2, SLOCK_UNLOCK, 2, 5), 0);
    EXPECT_EQ(wqt_AreLocksOnFile(2, 1), 0);
    // The length would be 2 to the power 80, beyond a 64-bit offset.
    EXPECT_EQ(wqt_slock(fd, 1, 2, SLOCK_LOCK, 1L << 40, 1L << 40), -1);   // range overflows
    wqt_FreeAllLockRecords();
    close(fd);
}

}  // namespace
