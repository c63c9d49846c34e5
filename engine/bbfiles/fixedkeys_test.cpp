// The managers' own keys: on a machine without the runtime or the KVT server every manager
// refuses to connect and nothing is created. Skipped where those keys are in use; CTest runs
// these tests under a resource lock of their own.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/bbfiles/dslock.h"
#include "engine/bbfiles/wqtlock.h"
#include "tests/support/child.h"

namespace {

bool KeyInUse(key_t key) { return shmget(key, 0, 0) >= 0 || semget(key, 0, 0) >= 0 || msgget(key, 0) >= 0; }

const key_t kKeys[] = {7000, 7001, 7002, 7010, 7011, 7012, 7020, 7021, 7022,
                       32001, 32002, 32011, 1, 2, 3, 5, 123};

TEST(FixedKeys, WithoutARuntimeEveryManagerRefusesToConnect) {
    for (key_t k : kKeys)
        if (KeyInUse(k)) GTEST_SKIP() << "key " << k << " is in use on this machine";
    struct stat st;
    const bool kvt_dir = stat("/kvt", &st) == 0;
    EXPECT_EQ(wqt_lock_check_wqt(), 0);
    for (int type : {int(DS_LOCK_WQT), int(DS_LOCK_ZMR), int(DS_LOCK_ZMR_LFS), int(DS_LOCK_KVT)}) {
        if (type == DS_LOCK_KVT && kvt_dir) continue;
        // Each in a child: the ZMR and large-file switches stay on in a process.
        ChildResult r = RunInChild([&] {
            _exit(DS_LOCK_Connect(type, nullptr) == DS_LOCK_FAIL && DS_LOCK_Error(nullptr, 0) == DS_LOCK_ECONNECT ? 0 : 1);
        });
        EXPECT_TRUE(r.ExitedWith(0)) << type << ": " << r.Describe();
    }
    for (key_t k : kKeys) EXPECT_FALSE(KeyInUse(k)) << "key " << k << " was created";
}

}  // namespace
