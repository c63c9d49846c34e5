// The KVT lock-server client against a stand-in server of both revisions and both lock-area
// mutex methods: connecting, the statuses of a lock request, releases, waiters, use counts and
// the device table.
#include "engine/bbfiles/kvt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/kvtserver.h"

namespace {

void PointAt(const FakeKvtServer& s) {
    KvtPlaces& p = kvt_places();
    p.dir = s.dir;
    p.base3 = s.base;
    p.base2 = s.base;
    p.queue = s.queue;
}

// The status travels both ways through one variable: the time-out x 10 goes in, the result code
// comes out. With the default 0 a conflict is answered at once instead of waited for.
int Lock(int id, const char* name, long start, long len, int status_in = 0) {
    int status = status_in;
    kvt_Lock(id, name, start, len, &status, int(strlen(name)));
    return status;
}

// A record of another client, as the runtime's programs would leave it.
FakeKvtServer::Record Other(const char* name, int first, int last, int id = 3) {
    // The pid must differ from this process's own, or the client would take the record as its own
    // and see no conflict; 4322 steps in when the test itself runs as 4321.
    return {int32_t(getpid() == 4321 ? 4322 : 4321), 9, id, false, name, first, last, 0};
}

struct ServerKind { int revision, method; };
// The connectable pairs of revision and mutex method; methods 101 and 7 appear below as refused
// ones.
const ServerKind kSetups[] = {{3, 100}, {3, 102}, {2, 100}};

TEST(KvtClient, ConnectsToEitherRevisionAndRegistersInTheCheckFile) {
    for (const ServerKind& s : kSetups) {
        FakeKvtServer server(s.revision, s.method);
        ASSERT_TRUE(server.ok());
        PointAt(server);
        ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0) << s.revision << "/" << s.method;
        EXPECT_EQ(kvtServerVersion(), s.revision == 3 ? 300 : 210);
        // Revision 3 is compared on the low 16 bits of the pid, while revision 2 shows the client
        // as one bit in the control area.
        if (s.revision == 3) EXPECT_EQ(server.ClientPid(8), getpid() & 0xFFFF);
        else EXPECT_EQ(server.ctl[96] & 0x80, 0x80);   // process number 8
        // The check file holds our pid at 8 * 4, and the 4 bytes are locked by us. (Read in a
        // child: closing any descriptor of the file would drop this process's locks on it.)
        const pid_t me = getpid();
        // The child can test the lock because lockf locks are not inherited across fork: the
        // parent's lock looks foreign to it.
        ChildResult r = RunInChild([&] {
            int f = open((server.dir + (s.revision == 3 ? "/rev3check.m" : "/check.m")).c_str(), O_RDWR);
            int32_t pid = 0;
            // Offset 32 is slot 8 times 4 bytes. Exit code 2 means a wrong pid and 1 a missing
            // lock, so a failure tells which half broke.
            if (pread(f, &pid, 4, 32) != 4 || pid != me) _exit(2);
            // pread leaves the file position alone, and lockf works from that position, so it has
            // to be set first.
            lseek(f, 32, SEEK_SET);
            _exit(lockf(f, F_TEST, 4) != 0 ? 0 : 1);
        });
        EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
        EXPECT_EQ(kvt_Finish_Locks(), 1);
        if (s.revision == 3) EXPECT_EQ(server.ClientPid(8), 0);
        else EXPECT_EQ(server.ctl[96] & 0x80, 0);
    }
}

// With no abort routine, each refusal has to return the abort value itself, here -1003. A refused
// client must also stay unconnected and leave no slot taken.
TEST(KvtClient, ConnectIsRefusedWithoutARunningServer) {
    struct Case { const char* what; int method; bool stop; bool link; };
    const Case cases[] = {
        {"server not holding its bytes", 100, true, false},
        {"test-and-set lock method", 101, false, false},
        {"unknown lock method", 7, false, false},
        {"check file planted as a link", 100, false, true},
    };
    for (const Case& c : cases) {
        FakeKvtServer server(3, c.method);
        ASSERT_TRUE(server.ok()) << c.what;
        PointAt(server);
        if (c.stop) server.StopHolding();
        if (c.link) {
            const std::string f = server.dir + "/rev3check.m";
            // The server's lock belongs to the file and not to its name, so it survives the
            // rename. The link is then the only reason left to refuse.
            ASSERT_EQ(rename(f.c_str(), (f + ".real").c_str()), 0);
            ASSERT_EQ(symlink((f + ".real").c_str(), f.c_str()), 0);
        }
        EXPECT_EQ(kvt_Init_Locks(nullptr, -1003), -1003) << c.what;
        EXPECT_EQ(Lock(1, "A", 0, 1), KVT_NOT_CONNECTED) << c.what;
        EXPECT_EQ(server.ClientPid(8), 0) << c.what;   // no slot left behind
        // Puts the real file back under its own name before the server object goes out of scope.
        if (c.link) {
            const std::string f = server.dir + "/rev3check.m";
            unlink(f.c_str());
            rename((f + ".real").c_str(), f.c_str());
        }
    }
    kvt_places().dir = "/nonexistent-kvt-dir";
    EXPECT_EQ(kvt_Init_Locks(nullptr, -1003), -1003);
}

