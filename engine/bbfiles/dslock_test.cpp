// Lock dispatch over the managers: codes and texts, lock types without a manager, lock groups
// and their release, lock ids, open-file registration, and the KVT manager's codes.
#include "engine/bbfiles/dslock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/bbfiles/kvt.h"
#include "engine/bbfiles/lockgd.h"
#include "engine/bbfiles/wqtlock.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"
#include "tests/support/kvtserver.h"

namespace {

// Runs the lock dispatch against a fake runtime and a fake KVT server. A typical test points the
// library at the fake, connects, makes its calls, and then checks the returned value, the code
// left in last_error and what the fake's tables hold. The global data outlives each test, so tests
// set the parts they depend on, such as next_lock_id or last_error. Steps that need a second
// process, or whose printed output is checked, run in a child.
std::string ErrorText(int size = 80) {
    char buf[80];
    DS_LOCK_Error(buf, size);
    return buf;
}

// Call this before DS_LOCK_Connect, which uses the keys set here. The two optional functions let a
// test take over locking and unlocking of the table.
void UseRuntime(const FakeRuntime& rt, int (*lock)() = nullptr, int (*unlock)() = nullptr) {
    wqt_lock_flags(0, nullptr, nullptr, lock, unlock, nullptr, rt.key_base, FakeRuntime::kKeyStep);
}

TEST(LockDispatch, EveryCodeHasItsText) {
    struct Case { int code; const char* text; };
    // -1001 has no row of its own, so it shows the fallback text while the code itself comes back
    // unchanged.
    const Case cases[] = {
        {-1000, "General failure"}, {-1002, "Unknown lock manager"},
        {-1003, "Failed to connect to lock manager"}, {-1004, "Failed to disconnect from lock manager"},
        {-1005, "Unlock operation failed after lock sequence failed"}, {-1006, "Failed to obtain locks"},
        {-1007, "Lock id already in use"}, {-1008, "Problem with shared facility"},
        {-1009, "Unlock failed"}, {-1010, "Failed to map device"}, {-1011, "File already open"},
        {-1012, "Problem locking file"}, {-1013, "Problem unlocking file"},
        {-1014, "No free job number"}, {0, "No error"}, {-1001, "No error"},
    };
    for (const Case& c : cases) {
        LOCK_Global().last_error = c.code;
        // Filled beforehand so that a call that wrote nothing would fail the comparison.
        char buf[80] = "junk";
        EXPECT_EQ(DS_LOCK_Error(buf, sizeof buf), c.code);
        EXPECT_STREQ(buf, c.text) << c.code;
    }
    // The last case left -1001 in place. A missing buffer must not keep the code from being
    // returned.
    EXPECT_EQ(DS_LOCK_Error(nullptr, 0), -1001);
}

TEST(LockDispatch, AFailedConnectCutsItsTextToTheBuffer) {
    FakeRuntime rt;   // its keys, but nothing attached: a base with no objects
    ASSERT_TRUE(rt.ok());
    wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base + 1, FakeRuntime::kKeyStep);
    EXPECT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), DS_LOCK_FAIL);
    // Ten bytes leave room for nine characters and the terminator, which is exactly "Failed to".
    char buf[10];
    EXPECT_EQ(DS_LOCK_Error(buf, sizeof buf), -1003);
    EXPECT_STREQ(buf, "Failed to");
}

