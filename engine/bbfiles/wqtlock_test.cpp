// The shared-memory lock table against a stand-in runtime: attach refuses layouts that do not
// fit their segments, forked jobs share one table (conflicts, names, prefixes, global names,
// jobs from the top), and a holder killed inside the table leaves it usable.
#include "engine/bbfiles/wqtlock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/sem.h>
#include <unistd.h>

#include "engine/bbfiles/bblog.h"
#include "engine/bbfiles/lockgd.h"
#include "engine/bbfiles/locklog.h"
#include "engine/bbfiles/usem.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"

namespace {

// Runs the lock-table module against a FakeRuntime that supplies the banner, segment and
// semaphores, then reads the shared bytes back to see what was written. A test changes layout or
// header values first, since Join attaches and registers a job in one go. AsJob forks so that
// several jobs can meet in one table, and what a child locked stays in the segment after it exits
// unless it was released. g_message keeps the latest text the module reported through its message
// routine.
std::string g_message;
void Message(const char* text) { g_message = text; }

// One try without waiting, as the dispatcher asks: 0 locked, -1 refused, 1 id already held.
int Lock(int id, const char* name, long start, long len) { return wqt_lock_t(id, name, start, len, 0); }

// Attaches this process to the stand-in runtime as a ZMR job.
int Join(const FakeRuntime& rt) {
    // The key base must be handed over before zmr_lock_init, which derives the segment keys from
    // it. The prefix is cleared because it is process state that a forked child would inherit.
    wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, Message, rt.key_base, FakeRuntime::kKeyStep);
    wqt_lock_SetPrefix(nullptr);
    if (zmr_lock_init(1, 0) != 0) return -1;
    return zmr_GetJobNo(1, 0);
}

// Runs fn as a separate job in a child; the child's exit code is fn's result + 10.
int AsJob(const FakeRuntime& rt, const std::function<int()>& fn) {
    // An exit status holds only 0 to 255, so adding 10 lets refusals through: -1 travels as 9 and
    // -2 as 8. A failed Join exits with 99 and therefore reaches the caller as 89.
    ChildResult r = RunInChild([&] {
        if (Join(rt) <= 0) _exit(99);
        _exit(fn() + 10);
    });
    // A child that ended by a signal has no exit code; -100 lies apart from the results the tests
    // expect.
    return r.exited ? r.exit_code - 10 : -100;
}

TEST(LockTableAttach, RefusesLayoutsThatDoNotFitTheirSegments) {
    // header_offset -1 means the layout itself is the fault. Otherwise width 2 or 4 patches a
    // native segment-header field, and width 0 patches a big-endian banner word.
    struct Case { const char* what; FakeLayout layout; int header_offset; int width; uint32_t value; };
    FakeLayout small_banner; small_banner.banner_size = 2099;
    FakeLayout no_sems; no_sems.semaphores = false;
    FakeLayout few_sems; few_sems.nsems = 3;
    // The offset 0xFFFFFFF0 tests for wraparound: adding one 32-byte entry in 32-bit arithmetic
    // gives 0x10, which would look as if it lay inside the segment.
    const Case cases[] = {
        {"banner under 2100 bytes", small_banner, -1, 0, 0},
        {"no semaphore set", no_sems, -1, 0, 0},
        {"semaphore 3 missing", few_sems, -1, 0, 0},
        {"partitions beyond the segment", {}, 2016, 0, 5000},
        {"lock entries beyond the segment", {}, 26, 2, 60000},
        {"job slots beyond the segment", {}, 24, 2, 65535},
        {"file entries beyond the segment", {}, 28, 2, 4000},
        {"lock table offset near 4 GB", {}, 4, 4, 0xFFFFFFF0u},
        {"job table offset beyond", {}, 0, 4, 0x7FFFFFFFu},
        {"file table offset beyond", {}, 12, 4, 100000},
    };
    for (const Case& c : cases) {
        FakeRuntime rt(c.layout);
        ASSERT_TRUE(rt.ok()) << c.what;
        if (c.width == 2) rt.SetHeader16(c.header_offset, uint16_t(c.value));
        if (c.width == 4) rt.SetHeader32(c.header_offset, c.value);
        if (c.width == 0 && c.header_offset > 0) {   // a big-endian banner word
            // Writes the highest byte first: 5000 is 0x00001388, so bytes 2016 to 2019 become 0,
            // 0, 0x13, 0x88.
            for (int i = 0; i < 4; ++i) rt.banner[c.header_offset + i] = uint8_t(c.value >> (24 - 8 * i));
        }
        // The attach is tried in a child, so the module state of this process is untouched when
        // the good layout is joined below.
        ChildResult r = RunInChild([&] { _exit(Join(rt) == -1 ? 0 : 1); });
        EXPECT_TRUE(r.ExitedWith(0)) << c.what << ": " << r.Describe();
    }
    FakeRuntime good;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(Join(good), 1);
    EXPECT_EQ(uSHMsize(), good.seg_size);
    EXPECT_EQ(wqt_get_shared_flags(), 0x5A5A0001u);
    // wqt_lock_LTpos points at the first entry, 4 bytes into the lock table. Taking off lt_off and
    // 4 gives the segment start, and the file control position likewise lies 4 bytes past its
    // table's offset.
    EXPECT_EQ(wqt_FCpos(), wqt_lock_LTpos() - good.lt_off - 4 + good.fc_off + 4);
}