// The area holds three records here, so the planted one and two granted ones fill it. The steps
// depend on each other: later statuses rely on the records left by earlier requests.
TEST(KvtClient, StatusesOfLockRequests) {
    for (const ServerKind& s : kSetups) {
        FakeKvtServer server(s.revision, s.method, 3);
        ASSERT_TRUE(server.ok());
        PointAt(server);
        // On the second and third rounds this also shows that kvt_Finish_Locks really disconnected
        // the client.
        EXPECT_EQ(Lock(1, "A", 0, 1), KVT_NOT_CONNECTED);
        ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
        server.PlantActive(Other("HELD", 100, 199));
        EXPECT_EQ(Lock(0, "A", 0, 1), KVT_ID_ZERO);
        // The request covers 150 to 159, inside the foreign 100-199, and the lower-case name
        // matches as well.
        EXPECT_EQ(Lock(1, "held", 150, 10), KVT_WOULD_WAIT);
        EXPECT_TRUE(server.Active(0).waiter);   // the holder learns that someone wanted it
        // Starts at 200, one past the foreign record's last position, so adjacent ranges do not
        // conflict.
        EXPECT_EQ(Lock(1, "HELD", 200, 10), KVT_OK);
        // The id alone decides: name and range are free, but id 1 is already held by this process.
        EXPECT_EQ(Lock(1, "OTHER", 0, 1), KVT_HELD);
        EXPECT_EQ(Lock(2, "HELD", 205, 1), KVT_OK);   // own records never conflict
        EXPECT_EQ(Lock(3, "Z", 0, 1), KVT_AREA_FULL);
        // The last position would be 2147483647 + 2 - 1 = 2147483648, one more than a signed
        // 32-bit field holds. The area is still full, so this answer also shows that the range is
        // checked before the room.
        EXPECT_EQ(Lock(3, "Z", 0x7FFFFFFFL, 2), KVT_WOULD_WAIT);   // beyond the 32-bit fields
        EXPECT_EQ(server.Describe(), "HELD:100-199:3w HELD:200-209:1 HELD:205-205:2");
        EXPECT_EQ(kvt_Finish_Locks(), 1);
    }
}

TEST(KvtClient, AFullAreaCountsWaitingRecords) {
    FakeKvtServer server(3, 100, 3);
    ASSERT_TRUE(server.ok());
    PointAt(server);
    ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
    // Two active records and one waiting record use up the capacity of three, so an unrelated name
    // finds no room.
    server.PlantActive(Other("A", 0, 0));
    server.PlantActive(Other("B", 0, 0));
    server.PlantWaiting(Other("A", 0, 0, 4));
    EXPECT_EQ(Lock(1, "C", 0, 1), KVT_AREA_FULL);
    kvt_Finish_Locks();
}

TEST(KvtClient, NamesAreCutAtABlankAndFolded) {
    FakeKvtServer server(3, 102);
    ASSERT_TRUE(server.ok());
    PointAt(server);
    ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
    server.PlantActive(Other("CUST", 0, 9));
    // The name is cut to "cust" and folded to CUST, and position 5 lies within 0-9.
    EXPECT_EQ(Lock(1, "cust file", 5, 1), KVT_WOULD_WAIT);
    EXPECT_EQ(Lock(1, "customerfile", 5, 1), KVT_OK);
    // Only the first ten characters are stored, so longer names that agree in those ten share one
    // lock name.
    EXPECT_EQ(server.Active(1).name, "CUSTOMERFI");
    kvt_Finish_Locks();
}

TEST(KvtClient, ATimeOutWaitsThenGivesUp) {
    FakeKvtServer server(3, 100);
    ASSERT_TRUE(server.ok());
    PointAt(server);
    ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
    server.PlantActive(Other("T", 0, 9));
    time_t t0 = time(nullptr);
    // 30 stands for 3 seconds. Nobody releases the record, so the wait has to run out.
    EXPECT_EQ(Lock(1, "T", 0, 1, 30), KVT_WOULD_WAIT);
    EXPECT_GE(time(nullptr) - t0, 3);
    kvt_Finish_Locks();
}

