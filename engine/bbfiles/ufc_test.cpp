// The file control table shared by forked jobs of a stand-in runtime: shared and exclusive
// opens, channels, names, damaged counts, and the decoded entries and bitmaps after each step.
#include "engine/bbfiles/ufc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "engine/bbfiles/wqtlock.h"
#include "tests/support/bbruntime.h"
#include "tests/support/child.h"

namespace {

// Drives the file control table from several processes and checks the raw entries after each step.
// Join makes the calling process a job and connects the table to it; AsJob does this in a forked
// child, so each call acts as another job. Children leave through _exit without clearing their
// registrations, which is how later jobs and the parent still find them. This string holds the
// last message reported in the current process.
std::string g_message;

// The order matters: the job number and the table address come from the lock calls, so UFC_Init is
// last but for its extension. The null list makes the table code allocate its own channels.
int Join(const FakeRuntime& rt) {
    wqt_lock_flags(0, nullptr, nullptr, nullptr, nullptr, nullptr, rt.key_base, FakeRuntime::kKeyStep);
    if (zmr_lock_init(1, 0) != 0) return -1;
    int job = zmr_GetJobNo(1, 0);
    if (job <= 0) return -1;
    UFC_Init(wqt_LockFC, wqt_UnlockFC, UFC_CHANNELS, wqt_FCpos(), job);
    UFC_Init_Ext([](const char* m) { g_message = m; }, nullptr, nullptr);
    return job;
}

// fn in a child that is a job of its own; its result + 10 as the exit code.
int AsJob(const FakeRuntime& rt, const std::function<int()>& fn) {
    ChildResult r = RunInChild([&] {
        // Exit codes cannot be negative, hence the shift by 10: a result of -1 leaves as 9. A
        // failed join comes back as 89, and a child that did not exit normally as -100.
        if (Join(rt) <= 0) _exit(99);
        _exit(fn() + 10);
    });
    return r.exited ? r.exit_code - 10 : -100;
}

std::string Show(const FileEntry& e) {
    return std::to_string(e.inode) + "/" + std::to_string(e.device) + " x" + std::to_string(e.exclusive) +
           " n" + std::to_string(e.count) + " " + e.name + " [" + e.jobs + "]";
}

TEST(FileControl, SharedOpensOfTwoJobsAndAnExclusiveRequest) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    EXPECT_EQ(AsJob(rt, [] { return UFC_ShareFile(1234, 7, "CUSTOMERS", -1); }), 0);
    EXPECT_EQ(AsJob(rt, [] { return UFC_ShareFile(1234, 7, "CUSTOMERS", -1); }), 0);
    EXPECT_EQ(Show(DecodeFile(rt, 0)), "1234/7 x0 n2 CUSTOMERS [1,2]");
    // This refused request still used up job number 3, which is why the next opener appears as job
    // 4.
    EXPECT_EQ(AsJob(rt, [] { return UFC_ExclusiveFile(1234, 7, "CUSTOMERS", -1); }), -1);
    EXPECT_EQ(Show(DecodeFile(rt, 0)), "1234/7 x0 n2 CUSTOMERS [1,2]");
    // Another device is another file; an exclusive file refuses every other open.
    EXPECT_EQ(AsJob(rt, [] { return UFC_ExclusiveFile(1234, 8, "ORDERS", -1); }), 0);
    EXPECT_EQ(Show(DecodeFile(rt, 1)), "1234/8 x1 n1 ORDERS [4]");
    EXPECT_EQ(AsJob(rt, [] { return UFC_ShareFile(1234, 8, "ORDERS", -1); }), -1);
    EXPECT_EQ(AsJob(rt, [] { return UFC_ExclusiveFile(1234, 8, "ORDERS", -1); }), -1);
}