TEST(LockTable, JobsConflictOnOverlappingRangesOfOneName) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    EXPECT_EQ(AsJob(rt, [] { return Lock(1, "cust", 100, 100); }), 0);   // job 1: 100-199
    struct Case { const char* what; const char* name; long start, len; int want; };
    // Against the held 100-199, a start of 150 with length 100 covers 150-249 and overlaps, while
    // 200-249 and 0-99 only touch it. Each child frees its locks before exiting, so one case
    // cannot disturb the next.
    const Case cases[] = {
        {"overlap", "CUST", 150, 100, -1},
        {"other letter case", "Cust", 199, 1, -1},
        {"touching after", "CUST", 200, 50, 0},
        {"touching before", "CUST", 0, 100, 0},
        {"other name", "CUSTX", 100, 100, 0},
        {"names equal in ten characters", "CUSTOMERFILE", 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsJob(rt, [&] { int r = Lock(7, c.name, c.start, c.len); wqt_unlock_all(); return r; }), c.want)
            << c.what;
    // One job may hold overlapping ranges; its own id twice is refused.
    EXPECT_EQ(AsJob(rt, [] {
                  // 100-199 and 150-249 overlap on 150-199, yet both succeed because one job holds
                  // them.
                  if (Lock(5, "ORD", 100, 100) != 0 || Lock(6, "ORD", 150, 100) != 0) return 1;
                  // The held id is refused although byte 900 is free. wqt_lock_t reports this as 1
                  // where wqt_lock_timed gives -2.
                  if (wqt_lock_t(5, "ORD", 900, 1, 0) != 1) return 2;
                  return wqt_lock_timed(5, "ORD", 900, 1, 0) == -2 ? 0 : 3;
              }),
              0);
    // Entries read name:first-last:job:id. The ORD locks belong to job 8 because job 1 and the six
    // case children took numbers 1 to 7, and a child's exit does not give its number back.
    EXPECT_EQ(DescribeLocks(rt), "CUST:100-199:1:1 ORD:100-199:8:5 ORD:150-249:8:6");
    EXPECT_EQ(DecodeInUseCount(rt), 3);
}

TEST(LockTable, ARuntimeJobsLockRefusesAnOverlap) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    // Arguments are slot, pid, job, lock id, name, first and last byte; the last byte belongs to
    // the range.
    rt.PlantLock(0, 4242, 3, 77, "STOCK", 1000, 1999);
    // 1999 with length 10 covers 1999-2008 and shares just byte 1999 with the planted lock, so an
    // end treated as exclusive would wrongly let it pass.
    EXPECT_EQ(AsJob(rt, [] { return Lock(1, "stock", 1999, 10); }), -1);
    EXPECT_EQ(AsJob(rt, [] { return Lock(1, "stock", 2000, 10); }), 0);
    // Partition 0, slot 1: slot 0 still holds the planted entry.
    LockEntry e = DecodeLock(rt, 0, 1);
    EXPECT_EQ(e.name, "STOCK");
    EXPECT_EQ(e.first, 2000);
    EXPECT_EQ(e.last, 2009);
    EXPECT_EQ(e.lock_id, 1);
    EXPECT_EQ(e.in_use, 1);
    EXPECT_NE(e.pid, getpid());   // the child's own pid
}