TEST(KvtClient, UnlockByIdAndAll) {
    for (const ServerKind& s : kSetups) {
        FakeKvtServer server(s.revision, s.method);
        ASSERT_TRUE(server.ok());
        EXPECT_EQ(kvt_Unlock(1), 0);   // not connected
        PointAt(server);
        ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
        // This foreign record has the same id as one of ours. It must survive both releases, which
        // shows that records are matched by process as well as by id.
        server.PlantActive(Other("X", 0, 0, 1));
        ASSERT_EQ(Lock(1, "A", 0, 1), KVT_OK);
        ASSERT_EQ(Lock(2, "B", 0, 1), KVT_OK);
        ASSERT_EQ(Lock(3, "C", 0, 1), KVT_OK);
        EXPECT_EQ(kvt_Unlock(2), 1);
        EXPECT_EQ(server.Describe(), "X:0-0:1 A:0-0:1 C:0-0:3");
        EXPECT_EQ(kvt_Unlock(0), 1);
        EXPECT_EQ(server.Describe(), "X:0-0:1");
        kvt_Finish_Locks();
    }
}

TEST(KvtClient, AForkedWaiterIsWokenWhenTheLockIsReleased) {
    FakeKvtServer server(2, 100);
    ASSERT_TRUE(server.ok());
    PointAt(server);
    ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
    ASSERT_EQ(Lock(1, "W", 0, 9), KVT_OK);
    pid_t waiter = fork();
    // The child inherits the parent's client state, so it connects again to be registered under
    // its own pid. The alarm ends it if it is never woken, which keeps waitpid from blocking for
    // ever.
    if (waiter == 0) {
        alarm(20);
        if (kvt_Init_Locks(nullptr, -1003) != 0) _exit(90);
        // Position 5 lies inside the parent's 0 to 8, and 100 allows a wait of 10 seconds. The
        // status becomes the exit code.
        int status = Lock(7, "W", 5, 1, 100);
        _exit(status);
    }
    // Polls for up to 200 x 20 ms, about 4 seconds; releasing before the child has queued its
    // record would not test the wake-up.
    for (int i = 0; i < 200 && server.Waiting() == 0; ++i) usleep(20000);
    ASSERT_EQ(server.Waiting(), 1);
    EXPECT_EQ(server.Waiting(0).id, 7);
    EXPECT_TRUE(server.Active(0).waiter);
    EXPECT_EQ(kvt_Unlock(1), 1);
    int st = 0;
    ASSERT_EQ(waitpid(waiter, &st, 0), waiter);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(server.Waiting(), 0);
    // The child left through _exit without finishing, so its granted record is still there to
    // inspect. It has no mark, as nobody waits any more.
    EXPECT_EQ(server.Describe(), "W:5-5:7");
    EXPECT_EQ(server.Active(0).pid, waiter);
    kvt_Finish_Locks();
}

TEST(KvtClient, AReleaseHandsTheRangeToAnotherClientsWaitingRecord) {
    FakeKvtServer server(3, 102);
    ASSERT_TRUE(server.ok());
    PointAt(server);
    ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
    ASSERT_EQ(Lock(1, "H", 0, 9), KVT_OK);
    server.PlantWaiting(Other("H", 5, 6, 4));
    server.PlantWaiting(Other("Q", 0, 0, 5));
    // The waiting client marked our record when it found the conflict.
    uint8_t* id = server.locks + 24 + 4;
    // The top bit of the 16-bit id is the waiter mark, so id 1 becomes 0x8001. It is set by hand
    // because planting a waiting record does not mark ours.
    const uint16_t marked = uint16_t(1 | 0x8000);
    memcpy(id, &marked, 2);
    EXPECT_EQ(kvt_Unlock(1), 1);
    EXPECT_EQ(server.Describe(), "H:5-6:4w");   // waiting records remain: marked again
    EXPECT_EQ(server.Waiting(), 1);
    EXPECT_EQ(server.Waiting(0).name, "Q");
    struct { long mtype; uint8_t body[12]; } msg{};
    // The message type is the waiter's pid, so only its messages match. IPC_NOWAIT turns a missing
    // wake-up into a failure instead of a hang.
    ASSERT_GE(msgrcv(server.qid, &msg, sizeof msg.body, Other("H", 0, 0).pid, IPC_NOWAIT), 0);
    int32_t sender = 0, code = -1;
    memcpy(&sender, msg.body, 4);
    memcpy(&code, msg.body + 4, 4);
    EXPECT_EQ(sender, getpid());
    EXPECT_EQ(code, 0);
    kvt_Finish_Locks();
}