TEST(FileControl, ChannelsOfOneProcessAndRelease) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    ASSERT_EQ(Join(rt), 1);
    // Names keep 19 characters, so this one ends at S.
    ASSERT_EQ(UFC_ShareFile(55, 1, "ABCDEFGHIJKLMNOPQRSTUVWXY", -1), 0);   // 25 characters
    // One job, two channels: the count stays at 1, and only the second release below empties the
    // entry.
    ASSERT_EQ(UFC_ShareFile(55, 1, "ABCDEFGHIJKLMNOPQRSTUVWXY", -1), 0);
    EXPECT_EQ(Show(DecodeFile(rt, 0)), "55/1 x0 n1 ABCDEFGHIJKLMNOPQRS [1]");
    EXPECT_EQ(UFC_FindFile(55, 1), 1);
    EXPECT_EQ(UFC_ReleaseFile(55, 1, -1), 0);
    EXPECT_EQ(Show(DecodeFile(rt, 0)), "55/1 x0 n1 ABCDEFGHIJKLMNOPQRS [1]");
    EXPECT_EQ(UFC_ReleaseFile(55, 1, -1), 0);
    EXPECT_EQ(DecodeFile(rt, 0).count, 0);
    EXPECT_EQ(DecodeFile(rt, 0).jobs, "");
    EXPECT_EQ(UFC_FindFile(55, 1), 0);
    EXPECT_EQ(UFC_ReleaseFile(55, 1, -1), -1);   // no channel left
    // Channel 3 is free and so holds 0/0, which would match this request without the explicit
    // refusal.
    EXPECT_EQ(UFC_ReleaseFile(0, 0, 3), -1);     // a free channel releases nothing
    ASSERT_EQ(UFC_ExclusiveFile(56, 1, "X", 4), 0);
    // Refused for the channel alone: file 57 is open nowhere.
    EXPECT_EQ(UFC_ShareFile(57, 1, "Y", 4), -1);   // channel 4 is taken
    EXPECT_EQ(UFC_ReleaseFile(56, 1, 4), 0);
    // Releasing an exclusive open wipes the whole entry, name included; the shared release above
    // left its name behind.
    EXPECT_EQ(Show(DecodeFile(rt, 0)), "0/0 x0 n0  []");
}

TEST(FileControl, TheFiftyFirstOpenOfAProcessFails) {
    FakeLayout l;
    // More entries than the 50 channels, so the channel list runs out first and not the table.
    l.fc_entries = 60;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    ASSERT_EQ(Join(rt), 1);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(UFC_ShareFile(100 + i, 1, "F", -1), 0) << i;
    EXPECT_EQ(UFC_ShareFile(200, 1, "F", -1), -1);
    // The failed open stopped before the table, so the next entry is still unused.
    EXPECT_EQ(DecodeFile(rt, 50).count, 0);
    EXPECT_EQ(UFC_Clear(), 0);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(DecodeFile(rt, i).count, 0) << i;
}

TEST(FileControl, FullTableIsReported) {
    FakeLayout l;
    // Two entries against 50 channels: here the table fills first.
    l.fc_entries = 2;
    FakeRuntime rt(l);
    ASSERT_TRUE(rt.ok());
    ASSERT_EQ(Join(rt), 1);
    ASSERT_EQ(UFC_ShareFile(1, 1, "A", -1), 0);
    ASSERT_EQ(UFC_ShareFile(2, 1, "B", -1), 0);
    // Emptied so that the text checked below can only come from the third open.
    g_message.clear();
    EXPECT_EQ(UFC_ShareFile(3, 1, "C", -1), -1);
    EXPECT_EQ(g_message, "The file control table has become full");
}

TEST(FileControl, ADamagedCountIsRecountedBeforeUse) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    EXPECT_EQ(AsJob(rt, [] { return UFC_ShareFile(9, 2, "D", -1); }), 0);
    uint8_t* e = rt.seg + rt.fc_off + 4;
    // The next open recounts the bitmap, finds job 1 alone, and then adds itself to reach 2;
    // without the recount it would store 501.
    const uint16_t damaged = 500;   // above the 20 job slots
    memcpy(e + 8, &damaged, 2);
    EXPECT_EQ(AsJob(rt, [] { return UFC_ShareFile(9, 2, "D", -1); }), 0);
    EXPECT_EQ(Show(DecodeFile(rt, 0)), "9/2 x0 n2 D [1,2]");
    int count = 0;
    int16_t jobs[4];
    // The parent joins as job 3 without opening the file, so its number must not appear in the
    // list.
    ASSERT_EQ(Join(rt), 3);
    uFC_get_sys9(0, &count, jobs, 4);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(jobs[0], 1);
    EXPECT_EQ(jobs[1], 2);
}

TEST(FileControl, ClearRemovesOnlyThisJob) {
    FakeRuntime rt;
    ASSERT_TRUE(rt.ok());
    EXPECT_EQ(AsJob(rt, [] { return UFC_ShareFile(1, 1, "S", -1); }), 0);
    EXPECT_EQ(AsJob(rt, [] {
                  // The child holds a shared and an exclusive entry, so UFC_Finish goes through
                  // both branches of UFC_Clear.
                  if (UFC_ShareFile(1, 1, "S", -1) || UFC_ExclusiveFile(2, 1, "E", -1)) return 1;
                  UFC_Finish();
                  return UFC_ShareFile(3, 1, "Z", -1) == -1 ? 0 : 2;   // finished: nothing works
              }),
              0);
    // Job 1 keeps its registration; the recount took out just the finished job.
    EXPECT_EQ(Show(DecodeFile(rt, 0)), "1/1 x0 n1 S [1]");
    EXPECT_EQ(DecodeFile(rt, 1).count, 0);
}

}  // namespace