TEST(LockDispatch, TypesWithoutAManager) {
    const DS_LOCK_RQST r[2] = {{"A", 0, 1}, {"B", 0, 1}};
    struct stat st{};
    // Not set, and unknown types, fail everything.
    for (int type : {int(DS_LOCK_NOTSET), 7, -1}) {
        LOCK_Global().last_error = 0;
        EXPECT_EQ(DS_LOCK_Connect(type, nullptr), DS_LOCK_FAIL) << type;
        EXPECT_EQ(ErrorText(), "Unknown lock manager");
        // Connect has just left the same code, so without this reset the check after DS_LOCK_Lock
        // could pass on the old value.
        LOCK_Global().last_error = 0;
        EXPECT_EQ(DS_LOCK_Lock(type, 2, r), DS_LOCK_FAIL) << type;
        EXPECT_EQ(DS_LOCK_Error(nullptr, 0), DS_LOCK_EUNKNOWN);
        // A single request passes on -1002 itself, while the group call above turns it into -1000.
        EXPECT_EQ(DS_LOCK_LockFullIF(type, 1, 0, r), DS_LOCK_EUNKNOWN);
        EXPECT_EQ(DS_LOCK_UnlockAll(type), DS_LOCK_EUNKNOWN);
        EXPECT_EQ(DS_LOCK_Unlock(type, 1, 1), DS_LOCK_FAIL);
        EXPECT_EQ(DS_LOCK_FileLock(type, "F", &st, 0), DS_LOCK_FAIL);
        EXPECT_EQ(DS_LOCK_Disconnect(type), DS_LOCK_FAIL);
    }
    // None accepts everything.
    EXPECT_EQ(DS_LOCK_Connect(DS_LOCK_NONE, nullptr), 0);
    // The exact id depends on what earlier tests took from the shared counter, so just its sign is
    // checked.
    EXPECT_GT(DS_LOCK_Lock(DS_LOCK_NONE, 2, r), 0);
    // The id comes back unchanged, which shows that the call does not draw one from the counter.
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_NONE, 9, 5, r), 9);
    EXPECT_EQ(DS_LOCK_Unlock(DS_LOCK_NONE, 2, 1), 0);
    EXPECT_EQ(DS_LOCK_UnlockAll(DS_LOCK_NONE), 0);
    EXPECT_EQ(DS_LOCK_FileLock(DS_LOCK_NONE, "F", &st, 1), 0);
    EXPECT_EQ(DS_LOCK_FileUnlock(DS_LOCK_NONE, &st, 1), 0);
    EXPECT_EQ(InodeDevKVT(DS_LOCK_NONE, &st, nullptr), 0);
    EXPECT_EQ(DS_LOCK_Disconnect(DS_LOCK_NONE), 0);
    struct Name { int type; const char* name; };
    for (Name n : {Name{0, "WQT"}, {1, "KVT"}, {2, "ZMR"}, {5, "ZMR"}, {3, "NONE"}, {4, "NONE"}, {9, "NONE"}})
        EXPECT_STREQ(StrLockType(n.type), n.name) << n.type;
}

TEST(LockDispatch, AGroupWithARefusedRequestIsReleased) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    // Another job's lock on records 0 to 99 of "B", shown below as job 7 with lock id 50.
    rt.PlantLock(0, 4242, 7, 50, "B", 0, 99);
    UseRuntime(rt);
    ASSERT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), 0);
    // The middle request covers records 50 to 59 and meets the planted lock, so one lock is
    // already held when the refusal comes and one request is still untried.
    const DS_LOCK_RQST group[3] = {{"A", 0, 10}, {"B", 50, 10}, {"C", 0, 10}};
    EXPECT_EQ(DS_LOCK_Lock(DS_LOCK_ZMR, 3, group), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Failed to obtain locks");
    // "A" was granted and then released, and "C" was never tried, so the planted lock alone
    // remains.
    EXPECT_EQ(DescribeLocks(rt), "B:0-99:7:50");
    const DS_LOCK_RQST ok[2] = {{"A", 0, 10}, {"C", 0, 10}};
    int first = DS_LOCK_Lock(DS_LOCK_ZMR, 2, ok);
    ASSERT_GT(first, 0);
    // A start of 0 with length 10 shows as 0-9. This process is job 1, and the two ids follow each
    // other.
    EXPECT_EQ(DescribeLocks(rt), "B:0-99:7:50 A:0-9:1:" + std::to_string(first) + " C:0-9:1:" + std::to_string(first + 1));
    EXPECT_EQ(DS_LOCK_Unlock(DS_LOCK_ZMR, 2, first), 0);
    EXPECT_EQ(DescribeLocks(rt), "B:0-99:7:50");
    EXPECT_EQ(DS_LOCK_Disconnect(DS_LOCK_ZMR), 0);
    // Disconnecting must give back the job slot as well as the locks.
    EXPECT_EQ(DecodeJob(rt, 1).in_use, 0);
}