TEST(LockTable, AStaleCountNeverLetsALiveEntryBeOverwritten) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    rt.PlantLock(0, 4242, 3, 77, "A", 0, 9);
    // The count now claims an empty table while slot 0 is in use. The new lock must land in slot
    // 1, so a slot's own in-use mark has to decide whether it is free.
    rt.SetInUseCount(0);
    EXPECT_EQ(AsJob(rt, [] { return Lock(1, "B", 0, 10); }), 0);
    EXPECT_EQ(DescribeLocks(rt), "A:0-9:3:77 B:0-9:1:1");
    rt.SetInUseCount(60000);   // beyond the entries: clamped
    // Byte 5 lies in the planted 0-9, so a refusal shows that the search still reaches the real
    // entries under the oversized count.
    EXPECT_EQ(AsJob(rt, [] { return Lock(2, "A", 5, 1); }), -1);
}

TEST(LockTable, WithoutAnInUseCountTheTableIsSearchedWhole) {
    FakeLayout l;
    l.nocount = true;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    // Slot 9 lies far beyond the count of 0 set next, so a search bounded by the count would miss
    // this conflict.
    rt.PlantLock(9, 4242, 3, 77, "A", 0, 9);
    rt.SetInUseCount(0);
    EXPECT_EQ(AsJob(rt, [] { return Lock(1, "A", 5, 1); }), -1);
    EXPECT_EQ(AsJob(rt, [] { return Lock(1, "A", 10, 1); }), 0);
    // The successful lock left the count at 0: in this mode it is not maintained either.
    EXPECT_EQ(DecodeInUseCount(rt), 0);
}

TEST(LockTable, PrefixesAndGlobalNames) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    ScratchDir dir;
    // The blank line must not become a name, and LASTLINE has no newline after it, so the reader
    // must also accept a name ended by the end of the file.
    ASSERT_TRUE(WriteFile(dir.Path("glob"), "# comment\n:label\n\nGLOBALNAME\nLASTLINE"));
    EXPECT_EQ(AsJob(rt, [&] {
                  if (wqt_lock_uInitGlobalLocks(dir.Path("glob").c_str(), nullptr) != 1) return 1;
                  wqt_lock_SetPrefix("ab");
                  if (Lock(1, "ABCDEFGHIJ", 0, 1) != 0) return 2;
                  if (Lock(2, "globalname", 0, 1) != 0) return 3;
                  if (Lock(3, "LASTLINE", 0, 1) != 0) return 4;
                  // LASTLIN is merely the start of a global name. Global names match whole, so
                  // this one gets the prefix.
                  if (Lock(4, "LASTLIN", 0, 1) != 0) return 5;
                  return 0;
              }),
              0);
    EXPECT_EQ(DescribeLocks(rt), "ABABCDEFGH:0-0:1:1 GLOBALNAME:0-0:1:2 LASTLINE:0-0:1:3 ABLASTLIN:0-0:1:4");
}

TEST(LockTable, ReleasesFreeOnlyThisJobsEntries) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    // This entry has the same lock id, 8, as one the child takes, so a release that matched on the
    // id alone would free it too.
    rt.PlantLock(0, 4242, 3, 8, "R", 0, 0);
    EXPECT_EQ(AsJob(rt, [] {
                  Lock(8, "X", 0, 1);
                  Lock(9, "X", 1, 1);
                  Lock(10, "X", 2, 1);
                  // Releasing id 99, which nobody holds, still counts as success.
                  if (wqt_unlock(9) != 0 || wqt_unlock(99) != 0) return 1;
                  if (wqt_unlock_all() != 0) return 2;
                  return wqt_unlock_all();   // nothing left: 1
              }),
              1);
    EXPECT_EQ(DescribeLocks(rt), "R:0-0:3:8");
    EXPECT_EQ(DecodeInUseCount(rt), 1);
    const int jobs[] = {3};
    // The job number is 2 because the finished child's entry for job 1 is still in use.
    ASSERT_EQ(Join(rt), 2);
    // uLKclean picks entries by the job numbers it is given, so job 2 can remove what job 3 left
    // behind.
    EXPECT_EQ(uLKclean(jobs, 1), 0);
    EXPECT_EQ(DescribeLocks(rt), "");
}

