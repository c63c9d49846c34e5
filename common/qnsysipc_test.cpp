// System V shared memory and semaphores of the system layer. Every segment and set is private
// (IPC_PRIVATE) and removed at the end of its test.
#include "common/qnsysipc.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/qnsys.h"
#include "head/trap.h"
#include "tests/support/child.h"

namespace {

std::vector<std::string> g_warnings;
void on_warn(const char* text, long) { g_warnings.push_back(text); }

int set_value(int semid, int value) {
    union semun {
        int val;
        struct semid_ds* buf;
        unsigned short* array;
    } arg;
    arg.val = value;
    return semctl(semid, 0, SETVAL, arg);
}

}  // namespace

TEST(QNftok, CreatesAMissingFileAndGivesAStableKey) {
    ScratchDir dir;
    std::string p = dir.Path("keyfile");
    key_t k = QNftok(p.c_str(), 0x141);   // only the low byte counts
    ASSERT_NE(k, static_cast<key_t>(-1));
    EXPECT_EQ(QNFileExists(p.c_str()), 1);
    EXPECT_EQ(QNftok(p.c_str(), 0x41), k);
    EXPECT_NE(QNftok(p.c_str(), 0x42), k);
    QNSysReportFunc old = QNSysSetWarnFunc(on_warn);
    g_warnings.clear();
    EXPECT_EQ(QNftok(dir.Path("absent/keyfile").c_str(), 1), static_cast<key_t>(-1));
    EXPECT_EQ(g_warnings, std::vector<std::string>{"ftok"});
    QNSysSetWarnFunc(old);
}

TEST(QNshm, SegmentIsSharedWithAForkedChild) {
    int id = QNshmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    ScopeExit remove([&] { shmctl(id, IPC_RMID, nullptr); });
    char* p = static_cast<char*>(QNshmat(id, nullptr, 0));
    ASSERT_NE(p, reinterpret_cast<char*>(-1));
    strcpy(p, "parent");
    ChildResult r = RunInChild([&] {
        // a fresh attachment of the same segment in another process
        char* q = static_cast<char*>(QNshmat(id, nullptr, 0));
        if (q == reinterpret_cast<char*>(-1)) _exit(2);
        if (strcmp(q, "parent") != 0) _exit(3);
        strcpy(q + 100, "child");
        _exit(QNshmdt(q) == 0 ? 0 : 4);
    });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_STREQ(p + 100, "child");
    EXPECT_EQ(QNshmdt(p), 0);
}

TEST(QNshm, FailuresAreWarnedAndReturnedAsTheCallsReturnThem) {
    QNSysReportFunc old = QNSysSetWarnFunc(on_warn);
    g_warnings.clear();
    EXPECT_EQ(QNshmget(IPC_PRIVATE, 0, 0600), -1);   // size 0 with a new segment
    EXPECT_EQ(QNshmat(-1, nullptr, 0), reinterpret_cast<void*>(-1));
    int local = 0;
    EXPECT_EQ(QNshmdt(&local), -1);
    EXPECT_EQ(g_warnings, (std::vector<std::string>{"shmget", "shmat", "shmdt"}));
    QNSysSetWarnFunc(old);
}

TEST(QNsemop, TakesAUnitOrGivesUpAfterTheTimeOut) {
    int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    ScopeExit remove([&] { semctl(id, 0, IPC_RMID); });
    ASSERT_EQ(set_value(id, 1), 0);
    EXPECT_EQ(QNsemop_with_wait(id, 0), 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);

    time_t t0 = time(nullptr);
    EXPECT_EQ(QNsemop_with_wait(id, 1), -1);   // nothing left: the alarm ends the wait
    EXPECT_EQ(errno, EINTR);
    EXPECT_LE(time(nullptr) - t0, 3);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);

    // Another process gives a unit back while this one waits.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        usleep(300 * 1000);
        struct sembuf up{0, 1, 0};
        _exit(semop(id, &up, 1) == 0 ? 0 : 2);
    }
    EXPECT_EQ(QNsemop_with_wait(id, 10), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(alarm(0), 0u);   // the time-out alarm is gone
    EXPECT_EQ(QNsemop_with_wait(-1, 0), -1);
}