int g_table_calls = 0;
// Succeeds until the counter has passed 2. The test sets the counter to choose which later call is
// the first to fail.
int FailingAfterTwo() { return ++g_table_calls > 2 ? -1 : 0; }
int Unlocks() { return 0; }

TEST(LockDispatch, AGroupWhoseReleaseFailsSays1005) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    UseRuntime(rt, FailingAfterTwo, Unlocks);
    ASSERT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), 0);
    const DS_LOCK_RQST group[3] = {{"A", 0, 10}, {"B", 0, 10}, {"C", 0, 10}};
    // Starting from 1, the first lock raises the counter to 2 and succeeds, the second raises it
    // to 3 and fails, and the release fails too. It is set after Connect so that calls made there
    // do not count.
    g_table_calls = 1;   // the first lock gets the table, the second and the release do not
    EXPECT_EQ(DS_LOCK_Lock(DS_LOCK_ZMR, 3, group), DS_LOCK_FAIL);
    // The failed release takes the place of the first reason, "Failed to obtain locks".
    EXPECT_EQ(ErrorText(), "Unlock operation failed after lock sequence failed");
    // Takes the failing function out again, since these settings would otherwise last into the
    // next test.
    wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
}

TEST(LockDispatch, EveryRefusedTrySetsItsCode) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    rt.PlantLock(0, 4242, 7, 50, "HELD", 0, 99);
    UseRuntime(rt);
    ASSERT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), 0);
    const DS_LOCK_RQST a = {"A", 0, 1}, held = {"HELD", 5, 1};
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_ZMR, 40, 0, &a), 40);
    // The same id again, with a single try: the id itself is the reason for the refusal, not the
    // records.
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_ZMR, 40, 0, &a), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Lock id already in use");
    // A new id on record 5, inside the planted range, so this time the records are the reason.
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_ZMR, 41, 0, &held), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Failed to obtain locks");
    LOCK_Global().last_error = DS_LOCK_ECONNECT;   // an old failure must not stay
    // The timeout of 1 takes the path with attempts, which must report the locks and not the id.
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_ZMR, 42, 1, &held), DS_LOCK_FAIL);
    EXPECT_EQ(DS_LOCK_Error(nullptr, 0), DS_LOCK_ELOCKS);
    EXPECT_EQ(DS_LOCK_UnlockAll(DS_LOCK_ZMR), 0);
    EXPECT_EQ(DS_LOCK_Disconnect(DS_LOCK_ZMR), 0);
}

// Uses the type without a manager, so each lock succeeds and nothing but the counter is tested.
TEST(LockDispatch, LockIdsWrapBeforeTheIndexLocksId) {
    EXPECT_EQ(DS_LOCK_Connect(DS_LOCK_NONE, nullptr), 0);
    const DS_LOCK_RQST r[2] = {{"A", 0, 1}, {"B", 0, 1}};
    struct Case { int next; int count; int first; int after; };
    // 32764 with two ids ends exactly on the highest id, 32765, and is allowed. 32765 with two
    // would pass it and restarts at 1, as does a counter of 0.
    const Case cases[] = {{32764, 2, 32764, 32766}, {32766, 2, 1, 3}, {32765, 1, 32765, 32766},
                          {32765, 2, 1, 3}, {0, 1, 1, 2}};
    for (const Case& c : cases) {
        LOCK_Global().next_lock_id = c.next;
        EXPECT_EQ(DS_LOCK_Lock(DS_LOCK_NONE, c.count, r), c.first) << c.next;
        EXPECT_EQ(LOCK_Global().next_lock_id, c.after) << c.next;
    }
}