TEST(LockTable, FullTableAndRangesBeyondThe32BitFields) {
    FakeLayout l;
    l.lt_entries = 2;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    ASSERT_EQ(Join(rt), 1);
    EXPECT_EQ(Lock(1, "F", 0, 1), 0);
    EXPECT_EQ(Lock(2, "F", 1, 1), 0);
    // Emptied first, so the text compared below must come from the third lock call.
    g_message.clear();
    // Byte 2 conflicts with neither held range; the lack of a free slot alone causes the refusal.
    EXPECT_EQ(Lock(3, "F", 2, 1), -1);
    EXPECT_EQ(g_message, "The Lock table has become full - Waiting for free slot!");
    wqt_unlock_all();
    // The last byte is start + length - 1, here 2147483648, one more than a signed 32-bit field
    // holds. Length 1 at the same start ends exactly on the limit and is accepted below.
    EXPECT_EQ(Lock(4, "F", 0x7FFFFFFFL, 2), -1);
    EXPECT_EQ(Lock(4, "F", -1, 1), -1);
    EXPECT_EQ(Lock(32768, "F", 0, 1), -1);
    EXPECT_EQ(Lock(4, "F", 0x7FFFFFFFL, 1), 0);
    EXPECT_EQ(DescribeLocks(rt), "F:2147483647-2147483647:1:4");
}

TEST(LockTable, RepeatedAttemptsAgainstAConflictTimeOut) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    rt.PlantLock(0, 4242, 3, 77, "T", 0, 9);
    ASSERT_EQ(Join(rt), 1);
    time_t t0 = time(nullptr);
    // With attempts of 1 or more, a lasting conflict ends in -2, not the -1 of a single try.
    // wqt_lock_t turns that -2 into 1.
    EXPECT_EQ(wqt_lock_timed(1, "T", 0, 1, 2), -2);
    // time() counts whole seconds, so the check asks for a difference of at least one and sets no
    // upper bound.
    EXPECT_GE(time(nullptr) - t0, 1);
    EXPECT_EQ(wqt_lock_t(1, "T", 0, 1, 2), 1);
    EXPECT_EQ(wqt_lock(1, "T", 0, 1), 1);   // one attempt that fails counts as timed out
}

TEST(JobTable, NumbersFromTheTopAboveTheRuntimesOwn) {
    FakeLayout l;
    // With kept jobs, numbers are handed out from the top of the 20 slots down to 11; 1 to 10 stay
    // with the runtime.
    l.lowest_kept = 10;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    EXPECT_EQ(AsJob(rt, [] { return 0; }), 0);
    JobEntry j = DecodeJob(rt, 20);
    EXPECT_EQ(j.in_use, 1);
    EXPECT_EQ(j.kind, 132);
    EXPECT_EQ(j.api1, "C API");
    EXPECT_EQ(j.api2, "C API");
    if (struct passwd* pw = getpwuid(geteuid())) { EXPECT_EQ(j.user, std::string(pw->pw_name).substr(0, 16)); }
    ASSERT_EQ(Join(rt), 19);
    EXPECT_EQ(DecodeJob(rt, 19).pid, getpid());
    // Slot 20 is in use, but its pid is that of the finished child, so this process may not free
    // it.
    EXPECT_EQ(wqt_FreeJobNo(20), -1);   // another process's job
    EXPECT_EQ(wqt_FreeJobNo(19), 0);
    EXPECT_EQ(DecodeJob(rt, 19).in_use, 0);
    // Job 20 is still taken and 19 was just freed, so 19 down to 11 serve nine children. The tenth
    // finds no number, exits with 99 and is seen as 89.
    for (int i = 11; i <= 20; ++i) EXPECT_EQ(AsJob(rt, [] { return 0; }), i == 20 ? 89 : 0);
}

TEST(JobTable, LowestFreeNumberWithoutKeptJobs) {
    FakeLayout l;
    l.job_slots = 3;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    // Each child looks for its own pid in the slot it should have received; earlier children keep
    // their slots, so the numbers climb.
    for (int want : {1, 2, 3})
        EXPECT_EQ(AsJob(rt, [&] { return DecodeJob(rt, want).pid == getpid() ? 0 : 1; }), 0) << want;
    ChildResult r = RunInChild([&] { _exit(Join(rt) == -1 ? 0 : 1); });
    EXPECT_TRUE(r.ExitedWith(0)) << r.Describe();
}