TEST(KvtClient, AWaitRefusedByTheServerGives57) {
    FakeKvtServer server(2, 100);
    ASSERT_TRUE(server.ok());
    PointAt(server);
    server.PlantActive(Other("R", 0, 9));
    pid_t waiter = fork();
    if (waiter == 0) {
        alarm(20);
        if (kvt_Init_Locks(nullptr, -1003) != 0) _exit(90);
        _exit(Lock(7, "R", 5, 1, 100));
    }
    for (int i = 0; i < 200 && server.Waiting() == 0; ++i) usleep(20000);
    ASSERT_EQ(server.Waiting(), 1);
    struct { long mtype; uint8_t body[12]; } msg{};
    msg.mtype = waiter;
    const int32_t refused = 1;
    // Bytes 4-7 of the body carry the result code: 0 grants, as in the test above, and 1 here
    // refuses.
    memcpy(msg.body + 4, &refused, 4);
    ASSERT_EQ(msgsnd(server.qid, &msg, sizeof msg.body, 0), 0);
    int st = 0;
    ASSERT_EQ(waitpid(waiter, &st, 0), waiter);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == KVT_WOULD_WAIT) << st;
    // The refused client must take its own waiting record out again.
    EXPECT_EQ(server.Waiting(), 0);
}

TEST(KvtClient, UseCountsAndTheDeviceTable) {
    for (int rev : {3, 2}) {
        FakeKvtServer server(rev, 100, 8, 3);
        ASSERT_TRUE(server.ok());
        PointAt(server);
        ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
        EXPECT_EQ(kvt_add_use_count(0x100, 0), 0);
        // A refused request takes no entry, so the conflicts here do not count towards the
        // capacity of 3.
        EXPECT_EQ(kvt_add_use_count(0x100, 1), KVT_EXCL_CONFLICT);   // open elsewhere
        EXPECT_EQ(kvt_add_use_count(0x200, 1), 0);
        EXPECT_EQ(kvt_add_use_count(0x200, 0), KVT_SHARED_CONFLICT);
        EXPECT_EQ(kvt_add_use_count(0x200, 1), KVT_EXCL_CONFLICT);
        EXPECT_EQ(kvt_add_use_count(0x300, 0), 0);
        EXPECT_EQ(kvt_add_use_count(0x400, 0), 1);                   // capacity 3 reached
        EXPECT_EQ(kvt_sub_use_count(0x100, 0), 0);
        EXPECT_EQ(kvt_sub_use_count(0x100, 0), 1);                   // not found
        EXPECT_EQ(kvt_sub_use_count(0x200, 1), 0);
        // Shared use works again once the exclusive entry is gone, and it fits because two entries
        // were freed.
        EXPECT_EQ(kvt_add_use_count(0x200, 0), 0);
        int full = 0;
        for (int d = 0; d < 20; ++d) EXPECT_EQ(map_dev(1000 + d, &full), d);
        EXPECT_EQ(full, 0);
        // A known device is still found when the table is full; only a new one gets -1 and sets
        // the flag.
        EXPECT_EQ(map_dev(1005, &full), 5);
        EXPECT_EQ(map_dev(5000, &full), -1);
        EXPECT_EQ(full, 1);
        kvt_Finish_Locks();
    }
}

TEST(KvtClient, Revision2CreatesItsLockAreaAndHolderTableWhenMissing) {
    FakeKvtServer server(2, 100, 8, 6, true);
    ASSERT_TRUE(server.ok());
    PointAt(server);
    ASSERT_EQ(kvt_Init_Locks(nullptr, -1003), 0);
    for (long k : {server.base + 2, server.base + 5}) {
        // Size 0 and no flags only look up an existing segment, so the test cannot create what it
        // checks for.
        int id = shmget(key_t(k), 0, 0);
        ASSERT_GE(id, 0) << k;
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u) << k;
        EXPECT_EQ(ds.shm_segsz, k == server.base + 2 ? 2048u : 32u) << k;
    }
    EXPECT_EQ(Lock(1, "A", 0, 1), KVT_AREA_FULL);   // a new area has no room until the server sizes it
    kvt_Finish_Locks();
}

TEST(KvtClient, AbortRoutineHearsTheMessage) {
    ChildResult r = RunInChild([] {
        kvt_places().dir = "/nonexistent-kvt-dir";
        // The routine receives -1003 and returns -1004, so the result shows both that it was
        // called and that its value is passed on.
        int rc = kvt_Init_Locks([](int v) { return v - 1; }, -1003);
        printf("rc=%d\n", rc);
    });
    ASSERT_TRUE(r.ExitedWith(0)) << r.Describe();
    EXPECT_NE(r.out.find("lock_ini_abort: Opening kvt check file\n\r"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rc=-1004"), std::string::npos) << r.out;
}

}  // namespace