TEST(LockDispatch, NoFreeJobNumber) {
    FakeLayout l;
    l.job_slots = 1;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    UseRuntime(rt);
    // The child takes the one job slot and leaves through _exit without disconnecting, so the slot
    // is still taken when the parent connects.
    ChildResult first = RunInChild([] { _exit(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr) == 0 ? 0 : 1); });
    ASSERT_TRUE(first.ExitedWith(0)) << first.Describe();
    EXPECT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), DS_LOCK_FAIL);
    EXPECT_EQ(DS_LOCK_Error(nullptr, 0), DS_LOCK_ENOJOB);
    EXPECT_EQ(ErrorText(), "No free job number");
}

TEST(LockDispatch, OpenFilesAreRegisteredByInodeAndDevice) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("data"), "x"));
    struct stat st;
    ASSERT_EQ(stat(dir.Path("data").c_str(), &st), 0);
    UseRuntime(rt);
    // The child registers an exclusive open as job 1 and exits without releasing it, so the entry
    // stays behind for the parent to run into.
    ChildResult other = RunInChild([&] {
        _exit(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr) == 0 && DS_LOCK_FileLock(DS_LOCK_ZMR, "data", &st, 1) == 0 ? 0 : 1);
    });
    ASSERT_TRUE(other.ExitedWith(0)) << other.Describe();
    ASSERT_EQ(DS_LOCK_Connect(DS_LOCK_ZMR, nullptr), 0);
    EXPECT_EQ(DS_LOCK_FileLock(DS_LOCK_ZMR, "data", &st, 0), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Problem locking file");
    // The parent's open was refused, so it has no registration of its own to give up.
    EXPECT_EQ(DS_LOCK_FileUnlock(DS_LOCK_ZMR, &st, 0), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Problem unlocking file");
    FileEntry e = DecodeFile(rt, 0);
    // The entry holds the shortened inode and device, so the expected values are narrowed in the
    // same way.
    EXPECT_EQ(e.inode, uint32_t(st.st_ino));
    EXPECT_EQ(e.device, int(uint16_t(st.st_dev)));
    EXPECT_EQ(e.exclusive, 1);
    // Still the child's job alone: neither refused call may add or remove a job.
    EXPECT_EQ(e.jobs, "1");
    ASSERT_TRUE(WriteFile(dir.Path("other"), "y"));
    struct stat st2;
    ASSERT_EQ(stat(dir.Path("other").c_str(), &st2), 0);
    // A different inode is a different entry, so the exclusive open of the first file does not
    // matter here.
    EXPECT_EQ(DS_LOCK_FileLock(DS_LOCK_ZMR, "other", &st2, 0), 0);
    EXPECT_EQ(DS_LOCK_FileUnlock(DS_LOCK_ZMR, &st2, 0), 0);
    // Runs in a child so that the warning printed to standard output can be captured and compared.
    ChildResult warn = RunInChild([&] { _exit(InodeDevKVT(DS_LOCK_ZMR, &st, nullptr) == long(uint32_t(st.st_ino)) ? 0 : 1); });
    EXPECT_TRUE(warn.ExitedWith(0));
    EXPECT_EQ(warn.out, "Warning : map_dev() not fully supported.\n\r"
                        "          It assumes all devices are the same.\n\r"
                        "          Device will be assumed to be device 0.\n\r");
    EXPECT_EQ(DS_LOCK_Disconnect(DS_LOCK_ZMR), 0);
}

TEST(LockDispatch, KvtManagerCodes) {
    FakeKvtServer server(3, 100, 8, 4);
    ASSERT_TRUE(server.ok());
    KvtPlaces& p = kvt_places();
    p.dir = server.dir;
    p.base3 = server.base;
    p.queue = server.queue;
    ASSERT_EQ(DS_LOCK_Connect(DS_LOCK_KVT, nullptr), 0);
    // A lock of another client on records 0 to 9 of "HELD".
    server.PlantActive({4321, 9, 3, false, "HELD", 0, 9, 0});
    const DS_LOCK_RQST a = {"A", 0, 1}, held = {"HELD", 5, 1};
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_KVT, 5, 0, &a), 5);
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_KVT, 5, 0, &a), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Lock id already in use");
    // The status word keeps the manager's own reason next to the translated code.
    EXPECT_EQ(DS_LOCK_GetLockError(), KVT_HELD);
    EXPECT_EQ(DS_LOCK_LockFullIF(DS_LOCK_KVT, 6, 0, &held), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Failed to obtain locks");
    EXPECT_EQ(DS_LOCK_GetLockError(), KVT_WOULD_WAIT);
    // Releases this client's id 5. The description below shows that the planted lock stays.
    EXPECT_EQ(DS_LOCK_UnlockAll(DS_LOCK_KVT), 0);
    EXPECT_EQ(server.Describe(), "HELD:0-9:3w");

    struct stat st{};
    st.st_ino = 77;
    st.st_dev = 0x801;
    EXPECT_EQ(DS_LOCK_FileLock(DS_LOCK_KVT, "F", &st, 1), 0);
    EXPECT_EQ(DS_LOCK_FileLock(DS_LOCK_KVT, "F", &st, 0), DS_LOCK_FAIL);   // our own exclusive open
    EXPECT_EQ(ErrorText(), "File already open");
    int err = 0;
    EXPECT_EQ(InodeDevKVT(DS_LOCK_KVT, &st, &err), 77);   // device index 0
    EXPECT_EQ(DS_LOCK_FileUnlock(DS_LOCK_KVT, &st, 1), 0);
    // The use count went back with the first unlock, so a second one has nothing left to take
    // away.
    EXPECT_EQ(DS_LOCK_FileUnlock(DS_LOCK_KVT, &st, 1), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Problem unlocking file");
    // Each new device number gets the next index. With the first device at 0, these 19 bring the
    // map to 20 devices.
    for (int d = 1; d < 20; ++d) {
        st.st_dev = 0x900 + d;
        ASSERT_EQ(InodeDevKVT(DS_LOCK_KVT, &st, &err), long(d) << 24 | 77) << d;
    }
    // A twenty-first device finds no room, and the call fails before any use count is changed.
    st.st_dev = 0xA00;
    EXPECT_EQ(DS_LOCK_FileLock(DS_LOCK_KVT, "F", &st, 0), DS_LOCK_FAIL);
    EXPECT_EQ(ErrorText(), "Failed to map device");
    EXPECT_EQ(DS_LOCK_Disconnect(DS_LOCK_KVT), 0);
    EXPECT_EQ(server.ClientPid(8), 0);
}

TEST(LockDispatch, TheTraceShowsRequestsAndResults) {
    // The child keeps the trace switch from staying on for other tests and captures what is
    // written to standard error.
    ChildResult r = RunInChild([] {
        LOCK_Global().trace = true;
        DS_LOCK_Connect(DS_LOCK_NONE, nullptr);
        // Fixes the id so that the traced "Return 1" and the later unlock of id 1 are known in
        // advance.
        LOCK_Global().next_lock_id = 1;
        const DS_LOCK_RQST one = {"CUSTOMER", 120, 8};
        DS_LOCK_Lock(DS_LOCK_NONE, 1, &one);
        DS_LOCK_Unlock(DS_LOCK_NONE, 1, 1);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    // The type is padded to 5 characters and the name to 10, so "CUSTOMER" has two extra spaces in
    // front.
    EXPECT_EQ(r.err, "ApplyLock:  NONE   CUSTOMER   120    8\n"
                     "Return 1\n"
                     "RemoveLock:  NONE    1\n"
                     "RemoveLock: Return 0\n");
}

}  // namespace