TEST(LockTable, AHolderKilledInsideTheTableLeavesItUsable) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    ChildResult killed = RunInChild([&] {
        if (Join(rt) <= 0) _exit(1);
        // The semaphore is taken directly, so the process dies while surely holding it. SEM_UNDO
        // makes the kernel reverse the operation when the process ends.
        uSEMv_xmem(WQT_SEM_LOCKTABLE, nullptr, getpid(), 0, wqt_lock_GetSemId(), SEM_UNDO);
        // SIGKILL cannot be caught, so no handler or exit routine of the process can release the
        // semaphore.
        kill(getpid(), SIGKILL);
    });
    ASSERT_TRUE(killed.Signaled(SIGKILL)) << killed.Describe();
    ChildResult next = RunInChild([&] { _exit(Join(rt) > 0 && Lock(1, "K", 0, 1) == 0 ? 0 : 1); }, 10);
    EXPECT_TRUE(next.ExitedWith(0)) << next.Describe();
}

TEST(LockTable, TriesAndReleasesAreTracedToTheLockLog) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    rt.PlantLock(0, 4242, 3, 77, "HELD", 0, 9);
    ScratchDir dir;
    // The directory is set before LogInit, which is given a bare file name.
    BBLOG_SetDir(dir.path());
    ASSERT_EQ(Join(rt), 1);
    ASSERT_EQ(LogInit("BBLock.log"), 0);
    Lock(1, "held", 5, 1);
    Lock(2, "free", 5, 1);
    // Id 2 is already held, so this try logs neither a result nor a line end, and the following
    // Unlock text continues on the same line.
    Lock(2, "free", 7, 1);
    wqt_unlock(2);
    LogEnd();
    BBLOG_SetDir("");
    EXPECT_EQ(ReadFile(dir.Path("BBLock.log")),
              "Locking id = 1, HELD Start = 5 Len = 1  Failed. Error code = -1\n"
              "Locking id = 2, FREE Start = 5 Len = 1  OK\n"
              "Locking id = 2, FREE Start = 7 Len = 1 "
              "Unlock 2\n");
}

int g_partition_calls = 0;
// Adds up the semaphore numbers passed in, so the total shows which partition was locked as well
// as that a call was made.
int PartitionLock(int n) { g_partition_calls += n; return 0; }
int PartitionUnlock(int) { return 0; }

TEST(LockTable, ExtraPartitionsTakeLocksApartButGlobalNamesStayInTheFirst) {
    FakeLayout l;
    l.extra = 2;
    l.lt_entries = 4;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.Path("glob"), "SHARED\n"));
    ASSERT_EQ(Join(rt), 1);
    ASSERT_EQ(wqt_lock_uInitGlobalLocks(dir.Path("glob").c_str(), nullptr), 1);
    // The layout has two extra partitions, so 3 is out of range; partition 0 is the main table.
    EXPECT_EQ(wqt_semno_init(3), -1);
    ASSERT_EQ(wqt_semno_init(2), 0);
    EXPECT_EQ(wqt_extra_sems_init(PartitionLock, PartitionUnlock), 0);
    g_partition_calls = 0;
    EXPECT_EQ(Lock(1, "OWN", 0, 1), 0);
    EXPECT_EQ(g_partition_calls, 7);   // partition 2's lock, semaphore 2 + 5
    // A global name goes to partition 0 even though partition 2 is selected; otherwise jobs in
    // different partitions could both lock it.
    EXPECT_EQ(Lock(2, "shared", 0, 1), 0);
    EXPECT_EQ(DecodeLock(rt, 2, 0).name, "OWN");
    EXPECT_EQ(DecodeLock(rt, 0, 0).name, "SHARED");
    // Partitions lie one after another, each 4 entries of 32 bytes, so partition 2 starts 256
    // bytes in and all three end at 384.
    EXPECT_EQ(wqt_locksem_LTpos(2), wqt_lock_LTpos() + 2 * 4 * 32);
    EXPECT_EQ(wqt_lock_LTposHigh(), wqt_lock_LTpos() + 3 * 4 * 32);
    EXPECT_EQ(wqt_unlock(1), 0);
    EXPECT_EQ(DescribeLocks(rt), "SHARED:0-0:1:2");
    // Overwrites the magic with bytes 0, 0, 0, 5, which read as the big-endian word 5.
    for (int i = 0; i < 4; ++i) rt.banner[2012 + i] = i == 3 ? 5 : 0;
    EXPECT_EQ(wqt_extra_sems_init(PartitionLock, PartitionUnlock), 5);   // the wrong magic word found
}

}  // namespace
